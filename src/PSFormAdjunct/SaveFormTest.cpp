// Saved forms: the TIFF header's bytes for the three directory forms over a
// seekable memory stream (untouched bytes behind it, the index put back),
// resolutions as rationals and the bad ones refused before a byte is
// written; form names as PruneName cuts them; the form page under each
// document page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "RuntimeError.h"
#include "SaveFormRegisterPrivate.h"
#include "SimpleTiffWriter.h"

namespace {

using Rope::ROPE;
ROPE R(const char *s) { return Rope::FromCString(s); }
std::string Str(ROPE r) {
  std::string out;
  for (INT i = 0; i < Rope::Length(r); i++) out += Rope::Fetch(r, i);
  return out;
}

// An output stream over bytes in host memory that can be positioned.
struct Memory {
  std::vector<uint8_t> bytes;
  INT at = 0;
  static constexpr const char *kTypeString = "SaveFormTest.Memory";
};
std::vector<Memory *> memories;  // host objects, never collected
// The cast holds only for streams made by MemoryStream, which hang a Memory on streamData.
Memory *Of(IO::STREAM s) { return static_cast<Memory *>(s->streamData); }
void MemPut(IO::STREAM s, IO::UnsafeBlock b) {
  Memory *m = Of(s);
  for (INT i = 0; i < b.count; i++) {
    // A put inside the reserved area overwrites in place; one at the end grows the vector by a
    // byte. A header that ran past its 300 bytes would therefore show up as a larger size.
    if (size_t(m->at) >= m->bytes.size()) m->bytes.resize(size_t(m->at) + 1);
    m->bytes[size_t(m->at++)] = uint8_t(b.base[b.startIndex + i]);
  }
}
void MemPutChar(IO::STREAM s, CHAR c) { MemPut(s, {&c, 0, 1}); }
INT MemGetIndex(IO::STREAM s) { return Of(s)->at; }
void MemSetIndex(IO::STREAM s, INT i) { Of(s)->at = i; }
void MemFlush(IO::STREAM) {}

IO::STREAM MemoryStream(size_t reserved) {
  // One procs record serves all the streams; what differs between them is the Memory passed to
  // CreateStream.
  static IO::StreamProcs procs = [] {
    IO::StreamProcsArgs a;
    a.variety = IO::StreamVariety::output;
    a.putChar = &MemPutChar;
    a.unsafePutBlock = &MemPut;
    a.getIndex = &MemGetIndex;
    a.setIndex = &MemSetIndex;
    a.flush = &MemFlush;
    return IO::CreateStreamProcs(a);
  }();
  auto *m = new Memory;
  memories.push_back(m);
  // The filler is neither 0 nor a value the header checks expect, so a zero the writer stored can
  // be told from a byte it left alone.
  m->bytes.assign(reserved, 0xEE);
  // The index starts behind the reserved area, where page data would follow. The writer has to
  // move back to 0 for the header and then return here.
  m->at = INT(reserved);
  return IO::CreateStream(procs, m);
}

// Most significant byte first, as the "MM" mark of the header demands: bytes 04 D2 give 4 * 256 +
// 210 = 1234. The result is a CARD, so U32 can shift it by 16 without losing bits.
CARD U16(const std::vector<uint8_t> &b, size_t at) { return CARD(b[at]) << 8 | b[at + 1]; }
CARD U32(const std::vector<uint8_t> &b, size_t at) { return U16(b, at) << 16 | U16(b, at + 2); }

TEST(SimpleTiffWriter, DirectoryByCompression) {
  struct Case {
    INT compression;
    CARD entries, optionsTag;  // 0: no options entry
  };
  for (const Case &c : {Case{4, 16, 293}, Case{3, 16, 292}, Case{1, 15, 0}}) {
    SCOPED_TRACE(c.compression);
    IO::STREAM s = MemoryStream(300);
    SimpleTiffWriter::WriteTiffHeader(s, 300, 1234, 8, 2560, 3300, 300.0f, 0.5f, 2, 0, c.compression, 7);
    const std::vector<uint8_t> &b = Of(s)->bytes;
    EXPECT_EQ(300, IO::GetIndex(s));
    // Fatal on a mismatch, because the reads below index the vector without a bounds check.
    ASSERT_EQ(300u, b.size());
    EXPECT_EQ('M', b[0]);
    EXPECT_EQ('M', b[1]);
    EXPECT_EQ(42u, U16(b, 2));
    EXPECT_EQ(10u, U32(b, 4));
    EXPECT_EQ(c.entries, U16(b, 10));
    std::vector<CARD> tags, values;
    for (CARD e = 0; e < c.entries; e++) {
      // The entry count sits at 10, and the entries of 12 bytes follow: tag at +0, type at +2,
      // count at +4, value at +8.
      const size_t at = 12 + 12 * e;
      tags.push_back(U16(b, at));
      EXPECT_EQ(1u, U32(b, at + 4));
      // Type 3 is a 16-bit SHORT, which TIFF left-justifies in the four-byte value field; reading
      // all four bytes would give the value times 65536.
      values.push_back(U16(b, at + 2) == 3 ? U16(b, at + 8) : U32(b, at + 8));
    }
    std::vector<CARD> wantTags = {256, 257, 258, 259, 262, 266, 273, 274, 277, 278, 279, 282, 283, 284};
    // 216 and 224 are not resolutions but the offsets of the two rationals, whose numerators and
    // denominators are checked further down.
    std::vector<CARD> wantValues = {2560, 3300, 1, CARD(c.compression), 0, 1, 300, 8, 1, 3300, 1234, 216, 224, 1};
    // TIFF wants tags in ascending order, so 292 or 293 belongs between 284 and 296. With
    // compression 1 the 7 passed as options must appear nowhere.
    if (c.optionsTag != 0) {
      wantTags.push_back(c.optionsTag);
      wantValues.push_back(7);
    }
    wantTags.push_back(296);
    wantValues.push_back(2);
    EXPECT_EQ(wantTags, tags);
    EXPECT_EQ(wantValues, values);
    // 16 entries end at 204, 15 at 192. The zeros from there to 216 include the four-byte offset
    // of the next directory, where 0 means there is none.
    const size_t next = 12 + 12 * c.entries;
    for (size_t i = next; i < 216; i++) ASSERT_EQ(0, b[i]) << i;
    EXPECT_EQ(300u, U32(b, 216));
    EXPECT_EQ(1u, U32(b, 220));
    EXPECT_EQ(1u, U32(b, 224));
    EXPECT_EQ(2u, U32(b, 228));
    for (size_t i = 232; i < 300; i++) ASSERT_EQ(0xEE, b[i]) << "byte " << i << " of the caller's area";
  }
}

TEST(SimpleTiffWriter, Rationals) {
  struct Case {
    REAL r;
    CARD num, den;
  };
  // Fractions come out reduced: 72.5 is 145/2. A third has no exact form, and 65536 / 3 = 21845.33
  // is cut to 21845.
  for (const Case &c : {Case{300, 300, 1}, Case{0.5f, 1, 2}, Case{600, 600, 1}, Case{72.5f, 145, 2},
                        Case{20000, 20000, 1}, Case{1.0f / 3, 21845, 65536}}) {
    SimpleTiffWriter::Rational q = SimpleTiffWriter::TiffRatFromReal(c.r);
    EXPECT_EQ(c.num, q.numerator) << c.r;
    EXPECT_EQ(c.den, q.denominator) << c.r;
  }
}

// A resolution that is not a finite number above 0 (or one whose rational
// cannot be held) and negative sizes fail before the stream changes.
TEST(SimpleTiffWriter, RefusedBeforeWriting) {
  const REAL bad[] = {std::numeric_limits<REAL>::quiet_NaN(), std::numeric_limits<REAL>::infinity(), 0.0f, -300.0f,
                      1e-30f, 3e9f};
  for (REAL r : bad) {
    // The bad value goes in as the first resolution, then as the second. The second round fails if
    // the writer stores anything before it has checked both.
    for (int which = 0; which < 2; which++) {
      IO::STREAM s = MemoryStream(300);
      BOOL raised = ZM::Catch(
                        [&] {
                          SimpleTiffWriter::WriteTiffHeader(s, 300, 10, 1, 32, 1, which ? r : 300.0f,
                                                            which ? 300.0f : r, 2, 0, 4, 0);
                        },
                        [](const ZM::Raised &e) {
                          // Only the expected error unwinds, so a failure of another kind does not
                          // count as a refusal.
                          return e.Is(SimpleTiffWriter::BadResolution) ? ZM::UnwindWith(0) : ZM::Reject();
                        })
                        .Unwound();
      EXPECT_TRUE(raised) << r;
      EXPECT_EQ(std::vector<uint8_t>(300, 0xEE), Of(s)->bytes) << r;
    }
  }
  struct Sizes {
    INT offset, bytes;
  };
  // One argument is negative at a time, so each needs a check of its own; the error here is
  // ArithmeticFault, not BadResolution.
  for (Sizes z : {Sizes{-1, 10}, Sizes{300, -5}}) {
    IO::STREAM s = MemoryStream(300);
    BOOL raised = ZM::Catch([&] { SimpleTiffWriter::WriteTiffHeader(s, z.offset, z.bytes, 1, 32, 1, 300, 300, 2, 0, 4, 0); },
                            [](const ZM::Raised &e) {
                              return e.Is(RuntimeError::ArithmeticFault) ? ZM::UnwindWith(0) : ZM::Reject();
                            })
                      .Unwound();
    EXPECT_TRUE(raised);
    EXPECT_EQ(std::vector<uint8_t>(300, 0xEE), Of(s)->bytes);
  }
}

TEST(SaveForm, PruneName) {
  struct Case {
    const char *in, *out;
  };
  // Backslash, ">" and "]" end a path component just as "/" does, so "a\b>c]d" leaves "d". In
  // "(a)/" nothing follows the last separator, hence "$$$".
  for (const Case &c : {Case{"SaveFormG4/Letters/Invoice!3", "Invoice"}, Case{"../../x", "x"}, Case{"/etc/x", "x"},
                        Case{"a\\b>c]d", "d"}, Case{"(a)/", "$$$"}, Case{"", "$$$"}, Case{"my form~(1).ps", "myform1.ps"},
                        Case{"{x}\x7f\x01y", "xy"}, Case{"..", ".."}}) {
    EXPECT_EQ(std::string(c.out), Str(SaveFormRegister::PruneName(R(c.in)))) << c.in;
  }
  EXPECT_EQ(std::string("$$$"), Str(SaveFormRegister::PruneName(nullptr)));
}

// n, the form's page count c, CycleForms y -> the form page (0: none).
TEST(SaveForm, UnderFormPage) {
  struct Case {
    INT n, c, y, page;
  };
  // Up to page c the form page is n. Beyond it, pages y to c repeat: y + (n - c - 1) % (c - y +
  // 1), so n = 10, c = 4, y = 1 gives 1 + 5 % 4 = 2. With y = 0 the form of 4 pages repeats its
  // last two and the form of 3 its last one; a y beyond c gives 0. The largest n checks that the
  // arithmetic does not overflow.
  for (const Case &k : {Case{2, 4, 0, 2}, Case{5, 4, 0, 3}, Case{6, 4, 0, 4}, Case{7, 4, 0, 3}, Case{4, 3, 0, 3},
                        Case{5, 3, 0, 3}, Case{5, 4, 3, 3}, Case{6, 4, 3, 4}, Case{7, 4, 3, 3}, Case{5, 4, 6, 0},
                        Case{9, 4, 1, 1}, Case{10, 4, 1, 2}, Case{5, 4, INT(0x80000000), 3},
                        Case{0x7FFFFFFF, 5, 2, 2 + INT((int64_t(0x7FFFFFFF) - 6) % 4)}, Case{1, 0, 0, 0}}) {
    EXPECT_EQ(k.page, SaveFormRegister::UnderFormPage(k.n, k.c, k.y)) << k.n << " " << k.c << " " << k.y;
  }
}

}  // namespace
