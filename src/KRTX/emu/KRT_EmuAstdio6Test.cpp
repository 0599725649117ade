/*
 * Checks the KRT printing, stream and scanning functions, first against fixed expected results and
 * then, for printing, against the host C library on random directives. Most print cases go through
 * F, which formats with KRT_vsnprintf; the tables pair its result with the expected text and
 * CheckAll compares them. The stream tests drive the same engine through procedure tables, either
 * a sink defined here or the library's string stream. The oracle tests draw from one shared random
 * generator, build a directive, run F and Host on the same argument, and leave out inputs where
 * the two are known to differ.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "KRT_Stdio.h"

namespace {

// Formats through the engine (no format checking, so that directives the
// host library does not know may be used).
std::string F(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = KRT_vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The engine returns the length of the whole text even when it is cut, so equality shows both
  // that the text fitted and that it holds no embedded NUL. EXPECT is needed here because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ((size_t)n, strlen(buf)) << fmt;
  return buf;
}

// The host's counterpart of F. The count is not checked; the oracle's directives stay far below
// the buffer size, with widths of at most 26 and precisions of at most 12.
std::string Host(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The got text is produced while the table is being built, so a whole table is formatted before
// the first comparison.
struct PrintCase {
  std::string got;
  const char *want;
};

// Uses EXPECT so that one mismatch does not hide later ones; the reported case number counts from
// zero.
void CheckAll(const PrintCase *cases, size_t n) {
  for (size_t i = 0; i < n; i++) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

}  // namespace

// Several rows fix rules that part from standard C. "%08.3d" of 5 first makes "005" and then still
// fills with zeros to width 8. The prefix of "#" counts towards the width, so "%#08x" of 255 is
// "0x" plus six digits. For octal the added "0" counts towards the precision: "%#.5o" of 8 is
// "00010", not six characters. "%c" keeps the low eight bits, so 0x162 prints as "b".
TEST(KRTEmuPrint, IntegersAndPadding) {
  const PrintCase cases[] = {
      {F("%d|%i|%D", 42, -7, 0), "42|-7|0"},
      {F("%-6d|", 42), "42    |"},
      {F("%06d", -42), "-00042"},
      {F("%+d % d %+ d % +d", 5, 5, 5, 5), "+5  5 +5 +5"},
      {F("%-05d", 42), "00042"},  // zero padding wins over "-" for integers
      {F("%08.3d", 5), "00000005"},
      {F("%8.3d|%-8.3d|", -5, 5), "    -005|005     |"},
      {F("%.5d", 12), "00012"},
      {F("%.0d", 0), "0"},
      {F("%d %d", INT32_MIN, INT32_MAX), "-2147483648 2147483647"},
      {F("%u %U", 4294967295u, 7u), "4294967295 7"},
      {F("%+u % u", 3u, 3u), "3 3"},
      {F("%o %O %#o %#o %#.5o", 8u, 8u, 8u, 0u, 8u), "10 10 010 0 00010"},
      {F("%#.2o", 8u), "010"},
      {F("%x %X %#x %#X %#x", 255u, 255u, 255u, 255u, 0u), "ff FF 0xff 0XFF 0"},
      {F("%#08x|%#-8x|", 255u, 255u), "0x0000ff|0xff    |"},
      {F("%#.4x", 0x1fu), "0x001f"},
      {F("%ld %hd %lhd", 1L, 2, 3L), "1 2 3"},
      // Longs, long longs, sizes and pointer differences are 64 bits here.
      {F("%lld|%ld|%lu", (long long)INT64_MIN, -5000000000L, 18446744073709551615ul),
       "-9223372036854775808|-5000000000|18446744073709551615"},
      {F("%llx|%#lX|%lo|%zu|%td|%jd", 0x123456789abull, 0xabcdef012ul, 8ul, (size_t)1 << 40,
         (ptrdiff_t)-3, (intmax_t)7),
       "123456789ab|0XABCDEF012|10|1099511627776|-3|7"},
      {F("%08lld|%-8ld|%.12lu", 42LL, -1L, 5ul), "00000042|-1      |000000000005"},
      {F("%*d|%-*d|%.*d", 5, 1, 3, 2, 3, 7), "    1|2  |007"},
      {F("%*d|", -5, 1), "1|"},    // a negative width pads nothing
      {F("%.*d|", -3, 7), "7|"},   // a negative precision is none
      {F("%5%|%-05%|"), "%|%|"},
      {F("%y|%5y|%*y|%d", 9, 8), "y|y|y|8"},  // "*" consumed its argument
      {F("%c%c%5c|%-3c|%05c", 'a', 0x162, 'z', 'q', 'w'), "ab    z|q  |    w"},
      {F("%s|%.3s|%6s|%-6s|%06s|", "abcdef", "abcdef", "ab", "ab", "ab"),
       "abcdef|abc|    ab|ab    |    ab|"},
      {F("%s|%.2s", (const char *)nullptr, (const char *)nullptr), "(NULL)|(N"},
      {F("100%"), "100"},  // the end right after "%" ends the text
      {F("%-"), ""},
  };
  CheckAll(cases, sizeof cases / sizeof cases[0]);
  const char raw[3] = {'a', 'b', 'c'};  // not terminated: the precision bounds the read
  EXPECT_EQ(F("%.3s|%.2s", raw, raw), "abc|ab");
}

// The sign is taken from the value before rounding: -0.04 at one digit prints "-0.0" although its
// digits are all zero, while -0.0 itself gets no minus.
TEST(KRTEmuPrint, SignsOfZerosAndSpecials) {
  const PrintCase cases[] = {
      {F("%f %e %g", -0.0, -0.0, -0.0), "0.000000 0.000000e+00 0"},  // -0 is not negative
      {F("%.1f %.0e", -0.04, -0.4), "-0.0 -4e-01"},
      {F("%f %+f % f", -NAN, NAN, NAN), "-NaN +NaN  NaN"},  // the sign bit decides
  };
  CheckAll(cases, sizeof cases / sizeof cases[0]);
}

// "%g" takes the exponent form when it is strictly shorter: 100000 becomes "1e+05" (5 characters
// against 6), but 0.001 stays fixed because "1e-03" is just as long. The nextafter row checks a
// carry through all nines, which must also raise the exponent from -02 to -01. Infinities are
// padded with blanks even under the "0" flag.
TEST(KRTEmuPrint, Reals) {
  const double inf = HUGE_VAL;
  const PrintCase cases[] = {
      {F("%5.2f", 3.14159), " 3.14"},
      {F("%-08.3f|", 1.5), "1.500   |"},
      {F("%08.3f|%+.1f|% .1f", -1.5, 2.0, 2.0), "-001.500|+2.0| 2.0"},
      {F("%f %F", 0.0, 1.0), "0.000000 1.000000"},
      {F("%.0f %.0f %.0f %.0f", 0.5, 0.4, 1.5, 2.5), "1 0 2 3"},  // halves go up
      {F("%.1f %.1f %.1f", 0.04, 0.05, 0.25), "0.0 0.1 0.3"},
      {F("%.2f %.2f %.3f", 0.004, 0.005, 0.0001), "0.00 0.01 0.000"},
      {F("%.1f %.0f", 9.96, 99.5), "10.0 100"},
      {F("%#.0f %.0f", 3.0, 3.0), "3. 3"},
      {F("%.2f", -0.001), "-0.00"},
      {F("%f", 1e20), "100000000000000000000.000000"},
      {F("%e", 12345.678), "1.234568e+04"},
      {F("%.0e %#.0e", 5.0, 5.0), "5e+00 5.e+00"},
      {F("%E", 1e-300), "1.000000E-300"},
      {F("%e %.2e", 0.0, 9.999), "0.000000e+00 1.00e+01"},
      {F("%.3e", nextafter(0.1, 0.0)), "1.000e-01"},
      {F("%g %g %g %g", 100000.0, 0.0001, 0.001, 0.0), "1e+05 1e-04 0.001 0"},
      {F("%g %g %g", 123456.0, 1234567.0, 0.5), "123456 1.23457e+06 0.5"},
      {F("%#g %#g", 1.0, 100000.0), "1.00000 100000."},
      {F("%G %g %.0g %.1g", 1e-10, 1e10, 25.0, 0.25), "1E-10 1e+10 3e+01 0.3"},
      {F("%g %g", 10.0, 12.5), "10 12.5"},
      {F("%f|%5e|%-5g|%05f|%+f", inf, -inf, NAN, inf, inf), "Inf| -Inf|NaN  |  Inf|+Inf"},
      {F("%10.3e|%-10.1g|", -1234.5, 0.05), "-1.235e+03|0.05      |"},  // the host: 1.234
  };
  CheckAll(cases, sizeof cases / sizeof cases[0]);
}

TEST(KRTEmuPrint, LargePrecisionsStayWithinTheirLimits) {
  // Fixed precision is capped at 320 and exponent precision at 319; the
  // fixed form always carries as many fraction digits as asked.
  std::string f = F("%.400f", 123.25);
  // Three integer digits, the point and the capped fraction.
  ASSERT_EQ(f.size(), 3u + 1u + 320u);
  EXPECT_EQ(f.substr(0, 7), "123.250");
  EXPECT_EQ(f.find_first_not_of('0', 7), std::string::npos);
  std::string big = F("%.20f", 1e300);
  // 1e300 has 301 integer digits, which the precision cap must not shorten. Only the leading four
  // are compared below, as the generator is not exact that far out.
  EXPECT_EQ(big.size(), 301u + 1u + 20u);
  EXPECT_EQ(big.substr(0, 4), "1000");
  std::string e = F("%.400e", 1.0);
  EXPECT_EQ(e.size(), 1u + 1u + 319u + 4u);
  EXPECT_EQ(e.substr(e.size() - 4), "e+00");
  // "%g" drops trailing zeros, so a huge precision leaves no trace here.
  EXPECT_EQ(F("%.400g", 0.5), "0.5");
  // The smallest and the largest finite double. The cut at 15 characters keeps the first number,
  // the blank and just the leading digit of the second.
  EXPECT_EQ(F("%e %f", 4.9e-324, 1.7976931348623157e308).substr(0, 15), "4.940656e-324 1");
}

TEST(KRTEmuPrint, PointersKeepEveryAddressBit) {
  // This address needs more than 32 bits, so a conversion that fetched or printed only an int
  // would lose its top digits. The brace initialisation also makes the file require a 64-bit
  // uintptr_t.
  void *p = reinterpret_cast<void *>(uintptr_t{0x7f12345678ab});
  EXPECT_EQ(F("%p", p), "7f12345678ab");
  EXPECT_EQ(F("%#p|%p|%#p", p, (void *)nullptr, (void *)nullptr), "0x7f12345678ab|0|0");
  // The trailing "%d" shows that the pointer was taken from the argument list at its full size;
  // otherwise the 5 would be misread.
  EXPECT_EQ(F("%p %d", reinterpret_cast<void *>(~uintptr_t{0}), 5), "ffffffffffffffff 5");
}

TEST(KRTEmuPrint, StringBuffersAreCutButCountTheWholeText) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  // Room for 4 means three characters and the NUL. The "x" filling shows whether anything is
  // written past that room.
  EXPECT_EQ(KRT_snprintf(buf, 4, "%s", "abcdef"), 6);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');

  memset(buf, 'x', sizeof buf);
  // With no room at all the result is 0, not the 6 that standard snprintf would return, and the
  // buffer stays untouched, so a caller cannot measure a text this way.
  EXPECT_EQ(KRT_snprintf(buf, 0, "%s", "abcdef"), 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(KRT_snprintf(nullptr, 0, "abc"), 0);

  EXPECT_EQ(KRT_snprintf(buf, 1, "%d", 12345), 5);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');

  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(KRT_snprintf(buf, sizeof buf, "%s", ""), 0);
  EXPECT_EQ(buf[0], '\0');

  EXPECT_EQ(KRT_snprintf(buf, sizeof buf, "%7d", 1), 7);  // exactly fills the room
  EXPECT_STREQ(buf, "      1");
  // One character more than fits: the count is still 8, but the final "1" is cut and seven blanks
  // remain.
  EXPECT_EQ(KRT_snprintf(buf, sizeof buf, "%8d", 1), 8);
  EXPECT_STREQ(buf, "       ");

  char big[64];
  // 2.25 is an exact tie and goes up to 2.3; zeros then fill it to width 5, giving 2 + 5
  // characters.
  EXPECT_EQ(KRT_sprintf(big, "%s-%05.1f", "v", 2.25), 7);
  EXPECT_STREQ(big, "v-002.3");
}

TEST(KRTEmuPrint, ConversionHelpers) {
  // Room for 32 binary digits, the longest result for a 32-bit value, and the NUL. Callers must
  // use the returned pointer, since shorter results do not start at the front of the area.
  char area[33];
  int len = -1;
  char *d = CvtUtoA(0xffffffffu, 2, area, &len, 0);
  EXPECT_EQ(d, area);  // 32 binary digits fill the area
  EXPECT_EQ(len, 32);
  EXPECT_EQ(std::string(d), std::string(32, '1'));
  d = CvtUtoA(0xbeefu, 16, area, &len, 1);
  EXPECT_EQ(d, area + 28);  // right-aligned before the final NUL
  EXPECT_STREQ(d, "BEEF");
  EXPECT_STREQ(CvtUtoA(0xbeefu, 16, area, &len, 0), "beef");
  EXPECT_STREQ(CvtUtoA(8u, 8, area, &len, 0), "10");
  EXPECT_STREQ(CvtUtoA(35u, 36, area, &len, 0), "z");
  EXPECT_STREQ(CvtUtoA(123u, 0, area, &len, 0), "123");  // an unusable base counts as 10
  // Zero is the exception to the right alignment: its single digit stands at the start of the
  // area.
  d = CvtUtoA(0u, 16, area, &len, 0);
  EXPECT_EQ(d, area);
  EXPECT_STREQ(d, "0");
  EXPECT_EQ(len, 1);

  // The result reads as 0.digits x 10^decpt: "1235" with decpt 4 is 1235, and "123" with decpt -2
  // is 0.00123, the sign being reported apart. An fdigits of -1 selects exponent mode, where
  // ndigit alone sets the length; otherwise fdigits limits the digits after the point.
  struct Case {
    double v;
    int ndigit, fdigits;
    const char *digits;
    int result, decpt, sign;
  };
  // In the third row 999.96 keeps one fraction digit and rounds to 1000.0, so five digits come
  // back where four were asked for. In exponent mode the length stays at three and only decpt
  // grows from 3 to 4.
  const Case cases[] = {
      {1234.5678, 4, -1, "1235", 4, 4, 0},
      {-0.00123, 3, -1, "123", 3, -2, 1},
      {999.96, 320, 1, "10000", 5, 4, 0},   // the carry keeps one more digit
      {999.96, 3, -1, "100", 3, 4, 0},      // but not in exponent mode
      {0.0, 3, -1, "000", 3, 1, 0},
      {0.0001, 320, 2, "", 0, -2, 0},       // nothing left: decpt = -fdigits
      {0.006, 320, 2, "1", 1, -1, 0},
      {5.0, 320, 0, "5", 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.v);
    char buf[330];
    // 99 matches no expected value, so an output that is left unset fails the checks below.
    int decpt = 99, sign = 99, special = 99;
    int n = CvtFtoA(c.v, c.ndigit, c.fdigits, &decpt, &sign, buf, &special);
    EXPECT_EQ(n, c.result);
    // Built from the returned count, which also covers the row whose digit string is empty.
    EXPECT_EQ(std::string(buf, (size_t)n), c.digits);
    EXPECT_EQ(decpt, c.decpt);
    EXPECT_EQ(sign, c.sign);
    EXPECT_EQ(special, 0);
  }
  // A small buffer is enough because specials store just a three-letter name and its NUL. The name
  // has no minus even for negative infinity.
  char buf[8];
  int decpt, sign, special;
  EXPECT_EQ(CvtFtoA(-HUGE_VAL, 6, -1, &decpt, &sign, buf, &special), 3);
  EXPECT_STREQ(buf, "Inf");
  EXPECT_EQ(special, 1);
  EXPECT_EQ(CvtFtoA(NAN, 6, -1, &decpt, &sign, buf, &special), 3);
  EXPECT_STREQ(buf, "NaN");
}

// ---- streams ----

namespace {

// A stream class that collects what it is given, optionally through a small
// buffer served by the put-character fast path, optionally refusing output.
struct SinkStream {
  // Must stay the first member: SinkWrite casts the stream pointer it receives back to the
  // SinkStream that contains it.
  KRT_Stdio_Stream h;
  std::string out;
  int writeCalls = 0;
  bool buffered = false;
  bool refuse = false;
  unsigned char buf[4];
};

// Serves both direct and buffered output. With buffering on, characters stored by the fast path
// lie between buf and wptr and are older than src, so they must be appended first or the text
// would come out of order. The return value counts just the new characters from src, not the ones
// drained.
KRT_Res SinkWrite(KRT_Stdio_Stream *s, const void *src, int32_t n, int, const KRT_sigset_t *,
                  KRT_WakeTime) {
  auto *k = reinterpret_cast<SinkStream *>(s);
  // Counted before the refusal check, so refused calls count too.
  k->writeCalls++;
  if (k->refuse) return -EBADF;
  // A null wptr means no buffer has been handed out yet, so there is nothing to drain.
  if (k->buffered && s->wptr) k->out.append((char *)k->buf, (size_t)(s->wptr - k->buf));
  k->out.append(static_cast<const char *>(src), (size_t)n);
  // Offers the whole buffer to the fast path again. This is also how the buffer is first
  // installed, so the first character always arrives by a procedure call.
  if (k->buffered) {
    s->wptr = k->buf;
    s->space = sizeof k->buf;
  }
  return n;
}

// Writing is the one operation that reaches this file's code; the other slots hold the library's
// stock procedures.
const KRT_Stdio_StreamProcs sinkProcs = {
    KRT_Stdio_NullSetvbufProc, KRT_Stdio_ErrReadProc,  SinkWrite,
    KRT_Stdio_ErrPushBackProc, KRT_Stdio_ErrSeekProc, KRT_Stdio_NullCloseProc,
};

}  // namespace

TEST(KRTEmuPrint, StreamsThroughTheirProcedures) {
  {
    SinkStream k;
    KRT_Stdio_SetupStream(&k.h, 0, 1, &sinkProcs, nullptr);
    // Line buffering is only a mode here: no buffer has been supplied, so characters do not wait
    // for the newline.
    k.h.mode = KRT_Stdio_lineBuffered;
    EXPECT_EQ(KRT_fprintf(&k.h, "%s=%04d\n", "x", 7), 7);
    EXPECT_EQ(k.out, "x=0007\n");
    EXPECT_EQ(k.writeCalls, 7);  // no buffer: one procedure call per character
  }
  {
    SinkStream k;
    k.buffered = true;
    KRT_Stdio_SetupStream(&k.h, 0, 1, &sinkProcs, nullptr);
    EXPECT_EQ(KRT_fprintf(&k.h, "%s|%d|", "abcdefghij", -123456), 19);
    // Characters may still sit in the buffer after printing. An empty write drains them; without
    // it the comparison below could miss the end of the text.
    k.h.procs->write(&k.h, nullptr, 0, 1, nullptr, KRT_WAKE_FOREVER);
    EXPECT_EQ(k.out, "abcdefghij|-123456|");
    // A loose bound: without the fast path, 19 characters and the drain would take 20 calls.
    EXPECT_LT(k.writeCalls, 10);  // the rest went through the fast path
  }
  {
    // Printing never fails: refused characters are still counted.
    SinkStream k;
    k.refuse = true;
    KRT_Stdio_SetupStream(&k.h, 0, 1, &sinkProcs, nullptr);
    EXPECT_EQ(KRT_fprintf(&k.h, "abc%d", 12), 5);
    // The procedure's negative result is kept in the stream as a positive error number. Since the
    // print count does not show the failure, this field is where a caller finds it; KRT_fputc
    // below does report it.
    EXPECT_EQ(k.h.error, EBADF);
    EXPECT_EQ(KRT_fputc('a', &k.h), KRT_EOF);
  }
  EXPECT_EQ(KRT_fprintf(nullptr, "abc"), -1);
}

TEST(KRTEmuStream, StringStreamCharacters) {
  char text[] = "ab";
  // The length leaves out the NUL, so the end of input comes from the count and not from a
  // terminator.
  KRT_Stdio_StringText t{text, 2};
  KRT_Stdio_Stream s;
  KRT_Stdio_SetupStream(&s, 1, 0, &KRT_Stdio_stringStreamStreamProcs, &t);
  EXPECT_EQ(s.flags, KRT_Stdio_readable);
  EXPECT_EQ(KRT_ungetc('z', &s), KRT_EOF);  // nothing read yet
  EXPECT_EQ(s.error, EINVAL);
  // Cleared by hand so that the later checks for zero show that the following calls set no error
  // of their own.
  s.error = 0;
  EXPECT_EQ(KRT_fgetc(&s), 'a');
  EXPECT_EQ(KRT_ungetc(KRT_EOF, &s), KRT_EOF);
  EXPECT_EQ(s.error, 0);  // end of file is refused without touching the stream
  EXPECT_EQ(KRT_ungetc('a', &s), 'a');
  EXPECT_EQ(KRT_fgetc(&s), 'a');
  EXPECT_EQ(KRT_fgetc(&s), 'b');
  EXPECT_EQ(KRT_fgetc(&s), KRT_EOF);
  EXPECT_EQ(s.eof, 1);
  EXPECT_EQ(s.error, 0);
  // Called directly, the procedures return negative error numbers.
  EXPECT_EQ(s.procs->seek(&s, 0, 0, nullptr, nullptr, KRT_WAKE_FOREVER), -ESPIPE);
  EXPECT_EQ(s.procs->setvbuf(&s), -EINVAL);
  EXPECT_EQ(s.procs->close(&s, nullptr, KRT_WAKE_FOREVER), 0);

  char out[4];
  // The same stream object is set up afresh for writing. The size covers a place for the
  // terminator, so four bytes hold three characters; the fourth is accepted and dropped, which
  // leaves wptr on the last byte for the caller to store the NUL.
  KRT_Stdio_StringText o{out, sizeof out};
  KRT_Stdio_SetupStream(&s, 0, 1, &KRT_Stdio_stringStreamStreamProcs, &o);
  for (int c : {'w', 'x', 'y', 'z'}) EXPECT_EQ(KRT_fputc(c, &s), c);  // the last is dropped
  *s.wptr = '\0';
  EXPECT_STREQ(out, "wxy");
  // The result is the character's low eight bits as an unsigned value, and a full string stream
  // still reports success.
  EXPECT_EQ(KRT_fputc(0x1ff, &s), 0xff);
}

// ---- scanning ----

TEST(KRTEmuScan, Conversions) {
  int a = -1, b = -1;
  char s1[32] = "";
  EXPECT_EQ(KRT_sscanf("0x1f", "%x", &a), 1);
  EXPECT_EQ(a, 0);  // reading stops at the x
  EXPECT_EQ(KRT_sscanf("1f FF", "%x %X", &a, &b), 2);
  EXPECT_EQ(a, 0x1f);
  EXPECT_EQ(b, 0xff);
  EXPECT_EQ(KRT_sscanf("12abc", "%d%s", &a, s1), 2);
  EXPECT_EQ(a, 12);
  EXPECT_STREQ(s1, "abc");
  // -1 means the input ended before anything was converted, while 0 means a character was there
  // but did not match. A lone "-" therefore gives -1, and "- 5" gives 0 because a blank follows
  // the sign.
  EXPECT_EQ(KRT_sscanf("", "%d", &a), -1);
  EXPECT_EQ(KRT_sscanf("   ", "%d", &a), -1);
  EXPECT_EQ(KRT_sscanf("abc", "%d", &a), 0);
  EXPECT_EQ(KRT_sscanf("-", "%d", &a), -1);
  EXPECT_EQ(KRT_sscanf("- 5", "%d", &a), 0);

  char c = 'q';
  EXPECT_EQ(KRT_sscanf(" 7", "%c", &c), 1);
  EXPECT_EQ(c, ' ');
  char c3[3] = {'.', '.', '.'};
  // "%3c" stores exactly three characters, blanks included, and no NUL, so the comparison must
  // pass the length.
  EXPECT_EQ(KRT_sscanf("xy z", "%3c", c3), 1);
  EXPECT_EQ(std::string(c3, 3), "xy ");

  // Both variables are stored twice, so the checks see just the octal results, 017 = 15 and 0777.
  // The next scan repeats the first two fields to check their values.
  EXPECT_EQ(KRT_sscanf("-42 +17 017 777", "%d %i %o %O", &a, &b, &a, &b), 4);
  EXPECT_EQ(a, 15);
  EXPECT_EQ(b, 0777);
  EXPECT_EQ(KRT_sscanf("-42 +17", "%d %u", &a, &b), 2);
  EXPECT_EQ(a, -42);
  EXPECT_EQ(b, 17);
  EXPECT_EQ(KRT_sscanf("4294967297", "%d", &a), 1);  // 32-bit wrap, no overflow check
  EXPECT_EQ(a, 1);
  EXPECT_EQ(KRT_sscanf("12345", "%3d%d", &a, &b), 2);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(b, 45);
  EXPECT_EQ(KRT_sscanf("99", "%g", &a), 1);  // g falls under decimal
  EXPECT_EQ(a, 99);

  // The bit pattern shows how much was stored: after "%hd" the low half is 0xfffe and the high
  // half still 0x5555. Reading the short from the low half assumes a little-endian machine.
  int word = 0x55555555;
  EXPECT_EQ(KRT_sscanf("-2", "%hd", &word), 1);  // stores a short only
  EXPECT_EQ((short)word, -2);
  EXPECT_EQ(word & ~0xffff, 0x55550000);
  word = 0x55555555;
  EXPECT_EQ(KRT_sscanf("-2", "%hD", &word), 1);  // D always stores an int
  EXPECT_EQ(word, -2);

  long big = 0;
  long long bigger = 0;
  // Both values lie outside the 32-bit range, so storing or accumulating in an int would show.
  EXPECT_EQ(KRT_sscanf("-5000000000 123456789012", "%ld %lld", &big, &bigger), 2);
  EXPECT_EQ(big, -5000000000L);
  EXPECT_EQ(bigger, 123456789012LL);

  float f = 0;
  double d = 0;
  // A plain "%f" stores a float and "%lf" a double, so the pointer type must match. The capital
  // "%F" further down stores a double without any "l".
  EXPECT_EQ(KRT_sscanf("1.5e3", "%f", &f), 1);
  EXPECT_EQ(f, 1500.0f);
  EXPECT_EQ(KRT_sscanf("1.5e3", "%lf", &d), 1);
  EXPECT_EQ(d, 1500.0);
  EXPECT_EQ(KRT_sscanf("-.25 7E-1 3", "%E %le %F", &d, &d, &d), 3);
  EXPECT_EQ(d, 3.0);
  EXPECT_EQ(KRT_sscanf("-0.125x", "%e%s", &f, s1), 2);
  EXPECT_EQ(f, -0.125f);
  EXPECT_STREQ(s1, "x");
  EXPECT_EQ(KRT_sscanf("12.75", "%3f%lf", &f, &d), 2);
  EXPECT_EQ(f, 12.0f);
  EXPECT_EQ(d, 75.0);  // the width took "12."
  EXPECT_EQ(KRT_sscanf("abc", "%f", &f), 0);
}

TEST(KRTEmuScan, LiteralsSetsAndSuppression) {
  int a = -1, b = -1;
  char s1[32] = "", s2[32] = "";
  EXPECT_EQ(KRT_sscanf("x=5, y=6", "x=%d, y=%d", &a, &b), 2);
  EXPECT_EQ(b, 6);
  // The ";" does not match the literal "," and ends the scan; the count keeps the one conversion
  // already stored.
  EXPECT_EQ(KRT_sscanf("x=5; y=6", "x=%d, y=%d", &a, &b), 1);
  EXPECT_EQ(KRT_sscanf("50%", "%d%%", &a), 1);
  EXPECT_EQ(KRT_sscanf("50 %7", "%d %% %d", &a, &b), 2);
  EXPECT_EQ(b, 7);
  // Suppressed conversions consume input but take no argument and are not counted.
  EXPECT_EQ(KRT_sscanf("1 2 3", "%*d %d %*d", &a), 1);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(KRT_sscanf("hello world", "%5s%s", s1, s2), 2);
  EXPECT_STREQ(s1, "hello");
  EXPECT_STREQ(s2, "world");
  EXPECT_EQ(KRT_sscanf("abcdef", "%3s", s1), 1);
  EXPECT_STREQ(s1, "abc");

  EXPECT_EQ(KRT_sscanf("aabxc", "%[ab]%s", s1, s2), 2);
  EXPECT_STREQ(s1, "aab");
  EXPECT_STREQ(s2, "xc");
  // The set stops in front of the colon, the literal consumes it, and the blank in the format
  // skips the space, so the second text starts at "v".
  EXPECT_EQ(KRT_sscanf("key: value here", "%[^:]: %[^\n]", s1, s2), 2);
  EXPECT_STREQ(s1, "key");
  EXPECT_STREQ(s2, "value here");
  EXPECT_EQ(KRT_sscanf("]]x", "%[]]", s1), 1);   // "]" first belongs to the set
  EXPECT_STREQ(s1, "]]");
  EXPECT_EQ(KRT_sscanf("ab]c", "%[^]]", s1), 1);
  EXPECT_STREQ(s1, "ab");
  EXPECT_EQ(KRT_sscanf("a-z", "%[a-]", s1), 1);  // no ranges: "-" is a member
  EXPECT_STREQ(s1, "a-");
  EXPECT_EQ(KRT_sscanf("zzz", "%[ab]", s1), 0);
  EXPECT_EQ(KRT_sscanf("abcd", "%2[abcd]%s", s1, s2), 2);
  EXPECT_STREQ(s1, "ab");
  EXPECT_EQ(KRT_sscanf(" ab", "%[ab]", s1), 0);  // no white space skipped before a set
}

TEST(KRTEmuScan, LookAheadIsPushedBack) {
  char text[] = "12 x 34";
  KRT_Stdio_StringText t{text, strlen(text)};
  KRT_Stdio_Stream s;
  KRT_Stdio_SetupStream(&s, 1, 0, &KRT_Stdio_stringStreamStreamProcs, &t);
  int a = 0;
  // The scan has to read the blank to learn that the number is over. It must push it back, or the
  // KRT_fgetc below would return "x".
  EXPECT_EQ(KRT_fscanf(&s, "%d", &a), 1);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(KRT_fgetc(&s), ' ');
  EXPECT_EQ(KRT_fscanf(&s, "%d", &a), 0);  // the x stops it and stays
  EXPECT_EQ(KRT_fgetc(&s), 'x');
  EXPECT_EQ(KRT_fscanf(&s, "%d", &a), 1);
  EXPECT_EQ(a, 34);
  EXPECT_EQ(KRT_fscanf(&s, "%d", &a), -1);
  EXPECT_EQ(KRT_fscanf(nullptr, "%d", &a), -1);
}

// ---- the host library as an oracle ----
//
// The engine differs from the host by design in these places, which the
// random cases avoid: integer "0" padding is kept with a precision and wins
// over "-"; a zero value with precision 0 prints "0"; the digit generator
// rounds halves of its own decimal digits upwards and accumulates error
// beyond about 15 digits; %g picks the exponent form by its own length rule;
// infinities, NaNs and negative zero print differently.

namespace {

// One generator with a fixed seed repeats the same sequence on each run. It is shared, so running
// a single oracle test by itself gives it different values than running it after the others.
std::mt19937 &Rng() {
  static std::mt19937 rng(20261219);
  return rng;
}
// Both bounds are included.
int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng()); }

// Each flag appears with a chance of one in four. For integers "-" and "0" must not meet, because
// the engine lets "0" win and the host "-"; for reals both let "-" win, so callers may allow the
// pair.
std::string RandomFlags(bool allowLeftWithZero) {
  std::string flags;
  for (char f : {'-', '+', ' ', '#', '0'})
    if (Uniform(0, 3) == 0) flags += f;
  if (!allowLeftWithZero && flags.find('-') != std::string::npos &&
      flags.find('0') != std::string::npos)
    flags.erase(flags.find('0'), 1);
  return flags;
}

// Builds "%<flags><width>[.<prec>]<conv>"; prec < 0 leaves it out.
std::string Directive(const std::string &flags, int width, int prec, char conv) {
  std::string d = "%" + flags;
  // A width of 0 is left out, since its digit would be read as the "0" flag.
  if (width > 0) d += std::to_string(width);
  if (prec >= 0) d += "." + std::to_string(prec);
  d += conv;
  return d;
}

// The exact decimal expansion of |v| from the host: 41 significant digits and
// the exponent X with |v| = 0.d1d2... x 10^X.
void Expansion(double v, std::string *digits, int *x) {
  // The host prints d.ddd x 10^n; dropping the point and adding 1 to the exponent gives the 0.ddd
  // form. For 1234.5 the digits start "12345" and the exponent is 4. Zero yields all zeros and
  // exponent 1.
  char buf[64];
  snprintf(buf, sizeof buf, "%.40e", std::fabs(v));
  std::string s(buf);
  size_t e = s.find('e');
  *digits = s.substr(0, 1) + s.substr(2, e - 2);
  *x = atoi(s.c_str() + e + 1) + 1;
}

// True when rounding |v| to r significant digits is safely away from a tie
// and within the generator's accurate digits.
bool SafeRounding(const std::string &digits, int r) {
  // This must come before the substr below, where a negative r would turn into a huge index.
  if (r < 0) return true;  // rounds to zero whatever the digits
  if (r > 12) return false;
  // The ten digits after the kept ones, read as a fraction of the last kept unit. Digits
  // "12350..." with r = 3 give 0.5, a tie, and are rejected; 0.51 is still too close, 0.53 is
  // accepted.
  double t = std::stod("0." + digits.substr((size_t)r, 10));
  return std::fabs(t - 0.5) > 0.02;
}

// Magnitudes run from 1e-14 to about 1e15, so decimal exponents have two digits, which the form
// lengths in the real-number oracle rely on. Zero is never returned; the caller adds it.
double RandomReal() {
  double m = std::uniform_real_distribution<double>(1.0, 10.0)(Rng());
  switch (Uniform(0, 3)) {
    case 0: m = std::round(m * 1000) / 1000; break;  // few digits
    case 1: m = std::round(m); break;
    default: break;
  }
  double v = m * std::pow(10.0, Uniform(-14, 14));
  return Uniform(0, 1) ? -v : v;
}

}  // namespace

TEST(KRTEmuOracle, IntegersAgreeWithTheHost) {
  const char convs[] = "dixXouc";
  int compared = 0;
  for (int i = 0; i < 20000; i++) {
    // The array size includes the NUL, so the last valid letter is at size - 2.
    char conv = convs[Uniform(0, (int)sizeof convs - 2)];
    std::string flags = RandomFlags(false);
    int width = Uniform(0, 3) == 0 ? 0 : Uniform(1, 16);
    int prec = Uniform(0, 2) == 0 ? Uniform(0, 12) : -1;
    if (conv == 'c') {
      prec = -1;
      flags.erase(std::remove(flags.begin(), flags.end(), '0'), flags.end());
    }
    if (conv == 'd' || conv == 'i' || conv == 'c')
      flags.erase(std::remove(flags.begin(), flags.end(), '#'), flags.end());
    // With a precision the host ignores "0" while the engine still pads with it: "%08.3d" of 5
    // would give "     005" against "00000005".
    if (prec >= 0) flags.erase(std::remove(flags.begin(), flags.end(), '0'), flags.end());
    uint32_t v;
    // Mixes small values, values around zero and the full 32-bit range. Negative ones wrap to
    // large unsigned numbers, and "%d" reads the same bits back as signed.
    switch (Uniform(0, 3)) {
      case 0: v = (uint32_t)Uniform(0, 20); break;
      case 1: v = (uint32_t)Uniform(-1000, 1000); break;
      default: v = (uint32_t)std::uniform_int_distribution<uint32_t>()(Rng()); break;
    }
    // Printable characters only; a NUL would break the length check in F.
    if (conv == 'c') v = (uint32_t)Uniform(32, 126);
    if (v == 0 && prec == 0) continue;
    std::string d = Directive(flags, width, prec, conv);
    std::string want = Host(d.c_str(), v), got = F(d.c_str(), v);
    ASSERT_EQ(got, want) << d << " of " << v;
    compared++;
  }
  // Guards against the skips growing until the test compares almost nothing.
  EXPECT_GT(compared, 15000);
}

TEST(KRTEmuOracle, StringsAgreeWithTheHost) {
  for (int i = 0; i < 3000; i++) {
    std::string text(Uniform(0, 12), 'a');
    for (char &c : text) c = (char)Uniform('a', 'z');
    std::string flags = Uniform(0, 1) ? "-" : "";
    // Precisions reach beyond the longest text, so both cutting and a precision with no effect are
    // covered.
    int width = Uniform(0, 15), prec = Uniform(0, 1) ? Uniform(0, 14) : -1;
    std::string d = Directive(flags, width, prec, 's');
    ASSERT_EQ(F(d.c_str(), text.c_str()), Host(d.c_str(), text.c_str())) << d << " of " << text;
  }
}

TEST(KRTEmuOracle, RealsAgreeWithTheHostAwayFromTies) {
  const char convs[] = "feEgG";
  int compared = 0;
  for (int i = 0; i < 30000; i++) {
    char conv = convs[Uniform(0, (int)sizeof convs - 2)];
    std::string flags = RandomFlags(true);
    int width = Uniform(0, 3) == 0 ? 0 : Uniform(1, 26);
    int prec = Uniform(0, 3) == 0 ? -1 : Uniform(0, 12);
    // Zero is always positive here, as the engine prints negative zero without its sign.
    double v = Uniform(0, 50) == 0 ? 0.0 : RandomReal();
    bool alt = flags.find('#') != std::string::npos;

    std::string digits;
    int x;
    Expansion(v, &digits, &x);
    int P = prec < 0 ? 6 : prec;
    int r;  // significant digits kept
    // The fixed form keeps the P fraction digits plus the x digits before the point: 1234.5 at
    // precision 2 keeps 6. For 0.00123 x is -2, so nothing is kept and the first digit decides the
    // rounding.
    if (conv == 'f') r = P + x;
    else if (conv == 'e' || conv == 'E') r = P + 1;
    else r = P == 0 ? 1 : P;
    if (v != 0 && !SafeRounding(digits, r)) continue;

    if (conv == 'g' || conv == 'G') {
      // Skip values where the two libraries choose different forms.
      int gp = P == 0 ? 1 : P;
      char buf[64];
      // Printed at the final precision so that a carry is already included: 999.96 at three digits
      // gives "1.00e+03", hence gx = 4 and not 3.
      snprintf(buf, sizeof buf, "%.*e", gp - 1, std::fabs(v));
      std::string s(buf);
      size_t e = s.find('e');
      std::string ds = s.substr(0, 1) + (gp > 1 ? s.substr(2, e - 2) : "");
      int gx = atoi(s.c_str() + e + 1) + 1;
      int n = (int)ds.size();
      if (!alt)
        while (n > 1 && ds[(size_t)n - 1] == '0') n--;
      // The exponent part such as "e+05" takes four characters, and the point one more unless a
      // single digit stands without "#".
      int expLen = (n == 1 && !alt) ? n + 4 : n + 5;
      // The three cases are "0." with -gx zeros and the digits, a point inside the digits, and a
      // whole number filled up to gx places.
      int fixLen = gx <= 0 ? n - gx + 2 : (gx < n ? n + 1 : (alt ? gx + 1 : gx));
      // For 100000 at precision 6, n = 1 and gx = 6 give lengths 5 and 6, so the engine picks the
      // exponent form. The host compares exponent 5 with precision 6 and stays fixed, so the value
      // is skipped.
      bool ours = expLen < fixLen || gx > gp;
      bool host = gx - 1 < -4 || gx - 1 >= gp;
      if (ours != host) continue;
    }

    std::string d = Directive(flags, width, prec, conv);
    std::string want = Host(d.c_str(), v), got = F(d.c_str(), v);
    ASSERT_EQ(got, want) << d << " of " << Host("%.17g", v);
    compared++;
  }
  EXPECT_GT(compared, 15000);
}
