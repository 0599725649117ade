// JIS conversions: the arithmetic against Python's shift_jis and euc_jp
// codecs over every JIS X 0208 character, the VELT tables by their round
// trips and by entries of every row.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "JCharConvert.h"
#include "charconv.h"

namespace {

using namespace JCharConvert;

// Every JIS X 0208 code that Python knows, with its Shift-JIS and EUC codes,
// each found through the character that the JIS bytes decode to.
const char *kOracle = R"PY(
for hi in range(0x21, 0x7F):
    for lo in range(0x21, 0x7F):
        try:
            ch = bytes([0x1b, 0x24, 0x42, hi, lo, 0x1b, 0x28, 0x42]).decode('iso2022_jp')
            s = ch.encode('shift_jis')
            e = ch.encode('euc_jp')
        except UnicodeError:
            continue
        if len(ch) == 1 and len(s) == 2 and len(e) == 2:
            print('%04x %s %s' % (hi * 256 + lo, s.hex(), e.hex()))
)PY";

TEST(JCharConvert, ShiftJISAndEUCAgreeWithPythonCodecs) {
  char path[] = "/tmp/jcharconvXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, kOracle, strlen(kOracle)), static_cast<ssize_t>(strlen(kOracle)));
  close(fd);
  FILE *p = popen((std::string("python3 ") + path + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned jis, sjis, euc;
  int n = 0;
  while (fscanf(p, "%x %x %x", &jis, &sjis, &euc) == 3) {
    n++;
    ASSERT_EQ(JIS2ShiftJIS(jis), sjis) << std::hex << jis;
    ASSERT_EQ(ShiftJIS2JIS(sjis), jis) << std::hex << sjis;
    ASSERT_EQ(EUC2JIS(euc), jis) << std::hex << euc;
    ASSERT_EQ(JIS2EUC(jis), euc) << std::hex << jis;
  }
  pclose(p);
  unlink(path);
  if (n == 0) GTEST_SKIP() << "python3 with the Japanese codecs is not available";
  EXPECT_GT(n, 6800);
}

TEST(JCharConvert, ArithmeticCases) {
  struct Case {
    CARD (*f)(CARD);
    CARD in, out;
  } cases[] = {
      {ShiftJIS2JIS, 0x889F, 0x3021}, {ShiftJIS2JIS, 0x8140, 0x2121}, {ShiftJIS2JIS, 0xE040, 0x5F21},
      {JIS2ShiftJIS, 0x3021, 0x889F}, {JIS2ShiftJIS, 0x1FFF, 0x1FFF}, {JIS2ShiftJIS, 0x0041, 0x0041},
      {JIS2ShiftJIS, 0x2021, 0xC09F}, {JIS2ShiftJIS, 0x7E7E, 0xEFFC}, {EUC2JIS, 0xB0A1, 0x3021},
      {JIS2EUC, 0x3021, 0xB0A1},
      // Only the low 16 bits count.
      {JIS2VELT, 0x12126, 0x00B7}, {JIS2EUC, 0x13021, 0xB0A1}, {JIS2ShiftJIS, 0x13021, 0x889F},
      {ShiftJIS2JIS, 0x1889F, 0x3021},
  };
  for (const Case &c : cases) EXPECT_EQ(c.f(c.in), c.out) << std::hex << c.in;
}

TEST(JCharConvert, VeltTables) {
  // Entries of every row of the table, row 3 and a Kanji passing through.
  const CARD pairs[][2] = {{0x2126, 0x00B7}, {0x212A, 0x0021}, {0x2131, 0x23C3}, {0x2178, 0x00A7},
                           {0x222A, 0x00AE}, {0x2265, 0xFD7C}, {0x2272, 0xF128}, {0x2279, 0x00B6},
                           {0x2621, 0x2641}, {0x2658, 0x267D}, {0x2821, 0xEFE5}, {0x2836, 0xEFE3},
                           {0x2330, 0x0030}, {0x2341, 0x0041}, {0x3021, 0x3021}};
  for (const auto &p : pairs) EXPECT_EQ(JIS2VELT(p[0]), p[1]) << std::hex << p[0];
  EXPECT_EQ(VELT2JIS(0x0030), 0x2330u);
  EXPECT_EQ(VELT2JIS(0x0021), 0x212Au);
  EXPECT_EQ(VELT2JIS(0x3021), 0x3021u);
  EXPECT_EQ(JIS2VELT(0x2321), 0x0021u);
  EXPECT_EQ(VELT2JIS(JIS2VELT(0x2321)), 0x212Au);

  ASSERT_EQ(charconv::kPairCount, 140);
  std::set<CARD> jises, velts, single;
  for (int i = 0; i < charconv::kPairCount; i++) {
    const charconv::Pair &p = charconv::kPairs[i];
    EXPECT_EQ(JIS2VELT(p.jis), p.velt);
    EXPECT_EQ(VELT2JIS(p.velt), p.jis) << std::hex << p.velt;
    EXPECT_EQ(JIS2VELT(VELT2JIS(p.velt)), p.velt);
    EXPECT_NE(p.jis >> 8, 0x23u);
    jises.insert(p.jis);
    velts.insert(p.velt);
    if (p.velt <= 0xFF) single.insert(p.velt);
  }
  EXPECT_EQ(velts.size(), 140u);
  EXPECT_EQ(single.size(), 48u);
  // VELT to JIS to VELT gives back the single-byte set; JIS to VELT to JIS
  // gives back every code outside row 3, and a row-3 code whose low byte is
  // listed comes back as the listed code.  (An unassigned JIS code that
  // equals a listed VELT code, 0x2659 of row 6, comes back as that code's
  // JIS code.)
  for (CARD v = 0; v <= 0xFF; v++) EXPECT_EQ(JIS2VELT(VELT2JIS(v)), v) << std::hex << v;
  for (CARD j = 0x2100; j < 0x3000; j++) {
    CARD back = VELT2JIS(JIS2VELT(j));
    if ((j >> 8) == 0x23 && single.count(j & 0xFF)) {
      EXPECT_NE(back, j) << std::hex << j;
    } else if (jises.count(j) || !velts.count(j)) {
      EXPECT_EQ(back, j) << std::hex << j;
    }
  }
}

}  // namespace
