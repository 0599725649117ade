// The YES, CIELAB, highlight and process models, the 3 x 3 matrices, and the
// operators the colour spaces 0 to 5 are bound to after start.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTestSupport.h"
#include "ImagerTestProbe.h"
#include "VaskLoadState.h"
#include "ImagerError.h"
#include "RuntimeError.h"

namespace {

using namespace ImagerColorPrivate;
using namespace ImagerColorTest;
using ImagerError::ErrorCode;

OpConstantColor Op(ConstantColor c) { return NarrowToOpConstantColor(c); }

// The components of c in space s.
std::vector<REAL> In(ConstantColor c, ColorSpace s) {
  // The components are copied into the vector before the point is destroyed, so the result stays
  // valid after the return. A transform that raises leaves through here, which the error tests
  // rely on.
  ColorPoint p = TransformConstantColor(Op(c), s);
  std::vector<REAL> v(p->component(), p->component() + p->count);
  DestroyColorPoint(p);
  return v;
}
// The size check comes first because the loop indexes got by the position in want. ASSERT_EQ
// returns only from this helper, so a mismatch is recorded and the calling test goes on. A
// tolerance of 0 demands exact equality.
void ExpectNear(const std::vector<REAL> &got, std::initializer_list<REAL> want, REAL tol, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t i = 0;
  for (REAL w : want) {
    EXPECT_NEAR(got[i], w, tol) << what << " component " << i;
    i++;
  }
}
ConstantColor Pixels(ColorOperator op, std::vector<REAL> v) {
  // The operator asks for its samples by index through the callback. Using at() makes a request
  // beyond the supplied samples throw instead of reading past the vector.
  return ColorFromPixel(op, [&](INT i) { return v.at(size_t(i)); });
}
std::string ClassName(ColorOperator op) { return S(op->class_->name); }

TEST(ImagerColorMatrix, InversesAndProducts) {
  const Matrix3 id = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  const struct {
    ColorMatrix m, inverse;
  } pairs[] = {{ColorMatrix::yes, ColorMatrix::yesInverse}, {ColorMatrix::xyzToRGB, ColorMatrix::rgbToXYZ}};
  // Both orders of multiplication are checked against the identity, so each matrix has to be a
  // left and a right inverse of its partner.
  for (auto p : pairs) {
    const Matrix3 a = Multiply3(GetColorMatrix(p.m), GetColorMatrix(p.inverse));
    const Matrix3 b = Multiply3(GetColorMatrix(p.inverse), GetColorMatrix(p.m));
    for (int i = 0; i < 9; i++) {
      EXPECT_NEAR(a.m[i], id.m[i], 1e-6) << i;
      EXPECT_NEAR(b.m[i], id.m[i], 1e-6) << i;
    }
  }
  // Sarrus and the cofactors on a matrix with an exact inverse.
  const Matrix3 t = {{2, 0, 1, 1, 1, 0, 0, 3, 1}};
  // Expanding along the first row gives 2 * (1 * 1 - 0 * 3) + 1 * (1 * 3 - 1 * 0) = 2 + 3 = 5.
  EXPECT_EQ(Determinant3(t), 5.0f);
  const Matrix3 ti = Invert3(t);
  // Cofactors over 5, transposed: the second entry is (1 * 3 - 0 * 1) / 5 = 0.6, and the eighth is
  // (0 * 0 - 2 * 3) / 5 = -1.2. The matrix is not symmetric, so a forgotten transpose would show.
  const REAL want[9] = {0.2f, 0.6f, -0.2f, -0.2f, 0.4f, 0.2f, 0.6f, -1.2f, 0.4f};
  for (int i = 0; i < 9; i++) EXPECT_NEAR(ti.m[i], want[i], 1e-6) << i;
  EXPECT_EQ(Determinant3(id), 1.0f);
  // N' takes white to the white point of the CIELAB conversions.
  const Matrix3 &n1 = GetColorMatrix(ColorMatrix::rgbToXYZ);
  // A row sum is that row times (1, 1, 1), which is one XYZ component of RGB white.
  EXPECT_NEAR(n1.m[0] + n1.m[1] + n1.m[2], 0.9638f, 1e-4);
  EXPECT_NEAR(n1.m[3] + n1.m[4] + n1.m[5], 0.9999f, 1e-4);
  EXPECT_NEAR(n1.m[6] + n1.m[7] + n1.m[8], 0.8242f, 1e-4);
}

TEST(ImagerColorModel, SpacesBoundAtStart) {
  // Each row reads pixel samples with the operator of space s and converts them into another
  // space. Highlight samples {1, 1} become RGB {2, 1, 1} because full white and full red add up
  // without clamping, while process samples come back on their own 0 to 255 scale.
  const struct {
    ColorSpace s;
    const char *cls;
    std::vector<REAL> pixel;
    ColorSpace into;
    std::initializer_list<REAL> out;
  } cases[] = {
      {kY, "Zenth/GrayLinear", {0.25f}, kY, {0.25f}},
      {kRGB, "Zenth/RGBLinear", {0.1f, 0.2f, 0.3f}, kRGB, {0.1f, 0.2f, 0.3f}},
      {kCIELAB, "Zenth/CIELAB", {70, -3, 4}, kCIELAB, {70, -3, 4}},
      {kCIELAB, "Zenth/CIELAB", {100, 0, 0}, kY, {1}},
      {kYES, "Zenth/YESLinear", {0.5f, 0.1f, -0.2f}, kYES, {0.5f, 0.1f, -0.2f}},
      {kHighlight, "Zenth/HighlightLinear", {0.3f, 0.6f}, kHighlight, {0.3f, 0.6f}},
      {kHighlight, "Zenth/HighlightLinear", {1, 1}, kRGB, {2, 1, 1}},
      {kProcess, "Zenth/Process", {0, 51, 255, 0}, kProcess, {0, 51, 255, 0}},
  };
  for (const auto &c : cases) {
    ColorOperator op = ColorOperatorFromColorSpace(c.s);
    ASSERT_NE(op, nullptr) << c.s;
    EXPECT_EQ(ClassName(op), c.cls) << c.s;
    ExpectNear(In(Pixels(op, c.pixel), c.into), c.out, 1e-6, c.cls);
  }
  EXPECT_EQ(CMYKProcessSpace(), kProcess);
  EXPECT_EQ(ColorSpaceDimension(kProcess), 4);
  // Operators are compared by pointer here and in the tests below: asking again with equal
  // arguments has to give the same object.
  EXPECT_EQ(ColorOperatorFromColorSpace(kProcess), NewColorOperatorCMYK(255));
  EXPECT_TRUE(SpaceIn(kProcess, ColorOperatorFromColorSpace(kProcess)->class_->supportedOutputs));
  // Space 4's highlight colour is the named colour, pure red on white.
  ConstantColor named = Find(R("zenth/HIGHLIGHT"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(static_cast<SpecialColor>(named)->type, A("Highlight"));
  ExpectNear(In(named, kRGB), {1, 0, 0}, 1e-6, "Zenth/Highlight");
}

TEST(ImagerColorModel, YES) {
  // Y is clamped to 0..1 and stored times 1000. E and S are stored as 1000 + 2000 * value and held
  // to 0..5000: 0.1 gives 1200, 3 would give 7000 but stops at 5000, and -3 stops at 0. The 0.0002
  // row gives 1000.4, which rounds to 1000.
  const struct {
    REAL y, e, s;
    REAL p0, p1, p2;
  } cases[] = {
      {1, 0, 0, 1000, 1000, 1000}, {1, -0.5f, 0, 1000, 0, 1000}, {0.5f, 0.5f, 2, 500, 2000, 5000},
      {-1, 3, -3, 0, 5000, 0},     {0.25f, 0.1f, 0.0002f, 250, 1200, 1000},
  };
  for (auto c : cases) {
    OpConstantColor k = Op(ColorFromYES(c.y, c.e, c.s));
    EXPECT_EQ(k->pixel[0], c.p0) << c.y;
    EXPECT_EQ(k->pixel[1], c.p1) << c.e;
    EXPECT_EQ(k->pixel[2], c.p2) << c.s;
  }
  YES w = YESFromColor(Op(ColorFromRGB({1, 1, 1})));
  EXPECT_NEAR(w.y, 1, 1e-6);
  EXPECT_NEAR(w.e, 0, 1e-6);
  EXPECT_NEAR(w.s, 0, 1e-6);
  // The way back allows 1e-3, wider than the 1e-6 of the forward check, since the colour passes
  // through the rounded integer pixels of ColorFromYES.
  ExpectNear(In(ColorFromYES(w.y, w.e, w.s), kRGB), {1, 1, 1}, 1e-3, "white back");
  YES red = YESFromColor(Op(ColorFromRGB({1, 0, 0})));
  EXPECT_NEAR(red.y, 0.253f, 1e-6);
  EXPECT_NEAR(red.e, 0.5f, 1e-6);
  EXPECT_NEAR(red.s, 0.25f, 1e-6);
  ExpectNear(In(ColorFromYES(red.y, red.e, red.s), kRGB), {1, 0, 0}, 1e-3, "red back");
  ExpectNear(In(ColorFromYES(0.5f, 0, 0), kY), {0.5f}, 1e-6, "Y unclamped");

  ColorOperatorClass cls = FindColorOperatorClass(R("Zenth/YESLinear"));
  ColorOperator op = NewColorOperatorYES(255, 0, 128, 127, nullptr, nullptr);
  EXPECT_TRUE(op->chromatic);
  EXPECT_EQ(op->samplesPerPixelIn, 3);
  EXPECT_EQ(op->class_, cls);
  // Create data read from an operator has to lead back to the same operator, and so does a
  // structure built by hand. Its order is white, black, zero, range, then two empty places for the
  // encoding and the last argument.
  EXPECT_EQ(cls->create(cls, cls->getCreateData(op)), op);
  EXPECT_EQ(cls->create(cls, StructureFromElements({RealElement(255), RealElement(0), IntElement(128),
                                                    IntElement(127), IntElement(0), IntElement(0)})),
            op);
  // One unit of difference in the range is enough to make a distinct operator.
  EXPECT_NE(NewColorOperatorYES(255, 0, 128, 126, nullptr, nullptr), op);
  // No conversion leads from YES samples to CIELAB, so the transform raises instead of returning a
  // point.
  EXPECT_TRUE(Try([&] { In(Pixels(op, {0, 0, 0}), kCIELAB); }).unnamed);
  EXPECT_EQ(Try([&] { cls->create(cls, StructureFromElements({RealElement(1)})); }).code, 66);
  // An encoding must have three channels.
  Structure two = StructureFromElements({IntElement(0), IntElement(0)});
  EXPECT_EQ(Try([&] {
              cls->create(cls, StructureFromElements({RealElement(1), RealElement(0), RealElement(0), RealElement(1),
                                                      StructureElement(two), IntElement(0)}));
            }).code,
            66);
}

TEST(ImagerColorModel, CIELAB) {
  // L is stored times 10, and a and b as 500 + 10 * value, so -20 becomes 300 and 30 becomes 800.
  OpConstantColor c = Op(ColorFromCIELAB(50, -20, 30));
  EXPECT_EQ(c->pixel[0], 500);
  EXPECT_EQ(c->pixel[1], 300);
  EXPECT_EQ(c->pixel[2], 800);
  CIELAB lab = CIELABFromColor(c);  // directly, the operator gives CIELAB
  EXPECT_FLOAT_EQ(lab.l, 50);
  EXPECT_FLOAT_EQ(lab.a, -20);
  EXPECT_FLOAT_EQ(lab.b, 30);
  OpConstantColor far = Op(ColorFromCIELAB(150, 300, -300));  // not clamped
  EXPECT_EQ(far->pixel[0], 1500);
  EXPECT_EQ(far->pixel[1], 3500);
  EXPECT_EQ(far->pixel[2], -2500);

  CIELAB white = CIELABFromColor(Op(ColorFromRGB({1, 1, 1})));
  EXPECT_NEAR(white.l, 100, 0.01);
  EXPECT_NEAR(white.a, 0, 0.05);
  EXPECT_NEAR(white.b, 0, 0.05);
  // Through Y: a gray operator gives L* only.
  CIELAB gray = CIELABFromColor(Op(ColorFromGray(0.5f)));
  // The argument of ColorFromGray runs from white at 0 to black at 1. At 0.5 the intensity is also
  // 0.5, and L* is 116 * 0.7937 - 16, about 76.07.
  EXPECT_NEAR(gray.l, 116 * std::cbrt(0.5) - 16, 1e-3);
  EXPECT_EQ(gray.a, 0);
  EXPECT_EQ(gray.b, 0);
  CIELAB black = CIELABFromColor(Op(ColorFromGray(1)));  // the linear part of F
  EXPECT_NEAR(black.l, 0, 1e-3);

  ColorOperator space2 = ColorOperatorFromColorSpace(kCIELAB);
  // L outside 0..100 is clamped before conversion, so -20 gives 0 and 140 gives 1. L = 5 falls on
  // the linear part: (5 + 16) / 116 is 0.21 / 1.16, about 0.1810, and (0.1810 - 0.1379) / 7.787 is
  // about 0.0055.
  const struct {
    std::vector<REAL> lab;
    REAL y;
  } toY[] = {{{100, 0, 0}, 1}, {{0, 0, 0}, 0}, {{-20, 0, 0}, 0}, {{140, 0, 0}, 1}, {{5, 0, 0}, (0.21f / 1.16f - 16 / 116.0f) / 7.787f}};
  for (const auto &t : toY) EXPECT_NEAR(In(Pixels(space2, t.lab), kY)[0], t.y, 1e-6) << t.lab[0];
  // Only L is held to its range; a and b pass through unchanged.
  ExpectNear(In(Pixels(space2, {150, 7, 8}), kCIELAB), {100, 7, 8}, 1e-6, "L clamped");

  ColorOperatorClass cls = FindColorOperatorClass(R("zenth/cielab"));
  ColorOperatorClass yes = FindColorOperatorClass(R("Zenth/YESLinear"));
  // The YES and CIELAB classes share their data procedures, so equal data alone cannot tell their
  // operators apart. The class must take part in the comparison, as the check with 100, 0, 0, 1
  // below shows.
  EXPECT_EQ(cls->getCreateData, yes->getCreateData);
  EXPECT_EQ(cls->dataEqual, yes->dataEqual);
  EXPECT_EQ(cls->create(cls, cls->getCreateData(space2)), space2);
  EXPECT_NE(NewColorOperatorYES(100, 0, 0, 1, nullptr, nullptr), space2);  // another class
  EXPECT_TRUE(Try([&] { In(Pixels(space2, {1, 1, 1}), kYES); }).unnamed);
}

TEST(ImagerColorModel, Highlight) {
  ConstantColor white = Find(R("Zenth/Solid/White")), red = Find(R("Zenth/Solid/Red"));
  // White with pure red selects the variant that can also give its result in the highlight space.
  ColorOperator first = NewColorOperatorHighlight(1, 0, nullptr, white, red, nullptr);
  EXPECT_TRUE(SpaceIn(kHighlight, first->class_->supportedOutputs));
  EXPECT_EQ(ClassName(first), "Zenth/HighlightLinear");
  EXPECT_EQ(first->samplesPerPixelIn, 2);
  // Each case departs from that pair in one way: a highlight of intensity 0.97, one of 0.03, or a
  // base that is not neutral. The operator is still made under the same class name, but without
  // the highlight output.
  const struct {
    const char *what;
    ConstantColor base, highlight;
  } second[] = {
      {"light highlight", white, ColorFromGray(0.03f)},
      {"dark highlight", white, ColorFromGray(0.97f)},
      {"tinted base", ColorFromRGB({1, 0.8f, 1}), red},
  };
  for (const auto &s : second) {
    ColorOperator op = NewColorOperatorHighlight(1, 0, nullptr, s.base, s.highlight, nullptr);
    EXPECT_FALSE(SpaceIn(kHighlight, op->class_->supportedOutputs)) << s.what;
    EXPECT_EQ(ClassName(op), "Zenth/HighlightLinear");
    // Making the operator and the colour succeeds; the error comes only when a highlight value is
    // asked for.
    Caught k = Try([&] { HighlightFromColor(Op(Pixels(op, {1, 0}))); });
    EXPECT_EQ(k.code, 102) << s.what;
    EXPECT_EQ(k.explanation, "ImagerColor.HighlightFromColor is not implemented for this color");
  }
  // The class registered under the name is the second variant.
  EXPECT_FALSE(SpaceIn(kHighlight, FindColorOperatorClass(R("Zenth/HighlightLinear"))->supportedOutputs));

  ConstantColor half = ColorFromHighlight({0.5f, 0.5f});
  // The two parts add: 0.5 * (1, 1, 1) + 0.5 * (1, 0, 0) = (1, 0.5, 0.5).
  ExpectNear(In(half, kRGB), {1, 0.5f, 0.5f}, 1e-6, "half and half");
  // White contributes its full share of intensity and red 0.253 of its share, giving 0.6265.
  ExpectNear(In(half, kY), {0.5f + 0.5f * 0.253f}, 1e-6, "its intensity");
  Highlight h = HighlightFromColor(Op(half));
  EXPECT_FLOAT_EQ(h.base, 0.5f);
  EXPECT_FLOAT_EQ(h.highlight, 0.5f);
  // Both parts are clamped to 0..1 and stored times 1000, so 2 becomes 1000 and -1 becomes 0.
  EXPECT_EQ(Op(ColorFromHighlight({2, -1}))->pixel[0], 1000);
  EXPECT_EQ(Op(ColorFromHighlight({2, -1}))->pixel[1], 0);
  // Colours with different amounts share one operator; only their pixels differ.
  EXPECT_EQ(Op(ColorFromHighlight({0, 1}))->colorOperator, Op(half)->colorOperator);
  EXPECT_EQ(Try([] { HighlightFromColor(Op(ColorFromRGB({1, 1, 1}))); }).code, 102);

  // Create, and its errors.
  ColorOperatorClass cls = FindColorOperatorClass(R("Zenth/HighlightLinear"));
  // Builds the six-element create data with only the base and highlight varying, so each error
  // below can be traced to one of those two.
  auto args = [&](Element base, Element highlight) {
    return StructureFromElements({RealElement(1), RealElement(0), IntElement(0), base, highlight, IntElement(0)});
  };
  EXPECT_EQ(cls->create(cls, args(ColorElement(white), ColorElement(red))), first);
  EXPECT_EQ(cls->create(cls, cls->getCreateData(first)), first);
  // A sampled colour is a valid Color but not a constant one. The error has to carry the offending
  // colour itself under culprit.
  Color sampled = MakeSampledColor(nullptr, nullptr, nullptr);
  Caught k = Try([&] { cls->create(cls, args(ColorElement(white), ColorElement(sampled))); });
  EXPECT_EQ(k.code, 62);
  EXPECT_EQ(k.explanation, "Color must be a ConstantColor");
  EXPECT_EQ(List::Assoc(A("culprit"), k.props), sampled);
  EXPECT_EQ(Try([&] { cls->create(cls, args(IntElement(1), ColorElement(red))); }).code, 70);
  // The change is made to a copy, because the registered red is shared with other tests. Without a
  // substitute the special colour cannot be resolved to an ordinary one, and the operator is
  // refused with code 122.
  SpecialColor lost = ZM::New<SpecialColorRep>(*static_cast<SpecialColor>(red));
  lost->substitute = nullptr;
  EXPECT_EQ(Try([&] { NewColorOperatorHighlight(1, 0, nullptr, white, lost, nullptr); }).code, 122);
  EXPECT_TRUE(Try([&] { In(Pixels(first, {1, 1}), kYES); }).unnamed);
}

TEST(ImagerColorModel, SignalTypes) {
  const char *names[] = {"dotPercent", "reflectance", "transmittance", "density"};
  // The enumeration values 0 to 3 must follow the order of this table, and the mapping is checked
  // in both directions.
  for (CARD t = 0; t < 4; t++) {
    EXPECT_EQ(S(SignalTypeNameFromSignalType(SignalType(t))), names[t]);
    EXPECT_EQ(SignalTypeFromSignalTypeName(R(names[t])), SignalType(t));
  }
  // Names are matched without regard to case.
  EXPECT_EQ(SignalTypeFromSignalTypeName(R("Reflectance")), SignalType::reflectance);
  EXPECT_EQ(SignalTypeFromSignalTypeName(R("DENSITY")), SignalType::density);
  // The two directions treat bad input differently: an unknown value gives a null name, while an
  // unknown name raises.
  EXPECT_EQ(SignalTypeNameFromSignalType(SignalType(4)), nullptr);
  Caught k = Try([] { SignalTypeFromSignalTypeName(R("opacity")); });
  EXPECT_EQ(k.code, 64);
  EXPECT_EQ(k.explanation, "Unknown Signal type for Zenth/Process color operator");
  EXPECT_EQ(S(static_cast<ROPE>(List::Assoc(A("signal"), k.props))), "opacity");
}

TEST(ImagerColorModel, ProcessAndCMYK) {
  ColorOperator cmyk = NewColorOperatorCMYK(255);
  EXPECT_EQ(NewColorOperatorCMYK(255), cmyk);
  EXPECT_EQ(cmyk->samplesPerPixelIn, 4);
  EXPECT_TRUE(cmyk->chromatic);
  EXPECT_EQ(cmyk->class_->supportedOutputs->first, CMYKProcessSpace());
  EXPECT_EQ(ClassName(cmyk), "Zenth/Process");
  // The maximum is part of the operator's identity but not of its class, so 100 and 255 give two
  // operators of one class.
  EXPECT_NE(NewColorOperatorCMYK(100), cmyk);
  EXPECT_EQ(NewColorOperatorCMYK(100)->class_, cmyk->class_);

  const ColorSpace k = CMYKProcessSpace();
  // Each ink takes away its part of the light: cyan 0.5 leaves RGB (0.5, 1, 1), and full yellow
  // leaves intensity 0.937. In the CMYK space the amounts are scaled by 255, so 0.2 becomes 51 and
  // 0.8 becomes 204.
  const struct {
    CMYK in;
    ColorSpace space;
    std::initializer_list<REAL> out;
  } cases[] = {
      {{0, 0, 0, 1}, kRGB, {0, 0, 0}},         {{0, 0, 0, 1}, k, {0, 0, 0, 255}},
      {{0.5f, 0, 0, 0}, kRGB, {0.5f, 1, 1}},   {{0, 0, 0, 0}, kRGB, {1, 1, 1}},
      {{0, 1, 1, 0}, kRGB, {1, 0, 0}},         {{0, 0, 0, 0}, kY, {1}},
      {{0, 0, 1, 0}, kY, {0.937f}},            {{0.2f, 0.4f, 0.6f, 0.8f}, k, {51, 102, 153, 204}},
      {{1, 1, 1, 1}, kY, {0}},
  };
  for (const auto &c : cases) ExpectNear(In(ColorFromCMYK(c.in), c.space), c.out, 1e-5, "CMYK");
  OpConstantColor over = Op(ColorFromCMYK({2, -1, 0.0004f, 0.0006f}));  // not clamped
  // Amounts are stored times 1000 and rounded, so 0.0004 becomes 0 and 0.0006 becomes 1.
  EXPECT_EQ(over->pixel[0], 2000);
  EXPECT_EQ(over->pixel[1], -1000);
  EXPECT_EQ(over->pixel[2], 0);
  EXPECT_EQ(over->pixel[3], 1);

  // The general variant: other names, or the same inks in another order.
  ConstantColor solid[] = {Find(R("Zenth/Solid/Cyan")), Find(R("Zenth/Solid/Magenta")),
                           Find(R("Zenth/Solid/Yellow")), Find(R("Zenth/Solid/Black"))};
  // The same four inks with the first two exchanged. The order decides which class is chosen,
  // since the CMYK output depends on each channel's meaning.
  ConstantColor swapped[] = {solid[1], solid[0], solid[2], solid[3]};
  ColorOperator general = NewColorOperatorProcess(0, 255, 4, nullptr, SignalType::reflectance,
                                                  [&](INT i) { return swapped[i]; }, nullptr);
  EXPECT_NE(general->class_, cmyk->class_);
  EXPECT_EQ(FindColorOperatorClass(R("Zenth/Process")), cmyk->class_);  // the variant registered last
  EXPECT_FALSE(SpaceIn(k, general->class_->supportedOutputs));
  // With the inks in standard order the general constructor arrives at the very operator that
  // NewColorOperatorCMYK gives.
  EXPECT_EQ(NewColorOperatorProcess(0, 255, 4, nullptr, SignalType::reflectance,
                                    [&](INT i) { return solid[i]; }, nullptr),
            cmyk);
  // A single ink on a 0 to 100 scale. Sample 50 is half coverage, an even mix of white paper and
  // red: (1, 0.5, 0.5).
  ColorOperator red = NewColorOperatorProcess(0, 100, 1, nullptr, SignalType::reflectance,
                                              [&](INT) { return Find(R("Zenth/Solid/Red")); }, nullptr);
  ExpectNear(In(Pixels(red, {100}), kRGB), {1, 0, 0}, 1e-6, "full red ink");
  ExpectNear(In(Pixels(red, {50}), kRGB), {1, 0.5f, 0.5f}, 1e-6, "half red ink");
  EXPECT_TRUE(Try([&] { In(Pixels(red, {1}), kYES); }).unnamed);

  // Only reflectance is implemented; the CMYK space of a dotPercent operator too.
  ColorOperator dots = NewColorOperatorProcess(0, 255, 4, nullptr, SignalType::dotPercent,
                                               [&](INT i) { return solid[i]; }, nullptr);
  // The signal type plays no part in choosing the class, so a dotPercent operator is made normally
  // and fails only when a colour is transformed.
  EXPECT_EQ(dots->class_, cmyk->class_);
  for (ColorSpace s : {ColorSpace(kRGB), ColorSpace(kY), k}) {
    Caught c = Try([&] { In(Pixels(dots, {1, 2, 3, 4}), s); });
    EXPECT_EQ(c.code, 103) << s;
    EXPECT_EQ(c.explanation, "unimplemented signalType");
    EXPECT_EQ(S(static_cast<ROPE>(List::Assoc(A("signalType"), c.props))), "dotPercent");
  }
}

TEST(ImagerColorModel, ProcessCreate) {
  ColorOperatorClass cls = FindColorOperatorClass(R("Zenth/Process"));
  ColorOperator cmyk = NewColorOperatorCMYK(255);
  // The signal type is the atom at position 3 and the ink colours are the structure at position 4,
  // counting from 0. The calls to make below rely on that layout.
  Structure data = cls->getCreateData(cmyk);
  EXPECT_EQ(SSize(data), 6);
  EXPECT_EQ(SGetAtom(data, 3), A("reflectance"));
  EXPECT_EQ(SSize(SGetStructure(data, 4)), 4);
  EXPECT_EQ(cls->create(cls, data), cmyk);

  Structure names = SGetStructure(data, 4);
  auto make = [&](std::initializer_list<Element> e) { return cls->create(cls, StructureFromElements(e)); };
  // An atom at position 2: the nonstandard order, after a warning.
  INT code = -1;
  std::string text;
  // Starts as true so that the later EXPECT_FALSE fails if the warning handler never runs; code
  // starts at -1 for the same reason.
  bool hadProps = true;
  ColorOperator op = nullptr;
  ZM::Catch(
      [&] {
        // Here the signal type and the names stand one place early, with the encoding after them.
        op = make({RealElement(0), RealElement(255), AtomElement(A("Reflectance")), StructureElement(names),
                   IntElement(0), IntElement(0)});
      },
      [&](const ZM::Raised &r) {
        // ArgsOf gives null for anything that is not Imager's warning, and such a signal is
        // rejected so that it travels on to outer handlers.
        if (const ImagerError::ErrorDesc *d = r.ArgsOf(ImagerError::Warning)) {
          code = INT(d->code);
          text = S(d->explanation);
          hadProps = d->props != nullptr;
          // Resuming lets create carry on after the warning, so op is assigned; unwinding here
          // would leave it null.
          return ZM::Resume();
        }
        return ZM::Reject();
      });
  EXPECT_EQ(code, 72);
  EXPECT_EQ(text, "Nonstandard arguments passed to Zenth/Process Color Model Operator");
  EXPECT_FALSE(hadProps);
  // The reordered arguments and the capitalised atom are normalised before the lookup, so the
  // existing operator is found.
  EXPECT_EQ(op, cmyk);

  // A lookup table taking sample 0 to 0 and sample 1 to 255, used once for each of the four inks.
  Structure table = StructureFromElements({RealElement(0), RealElement(255)});
  Structure encoding = StructureFromElements(
      {StructureElement(table), StructureElement(table), StructureElement(table), StructureElement(table)});
  ColorOperator encoded = make({RealElement(0), RealElement(255), StructureElement(encoding), AtomElement(A("reflectance")),
                                StructureElement(names), IntElement(0)});
  EXPECT_NE(encoded, cmyk);
  // The encoding is applied before scaling: black sample 1 becomes 255, which is full coverage on
  // the 0 to 255 scale.
  ExpectNear(In(Pixels(encoded, {0, 0, 0, 1}), kRGB), {0, 0, 0}, 1e-6, "encoded black");

  // Each body has one defect: too few elements, an unknown signal type, an encoding of two entries
  // for four inks, or an integer where the structure of names belongs.
  const struct {
    const char *what;
    std::function<void()> body;
    INT code;
  } errors[] = {
      {"size", [&] { make({RealElement(0)}); }, 66},
      {"signal type", [&] { make({RealElement(0), RealElement(1), IntElement(0), AtomElement(A("ink")),
                                  StructureElement(names), IntElement(0)}); }, 64},
      {"encoding size", [&] { make({RealElement(0), RealElement(1), StructureElement(table),
                                    AtomElement(A("reflectance")), StructureElement(names), IntElement(0)}); }, 66},
      {"names", [&] { make({RealElement(0), RealElement(1), IntElement(0), AtomElement(A("reflectance")),
                            IntElement(5), IntElement(0)}); }, 70},
  };
  for (const auto &e : errors) EXPECT_EQ(Try(e.body).code, e.code) << e.what;
  // The structure has the right form but holds a sampled colour, so the failure is a narrowing
  // error rather than one of the codes above.
  Structure notConstant = StructureFromElements({ColorElement(MakeSampledColor(nullptr, nullptr, nullptr))});
  EXPECT_TRUE(Try([&] {
                make({RealElement(0), RealElement(1), IntElement(0), AtomElement(A("reflectance")),
                      StructureElement(notConstant), IntElement(0)});
              }).narrow);
}

}  // namespace

namespace {

// A replacement of the process mathematics, bound after start.
ZM::ModuleFrame probeFrame;
INT probeCalls = 0;
// Ignores its inputs and fills however many components the target space has. The value 0.125 is
// exact in binary, which allows the comparison with tolerance 0.
void ProbeApply(REAL, REAL, SignalType, List::LIST, PixelProc, ColorSpace, ColorPoint out) {
  probeCalls++;
  for (INT i = 0; i < out->count; i++) (*out)[i] = 0.125f;
}

// The second installation gets a frame of its own, as the probe's frame already belongs to the
// first.
ZM::ModuleFrame restoreFrame;

TEST(ImagerColorModel, ProcessMathematicsCanBeReplaced) {
  probeCalls = 0;
  // The colour is made once, before the swap, and used throughout. Its result changes later
  // because the transform calls through the current binding, not through one fixed when the colour
  // was made.
  ConstantColor c = ColorFromCMYK({0.5f, 0, 0, 0});
  ExpectNear(In(c, kRGB), {0.5f, 1, 1}, 1e-6, "before");
  // The binding must be read before the probe is committed; afterwards this would save the probe
  // itself, and nothing could restore the original.
  auto own = ImagerTestProbe::DoApplyProcess.Value();
  ZM::Install m("ProcessProbe", &probeFrame, nullptr);
  m.Export<ImagerTestProbe::Interface>().Proc<&ProbeApply>(ImagerTestProbe::DoApplyProcess);
  ZM_CommitInstallation();  // a re-export: the newest binding wins
  ExpectNear(In(c, kRGB), {0.125f, 0.125f, 0.125f}, 0, "after");
  EXPECT_EQ(probeCalls, 1);
  // The binding is the process's: the module's own mathematics go back in.
  ZM::Install back("ProcessProbeBack", &restoreFrame, nullptr);
  // Exports the saved procedure value again, so the restoration works by the same newest-binding
  // rule as the replacement. Later tests in this process depend on it.
  back.Export<ImagerTestProbe::Interface>().Value(ImagerTestProbe::DoApplyProcess, own);
  ZM_CommitInstallation();
  ExpectNear(In(c, kRGB), {0.5f, 1, 1}, 1e-6, "given back");
  // The count is still 1, so the last transform did not go through the probe.
  EXPECT_EQ(probeCalls, 1);
}

}  // namespace

// A scale that divides by zero, by NaN or by an overflowed difference makes
// no operator: Imager.Error illegalArguments naming the model.  Nearly equal
// samples still make one, and its samples keep to their limits.
TEST(ImagerColorModel, DegenerateScalesAreRefusedByName) {
  const REAL inf = INFINITY;
  // The text in what is also the expected explanation, so each model has to name itself and its
  // parameters. In the RGB case both limits are finite, but -3e38 - 3e38 is beyond the float range
  // and becomes infinite.
  const struct {
    const char *what;
    std::function<void()> make;
  } cases[] = {
      {"Zenth/GrayLinear: degenerate sWhite and sBlack", [] { NewColorOperatorGrayLinear(5, 5, 0, nullptr); }},
      {"Zenth/GrayLinear: degenerate sWhite and sBlack", [&] { NewColorOperatorGrayLinear(inf, 1, 0, nullptr); }},
      {"Zenth/GrayDensity: degenerate sWhite and sBlack", [] { NewColorOperatorGrayDensity(5, 5, 2, 0, nullptr); }},
      {"Zenth/RGBLinear: degenerate sWhite and sBlack",
       [] { NewColorOperatorRGB(-3e38f, 3e38f, nullptr, nullptr); }},
      {"Zenth/YESLinear: degenerate sRange", [&] { NewColorOperatorYES(1, 0, 0, inf, nullptr, nullptr); }},
      {"Zenth/CIELAB: degenerate sRange", [] { NewColorOperatorCIELAB(100, 0, 0, 0, nullptr, nullptr); }},
      {"Zenth/Process: degenerate sZero and sMax", [] { NewColorOperatorCMYK(0); }},
  };
  for (const auto &c : cases) {
    Caught got = Try([&] { c.make(); });
    EXPECT_TRUE(got.imagerError) << c.what;
    EXPECT_EQ(got.code, INT(ErrorCode::illegalArguments)) << c.what;
    EXPECT_EQ(got.explanation, c.what);
  }
  // White is 5 and black 5.0001, a difference of about -0.0001. Sample 0 scales to about 50000 and
  // is clamped to 1, sample 5 is white itself, and 255 scales far below zero and is clamped to 0.
  ColorOperator near = NewColorOperatorGrayLinear(5, 5.0001f, 0, nullptr);
  for (REAL s : {0.0f, 5.0f, 255.0f}) {
    const REAL y = In(Pixels(near, {s}), kY)[0];
    EXPECT_TRUE(y == 0.0f || y == 1.0f) << s << " " << y;
  }
}
