// Colour pages through the print command: a test decomposer paints stripes
// in given colours across the page; four-colour pages are read back from
// their QDR files (one byte per toner in toner order), highlight pages from
// their two TIFF planes and from the gray RGB file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "DecomposerRegistry.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerPrintColor.h"
#include "ImagerSample.h"
#include "RastelleTestRegistry.h"
#include "TestTempDir.h"

namespace {

using namespace DecomposerRegistry;
namespace S = ImagerSample;
namespace PC = ImagerPrintColor;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
std::string Dir() {
  static std::string dir;
  if (dir.empty()) {
    dir = TestTemp::ProcessDir("rastellecolor");
  }
  return dir;
}
// Runs a shell command and returns its standard output. Error output and exit status are dropped,
// so a command that fails or cannot start shows up as empty or short text, which callers must
// check for.
std::string Sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
// A file that cannot be opened gives an empty vector, which ReadQdr turns into a page of height 0.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// What the decomposer paints: stripes [x0, x1) in pixels of 300 dpi over the
// whole height, in order; bitmap stripes go through MaskBitmap.
struct StripeRep {
  ImagerColor::Color color;
  INT x0, x1;
  BOOL bitmap;
  StripeRep *next;
  static constexpr const char *kTypeString = "RastelleColorPagesTest.StripeRep";
};
StripeRep *stripes = nullptr;  // in a static: scanned by the collector

// Replaces the stripes of the page to come. Appending through the tail pointer keeps the listed
// order, which matters because later stripes paint over earlier ones; the next given in each
// initializer is overwritten.
void Stripes(std::initializer_list<StripeRep> list) {
  StripeRep *head = nullptr, **tail = &head;
  for (const StripeRep &s : list) {
    auto *e = ZM::New<StripeRep>(s);
    e->next = nullptr;
    *tail = e;
    tail = &e->next;
  }
  stripes = head;
}

PageStatus StripePage(DecomposerInstance self, INT, INT) {
  Imager::Context c = self->context;
  Imager::DoSave(c, [&] {
    // Makes one unit 1/300 inch (0.0254 m is an inch), so stripe coordinates are pixels at 300
    // dpi. The bounds are read after this and so come out in the same units.
    Imager::ScaleT(c, 0.0254f / 300.0f);
    const Imager::Rectangle b = ImagerBackdoor::GetBounds(c);
    for (StripeRep *s = stripes; s != nullptr; s = s->next) {
      Imager::SetColor(c, s->color);
      if (!s->bitmap) {
        Imager::MaskRectangle(c, {REAL(s->x0), b.y, REAL(s->x1 - s->x0), b.h});
        continue;
      }
      const INT h = INT(b.h);
      // A one-bit map of all ones with the stripe's size, so the bitmap path should mark the same
      // pixels as the rectangle path and the tests can expect equal values from both.
      S::SampleMap m = S::NewSampleMap({{0, 0}, {h, s->x1 - s->x0}}, 1);
      S::Fill(m, m->box, 1);
      Imager::MaskBitmap(c, m, {0, 0}, 13, {REAL(s->x0), b.y + b.h});
    }
  });
  // Both flags together end the document after this one page, in agreement with the pageCount of 1
  // that StripeOpen sets.
  return kPageImaged | kNoMorePages;
}
DecomposerInstance StripeOpen(Decomposer, DecomposerJob) {
  auto *procs = ZM::New<DecomposerInstanceProcsRep>();
  procs->page = ZM::ProcOf<&StripePage>();
  auto *i = ZM::New<DecomposerInstanceRep>();
  i->pageCount = 1;
  i->procs = procs;
  return i;
}
void RegisterStripes() {
  auto *procs = ZM::New<DecomposerProcsRep>();
  procs->open = ZM::ProcOf<&StripeOpen>();
  // The atom is the name the tests pass after -disp; without this registration the command could
  // not find the decomposer.
  Register(ZM::New<DecomposerRep>(DecomposerRep{A("ColorStripes"), R("ColorStripes"), procs, nullptr}));
}

// Returns the command's output with "FAILED" appended when the result is a failure, so a test can
// check text and outcome in one string and show the output when an expectation fails.
std::string Print(const std::string &args) {
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R("DummyPrint " + args), nullptr, nullptr);
  return Str(r.out) + (r.result == Commander::Failure() ? "FAILED" : "");
}
// The text is irrelevant, since StripeOpen ignores its job; the file just gives the command a
// document to print.
std::string Doc() {
  const std::string path = Dir() + "/page.doc";
  std::ofstream(path) << "stripes\n";
  return path;
}

// A QDR page: rows of 32-bit values (an independent reader of the format).
struct Qdr {
  INT w = 0, h = 0;
  std::vector<std::vector<uint32_t>> rows;
};
// After a header of 16-bit width and height, each row is a series of counted groups, high byte
// first. The word 0x0003 and one 32-bit value make three equal pixels; 0x4002 and two values make
// two separate pixels; 0x8000 ends the row. Rows are not padded to the width, so callers must
// check a row's size before indexing it.
Qdr ReadQdr(const std::string &path) {
  Qdr q;
  std::vector<uint8_t> b = ReadFile(path);
  if (b.size() < 4) return q;
  q.w = b[0] << 8 | b[1];
  q.h = b[2] << 8 | b[3];
  size_t i = 4;
  auto u32 = [&](size_t o) { return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3]; };
  for (INT r = 0; r < q.h; r++) {
    std::vector<uint32_t> row;
    while (i + 2 <= b.size()) {
      const unsigned word = unsigned(b[i]) << 8 | b[i + 1];
      i += 2;
      if (word == 0x8000) break;
      if (word >= 0x0001 && word <= 0x0FFF) {
        row.insert(row.end(), word, u32(i));
        i += 4;
      } else if (word >= 0x4001 && word <= 0x4FFF) {
        for (unsigned k = 0; k < word - 0x4000; k++, i += 4) row.push_back(u32(i));
      } else {
        // An unknown word means the reader has lost its place, so it gives up the whole page;
        // height 0 then fails the test's first assertion instead of comparing misread pixels.
        return Qdr{};
      }
    }
    q.rows.push_back(row);
  }
  return q;
}

// Builds a special constant colour that states a setting for each toner. ink is in toner order,
// black, cyan, magenta, yellow, unlike the cyan-first order of the QDR values.
ImagerColor::Color PrintColor(const INT ink[4]) {
  PC::SeparationSetting list = nullptr;
  // Counting down while adding at the head leaves toner 0 first in the list.
  for (INT t = 3; t >= 0; t--) {
    auto *s = ZM::New<PC::SeparationSettingRep>();
    s->separation = t;
    s->kind = PC::kSettingInk;
    s->ink = ink[t];
    s->next = list;
    list = s;
  }
  auto *entry = ZM::New<PC::PrintColorEntryRep>();
  entry->device = 0;
  entry->settings = list;
  auto *data = ZM::New<PC::PrintColorDataRep>();
  data->length = 1;
  // An array of one pointer, matching the length of 1 set above.
  data->entries = static_cast<PC::PrintColorEntry *>(
      ZM_NewObject(sizeof(PC::PrintColorEntry), ZM::TypeOf<PC::PrintColorEntryRep>()));
  data->entries[0] = entry;
  auto *special = ZM::New<ImagerColor::SpecialColorRep>();
  special->tag = ImagerColor::ColorTag::constant;
  special->ctag = ImagerColor::ConstantTag::special;
  special->type = A("PrintColor");
  special->data = data;
  return special;
}

// A TIFF page decoded by libtiff's tifftopnm in its stored order (rows are
// scan lines): plain PNM values, channels per pixel.
struct Pnm {
  int w = 0, h = 0, channels = 1;
  std::vector<int> v;
  // Row-major with the channels of a pixel side by side, and no range check: tests assert the
  // page's size or channel count before they index it.
  int At(int row, int col, int c = 0) const { return v[size_t((row * w + col) * channels + c)]; }
};
Pnm Decode(const std::string &tif) {
  Pnm p;
  std::string text = Sh("tifftopnm -orientraw " + tif + " | pnmtopnm -plain");
  std::istringstream in(text);
  std::string magic;
  in >> magic >> p.w >> p.h;
  int maxval = 1;
  // Plain bitmaps (P1) have no maximum value in their header, so reading one there would swallow
  // pixels.
  if (magic != "P1") in >> maxval;
  p.channels = magic == "P3" ? 3 : 1;
  if (magic == "P1") {
    // Plain bitmap digits may stand without spaces between them, so they are taken one character
    // at a time; read as numbers, "0110" would become a single value. A 1 is black here, while in
    // the other formats larger values are lighter.
    char c;
    while (in >> c)
      if (c == '0' || c == '1') p.v.push_back(c - '0');
  } else {
    int x;
    while (in >> x) p.v.push_back(x);
  }
  // Truncated output becomes an empty page, so the size assertions catch it before any pixel is
  // looked up.
  if (p.v.size() != size_t(p.w) * size_t(p.h) * size_t(p.channels)) p = Pnm{};
  return p;
}

// -cmyk7: values are cyan, magenta, yellow, black bytes from the top (128 for a one), the
// format's order, whatever order the four-colour context keeps its planes in.
TEST(RastelleFourColor, QdrPixelsHoldTheInkPlanes) {
  RastelleTest::KeepDecomposers keep;
  RegisterStripes();
  ImagerColor::Color cmy = ImagerColor::ColorFromCMYK({1, 1, 1, 0});
  ImagerColor::Color cyan = ImagerColor::ColorFromCMYK({1, 0, 0, 0});
  // In toner order: full black, cyan left as it is, full magenta, no yellow. Over the cyan stripe
  // this keeps the cyan beneath and gives 0x80800080.
  const INT leaveCyan[4] = {PC::kFullToner, PC::kLeave, PC::kFullToner, PC::kNoToner};
  // The second stripe overlaps the first from 40 to 80, and the two leaveCyan stripes lie on the
  // cyan one, once as a rectangle and once as a bitmap.
  Stripes({{cmy, 0, 80, false, nullptr},
           {ImagerColor::ColorFromCMYK({0, 0, 0, 1}), 40, 80, false, nullptr},
           {cyan, 100, 200, false, nullptr},
           {PrintColor(leaveCyan), 100, 140, false, nullptr},
           {PrintColor(leaveCyan), 160, 200, true, nullptr},
           {ImagerColor::ColorFromRGB({0, 1, 0}), 220, 260, false, nullptr}});
  const std::string prefix = Dir() + "/q";
  const std::string out = Print("-w 1 -h 1 -scan DR -cmyk7 -disp ColorStripes -qdr " + prefix + " " + Doc());
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  Qdr q = ReadQdr(prefix + ".p0001.qdr");
  ASSERT_EQ(q.h, 300) << out;
  ASSERT_EQ(INT(q.rows.size()), 300);
  // Pixels 39, 40 and 79 check that a stripe includes x0 and excludes x1, and that black removes
  // the three inks beneath it. 150 is the untouched cyan between the overlays, 230 is green as
  // cyan and yellow (0x80008000), and 90 and 280 are bare paper.
  struct {
    INT x;
    uint32_t value;
  } want[] = {{10, 0x80808000}, {39, 0x80808000}, {40, 0x00000080}, {79, 0x00000080}, {90, 0},
              {120, 0x80800080}, {150, 0x80000000}, {180, 0x80800080}, {230, 0x80008000}, {280, 0}};
  for (INT r : {0, 150, 299})
    for (const auto &w : want) {
      // Asserted first because a decoded row may be shorter than the page.
      ASSERT_GT(q.rows[size_t(r)].size(), size_t(w.x));
      EXPECT_EQ(q.rows[size_t(r)][size_t(w.x)], w.value) << "row " << r << " x " << w.x;
    }
  // The same page in PostScript: one mask a separation, each in its own
  // colorant, rendered by Ghostscript into separations (one file an ink,
  // read by tifftopnm: dark where the ink is).
  const std::string ps = Dir() + "/four.ps", sep = Dir() + "/sep";
  const std::string psOut = Print("-w 1 -h 1 -scan DR -cmyk7 -disp ColorStripes -ps " + ps + " " + Doc());
  EXPECT_EQ(psOut.find("FAILED"), std::string::npos) << psOut;
  // The QDR checks have run by now; a skip here also leaves out the TIFF refusal check at the end.
  if (Sh("command -v gs").empty()) GTEST_SKIP() << "gs missing";
  // One inch at 300 dpi is 300 x 300 pixels, so the positions in want apply unchanged to the
  // rendered separations.
  Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=tiffsep -r300 -g300x300 -sOutputFile=" + sep + ".tif " + ps);
  Pnm inks[4];
  const char *names[4] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (INT k = 0; k < 4; k++) {
    // The file names contain parentheses, so they are quoted for the shell.
    inks[k] = Decode("'" + sep + "(" + names[k] + ").tif'");
    ASSERT_EQ(inks[k].w, 300) << names[k];
    ASSERT_EQ(inks[k].h, 300) << names[k];
  }
  for (INT r : {0, 150, 299})
    for (const auto &w : want) {
      uint32_t v = 0;
      // Rebuilds a QDR value from the four files: cyan (k = 0) sets 0x80000000 and black (k = 3)
      // sets 0x00000080, so the same expected values serve for both outputs.
      for (INT k = 0; k < 4; k++)
        if (inks[k].At(r, w.x) < 128) v |= 0x80u << (24 - 8 * k);
      EXPECT_EQ(v, w.value) << "PostScript row " << r << " x " << w.x;
    }
  // The TIFF writer has no four-colour one-bit layout: refused before the page is drawn.
  const std::string t = Print("-w 1 -h 1 -cmyk7 -disp ColorStripes -tiff " + Dir() + "/t " + Doc());
  EXPECT_NE(t.find("four-colour pages (-cmyk7) are not written as TIFF: use -qdr or -ps"), std::string::npos) << t;
  EXPECT_NE(t.find("FAILED"), std::string::npos) << t;
}

// The share of ones in columns x0 up to but not including x1, over all rows. An area without
// pixels gives -1, which cannot pass for a share of 0.
double Ones(const Pnm &p, int x0, int x1) {
  int n = 0, all = 0;
  for (int r = 0; r < p.h; r++)
    for (int c = x0; c < x1; c++, all++) n += p.At(r, c);
  return all != 0 ? double(n) / all : -1.0;
}

// -hc 1 0 0: a black and a highlight plane per page; with -gray one RGB page.
TEST(RastelleHighlight, TwoPlanesAndTheGrayPage) {
  RastelleTest::KeepDecomposers keep;
  if (access("/usr/bin/tifftopnm", X_OK) != 0 || access("/usr/bin/tiffinfo", X_OK) != 0)
    GTEST_SKIP() << "libtiff tools missing";
  RegisterStripes();
  // Gray values count black here, so 1.0 is solid black and 0.5 a half tint. The pink stripe is
  // half highlight and half white, so it should leave the black plane empty.
  Stripes({{ImagerColor::ColorFromRGB({1, 0, 0}), 0, 60, false, nullptr},
           {ImagerColor::ColorFromGray(1.0f), 80, 140, false, nullptr},
           {ImagerColor::ColorFromGray(0.5f), 160, 220, false, nullptr},
           {ImagerColor::ColorFromRGB({1, 0.5f, 0.5f}), 240, 300, false, nullptr}});
  const std::string prefix = Dir() + "/h";
  const std::string out = Print("-w 1 -h 1 -scan DR -hc 1 0 0 -disp ColorStripes -tiff " + prefix + " " + Doc());
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  for (const char *plane : {".b.tif", ".h.tif"}) {
    const std::string info = Sh("tiffinfo " + prefix + ".p0001" + plane);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << plane << "\n" << info;
  }
  Pnm b = Decode(prefix + ".p0001.b.tif"), h = Decode(prefix + ".p0001.h.tif");
  ASSERT_EQ(b.h, 300) << out;
  ASSERT_EQ(h.h, 300);
  EXPECT_EQ(Ones(h, 0, 60), 1.0) << "red: highlight only";
  EXPECT_EQ(Ones(b, 0, 60), 0.0);
  EXPECT_EQ(Ones(b, 80, 140), 1.0) << "black: black only";
  EXPECT_EQ(Ones(h, 80, 140), 0.0);
  EXPECT_NEAR(Ones(b, 160, 220), 0.5, 0.08) << "gray: halftoned black";
  EXPECT_EQ(Ones(h, 160, 220), 0.0);
  EXPECT_NEAR(Ones(h, 240, 300), 128.0 / 255.0, 0.08) << "pink: halftoned highlight at level 128";
  EXPECT_EQ(Ones(b, 240, 300), 0.0);
  EXPECT_EQ(Ones(b, 60, 80) + Ones(h, 60, 80), 0.0) << "white between";
  // Columns 300 to 319 lie past the one-inch page, so the stored plane must be at least 320 wide
  // for these lookups to stay inside their row.
  EXPECT_EQ(Ones(b, 300, 320), 0.0) << "beyond the page";
  EXPECT_EQ(Ones(h, 300, 320), 0.0) << "beyond the page";

  const std::string gray = Dir() + "/g";
  const std::string out2 =
      Print("-w 1 -h 1 -scan DR -hc 1 0 0 -gray -disp ColorStripes -tiff " + gray + " " + Doc());
  EXPECT_EQ(out2.find("FAILED"), std::string::npos) << out2;
  Pnm rgb = Decode(gray + ".p0001.tif");
  ASSERT_EQ(rgb.channels, 3) << out2;
  // Each pixel of this page stands for a 4 x 4 block, so 300 rows become 75. Column 7 covers
  // pixels 28 to 31 in the red stripe, 27 covers 108 to 111 in the black one, and 17 covers 68 to
  // 71 in the white gap.
  ASSERT_EQ(rgb.h, 75);
  for (int r : {0, 37, 74}) {
    EXPECT_EQ(rgb.At(r, 7, 0), 255) << r;
    EXPECT_EQ(rgb.At(r, 7, 1), 0) << r;
    EXPECT_EQ(rgb.At(r, 7, 2), 0) << r;
    for (int c = 0; c < 3; c++) EXPECT_EQ(rgb.At(r, 27, c), 0) << r << " black";
    for (int c = 0; c < 3; c++) EXPECT_EQ(rgb.At(r, 17, c), 255) << r << " white";
  }
}

}  // namespace
