#!/usr/bin/python3
"""Model of key-frame evaluation for ovVekKeyFrameEvalTest.

Reads a description (argv[1]):
  D AX AY
  N
  N lines: time grps smooth v0 .. v16
  M
  M times
and prints, per time, the 17 values and the 8 groups' time positions.
The model searches the key frames around each time directly instead of
walking from the previous time.
"""
import sys
import numpy as np

GROUP = [0, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 7, 7, 7]
DEFAULT = [100, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0]


def main():
    words = open(sys.argv[1]).read().split()
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return words[pos - 1]

    D, AX, AY = float(take()), float(take()), float(take())
    n = int(take())
    T = np.zeros(n)
    grps = np.zeros(n, dtype=np.int64)
    smooth = np.zeros(n)
    V = np.zeros((n, 17))
    for i in range(n):
        T[i], grps[i], smooth[i] = float(take()), int(take()), float(take())
        V[i] = [float(take()) for _ in range(17)]
    m = int(take())
    times = np.array([float(take()) for _ in range(m)])

    def carries(i, g):
        return (grps[i] >> g) & 1 == 1

    def value(i, r):
        return np.float32(V[i, r]) if carries(i, GROUP[r]) else np.float32(DEFAULT[r])

    out = []
    for time in times:
        t = min(max(time, 0.0), D)
        seg = []
        for g in range(8):
            c = [i for i in range(n) if carries(i, g)]
            if not c:
                seg.append(None)
                continue
            if t < T[c[0]]:
                lo = hi = c[0]
                frac = 0.0
            elif t >= T[c[-1]]:
                lo = hi = c[-1]
                rest = D - T[c[-1]]
                frac = (t - T[lo]) / rest if rest > 1e-4 else 0.0
            else:
                j = max(k for k in range(len(c)) if T[c[k]] <= t)
                lo, hi = c[j], c[j + 1]
                frac = (t - T[lo]) / (T[hi] - T[lo])
            seg.append((lo, hi, frac))
        vals = [0.0] * 17
        for r in range(17):
            s = seg[GROUP[r]]
            if s is None:
                vals[r] = np.float32(DEFAULT[r])
                continue
            lo, hi, f = s
            A = float(value(lo, r))
            if lo == hi:
                vals[r] = np.float32(A)
                continue
            B = float(value(hi, r))
            if r in (15, 16) and abs(A - B) > 1e-4:
                za, zb = float(value(lo, 14)), float(value(hi, 14))
                if abs(za - zb) > 1e-4:
                    a = float(np.float32(AX if r == 15 else AY))
                    d = float(vals[14]) * a - 1
                    if d > 0:
                        wa = (za * a - 1) * A
                        wb = (zb * a - 1) * B
                        vals[r] = np.float32((wa + (wb - wa) * f) / d)
                        continue
            if r in (1, 2) and (smooth[lo] > 0 or smooth[hi] > 0):
                P = float(value(lo - 1, r)) if lo > 0 else A
                N = float(value(hi + 1, r)) if hi < n - 1 else B
                # Catmull-Rom tangents scaled by each key's smoothing.
                c1 = A + smooth[lo] * (B - P) / 6
                c2 = B - smooth[hi] * (N - A) / 6
                bern = np.array([(1 - f) ** 3, 3 * f * (1 - f) ** 2, 3 * f * f * (1 - f), f ** 3])
                vals[r] = np.float32(bern @ np.array([A, c1, c2, B]))
                continue
            vals[r] = np.float32(A + (B - A) * f)
        fracs = [0.0 if s is None else s[2] for s in seg]
        out.append(" ".join(repr(float(v)) for v in vals) + " " + " ".join(repr(float(x)) for x in fracs))
    print("\n".join(out))


main()
