#!/usr/bin/python3
"""The player prints the current slide through a print server of the test's
own: cupsd in the foreground on a temporary folder (its own configuration,
spool, logs and a unix socket; no network), one queue with the PDF printer
description of cups-filters whose device is a file of that folder, made the
default and named to the player by CUPS_SERVER. The player runs on an X
server of the test's own; a click on the slide's box (action "print")
prints:

- the PDF holds one image, of the slide's size, that equals show-record's
  frame of the show at the same time within 3 levels;
- with no print server answering (CUPS_SERVER naming a socket nobody
  listens on) nothing is printed, the failure is logged and the show plays
  on.

program_print_test.py VEKPLAYER SHOW-RECORD
Every wait is bounded; cupsd and the X session die with the test. Skips
only when Xvfb, cupsd or lp is missing.
"""
import grp
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tooltest  # noqa: E402
import xsession  # noqa: E402
from tooltest import check, finish, pixels, recorded_frame  # noqa: E402

VEKPLAYER, RECORD = (os.path.abspath(a) for a in sys.argv[1:3])
# Generous for the sanitizer build on a loaded machine.
START_S = 90
PRINT_S = 60
W, H = 320, 180
PDF_PRINTER = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"
# The slide is still: every show time after its start gives the same frame.
SHOW_TIME_MS = 3000


def write_png(path, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgb[y * W * 3:(y + 1) * W * 3] for y in range(H))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_show(folder):
    """A still slide: a picture of gradients under a yellow box whose click
    prints. The picture shows any turn, flip or shift of the print."""
    rgb = bytearray()
    for y in range(H):
        for x in range(W):
            rgb += bytes(((x * 255) // (W - 1), (y * 255) // (H - 1), 255 - ((x + y) * 255) // (W + H - 2)))
    write_png(os.path.join(folder, "pic.png"), bytes(rgb))
    lines = ["[Main]", "VekVersion=8.1", "minorversion=34", "opt_scr_full=0", "opt_withoutborder=0",
             "opt_scr_width=%d" % W, "opt_scr_height=%d" % H, "opt_scr_caption=vektest",
             "[Times]", "opt_slidescount=1", "opt_synchpos1=600000",
             "[Slide1]", "bstyle=2", "bfn=pic.png",
             "object Container:Root",
             "object Card:Box", "GUID={B1}", "Size=100,70", "FillMode=Solid", "Color1=#FFFF00", "Action=print",
             "object k0:KeyPoint", "Time=0", "Position=0,0", "ScaleX=50", "ScaleY=50", "end",
             "end", "end"]
    path = os.path.join(folder, "print.vek")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


class PrintServer:
    """cupsd on a folder of its own with one PDF queue writing out.pdf there."""

    def __init__(self):
        # Filters run as the server's user (lp when the test runs as root):
        # they must reach the spool through the folder.
        self.dir = tempfile.mkdtemp(prefix="vekplayer-cups-")
        os.chmod(self.dir, 0o755)
        self.socket = os.path.join(self.dir, "cups.sock")
        self.pdf = os.path.join(self.dir, "out.pdf")
        self.proc = None
        for sub in ("root", "spool", "state", "cache", "log"):
            os.makedirs(os.path.join(self.dir, sub))
        os.makedirs(os.path.join(self.dir, "spool", "tmp"))
        os.chmod(os.path.join(self.dir, "spool", "tmp"), 0o1777)
        with open(os.path.join(self.dir, "cupsd.conf"), "w") as f:
            f.write("Listen %s\nLogLevel debug\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n" % self.socket)
        with open(os.path.join(self.dir, "cups-files.conf"), "w") as f:
            f.write("ServerRoot {d}/root\nRequestRoot {d}/spool\nTempDir {d}/spool/tmp\nStateDir {d}/state\n"
                    "CacheDir {d}/cache\nAccessLog {d}/log/access_log\nErrorLog {d}/log/error_log\n"
                    "PageLog {d}/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                    "FileDevice Yes\n".format(d=self.dir))
            if os.getuid() != 0:
                # The queue is set up by the test's own user: its group
                # administers the server.
                f.write("SystemGroup %s\n" % grp.getgrgid(os.getgid()).gr_name)

    def env(self):
        return dict(os.environ, CUPS_SERVER=self.socket)

    def tool(self, args):
        r = subprocess.run(args, capture_output=True, text=True, timeout=30, env=self.env())
        return r.returncode, r.stdout + r.stderr

    def start(self):
        """Starts the server and its queue; an error text, or None."""
        log = open(os.path.join(self.dir, "log", "cupsd.out"), "wb")
        self.proc = subprocess.Popen(["cupsd", "-f", "-c", os.path.join(self.dir, "cupsd.conf"), "-s",
                                      os.path.join(self.dir, "cups-files.conf")],
                                     stdout=log, stderr=log, start_new_session=True,
                                     preexec_fn=xsession._die_with_parent)
        log.close()
        end = time.monotonic() + 30
        while True:
            if self.proc.poll() is not None:
                return "cupsd ended at start (%s): %s" % (self.proc.returncode, self.log_tail())
            rc, out = self.tool(["lpstat", "-r"])
            if rc == 0 and "is running" in out and "not running" not in out:
                break
            if time.monotonic() > end:
                return "cupsd did not answer within 30 s"
            time.sleep(0.1)
        rc, out = self.tool(["lpadmin", "-p", "vektest", "-E", "-v", "file://" + self.pdf, "-P", PDF_PRINTER])
        if rc != 0:
            return "lpadmin: " + out
        rc, out = self.tool(["lpadmin", "-d", "vektest"])
        return None if rc == 0 else "lpadmin -d: " + out

    def log_tail(self):
        try:
            with open(os.path.join(self.dir, "log", "error_log"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-2000:]
        except OSError:
            return ""

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def pdf_images(pdf):
    """The rows of pdfimages -list for the file (None when it fails)."""
    r = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return None
    return [line.split() for line in r.stdout.splitlines()[2:] if line.strip()]


def wait_printed(server, seconds=PRINT_S):
    """The image rows of the printed PDF once the queue has finished it, or
    None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rc, out = server.tool(["lpstat", "-W", "completed", "-o", "vektest"])
        if rc == 0 and out.strip() and os.path.exists(server.pdf):
            return pdf_images(server.pdf)
        time.sleep(0.2)
    return None


def record_frame(tmp, show, ms):
    """show-record's frame at ms, (width, height, RGB bytes), or None."""
    return recorded_frame(RECORD, show, ms, (W, H), os.path.join(tmp, "rec"), tmp)


def read_log(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def click_print(x, tmp, show, cups_server, what):
    """Starts the player, clicks the box once the window shows and returns
    (process, log path, whether the player took its snapshot)."""
    env = dict(SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=tmp,
               XDG_STATE_HOME=os.path.join(tmp, "state"), ASAN_OPTIONS="detect_leaks=0", CUPS_SERVER=cups_server)
    log_name = os.path.join(tmp, what + ".log")
    with open(log_name, "wb") as log:
        proc = x.popen([VEKPLAYER, show, "-log"], env=env, stdout=subprocess.DEVNULL, stderr=log)
    wid = x.find_window("^vektest$", seconds=START_S)
    check(wid is not None, "%s: the window shows" % what)
    if wid is None:
        return proc, log_name, False
    # Clicks count after the window's first second; a click that came too
    # early (a slow start) is given again.
    time.sleep(1.5)
    snap = False
    for _ in range(3):
        x.xdotool("mousemove", "--window", wid, W // 2, H // 2)
        x.xdotool("click", "--window", wid, "1")
        end = time.monotonic() + 20
        while time.monotonic() < end and "********************* Image " not in read_log(log_name):
            time.sleep(0.2)
        snap = "********************* Image %d %d" % (W, H) in read_log(log_name)
        if snap:
            break
    check(snap, "%s: the click took a snapshot of the slide's size" % what)
    return proc, log_name, snap


def printed(x, tmp, show):
    failed_before = len(tooltest.failures)
    server = PrintServer()
    try:
        error = server.start()
        check(error is None, "the print server starts: %s" % error)
        if error:
            return
        proc, log_name, snap = click_print(x, tmp, show, server.socket, "printed")
        rows = wait_printed(server) if snap else None
        check(rows is not None and len(rows) == 1, "printed: the PDF holds one image (%s)" % rows)
        if rows is not None and len(rows) == 1:
            subprocess.run(["pdfimages", "-png", server.pdf, os.path.join(tmp, "img")], check=True, timeout=60)
            image = pixels(os.path.join(tmp, "img-000.png"))
            frame = record_frame(tmp, show, SHOW_TIME_MS)
            check(frame is not None, "printed: show-record's frame")
            check(image[:2] == (W, H), "printed: the image is the slide's size (%s)" % (image[:2],))
            if frame is not None and image[:2] == frame[:2]:
                worst = max(abs(a - b) for a, b in zip(image[2], frame[2]))
                print("printed: %d x %d, worst difference from show-record's frame %d" % (W, H, worst))
                check(worst <= 3, "printed: the image equals show-record's frame within 3 (worst %d)" % worst)
        check(proc.poll() is None, "printed: the show plays on")
        x.stop(proc)
        if len(tooltest.failures) > failed_before:
            print("--- player log\n%s\n--- print server log\n%s\n---" % (read_log(log_name)[-3000:],
                                                                        server.log_tail()))
    finally:
        server.stop()


def no_server(x, tmp, show):
    """No print server answers: nothing printed, the failure logged."""
    socket = os.path.join(tmp, "nobody.sock")
    proc, log_name, snap = click_print(x, tmp, show, socket, "no-server")
    end = time.monotonic() + PRINT_S
    while time.monotonic() < end and "Print: " not in read_log(log_name):
        time.sleep(0.2)
    log = read_log(log_name)
    check(snap and "was not handed to the print service (shell result 31)" in log,
          "no server: the failure is logged")
    check(proc.poll() is None, "no server: the show plays on")
    x.stop(proc)


def main():
    xsession.require()
    lacking = [t for t in ("cupsd", "lp", "lpadmin", "lpstat") if shutil.which(t) is None and
               not os.path.exists(os.path.join("/usr/sbin", t))]
    if lacking:
        print("SKIP: no print server: %s missing" % " ".join(lacking))
        sys.exit(xsession.SKIP)
    tools = xsession.missing("pdfimages", "xdotool", "convert")
    check(not tools, "tools missing: %s" % tools)
    check(os.path.exists(PDF_PRINTER), "the PDF printer description of cups-filters: %s" % PDF_PRINTER)
    if tools or not os.path.exists(PDF_PRINTER):
        finish()
    tmp = tempfile.mkdtemp(prefix="vekplayer-print-")
    try:
        show = make_show(tmp)
        with xsession.XSession(size=(640, 480), depth=24, wm=False) as x:
            printed(x, tmp, show)
            no_server(x, tmp, show)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


main()
