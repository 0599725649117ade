// The language operators of the level 1 interpreter, continued: array,
// dictionary and string operators, relational, bitwise, type, attribute and
// conversion operators, the file operators, and the VM, bind and time
// operators.

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Atom.h"
#include "BasicTime.h"
#include "CompareOperators.h"
#include "DeltaResource.h"
#include "HostConfinement.h"
#include "HostFiles.h"
#include "HostLib.h"
#include "IO.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "PFS.h"
#include "PS.h"
#include "PSInterpreter.h"
#include "PSOperators.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSOperators {

using namespace PSPrelude;

// Adds the & itself, so entries give the bare function name. It expects a variable called root in
// scope.
#define R(name, f) PI::RegisterOperator(root, PI::TextFromChars(name), ZM::ProcOf<&f>())

namespace {

// For operands taken with the untyped Pop, as in CvS and StatusOp, where no access was demanded at
// the pop.
inline void Readable(const PSObject &o) {
  if (Access(o) < readOnly) PI::AccessCheck();
}

// ---- arrays, dictionaries, strings ----

INT PopCount(Root root, CARD limit) {
  INT n = PI::PopInt(root);
  // Called for its rangecheck alone. Once it returns, n is between 0 and limit, so the callers'
  // casts to CARD keep the value.
  InRange(n, limit);
  return n;
}

void ArrayOp(Root root) { PI::Push(root, PI::ArrayCreate(root, static_cast<CARD>(PopCount(root, kArrayLimit)))); }
// The operand is the capacity asked for, held to the same limit as an array's length.
void DictOp(Root root) { PI::Push(root, PI::DictCreate(root, static_cast<CARD>(PopCount(root, kArrayLimit)))); }
void StringOp(Root root) { PI::Push(root, PI::StringCreate(root, static_cast<CARD>(PopCount(root, kStringLimit)))); }
void PackedArrayOp(Root root) {
  PI::Push(root, PI::PackedArrayCreate(root, static_cast<CARD>(PopCount(root, kArrayLimit))));
}

void EndArray(Root root) {
  INT n = PI::CountToMark(root);
  // Too many elements is a limitcheck here, whereas an oversized operand to array is a rangecheck.
  // The test precedes the creation, so a refused array costs no storage.
  if (n > static_cast<INT>(kArrayLimit)) CommonError(limitcheck);
  PSObject a = PI::ArrayCreate(root, static_cast<CARD>(n));
  // With nothing above the mark there is nothing to move: the mark is removed and the empty array
  // takes its place.
  if (n == 0) {
    PI::PopMark(root);
    PI::Push(root, a);
    return;
  }
  // Hands over the new array's storage, the element count and the array object, so that the
  // elements and the mark give way to the array in one step.
  PI::Stack::CollapseToMark(root, PI::ArrayElements(a), static_cast<CARD>(n), a);
}

void EndDict(Root root) {
  INT k = PI::CountToMark(root);
  // An odd count leaves a key without a value.
  if ((k & 1) != 0) PI::RangeCheck();
  if (k / 2 > static_cast<INT>(kArrayLimit)) CommonError(limitcheck);
  PSObject d = PI::DictCreate(root, static_cast<CARD>(k / 2));
  CARD top = root->opCount;
  // Index of the mark in the operand array. With opCount 7 and k 4 it is 2, the pairs lie at 3, 4
  // and 5, 6, and afterwards opCount is 3 with the dictionary at 2.
  CARD mark = top - 1 - static_cast<CARD>(k);
  // Pairs are stored from the bottom up, so of two equal keys the later one is stored last. The
  // operands stay on the stack until all of them are in.
  for (CARD i = 0; i < static_cast<CARD>(k); i += 2)
    PI::DictPut(root, d, root->opItems[mark + 1 + i], root->opItems[mark + 2 + i]);
  root->opCount = mark + 1;
  root->opItems[mark] = d;
}

void ALoadOp(Root root) {
  switch (TypeOf(Peek(root, 0))) {
    case arrayType: {
      // The array has to come off before its elements are spread, and goes back above them
      // afterwards.
      PSObject a = PI::PopArray(root, readOnly);
      PI::ALoad(root, a);
      PI::Push(root, a);
      return;
    }
    case packedArrayType: {
      PSObject a = PI::PopPackedArray(root, readOnly);
      PI::PackedALoad(root, a);
      PI::Push(root, a);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void AStoreOp(Root root) {
  // Popping the array first leaves its future elements at the top of the stack, where AStore takes
  // them.
  PSObject a = PI::PopArray(root, unlimited);
  PI::AStore(root, a);
  PI::Push(root, a);
}

void SetPacking(Root root) {
  bool on = PI::PopBool(root);
  // The current save level is passed along with the new setting.
  SetPackingBit(root->packing, root->saveLevel, on);
}
void CurrentPackingOp(Root root) { PI::PushBool(root, CurrentPacking(root)); }

void MaxLength(Root root) { PI::PushInt(root, static_cast<INT>(PI::DictMaxLength(PI::PopDict(root, readOnly)))); }
void BeginOp(Root root) { PI::Begin(root, PI::PopDict(root, readOnly)); }
void EndOp(Root root) { PI::End(root); }
void Def(Root root) {
  PSObject v = PI::Pop(root);
  PSObject k = PI::Pop(root);
  // The current dictionary was not taken through PopDict, so its access is tested by hand before
  // the store.
  if (PI::DictAccess(root->currentDict) != unlimited) PI::AccessCheck();
  PI::DictPut(root, root->currentDict, k, v);
}
void LoadOp(Root root) { PI::Push(root, PI::Load(root, PI::Pop(root))); }
void StoreOp(Root root) {
  PSObject v = PI::Pop(root);
  PSObject k = PI::Pop(root);
  PI::Store(root, k, v);
}
void KnownOp(Root root) {
  PSObject k = PI::Pop(root);
  PSObject d = PI::PopDict(root, readOnly);
  PI::PushBool(root, PI::Known(d, k));
}
void WhereOp(Root root) {
  PI::WhereResult w = PI::Where(root, PI::Pop(root));
  // The dictionary is pushed only when the key was found; otherwise false stands alone.
  if (w.found) PI::Push(root, w.dict);
  PI::PushBool(root, w.found);
}
void CurrentDict(Root root) { PI::Push(root, root->currentDict); }
void CountDictStack(Root root) { PI::PushInt(root, static_cast<INT>(root->dictCount)); }
void DictStackOp(Root root) { PI::Push(root, PI::DictStack(root, PI::PopArray(root, unlimited))); }

void SearchOp(Root root, bool anchored) {
  // The string sought lies on top, the one searched under it.
  PSObject seek = PI::PopString(root, readOnly);
  PSObject s = PI::PopString(root, readOnly);
  PI::SearchResult r = PI::Search(s, seek, anchored);
  // On a miss the searched string goes back unchanged under false.
  if (!r.found) {
    PI::Push(root, s);
    PI::PushBool(root, false);
    return;
  }
  // For (abcdef) (cd) search, n is 6, k is 2 and p is 2. The pushes are (ef) from 4, (cd) from 2
  // and (ab) from 0, then true.
  INT n = static_cast<INT>(Length(s)), k = static_cast<INT>(Length(seek)), p = static_cast<INT>(r.position);
  PI::Push(root, PI::StringGetInterval(s, p + k, n - p - k));
  PI::Push(root, PI::StringGetInterval(s, p, k));
  // An anchored match begins at the start of the string, so there is no part before it to return.
  if (!anchored) PI::Push(root, PI::StringGetInterval(s, 0, p));
  PI::PushBool(root, true);
}
void AnchorSearch(Root root) { SearchOp(root, true); }
void SearchOpR(Root root) { SearchOp(root, false); }

// ---- relational, bitwise, type, attribute, conversion ----

bool Equal(PSObject a, PSObject b) { return Same(a, b) || PI::Eq(a, b); }
using Relations = CompareOperators::Relations<PSObject, Root, &PI::Pop, &PI::PushBool, &Equal, &PI::Compare>;

// op is 0 for and, 1 for or, anything else for xor. The top operand's type picks the boolean or
// the bitwise form, and the second pop asks for that same type, so the two cannot be mixed.
void Logical(Root root, int op) {
  CARD t = TypeOf(Peek(root, 0));
  if (t == booleanType) {
    bool b = PI::PopBool(root);
    bool a = PI::PopBool(root);
    PI::PushBool(root, op == 0 ? (a && b) : op == 1 ? (a || b) : (a != b));
  } else if (t == integerType) {
    CARD b = static_cast<CARD>(PI::PopInt(root));
    CARD a = static_cast<CARD>(PI::PopInt(root));
    PI::PushInt(root, static_cast<INT>(op == 0 ? (a & b) : op == 1 ? (a | b) : (a ^ b)));
  } else {
    PI::TypeCheck();
  }
}
void And(Root root) { Logical(root, 0); }
void Or(Root root) { Logical(root, 1); }
void Xor(Root root) { Logical(root, 2); }
void Not(Root root) {
  CARD t = TypeOf(Peek(root, 0));
  if (t == booleanType) {
    PI::PushBool(root, !PI::PopBool(root));
  } else if (t == integerType) {
    PI::PushInt(root, ~PI::PopInt(root));
  } else {
    PI::TypeCheck();
  }
}
void BitShift(Root root) {
  INT shift = PI::PopInt(root);
  CARD v = static_cast<CARD>(PI::PopInt(root));
  CARD r = 0;
  // C++ leaves shifts of 32 or more undefined for a 32-bit value, so only 31 or less either way is
  // carried out and r stays 0 beyond that.
  if (shift >= 0 && shift <= 31) r = v << shift;
  // v is unsigned, so zeros come in from the left: -1 shifted by -28 gives 15. The lower bound
  // also keeps INT_MIN from being negated.
  if (shift < 0 && shift >= -31) r = v >> (-shift);
  PI::PushInt(root, static_cast<INT>(r));
}

void Type(Root root) {
  PSObject o = PI::Pop(root);
  // Operators have two representations; a program sees operatortype for both.
  CARD t = TypeOf(o) == operPlusType ? operatorType : TypeOf(o);
  PI::Push(root, PI::CvX(PI::NameFromType(root, t)));
}
void CvLitOp(Root root) { PI::Push(root, PI::CvLit(PI::Pop(root))); }
void CvXOp(Root root) { PI::Push(root, PI::CvX(PI::Pop(root))); }
void XCheck(Root root) { PI::PushBool(root, IsExec(PI::Pop(root))); }

void DoSetAccess(Root root, CARD code) {
  // For arrays, strings and files, code is both the access demanded at the pop and the new access.
  // An operand that already has less is therefore refused instead of being raised.
  switch (TypeOf(Peek(root, 0))) {
    case arrayType:
      PI::Push(root, PI::ArraySetAccess(PI::PopArray(root, code), code));
      return;
    case packedArrayType:
      PI::Push(root, PI::PackedArraySetAccess(PI::PopPackedArray(root, code), code));
      return;
    case stringType:
      PI::Push(root, PI::StringSetAccess(PI::PopString(root, code), code));
      return;
    case fileType:
      PI::Push(root, PI::FileSetAccess(PI::PopFile(root, code), code));
      return;
    case dictType: {
      // The pop demands nothing here, because the rules that follow depend on the access the
      // dictionary now has, which is read with DictAccess and not from the object.
      PSObject d = PI::PopDict(root, noAccess);
      if (code == executeOnly) PI::TypeCheck();
      CARD a = PI::DictAccess(d);
      // A read-only dictionary refuses noaccess, while readonly on one without access gives it
      // back unchanged, so its access does not rise.
      if (code == noAccess && a == readOnly) PI::AccessCheck();
      if (code == readOnly && a == noAccess) {
        PI::Push(root, d);
        return;
      }
      PI::Push(root, PI::DictSetAccess(root, d, code));
      return;
    }
    default:
      PI::TypeCheck();
  }
}
void ReadOnlyOp(Root root) { DoSetAccess(root, readOnly); }
void ExecuteOnlyOp(Root root) { DoSetAccess(root, executeOnly); }
void NoAccessOp(Root root) { DoSetAccess(root, noAccess); }

void DoCheckAccess(Root root, CARD code) {
  CARD t = TypeOf(Peek(root, 0));
  CARD a;
  switch (t) {
    case arrayType:
    case packedArrayType:
    case stringType:
      a = Access(PI::Pop(root));
      break;
    case dictType:
      a = PI::DictAccess(PI::Pop(root));
      break;
    case fileType:
      // A file object carries its access in the two low bits of its word.
      a = PI::Pop(root).word & 3u;
      // Above version 38.0 a file's access must match exactly, so a file with unlimited access
      // answers true to wcheck and false to rcheck. Earlier versions use the ordered comparison
      // below.
      if (root->version > 38.0f) {
        PI::PushBool(root, a == code);
        return;
      }
      break;
    default:
      PI::TypeCheck();
  }
  // Access levels are ordered, so an unlimited object also passes rcheck.
  PI::PushBool(root, a >= code);
}
void RCheck(Root root) { DoCheckAccess(root, readOnly); }
void WCheck(Root root) { DoCheckAccess(root, unlimited); }

void CvI(Root root) {
  switch (TypeOf(Peek(root, 0))) {
    // An operand that is already an integer is left on the stack as it is; CvR treats reals the
    // same way.
    case integerType:
      return;
    case realType:
      PI::PushInt(root, PI::IntFromReal(PI::PopReal(root)));
      return;
    case stringType:
      PI::PushInt(root, PI::IntFromString(root, PI::PopString(root, readOnly)));
      return;
    default:
      PI::TypeCheck();
  }
}
void CvR(Root root) {
  switch (TypeOf(Peek(root, 0))) {
    case integerType:
      PI::PushReal(root, static_cast<REAL>(PI::PopInt(root)));
      return;
    case realType:
      return;
    case stringType:
      PI::PushReal(root, PI::RealFromString(root, PI::PopString(root, readOnly)));
      return;
    default:
      PI::TypeCheck();
  }
}
void CvN(Root root) {
  PSObject s = PI::PopString(root, readOnly);
  // The longest name made this way has 128 characters.
  if (Length(s) >= 129) PI::RangeCheck();
  PSObject n = PI::NameFromString(root, s);
  // The name takes over the string's attribute: an executable string gives an executable name.
  PI::Push(root, IsExec(s) ? PI::CvX(n) : PI::CvLit(n));
}
void CvRS(Root root) {
  // From the top down the operands are the string to fill, the radix and the number. The number
  // stays on the stack until its type is known.
  PSObject s = PI::PopString(root, unlimited);
  INT radix = PI::PopInt(root);
  switch (TypeOf(Peek(root, 0))) {
    case integerType:
      PI::Push(root, PI::StringFromInt(root, s, PI::PopInt(root), radix));
      return;
    case realType: {
      REAL x = PI::PopReal(root);
      // In radix 10 a real keeps its fraction; in other radices it is converted to an integer
      // first.
      if (radix == 10) {
        PI::Push(root, PI::StringFromReal(root, s, x));
        return;
      }
      // Out-of-range reals are pinned to the nearest INT, so 1e10 becomes 2147483647 and does not
      // reach IntFromReal.
      INT v = x >= 2147483648.0f ? INT_MAX : x <= -2147483648.0f ? INT_MIN : PI::IntFromReal(x);
      PI::Push(root, PI::StringFromInt(root, s, v, radix));
      return;
    }
    default:
      PI::TypeCheck();
  }
}
void CvS(Root root) {
  PSObject s = PI::PopString(root, unlimited);
  PSObject o = PI::Pop(root);
  // Writes a constant text into the caller's string, with the text's whole length as the range.
  auto fixed = [&](const char *text) {
    Rope::REFTEXT t = PI::TextFromChars(text);
    return PI::StringFromText(root, s, t, 0, t->length);
  };
  PSObject r;
  switch (TypeOf(o)) {
    case integerType:
      r = PI::StringFromInt(root, s, IntValue(o), 10);
      break;
    case realType:
      r = PI::StringFromReal(root, s, RealValue(o));
      break;
    case booleanType:
      r = fixed(BoolValue(o) ? "true" : "false");
      break;
    case nameType:
      r = PI::StringFromName(root, s, o);
      break;
    case operatorType:
    case operPlusType: {
      // The two operator representations are different structures, each with its own name field,
      // so the cast has to follow the type.
      Rope::REFTEXT n = TypeOf(o) == operatorType ? static_cast<OperatorRep *>(o.ref)->name
                                                  : static_cast<OperPlusRep *>(o.ref)->name;
      r = PI::StringFromText(root, s, n, 0, n->length);
      break;
    }
    case stringType:
      // o was popped without a type or access check, so its readability has to be tested before
      // the copy.
      Readable(o);
      r = PI::StringCopy(root, s, o);
      break;
    default:
      r = fixed("--nostringval--");
      break;
  }
  PI::Push(root, r);
}

// ---- files ----

bool Is(const PSObject &s, const char *text) {
  return PI::StringEqChars(s, text, static_cast<CARD>(std::strlen(text)));
}

// ---- the file-name policy ----
//
// A job's file names are confined: written files lie in the directories of
// systemdict's writePrefixes, else of the switch "PS" "writePrefixes", else
// in the job's own private directory; files read while the job phase runs
// lie in those of readPrefixes, else of the switch "PS" "readPrefixes", else
// in the private directory, the font root or the forms directory.  Names
// are compared after their links are resolved, whole components against the
// directories; ".", ".." and empty components are refused.  Reads in the
// other phases (start-up, setup, cleanup: no job code runs there) are not
// checked.  Only "%stdin", "%stdout" and "%stderr" pass as special names.

std::string Chars(const PSObject &s) {
  CARD n = Length(s);
  // The length is given explicitly, because string bytes have no terminator to rely on. An empty
  // string is answered without asking for its bytes.
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), n);
}
std::string Chars(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
ROPE RopeOf(const std::string &s) { return Rope::FromCString(s.c_str()); }

struct PolicySwitches {
  Atom::ATOM group, readPrefixes, writePrefixes;
};
// The atoms are set by DefineSwitches; code that uses them must first call
// switchesDefined.Ensure(), as Prefixes does.
PolicySwitches sw;
void DefineSwitches() {
  sw.group = Atom::MakeAtom(Rope::FromCString("PS"));
  sw.readPrefixes = Atom::MakeAtom(Rope::FromCString("readPrefixes"));
  sw.writePrefixes = Atom::MakeAtom(Rope::FromCString("writePrefixes"));
  // The default is an empty text, so a switch nobody sets yields no directories and Prefixes goes
  // on to the built-in ones.
  SystemSwitch::Define(sw.group, sw.readPrefixes, PI::TextFromChars(""),
                       Rope::FromCString("directories level 1 jobs read files from (\":\" between)"));
  SystemSwitch::Define(sw.group, sw.writePrefixes, PI::TextFromChars(""),
                       Rope::FromCString("directories level 1 jobs write files in (\":\" between)"));
}
ZM::LazyStart switchesDefined{&DefineSwitches};

bool Translated(const std::string &name, std::string &out) { return HostConfinement::Translated(RopeOf(name), out); }

using HostConfinement::Permitted;

// No empty, "." or ".." component (a leading "/" aside).
bool CleanComponents(const std::string &n) {
  if (n.empty()) return false;
  // Steps over one leading slash so that an absolute name does not start with an empty component.
  size_t at = n[0] == '/' ? 1 : 0;
  for (;;) {
    size_t slash = n.find('/', at);
    std::string c = n.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    // A doubled or trailing slash shows up as an empty component: a//b fails at its second
    // component and a/ at its last. The name / alone fails too.
    if (c.empty() || c == "." || c == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

// Collects the allowed directories from the first source that supplies them. The order within the
// list matters, as CheckFileName completes a relative name with the first entry.
std::vector<std::string> Prefixes(Root root, bool writing) {
  std::vector<std::string> out;
  PSObject p = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars(writing ? "writePrefixes" : "readPrefixes"));
  // An array in systemdict decides alone, even an empty one, which then allows no directory. A
  // value of another type is passed over and the switch is consulted.
  if (TypeOf(p) == arrayType && !IsNil(p)) {
    for (CARD i = 0; i < Length(p); i++) {
      PSObject e = PI::ArrayGet(p, i);
      // An entry that is not a string raises a typecheck instead of being skipped.
      if (TypeOf(e) != stringType) PI::TypeCheck();
      out.push_back(Chars(e));
    }
    return out;
  }
  switchesDefined.Ensure();
  REF v = SystemSwitch::Find(sw.group, writing ? sw.writePrefixes : sw.readPrefixes);
  // The switch's value may be of another type or absent; only a text is split into directories.
  if (ZM::IsType<Rope::TEXT>(v)) {
    const Rope::TEXT *t = static_cast<const Rope::TEXT *>(v);
    HostConfinement::AppendDirectories(std::string(t->text, t->length), out);
  }
  // The built-in directories are used only when the switch named none; they do not add to it.
  if (out.empty()) {
    out.push_back(Chars(PS::PrivateFileDirectory(root)));
    if (!writing) {
      REF fonts = ImagerSwitches::values[5];
      if (fonts != nullptr && Rope::IsRope(fonts)) out.push_back(Chars(static_cast<ROPE>(fonts)));
      out.push_back("/var/db/forms/");
    }
  }
  return out;
}

// The name a job may open.
PSObject CheckFileName(Root root, PSObject name, bool writing) {
  // Returns the name object to open, which is either the one given or a new string with the
  // completed path. Refusals raise undefinedfilename.
  std::string n = Chars(name);
  if (n == "%stdin" || n == "%stdout" || n == "%stderr") return name;
  if (!writing && JobPhase(root) != 2) return name;
  if (!n.empty() && n[0] == '%') CommonError(undefinedfilename);
  std::string t;
  if (Translated(n, t)) {
    if (!writing) return name;
    // From here on the checks for writing look at the translated path, not at the name as given.
    n = t;
  }
  if (!CleanComponents(n)) CommonError(undefinedfilename);
  std::vector<std::string> prefixes = Prefixes(root, writing);
  if (n[0] != '/') {
    // The list can be empty when the array in systemdict is; there is then no directory to
    // complete the name with.
    if (prefixes.empty()) CommonError(undefinedfilename);
    std::string full = prefixes[0];
    // Adds the separator only if the prefix lacks one: /tmp/a and b.ps give /tmp/a/b.ps.
    if (full.empty() || full.back() != '/') full += '/';
    full += n;
    // The joined path is tested as a whole, since a link inside the prefix directory could still
    // lead elsewhere.
    if (!Permitted(full, prefixes)) CommonError(undefinedfilename);
    return PI::StringCreateFromChars(root, full.data(), static_cast<CARD>(full.size()));
  }
  if (!Permitted(n, prefixes)) CommonError(undefinedfilename);
  return name;
}

void FileOp(Root root) {
  // The access string lies on top, the file name under it.
  PSObject access = PI::PopString(root, readOnly);
  PSObject name = PI::PopString(root, readOnly);
  bool writing;
  // The access must be settled before the name is checked, because reading and writing follow
  // different rules. Only the exact strings r and w are accepted.
  if (Is(access, "r")) {
    writing = false;
  } else if (Is(access, "w")) {
    writing = true;
  } else {
    CommonError(invalidfileaccess);
  }
  PI::Push(root, PI::FileCreate(root, CheckFileName(root, name, writing), writing ? 1 : 0));
}
void CloseFileOp(Root root) {
  // Demands no access, so a file can be closed whatever its access attribute is.
  PSObject f = PI::PopFile(root, noAccess);
  // A later restore leaves a file closed here alone.
  PI::DropFileRecord(root, f);
  PI::CloseFile(f);
}
void ReadOp(Root root) {
  PSObject f = PI::PopFile(root, readOnly);
  CARD c = 0;
  // The end of the file arrives as a signal and becomes a lone false. Other signals from Read are
  // not caught here.
  bool ended = ZM::Catches(PI::EndOfFile, [&] { c = PI::Read(f); });
  if (!ended) PI::PushInt(root, static_cast<INT>(c));
  PI::PushBool(root, !ended);
}
void WriteOp(Root root) {
  // Only the low eight bits are written, so 256 writes 0 and -1 writes 255.
  INT v = PI::PopInt(root);
  PI::Write(PI::PopFile(root, unlimited), static_cast<CARD>(v) & 0xFFu);
}
// The three string-reading operators differ only in the Reader function. Each takes a file under a
// writable string and leaves the part that was filled and a boolean.
template <PI::ReadResult (*Reader)(Root, PSObject, PSObject)>
void DoReadString(Root root) {
  PSObject s = PI::PopString(root, unlimited);
  PSObject f = PI::PopFile(root, readOnly);
  PI::ReadResult r = Reader(root, f, s);
  PI::Push(root, r.string);
  PI::PushBool(root, r.full);
}
void ReadHexStringOp(Root root) { DoReadString<&PI::ReadHexString>(root); }
void ReadStringOp(Root root) { DoReadString<&PI::ReadString>(root); }
void ReadLineOp(Root root) { DoReadString<&PI::ReadLine>(root); }
void WriteHexStringOp(Root root) {
  PSObject s = PI::PopString(root, readOnly);
  PI::WriteHexString(PI::PopFile(root, noAccess), s);
}
void WriteStringOp(Root root) {
  PSObject s = PI::PopString(root, readOnly);
  PI::WriteString(PI::PopFile(root, noAccess), s);
}
void BytesAvailableOp(Root root) { PI::PushInt(root, PI::BytesAvailable(PI::PopFile(root, noAccess))); }
void FlushOp(Root root) {
  // With no standard output there is nothing to flush, and the operator quietly succeeds.
  if (!IsNil(root->stdOut)) PI::FlushFile(root->stdOut);
}
void FlushFileOp(Root root) { PI::FlushFile(PI::PopFile(root, noAccess)); }
void ResetFileOp(Root root) { PI::ResetFile(PI::PopFile(root, noAccess)); }
void StatusOp(Root root) {
  PSObject o = PI::Pop(root);
  // A file operand asks only for its status as one boolean; a string operand names a file whose
  // size and times are wanted.
  if (TypeOf(o) == fileType) {
    PI::PushBool(root, PI::Status(PI::FileFromObject(o, noAccess)));
    return;
  }
  if (TypeOf(o) != stringType) PI::TypeCheck();
  Readable(o);
  PSObject checked{};
  // A name the policy refuses, or any other error raised while checking it, answers false instead
  // of raising.
  if (!ZM::Catches(PSTypes::Error, [&] { checked = CheckFileName(root, o, false); })) {
    // Stays negative if GetInfo fails under Protect, which is how a missing file is told from an
    // empty one of size 0.
    INT size = -1;
    INT seconds = 0;
    ROPE name = PI::RopeFromString(checked);
    (void)ImagerSysExtras::Protect([&] {
      ImagerSysExtras::FileInfo info = ImagerSysExtras::GetInfo(name);
      size = info.bytes;
      seconds = BasicTime::Period(BasicTime::firstGMT, info.created);
    });
    if (size >= 0) {
      // Pages of 4096 bytes, rounded up: 4096 bytes are 1 page, 4097 are 2.
      PI::PushInt(root, (size + 4095) / 4096);
      PI::PushInt(root, size);
      // Two times are pushed, as the operator's results call for, both taken from the one creation
      // time.
      PI::PushInt(root, seconds);
      PI::PushInt(root, seconds);
      PI::PushBool(root, true);
      return;
    }
  }
  PI::PushBool(root, false);
}
void RunOp(Root root) {
  PSObject name = PI::PopString(root, readOnly);
  PSObject f = PI::FileCreate(root, CheckFileName(root, name, false), 0);
  // Declared before Execute, so the file's record is dropped and the file closed however the
  // execution ends, by an error as well.
  ZM::Cleanup close([&] {
    PI::DropFileRecord(root, f);
    PI::CloseFile(f);
  });
  // The executable attribute makes the interpreter run the file's contents; as a literal the file
  // would only be an operand.
  PI::Execute(root, PI::CvX(f), false);
}
void CurrentFileOp(Root root) {
  // Standard input stands in when no file is being executed. The object is made literal so that it
  // stays an operand and is not executed.
  PSObject f = IsNil(root->currentFile) ? root->stdIn : root->currentFile;
  PI::Push(root, PI::CvLit(f));
}
void PrintOp(Root root) { PI::WriteString(root->stdOut, PI::PopString(root, readOnly)); }
void EchoOp(Root root) { PI::Echo(root, PI::PopBool(root)); }

// Whether the stream operation ran without an IO error (an error without a
// message is a failure too, which Protect's answer of NIL would hide).
template <class F>
bool StreamOpSucceeds(F &&op) {
  bool ok = true;
  ZM::Catch([&] { op(); },
            [&](const ZM::Raised &r) {
              // Only IO errors turn into a false result; other signals are rejected.
              if (!r.Is(IO::Error)) return ZM::Reject();
              ok = false;
              return ZM::UnwindWith(0);
            });
  return ok;
}
void FilePositionOp(Root root) {
  PSObject f = PI::PopFile(root, noAccess);
  IO::STREAM s = PI::FileBodyOf(f)->stream;
  // A file without a stream cannot be positioned; FilePositionOp and SetFilePositionOp both report
  // this as ioerror, like a stream that fails the operation.
  if (s == nullptr) CommonError(ioerror);
  INT pos = 0;
  if (!StreamOpSucceeds([&] { pos = IO::GetIndex(s); })) CommonError(ioerror);
  PI::PushInt(root, pos);
}
void SetFilePositionOp(Root root) {
  INT pos = PI::PopInt(root);
  PSObject f = PI::PopFile(root, noAccess);
  // Tested after the file is popped, so a wrong operand type is reported ahead of a negative
  // position.
  if (pos < 0) PI::RangeCheck();
  IO::STREAM s = PI::FileBodyOf(f)->stream;
  if (s == nullptr) CommonError(ioerror);
  if (!StreamOpSucceeds([&] { IO::SetIndex(s, pos); })) CommonError(ioerror);
}

// ---- VM, bind, time ----

void SaveOp(Root root) { PI::PushLevel(root, PI::Save(root)); }
void RestoreOp(Root root) { PI::Restore(root, PI::PopLevel(root)); }
void VMStatusOp(Root root) {
  PI::VMStatusResult r = PI::VMStatus(root);
  // Level goes lowest and maximum ends on top.
  PI::PushInt(root, static_cast<INT>(r.level));
  PI::PushInt(root, static_cast<INT>(r.used));
  PI::PushInt(root, static_cast<INT>(r.maximum));
}
void BindOp(Root root) { PI::Push(root, PSPrivate::Bind(root, PI::Pop(root))); }
void UserTimeOp(Root root) { PI::PushInt(root, PSPrivate::UserTime()); }
void RealTimeOp(Root root) { PI::PushInt(root, PSPrivate::RealTime()); }

// Set by StartClock and read by RealTime below; until it is set, RealTime has no meaningful
// origin.
BasicTime::ExtendedGMT startTime;

}  // namespace

void StartClock() { startTime = BasicTime::ExtendedNow(); }

void RegisterComposite(Root root, OperatorProc mark) {
  R("array", ArrayOp);
  // Both opening brackets are plain marks; the closing operators count down to whichever mark is
  // nearest.
  PI::RegisterOperator(root, PI::TextFromChars("["), mark);
  R("]", EndArray);
  PI::RegisterOperator(root, PI::TextFromChars("<<"), mark);
  R(">>", EndDict);
  R("aload", ALoadOp);
  R("astore", AStoreOp);
  R("dict", DictOp);
  R("maxlength", MaxLength);
  R("begin", BeginOp);
  R("end", EndOp);
  R("def", Def);
  R("load", LoadOp);
  R("store", StoreOp);
  R("known", KnownOp);
  R("where", WhereOp);
  R("currentdict", CurrentDict);
  R("countdictstack", CountDictStack);
  R("dictstack", DictStackOp);
  R("string", StringOp);
  R("anchorsearch", AnchorSearch);
  R("search", SearchOpR);
}

void RegisterRelational(Root root) {
  R("eq", Relations::Eq);
  R("ne", Relations::Ne);
  R("ge", Relations::Ge);
  R("gt", Relations::Gt);
  R("le", Relations::Le);
  R("lt", Relations::Lt);
  R("and", And);
  R("not", Not);
  R("or", Or);
  R("xor", Xor);
  R("bitshift", BitShift);
  R("type", Type);
  R("cvlit", CvLitOp);
  R("cvx", CvXOp);
  R("xcheck", XCheck);
  R("executeonly", ExecuteOnlyOp);
  R("noaccess", NoAccessOp);
  R("readonly", ReadOnlyOp);
  R("rcheck", RCheck);
  R("wcheck", WCheck);
  R("cvi", CvI);
  R("cvn", CvN);
  R("cvr", CvR);
  R("cvrs", CvRS);
  R("cvs", CvS);
}

void RegisterFiles(Root root) {
  R("file", FileOp);
  R("closefile", CloseFileOp);
  R("read", ReadOp);
  R("write", WriteOp);
  R("readhexstring", ReadHexStringOp);
  R("writehexstring", WriteHexStringOp);
  R("readstring", ReadStringOp);
  R("writestring", WriteStringOp);
  R("readline", ReadLineOp);
  R("bytesavailable", BytesAvailableOp);
  R("flush", FlushOp);
  R("flushfile", FlushFileOp);
  R("resetfile", ResetFileOp);
  R("status", StatusOp);
  R("run", RunOp);
  R("currentfile", CurrentFileOp);
  R("print", PrintOp);
  R("echo", EchoOp);
}

void RegisterVM(Root root) {
  R("save", SaveOp);
  R("restore", RestoreOp);
  R("vmstatus", VMStatusOp);
  R("bind", BindOp);
  R("usertime", UserTimeOp);
  R("realtime", RealTimeOp);
}

void RegisterPacking(Root root) {
  R("packedarray", PackedArrayOp);
  R("setpacking", SetPacking);
  R("currentpacking", CurrentPackingOp);
}

void RegisterFilePosition(Root root) {
  R("fileposition", FilePositionOp);
  R("setfileposition", SetFilePositionOp);
}

}  // namespace PSOperators

// ---- bind and the clocks ----

namespace PSPrivate {

using namespace PSPrelude;

namespace {
// Returns what should stand in o's place and leaves storing it to the caller. depth is 0 only for
// bind's own operand, which has stricter type rules than the elements inside a procedure.
PSObject BindIn(Root root, PSObject o, CARD depth) {
  CARD t = TypeOf(o);
  if (t == nameType) {
    if (depth == 0) PI::TypeCheck();
    PSObject v = PI::LoadNoError(root, o);
    CARD vt = TypeOf(v);
    // Only a name that now means an operator is replaced. An unknown name, or one bound to a
    // procedure or other value, stays a name and is looked up when executed.
    return !IsNil(v) && (vt == operatorType || vt == operPlusType) ? v : o;
  }
  if (t == arrayType) {
    // Literal arrays are data and stay as they are, as do arrays that cannot be written. The depth
    // bound ends the recursion for an array that contains itself.
    if (depth >= 32 || !IsExec(o) || Access(o) != unlimited) return o;
    for (CARD i = 0; i < Length(o); i++) {
      PSObject e = PI::ArrayElements(o)[i];
      if (!IsExec(e)) continue;
      PSObject b = BindIn(root, e, depth + 1);
      // Unchanged elements are not stored again; changed ones go through ArrayPut with root and
      // not straight into the slot.
      if (!Same(b, e)) PI::ArrayPut(root, o, i, b);
    }
    // Nested procedures become read-only, while the operand of bind keeps its access. A nested
    // array already handled then fails the unlimited test above and is not walked again.
    return depth > 0 ? PI::ArraySetAccess(o, readOnly) : o;
  }
  if (t == packedArrayType) {
    if (depth >= 32 || !IsExec(o)) return o;
    for (CARD i = 0; i < Length(o); i++) {
      // A reference, so the bound element is written straight into the packed storage. No write
      // access is asked for here, in contrast to ordinary arrays.
      PSObject &e = PI::PackedElements(o)[i];
      if (IsExec(e)) e = BindIn(root, e, depth + 1);
    }
    return depth > 0 ? PI::PackedArraySetAccess(o, readOnly) : o;
  }
  // Inside a procedure other objects stay as they are; as bind's own operand they are a typecheck.
  if (depth == 0) PI::TypeCheck();
  return o;
}
}  // namespace

PSObject Bind(Root root, PSObject object) { return BindIn(root, object, 0); }

INT UserTime() {
  DeltaResource::RUsage u = DeltaResource::GetRUsage();
  // Words 0 and 2 count as seconds, 1 and 3 as microseconds, and the sum is rounded to
  // milliseconds. 1 s 200000 and 0 s 50600 give 1000 + 251100 / 1000, which is 1251.
  return (u.words[0] + u.words[2]) * 1000 + (u.words[1] + u.words[3] + 500) / 1000;
}

INT RealTime() {
  BasicTime::ExtendedGMT now = BasicTime::ExtendedNow();
  INT d = BasicTime::Period(PSOperators::startTime.seconds, now.seconds);
  // A clock set back by whole seconds counts as no seconds elapsed.
  if (d < 0) d = 0;
  // The microsecond difference can be negative, so a second is added before the division and taken
  // off as 1000 ms after it; the extra 500 rounds. From 10 s 900000 to 12 s 100000, d is 2 and
  // 200500 / 1000 is 200, so the answer is 200 + 2000 - 1000 = 1200.
  return static_cast<INT>((now.microseconds - PSOperators::startTime.microseconds + 1000500) / 1000 + 1000 * d - 1000);
}

}  // namespace PSPrivate
