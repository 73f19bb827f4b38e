#!/usr/bin/python3
"""The player program run as a person runs it, on SDL's off-screen video
driver and a silent sound driver, with stub programs on PATH:

- a show that closes at its end runs its run-on-exit program (mode 1) with
  the argument vector split by the show's own rules, never through a shell
  ("x; touch y" makes nothing); a program or document that is not on PATH
  nor in the working folder is found in the show's folder and runs there;
- run-on-exit mode 2 opens the other show, which plays to its end;
- a show that cannot be found opens the file the open-file dialog (a zenity
  stub) returns; cancelling the dialog ends the program normally;
- bad command lines (empty, very long and invalid UTF-8 tokens, slide
  numbers that do not parse or do not fit, "-icc" naming a folder or a FIFO
  that nobody writes) still play the show to its end; started with "-time"
  at or past its end, the show closes at once;
- without -log a show that plays writes nothing on standard error, also
  on SDL's ALSA driver without a sound card and when the dialog program
  writes warnings (with -log the log has them);
- every run ends with its exit status and within its time bound.

program_test.py VEKPLAYER SHOW-PACK
"""
import os
import shutil
import subprocess
import sys
import tempfile

VEKPLAYER, SHOW_PACK = (os.path.abspath(a) for a in sys.argv[1:3])
# Generous for the sanitizer build on a loaded machine.
RUN_S = 120
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def project(main_lines, colours=("$0000FF", "$00FF00")):
    """A show document of short coloured slides that closes at its end."""
    lines = ["[Main]", "VekVersion=8.1", "minorversion=34", "opt_scr_full=0", "opt_scr_width=320",
             "opt_scr_height=180", "opt_repeat=close"] + main_lines
    lines += ["[Times]", "opt_slidescount=%d" % len(colours)]
    lines += ["opt_synchpos%d=%d" % (i + 1, 400 * (i + 1)) for i in range(len(colours))]
    for i, c in enumerate(colours):
        lines += ["[Slide%d]" % (i + 1), "bstyle=1", "bcolor=" + c]
    return "\n".join(lines) + "\n"


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def play(args, tmp, extra_env=None, app=VEKPLAYER, log=True):
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=tmp,
               XDG_STATE_HOME=os.path.join(tmp, "state"), PATH=os.path.join(tmp, "bin") + ":" + os.environ["PATH"],
               STUB_LOG=os.path.join(tmp, "stub.log"), ASAN_OPTIONS="detect_leaks=0")
    env.pop("DISPLAY", None)
    env.update(extra_env or {})
    try:
        r = subprocess.run([app] + args + (["-log"] if log else []), capture_output=True, timeout=RUN_S, env=env,
                           cwd=tmp)
    except subprocess.TimeoutExpired:
        return None, ""
    return r.returncode, r.stderr.decode("utf-8", "replace")


def read_stub(tmp):
    path = os.path.join(tmp, "stub.log")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        lines = f.read().splitlines()
    os.remove(path)
    return lines


def main():
    tmp = tempfile.mkdtemp(prefix="vekplayer-test-")
    try:
        os.makedirs(os.path.join(tmp, "bin"))
        stub = "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"arg:$a\"; done; } > \"$STUB_LOG\"\n"
        write(os.path.join(tmp, "bin", "stubrun"), stub, 0o755)

        # Mode 1: the program runs once the show closed at its end; its
        # arguments are split, the semicolon is no command separator.
        write(os.path.join(tmp, "a.vek"), project(["opt_runapponexit=1", "opt_runapponexitfn=stubrun x; touch y"]))
        rc, err = play([os.path.join(tmp, "a.vek")], tmp)
        check(rc == 0, "run-on-exit 1: exit status %s" % rc)
        check(read_stub(tmp) == [tmp, "arg:x;", "arg:touch", "arg:y"], "run-on-exit 1: the program's arguments")
        check(not os.path.exists(os.path.join(tmp, "y")), "run-on-exit 1: nothing ran the rest as a command")
        check("Init Ok" in err, "run-on-exit 1: the log names the start")

        # Without -log a show that plays says nothing on the terminal.
        rc, err = play([os.path.join(tmp, "a.vek")], tmp, log=False)
        check(rc == 0, "quiet: exit status %s" % rc)
        check(err == "", "quiet: standard error %r" % err[-600:])
        read_stub(tmp)

        # A program or document that is not found from the working folder
        # (nor on PATH) is looked for in the show's folder, wherever the
        # player and the show lie.
        app_dir = os.path.join(tmp, "app")
        os.makedirs(app_dir)
        shutil.copy2(VEKPLAYER, os.path.join(app_dir, "vekplayer"))
        shows = os.path.join(tmp, "shows")
        os.makedirs(shows)
        write(os.path.join(shows, "besideshow"), stub, 0o755)
        write(os.path.join(shows, "b.vek"), project(["opt_runapponexit=1", "opt_runapponexitfn=besideshow one"]))
        rc, _ = play([os.path.join(shows, "b.vek")], tmp, app=os.path.join(app_dir, "vekplayer"))
        got = read_stub(tmp)
        check(rc == 0, "program in the show's folder: exit status %s" % rc)
        check(got == [shows, "arg:one"], "program in the show's folder: ran with %s" % got)
        write(os.path.join(tmp, "bin", "xdg-open"), stub, 0o755)
        write(os.path.join(shows, "readme.txt"), "read me\n")
        write(os.path.join(shows, "r.vek"), project(["opt_runapponexit=1", "opt_runapponexitfn=readme.txt"]))
        rc, _ = play([os.path.join(shows, "r.vek")], tmp)
        got = read_stub(tmp)
        os.remove(os.path.join(tmp, "bin", "xdg-open"))
        check(rc == 0, "document in the show's folder: exit status %s" % rc)
        check(got == [shows, "arg:" + os.path.join(shows, "readme.txt")],
              "document in the show's folder: xdg-open got %s" % got)

        # Mode 2: the other show opens and plays to its end.
        os.makedirs(os.path.join(tmp, "other"))
        write(os.path.join(tmp, "other", "Project.vek"), project([], colours=("$FF0000",)))
        packed = os.path.join(tmp, "other.vkshow")
        subprocess.run([SHOW_PACK, os.path.join(tmp, "other"), packed], check=True, capture_output=True, timeout=60)
        win_packed = "Z:" + packed.replace("/", "\\")
        write(os.path.join(tmp, "c.vek"), project(["opt_runapponexit=2", "opt_runapponexitfn=" + win_packed]))
        rc, err = play([os.path.join(tmp, "c.vek")], tmp)
        check(rc == 0, "run-on-exit 2: exit status %s" % rc)
        check(("Open show: " + win_packed) in err, "run-on-exit 2: the other show opened")

        # A show that cannot be found: the dialog's choice plays; a cancelled
        # dialog is a normal end.
        dialog = ("#!/bin/sh\necho \"$*\" > \"$STUB_LOG\"\n"
                  "[ -z \"$DIALOG_WARNINGS\" ] || for i in $(seq 40); do echo \"(zenity:1): Gtk-WARNING **: $i\" >&2; done\n"
                  "[ -n \"$CHOICE\" ] || exit 1\necho \"$CHOICE\"\n")
        write(os.path.join(tmp, "bin", "zenity"), dialog, 0o755)
        missing = os.path.join(tmp, "missing.vkshow")
        rc, err = play([missing], tmp, {"CHOICE": packed})
        got = read_stub(tmp)
        check(rc == 0, "dialog: exit status %s" % rc)
        check(got is not None and "*.vekav *.vkshow *.exe" in got[0], "dialog: the show filter (%s)" % got)
        check("Init Ok" in err, "dialog: the chosen show played")
        rc, err = play([missing], tmp, {"CHOICE": ""})
        check(rc == 0, "dialog cancelled: exit status %s" % rc)
        check("Init Ok" not in err, "dialog cancelled: no show played")

        # The terminal hears only the player's own "vekplayer: " lines: what
        # the sound library says on a machine without a sound card and the
        # dialog program's warnings go to the log (seen with -log).
        no_card = os.path.join(tmp, "no-card.conf")
        write(no_card, "")  # an ALSA configuration without any card or device
        terminal = [
            ("a show on SDL's ALSA driver without a card", [os.path.join(tmp, "a.vek")],
             {"SDL_AUDIODRIVER": "alsa", "ALSA_CONFIG_PATH": no_card}, "ALSA lib "),
            ("the dialog program writing warnings", [missing], {"CHOICE": packed, "DIALOG_WARNINGS": "1"},
             "File dialog: (zenity:1): Gtk-WARNING **: 40"),
        ]
        for what, args, env, logged in terminal:
            rc, err = play(args, tmp, env, log=False)
            check(rc == 0, "%s: exit status %s" % (what, rc))
            others = [line for line in err.splitlines() if not line.startswith("vekplayer: ")]
            check(not others, "%s: standard error %r" % (what, err[-600:]))
            rc, err = play(args, tmp, env)
            check(rc == 0, "%s, -log: exit status %s" % (what, rc))
            check(logged in err and "Init Ok" in err, "%s: the log has %r: %r" % (what, logged, err[-600:]))
            read_stub(tmp)

        # Bad command lines: the show still plays to its end.
        write(os.path.join(tmp, "d.vek"), project([]))
        show = os.path.join(tmp, "d.vek")
        fifo = os.path.join(tmp, "profile.icc")
        os.mkfifo(fifo)
        cases = [
            ("empty token", [show, ""]),
            ("100,000 characters", [show, "-x" + "a" * 100000]),
            ("invalid UTF-8", [show, os.fsdecode(b"-\xff\xfe\x80")]),
            ("slide x", [show, "-slide", "x"]),
            ("slide -5", [show, "-slide", "-5"]),
            ("slide beyond 32 bits", [show, "-slide", "99999999999"]),
            ("time that does not parse", [show, "-time", "1e3"]),
            # The show closes at its end: started past it, it closes at once.
            ("time past the end", [show, "-time", "99999"]),
            ("time at the end", [show, "-time", "801"]),
            ("icc naming a folder", [show, "-icc", tmp]),
            ("icc naming a FIFO nobody writes", [show, "-icc", fifo]),
        ]
        for what, args in cases:
            rc, err = play(args, tmp)
            check(rc == 0, "%s: exit status %s" % (what, rc))
            check("Init Ok" in err, "%s: the show played" % what)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")


main()
