"""Video clips made by ffmpeg that carry their frame number n as twelve
blocks (block k white when bit k of n is set, four columns by three rows),
and the reader of that code in a drawn picture."""
import subprocess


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
