// Standard procedures for class words a context kind does not implement
// itself, each built on other class words and the Imager entry points.  The
// views, bounds and buffer access only refuse (Imager.Error code 103).
#pragma once

#include "Imager.h"

namespace ImagerPrivate {

using Imager::Action;
using Imager::Context;
using Imager::Rectangle;

void DefaultShowAndFixedXRel(Context c, Imager::ZStringProc string, REAL x);    // word 44
void DefaultShowText(Context c, Rope::TEXT *text, INT start, INT len, BOOL xrel);  // 45
void DefaultMaskRectangleI(Context c, INT x, INT y, INT w, INT h);              // 46
void DefaultMaskVector(Context c, VEC p1, VEC p2);                              // 47
void DefaultMaskDashedStroke(Context c, Imager::PathProc path, INT patternLen,
                             Imager::PatternProc pattern, REAL offset, REAL length);  // 48
// Through MaskPixel with a pixel array over the bitmap.
void DefaultMaskBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                       Imager::ScanMode scanMode, VEC position);                // 49
// Through DrawSampledColor with a pixel array over the pixel map.
void DefaultDrawPixels(Context c, Imager::PixelMap pixelMap, Imager::ColorOperator op,
                       SFVec referencePoint, Imager::ScanMode scanMode, VEC position);  // 51
void DefaultDrawBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                       Imager::ScanMode scanMode, VEC position);                // 50
void DefaultDoWithBuffer(Context c, Action action, INT x, INT y, INT w, INT h,
                         Imager::Color backgroundColor);                        // 53
void DefaultDrawObject(Context c, Imager::Object object, VEC position, BOOL interactive);  // 54
void DefaultDoIfVisible(Context c, Rectangle r, Action action);                 // 52
Rectangle DefaultGetBounds(Context c);                                          // 55
void DefaultViewReset(Context c);                                               // 56
void DefaultViewTranslateI(Context c, INT x, INT y);                            // 57
void DefaultViewClip(Context c, Imager::PathProc path, BOOL oddWrap, BOOL exclude);  // 58
void DefaultViewClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude);  // 59
VEC DefaultTransform(Context c, VEC v, Imager::CoordSys from, Imager::CoordSys to,
                     BOOL vec);                                                 // 61
Imager::Transformation DefaultGetTransformation(Context c, Imager::CoordSys from,
                                                Imager::CoordSys to);           // 60
void DefaultMoveViewRectangle(Context c, INT width, INT height, INT fromX, INT fromY, INT toX,
                              INT toY);                                         // 62
Imager::Visibility DefaultTestViewRectangle(Context c, INT x, INT y, INT w, INT h);  // 63
Imager::ColorOperator DefaultGetBufferColorOperator(Context c);                 // 64
void DefaultAccessBuffer(Context c, Imager::AccessAction action, Imager::PathProc path,
                         BOOL oddWrap);                                         // 65
// Copies of the buffer's pixels under a path (from AccessBuffer), kept on
// the context's property "SavedBuffers" by id; put back over the bounds.
void DefaultSaveBuffer(Context c, ATOM id, Imager::PathProc path, BOOL oddWrap);  // 66
void DefaultRestoreBuffer(Context c, ATOM id);                                  // 67
void DefaultDiscardBuffer(Context c, ATOM id);                                  // 68

// Fills the words above that are NIL in klass.
void FillDefaults(Imager::ClassRep *klass);

}  // namespace ImagerPrivate

void ZM_install_ImagerPrivateImpl();
void ZM_run_ImagerPrivateImpl();
