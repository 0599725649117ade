// The numbers and names of the arrays both PostScript levels put in a font
// dictionary they build from an Imager font (the fonts findfont finds
// outside VM, ICF fonts): FontMatrix, FontBBox and the Encoding of a Type 1
// program.  Header only; each level makes the arrays of its own objects.
//
//     std::array<REAL, 6> m = FontDictValues::Matrix(fontMatrix);
//     std::array<REAL, 4> b = FontDictValues::BBox(font, fontMatrix);
#pragma once

#include <array>

#include "Atom.h"
#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "Type1Font.h"

namespace FontDictValues {

// [a b c d tx ty] of m: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
inline std::array<REAL, 6> Matrix(ImagerTransformation::Transformation m) {
  return {m->a, m->d, m->b, m->e, m->c, m->f};
}

// The font's extents in its client space as character space under m, the
// dictionary's FontMatrix: [llx lly urx ury].
inline std::array<REAL, 4> BBox(ImagerFont::Font font, ImagerTransformation::Transformation m) {
  ImagerTypeface::Extents e = ImagerFont::FontBoundingBox(font);
  VEC ll = ImagerTransformation::InverseTransformVec(m, VEC{-e.leftExtent, -e.descent});
  VEC ur = ImagerTransformation::InverseTransformVec(m, VEC{e.rightExtent, e.ascent});
  return {ll.x, ll.y, ur.x, ur.y};
}

// The name of code i in a Type 1 program's encoding: .notdef where it has
// none.
inline Atom::ATOM EncodingName(const Type1Font::EncodingRep *e, CARD i) {
  static Atom::ATOM const notdef = Atom::MakeAtom(Rope::FromCString(".notdef"));
  Atom::ATOM n = e->names[i];
  return n != nullptr ? n : notdef;
}

}  // namespace FontDictValues
