#!/usr/bin/env python3
"""Where the navigation panel puts its bar's picture, written from the rules
of the placement table and the picture sizing, independently of the C++.

Input (argument: a file), one case a line:
    position offset viewscale left top right bottom picture_w picture_h video
Output (standard output), one line a case: left top right bottom.

Button bar: height = nearest(container height * viewscale / 100), width =
nearest(height * picture_w / picture_h), placed with the position's align
and anchor. Video bar: the picture keeps its size, placed bottom centre.
nearest() rounds half to even (Python's round), each edge saturates to the
32-bit range.
"""
import sys

INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1


def alignment(position, x):
    table = {
        0: ((x - 100, x - 100), (-100, -100)),  # Left-Top
        1: ((0, x - 100), (0, -100)),  # Top
        2: ((100 - x, x - 100), (100, -100)),  # Right-Top
        3: ((100 - x, 0), (100, 0)),  # Right
        4: ((100 - x, 100 - x), (100, 100)),  # Right-Bottom
        5: ((0, 100 - x), (0, 100)),  # Bottom
        6: ((x - 100, 100 - x), (-100, 100)),  # Left-Bottom
        7: ((x - 100, 0), (-100, 0)),  # Left
    }
    return table.get(position, ((0, 0), (0, 0)))  # Center


def sat(v):
    return max(INT32_MIN, min(INT32_MAX, v))


def place(align, anchor, container, w, h):
    left, top, right, bottom = container
    x = left + round((right - left) * (align[0] / 100 + 1) * 0.5) - round((anchor[0] + 100) * w / 200)
    y = top + round((bottom - top) * (align[1] / 100 + 1) * 0.5) - round((anchor[1] + 100) * h / 200)
    return sat(x), sat(y), sat(x + w), sat(y + h)


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            if not line.strip():
                continue
            p = line.split()
            position, offset, scale = int(p[0]), float(p[1]), float(p[2])
            container = tuple(int(v) for v in p[3:7])
            pw, ph, video = int(p[7]), int(p[8]), p[9] == "1"
            if video:
                rect = place((0, 100), (0, 100), container, pw, ph)
            else:
                h = round((container[3] - container[1]) * scale / 100)
                w = round(h * pw / ph)
                align, anchor = alignment(position, offset)
                rect = place(align, anchor, container, w, h)
            out.append("%d %d %d %d" % rect)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
