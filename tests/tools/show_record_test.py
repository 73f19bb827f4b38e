#!/usr/bin/python3
"""show-record: a show's playback recorded off-screen on a virtual clock.

show_record_test.py SHOW-RECORD SLIDE-RENDER MUSIC-DESCRIBE AUDIO-RENDER [times]

The recording plays the show in the player's main window: its input takes
the way a user's does. Shows of 64 x 36 slides of one colour each are
written here:
  - two runs give byte-equal frames, frames.tsv, actions.tsv and soundtrack;
  - frames.tsv holds one row per frame at 1/fps steps of the show time, with
    the slide begun last, and each frame equals slide-render --frame at the
    time it drew;
  - a slide that starts a program is listed once in actions.tsv, with the
    script's input lines;
  - a show of a coded video clip records ffmpeg's frame of each time,
    within 2 levels, alike in two runs;
  - a script's keys and clicks pause, step to the next slide and run a
    button object's jump, as frames and actions.tsv show;
  - F1 fades the help dialog in frame by frame and Esc fades it out to the
    slide's pixels, the show time standing or playing on as the dialog
    asks;
  - a slide that pauses at its end halts the recording's show time there;
  - after a seek or a loop the show times go on in exact steps of 1/fps;
  - the soundtrack of a show with music and a slide's sound equals the
    audio-render renders of music-describe's descriptions, each placed at
    its time, within 1 LSB per sounding item away from their starts and
    ends;
  - bad command lines and scripts exit 2, without output frames;
  - the pointer resting on the navigation bar past the show's hide
    interval stays active there, so that a click on the bar's button plays
    the show again;
  - slide-render --frame draws the show's logo and navigation bar as the
    recording does;
  - --icc maps a show's picture into the profile as the player's "-icc"
    does.
With "short", only this: shows of slides shorter than a frame (20 of 40 ms,
200 of 1 ms) record to their end, each frame showing the slide of its time.
With "times", only this: keys and the wheel 7 s into a still slide, while
the viewer's frame loop sleeps, move from the show time the clock gives
(Space twice keeps it, a notch on and back move 700 ms from it, Right goes
to the next slide's start), as the player's handlers do.
"""
import array
import os
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run, write_button_bar  # noqa: E402

PART = sys.argv[5] if len(sys.argv) > 5 else None
RECORD = os.path.abspath(sys.argv[1])
RENDER = os.path.abspath(sys.argv[2])
DESCRIBE = os.path.abspath(sys.argv[3])
AUDIO_RENDER = os.path.abspath(sys.argv[4])
RATE = 44100
COLORS = ["FF0000", "0000FF", "00FF00", "FFFF00"]


def show(folder, slides=3, main="", extra=None, length=1000):
    extra = extra or {}
    text = "[Main]\nopt_scr_width=64\nopt_scr_height=36\n" + main
    text += "[Times]\nopt_slidescount=%d\n" % slides
    for i in range(slides):
        text += "opt_synchpos%d=%d\n" % (i + 1, (i + 1) * length)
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


def samples(path):
    with wave.open(path, "rb") as w:
        check((w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE, 2, 2), "%s: 44100 Hz 16-bit stereo" % path)
        a = array.array("h")
        a.frombytes(w.readframes(w.getnframes()))
        return a


def soundtrack_check(tmp):
    """Music from 0 and a sound on slide 2, against their renders."""
    folder = os.path.join(tmp, "sound")
    os.makedirs(folder)
    for name, seconds, freq in (("m", 3, 440), ("c", 1, 880)):
        r = subprocess.run(["sox", "-D", "-n", "-r", str(RATE), "-c", "2", "-b", "16",
                            os.path.join(folder, name + ".wav"), "synth", str(seconds), "sine", str(freq),
                            "vol", "0.3"], capture_output=True, timeout=60)
        check(r.returncode == 0, "sox: %s" % r.stderr)
    music = ("object Music:TMusic\nobject t:TMusicTrack\nobject i:TMusicItem\nFileName=m.wav\n"
             "Duration=3000\nend\nend\nend\n")
    comment = ("object Music:TMusic\nobject c:TSoundComment\nFileName=c.wav\nPause=200\nDuration=600\n"
               "end\nend\n")
    path = show(folder, 3, "opt_repeat=stop\nopt_syncmode=1\n" + music, {1: comment})
    out = os.path.join(folder, "out")
    r = record(path, out, "--fps", "10")
    check(r.returncode == 0, "sound record: %d %s" % (r.returncode, r.stderr[-2000:]))
    # Without --log the terminal gets no trace lines (channels made and
    # destroyed); with it, the log is there.
    check(r.returncode != 0 or not r.stderr, "sound record: standard error %r" % r.stderr[-600:])
    d = run([DESCRIBE, path])
    check(d.returncode == 0, "music-describe: %d" % d.returncode)
    if r.returncode != 0 or d.returncode != 0:
        return
    facts = {}
    for line in d.stdout.decode().splitlines():
        key, _, rest = line.partition(" ")
        if key in ("slide", "sound"):
            n, _, rest = rest.partition(" ")
            key = "%s %s" % (key, n)
        facts[key] = rest
    # Each item: its description, where it starts and how long it sounds.
    items = [("music", facts.get("music"), 0, int(facts.get("music-length", "0")))]
    timing = facts.get("slide 2", "").split()
    items.append(("sound 2", facts.get("sound 2"), int(timing[1]) if timing else 0,
                  int(timing[-1]) if timing else 0))
    track = samples(os.path.join(out, "soundtrack.wav"))
    check(len(track) == 31 * RATE // 10 * 2, "the soundtrack spans 31 frames: %d samples" % len(track))
    model = [0] * len(track)
    spans = []
    for name, text, start, length in items:
        check(bool(text) and length > 0, "%s described: %r, %d ms" % (name, text, length))
        if not text or length <= 0:
            return
        desc = os.path.join(folder, name.replace(" ", "-") + ".txt")
        with open(desc, "w") as f:
            f.write(text)
        wav = os.path.join(folder, name.replace(" ", "-") + ".wav")
        a = run([AUDIO_RENDER, desc, wav])
        check(a.returncode == 0, "audio-render %s: %s" % (name, a.stderr[-600:]))
        if a.returncode != 0:
            return
        rendered = samples(wav)
        first = start * RATE // 1000 * 2
        for i in range(min(len(rendered), len(model) - first)):
            model[first + i] += rendered[i]
        spans.append((start, start + length))
    margin = 20  # ms around each start and end
    worst, bad = 0, None
    for i in range(len(track)):
        t = (i // 2) * 1000.0 / RATE
        if any(abs(t - e) < margin for span in spans for e in span):
            continue
        sounding = sum(1 for a, b in spans if a <= t < b)
        want = max(-32768, min(32767, model[i]))
        diff = abs(track[i] - want)
        worst = max(worst, diff)
        if diff > max(1, sounding) and bad is None:
            bad = "sample %d (%.2f ms, %d sounding): %d, the renders give %d" % (i, t, sounding, track[i], want)
    check(bad is None, "soundtrack against the renders: " + str(bad))
    check(max(abs(v) for v in track) > 5000, "the soundtrack sounds")
    print("soundtrack: largest difference %d LSB" % worst)


def input_check(tmp):
    """Keys and clicks of a script: Space pauses, Right steps to the next
    slide (paused), Space plays on, a click on slide 3's button object runs
    its jump to slide 1; a click beside nothing does nothing."""
    folder = os.path.join(tmp, "input")
    os.makedirs(folder)
    button = ("object Container:Root\nobject Box1:Box\nGUID={B0}\nSize=100,100\nAction=gotoslide(1)\n"
              "object k0:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\nend\nend\nend\n")
    path = show(folder, 4, "opt_repeat=stop\n", {2: button})
    script = os.path.join(folder, "input.txt")
    with open(script, "w") as f:
        f.write("300 key space\n600 click 10 10\n800 key Right\n1200 key space\n2500 click 32 18\n")
    out = os.path.join(folder, "out")
    r = record(path, out, "--fps", "10", "--to", "4000", "--input", script)
    check(r.returncode == 0, "input record: %d %s" % (r.returncode, r.stderr[-2000:]))
    if r.returncode != 0:
        return
    frames = [(int(a), float(b), int(c)) for a, b, c in table(out, "frames.tsv")]
    check(len(frames) == 41, "41 frames, not %d" % len(frames))
    if len(frames) != 41:
        return
    times = [t for _, t, _ in frames]
    slides = [n for _, _, n in frames]
    check(times[:3] == [0, 100, 200], "plays up to the pause: %s" % times[:3])
    check(len(set(times[3:8])) == 1 and 200 <= times[3] <= 300, "paused at 300: %s" % times[3:8])
    check(len(set(times[8:12])) == 1 and 1000 <= times[8] <= 1001 and set(slides[8:12]) == {1},
          "the next slide, paused: %s %s" % (times[8:12], slides[8:12]))
    for k in range(13, 25):
        check(times[k] - times[k - 1] == 100, "plays on at frame %d: %s" % (k, times[k - 1:k + 1]))
    check(slides[24] == 2, "slide 3 at the click: %s" % slides[20:26])
    check(slides[26:30] == [0] * 4 and times[26] < 300, "the button jumped to slide 1: %s %s" % (
        times[24:30], slides[24:30]))
    check(all(times[k] - times[k - 1] == 100 for k in range(27, 35)), "and plays on: %s" % times[26:35])
    # Each frame's colour is its slide's (slide 3's button covers it).
    for k in (2, 5, 9, 20, 28):
        w, h, px = pixels(os.path.join(out, "%06d.png" % k))
        at = (h // 2 * w + w // 2) * 3
        check(px[at:at + 3].hex().upper() == COLORS[slides[k]], "frame %d shows slide %d" % (k, slides[k]))
    actions = table(out, "actions.tsv")
    commands = [r[2:4] for r in actions if r[1] == "command"]
    check(commands == [["5", "0"], ["3", "0"], ["5", "0"], ["7", "1"]], "the actions: %s" % commands)
    done = [r[2:] for r in actions if r[1] == "done"]
    check(len(done) == 6 and done[0] == ["pause"] and done[1][0] == "seek" and 1000 <= int(done[1][1]) <= 1001 and
          done[2:4] == [["play"], ["pause"]] and done[4][0] == "seek" and int(done[4][1]) <= 1 and
          done[5] == ["play"], "carried out: %s" % done)
    check([r[2] for r in actions if r[1] == "input"] == ["key", "click", "key", "key", "click"], "inputs listed")


def restart_steps_check(tmp):
    """After the show's clock starts again (a seek by a key, a seek by the
    wheel, a slide that loops), the frames' show times go on in exact steps
    of 1/fps from where it started: the restart takes one sample of the
    engine's clock smoother, as every frame does. Each run goes well past
    the smoother's warm-up and ring (48 frames) before its first restart, and
    a ring's length (32 frames) past the last one."""
    cases = [
        ("a key and the wheel", 10, {}, "3000 key Right\n5000 wheel -1 10 10\n", 8000),
        ("a slide that loops", 10, {4: "Pers_EndAction=loop\n"}, None, 9000),
    ]
    for name, slides, extra, script, to in cases:
        folder = os.path.join(tmp, "restart-" + name.replace(" ", "-"))
        os.makedirs(folder)
        path = show(folder, slides, "opt_repeat=stop\n", extra)
        args = ["--fps", "20", "--to", str(to)]
        if script:
            with open(os.path.join(folder, "input.txt"), "w") as f:
                f.write(script)
            args += ["--input", os.path.join(folder, "input.txt")]
        out = os.path.join(folder, "out")
        r = record(path, out, *args)
        check(r.returncode == 0, "%s: record %d %s" % (name, r.returncode, r.stderr[-2000:]))
        if r.returncode != 0:
            continue
        times = [float(row[1]) for row in table(out, "frames.tsv")]
        # Where the clock started again: a step other than 50 ms.
        restarts = [k for k in range(1, len(times)) if times[k] - times[k - 1] != 50]
        seeks = [int(row[3]) for row in table(out, "actions.tsv") if row[1] == "done" and row[2] == "seek"]
        if script:
            check([times[k] for k in restarts] == seeks,
                  "%s: the clock starts again only at the seeks %s: %s" % (
                      name, seeks, [(k, times[k - 1], times[k]) for k in restarts[:6]]))
        else:
            # Slide 5 loops back to its start (4000) whenever it reaches its
            # end (5000).
            check(len(restarts) >= 3 and all(4000 <= times[k] < 4100 for k in restarts),
                  "%s: the clock starts again only at the loop's start: %s" % (
                      name, [(k, times[k - 1], times[k]) for k in restarts[:6]]))
        # The loop restarts up to the end; the seeks leave a ring's length.
        check(restarts and restarts[0] > 48 and (not script or restarts[-1] < len(times) - 32),
              "%s: restarts at frames %s of %d" % (name, restarts, len(times)))
        check(all(t == int(t) for t in times), "%s: whole milliseconds only: %s" % (
            name, [t for t in times if t != int(t)][:4]))


def help_fade_check(tmp):
    """F1 fades the help dialog (a white box over the whole view) in over
    its 200 ms on the process clock, Esc fades it out again: at 50 fps the
    frames between show the dialog's opacity rising (then falling) step by
    step, every pixel between the slide's red and white, and the last one
    is the slide's own pixels again. A dialog that pauses the show holds its
    time meanwhile; one that does not lets it play on."""
    fps, fade_ms, key_ms, esc_ms = 50, 200, 200, 600
    dialog = ("[dialog_1_]\nhelp=1\nDialogPause=%d\nobject Container:Root\nobject B:Box\nGUID={D1}\n"
              "Size=64,36\nColor1=#FFFFFF\nobject k0:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\n"
              "end\nend\nend\n")
    cases = [
        # name, DialogPause, the show time stands while the dialog shows
        ("pausing help", 1, True),
        ("help over the playing show", 0, False),
    ]
    steps = fade_ms * fps // 1000
    for name, pause, stands in cases:
        folder = os.path.join(tmp, "help-%d" % pause)
        os.makedirs(folder)
        path = show(folder, 3, "opt_repeat=stop\n")
        with open(path, "a") as f:
            f.write(dialog % pause)
        script = os.path.join(folder, "input.txt")
        with open(script, "w") as f:
            f.write("%d key F1\n%d key Escape\n" % (key_ms, esc_ms))
        out = os.path.join(folder, "out")
        r = record(path, out, "--fps", str(fps), "--to", "960", "--input", script)
        check(r.returncode == 0, "%s: record %d %s" % (name, r.returncode, r.stderr[-1000:]))
        if r.returncode != 0:
            continue
        rows = table(out, "frames.tsv")
        shots = [pixels(os.path.join(out, "%06d.png" % int(row[0])))[2] for row in rows]
        times = [float(row[1]) for row in rows]
        # Each frame is one colour (the box covers the view): red under the
        # dialog's white at some opacity.
        opacity = []
        for k, px in enumerate(shots):
            first = px[:3]
            uniform = px == first * (len(px) // 3)
            blend = first[0] == 255 and first[1] == first[2]
            check(uniform and blend, "%s: frame %d is not the red slide under white: %s" % (name, k, first.hex()))
            opacity.append(first[1])
        key, esc = key_ms * fps // 1000, esc_ms * fps // 1000
        check(all(a == 0 for a in opacity[:key + 1]), "%s: the dialog before F1: %s" % (name, opacity[:key + 1]))
        rise = [k for k in range(key + 1, esc + 1) if 0 < opacity[k] < 255]
        fall = [k for k in range(esc + 1, len(opacity)) if 0 < opacity[k] < 255]
        print("%s: opacity %s" % (name, opacity[key:]))
        for what, frames, up in (("fade in", rise, True), ("fade out", fall, False)):
            check(steps - 2 <= len(frames) <= steps, "%s: %s over %d frames, not %d: %s" % (
                name, what, len(frames), steps, opacity))
            if not frames:
                continue
            run_ = list(range(frames[0] - 1, frames[-1] + 2))
            values = [opacity[k] for k in run_ if k < len(opacity)]
            check(frames == list(range(frames[0], frames[-1] + 1)), "%s: %s not in a row: %s" % (name, what, frames))
            check(all((b > a) if up else (b < a) for a, b in zip(values, values[1:])),
                  "%s: %s not monotonic: %s" % (name, what, values))
            check(values[0] == (0 if up else 255) and values[-1] == (255 if up else 0),
                  "%s: %s from %s to %s" % (name, what, values[0], values[-1]))
        if fall:
            gone = fall[-1] + 1
            check(gone < len(shots) and shots[gone] == shots[key], "%s: after Esc not the slide's pixels" % name)
            held = times[key:gone + 1]
            if stands:
                check(len(set(held)) == 1, "%s: the show time moved under the dialog: %s" % (name, held))
            else:
                check(all(abs(b - a - 1000 / fps) < 0.5 for a, b in zip(held, held[1:])),
                      "%s: the show did not play on under the dialog: %s" % (name, held))
        done = [r[2] for r in table(out, "actions.tsv") if r[1] == "done"]
        check(done == ["help", "close-dialog"], "%s: carried out %s" % (name, done))


def volume_rgb(y, u, v):
    """RGB of decoded planes (chroma at full size) as the player converts
    them: trilinear through its 32-step BT.601 volume (cells of the limited
    range formulas, clamped and rounded)."""
    import numpy as np

    def cell(x, y, z):
        step = 255.0 / 31
        luma = (z * step - 16) * (255.0 / 219)
        cu, cv = (y * step - 128) * (255.0 / 224), (x * step - 128) * (255.0 / 224)
        rgb = [luma + 1.402 * cv, luma - 0.344136 * cu - 0.714136 * cv, luma + 1.772 * cu]
        return np.rint(np.stack([np.clip(c, 0, 255) for c in rgb], -1))

    cz, cy, cx = y * 31 / 255.0, u * 31 / 255.0, v * 31 / 255.0
    z0, y0, x0 = np.floor(cz), np.floor(cy), np.floor(cx)
    fz, fy, fx = (cz - z0)[..., None], (cy - y0)[..., None], (cx - x0)[..., None]
    out = 0
    for dz in (0, 1):
        for dy in (0, 1):
            for dx in (0, 1):
                w = (fz if dz else 1 - fz) * (fy if dy else 1 - fy) * (fx if dx else 1 - fx)
                out = out + w * cell(np.minimum(x0 + dx, 31), np.minimum(y0 + dy, 31), np.minimum(z0 + dz, 31))
    return out


def video_check(tmp):
    """Two slides show one coded clip, the second from 1 s into it: each
    frame is ffmpeg's decoded frame of the video time (converted as the
    player converts video), within 2 levels, alike in two runs."""
    import numpy as np
    from videoclips import make_clip, read_code
    folder = os.path.join(tmp, "video")
    os.makedirs(folder)
    w, h = 64, 36
    make_clip(os.path.join(folder, "code.mp4"), w, h, 5)
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(folder, "code.mp4"), "-f", "rawvideo",
             "-pix_fmt", "yuv420p", "-"], timeout=120)
    check(r.returncode == 0, "ffmpeg frames: %s" % r.stderr[-600:])
    size = w * h * 3 // 2
    decoded = r.stdout

    def ffmpeg_frame(n):
        f = np.frombuffer(decoded[n * size:(n + 1) * size], np.uint8)
        y = f[:w * h].reshape(h, w).astype(float)
        u = f[w * h:w * h * 5 // 4].reshape(h // 2, w // 2).repeat(2, 0).repeat(2, 1).astype(float)
        v = f[w * h * 5 // 4:].reshape(h // 2, w // 2).repeat(2, 0).repeat(2, 1).astype(float)
        return volume_rgb(y, u, v)

    def video(start):
        return ("object Container:Root\nobject v:Video\nGUID={V%d}\nFileName=code.mp4\nStartVideoTime=%d\n"
                "Duration=3000\nAntialiased=0\nPosMode=Absolute\nobject k:KeyPoint\nTime=0\nPosition=0,0\n"
                "ScaleX=100\nScaleY=100\nend\nend\nend\n" % (start, start))
    # Slide 2 shows the clip from 1 s in: the video time goes on across
    # the change of slides.
    path = show(folder, 2, "opt_repeat=stop\n", {0: video(0), 1: video(1000)})
    outs = []
    for name in ("a", "b"):
        out = os.path.join(folder, name)
        r = record(path, out, "--fps", "25", "--from", "200", "--to", "1900")
        check(r.returncode == 0, "video record %s: %d %s" % (name, r.returncode, r.stderr[-2000:]))
        if r.returncode != 0:
            return
        outs.append(out)
    frames = table(outs[0], "frames.tsv")
    check(len(frames) == 43, "43 frames, not %d" % len(frames))
    worst = 0
    for row in frames:
        k, t = int(row[0]), float(row[1])
        check(read(os.path.join(outs[0], "%06d.png" % k)) == read(os.path.join(outs[1], "%06d.png" % k)),
              "frame %d equal in both runs" % k)
        n = int(np.rint(t * 25 / 1000))
        fw, fh, data = pixels(os.path.join(outs[0], "%06d.png" % k))
        got = np.frombuffer(data, np.uint8).reshape(fh, fw, 3).astype(np.int64)
        check(read_code(got, 0, 0, fw, fh) == n, "frame %d at %s: code %d, frame %d wanted" % (
            k, row[1], read_code(got, 0, 0, fw, fh), n))
        if (fw, fh) != (w, h) or len(decoded) < (n + 1) * size:
            check(False, "frame %d: %dx%d, or no frame %d from ffmpeg" % (k, fw, fh, n))
            continue
        worst = max(worst, int(np.abs(got - ffmpeg_frame(n)).max()))
    check(worst <= 2, "the frames differ from ffmpeg's by %d" % worst)
    print("video: largest difference %d" % worst)



def frame_times(out):
    """The frames' show times and slides of a recording: ([ms], [slide])."""
    rows = table(out, "frames.tsv")
    return [float(r[1]) for r in rows], [int(r[2]) for r in rows]


def times_check(tmp):
    """Keys and the wheel move from the show time the clock gives, as the
    player's handlers do: a still 20 s slide, 7 s in (the loop asleep since
    the slide began), Space then Space keeps about 7000 and plays on from
    there, a notch on takes it to about 7700, a notch back to about 6300,
    Right to the next slide's start; each within one frame period."""
    period = 100
    cases = [
        # name, script, [(frame, time wanted)], frames that stand at the first
        ("Space then Space", "7000 key space\n7500 key space\n", [(70, 7000), (80, 7500)], range(70, 75)),
        ("a notch on", "7000 wheel -1 32 18\n", [(70, 7700), (80, 8700)], ()),
        ("a notch back", "7000 wheel 1 32 18\n", [(70, 6300), (80, 7300)], ()),
        ("Right", "7000 key Right\n", [(70, 20001)], ()),
    ]
    folder = os.path.join(tmp, "times")
    os.makedirs(folder)
    path = show(folder, 2, "opt_repeat=stop\n")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("opt_synchpos1=1000\nopt_synchpos2=2000\n", "opt_synchpos1=20000\nopt_synchpos2=40000\n"))
    for n, (name, script, wants, standing) in enumerate(cases):
        input_path = os.path.join(folder, "input%d.txt" % n)
        with open(input_path, "w") as f:
            f.write(script)
        out = os.path.join(folder, "out%d" % n)
        r = record(path, out, "--fps", "10", "--to", "8000", "--input", input_path)
        check(r.returncode == 0, "%s: record %d %s" % (name, r.returncode, r.stderr[-1000:]))
        if r.returncode != 0:
            continue
        times, _ = frame_times(out)
        for k, want in wants:
            check(k < len(times) and abs(times[k] - want) <= period,
                  "%s: frame %d at %s, not within %d ms of %d" % (name, k, times[k] if k < len(times) else None,
                                                               period, want))
        stood = [times[k] for k in standing if k < len(times)]
        check(len(set(stood)) <= 1, "%s: the paused show moved: %s" % (name, stood))


def colour_centre(path, colour):
    """The centre (x, y) of the pixels of exactly colour (hex) in a PNG, and
    their count."""
    w, h, px = pixels(path)
    want = bytes.fromhex(colour)
    points = [(i // 3 % w, i // 3 // w) for i in range(0, len(px), 3) if px[i:i + 3] == want]
    if not points:
        return None, 0
    return (sum(x for x, _ in points) // len(points), sum(y for _, y in points) // len(points)), len(points)


def bar_show(folder, main=""):
    """A 320 x 180 show of two 10 s slides with a button bar of one pause
    button (magenta, cyan while paused) and main's options; its path."""
    write_button_bar(folder)
    text = ("[Main]\nopt_scr_full=0\nopt_scr_width=320\nopt_scr_height=180\nopt_repeat=stop\n"
            "opt_fcp=1\nopt_nav_inifile=bar.ini\nopt_newnavbuttons_count=1\nopt_newnavbutton1=pause\n"
            "opt_nav_viewscale=20\n" + main)
    text += "[Times]\nopt_slidescount=2\nopt_synchpos1=10000\nopt_synchpos2=20000\n"
    text += "[Slide1]\nbstyle=1\nbcolor=$203040\nobject Container:Root\nend\n"
    text += "[Slide2]\nbstyle=1\nbcolor=$402030\nobject Container:Root\nend\n"
    path = os.path.join(folder, "bar.vek")
    with open(path, "w") as f:
        f.write(text)
    return path


def bar_check(tmp):
    """The pointer rests on the navigation bar past the show's hide interval
    ("opt_hidecursor" 2, 2 s): the main window keeps it active there, so a
    second click on the bar's pause button plays the show again, as the
    first paused it (the bar's hover actions aside)."""
    folder = os.path.join(tmp, "bar")
    os.makedirs(folder)
    path = bar_show(folder, "opt_hidecursor=2\nopt_hc2_hideinterval=2\n")
    first = os.path.join(folder, "first")
    r = record(path, first, "--to", "0")
    check(r.returncode == 0, "bar: first frame %d %s" % (r.returncode, r.stderr[-600:]))
    if r.returncode != 0:
        return
    button, n = colour_centre(os.path.join(first, "000000.png"), "FF00FF")
    check(button is not None, "bar: no pause button on the first frame")
    if button is None:
        return
    script = os.path.join(folder, "input.txt")
    with open(script, "w") as f:
        f.write("1500 click %d %d\n4500 click %d %d\n" % (button + button))
    out = os.path.join(folder, "out")
    r = record(path, out, "--fps", "10", "--to", "5500", "--input", script)
    check(r.returncode == 0, "bar: record %d %s" % (r.returncode, r.stderr[-1000:]))
    if r.returncode != 0:
        return
    actions = table(out, "actions.tsv")
    # 20: the pointer over the bar where it gave no action.
    commands = [r[2:4] for r in actions if r[1] == "command" and r[2] != "20"]
    done = [r[2] for r in actions if r[1] == "done"]
    check(commands == [["5", "0"], ["5", "0"]] and done == ["pause", "play"],
          "bar: the clicks gave %s, carried out %s" % (commands, done))
    times, _ = frame_times(out)
    check(len(set(times[16:45])) == 1, "bar: the show did not stand between the clicks: %s" % times[16:45])
    check(times[-1] - times[-6] == 500, "bar: the show did not play on after the second click: %s" % times[-6:])
    for k, colour in ((30, "00FFFF"), (50, "FF00FF")):
        at, _ = colour_centre(os.path.join(out, "%06d.png" % k), colour)
        check(at == button, "bar: frame %d shows %s at %s, not at the button %s" % (k, colour, at, button))


def overlay_check(tmp):
    """The show's logo and its navigation bar, without input: slide-render
    --frame draws them as the main window's recording does, the logo in the
    top left corner, the bar with its pause button."""
    folder = os.path.join(tmp, "overlay")
    os.makedirs(folder)
    r = subprocess.run(["convert", "-size", "64x64", "xc:#10E040", os.path.join(folder, "logo.png")],
                       capture_output=True, timeout=60)
    check(r.returncode == 0, "convert: %s" % r.stderr)
    path = bar_show(folder, "opt_logo=1\nopt_logo_fn=logo.png\nopt_logo_pos=5\nopt_logo_size=20\n")
    for ms in (2500, 12500):
        out = os.path.join(folder, "rec%d" % ms)
        r = record(path, out, "--from", str(ms), "--to", str(ms))
        check(r.returncode == 0, "overlay: record at %d: %d %s" % (ms, r.returncode, r.stderr[-600:]))
        ref = os.path.join(folder, "ref%d.png" % ms)
        rr = run([RENDER, path, "--frame", str(ms), ref])
        check(rr.returncode == 0, "overlay: slide-render at %d: %d" % (ms, rr.returncode))
        if r.returncode != 0 or rr.returncode != 0:
            continue
        shot = os.path.join(out, "000000.png")
        check(pixels(shot) == pixels(ref), "overlay: slide-render --frame %d differs from the recording" % ms)
        w, _, px = pixels(ref)
        at = (10 * w + 10) * 3
        check(px[at:at + 3].hex().upper() == "10E040", "overlay at %d: no logo at (10, 10): %s" % (
            ms, px[at:at + 3].hex()))
        button, n = colour_centre(ref, "FF00FF")
        check(button is not None and n > 100, "overlay at %d: no pause button on the bar" % ms)


def icc_check(tmp):
    """--icc PROFILE is the player's "-icc PROFILE": a show that manages
    colours maps its sRGB picture into that profile (as transicc does, within
    the player's slack); without it, or with "auto" (no display here: sRGB),
    the picture shows unchanged."""
    from iccfixture import managed_show, worst
    w, h = 320, 180
    folder = os.path.join(tmp, "icc")
    os.makedirs(folder)
    path, plain, mapped, display = managed_show(folder, w, h)
    for name, extra, want in (("no --icc", [], plain), ("--icc FILE", ["--icc", display], mapped),
                              ("--icc auto", ["--icc", "auto"], plain)):
        out = os.path.join(folder, name.replace(" ", "").replace("-", ""))
        r = record(path, out, "--from", "1000", "--to", "1000", *extra)
        check(r.returncode == 0, "icc %s: record %d %s" % (name, r.returncode, r.stderr[-600:]))
        if r.returncode == 0:
            d = worst(pixels(os.path.join(out, "000000.png")), want, (w, h))
            check(d == 0, "icc %s: the frame differs from the picture wanted by %s over the slack" % (name, d))


def short_slides_check(tmp):
    """Slides shorter than a frame: 20 of 40 ms and 200 of 1 ms, recorded
    at 10 fps, reach the show's end; each frame shows the slide the player
    shows at its time (cut slides: the one with start < t <= end, the
    first at 0), though the loader makes a slide only once the show time
    comes near it."""
    for slides, length in ((20, 40), (200, 1)):
        name = "%d slides of %d ms" % (slides, length)
        folder = os.path.join(tmp, "short%d" % length)
        os.makedirs(folder)
        path = show(folder, slides, "opt_repeat=stop\n", length=length)
        out = os.path.join(folder, "out")
        r = record(path, out, "--size", "160x90", "--fps", "10")
        check(r.returncode == 0, "%s: record %d %s" % (name, r.returncode, r.stderr[-1000:]))
        if r.returncode != 0:
            continue
        times, _ = frame_times(out)
        end = slides * length
        check(times == [100.0 * k for k in range(end // 100 + 1)], "%s: frames at %s" % (name, times))
        for k, t in enumerate(times):
            shown = max(0, -(-int(t) // length) - 1)
            w, h, px = pixels(os.path.join(out, "%06d.png" % k))
            at = (h // 2 * w + w // 2) * 3
            got = px[at:at + 3].hex().upper()
            check(got == COLORS[shown % 4], "%s: frame %d at %s shows %s, not slide %d (%s)" % (
                name, k, t, got, shown, COLORS[shown % 4]))


if PART == "short":
    with tempfile.TemporaryDirectory() as tmp:
        short_slides_check(tmp)
    finish()

if PART == "times":
    with tempfile.TemporaryDirectory() as tmp:
        times_check(tmp)
    finish()

with tempfile.TemporaryDirectory() as tmp:
    video_check(tmp)
    soundtrack_check(tmp)

    path = show(tmp, 3, "opt_repeat=stop\n", {1: "Pers_RunApp=1\nRunAppFN=tool.exe\n"})
    script = os.path.join(tmp, "input.txt")
    with open(script, "w") as f:
        # Nothing here acts: no object under the clicks, no mouse actions,
        # a key the show does not bind.
        f.write("# a comment\n500 key a\n\n1200 click 10 20\n2100 click 5 5\n")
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
        check(inputs == [["key", "a"], ["click", "10", "20"], ["click", "5", "5"]],
              "the script's lines listed: %s" % inputs)
        check(not [r for r in actions if r[1] == "done"], "nothing carried out")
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

    input_check(tmp)
    help_fade_check(tmp)
    restart_steps_check(tmp)
    bar_check(tmp)
    overlay_check(tmp)
    icc_check(tmp)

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
        ([path, os.path.join(tmp, "x11"), "--input", bad_script], "5 key nosuchkey\n"),
        ([path, os.path.join(tmp, "x12"), "--input", bad_script], "5 key hyper+a\n"),
        ([path, os.path.join(tmp, "x13"), "--input", bad_script], "5 wheel 20000 1 2\n"),
        ([path, os.path.join(tmp, "x14"), "--input", bad_script], "-5 key space\n"),
        ([path, os.path.join(tmp, "x15"), "--input", os.path.join(tmp, "no-script.txt")], None),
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
