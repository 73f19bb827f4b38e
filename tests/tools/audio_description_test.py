"""A composite soundtrack description played through the audio player on
SDL's disk driver equals its audio-render output bit for bit, from the first
sounding sample on: three overlapping items, one fading in, one starting
inside its file.

usage: audio_description_test.py AUDIO_PLAY AUDIO_RENDER
"""
import array
import os
import random
import subprocess
import sys
import tempfile
import wave

SIGNATURE = "9213AB40-17BB-458F-9C4C-1806F44BEB65"


def write_noise(path, seconds, seed, rate=44100, channels=2):
    rng = random.Random(seed)
    samples = array.array("h", (rng.randint(-9000, 9000) for _ in range(int(rate * seconds) * channels)))
    samples[0] = 3000  # the first sample sounds, so the recording can be aligned
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def main():
    play, render = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)

        write_noise(path("a.wav"), 1.0, 1)
        write_noise(path("b.wav"), 1.0, 2)
        write_noise(path("c.wav"), 0.6, 3, rate=22050, channels=1)
        # The player takes the description as text, so its items are named by
        # absolute path.
        doc = ("[Main]\nDuration=1600\n"
               "[0]\nFileName=%s\nTimeLine=0\nBeginTime=0\nDuration=1000\n"
               "[1]\nFileName=%s\nTimeLine=400\nBeginTime=200\nDuration=800\nFadeCount=1\n"
               "[Vol_1_0_0]\n0=0\n1=0\n[Vol_1_0_1]\n0=300\n1=1000\n"
               "[2]\nFileName=%s\nTimeLine=900\nBeginTime=0\nDuration=600\n"
               % (path("a.wav"), path("b.wav"), path("c.wav")))
        with open(path("song.txt"), "w", encoding="utf-8") as f:
            f.write(SIGNATURE + doc)

        rendered = path("render.wav")
        r = subprocess.run([render, path("song.txt"), rendered, "--ms", "1600"], capture_output=True, timeout=120)
        if r.returncode != 0:
            failures.append("audio-render failed: %r" % r.stderr)
        else:
            with wave.open(rendered) as w:
                ref = array.array("h", w.readframes(w.getnframes()))
            # Played in real time through SDL's disk driver: on a machine too
            # loaded to feed the device, an underrun leaves a gap of silence.
            # A second playing is made then; both must differ to fail.
            out = path("out.raw")
            env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=out)
            misses = []
            for attempt in range(2):
                r = subprocess.run([play, path("song.txt"), "--ms", "1800"], env=env, capture_output=True, timeout=120)
                if r.returncode != 0:
                    failures.append("audio-play failed: %d %r" % (r.returncode, r.stderr))
                    break
                rec = array.array("h")
                with open(out, "rb") as f:
                    rec.frombytes(f.read())
                start = 0
                while start < len(rec) and rec[start] == 0:
                    start += 1
                got = rec[start:start + len(ref)]
                if got == ref:
                    if misses:
                        print("note: the first playing differed (%s); the second equals the render" % misses[0])
                    break
                diff = next((i for i in range(min(len(got), len(ref))) if got[i] != ref[i]), min(len(got), len(ref)))
                misses.append("at sample %d (%d recorded, %d rendered)" % (diff, len(got), len(ref)))
            else:
                failures.append("the recording differs from the render in both playings: " + "; ".join(misses))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
