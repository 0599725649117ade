// A typeface made of ICF typefaces' characters, as both PostScript levels'
// icffontcreate make one: each code 0x0200 .. 0x02FF stands for a character
// of a component typeface (a map entry, else what the level's mapping
// procedure answers, kept), every request for a code passes on to that
// character, and the vertical metrics come from a table of the codes' w1 and
// v in ems.  Header only: a level names its lookup of a code's character
// (over its own data, raising its own errors) and of the metrics table as
// template arguments.
//
//     using K = ICFComposite::Class<&GetICFZChar, &MetricsOf>;
//     ImagerTypeface::TypefaceClass k = K::Make(ImagerTransformation::Scale(1.0f));
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "Atom.h"
#include "CardTab.h"
#include "CharCodeConvert.h"
#include "ImagerFont.h"
#include "ImagerMaskCache.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "JCharConvert.h"
#include "TypefaceVectors.h"

namespace ICFComposite {

using ImagerTypeface::Extents;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

constexpr ZChar kFirst = 0x0200, kLast = 0x02FF;

// The component character one code stands for.
struct CharRep {
  Typeface typeface;
  ZChar code;
  static constexpr const char *kTypeString = "ICFComposite.CharRep";
};
using Char = CharRep *;
// The characters of the 256 codes; NIL where none is known yet.
struct MapRep {
  Char chars[256];
  static constexpr const char *kTypeString = "ICFComposite.MapRep";
};
// A code's vertical metrics, in ems.
using TypefaceVectors::VerticalRep;

inline Char NewChar(Typeface t, ZChar code) {
  Char c = ZM::New<CharRep>();
  c->typeface = t;
  c->code = code;
  return c;
}

// The J standard names c00 .. cFF of the codes kFirst .. kLast into names,
// each defined for its code where the code has no name yet; false at the
// first code already named otherwise (the fonts' characters would be
// ambiguous).
inline bool DefineJStandardNames(Atom::ATOM names[256]) {
  static const char kHex[] = "0123456789ABCDEF";
  for (INT i = 0; i < 256; i++) {
    char name[4] = {'c', kHex[i >> 4], kHex[i & 15], 0};
    names[i] = Atom::MakeAtom(Rope::FromCString(name));
    ZChar code = kFirst + static_cast<ZChar>(i);
    // (ZCharFromName would give an unknown name a code of its own.)
    Atom::ATOM had = CharCodeConvert::NameFromZChar(code);
    if (had == nullptr) CharCodeConvert::Define(code, names[i]);
    else if (had != names[i]) return false;
  }
  return true;
}

// The character bits such a typeface answers for every code.
inline ImagerTypeface::CharBitsRep *NewCharBits() {
  auto *bits = ZM::New<ImagerTypeface::CharBitsRep>();
  for (CARD &b : bits->bits) b = 0x20000000u;
  return bits;
}

// Get(t, code): the character of a code of t; Metrics(t): t's table of
// VerticalRep by code, or NIL.
template <Char (*Get)(Typeface, ZChar), CardTab::Ref (*Metrics)(Typeface)>
struct Class {
  static inline ImagerTransformation::Transformation identity = nullptr;

  static BOOL Contains(Typeface t, ZChar c) {
    Char ch = Get(t, c);
    return ch->typeface->class_->Contains(ch->typeface, ch->code);
  }
  // The codes of the map, then the end: callers that walk the typeface (the
  // font bounding box of a font with Metrics) come to an end.
  static ZChar NextChar(Typeface, ZChar c) {
    if (c == ImagerTypeface::nullChar || c < kFirst) return kFirst;
    return c >= kLast ? ImagerTypeface::nullChar : c + 1;
  }
  static VEC Escapement(Typeface t, ZChar c) {
    Char ch = Get(t, c);
    return ch->typeface->class_->Escapement(ch->typeface, ch->code);
  }
  static BOOL Amplified(Typeface, ZChar) { return false; }
  static ImagerTypeface::CorrectionType Correction(Typeface t, ZChar c) {
    Char ch = Get(t, c);
    return ch->typeface->class_->Correction(ch->typeface, ch->code);
  }
  static Extents BoundingBox(Typeface t, ZChar c) {
    Char ch = Get(t, c);
    return ch->typeface->class_->BoundingBox(ch->typeface, ch->code);
  }
  // The largest extents of all codes: asks every code not yet known.
  static Extents FontBoundingBox(Typeface t) {
    Extents e{0, 0, 0, 0};
    for (ZChar c = kFirst; c <= kLast; c++) {
      Extents b = BoundingBox(t, c);
      e.leftExtent = std::max(e.leftExtent, b.leftExtent);
      e.rightExtent = std::max(e.rightExtent, b.rightExtent);
      e.descent = std::max(e.descent, b.descent);
      e.ascent = std::max(e.ascent, b.ascent);
    }
    return e;
  }
  static ZChar Ligature(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
  static VEC Kern(Typeface, ZChar, ZChar) { return VEC{0, 0}; }
  static void Mask(Typeface t, ZChar c, Imager::Context context) {
    Char ch = Get(t, c);
    ImagerTypeface::TypefaceClass k = ch->typeface->class_;
    if (k->Mask != nullptr) k->Mask(ch->typeface, ch->code, context);
    else ImagerTypeface::MaskChar(ImagerTypeface::MakeFont(ch->typeface, identity), ch->code, context);
  }
  // A component class without MakeCharMask gives no mask: the character is
  // then drawn through Mask.
  static ImagerMaskCache::CharMask MakeCharMask(ImagerMaskCache::Parameters parameters, ImagerFont::Font font,
                                                ZChar c) {
    Char ch = Get(font->typeface, c);
    if (ch->typeface->class_->MakeCharMask == nullptr) return nullptr;
    return ch->typeface->class_->MakeCharMask(parameters, ImagerTypeface::MakeFont(ch->typeface, font->charToClient),
                                              ch->code);
  }

  static VerticalRep *VerticalOf(Typeface t, ZChar c) {
    CardTab::Ref m = Metrics(t);
    if (m == nullptr) return nullptr;
    CardTab::FetchResult f = CardTab::Fetch(m, c);
    return f.found ? static_cast<VerticalRep *>(f.val) : nullptr;
  }
  // The vertical escapement: the table's w1, else (0, -1) em.
  static VEC Escapement1(Typeface t, ZChar c) {
    VerticalRep *v = VerticalOf(t, c);
    return v != nullptr ? v->w1 : VEC{0.0f, -1.0f};
  }
  // From the horizontal to the vertical origin: the table's v, else (0.5, 0.88) em.
  static VEC Vector(Typeface t, ZChar c) {
    VerticalRep *v = VerticalOf(t, c);
    return v != nullptr ? v->v : VEC{0.5f, 0.88f};
  }

  // The class "PSICFFont" with every slot but its property list; id: the
  // identity transformation the general Mask draws through.
  static ImagerTypeface::TypefaceClass Make(ImagerTransformation::Transformation id) {
    auto k = ZM::New<ImagerTypeface::TypefaceClassRep>();
    k->flavor = Atom::MakeAtom(Rope::FromCString("PSICFFont"));
    Fill(k, id);
    return k;
  }
  // Every slot of the class but its flavor and property list.
  static void Fill(ImagerTypeface::TypefaceClass k, ImagerTransformation::Transformation id) {
    identity = id;
    k->Contains = &Contains;
    k->NextChar = &NextChar;
    k->Escapement = &Escapement;
    k->Amplified = &Amplified;
    k->Correction = &Correction;
    k->BoundingBox = &BoundingBox;
    k->FontBoundingBox = &FontBoundingBox;
    k->Ligature = &Ligature;
    k->NextLigature = &Ligature;
    k->Kern = &Kern;
    k->NextKern = &Ligature;
    k->Mask = &Mask;
    k->MakeCharMask = &MakeCharMask;
  }
};

// What a level's icffontcreate keeps from its start: the class K (made by
// Start with the level's vertical metrics on its property list), the
// character bits, the J standard names and the two transformations its
// fonts use.
struct State {
  ImagerTypeface::TypefaceClass klass = nullptr;
  ImagerTypeface::CharBitsRep *charBits = nullptr;
  Atom::ATOM names[256] = {};
  ImagerTransformation::Transformation milli = nullptr, identity = nullptr;

  // vertical: the level's property list of the class's vertical metrics.
  // False where a J standard name is taken (DefineJStandardNames).
  template <class K>
  bool Start(Atom::PropList (*vertical)(VEC (*)(Typeface, ZChar), VEC (*)(Typeface, ZChar))) {
    milli = ImagerTransformation::Scale(0.001f);
    identity = ImagerTransformation::Scale(1.0f);
    ImagerTypeface::TypefaceClass k = K::Make(identity);
    k->propList = vertical(&K::Escapement1, &K::Vector);
    klass = k;
    charBits = NewCharBits();
    return DefineJStandardNames(names);
  }

  // The Imager font of a new typeface of the class over data.
  ImagerFont::Font NewFont(REF data, ROPE name, INT created) const {
    Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
    t->class_ = klass;
    t->data = data;
    t->name = name;
    t->created = created;
    t->charBits = charBits;
    return ImagerTypeface::MakeFont(t, identity);
  }
};

// The component character of a code of a composite's data d (a record with
// root, proc, map, count and typefaces): the map's entry, else the one the
// level's mapping procedure leaves (its component code, then its component
// index on top), kept in the map so that the procedure runs once per code.
// L gives the level's Run(root, proc, byte, &code, &index) (false when there
// is no procedure to run), Code(c) (the component code of what the
// procedure answered) and InvalidFont(), raised for a code outside kFirst ..
// kLast or an index that names no component.
template <class L, class D>
Char CharOf(D *d, ZChar code) {
  if (d == nullptr || code < kFirst || code > kLast) L::InvalidFont();
  CARD byte = code & 0xFF;
  if (d->map != nullptr && d->map->chars[byte] != nullptr) return d->map->chars[byte];
  INT c = 0, index = 0;
  if (!L::Run(d->root, d->proc, byte, &c, &index)) L::InvalidFont();
  if (index < 0 || index >= d->count) L::InvalidFont();
  Char ch = NewChar(d->typefaces[index], L::Code(c));
  if (d->map == nullptr) d->map = ZM::New<MapRep>();
  d->map->chars[byte] = ch;
  return ch;
}

// jconvert: the code high * 256 + low in the coding kind ("jis", "rksj"
// for Shift-JIS, "euc") as a character code of the ICF fonts; false (a
// rangecheck at both levels) for a low byte outside 0..255, a code outside
// 0..0xFFFF or another kind.
inline bool JConvert(const std::string &kind, INT high, INT low, CARD &code) {
  const int64_t c = int64_t{high} * 256 + low;
  if (low < 0 || low > 255 || c < 0 || c > 0xFFFF) return false;
  const CARD v = static_cast<CARD>(c);
  if (kind == "jis") code = JCharConvert::JIS2VELT(v);
  else if (kind == "rksj") code = JCharConvert::JIS2VELT(JCharConvert::ShiftJIS2JIS(v));
  else if (kind == "euc") code = JCharConvert::JIS2VELT(JCharConvert::EUC2JIS(v));
  else return false;
  return true;
}

}  // namespace ICFComposite
