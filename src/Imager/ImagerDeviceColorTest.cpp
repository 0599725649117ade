// Device colour control: lookups, conversions with black generation and
// undercolour removal, out-of-gamut flags, the control's identity and stamp,
// and the older CMYK class.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTestSupport.h"
#include "ImagerDevice.h"
#include "ImagerDeviceColor.h"

using namespace ImagerDeviceColor;
using namespace ImagerColorTest;

namespace {

// An empty vector gives NIL, because MakeLookupTable returns NIL for count 0.
LookupTable T(std::vector<REAL> v) { return MakeLookupTable(INT(v.size()), v.data()); }

// Each call builds new parameters with a NIL property list, so the control is newly made and no
// table or stamp carries over from another case.
DeviceColorControl FreshControl() {
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(
      ZM::New<ImagerDevice::DeviceClassRep>(), 10, 10, ImagerTransformation::ScanMode{},
      Vector2::VEC{72, 72}, 1, nullptr, nullptr, nullptr);
  return GetDeviceColorControlOfParm(parm);
}

}  // namespace

// Covers interpolation, the end entries, one-entry tables and NIL. Outside [0, 1] a table and NIL
// differ: at x = 1.5 the table 0, 0.5, 1 gives 1, while NIL gives 1.5. A flipped lookup of 0.5 in
// 0, 1, 1 reads the middle entry 1 and returns 1 - 1 = 0.
TEST(ImagerDeviceColor, Lookups) {
  struct Case {
    std::vector<REAL> table;  // empty: NIL
    bool flipped;
    REAL x, want;
  } cases[] = {
      {{0, 1}, false, 0.0f, 0.0f},      {{0, 1}, false, 0.37f, 0.37f},
      {{0, 1}, false, 1.0f, 1.0f},      {{1, 0}, false, 0.25f, 0.75f},
      {{0, 0.5f, 1}, false, 0.25f, 0.25f}, {{0, 0.5f, 1}, false, 1.5f, 1.0f},
      {{0, 0.5f, 1}, false, -1.0f, 0.0f},  {{0.3f}, false, 0.0f, 0.3f},
      {{0.3f}, false, 0.6f, 0.3f},      {{0.3f}, false, 1.0f, 0.3f},
      {{}, false, 1.5f, 1.5f},          {{0, 0.5f, 1}, true, 0.25f, 0.25f},
      {{0, 1, 1}, true, 0.5f, 0.0f},    {{}, true, 0.7f, 0.7f},
      {{0, 0.2f, 1}, false, 0.75f, 0.6f},
  };
  for (const Case &c : cases) {
    LookupTable t = c.table.empty() ? nullptr : T(c.table);
    REAL got = c.flipped ? LookupFlipped(t, c.x) : LookupReal(t, c.x);
    EXPECT_NEAR(got, c.want, 1e-6f) << "x " << c.x << " size " << c.table.size();
  }
  // Kept out of the case table because NaN never compares as near to an expected value.
  EXPECT_TRUE(std::isnan(LookupReal(T({0, 1}), NAN)));
}

// Runs each conversion with NIL transfer tables, so the expected values show only the colour
// arithmetic, the scaling by max and the clamp. For CMYK to RGB, inks 0.8, 0, 0 with black 0.5 at
// max 10 give intensities -0.3, 0.5, 0.5, hence 0, 5, 5 and the flag.
TEST(ImagerDeviceColor, Conversions) {
  enum Kind { kCMYK, kCMY, kRGBtoCMYK, kRGB, kCMYKtoRGB, kY, kCMYKfromY, kK };
  struct Case {
    Kind kind;
    bool blackTables;  // tables 4 and 5 = (0, 1)
    std::vector<REAL> in;
    REAL max;
    // May be shorter than the output point; only the components listed here are compared.
    std::vector<REAL> want;
    bool outOfGamut;
  } cases[] = {
      {kCMY, false, {0.5f, 0.6f, 0.7f}, 1, {0.5f, 0.6f, 0.7f, 0}, false},
      {kCMY, true, {0.5f, 0.6f, 0.7f}, 100, {0, 10, 20, 50}, false},
      {kRGBtoCMYK, true, {0.5f, 0.4f, 0.3f}, 100, {0, 10, 20, 50}, false},
      {kCMYK, false, {0.1f, 0.2f, 0.3f, 0.4f}, 255, {25.5f, 51, 76.5f, 102}, false},
      {kCMYK, false, {1.2f, 0, 0, 0}, 255, {255, 0, 0, 0}, true},
      {kRGB, false, {0.25f, 0.5f, 1}, 200, {50, 100, 200}, false},
      {kRGB, false, {-0.5f, 0.5f, 1}, 200, {0, 100, 200}, true},
      {kCMYKtoRGB, false, {0.5f, 0, 0, 0.5f}, 10, {0, 5, 5}, false},
      {kCMYKtoRGB, false, {0.8f, 0, 0, 0.5f}, 10, {0, 5, 5}, true},
      {kY, false, {0.5f}, 255, {127.5f}, false},
      {kY, false, {1.5f}, 255, {255}, true},
      {kK, false, {0.25f}, 100, {75}, false},
      {kCMYKfromY, false, {0.25f}, 100, {0, 0, 0, 75}, false},
      {kCMYKfromY, false, {-1}, 100, {0, 0, 0, 100}, true},
  };
  for (const Case &c : cases) {
    DeviceColorControl ctl = FreshControl();
    if (c.blackTables) {
      // The table 0, 1 returns its input, so the whole grey part becomes black and is taken out of
      // the three inks.
      SetLookupTable(ctl, kBlackGeneration, T({0, 1}));
      SetLookupTable(ctl, kUndercolorRemoval, T({0, 1}));
    }
    // Four components are enough for every conversion here. The fill of -7 lies outside [0, max],
    // so a component the conversion failed to write would show up.
    ImagerColor::ColorPoint out = ImagerColorPrivate::MakeColorPoint(4, -7.0f);
    // Starts as the opposite of the expected flag, so the case passes only if the conversion
    // writes the flag, whether to true or to false.
    out->outOfGamut = !c.outOfGamut;
    const std::vector<REAL> &v = c.in;
    switch (c.kind) {
      case kCMYK: CMYKFromCMYK(ctl, v[0], v[1], v[2], v[3], c.max, out); break;
      case kCMY: CMYKFromCMY(ctl, v[0], v[1], v[2], c.max, out); break;
      case kRGBtoCMYK: CMYKFromRGB(ctl, v[0], v[1], v[2], c.max, out); break;
      case kRGB: RGBFromRGB(ctl, v[0], v[1], v[2], c.max, out); break;
      case kCMYKtoRGB: RGBFromCMYK(ctl, v[0], v[1], v[2], v[3], c.max, out); break;
      case kY: YFromY(ctl, v[0], c.max, out); break;
      case kCMYKfromY: CMYKFromY(ctl, v[0], c.max, out); break;
      case kK: KFromY(ctl, v[0], c.max, out); break;
    }
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_NEAR((*out)[INT(i)], c.want[i], 1e-4f) << "case kind " << c.kind << " component " << i;
    }
    EXPECT_EQ(out->outOfGamut, c.outOfGamut) << "case kind " << c.kind;
  }
}

// Checks which way round transfer tables are applied, how NaN travels through a conversion, and
// the smallest output point each conversion accepts.
TEST(ImagerDeviceColor, TransferTablesAndShortPoints) {
  DeviceColorControl ctl = FreshControl();
  // These three entries lie on a straight line, so interpolation must give back its input: 0.75
  // falls halfway between 0.5 and 1.
  SetLookupTable(ctl, kBlackOrGray, T({0, 0.5f, 1}));
  SetLookupTable(ctl, kCyanOrRed, T({1, 0}));  // intensity inverted
  ImagerColor::ColorPoint out = ImagerColorPrivate::MakeColorPoint(4, 0.0f);
  YFromY(ctl, 0.75f, 100, out);
  EXPECT_NEAR((*out)[0], 75.0f, 1e-4f);
  CMYKFromCMYK(ctl, 0.2f, 0, 0, 0, 100, out);  // ink 0.2 -> intensity 0.8 -> 0.2 -> ink 0.8
  EXPECT_NEAR((*out)[0], 80.0f, 1e-4f);
  // The same table 0 now acts on intensity directly: red 0.3 becomes 1 - 0.3 = 0.7, or 70 of 100.
  RGBFromRGB(ctl, 0.3f, 0.5f, 0.5f, 100, out);
  EXPECT_NEAR((*out)[0], 70.0f, 1e-4f);
  // NaN passes unclamped and does not count as out of gamut.
  YFromY(FreshControl(), NAN, 100, out);
  EXPECT_TRUE(std::isnan((*out)[0]));
  EXPECT_FALSE(out->outOfGamut);

  ImagerColor::ColorPoint one = ImagerColorPrivate::MakeColorPoint(1, 0.0f);
  ImagerColor::ColorPoint three = ImagerColorPrivate::MakeColorPoint(3, 0.0f);
  // Four components are required although only black can carry ink, so a three-component point
  // faults.
  EXPECT_TRUE(Try([&] { CMYKFromY(ctl, 0.5f, 1, three); }).bounds);
  EXPECT_TRUE(Try([&] { CMYKFromCMY(ctl, 0.5f, 0.5f, 0.5f, 1, three); }).bounds);
  EXPECT_TRUE(Try([&] { RGBFromRGB(ctl, 0.5f, 0.5f, 0.5f, 1, one); }).bounds);
  // Conversion from CMYK to RGB takes four inputs but writes three components, so this point is
  // long enough.
  EXPECT_FALSE(Try([&] { RGBFromCMYK(ctl, 0.5f, 0.5f, 0.5f, 0, 1, three); }).bounds);
  EXPECT_FALSE(Try([&] { KFromY(ctl, 0.5f, 1, one); }).bounds);
}

// Checks that a device and its parameters share one control, then applies a series of table
// changes to that control. The steps build on each other: tables 4 and 5 stay set while table 2 is
// added and removed, which shows that identity depends on the transfer tables alone.
TEST(ImagerDeviceColor, ControlIdentityAndStamp) {
  ImagerDevice::DeviceClass klass = ZM::New<ImagerDevice::DeviceClassRep>();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(
      klass, 10, 10, ImagerTransformation::ScanMode{}, Vector2::VEC{72, 72}, 1, nullptr, nullptr,
      nullptr);
  ImagerDevice::Device device = ImagerDevice::MakeDevice(klass, parm, nullptr, nullptr);
  DeviceColorControl ctl = GetDeviceColorControl(device);
  // A second request must return the same record; a new one would lose the tables set so far.
  EXPECT_EQ(GetDeviceColorControl(device), ctl);
  EXPECT_EQ(GetDeviceColorControlOfParm(parm), ctl);
  EXPECT_TRUE(ctl->identity);
  EXPECT_EQ(ctl->stamp, 0);
  EXPECT_EQ(ctl->setLookupTable, &DefaultSetLookupTable);

  struct Step {
    INT index;
    INT size;  // -1: NIL
    bool identity;
  } steps[] = {
      {0, 0, true},   // empty table stored as NIL
      {4, 2, true},   // black generation does not count
      {5, 2, true},   // nor undercolour removal
      {2, 2, false},  // a transfer table does
      {2, -1, true},  // and removing it restores identity
      {3, 1, false},
  };
  INT stamp = 0;
  for (const Step &s : steps) {
    // A step of size 1 uses just the first entry, 0.
    REAL e[2] = {0, 1};
    LookupTable t = nullptr;
    if (s.size > 0) {
      t = MakeLookupTable(s.size, e);
    } else if (s.size == 0) {
      // Built by hand because MakeLookupTable would already return NIL for count 0, and the
      // setter's own handling of an empty table would go untested.
      t = ZM::New<ImagerColor::SampleEncodingRep>();  // an empty table record
      t->n = 0;
    }
    SetLookupTable(ctl, s.index, t);
    EXPECT_EQ(ctl->identity, s.identity) << "index " << s.index;
    // Every accepted call counts, even the first step, which stores NIL where NIL already was.
    EXPECT_EQ(ctl->stamp, ++stamp);
    if (s.size <= 0) {
      EXPECT_EQ(ctl->table[s.index], nullptr);
    }
  }
  // Six is the first index past the table array.
  EXPECT_TRUE(Try([&] { SetLookupTable(ctl, 6, nullptr); }).bounds);
}

// The class must be registered before it can be found, hence the install and run calls first. The
// lookup uses lower case to show that letter case in the name does not matter.
TEST(ImagerDeviceColor, ResearchCMYKClass) {
  ZM_install_CMYKCompatibilityImpl();
  ZM_run_CMYKCompatibilityImpl();
  using namespace ImagerColorPrivate;
  ColorOperatorClass cls = FindColorOperatorClass(R("zenth/research/cmyk"));
  ASSERT_NE(cls, nullptr);
  // The older class must yield the same operator as the direct constructor called with that
  // maximum.
  EXPECT_EQ(cls->create(cls, StructureFromElements({RealElement(255)})),
            ImagerColor::NewColorOperatorCMYK(255));
  // The argument is rounded to the nearest integer, not cut off: 99.6 gives 100.
  EXPECT_EQ(cls->create(cls, StructureFromElements({RealElement(99.6f)})),
            ImagerColor::NewColorOperatorCMYK(100));
  // Rounding leaves -3 negative, so creation raises an arithmetic fault before any operator is
  // made.
  EXPECT_TRUE(Try([&] { cls->create(cls, StructureFromElements({RealElement(-3)})); }).arithmetic);
  // Two arguments fail the size check, which comes before either of them is read.
  EXPECT_EQ(Try([&] { cls->create(cls, StructureFromElements({RealElement(1), RealElement(2)})); }).code,
            66);
}
