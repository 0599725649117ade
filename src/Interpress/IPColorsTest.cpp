// Colours, colour operators and pixel arrays of masters: FINDCOLOR's
// substitute, the RGBLinear1000 generator, sample addresses, maximum
// sample values, wrong shapes, and images drawn as the Imager draws them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPImager.h"
#include "IPTestSupport.h"
#include "ImagerColorPrivate.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

// Carries what a page run can be judged by once its interpreter state is gone: RunPage adds each
// report to log as it arrives and lets the page draw straight into bitmap, so callers compare text
// and pixels afterwards.
struct Ran {
  Any top;  // what the page left on top (nil when nothing)
  std::string log;
  Imager::SampleMap bitmap;
};

// Runs the page body of a one-page master on a bitmap of size x size.
Ran RunPage(const std::string &body, INT size = 16) {
  Ran r;
  // The first pair of braces is an empty preamble and the second is the page itself, so the body
  // becomes page 1, the one DoPage is asked for below.
  std::string master = Asm("Interpress/Zenth/3.0 BEGIN { } { " + body + " } END");
  auto log = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    // A report reads "level code explanation", and several are joined by "; ". Tests compare the
    // whole string, so an additional report fails them as surely as a missing one.
    r.log += (r.log.empty() ? "" : "; ") + std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) +
             " " + Str(explanation);
  };
  // The same log procedure serves here and in DoPage, so complaints about the master's form and
  // errors of its execution end up in one string, in the order they come.
  InterpressInterpreter::Master m = InterpressInterpreter::FromRope(Flat(master), LogProc(log), nullptr, nullptr, nullptr);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
  // the test on the next line does the leaving.
  EXPECT_NE(m, nullptr) << body;
  if (m == nullptr) return r;
  r.bitmap = ImagerBackdoor::NewBitmap(size, size);
  InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(r.bitmap), LogProc(log), 1);
  return r;
}

// The value body leaves, taken from a state of its own.
Any Value(const std::string &body, std::string *log = nullptr) {
  // Here the body is a bare braced sequence with no header or preamble, run directly as an inline
  // body, so its result can be popped from the stack, which RunPage does not offer.
  State s = NewState(Flat(Asm("{ " + body + " }")));
  s->imager = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16));
  Any top;
  std::string text;
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    // Reports are put together without a separator, unlike in RunPage; the exact comparisons made
    // with this text expect one report or none.
    text += std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) + " " + Str(explanation);
  };
  auto action = [&] {
    CallInlineBody(s, s->topFrame, s->topEnv, false);
    // Popping inside the action means top is set only if the body returns normally. A body that
    // leaves nothing, or is cut short, yields a default Any.
    if (s->depth > 0) top = PopAny(s);
  };
  s->index = 0;
  DoTopAction(s, Action(action), LogProc(record));
  // The caller's string is replaced, not appended to, so one log variable can serve a series of
  // calls and an empty one means the latest body reported nothing.
  if (log != nullptr) *log = text;
  return top;
}

TEST(IPColors, FindColorAndOperators) {
  std::string log;
  Any gray = Value("name:no/such/color FINDCOLOR", &log);
  EXPECT_EQ(log, "50 23 FINDCOLOR: no/such/color  not found (substituted gray)");
  // The kind is asserted before ref is used, since the static_cast below checks nothing at run
  // time.
  ASSERT_EQ(gray.kind, Kind::color);
  EXPECT_TRUE(ImagerColorPrivate::ColorEqual(static_cast<ImagerColor::Color>(gray.ref), Imager::MakeGray(0.5f)));

  // The generator, found in any case, makes the RGB operator; applied to a
  // pixel it gives that constant colour of the class.
  for (const char *name : {"Zenth/Research/RGBLinear1000", "zenth/research/rgblinear1000"}) {
    // The first DO runs the generator and leaves the RGB operator on the stack; the second applies
    // that operator to the vector (1000, 0, 0) waiting beneath it.
    Any c = Value(std::string("1000 0 0 3 MAKEVEC name:") + name + " FINDCOLOROPERATOR DO DO", &log);
    EXPECT_EQ(log, "") << name;
    ASSERT_EQ(c.kind, Kind::color) << name;
    ImagerColor::OpConstantColor k = ImagerColor::NarrowToOpConstantColor(static_cast<ImagerColor::Color>(c.ref));
    ASSERT_NE(k, nullptr);
    // The operator the class makes of (1000), as the Imager makes it.
    ImagerColor::ColorOperatorClass rgb =
        ImagerColorPrivate::FindColorOperatorClass(Rope::FromCString("Zenth/Research/RGBLinear"));
    ImagerColor::ColorOperator direct =
        rgb->create(rgb, ImagerColorPrivate::StructureFromElements({ImagerColorPrivate::IntElement(1000)}));
    // Class and data are compared instead of the operator pointers, so the check holds whether or
    // not the two routes give the same object.
    EXPECT_EQ(k->colorOperator->class_, direct->class_);
    EXPECT_TRUE(k->colorOperator->class_->dataEqual(k->colorOperator->data, direct->data));
    ASSERT_EQ(k->n, 3);
    EXPECT_EQ(k->pixel[0], 1000.0f);
    EXPECT_EQ(k->pixel[1], 0.0f);
    EXPECT_EQ(k->pixel[2], 0.0f);
  }
  Value("name:a/b FINDCOLOROPERATOR", &log);
  EXPECT_EQ(log, "0 22 FINDCOLOROPERATOR: a/b not found.");
  Value("name:a/b FINDDECOMPRESSOR", &log);
  EXPECT_EQ(log, "0 24 FINDDECOMPRESSOR: a/b not found.");
  Value("name:a/b FINDCOLORMODELOPERATOR", &log);
  // Only the level and code are looked for, so the wording of this explanation is left free.
  EXPECT_NE(log.find("0 21 "), std::string::npos) << log;
  // A model operator applied to its parameters makes a colour operator.
  Any op = Value("1000 1 MAKEVEC name:Zenth/Research/RGBLinear FINDCOLORMODELOPERATOR DO", &log);
  EXPECT_EQ(log, "");
  // A single DO stops one step earlier than in the loop above: the result is still an operator,
  // not a colour.
  ASSERT_EQ(op.kind, Kind::op);
  ImagerColor::ColorOperator co = IPImager::ColorOperatorFromOperator(static_cast<Operator>(op.ref));
  ASSERT_NE(co, nullptr);
  EXPECT_EQ(co->samplesPerPixelIn, 3);
}

TEST(IPColors, PixelArrays) {
  std::vector<std::string> elements;
  std::string samples;
  // Each sample's value equals its index in the vector, so a value read back tells which address
  // was computed.
  for (int i = 0; i < 18; ++i) samples += std::to_string(i) + " ";
  samples += "18 MAKEVEC";
  // 2 x 3 pixels of 3 samples, interleaved and planar.
  for (int interleaved = 0; interleaved < 2; ++interleaved) {
    std::string log;
    Any pa = Value("2 3 3 255 " + std::to_string(interleaved) + " 1 SCALE " + samples + " MAKEPIXELARRAY", &log);
    EXPECT_EQ(log, "");
    ASSERT_EQ(pa.kind, Kind::pixelArray);
    auto p = static_cast<ImagerPixelArray::PixelArray>(pa.ref);
    EXPECT_EQ(IPImager::SampleIndex(p, 2, 1, 0), interleaved ? 11 : 15);
    EXPECT_EQ(ImagerPixelArray::Get(p, 2, 1, 0), interleaved ? 11u : 15u);
    EXPECT_EQ(ImagerPixelArray::Get(p, 0, 0, 2), interleaved ? 6u : 2u);
  }
  std::string log;
  // A vector in place of the single maximum gives each sample its own limit.
  Any pa = Value("2 3 3 1 255 15 3 MAKEVEC 0 1 SCALE " + samples + " MAKEPIXELARRAY", &log);
  ASSERT_EQ(pa.kind, Kind::pixelArray) << log;
  auto p = static_cast<ImagerPixelArray::PixelArray>(pa.ref);
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(p, 0), 1u);
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(p, 1), 255u);
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(p, 2), 15u);

  // The first case needs 2 * 3 * 3 = 18 samples and supplies 16. In the third, MAKEVECLU makes a
  // select vector whose lower bound is 1, which EXTRACTPIXELARRAY refuses.
  struct Case {
    const char *body;
    const char *log;
  } cases[] = {
      {"2 3 3 255 0 1 SCALE 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 16 MAKEVEC MAKEPIXELARRAY",
       "0 65 samples vector has wrong shape for MAKEPIXELARRAY"},
      // A huge image over a tiny vector: the sizes are compared in 64 bits.
      {"16777215 16777215 3 255 0 1 SCALE 0 1 2 3 4 5 6 7 8 9 10 MAKEVEC MAKEPIXELARRAY",
       "0 65 samples vector has wrong shape for MAKEPIXELARRAY"},
      {"1 1 1 1 0 1 SCALE 1 1 MAKEVEC MAKEPIXELARRAY 0 1 1 MAKEVECLU EXTRACTPIXELARRAY",
       "0 65 EXTRACTPIXELARRAY select Vector should be origin zero."},
      {"12 IGET", "0 4 Font value is NIL"},
  };
  for (const Case &c : cases) {
    Ran r = RunPage(c.body);
    EXPECT_EQ(r.log, c.log) << c.body;
  }
}

Imager::SampleMap Map(INT lines, INT pixels, INT bits, const std::vector<CARD> &values, INT layer = 0, INT layers = 1) {
  Imager::SampleMap m = ImagerSample::NewSampleMap(SFBox{{0, 0}, {lines, pixels}}, bits, 0);
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < pixels; ++f) ImagerSample::Put(m, {s, f}, values[(s * pixels + f) * layers + layer]);
  return m;
}

// Sampled black and an 8-bit colour image, each as the Imager draws the
// same pixels.
TEST(IPColors, ImagesAsTheImagerDrawsThem) {
  std::vector<CARD> bits = {1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
  std::vector<CARD> rgb;
  // As 53 is odd, the 48 values are all different modulo 256, so swapped samples or pixels change
  // the picture; i = 5 gives 265 - 256 = 9.
  for (int i = 0; i < 16 * 3; ++i) rgb.push_back(static_cast<CARD>((i * 53) % 256));
  auto list = [](const std::vector<CARD> &v) {
    std::string out;
    for (CARD x : v) out += std::to_string(x) + " ";
    return out + std::to_string(v.size()) + " MAKEVEC";
  };
  struct Scene {
    std::string body;
    std::function<void(Imager::Context)> direct;
  } scenes[] = {
      {"4 4 1 1 0 5 SCALE " + list(bits) + " MAKEPIXELARRAY 1 SCALE 0 SETSAMPLEDBLACK 0 0 40 40 MASKRECTANGLE",
       [&](Imager::Context c) {
         ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(
             ImagerPixel::MakePixelMap(Map(4, 4, 1, bits)), SFBox{{0, 0}, {4, 4}}, 0, true);
         // Matches the "5 SCALE" in the master. Four pixels then span 20 units, so the 40-unit
         // rectangle reaches beyond one copy of the image and both drawings must agree there too.
         pa->m = ImagerTransformation::Scale(5);
         Imager::SetSampledBlack(c, pa, ImagerTransformation::Scale(1), false);
         Imager::MaskRectangle(c, {0, 0, 40, 40});
       }},
      {"4 4 3 255 1 7 SCALE " + list(rgb) +
           " MAKEPIXELARRAY 1 SCALE name:Zenth/Research/RGBLinear1000 FINDCOLOROPERATOR DO SETSAMPLEDCOLOR "
           "0 0 40 40 MASKRECTANGLE",
       [&](Imager::Context c) {
         // The master passes these samples interleaved, while the direct drawing gets three
         // separate maps, so a mistake in the interleaved addressing would show as differing
         // pixels.
         ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(
             ImagerPixel::MakePixelMap(Map(4, 4, 8, rgb, 0, 3), Map(4, 4, 8, rgb, 1, 3), Map(4, 4, 8, rgb, 2, 3)),
             SFBox{{0, 0}, {4, 4}}, 0, true);
         pa->m = ImagerTransformation::Scale(7);
         ImagerColor::ColorOperatorClass k = ImagerColorPrivate::FindColorOperatorClass(Rope::FromCString("Zenth/Research/RGBLinear"));
         ImagerColor::ColorOperator op = k->create(k, ImagerColorPrivate::StructureFromElements({ImagerColorPrivate::IntElement(1000)}));
         Imager::SetSampledColor(c, pa, ImagerTransformation::Scale(1), op);
         Imager::MaskRectangle(c, {0, 0, 40, 40});
       }},
  };
  for (const Scene &sc : scenes) {
    // The bitmap is 40 square to hold the whole rectangle; the default of 16 would cut it off.
    Ran r = RunPage(sc.body, 40);
    EXPECT_EQ(r.log, "") << sc.body;
    Imager::SampleMap theirs = ImagerBackdoor::NewBitmap(40, 40);
    sc.direct(ImagerBackdoor::BitmapContext(theirs));
    int ink = 0, differ = 0;
    for (INT y = 0; y < 40; ++y)
      for (INT x = 0; x < 40; ++x) {
        CARD a = ImagerSample::Get(r.bitmap, {y, x}), b = ImagerSample::Get(theirs, {y, x});
        ink += b != 0;
        differ += a != b;
      }
    // Two blank bitmaps would also agree, so the directly drawn one must contain some ink for the
    // comparison to prove anything.
    EXPECT_GT(ink, 0) << sc.body;
    EXPECT_EQ(differ, 0) << sc.body;
  }
}

}  // namespace
