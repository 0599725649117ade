// The font works: a character of a font turned into ink (MaskChar, on any
// context), into an outline (MapChar) or into the CharMask the mask cache
// keeps (CaptureChar).  ImagerTypeface's MaskChar and GeneralCaptureCharMask
// slots are bound to this module too.
//
//     ImagerMaskCache::CharMask m =
//         ImagerFontWorks::CaptureChar(deviceFont, 'A', parameters, false);
#pragma once

#include "Imager.h"
#include "ImagerMaskCache.h"
#include "ImagerTypeface.h"
#include "ZMInterfaces.h"

namespace ImagerFontWorks {

// Limits of CaptureChar: escapement components, box coordinates and the
// largest box (in pixels) that goes to the mask makers.
constexpr REAL kEscapementLimit = 16383.0f;
constexpr REAL kBoxMin = -10000.0f;
constexpr REAL kBoxMax = 22767.0f;
constexpr REAL kSizeLimit = 600.0f;

}  // namespace ImagerFontWorks

// MaskChar draws at the context's origin and leaves its state as it was.
// MapChar gives the outline in the font's client space (arcTo before
// conicTo), FALSE when there is none.  CaptureChar never answers NIL; the
// font's charToClient is taken to map to device pixels.
#define ZM_SLOTS_ImagerFontWorks(P)                                                        \
  P(MaskChar, void(ImagerTypeface::Font font, ImagerTypeface::ZChar c,                     \
                   Imager::Context context))                                               \
  P(MapChar, BOOL(ImagerTypeface::Font font, ImagerTypeface::ZChar c,                      \
                  ImagerMaskCache::Parameters parameters, ImagerPath::MoveToProc moveTo,   \
                  ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,          \
                  ImagerPath::ArcToProc arcTo, ImagerPath::ConicToProc conicTo))           \
  P(CaptureChar, ImagerMaskCache::CharMask(ImagerTypeface::Font font, ImagerTypeface::ZChar c, \
                                           ImagerMaskCache::Parameters parameters,         \
                                           BOOL metricsOnly))
ZM_INTERFACE(ImagerFontWorks, ZM_SLOTS_ImagerFontWorks)

void ZM_install_ImagerFontWorksImpl();
void ZM_run_ImagerFontWorksImpl();
