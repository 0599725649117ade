// Devices: the record through which a raster context draws.  A device couples
// a device class (the fourteen primitives one kind of output offers), fixed
// parameters, a changing state, a clipper and a works record (the eleven
// drawing operations, standard versions by default, replaceable one by one).
// Classes and works are collected records of nullable procedure slots: NIL
// means the device cannot do it (class) or the standard version is not built
// yet (works).
//
// Colours, halftone properties, mask caches and colour operators appear as
// REF.
#pragma once

#include "Atom.h"
#include "ImagerFont.h"
#include "ImagerManhattan.h"
#include "ImagerPath.h"
#include "ImagerPen.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerStroke.h"
#include "ImagerTransformation.h"
#include "Vector2.h"
#include "ZMInterfaces.h"

namespace ImagerBackdoor {
struct ClipperItemRep;  // Imager.h: outline, oddWrap, exclude, rest
}
namespace ImagerState {
struct CPRep;  // ImagerState.h: the current position
}

namespace ImagerDevice {

using ImagerSample::BoxGenerator;
using ImagerSample::EdgeGenerator;
using ImagerSample::RawBitmaps;
using ImagerSample::SampleMap;
using ImagerTransformation::Transformation;
using ImagerPath::PathProc;
using ImagerPen::Pen;
using ImagerPixelArray::PixelArray;
using ImagerStroke::PatternProc;
// A client clip list: each item's outline intersects the clip (or, exclude,
// is taken out of it).
using ClipList = ImagerBackdoor::ClipperItemRep *;
using ImagerMaskCache::CharMask;
using CP = ImagerState::CPRep *;
// The show's callbacks: a character the device does not show itself, and the
// metrics of a mask the device has shown (borrowed, for one Show).
using HardCharProc = Rope::ProcRef<void(ImagerTypeface::ZChar c)>;
using HardMetricsProc = Rope::ProcRef<void(CharMask mask)>;
using AccessAction = Rope::ProcRef<void(ImagerPixel::PixelMap pixelMap)>;

struct DeviceRep;
using Device = DeviceRep *;

struct DeviceClipper {
  SFBox clipBox;
  ImagerManhattan::Polygon clipMask;  // NIL: nothing visible
  static constexpr const char *kTypeString = "ImagerDevice.DeviceClipper";
};

// The mask-cache tuning record (16 words in the cache's order).
struct MaskCacheParameters {
  INT sizeLimit;
  REF makeCharMask;
  REAL rasterCost[2], runsCost[2], uncacheableCost[2];
  REAL spotSize;
  REAL sThicken, fThicken, sMinThickness, fMinThickness;
  BOOL sHalfbit, fHalfbit;
  Atom::PropList propList;
  static constexpr const char *kTypeString = "ImagerMaskCache.Parameters";
};

struct DeviceClassRep {
  ZM::Proc<void(Device, REF color, Transformation viewToDevice)> SetColor;
  ZM::Proc<void(Device, BOOL priorityImportant)> SetPriority;
  ZM::Proc<void(Device, REF halftoneProperties)> SetHalftoneProperties;
  ZM::Proc<void(Device, SFBox bounds, BoxGenerator boxes)> MaskBoxes;
  ZM::Proc<void(Device, SFBox bounds, EdgeGenerator edges)> MaskRegion;
  ZM::Proc<void(Device, SampleMap bitmap, SFVec delta, SFBox bounds, BoxGenerator boxes)> MaskBitmap;
  ZM::Proc<void(Device, PixelArray pixelArray, Transformation m, SFBox bounds, BoxGenerator boxes)>
      MaskPixelArray;
  ZM::Proc<void(Device, RawBitmaps list)> MaskRawBitmaps;
  ZM::Proc<void(Device, SampleMap bitmap, SFVec delta, SFBox bounds, BoxGenerator boxes)> DrawBitmap;
  ZM::Proc<void(Device, SFVec delta, CharMask charMask)> MaskChar;
  ZM::Proc<void(Device, SFVec dst, SFVec src, SFVec size)> MoveBox;
  ZM::Proc<void(Device, SFBox bounds, BOOL copy, BOOL alt)> SwitchBuffer;
  ZM::Proc<REF(Device)> GetBufferColorOperator;
  ZM::Proc<void(Device, SFBox box, AccessAction action)> AccessBuffer;
  static constexpr const char *kTypeString = "ImagerDevice.DeviceClassRep";
};
using DeviceClass = DeviceClassRep *;

struct DeviceParmRep {
  BOOL canSetPriority, canDrawBitmap, canMoveBox, canSwitchBuffer, canAccessBuffer;
  INT sSize, fSize;
  ImagerTransformation::ScanMode scanMode;
  Vector2::VEC surfaceUnitsPerInch;
  INT surfaceUnitsPerPixel;
  REF fontCache;  // a mask cache or NIL
  MaskCacheParameters *parameters;
  Atom::PropList propList;
  static constexpr const char *kTypeString = "ImagerDevice.DeviceParmRep";
};
using DeviceParm = DeviceParmRep *;

// The flags of the current colour, set by the class's SetColor.
enum DeviceFlag : uint8_t {
  boxesAnyOrder = 0x80,
  bitmapsAsChars = 0x40,
  useMaskRegion = 0x20,
  useMaskBitmap = 0x10,
  useRawBitmaps = 0x08,
  charRuns = 0x04,
  charBitmaps = 0x02,
};
struct DeviceStateRep {
  uint8_t flags;
  SFBox clipBox;
  REF rasterBatch;
  static constexpr const char *kTypeString = "ImagerDevice.DeviceStateRep";
};
using DeviceState = DeviceStateRep *;

struct WorksClassRep {
  ZM::Proc<void(Device, DeviceClipper *viewClipper, Transformation m, ClipList clipList)> Clip;
  ZM::Proc<void(Device, PathProc path, BOOL oddWrap, Transformation m)> MaskFill;
  ZM::Proc<void(Device, ImagerTransformation::Rectangle rect, Transformation m)> MaskRectangle;
  ZM::Proc<void(Device, PathProc path, BOOL closed, Transformation m, INT end, INT joint,
                REAL miterLimit, Pen pen)>
      MaskStroke;
  ZM::Proc<void(Device, Vector2::VEC p1, Vector2::VEC p2, Transformation m, INT end, Pen pen)>
      MaskVector;
  ZM::Proc<void(Device, PathProc path, INT patternLen, PatternProc pattern, REAL offset,
                REAL length, BOOL closed, Transformation m, INT end, INT joint, REAL miterLimit,
                Pen pen)>
      MaskDashedStroke;
  ZM::Proc<void(Device, SampleMap bitmap, Transformation m)> MaskBitmap;
  ZM::Proc<void(Device, PixelArray pixelArray, Transformation m)> MaskPixelArray;
  ZM::Proc<void(Device, SFBox bounds, BoxGenerator boxes)> MaskBoxes;
  ZM::Proc<BOOL(Device, CharMask charMask, CP cp)> MaskCharMask;
  // Shows the string in font at the position cp (its 16.16 pair updated in
  // place); mode 0..2 says how much of the metrics the device may do alone.
  ZM::Proc<void(Device, ImagerTypeface::Font font, ImagerFont::StringProc string, CP cp,
                HardCharProc hardChar, HardMetricsProc hardMetrics, INT mode, BOOL noImage)>
      Show;
  static constexpr const char *kTypeString = "ImagerDevice.WorksClassRep";
};
using WorksClass = WorksClassRep *;

struct DeviceRep {
  WorksClass works;
  DeviceClipper *clipper;
  Transformation clipTransformation;
  REF clipList;
  DeviceClass klass;
  DeviceParm parm;
  DeviceState state;
  REF data;
  static constexpr const char *kTypeString = "ImagerDevice.DeviceRep";
};

// A fresh all-zero clipper; the default state (all flags off, clip box
// [0, 0, sSize, fSize]) when state is NIL; the module's default works.
Device MakeDevice(DeviceClass klass, DeviceParm parm, DeviceState state, REF data);
// Capability flags from the class's slots.  NIL parameters: the font cache's
// own record when a cache is given and its module can say, else a fresh
// record of the defaults.
DeviceParm MakeDeviceParm(DeviceClass klass, INT sSize, INT fSize,
                          ImagerTransformation::ScanMode scanMode, Vector2::VEC surfaceUnitsPerInch,
                          INT surfaceUnitsPerPixel, REF fontCache, MaskCacheParameters *parameters,
                          Atom::PropList propList);
MaskCacheParameters *DefaultParameters();
// The works record every MakeDevice shares.
WorksClass DefaultWorks();

// The curve tolerance (pixels) of the paths the standard works fill on this
// thread while a scope is open; 0 outside any: the scan converter's own.
// Character outlines are filled with a finer one than other paths.
REAL CurveTolerance();
struct CurveToleranceScope {
  REAL saved;
  explicit CurveToleranceScope(REAL tolerance);
  ~CurveToleranceScope();
  CurveToleranceScope(const CurveToleranceScope &) = delete;
  CurveToleranceScope &operator=(const CurveToleranceScope &) = delete;
};
constexpr REAL kCharacterTolerance = 0.05f;

// Filled by the mask cache when it starts: the parameters of a cache.
extern MaskCacheParameters *(*getCacheParameters)(REF fontCache);

}  // namespace ImagerDevice

// The standard works (the default works record holds them; a device kind may
// keep some and replace others).  m is the client-to-device transformation.
namespace ImagerDeviceWorks {
using ImagerDevice::BoxGenerator;
using ImagerDevice::ClipList;
using ImagerDevice::Device;
using ImagerDevice::DeviceClipper;
using ImagerDevice::Pen;
using ImagerDevice::PathProc;
using ImagerDevice::PatternProc;
using ImagerDevice::PixelArray;
using ImagerDevice::SampleMap;
using ImagerDevice::Transformation;
using BoxesAction = Rope::ProcRef<void(SFBox bounds, BoxGenerator boxes)>;
// Calls action once with the bounds and boxes of the path's visible area,
// or not at all when nothing is visible.
void BoxesFromPath(BoxesAction action, PathProc path, BOOL oddWrap, Transformation m,
                   DeviceClipper *clipper);
void StandardClip(Device device, DeviceClipper *viewClipper, Transformation m, ClipList clipList);
void StandardMaskFill(Device device, PathProc path, BOOL oddWrap, Transformation m);
void StandardMaskRectangle(Device device, ImagerTransformation::Rectangle rect, Transformation m);
void StandardMaskStroke(Device device, PathProc path, BOOL closed, Transformation m, INT end,
                        INT joint, REAL miterLimit, Pen pen);
void StandardMaskVector(Device device, Vector2::VEC p1, Vector2::VEC p2, Transformation m, INT end,
                        Pen pen);
void StandardMaskDashedStroke(Device device, PathProc path, INT patternLen, PatternProc pattern,
                              REAL offset, REAL length, BOOL closed, Transformation m, INT end,
                              INT joint, REAL miterLimit, Pen pen);
void StandardMaskPixelArray(Device device, PixelArray pixelArray, Transformation m);
void StandardMaskBoxes(Device device, SFBox bounds, BoxGenerator boxes);
// TRUE when the mask was masked at the current point (or is invisible);
// FALSE when the caller must draw the character another way.
BOOL StandardMaskCharMask(Device device, ImagerDevice::CharMask mask, ImagerDevice::CP cp);
void StandardShow(Device device, ImagerTypeface::Font font, ImagerFont::StringProc string,
                  ImagerDevice::CP cp, ImagerDevice::HardCharProc hardChar,
                  ImagerDevice::HardMetricsProc hardMetrics, INT mode, BOOL noImage);
// The small-cache hash of a font reference taken as a 32-bit word.
CARD ByteHashFromLONG(CARD x);
}  // namespace ImagerDeviceWorks

namespace ImagerDeviceInterchange {
struct InterchangeStateRep {
  ImagerDevice::Device device;
  ImagerTransformation::Transformation clientToView, viewToSurface, surfaceToDevice;
  REF color;
  static constexpr const char *kTypeString = "ImagerDeviceInterchange.InterchangeStateRep";
};
using InterchangeState = InterchangeStateRep *;
// The record kept by the last Destroy, or a new empty one.
InterchangeState ObtainInterchangeState();
// Clears it, destroys its transformations and keeps it for the next Obtain.
void DestroyInterchangeState(InterchangeState state);
}  // namespace ImagerDeviceInterchange

void ZM_install_ImagerDeviceWorksImpl();
void ZM_run_ImagerDeviceWorksImpl();
