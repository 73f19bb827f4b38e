"""Every developer tool leaves behind only what it was told to write.

Each tool runs in a fresh, empty folder of its own, with $XDG_RUNTIME_DIR on
a fresh private folder (where the per-user temporary root and the
single-instance lock files go). Afterwards the working folder holds exactly
the outputs the command line named (no "memleaks.txt", no scratch files),
and the runtime folder holds nothing more than the temporary root itself,
empty. Inputs are made at test time in a folder of their own.

Also here: picture-dump, meta-dump and gif-frames given a folder as input
end with a plain error and status 2 (not an abort), and gif-frames makes its
output folder when it is missing.

Arguments: the tools' build folder, then the project's source folder.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import check, finish  # noqa: E402

TOOLS, SOURCE = sys.argv[1], sys.argv[2]


def listing(folder):
    """Every path under folder, relative, folders ending with "/"."""
    found = []
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        for d in dirs:
            found.append(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            found.append(os.path.normpath(os.path.join(rel, f)))
    return sorted(found)


def make_inputs(folder):
    def tool(*args):
        subprocess.run(args, check=True, capture_output=True, timeout=60, cwd=folder)

    tool("convert", "-size", "16x12", "gradient:red-blue", "in.png")
    tool("convert", "-size", "16x12", "xc:green", "in.jpg")
    tool("convert", "-size", "8x8", "xc:red", "-size", "8x8", "xc:blue", "-loop", "0", "in.gif")
    tool("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "in.wav", "synth", "0.2", "sine", "440")
    os.makedirs(os.path.join(folder, "show", "pics"))
    with open(os.path.join(folder, "show", "Project.vek"), "w") as f:
        f.write("[Main]\nVersion=1\n")
    shutil.copy(os.path.join(folder, "in.png"), os.path.join(folder, "show", "pics", "a.png"))
    os.makedirs(os.path.join(folder, "assets"))
    shutil.copy(os.path.join(folder, "in.png"), os.path.join(folder, "assets", "a.png"))
    tool("zip", "-q", "-r", "in.zip", "show")
    os.makedirs(os.path.join(folder, "a folder"))


# (tool, arguments, outputs expected in the working folder, exit status);
# "@" in an argument stands for the inputs' folder.
CASES = [
    ("calc-eval", ["1+2*3"], [], 0),
    ("doc-dump", [os.path.join(SOURCE, "tests/data/ini/show.ini")], [], 0),
    ("picture-dump", ["@/in.png", "out.png"], ["out.png"], 0),
    ("picture-dump", ["@/a folder", "out.png"], [], 2),
    ("meta-dump", ["@/in.jpg"], [], 0),
    ("meta-dump", ["@/a folder"], [], 2),
    ("gif-frames", ["@/in.gif", "frames/new"], ["frames/", "frames/new/", "frames/new/0.png", "frames/new/1.png"], 0),
    ("gif-frames", ["@/a folder", "frames"], [], 2),
    ("packed-bitmap-write", ["--pattern", "8x8", "out.ovgfx"], ["out.ovgfx"], 0),
    ("ovres-pack", ["out.ovres", "@/assets"], ["out.ovres"], 0),
    ("media-dump", ["info", "@/in.wav"], [], 0),
    ("audio-render", ["@/in.wav", "out.wav", "--ms", "100"], ["out.wav"], 0),
    ("audio-play", ["@/in.wav", "--ms", "100"], [], 0),
    ("zip-extract", ["@/in.zip", "unpacked"],
     ["unpacked/", "unpacked/show/", "unpacked/show/Project.vek", "unpacked/show/pics/", "unpacked/show/pics/a.png"],
     0),
    ("show-pack", ["@/show", "out.vkshow"], ["out.vkshow"], 0),
    ("gen-image", ["TextWithSize:40:20:Hi", "out.png"], ["out.png"], 0),
    ("text-render", ['Text: Liberation Sans:0.5:0:0::1:1:0:0:"Hi"', "out.png"], ["out.png"], 0),
    ("gpu-probe", ["out.png"], ["out.png"], 0),
    ("style-probe", ["out.png"], ["out.png"], 0),
    ("form-probe", ["out.png"], ["out.png"], 0),
    ("widget-render", ["message", "out.png"], ["out.png"], 0),
    ("transition-render", ["@/in.png", "@/in.png", "out.png", "--kind", "1", "--duration", "1000", "--time", "500"],
     ["out.png"], 0),
]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        inputs = os.path.join(tmp, "inputs")
        os.makedirs(inputs)
        make_inputs(inputs)
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE="/dev/null", ASAN_OPTIONS="detect_leaks=0")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        ran = 0
        for n, (tool, args, outputs, status) in enumerate(CASES):
            exe = os.path.join(TOOLS, tool)
            if not os.path.exists(exe):
                print("not built:", tool)
                continue
            ran += 1
            work = os.path.join(tmp, "work%d" % n)
            os.makedirs(work)
            argv = [exe] + [a.replace("@", inputs, 1) if a.startswith("@") else a for a in args]
            what = " ".join([tool] + args)
            r = subprocess.run(argv, cwd=work, env=env, capture_output=True, timeout=120)
            err = r.stderr.decode(errors="replace").strip()
            check(r.returncode == status, "%s: status %d, not %d (%s)" % (what, r.returncode, status, err[-300:]))
            if status == 2:
                check("folder" in err, "%s: no plain reason: %r" % (what, err))
            got = listing(work)
            check(got == sorted(outputs), "%s left %s, not %s" % (what, got, sorted(outputs)))
            left = [p for p in listing(runtime) if p != "ORVANE_TEMP_ROOT1/"]
            check(not left, "%s left in the runtime folder: %s" % (what, left))
        check(ran >= 10, "only %d tools were built" % ran)
    finish()


main()
