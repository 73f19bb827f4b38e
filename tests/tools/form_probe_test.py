"""Runs form-probe and checks the presented pixels and the printed layout.

usage: form_probe_test.py FORM_PROBE

- The software drawer: opaque and translucent fills (c + a (s - c) div 256),
  the fractional fill's edge coverage, tiles on both sides of the anchor,
  the translucent picture at half opacity, three text colours, the 3D
  panel's face and inset (the 3D path draws them on the 3D screen).
- --3d equals the software drawing within 2 levels per channel, and within
  2 on average over the scaled picture (its filtering differs).
- --size and --picture change the layout; bad arguments fail with status 2.
- On an X server of its own (Xvfb, no window manager): the window's pixels
  as ImageMagick's import reads them equal the PNG exactly, and --hold
  prints the mouse events that xdotool's pointer gives the controls; with
  --3d (frames swapped onto the window through GL) import equals the
  offscreen --3d PNG exactly.
"""
import os
import shutil
import subprocess
import time
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from style_probe_test import read_png  # noqa: E402
from tooltest import SKIP, Lines, start_xvfb, stop  # noqa: E402

ENV = dict(os.environ, SDL_VIDEODRIVER="offscreen", ASAN_OPTIONS="detect_leaks=0")
ENV.pop("DISPLAY", None)


def probe(tool, tmp, name, *args):
    out = os.path.join(tmp, name)
    r = subprocess.run([tool, out, *args], capture_output=True, text=True, timeout=120, cwd=tmp, env=ENV)
    assert r.returncode == 0, (args, r.returncode, r.stderr)
    layout = {}
    for line in r.stdout.splitlines():
        parts = line.split()
        if parts[0] in ("region", "anchor"):
            layout[(parts[0], parts[1])] = [int(v) for v in parts[2:]]
        elif parts[0] == "drawer":
            layout["drawer"] = parts[1]
    w, h, rows = read_png(out)
    return layout, w, h, rows


def px(rows, x, y):
    r = rows[y]
    return tuple(r[4 * x:4 * x + 3])


def blend(c, s, a):
    return c + int(a * (s - c) / 256)  # truncating toward zero


def check_software(layout, w, h, rows, failures):
    def expect(name, got, want, tol=0):
        if any(abs(g - e) > tol for g, e in zip(got, want)):
            failures.append(f"{name}: {got} != {want}")

    assert (w, h) == (320, 240), (w, h)
    l, t, _, _ = layout[("region", "fill")]
    expect("opaque fill", px(rows, l + 5, t + 5), (0x20, 0x60, 0xC0))
    expect("translucent fill", px(rows, l + 30, t + 20),
           (blend(0x20, 0xFF, 128), blend(0x60, 0xC0, 128), blend(0xC0, 0x00, 128)))
    l, t, _, _ = layout[("region", "fraction")]
    # Columns 10 and 50 covered half, rows 10 (3/4) and 29 (3/4): the alpha
    # 255 is scaled by each coverage in turn (a k div 256).
    half, three_quarters = 255 * 128 // 256, 255 * 192 // 256
    expect("fraction inside", px(rows, l + 20, t + 20), (0, 0, 0))
    expect("fraction left edge", px(rows, l + 10, t + 20), (blend(255, 0, half),) * 3)
    expect("fraction top edge", px(rows, l + 20, t + 10), (blend(255, 0, three_quarters),) * 3)
    expect("fraction corner", px(rows, l + 10, t + 10), (blend(255, 0, half * 192 // 256),) * 3)
    expect("fraction outside", px(rows, l + 51, t + 20), (255, 255, 255))
    ax, ay = layout[("anchor", "tiles")]
    light, dark = (160, 200, 230), (40, 90, 40)
    expect("tile at the anchor", px(rows, ax, ay), light)
    expect("tile right of the anchor", px(rows, ax + 8, ay), dark)
    expect("tile left of and above the anchor", px(rows, ax - 1, ay - 1), light)  # no gap there
    expect("tile left of the anchor", px(rows, ax - 1, ay), dark)
    l, t, r, b = layout[("region", "translucent")]
    # The gradient's (255, 0, 0) corner at opacity 0.5 (k = 128) over black:
    # its alpha 255 becomes 255 k div 256.
    expect("translucent picture", px(rows, l, t), (blend(0, 255, 255 * 128 // 256), 0, 0))
    l, t, _, _ = layout[("region", "panel")]
    expect("panel face", px(rows, l + 3, t + 3), (0x30, 0xA0, 0x90))
    expect("panel inset", px(rows, l + 15, t + 15), (0xE0, 0xE0, 0x40))
    l, t, r, b = layout[("region", "text")]
    # Each word in its own third, in its own colour (antialiased edges).
    for i, channel in enumerate((0, 1, 2)):
        strong = 0
        for y in range(t, b):
            for x in range(l + 60 * i, l + 60 * i + 60):
                c = px(rows, x, y)
                others = [c[k] for k in range(3) if k != channel]
                if c[channel] >= 100 and max(others) <= 40:
                    strong += 1
        if strong < 10:
            failures.append(f"text word {i}: {strong} pixels of its colour")


def read_line(lines, deadline):
    """The next line the program printed, or None once the deadline passed
    or its output ended. (Read by a thread of its own: a select on the pipe
    says nothing of lines already in the reader's buffer, so two lines
    printed together left the second unread until the deadline.)"""
    return lines.wait_line(lambda line: True, max(0.0, deadline - time.monotonic()))


def check_x_server(tool, tmp, reference, failures, extra=()):
    """On Xvfb: `import -window` equals reference; without extra arguments
    the pointer's events are checked too (--3d: the window is a GL drawable).
    What the machine lacks for it (a skip), else None."""
    for program in ("Xvfb", "xdotool", "xwininfo", "import"):
        if not shutil.which(program):
            return "the X checks need " + program
    xvfb, display = start_xvfb()
    if not xvfb:
        failures.append("Xvfb did not start")
        return
    probe_proc = None
    try:
        env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", ASAN_OPTIONS="detect_leaks=0")
        out = os.path.join(tmp, "x.png")
        probe_proc = subprocess.Popen([tool, out, "--hold", *extra], stdout=subprocess.PIPE, text=True, cwd=tmp,
                                      env=env)
        lines = Lines(probe_proc.stdout, strip=True)
        deadline = time.monotonic() + 30
        layout = {}
        while True:
            line = read_line(lines, deadline)
            if line is None:
                failures.append("form-probe --hold never held")
                return
            parts = line.split()
            if parts[0] == "region":
                layout[parts[1]] = [int(v) for v in parts[2:]]
            if parts[0] == "drawer" and extra and parts[1] != "3d":
                failures.append("form-probe " + " ".join(extra) + " on X drew with " + parts[1])
            if line == "holding":
                break
        xenv = dict(os.environ, DISPLAY=display)
        ids = subprocess.run(["xdotool", "search", "--name", "form-probe"], capture_output=True, text=True,
                             timeout=20, env=xenv).stdout.split()
        if not ids:
            failures.append("no window named form-probe")
            return
        window = ids[0]
        shot = os.path.join(tmp, "import.png")
        subprocess.run(["import", "-window", window, "PNG32:" + shot], check=True, timeout=30, env=xenv)
        # ImageMagick writes RGBA with its own filters; read_png undoes them.
        _, _, want = reference
        w, h, got = read_png(shot)
        if (w, h) != (320, 240):
            failures.append(f"import gave {w}x{h}")
        else:
            diff = sum(1 for y in range(h) for x in range(w) if px(got, x, y) != px(want, x, y))
            if diff:
                failures.append(f"import {' '.join(extra)} differs from the PNG in {diff} pixels")
            _, _, written = read_png(out)
            diff = sum(1 for y in range(h) for x in range(w) if px(got, x, y) != px(written, x, y))
            if diff:
                failures.append(f"import {' '.join(extra)} differs from the PNG written on X in {diff} pixels")
        if extra:
            return
        # The pointer over the "fill" control: --hold prints its events.
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True,
                                  timeout=20, env=xenv).stdout
        pos = [ln for ln in geometry.splitlines() if "Position" in ln][0].split()[1].split(",")
        l, t, _, _ = layout["fill"]
        subprocess.run(["xdotool", "mousemove", "--sync", str(int(pos[0]) + l + 7), str(int(pos[1]) + t + 5)],
                       timeout=20, env=xenv)
        deadline = time.monotonic() + 10
        seen = None
        while seen is None:
            line = read_line(lines, deadline)
            if line is None:
                break
            if line.startswith("event fill 0 0 "):
                seen = line
        if seen != "event fill 0 0 7 5":
            failures.append(f"--hold printed {seen!r} for a move to 7,5 over fill")
    finally:
        if probe_proc:
            probe_proc.terminate()
            try:
                probe_proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                probe_proc.kill()
        stop(xvfb)


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        soft, w, h, rows = probe(tool, tmp, "gdi.png")
        if soft.get("drawer") != "software":
            failures.append("the default drawer is " + str(soft.get("drawer")))
        check_software(soft, w, h, rows, failures)
        skipped = check_x_server(tool, tmp, (w, h, rows), failures)

        hard, w3, h3, rows3 = probe(tool, tmp, "3d.png", "--3d")
        if hard.get("drawer") != "3d":
            failures.append("--3d drew with " + str(hard.get("drawer")))
        # Pictures the GPU filters or blends in its own arithmetic (the
        # scaled picture, the text's antialiased edges) are compared on
        # average; everything else pixel by pixel.
        averaged = {name: [0, 0] for name in ("scaled", "text")}
        for y in range(h):
            for x in range(w):
                d = max(abs(a - b) for a, b in zip(px(rows, x, y), px(rows3, x, y)))
                inside = [n for n in averaged
                          if soft[("region", n)][0] <= x < soft[("region", n)][2]
                          and soft[("region", n)][1] <= y < soft[("region", n)][3]]
                if inside:
                    averaged[inside[0]][0] += d
                    averaged[inside[0]][1] += 1
                    if d > 8 and len(failures) < 20:
                        failures.append(f"3d {inside[0]} differs at {x},{y}: {px(rows3, x, y)} vs {px(rows, x, y)}")
                elif d > 2 and len(failures) < 20:
                    failures.append(f"3d differs at {x},{y}: {px(rows3, x, y)} vs {px(rows, x, y)}")
        for name, (total, count) in averaged.items():
            if count and total / count > 2:
                failures.append(f"3d {name} differs by {total / count:.2f} on average")
        # On X the 3D frame is swapped onto the window through GL: the window
        # shows exactly what the offscreen read-back gave.
        skipped = check_x_server(tool, tmp, (w3, h3, rows3), failures, ("--3d",)) or skipped

        # Another size and picture: the layout follows.
        pic = os.path.join(tmp, "pic.png")
        subprocess.run(["convert", "-size", "20x10", "xc:rgb(0,200,0)", "PNG24:" + pic], check=True, timeout=60)
        other, w, h, rows = probe(tool, tmp, "other.png", "--size", "400x300", "--picture", pic)
        if (w, h) != (400, 300):
            failures.append(f"--size gave {w}x{h}")
        if other[("region", "scaled")] != [10, 60, 40, 75]:
            failures.append(f"scaled region {other[('region', 'scaled')]}")
        l, t, _, _ = other[("region", "scaled")]
        if px(rows, l + 15, t + 7) != (0, 200, 0):
            failures.append(f"scaled picture pixel {px(rows, l + 15, t + 7)}")

        for bad in (["--size", "x"], ["--size", "-5x-5"], ["--size", "99999999999x10"], ["--nope"],
                    ["--picture", os.path.join(tmp, "missing.png")]):
            r = subprocess.run([tool, os.path.join(tmp, "bad.png"), *bad], capture_output=True, text=True,
                               timeout=120, cwd=tmp, env=ENV)
            if r.returncode not in (2, 3):
                failures.append(f"{bad}: status {r.returncode}")
    for f in failures:
        print("FAIL:", f)
    if not failures and skipped:
        print("SKIP:", skipped)
        return SKIP
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
