// Colours: structures and their errors, encodings, colour points, sharing of
// operators, colour spaces, the gray/map/RGB models and HSV against Python's
// colorsys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTestSupport.h"
#include "ImagerError.h"
#include "Process.h"
#include "Real.h"
#include "RuntimeError.h"
#include "TestTempDir.h"

namespace {

using namespace ImagerColorPrivate;
using namespace ImagerColorTest;
using ImagerError::ErrorCode;

REAL Y(ConstantColor c) { return IntensityFromColor(c); }
OpConstantColor Op(ConstantColor c) { return NarrowToOpConstantColor(c); }

// Try runs a body and reports what it raised as a Caught: either a flag such as bounds or unnamed,
// or an error's code, explanation and props. The checks below tell apart a plain index failure,
// which sets bounds, from a wrong element type or a wrong size, which come with a code and text.
TEST(ImagerColorStructure, AccessorsAndTheirErrors) {
  // The positions matter to the checks below: 0 and 1 hold an integer and a real zero, which can
  // stand for an empty vector, 2 and 3 hold non-zero integers, 4 a real and 5 an atom.
  Structure s = StructureFromElements({IntElement(0), RealElement(0.0f), IntElement(1), IntElement(7),
                                       RealElement(2.5f), AtomElement(A("x"))});
  EXPECT_EQ(SSize(nullptr), 0);
  EXPECT_TRUE(Try([] { SGet(nullptr, 0); }).bounds);
  EXPECT_TRUE(Try([&] { SGet(s, -1); }).bounds);
  EXPECT_TRUE(Try([&] { SGet(s, 6); }).bounds);
  // A zero read as a required structure gives an empty but non-null one, while the optional
  // accessor turns the same zero into null. That null skips the size check, since index 0 passes
  // although three elements were asked for.
  EXPECT_EQ(SSize(SGetStructure(s, 0)), 0);
  EXPECT_NE(SGetStructure(s, 1), nullptr);
  EXPECT_EQ(SGetOptionalStructure(s, 0, 3), nullptr);
  EXPECT_EQ(SGetOptionalStructure(s, 1, -1), nullptr);
  // An integer element is accepted where a real is wanted, so 7 reads as 7.0. The reverse is
  // refused: SGetInt on the 2.5 at index 4 is one of the errors in the table below.
  EXPECT_EQ(SGetReal(s, 3), 7.0f);
  EXPECT_EQ(SGetAtom(s, 5), A("x"));
  const struct {
    const char *text;
    std::function<void()> body;
  } cases[] = {
      {"Wrong type (expected Vector)", [&] { SGetStructure(s, 2); }},
      {"Wrong type (expected Vector or 0)", [&] { SGetOptionalStructure(s, 2, -1); }},
      {"Wrong type (expected Integer)", [&] { SGetInt(s, 4); }},
      {"Wrong type (expected Number)", [&] { SGetReal(s, 5); }},
      {"Wrong type (expected Identifier)", [&] { SGetAtom(s, 3); }},
      {"Wrong type (expected Color)", [&] { SGetColor(s, 3); }},
      {"Wrong type (expected ColorOperator)", [&] { SGetColorOperator(s, 3); }},
  };
  // The explanation is compared word for word, so a change to the wording of an accessor's error
  // must be made here too. These errors carry no property list.
  for (const auto &c : cases) {
    Caught k = Try(c.body);
    EXPECT_EQ(k.code, 70) << c.text;
    EXPECT_EQ(k.explanation, c.text);
    EXPECT_EQ(k.props, nullptr);
  }
  Structure four = StructureFromElements({IntElement(1), IntElement(2), IntElement(3), IntElement(4)});
  Caught k = Try([&] { SCheckSize(four, 3); });
  EXPECT_EQ(k.code, 66);
  EXPECT_EQ(k.explanation, "Argument vector to ColorModelOperator has incorrect size (expected 3, found 4)");
  EXPECT_EQ(SCheckSize(four, 4), 4);
  // The optional accessor applies the size check to a nested vector as well: four elements where
  // three are expected give the same code 66 as SCheckSize.
  EXPECT_EQ(Try([&] { SGetOptionalStructure(StructureFromElements({StructureElement(four)}), 0, 3); }).code, 66);
}

TEST(ImagerColorStructure, MergeGeneratorAndEquality) {
  Structure a = StructureFromElements({AtomElement(A("A")), IntElement(1)});
  Structure b = StructureFromElements({AtomElement(A("A")), IntElement(2), AtomElement(A("B")), IntElement(3)});
  // Merging puts the first structure's pairs ahead of the second's and drops no duplicates: 2 + 4
  // elements give 6. Lookup returns the first match, so A yields 1 from the first argument and not
  // 2 from the second.
  Structure m = SMergeProp(a, b);
  EXPECT_EQ(SSize(m), 6);
  EXPECT_EQ(SGetProp(m, A("A")).i, 1);
  EXPECT_EQ(SGetProp(m, A("B")).i, 3);
  // A missing key is not an error. It comes back as a structure element with a null reference, so
  // a caller has to look at the kind before reading a number from it.
  Element none = SGetProp(m, A("C"));
  EXPECT_EQ(none.kind, ElementKind::structure);
  EXPECT_EQ(none.ref, nullptr);
  // With one side null the other is handed back as the same object, not as a merged copy.
  EXPECT_EQ(SMergeProp(nullptr, b), b);
  EXPECT_EQ(SMergeProp(a, nullptr), a);

  ColorOperator g1 = NewColorOperatorGrayLinear(0, 255, 0, nullptr);
  ColorOperator g2 = NewColorOperatorGrayLinear(0, 100, 0, nullptr);
  auto with = [](ColorOperator op) {
    return StructureFromElements({RealElement(1.5f), ColorOperatorElement(op), StructureElement(nullptr)});
  };
  // Each call of with builds a new structure, so this equality rests on contents and not on the
  // address of the outer structure.
  EXPECT_TRUE(StructureEqual(with(g1), with(g1)));
  EXPECT_FALSE(StructureEqual(with(g1), with(g2)));
  EXPECT_FALSE(StructureEqual(a, b));
  EXPECT_TRUE(StructureEqual(nullptr, StructureFromList(nullptr)));
  // Reals are compared as numbers, and NaN is unequal to itself, so two structures holding NaN
  // differ even though they were built alike.
  EXPECT_FALSE(StructureEqual(StructureFromElements({RealElement(NAN)}), StructureFromElements({RealElement(NAN)})));

  // A generator whose second pass gives more, or fewer, elements.
  int pass = 0;
  // The generator is run twice, and both runs must yield the same number of elements. Here the
  // first run gives one element and the second two, so the extra one falls outside the size found
  // by the first.
  EXPECT_TRUE(Try([&] {
                StructureFromElementGenerator([&](ElementSink sink) {
                  for (int i = 0; i <= pass; i++) sink(IntElement(i));
                  pass++;
                });
              }).bounds);
  // The lambdas share pass by reference and the generator above has moved it on, so it must go
  // back to 0 for the next one to start with its longer run of two elements.
  pass = 0;
  EXPECT_TRUE(Try([&] {
                StructureFromElementGenerator([&](ElementSink sink) {
                  for (int i = 0; i < 2 - pass; i++) sink(IntElement(i));
                  pass++;
                });
              }).unnamed);
}

TEST(ImagerColorEncoding, SampleAndPixelEncodings) {
  const REAL t[3] = {10, 20, 30};
  // The outer structure has one element per sample position and each element is itself a table.
  // This one has a single table of three entries, so position 0 is valid and position 1 is out of
  // bounds.
  PixelEncoding pe = PixelEncodingFromStructure(StructureFromElements(
      {StructureElement(StructureFromSampleEncoding(MakeSampleEncoding(3, [&](INT i) { return t[i]; })))}));
  // The sample is rounded to the nearest index and held within the table: 1.4 becomes index 1 and
  // gives 20, 1.6 becomes 2 and gives 30, -3 becomes 0 and gives 10. Values such as 1e30 and
  // infinity do not fit an integer, so the limit has to be applied before any conversion to an
  // index.
  const struct {
    REAL in, out;
  } cases[] = {{1.4f, 20}, {1.6f, 30}, {-3, 10}, {99, 30}, {1e30f, 30}, {-1e30f, 10}, {INFINITY, 30}};
  for (auto c : cases) EXPECT_EQ(ApplyPixelEncoding(pe, 0, c.in), c.out) << c.in;
  // A null encoding means identity: the sample comes back unchanged, whatever its size, and the
  // position is not checked.
  EXPECT_EQ(ApplyPixelEncoding(nullptr, 5, 1e30f), 1e30f);
  EXPECT_TRUE(Try([&] { ApplyPixelEncoding(pe, 1, 0); }).bounds);
  // NaN cannot be held to either end of the table, so it raises Real::RangeSignal instead of
  // choosing an entry. The handler sets the flag and unwinds for that signal alone; anything else
  // is rejected and travels on to an outer handler.
  bool signalled = false;
  ZM::Catch([&] { ApplyPixelEncoding(pe, 0, NAN); },
            [&](const ZM::Raised &r) {
              if (r.Is(Real::RangeSignal)) {
                signalled = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  EXPECT_TRUE(signalled);

  EXPECT_EQ(MakeSampleEncoding(0, nullptr), nullptr);
  // Without a procedure the table is filled with its own indices, so entry 3 holds 3. A table of
  // size zero, as in the line above, is represented by null.
  SampleEncoding id = MakeSampleEncoding(4, nullptr);
  EXPECT_EQ(id->entry[3], 3.0f);
  EXPECT_TRUE(SampleEncodingEqual(nullptr, nullptr));
  EXPECT_FALSE(SampleEncodingEqual(id, nullptr));
  EXPECT_TRUE(SampleEncodingEqual(id, SampleEncodingFromStructure(StructureFromSampleEncoding(id))));
  EXPECT_EQ(SampleEncodingFromStructure(nullptr), nullptr);
  EXPECT_TRUE(PixelEncodingEqual(pe, PixelEncodingFromStructure(StructureFromPixelEncoding(pe))));
  EXPECT_FALSE(PixelEncodingEqual(pe, nullptr));
  EXPECT_TRUE(PixelEncodingEqual(nullptr, nullptr));
}

TEST(ImagerColorPoint, Pool) {
  // Empty the pool of size 2 first.
  ColorPoint hold[2] = {MakeColorPoint(2, 0), MakeColorPoint(2, 0)};
  // Both points are kept in hold and not destroyed, so the pool stays empty for the steps that
  // follow. Points left there by earlier code would otherwise upset the counts.
  EXPECT_EQ(PooledColorPoints(2), 0);
  ColorPoint p[3] = {MakeColorPoint(2, 0.5f), MakeColorPoint(2, 0.5f), MakeColorPoint(2, 0.5f)};
  EXPECT_EQ((*p[0])[1], 0.5f);
  EXPECT_FALSE(p[0]->outOfGamut);
  // Three points are returned but the pool for this size keeps two, so the third is not offered
  // again. That is why the next point must be one of the first two.
  for (ColorPoint q : p) DestroyColorPoint(q);
  EXPECT_EQ(PooledColorPoints(2), 2);
  ColorPoint again = MakeColorPoint(2, 7);
  EXPECT_TRUE(again == p[0] || again == p[1]);
  // A reused point is filled afresh: it was destroyed holding 0.5 and must now hold the 7 asked
  // for.
  EXPECT_EQ((*again)[0], 7.0f);
  ColorPoint five = MakeColorPoint(5, 1);
  EXPECT_EQ(five->count, 5);
  // Points of five components are not handed out again after being destroyed, unlike those of two.
  DestroyColorPoint(five);
  EXPECT_NE(MakeColorPoint(5, 1), five);
  DestroyColorPoint(nullptr);
  (void)hold;
}

TEST(ImagerColorClass, SharingOfEqualOperators) {
  // The two lambdas are different procedures with equal results. Sharing depends on the table they
  // produce, here 0 and 9, so both calls return one operator, while a factor of 8 gives 0 and 8
  // and a new operator.
  ColorOperator a = NewColorOperatorGrayLinear(3, 77, 2, [](INT i) { return REAL(i * 9); });
  ColorOperator b = NewColorOperatorGrayLinear(3, 77, 2, [](INT i) { return REAL(i * 9); });
  EXPECT_EQ(a, b);
  EXPECT_NE(a, NewColorOperatorGrayLinear(3, 77, 2, [](INT i) { return REAL(i * 8); }));
  // The class and data are those of a, so one differing argument at a time shows that the first
  // flag, the count and the hints all take part in the comparison.
  EXPECT_NE(NewColorOperator(true, 1, a->class_, a->data, nullptr), a);
  EXPECT_NE(NewColorOperator(false, 2, a->class_, a->data, nullptr), a);
  Structure hints = StructureFromElements({AtomElement(A("k")), IntElement(1)});
  ColorOperator h1 = NewColorOperator(false, 1, a->class_, a->data, hints);
  EXPECT_NE(h1, a);
  // The hints are a second structure with the same contents, which is enough to find the existing
  // operator.
  EXPECT_EQ(NewColorOperator(false, 1, a->class_, a->data,
                             StructureFromElements({AtomElement(A("k")), IntElement(1)})),
            h1);

  // Threads asking at once for one new operator all get the same one.
  for (int round = 0; round < 5; round++) {
    constexpr int kThreads = 8;
    ColorOperator got[kThreads] = {};
    PROCESS ps[kThreads];
    // A white value that changes with the round keeps an operator made in an earlier round from
    // being found, so the threads again compete to create a new one.
    const REAL white = REAL(1000 + round);
    for (int t = 0; t < kThreads; t++)
      ps[t] = ZM::Fork([&, t] { got[t] = NewColorOperatorGrayDensity(white, 0, 2, 0, nullptr); });
    // The forked procedures use white and got by reference and write one slot each, so all must be
    // joined before the slots are read and before these locals go out of scope.
    for (int t = 0; t < kThreads; t++) ZM_Join(ps[t]);
    for (int t = 1; t < kThreads; t++) EXPECT_EQ(got[t], got[0]);
  }
}

TEST(ImagerColorClass, RegistryAndSpaces) {
  // Lookup ignores letter case, but the class keeps the spelling it was registered with.
  ColorOperatorClass c = FindColorOperatorClass(R("zenth/graylinear"));
  EXPECT_EQ(S(c->name), "Zenth/GrayLinear");
  EXPECT_EQ(FindColorOperatorClass(R("ZENTH/RGBLINEAR"))->supportedOutputs->rest->first, kRGB);
  Caught k = Try([] { FindColorOperatorClass(R("Zenth/Nothing")); });
  EXPECT_EQ(k.code, 21);
  EXPECT_EQ(k.explanation, "Failed to find color model operator: Zenth/Nothing");
  // The error's property list carries the name that was asked for, so a handler can get at it
  // without parsing the explanation.
  EXPECT_EQ(S(static_cast<ROPE>(List::Assoc(A("name"), k.props))), "Zenth/Nothing");

  ColorOperator gray = NewColorOperatorGrayLinear(0, 1, 0, nullptr);
  // The choice depends on what the operator supports and not on the order of the list: kY wins
  // although kRGB comes first. With no supported space in the list an error is raised that carries
  // the operator.
  EXPECT_EQ(ChooseColorSpace(gray, SpaceList({kRGB, kY})), kY);
  k = Try([&] { ChooseColorSpace(gray, SpaceList({kRGB, kCIELAB})); });
  EXPECT_EQ(k.code, 101);
  EXPECT_EQ(k.explanation, "this color operator is not supported for this device");
  EXPECT_EQ(List::Assoc(A("ColorOperator"), k.props), gray);

  const struct {
    ColorSpace s;
    INT dim;
  } dims[] = {{kY, 1}, {kRGB, 3}, {kCIELAB, 3}, {kYES, 3}, {kHighlight, 2}, {1000, 0}};
  for (auto d : dims) EXPECT_EQ(ColorSpaceDimension(d.s), d.dim) << d.s;

  // Process spaces: taken entries are passed over, the same operator comes back
  // to its space, the table grows to the larger of s + 1 and twice its size.
  ColorOperator p1 = NewColorOperatorGrayLinear(0, 11, 0, nullptr);
  ColorOperator p2 = NewColorOperatorGrayLinear(0, 12, 0, nullptr);
  const INT before = ProcessSpaceTableSize();
  const ColorSpace s1 = DefineProcessSpace(p1, 5);
  // The search starts at a space already held by p1, so p2 must land on a later one. Asking again
  // from 5 then returns each operator's own space and allocates nothing.
  const ColorSpace s2 = DefineProcessSpace(p2, s1);
  EXPECT_GT(s2, s1);
  EXPECT_EQ(DefineProcessSpace(p1, 5), s1);
  EXPECT_EQ(DefineProcessSpace(p2, 5), s2);
  EXPECT_EQ(ColorOperatorFromColorSpace(s2), p2);
  EXPECT_EQ(ColorSpaceDimension(s2), 1);
  EXPECT_EQ(ChooseColorSpace(p2, SpaceList({s2})), s2);
  // The exact size can be foretold only when the table started at 6 and p2 landed on 6. Growth
  // then takes the larger of 6 + 1 and 2 * 6, which is 12. Code run earlier in the same process
  // may have changed either value, hence the condition.
  if (before == 6 && s2 == 6) {
    EXPECT_EQ(ProcessSpaceTableSize(), 12);  // twice the size beats s + 1
  }
  const ColorSpace far = ColorSpace(ProcessSpaceTableSize() * 3 + 1);  // s + 1 beats twice the size
  // p1 already has the space s1, but that lies before the starting point, so it gets a further
  // entry at far. With a table of 12, far is 37 and the new size 38, more than twice 12.
  EXPECT_EQ(DefineProcessSpace(p1, far), far);
  EXPECT_EQ(ProcessSpaceTableSize(), INT(far) + 1);
  EXPECT_EQ(ColorOperatorFromColorSpace(far + 5), nullptr);

  List::LIST in = List::Cons(ZM::New<REAL>(250.0f), nullptr);
  // Samples travel in the list as pointers to REAL, and so do the results. With white at 0 and
  // black at 1000, a sample of 250 gives (1000 - 250) / 1000 = 0.75.
  List::LIST out = ApplyToList(NewColorOperatorGrayLinear(0, 1000, 0, nullptr), kY, in);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->rest, nullptr);
  EXPECT_FLOAT_EQ(*static_cast<REAL *>(out->first), 0.75f);
}

TEST(ImagerColorModel, Gray) {
  const struct {
    REAL gray, pixel;
  } cases[] = {{0.5f, 500}, {-1, 0}, {2, 1000}, {0.25f, 250}, {0.0004f, 0}, {0.0005f, 1}};
  for (auto c : cases) EXPECT_EQ(Op(ColorFromGray(c.gray))->pixel[0], c.pixel) << c.gray;
  EXPECT_FLOAT_EQ(GrayFromColor(ColorFromGray(0.25f)), 0.25f);

  ColorOperator lin = NewColorOperatorGrayLinear(255, 0, 0, nullptr);
  ColorOperator den = NewColorOperatorGrayDensity(0, 255, 2, 0, nullptr);
  // The visual operator takes samples as CIE lightness from 0 to 100. At 8 or below, the standard
  // formula is linear, Y = L / 903.3, so a sample of 8 gives 0.08 / 9.033, about 0.00886. Samples
  // outside the range are held to black or white.
  ColorOperator vis = NewColorOperatorGrayVisual(100, 0, 0, nullptr);
  const struct {
    ColorOperator op;
    REAL sample, y;
  } applied[] = {
      {lin, 255, 1}, {lin, 0, 0}, {lin, 300, 1}, {lin, 127.5f, 0.5f},
      // Density d is reflectance 10^-d: white is 1, dBlack 2 is 0.01.
      {den, 0, 1}, {den, 255, 0.01f}, {den, 127.5f, 0.1f}, {den, -255, 1},
      {vis, 8, 0.08f / 9.033f}, {vis, 100, 1}, {vis, 200, 1}, {vis, -50, 0},
  };
  for (auto a : applied) {
    REAL v = a.sample;
    EXPECT_NEAR(Y(ColorFromPixel(a.op, [&](INT) { return v; })), a.y, 1e-6) << a.sample;
  }
  // Through the class's create procedure, with a sample table.
  ColorOperatorClass cls = FindColorOperatorClass(R("Zenth/GrayLinear"));
  // The table maps samples 0, 1, 2 to 0, 50, 100. Sample 1 therefore reaches the linear step as
  // 50, halfway between white at 0 and black at 100, which gives 0.5.
  Structure table = StructureFromElements({RealElement(0), RealElement(50), RealElement(100)});
  ColorOperator made = cls->create(cls, StructureFromElements({RealElement(0), RealElement(100), StructureElement(table)}));
  // An operator made from a structure and one made by the direct call are the same object, so both
  // routes must build identical data.
  EXPECT_EQ(made, NewColorOperatorGrayLinear(0, 100, 3, [](INT i) { return REAL(50 * i); }));
  EXPECT_FLOAT_EQ(Y(ColorFromPixel(made, [](INT) { return 1.0f; })), 0.5f);
  EXPECT_TRUE(StructureEqual(made->class_->getCreateData(made),
                             StructureFromElements({RealElement(0), RealElement(100), StructureElement(table)})));
  // The table itself has the three elements that create expects, but its last is the number 100
  // where a structure or 0 belongs, so the type check fails with 70. The single element on the
  // next line fails the size check with 66.
  EXPECT_EQ(Try([&] { cls->create(cls, table); }).code, 70);
  EXPECT_EQ(Try([&] { cls->create(cls, StructureFromElements({RealElement(0)})); }).code, 66);
}

TEST(ImagerColorModel, RGBAndHSV) {
  OpConstantColor c = Op(ColorFromRGB({1, 0.5f, 0}));
  EXPECT_EQ(c->pixel[0], 1000);
  EXPECT_EQ(c->pixel[1], 500);
  EXPECT_EQ(c->pixel[2], 0);
  RGB rgb = RGBFromColor(c);
  EXPECT_EQ(rgb.r, 1.0f);
  EXPECT_EQ(rgb.g, 0.5f);
  EXPECT_EQ(rgb.b, 0.0f);
  RGB g = RGBFromColor(Op(ColorFromGray(0.25f)));
  EXPECT_EQ(g.r, g.g);
  EXPECT_EQ(g.g, g.b);
  // Gray counts blackness while RGB counts light, so gray 0.25 becomes 1 - 0.25 = 0.75 in all
  // three components.
  EXPECT_FLOAT_EQ(g.r, 0.75f);
  EXPECT_NEAR(Y(ColorFromRGB({1, 1, 1})), 1.0f, 1e-6);
  EXPECT_NEAR(Y(ColorFromRGB({0, 1, 0})), 0.684f, 1e-6);

  HSV red = HSVFromColor(Op(ColorFromRGB({1, 0, 0})));
  EXPECT_EQ(red.h, 0);
  EXPECT_EQ(red.s, 1);
  EXPECT_EQ(red.v, 1);
  // Hue is a fraction of a full turn: blue lies at 240 of 360 degrees, which is 2/3.
  EXPECT_NEAR(HSVFromColor(Op(ColorFromRGB({0, 0, 1}))).h, 2.0f / 3.0f, 1e-6);
  // Hue 1 is a complete turn and so the same as hue 0, pure red.
  EXPECT_TRUE(ConstantColorsEqual(ColorFromHSV(1, 1, 1), ColorFromRGB({1, 0, 0})));

  ColorOperatorClass cls = FindColorOperatorClass(R("Zenth/RGBLinear"));
  // The two integer zeros stand for absent tables, so the result must be the operator made with
  // null for both.
  ColorOperator op = cls->create(cls, StructureFromElements({RealElement(255), RealElement(0), IntElement(0),
                                                             IntElement(0)}));
  EXPECT_EQ(op, NewColorOperatorRGB(255, 0, nullptr, nullptr));
  EXPECT_TRUE(op->chromatic);
  // This operator cannot produce CIELAB. The failure appears when the colour is transformed, not
  // when it is made from the pixel.
  EXPECT_TRUE(Try([&] { TransformConstantColor(Op(ColorFromPixel(op, [](INT) { return 1.0f; })), kCIELAB); }).unnamed);
  // This create procedure works without being given a class, and one element is enough: with 255
  // for white it arrives at the same shared operator as above, whose black is 0.
  ColorOperator research = FindColorOperatorClass(R("Zenth/Research/RGBLinear"))
                               ->create(nullptr, StructureFromElements({RealElement(255)}));
  EXPECT_EQ(research, op);
}

// RGBFromHSV and HSVFromRGB against Python's colorsys over random values.
TEST(ImagerColorModel, HSVAgainstColorsys) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  // The fixed seed makes the sequence repeat from run to run, so a failing triple can be
  // reproduced.
  std::mt19937 rng(35);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const int n = 10000;
  std::vector<float> in(3 * n);
  const TestTemp::Dir temp("rastelle-hsv-");
  ASSERT_TRUE(temp.ok());
  const std::string path = temp / "in";
  {
    std::ofstream f(path);
    // Nine significant digits are enough to restore a float exactly, so Python starts from the
    // same values as the code under test.
    f.precision(9);
    for (int i = 0; i < 3 * n; i++) {
      in[i] = u(rng);
      f << in[i] << (i % 3 == 2 ? '\n' : ' ');
    }
  }
  // Each input triple is used twice, once as HSV and once as RGB. The script prints six numbers
  // per line: o[0] to o[2] are the RGB result and o[3] to o[5] the HSV result.
  std::string cmd = std::string("python3 -c \"import colorsys,sys\nfor l in open(sys.argv[1]):\n"
                                "  a,b,c=map(float,l.split())\n"
                                "  print(*colorsys.hsv_to_rgb(a,b,c),*colorsys.rgb_to_hsv(a,b,c))\" ") +
                    path + " > " + path + ".out";
  std::system(cmd.c_str());  // the status is not reliable under the runtime; the output is checked
  FILE *p = fopen((path + ".out").c_str(), "r");
  ASSERT_NE(p, nullptr);
  int bad = 0;
  for (int i = 0; i < n; i++) {
    double o[6];
    // If the command failed or stopped early, the output runs short and this read ends the test at
    // the first missing line.
    ASSERT_EQ(fscanf(p, "%lf %lf %lf %lf %lf %lf", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]), 6);
    const float a = in[3 * i], b = in[3 * i + 1], c = in[3 * i + 2];
    RGB r = RGBFromHSV({a, b, c});
    HSV h = HSVFromRGB({a, b, c});
    // This takes the triple as RGB through HSV and back, which checks the two conversions against
    // each other as well as against Python.
    RGB back = RGBFromHSV(h);
    double dh = std::fabs(h.h - o[3]);
    // Hues 0.9999 and 0.0001 are neighbours on the circle although they differ by 0.9998; taking
    // the smaller of dh and 1 - dh gives 0.0002.
    dh = std::min(dh, 1.0 - dh);  // hue wraps
    const bool ok = std::fabs(r.r - o[0]) < 6e-4 && std::fabs(r.g - o[1]) < 6e-4 && std::fabs(r.b - o[2]) < 6e-4 &&
                    dh < 6e-4 && std::fabs(h.s - o[4]) < 6e-4 && std::fabs(h.v - o[5]) < 6e-4 &&
                    std::fabs(back.r - a) < 6e-4 && std::fabs(back.g - b) < 6e-4 && std::fabs(back.b - c) < 6e-4;
    // Failures are all counted, but only the first five are printed, so that a broad error does
    // not flood the log.
    if (!ok && bad++ < 5) ADD_FAILURE() << a << " " << b << " " << c;
  }
  fclose(p);
  EXPECT_EQ(bad, 0);
}

TEST(ImagerColorModel, MapAndBuildMap) {
  ConstantColor black = ColorFromGray(1), red = ColorFromRGB({1, 0, 0});
  Color colors[2] = {black, red};
  // The first argument is the highest sample, not the number of colours, so 1 calls the procedure
  // for indices 0 and 1.
  ColorOperator m = NewColorOperatorMap(1, [&](INT i) { return colors[i]; });
  EXPECT_TRUE(m->chromatic);
  EXPECT_TRUE(SpaceIn(kY, m->class_->supportedOutputs));
  EXPECT_TRUE(SpaceIn(kRGB, m->class_->supportedOutputs));
  EXPECT_FALSE(SpaceIn(kCIELAB, m->class_->supportedOutputs));
  ColorOperator m2 = NewColorOperatorMap(1, [&](INT i) { return i == 0 ? ColorFromGray(0.5f) : colors[1]; });
  // Different colours give a different operator, but maps with the same kinds of output share one
  // class. Repeating the original colours finds the original operator again.
  EXPECT_NE(m2, m);
  EXPECT_EQ(m2->class_, m->class_);
  EXPECT_EQ(NewColorOperatorMap(1, [&](INT i) { return colors[i]; }), m);
  auto rgbOf = [&](ColorOperator op, REAL s) { return RGBFromColor(Op(ColorFromPixel(op, [&](INT) { return s; }))); };
  EXPECT_EQ(rgbOf(m, 7).r, 1.0f);   // the last colour
  EXPECT_EQ(rgbOf(m, 7).g, 0.0f);
  EXPECT_EQ(rgbOf(m, -2).r, 0.0f);  // the first
  EXPECT_EQ(rgbOf(m, 1e30f).r, 1.0f);

  ColorOperatorClass cls = FindColorOperatorClass(R("Zenth/Map"));
  Caught empty = Try([&] { cls->create(cls, nullptr); });  // no colours: refused by name
  EXPECT_EQ(empty.code, INT(ErrorCode::illegalArguments));
  EXPECT_EQ(empty.explanation, "Zenth/Map: empty map");
  Caught k = Try([&] { cls->create(cls, StructureFromElements({ColorElement(nullptr)})); });
  EXPECT_EQ(k.code, 70);
  EXPECT_EQ(k.explanation, "Wrong type (expected ConstantColor)");
  SpecialColor lost = ZM::New<SpecialColorRep>();
  lost->tag = ColorTag::constant;
  lost->ctag = ConstantTag::special;
  // A special colour with no substitute cannot be reduced to a constant operator colour, so
  // building the map fails with the same code 122 as narrowing it directly.
  EXPECT_EQ(Try([&] { NewColorOperatorMap(0, [&](INT) -> Color { return lost; }); }).code, 122);

  ColorOperator base = NewColorOperatorGrayLinear(0, 1000, 0, nullptr);
  // The map turns sample 0 into 0 and sample 1 into 1000, and the base then reads those as white
  // and black. Larger samples use the last entry, so 1e30 also ends as black.
  ColorOperator bm = NewColorOperatorBuildMap(base, 1, [](INT i) { return REAL(i * 1000); });
  EXPECT_EQ(S(bm->class_->name), "Zenth/BuildMap");
  // The class depends on the base operator and not on the table, so two maps over one base share
  // it.
  EXPECT_EQ(bm->class_, NewColorOperatorBuildMap(base, 2, [](INT i) { return REAL(i); })->class_);
  EXPECT_EQ(bm, NewColorOperatorBuildMap(base, 1, [](INT i) { return REAL(i * 1000); }));
  EXPECT_FLOAT_EQ(Y(ColorFromPixel(bm, [](INT) { return 1.0f; })), 0.0f);  // base sample 1000
  EXPECT_FLOAT_EQ(Y(ColorFromPixel(bm, [](INT) { return 0.0f; })), 1.0f);
  EXPECT_FLOAT_EQ(Y(ColorFromPixel(bm, [](INT) { return 1e30f; })), 0.0f);
  // A base that takes three samples gets only one.
  ColorOperatorClass bmc = FindColorOperatorClass(R("Zenth/BuildMap"));
  EXPECT_EQ(Try([&] { bmc->create(bmc, StructureFromElements({StructureElement(StructureFromElements({})),
                                                              ColorOperatorElement(base)})); })
                .explanation,
            "Zenth/BuildMap: empty map");
  // The map operator is created without complaint; the mismatch shows up only during the
  // transform, when the RGB base asks for a sample beyond the single one the map supplies.
  ColorOperator rgbBase = Op(ColorFromRGB({0, 0, 0}))->colorOperator;
  ColorOperator bad = NewColorOperatorBuildMap(rgbBase, 0, nullptr);
  EXPECT_TRUE(Try([&] { TransformConstantColor(Op(ColorFromPixel(bad, [](INT) { return 0.0f; })), kRGB); }).bounds);
}

TEST(ImagerColorNamed, SolidsStipplesAndNarrowing) {
  ConstantColor white = Find(R("zenth/SOLID/white"));
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(S(static_cast<SpecialColor>(white)->name), "Zenth/Solid/White");
  EXPECT_EQ(static_cast<SpecialColor>(white)->type, A("Solid"));
  EXPECT_NEAR(IntensityFromColor(white), 1.0f, 1e-6);
  EXPECT_EQ(Find(R("Zenth/Solid/Nothing")), nullptr);
  const char *names[] = {"Black", "Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "White"};
  for (const char *n : names) EXPECT_NE(Find(Rope::Concat(R("Zenth/Solid/"), R(n))), nullptr) << n;

  SpecialColor red = static_cast<SpecialColor>(Find(R("Zenth/Solid/Red")));
  // This is a copy with the name in another case. Special colours compare equal despite the case
  // of their names, yet a special colour and the operator colour it narrows to remain different.
  SpecialColor lower = ZM::New<SpecialColorRep>(*red);
  lower->name = R("zenth/solid/red");
  EXPECT_TRUE(ConstantColorsEqual(red, lower));
  EXPECT_FALSE(ConstantColorsEqual(red, Op(red)));

  const struct {
    CARD word;
    REAL intensity;
  } stipples[] = {{0, 1}, {0xFFFF, 0}, {0x8421, 0.75f}, {0xFFFF0000u, 1}};
  for (auto s : stipples) EXPECT_EQ(IntensityFromStipple(s.word), s.intensity) << s.word;
  ConstantColor st = ColorFromStipple(0x8421, 6);
  EXPECT_EQ(static_cast<SpecialColor>(st)->type, A("Stipple"));
  EXPECT_EQ(static_cast<StippleData>(static_cast<SpecialColor>(st)->data)->function, 6);
  EXPECT_NEAR(IntensityFromColor(st), 0.75f, 1e-6);

  // A copy is altered here because the registered red is shared, and removing its substitute would
  // affect later lookups.
  SpecialColor lost = ZM::New<SpecialColorRep>(*red);
  lost->substitute = nullptr;
  Caught k = Try([&] { NarrowToOpConstantColor(lost); });
  EXPECT_EQ(k.code, 122);
  EXPECT_EQ(k.explanation, "No substitute for SpecialColor");
  EXPECT_EQ(List::Assoc(A("Color"), k.props), lost);
  // Asking for the intensity fails with the same code as narrowing, but without the property list
  // that names the colour.
  k = Try([&] { IntensityFromColor(lost); });
  EXPECT_EQ(k.code, 122);
  EXPECT_EQ(k.props, nullptr);
  EXPECT_EQ(Try([] { NarrowToOpConstantColor(nullptr); }).code, 122);
  EXPECT_TRUE(Try([] { RegisterNamedColor(ZM::New<SpecialColorRep>()); }).unnamed);
}

// These supply the highest sample value of a test array: 1 fits in one bit, 2 does not.
CARD MaxOne(ImagerPixelArray::PixelArray, INT) { return 1; }
CARD MaxTwo(ImagerPixelArray::PixelArray, INT) { return 2; }

TEST(ImagerColorNamed, SampledBlackTakesOneBitArraysOnly) {
  using ImagerPixelArrayPrivate::NewClass;
  auto array = [](ImagerPixelArray::MaxSampleValueProc max, INT spp) {
    return ImagerPixelArrayPrivate::New(NewClass(A("T"), max, nullptr, nullptr, nullptr, nullptr), nullptr, true,
                                        spp, 1, 1, nullptr);
  };
  Color c = MakeSampledBlack(array(&MaxOne, 1), nullptr, true);
  EXPECT_EQ(c->tag, ColorTag::sampledBlack);
  EXPECT_TRUE(static_cast<SampledBlack>(c)->clear);
  // Each refusal breaks one condition: first a highest sample of 2 with one sample per pixel, then
  // a highest sample of 1 with two samples per pixel.
  EXPECT_TRUE(Try([&] { MakeSampledBlack(array(&MaxTwo, 1), nullptr, false); }).unnamed);
  EXPECT_TRUE(Try([&] { MakeSampledBlack(array(&MaxOne, 2), nullptr, false); }).unnamed);
  EXPECT_EQ(MakeSampledColor(nullptr, nullptr, nullptr)->tag, ColorTag::sampled);
}

TEST(ImagerColorModel, ObsoleteHintsWarningResumed) {
  ColorOperatorClass cls = FindColorOperatorClass(R("Zenth/Research/AddRenderingHints"));
  // The base has a hint for a and for b, and the added hints set a alone. The merged result must
  // take a = 1 from the new hints and keep b = 3 from the base.
  ColorOperator base = NewColorOperatorRGB(255, 0, nullptr, StructureFromElements({AtomElement(A("a")), IntElement(2),
                                                                                   AtomElement(A("b")), IntElement(3)}));
  Structure hints = StructureFromElements({AtomElement(A("a")), IntElement(1)});
  INT code = -1;
  std::string text, name;
  ColorOperator op = nullptr;
  // The warning is raised in the middle of create. Resuming lets create carry on from that point
  // and assign op; unwinding would leave op null, which the assertion after the call would catch.
  ZM::Catch([&] { op = cls->create(cls, StructureFromElements({ColorOperatorElement(base), StructureElement(hints)})); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *d = r.ArgsOf(ImagerError::Warning)) {
                code = INT(d->code);
                text = S(d->explanation);
                name = S(static_cast<ROPE>(List::Assoc(A("name"), d->props)));
                return ZM::Resume();
              }
              return ZM::Reject();
            });
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(code, 100);
  EXPECT_EQ(text, "Obsolete color model operator");
  EXPECT_EQ(name, "Zenth/Research/AddRenderingHints");
  // Adding hints yields an operator of the base's own class with merged hints, not a wrapper of
  // another class.
  EXPECT_EQ(op->class_, base->class_);
  EXPECT_EQ(SGetProp(op->hints, A("a")).i, 1);
  EXPECT_EQ(SGetProp(op->hints, A("b")).i, 3);
}

}  // namespace
