// Streams: a STREAM is a record holding a class record of procedures
// (StreamProcs), the class's data, a property list, an optional backing
// stream and an inline character buffer.  The operations below serve a
// request straight from the inline buffer when it can serve all of it and
// call the class procedure otherwise.
//
//     IO::StreamProcs cls = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
//                                                  .klass = Atom::MakeAtom(Rope::FromCString("Mine")),
//                                                  .getChar = &MyGetChar});
//     IO::STREAM s = IO::CreateStream(cls, myData);
//     CHAR c = IO::GetChar(s);   // IO::EndOfStream at the end
//
// A class leaves out (NIL) what it does not supply; IO::CreateStreamProcs
// fills those slots with standard versions: adapters that derive the
// operation from a sibling, or defaults that forward to the backing stream
// and raise IO::Error [NotImplementedForThisStream] without one.
#pragma once

#include <initializer_list>

#include "Atom.h"
#include "BasicTime.h"
#include "List.h"
#include "Morva.h"
#include "RefText.h"
#include "Rope.h"

namespace IO {

using Rope::REFTEXT;
using Rope::UnsafeBlock;

struct StreamRep;
using STREAM = StreamRep *;

enum class StreamVariety : CARD { input = 0, output = 1, inputOutput = 2 };

// ---- errors ----
enum ErrorCode : CARD {
  Null = 0,
  NotImplementedForThisStream = 1,
  StreamClosed = 2,
  Failure = 3,
  IllegalBackup = 4,
  BufferOverflow = 5,
  BadIndex = 6,
  SyntaxError = 7,
  NumberOverflow = 8,
  PFInvalidCode = 9,
  PFInvalidPFProcs = 10,
  PFCantBindConversionProc = 11,
  PFFormatSyntaxError = 12,
  PFWrongValueKind = 13,
  PFUnprintableValue = 14,
};
struct ErrorArgs {
  ErrorCode ec;
  STREAM stream;
  List::LIST details;
  ROPE msg;
};
inline ZM::ErrorOf<ErrorArgs> Error{"IO.Error"};
struct StreamArgs {
  STREAM stream;
};
inline ZM::ErrorOf<StreamArgs> EndOfStream{"IO.EndOfStream"};
inline ZM::ErrorOf<StreamArgs> Rubout{"IO.Rubout"};

// The atom named after the code; NIL for NumberOverflow, PFWrongValueKind
// and numbers above 14.
Atom::ATOM AtomFromErrorCode(ErrorCode ec);
// The code whose atom it is; 255 for any other atom (NIL included).
ErrorCode ErrorCodeFromAtom(Atom::ATOM atom);
[[noreturn]] void RaiseError(ErrorCode ec, STREAM stream, ROPE msg = nullptr);

// ---- the class record ----
typedef CHAR (*GetCharProc)(STREAM self);
typedef INT (*GetBlockProc)(STREAM self, REFTEXT block, INT startIndex, INT count);
typedef INT (*UnsafeGetBlockProc)(STREAM self, UnsafeBlock block);
typedef BOOL (*EndOfProc)(STREAM self);
typedef INT (*CharsAvailProc)(STREAM self, BOOL wait);
typedef void (*BackupProc)(STREAM self, CHAR c);
typedef void (*PutCharProc)(STREAM self, CHAR c);
typedef void (*PutBlockProc)(STREAM self, REFTEXT block, INT startIndex, INT count);
typedef void (*UnsafePutBlockProc)(STREAM self, UnsafeBlock block);
typedef void (*FlushProc)(STREAM self);
typedef void (*ResetProc)(STREAM self);
typedef void (*CloseProc)(STREAM self, BOOL abort);
typedef INT (*GetIndexProc)(STREAM self);
typedef void (*SetIndexProc)(STREAM self, INT index);
typedef INT (*GetLengthProc)(STREAM self);
typedef void (*SetLengthProc)(STREAM self, INT length);
typedef void (*EraseCharProc)(STREAM self, CHAR c);

struct StreamProcsRep {
  GetCharProc getChar;
  GetBlockProc getBlock;
  UnsafeGetBlockProc unsafeGetBlock;
  EndOfProc endOf;
  CharsAvailProc charsAvail;
  BackupProc backup;
  PutCharProc putChar;
  PutBlockProc putBlock;
  UnsafePutBlockProc unsafePutBlock;
  FlushProc flush;
  ResetProc reset;
  CloseProc close;
  GetIndexProc getIndex;
  SetIndexProc setIndex;
  GetLengthProc getLength;
  SetLengthProc setLength;
  EraseCharProc eraseChar;
  Atom::PropList propList;  // per-class data; NIL when made
  StreamVariety variety;
  Atom::ATOM klass;         // the class's name
  static constexpr const char *kTypeString = "IO.StreamProcs";
};
using StreamProcs = StreamProcsRep *;

struct StreamRep {
  StreamProcs streamProcs;
  REF streamData;
  Atom::PropList propList;
  STREAM backingStream;
  REFTEXT buffer;
  CARD bufferInputSize;   // [0, bufferInputSize) may be read inline
  CARD bufferOutputSize;  // inline writes while bufferIndex < bufferOutputSize
  CARD bufferIndex;
  static constexpr const char *kTypeString = "IO.STREAMRecord";
};

// The arguments of CreateStreamProcs by name: variety and class, then the
// procedures in slot order (NIL: the standard version).
struct StreamProcsArgs {
  StreamVariety variety = StreamVariety::inputOutput;
  Atom::ATOM klass = nullptr;
  GetCharProc getChar = nullptr;
  GetBlockProc getBlock = nullptr;
  UnsafeGetBlockProc unsafeGetBlock = nullptr;
  EndOfProc endOf = nullptr;
  CharsAvailProc charsAvail = nullptr;
  BackupProc backup = nullptr;
  PutCharProc putChar = nullptr;
  PutBlockProc putBlock = nullptr;
  UnsafePutBlockProc unsafePutBlock = nullptr;
  FlushProc flush = nullptr;
  ResetProc reset = nullptr;
  CloseProc close = nullptr;
  GetIndexProc getIndex = nullptr;
  SetIndexProc setIndex = nullptr;
  GetLengthProc getLength = nullptr;
  SetLengthProc setLength = nullptr;
  EraseCharProc eraseChar = nullptr;
};

// A new class record each call.
StreamProcs CreateStreamProcs(const StreamProcsArgs &args);
// A new stream: no property list, no buffer.
STREAM CreateStream(StreamProcs streamProcs, REF streamData, STREAM backingStream = nullptr);

// ---- operations ----
struct Info {
  StreamVariety variety;
  Atom::ATOM klass;
};
Info GetInfo(STREAM self);

inline CHAR GetChar(STREAM self) {
  if (self->bufferIndex < self->bufferInputSize) return self->buffer->text[self->bufferIndex++];
  return self->streamProcs->getChar(self);
}
INT GetBlock(STREAM self, REFTEXT block, INT startIndex = 0, INT count = Rope::MaxLen);
INT UnsafeGetBlock(STREAM self, UnsafeBlock block);
inline BOOL EndOf(STREAM self) {
  if (self->bufferIndex < self->bufferInputSize) return false;
  return self->streamProcs->endOf(self);
}
INT CharsAvail(STREAM self, BOOL wait = false);
void Backup(STREAM self, CHAR c);
CHAR PeekChar(STREAM self);
inline void PutChar(STREAM self, CHAR c) {
  if (self->bufferIndex < self->bufferOutputSize) {
    self->buffer->text[self->bufferIndex++] = c;
    return;
  }
  self->streamProcs->putChar(self, c);
}
void PutBlock(STREAM self, REFTEXT block, INT startIndex = 0, INT count = Rope::MaxLen);
void UnsafePutBlock(STREAM self, UnsafeBlock block);
void Flush(STREAM self);
void EraseChar(STREAM self, CHAR c);
void Reset(STREAM self);
void Close(STREAM self, BOOL abort = false);
INT GetIndex(STREAM self);
void SetIndex(STREAM self, INT index);
INT GetLength(STREAM self);
void SetLength(STREAM self, INT length);

// Exactly len characters (IO::EndOfStream when fewer come; those read stay
// in the text).  buffer NIL or too small: a new text.
REFTEXT GetText(STREAM self, INT len, REFTEXT buffer = nullptr);
void PutText(STREAM self, REFTEXT text);
// 16- and 32-bit values as bytes, most significant first.
CARD GetHWord(STREAM self);
void PutHWord(STREAM self, CARD value);
CARD GetFWord(STREAM self);
void PutFWord(STREAM self, CARD value);

// ---- rope and text streams ----
// Input from a rope; output collected into a rope.  oldStream, when given,
// is reused (and its buffer, when big enough).
STREAM RIS(ROPE rope, STREAM oldStream = nullptr);
STREAM ROS(STREAM oldStream = nullptr);
// What was written so far (NIL when nothing); closes the stream when asked.
ROPE RopeFromROS(STREAM self, BOOL close = true);
// Input from text in place (text not NIL); output into text from position 0
// (a new 128-character text when NIL), growing into new texts when full.
STREAM TIS(REFTEXT text, STREAM oldStream = nullptr);
STREAM TOS(REFTEXT text = nullptr, STREAM oldStream = nullptr);
// The text written, its length set to the number of characters written.
REFTEXT TextFromTOS(STREAM self);
// Output discarded; input always at its end.  Made when the module starts.
extern STREAM noWhereStream;
extern STREAM noInputStream;
// Up to len characters as a rope (IO::EndOfStream when demand and fewer).
ROPE GetRope(STREAM self, INT len = Rope::MaxLen, BOOL demand = false);
// Writes r[start, start + len), clipped to the rope.
void PutRope(STREAM self, ROPE r, INT start = 0, INT len = Rope::MaxLen);

// ---- scanning ----
// What a break procedure answers for one character: a token by itself (or
// the end of the current one), a separator, or part of a token.
enum class CharClass : CARD { break_ = 0, sepr = 1, other = 2 };
typedef CharClass (*BreakProc)(CHAR c);
// Separators: codes 0..32 and , : ;  Breaks: [ ] ( ) { } + - * / @ _ and ".
CharClass TokenProc(CHAR c);
// Separators as TokenProc; no breaks.
CharClass IDProc(CHAR c);
struct TokenResult {
  REFTEXT token;
  INT charsSkipped;
};
struct TokenRopeResult {
  ROPE token;
  INT charsSkipped;
};
// One token into buffer (the result is buffer or a larger text); the
// character that ends it stays in the stream.  IO::EndOfStream when the
// stream ends before a token character.
TokenResult GetToken(STREAM stream, BreakProc breakProc, REFTEXT buffer);
TokenRopeResult GetTokenRope(STREAM stream, BreakProc breakProc);
// One line without its terminator (line feed or carriage return); at most
// 32767 characters, the rest left for the next call.
REFTEXT GetLine(STREAM stream, REFTEXT buffer = nullptr);
ROPE GetLineRope(STREAM stream);
// Skips white space and, with flushComments, "--" comments; answers the
// number of characters skipped.
INT SkipWhitespace(STREAM stream, BOOL flushComments = true);

enum class TokenKind : CARD {
  error = 0, identifier = 1, decimal = 2, octal = 3, hex = 4, real = 5, ropeLiteral = 6, charLiteral = 7,
  atom = 8, singleChar = 9, doubleChar = 10, comment = 11, endOfStream = 12,
};
enum class TokenError : CARD {
  none = 0, badEscape = 1, badNumber = 2, badCharLiteral = 3, badRopeLiteral = 4, badAtom = 5, badChar = 6,
};
struct MorvaTokenResult {
  TokenKind kind;
  REFTEXT token;  // exactly the token's characters as read
  INT charsSkipped;
  TokenError error;
};
struct MorvaTokenRopeResult {
  TokenKind kind;
  ROPE token;
  INT charsSkipped;
};
// One token of the Morva language; never raises IO::EndOfStream (kind
// TokenKind::endOfStream instead).
MorvaTokenResult GetMorvaToken(STREAM stream, REFTEXT buffer, BOOL flushComments = true);
// endOfStream raises IO::EndOfStream, error IO::Error [SyntaxError].
MorvaTokenRopeResult GetMorvaTokenRope(STREAM stream, BOOL flushComments = true);

// One value each, read as language tokens (comments skipped).  The end of
// the stream before it raises IO::EndOfStream; a token of another kind
// IO::Error [SyntaxError]; a number too large IO::Error [NumberOverflow].
INT GetInt(STREAM stream);
CARD GetCard(STREAM stream);
REAL GetReal(STREAM stream);
BOOL GetBool(STREAM stream);
Atom::ATOM GetAtom(STREAM stream);
ROPE GetRopeLiteral(STREAM stream);
CHAR GetCharLiteral(STREAM stream);
ROPE GetID(STREAM stream);
// One value in literal syntax: NIL, REF BOOL (TRUE, FALSE), ATOM
// (identifiers, $atoms), REF INT, REF REAL, ROPE, REF CHAR, and
// parenthesised lists (LIST OF REF; "()" is NIL).
REF GetRefAny(STREAM stream);
// The values of one line.
List::LIST GetRefAnyLine(STREAM stream);

// A date and time of day in free form ("Mon, 5 Jan 90 10:30:00 -0800",
// "January 5, 1990 10:30 pm PST", "12/25/90", "10:30 5-Jan-90").  Fields
// not in the text keep their not-given values (hour, minute and second are
// 0 once a time was looked for).  The stream is left at the first character
// not used; text that is no date or time raises IO::Error [SyntaxError] with
// the stream at the fault.
BasicTime::Unpacked GetUnpackedTime(STREAM stream);
// The same packed into a time; a time outside the representable range
// raises IO::Error [NumberOverflow].
BasicTime::GMT GetTime(STREAM stream);

// ---- printing ----
// A tagged value: the one-word kinds inline, dint, dcard and dreal as a REF
// to a heap copy (made by IO::dint, IO::dcard, IO::dreal).
enum class ValueKind : CARD {
  null = 0, atom, boolean, character, cardinal, integer, dint, dcard, real, dreal, refAny, rope, text, time,
};
struct Value {
  ValueKind kind = ValueKind::null;
  union {
    Atom::ATOM atom;
    BOOL boolean;
    CHAR character;
    CARD cardinal;
    INT integer;
    int64_t *dint;
    uint64_t *dcard;
    REAL real;
    DREAL *dreal;
    REF refAny;
    ROPE rope;
    REFTEXT text;
    INT time;  // BasicTime.GMT
    uintptr_t word = 0;
  };
};
inline Value atom(Atom::ATOM a) { Value v; v.kind = ValueKind::atom; v.atom = a; return v; }
inline Value boolean(BOOL b) { Value v; v.kind = ValueKind::boolean; v.boolean = b; return v; }
inline Value character(CHAR c) { Value v; v.kind = ValueKind::character; v.character = c; return v; }
inline Value card(CARD c) { Value v; v.kind = ValueKind::cardinal; v.cardinal = c; return v; }
inline Value int_(INT i) { Value v; v.kind = ValueKind::integer; v.integer = i; return v; }
inline Value real(REAL r) { Value v; v.kind = ValueKind::real; v.real = r; return v; }
inline Value refAny(REF r) { Value v; v.kind = ValueKind::refAny; v.refAny = r; return v; }
inline Value rope(ROPE r) { Value v; v.kind = ValueKind::rope; v.rope = r; return v; }
inline Value text(REFTEXT t) { Value v; v.kind = ValueKind::text; v.text = t; return v; }
inline Value time(INT gmt) { Value v; v.kind = ValueKind::time; v.time = gmt; return v; }
Value dint(int64_t d);
Value dcard(uint64_t d);
Value dreal(DREAL d);

// Default forms, one after the other; null values print nothing.
void Put(STREAM stream, Value v1 = {}, Value v2 = {}, Value v3 = {});
void Put1(STREAM stream, Value v);
ROPE PutR(Value v1 = {}, Value v2 = {}, Value v3 = {});
ROPE PutR1(Value v);
void PutL(STREAM stream, std::initializer_list<Value> list);
ROPE PutLR(std::initializer_list<Value> list);
// Formatted printing: each percent directive takes the next value; faults
// go to the table's error procedure ("#####" by default) and printing goes
// on.  PutF skips null values; PutFL uses every element as given.
void PutF(STREAM stream, ROPE format, Value v1 = {}, Value v2 = {}, Value v3 = {});
void PutF1(STREAM stream, ROPE format, Value v);
ROPE PutFR(ROPE format, Value v1 = {}, Value v2 = {}, Value v3 = {});
ROPE PutFR1(ROPE format, Value v);
void PutFL(STREAM stream, ROPE format, std::initializer_list<Value> list);
void PutFL(STREAM stream, ROPE format, const Value *list, INT count);
ROPE PutFLR(ROPE format, std::initializer_list<Value> list);

}  // namespace IO

namespace IOUtils {

using IO::STREAM;

CHAR GetCharViaUnsafeGetBlock(STREAM self);
INT GetBlockViaGetChar(STREAM self, IO::REFTEXT block, INT startIndex, INT count);
INT GetBlockViaUnsafeGetBlock(STREAM self, IO::REFTEXT block, INT startIndex, INT count);
INT UnsafeGetBlockViaGetChar(STREAM self, IO::UnsafeBlock block);
void PutCharViaUnsafePutBlock(STREAM self, CHAR c);
void PutBlockViaPutChar(STREAM self, IO::REFTEXT block, INT startIndex, INT count);
void PutBlockViaUnsafePutBlock(STREAM self, IO::REFTEXT block, INT startIndex, INT count);
void UnsafePutBlockViaPutChar(STREAM self, IO::UnsafeBlock block);

// Class "Closed": reset and close do nothing, everything else raises
// IO::Error [StreamClosed].  Made when the stream core starts.
extern IO::StreamProcs closedStreamProcs;

// Wraps self in place: self takes the class and data given, and a record
// (reusing, or a new one) that holds what self was becomes its backing
// stream.  The property list stays with self.
void AmbushStream(STREAM self, IO::StreamProcs streamProcs, REF streamData, STREAM reusing = nullptr);
void UnAmbushStream(STREAM self);

void StoreData(STREAM self, Atom::ATOM key, REF data);
REF LookupData(STREAM self, Atom::ATOM key);
void RemoveData(STREAM self, Atom::ATOM key);
void StoreProc(IO::StreamProcs cls, Atom::ATOM key, REF procRef);
REF LookupProc(STREAM self, Atom::ATOM key);


// ---- tables of the percent letters ----
struct FormatRef {
  ROPE format;
  INT index;  // just after the percent sign
};
typedef void (*PFCodeProc)(STREAM stream, IO::Value val, FormatRef format, CHAR c);
typedef void (*PFErrorProc)(IO::ErrorCode code, STREAM stream);
struct PFProcsRecordRep {
  PFCodeProc codes[26];  // a..z; NIL: no conversion
  PFErrorProc error;     // NIL: PFErrorPrintPounds
  static constexpr const char *kTypeString = "IOUtils.PFProcsRecord";
};
using PFProcsRecord = PFProcsRecordRep *;

PFProcsRecord CopyPFProcs(STREAM stream);
PFProcsRecord SetPFProcs(STREAM stream, PFProcsRecord pfProcs);
PFCodeProc SetPFCodeProc(PFProcsRecord pfProcs, CHAR c, PFCodeProc codeProc);
PFErrorProc SetPFErrorProc(PFProcsRecord pfProcs, PFErrorProc errorProc);
PFCodeProc SetDefaultPFCodeProc(CHAR c, PFCodeProc codeProc);
PFErrorProc SetDefaultPFErrorProc(PFErrorProc errorProc);
void PFErrorPrintPounds(IO::ErrorCode code, STREAM stream);
void PFErrorNoop(IO::ErrorCode code, STREAM stream);
void PFErrorError(IO::ErrorCode code, STREAM stream);
// Prints refs for %g and Put: called with (stream, ref, 4, 32, FALSE).
typedef void (*PrintRefAnyProc)(STREAM stream, REF ref, INT depth, INT width, BOOL verbose);
void RegisterPrintRefAny(PrintRefAnyProc proc);

}  // namespace IOUtils

void ZM_install_IOCommonImpl();
void ZM_run_IOCommonImpl();
void ZM_run_IORopeStreamsImpl();
void ZM_run_IOPrintImpl();
void ZM_run_IOConvertImpl();
void ZM_run_IODateAndTimeImpl();
