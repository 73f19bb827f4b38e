#!/usr/bin/env python3
"""The opened show's time line against a model of its rules.

Random show documents (slide ends, a small transition library, each slide's
own transition, the repeat mode) are written to a temporary folder; the
model computes from the rules of the time line what the slide at a time, a
slide's wrapped timing and the visible slide window must be; show-dump
--queries answers the same questions for the player's opened show in one
process per batch of shows. Every answer must be exactly equal.

Where the rules leave an answer open, the model states the player's choice:
a time that no slide holds (not a number, before the show, a show without
slides or length, beyond the last index) gives slide -1; the window search
keeps its cursor within -1 .. 2^31-2 and does not run on a show without
slides or length, nor for a time that is not a number; a negative
transition time counts as 0.

usage: timeline_model_test.py SHOW-DUMP [SHOWS [TIMES [SEED]]]
"""
import math
import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np

BEFORE_START = -1073741823.0
FAR_BEFORE = -2147483647.0
INT32_MAX = 2147483647


class Show:
    pass


def make_show(rng):
    """A random document and the facts the model reads from it."""
    s = Show()
    r = rng.random()
    s.count = 0 if r < 0.02 else rng.randint(1, 3) if r < 0.3 else rng.randint(1, 40)
    ends, prev = [], 0
    zero_show = rng.random() < 0.03
    for _ in range(s.count):
        step = 0 if zero_show or rng.random() < 0.1 else rng.choice(
            [rng.randint(1, 50), rng.randint(100, 8000), rng.randint(8000, 400000)])
        prev += step
        ends.append(prev)
    s.ends = ends
    s.repeat_text = rng.choice([None, "repeat", "Repeat", "close", "STOP", "again", "1"])
    s.repeats = s.repeat_text is None or s.repeat_text.lower() not in ("close", "stop")
    # The library: a default time, a dissolve and a push that may be off.
    s.has_library = rng.random() < 0.85
    s.default_time = rng.choice([0, 250, 1000, 1500, 2000, 3333]) if s.has_library else 2000
    dissolve_on = rng.random() < 0.6
    push_bits = "".join(rng.choice("01") for _ in range(4))
    s.any_checked = s.has_library and (dissolve_on or "1" in push_bits)
    lines = ["[Main]"]
    if s.repeat_text is not None:
        lines.append("opt_repeat=" + s.repeat_text)
    if s.has_library:
        lines += ["object TheEffect:AnEffect", "time=%d" % s.default_time,
                  "object dissolve:dissolve", "stdidx=2", "checked=%d" % dissolve_on, "end",
                  "object push:push", "stdidx=9", "key=direction", "direction=" + push_bits, "end", "end"]
    lines += ["[Times]", "opt_slidescount=%d" % s.count]
    for i, e in enumerate(ends):
        lines.append("opt_synchpos%d=%d" % (i + 1, e))
    s.own = []  # each slide's transition length before the repeat rule
    for i in range(s.count):
        kind = rng.random()
        own_time = rng.choice([0, 100, 700, 1000, 2500, 6000, 20000, -5])
        if kind < 0.05:  # no section: no transition
            s.own.append(0)
            continue
        lines.append("[Slide%d]" % (i + 1))
        if kind < 0.25:  # no node: made as a reference to the default
            s.own.append(s.default_time if s.any_checked else 0)
            continue
        ref = rng.choice(["default", "defowntime", "quick", "dissolve", "push", "custom1"])
        with_time = rng.random() < 0.7
        lines += ["object TheEffect:AnEffect", "ref=" + ref]
        if with_time:
            lines.append("time=%d" % own_time)
        lines.append("end")
        if ref == "default":
            d = s.default_time if s.any_checked else 0
        elif ref == "quick":
            d = 0
        elif ref == "defowntime":
            d = 0 if not s.any_checked else own_time if with_time else s.default_time
        else:
            d = own_time if with_time else 0
        s.own.append(max(0, d))
    s.text = "\n".join(lines) + "\n"
    timeline(s)
    return s


def effect_duration(s, n):
    """The transition length of slide n with the repeat rule."""
    if not s.repeats and n >= s.count:
        return 0.0
    return float(s.own[n % s.count])


def timeline(s):
    s.slides = []  # (start, end, in, out)
    s.length = 0.0
    prev = 0.0
    for i in range(s.count):
        e = float(s.ends[i])
        assert e >= prev
        d_in = effect_duration(s, i)
        d_out = effect_duration(s, i + 1)
        if e - prev < d_in:
            d_in = e - prev
        s.slides.append((prev, e, d_in, d_out))
        s.length = e
        prev = e
    s.starts = np.array([x[0] for x in s.slides])
    s.ends_f = np.array([x[1] for x in s.slides])
    s.outs = np.array([x[3] for x in s.slides])


def timing(s, n):
    """(repetition, start, end, in, out) of slide index n."""
    if n == -1:
        return (-1, BEFORE_START, 0.0, 0.0, s.slides[0][2] if s.count else 0.0)
    if n < -1:
        return (-1, FAR_BEFORE, BEFORE_START, 0.0, 0.0)
    if s.count == 0:
        return (0, 0.0, 0.0, 0.0, 0.0)
    r = n // s.count
    start, end, d_in, d_out = s.slides[n - r * s.count]
    shift = r * s.length
    if shift > 0:
        start += shift
        end += shift
    return (r, start, end, d_in, d_out)


def timings(s, ns):
    """Vectorised timing of many indexes >= -1 (start, end, out)."""
    ns = np.asarray(ns, dtype=np.int64)
    start = np.empty(len(ns))
    end = np.empty(len(ns))
    out = np.empty(len(ns))
    pre = ns == -1
    start[pre], end[pre], out[pre] = BEFORE_START, 0.0, (s.slides[0][2] if s.count else 0.0)
    far = ns < -1
    start[far], end[far], out[far] = FAR_BEFORE, BEFORE_START, 0.0
    rest = ns >= 0
    if s.count:
        r = ns[rest] // s.count
        i = ns[rest] - r * s.count
        st, en, ou = s.starts[i], s.ends_f[i], s.outs[i]
        shift = r.astype(np.float64) * s.length
        pos = shift > 0
        start[rest] = np.where(pos, st + shift, st)
        end[rest] = np.where(pos, en + shift, en)
        out[rest] = ou
    else:
        start[rest], end[rest], out[rest] = 0.0, 0.0, 0.0
    return start, end, out


def slide_at(s, times):
    """The first N = -1, 0, 1 ... whose timing holds t; -1 when none does."""
    times = np.asarray(times)
    result = np.full(len(times), -1, dtype=np.int64)
    if s.count == 0:
        return result
    finite = times[np.isfinite(times)]
    top = finite.max() if len(finite) else 0.0
    passes = int(top // s.length) + 2 if s.length > 0 else 1
    last = min(INT32_MAX, passes * s.count)
    ns = np.arange(-1, last + 1)
    start, end, _ = timings(s, ns)
    if np.all(np.diff(start) >= 0) and np.all(np.diff(end) >= 0):
        # Starts and ends never go back: the first N whose end reaches t is
        # the only candidate, since every later one starts no earlier.
        first = np.searchsorted(end, times, side="left")
        found = first < len(ns)
        first = np.minimum(first, len(ns) - 1)
        found &= start[first] <= times
        return np.where(found, ns[first], -1)
    for chunk in range(0, len(times), 2000):
        t = times[chunk:chunk + 2000, None]
        hold = (start[None, :] <= t) & (t <= end[None, :])
        first = np.argmax(hold, axis=1)
        found = hold[np.arange(len(first)), first]
        result[chunk:chunk + 2000] = np.where(found, ns[first], -1)
    return result


def visible_end(s, ns):
    _, end, out = timings(s, ns)
    return np.round(end + out)  # half to even


def find_window(s, times, cursors):
    """The window search walking from each cursor: (first, last, cursor, answered)."""
    n = len(times)
    cur = np.clip(np.asarray(cursors, dtype=np.int64), -1, INT32_MAX - 1)
    answered = np.ones(n, dtype=bool)
    if s.count == 0 or not s.length > 0:
        c = np.asarray(cursors, dtype=np.int64)
        return c, c.copy(), c.copy(), np.zeros(n, dtype=bool)
    nan = np.isnan(times)
    cur[nan] = np.asarray(cursors, dtype=np.int64)[nan]
    answered[nan] = False
    rt = np.round(np.where(nan, 0.0, times))
    # The visible ends of the indexes the walks reach, looked up in a table
    # of every index from -1 up to a few repetitions past the latest time;
    # an index beyond it is worked out on its own.
    walked = cur[~nan]
    passes = int((rt.max() if n else 0.0) // s.length) + 2
    top = max(int(walked.max()) if len(walked) else 0, passes * s.count) + 2
    top = min(top, 1 << 20)
    starts, stops, outs = timings(s, np.arange(-1, top + 1))
    table = np.round(stops + outs)  # as visible_end

    def lookup(ns, known_values, work_out):
        got = np.empty(len(ns))
        known = (ns >= -1) & (ns <= top)
        got[known] = known_values[ns[known] + 1]
        if not known.all():
            got[~known] = work_out(ns[~known])
        return got

    def ends(ns):
        return lookup(ns, table, lambda rest: visible_end(s, rest))

    # Step 1: back while the slide before the cursor is still visible after t.
    active = np.flatnonzero(~nan)
    while len(active):
        c = cur[active]
        ok = c > -1
        go = np.zeros(len(active), dtype=bool)
        go[ok] = ends(c[ok] - 1) > rt[active[ok]]
        active = active[go]
        cur[active] -= 1
    # Step 2: on while the cursor's slide ends before t.
    active = np.flatnonzero(~nan)
    while len(active):
        c = cur[active]
        ok = c < INT32_MAX - 1
        go = np.zeros(len(active), dtype=bool)
        go[ok] = ends(c[ok]) < rt[active[ok]]
        active = active[go]
        cur[active] += 1
    first = cur.copy()
    last = cur.copy()
    idx = np.flatnonzero(~nan)
    nxt_start = lookup(cur[idx] + 1, starts, lambda rest: timings(s, rest)[0])
    inside = (np.round(nxt_start) <= rt[idx]) & (rt[idx] <= ends(cur[idx] + 1))
    last[idx[inside]] += 1
    return first, last, cur, answered


def questions(s, rng, n_times):
    g = np.random.default_rng(rng.randrange(1 << 30))
    L = s.length
    top = 4.2 * L if L > 0 else 5000.0
    t = g.uniform(-2000.0, top, n_times)
    kinds = g.random(n_times)
    # Whole and half milliseconds: the rounding of the window search.
    t = np.where(kinds < 0.3, np.floor(t), t)
    t = np.where((kinds >= 0.3) & (kinds < 0.45), np.floor(t) + 0.5, t)
    # Borders of slides in the first repetitions, and next to them.
    borders = np.array([0.0] + [e + r * L for r in range(4) for e in s.ends])
    near = np.flatnonzero((kinds >= 0.45) & (kinds < 0.7))
    steps = np.array([0.0, 0.0, 0.5, -0.5, 1.0, -1.0, 0.25])
    t[near] = g.choice(borders, len(near)) + g.choice(steps, len(near))
    specials = [float("nan"), -1e10, BEFORE_START, BEFORE_START - 1, -0.0, 0.0]
    t[:len(specials)] = specials[:n_times]
    at = slide_at(s, t)
    spread = 2 * s.count + 3
    far = g.random(n_times) >= 0.9
    cursors = at + np.where(far, g.integers(-spread, spread + 1, n_times), g.integers(-3, 4, n_times))
    cursors = np.clip(cursors, -4, INT32_MAX)
    ns = list(range(-4, 5 * s.count + 4)) + [INT32_MAX, INT32_MAX - 1, -INT32_MAX - 1]
    ns += [rng.randint(0, INT32_MAX) for _ in range(20)]
    return t, cursors.astype(np.int32), np.array(ns, dtype=np.int32), at


def main():
    dump = sys.argv[1]
    shows = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    n_times = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 37
    rng = random.Random(seed)
    failures = []
    checked = 0
    batch = 100
    waited = 0.0
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as tmp:
        for b0 in range(0, shows, batch):
            items = []
            manifests = [os.path.join(tmp, "manifest%d.txt" % i) for i in range(2)]
            with open(manifests[0], "w") as m0, open(manifests[1], "w") as m1:
                for k in range(b0, min(shows, b0 + batch)):
                    m = m1 if k % 2 else m0
                    s = make_show(rng)
                    base = os.path.join(tmp, "s%d" % (k - b0))
                    with open(base + ".vek", "w") as f:
                        f.write(s.text)
                    t, cursors, ns, at = questions(s, rng, n_times)
                    with open(base + ".q", "wb") as f:
                        np.array([len(t), len(ns)], dtype="<i4").tofile(f)
                        t.astype("<f8").tofile(f)
                        cursors.astype("<i4").tofile(f)
                        ns.astype("<i4").tofile(f)
                    m.write("%s.vek\t%s.q\t%s.a\n" % (base, base, base))
                    items.append((k, s, base, t, cursors, ns, at))
            # The player answers, in two processes, while the model does.
            players = [subprocess.Popen([dump, "--queries", m], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                       for m in manifests]
            models = []
            for k, s, base, t, cursors, ns, at in items:
                window = find_window(s, t, cursors.astype(np.int64))
                models.append((window, [timing(s, int(n)) for n in ns]))
            asked = time.monotonic()
            for player in players:
                try:
                    _, err = player.communicate(timeout=600)
                except subprocess.TimeoutExpired:
                    player.kill()
                    _, err = player.communicate()
                if player.returncode != 0:
                    failures.append("show-dump --queries: %d %s" % (player.returncode, err.decode()[:500]))
            waited += time.monotonic() - asked
            if failures:
                break
            for (k, s, base, t, cursors, ns, at), (window, timing_model) in zip(items, models):
                data = open(base + ".a", "rb").read()
                opened = np.frombuffer(data[:4], "<i4")[0]
                if opened != 1:
                    failures.append("show %d did not open: %s" % (k, s.text[:200]))
                    continue
                count = np.frombuffer(data[4:8], "<i4")[0]
                length = np.frombuffer(data[8:16], "<f8")[0]
                if count != s.count or length != s.length:
                    failures.append("show %d: %d slides, length %r; model %d, %r" % (k, count, length, s.count, s.length))
                    continue
                per = np.frombuffer(data[16:16 + 20 * len(t)], "<i4").reshape(len(t), 5)
                rec = np.frombuffer(data[16 + 20 * len(t):], np.dtype([("r", "<i4"), ("v", "<f8", 4)]))
                first, last, cur, answered = window
                for name, got, want in (("slide at", per[:, 0], at), ("first", per[:, 1], first),
                                        ("last", per[:, 2], last), ("cursor", per[:, 3], cur),
                                        ("answered", per[:, 4], answered.astype(np.int64))):
                    bad = np.flatnonzero(got != want)
                    if len(bad):
                        i = bad[0]
                        failures.append("show %d %s at t=%r cursor %d: got %d, model %d (%d differ)\n%s" %
                                        (k, name, t[i], cursors[i], got[i], want[i], len(bad), s.text))
                if len(rec) != len(ns):
                    failures.append("show %d: %d timings answered for %d" % (k, len(rec), len(ns)))
                    continue
                for j, n in enumerate(ns):
                    got = (int(rec[j]["r"]),) + tuple(float(v) for v in rec[j]["v"])
                    if got != timing_model[j]:
                        failures.append("show %d timing %d: got %r, model %r\n%s" % (k, n, got, timing_model[j], s.text))
                        break
                checked += 1
                if len(failures) > 5:
                    break
            for name in os.listdir(tmp):
                os.unlink(os.path.join(tmp, name))
            if len(failures) > 5:
                break
    for f in failures[:6]:
        print("FAIL:", f)
    print("%d shows x %d times checked, %d failures; %.1f s, %.1f s of it waiting for the player" %
          (checked, n_times, len(failures), time.monotonic() - started, waited))
    return 1 if failures or checked != shows else 0


if __name__ == "__main__":
    sys.exit(main())
