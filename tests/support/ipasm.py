#!/usr/bin/env python3
r"""A test-only assembler of Interpress masters: text in, master bytes out.

Written from the token encoding and the operator table alone; it shares no
code with the product's writer, so that tests can compare the two.

    python3 ipasm.py 'Interpress/Zenth/3.0 BEGIN { } { 1 2 ADD } END' > m.ip
    python3 ipasm.py --hex '28768 MAKEVEC'        ->  c2027060a11b
    python3 ipasm.py --lines < sources            one master per line, in hex

Words, separated by blanks:
  Interpress/...     the header (first word only), written with one blank after it
  123, -4001         an integer: a short number when -4000 .. 28767, else an
                     integer sequence of the fewest two's-complement bytes
  1/3                a rational sequence (both halves of one width)
  ADD, {, }          an operator by name (any case), short when its value is < 32
  op:263             an operator by encoding value
  /Times             an identifier sequence
  "a b"              a string sequence (\xHH escapes; blanks allowed inside)
  #6"text" #7<hex>   a sequence of a type (decimal) with text or hex data;
  ##2<00ff>          with a long header whatever its length
  #2*300             a sequence of type 2 with 300 zero bytes (also ##)
  name:a/b           a name: its identifiers, their count and MAKEVEC
  <0fa0>             raw bytes
"""
import re
import sys

OPS = {
    'GET': 17, 'GT': 208, 'SETXYREL': 11, 'MASKTRAPEZOIDX': 411, 'MAKEVECLU': 282, 'GE': 207,
    'SETXREL': 12, 'MASKTRAPEZOIDY': 412, 'MAKEVEC': 283, 'AND': 202, 'SETYREL': 13,
    'MASKSTROKE': 24, 'SHAPE': 285, 'OR': 213, 'GETCP': 159, 'MASKSTROKECLOSED': 440,
    'GETPROP': 287, 'NOT': 212, 'MAKEPIXELARRAY': 450, 'MASKVECTOR': 441, 'GETP': 286, 'TYPE': 220,
    'EXTRACTPIXELARRAY': 451, 'MASKDASHEDSTROKE': 442, 'MERGEPROP': 288, 'ADD': 201,
    'FINDDECOMPRESSOR': 149, 'MASKPIXEL': 452, 'FGET': 20, 'SUB': 214, 'MAKEGRAY': 425,
    'CLIPOUTLINE': 418, 'FSET': 21, 'NEG': 211, 'FINDCOLOR': 423, 'CLIPRECTANGLE': 419,
    'MAKESIMPLECO': 114, 'ABS': 200, 'FINDCOLOROPERATOR': 421, 'MASKCHAR': 140, 'DO': 231,
    'FLOOR': 206, 'FINDCOLORMODELOPERATOR': 422, 'MAKEFONT': 150, 'DOSAVE': 232, 'CEILING': 203,
    'MAKESAMPLEDCOLOR': 427, 'FINDFONT': 147, 'DOSAVEALL': 233, 'TRUNC': 215,
    'MAKESAMPLEDBLACK': 426, 'MODIFYFONT': 148, 'DOSAVESIMPLEBODY': 120, 'ROUND': 217,
    'SETGRAY': 424, 'SELECTMETRICS': 152, 'FINDOPERATOR': 116, 'MUL': 210, 'SETSAMPLEDCOLOR': 429,
    'SETFONT': 151, 'POP': 180, 'DIV': 204, 'SETSAMPLEDBLACK': 428, 'SHOW': 22, 'COPY': 183,
    'MOD': 209, 'MOVETO': 25, 'SHOWBACKWARD': 144, 'DUP': 181, 'REM': 216, 'LINETO': 23,
    'SHOWANDXREL': 146, 'ROLL': 184, 'IGET': 18, 'LINETOX': 14, 'SHOWANDFIXEDXREL': 145,
    'EXCH': 185, 'ISET': 19, 'LINETOY': 15, 'CORRECTMASK': 156, 'MARK': 186, 'MAKET': 160,
    'CURVETO': 402, 'CORRECTSPACE': 157, 'UNMARK': 187, 'TRANSLATE': 162, 'CONICTO': 404,
    'SPACE': 16, 'UNMARK0': 192, 'ROTATE': 163, 'ARCTO': 403, 'SETCORRECTMEASURE': 154,
    'COUNT': 188, 'SCALE': 164, 'MAKEOUTLINE': 417, 'SETCORRECTTOLERANCE': 155, 'NOP': 1,
    'SCALE2': 166, 'MAKEOUTLINEODD': 416, 'CORRECT': 110, 'ERROR': 600, 'CONCAT': 165,
    'MASKFILL': 409, '{': 106, 'IF': 239, 'CONCATT': 168, 'MASKFILLPARITY': 408, '}': 107,
    'IFELSE': 241, 'MOVE': 169, 'MASKRECTANGLE': 410, 'BEGIN': 102, 'IFCOPY': 240, 'TRANS': 170,
    'STARTUNDERLINE': 413, 'END': 103, 'EQ': 205, 'SETXY': 10, 'MASKUNDERLINE': 414,
    'CONTENTINSTRUCTIONS': 105,
}
EV = {name.upper(): ev for name, ev in OPS.items()}


def seq_header(kind, n, long_form=False):
    if n < 0 or n > 0xFFFFFF:
        raise ValueError('sequence length %d out of range' % n)
    if n <= 255 and not long_form:
        return bytes([0xC0 + kind, n])
    return bytes([0xE0 + kind, n >> 16, (n >> 8) & 0xFF, n & 0xFF])


def int_width(n):
    m = n if n >= 0 else -n - 1
    width = 1
    while m >= 1 << (8 * width - 1):
        width += 1
    return width


def twos(n, width):
    return (n % (1 << (8 * width))).to_bytes(width, 'big')


def number(n):
    if -4000 <= n <= 28767:
        return (n + 4000).to_bytes(2, 'big')
    w = int_width(n)
    return seq_header(2, w) + twos(n, w)


def operator(ev):
    if ev < 0 or ev > 8191:
        raise ValueError('encoding value %d out of range' % ev)
    if ev < 32:
        return bytes([0x80 + ev])
    return bytes([0xA0 + (ev >> 8), ev & 0xFF])


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == '\\' and text[i + 1] == 'x':
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif text[i] == '\\':
            out.append(ord(text[i + 1]))
            i += 2
        else:
            out.append(ord(text[i]))
            i += 1
    return bytes(out)


WORD = re.compile(r'"(?:[^"\\]|\\.)*"|#+\d+(?:"(?:[^"\\]|\\.)*"|<[0-9a-fA-F]*>|\*\d+)|\S+')


def assemble(source):
    out = bytearray()
    words = WORD.findall(source)
    if words and words[0].startswith('Interpress/'):
        out += words.pop(0).encode() + b' '
    for w in words:
        m = re.fullmatch(r'(#+)(\d+)(?:"(.*)"|<([0-9a-fA-F]*)>|\*(\d+))', w, re.S)
        if m:
            data = (unescape(m.group(3)) if m.group(3) is not None else
                    bytes.fromhex(m.group(4)) if m.group(4) is not None else bytes(int(m.group(5))))
            out += seq_header(int(m.group(2)), len(data), len(m.group(1)) > 1) + data
        elif re.fullmatch(r'-?\d+', w):
            out += number(int(w))
        elif re.fullmatch(r'-?\d+/\d+', w):
            num, den = (int(x) for x in w.split('/'))
            width = max(int_width(num), int_width(den))
            out += seq_header(4, 2 * width) + twos(num, width) + twos(den, width)
        elif w.startswith('op:'):
            out += operator(int(w[3:]))
        elif w.startswith('name:'):
            parts = w[5:].split('/')
            for p in parts:
                out += seq_header(5, len(p)) + p.encode()
            out += number(len(parts)) + operator(EV['MAKEVEC'])
        elif w.startswith('/') and len(w) > 1:
            out += seq_header(5, len(w) - 1) + w[1:].encode()
        elif w.startswith('"'):
            data = unescape(w[1:-1])
            out += seq_header(1, len(data)) + data
        elif w.startswith('<') and w.endswith('>'):
            out += bytes.fromhex(w[1:-1])
        elif w.upper() in EV:
            out += operator(EV[w.upper()])
        else:
            raise ValueError('unknown word %r' % w)
    return bytes(out)


def main(argv):
    hexout = '--hex' in argv
    if '--lines' in argv:
        for line in sys.stdin.read().split('\n'):
            sys.stdout.write(assemble(line).hex() + '\n')
        return
    args = [a for a in argv if a != '--hex']
    source = ' '.join(args) if args else sys.stdin.read()
    data = assemble(source)
    if hexout:
        sys.stdout.write(data.hex() + '\n')
    else:
        sys.stdout.buffer.write(data)


if __name__ == '__main__':
    main(sys.argv[1:])
