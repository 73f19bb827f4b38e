#!/usr/bin/python3
"""Geometry model of the video control bar, written from its description
(not from the C++ code): the scale the bar settles on, whether it hides,
the part positions and the two thumb centres.

Input (argv[1]): one case per line, whitespace-separated integers and
floats:
  width design_h track_h btn_w btn_h digit_w digit_h vol_len thumb_w thumb_h
  left_space buttons_track digits_space digits_sound sound_volume right_space
  count duration position volume fit_height set_scale
fit_height >= 0 means FitToHeight(fit_height), else SetScale(set_scale).
The host's order is followed: the fit is decided before the buttons are
known (no buttons, duration unknown), the layout afterwards.

Output (argv[2]): one line per case:
  hidden scale H band vol_len bw bh dw dh tw th track_start track_end
  digits_end volume_start volume_end track_thumb_x volume_thumb_x
"""
import math
import struct
import sys

MAX_SIDE = 32768
MAX_PIXELS = 1 << 28
MIN_SCALE = 1.0 / 64.0


def f32(x):
    """Nearest single-precision value (infinities beyond the range)."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def scaled(value, scale):
    """round(value x scale), the product in single precision, ties to even."""
    return round(f32(f32(value) * scale))


def trunc_div(a, b):
    """Integer division toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def layout(c, scale, count, hours):
    g = {}
    g["H"] = scaled(c["design_h"], scale)
    g["band"] = scaled(c["track_h"], scale)
    g["vol_len"] = scaled(c["vol_len"], scale)
    g["bw"] = scaled(c["btn_w"], scale)
    g["bh"] = scaled(c["btn_h"], scale)
    g["dw"] = scaled(c["digit_w"], scale)
    g["dh"] = scaled(c["digit_h"], scale)
    g["tw"] = scaled(c["thumb_w"], scale)
    g["th"] = scaled(c["thumb_h"], scale)
    g["track_start"] = c["left_space"] + c["buttons_track"] + (count + 1) * g["bw"]
    g["volume_end"] = c["width"] - c["right_space"]
    g["volume_start"] = g["volume_end"] - g["vol_len"]
    g["digits_end"] = (c["width"] - c["right_space"] - g["vol_len"] - c["sound_volume"] - g["bw"]
                       - c["digits_sound"])
    g["track_end"] = g["digits_end"] - (18 if hours else 12) * g["dw"]
    return g


def fit(c):
    """(hidden, scale) after FitToHeight or SetScale."""
    if c["design_h"] <= 0:
        return True, 1.0
    if c["fit_height"] >= 0:
        scale = f32(c["fit_height"] / c["design_h"])
    else:
        scale = f32(c["set_scale"])
    if not math.isfinite(scale) or scale <= 0:
        return True, scale
    g = layout(c, scale, 0, False)
    hidden = g["track_end"] <= g["track_start"] + g["tw"]
    if not hidden:
        while g["track_start"] + g["tw"] + 100 >= g["track_end"]:
            if scale / 2 < MIN_SCALE:
                hidden = True
                break
            scale = scale / 2
            g = layout(c, scale, 0, False)
    h = g["H"]
    if not hidden and not (1 <= c["width"] <= MAX_SIDE and 1 <= h <= MAX_SIDE and c["width"] * h <= MAX_PIXELS):
        hidden = True
    return hidden, scale


def thumbs(c, g):
    duration, position, volume = c["duration"], c["position"], c["volume"]
    half = trunc_div(g["tw"], 2)
    if abs(duration) < 1e-6 or position < 0:
        track = g["track_start"] + half
    else:
        k = math.trunc(position / duration)
        pm = position - k * duration if k > 0 else position
        track = half + math.trunc(pm * (g["track_end"] - g["tw"] - g["track_start"]) / duration + g["track_start"])
    if volume < 0 or volume > 1:
        vol = g["volume_start"] + half
    else:
        vol = half + round((g["volume_end"] - g["tw"] - g["volume_start"]) * volume + g["volume_start"])
    return track, vol


NAMES = ["width", "design_h", "track_h", "btn_w", "btn_h", "digit_w", "digit_h", "vol_len", "thumb_w", "thumb_h",
         "left_space", "buttons_track", "digits_space", "digits_sound", "sound_volume", "right_space", "count",
         "duration", "position", "volume", "fit_height", "set_scale"]
FLOATS = {"duration", "position", "volume", "set_scale"}


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            c = {n: (float(v) if n in FLOATS else int(v)) for n, v in zip(NAMES, fields)}
            hidden, scale = fit(c)
            if hidden:
                out.append("1 %.9g" % scale + " 0" * 16)
                continue
            g = layout(c, scale, c["count"], c["duration"] >= 3600000.0)
            track, vol = thumbs(c, g)
            values = [0, "%.9g" % scale, g["H"], g["band"], g["vol_len"], g["bw"], g["bh"], g["dw"], g["dh"], g["tw"],
                      g["th"], g["track_start"], g["track_end"], g["digits_end"], g["volume_start"], g["volume_end"],
                      track, vol]
            out.append(" ".join(str(v) for v in values))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
