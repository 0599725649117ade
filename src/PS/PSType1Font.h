// Type 1 data of level 1 font dictionaries (interface PSType1Font): a
// Type1Data record filled from a FontType 1 dictionary, whose CharStrings
// and Subrs stay in the dictionary and are fetched through the record's
// procedures each time the scaler asks; and the conversion between the
// Imager's charstrings and PostScript objects.
//
//     Type1Font::Type1Data d = PSType1Font::PSInitType1Data(fontDict);
//     REF data = ImagerType1Typeface::DataFromType1Data(d);
//
// Faults are level 1 errors: undefined for a missing required key,
// typecheck for a value of the wrong type, invalidfont for a FontBBox not 4
// or a FontMatrix not 6 long, rangecheck for an Encoding longer than 256 and
// for element access past an array's end.
#pragma once

#include "PSTypes.h"
#include "Type1Font.h"

namespace PSType1Font {

using PSTypes::PSObject;

// A new record over the dictionary; nothing of it is reachable on an error.
Type1Font::Type1Data PSInitType1Data(PSObject fontDict);
// A literal operator-with-value object (type 6) carrying a copy of cs.
PSObject ObjectFromCharString(Type1Font::CharString cs);
// The copy an object of ObjectFromCharString carries, else the bytes of a
// string object; typecheck for anything else.
Type1Font::CharString CharStringFromObject(PSObject o);
// The font dictionary a record made by PSInitType1Data reads from; nil for
// any other record.
PSObject FontOfData(Type1Font::Type1Data data);

}  // namespace PSType1Font
