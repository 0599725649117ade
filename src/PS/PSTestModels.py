#!/usr/bin/env python3
"""Independent models for the level 1 interpreter's tests.

  PSTestModels.py appendreal < bits     one float32 bit pattern (hex) a line in,
                                        its text form with 6 digits a line out
  PSTestModels.py rawhash < bytes       one byte string (hex, '-' for empty) a
                                        line in, its hash (decimal) a line out
  PSTestModels.py realtoken < texts    decimal real tokens in, float32 bits (hex) out
  PSTestModels.py eexec < pairs        font file TAB our plain text file in, ok or
                                        where they differ out
  PSTestModels.py dict < ops            put/get/known/forall lines in, results out
  PSTestModels.py arith < cases         "op type word type word" lines in (type i or
                                        r, words in hex), the result out: "i N",
                                        "r BITS", "r nan" or "e ERRORNAME"

The real-number model works on float32 values (struct) with decimal rounding;
the hash model builds its byte table from its own model of the seeded
subtractive generator.
"""
import struct
import sys
from decimal import Decimal, ROUND_HALF_UP
from fractions import Fraction


FLT_MAX = struct.unpack('<f', struct.pack('<I', 0x7F7FFFFF))[0]


def f32(x):
    """x rounded to float32 (to nearest, ties to even; overflow to infinity)."""
    if x != x or abs(x) == float('inf'):
        return x
    if abs(x) >= 2.0 ** 128 - 2.0 ** 103:
        return float('inf') if x > 0 else float('-inf')
    if abs(x) > FLT_MAX:
        return FLT_MAX if x > 0 else -FLT_MAX
    return struct.unpack('<f', struct.pack('<f', x))[0]


def real_to_pair(a, p):
    """(m, e): a scaled to p digits by float32 steps, rounded half away."""
    limit = f32(10.0 ** p)
    e = 0
    while a < limit:
        a = f32(a * 10.0)
        e -= 1
    while a >= limit:
        a = f32(a / 10.0)
        e += 1
    return int(Decimal(a).quantize(Decimal(1), rounding=ROUND_HALF_UP)), e


def append_real(bits, p=6):
    if (bits >> 23) & 0xFF == 0xFF:
        return 'Infinity.0'
    x = struct.unpack('<f', struct.pack('<I', bits))[0]
    out = '-' if x < 0.0 else ''
    a = struct.unpack('<f', struct.pack('<I', bits & 0x7FFFFFFF))[0]
    if a == 0.0:
        return out + '0.0'
    m, e = real_to_pair(a, p)
    if m == 0:
        return out + '0.0'
    while m % 10 == 0:
        m //= 10
        e += 1
    digits = str(m)
    E = e + len(digits) - 1
    if -4 <= E < 0:
        digits = '0' * (-E) + digits
        E = 0
    out += digits[0]
    rest = digits[1:]
    if 0 < E < p:
        take = rest[:E].ljust(E, '0')
        out += take
        rest = rest[E:]
        E = 0
    if E == 0 and not rest:
        rest = '0'
    if rest:
        out += '.' + rest
    if E != 0:
        out += 'e' + ('+' if E > 0 else '-') + '%02d' % abs(E)
    return out


def nearest_f32_bits(n, e):
    """The bits of the float32 nearest to n x 10^e (n > 0; ties to even),
    computed exactly; 7f800000 beyond the largest."""
    q = Fraction(n) * Fraction(10) ** e
    E = q.numerator.bit_length() - q.denominator.bit_length()
    while Fraction(2) ** (E + 1) <= q:
        E += 1
    while Fraction(2) ** E > q:
        E -= 1
    sh = max(E, -126) - 23
    m = q / Fraction(2) ** sh
    mi = m.numerator // m.denominator
    rest = m - mi
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and mi % 2 == 1):
        mi += 1
    bits = ((sh + 149) << 23) + mi
    return min(bits, 0x7F800000)


def real_token(text):
    """A decimal real token: the float32 nearest to its value, with at most
    three exponent digits; overflow is infinity, underflow zero (both with
    the mantissa's sign); a zero mantissa is 0.0."""
    mant, _, exp = text.lower().partition('e')
    neg = mant.startswith('-')
    mant = mant.lstrip('+-')
    whole, _, frac = mant.partition('.')
    digits = (whole + frac).lstrip('0')
    scale = -len(frac)
    x = 0
    if exp:
        eneg = exp.startswith('-')
        ed = exp.lstrip('+-').lstrip('0')[:3]
        x = int(ed) if ed else 0
        if eneg:
            x = -x
    if not digits:
        return '00000000'
    bits = nearest_f32_bits(int(digits), scale + x)
    if neg:
        bits |= 0x80000000
    return '%08x' % bits


class Subtractive:
    """The seeded subtractive generator (lags 55 and 24), full range."""

    def __init__(self, seed):
        rng = 2147483647
        self.mod = 1 << 31
        while seed < rng // 10:
            seed = 3 * seed
        while seed > rng - rng // 10:
            seed = seed // 3
        m = [0] * 56
        m[55] = seed
        f, c = 1, seed
        for k in range(1, 55):
            m[(21 * k) % 55] = f
            nf = c - f
            if nf < 0:
                nf += self.mod
            c, f = f, nf
        self.m = m
        self.generate()
        self.generate()
        self.index = 1

    def generate(self):
        m, mod = self.m, self.mod
        for i in range(1, 25):
            d = m[i] - m[i + 31]
            m[i] = d + mod if d < 0 else d
        for i in range(25, 56):
            d = m[i] - m[i - 24]
            m[i] = d + mod if d < 0 else d

    def next(self):
        self.index -= 1
        if self.index == 0:
            self.generate()
            self.index = 55
        return self.m[self.index]

    def choose(self, lo, hi):
        n = hi - lo + 1
        while True:
            c = self.next()
            if c < n:
                return lo + c
            e = n * (c // n)
            if e <= self.mod - n:
                return lo + c - e


def byte_table():
    r = Subtractive(10172031)
    t = []
    for _ in range(256):
        a = r.choose(0, 65535)
        b = r.choose(0, 65535)
        t.append((a * 65536 + b) & 0xFFFFFFFF)
    return t


TABLE = None


def raw_hash(b):
    global TABLE
    if len(b) == 0:
        return 0
    if len(b) == 1:
        return b[0]
    if TABLE is None:
        TABLE = byte_table()
    T = TABLE
    h = r = len(b)
    for c in b:
        h = (h + (h >> 10) + T[c] + T[(h + r) % 256]) & 0xFFFFFFFF
        r -= 1
    return h


def dict_model(lines):
    """Keys: i<int>, r<float32 hex>, n<name>, s<string> (a string key is the
    name of its characters).  Integer and real keys are one key only when
    both are zero.  A new key into a full dictionary is dictfull."""
    out = []
    d = {}
    order = []
    cap = None

    def norm(k):
        kind, v = k[0], k[1:]
        if kind == 'i':
            return ('num0',) if int(v) == 0 else ('i', int(v))
        if kind == 'r':
            bits = int(v, 16)
            return ('num0',) if bits == 0 else ('r', bits)
        return ('n', v)  # names and strings alike

    for line in lines:
        parts = line.split()
        if not parts:
            continue
        op = parts[0]
        if op == 'new':
            cap = int(parts[1])
            d = {}
        elif op == 'put':
            k = norm(parts[1])
            if k not in d and len(d) >= cap:
                out.append('dictfull')
            else:
                d[k] = parts[2]
                out.append('ok')
        elif op == 'get':
            out.append(d.get(norm(parts[1]), 'undefined'))
        elif op == 'known':
            out.append('true' if norm(parts[1]) in d else 'false')
        elif op == 'forall':
            out.append(' '.join(sorted(d.values())) if d else '-')
    return out


def eexec_plain(data):
    """The published eexec decryption of what follows "eexec" and its line end:
    hexadecimal when the first four characters after white space are hex
    digits, else binary; the four lead bytes dropped."""
    i = data.index(b'eexec') + 5
    i += 2 if data[i:i + 2] == b'\r\n' else 1
    body = data[i:]
    lead = body.lstrip(b' \t\r\n\f')[:4]
    if all(chr(c) in '0123456789abcdefABCDEF' for c in lead) and len(lead) == 4:
        digits = [c for c in body if chr(c) in '0123456789abcdefABCDEF']
        if len(digits) % 2:
            digits.append(ord('0'))
        body = bytes.fromhex(bytes(digits).decode())
    r, out = 55665, bytearray()
    for c in body:
        out.append(c ^ (r >> 8))
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return bytes(out[4:])


def r32(x):
    """x rounded once to float32, overflowing to infinity."""
    if x != x:
        return x
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return float('inf') if x > 0 else float('-inf')


def bits32(x):
    if x != x:
        return 'nan'
    return '%08X' % struct.unpack('<I', struct.pack('<f', x))[0]


def from_bits(w):
    return struct.unpack('<f', struct.pack('<I', w))[0]


def s32(w):
    return w - (1 << 32) if w & 0x80000000 else w


def arith(op, a, b):
    """The level 1 operators on (type, value) operands, computed in double
    and rounded once to float32."""
    ta, va = a[0], a[1]
    tb, vb = b[0], b[1]
    real = lambda t, v: float(v) if t == 'i' else v
    R = lambda x: 'r ' + bits32(r32(x))
    if op in ('add', 'sub'):
        if ta == 'i' and tb == 'i':
            r = va + vb if op == 'add' else va - vb
            if -2 ** 31 <= r < 2 ** 31:
                return 'i %d' % r
        x, y = r32(real(ta, va)), r32(real(tb, vb))
        return R(x + y if op == 'add' else x - y)
    if op == 'mul':
        if ta == 'i' and tb == 'i':
            r = va * vb
            if -2 ** 31 <= r < 2 ** 31:
                return 'i %d' % r
        x, y = r32(real(ta, va)), r32(real(tb, vb))
        return R(x * y)
    if op == 'div':
        x, y = r32(real(ta, va)), r32(real(tb, vb))
        if y == 0:
            return 'e undefinedresult'
        return R(x / y)
    if op in ('idiv', 'mod'):
        if ta != 'i' or tb != 'i':
            return 'e typecheck'
        if vb == 0:
            return 'e undefinedresult'
        q = abs(va) // abs(vb)
        if op == 'idiv':
            q = q if (va >= 0) == (vb >= 0) else -q
            return 'e undefinedresult' if q >= 2 ** 31 else 'i %d' % q
        m = abs(va) % abs(vb)
        return 'i %d' % (m if va >= 0 else -m)
    if op in ('abs', 'neg'):
        if ta == 'i':
            if va == -2 ** 31:
                return 'r 4F000000'
            return 'i %d' % (abs(va) if op == 'abs' else -va)
        w = a[2]
        w = w & 0x7FFFFFFF if op == 'abs' else w ^ 0x80000000
        return 'r %08X' % w if from_bits(w) == from_bits(w) else 'r nan'
    if op in ('ceiling', 'floor', 'round', 'truncate'):
        if ta == 'i':
            return 'i %d' % va
        x = va
        if x != x or abs(x) == float('inf'):
            return 'e undefinedresult'
        if abs(x) >= 2.0 ** 31:
            return 'r ' + bits32(x)
        import math
        if op == 'ceiling':
            r = math.copysign(float(math.ceil(x)), x) if math.ceil(x) == 0 else float(math.ceil(x))
        elif op == 'floor':
            r = float(math.floor(x)) if not (x == 0) else x
        elif op == 'truncate':
            r = math.copysign(float(math.trunc(x)), x)
        else:
            r = float(math.floor(r32(x + 0.5)))
            if bits32(r) == bits32(x):
                return 'r ' + bits32(x)
            return 'r ' + bits32(r)
        return 'r ' + bits32(x if r == x else r)
    if op == 'sqrt':
        x = r32(real(ta, va))
        if x < 0:
            return 'e rangecheck'
        if x != x:
            return 'r nan'
        import math
        return R(math.sqrt(x)) if x != float('inf') else 'r 7F800000'
    if op == 'cvi':
        if ta == 'i':
            return 'i %d' % va
        x = va
        if x != x or abs(x) > 2.0 ** 31:
            return 'e rangecheck'
        if x == 2.0 ** 31:
            return 'i %d' % (2 ** 31 - 1)
        return 'i %d' % int(x)
    if op == 'cvr':
        return R(real(ta, va)) if ta == 'i' else 'r ' + bits32(va)
    return 'e ?'


def arith_line(op, a, b):
    r = arith(op, a, b)
    if r.startswith('i '):
        return 'i %08X' % (int(r[2:]) & 0xFFFFFFFF)
    return r


def arith_lines(lines):
    out = []
    for l in lines:
        if not l:
            continue
        op, t1, w1, t2, w2 = l.split()
        def operand(t, w):
            w = int(w, 16)
            return ('i', s32(w), w) if t == 'i' else ('r', from_bits(w), w)
        out.append(arith_line(op, operand(t1, w1), operand(t2, w2)))
    return out


def transcendental(op, x, y):
    """The double result of sin, cos (degrees), atan (degrees, 0..360), exp,
    ln and log, or 'e' where the operator raises an error."""
    import math
    try:
        if op in ('sin', 'cos'):
            r = math.fmod(x, 360.0)
            if r % 90 == 0:
                k = int(r // 90) % 4
                table = [0.0, 1.0, 0.0, -1.0] if op == 'sin' else [1.0, 0.0, -1.0, 0.0]
                return table[k]
            return (math.sin if op == 'sin' else math.cos)(math.radians(r))
        if op == 'atan':
            a = math.degrees(math.atan2(x, y))
            return a + 360.0 if a < 0 else a
        if op == 'exp':
            return math.pow(x, y)
        if op == 'ln':
            return math.log(x)
        if op == 'log':
            return math.log10(x)
    except (ValueError, OverflowError):
        return None
    return None


def main():
    mode = sys.argv[1]
    lines = sys.stdin.read().split('\n')
    out = []
    if mode == 'appendreal':
        out = [append_real(int(l, 16)) for l in lines if l]
    elif mode == 'rawhash':
        out = [str(raw_hash(b'' if l == '-' else bytes.fromhex(l))) for l in lines if l]
    elif mode == 'realtoken':
        out = [real_token(l) for l in lines if l]
    elif mode == 'eexec':
        for l in lines:
            if not l:
                continue
            font, ours = l.split('\t')
            want = eexec_plain(open(font, 'rb').read())
            got = open(ours, 'rb').read()
            if want == got:
                out.append('ok')
            else:
                at = next((k for k in range(min(len(want), len(got))) if want[k] != got[k]), min(len(want), len(got)))
                out.append('differs at %d (%d vs %d bytes)' % (at, len(got), len(want)))
    elif mode == 'dict':
        out = dict_model(lines)
    elif mode == 'transcendental':
        for l in lines:
            if not l:
                continue
            op, a, b = l.split()
            r = transcendental(op, from_bits(int(a, 16)), from_bits(int(b, 16)))
            out.append('e' if r is None else repr(r))
    elif mode == 'arith':
        out = arith_lines(lines)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
