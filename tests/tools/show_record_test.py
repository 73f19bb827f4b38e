#!/usr/bin/python3
"""show-record: a show's playback recorded off-screen on a virtual clock.

show_record_test.py SHOW-RECORD SLIDE-RENDER

Shows of 64 x 36 slides of one colour each are written here:
  - two runs give byte-equal frames, frames.tsv, actions.tsv and soundtrack;
  - frames.tsv holds one row per frame at 1/fps steps of the show time, with
    the slide begun last, and each frame equals slide-render --frame at the
    time it drew;
  - a slide that starts a program is listed once in actions.tsv, with the
    script's input lines;
  - a slide that pauses at its end halts the recording's show time there;
  - bad command lines and scripts exit 2, without output frames.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

RECORD = os.path.abspath(sys.argv[1])
RENDER = os.path.abspath(sys.argv[2])
COLORS = ["FF0000", "0000FF", "00FF00", "FFFF00"]


def show(folder, slides=3, main="", extra=None):
    extra = extra or {}
    text = "[Main]\nopt_scr_width=64\nopt_scr_height=36\n" + main
    text += "[Times]\nopt_slidescount=%d\n" % slides
    for i in range(slides):
        text += "opt_synchpos%d=%d\n" % (i + 1, (i + 1) * 1000)
    for i in range(slides):
        text += "[Slide%d]\nbstyle=1\nbcolor=$%s\n%sobject Container:Root\nend\n" % (
            i + 1, COLORS[i % 4], extra.get(i, ""))
    path = os.path.join(folder, "show.vek")
    with open(path, "w") as f:
        f.write(text)
    return path


def record(path, out, *args):
    return run([RECORD, path, out, *args], timeout=240)


def table(out, name):
    with open(os.path.join(out, name)) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def files(out):
    return sorted(n for n in os.listdir(out))


def read(path):
    with open(path, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory() as tmp:
    path = show(tmp, 3, "opt_repeat=stop\n", {1: "Pers_RunApp=1\nRunAppFN=tool.exe\n"})
    script = os.path.join(tmp, "input.txt")
    with open(script, "w") as f:
        f.write("# a comment\n500 key space\n\n1200 click 10 20\n2100 wheel -120 5 5\n")
    a, b = os.path.join(tmp, "a"), os.path.join(tmp, "b")
    ra = record(path, a, "--fps", "10", "--to", "3000", "--input", script)
    rb = record(path, b, "--fps", "10", "--to", "3000", "--input", script)
    check(ra.returncode == 0, "record: %d %s" % (ra.returncode, ra.stderr[-2000:]))
    check(rb.returncode == 0, "second record: %d" % rb.returncode)
    if ra.returncode == 0 and rb.returncode == 0:
        check(files(a) == files(b), "the same files")
        for name in files(a):
            check(read(os.path.join(a, name)) == read(os.path.join(b, name)), "%s equal in both runs" % name)
        frames = table(a, "frames.tsv")
        check(len(frames) == 31, "31 frames, not %d" % len(frames))
        check(len([n for n in files(a) if n.endswith(".png")]) == len(frames), "one PNG per row")
        for row in frames:
            k, t, slide = int(row[0]), float(row[1]), int(row[2])
            check(abs(t - 100 * k) <= 0.5, "frame %d drawn at %s" % (k, row[1]))
            check(slide == min(int(t // 1000), 2), "frame %d slide %d at %s" % (k, slide, row[1]))
        for k in (0, 5, 14, 25, 30):
            if k >= len(frames):
                continue
            t = frames[k][1]
            ref = os.path.join(tmp, "ref%d.png" % k)
            r = run([RENDER, path, "--frame", t, ref, "--size", "64x36"])
            check(r.returncode == 0, "slide-render at %s" % t)
            if r.returncode == 0:
                check(pixels(os.path.join(a, "%06d.png" % k)) == pixels(ref),
                      "frame %d equals slide-render --frame %s" % (k, t))
        actions = table(a, "actions.tsv")
        commands = [r for r in actions if r[1] == "command"]
        check([r[2:] for r in commands] == [["10", "0", "tool.exe"]], "one program start: %s" % commands)
        if commands:
            check(1000 <= int(commands[0][0]) <= 1100, "started at slide 2's start: %s" % commands[0][0])
        inputs = [r[2:] for r in actions if r[1] == "input"]
        check(inputs == [["key", "space"], ["click", "10", "20"], ["wheel", "-120", "5", "5"]],
              "the script's lines listed: %s" % inputs)
        wav = read(os.path.join(a, "soundtrack.wav"))
        check(wav[:4] == b"RIFF" and wav[8:16] == b"WAVEfmt ", "a WAV file")

    # A pause at slide 1's end: the show time stands at 1000.
    halt = os.path.join(tmp, "halt")
    os.makedirs(halt)
    hpath = show(halt, 3, "", {0: "Pers_EndAction=pause\n"})
    out = os.path.join(halt, "out")
    r = record(hpath, out, "--fps", "20", "--from", "500", "--to", "2000")
    check(r.returncode == 0, "halt record: %d %s" % (r.returncode, r.stderr[-2000:]))
    if r.returncode == 0:
        times = [float(row[1]) for row in table(out, "frames.tsv")]
        check(len(times) == 31, "31 frames")
        check(max(times) == 1000, "stands at 1000: %s" % times[-3:])
        check(times[-1] == 1000 and times[-10] == 1000, "the last frames stand at the stop")

    # Bad command lines and scripts.
    bad_script = os.path.join(tmp, "bad.txt")
    cases = [
        ([path, os.path.join(tmp, "x1"), "--size", "0x0"], None),
        ([path, os.path.join(tmp, "x2"), "--fps", "0"], None),
        ([path, os.path.join(tmp, "x3"), "--from", "2000", "--to", "1000"], None),
        ([path, os.path.join(tmp, "x4"), "--fps"], None),
        ([path, os.path.join(tmp, "x5"), "--fps", "10", "--fps", "10"], None),
        ([path, os.path.join(tmp, "x6"), "--input", bad_script], "500 key\n"),
        ([path, os.path.join(tmp, "x7"), "--input", bad_script], "x click 1 2\n"),
        ([path, os.path.join(tmp, "x8"), "--input", bad_script], "5 wheel 99999999999 1 2\n"),
        ([path, os.path.join(tmp, "x9"), "--input", bad_script], "5 jump 1 2\n"),
        ([os.path.join(tmp, "missing.vek"), os.path.join(tmp, "x10")], None),
        ([path], None),
    ]
    for args, text in cases:
        if text is not None:
            with open(bad_script, "w") as f:
                f.write(text)
        r = run([RECORD, *args], timeout=60)
        check(r.returncode == 2, "%s %r: status %d" % (args[1:], text, r.returncode))
        if len(args) > 1:
            made = os.path.join(tmp, os.path.basename(args[1]))
            check(not os.path.exists(made) or not any(n.endswith(".png") for n in os.listdir(made)),
                  "no frames for %s" % args[1:])

finish()
