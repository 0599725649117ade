// The outline decompressor: byte cases of the compressed form, its errors,
// and every printable glyph of four URW fonts written plain and compressed
// giving the same outline element for element.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GQTestSupport.h"

namespace {

// Holds just the coordinates its element type defines, so comparing two of these cannot be upset
// by unused slots of OutlineElement.pts.
struct El {
  int type;
  std::vector<int> pts;
  bool operator==(const El &o) const { return type == o.type && pts == o.pts; }
};
// gtest finds this operator when an expectation fails, and prints the type and coordinates in
// place of raw bytes.
std::ostream &operator<<(std::ostream &os, const El &e) {
  os << "{" << e.type;
  for (int v : e.pts) os << " " << v;
  return os << "}";
}

struct Collected {
  std::vector<El> els;
  int stopAfter = -1;  // answer 7 to the element of this index
};
int32_t Collect(GQ::Font *, const GQ::OutlineElement *e, void *data) {
  auto *c = static_cast<Collected *>(data);
  El el{e->type, {}};
  // One point for a start or line, three for a curve, none for a group or end. Two integers are
  // then copied per point, so a curve gives six.
  const int n = (e->type == GQ::kStart || e->type == GQ::kLine) ? 1 : e->type == GQ::kCurve ? 3 : 0;
  for (int k = 0; k < 2 * n; k++) el.pts.push_back(e->pts[k]);
  c->els.push_back(el);
  // The element is stored before the answer is chosen, so the one that stops decoding is in the
  // list too. With stopAfter at -1 the index, which starts at 0, can't match and each answer is 0.
  return int(c->els.size()) - 1 == c->stopAfter ? 7 : 0;
}

// A font record over a bare header image of the given version and kind.
struct Header {
  // Zero-filled and longer than the 895 bytes the decoder demands, so the kind byte at 894 can be
  // read.
  std::vector<uint8_t> image = std::vector<uint8_t>(980, 0);
  GQ::Font font{};
  // The defaults pass the decoder's version and kind checks; a test changes one argument to reach
  // one refusal.
  explicit Header(char version = 'k', uint8_t kind = 3) {
    image[0] = 'I', image[1] = 'C', image[2] = 'F', image[3] = uint8_t(version);
    image[894] = kind;
    font.kind = 0;
    // Points into image, so that vector has to keep its buffer for as long as the font is used.
    font.data = image.data();
    font.dataSize = image.size();
  }
};

struct Decoded {
  int32_t result;
  std::vector<El> els;
};
// Runs the decoder once with a new collector. On an error, els still holds what the sink received
// before it, which the error cases count.
Decoded Decode(const std::vector<uint8_t> &ops, const std::vector<uint8_t> &data, Header h = Header(),
               int stopAfter = -1) {
  Collected c;
  c.stopAfter = stopAfter;
  const int32_t r =
      GQ::DecmprssChar(&h.font, ops.data(), data.data(), int32_t(ops.size()), int64_t(data.size()), &Collect, &c);
  return {r, c.els};
}

const El kEnd{GQ::kEnd, {}};
// The builders take absolute positions, whereas the data bytes hold differences or predictor
// corrections.
El Move(int x, int y) { return {GQ::kStart, {x, y}}; }
El Line(int x, int y) { return {GQ::kLine, {x, y}}; }
El Curve(int a, int b, int c, int d, int e, int f) { return {GQ::kCurve, {a, b, c, d, e, f}}; }

// The low two bits of an opcode give the value width, the rest the form. 0x41 is code 64 with size
// 1: variant 2 adds 256, so byte 0x10 moves x by 272. 0x95 is code 148, variant 5: it adds 512 and
// negates, so byte 4 takes y from 1 to 1 - 516 = -515.
TEST(GQDecompress, ByteCases) {
  struct Case {
    const char *what;
    std::vector<uint8_t> ops, data;
    std::vector<El> want;
  } cases[] = {
      {"a boundary alone", {248}, {}, {{GQ::kGroup, {}}, kEnd}},
      {"move from the origin, then a line", {0x01, 0x19}, {0x05, 0x07, 0x03, 0x02}, {Move(5, 7), Line(2, 9), kEnd}},
      {"horizontal +256 takes one byte", {0x01, 0x41, 0x01}, {0, 0, 0x10, 0x01, 0x02},
       {Move(0, 0), Line(272, 0), Move(273, 2), kEnd}},
      {"relative curve", {0x01, 0x99}, {10, 10, 0xFF, 0x00, 0x02, 0x02, 0x01, 0xFE},
       {Move(10, 10), Curve(9, 10, 11, 12, 12, 10), kEnd}},
      {"opcode 16 takes no data", {0x01, 16, 0x01}, {3, 4, 1, 1}, {Move(3, 4), Line(3, 4), Move(4, 5), kEnd}},
      {"nibble move with signs", {0x0C}, {0x35}, {Move(-3, -5), kEnd}},
      {"twelve-bit move", {0x02}, {0x12, 0x34, 0x56}, {Move(0x123, 0x456), kEnd}},
      {"sixteen-bit signed move", {0x03}, {0xFF, 0xFE, 0x00, 0x09}, {Move(-2, 9), kEnd}},
      {"vertical -(y + 512) in the second group", {0x01, 0x95}, {1, 1, 0x04}, {Move(1, 1), Line(1, -515), kEnd}},
      {"sixteen-bit vertical line", {0x6B}, {0xFF, 0xF0}, {Line(0, -16), kEnd}},
      {"curve of nibbles", {0x98}, {0x1F, 0x22, 0x7E}, {Curve(1, -1, 3, 1, 10, -1), kEnd}},
      {"packed curve: x nibbles, y bytes", {0xB9}, {0x12, 0x30, 0xFF, 0x02, 0x03},
       {Curve(1, -1, 3, 1, 6, 4), kEnd}},
      {"packed curve: x bytes, y nibbles, attribute", {0xE9}, {0x01, 0x02, 0x03, 0x1F, 0x20, 0x80},
       {Curve(1, 1, 3, 0, 6, 2), kEnd}},
      {"pairs with attribute byte", {0xA9, 0x01}, {1, 1, 1, 1, 1, 1, 0x81, 2, 2},
       {Curve(1, 1, 2, 2, 3, 3), Move(5, 5), kEnd}},
      // From (0,0) after a line: slots all (0, 0); linear from a curve's slots.
      {"linear predictor continues the tangent", {0x99, 0x9D}, {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       {Curve(1, 0, 2, 0, 3, 0), Curve(4, 0, 5, 0, 6, 0), kEnd}},
  };
  // Each case starts with the current point and both earlier slots at the origin, which is why
  // some begin with a line or curve and no move. In the linear case the first curve leaves x slots
  // 1, 2, 3; zero corrections then give 2*3 - 2 = 4, 2*4 - 3 = 5 and 2*5 - 4 = 6.
  for (const Case &c : cases) {
    Decoded d = Decode(c.ops, c.data);
    EXPECT_EQ(d.result, 0) << c.what;
    EXPECT_EQ(d.els, c.want) << c.what;
  }
}

// Both predictors form K by the same rule, so the first control point agrees and P is where the
// formulas part. The end point is built from 3P - 3K + 0 and moves with P: its x is 5 + 42 - 27 +
// 6 = 26 for second-order and 5 + 48 - 27 + 6 = 32 for inverse. The expectations cover the two
// control points.
TEST(GQDecompress, SecondOrderPredictorsDifferOnlyInTheSecondControlPoint) {
  // Slots after the first curve: Q (1, 2), P (4, 3), 0 (6, 7).
  const std::vector<uint8_t> first = {1, 2, 3, 1, 2, 4};
  std::vector<uint8_t> data = first;
  for (uint8_t v : {1, 2, 3, 4, 5, 6}) data.push_back(v);
  // Both runs get the same bytes, so a difference can come only from the second opcode: 0xA1
  // selects variant 2 and 0xA5 variant 3.
  Decoded sec = Decode({0x99, 0xA1}, data), inv = Decode({0x99, 0xA5}, data);
  ASSERT_EQ(sec.result, 0);
  ASSERT_EQ(inv.result, 0);
  // Two curves and the end element; checked with ASSERT because the lines below index into the
  // list.
  ASSERT_EQ(sec.els.size(), 3u);
  // K = d1 + 2*0 - P = (1 + 12 - 4, 2 + 14 - 3) = (9, 13)
  EXPECT_EQ(sec.els[1].pts[0], 9);
  EXPECT_EQ(sec.els[1].pts[1], 13);
  EXPECT_EQ(inv.els[1].pts[0], 9);
  EXPECT_EQ(inv.els[1].pts[1], 13);
  // second-order P = d2 + 2K - 2P + Q = (3 + 18 - 8 + 1, 4 + 26 - 6 + 2)
  EXPECT_EQ(sec.els[1].pts[2], 14);
  EXPECT_EQ(sec.els[1].pts[3], 26);
  // inverse: P = d2 + 2K - 2*0 + 2P - Q = (3 + 18 - 12 + 8 - 1, 4 + 26 - 14 + 6 - 2)
  EXPECT_EQ(inv.els[1].pts[2], 16);
  EXPECT_EQ(inv.els[1].pts[3], 20);
  EXPECT_NE(sec.els[1].pts[2], inv.els[1].pts[2]);
}

// Elements reach the sink one by one and aren't withdrawn, so an error in the second segment
// leaves one delivered, and no end element follows. In the case of the second move past the data,
// it needs two bytes and one is left. The curve with a missing attribute byte needs seven and has
// six.
TEST(GQDecompress, Errors) {
  struct Case {
    const char *what;
    std::vector<uint8_t> ops, data;
    int32_t want;
    size_t delivered;  // elements delivered before the error
  } cases[] = {
      {"opcode 252", {0x01, 0xFC}, {1, 1}, GQ::kNoMetrics, 1},
      {"opcode 255", {0xFF}, {}, GQ::kNoMetrics, 0},
      {"x-only of nibbles", {0x38}, {0x12}, GQ::kNoMetrics, 0},
      {"x-only of twelve bits", {0x3A}, {0x12, 0x34}, GQ::kNoMetrics, 0},
      {"y-only of nibbles", {0x68}, {0x12}, GQ::kNoMetrics, 0},
      {"packed curve of size 0", {0xB8}, {1, 2, 3, 4, 5}, GQ::kNoMetrics, 0},
      {"move past the data area", {0x01, 0x01}, {1, 1, 1}, GQ::kNoMetrics, 1},
      {"curve past the data area", {0x99}, {1, 2, 3, 4, 5}, GQ::kNoMetrics, 0},
      {"attribute byte missing", {0xA9}, {1, 1, 1, 1, 1, 1}, GQ::kNoMetrics, 0},
      {"attribute byte without bit 7", {0xA9}, {1, 1, 1, 1, 1, 1, 0x03}, GQ::kNoMetrics, 0},
  };
  for (const Case &c : cases) {
    Decoded d = Decode(c.ops, c.data);
    EXPECT_EQ(d.result, c.want) << c.what;
    EXPECT_EQ(d.els.size(), c.delivered) << c.what;
  }
  // Fonts the decoder does not read.
  EXPECT_EQ(Decode({248}, {}, Header('k', 2)).result, GQ::kBadFont);
  EXPECT_EQ(Decode({248}, {}, Header('h', 3)).result, GQ::kBadFont);
  // The accepted versions differ in what else is checked: 'j' also needs the leading ICF, while
  // '!' is accepted on its own.
  EXPECT_EQ(Decode({248}, {}, Header('j', 3)).result, 0);
  EXPECT_EQ(Decode({248}, {}, Header('!', 3)).result, 0);
  // A sink's answer ends the decoding and is passed back.
  Decoded s = Decode({0x01, 0x01, 0x01}, {1, 1, 1, 1, 1, 1}, Header(), 1);
  // The value 7 comes back unchanged. The sink gives it at index 1, so the third move and the end
  // element are not delivered.
  EXPECT_EQ(s.result, 7);
  EXPECT_EQ(s.els.size(), 2u);
}

// A small glyph in a font written with the given compression byte.
std::vector<uint8_t> SquareFont(bool compress) {
  ICFTest::Font f;
  f.compress = compress;
  ICFTest::Glyph g;
  g.code = 'A';
  g.escX = 500;
  g.xmax = g.ymax = 400;
  ICFTest::AddContour(&g, 0, 0,
                      {{2, {400, 0, 0, 0, 0, 0}}, {2, {400, 400, 0, 0, 0, 0}}, {3, {300, 500, 100, 500, 0, 400}},
                       {2, {0, 0, 0, 0, 0, 0}}},
                      true);
  f.glyphs.push_back(g);
  return ICFTest::Write(f);
}

TEST(GQDecompress, FontsOfAnotherCompressionAreRefusedAtCreation) {
  GQTest::Init();
  std::vector<uint8_t> image = SquareFont(true);
  {
    // The unmodified image must be accepted first, so that the refusal below can be put down to
    // the one byte changed. The scope ends this font before image is altered.
    GQTest::TestFont ok(image);
    EXPECT_EQ(ok.created, 0);
  }
  // The same kind byte the decoder compares with 3.
  image[894] = 1;
  GQTest::TestFont refused(image);
  EXPECT_EQ(refused.created, GQ::kBadFont);
}

// Fetches a glyph through the font call with the same collector as the byte cases, so plain and
// compressed glyphs end up in comparable lists. Callers check result before they compare.
std::vector<El> Outline(GQ::Font *f, uint32_t code, int32_t *result) {
  Collected c;
  *result = GQ::GetNewICFMask(f, code, &Collect, &c);
  return c.els;
}

// The parameter is a font's file name without directory or extension.
class Compressed : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { GQTest::Init(); }
};

TEST_P(Compressed, EveryPrintableGlyphDecodesToItsPlainOutline) {
  const std::string path = std::string("/usr/share/fonts/type1/urw-base35/") + GetParam() + ".t1";
  std::vector<uint32_t> codes;
  // Codes 33 to 126, which leaves out the space and the delete character.
  for (uint32_t c = 33; c < 127; c++) codes.push_back(c);
  ICFTest::Font desc;
  // A machine without the fonts reports a skip, not a failure.
  if (!ICFTest::FromType1(path, codes, &desc)) GTEST_SKIP() << "no URW fonts installed";
  // Done before the first Write, so neither image carries the edges.
  for (auto &g : desc.glyphs) g.xEdges.clear(), g.yEdges.clear();
  GQTest::TestFont plain(ICFTest::Write(desc));
  // Set after the plain image is written; from here the description differs in this flag alone.
  desc.compress = true;
  std::vector<uint8_t> image = ICFTest::Write(desc);
  GQTest::TestFont packed(image);
  ASSERT_EQ(plain.created, 0);
  ASSERT_EQ(packed.created, 0);
  // Shows that the flag took effect. Two plain images would pass the outline comparison without
  // testing the decoder.
  EXPECT_LT(image.size(), plain.image.size());
  std::set<int> opcodes;
  for (const auto &g : desc.glyphs) {
    int32_t a = 0, b = 0;
    const std::vector<El> want = Outline(&plain.font, g.code, &a), got = Outline(&packed.font, g.code, &b);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 0) << char(g.code);
    EXPECT_EQ(want, got) << char(g.code);
    std::vector<uint8_t> ops, data;
    // Compresses the segments again just to see which opcodes the glyph yields; the comparison
    // above doesn't use these bytes.
    ICFTest::Compress(g.segs, &ops, &data);
    // Masking off the size bits counts forms, not widths: 0x99 and 0x9B both enter as 0x98.
    for (uint8_t o : ops) opcodes.insert(o & 0xFC);
  }
  // The fonts exercise moves, both line groups and several curve forms.
  EXPECT_GE(opcodes.size(), 12u) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(GQFonts, Compressed,
                         ::testing::Values("NimbusSans-Regular", "NimbusRoman-Regular", "NimbusMonoPS-Regular",
                                           "C059-Roman"),
                         [](const auto &info) {
                           // gtest doesn't accept a hyphen in a test name, so NimbusSans-Regular
                           // becomes NimbusSans_Regular.
                           std::string s = info.param;
                           for (char &c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

}  // namespace
