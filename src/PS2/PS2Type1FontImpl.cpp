// Type 1 font data of PostScript font dictionaries: the Type1Data record of
// a FontType 1 dictionary (Type1FontData over level 2's objects and errors)
// and charstring objects.

#include "PS2Type1Font.h"

#include "Atom.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "Type1FontData.h"
#include "ZMDeclare.h"

namespace PS2Type1Font {

using namespace PS2Prelude;
using PS2OperandHelpers::Text;
using Type1Font::CharString;
using Type1Font::Type1Data;

namespace {

// The value record of a charstring object.
struct CharStringObjectRep {
  CharString cs;
  static constexpr const char *kTypeString = "PS2Type1Font.CharStringObjectRep";
};

// The procedure behind a charstring object. Such an object is only data, so executing it raises
// typecheck.
PS2Object CharStringObjectValue(PS2Root, REF) { PI::TypeCheck(); }

// Level 2: PaintType defaults to 0; the first 256 entries of an Encoding
// count, and those that are neither names nor strings stand for .notdef; a
// FontInfo must be a dictionary; CharStrings keys are names.
struct Level {
  using Object = PS2Object;
  static constexpr const char *kHandleType = "PS2Type1Font.HandleRep";
  static constexpr const char *kStringDataType = "PS2Type1Font.StringDataRep";

  [[noreturn]] static void TypeCheck() { PI::TypeCheck(); }
  [[noreturn]] static void RangeCheck() { PI::RangeCheck(); }
  [[noreturn]] static void LimitCheck() { PS2InternalErrors::CommonError(limitcheck); }
  [[noreturn]] static void Undefined() { PI::Undefined(); }
  [[noreturn]] static void InvalidFont() { PS2InternalErrors::CommonError(invalidfont); }
  // Not a PS2Types::Error, so code that catches PostScript errors by that signal does not take it
  // for one.
  [[noreturn]] static void NoHandle() { ZM::Raise(PS2Types::InternalFailure); }

  // A nil dictionary reads as one without the key, so optional entries of a missing sub-dictionary
  // need no separate test.
  static PS2Object Get(const PS2Object &dict, const char *key) {
    return IsNil(dict) ? PS2Object{} : PI::DictGetTextNoError(dict, Text(key));
  }
  // For required entries: a missing key raises undefined. The shared null is not nil, so a key
  // holding null counts as present.
  static PS2Object Lookup(const PS2Object &dict, const char *key) {
    PS2Object v = Get(dict, key);
    if (IsNil(v)) PI::Undefined();
    return v;
  }
  static PS2Object GetText(const PS2Object &dict, Rope::REFTEXT key) { return PI::DictGetTextNoError(dict, key); }
  static CARD ArrayLength(const PS2Object &o) {
    if (TypeOf(o) != arrayType) PI::TypeCheck();
    return Length(o);
  }
  static PS2Object Element(const PS2Object &o, CARD i) {
    // ArrayLength also checks the type, so a value that is no array raises typecheck before its
    // index is looked at.
    if (i >= ArrayLength(o)) PI::RangeCheck();
    return PI::ArrayGet(o, i);
  }
  // Answers nullptr for other types and leaves the decision to the caller, where KeyAtom raises
  // typecheck.
  static ROPE TextOf(const PS2Object &v) {
    if (TypeOf(v) == stringType) return PI::RopeFromString(v);
    if (TypeOf(v) == nameType) return PI::RopeFromName(v);
    return nullptr;
  }
  static Atom::ATOM KeyAtom(const PS2Object &key) {
    if (TypeOf(key) != nameType) PI::TypeCheck();
    return PI::AtomFromName(key);
  }
  static CARD DictLength(const PS2Object &dict) { return PI::DictLength(dict); }
  template <class F>
  static void ForAll(const PS2Object &dict, F &&f) {
    PI::DictForAll(dict, f);
  }
  static Type1Font::CharStringBlock Block(const PS2Object &s) {
    // The bytes are not copied. The pointer is to the start of the body, so the window's offset
    // must go with it: a 10-byte view beginning at byte 4 gives the body, 4 and 10.
    return {PI::StringBodyOf(s)->bytes, static_cast<INT>(StringStart(s)), static_cast<INT>(Length(s))};
  }
  // Any other operator-with-value object is no charstring: typecheck.
  static const CharString *CharStringOf(const PS2Object &o) {
    // nullptr means "not this kind of object", which lets a caller try a plain string next.
    if (TypeOf(o) != operPlusType) return nullptr;
    auto *rep = static_cast<OperPlusRep *>(o.ref);
    // Other operators with a value carry records of their own, so the record's type must be
    // checked before the cast below.
    if (rep == nullptr || rep->clientData == nullptr || !ZM::IsType<CharStringObjectRep>(rep->clientData))
      PI::TypeCheck();
    // Points into the object's record, so it is good only as long as that record lives.
    return &static_cast<CharStringObjectRep *>(rep->clientData)->cs;
  }
  static PS2Object ReadFontInfo(const PS2Object &font) {
    PS2Object info = Get(font, "FontInfo");
    // A missing FontInfo is allowed and comes back nil; one that is present but null raises
    // typecheck.
    if (!IsNil(info) && TypeOf(info) != dictType) PI::TypeCheck();
    return info;
  }
  static void ReadEncoding(const PS2Object &enc, Type1Font::EncodingRep *e) {
    if (TypeOf(enc) != arrayType) PI::TypeCheck();
    Atom::ATOM notdef = Atom::MakeAtom(Rope::FromCString(".notdef"));
    // An Encoding of 200 entries leaves codes 200 to 255 as .notdef; of one with 300, the last 44
    // are ignored.
    CARD n = Length(enc) < 256 ? Length(enc) : 256;
    for (CARD i = 0; i < 256; i++) {
      PS2Object v = i < n ? PI::ArrayGet(enc, i) : PS2Object{};
      Atom::ATOM a = TypeOf(v) == nameType ? PI::AtomFromName(v) : TypeOf(v) == stringType ? PI::AtomFromString(v) : nullptr;
      // Every one of the 256 slots gets an atom, so readers of the names need no null test.
      e->names[i] = a != nullptr ? a : notdef;
    }
  }
  static INT PaintType(const PS2Object &font) { return Type1FontData::Reader<Level>::IntOr(font, "PaintType", 0); }
};

}  // namespace

ImagerTransformation::Transformation FontMatrixOrNil(PS2Object font) {
  // A font that is not a dictionary takes the same path as a missing matrix and ends in NIL.
  PS2Object fm = TypeOf(font) == dictType ? PI::DictGetTextNoError(font, Text("FontMatrix")) : PS2Object{};
  if (TypeOf(fm) != arrayType || Length(fm) != 6) return nullptr;
  REAL m[6];
  for (CARD i = 0; i < 6; i++) {
    PS2Object v = PI::ArrayGet(fm, i);
    // Checked before RealOf, so that a wrong element gives NIL and not an error.
    if (TypeOf(v) != integerType && TypeOf(v) != realType) return nullptr;
    m[i] = Type1FontData::Reader<Level>::RealOf(v);
  }
  // PostScript lists a matrix by columns, x and y parts in pairs, while Create takes the x row and
  // then the y row. [0.001 0 0.0002 0.001 0 0] becomes Create(0.001, 0.0002, 0, 0, 0.001, 0).
  return ImagerTransformation::Create(m[0], m[2], m[4], m[1], m[3], m[5]);
}

Type1Data PSInitType1Data(PS2Object font) { return Type1FontData::Init<Level>(font); }

PS2Object ObjectFromCharString(CharString cs) {
  auto *r = ZM::New<CharStringObjectRep>();
  r->cs = cs;
  PS2Object o = PI::MakeOperPlus(Text("charstring"), ZM::ProcOf<&CharStringObjectValue>(), r);
  // Made literal, so that the executor pushes it as data and does not call CharStringObjectValue,
  // which would raise typecheck.
  return PI::CvLit(o);
}

CharString CharStringFromObject(PS2Object o) { return Type1FontData::CharStringFromObject<Level>(o); }

PS2Object FontOfData(Type1Data data) { return Type1FontData::FontOfData<Level>(data); }

}  // namespace PS2Type1Font

extern "C" void ZM_install_PS2Type1FontImpl() { ZM::DeclareProgram("PS2Type1FontImpl", {"PS2Type1Font"}); }
// Nothing to start: this module keeps no state of its own.
extern "C" void ZM_run_PS2Type1FontImpl() {}
