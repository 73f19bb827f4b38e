#!/usr/bin/python3
# Linear-interpolation model of a resampled 16-bit stream, computed over the
# whole stream at once in floating point: output frame k takes the input at
# position k * src / dst (the last input frame holds past the end), rounded.
# Arguments: groups of IN.raw CHANNELS SRC_RATE DST_RATE OUT.raw.
import sys
import numpy as np

args = sys.argv[1:]
for g in range(0, len(args), 5):
    src_file, channels, src, dst, out_file = args[g:g + 5]
    channels, src, dst = int(channels), int(src), int(dst)
    data = np.fromfile(src_file, dtype='<i2').reshape(-1, channels).astype(np.float64)
    n_in = data.shape[0]
    n_out = -(-n_in * dst // src)
    x = np.arange(n_out, dtype=np.float64) * src / dst
    grid = np.arange(n_in, dtype=np.float64)
    out = np.empty((n_out, channels))
    for c in range(channels):
        out[:, c] = np.interp(x, grid, data[:, c])
    np.clip(np.rint(out), -32768, 32767).astype('<i2').tofile(out_file)
