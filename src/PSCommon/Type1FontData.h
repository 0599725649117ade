// The Type1Data record of a FontType 1 dictionary, for both PostScript
// levels: the record's five procedures, which look CharStrings, Private and
// Subrs up again on every call (so a change to the dictionaries is seen by
// the next fetch), the reading of the font's keys, and the charstrings held
// in strings.  Header only: each level gives its object model and errors
// through a traits struct L and keeps its own charstring objects.
//
//     struct Level { using Object = PSObject; ... };   // the members below
//     Type1Font::Type1Data d = Type1FontData::Init<Level>(fontDict);
//
// L gives:
//   Object                                  the level's object type
//   kHandleType, kStringDataType            type strings of the record's boxes
//   Get(dict, key)                          the value, nil when absent (or dict nil)
//   Lookup(dict, key)                       the value, the level's undefined when absent
//   GetText(dict, text)                     the value under a key's text, nil when absent
//   ArrayLength(o), Element(o, i)           typecheck unless an array, rangecheck past its end
//   TextOf(o)                               a string's or a name's characters, else nullptr
//   KeyAtom(key)                            the atom of a CharStrings key (typecheck for others)
//   DictLength(dict), ForAll(dict, f)       entries of a dictionary
//   Block(string)                           a string object's bytes as a charstring block
//   CharStringOf(o)                         a charstring object's charstring, else nullptr
//   NoHandle()                              a record this code did not make
//   ReadEncoding(enc, e)                    the Encoding array into e
//   ReadFontInfo(dict)                      the FontInfo entry to read, nil for none
//   PaintType(font)                         the PaintType key's value
//   TypeCheck(), RangeCheck(), LimitCheck(), Undefined(), InvalidFont()
// TypeOf, IsNil, IntValue, RealValue and BoolValue are found beside Object.
#pragma once

#include <cstddef>

#include "Atom.h"
#include "ImagerTransformation.h"
#include "PSTypeCodes.h"
#include "RefText.h"
#include "Type1Font.h"
#include "Type1FontKeys.h"

namespace Type1FontData {

using Type1Font::CharString;
using Type1Font::CharStringBlock;
using Type1Font::Type1Data;

// The record's data handle: the font dictionary, boxed.
template <class L>
struct HandleRep {
  typename L::Object dict;
  static constexpr const char *kTypeString = L::kHandleType;
};
// A charstring held in a string object.
template <class L>
struct StringDataRep {
  typename L::Object string;
  static constexpr const char *kTypeString = L::kStringDataType;
};

template <class L>
struct Reader {
  using Object = typename L::Object;

  static REAL RealOf(const Object &v) {
    if (TypeOf(v) == PSTypeCodes::integerType) return static_cast<REAL>(IntValue(v));
    if (TypeOf(v) != PSTypeCodes::realType) L::TypeCheck();
    return RealValue(v);
  }
  static Object Required(const Object &dict, const char *key) {
    Object v = L::Get(dict, key);
    if (IsNil(v)) L::Undefined();
    return v;
  }
  static Object RequiredDict(const Object &dict, const char *key) {
    Object v = Required(dict, key);
    if (TypeOf(v) != PSTypeCodes::dictType) L::TypeCheck();
    return v;
  }
  static INT RequiredInt(const Object &dict, const char *key) {
    Object v = Required(dict, key);
    if (TypeOf(v) != PSTypeCodes::integerType) L::TypeCheck();
    return IntValue(v);
  }
  static INT IntOr(const Object &dict, const char *key, INT dflt) {
    Object v = L::Get(dict, key);
    if (IsNil(v)) return dflt;
    if (TypeOf(v) != PSTypeCodes::integerType) L::TypeCheck();
    return IntValue(v);
  }
  static REAL RealOr(const Object &dict, const char *key, REAL dflt) {
    Object v = L::Get(dict, key);
    return IsNil(v) ? dflt : RealOf(v);
  }
  static BOOL BoolOr(const Object &dict, const char *key, BOOL dflt) {
    Object v = L::Get(dict, key);
    if (IsNil(v)) return dflt;
    if (TypeOf(v) != PSTypeCodes::booleanType) L::TypeCheck();
    return BoolValue(v);
  }
  // A text key: a string or a name; any other value counts as absent.
  static ROPE TextOr(const Object &dict, const char *key) { return L::TextOf(L::Get(dict, key)); }
  // The numbers of an array.
  static Type1Font::RealArray RealSequence(const Object &a) {
    CARD n = L::ArrayLength(a);
    auto r = static_cast<Type1Font::RealArray>(
        ZM_NewUntracedObject(sizeof(Type1Font::RealArrayRep) + sizeof(REAL) * static_cast<size_t>(n),
                             ZM::TypeOf<Type1Font::RealArrayRep>()));
    r->count = static_cast<INT>(n);
    for (CARD i = 0; i < n; i++) r->values[i] = RealOf(L::Element(a, i));
    return r;
  }
  static Type1Font::RealArray RealSequenceOr(const Object &dict, const char *key) {
    Object v = L::Get(dict, key);
    return IsNil(v) ? nullptr : RealSequence(v);
  }
  // The first element of an array key (StdHW, StdVW); 0 when absent.
  static REAL FirstOr(const Object &dict, const char *key) {
    Object v = L::Get(dict, key);
    return IsNil(v) ? 0.0f : RealOf(L::Element(v, 0));
  }
  // n numbers of an array that must be n long (FontBBox, FontMatrix).
  static void Numbers(const Object &dict, const char *key, CARD n, REAL *out) {
    Object a = Required(dict, key);
    if (L::ArrayLength(a) != n) L::InvalidFont();
    for (CARD i = 0; i < n; i++) out[i] = RealOf(L::Element(a, i));
  }

  static constexpr Type1FontKeys::Readers<const Object &> kKeys{&TextOr,  &RealOr,         &IntOr,
                                                                 &BoolOr, &RealSequenceOr, &FirstOr};

  // An atom's characters as a key's text (limitcheck past 65535).
  static Rope::REFTEXT KeyText(Atom::ATOM a) {
    ROPE r = Atom::GetPName(a);
    INT n = Rope::Size(r);
    if (n > 65535) L::LimitCheck();
    Rope::REFTEXT t = RefText::New(n);
    for (INT i = 0; i < n; i++) t->text[i] = Rope::Fetch(r, i);
    t->length = static_cast<uint16_t>(n);
    return t;
  }

  // ---- the record's procedures ----

  static Object FontDict(Type1Data font) {
    REF h = font != nullptr ? font->charStrings : nullptr;
    if (h == nullptr || !ZM::IsType<HandleRep<L>>(h)) L::NoHandle();
    Object dict = static_cast<HandleRep<L> *>(h)->dict;
    if (TypeOf(dict) != PSTypeCodes::dictType) L::TypeCheck();
    return dict;
  }
  static Object SubDict(Type1Data font, const char *key) {
    Object v = L::Lookup(FontDict(font), key);
    if (TypeOf(v) != PSTypeCodes::dictType) L::TypeCheck();
    return v;
  }
  static INT CharStringsLength(Type1Data font) { return static_cast<INT>(L::DictLength(SubDict(font, "CharStrings"))); }
  static void CharStringsForAll(Type1Data font, Type1Font::CharStringAction action) {
    L::ForAll(SubDict(font, "CharStrings"),
              [&](Object key, Object value) { action(L::KeyAtom(key), 0, CharStringOfObject(value)); });
  }
  static BOOL CharStringsKnown(Type1Data font, Atom::ATOM name, INT) {
    return !IsNil(L::GetText(SubDict(font, "CharStrings"), KeyText(name)));
  }
  static CharString CharStringsGet(Type1Data font, Atom::ATOM name, INT) {
    Object cs = SubDict(font, "CharStrings");
    Object v = L::GetText(cs, KeyText(name));
    if (IsNil(v)) v = L::Lookup(cs, ".notdef");
    return CharStringOfObject(v);
  }
  static CharString SubrsGet(Type1Data font, CARD index) {
    return CharStringOfObject(L::Element(L::Lookup(SubDict(font, "Private"), "Subrs"), index));
  }

  static CharStringBlock BlockOfString(REF data) { return L::Block(static_cast<StringDataRep<L> *>(data)->string); }

  // A charstring object's charstring, else the bytes of a string object;
  // typecheck for anything else.
  static CharString CharStringOfObject(const Object &o) {
    if (const CharString *cs = L::CharStringOf(o)) return *cs;
    if (TypeOf(o) != PSTypeCodes::stringType) L::TypeCheck();
    auto *data = ZM::New<StringDataRep<L>>();
    data->string = o;
    return {data, &BlockOfString};
  }
};

// A new record over the font dictionary, read in this order (so a
// dictionary with several faults fails on the same key at both levels):
// FontInfo, Private, Encoding, FontBBox, FontMatrix, FontType, PaintType,
// CharStrings (checked, not kept), FontName, UniqueID, StrokeWidth,
// WeightVector, then FontInfo's and Private's keys.  Nothing of it is
// reachable on an error.
template <class L>
Type1Data Init(const typename L::Object &font) {
  using R = Reader<L>;
  using Object = typename L::Object;
  if (TypeOf(font) != PSTypeCodes::dictType) L::TypeCheck();
  Type1Data d = ZM::New<Type1Font::Type1DataRep>();
  auto *h = ZM::New<HandleRep<L>>();
  h->dict = font;
  d->charStrings = h;
  d->charStringsLength = &R::CharStringsLength;
  d->charStringsForAll = &R::CharStringsForAll;
  d->charStringsKnown = &R::CharStringsKnown;
  d->charStringsGet = &R::CharStringsGet;
  d->subrsGet = &R::SubrsGet;
  Type1FontKeys::SetDefaults(d);

  Object info = L::ReadFontInfo(font);
  Object priv = R::RequiredDict(font, "Private");
  auto *e = ZM::New<Type1Font::EncodingRep>();
  L::ReadEncoding(R::Required(font, "Encoding"), e);
  d->encoding = e;
  R::Numbers(font, "FontBBox", 4, d->fontBBox);
  REAL m[6];
  R::Numbers(font, "FontMatrix", 6, m);
  // [a b c d tx ty]: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
  d->fontMatrix = ImagerTransformation::Create(m[0], m[2], m[4], m[1], m[3], m[5]);
  d->fontType = R::RequiredInt(font, "FontType");
  d->paintType = L::PaintType(font);
  (void)R::RequiredDict(font, "CharStrings");

  if (ROPE name = R::TextOr(font, "FontName"); name != nullptr) d->fontName = Atom::MakeAtom(name);
  d->uniqueID = R::IntOr(font, "UniqueID", 0);
  d->strokeWidth = R::RealOr(font, "StrokeWidth", 0.0f);
  d->weightVector = R::RealSequenceOr(font, "WeightVector");

  if (!IsNil(info)) Type1FontKeys::ReadFontInfo(R::kKeys, d, info);
  Type1FontKeys::ReadPrivate(R::kKeys, d, priv);
  return d;
}

// The charstring of a charstring object or a string object.
template <class L>
CharString CharStringFromObject(const typename L::Object &o) {
  return Reader<L>::CharStringOfObject(o);
}

// The font dictionary a record made by Init reads from; nil for any other
// record.
template <class L>
typename L::Object FontOfData(Type1Data data) {
  if (data == nullptr || data->charStrings == nullptr || !ZM::IsType<HandleRep<L>>(data->charStrings)) return {};
  return static_cast<HandleRep<L> *>(data->charStrings)->dict;
}

}  // namespace Type1FontData
