// The graphics state records of a graphics handle (interface
// PS2GraphicsState): creating, saving and restoring them, their scalar
// parameters, matrices, fonts and page bookkeeping, the current path with
// its walkers, the colour part of the state and gstate objects.  Classes
// install the GState procedures as their state words (InstallStateWords).
#pragma once

#include "GStateCommon.h"
#include "ImagerPen.h"
#include "PS2Graphics.h"

namespace PS2GraphicsState {

using namespace PS2Graphics;

// Change bits of a record and of its device's pending word, and the path
// walkers' procedures.
using namespace GStateCommon;
// What taking a pattern off the device changes.
constexpr CARD kPatternRemoval = 0x2E000000u;

// The most segments a path array holds, saved states' included.
constexpr INT kMaxSegments = 80000;

// A new bottom record with the initial values, on a new device record of
// type 2 with the raster data and eject action given.
GStateRep *CreateGState(REF rasterData, EjectProc eject, REF ejectData);
void Changed(GStateRep *state, CARD bits);
// Puts the state words into c (gsave to the bounding-box flags, the path,
// colour and gstate words); leaves the others as they are.
void InstallStateWords(GClass c);
// The device's resolution in pixels per inch, for the default matrix; a
// class with a device sets it (NIL: 72 by 72).
using ResolutionProc = VEC (*)(GraphicsHandleRep *h);
void SetResolutionProc(ResolutionProc proc);
// The deep copy of a page device that gsave and currentgstate take when the
// switch "PS2" "sharePageDevice" (TRUE) is off; the page device module sets
// it.  Without one, copying a page device raises undefined.
using PageDeviceCopyProc = PageDeviceData (*)(PageDeviceData pageDevice);
void SetPageDeviceCopyProc(PageDeviceCopyProc proc);

// The device's stroke parameters (thickening and least widths, device
// units) for pens; the raster class sets it (NIL: none).
using ThickeningProc = void (*)(GraphicsHandleRep *h, VEC &thickening, VEC &minimum);
void SetThickeningProc(ThickeningProc proc);
// The device clip region, made valid, for clippath; the raster class sets it
// (NIL, or a NIL answer: an empty region).
using ClipperProc = ImagerManhattan::PolygonRep *(*)(GraphicsHandleRep *h);
void SetClipperProc(ClipperProc proc);
// The device side of the current pattern: remove takes the installed
// pattern off the device, install puts one on; the raster class sets them
// (NIL: the state keeps the pattern words alone).
using RemovePatternProc = void (*)(GraphicsHandleRep *h);
using InstallPatternProc = void (*)(GraphicsHandleRep *h, REF pattern);
void SetPatternProcs(RemovePatternProc remove, InstallPatternProc install);
// In a Pattern space: the pattern off the device, the colour change bits,
// no pattern object, instance or colour, and the DeviceGray family.
void RemoveCurrentPattern(GraphicsHandleRep *h);
// Puts the state's installed pattern on the device again (a Pattern space
// with an instance only).
void ReinstallPattern(GraphicsHandleRep *h);
// The handle property under which the pathforall operator leaves the
// instance whose procedures run.
Atom::ATOM ExecRootAtom();
// A circle of the line width seen through t, thickened for the device.
ImagerPen::PenRep *PenFromContext(GraphicsHandleRep *h, Transformation t);

// Walking paths (any procedure may be NIL).
void MapPath(Path path, MoveProc move, LineProc line, CurveProc curve, CloseProc close);
// One subpath as MapSubPaths reports it; Walk enumerates its segments (a
// close as the line back to the start), the last point carrying over from
// the subpath before.
struct SubPath {
  Path path;
  INT start;
  INT count;
  BOOL closed;
  INT lines;
  INT curves;
  VEC *last;
};
void Walk(const SubPath &sub, MoveProc move, LineProc line, CurveProc curve);
void MapSubPaths(Path path, Rope::ProcRef<void(const SubPath &sub)> proc);
struct PathInfo {
  INT lines;
  INT curves;
  BOOL closed;
};
PathInfo GetPathInfo(Path path);
Path CopyCurrentPath(GraphicsHandle h);
Path CopyPath(Path source, Path destination);
void FreePathSegments(GraphicsHandle h);
VEC DeviceCurrentPoint(GraphicsHandle h);
void DeviceMoveTo(GraphicsHandle h, VEC p);
VEC ViewCurrentPoint(GraphicsHandle h);
VEC ClientToView(GStateRep *state, VEC p);
VEC ClientToViewVec(GStateRep *state, VEC v);

// Screens, transfers, black generation and undercolour removal
// (PS2GraphicsStateScreens.cpp).  On a state with raster data the setters
// build the device-ready forms: halftone properties (a screen equal to the
// current one, its spot function pure, builds nothing), the transfer
// encoding (NIL for four identity procedures), the 256-entry correction
// tables (black generation clamped to 0..1, undercolour removal to -1..1,
// copy on write).  Without raster data they keep the procedures alone.
void GStateSetScreen(GraphicsHandleRep *h, ScreenSet screens);
ScreenSet GStateCurrentScreen(GraphicsHandleRep *h);
void GStateSetTransfer(GraphicsHandleRep *h, TransferSet transfers);
TransferSet GStateCurrentTransfer(GraphicsHandleRep *h);
void GStateSetBlackGeneration(GraphicsHandleRep *h, PSProcValue proc);
PSProcValue GStateCurrentBlackGeneration(GraphicsHandleRep *h);
void GStateSetUnderColorRemoval(GraphicsHandleRep *h, PSProcValue proc);
PSProcValue GStateCurrentUnderColorRemoval(GraphicsHandleRep *h);
// The eight words above into c.
void InstallColorWords(GClass c);
// How transfer functions are run (the colour operators set it).
void SetExecuteTransferProc(ExecuteTransferProc proc);
// The screen cell [0, 2] x [0, 2] of a spot screen to device space.
Transformation ScreenToDevice(GraphicsHandleRep *h, REAL frequency, REAL angle);
// The relative error allowed for the bricks: 1.11 on devices of 400 dpi and
// more, else 0.5.
REAL ScreenAllowedRelativeError(GraphicsHandleRep *h);
// The transfer encoding of the state's procedures (NIL without raster data).
TransferEncoding RebuildTransferEncoding(GraphicsHandleRep *h);

// The gray colour value of the initial graphics (DeviceGray 0.0).
ColorValue NewColorValue(INT family);

// The state words.
void GStateGSave(GraphicsHandleRep *h, INT level);
void GStateGRestore(GraphicsHandleRep *h, INT level);
BOOL GStateGRestoreAll(GraphicsHandleRep *h, INT level);
void GStateInitGraphics(GraphicsHandleRep *h);
void GStateInitPage(GraphicsHandleRep *h);
void GStateInitClip(GraphicsHandleRep *h);
Transformation GStateDefaultMatrix(GraphicsHandleRep *h);

}  // namespace PS2GraphicsState
