"""Runs audio-render on files made by sox and ffmpeg and on composite
soundtrack descriptions, and checks the WAV files it writes.

usage: audio_render_test.py AUDIO_RENDER

The output is always 44100 Hz 16-bit stereo. A description with one item
that plays a whole 44100 Hz stereo file from its start has no fades, so the
file's samples appear unchanged at the item's place on the timeline.
"""
import array
import os
import shutil
import subprocess
import sys
import tempfile
import wave

SIGNATURE = "9213AB40-17BB-458F-9C4C-1806F44BEB65"


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, timeout=120)


def read_wav(path):
    with wave.open(path, "rb") as w:
        return (w.getframerate(), w.getnchannels(), w.getsampwidth()), w.readframes(w.getnframes())


def peak_rss_kb(args):
    """Runs args and answers (exit status, the peak resident memory in KiB)."""
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, usage.ru_maxrss


def write_slow_wav(path, rate, frames):
    """8-bit mono at a very low rate: a 2 KB file that plays for minutes."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes(128 + (i % 7 - 3) * 20 for i in range(frames)))


def main():
    tool = sys.argv[1]
    failures = []

    def expect(name, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (name, got if len(repr(got)) < 200 else "<%d bytes>" % len(got),
                                                     want if len(repr(want)) < 200 else "<%d bytes>" % len(want)))

    have_sox = shutil.which("sox") is not None
    have_mp3 = shutil.which("ffmpeg") is not None and shutil.which("mpg123") is not None
    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)

        out = path("out.wav")
        if have_sox:
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("b.wav"), "synth", "1",
                            "sine", "300", "sine", "450", "vol", "0.5"], check=True)
            subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", path("m.wav"), "synth", "1",
                            "sine", "200"], check=True)
            _, b = read_wav(path("b.wav"))

            # A file in the device format comes out unchanged; --start skips into it.
            r = run(tool, path("b.wav"), out)
            expect("plain exit", r.returncode, 0)
            fmt, pcm = read_wav(out)
            expect("plain format", fmt, (44100, 2, 2))
            expect("plain samples", pcm, b)
            r = run(tool, path("b.wav"), out, "--start", "250")
            expect("start exit", r.returncode, 0)
            expect("start samples", read_wav(out)[1], b[11025 * 4:])

            # Mono 22050 Hz is resampled and doubled: twice the frames, equal channels.
            r = run(tool, path("m.wav"), out)
            expect("mono exit", r.returncode, 0)
            fmt, pcm = read_wav(out)
            expect("mono format", fmt, (44100, 2, 2))
            expect("mono frames", len(pcm) // 4, 44100)
            expect("mono channels equal", all(pcm[i:i + 2] == pcm[i + 2:i + 4] for i in range(0, len(pcm), 4)), True)

            # A description: the item at 500 ms, by relative name; silence around it.
            doc = "[Main]\nDuration=2000\n[0]\nFileName=b.wav\nTimeLine=500\nBeginTime=0\nDuration=5000\n"
            with open(path("song.txt"), "w", encoding="utf-8") as f:
                f.write(SIGNATURE + doc)
            r = run(tool, path("song.txt"), out, "--ms", "2000")
            expect("description exit", r.returncode, 0)
            fmt, pcm = read_wav(out)
            expect("description format", fmt, (44100, 2, 2))
            expect("description length", len(pcm), 88200 * 4)
            expect("description lead", pcm[:22050 * 4], bytes(22050 * 4))
            expect("description item", pcm[22050 * 4:66150 * 4], b)
            expect("description tail", pcm[66150 * 4:], bytes(22050 * 4))
            # The same by absolute Linux path, without --ms: the description's duration.
            with open(path("abs.txt"), "w", encoding="utf-8") as f:
                f.write(SIGNATURE + doc.replace("FileName=b.wav", "FileName=" + path("b.wav")))
            r = run(tool, path("abs.txt"), out)
            expect("absolute exit", r.returncode, 0)
            expect("absolute samples", read_wav(out)[1], pcm)

        if have_mp3:
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=3:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-y",
                            path("SONG.MP3")], check=True)
            ref = subprocess.run(["mpg123", "-q", "-s", path("SONG.MP3")], capture_output=True, check=True).stdout
            r = run(tool, path("SONG.MP3"), out)
            expect("mp3 exit", r.returncode, 0)
            expect("mp3 samples", read_wav(out)[1], ref)

        if shutil.which("ffmpeg") is not None:
            # An Opus file goes through FFmpeg: ffmpeg's own conversion within 1 LSB.
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            "aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=2", "-c:a", "libopus", "-y",
                            path("song.opus")], check=True)
            ref = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path("song.opus"), "-ar", "44100",
                                  "-ac", "2", "-f", "s16le", "-"], capture_output=True, check=True).stdout
            r = run(tool, path("song.opus"), out)
            expect("opus exit", r.returncode, 0)
            fmt, pcm = read_wav(out)
            expect("opus format", fmt, (44100, 2, 2))
            got, want = array.array("h", pcm), array.array("h", ref)
            expect("opus length", len(got), len(want))
            expect("opus samples within 1", max((abs(a - b) for a, b in zip(got, want)), default=99) <= 1, True)

        # The output streams to the file: a 2 KB WAV at 8 Hz plays 250 s (44 MB
        # of output), and the run takes no more memory than a 10 ms one plus
        # half of that. Every sample is written and the header says so.
        write_slow_wav(path("slow.wav"), 8, 2000)
        status, small = peak_rss_kb([tool, path("slow.wav"), out, "--ms", "10"])
        expect("slow short exit", status, 0)
        status, large = peak_rss_kb([tool, path("slow.wav"), out])
        expect("slow exit", status, 0)
        fmt, pcm = read_wav(out)
        expect("slow format and length", (fmt, len(pcm)), ((44100, 2, 2), 250 * 44100 * 4))
        expect("slow memory streams (KiB over a short run)", large - small < 22 * 1024, True)
        # A length asked beyond the source is padded with silence.
        r = run(tool, path("m.wav") if have_sox else path("slow.wav"), out, "--ms", "300000")
        expect("padded exit", r.returncode, 0)
        fmt, pcm = read_wav(out)
        expect("padded length", len(pcm), 300000 * 44100 // 1000 * 4)
        expect("padded tail silent", pcm[-4096:], bytes(4096))

        # Failures end with a non-zero status.
        with open(path("junk.wav"), "wb") as f:
            f.write(b"RIFF" + bytes(100))
        for name, args in (("missing input", [path("none.wav"), out]),
                           ("unreadable input", [path("junk.wav"), out]),
                           ("bad option", [path("junk.wav"), out, "--speed", "2"]),
                           ("negative length", [path("junk.wav"), out, "--ms", "-5"]),
                           ("no output", [path("junk.wav")])):
            r = run(tool, *args)
            expect(name + " fails", r.returncode != 0, True)
        if have_sox:
            r = run(tool, path("b.wav"), os.path.join(tmp, "no", "such", "dir.wav"))
            expect("unwritable output fails", r.returncode != 0, True)

    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
