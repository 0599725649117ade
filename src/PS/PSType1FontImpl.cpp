// Type 1 data of level 1 font dictionaries: the Type1Data record of a
// FontType 1 dictionary, its five procedures over CharStrings and Subrs,
// and charstring objects.  The procedures look "CharStrings" and "Private"
// up again on every call, so a change to the dictionaries is seen by the
// next fetch.

#include "PSType1Font.h"

#include <cstddef>

#include "Atom.h"
#include "ImagerTransformation.h"
#include "PSInternalErrors.h"
#include "PSInterpreter.h"
#include "RefText.h"
#include "Type1FontKeys.h"
#include "ZMDeclare.h"

namespace PSType1Font {

using namespace PSTypes;
namespace PI = PSInterpreter;
using Type1Font::CharString;
using Type1Font::CharStringBlock;
using Type1Font::Type1Data;

namespace {

[[noreturn]] void Fail(ErrorCode code) { PSInternalErrors::CommonError(code); }

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }

// The record's data handle: the font dictionary, boxed.
struct HandleRep {
  PSObject dict;
  static constexpr const char *kTypeString = "PSType1Font.HandleRep";
};
// A charstring held in a PostScript string.
struct StringDataRep {
  PSObject string;
  static constexpr const char *kTypeString = "PSType1Font.StringDataRep";
};
// The value of a charstring object.
struct CharStringObjectRep {
  CharString cs;
  static constexpr const char *kTypeString = "PSType1Font.CharStringObjectRep";
};

// The string's body from its header on, the window's first byte within it.
CharStringBlock GetBlockFromString(REF data) {
  PSObject s = static_cast<StringDataRep *>(data)->string;
  StringBody *b = PI::StringBodyOf(s);
  return {reinterpret_cast<const uint8_t *>(b), static_cast<INT>(offsetof(StringBody, bytes) + Start(s)),
          static_cast<INT>(Length(s))};
}

PSObject CharStringValue(Root, REF) { return nullObject; }

// ---- keys and values ----

bool IsArray(const PSObject &o) { return TypeOf(o) == arrayType || TypeOf(o) == packedArrayType; }
CARD ArrayLength(const PSObject &o) {
  if (!IsArray(o)) PI::TypeCheck();
  return Length(o);
}
PSObject Element(const PSObject &o, CARD i) {
  if (i >= ArrayLength(o)) PI::RangeCheck();
  return TypeOf(o) == arrayType ? PI::ArrayGet(o, i) : PI::PackedArrayGet(o, i);
}
REAL RealOf(const PSObject &v) {
  if (TypeOf(v) == integerType) return static_cast<REAL>(IntValue(v));
  if (TypeOf(v) != realType) PI::TypeCheck();
  return RealValue(v);
}

PSObject Get(const PSObject &dict, const char *key) {
  if (IsNil(dict)) return PSObject{};
  return PI::DictGetTextNoError(dict, T(key));
}
PSObject Required(const PSObject &dict, const char *key) {
  PSObject v = Get(dict, key);
  if (IsNil(v)) Fail(undefined);
  return v;
}
INT RequiredInt(const PSObject &dict, const char *key) {
  PSObject v = Required(dict, key);
  if (TypeOf(v) != integerType) PI::TypeCheck();
  return IntValue(v);
}
INT IntOr(const PSObject &dict, const char *key, INT dflt) {
  PSObject v = Get(dict, key);
  if (IsNil(v)) return dflt;
  if (TypeOf(v) != integerType) PI::TypeCheck();
  return IntValue(v);
}
REAL RealOr(const PSObject &dict, const char *key, REAL dflt) {
  PSObject v = Get(dict, key);
  return IsNil(v) ? dflt : RealOf(v);
}
BOOL BoolOr(const PSObject &dict, const char *key, BOOL dflt) {
  PSObject v = Get(dict, key);
  if (IsNil(v)) return dflt;
  if (TypeOf(v) != booleanType) PI::TypeCheck();
  return BoolValue(v);
}
// A text key: a string or a name; any other value counts as absent.
ROPE TextOr(const PSObject &dict, const char *key) {
  PSObject v = Get(dict, key);
  if (TypeOf(v) == stringType) return PI::RopeFromString(v);
  if (TypeOf(v) == nameType) return PI::RopeFromName(v);
  return nullptr;
}

Type1Font::RealArray RealSequence(const PSObject &a) {
  CARD n = ArrayLength(a);
  auto r = static_cast<Type1Font::RealArray>(ZM_NewUntracedObject(
      sizeof(Type1Font::RealArrayRep) + sizeof(REAL) * static_cast<size_t>(n), ZM::TypeOf<Type1Font::RealArrayRep>()));
  r->count = static_cast<INT>(n);
  for (CARD i = 0; i < n; i++) r->values[i] = RealOf(Element(a, i));
  return r;
}
Type1Font::RealArray RealSequenceOr(const PSObject &dict, const char *key) {
  PSObject v = Get(dict, key);
  return IsNil(v) ? nullptr : RealSequence(v);
}
// The first element of an array key (StdHW, StdVW); 0 when absent.
REAL FirstOr(const PSObject &dict, const char *key) {
  PSObject v = Get(dict, key);
  return IsNil(v) ? 0.0f : RealOf(Element(v, 0));
}

Rope::REFTEXT TextOfAtom(Atom::ATOM a) {
  ROPE r = Atom::GetPName(a);
  INT n = Rope::Size(r);
  if (n > 65535) Fail(limitcheck);
  Rope::REFTEXT t = RefText::New(n);
  for (INT i = 0; i < n; i++) t->text[i] = Rope::Fetch(r, i);
  t->length = static_cast<uint16_t>(n);
  return t;
}

constexpr Type1FontKeys::Readers<const PSObject &> kKeys{&TextOr, &RealOr, &IntOr, &BoolOr, &RealSequenceOr, &FirstOr};

// ---- the record's procedures ----

PSObject FontDict(Type1Data font) {
  REF h = font != nullptr ? font->charStrings : nullptr;
  if (h == nullptr || !ZM::IsType<HandleRep>(h)) PI::TypeCheck();
  PSObject dict = static_cast<HandleRep *>(h)->dict;
  if (TypeOf(dict) != dictType) PI::TypeCheck();
  return dict;
}
PSObject CharStringsOf(Type1Data font) {
  return PI::DictFromObject(PI::DictGetText(FontDict(font), T("CharStrings")), noAccess);
}
PSObject PrivateOf(Type1Data font) { return PI::DictFromObject(PI::DictGetText(FontDict(font), T("Private")), noAccess); }

INT CharStringsLength(Type1Data font) { return static_cast<INT>(PI::DictLength(CharStringsOf(font))); }
void CharStringsForAll(Type1Data font, Type1Font::CharStringAction action) {
  PI::DictForAll(CharStringsOf(font), [&](PSObject key, PSObject value) {
    Atom::ATOM name = TypeOf(key) == nameType     ? PI::AtomFromName(key)
                      : TypeOf(key) == stringType ? PI::AtomFromString(key)
                                                  : nullptr;
    if (name == nullptr) PI::TypeCheck();
    action(name, 0, CharStringFromObject(value));
  });
}
BOOL CharStringsKnown(Type1Data font, Atom::ATOM name, INT) {
  return !IsNil(PI::DictGetTextNoError(CharStringsOf(font), TextOfAtom(name)));
}
CharString CharStringsGet(Type1Data font, Atom::ATOM name, INT) {
  PSObject cs = CharStringsOf(font);
  PSObject v = PI::DictGetTextNoError(cs, TextOfAtom(name));
  if (IsNil(v)) v = PI::DictGetText(cs, T(".notdef"));
  return CharStringFromObject(v);
}
CharString SubrsGet(Type1Data font, CARD index) {
  PSObject subrs = PI::DictGetText(PrivateOf(font), T("Subrs"));
  return CharStringFromObject(Element(subrs, index));
}

}  // namespace

Type1Data PSInitType1Data(PSObject font) {
  if (TypeOf(font) != dictType) PI::TypeCheck();
  // 1. The record with its defaults.
  Type1Data d = ZM::New<Type1Font::Type1DataRep>();
  auto *h = ZM::New<HandleRep>();
  h->dict = font;
  d->charStrings = h;
  d->charStringsLength = &CharStringsLength;
  d->charStringsForAll = &CharStringsForAll;
  d->charStringsKnown = &CharStringsKnown;
  d->charStringsGet = &CharStringsGet;
  d->subrsGet = &SubrsGet;
  Type1FontKeys::SetDefaults(d);

  // 2. FontInfo is used only as a dictionary; Private is required.
  PSObject info = Get(font, "FontInfo");
  if (TypeOf(info) != dictType) info = PSObject{};
  PSObject priv = Required(font, "Private");
  if (TypeOf(priv) != dictType) PI::TypeCheck();

  // 3. Encoding: names only; a table of 256, so a longer array does not fit.
  PSObject enc = Required(font, "Encoding");
  CARD n = ArrayLength(enc);
  if (n > 256) Fail(rangecheck);
  auto *e = ZM::New<Type1Font::EncodingRep>();
  for (CARD i = 0; i < n; i++) {
    PSObject name = Element(enc, i);
    if (TypeOf(name) != nameType) PI::TypeCheck();
    e->names[i] = PI::AtomFromName(name);
  }

  // 4, 5. FontBBox and FontMatrix.
  PSObject bbox = Required(font, "FontBBox");
  if (ArrayLength(bbox) != 4) Fail(invalidfont);
  REAL box[4];
  for (CARD i = 0; i < 4; i++) box[i] = RealOf(Element(bbox, i));
  PSObject fm = Required(font, "FontMatrix");
  if (ArrayLength(fm) != 6) Fail(invalidfont);
  REAL m[6];
  for (CARD i = 0; i < 6; i++) m[i] = RealOf(Element(fm, i));

  // 6, 7. FontType, PaintType; CharStrings checked, not kept.
  INT fontType = RequiredInt(font, "FontType");
  INT paintType = RequiredInt(font, "PaintType");
  if (TypeOf(Required(font, "CharStrings")) != dictType) PI::TypeCheck();

  // 8. FontName, UniqueID, StrokeWidth, WeightVector.
  if (ROPE name = TextOr(font, "FontName"); name != nullptr) d->fontName = Atom::MakeAtom(name);
  d->uniqueID = IntOr(font, "UniqueID", 0);
  d->strokeWidth = RealOr(font, "StrokeWidth", 0.0f);
  d->weightVector = RealSequenceOr(font, "WeightVector");

  // 9, 10. FontInfo and Private.
  if (!IsNil(info)) Type1FontKeys::ReadFontInfo(kKeys, d, info);
  Type1FontKeys::ReadPrivate(kKeys, d, priv);

  // Everything read: the record becomes whole.
  d->encoding = e;
  for (CARD i = 0; i < 4; i++) d->fontBBox[i] = box[i];
  d->fontMatrix = ImagerTransformation::Create(m[0], m[2], m[4], m[1], m[3], m[5]);
  d->fontType = fontType;
  d->paintType = paintType;
  return d;
}

PSObject ObjectFromCharString(CharString cs) {
  auto *v = ZM::New<CharStringObjectRep>();
  v->cs = cs;
  auto *rep = ZM::New<OperPlusRep>();
  rep->proc = ZM::ProcOf<&CharStringValue>();
  rep->name = T("charstring");
  rep->code = 0;
  rep->value = v;
  return MakeObject(MakeHeader(operPlusType, false), 0, rep);
}

CharString CharStringFromObject(PSObject o) {
  if (TypeOf(o) == operPlusType) {
    auto *rep = static_cast<OperPlusRep *>(o.ref);
    if (rep != nullptr && rep->value != nullptr && ZM::IsType<CharStringObjectRep>(rep->value))
      return static_cast<CharStringObjectRep *>(rep->value)->cs;
  }
  PSObject s = PI::StringFromObject(o, noAccess);
  auto *data = ZM::New<StringDataRep>();
  data->string = s;
  return {data, &GetBlockFromString};
}

PSObject FontOfData(Type1Data data) {
  if (data == nullptr || data->charStrings == nullptr || !ZM::IsType<HandleRep>(data->charStrings)) return PSObject{};
  return static_cast<HandleRep *>(data->charStrings)->dict;
}

}  // namespace PSType1Font

extern "C" void ZM_install_PSType1FontImpl() { ZM::DeclareProgram("PSType1FontImpl", {"PSType1Font"}); }
extern "C" void ZM_run_PSType1FontImpl() {}
