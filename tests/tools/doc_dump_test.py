"""Runs doc-dump on the show fixture and checks what it prints.

usage: doc_dump_test.py DOC_DUMP SHOW_INI

The expected text is derived from the fixture by the writer's rules: CR LF
line ends, no blanks around "=" of a value line. A file without a
byte-order mark is read in the ANSI code page (Windows-1252), so its UTF-8
characters come back as their Windows-1252 readings; with a mark they come
back unchanged.
"""
import os
import subprocess
import sys
import tempfile


def canonical(text):
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    out = []
    for line in lines:
        for before, after in (("Creator = test", "Creator=test"), ("opt_Width = 1920", "opt_Width=1920")):
            line = line.replace(before, after)
        out.append(line)
    return "".join(line + "\r\n" for line in out)


def run(doc_dump, path):
    return subprocess.run([doc_dump, path], capture_output=True, timeout=60)


def main():
    doc_dump, show = sys.argv[1], sys.argv[2]
    raw = open(show, "rb").read()
    assert not raw.startswith(b"\xef\xbb\xbf"), "the fixture has no byte-order mark"
    failures = []

    def expect(name, got, want):
        if got != want:
            failures.append("%s:\n--- got\n%r\n--- want\n%r" % (name, got, want))

    r = run(doc_dump, show)
    expect("exit code", r.returncode, 0)
    expect("no mark: ANSI reading", r.stdout, canonical(raw.decode("cp1252")).encode("utf-8"))

    with tempfile.TemporaryDirectory() as tmp:
        marked = os.path.join(tmp, "Marked Show.ini")
        with open(marked, "wb") as f:
            f.write(b"\xef\xbb\xbf" + raw)
        r = run(doc_dump, marked)
        expect("mark: exit code", r.returncode, 0)
        expect("mark: UTF-8 reading", r.stdout, canonical(raw.decode("utf-8")).encode("utf-8"))
        for word in ("Caf\u00e9 au lait \u2013 Sommer", "Gr\u00fc\u00dfe aus \u20ac-Land"):
            if word.encode("utf-8") not in r.stdout:
                failures.append("mark: %r missing" % word)

        missing = os.path.join(tmp, "missing.ini")
        r = run(doc_dump, missing)
        expect("missing: exit code", r.returncode, 1)
        expect("missing: message", r.stderr, ("doc-dump: cannot open %s\n" % missing).encode("utf-8"))
        expect("missing: no output", r.stdout, b"")

    if failures:
        print("\n\n".join(failures))
        return 1
    print("doc-dump: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
