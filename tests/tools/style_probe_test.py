"""Runs style-probe and checks its grid, its state table and its icons.

usage: style_probe_test.py STYLE_PROBE

- Both schemes at 96 and 144 DPI: every cell is printed, the cell size is
  the default button size scaled to the DPI, and the centre pixel of every
  face with an opaque fill is that fill (the table's "fone").
- A "styles.txt" beside the program replaces the built-in sheet.
- --icon writes the icon at its rounded size; an unknown icon fails.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 6, "RGBA expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def run(args, cwd=None):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, cwd=cwd)


def probe(tool, scheme, dpi, out):
    r = run([tool, out, "--scheme", scheme, "--dpi", str(dpi), "--dump"])
    assert r.returncode == 0, r.stderr
    cells, table = {}, {}
    for line in r.stdout.splitlines():
        if line.startswith("cell "):
            _, kind, state, x, y, w, h = line.split()
            cells[(kind, state)] = tuple(int(v) for v in (x, y, w, h))
        elif "," in line and not line.startswith("kind,"):
            f = line.split(",")
            table[(f[0], f[1])] = f
    return cells, table


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for scheme in ("light", "dark"):
            for dpi in (96, 144):
                out = os.path.join(tmp, "grid.png")
                cells, table = probe(tool, scheme, dpi, out)
                width, height, rows = read_png(out)
                want_w, want_h = round(85 * dpi / 96), round(25 * dpi / 96)
                if len(cells) != 8 * 9 or len(table) != 8 * 9:
                    failures.append(f"{scheme} {dpi}: {len(cells)} cells, {len(table)} table rows")
                for key, (x, y, w, h) in cells.items():
                    if (w, h) != (want_w, want_h):
                        failures.append(f"{scheme} {dpi} {key}: cell {w}x{h}")
                    fone = table[key][3]
                    if not fone.startswith("#FF"):
                        continue
                    px = rows[y + h // 2][(x + w // 2) * 4:(x + w // 2) * 4 + 3]
                    if px.hex().upper() != fone[3:]:
                        failures.append(f"{scheme} {dpi} {key}: centre {px.hex()} fill {fone}")
                if table[("btn", "def")][7] != ("0" if scheme == "light" else "2"):
                    failures.append(f"{scheme}: btn def round {table[('btn', 'def')][7]}")

        # A sheet beside the program wins over the built-in one.
        side = os.path.join(tmp, "side")
        os.mkdir(side)
        copy = os.path.join(side, "style-probe")
        shutil.copy(tool, copy)
        with open(os.path.join(side, "styles.txt"), "w") as f:
            f.write("[lightcolors]\nmin=#FFFFFF\nmax=#000000\n[default]\nobject def\nfone=#123456\nend\n")
        r = run([copy, os.path.join(tmp, "side.png"), "--dump"], cwd=tmp)
        if r.returncode != 0 or "default,def,1,#FF123456" not in r.stdout:
            failures.append("a styles.txt beside the tool was not read: " + r.stdout[:200] + r.stderr)

        icon = os.path.join(tmp, "icon.png")
        r = run([tool, icon, "--icon", "Arrow", "5", "9", "90"])
        if r.returncode != 0 or read_png(icon)[:2] != (9, 5):
            failures.append("Arrow at 90 degrees is not 9 x 5")
        r = run([tool, icon, "--icon", "NoSuchIcon", "5", "9", "0"])
        if r.returncode == 0:
            failures.append("an unknown icon succeeded")
        r = run([tool, icon, "--sheet", os.path.join(tmp, "missing.txt")])
        if r.returncode == 0:
            failures.append("a missing sheet succeeded")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
