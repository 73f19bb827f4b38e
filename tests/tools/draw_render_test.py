"""Runs draw-render on small scenes as a person would.

usage: draw_render_test.py DRAW_RENDER

One scene holds every item type next to each other (a fill, a border, a
picture drawn one to one, a group at half nested opacity, a blurred group,
an inverted group, a stencil mask and a grey video frame); the frame's
pixels are checked against what each item must show. Bad scenes answer
their exit statuses.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def run(args):
    return subprocess.run(args, capture_output=True, timeout=120)


def write_png(path, w, h, pixels):
    """pixels: rows of (r, g, b) tuples."""
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):
    """(w, h, rows of (r, g, b, a)) of an 8-bit RGBA PNG with filter 0 rows."""
    with open(path, "rb") as f:
        data = f.read()
    pos, w, h, idat = 8, 0, 0, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    rows = []
    for y in range(h):
        line = raw[y * (w * 4 + 1):(y + 1) * (w * 4 + 1)]
        assert line[0] == 0
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(w)])
    return w, h, rows


def picture(x, y):
    return ((x * 37) % 256, (y * 53) % 256, (x * y * 11) % 256)


SCENE = """{
  width: 200, height: 100, background: "#102030",
  items: [
    {type: "fill", x: 10, y: 10, width: 20, height: 20, color: "#FF0000"},
    {type: "border", x: 10, y: 40, width: 20, height: 20, size: [3, 3], color: "#00FF00"},
    {type: "picture", file: "pic.png", x: 40, y: 10, nearest: true},
    {type: "group", opacity: 50, items: [
      {type: "fill", x: 40, y: 40, width: 12, height: 10, color: "#FFFFFF"},
      {type: "fill", x: 46, y: 40, width: 12, height: 10, color: "#FFFFFF"},
    ]},
    {type: "group", blur: 3000, items: [
      {type: "fill", x: 70, y: 10, width: 20, height: 30, color: "#FFFFFF"},
    ]},
    {type: "group", grading: {kind: "invert", factor: 1}, items: [
      {type: "fill", x: 100, y: 10, width: 10, height: 10, color: "#FFFF00"},
    ]},
    {type: "mask", mode: 0,
     content: {type: "fill", x: 120, y: 10, width: 20, height: 20, color: "#0000FF"},
     mask: {type: "fill", x: 120, y: 10, width: 10, height: 20, color: "#FFFFFF"}},
    {type: "video", file: "grey.yuv", size: [16, 16], x: 150, y: 10},
  ],
}"""


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        write_png(os.path.join(tmp, "pic.png"), 8, 6, [[picture(x, y) for x in range(8)] for y in range(6)])
        with open(os.path.join(tmp, "grey.yuv"), "wb") as f:
            f.write(bytes([180]) * 256 + bytes([128]) * 128)
        scene = os.path.join(tmp, "scene.json")
        with open(scene, "w") as f:
            f.write(SCENE)
        out = os.path.join(tmp, "out.png")
        r = run([tool, scene, out])
        if r.returncode != 0:
            failures.append("the scene did not render: %d %s" % (r.returncode, r.stderr.decode(errors="replace")))
        else:
            w, h, px = read_png(out)

            def near(name, at, want, tol=2):
                x, y = at
                have = px[y][x][:3]
                if any(abs(a - b) > tol for a, b in zip(have, want)):
                    failures.append("%s at %d,%d: have %s want %s" % (name, x, y, have, want))

            if (w, h) != (200, 100):
                failures.append("size %dx%d" % (w, h))
            near("background", (1, 1), (16, 32, 48), 0)
            near("fill", (20, 20), (255, 0, 0), 0)
            near("border bar", (11, 50), (0, 255, 0), 0)
            near("inside the border", (20, 50), (16, 32, 48), 0)
            for y in range(6):
                for x in range(8):
                    near("picture", (40 + x, 10 + y), picture(x, y), 0)
            # Half opacity over the background, overlap composited once.
            half = tuple((255 + c) // 2 for c in (16, 32, 48))
            near("nested opacity", (42, 45), half)
            near("nested overlap", (49, 45), half)
            near("blur centre", (80, 25), (255, 255, 255), 8)
            edge = px[25][69][0]
            if not 40 < edge < 240:
                failures.append("blur edge not soft: %d" % edge)
            near("inverted yellow", (105, 15), (0, 0, 255), 3)
            near("stencil shows", (124, 20), (0, 0, 255), 1)
            near("stencil hides", (135, 20), (16, 32, 48), 1)
            grey = round((180 - 16) * 255 / 219)
            near("video", (158, 18), (grey, grey, grey), 3)

        bad = [
            ("malformed JSON", "{width: 10, items: [", 2),
            ("unknown type", '{items: [{type: "circle"}]}', 2),
            ("bad colour", '{background: "red"}', 2),
            ("missing picture", '{items: [{type: "picture", file: "nothing.png"}]}', 4),
            ("short video", '{items: [{type: "video", file: "grey.yuv", size: [64, 64]}]}', 4),
            ("zero width", "{width: 0}", 2),
        ]
        for name, text, status in bad:
            with open(scene, "w") as f:
                f.write(text)
            r = run([tool, scene, out])
            if r.returncode != status:
                failures.append("%s: status %d, want %d" % (name, r.returncode, status))
        with open(scene, "w") as f:
            f.write("{width: 8, height: 8}")
        r = run([tool, scene, os.path.join(tmp, "no", "such", "out.png")])
        if r.returncode != 5:
            failures.append("unwritable OUT: status %d" % r.returncode)
        r = run([tool])
        if r.returncode != 1 or b"usage" not in r.stderr:
            failures.append("no arguments: status %d" % r.returncode)

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
