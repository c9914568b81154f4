#!/usr/bin/env python3
"""colcmp.py REF OUT [REL]: compares two numeric text files column by column, each difference
measured against the largest magnitude of its column in REF. A column is a field position among
the lines with the same number of fields (the particle lines of a monitor); a file of one value per
line (a green dump) is split into its lists, each a count line followed by that many values.
Prints the largest scaled difference and the place; exit 0 when it is at most REL (default 1e-9),
1 when larger, 2 when the files differ in shape or in a non-numeric field."""
import math
import sys


def number(text):
    try:
        return float(text.replace("D", "E").replace("d", "e"))
    except ValueError:
        return None


def columns(path):
    """Maps a column key to its values in order."""
    with open(path) as f:
        lines = [ln.split() for ln in f if ln.strip()]
    cols = {}
    if lines and all(len(ln) == 1 for ln in lines):
        i, sect = 0, 0
        while i < len(lines):
            n = number(lines[i][0])
            count = int(n) if n is not None and n == int(n) and n >= 0 else 0
            cols.setdefault(("count", sect), []).append(lines[i][0])
            cols.setdefault(("list", sect), []).extend(x[0] for x in lines[i + 1:i + 1 + count])
            i += 1 + count
            sect += 1
        return cols
    for ln in lines:
        for j, field in enumerate(ln):
            cols.setdefault((len(ln), j), []).append(field)
    return cols


def main():
    ref, out = sys.argv[1], sys.argv[2]
    rel = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-9
    a, b = columns(ref), columns(out)
    if a.keys() != b.keys() or any(len(a[k]) != len(b[k]) for k in a):
        print(f"shape differs: {ref} {out}")
        return 2
    worst, where = 0.0, None
    for key, va in a.items():
        vb = b[key]
        xa = [number(t) for t in va]
        xb = [number(t) for t in vb]
        if any((p is None) != (q is None) for p, q in zip(xa, xb)):
            print(f"non-numeric field differs in column {key}")
            return 2
        if any(p is None and s != t for p, s, t in zip(xa, va, vb)):
            print(f"text differs in column {key}")
            return 2
        nums = [(p, q) for p, q in zip(xa, xb) if p is not None]
        if not nums:
            continue
        if any(not (math.isfinite(p) and math.isfinite(q)) for p, q in nums):
            if any(p != q for p, q in nums):
                print(f"non-finite value differs in column {key}")
                return 2
            continue
        scale = max(abs(p) for p, _ in nums)
        for row, (p, q) in enumerate(nums):
            d = abs(p - q) / scale if scale > 0 else abs(p - q)
            if d > worst:
                worst, where = d, (key, row)
    print(f"{worst:.2e} {where if where else ''}")
    return 0 if worst <= rel else 1


if __name__ == "__main__":
    sys.exit(main())
