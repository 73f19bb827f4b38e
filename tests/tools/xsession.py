"""An X session of a test's own: Xvfb on a free display, openbox managing it,
and the X tools (xdotool, import, xwininfo, xprop) run against it with time
limits. Everything started here dies with the session, also when the test
fails, raises or is killed.

    import xsession
    xsession.require()                       # exits with SKIP when Xvfb is missing
    check(not xsession.missing("xdotool"))   # any other tool missing is a failure
    with xsession.XSession(size=(1024, 768), depth=24) as x:
        proc = x.popen([PROGRAM, ARG], stdout=subprocess.PIPE)   # DISPLAY set
        p = x.program([PROGRAM, ARG])   # its output read line by line
        # show-view paused at ms: its window once done(pixels) holds
        shot, errors = xsession.paused_view(x, SHOW_VIEW, show, ms, done, env)
        p.wait_line("ready", 30); p.send("quit"); p.end()
        wid = x.find_window("^title$")                           # or None
        wid = x.find_window_of(proc, "^title$")  # a window of that process
        x.xdotool("key", "--window", wid, "space")
        x.geometry(wid)     # (left, top, width, height) of the client area
        x.wait_geometry(wid, want)   # polls until the geometry is want
        x.frame(wid)        # _NET_FRAME_EXTENTS (left, right, top, bottom)
        x.states(wid)       # the atoms of _NET_WM_STATE
        x.capture(wid)      # (width, height, RGB bytes) of the window
        x.set_root_property("_ICC_PROFILE", data)   # None deletes it
        x.capture_within(wid, seconds=60)   # import tried again until then
        x.kill_server()     # the server ends at once, its programs stay
    # the program, openbox and Xvfb are gone here

XSession(size, depth, wm=True): depth 24 by default; 8, 15 and 16 give
servers of those depths. wm=False starts no window manager.
Every wait is bounded: start-up raises XSessionError after start_s
seconds; each tool call has its own time-out (TimeoutExpired).
Tests tell ctest to treat SKIP (77) as a skip (SKIP_RETURN_CODE).
Importing the module makes SIGTERM, SIGINT and SIGHUP end the sessions
before the test ends; every program started here also gets SIGKILL when
the test's process dies (a kill by ctest's time-out included).
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import weakref

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import Lines, check, poll_until, split_pnm, xvfb_display  # noqa: E402

SKIP = 77

_PR_SET_PDEATHSIG = 1
try:
    _libc = ctypes.CDLL(None, use_errno=True)
except OSError:
    _libc = None
_parent = os.getpid()


class XSessionError(RuntimeError):
    pass


def require():
    """Exits with SKIP when Xvfb is missing: a machine without an X server.
    Other tools missing are failures of the test (see missing())."""
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        sys.exit(SKIP)


def missing(*tools):
    """The named programs that are not installed."""
    return [t for t in tools if shutil.which(t) is None]


def _die_with_parent():
    """In a child before exec: killed when the test's process goes (ctest's
    time-out kills only the test itself)."""
    if _libc is not None:
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != _parent:  # the test ended before the call
        os._exit(1)


def _end_group(proc, grace):
    """SIGTERM to the process group of proc, SIGKILL after grace seconds."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    # Whatever is left of the group, the leader included.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass


_live = weakref.WeakSet()


def _on_signal(signum, frame):
    for s in list(_live):
        s.close()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _on_signal)


class XSession:
    def __init__(self, size=(1024, 768), depth=24, wm=True, start_s=30):
        self.size = tuple(size)
        self.depth = depth
        self.display = None
        self._procs = []
        self._home = tempfile.mkdtemp(prefix="xsession-")
        _live.add(self)
        try:
            self._start_server(start_s)
            if wm:
                self._start_wm(start_s)
        except BaseException:
            self.close()
            raise

    # ---- lifetime

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Ends every process of the session, newest first (programs, then
        openbox, then the server). Safe to call twice."""
        while self._procs:
            _end_group(self._procs.pop(), 5)
        if self._home:
            shutil.rmtree(self._home, ignore_errors=True)
            self._home = None

    def __del__(self):
        try:
            self.close()
        except Exception:  # late in the interpreter's shutdown
            pass

    def env(self, **extra):
        """The environment for a program of the session: DISPLAY set, openbox
        and the programs kept from the user's own settings."""
        e = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self._home, "config"))
        e.pop("WAYLAND_DISPLAY", None)
        e.pop("DISPLAY", None)
        if self.display:
            e["DISPLAY"] = self.display
        e.update(extra)
        return e

    def popen(self, args, env=None, **kwargs):
        """Starts a program on the session's display, in a process group of its
        own, ended with the session. env adds to (or overrides) env()."""
        proc = subprocess.Popen(args, env=self.env(**(env or {})), start_new_session=True,
                                preexec_fn=_die_with_parent, **kwargs)
        self._procs.append(proc)
        return proc

    def program(self, args, env=None, cwd=None):
        """A Program of the session: args started by popen, its standard
        input, output and error text pipes."""
        return Program(self, args, env, cwd)

    def stop(self, proc, grace=10):
        """Ends one program started by popen: SIGTERM, SIGKILL after grace
        seconds. Its exit status."""
        _end_group(proc, grace)
        if proc in self._procs:
            self._procs.remove(proc)
        return proc.returncode

    def kill_server(self):
        """Ends the X server at once (SIGKILL), as a server that crashed; the
        programs on it stay to see the connection lost."""
        server = self._server
        if server.poll() is None:
            server.kill()
        server.wait(timeout=10)

    # ---- start-up

    def _start_server(self, start_s):
        w, h = self.size
        proc = self.popen(["Xvfb", "-displayfd", "1", "-screen", "0", "%dx%dx%d" % (w, h, self.depth),
                           "-nolisten", "tcp", "-noreset"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._server = proc
        self.display = xvfb_display(proc, start_s)
        if self.display is None:
            raise XSessionError("Xvfb did not name its display (exit %s)" % proc.poll())
        proc.stdout.close()

    def _start_wm(self, start_s):
        if shutil.which("openbox") is None:
            raise XSessionError("openbox is not installed")
        wm = self.popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + start_s
        # openbox names its check window on the root window once it manages
        # the screen, and its theme once it has read it.
        while time.monotonic() < deadline:
            if wm.poll() is not None:
                raise XSessionError("openbox ended at start (exit %s)" % wm.returncode)
            rc, out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_OB_THEME"], timeout=10)
            if rc == 0 and "window id" in out and "_OB_THEME(" in out:
                return
            time.sleep(0.05)
        raise XSessionError("openbox did not manage the screen within %s s" % start_s)

    # ---- the X tools

    def run(self, args, timeout=20, binary=False):
        """(exit status, standard output) of a tool on the display; the tool is
        killed (and TimeoutExpired raised) after timeout seconds."""
        r = subprocess.run(args, capture_output=True, text=not binary, timeout=timeout, env=self.env(),
                           preexec_fn=_die_with_parent)
        return r.returncode, r.stdout

    def xdotool(self, *args, timeout=20):
        """Runs xdotool with the arguments; its exit status."""
        return self.run(["xdotool"] + [str(a) for a in args], timeout=timeout)[0]

    def find_window(self, name, seconds=20, visible=True):
        """The first window whose name matches the regular expression, as a
        decimal id; None when none shows within seconds."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        end = time.monotonic() + seconds
        while True:
            rc, out = self.run(args)
            if rc == 0 and out.split():
                return out.split()[0]
            if time.monotonic() > end:
                return None
            time.sleep(0.1)

    def find_window_of(self, proc, name=None, seconds=60, visible=True):
        """The first window of the program started as proc (its _NET_WM_PID),
        also matching the regular expression name when given, as a decimal
        id; None when none shows within seconds or the program has ended.
        Each search waits on the server (xdotool's --sync) for a few seconds
        at most, so a slow server cannot hold the test past seconds."""
        args = ["xdotool", "search", "--sync", "--all"] + (["--onlyvisible"] if visible else [])
        args += ["--pid", str(proc.pid)] + (["--name", name] if name else [])
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0 or proc.poll() is not None:
                return None
            try:
                rc, out = self.run(args, timeout=max(1.0, min(left, 5.0)))
            except subprocess.TimeoutExpired:
                continue
            if rc == 0 and out.split():
                return out.split()[0]
            time.sleep(0.1)

    def xwininfo(self, wid):
        """xwininfo's "Key: value" lines for the window as a dict ({} on failure)."""
        rc, out = self.run(["xwininfo", "-id", str(wid)])
        values = {}
        if rc == 0:
            for line in out.splitlines():
                key, sep, value = line.strip().partition(":")
                if sep:
                    values[key.strip()] = value.strip()
        return values

    def geometry(self, wid):
        """(left, top, width, height) of the window's client area on the
        screen, or None."""
        v = self.xwininfo(wid)
        try:
            return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]),
                    int(v["Height"]))
        except (KeyError, ValueError):
            return None

    def wait_geometry(self, wid, want, seconds=30):
        """Polls geometry() until it is want or seconds have passed; the last
        geometry."""
        return poll_until(lambda: self.geometry(wid), lambda g: g == want, seconds)

    def xprop(self, wid, *atoms):
        """xprop's text for the window's properties (all when none named)."""
        return self.run(["xprop", "-id", str(wid)] + list(atoms))[1]

    def frame(self, wid):
        """_NET_FRAME_EXTENTS (left, right, top, bottom) of the window, or
        None when the window manager set none."""
        for line in self.xprop(wid, "_NET_FRAME_EXTENTS").splitlines():
            if line.startswith("_NET_FRAME_EXTENTS") and "=" in line:
                try:
                    return tuple(int(v) for v in line.split("=", 1)[1].split(","))
                except ValueError:
                    return None
        return None

    def states(self, wid):
        """The set of atoms in the window's _NET_WM_STATE."""
        for line in self.xprop(wid, "_NET_WM_STATE").splitlines():
            if line.startswith("_NET_WM_STATE") and "=" in line:
                return {a.strip() for a in line.split("=", 1)[1].split(",") if a.strip()}
        return set()

    def set_root_property(self, name, data):
        """Sets the root window's property name to the bytes data (8-bit
        CARDINAL, as _ICC_PROFILE is stored), or deletes it when data is
        None. Raises XSessionError when the display cannot be opened."""
        x11 = _xlib()
        if x11 is None:
            raise XSessionError("libX11 cannot be loaded")
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise XSessionError("cannot open display %s" % self.display)
        try:
            root = x11.XDefaultRootWindow(dpy)
            atom = x11.XInternAtom(dpy, name.encode(), 0)
            if data is None:
                x11.XDeleteProperty(dpy, root, atom)
            else:
                x11.XChangeProperty(dpy, root, atom, _XA_CARDINAL, 8, _PROP_MODE_REPLACE, bytes(data), len(data))
            x11.XSync(dpy, 0)
        finally:
            x11.XCloseDisplay(dpy)

    def capture(self, wid, timeout=60):
        """(width, height, RGB bytes) of the window's pixels (ImageMagick's
        import), or None when import failed."""
        r = subprocess.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"], capture_output=True,
                           timeout=timeout, env=self.env(), preexec_fn=_die_with_parent)
        if r.returncode != 0 or not r.stdout.startswith(b"P6"):
            return None
        try:
            return split_pnm(r.stdout)
        except ValueError:
            return None

    def capture_within(self, wid, seconds=60, each=15):
        """The window's pixels as capture() gives them, import tried again
        (each attempt limited to each seconds) until one succeeds or seconds
        have passed; None then. A loaded server can hold one import up for
        long, a window being mapped or laid out again can fail it."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                shot = self.capture(wid, timeout=max(1.0, min(left, each)))
            except subprocess.TimeoutExpired:
                shot = None
            if shot is not None:
                return shot
            time.sleep(0.2)


class Program:
    """A program of a session that takes lines on its standard input and
    writes lines: its standard output (each line stripped) and error read by
    threads as they come (tooltest.Lines: out, err); seen holds the output
    lines the waits took."""

    def __init__(self, session, args, env=None, cwd=None):
        self.session = session
        self.proc = session.popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, cwd=cwd)
        self.out = Lines(self.proc.stdout, strip=True)
        self.err = Lines(self.proc.stderr)
        self.seen = self.out.seen

    def wait_line(self, test, seconds):
        """The first output line from now on that passes test (a function
        or the line itself), or None."""
        return self.out.wait_line(test, seconds)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def end(self, grace=10):
        """Ends the program (SIGTERM, SIGKILL after grace seconds); its exit
        status."""
        return self.session.stop(self.proc, grace)


def paused_view_env(view, tmp):
    """For paused_view: (what the machine lacks, or None; the environment
    for show-view with tmp as its runtime folder, or None when it cannot
    run). Xvfb missing is a lack; openbox or import missing fails a check."""
    if view is None:
        return "no show-view given", None
    if shutil.which("Xvfb") is None:
        return "Xvfb is not installed", None
    absent = missing("openbox", "import")
    check(not absent, "show-view: not installed: %s" % absent)
    if absent:
        return None, None
    return None, {"SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy", "ASAN_OPTIONS": "detect_leaks=0",
                  "XDG_RUNTIME_DIR": tmp}


def paused_view(session, view, show, ms, done, env, start_s=60, line_s=30, settle_s=20):
    """show-view (the program view) on show in session, paused and sought to
    ms: (its window's pixels once done accepts them, else the last capture
    or None; what went wrong, a list of texts). Ends the viewer."""
    shots, errors = paused_views(session, view, show, [(ms, done)], env, start_s, line_s, settle_s)
    return shots[0], errors


def paused_views(session, view, show, stops, env, start_s=60, line_s=30, settle_s=20):
    """As paused_view, one viewer sought in turn to each (ms, done) of stops:
    (a capture or None for each stop; what went wrong, each text naming its
    time)."""
    errors = []
    shots = [None] * len(stops)
    viewer = session.program([view, show], env)
    try:
        if viewer.wait_line("event 1", start_s) is None:
            errors.append("no first frame (%s)" % viewer.err.text()[-300:])
            return shots, errors
        viewer.send("pause")
        wid = None
        for i, (ms, done) in enumerate(stops):
            viewer.send("seek %d" % ms)
            if viewer.wait_line(lambda line: line.startswith("event 2 %d " % ms), line_s) is None:
                errors.append("no position report at %d" % ms)
            wid = wid or session.find_window_of(viewer.proc, "^show-view$")
            if wid is None:
                errors.append("no window")
                return shots, errors
            shots[i] = poll_until(lambda: session.capture_within(wid, settle_s), done, settle_s)
    finally:
        status = viewer.end()
        if status != 0:
            errors.append("exit status %s" % status)
    return shots, errors


_XA_CARDINAL = 6
_PROP_MODE_REPLACE = 0
_x11 = []


def _xlib():
    """libX11 through ctypes with the few calls set_root_property makes, or
    None when it cannot be loaded."""
    if not _x11:
        try:
            lib = ctypes.CDLL("libX11.so.6")
        except OSError:
            return None
        p, ul = ctypes.c_void_p, ctypes.c_ulong
        lib.XOpenDisplay.restype, lib.XOpenDisplay.argtypes = p, [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype, lib.XDefaultRootWindow.argtypes = ul, [p]
        lib.XInternAtom.restype, lib.XInternAtom.argtypes = ul, [p, ctypes.c_char_p, ctypes.c_int]
        lib.XChangeProperty.argtypes = [p, ul, ul, ul, ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        lib.XDeleteProperty.argtypes = [p, ul, ul]
        lib.XSync.argtypes = [p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [p]
        _x11.append(lib)
    return _x11[0]


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as they are read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Grabber:
    """The pixels of one window straight from the X server (XGetImage): a
    grab of a small window takes a millisecond or two, where import takes
    tens of milliseconds to start."""

    def __init__(self, display, wid):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display)
        self.wid = int(wid)

    def pixel(self, x, y):
        """The window's (r, g, b) at (x, y), or None."""
        image = self.x.XGetImage(self.display, self.wid, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                return None
            return im.data[2], im.data[1], im.data[0]
        finally:
            self.x.XDestroyImage(image)

    def grab(self, w, h):
        """An h x w x 3 array (numpy) of the window's RGB, or None."""
        import numpy as np
        image = self.x.XGetImage(self.display, self.wid, 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                return None
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            rows = np.frombuffer(raw, np.uint8).reshape(im.height, im.bytes_per_line)[:, :4 * im.width]
            bgrx = rows.reshape(im.height, im.width, 4)
            return bgrx[:, :, 2::-1].astype(np.int64)
        finally:
            self.x.XDestroyImage(image)

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None
