// The simple PostScript parser: one table lookup classifies each character;
// names and strings carry their hash, so dictionary look-ups compare hashes
// before characters; the token text is one buffer per parser, reused.
#include "SimplePSParser.h"

#include <cstring>

#include "Convert.h"
#include "Random.h"
#include "ZMDeclare.h"

namespace SimplePSParser {

// These three stay nullptr until StartModule has run, so code that hands one out, as ArrayCreate
// does with null, has to call start.Ensure() first.
Object null = nullptr;
Object true_ = nullptr;
Object false_ = nullptr;

namespace {

// Character classes; kEnd is the end of input.
enum : uint8_t {
  // IsDelimiter tests cLBrace through cPercent as a range, so those ten must stay contiguous. A
  // bracket stack entry gives the class five bits, so a class pushed there must stay below 32.
  cNewline = 0, cBlank = 1, cTilde = 2, cLBrace = 3, cRBrace = 4, cLParen = 5, cRParen = 6, cLBracket = 7,
  cRBracket = 8, cLess = 9, cGreater = 10, cSlash = 11, cPercent = 12, cDot = 13, cHash = 14, cSign = 15,
  cBackslash = 16, cOther = 17, cOctal = 18, cDecimal = 19, cE = 20, cHexLetter = 21, cUpper = 22, cLower = 23,
  cZ = 24, cVY = 25, cBinary = 26, cRest = 27, cEnd = 28,
  cDoubleLess = 29,  // only on the bracket stack: <<
};

// Until InitTables fills them these tables hold zeros, which would class any byte as cNewline.
// digitOf gives 0 to 35 for digits and letters of either case, and 36 for other bytes.
uint8_t classOf[256];
uint8_t digitOf[256];
uint8_t escapeOf[256];
CARD byteHash[256];

// An object stack depth has to fit the low 27 bits of a bracket entry; 1048576 is 2 to the 20th,
// well inside.
constexpr INT kMaxStack = 1048576;
constexpr INT kMaxNesting = 1000;
constexpr INT kMaxToken = 262143;
constexpr INT kMaxNumber = 256;

// Takes a character class, not a character; IsAlphanumeric below is the other way round.
bool IsDelimiter(uint8_t c) { return c >= cLBrace && c <= cPercent; }

void InitTables() {
  for (int c = 0; c < 256; c++) {
    uint8_t k;
    // Form feed counts as a line end too, so it closes a comment. In a CR LF pair the CR closes
    // the comment and the LF is then skipped as white space.
    if (c == 10 || c == 12 || c == 13) k = cNewline;
    else if (c == 0 || c == 9 || c == 32) k = cBlank;
    else if (c == '~') k = cTilde;
    else if (c == '{') k = cLBrace;
    else if (c == '}') k = cRBrace;
    else if (c == '(') k = cLParen;
    else if (c == ')') k = cRParen;
    else if (c == '[') k = cLBracket;
    else if (c == ']') k = cRBracket;
    else if (c == '<') k = cLess;
    else if (c == '>') k = cGreater;
    else if (c == '/') k = cSlash;
    else if (c == '%') k = cPercent;
    else if (c == '.') k = cDot;
    else if (c == '#') k = cHash;
    else if (c == '+' || c == '-') k = cSign;
    else if (c == '\\') k = cBackslash;
    else if (c >= '0' && c <= '7') k = cOctal;
    else if (c == '8' || c == '9') k = cDecimal;
    else if (c == 'E' || c == 'e') k = cE;
    else if ((c >= 'A' && c <= 'D') || c == 'F' || (c >= 'a' && c <= 'd') || c == 'f') k = cHexLetter;
    else if (c >= 'G' && c <= 'Z') k = cUpper;
    else if (c >= 'g' && c <= 'u') k = cLower;
    else if (c == 'z') k = cZ;
    else if (c >= 'v' && c <= 'y') k = cVY;
    else if (c >= 33 && c <= 117) k = cOther;
    else if ((c >= 128 && c <= 146) || c == 149) k = cBinary;
    else k = cRest;
    classOf[c] = k;
    if (c >= '0' && c <= '9') digitOf[c] = static_cast<uint8_t>(c - '0');
    else if (c >= 'A' && c <= 'Z') digitOf[c] = static_cast<uint8_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'z') digitOf[c] = static_cast<uint8_t>(c - 'a' + 10);
    else digitOf[c] = 36;
    // An escaped character stands for itself unless it is overridden below, so \( gives a plain
    // parenthesis.
    escapeOf[c] = static_cast<uint8_t>(c);
  }
  escapeOf['b'] = 8;
  escapeOf['f'] = 12;
  escapeOf['n'] = 10;
  escapeOf['r'] = 13;
  escapeOf['t'] = 9;
  for (int c = '0'; c <= '7'; c++) escapeOf[c] = static_cast<uint8_t>(c - '0');
  Random::RandomStream rs = Random::Create(0, 10172031);
  for (int c = 0; c < 256; c++) {
    // Two 16-bit draws make one 32-bit entry, so the high bits vary as well; RawHash shifts
    // entries right and depends on them.
    CARD hi = static_cast<CARD>(Random::ChooseInt(rs, 0, 65535));
    CARD lo = static_cast<CARD>(Random::ChooseInt(rs, 0, 65535));
    byteHash[c] = (hi << 16) | lo;
  }
}

// Sets only the header. Callers count on the remaining fields starting at zero: false_ needs i to
// be 0, and a new string or array needs its start index i to be 0.
Object NewObject(Kind k, bool executable) {
  Object o = ZM::New<ObjectRep>();
  o->header = static_cast<CARD>(k) | (executable ? kExecutable : 0);
  return o;
}

void StartModule() {
  InitTables();
  null = NewObject(Kind::null, false);
  true_ = NewObject(Kind::boolean, false);
  true_->i = 1;
  false_ = NewObject(Kind::boolean, false);
}
// A path that reads the tables or the shared constants must pass through start.Ensure() first;
// that is why it is called in RawHash, MakeName, ArrayCreate and GetToken, among others.
ZM::LazyStart start{&StartModule};

CARD RawHash(const uint8_t *b, CARD length) {
  start.Ensure();
  const CARD *T = byteHash;
  switch (length) {
    case 0: return 0;
    case 1: return b[0];
    case 2: return T[b[1]] + b[0];
    case 3: return T[b[1]] + b[0] + (T[b[2]] >> 2);
    case 4: return T[b[1]] + b[0] + (T[b[2]] >> 2) + (T[b[3]] >> 4);
    default: break;
  }
  // The length seeds the hash, and k counts down from it, so the second table pick depends on the
  // position as well as on the bytes so far. The sums wrap modulo 2 to the 32nd.
  CARD h = length;
  CARD k = length;
  for (CARD i = 0; i < length; i++, k--) h = h + (h >> 4) + T[b[i]] + (T[(h + k) & 0xFF] >> 1);
  return h;
}

// Names and strings are both hashed here, so equal characters give equal hashes, which dictionary
// look-ups need. Lengths 0 and 1 are answered without the table, with the same results as RawHash:
// "A" hashes to 65.
CARD HashBytes(const uint8_t *b, CARD length) {
  if (length == 0) return 0;
  if (length == 1) return b[0];
  return RawHash(b, length);
}

// Copies the bytes, so the parser can overwrite its token buffer for the next token while the
// string lives on.
Object MakeString(const uint8_t *bytes, CARD length) {
  ByteBlockRep *block = static_cast<ByteBlockRep *>(
      ZM_NewUntracedObject(sizeof(ByteBlockRep) + length, ZM::TypeOf<ByteBlockRep>()));
  block->count = length;
  // The guard matters for an empty string read as the first token: the token buffer is then still
  // nullptr.
  if (length > 0) memcpy(block->bytes, bytes, length);
  Object s = NewObject(Kind::string, false);
  s->n = length;
  s->ref = block;
  return s;
}

// A name keeps its hash in n, where a string keeps its length. Length() of a name is therefore
// meaningless; go through NameString or CharsOf to reach its characters.
Object MakeName(const uint8_t *bytes, CARD length, bool executable) {
  start.Ensure();
  Object s = MakeString(bytes, length);
  Object n = NewObject(Kind::name, executable);
  n->ref = s;
  n->n = HashBytes(bytes, length);
  return n;
}

// The procedure keeps its own position in b, so it must be called once per character, in order.
ROPE RopeFromBytes(const uint8_t *b, CARD n) {
  INT i = 0;
  return Rope::FromProc(static_cast<INT>(n), [&]() -> CHAR { return static_cast<CHAR>(b[i++]); });
}

// Both arguments must be strings, not names, because Length reads n.
bool SameChars(Object a, Object b) {
  return Length(a) == Length(b) && (Length(a) == 0 || memcmp(Bytes(a), Bytes(b), Length(a)) == 0);
}
// The characters of a name or string.
Object CharsOf(Object o) { return KindOf(o) == Kind::name ? NameString(o) : o; }

}  // namespace

// ---- the scanning state ----

struct StateRep {
  uint8_t *text;  // the token text (pointer-free), reused from token to token
  INT textLength, textRoom;
  Object *objects;  // the object stack
  // Objects are pushed only while a bracket is open. The depth stored with a bracket marks where
  // its own elements begin.
  INT objectCount, objectRoom;
  CARD *brackets;  // class << 27 | object stack depth
  INT bracketCount, bracketRoom;
  static constexpr const char *kTypeString = "SimplePSParser.StateRep";
};

namespace {

// Serves only as the type tag for the storage of the two stacks, so it needs no fields.
struct StackBlock {
  static constexpr const char *kTypeString = "SimplePSParser.StackBlock";
};

// Grows a stack by half its size (at least to 64), up to kMaxStack entries.
template <class T>
T *Grow(T *old, INT count, INT *room, bool traced) {
  // Room grows 0, 64, 96, 144, 216 and so on, the last step being cut to kMaxStack. The error is
  // raised before anything changes, so the old stack stays intact.
  if (*room >= kMaxStack) ZM::Raise(Error, {Rope::FromCString("limit check")});
  INT more = *room < 64 ? 64 : *room + *room / 2;
  if (more > kMaxStack) more = kMaxStack;
  size_t bytes = sizeof(T) * static_cast<size_t>(more);
  T *fresh = static_cast<T *>(traced ? ZM_NewObject(bytes, ZM::TypeOf<StackBlock>())
                                     : ZM_NewUntracedObject(bytes, ZM::TypeOf<StackBlock>()));
  // Only the entries in use are copied. The caller must store the returned pointer in place of the
  // old one, since *room already describes the new block.
  if (count > 0) memcpy(static_cast<void *>(fresh), old, sizeof(T) * static_cast<size_t>(count));
  *room = more;
  return fresh;
}

void PushObject(StateRep *s, Object o) {
  if (s->objectCount >= s->objectRoom) s->objects = Grow(s->objects, s->objectCount, &s->objectRoom, true);
  s->objects[s->objectCount++] = o;
}

// False when brackets nest too deep.
bool PushBracket(StateRep *s, uint8_t klass) {
  // The thousandth open bracket is accepted and the next is refused, which GetToken reports as a
  // syntax error. The bound also keeps this stack far below kMaxStack, so Grow cannot raise from
  // here.
  if (s->bracketCount >= kMaxNesting) return false;
  if (s->bracketCount >= s->bracketRoom) s->brackets = Grow(s->brackets, s->bracketCount, &s->bracketRoom, false);
  // Records the object depth before any element is pushed. For example, [ (class 7) opened with
  // three objects on the stack gives 0x38000003.
  s->brackets[s->bracketCount++] = (CARD{klass} << 27) | static_cast<CARD>(s->objectCount);
  return true;
}

// The class of the popped bracket entry and its depth; cEnd when empty.
uint8_t PopBracket(StateRep *s, INT *depth) {
  // With no bracket open *depth is left alone, so callers must check the class before using it.
  // cEnd equals no opening class, and a stray closing bracket therefore fails the callers' match
  // test.
  if (s->bracketCount == 0) return cEnd;
  CARD e = s->brackets[--s->bracketCount];
  *depth = static_cast<INT>(e & 0x07FFFFFFu);
  return static_cast<uint8_t>(e >> 27);
}

// Adds a character to the token text; false past the longest token.
bool AddChar(StateRep *s, uint8_t c) {
  // The buffer doubles from 64 bytes up to 262144, one more than kMaxToken, and is kept for later
  // tokens.
  if (s->textLength >= s->textRoom) {
    if (s->textRoom > kMaxToken) return false;
    INT more = s->textRoom < 64 ? 64 : s->textRoom * 2;
    if (more > kMaxToken + 1) more = kMaxToken + 1;
    uint8_t *fresh = static_cast<uint8_t *>(ZM_NewUntracedObject(static_cast<size_t>(more), ZM::TypeOf<ByteBlockRep>()));
    if (s->textLength > 0) memcpy(fresh, s->text, static_cast<size_t>(s->textLength));
    s->text = fresh;
    s->textRoom = more;
  }
  // The room can exceed the permitted length by one, so the length needs its own test: byte 262143
  // is stored and the next is refused.
  if (s->textLength >= kMaxToken) return false;
  s->text[s->textLength++] = c;
  return true;
}

// ---- reading characters ----

struct Reader {
  // The reader buffers nothing itself, so a comment procedure that reads h->stream finds it
  // exactly where the scanner stopped.
  IO::STREAM stream;
  // The next character's class (cEnd at the end of input), not consumed.
  uint8_t PeekClass(uint8_t *c) {
    // At the end of input *c is not written, so callers test for cEnd before they rely on the
    // character.
    if (IO::EndOf(stream)) return cEnd;
    *c = static_cast<uint8_t>(IO::PeekChar(stream));
    return classOf[*c];
  }
  bool AtEnd() { return IO::EndOf(stream); }
  uint8_t Take() { return static_cast<uint8_t>(IO::GetChar(stream)); }
};

// On syntax the reading functions leave *out unset, and GetToken turns the result into status 2.
enum class Result { token, syntax };

Result ReadName(Reader &r, StateRep *s, bool executable, Object *out) {
  uint8_t c = 0;
  uint8_t k = r.PeekClass(&c);
  // A name needs at least one regular character, so a slash followed by a space or by the end of
  // input is a syntax error, not an empty name.
  if (k == cEnd || IsDelimiter(k) || k == cBinary || k == cNewline || k == cBlank) return Result::syntax;
  r.Take();
  if (!AddChar(s, c)) return Result::syntax;
  for (;;) {
    k = r.PeekClass(&c);
    // The character that ends the name is left in the stream for the next token: /a/b is two
    // names, and abc[ is a name followed by an open bracket.
    if (k == cEnd || k == cNewline || k == cBlank || IsDelimiter(k) || k == cBinary) break;
    r.Take();
    if (!AddChar(s, c)) return Result::syntax;
  }
  *out = MakeName(s->text, static_cast<CARD>(s->textLength), executable);
  return Result::token;
}

Result ReadString(Reader &r, StateRep *s, Object *out) {
  // Counts open parentheses, the first having been taken by GetToken. Balanced inner ones are kept
  // as text, so (a(b)c) yields the five characters a(b)c. Escaped ones go through the backslash
  // branch and do not count.
  INT depth = 1;
  for (;;) {
    if (r.AtEnd()) return Result::syntax;
    uint8_t c = r.Take();
    if (c == '(') {
      depth++;
    } else if (c == ')') {
      if (--depth == 0) break;
    } else if (c == '\\') {
      if (r.AtEnd()) return Result::syntax;
      c = r.Take();
      if (classOf[c] == cOctal) {
        CARD v = digitOf[c];
        // Takes up to two more octal digits and stops early at anything else. \101 runs 1, 8, 65
        // and gives A.
        for (int i = 1; i < 3; i++) {
          uint8_t d = 0;
          if (r.PeekClass(&d) != cOctal) break;
          r.Take();
          v = v * 8 + digitOf[d];
        }
        // Three octal digits can reach 511, which does not fit a byte, so \400 and above are
        // syntax errors.
        if (v >= 256) return Result::syntax;
        c = static_cast<uint8_t>(v);
      } else {
        c = escapeOf[c];
      }
    }
    if (!AddChar(s, c)) return Result::syntax;
  }
  *out = MakeString(s->text, static_cast<CARD>(s->textLength));
  return Result::token;
}

bool IsHexDigit(uint8_t k) { return k == cOctal || k == cDecimal || k == cE || k == cHexLetter; }

Result ReadHexString(Reader &r, StateRep *s, Object *out) {
  // Holds the first digit of a pair, or -1 when none is pending. White space may fall even between
  // the two digits of one byte: <4 8> gives 4 * 16 + 8 = 72.
  INT high = -1;
  for (;;) {
    if (r.AtEnd()) return Result::syntax;
    uint8_t c = r.Take();
    uint8_t k = classOf[c];
    if (k == cNewline || k == cBlank) continue;
    if (c == '>') break;
    if (!IsHexDigit(k)) return Result::syntax;
    if (high < 0) {
      high = digitOf[c];
    } else {
      if (!AddChar(s, static_cast<uint8_t>(high * 16 + digitOf[c]))) return Result::syntax;
      high = -1;
    }
  }
  *out = MakeString(s->text, static_cast<CARD>(s->textLength));
  return Result::token;
}

bool IsAlphanumeric(uint8_t c) { return digitOf[c] != 36; }

// first is the sign or digit already taken into the text.
Result ReadNumber(Reader &r, StateRep *s, Object *out) {
  // The states are 0 in the leading digits, 1 after the point, 2 just after the exponent letter, 3
  // in the exponent. -12.5e3 goes through 0, 1, 2 and 3. A character with no transition ends the
  // number and stays in the stream, except in state 2, where something must follow the letter.
  int state = 0;
  bool real = false;
  for (;;) {
    uint8_t c = 0;
    uint8_t k = r.PeekClass(&c);
    int next = -1;
    bool digit = k == cOctal || k == cDecimal;
    switch (state) {
      case 0:
        if (digit) next = 0;
        else if (k == cDot) next = 1, real = true;
        else if (k == cE) next = 2, real = true;
        else if (k == cHash) {
          // base#digits
          if (classOf[s->text[0]] == cSign) return Result::syntax;
          // The digits read so far are the base, which must be 2 to 36. Testing inside the loop
          // keeps a long run of digits from overflowing it.
          CARD base = 0;
          for (INT i = 0; i < s->textLength; i++) {
            base = base * 10 + digitOf[s->text[i]];
            if (base > 36) return Result::syntax;
          }
          if (base < 2) return Result::syntax;
          r.Take();
          CARD v = 0;
          for (;;) {
            uint8_t d = 0;
            uint8_t dk = r.PeekClass(&d);
            if (dk == cEnd || !IsAlphanumeric(d)) break;
            r.Take();
            CARD dv = digitOf[d];
            if (dv >= base) return Result::syntax;
            // The division test keeps the multiplication from wrapping, and the test after it
            // catches the addition: 10#4294967296 passes the first with v at 429496729, then
            // 4294967290 + 6 wraps to 0 and is refused.
            if (v > 0xFFFFFFFFu / base) return Result::syntax;
            CARD m = v * base;
            if (m + dv < m) return Result::syntax;
            v = m + dv;
          }
          Object o = NewObject(Kind::integer, false);
          // The full 32-bit range is accepted and reinterpreted as signed: 16#FF is 255, while
          // 16#FFFFFFFF is -1.
          o->i = static_cast<INT>(v);
          *out = o;
          return Result::token;
        }
        break;
      case 1:
        if (digit) next = 1;
        else if (k == cE) next = 2;
        break;
      case 2:
        if (k == cSign || digit) next = 3;
        else return Result::syntax;
        break;
      case 3:
        if (digit) next = 3;
        break;
    }
    if (next < 0) break;
    r.Take();
    // This limit lies far below the longest token, which is why the result of AddChar can be
    // ignored on the next line. Digits after a # never enter the text and are not counted.
    if (s->textLength >= kMaxNumber) return Result::syntax;
    AddChar(s, c);
    state = next;
  }
  if (!real) {
    bool minus = s->text[0] == '-';
    CARD v = 0;
    bool overflow = false;
    for (INT i = classOf[s->text[0]] == cSign ? 1 : 0; i < s->textLength; i++) {
      // 429496729 is the largest value that can be multiplied by 10 within 32 bits; the comparison
      // of a with m then catches a carry from the last digit.
      if (v > 429496729u) {
        overflow = true;
        break;
      }
      CARD m = v * 10;
      CARD a = m + digitOf[s->text[i]];
      if (a < m) {
        overflow = true;
        break;
      }
      v = a;
    }
    // An integer out of range is not an error but falls through to the real conversion: 2147483648
    // becomes a real, while -2147483648 still fits and stays an integer.
    if (!overflow && (minus ? v <= 0x80000000u : v <= 0x7FFFFFFFu)) {
      Object o = NewObject(Kind::integer, false);
      // Subtracting in unsigned arithmetic avoids signed overflow for the most negative integer.
      o->i = minus ? static_cast<INT>(0u - v) : static_cast<INT>(v);
      *out = o;
      return Result::token;
    }
  }
  ROPE text = RopeFromBytes(s->text, static_cast<CARD>(s->textLength));
  REAL value = 0;
  // Only a Convert::Error is turned into a syntax error here; the filter rejects other errors.
  bool ok = ZM::Catch([&] { value = Convert::RealFromRope(text); },
                      [](const ZM::Raised &e) { return e.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                .Completed();
  if (!ok) return Result::syntax;
  *out = RealObject(value);
  return Result::token;
}

// Makes the array or dictionary of the objects pushed since depth.
Object CollectArray(StateRep *s, INT depth, bool executable) {
  // In [1 [2 3]] the inner bracket has depth 1, so 2 and 3 are collected and the stack falls back
  // to one entry. GetToken then pushes the inner array, and the outer bracket, at depth 0,
  // collects two elements.
  INT n = s->objectCount - depth;
  Object a = ArrayCreate(static_cast<CARD>(n));
  if (executable) a->header |= kExecutable;
  for (INT i = 0; i < n; i++) Elements(a)[i] = s->objects[depth + i];
  // Vacated slots are cleared so that the reusable stack does not keep old objects reachable.
  for (INT i = depth; i < s->objectCount; i++) s->objects[i] = nullptr;
  s->objectCount = depth;
  return a;
}

Object CollectDict(StateRep *s, INT depth) {
  INT n = s->objectCount - depth;
  Object d = DictCreate(static_cast<CARD>(n / 2));
  // GetToken has checked that the count is even. Pairs go in from left to right, so a repeated key
  // keeps its last value: << /a 1 /a 2 >> has one entry, 2.
  for (INT i = depth; i + 1 < s->objectCount; i += 2) DictPut(d, s->objects[i], s->objects[i + 1]);
  for (INT i = depth; i < s->objectCount; i++) s->objects[i] = nullptr;
  s->objectCount = depth;
  return d;
}

}  // namespace

Handle Create(IO::STREAM stream) {
  start.Ensure();
  Handle h = ZM::New<HandleRep>();
  h->stream = stream;
  h->state = ZM::New<StateRep>();
  return h;
}

void Reset(Handle h) {
  // Clears the scanning state but keeps the grown buffers. The stream position and h->status are
  // left as they were.
  StateRep *s = h->state;
  if (s == nullptr) return;
  for (INT i = 0; i < s->objectCount; i++) s->objects[i] = nullptr;
  s->objectCount = 0;
  s->bracketCount = 0;
  s->textLength = 0;
}

// Open brackets are kept on an explicit stack rather than by recursion, and the loop runs until a
// complete outermost object exists. A syntax error leaves the stacks as they stand; Reset empties
// them.
Object GetToken(Handle h) {
  start.Ensure();
  StateRep *s = h->state;
  if (s == nullptr) {
    h->status = 4;
    return nullptr;
  }
  Reader r{h->stream};
  auto syntax = [&]() -> Object {
    h->status = 2;
    return nullptr;
  };
  for (;;) {
    s->textLength = 0;
    uint8_t c = 0;
    uint8_t k = r.PeekClass(&c);
    Object token = nullptr;
    switch (k) {
      case cNewline:
      case cBlank: r.Take(); continue;
      case cLBrace:
      case cLBracket:
        r.Take();
        if (!PushBracket(s, k)) return syntax();
        continue;
      case cRBrace:
      case cRBracket: {
        INT depth = 0;
        uint8_t open = PopBracket(s, &depth);
        // The opening class must match the closing one, so [ 1 } is a syntax error.
        if (open != (k == cRBrace ? cLBrace : cLBracket)) return syntax();
        r.Take();
        if (s->objectCount - depth > 65535) return syntax();
        token = CollectArray(s, depth, k == cRBrace);
        break;
      }
      case cLParen:
        r.Take();
        if (ReadString(r, s, &token) != Result::token) return syntax();
        break;
      case cLess: {
        r.Take();
        uint8_t c2 = 0;
        uint8_t k2 = r.PeekClass(&c2);
        // One more character decides what a < means: a second < opens a dictionary, a hex digit or
        // white space starts a hex string.
        if (k2 == cLess) {
          r.Take();
          if (!PushBracket(s, cDoubleLess)) return syntax();
          continue;
        }
        if (k2 == cBlank || k2 == cNewline || IsHexDigit(k2)) {
          if (ReadHexString(r, s, &token) != Result::token) return syntax();
          break;
        }
        return syntax();
      }
      case cGreater: {
        INT depth = 0;
        uint8_t open = PopBracket(s, &depth);
        // Keys and values must pair up, so << /a >> is a syntax error. depth is valid only once
        // the class has matched, hence the order of the two tests.
        if (open != cDoubleLess || (s->objectCount - depth) % 2 != 0) return syntax();
        r.Take();
        uint8_t c2 = 0;
        if (r.PeekClass(&c2) != cGreater) return syntax();
        r.Take();
        token = CollectDict(s, depth);
        break;
      }
      case cSign:
      case cOctal:
      case cDecimal:
        r.Take();
        // ReadNumber expects its first character in the text already: it looks there for the sign.
        AddChar(s, c);
        if (ReadNumber(r, s, &token) != Result::token) return syntax();
        break;
      case cPercent:
        if (h->commentProc != nullptr) {
          // A token returned by the procedure is treated like one that was scanned, so inside a
          // bracket it becomes an element.
          token = h->commentProc(h);
          if (token == nullptr) continue;
          break;
        }
        for (;;) {
          if (r.AtEnd()) break;
          if (classOf[r.Take()] == cNewline) break;
        }
        continue;
      case cBinary: return syntax();
      case cEnd:
        // Input that ends inside an open bracket is a syntax error, not a normal end.
        if (s->bracketCount == 0) {
          h->status = 1;
          return nullptr;
        }
        return syntax();
      case cSlash:
        r.Take();
        // Extra slashes are skipped, so //abc reads the same as /abc.
        for (;;) {
          uint8_t c2 = 0;
          if (r.PeekClass(&c2) != cSlash) break;
          r.Take();
        }
        if (ReadName(r, s, false, &token) != Result::token) return syntax();
        break;
      case cRParen: return syntax();
      default:
        if (IsDelimiter(k)) return syntax();
        // Words such as true and null also arrive here and come back as executable names, not as
        // the shared constant objects; giving them meaning is left to the client.
        if (ReadName(r, s, true, &token) != Result::token) return syntax();
        break;
    }
    // With a bracket still open the token is an element and goes on the stack; otherwise it is the
    // result.
    if (s->bracketCount == 0) {
      h->status = 0;
      return token;
    }
    PushObject(s, token);
  }
}

// ---- objects ----

BOOL Eq(Object a, Object b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  Kind kb = KindOf(b);
  switch (KindOf(a)) {
    case Kind::null: return kb == Kind::null;
    case Kind::integer:
      // Numbers compare by value across the two kinds, so 1 equals 1.0.
      return (kb == Kind::integer && b->i == a->i) || (kb == Kind::real && b->r == static_cast<REAL>(a->i));
    case Kind::real:
      return (kb == Kind::real && b->r == a->r) || (kb == Kind::integer && static_cast<REAL>(b->i) == a->r);
    case Kind::boolean: return kb == Kind::boolean && b->i == a->i;
    case Kind::name:
      // The stored hashes are compared first, which settles most mismatches without touching the
      // characters. The executable bit is ignored, so abc equals /abc.
      if (kb == Kind::name) return b->n == a->n && SameChars(NameString(a), NameString(b));
      return kb == Kind::string && SameChars(NameString(a), b);
    case Kind::string:
      return (kb == Kind::string || kb == Kind::name) && SameChars(a, CharsOf(b));
    // Arrays, dictionaries, operators and client objects are equal only when they are the same
    // object, which the first test has already settled.
    default: return false;
  }
}

CARD Hash(Object o) {
  if (o == nullptr) return 0;
  switch (KindOf(o)) {
    case Kind::null: return 42;
    case Kind::integer:
    case Kind::boolean:
    case Kind::operator_: return static_cast<CARD>(o->i);
    case Kind::real: {
      CARD bits;
      memcpy(&bits, &o->r, sizeof bits);
      return bits;
    }
    case Kind::name: return o->n;
    case Kind::string: return HashBytes(Bytes(o), Length(o));
    case Kind::dict:
    case Kind::array: return static_cast<CARD>(reinterpret_cast<uintptr_t>(o->ref));
    default: return static_cast<CARD>(reinterpret_cast<uintptr_t>(o));
  }
}

Object NameFromText(const Rope::TEXT *text, BOOL executable) {
  return MakeName(reinterpret_cast<const uint8_t *>(text->text), text->length, executable);
}
Object NameFromChars(const char *chars, BOOL executable) {
  return MakeName(reinterpret_cast<const uint8_t *>(chars), static_cast<CARD>(strlen(chars)), executable);
}

Object StringFromText(const Rope::TEXT *text) {
  start.Ensure();
  return MakeString(reinterpret_cast<const uint8_t *>(text->text), text->length);
}

BOOL StringEqText(Object s, const Rope::TEXT *text) {
  // s must be a string; for a name, pass its NameString.
  if (s == nullptr || text == nullptr || Length(s) != text->length) return false;
  return text->length == 0 || memcmp(Bytes(s), text->text, text->length) == 0;
}
BOOL StringEqChars(Object s, const char *chars) {
  size_t n = strlen(chars);
  return s != nullptr && Length(s) == n && (n == 0 || memcmp(Bytes(s), chars, n) == 0);
}

Object ArrayCreate(CARD n) {
  start.Ensure();
  ElementBlockRep *block = static_cast<ElementBlockRep *>(
      ZM_NewObject(sizeof(ElementBlockRep) + sizeof(Object) * n, ZM::TypeOf<ElementBlockRep>()));
  block->count = n;
  // Elements start as the shared null object rather than nullptr, so KindOf can be applied to an
  // element that was never stored.
  for (CARD i = 0; i < n; i++) block->items[i] = null;
  Object a = NewObject(Kind::array, false);
  a->n = n;
  a->ref = block;
  return a;
}

Object DictCreate(CARD n) {
  // At least three buckets, so the modulo by buckets never divides by zero. The table does not
  // grow: more keys than n still fit, but the chains get longer.
  CARD buckets = n <= 3 ? 3 : n;
  DictTableRep *t = static_cast<DictTableRep *>(
      ZM_NewObject(sizeof(DictTableRep) + sizeof(DictEntryRep *) * buckets, ZM::TypeOf<DictTableRep>()));
  t->buckets = buckets;
  Object d = NewObject(Kind::dict, false);
  d->ref = t;
  return d;
}

namespace {
DictTableRep *TableOf(Object d) { return static_cast<DictTableRep *>(d->ref); }

// Works in two modes: with a key it compares by Eq; with key nullptr it compares raw characters
// against name and string keys, which saves building an object. A nullptr result means absent,
// since DictPut never stores a nullptr value.
Object Lookup(Object d, CARD h, const uint8_t *chars, CARD length, Object key) {
  DictTableRep *t = TableOf(d);
  for (DictEntryRep *e = t->heads[h % t->buckets]; e != nullptr; e = e->next) {
    if (e->hash != h) continue;
    if (key != nullptr) {
      if (Eq(key, e->key)) return e->value;
      continue;
    }
    Kind k = KindOf(e->key);
    if (k != Kind::name && k != Kind::string) continue;
    Object chars2 = CharsOf(e->key);
    if (Length(chars2) == length && (length == 0 || memcmp(Bytes(chars2), chars, length) == 0)) return e->value;
  }
  return nullptr;
}
}  // namespace

// key must not be nullptr, as that would select the character mode of Lookup.
Object DictGet(Object d, Object key) { return Lookup(d, Hash(key), nullptr, 0, key); }

Object DictGetText(Object d, const Rope::TEXT *text) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(text->text);
  return Lookup(d, HashBytes(b, text->length), b, text->length, nullptr);
}
Object DictGetChars(Object d, const char *chars) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(chars);
  CARD n = static_cast<CARD>(strlen(chars));
  return Lookup(d, HashBytes(b, n), b, n, nullptr);
}

void DictPut(Object d, Object key, Object value) {
  CARD h = Hash(key);
  DictTableRep *t = TableOf(d);
  // Tested before the search, so replacing and removing are refused as well as adding.
  if (t->readOnly) ZM::Raise(Error, {Rope::FromCString("readOnly Dict")});
  // link is the address of the pointer that leads to e, so the first entry of a chain is unlinked
  // in the same way as a later one.
  DictEntryRep **link = &t->heads[h % t->buckets];
  for (DictEntryRep *e = *link; e != nullptr; link = &e->next, e = e->next) {
    if (e->hash != h || !Eq(key, e->key)) continue;
    if (value != nullptr) {
      e->value = value;
    } else {
      *link = e->next;
      e->value = nullptr;
      t->count--;
    }
    return;
  }
  // Storing nullptr means removal, so for an absent key there is nothing to do.
  if (value == nullptr) return;
  // Reached only for a new key, so values in a full dictionary of 65536 entries can still be
  // replaced.
  if (t->count >= 65536) ZM::Raise(Error, {Rope::FromCString("limit check")});
  DictEntryRep *e = ZM::New<DictEntryRep>();
  e->hash = h;
  e->key = key;
  e->value = value;
  e->next = t->heads[h % t->buckets];
  t->heads[h % t->buckets] = e;
  t->count++;
}

Object IntegerObject(INT v) {
  Object o = NewObject(Kind::integer, false);
  o->i = v;
  return o;
}
Object RealObject(REAL v) {
  Object o = NewObject(Kind::real, false);
  o->r = v;
  return o;
}
Object OtherObject(REF client) {
  Object o = NewObject(Kind::other, false);
  o->ref = client;
  return o;
}
Object OperatorObject(INT code, Object name) {
  // Operators are always made executable. name may be nullptr, in which case PutObj prints nothing
  // between the dashes.
  Object o = NewObject(Kind::operator_, true);
  o->i = code;
  o->ref = name;
  return o;
}

ROPE RopeOf(Object o) {
  Object s = CharsOf(o);
  return RopeFromBytes(Bytes(s), Length(s));
}

// ---- the debugging printer ----

namespace {

void PutInnards(IO::STREAM st, Object s, CARD budget) {
  // Nested halves the budget at each level; this floor still lets deeply nested text show up to 32
  // characters.
  if (budget < 32) budget = 32;
  CARD n = Length(s);
  const uint8_t *b = Bytes(s);
  for (CARD i = 0; i < n; i++) {
    uint8_t c = b[i];
    // The cost is the printed width: 4 for an octal escape, 2 for a backslashed character, 1
    // otherwise. It is checked before printing, so an escape is never cut in half. Byte 10 prints
    // as \012.
    CARD cost = (c < 32 || c >= 127) ? 4 : (c == '(' || c == ')' || c == '\\') ? 2 : 1;
    if (cost > budget) {
      IO::PutRope(st, Rope::FromCString("..."));
      return;
    }
    budget -= cost;
    if (cost == 4) {
      char o[5] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                   static_cast<char>('0' + (c & 7)), 0};
      IO::PutRope(st, Rope::FromCString(o));
    } else {
      if (cost == 2) IO::PutChar(st, '\\');
      IO::PutChar(st, static_cast<CHAR>(c));
    }
  }
}

CARD Nested(CARD limits) {
  CARD a = limits >> 24, d = (limits >> 16) & 0xFF, b = limits & 0xFFFF;
  // Depths stop at 0 instead of borrowing from the neighbouring field. 0x02010064 becomes
  // 0x01000032: array depth 1, dictionary depth 0, budget 50.
  if (a > 0) a--;
  if (d > 0) d--;
  return (a << 24) | (d << 16) | (b / 2);
}

}  // namespace

void PutObj(IO::STREAM st, Object o, CARD limits) {
  auto put = [&](const char *t) { IO::PutRope(st, Rope::FromCString(t)); };
  CARD arrays = limits >> 24, dicts = (limits >> 16) & 0xFF, budget = limits & 0xFFFF;
  if (o == nullptr) {
    put("NIL??");
    return;
  }
  switch (KindOf(o)) {
    case Kind::null: put("null"); return;
    case Kind::integer: IO::PutF(st, Rope::FromCString("%g"), IO::int_(o->i)); return;
    case Kind::real: IO::PutF(st, Rope::FromCString("%g"), IO::real(o->r)); return;
    case Kind::boolean: put(o->i != 0 ? "true" : "false"); return;
    case Kind::name:
      if (!IsExecutable(o)) put("/");
      PutInnards(st, NameString(o), budget);
      return;
    case Kind::operator_:
      put("--");
      if (o->ref != nullptr) PutObj(st, static_cast<Object>(o->ref), limits);
      put("--");
      return;
    case Kind::array: {
      bool x = IsExecutable(o);
      put(x ? "{" : "[");
      if (Length(o) != 0) {
        // The falling depth limits end the recursion even for an array that contains itself.
        if (arrays == 0 || budget == 0) {
          put(" ...");
        } else {
          for (CARD i = 0; i < Length(o); i++) {
            put(" ");
            // For arrays the budget also caps the number of elements: with a budget of 3, three
            // are printed and then the dots.
            if (i >= budget) {
              put("...");
              break;
            }
            PutObj(st, Elements(o)[i], Nested(limits));
          }
        }
      }
      put(x ? " }" : " ]");
      return;
    }
    case Kind::string:
      put("(");
      PutInnards(st, o, budget);
      put(")");
      return;
    case Kind::dict: {
      put("<<");
      DictTableRep *t = TableOf(o);
      if (t->count != 0) {
        if (dicts == 0 || budget == 0) {
          put("...");
        } else {
          CARD printed = 0;
          bool stop = false;
          for (CARD b = 0; b < t->buckets && !stop; b++) {
            for (DictEntryRep *e = t->heads[b]; e != nullptr; e = e->next) {
              // An entry counts double, for key and value. With a budget of 4 three entries are
              // printed, since 2 * 3 is the first product above it. Entries come out in bucket
              // order, not in the order they were stored.
              if (2 * printed > budget) {
                put(" ...");
                stop = true;
                break;
              }
              put(" ");
              PutObj(st, e->key, Nested(limits));
              put(" ");
              PutObj(st, e->value, Nested(limits));
              printed++;
            }
          }
          put(" ");
        }
      }
      put(">>");
      return;
    }
    case Kind::other: put("--other--"); return;
    default: put("??"); return;
  }
}

}  // namespace SimplePSParser

void ZM_install_SimplePSParserImpl() { ZM::DeclareProgram("SimplePSParserImpl", {"SimplePSParser"}); }
// The tables are made on first use (every entry that needs them starts the
// module).
void ZM_run_SimplePSParserImpl() {}
