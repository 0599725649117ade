// The "psf" typeface kind: a parsed Type 1 font served as a typeface.  Its
// metrics come from running each character's charstring once (cached per
// code); its outlines are the charstrings' unhinted paths in character
// space (the font matrix applied).  Character masks come from the maker a
// rasteriser registers, else the general way.
//
//     REF data = ImagerType1Typeface::DataFromType1Data(Type1Font::ParseFont(stream));
//     TypefaceClass k = ImagerType1Typeface::MakeType1TypefaceClass(flavour);
//     ImagerType1Typeface::CharData d = ImagerType1Typeface::GetCharData(data, 'A');
#pragma once

#include "CardTab.h"
#include "ImagerTypeface.h"
#include "Type1Font.h"
#include "ZMInterfaces.h"

namespace ImagerType1Typeface {

using ImagerTypeface::Extents;
using ImagerTypeface::ZChar;

// One character's data, immutable once made.
struct CharDataRep {
  Atom::ATOM name;  // NIL for CID-keyed fonts
  INT index;        // the code for CID-keyed fonts, else 0
  VEC escapement;
  Extents extents;
  static constexpr const char *kTypeString = "ImagerType1Typeface.CharDataRep";
};
using CharData = CharDataRep *;

// The sets (code >> 8) that hold at least one character: 1024 bits, bit s
// counted from the most significant bit of word s / 32.
struct SetBitsRep {
  CARD words[32];
  static constexpr const char *kTypeString = "ImagerType1Typeface.SetBitsRep";
};

struct Type1TypefaceDataRep {
  Type1Font::Type1Data font;
  CardTab::Ref cache;  // code -> CharData
  SetBitsRep *sets;    // NIL until the first NextChar
  REF scalerData;      // kept by the scaler's Type 1 kind
  static constexpr const char *kTypeString = "ImagerType1Typeface.Type1TypefaceDataRep";
};
using Type1TypefaceData = Type1TypefaceDataRep *;

using MakeCharMaskProc = ImagerMaskCache::CharMask (*)(ImagerMaskCache::Parameters parameters,
                                                       ImagerTypeface::Font font, ZChar c);

}  // namespace ImagerType1Typeface

#define ZM_SLOTS_ImagerType1Typeface(P)                                                     \
  P(DataFromType1Data, REF(Type1Font::Type1Data font))                                      \
  P(MakeType1TypefaceClass, ImagerTypeface::TypefaceClass(Atom::ATOM flavour))              \
  P(GetCharData, ImagerType1Typeface::CharData(REF data, ImagerTypeface::ZChar c))          \
  P(RegisterMakeCharMask, void(ImagerType1Typeface::MakeCharMaskProc maker))
ZM_INTERFACE(ImagerType1Typeface, ZM_SLOTS_ImagerType1Typeface)

namespace ImagerType1TypefacePrivate {
// Delivers the character's outline in character space (the font matrix
// applied, unhinted, flex as two curves); nothing when the font has no data
// for the code or its .notdef.  What the kind's Mask fills.
void CharOutline(REF data, ImagerTypeface::ZChar c, ImagerPath::MoveToProc moveTo,
                 ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo);
// The glyph names whose data lost a race to another thread's for the same
// code (kept for inspection).
List::LIST Lost();
}  // namespace ImagerType1TypefacePrivate

void ZM_install_ImagerType1TypefaceImpl();
void ZM_run_ImagerType1TypefaceImpl();
