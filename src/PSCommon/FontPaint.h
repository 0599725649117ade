// How both PostScript levels' built-in font wrappers draw a character by
// the font dictionary's PaintType: 0 and 3 fill the character, 1 and 2
// stroke its outline at the font's StrokeWidth with butt ends, miter joins
// and a miter limit of 10.  Header only.
#pragma once

#include "Imager.h"
#include "ImagerFont.h"
#include "ImagerFontWorks.h"
#include "ImagerPath.h"
#include "ImagerTypeface.h"

namespace FontPaint {

// Masks character c of font on ctx as paintType asks; false, with nothing
// drawn, for any other paint type (the level raises invalidfont).
inline bool MaskChar(ImagerFont::Font font, ImagerTypeface::ZChar c, Imager::Context ctx, INT paintType,
                     REAL strokeWidth) {
  switch (paintType) {
    case 0:
    case 3:
      ImagerFontWorks::MaskChar(font, c, ctx);
      return true;
    case 1:
    case 2:
      Imager::DoSaveAll(ctx, [&] {
        Imager::SetStrokeEnd(ctx, 1);    // butt
        Imager::SetStrokeJoint(ctx, 0);  // miter
        ImagerBackdoor::SetReal(ctx, ImagerBackdoor::miterLimit, 10.0f);
        Imager::SetStrokeWidth(ctx, strokeWidth);
        auto path = [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,
                        ImagerPath::ConicToProc conicTo, ImagerPath::ArcToProc arcTo) {
          (void)ImagerFontWorks::MapChar(font, c, nullptr, moveTo, lineTo, curveTo, arcTo, conicTo);
        };
        Imager::MaskStroke(ctx, ImagerPath::PathProc(path), true);
      });
      return true;
    default:
      return false;
  }
}

}  // namespace FontPaint
