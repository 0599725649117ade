// Halftone properties: the text form both ways and its errors, screen
// frequencies, spot functions, and the device lock.
#include <gtest/gtest.h>

#include <string>

#include "ImagerBrickUtils.h"
#include "ImagerError.h"
#include "ImagerRaster.h"
#include "ImagerSwitches.h"
#include "RuntimeError.h"

using namespace ImagerBrickUtils;

namespace {

std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); ++i) s.push_back(Rope::Fetch(r, i));
  return s;
}
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

TEST(HalftoneText, ElementsReadAndWriteBack) {
  // Written differs from the text where writing normalises: leading junk is dropped, commas and
  // semicolons go, BRICK becomes lower case and the octal 377B (3 * 64 + 7 * 8 + 7) comes back as
  // 255. The depths show 8 bits for a largest value of 255 and 32 bits for 300.
  struct Case {
    const char *text;
    // Toner names map to numbers, black 0, cyan 1, magenta 2 and yellow 3, while t15 gives its
    // number 15 directly.
    INT separation, rows, cols, depth;
    const char *written;  // "" for the text itself
  } cases[] = {
      {"[ [ 1 2 ] [ 3 4 ] ] 0 255 black brick", 0, 2, 2, 8, ""},
      {"[ ] 0 0 Cyan brick", 1, 0, 0, 8, nullptr},  // an empty brick is not written
      {"[ [ 1 300 ] ] 0 300 t15 BRICK", 15, 1, 2, 32, "[ [ 1 300 ] ] 0 300 t15 brick"},
      {"[ [ 1 ] ] 0 255 black round brick", 0, 1, 1, 8, ""},
      {"junk [[1,2];[3,4]] 0 377B magenta brick", 2, 2, 2, 8, "[ [ 1 2 ] [ 3 4 ] ] 0 255 magenta brick"},
  };
  for (const Case &c : cases) {
    HalftoneProperties p = HalftonePropertiesFromRope(R(c.text));
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_EQ(p->next, nullptr);
    EXPECT_EQ(p->separation, c.separation) << c.text;
    EXPECT_EQ(SF::SizeS(p->brick->sampleMap->box), c.rows) << c.text;
    EXPECT_EQ(SF::SizeF(p->brick->sampleMap->box), c.cols) << c.text;
    EXPECT_EQ(p->brick->sampleMap->bitsPerSample, c.depth) << c.text;
    EXPECT_EQ(S(RopeFromHalftoneProperties(p)), c.written == nullptr ? "" : *c.written ? c.written : c.text);
  }
  // The word between the toner and brick is kept as the dot shape, with Dot appended to it: round
  // gives the atom roundDot.
  HalftoneProperties round = HalftonePropertiesFromRope(R("[ [ 1 ] ] 0 255 black round brick"));
  EXPECT_EQ(S(Atom::GetPName(round->dotShape)), "roundDot");
  // Elements follow each other in the order read.
  HalftoneProperties two = HalftonePropertiesFromRope(R("[ [ 1 ] ] 0 9 yellow brick [ [ 2 ] ] 0 9 black brick"));
  ASSERT_NE(two->next, nullptr);
  EXPECT_EQ(two->separation, 3);
  EXPECT_EQ(two->next->separation, 0);
  EXPECT_EQ(S(RopeFromHalftoneProperties(two)), "[ [ 1 ] ] 0 9 yellow brick [ [ 2 ] ] 0 9 black brick");
  EXPECT_EQ(HalftonePropertiesFromRope(R("no elements")), nullptr);
}

TEST(HalftoneText, ErrorsNameTheProblemAndWhere) {
  // One value too many: the digits start at index 4 and are two characters apart, so value number
  // 1001 stands at 4 + 2 * 1000 = 2004, where the error must point.
  const std::string big = [] {
    std::string s = "[ [";
    for (int i = 0; i < 1001; ++i) s += " 1";
    return s + " ] ] 0 255 black brick";
  }();
  struct Case {
    std::string text, message;
    // Indexes count characters from 0 and point at the offending token. In the first case the
    // second row is one value short, which shows at its closing bracket, index 18; for text that
    // stops early, such as "[ [ 1 2", the index is the length, 7.
    INT index;
  } cases[] = {
      {"[ [ 1 2 3 ] [ 4 5 ] ] 0 255 black brick", "Malformed array", 18},
      {"[ [ 1 2.5 ] ] 0 255 black brick", "Value (2.5) should be integral.", 6},
      {"[ [ 1 300 ] ] 0 255 black brick", "Brick values should be IN [0..maxSample]", 6},
      {"[ [ 1 ] ] 0 255 grey brick", "Expected toner name, but found \"grey\"", 16},
      {"[ [ 1 ] ] 0 255 black round", "Missing \"brick\" Keyword", 27},
      {"[ [ 1 ] ] x 255 black brick", "Number expected: x", 10},
      {"[ [ 1 ] ] 70000 255 black brick", "Value (70000) should be in range [0 .. 65535]", 10},
      {"[ [ 1e20 ] ] 0 255 black brick", "Value (1.000000e+20) should be in range [0 .. 2147483647]", 4},
      {"[ [ ] ] 0 0 black brick", "Malformed array", 4},
      {"[ [ 1 2", "Malformed array", 7},
      {big, "too large", 4 + 2 * 1000},
  };
  for (const Case &c : cases) {
    ROPE text = R(c.text);
    std::string message;
    INT index = -1;
    REF culprit = nullptr;
    // The inner handler copies the details out of the pending error and then rejects it, so it
    // travels on to Catches, which reports whether Imager::Error was raised.
    const BOOL raised = ZM::Catches(Imager::Error, [&] {
      ZM::Catch([&] { HalftonePropertiesFromRope(text); },
                [&](const ZM::Raised &r) {
                  if (const auto *a = r.ArgsOf(Imager::Error)) {
                    EXPECT_EQ(a->code, ImagerError::ErrorCode::invalidEncoding);
                    message = S(a->explanation);
                    culprit = Atom::GetPropFromList(a->props, Atom::MakeAtom(R("Culprit")));
                    if (INT *i = static_cast<INT *>(Atom::GetPropFromList(a->props, Atom::MakeAtom(R("Index")))))
                      index = *i;
                  }
                  return ZM::Reject();
                });
    });
    EXPECT_TRUE(raised) << c.text;
    EXPECT_EQ(message, "invalid halftone property encoding - " + c.message) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    // This compares references: the Culprit property must be the very rope that was passed in, not
    // a copy.
    EXPECT_EQ(culprit, text);
  }
}

TEST(Halftones, ScreenFrequencyAndSpots) {
  EXPECT_EQ(GetScreenFrequency(nullptr), 0.0f);
  HalftoneProperties p = HalftonePropertiesFromRope(R("[ [ 1 ] ] 0 255 black brick"));
  EXPECT_EQ(GetScreenFrequency(p), 0.0f);
  NoteScreenFrequency(p, 85.0f);
  EXPECT_EQ(GetScreenFrequency(p), 85.0f);
  // Noting a frequency on nil must simply return; reaching the next line is the test.
  NoteScreenFrequency(nullptr, 85.0f);
  // The dot centre fills first; the corners last.
  EXPECT_NEAR(Zenth300Spot(0, 0), 0.0f, 0.01f);
  EXPECT_NEAR(ZenthHCSpot(0, 0), 0.0f, 0.01f);
  EXPECT_NEAR(Zenth300Spot(1, 1), 1.0f, 0.01f);
  EXPECT_NEAR(ZenthHCSpot(1, 1), 1.0f, 0.01f);
  EXPECT_NE(Zenth300Spot(0.3f, 0.7f), ZenthHCSpot(0.3f, 0.7f));
  // The switch swaps them.
  const REAL hc = ZenthHCSpot(0.3f, 0.7f);
  // The switch values are shared by the whole program, so the old one is put back at the end. A
  // failed EXPECT does not leave the test, so the restoring line still runs.
  REF old = ImagerSwitches::values[7];
  ImagerSwitches::values[7] = Atom::MakeAtom(R("zenthhcspot"));
  EXPECT_EQ(Zenth300Spot(0.3f, 0.7f), hc);
  ImagerSwitches::values[7] = old;
}

TEST(Halftones, FrequencyZeroMakesCellsOfAThousandUnits) {
  // The spot square (side 2) at angle 0 becomes one cell: 1000 units a side.
  ImagerTransformation::Transformation n =
      ImagerBrickUtilsPrivate::CalcScreenToDevice(ImagerTransformation::Scale(1.0f), {600, 300}, 0.0f, 0.0f);
  const VEC side = ImagerTransformation::TransformVec(n, {2, 2});
  EXPECT_EQ(side.x, 1000.0f);
  EXPECT_EQ(side.y, 1000.0f);
  // At a frequency of 100 a cell is the resolution divided by the frequency: 600 / 100 = 6 by 300
  // / 100 = 3 device pixels.
  n = ImagerBrickUtilsPrivate::CalcScreenToDevice(ImagerTransformation::Scale(1.0f), {600, 300}, 100.0f, 0.0f);
  const VEC cell = ImagerTransformation::TransformVec(n, {2, 2});
  EXPECT_EQ(cell.x, 6.0f);
  EXPECT_EQ(cell.y, 3.0f);
}

// Counts calls that reach the device class. The tests that check it set it to 0 first, because the
// count carries over from test to test.
INT deviceCalls = 0;
void CountHalftones(ImagerDevice::Device, REF) { ++deviceCalls; }

TEST(Halftones, ALockedDeviceIgnoresDeviceChanges) {
  using namespace ImagerDevice;
  DeviceClass c = ZM::New<DeviceClassRep>();
  c->SetHalftoneProperties = ZM::ProcOf<&CountHalftones>();
  Device d = MakeDevice(c, MakeDeviceParm(c, 10, 10, 9, {72, 72}, 1, nullptr, nullptr, nullptr),
                        nullptr, nullptr);
  HalftoneProperties p = HalftonePropertiesFromRope(R("[ [ 1 ] ] 0 255 black brick"));
  deviceCalls = 0;
  SetDeviceHalftoneProperties(d, p);
  // Nil properties must not reach the device procedure, so these two calls count once.
  SetDeviceHalftoneProperties(d, nullptr);
  EXPECT_EQ(deviceCalls, 1);
  d->parm->propList = Atom::PutPropOnList(d->parm->propList, ImagerBrickUtilsPrivate::LockAtom(),
                                          ImagerBrickUtilsPrivate::TrueAtom());
  SetDeviceHalftoneProperties(d, p);
  EXPECT_EQ(deviceCalls, 1);
}

}  // namespace

namespace {

void NoColor(ImagerDevice::Device, REF, ImagerTransformation::Transformation) {}
void NoBoxes(ImagerDevice::Device, SFBox, ImagerDevice::BoxGenerator) {}

// Makes a raster context whose class is named by type, the name the default halftones depend on.
// Its device class counts halftone changes through CountHalftones.
Imager::Context ContextOf(const char *type) {
  using namespace ImagerDevice;
  DeviceClass k = ZM::New<DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&NoColor>();
  k->MaskBoxes = ZM::ProcOf<&NoBoxes>();
  k->SetHalftoneProperties = ZM::ProcOf<&CountHalftones>();
  // The resolution {600, 600} has to agree with the one the test below passes to
  // CalcScreenToDevice, or the expected bricks would differ.
  DeviceParm p = MakeDeviceParm(k, 6600, 5100, 6, {600, 600}, 1, nullptr, nullptr, nullptr);
  return ImagerRaster::Create(ImagerRaster::CreateClass(Atom::MakeAtom(R(type))), k, p, nullptr, false);
}

// Separation 9 lies outside the 0 to 3 of the built-in defaults, so finding it proves that this
// procedure was used.
HalftoneProperties Custom(Imager::Context, REAL) {
  return HalftonePropertiesFromRope(R("[ [ 7 ] ] 0 9 t9 brick"));
}

TEST(HalftoneContexts, DefaultsFollowTheContextClass) {
  struct Case {
    const char *type;
    INT elements;
    BOOL highlight;
  } cases[] = {{"FourColor", 4, false}, {"Highlight", 1, true}, {"Print", 1, false}};
  // Indexed by separation. Separations 1 and 3 share an angle, so a comparison of those two bricks
  // could not show that angles matter; the check further down takes 0 and 1.
  const REAL angles[4] = {45.0f, -15.0f, 30.0f, -15.0f};
  for (const Case &c : cases) {
    Imager::Context ctx = ContextOf(c.type);
    HalftoneProperties p = DefaultHalftonePropertiesForContext(ctx, 85.0f);
    EXPECT_EQ(GetScreenFrequency(p), 85.0f);
    ImagerTransformation::Transformation m =
        ImagerBackdoor::GetTransformation(ctx, Imager::CoordSys::surface, Imager::CoordSys::device);
    INT i = 0;
    for (HalftoneProperties e = p; e != nullptr; e = e->next, ++i) {
      // Stops before angles[i] would be read past its end, and ends the walk if the list were
      // circular.
      ASSERT_LT(i, 4);
      EXPECT_EQ(e->separation, i) << c.type;
      const ImagerBrick::BrickSpec spec = ImagerBrick::BrickSpecFromTransformedRectangle(
          2, 2, ImagerBrickUtilsPrivate::CalcScreenToDevice(m, {600, 600}, 85.0f, angles[i]), 0.5f, 60);
      ImagerBrick::Brick want = ImagerBrick::BrickFromFilter(spec, c.highlight ? &ZenthHCSpot : &Zenth300Spot, 255);
      EXPECT_TRUE(ImagerSample::Equal(e->brick->sampleMap, want->sampleMap)) << c.type << " " << i;
      // The phase is a field of the brick beside its sample map, so equal samples do not cover it.
      EXPECT_EQ(e->brick->phase, want->phase);
    }
    EXPECT_EQ(i, c.elements) << c.type;
  }
  // Different angles make different bricks.
  HalftoneProperties four = DefaultHalftonePropertiesForContext(ContextOf("FourColor"), 85.0f);
  EXPECT_FALSE(ImagerSample::Equal(four->brick->sampleMap, four->next->brick->sampleMap));
  // A context may bring its own default.
  Imager::Context ctx = ContextOf("Print");
  DefaultMakerRep *maker = ZM::New<DefaultMakerRep>();
  maker->proc = ZM::ProcOf<&Custom>();
  Imager::PutProp(ctx, Atom::MakeAtom(R("DefaultHalftonePropertiesForContext")), maker);
  EXPECT_EQ(DefaultHalftonePropertiesForContext(ctx, 85.0f)->separation, 9);
}

TEST(HalftoneContexts, TheLockStopsOnlyDeviceChanges) {
  Imager::Context ctx = ContextOf("Print");
  ImagerDevice::Device d = ImagerRaster::GetDevice(ctx);
  HalftoneProperties p = HalftonePropertiesFromRope(R("[ [ 1 ] ] 0 255 black brick"));
  HalftoneProperties q = HalftonePropertiesFromRope(R("[ [ 2 ] ] 0 255 black brick"));
  deviceCalls = 0;
  SetHalftoneProperties(ctx, p, true);
  EXPECT_EQ(GetHalftoneProperties(ctx), p);
  EXPECT_EQ(deviceCalls, 1);
  SetDeviceHalftoneProperties(d, q);
  EXPECT_EQ(deviceCalls, 1);
  SetHalftoneProperties(ctx, q, true);  // a lock does not stop this
  EXPECT_EQ(deviceCalls, 2);
  // Passing false unlocks the device and still counts, making 3; the direct change that follows
  // gets through and makes 4.
  SetHalftoneProperties(ctx, q, false);
  SetDeviceHalftoneProperties(d, p);
  EXPECT_EQ(deviceCalls, 4);
  SetDefaultHalftoneProperties(ctx, 100.0f, false);
  EXPECT_EQ(GetScreenFrequency(GetHalftoneProperties(ctx)), 100.0f);
  EXPECT_EQ(deviceCalls, 5);
}

}  // namespace
