// The colour operators of the language on contone pages: device colours
// painted on the CMYK page, the colour getters (HSB against Python's
// colorsys), colour spaces and their errors, hostile spaces and screens
// refused before any work, halftones and screens with their bricks,
// transfers and colour-correction tables, the device transfer tables, the
// font cache limit, and setting recent colours without allocating.

#include <gtest/gtest.h>
#include <gc/gc.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ImagerBrickUtils.h"
#include "ImagerDeviceColor.h"
#include "PS2ColorOps.h"
#include "PS2ColorTestPage.h"
#include "PS2Graphics.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "ProcessProps.h"
#include "IO.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "SystemSwitch.h"

namespace {

using namespace PS2Prelude;
using namespace PS2Graphics;
using PS2ColorTest::OnPage;
using PS2ColorTest::Page;
using PS2ColorTest::Stack;

// Runs text on the page's instance: the stack, or "E" and the error's name.
std::string Ps(PS2Root root, const std::string &text) {
  // Run gives back the name of the error the text raised, or an empty string when it ended
  // normally, so the result of Ps is either the error or the values left on the stack, but not
  // both.
  std::string e = PS2ColorTest::Run(root, text);
  if (!e.empty()) {
    // A program that fails can leave operands behind. Dropping them gives the next program an
    // empty stack, which rows such as "0 0 setrgbcolor" with its expected stackunderflow depend
    // on.
    root->opCount = 0;
    return "E" + e;
  }
  // Callers run row after row on one instance and expect just the values of the current row, so
  // nothing may stay on the stack after this. Each value has a type letter in front: i for an
  // integer, r for a real, b for a boolean, and a with a length up to e around the elements of an
  // array.
  return Stack(root);
}

// Black generation and undercolor removal are set to empty procedures so that the conversion from
// RGB is predictable: 1 0 0 becomes cyan 0, magenta 1, yellow 1, and the common part, black, is 0.
// A gray of 0.5 goes to the black layer alone, as 0.5 x 255 = 127.5.
TEST(ColorOperators, DeviceColoursPaintTheirApplyValuesOnTheCMYKPage) {
  OnPage(4, [](const Page &p) {
    ASSERT_EQ("", Ps(p.root, "{} setblackgeneration {} setundercolorremoval "
                             "0.5 setgray 0 0 10 10 rectfill 1 0 0 setrgbcolor 10 0 10 10 rectfill "
                             "0.2 0.3 0.4 0.5 setcmykcolor 20 0 10 10 rectfill"));
    // Ink 0..255 of cyan, magenta, yellow and black in the middle of each box.
    const std::vector<REAL> expected[3] = {{0, 0, 0, 127.5f}, {0, 255, 255, 0}, {51, 76.5f, 102, 127.5f}};
    // Box number box covers x from 10 x box to 10 x box + 10, so the sample point is 5 units
    // inside and no edge can touch it. The tolerance of 1 accepts both 127 and 128 where the exact
    // ink is 127.5.
    for (int box = 0; box < 3; box++)
      for (int k = 0; k < 4; k++)
        EXPECT_NEAR(expected[box][k], p.At(k, 10 * box + 5, 5), 1.0) << "box " << box << " layer " << k;
    EXPECT_EQ(0, p.At(3, 35, 5));  // outside the boxes
  });
}

// The expected numbers follow the conversion rules of the language. With black generation 0.25 and
// undercolor removal 0.1, RGB 0.2 0.4 0.6 is first 0.8 0.6 0.4, then loses 0.1 each, which gives
// 0.7 0.5 0.3 and black 0.25. CMYK 0.2 0.3 0.4 0.5 gives red 1 - (0.2 + 0.5) = 0.3, and its gray
// is 0.3 x 0.3 + 0.59 x 0.2 + 0.11 x 0.1 = 0.219.
TEST(ColorOperators, GettersAcrossTheDeviceFamilies) {
  OnPage(1, [](const Page &p) {
    struct Row {
      const char *text, *expected;
    } rows[] = {
        {"1 0 0 setrgbcolor currentcmykcolor", "r0 r1 r1 r0"},
        {"{} setblackgeneration {} setundercolorremoval 1 0 0 setrgbcolor currentcmykcolor", "r0 r1 r1 r0"},
        {"{pop 0.25} setblackgeneration {pop 0.1} setundercolorremoval 0.2 0.4 0.6 setrgbcolor currentcmykcolor",
         "r0.7 r0.5 r0.3 r0.25"},
        {"{pop (x)} setblackgeneration 0.2 0.4 0.6 setrgbcolor currentcmykcolor", "Etypecheck"},
        {"0.2 0.3 0.4 0.5 setcmykcolor currentrgbcolor currentgray", "r0.3 r0.2 r0.1 r0.219"},
        {"1.5 setgray currentgray -3 setgray currentgray", "r1 r0"},
        {"0.5 setgray currentcmykcolor", "r0 r0 r0 r0.5"},
        {"/DeviceRGB setcolorspace currentcolorspace currentcolor", "a1 l446576696365524742 e r0 r0 r0"},
        {"[/DeviceCMYK] setcolorspace currentcolor 0.1 0.2 0.3 0.4 setcolor currentcolor",
         "r0 r0 r0 r1 r0.1 r0.2 r0.3 r0.4"},
        {"/Foo setcolorspace", "Eundefined"},
        {"5 setcolorspace", "Etypecheck"},
        {"[] setcolorspace", "Erangecheck"},
        {"[/Indexed /DeviceRGB] setcolorspace", "Erangecheck"},
        // A lookup table that is neither a string nor a procedure.
        {"[/Indexed /DeviceRGB 1 5] setcolorspace", "Etypecheck"},
        {"[/Indexed /DeviceGray 0 null] setcolorspace", "Etypecheck"},
        {"[5] setcolorspace", "Etypecheck"},
        {"(x) setgray", "Etypecheck"},
        {"0 0 setrgbcolor", "Estackunderflow"},
    };
    // The rows share one instance and run in this order. Operands are cleared between them, but
    // graphics state such as the black generation procedure stays, so a new row must set what its
    // result depends on.
    for (const Row &r : rows) EXPECT_EQ(r.expected, Ps(p.root, r.text)) << r.text;
  });
}

// The HSB operators against Python's colorsys, both ways.
std::vector<std::vector<float>> Colorsys(const std::string &function, const std::vector<std::string> &points) {
  // The script is one loop over a list of tuples: the point "0.3 0 0.8" is written as
  // "(0.3,0,0.8),". Python accepts the comma after the last tuple.
  std::string script = "import colorsys\nfor t in [";
  for (const std::string &q : points) {
    std::string t = q;
    // Each space becomes a comma, so the numbers of a point must be parted by exactly one space.
    // Two spaces would give an empty place in the tuple and a syntax error in the script.
    for (char &c : t)
      if (c == ' ') c = ',';
    script += "(" + t + "),";
  }
  script += "]:\n    print('%.6f %.6f %.6f' % colorsys." + function + "(*t))\n";
  // The process number in the name keeps test processes that run at the same time from overwriting
  // each other's script.
  const std::string path = ::testing::TempDir() + "hsb_oracle_" + std::to_string(getpid()) + ".py";
  // When the file cannot be written, Python finds no script and prints no numbers. The caller then
  // sees too few results and stops at its size check.
  if (FILE *f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::vector<std::vector<float>> out;
  // The option -I runs Python in isolated mode, so environment variables and the user's own
  // modules cannot replace colorsys.
  FILE *f = popen(("python3 -I " + path).c_str(), "r");
  if (f == nullptr) return out;
  // Reading ends at the first text that is not three numbers, or at the end of the output. A
  // script that failed part way therefore gives a shorter list instead of wrong values.
  float a, b, c;
  while (std::fscanf(f, "%f %f %f", &a, &b, &c) == 3) out.push_back({a, b, c});
  pclose(f);
  std::remove(path.c_str());
  return out;
}

// Turns the text of Ps into numbers: "r0.25 r1" gives 0.25 and 1. A word without the letter r,
// such as an integer or an error's name, becomes -99, a value no colour component has, so it
// cannot pass a comparison; a lone error name also fails the callers' check for three values.
std::vector<float> Reals(const std::string &stack) {
  std::vector<float> v;
  std::istringstream in(stack);
  std::string w;
  while (in >> w) v.push_back(w[0] == 'r' ? std::stof(w.substr(1)) : -99.0f);
  return v;
}

TEST(ColorOperators, HSBAgreesWithColorsys) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  const std::vector<std::string> hsb = {"0 1 1",     "0.3 0 0.8",  "0.5 0.5 0.5", "0.9 0.2 0.7", "0.1667 1 1",
                                        "0.6 0.8 0.3", "0.75 0.25 1", "0.4 1 0.6",  "0 0 0",       "0.99 1 1"};
  const std::vector<std::string> rgb = {"1 0 0",       "0 0 1",   "1 0 1",   "0.2 0.4 0.6",
                                        "0.9 0.9 0.1", "0.3 0.3 0.3", "0.1 0.8 0.8", "1 1 0"};
  // Both oracles run before the page is made, one Python process per direction. As an example, HSB
  // 0.5 0.5 0.5 has to come back as RGB 0.25 0.5 0.5.
  std::vector<std::vector<float>> toRGB = Colorsys("hsv_to_rgb", hsb), toHSB = Colorsys("rgb_to_hsv", rgb);
  // The loops below index the oracle's lists by point, so the sizes must match before the first
  // access.
  ASSERT_EQ(hsb.size(), toRGB.size());
  ASSERT_EQ(rgb.size(), toHSB.size());
  OnPage(1, [&](const Page &p) {
    for (size_t i = 0; i < hsb.size(); i++) {
      std::vector<float> got = Reals(Ps(p.root, hsb[i] + " sethsbcolor currentrgbcolor"));
      // Three values are required before got is indexed; after an error it would hold a single
      // element.
      ASSERT_EQ(3u, got.size()) << hsb[i];
      for (int k = 0; k < 3; k++) EXPECT_NEAR(toRGB[i][k], got[k], 1e-4) << hsb[i];
    }
    for (size_t i = 0; i < rgb.size(); i++) {
      std::vector<float> got = Reals(Ps(p.root, rgb[i] + " setrgbcolor currenthsbcolor"));
      ASSERT_EQ(3u, got.size()) << rgb[i];
      for (int k = 0; k < 3; k++) EXPECT_NEAR(toHSB[i][k], got[k], 1e-5) << rgb[i];
    }
    // 1 1 1 sethsbcolor is hue 0.
    EXPECT_EQ("r1 r0 r0", Ps(p.root, "1 1 1 sethsbcolor currentrgbcolor"));
  });
}

}  // namespace
namespace {

// Hostile requests fail before any work in proportion to what they ask for.
TEST(ColorOperators, HostileSpacesAndScreensFailFirst) {
  OnPage(1, [](const Page &p) {
    // In the first three rows "dup 1 2 index put" (or 2 2) stores the array in its own element, so
    // the base or alternative space is the space itself and following it would never end. A
    // threshold array of 100000 x 100000 would need 10^10 bytes, and a screen of 0.0001 lines per
    // inch has cells 10000 inches wide.
    struct Row {
      const char *text, *error;
    } rows[] = {
        {"[/Indexed null 1 <ff0000ff0000>] dup 1 2 index put setcolorspace", "limitcheck"},
        {"[/Separation /Spot null {}] dup 2 2 index put setcolorspace", "limitcheck"},
        {"[/Pattern null] dup 1 2 index put setcolorspace", "limitcheck"},
        {"<< /HalftoneType 3 /Width 0 /Height 2 /Thresholds <0001020304050607> >> sethalftone", "rangecheck"},
        {"<< /HalftoneType 3 /Width 100000 /Height 100000 /Thresholds <0001020304050607> >> sethalftone",
         "rangecheck"},
        {"<< /HalftoneType 3 /Width 4 /Height -2 /Thresholds <0001020304050607> >> sethalftone", "rangecheck"},
        {"0.0001 45 {pop} setscreen", "limitcheck"},
        {"<< /HalftoneType 1 /Frequency 0.0001 /Angle 0 /SpotFunction {pop} >> sethalftone", "limitcheck"},
        {"<< /HalftoneType 1 /Frequency 0 /Angle 0 /SpotFunction {pop} >> sethalftone", "undefinedresult"},
        {"0 45 {pop} setscreen", "undefinedresult"},
        {"-10 45 {pop} setscreen", "undefinedresult"},
    };
    for (const Row &r : rows) {
      // The collector's total counts bytes handed out since the process began and does not go down
      // when memory is collected, so the difference is what was allocated and not what is still in
      // use.
      const size_t before = GC_get_total_bytes();
      EXPECT_EQ(std::string("E") + r.error, Ps(p.root, r.text)) << r.text;
      // One megabyte leaves room for scanning and running the text, but not for work that grows
      // with the requested size. The right error alone would not show that the refusal came early
      // enough.
      EXPECT_LT(GC_get_total_bytes() - before, size_t(1) << 20) << r.text;
    }
  });
}

TEST(ColorOperators, HalftoneDictionariesAndTheirErrors) {
  OnPage(1, [](const Page &p) {
    // For x and y in -1..1 this leaves 1 - (x x x + y x y) on the stack: 1 at the centre of the
    // cell and -1 at its corners, so it stays within the range a spot function may return. The row
    // with {pop pop 2} leaves that range and is a rangecheck.
    const std::string spot = "/SpotFunction {dup mul exch dup mul add 1 exch sub} bind";
    // Several rows pin down how missing entries are filled in. A given /ActualFrequency 0 is
    // overwritten by the real 50. After a type 3 halftone, currentscreen answers 60 and 0 with the
    // dictionary in the place of the spot function. In a type 5 dictionary Black comes from Gray,
    // or from Cyan when there is no Gray (frequency 40, not Magenta's 41), and Cyan and Magenta
    // without Yellow are a typecheck.
    struct Row {
      std::string text, expected;
    } rows[] = {
        {"60 45 {dup mul exch dup mul add 1 exch sub} setscreen currentscreen length 3 1 roll", "i9 r60 r45"},
        {"currenthalftone dup /HalftoneType get exch dup /ActualFrequency get exch dup /Angle get exch /AccurateScreens get",
         "i1 r60 r45 bfalse"},
        {"<< /HalftoneType 1 /Frequency 50 /Angle 15 " + spot + " /ActualFrequency 0 >> dup sethalftone /ActualFrequency get",
         "r50"},
        {"<< /HalftoneType 1 /Frequency 50 " + spot + " >> sethalftone", "Etypecheck"},
        {"<< /HalftoneType 2 /RedFrequency 50 >> sethalftone", "Etypecheck"},
        {"<< /HalftoneType 3 /Width 4 /Height 2 >> sethalftone", "Etypecheck"},
        {"<< /HalftoneType 4 /RedWidth 4 >> sethalftone", "Etypecheck"},
        {"<< /HalftoneType 5 /Cyan << /HalftoneType 1 /Frequency 50 >> >> sethalftone", "Etypecheck"},
        {"<< /HalftoneType 6 >> sethalftone", "Erangecheck"},
        {"<< >> sethalftone", "Etypecheck"},
        {"<< /HalftoneType (1) >> sethalftone", "Etypecheck"},
        {"<< /HalftoneType 3 /Width 4 /Height 2 /Thresholds <0001020304050607> >> sethalftone "
         "currentscreen /HalftoneType get 3 1 roll currentcolorscreen 12 array astore dup 2 get exch dup 11 get "
         "3 -1 roll eq exch dup 0 get exch 1 get",
         "i3 r60 r0 btrue r60 r0"},
        {"50 45 {pop} 55 15 {pop} 60 75 {pop} 65 0 {pop} setcolorscreen currentcolorscreen 12 array astore "
         "dup 0 get exch dup 3 get exch dup 6 get exch dup 9 get exch 10 get",
         "r50 r55 r60 r65 r0"},
        {"<< /HalftoneType 5 /Gray << /HalftoneType 1 /Frequency 40 /Angle 0 " + spot +
             " >> >> sethalftone currenthalftone /HalftoneType get",
         "i1"},
        {"<< /HalftoneType 5 /Cyan << /HalftoneType 1 /Frequency 40 /Angle 0 " + spot +
             " >> /Magenta << /HalftoneType 1 /Frequency 41 /Angle 0 " + spot +
             " >> /Yellow << /HalftoneType 3 /Width 2 /Height 2 /Thresholds <00408000> >> >> sethalftone "
             "currenthalftone dup /HalftoneType get exch /Black get /Frequency get",
         "i5 r40"},
        {"<< /HalftoneType 5 /Cyan << /HalftoneType 1 /Frequency 40 /Angle 0 " + spot +
             " >> /Magenta << /HalftoneType 1 /Frequency 41 /Angle 0 " + spot + " >> >> sethalftone",
         "Etypecheck"},
        {"<< /HalftoneType 5 /Cyan << /HalftoneType 2 >> >> sethalftone", "Etypecheck"},
        {"/s << /HalftoneType 1 /Frequency 40 /Angle 0 " + spot + " >> def "
         "<< /HalftoneType 5 /Gray << /HalftoneType 3 /Width 2 /Height 2 /Thresholds <00408000> >> /Red s /Green s /Blue s >> "
         "sethalftone currenthalftone dup sethalftone /HalftoneType get currenthalftone /Black get /HalftoneType get",
         "i5 i3"},
        {"60 45 {pop pop 2} setscreen", "Erangecheck"},
        {"60 45 (x) setscreen", "Etypecheck"},
        {"60 45 << /HalftoneType 3 /Width 2 /Height 2 /Thresholds <00408000> >> setscreen currenthalftone /Width get",
         "i2"},
    };
    // A halftone set by one row is still current in the next, so rows that ask for the current
    // screen first set their own or follow the row that did.
    for (const Row &r : rows) EXPECT_EQ(r.expected, Ps(p.root, r.text)) << r.text;
  });
}

// The threshold sampler: the first coordinate picks the row.
TEST(ColorOperators, ThresholdSamplerPicksRowThenColumn) {
  OnPage(1, [](const Page &p) {
    // Width 4 and height 2 make the two readings of the coordinates differ; in a square array of
    // equal rows a swap could go unnoticed. The thresholds count from 0 to 7, so each value names
    // its place as row x 4 + column.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "<< /HalftoneType 3 /Width 4 /Height 2 /Thresholds <0001020304050607> >> sethalftone"));
    auto *c = static_cast<ScreenComponent>(CurrentScreen(p.h).screens[3]);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0.0f, c->threshold(c->object, c->width, -1, -1));
    // A coordinate of exactly 1 must fall into the last row and column, here row 1 and column 3,
    // and not one past them.
    EXPECT_EQ(7.0f / 255.0f, c->threshold(c->object, c->width, 1, 1));
    // The coordinates 0 and -1 pick row 1 and column 0, hence 1 x 4 + 0 = 4. If the first
    // coordinate chose the column, the result would be column 2 of row 0, the value 2.
    EXPECT_EQ(4.0f / 255.0f, c->threshold(c->object, c->width, 0, -1));
  });
}

TEST(ColorOperators, ScreensBuildBricksOnlyWhenTheyChange) {
  OnPage(1, [](const Page &p) {
    // With bind the procedure holds the operators themselves and not names that could be
    // redefined, which is what lets the interpreter take it as giving the same result each time.
    const char *pure = "60 45 {dup mul exch dup mul add 1 exch sub} bind setscreen";
    ASSERT_EQ("", PS2ColorTest::Run(p.root, pure));
    REF props = p.h->state->halftoneProperties;
    ASSERT_NE(nullptr, props);
    auto *hp = static_cast<ImagerBrickUtils::HalftoneProperties>(props);
    // One screen for all colours is a single list element with separation 0, not four elements
    // with equal bricks.
    EXPECT_EQ(0, hp->separation);
    EXPECT_EQ(nullptr, hp->next);
    // The change bits are cleared by hand so that whatever the second setscreen reports can be
    // told from what the first one did.
    p.h->state->changes = 0;
    ASSERT_EQ("", PS2ColorTest::Run(p.root, pure));
    // The comparison is of pointers: the old list itself has to stay in the state, since an equal
    // but newly built list would mean the work was done again.
    EXPECT_EQ(props, p.h->state->halftoneProperties);
    EXPECT_EQ(0u, p.h->state->changes);
    // An unbound spot function is not known to be pure: built again.
    const char *impure = "60 45 {dup mul exch dup mul add 1 exch sub} setscreen";
    ASSERT_EQ("", PS2ColorTest::Run(p.root, impure));
    REF again = p.h->state->halftoneProperties;
    ASSERT_EQ("", PS2ColorTest::Run(p.root, impure));
    // The list from the first impure setting is still held in again while the second is built, so
    // the collector cannot reuse its address and make two different lists look the same.
    EXPECT_NE(again, p.h->state->halftoneProperties);
    EXPECT_NE(0u, p.h->state->changes & GS::kScreenChanged);
    // Four screens: separations 1, 2, 3 for red, green, blue, 0 for gray, in order.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "50 45 {pop} 55 15 {pop} 60 75 {pop} 65 0 {pop} setcolorscreen"));
    // The numbers are collected from the head of the list on. The gray screen, given last to
    // setcolorscreen, comes first and red, given first, comes last, hence 0, 3, 2, 1.
    std::vector<INT> seps;
    for (auto *e = static_cast<ImagerBrickUtils::HalftoneProperties>(p.h->state->halftoneProperties); e != nullptr;
         e = e->next)
      seps.push_back(e->separation);
    EXPECT_EQ((std::vector<INT>{0, 3, 2, 1}), seps);
  });
  // The relative error of the bricks follows the resolution.
  for (auto [dpi, error] : {std::pair<REAL, REAL>{600, 1.11f}, {300, 0.5f}, {72, 0.5f}})
    OnPage(1, [&](const Page &p) { EXPECT_EQ(error, GS::ScreenAllowedRelativeError(p.h)) << dpi; }, 40, 40, dpi);
  // A 60-line screen at 600 dpi: the brick holds whole cells of about 10 x 10 pixels rotated by 45 degrees.
  OnPage(
      1,
      [&](const Page &p) {
        // The resolution of 600 is what gives the cell its size: 600 / 60 = 10 pixels a side,
        // about 100 pixels in area.
        ASSERT_EQ("", PS2ColorTest::Run(p.root, "60 45 {dup mul exch dup mul add 1 exch sub} bind setscreen"));
        auto *hp = static_cast<ImagerBrickUtils::HalftoneProperties>(p.h->state->halftoneProperties);
        ASSERT_NE(nullptr, hp);
        ImagerBrick::Brick b = hp->brick;
        // The sample count is the product of the two extents of the brick's box. The bound of 50
        // below is a low floor, half the area of one cell, so it does not tie the test to an exact
        // brick shape.
        INT n = (b->sampleMap->box.max.s - b->sampleMap->box.min.s) * (b->sampleMap->box.max.f - b->sampleMap->box.min.f);
        EXPECT_GE(n, 50);
        EXPECT_EQ(255u, b->maxSample);
      },
      40, 40, 600);
}

TEST(ColorOperators, TransfersAndCorrectionTables) {
  OnPage(1, [](const Page &p) {
    // The procedure {0.5 mul} has length 2 and {} has length 0, so the lengths tell which one came
    // back. The second row shows that currenttransfer answers the fourth procedure, the gray one,
    // and the underflow row gives three procedures where four are needed.
    struct Row {
      const char *text, *expected;
    } rows[] = {
        {"{0.5 mul} settransfer currentcolortransfer 4 {length 4 1 roll} repeat", "i2 i2 i2 i2"},
        {"{} {} {} {0.5 mul} setcolortransfer currenttransfer length", "i2"},
        {"(x) settransfer", "Etypecheck"},
        {"/x settransfer", "Etypecheck"},
        {"{} {} {} setcolortransfer", "Estackunderflow"},
        {"{pop 2} setblackgeneration currentblackgeneration length", "i2"},
        {"{pop (x)} setundercolorremoval", "Etypecheck"},
    };
    for (const Row &r : rows) EXPECT_EQ(r.expected, Ps(p.root, r.text)) << r.text;
    // The state keeps its tables as plain references, so the cast here is unchecked and the caller
    // must pass a table of this type that is not null.
    auto entry = [](REF t, int i) { return static_cast<ImagerColor::SampleEncoding>(t)->entry[i]; };
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "{pop 2} setblackgeneration {pop -2} setundercolorremoval"));
    // The two tables have different limits: black generation is held to 0..1, so 2 becomes 1,
    // while undercolor removal may be negative down to -1, so -2 becomes -1. The first, a middle
    // and the last of the 256 entries are looked at.
    for (int i : {0, 100, 255}) {
      EXPECT_EQ(1.0f, entry(p.h->state->blackGenerationTable, i));
      EXPECT_EQ(-1.0f, entry(p.h->state->underColorRemovalTable, i));
    }
    // The same procedure again: sampled, but the table and the change bits stay.
    REF bg = p.h->state->blackGenerationTable;
    p.h->state->changes = 0;
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "{pop 2} setblackgeneration"));
    // The same table by address, since code that compares pointers to find out what changed would
    // otherwise see a new one.
    EXPECT_EQ(bg, p.h->state->blackGenerationTable);
    EXPECT_EQ(0u, p.h->state->changes);
    // Identity procedures: no encoding; one other procedure: three identity
    // tables and its own; equal neighbours share a table.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "{} settransfer"));
    EXPECT_EQ(nullptr, p.h->state->transferEncoding);
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "{} {} {} {1 exch sub} setcolortransfer"));
    auto *e = static_cast<TransferEncoding>(p.h->state->transferEncoding);
    ASSERT_NE(nullptr, e);
    // Sharing is checked by address along neighbours: 0, 1 and 2 come from identity procedures,
    // while 3 comes from {1 exch sub} and runs from 1 at entry 0 down to 0 at entry 255.
    EXPECT_EQ(e->tables[0], e->tables[1]);
    EXPECT_EQ(e->tables[1], e->tables[2]);
    EXPECT_NE(e->tables[2], e->tables[3]);
    EXPECT_EQ(1.0f, e->tables[3]->entry[0]);
    EXPECT_EQ(0.0f, e->tables[3]->entry[255]);
    // Entry i of an identity table holds i / 255, which shows that the table is filled with real
    // values even though its procedure does nothing.
    EXPECT_FLOAT_EQ(128.0f / 255.0f, e->tables[0]->entry[128]);
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "/f {0.5 mul} def /f load dup {} {} setcolortransfer"));
    // The pointer has to be fetched from the state again, as e still refers to the encoding of the
    // setting before.
    e = static_cast<TransferEncoding>(p.h->state->transferEncoding);
    EXPECT_EQ(e->tables[0], e->tables[1]);
    EXPECT_FLOAT_EQ(0.5f, e->tables[0]->entry[255]);
    // Results beyond 0..1 are clamped.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "{pop 1.7} {pop -2} {pop 1} {} setcolortransfer"));
    e = static_cast<TransferEncoding>(p.h->state->transferEncoding);
    EXPECT_EQ(1.0f, e->tables[0]->entry[3]);
    EXPECT_EQ(0.0f, e->tables[1]->entry[3]);
    EXPECT_EQ(1.0f, e->tables[2]->entry[3]);
    // Painting hands the tables to the device's colour control: one table
    // for all four separations when the four procedures are one.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "{1 exch sub} settransfer 0 0 1 1 rectfill"));
    // The painting operator in the program above must come first: setting the transfer alone
    // changes the graphics state, and the control is looked at for what painting passed on.
    ImagerDeviceColor::DeviceColorControl c = PS2ColorOps::CurrentColorControl(p.h);
    ASSERT_NE(nullptr, c);
    for (int i = 0; i < 4; i++) {
      ASSERT_NE(nullptr, c->table[i]);
      EXPECT_FLOAT_EQ(1.0f, ImagerDeviceColor::LookupReal(c->table[i], 0.0f));
      EXPECT_FLOAT_EQ(0.25f, ImagerDeviceColor::LookupReal(c->table[i], 0.75f));
    }
    // The table of slot 0 and that of slot 3 are one object, so the sharing made in the graphics
    // state survives the way to the device.
    EXPECT_EQ(c->table[0], c->table[3]);
  });
}

// The process-wide lookup cache: one table per encoding and base, by value
// only with tryEncodingVal; a relative transfer composes with the base.
TEST(ColorOperators, LookupTablesFromTheCache) {
  // Makes a new encoding object from the listed values on each call. Two calls with equal values
  // therefore give objects that differ by address, which the cache checks below need.
  auto table = [](std::initializer_list<REAL> v) {
    ImagerColor::SampleEncoding e = ZM::New<ImagerColor::SampleEncodingRep>(
        ImagerColor::SampleEncodingRep{static_cast<INT>(v.size()), ZM::NewUntraced<REAL>(v.size())});
    INT i = 0;
    for (REAL x : v) e->entry[i++] = x;
    return e;
  };
  ImagerColor::SampleEncoding a = table({0.0f, 0.25f, 1.0f}), b = table({0.0f, 0.25f, 1.0f});
  // No base and no encoding means no transfer at all, and the answer is a null table, not an
  // identity table.
  EXPECT_EQ(nullptr, GR::EncodingToLookup(nullptr, nullptr));
  ImagerDeviceColor::LookupTable ta = GR::EncodingToLookup(nullptr, a);
  ASSERT_NE(nullptr, ta);
  EXPECT_EQ(ta, GR::EncodingToLookup(nullptr, a));
  // The values of b equal those of a, but with tryEncodingVal off the cache goes by the object, so
  // b gets a table of its own.
  EXPECT_NE(ta, GR::EncodingToLookup(nullptr, b));
  // The switches belong to the whole process. Each one is turned back off right after the call
  // that needs it, or the later checks here and other tests would run in the wrong mode.
  BOOL *tryVal = GR::Switches().tryEncodingVal;
  *tryVal = true;
  ImagerDeviceColor::LookupTable tc = table({0.0f, 0.5f, 0.9f});
  // Two objects with the same values: the second finds the table of the first because
  // tryEncodingVal is on while both are looked up.
  ImagerColor::SampleEncoding c1 = table({0.0f, 0.75f, 1.0f}), c2 = table({0.0f, 0.75f, 1.0f});
  ImagerDeviceColor::LookupTable t1 = GR::EncodingToLookup(tc, c1);
  EXPECT_EQ(t1, GR::EncodingToLookup(tc, c2));
  *tryVal = false;
  // Relative: the base looked up at the encoding's value; swapped: the
  // encoding at the base's value.
  EXPECT_FLOAT_EQ(ImagerDeviceColor::LookupReal(tc, 0.75f), t1->entry[1]);
  BOOL *swap = GR::Switches().swapRelativeTransfers;
  *swap = true;
  // The encoding is a fresh object holding the values of c1. Passing c1 itself could find the
  // table already cached for it, made in the other order of composition.
  ImagerDeviceColor::LookupTable t2 = GR::EncodingToLookup(tc, table({0.0f, 0.75f, 1.0f}));
  *swap = false;
  // The middle entry of the base is 0.5, and c1 is looked up there, at its own middle value of
  // 0.75.
  EXPECT_FLOAT_EQ(ImagerDeviceColor::LookupReal(c1, 0.5f), t2->entry[1]);
}

TEST(ColorOperators, FontCacheLimitInWords) {
  OnPage(1, [](const Page &p) {
    // The status is kept so that the limit can be put back at the end; the test would otherwise
    // leave a font cache of a few bytes behind.
    CacheStatusResult before = CacheStatus(p.h);
    SetCacheLimit(p.h, 10);
    // A limit is counted in whole words of four bytes and rounded up: 10 bytes need three words,
    // and 3 x 4 = 12.
    EXPECT_EQ(12, CacheStatus(p.h).values[6]);
    EXPECT_EQ(65535, CacheStatus(p.h).values[0]);
    SetCacheParams(p.h, CacheParams{{100, 4000, 0, 0, 0}});
    CacheParams now = CurrentCacheParams(p.h);
    EXPECT_EQ(100, now.values[0]);
    EXPECT_EQ(4000, now.values[1]);
    SetCacheLimit(p.h, before.values[6]);
  });
}

// Setting recent colours allocates nothing once they are in the colour
// table: 10^6 changes over 16 colours.
TEST(ColorOperators, RecentColoursAllocateNothing) {
  OnPage(3, [](const Page &p) {
    // The array cs holds 16 colours of three numbers, for i from 0 to 15: i / 15, i mod 2 and (i
    // mod 4) / 3. One pass of run sets each of them once by offsets 0, 3 up to 45. The two passes
    // made here bring the colours into the table before anything is measured.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "/cs [ 0 1 15 { dup 15 div exch dup 2 mod exch 4 mod 3 div } for ] def "
                              "/run { { 0 3 45 { cs exch 3 getinterval aload pop setrgbcolor } for } repeat } def 2 run"));
    // Nothing per change: one colour value a change would be 40 MB, and even
    // one byte a change 1 MB.  The program's own text, the executor's
    // periodic polls and whatever the process's other threads allocate in
    // the meantime (the count is the whole heap's) stay far below 64 KB.
    const size_t start = GC_get_total_bytes();
    // 62500 passes over 16 colours are the 10^6 changes.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "62500 run"));
    EXPECT_LT(GC_get_total_bytes() - start, 65536u);
    // The last colour of a pass is i = 15, which gives 15 / 15, 1 and 3 / 3. It shows that the
    // loop really ran to its end and set colours.
    EXPECT_EQ("r1 r1 r1", Ps(p.root, "currentrgbcolor"));
  });
}

}  // namespace
namespace {

TEST(ColorOperators, IndexedAndSeparationSpaces) {
  OnPage(3, [](const Page &p) {
    // An index must be an integer, so 0.5 and the limit 1.0 are typechecks, while 5000 and -1 are
    // integers out of range. A Separation space starts with tint 1 and returns a tint of 1.5
    // unchanged. currentgray, currentrgbcolor and currentcmykcolor do not go through the
    // alternative space: they answer black, even where the tint transform gives red.
    struct Row {
      const char *text, *expected;
    } rows[] = {
        {"[/Indexed /DeviceRGB 1 <ff00000000ff>] setcolorspace currentcolor 1 setcolor currentcolor", "i0 i1"},
        {"[/Indexed /DeviceRGB 1 <ff00000000ff>] setcolorspace 0.5 setcolor", "Etypecheck"},
        {"[/Indexed /DeviceRGB 5000 {pop 0 0 0}] setcolorspace", "Erangecheck"},
        {"[/Indexed /DeviceRGB -1 <>] setcolorspace", "Erangecheck"},
        {"[/Indexed /DeviceRGB 1.0 <ff00000000ff>] setcolorspace", "Etypecheck"},
        {"[/Indexed /DeviceGray 3 {pop (x)}] setcolorspace", "Etypecheck"},
        {"[/Indexed [/Indexed /DeviceGray 1 <00ff>] 1 <0001>] setcolorspace", "Erangecheck"},
        {"[/Separation /Spot /DeviceGray {}] setcolorspace currentcolor 1.5 setcolor currentcolor currentgray",
         "r1 r1.5 r0"},
        {"[/Separation /Spot /DeviceGray 5] setcolorspace", "Etypecheck"},
        {"[/Separation /Spot /DeviceRGB {pop 1 0 0}] setcolorspace currentrgbcolor currentcmykcolor",
         "r0 r0 r0 r0 r0 r0 r1"},
    };
    for (const Row &r : rows) EXPECT_EQ(r.expected, Ps(p.root, r.text)) << r.text;
    // Sets a space and hands back the operator object now in the state. The checks compare these
    // pointers, so equality means the object was found again and not merely that the colours
    // agree.
    auto op = [&](const char *space) {
      EXPECT_EQ("", PS2ColorTest::Run(p.root, space));
      return p.h->state->colorOperator;
    };
    // A string lookup set twice finds its operator again; a procedure runs again.
    EXPECT_EQ(op("[/Indexed /DeviceRGB 1 <ff00000000ff>] setcolorspace"),
              op("[/Indexed /DeviceRGB 1 (\\377\\000\\000\\000\\000\\377)] setcolorspace"));
    // The counter n shows how often the lookup procedure ran, and the fixed result 0 0 0 gives
    // both settings the same table. The operators below must still differ, as a procedure can have
    // side effects.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "/n 0 def /look {pop /n n 1 add def 0 0 0} def"));
    ImagerColor::ColorOperator a = op("[/Indexed /DeviceRGB 1 /look load] setcolorspace");
    EXPECT_NE(a, op("[/Indexed /DeviceRGB 1 /look load] setcolorspace"));
    // The highest index is 1, so each setting calls the procedure for 0 and 1. Two settings make
    // four calls.
    EXPECT_EQ("i4", Ps(p.root, "n"));
    // Equal tint transforms that are different objects share an operator.
    EXPECT_EQ(op("[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace"),
              op("[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace"));
    // The colorant's name is part of what identifies the operator, even where the alternative
    // space and the transform are equal.
    EXPECT_NE(op("[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace"),
              op("[/Separation /Other /DeviceGray {1 exch sub}] setcolorspace"));
    // The tint is rounded to its entry: 0.5 reads entry 128, 1000 - 1000 x (1 - 128/255).
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace"));
    // A tint is first clamped to 0..1 and then scaled: 0.5 x 255 = 127.5 rounds to entry 128, 1.5
    // ends at entry 255 and -1 at entry 0. The exact answer for 0.5 is therefore 1 - 128/255,
    // about 0.498, and the narrow tolerance would reject a plain 0.5.
    for (auto [tint, entry] : {std::pair<REAL, int>{0.5f, 128}, {1.5f, 255}, {-1.0f, 0}}) {
      ImagerColor::ColorPoint pt =
          ImagerColorPrivate::TransformConstantColor(ImagerColor::NarrowToOpConstantColor(
                                                         PS2ColorOps::ColorFromSeparation(p.h, tint)),
                                                     ImagerColor::kY);
      EXPECT_NEAR(1.0f - static_cast<REAL>(entry) / 255.0f, (*pt)[0], 1e-6) << tint;  // gray 1 - i/255
      // The point has to be read before it is given back here, because its storage may be used
      // again afterwards.
      ImagerColorPrivate::DestroyColorPoint(pt);
    }
  });
}

}  // namespace
namespace {

// A paint procedure that never pops its dictionary (as pdftops writes them)
// or leaves more behind: the cell is drawn when the pattern is first needed,
// in the middle of the job's own operands, which stay as they were.
TEST(ColorOperators, PatternCellsLeaveTheOperandStackAlone) {
  OnPage(1, [](const Page &p) {
    // procedure paintType pd -> pattern: cells of 10 units.
    ASSERT_EQ("", Ps(p.root, "/pd { /t exch def /pp exch def << /PatternType 1 /PaintType t /TilingType 1 "
                             "/BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc /pp load >> matrix makepattern } def"));
    // In the first two rows 9 is pushed after setpattern, so it lies on top of 7 and 8 when
    // rectfill first needs the cell. The third procedure leaves three extra numbers that must
    // vanish. The last row uses an uncoloured pattern, where the 0 before the procedure is the
    // gray to paint with and 7 is the job's own operand.
    struct Row {
      const char *text, *expected;
    } rows[] = {
        {"7 8 {pop 0 0 5 5 rectfill} 1 pd setpattern 9 0 0 40 40 rectfill", "i7 i8 i9"},
        {"7 8 {0 0 5 5 rectfill} 1 pd setpattern 9 0 0 40 40 rectfill", "i7 i8 i9"},
        {"7 {0 0 5 5 rectfill 1 2 3} 1 pd setpattern 0 0 40 40 rectfill", "i7"},
        {"[/Pattern /DeviceGray] setcolorspace 7 0 {0 0 5 5 rectfill} 2 pd setcolor 0 0 40 40 rectfill", "i7"},
    };
    for (const Row &r : rows) {
      // Each row starts from a white page and a fresh graphics state, or the black pixels of the
      // row before would be counted again. The procedure pd lives in a dictionary and is not
      // touched by this.
      ASSERT_EQ("", Ps(p.root, "initgraphics erasepage"));
      EXPECT_EQ(r.expected, Ps(p.root, r.text)) << r.text;
      // The area of 40 x 40 holds 16 cells of 10 x 10, and each has a black square of 5 x 5: 16 x
      // 25 = 400. Just full ink of 255 counts, so a cell that is shifted or has soft edges fails
      // too.
      INT black = 0;
      for (INT y = 0; y < 40; y++)
        for (INT x = 0; x < 40; x++) black += p.At(0, x, y) == 255 ? 1 : 0;
      EXPECT_EQ(400, black) << "a quarter of every cell: " << r.text;
    }
  });
}

}  // namespace
namespace {

TEST(ColorOperators, DeviceColorControlOfAGrayDevice) {
  OnPage(1, [](const Page &p) {
    // The dictionary has to exist before the ExecSetup event is sent, since the procedure
    // devicecolorcontrol is looked up in it afterwards.
    PS2Object tables = PS2Interpreter::DictGetTextNoError(p.root->systemDict, PS2Test::Text("$ColorTablesDict"));
    if (IsNil(tables))
      PS2Interpreter::DictPutText(p.root, p.root->systemDict, PS2Test::Text("$ColorTablesDict"),
                                  PS2Interpreter::DictCreate(p.root, 17));
    PS2Plus::EventVisit(p.root, Atom::MakeAtom(Rope::FromCString("ExecSetup")));
    ImagerDeviceColor::DeviceColorControl c = PS2ColorOps::CurrentColorControl(p.h);
    ASSERT_NE(nullptr, c);
    // Three entries with an uneven middle make the table easy to recognise: an identity table
    // would have 0.5 there.
    const REAL half[3] = {0.0f, 0.25f, 1.0f};
    // Slot 3 is the one that shows up in the language as grayTransfer.
    ImagerDeviceColor::SetLookupTable(c, 3, ImagerDeviceColor::MakeLookupTable(3, half));
    // The dictionary has two entries, the table as an array of three reals and the stamp. The
    // stamp is tested for presence alone and not for a value.
    EXPECT_EQ("i2 a3 r0 r0.25 r1 e btrue",
              Ps(p.root, "$ColorTablesDict /devicecolorcontrol get exec dup length exch dup /grayTransfer get exch "
                         "/stamp known"));
  });
  // Without a device: an empty dictionary.
  PS2Root root = PS2Test::LanguageRoot();
  // This instance has no page and so no device. The dictionary is created without a test here and
  // the same event is sent, so the missing device is the one difference from the case above.
  PS2Interpreter::DictPutText(root, root->systemDict, PS2Test::Text("$ColorTablesDict"),
                              PS2Interpreter::DictCreate(root, 17));
  PS2Plus::EventVisit(root, Atom::MakeAtom(Rope::FromCString("ExecSetup")));
  // The procedure must answer with an empty dictionary and not raise an error, so a program can
  // ask without knowing whether a device is there.
  EXPECT_EQ("i0", Ps(root, "$ColorTablesDict /devicecolorcontrol get exec length"));
}

}  // namespace
namespace {

// A D65 sRGB-like rendering (gamma 2.2) and the matching colour space: the
// pipeline composed with its inverse gives the colours back.  With a 9^3
// render table of the identity, through both interpolations.
const char *kSRGBSpace =
    "/srgb [/CIEBasedABC << /DecodeABC [{2.2 exp} bind dup dup] "
    "/MatrixABC [0.412457 0.212673 0.019334 0.357576 0.715152 0.119192 0.180437 0.072175 0.950304] "
    "/RangeLMN [0 0.9505 0 1 0 1.089] /WhitePoint [0.9505 1.0 1.089] >>] def ";
// Each TransformPQR procedure gets the source white and black, the destination white and black,
// and the component on top. It divides by the source white's element (3, 4 or 5 for P, Q and R),
// multiplies by the destination's and drops the four arrays. EncodeLMN undoes the 2.2 power of the
// colour space and first sets negative values to 0, as a fractional power of them has no real
// result.
std::string Rendering(bool table) {
  std::string s =
      "<< /ColorRenderingType 1 /WhitePoint [0.9505 1.0 1.089] "
      "/MatrixPQR [1 0 0 0 1 0 0 0 1] /RangePQR [-0.5 2 -0.5 2 -0.5 2] "
      "/TransformPQR [{4 index 3 get div 2 index 3 get mul exch pop exch pop exch pop exch pop} "
      "{4 index 4 get div 2 index 4 get mul exch pop exch pop exch pop exch pop} "
      "{4 index 5 get div 2 index 5 get mul exch pop exch pop exch pop exch pop}] "
      "/MatrixLMN [3.240454 -0.969266 0.055643 -1.537139 1.876011 -0.204026 -0.498531 0.041556 1.057225] "
      "/EncodeLMN [{dup 0 lt {pop 0} if 1 2.2 div exp} bind dup dup] /RangeLMN [0 1 0 1 0 1] ";
  if (table)
    s += "/RenderTable [9 9 9 [0 1 8 {8 div /a exch def 243 string dup /s exch def pop 0 1 8 {8 div /b exch def "
         "0 1 8 {dup 8 div /c exch def /k exch def} for } for s} for] 3 {} {} {}] ";
  // The closing >> must stay the very last two characters: callers cut them off to add a
  // RenderTable entry.
  return s + ">>";
}

// The 9^3 table's strings: byte of (a, b, c) component k at ((b x 9) + c) x 3 + k.
std::string TableStrings() {
  // The text is an array of nine hexadecimal strings, one for each a, with 9 x 9 x 3 = 243 bytes
  // each. The component c runs fastest, then b, as a render table expects.
  std::string s = "[";
  for (int a = 0; a < 9; a++) {
    s += "<";
    char hex[8];
    for (int b = 0; b < 9; b++)
      for (int c = 0; c < 9; c++)
        for (int v : {a, b, c}) {
          // Adding 4 before dividing by 8 rounds to the nearest byte: v = 1 gives 259 / 8 = 32, v
          // = 4 gives 128 and v = 8 gives 255, so both ends of the range are exact.
          std::snprintf(hex, sizeof hex, "%02x", (v * 255 + 4) / 8);
          s += hex;
        }
    s += ">";
  }
  return s + "]";
}

TEST(ColorOperators, CIEColoursThroughTheRenderingPipeline) {
  OnPage(3, [](const Page &p) {
    for (int table = 0; table < 2; table++) {
      // The first pass has no render table and the second adds the identity table in front of the
      // closing brackets. Both must give the same colours, which separates errors of the table
      // from errors of the matrices.
      std::string crd = Rendering(false);
      if (table) crd.replace(crd.size() - 2, 2, " /RenderTable [9 9 9 " + TableStrings() + " 3 {} {} {}] >>");
      ASSERT_EQ("", PS2ColorTest::Run(p.root, crd + " setcolorrendering " + kSRGBSpace + "srgb setcolorspace"));
      for (int tetra = 0; tetra < 2; tetra++) {
        *PS2ColorOpsPrivate::Switches().useTetra = tetra == 1;
        // Three values for each component give 27 colours, among them black, white, the pure
        // colours and the middle gray.
        for (REAL r : {0.0f, 0.5f, 1.0f})
          for (REAL g : {0.0f, 0.5f, 1.0f})
            for (REAL b : {0.0f, 0.5f, 1.0f}) {
              ImagerColor::Color c = PS2ColorOps::ColorFromCIEABC(p.h, r, g, b);
              std::vector<REAL> out;
              ImagerColor::ColorPoint pt = ImagerColorPrivate::TransformConstantColor(
                  ImagerColor::NarrowToOpConstantColor(c), ImagerColor::kRGB);
              for (int k = 0; k < 3; k++) out.push_back((*pt)[k]);
              ImagerColorPrivate::DestroyColorPoint(pt);
              // The rendering is the inverse of the colour space, so the input is its own expected
              // output. Part of the tolerance is used up by the table's bytes: the middle one is
              // 128/255, about 0.502, instead of 0.5.
              const REAL want[3] = {r, g, b};
              for (int k = 0; k < 3; k++)
                EXPECT_NEAR(want[k], out[k], 2.0f / 255.0f) << r << " " << g << " " << b << " table " << table;
            }
      }
      *PS2ColorOpsPrivate::Switches().useTetra = true;
      EXPECT_EQ("PS/CIE/3", PS2Test::S(p.h->state->colorOperator->class_->name));
    }
    // The rendering's device components decide the device operator: m = 4, the CMYK operator.
    std::string four = Rendering(false);
    // The table has a single grid point with four bytes, the smallest one that declares four
    // components. Its colours do not matter, since the class name is all that is checked.
    four.replace(four.size() - 2, 2, " /RenderTable [1 1 1 [<00000000>] 4 {} {} {} {}] >>");
    ASSERT_EQ("", PS2ColorTest::Run(p.root, four + " setcolorrendering srgb setcolorspace"));
    EXPECT_EQ("PS/CIE/4", PS2Test::S(p.h->state->colorOperator->class_->name));
  });
}

TEST(ColorOperators, TransformPQRRunsOncePerWhitePoint) {
  OnPage(3, [](const Page &p) {
    // The procedure stores the first element of the source white in sx, adds one to n and then
    // removes the four arrays below the component, so it returns the component unchanged. With
    // store, the values go to the n and sx that are already defined instead of new ones in
    // whatever dictionary is current.
    std::string count = "4 index 0 get /sx exch store /n n 1 add store exch pop exch pop exch pop exch pop";
    std::string crd = "/n 0 def /sx 0 def << /ColorRenderingType 1 /WhitePoint [0.9505 1.0 1.089] /TransformPQR [{" +
                      count + "} {" + count + "} {" + count + "}] >> setcolorrendering ";
    ASSERT_EQ("", PS2ColorTest::Run(p.root, crd + kSRGBSpace + "srgb setcolorspace"));
    // Three procedures sampled at 256 points each make 768 calls. The value in sx proves that the
    // source white point was the first operand.
    EXPECT_EQ("i768 r0.9505", Ps(p.root, "n sx"));
    // The same space again, and another space of the same white point: no sampling.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "srgb setcolorspace [/CIEBasedA << /WhitePoint [0.9505 1.0 1.089] >>] "
                                           "setcolorspace"));
    // The count has not moved, so the samples are kept by white point and not by colour space: the
    // second space is of another family and still used them.
    EXPECT_EQ("i768", Ps(p.root, "n"));
    ImagerColor::ColorOperator a = p.h->state->colorOperator;
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "[/CIEBasedA << /WhitePoint [0.9505 1.0 1.089] >>] setcolorspace"));
    EXPECT_EQ(a, p.h->state->colorOperator);  // equal data: the cached operator
  });
}

TEST(ColorOperators, CIEErrorsAndRanges) {
  OnPage(3, [](const Page &p) {
    // Kept as text and not just as a dictionary, so that running it again at the end makes a new
    // dictionary with equal contents.
    const std::string good = "<< /ColorRenderingType 1 /WhitePoint [0.9505 1 1.089] /TransformPQR [{} {} {}] >>";
    // Set before the error rows so that a row further down can ask for it: "currentcolorrendering
    // good eq" is true only if the refused renderings before it left this one in place.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "/good " + good + " def good setcolorrendering"));
    // The rules shown are that the Y of a white point must be exactly 1, that WhitePoint and
    // TransformPQR cannot be left out, that MatrixPQR must have an inverse, and that a range array
    // must have its full length. The rows after "good eq" do the same for colour spaces.
    struct Row {
      std::string text, expected;
    } rows[] = {
        {"<< /ColorRenderingType 2 /WhitePoint [1 1 1] /TransformPQR [{} {} {}] >> setcolorrendering", "Erangecheck"},
        {"<< /WhitePoint [1 1 1] /TransformPQR [{} {} {}] >> setcolorrendering", "Etypecheck"},
        {"<< /ColorRenderingType 1 /TransformPQR [{} {} {}] >> setcolorrendering", "Eundefined"},
        {"<< /ColorRenderingType 1 /WhitePoint [1 1 1] >> setcolorrendering", "Eundefined"},
        {"<< /ColorRenderingType 1 /WhitePoint [1 0.99 1] /TransformPQR [{} {} {}] >> setcolorrendering",
         "Erangecheck"},
        {"<< /ColorRenderingType 1 /WhitePoint [1 1 1] /MatrixPQR [0 0 0 0 0 0 0 0 0] /TransformPQR [{} {} {}] >> "
         "setcolorrendering",
         "Etypecheck"},
        {"<< /ColorRenderingType 1 /WhitePoint [1 1 1] /RangeLMN [0 1] /TransformPQR [{} {} {}] >> setcolorrendering",
         "Erangecheck"},
        {"<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {}] >> setcolorrendering", "Erangecheck"},
        {"<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {} {}] /RenderTable [0 2 2 [] 3 {} {} {}] >> "
         "setcolorrendering",
         "Erangecheck"},
        {"<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {} {}] /CalculateDifferences true "
         "/RenderTable [2 2 2 [<00>] 3 {} {} {}] >> setcolorrendering",
         "Erangecheck"},
        {"currentcolorrendering good eq", "btrue"},
        {"[/CIEBasedABC << /RangeABC [0 1 0 1 0] /WhitePoint [1 1 1] >>] setcolorspace", "Erangecheck"},
        {"[/CIEBasedA << /RangeA [0 2] >>] setcolorspace", "Eundefined"},
        {"[/CIEBasedA << /WhitePoint [0.9505 0.99 1.089] >>] setcolorspace", "Erangecheck"},
        {"[/CIEBasedA << /WhitePoint 5 >>] setcolorspace", "Etypecheck"},
        {"[/CIEBasedA 5] setcolorspace", "Etypecheck"},
        {"[/CIEBasedA << /WhitePoint [0.9505 1 1.089] /RangeA [0 2] >>] setcolorspace 3 setcolor currentcolor",
         "r3"},
    };
    // The order matters here as well: the last row leaves a CIEBasedA space with the colour 3
    // current, and the checks below look at that state.
    for (const Row &r : rows) EXPECT_EQ(r.expected, Ps(p.root, r.text)) << r.text;
    // The colour holds the value clamped to RangeA.
    EXPECT_EQ(2.0f, PS2ColorOps::CIEAFromColor(p.h->state->deviceColor));
    // A new rendering: the current colour's operator is built again for it.
    ImagerColor::ColorOperator before =
        ImagerColor::NarrowToOpConstantColor(p.h->state->deviceColor)->colorOperator;
    // The new rendering has the same contents but is another dictionary. The current colour must
    // follow at once, without a setcolor or setcolorspace from the program.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, good + " setcolorrendering"));
    EXPECT_NE(before, ImagerColor::NarrowToOpConstantColor(p.h->state->deviceColor)->colorOperator);
  });
}

}  // namespace
namespace {

// The printer model's rendering operators, alone and sampled in a rendering.
TEST(ColorOperators, LyreRenderingOperators) {
  // The encoding operator clamps its operand, so 2 gives 1 and -3 gives 0. The transform operators
  // scale by the ratio of the white points: P uses element 3, so 0.45 x 0.95 / 0.9 = 0.475, and Q
  // uses element 4, so 0.25 x 2 / 0.5 = 1. Arrays of three elements are too short for that and
  // give a rangecheck.
  OnPage(3, [](const Page &p) {
    struct Row {
      const char *text, *expected;
    } rows[] = {
        {"1.5 255 div encodeABCLyre 255 mul round cvi 128.5 255 div encodeABCLyre 255 mul round cvi "
         "254.5 255 div encodeABCLyre 255 mul round cvi 27.5 255 div encodeABCLyre 255 mul round cvi",
         "i40 i203 i255 i121"},
        {"0 encodeABCLyre 0.5 encodeABCLyre 255 mul round cvi 1 encodeABCLyre 2 encodeABCLyre -3 encodeABCLyre "
         "0.999 encodeABCLyre",
         "r0 i202 r1 r1 r0 r1"},
        {"(x) encodeABCLyre", "Etypecheck"},
        {"[0 0 0 0.9 0 0] [0 0 0 0 0 0] [0 0 0 0.95 0 0] [0 0 0 0 0 0] 0.45 transformPLyre", "r0.475"},
        {"[0 0 0 1 0.5 0] [0 0 0 0 0 0] [0 0 0 1 2 0] [0 0 0 0 0 0] 0.25 transformQLyre", "r1"},
        {"[] [] [] 0.45 transformQLyre", "Estackunderflow"},
        {"[0 0 0 1 1 1] 5 [0 0 0 1 1 1] [] 0.45 transformRLyre", "Etypecheck"},
        {"[0 0 0] [] [0 0 0] [] 0.45 transformRLyre", "Erangecheck"},
    };
    for (const Row &r : rows) EXPECT_EQ(r.expected, Ps(p.root, r.text)) << r.text;
    // In a rendering: sampled like procedures.
    ASSERT_EQ("", PS2ColorTest::Run(
                      p.root, "<< /ColorRenderingType 1 /WhitePoint [0.9505 1 1.089] "
                              "/EncodeABC [/encodeABCLyre load dup dup] "
                              "/TransformPQR [/transformPLyre load /transformQLyre load /transformRLyre load] >> "
                              "setcolorrendering [/CIEBasedA << /WhitePoint [0.9505 1 1.089] >>] setcolorspace "
                              "0.125 setcolor"));
    // The colour is sent through the whole pipeline as painting would do it, which shows that
    // operators are accepted where a rendering normally holds procedures.
    ImagerColor::ColorPoint pt = ImagerColorPrivate::TransformConstantColor(
        ImagerColor::NarrowToOpConstantColor(p.h->state->deviceColor), ImagerColor::kRGB);
    // A = L = M = N = 0.125 with equal white points: the cube root, 0.5.
    EXPECT_NEAR(0.5f, (*pt)[1], 2.0f / 255.0f);
    ImagerColorPrivate::DestroyColorPoint(pt);
  });
}

}  // namespace
namespace {

// With a SubstRGB dictionary in $ColorTablesDict, DeviceRGB values go through
// a CIE-based substitute: the class tells the device's component count.
TEST(ColorOperators, SubstitutedRGB) {
  OnPage(3, [](const Page &p) {
    // The instance may or may not have the dictionary already, so it is created just when it is
    // missing. An existing one keeps its other entries and gains SubstRGB.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "systemdict /$ColorTablesDict known not "
                                           "{systemdict /$ColorTablesDict 17 dict put} if "
                                           "$ColorTablesDict /SubstRGB << /WhitePoint [0.9505 1 1.089] >> put"));
    // Returns the class name of the RGB operator built under the given rendering. The cache is
    // emptied first, because an operator left from the previous rendering would otherwise be found
    // and hide the change.
    auto rgbClass = [&](const char *rendering) {
      PS2ColorOps::ClearColorCache(p.h);
      EXPECT_EQ("", PS2ColorTest::Run(p.root, std::string(rendering) + " setcolorrendering"));
      return PS2Test::S(PS2ColorOps::NewColorOperatorPSRGB(p.root)->class_->name);
    };
    const char *three = "<< /ColorRenderingType 1 /WhitePoint [0.9505 1 1.089] /TransformPQR [{} {} {}] >>";
    // The one-point render table with four components stands for a CMYK device; the rendering
    // above it has no table and counts as three components.
    const char *four = "<< /ColorRenderingType 1 /WhitePoint [0.9505 1 1.089] /TransformPQR [{} {} {}] "
                       "/RenderTable [1 1 1 [<00000000>] 4 {} {} {} {}] >>";
    EXPECT_EQ("PS/RGB+subst3", rgbClass(three));
    EXPECT_EQ("PS/RGB+subst4", rgbClass(four));
    *PS2ColorOpsPrivate::Switches().allowSubst = false;
    EXPECT_EQ("PS/RGB", rgbClass(three));
    *PS2ColorOpsPrivate::Switches().allowSubst = true;
    // A substitute that cannot be built fails the operator and leaves the
    // cache as it was.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "$ColorTablesDict /SubstRGB << /RangeABC [0 1] >> put"));
    // With the cache still filled, the operator could be answered from it and the broken
    // substitute would never be read.
    PS2ColorOps::ClearColorCache(p.h);
    // The new dictionary has no WhitePoint, which is required, hence undefined.
    EXPECT_EQ(undefined, PS2ColorTest::ErrorOf([&] { (void)PS2ColorOps::NewColorOperatorPSRGB(p.root); }));
    // The flag has to be off again after the error as well. If it stayed on, later requests for
    // the operator would look as if a substitution were still going on.
    EXPECT_FALSE(PS2ColorOpsPrivate::GetColorOpsCache(p.h)->substituting);
    // Removing the entry and emptying the cache together leaves nothing behind that was made with
    // the substitute; one without the other could still give substituted colours.
    ASSERT_EQ("", PS2ColorTest::Run(p.root, "$ColorTablesDict /SubstRGB undef"));
    PS2ColorOps::ClearColorCache(p.h);
  });
}

}  // namespace
namespace {

// The device-table trace of the raster class: what goes to the device's
// colour control, on the process's StdOut stream.
TEST(ColorOperators, DeviceTableTrace) {
  OnPage(1, [](const Page &p) {
    BOOL *sw = GR::Switches().debugSlaveDeviceTransfers;
    // A stream that collects what is written into a rope, so the trace can be examined as text.
    IO::STREAM out = IO::ROS();
    *sw = true;
    // The stream takes the place of StdOut through the property list, and just while the function
    // passed here runs. The painting has to be inside it, since setting the transfer alone would
    // not hand any table to the device.
    ProcessProps::AddPropList(
        Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))), out),
        [&] { EXPECT_EQ("", PS2ColorTest::Run(p.root, "{1 exch sub} settransfer 0 0 1 1 rectfill")); });
    *sw = false;
    // The text is taken out after the switch is off again, so a failing check below cannot leave
    // tracing on for other tests.
    std::string trace = PS2Test::S(IO::RopeFromROS(out, false));
    // Four tables are passed although the page has one layer. The number after the stamp is left
    // out of the search, as it is not fixed.
    EXPECT_NE(std::string::npos, trace.find("SlaveDeviceTransfers, nc 4, stamp ")) << trace;
    EXPECT_NE(std::string::npos, trace.find("EncodingToLookup, new, base 0, se ")) << trace;
    // The trace shows the table at six evenly spaced points. For {1 exch sub} these are 1 - 0, 1 -
    // 0.2 and so on down to 0.
    EXPECT_NE(std::string::npos, trace.find(": 1.000 0.800 0.600 0.400 0.200 0.000\n")) << trace;
    // The entry for slot 3 is the one that matters on a gray page, as that is where the gray
    // transfer goes.
    EXPECT_NE(std::string::npos, trace.find("SetLookupTable, which 3, tab (")) << trace;
  });
}

}  // namespace
