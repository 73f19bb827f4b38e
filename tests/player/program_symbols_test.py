#!/usr/bin/python3
"""The built player exports NvOptimusEnablement and
AmdPowerXpressRequestHighPerformance in its dynamic symbol table (where a
hybrid-graphics driver looks them up): each a defined, global 32-bit object
whose value in the file is 1.

program_symbols_test.py VEKPLAYER
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tooltest import check, finish  # noqa: E402

VEKPLAYER = sys.argv[1]
WANTED = ("NvOptimusEnablement", "AmdPowerXpressRequestHighPerformance")


def dynamic_symbols(path):
    """{name: (address, size, type, bind, section index)} of readelf's
    dynamic symbol table."""
    out = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True, text=True, timeout=60,
                         check=True).stdout
    symbols = {}
    for line in out.splitlines():
        f = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(f) >= 8 and f[0].endswith(":") and f[0][:-1].isdigit():
            symbols[f[7].split("@")[0]] = (int(f[1], 16), int(f[2], 0), f[3], f[4], f[6])
    return symbols


def read_at_address(data, address, size):
    """The bytes of the ELF64 little-endian file data at a virtual address,
    from the section (with contents) that holds it; None when none does."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    for i in range(shnum):
        _, sh_type, _, sh_addr, sh_offset, sh_size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        if sh_type != 8 and sh_addr <= address and address + size <= sh_addr + sh_size:  # 8: SHT_NOBITS
            start = sh_offset + address - sh_addr
            return data[start:start + size]
    return None


def main():
    with open(VEKPLAYER, "rb") as f:
        data = f.read()
    check(data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "an ELF64 little-endian program")
    symbols = dynamic_symbols(VEKPLAYER)
    for name in WANTED:
        sym = symbols.get(name)
        check(sym is not None, "%s: in the dynamic symbol table" % name)
        if sym is None:
            continue
        address, size, kind, bind, ndx = sym
        check((size, kind, bind) == (4, "OBJECT", "GLOBAL") and ndx != "UND",
              "%s: a defined global 4-byte object (%s)" % (name, sym))
        value = read_at_address(data, address, 4)
        check(value is not None and struct.unpack("<I", value)[0] == 1, "%s: value %r, want 1" % (name, value))
    finish()


main()
