"""Runs text-render as a person would.

usage: text_render_test.py TEXT_RENDER SOURCE_DIR

A descriptor in an installed font is rendered whole and per glyph: the glyph
pictures put at their printed positions give the whole picture (alpha
within 1). Streams written by the independent fontTools writer under a
made-up family render like the installed font (ink overlap at least 0.99).
The default text animation prints one parameter line per glyph, the first
glyph ahead of the last. Bad command lines answer 1, unreadable files 2, a
broken stream 3, and nothing is written for them.
"""
import os
import re
import subprocess
import sys
import tempfile

import cairo

PYTHON = "/usr/bin/python3"


def run(args):
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def alpha(path):
    """(width, height, alpha values row by row) of a PNG."""
    s = cairo.ImageSurface.create_from_png(path)
    w, h, stride = s.get_width(), s.get_height(), s.get_stride()
    data = bytes(s.get_data())
    return w, h, [data[y * stride + 4 * x + 3] for y in range(h) for x in range(w)]


def descriptor(font, text, scale="0.5"):
    # font:scale:offset x:offset y:style:alignment:correction:spacing:per glyph:"lines"
    return 'Text: %s:%s:0:0::1:1:0:0:"%s"' % (font, scale, text)


def main():
    tool, source = sys.argv[1], sys.argv[2]
    failures = []
    escaped = "<Q>uartz jumbo vex, <W>yd 0.89"
    plain = "Quartz jumbo vex, Wyd 0.89"
    with tempfile.TemporaryDirectory() as tmp:
        whole = os.path.join(tmp, "whole.png")
        glyph_dir = os.path.join(tmp, "glyphs")
        os.mkdir(glyph_dir)
        r = run([tool, descriptor("Liberation Sans", escaped), whole, "--glyphs", glyph_dir])
        if r.returncode != 0:
            failures.append("installed font: status %d %s" % (r.returncode, r.stderr))
        else:
            w, h, want = alpha(whole)
            got = [0] * (w * h)
            glyphs = [tuple(int(v) for v in m.groups())
                      for m in re.finditer(r"glyph (\d+) line \d+ word \d+ index \d+ at (-?\d+) (-?\d+) size (\d+)x(\d+)",
                                           r.stdout)]
            if len(glyphs) != len(plain.replace(" ", "")):
                failures.append("%d glyph pictures for %d inked characters" % (len(glyphs), len(plain.replace(" ", ""))))
            for k, gx, gy, gw, gh in glyphs:
                pw, ph, pa = alpha(os.path.join(glyph_dir, "glyph-%d.png" % k))
                if (pw, ph) != (gw, gh):
                    failures.append("glyph %d is %dx%d, printed %dx%d" % (k, pw, ph, gw, gh))
                    continue
                for y in range(ph):
                    for x in range(pw):
                        got[(gy + y) * w + gx + x] += pa[y * pw + x]
            worst = max(abs(a - b) for a, b in zip(want, got))
            if worst > 1:
                failures.append("glyph pictures differ from the whole by %d" % worst)
            if sum(1 for a in want if a > 127) < 500:
                failures.append("installed font: hardly any ink")

        # Streams from the independent writer, under a made-up family.
        text_file = os.path.join(tmp, "text.txt")
        with open(text_file, "w", encoding="utf-8") as f:
            f.write(plain + "\n")
        font_file = run(["fc-match", "-f", "%{file}", "Liberation Sans"]).stdout.strip()
        vt, gc = os.path.join(tmp, "vt.bin"), os.path.join(tmp, "gc.bin")
        w_run = run([PYTHON, os.path.join(source, "tests/text/vector_text_writer.py"), font_file, "Vexlora:", text_file,
                     vt, gc])
        carried = os.path.join(tmp, "carried.png")
        if w_run.returncode != 0:
            failures.append("stream writer failed: " + w_run.stderr)
        elif run([tool, descriptor("Vexlora", escaped), carried, "--vecttext", vt, "--glyphcache", gc]).returncode != 0:
            failures.append("streams: text-render failed")
        elif os.path.exists(whole):
            w1, h1, a1 = alpha(whole)
            w2, h2, a2 = alpha(carried)
            if (w1, h1) != (w2, h2):
                failures.append("streams: %dx%d, installed %dx%d" % (w2, h2, w1, h1))
            else:
                both = sum(1 for a, b in zip(a1, a2) if a > 127 and b > 127)
                either = sum(1 for a, b in zip(a1, a2) if a > 127 or b > 127)
                if either == 0 or both / either < 0.99:
                    failures.append("streams: ink overlap %.4f" % (both / max(either, 1)))

        # The default animation, a little after the start of the reveal.
        r = run([tool, descriptor("Liberation Sans", escaped), os.path.join(tmp, "anim.png"),
                 "--anim", "default", "--time", "0.15"])
        params = re.findall(r"^params (\d+) alpha (\S+) pos (\S+) (\S+)", r.stdout, re.M)
        if r.returncode != 0 or len(params) != len(plain.replace(" ", "")):
            failures.append("animation: status %d, %d parameter lines" % (r.returncode, len(params)))
        else:
            alphas = [float(p[1]) for p in params]
            if not all(0 <= a <= 1 for a in alphas) or not alphas[0] > alphas[-1]:
                failures.append("animation: alphas %s" % alphas)

        # Bad asks.
        out = os.path.join(tmp, "bad.png")
        bad = [
            ([tool], 1),
            ([tool, descriptor("Arial", "<H>i"), out, "--glyphs"], 1),
            ([tool, "VectTxt2: Arial::\"<H>i\"", out], 1),
            ([tool, descriptor("Arial", "<H>i"), out, "--anim", "{}"], 1),
            ([tool, descriptor("Arial", "<H>i"), out, "--time", "2"], 1),
            ([tool, descriptor("Arial", "<H>i"), out, "--glyphcache", gc], 1),
            ([tool, descriptor("Arial", "<H>i"), out, "--vecttext", os.path.join(tmp, "missing.bin")], 2),
            ([tool, descriptor("Arial", "<H>i"), os.path.join(tmp, "no", "such", "dir.png")], 2),
        ]
        if os.path.exists(gc):
            cut = os.path.join(tmp, "cut.bin")
            with open(gc, "rb") as f, open(cut, "wb") as g:
                g.write(f.read()[:-7])
            bad.append(([tool, descriptor("Vexlora", escaped), out, "--vecttext", vt, "--glyphcache", cut], 3))
        for args, status in bad:
            r = run(args)
            if r.returncode != status:
                failures.append("%s: status %d, wanted %d" % (" ".join(args[1:]), r.returncode, status))
        if os.path.exists(out):
            failures.append("a failed run wrote its picture")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
