// The scenes of the Interpress twins (tests/e2e/ip) through the print
// command: each master, printed by DummyPrint -tiff at 300 dpi, gives the
// page that the same scene drawn by direct Imager calls gives, bit for bit.
// The direct scene is drawn by a decomposer of the test's own on the page
// the print command hands it, placed as the Interpress decomposer places
// its pages, so both go through the same page loop, device and writer.
// Also a font file and a master both made by the master writer: the master
// names the font, and printed it finds the file through FINDFONT.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "DecomposerPageOrientation.h"
#include "DecomposerRegistry.h"
#include "IPGridFont.h"
#include "Imager.h"
#include "ImagerFont.h"
#include "ImagerColor.h"
#include "ImagerInterpress.h"
#include "ImagerPath.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "RastelleTestRegistry.h"
#include "TestTempDir.h"

namespace {

using namespace DecomposerRegistry;
namespace P = ImagerPath;
namespace T = ImagerTransformation;
using Draw = std::function<void(Imager::Context)>;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
// Returns standard output only and drops the exit status. Callers that need the status end the
// command with "echo $?" and compare with "0\n"; a popen that fails gives an empty string, which
// fails that comparison too.
std::string Sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  pclose(p);
  return out;
}

// The scene the direct decomposer draws next.
const Draw *current = nullptr;

// Draws whatever current points to, so the tests set it just before the print command and clear it
// just after; it must not be null while a page is drawn. If no context comes back for the medium,
// the page's own context is used. kNoMorePages ends the document after this page.
PageStatus DirectPage(DecomposerInstance self, INT, INT) {
  Imager::Context c =
      DecomposerPageOrientation::ContextForMedium(self->context, {A("Interpress"), 1000.0f, 1}, 0.0f, 0.0f, nullptr);
  if (c == nullptr) c = self->context;
  (*current)(c);
  return kPageImaged | kNoMorePages;
}
// Ignores the job: the document's text plays no part in the drawing, and the instance always has
// one page.
DecomposerInstance DirectOpen(Decomposer, DecomposerJob) {
  auto *procs = ZM::New<DecomposerInstanceProcsRep>();
  procs->page = ZM::ProcOf<&DirectPage>();
  auto *i = ZM::New<DecomposerInstanceRep>();
  i->pageCount = 1;
  i->procs = procs;
  return i;
}

// The masters draw in points under one CONCATT.
void Points(Imager::Context c) { Imager::ConcatT(c, T::Scale(static_cast<REAL>(254.0 / 720000.0))); }

// The first point starts the trajectory and the others add lines. The last point is not joined
// back to the first, and an empty list gives nullptr.
P::Trajectory Poly(std::initializer_list<VEC> points) {
  P::Trajectory t = nullptr;
  for (VEC p : points) t = t == nullptr ? P::MoveTo(p) : P::LineTo(t, p);
  return t;
}
void Fill(Imager::Context c, P::Trajectory t, bool odd = false) { Imager::MaskFillTrajectory(c, t, odd); }
// The points are taken in pentagram order, so the edges cross and the middle is wound twice. It is
// filled by the nonzero rule and left open by the even-odd rule, which makes the two rules tell
// apart.
P::Trajectory StarPath() { return Poly({{300, 100}, {420, 460}, {110, 240}, {490, 240}, {180, 460}}); }

// The font is found at size 1 and then scaled by 24, which is 24 points once Points has been
// called. The lookup needs the fontdirectory switch to be set first.
void Courier(Imager::Context c) {
  Imager::SetFont(c, ImagerFont::Modify(ImagerFont::Find(Rope::FromCString("Zenth/PS/Courier"), 1), T::Scale(24)));
}
// Takes numbers and not a C string, so that codes such as 0x8a, which are shifts when xrel is set,
// pass through unchanged.
void Codes(Imager::Context c, std::vector<ImagerFont::ZChar> codes, bool xrel = false) {
  auto string = [&](ImagerFont::CharAction action) {
    for (ImagerFont::ZChar z : codes) action(z);
  };
  Imager::Show(c, Imager::ZStringProc(string), xrel);
}
void Text(Imager::Context c, const char *s) {
  std::vector<ImagerFont::ZChar> codes;
  // Without the cast, a character above 127 would turn negative where char is signed.
  for (const char *p = s; *p != 0; ++p) codes.push_back(static_cast<unsigned char>(*p));
  Codes(c, codes);
}

// A 4 x 6 pixel array of one sample a pixel, under a scale by 40.
Imager::PixelArray Pixels(CARD max, std::initializer_list<INT> samples) {
  SFBox box{{0, 0}, {4, 6}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(1, box, [max](INT) -> CARD { return max; });
  INT i = 0;
  for (INT v : samples) {
    // Samples come row by row, six to a row: number 7 goes to row 1, column 1. The box holds 24,
    // so a list may not be longer.
    ImagerSample::Put(map->layers[0], SFVec{i / 6, i % 6}, static_cast<ImagerSample::Word>(v));
    ++i;
  }
  Imager::PixelArray pa = ImagerPixelArray::FromPixelMap(map, box, 13, true);
  // Each pixel becomes a square of 40 units, so the 4 by 6 array covers 160 by 240, the rectangle
  // the images scene masks through it.
  pa->m = T::Scale(40);
  return pa;
}

// One scene drawn two ways. The name picks the master's source and also names the output files, so
// it must be unique; direct has to draw the same thing as that source, or the pages differ.
struct Scene {
  const char *name;  // tests/e2e/ip/NAME.ipsrc
  Draw direct;
};

// The list is static, so the address of a scene's direct drawing, kept in current, stays good
// while the print command runs.
const std::vector<Scene> &Scenes() {
  static const std::vector<Scene> scenes = {
      {"rects",
       [](Imager::Context c) {
         // Comes first in every scene, since the coordinates after it are in points: 72 is one
         // inch.
         Points(c);
         Imager::MaskRectangle(c, {72, 72, 144, 72});
         Imager::MaskRectangle(c, {300, 400, 100, 200});
         Imager::MaskRectangle(c, {100, 600, 20, 20});
       }},
      {"trapezoids",
       [](Imager::Context c) {
         Points(c);
         // The first shape has its parallel sides horizontal, at y 100 and 500; the second has
         // them vertical, at x 100 and 450.
         Fill(c, Poly({{100, 100}, {400, 100}, {350, 500}, {150, 500}}));
         Fill(c, Poly({{100, 550}, {100, 700}, {450, 750}, {450, 600}}));
       }},
      {"strokes",
       [](Imager::Context c) {
         Points(c);
         Imager::SetStrokeWidth(c, 12);
         // Declared outside both loops so that it keeps rising by 75 through all nine pairs of end
         // and joint, from 80 to 680, and no two strokes share a baseline.
         REAL y = 80;
         for (INT end = 0; end < 3; ++end)
           for (INT joint = 0; joint < 3; ++joint, y += 75) {
             Imager::SetStrokeEnd(c, end);
             Imager::SetStrokeJoint(c, joint);
             Imager::MaskStrokeTrajectory(c, Poly({{100, y}, {200, y + 50}, {300, y}, {400, y + 40}}), false);
           }
       }},
      {"dashes",
       [](Imager::Context c) {
         Points(c);
         Imager::SetStrokeWidth(c, 8);
         Imager::SetStrokeEnd(c, 1);
         // The pattern is fetched by index through a proc, so its count is passed separately. The
         // calls below cover a four-part pattern with an offset, a path with a corner, and a
         // slanted line with another stroke end.
         auto dash = [&](P::Trajectory t, std::vector<REAL> pattern, REAL offset, REAL length) {
           auto element = [&](INT i) { return pattern[static_cast<size_t>(i)]; };
           Imager::MaskDashedStrokeTrajectory(c, t, static_cast<INT>(pattern.size()), Imager::PatternProc(element),
                                              offset, length);
         };
         dash(Poly({{100, 100}, {500, 100}}), {30, 10, 8, 15}, 5, 0);
         dash(Poly({{100, 300}, {300, 500}, {500, 300}}), {40, 20}, 0, 0);
         Imager::SetStrokeEnd(c, 2);
         dash(Poly({{100, 600}, {500, 700}}), {50, 25}, 10, 0);
       }},
      {"curves",
       [](Imager::Context c) {
         Points(c);
         Fill(c, P::CurveTo(P::MoveTo({100, 100}), {200, 400}, {400, -100}, {500, 300}));
         // A concave outline: the corner at (300, 600) points inwards.
         Fill(c, Poly({{100, 500}, {300, 700}, {500, 500}, {300, 600}}));
       }},
      {"conics",
       [](Imager::Context c) {
         Points(c);
         // The last argument is the conic's shape ratio, and 0.5 gives a parabola.
         Fill(c, P::ConicTo(P::MoveTo({100, 400}), {300, 700}, {500, 400}, 0.5f));
         Fill(c, P::ArcTo(P::MoveTo({100, 100}), {200, 200}, {300, 100}));
         // Two half circles joined end to end: a full circle of radius 100 about (450, 150). The
         // line above gives a single half circle about (200, 100).
         Fill(c, P::ArcTo(P::ArcTo(P::MoveTo({350, 150}), {450, 250}, {550, 150}), {450, 50}, {350, 150}));
       }},
      {"fills",
       [](Imager::Context c) {
         Points(c);
         Fill(c, StarPath());
         Imager::ConcatT(c, T::Translate({0, 400}));
         Fill(c, StarPath(), true);
       }},
      {"clips",
       [](Imager::Context c) {
         Points(c);
         Imager::ClipRectangle(c, {100, 100, 300, 200}, false);
         P::Trajectory t = StarPath();
         auto path = [t](P::MoveToProc m, P::LineToProc l, P::CurveToProc cu, P::ConicToProc co, P::ArcToProc a) {
           P::MapTrajectory(t, m, l, cu, co, a);
         };
         // Clips add up, so the mask of 612 by 792 below shows only where the star and the
         // rectangle overlap. The path is replayed from the trajectory through the five procs.
         Imager::Clip(c, Imager::PathProc(path), true, false);
         Imager::MaskRectangle(c, {0, 0, 612, 792});
       }},
      {"images",
       [](Imager::Context c) {
         Points(c);
         // The save brings back the transformation and colour afterwards, so the rectangle drawn
         // next is solid and not shifted by 100.
         Imager::DoSave(c, [&] {
           Imager::ConcatT(c, T::Translate({100, 100}));
           Imager::SetSampledColor(c,
                                   Pixels(255, {0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255,
                                                0, 255, 255, 0, 255, 255, 0, 255, 255, 255, 255, 0}),
                                   T::Scale(1), ImagerColor::NewColorOperatorGrayLinear(255, 0, 0, nullptr));
           Imager::MaskRectangle(c, {0, 0, 160, 240});
         });
         Imager::MaskRectangle(c, {300, 400, 250, 300});
         for (INT clear = 0; clear < 2; ++clear)
           Imager::DoSave(c, [&] {
             // The images span x 250 to 410 and 420 to 580 while the solid rectangle runs from 300
             // to 550. Each one therefore lies partly on black and partly on bare page, where the
             // two settings of clear can be told apart.
             Imager::ConcatT(c, T::Translate({clear == 0 ? 250.0f : 420.0f, 450}));
             Imager::SetSampledBlack(
                 c, Pixels(1, {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1}), T::Scale(1),
                 clear != 0);
             Imager::MaskRectangle(c, {0, 0, 160, 240});
           });
       }},
      {"text",
       [](Imager::Context c) {
         Points(c);
         Courier(c);
         Imager::SetXY(c, {72, 600});
         Text(c, "Interpress text");
         Imager::SetXY(c, {72, 400});
         Text(c, "A");
         Imager::Space(c, 30);
         Text(c, "B");
       }},
      {"xrel",
       [](Imager::Context c) {
         Points(c);
         Courier(c);
         Imager::SetXY(c, {72, 600});
         Codes(c, {'A', 0x8a, 'B', 0x94, 'C'}, true);
         Imager::SetXY(c, {72, 500});
         // In Interpress's SHOWANDXREL every second code is a shift of its value less 128. Here
         // 148 moves 20 to the right after A, and 108 moves 20 back after B; above, 0x8a is 10 and
         // 0x94 is 20.
         Codes(c, {65, 148, 66, 108, 67}, true);
       }},
      {"correct",
       [](Imager::Context c) {
         Points(c);
         Courier(c);
         // Interpress defines CORRECT as two passes over its body, one to measure and one to draw,
         // so a body must do the same thing each time it is called.
         auto correct = [&](std::function<void()> body) { Imager::Correct(c, Imager::Action([&] { body(); })); };
         Imager::SetXY(c, {72, 600});
         Imager::SetCorrectMeasure(c, {300, 0});
         correct([&] { Text(c, "AB CD"); });
         Imager::SetXY(c, {72, 400});
         Imager::SetCorrectMeasure(c, {100, 0});
         correct([&] {
           Text(c, "A");
           Imager::Space(c, 20);
           Text(c, "B");
         });
         // Shown outside the corrected body, so its place on the page reveals where the correction
         // left the current position.
         Text(c, "C");
         Imager::SetXY(c, {72, 200});
         // No new measure is set, so the 100 from the line above still holds, this time for text
         // without a Space.
         correct([&] { Text(c, "ABC"); });
         Text(c, "D");
         Imager::SetXY(c, {72, 100});
         Imager::SetCorrectTolerance(c, {0.01f, 0});
         // Narrower than the text: at Courier's usual advance of 0.6, A and B take 28.8 points and
         // the Space 20, so this body has to shrink where the earlier ones stretch.
         Imager::SetCorrectMeasure(c, {30, 0});
         correct([&] {
           Text(c, "A");
           Imager::Space(c, 20);
           Text(c, "B");
         });
       }},
  };
  return scenes;
}

// The page of a TIFF file as a PBM (libtiff's reading through netpbm).
std::string Page(const std::string &tif) { return Sh("tifftopnm " + tif + " 2>/dev/null"); }

// The decomposer "IPDirect", which draws *current.
void RegisterDirect() {
  auto *procs = ZM::New<DecomposerProcsRep>();
  procs->open = ZM::ProcOf<&DirectOpen>();
  Register(ZM::New<DecomposerRep>(DecomposerRep{A("IPDirect"), Rope::FromCString("IPDirect"), procs, nullptr}));
}

TEST(IPPrintScenes, MastersPrintAsTheirScenesDrawnDirectly) {
  for (const char *tool : {"/usr/bin/tifftopnm", "/usr/bin/python3"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
  // Made before RegisterDirect, so that the test's own registration falls within its scope.
  RastelleTest::KeepDecomposers keep;
  RegisterDirect();
  std::string dir = TestTemp::ProcessDir("rastelle-ipprint-");
  ASSERT_FALSE(dir.empty());
  // The script's own output is discarded, leaving just the status to compare.
  ASSERT_EQ(Sh("bash " SOURCE_DIR "/scripts/fonts.sh " + dir + "/fonts >/dev/null 2>&1; echo $?"), "0\n");
  ImagerSwitches::Set(5, A("fontdirectory"), R(dir + "/fonts/"));
  std::ofstream(dir + "/doc") << "direct\n";
  for (const Scene &sc : Scenes()) {
    SCOPED_TRACE(sc.name);
    std::string ip = dir + "/" + sc.name + ".ip";
    // The source is passed to the assembler as one quoted argument, and its output becomes the
    // master.
    ASSERT_EQ(Sh(std::string("python3 " IPASM " \"$(cat " SOURCE_DIR "/tests/e2e/ip/") + sc.name + ".ipsrc)\" > " + ip +
                 "; echo $?"),
              "0\n");
    CommanderOps::DoCommandRopeResult r =
        CommanderOps::DoCommandRope(R("DummyPrint -tiff " + dir + "/" + sc.name + ".ip " + ip), nullptr, nullptr);
    std::string out = S(r.out);
    // Leaving off the first letter matches both "Error" and "error"; "arning" does the same for
    // warnings.
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_EQ(out.find("arning"), std::string::npos) << out;
    current = &sc.direct;
    // The -disp option names the decomposer, and the doc file is there only because the command
    // needs a document to print.
    r = CommanderOps::DoCommandRope(R("DummyPrint -tiff " + dir + "/" + sc.name + ".direct -disp IPDirect " + dir + "/doc"),
                                    nullptr, nullptr);
    current = nullptr;
    EXPECT_EQ(S(r.out).find("rror"), std::string::npos) << S(r.out);
    std::string master = Page(dir + "/" + sc.name + ".ip.p0001.tif");
    std::string direct = Page(dir + "/" + sc.name + ".direct.p0001.tif");
    // Page gives an empty string when the conversion fails, and two empty strings would compare
    // equal. The size check stops that, and it also makes sure there is a header to step over.
    ASSERT_GT(master.size(), 1000u) << out;
    ASSERT_GT(direct.size(), 1000u) << S(r.out);
    // Not a blank page: some byte of the bitmap has black.
    size_t header = master.find('\n', master.find('\n') + 1) + 1;
    EXPECT_NE(master.find_first_not_of(std::string(1, '\0'), header), std::string::npos);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bitmaps on a mismatch.
    EXPECT_TRUE(master == direct) << "the master's page differs from the direct drawing";
  }
}

// The writer's own font file (Create, PushFontDescription, Close: the grid
// typeface's description alone in the preamble) under the font directory,
// and a master the writer makes with that typeface under the name
// Zenth/Test/Grid, so that the master holds the name and FINDFONT, not the
// description.  Printed by DummyPrint -tiff, the master finds the file
// (no warning, no substitution) and its page equals the same text drawn
// directly with the typeface, at two sizes (the second through MODIFYFONT
// of a scale).
TEST(IPPrintScenes, WrittenFontFileFoundThroughThePrintCommand) {
  if (access("/usr/bin/tifftopnm", X_OK) != 0) GTEST_SKIP() << "tifftopnm missing";
  RastelleTest::KeepDecomposers keep;
  RegisterDirect();
  std::string dir = TestTemp::ProcessDir("rastelle-ipfontfile-");
  ASSERT_FALSE(dir.empty());
  const std::string root = dir + "/fonts/";
  // Parents come before children, since mkdir makes one level at a time.
  for (const std::string &d : {root, root + "zenth/", root + "zenth/test/"}) mkdir(d.c_str(), 0700);
  // The path is in lower case although the typeface is named Zenth/Test/Grid; the print below
  // succeeds only if the lookup matches the two.
  ImagerInterpress::Ref file = ImagerInterpress::Create(R(root + "zenth/test/grid.fis"));
  ImagerInterpress::PushFontDescription(file->state, IPTest::GridFont(1));
  ImagerInterpress::Close(file);
  ImagerSwitches::Set(5, A("fontdirectory"), R(root));
  ImagerTypeface::Typeface named = ZM::New<ImagerTypeface::TypefaceRep>();
  *named = *IPTest::GridFont(1)->typeface;
  // The rename is made on a copy, so the typeface that GridFont gives keeps its own name for the
  // direct drawing.
  named->name = R("Zenth/Test/Grid");
  // Two lines of the typeface's characters (65 .. 84), at 2 and 5 points.
  auto text = [](Imager::Context c, const std::function<ImagerFont::Font(REAL)> &font) {
    // One body serves both pages and only the source of the font differs, so a difference between
    // the pages comes from the font's route and not from the drawing calls.
    Points(c);
    Imager::SetFont(c, font(2));
    Imager::SetXY(c, {72, 600});
    Text(c, "ABCDEFGHIJKLMNOPQRST");
    Imager::SetFont(c, font(5));
    Imager::SetXY(c, {72, 400});
    Text(c, "TSRQPONMLKJIHGFEDCBA");
  };
  ImagerInterpress::Ref master = ImagerInterpress::Create(R(dir + "/grid.ip"));
  ImagerInterpress::DoPage(master, [&](Imager::Context c) {
    text(c, [&](REAL scale) { return ImagerTypeface::MakeFont(named, T::Scale(scale)); });
  });
  ImagerInterpress::Close(master);
  std::ifstream in(dir + "/grid.ip", std::ios::binary);
  const std::string tokens((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The master's raw bytes must contain the name but not characterMasks, a word of the
  // description. Otherwise the print would pass without ever needing the font file.
  EXPECT_NE(tokens.find("Grid"), std::string::npos);
  EXPECT_EQ(tokens.find("characterMasks"), std::string::npos) << "the master holds the description itself";
  // The first path is the output's stem and the second the input. Pages go to grid.ip.p0001.tif,
  // so the master itself is not overwritten.
  CommanderOps::DoCommandRopeResult r =
      CommanderOps::DoCommandRope(R("DummyPrint -tiff " + dir + "/grid.ip " + dir + "/grid.ip"), nullptr, nullptr);
  const std::string out = S(r.out);
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  // Takes the font straight from GridFont and not by name, so this page does not depend on the
  // font file.
  const Draw direct = [&](Imager::Context c) { text(c, [](REAL scale) { return IPTest::GridFont(scale); }); };
  current = &direct;
  std::ofstream(dir + "/doc") << "direct\n";
  r = CommanderOps::DoCommandRope(R("DummyPrint -tiff " + dir + "/grid.direct -disp IPDirect " + dir + "/doc"), nullptr,
                                  nullptr);
  current = nullptr;
  EXPECT_EQ(S(r.out).find("rror"), std::string::npos) << S(r.out);
  const std::string got = Page(dir + "/grid.ip.p0001.tif"), want = Page(dir + "/grid.direct.p0001.tif");
  ASSERT_GT(got.size(), 1000u) << out;
  ASSERT_GT(want.size(), 1000u);
  // A raw PBM starts with two lines, the magic number and the size, so the bitmap begins after the
  // second newline. Black is a 1 bit, so any byte that is not zero is ink; with the equality
  // below, checking one page covers both.
  const size_t header = want.find('\n', want.find('\n') + 1) + 1;
  EXPECT_NE(want.find_first_not_of(std::string(1, '\0'), header), std::string::npos) << "no ink";
  EXPECT_TRUE(got == want) << "the master's page differs from the direct drawing";
}

}  // namespace
