#!/usr/bin/env python3
"""The protocol guide's Python sample (docs/examples/vornts_protocol.py) against
the plug-in's own codec: every request type it builds is decoded by the
workstation's reader to the fields it was given, and every reply type the
workstation's writer frames is decoded by the sample to the fields it holds.

The signature decoder (docs/examples/vornts_signature.py) goes round trip
with the pad component's own reading and writing of the signature string, and
its PNG holds ink where the strokes are and nowhere far from them.

The guide's table of what a server gets in each situation is run cell by cell
against the plug-in by PROTOCOL_SITUATIONS (tests/tray/ProtocolSituationsTest.cpp),
where the tray is built ("none" otherwise).

usage: protocol_sample_test.py SAMPLE.py PROTOCOL_CODEC_HELPER SIGNATURE.py PROTOCOL_SITUATIONS
"""
import importlib.util
import os
import subprocess
import sys
import tempfile

spec = importlib.util.spec_from_file_location("vornts_protocol", sys.argv[1])
vp = importlib.util.module_from_spec(spec)
spec.loader.exec_module(vp)
HELPER = sys.argv[2]
spec = importlib.util.spec_from_file_location("vornts_signature", sys.argv[3])
vs = importlib.util.module_from_spec(spec)
spec.loader.exec_module(vs)
failures = []


def text(value):
    if value is None:
        return "null"
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, bytes):
        return value.hex()
    return str(value)


REQUESTS = [
    (vp.CAPTURE_ID, dict(AutoIDExpiry=True, IDExpiryType=vp.YEARS, IDExpiryPeriod=5)),
    (vp.CAPTURE_ATTACHMENT, {}),
    (vp.CAPTURE_DRIVER_ID, dict(AutoIDExpiry=True, DriverName="Zoë Ångström", IDExpiryType=vp.MONTHS,
                                IDExpiryPeriod=18, ExpiryDate="2030-01-31T00:00:00",
                                TakenDate="2026-12-25T04:30:15.5+01:00")),
    (vp.CAPTURE_SIGNATURE, dict(SignaturePadType=vp.PAD_WIFI)),
    (vp.CLEAR_SIGNATURE, {}),
    (vp.CANCEL, {}),
    (vp.STARTUP, {}),
]

with tempfile.TemporaryDirectory() as work:
    for code, fields in REQUESTS:
        name = os.path.join(work, "request-%d.bin" % code)
        with open(name, "wb") as f:
            f.write(vp.build_request(code, "workstation1", **fields))
        p = subprocess.run([HELPER, "request", name], capture_output=True, text=True)
        want = dict(vp.REQUEST_DEFAULTS, ClientName="workstation1", MessageType=code, **fields)
        want_text = "".join("%s=%s\n" % (k, text(v)) for k, v in want.items())
        if p.returncode != 0 or p.stdout != want_text:
            failures.append("request %d: the workstation read\n%s%s\nwanted\n%s" %
                            (code, p.stdout, p.stderr, want_text))

    p = subprocess.run([HELPER, "replies", work], capture_output=True, text=True)
    if p.returncode != 0:
        failures.append("the helper wrote no replies: " + p.stderr)
    codes = sorted(int(n[6:-4]) for n in os.listdir(work) if n.startswith("reply-") and n.endswith(".bin"))
    if codes != [101, 102, 103, 104, 105, 106]:
        failures.append("reply types written: %s" % codes)
    for code in codes:
        stem = os.path.join(work, "reply-%d" % code)
        frame = open(stem + ".bin", "rb").read()
        want_text = open(stem + ".txt", encoding="utf-8").read()
        try:
            reply = vp.decode_reply(frame)
            got = "".join("%s=%s\n" % (k, text(v)) for k, v in reply.items())
            frames, rest = vp.split_frames(frame + frame[:3])  # one whole frame, the next one begun
            if len(frames) != 1 or frames[0] != frame or rest != frame[:3]:
                failures.append("reply %d: split_frames did not take one whole frame off" % code)
        except Exception as e:  # the sample's own failure is what is reported
            got = "failed: %r\n" % e
        if got != want_text:
            failures.append("reply %d: the sample read\n%swanted\n%s" % (code, got, want_text))

# The signature string: what the decoder reads and writes, the pad component
# reads and writes the same way; what one refuses, so does the other.
SIGNATURES = [
    vs.Signature(500, 2650, 400, 2100, [[(900, 700), (910, 704), (925, 711)], [(1500, 800)]]),
    vs.Signature(400, 2400, 350, 1050, [[(400, 350), (2400, 1050)], [(-5, 1100)]]),
    vs.Signature(500, 2650, 400, 2100, []),
]
for sig in SIGNATURES:
    text = vs.encode(sig)
    p = subprocess.run([HELPER, "signature", text], capture_output=True, text=True)
    if p.returncode != 0 or p.stdout.strip() != text:
        failures.append("signature %s: the pad component read and wrote %r" % (text, p.stdout))
        continue
    if vs.decode(p.stdout.strip().encode("ascii")) != sig:
        failures.append("signature %s: the decoder read back %r" % (text, vs.decode(p.stdout.strip())))
for bad in ["VSIG1:", "VSIG1:1,2,3", "VSIG2:500,2650,400,2100", "VSIG1:500,2650,400,2100;",
            "VSIG1:500,2650,400,2100;1,2 ", "VSIG1:500,2650,400,2100;1,2;;3,4", "VSIG1:500,2650,400,2100;+1,2",
            "VSIG1:500, 2650,400,2100", "VSIG1:500,2650,400,2100;1,2,3"]:
    try:
        vs.decode(bad)
        failures.append("signature %r: the decoder took it" % bad)
    except ValueError:
        pass
    if subprocess.run([HELPER, "signature", bad], capture_output=True).returncode != 1:
        failures.append("signature %r: the pad component took it" % bad)
if vs.decode(b"") is not None:
    failures.append("the empty signature string is no signature")

# The picture: ink at every point of every stroke, none far from them.
sig = vs.Signature(500, 2650, 400, 2100, [[(600, 500), (2500, 2000)], [(2600, 450)]])
width, height, rows = vs.read_png(vs.to_png(sig, 215, 170, pen=3))
if (width, height) != (215, 170):
    failures.append("signature picture is %d x %d" % (width, height))
pixels = vs.to_pixels(sig, width, height)
for stroke in pixels:
    for x, y in stroke:
        if rows[y][x] != 0:
            failures.append("signature picture: no ink at %d,%d" % (x, y))
(x0, y0), (x1, y1) = pixels[0]
for x, y in [(x0 + (x1 - x0) // 2, y0 + (y1 - y0) // 2)]:
    if rows[y][x] != 0:
        failures.append("signature picture: no ink along the stroke at %d,%d" % (x, y))
for x, y in [(0, height - 1), (width - 1, height - 1), (5, 150)]:
    if rows[y][x] != 255:
        failures.append("signature picture: ink at %d,%d, far from every stroke" % (x, y))

situations = sys.argv[4] if len(sys.argv) > 4 else "none"
if situations != "none":
    p = subprocess.run([situations], capture_output=True, text=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if p.returncode != 0:
        details = [line for line in p.stdout.splitlines()
                   if "Failure" in line or "request " in line or "Expected" in line or
                   "Which is" in line or line.startswith("  ")]
        if not details:
            # No assertion failed: the program ended some other way (a signal,
            # a sanitizer's report); what it said last tells which.
            details = ["it exited with %d and no failed assertion; the end of its output:" % p.returncode]
            details += (p.stdout.splitlines() + p.stderr.splitlines())[-40:]
        failures.append("the situations table of docs/protocol.md disagrees with the plug-in:\n" +
                        "\n".join(details))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("the sample agrees with the codec on %d request and 6 reply types, the signature decoder with the pad "
      "component on %d strings%s" % (len(REQUESTS), len(SIGNATURES),
                                     ", the situations table with the plug-in" if situations != "none" else ""))
