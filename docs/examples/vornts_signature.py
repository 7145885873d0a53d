#!/usr/bin/env python3
"""The signature string of a SendSignature reply (104), in the Python standard
library only: its strokes, and a PNG picture of them.

The reply's Data is the UTF-8 bytes of the pad's signature string:

    VSIG1:<xStart>,<xStop>,<yStart>,<yStop>[;<stroke>]...
    <stroke> = <x>,<y>[ <x>,<y>]...

the tablet range the points were taken in, then every stroke point by point in
tablet coordinates (decimal integers). See docs/pad.md.

    import vornts_signature as vs
    sig = vs.decode(reply["Data"])            # bytes or str
    sig.strokes                                # [[(x, y), ...], ...] tablet coordinates
    open("signature.png", "wb").write(vs.to_png(sig, 480, 128))

    python3 vornts_signature.py 'VSIG1:...' signature.png [WIDTH HEIGHT]
    python3 vornts_signature.py FILE signature.png        # FILE holds the string
"""
import re
import struct
import sys
import zlib

_NUMBER = r"-?[0-9]+"
_POINT = _NUMBER + "," + _NUMBER
_FORM = re.compile(r"VSIG1:(%s),(%s),(%s),(%s)((?:;%s(?: %s)*)*)\Z" % (
    _NUMBER, _NUMBER, _NUMBER, _NUMBER, _POINT, _POINT))


class Signature:
    """The tablet range (x_start, x_stop, y_start, y_stop) and the strokes."""

    def __init__(self, x_start, x_stop, y_start, y_stop, strokes):
        self.x_start, self.x_stop, self.y_start, self.y_stop = x_start, x_stop, y_start, y_stop
        self.strokes = strokes

    def __eq__(self, other):
        return isinstance(other, Signature) and vars(self) == vars(other)

    def __repr__(self):
        return "Signature(%d, %d, %d, %d, %r)" % (self.x_start, self.x_stop, self.y_start, self.y_stop,
                                                  self.strokes)


def decode(data):
    """The Signature of a signature string (bytes or str); ValueError when it is
    not one. An empty string is no signature: None."""
    text = data.decode("ascii") if isinstance(data, (bytes, bytearray)) else data
    if text == "":
        return None
    match = _FORM.match(text)
    if not match:
        raise ValueError("not a VSIG1 signature string: %r" % text[:80])
    x_start, x_stop, y_start, y_stop = (int(match.group(i)) for i in range(1, 5))
    strokes = []
    for stroke in match.group(5).split(";")[1:]:
        strokes.append([tuple(int(v) for v in point.split(",")) for point in stroke.split(" ")])
    return Signature(x_start, x_stop, y_start, y_stop, strokes)


def encode(sig):
    """The signature string of a Signature (the inverse of decode)."""
    text = "VSIG1:%d,%d,%d,%d" % (sig.x_start, sig.x_stop, sig.y_start, sig.y_stop)
    for stroke in sig.strokes:
        text += ";" + " ".join("%d,%d" % point for point in stroke)
    return text


def to_pixels(sig, width, height):
    """The strokes mapped from the tablet range onto a width x height picture."""
    if sig.x_stop <= sig.x_start or sig.y_stop <= sig.y_start:
        raise ValueError("the signature string's tablet range is empty")
    sx = (width - 1) / (sig.x_stop - sig.x_start)
    sy = (height - 1) / (sig.y_stop - sig.y_start)
    return [[(round((x - sig.x_start) * sx), round((y - sig.y_start) * sy)) for x, y in stroke]
            for stroke in sig.strokes]


def render(sig, width, height, pen=2):
    """Rows of 0 (ink) / 255 (paper) bytes: each stroke drawn as lines of the
    given pen width, a single point as a dot."""
    rows = [bytearray(b"\xff" * width) for _ in range(height)]

    def dot(cx, cy):
        for y in range(cy - pen // 2, cy - pen // 2 + pen):
            if 0 <= y < height:
                for x in range(cx - pen // 2, cx - pen // 2 + pen):
                    if 0 <= x < width:
                        rows[y][x] = 0

    for stroke in to_pixels(sig, width, height):
        for (x0, y0), (x1, y1) in zip(stroke, stroke[1:] or stroke):
            steps = max(abs(x1 - x0), abs(y1 - y0), 1)
            for i in range(steps + 1):
                dot(x0 + round((x1 - x0) * i / steps), y0 + round((y1 - y0) * i / steps))
    return rows


def to_png(sig, width=480, height=128, pen=2):
    """A greyscale PNG of the signature, black ink on white."""
    rows = render(sig, width, height, pen) if sig is not None else [b"\xff" * width] * height

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def read_png(png):
    """(width, height, rows) of a PNG written by to_png, for checking it."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, width, height, data = 8, 0, 0, b""
    while at < len(png):
        (length,) = struct.unpack(">I", png[at:at + 4])
        kind, body = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 0):
                raise ValueError("only 8-bit greyscale is read here")
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    raw = zlib.decompress(data)
    stride = width + 1
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            raise ValueError("only unfiltered rows are read here")
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return width, height, rows


def main(argv):
    if len(argv) not in (3, 5):
        print(__doc__.strip().splitlines()[-2].strip(), file=sys.stderr)
        return 64
    text = argv[1]
    if not text.startswith("VSIG1:"):
        with open(text, "rb") as f:
            text = f.read().decode("ascii").strip()
    width, height = (int(argv[3]), int(argv[4])) if len(argv) == 5 else (480, 128)
    sig = decode(text)
    with open(argv[2], "wb") as f:
        f.write(to_png(sig, width, height))
    strokes = sig.strokes if sig else []
    print("%d strokes, %d points -> %s (%d x %d)" % (len(strokes), sum(map(len, strokes)), argv[2], width,
                                                     height))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
