// The Type 1 reader: class, digit, escape and transition tables built at
// module start, the lexer that runs them, number conversion and eexec.
#include <atomic>
#include <cmath>

#include "Real.h"
#include "Type1Font.h"

namespace Type1Font {
namespace {

// Byte classes of the lexer.
enum : uint8_t {
  cNewline = 0, cBlank = 1, cLParen = 2, cRParen = 3, cLBrack = 4, cRBrack = 5, cLAngle = 6,
  cRAngle = 7, cLBrace = 8, cRBrace = 9, cSlash = 10, cPercent = 11, cPoint = 12, cHash = 13,
  cSign = 14, cOctal = 15, cDigit89 = 16, cExp = 17, cHexLetter = 18, cLetter = 19,
  cBackslash = 20, cOther = 21, nClasses = 22
};
constexpr INT nStates = 22;
constexpr INT errorState = 21;

// Actions of a transition.
enum : CARD {
  aNone = 0, aAppend = 1, aPutBack = 2, aOpen = 3, aClose = 4, aEscape = 5, aOctal = 6,
  aHexHigh = 7, aHexLow = 8
};

uint8_t classTable[256];
uint8_t digitTable[256];
uint8_t escapeTable[256];
CARD transitions[nStates][nClasses];
std::atomic<bool> started{false};

constexpr CARD Entry(INT next, CARD action, bool done = false) {
  return (static_cast<CARD>(next) << 27) | (action << 23) | (done ? 1u : 0u);
}
inline INT NextOf(CARD e) { return static_cast<INT>(e >> 27); }
inline CARD ActionOf(CARD e) { return (e >> 23) & 0xF; }
inline bool DoneOf(CARD e) { return (e & 1) != 0; }

void SetRange(INT s, INT c0, INT c1, CARD e) {
  for (INT c = c0; c <= c1; c++) transitions[s][c] = e;
}

// States 1..12 end a token on white space (consumed) and on a delimiter of
// classes 2..11 (put back); rest is where every other class goes.
void TokenRow(INT s, CARD rest) {
  SetRange(s, 0, nClasses - 1, rest);
  transitions[s][cNewline] = transitions[s][cBlank] = Entry(s, aNone, true);
  SetRange(s, cLParen, cPercent, Entry(s, aPutBack, true));
}

// The string body: parentheses nest, backslash escapes, the rest is text.
void StringRow(INT s) {
  SetRange(s, 0, nClasses - 1, Entry(13, aAppend));
  transitions[s][cLParen] = Entry(13, aOpen);
  transitions[s][cRParen] = Entry(13, aClose);
  transitions[s][cBackslash] = Entry(14, aNone);
}

void BuildTables() {
  for (INT b = 0; b < 256; b++) {
    uint8_t k = cOther;
    if (b == 10 || b == 12 || b == 13) k = cNewline;
    else if (b == 9 || b == 32) k = cBlank;
    else if (b >= '0' && b <= '7') k = cOctal;
    else if (b == '8' || b == '9') k = cDigit89;
    else if (b == 'E' || b == 'e') k = cExp;
    else if ((b >= 'A' && b <= 'D') || b == 'F' || (b >= 'a' && b <= 'd') || b == 'f') k = cHexLetter;
    else if ((b >= 'G' && b <= 'Z') || (b >= 'g' && b <= 'z')) k = cLetter;
    else {
      switch (b) {
        case '(': k = cLParen; break;
        case ')': k = cRParen; break;
        case '[': k = cLBrack; break;
        case ']': k = cRBrack; break;
        case '<': k = cLAngle; break;
        case '>': k = cRAngle; break;
        case '{': k = cLBrace; break;
        case '}': k = cRBrace; break;
        case '/': k = cSlash; break;
        case '%': k = cPercent; break;
        case '.': k = cPoint; break;
        case '#': k = cHash; break;
        case '+': case '-': k = cSign; break;
        case '\\': k = cBackslash; break;
        default: break;
      }
    }
    classTable[b] = k;
  }
  for (INT b = 0; b < 256; b++) {
    uint8_t d = 0;
    if (b >= '0' && b <= '9') d = static_cast<uint8_t>(b - '0');
    else if (b >= 'A' && b <= 'Z') d = static_cast<uint8_t>(b - 'A' + 10);
    else if (b >= 'a' && b <= 'z') d = static_cast<uint8_t>(b - 'a' + 10);
    digitTable[b] = d;
  }
  for (INT b = 0; b < 256; b++) escapeTable[b] = static_cast<uint8_t>(b);
  escapeTable['b'] = 8;
  escapeTable['f'] = 12;
  escapeTable['n'] = 10;
  escapeTable['r'] = 13;
  escapeTable['t'] = 9;
  for (INT b = '0'; b <= '7'; b++) escapeTable[b] = static_cast<uint8_t>(b - '0');

  // 0: between tokens.
  SetRange(0, 0, nClasses - 1, Entry(11, aAppend));
  transitions[0][cNewline] = transitions[0][cBlank] = Entry(0, aNone);
  transitions[0][cLParen] = Entry(13, aNone);
  for (INT c : {cRParen, cLBrack, cRBrack, cRAngle, cLBrace, cRBrace})
    transitions[0][c] = Entry(20, aAppend, true);
  transitions[0][cLAngle] = Entry(17, aNone);
  transitions[0][cSlash] = Entry(12, aNone);
  transitions[0][cPercent] = Entry(19, aNone);
  transitions[0][cPoint] = Entry(4, aAppend);
  transitions[0][cSign] = Entry(1, aAppend);
  transitions[0][cOctal] = transitions[0][cDigit89] = Entry(2, aAppend);
  // 1: sign.
  TokenRow(1, Entry(11, aAppend));
  transitions[1][cPoint] = Entry(4, aAppend);
  transitions[1][cOctal] = transitions[1][cDigit89] = Entry(3, aAppend);
  // 2, 3: unsigned and signed integer.
  for (INT s : {2, 3}) {
    TokenRow(s, Entry(11, aAppend));
    transitions[s][cPoint] = Entry(5, aAppend);
    transitions[s][cHash] = Entry(s == 2 ? 9 : 11, aAppend);
    transitions[s][cOctal] = transitions[s][cDigit89] = Entry(s, aAppend);
    transitions[s][cExp] = Entry(6, aAppend);
  }
  // 4, 5: point without digits, fraction digits.
  for (INT s : {4, 5}) {
    TokenRow(s, Entry(11, aAppend));
    transitions[s][cOctal] = transitions[s][cDigit89] = Entry(5, aAppend);
  }
  transitions[5][cExp] = Entry(6, aAppend);
  // 6: exponent mark.
  TokenRow(6, Entry(11, aAppend));
  transitions[6][cSign] = Entry(7, aAppend);
  transitions[6][cOctal] = transitions[6][cDigit89] = Entry(8, aAppend);
  // 7, 8: exponent sign, exponent digits.
  for (INT s : {7, 8}) {
    TokenRow(s, Entry(11, aAppend));
    transitions[s][cOctal] = transitions[s][cDigit89] = Entry(8, aAppend);
  }
  // 9, 10: radix.
  for (INT s : {9, 10}) {
    TokenRow(s, Entry(11, aAppend));
    SetRange(s, cOctal, cLetter, Entry(10, aAppend));
  }
  // 11, 12: executable and literal name.
  TokenRow(11, Entry(11, aAppend));
  TokenRow(12, Entry(12, aAppend));
  // 13: string body; 14: after backslash; 15, 16: octal escape digits.
  StringRow(13);
  SetRange(14, 0, nClasses - 1, Entry(13, aEscape));
  transitions[14][cNewline] = Entry(13, aNone);
  transitions[14][cOctal] = Entry(15, aEscape);
  StringRow(15);
  transitions[15][cOctal] = Entry(16, aOctal);
  StringRow(16);
  transitions[16][cOctal] = Entry(13, aOctal);
  // 17, 18: hex string with an even and an odd digit count.
  for (INT s : {17, 18}) {
    SetRange(s, 0, nClasses - 1, Entry(errorState, aNone, true));
    transitions[s][cNewline] = transitions[s][cBlank] = Entry(s, aNone);
    transitions[s][cRAngle] = Entry(s, aNone, true);
    SetRange(s, cOctal, cHexLetter, Entry(s == 17 ? 18 : 17, s == 17 ? aHexHigh : aHexLow));
  }
  // 19: comment.
  SetRange(19, 0, nClasses - 1, Entry(19, aNone));
  transitions[19][cNewline] = Entry(0, aNone);
  // 20: one-byte delimiter (entered only with done); 21: error.
  SetRange(20, 0, nClasses - 1, Entry(errorState, aNone, true));
  SetRange(21, 0, nClasses - 1, Entry(errorState, aNone, true));
}

// Real recogniser: classes digit, sign, point, exponent, other; state 9 is
// the error state.
constexpr uint8_t realTransitions[10][5] = {
    {2, 1, 3, 9, 9}, {2, 9, 3, 9, 9}, {2, 9, 4, 6, 9}, {5, 9, 9, 9, 9}, {5, 9, 9, 6, 9},
    {5, 9, 9, 6, 9}, {8, 7, 9, 9, 9}, {8, 9, 9, 9, 9}, {8, 9, 9, 9, 9}, {9, 9, 9, 9, 9}};

INT RealClass(uint8_t b) {
  if (b >= '0' && b <= '9') return 0;
  if (b == '+' || b == '-') return 1;
  if (b == '.') return 2;
  if (b == 'E' || b == 'e') return 3;
  return 4;
}

// Appends one byte, growing the text as needed; past the longest text a
// token can be, the bounds fault.
void Append(Reader r, uint8_t b) {
  REFTEXT t = r->text;
  if (t->length >= t->maxLength) {
    if (t->maxLength >= 32767 - 3) ZM_RaiseBoundsFault();
    t = r->text = RefText::ReserveChars(t, 4);
  }
  t->text[t->length++] = static_cast<char>(b);
}

INT GetHexDigit(Reader r) {
  for (;;) {
    uint8_t b = static_cast<uint8_t>(IO::GetChar(r->stream));
    uint8_t k = classTable[b];
    if (k >= cOctal && k <= cHexLetter) return digitTable[b];
  }
}

bool IsHexDigit(uint8_t b) { return classTable[b] >= cOctal && classTable[b] <= cHexLetter; }

}  // namespace

INT ClassOf(CHAR c) { return classTable[static_cast<uint8_t>(c)]; }

Reader CreateReader(IO::STREAM stream) {
  Reader r = ZM::New<ReaderRep>();
  r->stream = stream;
  r->text = RefText::ObtainScratch(512);
  r->text->length = 0;
  r->mode = Mode::plain;
  return r;
}

void FreeReader(Reader reader) {
  if (reader->text != nullptr) RefText::ReleaseScratch(reader->text);
  reader->text = nullptr;
}

CHAR GetChar(Reader r) {
  if (r->putBack) {
    r->putBack = false;
    return r->putBackChar;
  }
  switch (r->mode) {
    case Mode::plain:
      return IO::GetChar(r->stream);
    case Mode::binary:
      return static_cast<CHAR>(Decrypt1(r->key, static_cast<uint8_t>(IO::GetChar(r->stream))));
    case Mode::hex: {
      INT hi = GetHexDigit(r);
      INT lo = GetHexDigit(r);
      return static_cast<CHAR>(Decrypt1(r->key, static_cast<uint8_t>(hi * 16 + lo)));
    }
  }
  ZM_RaiseUnnamedError();
}

void PutBack(Reader r, CHAR c) {
  if (r->putBack) ZM_RaiseUnnamedError();
  r->putBack = true;
  r->putBackChar = c;
}

Token GetToken(Reader r) {
  INT state = 0;
  INT depth = 0;
  INT octal = 0;  // value of the octal escape being read
  r->text->length = 0;
  for (;;) {
    uint8_t b = static_cast<uint8_t>(GetChar(r));
    CARD e = transitions[state][classTable[b]];
    bool stop = DoneOf(e);
    switch (ActionOf(e)) {
      case aNone: break;
      case aAppend: Append(r, b); break;
      case aPutBack: PutBack(r, static_cast<CHAR>(b)); break;
      case aOpen:
        depth++;
        Append(r, b);
        break;
      case aClose:
        if (depth == 0) {
          stop = true;
        } else {
          depth--;
          Append(r, b);
        }
        break;
      case aEscape:
        octal = escapeTable[b];
        Append(r, escapeTable[b]);
        break;
      case aOctal:
        octal = octal * 8 + digitTable[b];
        if (octal > 255) ZM_RaiseBoundsFault();
        r->text->text[r->text->length - 1] = static_cast<char>(octal);
        break;
      case aHexHigh: Append(r, static_cast<uint8_t>(digitTable[b] * 16)); break;
      case aHexLow:
        r->text->text[r->text->length - 1] =
            static_cast<char>(static_cast<uint8_t>(r->text->text[r->text->length - 1]) + digitTable[b]);
        break;
      default: break;
    }
    state = NextOf(e);
    if (stop) break;
  }
  Token t{TokenKind::nil, r->text, false};
  switch (state) {
    case 2: case 3: t.kind = TokenKind::int_; t.literal = true; break;
    case 10: t.kind = TokenKind::radix; t.literal = true; break;
    case 5: case 8: t.kind = TokenKind::real; t.literal = true; break;
    case 13: case 17: case 18: t.kind = TokenKind::string; t.literal = true; break;
    case 12: t.kind = TokenKind::name; t.literal = true; break;
    case 1: case 4: case 6: case 7: case 9: case 11: case 14: case 15: case 16:
      t.kind = TokenKind::name;
      break;
    case 20: t.kind = TokenKind::special; break;
    case errorState: ZM::Raise(Error);
    default: break;
  }
  return t;
}

namespace {
bool IsSpecial(const Token &t, char c) {
  return t.kind == TokenKind::special && t.text->length == 1 && t.text->text[0] == c;
}
// Applies the bracket rule to one token: TRUE when it is to be skipped.
bool SkipByDepth(const Token &t, INT &depth) {
  if (IsSpecial(t, '[') || IsSpecial(t, '{')) {
    depth++;
    return true;
  }
  if ((IsSpecial(t, ']') || IsSpecial(t, '}')) && depth > 0) {
    depth--;
    return true;
  }
  return depth > 0;
}
}  // namespace

Atom::ATOM GetKeyword(Reader r) {
  INT depth = 0;
  for (;;) {
    Token t = GetToken(r);
    if (SkipByDepth(t, depth)) continue;
    if (t.kind == TokenKind::name) return Atom::MakeAtomFromRefText(t.text);
    return nullptr;
  }
}

void SkipToKeyword(Reader r, Atom::ATOM keyword) {
  for (;;) {
    if (GetKeyword(r) == keyword) return;
  }
}

INT GetInt(Reader r) {
  Token t = GetToken(r);
  if (t.kind == TokenKind::int_) return IntFromText(t.text);
  if (t.kind == TokenKind::radix) return RadixFromText(t.text);
  ZM::Raise(Error);
}

INT GetIntBeforeKeyword(Reader r, Atom::ATOM keyword) {
  INT depth = 0;
  INT value = 0;
  for (;;) {
    Token t = GetToken(r);
    if (SkipByDepth(t, depth)) continue;
    if (t.kind == TokenKind::int_) value = IntFromText(t.text);
    else if (t.kind == TokenKind::radix) value = RadixFromText(t.text);
    else if (t.kind == TokenKind::name && Atom::MakeAtomFromRefText(t.text) == keyword) return value;
  }
}

INT GetIntAfterKeyword(Reader r, Atom::ATOM keyword) {
  SkipToKeyword(r, keyword);
  return GetInt(r);
}

void BeginEExec(Reader r) {
  r->key = ZM::NewUntraced<uint16_t>();
  *r->key = eexecKey;
  uint8_t lead[4];
  INT n = 0;
  while (n < 4) {
    uint8_t b = static_cast<uint8_t>(GetChar(r));
    if (n == 0 && (classTable[b] == cNewline || classTable[b] == cBlank)) continue;
    lead[n++] = b;
  }
  if (!(IsHexDigit(lead[0]) && IsHexDigit(lead[1]) && IsHexDigit(lead[2]) && IsHexDigit(lead[3]))) {
    for (uint8_t b : lead) Decrypt1(r->key, b);
    r->mode = Mode::binary;
    return;
  }
  Decrypt1(r->key, static_cast<uint8_t>(digitTable[lead[0]] * 16 + digitTable[lead[1]]));
  Decrypt1(r->key, static_cast<uint8_t>(digitTable[lead[2]] * 16 + digitTable[lead[3]]));
  r->mode = Mode::hex;
  GetChar(r);
  GetChar(r);
}

CARD CardFromText(const Rope::TEXT *text, INT start, INT base) {
  if (base < 2 || base > 36) ZM::Raise(Error);
  uint64_t v = 0;
  for (INT i = start; i < text->length; i++) {
    uint8_t b = static_cast<uint8_t>(text->text[i]);
    INT d = digitTable[b];
    bool isDigit = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (!isDigit || d >= base) ZM::Raise(Error);
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) ZM::Raise(Error);
  }
  return static_cast<CARD>(v);
}

INT IntFromText(const Rope::TEXT *text) {
  INT start = 0;
  bool negative = false;
  if (text->length > 0 && text->text[0] == '+') start = 1;
  else if (text->length > 0 && text->text[0] == '-') {
    start = 1;
    negative = true;
  }
  CARD v = CardFromText(text, start, 10);
  if (negative) {
    if (v > 0x80000000u) ZM_RaiseArithmeticFault();
    return static_cast<INT>(0u - v);
  }
  if (v > 0x7FFFFFFFu) ZM_RaiseArithmeticFault();
  return static_cast<INT>(v);
}

INT RadixFromText(const Rope::TEXT *text) {
  INT base = 0;
  INT i = 0;
  for (; i < text->length && text->text[i] >= '0' && text->text[i] <= '9'; i++) {
    base = base * 10 + (text->text[i] - '0');
    if (base > 36) ZM::Raise(Error);
  }
  if (i >= text->length || text->text[i] != '#') ZM::Raise(Error);
  return static_cast<INT>(CardFromText(text, i + 1, base));
}

REAL RealFromText(const Rope::TEXT *text) {
  INT state = 0;
  INT m = 0, digits = 0, a = 0, x = 0, xDigits = 0;
  bool negative = false, xNegative = false, dropped = false;
  for (INT i = 0; i < text->length; i++) {
    uint8_t b = static_cast<uint8_t>(text->text[i]);
    INT k = RealClass(b);
    state = realTransitions[state][k];
    if (state == 9) ZM::Raise(Error);
    if (state == 1) negative = b == '-';
    else if (state == 7) xNegative = b == '-';
    else if (k == 0 && (state == 2 || state == 5)) {
      INT d = b - '0';
      if (state == 5) a--;
      if (digits == 0 && d == 0) continue;
      if (digits < 9) {
        m = m * 10 + d;
        digits++;
      } else {
        a++;
        if (!dropped) {
          dropped = true;
          if (d > 5) m++;
        }
      }
    } else if (k == 0 && state == 8) {
      INT d = b - '0';
      if (xDigits == 0 && d == 0) continue;
      if (xDigits < 3) {
        x = x * 10 + d;
        xDigits++;
      }
    }
  }
  if (state != 2 && state != 4 && state != 5 && state != 8) ZM::Raise(Error);
  if (negative) m = -m;
  if (xNegative) x = -x;
  return Real::PairToReal(m, x + a);
}

}  // namespace Type1Font

void ZM_install_Type1FontImpl() {}

void ZM_run_Type1FontImpl() {
  if (Type1Font::started.exchange(true)) return;
  Type1Font::BuildTables();
}
