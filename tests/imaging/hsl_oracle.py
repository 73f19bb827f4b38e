"""Python's colorsys on the 0..255 scale, as the independent reference for
the integer hue, saturation and lightness conversions. Prints
"rgb R G B H S L" lines for a grid of colours and "hsl H S L R G B" lines
for a grid of hue, saturation and lightness values (outputs as floats, hue
255 units per turn)."""
import colorsys

STEPS = list(range(0, 256, 15)) + [1, 127, 128, 254]

for r in STEPS:
    for g in STEPS:
        for b in STEPS:
            h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
            print("rgb %d %d %d %.6f %.6f %.6f" % (r, g, b, h * 255, s * 255, l * 255))

for h in STEPS:
    for s in STEPS:
        for l in STEPS:
            r, g, b = colorsys.hls_to_rgb(h / 255, l / 255, s / 255)
            print("hsl %d %d %d %.6f %.6f %.6f" % (h, s, l, r * 255, g * 255, b * 255))
