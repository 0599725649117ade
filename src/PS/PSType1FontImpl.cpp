// Type 1 data of level 1 font dictionaries: the Type1Data record of a
// FontType 1 dictionary (Type1FontData over level 1's objects and errors)
// and charstring objects.

#include "PSType1Font.h"

#include <cstddef>

#include "Atom.h"
#include "PSInternalErrors.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "Type1FontData.h"
#include "ZMDeclare.h"

namespace PSType1Font {

using namespace PSPrelude;
using Type1Font::CharString;
using Type1Font::Type1Data;

namespace {

Rope::REFTEXT T(const char *s) { return PI::TextFromChars(s); }

// The value of a charstring object.
struct CharStringObjectRep {
  // Kept as the procedure and data pair it was given, so converting back yields the same pair.
  CharString cs;
  static constexpr const char *kTypeString = "PSType1Font.CharStringObjectRep";
};

// Fills the proc field of a charstring object's operator record and answers null whatever it is
// given; the charstring itself travels in the value field.
PSObject CharStringValue(Root, REF) { return nullObject; }

// Level 1: arrays and packed arrays; the font must have a PaintType; an
// Encoding is at most 256 names; a FontInfo that is no dictionary is not
// read; CharStrings keys may be names or strings.
struct Level {
  using Object = PSObject;
  static constexpr const char *kHandleType = "PSType1Font.HandleRep";
  static constexpr const char *kStringDataType = "PSType1Font.StringDataRep";

  [[noreturn]] static void TypeCheck() { PI::TypeCheck(); }
  [[noreturn]] static void RangeCheck() { PI::RangeCheck(); }
  [[noreturn]] static void LimitCheck() { PSInternalErrors::CommonError(limitcheck); }
  [[noreturn]] static void Undefined() { PSInternalErrors::CommonError(undefined); }
  [[noreturn]] static void InvalidFont() { PSInternalErrors::CommonError(invalidfont); }
  [[noreturn]] static void NoHandle() { PI::TypeCheck(); }

  // A nil dictionary reads as one without keys. Together with ReadFontInfo this lets a font
  // without a usable FontInfo take the defaults instead of raising an error.
  static PSObject Get(const PSObject &dict, const char *key) {
    return IsNil(dict) ? PSObject{} : PI::DictGetTextNoError(dict, T(key));
  }
  static PSObject Lookup(const PSObject &dict, const char *key) { return PI::DictGetText(dict, T(key)); }
  static PSObject GetText(const PSObject &dict, Rope::REFTEXT key) { return PI::DictGetTextNoError(dict, key); }
  static CARD ArrayLength(const PSObject &o) {
    // Only the type is tested, not the executable attribute, so a procedure such as {-1 -2 3.5 4}
    // passes as an array.
    if (TypeOf(o) != arrayType && TypeOf(o) != packedArrayType) PI::TypeCheck();
    return Length(o);
  }
  static PSObject Element(const PSObject &o, CARD i) {
    // ArrayLength checks the type first, so a non-array is a typecheck and only a true array can
    // give rangecheck. With two elements, index 2 is the first one refused.
    if (i >= ArrayLength(o)) PI::RangeCheck();
    return TypeOf(o) == arrayType ? PI::ArrayGet(o, i) : PI::PackedArrayGet(o, i);
  }
  static ROPE TextOf(const PSObject &v) {
    if (TypeOf(v) == stringType) return PI::RopeFromString(v);
    if (TypeOf(v) == nameType) return PI::RopeFromName(v);
    // Null means "no text" and is not an error here: a Weight of 5 in FontInfo reads as if the key
    // were absent.
    return nullptr;
  }
  static Atom::ATOM KeyAtom(const PSObject &key) {
    if (TypeOf(key) == nameType) return PI::AtomFromName(key);
    if (TypeOf(key) != stringType) PI::TypeCheck();
    return PI::AtomFromString(key);
  }
  static CARD DictLength(const PSObject &dict) { return PI::DictLength(dict); }
  template <class F>
  static void ForAll(const PSObject &dict, F &&f) {
    PI::DictForAll(dict, f);
  }
  // The string's body from its header on, the window's first byte within it.
  static Type1Font::CharStringBlock Block(const PSObject &s) {
    // Nothing is copied: base is the string's own body, and start counts from the body's header.
    // For <05060708> 1 2 getinterval the window starts at 1, so start is the offset of bytes plus
    // 1, count is 2, and the bytes seen are 6 and 7.
    StringBody *b = PI::StringBodyOf(s);
    return {reinterpret_cast<const uint8_t *>(b), static_cast<INT>(offsetof(StringBody, bytes) + Start(s)),
            static_cast<INT>(Length(s))};
  }
  static const CharString *CharStringOf(const PSObject &o) {
    if (TypeOf(o) != operPlusType) return nullptr;
    auto *rep = static_cast<OperPlusRep *>(o.ref);
    // Being an operator-with-value object is not enough; the type of the value decides whether it
    // is a charstring. The pointer returned leads into the object's record.
    if (rep == nullptr || rep->value == nullptr || !ZM::IsType<CharStringObjectRep>(rep->value)) return nullptr;
    return &static_cast<CharStringObjectRep *>(rep->value)->cs;
  }
  static PSObject ReadFontInfo(const PSObject &font) {
    PSObject info = Get(font, "FontInfo");
    return TypeOf(info) == dictType ? info : PSObject{};
  }
  static void ReadEncoding(const PSObject &enc, Type1Font::EncodingRep *e) {
    CARD n = ArrayLength(enc);
    // Tested before the first write, so an Encoding that is too long changes no entry. One shorter
    // than 256 leaves the entries from n on as they were in e.
    if (n > 256) PSInternalErrors::CommonError(rangecheck);
    for (CARD i = 0; i < n; i++) {
      PSObject name = Element(enc, i);
      if (TypeOf(name) != nameType) PI::TypeCheck();
      e->names[i] = PI::AtomFromName(name);
    }
  }
  static INT PaintType(const PSObject &font) { return Type1FontData::Reader<Level>::RequiredInt(font, "PaintType"); }
};

}  // namespace

// The shared reader in Type1FontData does the work; Level supplies the object access, the types
// accepted and the level 1 error for each fault.
Type1Data PSInitType1Data(PSObject font) { return Type1FontData::Init<Level>(font); }

PSObject ObjectFromCharString(CharString cs) {
  // The pair is boxed in a record with a type of its own, which CharStringOf tests for when the
  // object is read back.
  auto *v = ZM::New<CharStringObjectRep>();
  v->cs = cs;
  auto *rep = ZM::New<OperPlusRep>();
  rep->proc = ZM::ProcOf<&CharStringValue>();
  rep->name = T("charstring");
  rep->code = 0;
  rep->value = v;
  // The false makes the object literal.
  return MakeObject(MakeHeader(operPlusType, false), 0, rep);
}

CharString CharStringFromObject(PSObject o) { return Type1FontData::CharStringFromObject<Level>(o); }

PSObject FontOfData(Type1Data data) { return Type1FontData::FontOfData<Level>(data); }

}  // namespace PSType1Font

extern "C" void ZM_install_PSType1FontImpl() { ZM::DeclareProgram("PSType1FontImpl", {"PSType1Font"}); }
extern "C" void ZM_run_PSType1FontImpl() {}
