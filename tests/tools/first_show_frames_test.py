#!/usr/bin/python3
"""Frames of the example show drawn now against the same frames drawn before
the draw manager's passes were cut down.

first_show_frames_test.py EXAMPLE_DIR REFERENCE_DIR SLIDE-RENDER

The example's media are made by its own script into a copy of the folder;
each reference named slide<N>-<MS>ms-<W>x<H>.png is drawn again at its time
and size, and every channel of every pixel (alpha included) must be within
one level of it. The references were drawn when the show had four slides
(the counter of the fourth reads "Slide 4 of 4"): the copy is cut back to
its first four.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, run  # noqa: E402

EXAMPLE, REFERENCES, RENDER = sys.argv[1:4]
NAME = re.compile(r"slide(\d+)-(\d+)ms-(\d+)x(\d+)\.png$")


def rgba(path):
    """The picture as an H x W x 4 array of 8-bit RGBA, through ImageMagick."""
    r = subprocess.run(["convert", path, "-depth", "8", "-format", "%w %h\n", "-write", "info:-", "rgba:-"],
                       capture_output=True, check=True, timeout=60)
    head, _, data = r.stdout.partition(b"\n")
    w, h = (int(v) for v in head.split())
    return np.frombuffer(data[:w * h * 4], dtype=np.uint8).reshape(h, w, 4)


references = sorted(n for n in os.listdir(REFERENCES) if NAME.match(n))
check(len(references) >= 8, "references found: %d" % len(references))
sizes = {NAME.match(n).group(3, 4) for n in references}
check(("1920", "1080") in sizes and ("800", "450") in sizes, "both sizes referenced: %s" % sorted(sizes))

with tempfile.TemporaryDirectory() as tmp:
    folder = os.path.join(tmp, "first-show")
    shutil.copytree(EXAMPLE, folder)
    subprocess.run([os.path.join(folder, "make-media.sh"), folder], check=True, timeout=120)
    show = os.path.join(folder, "Project.vek")
    with open(show) as f:
        document = f.read()
    check("opt_slidescount=5\n" in document, "the example no longer has five slides")
    with open(show, "w") as f:
        f.write(document.replace("opt_slidescount=5\n", "opt_slidescount=4\n"))

    def render(name):
        slide, ms, w, h = (int(v) for v in NAME.match(name).groups())
        args = [RENDER, show, str(slide - 1), str(ms), os.path.join(tmp, name)]
        if (w, h) != (800, 450):
            args += ["--size", "%dx%d" % (w, h)]
        return run(args)

    # Three renders at a time: each is a process of its own.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = dict(zip(references, pool.map(render, references)))
    for name in references:
        r = results[name]
        out = os.path.join(tmp, name)
        check(r.returncode == 0, "%s: exit %d %s" % (name, r.returncode, r.stderr))
        if r.returncode != 0:
            continue
        got, want = rgba(out), rgba(os.path.join(REFERENCES, name))
        check(got.shape == want.shape, "%s: size %s, reference %s" % (name, got.shape, want.shape))
        if got.shape != want.shape:
            continue
        diff = np.abs(got.astype(np.int16) - want.astype(np.int16))
        worst = int(diff.max())
        at = np.unravel_index(int(diff.argmax()), diff.shape)
        check(worst <= 1, "%s: %d pixels differ by more than one level, worst %d at x=%d y=%d channel %d" %
              (name, int((diff.max(axis=2) > 1).sum()), worst, at[1], at[0], at[2]))
    # A size that is not W x H within 1..16384 is a usage error.
    for bad in ["0x450", "800", "800x", "x450", "16385x10", "-8x8", "800x450x2"]:
        r = run([RENDER, show, "0", "0", os.path.join(tmp, "bad.png"), "--size", bad])
        check(r.returncode == 1, "--size %s: exit %d, want 1" % (bad, r.returncode))
    r = run([RENDER, show, "0", "0", os.path.join(tmp, "bad.png"), "--scale", "800x450"])
    check(r.returncode == 1, "unknown option: exit %d, want 1" % r.returncode)

finish()
