#!/usr/bin/python3
"""Every tool sees what the player shows.

show_paths_test.py SLIDE-RENDER SHOW-RECORD SHOW-DUMP SHOW-PACK MUSIC-DESCRIBE [SHOW-VIEW]

One table. Each row is a small show written here (pictures made by
ImageMagick and ffmpeg at test time), played by the engine (show-record,
one frame at a show time) and drawn by the player's slide cache in the
engine's slide frame (slide-render --frame) at the same show times: the two
frames equal within one level per channel, and probes of each frame show
what the player shows there. The rows: documents written with a UTF-8 byte
order mark and in UTF-16 LE; a packed show whose "FileMap" names its
background and whose "RotationState" turns a picture; a project whose
pictures lie in a macro folder outside its folder and under an absolute
name that no longer exists (the player finds nothing there, not the file of
that name beside the document); TIFF and WebP pictures; a show with colour
management; a show that keeps its design size in a larger view
("opt_scr_fullfixedsize"); a show whose slides all last 0, which plays
with nothing to load. The show viewer (show-view, full screen on an X
server of the frame's size, paused and sought to the row's time) shows
each row's frame within a level of show-record's (not the show of no
length, which ends there at once); where a slide draws nothing (a
background picture not found) all three show the main window's black;
without
Xvfb that column alone is skipped. Then the text of a document in the code page
as show-dump prints it; a recording script's wheel, which the main window
keeps at 0 and "opt_lockwheel" stops, and its clicks, which the main window
ignores for a second after its start, and a jump to a slide, after which
the show runs on only once the engine covers the time, and a click while
the show hides the pointer, which runs the mapped mouse action alone; and
a packed show of format version 32, which every tool refuses as the player
does.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, pixels, run  # noqa: E402

RENDER, RECORD, DUMP, PACK, MUSIC = sys.argv[1:6]
VIEW = sys.argv[6] if len(sys.argv) > 6 else None
# Bounds on the viewer's waits, only reached when it fails; generous for the
# sanitizer build on a loaded machine.
START_S, LINE_S, SETTLE_S = 60, 30, 20
W, H = 160, 120
RED, BLUE, GREEN = (192, 0, 0), (0, 0, 192), (0, 160, 64)


def document(slides, main="", times=None):
    """A show of W x H whose slides are backgrounds (bstyle lines, then an
    empty root unless the slide brings its own), 2 s each."""
    times = times or [2000 * (i + 1) for i in range(len(slides))]
    text = "[Main]\nopt_scr_width=%d\nopt_scr_height=%d\n%s[Times]\nopt_slidescount=%d\n" % (W, H, main, len(slides))
    text += "".join("opt_synchpos%d=%d\n" % (i + 1, t) for i, t in enumerate(times))
    for i, background in enumerate(slides):
        root = "" if "object Container:Root" in background else "object Container:Root\nend\n"
        text += "[Slide%d]\n%s%s" % (i + 1, background, root)
    return text


def picture(name, colour, size=(W, H), extra=()):
    subprocess.run(["convert", "-size", "%dx%d" % size, "xc:rgb(%d,%d,%d)" % colour] + list(extra) +
                   ["-depth", "8", "-strip", name], check=True, timeout=60)


def at(img, x, y):
    w, _, data = img
    i = (y * w + x) * 3
    return tuple(data[i:i + 3])


def near(got, want, tolerance=2):
    return max(abs(a - b) for a, b in zip(got, want)) <= tolerance


def frames(show, ms, tmp, size=None):
    """(show-record's frame, slide-render's frame) at show time ms."""
    sized = ["--size", "%dx%d" % size] if size else []
    tag = "%s-%d" % (os.path.basename(show), ms)
    out = os.path.join(tmp, "rec-" + tag)
    r = run([RECORD, show, out, "--from", str(ms), "--to", str(ms)] + sized, timeout=300)
    check(r.returncode == 0, "%s: show-record: exit %d %s" % (tag, r.returncode, r.stderr[-300:]))
    recorded = pixels(os.path.join(out, "000000.png")) if r.returncode == 0 else None
    png = os.path.join(tmp, "frame-%s.png" % tag)
    r = run([RENDER, show, "--frame", str(ms), png] + sized, timeout=300)
    check(r.returncode == 0, "%s: slide-render: exit %d %s" % (tag, r.returncode, r.stderr[-300:]))
    drawn = pixels(png) if r.returncode == 0 else None
    return recorded, drawn


def same_frames(label, show, ms, probes, tmp, size=None):
    """Both frames equal within a level, and each probe (x, y, test, what)
    holds in both."""
    recorded, drawn = frames(show, ms, tmp, size)
    if recorded is None or drawn is None:
        return recorded
    check(recorded[:2] == drawn[:2], "%s at %d: sizes %s and %s" % (label, ms, recorded[:2], drawn[:2]))
    if recorded[:2] == drawn[:2]:
        worst = max(abs(a - b) for a, b in zip(recorded[2], drawn[2]))
        check(worst <= 1, "%s at %d: show-record and slide-render differ by %d" % (label, ms, worst))
    for x, y, test, what in probes:
        for tool, img in (("show-record", recorded), ("slide-render", drawn)):
            check(test(at(img, x, y)), "%s at %d: %s: (%d, %d) is %s, want %s" % (label, ms, tool, x, y,
                                                                              at(img, x, y), what))
    return recorded


def worst_difference(a, b):
    if a is None or b is None or a[:2] != b[:2]:
        return None
    return max(abs(x - y) for x, y in zip(a[2], b[2]))


def viewed_frames(shown, tmp):
    """show-view's window for each (label, show, ms, probes, recorded
    frame or None, size): the show full screen on a server of that size,
    paused, sought to ms, its window captured until it equals the recorded
    frame within a level (or, without one, until the probes hold), the
    probes checked on it. What the machine lacks, or None."""
    import xsession
    lacks, env = xsession.paused_view_env(VIEW, tmp)
    if env is None:
        return lacks
    for size in sorted({row[5] for row in shown}):
        with xsession.XSession(size=size) as x:
            for label, show, ms, probes, recorded, frame in shown:
                if frame != size:
                    continue

                def probed(got):
                    return got is not None and got[:2] == frame and all(test(at(got, px, py))
                                                                        for px, py, test, _ in probes)

                def done(got):
                    return worst_difference(got, recorded) in (0, 1) if recorded else probed(got)
                shot, errors = xsession.paused_view(x, VIEW, show, ms, done, env, START_S, LINE_S, SETTLE_S)
                for error in errors:
                    check(False, "%s: show-view: %s" % (label, error))
                check(shot is not None and shot[:2] == frame, "%s: show-view's window is %s, want %s" %
                      (label, shot and shot[:2], frame))
                if shot is None or shot[:2] != frame:
                    continue
                for px, py, test, what in probes:
                    check(test(at(shot, px, py)), "%s at %d: show-view: (%d, %d) is %s, want %s" %
                          (label, ms, px, py, at(shot, px, py), what))
                if recorded is None:
                    continue
                worst = worst_difference(shot, recorded)
                middle = [at(img, img[0] // 2, img[1] // 2) for img in (shot, recorded)]
                check(worst is not None and worst <= 1, "%s at %d: show-view's window differs from show-record's "
                      "frame by %s (middle %s and %s)" % (label, ms, worst, middle[0], middle[1]))
    return None


def is_(colour):
    return lambda p: near(p, colour)


def is_not(colour):
    return lambda p: not near(p, colour, 24)


def pack(folder, out):
    r = run([PACK, folder, out])
    check(r.returncode == 0, "show-pack %s: %s" % (folder, r.stderr))
    return r.returncode == 0


with tempfile.TemporaryDirectory() as tmp:
    def folder(name):
        path = os.path.join(tmp, name)
        os.makedirs(path)
        return path

    solid = "bstyle=1\nbcolor=$C00000\n"
    rows = []

    # Documents with a byte order mark: UTF-8 and UTF-16 LE.
    d = folder("bom")
    text = document([solid])
    for name, data in (("utf8.vek", b"\xef\xbb\xbf" + text.encode()),
                       ("utf16.vek", b"\xff\xfe" + text.encode("utf-16-le"))):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        rows.append((name, os.path.join(d, name), 1000, [(80, 60, is_(RED), RED)], None))

    # A packed show: its file map names the background, its orientation
    # table turns a portrait picture (red above blue) clockwise, so blue
    # comes to the left and red to the right.
    d = folder("mapped")
    picture(os.path.join(d, "green.png"), GREEN)
    subprocess.run(["convert", "-size", "%dx%d" % (H, W // 2), "xc:rgb(%d,%d,%d)" % RED, "-size",
                    "%dx%d" % (H, W // 2), "xc:rgb(%d,%d,%d)" % BLUE, "-append", "-depth", "8", "-strip",
                    os.path.join(d, "turn.png")], check=True, timeout=60)
    doc = document(["bstyle=2\nbfn=C:\\old\\pictures\\green.png\nbsize=100\n",
                    "bstyle=2\nbfn=turn.png\nbsize=100\n"])
    doc += '[FileMap]\n"C:\\old\\pictures\\green.png"="green.png"\n[RotationState]\n;"turn.png"=6\n'
    with open(os.path.join(d, "Project.vek"), "w") as f:
        f.write(doc)
    if pack(d, os.path.join(tmp, "mapped.bin")):
        rows.append(("file map", os.path.join(tmp, "mapped.bin"), 1000, [(80, 60, is_(GREEN), GREEN)], None))
        rows.append(("orientation", os.path.join(tmp, "mapped.bin"), 3000,
                     [(30, 60, is_(BLUE), BLUE), (130, 60, is_(RED), RED)], None))

    # A project: a picture in its macro folder outside its folder, and an
    # absolute name that no longer exists (a file of its last name lies
    # beside the document, which the player does not take).
    d = folder("project")
    shared = folder("shared")
    picture(os.path.join(shared, "m.png"), GREEN)
    picture(os.path.join(d, "gone.png"), BLUE)
    doc = document(["bstyle=2\nbfn=%PICS%\\m.png\nbsize=100\n",
                    "bstyle=2\nbfn=C:\\no\\such\\folder\\gone.png\nbsize=100\n"])
    doc += "[PathModifiers]\nCount=1\nEnv0=%PICS%\nPath0=..\\shared\nDef0=0\n"
    with open(os.path.join(d, "Project.vek"), "w") as f:
        f.write(doc)
    rows.append(("macro folder", os.path.join(d, "Project.vek"), 1000, [(80, 60, is_(GREEN), GREEN)], None))
    through = os.path.join(d, "Project.vek")
    rows.append(("absolute name", os.path.join(d, "Project.vek"), 3000,
                 [(80, 60, is_not(BLUE), "not the file beside the document"),
                  (80, 60, is_((0, 0, 0)), "the main window's black under a picture not found")], None))

    # TIFF and WebP pictures.
    d = folder("stills")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=0x00A040:s=%dx%d" % (W, H),
                    "-frames:v", "1", "-pix_fmt", "rgb24", os.path.join(d, "p.tif")], check=True, timeout=60)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=0xC00000:s=%dx%d" % (W, H),
                    "-frames:v", "1", "-lossless", "1", os.path.join(d, "p.webp")], check=True, timeout=60)
    with open(os.path.join(d, "Project.vek"), "w") as f:
        f.write(document(["bstyle=2\nbfn=p.tif\nbsize=100\n", "bstyle=2\nbfn=p.webp\nbsize=100\n"]))
    rows.append(("TIFF", os.path.join(d, "Project.vek"), 1000, [(80, 60, is_(GREEN), GREEN)], None))
    rows.append(("WebP", os.path.join(d, "Project.vek"), 3000, [(80, 60, is_(RED), RED)], None))

    # Colour management: the show's colours converted into its profile.
    d = folder("managed")
    with open(os.path.join(d, "Project.vek"), "w") as f:
        f.write(document([solid], "ColorManagement=AdobeRGB\n"))
    rows.append(("colour management", os.path.join(d, "Project.vek"), 1000,
                 [(80, 60, is_not(RED), "converted from %s" % (RED,))], None))

    # The design size kept in a larger view: a quarter of it, in the middle.
    d = folder("fixed")
    with open(os.path.join(d, "Project.vek"), "w") as f:
        f.write(document([solid], "opt_scr_fullfixedsize=1\n"))
    rows.append(("full fixed size", os.path.join(d, "Project.vek"), 1000,
                 [(2 * W // 2, 2 * H // 2, is_(RED), RED)], (2 * W, 2 * H)))

    # A show whose slides all last 0: played, with nothing to load, as
    # the engine draws it.
    d = folder("zero")
    with open(os.path.join(d, "Project.vek"), "w") as f:
        f.write(document([solid, "bstyle=1\nbcolor=$0000C0\n"], times=[0, 0]))
    rows.append(("slides of no length", os.path.join(d, "Project.vek"), 0, [(80, 60, is_((0, 0, 0)), "black")],
                 None))

    shown = []
    for label, show, ms, probes, size in rows:
        recorded = same_frames(label, show, ms, probes, tmp, size)
        # A show of no length ends in the viewer at once.
        if recorded is not None and label != "slides of no length":
            shown.append((label, show, ms, probes, recorded, recorded[:2]))
    skipped = viewed_frames(shown, tmp)

    # A frame that draws nothing shows the main window's colour, never an
    # earlier frame: a recording from the macro folder's green slide into
    # the slide whose picture is not found.
    out = os.path.join(tmp, "rec-through")
    r = run([RECORD, through, out, "--from", "1000", "--to", "3000", "--fps", "2"], timeout=300)
    check(r.returncode == 0, "through: show-record: exit %d %s" % (r.returncode, r.stderr[-300:]))
    if r.returncode == 0:
        shots = sorted(f for f in os.listdir(out) if f.endswith(".png"))
        seen = [at(pixels(os.path.join(out, f)), 80, 60) for f in shots]
        check(len(seen) == 5 and near(seen[0], GREEN) and near(seen[-1], (0, 0, 0)),
              "through: show-record's frames show %s, want green first and black last" % seen)

    # Text in the code page, as show-dump prints it.
    d = folder("codepage")
    doc = document(["bstyle=1\nbcolor=$000000\nobject Container:Root\nobject T:Text\nGUID={1}\n"
                    "Text=\"Gr\u00f6\u00dfe \u00e9t\u00e9\"\nend\nend\n"])
    with open(os.path.join(d, "Project.vek"), "wb") as f:
        f.write(doc.encode("cp1252"))
    r = run([DUMP, os.path.join(d, "Project.vek"), "--slide", "0"])
    check(r.returncode == 0 and 'line "Gr\u00f6\u00dfe \u00e9t\u00e9"' in r.stdout.decode(errors="replace"),
          "code page text: %d %s" % (r.returncode, r.stdout.decode(errors="replace")[-200:]))

    # The main window's wheel in a recording script: a turn up at the
    # start seeks to 0 (not below it); a show with "opt_lockwheel" does not
    # move.
    d = folder("wheel")
    two = ["bstyle=1\nbcolor=$C00000\n", "bstyle=1\nbcolor=$0000C0\n"]
    for name, main, turn, want in (("free", "", "1", ["seek\t0"]), ("locked", "opt_lockwheel=1\n", "-4", [])):
        show = os.path.join(d, name + ".vek")
        with open(show, "w") as f:
            f.write(document(two, main))
        script = os.path.join(d, name + ".txt")
        with open(script, "w") as f:
            f.write("200 wheel %s 80 60\n" % turn)
        out = os.path.join(tmp, "wheel-" + name)
        r = run([RECORD, show, out, "--fps", "10", "--from", "0", "--to", "600", "--input", script], timeout=300)
        check(r.returncode == 0, "wheel %s: exit %d %s" % (name, r.returncode, r.stderr[-300:]))
        if r.returncode == 0:
            with open(os.path.join(out, "actions.tsv")) as f:
                done = ["\t".join(line.split("\t")[2:]) for line in f.read().splitlines() if "\tdone\t" in line]
            check(done == want, "wheel %s: carried out %s, want %s" % (name, done, want))
            last = pixels(os.path.join(out, "000006.png"))
            check(near(at(last, 80, 60), RED), "wheel %s: the show moved to %s" % (name, at(last, 80, 60)))

    # The main window's quiet time: a click in the first second after the
    # start does nothing, one after it runs the box's jump to slide 2.
    d = folder("quiet")
    box = ("bstyle=1\nbcolor=$C00000\nobject Container:Root\nobject B:Box\nGUID={B0}\nSize=100,100\n"
           "Action=gotoslide(2)\nobject k0:KeyPoint\nTime=0\nPosition=0,0\nScaleX=100\nScaleY=100\nend\nend\n"
           "end\n")
    show = os.path.join(d, "Project.vek")
    with open(show, "w") as f:
        f.write(document([box, "bstyle=1\nbcolor=$0000C0\n"]))
    script = os.path.join(d, "input.txt")
    with open(script, "w") as f:
        f.write("500 click 80 60\n1500 click 80 60\n")
    out = os.path.join(tmp, "quiet")
    r = run([RECORD, show, out, "--fps", "10", "--from", "0", "--to", "1800", "--input", script], timeout=300)
    check(r.returncode == 0, "quiet time: exit %d %s" % (r.returncode, r.stderr[-300:]))
    if r.returncode == 0:
        with open(os.path.join(out, "actions.tsv")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()]
        commands = [(int(row[0]), row[2:4]) for row in rows if row[1] == "command"]
        check(len(commands) == 1 and commands[0][0] >= 1000 and commands[0][1] == ["7", "2"],
              "quiet time: the box's jumps %s" % commands)
        # The jump pauses the running show and seeks; the show runs on
        # only once the engine covers the time jumped to (listed at it).
        done = [(int(row[0]), row[2:]) for row in rows if row[1] == "done"]
        seeks = [int(what[1]) for _, what in done if what[0] == "seek"]
        check(len(seeks) == 1 and [what[0] for _, what in done] == ["pause", "seek", "play"] and
              done[2][0] == seeks[0], "jump: carried out %s" % done)

    # Records show up to ms under the input script and checks the commands
    # the clicks carried out ("command" lines of actions.tsv).
    def check_pointer_commands(name, show, script, ms, want):
        out = os.path.join(tmp, "pointer-" + name)
        r = run([RECORD, show, out, "--fps", "10", "--from", "0", "--to", str(ms), "--input", script], timeout=300)
        check(r.returncode == 0, "pointer %s: exit %d %s" % (name, r.returncode, r.stderr[-300:]))
        if r.returncode == 0:
            with open(os.path.join(out, "actions.tsv")) as f:
                commands = [line.split("\t")[2:4] for line in f.read().splitlines() if "\tcommand\t" in line]
            check(commands == want, "pointer %s: commands %s, want %s" % (name, commands, want))

    # The main window's idle pointer: in a show that hides the pointer at
    # once, a click runs its mapped action alone ("opt_leftmouse"), not the
    # box's jump under it; with the pointer shown the box takes the click.
    for name, main, want in (("hidden", "opt_hidecursor=1\nopt_leftmouse=Pause\n", [["5", "0"]]),
                             ("shown", "opt_leftmouse=Pause\n", [["7", "2"]])):
        show = os.path.join(d, name + ".vek")
        with open(show, "w") as f:
            f.write(document([box, "bstyle=1\nbcolor=$0000C0\n"], main))
        check_pointer_commands(name, show, script, 1800, want)

    # A show that hides the pointer after 2 s without a move: it starts
    # hidden, the move onto the box wakes it (the box takes the click and
    # jumps to slide 2, which has the box too); after it stood there longer
    # than the delay it is hidden again and a click runs the mapped action
    # alone. A move of 4 pixels does not wake it; one of 5 does.
    slide2 = box.replace("{B0}", "{B1}")
    show = os.path.join(d, "delayed.vek")
    with open(show, "w") as f:
        f.write(document([box, slide2], "opt_hidecursor=2\nopt_hc2_hideinterval=2\nopt_leftmouse=Pause\n",
                         times=[2000, 9000]))
    for name, clicks, want in (
            ("delayed", "1200 click 80 60\n3500 click 80 60\n", [["7", "2"], ["5", "0"]]),
            ("delayed-4px", "1200 click 80 60\n3500 click 84 56\n", [["7", "2"], ["5", "0"]]),
            ("delayed-5px", "1200 click 80 60\n3500 click 85 60\n", [["7", "2"], ["7", "2"]]),
            ("delayed-within", "1200 click 80 60\n3000 click 80 60\n", [["7", "2"], ["7", "2"]])):
        moves = os.path.join(d, name + ".txt")
        with open(moves, "w") as f:
            f.write(clicks)
        check_pointer_commands(name, show, moves, 3700, want)

    # A packed show of format version 32: refused by every tool.
    d = folder("old")
    with open(os.path.join(d, "Project.vek"), "w") as f:
        f.write(document([solid], "minorversion=32\n"))
    old = os.path.join(tmp, "old.bin")
    if pack(d, old):
        for args in ([RENDER, old, "0", "0", os.path.join(tmp, "old.png")],
                     [RENDER, old, "--frame", "1000", os.path.join(tmp, "old.png")],
                     [RECORD, old, os.path.join(tmp, "old-record")],
                     [DUMP, old], [DUMP, old, "--slide", "0"], [MUSIC, old]):
            r = run(args, timeout=300)
            check(r.returncode == 2 and b"out of date" in r.stderr,
                  "%s of a version 32 show: exit %d %s" % (os.path.basename(args[0]), r.returncode, r.stderr[-200:]))

finish(skipped)
