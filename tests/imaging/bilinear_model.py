"""Corner-aligned bilinear resize of 4-byte pixels, as a float model.

Arguments: groups of IN W H OUT DW DH. IN holds W x H pixels of 4 bytes
(rows top first); OUT receives DW x DH pixels. The first and last output
pixels of each row and column take the first and last input pixels; the
others interpolate linearly between the two nearest, every byte on its own.
"""
import sys

import numpy as np


def axis(dest, src):
    if dest > 1:
        u = np.arange(dest, dtype=np.float64) * (src - 1) / (dest - 1)
    else:
        u = np.zeros(1)
    i0 = np.floor(u).astype(int)
    i1 = np.minimum(i0 + 1, src - 1)
    return i0, i1, u - i0


def resize(pixels, dw, dh):
    x0, x1, fx = axis(dw, pixels.shape[1])
    y0, y1, fy = axis(dh, pixels.shape[0])
    fx = fx[None, :, None]
    fy = fy[:, None, None]
    top = pixels[y0][:, x0] * (1 - fx) + pixels[y0][:, x1] * fx
    bottom = pixels[y1][:, x0] * (1 - fx) + pixels[y1][:, x1] * fx
    return np.clip(np.rint(top * (1 - fy) + bottom * fy), 0, 255).astype(np.uint8)


def main(args):
    for k in range(0, len(args), 6):
        name, w, h, out, dw, dh = args[k:k + 6]
        data = np.fromfile(name, dtype=np.uint8).astype(np.float64)
        pixels = data.reshape(int(h), int(w), 4)
        resize(pixels, int(dw), int(dh)).tofile(out)


if __name__ == "__main__":
    main(sys.argv[1:])
