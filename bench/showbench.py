"""Shared pieces of the player's window benchmarks (bench/show-*.py): the
shows and pictures they play, an X server of their own, show-view run with
its frame log, and a reading of the screen's pixels.

Every fixture is made at run time with ffmpeg into a temporary folder; no
wait on an outside program is unbounded.
"""
import ctypes
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import tooltest  # noqa: E402
from tooltest import Lines, stop  # noqa: E402,F401

# The processors the program under test runs on (the rest of the machine
# serves the X server, ffmpeg and this script).
PIN = os.environ.get("BENCH_CPUS", "4-7")


def uptime():
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[:3])


def start_xvfb(size="1920x1080x24", timeout=15):
    """An X server of the benchmark's own with a black root window:
    (process, ":n"); exits when it does not start."""
    proc, display = tooltest.start_xvfb(size, timeout, extra=("-br",))
    if proc is None:
        sys.exit("Xvfb did not start")
    return proc, display


def ffmpeg(*args, timeout=900):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True, timeout=timeout)
    if r.returncode != 0:
        sys.exit("ffmpeg failed: " + r.stderr.decode(errors="replace")[-400:])


def make_pictures(folder, count, size, prefix="p", noise=0):
    """count distinct JPEGs prefix001.jpg ... of testsrc2 at size ("WxH")
    in folder, kept when already there; their names. noise: the strength
    of grain laid over each picture (0: none), which gives JPEGs of about
    a camera's size (a 6000 x 4000 picture ~7.5 MB at 24)."""
    names = ["%s%03d.jpg" % (prefix, i) for i in range(1, count + 1)]
    if not all(os.path.exists(os.path.join(folder, n)) for n in names):
        source = "testsrc2=size=%s:rate=1" % size
        if noise:
            source += ",noise=alls=%d:allf=t+u" % noise
        ffmpeg("-f", "lavfi", "-i", source, "-frames:v", str(count), "-q:v", "3",
               os.path.join(folder, prefix + "%03d.jpg"))
    return names


def make_clip(path, size="1280x720", rate=60, seconds=10):
    """An H.264 clip of testsrc2 (with B-frames, as cameras and encoders
    commonly write them)."""
    if not os.path.exists(path):
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%s:rate=%d:duration=%d" % (size, rate, seconds),
               "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", str(rate), "-pix_fmt", "yuv420p", path)


LIBRARY = ("object TheEffect:AnEffect\ntime=1000\n"
           "object dissolve:dissolve\nstdidx=2\ncaption=Dissolve\nchecked=1\nend\n"
           "object push:push\nstdidx=9\ncaption=Push\nkey=direction\ndirection=1111\nend\nend\n")


def write_show(path, size, slides, slide_ms=2000, transition_ms=0, repeat=False, window=True):
    """A show of design size (w, h): slides is a list of ("picture", NAME)
    (a background filling the frame) or ("video", NAME) (a clip fitted into
    the slide); each slide_ms long, entered through transition_ms of the
    library's dissolve and push in turn (0: cuts). window: a borderless
    window of the design size, else full screen."""
    w, h = size
    text = "[Main]\nopt_scr_width=%d\nopt_scr_height=%d\nopt_bstyle=1\nopt_bcolor=$000000\n" % (w, h)
    text += "opt_scr_full=0\nopt_withoutborder=1\n" if window else "opt_scr_full=1\n"
    text += "opt_repeat=%s\n" % ("repeat" if repeat else "stop")
    if transition_ms:
        text += LIBRARY
    text += "[Times]\nopt_slidescount=%d\n" % len(slides)
    for i in range(len(slides)):
        text += "opt_synchpos%d=%d\n" % (i + 1, (i + 1) * slide_ms)
    for i, (kind, name) in enumerate(slides):
        text += "[Slide%d]\n" % (i + 1)
        if kind == "picture":
            text += "bstyle=2\nbfn=%s\nbsize=100\n" % name
        else:
            text += "bstyle=1\nbcolor=$000000\n"
        if transition_ms:
            text += "object TheEffect:AnEffect\nref=%s\ntime=%d\nend\n" % (
                ("dissolve", "push")[i % 2], transition_ms)
        text += "object Container:Root\n"
        if kind == "video":
            text += ("object v:Video\nGUID={V%d}\nFileName=%s\nDuration=%d\nPosMode=Absolute\n"
                     "object k:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\nend\nend\n"
                     % (i + 1, name, slide_ms + transition_ms))
        text += "end\n"
    with open(path, "w") as f:
        f.write(text)
    return path


def view_env(display, tmp, extra=None):
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=tmp)
    env.update(extra or {})
    return env


class Viewer:
    """show-view on a show, pinned to PIN; standard output and error read
    with their arrival times. frame_log: the file of its frame log; hz: the
    frame loop's rate (None: the program's own)."""

    def __init__(self, tool, show, display, tmp, frame_log=None, hz=None, wrap=()):
        extra = {}
        if frame_log:
            extra["SHOW_VIEW_FRAME_LOG"] = frame_log
        if hz:
            extra["SHOW_VIEW_HZ"] = str(hz)
        self.start = time.monotonic()
        self.proc = subprocess.Popen([*wrap, "taskset", "-c", PIN, tool, show], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=view_env(display, tmp, extra), cwd=tmp)
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return time.monotonic()

    def close(self):
        stop(self.proc, timeout=20)
        return self.proc.returncode


def read_frame_log(path):
    """(frames, seeks, sets): frames as tuples (start, end, show, covered,
    drawn), seeks as (at, ms), slide sets as (start of the frame that took
    them, [slide indices])."""
    frames, seeks, sets = [], [], []
    with open(path) as f:
        for line in f:
            p = line.split()
            if p and p[0] == "frame" and len(p) == 6:
                frames.append((float(p[1]), float(p[2]), float(p[3]), float(p[4]), int(p[5])))
            elif p and p[0] == "seek" and len(p) == 3:
                seeks.append((float(p[1]), int(p[2])))
            elif p and p[0] == "slides" and len(p) >= 2:
                sets.append((float(p[1]), [int(x) for x in p[2:]]))
    return frames, seeks, sets


def read_video_log(path):
    """The frame log's video takes as tuples (at, due, handed): the clock
    (ms), the frame due at the video's time, the frame handed (-1 none)."""
    takes = []
    with open(path) as f:
        for line in f:
            p = line.split()
            if p and p[0] == "video" and len(p) == 4:
                takes.append((float(p[1]), int(p[2]), int(p[3])))
    return takes


class Screen:
    """The pixels of an X display's root window (the composed screen on a
    virtual server), read through Xlib."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def block(self, left, top, w, h):
        """The 32-bit pixels of a block as bytes (w a multiple of 2)."""
        img = self.x.XGetImage(self.dpy, self.root, left, top, w, h, 0xFFFFFFFF, 2)
        if not img:
            return None
        # XImage: width, height, xoffset, format (ints), then char *data.
        data = ctypes.cast(img + 16, ctypes.POINTER(ctypes.c_void_p))[0]
        bpl = ctypes.cast(img + 44, ctypes.POINTER(ctypes.c_int))[0]
        raw = ctypes.string_at(data, bpl * h)
        self.x.XFree(data)
        self.x.XFree(img)
        return raw

    def wait_shown(self, points, timeout, poll=0.002, blank=((0, 0, 0), (240, 240, 240))):
        """The monotonic time at which one of points (x, y) first shows a
        pixel of the picture: none of the blank colours (the black screen,
        a window's background before its first frame), within 12 levels;
        else None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for px, py in points:
                raw = self.block(px, py, 2, 1)
                if not raw:
                    continue
                rgb = (raw[2], raw[1], raw[0])
                if all(max(abs(a - b) for a, b in zip(rgb, c)) > 12 for c in blank):
                    return time.monotonic()
            time.sleep(poll)
        return None


def make_motion_show(folder, seconds=60):
    """The 1280 x 720 show of the frame benchmarks: 2 s slides entered
    through 1 s transitions (dissolve and push in turn), distinct 1280 x 720
    JPEG backgrounds, and every fifth slide (the third, eighth, ...) a
    720p60 H.264 clip playing through it; seconds / 2 slides, not repeated.
    Returns the show's path."""
    count = seconds // 2
    pictures = make_pictures(folder, count, "1280x720", prefix="m")
    make_clip(os.path.join(folder, "clip720p60.mp4"))
    slides = [("video", "clip720p60.mp4") if i % 5 == 2 else ("picture", pictures[i]) for i in range(count)]
    return write_show(os.path.join(folder, "motion.vek"), (1280, 720), slides, slide_ms=2000, transition_ms=1000)


def thread_cpu(pid):
    """{tid: (name, processor seconds)} of a process's threads (user +
    system time)."""
    ticks = os.sysconf("SC_CLK_TCK")
    return {int(tid): (name, n / ticks) for tid, (name, n) in tooltest.thread_ticks(pid).items()}


def cpu_by_name(before, after, seconds):
    """Processor time between two thread_cpu readings, grouped by thread
    name (numbers stripped), as shares of one core over seconds:
    [(name, share, threads)], largest first."""
    groups = {}
    for tid, (name, t) in after.items():
        t0 = before.get(tid, (name, 0.0))[1]
        key = name.rstrip("0123456789:-_ ") or name
        share, n = groups.get(key, (0.0, 0))
        groups[key] = (share + (t - t0) / seconds, n + 1)
    return sorted(((k, s, n) for k, (s, n) in groups.items()), key=lambda x: -x[1])
