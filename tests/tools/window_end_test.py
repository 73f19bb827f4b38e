"""How a program on the window layer ends, seen from outside (form-probe
--hold keeps its window open until it is told to end):

- SIGTERM and SIGINT end it at once through its own clean-up: status 0,
  within a few seconds, on SDL's offscreen driver and on an X server;
- when its X server goes away it ends at once with status 1 and one line
  naming the lost connection (no exception from the clean-up of timers or
  threads), and its single-instance lock file is gone with it.

Each run has $XDG_RUNTIME_DIR on a private folder of its own, which must be
left with nothing but the empty temporary root.

Argument: form-probe.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, start_xvfb, stop  # noqa: E402

TOOL = sys.argv[1]
# Generous for a loaded machine and the sanitizer build; today's faults
# took 10 s (a lost server) or for ever (signals).
LIMIT_S = 5


def leftovers(runtime):
    return sorted(p for p in os.listdir(runtime) if p != "ORVANE_TEMP_ROOT1" or os.listdir(os.path.join(runtime, p)))


def hold(tmp, env, name):
    """form-probe --hold started and holding its window, or None."""
    runtime = os.path.join(tmp, "runtime-" + name)
    os.makedirs(runtime, mode=0o700)
    os.chmod(runtime, 0o700)
    env = dict(env, XDG_RUNTIME_DIR=runtime, ASAN_OPTIONS="detect_leaks=0")
    proc = subprocess.Popen([TOOL, os.path.join(tmp, name + ".png"), "--hold"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=tmp, text=True)
    deadline = time.monotonic() + 60
    for line in proc.stdout:
        if line.strip() == "holding":
            return proc, runtime
        if time.monotonic() > deadline:
            break
    check(False, "%s: form-probe --hold never held (%s)" % (name, proc.poll()))
    stop(proc)
    return None, runtime


def ended_within(proc, seconds):
    """(status, seconds taken, standard error); status None when it did not end."""
    start = time.monotonic()
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        stop(proc)
        return None, seconds, proc.stderr.read()
    return proc.returncode, time.monotonic() - start, proc.stderr.read()


def main():
    offscreen = dict(os.environ, SDL_VIDEODRIVER="offscreen")
    offscreen.pop("DISPLAY", None)
    with tempfile.TemporaryDirectory() as tmp:
        for sig in (signal.SIGTERM, signal.SIGINT):
            name = "offscreen-" + sig.name
            proc, runtime = hold(tmp, offscreen, name)
            if not proc:
                continue
            proc.send_signal(sig)
            status, took, err = ended_within(proc, LIMIT_S)
            check(status == 0, "%s: status %s after %.1f s (%s)" % (name, status, took, err.strip()[-300:]))
            check(not leftovers(runtime), "%s: left %s" % (name, leftovers(runtime)))

        if not shutil.which("Xvfb"):
            finish(skipped="the X server cases (no Xvfb)")
        for case in ("SIGTERM", "server-lost"):
            xvfb, display = start_xvfb()
            if not xvfb:
                check(False, "Xvfb did not start")
                continue
            try:
                env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11")
                name = "x11-" + case
                proc, runtime = hold(tmp, env, name)
                if not proc:
                    continue
                if case == "SIGTERM":
                    proc.send_signal(signal.SIGTERM)
                else:
                    xvfb.kill()
                    xvfb.wait()
                status, took, err = ended_within(proc, LIMIT_S)
                print("%s: status %s after %.2f s" % (name, status, took))
                if case == "SIGTERM":
                    check(status == 0, "%s: status %s after %.1f s (%s)" % (name, status, took, err.strip()[-300:]))
                else:
                    check(status == 1, "%s: status %s after %.1f s (%s)" % (name, status, took, err.strip()[-300:]))
                    check("lost the connection to the X server" in err, "%s: no reason given: %r" % (name, err))
                    check("xception" not in err and "TMultiTimer" not in err, "%s: %r" % (name, err))
                check(not leftovers(runtime), "%s: left %s" % (name, leftovers(runtime)))
            finally:
                stop(xvfb)
    finish()


main()
