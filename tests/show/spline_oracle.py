# y of the easing Bezier (0,0)-(x1,y1)-(x2,y2)-(1,1) at x, from numpy's roots
# of x(t) - x. Prints one line per point: curve index, x, y.
import numpy as np

CURVES = [
    (0.25, 0.1, 0.25, 1.0),  # ease
    (0.42, 0.0, 1.0, 1.0),   # ease-in
    (0.0, 0.0, 0.58, 1.0),   # ease-out
    (0.42, 0.0, 0.58, 1.0),  # ease-in-out
]


def coefficients(p1, p2):
    # Bernstein form with ends 0 and 1 as a polynomial in t, highest first.
    return [3 * p1 - 3 * p2 + 1, -6 * p1 + 3 * p2, 3 * p1, 0.0]


for index, (x1, y1, x2, y2) in enumerate(CURVES):
    cx = coefficients(x1, x2)
    cy = coefficients(y1, y2)
    for k in range(101):
        x = k / 100.0
        roots = np.roots([cx[0], cx[1], cx[2], cx[3] - x])
        # A double root at an end (ease-in at 1) comes back as a complex pair
        # with a tiny imaginary part: take the root nearest to [0, 1] on the
        # real line.
        def distance(r):
            return abs(r.imag) + max(0.0, -r.real, r.real - 1.0)
        t = min(max(min(roots, key=distance).real, 0.0), 1.0)
        print(index, repr(x), repr(float(np.polyval(cy, t))))
