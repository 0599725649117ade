// The scanner of the level 1 interpreter: one table-driven automaton over
// files (FileToken) and strings (StringToken), and the token constructors
// that make integers, reals, radix numbers, names, strings and procedures
// from the completed token texts.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ByteCoders.h"
#include "IO.h"
#include "PSDebug.h"
#include "PSLex.h"
#include "PSInterpreter.h"
#include "PSVM.h"
#include "Process.h"
#include "Real.h"
#include "ZMDeclare.h"

namespace PSInterpreter {

using namespace PSTypes;
using PSInternalErrors::CommonError;

namespace {

// Rows: states 0..26; columns: the 22 character classes.  An entry holds
// the action in bits 11-15, the next state in bits 6-10, bit 0 set when
// the token is complete.
const uint16_t kTransitions[27][22] = {
    {0x0000, 0x0000, 0x2BC0, 0x0681, 0x12C1, 0x12C1, 0x0300, 0x0340, 0x0601, 0x0641, 0x2380, 0x0540, 0x1100, 0x1AC0, 0x1040, 0x1080, 0x1080, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 0
    {0x0041, 0x0041, 0x0841, 0x0841, 0x0841, 0x0841, 0x0841, 0x0841, 0x0841, 0x0841, 0x0841, 0x0841, 0x1100, 0x1AC0, 0x1AC0, 0x10C0, 0x10C0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 1
    {0x0081, 0x0081, 0x0881, 0x0881, 0x0881, 0x0881, 0x0881, 0x0881, 0x0881, 0x0881, 0x0881, 0x0881, 0x1140, 0x1240, 0x1AC0, 0x1080, 0x1080, 0x1180, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 2
    {0x00C1, 0x00C1, 0x08C1, 0x08C1, 0x08C1, 0x08C1, 0x08C1, 0x08C1, 0x08C1, 0x08C1, 0x08C1, 0x08C1, 0x1140, 0x1AC0, 0x1AC0, 0x10C0, 0x10C0, 0x1180, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 3
    {0x0101, 0x0101, 0x0901, 0x0901, 0x0901, 0x0901, 0x0901, 0x0901, 0x0901, 0x0901, 0x0901, 0x0901, 0x1AC0, 0x1AC0, 0x1AC0, 0x1140, 0x1140, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 4
    {0x0141, 0x0141, 0x0941, 0x0941, 0x0941, 0x0941, 0x0941, 0x0941, 0x0941, 0x0941, 0x0941, 0x0941, 0x1AC0, 0x1AC0, 0x1AC0, 0x1140, 0x1140, 0x1180, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 5
    {0x0181, 0x0181, 0x0981, 0x0981, 0x0981, 0x0981, 0x0981, 0x0981, 0x0981, 0x0981, 0x0981, 0x0981, 0x1AC0, 0x1AC0, 0x11C0, 0x1200, 0x1200, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 6
    {0x01C1, 0x01C1, 0x09C1, 0x09C1, 0x09C1, 0x09C1, 0x09C1, 0x09C1, 0x09C1, 0x09C1, 0x09C1, 0x09C1, 0x1AC0, 0x1AC0, 0x1AC0, 0x1200, 0x1200, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 7
    {0x0201, 0x0201, 0x0A01, 0x0A01, 0x0A01, 0x0A01, 0x0A01, 0x0A01, 0x0A01, 0x0A01, 0x0A01, 0x0A01, 0x1AC0, 0x1AC0, 0x1AC0, 0x1200, 0x1200, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 8
    {0x0241, 0x0241, 0x0A41, 0x0A41, 0x0A41, 0x0A41, 0x0A41, 0x0A41, 0x0A41, 0x0A41, 0x0A41, 0x0A41, 0x1AC0, 0x1AC0, 0x1AC0, 0x1280, 0x1280, 0x1280, 0x1280, 0x1280, 0x1AC0, 0x1AC0},  // 9
    {0x0281, 0x0281, 0x0A81, 0x0A81, 0x0A81, 0x0A81, 0x0A81, 0x0A81, 0x0A81, 0x0A81, 0x0A81, 0x0A81, 0x1AC0, 0x1AC0, 0x1AC0, 0x1280, 0x1280, 0x1280, 0x1280, 0x1280, 0x1AC0, 0x1AC0},  // 10
    {0x02C1, 0x02C1, 0x0AC1, 0x0AC1, 0x0AC1, 0x0AC1, 0x0AC1, 0x0AC1, 0x0AC1, 0x0AC1, 0x0AC1, 0x0AC1, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 11
    {0x04C0, 0x04C0, 0x0681, 0x0681, 0x0681, 0x0681, 0x4AC1, 0x05C1, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x7500, 0x7500, 0x7500, 0x7500, 0x0681, 0x0681, 0x0681},  // 12
    {0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x52C1, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681},  // 13
    {0x0AC0, 0x0AC0, 0x12C1, 0x12C1, 0x12C1, 0x12C1, 0x12C1, 0x12C1, 0x12C1, 0x12C1, 0x22C0, 0x12C1, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0, 0x1AC0},  // 14
    {0x33C0, 0x33C0, 0x3BC0, 0x4580, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x5C00, 0x33C0},  // 15
    {0x03C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x6440, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0, 0x63C0},  // 16
    {0x33C0, 0x33C0, 0x33C0, 0x4580, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x6C80, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x5C00, 0x33C0},  // 17
    {0x33C0, 0x33C0, 0x33C0, 0x4580, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x6BC0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x5C00, 0x33C0},  // 18
    {0x04C0, 0x04C0, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x05C1, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x7500, 0x7500, 0x7500, 0x7500, 0x0681, 0x0681, 0x0681},  // 19
    {0x0500, 0x0500, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x85C1, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x7CC0, 0x7CC0, 0x7CC0, 0x7CC0, 0x0681, 0x0681, 0x0681},  // 20
    {0x0000, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540, 0x0540},  // 21
    {0x33C0, 0x33C0, 0x3BC0, 0x4580, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x33C0, 0x5C00, 0x33C0},  // 22
    {0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681},  // 23
    {0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681},  // 24
    {0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681},  // 25
    {0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681, 0x0681},  // 26
};

enum : CARD { cNL = 0, cWS = 1, cOTHER = 21 };

uint8_t classes[256];
// Flags of a byte for tokens taken whole from a stream's buffer: it
// continues a name or number, it stands for itself inside a string.
// Control characters and 255 (whose class PSGlitches decides) and CR (read
// together with a following LF) have neither.
enum : uint8_t { qRun = 1, qString = 2 };
uint8_t quick[256];

// The level's 22 columns from the language's character classes.
uint8_t ColumnOf(CARD k) {
  static const uint8_t kColumns[PSLex::kClasses] = {
      cNL, cWS, cOTHER, 8, 9, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 20, cOTHER,
      15, 16, 17, 18, 19, 19, 19, 19, cOTHER, cOTHER};
  return kColumns[k];
}

void MakeTables() {
  for (CARD c = 0; c < 256; c++) {
    const CARD k = ColumnOf(PSLex::kTables.classOf[c]);
    classes[c] = static_cast<uint8_t>(k);
    uint8_t q = 0;
    if (k >= 12 && c >= 32 && c != 255) q |= qRun;
    if (!PSLex::IsGlitch(c) && c != 13 && k != 2 && k != 3 && k != 20) q |= qString;
    quick[c] = q;
  }
}
ZM::LazyStart tablesStart{&MakeTables};

CARD DigitValue(CARD c) { return PSLex::kTables.digit[c]; }

// The class of a control character under the process property PSGlitches.
CARD GlitchClass() {
  switch (PSLex::GlitchSetting()) {
    case PSLex::Glitch::other: return cOTHER;
    case PSLex::Glitch::error: CommonError(syntaxerror);
    default: return cWS;
  }
}

// The limits of the token texts.
constexpr CARD kTextLimit = 1000;
constexpr CARD kPoolSize = 80;
constexpr CARD kPoolMax = 12;

// ---- token constructors ----

PSObject TokenName(Root root, std::string_view t) {
  return NameFromChars(root, t.data(), static_cast<CARD>(t.size()));
}

// The REAL of the literal as the language reads it: overflow is an infinity
// with the mantissa's sign, underflow 0.0, a mantissa of zeros 0.0 whatever
// its sign and exponent.
PSObject TokenReal(Root root, std::string_view t) {
  const PSLex::RealReading r = PSLex::RealValue(t);
  if (r.kind == PSLex::RealReading::tooLong) CommonError(limitcheck);
  if (r.kind == PSLex::RealReading::name) return TokenName(root, t);
  return ObjectFromReal(r.zero ? 0.0f : r.real);
}

PSObject TokenInt(Root root, std::string_view t) {
  INT n = 0;
  if (!PSLex::IntegerValue(t, n)) return TokenReal(root, t);
  if (n >= 0 && n <= 255) {
    PSObject &slot = root->smallInts[n];
    if (IsNil(slot)) slot = ObjectFromInt(n);
    return slot;
  }
  return ObjectFromInt(n);
}

PSObject TokenRadix(Root root, std::string_view t) {
  INT v = 0;
  if (!PSLex::RadixValue(t, v)) return TokenName(root, t);
  return ObjectFromInt(v);
}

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

// ---- the automaton ----

// Input from a file's stream: CR and CR LF read as LF; Back steps the
// stream back over the character just read.
struct FileSource {
  IO::STREAM s;
  CHAR lastRaw = 0;
  bool Next(CARD &c) {
    if (IO::EndOf(s)) return false;
    CHAR r = IO::GetChar(s);
    lastRaw = r;
    if (r == '\r') {
      if (!IO::EndOf(s) && IO::PeekChar(s) == '\n') lastRaw = IO::GetChar(s);
      r = '\n';
    }
    c = static_cast<uint8_t>(r);
    return true;
  }
  void Back() { IO::Backup(s, lastRaw); }
  // Takes the characters in the stream's buffer, from the next one on, for
  // which keep answers true; answers how many (none when the buffer is
  // empty: the caller goes on one character at a time).
  template <class Keep>
  CARD TakeRun(Keep keep) {
    CARD i = s->bufferIndex, n = s->bufferInputSize;
    if (i >= n) return 0;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(s->buffer->text);
    CARD j = i;
    while (j < n && keep(b[j])) j++;
    if (j != i) {
      lastRaw = static_cast<CHAR>(b[j - 1]);
      s->bufferIndex = j;
    }
    return j - i;
  }
  static constexpr bool kFile = true;
};

// Input from a string's window.
struct StringSource {
  const uint8_t *b;
  CARD n;
  CARD pos = 0;
  bool Next(CARD &c) {
    if (pos >= n) return false;
    c = b[pos++];
    return true;
  }
  void Back() { pos--; }
  static constexpr bool kFile = false;
};

constexpr CARD kStringEnd = 100;  // a final state beyond the table: string ended with input left

template <class Source>
struct Automaton {
  Source &src;
  std::string text;
  CARD limit = kTextLimit;  // characters kept; beyond it the token is counted only
  CARD count = 0;           // characters the token has
  CARD slashes = 0;
  INT parens = 0;
  CARD high = 0;
  CARD stringStart = 0, stringEnd = 0;  // StringToken's interval
  bool sawEnd = false;

  void Store(CARD c) {
    if (count++ < limit + 1) text.push_back(static_cast<char>(c));
  }
  CARD Classify(CARD c) {
    CARD k = classes[c];
    if (k == cOTHER && ((c >= 1 && c <= 26) || (Source::kFile && c == 255))) k = GlitchClass();
    return k;
  }
  // Runs one token; answers the final state.
  CARD Run() {
    text.clear();
    count = 0;
    slashes = 0;
    parens = 0;
    limit = kTextLimit;
    CARD state = 0;
    for (;;) {
      CARD c;
      if (!src.Next(c)) {
        sawEnd = true;
        return state;
      }
      uint16_t e = kTransitions[state][Classify(c)];
      CARD action = e >> 11, to = (e >> 6) & 31u;
      bool complete = (e & 63u) != 0;
      switch (action) {
        case 0:
          break;
        case 1:
          src.Back();
          break;
        case 2:
        case 3:
          Store(c);
          if constexpr (Source::kFile) {
            // A run that stays in this state by the same transition (the
            // rest of a name or number): taken from the buffer at once.
            // Control characters and 255 take the ordinary road.
            if (to == state && !complete) {
              const uint16_t *row = kTransitions[state];
              src.TakeRun([&](uint8_t d) {
                if (d < 32 || d == 255 || row[classes[d]] != e) return false;
                Store(d);
                return true;
              });
            }
          }
          break;
        case 4:
          slashes++;
          break;
        case 5:
          parens = 1;
          limit = kMaxStringLength;
          if constexpr (!Source::kFile) stringStart = src.pos;
          break;
        case 6:
          if constexpr (Source::kFile) {
            Store(c);
            // The rest of the run up to a newline, parenthesis or backslash.
            for (CARD d; src.Next(d);) {
              CARD k = classes[d];
              if (k == cNL || k == 2 || k == 3 || k == 20) {
                src.Back();
                break;
              }
              Store(d);
            }
          }
          break;
        case 7:
          parens++;
          if constexpr (Source::kFile) Store(c);
          break;
        case 8:
          if (--parens == 0) {
            if constexpr (!Source::kFile) stringEnd = src.pos - 1;
            return 22;
          }
          if constexpr (Source::kFile) Store(c);
          break;
        case 9:
          text = "<<";
          count = 2;
          return 11;
        case 10:
          text = ">>";
          count = 2;
          return 11;
        case 11:
          if constexpr (!Source::kFile) to = 15;
          break;
        case 12:
          Store(PSLex::kTables.escape[c]);
          break;
        case 13:
          if (!text.empty() && count <= limit + 1)
            text.back() = static_cast<char>((static_cast<uint8_t>(text.back()) * 8 + (c - '0')) & 255u);
          break;
        case 14:
          high = DigitValue(c);
          limit = kMaxStringLength;
          break;
        case 15:
          Store(high * 16 + DigitValue(c));
          break;
        case 16:
          Store(high * 16);
          break;
        default:
          InternalError();
      }
      if (state == 12 && action == 0 && to == 19) limit = kMaxStringLength;
      state = to;
      if (complete) return state;
    }
  }
};

// Final states: 0, 21 no token; names; integers; reals; radix; strings;
// procedure start and end; the rest syntax errors.
enum Kind { kNone, kName, kInt, kReal, kRadix, kString, kOpen, kClose, kError };
Kind KindOf(CARD state, INT parens) {
  switch (state) {
    case 0:
    case 21:
      return kNone;
    case 1:
    case 4:
    case 6:
    case 7:
    case 9:
    case 11:
    case 14:
      return kName;
    case 2:
    case 3:
      return kInt;
    case 5:
    case 8:
      return kReal;
    case 10:
      return kRadix;
    case 22:
      return parens == 0 ? kString : kError;
    case 23:
      return kString;
    case 24:
      return kOpen;
    case 25:
      return kClose;
    default:
      return kError;
  }
}

// Resets the operand stack to its depth before an unfinished procedure when
// a failure unwinds through the scanner.
struct ProcGuard {
  Root root;
  INT depth = 0;
  CARD base = 0;
  ~ProcGuard() {
    if (depth > 0 && root->opCount > base) root->opCount = base;
  }
};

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

// The object of a completed token of count characters (text holds the kept
// ones): names executable, slashes applied.
PSObject Make(Root root, std::string_view text, CARD count, CARD slashes, Kind kind) {
  PSObject o;
  switch (kind) {
    case kName:
      if (count > kTextLimit) CommonError(limitcheck);
      o = TokenName(root, text);
      break;
    case kInt:
      if (count > kTextLimit) CommonError(limitcheck);
      o = TokenInt(root, text);
      break;
    case kReal:
      if (count > kTextLimit) CommonError(limitcheck);
      o = TokenReal(root, text);
      break;
    case kRadix:
      if (count > kTextLimit) CommonError(limitcheck);
      o = TokenRadix(root, text);
      break;
    default:
      if (count > kMaxStringLength) CommonError(limitcheck);
      return TokenString(root, text);
  }
  if (TypeOf(o) == nameType) o = CvX(o);
  if (slashes == 1) o = CvLit(o);
  if (slashes >= 2) o = Load(root, CvLit(o));
  return o;
}
template <class Source>
PSObject Make(Root root, Automaton<Source> &a, Kind kind) {
  return Make(root, a.text, a.count, a.slashes, kind);
}

// A token that lies whole in the stream's buffer and takes none of the
// automaton's rarer roads: a name or number, a literal name, a string
// without parentheses, escapes or CR inside, a hex string of digit pairs, a
// brace.  Answers its kind and, but for braces, its object, the token read;
// kNone leaves the token to the automaton with only the white space before
// it read.
Kind QuickToken(Root root, IO::STREAM s, PSObject &o) {
  CARD i = s->bufferIndex;
  const CARD n = s->bufferInputSize;
  if (i >= n) return kNone;
  const uint8_t *b = reinterpret_cast<const uint8_t *>(s->buffer->text);
  while (i < n && classes[b[i]] <= cWS) i++;
  s->bufferIndex = i;
  if (i >= n) return kNone;
  const CARD c = b[i];
  switch (c) {
    case '{':
      s->bufferIndex = i + 1;
      return kOpen;
    case '}':
      s->bufferIndex = i + 1;
      return kClose;
    case '(': {
      CARD j = i + 1;
      while (j < n && (quick[b[j]] & qString) != 0) j++;
      if (j >= n || b[j] != ')') return kNone;
      s->bufferIndex = j + 1;
      const CARD len = j - i - 1;
      o = Make(root, std::string_view(reinterpret_cast<const char *>(b + i + 1), len), len, 0, kString);
      return kString;
    }
    case '<': {
      uint8_t text[128];
      CARD len = 0;
      const CARD j = ByteCoders::PlainHexString(b, i + 1, n, text, sizeof text, len);
      if (j == 0) return kNone;
      s->bufferIndex = j;
      o = Make(root, std::string_view(reinterpret_cast<const char *>(text), len), len, 0, kString);
      return kString;
    }
    default:
      break;
  }
  CARD slashes = 0;
  if (c == '/') {
    slashes = 1;
    i++;
  }
  CARD j = i;
  while (j < n && (quick[b[j]] & qRun) != 0) j++;
  const CARD len = j - i;
  if (len == 0 || j >= n || len > kTextLimit) return kNone;
  // White space ending the token is read with it, a delimiter is not;
  // control characters, CR and 255 take the automaton's road.
  const CARD end = b[j];
  if (end == '\r' || classes[end] > 11) return kNone;
  Kind kind = kName;
  if (slashes == 0) {
    const CARD k = classes[c];
    if (k == 12 || (k >= 14 && k <= 16)) {
      // A point, sign or digit may start a number: its plain shapes are
      // told at once, for the rest the automaton's states over the run say.
      switch (ByteCoders::PlainNumberShape(b, i, j)) {
        case ByteCoders::NumberShape::integer: kind = kInt; break;
        case ByteCoders::NumberShape::real: kind = kReal; break;
        default: {
          CARD state = 0;
          for (CARD r = i; r < j; r++) state = (kTransitions[state][classes[b[r]]] >> 6) & 31u;
          kind = KindOf(state, 0);
        }
      }
    }
  }
  s->bufferIndex = classes[end] <= cWS ? j + 1 : j;
  o = Make(root, std::string_view(reinterpret_cast<const char *>(b + i), len), len, slashes, kind);
  return kind;
}

bool PushesLiteral(const PSObject &o) {
  switch (TypeOf(o)) {
    case integerType:
    case realType:
    case booleanType:
    case markType:
    case saveType:
    case fontType:
      return true;
    case stringType:
      return !IsExec(o) && Access(o) != noAccess;
    default:
      return false;
  }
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

}  // namespace

void StartScanner() { tablesStart.Ensure(); }

PSObject FileToken(Root root, PSObject file, bool pushLiterals) {
  tablesStart.Ensure();
  IO::STREAM s = FileBodyOf(file)->stream;
  if (s == nullptr) return nullObject;
  FileSource src{s};
  Automaton<FileSource> a{src, {}};
  ProcGuard guard{root};
  for (;;) {
    IO::STREAM spy = PSDebug::GetTokenSpy();
    PSObject o;
    Kind kind = spy == nullptr ? QuickToken(root, s, o) : kNone;
    if (kind == kNone) {
      CARD state = a.Run();
      kind = KindOf(state, a.parens);
      if (spy != nullptr) TokenSpyLine(spy, s, a.text, guard.depth);
      if (kind != kNone && kind != kError && kind != kOpen && kind != kClose) o = Make(root, a, kind);
    }
    switch (kind) {
      case kNone:
        if (guard.depth == 0) return nullObject;
        FileSyntaxError(file);
      case kError:
        FileSyntaxError(file);
      case kOpen:
        if (guard.depth == 0) guard.base = root->opCount;
        guard.depth++;
        o = markObject;
        break;
      case kClose:
        if (guard.depth == 0) FileSyntaxError(file);
        o = TokenProc(root);
        guard.depth--;
        break;
      default:
        break;
    }
    if (guard.depth > 0) {
      Push(root, o);
      continue;
    }
    if (pushLiterals && !root->attention.load(std::memory_order_relaxed) && root->opCount < root->opLimit &&
        PushesLiteral(o)) {
      Push(root, o);
      continue;
    }
    return o;
  }
}

StringTokenResult StringToken(Root root, PSObject string) {
  tablesStart.Ensure();
  CARD n = Length(string);
  StringSource src{n == 0 ? nullptr : StringBytes(string), n};
  Automaton<StringSource> a{src, {}};
  ProcGuard guard{root};
  PSObject token = nullObject;
  bool found = false;
  while (!found) {
    CARD state = a.Run();
    Kind kind = KindOf(state, a.parens);
    PSObject o;
    switch (kind) {
      case kNone:
        if (guard.depth != 0) CommonError(syntaxerror);
        return {false, nullObject, StringGetInterval(string, static_cast<INT>(src.pos), static_cast<INT>(n - src.pos))};
      case kError:
        CommonError(syntaxerror);
      case kOpen:
        if (guard.depth == 0) guard.base = root->opCount;
        guard.depth++;
        o = markObject;
        break;
      case kClose:
        if (guard.depth == 0) CommonError(syntaxerror);
        o = TokenProc(root);
        guard.depth--;
        break;
      case kString:
        if (state == 22) {
          // The interval between the parentheses, escapes and all.
          o = CvLit(StringGetInterval(string, static_cast<INT>(a.stringStart),
                                      static_cast<INT>(a.stringEnd - a.stringStart)));
        } else {
          o = Make(root, a, kind);
        }
        break;
      default:
        o = Make(root, a, kind);
        break;
    }
    if (guard.depth > 0) {
      Push(root, o);
      continue;
    }
    token = o;
    found = true;
  }
  return {true, token, StringGetInterval(string, static_cast<INT>(src.pos), static_cast<INT>(n - src.pos))};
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

namespace PSInterpreter {
void StartScanner();
}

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
extern "C" void ZM_run_PSScannerImpl() { PSInterpreter::StartScanner(); }
