#!/usr/bin/python3
"""A part of a tools test that the machine cannot run is a skip, not a pass:
on a PATH without Xvfb (and, for the slide-render tests, a program that
reports no GPU device: status 3), each test that needs them says SKIP and
exits 77, ctest's SKIP_RETURN_CODE, after the parts it could run passed.

skip_status_test.py FORM-PROBE WIDGET-RENDER SHOW-VIEW
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import SKIP, check, finish  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FORM_PROBE, WIDGET_RENDER, SHOW_VIEW = (os.path.abspath(a) for a in sys.argv[1:4])


def path_without(tmp, missing):
    """A PATH of one folder that links every program of this PATH but the
    missing ones."""
    folder = os.path.join(tmp, "bin")
    os.makedirs(folder)
    for d in os.environ["PATH"].split(":"):
        if not os.path.isdir(d):
            continue
        for name in os.listdir(d):
            target = os.path.join(d, name)
            link = os.path.join(folder, name)
            if name not in missing and not os.path.lexists(link) and os.access(target, os.X_OK):
                os.symlink(target, link)
    return folder


def main():
    with tempfile.TemporaryDirectory() as tmp:
        no_gpu = os.path.join(tmp, "slide-render")
        with open(no_gpu, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(no_gpu, 0o755)
        env = dict(os.environ, PATH=path_without(tmp, {"Xvfb"}), SDL_VIDEODRIVER="offscreen",
                   ASAN_OPTIONS="detect_leaks=0")
        env.pop("DISPLAY", None)
        cases = [
            ("form_probe_test.py", FORM_PROBE),
            ("widget_render_test.py", WIDGET_RENDER),
            ("window_end_test.py", FORM_PROBE),
            ("show_view_still_test.py", SHOW_VIEW),
            ("slide_render_pictures_test.py", no_gpu),
            ("slide_shadow_test.py", no_gpu),
        ]
        for test, program in cases:
            try:
                r = subprocess.run([sys.executable, os.path.join(HERE, test), program], capture_output=True,
                                   text=True, timeout=600, env=env, cwd=tmp)
            except subprocess.TimeoutExpired:
                check(False, "%s: did not end within 600 s" % test)
                continue
            out = r.stdout + r.stderr
            check(r.returncode == SKIP, "%s: status %s, want %s: %s" % (test, r.returncode, SKIP, out[-600:]))
            check("SKIP" in out, "%s: says nothing of the skip: %s" % (test, out[-600:]))
    finish()


main()
