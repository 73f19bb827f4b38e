"""Runs style-probe and checks its grid of controls, its state table and
its icons.

usage: style_probe_test.py STYLE_PROBE

- Both schemes at 96 and 144 DPI: every control kind is painted in each of
  its states; the push button has the default width scaled to the DPI; the
  centre of every face shows its state's fill ("fone") unless a glyph
  covers it; the middle of its top edge shows the frame colour; the light
  button is square-cornered and the dark one rounded; every glyph's ink box
  is centred in its rectangle within 1 px (text: across only, since a line
  is centred by its line box, not its ink).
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


def rect(text):
    return None if text == "-" else tuple(int(v) for v in text.split(","))


def probe(tool, scheme, dpi, out):
    r = run([tool, out, "--scheme", scheme, "--dpi", str(dpi), "--dump"])
    assert r.returncode == 0, r.stderr
    cells, table = {}, {}
    for line in r.stdout.splitlines():
        if line.startswith("cell "):
            _, kind, state, box, face, fone, frame, rnd, glyph = line.split()
            cells[(kind, state)] = dict(box=rect(box), face=rect(face), fone=fone, frame=frame,
                                        round=float(rnd), glyph=rect(glyph))
        elif "," in line and not line.startswith("kind,"):
            f = line.split(",")
            table[(f[0], f[1])] = f
    return cells, table


def pixel(rows, x, y):
    return tuple(rows[y][x * 4:x * 4 + 3])


def rgb(argb):
    v = int(argb[3:], 16)
    return (v >> 16, (v >> 8) & 255, v & 255)


def dist(a, b):
    return max(abs(p - q) for p, q in zip(a, b))


def ink_box(rows, r):
    """The bounds of the pixels in r that differ from its commonest colour."""
    x0, y0, w, h = r
    counts = {}
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            p = pixel(rows, x, y)
            counts[p] = counts.get(p, 0) + 1
    ground = max(counts, key=counts.get)
    xs, ys = [], []
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            if dist(pixel(rows, x, y), ground) > 40:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


TEXT_CELLS = {("button", "caption"), ("panel", "text")}
KINDS = {"button": 6, "checkbox": 5, "radio": 5, "speed": 6, "scroll": 5, "panel": 2, "caption": 2}


def check_grid(name, cells, rows, dpi, scheme, background):
    failures = []
    for kind, count in KINDS.items():
        have = sum(1 for k in cells if k[0] == kind)
        if have != count:
            failures.append(f"{name}: {have} {kind} cells, {count} expected")
    bw = cells[("button", "def")]["box"][2]
    if bw != round(85 * dpi / 96):
        failures.append(f"{name}: button width {bw}")
    for key, c in cells.items():
        where = f"{name} {key[0]} {key[1]}"
        x, y, w, h = c["box"]
        # The control is drawn: some pixel differs from the background.
        if all(dist(pixel(rows, px, py), background) <= 8 for py in range(y, y + h) for px in range(x, x + w)) \
                and key != ("speed", "flat"):
            failures.append(f"{where}: nothing drawn")
        face, glyph = c["face"], c["glyph"]
        if face and c["fone"].startswith("#FF"):
            fx, fy, fw, fh = face
            cx, cy = fx + fw // 2, fy + fh // 2
            covered = glyph and glyph[0] <= cx < glyph[0] + glyph[2] and glyph[1] <= cy < glyph[1] + glyph[3]
            if not covered and pixel(rows, cx, cy) != rgb(c["fone"]):
                failures.append(f"{where}: centre {pixel(rows, cx, cy)} fill {c['fone']}")
            # A square face's top row is its frame; a round one's is only
            # nearly covered there: nearer the frame than the fill and the
            # ground.
            if c["frame"].startswith("#FF"):
                top, frame = pixel(rows, cx, fy), rgb(c["frame"])
                if (dist(top, frame) > 2) if c["round"] == 0 else \
                        (dist(top, frame) >= min(dist(top, rgb(c["fone"])), dist(top, background))):
                    failures.append(f"{where}: top edge {top} frame {c['frame']}")
        if glyph:
            gx, gy, gw, gh = glyph
            if key[0] == "radio":  # the dot inside the ring
                inset = gw // 4
                gx, gy, gw, gh = gx + inset, gy + inset, gw - 2 * inset, gh - 2 * inset
            elif key[0] == "checkbox" or key in TEXT_CELLS:
                # These fill their rectangle or nearly: look around it too,
                # so a shifted glyph is not cut to fit.
                gx, gy, gw, gh = gx - 3, gy - 3, gw + 6, gh + 6
            ink = ink_box(rows, (gx, gy, gw, gh))
            if not ink:
                failures.append(f"{where}: no glyph ink in {glyph}")
                continue
            dx = (ink[0] + ink[2]) / 2 - (gx + gw / 2)
            dy = (ink[1] + ink[3]) / 2 - (gy + gh / 2)
            if abs(dx) > 1 or (key not in TEXT_CELLS and abs(dy) > 1):
                failures.append(f"{where}: ink {ink} off centre of {(gx, gy, gw, gh)} by {dx}, {dy}")
    # Corners: the light button's corner pixel is its frame, the dark one's
    # is nearer the background than the frame.
    for state in ("def", "focused"):
        c = cells[("button", state)]
        fx, fy = c["face"][:2]
        corner, frame = pixel(rows, fx, fy), rgb(c["frame"])
        if scheme == "light" and (c["round"] != 0 or corner != frame):
            failures.append(f"{name} button {state}: corner {corner} round {c['round']}, square {frame} expected")
        if scheme == "dark" and (c["round"] <= 0 or dist(corner, background) >= dist(corner, frame)):
            failures.append(f"{name} button {state}: corner {corner} round {c['round']}, rounded expected")
    return failures


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for scheme in ("light", "dark"):
            for dpi in (96, 144):
                name = f"{scheme} {dpi}"
                out = os.path.join(tmp, "grid.png")
                cells, table = probe(tool, scheme, dpi, out)
                width, height, rows = read_png(out)
                if len(table) != 8 * 9:
                    failures.append(f"{name}: {len(table)} table rows")
                background = rgb(table[("default", "dlg")][3])
                if pixel(rows, 0, 0) != background:
                    failures.append(f"{name}: background {pixel(rows, 0, 0)}")
                failures += check_grid(name, cells, rows, dpi, scheme, background)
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
