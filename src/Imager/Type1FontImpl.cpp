// The Type 1 reader: class, digit, escape and transition tables built at
// module start, the lexer that runs them, number conversion and eexec.
#include <atomic>
#include <cmath>

#include <cstring>
#include <string_view>

#include "Real.h"
#include "RefTab.h"
#include "Type1Font.h"
#include "ZMDeclare.h"

namespace Type1FontPrivate {
namespace {

// Byte classes of the lexer.
enum : uint8_t {
  // The order matters, because the tables are filled by ranges: cLParen to cPercent are the
  // delimiters that end a token, cOctal to cHexLetter the hex digits, and cOctal to cLetter the
  // digits of a radix number. A new class must not break these runs.
  cNewline = 0, cBlank = 1, cLParen = 2, cRParen = 3, cLBrack = 4, cRBrack = 5, cLAngle = 6,
  cRAngle = 7, cLBrace = 8, cRBrace = 9, cSlash = 10, cPercent = 11, cPoint = 12, cHash = 13,
  cSign = 14, cOctal = 15, cDigit89 = 16, cExp = 17, cHexLetter = 18, cLetter = 19,
  cBackslash = 20, cOther = 21, nClasses = 22
};
// States run from 0 to 21, and Lex tells the kind of a token from the state it ends in. Entry
// leaves five bits for the state, so there is room for 32.
constexpr INT nStates = 22;
constexpr INT errorState = 21;

// Actions of a transition.
enum : CARD {
  // Entry leaves four bits for an action. aOctal and aHexLow change the last byte of the text, so
  // they may only follow an action that has appended it.
  aNone = 0, aAppend = 1, aPutBack = 2, aOpen = 3, aClose = 4, aEscape = 5, aOctal = 6,
  aHexHigh = 7, aHexLow = 8
};

// The four tables are empty until BuildTables has run, and are only read after that.
uint8_t classTable[256];
uint8_t digitTable[256];
uint8_t escapeTable[256];
CARD transitions[nStates][nClasses];

// Packs a transition into one word: the next state from bit 27, the action in bits 23 to 26, and
// in bit 0 whether the token ends. Entry(13, aAppend) is 0x68800000.
constexpr CARD Entry(INT next, CARD action, bool done = false) {
  return (static_cast<CARD>(next) << 27) | (action << 23) | (done ? 1u : 0u);
}
inline INT NextOf(CARD e) { return static_cast<INT>(e >> 27); }
inline CARD ActionOf(CARD e) { return (e >> 23) & 0xF; }
inline bool DoneOf(CARD e) { return (e & 1) != 0; }

// Both ends are included. Rows are built in layers, a wide range first and exceptions after it, so
// calls and assignments for one state cannot be reordered.
void SetRange(INT s, INT c0, INT c1, CARD e) {
  for (INT c = c0; c <= c1; c++) transitions[s][c] = e;
}

// States 1..12 end a token on white space (consumed) and on a delimiter of
// classes 2..11 (put back); rest is where every other class goes.
void TokenRow(INT s, CARD rest) {
  SetRange(s, 0, nClasses - 1, rest);
  // The state stays s when the token ends, since that state is what names the token's kind. The
  // white space is used up; the one byte matters before binary data, which starts right after it.
  transitions[s][cNewline] = transitions[s][cBlank] = Entry(s, aNone, true);
  SetRange(s, cLParen, cPercent, Entry(s, aPutBack, true));
}

// The string body: parentheses nest, backslash escapes, the rest is text.
void StringRow(INT s) {
  // All three string states lead back to 13, so an octal escape shorter than three digits ends at
  // the first byte that is not an octal digit, and that byte is treated as normal text.
  SetRange(s, 0, nClasses - 1, Entry(13, aAppend));
  transitions[s][cLParen] = Entry(13, aOpen);
  // Not marked as done: the table cannot count, so Lex decides by the nesting depth whether this
  // parenthesis ends the string.
  transitions[s][cRParen] = Entry(13, aClose);
  transitions[s][cBackslash] = Entry(14, aNone);
}

// Fills the byte tables first and then the state table row by row. TokenRow, StringRow and the
// full SetRange calls overwrite a whole row, so each must come before the single entries of its
// state.
void BuildTables() {
  for (INT b = 0; b < 256; b++) {
    uint8_t k = cOther;
    // Line feed, form feed and carriage return end a comment; tab and space do not. A zero byte is
    // in neither group and counts as part of a name.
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
    // Bytes from 128 up and the remaining signs keep cOther, which can be part of a name.
    classTable[b] = k;
  }
  for (INT b = 0; b < 256; b++) {
    // Bytes that are not digits also get 0, so the table alone cannot tell "0" from a wrong byte;
    // users check the class or the range first.
    uint8_t d = 0;
    if (b >= '0' && b <= '9') d = static_cast<uint8_t>(b - '0');
    else if (b >= 'A' && b <= 'Z') d = static_cast<uint8_t>(b - 'A' + 10);
    else if (b >= 'a' && b <= 'z') d = static_cast<uint8_t>(b - 'a' + 10);
    digitTable[b] = d;
  }
  // By default an escape stands for the byte itself, so a backslash before a parenthesis or
  // another backslash gives that character. The octal digits get their value, the start of an
  // octal escape.
  for (INT b = 0; b < 256; b++) escapeTable[b] = static_cast<uint8_t>(b);
  escapeTable['b'] = 8;
  escapeTable['f'] = 12;
  escapeTable['n'] = 10;
  escapeTable['r'] = 13;
  escapeTable['t'] = 9;
  for (INT b = '0'; b <= '7'; b++) escapeTable[b] = static_cast<uint8_t>(b - '0');

  // 0: between tokens.
  SetRange(0, 0, nClasses - 1, Entry(11, aAppend));
  // White space between tokens is dropped and the lexer stays here.
  transitions[0][cNewline] = transitions[0][cBlank] = Entry(0, aNone);
  // The opening parenthesis is not part of the text, and depth starts at 0 for the string's own
  // pair.
  transitions[0][cLParen] = Entry(13, aNone);
  // These bytes are a token by themselves and are kept as its text, which is what IsSpecial
  // compares.
  for (INT c : {cRParen, cLBrack, cRBrack, cRAngle, cLBrace, cRBrace})
    transitions[0][c] = Entry(20, aAppend, true);
  transitions[0][cLAngle] = Entry(17, aNone);
  // The slash is dropped, so /FontName and FontName have the same text and give the same atom;
  // only the literal flag tells them apart.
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
    // Only an unsigned integer can be the base of a radix number: 8#17 goes on as one, while -8#17
    // becomes a name.
    transitions[s][cHash] = Entry(s == 2 ? 9 : 11, aAppend);
    transitions[s][cOctal] = transitions[s][cDigit89] = Entry(s, aAppend);
    // An exponent needs no point before it: 1E5 is a real.
    transitions[s][cExp] = Entry(6, aAppend);
  }
  // 4, 5: point without digits, fraction digits.
  for (INT s : {4, 5}) {
    // "1." comes straight to state 5 and is a real; a point alone stays in 4 and ends as a name.
    TokenRow(s, Entry(11, aAppend));
    transitions[s][cOctal] = transitions[s][cDigit89] = Entry(5, aAppend);
  }
  // State 4 has no such entry, so ".E5" is a name and ".5E5" a real.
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
    // All digits and letters are taken here whatever the base; RadixFromText refuses those that
    // are too large for it. With nothing after the # the token ends in state 9 as a name.
    SetRange(s, cOctal, cLetter, Entry(10, aAppend));
  }
  // 11, 12: executable and literal name.
  TokenRow(11, Entry(11, aAppend));
  TokenRow(12, Entry(12, aAppend));
  // 13: string body; 14: after backslash; 15, 16: octal escape digits.
  StringRow(13);
  SetRange(14, 0, nClasses - 1, Entry(13, aEscape));
  // A line end after a backslash vanishes together with the backslash.
  transitions[14][cNewline] = Entry(13, aNone);
  transitions[14][cOctal] = Entry(15, aEscape);
  StringRow(15);
  // Up to two more octal digits join the first; after the third the state is 13, so a fourth digit
  // is plain text.
  transitions[15][cOctal] = Entry(16, aOctal);
  StringRow(16);
  transitions[16][cOctal] = Entry(13, aOctal);
  // 17, 18: hex string with an even and an odd digit count.
  for (INT s : {17, 18}) {
    // What is neither white space, a hex digit nor ">" is an error, so "<<" raises too.
    SetRange(s, 0, nClasses - 1, Entry(errorState, aNone, true));
    transitions[s][cNewline] = transitions[s][cBlank] = Entry(s, aNone);
    transitions[s][cRAngle] = Entry(s, aNone, true);
    // A high digit appends a byte with a zero low half and the next digit completes it. An odd
    // count therefore ends as if a 0 followed: <4A7> gives 4A 70.
    SetRange(s, cOctal, cHexLetter, Entry(s == 17 ? 18 : 17, s == 17 ? aHexHigh : aHexLow));
  }
  // 19: comment.
  SetRange(19, 0, nClasses - 1, Entry(19, aNone));
  // The comment leaves no token; the lexer goes on in state 0 and gives the first one after it.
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

// Numbers the columns of the table above. For -1.5e3 the states are 1, 2, 4, 5, 6 and 8.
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
    // The limit is checked before growing, so a token that does not end, such as an unclosed
    // string, stops with a fault.
    if (t->maxLength >= 32767 - 3) ZM_RaiseBoundsFault();
    // The text may be a different one after growing, so r->text must be set again; pointers to the
    // text taken earlier are no longer good.
    t = r->text = RefText::ReserveChars(t, 4);
  }
  t->text[t->length++] = static_cast<char>(b);
}

// Skips bytes that are not hex digits, line ends above all, and gives the value of the next one.
// It ends only at a digit or when the stream raises.
INT GetHexDigit(Reader r) {
  for (;;) {
    uint8_t b = static_cast<uint8_t>(IO::GetChar(r->stream));
    uint8_t k = classTable[b];
    if (k >= cOctal && k <= cHexLetter) return digitTable[b];
  }
}

bool IsHexDigit(uint8_t b) { return classTable[b] >= cOctal && classTable[b] <= cHexLetter; }

}  // namespace

// The tables, the standard encoding and the ".notdef" atom, made by the run
// step or by the first entry point that needs them.
void StartModule();
void DefineCharSwitches();
ZM::LazyStart moduleStart{&StartModule};

INT ClassOf(CHAR c) {
  moduleStart.Ensure();
  return classTable[static_cast<uint8_t>(c)];
}

// Takes a scratch text that has to be given back, so each reader needs a matching FreeReader; the
// parse entry points tie that to a Cleanup.
Reader CreateReader(IO::STREAM stream) {
  moduleStart.Ensure();
  Reader r = ZM::New<ReaderRep>();
  r->stream = stream;
  r->text = RefText::ObtainScratch(512);
  r->text->length = 0;
  r->mode = Mode::plain;
  return r;
}

void FreeReader(Reader reader) {
  if (reader->text != nullptr) RefText::ReleaseScratch(reader->text);
  // Makes a second call harmless. The text of a token lives in this buffer and must not be used
  // after the release.
  reader->text = nullptr;
}

CHAR GetChar(Reader r) {
  // The byte put back was already decrypted when first read. It is returned before the mode is
  // looked at, because decrypting it again would give a wrong byte and move the key on.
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
      // Two statements fix the order of the two reads, which the arguments of a single expression
      // would not.
      INT hi = GetHexDigit(r);
      INT lo = GetHexDigit(r);
      return static_cast<CHAR>(Decrypt1(r->key, static_cast<uint8_t>(hi * 16 + lo)));
    }
  }
  ZM_RaiseUnnamedError();
}

void PutBack(Reader r, CHAR c) {
  // There is room for one byte only; a second one before the next read would lose the first.
  if (r->putBack) ZM_RaiseUnnamedError();
  r->putBack = true;
  r->putBackChar = c;
}

namespace {
// The lexer over a byte source: next() gives the token's bytes in order.
template <class Next>
Token Lex(Reader r, Next next) {
  // Runs the transition table a byte at a time until an entry, or the closing parenthesis, ends
  // the token.
  INT state = 0;
  INT depth = 0;
  INT octal = 0;  // value of the octal escape being read
  // Each token reuses the reader's text, so a Token is good only until the next one is read.
  // Callers convert it or make an atom of it first.
  r->text->length = 0;
  for (;;) {
    uint8_t b = next();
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
        // Only the parenthesis that matches the opening one ends the string and is left out:
        // (a(b)c) gives a(b)c.
        if (depth == 0) {
          stop = true;
        } else {
          depth--;
          Append(r, b);
        }
        break;
      case aEscape:
        octal = escapeTable[b];
        // Appends at once, and keeps the value in octal in case more digits follow.
        Append(r, escapeTable[b]);
        break;
      case aOctal:
        octal = octal * 8 + digitTable[b];
        // Three octal digits reach 511, which no byte can hold: \377 is the largest accepted, and
        // \400 raises.
        if (octal > 255) ZM_RaiseBoundsFault();
        // Replaces the byte appended for the digits so far. For \101 it is 1, then 8, then 65.
        r->text->text[r->text->length - 1] = static_cast<char>(octal);
        break;
      case aHexHigh: Append(r, static_cast<uint8_t>(digitTable[b] * 16)); break;
      case aHexLow:
        // char may be signed, so the high half is taken as unsigned before the low digit is added.
        r->text->text[r->text->length - 1] =
            static_cast<char>(static_cast<uint8_t>(r->text->text[r->text->length - 1]) + digitTable[b]);
        break;
      default: break;
    }
    // Set before the loop is left, because the switch below reads the kind of the token from it.
    state = NextOf(e);
    if (stop) break;
  }
  // Built after the loop, since Append may have exchanged r->text on the way.
  Token t{TokenKind::nil, r->text, false};
  switch (state) {
    case 2: case 3: t.kind = TokenKind::int_; t.literal = true; break;
    case 10: t.kind = TokenKind::radix; t.literal = true; break;
    case 5: case 8: t.kind = TokenKind::real; t.literal = true; break;
    case 13: case 17: case 18: t.kind = TokenKind::string; t.literal = true; break;
    case 12: t.kind = TokenKind::name; t.literal = true; break;
    // Beginnings of numbers that never became one, such as "+", "1E" or "8#", are names. They keep
    // literal false, like executable names.
    case 1: case 4: case 6: case 7: case 9: case 11: case 14: case 15: case 16:
      t.kind = TokenKind::name;
      break;
    case 20: t.kind = TokenKind::special; break;
    case errorState: ZM::Raise(Error);
    default: break;
  }
  return t;
}

// The key of a binary eexec section held in a local while bytes are taken,
// and stored back however the taking ends.
struct HeldKey {
  // While one of these is alive the reader's own key is out of date, so GetChar must not be used
  // on that reader.
  uint16_t *home;
  uint16_t key;
  explicit HeldKey(uint16_t *k) : home(k), key(*k) {}
  // Also runs when the stream raises in the middle of a token, so the stored key still fits the
  // bytes already taken.
  ~HeldKey() { *home = key; }
};
}  // namespace

Token GetToken(Reader r) {
  // The mode can be tested once per token, because it changes only in BeginEExec, which runs
  // between tokens.
  if (r->mode != Mode::binary) return Lex(r, [r] { return static_cast<uint8_t>(GetChar(r)); });
  // Binary eexec (the usual case): the stream's bytes decrypted inline.
  HeldKey k(r->key);
  IO::STREAM stream = r->stream;
  return Lex(r, [&] {
    // This path does not go through GetChar, so it has to give out the byte put back, already
    // decrypted, itself.
    if (r->putBack) {
      r->putBack = false;
      return static_cast<uint8_t>(r->putBackChar);
    }
    return Type1Cipher::Decrypt(k.key, static_cast<uint8_t>(IO::GetChar(stream)));
  });
}

namespace {
// The kind is checked as well as the text, so a string that holds just a bracket does not match.
bool IsSpecial(const Token &t, char c) {
  return t.kind == TokenKind::special && t.text->length == 1 && t.text->text[0] == c;
}
// Applies the bracket rule to one token: TRUE when it is to be skipped.
bool SkipByDepth(const Token &t, INT &depth) {
  // Brackets and braces are counted together and not matched with each other. A closer at depth 0
  // is not skipped and comes to the caller as a token.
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

// Passes over whole bracketed groups, then answers the next name, literal or executable, as an
// atom. Another kind of token gives null after being used up, so callers loop on null.
Atom::ATOM GetKeyword(Reader r) {
  INT depth = 0;
  for (;;) {
    Token t = GetToken(r);
    if (SkipByDepth(t, depth)) continue;
    if (t.kind == TokenKind::name) return Atom::MakeAtomFromRefText(t.text);
    return nullptr;
  }
}

// Other names and values on the way are dropped. Without the keyword the loop ends only when the
// stream or the lexer raises.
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

// Answers the last integer outside brackets that comes before the keyword, and 0 if there was
// none: "43 array" gives 43.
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
    // The mode has not been changed yet, so these are the bytes as they stand in the file.
    uint8_t b = static_cast<uint8_t>(GetChar(r));
    // White space is dropped only before the first byte; later on it may be encrypted data.
    if (n == 0 && (classTable[b] == cNewline || classTable[b] == cBlank)) continue;
    lead[n++] = b;
  }
  // Four hex digits in a row mean the hex form; one other byte among them means binary.
  if (!(IsHexDigit(lead[0]) && IsHexDigit(lead[1]) && IsHexDigit(lead[2]) && IsHexDigit(lead[3]))) {
    // The section begins with four bytes without content. They are decrypted only to bring the key
    // forward, and the results are dropped.
    for (uint8_t b : lead) Decrypt1(r->key, b);
    r->mode = Mode::binary;
    return;
  }
  // In the hex form the four characters are just two of those four bytes. The two GetChar calls
  // below drop the other two, and the mode must be hex before they run.
  Decrypt1(r->key, static_cast<uint8_t>(digitTable[lead[0]] * 16 + digitTable[lead[1]]));
  Decrypt1(r->key, static_cast<uint8_t>(digitTable[lead[2]] * 16 + digitTable[lead[3]]));
  r->mode = Mode::hex;
  GetChar(r);
  GetChar(r);
}

// Reads digits from start to the end of the text. With no digits there the answer is 0, so a
// caller must know that some are present. Values above 32 bits raise the reader's error.
CARD CardFromText(const Rope::TEXT *text, INT start, INT base) {
  moduleStart.Ensure();
  if (base < 2 || base > 36) ZM::Raise(Error);
  uint64_t v = 0;
  for (INT i = start; i < text->length; i++) {
    uint8_t b = static_cast<uint8_t>(text->text[i]);
    INT d = digitTable[b];
    bool isDigit = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    // The range test is needed because digitTable gives 0 for bytes that are not digits.
    if (!isDigit || d >= base) ZM::Raise(Error);
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Tested after each digit, so v is below 2^32 before the next multiplication and the 64 bits
    // cannot overflow.
    if (v > 0xFFFFFFFFull) ZM::Raise(Error);
  }
  return static_cast<CARD>(v);
}

// Two kinds of failure: 2147483648 fits 32 bits without sign and gives an arithmetic fault, while
// 4294967296 already raises the reader's error in CardFromText.
INT IntFromText(const Rope::TEXT *text) {
  moduleStart.Ensure();
  INT start = 0;
  bool negative = false;
  if (text->length > 0 && text->text[0] == '+') start = 1;
  else if (text->length > 0 && text->text[0] == '-') {
    start = 1;
    negative = true;
  }
  CARD v = CardFromText(text, start, 10);
  if (negative) {
    // One more is allowed below zero than above, so -2147483648 is read. Subtracting as unsigned
    // avoids the overflow that negating the signed value would be.
    if (v > 0x80000000u) ZM_RaiseArithmeticFault();
    return static_cast<INT>(0u - v);
  }
  if (v > 0x7FFFFFFFu) ZM_RaiseArithmeticFault();
  return static_cast<INT>(v);
}

INT RadixFromText(const Rope::TEXT *text) {
  moduleStart.Ensure();
  INT base = 0;
  INT i = 0;
  for (; i < text->length && text->text[i] >= '0' && text->text[i] <= '9'; i++) {
    base = base * 10 + (text->text[i] - '0');
    // Keeps the base from overflowing on a long run of digits. Bases 0 and 1 are refused later by
    // CardFromText.
    if (base > 36) ZM::Raise(Error);
  }
  if (i >= text->length || text->text[i] != '#') ZM::Raise(Error);
  // 16#FF gives 255. The full 32 bits are accepted, so 16#FFFFFFFF comes out as -1.
  return static_cast<INT>(CardFromText(text, i + 1, base));
}

// Collects up to nine digits in m and the decimal scale in a, while the state table checks the
// form. For -1.5e3, m is -15, a is -1 and x is 3, so the pair handed on is -15 and 2.
REAL RealFromText(const Rope::TEXT *text) {
  moduleStart.Ensure();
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
      // Must come before the test for leading zeros, which count for the scale though not as
      // digits: 0.0015 ends with m = 15 and a = -4.
      if (state == 5) a--;
      if (digits == 0 && d == 0) continue;
      // Nine digits fit an INT, and so does the 1000000000 that rounding up 999999999 gives.
      if (digits < 9) {
        m = m * 10 + d;
        digits++;
      } else {
        // A dropped digit is made good in the scale. In the fraction this cancels the a-- above;
        // before the point it multiplies by ten. 1234567896 becomes 123456790 with scale 1.
        a++;
        // Only the first dropped digit takes part in rounding; later ones change the scale alone.
        if (!dropped) {
          dropped = true;
          if (d > 5) m++;
        }
      }
    } else if (k == 0 && state == 8) {
      INT d = b - '0';
      if (xDigits == 0 && d == 0) continue;
      // Digits of the exponent after the third are ignored, which keeps x small whatever the
      // length of the text.
      if (xDigits < 3) {
        x = x * 10 + d;
        xDigits++;
      }
    }
  }
  // The text must end after a digit or after a point that follows digits; a lone sign, a lone
  // point or an open exponent raises.
  if (state != 2 && state != 4 && state != 5 && state != 8) ZM::Raise(Error);
  if (negative) m = -m;
  if (xNegative) x = -x;
  return Real::PairToReal(m, x + a);
}


// ---- the parse ----


namespace {

Atom::ATOM notdefAtom = nullptr;

// A charstring as read: its length, then its bytes (pointer-free storage).
struct StoredCharString {
  INT length;
  uint8_t bytes[];
  static constexpr const char *kTypeString = "Type1Font.StoredCharString";
};
struct SubrsRep {
  INT count;
  REF items[];
  static constexpr const char *kTypeString = "Type1Font.Subrs";
};
// The record behind the font's charStrings field. The font's access procedures reach both tables
// through it, so a font with other procedures could keep something else there.
struct SourceRep {
  SubrsRep *subrs;
  RefTab::Ref charStrings;
  static constexpr const char *kTypeString = "Type1Font.Source";
};

// Longest Subrs array and charstring accepted: storage is only allocated
// for what a font program can hold.
constexpr INT maxSubrs = 65536;

Atom::ATOM Name(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// The table lists the signs and accented names; the letters are added by the loop below, since
// their names are the letters themselves. Codes in neither have no name, and the lookups answer
// .notdef for them.
void BuildStandardEncoding() {
  static const struct {
    int code;
    const char *name;
  } entries[] = {
      {32, "space"}, {33, "exclam"}, {34, "quotedbl"}, {35, "numbersign"}, {36, "dollar"},
      {37, "percent"}, {38, "ampersand"}, {39, "quoteright"}, {40, "parenleft"},
      {41, "parenright"}, {42, "asterisk"}, {43, "plus"}, {44, "comma"}, {45, "hyphen"},
      {46, "period"}, {47, "slash"}, {48, "zero"}, {49, "one"}, {50, "two"}, {51, "three"},
      {52, "four"}, {53, "five"}, {54, "six"}, {55, "seven"}, {56, "eight"}, {57, "nine"},
      {58, "colon"}, {59, "semicolon"}, {60, "less"}, {61, "equal"}, {62, "greater"},
      {63, "question"}, {64, "at"}, {91, "bracketleft"}, {92, "backslash"},
      {93, "bracketright"}, {94, "asciicircum"}, {95, "underscore"}, {96, "quoteleft"},
      {123, "braceleft"}, {124, "bar"}, {125, "braceright"}, {126, "asciitilde"},
      {161, "exclamdown"}, {162, "cent"}, {163, "sterling"}, {164, "fraction"}, {165, "yen"},
      {166, "florin"}, {167, "section"}, {168, "currency"}, {169, "quotesingle"},
      {170, "quotedblleft"}, {171, "guillemotleft"}, {172, "guilsinglleft"},
      {173, "guilsinglright"}, {174, "fi"}, {175, "fl"}, {177, "endash"}, {178, "dagger"},
      {179, "daggerdbl"}, {180, "periodcentered"}, {182, "paragraph"}, {183, "bullet"},
      {184, "quotesinglbase"}, {185, "quotedblbase"}, {186, "quotedblright"},
      {187, "guillemotright"}, {188, "ellipsis"}, {189, "perthousand"}, {191, "questiondown"},
      {193, "grave"}, {194, "acute"}, {195, "circumflex"}, {196, "tilde"}, {197, "macron"},
      {198, "breve"}, {199, "dotaccent"}, {200, "dieresis"}, {202, "ring"}, {203, "cedilla"},
      {205, "hungarumlaut"}, {206, "ogonek"}, {207, "caron"}, {208, "emdash"}, {225, "AE"},
      {227, "ordfeminine"}, {232, "Lslash"}, {233, "Oslash"}, {234, "OE"},
      {235, "ordmasculine"}, {241, "ae"}, {245, "dotlessi"}, {248, "lslash"}, {249, "oslash"},
      {250, "oe"}, {251, "germandbls"},
  };
  Encoding e = ZM::New<EncodingRep>();
  for (const auto &x : entries) e->names[x.code] = Name(x.name);
  char one[2] = {0, 0};
  for (int c = 'A'; c <= 'Z'; c++) {
    one[0] = static_cast<char>(c);
    e->names[c] = Name(one);
    one[0] = static_cast<char>(c - 'A' + 'a');
    e->names[c - 'A' + 'a'] = Name(one);
  }
  // Set last, when the record is complete.
  StandardEncoding = e;
}

CharStringBlock GetBlockFromString(REF data) {
  StoredCharString *s = static_cast<StoredCharString *>(data);
  // The block starts at the record itself, and 4 skips the length in front of the bytes. It has to
  // change if a field is added before bytes.
  return {reinterpret_cast<const uint8_t *>(s), 4, s->length};
}

SourceRep *SourceOf(Type1Data font) { return static_cast<SourceRep *>(font->charStrings); }

INT CharStringsLength(Type1Data font) { return RefTab::GetSize(SourceOf(font)->charStrings); }

void CharStringsForAll(Type1Data font, CharStringAction action) {
  RefTab::Pairs(SourceOf(font)->charStrings, [&](REF key, REF val) {
    action(static_cast<Atom::ATOM>(key), 0, CharString{val, &GetBlockFromString});
    // False keeps the enumeration going to the end of the table.
    return false;
  });
}

BOOL CharStringsKnown(Type1Data font, Atom::ATOM name, INT) {
  return RefTab::Fetch(SourceOf(font)->charStrings, name).found;
}

CharString CharStringsGet(Type1Data font, Atom::ATOM name, INT) {
  RefTab::FetchResult r = RefTab::Fetch(SourceOf(font)->charStrings, name);
  // An unknown name falls back to .notdef, and only a font without that glyph raises.
  if (!r.found) r = RefTab::Fetch(SourceOf(font)->charStrings, notdefAtom);
  if (!r.found || r.val == nullptr || !ZM::IsType<StoredCharString>(r.val)) ZM::Raise(Error);
  return {r.val, &GetBlockFromString};
}

CharString SubrsGet(Type1Data font, CARD index) {
  SubrsRep *subrs = SourceOf(font)->subrs;
  // The index is unsigned, so a negative number cast by the caller is a large one and is refused
  // by the same test.
  if (subrs == nullptr || index >= static_cast<CARD>(subrs->count)) ZM_RaiseBoundsFault();
  return {subrs->items[index], &GetBlockFromString};
}

// The opening delimiter of a group; its closer.
char GetOpen(Reader r) {
  // Arrays may be written with brackets or braces. The closer returned makes the caller insist on
  // the same kind at the end.
  Token t = GetToken(r);
  if (IsSpecial(t, '[')) return ']';
  if (IsSpecial(t, '{')) return '}';
  ZM::Raise(Error);
}
void GetClose(Reader r, char closer) {
  Token t = GetToken(r);
  if (!IsSpecial(t, closer)) ZM::Raise(Error);
}
void GetReals(Reader r, REAL *out, INT n) {
  char closer = GetOpen(r);
  // Exactly n numbers are wanted: with fewer, GetReal meets the closer and raises; with more,
  // GetClose does.
  for (INT i = 0; i < n; i++) out[i] = GetReal(r);
  GetClose(r, closer);
}

Matrix GetMatrix(Reader r) {
  REAL v[6];
  GetReals(r, v, 6);
  // [a b c d tx ty]: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
  return ImagerTransformation::Create(v[0], v[2], v[4], v[1], v[3], v[5]);
}

// The width is written as an array of one number, as in [32].
REAL GetStdW(Reader r) {
  REAL v;
  GetReals(r, &v, 1);
  return v;
}

StoredCharString *ReadCharString(Reader r) {
  INT n = GetInt(r);
  if (n < 0) ZM_RaiseArithmeticFault();
  // The name before the data, RD or -|, may be anything. The lexer uses up the single blank after
  // it, so the next byte is the first of the charstring.
  if (GetToken(r).kind != TokenKind::name) ZM::Raise(Error);
  // Read before storing, so that a false count costs only the input there is.
  INT room = n < 4096 ? n : 4096;
  StoredCharString *s = static_cast<StoredCharString *>(
      ZM_NewUntracedObject(sizeof(StoredCharString) + static_cast<size_t>(room), ZM::TypeOf<StoredCharString>()));
  // In a binary eexec section (the usual case) the bytes come straight from
  // the stream, decrypted with the key held in a register.
  const bool direct = !r->putBack && r->mode == Mode::binary;
  for (INT i = 0; i < n;) {
    if (i == room) {
      // Room doubles but stops at n: for 10000 bytes it is 4096, 8192 and then 10000.
      INT more = room > n - room ? n - room : room;
      StoredCharString *bigger = static_cast<StoredCharString *>(ZM_NewUntracedObject(
          sizeof(StoredCharString) + static_cast<size_t>(room + more), ZM::TypeOf<StoredCharString>()));
      memcpy(bigger->bytes, s->bytes, static_cast<size_t>(room));
      s = bigger;
      room += more;
    }
    // Fills what is there; the outer loop then makes more room or ends.
    const INT end = n < room ? n : room;
    if (direct) {
      // Whole runs of the stream's buffered bytes at a time; an empty
      // buffer is refilled through the stream's getChar.
      HeldKey k(r->key);
      IO::STREAM stream = r->stream;
      uint8_t *bytes = s->bytes;
      while (i < end) {
        const CARD at = stream->bufferIndex;
        const CARD buffered = at < stream->bufferInputSize ? stream->bufferInputSize - at : 0;
        // With nothing buffered, one byte through GetChar lets the stream refill itself or raise
        // at its end; the next round can take a run again.
        if (buffered == 0) {
          bytes[i] = Type1Cipher::Decrypt(k.key, static_cast<uint8_t>(IO::GetChar(stream)));
          i++;
          continue;
        }
        const CARD run = buffered < CARD(end - i) ? buffered : CARD(end - i);
        const uint8_t *from = reinterpret_cast<const uint8_t *>(stream->buffer->text) + at;
        uint16_t key = k.key;
        for (CARD j = 0; j < run; j++) bytes[i + INT(j)] = Type1Cipher::Decrypt(key, from[j]);
        // Put back after each run, so that a later GetChar that raises leaves HeldKey with the
        // right key to store.
        k.key = key;
        // The bytes were taken without the stream's knowledge, so its position is moved by hand;
        // otherwise they would be read twice.
        stream->bufferIndex = at + run;
        i += INT(run);
      }
    } else {
      for (; i < end; i++) s->bytes[i] = static_cast<uint8_t>(GetChar(r));
    }
  }
  // Set once all the bytes are in. Only the eexec layer is gone: the bytes keep their charstring
  // encryption, which the decoder removes with lenIV.
  s->length = n;
  return s;
}

SubrsRep *ReadOneSubrs(Reader r) {
  INT count = GetIntBeforeKeyword(r, Name("array"));
  if (count < 0) ZM_RaiseArithmeticFault();
  // Refused before the array is allocated, so a false count cannot ask for a huge one.
  if (count > maxSubrs) ZM::Raise(Error);
  SubrsRep *subrs = static_cast<SubrsRep *>(
      ZM_NewObject(sizeof(SubrsRep) + sizeof(REF) * static_cast<size_t>(count), ZM::TypeOf<SubrsRep>()));
  subrs->count = count;
  Atom::ATOM dup = Name("dup");
  for (INT i = 0; i < count; i++) {
    // Looking for the next dup also passes over the name that ends the entry before, such as NP.
    INT index = GetIntAfterKeyword(r, dup);
    // Entries may come in any order, as each names its own place; a place outside the array is a
    // fault.
    if (index < 0 || index >= count) ZM_RaiseBoundsFault();
    subrs->items[index] = ReadCharString(r);
  }
  return subrs;
}

SubrsRep *ReadSubrs(Reader r, bool hybrid) {
  SubrsRep *first = ReadOneSubrs(r);
  // A hybrid font has a second set after the first. It is read to move the stream past it, and the
  // first one is kept.
  if (hybrid) ReadOneSubrs(r);
  return first;
}

RefTab::Ref ReadOneCharStrings(Reader r) {
  INT count = GetIntBeforeKeyword(r, Name("dict"));
  if (count < 0) ZM_RaiseArithmeticFault();
  // The count is only a hint for the table's size, capped at 4096; the entries are read until the
  // name "end".
  RefTab::Ref table = RefTab::Create(count < 4096 ? count : 4096, nullptr, nullptr);
  SkipToKeyword(r, Name("begin"));
  Atom::ATOM end = Name("end");
  for (;;) {
    Atom::ATOM name = GetName(r);
    if (name == end) return table;
    RefTab::Store(table, name, ReadCharString(r));
    // The name that ends the entry (ND, |-, def) is only checked: its atom
    // would be made for nothing.
    if (GetToken(r).kind != TokenKind::name) ZM::Raise(Error);
  }
}

RefTab::Ref ReadCharStrings(Reader r, bool hybrid) {
  RefTab::Ref first = ReadOneCharStrings(r);
  // Read and dropped, like the second set of subroutines, so that both tables come from the same
  // half of the font.
  if (hybrid) ReadOneCharStrings(r);
  return first;
}

RefTab::Ref ReadMetrics2(Reader r) {
  INT count = GetIntBeforeKeyword(r, Name("dict"));
  if (count < 0) ZM_RaiseArithmeticFault();
  RefTab::Ref table = RefTab::Create(count < 4096 ? count : 4096, nullptr, nullptr);
  SkipToKeyword(r, Name("begin"));
  Atom::ATOM end = Name("end");
  for (;;) {
    Atom::ATOM name = GetName(r);
    if (name == end) return table;
    // Four numbers for each glyph name, in storage without pointers. The table keeps the pointer,
    // so each entry needs its own.
    REAL *v = ZM::NewUntraced<REAL>(4);
    GetReals(r, v, 4);
    RefTab::Store(table, name, v);
    GetName(r);
  }
}

Encoding ReadEncoding(Reader r) {
  Atom::ATOM k = GetKeyword(r);
  // Fonts with the standard encoding share this one record, so writing to such a font's encoding
  // would change it for the others.
  if (k == Name("StandardEncoding")) return StandardEncoding;
  Encoding e = ZM::New<EncodingRep>();
  Atom::ATOM dup = Name("dup"), readonly = Name("readonly"), def = Name("def");
  // Names other than these are passed over, and so are numbers and the braces of a filling loop,
  // for which GetKeyword gives null or skips the group.
  for (;; k = GetKeyword(r)) {
    if (k == dup) {
      INT code = GetInt(r);
      if (code < 0 || code > 255) ZM_RaiseBoundsFault();
      e->names[code] = GetName(r);
    } else if (k == readonly || k == def) {
      return e;
    }
  }
}

// Reads up to "end". A key not in the list is ignored, and its value is passed over by the same
// loop as tokens that match nothing.
void ReadFontInfo(Reader r, Type1Data f) {
  Atom::ATOM end = Name("end");
  for (;;) {
    Atom::ATOM k = GetKeyword(r);
    if (k == nullptr) continue;
    if (k == end) return;
    ROPE n = Atom::GetPName(k);
    auto is = [&](const char *s) { return Rope::Equal(n, Rope::FromCString(s), true); };
    if (is("version")) f->version = GetString(r);
    else if (is("Notice")) f->notice = GetString(r);
    else if (is("FullName")) f->fullName = GetString(r);
    else if (is("FamilyName")) f->familyName = GetString(r);
    else if (is("Weight")) f->weight = GetString(r);
    else if (is("ItalicAngle")) f->italicAngle = GetReal(r);
    else if (is("UnderlinePosition")) f->underlinePosition = GetReal(r);
    else if (is("UnderlineThickness")) f->underlineThickness = GetReal(r);
    else if (is("isFixedPitch")) f->isFixedPitch = GetBool(r);
  }
}

Type1Data NewFont() {
  Type1Data f = ZM::New<Type1DataRep>();
  // Must be there before Parse runs, which fills in its two tables.
  f->charStrings = ZM::New<SourceRep>();
  f->charStringsLength = &CharStringsLength;
  f->charStringsForAll = &CharStringsForAll;
  f->charStringsKnown = &CharStringsKnown;
  f->charStringsGet = &CharStringsGet;
  f->subrsGet = &SubrsGet;
  // The default is set by its bits, so it is the same to the last bit however a decimal constant
  // would be rounded.
  uint32_t bits = 0x3D224DD3;
  memcpy(&f->blueScale, &bits, 4);
  f->blueShift = 7.0f;
  f->blueFuzz = 1.0f;
  // Stays for fonts that name no lenIV; Parse replaces it for the others.
  f->lenIV = 4;
  return f;
}

bool Is(Atom::ATOM k, const char *s) {
  return k != nullptr && Rope::Equal(Atom::GetPName(k), Rope::FromCString(s), true);
}

// Fills f from the reader; answers when the CharStrings dictionary is read.
void Parse(Reader r, Type1Data f) {
  // Works in two passes over one stream: the entries up to Private, then those of the private
  // dictionary. Each branch has to read its value fully, since the loop goes on with the token
  // after it. A font that breaks off ends the loop by the stream's error.
  SourceRep *source = static_cast<SourceRep *>(f->charStrings);
  for (;;) {
    Atom::ATOM k = GetKeyword(r);
    if (k == nullptr) continue;
    if (Is(k, "FontInfo")) ReadFontInfo(r, f);
    else if (Is(k, "FontName")) f->fontName = GetName(r);
    else if (Is(k, "Encoding")) f->encoding = ReadEncoding(r);
    else if (Is(k, "PaintType")) f->paintType = GetInt(r);
    else if (Is(k, "FontType")) f->fontType = GetInt(r);
    else if (Is(k, "FontMatrix")) f->fontMatrix = GetMatrix(r);
    else if (Is(k, "FontBBox")) GetReals(r, f->fontBBox, 4);
    else if (Is(k, "UniqueID")) f->uniqueID = GetInt(r);
    else if (Is(k, "StrokeWidth")) f->strokeWidth = GetReal(r);
    else if (Is(k, "Metrics2")) f->metrics2 = ReadMetrics2(r);
    else if (Is(k, "eexec")) BeginEExec(r);
    else if (Is(k, "Private")) break;
  }
  // Becomes true at the name hires. From there on Subrs and CharStrings are each expected twice.
  bool hybrid = false;
  for (;;) {
    Atom::ATOM k = GetKeyword(r);
    if (k == nullptr) continue;
    if (Is(k, "hires")) hybrid = true;
    else if (Is(k, "Subrs")) source->subrs = ReadSubrs(r, hybrid);
    else if (Is(k, "ForceBold")) f->forceBold = GetBool(r);
    else if (Is(k, "LanguageGroup")) f->languageGroup = GetInt(r);
    else if (Is(k, "lenIV")) {
      f->lenIV = GetInt(r);
      // Negative means that the charstrings are not encrypted; 255 is the mark for it in the
      // record.
      if (f->lenIV < 0) f->lenIV = 255;
    } else if (Is(k, "RndStemUp")) f->rndStemUp = GetBool(r);
    else if (Is(k, "password")) f->password = GetInt(r);
    else if (Is(k, "BlueValues")) f->blueValues = GetArray(r);
    else if (Is(k, "OtherBlues")) f->otherBlues = GetArray(r);
    else if (Is(k, "FamilyBlues")) f->familyBlues = GetArray(r);
    else if (Is(k, "FamilyOtherBlues")) f->familyOtherBlues = GetArray(r);
    else if (Is(k, "BlueScale")) f->blueScale = GetReal(r);
    else if (Is(k, "BlueShift")) f->blueShift = GetReal(r);
    else if (Is(k, "BlueFuzz")) f->blueFuzz = GetReal(r);
    else if (Is(k, "StdHW")) f->stdHW = GetStdW(r);
    else if (Is(k, "StdVW")) f->stdVW = GetStdW(r);
    else if (Is(k, "StemSnapH")) f->stemSnapH = GetArray(r);
    else if (Is(k, "StemSnapV")) f->stemSnapV = GetArray(r);
    else if (Is(k, "CharStrings")) {
      // The parse ends here and the rest of the stream is not read, so an entry that follows the
      // CharStrings has no effect.
      source->charStrings = ReadCharStrings(r, hybrid);
      return;
    }
  }
}

}  // namespace

ROPE GetString(Reader r) {
  Token t = GetToken(r);
  if (t.kind != TokenKind::string) ZM::Raise(Error);
  return Rope::FromRefText(t.text);
}

Atom::ATOM GetName(Reader r) {
  Token t = GetToken(r);
  if (t.kind != TokenKind::name) ZM::Raise(Error);
  return Atom::MakeAtomFromRefText(t.text);
}

// Whole numbers count as reals too, as the zeros in a font matrix are mostly written without a
// point.
REAL GetReal(Reader r) {
  Token t = GetToken(r);
  switch (t.kind) {
    case TokenKind::int_: return static_cast<REAL>(IntFromText(t.text));
    case TokenKind::radix: return static_cast<REAL>(RadixFromText(t.text));
    case TokenKind::real: return RealFromText(t.text);
    default: ZM::Raise(Error);
  }
}

BOOL GetBool(Reader r) {
  Token t = GetToken(r);
  if (t.kind == TokenKind::name) {
    std::string_view s(t.text->text, t.text->length);
    if (s == "true") return true;
    if (s == "false") return false;
  }
  ZM::Raise(Error);
}

// Takes up to 14 numbers between matching brackets or braces. An empty pair gives an array with
// count 0, not null, so an empty entry differs from one that is absent.
RealArray GetArray(Reader r) {
  char closer = GetOpen(r);
  REAL v[14];
  INT n = 0;
  for (;;) {
    Token t = GetToken(r);
    if (t.kind == TokenKind::special) {
      if (!IsSpecial(t, closer)) ZM::Raise(Error);
      break;
    }
    REAL x;
    switch (t.kind) {
      case TokenKind::int_: x = static_cast<REAL>(IntFromText(t.text)); break;
      case TokenKind::radix: x = static_cast<REAL>(RadixFromText(t.text)); break;
      case TokenKind::real: x = RealFromText(t.text); break;
      default: ZM::Raise(Error);
    }
    // Checked before storing: the fifteenth number would land outside v.
    if (n >= 14) ZM_RaiseBoundsFault();
    v[n++] = x;
  }
  RealArray a = static_cast<RealArray>(
      ZM_NewUntracedObject(sizeof(RealArrayRep) + sizeof(REAL) * static_cast<size_t>(n), ZM::TypeOf<RealArrayRep>()));
  a->count = n;
  for (INT i = 0; i < n; i++) a->values[i] = v[i];
  return a;
}

Type1Data ParseFont(IO::STREAM stream) {
  Reader r = CreateReader(stream);
  // Gives the scratch text back when the parse raises as well; the error then goes on to the
  // caller.
  ZM::Cleanup release([&] { FreeReader(r); });
  Type1Data f = NewFont();
  Parse(r, f);
  return f;
}

ParseResult ParseT1Font(IO::STREAM stream) {
  Reader r = CreateReader(stream);
  ZM::Cleanup release([&] { FreeReader(r); });
  Type1Data f = NewFont();
  // Remains if the input ends before a FontType entry, so a caller given a partly read font can
  // tell.
  f->fontType = -1;
  ZM::Outcome<void> o = ZM::Catch([&] { Parse(r, f); }, [&](const ZM::Raised &x) {
    // These three errors end the parse quietly, and the font is returned as far as it was filled,
    // with the flag set. Bounds and arithmetic faults still go to the caller.
    if (x.Is(Error) || x.Is(IO::Error) || x.Is(IO::EndOfStream)) return ZM::UnwindWith(0);
    return ZM::Reject();
  });
  return {f, o.Unwound()};
}

Atom::ATOM EncodingGet(Type1Data font, INT code) {
  moduleStart.Ensure();
  if (code < 0 || code > 255) ZM_RaiseBoundsFault();
  // A font without an encoding and a code without a name both give .notdef, so the answer is not
  // null for a code in range.
  Atom::ATOM a = font->encoding != nullptr ? font->encoding->names[code] : nullptr;
  return a != nullptr ? a : notdefAtom;
}

Atom::ATOM StdEncodingGet(Type1Data, INT code) {
  moduleStart.Ensure();
  if (code < 0 || code > 255) ZM_RaiseBoundsFault();
  Atom::ATOM a = StandardEncoding->names[code];
  return a != nullptr ? a : notdefAtom;
}

}  // namespace Type1FontPrivate

// Null until the module has started. Importers are given its address, so they see the record once
// it is set.
Type1Font::Encoding Type1Font::StandardEncoding = nullptr;

namespace Type1FontPrivate {
ZM::ModuleFrame frame;
namespace {
// The run step only makes sure of the start; an entry point called earlier may have done the work
// already.
void Body() { moduleStart.Ensure(); }
}  // namespace
}  // namespace Type1FontPrivate

void ZM_install_Type1FontImpl() {
  namespace P = Type1FontPrivate;
  ZM::Install m("Type1FontImpl", &P::frame, &P::Body);
  m.Exports({"Type1FontPrivate"});
  ZM_InterfaceRecord *r = m.Export<Type1Font::Interface>()
                              .Proc<&P::Decrypt1>(Type1Font::Decrypt1)
                              .Proc<&P::GetChar>(Type1Font::GetChar)
                              .Proc<&P::PutBack>(Type1Font::PutBack)
                              .Proc<&P::GetToken>(Type1Font::GetToken)
                              .Proc<&P::GetKeyword>(Type1Font::GetKeyword)
                              .Proc<&P::BeginEExec>(Type1Font::BeginEExec)
                              .Proc<&P::DecodeCharString>(Type1Font::DecodeCharString)
                              .Proc<&P::ExecuteChar>(Type1Font::ExecuteChar)
                              .Proc<&P::ParseFont>(Type1Font::ParseFont)
                              .Proc<&P::ParseT1Font>(Type1Font::ParseT1Font)
                              .Record();
  // Variables are exported by address, which is why this can be done before they have their
  // values.
  ZM_ExportVar(r, Type1Font::Interface::StandardEncodingVariable, &Type1Font::StandardEncoding);
  ZM_ExportVar(r, Type1Font::Interface::ErrorVariable, &Type1Font::Error);
  m.Export<Type1FontExtras::Interface>().Proc<&P::ParseT1Font>(Type1FontExtras::ParseT1Font);
}

// Reached through moduleStart, from the run step or from the first entry point that needs it. A
// new entry point that uses the tables, the standard encoding or notdefAtom must call Ensure
// first.
void Type1FontPrivate::StartModule() {
  BuildTables();
  BuildStandardEncoding();
  notdefAtom = Atom::MakeAtom(Rope::FromCString(".notdef"));
  DefineCharSwitches();
}

void ZM_run_Type1FontImpl() { ZM_Start(&Type1FontPrivate::frame); }
