#!/usr/bin/python3
"""The player program run as a person runs it, on SDL's off-screen video
driver and a silent sound driver, with stub programs on PATH:

- a show that closes at its end runs its run-on-exit program (a compiled
  probe that writes its working folder and arguments down, in the show's
  folder: no other program starts) (mode 1) with the argument vector split
  by the show's own rules, never through a shell ("x; touch y" makes
  nothing); a program or a document that is not in the working folder is
  found in the show's folder and runs there; what it starts holds no
  descriptor of the player but 0-2 (a script there lists them);
- a one-slide show runs its slide's command; a repeating show of two 10 ms
  slides whose first opens 16 documents launches no more than the bound
  allows (64 at once, 32 a second) and ends within a second of SIGTERM;
- without /proc (a mount namespace without it, where the machine allows
  one and the build runs without a sanitizer, whose runtime needs /proc)
  the player starts, plays and runs its run-on-exit program;
- run-on-exit mode 2 opens the other show, which plays to its end;
- a show that cannot be found opens the file the open-file dialog (a zenity
  stub) returns; cancelling the dialog ends the program normally;
- bad command lines (empty, very long and invalid UTF-8 tokens, slide
  numbers that do not parse or do not fit, "-icc" naming a folder or a FIFO
  that nobody writes) still play the show to its end; started with "-time"
  at or past its end, the show closes at once;
- without -log a show that plays writes nothing on standard error, also
  on SDL's ALSA driver without a sound card and when the dialog program
  writes warnings (with -log the log has them); what
  the terminal is told is a table of runs and their standard error (a packed
  show that cannot be opened: one line naming it and why, before the
  chooser opens);
- a relative show name is looked for in the current folder first, and a
  project document named first opens as with -filename;
- a show played to its end leaves the temporary folder as it was (the
  instance lock goes);
- SIGTERM, SIGINT and SIGHUP (the terminal closed) end the program without
  a sanitizer's report: during the start-up (within 5 s: a show's opening
  under way is finished first), while an error box waits and while the
  open-file dialog waits (within 2 s; the dialog program and what it
  started end too, also when they ignore SIGTERM: within 3 s);
- a signal ignored when the program starts (SIGHUP under nohup, SIGINT for
  a shell's background job) stays ignored: the show plays on to its end;
- every run ends with its exit status and within its time bound.

program_test.py VEKPLAYER SHOW-PACK SHELL-PROBE
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

VEKPLAYER, SHOW_PACK, SHELL_PROBE = (os.path.abspath(a) for a in sys.argv[1:4])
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


def play(args, tmp, extra_env=None, app=VEKPLAYER, log=True, cwd=None):
    env = env_of(tmp, extra_env)
    try:
        r = subprocess.run([app] + args + (["-log"] if log else []), capture_output=True, timeout=RUN_S, env=env,
                           cwd=cwd or tmp)
    except subprocess.TimeoutExpired:
        return None, ""
    return r.returncode, r.stderr.decode("utf-8", "replace")


def env_of(tmp, extra_env=None):
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=tmp,
               XDG_STATE_HOME=os.path.join(tmp, "state"), PATH=os.path.join(tmp, "bin") + ":" + os.environ["PATH"],
               STUB_LOG=os.path.join(tmp, "stub.log"), OV_SHELL_PROBE_OUT=os.path.join(tmp, "stub.log"),
               ASAN_OPTIONS="detect_leaks=0")
    env.pop("DISPLAY", None)
    env.update(extra_env or {})
    return env


def wait_for(cond, seconds):
    """Polls cond until it holds or seconds pass; whether it held."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


def catches_stop_signals(pid):
    """The process has its SIGTERM handler (the start-up has begun)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (signal.SIGTERM - 1)) & 1 == 1
    except OSError:
        pass
    return False


def stopped_by_signal(tmp, args, ready, sig, extra_env=None):
    """Starts the player on args, waits (bounded) until ready(proc, err so
    far) holds, sends sig. (exit status or None, seconds from the signal to
    the end, standard error)."""
    proc = subprocess.Popen([VEKPLAYER] + args, env=env_of(tmp, extra_env), cwd=tmp, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err = []
    reader = threading.Thread(target=lambda: err.extend(iter(proc.stderr.readline, b"")), daemon=True)
    reader.start()
    is_ready = wait_for(lambda: ready(proc, b"".join(err).decode("utf-8", "replace")), RUN_S)
    if not is_ready:
        proc.kill()
        proc.wait()
        return None, None, b"".join(err).decode("utf-8", "replace")
    sent = time.monotonic()
    proc.send_signal(sig)
    try:
        rc = proc.wait(timeout=RUN_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = proc.wait()
        rc = None
    took = time.monotonic() - sent
    reader.join(10)
    return rc, took, b"".join(err).decode("utf-8", "replace")


def signal_mask(pid, field):
    """The signal mask of /proc/PID/status's field (SigIgn, SigCgt), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1], 16)
    except OSError:
        pass
    return None


def played_on_ignored_signal(tmp, args, sig):
    """Starts the player on args with sig ignored (as nohup and background
    shells start programs), sends sig once the show plays. (whether it was
    still ignored then, seconds from the signal to the end or None, exit
    status, standard error)."""
    proc = subprocess.Popen([VEKPLAYER] + args, env=env_of(tmp), cwd=tmp, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, preexec_fn=lambda: signal.signal(sig, signal.SIG_IGN))
    err = []
    reader = threading.Thread(target=lambda: err.extend(iter(proc.stderr.readline, b"")), daemon=True)
    reader.start()
    playing = wait_for(lambda: "Init Ok" in b"".join(err).decode("utf-8", "replace") or proc.poll() is not None,
                       RUN_S)
    ignored = False
    took = sent = None
    if playing and proc.poll() is None:
        bit = 1 << (sig - 1)
        ignored = bool((signal_mask(proc.pid, "SigIgn") or 0) & bit) and not (signal_mask(proc.pid, "SigCgt") or 0) & bit
        sent = time.monotonic()
        proc.send_signal(sig)
    try:
        rc = proc.wait(timeout=RUN_S)
        if sent is not None:
            took = time.monotonic() - sent
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        rc = None
    reader.join(10)
    return ignored, took, rc, b"".join(err).decode("utf-8", "replace")


def read_stub(tmp):
    path = os.path.join(tmp, "stub.log")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        lines = f.read().splitlines()
    os.remove(path)
    # The probe writes "arg=" lines and then "cwd=": put as the stubs do.
    if lines and lines[-1].startswith("cwd="):
        lines = [lines[-1][4:]] + ["arg:" + line[4:] for line in lines[:-1]]
    return lines


def main():
    tmp = tempfile.mkdtemp(prefix="vekplayer-test-")
    try:
        os.makedirs(os.path.join(tmp, "bin"))
        stub = "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"arg:$a\"; done; } > \"$STUB_LOG\"\n"
        # The run-on-exit program lies beside the shows that run it.
        shutil.copy2(SHELL_PROBE, os.path.join(tmp, "stubrun"))

        # Mode 1: the program runs once the show closed at its end; its
        # arguments are split, the semicolon is no command separator.
        show_a = os.path.join(tmp, "a.vek")
        write(show_a, project(["opt_runapponexit=1", "opt_runapponexitfn=stubrun x; touch y"]))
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
        shutil.copy2(SHELL_PROBE, os.path.join(app_dir, "stubrun"))
        shows = os.path.join(tmp, "shows")
        os.makedirs(shows)
        shutil.copy2(SHELL_PROBE, os.path.join(shows, "besideshow"))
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

        # What the run-on-exit program starts holds no descriptor of the
        # player but 0-2 (standard output and error go to files here, so
        # that a pipe the listing shows is the player's).
        fds = os.path.join(tmp, "fds.txt")
        write(os.path.join(shows, "listfds"), "#!/bin/sh\nls -l /proc/$$/fd > '%s'\n" % fds, 0o755)
        write(os.path.join(shows, "f.vek"), project(["opt_runapponexit=1", "opt_runapponexitfn=listfds"]))
        with open(os.path.join(tmp, "out.txt"), "wb") as out, open(os.path.join(tmp, "err.txt"), "wb") as err_file:
            rc = subprocess.run([VEKPLAYER, os.path.join(shows, "f.vek")], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err_file, env=env_of(tmp), cwd=tmp, timeout=RUN_S).returncode
        listing = open(fds).read() if wait_for(lambda: os.path.exists(fds) and os.path.getsize(fds) > 0, 10) else ""
        check(rc == 0 and " 0 -> " in listing, "descriptors: exit status %s, listing %r" % (rc, listing))
        check("pipe:" not in listing and "socket:" not in listing, "descriptors: the player's are held: %r" % listing)

        # A show of one slide runs its slide's command.
        one = os.path.join(tmp, "one.vek")
        write(one, project([], colours=("$0000FF",)).replace("bcolor=$0000FF", "bcolor=$0000FF\nPers_RunApp=1\n"
                                                               "RunAppFN=stubrun slide"))
        rc, _ = play([one], tmp)
        got = read_stub(tmp)
        check(rc == 0 and got == [tmp, "arg:slide"], "one slide: exit status %s, ran %s" % (rc, got))

        # A repeating show of two 10 ms slides whose first opens 16
        # documents: the launches stay within the bound, and SIGTERM ends
        # the player within a second.
        opens = os.path.join(tmp, "opens.log")
        write(os.path.join(tmp, "bin", "xdg-open"), "#!/bin/sh\necho \"$1\" >> '%s'\n" % opens, 0o755)
        docs = ",".join("doc%d.txt" % i for i in range(16))
        for i in range(16):
            write(os.path.join(tmp, "doc%d.txt" % i), "x\n")
        fast = project(["opt_repeat=repeat"]).replace("opt_repeat=close\n", "")
        fast = fast.replace("opt_synchpos1=400", "opt_synchpos1=10").replace("opt_synchpos2=800", "opt_synchpos2=20")
        fast = fast.replace("bcolor=$0000FF", "bcolor=$0000FF\nPers_RunApp=1\nRunAppFN=" + docs)
        write(os.path.join(tmp, "fast.vek"), fast)
        # Timed from the first launch: a loaded machine may take seconds to
        # start the player and its show.
        first = []

        def played_4s(p, e):
            if not first and os.path.exists(opens):
                first.append(time.monotonic())
            return bool(first) and time.monotonic() - first[0] > 4

        rc, took, err = stopped_by_signal(tmp, [os.path.join(tmp, "fast.vek"), "-log"], played_4s, signal.SIGTERM)
        elapsed = time.monotonic() - first[0] if first else 0.0
        wait_for(lambda: False, 1)  # the last openers write their lines
        count = len(open(opens).read().splitlines()) if os.path.exists(opens) else 0
        os.remove(os.path.join(tmp, "bin", "xdg-open"))
        # The bucket of launches refills until the player has ended, a second
        # at the most after the signal.
        bound = 64 + 32 * (elapsed + 1)
        print("repeating 10 ms show: %d documents opened in %.1f s (bound %d), ended %s s after SIGTERM"
              % (count, elapsed, bound, took if took is None else "%.2f" % took))
        check(16 <= count <= bound, "repeating show: %d documents opened in %.1f s" % (count, elapsed))
        check("commands dropped" in err, "repeating show: the log says what was dropped")
        check(took is not None and took < 1.0, "repeating show: ended %s s after SIGTERM" % took)
        check("Sanitizer" not in err and "runtime error" not in err, "repeating show: %r" % err[-1500:])

        # Without /proc: the player starts and plays, and its run-on-exit
        # program starts by its path.
        sanitized = b"libasan" in subprocess.run(["ldd", VEKPLAYER], capture_output=True).stdout or \
            b"libtsan" in subprocess.run(["ldd", VEKPLAYER], capture_output=True).stdout
        namespace = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True)
        if sanitized or namespace.returncode != 0:
            print("SKIP without /proc: %s" % ("a sanitizer build (its runtime needs /proc)" if sanitized
                                               else "no mount namespace here: %r" % namespace.stderr[-200:]))
        else:
            rc, err = None, ""
            try:
                r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                    "umount -l /proc && exec \"$0\" \"$@\"", VEKPLAYER, os.path.join(tmp, "a.vek"),
                                    "-log"], capture_output=True, timeout=RUN_S, env=env_of(tmp), cwd=tmp)
                rc, err = r.returncode, r.stderr.decode("utf-8", "replace")
            except subprocess.TimeoutExpired:
                pass
            got = read_stub(tmp)
            check(rc == 0 and "Init Ok" in err, "without /proc: exit status %s: %r" % (rc, err[-600:]))
            check(got == [tmp, "arg:x;", "arg:touch", "arg:y"], "without /proc: the run-on-exit program ran %s" % got)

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

        # What the terminal is told without -log, run by run: (what, args,
        # exit status, the lines of standard error as patterns). The chooser
        # (the stub) is cancelled.
        damaged = os.path.join(tmp, "damaged.vkshow")
        with open(damaged, "wb") as f:
            f.write(bytes(random.Random(5).randrange(256) for _ in range(4096)))
        with open(packed, "rb") as f:
            whole = f.read()
        cut = os.path.join(tmp, "cut.vkshow")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        why = "(?!not found$).+"  # the container's own message
        said = [
            ("a show that plays", [os.path.join(tmp, "a.vek")], 0, []),
            ("a damaged container", [damaged], 0, ["vekplayer: %s: %s" % (re.escape(damaged), why)]),
            ("a container cut short", [cut], 0, ["vekplayer: %s: %s" % (re.escape(cut), why)]),
            # Not a packed show's name: the program itself is the show.
            ("a name that is no packed show", [os.path.join(tmp, "notes.txt")], 0,
             ["vekplayer: %s: %s" % (re.escape(VEKPLAYER), why)]),
            ("a missing packed show", [missing], 0, ["vekplayer: %s: not found" % re.escape(missing)]),
        ]
        for what, args, status, lines in said:
            rc, err = play(args, tmp, {"CHOICE": ""}, log=False)
            read_stub(tmp)
            got = err.splitlines()
            check(rc == status, "said, %s: exit status %s" % (what, rc))
            check(len(got) == len(lines) and all(re.fullmatch(l, g) for l, g in zip(lines, got)),
                  "said, %s: standard error %r" % (what, err[-600:]))

        # A relative name is looked for in the current folder before the
        # program's; a project document named first opens as with -filename.
        moved = os.path.join(app_dir, "vekplayer")
        write(os.path.join(app_dir, "r.vek"), project(["opt_runapponexit=1", "opt_runapponexitfn=stubrun app"]))
        write(os.path.join(tmp, "r.vek"), project(["opt_runapponexit=1", "opt_runapponexitfn=stubrun here"]))
        for what, want in (("in the current folder", "arg:here"), ("in the program's folder", "arg:app")):
            rc, _ = play(["r.vek"], tmp, app=moved)
            got = read_stub(tmp)
            check(rc == 0, "relative name %s: exit status %s" % (what, rc))
            check(got is not None and got[1:] == [want], "relative name %s: ran %s" % (what, got))
            if os.path.exists(os.path.join(tmp, "r.vek")):
                os.remove(os.path.join(tmp, "r.vek"))
        shutil.copy2(packed, os.path.join(tmp, "rel.vkshow"))
        rc, err = play(["rel.vkshow"], tmp)
        check(rc == 0 and "Init Ok" in err, "relative packed show: exit status %s" % rc)

        # A show played to its end leaves the temporary folder as it was.
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        for what, show in (("a packed show", packed), ("a project document", os.path.join(tmp, "a.vek"))):
            before = sorted(os.walk(runtime))
            rc, err = play([show], tmp, {"XDG_RUNTIME_DIR": runtime})
            read_stub(tmp)
            check(rc == 0 and "Init Ok" in err, "nothing left, %s: exit status %s" % (what, rc))
            after = sorted(os.walk(runtime))
            check(after == before, "nothing left, %s: the temporary folder was %s, is %s" % (what, before, after))

        # SIGTERM and SIGINT: during the start-up, while an error box waits
        # (no one answers it on this driver), while the dialog waits (a stub
        # that started a child of its own). Each ends within 2 s, with the
        # status the run had reached and no sanitizer's report.
        os.makedirs(os.path.join(tmp, "waitbin"))
        write(os.path.join(tmp, "waitbin", "zenity"), "#!/bin/sh\nsleep 600 &\necho $! > \"$STUB_LOG\"\nwait\n", 0o755)
        waiting = {"PATH": os.path.join(tmp, "waitbin") + ":" + os.environ["PATH"]}
        # A dialog program that ignores SIGTERM, and so does what it starts.
        os.makedirs(os.path.join(tmp, "deafbin"))
        write(os.path.join(tmp, "deafbin", "zenity"),
              "#!/bin/sh\ntrap '' TERM\nsleep 600 &\necho $! > \"$STUB_LOG\"\nwait\n", 0o755)
        deaf = {"PATH": os.path.join(tmp, "deafbin") + ":" + os.environ["PATH"]}
        stub_log = os.path.join(tmp, "stub.log")
        long_show = os.path.join(tmp, "long.vek")
        write(long_show, project([], colours=("$0000FF",)).replace("opt_synchpos1=400", "opt_synchpos1=600000"))
        situations = [
            ("during the start-up", [long_show, "-log"], None, lambda p, e: catches_stop_signals(p.pid)),
            ("while the error box waits", ["-filename", os.path.join(tmp, "missing.vek")], None,
             lambda p, e: "Can`t Load .vek File" in e),
            ("while the dialog waits", [missing], waiting, lambda p, e: os.path.exists(stub_log)
             and open(stub_log).read().strip().isdigit()),
            ("while a dialog that ignores SIGTERM waits", [missing], deaf, lambda p, e: os.path.exists(stub_log)
             and open(stub_log).read().strip().isdigit()),
        ]
        for what, args, extra, ready in situations:
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                name = "%s %s" % (sig.name, what)
                if os.path.exists(stub_log):
                    os.remove(stub_log)
                rc, took, err = stopped_by_signal(tmp, args, ready, sig, extra)
                check(took is not None, "%s: the situation came (%r)" % (name, err[-600:]))
                if took is None:
                    continue
                if what == "during the start-up":
                    want = 0 if "Init Ok" in err else 2  # the show had opened, or not yet
                elif "dialog" in what:
                    want = 0  # as a cancelled dialog
                else:
                    want = 2  # the show could not play
                check(rc == want, "%s: exit status %s, want %s" % (name, rc, want))
                # During the start-up a show's opening under way is finished
                # first (a second on a loaded machine); nothing else waits.
                bound = {"during the start-up": 5, "while a dialog that ignores SIGTERM waits": 3}.get(what, 2)
                check(took < bound, "%s: ended %.2f s after the signal" % (name, took))
                check("Sanitizer" not in err and "runtime error" not in err, "%s: %r" % (name, err[-1500:]))
                print("%s: ended %.2f s after the signal" % (name, took))
                if "dialog" in what:
                    with open(stub_log) as f:
                        child = int(f.read().strip())
                    check(wait_for(lambda: not os.path.exists("/proc/%d" % child), 2),
                          "%s: what the dialog program started ended too" % name)

        # A signal ignored at the start stays ignored: the show (4 s, closing
        # at its end) plays on after it and ends with 0.
        ignoring = os.path.join(tmp, "ignoring.vek")
        write(ignoring, project([], colours=("$0000FF",)).replace("opt_synchpos1=400", "opt_synchpos1=4000"))
        for sig in (signal.SIGHUP, signal.SIGINT):
            name = "%s ignored at the start" % sig.name
            ignored, took, rc, err = played_on_ignored_signal(tmp, [ignoring, "-log"], sig)
            check(took is not None, "%s: the show played (%r)" % (name, err[-600:]))
            check(ignored, "%s: still ignored while the show plays" % name)
            check(rc == 0, "%s: exit status %s" % (name, rc))
            check(took is None or took > 2, "%s: ended %s s after the signal, not at the show's end" % (name, took))
            check("Sanitizer" not in err and "runtime error" not in err, "%s: %r" % (name, err[-1500:]))
            print("%s: ended %s s after the signal" % (name, took if took is None else "%.2f" % took))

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
