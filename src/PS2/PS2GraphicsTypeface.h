// The Imager fonts of PostScript font dictionaries (interface
// PS2GraphicsTypeface): Create chooses the typeface kind by FontType
// (composite fonts get their decoding tree, Type 1 programs the Imager's
// Type 1 kind over the dictionary's own data), the glyph-name codes, and the
// vertical metrics that typeface classes keep on their property lists.
//
// A metric component whose bits are 0x80000000 (negative zero) is not set;
// an ordinary 0.0 is a set value.
#pragma once

#include <bit>

#include "ImagerFont.h"
#include "PS2Types.h"

namespace PS2GraphicsTypeface {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

constexpr CARD kNotSetBits = 0x80000000u;
inline REAL NotSet() { return std::bit_cast<REAL>(kNotSetBits); }
inline bool IsNotSet(REAL r) { return std::bit_cast<CARD>(r) == kNotSetBits; }
inline bool IsNotSet(VEC v) { return IsNotSet(v.x) && IsNotSet(v.y); }
// The vector (not set, not set).
inline VEC NoEscape() { return VEC{NotSet(), NotSet()}; }

// The data of a user-defined (FontType 3) typeface: its codes are 256 +
// Encoding index; widths (character space) are learned from the glyph
// procedure's setcharwidth or setcachedevice, NotSet until then.
struct UserDefDataRep {
  PS2Root root;
  PS2Object fontDict;
  PS2Object encoding;
  ImagerTypeface::Extents extents;
  VEC widths[256];
  BOOL learning;  // a width is being learned: a nested request answers (0, 0)
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.UserDefDataRep";
};
using UserDefData = UserDefDataRep *;
// The user-defined data of a typeface, NIL for another kind.
UserDefData UserDefDataOf(ImagerTypeface::Typeface typeface);

// A glyph of a hybrid font's Encoding that has a CharStrings value: a
// charstring drawn by the base font, or a procedure run as PostScript.
struct ZCharEntryRep {
  ImagerTypeface::ZChar code;  // of the glyph name
  Atom::ATOM name;
  INT index;  // in the Encoding
  BOOL base;  // a charstring, not a procedure
  PS2Object value;
  ZCharEntryRep *next;
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.ZCharEntryRep";
};
constexpr INT kZCharBuckets = 64;
struct ZCharListRep {
  ZCharEntryRep *heads[kZCharBuckets];
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.ZCharListRep";
};
// The data of a "PSHybridined" typeface: a Type 1 font whose CharStrings
// hold procedures besides charstrings.
struct HybridDataRep {
  PS2Root root;
  ImagerFont::Font base;  // in character space
  PS2Object fontDict;
  ImagerTransformation::Transformation fontMatrix;
  PS2Object encoding;
  PS2Object charStrings;
  ZCharListRep *list;    // made on first use
  VEC widths[256];       // by Encoding index, character space; NotSet until learned
  REF paths[256];        // by Encoding index: the outline a procedure left (character space), NIL until run
  ImagerTypeface::Extents extents;
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.HybridDataRep";
};
using HybridData = HybridDataRep *;
HybridData HybridDataOf(ImagerTypeface::Typeface typeface);
// The entry of a code, NIL when the font has none.
ZCharEntryRep *LookupZChar(HybridData data, ImagerTypeface::ZChar code);
// Remembers the width (character space) that a glyph procedure of a
// user-defined or hybrid typeface recorded for code; other kinds ignore it.
void RememberWidth(ImagerTypeface::Typeface typeface, ImagerTypeface::ZChar code, VEC w);

// The Imager font of a font dictionary, under its FontMatrix.
ImagerFont::Font Create(PS2Object fontDict, PS2Root root);
// Asked before restore destroys a typeface that Create made (a font defined
// inside the save): false while a font of equal contents defined elsewhere
// still draws with it.
bool Destroying(PS2Types::PS2Root root, ImagerTypeface::Typeface t);
using VectorProc = VEC (*)(ImagerTypeface::Typeface typeface, ImagerTypeface::ZChar c);
// The property list holding escapement1 under "Escapement1" and vector
// under "Vector".
Atom::PropList VerticalEscapement(VectorProc escapement1, VectorProc vector);
VEC Escapement1(ImagerFont::Font font, ImagerTypeface::ZChar c);
VEC Vector(ImagerFont::Font font, ImagerTypeface::ZChar c);
// The code of a glyph name: 256 + its Encoding index for FontType 3, the
// name's code otherwise.
ImagerTypeface::ZChar GetZChar(INT fontType, PS2Object encoding, PS2Object name);

}  // namespace PS2GraphicsTypeface
