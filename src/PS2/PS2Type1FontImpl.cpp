// Type 1 font data of PostScript font dictionaries: the Type1Data record of
// a FontType 1 dictionary, its five procedures over CharStrings and Subrs,
// and charstring objects.

#include "PS2Type1Font.h"

#include <cstring>

#include "Atom.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "RefText.h"
#include "Type1FontKeys.h"
#include "ZMDeclare.h"

namespace PS2Type1Font {

using namespace PS2Types;
namespace PI = PS2Interpreter;
using PS2OperandHelpers::Text;
using Type1Font::CharString;
using Type1Font::CharStringBlock;
using Type1Font::Type1Data;

namespace {

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

// The font handle of the record: the dictionary, boxed.
struct HandleRep {
  PS2Object dict;
  static constexpr const char *kTypeString = "PS2Type1Font.HandleRep";
};
// A charstring held in a PostScript string.
struct StringDataRep {
  PS2Object string;
  static constexpr const char *kTypeString = "PS2Type1Font.StringDataRep";
};
// The value record of a charstring object.
struct CharStringObjectRep {
  CharString cs;
  static constexpr const char *kTypeString = "PS2Type1Font.CharStringObjectRep";
};

CharStringBlock GetBlockFromString(REF data) {
  PS2Object s = static_cast<StringDataRep *>(data)->string;
  return {PI::StringBodyOf(s)->bytes, static_cast<INT>(StringStart(s)), static_cast<INT>(Length(s))};
}

PS2Object CharStringObjectValue(PS2Root, REF clientData) {
  (void)clientData;
  PI::TypeCheck();
}

// ---- typed getters ----
CARD LocalArrayLength(PS2Object o) {
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  return Length(o);
}
PS2Object LocalArrayGet(PS2Object o, CARD i) {
  if (i >= LocalArrayLength(o)) PI::RangeCheck();
  return PI::ArrayGet(o, i);
}
REAL RealOf(PS2Object v) {
  if (TypeOf(v) == integerType) return static_cast<REAL>(IntValue(v));
  if (TypeOf(v) != realType) PI::TypeCheck();
  return RealValue(v);
}
REAL RealFromArrayGet(PS2Object o, CARD i) { return RealOf(LocalArrayGet(o, i)); }
PS2Object Required(PS2Object dict, const char *key) {
  PS2Object v = PI::DictGetTextNoError(dict, Text(key));
  if (IsNil(v)) PI::Undefined();
  return v;
}
INT IntFromDictGet(PS2Object dict, const char *key) {
  PS2Object v = Required(dict, key);
  if (TypeOf(v) != integerType) PI::TypeCheck();
  return IntValue(v);
}
PS2Object DictFromDictGet(PS2Object dict, const char *key) {
  PS2Object v = Required(dict, key);
  if (TypeOf(v) != dictType) PI::TypeCheck();
  return v;
}
PS2Object ObjectFromDictGetNoError(PS2Object dict, const char *key) {
  if (IsNil(dict)) return PS2Object{};
  return PI::DictGetTextNoError(dict, Text(key));
}
bool BoolFromDictGetNoError(PS2Object dict, const char *key, bool dflt) {
  PS2Object v = ObjectFromDictGetNoError(dict, key);
  if (IsNil(v)) return dflt;
  if (TypeOf(v) != booleanType) PI::TypeCheck();
  return BoolValue(v);
}
INT IntFromDictGetNoError(PS2Object dict, const char *key, INT dflt) {
  PS2Object v = ObjectFromDictGetNoError(dict, key);
  if (IsNil(v)) return dflt;
  if (TypeOf(v) != integerType) PI::TypeCheck();
  return IntValue(v);
}
REAL RealFromDictGetNoError(PS2Object dict, const char *key, REAL dflt) {
  PS2Object v = ObjectFromDictGetNoError(dict, key);
  return IsNil(v) ? dflt : RealOf(v);
}
PS2Object DictFromDictGetNoError(PS2Object dict, const char *key) {
  PS2Object v = ObjectFromDictGetNoError(dict, key);
  if (!IsNil(v) && TypeOf(v) != dictType) PI::TypeCheck();
  return v;
}
ROPE RopeOf(PS2Object v) {
  if (TypeOf(v) == stringType) return PI::RopeFromString(v);
  if (TypeOf(v) == nameType) return PI::RopeFromName(v);
  return nullptr;
}
ROPE RopeFromDictGetNoError(PS2Object dict, const char *key) { return RopeOf(ObjectFromDictGetNoError(dict, key)); }
Atom::ATOM AtomOf(PS2Object v) {
  if (TypeOf(v) == nameType) return PI::AtomFromName(v);
  if (TypeOf(v) == stringType) return PI::AtomFromString(v);
  return nullptr;
}
PS2Object DictGetAtomNoError(PS2Object dict, Atom::ATOM atom) {
  ROPE r = Atom::GetPName(atom);
  INT n = Rope::Size(r);
  Rope::REFTEXT t = RefText::New(n);
  for (INT i = 0; i < n; i++) t->text[i] = Rope::Fetch(r, i);
  t->length = static_cast<uint16_t>(n);
  return PI::DictGetTextNoError(dict, t);
}

// A vector of REAL from an array of numbers (limitcheck above 65536
// elements, which the representation does not hold).
Type1Font::RealArray RealArrayFrom(PS2Object a) {
  CARD n = LocalArrayLength(a);
  if (n > 65536) Fail(limitcheck);
  auto r = static_cast<Type1Font::RealArray>(ZM_NewUntracedObject(
      sizeof(Type1Font::RealArrayRep) + sizeof(REAL) * static_cast<size_t>(n), ZM::TypeOf<Type1Font::RealArrayRep>()));
  r->count = static_cast<INT>(n);
  for (CARD i = 0; i < n; i++) r->values[i] = RealFromArrayGet(a, i);
  return r;
}
Type1Font::RealArray OptionalRealArray(PS2Object dict, const char *key) {
  PS2Object v = ObjectFromDictGetNoError(dict, key);
  return IsNil(v) ? nullptr : RealArrayFrom(v);
}
REAL FirstOf(PS2Object dict, const char *key) {
  PS2Object v = ObjectFromDictGetNoError(dict, key);
  if (IsNil(v)) return 0.0f;
  return RealFromArrayGet(v, 0);
}

constexpr Type1FontKeys::Readers<PS2Object> kKeys{&RopeFromDictGetNoError, &RealFromDictGetNoError,
                                                  &IntFromDictGetNoError,  &BoolFromDictGetNoError,
                                                  &OptionalRealArray,      &FirstOf};

PS2Object HandleDict(Type1Data font) {
  REF h = font->charStrings;
  if (h == nullptr || !ZM::IsType<HandleRep>(h)) ZM::Raise(PS2Types::InternalFailure);
  return static_cast<HandleRep *>(h)->dict;
}
PS2Object CharStringsOf(Type1Data font) { return DictFromDictGet(HandleDict(font), "CharStrings"); }

INT CharStringsLength(Type1Data font) { return static_cast<INT>(PI::DictLength(CharStringsOf(font))); }
void CharStringsForAll(Type1Data font, Type1Font::CharStringAction action) {
  PI::DictForAll(CharStringsOf(font), [&](PS2Object key, PS2Object value) {
    if (TypeOf(key) != nameType) PI::TypeCheck();
    action(PI::AtomFromName(key), 0, CharStringFromObject(value));
  });
}
BOOL CharStringsKnown(Type1Data font, Atom::ATOM name, INT) {
  return !IsNil(DictGetAtomNoError(CharStringsOf(font), name));
}
CharString CharStringsGet(Type1Data font, Atom::ATOM name, INT) {
  PS2Object cs = CharStringsOf(font);
  PS2Object v = DictGetAtomNoError(cs, name);
  if (IsNil(v)) v = Required(cs, ".notdef");
  return CharStringFromObject(v);
}
CharString SubrsGet(Type1Data font, CARD index) {
  PS2Object priv = DictFromDictGet(HandleDict(font), "Private");
  PS2Object subrs = Required(priv, "Subrs");
  if (index > 65535) Fail(rangecheck);
  return CharStringFromObject(LocalArrayGet(subrs, index));
}

// [a b c d tx ty]: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
ImagerTransformation::Transformation MatrixOf(const REAL m[6]) {
  return ImagerTransformation::Create(m[0], m[2], m[4], m[1], m[3], m[5]);
}

}  // namespace

ImagerTransformation::Transformation FontMatrixOrNil(PS2Object font) {
  PS2Object fm = TypeOf(font) == dictType ? PI::DictGetTextNoError(font, Text("FontMatrix")) : PS2Object{};
  if (TypeOf(fm) != arrayType || Length(fm) != 6) return nullptr;
  REAL m[6];
  for (CARD i = 0; i < 6; i++) {
    PS2Object v = PI::ArrayGet(fm, i);
    if (TypeOf(v) != integerType && TypeOf(v) != realType) return nullptr;
    m[i] = RealOf(v);
  }
  return MatrixOf(m);
}

Type1Data PSInitType1Data(PS2Object font) {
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

  PS2Object info = DictFromDictGetNoError(font, "FontInfo");
  PS2Object priv = DictFromDictGet(font, "Private");

  PS2Object enc = Required(font, "Encoding");
  if (TypeOf(enc) != arrayType) PI::TypeCheck();
  auto *e = ZM::New<Type1Font::EncodingRep>();
  Atom::ATOM notdef = Atom::MakeAtom(Rope::FromCString(".notdef"));
  CARD n = Length(enc) < 256 ? Length(enc) : 256;
  for (CARD i = 0; i < 256; i++) {
    Atom::ATOM a = i < n ? AtomOf(PI::ArrayGet(enc, i)) : nullptr;
    e->names[i] = a != nullptr ? a : notdef;
  }
  d->encoding = e;

  PS2Object bbox = Required(font, "FontBBox");
  if (LocalArrayLength(bbox) != 4) Fail(invalidfont);
  for (CARD i = 0; i < 4; i++) d->fontBBox[i] = RealFromArrayGet(bbox, i);

  PS2Object fm = Required(font, "FontMatrix");
  if (LocalArrayLength(fm) != 6) Fail(invalidfont);
  REAL m[6];
  for (CARD i = 0; i < 6; i++) m[i] = RealFromArrayGet(fm, i);
  d->fontMatrix = MatrixOf(m);

  d->fontType = IntFromDictGet(font, "FontType");
  d->paintType = IntFromDictGetNoError(font, "PaintType", 0);
  (void)DictFromDictGet(font, "CharStrings");

  PS2Object name = ObjectFromDictGetNoError(font, "FontName");
  if (Atom::ATOM a = AtomOf(name); a != nullptr) d->fontName = a;
  d->uniqueID = IntFromDictGetNoError(font, "UniqueID", 0);
  d->strokeWidth = RealFromDictGetNoError(font, "StrokeWidth", 0.0f);
  d->weightVector = OptionalRealArray(font, "WeightVector");

  if (!IsNil(info)) Type1FontKeys::ReadFontInfo(kKeys, d, info);
  Type1FontKeys::ReadPrivate(kKeys, d, priv);
  return d;
}

PS2Object ObjectFromCharString(CharString cs) {
  auto *r = ZM::New<CharStringObjectRep>();
  r->cs = cs;
  PS2Object o = PI::MakeOperPlus(Text("charstring"), ZM::ProcOf<&CharStringObjectValue>(), r);
  return PI::CvLit(o);
}

CharString CharStringFromObject(PS2Object o) {
  if (TypeOf(o) == operPlusType) {
    auto *rep = static_cast<OperPlusRep *>(o.ref);
    if (rep != nullptr && rep->clientData != nullptr && ZM::IsType<CharStringObjectRep>(rep->clientData))
      return static_cast<CharStringObjectRep *>(rep->clientData)->cs;
    PI::TypeCheck();
  }
  if (TypeOf(o) != stringType) PI::TypeCheck();
  auto *s = ZM::New<StringDataRep>();
  s->string = o;
  return {s, &GetBlockFromString};
}

PS2Object FontOfData(Type1Data data) {
  if (data == nullptr || data->charStrings == nullptr || !ZM::IsType<HandleRep>(data->charStrings)) return PS2Object{};
  return static_cast<HandleRep *>(data->charStrings)->dict;
}

}  // namespace PS2Type1Font

extern "C" void ZM_install_PS2Type1FontImpl() { ZM::DeclareProgram("PS2Type1FontImpl", {"PS2Type1Font"}); }
extern "C" void ZM_run_PS2Type1FontImpl() {}
