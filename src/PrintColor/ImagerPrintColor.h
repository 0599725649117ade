// How one-bit halftoned print devices paint colours (interfaces
// ImagerPrintColor and ImagerPrintColorPrivate).  A device keeps one
// DeviceColorData per separation; SetDeviceColorData reduces a colour to one
// of four renderings (constant ink, a one-bit tile, a sampled colour
// halftoned against the separation's brick, a sampled black copied bit for
// bit) and MaskBoxes paints device boxes with it.
//
//     DeviceColorData d = NewDeviceColorData(0, props, 0, false);
//     ImagerPrintColorPrivate::SetDeviceColorControl(d, control);
//     SetSeparation(d, 0);
//     SetDeviceColorData(d, color, viewToDevice);
//     MaskBoxes(bitmap, d, bounds, boxes);
//
// Constant colours between none and full toner become tiles built once per
// brick and level and kept in 256 cache entries.
#pragma once

#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerDeviceColor.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"

namespace ImagerPrintColor {

using ImagerBrickUtils::HalftoneProperties;
using ImagerSample::Function;
using ImagerSample::SampleMap;

enum Kind : INT { kNone = 0, kConstant = 1, kTile = 2, kSampledColor = 3, kSampledBitmap = 4 };
enum Ink : INT { kLeave = 0, kNoToner = 1, kFullToner = 2 };

struct FractionTile {
  CARD maxSample;       // the brick words, compared as one key
  SampleMap thresholds;
  INT phase;
  SampleMap tile;
  INT tilePhase;
  INT level;
};

struct DeviceColorCacheRep {
  REF tilingContext;
  ImagerColorPrivate::ColorTransform transform;
  FractionTile fraction[256];
  ImagerDeviceColor::DeviceColorControl control;  // NIL: an identity control
  INT notedStamp;
  ImagerPixel::PixelMap privateSource;
  static constexpr const char *kTypeString = "ImagerPrintColor.DeviceColorCacheRep";
};
using DeviceColorCache = DeviceColorCacheRep *;

struct DeviceColorDataRep {
  INT logicalDevice;
  HalftoneProperties halftoneProperties;
  INT clientWord;
  BOOL interpolate;
  CARD tonersPresent;  // 16 bits, toner 0 in bit 15
  INT separation;
  CARD maxSample;  // the separation's brick
  SampleMap thresholds;
  INT phase;
  SampleMap heldScratch;
  INT kind;
  INT ink;
  SampleMap tile;
  INT tilePhase;
  ImagerPixel::PixelMap sampledSource;
  ImagerPixel::PixelMap bitmapSource;
  ImagerTransformation::Transformation pixelToDevice;
  Function function;
  DeviceColorCache cache;
  static constexpr const char *kTypeString = "ImagerPrintColor.DeviceColorDataRep";
};
using DeviceColorData = DeviceColorDataRep *;

// Special colours of type "PrintColor": per logical device, a list of
// settings per separation.
enum SettingKind : INT { kSettingInk = 0, kSettingFraction = 1, kSettingTile = 2 };
struct SeparationSettingRep {
  INT separation;
  INT kind;
  INT ink;         // kind 0
  REAL fraction;   // kind 1, in [0, 1]
  SampleMap tile;  // kind 2
  INT tilePhase;
  Function function;
  SeparationSettingRep *next;
  static constexpr const char *kTypeString = "ImagerPrintColor.SeparationSettingRep";
};
using SeparationSetting = SeparationSettingRep *;
struct PrintColorEntryRep {
  INT device;  // must equal its index
  REF other;
  SeparationSetting settings;
  static constexpr const char *kTypeString = "ImagerPrintColor.PrintColorEntryRep";
};
using PrintColorEntry = PrintColorEntryRep *;
struct PrintColorDataRep {
  INT length;
  PrintColorEntry *entries;  // NIL entries allowed
  static constexpr const char *kTypeString = "ImagerPrintColor.PrintColorDataRep";
};
using PrintColorData = PrintColorDataRep *;

DeviceColorData NewDeviceColorData(INT logicalDevice, HalftoneProperties halftoneProperties, INT clientWord,
                                   BOOL interpolate);
// Selects the toner (Imager.Error invalidToner when it has no brick); answers
// the brick's maximum sample.
INT SetSeparation(DeviceColorData data, INT toner);
void SetDeviceColorData(DeviceColorData data, ImagerColor::Color color,
                        ImagerTransformation::Transformation viewToDevice);
// Paints every box into the one-bit bitmap; bounds contains them all.
void MaskBoxes(SampleMap bitmap, DeviceColorData data, SFBox bounds, ImagerSample::BoxGenerator boxes);
INT GetFractionProbes();
INT GetFractionMisses();
BOOL ImagerPrintColorNewStuff(BOOL on);
INT ImagerPrintColorTileTolerance(INT n);

}  // namespace ImagerPrintColor

namespace ImagerPrintColorPrivate {
// The device's colour control; the next colour transform is rebuilt.
void SetDeviceColorControl(ImagerPrintColor::DeviceColorData data, ImagerDeviceColor::DeviceColorControl control);
}  // namespace ImagerPrintColorPrivate

extern "C" void ZM_install_ImagerPrintColorImpl();
extern "C" void ZM_run_ImagerPrintColorImpl();
