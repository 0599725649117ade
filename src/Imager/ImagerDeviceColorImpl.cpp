// Device colour control (see ImagerDeviceColor.h) and the older CMYK class.

#include "ImagerDeviceColor.h"

#include "Atom.h"
#include "ImagerColorPrivate.h"
#include "Real.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerDeviceColor {

namespace {

// Stays null until Start has run, so code that reads it must call start.Ensure() first.
Atom::ATOM controlKey = nullptr;

void Start() { controlKey = Atom::MakeAtom(Rope::FromCString("DeviceColorControl")); }
ZM::LazyStart start{&Start};

// Clamps v * max to [0, max], noting a clamp; NaN passes.
struct Clamper {
  // Full-scale device value: results are scaled by it before the range test. With max 255, an
  // input of 1.2 becomes 306, is cut to 255 and sets clamped.
  REAL max;
  // Sticky across calls: one clamped component marks the whole colour, so each conversion makes
  // its own Clamper.
  BOOL clamped = false;
  // Both comparisons are false for NaN, which therefore comes back unchanged and leaves clamped
  // alone.
  REAL operator()(REAL v) {
    v = v * max;
    if (v < 0.0f) {
      clamped = true;
      return 0.0f;
    }
    if (v > max) {
      clamped = true;
      return max;
    }
    return v;
  }
};

// Called before a conversion writes anything, so a point that is too short faults with its
// components and flag untouched. A longer point is accepted and its extra components are left as
// they were.
void Need(ColorPoint out, INT n) {
  if (out == nullptr || out->count < n) ZM_RaiseBoundsFault();
}

}  // namespace

// Finds the control by key and type. An absent property, or one holding another type, leads to a
// fresh control with all six tables NIL. Storing that control on the list is what makes later
// requests return the same record, with its tables and stamp.
DeviceColorControl GetDeviceColorControlOfParm(ImagerDevice::DeviceParm parm) {
  start.Ensure();
  REF r = Atom::GetPropFromList(parm->propList, controlKey);
  if (ZM::IsType<DeviceColorControlRep>(r)) return static_cast<DeviceColorControl>(r);
  DeviceColorControl control = ZM::New<DeviceColorControlRep>();
  for (LookupTable &t : control->table) t = nullptr;
  control->identity = true;
  control->setLookupTable = &DefaultSetLookupTable;
  control->stamp = 0;
  // The list head may change when a property is added, so the result must be assigned back.
  parm->propList = Atom::PutPropOnList(parm->propList, controlKey, control);
  return control;
}

DeviceColorControl GetDeviceColorControl(ImagerDevice::Device device) {
  return GetDeviceColorControlOfParm(device->parm);
}

// The index is checked before anything is stored, so a fault leaves tables, identity and stamp as
// they were.
void DefaultSetLookupTable(DeviceColorControl control, INT index, LookupTable table) {
  // The record holds six tables; another index is a bounds fault.
  if (index < 0 || index > 5) ZM_RaiseBoundsFault();
  if (table != nullptr && table->n <= 0) table = nullptr;
  control->table[index] = table;
  // Recomputed from the tables each time, so removing the last transfer table turns it back to
  // true. Tables 4 and 5 have no part in it.
  control->identity = control->table[0] == nullptr && control->table[1] == nullptr &&
                      control->table[2] == nullptr && control->table[3] == nullptr;
  control->stamp++;
}

// The entries are copied, so the caller's array may be temporary.
LookupTable MakeLookupTable(INT count, const REAL *entries) {
  if (count <= 0) return nullptr;
  LookupTable t = ZM::New<ImagerColor::SampleEncodingRep>();
  t->n = count;
  t->entry = ZM::NewUntraced<REAL>(static_cast<size_t>(count));
  for (INT i = 0; i < count; i++) t->entry[i] = entries[i];
  return t;
}

REAL LookupReal(LookupTable table, REAL x) {
  if (table == nullptr || table->n <= 0) return x;
  INT n = table->n;
  if (x <= 0.0f) return table->entry[0];
  if (x >= 1.0f) return table->entry[n - 1];
  // NaN fails both range tests above and must not reach the conversion to INT, which is undefined
  // for it.
  if (x != x) return x;
  REAL t = static_cast<REAL>(n - 1) * x;
  INT i = static_cast<INT>(t);  // 0 <= t < n - 1
  REAL f = t - static_cast<REAL>(i);
  REAL v = table->entry[i];
  // The index test keeps entry[i + 1] inside the table should rounding bring t up to n - 1.
  if (f > 0.0f && i < n - 1) v = v + f * (table->entry[i + 1] - v);
  return v;
}

// Applies an intensity table to an ink amount: ink 0.2 is looked up as intensity 0.8, and the
// result is turned back into ink. NIL returns x directly, avoiding the rounding of two
// subtractions.
REAL LookupFlipped(LookupTable table, REAL x) {
  if (table == nullptr) return x;
  return 1.0f - LookupReal(table, 1.0f - x);
}

void CMYKFromCMYK(DeviceColorControl control, REAL c, REAL m, REAL y, REAL k, REAL max,
                  ColorPoint out) {
  Need(out, 4);
  Clamper clamp{max};
  (*out)[0] = clamp(LookupFlipped(control->table[0], c));
  (*out)[1] = clamp(LookupFlipped(control->table[1], m));
  (*out)[2] = clamp(LookupFlipped(control->table[2], y));
  (*out)[3] = clamp(LookupFlipped(control->table[3], k));
  out->outOfGamut = clamp.clamped;
}

// The smallest of the three inks is the grey part k0; table 4 turns it into black and table 5 into
// the amount taken from each ink. With both tables (0, 1), inks 0.5, 0.6, 0.7 give k0 = 0.5, then
// 0, 0.1, 0.2 and black 0.5. Without table 4 no black is made.
void CMYKFromCMY(DeviceColorControl control, REAL c, REAL m, REAL y, REAL max, ColorPoint out) {
  Need(out, 4);
  REAL k0 = c < m ? c : m;
  if (y < k0) k0 = y;
  REAL k = control->table[4] != nullptr ? LookupReal(control->table[4], k0) : 0.0f;
  if (control->table[5] != nullptr) {
    REAL u = LookupReal(control->table[5], k0);
    // Ink can go below zero if table 5 yields more than k0; with a NIL transfer table the clamp
    // then cuts it to 0 and sets the flag.
    c = c - u;
    m = m - u;
    y = y - u;
  }
  Clamper clamp{max};
  (*out)[0] = clamp(LookupFlipped(control->table[0], c));
  (*out)[1] = clamp(LookupFlipped(control->table[1], m));
  (*out)[2] = clamp(LookupFlipped(control->table[2], y));
  (*out)[3] = clamp(LookupFlipped(control->table[3], k));
  out->outOfGamut = clamp.clamped;
}

void CMYKFromRGB(DeviceColorControl control, REAL r, REAL g, REAL b, REAL max, ColorPoint out) {
  CMYKFromCMY(control, 1.0f - r, 1.0f - g, 1.0f - b, max, out);
}

void RGBFromRGB(DeviceColorControl control, REAL r, REAL g, REAL b, REAL max, ColorPoint out) {
  Need(out, 3);
  Clamper clamp{max};
  (*out)[0] = clamp(LookupReal(control->table[0], r));
  (*out)[1] = clamp(LookupReal(control->table[1], g));
  (*out)[2] = clamp(LookupReal(control->table[2], b));
  out->outOfGamut = clamp.clamped;
}

void RGBFromCMYK(DeviceColorControl control, REAL c, REAL m, REAL y, REAL k, REAL max,
                 ColorPoint out) {
  RGBFromRGB(control, 1.0f - (c + k), 1.0f - (m + k), 1.0f - (y + k), max, out);
}

void YFromY(DeviceColorControl control, REAL y, REAL max, ColorPoint out) {
  Need(out, 1);
  Clamper clamp{max};
  (*out)[0] = clamp(LookupReal(control->table[3], y));
  out->outOfGamut = clamp.clamped;
}

// The table is applied to the intensity first and the result inverted, so y = 0.25 without a table
// gives 0.75 of max.
void KFromY(DeviceColorControl control, REAL y, REAL max, ColorPoint out) {
  Need(out, 1);
  Clamper clamp{max};
  (*out)[0] = clamp(1.0f - LookupReal(control->table[3], y));
  out->outOfGamut = clamp.clamped;
}

// Grey is printed with black alone; only table 3 is consulted, and the three zeros cannot set the
// flag.
void CMYKFromY(DeviceColorControl control, REAL y, REAL max, ColorPoint out) {
  Need(out, 4);
  Clamper clamp{max};
  (*out)[0] = clamp(0.0f);
  (*out)[1] = clamp(0.0f);
  (*out)[2] = clamp(0.0f);
  (*out)[3] = clamp(1.0f - LookupReal(control->table[3], y));
  out->outOfGamut = clamp.clamped;
}

}  // namespace ImagerDeviceColor

void ZM_install_ImagerDeviceColorImpl() {
  ZM::DeclareProgram("ImagerDeviceColorImpl", {"ImagerDeviceColor"});
}
// Makes the key early; GetDeviceColorControlOfParm ensures it too, so a control may be requested
// before this runs.
void ZM_run_ImagerDeviceColorImpl() { ImagerDeviceColor::start.Ensure(); }

// The older CMYK class: one argument, the largest sample value.
namespace {

// The argument count is checked before the element is read. The sign test applies to the rounded
// value, so zero passes and -3 raises an arithmetic fault.
ImagerColor::ColorOperator CreateResearchCMYK(ImagerColorPrivate::ColorOperatorClass,
                                              ImagerColor::Structure args) {
  ImagerColorPrivate::SCheckSize(args, 1);
  INT maxSample = Real::Round(ImagerColorPrivate::SGetReal(args, 0));
  if (maxSample < 0) ZM_RaiseArithmeticFault();
  return ImagerColor::NewColorOperatorCMYK(maxSample);
}

// Only the creation procedure is supplied; the remaining arguments are NIL.
void StartCMYKCompatibility() {
  ImagerColorPrivate::NewColorOperatorClass(Rope::FromCString("Zenth/Research/CMYK"),
                                            &CreateResearchCMYK, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
}
ZM::LazyStart cmykStart{&StartCMYKCompatibility};

}  // namespace

void ZM_install_CMYKCompatibilityImpl() { ZM::DeclareProgram("CMYKCompatibilityImpl", {}); }
void ZM_run_CMYKCompatibilityImpl() { cmykStart.Ensure(); }
