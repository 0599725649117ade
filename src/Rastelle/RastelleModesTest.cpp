// Output modes: QDR rows and pixel values, the gray and indexed reductions,
// the colour helpers of the print command, and colour-table sets read from
// fixture directories.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "ColorTableSupport.h"
#include "IO.h"
#include "ImagerBitmapContext.h"
#include "ImagerColor.h"
#include "ImagerContone.h"
#include "ImagerDeviceColor.h"
#include "ImagerRaster.h"
#include "ImagerPixel.h"
#include "ImagerTransformation.h"
#include "RastelleColor.h"
#include "RastelleGray.h"
#include "RastelleQDR.h"
#include "Rope.h"
#include "SystemSwitch.h"
#include "Commander.h"
#include "TestTempDir.h"

namespace {

using ImagerSample::SampleMap;
namespace RU = RastelleUtils;
namespace CT = ColorTableSupport;

// Goes through c_str, so the rope ends at the first NUL of s.
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
// The directory is asked for on the first call and kept in a static, so the tests of one process
// share it. File and set names therefore have to differ between tests unless the contents are the
// same.
std::string Dir() {
  static std::string dir;
  if (dir.empty()) {
    dir = TestTemp::ProcessDir("rastellemodes");
  }
  return dir;
}
// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next call reads it.
void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
// A file that can't be opened reads as the empty string, so a page that was not written shows up
// as a failed comparison.
std::string Read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---- QDR

std::string Hex(const std::vector<uint8_t> &b) {
  // Two digits a byte, high half first, so the expected strings read in file order.
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
// The sink for CodeQDRRow: closure is the byte vector. It appends, so a row handed over in several
// pieces ends up whole and in order.
void Collect(void *closure, const uint8_t *bytes, size_t n) {
  static_cast<std::vector<uint8_t> *>(closure)->insert(static_cast<std::vector<uint8_t> *>(closure)->end(), bytes,
                                                       bytes + n);
}
std::string Code(const std::vector<CARD> &v) {
  std::vector<uint8_t> out;
  RU::CodeQDRRow(v.data(), INT(v.size()), &Collect, &out);
  return Hex(out);
}

// A row is a series of 16-bit count words followed by 32-bit values. A plain count is a run and
// has one value; 4000 added to the count marks that many literal values. A count stops at 0FFF =
// 4095, so 5000 sevens become a run of 4095 and one of 0389 = 905. A row of one pixel is a run of
// one, but a lone pixel next to others is a literal.
TEST(QDR, RowCoding) {
  EXPECT_EQ(Code(std::vector<CARD>(5000, 7)), "0FFF000000070389" "00000007");
  EXPECT_EQ(Code({1, 2, 2, 3}), "400100000001" "000200000002" "400100000003");
  EXPECT_EQ(Code({9}), "000100000009");
  EXPECT_EQ(Code({1, 2, 3}), "4003000000010000000200000003");
  EXPECT_EQ(Code({5, 5, 6}), "000200000005" "400100000006");
  // No two neighbours are equal, so the row is all literals: 4100 = 4095 + 5 gives the words 4FFF
  // and 4005. In hex a word takes 4 characters and a value 8, which is where the offset of the
  // second word, 4 + 4095 * 8, comes from.
  std::vector<CARD> ramp(4100);
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = CARD(i);
  std::string c = Code(ramp);
  EXPECT_EQ(c.substr(0, 4), "4FFF");
  EXPECT_EQ(c.substr(4 + 4095 * 8, 4), "4005");
  EXPECT_EQ(c.size(), size_t(4 + 4095 * 8 + 4 + 5 * 8));
}

// Fills an h x w map row by row: value i goes to line i / w, pixel i % w. Give at most h * w
// values, each within bps bits, since a further one would fall outside the box.
SampleMap Map(INT h, INT w, INT bps, std::initializer_list<CARD> values) {
  SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {h, w}}, bps);
  INT i = 0;
  for (CARD v : values) {
    ImagerSample::Put(m, {i / w, i % w}, v);
    i++;
  }
  return m;
}

// A null result is success; a refusal comes back as message text and is not raised.
TEST(QDR, PixelValuesAndFile) {
  const std::string gray = Dir() + "/g";
  ASSERT_EQ(RU::WriteQDRPage(R(gray), ImagerPixel::MakePixelMap(Map(1, 2, 4, {15, 1})), RU::MakePixelFormat(0, 1, 4), 3),
            nullptr);
  // The page number, padded to four digits, is part of the name. The header holds width 2 and
  // height 1, and 4-bit samples move to the high half of a byte: 15 becomes F0 and 1 becomes 10.
  const std::string g = Read(gray + ".p0003.qdr");
  EXPECT_EQ(Hex(std::vector<uint8_t>(g.begin(), g.end())),
            "00020001" "4002000000F000000010" "8000");

  // Three-sample pixels are written inverted, with black in the last byte: 255,255,255 gives
  // 00000000, 0,0,0 gives 000000FF and 255,0,0 gives 00FFFF00.
  const std::string rgb = Dir() + "/c";
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(Map(1, 3, 8, {255, 0, 255}), Map(1, 3, 8, {255, 0, 0}),
                                                       Map(1, 3, 8, {255, 0, 0}));
  ASSERT_EQ(RU::WriteQDRPage(R(rgb), pm, RU::MakePixelFormat(2, 3, 8), 1), nullptr);
  std::string f = Read(rgb + ".p0001.qdr");
  EXPECT_EQ(Hex(std::vector<uint8_t>(f.begin(), f.end())), "00030001" "4003" "00000000" "000000FF" "00FFFF00" "8000");

  EXPECT_EQ(S(RU::WriteQDRPage(R(Dir() + "/x"), ImagerPixel::MakePixelMap(Map(1, 1, 16, {1})),
                               RU::MakePixelFormat(0, 1, 16), 1)),
            "unsupported bits/sample for QDR format");
  EXPECT_EQ(S(RU::WriteQDRPage(R(Dir() + "/x"), ImagerPixel::MakePixelMap(Map(1, 1, 1, {1}), Map(1, 1, 1, {1})),
                               RU::MakePixelFormat(1, 2, 1), 1)),
            "unsupported mode for QDR format");
  // Each dimension has 16 bits in the header: a longer line is refused with
  // that limit, and no file is made.
  EXPECT_EQ(S(RU::WriteQDRPage(R(Dir() + "/x"), ImagerPixel::MakePixelMap(ImagerSample::NewSampleMap({{0, 0}, {1, 65536}}, 1)),
                               RU::MakePixelFormat(0, 1, 1), 1)),
            "page too large for QDR format (65536 x 1 pixels, at most 65535 each way)");
  // The refusals above used this prefix and page number too, so the check covers them all.
  EXPECT_NE(access((Dir() + "/x.p0001.qdr").c_str(), F_OK), 0);
  // The directory does not exist, so creating the file fails. Only the presence of a message is
  // checked, not its wording.
  ROPE m = RU::WriteQDRPage(R(Dir() + "/no/such/dir/q"), ImagerPixel::MakePixelMap(Map(1, 1, 1, {1})),
                            RU::MakePixelFormat(0, 1, 1), 1);
  EXPECT_NE(m, nullptr);
  EXPECT_GT(Rope::Length(m), 0);
}

// ---- gray and indexed reductions

TEST(GrayModes, AverageMap) {
  // oh and ow are the expected size, rounded up: 3 x 3 by a factor of 2 gives 2 x 2. A partial
  // block is divided by the pixels it really has: the right edge, 8 and 8, gives 16 / 2 = 8, and
  // the corner 9 stays 9.
  struct Case {
    INT h, w, factor;
    std::vector<CARD> in, out;
    INT oh, ow;
  } cases[] = {
      {2, 2, 2, {1, 2, 2, 1}, {1}, 1, 1},          // 6 / 4 = 1.5 goes down
      {2, 2, 2, {255, 255, 255, 255}, {255}, 1, 1},
      {3, 3, 2, {4, 4, 8, 4, 4, 8, 2, 2, 9}, {4, 8, 2, 9}, 2, 2},  // partial blocks at the edges
      {2, 2, 1, {1, 2, 3, 4}, {1, 2, 3, 4}, 2, 2},  // factor below 2: unchanged
  };
  for (const Case &c : cases) {
    SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {c.h, c.w}}, 8);
    for (INT i = 0; i < c.h * c.w; i++) ImagerSample::Put(m, {i / c.w, i % c.w}, c.in[size_t(i)]);
    SampleMap a = RU::AverageMap(m, c.factor);
    ASSERT_EQ(a->box.max.s, c.oh);
    ASSERT_EQ(a->box.max.f, c.ow);
    for (INT i = 0; i < c.oh * c.ow; i++)
      EXPECT_EQ(ImagerSample::Get(a, {i / c.ow, i % c.ow}), c.out[size_t(i)]) << c.h << "x" << c.w << " " << i;
    // With a factor below 2 the result is the very map passed in, not a copy, so a later write to
    // one shows in the other.
    if (c.factor < 2) {
      EXPECT_EQ(a, m);
    }
  }
  // A null map passes through as null.
  EXPECT_EQ(RU::AverageMap(nullptr, 4), nullptr);
}

// Each 4 x 4 block of the two bitmaps becomes one byte, black in the high four bits and highlight
// in the low four, each from 0 to 15. Five lines give two rows of blocks, the second with a single
// source line.
TEST(GrayModes, IndexedPixelMap4) {
  // 8 x 5: a full black block, a full highlight row in the bottom block (one
  // source row), a block of 8 black pixels.
  SampleMap black = ImagerSample::NewSampleMap({{0, 0}, {5, 8}}, 1, 32);
  SampleMap hl = ImagerSample::NewSampleMap({{0, 0}, {5, 8}}, 1, 32);
  ImagerSample::Fill(black, {{0, 0}, {4, 4}}, 1);
  ImagerSample::Fill(black, {{0, 4}, {2, 8}}, 1);
  ImagerSample::Fill(hl, {{4, 0}, {5, 8}}, 1);
  ImagerPixel::PixelMap pm = RU::MakeIndexedPixelMap4(black, hl);
  ASSERT_EQ(pm->samplesPerPixel, 1);
  SampleMap m = pm->layers[0];
  ASSERT_EQ(m->box.max.s, 2);
  ASSERT_EQ(m->box.max.f, 2);
  EXPECT_EQ(m->bitsPerSample, 8);
  EXPECT_EQ(ImagerSample::Get(m, {0, 0}), 0xF0u);
  EXPECT_EQ(ImagerSample::Get(m, {0, 1}), 0x80u);  // 8 x 15 / 15 = 8
  EXPECT_EQ(ImagerSample::Get(m, {1, 0}), 0x0Fu);  // 4 x 5 = 20, clamped
  EXPECT_EQ(ImagerSample::Get(m, {1, 1}), 0x0Fu);
}

TEST(GrayModes, PixelArrayFromBitmapIsIndependentOfTheMap) {
  SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {4, 32}}, 1);
  ImagerSample::Put(m, {1, 3}, 1);
  ImagerPixelArray::PixelArray pa = RU::PixelArrayFromBitmap(m, 6);
  ImagerSample::Clear(m);
  EXPECT_EQ(ImagerPixelArray::Get(pa, 0, 1, 3), 1u);
  EXPECT_EQ(ImagerPixelArray::Get(pa, 0, 1, 4), 0u);
}

// ---- colour helpers

TEST(ColorModes, RGBWordsAndIndexColours) {
  // Red, green and blue fill the upper three bytes of the word, and the lowest stays 0.
  EXPECT_EQ(RU::ColortoRGB8(ImagerColor::ColorFromRGB({1, 0, 0})), 0xFF000000u);
  // The index is laid out like a byte of MakeIndexedPixelMap4: 0 is white, F0 full black, 0F the
  // full highlight colour, which comes back exactly as given.
  const CARD hc = 0x20A0F000u;
  EXPECT_EQ(RU::IndextoRGB8(0, hc), 0xFFFFFF00u);
  EXPECT_EQ(RU::IndextoRGB8(0xF0, hc), 0u);
  EXPECT_EQ(RU::IndextoRGB8(0x0F, hc), hc);
  EXPECT_EQ(RU::IndextoRGB8(0x80, 0xFF000000u), 0x77777700u);  // (1 - 8/15) x 255 = 119
}

// Upper and lower case are taken alike, but a name has to be complete: "auto" is not "Automatic".
// An unknown or null name gives 0 rather than an error, the same value as pictorial rendering.
TEST(ColorModes, HighlightRenderNames) {
  EXPECT_EQ(RU::RopeToHighlightRender(R("Automatic")), 4);
  EXPECT_EQ(RU::RopeToHighlightRender(R("auto")), 0);
  EXPECT_EQ(RU::RopeToHighlightRender(R("COLORTABLES")), 3);
  EXPECT_EQ(RU::RopeToHighlightRender(R("presentation")), 1);
  EXPECT_EQ(RU::RopeToHighlightRender(nullptr), 0);
}

// The valid arguments are 0..4 for GetColorOp and 0..15 for GrayTransferValue. One past the end
// raises BoundsFault; it is neither clamped nor answered with null.
TEST(ColorModes, ConstantColoursAndOperators) {
  ImagerColor::RGB red = ImagerColor::RGBFromColor(ImagerColor::NarrowToOpConstantColor(RU::GetConstColor(3)));
  EXPECT_NEAR(red.r, 1.0f, 1e-4f);
  EXPECT_NEAR(red.g, 0.0f, 1e-4f);
  for (INT i = 0; i < 5; i++) EXPECT_NE(RU::GetColorOp(i), nullptr) << i;
  EXPECT_FLOAT_EQ(RU::GrayTransferValue(6), 0.55f);
  EXPECT_FLOAT_EQ(RU::GrayTransferValue(15), 1.0f);
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { RU::GrayTransferValue(16); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { RU::GetColorOp(5); }));
}

TEST(ColorModes, DotScreensHighestTonerFirst) {
  // The toner word 0xF000 has four bits set and gives a list of four screens; 0x8000 has one bit
  // and gives a list of one.
  ImagerBrickUtils::HalftoneProperties h =
      RU::MakeHalftoneProperties(10.0f, 0xF000, ImagerTransformation::Scale2(VEC{1.0f, 1.0f}));
  std::vector<INT> order;
  // The walk uses up h, which is null afterwards, so the single-toner case below makes a list of
  // its own.
  for (; h != nullptr; h = h->next) {
    order.push_back(h->separation);
    EXPECT_NE(h->brick, nullptr);
    EXPECT_EQ(h->dotShape, nullptr);
  }
  EXPECT_EQ(order, (std::vector<INT>{3, 2, 1, 0}));
  EXPECT_EQ(RU::MakeHalftoneProperties(10.0f, 0x8000, ImagerTransformation::Scale2(VEC{1.0f, 1.0f}))->next, nullptr);
}

// ---- colour tables

std::string Rows(INT columns, std::function<double(INT row, INT col)> v, INT count = 256) {
  // The first line has both comment forms, one closed by a second "--" and one ended by the
  // newline. Every table built here thus also checks that the reader skips them and still counts
  // only the rows of numbers.
  std::string s = "-- closed -- -- and one to the end of the line\n";
  char buf[64];
  for (INT n = 0; n < count; n++) {
    for (INT c = 0; c < columns; c++) {
      // %g keeps six significant digits, so a curve read back can differ slightly from the formula
      // that wrote it.
      snprintf(buf, sizeof buf, "%s%g", c ? " " : "", v(n, c));
      s += buf;
    }
    s += "\n";
  }
  return s;
}

// A root directory of colour-table sets, each a subdirectory. An existing root is used as it is,
// so tests that take the default name add to the sets that earlier tests left there.
struct TableSets {
  std::string root;
  explicit TableSets(const std::string &name = "sets") {
    root = Dir() + "/" + name;
    mkdir(root.c_str(), 0755);
  }
  // An empty text leaves its file out, which is how a set with a missing part is made. It does not
  // remove a file written earlier under the same set name, so an incomplete set needs a name not
  // used for a complete one in that root.
  void Set(const std::string &name, const std::string &trc, const std::string &emu, const std::string &ucr = "") {
    std::string d = root + "/" + name;
    mkdir(d.c_str(), 0755);
    // INFO is written for every set: its text comes back as the reader's info, and its time stamp
    // decides whether a later request reloads.
    Write(d + "/INFO", "set " + name + "\n");
    if (!trc.empty()) Write(d + "/SYSTEMTRC", trc);
    if (!emu.empty()) Write(d + "/EMU", emu);
    if (!ucr.empty()) Write(d + "/UCR-BG", ucr);
  }
};

// Fills in the request only; the files are read by the later call of TryColorTable or
// ReadColorTables.
CT::Reader NewReader(const std::string &root, const std::string &name) {
  CT::Reader r = CT::NewReader();
  r->directory = R(root);
  r->tableName = R(name);
  return r;
}

TEST(ColorTables, SystemTRCComposedWithEMU) {
  TableSets sets;
  // SYSTEMTRC halves every separation differently; EMU is the square of the ramp.
  sets.Set("plain", Rows(4, [](INT n, INT c) { return n * (c + 1) / 4.0; }),
           Rows(4, [](INT n, INT) { return (n / 255.0) * (n / 255.0) * 255.0; }));
  CT::Reader r = NewReader(sets.root, "plain");
  // Tries this one set without the fallback of ReadColorTables, so a failure can't be hidden by a
  // system default.
  CT::TryColorTable(r, r->tableName, nullptr);
  ASSERT_NE(r->tables, nullptr) << r->status << " " << S(r->message) << " " << S(r->messageFile);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->loadCount, 1);
  EXPECT_EQ(S(r->info), "set plain\n");
  // EMU is applied first and SYSTEMTRC to its result. For i = 1, j = 128: 0.502 squared is 0.252,
  // halved 0.126; the other order would give 0.251 squared = 0.063. The tolerance allows for
  // composing tables of 256 steps.
  for (INT i = 0; i < 4; i++)
    for (INT j : {0, 17, 128, 200, 255}) {
      const double u = j / 255.0, emu = u * u, trc = emu * (i + 1) / 4.0;
      EXPECT_NEAR(r->tables->table[i]->entry[j], trc, 2e-3) << i << " " << j;
    }
  // The set has no UCR-BG file, so the last two tables are the plain ramp.
  for (INT i = 4; i < 6; i++)
    for (INT j = 0; j < 256; j++) EXPECT_FLOAT_EQ(r->tables->table[i]->entry[j], REAL(j) * (1.0f / 255.0f));

  // The same request reads no file; a new INFO time stamp reloads.
  CT::ReadColorTables(r);
  EXPECT_EQ(r->loadCount, 1);
  // The stamp is set explicitly, so the test need not wait for the file clock to move on. The read
  // after the reload must leave the count at 2, which shows that the new stamp was remembered.
  const struct utimbuf when {978307205, 978307205};
  ASSERT_EQ(utime((sets.root + "/plain/INFO").c_str(), &when), 0);
  CT::ReadColorTables(r);
  EXPECT_EQ(r->loadCount, 2);
  CT::ReadColorTables(r);
  EXPECT_EQ(r->loadCount, 2);
}

TEST(ColorTables, ScalingClippingComplementAndUCR) {
  TableSets sets;
  // Column 0 holds -3, then 300, then 127.5 in the remaining rows. Out-of-range values are
  // clipped, not refused, and 127.5 / 255 gives 0.5.
  sets.Set("clip", Rows(4, [](INT n, INT c) { return c == 0 ? (n == 0 ? -3 : n == 1 ? 300 : 127.5) : n; }),
           Rows(4, [](INT n, INT) { return n; }), Rows(2, [](INT n, INT c) { return c == 0 ? 255 - n : n / 2.0; }));
  CT::Reader r = NewReader(sets.root, "clip");
  CT::ReadColorTables(r);
  ASSERT_NE(r->tables, nullptr) << S(r->message);
  EXPECT_FLOAT_EQ(r->tables->table[0]->entry[0], 0.0f);
  EXPECT_FLOAT_EQ(r->tables->table[0]->entry[1], 1.0f);
  EXPECT_FLOAT_EQ(r->tables->table[0]->entry[2], 0.5f);
  EXPECT_FLOAT_EQ(r->tables->table[5]->entry[0], 1.0f);  // first column: undercolour removal
  // The second column goes to table 4: row 255 holds 127.5, which is 0.5. The two columns thus
  // land in the reverse of their file order.
  EXPECT_NEAR(r->tables->table[4]->entry[255], 0.5f, 1e-6f);

  CT::Reader c = NewReader(sets.root, "clip");
  // The complement reverses both the input and the value, so a plain ramp comes out as itself.
  // Reversing only one of them would put 0 at entry 255.
  c->complement = true;
  CT::ReadColorTables(c);
  ASSERT_NE(c->tables, nullptr);
  EXPECT_FLOAT_EQ(c->tables->table[1]->entry[255], 1.0f);  // row 0 value 0, complemented
  EXPECT_FLOAT_EQ(c->tables->table[1]->entry[0], 0.0f);

  // The switch is one variable for the whole process. It is put back right after the read and
  // before the next ASSERT, which could leave the test early and pass the 0.5 on to later tests.
  auto *scale = static_cast<REAL *>(SystemSwitch::Find(Atom::MakeAtom(R("ColorTables")), Atom::MakeAtom(R("scaleTRC"))));
  ASSERT_NE(scale, nullptr);
  *scale = 0.5f;
  CT::Reader h = NewReader(sets.root, "clip");
  CT::ReadColorTables(h);
  *scale = 1.0f;
  ASSERT_NE(h->tables, nullptr);
  // Row 1 holds 300, clipped to 1.0 and then scaled to 0.5. Scaling before the clip would give 150
  // / 255 = 0.588.
  EXPECT_FLOAT_EQ(h->tables->table[0]->entry[1], 0.5f);
  EXPECT_FLOAT_EQ(h->tables->table[5]->entry[0], 1.0f);  // UCR-BG keeps its own scale
}

TEST(ColorTables, FailuresAndTheSystemDefault) {
  TableSets sets;
  const std::string ramp4 = Rows(4, [](INT n, INT) { return n; });
  // 255 rows, one short of a full table.
  sets.Set("short", Rows(4, [](INT n, INT) { return n; }, 255), ramp4);
  sets.Set("noemu", ramp4, "");
  sets.Set("x", ramp4, ramp4);
  // This set stays on disk in the default root. A test that needs a failed load without a fallback
  // has to use a root of its own, as "bare" below does.
  sets.Set("SystemDefault", ramp4, ramp4);
  struct Case {
    const char *name;
    INT status;
    const char *message, *file;
  } cases[] = {
      {"short", 2, "invalid table", "short/SYSTEMTRC"},
      {"noemu", 1, "missing EMU", "noemu/EMU"},
      {"absent", 0, nullptr, nullptr},
  };
  // A set that does not exist is no error: status 0 and no message, unlike a set that is there but
  // incomplete or malformed. Callers therefore have to look at tables, not at status, to learn
  // whether anything was loaded.
  for (const Case &c : cases) {
    CT::Reader r = NewReader(sets.root, c.name);
    CT::TryColorTable(r, r->tableName, nullptr);
    EXPECT_EQ(r->tables, nullptr) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->message == nullptr ? std::string("NIL") : S(r->message), c.message ? c.message : "NIL") << c.name;
    EXPECT_EQ(r->messageFile == nullptr ? std::string("NIL") : S(r->messageFile),
              c.file ? sets.root + "/" + c.file : "NIL")
        << c.name;
    // ReadColorTables falls back to the system default, whose attempt
    // clears the first one's status.
    CT::ReadColorTables(r);
    ASSERT_NE(r->tables, nullptr) << c.name;
    // The fallback overwrites the requested name in the reader.
    EXPECT_EQ(S(r->tableName), "SystemDefault");
    EXPECT_EQ(r->status, 0);
  }
  // Without a system default the first attempt's report stays.
  TableSets bare("bare");
  bare.Set("noemu", ramp4, "");
  CT::Reader k = NewReader(bare.root, "noemu");
  CT::ReadColorTables(k);
  EXPECT_EQ(k->tables, nullptr);
  EXPECT_EQ(k->status, 1);
  EXPECT_EQ(S(k->message), "missing EMU");
  EXPECT_EQ(S(k->messageFile), bare.root + "/noemu/EMU");

  // A user curve set that is missing is reported and ignored.
  CT::Reader u = NewReader(sets.root, "x");
  u->userTRCName = R("nouser");
  CT::ReadColorTables(u);
  ASSERT_NE(u->tables, nullptr);
  // A status other than 0 does not mean that no tables were loaded: here the main set is in place
  // and only the user curves were dropped, their name cleared.
  EXPECT_EQ(u->status, 1);
  EXPECT_EQ(S(u->message), "requested user TRC not found, ignoring");
  EXPECT_EQ(u->userTRCName, nullptr);
}

TEST(ColorTables, SetNamesAreOneName) {
  // "x" lies beside the root: a name that climbs out of it reads nothing.
  TableSets sets;
  const std::string ramp4 = Rows(4, [](INT n, INT) { return n; });
  // The outside set is complete, so following the name "../x" would load tables and raise
  // loadCount to 1. A refused name looks just like an absent set: no tables and status 0.
  const std::string outside = Dir() + "/x";
  mkdir(outside.c_str(), 0755);
  Write(outside + "/INFO", "outside\n");
  Write(outside + "/SYSTEMTRC", ramp4);
  Write(outside + "/EMU", ramp4);
  for (const char *name : {"../x", "..", ".", "a/b"}) {
    CT::Reader r = NewReader(sets.root, name);
    CT::TryColorTable(r, r->tableName, nullptr);
    EXPECT_EQ(r->tables, nullptr) << name;
    EXPECT_EQ(r->loadCount, 0) << name;
    EXPECT_EQ(r->status, 0) << name;
  }
  CT::Reader r = NewReader(sets.root, "x");
  r->userTRCName = R("../x");
  // Inside the root, "x" is a good set, so the load succeeds. USERTRC exists only in the outside
  // directory, where "../x" would find it.
  sets.Set("x", ramp4, ramp4);
  Write(outside + "/USERTRC", ramp4);
  CT::ReadColorTables(r);
  ASSERT_NE(r->tables, nullptr);
  EXPECT_EQ(r->status, 1);  // the user set is not read from outside the root
  EXPECT_EQ(r->userTRCName, nullptr);
}

TEST(ColorTables, PostTablesSplitEndJumps) {
  TableSets sets;
  // Curve 0: 0 and 255 at the ends, neighbours that extrapolate to 0.2 and 0.8.
  sets.Set("jump", Rows(4, [](INT n, INT c) {
             if (c != 0) return double(n);
             if (n == 0) return 0.0;
             if (n == 255) return 255.0;
             return 0.2 * 255 + (n - 1) * (0.6 * 255 / 253.0);
           }),
           Rows(4, [](INT n, INT) { return n; }));
  CT::Reader r = NewReader(sets.root, "jump");
  CT::ReadColorTables(r);
  ASSERT_NE(r->tables, nullptr);
  // MakePostTables gives the reader a new set in tables and moves the loaded one, unchanged, to
  // unsplitTables. The pointer is kept here to check both.
  CT::LookupTableArray loaded = r->tables;
  CT::MakePostTables(r);
  ASSERT_NE(r->postTables, nullptr);
  EXPECT_EQ(r->unsplitTables, loaded);
  EXPECT_NEAR(r->tables->table[0]->entry[0], 0.2f, 3e-3f);
  EXPECT_NEAR(r->tables->table[0]->entry[255], 0.8f, 3e-3f);
  EXPECT_FLOAT_EQ(loaded->table[0]->entry[0], 0.0f);
  // The post table undoes the smoothing on the output side: values up to the smoothed minimum go
  // to 0, those from the smoothed maximum up go to 1, and those between pass unchanged. Input 0
  // thus becomes about 0.2 in the first table and 0 again in the second.
  CT::LookupTable post = r->postTables->table[0];
  EXPECT_FLOAT_EQ(post->entry[10], 0.0f);    // ramp 0.04 <= 0.2: the minimum
  EXPECT_FLOAT_EQ(post->entry[250], 1.0f);   // ramp 0.98 >= 0.8: the maximum
  EXPECT_FLOAT_EQ(post->entry[128], 128.0f / 255.0f);
  for (INT i = 1; i < 6; i++) EXPECT_FLOAT_EQ(r->postTables->table[i]->entry[3], 3.0f / 255.0f);
  EXPECT_EQ(r->tables->table[1]->entry[0], loaded->table[1]->entry[0]);  // no jump: unchanged

  IO::STREAM out = IO::ROS();
  CT::ShowPostTables(r, out);
  std::string shown = S(IO::RopeFromROS(out));
  // The line shows the first three entries, one from the middle and the last three. Entry 2 is
  // 51.6 / 255 = 0.202 and entry 253 is 203.4 / 255 = 0.798.
  EXPECT_EQ(shown.substr(0, shown.find('\n') + 1), "  0 old:  0.000 0.200 0.202 ... 0.499 ... 0.798 0.800 1.000\n");
  EXPECT_NE(shown.find("  0 post: 0.000 0.000 0.000 ..."), std::string::npos);
  EXPECT_NE(shown.find("  1 tab:  0.000"), std::string::npos);
}

// Split colour tables on a contone CMYK page: the set-up puts the post
// tables on the device's colour control, and the page gets the curve of the
// unsplit tables back, its end jumps included (without the post tables, full
// cyan would print as about 0.8 and no cyan as about 0.2).
TEST(ColorTables, SplitTablesKeepTheCurveOnContonePages) {
  TableSets sets("contone");
  // The UCR-BG columns are all zero, so undercolour removal and black generation add nothing to
  // the curve under test.
  sets.Set("split", Rows(4, [](INT n, INT c) {
             if (c != 0 || n == 0 || n == 255) return double(n);
             return 0.2 * 255 + (n - 1) * (0.6 * 255 / 253.0);
           }),
           Rows(4, [](INT n, INT) { return n; }), Rows(2, [](INT, INT) { return 0; }));
  BOOL *split = static_cast<BOOL *>(SystemSwitch::Find(Atom::MakeAtom(R("Rastelle")), Atom::MakeAtom(R("splitColor"))));
  ASSERT_NE(split, nullptr);
  ImagerSample::SampleMap l[4];
  for (INT i = 0; i < 4; i++) {
    l[i] = ImagerSample::NewSampleMap({{0, 0}, {16, 16}}, 8);
    ImagerSample::Clear(l[i]);
  }
  // The 256 pixels of layer 0 take each value once, v at line v / 16, pixel v % 16; the other
  // layers stay 0. One page thus samples the whole curve.
  for (INT v = 0; v < 256; v++) ImagerSample::Put(l[0], {v / 16, v % 16}, CARD(v));
  ImagerPixel::PixelMap image = ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3]);
  List::LIST names = nullptr;
  // Cons puts each name in front, so the list ends up as Cyan, Magenta, Yellow, Black, the order
  // of the layers.
  for (const char *n : {"Black", "Yellow", "Magenta", "Cyan"}) names = List::Cons(Atom::MakeAtom(R(n)), names);
  ImagerPixel::PixelMap page[2];
  for (BOOL on : {false, true}) {
    *split = on;
    // Each pass has its own context, buffer and reader, so no tables of the unsplit pass reach the
    // split one.
    Imager::Context c = ImagerContone::Create({16, 16}, 6, {300, 300}, true, false, nullptr, true, nullptr);
    ImagerSample::SampleMap p[4];
    for (INT i = 0; i < 4; i++) {
      p[i] = ImagerSample::NewSampleMap({{0, 0}, {16, 16}}, 8);
      ImagerSample::Clear(p[i]);
    }
    page[on] = ImagerPixel::MakePixelMap(p[0], p[1], p[2], p[3]);
    ImagerContone::SetOutputBuffer(c, page[on], names);
    CT::Reader r = NewReader(sets.root, "split");
    r->complement = true;
    IO::STREAM out = IO::ROS();
    // The tables have to be on the device before DrawPixels runs. The post lines are printed only
    // while the switch is on, which shows that the pass really took the path it is meant to test.
    RU::SetupColorTables(c, r, out);
    EXPECT_EQ(S(IO::RopeFromROS(out)).find("  0 post:") != std::string::npos, bool(on)) << S(IO::RopeFromROS(out));
    Imager::DrawPixels(c, image, RU::GetColorOp(4), {0, 0}, 6, {0, 0});
  }
  *split = false;
  INT differ = 0;
  for (INT v = 0; v < 256; v++) {
    // Going through two tables rounds twice, so a sample may be one step off, but in no more than
    // 8 of the 256 values.
    const CARD a = ImagerSample::Get(page[0]->layers[0], {v / 16, v % 16});
    const CARD b = ImagerSample::Get(page[1]->layers[0], {v / 16, v % 16});
    differ += a != b;
    EXPECT_LE(std::abs(INT(a) - INT(b)), 1) << v;
  }
  EXPECT_LE(differ, 8);
  // Pixel 15,14 is v = 254 and prints as 204 = 0.8 x 255, next to 255 for v = 255: the jump is
  // kept. The curve is symmetric, so the complement does not change these numbers.
  for (INT on : {0, 1}) {
    EXPECT_EQ(ImagerSample::Get(page[on]->layers[0], {0, 0}), 0u) << on;
    EXPECT_EQ(ImagerSample::Get(page[on]->layers[0], {15, 15}), 255u) << on;
    EXPECT_EQ(ImagerSample::Get(page[on]->layers[0], {15, 14}), 204u) << on;
  }
}

TEST(ColorTables, SetupPutsTheTablesIntoTheDevice) {
  TableSets sets("device");  // a root without SystemDefault
  // Column 3 falls while the others rise, so entry 0 of table 3 is 1.0 only if the columns keep
  // their order.
  sets.Set("dev", Rows(4, [](INT n, INT c) { return c == 3 ? 255 - n : n; }), Rows(4, [](INT n, INT) { return n; }));
  Imager::Context c = ImagerBitmapContext::Create({8, 8}, 13, {72, 72}, 1, true, nullptr);
  CT::Reader r = NewReader(sets.root, "dev");
  IO::STREAM out = IO::ROS();
  RU::SetupColorTables(c, r, out);
  EXPECT_EQ(S(IO::RopeFromROS(out)), "");
  ImagerDeviceColor::DeviceColorControl ctrl = ImagerDeviceColor::GetDeviceColorControl(ImagerRaster::GetDevice(c));
  ASSERT_NE(ctrl, nullptr);
  // The device holds the reader's own table objects, not copies. The context properties also keep
  // the tables and the name of the set they came from.
  for (INT i = 0; i < 6; i++) EXPECT_EQ(ctrl->table[i], r->tables->table[i]) << i;
  EXPECT_FLOAT_EQ(ctrl->table[3]->entry[0], 1.0f);
  EXPECT_EQ(Imager::GetProp(c, Atom::MakeAtom(R("ColorTables"))), r->tables);
  EXPECT_EQ(S(static_cast<ROPE>(Imager::GetProp(c, Atom::MakeAtom(R("ColorTablesDir"))))), "dev");

  // Nothing loaded: a note with the requested set's message and file (the
  // system default, absent here, has nothing to say); no set at all: no note.
  CT::Reader none = NewReader(sets.root, "missing-emu");
  sets.Set("missing-emu", Rows(4, [](INT n, INT) { return n; }), "");
  out = IO::ROS();
  RU::SetupColorTables(c, none, out);
  EXPECT_EQ(S(IO::RopeFromROS(out)), "** Note, ReadColorTables, missing EMU, file " + sets.root + "/missing-emu/EMU\n");
  out = IO::ROS();
  RU::SetupColorTables(c, NewReader(sets.root, "no-such-set"), out);
  EXPECT_EQ(S(IO::RopeFromROS(out)), "");

  // Tables of the wrong size end the command.
  r->tables->table[2] = ImagerDeviceColor::MakeLookupTable(2, ctrl->table[2]->entry);
  ROPE msg = nullptr;
  // Only CommandError is taken, and its message kept; any other error is rejected and passes on.
  // If nothing is raised, msg stays null and the comparison fails.
  ZM::Catch([&] { RU::SetupColorTables(c, r, IO::ROS()); },
            [&](const ZM::Raised &e) {
              if (auto *a = e.ArgsOf(CommanderOps::CommandError)) {
                msg = a->msg;
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  EXPECT_EQ(S(msg), "bad color table");
}

}  // namespace
