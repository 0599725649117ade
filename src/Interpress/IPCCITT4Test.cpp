// CCITT-4 pixel vectors: T.6 code from the shared encoder as "Zenth/CCITT-4"
// sequences (both bit orders) reads back as its pixels through the vector,
// MAKEPIXELARRAY and MASKPIXEL; the shape decodes to the end; truncated and
// damaged data are reported as warnings, the 20th report as the error.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CCITTFaxCompress.h"
#include "IPTestSupport.h"
#include "Imager.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

struct Picture {
  INT lines, width;
  std::vector<uint8_t> rows;  // (width + 7) / 8 bytes a line, 1 black
  bool Pixel(INT s, INT f) const { return (rows[size_t(s) * Stride() + f / 8] >> (7 - f % 8)) & 1; }
  INT Stride() const { return (width + 7) / 8; }
};

Picture Random(INT lines, INT width, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{lines, width, std::vector<uint8_t>(size_t(lines) * ((width + 7) / 8), 0)};
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f)
      // runs of a few pixels, some blank and some repeated lines
      if (s % 5 != 2 && ((f / (1 + rng() % 4)) + s / 3) % 3 == 0)
        p.rows[size_t(s) * p.Stride() + f / 8] |= uint8_t(0x80 >> (f % 8));
  return p;
}

class Sink final : public CCITTFax::ByteSink {
 public:
  std::string bytes;
  void PutBlock(const uint8_t *b, size_t n) override { bytes.append(reinterpret_cast<const char *>(b), n); }
};

uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= uint8_t(0x80 >> i);
  return r;
}

// The sequence's bytes: width, bit order, the G4 code (bytes reversed for
// bit order 0).
std::string Sequence(const Picture &p, bool highBitFirst, bool terminate = true) {
  CCITTFaxCompress::FaxCoder *c = CCITTFaxCompress::Create(CARD(p.width));
  Sink sink;
  CCITTFaxCompress::DoPage(c, &sink, p.rows.data(), p.Stride(), p.lines, -1, false, terminate, false, false);
  std::string code = sink.bytes;
  if (!highBitFirst)
    for (char &ch : code) ch = char(Reverse(uint8_t(ch)));
  std::string out = {char(p.width >> 8), char(p.width), 0, char(highBitFirst ? 1 : 0)};
  return out + code;
}

std::string HexOf(const std::string &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (unsigned char x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

// MAKEPIXELARRAY of xPixels lines of yPixels, 1 sample, max 1, over the sequence.
std::string Make(INT x, INT y, const std::string &seq) {
  return std::to_string(x) + " " + std::to_string(y) + " 1 1 1 1 SCALE #13<" + HexOf(seq) + "> MAKEPIXELARRAY";
}

std::string Row(ImagerPixelArray::PixelArray pa, INT s) {
  ImagerSample::SampleBuffer b = ImagerSample::NewSamples(pa->fSize);
  ImagerPixelArray::GetSamples(pa, 0, s, 0, b, 0, pa->fSize);
  std::string r;
  for (INT f = 0; f < pa->fSize; ++f) r += char('0' + b->samples[f]);
  return r;
}
std::string Row(const Picture &p, INT s) {
  std::string r;
  for (INT f = 0; f < p.width; ++f) r += char('0' + p.Pixel(s, f));
  return r;
}

TEST(IPCCITT4, VectorAndPixelArrayReadThePixels) {
  Picture p = Random(30, 45, 3);
  std::string high = Sequence(p, true), low = Sequence(p, false);
  std::vector<std::string> masters = AsmAll({
      "{ #13<" + HexOf(high) + "> DUP SHAPE }",
      "{ #13<" + HexOf(low) + "> }",
      "{ " + Make(30, 45, high) + " }",
      "{ " + Make(30, 45, low) + " }",
      "{ " + Make(34, 45, high) + " }",
      "{ " + Make(45, 30, high) + " }",  // not its shape: the general path over the elements
  });
  BodyRun r = RunBody(masters[0]);
  ASSERT_EQ(r.log, "");
  ASSERT_EQ(r.stack.size(), 3u);
  EXPECT_EQ(IntegerFromAny(r.stack[1]), 0);
  EXPECT_EQ(IntegerFromAny(r.stack[2]), 30 * 45);  // decoded to the end
  for (INT m : {0, 1}) {
    Vector v = VectorFromAny(RunBody(masters[m]).stack.at(0));
    // A late line first, then earlier ones: the decoder starts again.
    for (INT s : {29, 3, 17, 0, 29}) {
      std::string got;
      for (INT f = 0; f < 45; ++f) got += char('0' + GetInteger(v, s * 45 + f));
      EXPECT_EQ(got, Row(p, s)) << m << " line " << s;
    }
  }
  for (INT m : {2, 3, 4}) {
    r = RunBody(masters[m]);
    ASSERT_EQ(r.log, "") << m;
    auto pa = static_cast<ImagerPixelArray::PixelArray>(r.stack.at(0).ref);
    EXPECT_EQ(Str(Atom::GetPName(pa->klass->type)), "ZenthCCITT4");
    ROPE enc = static_cast<ROPE>(Atom::GetPropFromList(pa->propList, Atom::MakeAtom(Rope::FromCString("ZenthCCITT4Encoding"))));
    EXPECT_EQ(Str(enc), m == 3 ? low : high);
    for (INT s = 0; s < 30; ++s) ASSERT_EQ(Row(pa, s), Row(p, s)) << m << " line " << s;
  }
  r = RunBody(masters[5]);
  ASSERT_EQ(r.log, "");
  auto pa = static_cast<ImagerPixelArray::PixelArray>(r.stack.at(0).ref);
  EXPECT_EQ(Str(Atom::GetPName(pa->klass->type)), "Interpress");
  EXPECT_EQ(Row(pa, 1), Row(p, 0).substr(30, 15) + Row(p, 1).substr(0, 15));
}

// MAKEPIXELARRAY fixes the line count of a vector that did not know it.
TEST(IPCCITT4, PixelArrayFixesTheShape) {
  Picture p = Random(6, 20, 5);
  std::string seq = Sequence(p, true);
  BodyRun r = RunBody(
      Asm("{ #13<" + HexOf(seq) + "> 0 FSET 9 20 1 1 1 1 SCALE 0 FGET MAKEPIXELARRAY POP 0 FGET SHAPE }"));
  ASSERT_EQ(r.log, "");
  ASSERT_EQ(r.stack.size(), 2u);
  EXPECT_EQ(IntegerFromAny(r.stack[1]), 9 * 20);
}

TEST(IPCCITT4, TruncatedAndDamagedData) {
  Picture p = Random(40, 64, 9);
  std::string seq = Sequence(p, true);
  // Cut in the middle of the code: line 39 is out of reach.
  std::string cut = seq.substr(0, seq.size() / 2);
  std::string eof = "50 42 Error in CCITT-G4 encoding eof near bit index " + std::to_string(8 * cut.size());
  BodyRun r = RunBody(Asm("{ #13<" + HexOf(cut) + "> 39 64 MUL GET }"));
  EXPECT_EQ(r.log, eof);
  ASSERT_EQ(r.stack.size(), 1u);
  EXPECT_EQ(IntegerFromAny(r.stack[0]), 0);
  r = RunBody(Asm("{ #13<" + HexOf(cut) + "> SHAPE }"));
  EXPECT_EQ(r.log, eof);
  ASSERT_EQ(r.stack.size(), 2u);
  EXPECT_EQ(IntegerFromAny(r.stack[1]), 0);

  // Damage after line 0: every read of a later line after line 0 decodes
  // it again; the first 19 reports are warnings, the 20th ends the body.
  std::string bad = seq;
  for (size_t i = 12; i < 20; ++i) bad[i] = char(0xFF);
  std::string body = "{ #13<" + HexOf(bad) + "> ";
  for (int i = 0; i < 21; ++i) body += "DUP 0 GET POP DUP 2000 GET POP ";
  r = RunBody(Asm(body + "}"));
  std::vector<std::string> reports;
  for (size_t at = 0; at < r.log.size();) {
    size_t end = r.log.find("; ", at);
    reports.push_back(r.log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? r.log.size() : end + 2;
  }
  ASSERT_EQ(reports.size(), 20u) << r.log;
  for (size_t i = 0; i < 20; ++i) {
    std::string head = (i < 19 ? "50" : "0") + std::string(" 42 Error in CCITT-G4 encoding ");
    EXPECT_EQ(reports[i].rfind(head, 0), 0u) << reports[i];
    EXPECT_NE(reports[i].find(" near bit index "), std::string::npos) << reports[i];
  }
}

// A CCITT-4 mask prints as the same pixels in a plain vector.
TEST(IPCCITT4, MaskPrintsAsPlainVector) {
  Picture p = Random(37, 24, 11);
  std::string plain;
  for (INT s = 0; s < p.lines; ++s)
    for (INT f = 0; f < p.width; ++f) plain += p.Pixel(s, f) ? "1 " : "0 ";
  std::string head = "37 24 1 1 0 2 SCALE ";
  std::vector<std::string> masters = AsmAll({
      "Interpress/Zenth/3.0 BEGIN { } { " + head + "#13<" + HexOf(Sequence(p, true)) + "> MAKEPIXELARRAY MASKPIXEL } END",
      "Interpress/Zenth/3.0 BEGIN { } { " + head + "#13<" + HexOf(Sequence(p, false)) + "> MAKEPIXELARRAY MASKPIXEL } END",
      "Interpress/Zenth/3.0 BEGIN { } { " + head + plain + "888 MAKEVEC MAKEPIXELARRAY MASKPIXEL } END",
  });
  std::vector<Imager::SampleMap> pages;
  for (const std::string &m : masters) {
    std::string log;
    auto record = [&](ErrorLevel, ImagerError::ErrorCode, ROPE e, Atom::PropList) { log += Str(e); };
    InterpressInterpreter::Master master =
        InterpressInterpreter::FromRope(Flat(m), LogProc(record), nullptr, nullptr, nullptr);
    ASSERT_NE(master, nullptr);
    pages.push_back(ImagerBackdoor::NewBitmap(80, 80));
    InterpressInterpreter::DoPage(master, 1, ImagerBackdoor::BitmapContext(pages.back()), LogProc(record), 1);
    EXPECT_EQ(log, "");
  }
  int ink = 0;
  for (INT s = 0; s < 80; ++s)
    for (INT f = 0; f < 80; ++f) {
      ink += ImagerSample::Get(pages[2], {s, f}) != 0;
      ASSERT_EQ(ImagerSample::Get(pages[0], {s, f}), ImagerSample::Get(pages[2], {s, f})) << s << " " << f;
      ASSERT_EQ(ImagerSample::Get(pages[1], {s, f}), ImagerSample::Get(pages[2], {s, f})) << s << " " << f;
    }
  EXPECT_GT(ink, 100);
}

}  // namespace
