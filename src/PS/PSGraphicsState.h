// The graphics state of the raster class (interface PSGraphicsState): one
// record per gsave level, the device binding the levels share, the current
// path kept in view space, and the walkers through which the raster side
// reads the path.  The GState procedures are the state words of the raster
// class record (PSGraphicsRaster::CreateGClass).
#pragma once

#include "GStateCommon.h"
#include "Imager.h"
#include "ImagerManhattan.h"
#include "ImagerPath.h"
#include "PSGraphics.h"

namespace PSGraphicsState {

using PSGraphics::Graphics;
using PSGraphics::Transformation;
using PSTypes::PSObject;

// Change bits of a level and of the binding (what the raster side must
// revalidate), and the path walkers' procedures.
using namespace GStateCommon;

// Element kinds of a path.
enum : INT { kMove = 0, kLine = 1, kControl1 = 2, kControl2 = 3, kCurveEnd = 4, kClose = 5 };
struct Element {
  INT kind;
  REAL x, y;
};
// Most elements a path holds (a curve takes three).
constexpr CARD kMaxElements = 80000;
struct ElementArrayRep {
  CARD capacity;
  Element *at;  // untraced storage of capacity elements
  static constexpr const char *kTypeString = "PSGraphicsState.ElementArrayRep";
};
using ElementArray = ElementArrayRep *;
// The current path of a level: elements [start, end) of the array shared
// with the saved levels; this level changes only elements from base on.
struct PathRep {
  BOOL open;
  CARD base, start, end;
  ElementArray elements;
  static constexpr const char *kTypeString = "PSGraphicsState.PathRep";
};
using Path = PathRep *;

struct DeviceBindingRep {
  INT kind;  // 2
  CARD changes;
  REF rasterData;
  PSGraphics::EjectAction pageEjectAction;
  void (*cleanup)(struct GStateRep *level);
  static constexpr const char *kTypeString = "PSGraphicsState.DeviceBindingRep";
};
using DeviceBinding = DeviceBindingRep *;

// The character record every level of a state shares: what setcachedevice
// and setcharwidth said about the character whose BuildChar runs.  Vectors
// and the box are in device space; the box is widened by 1.5 on each side.
struct CharMetricsRep {
  CARD ch;
  VEC w0, hint, w1, v;
  REAL box[4];  // xmin, ymin, xmax, ymax
  DeviceBindingRep *savedDevice;
  CARD caching;
  ImagerManhattan::Polygon captured;
  CARD capturedValid;
  static constexpr const char *kTypeString = "PSGraphicsState.CharMetricsRep";
};

constexpr CARD kGrayValidFlag = 1u << 29;
constexpr CARD kInBuildCharFlag = 1u << 28;
constexpr CARD kCacheDeviceLevelMask = (1u << 28) - 1;

struct GStateRep {
  CARD changes;
  CARD flags;
  CARD saveLevel;
  CARD lineCap, lineJoin;
  CARD grayIndex, redIndex, greenIndex, blueIndex;
  CARD colorKind;  // 0 none yet, 1 gray, 2 RGB, 3 CMYK
  REAL lineWidth, flatness, miterLimit;
  PSObject rootFont, font;
  PSObject dashArray;
  REAL dashOffset;
  PSGraphics::Screen screens[4];
  PSObject transferProcs[4];
  PSGraphics::ProcRecord blackGeneration, underColorRemoval;
  DeviceBinding device;
  Path path;
  ImagerBackdoor::Clipper clip;  // NIL: the device's own clip; newest first
  Transformation clientToDevice, viewToDevice;
  REF color;  // the colour as the device gets it
  REAL *grayTransfer, *redTransfer, *greenTransfer, *blueTransfer;
  REF halftones;
  GStateRep *saved, *spare;
  CharMetricsRep *charMetrics;
  CARD depth, depthLimit, reserved, pathLimit;
  static constexpr const char *kTypeString = "PSGraphicsState.GStateRep";
};

GStateRep *CreateGState(REF rasterData, PSGraphics::EjectAction pageEjectAction);
void Changed(GStateRep *state, CARD bits);
inline GStateRep *StateOf(Graphics h) { return h->state; }

// Walking paths.  Any procedure may be NIL.
void MapPath(Path path, MoveProc move, LineProc line, CurveProc curve, CloseProc close);
// One subpath: first index, element count, closed, lines and curves; walk
// replays it (a close as the line back to the start).
struct SubPath {
  Path path;
  CARD first, count;
  BOOL closed;
  INT lines, curves;
  VEC startPoint;  // the last point before it (a subpath without a moveto)
};
void WalkSubPath(const SubPath &sub, MoveProc move, LineProc line, CurveProc curve);
void MapSubPaths(Path path, Rope::ProcRef<void(const SubPath &sub)> proc);
struct PathInfo {
  INT lines, curves;
  BOOL closed;
};
PathInfo GetPathInfo(Path path);
// The whole path as an Imager path procedure (view space).
void ReplayPath(Path path, ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c);

VEC DeviceCurrentPoint(Graphics h);
void DeviceMoveTo(Graphics h, VEC p);
VEC ViewCurrentPoint(Graphics h);
void ViewMoveTo(Graphics h, VEC p);

// The relative error of halftone cells: 1.11 when the default matrix
// scales by 400/72 or more, else 0.5 (the Imager's brick maker is given at
// most 0.99).
REAL GetAllowedRelativeError(Graphics h);
// Colour statistics: 0 RGB colours changed, 1 setrgbcolor calls, 2 CMYK
// colours changed, 3 setcmykcolor calls; 0 above 3.
CARD GetColorStats(INT i);

// The state words (filled into the raster class record).
void InstallStateWords(PSGraphics::GClass c);

}  // namespace PSGraphicsState

namespace PSGraphicsStatePrivate {
// Colours are collected: nothing to free.
inline void FreeColor(REF) {}
}  // namespace PSGraphicsStatePrivate
