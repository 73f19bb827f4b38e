"""Runs zip-extract on archives written by python's zipfile.

usage: zip_extract_test.py ZIP_EXTRACT

A good archive extracts with exit status 0 and the stored bytes; an
archive whose entry climbs out of the folder, a missing archive and bad
usage fail with a non-zero status and write nothing.
"""
import os
import subprocess
import sys
import tempfile
import zipfile


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, timeout=60)


def main():
    tool = sys.argv[1]
    failures = []

    def expect(name, cond, detail=""):
        if not cond:
            failures.append("%s %s" % (name, detail))

    with tempfile.TemporaryDirectory() as tmp:
        good = os.path.join(tmp, "good.zip")
        with zipfile.ZipFile(good, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("top.txt", b"top level\n")
            z.writestr("nested/deeper/data.bin", bytes(range(256)) * 64)
        out = os.path.join(tmp, "out")
        r = run(tool, good, out)
        expect("good status", r.returncode == 0, r.stderr.decode())
        for name, data in (("top.txt", b"top level\n"), ("nested/deeper/data.bin", bytes(range(256)) * 64)):
            path = os.path.join(out, name)
            expect("content of " + name, os.path.isfile(path) and open(path, "rb").read() == data)

        bad = os.path.join(tmp, "bad.zip")
        with zipfile.ZipFile(bad, "w") as z:
            z.writestr("../escaped.txt", b"outside\n")
        out2 = os.path.join(tmp, "out2")
        r = run(tool, bad, out2)
        expect("traversal status", r.returncode == 2, str(r.returncode))
        expect("traversal message", b"unsafe file name" in r.stderr, r.stderr.decode())
        expect("nothing outside", not os.path.exists(os.path.join(tmp, "escaped.txt")))
        expect("nothing inside", not os.path.exists(out2) or not os.listdir(out2))

        r = run(tool, os.path.join(tmp, "missing.zip"), out2)
        expect("missing archive status", r.returncode == 2, str(r.returncode))
        r = run(tool, good)
        expect("usage status", r.returncode == 1, str(r.returncode))

    if failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
