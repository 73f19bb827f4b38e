"""Contour-curve tables computed directly with numpy: Catmull-Rom segments
between the control points evaluated at t = k/1000 (k = 1..1000), rounded
half to even and clamped, flat before the first and after the last point,
control points exact. Prints one line of 256 numbers per preset 0..9."""
import numpy as np

PRESETS = [
    [(0, 0), (255, 255)],
    [(0, 0), (128, 255), (255, 0)],
    [(0, 255), (128, 0), (255, 255)],
    [(1, 63), (148, 110), (192, 255)],
    [(0, 127), (83, 174), (128, 255)],
    [(0, 0), (63, 11), (113, 63), (146, 194), (191, 241), (255, 255)],
    [(0, 0), (27, 84), (81, 178), (173, 236), (255, 255)],
    [(0, 0), (86, 255), (172, 0), (255, 255)],
    [(0, 0), (48, 255), (105, 0), (158, 253), (214, 1), (255, 255)],
    [(0, 0), (64, 127), (128, 1), (193, 127), (255, 0)],
]

BASIS = np.array([[-0.5, 1.5, -1.5, 0.5], [1, -2.5, 2, -0.5], [-0.5, 0, 0.5, 0], [0, 1, 0, 0]])


def table(points):
    ctrl = [points[0]]
    for p in points[1:-1]:
        if p[0] != ctrl[-1][0]:
            ctrl.append(p)
    ctrl.append(points[-1])
    pts = np.array(ctrl, dtype=float)
    t = np.arange(1, 1001) / 1000.0
    powers = np.stack([t ** 3, t ** 2, t, np.ones_like(t)], axis=1)
    out = np.arange(256)
    for k in range(len(pts) - 1):
        p0 = pts[max(k - 1, 0)]
        p3 = pts[min(k + 2, len(pts) - 1)]
        geometry = np.stack([p0, pts[k], pts[k + 1], p3])
        curve = powers @ (BASIS @ geometry)
        xy = np.clip(np.rint(curve), 0, 255).astype(int)
        for x, y in xy:
            out[x] = y
    first, last = ctrl[0], ctrl[-1]
    out[: first[0]] = first[1]
    out[last[0]:] = last[1]
    for x, y in ctrl:
        out[x] = y
    return out


for preset in PRESETS:
    print(" ".join(str(v) for v in table(preset)))
