#!/usr/bin/env python3
"""Writes src/foundation/ovUnicodeData.inc from the Unicode Character Database.

Usage: tools/gen_unicode_tables.py [UCD folder] [output file]
Defaults: /usr/share/unicode (Debian's unicode-data package) and
src/foundation/ovUnicodeData.inc next to this script's repository.

What it writes:
- the simple case folding (status C and S of CaseFolding.txt) of every code
  point assigned by Unicode 6.3: the folding the program compares text by;
- the simple upper and lower case mappings (UnicodeData.txt) of the BMP code
  points assigned by Unicode 6.3, for the letter-case functions;
- the character classes of the 16-bit values, from the general categories of
  the code points assigned by Unicode 3.0, with the combining-mark class
  given by a fixed list (the marks of that version that the program treats
  as belonging to the character before them).
Later versions of the database are filtered by DerivedAge.txt, so any newer
release gives the same output.
"""
import os
import sys

CASE_AGE = (6, 3)
CLASS_AGE = (3, 0)

# The combining marks (class 2), inclusive ranges; fixed rather than derived
# because stored texts were laid out with exactly this set.
MARK_RANGES = """
0300-034E 0360-0362 0483-0486 0488-0489 0591-05A1 05A3-05B9 05BB-05BD 05BF
05C1-05C2 05C4 064B-0655 0670 06D6-06E4 06E7-06E8 06EA-06ED 0711 0730-074A
07A6-07B0 0901-0903 093C 093E-094D 0951-0954 0962-0963 0981-0983 09BC
09BE-09C4 09C7-09C8 09CB-09CD 09D7 09E2-09E3 0A02 0A3C 0A3E-0A42 0A47-0A48
0A4B-0A4D 0A70-0A71 0A81-0A83 0ABC 0ABE-0AC5 0AC7-0AC9 0ACB-0ACD 0B01-0B03
0B3C 0B3E-0B43 0B47-0B48 0B4B-0B4D 0B56-0B57 0B82-0B83 0BBE-0BC2 0BC6-0BC8
0BCA-0BCD 0BD7 0C01-0C03 0C3E-0C44 0C46-0C48 0C4A-0C4D 0C55-0C56 0C82-0C83
0CBE-0CC4 0CC6-0CC8 0CCA-0CCD 0CD5-0CD6 0D02-0D03 0D3E-0D43 0D46-0D48
0D4A-0D4D 0D57 0D82-0D83 0DCA 0DCF-0DD4 0DD6 0DD8-0DDF 0DF2-0DF3 0E31
0E34-0E3A 0E47-0E4E 0EB1 0EB4-0EB9 0EBB-0EBC 0EC8-0ECD 0F18-0F19 0F35 0F37
0F39 0F3E-0F3F 0F71-0F84 0F86-0F87 0F90-0F97 0F99-0FBC 0FC6 102C-1032
1036-1039 1056-1059 17B4-17D3 18A9 20D0-20E3 302A-302F 3099-309A FB1E
FE20-FE23
"""

# Code points that are marks today but were not in the class version: their
# class of that version (Mongolian free variation selectors were format
# characters, U+1885..U+1886 letters).
FORMER_CLASS = {0x180B: 5, 0x180C: 5, 0x180D: 5, 0x1885: 1, 0x1886: 1}

CATEGORY_CLASS = {
    'Lu': 1, 'Ll': 1, 'Lt': 1, 'Lm': 1, 'Lo': 1,
    'Mn': 2, 'Mc': 2, 'Me': 2,
    'Nd': 3, 'Nl': 3, 'No': 3,
    'Zs': 4, 'Zl': 4, 'Zp': 4,
    'Cc': 5, 'Cf': 5, 'Cs': 5, 'Co': 5,
    'Pc': 6, 'Pd': 6, 'Ps': 6, 'Pe': 6, 'Pi': 6, 'Pf': 6, 'Po': 6,
    'Sm': 7, 'Sc': 7, 'Sk': 7, 'So': 7,
}


def data_lines(path):
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#')[0].strip()
            if line:
                yield [x.strip() for x in line.split(';')]


def read_ages(ucd):
    age = {}
    for f in data_lines(os.path.join(ucd, 'DerivedAge.txt')):
        first, _, last = f[0].partition('..')
        v = tuple(int(x) for x in f[1].split('.'))
        for c in range(int(first, 16), int(last or first, 16) + 1):
            age[c] = v
    return age


def read_unicode_data(ucd):
    """(code point, name, category, upper, lower) with First/Last ranges kept as two rows."""
    rows = []
    for f in data_lines(os.path.join(ucd, 'UnicodeData.txt')):
        rows.append((int(f[0], 16), f[1], f[2],
                     int(f[12], 16) if f[12] else None,
                     int(f[13], 16) if f[13] else None))
    return rows


def make_runs(mapping):
    """Groups a {cp: target} map into runs (start, count, step, delta)
    where cp = start + i * step maps to cp + delta."""
    runs = []
    cps = sorted(mapping)
    i = 0
    while i < len(cps):
        start = cps[i]
        delta = mapping[start] - start
        best = (1, 1)  # (count, step)
        for step in (1, 2):
            n = 1
            while mapping.get(start + n * step, None) == start + n * step + delta:
                n += 1
            if n > best[0]:
                best = (n, step)
        count, step = best
        runs.append((start, count, step, delta))
        covered = {start + k * step for k in range(count)}
        # Advance past the first code point; covered ones are skipped below.
        rest = [c for c in cps[i + 1:] if c not in covered]
        cps = cps[:i + 1] + rest
        i += 1
    return runs


def check_runs(runs, mapping):
    rebuilt = {}
    for start, count, step, delta in runs:
        for k in range(count):
            rebuilt[start + k * step] = start + k * step + delta
    assert rebuilt == mapping


def blocks_of(mapping):
    return sorted({c >> 8 for c in mapping})


def parse_marks():
    ranges = []
    for item in MARK_RANGES.split():
        first, _, last = item.partition('-')
        ranges.append((int(first, 16), int(last or first, 16)))
    assert len(ranges) == 100
    return ranges


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ucd = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/unicode'
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, 'src', 'foundation',
                                                             'ovUnicodeData.inc')
    age = read_ages(ucd)

    def assigned_by(c, version):
        return age.get(c, (99,)) <= version

    # Case folding.
    fold = {}
    status_count = {'C': 0, 'S': 0}
    for f in data_lines(os.path.join(ucd, 'CaseFolding.txt')):
        c = int(f[0], 16)
        if f[1] in ('C', 'S') and assigned_by(c, CASE_AGE):
            target = int(f[2], 16)
            assert target >> 16 == c >> 16, 'folding leaves its plane'
            fold[c] = target
            status_count[f[1]] += 1
    assert status_count == {'C': 1027, 'S': 28}, status_count

    # Simple upper and lower case of the BMP.
    rows = read_unicode_data(ucd)
    upper, lower = {}, {}
    for cp, _, _, up, low in rows:
        if cp > 0xFFFF or not assigned_by(cp, CASE_AGE):
            continue
        # A mapping to a later character (Cherokee small letters, Georgian
        # Mtavruli) did not exist in that version either.
        if up is not None and up <= 0xFFFF and up != cp and assigned_by(up, CASE_AGE):
            upper[cp] = up
        if low is not None and low <= 0xFFFF and low != cp and assigned_by(low, CASE_AGE):
            lower[cp] = low

    # Character classes of the 16-bit values.
    cls = [0] * 0x10000
    i = 0
    while i < len(rows):
        cp, name, gc, _, _ = rows[i]
        if cp > 0xFFFF:
            break
        k = CATEGORY_CLASS.get(gc, 0)
        if name.endswith(', First>'):
            last = rows[i + 1][0]
            inside = [c for c in range(cp, last + 1) if assigned_by(c, CLASS_AGE)]
            if inside and k != 2:
                # Such blocks carry their class only at their two ends.
                cls[inside[0]] = k
                cls[inside[-1]] = k
            i += 2
            continue
        if assigned_by(cp, CLASS_AGE) and k != 2:
            cls[cp] = k
        i += 1
    marks = parse_marks()
    listed = {c for first, last in marks for c in range(first, last + 1)}
    unlisted = {cp for cp, _, gc, _, _ in rows
                if cp <= 0xFFFF and gc in ('Mn', 'Mc', 'Me') and assigned_by(cp, CLASS_AGE)
                and cp not in listed}
    assert unlisted == set(FORMER_CLASS), sorted(unlisted)
    for c, k in FORMER_CLASS.items():
        cls[c] = k
    for first, last in marks:
        for c in range(first, last + 1):
            cls[c] = 2

    # Class lists: (first, count) per class, in code point order.
    class_lists = {k: [] for k in range(1, 8)}
    c = 0
    while c < 0x10000:
        k = cls[c]
        e = c
        while e + 1 < 0x10000 and cls[e + 1] == k:
            e += 1
        if k:
            class_lists[k].append((c, e - c + 1))
        c = e + 1

    lines = []
    w = lines.append
    w('// Generated by tools/gen_unicode_tables.py from the Unicode Character')
    w('// Database (Debian unicode-data: CaseFolding.txt, UnicodeData.txt,')
    w('// DerivedAge.txt). Do not edit; run the script again instead.')
    w('// - kFoldRuns: simple case folding (status C %d, S %d) of the code points'
      % (status_count['C'], status_count['S']))
    w('//   assigned by Unicode %d.%d.' % CASE_AGE)
    w('// - kUpperRuns, kLowerRuns: simple case mappings of the BMP, same version.')
    w('// - kClassRanges: character classes of the 16-bit values, from the general')
    w('//   categories of Unicode %d.%d; class 2 is a fixed list of marks.' % CLASS_AGE)
    w('// A run (start, count, step, delta) maps start + i * step to itself + delta.')
    w('')
    w('#ifdef OV_UNICODE_CASE_TABLES')
    w('')

    def emit_runs(name, runs, mapping):
        check_runs(runs, mapping)
        blocks = blocks_of(mapping)
        w('constexpr TCaseRun %s[] = {' % name)
        for r in runs:
            w('    {0x%05X, %d, %d, %d},' % r)
        w('};')
        w('constexpr uint16_t %sBlocks[] = {' % name)
        for j in range(0, len(blocks), 12):
            w('    ' + ' '.join('0x%03X,' % b for b in blocks[j:j + 12]))
        w('};')
        w('')

    emit_runs('kFoldRuns', make_runs(fold), fold)
    emit_runs('kUpperRuns', make_runs(upper), upper)
    emit_runs('kLowerRuns', make_runs(lower), lower)

    w('#endif  // OV_UNICODE_CASE_TABLES')
    w('')
    w('#ifdef OV_UNICODE_CLASS_TABLES')
    w('')
    w('constexpr TClassRange kClassRanges[] = {')
    for k in range(1, 8):
        w('    // class %d: %d ranges' % (k, len(class_lists[k])))
        items = ['{0x%04X, %d, %d},' % (first, count, k) for first, count in class_lists[k]]
        for j in range(0, len(items), 5):
            w('    ' + ' '.join(items[j:j + 5]))
    w('};')
    w('')
    w('#endif  // OV_UNICODE_CLASS_TABLES')

    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')

    # Report how the derived marks of the class version compare with the list.
    derived = {cp for cp, name, gc, _, _ in rows
               if cp <= 0xFFFF and gc in ('Mn', 'Mc', 'Me') and assigned_by(cp, CLASS_AGE)}
    print('fold runs %d, upper runs %d, lower runs %d' %
          (len(make_runs(fold)), len(make_runs(upper)), len(make_runs(lower))))
    print('class ranges:', {k: len(v) for k, v in class_lists.items()})
    print('marks of %d.%d not listed:' % CLASS_AGE, ' '.join('%04X' % c for c in sorted(derived - listed)))
    print('listed but not marks of %d.%d:' % CLASS_AGE, ' '.join('%04X' % c for c in sorted(listed - derived)))


if __name__ == '__main__':
    main()
