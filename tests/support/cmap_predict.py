#!/usr/bin/env python3
"""What each CMap should map, from the CMap text alone: an oracle for the
CMap reader that shares nothing with it.

For every CMap file DIR/<Name>.cmap named on the command line (by Name), and
for both ends of every cidrange, cidchar, notdef and bf entry it holds, one
line is printed:

    <Name> <code in hex> <result>

result: "cid N", "notdef N", "code L:HEX" (the destination's length and
bytes), "glyph NAME", "incomplete" or "invalid".

The rules: a code is in the code space when, for a code-space range of its
length, each byte lies within the range's bytes at its place (the CMap's own
ranges and those of the CMap it uses).  Outside the code space it is
incomplete when it is shorter than the longest code of any range, else
invalid.  Inside, the newest of the CMap's own entries that contains the code
decides; then the CMap it uses (usecmap, recursively); then the newest
notdef range holding it, the CMap's own before the used one's; else notdef 0.

The last line is "END".

Usage: cmap_predict.py DIR NAME...
"""
import concurrent.futures
import heapq
import os
import re
import sys

TOKEN = re.compile(rb'%[^\r\n]*|<<|>>|<[0-9A-Fa-f\s]*>|\((?:\\.|[^\\)])*\)|/[^\s/\[\]{}()<>%]*|[\[\]{}]|[^\s/\[\]{}()<>%]+')


def tokens(data):
    for m in TOKEN.finditer(data):
        t = m.group(0)
        if t.startswith(b'%'):
            continue
        yield t


def hexcode(t):
    h = t[1:-1]
    if not h.isalnum():
        h = re.sub(rb'\s', b'', h)
    return (len(h) // 2, int(h, 16) if h else 0)


class CMap:
    def __init__(self):
        self.space = []     # (length, lo bytes, hi bytes)
        self.entries = []   # (length, lo, hi, kind, value), oldest first
        self.notdefs = []
        self.used = None
        self.longest = 0


def load(directory, name, cache, depth=0):
    if name in cache:
        return cache[name]
    if depth > 6:
        raise ValueError('usecmap too deep')
    path = os.path.join(directory, name + '.cmap')
    with open(path, 'rb') as f:
        data = f.read()
    m = CMap()
    stack = []
    toks = list(tokens(data))
    i = 0
    while i < len(toks):
        t = toks[i]
        i += 1
        if t == b'usecmap':
            used = load(directory, stack[-1][1:].decode(), cache, depth + 1)
            m.used = used
            m.space = list(used.space)
            m.longest = used.longest
            stack = []
        elif t == b'[':
            # a bfrange's array of destinations
            arr = []
            while toks[i] != b']':
                arr.append(toks[i])
                i += 1
            i += 1
            stack.append(arr)
        elif t in (b'endcodespacerange',):
            groups = stack[-(len(stack) // 2) * 2:]
            for k in range(0, len(groups), 2):
                (n, lo), (_, hi) = hexcode(groups[k]), hexcode(groups[k + 1])
                m.space.append((n, lo.to_bytes(n, 'big'), hi.to_bytes(n, 'big')))
                m.longest = max(m.longest, n)
            stack = []
        elif t in (b'endcidrange', b'endnotdefrange', b'endbfrange'):
            k = 0
            while k + 2 < len(stack) + 0 and k + 2 <= len(stack) - 1 + 1:
                if k + 3 > len(stack):
                    break
                lo, hi, v = stack[k], stack[k + 1], stack[k + 2]
                k += 3
                (n, a), (_, b) = hexcode(lo), hexcode(hi)
                add(m, n, a, b, t, v)
            stack = []
        elif t in (b'endcidchar', b'endnotdefchar', b'endbfchar'):
            for k in range(0, len(stack) - 1, 2):
                c, v = stack[k], stack[k + 1]
                n, a = hexcode(c)
                add(m, n, a, a, t, v)
            stack = []
        elif t.startswith(b'begin') and t != b'begin':
            stack = []
        else:
            stack.append(t)
    cache[name] = m
    return m


def add(m, n, a, b, op, v):
    m.longest = max(m.longest, n)
    if op in (b'endnotdefrange', b'endnotdefchar'):
        m.notdefs.append((n, a, b, 'notdef', int(v)))
    elif op in (b'endcidrange', b'endcidchar'):
        m.entries.append((n, a, b, 'cid', int(v)))
    elif isinstance(v, list):
        m.entries.append((n, a, b, 'names', [x[1:].decode() for x in v]))
    elif v.startswith(b'<'):
        m.entries.append((n, a, b, 'code', hexcode(v)))
    else:
        m.entries.append((n, a, b, 'glyph', v[1:].decode()))


def in_space(m, n, code):
    bs = code.to_bytes(n, 'big')
    for length, lo, hi in m.space:
        if length == n and all(lo[k] <= bs[k] <= hi[k] for k in range(n)):
            return True
    return False


def translate(entry, code):
    n, a, b, kind, v = entry
    off = code - a
    if kind == 'cid':
        return None if v + off > 65535 else 'cid %d' % (v + off)
    if kind == 'code':
        dl, dv = v
        return 'code %d:%0*x' % (dl, 2 * dl, (dv + off) % (1 << (8 * dl)))
    if kind == 'names':
        return None if off >= len(v) else 'glyph ' + v[off]
    return 'glyph ' + v


def find_all(m, n, codes):
    """The latest entry of m holding each code of length n (None when none):
    a sweep over the codes in order, with a heap of the entries begun so far
    ordered by their place in the file, dropping those that ended."""
    entries = sorted((e[1], k, e) for k, e in enumerate(m.entries) if e[0] == n)
    found = {}
    heap = []
    i = 0
    for code in sorted(set(codes)):
        while i < len(entries) and entries[i][0] <= code:
            heapq.heappush(heap, (-entries[i][1], entries[i][2]))
            i += 1
        while heap and heap[0][1][2] < code:
            heapq.heappop(heap)
        found[code] = heap[0][1] if heap else None
    return found


def translations(m, n, codes):
    """code -> its translation, or None for a notdef."""
    out = {}
    rest = []
    for code, e in find_all(m, n, codes).items():
        r = translate(e, code) if e else None
        out[code] = r
        if r is None:
            rest.append(code)
    if m.used is not None and rest:
        inside = [c for c in rest if in_space(m.used, n, c)]
        out.update(translations(m.used, n, inside))
    return out


def notdef(m, n, code):
    for e in reversed(m.notdefs):
        if e[0] == n and e[1] <= code <= e[2]:
            return 'notdef %d' % e[4]
    if m.used is not None:
        return notdef(m.used, n, code)
    return 'notdef 0'


def predict_all(m, n, codes):
    inside = [c for c in codes if in_space(m, n, c)]
    t = translations(m, n, inside)
    out = {}
    for c in codes:
        if c not in t:
            out[c] = 'incomplete' if n < m.longest else 'invalid'
        else:
            out[c] = t[c] or notdef(m, n, c)
    return out


def lines_for(args):
    directory, names = args
    cache = {}
    lines = []
    for name in names:
        m = load(directory, name, cache)
        queries = {}
        for n, a, b, _, _ in m.entries + m.notdefs:
            queries.setdefault(n, set()).update((a, b))
        results = {n: predict_all(m, n, codes) for n, codes in queries.items()}
        for n, a, b, _, _ in m.entries + m.notdefs:
            for code in sorted({a, b}):
                lines.append('%s %0*x %s\n' % (name, 2 * n, code, results[n][code]))
    return ''.join(lines)


def main():
    directory = sys.argv[1]
    names = sys.argv[2:]
    # Four processes, each with its own reading of the CMaps it needs.
    groups = [(directory, names[k::4]) for k in range(4)]
    with concurrent.futures.ProcessPoolExecutor(4) as pool:
        for text in pool.map(lines_for, groups):
            sys.stdout.write(text)
    sys.stdout.write('END\n')


if __name__ == '__main__':
    main()
