#!/usr/bin/python3
"""An appended-show container written from its layout, independently of the
player's code, for the reader's tests.

container_writer.py JOB.json OUT

JOB: {"key": "...", "trailer": "A"|"B", "host": FILE or null,
      "sparse": N (a hole of N bytes before the host bytes, for 64-bit
      positions), "move": N (bytes put in front of the block after it was
      written), "strucpos": "low32"|"full"|"none"|TEXT, "allowmodify": "0"|"1"|null,
      "version": TEXT, "entries": [{"name": NAME, "file": FILE, "method": 0|1|2}]}
"""
import json
import struct
import sys
import zlib


def escape(name):
    out = []
    for ch in name:
        if ch == "[":
            out.append("<")
        elif ch == "]":
            out.append(">")
        elif ord(ch) < 32:
            out.append("#%02X" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def xor(data, key):
    k = key.encode("ascii")
    return bytes(b ^ k[i % len(k)] for i, b in enumerate(data))


def main():
    job = json.load(open(sys.argv[1]))
    out = sys.argv[2]
    host = open(job["host"], "rb").read() if job.get("host") else b""
    prefix = job.get("sparse", 0) + len(host)
    block = bytearray()
    lines = []
    for e in job["entries"]:
        data = open(e["file"], "rb").read()
        method = e.get("method", 0)
        if method == 1:
            packed = raw_deflate(data)
        elif method == 2:
            packed = xor(data, job["key"])
        else:
            packed = data
        pos = prefix + len(block)
        block += packed
        lines += ["[%s]" % escape(e["name"]), "_ps=%d" % pos, "_sz=%d" % len(packed)]
        if method:
            lines.append("_pm=%d" % method)
    s = prefix + len(block)
    lines.append("[$protection$]")
    mode = job.get("strucpos", "full")
    if mode == "low32":
        v = s & 0xFFFFFFFF
        lines.append("strucpos=%d" % (v - (1 << 32) if v >= 1 << 31 else v))
    elif mode == "full":
        lines.append("strucpos=%d" % s)
    elif mode != "none":
        lines.append("strucpos=%s" % mode)
    if job.get("allowmodify") is not None:
        lines.append("allowmodify=%s" % job["allowmodify"])
    lines.append("vekversion=%s" % job.get("version", ""))
    structure = raw_deflate(("\r\n".join(lines) + "\r\n").encode("utf-8"))
    block += structure
    if job.get("trailer", "A") == "A":
        block += struct.pack("<q", s) + b".dne"
    else:
        block += struct.pack("<q", s - prefix) + b".dne"
        block += struct.pack("<q", len(block))
    with open(out, "wb") as f:
        if job.get("sparse"):
            f.seek(job["sparse"])
        f.write(host)
        f.write(b"\0" * job.get("move", 0))
        f.write(block)


main()
