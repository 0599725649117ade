// The token lexer of both PostScript interpreters: one automaton over the
// character classes of PSLex.h, and one driver that reads a token from a
// file's stream or a string's bytes and hands what it read to a sink.  Each
// interpreter's scanner is a sink: it makes the objects of its own object
// model (names, numbers, strings, procedures), keeps its own operand stack and
// raises its own errors.  Where the levels read a text differently, the
// Rules given to the driver say how; the automaton is the same.
//
// The automaton: each byte maps to its class, (state, class) selects a packed
// transition (stop bit, next state, action), and the final state says how the
// accumulated text becomes an object.  Procedures are collected on the
// operand stack above a mark and made at the closing brace.  Tokens that lie
// whole in a buffer are read from it at once (QuickToken), and the automaton
// takes as many steps as it can straight from the buffer before it reads
// byte by byte.
//
// A sink provides (Object is its object type):
//   Object Name(text) (executable), Integer(value), Real(reading) (the
//     level's overflow rule), String(bytes), Interval(start, length)
//     (rawStrings only: the source's bytes start..start+length as written);
//   Object Literal(o), Immediate(o): a name after one and after two slashes;
//   Object Mark(), Proc(): at an opening and a closing brace, Proc with the
//     elements pushed since the mark; void Push(o): an element;
//   bool PushLiteral(o): true where the literal o was pushed in place of being
//     answered (there is room on the operand stack and no interrupt waits);
//   bool BinaryOn(), Object Binary(source, first, sequence): binary tokens
//     (binaryTokens only);
//   CARD GlitchClass(): the class of a control character (the PSGlitches
//     setting; may raise its error);
//   IO::STREAM Spy(), void SpyLine(spy, text, depth): the token spy;
//   [[noreturn]] SyntaxError(), LimitCheck(), RangeCheck().
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "ByteCoders.h"
#include "IO.h"
#include "PSLex.h"
#include "PSTypeCodes.h"

namespace PSLex {

// The longest string of both levels.
constexpr CARD kMaxStringText = 262143;

// How a level reads: the differences between the levels' scanners.
struct Rules {
  // "/(" and the like: the one-character name of the delimiter (true), or the
  // empty name with the delimiter read again.
  bool slashTakesDelimiter;
  // "<~" starts an ASCII85 string (true) or is a syntax error.
  bool ascii85;
  // The bytes 128-146 and 149 start binary tokens where the sink's object
  // format allows (true); otherwise they are characters of names.
  bool binaryTokens;
  // Literal strings are taken as written, escapes and all (true: the sink's
  // Interval makes them); otherwise escapes are read.
  bool rawStrings;
  // From a file, a control character that follows a plain byte of a literal
  // string is taken as it is, whatever PSGlitches says (true); otherwise it
  // follows the setting wherever it is.
  bool plainStringRuns;
  // Control characters 1-26 read from a string follow the PSGlitches setting
  // too (true); otherwise only those from a file do (and 255 only from a file
  // at every level).
  bool glitchesInStrings;
  // CR LF read from a string is one newline (true), as it always is from a file.
  bool joinCrLfInStrings;
  // The longest name or number text; longer is limitcheck.
  CARD nameLimit;
  // The most bytes kept of a token from a file: beyond it the token is
  // limitcheck at once (keepIsError) or its further bytes are dropped (the
  // token is then too long for any kind, which its maker finds).
  CARD keepLimit;
  bool keepIsError;
  // Where the caller asks the scanner to push literals itself, a literal name
  // is one of them (true); numbers and literal strings are at every level.
  bool pushesLiteralNames;
};

// Level 1 reads "/(" as the name "(", has neither ASCII85 strings nor binary
// tokens, takes a literal string read from a string as it was written, names
// of up to 1000 characters, and keeps of a long token what fits a string.
// Level 2 reads every one of these the language's way; of a token from a file
// it keeps no more than fits a string.
constexpr Rules kLevel1File{true, false, false, false, true, true, false, 1000, kMaxStringText + 1, false, false};
constexpr Rules kLevel1String{true, false, false, true, true, true, false, 1000, kMaxStringText + 1, false, false};
constexpr Rules kLevel2{false, true, true, false, false, false, true, 16128, kMaxStringText, true, true};

// The final states the driver tells apart.
enum State : CARD {
  sStart = 0,
  sSign = 1,
  sInteger = 2,
  sSignedInteger = 3,
  sPoint = 4,
  sFraction = 5,
  sExponentLetter = 6,
  sExponentSign = 7,
  sExponent = 8,
  sRadixHash = 9,
  sRadix = 10,
  sName = 11,
  sLess = 12,
  sGreater = 13,
  sSlash = 14,
  sString = 15,
  sHexFirst = 19,
  sHexSecond = 20,
  sAscii85 = 21,
  sComment = 27,
  sStringEnd = 28,
  sHexEnd = 29,
  sAscii85End = 30,
  sOpen = 31,
  sClose = 32,
  sBinary = 33,
  sSyntax = 34,
  kStates = 35
};

// The actions of the transitions.
enum Action : CARD {
  aNone = 0,
  aAgain = 1,     // the byte is read again: in the new state, or by the next token
  aKeep = 2,      // the byte joins the text (2, 3, 4 and 7 alike)
  aKeepDigit = 3,
  aKeepName = 4,
  aSlash = 5,
  aOpenString = 6,
  aKeepString = 7,
  aNestString = 8,
  aCloseString = 9,
  aDoubleLess = 10,
  aDoubleGreater = 11,
  aBackslash = 12,
  aEscape = 13,
  aOctal = 14,
  aHexHigh = 15,
  aHexLow = 16,
  aHexLast = 17,
  aAscii85 = 18,
  aAscii85Group = 19,
  aAscii85Zero = 20
};

struct Entry {
  CARD next, action;
  bool stop;
};

constexpr bool IsDelim(CARD c) { return (c >= cLBRACE && c <= cPERCENT) || c == cBINARY; }

constexpr Entry Transition(CARD state, CARD c, const Rules &r) {
  auto go = [](CARD n, CARD a, bool s = false) { return Entry{n, a, s}; };
  auto syntax = Entry{sSyntax, aNone, true};
  if (!r.binaryTokens && c == cBINARY) c = cOTHER;
  if (state >= sSign && state <= sName) {
    if (IsSpace(c)) return go(state, aNone, true);
    if (IsDelim(c)) return go(state, aAgain, true);
  }
  switch (state) {
    case sStart:
      if (IsSpace(c)) return go(sStart, aNone);
      switch (c) {
        case cLBRACE: return go(sOpen, aNone, true);
        case cRBRACE: return go(sClose, aNone, true);
        case cLPAREN: return go(sString, aOpenString);
        case cRPAREN: return syntax;
        case cLBRACKET:
        case cRBRACKET: return go(sName, aKeep, true);
        case cLESS: return go(sLess, aNone);
        case cGREATER: return go(sGreater, aNone);
        case cSLASH: return go(sSlash, aSlash);
        case cPERCENT: return go(sComment, aNone);
        case cDOT: return go(sPoint, aKeep);
        case cSIGN: return go(sSign, aKeep);
        case cOCTAL:
        case cDIGIT89: return go(sInteger, aKeepDigit);
        case cBINARY: return go(sBinary, aNone, true);
        default: return go(sName, aKeepName);
      }
    case sSign:
      if (c == cDOT) return go(sPoint, aKeep);
      if (IsDigit(c)) return go(sSignedInteger, aKeepDigit);
      return go(sName, aKeepName);
    case sInteger:
      if (c == cDOT) return go(sFraction, aKeep);
      if (c == cHASH) return go(sRadixHash, aKeep);
      if (IsDigit(c)) return go(sInteger, aKeepDigit);
      if (c == cEXP) return go(sExponentLetter, aKeep);
      return go(sName, aKeepName);
    case sSignedInteger:
      if (c == cDOT) return go(sFraction, aKeep);
      if (IsDigit(c)) return go(sSignedInteger, aKeepDigit);
      if (c == cEXP) return go(sExponentLetter, aKeep);
      return go(sName, aKeepName);
    case sPoint:
      if (IsDigit(c)) return go(sFraction, aKeepDigit);
      return go(sName, aKeepName);
    case sFraction:
      if (IsDigit(c)) return go(sFraction, aKeepDigit);
      if (c == cEXP) return go(sExponentLetter, aKeep);
      return go(sName, aKeepName);
    case sExponentLetter:
      if (c == cSIGN) return go(sExponentSign, aKeep);
      if (IsDigit(c)) return go(sExponent, aKeepDigit);
      return go(sName, aKeepName);
    case sExponentSign:
    case sExponent:
      if (IsDigit(c)) return go(sExponent, aKeepDigit);
      return go(sName, aKeepName);
    case sRadixHash:
    case sRadix:
      if (IsAlnum(c)) return go(sRadix, aKeep);
      return go(sName, aKeepName);
    case sName: return go(sName, aKeepName);
    case sLess:
      if (IsSpace(c)) return go(sHexFirst, aNone);
      if (c == cTILDE && r.ascii85) return go(sAscii85, aNone);
      if (c == cLESS) return go(sName, aDoubleLess, true);
      if (c == cGREATER) return go(sHexEnd, aNone, true);
      if (IsHex(c)) return go(sHexSecond, aHexHigh);
      return syntax;
    case sGreater:
      if (c == cGREATER) return go(sName, aDoubleGreater, true);
      return syntax;
    case sSlash:
      if (IsSpace(c)) return go(sName, aAgain);
      if (c == cSLASH) return go(sName, aSlash);
      if (IsDelim(c) && c != cBINARY) return r.slashTakesDelimiter ? go(sName, aKeep, true) : go(sName, aAgain, true);
      return go(sName, aKeepName);
    case sString:
    case 17:
    case 18:
    case sStringEnd:
      if (c == cLPAREN) return go(sString, aNestString);
      if (c == cRPAREN) return go(sStringEnd, aCloseString);
      if (c == cBACKSLASH) return r.rawStrings ? go(sString, aKeepString) : go(16, aBackslash);
      if (c == cOCTAL && state == 17) return go(18, aOctal);
      if (c == cOCTAL && state == 18) return go(sString, aOctal);
      return go(sString, aKeepString);
    case 16:  // after a backslash; 17 and 18 after one and two octal digits
      if (c == cEOL) return go(sString, aNone);
      if (c == cOCTAL) return go(17, aEscape);
      return go(sString, aEscape);
    case sHexFirst:
      if (IsSpace(c)) return go(sHexFirst, aNone);
      if (c == cGREATER) return go(sHexEnd, aNone, true);
      if (IsHex(c)) return go(sHexSecond, aHexHigh);
      return syntax;
    case sHexSecond:
      if (IsSpace(c)) return go(sHexSecond, aNone);
      if (c == cGREATER) return go(sHexEnd, aHexLast, true);
      if (IsHex(c)) return go(sHexFirst, aHexLow);
      return syntax;
    case sAscii85:  // 22 to 25 after one to four characters of a group
      if (IsSpace(c)) return go(sAscii85, aNone);
      if (c == cTILDE) return go(sAscii85End, aNone);
      if (c == cZED) return go(sAscii85, aAscii85Zero);
      if (IsA85(c)) return go(22, aAscii85);
      return syntax;
    case 22:
    case 23:
    case 24:
    case 25:
      if (IsSpace(c)) return go(state, aNone);
      if (c == cTILDE) return go(sAscii85End, aAscii85Group);
      if (IsA85(c)) return state == 25 ? go(sAscii85, aAscii85Group) : go(state + 1, aAscii85);
      return syntax;
    case sComment:
      if (c == cEOL) return go(sStart, aNone);
      return go(sComment, aNone);
    case sAscii85End:
      if (c == cGREATER) return go(sAscii85End, aNone, true);
      return syntax;
    default: return syntax;
  }
}

// The tables of one set of rules.
template <Rules R>
struct Automaton {
  static constexpr uint16_t Pack(Entry e) {
    return static_cast<uint16_t>((e.action << 10) | (e.next << 4) | (e.stop ? 1u : 0u));
  }
  static constexpr CARD Next(uint16_t e) { return (e >> 4) & 63u; }
  static constexpr CARD ActionOf(uint16_t e) { return e >> 10; }
  static constexpr bool Stops(uint16_t e) { return (e & 1u) != 0; }

  struct Transitions {
    uint16_t trans[kStates][kClasses];
  };
  static constexpr Transitions MakeTransitions() {
    Transitions t{};
    for (CARD s = 0; s < kStates; s++)
      for (CARD c = 0; c < kClasses; c++) t.trans[s][c] = Pack(Transition(s, c, R));
    return t;
  }
  static constexpr Transitions kTrans = MakeTransitions();

  // The transitions by state and byte, for the steps taken straight from a
  // buffer: kBreakStep where the byte needs more than its class (CR, control
  // and binary bytes) or the action is a rare one (<< and >>, escapes,
  // ASCII85 groups); those go through the step by step road.
  static constexpr uint16_t kBreakStep = 0xFFFF;
  struct StepTable {
    uint16_t step[kStates][256];
  };
  static constexpr bool BufferAction(CARD act) { return act <= aCloseString || act == aBackslash || (act >= aHexHigh && act <= aHexLast); }
  static constexpr StepTable MakeStepTable() {
    StepTable r{};
    for (CARD state = 0; state < kStates; state++)
      for (CARD ch = 0; ch < 256; ch++) {
        CARD c = kTables.classOf[ch];
        uint16_t e = kTrans.trans[state][c];
        bool plain = c != cOTHER && c != cBINARY && ch != 13 && state != sBinary && BufferAction(ActionOf(e));
        r.step[state][ch] = plain ? e : kBreakStep;
      }
    return r;
  }
  static constexpr StepTable kSteps = MakeStepTable();

  // Bytes that continue a name or number read from the buffer, and bytes
  // that stand for themselves inside a plain string.  Control characters and
  // 255 (whose class PSGlitches decides), CR (read together with a following
  // LF) and binary token bytes (whose meaning the object format decides) are
  // neither: they take the automaton's road.
  enum : uint8_t { qRun = 1, qString = 2 };
  struct QuickTable {
    uint8_t flags[256];
  };
  static constexpr QuickTable MakeQuickTable() {
    QuickTable t{};
    for (CARD ch = 0; ch < 256; ch++) {
      CARD c = kTables.classOf[ch];
      if (IsGlitch(ch) || c == cBINARY || ch == 13) continue;
      if (c == cTILDE || (c >= cDOT && c <= cVTOY) || c == cOTHER) t.flags[ch] |= qRun;
      if (c != cLPAREN && c != cRPAREN && c != cBACKSLASH) t.flags[ch] |= qString;
    }
    return t;
  }
  static constexpr QuickTable kQuick = MakeQuickTable();
};

// Whether a token is one the scanner pushes itself where its caller asks it
// to: a number, boolean, mark, save or font (the last four come of "//"), a
// literal string that can be read, and a literal name where names says so.
template <class Object>
bool PushesLiteral(const Object &o, bool names) {
  using namespace PSTypeCodes;
  switch (TypeOf(o)) {
    case integerType:
    case realType:
    case booleanType:
    case markType:
    case saveType:
    case fontType: return true;
    case nameType: return names && !IsExec(o);
    case stringType: return !IsExec(o) && Access(o) != noAccess;
    default: return false;
  }
}

// The integer object of a value; those of 0 to 255 are made once, in cache.
template <class Object, class Make>
inline Object CachedInteger(Object (&cache)[256], INT v, Make make) {
  if (v < 0 || v > 255) return make(v);
  Object &slot = cache[v];
  if (IsNil(slot)) slot = make(v);
  return slot;
}

// ---- the input of one call ----

// A file's stream: the bytes of its buffer are read in place.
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

// A string's bytes, from pos on.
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

// ---- the driver ----

template <Rules R, class Sink, class Source>
struct TokenLexer {
  using A = Automaton<R>;
  using Object = typename Sink::Object;
  Sink &sink;
  Source &in;
  bool fromFile;

  enum class Quick { none, value, open, close };

  // Appends to the text of a token; from a file, beyond the rules' limit,
  // drops the bytes where the limit is no error (the caller raises it where
  // it is).
  static void Keep(std::string &text, const char *p, size_t k, bool fromFile) {
    if (!R.keepIsError && fromFile && text.size() + k > R.keepLimit) {
      if (text.size() < R.keepLimit) text.append(p, R.keepLimit - text.size());
      return;
    }
    text.append(p, k);
  }

  // A token that lies whole in the source's buffer and takes none of the
  // automaton's rarer roads: a name or number (with one or two slashes), a
  // string without parentheses, escapes or CR inside, a hex string of digit
  // pairs, a bracket or a brace.  White space and whole comments before it
  // are skipped.  Answers value with its object, open or close for a brace,
  // the token read; none leaves the token to the automaton with only what
  // came before it read.
  Quick QuickToken(Object &o) {
    const uint8_t *b = nullptr;
    const CARD n = in.Buffered(b);
    if (n == 0) return Quick::none;
    const CARD start = in.Index();
    CARD i = start;
    for (;;) {
      while (i < n && kTables.classOf[b[i]] <= cWS) i++;
      if (i >= n || b[i] != '%') break;
      CARD j = i + 1;
      while (j < n && kTables.classOf[b[j]] != cEOL && !IsGlitch(b[j])) j++;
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
        o = sink.Name(std::string_view(reinterpret_cast<const char *>(b + i), 1));
        return Quick::value;
      case '(': {
        CARD j = i + 1;
        while (j < n && (A::kQuick.flags[b[j]] & A::qString) != 0) j++;
        const CARD len = j - i - 1;
        if (j >= n || b[j] != ')' || len > kMaxStringText) return Quick::none;
        take(j + 1);
        if constexpr (R.rawStrings) o = sink.Interval(i + 1, len);
        else o = sink.String(std::string_view(reinterpret_cast<const char *>(b + i + 1), len));
        return Quick::value;
      }
      case '<': {
        uint8_t text[128];
        CARD len = 0;
        const CARD j = ByteCoders::PlainHexString(b, i + 1, n, text, sizeof text, len);
        if (j == 0) return Quick::none;
        take(j);
        o = sink.String(std::string_view(reinterpret_cast<const char *>(text), len));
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
        o = sink.Integer(c == '-' ? -v : v);
        return Quick::value;
      }
    }
    CARD slashes = 0, from = i;
    while (slashes < 2 && from < n && b[from] == '/') slashes++, from++;
    CARD j = from;
    while (j < n && (A::kQuick.flags[b[j]] & A::qRun) != 0) j++;
    const CARD len = j - from;
    const CARD end = endOf(j);
    if (len == 0 || end == 0 || len > R.nameLimit) return Quick::none;
    std::string_view text(reinterpret_cast<const char *>(b + from), len);
    CARD state = sName;  // a name, unless a point, sign or digit may start a number
    if (slashes == 0 && (sign || c == '.' || (c >= '0' && c <= '9'))) {
      switch (ByteCoders::PlainNumberShape(b, from, j)) {
        case ByteCoders::NumberShape::integer: state = sInteger; break;
        case ByteCoders::NumberShape::real: state = sFraction; break;
        default:
          state = sStart;
          for (CARD r = from; r < j; r++) state = A::Next(A::kTrans.trans[state][kTables.classOf[b[r]]]);
      }
    }
    take(end);
    o = Make(state, text);
    if (slashes == 1) o = sink.Literal(o);
    else if (slashes == 2) o = sink.Immediate(o);
    return Quick::value;
  }

  // The object of a name or number text by its final state: an integer
  // beyond 32 bits reads as a real, a radix number out of range as a name.
  Object Make(CARD state, std::string_view text) {
    INT v = 0;
    switch (state) {
      case sInteger:
      case sSignedInteger:
        if (IntegerValue(text, v)) return sink.Integer(v);
        [[fallthrough]];
      case sFraction:
      case sExponent: {
        const RealReading r = RealValue(text);
        if (r.kind == RealReading::tooLong) sink.LimitCheck();
        if (r.kind == RealReading::name) return sink.Name(text);
        return sink.Real(r);
      }
      case sRadix:
        if (RadixValue(text, v)) return sink.Integer(v);
        return sink.Name(text);
      default: return sink.Name(text);
    }
  }

  // Whether a control character read from this source follows PSGlitches.
  bool Glitch(int ch) const {
    if (fromFile) return (ch >= 1 && ch <= 26) || ch == 255;
    return R.glitchesInStrings && ch >= 1 && ch <= 26;
  }

  // One token: read whole from the buffer where it can be, by the automaton
  // otherwise.  Answers false when the input holds no further token.
  // sequence: the token is a binary object sequence at the top level.
  bool Scan(bool literalPush, Object &out, bool &sequence) {
    std::string text;
    INT procDepth = 0;
    CARD glitch = 0xFF;  // resolved on first need
    IO::STREAM spy = sink.Spy();
    for (;;) {
      Object result{};
      bool endOfInput = false;
      const Quick quick = spy == nullptr ? QuickToken(result) : Quick::none;
      switch (quick) {
        case Quick::value: break;
        case Quick::open:
          result = sink.Mark();
          procDepth++;
          break;
        case Quick::close:
          if (procDepth > 0) result = sink.Proc();
          procDepth--;
          break;
        case Quick::none: break;
      }
      if (quick == Quick::none) {
        CARD state = sStart, slashes = 0, parens = 0, pending = 0;
        CARD lastAct = aNone;  // plainStringRuns: the action of the last step
        uint8_t binary = 0;  // the first byte of a binary token
        ByteCoders::Ascii85Group group{};
        text.clear();
        for (;;) {
          // As many steps as the buffer allows straight from it, runs of
          // characters appended in blocks; the rest step by step.
          if (const uint8_t *b; CARD n = in.Buffered(b)) {
            CARD i = in.Index(), start = i;
            CARD run = i;  // start of the pending appended run
            bool appending = false, done = false;
            auto flush = [&] {
              if (appending) Keep(text, reinterpret_cast<const char *>(b + run), i - run, fromFile);
              appending = false;
            };
            while (!done && i < n) {
              uint16_t e = A::kSteps.step[state][b[i]];
              if (e == A::kBreakStep) break;
              CARD before = state;
              state = A::Next(e);
              CARD act = A::ActionOf(e);
              if constexpr (R.plainStringRuns) lastAct = act;
              if (act == aAgain) {
                flush();
                done = A::Stops(e);
                continue;
              }
              switch (act) {
                case aCloseString:
                  if (--parens == 0) {
                    flush();
                    done = true;
                    break;
                  }
                  [[fallthrough]];
                case aKeep:
                case aKeepDigit:
                case aKeepName:
                case aKeepString:
                case aNestString:
                  if (!appending) {
                    appending = true;
                    run = i;
                  }
                  if (act == aNestString) parens++;
                  break;
                case aSlash:
                  flush();
                  slashes++;
                  break;
                case aOpenString:
                  flush();
                  parens++;
                  break;
                case aHexHigh:
                  flush();
                  pending = kTables.digit[b[i]];
                  break;
                case aHexLow: {
                  flush();
                  const char d = static_cast<char>(pending * 16 + kTables.digit[b[i]]);
                  Keep(text, &d, 1, fromFile);
                  break;
                }
                case aHexLast: {
                  flush();
                  const char d = static_cast<char>(pending * 16);
                  Keep(text, &d, 1, fromFile);
                  break;
                }
                default:  // nothing kept
                  flush();
                  break;
              }
              i++;
              if (A::Stops(e)) {
                flush();
                done = true;
              } else if (state == before && act != aSlash && act != aOpenString && act < aNestString) {
                // The bytes with this same step: white space, comment text, the
                // characters of a name, a number or a plain string.
                const uint16_t *row = A::kSteps.step[state];
                while (i < n && row[b[i]] == e) i++;
              } else if (state == sHexFirst) {
                // Pairs of hex digits, each pair a byte (19 -> 20 -> 19).
                while (i + 1 < n && IsHex(kTables.classOf[b[i]]) && IsHex(kTables.classOf[b[i + 1]])) {
                  const char d = static_cast<char>(kTables.digit[b[i]] * 16 + kTables.digit[b[i + 1]]);
                  Keep(text, &d, 1, fromFile);
                  i += 2;
                }
              }
            }
            flush();
            in.Advance(i - start);
            if (R.keepIsError && fromFile && text.size() > R.keepLimit) sink.LimitCheck();
            if (done) break;
          }
          int ch = in.Get();
          if (ch < 0) break;  // the token ends with the state reached
          int raw = ch;       // what a put-back gives back
          if (ch == 13 && (fromFile || R.joinCrLfInStrings)) {
            if (in.Peek() == 10) raw = in.Get();
            ch = 10;
          }
          CARD c = kTables.classOf[ch];
          if constexpr (R.binaryTokens) {
            if (c == cBINARY && !sink.BinaryOn()) c = cOTHER;
          }
          if (c == cOTHER && Glitch(ch) &&
              !(R.plainStringRuns && fromFile && state == sString && lastAct == aKeepString)) {
            if (glitch == 0xFF) glitch = sink.GlitchClass();
            c = glitch;
          }
          uint16_t e = A::kTrans.trans[state][c];
          state = A::Next(e);
          bool done = A::Stops(e);
          if constexpr (R.plainStringRuns) lastAct = A::ActionOf(e);
          if (state == sBinary) binary = static_cast<uint8_t>(ch);
          auto append = [&](uint8_t byte) {
            if (R.keepIsError && fromFile && text.size() >= R.keepLimit) sink.LimitCheck();
            const char d = static_cast<char>(byte);
            Keep(text, &d, 1, fromFile);
          };
          switch (A::ActionOf(e)) {
            case aNone:
            case aBackslash: break;
            case aAgain: in.Unget(raw); break;
            case aKeep:
            case aKeepDigit:
            case aKeepName:
            case aKeepString: append(static_cast<uint8_t>(ch)); break;
            case aSlash: slashes++; break;
            case aOpenString: parens++; break;
            case aNestString:
              parens++;
              append('(');
              break;
            case aCloseString:
              if (--parens == 0) done = true;
              else append(')');
              break;
            case aDoubleLess: text = "<<"; break;
            case aDoubleGreater: text = ">>"; break;
            case aEscape: append(kTables.escape[ch]); break;
            case aOctal:
              text.back() = static_cast<char>((static_cast<uint8_t>(text.back()) * 8 + (ch - '0')) & 0xFF);
              break;
            case aHexHigh: pending = kTables.digit[ch]; break;
            case aHexLow: append(static_cast<uint8_t>(pending * 16 + kTables.digit[ch])); break;
            case aHexLast: append(static_cast<uint8_t>(pending * 16)); break;
            case aAscii85: group.group[group.count++] = static_cast<uint8_t>(ch); break;
            case aAscii85Group:
              if (ch != '~') group.group[group.count++] = static_cast<uint8_t>(ch);
              group = ByteCoders::Ascii85DecodeGroup(group);
              if (group.error) sink.RangeCheck();
              for (CARD k = 0; k < group.count; k++) append(group.group[k]);
              group = ByteCoders::Ascii85Group{};
              break;
            case aAscii85Zero:
              for (int k = 0; k < 4; k++) append(0);
              break;
            default: break;
          }
          if (done) break;
        }

        if (spy != nullptr) sink.SpyLine(spy, text, procDepth);

        const bool isString = state == sStringEnd || state == sHexEnd || state == sAscii85End;
        if (!isString && text.size() > R.nameLimit) sink.LimitCheck();
        switch (state) {
          case sStart:
          case sComment: endOfInput = true; break;
          case sInteger:
          case sSignedInteger:
          case sFraction:
          case sExponent:
          case sRadix:
          case sSign:
          case sPoint:
          case sExponentLetter:
          case sExponentSign:
          case sRadixHash:
          case sName:
          case sSlash: result = Make(state, text); break;
          case sStringEnd:
            if (parens != 0) sink.SyntaxError();  // the input ended inside a nested string
            if constexpr (R.rawStrings) {
              result = sink.Interval(in.Index() - 1 - static_cast<CARD>(text.size()), static_cast<CARD>(text.size()));
              break;
            }
            [[fallthrough]];
          case sHexEnd:
          case sAscii85End: result = sink.String(text); break;
          case sOpen:
            result = sink.Mark();
            procDepth++;
            break;
          case sClose:
            if (procDepth > 0) result = sink.Proc();
            procDepth--;
            break;
          case sBinary:
            if constexpr (R.binaryTokens) {
              result = sink.Binary(in, binary, sequence);
              sequence = sequence && procDepth == 0;
              break;
            }
            [[fallthrough]];
          default: sink.SyntaxError();
        }
        if (slashes == 1) result = sink.Literal(result);
        else if (slashes == 2) result = sink.Immediate(result);
      }

      if (procDepth > 0 && !endOfInput) {
        sink.Push(result);
        continue;
      }
      if (procDepth != 0) sink.SyntaxError();
      if (endOfInput) return false;
      if (literalPush && PushesLiteral(result, R.pushesLiteralNames) && sink.PushLiteral(result)) continue;
      out = result;
      return true;
    }
  }
};

// One token from a source through a sink; false at the end of the input.
template <Rules R, class Sink, class Source>
inline bool ScanToken(Sink &sink, Source &in, bool fromFile, bool literalPush, typename Sink::Object &out,
                      bool &sequence) {
  TokenLexer<R, Sink, Source> lexer{sink, in, fromFile};
  return lexer.Scan(literalPush, out, sequence);
}

}  // namespace PSLex
