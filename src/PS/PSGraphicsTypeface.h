// Level 1 font dictionaries as Imager fonts, and showing one character
// (interface PSGraphicsTypeface).
//
// Create turns a font dictionary into the Imager font the raster side
// measures and shows through: a Type 1 font's own typeface (wrapped when
// Metrics, Metrics2, CDevProc or a stroked PaintType change it), the
// typeface of an ICF or Imager-made font, or for FontType 3 a typeface
// whose characters are the codes 256 + Encoding index and which only
// BasicShowChar draws, by running BuildChar.  BuildChar runs on the
// interpreter's own thread; setcachedevice inside it puts a capture device
// in place whose boxes become the character's mask in the device's mask
// cache.
//
// Absent vectors and extents are REALs whose bits are 0x80000000 (negative
// zero), compared as bits, never with ==.
#pragma once

#include <cstring>

#include "Atom.h"
#include "CardTab.h"
#include "ImagerBox.h"
#include "ImagerFont.h"
#include "PSGraphics.h"
#include "PSGraphicsRaster.h"
#include "PSTypes.h"
#include "TypefaceVectors.h"

namespace PSGraphicsTypeface {

using ImagerBox::Extents;
using ImagerTypeface::ZChar;
using PSGraphics::Graphics;
using PSTypes::PSObject;
using PSTypes::Root;

// ---- the absent marker ----
constexpr CARD kAbsentBits = 0x80000000u;
inline REAL Absent() {
  REAL r;
  std::memcpy(&r, &kAbsentBits, sizeof r);
  return r;
}
inline bool IsAbsent(REAL x) {
  CARD b;
  std::memcpy(&b, &x, sizeof b);
  return b == kAbsentBits;
}
inline VEC AbsentVec() { return VEC{Absent(), Absent()}; }
inline bool IsAbsent(VEC v) { return IsAbsent(v.x) && IsAbsent(v.y); }
inline Extents AbsentExtents() { return Extents{Absent(), Absent(), Absent(), Absent()}; }
inline bool IsAbsent(const Extents &e) {
  return IsAbsent(e.leftExtent) && IsAbsent(e.rightExtent) && IsAbsent(e.descent) && IsAbsent(e.ascent);
}

// The code of a glyph name that a user-defined font's Encoding lacks.
constexpr ZChar kNotInEncoding = 0xF0CA;

// The data of the typefaces made here.
struct PSTypefaceDataRep {
  PSObject fontDict;
  ImagerTransformation::Transformation fontMatrix;
  CardTab::Ref metrics;   // code -> MetricsEntryRep or BadMetricsEntryRep
  CardTab::Ref metrics2;  // code -> Metrics2EntryRep or BadMetricsEntryRep
  PSObject cdevProc;      // nil when none
  Root root;              // runs CDevProc
  ImagerFont::Font baseFont;  // NIL for FontType 3
  INT paintType;
  REAL strokeWidth;
  static constexpr const char *kTypeString = "PSGraphicsTypeface.PSTypefaceDataRep";
};
using PSTypefaceData = PSTypefaceDataRep *;
// Escapement, the shift applied before drawing, and the shifted glyph's
// extents, in character space; each word absent unless Metrics gave it.
using MetricsEntryRep = TypefaceVectors::MetricsRep;
using Metrics2EntryRep = TypefaceVectors::VerticalRep;
// A Metrics entry of the wrong form: using it is invalidfont.
struct BadMetricsEntryRep {
  PSObject key, value;
  static constexpr const char *kTypeString = "PSGraphicsTypeface.BadMetricsEntryRep";
};

// The data of a typeface made here, NIL for any other typeface.
PSTypefaceData DataOf(ImagerTypeface::Typeface t);

// The Imager font of a font dictionary.  A FontMatrix that is not an array
// of six numbers, an unknown FontType, a malformed Metrics2 entry:
// invalidfont.
ImagerFont::Font Create(PSObject fontDict, Root root);

// Shows (or with noDraw only measures) one character of the current font at
// cp, then moves cp and the current point by its escapement.
void BasicShowChar(Graphics g, ZChar c, PSGraphicsRaster::CPRep *cp, BOOL noDraw);
// setcachedevice, setcachedevice2 and setcharwidth (undefined outside a
// BuildChar); user-space operands.
void TypefaceSetCacheDevice(Graphics g, VEC w0, PSGraphics::Box bbox);
void TypefaceSetCacheDevice2(Graphics g, VEC w0, VEC w1, VEC v, PSGraphics::Box bbox);
void TypefaceSetCharWidth(Graphics g, VEC w);

// Vertical writing: a class property list holding the two procedures under
// "Escapement1" and "Vector"; and the font's vertical escapement (the
// horizontal one when its class has none) and origin vector (absent when its
// class has none), in the font's client space.
using VectorProc = TypefaceVectors::VectorProc;
Atom::PropList VerticalEscapement(VectorProc escapement1, VectorProc vector);
VEC Escapement1(ImagerFont::Font font, ZChar c);
VEC Vector(ImagerFont::Font font, ZChar c);

// Switches; each setter answers the previous value.
BOOL SetImmediateError(BOOL on);      // FALSE: a malformed Metrics entry fails when used
BOOL WarnUserDefinedFonts(BOOL on);   // FALSE: no notes on the warning spy
BOOL CacheUserDefinedFonts(BOOL on);  // TRUE
BOOL UseEscapementHint(BOOL on);      // FALSE

// For tests: how many cache devices CreateCacheDevice has made.
INT CacheDevicesMade();

}  // namespace PSGraphicsTypeface
