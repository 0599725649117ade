// Type 1 font data of PostScript font dictionaries (interface PS2Type1Font):
// a Type1Data record filled from a FontType 1 dictionary, whose CharStrings
// and Subrs stay in the dictionary and are read through the record's
// procedures when the Imager asks for a glyph; and the conversion between
// the Imager's charstrings and PostScript objects.
//
//     Type1Font::Type1Data d = PS2Type1Font::PSInitType1Data(fontDict);
//     Type1Font::CharString cs = d->charStringsGet(d, Atom::MakeAtom(Rope::FromCString("A")), 0);
#pragma once

#include "PS2Types.h"
#include "Type1Font.h"

namespace PS2Type1Font {

using PS2Types::PS2Object;

Type1Font::Type1Data PSInitType1Data(PS2Object font);
// The font matrix PSInitType1Data gives the font, made the same way; NIL
// (and no error) where the dictionary's FontMatrix is not six numbers.
ImagerTransformation::Transformation FontMatrixOrNil(PS2Object font);
// A charstring object (an operator-with-value object, global) carrying a
// copy of cs.
PS2Object ObjectFromCharString(Type1Font::CharString cs);
// A charstring object's charstring, or a string's own bytes; typecheck
// for anything else.
Type1Font::CharString CharStringFromObject(PS2Object o);
// The font dictionary a record made by PSInitType1Data reads from; nil for
// other records.
PS2Object FontOfData(Type1Font::Type1Data data);

}  // namespace PS2Type1Font
