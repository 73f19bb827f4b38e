"""audio-play through SDL's disk driver: the recording holds the file's
samples bit for bit after the leading silence; usage errors and a missing
file exit non-zero."""
import array
import os
import random
import subprocess
import sys
import tempfile
import wave

exe = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


with tempfile.TemporaryDirectory() as tmp:
    rng = random.Random(5)
    samples = array.array("h", (rng.randint(-20000, 20000) for _ in range(2 * 13230)))  # 300 ms
    samples[0] = samples[1] = 1000
    src = os.path.join(tmp, "in.wav")
    with wave.open(src, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(samples.tobytes())
    out = os.path.join(tmp, "out.raw")
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=out)
    r = subprocess.run([exe, src, "--ms", "400"], env=env, timeout=60, capture_output=True)
    check(r.returncode == 0, "audio-play exits 0: %d %s" % (r.returncode, r.stderr))
    rec = array.array("h")
    with open(out, "rb") as f:
        rec.frombytes(f.read())
    start = 0
    while start < len(rec) and rec[start] == 0:
        start += 1
    got = rec[start:start + len(samples)]
    check(got == samples, "the recording is the file's samples (%d of %d)" % (len(got), len(samples)))
    check(all(s == 0 for s in rec[start + len(samples):]), "silence after the file")

    for args, code in (([], 1), ([os.path.join(tmp, "missing.wav")], 3), ([src, "--ms"], 1), ([src, "--ms", "x"], 1)):
        r = subprocess.run([exe] + args, env=env, timeout=60, capture_output=True)
        check(r.returncode == code, "%s exits %d, not %d" % (args, code, r.returncode))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
