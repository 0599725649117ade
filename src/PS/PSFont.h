// Level 1 font objects and the font directory (module PSFontPrimitivesImpl):
// a font dictionary's FID holds a font object, whose body carries the kind
// of its encoding, the Encoding array and the Imager font it is drawn with.
#pragma once

#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "PSTypes.h"

namespace PSFont {

using PSTypes::PSObject;
using PSTypes::Root;

struct FontRep {
  CARD encodingKind;  // 0 another array, 1 systemdict's StandardEncoding, 2 a user-defined font (FontType 3)
  PSObject encoding;  // the font's Encoding array
  ImagerFont::Font imagerFont;
  ROPE text;  // NIL
  static constexpr const char *kTypeString = "PSFont.FontRep";
};
inline FontRep *FontBodyOf(const PSObject &f) { return static_cast<FontRep *>(f.ref); }

PSObject NewFont(CARD encodingKind, PSObject encoding, ImagerFont::Font font);
// The font object of a dictionary: its Encoding (else invalidfont), the kind
// by FontType and by comparison with StandardEncoding, and the Imager font.
PSObject FontCreate(Root root, ImagerFont::Font font, PSObject dict);
// The entry, else invalidfont.
PSObject Validate(PSObject dict, const char *key);
// FontDirectory through the dictionary stack (undefined without one,
// typecheck when it is not a dictionary).
PSObject FindFontDir(Root root);

// The font dictionary accessors of the graphics code.
PSObject DictGetFID(PSObject dict);
INT DictGetWMode(PSObject dict);
INT DictGetFontType(PSObject dict);
INT DictGetPaintType(PSObject dict);
PSObject DictGetMetrics(PSObject dict);

// The scale-font cache of an instance (scalefont and makefont results).
struct ScaleFontEntry {
  PSObject font;
  ImagerTransformation::TransformationRep matrix;
  PSObject result;
  CARD stamp;
  CARD level;  // the save level the result was made at
};
struct ScaleFontCacheRep {
  CARD probes, clock, count, size;
  ScaleFontEntry *entries;  // size entries
  static constexpr const char *kTypeString = "PSFont.ScaleFontCacheRep";
};
ScaleFontCacheRep *NewScaleFontCache(CARD size);

// A dictionary whose body create makes (on the similar instance of root,
// from data) when an operation first looks into it.
using CreateProc = PSObject (*)(Root root, PSObject data);
PSObject CreateLazyDict(Root root, CreateProc create, PSObject data);
// The same over data that is not a PostScript object.
using CreateFromRefProc = PSObject (*)(Root root, REF data);
PSObject CreateLazyDictFromRef(Root root, CreateFromRefProc create, REF data);

// Lazy base fonts: the font object is made at once, the dictionary around
// it when an operation first looks into it (the accessors DictGetFID,
// DictGetFontType, DictGetPaintType, DictGetWMode and DictGetMetrics answer
// from the record without building it).  A base font's dictionary is
// made by source (instance, font name, the font object's Imager font); a
// copy's by MakeBaseFont of the font it copies under the copy's matrix.
using BaseFontProc = PSObject (*)(Root root, PSObject fontName, ImagerFont::Font font);
struct LazyBaseFontRep {
  PSObject fontName;  // a string object
  ROPE nameRope;
  INT fontType;
  INT paintType;
  PSObject fid;  // the font object the dictionary's FID holds
  bool isCopy;
  BaseFontProc create;  // a base font's
  PSObject source;      // a copy's: the font dictionary it copies
  ImagerTransformation::TransformationRep matrix;  // a copy's matrix
  static constexpr const char *kTypeString = "PSFont.LazyBaseFontRep";
};
// A lazy dictionary over a new base font record; invalidaccess on a
// back-door instance above save level 0.
PSObject CreateLazyBaseFont(Root root, PSObject fontName, BaseFontProc create, PSObject fid, INT fontType,
                            INT paintType);
// A lazy copy of the lazy base font or copy dict under the matrix, whose
// font object is fid; the same back-door rule.
PSObject MakeLazyBaseFont(Root root, PSObject dict, PSObject fid, ImagerTransformation::Transformation m);
// The record of an unrealized lazy base font or copy; NIL for any other
// dictionary.
LazyBaseFontRep *GetLazyBaseFont(PSObject dict);
// The copy of a font under a matrix that scalefont and makefont make.
PSObject MakeBaseFont(Root root, PSObject font, ImagerTransformation::Transformation m);

// The operators of the lookup and lazy modules: zenthfontlookup and
// psfontlookup; lazyfindfont.
void RegisterLookups(Root root);
// Registers, ahead of the others, the Imager's creator of "zenth/ps/NAME"
// typefaces of the class "PSType1Font" from the font root's Type 1 file
// zenth/ps/NAME (no extension); once, when the font module starts.
void RegisterType1Creator();
// The vertical metrics of those typefaces: the w1 and v vectors of the
// font's Metrics2 entry for the character's glyph name through its
// FontMatrix; without one, the ordinary escapement and (0, 0).
VEC PSType1Escapement1(ImagerTypeface::Typeface t, ImagerTypeface::ZChar c);
VEC PSType1Vector(ImagerTypeface::Typeface t, ImagerTypeface::ZChar c);
void RegisterLazy(Root root);
// Restore to the level: the entries made above it go.
void PruneScaleFontCache(Root root, CARD level);

}  // namespace PSFont
