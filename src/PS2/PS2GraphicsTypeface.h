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
#include "TypefaceVectors.h"

namespace PS2GraphicsTypeface {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

constexpr CARD kNotSetBits = 0x80000000u;
inline REAL NotSet() { return std::bit_cast<REAL>(kNotSetBits); }
inline bool IsNotSet(REAL r) { return std::bit_cast<CARD>(r) == kNotSetBits; }
inline bool IsNotSet(VEC v) { return IsNotSet(v.x) && IsNotSet(v.y); }
// The vector (not set, not set).
inline VEC NoEscape() { return VEC{NotSet(), NotSet()}; }

// Metric vectors shared by every typeface that records an equal one: a
// width, and vertical metrics (w1, v).  Made once, never changed.
struct SharedMetrics2 {
  VEC w1, v;
};
const VEC *CanonSharedMetrics1(VEC w);
const SharedMetrics2 *CanonSharedMetrics2(VEC w1, VEC v);
// The number of shared width records ever made.
INT SharedWidthsMade();

// The widths (character space) a glyph procedure recorded, by index: the
// last one set, and once a second index is set a table of 256 (which
// starts with that second one); the vertical metrics in a table of their
// own.  Entries are shared vectors; NIL where nothing is known.
struct WidthTableRep {
  const VEC *entries[256];
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.WidthTableRep";
};
struct VerticalTableRep {
  const SharedMetrics2 *entries[256];
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.VerticalTableRep";
};
struct MetricsMemory {
  INT lastIndex;
  const VEC *lastWidth;
  WidthTableRep *widths;
  VerticalTableRep *vertical;
};

// The data of a user-defined (FontType 3) typeface: its codes are 256 +
// Encoding index; widths (character space) are learned from the glyph
// procedure's setcharwidth or setcachedevice.
struct UserDefDataRep {
  PS2Root root;
  PS2Object fontDict;
  PS2Object encoding;
  ImagerTypeface::Extents extents;
  MetricsMemory metrics;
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
  MetricsMemory metrics; // by Encoding index, character space
  REF paths[256];        // by Encoding index: the outline a procedure left (character space), NIL until run
  ImagerTypeface::Extents extents;
  static constexpr const char *kTypeString = "PS2GraphicsTypeface.HybridDataRep";
};
using HybridData = HybridDataRep *;
HybridData HybridDataOf(ImagerTypeface::Typeface typeface);
// The entry of a code, NIL when the font has none.
ZCharEntryRep *LookupZChar(HybridData data, ImagerTypeface::ZChar code);
// The width memory of a user-defined typeface (by Encoding index) and of a
// hybrid one (by the Encoding index of a procedure glyph).
const VEC *ProbeMetrics1Char(UserDefData data, INT index);
void SetMetrics1Char(UserDefData data, INT index, const VEC *width);
const VEC *HybridProbeMetrics1(HybridData data, INT index);
void HybridSetMetrics1(HybridData data, INT index, const VEC *width);
// The vertical metrics recorded at an index, NIL when none.
const SharedMetrics2 *ProbeVertical(const MetricsMemory &m, INT index);
// Records the metrics (character space) that a glyph procedure of a
// user-defined typeface, or a procedure glyph of a hybrid one, gave for
// code: the width, and w1 and v unless both are not set; other kinds
// ignore them.
void RememberMetrics(ImagerTypeface::Typeface typeface, ImagerTypeface::ZChar code, VEC w0, VEC w1, VEC v);

// The Imager font of a font dictionary, under its FontMatrix.
ImagerFont::Font Create(PS2Object fontDict, PS2Root root);
// Asked before restore destroys a typeface that Create made (a font defined
// inside the save): false while a font of equal contents defined elsewhere
// still draws with it.
bool Destroying(PS2Types::PS2Root root, ImagerTypeface::Typeface t);
using VectorProc = TypefaceVectors::VectorProc;
// The property list holding escapement1 under "Escapement1" and vector
// under "Vector".
Atom::PropList VerticalEscapement(VectorProc escapement1, VectorProc vector);
VEC Escapement1(ImagerFont::Font font, ImagerTypeface::ZChar c);
VEC Vector(ImagerFont::Font font, ImagerTypeface::ZChar c);
// The code of a glyph name: 256 + its Encoding index for FontType 3, the
// name's code otherwise.
ImagerTypeface::ZChar GetZChar(INT fontType, PS2Object encoding, PS2Object name);

}  // namespace PS2GraphicsTypeface
