// The procedures of the level 2 interpreter's language core (interface
// PS2Interpreter): objects and narrowing, registration of operators, the
// error raisers, the operand stack, arrays and strings, the allocation mode,
// the VM status and gstate objects.
//
// Pushes, pops, typed pops and in-range array and string accesses are inline;
// the Hard procedures take the slow and failing cases and are complete on
// their own.
#pragma once

#include <bit>

#include "Atom.h"
#include "OperandStack.h"
#include "PS2InternalErrors.h"
#include "PS2Types.h"
#include "Rope.h"

namespace PFSNames {
struct PrivatePathObject;  // PFSNames.PATH
}

namespace PS2Interpreter {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// ---- control transfers of the executor ----
inline ZM::Signal Exit{"PS2Interpreter.Exit"};
inline ZM::Error ExecStackOverflow{"PS2Interpreter.ExecStackOverflow"};
inline ZM::Error Stop{"PS2Interpreter.Stop"};
inline ZM::Error Quit{"PS2Interpreter.Quit"};

// ---- raisers (never return) ----
[[noreturn]] void AccessCheck();
[[noreturn]] void IOError();
[[noreturn]] void InvalidFileAccess();
[[noreturn]] void InvalidFont();
[[noreturn]] void LimitCheck();
[[noreturn]] void RangeCheck();
[[noreturn]] void StackUnderflow();
[[noreturn]] void Undefined();
[[noreturn]] void UndefinedFileName();
[[noreturn]] void UndefinedResult();
[[noreturn]] void TypeCheck();

// ---- objects ----
inline PS2Object ObjectFromInt(INT value) {
  return PS2Types::MakeObject(PS2Types::MakeHeader(PS2Types::integerType, PS2Types::vmGlobal),
                              static_cast<CARD>(value));
}
// undefinedresult for a NaN or an infinity.
PS2Object ObjectFromReal(REAL value);
// The host's own byte order, the native order of binary token 140 and of the ByteOrder system parameter.
constexpr BOOL HostLowOrderFirst() { return std::endian::native == std::endian::little; }
inline PS2Object ObjectFromBool(bool b) { return b ? PS2Types::trueObject : PS2Types::falseObject; }
// The object itself when it already has the wanted attribute, else the copy
// that differs in the executable bit alone (both share their elements).
[[noreturn]] void InternalFailure();
// Types whose copies are global whatever the VM class of the original: all
// but files, arrays, strings and dictionaries.
constexpr CARD kGlobalCopyTypes = 0xFFFFu & ~((1u << 10) | (1u << 11) | (1u << 13) | (1u << 14));
inline PS2Object WithExecBit(PS2Object o, bool exec) {
  CARD t = PS2Types::TypeOf(o);
  if (t > 15 || t == PS2Types::packedArrayType) InternalFailure();
  if ((kGlobalCopyTypes >> t) & 1u) o.header = (o.header & ~(3u << 29)) | (PS2Types::vmGlobal << 29);
  o.header = exec ? (o.header | PS2Types::kExecBit) : (o.header & ~PS2Types::kExecBit);
  return o;
}
inline PS2Object CvLit(PS2Object o) { return PS2Types::IsExec(o) ? WithExecBit(o, false) : o; }
inline PS2Object CvX(PS2Object o) { return PS2Types::IsExec(o) ? o : WithExecBit(o, true); }
// mode 0 any access, 1 execute-only or read, 2 read, 3 write; typecheck for
// a non-file, invalidaccess for an unsuitable access, InternalFailure for a
// mode outside 0..3.
PS2Object FileFromObject(PS2Object o, INT mode);
PS2Object FontFromObject(PS2Object o);
PS2Object GStateFromObject(PS2Object o);
// The text of typeNames for a type code ("arraytype"); nullptr outside 0..15.
const char *TypeName(CARD code);

// ---- registration ----
// Puts value under name into systemdict.
void Register(PS2Root root, Rope::REFTEXT name, PS2Object value);
void RegisterOperator(PS2Root root, Rope::REFTEXT name, PS2Types::OperatorProc proc);
void RegisterOperPlus(PS2Root root, Rope::REFTEXT name, PS2Types::OperPlusProc proc, REF clientData);
// Makes the operator objects without registering them (the registration's
// first half).
PS2Object MakeOperator(Rope::REFTEXT name, PS2Types::OperatorProc proc);
PS2Object MakeOperPlus(Rope::REFTEXT name, PS2Types::OperPlusProc proc, REF clientData);
// Appends proc to the process-wide initialisation list.
void NoteInitialization(ZM::Proc<void(PS2Root root)> proc);
// Runs the initialisation list for a new instance, in order, under the lock.
void RunInitializations(PS2Root root);
// Sets monitorProcs (and attention to procs != NIL); answers the previous.
REF AddMonitorProcs(PS2Root root, REF procs);
// The executor's attention within one long operation (its painting loops'
// poll): past the job time-out, or once the job is interrupted (the timeout
// flag), the operation ends with the timeout error.
void AttendWithinOperator(PS2Root root);

// ---- the operand stack ----
void PushObjectHard(PS2Root root, PS2Object o);
PS2Object PopObjectHard(PS2Root root);

inline void Push(PS2Root root, PS2Object o) {
  CARD n = root->opCount;
  if (n < root->opStackSize) {
    root->opStack[n] = o;
    root->opCount = n + 1;
  } else {
    PushObjectHard(root, o);
  }
}
inline PS2Object Pop(PS2Root root) {
  CARD n = root->opCount;
  if (n > 0) {
    root->opCount = n - 1;
    return root->opStack[n - 1];
  }
  return PopObjectHard(root);
}
inline PS2Object PopTyped(PS2Root root, CARD type) {
  PS2Object o = Pop(root);
  if (PS2Types::TypeOf(o) != type) TypeCheck();
  return o;
}
inline INT PopInt(PS2Root root) { return PS2Types::IntValue(PopTyped(root, PS2Types::integerType)); }
inline bool PopBool(PS2Root root) { return PS2Types::BoolValue(PopTyped(root, PS2Types::booleanType)); }
inline PS2Object PopArray(PS2Root root) { return PopTyped(root, PS2Types::arrayType); }
inline PS2Object PopString(PS2Root root) { return PopTyped(root, PS2Types::stringType); }
inline PS2Object PopDict(PS2Root root) { return PopTyped(root, PS2Types::dictType); }
inline PS2Object PopName(PS2Root root) { return PopTyped(root, PS2Types::nameType); }
// An integer or a real as a REAL; typecheck otherwise.
inline REAL PopReal(PS2Root root) {
  PS2Object o = Pop(root);
  CARD t = PS2Types::TypeOf(o);
  if (t == PS2Types::integerType) return static_cast<REAL>(PS2Types::IntValue(o));
  if (t != PS2Types::realType) TypeCheck();
  return PS2Types::RealValue(o);
}
inline void PushInt(PS2Root root, INT v) { Push(root, ObjectFromInt(v)); }
inline void PushBool(PS2Root root, bool b) { Push(root, ObjectFromBool(b)); }
void PushReal(PS2Root root, REAL r);
void PushLevel(PS2Root root, CARD level);
PS2Object PopFile(PS2Root root, INT mode);
CARD PopLevel(PS2Root root);
PS2Object PopGState(PS2Root root);
PS2Object PopProc(PS2Root root);
void PopMark(PS2Root root);
void Copy(PS2Root root, INT n);
void Roll(PS2Root root, INT n, INT j);
// The operand stack routines both levels share (OperandStack.h), over this
// level's objects and errors.
struct StackLevel {
  using Object = PS2Object;
  using Root = PS2Types::PS2Root;
  using Errors = PS2Types::PS2ErrorCode;
  static PS2Object *Items(PS2Root root) { return root->opStack; }
  [[noreturn]] static void Raise(Errors code) { PS2InternalErrors::CommonError(code); }
  // Between jobs: the slots above the counts of the three stacks (slot 0 of
  // the execution stack is unused).
  static void ScrubAbove(PS2Root root) {
    OperandStack::ScrubAbove(root->opStack, root->opCount, root->opStackSize);
    OperandStack::ScrubAbove(root->dictStack, root->dictCount, root->dictStackSize);
    OperandStack::ScrubAbove(root->execStack, root->execCount + 1, root->execStackSize + 1);
  }
};
using Stack = OperandStack::Routines<StackLevel>;
inline PS2Object Index(PS2Root root, INT n) { return Stack::Index(root, n); }
inline void Clear(PS2Root root) { Stack::Clear(root); }
inline void ClearToMark(PS2Root root) { Stack::ClearToMark(root); }
inline INT CountToMark(PS2Root root) { return Stack::CountToMark(root); }
inline CARD TypeIndexHard(PS2Root root, INT n) { return Stack::TypeIndex(root, n); }

// ---- arrays ----
inline PS2Types::ArrayBody *ArrayBodyOf(const PS2Object &a) { return static_cast<PS2Types::ArrayBody *>(a.ref); }
inline PS2Types::StringBody *StringBodyOf(const PS2Object &s) { return static_cast<PS2Types::StringBody *>(s.ref); }
// The first element of an array's view, and the first byte of a string's.
inline PS2Object *ArrayElements(const PS2Object &a) { return ArrayBodyOf(a)->slots + PS2Types::ArrayStart(a); }
inline uint8_t *StringBytes(const PS2Object &s) { return StringBodyOf(s)->bytes + PS2Types::StringStart(s); }

PS2Object ArrayCreate(PS2Root root, CARD n);
PS2Object ArraySetAccess(PS2Object array, CARD access);
PS2Object ArrayGetHard(PS2Object array, CARD index);
void ArrayPutHard(PS2Root root, PS2Object array, CARD index, PS2Object o);
inline PS2Object ArrayGet(const PS2Object &array, CARD index) {
  if (index < PS2Types::Length(array)) return ArrayElements(array)[index];
  return ArrayGetHard(array, index);
}
inline void ArrayPut(PS2Root root, const PS2Object &array, CARD index, const PS2Object &o) {
  if (index < PS2Types::Length(array) &&
      PS2Types::SaveStamp(ArrayBodyOf(array)->header) >= root->saveLevel &&
      (PS2Types::VMClass(array) != PS2Types::vmGlobal || PS2Types::VMClass(o) != PS2Types::vmLocal)) {
    ArrayElements(array)[index] = o;
    return;
  }
  ArrayPutHard(root, array, index, o);
}
PS2Object ArrayGetInterval(PS2Object array, INT index, INT count);
void ArrayPutInterval(PS2Root root, PS2Object array, INT index, PS2Object source);
PS2Object ArrayCopy(PS2Root root, PS2Object destination, PS2Object source);
void ArrayForAll(PS2Object array, Rope::ProcRef<void(PS2Object element)> proc);
void ALoad(PS2Root root, PS2Object array);
void AStore(PS2Root root, PS2Object array);
// The shared empty objects of a VM class (local for 2, global otherwise).
PS2Object EmptyArray(CARD vmClass);
PS2Object EmptyPackedArray(CARD vmClass);
PS2Object EmptyString(CARD vmClass);

// ---- strings ----
PS2Object StringCreate(PS2Root root, CARD n);
PS2Object StringCreateFromText(PS2Root root, const Rope::TEXT *text);
PS2Object StringCreateFromChars(PS2Root root, const char *chars, CARD n);
PS2Object StringLitFromText(PS2Root root, const Rope::TEXT *text);
PS2Object StringCreateFromString(PS2Root root, PS2Object string);
PS2Object StringSetAccess(PS2Object string, CARD access);
uint8_t StringGetHard(PS2Object string, CARD index);
void StringPutHard(PS2Root root, PS2Object string, CARD index, uint8_t byte);
inline uint8_t StringGet(const PS2Object &s, CARD index) {
  if (index < PS2Types::Length(s)) return StringBytes(s)[index];
  return StringGetHard(s, index);
}
inline void StringPut(PS2Root root, const PS2Object &s, CARD index, uint8_t byte) {
  if (index < PS2Types::Length(s) && PS2Types::SaveStamp(StringBodyOf(s)->header) >= root->saveLevel) {
    StringBytes(s)[index] = byte;
    return;
  }
  StringPutHard(root, s, index, byte);
}
PS2Object StringGetInterval(PS2Object string, INT index, INT count);
void StringPutInterval(PS2Root root, PS2Object string, INT index, PS2Object source);
PS2Object StringCopy(PS2Root root, PS2Object destination, PS2Object source);
void StringForAll(PS2Object string, Rope::ProcRef<void(uint8_t byte)> proc);
bool StringEq(PS2Object a, PS2Object b);
bool StringEqText(PS2Object s, const Rope::TEXT *text);
// 0 less, 1 equal, 2 greater.
INT StringCompare(PS2Object a, PS2Object b);
struct SearchResult {
  bool found;
  CARD offset;
};
SearchResult Search(PS2Object string, PS2Object seek, bool anchored);
Atom::ATOM AtomFromString(PS2Object string);
ROPE RopeFromString(PS2Object string);
// A REF TEXT copy of the bytes; rangecheck for 32768 bytes or more.
Rope::REFTEXT TextFromString(PS2Object string);

// ---- names ----
// The text hash of n bytes (the hash names carry and strings are looked up by).
CARD RawHash(const uint8_t *bytes, CARD n);
PS2Object NameFromText(PS2Root root, const Rope::TEXT *text);
PS2Object NameFromChars(PS2Root root, const char *chars, CARD n);
// The string must be readable (the caller checks).
PS2Object NameFromString(PS2Root root, PS2Object string);
PS2Object NameFromChar(PS2Root root, CHAR c);
inline PS2Types::NameRep *NameRecord(const PS2Object &name) { return static_cast<PS2Types::NameRep *>(name.ref); }
CARD NameLength(PS2Object name);
Atom::ATOM AtomFromName(PS2Object name);
ROPE RopeFromName(PS2Object name);
// The literal name of a type's text (/arraytype).
PS2Object NameFromType(PS2Root root, CARD code);

// ---- equality ----
bool Eq(PS2Object a, PS2Object b);
// 0 less, 1 equal, 2 greater; numbers with numbers, strings with strings,
// typecheck otherwise.
INT Compare(PS2Object a, PS2Object b);

// ---- conversions ----
// rangecheck outside 0..255.
CHAR CharFromInt(INT value);
// Truncation toward zero; rangecheck outside the 32-bit range.
INT IntFromReal(REAL r);
// The text written into the start of dest; the interval holding it.
PS2Object StringFromInt(PS2Root root, PS2Object dest, INT value, INT radix);
PS2Object StringFromReal(PS2Root root, PS2Object dest, REAL r);
PS2Object StringFromName(PS2Root root, PS2Object dest, PS2Object name);
PS2Object StringFromText(PS2Root root, PS2Object dest, const Rope::TEXT *text, INT start, INT count);

// ---- dictionaries ----
inline PS2Types::Dict DictOf(const PS2Object &d) { return static_cast<PS2Types::Dict>(d.ref); }
inline CARD DictAccess(const PS2Object &d) { return (DictOf(d)->word0 >> 24) & 3u; }
// The table body, materialised first when the dictionary is lazy.
PS2Types::DictTable DictBodyOfAny(PS2Object dict);
inline PS2Types::DictTable DictBody(PS2Object dict) {
  PS2Types::Dict d = DictOf(dict);
  if (d != nullptr && (d->word0 & 0x00FFFFFFu) == 0 && d->body != nullptr) return d->body;
  return DictBodyOfAny(dict);
}
PS2Object DictCreate(PS2Root root, CARD n);
PS2Object DictSetAccess(PS2Root root, PS2Object dict, CARD access);
CARD DictLength(PS2Object dict);
CARD DictMaxLength(PS2Object dict);
// The value, or nil when absent.
PS2Object DictGetNoError(PS2Object dict, PS2Object key);
PS2Object DictGet(PS2Object dict, PS2Object key);
PS2Object DictGetTextNoError(PS2Object dict, const Rope::TEXT *text);
PS2Object DictGetText(PS2Object dict, const Rope::TEXT *text);
// A text with its hash (RawHash of its characters), for a key looked up
// again and again; it stands for the text wherever one is taken.
struct HashedText {
  const Rope::TEXT *text;
  CARD hash;
  operator const Rope::TEXT *() const { return text; }
};
HashedText HashText(const Rope::TEXT *text);
PS2Object DictGetTextNoError(PS2Object dict, const HashedText &key);
PS2Object DictGetText(PS2Object dict, const HashedText &key);
void DictPut(PS2Root root, PS2Object dict, PS2Object key, PS2Object value, bool unused = false);
void DictPutText(PS2Root root, PS2Object dict, const Rope::TEXT *text, PS2Object value);
void DictRemove(PS2Root root, PS2Object dict, PS2Object key);
void DictForAll(PS2Object dict, Rope::ProcRef<void(PS2Object key, PS2Object value)> proc);
PS2Object DictCopy(PS2Root root, PS2Object destination, PS2Object source);
bool EqText(PS2Object o, const Rope::TEXT *text);
CARD Hash(PS2Object o);

// ---- the dictionary stack ----
void Begin(PS2Root root, PS2Object dict);
void End(PS2Root root);
void ClearDictStack(PS2Root root);
PS2Object DictStack(PS2Root root, PS2Object array);
void Def(PS2Root root, PS2Object key, PS2Object value);
void Undef(PS2Root root, PS2Object dict, PS2Object key);
PS2Object LoadNoError(PS2Root root, PS2Object key);
PS2Object Load(PS2Root root, PS2Object key);
void Store(PS2Root root, PS2Object key, PS2Object value);

// ---- files ----
// Raised by Read at the end of a file (after closing it).
inline ZM::Error EndOfFile{"PS2Interpreter.EndOfFile"};

// The value of the switches "PS2" "readPrefixes" and "writePrefixes" (used
// when systemdict has no such entry): directories separated by ":"; an
// empty list stands for one private directory made on first use.
struct FilePrefixesRep {
  ROPE directories;
  static constexpr const char *kTypeString = "PS2Interpreter.FilePrefixesRep";
};
// The running job's private directory, the default of the permitted
// directories (made, mode 0700, on the first call of a job); the end of the
// job removes it with what it holds.
ROPE PrivateFileDirectory(PS2Root root);
void EndJobDirectory(PS2Root root);
// What a job may write into its private directory unless its handler says
// otherwise (root->jobFileLimit): 1 GB.  A write past it is ioerror.
constexpr INT kDefaultJobFileLimit = 1 << 30;
// The files it may make there (root->jobFilesLimit): a new file past them
// is ioerror in the open.
constexpr INT kDefaultJobFiles = 10000;

// mode 0 read, 1 write, 2 append; name is a string.
PS2Object FileCreate(PS2Root root, PS2Object name, INT mode);
// The name to open, delete or rename instead of name: the name itself, or a
// new string with a directory in front; undefinedfilename for a name outside
// the permitted directories.
PS2Object CheckFileName(PS2Root root, PS2Object name, bool forWrite);
// A global literal file over stream (access 3 for output, else 2) with a new
// record at the current save level.
PS2Object FileFromStream(PS2Root root, bool output, IO::StreamRep *stream, Rope::REFTEXT name, bool notOwner);
inline PS2Types::FileRep *FileRecord(const PS2Object &file) { return static_cast<PS2Types::FileRep *>(file.ref); }
struct FileFromStringResult {
  PS2Object file;
  Rope::REFTEXT text;  // the bytes an input file reads, or the text an output file writes into
};
FileFromStringResult FileFromString(PS2Root root, PS2Object string, bool output);
PS2Object FileSetAccess(PS2Object file, CARD access);
void CloseFile(PS2Object file);
// CloseFile for a restore: a file of the job's private directory whose close
// fails (one of its writes failed: a full disk, the file-size limit) is
// abandoned, since nothing reads it after the job; a failure closing any
// other file is the restore's.
void CloseFileForRestore(PS2Root root, PS2Object file);
// The next byte without consuming it; 0 at the end and on a closed file.
uint8_t Peek(PS2Object file);
// The next byte; EndOfFile (after closing the file) at the end.
uint8_t Read(PS2Object file);
// ioerror on a closed file.
void Write(PS2Object file, uint8_t byte);
void WriteString(PS2Object file, PS2Object string);
void WriteHexString(PS2Object file, PS2Object string);
struct ReadResult {
  PS2Object string;  // the whole string, or the interval from 0 of what was read
  bool ok;           // filled (ReadHexString, ReadString), end of line found (ReadLine)
};
ReadResult ReadHexString(PS2Root root, PS2Object file, PS2Object string);
ReadResult ReadString(PS2Root root, PS2Object file, PS2Object string);
// rangecheck for a line longer than the string.
ReadResult ReadLine(PS2Root root, PS2Object file, PS2Object string);
// The unread bytes of an input file's buffer; -1 for an output or closed file.
INT BytesAvailable(PS2Object file);
void FlushFile(PS2Object file);
bool Status(PS2Object file);
void DeleteFile(PS2Object name);
// A rename onto a name of the job's private directory that the job has not
// made yet makes a file there: past the job's files it is ioerror.
void RenameFile(PS2Root root, PS2Object oldName, PS2Object newName);
void PutBack(PS2Object file, uint8_t byte);
void Echo(PS2Root root, bool on);
// A read-only file whose stream decrypts file's text with the Type 1 font
// encryption (eexec); IO.EndOfStream when the source ends before the four
// leading cipher bytes.
PS2Object FileFromEncryptedFile(PS2Root root, PS2Object file);

// ---- file-name templates ----
// "*" any run of characters, "?" one character, a backslash makes the next
// character ordinary; the whole name must match the whole template.
bool Match(ROPE tmpl, ROPE name);
bool MatchChars(const char *tmpl, size_t tmplLength, const char *name, size_t nameLength);
// Calls proc with every permitted file-system path that the enumeration
// yields for the template's file part.
void EnumerateFileNames(PS2Root root, PS2Object tmpl, Rope::ProcRef<void(PFSNames::PrivatePathObject *path)> proc);
// filenameforall: each matching name (with the template's device part in
// front) written into scratch, the filled interval pushed, proc executed.
void FileNameForAll(PS2Root root, PS2Object tmpl, PS2Object proc, PS2Object scratch);

// ---- the binary object writer ----
// Writes object as a binary object sequence whose top-level entry carries
// tag, in the object format of the current save level: undefined for format
// 0, rangecheck for a tag above 255, limitcheck above 65535 bytes, typecheck
// for a type without an encoding, invalidaccess for an unreadable array or
// string; a refused object writes nothing.
void WriteObject(PS2Root root, PS2Object file, PS2Object object, CARD tag);

// ---- the scanner ----
// The next token of the file's stream; nil at the end of the stream (between
// tokens or inside a comment) and for a closed file.  With literalPush, the
// literals that executing would merely push are pushed here and scanning
// goes on.  *sequence (when given) tells whether the token is a binary
// object sequence, which the executor runs at once instead of pushing.
PS2Object FileToken(PS2Root root, PS2Object file, bool literalPush, bool *sequence = nullptr);
struct StringTokenResult {
  bool found;
  PS2Object token;  // the shared null when not found
  PS2Object post;   // the rest of the string after the token
  bool sequence = false;  // the token is a binary object sequence
};
StringTokenResult StringToken(PS2Root root, PS2Object string);
// The number value of the string's first token (a string token inside is
// converted in turn): syntaxerror for none, typecheck for a non-number.
INT IntFromString(PS2Root root, PS2Object string);
REAL RealFromString(PS2Root root, PS2Object string);

// ---- the executor ----
// Runs obj to completion; PostScript errors go to errordict's handlers and
// what they interrupted is resumed afterwards.
void Execute(PS2Root root, PS2Object obj, bool fromProc);
INT CountExecStack(PS2Root root);
// Fills array with the execution stack; the filled part.
PS2Object ExecStack(PS2Root root, PS2Object array);
void SetPageDevice(PS2Root root, PS2Object dict);
PS2Object CurrentPageDevice(PS2Root root);

// ---- bind, random numbers, time ----
// Replaces executable names of operators by the operators, in place.
PS2Object Bind(PS2Root root, PS2Object proc);
INT Rand(PS2Root root);
void SRand(PS2Root root, INT seed);
INT RRand(PS2Root root);
// CPU time of the process, and the time since start-up, in milliseconds.
INT UserTime();
INT RealTime();

// ---- other services ----
void SetGlobal(PS2Root root, bool global);
// Rebinds the font directory name to the current allocation mode's
// directory; the font machinery supplies the procedure (none: nothing).
// SetFontDirectoryProc returns the procedure it replaces.
void UpdateFontDirectory(PS2Root root);
ZM::Proc<void(PS2Root root)> SetFontDirectoryProc(ZM::Proc<void(PS2Root root)> proc);
struct VMStatusResult {
  CARD level;
  CARD used;
  CARD maximum;
};
VMStatusResult VMStatus(PS2Root root);
PS2Object GStateCreate(PS2Root root);

// ---- system, user and device parameters ----
// The passwords of the instance are never reported.
void SetSystemParams(PS2Root root, PS2Object dict);
PS2Object CurrentSystemParams(PS2Root root);
// Records the user parameters for restore at the current save level.
void UserParamsSave(PS2Root root);
void SetUserParams(PS2Root root, PS2Object dict);
PS2Object CurrentUserParams(PS2Root root);
// Pushes a mark and five integers.
void UCacheStatus(PS2Root root);
// Takes a mark and the values above it from the operand stack.
void SetUCacheParams(PS2Root root);
void SetDevParams(PS2Root root, PS2Object device, PS2Object dict);
PS2Object CurrentDevParams(PS2Root root, PS2Object device);

// ---- resources ----
// Builds the category directory and the Generic and Font categories of a new
// instance (systemResourceDict and localResourceDict exist already).
void InitResources(PS2Root root);
// The implementation dictionary of the category Font; the font machinery
// supplies the procedure (none: a copy of Generic whose instances are
// dictionaries).
PS2Object InitFontResource(PS2Root root);
void SetInitFontResourceProc(ZM::Proc<PS2Object(PS2Root root)> proc);

}  // namespace PS2Interpreter
