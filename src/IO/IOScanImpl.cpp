// Scanning input streams: client-delimited tokens, lines, white space and
// comments, tokens of the Morva language, and single values built on them.
// Characters read too far go back through the stream's backup procedure.
#include <cstring>

#include "Convert.h"
#include "IO.h"
#include "Process.h"

namespace IO {

namespace {

constexpr INT kMaxText = 32767;

// CHAR may be signed, in which case codes above 127 would be negative and pass a test such as c <=
// 32. Comparisons with numeric codes therefore go through this.
unsigned char U(CHAR c) { return static_cast<unsigned char>(c); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Expects a character already folded by Lower; a capital letter is not recognised. The same holds
// for IsHexDigit.
bool IsLetter(char lc) { return lc >= 'a' && lc <= 'z'; }
bool IsHexDigit(char lc) { return IsDigit(lc) || (lc >= 'a' && lc <= 'f'); }

[[noreturn]] void RaiseEnd(STREAM s) { ZM::Raise(EndOfStream, StreamArgs{s}); }

}  // namespace

// Separators are skipped, while a break character forms a token by itself: "a+b, c" gives "a",
// "+", "b" and "c".
CharClass TokenProc(CHAR c) {
  if (U(c) <= 32) return CharClass::sepr;
  switch (c) {
    case ',': case ':': case ';': return CharClass::sepr;
    case '[': case ']': case '(': case ')': case '{': case '}': case '+': case '-': case '*': case '/':
    case '@': case '_': case '"': return CharClass::break_;
    default: return CharClass::other;
  }
}

// Has no break characters, so "a+b" stays one token and only white space, comma, colon and
// semicolon end it.
CharClass IDProc(CHAR c) {
  if (U(c) <= 32 || c == ',' || c == ':' || c == ';') return CharClass::sepr;
  return CharClass::other;
}

namespace {

// Reads one token, handing its characters to put; answers the number of
// separators skipped before it.
template <class Put>
INT ScanToken(STREAM stream, BreakProc breakProc, Put put) {
  INT length = 0, skipped = 0;
  bool started = false;
  for (;;) {
    // The end of the stream finishes a token that has begun. With no character yet the test is
    // passed over, so GetChar raises EndOfStream instead of an empty token being answered.
    if (length > 0 && EndOf(stream)) break;
    CHAR c = GetChar(stream);
    CharClass k = breakProc(c);
    if (k == CharClass::other) {
      put(c);
      length++;
      started = true;
    } else if (k == CharClass::break_) {
      if (length == 0) {
        // A break character is a token only when it comes first; after other characters it goes
        // back and starts the next token.
        put(c);
      } else {
        Backup(stream, c);
      }
      break;
    } else if (k == CharClass::sepr) {
      if (started) {
        // The separator that ends the token is put back and not counted in skipped; the next scan
        // will count it.
        Backup(stream, c);
        break;
      }
      skipped++;
    } else {
      ZM_RaiseUnnamedError();
    }
  }
  return skipped;
}

}  // namespace

TokenResult GetToken(STREAM stream, BreakProc breakProc, REFTEXT buffer) {
  if (buffer == nullptr) buffer = RefText::New(100);
  buffer->length = 0;
  // AppendChar may answer another text, so buffer is reassigned each time. The caller must use the
  // token in the result, not the text it passed in.
  INT skipped = ScanToken(stream, breakProc, [&](CHAR c) { buffer = RefText::AppendChar(buffer, c); });
  return {buffer, skipped};
}

// The token gathers in a scratch text that joins the rope every 256
// characters, as GetLineRope's line does: a token longer than a text holds
// is read whole.
TokenRopeResult GetTokenRope(STREAM stream, BreakProc breakProc) {
  REFTEXT scratch = RefText::ObtainScratch(256);
  scratch->length = 0;
  // Registered before scanning, because GetChar or breakProc may raise and the scratch text has to
  // go back in that case too.
  ZM::Cleanup release([&] { RefText::ReleaseScratch(scratch); });
  ROPE result = nullptr;
  INT skipped = ScanToken(stream, breakProc, [&](CHAR c) {
    // A token of 600 characters joins the rope as 256 and 256 during the scan, and the last 88 are
    // added after it.
    if (scratch->length >= 256) {
      result = Rope::Concat(result, Rope::FromRefText(scratch));
      scratch->length = 0;
    }
    scratch->text[scratch->length++] = c;
  });
  if (scratch->length > 0) result = Rope::Concat(result, Rope::FromRefText(scratch));
  return {result, skipped};
}

// Answers the line without its end character, which is consumed. "\r\n" counts as two line ends,
// so an empty line appears between them.
REFTEXT GetLine(STREAM stream, REFTEXT buffer) {
  if (buffer == nullptr) buffer = RefText::New(100);
  buffer->length = 0;
  ZM::Catch(
      [&] {
        // A line longer than a text can hold is answered in parts: after 32767 characters the rest
        // stays in the stream for the next call.
        while (buffer->length < kMaxText) {
          CHAR c = GetChar(stream);
          if (c == '\n' || c == '\r') break;
          buffer = RefText::AppendChar(buffer, c);
        }
        return 0;
      },
      [&](const ZM::Raised &r) {
        // The end of the stream finishes a last line that has no line end. If nothing was read,
        // the error goes on to the caller, which is how a loop over lines stops.
        if (r.Is(EndOfStream) && buffer->length > 0) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  return buffer;
}

ROPE GetLineRope(STREAM stream) {
  REFTEXT scratch = RefText::ObtainScratch(256);
  scratch->length = 0;
  ROPE result = nullptr;
  // Records that some character was read. The scratch length cannot tell this alone, since it
  // returns to zero whenever a part joins the rope.
  bool any = false;
  ZM::Cleanup release([&] { RefText::ReleaseScratch(scratch); });
  ZM::Catch(
      [&] {
        for (;;) {
          CHAR c = GetChar(stream);
          any = true;
          if (c == '\n' || c == '\r') break;
          if (scratch->length >= 256) {
            result = Rope::Concat(result, Rope::FromRefText(scratch));
            scratch->length = 0;
          }
          scratch->text[scratch->length++] = c;
        }
        return 0;
      },
      [&](const ZM::Raised &r) {
        if (r.Is(EndOfStream) && any) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  if (scratch->length > 0) result = Rope::Concat(result, Rope::FromRefText(scratch));
  return result;
}

// Answers how many characters were skipped, comments included, and leaves the stream at the first
// other character or at the end. Reaching the end raises nothing.
INT SkipWhitespace(STREAM stream, BOOL flushComments) {
  INT count = 0;
  for (;;) {
    if (EndOf(stream)) return count;
    CHAR c = GetChar(stream);
    if (U(c) <= 32) {
      count++;
      continue;
    }
    // A '-' that is the very last character cannot open a comment, so it is put back below like
    // any other character.
    if (c == '-' && flushComments && !EndOf(stream)) {
      CHAR d = GetChar(stream);
      if (d != '-') {
        // Characters go back in the reverse of the order in which they were read, so that '-' is
        // the next one again.
        Backup(stream, d);
        Backup(stream, '-');
        return count;
      }
      count += 2;
      // Starts at zero so that the opening dashes do not count towards the closing pair: "---" is
      // still open, and "----" is a complete empty comment.
      CHAR prev = 0;
      for (;;) {
        if (EndOf(stream)) return count;
        CHAR e = GetChar(stream);
        count++;
        // The line end belongs to the comment and is counted: "-- a" and its newline make 5.
        if (e == '\n' || e == '\r') break;
        if (e == '-' && prev == '-') break;
        prev = e;
      }
      continue;
    }
    Backup(stream, c);
    return count;
  }
}

namespace {

// The language scanner over one stream and one token buffer.
struct Scanner {
  STREAM s;
  REFTEXT buf;
  bool flush;
  INT skipped = 0;
  CHAR c = 0;   // the last character read
  char lc = 0;  // and folded to lower case

  // Reads one character into the buffer; false at the end of the stream.
  bool Get() {
    if (EndOf(s)) return false;
    c = GetChar(s);
    lc = Lower(c);
    // The buffer may move to a larger text here, so no method may keep a pointer to the text
    // across a call.
    buf = RefText::AppendChar(buf, c);
    return true;
  }
  // Takes the last character out of the buffer and back into the stream. The fields c and lc are
  // not restored: until the next Get they still show the character put back.
  void Putback() {
    CHAR x = buf->text[--buf->length];
    Backup(s, x);
  }
  // Returns characters one by one, last first, until the buffer has its earlier length.
  void PutbackTo(INT length) {
    while (buf->length > length) Putback();
  }
  // Digits until another character (put back) or the end.
  void Digits() {
    while (Get()) {
      if (!IsDigit(c)) {
        Putback();
        return;
      }
    }
  }
  void LettersAndDigits() {
    while (Get()) {
      if (!IsLetter(lc) && !IsDigit(c)) {
        Putback();
        return;
      }
    }
  }
  // After the letter that starts it: hexadecimal digits ended by h (and a
  // scale).  On failure every character read here goes back.
  bool AcceptHexTail() {
    INT mark = buf->length;
    for (;;) {
      if (!Get()) {
        PutbackTo(mark);
        return false;
      }
      if (IsHexDigit(lc)) continue;
      if (lc == 'h') {
        // The digits after h are the scale and remain part of the token.
        Digits();
        return true;
      }
      PutbackTo(mark);
      return false;
    }
  }
  // After the e: a sign, then at least one digit.
  bool AcceptExponent() {
    if (!Get()) return false;
    if (c == '+' || c == '-') {
      if (!Get()) return false;
    }
    if (!IsDigit(c)) return false;
    Digits();
    return true;
  }
  // After the first digit of a fraction.
  TokenKind AcceptRealTail(TokenError &err) {
    while (Get()) {
      if (IsDigit(c)) continue;
      if (lc == 'e') {
        if (AcceptExponent()) return TokenKind::real;
        err = TokenError::badNumber;
        return TokenKind::error;
      }
      Putback();
      break;
    }
    return TokenKind::real;
  }
  // After a backslash.
  bool AcceptExtendedChar() {
    if (!Get()) return false;
    // Uses the folded letter, so \N is accepted like \n.
    switch (lc) {
      case 'n': case 'r': case 't': case 'b': case 'f': case 'l': case '\'': case '"': case '\\': return true;
      default: break;
    }
    if (!IsDigit(c)) return false;
    // A numeric escape has exactly three digits, the first of which was checked above: \101 is
    // accepted and \12x is not.
    for (int k = 0; k < 2; k++)
      if (!Get() || !IsDigit(c)) return false;
    return true;
  }
  // After the opening of a bracketed comment; false when the stream ends
  // inside it.
  bool AcceptAngleComment() {
    // Comments nest: "<<a<<b>>c>>" takes depth through 1, 2, 1 and 0, and only the last pair ends
    // it.
    INT depth = 1;
    CHAR prev = 0;
    for (;;) {
      if (!Get()) return false;
      if (flush) {
        skipped++;
        // Takes the character out of the buffer again, so that a long skipped comment does not
        // make it grow. The tests below use c and prev, not the buffer.
        buf->length--;
      }
      unsigned char u = U(c);
      if (u == 171 || (c == '<' && prev == '<')) {
        depth++;
        // A character used in one pair must not take part in the next: after the opening, "<<<" is
        // one pair and a single '<', not two pairs.
        prev = 0;
        continue;
      }
      if (u == 187 || (c == '>' && prev == '>')) {
        if (--depth < 1) return true;
        prev = 0;
        continue;
      }
      prev = c;
    }
  }
  // Entered with the first digit in the buffer. After the digits, the next letter or point chooses
  // the kind. Where a letter could also be a hexadecimal digit, that reading is tried first.
  TokenKind Number(TokenError &err) {
    for (;;) {
      if (!Get()) return TokenKind::decimal;
      if (!IsDigit(c)) break;
    }
    switch (lc) {
      case '.':
        if (!Get()) {
          err = TokenError::badNumber;
          return TokenKind::error;
        }
        if (IsDigit(c)) return AcceptRealTail(err);
        // In "12..15" the first point is followed by another, so both go back. The number is 12
        // and the next token is "..".
        Putback();
        Putback();
        return TokenKind::decimal;
      case 'h':
        Digits();
        return TokenKind::hex;
      case 'a':
      case 'f':
        // A number with these letters can only be hexadecimal, so "1Ah" is accepted and "1A" is an
        // error.
        if (AcceptHexTail()) return TokenKind::hex;
        err = TokenError::badNumber;
        return TokenKind::error;
      case 'b':
        if (AcceptHexTail()) return TokenKind::hex;
        // The digits after the letter are a scale: in "17B2" the attempt at a hexadecimal number
        // has put the 2 back, and it is read again here.
        Digits();
        return TokenKind::octal;
      case 'd':
        if (AcceptHexTail()) return TokenKind::hex;
        Digits();
        return TokenKind::decimal;
      case 'c':
        if (AcceptHexTail()) return TokenKind::hex;
        return TokenKind::charLiteral;
      case 'e':
        if (AcceptHexTail()) return TokenKind::hex;
        // "1e5h" has been taken as hexadecimal by now; for "1e5" the 5 was put back and is read
        // here as the exponent.
        if (AcceptExponent()) return TokenKind::real;
        err = TokenError::badNumber;
        return TokenKind::error;
      default:
        Putback();
        return TokenKind::decimal;
    }
  }
  static bool LiteralChar(CHAR ch) {
    unsigned char u = U(ch);
    return (u >= 32 && u <= 126) || u == 9 || u == 10 || u == 13 || u == 172 || u == 173;
  }
  TokenKind RopeLiteral(TokenError &err) {
    for (;;) {
      if (!Get()) break;
      if (c == '\\') {
        if (!AcceptExtendedChar()) {
          err = TokenError::badEscape;
          return TokenKind::error;
        }
        continue;
      }
      if (c == '"') {
        // A quote may be the first of a doubled one, which stands for a quote inside the literal,
        // so the next character decides: "a""b" is one literal.
        if (!Get()) return TokenKind::ropeLiteral;
        if (c == '"') continue;
        // An l or L directly behind the closing quote belongs to the token.
        if (lc == 'l') return TokenKind::ropeLiteral;
        if (LiteralChar(c)) {
          Putback();
          return TokenKind::ropeLiteral;
        }
        break;
      }
      if (!LiteralChar(c)) break;
    }
    err = TokenError::badRopeLiteral;
    return TokenKind::error;
  }
  // A second character that makes a two-character token, else one.
  TokenKind Pair(const char *seconds) {
    if (!Get()) return TokenKind::singleChar;
    // strchr also finds the zero that ends the string, so a zero character in the stream has to be
    // excluded.
    if (std::strchr(seconds, c) != nullptr && c != 0) return TokenKind::doubleChar;
    Putback();
    return TokenKind::singleChar;
  }

  MorvaTokenResult Scan() {
    for (;;) {
      // Runs again after white space and after skipped comments, so the token does not contain any
      // of them.
      buf->length = 0;
      TokenError err = TokenError::none;
      // A clean end is reported as a token kind, not raised; GetMorvaTokenRope and the readers
      // turn it into EndOfStream.
      if (!Get()) return {TokenKind::endOfStream, buf, skipped, err};
      unsigned char u = U(c);
      if (u <= 32) {
        skipped++;
        continue;
      }
      TokenKind k;
      if (IsLetter(lc)) {
        LettersAndDigits();
        k = TokenKind::identifier;
      } else if (IsDigit(c)) {
        k = Number(err);
      } else if (c == '.') {
        // Three tokens start with a point: ".5" is a real, ".." a double character and "." alone a
        // single one.
        if (!Get()) {
          k = TokenKind::singleChar;
        } else if (c == '.') {
          k = TokenKind::doubleChar;
        } else if (IsDigit(c)) {
          k = AcceptRealTail(err);
        } else {
          Putback();
          k = TokenKind::singleChar;
        }
      } else if (c == '"') {
        k = RopeLiteral(err);
      } else if (c == '\'') {
        k = TokenKind::charLiteral;
        if (!Get()) {
          err = TokenError::badCharLiteral;
        } else if (c == '\\') {
          if (!AcceptExtendedChar()) err = TokenError::badEscape;
        } else {
          unsigned char v = U(c);
          if (!((v >= 32 && v <= 126) || v == 172 || v == 173)) err = TokenError::badCharLiteral;
        }
        // A bad character or escape sets only err; this turns the token into an error in one
        // place.
        if (err != TokenError::none) k = TokenKind::error;
      } else if (c == '$' || u == 164) {
        // The mark must be followed by a letter, and it stays in the token's text together with
        // the name.
        if (!Get() || !IsLetter(lc)) {
          err = TokenError::badAtom;
          k = TokenKind::error;
        } else {
          LettersAndDigits();
          k = TokenKind::atom;
        }
      } else if (c == '-') {
        if (!Get()) {
          k = TokenKind::singleChar;
        } else if (c != '-') {
          Putback();
          k = TokenKind::singleChar;
        } else if (flush) {
          skipped += 2;
          CHAR prev = 0;
          while (!EndOf(s)) {
            // Reads past Get so that the skipped comment does not fill the buffer; only the count
            // is kept.
            CHAR e = GetChar(s);
            skipped++;
            if (e == '\n' || e == '\r' || (e == '-' && prev == '-')) break;
            prev = e;
          }
          continue;
        } else {
          CHAR prev = 0;
          while (Get()) {
            if (c == '\n' || c == '\r') {
              // A comment delivered as a token leaves its line end in the stream, to be skipped as
              // white space by the next scan.
              Putback();
              break;
            }
            if (c == '-' && prev == '-') break;
            prev = c;
          }
          k = TokenKind::comment;
        }
      } else if (c == '<' || u == 171) {
        // One opening character is enough with code 171, while '<' needs a second '<'; "<=" and a
        // lone '<' are ordinary tokens.
        bool comment = u == 171;
        k = TokenKind::singleChar;
        if (!comment && Get()) {
          if (c == '=') {
            k = TokenKind::doubleChar;
          } else if (c == '<') {
            comment = true;
          } else {
            Putback();
          }
        }
        if (comment) {
          if (!AcceptAngleComment()) {
            err = TokenError::badChar;
            k = TokenKind::error;
          } else {
            continue;
          }
        }
      } else if (c == '>') {
        k = Pair("=");
      } else if (c == '=') {
        k = Pair(">");
      } else if (c == '*') {
        k = Pair("*");
      } else if (c == '~') {
        k = Pair("<=>");
      } else if (std::strchr(",;:_#+/^@!()[]{}|", c) != nullptr || u == 172 || u == 173 || u == 180 ||
                 u == 184) {
        k = TokenKind::singleChar;
      } else {
        err = TokenError::badChar;
        k = TokenKind::error;
      }
      return {k, buf, skipped, err};
    }
  }
};

}  // namespace

MorvaTokenResult GetMorvaToken(STREAM stream, REFTEXT buffer, BOOL flushComments) {
  if (buffer == nullptr) buffer = RefText::New(100);
  Scanner sc{stream, buffer, flushComments};
  return sc.Scan();
}

// Like GetMorvaToken, but answers a rope and raises errors for the end of the stream and for a bad
// token.
MorvaTokenRopeResult GetMorvaTokenRope(STREAM stream, BOOL flushComments) {
  REFTEXT scratch = RefText::ObtainScratch(100);
  MorvaTokenResult t{};
  {
    // Covers only the scan, which may raise. It is dismissed afterwards because the scratch text
    // still holds the token.
    ZM::Cleanup release([&] { RefText::ReleaseScratch(scratch); });
    t = GetMorvaToken(stream, scratch, flushComments);
    release.Dismiss();
  }
  TokenKind kind = t.kind;
  // Has to be built before the scratch text is released on the next line.
  ROPE r = kind == TokenKind::endOfStream || kind == TokenKind::error ? nullptr : Rope::FromRefText(t.token);
  if (t.token == scratch) RefText::ReleaseScratch(scratch);
  if (kind == TokenKind::endOfStream) RaiseEnd(stream);
  if (kind == TokenKind::error) RaiseError(SyntaxError, stream);
  return {kind, r, t.charsSkipped};
}

namespace {

// One reader's scratch text and token source.
struct Reader {
  STREAM s;
  REFTEXT scratch;
  REFTEXT text = nullptr;
  explicit Reader(STREAM st) : s(st), scratch(RefText::ObtainScratch(100)) {}
  TokenKind Next() {
    // Goes on with the text of the last token, so a buffer that has once grown is used again.
    // Asking to flush comments keeps "--" comments out of the values.
    MorvaTokenResult t = GetMorvaToken(s, text != nullptr ? text : scratch, true);
    text = t.token;
    return t.kind;
  }
  ROPE Token() const { return Rope::FromRefText(text); }
  CHAR First() const { return text->length > 0 ? text->text[0] : CHAR(0); }
  void Release() {
    if (scratch != nullptr) RefText::ReleaseScratch(scratch);
    // Makes a second Release harmless.
    scratch = nullptr;
  }
  [[noreturn]] void Syntax() {
    Release();
    RaiseError(SyntaxError, s);
  }
  [[noreturn]] void End() {
    Release();
    RaiseEnd(s);
  }
};

// Runs f, turning a Convert.Error of kind syntax into IO.Error
// [SyntaxError] and one of kind overflow into [NumberOverflow], as asked.
template <class F>
void Converting(STREAM s, bool syntaxToIO, bool overflowToIO, F &&f) {
  ErrorCode code = Null;
  ZM::Catch(
      [&] {
        f();
        return 0;
      },
      [&](const ZM::Raised &r) {
        if (const Convert::ErrorArgs *a = r.ArgsOf(Convert::Error)) {
          if (a->reason == Convert::syntax && syntaxToIO) code = SyntaxError;
          else if (a->reason == Convert::overflow && overflowToIO) code = NumberOverflow;
          if (code != Null) return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
  // Raised after the catch has ended, so the IO error comes from the reader and not from inside
  // the handler.
  if (code != Null) RaiseError(code, s);
}

bool WholeNumber(TokenKind k) {
  return k == TokenKind::decimal || k == TokenKind::octal || k == TokenKind::hex;
}

CARD WholeFromToken(Reader &rd, TokenKind k) {
  CARD v = 0;
  ROPE t = rd.Token();
  Converting(rd.s, false, true, [&] {
    // The scanner's kind picks the conversion, because the same digits have different values: "10"
    // is ten, "10B" eight and "10H" sixteen.
    v = k == TokenKind::octal ? Convert::CardFromOctalLiteral(t, 0)
        : k == TokenKind::hex ? Convert::CardFromHexLiteral(t, 0)
                              : Convert::CardFromDecimalLiteral(t, 0);
  });
  return v;
}

// Reads an optional sign and then a token the caller accepts; answers the
// token's kind and whether the sign was '-'.
TokenKind SignedToken(Reader &rd, bool minusAllowed, bool &negative) {
  bool sign = false;
  negative = false;
  for (;;) {
    TokenKind k = rd.Next();
    if (k == TokenKind::endOfStream) {
      // The stream ended after a sign, so a value had begun and this is a syntax error. An end
      // before any sign is a plain EndOfStream.
      if (sign) rd.Syntax();
      rd.End();
    }
    // Only one sign is taken. A second one, or a '-' where minus is not allowed, is answered as an
    // ordinary token, which the callers refuse.
    if (k == TokenKind::singleChar && !sign && (rd.First() == '+' || (rd.First() == '-' && minusAllowed))) {
      sign = true;
      negative = rd.First() == '-';
      continue;
    }
    return k;
  }
}

struct Number {
  CARD magnitude;
  bool negative;
};
// Keeps sign and magnitude apart, so that GetInt can check the range before it makes a signed
// value.
Number GetNumber(STREAM s, bool isSigned) {
  Reader rd(s);
  Number n{0, false};
  TokenKind k = SignedToken(rd, isSigned, n.negative);
  if (!WholeNumber(k)) rd.Syntax();
  n.magnitude = WholeFromToken(rd, k);
  rd.Release();
  return n;
}

}  // namespace

INT GetInt(STREAM stream) {
  Number n = GetNumber(stream, true);
  if (n.negative) {
    // The negative range is one larger: 2147483648 with a minus is the smallest INT. Subtracting
    // in CARD avoids a signed overflow for it.
    if (n.magnitude > 2147483648u) RaiseError(NumberOverflow, stream);
    return INT(CARD(0) - n.magnitude);
  }
  if (n.magnitude > 2147483647u) RaiseError(NumberOverflow, stream);
  return INT(n.magnitude);
}

// Takes an optional plus; a minus is a syntax error.
CARD GetCard(STREAM stream) { return GetNumber(stream, false).magnitude; }

REAL GetReal(STREAM stream) {
  Reader rd(stream);
  bool negative = false;
  TokenKind k = SignedToken(rd, true, negative);
  REAL v;
  // Whole numbers are accepted as well, so "3" gives 3.0.
  if (WholeNumber(k)) {
    CARD m = k == TokenKind::octal ? Convert::CardFromOctalLiteral(rd.Token(), 0)
             : k == TokenKind::hex ? Convert::CardFromHexLiteral(rd.Token(), 0)
                                   : Convert::CardFromDecimalLiteral(rd.Token(), 0);
    v = REAL(m);
  } else if (k == TokenKind::real) {
    v = Convert::RealFromLiteral(rd.Token(), 0);
  } else {
    rd.Syntax();
  }
  rd.Release();
  return negative ? -v : v;
}

BOOL GetBool(STREAM stream) {
  Reader rd(stream);
  TokenKind k = rd.Next();
  if (k == TokenKind::endOfStream) rd.End();
  if (k != TokenKind::identifier) rd.Syntax();
  BOOL b = false;
  ROPE t = rd.Token();
  // A word that is no Boolean gives a syntax error on the stream instead of a Convert error.
  Converting(stream, true, false, [&] { b = Convert::BoolFromRope(t); });
  rd.Release();
  return b;
}

Atom::ATOM GetAtom(STREAM stream) {
  Reader rd(stream);
  TokenKind k = rd.Next();
  if (k == TokenKind::endOfStream) rd.End();
  // The name may come with the atom mark or without it.
  if (k != TokenKind::identifier && k != TokenKind::atom) rd.Syntax();
  Atom::ATOM a = nullptr;
  ROPE t = rd.Token();
  Converting(stream, true, false, [&] { a = Convert::AtomFromRope(t); });
  rd.Release();
  return a;
}

ROPE GetRopeLiteral(STREAM stream) {
  Reader rd(stream);
  TokenKind k = rd.Next();
  if (k == TokenKind::endOfStream) rd.End();
  if (k != TokenKind::ropeLiteral) rd.Syntax();
  ROPE r = Convert::RopeFromLiteral(rd.Token(), 0);
  rd.Release();
  return r;
}

CHAR GetCharLiteral(STREAM stream) {
  Reader rd(stream);
  TokenKind k = rd.Next();
  if (k == TokenKind::endOfStream) rd.End();
  if (k != TokenKind::charLiteral) rd.Syntax();
  CHAR c = 0;
  ROPE t = rd.Token();
  Converting(stream, false, true, [&] { c = Convert::CharFromLiteral(t, 0); });
  rd.Release();
  return c;
}

ROPE GetID(STREAM stream) {
  Reader rd(stream);
  TokenKind k = rd.Next();
  if (k == TokenKind::endOfStream) rd.End();
  if (k != TokenKind::identifier) rd.Syntax();
  // The rope must be made before Release, since the token may lie in the scratch text.
  ROPE r = rd.Token();
  rd.Release();
  return r;
}

BasicTime::GMT GetTime(STREAM stream) {
  BasicTime::Unpacked u = GetUnpackedTime(stream);
  BasicTime::GMT t = 0;
  // A date that cannot be packed is reported as a number overflow on the stream.
  if (ZM::Catches(BasicTime::TimeError, [&] { t = BasicTime::Pack(u); })) RaiseError(NumberOverflow, stream);
  return t;
}

namespace {

// What one step of the value parser met: a value, or a ')', a ',' or the
// end of the stream, which only a list may take.
enum class Item { value, close, comma, end };

bool TokenIs(Reader &rd, const char *word) {
  INT n = INT(std::strlen(word));
  // Lengths are compared first, so "NILS" does not match "NIL". Case counts: "true" becomes an
  // atom, not a Boolean.
  return rd.text->length == n && std::memcmp(rd.text->text, word, size_t(n)) == 0;
}

// Nesting beyond this, or deeper than the thread's stack leaves room for
// (with what raising the error needs kept free), is refused as a syntax
// error rather than let it use up the stack.
constexpr INT kMaxNesting = 1000;
constexpr int64_t kStackReserve = 32768;

// Reads one value and calls itself for list elements and for the operand of a sign. Closing
// brackets, commas and the end are answered as items, because only the caller knows whether they
// fit.
Item GetRefAny0(Reader &rd, REF &out, INT depth = 0) {
  out = nullptr;
  // The stack is tested only below depth 16, which spares ordinary input the test.
  if (depth > kMaxNesting || (depth > 16 && !ProcessStackCheck::StackPushTest(kStackReserve))) rd.Syntax();
  for (;;) {
    TokenKind k = rd.Next();
    switch (k) {
      case TokenKind::identifier: {
        // NIL is a value whose result is null, so callers must go by the Item and not by out.
        if (TokenIs(rd, "NIL")) return Item::value;
        if (TokenIs(rd, "TRUE") || TokenIs(rd, "FALSE")) {
          out = ZM::New<BOOL>(TokenIs(rd, "TRUE"));
          return Item::value;
        }
        ROPE t = rd.Token();
        Converting(rd.s, true, true, [&] { out = Convert::AtomFromRope(t); });
        return Item::value;
      }
      case TokenKind::atom: {
        ROPE t = rd.Token();
        Converting(rd.s, true, true, [&] { out = Convert::AtomFromRope(t); });
        return Item::value;
      }
      case TokenKind::decimal:
      case TokenKind::octal:
      case TokenKind::hex: {
        INT v = 0;
        ROPE t = rd.Token();
        Converting(rd.s, true, true, [&] { v = Convert::IntFromRope(t, 10); });
        out = ZM::New<INT>(v);
        return Item::value;
      }
      case TokenKind::real: {
        REAL v = 0;
        ROPE t = rd.Token();
        Converting(rd.s, true, true, [&] { v = Convert::RealFromLiteral(t, 0); });
        out = ZM::New<REAL>(v);
        return Item::value;
      }
      case TokenKind::ropeLiteral: {
        ROPE r = nullptr;
        ROPE t = rd.Token();
        Converting(rd.s, true, true, [&] { r = Convert::RopeFromLiteral(t, 0); });
        out = r;
        return Item::value;
      }
      case TokenKind::charLiteral: {
        CHAR c = 0;
        ROPE t = rd.Token();
        Converting(rd.s, true, true, [&] { c = Convert::CharFromLiteral(t, 0); });
        out = ZM::New<CHAR>(c);
        return Item::value;
      }
      case TokenKind::comment: continue;
      case TokenKind::endOfStream: return Item::end;
      case TokenKind::singleChar: {
        // Copied now, because the nested calls below overwrite the token text.
        CHAR c = rd.First();
        if (c == ')') return Item::close;
        if (c == ',') return Item::comma;
        if (c == '^') continue;
        if (c == '(') {
          List::LIST head = nullptr, tail = nullptr;
          for (;;) {
            REF elem = nullptr;
            Item it = GetRefAny0(rd, elem, depth + 1);
            // The end of the stream closes open lists as well: "(1 2" gives the same list as "(1
            // 2)".
            if (it == Item::close || it == Item::end) break;
            // Commas are optional and add no element, so "(1,,2)" has two.
            if (it == Item::comma) continue;
            List::LIST cell = List::Cons(elem, nullptr);
            // Appending at the tail keeps the elements in reading order; an empty list stays null.
            if (tail == nullptr) head = cell;
            else tail->rest = cell;
            tail = cell;
          }
          out = head;
          return Item::value;
        }
        if (c == '+' || c == '-') {
          REF v = nullptr;
          if (GetRefAny0(rd, v, depth + 1) != Item::value) rd.Syntax();
          if (ZM::IsType<INT>(v)) {
            INT *p = static_cast<INT *>(v);
            // The number was allocated by the nested call, so it can be changed in place. Negating
            // in CARD keeps the operation defined for every value.
            if (c == '-') *p = INT(CARD(0) - CARD(*p));
          } else if (ZM::IsType<REAL>(v)) {
            REAL *p = static_cast<REAL *>(v);
            if (c == '-') *p = -*p;
          } else {
            rd.Syntax();
          }
          out = v;
          return Item::value;
        }
        rd.Syntax();
      }
      default: rd.Syntax();
    }
  }
}

}  // namespace

REF GetRefAny(STREAM stream) {
  Reader rd(stream);
  REF v = nullptr;
  Item it = GetRefAny0(rd, v);
  if (it == Item::end) rd.End();
  // A ')' or ',' outside a list is a syntax error.
  if (it != Item::value) rd.Syntax();
  rd.Release();
  return v;
}

List::LIST GetRefAnyLine(STREAM stream) {
  // Reads the first value unconditionally, so an empty stream raises EndOfStream instead of giving
  // an empty list.
  List::LIST head = List::Cons(GetRefAny(stream), nullptr);
  List::LIST tail = head;
  while (!EndOf(stream)) {
    CHAR c = GetChar(stream);
    if (c == '\n' || c == '\r') break;
    // One space after a value is dropped; another character may begin the next value and goes
    // back.
    if (c != ' ') Backup(stream, c);
    tail->rest = List::Cons(GetRefAny(stream), nullptr);
    tail = tail->rest;
  }
  return head;
}

}  // namespace IO
