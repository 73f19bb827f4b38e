#!/usr/bin/python3
"""Interlaced video through slide-render, against ffmpeg's fields.

slide_render_video_fields_test.py SLIDE-RENDER

Two interlaced clips are made here by ffmpeg (MPEG-2, coded top field first
and bottom field first; the two fields of a frame are two moments of a
test pattern, the second one inverted, so the fields differ everywhere).
ffmpeg's separatefields splits each decoded frame into its fields in the
order they are shown.

A video object drawn 1:1 shows one field of the frame: the lines of that
field as they are and every line between two of them as the mean of its
neighbours (the drawing interpolates the luma linearly between the two
nearest lines of the field, halfway for an in-between line). Within the
time window of frame n, the first half shows one field and the second half
the other:
  - "Auto" on a clip flagged top field first: ffmpeg's first field, then
    its second; on a clip flagged bottom field first likewise (its first
    field is the bottom one);
  - "BobEven": the even lines (0, 2, ...) first; "BobOdd": the odd lines
    first, whatever the clip's flag;
  - "Wave": the frame as it is, at any time.

The expected picture is that field's interpolated luma (with the frame's own
chroma, which is not deinterlaced) written as a lossless progressive clip and
drawn by slide-render as "Wave": both go through the same colour lookup, so
they differ only by rounding. The model's luma is rounded to whole levels
where the drawing keeps the halves (at most 0.5 of a luma level, 0.6 of an
RGB level through the video range's 255/219), and each picture is rounded
once more to 8 bits when it is written: hence within 2 levels. The top and
bottom line are left out (their outer neighbour lies outside the picture).
Every row also checks that the two fields differ by far more than that, so
a drawing that ignores the field, or doubles lines instead of interpolating
them, fails.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, run  # noqa: E402
from videoclips import render_slide  # noqa: E402

RENDER = os.path.abspath(sys.argv[1])
W, H = 320, 240
FRAME = 5          # the frame drawn; its window is 180 .. 220 ms at 25 fps
TIMES = {"first": FRAME * 40 - 10, "second": FRAME * 40 + 10}


def ffmpeg(*args):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True, timeout=300)
    assert r.returncode == 0, r.stderr.decode(errors="replace")


def make_interlaced(path, order):
    # 50 moments a second woven into 25 frames: moment 2n is the first
    # field in time, 2n + 1 (inverted) the second.
    graph = ("testsrc2=s=%dx%d:r=50:d=1,format=gray,negate=enable='mod(n\\,2)',"
             "tinterlace=mode=merge,setfield=%s" % (W, H // 2, order))
    ffmpeg("-f", "lavfi", "-i", graph, "-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ilme+ildct",
           "-top", "1" if order == "tff" else "0", "-pix_fmt", "yuv420p", path)


def decoded(path, vf=None):
    """Y, U and V planes of every picture ffmpeg decodes (after vf)."""
    out = path + ".yuv"
    ffmpeg("-i", path, *(["-vf", vf] if vf else []), "-f", "rawvideo", "-pix_fmt", "yuv420p", out)
    data = np.fromfile(out, np.uint8)
    os.unlink(out)
    return data


def planes(data, w, h):
    size = w * h + 2 * (w // 2) * (h // 2)
    n = len(data) // size
    frames = data[:n * size].reshape(n, size)
    y = frames[:, :w * h].reshape(n, h, w).astype(np.int64)
    u = frames[:, w * h:w * h + (w // 2) * (h // 2)].reshape(n, h // 2, w // 2)
    v = frames[:, w * h + (w // 2) * (h // 2):].reshape(n, h // 2, w // 2)
    return y, u, v


def parity_of(field, frame):
    """0 when the field holds the frame's even lines, 1 for the odd ones."""
    for p in (0, 1):
        if np.array_equal(field, frame[p::2]):
            return p
    return None


def bob(frame, parity):
    """The frame's field of that parity, the lines between interpolated."""
    out = frame.astype(np.float64).copy()
    for r in range(1 - parity, H, 2):
        if 0 < r < H - 1:
            out[r] = (frame[r - 1] + frame[r + 1]) / 2.0
    return out


def write_clip(path, pictures):
    """A lossless progressive clip of (y, u, v) pictures at 25 fps."""
    raw = path + ".yuv"
    with open(raw, "wb") as f:
        for y, u, v in pictures:
            f.write(np.clip(np.floor(y + 0.5), 0, 255).astype(np.uint8).tobytes())
            f.write(u.astype(np.uint8).tobytes())
            f.write(v.astype(np.uint8).tobytes())
    ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H), "-r", "25", "-i", raw,
           "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", path)
    os.unlink(raw)


def document(keys, file_name):
    return ("[Main]\nopt_scr_width=%d\nopt_scr_height=%d\nopt_bstyle=1\nopt_bcolor=$000000\n"
            "[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nobject Container:Root\n"
            "object v:Video\nGUID={F1}\nFileName=%s\nDuration=1000\n%sPosMode=Absolute\n"
            "object k:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\nend\nend\nend\n"
            % (W, H, file_name, keys))


def render(tmp, name, doc, ms):
    return render_slide(RENDER, tmp, name, doc, ms)


with tempfile.TemporaryDirectory() as tmp:
    frames, fields = {}, {}
    for order in ("tff", "bff"):
        path = os.path.join(tmp, order + ".mp4")
        make_interlaced(path, order)
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=field_order", "-of", "default=nw=1:nk=1", path],
                               capture_output=True, timeout=60)
        check(probe.stdout.decode().strip() == ("tt" if order == "tff" else "bb"),
              "%s: ffprobe gives the field order %r" % (order, probe.stdout))
        frames[order] = planes(decoded(path), W, H)
        fy, _, _ = planes(decoded(path, "separatefields"), W, H // 2)
        frame = frames[order][0][FRAME]
        # ffmpeg's fields of the frame in the order they are shown.
        fields[order] = [parity_of(fy[2 * FRAME + k], frame) for k in (0, 1)]
    check(fields["tff"] == [0, 1], "ffmpeg shows the tff clip's fields as %s, not even then odd" % fields["tff"])
    check(fields["bff"] == [1, 0], "ffmpeg shows the bff clip's fields as %s, not odd then even" % fields["bff"])

    # What each row should show: ("field", parity) or ("frame", None).
    def want_field(order, k):
        return ("field", fields[order][k])

    ROWS = [
        ("auto, top first", "tff", "Auto", {"first": want_field("tff", 0), "second": want_field("tff", 1)}),
        ("auto, bottom first", "bff", "Auto", {"first": want_field("bff", 0), "second": want_field("bff", 1)}),
        ("bob even on a bottom-first clip", "bff", "BobEven", {"first": ("field", 0), "second": ("field", 1)}),
        ("bob odd on a top-first clip", "tff", "BobOdd", {"first": ("field", 1), "second": ("field", 0)}),
        ("wave", "tff", "Wave", {"first": ("frame", None), "second": ("frame", None)}),
    ]

    # The expected pictures, drawn from one lossless progressive clip:
    # picture k of it at k x 40 ms.
    wanted = []
    for _, order, _, halves in ROWS:
        for half in ("first", "second"):
            what = halves[half]
            key = (order, what)
            if key not in wanted:
                wanted.append(key)
    pictures = []
    for order, (kind, parity) in wanted:
        y, u, v = frames[order]
        luma = y[FRAME] if kind == "frame" else bob(y[FRAME], parity)
        pictures.append((luma, u[FRAME], v[FRAME]))
    write_clip(os.path.join(tmp, "model.mp4"), pictures)
    model_doc = document("DeinterlaceType=Wave\n", "model.mp4")
    expected = {key: render(tmp, "model", model_doc, i * 40) for i, key in enumerate(wanted)}

    inner = (slice(1, H - 1), slice(0, W))
    for label, order, kind, halves in ROWS:
        doc = document("DeinterlaceType=%s\n" % kind, order + ".mp4")
        for half in ("first", "second"):
            got = render(tmp, order + "-" + kind, doc, TIMES[half])
            want = expected[(order, halves[half])]
            if got is None or want is None:
                continue
            worst = int(np.abs(got[inner] - want[inner]).max())
            print("%s, %s half: within %d of ffmpeg's %s" % (label, half, worst, halves[half]))
            check(worst <= 2, "%s, %s half: differs by %d from ffmpeg's %s" % (label, half, worst, halves[half]))

    # The rows tell the fields apart, and interpolating from doubling.
    y = frames["tff"][0][FRAME]
    apart = np.abs(bob(y, 0) - bob(y, 1))[1:H - 1]
    doubled = y.astype(np.float64).copy()
    doubled[1::2] = y[0::2]
    print("the two fields differ by %.1f levels on average; doubled lines by up to %d"
          % (apart.mean(), int(np.abs(doubled - bob(y, 0))[1:H - 1].max())))
    check(apart.mean() > 40, "the fields of the test clip hardly differ")
    check(np.abs(doubled - bob(y, 0))[1:H - 1].max() > 20, "doubling lines would pass as interpolating")

finish()
