#!/usr/bin/python3
"""The example show of examples/first-show end to end.

first_show_test.py EXAMPLE_DIR SLIDE-RENDER SHOW-DUMP SHOW-PACK MUSIC-DESCRIBE

Its media are made by its own script into a copy of the folder; then every
slide is rendered at times where its key frames, animation and macros show,
probed at points whose colours follow from the document and the media
script; the same show packed into a container renders the same pixels;
show-dump and music-describe read it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

EXAMPLE, RENDER, DUMP, PACK, MUSIC = sys.argv[1:6]


def at(img, x, y):
    w, _, data = img
    i = (y * w + x) * 3
    return tuple(data[i:i + 3])


def near(got, want, tolerance):
    return max(abs(a - b) for a, b in zip(got, want)) <= tolerance


def count(img, box, test):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(at(img, x, y)))


def whitish(p):
    return min(p) >= 215


def render(show, slide, ms, tmp):
    out = os.path.join(tmp, "s%d-%d.png" % (slide, ms))
    r = run([RENDER, show, str(slide), str(ms), out])
    check(r.returncode == 0, "render slide %d at %d: %d %s" % (slide, ms, r.returncode, r.stderr))
    if r.returncode != 0:
        return None
    img = pixels(out)
    check(img[:2] == (800, 450), "slide %d: size %dx%d" % (slide, img[0], img[1]))
    return img


with tempfile.TemporaryDirectory() as tmp:
    folder = os.path.join(tmp, "first-show")
    shutil.copytree(EXAMPLE, folder)
    subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=120)
    show = os.path.join(folder, "Project.vek")

    # Slide 1: the title fades in over a picture background.
    title = (250, 100, 550, 170)
    start, later = render(show, 0, 0, tmp), render(show, 0, 2000, tmp)
    if start and later:
        check(count(start, title, whitish) == 0, "slide 1: the title shows at 0 ms")
        check(count(later, title, whitish) > 1000, "slide 1: no title at 2000 ms")
        check(near(at(later, 5, 5), (0x1B, 0x2A, 0x4A), 8), "slide 1: background corner %s" % (at(later, 5, 5),))

    # Slide 2: the photo has moved to x 240 by 3000 ms; its middle is sky.
    moved = render(show, 1, 3000, tmp)
    if moved:
        check(near(at(moved, 240, 225), (179, 222, 245), 12), "slide 2: photo middle %s" % (at(moved, 240, 225),))
        check(sum(at(moved, 640, 225)) > sum(at(moved, 640, 20)) + 150, "slide 2: the card is not lighter")

    # Slide 3: the walking dot steps every 300 ms (frame centres 120, 160, 200).
    yellow, dark = (240, 192, 64), (32, 40, 48)
    for ms, lit in ((0, 120), (450, 160), (650, 200), (950, 120)):
        img = render(show, 2, ms, tmp)
        if img:
            for x in (120, 160, 200):
                want = yellow if x == lit else dark
                check(near(at(img, x, 225), want, 4), "slide 3 at %d ms: x %d is %s" % (ms, x, at(img, x, 225)))

    # Slide 4: the counter's macros and a themed button with its caption.
    last = render(show, 3, 1000, tmp)
    if last:
        light = lambda p: min(p) >= 200
        check(count(last, (250, 60, 550, 120), light) > 400, "slide 4: no counter text")
        middle = at(last, 400, 315)
        check(middle[2] > middle[0] + 60, "slide 4: the button is not blue: %s" % (middle,))
        check(count(last, (340, 290, 460, 340), whitish) > 50, "slide 4: no caption on the button")

    # The same show from a container.
    packed = os.path.join(tmp, "first-show.bin")
    r = run([PACK, folder, packed])
    check(r.returncode == 0, "show-pack: %s" % r.stderr)
    if r.returncode == 0 and moved:
        out = os.path.join(tmp, "packed.png")
        r = run([RENDER, packed, "1", "3000", out])
        check(r.returncode == 0, "render from the container: %s" % r.stderr)
        if r.returncode == 0:
            check(pixels(out) == moved, "the container renders other pixels than the folder")

    # The document as the dumpers read it.
    r = run([DUMP, show, "--slide", "3", "--at", "1000"])
    text = r.stdout.decode()
    check(r.returncode == 0 and "slides=4" in text and 'line "Slide 4 of 4"' in text,
          "show-dump: %d %s" % (r.returncode, text[:300]))
    r = run([MUSIC, show])
    text = r.stdout.decode()
    check(r.returncode == 0 and "music-length 12000" in text and "slides 4" in text,
          "music-describe: %d %s" % (r.returncode, text[:300]))

finish()
