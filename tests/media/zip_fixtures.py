"""Writes the ZIP archives of the extraction oracle test and what the
standard tools make of them.

usage: zip_fixtures.py DIR

For each case NAME it writes DIR/NAME.zip, DIR/NAME.expect/ (the archive
extracted by `unzip -d`) and DIR/NAME.times (one line per file entry:
the name, a tab, and the stored time as `zipinfo -T` prints it).
"""
import os
import random
import subprocess
import sys
import zipfile

STAMP = (2019, 7, 14, 15, 42, 36)


def info(name, method, stamp=STAMP, mode=0o644):
    zi = zipfile.ZipInfo(name, date_time=stamp)
    zi.compress_type = method
    zi.external_attr = (mode | (0o040000 if name.endswith("/") else 0o100000)) << 16
    return zi


def dos_info(name, method):
    """An entry as an MS-DOS archiver writes it, where "\\" separates folders."""
    zi = zipfile.ZipInfo(name, date_time=STAMP)
    zi.compress_type = method
    zi.create_system = 0
    zi.external_attr = 0x20
    return zi


def payloads():
    rnd = random.Random(7)
    noise = bytes(rnd.getrandbits(8) for _ in range(70000))
    text = b"".join(b"line %d of a compressible text\n" % i for i in range(4000))
    return noise, text


def python_cases(out):
    noise, text = payloads()
    with zipfile.ZipFile(os.path.join(out, "mixed.zip"), "w") as z:
        z.comment = b"a trailing comment of the archive"
        z.writestr(info("stored.bin", zipfile.ZIP_STORED), noise)
        z.writestr(info("deflated.bin", zipfile.ZIP_DEFLATED), noise)
        z.writestr(info("docs/", zipfile.ZIP_STORED), b"")
        z.writestr(info("docs/text.txt", zipfile.ZIP_DEFLATED, (2001, 2, 3, 4, 5, 6)), text)
        z.writestr(info("deep/er/missing/parents.txt", zipfile.ZIP_DEFLATED), b"parents made\n")
        z.writestr(info("empty.txt", zipfile.ZIP_STORED), b"")
        z.writestr(info("empty-deflated.txt", zipfile.ZIP_DEFLATED), b"")
        z.writestr(info(".hidden", zipfile.ZIP_DEFLATED, (1980, 1, 1, 0, 0, 0)), b"dot file\n")
    # Tiny Zip64 limits make every field past 100 take its Zip64 form: sizes
    # and offsets in the extra fields, and the Zip64 end records.
    saved = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = 100
    try:
        with zipfile.ZipFile(os.path.join(out, "zip64.zip"), "w", allowZip64=True) as z:
            z.writestr(info("first.txt", zipfile.ZIP_DEFLATED), text[:5000])
            z.writestr(info("second/stored.bin", zipfile.ZIP_STORED), noise[:3000])
            z.writestr(info("third.bin", zipfile.ZIP_DEFLATED), noise)
    finally:
        zipfile.ZIP64_LIMIT = saved
    with zipfile.ZipFile(os.path.join(out, "backslash.zip"), "w") as z:
        z.writestr(dos_info("win\\sub\\file.txt", zipfile.ZIP_DEFLATED), b"backslash names\n")
        z.writestr(dos_info("win\\top.txt", zipfile.ZIP_STORED), b"top\n")


def zip_cases(out):
    src = os.path.join(out, "zip-src")
    os.makedirs(os.path.join(src, "tree", "sub"))
    with open(os.path.join(src, "tree", "a.txt"), "wb") as f:
        f.write(b"alpha\n" * 300)
    with open(os.path.join(src, "tree", "sub", "b.txt"), "wb") as f:
        f.write(b"beta\n")
    os.symlink("sub/b.txt", os.path.join(src, "tree", "link.txt"))
    for path in ("tree/a.txt", "tree/sub/b.txt", "tree/link.txt", "tree/sub", "tree"):
        os.utime(os.path.join(src, path), (1600000000, 1600000000), follow_symlinks=False)
    zipped = os.path.abspath(os.path.join(out, "tool.zip"))
    subprocess.run(["zip", "-q", "-r", "-y", "-z", zipped, "tree"], cwd=src, check=True,
                   input=b"comment given with -z\n.\n")


def main():
    out = sys.argv[1]
    python_cases(out)
    zip_cases(out)
    for name in sorted(os.listdir(out)):
        if not name.endswith(".zip"):
            continue
        case = os.path.join(out, name[:-4])
        # Status 1 is a warning (names with "\\" draw one) with everything extracted.
        status = subprocess.run(["unzip", "-q", "-o", os.path.join(out, name), "-d", case + ".expect"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status not in (0, 1):
            sys.exit("unzip failed on %s" % name)
        listing = subprocess.run(["zipinfo", "-T", "-l", os.path.join(out, name)], check=True,
                                 capture_output=True).stdout.decode()
        with open(case + ".times", "w") as times:
            for line in listing.splitlines():
                fields = line.split()
                if len(fields) >= 9 and fields[0][0] in "-l?" and "." in fields[-2]:
                    times.write("%s\t%s\n" % (fields[-1].replace("\\", "/"), fields[-2]))


if __name__ == "__main__":
    main()
