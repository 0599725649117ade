// The anonymous typeface of the writer tests, drawn by its own Mask
// procedure (no font file behind it).
#pragma once

#include "Imager.h"
#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"

namespace IPTest {

// An anonymous typeface: character c (65 .. 84) is a foot bar and up to
// nine 3 x 3 cells chosen by its code; every escapement is (12, 0).
using ImagerTypeface::ZChar;
// Builds a font whose glyphs are computed from the character code. The last function fills a
// typeface class with the small procedures before it, and drawing and measuring reach them through
// that class. The mask, boxes and escapement must agree: ink stays within 9 by 10 units, inside an
// advance of 12. Code 65 gives 2416 mod 512 = 368, so bits 4, 5, 6 and 8 choose its cells.
inline CARD Cells(ZChar c) { return (c * 37u + 11u) % 512u; }
inline void GridMask(ImagerTypeface::Typeface, ZChar c, Imager::Context k) {
  Imager::MaskRectangle(k, {0, 0, 9, 1});
  // Cells fill rows of three from the foot bar upwards: bit 5 lands at x 6, y 4, and bit 8 reaches
  // the box's corner at 9, 10.
  for (INT i = 0; i < 9; i++)
    if (Cells(c) & (1u << i)) Imager::MaskRectangle(k, {REAL(i % 3 * 3), REAL(i / 3 * 3 + 1), 3, 3});
}
inline BOOL GridContains(ImagerTypeface::Typeface, ZChar c) { return c >= 65 && c <= 84; }
// nullChar both starts the enumeration and ends it after 84.
inline ZChar GridNext(ImagerTypeface::Typeface, ZChar c) {
  return c == ImagerTypeface::nullChar ? 65 : c < 84 ? c + 1 : ImagerTypeface::nullChar;
}
inline VEC GridEscapement(ImagerTypeface::Typeface, ZChar) { return VEC{12, 0}; }
inline BOOL GridNo(ImagerTypeface::Typeface, ZChar) { return false; }
inline ImagerTypeface::CorrectionType GridCorrection(ImagerTypeface::Typeface, ZChar) {
  return ImagerTypeface::CorrectionType::mask;
}
inline ImagerTypeface::Extents GridBox(ImagerTypeface::Typeface, ZChar) { return {0, 9, 0, 10}; }
inline ImagerTypeface::Extents GridFontBox(ImagerTypeface::Typeface) { return {0, 9, 0, 10}; }
inline ZChar GridNone(ImagerTypeface::Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
inline VEC GridNoKern(ImagerTypeface::Typeface, ZChar, ZChar) { return {0, 0}; }

inline ImagerFont::Font GridFont(REAL scale) {
  // Made on the first call and then shared, so a caller that wants to name the typeface must
  // change a copy.
  static ImagerTypeface::Typeface t = nullptr;
  if (t == nullptr) {
    ImagerTypeface::TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
    k->flavor = Atom::MakeAtom(Rope::FromCString("WriterGrid"));
    k->Contains = &GridContains;
    k->NextChar = &GridNext;
    k->Escapement = &GridEscapement;
    k->Amplified = &GridNo;
    k->Correction = &GridCorrection;
    k->BoundingBox = &GridBox;
    k->FontBoundingBox = &GridFontBox;
    k->Ligature = &GridNone;
    k->NextLigature = &GridNone;
    k->Kern = &GridNoKern;
    k->NextKern = &GridNone;
    k->Mask = &GridMask;
    t = ZM::New<ImagerTypeface::TypefaceRep>();
    t->class_ = k;
    t->created = ImagerTypeface::nullTime;
  }
  return ImagerTypeface::MakeFont(t, ImagerTransformation::Scale(scale));
}

}  // namespace IPTest
