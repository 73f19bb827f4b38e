"""Runs music-describe on a show written at run time, renders what it prints
with audio-render, and compares the renders with sox renders of the same
layout (pad, trim, fade t, vol, -m).

usage: music_describe_test.py MUSIC_DESCRIBE AUDIO_RENDER

The show's music has two tracks: a (volume 80) cross-fades into b, which is
cut where p, pinned to slide 3, begins (volume 50); d on the second track
fades in after a pause. Slide 2 has a sound comment with a pause and a
fade-out; slides 3 and 4 name a file that is no sound and a missing one,
which play as silence. Every tone file is exactly as long as its item plays, so no item
is cut inside its file and the renders hold only the layout's own fades.
Each render must stay within 2 LSB per sounding item of sox's.
"""
import array
import os
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 44100

SHOW = """[Main]
object Music:TMusic
  object o:TMusicOptions
    IsRepeat=1
  end
  object t1:TMusicTrack
    object a:TMusicItem
      FileName=a.wav
      Duration=3000
      Volume=80
    end
    object b:TMusicItem
      FileName=b.wav
      Duration=3000
      Cross=1000
    end
    object p:TMusicItem
      FileName=p.wav
      Duration=2000
      Volume=50
      GUID={P}
    end
  end
  object t2:TMusicTrack
    object d:TMusicItem
      FileName=d.wav
      Duration=2500
      CrossMode=1
      Pause=1500
      FadeIn=500
    end
  end
end
[Times]
opt_slidescount=4
opt_synchpos1=2000
opt_synchpos2=4000
opt_synchpos3=7000
opt_synchpos4=9000
[Slide1]
[Slide2]
object Music:TMusic
  object c:TSoundComment
    FileName=c.wav
    Pause=500
    Duration=1000
    FadeOut=200
  end
end
[Slide3]
LinkedAudio={P}
object Music:TMusic
  object c:TSoundComment
    FileName=fake.wav
    Duration=400
  end
end
[Slide4]
object Music:TMusic
  object c:TSoundComment
    FileName=missing.wav
    Duration=500
  end
end
"""

# name: (seconds, frequency)
TONES = {"a": (3, 440), "b": (2, 660), "p": (2, 550), "d": (2.5, 330), "c": (1, 880)}

# The music as sox lays it out: name, effects, start (s), end (s).
MUSIC = [
    ("a", ["vol", "0.8", "fade", "t", "0", "3", "1"], 0, 3),
    ("b", ["fade", "t", "1"], 2, 4),
    ("p", ["vol", "0.5"], 4, 6),
    ("d", ["fade", "t", "0.5"], 1.5, 4),
]
SOUND2 = [("c", ["fade", "t", "0", "1", "0.2"], 0.5, 1.5)]


def run(*args):
    return subprocess.run(list(args), capture_output=True, timeout=120)


def samples(path):
    with wave.open(path, "rb") as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE, 2, 2), path
        a = array.array("h")
        a.frombytes(w.readframes(w.getnframes()))
        return a


def sox_render(folder, layout, length, out):
    """The layout rendered by sox: each item trimmed, faded, scaled and
    padded to its start, then mixed at unit gain."""
    placed = []
    for name, effects, start, end in layout:
        path = os.path.join(folder, "sox-%s.wav" % name)
        r = run("sox", "-D", os.path.join(folder, name + ".wav"), "-e", "floating-point", "-b", "32", path,
                "trim", "0", str(end - start), *effects, "pad", str(start), str(length - end))
        assert r.returncode == 0, r.stderr
        placed += ["-v", "1", path]
    if len(layout) == 1:
        r = run("sox", "-D", placed[-1], "-e", "signed-integer", "-b", "16", out)
    else:
        r = run("sox", "-D", "-m", *placed, "-e", "signed-integer", "-b", "16", out)
    assert r.returncode == 0, r.stderr


def compare(name, ours, theirs, layout, failures):
    if len(ours) != len(theirs):
        failures.append("%s: %d samples, sox %d" % (name, len(ours), len(theirs)))
        return
    worst = 0
    for i in range(len(ours)):
        t = (i // 2) / RATE
        sounding = sum(1 for _, _, start, end in layout if start <= t < end)
        diff = abs(ours[i] - theirs[i])
        if diff > 2 * max(1, sounding):
            failures.append("%s: sample %d (%.4f s, %d sounding): %d against sox %d" %
                            (name, i, t, sounding, ours[i], theirs[i]))
            return
        worst = max(worst, diff)
    print("%s: largest difference %d LSB" % (name, worst))


def main():
    describe, render = sys.argv[1], sys.argv[2]
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    with tempfile.TemporaryDirectory() as folder:
        show = os.path.join(folder, "show.vek")
        with open(show, "w") as f:
            f.write(SHOW)
        for name, (seconds, freq) in TONES.items():
            r = run("sox", "-D", "-n", "-r", str(RATE), "-c", "2", "-b", "16", os.path.join(folder, name + ".wav"),
                    "synth", str(seconds), "sine", str(freq), "vol", "0.3")
            assert r.returncode == 0, r.stderr

        r = run(describe, show)
        expect("exit", r.returncode, 0)
        lines = r.stdout.decode().splitlines()
        facts = {}
        for line in lines:
            key, _, rest = line.partition(" ")
            if key in ("slide", "sound"):
                n, _, rest = rest.partition(" ")
                facts["%s %s" % (key, n)] = rest
            else:
                facts[key] = rest
        for key, want in [("enabled", "1"), ("synchronised", "0"), ("repeat", "1"), ("show-length", "9000"),
                          ("music-length", "6000"), ("slides", "4"),
                          ("slide 1", "start 0 end 2000 in 0 out 0 sound-length 0"),
                          ("slide 2", "start 2000 end 4000 in 0 out 0 sound-length 1500"),
                          ("slide 3", "start 4000 end 7000 in 0 out 0 sound-length 400"),
                          ("slide 4", "start 7000 end 9000 in 0 out 0 sound-length 500")]:
            expect(key, facts.get(key), want)
        expect("slides without sound", [k for k in ("sound 1",) if k in facts], [])
        with open(os.path.join(folder, "fake.wav"), "w") as f:
            f.write("no sound in here\n")

        for name, text, layout, length in [("music", facts.get("music"), MUSIC, 6),
                                           ("slide 2 sound", facts.get("sound 2"), SOUND2, 1.5)]:
            if not text:
                failures.append("%s: not printed" % name)
                continue
            desc = os.path.join(folder, name.replace(" ", "-") + ".txt")
            with open(desc, "w") as f:
                f.write(text)
            ours = os.path.join(folder, name.replace(" ", "-") + ".wav")
            r = run(render, desc, ours)
            if r.returncode != 0:
                failures.append("%s: audio-render failed: %s" % (name, r.stderr.decode()))
                continue
            theirs = os.path.join(folder, name.replace(" ", "-") + "-sox.wav")
            sox_render(folder, layout, length, theirs)
            compare(name, samples(ours), samples(theirs), layout, failures)

        # A file that is no sound and a missing one: silence of the sound's length.
        for n, ms in (("3", 400), ("4", 500)):
            desc = os.path.join(folder, "sound-%s.txt" % n)
            with open(desc, "w") as f:
                f.write(facts.get("sound " + n, ""))
            out = os.path.join(folder, "sound-%s.wav" % n)
            r = run(render, desc, out)
            if r.returncode != 0:
                failures.append("slide %s sound: audio-render failed: %s" % (n, r.stderr.decode()))
                continue
            got = samples(out)
            expect("slide %s sound" % n, (len(got), max(map(abs, got), default=0)), (ms * RATE // 1000 * 2, 0))

        # Failures: usage, an unreadable show, slide ends that go back.
        expect("usage", run(describe).returncode, 1)
        expect("missing show", run(describe, os.path.join(folder, "none.vek")).returncode, 2)
        bad = os.path.join(folder, "bad.vek")
        with open(bad, "w") as f:
            f.write("[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=1000\n")
        r = run(describe, bad)
        # Refused as the player refuses it.
        expect("decreasing times", (r.returncode, b"Incorrect time" in r.stderr), (2, True))

    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    if shutil.which("sox") is None:
        print("sox is not installed")
        sys.exit(1)
    sys.exit(main())
