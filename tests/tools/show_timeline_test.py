#!/usr/bin/python3
"""show-dump --timeline: each slide's times, name, end action, program and
transition as the player opens the show.

show_timeline_test.py SHOW-DUMP EXAMPLE_DIR

The example show, then small documents written here, one behaviour each,
and the failures (usage, missing file, slide ends that go back).
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish, run  # noqa: E402

DUMP, EXAMPLE = sys.argv[1:3]


def timeline(path):
    r = run([DUMP, path, "--timeline"])
    return r.returncode, [line.split("\t") for line in r.stdout.decode().splitlines()], r.stderr.decode()


# The example: four slides of 5 s and a video slide of 6 s, dissolves of
# 1000 ms into slides 1, 3 and 5, pushes of 800 ms into 2 and 4, in a
# repeating show.
code, lines, err = timeline(os.path.join(EXAMPLE, "Project.vek"))
check(code == 0, "example: %d %s" % (code, err))
if code == 0:
    check(lines[0] == ["show", "5", "26000", "repeat"], "example header: %r" % (lines[0],))
    want = [
        ("0", "0", "5000", "1000", "800", "dissolve:1000:0:1::"),
        ("1", "5000", "10000", "800", "1000", "push:800:0:1111::"),
        ("2", "10000", "15000", "1000", "800", "dissolve:1000:0:1::"),
        ("3", "15000", "20000", "800", "1000", "push:800:0:1111::"),
        ("4", "20000", "26000", "1000", "1000", "dissolve:1000:0:1::"),
    ]
    check(len(lines) == 6, "example: %d lines" % len(lines))
    for line, (n, start, end, t_in, t_out, transition) in zip(lines[1:], want):
        check(len(line) == 10 and line[0] == "slide", "example line: %r" % (line,))
        if len(line) != 10:
            continue
        check(line[1:6] == [n, start, end, t_in, t_out], "example slide %s times: %r" % (n, line[1:6]))
        check(line[7:9] == ["timer", "-"], "example slide %s end: %r" % (n, line[7:9]))
        check(line[9] == transition, "example slide %s transition: %r" % (n, line[9]))

LIBRARY = ("object TheEffect:AnEffect\ntime=1500\n"
           "object push:push\nstdidx=9\nkey=direction\ndirection=0100\nend\nend\n")

# (what, Main keys, Times keys, slide sections, expected slide lines as
# (times, name, end action, program, transition) or None for a failure).
CASES = [
    ("end actions and programs", "opt_repeat=close\n" + LIBRARY,
     "opt_slidescount=3\nopt_synchpos1=3000\nopt_synchpos2=7000\nopt_synchpos3=9000\n",
     ["slideid=intro\nPers_EndAction=PAUSE\nobject TheEffect:AnEffect\nref=quick\nend\n",
      "Picture=C:\\pics\\sea.view.jpg\nPers_EndAction=loop\nPers_RunApp=1\nRunAppFN=tool.exe\n"
      "object TheEffect:AnEffect\nref=push\ntime=5000\nsmoothline=0.5\nend\n",
      "Pers_RunApp=1\nobject TheEffect:AnEffect\nref=defowntime\nend\n"],
     [(["0", "3000", "0", "5000"], "intro", "pause", "-", "cut"),
      (["3000", "7000", "4000", "1500"], "sea.view", "loop:0", "tool.exe", "push:5000:0.5:1000::"),
      (["7000", "9000", "1500", "0"], "-", "timer", "-", "push:1500:0.001:1000::")]),
    ("manual show, default transitions", "opt_manualshow=1\n" + LIBRARY,
     "opt_slidescount=2\nopt_synchpos1=4000\nopt_synchpos2=8000\n",
     ["Pers_EndAction=timer\n", ""],
     [(["0", "4000", "1500", "1500"], "-", "timer", "-", "push:1500:0.001:1000::"),
      (["4000", "8000", "1500", "1500"], "-", "pause", "-", "push:1500:0.001:1000::")]),
    ("slide ends going back", "", "opt_slidescount=2\nopt_synchpos1=4000\nopt_synchpos2=1000\n", [], None),
]

with tempfile.TemporaryDirectory() as tmp:
    for what, main, times, slides, want in CASES:
        path = os.path.join(tmp, "show.vek")
        with open(path, "w") as f:
            f.write("[Main]\n" + main + "[Times]\n" + times +
                    "".join("[Slide%d]\n%s" % (i + 1, s) for i, s in enumerate(slides)))
        code, lines, err = timeline(path)
        if want is None:
            check(code == 2 and "Incorrect time" in err, "%s: %d %r" % (what, code, err))
            continue
        check(code == 0 and len(lines) == len(want) + 1, "%s: %d %r %s" % (what, code, lines, err))
        for n, (line, (t, name, action, app, transition)) in enumerate(zip(lines[1:], want)):
            check(line == ["slide", str(n)] + t + [name, action, app, transition],
                  "%s: slide %d: %r" % (what, n, line))

    # Failures: no show, a missing file, no document.
    check(run([DUMP, "--timeline"]).returncode == 1, "usage without a show")
    r = run([DUMP, os.path.join(tmp, "missing.vek"), "--timeline"])
    check(r.returncode == 2 and b"no such file" in r.stderr, "missing file: %d %r" % (r.returncode, r.stderr))
    junk = os.path.join(tmp, "junk.bin")
    with open(junk, "wb") as f:
        f.write(b"\x00" * 100)
    check(run([DUMP, junk, "--timeline"]).returncode == 2, "not a show")

finish()
