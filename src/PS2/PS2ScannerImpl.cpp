// The scanner: PostScript source text to objects, one token per call, from a
// file's stream (FileToken) or from a string (StringToken).  A table-driven
// automaton: each byte maps to one of 28 classes, (state, class) selects a
// packed transition (stop bit, next state, action), and the final state says
// how the accumulated text becomes an object.  Procedures are collected on
// the operand stack above a mark and packed at the closing brace.

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "ByteCoders.h"
#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Scanner.h"
#include "PS2VM.h"
#include "PSLex.h"
#include "Process.h"
#include "RefText.h"

namespace PS2Interpreter {

using namespace PS2Types;
using PS2InternalErrors::CommonError;

namespace {

// ---- the automaton over the language's character classes ----
using namespace PSLex;

constexpr CARD kStates = 35;
constexpr CARD kMaxToken = 262143;
// Names and numbers must fit one text buffer.
constexpr CARD kMaxNameText = 16128;

struct Entry {
  CARD next, action;
  bool stop;
};

constexpr bool IsDelim(CARD c) { return (c >= cLBRACE && c <= cPERCENT) || c == cBINARY; }

constexpr Entry Transition(CARD state, CARD c) {
  auto go = [](CARD n, CARD a, bool s = false) { return Entry{n, a, s}; };
  auto syntax = Entry{34, 0, true};
  if (state >= 1 && state <= 11) {
    if (IsSpace(c)) return go(state, 0, true);
    if (IsDelim(c)) return go(state, 1, true);
  }
  switch (state) {
    case 0:
      if (IsSpace(c)) return go(0, 0);
      switch (c) {
        case cLBRACE: return go(31, 0, true);
        case cRBRACE: return go(32, 0, true);
        case cLPAREN: return go(15, 6);
        case cRPAREN: return syntax;
        case cLBRACKET:
        case cRBRACKET: return go(11, 2, true);
        case cLESS: return go(12, 0);
        case cGREATER: return go(13, 0);
        case cSLASH: return go(14, 5);
        case cPERCENT: return go(27, 0);
        case cDOT: return go(4, 2);
        case cSIGN: return go(1, 2);
        case cOCTAL:
        case cDIGIT89: return go(2, 3);
        case cBINARY: return go(33, 0, true);
        default: return go(11, 4);
      }
    case 1:
      if (c == cDOT) return go(4, 2);
      if (IsDigit(c)) return go(3, 3);
      return go(11, 4);
    case 2:
      if (c == cDOT) return go(5, 2);
      if (c == cHASH) return go(9, 2);
      if (IsDigit(c)) return go(2, 3);
      if (c == cEXP) return go(6, 2);
      return go(11, 4);
    case 3:
      if (c == cDOT) return go(5, 2);
      if (IsDigit(c)) return go(3, 3);
      if (c == cEXP) return go(6, 2);
      return go(11, 4);
    case 4:
      if (IsDigit(c)) return go(5, 3);
      return go(11, 4);
    case 5:
      if (IsDigit(c)) return go(5, 3);
      if (c == cEXP) return go(6, 2);
      return go(11, 4);
    case 6:
      if (c == cSIGN) return go(7, 2);
      if (IsDigit(c)) return go(8, 3);
      return go(11, 4);
    case 7:
    case 8:
      if (IsDigit(c)) return go(8, 3);
      return go(11, 4);
    case 9:
    case 10:
      if (IsAlnum(c)) return go(10, 2);
      return go(11, 4);
    case 11: return go(11, 4);
    case 12:
      if (IsSpace(c)) return go(19, 0);
      if (c == cTILDE) return go(21, 0);
      if (c == cLESS) return go(11, 10, true);
      if (c == cGREATER) return go(29, 0, true);
      if (IsHex(c)) return go(20, 15);
      return syntax;
    case 13:
      if (c == cGREATER) return go(11, 11, true);
      return syntax;
    case 14:
      if (IsSpace(c)) return go(11, 1);
      if (c == cSLASH) return go(11, 5);
      if (IsDelim(c) && c != cBINARY) return go(11, 1, true);
      return go(11, 4);
    case 15:
    case 17:
    case 18:
    case 28:
      if (c == cLPAREN) return go(15, 8);
      if (c == cRPAREN) return go(28, 9);
      if (c == cBACKSLASH) return go(16, 12);
      if (c == cOCTAL && state == 17) return go(18, 14);
      if (c == cOCTAL && state == 18) return go(15, 14);
      return go(15, 7);
    case 16:
      if (c == cEOL) return go(15, 0);
      if (c == cOCTAL) return go(17, 13);
      return go(15, 13);
    case 19:
      if (IsSpace(c)) return go(19, 0);
      if (c == cGREATER) return go(29, 0, true);
      if (IsHex(c)) return go(20, 15);
      return syntax;
    case 20:
      if (IsSpace(c)) return go(20, 0);
      if (c == cGREATER) return go(29, 17, true);
      if (IsHex(c)) return go(19, 16);
      return syntax;
    case 21:
      if (IsSpace(c)) return go(21, 0);
      if (c == cTILDE) return go(30, 0);
      if (c == cZED) return go(21, 20);
      if (IsA85(c)) return go(22, 18);
      return syntax;
    case 22:
    case 23:
    case 24:
    case 25:
      if (IsSpace(c)) return go(state, 0);
      if (c == cTILDE) return go(30, 19);
      if (IsA85(c)) return state == 25 ? go(21, 19) : go(state + 1, 18);
      return syntax;
    case 27:
      if (c == cEOL) return go(0, 0);
      return go(27, 0);
    case 30:
      if (c == cGREATER) return go(30, 0, true);
      return syntax;
    default: return syntax;
  }
}

constexpr uint16_t Pack(Entry e) {
  return static_cast<uint16_t>((e.action << 10) | (e.next << 4) | (e.stop ? 1u : 0u));
}

struct Transitions {
  uint16_t trans[kStates][kClasses];
};

constexpr Transitions MakeTransitions() {
  Transitions t{};
  for (CARD s = 0; s < kStates; s++)
    for (CARD c = 0; c < kClasses; c++) t.trans[s][c] = Pack(Transition(s, c));
  return t;
}

constexpr Transitions kAutomaton = MakeTransitions();

// The transitions by state and byte, for the steps taken straight from a
// buffer: kBreakStep where the byte needs more than its class (CR, control
// and binary bytes) or the action is a rare one (<< and >>, escapes, ASCII85
// groups); those go through the step by step road.
constexpr uint16_t kBreakStep = 0xFFFF;
struct StepTable {
  uint16_t step[kStates][256];
};

constexpr bool BufferAction(CARD act) {
  return act <= 9 || act == 12 || (act >= 15 && act <= 17);
}

constexpr StepTable MakeStepTable() {
  StepTable r{};
  for (CARD state = 0; state < kStates; state++)
    for (CARD ch = 0; ch < 256; ch++) {
      CARD c = kTables.classOf[ch];
      uint16_t e = kAutomaton.trans[state][c];
      bool plain = c != cOTHER && c != cBINARY && ch != 13 && state != 33 && BufferAction(e >> 10);
      r.step[state][ch] = plain ? e : kBreakStep;
    }
  return r;
}

constexpr StepTable kSteps = MakeStepTable();

// ---- the input of one call ----
struct FileSource {
  IO::STREAM s;
  // -1 at the end of the stream.
  int Get() {
    if (s->bufferIndex < s->bufferInputSize) return static_cast<uint8_t>(s->buffer->text[s->bufferIndex++]);
    if (s->streamProcs->endOf(s)) return -1;
    return static_cast<uint8_t>(s->streamProcs->getChar(s));
  }
  int Peek() {
    if (s->bufferIndex < s->bufferInputSize) return static_cast<uint8_t>(s->buffer->text[s->bufferIndex]);
    if (s->streamProcs->endOf(s)) return -1;
    return static_cast<uint8_t>(IO::PeekChar(s));
  }
  // The bytes ready in the stream's buffer, from Index() to the count answered.
  CARD Buffered(const uint8_t *&b) {
    if (s->bufferIndex >= s->bufferInputSize) return 0;
    b = reinterpret_cast<const uint8_t *>(s->buffer->text);
    return s->bufferInputSize;
  }
  CARD Index() const { return s->bufferIndex; }
  void Advance(CARD k) { s->bufferIndex += k; }
  void Unget(int c) {
    if (s->bufferIndex > 0 && s->bufferIndex <= s->bufferInputSize &&
        static_cast<uint8_t>(s->buffer->text[s->bufferIndex - 1]) == c)
      s->bufferIndex--;
    else
      IO::Backup(s, static_cast<CHAR>(c));
  }
};
struct StringSource {
  const uint8_t *bytes;
  CARD length;
  CARD pos;
  int Get() { return pos < length ? bytes[pos++] : -1; }
  int Peek() { return pos < length ? bytes[pos] : -1; }
  CARD Buffered(const uint8_t *&b) {
    b = bytes;
    return pos < length ? length : 0;
  }
  CARD Index() const { return pos; }
  void Advance(CARD k) { pos += k; }
  void Unget(int) { pos--; }
};

// The process property that decides control characters in files.
CARD GlitchClass() {
  switch (GlitchSetting()) {
    case Glitch::other: return cOTHER;
    case Glitch::error:
      PS2Debug::NoteEvent(Rope::FromCString("PS2Scanner"), Rope::FromCString("syntaxerror"));
      CommonError(syntaxerror);
    default: return cWS;
  }
}

[[noreturn]] void SyntaxError(bool fromFile) {
  if (fromFile) PS2Debug::NoteEvent(Rope::FromCString("PS2ScannerImpl"), Rope::FromCString("syntax error"));
  CommonError(syntaxerror);
}

// ---- conversions of a completed token ----
PS2Object TokenName(PS2Root root, std::string_view text) {
  return CvX(NameFromChars(root, text.data(), static_cast<CARD>(text.size())));
}

// An infinite value and an exponent of five digits or more are limitcheck.
PS2Object TokenReal(PS2Root root, std::string_view text) {
  const RealReading r = RealValue(text);
  if (r.kind == RealReading::tooLong) CommonError(limitcheck);
  if (r.kind == RealReading::name) return TokenName(root, text);
  CARD bits;
  std::memcpy(&bits, &r.real, sizeof bits);
  if (r.longExponent || (bits & 0x7F800000u) == 0x7F800000u) CommonError(limitcheck);
  return ObjectFromReal(r.real);
}

PS2Object IntObject(PS2Root root, INT value);

PS2Object TokenInt(PS2Root root, std::string_view text) {
  INT v = 0;
  if (!IntegerValue(text, v)) return TokenReal(root, text);
  return IntObject(root, v);
}

PS2Object IntObject(PS2Root root, INT value) {
  if (value >= 0 && value <= 255) {
    PS2Object &slot = root->scanInts[value];
    if (IsNil(slot)) slot = ObjectFromInt(value);
    return slot;
  }
  return ObjectFromInt(value);
}

PS2Object TokenRadix(PS2Root root, std::string_view text) {
  INT v = 0;
  if (!RadixValue(text, v)) return TokenName(root, text);
  return ObjectFromInt(v);
}

PS2Object TokenString(PS2Root root, std::string_view text) {
  CARD n = static_cast<CARD>(text.size());
  if (n == 0) return StringCreate(root, 0);
  if (n > kMaxStringLength) CommonError(limitcheck);
  if (n > 12 || CurrentVMMode(root) == vmGlobal) return StringCreateFromChars(root, text.data(), n);
  // Short local strings are carved from a shared pool string.
  PS2Object pool = root->shortStringPool;
  if (IsNil(pool) || Length(pool) < n || CreationLevel(StringBodyOf(pool)->header) != root->saveLevel)
    pool = StringCreate(root, 80);
  PS2Object s = MakeObject(MakeHeader(stringType, vmLocal, false, n), (unlimited << 30) | StringStart(pool), pool.ref);
  std::memcpy(StringBytes(s), text.data(), n);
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
    for (INT i = n - 1; i >= 0; i--) {
      PS2Object o = Pop(root);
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

bool PushableLiteral(const PS2Object &o) {
  switch (TypeOf(o)) {
    case integerType:
    case realType:
    case booleanType:
    case markType:
    case saveType:
    case fontType: return true;
    case nameType: return !IsExec(o);
    case stringType: return !IsExec(o) && Access(o) != noAccess;
    default: return false;
  }
}

// A binary token (the object format is not 0) from the same source.
PS2Object BinaryToken(PS2Root root, FileSource &in, uint8_t first) {
  PS2Scanner::BinaryInput b{in.s, nullptr, 0, 0};
  return PS2Scanner::TokenEncode(root, first, b);
}
PS2Object BinaryToken(PS2Root root, StringSource &in, uint8_t first) {
  PS2Scanner::BinaryInput b{nullptr, in.bytes, in.length, in.pos};
  ZM::Cleanup advance([&] { in.pos = b.pos; });
  return PS2Scanner::TokenEncode(root, first, b);
}

// ---- tokens read whole from the buffer ----

// Bytes that continue a name or number read from the buffer, and bytes
// that stand for themselves inside a plain string.  Control characters and
// 255 (whose class PSGlitches decides), CR (read together with a following
// LF) and binary token bytes (whose meaning the object format decides) are
// neither: they take the automaton's road.
enum : uint8_t { qRun = 1, qString = 2 };
constexpr bool GlitchByte(CARD ch) { return IsGlitch(ch); }
struct QuickTable {
  uint8_t flags[256];
};
constexpr QuickTable MakeQuickTable() {
  QuickTable t{};
  for (CARD ch = 0; ch < 256; ch++) {
    CARD c = kTables.classOf[ch];
    if (GlitchByte(ch) || c == cBINARY || ch == 13) continue;
    if (c == cTILDE || (c >= cDOT && c <= cVTOY) || c == cOTHER) t.flags[ch] |= qRun;
    if (c != cLPAREN && c != cRPAREN && c != cBACKSLASH) t.flags[ch] |= qString;
  }
  return t;
}
constexpr QuickTable kQuick = MakeQuickTable();

enum class Quick { none, value, open, close };

// A token that lies whole in the source's buffer and takes none of the
// automaton's rarer roads: a name or number (with one or two slashes), a
// string without parentheses, escapes or CR inside, a hex string of digit
// pairs, a bracket or a brace.  White space and whole comments before it are
// skipped.  Answers value with its object, open or close for a brace, the
// token read, its object built from the buffer's bytes; none leaves the
// token to the automaton with only what came before it read.
template <typename Source>
Quick QuickToken(PS2Root root, Source &in, PS2Object &o) {
  const uint8_t *b = nullptr;
  const CARD n = in.Buffered(b);
  if (n == 0) return Quick::none;
  const CARD start = in.Index();
  CARD i = start;
  for (;;) {
    while (i < n && kTables.classOf[b[i]] <= cWS) i++;
    if (i >= n || b[i] != '%') break;
    CARD j = i + 1;
    while (j < n && kTables.classOf[b[j]] != cEOL && !GlitchByte(b[j])) j++;
    if (j >= n || kTables.classOf[b[j]] != cEOL) break;  // the automaton reads this comment
    i = j;
  }
  in.Advance(i - start);
  if (i >= n) return Quick::none;
  auto take = [&](CARD end) { in.Advance(end - i); };
  const CARD c = b[i];
  switch (c) {
    case '{': take(i + 1); return Quick::open;
    case '}': take(i + 1); return Quick::close;
    case '[':
    case ']':
      take(i + 1);
      o = TokenName(root, std::string_view(reinterpret_cast<const char *>(b + i), 1));
      return Quick::value;
    case '(': {
      CARD j = i + 1;
      while (j < n && (kQuick.flags[b[j]] & qString) != 0) j++;
      const CARD len = j - i - 1;
      if (j >= n || b[j] != ')' || len > kMaxStringLength) return Quick::none;
      take(j + 1);
      o = TokenString(root, std::string_view(reinterpret_cast<const char *>(b + i + 1), len));
      return Quick::value;
    }
    case '<': {
      uint8_t text[128];
      CARD len = 0;
      const CARD j = ByteCoders::PlainHexString(b, i + 1, n, text, sizeof text, len);
      if (j == 0) return Quick::none;
      take(j);
      o = TokenString(root, std::string_view(reinterpret_cast<const char *>(text), len));
      return Quick::value;
    }
    default: break;
  }
  // Where a name or number ending before b[p] ends: past white space, at a
  // delimiter; 0 for a byte that leaves the token to the automaton.
  auto endOf = [&](CARD p) -> CARD {
    if (p >= n || b[p] == 13) return 0;
    const CARD k = kTables.classOf[b[p]];
    return IsSpace(k) ? p + 1 : k >= cLBRACE && k <= cPERCENT ? p : 0;
  };
  const bool sign = c == '+' || c == '-';
  if (sign || (c >= '0' && c <= '9')) {
    // [sign] digits, nine at most, converted as they are read.
    const CARD first = sign ? i + 1 : i;
    CARD p = first;
    INT v = 0;
    while (p < n && p - first < 9 && b[p] >= '0' && b[p] <= '9') v = v * 10 + (b[p++] - '0');
    if (const CARD end = p > first ? endOf(p) : 0; end != 0) {  // a tenth digit does not end it
      take(end);
      o = IntObject(root, c == '-' ? -v : v);
      return Quick::value;
    }
  }
  CARD slashes = 0, from = i;
  while (slashes < 2 && from < n && b[from] == '/') slashes++, from++;
  CARD j = from;
  while (j < n && (kQuick.flags[b[j]] & qRun) != 0) j++;
  const CARD len = j - from;
  const CARD end = endOf(j);
  if (len == 0 || end == 0 || len > kMaxNameText) return Quick::none;
  std::string_view text(reinterpret_cast<const char *>(b + from), len);
  CARD state = 11;  // a name, unless a point, sign or digit may start a number
  if (slashes == 0 && (sign || c == '.' || (c >= '0' && c <= '9'))) {
    switch (ByteCoders::PlainNumberShape(b, from, j)) {
      case ByteCoders::NumberShape::integer: state = 2; break;
      case ByteCoders::NumberShape::real: state = 5; break;
      default:
        state = 0;
        for (CARD r = from; r < j; r++) state = (kAutomaton.trans[state][kTables.classOf[b[r]]] >> 4) & 63u;
    }
  }
  take(end);
  switch (state) {
    case 2:
    case 3: o = TokenInt(root, text); break;
    case 5:
    case 8: o = TokenReal(root, text); break;
    case 10: o = TokenRadix(root, text); break;
    default: o = TokenName(root, text);
  }
  if (slashes == 1) o = CvLit(o);
  else if (slashes == 2) o = Load(root, o);
  return Quick::value;
}

// One token from a source: read whole from the buffer where it can be, by
// the automaton otherwise.  Answers nil when the input holds no further
// token.
template <typename Source>
PS2Object Scan(PS2Root root, Source &in, bool fromFile, bool literalPush, bool &sequence) {
  std::string text;
  INT procDepth = 0;
  CARD glitch = 0xFF;  // resolved on first need
  IO::STREAM spy = PS2Debug::GetTokenSpy();
  for (;;) {
    PS2Object result{};  // nil: no token
    bool endOfInput = false;
    const Quick quick = spy == nullptr ? QuickToken(root, in, result) : Quick::none;
    switch (quick) {
      case Quick::value: break;
      case Quick::open:
        result = markObject;
        procDepth++;
        break;
      case Quick::close:
        if (procDepth > 0) result = TokenProc(root, true);
        procDepth--;
        break;
      case Quick::none: break;
    }
    if (quick == Quick::none) {
      CARD state = 0, slashes = 0, parens = 0, pending = 0;
      uint8_t binary = 0;  // the first byte of a binary token
      PS2Scanner::Ascii85Group group{};
      text.clear();
      for (;;) {
        // As many steps as the buffer allows straight from it, runs of
        // characters appended in blocks; the rest step by step.
        if (const uint8_t *b; CARD n = in.Buffered(b)) {
          CARD i = in.Index(), start = i;
          CARD run = i;  // start of the pending appended run
          bool appending = false, done = false;
          auto flush = [&] {
            if (appending) text.append(reinterpret_cast<const char *>(b + run), i - run);
            appending = false;
          };
          while (!done && i < n) {
            uint16_t e = kSteps.step[state][b[i]];
            if (e == kBreakStep) break;
            CARD before = state;
            state = (e >> 4) & 63u;
            CARD act = e >> 10;
            if (act == 1) {  // the byte is read again: in the new state, or by the next token
              flush();
              done = (e & 1u) != 0;
              continue;
            }
            switch (act) {
              case 9:
                if (--parens == 0) {
                  flush();
                  done = true;
                  break;
                }
                [[fallthrough]];
              case 2:
              case 3:
              case 4:
              case 7:
              case 8:
                if (!appending) {
                  appending = true;
                  run = i;
                }
                if (act == 8) parens++;
                break;
              case 5:
                flush();
                slashes++;
                break;
              case 6:
                flush();
                parens++;
                break;
              case 15:
                flush();
                pending = kTables.digit[b[i]];
                break;
              case 16:
                flush();
                text.push_back(static_cast<char>(pending * 16 + kTables.digit[b[i]]));
                break;
              case 17:
                flush();
                text.push_back(static_cast<char>(pending * 16));
                break;
              default:  // 0, 12: nothing kept
                flush();
                break;
            }
            i++;
            if ((e & 1u) != 0) {
              flush();
              done = true;
            } else if (state == before && act != 5 && act != 6 && act < 8) {
              // The bytes with this same step: white space, comment text, the
              // characters of a name, a number or a plain string.
              const uint16_t *row = kSteps.step[state];
              while (i < n && row[b[i]] == e) i++;
            } else if (state == 19) {
              // Pairs of hex digits, each pair a byte (19 -> 20 -> 19).
              while (i + 1 < n && IsHex(kTables.classOf[b[i]]) && IsHex(kTables.classOf[b[i + 1]])) {
                text.push_back(static_cast<char>(kTables.digit[b[i]] * 16 + kTables.digit[b[i + 1]]));
                i += 2;
              }
            }
          }
          flush();
          in.Advance(i - start);
          if (fromFile && text.size() > kMaxToken) CommonError(limitcheck);
          if (done) break;
        }
        int ch = in.Get();
        if (ch < 0) break;  // the token ends with the state reached
        int raw = ch;  // what a put-back gives back
        if (ch == 13) {
          if (in.Peek() == 10) raw = in.Get();
          ch = 10;
        }
        CARD c = kTables.classOf[ch];
        if (c == cBINARY && CurrentObjectFormat(root) == 0) c = cOTHER;
        if (fromFile && c == cOTHER && ((ch >= 1 && ch <= 26) || ch == 255)) {
          if (glitch == 0xFF) glitch = GlitchClass();
          c = glitch;
        }
        uint16_t e = kAutomaton.trans[state][c];
        state = (e >> 4) & 63u;
        bool done = (e & 1u) != 0;
        if (state == 33) binary = static_cast<uint8_t>(ch);
        auto append = [&](uint8_t b) {
          if (fromFile && text.size() >= kMaxToken) CommonError(limitcheck);
          text.push_back(static_cast<char>(b));
        };
        switch (e >> 10) {
          case 0:
          case 12: break;
          case 1: in.Unget(raw); break;
          case 2:
          case 3:
          case 4:
          case 7: append(static_cast<uint8_t>(ch)); break;
          case 5: slashes++; break;
          case 6: parens++; break;
          case 8:
            parens++;
            append('(');
            break;
          case 9:
            if (--parens == 0) done = true;
            else append(')');
            break;
          case 10:
            text = "<<";
            break;
          case 11:
            text = ">>";
            break;
          case 13: append(kTables.escape[ch]); break;
          case 14: text.back() = static_cast<char>((static_cast<uint8_t>(text.back()) * 8 + (ch - '0')) & 0xFF); break;
          case 15: pending = kTables.digit[ch]; break;
          case 16: append(static_cast<uint8_t>(pending * 16 + kTables.digit[ch])); break;
          case 17: append(static_cast<uint8_t>(pending * 16)); break;
          case 18: group.group[group.count++] = static_cast<uint8_t>(ch); break;
          case 19:
            if (ch != '~') group.group[group.count++] = static_cast<uint8_t>(ch);
            group = PS2Scanner::Ascii85Decode(group);
            if (group.error) CommonError(rangecheck);
            for (CARD i = 0; i < group.count; i++) append(group.group[i]);
            group = PS2Scanner::Ascii85Group{};
            break;
          case 20:
            for (int i = 0; i < 4; i++) append(0);
            break;
          default: break;
        }
        if (done) break;
      }

      if (spy != nullptr) {
        Rope::REFTEXT t = RefText::New(static_cast<INT>(text.size() < 32767 ? text.size() : 32767));
        CARD n = text.size() < 32767 ? static_cast<CARD>(text.size()) : 32767;
        std::memcpy(t->text, text.data(), n);
        t->length = static_cast<uint16_t>(n);
        IO::PutF1(spy, Rope::FromCString(fromFile ? "tokenSpy: \"%q\"\n" : "strTokenSpy: \"%q\"\n"), IO::rope(Rope::FromRefText(t)));
        Process::CheckForAbort();
      }

      bool isString = state == 28 || state == 29 || state == 30;
      if (!isString && text.size() > kMaxNameText) CommonError(limitcheck);
      switch (state) {
        case 0:
        case 27: endOfInput = true; break;
        case 2:
        case 3: result = TokenInt(root, text); break;
        case 5:
        case 8: result = TokenReal(root, text); break;
        case 10: result = TokenRadix(root, text); break;
        case 1:
        case 4:
        case 6:
        case 7:
        case 9:
        case 11:
        case 14: result = TokenName(root, text); break;
        case 28:
        case 29:
        case 30: result = TokenString(root, text); break;
        case 31:
          result = markObject;
          procDepth++;
          break;
        case 32:
          if (procDepth > 0) result = TokenProc(root, true);
          procDepth--;
          break;
        case 33:
          result = BinaryToken(root, in, binary);
          sequence = binary <= 131 && procDepth == 0;
          break;
        default: SyntaxError(fromFile);
      }
      if (slashes == 1) result = CvLit(result);
      else if (slashes == 2) result = Load(root, result);
    }

    if (procDepth > 0 && !endOfInput) {
      Push(root, result);
      continue;
    }
    if (procDepth != 0) SyntaxError(fromFile);
    if (literalPush && !endOfInput && !root->attention.load(std::memory_order_relaxed) &&
        root->opCount < root->opStackSize && PushableLiteral(result)) {
      Push(root, result);
      continue;
    }
    return result;
  }
}

}  // namespace

PS2Object FileToken(PS2Root root, PS2Object file, bool literalPush, bool *sequence) {
  bool seq = false;
  if (sequence != nullptr) *sequence = false;
  FileRep *rec = FileRecord(file);
  if (rec == nullptr || rec->stream == nullptr) return PS2Object{};
  FileSource in{rec->stream};
  PS2Object t = Scan(root, in, true, literalPush, seq);
  if (sequence != nullptr) *sequence = seq;
  return t;
}

StringTokenResult StringToken(PS2Root root, PS2Object string) {
  CARD n = Length(string);
  StringSource in{n == 0 ? nullptr : StringBytes(string), n, 0};
  bool seq = false;
  PS2Object t = Scan(root, in, false, false, seq);
  bool found = !IsNil(t);
  return {found, found ? t : nullObject, StringGetInterval(string, static_cast<INT>(in.pos), static_cast<INT>(n - in.pos)),
          found && seq};
}

namespace {
PS2Object NumberToken(PS2Root root, PS2Object string) {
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

