"""Runs media-dump on clips made by ffmpeg and checks it against ffprobe and
ffmpeg.

usage: media_dump_test.py MEDIA_DUMP

info: codec, size, frame rate and rotation as ffprobe gives them; frames:
the frame times of ffprobe -show_frames less the stream's start time;
frame: the frame ffmpeg selects at that position (bgr24, within 1); audio:
ffmpeg's own conversion to 16-bit stereo at 44100 Hz (exact for a WAV file
already in that format, within 1 for MP3 after aligning); failures: exit
status and no output for a missing file, a file that is no media and bad
command lines.
"""
import array
import os
import random
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import plain_png  # noqa: E402


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)


def ffmpeg(*args):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args))
    assert r.returncode == 0, r.stderr


def lossless_webp(w, h):
    """A lossless WebP of one colour: single-symbol prefix codes take no bits
    per pixel, so any size fits in some 34 bytes."""
    bits = []

    def put(v, n):
        bits.extend((v >> i) & 1 for i in range(n))
    put(w - 1, 14), put(h - 1, 14), put(1, 1), put(0, 3), put(0, 3)
    for symbol in (0x80, 0x40, 0x20, 0xFF, 0):
        put(1, 1), put(0, 1), put(1, 1), put(symbol, 8)
    data = bytearray([0x2F]) + bytes(sum(b << k for k, b in enumerate(bits[i:i + 8])) for i in range(0, len(bits), 8))
    if len(data) % 2:
        data.append(0)
    chunk = b"VP8L" + len(data).to_bytes(4, "little") + data
    return b"RIFF" + (4 + len(chunk)).to_bytes(4, "little") + b"WEBP" + chunk


def peak_kib(args):
    """Exit status and peak resident size (KiB) of a run."""
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss, out.decode()


def main():
    tool = sys.argv[1]
    failures = []

    def expect(name, ok, detail=""):
        if not ok:
            failures.append(f"{name}: {detail}")

    with tempfile.TemporaryDirectory() as d:
        # One ffmpeg run makes the clip and the sounds, one copies the clip
        # with a rotation (written when the stream is copied), one ffprobe
        # describes it, one ffmpeg run gives the reference frames and samples.
        plain, clip = os.path.join(d, "plain.mp4"), os.path.join(d, "clip.mp4")
        sounds = {"tone.wav": ["-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"],
                  "tone.mp3": ["-ar", "44100", "-c:a", "libmp3lame"]}
        make = ["-f", "lavfi", "-i", "testsrc2=s=176x144:r=30:d=1", "-f", "lavfi", "-i",
                "aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(550*2*PI*t):s=44100:d=1",
                "-map", "0:v", "-c:v", "libx264", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p", plain]
        for name, opts in sounds.items():
            make += ["-map", "1:a"] + opts + [os.path.join(d, name)]
        ffmpeg(*make)
        ffmpeg("-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=270", clip)

        r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=avg_frame_rate,start_time:stream_side_data=rotation:frame=best_effort_timestamp_time",
                 "-of", "csv", clip])
        rate, start, rot, want = None, 0.0, None, []
        for line in r.stdout.decode().splitlines():
            f = [x for x in line.split(",") if x]
            if f[:1] == ["frame"]:
                want.append(float(f[1]))
            elif f[:1] == ["stream"]:  # stream,RATE,START[,side_data,ROTATION]
                rate, start = f[1], float(f[2])
                if f[3:4] == ["side_data"]:
                    rot = int(float(f[4]))
        want = [round((t - start) * 1e6) for t in want]

        info = dict(l.split("=", 1) for l in run([tool, "info", clip]).stdout.decode().splitlines())
        expect("info codec", info.get("video_codec") == "H.264", info)
        expect("info size", (info.get("width"), info.get("height")) == ("176", "144"), info)
        expect("info rate", info.get("frame_rate") == rate, (info, rate))
        expect("info rotation", rot is not None and info.get("rotation") == str((-rot) % 360), (info, rot))

        r = run([tool, "frames", clip])
        expect("frames status", r.returncode == 0, r.stderr)
        got = [int(l.split()[0]) for l in r.stdout.decode().splitlines()]
        expect("frames count", len(got) == len(want), (len(got), len(want)))
        expect("frames times", all(abs(a - b) <= 1 for a, b in zip(got, want)), (got[:5], want[:5]))

        positions = (("0", 0), ("0.5", 15), ("0.9", 27))
        refs = ["-noautorotate", "-i", clip]
        for t, n in positions:
            refs += ["-map", "0:v", "-vf", f"select=eq(n\\,{n})", "-vsync", "passthrough", "-frames:v", "1",
                     "-pix_fmt", "bgr24", "-f", "rawvideo", os.path.join(d, f"ref{n}.raw")]
        for name in sounds:
            refs += ["-i", os.path.join(d, name)]
        for i, name in enumerate(sounds):
            refs += ["-map", f"{i + 1}:a", "-ar", "44100", "-ac", "2", "-f", "s16le", os.path.join(d, name + ".raw")]
        ffmpeg(*refs)

        for t, n in positions:
            out = os.path.join(d, "f.png")
            r = run([tool, "frame", t, out, clip])
            expect(f"frame {t} status", r.returncode == 0, r.stderr)
            if r.returncode != 0:
                continue
            w, h, rgb = plain_png(out)
            bgr = open(os.path.join(d, f"ref{n}.raw"), "rb").read()
            worst = max(abs(rgb[i * 3 + c] - bgr[i * 3 + 2 - c]) for i in range(w * h) for c in range(3))
            expect(f"frame {t} pixels", (w, h) == (176, 144) and worst <= 1, (w, h, worst))

        for name in sounds:
            out = os.path.join(d, "out.raw")
            r = run([tool, "audio", out, os.path.join(d, name)])
            expect(f"audio {name} status", r.returncode == 0, r.stderr)
            a, b = array.array("h"), array.array("h")
            a.frombytes(open(out, "rb").read())
            b.frombytes(open(os.path.join(d, name + ".raw"), "rb").read())
            best = min(max((abs(a[i] - b[i + 2 * s]) for i in range(len(a)) if 0 <= i + 2 * s < len(b)), default=1 << 16)
                       for s in range(-2, 3))
            expect(f"audio {name} samples", best <= 1 and abs(len(a) - len(b)) <= 256, (best, len(a), len(b)))

        # Blocks stream to the file: a 200 KB WAV at 800 Hz decodes to 44 MB,
        # and a 300-byte WAV at 1 Hz (one packet) to 53 MB, each in no more
        # memory than a one-second file plus half of that.
        sources = (("short.wav", 800, 800, 44100 * 4), ("slow.wav", 800, 200000, 250 * 44100 * 4),
                   ("onehz.wav", 1, 300, 300 * 44100 * 4))
        for name, rate, frames, _ in sources:
            with wave.open(os.path.join(d, name), "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(1)
                w.setframerate(rate)
                w.writeframes(bytes(128 + (i % 7 - 3) * 20 for i in range(frames)))
        peaks = []
        for name, _, _, length in sources:
            out = os.path.join(d, "slow.raw")
            p = subprocess.Popen([tool, "audio", out, os.path.join(d, name)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(p.pid, 0)
            expect(f"audio {name} status", os.waitstatus_to_exitcode(status) == 0, status)
            expect(f"audio {name} length", abs(os.path.getsize(out) - length) <= 4096, os.path.getsize(out))
            peaks.append(usage.ru_maxrss)
            os.remove(out)
        for name, peak in zip(("slow audio", "audio at 1 Hz"), peaks[1:]):
            expect(f"{name} memory streams (KiB over a short file)", peak - peaks[0] < 22 * 1024, peaks)

        # info reads headers only: a 34-byte WebP of 16000 x 16000 pixels (a
        # gigabyte decoded) costs what one of 64 x 48 does.
        runs = {}
        for name, side in (("small.webp", 64), ("huge.webp", 16000)):
            open(os.path.join(d, name), "wb").write(lossless_webp(side, side * 3 // 4))
            runs[name] = peak_kib([tool, "info", os.path.join(d, name)])
        status, peak, out = runs["huge.webp"]
        expect("info of a huge picture", status == 0 and "width=16000\nheight=12000\n" in out, (status, out))
        expect("info decodes nothing (KiB over a small picture)", peak - runs["small.webp"][1] < 50 * 1024,
               (peak, runs["small.webp"][1]))
        # Without a decode, the size of the usual still pictures still comes
        # from their headers (ImageMagick writes them).
        for name in ("still.png", "still.jpg", "still.tif"):
            path = os.path.join(d, name)
            subprocess.run(["convert", "-size", "123x45", "gradient:red-blue", path], check=True)
            status, _, out = peak_kib([tool, "info", path])
            expect(f"info of {name}", status == 0 and "width=123\nheight=45\n" in out, (status, out))

        noise = os.path.join(d, "noise.mp4")
        # Fixed bytes: some random blocks do probe as a stream FFmpeg reads.
        open(noise, "wb").write(random.Random(5000).randbytes(5000))
        for args, status in (([tool, "info", noise], 3), ([tool, "info", os.path.join(d, "missing.mp4")], 2),
                             ([tool, "frame", "x", os.path.join(d, "o.png"), clip], 1), ([tool], 1),
                             ([tool, "play", clip], 1), ([tool, "audio", os.path.join(d, "n.raw"), noise], 3)):
            r = run(args)
            expect(f"status of {args[1:]}", r.returncode == status, (r.returncode, r.stderr))
        expect("no output on failure", not os.path.exists(os.path.join(d, "n.raw")))

    if failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
