"""Video clips made by ffmpeg that carry their frame number n as twelve
blocks (block k white when bit k of n is set, four columns by three rows),
the reader of that code in a drawn picture, and slide-render's picture of a
show's first slide."""
import os
import subprocess

import numpy as np

from tooltest import check, pixels, run


def ffmpeg(*args):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True, timeout=300)
    assert r.returncode == 0, r.stderr.decode(errors="replace")


def code_filter(w, h):
    f = ""
    for k in range(12):
        f += (",drawbox=x=%d:y=%d:w=%d:h=%d:color=white:t=fill:enable='bitand(n\\,%d)'"
              % ((k % 4) * w // 4, (k // 4) * h // 3, w // 4, h // 3, 1 << k))
    return f


def make_clip(path, w, h, seconds, extra_filter="", extra=()):
    graph = "color=c=black:s=%dx%d:r=25:d=%d" % (w, h, seconds) + code_filter(w, h) + extra_filter
    ffmpeg("-f", "lavfi", "-i", graph, "-c:v", "libx264", "-bf", "2", "-g", "50", "-pix_fmt", "yuv420p", *extra,
           path)


def read_code(img, left, top, w, h):
    """The number the blocks of a w x h picture drawn at (left, top) carry."""
    n = 0
    for k in range(12):
        x = left + (k % 4) * w // 4 + w // 8
        y = top + (k // 4) * h // 3 + h // 6
        if img[y, x, 1] > 128:
            n |= 1 << k
    return n


def render_slide(tool, tmp, name, doc, ms):
    """The first slide of the show document doc at ms, drawn by slide-render
    (tool), as an int64 array of rows of RGB; None (a failed check) when
    slide-render fails."""
    show = os.path.join(tmp, name + ".vek")
    with open(show, "w") as f:
        f.write(doc)
    out = os.path.join(tmp, "%s-%d.png" % (name, ms))
    r = run([tool, show, "0", str(ms), out], timeout=300)
    check(r.returncode == 0, "%s at %d: slide-render exit %d: %s"
          % (name, ms, r.returncode, r.stderr.decode(errors="replace")[-600:]))
    if r.returncode != 0:
        return None
    w, h, data = pixels(out)
    return np.frombuffer(data, np.uint8).reshape(h, w, 3).astype(np.int64)
