#!/usr/bin/env python3
"""The command-line convention of every tool (docs/tools.md), as a table: each
line is a command, the exit status it must end with and the message it must
print. Help and version go to standard output with status 0; errors go to
standard error, name the argument or device at fault and carry a hint.

The table runs without XDG_RUNTIME_DIR, as over ssh or from cron: Qt's
warning about it must not reach standard error.

usage: tool_cli_table.py VORNTS-IMAGE VORNTS-DEVICES VORNTS-SERVER VERSION [VORNTS-VIRTUAL-PAD]
"""
import re
import json
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

IMAGE, DEVICES, SERVER = (os.path.abspath(a) for a in sys.argv[1:4])
VERSION = sys.argv[4]
PAD = os.path.abspath(sys.argv[5]) if len(sys.argv) > 5 else None
failures = []


def png(width, height, pixels=None):
    """A PNG; without pixels only its header and end, so a picture can declare
    any size without the bytes to go with it."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    if pixels is not None:
        body += chunk(b"IDAT", zlib.compress(pixels))
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


def white_png(width, height):
    return png(width, height, b"".join(b"\x00" + b"\xff" * 3 * width for _ in range(height)))


work = tempfile.mkdtemp(prefix="vorn-cli-")
os.chmod(work, 0o755)
sane = os.path.join(work, "sane")
os.mkdir(sane)
# Only SANE's test backend: no real or network scanner is looked for.
shutil.copy("/etc/sane.d/test.conf", sane) if os.path.exists("/etc/sane.d/test.conf") else None
with open(os.path.join(sane, "dll.conf"), "w") as f:
    f.write("test\n")
env = dict(os.environ, SANE_CONFIG_DIR=sane, QT_QPA_PLATFORM="offscreen",
           XDG_STATE_HOME=os.path.join(work, "state"), HOME=os.path.join(work, "home"))
env.pop("XDG_RUNTIME_DIR", None)


def path(name):
    return os.path.join(work, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


picture = write("in.png", white_png(40, 30))
write("text.png", b"not a picture at all")
huge = write("huge.png", png(12000, 12000, b"\x00" * 64))
write("cut.png", white_png(40, 30)[:60])
existing = write("exists.png", b"earlier")
unreadable = write("secret.png", white_png(4, 4))
os.chmod(unreadable, 0o000)
os.mkdir(path("folder"))
os.mkdir(path("dir.png"))


def run(tool, args, stdin=b""):
    p = subprocess.run([tool] + args, input=stdin, capture_output=True, env=env, cwd=work, timeout=60)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def check(label, tool, args, status, says, stream="stderr", stdin=b"", prefix=None):
    rc, out, err = run(tool, args, stdin)
    text = out if stream == "stdout" else err
    name = os.path.basename(tool)
    problems = []
    if rc != status:
        problems.append("exit %d, wanted %d" % (rc, status))
    if says not in text:
        problems.append("%s lacks %r" % (stream, says))
    if status == 64 and "--help" not in err:
        problems.append("no hint towards --help")
    if status != 0 and len([l for l in err.splitlines() if l.strip()]) < 2:
        problems.append("no hint line after the error")
    if status != 0 and not err.startswith(name + ": "):
        problems.append("the error does not start with %r" % (name + ": "))
    if status == 0 and stream == "stdout" and err.strip() and args[0] in ("-h", "--help", "--version"):
        problems.append("help or version wrote to standard error")
    if problems:
        failures.append("%s %s (%s): %s\n  stdout: %s\n  stderr: %s" %
                        (name, " ".join(args), label, "; ".join(problems), out[-400:], err[-400:]))
    return rc, out, err


out = path("out.png")
TABLE = [
    # label, tool, arguments, exit status, message (on standard error unless said)
    ("help", IMAGE, ["-h"], 0, "Usage: vornts-image", "stdout"),
    ("help", IMAGE, ["--help"], 0, "--force", "stdout"),
    ("version", IMAGE, ["--version"], 0, "vornts-image " + VERSION, "stdout"),
    ("no command", IMAGE, [], 64, "no command given"),
    ("unknown command", IMAGE, ["rotate", picture, out], 64, "unknown command 'rotate'"),
    ("unknown option", IMAGE, ["trim", picture, out, "--frob"], 64, "unknown option '--frob'"),
    ("no output", IMAGE, ["trim", picture], 64, "missing OUT"),
    ("extra argument", IMAGE, ["trim", picture, out, "more"], 64, "unexpected argument 'more'"),
    ("value missing", IMAGE, ["trim", picture, out, "--tolerance"], 64, "--tolerance needs a number"),
    ("value out of range", IMAGE, ["trim", picture, out, "--tolerance", "256"], 64, "--tolerance 256"),
    ("value not a number", IMAGE, ["trim", picture, out, "--min-area", "ten"], 64, "--min-area: not a whole number: 'ten'"),
    ("output type unknown", IMAGE, ["trim", picture, path("out.xyz")], 64, "OUT '%s'" % path("out.xyz")),
    ("not found", IMAGE, ["trim", path("missing.png"), out], 1, 'The file "missing.png" does not exist.'),
    ("a folder", IMAGE, ["trim", path("folder"), out], 1, '"folder" is a folder, not a picture file.'),
    ("not a picture", IMAGE, ["trim", path("text.png"), out], 1, '"text.png" is not a picture that can be opened'),
    ("damaged", IMAGE, ["trim", path("cut.png"), out], 1, '"cut.png" is truncated or damaged'),
    ("too large", IMAGE, ["trim", huge, out], 1, "is 12000 x 12000 pixels; the largest picture accepted is 69.6 million"),
    ("stdin not a picture", IMAGE, ["trim", "-", out], 1, "IN '-': The picture is not a picture", "stderr", b"text"),
    ("output exists", IMAGE, ["trim", picture, existing], 1, "already exists"),
    ("output is a folder", IMAGE, ["trim", picture, path("dir.png")], 1, "OUT '%s' is a folder" % path("dir.png")),

    ("help", DEVICES, ["-h"], 0, "Usage: vornts-devices", "stdout"),
    ("help", DEVICES, ["--help"], 0, "--json", "stdout"),
    ("version", DEVICES, ["--version"], 0, "vornts-devices " + VERSION, "stdout"),
    ("no command", DEVICES, [], 64, "no command given"),
    ("unknown command", DEVICES, ["frob"], 64, "unknown command 'frob'"),
    ("unknown option", DEVICES, ["list", "--frob"], 64, "unknown option '--frob'"),
    ("no device", DEVICES, ["scan"], 64, "scan needs a DEVICE-ID"),
    ("no camera", DEVICES, ["snap"], 64, "snap needs a camera MONIKER"),
    ("extra argument", DEVICES, ["list", "more"], 64, "unexpected argument 'more'"),
    ("exclusive options", DEVICES, ["scan", "test:0", "--feeder", "--flatbed"], 64, "--feeder and --flatbed exclude each other"),
    ("option of another command", DEVICES, ["list", "--size", "640x480"], 64, "--size is for snap, not list"),
    ("option of another command", DEVICES, ["snap", "x", "--json"], 64, "--json is for list, not snap"),
    ("value missing", DEVICES, ["scan", "test:0", "--out"], 64, "--out needs a value"),
    ("value not a number", DEVICES, ["scan", "test:0", "--intent", "abc"], 64, "--intent abc: not a whole number"),
    ("bad size", DEVICES, ["snap", "synthetic:1", "--synthetic", "--size", "640x"], 64, "--size 640x: wants WIDTHxHEIGHT"),
    ("bad --set", DEVICES, ["scan", "test:0", "--set", "mode"], 64, "--set mode: wants OPTION=VALUE"),
    ("synthetic camera not added", DEVICES, ["snap", "synthetic:1"], 64, "only with --synthetic"),
    ("stdout with the feeder", DEVICES, ["scan", "test:0", "--feeder", "--out", "-"], 64, "--out - takes one page"),
    ("no such scanner", DEVICES, ["scan", "test:9", "--out", path("exists")], 1, "no such scanner 'test:9'"),
    ("no such camera", DEVICES, ["snap", "/dev/video99"], 1, "no such camera '/dev/video99'"),
    ("frame size not offered", DEVICES, ["snap", "synthetic:1", "--synthetic", "--size", "3x3", "--out", path("f.png")], 1, "does not offer 3x3"),
    ("snap over a file", DEVICES, ["snap", "synthetic:1", "--synthetic", "--out", existing], 1, "already exists"),
    ("scan over a page", DEVICES, ["scan", "test:0", "--out", path("old")], 1, "old-001.jpg already exists"),
    ("snap output type", DEVICES, ["snap", "synthetic:1", "--synthetic", "--out", path("f.xyz")], 64, "name a .png, .jpg or .bmp file"),
    ("value the scanner refuses", DEVICES, ["scan", "test:0", "--set", "resolution=abc", "--out", path("abc")], 64,
     "--set resolution=abc: The scanner option 'resolution' needs a number"),
    ("setting the scanner lacks", DEVICES, ["scan", "test:0", "--set", "frob=1", "--out", path("abc")], 64,
     "--set frob=1: The scanner has no property 'frob'"),
    ("choice the scanner lacks", DEVICES, ["scan", "test:0", "--set", "mode=Purple", "--out", path("abc")], 64,
     "The scanner option 'mode' has no value 'Purple'"),
    ("scanner failure", DEVICES, ["scan", "test:0", "--set", "read-return-value=SANE_STATUS_JAMMED", "--out", path("jam")], 1, "scanner 'test:0': Document feeder jammed"),

    ("help", SERVER, ["-h"], 0, "Usage: vornts-server", "stdout"),
    ("help", SERVER, ["--help"], 0, "--cert FILE", "stdout"),
    ("version", SERVER, ["--version"], 0, "vornts-server " + VERSION, "stdout"),
    ("unknown option", SERVER, ["--frob"], 64, "unknown option '--frob'"),
    ("value missing", SERVER, ["--port"], 64, "--port needs a value"),
    ("bad port", SERVER, ["--port", "70000"], 64, "--port 70000: wants a port number"),
    ("bad port", SERVER, ["--port", "80x"], 64, "--port 80x: wants a port number"),
    ("bad timeout", SERVER, ["--connect-timeout", "0"], 64, "--connect-timeout 0"),
    ("cert without key", SERVER, ["--cert", picture], 64, "--cert needs --key with it"),
    ("missing cert", SERVER, ["--cert", path("no.pem"), "--key", path("no.key")], 1, "--cert %s: no such file" % path("no.pem")),
    ("missing key", SERVER, ["--cert", picture, "--key", path("no.key")], 1, "--key %s: no such file" % path("no.key")),
    ("missing script", SERVER, ["--script", path("no.txt")], 1, "--script %s: cannot be read" % path("no.txt")),
    ("unknown command", SERVER, ["status", "bogus-cmd"], 64, "'bogus-cmd': unknown command"),
    ("bad command argument", SERVER, ["wait x"], 64, "'wait x'"),
    ("bad script line", SERVER, ["--script", write("bad.txt", b"status\n# fine\nfrob 1\n")], 1,
     "--script %s line 3: unknown command" % path("bad.txt")),
]
if PAD:
    TABLE += [
        ("help", PAD, ["--help"], 0, "Usage: vornts-virtual-pad", "stdout"),
        ("version", PAD, ["--version"], 0, "vornts-virtual-pad " + VERSION, "stdout"),
        ("unknown option", PAD, ["--frob"], 64, "unknown argument '--frob'"),
        ("value missing", PAD, ["--socket"], 64, "--socket needs a path"),
    ]

write("old-001.jpg", b"earlier page")
for row in TABLE:
    check(*row)

# The line after an error points at what would help, and at nothing that cannot.
HINTS = [
    # label, tool, arguments, exit status, error, hint, what the hint must not offer
    ("refused setting", DEVICES, ["scan", "test:0", "--set", "resolution=abc", "--out", path("abc")], 64,
     "needs a number", "vornts-devices list", None),
    ("pages into a missing folder", DEVICES, ["scan", "test:0", "--out", "/nonexistent/dir/x"], 1,
     "--out /nonexistent/dir/x: cannot write into the folder /nonexistent/dir: it does not exist", "mkdir -p /nonexistent/dir", "--force"),
    ("frame into a missing folder", DEVICES, ["snap", "synthetic:1", "--synthetic", "--out", "/nonexistent/dir/x.png"],
     1, "/nonexistent/dir: it does not exist", "mkdir -p /nonexistent/dir", "--force"),
    ("pages over pages", DEVICES, ["scan", "test:0", "--out", path("old")], 1, "already exists", "--force", None),
]
for label, tool, args, status, says, hint, never in HINTS:
    rc, _, err = check(label, tool, args, status, says)
    lines = [l for l in err.splitlines() if l.strip()]
    second = lines[1] if len(lines) > 1 else ""
    if hint not in second or (never and never in second):
        failures.append("%s (%s): the hint %r should offer %r%s" %
                        (" ".join(args), label, second, hint, "" if not never else ", not %r" % never))
for name in ("abc-001.jpg",):
    if os.path.exists(path(name)):
        failures.append("%s was scanned although a setting was refused" % name)

# One spelling of the synthetic camera: the moniker the help names is the one
# "list" shows and the one "snap" takes.
_, help_text, _ = run(DEVICES, ["--help"])
named = re.search(r"moniker: (\S+?)\)", help_text)
_, listing_text, _ = run(DEVICES, ["list", "--synthetic"])
if not named or ("Moniker: %s\n" % named.group(1)) not in listing_text:
    failures.append("the help names the synthetic camera %r, list shows: %s" %
                    (named and named.group(1), re.findall(r"Moniker: .*", listing_text)))
elif run(DEVICES, ["snap", named.group(1), "--synthetic", "--out", path("named.png")])[0] != 0:
    failures.append("snap does not take the moniker the help names (%s)" % named.group(1))

# An error once the peer is running is named as the tool's errors are.
rc, out_text, err = run(SERVER, ["--connect-timeout", "1", "wait 1"])
if rc != 1 or "\nvornts-server: no reply within 1 s" not in out_text or "error:" in out_text:
    failures.append("vornts-server wait 1 without a client: exit %d, stdout %s" % (rc, out_text[-300:]))
# A command line that is wrong is found before it listens.
rc, out_text, err = run(SERVER, ["status", "bogus-cmd"])
if "listening" in out_text + err:
    failures.append("vornts-server listened before it found the unknown command")

# Nothing was written over, and nothing was written where it was refused.
for name, content in (("exists.png", b"earlier"), ("old-001.jpg", b"earlier page")):
    with open(path(name), "rb") as f:
        if f.read() != content:
            failures.append("%s was written over" % name)
for name in ("out.png", "out.xyz", "jam-001.jpg", "exists-001.jpg"):
    if os.path.exists(path(name)):
        failures.append("%s was written by a refused command" % name)

# A missing certificate is never followed by "listening".
rc, out_text, err = run(SERVER, ["--cert", path("no.pem"), "--key", path("no.key")])
if "listening" in out_text + err:
    failures.append("vornts-server said listening without its certificate")

# Unreadable: root reads every file, so this runs as nobody when it can.
if os.geteuid() == 0 and shutil.which("setpriv"):
    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", IMAGE, "trim",
                        unreadable, path("nobody.png")], capture_output=True, env=env, timeout=60)
    err = p.stderr.decode()
    if p.returncode != 1 or '"secret.png" cannot be read' not in err:
        if "Permission denied" in err and "secret" not in err:
            print("skipped the unreadable case: the tool is not runnable as nobody")
        else:
            failures.append("unreadable: exit %d, stderr %s" % (p.returncode, err))
elif os.geteuid() != 0:
    check("not readable", IMAGE, ["trim", unreadable, path("nobody.png")], 1, '"secret.png" cannot be read')

# "-": a picture in on standard input, out on standard output; the report
# then goes to standard error so that it does not mix with the picture.
p = subprocess.run([IMAGE, "trim", "-", "-"], input=open(picture, "rb").read(), capture_output=True, env=env)
if p.returncode != 0 or not p.stdout.startswith(b"\x89PNG") or b"size: 40x30" not in p.stderr:
    failures.append("vornts-image trim - -: exit %d, stderr %s" % (p.returncode, p.stderr.decode()))
p = subprocess.run([DEVICES, "snap", "synthetic:1", "--synthetic", "--out", "-"], capture_output=True, env=env)
if p.returncode != 0 or not p.stdout.startswith(b"\x89PNG"):
    failures.append("vornts-devices snap --out -: exit %d, stderr %s" % (p.returncode, p.stderr.decode()))

# --force writes over, whole.
rc, _, err = run(IMAGE, ["trim", picture, existing, "--force"])
if rc != 0 or open(existing, "rb").read()[:4] != b"\x89PNG":
    failures.append("vornts-image --force: exit %d, %s" % (rc, err))

# list --json is one JSON document with the test scanner and the synthetic camera.
rc, out_text, err = run(DEVICES, ["list", "--json", "--synthetic"])
try:
    listing = json.loads(out_text)
    ids = [s["deviceId"] for s in listing["scanners"]]
    cameras = [c["moniker"] for c in listing["cameras"]]
    if rc != 0 or "test:0" not in ids or "synthetic" not in " ".join(cameras):
        failures.append("list --json: exit %d, scanners %s, cameras %s" % (rc, ids, cameras))
    if not any(s["name"] == "resolution" for s in listing["scanners"][0]["settings"]):
        failures.append("list --json: no resolution setting for test:0")
except (ValueError, KeyError, IndexError) as e:
    failures.append("list --json is not the documented JSON (%s): %s" % (e, out_text[:400]))


def interrupted_scan():
    """Ctrl-C while a page is being transferred: standard error on a terminal
    shows the progress; once it does, SIGINT goes in; the scan must stop at
    the scanner, say so and end with 130, leaving no page behind."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([DEVICES, "scan", "test:0", "--set", "read-delay=yes", "--set",
                             "read-delay-duration=200000", "--set", "resolution=300", "--out", path("slow")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave, env=env)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 30
    while b"page 1:" not in seen and time.monotonic() < deadline:
        if select.select([master], [], [], 1)[0]:
            try:
                seen += os.read(master, 1024)
            except OSError:
                break
    if b"page 1:" not in seen:
        proc.kill()
        return "no progress on a terminal: %r" % seen
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        return "the scan did not stop within 30 s of Ctrl-C"
    while select.select([master], [], [], 0.2)[0]:
        try:
            chunk = os.read(master, 1024)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    if proc.returncode != 130 or b"cancelled by Ctrl-C after 0 page(s)" not in seen:
        return "exit %d, stderr %r" % (proc.returncode, seen[-300:])
    if os.path.exists(path("slow-001.jpg")):
        return "a page was written after Ctrl-C"
    return None


def second_pad_start():
    """A second pad on the socket of a running one says so and ends; the
    first goes on serving."""
    sock = path("pad.sock")
    first = subprocess.Popen([PAD, "--socket", sock], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(sock) and first.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(sock):
            return "the first pad did not listen (exit %s)" % first.poll()
        rc, out_text, err = run(PAD, ["--socket", sock])
        if rc != 1 or not err.startswith("vornts-virtual-pad: another virtual pad already answers at " + sock):
            return "second start: exit %d, stderr %r" % (rc, err)
        if len([l for l in err.splitlines() if l.strip()]) < 2:
            return "second start: no hint line: %r" % err
        if first.poll() is not None or not os.path.exists(sock):
            return "the first pad went when the second one started"
        first.terminate()
        if first.wait(timeout=20) != 0:
            return "the first pad ended with %d on SIGTERM" % first.returncode
        return None
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()


if PAD:
    problem = second_pad_start()
    if problem:
        failures.append("vornts-virtual-pad started twice: " + problem)

problem = interrupted_scan()
if problem:
    failures.append("Ctrl-C during a scan: " + problem)

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("\n".join(failures))
    print("%d of the command-line cases failed" % len(failures))
    sys.exit(1)
print("all %d command-line cases hold" % len(TABLE))
