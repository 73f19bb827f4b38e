"""Runs media-dump vframe on clips that carry their frame number n as twelve
blocks (block k white when bit k of n is set) and on an animated GIF, and
checks the frames against ffmpeg and ImageMagick.

usage: video_frame_test.py MEDIA_DUMP

Clips (H.264 with B-frames, HEVC, VP9, MPEG-2, PNG in MOV with alpha): the
frame at MS is frame floor(MS x 25 / 1000), equal within 1 to the frame
`ffmpeg -vf select=eq(n\\,N)` gives, alpha included; a request past the end
gives the last frame. GIF: the frame at MS equals `convert -coalesce`
exactly. Failures: a file that is no video, a missing file, a bad MS.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tooltest import plain_png_rows  # noqa: E402

W, H = 160, 120


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)


def ffmpeg(*args):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args))
    assert r.returncode == 0, r.stderr


def png_rgba(path):
    """The RGBA bytes of an 8-bit RGBA PNG with unfiltered rows."""
    plain = plain_png_rows(path, ancillary=True)
    assert plain is not None and plain[2] == 4, "unfiltered 8-bit RGBA PNG expected: " + path
    return plain[0], plain[1], plain[3]


def code_filter():
    f = ""
    for k in range(12):
        f += (",drawbox=x=%d:y=%d:w=%d:h=%d:color=white:t=fill:enable='bitand(n\\,%d)'"
              % ((k % 4) * W // 4, (k // 4) * H // 3, W // 4, H // 3, 1 << k))
    return f


def read_code(rgba):
    n = 0
    for k in range(12):
        x, y = (k % 4) * W // 4 + W // 8, (k // 4) * H // 3 + H // 6
        if rgba[(y * W + x) * 4 + 1] > 128:
            n |= 1 << k
    return n


def reference_frames(path, numbers, folder):
    """{n: PNG of frame n as ffmpeg decodes it} for the frame numbers, from
    one decode of the clip: the selected frames come out in their order."""
    wanted = sorted(set(numbers))
    pattern = os.path.join(folder, "ref-%d.png")
    for name in os.listdir(folder):
        if name.startswith("ref-"):
            os.remove(os.path.join(folder, name))
    select = "+".join("eq(n\\,%d)" % n for n in wanted)
    ffmpeg("-i", path, "-vf", "select=" + select, "-fps_mode", "passthrough", "-pix_fmt", "rgba", pattern)
    refs = {n: pattern % (i + 1) for i, n in enumerate(wanted)}
    assert all(os.path.exists(p) for p in refs.values()) and not os.path.exists(pattern % (len(wanted) + 1)), \
        "ffmpeg selected other frames than %s" % wanted
    return refs


def vframe(tool, ms, out, path):
    return run([tool, "vframe", str(ms), out, path])


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        ground = "color=c=black:s=%dx%d:r=25:d=10" % (W, H) + code_filter()
        alpha = ",format=rgba,geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='if(gt(g(X\\,Y)\\,128)\\,255\\,128)'"
        clips = {
            "h264.mp4": (ground, ["-c:v", "libx264", "-bf", "2", "-g", "50", "-pix_fmt", "yuv420p"]),
            "hevc.mp4": (ground, ["-c:v", "libx265", "-x265-params", "log-level=none:keyint=50", "-pix_fmt",
                                  "yuv420p"]),
            "vp9.webm": (ground, ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"]),
            "mpeg2.mpg": (ground, ["-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "2"]),
            "alpha.mov": (ground + alpha, ["-c:v", "png", "-pix_fmt", "rgba"]),
        }
        for name, (graph, codec) in clips.items():
            path = os.path.join(d, name)
            ffmpeg("-f", "lavfi", "-i", graph, *codec, path)
            count = int(run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", path]).stdout.decode().strip().strip(","))
            cases = ((0, 0), (1, 59), (77, 3080), (200, 8000), (count - 1, 100000000))
            refs = reference_frames(path, [n for n, _ in cases], d)
            for n, ms in cases:
                ours = os.path.join(d, "ours.png")
                r = vframe(tool, ms, ours, path)
                if r.returncode != 0:
                    failures.append("%s at %d ms: exit %d %s" % (name, ms, r.returncode, r.stderr))
                    continue
                w, h, a = png_rgba(ours)
                _, _, b = png_rgba(refs[n])
                worst = max(abs(x - y) for x, y in zip(a, b)) if len(a) == len(b) else 999
                if (w, h) != (W, H) or worst > 1 or read_code(a) != n:
                    failures.append("%s frame %d: size %dx%d, code %d, difference %d"
                                    % (name, n, w, h, read_code(a), worst))

        # The GIF: 100, 50, 30 ms frames over a transparent ground.
        gif = os.path.join(d, "anim.gif")
        r = run(["convert", "-dispose", "2", "-delay", "10", "-size", "6x4", "xc:red", "-delay", "0",
                 "-size", "3x2", "xc:lime", "-delay", "3", "-page", "+2+1", "-size", "3x2", "xc:blue",
                 "-loop", "0", gif])
        assert r.returncode == 0, r.stderr
        coalesced = os.path.join(d, "c.rgba")
        assert run(["convert", gif, "-coalesce", "-depth", "8", "RGBA:" + coalesced]).returncode == 0
        frames = open(coalesced, "rb").read()
        size = len(frames) // 3
        for ms, i in ((0, 0), (90, 0), (120, 1), (150, 2), (179, 2), (180, 0), (480, 1)):
            ours = os.path.join(d, "g.png")
            r = vframe(tool, ms, ours, gif)
            if r.returncode != 0:
                failures.append("gif at %d ms: exit %d" % (ms, r.returncode))
                continue
            _, _, a = png_rgba(ours)
            b = frames[i * size:(i + 1) * size]
            same = all(a[p + 3] == b[p + 3] == 0 or a[p:p + 4] == b[p:p + 4] for p in range(0, len(a), 4))
            if len(a) != len(b) or not same:
                failures.append("gif at %d ms differs from coalesced frame %d" % (ms, i))

        # Failures: no video, no file, bad numbers.
        notvideo = os.path.join(d, "a.m4a")
        ffmpeg("-f", "lavfi", "-i", "sine=d=1", notvideo)
        for args, status in ((["vframe", "0", os.path.join(d, "x.png"), notvideo], 3),
                             (["vframe", "0", os.path.join(d, "x.png"), os.path.join(d, "missing.mp4")], 2),
                             (["vframe", "-1", os.path.join(d, "x.png"), gif], 1),
                             (["vframe", "nan", os.path.join(d, "x.png"), gif], 1),
                             (["vframe", "0", gif], 1)):
            r = run([tool] + args)
            if r.returncode != status:
                failures.append("%s: exit %d, expected %d" % (" ".join(args), r.returncode, status))
            if os.path.exists(os.path.join(d, "x.png")):
                failures.append("%s wrote an output" % " ".join(args))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
