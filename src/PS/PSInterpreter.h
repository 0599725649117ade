// The procedures of the level 1 interpreter's language core (interface
// PSInterpreter): objects and their conversions, the operand stack, numbers,
// comparison and conversions, arrays, packed arrays and strings, names,
// dictionaries and the dictionary stack.
//
// Pushes, pops and in-range element accesses are inline; the Hard procedures
// take the slow and failing cases and are complete on their own.  Errors are
// raised through PSInternalErrors::CommonError and do not return.
#pragma once

#include "Atom.h"
#include "OperandStack.h"
#include "PSInternalErrors.h"
#include "PSTypes.h"
#include "Rope.h"

namespace PSInterpreter {

using PSTypes::PSObject;
using PSTypes::Root;

// ---- control transfers of the executor ----
inline ZM::Signal Exit{"PSInterpreter.Exit"};
inline ZM::Error ExecStackOverflow{"PSInterpreter.ExecStackOverflow"};
inline ZM::Error Stop{"PSInterpreter.Stop"};
inline ZM::Error Quit{"PSInterpreter.Quit"};

[[noreturn]] inline void TypeCheck() { PSInternalErrors::CommonError(PSTypes::typecheck); }
[[noreturn]] inline void RangeCheck() { PSInternalErrors::CommonError(PSTypes::rangecheck); }
[[noreturn]] inline void AccessCheck() { PSInternalErrors::CommonError(PSTypes::invalidaccess); }
[[noreturn]] inline void InternalError() { ZM::Raise(PSTypes::InternalError); }

// ---- objects ----
// The type's name ("arraytype") as a name of the instance; code 0..14.
PSObject NameFromType(Root root, CARD code);
// The text of a type's name, nullptr outside 0..14.
const char *TypeName(CARD code);
PSObject CvLit(PSObject o);
PSObject CvX(PSObject o);

INT IntFromObject(PSObject o);
REAL RealFromObject(PSObject o);
bool BoolFromObject(PSObject o);
// Access request 0 none, 1 execute, 2 read, 3 write; a request outside
// 0..3 is PSTypes::InternalError.
PSObject ArrayFromObject(PSObject o, CARD access);
PSObject PackedArrayFromObject(PSObject o, CARD access);
PSObject StringFromObject(PSObject o, CARD access);
PSObject DictFromObject(PSObject o, CARD access);
PSObject FileFromObject(PSObject o, CARD access);
inline PSObject NameFromObject(PSObject o) { return PSTypes::TypeOf(o) == PSTypes::nameType ? o : (TypeCheck(), o); }
inline PSObject FontFromObject(PSObject o) { return PSTypes::TypeOf(o) == PSTypes::fontType ? o : (TypeCheck(), o); }

inline PSObject ObjectFromInt(INT v) {
  return PSTypes::MakeObject(PSTypes::MakeHeader(PSTypes::integerType), static_cast<CARD>(v));
}
inline PSObject ObjectFromReal(REAL x) {
  return PSTypes::MakeObject(PSTypes::MakeHeader(PSTypes::realType), PSTypes::RealBits(x));
}
inline PSObject ObjectFromBool(bool b) { return b ? PSTypes::trueObject : PSTypes::falseObject; }

// ---- the operand stack ----
void PushObjectHard(Root root, PSObject o);
PSObject PopObjectHard(Root root);

inline void Push(Root root, const PSObject &o) {
  CARD n = root->opCount;
  if (n < root->opLimit) {
    root->opItems[n] = o;
    root->opCount = n + 1;
  } else {
    PushObjectHard(root, o);
  }
}
inline PSObject Pop(Root root) {
  CARD n = root->opCount;
  if (n > 0) {
    root->opCount = n - 1;
    return root->opItems[n - 1];
  }
  return PopObjectHard(root);
}
inline void PushInt(Root root, INT v) { Push(root, ObjectFromInt(v)); }
inline void PushReal(Root root, REAL x) { Push(root, ObjectFromReal(x)); }
inline void PushBool(Root root, bool b) { Push(root, ObjectFromBool(b)); }
void PushLevel(Root root, CARD level);
inline INT PopInt(Root root) { return IntFromObject(Pop(root)); }
inline bool PopBool(Root root) { return BoolFromObject(Pop(root)); }
inline REAL PopReal(Root root) { return RealFromObject(Pop(root)); }
inline PSObject PopArray(Root root, CARD access) { return ArrayFromObject(Pop(root), access); }
inline PSObject PopPackedArray(Root root, CARD access) { return PackedArrayFromObject(Pop(root), access); }
inline PSObject PopString(Root root, CARD access) { return StringFromObject(Pop(root), access); }
inline PSObject PopDict(Root root, CARD access) { return DictFromObject(Pop(root), access); }
inline PSObject PopFile(Root root, CARD access) { return FileFromObject(Pop(root), access); }
inline PSObject PopName(Root root) { return NameFromObject(Pop(root)); }
CARD PopLevel(Root root);
PSObject PopProc(Root root);
void PopMark(Root root);
void Copy(Root root, INT n);
void Roll(Root root, INT n, INT j);
// The operand stack routines both levels share (OperandStack.h), over this
// level's objects and errors.
struct StackLevel {
  using Object = PSObject;
  using Root = PSTypes::Root;
  using Errors = PSTypes::ErrorCode;
  static PSObject *Items(Root root) { return root->opItems; }
  [[noreturn]] static void Raise(Errors code) { PSInternalErrors::CommonError(code); }
  // Between jobs: the slots above the counts of the three stacks.
  static void ScrubAbove(Root root) {
    OperandStack::ScrubAbove(root->opItems, root->opCount, root->opLimit);
    OperandStack::ScrubAbove(root->dictItems, root->dictCount, root->dictLimit);
    OperandStack::ScrubAbove(root->execItems, root->execCount, root->execLimit);
  }
};
using Stack = OperandStack::Routines<StackLevel>;
inline PSObject Index(Root root, INT n) { return Stack::Index(root, n); }
inline void Clear(Root root) { Stack::Clear(root); }
inline void ClearToMark(Root root) { Stack::ClearToMark(root); }
inline INT CountToMark(Root root) { return Stack::CountToMark(root); }
inline CARD TypeIndexHard(Root root, INT i) { return Stack::TypeIndex(root, i); }

// ---- numbers, comparison and conversions ----
REAL Ceiling(REAL x);
REAL Floor(REAL x);
REAL Round(REAL x);
REAL Truncate(REAL x);
INT Rand(Root root);
void SRand(Root root, INT seed);
INT RRand(Root root);
bool Eq(PSObject a, PSObject b);
// 0 less, 1 equal, 2 greater.
CARD Compare(PSObject a, PSObject b);
CHAR CharFromInt(INT v);
INT IntFromReal(REAL x);
PSObject StringFromInt(Root root, PSObject string, INT v, INT radix);
PSObject StringFromReal(Root root, PSObject string, REAL x);
// Appends x's text form with p significant digits; answers the text to use
// from then on (a larger copy when it did not fit).
Rope::REFTEXT AppendReal(Rope::REFTEXT text, REAL x, INT p);
PSObject StringFromName(Root root, PSObject string, PSObject name);
PSObject StringFromText(Root root, PSObject string, const Rope::TEXT *text, CARD start, CARD count);

// ---- arrays, packed arrays and strings ----
inline PSTypes::ArrayBody *ArrayBodyOf(const PSObject &a) { return static_cast<PSTypes::ArrayBody *>(a.ref); }
inline PSTypes::PackedArrayBody *PackedBodyOf(const PSObject &a) {
  return static_cast<PSTypes::PackedArrayBody *>(a.ref);
}
inline PSTypes::StringBody *StringBodyOf(const PSObject &s) { return static_cast<PSTypes::StringBody *>(s.ref); }
// The first element or byte of a window.
inline PSObject *ArrayElements(const PSObject &a) { return ArrayBodyOf(a)->slots + PSTypes::Start(a); }
inline PSObject *PackedElements(const PSObject &a) { return PackedBodyOf(a)->slots + PSTypes::Start(a); }
inline uint8_t *StringBytes(const PSObject &s) { return StringBodyOf(s)->bytes + PSTypes::Start(s); }

PSObject ArrayCreate(Root root, CARD n);
PSObject PackedArrayCreate(Root root, CARD n);
PSObject StringCreate(Root root, CARD n);
PSObject StringCreateFromText(Root root, const Rope::TEXT *text);
PSObject StringCreateFromChars(Root root, const char *chars, CARD n);
PSObject StringLitFromText(Root root, const Rope::TEXT *text);
PSObject StringCreateFromString(Root root, PSObject string);
// A new string of n bytes whose text has the save levels of the model's (no
// VM account is charged).
PSObject StringCreateLike(PSObject model, CARD n);
PSObject ArraySetAccess(PSObject array, CARD access);
PSObject PackedArraySetAccess(PSObject array, CARD access);
PSObject StringSetAccess(PSObject string, CARD access);

PSObject ArrayGetHard(PSObject array, CARD i);
PSObject PackedArrayGetHard(PSObject array, CARD i);
uint8_t StringGetHard(PSObject string, CARD i);
void ArrayPutHard(Root root, PSObject array, CARD i, PSObject o);
void StringPutHard(Root root, PSObject string, CARD i, CARD byte);
inline PSObject ArrayGet(const PSObject &a, CARD i) {
  if (i < PSTypes::Length(a)) return ArrayElements(a)[i];
  return ArrayGetHard(a, i);
}
inline PSObject PackedArrayGet(const PSObject &a, CARD i) {
  if (i < PSTypes::Length(a)) return PackedElements(a)[i];
  return PackedArrayGetHard(a, i);
}
inline uint8_t StringGet(const PSObject &s, CARD i) {
  if (i < PSTypes::Length(s)) return StringBytes(s)[i];
  return StringGetHard(s, i);
}
inline void ArrayPut(Root root, const PSObject &a, CARD i, const PSObject &o) {
  if (i < PSTypes::Length(a) && PSTypes::SavedLevel(ArrayBodyOf(a)->header) >= root->saveLevel) {
    ArrayElements(a)[i] = o;
    return;
  }
  ArrayPutHard(root, a, i, o);
}
inline void StringPut(Root root, const PSObject &s, CARD i, CARD byte) {
  if (i < PSTypes::Length(s) && PSTypes::SavedLevel(StringBodyOf(s)->header) >= root->saveLevel) {
    StringBytes(s)[i] = static_cast<uint8_t>(byte);
    return;
  }
  StringPutHard(root, s, i, byte);
}
// Records an array or string body for restore when its savedLevel is below
// the current save level (the copy-before-write of every checked write).
void ArraySave(Root root, PSTypes::ArrayBody *body);
void StringSave(Root root, PSTypes::StringBody *body);

PSObject ArrayGetInterval(PSObject array, INT index, INT count);
PSObject PackedArrayGetInterval(PSObject array, INT index, INT count);
PSObject StringGetInterval(PSObject string, INT index, INT count);
void ArrayPutInterval(Root root, PSObject array, INT index, PSObject source);
void StringPutInterval(Root root, PSObject string, INT index, PSObject source);
PSObject ArrayCopy(Root root, PSObject destination, PSObject source);
PSObject PackedArrayCopy(Root root, PSObject destination, PSObject source);
PSObject StringCopy(Root root, PSObject destination, PSObject source);
void ALoad(Root root, PSObject array);
void PackedALoad(Root root, PSObject array);
void AStore(Root root, PSObject array);
void ArrayForAll(PSObject array, Rope::ProcRef<void(PSObject element)> action);
void PackedArrayForAll(PSObject array, Rope::ProcRef<void(PSObject element)> action);
void StringForAll(PSObject string, Rope::ProcRef<void(CARD byte)> action);
bool StringEq(PSObject a, PSObject b);
bool StringEqText(PSObject s, const Rope::TEXT *text);
bool StringEqChars(PSObject s, const char *chars, CARD n);
// 0 less, 1 equal, 2 greater; bytes compare as unsigned numbers.
CARD StringCompare(PSObject a, PSObject b);
struct SearchResult {
  bool found;
  CARD position;
};
SearchResult Search(PSObject string, PSObject seek, bool anchored);
Atom::ATOM AtomFromString(PSObject string);
ROPE RopeFromString(PSObject string);

// ---- names ----
inline PSTypes::NameRep *NameRecord(const PSObject &name) { return static_cast<PSTypes::NameRep *>(name.ref); }
CARD RawHash(const uint8_t *bytes, CARD start, CARD length);
PSObject NameFromText(Root root, const Rope::TEXT *text);
PSObject NameFromChars(Root root, const char *chars, CARD n);
PSObject NameFromString(Root root, PSObject string);
PSObject NameFromChar(Root root, CARD c);
CARD NameLength(PSObject name);
Atom::ATOM AtomFromName(PSObject name);
ROPE RopeFromName(PSObject name);

// ---- dictionaries and the dictionary stack ----
inline PSTypes::Dict DictOf(const PSObject &d) { return static_cast<PSTypes::Dict>(d.ref); }
// The real body of a dictionary object (a lazy one is realised here, once).
PSTypes::DictBody DictBodyOf(PSObject dict);
CARD DictAccess(PSObject dict);
// A dictionary object over a lazy body: realize runs on first use.
PSObject DictCreateLazy(ZM::Proc<PSTypes::DictBody(PSObject dict)> realize);
// The null dictionary (no body), the answer of Where when nothing is found.
PSObject NullDict();
PSObject DictCreate(Root root, CARD n);
PSObject DictSetAccess(Root root, PSObject dict, CARD access);
CARD DictLength(PSObject dict);
CARD DictMaxLength(PSObject dict);
// Nil when absent.
PSObject DictGetNoError(PSObject dict, PSObject key);
PSObject DictGet(PSObject dict, PSObject key);
PSObject DictGetTextNoError(PSObject dict, const Rope::TEXT *text);
PSObject DictGetText(PSObject dict, const Rope::TEXT *text);
void DictPut(Root root, PSObject dict, PSObject key, PSObject value, bool keepString = false);
void DictPutText(Root root, PSObject dict, const Rope::TEXT *text, PSObject value);
bool Known(PSObject dict, PSObject key);
void DictForAll(PSObject dict, Rope::ProcRef<void(PSObject key, PSObject value)> action);
PSObject DictCopy(Root root, PSObject destination, PSObject source);
bool EqText(PSObject o, const Rope::TEXT *text);
void Begin(Root root, PSObject dict);
void End(Root root);
void Def(Root root, PSObject key, PSObject value);
PSObject Load(Root root, PSObject key);
PSObject LoadNoError(Root root, PSObject key);
struct WhereResult {
  bool found;
  PSObject dict;
};
WhereResult Where(Root root, PSObject key);
void Store(Root root, PSObject key, PSObject value);
PSObject DictStack(Root root, PSObject array);
// Keeps a whole-dictionary copy that restore has put back as a spare body
// of the instance.
void FreeDict(Root root, PSTypes::DictBody body);

// ---- files ----
// Raised by Read at the end of a file (which Read has closed).
inline ZM::Error EndOfFile{"PSInterpreter.EndOfFile"};
inline PSTypes::FileRep *FileBodyOf(const PSObject &f) { return static_cast<PSTypes::FileRep *>(f.ref); }
// mode 0 read, 1 write.
PSObject FileCreate(Root root, PSObject name, CARD mode);
PSObject FileFromStream(Root root, CARD mode, IO::StreamRep *stream, Rope::REFTEXT name, bool keepStream);
struct StringFile {
  PSObject file;
  Rope::REFTEXT text;  // the characters read (up to 32767 of them, else NIL) or the text written
};
StringFile FileFromString(Root root, CARD mode, PSObject string);
PSObject FileSetAccess(PSObject file, CARD access);
void CloseFile(PSObject file);
// Drops the restore record of a file the job closes (closefile, run), so
// that a later restore leaves it alone and the records do not pile up: a
// job may open and close any number of files.
void DropFileRecord(Root root, PSObject file);
// CloseFile for a restore: a file of the job's private directory whose close
// fails (one of its writes failed: a full disk, the file-size limit) is
// abandoned, since nothing reads it after the job; a failure closing any
// other file is the restore's.
void CloseFileForRestore(Root root, PSObject file);
CARD Read(PSObject file);
void Write(PSObject file, CARD byte);
struct ReadResult {
  PSObject string;  // the string, or the prefix filled
  bool full;        // FALSE at the end of the file
};
ReadResult ReadString(Root root, PSObject file, PSObject string);
void WriteString(PSObject file, PSObject string);
ReadResult ReadHexString(Root root, PSObject file, PSObject string);
void WriteHexString(PSObject file, PSObject string);
ReadResult ReadLine(Root root, PSObject file, PSObject string);
INT BytesAvailable(PSObject file);
void FlushFile(PSObject file);
void ResetFile(PSObject file);
void FlushBuffer(PSObject file);
bool Status(PSObject file);
void Echo(Root root, bool on);

// A file over a new "EFIS" stream that decrypts the rest of the file (the
// eexec section), hexadecimal or binary as its first characters show.
PSObject FileFromEncryptedFile(Root root, PSObject file);

// ---- the scanner ----
// The next object of the file, or the null object at its end.  With
// pushLiterals, numbers and literal strings go to the operand stack and
// scanning goes on.  A failure leaves the operand stack as it was when the
// token's procedure began.
PSObject FileToken(Root root, PSObject file, bool pushLiterals);
struct StringTokenResult {
  bool found;
  PSObject token;  // the null object when none
  PSObject rest;   // the interval after the characters consumed
};
StringTokenResult StringToken(Root root, PSObject string);
// The number the string's first token denotes: syntaxerror without a token,
// typecheck for one that is not a number, rangecheck for a real beyond INT.
INT IntFromString(Root root, PSObject string);
REAL RealFromString(Root root, PSObject string);

// ---- save and restore ----
// Enters a new save level; answers the level it left (limitcheck at 63).
CARD Save(Root root);
// Undoes every level above the target; invalidrestore for a target not
// below the level or for an object on a stack made above it.
CARD Restore(Root root, CARD target);
struct VMStatusResult {
  CARD level;
  CARD used;
  CARD maximum;
};
VMStatusResult VMStatus(Root root);
// What save and restore ask of the graphics handle (set by the graphics;
// a NIL slot is not called, nor any while the instance has no handle).
struct GraphicsSaveProcs {
  void (*gsave)(REF gh, CARD level) = nullptr;
  void (*grestoreAll)(REF gh, CARD level) = nullptr;
  void (*setCacheLimit)(REF gh, INT limit) = nullptr;
};
void SetGraphicsSaveProcs(GraphicsSaveProcs procs);

// ---- the executor ----
// Runs the object to completion; PostScript errors raised inside run their
// errordict procedures and execution resumes.  stop, exit, quit and
// execstackoverflow pass out.
void Execute(Root root, PSObject obj, bool direct);
INT CountExecStack(Root root);
// Fills the array with the execution stack, bottom first, and answers the
// interval that holds it.
PSObject ExecStack(Root root, PSObject array);

// ---- registration ----
// Defines the object in systemdict under the executable name of the text
// (no access check: systemdict may be read only).
void Register(Root root, const Rope::TEXT *name, PSObject object);
void RegisterOperator(Root root, const Rope::TEXT *name, PSTypes::OperatorProc proc);
void RegisterOperPlus(Root root, const Rope::TEXT *name, PSTypes::OperPlusProc proc, REF value);
// Every new instance runs the initialisation procedures in the order they
// were noted.
using InitProc = ZM::Proc<void(Root root)>;
void NoteInitialization(InitProc proc);
// Sets the instance's monitor procedures (a PSPrivate::MonitorProcsRep or
// NIL); answers the previous record.
REF AddMonitorProcs(Root root, REF procs);

// ---- texts ----
// A REF TEXT of the characters (for callers that look names up by text).
Rope::REFTEXT TextFromChars(const char *chars);

}  // namespace PSInterpreter
