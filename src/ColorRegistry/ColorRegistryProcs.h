// The registry of special colours for schematic and chip-layout drawings:
// seven distinct colours (registered twice, plain and under "Research/"), the
// layer colours of the layout editor (GM and Fennic families) and an
// inverting stipple, each with its appearance per display and printer kind
// and an RGB colour at the end of its substitute chain.  The run step
// registers them and the shell command "PrintRegisteredColors".
#pragma once

#include "Atom.h"
#include "IO.h"
#include "ImagerBrick.h"
#include "ImagerColor.h"
#include "ImagerSample.h"
#include "Morva.h"
#include "Rope.h"

namespace ColorRegistryProcs {

using ImagerColor::SpecialColor;
using ImagerSample::SampleMap;

constexpr INT kDeviceSlots = 13;

// Slots: 0, 1 the inverse stipple brick (distinct colours); 2 the colour's
// index (distinct) or the 4-bit display brick (layers, always NIL); 3 the
// index or the 8-bit display brick; 4, 5 unused; 6 to 12 one per printer kind,
// filled by InitPrinterColors.
struct DeviceTableRep {
  REF slot[kDeviceSlots];
  static constexpr const char *kTypeString = "ColorRegistryProcs.DeviceTableRep";
};
using DeviceTable = DeviceTableRep *;

// The data of a registered colour: its short name ($Red, $Met2) and its table.
struct ColorDataRep {
  Atom::ATOM name;
  DeviceTable table;
  static constexpr const char *kTypeString = "ColorRegistryProcs.ColorDataRep";
};
using ColorData = ColorDataRep *;

// A tile with the function code a device combines it with (0 replace, 4
// paint only the ones).
struct FunctionBrickRep {
  INT function;
  CARD maxSample;
  SampleMap sampleMap;
  INT phase;
  static constexpr const char *kTypeString = "ColorRegistryProcs.FunctionBrickRep";
};
using FunctionBrick = FunctionBrickRep *;

// One separation's tile of a colour printer: 0 black, 1 cyan, 2 magenta, 3 yellow.
struct SeparationTileRep {
  INT separation;
  CARD maxSample;
  SampleMap sampleMap;
  INT phase;
  static constexpr const char *kTypeString = "ColorRegistryProcs.SeparationTileRep";
};
using SeparationTile = SeparationTileRep *;

// The ink levels of a distinct colour on a colour printer: cyan, magenta,
// yellow, black.
struct InkLevelsRep {
  REAL level[4];
  static constexpr const char *kTypeString = "ColorRegistryProcs.InkLevelsRep";
};
using InkLevels = InkLevelsRep *;

// Families: $Distinct, $GM, $Fennic, $Gridmoss (GM then Fennic), $All
// (Distinct then Gridmoss).  A stop ends only the family part in progress.
// Any other family raises the runtime's unnamed error.
using ColorAction = Rope::ProcRef<BOOL(SpecialColor c)>;  // TRUE stops
void EnumerateColors(Atom::ATOM family, ColorAction proc);

// Fills the printer kind's device-table slot for every colour of the family
// ($Distinct or $Gridmoss).  An unknown printer does nothing; a known one
// with another family raises the unnamed error.
void InitPrinterColors(Atom::ATOM printer, Atom::ATOM family, REF ignored = nullptr);

// Writes every registered colour name, one a line.
void PrintCurrentNames(IO::STREAM out);

// A 4-line pattern of 16-bit rows as a function brick of maxSample 1, 15 or
// 255 (each line holds its row twice).
FunctionBrick BrickFromGMBrick(const CARD pattern[4], CARD maxSample, INT function);
// A printer tile from a one-bit display brick: the smallest repeat of its
// rows and columns, each bit a scale x scale block; transposed, row r is
// written down column r.  A scale below 1 raises the unnamed error.
SampleMap PDFromDisplay(SampleMap display, INT scale, BOOL transposed);

}  // namespace ColorRegistryProcs

extern "C" void ZM_install_ColorRegistryImpl();
extern "C" void ZM_run_ColorRegistryImpl();
