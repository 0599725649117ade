// The formatted printing and scanning engine.  It formats with its own
// integer and floating-point digit generators and reaches streams only
// through their fast-path fields and procedures, so one engine serves every
// stream class.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KRT_Stdio.h"

// ---- conversion helpers ----

namespace {

const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes the digits of v backwards so that the last one sits just before
// *end (which receives the NUL); returns the first digit.
template <typename U>
char *DigitsBackwards(U v, int base, char *end, int *length, int upper) {
  const char *digits = upper ? kUpper : kLower;
  char *p = end;
  *p = '\0';
  // The body runs at least once, so zero still yields the digit 0. For 255 in base 16 it stores f
  // twice and reports length 2.
  do {
    *--p = digits[v % (U)base];
    v /= (U)base;
  } while (v != 0);
  *length = (int)(end - p);
  return p;
}

// Base 0 would divide by zero and base 1 would never reduce the value; above 36 there are no more
// digit characters.
int SaneBase(int base) { return (base < 2 || base > 36) ? 10 : base; }

}  // namespace

// buf needs 33 bytes, enough for 32 binary digits and the NUL. The result usually points inside
// buf, not at its start: 42 in base 10 comes back as buf + 30 with length 2.
char *CvtUtoA(uint32_t value, int base, char *buf, int *length, int upper) {
  if (value == 0) {
    buf[0] = '0';
    buf[1] = '\0';
    *length = 1;
    return buf;
  }
  return DigitsBackwards<uint32_t>(value, SaneBase(base), buf + 32, length, upper);
}

// Produces digits d1d2... with value = 0.d1d2... x 10^decpt and returns how many there are. A
// negative fdigits asks for ndigit significant digits; otherwise fdigits is the number of
// decimals, with ndigit as the upper limit. For example 12.345 with ndigit 3 and fdigits -1 gives
// "123" and decpt 2. buf must hold ndigit + 1 characters, and at least 4 for the special names.
int CvtFtoA(double value, int ndigit, int fdigits, int *decpt, int *sign, char *buf,
            int *special) {
  *sign = 0;
  if (std::isnan(value) || std::isinf(value)) {
    *special = 1;
    *decpt = 0;
    strcpy(buf, std::isnan(value) ? "NaN" : "Inf");
    return 3;
  }
  *special = 0;
  if (ndigit < 0) ndigit = 0;
  if (value < 0) {
    *sign = 1;
    value = -value;
  }
  double whole;
  double frac = modf(value, &whole);
  int x = 0;  // decimal exponent: value = 0.d1d2... x 10^x
  int n = 0;  // digits in buf
  if (whole != 0) {
    // Integer digits, from the right.  The 0.2 absorbs the error of the
    // division so that an exact k/10 fraction yields digit k.
    char tmp[400];
    // The largest double has 309 integer digits, so the array is never filled.
    int t = (int)sizeof tmp;
    while (whole != 0 && t > 0) {
      // For 123 the division leaves 12 and .3, and .3 * 10 + 0.2 truncates to the digit 3.
      double f = modf(whole / 10, &whole);
      int d = (int)(f * 10 + 0.2);
      if (d > 9) d = 9;
      tmp[--t] = (char)('0' + d);
      x++;
    }
    // x counts all integer digits, but only the ones wanted and one more for rounding are copied.
    n = x < ndigit + 1 ? x : ndigit + 1;
    memcpy(buf, tmp + t, (size_t)n);
  } else if (frac == 0) {
    // Zero gets x = 1, as if it had one integer digit, so it prints as 0 and not as an empty
    // integer part.
    buf[0] = '0';
    n = 1;
    x = 1;
  } else {
    // Skips zeros after the decimal point: 0.005 becomes 0.5 with x = -2.
    while (frac < 0.1) {
      frac *= 10;
      x--;
    }
  }

  int pos;
  // pos is the number of digits to keep. 12.345 with two decimals keeps 2 + 2 = 4. It is negative
  // when the value is far below the last decimal: 0.0001 with two decimals has x = -3 and pos =
  // -1.
  if (fdigits >= 0) {
    pos = fdigits + x;
    if (pos > ndigit) pos = ndigit;
  } else {
    pos = ndigit;
  }

  // Goes one digit past pos, because the rounding below looks at buf[pos].
  while (n < pos + 1) {
    double ip;
    frac = modf(frac * 10, &ip);
    int d = (int)ip;
    if (d > 9) d = 9;
    buf[n++] = (char)('0' + d);
  }

  // Rounds half up and carries through nines. 99.96 with one decimal keeps 999, which turns to 000
  // and then to 1000 with x = 3, that is 100.0. With pos = 0 there is no digit to raise, so the
  // carry creates one: 0.06 with one decimal becomes "1" with x = 0, that is 0.1.
  if (pos >= 0 && buf[pos] >= '5') {
    int i = pos - 1;
    while (i >= 0 && buf[i] == '9') {
      buf[i] = '0';
      i--;
    }
    if (i >= 0) {
      buf[i]++;
    } else {
      // Carry out of the first digit: 99.9 -> 100.
      memmove(buf + 1, buf, (size_t)pos);
      buf[0] = '1';
      x++;
      // Keeps the extra digit for a fixed number of decimals. At the ndigit limit the last zero
      // falls away instead, so the number of significant digits does not grow.
      if (pos < ndigit) pos++;
    }
  }

  if (pos > 0) {
    buf[pos] = '\0';
    *decpt = x;
    return pos;
  }
  // No digit survived rounding. With decpt at -fdigits the fixed format writes exactly that many
  // zeros after the point.
  buf[0] = '\0';
  *decpt = -fdigits;
  return 0;
}

// ---- printing ----

namespace {

constexpr int kMaxFixedPrecision = 320;
// One less than the fixed limit because %e asks for one digit more than its precision; both then
// fit in the digs array of PrintInner.
constexpr int kMaxExpPrecision = 319;

// count grows with every character sent, whether or not the stream had room. This is how
// KRT_vsnprintf can return the full length of a result it had to cut.
struct Out {
  KRT_Stdio_Stream *s;
  int count;
};

inline void Put(Out &o, int c) {
  KRT_Stdio_Putc(c, o.s);
  o.count++;
}
void PutN(Out &o, const char *p, int n) {
  // The cast keeps bytes above 127 from reaching Putc as negative numbers.
  for (int i = 0; i < n; i++) Put(o, (unsigned char)p[i]);
}
void PutRep(Out &o, char c, int n) {
  for (int i = 0; i < n; i++) Put(o, c);
}

// Accumulates decimal digits, saturating rather than overflowing.
int ReadNumber(const char *&p) {
  // Leaves p on the first character that is no digit, and yields 0 when there are no digits, so
  // "%.f" means precision 0.
  int v = 0;
  while (*p >= '0' && *p <= '9') {
    int d = *p++ - '0';
    v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
  }
  return v;
}

// Exponent text: sign and at least two digits.
int PutExponent(char *b, int e) {
  int k = 0;
  b[k++] = e < 0 ? '-' : '+';
  // Negating as unsigned also works for INT_MIN.
  unsigned m = e < 0 ? 0u - (unsigned)e : (unsigned)e;
  char tmp[12];
  int t = 0;
  do {
    tmp[t++] = (char)('0' + m % 10);
    m /= 10;
  } while (m != 0);
  // Digits are collected last first, so the padding zero is added at the end of tmp and comes out
  // in front: 5 gives +05.
  if (t < 2) tmp[t++] = '0';
  while (t > 0) b[k++] = tmp[--t];
  return k;
}

// Decides how the flags act on a field: only integers take precision zeros, and only for them does
// the zero flag beat the minus flag.
enum class Kind { integer, real, text };

// Each conversion only fills in prefix, zeros and body; the code after the switch pads and writes
// them for all. A continue inside the switch skips that step, as for %% and unknown letters. The
// argument list is used up here, so callers pass a copy.
int PrintInner(KRT_Stdio_Stream *s, const char *fmt, va_list ap) {
  Out o{s, 0};
  const char *p = fmt;
  for (;;) {
    char ch = *p++;
    if (ch == '\0') break;
    if (ch != '%') {
      Put(o, (unsigned char)ch);
      continue;
    }

    bool left = false, zero = false, alt = false;
    const char *signFlag = "";
    // Flags may come in any order and repeat; a plus beats a space.
    for (;; p++) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == '#') alt = true;
      else if (*p == '+') signFlag = "+";
      else if (*p == ' ') { if (*signFlag == '\0') signFlag = " "; }
      else break;
    }
    int width;
    if (*p == '*') {
      width = va_arg(ap, int);
      p++;
    } else {
      width = ReadNumber(p);
    }
    // A negative width taken from an argument counts as no width.
    if (width < 0) width = 0;
    int prec = -1;
    if (*p == '.') {
      p++;
      if (*p == '*') {
        prec = va_arg(ap, int);
        p++;
      } else {
        prec = ReadNumber(p);
      }
      if (prec < 0) prec = -1;
    }
    // Length letters.  "h" is skipped (a short arrives as an int).  On this
    // host longs, long longs, sizes and pointer differences are 64 bits: "l",
    // "ll", "q", "j", "z" and "t" take a 64-bit argument.
    bool wide = false;
    for (;; p++) {
      if (*p == 'l' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') wide = true;
      else if (*p != 'h') break;
    }
    char conv = *p;
    // A format that ends inside a conversion stops the printing; nothing is written for the
    // unfinished part.
    if (conv == '\0') break;
    p++;

    // The field: prefix, precision zeros, body.
    const char *prefix = "";
    int zeros = 0;
    const char *body = nullptr;
    int bodyLen = 0;
    bool forceSpace = false;
    Kind kind = Kind::integer;
    char area[72];    // integer digits (up to 64 bits in base 2 fit in 65 bytes)
    char digs[kMaxFixedPrecision + 8];
    char field[kMaxFixedPrecision + 400];  // fixed form of the largest double
    char one;

    switch (conv) {
      case '%':
        Put(o, '%');
        continue;
      case 'd': case 'i': case 'D': {
        // The type read must match the size passed, or every later argument would be taken from
        // the wrong place.
        int64_t v = wide ? va_arg(ap, int64_t) : va_arg(ap, int);
        // Negated in unsigned arithmetic, so the most negative value, which has no positive
        // counterpart, keeps its magnitude.
        uint64_t mag = v < 0 ? 0u - (uint64_t)v : (uint64_t)v;
        prefix = v < 0 ? "-" : signFlag;
        body = DigitsBackwards<uint64_t>(mag, 10, area + 65, &bodyLen, 0);
        break;
      }
      case 'u': case 'U': {
        uint64_t v = wide ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
        body = DigitsBackwards<uint64_t>(v, 10, area + 65, &bodyLen, 0);
        break;
      }
      case 'o': case 'O': case 'x': case 'X': {
        uint64_t v = wide ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
        int base = (conv == 'o' || conv == 'O') ? 8 : 16;
        body = DigitsBackwards<uint64_t>(v, base, area + 65, &bodyLen, conv == 'X');
        // Zero gets no prefix. In octal the prefix is left out when the precision already adds
        // zeros: 8 under "%#o" is 010, and under "%#.4o" it is 0010 from the zeros alone.
        if (alt && v != 0) {
          if (base == 16) prefix = conv == 'X' ? "0X" : "0x";
          else if (prec <= bodyLen) prefix = "0";
        }
        break;
      }
      case 'p': {
        // The whole pointer-size value, so that no address bits are lost.
        uintptr_t v = (uintptr_t)va_arg(ap, void *);
        if (v == 0) {
          area[0] = '0';
          area[1] = '\0';
          body = area;
          bodyLen = 1;
        } else {
          body = DigitsBackwards<uintptr_t>(v, 16, area + 65, &bodyLen, 0);
        }
        if (alt && v != 0) prefix = "0x";
        break;
      }
      case 'c':
        one = (char)(unsigned char)va_arg(ap, int);
        // Points at a variable declared outside the switch, because the field is written after the
        // switch has ended.
        body = &one;
        bodyLen = 1;
        kind = Kind::text;
        forceSpace = true;
        break;
      case 's': {
        const char *str = va_arg(ap, const char *);
        if (str == nullptr) str = "(NULL)";
        body = str;
        // With a precision the text needs no NUL, since strnlen looks at no more than that many
        // bytes.
        bodyLen = prec >= 0 ? (int)strnlen(str, (size_t)prec) : (int)strlen(str);
        kind = Kind::text;
        forceSpace = true;
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        double v = va_arg(ap, double);
        kind = Kind::real;
        int x, sgn, special;
        int k = 0;
        int n;
        if (conv == 'f' || conv == 'F') {
          int P = prec < 0 ? 6 : (prec > kMaxFixedPrecision ? kMaxFixedPrecision : prec);
          // The digit limit is the largest allowed, so the decimals P decide the rounding. For
          // 3.14159 and P = 2 the digits are 314 with x = 1, written as 3, the point and 14.
          n = CvtFtoA(v, kMaxFixedPrecision, P, &x, &sgn, digs, &special);
          if (!special) {
            int i = 0;
            if (x > 0) {
              for (; i < n && i < x; i++) field[k++] = digs[i];
              for (int j = i; j < x; j++) field[k++] = '0';
            } else {
              field[k++] = '0';
            }
            if (P > 0 || alt) field[k++] = '.';
            int fr = 0;
            // Writes the zeros between the point and the first digit: 0.05 has x = -1 and gets
            // one. When no digit survived, x is -P and this loop writes all the decimals.
            for (int j = x; j < 0 && fr < P; j++, fr++) field[k++] = '0';
            for (; i < n; i++, fr++) field[k++] = digs[i];
            // Digits beyond the generator's limit are zeros.
            for (; fr < P; fr++) field[k++] = '0';
          }
        } else if (conv == 'e' || conv == 'E') {
          int P = prec < 0 ? 6 : (prec > kMaxExpPrecision ? kMaxExpPrecision : prec);
          n = CvtFtoA(v, P + 1, -1, &x, &sgn, digs, &special);
          if (!special) {
            field[k++] = digs[0];
            if (P > 0 || alt) field[k++] = '.';
            for (int i = 1; i < n; i++) field[k++] = digs[i];
            field[k++] = conv;
            // The generator puts the point before the first digit and this format after it, hence
            // one less: 123 has x = 3 and prints with e+02.
            k += PutExponent(field + k, x - 1);
          }
        } else {
          int P = prec < 0 ? 6 : (prec > kMaxExpPrecision ? kMaxExpPrecision : prec);
          if (P == 0) P = 1;
          n = CvtFtoA(v, P, -1, &x, &sgn, digs, &special);
          if (!special) {
            // Without the alternate flag trailing zeros go first, so that the lengths compared
            // below are those really printed.
            if (!alt)
              while (n > 1 && digs[n - 1] == '0') n--;
            // Takes the exponent form when it is shorter or when x exceeds the precision. For
            // 100000 the digits shrink to 1 with x = 6, so 5 characters stand against 6 and the
            // result is 1e+05. On a tie the fixed form is used.
            int expLen = (n == 1 && !alt) ? n + 4 : n + 5;
            int fixLen = x <= 0 ? n - x + 2 : (x < n ? n + 1 : (alt ? x + 1 : x));
            if (expLen < fixLen || x > P) {
              field[k++] = digs[0];
              if (n > 1 || alt) field[k++] = '.';
              for (int i = 1; i < n; i++) field[k++] = digs[i];
              field[k++] = conv == 'G' ? 'E' : 'e';
              k += PutExponent(field + k, x - 1);
            } else if (x <= 0) {
              field[k++] = '0';
              field[k++] = '.';
              for (int j = x; j < 0; j++) field[k++] = '0';
              for (int i = 0; i < n; i++) field[k++] = digs[i];
            } else if (x < n) {
              for (int i = 0; i < x; i++) field[k++] = digs[i];
              field[k++] = '.';
              for (int i = x; i < n; i++) field[k++] = digs[i];
            } else {
              for (int i = 0; i < n; i++) field[k++] = digs[i];
              for (int j = n; j < x; j++) field[k++] = '0';
              if (alt) field[k++] = '.';
            }
          }
        }
        // The generator reports no sign for NaN and infinity, so it is read from the value itself.
        // Zero padding is turned off for both.
        if (special) {
          body = digs;
          bodyLen = n;
          forceSpace = true;
          prefix = std::signbit(v) ? "-" : signFlag;
        } else {
          body = field;
          bodyLen = k;
          prefix = sgn ? "-" : signFlag;
        }
        break;
      }
      default:
        Put(o, (unsigned char)conv);
        continue;
    }

    // "%.5d" of 42 gets three zeros here; for text and reals the precision has already been used.
    if (kind == Kind::integer && prec > bodyLen) zeros = prec - bodyLen;

    bool padZero = zero && !forceSpace;
    if (left && zero) {
      if (kind == Kind::integer) left = false;  // zero padding on the left wins
      else padZero = false;
    }
    int prefixLen = (int)strlen(prefix);
    // Summed as long long, since a huge precision plus prefix and body would overflow an int.
    long long fieldLen = (long long)prefixLen + zeros + bodyLen;
    int pad = width > fieldLen ? (int)(width - fieldLen) : 0;
    if (left) {
      PutN(o, prefix, prefixLen);
      PutRep(o, '0', zeros);
      PutN(o, body, bodyLen);
      PutRep(o, ' ', pad);
    } else {
      // Padding zeros go between sign and digits, padding spaces before the sign: "%06d" of -42 is
      // -00042 and "%6d" has three spaces and then -42.
      if (padZero) {
        PutN(o, prefix, prefixLen);
        PutRep(o, '0', pad);
      } else {
        PutRep(o, ' ', pad);
        PutN(o, prefix, prefixLen);
      }
      PutRep(o, '0', zeros);
      PutN(o, body, bodyLen);
    }
  }
  return o.count;
}

}  // namespace

// Formats directly on the mapped stream; each character goes through that
// stream's own fast path or procedures (and so its own locking).
static int PrintOn(KRT_Stdio_Stream *s, const char *format, va_list args) {
  va_list ap;
  // The inner function advances the list it is given; working on a copy leaves the caller's list
  // where it was.
  va_copy(ap, args);
  int n = PrintInner(s, format, ap);
  va_end(ap);
  return n;
}

// The hook is tried first and gets the stream unmapped. Without it the stream is mapped here, and
// a null mapping gives -1.
int KRT_vfprintf(KRT_Stdio_Stream *stream, const char *format, va_list args) {
  if (auto *frame = KRT_EmuGlue_formatCall) return frame(stream, &PrintOn, format, args);
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return -1;
  va_list ap;
  va_copy(ap, args);
  int n = PrintInner(s, format, ap);
  va_end(ap);
  return n;
}

int KRT_fprintf(KRT_Stdio_Stream *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = KRT_vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}

// Returns the full length even when the text is cut: size 4 with "%d" and 12345 stores 123 and
// returns 5. Size 0 returns 0 and leaves buf alone. The string stream holds back one byte, so the
// closing NUL fits; it goes to the write position, or to the start of buf if nothing was ever
// written.
int KRT_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  if (size == 0) return 0;
  KRT_Stdio_StringText text{buf, size};
  KRT_Stdio_Stream s;
  KRT_Stdio_SetupStream(&s, 0, 1, &KRT_Stdio_stringStreamStreamProcs, &text);
  va_list ap;
  va_copy(ap, args);
  int n = PrintInner(&s, format, ap);
  va_end(ap);
  *(s.wptr != nullptr ? reinterpret_cast<char *>(s.wptr) : buf) = '\0';
  s.procs->close(&s, nullptr, KRT_WAKE_FOREVER);
  return n;
}

int KRT_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = KRT_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

// The size is only nominal: buf must have room for the whole result and its NUL.
int KRT_vsprintf(char *buf, const char *format, va_list args) {
  return KRT_vsnprintf(buf, 999999999, format, args);
}

int KRT_sprintf(char *buf, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = KRT_vsprintf(buf, format, ap);
  va_end(ap);
  return n;
}

// ---- scanning ----

namespace {

constexpr int kMaxRealChars = 350;

inline bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// 99 is larger than every base used, so one comparison with the base ends a number at any other
// character.
inline int DigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Keeps one character of lookahead in c, which the conversions test before taking it with next.
// The first character is read before the format is looked at, so empty input gives -1 whatever the
// format says.
int ScanInner(KRT_Stdio_Stream *s, const char *fmt, va_list ap) {
  int c = KRT_Stdio_Getc(s);
  if (c == KRT_EOF) return -1;
  bool sawEof = false;
  auto next = [&] {
    c = KRT_Stdio_Getc(s);
    if (c == KRT_EOF) sawEof = true;
  };
  int assigned = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(fmt);

  while (*p != '\0' && c != KRT_EOF) {
    // White space in the format matches any amount of it in the input, including none.
    if (IsSpace(*p)) {
      p++;
      while (c != KRT_EOF && IsSpace(c)) next();
      continue;
    }
    if (*p != '%') {
      if (c != *p) break;
      p++;
      next();
      continue;
    }

    p++;
    bool suppress = false;
    if (*p == '*') {
      suppress = true;
      p++;
    }
    int width = 0;
    while (IsDigit(*p)) {
      int d = *p++ - '0';
      width = width > (INT_MAX - d) / 10 ? INT_MAX : width * 10 + d;
    }
    bool longFlag = false, shortFlag = false;
    if (*p == 'l') {
      longFlag = true;
      p++;
      if (*p == 'l') p++;  // "ll": the same 64 bits on this host
    }
    if (*p == 'h') {
      shortFlag = true;
      p++;
    }
    int conv = *p;
    if (conv == '\0') break;
    p++;

    // %c and %[ take white space as data; every other conversion skips it first and gives up if
    // the input ends there.
    if (conv != 'c' && conv != '[') {
      while (c != KRT_EOF && IsSpace(c)) next();
      if (c == KRT_EOF) break;
    }
    if (width == 0) width = conv == 'c' ? 1 : 1000000;

    bool ok = true;
    switch (conv) {
      case '%':
        if (c != '%') ok = false;
        else next();
        break;

      case 'c': {
        char *dst = suppress ? nullptr : va_arg(ap, char *);
        int k = 0;
        // Stores no NUL. Input that ends early still counts as assigned if at least one character
        // came.
        while (k < width && c != KRT_EOF) {
          if (dst) dst[k] = (char)c;
          k++;
          next();
        }
        if (k == 0) ok = false;
        else if (!suppress) assigned++;
        break;
      }

      case 's': {
        char *dst = suppress ? nullptr : va_arg(ap, char *);
        int k = 0;
        while (k < width && c != KRT_EOF && !IsSpace(c)) {
          if (dst) dst[k] = (char)c;
          k++;
          next();
        }
        // The word is never empty here, as white space was skipped and end of input ruled out. The
        // destination needs one byte more than the width.
        if (dst) dst[k] = '\0';
        if (!suppress) assigned++;
        break;
      }

      case '[': {
        bool negate = false;
        if (*p == '^') {
          negate = true;
          p++;
        }
        bool inSet[256] = {};
        // A closing bracket directly after the opening one, or after ^, is a member of the set. A
        // minus sign is a plain member too, so [a-z] accepts a, - and z.
        if (*p == ']') inSet[*p++] = true;
        while (*p != '\0' && *p != ']') inSet[*p++] = true;
        if (*p == ']') p++;
        char *dst = suppress ? nullptr : va_arg(ap, char *);
        int k = 0;
        while (k < width && c != KRT_EOF && inSet[c] != negate) {
          if (dst) dst[k] = (char)c;
          k++;
          next();
        }
        if (k == 0) {
          ok = false;
        } else {
          if (dst) dst[k] = '\0';
          if (!suppress) assigned++;
        }
        break;
      }

      case 'e': case 'f': case 'E': case 'F': {
        char buf[kMaxRealChars + 2];
        int lim = width < kMaxRealChars ? width : kMaxRealChars;
        int k = 0;
        if (k < lim && (c == '-' || c == '+')) {
          buf[k++] = (char)c;
          next();
        }
        // Marks the place after the sign, so that a sign with nothing behind it is not taken for a
        // number.
        int start = k;
        while (k < lim && IsDigit(c)) {
          buf[k++] = (char)c;
          next();
        }
        if (k < lim && c == '.') {
          buf[k++] = (char)c;
          next();
          while (k < lim && IsDigit(c)) {
            buf[k++] = (char)c;
            next();
          }
        }
        if (k < lim && (c == 'e' || c == 'E')) {
          buf[k++] = (char)c;
          next();
          if (k < lim && (c == '-' || c == '+')) {
            buf[k++] = (char)c;
            next();
          }
          while (k < lim && IsDigit(c)) {
            buf[k++] = (char)c;
            next();
          }
        }
        if (k == start) {
          ok = false;
          break;
        }
        buf[k] = '\0';
        double d = atof(buf);
        if (!suppress) {
          // The l flag or a capital letter selects a double; otherwise the argument must point to
          // a float.
          if (longFlag || conv == 'E' || conv == 'F') *va_arg(ap, double *) = d;
          else *va_arg(ap, float *) = (float)d;
          assigned++;
        }
        break;
      }

      // Takes every letter not handled above and reads it as decimal unless it is o or x. No 0x
      // prefix is recognised: "0x1f" under %x yields 0 and stops at the x.
      default: {
        int base = (conv == 'o' || conv == 'O') ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
        int used = 0;
        bool negative = false;
        // The sign uses up one character of the width.
        if (used < width && (c == '-' || c == '+')) {
          negative = c == '-';
          used++;
          next();
        }
        uint64_t v = 0;
        int nd = 0;
        while (used < width && c != KRT_EOF && DigitValue(c) < base) {
          v = v * (uint64_t)base + (uint64_t)DigitValue(c);
          used++;
          nd++;
          next();
        }
        if (nd == 0) {
          ok = false;
          break;
        }
        if (negative) v = 0u - v;
        if (!suppress) {
          // The size stored must match the caller's variable. The capital forms D, O and X ignore
          // the h flag and store an int.
          if (shortFlag && conv != 'D' && conv != 'O' && conv != 'X')
            *va_arg(ap, short *) = (short)v;
          else if (longFlag && !shortFlag)
            *va_arg(ap, long *) = (long)v;  // a long is 64 bits on this host
          else
            *va_arg(ap, int *) = (int)(uint32_t)v;
          assigned++;
        }
        break;
      }
    }
    // A failed conversion ends the scan, but values already stored stay stored and counted.
    if (!ok) break;
  }

  // Returns the unused lookahead, so the next reader of the stream starts exactly where this scan
  // stopped.
  if (c != KRT_EOF) KRT_ungetc(c, s);
  // "x" against "%d" gives 0, as the input did not end; "12" against "%d %d" gives 1, because
  // something was assigned before the end.
  return (sawEof && assigned == 0) ? -1 : assigned;
}

}  // namespace

// Has the signature the hook expects, so KRT_vfscanf can hand it over as the inner function.
static int ScanOn(KRT_Stdio_Stream *s, const char *format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int n = ScanInner(s, format, ap);
  va_end(ap);
  return n;
}

int KRT_vfscanf(KRT_Stdio_Stream *stream, const char *format, va_list args) {
  if (auto *frame = KRT_EmuGlue_formatCall) return frame(stream, &ScanOn, format, args);
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return -1;
  va_list ap;
  va_copy(ap, args);
  int n = ScanInner(s, format, ap);
  va_end(ap);
  return n;
}

int KRT_fscanf(KRT_Stdio_Stream *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = KRT_vfscanf(stream, format, ap);
  va_end(ap);
  return n;
}

int KRT_sscanf(const char *text, const char *format, ...) {
  // Dropping const is harmless to the text: the stream is set up for reading only, and its read
  // and push-back procedures just move a pointer. The length leaves out the NUL, so the scan ends
  // before it.
  KRT_Stdio_StringText t{const_cast<char *>(text), strlen(text)};
  KRT_Stdio_Stream s;
  KRT_Stdio_SetupStream(&s, 1, 0, &KRT_Stdio_stringStreamStreamProcs, &t);
  va_list ap;
  va_start(ap, format);
  int n = ScanInner(&s, format, ap);
  va_end(ap);
  s.procs->close(&s, nullptr, KRT_WAKE_FOREVER);
  return n;
}
