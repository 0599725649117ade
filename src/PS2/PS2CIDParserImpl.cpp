// CID-keyed fonts in the interpreter: the CMap and CIDFont resource
// categories (instances in VM, loaded on demand from resource files), the
// CIDInit procedure set (the CMap construction operators and StartData),
// composefont, and the bookkeeping that ties a dictionary to the native CMap
// tables and CIDFont records behind it.
//
// A dictionary being built by the CMap operators or StartData carries a
// PrivateRep under ".Private"; a finished CMap or CIDFont dictionary carries
// its native record under ".Implementation".  Both values are ".REF"
// objects: operators with a value, whose procedure refuses to run.
//
// Nothing here exists in an instance started while the switch "PS2"
// "enableCID" is off.

#include <cstring>
#include <string>
#include <vector>

#include "Atom.h"
#include "CIDParser.h"
#include "CIDSupport.h"
#include "CMapSupport.h"
#include "FileMapper.h"
#include "IO.h"
#include "ImagerError.h"
#include "ImagerTransformation.h"
#include "PFS.h"
#include "PFSNameFormats.h"
#include "PS2FontPrivate.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Resource.h"
#include "RefText.h"
#include "SimplePSParser.h"
#include "SystemSwitch.h"
#include "Type1Font.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2CIDParser {

using namespace PS2Prelude;
namespace SP = SimplePSParser;
using PS2OperandHelpers::Text;
using IT::Transformation;

namespace {

// Being noreturn, it can stand in a branch where a value is still owed, as the default case of
// ObjectFromSimple does, with no return after it.
[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }
ROPE R(const char *s) { return Rope::FromCString(s); }

// ---- module state: the switches ----
struct State {
  // The switch values are reached through cells that are handed to SystemSwitch in Start. Enabled
  // and PrefixOf read through the pointers at the time of use, so a value must not be copied out
  // of a cell and kept.
  Atom::ATOM group, enableCID, cmapPrefix, cidPrefix;
  BOOL *enable;
  ROPE *cmapCell, *cidCell;
};
State st;

// Before Start has run there is no cell yet, and that counts as off.
bool Enabled() { return st.enable != nullptr && *st.enable; }

// ---- the private record ----
enum : INT { kNew = 0, kRearrangedBegun = 1, kRearrangedEnded = 2, kCMapBegun = 3, kCMapDone = 4, kCIDFont = 6 };

// The state of one dictionary under construction. The operators find it again through the current
// dictionary, so it is what carries data from a begin operator to its end operator. The kind says
// which operators may come next: endcmap, for example, accepts kCMapBegun and moves it to
// kCMapDone, so a second endcmap on the same record is refused.
struct PrivateRep {
  INT kind;
  // Held as an untyped REF, so a reader tests it with ZM::IsType before casting; BuildingCMap and
  // CMapFromDict do this.
  REF cmap;  // CMapSupport::CMap (or the rearranged font's)
  CIDSupport::CIDFont cidFont;
  CIDSupport::CIDData cidData;
  BOOL binary;
  INT dataLength;
  INT dataOffset;
  // BeginBlock sets this and pendingCount together. EndBlock compares it with its own block kind,
  // so that beginbfchar cannot be closed by endcidchar.
  INT pendingBegin;  // the block kind opened last (0: none)
  INT pendingCount;
  static constexpr const char *kTypeString = "PS2CIDParser.PrivateRep";
};

// An interpreter object kept where the native records hold parser objects.
struct ObjectBoxRep {
  PS2Object object;
  static constexpr const char *kTypeString = "PS2CIDParser.ObjectBoxRep";
};

// Runs when a PostScript program executes a ".REF" value; the typecheck keeps the native record
// out of the program's reach.
PS2Object RefProc(PS2Root, REF) { PI::TypeCheck(); }

// Wraps a native record so that it can lie in a PostScript dictionary; RefFromObject takes it out
// again.
PS2Object ObjectFromRef(REF ref) { return PI::MakeOperPlus(Text(".REF"), ZM::ProcOf<&RefProc>(), ref); }
// The test is for an operator with a value, not for the name ".REF", so the result may be a record
// of another type. Callers check it with ZM::IsType before they cast. Null for other objects,
// which includes the nil of a missing key.
REF RefFromObject(PS2Object o) {
  if (TypeOf(o) != operPlusType || o.ref == nullptr) return nullptr;
  return static_cast<OperPlusRep *>(o.ref)->clientData;
}

// Null covers three cases alike: not a dictionary, no ".Private" entry, and an entry that holds
// something else.
PrivateRep *PrivateFromDict(PS2Object dict) {
  if (TypeOf(dict) != dictType) return nullptr;
  REF r = RefFromObject(PI::DictGetTextNoError(dict, Text(".Private")));
  return r != nullptr && ZM::IsType<PrivateRep>(r) ? static_cast<PrivateRep *>(r) : nullptr;
}
// The operators work on the dictionary on top of the dictionary stack. If begincmap or StartData
// has left no record there, the result is invalidfont. Callers that ask for the record before they
// pop keep their operands on the stack in that case.
PrivateRep *GetPrivate(PS2Root root) {
  PrivateRep *p = PrivateFromDict(root->currentDict);
  if (p == nullptr) Fail(invalidfont);
  return p;
}
void SetPrivate(PS2Root root, PrivateRep *p, PS2Object dict) {
  PI::DictPutText(root, dict, Text(".Private"), ObjectFromRef(p));
}

// Accepts two shapes under ".Implementation": the CMap table itself, or a PrivateRep that holds
// one. A PrivateRep whose cmap is missing or of another type gives null, as does a dictionary
// without the entry.
CMapSupport::CMap CMapFromDict(PS2Object dict) {
  if (TypeOf(dict) != dictType) return nullptr;
  REF r = RefFromObject(PI::DictGetTextNoError(dict, Text(".Implementation")));
  if (r != nullptr && ZM::IsType<CMapSupport::CMapRep>(r)) return static_cast<CMapSupport::CMap>(r);
  if (r != nullptr && ZM::IsType<PrivateRep>(r)) {
    REF m = static_cast<PrivateRep *>(r)->cmap;
    return m != nullptr && ZM::IsType<CMapSupport::CMapRep>(m) ? static_cast<CMapSupport::CMap>(m) : nullptr;
  }
  return nullptr;
}
// The counterpart of CMapFromDict for CIDFonts, with the same two shapes.
CIDSupport::CIDFont CIDFromDict(PS2Object dict) {
  if (TypeOf(dict) != dictType) return nullptr;
  REF r = RefFromObject(PI::DictGetTextNoError(dict, Text(".Implementation")));
  if (r != nullptr && ZM::IsType<CIDSupport::CIDFontRep>(r)) return static_cast<CIDSupport::CIDFont>(r);
  if (r != nullptr && ZM::IsType<PrivateRep>(r)) return static_cast<PrivateRep *>(r)->cidFont;
  return nullptr;
}

// ---- conversions ----
PS2Object Name(PS2Root root, const char *s) {
  // The result is made literal, so that executing it pushes the name instead of looking it up.
  return PI::CvLit(PI::NameFromChars(root, s, static_cast<CARD>(std::strlen(s))));
}
// Copies by the rope's size and not up to a terminator, so a zero character inside the rope is
// kept.
PS2Object NameFromRope(PS2Root root, ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return PI::CvLit(PI::NameFromChars(root, s.data(), static_cast<CARD>(s.size())));
}
PS2Object StringFromRope(PS2Root root, ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}
// The characters of a string or a name; false for other objects.
bool TextOf(PS2Object o, std::string *out) {
  // A string without read permission raises invalidaccess here; false is left for objects that are
  // neither string nor name, so that the caller can choose its own error.
  if (TypeOf(o) == stringType) {
    if (Access(o) < readOnly) PI::AccessCheck();
    *out = PS2OperandHelpers::Chars(o);
    return true;
  }
  if (TypeOf(o) == nameType) {
    *out = PS2OperandHelpers::Chars(PI::NameRecord(o)->text);
    return true;
  }
  return false;
}
// Passes through a C string, so the rope ends at the first zero character. The file name callers
// have checked the text with PlainFileKey before, which refuses such characters.
ROPE RopeOf(const std::string &s) { return Rope::FromCString(s.c_str()); }

// How many arrays deep "an array stands for its first element" goes.
constexpr INT kMaxFirstElement = 8;

// The number an entry stands for; nil when absent.
PS2Object NumberEntry(PS2Object dict, const char *key) {
  // Looks through nested arrays for the first number: 5, [5] and [[5 6] 7] all stand for 5. An
  // empty array or another type on the way is a typecheck.
  PS2Object o = PI::DictGetTextNoError(dict, Text(key));
  if (IsNil(o)) return o;
  for (INT depth = 0;; depth++) {
    if (TypeOf(o) == integerType || TypeOf(o) == realType) return o;
    // The depth test also ends the walk for an array whose first element is the array itself. A
    // number inside eight arrays is still found, since depth has then reached 8 at the number; a
    // ninth array is refused.
    if (TypeOf(o) != arrayType || Length(o) == 0 || depth >= kMaxFirstElement) PI::TypeCheck();
    if (Access(o) < readOnly) PI::AccessCheck();
    o = PI::ArrayGet(o, 0);
  }
}
// The default stands in for a missing key alone. A real is a typecheck even when it is whole, so
// 2.0 is not taken for 2.
INT IntFromEntry(PS2Object dict, const char *key, INT dflt) {
  PS2Object o = NumberEntry(dict, key);
  if (IsNil(o)) return dflt;
  if (TypeOf(o) != integerType) PI::TypeCheck();
  return IntValue(o);
}
REAL RealOf(PS2Object o) { return TypeOf(o) == integerType ? static_cast<REAL>(IntValue(o)) : RealValue(o); }
// An integer is converted, so 1 and 1.0 give the same result.
REAL RealFromEntry(PS2Object dict, const char *key, REAL dflt) {
  PS2Object o = NumberEntry(dict, key);
  return IsNil(o) ? dflt : RealOf(o);
}
// One allocation holds the header and n values behind it. The values are left for the caller to
// fill.
Type1Font::RealArray NewRealArray(CARD n) {
  auto a = static_cast<Type1Font::RealArray>(
      ZM_NewUntracedObject(sizeof(Type1Font::RealArrayRep) + sizeof(REAL) * n, ZM::TypeOf<Type1Font::RealArrayRep>()));
  a->count = static_cast<INT>(n);
  return a;
}
// An empty array in the dictionary gives a record with count 0, not the default. Unlike
// NumberEntry, it does not look into nested arrays: an element that is not a number is a
// typecheck.
Type1Font::RealArray RealArrayFromEntry(PS2Object dict, const char *key, Type1Font::RealArray dflt) {
  PS2Object o = PI::DictGetTextNoError(dict, Text(key));
  if (IsNil(o)) return dflt;
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  Type1Font::RealArray a = NewRealArray(Length(o));
  for (CARD i = 0; i < Length(o); i++) {
    PS2Object e = PI::ArrayGet(o, i);
    if (TypeOf(e) != integerType && TypeOf(e) != realType) PI::TypeCheck();
    a->values[i] = RealOf(e);
  }
  return a;
}
// A null record becomes an empty array. The length is tested before the interpreter array is
// created.
PS2Object ArrayFromRealArray(PS2Root root, Type1Font::RealArray a) {
  CARD n = a == nullptr ? 0 : static_cast<CARD>(a->count);
  if (n > kMaxArrayLength) Fail(limitcheck);
  PS2Object r = PI::ArrayCreate(root, n);
  for (CARD i = 0; i < n; i++) PI::ArrayPut(root, r, i, PI::ObjectFromReal(a->values[i]));
  return r;
}
PS2Object ArrayFromIntSeq(PS2Root root, CMapSupport::IntsRep *s) {
  CARD n = s == nullptr ? 0 : static_cast<CARD>(s->count);
  if (n > kMaxArrayLength) Fail(limitcheck);
  PS2Object r = PI::ArrayCreate(root, n);
  for (CARD i = 0; i < n; i++) PI::ArrayPut(root, r, i, PI::ObjectFromInt(s->items[i]));
  return r;
}
// A missing entry (nil) gives null, which the dictionary builders take as "no XUID" and leave out;
// an empty array gives a sequence of count 0.
CMapSupport::IntsRep *IntSeqFromArray(PS2Object a) {
  if (IsNil(a)) return nullptr;
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  CMapSupport::IntsRep *s = CMapSupport::NewInts(static_cast<INT>(Length(a)));
  for (CARD i = 0; i < Length(a); i++) {
    PS2Object e = PI::ArrayGet(a, i);
    if (TypeOf(e) != integerType) PI::TypeCheck();
    s->items[i] = IntValue(e);
  }
  return s;
}
// An object that is not an array is a typecheck; an array from which no matrix can be made is a
// rangecheck.
Transformation MatrixFromArray(PS2Object a) {
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  Transformation m = FP::MatrixFromArray(a);
  if (m == nullptr) PI::RangeCheck();
  return m;
}

// A code is one to four bytes, stored from the top byte down and filled with zeros. The string
// <8140> becomes length 2 and bytes 0x81400000. The length is kept beside the bytes because <81>
// and <8100> both give 0x81000000 and would otherwise be the same code.
CMapSupport::Code CodeFromObject(PS2Object s) {
  if (TypeOf(s) != stringType) PI::TypeCheck();
  CARD n = Length(s);
  if (n == 0 || n > 4) PI::RangeCheck();
  CARD bytes = 0;
  const uint8_t *b = PI::StringBytes(s);
  // The loop runs four times whatever n is, so the first byte ends in bits 24 to 31 even for a
  // one-byte code.
  for (CARD i = 0; i < 4; i++) bytes = (bytes << 8) | (i < n ? b[i] : 0u);
  return CMapSupport::Code{static_cast<INT>(n), bytes};
}
// CIDs are limited to 0 through 65535; anything outside is a rangecheck, and a real is a
// typecheck.
INT CIDFromObject(PS2Object o) {
  if (TypeOf(o) != integerType) PI::TypeCheck();
  if (IntValue(o) < 0 || IntValue(o) > 65535) PI::RangeCheck();
  return IntValue(o);
}

// Parser objects of names and strings, for the native tables.
SP::Object SimpleName(PS2Object name) {
  Rope::REFTEXT t = PI::TextFromString(PI::NameRecord(name)->text);
  return SP::NameFromText(t, false);
}
SP::Object SimpleString(PS2Object s) { return SP::StringFromText(PI::TextFromString(s)); }
// Lets an interpreter object travel through fields typed for parser objects, unchanged and without
// conversion; Unboxed gives it back.
SP::Object Boxed(PS2Object o) {
  auto *b = ZM::New<ObjectBoxRep>();
  b->object = o;
  return SP::OtherObject(b);
}
// Nil, and not the PostScript null object, says that there was no box. Callers test with IsNil or
// for the type they expect.
PS2Object Unboxed(SP::Object o) {
  if (SP::Is(o, SP::Kind::other) && o->ref != nullptr && ZM::IsType<ObjectBoxRep>(o->ref))
    return static_cast<ObjectBoxRep *>(o->ref)->object;
  return PS2Object{};
}
PS2Object NameFromSimple(PS2Root root, SP::Object name) {
  SP::Object s = SP::NameString(name);
  return PI::CvLit(PI::NameFromChars(root, reinterpret_cast<const char *>(SP::Bytes(s)), SP::Length(s)));
}

// A parsed object as an interpreter object of the same shape.
PS2Object ObjectFromSimple(PS2Root root, SP::Object o, INT depth) {
  // The top object has depth 0, so containers can be nested through depth 4. The limit bounds the
  // recursion, also for a structure that refers back to itself.
  if (depth >= 5) Fail(unimplemented);
  // A missing parser object is turned into the PostScript null, so it can be stored in an array or
  // a dictionary.
  if (o == nullptr) return nullObject;
  PS2Object r{};
  switch (SP::KindOf(o)) {
    case SP::Kind::null: return nullObject;
    case SP::Kind::integer: return PI::ObjectFromInt(o->i);
    case SP::Kind::real: return PI::ObjectFromReal(o->r);
    case SP::Kind::boolean: return PI::ObjectFromBool(o->i != 0);
    case SP::Kind::name: r = NameFromSimple(root, o); break;
    case SP::Kind::string:
      r = PI::StringCreateFromChars(root, reinterpret_cast<const char *>(SP::Bytes(o)), SP::Length(o));
      break;
    case SP::Kind::array: {
      // Tested before ArrayCreate, because a parser array may be longer than an interpreter array
      // can be.
      if (SP::Length(o) > kMaxArrayLength) Fail(limitcheck);
      r = PI::ArrayCreate(root, SP::Length(o));
      for (CARD i = 0; i < SP::Length(o); i++) PI::ArrayPut(root, r, i, ObjectFromSimple(root, SP::Elements(o)[i], depth + 1));
      break;
    }
    case SP::Kind::dict: {
      auto *t = static_cast<SP::DictTableRep *>(o->ref);
      r = PI::DictCreate(root, t->count + 1);
      for (CARD b = 0; b < t->buckets; b++)
        for (SP::DictEntryRep *e = t->heads[b]; e != nullptr; e = e->next)
          PI::DictPut(root, r, ObjectFromSimple(root, e->key, depth + 1), ObjectFromSimple(root, e->value, depth + 1));
      break;
    }
    default: {
      // A boxed object goes back as it was, with its own executable attribute; it skips the
      // conversion at the end.
      PS2Object boxed = Unboxed(o);
      if (!IsNil(boxed)) return boxed;
      Fail(unimplemented);
    }
  }
  // Reached for names, strings, arrays and dictionaries, whose constructors above make no use of
  // the parser's executable flag. The simple values have returned already.
  if (SP::IsExecutable(o)) r = PI::CvX(r);
  return r;
}

// ---- operator objects ----
void PutOper(PS2Root root, PS2Object dict, const char *key, OperatorProc proc, const char *name) {
  PI::DictPutText(root, dict, Text(key), PI::MakeOperator(Text(name), proc));
}
void PutOperPlus(PS2Root root, PS2Object dict, const char *key, OperPlusProc proc, const char *name, REF value) {
  PI::DictPutText(root, dict, Text(key), PI::MakeOperPlus(Text(name), proc, value));
}
// For operators whose key in the dictionary is also the operator's own name.
void RegisterOper(PS2Root root, PS2Object dict, const char *name, OperatorProc proc) {
  PutOper(root, dict, name, proc, name);
}

// Executes systemdict's value under key the shortest way.
void ExecSystem(PS2Root root, const char *key) {
  // The look-up goes to systemdict directly, so a redefinition in userdict or in another
  // dictionary on the stack has no effect here.
  PS2Object o = PI::DictGetTextNoError(root->systemDict, Text(key));
  if (IsNil(o)) PI::Undefined();
  // An executable operator is called without a trip through the interpreter's execution; a
  // procedure, for instance, has to go through Execute.
  if (TypeOf(o) == operatorType && IsExec(o)) {
    static_cast<OperatorRep *>(o.ref)->proc(root);
    return;
  }
  PI::Execute(root, o, false);
}
// Calls the findresource operator as a program would, with the key below the category name. The
// result comes back from the operand stack and is not checked here, so callers test its type
// before using it.
PS2Object FindResource(PS2Root root, const char *category, PS2Object key) {
  PI::Push(root, key);
  PI::Push(root, Name(root, category));
  ExecSystem(root, "findresource");
  return PI::Pop(root);
}
// Operands lie in the order of defineresource: key, instance, category. The value to use
// afterwards is the one returned, since a category may give back another object than it was given,
// as the CIDFont category does.
PS2Object DefineResource(PS2Root root, const char *category, PS2Object key, PS2Object instance) {
  PI::Push(root, key);
  PI::Push(root, instance);
  PI::Push(root, Name(root, category));
  ExecSystem(root, "defineresource");
  return PI::Pop(root);
}

// ---- categories ----
struct Identity {
  // What distinguishes the two categories, so that one set of procedures can serve both. The
  // addresses of the two records below travel as operator values and are also compared to tell the
  // categories apart, so the records must not be copied.
  const char *id, *category, *extension;
  ROPE *prefix;
  // What CIDParser::Parse has to return for a file of this category; LoadFromFile refuses the file
  // otherwise.
  INT parseResult;
};
Identity cidIdentity{"CID", "CIDFont", ".cid", nullptr, 1};
Identity cmapIdentity{"CMap", "CMap", ".cmap", nullptr, 2};
// Read afresh at each look-up. An unset cell or a null rope gives the empty prefix, so the result
// can go straight into Rope::Concat.
ROPE PrefixOf(const Identity *id) {
  ROPE *cell = id == &cidIdentity ? st.cidCell : st.cmapCell;
  return cell != nullptr && *cell != nullptr ? *cell : R("");
}

bool GlobalMode(PS2Root root) { return CurrentVMMode(root) == vmGlobal; }

// Each category keeps two instance dictionaries, one for local and one for global VM. The checks
// are made again on each use because these dictionaries could have been replaced or restricted
// since InitCategory made them.
PS2Object InstanceDict(PS2Root root, bool global, const char *category) {
  PS2Object dirs = global ? root->systemResourceDict : root->localResourceDict;
  PS2Object d = PI::DictGetText(dirs, Text(category));
  if (TypeOf(d) != dictType) PI::TypeCheck();
  if (PI::DictAccess(d) != unlimited) PI::AccessCheck();
  return d;
}

// Only plain names become file names: nothing that could leave the prefix's
// directory or be cut short by the host.
bool PlainFileKey(const std::string &t) {
  // For example, "Identity-H" passes, while "a/b", "..", an empty text and one of 256 characters
  // do not.
  if (t.empty() || t.size() >= 256 || t == "." || t == "..") return false;
  for (char c : t)
    if (c == '/' || c == '\0') return false;
  return true;
}

// In local mode a local instance hides a global one of the same key; in global mode the local ones
// are not seen. The result is the stored entry, usually the pair made by StoreNewInstance, and nil
// when there is none.
PS2Object LookupEntry(PS2Root root, const char *category, PS2Object key) {
  PS2Object v{};
  if (!GlobalMode(root)) v = PI::DictGetNoError(InstanceDict(root, false, category), key);
  if (IsNil(v)) v = PI::DictGetNoError(InstanceDict(root, true, category), key);
  return v;
}

// Stores the pair [defined, instance]. The flag separates resources given to defineresource (true)
// from those read from a file (false); CategoryStatus and CategoryForAll read it back.
void StoreNewInstance(PS2Root root, const char *category, PS2Object key, PS2Object value, bool defined) {
  PS2Object entry = PI::ArrayCreate(root, 2);
  PS2Object target = InstanceDict(root, false, category);
  if (GlobalMode(root)) {
    // A global dictionary must not refer to a local object, which a restore could take away. The
    // check comes before the removal below, so that a refusal leaves the dictionaries as they
    // were.
    if (VMClass(value) == vmLocal) PI::AccessCheck();
    // A local instance of this key would go on hiding the new global one once the program is back
    // in local mode.
    PI::DictRemove(root, target, key);
    target = InstanceDict(root, true, category);
  }
  PI::ArrayPut(root, entry, 0, PI::ObjectFromBool(defined));
  PI::ArrayPut(root, entry, 1, value);
  PI::DictPut(root, target, key, entry);
}

// ---- CIDFont dictionaries ----
bool DefinedCIDFontDict(PS2Object dict) {
  // A dictionary counts as defined when "$SELF$" is a dictionary with the same FID as its own;
  // MakeDefinedCIDFont enters both. Lazy fonts are turned away before their entries are looked at.
  if (TypeOf(dict) != dictType || FP::IsLazy(dict)) return false;
  PS2Object self = PI::DictGetTextNoError(dict, Text("$SELF$"));
  if (TypeOf(self) != dictType) return false;
  PS2Object fid = PI::DictGetTextNoError(dict, Text("FID"));
  return !IsNil(fid) && Same(PI::DictGetTextNoError(self, Text("FID")), fid);
}
// Holds once StartData or LoadFromFile has put a CIDFont record into the private record.
bool ValidCIDFontDict(PS2Object dict) {
  PrivateRep *p = PrivateFromDict(dict);
  return p != nullptr && p->cidFont != nullptr;
}

// The object made here becomes the dictionary's FID entry.
PS2Object FontFromCIDFontData(CIDSupport::CIDFont f) {
  return FP::NewFont(2, PS2Object{}, CIDSupport::FontFromCID(f, nullptr));
}

// Turns a finished dictionary into a font dictionary. The order matters: the entries are made
// first and the access is lowered to read-only last, since puts after that would be refused.
PS2Object MakeDefinedCIDFont(PS2Root root, PS2Object dict, PS2Object fid) {
  // A FontMatrix given by the font is kept. The default maps 1000 glyph units to one unit of text
  // space.
  if (IsNil(PI::DictGetTextNoError(dict, Text("FontMatrix"))))
    PI::DictPutText(root, dict, Text("FontMatrix"), FP::ArrayFromMatrix(root, IT::Scale(0.001f)));
  PS2Object t = PI::DictGetTextNoError(dict, Text("CIDFontType"));
  if (TypeOf(t) != integerType) Fail(invalidfont);
  switch (IntValue(t)) {
    case 0: break;
    case 1: case 2: case 4: Fail(unimplemented);
    default: Fail(invalidfont);
  }
  // FontType 9 is the PostScript font type that belongs to CIDFontType 0, the one type let through
  // above.
  PI::DictPutText(root, dict, Text("FontType"), PI::ObjectFromInt(9));
  PI::DictPutText(root, dict, Text("FID"), fid);
  PI::DictPutText(root, dict, Text("$SELF$"), dict);
  // Callers go on with the returned dictionary object, not with the one they passed in.
  dict = PI::DictSetAccess(root, dict, readOnly);
  FP::CountDefinedFont(root);
  return dict;
}

// Both defineresource and the file loader end here. A dictionary that has a CIDFont record and is
// not yet defined is completed first; one already defined is just stored again, so the same font
// can be entered under a second key without a new FID.
PS2Object AddNewCIDFont(PS2Root root, PS2Object key, PS2Object dict, bool defined) {
  bool completed = false;
  if (!DefinedCIDFontDict(dict) && ValidCIDFontDict(dict)) {
    PrivateRep *p = PrivateFromDict(dict);
    // The CIDFontType is checked before anything is stored.
    PS2Object t = PI::DictGetTextNoError(dict, Text("CIDFontType"));
    // MakeDefinedCIDFont makes the same test, but by then ".Implementation" would have been
    // stored. Types 1, 2 and 4 are reported as unimplemented and other numbers, such as 3, as
    // invalidfont.
    if (TypeOf(t) != integerType) Fail(invalidfont);
    if (IntValue(t) != 0) Fail(IntValue(t) == 1 || IntValue(t) == 2 || IntValue(t) == 4 ? unimplemented : invalidfont);
    PS2Object fid = FontFromCIDFontData(p->cidFont);
    // Must come before MakeDefinedCIDFont, which leaves the dictionary read-only.
    PI::DictPutText(root, dict, Text(".Implementation"), ObjectFromRef(p->cidFont));
    dict = MakeDefinedCIDFont(root, dict, fid);
    completed = true;
  }
  if (FP::TraceFonts()) FP::Message(dict, R(completed ? "AddNewCIDFont+" : "AddNewCIDFont"));
  StoreNewInstance(root, "CIDFont", key, dict, defined);
  return dict;
}

// The dictionary of a CIDFont record read from a resource file (recorded in
// its data, so that it is made once).
PS2Object DictFromCIDFontData(PS2Root root, CIDSupport::CIDFont f) {
  // StartData boxes the program's own dictionary into the same field, so for such a record that
  // dictionary is returned here.
  CIDSupport::CIDData d = f->data;
  if (d != nullptr) {
    PS2Object known = Unboxed(d->fontDict);
    if (TypeOf(known) == dictType) return known;
  }
  PS2Object r = PI::DictCreate(root, 17);
  auto put = [&](const char *k, PS2Object v) { PI::DictPutText(root, r, Text(k), v); };
  put("CIDFontName", NameFromRope(root, f->name != nullptr ? f->name : R("")));
  // The box and the name are entered even for a record without data; the remaining entries depend
  // on d.
  PS2Object bbox = PI::ArrayCreate(root, 4);
  for (CARD i = 0; i < 4; i++) PI::ArrayPut(root, bbox, i, PI::ObjectFromReal(f->fontBBox[i]));
  put("FontBBox", bbox);
  if (d != nullptr) {
    put("CIDFontType", PI::ObjectFromInt(d->cidFontType));
    put("CIDCount", PI::ObjectFromInt(d->cidCount));
    put("CIDMapOffset", PI::ObjectFromInt(d->cidMapOffset));
    put("CIDFontVersion", PI::ObjectFromReal(d->cidFontVersion));
    PS2Object info = PI::DictCreate(root, 4);
    PI::DictPutText(root, info, Text("Registry"), StringFromRope(root, d->registry != nullptr ? d->registry : R("")));
    PI::DictPutText(root, info, Text("Ordering"), StringFromRope(root, d->ordering != nullptr ? d->ordering : R("")));
    PI::DictPutText(root, info, Text("Supplement"), PI::ObjectFromInt(d->supplement));
    put("CIDSystemInfo", info);
    put("FDBytes", PI::ObjectFromInt(d->fdBytes));
    put("GDBytes", PI::ObjectFromInt(d->gdBytes));
    put("UIDBase", PI::ObjectFromInt(d->uidBase));
    if (d->xuid != nullptr) put("XUID", ArrayFromIntSeq(root, d->xuid));
    if (d->subFonts != nullptr) {
      CARD n = static_cast<CARD>(d->subFonts->count);
      if (n > kMaxArrayLength) Fail(limitcheck);
      PS2Object fdArray = PI::ArrayCreate(root, n);
      for (CARD i = 0; i < n; i++) {
        CIDSupport::SubFont s = d->subFonts->items[i];
        // A sub-font that is missing or has no Type 1 data is passed over, but the others keep
        // their index. That index is what selects a sub-font, so the array must not be closed up.
        if (s == nullptr || s->type1Data == nullptr) continue;
        Type1Font::Type1Data t = s->type1Data;
        PS2Object fd = PI::DictCreate(root, 5);
        auto fput = [&](PS2Object dict, const char *k, PS2Object v) { PI::DictPutText(root, dict, Text(k), v); };
        fput(fd, "FontName", NameFromRope(root, t->fontName != nullptr ? Atom::GetPName(t->fontName) : R("")));
        fput(fd, "FontType", PI::ObjectFromInt(t->fontType));
        fput(fd, "PaintType", PI::ObjectFromInt(t->paintType));
        // A sub-font without a matrix of its own gets the identity, which leaves the container's
        // matrix to do the scaling.
        fput(fd, "FontMatrix", FP::ArrayFromMatrix(root, t->fontMatrix != nullptr ? t->fontMatrix : IT::Scale(1.0f)));
        PS2Object priv = PI::DictCreate(root, 13);
        fput(priv, "SubrMapOffset", PI::ObjectFromInt(s->subrMapOffset));
        fput(priv, "SDBytes", PI::ObjectFromInt(s->sdBytes));
        fput(priv, "SubrCount", PI::ObjectFromInt(s->subrCount));
        fput(priv, "lenIV", PI::ObjectFromInt(s->lenIV));
        if (t->blueValues != nullptr) fput(priv, "BlueValues", ArrayFromRealArray(root, t->blueValues));
        if (t->stemSnapH != nullptr) fput(priv, "StemSnapH", ArrayFromRealArray(root, t->stemSnapH));
        if (t->stemSnapV != nullptr) fput(priv, "StemSnapV", ArrayFromRealArray(root, t->stemSnapV));
        fput(priv, "BlueScale", PI::ObjectFromReal(t->blueScale));
        fput(priv, "BlueFuzz", PI::ObjectFromReal(t->blueFuzz));
        fput(priv, "BlueShift", PI::ObjectFromReal(t->blueShift));
        fput(priv, "StdHW", PI::ObjectFromReal(t->stdHW));
        fput(priv, "StdVW", PI::ObjectFromReal(t->stdVW));
        fput(fd, "Private", priv);
        PI::ArrayPut(root, fdArray, i, fd);
      }
      put("FDArray", fdArray);
      put(".Implementation", ObjectFromRef(f));
    }
    // Recorded last, so that an error on the way does not leave a half-filled dictionary to be
    // found by the next call.
    d->fontDict = Boxed(r);
  }
  return r;
}

// Makes the dictionary of a CMap read from a file. Nothing is recorded in the table, so a second
// call makes a second dictionary; the entry stored by LoadFromFile is what prevents a repeat.
PS2Object DictFromCMapData(PS2Root root, CMapSupport::CMap m) {
  PS2Object r = PI::DictCreate(root, 9);
  auto put = [&](const char *k, PS2Object v) { PI::DictPutText(root, r, Text(k), v); };
  put("CMapType", PI::ObjectFromInt(m->cmapType));
  put("CMapName", SP::Is(m->name, SP::Kind::name) ? NameFromSimple(root, m->name) : Name(root, ""));
  if (m->systemInfo != nullptr) {
    // endcmap keeps the program's CIDSystemInfo in a box, which is handed back as the same object.
    // A value that came from the parser is converted instead.
    PS2Object boxed = Unboxed(m->systemInfo);
    put("CIDSystemInfo", !IsNil(boxed) ? boxed : ObjectFromSimple(root, m->systemInfo, 0));
  }
  put("CodeMap", ObjectFromRef(m));
  put("CMapVersion", PI::ObjectFromReal(m->version));
  if (m->xuid != nullptr) put("XUID", ArrayFromIntSeq(root, m->xuid));
  put("UIDOffset", PI::ObjectFromInt(m->uidOffset));
  put("WMode", PI::ObjectFromInt(m->wMode));
  // CMapFromDict looks under this key; without it the dictionary could not be used by usecmap or
  // be reported by resourcestatus.
  put(".Implementation", ObjectFromRef(m));
  return r;
}

// ---- loading resource files ----
struct LoaderRep {
  // Carries the interpreter and the current nesting to UsedCMap, which gets nothing but the
  // parser's handle; LoadFromFile hangs it on loaderData.
  PS2Root root;
  INT depth;
  static constexpr const char *kTypeString = "PS2CIDParser.LoaderRep";
};

// Declared ahead because the calls form a circle: FindOrLoad, LoadFromFile, the parser, UsedCMap,
// and FindOrLoad again.
PS2Object FindOrLoad(PS2Root root, const Identity *id, PS2Object key, INT depth);

// usecmap inside a CMap file read by the category: the same look-up, one
// level deeper.
SP::Object UsedCMap(CIDParser::Handle h, SP::Object, SP::Object key) {
  // The CMap that is found is also stored in the category under its own name, so a later
  // findresource for it does not read the file again.
  auto *l = static_cast<LoaderRep *>(h->loaderData);
  // The depth goes up by one with each file that uses another. This also stops files that use each
  // other in a circle, since a CMap is stored only after its file has been read to the end.
  if (l->depth + 1 > CIDParser::kMaxUseDepth)
    ZM::Raise(CIDParser::Error, {CIDParser::other, R("usecmap nested too deeply"), true});
  PS2Object name = NameFromSimple(l->root, key);
  PS2Object dict = FindOrLoad(l->root, &cmapIdentity, name, l->depth + 1);
  CMapSupport::CMap m = CMapFromDict(dict);
  // Null tells the parser that the entry found is not a usable CMap.
  return m != nullptr ? SP::OtherObject(m) : nullptr;
}

// A reader's own failures make the resource a bad font; a missing or
// unreadable file is a missing resource.
template <class F>
void ReaderErrors(F body) {
  // The handler only notes the outcome and unwinds; the PostScript error is raised after the Catch
  // is over. Errors not listed, such as PostScript errors from a nested look-up, are rejected here
  // and go on to the caller.
  INT outcome = 0;
  (void)ZM::Catch(body, [&](const ZM::Raised &r) {
    // Tested before the reader's errors, so a file that cannot be opened is undefinedfilename and
    // a file with bad contents is invalidfont.
    if (r.Is(PFS::Error)) return (outcome = 1, ZM::UnwindWith(1));
    if (r.Is(CIDParser::Error) || r.Is(CMapSupport::Error) || r.Is(SP::Error) || r.Is(ImagerError::Error) ||
        r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(Type1Font::Error))
      return (outcome = 2, ZM::UnwindWith(1));
    return ZM::Reject();
  });
  if (outcome == 1) Fail(undefinedfilename);
  if (outcome == 2) Fail(invalidfont);
}

// Reads one resource file and stores the result as a loaded instance, one with the flag false.
// Steps: make the file name from the key, parse, check that the file held the right kind of
// resource, build the dictionary, store it.
PS2Object LoadFromFile(PS2Root root, const Identity *id, PS2Object key, INT depth) {
  std::string text;
  if (!TextOf(key, &text)) PI::TypeCheck();
  if (!PlainFileKey(text)) Fail(undefinedfilename);
  // For the key H in the CMap category this is the prefix followed by "H.cmap".
  ROPE fileName = Rope::Concat(PrefixOf(id), Rope::Concat(RopeOf(text), R(id->extension)));
  PS2Object result{};
  CIDParser::Handle h = nullptr;
  // Captures h by reference: it is set later, inside the body, and has to be closed on an error as
  // well as on return.
  ZM::Cleanup close([&] { CIDParser::Close(h); });
  INT kind = 0;
  ReaderErrors([&] {
    h = CIDParser::FromFile(fileName);
    // The loader record has to be in place before Parse, because a usecmap in the file calls
    // UsedCMap while Parse is still running.
    auto *l = ZM::New<LoaderRep>();
    l->root = root;
    l->depth = depth;
    h->loaderData = l;
    h->findResource = &UsedCMap;
    kind = CIDParser::Parse(h);
  });
  // A file that parses but holds the other kind, say a CIDFont in a ".cmap" file, is treated as if
  // there were no such resource.
  if (kind != id->parseResult) Fail(undefinedfilename);
  if (id == &cidIdentity) {
    if (h->cidFont == nullptr) Fail(undefinedfilename);
    PS2Object dict = DictFromCIDFontData(root, h->cidFont);
    // AddNewCIDFont completes a dictionary only if it finds a private record with a CIDFont in it.
    // Without these lines the dictionary would be stored without FID and FontType.
    auto *p = ZM::New<PrivateRep>();
    p->kind = kCIDFont;
    p->cidFont = h->cidFont;
    p->cidData = h->cidFont->data;
    SetPrivate(root, p, dict);
    result = AddNewCIDFont(root, key, dict, false);
  } else {
    if (h->cmap == nullptr) Fail(undefinedfilename);
    result = DictFromCMapData(root, h->cmap);
    StoreNewInstance(root, "CMap", key, result, false);
  }
  return result;
}

// What lies in VM comes first; the file is read only when both instance dictionaries, as far as
// the VM mode shows them, lack the key.
PS2Object FindOrLoad(PS2Root root, const Identity *id, PS2Object key, INT depth) {
  PS2Object v = LookupEntry(root, id->category, key);
  if (IsNil(v)) return LoadFromFile(root, id, key, depth);
  // The instance is the second element of the stored pair. A value that is not an array is
  // returned as it is.
  if (TypeOf(v) == arrayType) {
    if (Length(v) < 2) PI::RangeCheck();
    v = PI::ArrayGet(v, 1);
  }
  return v;
}

// ---- the category procedures ----
void CategoryFind(PS2Root root, const Identity *id) {
  PS2Object key = PI::Pop(root);
  // A look-up from a program starts at depth 0; deeper levels come from UsedCMap.
  PI::Push(root, FindOrLoad(root, id, key, 0));
}
void CIDFontFindResource(PS2Root root) { CategoryFind(root, &cidIdentity); }
void CMapFindResource(PS2Root root) { CategoryFind(root, &cmapIdentity); }

// Used where the instance is about to be entered in a category, which for a CIDFont means new
// entries in the dictionary itself; less than unlimited access is refused at once.
PS2Object PopWritableDict(PS2Root root) {
  PS2Object d = PI::PopDict(root);
  if (PI::DictAccess(d) != unlimited) PI::AccessCheck();
  return d;
}
// Demands a record begun with begincmap or beginrearrangedfont; an ordinary dictionary with the
// right keys is an invalidfont. The instance lies above the key on the stack.
void CMapDefineResource(PS2Root root) {
  PS2Object instance = PopWritableDict(root);
  PS2Object key = PI::Pop(root);
  PrivateRep *p = PrivateFromDict(instance);
  if (p == nullptr || p->cmap == nullptr) Fail(invalidfont);
  StoreNewInstance(root, "CMap", key, instance, true);
  PI::Push(root, instance);
}
void CIDFontDefineResource(PS2Root root) {
  PS2Object instance = PopWritableDict(root);
  PS2Object key = PI::Pop(root);
  // Pushes what AddNewCIDFont returns, the read-only dictionary, and not the operand.
  PI::Push(root, AddNewCIDFont(root, key, instance, true));
}

// In global mode the key goes from both dictionaries. In local mode only the local entry goes, so
// a global instance it was hiding becomes visible again.
void CategoryUndefine(PS2Root root, const char *category) {
  PS2Object key = PI::Pop(root);
  PS2Object local = InstanceDict(root, false, category);
  PS2Object global = InstanceDict(root, true, category);
  if (GlobalMode(root)) PI::DictRemove(root, global, key);
  PI::DictRemove(root, local, key);
}
void CIDFontUndefineResource(PS2Root root) { CategoryUndefine(root, "CIDFont"); }
void CMapUndefineResource(PS2Root root) { CategoryUndefine(root, "CMap"); }

// Answers resourcestatus: either false alone, or status, size and true on top. Status 0 is a
// defined instance, 1 one loaded from a file, and 2 one that is not in VM but has a file. The
// results are pushed, so the returned object is nil.
PS2Object CategoryStatus(PS2Root root, REF value) {
  const Identity *id = static_cast<const Identity *>(value);
  PS2Object key = PI::Pop(root);
  std::string text;
  // A key that is neither string nor name is no error here; it can still be found in VM, it just
  // has no file name.
  bool hasText = TextOf(key, &text);
  PS2Object v = LookupEntry(root, id->category, key);
  if (IsNil(v)) {
    bool found = false;
    if (hasText && PlainFileKey(text)) {
      (void)ZM::Catch(
          [&] {
            ROPE name = Rope::Concat(PrefixOf(id), Rope::Concat(RopeOf(text), R(id->extension)));
            PFS::FileInfoRecord info = PFS::FileInfo(PFS::PathFromRope(name));
            // A directory that happens to have the name does not count as a resource.
            found = info.fileType == PFS::kOrdinaryFile;
          },
          [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
    }
    if (found) {
      PI::PushInt(root, 2);
      // The size -1 means unknown; the file is not read to find out.
      PI::PushInt(root, -1);
    }
    PI::PushBool(root, found);
    return PS2Object{};
  }
  INT status = 0;
  PS2Object instance = v;
  // An entry of another shape is taken as the instance itself, with status 0.
  if (TypeOf(v) == arrayType && Length(v) == 2) {
    PS2Object flag = PI::ArrayGet(v, 0);
    if (TypeOf(flag) != booleanType) PI::TypeCheck();
    status = BoolValue(flag) ? 0 : 1;
    instance = PI::ArrayGet(v, 1);
  }
  // An instance without its native record is reported as absent, since the operators could do
  // nothing with it.
  bool carries = id == &cidIdentity ? CIDFromDict(instance) != nullptr : CMapFromDict(instance) != nullptr;
  if (!carries) {
    PI::PushBool(root, false);
    return PS2Object{};
  }
  PS2Object size = PI::DictGetTextNoError(instance, Text("Size"));
  PI::PushInt(root, status);
  PI::PushInt(root, TypeOf(size) == integerType ? IntValue(size) : -1);
  PI::PushBool(root, true);
  return PS2Object{};
}

// Serves resourceforall with the operands template, procedure and scratch string, the last on top.
// It works in two stages, gathering the names and then calling the procedure, so that a procedure
// which defines or removes resources does not disturb an enumeration in progress.
PS2Object CategoryForAll(PS2Root root, REF value) {
  const Identity *id = static_cast<const Identity *>(value);
  PS2Object scratch = PI::PopString(root);
  if (Access(scratch) != unlimited) PI::AccessCheck();
  PS2Object proc = PI::PopProc(root);
  PS2Object tmpl = PI::PopString(root);
  if (Access(tmpl) < readOnly) PI::AccessCheck();
  PS2Object local = InstanceDict(root, false, id->category);
  PS2Object global = InstanceDict(root, true, id->category);
  std::string pattern = PS2OperandHelpers::Chars(tmpl);
  auto matches = [&](const std::string &t) { return PI::MatchChars(pattern.data(), pattern.size(), t.data(), t.size()); };
  // The texts are taken first (defined entries, then loaded ones, local VM
  // before global; then the resource files), then handed to the procedure.
  std::vector<std::string> texts;
  // Pass 0 takes defined local entries, 1 defined global, 2 loaded local and 3 loaded global. For
  // example, pass 2 has definedPass false and globalPass false.
  for (int pass = 0; pass < 4; pass++) {
    bool definedPass = pass < 2, globalPass = (pass & 1) != 0;
    PI::DictForAll(globalPass ? global : local, [&](PS2Object key, PS2Object entry) {
      if (TypeOf(entry) != arrayType) PI::TypeCheck();
      if (Access(entry) < readOnly) PI::AccessCheck();
      PS2Object flag = PI::ArrayGet(entry, 0);
      if (TypeOf(flag) != booleanType) PI::TypeCheck();
      if (BoolValue(flag) != definedPass) return;
      // A global entry hidden by a local one of the same key is left out; the local one has its
      // turn in passes 0 and 2.
      if (globalPass && !IsNil(PI::DictGetNoError(local, key))) return;
      std::string t;
      if (TypeOf(key) == nameType) t = PS2OperandHelpers::Chars(PI::NameRecord(key)->text);
      else if (TypeOf(key) == stringType) t = PS2OperandHelpers::Chars(key);
      else return;
      if (matches(t)) texts.push_back(t);
    });
  }
  std::string prefix, extension = id->extension;
  ROPE pr = PrefixOf(id);
  for (INT i = 0, n = Rope::Size(pr); i < n; i++) prefix += Rope::Fetch(pr, i);
  (void)ZM::Catch(
      [&] {
        // Lists the files with the category's extension under the prefix. The template is not put
        // into this pattern; it is applied to the bare name further down.
        ROPE pat = Rope::Concat(pr, Rope::Concat(R("*"), R(id->extension)));
        PFS::EnumerateForInfo(PFS::PathFromRope(pat), [&](PFSNames::PATH fullName, PFSNames::PATH, PFS::UniqueID, int64_t bytes,
                                                          PFS::Mutability, INT) -> BOOL {
          // An empty file cannot hold a resource; returning true goes on to the next file.
          if (bytes <= 0) return true;
          ROPE full = PFS::RopeFromPath(fullName);
          std::string t;
          for (INT i = 0, n = Rope::Size(full); i < n; i++) t += Rope::Fetch(full, i);
          // A version suffix (!N) is not part of the resource's name.
          size_t bang = t.rfind('!');
          // "H.cmap!3" becomes "H.cmap". A "!" with a slash after it belongs to a directory and is
          // kept. The cut comes first because the extension is found only at the very end of the
          // text.
          if (bang != std::string::npos && t.find('/', bang) == std::string::npos) t.resize(bang);
          // The full name may come back in another form than the prefix was given in; then nothing
          // is taken off the front.
          if (t.compare(0, prefix.size(), prefix) == 0) t = t.substr(prefix.size());
          if (t.size() >= extension.size() && t.compare(t.size() - extension.size(), extension.size(), extension) == 0)
            t.resize(t.size() - extension.size());
          if (matches(t)) texts.push_back(t);
          return true;
        });
      },
      [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  // The category's implementation dictionary is current while its operators run. It is taken off
  // so that the procedure sees the caller's dictionary stack and its definitions land there, and
  // is put back at the end.
  PS2Object impl = root->currentDict;
  PI::End(root);
  // Declared outside the body, so that the position is not lost if the body is entered again.
  size_t next = 0;
  PS2Private::ExecuteProtect(
      root,
      [&] {
        while (next < texts.size()) {
          const std::string &t = texts[next++];
          // The scratch string has to hold the whole name; a longer one is a rangecheck and is not
          // cut.
          if (t.size() > Length(scratch)) PI::RangeCheck();
          // The part shares the scratch string's bytes, so the next name overwrites it. A
          // procedure that wants to keep a name has to copy it.
          PS2Object part = PI::StringGetInterval(scratch, 0, static_cast<INT>(t.size()));
          for (size_t i = 0; i < t.size(); i++) PI::StringPut(root, part, static_cast<CARD>(i), static_cast<uint8_t>(t[i]));
          PI::Push(root, part);
          PS2Private::InnerExecute(root, proc, false);
        }
      },
      true);
  PI::Begin(root, impl);
  return PS2Object{};
}

// Builds the implementation dictionary in global VM, makes the two empty instance dictionaries,
// and then defines the category.
void InitCategory(PS2Root root, Identity *id) {
  bool wasGlobal = GlobalMode(root);
  // Brings back the caller's VM mode if one of the steps raises an error; the mode is switched
  // several times below.
  ZM::Cleanup back([&] { PI::SetGlobal(root, wasGlobal); });
  PI::SetGlobal(root, true);
  PS2Object impl = PI::DictCreate(root, 8);
  bool cid = id == &cidIdentity;
  PutOper(root, impl, "DefineResource", cid ? ZM::ProcOf<&CIDFontDefineResource>() : ZM::ProcOf<&CMapDefineResource>(),
          cid ? "CIDFontDefineResource" : "CMapDefineResource");
  PutOper(root, impl, "UndefineResource",
          cid ? ZM::ProcOf<&CIDFontUndefineResource>() : ZM::ProcOf<&CMapUndefineResource>(),
          cid ? "CIDFontUndefineResource" : "CMapUndefineResource");
  PutOper(root, impl, "FindResource", cid ? ZM::ProcOf<&CIDFontFindResource>() : ZM::ProcOf<&CMapFindResource>(),
          cid ? "CIDFontFindResource" : "CMapFindResource");
  PutOperPlus(root, impl, "ResourceStatus", ZM::ProcOf<&CategoryStatus>(), cid ? "CIDFontResourceStatus" : "CMapResourceStatus", id);
  PutOperPlus(root, impl, "ResourceForAll", ZM::ProcOf<&CategoryForAll>(), cid ? "CIDFontResourceForAll" : "CMapResourceForAll", id);
  PI::DictPutText(root, impl, Text(id->category), Name(root, id->category));
  // The system dictionary of instances is created while the mode is global and the local one after
  // the switch to local, as InstanceDict and the VM check in StoreNewInstance expect.
  PI::DictPutText(root, root->systemResourceDict, Text(id->category), PI::DictCreate(root, 30));
  PI::SetGlobal(root, false);
  PI::DictPutText(root, root->localResourceDict, Text(id->category), PI::DictCreate(root, 30));
  // The mode is set back before defineresource runs, so the category is defined in the mode the
  // instance started with. The dictionary itself is already global.
  PI::SetGlobal(root, wasGlobal);
  // As a category file would: the category is defined under the name.
  DefineResource(root, "Category", Name(root, id->category), impl);
}

// ---- the CMap operators ----
enum : INT { kCodeSpace = 1, kBfChar, kBfRange, kCIDChar, kCIDRange, kNotDefChar, kNotDefRange };

// Null both before a table exists and when the REF is of another type; each caller turns that into
// its own error.
CMapSupport::CMap BuildingCMap(PrivateRep *p) {
  REF m = p->cmap;
  return m != nullptr && ZM::IsType<CMapSupport::CMapRep>(m) ? static_cast<CMapSupport::CMap>(m) : nullptr;
}

// Puts a new record in place of an earlier one in the same dictionary, so a repeated begincmap
// starts from an empty table.
void BeginCMap(PS2Root root) {
  auto *p = ZM::New<PrivateRep>();
  p->kind = kCMapBegun;
  p->cmap = CMapSupport::BeginCMap();
  SetPrivate(root, p, root->currentDict);
}

// One body for the seven begin operators; the block kind is a template argument because an
// operator procedure receives nothing but the root.
template <INT block>
void BeginBlock(PS2Root root) {
  PrivateRep *p = GetPrivate(root);
  PS2Object n = PI::Pop(root);
  if (TypeOf(n) != integerType) PI::TypeCheck();
  if (p->cmap == nullptr) Fail(invalidfont);
  // A negative count would make the end operator reach above the stack.
  if (IntValue(n) < 0) PI::RangeCheck();
  // Opening a block just notes kind and count. The entries are pushed by the program afterwards
  // and are read by EndBlock.
  p->pendingBegin = block;
  p->pendingCount = IntValue(n);
}

// The entries of the open block, in the order they were pushed; then they
// are taken off the stack.  An error leaves them all in place.
template <INT block, CARD k, class F>
void EndBlock(PS2Root root, F each) {
  // The parameter k is the number of operands in an entry: 2 for a single code with its value, 3
  // for a range.
  PrivateRep *p = GetPrivate(root);
  CMapSupport::CMap m = BuildingCMap(p);
  if (m == nullptr || p->pendingBegin != block) Fail(invalidfont);
  // Computed in 64 bits: a count near 2^31 times 3 would overflow an INT and could slip past the
  // comparison with the stack.
  int64_t need = int64_t{p->pendingCount} * k;
  if (need > root->opCount) Fail(invalidfont);
  // With count 2, k 3 and seven objects on the stack, need is 6 and d is 1: the entries start at
  // positions 1 and 4, and the object at 0 belongs to the program.
  CARD d = root->opCount - static_cast<CARD>(need);
  for (CARD i = 0; i < static_cast<CARD>(p->pendingCount); i++) each(m, root->opStack + d + k * i);
  // Comes after the loop, since an error in an entry leaves through here without popping.
  root->opCount = d;
}

void EndCodeSpace(PS2Root root) {
  EndBlock<kCodeSpace, 2>(root, [](CMapSupport::CMap m, PS2Object *e) {
    CMapSupport::AddCodeRange(m, CodeFromObject(e[0]), CodeFromObject(e[1]));
  });
}
// Chooses the table by the type of the destination: a string is a code, a name is a glyph. The
// flag arrays is set for bfrange, where an array of glyph names may stand for the range; for
// bfchar an array is a typecheck.
void AddBf(CMapSupport::CMap m, CMapSupport::Code lo, CMapSupport::Code hi, PS2Object dst, bool arrays) {
  if (TypeOf(dst) == stringType) {
    // Destinations longer than a code (ToUnicode CMaps) are kept whole.
    if (Length(dst) > 4) CMapSupport::AddLongCodeTrans(m, lo, hi, SimpleString(dst));
    else CMapSupport::AddCodeTrans(m, lo, hi, CodeFromObject(dst));
  } else if (TypeOf(dst) == nameType) {
    CMapSupport::AddGlyphTrans(m, lo, hi, SimpleName(dst));
  } else if (arrays && TypeOf(dst) == arrayType) {
    if (Access(dst) < readOnly) PI::AccessCheck();
    // The names are converted one by one into a parser array in the same order, and the table gets
    // the array as a single value.
    SP::Object a = SP::ArrayCreate(Length(dst));
    for (CARD i = 0; i < Length(dst); i++) {
      PS2Object e = PI::ArrayGet(dst, i);
      if (TypeOf(e) != nameType) PI::TypeCheck();
      SP::Elements(a)[i] = SimpleName(e);
    }
    CMapSupport::AddGlyphTrans(m, lo, hi, a);
  } else {
    PI::TypeCheck();
  }
}
void EndBfChar(PS2Root root) {
  EndBlock<kBfChar, 2>(root, [](CMapSupport::CMap m, PS2Object *e) {
    // A single character is entered as a range whose ends are the same code, so chars and ranges
    // share one table call.
    CMapSupport::Code c = CodeFromObject(e[0]);
    AddBf(m, c, c, e[1], false);
  });
}
void EndBfRange(PS2Root root) {
  EndBlock<kBfRange, 3>(root, [](CMapSupport::CMap m, PS2Object *e) {
    AddBf(m, CodeFromObject(e[0]), CodeFromObject(e[1]), e[2], true);
  });
}
void EndCIDChar(PS2Root root) {
  EndBlock<kCIDChar, 2>(root, [](CMapSupport::CMap m, PS2Object *e) {
    CMapSupport::Code c = CodeFromObject(e[0]);
    CMapSupport::AddCIDTrans(m, c, c, CIDFromObject(e[1]));
  });
}
void EndCIDRange(PS2Root root) {
  EndBlock<kCIDRange, 3>(root, [](CMapSupport::CMap m, PS2Object *e) {
    CMapSupport::AddCIDTrans(m, CodeFromObject(e[0]), CodeFromObject(e[1]), CIDFromObject(e[2]));
  });
}
void EndNotDefChar(PS2Root root) {
  EndBlock<kNotDefChar, 2>(root, [](CMapSupport::CMap m, PS2Object *e) {
    // The same one-code range as for bfchar, entered in the notdef table.
    CMapSupport::Code c = CodeFromObject(e[0]);
    CMapSupport::AddNotDef(m, c, c, CIDFromObject(e[1]));
  });
}
void EndNotDefRange(PS2Root root) {
  EndBlock<kNotDefRange, 3>(root, [](CMapSupport::CMap m, PS2Object *e) {
    CMapSupport::AddNotDef(m, CodeFromObject(e[0]), CodeFromObject(e[1]), CIDFromObject(e[2]));
  });
}

void ValidateCIDSystemInfo(PS2Object d) {
  // Missing entries are accepted here; only an entry of the wrong type is refused. MakeCIDFromDict
  // is stricter with the CIDSystemInfo of a CIDFont.
  PS2Object r = PI::DictGetTextNoError(d, Text("Registry"));
  PS2Object o = PI::DictGetTextNoError(d, Text("Ordering"));
  PS2Object s = PI::DictGetTextNoError(d, Text("Supplement"));
  if ((!IsNil(r) && TypeOf(r) != stringType) || (!IsNil(o) && TypeOf(o) != stringType) ||
      (!IsNil(s) && TypeOf(s) != integerType))
    Fail(invalidfont);
}

// Reads and checks the dictionary's entries first and fills in the table afterwards. An error in
// CMapName, CIDSystemInfo or XUID therefore leaves the table and the kind untouched, and endcmap
// can be run again once the entry is put right.
void EndCMap(PS2Root root) {
  PrivateRep *p = GetPrivate(root);
  CMapSupport::CMap m = BuildingCMap(p);
  if (m == nullptr || p->kind != kCMapBegun) Fail(invalidfont);
  PS2Object d = root->currentDict;
  PS2Object name = PI::DictGetText(d, Text("CMapName"));
  if (TypeOf(name) != nameType) PI::TypeCheck();
  INT type = IntFromEntry(d, "CMapType", 0);
  REAL version = RealFromEntry(d, "CMapVersion", 0.0f);
  INT uidOffset = IntFromEntry(d, "UIDOffset", 0);
  INT wMode = IntFromEntry(d, "WMode", 0);
  PS2Object info = PI::DictGetTextNoError(d, Text("CIDSystemInfo"));
  // For a single CIDSystemInfo dictionary the count set by the table operators stands; an array
  // replaces it by its length, so an array of three gives 3.
  INT components = m->componentCount;
  if (TypeOf(info) == dictType) {
    ValidateCIDSystemInfo(info);
  } else if (TypeOf(info) == arrayType) {
    components = static_cast<INT>(Length(info));
    for (CARD i = 0; i < Length(info); i++) {
      PS2Object e = PI::ArrayGet(info, i);
      if (TypeOf(e) == dictType) ValidateCIDSystemInfo(e);
      else if (TypeOf(e) != nullType) Fail(invalidfont);
    }
  } else {
    Fail(invalidfont);
  }
  CMapSupport::IntsRep *xuid = IntSeqFromArray(PI::DictGetTextNoError(d, Text("XUID")));
  m->name = SimpleName(name);
  m->cmapType = type;
  m->version = version;
  m->uidOffset = uidOffset;
  m->wMode = wMode;
  // Boxed rather than converted, so DictFromCMapData can give back the very object the program
  // supplied.
  m->systemInfo = Boxed(info);
  m->componentCount = components;
  m->xuid = xuid;
  p->kind = kCMapDone;
  PI::DictPutText(root, d, Text(".Implementation"), ObjectFromRef(m));
  // The table is closed after name, type, version and writing mode are in it.
  CMapSupport::EndCMap(m);
}

// The CMap operators that report the tables' own failures as a bad font.
template <class F>
void TableCall(F body) {
  // Raises after the Catch has ended, as ReaderErrors does. Errors other than the tables' own,
  // PostScript errors among them, pass through unchanged.
  bool failed = false;
  (void)ZM::Catch(body, [&](const ZM::Raised &r) {
    return r.Is(CMapSupport::Error) ? (failed = true, ZM::UnwindWith(1)) : ZM::Reject();
  });
  if (failed) Fail(invalidfont);
}

// Looks the CMap up through the findresource operator, so a resource file is loaded on demand, and
// then builds on its table. An operand that is not a name, or a record without a CMap table, is a
// typecheck; a found dictionary without a native table is a rangecheck.
void UseCMap(PS2Root root) {
  PrivateRep *p = GetPrivate(root);
  PS2Object name = PI::Pop(root);
  CMapSupport::CMap m = BuildingCMap(p);
  if (TypeOf(name) != nameType || m == nullptr) PI::TypeCheck();
  PS2Object found = FindResource(root, "CMap", name);
  if (TypeOf(found) != dictType) PI::TypeCheck();
  CMapSupport::CMap used = CMapFromDict(found);
  if (used == nullptr) PI::RangeCheck();
  TableCall([&] { CMapSupport::UseCMap(m, used); });
}
// Fetches the two things usefont and beginusematrix need: the table, through m, and the font
// number, which must lie in 0 through 65535.
CARD FontNumber(PS2Root root, CMapSupport::CMap *m) {
  PrivateRep *p = GetPrivate(root);
  PS2Object n = PI::Pop(root);
  *m = BuildingCMap(p);
  if (TypeOf(n) != integerType || *m == nullptr) PI::TypeCheck();
  if (IntValue(n) < 0 || IntValue(n) > 65535) PI::RangeCheck();
  return static_cast<CARD>(IntValue(n));
}
void UseFont(PS2Root root) {
  CMapSupport::CMap m = nullptr;
  CARD n = FontNumber(root, &m);
  TableCall([&] { CMapSupport::UseFont(m, n); });
}
void BeginUseMatrix(PS2Root root) {
  CMapSupport::CMap m = nullptr;
  CARD n = FontNumber(root, &m);
  TableCall([&] { CMapSupport::BeginUseMatrix(m, n); });
}
void EndUseMatrix(PS2Root root) {
  PrivateRep *p = GetPrivate(root);
  PS2Object a = PI::Pop(root);
  CMapSupport::CMap m = BuildingCMap(p);
  if (TypeOf(a) != arrayType || m == nullptr) PI::TypeCheck();
  // Converted outside TableCall, so a bad matrix keeps its own typecheck or rangecheck and does
  // not become invalidfont.
  Transformation t = MatrixFromArray(a);
  TableCall([&] { CMapSupport::EndUseMatrix(m, t); });
}

void BeginRearrangedFont(PS2Root root) {
  // The font begins its own record, as begincmap does for a CMap.
  PrivateRep *p = PrivateFromDict(root->currentDict);
  // A record already in the dictionary is reused, and the test on cmap and kind below then decides
  // whether it is still fresh.
  if (p == nullptr) {
    p = ZM::New<PrivateRep>();
    SetPrivate(root, p, root->currentDict);
  }
  PS2Object fonts = PI::Pop(root);
  PS2Object name = PI::Pop(root);
  if (p->cmap != nullptr || p->kind != kNew) Fail(invalidfont);
  if (TypeOf(fonts) != arrayType) PI::TypeCheck();
  CMapSupport::ObjectsRep *seq = CMapSupport::NewObjects(static_cast<INT>(Length(fonts)));
  // The elements are kept as they are and not checked here.
  for (CARD i = 0; i < Length(fonts); i++) seq->items[i] = Boxed(PI::ArrayGet(fonts, i));
  if (TypeOf(name) != nameType) PI::TypeCheck();
  p->cmap = CMapSupport::BeginRearranged(SimpleName(name), seq);
  p->kind = kRearrangedBegun;
}
void EndRearrangedFont(PS2Root root) {
  PrivateRep *p = GetPrivate(root);
  if (p->kind != kRearrangedBegun) Fail(invalidfont);
  CMapSupport::EndRearranged(static_cast<CMapSupport::CMap>(p->cmap));
  p->kind = kRearrangedEnded;
  Fail(unimplemented);
}

// ---- StartData and the CIDFont keys ----
void ReadSubFont(CIDSupport::CIDFont f, PS2Root root, PS2Object fd, INT index) {
  // Fills one sub-font from an element of FDArray. The position in the array goes into the record,
  // because glyph data refer to a sub-font by that number.
  CIDSupport::SubFont s = CIDSupport::NewSubFont(f);
  s->fdIndex = index;
  s->cidFont = f;
  Type1Font::Type1Data t = s->type1Data;
  std::string name;
  if (!TextOf(PI::DictGetText(fd, Text("FontName")), &name)) PI::TypeCheck();
  t->fontName = Atom::MakeAtom(RopeOf(name));
  t->fontType = IntFromEntry(fd, "FontType", 1);
  t->paintType = IntFromEntry(fd, "PaintType", 0);
  // The container applies a matrix of 0.001 itself, so the usual FontMatrix [0.001 0 0 0.001 0 0]
  // has to become the identity here; otherwise the glyphs would be scaled down twice.
  Transformation m = IT::PostScale(MatrixFromArray(PI::DictGetText(fd, Text("FontMatrix"))), 1000.0f);
  t->fontMatrix = m;
  // The sub-font's own matrix as the container applies it.
  if (PI::DictAccess(fd) == unlimited) PI::DictPutText(root, fd, Text("FontMatrix"), FP::ArrayFromMatrix(root, m));
  PS2Object priv = PI::DictGetText(fd, Text("Private"));
  if (TypeOf(priv) != dictType) PI::TypeCheck();
  s->subrMapOffset = IntFromEntry(priv, "SubrMapOffset", 0);
  s->sdBytes = IntFromEntry(priv, "SDBytes", 0);
  s->subrCount = IntFromEntry(priv, "SubrCount", 0);
  INT lenIV = IntFromEntry(priv, "lenIV", 4);
  // A value that does not fit is replaced by 4, the Type 1 default, and raises no error; a lenIV
  // of -1 thus becomes 4.
  s->lenIV = lenIV < 0 || lenIV > 255 ? 4 : lenIV;
  // SDBytes is the width in bytes of an offset, so more than 4 could not be held in 32 bits.
  if (s->subrMapOffset < 0 || s->sdBytes < 0 || s->sdBytes > 4 || s->subrCount < 0) PI::RangeCheck();
  t->blueValues = RealArrayFromEntry(priv, "BlueValues", nullptr);
  // The value already in the new record is the default, so a missing key leaves it alone.
  t->blueScale = RealFromEntry(priv, "BlueScale", t->blueScale);
  t->blueFuzz = RealFromEntry(priv, "BlueFuzz", t->blueFuzz);
  t->blueShift = RealFromEntry(priv, "BlueShift", t->blueShift);
  t->stdHW = RealFromEntry(priv, "StdHW", t->stdHW);
  t->stdVW = RealFromEntry(priv, "StdVW", t->stdHW);
  t->stemSnapH = RealArrayFromEntry(priv, "StemSnapH", nullptr);
  t->stemSnapV = RealArrayFromEntry(priv, "StemSnapV", nullptr);
  // Comes last, when the fields of the sub-font have their values.
  CIDSupport::SetSubFont(s);
}

// Builds the native CIDFont from the program's dictionary. The caller must have set dataOffset and
// binary in p before, since both are copied here. Errors are raised before StartData stores the
// record, so a refused dictionary gets no ".Implementation".
CIDSupport::CIDFont MakeCIDFromDict(PS2Root root, PrivateRep *p, PS2Object dict) {
  auto *d = ZM::New<CIDSupport::CIDDataRep>();
  auto *f = ZM::New<CIDSupport::CIDFontRep>();
  f->fontMatrix = IT::Scale(0.001f);
  f->data = d;
  // Ties the record to its dictionary, so that DictFromCIDFontData returns this one and does not
  // make another.
  d->fontDict = Boxed(dict);
  d->dataOffset = p->dataOffset;
  d->hexData = !p->binary;
  PS2Object o = PI::DictGetTextNoError(dict, Text("CDevproc"));
  if (!IsNil(o)) {
    if (TypeOf(o) != arrayType) PI::TypeCheck();
    d->cdevProc = Boxed(o);
  }
  o = PI::DictGetText(dict, Text("CIDCount"));
  if (TypeOf(o) != integerType) PI::TypeCheck();
  if (IntValue(o) < 0) PI::RangeCheck();
  d->cidCount = IntValue(o);
  std::string name;
  if (!TextOf(PI::DictGetText(dict, Text("CIDFontName")), &name)) PI::TypeCheck();
  f->name = RopeOf(name);
  d->cidFontType = IntFromEntry(dict, "CIDFontType", 0);
  d->cidFontVersion = RealFromEntry(dict, "CIDFontVersion", 0.0f);
  d->cidMapOffset = IntFromEntry(dict, "CIDMapOffset", 0);
  if (d->cidMapOffset < 0) PI::RangeCheck();
  PS2Object info = PI::DictGetText(dict, Text("CIDSystemInfo"));
  if (TypeOf(info) != dictType) PI::TypeCheck();
  PS2Object reg = PI::DictGetText(info, Text("Registry"));
  PS2Object ord = PI::DictGetText(info, Text("Ordering"));
  PS2Object sup = PI::DictGetText(info, Text("Supplement"));
  if (TypeOf(reg) != stringType || TypeOf(ord) != stringType || TypeOf(sup) != integerType) PI::TypeCheck();
  d->registry = PI::RopeFromString(reg);
  d->ordering = PI::RopeFromString(ord);
  d->supplement = IntValue(sup);
  PS2Object fdArray = PI::DictGetText(dict, Text("FDArray"));
  if (TypeOf(fdArray) != arrayType) PI::TypeCheck();
  d->fdBytes = IntFromEntry(dict, "FDBytes", 1);
  d->gdBytes = IntFromEntry(dict, "GDBytes", 3);
  // FDBytes and GDBytes are field widths in the CID map, of at most four bytes. With the defaults
  // 1 and 3 an entry of the map takes 4 bytes.
  if (d->fdBytes < 0 || d->fdBytes > 4 || d->gdBytes < 0 || d->gdBytes > 4) PI::RangeCheck();
  d->uidBase = IntFromEntry(dict, "UIDBase", 0);
  PS2Object bbox = PI::DictGetText(dict, Text("FontBBox"));
  if (TypeOf(bbox) != arrayType) PI::TypeCheck();
  if (Length(bbox) != 4) PI::RangeCheck();
  for (CARD i = 0; i < 4; i++) {
    PS2Object e = PI::ArrayGet(bbox, i);
    if (TypeOf(e) != integerType && TypeOf(e) != realType) PI::RangeCheck();
    f->fontBBox[i] = RealOf(e);
  }
  // FontInfo has to be present as a dictionary, but nothing is read from it.
  if (TypeOf(PI::DictGetText(dict, Text("FontInfo"))) != dictType) PI::TypeCheck();
  d->xuid = IntSeqFromArray(PI::DictGetTextNoError(dict, Text("XUID")));
  INT n = static_cast<INT>(Length(fdArray));
  // Both lists get the full length of FDArray before the first sub-font is read. An element that
  // is not a dictionary is passed over, and the ones after it keep their index.
  f->subFontFonts = CIDSupport::NewFonts(n);
  d->subFonts = CIDSupport::NewSubFonts(n);
  for (INT i = 0; i < n; i++) {
    PS2Object fd = PI::ArrayGet(fdArray, static_cast<CARD>(i));
    if (TypeOf(fd) == dictType) ReadSubFont(f, root, fd, i);
  }
  return f;
}

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The index just after (Hex) data that stands for count bytes: the digits
// with the white space between them and a closing ">".
INT SkipHexData(IO::STREAM s, INT count) {
  // Two digits a byte, counted in 64 bits because twice a large count does not fit an INT. For
  // count 3 the text "0A 1B 2C>" uses up six digits, the spaces and the ">".
  int64_t digits = 2 * int64_t{count};
  while (digits > 0 && !IO::EndOf(s)) {
    CHAR c = IO::GetChar(s);
    // While digits are still owed, a character that is neither digit nor white space is a
    // rangecheck; that includes a ">" that comes too early.
    if (HexDigit(static_cast<uint8_t>(c)) >= 0) digits--;
    else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\0') PI::RangeCheck();
  }
  // The input ended before the promised number of digits.
  if (digits > 0) PI::RangeCheck();
  while (!IO::EndOf(s)) {
    // Peeks and takes the character only when it is white space or the ">", so that the first
    // character of the PostScript text after the data is left for the scanner.
    CHAR c = IO::PeekChar(s);
    if (c == '>') {
      (void)IO::GetChar(s);
      break;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f') break;
    (void)IO::GetChar(s);
  }
  return IO::GetIndex(s);
}

// Ends the PostScript part of a CIDFont file. It records where the data start in the current file,
// builds the native font from the current dictionary, moves the input past the data and defines
// the font. The data are not copied into VM; the record holds a handle on the host file and the
// offset.
void StartData(PS2Root root) {
  PS2Object dict = root->currentDict;
  auto *p = ZM::New<PrivateRep>();
  SetPrivate(root, p, dict);
  // The count lies on top and the type string, (Binary) or (Hex), below it.
  PS2Object count = PI::Pop(root);
  if (TypeOf(count) != integerType) PI::TypeCheck();
  p->dataLength = IntValue(count);
  PS2Object type = PI::Pop(root);
  if (TypeOf(type) != stringType) PI::TypeCheck();
  std::string t = PS2OperandHelpers::Chars(type);
  if (t == "Binary") p->binary = true;
  else if (t == "Hex") p->binary = false;
  else PI::RangeCheck();
  // A negative count would move the input backwards.
  if (p->dataLength < 0) PI::RangeCheck();
  p->kind = kCIDFont;
  PS2Object file = root->currentFile;
  // The data are taken from the file being executed, so a program run from a string or a procedure
  // without a current file cannot use this operator.
  IO::STREAM s = TypeOf(file) == fileType && file.ref != nullptr ? PI::FileRecord(file)->stream : nullptr;
  if (s == nullptr) Fail(unimplemented);
  ROPE host = nullptr;
  bool failed = false;
  (void)ZM::Catch(
      [&] {
        // Since the font refers to its data by file name and offset, the stream must belong to a
        // file with a host name. A stream of another sort is reported as unimplemented.
        PFS::OpenFile of = PFS::OpenFileFromStream(s);
        PFS::FileInfoRecord info = PFS::GetInfo(of);
        host = PFS::PFSNameToUnixName(info.fullFName);
      },
      [&](const ZM::Raised &r) {
        return r.Is(IO::Error) || r.Is(PFS::Error) ? (failed = true, ZM::UnwindWith(1)) : ZM::Reject();
      });
  if (failed || host == nullptr) Fail(unimplemented);
  // Taken before the input is moved; both the offset in the record and the end of binary data are
  // counted from here.
  INT start = IO::GetIndex(s);
  p->dataOffset = start;
  // The data must lie inside the file.
  INT length = -1;
  (void)ZM::Catch([&] { length = IO::GetLength(s); },
                  [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  // Start 1000 and count 5000 need a file of at least 6000 bytes. The sum is made in 64 bits so
  // that a huge count cannot wrap round and pass. Hex data are checked by SkipHexData as it reads.
  if (p->binary && (length < 0 || int64_t{start} + p->dataLength > length)) PI::RangeCheck();
  CIDSupport::CIDFont f = MakeCIDFromDict(root, p, dict);
  p->cidFont = f;
  p->cidData = f->data;
  f->data->file = FileMapper::CreateHandle(host, false);
  // Without this step the interpreter would go on to scan the font data as PostScript.
  if (p->binary) IO::SetIndex(s, start + p->dataLength);
  else (void)SkipHexData(s, p->dataLength);
  // Has to precede AddNewCIDFont, which makes the dictionary read-only.
  PI::DictPutText(root, dict, Text(".Implementation"), ObjectFromRef(f));
  (void)AddNewCIDFont(root, PI::DictGetText(dict, Text("CIDFontName")), dict, true);
  // Takes two dictionaries off the stack, by convention the CIDFont's own and the CIDInit
  // procedure set the file began before it. The work above uses the local dict, so nothing after
  // this point depends on the current dictionary.
  PI::End(root);
  PI::End(root);
}

// ---- composefont ----
void ComposeFont(PS2Root root) {
  // Operands are the font's name, a CMap (by name or as a dictionary) and an array of fonts, the
  // array on top. The result is a composite font, a FontType 0 dictionary, handed to definefont,
  // which leaves the font on the stack.
  PS2Object array = PI::PopArray(root);
  if (Access(array) < readOnly) PI::AccessCheck();
  CARD n = Length(array);
  PS2Object cmapOperand = PI::Pop(root);
  PS2Object key = PI::Pop(root);
  PS2Object cmap{};
  if (TypeOf(cmapOperand) == nameType || TypeOf(cmapOperand) == stringType) cmap = FindResource(root, "CMap", cmapOperand);
  else if (TypeOf(cmapOperand) == dictType) cmap = cmapOperand;
  else PI::TypeCheck();
  if (TypeOf(cmap) != dictType) PI::TypeCheck();
  // Room for the CMap's entries, the eight put below and one more.
  CARD size = PI::DictLength(cmap) + 9;
  if (size > 65536) Fail(limitcheck);
  PS2Object font = PI::DictCreate(root, size);
  PS2Object fdep = PI::ArrayCreate(root, n);
  PS2Object encoding = PI::ArrayCreate(root, n);
  PS2Object matrix = FP::ArrayFromMatrix(root, IT::Scale(1.0f));
  for (CARD i = 0; i < n; i++) {
    PS2Object e = PI::ArrayGet(array, i);
    if (TypeOf(e) == nameType || TypeOf(e) == stringType) {
      PS2Object found = FindResource(root, "CIDFont", e);
      // A name is tried as a CIDFont first and as an ordinary font when that look-up gives no
      // dictionary. An element that is already a font goes into FDepVector as it stands.
      if (TypeOf(found) != dictType) found = FindResource(root, "Font", e);
      if (TypeOf(found) == dictType) e = found;
    }
    PI::ArrayPut(root, fdep, i, e);
    // Entry i of Encoding is i, so font number i of the CMap selects element i of the array.
    PI::ArrayPut(root, encoding, i, PI::ObjectFromInt(static_cast<INT>(i)));
  }
  // Read from the CMap before the copy; a missing or non-integer WMode means 0, horizontal
  // writing.
  PS2Object w = PI::DictGetTextNoError(cmap, Text("WMode"));
  INT wMode = TypeOf(w) == integerType ? IntValue(w) : 0;
  // Copied first, so that the entries below replace the CMap's own of the same name. The CMap
  // dictionary itself is not changed.
  PI::DictCopy(root, font, cmap);
  // The font holds a copy of the CMap's entries, ".Implementation" among them, and so can serve as
  // its own CMap.
  PI::DictPutText(root, font, Text("CMap"), font);
  PI::DictPutText(root, font, Text("Encoding"), encoding);
  PI::DictPutText(root, font, Text("FDepVector"), fdep);
  // FMapType 9 is the PostScript mapping in which a CMap chooses font and character.
  PI::DictPutText(root, font, Text("FMapType"), PI::ObjectFromInt(9));
  PI::DictPutText(root, font, Text("FontMatrix"), matrix);
  PI::DictPutText(root, font, Text("FontName"), key);
  PI::DictPutText(root, font, Text("FontType"), PI::ObjectFromInt(0));
  PI::DictPutText(root, font, Text("WMode"), PI::ObjectFromInt(wMode));
  PI::Push(root, key);
  PI::Push(root, font);
  ExecSystem(root, "definefont");
}

// ---- per instance ----
void RegisterOperators(PS2Root root, REF) {
  // Read once per instance, as it starts. Turning the switch on later has no effect on an instance
  // that is already running.
  if (!Enabled()) return;
  // The procedure set and its operators are made in global VM, so that they outlive a restore and
  // can be found in either VM mode.
  PS2Resource::InMode(root, true, [&] {
    PS2Object procSet = PI::DictCreate(root, 31);
    struct Row {
      const char *name;
      OperatorProc proc;
    };
    const Row rows[] = {
        {"StartData", ZM::ProcOf<&StartData>()},
        {"usecmap", ZM::ProcOf<&UseCMap>()},
        {"usefont", ZM::ProcOf<&UseFont>()},
        {"beginusematrix", ZM::ProcOf<&BeginUseMatrix>()},
        {"endusematrix", ZM::ProcOf<&EndUseMatrix>()},
        {"begincodespacerange", ZM::ProcOf<&BeginBlock<kCodeSpace>>()},
        {"endcodespacerange", ZM::ProcOf<&EndCodeSpace>()},
        {"begincmap", ZM::ProcOf<&BeginCMap>()},
        {"endcmap", ZM::ProcOf<&EndCMap>()},
        {"beginbfchar", ZM::ProcOf<&BeginBlock<kBfChar>>()},
        {"endbfchar", ZM::ProcOf<&EndBfChar>()},
        {"beginbfrange", ZM::ProcOf<&BeginBlock<kBfRange>>()},
        {"endbfrange", ZM::ProcOf<&EndBfRange>()},
        {"begincidchar", ZM::ProcOf<&BeginBlock<kCIDChar>>()},
        {"endcidchar", ZM::ProcOf<&EndCIDChar>()},
        {"begincidrange", ZM::ProcOf<&BeginBlock<kCIDRange>>()},
        {"endcidrange", ZM::ProcOf<&EndCIDRange>()},
        {"beginnotdefchar", ZM::ProcOf<&BeginBlock<kNotDefChar>>()},
        {"endnotdefchar", ZM::ProcOf<&EndNotDefChar>()},
        {"beginnotdefrange", ZM::ProcOf<&BeginBlock<kNotDefRange>>()},
        {"endnotdefrange", ZM::ProcOf<&EndNotDefRange>()},
        {"beginrearrangedfont", ZM::ProcOf<&BeginRearrangedFont>()},
        {"endrearrangedfont", ZM::ProcOf<&EndRearrangedFont>()},
    };
    for (const Row &r : rows) RegisterOper(root, procSet, r.name, r.proc);
    (void)DefineResource(root, "ProcSet", Name(root, "CIDInit"), procSet);
    // composefont goes into systemdict, not into CIDInit, since programs call it without beginning
    // the procedure set.
    RegisterOper(root, root->systemDict, "composefont", ZM::ProcOf<&ComposeFont>());
  });
  // Outside InMode, because InitCategory switches between global and local VM itself.
  InitCategory(root, &cidIdentity);
  InitCategory(root, &cmapIdentity);
}

void Start() {
  // Creates the switch cells with their defaults, CID support being off, makes them known to
  // SystemSwitch, and registers RegisterOperators to run for each interpreter instance.
  st.group = Atom::MakeAtom(R("PS2"));
  st.enableCID = Atom::MakeAtom(R("enableCID"));
  st.cmapPrefix = Atom::MakeAtom(R("cmapPrefix"));
  st.cidPrefix = Atom::MakeAtom(R("cidPrefix"));
  st.enable = ZM::New<BOOL>();
  *st.enable = false;
  st.cmapCell = ZM::New<ROPE>();
  *st.cmapCell = R("/imagerfonts/zenth/cmap/");
  st.cidCell = ZM::New<ROPE>();
  *st.cidCell = R("/imagerfonts/zenth/cid/");
  SystemSwitch::Define(st.group, st.cidPrefix, st.cidCell, R("prefix for CID lookup"));
  SystemSwitch::Define(st.group, st.cmapPrefix, st.cmapCell, R("prefix for CMap lookup"));
  SystemSwitch::Define(st.group, st.enableCID, st.enable, R("enable/disable CID support"));
  // Comes after the switches are defined, so that the values are in place when an instance asks
  // for them.
  PS2Plus::PostInitRegister(ZM::ProcOf<&RegisterOperators>(), nullptr);
}
// Holds Start until it is asked for; the run entry below does so with Ensure.
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2CIDParser

extern "C" void ZM_install_PS2CIDParserImpl() { ZM::DeclareProgram("PS2CIDParserImpl", {}); }
extern "C" void ZM_run_PS2CIDParserImpl() { PS2CIDParser::start.Ensure(); }
