"""What the end-to-end tests of the tools share: failures gathered by
check(), programs run with a bound, their output read line by line as it
comes, their threads' processor time, an X server of a test's own,
pictures' pixels through ImageMagick, and music written by SDL's disk
audio driver against a recorded soundtrack (check_sound).

A test puts its own folder first on sys.path and imports this module.
"""
import os
import queue
import select
import struct
import subprocess
import sys
import threading
import time
import zlib

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


# The exit status ctest takes for a skip (the tests' SKIP_RETURN_CODE).
SKIP = 77


def finish(skipped=None):
    """Exits: 1 when a check failed; else SKIP when skipped says what the
    machine lacked for part of the test; else 0."""
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    if skipped:
        print("SKIP:", skipped)
        sys.exit(SKIP)
    print("ok")
    sys.exit(0)


def run(args, env=None, timeout=120):
    return subprocess.run(args, capture_output=True, timeout=timeout, env=env)


def split_pnm(data, what="picture"):
    """(width, height, pixel bytes) of a binary PPM (P6) or PGM (P5) of 8 bits.

    Only the header is split on whitespace: the first pixel byte may look like
    whitespace, so the pixels are the last width * height * channels bytes.
    """
    parts = data.split(maxsplit=3)
    if len(parts) < 4 or parts[0] not in (b"P5", b"P6") or not parts[3].startswith(b"255"):
        raise ValueError("%s: not an 8-bit binary PPM or PGM" % what)
    w, h = int(parts[1]), int(parts[2])
    n = w * h * (3 if parts[0] == b"P6" else 1)
    if len(parts[3]) < 4 + n:  # "255", one whitespace byte, the pixels
        raise ValueError("%s: %d x %d but only %d bytes" % (what, w, h, len(parts[3])))
    return w, h, data[len(data) - n:]


def read_pnm(path):
    with open(path, "rb") as f:
        return split_pnm(f.read(), path)


def plain_png_rows(path, ancillary=False):
    """(width, height, channels, pixel bytes) of a PNG as the tools write it:
    8-bit RGB or RGBA rows, every row unfiltered, no chunks but the image's
    (ancillary chunks too when asked: ffmpeg writes a few that describe the
    colours without changing the bytes). None for any other file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        elif not (ancillary and kind[0] & 0x20):
            return None
    if header is None or len(header) != 13 or header[8] != 8 or header[9] not in (2, 6) or any(header[10:13]):
        return None
    w, h = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    channels = 4 if header[9] == 6 else 3
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error:
        return None
    stride = w * channels + 1
    if w < 1 or h < 1 or len(raw) != h * stride or any(raw[y * stride] for y in range(h)):
        return None
    return w, h, channels, b"".join(raw[y * stride + 1:(y + 1) * stride] for y in range(h))


def plain_png(path):
    """(width, height, RGB bytes) of a PNG as the tools write it (see
    plain_png_rows); the alpha is dropped, as ImageMagick's -alpha off does.
    None for any other file."""
    plain = plain_png_rows(path)
    if plain is None:
        return None
    w, h, channels, rows = plain
    if channels == 3:
        return w, h, rows
    rgb = bytearray(w * h * 3)
    for c in range(3):
        rgb[c::3] = rows[c::4]
    return w, h, bytes(rgb)


def pixels(picture, gray=False, options=("-alpha", "off")):
    """(width, height, bytes) of a picture as ImageMagick reads it after
    options: RGB, or one byte per pixel when gray. The tools' own PNGs are
    read here without starting ImageMagick."""
    if not gray and tuple(options) == ("-alpha", "off"):
        plain = plain_png(picture)
        if plain is not None:
            return plain
    fmt = "pgm:-" if gray else "ppm:-"
    r = subprocess.run(["convert", picture, *options, "-depth", "8", fmt], capture_output=True, check=True,
                       timeout=60)
    return split_pnm(r.stdout, picture)


def stop(proc, timeout=10):
    """Ends proc: SIGTERM, then SIGKILL when it is still there after timeout."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def xvfb_display(proc, timeout):
    """The display (":n") an Xvfb started with -displayfd 1 and its standard
    output on a pipe names once it is ready; None when it names none within
    timeout seconds or ends first."""
    deadline = time.monotonic() + timeout
    text = b""
    while b"\n" not in text and proc.poll() is None:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([proc.stdout], [], [], min(left, 0.1))
        if ready:
            chunk = os.read(proc.stdout.fileno(), 64)
            if not chunk:
                break
            text += chunk
    number = text.split(b"\n")[0].strip()
    if b"\n" in text and number.isdigit():
        return ":" + number.decode()
    return None


def start_xvfb(size="800x600x24", timeout=15, extra=()):
    """An X server of the test's own: (process, ":n"), or (None, None) when it
    does not start. The server picks a free display number itself and names
    it (-displayfd), so servers of tests running in parallel never collide.
    extra: more arguments for Xvfb."""
    proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = xvfb_display(proc, timeout)
    if display:
        return proc, display
    stop(proc)
    return None, None


class Lines:
    """A text stream (a program's output) read by a thread of its own, line
    by line: all holds every (monotonic time, line) read so far, seen the
    lines the waits took, in order. strip: lines without the white space
    around them, else only without their line end."""

    def __init__(self, stream, strip=False):
        self.queue = queue.Queue()
        self.all = []
        self.seen = []
        self._strip = strip
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            item = (time.monotonic(), line.strip() if self._strip else line.rstrip("\n"))
            self.all.append(item)
            self.queue.put(item)
        self.queue.put((time.monotonic(), None))

    def wait_for(self, test, timeout):
        """The first (time, line) from now on that test accepts (a function,
        or the line itself); None when the time is up or the stream ended."""
        if isinstance(test, str):
            text = test
            test = lambda line: line == text  # noqa: E731
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                t, line = self.queue.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                self.queue.put((t, None))  # the next wait ends at once too
                return None
            self.seen.append(line)
            if test(line):
                return t, line

    def wait_line(self, test, timeout):
        """The line of wait_for, or None."""
        got = self.wait_for(test, timeout)
        return None if got is None else got[1]

    def text(self):
        """Every line read so far, each with a line end."""
        return "".join(line + "\n" for _, line in self.all)


def poll_until(get, done, seconds, pause=0.2):
    """Calls get until done accepts its value or seconds have passed (get is
    called at least once); the last value."""
    end = time.monotonic() + seconds
    while True:
        value = get()
        if done(value) or time.monotonic() > end:
            return value
        time.sleep(pause)


def write_variant(folder, name, main_extra, slide1_extra="", drop=()):
    """A variant of the show folder/Project.vek written as folder/name: the
    lines of main_extra first in its Main section, slide1_extra first in its
    first slide's, the texts of drop taken out (before the additions); its
    path."""
    with open(os.path.join(folder, "Project.vek"), encoding="utf-8") as f:
        text = f.read()
    for d in drop:
        text = text.replace(d, "")
    text = text.replace("[Main]\n", "[Main]\n" + main_extra, 1)
    if slide1_extra:
        text = text.replace("[Slide1]\n", "[Slide1]\n" + slide1_extra, 1)
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def thread_ticks(pid):
    """{thread id (text): (name, processor time in clock ticks, user and
    system)} of a process's threads, from /proc/PID/task/TID/stat; {} when
    the process is gone. A thread that ends meanwhile is left out."""
    threads = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return threads
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        threads[tid] = (name, int(fields[11]) + int(fields[12]))  # utime, stime (fields 14 and 15)
    return threads


# ---- Sound: SDL's disk audio against a recorded soundtrack

RATE = 44100


def read_raw(path):
    """The left channel of raw 16-bit stereo samples."""
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 4
    return list(struct.unpack("<%dh" % (2 * n), data[:4 * n])[0::2])


def read_wav(path):
    """The left channel of a 16-bit stereo WAV file at 44100 Hz."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    fmt = body = None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif kind == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or body is None or fmt[1] != 2 or fmt[2] != RATE or fmt[5] != 16:
        return None
    n = len(body) // 4
    return list(struct.unpack("<%dh" % (2 * n), body[:4 * n])[0::2])


def onset(samples, level=64):
    """The first sample louder than level, or None."""
    for i, v in enumerate(samples):
        if abs(v) > level:
            return i
    return None


def note_changes(samples, start, end, window=441):
    """Sample positions where the tune changes note (440 Hz to 554 Hz and
    back), told by the zero crossings per 10 ms window; refined to the
    window's start."""
    changes = []
    previous = None
    for w0 in range(start, end - window, window):
        chunk = samples[w0:w0 + window]
        if max(abs(v) for v in chunk) < 64:
            previous = None
            continue
        crossings = sum(1 for a, b in zip(chunk, chunk[1:]) if (a < 0) != (b < 0))
        note = "b" if crossings > 10.0 else "a"  # 440 Hz: 8.8 per 10 ms, 554 Hz: 11.1
        if previous is not None and note != previous:
            changes.append(w0)
        previous = note
    return changes


def check_sound(raw, wav, played_ms):
    got = read_raw(raw) if os.path.exists(raw) else None
    ref = read_wav(wav) if os.path.exists(wav) else None
    check(got is not None and ref is not None, "sound: disk file %s, soundtrack %s" % (got is not None,
                                                                                       ref is not None))
    if got is None or ref is None:
        return
    g0, r0 = onset(got), onset(ref)
    check(g0 is not None and r0 is not None, "sound: no onset (disk %s, soundtrack %s)" % (g0, r0))
    if g0 is None or r0 is None:
        return
    span = min(len(got) - g0, len(ref) - r0, played_ms * RATE // 1000 - r0)
    check(span > 6 * RATE, "sound: only %d samples to compare" % span)
    changes_got = [c - g0 for c in note_changes(got, g0, g0 + span)]
    changes_ref = [c - r0 for c in note_changes(ref, r0, r0 + span)]
    print("sound: onsets at %d (disk) and %d (soundtrack); note changes %s and %s" %
          (g0, r0, changes_got, changes_ref))
    check(len(changes_ref) >= 2 and len(changes_got) == len(changes_ref) and
          all(abs(a - b) <= RATE * 20 // 1000 for a, b in zip(changes_got, changes_ref)),
          "sound: note changes %s, want %s within 20 ms" % (changes_got, changes_ref))
    worst, where = 0, None
    for i in range(span):
        d = abs(got[g0 + i] - ref[r0 + i])
        if d > worst:
            worst, where = d, i
    print("sound: aligned over %.2f s, worst difference %d LSB (at %s)" % (span / RATE, worst, where))
    check(worst <= 2, "sound: samples differ by %d LSB at %s ms after the onset" %
          (worst, None if where is None else where * 1000 // RATE))


def recorded_frame(record, show, ms, size, out, tmp):
    """show-record's frame of show at ms, recorded at size (width, height)
    into the folder out: (width, height, RGB bytes), or None when the
    recording failed."""
    r = subprocess.run([record, show, out, "--size", "%dx%d" % size, "--from", str(ms), "--to", str(ms)],
                       capture_output=True, timeout=300,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0", XDG_RUNTIME_DIR=tmp))
    if r.returncode != 0:
        return None
    got = plain_png_rows(os.path.join(out, sorted(f for f in os.listdir(out) if f.endswith(".png"))[0]))
    if not got:
        return None
    w, h, channels, data = got
    if channels == 4:
        data = bytes(b for i, b in enumerate(data) if i % 4 != 3)
    return w, h, data


def recorded_frames(out):
    """The frames show-record wrote into the folder out, in order: [(show
    time in ms, int64 array of rows of RGB)] (numpy)."""
    import numpy as np
    frames = []
    with open(os.path.join(out, "frames.tsv")) as f:
        for line in f:
            cols = line.split("\t")
            if len(cols) < 2 or not cols[0].strip().isdigit():
                continue
            w, h, data = pixels(os.path.join(out, "%06d.png" % int(cols[0])))
            frames.append((float(cols[1]), np.frombuffer(data, np.uint8).reshape(h, w, 3).astype(np.int64)))
    return frames


# A button bar of one pause button: grey cells (#404040) around a button
# that is magenta (#FF00FF), cyan (#00FFFF) while the show is paused.
BUTTON_BAR = """[Common]
RecommendedScale=6
ColsCount=3
RowsCount=1
[CellWithObjects]
Cell=2,1
LeftOffset=4
TopOffset=4
RightOffset=4
BottomOffset=4
[Cell(1:1)]
Bounds=0,0,8,32
flnm_Texture=cells.png
[Cell(2:1)]
TextureType=Repeat
Bounds=8,0,8,32
flnm_Texture=cells.png
[Cell(3:1)]
Bounds=16,0,8,32
flnm_Texture=cells.png
[Objects]
Count=1
[Object1]
Space=0
[Action-pause]
ActionType=pause
BtnTextureNormalBounds=0,0,24,24
flnm_BtnTextureNormal=pause.png
flnm_BtnTextureNormalPlay=play.png
BgTextureNormalBounds=0,0,24,24
flnm_BgTextureNormal=pause.png
"""


def write_button_bar(folder):
    """BUTTON_BAR as bar.ini in folder, with its pictures (made by
    ImageMagick)."""
    for picture, size, colour in (("cells.png", "24x32", "#404040"), ("pause.png", "24x24", "#FF00FF"),
                                  ("play.png", "24x24", "#00FFFF")):
        subprocess.run(["convert", "-size", size, "xc:" + colour, os.path.join(folder, picture)], check=True,
                       timeout=60, capture_output=True)
    with open(os.path.join(folder, "bar.ini"), "w") as f:
        f.write(BUTTON_BAR)
