// The contone print context: its commands, output forms, constant and
// sampled colours, sampled blacks, and contone pages through the print
// command read back by libtiff's tools.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CommanderOps.h"
#include "DecomposerRegistry.h"
#include "EventBuffer.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerColorTestSupport.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerContone.h"
#include "ImagerDeviceColor.h"
#include "ImagerError.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "ProcessProps.h"
#include "RastelleColor.h"
#include "SystemSwitch.h"
#include "RastelleTestRegistry.h"
#include "TestTempDir.h"

namespace {

namespace S = ImagerSample;
namespace CT = ImagerContone;
using namespace DecomposerRegistry;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0, n = r == nullptr ? 0 : Rope::Length(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
struct CmdRun {
  std::string out, msg;
  bool failed;
};
CmdRun Cmd(const std::string &line) {
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R(line), nullptr, nullptr);
  return {Str(r.out), Str(r.out), r.result == Commander::Failure()};
}
List::LIST Names(std::initializer_list<const char *> names) {
  List::LIST l = nullptr;
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) l = List::Cons(A(*it), l);
  return l;
}

// A buffer of n 8-bit separations, H lines of W pixels, lines bpl bits apart.
ImagerPixel::PixelMap Buffer(INT n, INT H, INT W, INT bpl = 0) {
  S::SampleMap l[4] = {};
  for (INT i = 0; i < n; i++) {
    l[i] = S::NewSampleMap({{0, 0}, {H, W}}, 8, bpl);
    S::Clear(l[i]);
  }
  return ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3]);
}
Imager::Context Context(INT H, INT W) {
  return CT::Create({H, W}, 6, {300, 300}, true, false, nullptr, true, nullptr);
}
// The buffer's samples at (s, f), all separations.
std::vector<CARD> At(ImagerPixel::PixelMap pm, INT s, INT f) {
  std::vector<CARD> v;
  for (INT i = 0; i < pm->samplesPerPixel; i++) v.push_back(S::Get(pm->layers[i], {s, f}));
  return v;
}
// The page's "nonK" flag, put on the buffer as the page loop does.
BOOL *WithNonK(ImagerPixel::PixelMap pm) {
  BOOL *nonK = ZM::New<BOOL>(false);
  pm->propList = Atom::PutPropOnList(pm->propList, A("nonK"), nonK);
  return nonK;
}
void FillPage(Imager::Context c, ImagerColor::Color color) {
  Imager::SetColor(c, color);
  Imager::MaskRectangle(c, ImagerBackdoor::GetBounds(c));
}

TEST(ContoneCommands, InkLimitAndSwitches) {
  CT::SpecFromList(Names({"Black"}));  // the module is started
  Cmd("ImagerContoneImpl.limited");  // clears the counts the process's earlier pages made
  ASSERT_FALSE(Cmd("ImagerContoneImpl.inkLimitMethod := 1").failed);
  CmdRun r = Cmd("ImagerContoneImpl.TestInkLimit 200 200 200 0");
  EXPECT_EQ(r.out, "lim = 512, <200, 200, 200, 0> (600) -> <170, 170, 170, 0> (510)\n");
  // The limited counts: method 1 counted once; printed and cleared.
  EXPECT_EQ(Cmd("ImagerContoneImpl.limited").out, "limited counts, 0: 1\n");
  EXPECT_EQ(Cmd("ImagerContoneImpl.limited").out, "\n");
  r = Cmd("ImagerContoneImpl.inkLimit := 300");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.msg, "value must be in the range [382..1024]\n");
  EXPECT_EQ(Cmd("ImagerContoneImpl.inkLimit").out, "ImagerContoneImpl.inkLimit = 512\n");
  EXPECT_EQ(Cmd("ImagerContoneImpl.inkLimit := 600").out, "ImagerContoneImpl.inkLimit = 600\n");
  EXPECT_EQ(*static_cast<INT *>(SystemSwitch::Find(A("ImagerContone"), A("inkLimitValue"))), 600);
  EXPECT_FALSE(Cmd("ImagerContoneImpl.inkLimit := 512").failed);
  EXPECT_EQ(Cmd("ImagerContoneImpl.keepStats = TRUE").out, "ImagerContoneImpl.keepStats = TRUE\n");
  r = Cmd("ImagerContoneImpl.keepStats yes");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.msg, "Examine or set this parameter\nNo args to examine, or \":= <value>\" to set\n");
  // Method 2's two steps.
  INT out[4];
  const INT a[4] = {200, 200, 200, 100}, b[4] = {0, 0, 255, 255};
  CT::LimitPixel(2, 512, a, out);
  EXPECT_EQ(std::vector<INT>(out, out + 4), (std::vector<INT>{106, 106, 106, 194}));
  CT::LimitPixel(2, 382, b, out);
  EXPECT_EQ(std::vector<INT>(out, out + 4), (std::vector<INT>{0, 0, 54, 255}));
  CT::LimitPixel(0, 382, b, out);
  EXPECT_EQ(std::vector<INT>(out, out + 4), (std::vector<INT>{0, 0, 255, 255}));
  // Some statistics, printed once.
  Imager::Context c = Context(8, 32);
  ImagerPixel::PixelMap pm = Buffer(4, 8, 32);
  CT::SetOutputBuffer(c, pm, Names({"Cyan", "Magenta", "Yellow", "Black"}));
  FillPage(c, ImagerColor::ColorFromCMYK({1, 0, 0, 0}));
  r = Cmd("ImagerContoneImpl.Stats");
  EXPECT_NE(r.out.find("\n  bb: 1, 256"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  bb1: 1, 256"), std::string::npos) << r.out;
  EXPECT_EQ(Cmd("ImagerContoneImpl.Stats").out, "Stats\n");
  Cmd("ImagerContoneImpl.keepStats := false");
  Cmd("ImagerContoneImpl.inkLimitMethod := 0");
}

TEST(ContoneContext, OutputForms) {
  struct {
    std::initializer_list<const char *> names;
    INT form;
  } cases[] = {{{"Black"}, CT::kGray},
               {{"Gray"}, CT::kGray},
               {{"Black", "Yellow", "Cyan", "Magenta"}, CT::kCMYK},
               {{"Red", "Green", "Blue", "Black"}, CT::kRGB},
               {{"Intensity"}, CT::kIntensity}};
  for (const auto &k : cases) EXPECT_EQ(CT::SpecFromList(Names(k.names)), k.form);
  CARD code = 0;
  ZM::Catch([&] { CT::SpecFromList(Names({"Magenta"})); },
            [&](const ZM::Raised &r) {
              if (auto *e = r.ArgsOf(ImagerError::Error)) {
                code = CARD(e->code);
                EXPECT_EQ(Str(e->explanation), "unsupported output form");
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  EXPECT_EQ(code, 102u);
}

TEST(ContoneContext, ConstantColoursAndBuffers) {
  Imager::Context c = Context(16, 40);
  ImagerPixel::PixelMap pm = Buffer(4, 16, 40);
  // Before a buffer nothing is drawn.
  FillPage(c, ImagerColor::ColorFromCMYK({1, 1, 1, 1}));
  BOOL *nonK = WithNonK(pm);
  CT::SetOutputBuffer(c, pm, Names({"Cyan", "Magenta", "Yellow", "Black"}));
  EXPECT_EQ(At(pm, 3, 3), (std::vector<CARD>{0, 0, 0, 0}));
  EXPECT_NE(ImagerBackdoor::GetBufferColorOperator(c), nullptr);
  // Black only keeps nonK clear; cyan sets it.
  FillPage(c, ImagerColor::ColorFromCMYK({0, 0, 0, 0.5f}));
  EXPECT_EQ(At(pm, 15, 39), (std::vector<CARD>{0, 0, 0, 128}));
  EXPECT_FALSE(*nonK);
  Imager::SetColor(c, ImagerColor::ColorFromCMYK({1, 0, 0.2f, 0}));
  Imager::MaskRectangleI(c, 2, 3, 5, 1);
  EXPECT_TRUE(*nonK);
  INT painted = 0;
  for (INT s = 0; s < 16; s++)
    for (INT f = 0; f < 40; f++) painted += At(pm, s, f) == std::vector<CARD>{255, 0, 51, 0};
  EXPECT_EQ(painted, 5);
  // A buffer whose lines are not whole words goes through the general paths.
  Imager::Context g = Context(10, 20);
  ImagerPixel::PixelMap odd = Buffer(4, 10, 20, 168);
  CT::SetOutputBuffer(g, odd, Names({"Cyan", "Magenta", "Yellow", "Black"}));
  EXPECT_EQ(ImagerBackdoor::GetBufferColorOperator(g), nullptr);
  FillPage(g, ImagerColor::ColorFromCMYK({0, 1, 0, 0}));
  EXPECT_EQ(At(odd, 9, 19), (std::vector<CARD>{0, 255, 0, 0}));
  EXPECT_EQ(At(odd, 0, 0), (std::vector<CARD>{0, 255, 0, 0}));
  // Gray pages: 0 is no ink.
  Imager::Context k = Context(4, 32);
  ImagerPixel::PixelMap gray = Buffer(1, 4, 32);
  CT::SetOutputBuffer(k, gray, Names({"Black"}));
  FillPage(k, ImagerColor::ColorFromGray(0.25f));
  EXPECT_EQ(At(gray, 1, 1), (std::vector<CARD>{64}));
}

// A second buffer of the same form keeps the translated colours (a cache hit
// counts no new constant); forceBufferChange rebuilds them.
TEST(ContoneContext, ColourStateAcrossBuffers) {
  INT *consts = static_cast<INT *>(SystemSwitch::Find(A("ImagerContone"), A("hasNonKconst")));
  BOOL *force = static_cast<BOOL *>(SystemSwitch::Find(A("ImagerContone"), A("forceBufferChange")));
  Imager::Context c = Context(8, 32);
  ImagerColor::Color cyan = ImagerColor::ColorFromCMYK({1, 0, 0, 0});
  List::LIST names = Names({"Cyan", "Magenta", "Yellow", "Black"});
  INT round = 0;
  for (BOOL forced : {false, false, true}) {
    *force = forced;
    ImagerPixel::PixelMap pm = Buffer(4, 8, 32);
    CT::SetOutputBuffer(c, pm, names);
    const INT before = *consts;
    FillPage(c, cyan);
    EXPECT_EQ(At(pm, 4, 4), (std::vector<CARD>{255, 0, 0, 0}));
    EXPECT_EQ(*consts - before, round++ == 0 || forced ? 1 : 0) << forced;
  }
  *force = false;
}

// An opaque sampled black paints black where its bitmap is 1 and no ink
// where it is 0; a clear one paints only its 1s.
TEST(ContoneContext, SampledBlacks) {
  for (BOOL clear : {false, true}) {
    const INT H = 24, W = 32;
    Imager::Context c = Context(H, W);
    ImagerPixel::PixelMap pm = Buffer(4, H, W);
    BOOL *nonK = WithNonK(pm);
    CT::SetOutputBuffer(c, pm, Names({"Cyan", "Magenta", "Yellow", "Black"}));
    FillPage(c, ImagerColor::ColorFromCMYK({0, 0.5f, 0, 0}));
    *nonK = false;
    // The bitmap: 1 in the first 8 of every 16 pixels of a line, 24 lines of 32.
    S::SampleMap bits = S::NewSampleMap({{0, 0}, {H, W}}, 1);
    S::Clear(bits);
    for (INT s = 0; s < H; s++)
      for (INT f = 0; f < W; f++)
        if (f % 16 < 8) S::Put(bits, {s, f}, 1);
    ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(bits), bits->box, 6, true);
    const Imager::Rectangle b = ImagerBackdoor::GetBounds(c);
    Imager::DoSave(c, [&] {
      Imager::SetSampledBlack(c, pa, ImagerTransformation::Translate({b.x, b.y}), clear);
      Imager::MaskRectangle(c, b);
    });
    INT black = 0, none = 0, magenta = 0;
    for (INT s = 0; s < H; s++)
      for (INT f = 0; f < W; f++) {
        std::vector<CARD> v = At(pm, s, f);
        black += v == std::vector<CARD>{0, 0, 0, 255};
        none += v == std::vector<CARD>{0, 0, 0, 0};
        magenta += v == std::vector<CARD>{0, 128, 0, 0};
      }
    EXPECT_EQ(black, H * W / 2) << clear;
    EXPECT_EQ(clear ? magenta : none, H * W / 2) << clear;
    EXPECT_FALSE(*nonK) << "black only";
  }
}

// An RGB image whose pixels name their own row and column, drawn at an
// integer offset and turned a quarter, lands pixel for pixel: every source
// pixel exactly once, neighbours next to each other.
TEST(ContoneContext, SampledImagesPointSampled) {
  const INT H = 128, W = 128, IH = 40, IW = 30;
  ImagerPixel::PixelMap img = Buffer(3, IH, IW);
  for (INT s = 0; s < IH; s++)
    for (INT f = 0; f < IW; f++) {
      S::Put(img->layers[0], {s, f}, CARD(s * 5 + 10));
      S::Put(img->layers[1], {s, f}, CARD(f * 7 + 10));
      S::Put(img->layers[2], {s, f}, 77);
    }
  for (INT turn : {0, 1}) {
    Imager::Context c = Context(H, W);
    ImagerPixel::PixelMap pm = Buffer(3, H, W);
    CT::SetOutputBuffer(c, pm, Names({"Red", "Green", "Blue"}));
    Imager::DoSave(c, [&] {
      Imager::TranslateT(c, {61, 63});
      if (turn) Imager::RotateT(c, 90);
      Imager::DrawPixels(c, img, RastelleUtils::GetColorOp(3), {0, 0}, 6, {0, 0});
    });
    std::map<std::pair<INT, INT>, std::pair<INT, INT>> where;
    for (INT s = 0; s < H; s++)
      for (INT f = 0; f < W; f++) {
        std::vector<CARD> v = At(pm, s, f);
        if (v[2] != 77) continue;
        std::pair<INT, INT> src{(INT(v[0]) - 10) / 5, (INT(v[1]) - 10) / 7};
        EXPECT_EQ(where.count(src), 0u) << "twice";
        where[src] = {s, f};
      }
    ASSERT_EQ(INT(where.size()), IH * IW) << "turn " << turn;
    // One source step is one device step, the same everywhere.
    const auto o = where[{0, 0}], ds = where[{1, 0}], df = where[{0, 1}];
    const INT a = ds.first - o.first, bb = ds.second - o.second, cc = df.first - o.first, dd = df.second - o.second;
    EXPECT_EQ(std::abs(a) + std::abs(bb), 1);
    EXPECT_EQ(std::abs(cc) + std::abs(dd), 1);
    for (const auto &[src, dev] : where) {
      EXPECT_EQ(dev.first, o.first + src.first * a + src.second * cc);
      EXPECT_EQ(dev.second, o.second + src.first * bb + src.second * dd);
    }
    if (turn) EXPECT_EQ(a, 0) << "axes exchanged";
    else EXPECT_EQ(bb, 0) << "axes kept";
  }
}

// RGB and CMYK images on a CMYK page: the table translators give the bytes
// of the general path (with ink limiting on CMYK input), and are counted.
TEST(ContoneContext, FastTranslatorsMatchTheGeneralPath) {
  // The general path exactly: without the trilinear grid that the client run
  // registers, which interpolates between exact nodes.
  ImagerColorTest::KeepAccelerators keep;
  const ImagerColorTranslateWorks::Accelerator grid = ImagerColorTest::FindAccelerator("TrilinearTable");
  ImagerColorTranslateWorks::UnregisterAccelerators();
  for (ImagerColorTranslateWorks::AcceleratorList l = keep.kept; l != nullptr; l = l->rest)
    if (l->first != grid) ImagerColorTranslateWorks::RegisterAccelerator(l->first);
  const INT IH = 37, IW = 53;
  ImagerPixel::PixelMap rgb = Buffer(3, IH, IW), cmyk = Buffer(4, IH, IW);
  for (INT s = 0; s < IH; s++)
    for (INT f = 0; f < IW; f++) {
      for (INT i = 0; i < 3; i++) S::Put(rgb->layers[i], {s, f}, CARD((s * 7 + f * 13 + i * 101) % 256));
      for (INT i = 0; i < 4; i++) S::Put(cmyk->layers[i], {s, f}, CARD((s * 11 + f * 5 + i * 67) % 256));
    }
  ImagerColor::ColorOperator rgb255 = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  // With tables on the control: a curve on the first channel, black
  // generation and undercolour removal (every ink then depends on all three
  // inputs); without, each table is the identity or its complement.
  const REAL curve[3] = {0.0f, 0.7f, 1.0f}, bg[3] = {0.0f, 0.2f, 0.9f}, ucr[2] = {0.0f, 0.5f};
  auto setTables = [&](Imager::Context c) {
    namespace DC = ImagerDeviceColor;
    DC::DeviceColorControl control = DC::GetDeviceColorControl(ImagerRaster::GetDevice(c));
    DC::SetLookupTable(control, DC::kCyanOrRed, DC::MakeLookupTable(3, curve));
    DC::SetLookupTable(control, DC::kBlackGeneration, DC::MakeLookupTable(3, bg));
    DC::SetLookupTable(control, DC::kUndercolorRemoval, DC::MakeLookupTable(2, ucr));
  };
  // Method 0 limits nothing: the RGB loop then takes each ink from one input.
  for (bool tables : {false, true})
  for (INT method : {1, 0})
  for (auto [img, op, counter] : {std::tuple{rgb, 3, 7}, std::tuple{cmyk, 4, 9}}) {
    Cmd("ImagerContoneImpl.inkLimitMethod := " + std::to_string(method));
    ImagerPixel::PixelMap page[2];
    for (INT fast : {1, 0}) {
      Cmd(std::string("ImagerContoneImpl.tryFastTransform := ") + (fast ? "true" : "false"));
      const CT::StatsCounter before = CT::GetStats(counter), general = CT::GetStats(5);
      Imager::Context c = Context(64, 64);
      page[fast] = Buffer(4, 64, 64);
      CT::SetOutputBuffer(c, page[fast], Names({"Cyan", "Magenta", "Yellow", "Black"}));
      if (tables) setTables(c);
      Imager::DoSave(c, [&] {
        Imager::TranslateT(c, {5, 7});
        Imager::DrawPixels(c, img, op == 3 ? rgb255 : RastelleUtils::GetColorOp(op), {0, 0}, 6, {0, 0});
      });
      EXPECT_EQ(CT::GetStats(counter).count - before.count, fast ? 1u : 0u) << op;
      EXPECT_EQ(CT::GetStats(5).count - general.count, fast ? 0u : 1u) << op;
    }
    // The table route rounds each stage: with tables it may differ from the
    // general path by 1 (a pixel of the wrong place would differ by more).
    INT differ = 0, inked = 0, over = 0;
    for (INT s = 0; s < 64; s++)
      for (INT f = 0; f < 64; f++) {
        std::vector<CARD> a = At(page[0], s, f), b = At(page[1], s, f);
        for (INT i = 0; i < 4; i++) differ += a[i] > b[i] + (tables ? 1 : 0) || b[i] > a[i] + (tables ? 1 : 0);
        inked += a != std::vector<CARD>{0, 0, 0, 0};
        over += a[0] + a[1] + a[2] + a[3] > 512;
      }
    EXPECT_EQ(differ, 0) << op << " method " << method << " tables " << tables;
    EXPECT_EQ(inked, IH * IW) << op;
    if (op == 4 && method == 1) {
      EXPECT_EQ(over, 0) << "ink limited";
    }
  }
  Cmd("ImagerContoneImpl.tryFastTransform := true");
  Cmd("ImagerContoneImpl.inkLimitMethod := 0");
}

// The device colour control's properties reach the page: post tables
// (given in lightness, applied to ink) after every table translator and the
// general translation of the other operators; a "TonerSaver" REAL lightens
// the inks of CMYK colours translated afterwards.
TEST(ContoneContext, PostTablesAndTonerSaverFromTheControl) {
  const INT IH = 4, IW = 8;
  const INT cyan[IW] = {0, 100, 200, 254, 10, 60, 150, 240};
  ImagerPixel::PixelMap cmyk = Buffer(4, IH, IW), rgb = Buffer(3, IH, IW);
  for (INT s = 0; s < IH; s++)
    for (INT f = 0; f < IW; f++) {
      S::Put(cmyk->layers[0], {s, f}, CARD(cyan[f]));
      S::Put(cmyk->layers[1], {s, f}, CARD(20 * s));
      S::Put(rgb->layers[0], {s, f}, CARD(255 - cyan[f]));
      S::Put(rgb->layers[1], {s, f}, CARD(255 - 20 * s));
      S::Put(rgb->layers[2], {s, f}, 255);
    }
  const REAL half[2] = {0.5f, 1.0f};  // lightness 0.5 .. 1: at most half the ink
  ImagerDeviceColor::PostTables posts = ZM::New<ImagerDeviceColor::PostTablesRep>();
  posts->table[0] = ImagerDeviceColor::MakeLookupTable(2, half);
  ImagerColor::ColorOperator rgb255 = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  struct Case {
    const char *name;
    ImagerPixel::PixelMap image;
    ImagerColor::ColorOperator op;
  } cases[] = {{"CMYK tables", cmyk, RastelleUtils::GetColorOp(4)},
               {"RGB to CMYK tables", rgb, rgb255},
               {"general translation", rgb, RastelleUtils::GetColorOp(3)}};
  for (const Case &k : cases) {
    ImagerPixel::PixelMap page[2];
    for (INT post : {0, 1}) {
      Imager::Context c = Context(16, 16);
      page[post] = Buffer(4, 16, 16);
      CT::SetOutputBuffer(c, page[post], Names({"Cyan", "Magenta", "Yellow", "Black"}));
      ImagerDeviceColor::DeviceColorControl control =
          ImagerDeviceColor::GetDeviceColorControl(ImagerRaster::GetDevice(c));
      if (post) control->propList = Atom::PutPropOnList(control->propList, A("PostTables"), posts);
      Imager::DoSave(c, [&] {
        Imager::TranslateT(c, {2, 3});
        Imager::DrawPixels(c, k.image, k.op, {0, 0}, 6, {0, 0});
      });
    }
    for (INT s = 0; s < IH; s++)
      for (INT f = 0; f < IW; f++) {
        std::vector<CARD> plain = At(page[0], s + 2, f + 3), corrected = At(page[1], s + 2, f + 3);
        // Ink x is lightness 255 - x, mapped to 127.5 + (255 - x) / 2.
        const double x = plain[0];
        EXPECT_NEAR(double(corrected[0]), 255.0 - (127.5 + (255.0 - x) / 2), 0.5) << k.name << " " << x;
        EXPECT_EQ(corrected[1], plain[1]) << k.name;
        EXPECT_EQ(corrected[3], plain[3]) << k.name;
      }
    EXPECT_EQ(At(page[0], 2, 3)[0], 0u) << k.name;
    EXPECT_EQ(At(page[0], 2, 6)[0], 254u) << k.name;
  }

  // Toner saver 0.25: ink 200 becomes 150 (the switch is 0, so the
  // control's value counts); a value of another type is no toner saver.
  for (bool real : {true, false}) {
    Imager::Context c = Context(8, 32);
    ImagerPixel::PixelMap pm = Buffer(4, 8, 32);
    CT::SetOutputBuffer(c, pm, Names({"Cyan", "Magenta", "Yellow", "Black"}));
    ImagerDeviceColor::DeviceColorControl control =
        ImagerDeviceColor::GetDeviceColorControl(ImagerRaster::GetDevice(c));
    REF saver = real ? static_cast<REF>(ZM::New<REAL>(0.25f)) : static_cast<REF>(ZM::New<INT>(1));
    control->propList = Atom::PutPropOnList(control->propList, A("TonerSaver"), saver);
    FillPage(c, ImagerColor::ColorFromCMYK({200 / 255.0f, 0, 100 / 255.0f, 1}));
    EXPECT_EQ(At(pm, 4, 4), real ? (std::vector<CARD>{150, 0, 75, 191}) : (std::vector<CARD>{200, 0, 100, 255}));
    // Only CMYK colours are lightened: a gray keeps its black.
    Imager::SetGray(c, 0.5f);
    Imager::MaskRectangleI(c, 2, 3, 5, 1);
    INT gray = 0;
    for (INT s = 0; s < 8; s++)
      for (INT f = 0; f < 32; f++) gray += At(pm, s, f) == std::vector<CARD>{0, 0, 0, 128};
    EXPECT_EQ(gray, 5) << real;
  }
}

// Sampled colours translated by the context are its own ("Owner") and go
// back to the scratch pool at the next colour; the client's own maps, drawn
// with the buffer colour operator, are never given back.
TEST(ContoneContext, TranslatedMapsGoBackAtTheNextColour) {
  Imager::Context c = Context(16, 16);
  ImagerPixel::PixelMap pm = Buffer(4, 16, 16);
  CT::SetOutputBuffer(c, pm, Names({"Cyan", "Magenta", "Yellow", "Black"}));
  auto *cell = static_cast<ImagerColor::Color *>(
      Atom::GetPropFromList(ImagerRaster::GetDevice(c)->parm->propList, A("CurrentSampledColor")));
  ASSERT_NE(cell, nullptr);
  const ATOM owner = A("Owner");
  auto drawn = [&]() -> ImagerPixel::PixelMap {
    auto *sc = static_cast<ImagerColor::SampledColor>(*cell);
    return sc == nullptr ? nullptr
                         : static_cast<ImagerPixel::PixelMap>(Atom::GetPropFromList(sc->pa->propList, A("PixelMap")));
  };
  ImagerPixel::PixelMap rgb = Buffer(3, 4, 4), mine = Buffer(4, 4, 4);
  ImagerColor::ColorOperator rgb255 = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  Imager::DrawPixels(c, rgb, rgb255, {0, 0}, 6, {0, 0});
  ImagerPixel::PixelMap translated = drawn();
  ASSERT_NE(translated, nullptr);
  EXPECT_EQ(Atom::GetPropFromList(translated->propList, owner), A("ImagerContone"));
  ASSERT_NE(translated->layers[0], nullptr);
  FillPage(c, ImagerColor::ColorFromCMYK({0, 0, 0, 0}));
  EXPECT_EQ(translated->layers[0], nullptr) << "given back";
  EXPECT_EQ(Atom::GetPropFromList(translated->propList, owner), nullptr);
  // Device CMYK samples are drawn from the client's map itself.
  Imager::DrawPixels(c, mine, ImagerBackdoor::GetBufferColorOperator(c), {0, 0}, 6, {0, 0});
  EXPECT_EQ(drawn(), mine);
  FillPage(c, ImagerColor::ColorFromCMYK({0, 0, 0, 0}));
  for (INT i = 0; i < 4; i++) EXPECT_NE(mine->layers[i], nullptr) << i;
  EXPECT_EQ(mine->propList, nullptr);
}

// With noteNonK, why the page's flag was set goes to the process's event
// buffer; with warnOnLimit, every constant the ink limit changed.
TEST(ContoneContext, NonKAndInkLimitEvents) {
  BOOL *note = static_cast<BOOL *>(SystemSwitch::Find(A("ImagerContone"), A("noteNonK")));
  BOOL *warn = static_cast<BOOL *>(SystemSwitch::Find(A("ImagerContone"), A("warnOnLimit")));
  ASSERT_NE(note, nullptr);
  ASSERT_NE(warn, nullptr);
  EventBuffer::Manager m = EventBuffer::CreateManager(100);
  EventBuffer::Consumer consumer = EventBuffer::CreateConsumer(m);
  *note = *warn = true;
  Cmd("ImagerContoneImpl.inkLimitMethod := 1");
  ImagerColor::ConstantColor cyan = ImagerColor::ColorFromCMYK({1, 0, 0, 0});
  ImagerColor::ConstantColor heavy = ImagerColor::ColorFromCMYK({200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 0});
  ProcessProps::AddPropList(Atom::PutPropOnList(nullptr, A("EventBuffer"), m), [&] {
    Imager::Context c = Context(8, 32);
    ImagerPixel::PixelMap pm = Buffer(4, 8, 32);
    BOOL *nonK = WithNonK(pm);
    CT::SetOutputBuffer(c, pm, Names({"Cyan", "Magenta", "Yellow", "Black"}));
    FillPage(c, ImagerColor::ColorFromCMYK({0, 0, 0, 1}));
    FillPage(c, cyan);
    *nonK = false;
    FillPage(c, ImagerColor::ColorFromCMYK({0, 0, 0, 1}));
    FillPage(c, cyan);  // a cache hit: no samples in the text
    FillPage(c, heavy);
    EXPECT_EQ(At(pm, 1, 1), (std::vector<CARD>{170, 170, 170, 0}));
  });
  *note = *warn = false;
  Cmd("ImagerContoneImpl.inkLimitMethod := 0");
  const std::string op = Str(static_cast<ImagerColor::OpConstantColor>(cyan)->colorOperator->class_->name);
  const std::vector<std::string> expected = {
      "NoteNonK: init nonK=false",
      "NoteNonK: (constant 0.0 1.0 1.0) [255 0 0 0], " + op + " SetColor.constant",
      "NoteNonK: (constant 0.0 1.0 1.0), " + op + " SetColor.cache",
      "LimitColorPoint: c 200 m 200 y 200 k 0 sum 600; nc 170 nm 170 ny 170 nk 0 nsum 510\n   name " + op +
          " spp 4 limit"};
  std::vector<std::string> got;
  for (EventBuffer::Pulled e = EventBuffer::PullEvent(consumer, false); e.a != 0;
       e = EventBuffer::PullEvent(consumer, false)) {
    EXPECT_EQ(reinterpret_cast<ATOM>(e.a), A("ImagerContone"));
    got.push_back(Str(Atom::GetPName(reinterpret_cast<ATOM>(e.b))) + ":" + Str(reinterpret_cast<ROPE>(e.c)));
  }
  EXPECT_EQ(got, expected);
  EventBuffer::DestroyConsumer(consumer);
}

// With warnOnLimitRGB, each point of the RGB-to-CMYK limit grid over the
// limit is an Imager warning, and drawing goes on.
TEST(ContoneContext, RGBLimitWarnings) {
  BOOL *warn = static_cast<BOOL *>(SystemSwitch::Find(A("ImagerContone"), A("warnOnLimitRGB")));
  ASSERT_NE(warn, nullptr);
  *warn = true;
  Cmd("ImagerContoneImpl.inkLimit := 400");
  std::vector<std::string> texts;
  ImagerPixel::PixelMap rgb = Buffer(3, 2, 2);
  ImagerColor::ColorOperator rgb255 = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
  ZM::Catch(
      [&] {
        Imager::Context c = Context(8, 8);
        CT::SetOutputBuffer(c, Buffer(4, 8, 8), Names({"Cyan", "Magenta", "Yellow", "Black"}));
        Imager::DrawPixels(c, rgb, rgb255, {0, 0}, 6, {0, 0});
      },
      [&](const ZM::Raised &r) {
        if (auto *w = r.ArgsOf(ImagerError::Warning)) {
          EXPECT_EQ(CARD(w->code), 0u);
          texts.push_back(Str(w->explanation));
          return ZM::Resume();
        }
        return ZM::Reject();
      });
  *warn = false;
  Cmd("ImagerContoneImpl.inkLimit := 512");
  INT over = 0;
  for (INT c = 0; c < 256; c += 16)
    for (INT m = 0; m < 256; m += 16)
      for (INT y = 0; y < 256; y += 16) over += c + m + y > 400;
  EXPECT_EQ(INT(texts.size()), over);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "sum: 416, limit: 400, r: 0, g: 176, b: 240, c: 0, m: 176, y: 240, k: 0, x: 0, u: 0");
}

// ---- pages through the print command ----

ImagerColor::Color boxColor = nullptr;  // in a static: scanned by the collector

PageStatus BoxPage(DecomposerInstance self, INT, INT) {
  Imager::Context c = self->context;
  Imager::DoSave(c, [&] {
    Imager::ScaleT(c, 0.0254f / 300.0f);
    Imager::SetColor(c, boxColor);
    Imager::MaskRectangle(c, {30, 40, 100, 50});
  });
  return kPageImaged | kNoMorePages;
}
DecomposerInstance BoxOpen(Decomposer, DecomposerJob) {
  auto *procs = ZM::New<DecomposerInstanceProcsRep>();
  procs->page = ZM::ProcOf<&BoxPage>();
  auto *i = ZM::New<DecomposerInstanceRep>();
  i->pageCount = 1;
  i->procs = procs;
  return i;
}
std::string Shell(const std::string &cmd) {
  std::string out;
  if (FILE *f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
  }
  return out;
}
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A CMYK contone page: separated, 4 x 8 bits, PackBits; the box's pixels are
// the written row bytes (c, m, y, k) of its translated samples, black in K alone;
// the feedback line says " K" for a page of black only.
TEST(ContonePages, CmykTiffReadByLibtiff) {
  RastelleTest::KeepDecomposers keep;
  auto *procs = ZM::New<DecomposerProcsRep>();
  procs->open = ZM::ProcOf<&BoxOpen>();
  Register(ZM::New<DecomposerRep>(DecomposerRep{A("ContoneBox"), R("ContoneBox"), procs, nullptr}));
  const TestTemp::Dir temp("rastellecontone");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  const std::string doc = dir + "/page.doc";
  std::ofstream(doc) << "box\n";
  struct {
    ImagerColor::Color color;
    std::vector<uint8_t> pixel;
    bool blackOnly;
  } cases[] = {{ImagerColor::ColorFromCMYK({0, 0, 0, 0.5f}), {0, 0, 0, 128}, true},
               {ImagerColor::ColorFromCMYK({1, 0, 0.2f, 0.1f}), {255, 0, 51, 26}, false}};
  for (const auto &k : cases) {
    boxColor = k.color;
    const std::string prefix = dir + "/c";
    CmdRun r = Cmd("DummyPrint -w 1 -h 1 -prog -cmyk -contone 1 -disp ContoneBox -tiff " + prefix + " " + doc);
    ASSERT_FALSE(r.failed) << r.out;
    const std::string line = r.out.substr(r.out.find("  page 1"));
    EXPECT_EQ(line.find(" K\n") != std::string::npos, k.blackOnly) << r.out;
    const std::string tif = prefix + ".p0001.tif";
    const std::string info = Shell("tiffinfo " + tif + " 2>&1");
    EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
    EXPECT_NE(info.find("PackBits"), std::string::npos) << info;
    const std::string raw = dir + "/raw.tif";
    ASSERT_EQ(Shell("tiffcp -c none " + tif + " " + raw + " 2>&1"), "");
    // Width and height from tiffinfo; the one strip is the last W x H x 4 bytes.
    const size_t wAt = info.find("Image Width: "), lAt = info.find("Image Length: ");
    ASSERT_NE(wAt, std::string::npos);
    const INT W = std::atoi(info.c_str() + wAt + 13), H = std::atoi(info.c_str() + lAt + 14);
    ASSERT_EQ(W, 300);
    std::vector<uint8_t> bytes = ReadFile(raw);
    std::map<std::vector<uint8_t>, INT> count;
    // libtiff writes the strip first, right after the 8-byte header.
    ASSERT_GE(bytes.size(), size_t(8 + W * H * 4));
    for (INT i = 0; i < W * H; i++)
      count[std::vector<uint8_t>(bytes.begin() + 8 + 4 * i, bytes.begin() + 12 + 4 * i)]++;
    EXPECT_EQ(count[k.pixel], 100 * 50) << r.out;
    const std::vector<uint8_t> none{0, 0, 0, 0};
    EXPECT_EQ(count[none], W * H - 100 * 50);
  }
}

}  // namespace
namespace {
// A rectangle that is exactly a sampled colour's image is shown as one image
// (its lines copied through one-line maps): every pixel of it is painted.
TEST(ContoneContext, RectangleOverASampledImage) {
  for (auto [P, K] : {std::tuple{150, 150}, std::tuple{300, 150}, std::tuple{300, 20}}) {
    ImagerPixel::PixelMap img = Buffer(3, K, K);
    for (INT s = 0; s < K; s++)
      for (INT f = 0; f < K; f++) S::Put(img->layers[1], {s, f}, 200);
    Imager::Context c = Context(P, P);
    ImagerPixel::PixelMap pm = Buffer(4, P, P);
    CT::SetOutputBuffer(c, pm, Names({"Cyan", "Magenta", "Yellow", "Black"}));
    ImagerColor::ColorOperator rgb255 = ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr);
    ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(img, img->box, 6, true);
    Imager::SetSampledColor(c, pa, ImagerTransformation::Scale(1), rgb255);
    Imager::MaskRectangleI(c, 0, 0, K, K);
    INT painted = 0;
    for (INT s = 0; s < P; s++)
      for (INT f = 0; f < P; f++) painted += At(pm, s, f) == std::vector<CARD>{255, 55, 255, 0};
    EXPECT_EQ(painted, K * K) << P << " " << K;
  }
}
}  // namespace
