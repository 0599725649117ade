#!/usr/bin/env python3
"""The Type 1 values of a font file as t1disasm shows them, one per line.

type1-oracle.py FONT.t1 [FONT.afm]

Prints FontName, the FontInfo texts and numbers, FontBBox, FontMatrix, the
Private values (BlueValues, OtherBlues, StdHW, StdVW, lenIV, BlueScale),
the Encoding's named codes (a StandardEncoding font's from the .afm's "C"
lines), the CharStrings dictionary's size and each charstring's and
subroutine's decrypted tokens that t1disasm shows, in the order and form the
level 1 test prints its own.  (t1disasm 1.41 loses part of the charstrings
of C059-Italic and P052-Italic: it shows fewer than the dictionary's size.)
"""
import re
import subprocess
import sys


def ps_string(s):
    """The characters of a PostScript string literal's body."""
    out, i = [], 0
    while i < len(s):
        c = s[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        i += 1
        e = s[i] if i < len(s) else ''
        if e in '01234567':
            j = i
            while j < len(s) and j < i + 3 and s[j] in '01234567':
                j += 1
            out.append(chr(int(s[i:j], 8)))
            i = j
            continue
        out.append({'n': '\n', 'r': '\r', 't': '\t', 'b': '\b', 'f': '\f'}.get(e, e))
        i += 1
    return ''.join(out)


def text_of(lines, key):
    for l in lines:
        m = re.match(r'/' + key + r' \((.*)\) readonly def', l) or re.match(r'/' + key + r' \((.*)\) def', l)
        if m:
            return ps_string(m.group(1))
    return None


def number_of(lines, key):
    for l in lines:
        m = re.match(r'/' + key + r' (\S+) def', l)
        if m:
            return m.group(1)
    return None


def array_of(lines, key):
    for l in lines:
        m = re.match(r'/' + key + r' [\[{]([^\]}]*)[\]}]', l)
        if m:
            return m.group(1).split()
    return None


def g(x):
    return '%.6g' % float(x)


def main():
    font = sys.argv[1]
    afm = sys.argv[2] if len(sys.argv) > 2 else font[:-3] + '.afm'
    text = subprocess.run(['t1disasm', font], capture_output=True, check=True).stdout.decode('latin-1')
    lines = text.split('\n')
    private_at = next(i for i, l in enumerate(lines) if '/Private' in l)
    public, private = lines[:private_at], lines[private_at:]
    out = []
    out.append('FontName ' + number_of(public, 'FontName').lstrip('/'))
    out.append('FontType ' + number_of(public, 'FontType'))
    out.append('PaintType ' + number_of(public, 'PaintType'))
    for k in ('version', 'FullName', 'FamilyName', 'Weight'):
        v = text_of(public, k)
        out.append(k + ' ' + (v if v is not None else '-'))
    for k in ('ItalicAngle', 'UnderlinePosition', 'UnderlineThickness'):
        out.append(k + ' ' + g(number_of(public, k) or 0))
    out.append('isFixedPitch ' + (number_of(public, 'isFixedPitch') or 'false'))
    out.append('FontBBox ' + ' '.join(g(x) for x in array_of(public, 'FontBBox')))
    out.append('FontMatrix ' + ' '.join(g(x) for x in array_of(public, 'FontMatrix')))
    for k in ('BlueValues', 'OtherBlues'):
        a = array_of(private, k)
        out.append(k + ' ' + (' '.join(g(x) for x in a) if a is not None else '-'))
    for k in ('StdHW', 'StdVW'):
        a = array_of(private, k)
        out.append(k + ' ' + g(a[0] if a else 0))
    out.append('lenIV ' + (number_of(private, 'lenIV') or '4'))
    out.append('BlueScale ' + g(number_of(private, 'BlueScale') or 0.039625))
    codes = {}
    if any(l.startswith('/Encoding StandardEncoding') for l in public):
        for l in open(afm, encoding='latin-1'):
            m = re.match(r'C (\d+) ; WX \S+ ; N (\S+) ;', l)
            if m:
                codes[int(m.group(1))] = m.group(2)
    else:
        for l in public:
            m = re.match(r'dup (\d+) /(\S+) put', l)
            if m:
                codes[int(m.group(1))] = m.group(2)
    for c in sorted(codes):
        if codes[c] != '.notdef':
            out.append('Encoding %d %s' % (c, codes[c]))
    # Charstrings and subroutines: the tokens between "{" and "}".
    body, name, count = None, None, None
    glyphs, subrs = [], []
    for l in private:
        m = re.match(r'.*/CharStrings (\d+) dict', l)
        if m:
            count = int(m.group(1))
        if body is None:
            m = re.match(r'/(\S+) \{$', l) if count is not None else None
            s = re.match(r'dup (\d+) \{$', l)
            if m:
                body, name = [], ('g', m.group(1))
            elif s:
                body, name = [], ('s', int(s.group(1)))
            continue
        t = l.strip()
        if t.startswith('}'):
            (glyphs if name[0] == 'g' else subrs).append((name[1], ' '.join(body)))
            body = None
            continue
        body.extend(t.split())
    out.append('CharStrings %d' % count)
    for n, b in sorted(glyphs):
        out.append('CharString %s %s' % (n, b))
    for n, b in sorted(subrs):
        out.append('Subr %d %s' % (n, b))
    sys.stdout.write('\n'.join(out) + '\n')


main()
