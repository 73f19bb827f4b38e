# Per-cell model of the colour filters over the 32 x 1024 identity table:
# cell (x, y) holds blue level(x), green level(y % 32), red level(y // 32),
# level(n) = 8n + n // 4. Prints, per case name, the 32768 cells as b g r.
import numpy as np

levels = np.array([8 * n + n // 4 for n in range(32)], dtype=np.int64)
y, x = np.mgrid[0:1024, 0:32]
B, G, R = levels[x], levels[y % 32], levels[y // 32]


def trunc_div(a, d):
    return np.trunc(a / d).astype(np.int64)


def linear(cells, k, d):
    k, off = np.float32(k), np.float32(d) * np.float32(255)
    return [np.clip(np.trunc(c.astype(np.float32) * k + off), 0, 255).astype(np.int64) for c in cells]


def bright_contrast(cells, bright, contrast):
    b = bright / 255.0
    a = (100 - contrast) * np.pi * 0.0025
    k = 10000.0 if abs(a) <= 0.001 else min(max(np.cos(a) / np.sin(a), 0.0), 10000.0)
    k32 = np.float32(k)
    off = np.float32((b * k + (1 - k) * 0.5) * 255)
    return [np.clip(np.trunc(c.astype(np.float32) * k32 + off), 0, 255).astype(np.int64) for c in cells]


def levels_f(cells, lo, med, hi):
    scale = 1.0 if lo == hi else 1.0 / (hi - lo)
    e = 10.0 if med == -100 else (100 - med) / (med + 100)
    e = min(max(e, 0.1), 10.0)
    out = []
    for c in cells:
        base = np.clip(c - lo, 0, 255) * scale
        v = np.where(base > 0, np.power(np.maximum(base, 0), e), 0.0)
        out.append(np.clip(np.trunc(255 * v), 0, 255).astype(np.int64))
    return out


def colorize(cells, amount, color, kind):
    a = int(np.round(np.float32(amount * 0.01) * 256))
    b, g, r = cells
    lum = (r * 13933 + g * 46871 + b * 7471) // 65536
    out = []
    for c, cc in zip(cells, color):
        if kind == 1:
            t = cc * lum // 128
            n = c + trunc_div(a * (t - c), 256)
        elif kind == 2:
            t = cc * c // 256
            n = c + np.floor_divide(a * (t - c), 256)
        else:
            t = np.minimum(255, cc * c // 128)
            n = c + trunc_div(a * (t - c), 256)
        out.append(np.minimum(n, 255))
    return out


start = [B, G, R]
cases = {
    "linear": linear(start, 0.7, 0.1),
    "bright": bright_contrast(start, 40, 0),
    "contrast": bright_contrast(start, -20, 60),
    "lowcontrast": bright_contrast(start, 10, -100),
    "invert": linear(start, -1, 1),
    "levels": levels_f(start, 30, 40, 220),
    "levelsdark": levels_f(start, 0, -50, 255),
    "colorize": colorize(start, 70, (0x40, 0x80, 0xC0), 1),
    "multiply": colorize(start, 55, (0x40, 0x80, 0xC0), 2),
    "double": colorize(start, 100, (0x40, 0x80, 0xC0), 3),
    "chain": colorize(levels_f(bright_contrast(start, 15, 30), 20, -30, 240), 80, (0x63, 0x82, 0x9B), 1),
}
# The one-dimensional ramp: cell i holds (i, i, i); per-channel filters only.
ramp = np.arange(256, dtype=np.int64)
start = [ramp, ramp, ramp]
cases.update({
    "ramp-bright": bright_contrast(start, -35, 45),
    "ramp-levels": levels_f(start, 12, 70, 250),
    "ramp-chain": linear(levels_f(bright_contrast(start, 20, -40), 40, -60, 200), -1, 1),
})
for name, (b, g, r) in cases.items():
    print(name, " ".join(f"{p} {q} {s}" for p, q, s in zip(b.ravel(), g.ravel(), r.ravel())))
