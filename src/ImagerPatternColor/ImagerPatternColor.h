// The pattern and form device interposer.  It works on an Imager raster
// device record in place: the eight fields are saved by one struct copy, the
// record is turned into another kind of device, and the saved copy is put
// back on every way out.  MakePattern runs a paint procedure on a capture
// device and keeps what it painted (masks, and for a coloured cell the
// colours between them) in device coordinates; InstallPattern makes the
// device paint every mask as its intersection with the tiling of that cell;
// InstallForm paints one copy of it at an offset.  CaptureMask is the same
// capture for a plain mask: what an action masks, unclipped.
#pragma once

#include "ImagerDevice.h"
#include "ImagerManhattan.h"
#include "ImagerTransformation.h"
#include "RuntimeError.h"
#include "Vector2.h"

namespace ImagerPatternColor {

using ImagerDevice::Device;
using ImagerDevice::DeviceRep;
using ImagerTransformation::Transformation;
using Vector2::VEC;

// Saves the device record on construction and copies it back on
// destruction (unwinding included) unless Release was called.
struct DeviceRecordGuard {
  Device device;
  DeviceRep saved;
  bool active = true;
  explicit DeviceRecordGuard(Device d) : device(d), saved(*d) {}
  ~DeviceRecordGuard() {
    if (active) *device = saved;
  }
  void Release() { active = false; }
  DeviceRecordGuard(const DeviceRecordGuard &) = delete;
  DeviceRecordGuard &operator=(const DeviceRecordGuard &) = delete;
};

// A box in pattern space.
struct PatternBox {
  REAL xMin, yMin, xMax, yMax;
};

// One recorded item: a mask (a polygon in device space) or a colour set
// with its transformation.
struct PatternItemRep {
  ImagerManhattan::Polygon mask;  // NIL for a colour item
  REF color;
  Transformation transformation;
  PatternItemRep *next;
  static constexpr const char *kTypeString = "ImagerPatternColor.PatternItemRep";
};
using PatternItem = PatternItemRep *;

struct PatternRep {
  BOOL coloured;
  VEC stepX, stepY;  // device-space steps of the two axes
  VEC origin;        // device position of the pattern origin
  SFBox cell;        // device box of what the cell paints
  PatternItem items;
  static constexpr const char *kTypeString = "ImagerPatternColor.PatternRep";
};
using Pattern = PatternRep *;

// The device geometry of a pattern before its cell is painted: the snapped
// steps, the origin, the cell box of the transformed bounding box widened by
// one unit; inRange FALSE when that box passes the INT range.
struct Geometry {
  VEC stepX, stepY, origin;
  SFBox cell;
  BOOL inRange;
};
Geometry ComputeGeometry(Transformation m, PatternBox box, REAL xStep, REAL yStep);
// The number of tiles of steps and cell whose cell box, moved by the tile's
// whole-pixel offset, meets region (none for nearly-zero steps; a singular
// pair has the tiles of indices -100 to 99), counted up to kMaxTiles + 1.
int64_t CountTiles(VEC stepX, VEC stepY, SFBox cell, SFBox region);
// A colour as a cell records it: a sampled colour (or sampled black) is
// copied, its pixel array made independent of the caller's (unless it is
// immutable) and its own transformation followed by m (a copy of it when m
// is NIL); any other colour is returned as it is.
REF FixColor(REF color, Transformation m);
// A step component within 1/65536 of a whole number becomes that number
// (both components below 100000, the result not (0, 0)).
VEC SnapVec(VEC v);

// A pattern device refuses (raises Limit) a mask whose tiling would paint
// more than kMaxTiles tiles one by one (the tiles whose cell meets the
// mask's box, already clipped; through the bitmap with a line period, those
// of the first period of lines), or whose scratch bitmap would have more
// than kMaxRegionPixels pixels (a region in a pattern cell of 10^6 pixels a
// side once asked for one past the address space).
constexpr int64_t kMaxTiles = int64_t(1) << 26;
constexpr int64_t kMaxRegionPixels = int64_t{1} << 32;
struct LimitArgs {
  const char *limit;  // "tiles" or "pixels"
  int64_t needed;
};
inline ZM::ErrorOf<LimitArgs> Limit{"ImagerPatternColor.Limit"};
// From this many tiles on a mask is tiled through one scratch bitmap.
constexpr int64_t kBitmapTiles = 50;

void SetPatternColor(Device device, Transformation m, PatternBox box, REAL xStep, REAL yStep,
                     Rope::ProcRef<void()> paint, BOOL coloured);
Pattern MakePattern(Device device, Transformation m, PatternBox box, REAL xStep, REAL yStep,
                    Rope::ProcRef<void()> paint, BOOL coloured);
void InstallPattern(Device device, Pattern pattern);
// The device's data before the call; a device without a pattern is left
// as it is.
REF RemovePattern(Device device);
void InstallForm(Device device, Pattern pattern, VEC offset);
REF RemoveForm(Device device);
BOOL HasPattern(Device device);

// What action masks on device, in device space and not clipped; NIL when
// it masks nothing.  Colours it sets are dropped.
ImagerManhattan::Polygon CaptureMask(Device device, Rope::ProcRef<void()> action);

// Counters of the tiling (for tests): masks tiled by the box road and by
// the bitmap road, and tiles painted.
struct Counters {
  int64_t boxRoad, bitmapRoad, tiles;
};
Counters GetCounters();

}  // namespace ImagerPatternColor

extern "C" void ZM_install_ImagerPatternColorImpl();
extern "C" void ZM_run_ImagerPatternColorImpl();
