# Independent model of show object placement, for the layout tests.
# Input lines: "slide W H SCALEX SCALEY", then one line per object:
#   "obj PARENT W H FIT POSMODE PX PY PZ SX SY ANGLE AX AY CX CY"
# (PARENT -1 is the slide, else the index of an earlier object; FIT 1
# place-into, 2 cover; POSMODE 0 absolute, 1 percent).
# Output: one line per object: anchor x y z, the three axis rows, origin x y.
import sys
import numpy as np


def local_rotation(sx, sy, angle, ax, ay):
    a, x, y = np.radians([angle, ax, ay])
    sA, cA, sX, cX, sY, cY = np.sin(a), np.cos(a), np.sin(x), np.cos(x), np.sin(y), np.cos(y)
    rx = sx * np.array([cY * cA, cY * sA, sY])
    ry = sy * np.array([sX * sY * cA - cX * sA, cX * cA + sX * sY * sA, -sX * cY])
    rz = sy * np.array([-(sX * sA + cX * sY * cA), sX * cA - cX * sY * sA, cX * cY])
    return np.vstack([rx, ry, rz])


def fit(kind, parent, size):
    if kind == 2:
        return max(parent[0] / size[0], parent[1] / size[1])
    if size[0] == 0 or size[1] == 0:
        return 0.0
    return min(parent[0] / size[0], parent[1] / size[1])


def main():
    lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
    out = open(sys.argv[2], "w")
    _, W, H, SX, SY = lines[0]
    W, H, SX, SY = float(W), float(H), float(SX), float(SY)
    # The slide: centred on its own middle, scaled by its own scale.
    slide_rot = local_rotation(SX * 0.01, SY * 0.01, 0, 0, 0)
    nodes = [None]
    frames = {-1: (np.array([W / 2, H / 2, 0.0]), slide_rot, (W, H))}
    for i, l in enumerate(lines[1:]):
        parent = int(l[1])
        w, h, fk, pm, px, py, pz, sx, sy, an, ax, ay, cx, cy = map(float, l[2:])
        porigin, prot, psize = frames[parent]
        f = fit(int(fk), psize, (w, h))
        rot = local_rotation(sx * f * 0.01, sy * f * 0.01, an, ax, ay) @ prot
        if int(pm) == 0:
            lx, ly = px, py
        else:
            lx, ly = psize[0] * px * 0.005, psize[1] * py * 0.005
        lz = pz * psize[1] / 200
        anchor = porigin + np.array([lx, ly, lz]) @ prot
        origin = (-w * cx * 0.005 - w * 0.5, -h * cy * 0.005 - h * 0.5)
        frames[i] = (anchor, rot, (w, h))
        vals = list(anchor) + list(rot.flatten()) + list(origin)
        out.write(" ".join(repr(float(v)) for v in vals) + "\n")


main()
