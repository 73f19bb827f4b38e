"""Reference renderings for the rasteriser and painter tests.

    raster_oracle.py areas IN OUT   exact pixel coverage of polygons (shapely)
    raster_oracle.py cairo IN DIR   scenes drawn by cairo, one NAME.raw each

IN is a text file of scenes:

    scene NAME W H RULE [fill | stroke WIDTH open|closed | gradient X0 Y0 X1 Y1 C0 C1]
    M x y | L x y | Q cx cy x y | C c1x c1y c2x c2y x y
    end

RULE is evenodd or nonzero; colours are AARRGGBB in hexadecimal.
"areas" writes, per scene, a line "NAME" and then H lines of W areas (in
square pixels, 1 = covered). "cairo" writes W x H x 4 bytes of cairo's
native ARGB32 (premultiplied, B G R A in memory).
"""
import sys


def read_scenes(name):
    scenes = []
    with open(name) as f:
        cur = None
        for line in f:
            t = line.split()
            if not t:
                continue
            if t[0] == "scene":
                cur = {"name": t[1], "w": int(t[2]), "h": int(t[3]), "rule": t[4],
                       "mode": t[5:], "ops": []}
            elif t[0] == "end":
                scenes.append(cur)
                cur = None
            else:
                cur["ops"].append((t[0], [float(v) for v in t[1:]]))
    return scenes


def flatten(ops):
    """Polygon rings; only M and L are allowed here."""
    rings = []
    for op, v in ops:
        if op == "M":
            rings.append([(v[0], v[1])])
        elif op == "L":
            rings[-1].append((v[0], v[1]))
        else:
            raise ValueError("areas take polygons only")
    return rings


def winding(rings, x, y):
    w = 0
    for ring in rings:
        n = len(ring)
        for i in range(n):
            (x0, y0), (x1, y1) = ring[i], ring[(i + 1) % n]
            if y0 <= y < y1 or y1 <= y < y0:
                xc = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                if xc > x:
                    w += 1 if y1 > y0 else -1
    return w


def areas(src, dst):
    from shapely.geometry import LineString, box
    from shapely.ops import polygonize, unary_union
    with open(dst, "w") as out:
        for s in read_scenes(src):
            rings = flatten(s["ops"])
            lines = [LineString(r + [r[0]]) for r in rings]
            faces = list(polygonize(unary_union(lines)))
            keep = []
            for face in faces:
                p = face.representative_point()
                w = winding(rings, p.x, p.y)
                if (w % 2 != 0) if s["rule"] == "evenodd" else (w != 0):
                    keep.append(face)
            shape = unary_union(keep) if keep else None
            out.write(s["name"] + "\n")
            for y in range(s["h"]):
                row = []
                for x in range(s["w"]):
                    a = shape.intersection(box(x, y, x + 1, y + 1)).area if shape is not None else 0.0
                    row.append("%.9f" % a)
                out.write(" ".join(row) + "\n")


def argb(text):
    v = int(text, 16)
    return ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, (v >> 24) / 255.0


def cairo_scenes(src, folder):
    import cairo
    for s in read_scenes(src):
        surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, s["w"], s["h"])
        cr = cairo.Context(surf)
        # Cairo's default flattening tolerance (0.1 pixel) would itself shift
        # flat curve sections by up to a tenth of a pixel.
        cr.set_tolerance(0.01)
        for op, v in s["ops"]:
            if op == "M":
                cr.move_to(v[0], v[1])
            elif op == "L":
                cr.line_to(v[0], v[1])
            elif op == "Q":
                x0, y0 = cr.get_current_point()
                cr.curve_to(x0 + 2 / 3 * (v[0] - x0), y0 + 2 / 3 * (v[1] - y0),
                            v[2] + 2 / 3 * (v[0] - v[2]), v[3] + 2 / 3 * (v[1] - v[3]), v[2], v[3])
            elif op == "C":
                cr.curve_to(*v)
        mode = s["mode"]
        cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if s["rule"] == "evenodd" else cairo.FILL_RULE_WINDING)
        if mode[0] == "gradient":
            # The painter colours a pixel by its corner, cairo by its centre.
            x0, y0, x1, y1 = (float(v) + 0.5 for v in mode[1:5])
            g = cairo.LinearGradient(x0, y0, x1, y1)
            g.add_color_stop_rgba(0, *argb(mode[5]))
            g.add_color_stop_rgba(1, *argb(mode[6]))
            cr.set_source(g)
        else:
            cr.set_source_rgba(1, 1, 1, 1)
        if mode[0] == "stroke":
            if mode[2] == "closed":
                cr.close_path()
            cr.set_line_width(float(mode[1]))
            cr.set_line_cap(cairo.LINE_CAP_BUTT)
            cr.set_line_join(cairo.LINE_JOIN_BEVEL)
            cr.stroke()
        else:
            cr.fill()
        surf.flush()
        data = bytes(surf.get_data())
        stride = surf.get_stride()
        with open(folder + "/" + s["name"] + ".raw", "wb") as out:
            for y in range(s["h"]):
                out.write(data[y * stride:y * stride + 4 * s["w"]])


if __name__ == "__main__":
    if sys.argv[1] == "areas":
        areas(sys.argv[2], sys.argv[3])
    else:
        cairo_scenes(sys.argv[2], sys.argv[3])
