#!/usr/bin/python3
"""show-pack and show-dump end to end.

show_pack_test.py SHOW-PACK SHOW-DUMP

show-pack's containers are read back by a reader written here from the
container layout (trailers A and B, methods 0 to 2, escaped names); a copy
of show-dump with a show appended lists and extracts its own entries; the
failures exit non-zero.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

PACK, DUMP = sys.argv[1], sys.argv[2]
KEY = b"5E3A9C17D04B82F6A1C7E95D3B60F28A"  # the built-in default key
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def unescape_section(name):
    return name.replace("<", "[").replace(">", "]")


def read_container(path):
    """Entries {name: bytes} and the protection values, from the layout."""
    data = open(path, "rb").read()
    if data[-4:] == b".dne":
        end, base = len(data), 0
    elif data[-12:-8] == b".dne":
        end = len(data) - 8
        (length,) = struct.unpack("<q", data[-8:])
        base = end - length
    else:
        raise ValueError("no trailer")
    (offset,) = struct.unpack("<q", data[end - 12:end - 4])
    s = offset + base
    text = zlib.decompressobj(-15).decompress(data[s:end - 12]).decode("utf-8")
    sections, current = {}, None
    for line in text.split("\r\n"):
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif "=" in line and current is not None:
            k, v = line.split("=", 1)
            current[k] = v
    protection = sections.pop("$protection$")
    entries = {}
    for name, values in sections.items():
        pos, size, method = int(values["_ps"]), int(values["_sz"]), int(values.get("_pm", "0"))
        raw = data[pos:pos + size]
        if method == 1:
            raw = zlib.decompressobj(-15).decompress(raw)
        elif method == 2:
            raw = bytes(b ^ KEY[i % len(KEY)] for i, b in enumerate(raw))
        entries[unescape_section(name)] = raw
    return entries, protection, s


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kw)


with tempfile.TemporaryDirectory() as tmp:
    show = os.path.join(tmp, "show")
    os.makedirs(os.path.join(show, "pics"))
    rng = random.Random(7)
    files = {
        "Project.vek": b"[Main]\r\nminorversion=34\r\nDesignWidth=640\r\n",
        "pics\\[cover].jpg": bytes(rng.randrange(256) for _ in range(50000)),
        "pics\\zeros.bin": bytes(100000),
        "empty.txt": b"",
    }
    for name, content in files.items():
        with open(os.path.join(show, *name.split("\\")), "wb") as f:
            f.write(content)
    host = os.path.join(tmp, "host.bin")
    with open(host, "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(3000)))

    for trailer in ("A", "B"):
        for method in (0, 1, 2):
            out = os.path.join(tmp, "out-%s%d.bin" % (trailer, method))
            r = run([PACK, show, out, "--host", host, "--trailer", trailer, "--method", str(method)])
            check(r.returncode == 0, "pack %s %d: %s" % (trailer, method, r.stderr))
            entries, protection, s = read_container(out)
            check(entries == files, "entries of %s %d" % (trailer, method))
            check(protection.get("strucpos") == str(s), "strucpos of %s %d" % (trailer, method))
            check(protection.get("allowmodify") == "0", "allowmodify of %s %d" % (trailer, method))
            check(open(out, "rb").read(3000) == open(host, "rb").read(), "host bytes first")
            # The player's reader agrees.
            r = run([DUMP, out, "--extract", "pics\\[cover].jpg"])
            check(r.returncode == 0 and r.stdout == files["pics\\[cover].jpg"], "extract %s %d" % (trailer, method))

    # --allowmodify: the block may move behind a grown host.
    out = os.path.join(tmp, "movable.bin")
    check(run([PACK, show, out, "--trailer", "B", "--allowmodify"]).returncode == 0, "pack movable")
    moved = os.path.join(tmp, "moved.bin")
    with open(moved, "wb") as f:
        f.write(bytes(4096) + open(out, "rb").read())
    r = run([DUMP, moved, "--extract", "Project.vek"])
    check(r.returncode == 0 and r.stdout == files["Project.vek"], "moved block read")

    # A program with a show appended reads itself.
    selfshow = os.path.join(tmp, "selfshow")
    check(run([PACK, show, selfshow, "--host", DUMP, "--method", "1", "--trailer", "B"]).returncode == 0, "pack on dump")
    check(os.access(selfshow, os.X_OK), "packed program stays executable")
    r = run([selfshow, "--entries"])
    names = sorted(line.split("\t")[3] for line in r.stdout.decode("utf-8").splitlines())
    check(r.returncode == 0, "self entries: %s" % r.stderr)
    check(names == sorted(n.replace("[", "<").replace("]", ">") for n in files), "self entry names %s" % names)
    for name, content in files.items():
        r = run([selfshow, "--extract", name])
        check(r.returncode == 0 and r.stdout == content, "self extract %s" % name)

    # A document without a format version is packed with 34 and the tool
    # says so; one with a version, or without a "Main" section, is packed as
    # it is.
    versions = [
        (b"[Main]\r\nDesignWidth=640\r\n", b"[Main]\r\nminorversion=34\r\nDesignWidth=640\r\n"),
        (b"[Times]\nx=1\n[main]\ny=2\n[Slide1]\nminorversion=1\n",
         b"[Times]\nx=1\n[main]\nminorversion=34\ny=2\n[Slide1]\nminorversion=1\n"),
        (b"\xef\xbb\xbf[Main]", b"\xef\xbb\xbf[Main]\nminorversion=34\n"),
        (b"[Main]\r\n MinorVersion = 33\r\n", None),
        (b"[Times]\r\nopt_slidescount=0\r\n", None),
    ]
    for i, (doc, packed) in enumerate(versions):
        folder = os.path.join(tmp, "version%d" % i)
        os.makedirs(folder)
        with open(os.path.join(folder, "Project.vek"), "wb") as f:
            f.write(doc)
        packed_out = os.path.join(tmp, "version%d.bin" % i)
        r = run([PACK, folder, packed_out])
        check(r.returncode == 0, "pack version %d: %s" % (i, r.stderr))
        entries, _, _ = read_container(packed_out)
        check(entries["Project.vek"] == (packed or doc), "version %d packed as %r" % (i, entries["Project.vek"]))
        said = b'no "minorversion"' in r.stderr
        check(said == (packed is not None), "version %d: %r" % (i, r.stderr))
        # --asis packs every document as it is, silently.
        r = run([PACK, folder, packed_out, "--asis"])
        entries, _, _ = read_container(packed_out)
        check(r.returncode == 0 and not r.stderr and entries["Project.vek"] == doc, "version %d as it is" % i)

    # Failures exit non-zero.
    check(run([DUMP, "--entries"]).returncode == 2, "dump without an appended show")
    check(run([DUMP, host, "--entries"]).returncode == 2, "dump of a file without a show")
    check(run([DUMP, os.path.join(tmp, "none"), "--entries"]).returncode == 2, "dump of a missing file")
    check(run([DUMP, out, "--extract", "none.jpg"]).returncode == 2, "extract of a missing entry")
    # Without an entry mode the trees are dumped: this show has no slides,
    # and the player refuses it, so the dump does too.
    r = run([DUMP, out])
    check(r.returncode == 2 and not r.stdout and b"the show has no slides to play" in r.stderr,
          "tree dump of a show without slides: %d %s" % (r.returncode, r.stderr))
    check(run([DUMP]).returncode == 1, "dump without a show or a mode")
    check(run([PACK, os.path.join(tmp, "none"), os.path.join(tmp, "x")]).returncode == 2, "pack of a missing folder")
    check(run([PACK, show, os.path.join(tmp, "x"), "--method", "7"]).returncode == 1, "pack with a bad method")
    check(run([PACK, show, os.path.join(tmp, "no", "such", "dir", "x")]).returncode == 2, "pack into a missing folder")

sys.exit(1 if failures else 0)
