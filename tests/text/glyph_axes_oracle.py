"""Glyph axes after zoom and the three style rotations, from numpy matrices.

Reads lines "first second third zoomx zoomy" (angles in degrees, already
signed) from the file named by argv[1]; prints per line the x axis and the
y axis (six numbers). The third angle turns about the x axis, then the second
about the y axis, then the first about the z axis, each in the sense the
glyph styles use: z towards y for the third, x towards z for the second, x
towards y for the first.
"""
import sys

import numpy as np


def rot_x(a):  # maps z towards y
    c, s = np.cos(a), np.sin(a)
    return np.array([[1, 0, 0], [0, c, s], [0, -s, c]])


def rot_y(a):  # maps x towards z
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, 0, -s], [0, 1, 0], [s, 0, c]])


def rot_z(a):  # maps x towards y
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


for line in open(sys.argv[1]):
    first, second, third, zx, zy = (float(v) for v in line.split())
    m = rot_z(np.radians(first)) @ rot_y(np.radians(second)) @ rot_x(np.radians(third))
    ax = m @ np.array([zx / 100, 0, 0])
    ay = m @ np.array([0, zy / 100, 0])
    print(" ".join("%.9f" % v for v in np.concatenate([ax, ay])))
