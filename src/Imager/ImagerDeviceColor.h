// Device colour control: the per-device transfer, black-generation and
// undercolour-removal tables, and the conversions with which device-side
// colour transforms turn a point of space Y, RGB or CMYK into device sample
// values.  A device's control lives on its parameters' property list under
// $DeviceColorControl and is made (identity) on the first request.
#pragma once

#include "ImagerColor.h"
#include "ImagerDevice.h"

namespace ImagerDeviceColor {

using ImagerColor::ColorPoint;

// A function on [0, 1]: linear interpolation between n equally spaced
// entries.  NIL is the identity; an empty table is stored as NIL.
using LookupTable = ImagerColor::SampleEncoding;

enum TableIndex : INT {
  kCyanOrRed = 0,
  kMagentaOrGreen = 1,
  kYellowOrBlue = 2,
  kBlackOrGray = 3,
  kBlackGeneration = 4,
  kUndercolorRemoval = 5,
};

struct DeviceColorControlRep;
using DeviceColorControl = DeviceColorControlRep *;
using SetLookupTableProc = void (*)(DeviceColorControl control, INT index, LookupTable table);

struct DeviceColorControlRep {
  LookupTable table[6];
  BOOL identity;  // tables 0 to 3 all NIL
  SetLookupTableProc setLookupTable;  // every change goes through it
  INT stamp;                          // bumped on every change
  // Further per-device colour data for the device's contexts: "PostTables"
  // (a REF to four lookup tables applied after translation), "TonerSaver"
  // (a REF REAL).  NIL in a new control.
  Atom::PropList propList;
  static constexpr const char *kTypeString = "ImagerDeviceColor.DeviceColorControlRep";
};

// The value of a control's "PostTables" property: per output channel a
// table (NIL: none) applied to device values after translation.
struct PostTablesRep {
  LookupTable table[4];
  static constexpr const char *kTypeString = "ImagerDeviceColor.PostTablesRep";
};
using PostTables = PostTablesRep *;

DeviceColorControl GetDeviceColorControl(ImagerDevice::Device device);
// The same, for a device's parameters.
DeviceColorControl GetDeviceColorControlOfParm(ImagerDevice::DeviceParm parm);
void DefaultSetLookupTable(DeviceColorControl control, INT index, LookupTable table);
inline void SetLookupTable(DeviceColorControl control, INT index, LookupTable table) {
  control->setLookupTable(control, index, table);
}
// A table of the given entries (count 0 gives NIL).
LookupTable MakeLookupTable(INT count, const REAL *entries);

REAL LookupReal(LookupTable table, REAL x);
REAL LookupFlipped(LookupTable table, REAL x);

// Inputs in [0, 1] (1 = full intensity for Y and RGB, full ink for C, M, Y,
// K); out gets device values in [0, max] and its outOfGamut flag.  Too few
// components in out: BoundsFault.
void CMYKFromCMYK(DeviceColorControl control, REAL c, REAL m, REAL y, REAL k, REAL max,
                  ColorPoint out);
void CMYKFromCMY(DeviceColorControl control, REAL c, REAL m, REAL y, REAL max, ColorPoint out);
void CMYKFromRGB(DeviceColorControl control, REAL r, REAL g, REAL b, REAL max, ColorPoint out);
void RGBFromRGB(DeviceColorControl control, REAL r, REAL g, REAL b, REAL max, ColorPoint out);
void RGBFromCMYK(DeviceColorControl control, REAL c, REAL m, REAL y, REAL k, REAL max,
                 ColorPoint out);
void YFromY(DeviceColorControl control, REAL y, REAL max, ColorPoint out);
void CMYKFromY(DeviceColorControl control, REAL y, REAL max, ColorPoint out);
void KFromY(DeviceColorControl control, REAL y, REAL max, ColorPoint out);

}  // namespace ImagerDeviceColor

extern "C" void ZM_install_ImagerDeviceColorImpl();
extern "C" void ZM_run_ImagerDeviceColorImpl();
// The older CMYK operator class name, "Zenth/Research/CMYK"; its own unit of
// the client run.
extern "C" void ZM_install_CMYKCompatibilityImpl();
extern "C" void ZM_run_CMYKCompatibilityImpl();
