"""Prints single-precision values as the generated-picture names write them.

Usage: name_number_oracle.py IN OUT. IN has one value a line as the hex of
its 32 bits; OUT gets "<two decimals> <sixteen decimals>" a line: the value
in fixed point, trailing zeros and then a bare point removed.
"""
import sys

import numpy as np


def trimmed(v, digits):
    s = format(v, ".%df" % digits)
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


with open(sys.argv[1]) as f, open(sys.argv[2], "w") as out:
    for line in f:
        v = float(np.array([int(line, 16)], dtype=np.uint32).view(np.float32)[0])
        out.write("%s %s\n" % (trimmed(v, 2), trimmed(v, 16)))
