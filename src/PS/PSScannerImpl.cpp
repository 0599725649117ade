// The scanner of the level 1 interpreter: the token lexer (PSTokenLexer.h)
// over files (FileToken) and strings (StringToken), and its sink, the token
// constructors that make level 1's integers, reals, radix numbers, names,
// strings and procedures from the completed token texts.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ByteCoders.h"
#include "IO.h"
#include "PSDebug.h"
#include "PSLex.h"
#include "PSPrelude.h"
#include "PSTokenLexer.h"
#include "PSInterpreter.h"
#include "PSVM.h"
#include "Process.h"
#include "Real.h"
#include "ZMDeclare.h"

namespace PSInterpreter {

using namespace PSPrelude;

namespace {

// The short strings' pool.
constexpr CARD kPoolSize = 80;
constexpr CARD kPoolMax = 12;
static_assert(PSLex::kMaxStringText == kMaxStringLength);

// The class of a control character under the process property PSGlitches.
CARD GlitchClass() {
  switch (PSLex::GlitchSetting()) {
    case PSLex::Glitch::other: return PSLex::cOTHER;
    case PSLex::Glitch::error: CommonError(syntaxerror);
    default: return PSLex::cWS;
  }
}

// ---- token constructors ----

PSObject TokenName(Root root, std::string_view t) {
  return NameFromChars(root, t.data(), static_cast<CARD>(t.size()));
}

// The REAL of the literal as the language reads it: overflow is an infinity
// with the mantissa's sign, underflow 0.0, a mantissa of zeros 0.0 whatever
// its sign and exponent.
PSObject TokenReal(const PSLex::RealReading &r) { return ObjectFromReal(r.zero ? 0.0f : r.real); }

// Short strings are carved from an 80-character pool body of the current
// save level.  A pool body that a restore record has copied is never carved
// again: its madeLevel is then below the level, and a string carved from it
// would outlive a restore with reverted bytes.
PSObject TokenString(Root root, std::string_view t) {
  CARD n = static_cast<CARD>(t.size());
  if (n > kMaxStringLength) CommonError(limitcheck);
  if (n >= 1 && n <= kPoolMax) {
    PSObject &pool = root->smallStringPool;
    CARD L = root->saveLevel;
    if (IsNil(pool) || Length(pool) < n || SavedLevel(StringBodyOf(pool)->header) != L ||
        MadeLevel(StringBodyOf(pool)->header) != L)
      pool = StringCreate(root, kPoolSize);
    PSObject s = MakeObject(MakeHeader(stringType, false, n), WindowWord(unlimited, Start(pool)), pool.ref);
    std::memcpy(StringBytes(s), t.data(), n);
    CARD step = (n + 3) & ~3u;
    if (step >= Length(pool)) {
      pool = PSObject{};
    } else {
      pool = StringGetInterval(pool, static_cast<INT>(step), static_cast<INT>(Length(pool) - step));
    }
    return s;
  }
  return StringCreateFromChars(root, t.data(), n);
}

// A procedure of 65536 elements or more is limitcheck, the operands left
// as they were.
PSObject TokenProc(Root root) {
  INT n = CountToMark(root);
  if (n > static_cast<INT>(kMaxArrayLength)) CommonError(limitcheck);
  PSObject a;
  if (CurrentPacking(root)) {
    a = PackedArrayCreate(root, static_cast<CARD>(n));
  } else {
    a = ArrayCreate(root, static_cast<CARD>(n));
    AStore(root, a);
  }
  PopMark(root);
  return CvX(a);
}

[[noreturn]] void FileSyntaxError(const PSObject &file) {
  FlushBuffer(file);
  INT pos = -1;
  IO::STREAM s = FileBodyOf(file)->stream;
  if (s != nullptr) {
    ZM::Catch([&] { pos = IO::GetIndex(s); },
              [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  }
  PSDebug::NoteEvent(Rope::FromCString("PSScannerImpl"),
                     IO::PutFR1(Rope::FromCString("syntax error near position %g"), IO::int_(pos)));
  CommonError(syntaxerror);
}

// One line per token on the token spy: where the token began, the
// procedure depth, the token's text.
void TokenSpyLine(IO::STREAM spy, IO::STREAM s, const std::string &text, INT depth) {
  INT pos = -1;
  (void)ZM::Catch([&] { pos = IO::GetIndex(s) - static_cast<INT>(text.size()); },
                  [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  ROPE t = Rope::FromCString(text.c_str());
  IO::PutF(spy, Rope::FromCString("tokenSpy(%g, %g): \"%q\"\n"), IO::int_(pos), IO::int_(depth), IO::rope(t));
  Process::CheckForAbort();
}

// The lexer's sink: level 1's objects from the tokens.  A failure that
// unwinds through an unfinished procedure resets the operand stack to its
// depth before the procedure.
struct Sink {
  using Object = PSObject;
  Root root;
  PSObject source;  // the file or the string read
  bool fromFile;
  INT depth = 0;
  CARD base = 0;
  Sink(Root r, PSObject s, bool f) : root(r), source(s), fromFile(f) {}
  Sink(const Sink &) = delete;
  ~Sink() {
    if (depth > 0 && root->opCount > base) root->opCount = base;
  }

  PSObject Name(std::string_view t) { return CvX(TokenName(root, t)); }
  PSObject Integer(INT v) { return PSLex::CachedInteger(root->smallInts, v, [](INT n) { return ObjectFromInt(n); }); }
  PSObject Real(const PSLex::RealReading &r) { return TokenReal(r); }
  PSObject String(std::string_view t) { return TokenString(root, t); }
  // The interval between the parentheses, escapes and all.
  PSObject Interval(CARD start, CARD length) {
    return CvLit(StringGetInterval(source, static_cast<INT>(start), static_cast<INT>(length)));
  }
  PSObject Literal(PSObject o) { return CvLit(o); }
  PSObject Immediate(PSObject o) { return Load(root, CvLit(o)); }
  PSObject Mark() {
    if (depth == 0) base = root->opCount;
    depth++;
    return markObject;
  }
  PSObject Proc() {
    PSObject o = TokenProc(root);
    depth--;
    return o;
  }
  void Push(PSObject o) { PSInterpreter::Push(root, o); }
  bool PushLiteral(const PSObject &o) {
    if (root->attention.load(std::memory_order_relaxed) || root->opCount >= root->opLimit) return false;
    PSInterpreter::Push(root, o);
    return true;
  }
  CARD GlitchClass() { return PSInterpreter::GlitchClass(); }
  IO::STREAM Spy() { return fromFile ? PSDebug::GetTokenSpy() : nullptr; }
  void SpyLine(IO::STREAM spy, const std::string &text, INT procDepth) {
    TokenSpyLine(spy, FileBodyOf(source)->stream, text, procDepth);
  }
  [[noreturn]] void SyntaxError() {
    if (fromFile) FileSyntaxError(source);
    CommonError(syntaxerror);
  }
  [[noreturn]] void LimitCheck() { CommonError(limitcheck); }
  [[noreturn]] void RangeCheck() { CommonError(rangecheck); }
};

}  // namespace

PSObject FileToken(Root root, PSObject file, bool pushLiterals) {
  IO::STREAM s = FileBodyOf(file)->stream;
  if (s == nullptr) return nullObject;
  PSLex::FileSource in{s};
  Sink sink{root, file, true};
  PSObject o;
  bool sequence = false;
  if (!PSLex::ScanToken<PSLex::kLevel1File>(sink, in, true, pushLiterals, o, sequence)) return nullObject;
  return o;
}

StringTokenResult StringToken(Root root, PSObject string) {
  CARD n = Length(string);
  PSLex::StringSource in{n == 0 ? nullptr : StringBytes(string), n, 0};
  Sink sink{root, string, false};
  PSObject o;
  bool sequence = false;
  const bool found = PSLex::ScanToken<PSLex::kLevel1String>(sink, in, false, false, o, sequence);
  return {found, found ? o : nullObject,
          StringGetInterval(string, static_cast<INT>(in.pos), static_cast<INT>(n - in.pos))};
}

INT IntFromString(Root root, PSObject string) {
  StringTokenResult r = StringToken(root, string);
  if (!r.found) CommonError(syntaxerror);
  if (TypeOf(r.token) == integerType) return IntValue(r.token);
  if (TypeOf(r.token) == realType) return IntFromReal(RealValue(r.token));
  TypeCheck();
}

REAL RealFromString(Root root, PSObject string) {
  StringTokenResult r = StringToken(root, string);
  if (!r.found) CommonError(syntaxerror);
  if (TypeOf(r.token) == integerType) return static_cast<REAL>(IntValue(r.token));
  if (TypeOf(r.token) == realType) return RealValue(r.token);
  TypeCheck();
}

}  // namespace PSInterpreter

namespace PSDebug {

namespace {
// Read and written without a lock: a change takes effect at the next read.
std::atomic<IO::STREAM> tokenSpy{nullptr};
std::atomic<IO::STREAM> errorSpy{nullptr};
}  // namespace

IO::STREAM GetTokenSpy() { return tokenSpy.load(std::memory_order_acquire); }
void SetTokenSpy(IO::STREAM s) { tokenSpy.store(s, std::memory_order_release); }
IO::STREAM GetErrorSpy() { return errorSpy.load(std::memory_order_acquire); }
void SetErrorSpy(IO::STREAM s) { errorSpy.store(s, std::memory_order_release); }

void GlobalErrorNote(ROPE why, INT data) {
  IO::STREAM spy = GetErrorSpy();
  if (spy == nullptr) return;
  IO::PutF(spy, Rope::FromCString("errorSpy (why: \"%q\", data: %g)\n"), IO::rope(why), IO::int_(data));
  Process::CheckForAbort();
  ZM::RaiseSignal(GlobalError);
}

}  // namespace PSDebug

extern "C" void ZM_install_PSScannerImpl() { ZM::DeclareProgram("PSScannerImpl", {"PSInterpreter", "PSDebug"}); }
extern "C" void ZM_run_PSScannerImpl() {}
