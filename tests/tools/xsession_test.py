#!/usr/bin/python3
"""The X session harness: servers of depth 24 and 8 with openbox managing
them, the tools run on their display, and nothing of a session left behind,
neither after close() nor when the test's own process is killed."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from tooltest import check, finish  # noqa: E402


def gone(pid, seconds=10):
    """True once pid has ended (a zombie counts as ended)."""
    end = time.monotonic() + seconds
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            return True
        if state in ("Z", "X"):
            return True
        if time.monotonic() > end:
            return False
        time.sleep(0.05)


def check_session(depth):
    with xsession.XSession(size=(320, 240), depth=depth) as x:
        rc, root = x.run(["xwininfo", "-root"])
        check("Depth: %d" % depth in root, "depth %d: root window %s" % (depth, root[-300:]))
        rc, out = x.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        check("window id" in out, "depth %d: openbox does not manage the screen: %s" % (depth, out))
        child = x.popen(["sleep", "600"])
        pids = [p.pid for p in x._procs]
        check(len(pids) == 3, "depth %d: %d processes" % (depth, len(pids)))
    for pid in pids:
        check(gone(pid), "depth %d: process %d outlived the session" % (depth, pid))
    check(child.returncode is not None, "depth %d: the program was not reaped" % depth)


def check_killed_test():
    """A test killed in the middle (as ctest's time-out does) takes its
    session with it."""
    code = ("import sys; sys.path.insert(0, %r); import xsession\n"
            "x = xsession.XSession(size=(320, 240))\n"
            "x.popen(['sleep', '600'])\n"
            "print(' '.join(str(p.pid) for p in x._procs), flush=True)\n"
            "import time; time.sleep(600)\n" % os.path.dirname(os.path.abspath(__file__)))
    test = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        line = test.stdout.readline()
    finally:
        test.send_signal(signal.SIGKILL)
        test.wait(timeout=30)
    pids = [int(p) for p in line.split()]
    check(len(pids) == 3, "killed test: processes %s" % line)
    for pid in pids:
        check(gone(pid), "killed test: process %d outlived it" % pid)


def main():
    xsession.require()
    absent = xsession.missing("openbox", "xprop", "xwininfo")
    check(not absent, "not installed: %s" % absent)
    if absent:
        finish()
    for depth in (24, 8):
        check_session(depth)
    check_killed_test()
    # No window manager asked: none runs.
    with xsession.XSession(size=(320, 240), wm=False) as x:
        rc, out = x.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        check("window id" not in out, "a window manager without being asked: %s" % out)
        check(len(x._procs) == 1, "processes without a window manager: %d" % len(x._procs))
    finish()


main()
