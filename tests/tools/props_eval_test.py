"""Runs props-eval on a small show and checks its CSV and grading table.

usage: props_eval_test.py PROPS_EVAL
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SHOW = """[Slide1]
Duration=4000
object Photo:Image
  GUID=P
  object k0:KeyPoint
    Time=1000
    Opacity=0
    Position=10,20
  end
  object k1:KeyPoint
    Time=3000
    Opacity=100
    Position=30,-20
    object m:Mod
      dst=Opacity.T
      fn=value*value
    end
    object Invert:Filter
    end
  end
end
"""


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), "8-bit RGBA expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    rows = []
    for y in range(height):
        assert raw[y * stride] == 0, "unfiltered rows expected"
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return width, height, rows


def main():
    tool = sys.argv[1]
    failures = []

    def expect(what, ok):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        show = os.path.join(tmp, "show.ini")
        open(show, "w").write(SHOW)
        png = os.path.join(tmp, "lut.png")
        run = subprocess.run([tool, show, "Slide1:Photo", "0,2000,3500,9000", "--lut", "1", png],
                             capture_output=True, text=True, timeout=60)
        expect("exit 0: " + run.stderr, run.returncode == 0)
        lines = run.stdout.strip().splitlines()
        header = lines[0].split(",")
        expect("header", header[:3] == ["time", "Opacity", "Pos.X"] and header[-1] == "Frame.Frac"
               and len(header) == 1 + 17 + 8)
        rows = [dict(zip(header, map(float, line.split(",")))) for line in lines[1:]]
        expect("four rows", len(rows) == 4)
        # Before the first key: its values; at 2000 half way in linear
        # position; after the last key the tail runs to the slide end.
        want = [
            (0, 0, 10, 20, 0.0),
            (2000, 50, 20, 0, 0.5),
            (3500, 100, 30, -20, 0.25),  # after the time modifier of k1
            (9000, 100, 30, -20, 1.0),
        ]
        for row, (t, opacity, x, y, frac) in zip(rows, want):
            expect(f"time {t}", row["time"] == t)
            expect(f"opacity at {t}: {row['Opacity']}", abs(row["Opacity"] - opacity) < 1e-4)
            expect(f"pos at {t}", abs(row["Pos.X"] - x) < 1e-4 and abs(row["Pos.Y"] - y) < 1e-4)
            expect(f"frac at {t}: {row['Opacity.Frac']}", abs(row["Opacity.Frac"] - frac) < 1e-9)
            expect(f"scale default at {t}", row["Scale.X"] == 100 and row["Frame.S"] == 100)
        width, height, cells = read_png(png)
        expect("table size", (width, height) == (32, 1024))
        level = lambda n: 8 * n + n // 4
        for (x, y, z) in [(0, 0, 0), (31, 0, 5), (7, 19, 31), (31, 31, 31)]:
            px = cells[z * 32 + y][4 * x:4 * x + 4]
            expect(f"inverted cell {x},{y},{z}: {tuple(px)}",
                   tuple(px) == (255 - level(x), 255 - level(y), 255 - level(z), 255))

        for args, what in [([show, "Slide1:Nothing", "0"], "missing node"),
                           ([show, "Slide1:Photo", "0,,x"], "bad times"),
                           ([show, "Slide1:Photo", "0", "--lut", "5", png], "missing key frame"),
                           ([os.path.join(tmp, "none.ini"), "Slide1:Photo", "0"], "missing file"),
                           ([show], "too few arguments")]:
            r = subprocess.run([tool] + args, capture_output=True, timeout=60)
            expect(what + " fails", r.returncode != 0)

    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
