#!/usr/bin/env python3
"""Generates the sampler's state-class and operation tables from the sampling rule.

The samplers step along a segment in increments of less than a pixel and look
up, for the class of the position before and after each increment, which
pixel operations the increment implies.  This program works those operations
out from the rule itself: for every quadrant and pair of classes it lists the
lines the step crosses, runs every order in which the crossings can happen,
and picks the operation code (a fixed sequence, or one of two sequences chosen
at run time by the ordering test of a column line against a row line) that
gives the same toggles and the same final cell.  It stops with an error when
no code fits, or when orders that the ordering test does not tell apart give
different results.

Usage: gen_sampler_tables.py OUTPUT.inc
"""
import itertools
import sys

# Operation codes: T toggles the current cell, R/L/U/D move it.
SINGLE = ["", "TR", "LT", "U", "TRU", "LTU", "D", "TRD", "LTD", "UTR", "ULT", "DTR", "DLT"]
# code: (quadrant, column line, row line, column line first, row line first)
DOUBLE = {
    13: (0, "1/2", "1/2", "TRU", "UTR"), 14: (3, "1/2", "1/2", "LTU", "ULT"),
    15: (1, "1/2", "1/2", "TRD", "DTR"), 16: (2, "1/2", "1/2", "LTD", "DLT"),
    17: (0, "1/2", "1/4", "TRU", "UTR"), 18: (0, "1/2", "3/4", "TRU", "UTR"),
    19: (0, "1/2", "1/4", "TR", "UTRD"), 20: (0, "1/2", "3/4", "DTRU", "TR"),
    21: (1, "1/2", "1/4", "TRD", "DTR"), 22: (1, "1/2", "3/4", "TRD", "DTR"),
    23: (1, "1/2", "1/4", "UTRD", "TR"), 24: (1, "1/2", "3/4", "TR", "DTRU"),
    25: (2, "1/2", "1/4", "LTD", "DLT"), 26: (2, "1/2", "3/4", "LTD", "DLT"),
    27: (2, "1/2", "1/4", "ULTD", "LT"), 28: (2, "1/2", "3/4", "LT", "DLTU"),
    29: (3, "1/2", "1/4", "LTU", "ULT"), 30: (3, "1/2", "3/4", "LTU", "ULT"),
    31: (3, "1/2", "1/4", "LT", "ULTD"), 32: (3, "1/2", "3/4", "DLTU", "LT"),
    33: (0, "1/4", "1/2", "TRU", "UTR"), 34: (0, "3/4", "1/2", "TRU", "UTR"),
    35: (0, "1/4", "1/2", "TRULT", "U"), 36: (0, "3/4", "1/2", "U", "LTUTR"),
    37: (1, "1/4", "1/2", "TRD", "DTR"), 38: (1, "3/4", "1/2", "TRD", "DTR"),
    39: (1, "1/4", "1/2", "TRDLT", "D"), 40: (1, "3/4", "1/2", "D", "LTDTR"),
    41: (2, "1/4", "1/2", "LTD", "DLT"), 42: (2, "3/4", "1/2", "LTD", "DLT"),
    43: (2, "1/4", "1/2", "D", "TRDLT"), 44: (2, "3/4", "1/2", "LTDTR", "D"),
    45: (3, "1/4", "1/2", "LTU", "ULT"), 46: (3, "3/4", "1/2", "LTU", "ULT"),
    47: (3, "1/4", "1/2", "U", "TRULT"), 48: (3, "3/4", "1/2", "LTUTR", "U"),
}
NO_OP = 49

# The operation table given for the plain mode, checked against the rule.
NO_SAMPLER_GIVEN = [
    [[0, 1, 3, 13], [1, 0, 13, 3], [3, 13, 0, 1], [13, 3, 1, 0]],
    [[0, 1, 6, 15], [1, 0, 15, 6], [6, 15, 0, 1], [15, 6, 1, 0]],
    [[0, 2, 6, 16], [2, 0, 16, 6], [6, 16, 0, 2], [16, 6, 2, 0]],
    [[0, 2, 3, 14], [2, 0, 14, 3], [3, 14, 0, 2], [14, 3, 2, 0]],
]
X_SAMPLER_Q0_OLD0 = [0, 1, 1, 49, 3, 17, 19, 49]


def run(ops):
    x = y = 0
    toggled = set()
    for op in ops:
        if op == "T":
            toggled ^= {(x, y)}
        elif op == "R":
            x += 1
        elif op == "L":
            x -= 1
        elif op == "U":
            y += 1
        elif op == "D":
            y -= 1
    return (frozenset(toggled), (x, y))


def single_code(result):
    for code, seq in enumerate(SINGLE):
        if run(seq) == result:
            return code
    return None


def right_up(q):
    return q in (0, 1), q in (0, 3)


def no_state(x3, y3):
    return (1 if x3 in (2, 3, 4, 5) else 0) | (2 if y3 in (2, 3, 4, 5) else 0)


def x_state(x3, y3):
    return x3 // 2 + (4 if y3 in (1, 2, 5, 6) else 0)


def y_state(x3, y3):
    return (y3 // 2 + 2) % 4 + (4 if x3 in (1, 2, 5, 6) else 0)


def plain_entry(q, old, new):
    right, up = right_up(q)
    ops_x = ("TR" if right else "LT") if (old ^ new) & 1 else None
    ops_y = ("U" if up else "D") if (old ^ new) & 2 else None
    if ops_x and ops_y:
        return {0: 13, 3: 14, 1: 15, 2: 16}[q]
    return single_code(run((ops_x or "") + (ops_y or "")))


def half_entry(mode, q, old, new):
    """One entry of XSampler (mode 'X') or YSampler (mode 'Y')."""
    right, up = right_up(q)
    major_dir = right if mode == "X" else up
    minor_dir = up if mode == "X" else right
    h0, b0 = old % 4, old // 4
    h1, b1 = new % 4, new // 4
    k = ((h1 - h0) if major_dir else (h0 - h1)) % 4
    if k == 3:
        return NO_OP
    # Major-axis events in order: ("centre",) or ("whole", into_high_pixel).
    major = []
    h = h0
    for _ in range(k):
        if mode == "X":
            # x half index h counts from x = 0; column lines at 1/2, whole lines at 0 and 1.
            if major_dir:
                major.append(("centre",) if h in (0, 2) else ("whole", h == 1))
                h = (h + 1) % 4
            else:
                major.append(("centre",) if h in (1, 3) else ("whole", h == 0))
                h = (h - 1) % 4
        else:
            # y half index counts from y = 1; row lines at 1/2, whole lines at 0 and 1.
            if major_dir:
                major.append(("centre",) if h in (0, 2) else ("whole", h == 3))
                h = (h + 1) % 4
            else:
                major.append(("centre",) if h in (1, 3) else ("whole", h == 2))
                h = (h - 1) % 4
    minor = None
    if b0 != b1:
        # Entering the middle band going in the positive direction crosses 1/4.
        minor = "1/4" if (b1 == 1) == minor_dir else "3/4"

    def high(hidx):  # bit 31 of the major accumulator
        return hidx >= 2 if mode == "X" else hidx <= 1

    def simulate(order):
        ops = ""
        hh, band = h0, b0
        for ev in order:
            if ev == "minor":
                in_force = "3/4" if high(hh) else "1/4"
                if minor == in_force:
                    if mode == "X":
                        ops += "U" if minor_dir else "D"
                    else:
                        ops += "TR" if minor_dir else "LT"
                band = b1
            else:
                kind = major[ev]
                if kind[0] == "centre":
                    if mode == "X":
                        ops += "TR" if major_dir else "LT"
                    else:
                        ops += "U" if major_dir else "D"
                elif band == 1:
                    into_high = kind[1]
                    if mode == "X":
                        ops += "D" if into_high else "U"
                    else:
                        ops += "LT" if into_high else "TR"
                hh = (hh + (1 if major_dir else -1)) % 4
        return run(ops)

    if minor is None:
        return single_code(simulate(list(range(len(major)))))
    centre_at = [i for i, ev in enumerate(major) if ev[0] == "centre"]
    # Group the orders by whether the minor crossing comes after the centre line.
    groups = {True: set(), False: set()}
    for pos in range(len(major) + 1):
        order = list(range(len(major)))
        order.insert(pos, "minor")
        after_centre = bool(centre_at) and pos > centre_at[0]
        groups[after_centre].add(simulate(order))
    for g in groups.values():
        if len(g) > 1:
            raise SystemExit(f"{mode} q{q} {old}->{new}: the ordering test cannot tell the orders apart")
    if not centre_at or groups[True] == groups[False]:
        (res,) = groups[False] | groups[True]
        code = single_code(res)
        if code is None:
            raise SystemExit(f"{mode} q{q} {old}->{new}: no single code")
        return code
    (first,), (second,) = groups[True], groups[False]  # centre line first / minor line first
    for code, (cq, col, row, seq_col, seq_row) in DOUBLE.items():
        if cq != q:
            continue
        if mode == "X" and (col, row) != ("1/2", minor):
            continue
        if mode == "Y" and (col, row) != (minor, "1/2"):
            continue
        # In the X mode the column line is the centre line; in the Y mode it is the minor one.
        col_first, row_first = (first, second) if mode == "X" else (second, first)
        if run(seq_col) == col_first and run(seq_row) == row_first:
            return code
    raise SystemExit(f"{mode} q{q} {old}->{new}: no code fits")


def main():
    out = sys.argv[1]
    idx = [(i % 8, i // 8) for i in range(64)]  # state index = 8 * y3 + x3
    ns = [no_state(x3, y3) for x3, y3 in idx]
    xs = [x_state(x3, y3) for x3, y3 in idx]
    ys = [y_state(x3, y3) for x3, y3 in idx]
    nsamp = [[[plain_entry(q, o, n) for n in range(4)] for o in range(4)] for q in range(4)]
    if nsamp != NO_SAMPLER_GIVEN:
        raise SystemExit("plain mode: the rule does not give the table")
    xsamp = [[[half_entry("X", q, o, n) for n in range(8)] for o in range(8)] for q in range(4)]
    ysamp = [[[half_entry("Y", q, o, n) for n in range(8)] for o in range(8)] for q in range(4)]
    if xsamp[0][0] != X_SAMPLER_Q0_OLD0:
        raise SystemExit("X mode: quadrant 0, class 0 differs from the given row")

    def arr(vals):
        return ", ".join(str(v) for v in vals)

    lines = ["// Generated by gen_sampler_tables.py from the sampling rule; do not edit.", ""]
    lines.append(f"const uint8_t NoState[64] = {{{arr(ns)}}};")
    lines.append(f"const uint8_t XState[64] = {{{arr(xs)}}};")
    lines.append(f"const uint8_t YState[64] = {{{arr(ys)}}};")
    for name, tab in (("NoSampler", nsamp), ("XSampler", xsamp), ("YSampler", ysamp)):
        n = len(tab[0])
        lines.append(f"const uint8_t {name}[4][{n}][{n}] = {{")
        for q in tab:
            lines.append("  {" + ", ".join("{" + arr(r) + "}" for r in q) + "},")
        lines.append("};")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
