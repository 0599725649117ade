// The scanner: PostScript source text to objects, one token per call, from a
// file's stream (FileToken) or from a string (StringToken).  The token lexer
// (PSTokenLexer.h) reads the text; this file is its sink, which makes level
// 2's objects from the tokens and raises its errors.

#include <cstring>
#include <string>
#include <string_view>

#include "ByteCoders.h"
#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Scanner.h"
#include "PS2VM.h"
#include "PSLex.h"
#include "PSTokenLexer.h"
#include "Process.h"
#include "RefText.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

namespace {

using namespace PSLex;

// The lexer's limit on string text and the limit on a string object have to agree, so a change to
// one alone stops the build.
static_assert(kMaxStringText == kMaxStringLength);


// The process property that decides control characters in files.
CARD GlitchClass() {
  // The setting is read at each call, so a change applies from the next control character on. With
  // the error setting no class comes back, because the call ends in syntaxerror.
  switch (GlitchSetting()) {
    case Glitch::other: return cOTHER;
    case Glitch::error:
      PS2Debug::NoteEvent(Rope::FromCString("PS2Scanner"), Rope::FromCString("syntaxerror"));
      CommonError(syntaxerror);
    default: return cWS;
  }
}

// Both sources raise the same error, but only a file's is noted for the debug log.
[[noreturn]] void SyntaxError(bool fromFile) {
  if (fromFile) PS2Debug::NoteEvent(Rope::FromCString("PS2ScannerImpl"), Rope::FromCString("syntax error"));
  CommonError(syntaxerror);
}

// ---- conversions of a completed token ----
PS2Object TokenName(PS2Root root, std::string_view text) {
  // Names start out executable; a literal name is made from one by Sink::Literal.
  return CvX(NameFromChars(root, text.data(), static_cast<CARD>(text.size())));
}

// An infinite value and an exponent of five digits or more are limitcheck.
PS2Object TokenReal(const RealReading &r) {
  CARD bits;
  std::memcpy(&bits, &r.real, sizeof bits);
  // The mask drops the sign and mantissa, so infinities of both signs match, and a NaN would as
  // well.
  if (r.longExponent || (bits & 0x7F800000u) == 0x7F800000u) CommonError(limitcheck);
  return ObjectFromReal(r.real);
}

PS2Object TokenString(PS2Root root, std::string_view text) {
  CARD n = static_cast<CARD>(text.size());
  if (n == 0) return StringCreate(root, 0);
  if (n > kMaxStringLength) CommonError(limitcheck);
  // The pool is local and serves up to 12 bytes, so longer strings and those made in global VM get
  // a body of their own.
  if (n > 12 || CurrentVMMode(root) == vmGlobal) return StringCreateFromChars(root, text.data(), n);
  // Short local strings are carved from a shared pool string.
  PS2Object pool = root->shortStringPool;
  // A carved string shares the pool's body and so its creation level. Reusing a pool from another
  // save level would date the new string wrongly for restore, hence a fresh pool whenever the
  // level differs.
  if (IsNil(pool) || Length(pool) < n || CreationLevel(StringBodyOf(pool)->header) != root->saveLevel)
    pool = StringCreate(root, 80);
  // The word holds the access in its top two bits and the start offset below them.
  PS2Object s = MakeObject(MakeHeader(stringType, vmLocal, false, n), (unlimited << 30) | StringStart(pool), pool.ref);
  std::memcpy(StringBytes(s), text.data(), n);
  // Starts stay on multiples of four: 5 bytes take 8, which leaves 72 of a fresh pool's 80. A pool
  // used up exactly is dropped, and the next short string makes a new one.
  CARD rounded = (n + 3) & ~3u;
  if (rounded < Length(pool)) {
    pool.word += rounded;
    pool.header = MakeHeader(stringType, VMClass(pool), IsExec(pool), Length(pool) - rounded);
    root->shortStringPool = pool;
  } else {
    root->shortStringPool = PS2Object{};
  }
  return s;
}

PS2Object TokenProc(PS2Root root, bool fromText) {
  // The elements lie on the operand stack above the mark, which stays there until the array is
  // complete.
  INT n = CountToMark(root);
  bool packing = fromText && CurrentPacking(root);
  CARD mode = CurrentVMMode(root);
  PS2Object result;
  if (n > 0) {
    PS2Object a = CvX(ArrayCreate(root, static_cast<CARD>(n)));
    if (packing) {
      a = ArraySetAccess(a, readOnly);
      a.word |= 1u << 29;
    }
    PS2Object *slots = ArrayElements(a);
    // The top of the stack is the last element, so the slots fill from the end: for {1 2 3} the 3
    // is popped first, into slot 2.
    for (INT i = n - 1; i >= 0; i--) {
      PS2Object o = Pop(root);
      // A global array must not refer to local objects, since a restore may discard them while the
      // array lives on.
      if (mode == vmGlobal && VMClass(o) == vmLocal) CommonError(invalidaccess);
      slots[i] = o;
    }
    result = a;
  } else {
    result = CvX(packing ? EmptyPackedArray(mode) : EmptyArray(mode));
  }
  PopMark(root);
  return result;
}

// A binary token (the object format is not 0) from the same source.
PS2Object BinaryToken(PS2Root root, FileSource &in, uint8_t first) {
  PS2Scanner::BinaryInput b{in.s, nullptr, 0, 0};
  return PS2Scanner::TokenEncode(root, first, b);
}
PS2Object BinaryToken(PS2Root root, StringSource &in, uint8_t first) {
  PS2Scanner::BinaryInput b{nullptr, in.bytes, in.length, in.pos};
  // b holds a copy of the position, so it is written back on leaving the scope, also when
  // TokenEncode raises. A stream keeps its own position and needs no such step.
  ZM::Cleanup advance([&] { in.pos = b.pos; });
  return PS2Scanner::TokenEncode(root, first, b);
}

// The lexer's sink: level 2's objects from the tokens.
struct Sink {
  using Object = PS2Object;
  PS2Root root;
  bool fromFile;

  PS2Object Name(std::string_view t) { return TokenName(root, t); }
  PS2Object Integer(INT v) { return CachedInteger(root->scanInts, v, [](INT n) { return ObjectFromInt(n); }); }
  PS2Object Real(const RealReading &r) { return TokenReal(r); }
  PS2Object String(std::string_view t) { return TokenString(root, t); }
  PS2Object Literal(PS2Object o) { return CvLit(o); }
  // The name is looked up during scanning, so a procedure holds the value found then, not the
  // name.
  PS2Object Immediate(PS2Object o) { return Load(root, o); }
  PS2Object Mark() { return markObject; }
  PS2Object Proc() { return TokenProc(root, true); }
  void Push(PS2Object o) { PS2Interpreter::Push(root, o); }
  bool PushLiteral(const PS2Object &o) {
    // False means nothing was pushed. Pending attention or a full stack is thus left to the
    // ordinary path.
    if (root->attention.load(std::memory_order_relaxed) || root->opCount >= root->opStackSize) return false;
    PS2Interpreter::Push(root, o);
    return true;
  }
  bool BinaryOn() { return CurrentObjectFormat(root) != 0; }
  template <class Source>
  PS2Object Binary(Source &in, uint8_t first, bool &sequence) {
    // First bytes 128 to 131 open binary object sequences; other binary tokens, such as 149 for a
    // number string, are single objects.
    sequence = first <= 131;
    return BinaryToken(root, in, first);
  }
  CARD GlitchClass() { return PS2Interpreter::GlitchClass(); }
  IO::STREAM Spy() { return PS2Debug::GetTokenSpy(); }
  void SpyLine(IO::STREAM spy, const std::string &text, INT) {
    // The length is stored in 16 bits, so the spy shows at most the first 32767 bytes of a token.
    CARD n = text.size() < 32767 ? static_cast<CARD>(text.size()) : 32767;
    Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
    std::memcpy(t->text, text.data(), n);
    t->length = static_cast<uint16_t>(n);
    IO::PutF1(spy, Rope::FromCString(fromFile ? "tokenSpy: \"%q\"\n" : "strTokenSpy: \"%q\"\n"),
              IO::rope(Rope::FromRefText(t)));
    Process::CheckForAbort();
  }
  [[noreturn]] void SyntaxError() { PS2Interpreter::SyntaxError(fromFile); }
  [[noreturn]] void LimitCheck() { CommonError(limitcheck); }
  [[noreturn]] void RangeCheck() { CommonError(rangecheck); }
};

}  // namespace

PS2Object FileToken(PS2Root root, PS2Object file, bool literalPush, bool *sequence) {
  bool seq = false;
  // Cleared before the early return, so the caller's flag is defined for a closed file too.
  if (sequence != nullptr) *sequence = false;
  FileRep *rec = FileRecord(file);
  // A closed file gives the same nil object as the end of the input.
  if (rec == nullptr || rec->stream == nullptr) return PS2Object{};
  FileSource in{rec->stream};
  Sink sink{root, true};
  PS2Object t{};
  if (!ScanToken<kLevel2>(sink, in, true, literalPush, t, seq)) t = PS2Object{};
  if (sequence != nullptr) *sequence = seq;
  return t;
}

StringTokenResult StringToken(PS2Root root, PS2Object string) {
  CARD n = Length(string);
  // An empty string is scanned without asking for its bytes.
  StringSource in{n == 0 ? nullptr : StringBytes(string), n, 0};
  bool seq = false;
  Sink sink{root, false};
  PS2Object t{};
  bool found = ScanToken<kLevel2>(sink, in, false, false, t, seq);
  // The rest is an interval of the same string from where the lexer stopped, so it shares the
  // bytes and nothing is copied.
  return {found, found ? t : nullObject, StringGetInterval(string, static_cast<INT>(in.pos), static_cast<INT>(n - in.pos)),
          found && seq};
}

namespace {
PS2Object NumberToken(PS2Root root, PS2Object string) {
  // A string token is scanned in turn: the text (42) with its parentheses yields the string 42,
  // then the integer 42. Only the first token counts, so "12 abc" gives 12, while a name gives
  // typecheck and blank text syntaxerror.
  for (;;) {
    if (Access(string) < readOnly) CommonError(invalidaccess);
    StringTokenResult r = StringToken(root, string);
    if (!r.found) CommonError(syntaxerror);
    CARD t = TypeOf(r.token);
    if (t == integerType || t == realType) return r.token;
    if (t != stringType) CommonError(typecheck);
    string = r.token;
  }
}
}  // namespace

INT IntFromString(PS2Root root, PS2Object string) {
  PS2Object o = NumberToken(root, string);
  return TypeOf(o) == integerType ? IntValue(o) : IntFromReal(RealValue(o));
}

REAL RealFromString(PS2Root root, PS2Object string) {
  PS2Object o = NumberToken(root, string);
  return TypeOf(o) == integerType ? static_cast<REAL>(IntValue(o)) : RealValue(o);
}

}  // namespace PS2Interpreter

