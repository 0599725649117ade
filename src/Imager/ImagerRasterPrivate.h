// Inside the raster context module: validation, the module's values and the
// class procedures of its source files (masking, views and buffers,
// interceptors, show).
#pragma once

#include "ImagerRaster.h"
#include "ImagerState.h"

namespace ImagerRasterPrivate {

using namespace ImagerRaster;
using ImagerState::State;

// The module values, made when the module starts.
struct Values {
  Transformation identity;
  REAL integerTolerance;     // 1 / 65535
  REAL scaledLimit;          // 16382: not below it, never 16.16
  REAL bitmapLimit;          // 2^30
  SFBox emptyBox;
  SFBox allBox;
  DeviceClass interceptorClass;
  Imager::Class rasterTemplate;
};
const Values &V();

constexpr CARD kClipperColorPriority = clipperValid | colorValid | priorityValid;

// The raster data of a state; NIL for a state without it.
inline RasterData DataOf(State s) {
  return s == nullptr ? nullptr : ZM::Narrow<RasterDataRep>(s->classData);
}
// Brings the needed flags up; answers the raster data.
RasterData Validate(State s, CARD needs);
inline RasterData Validate(Context c, CARD needs) { return Validate(c->state, needs); }

// The module's internal error (a validation that could not set a flag, an
// unknown coordinate system).
[[noreturn]] void Internal(const char *what);

// Interceptors.
BOOL IsWrapper(Device d);
Device Unwrapped(Device d);
void InterceptedDoWithDevice(Device wrapper, SFBox bounds, DeviceAction action);
DeviceClass MakeInterceptorClass();

// Class words of the other source files.
void RasterShow(Context c, Imager::ZStringProc string, BOOL xrel);
void RasterShowBackward(Context c, Imager::ZStringProc string);
void RasterDoWithBuffer(Context c, Imager::Action action, INT x, INT y, INT w, INT h,
                        Imager::Color background);
Imager::Rectangle RasterGetBounds(Context c);
void RasterViewReset(Context c);
void RasterViewTranslateI(Context c, INT x, INT y);
void RasterViewClip(Context c, Imager::PathProc path, BOOL oddWrap, BOOL exclude);
void RasterViewClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude);
Transformation RasterGetTransformation(Context c, Imager::CoordSys from, Imager::CoordSys to);
void RasterMoveViewRectangle(Context c, INT width, INT height, INT fromX, INT fromY, INT toX,
                             INT toY);
Imager::Visibility RasterTestViewRectangle(Context c, INT x, INT y, INT w, INT h);
Imager::ColorOperator RasterGetBufferColorOperator(Context c);
void RasterAccessBuffer(Context c, Imager::AccessAction action, Imager::PathProc path,
                        BOOL oddWrap);

// Masking procedures (words 40-43, 46-50).
void RasterMaskFill(Context c, Imager::PathProc path, BOOL oddWrap);
void RasterMaskRectangle(Context c, Imager::Rectangle r);
void RasterMaskStroke(Context c, Imager::PathProc path, BOOL closed);
void RasterMaskPixel(Context c, Imager::PixelArray pa);
void RasterMaskRectangleI(Context c, INT x, INT y, INT w, INT h);
void RasterMaskVector(Context c, VEC p1, VEC p2);
void RasterMaskDashedStroke(Context c, Imager::PathProc path, INT patternLen,
                            Imager::PatternProc pattern, REAL offset, REAL length);
void RasterMaskBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                      Imager::ScanMode scanMode, VEC position);
void RasterDrawBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                      Imager::ScanMode scanMode, VEC position);

// The boxes of box inside the clipper's polygon, as a generator.
template <class F>
inline void ClippedBoxes(SFBox box, ImagerManhattan::Polygon mask, F &&action) {
  ImagerManhattan::ClipBoxToMask(box, mask, ImagerManhattan::BoxAction(action));
}

}  // namespace ImagerRasterPrivate
