// Scanning: tokens, lines, white space, language tokens and value readers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Convert.h"
#include "IO.h"

namespace {

using IO::STREAM;
using IO::TokenError;
using IO::TokenKind;

// Any length: flat pieces joined.
Rope::ROPE R(const std::string &s) {
  Rope::ROPE r = nullptr;
  // Pieces stop at 30000 characters to stay below the 32767 that one text holds: 40000 characters
  // become pieces of 30000 and 10000. An empty s never enters the loop and stays the null rope.
  // Pieces pass as C strings, so s must not contain a NUL.
  for (size_t i = 0; i < s.size(); i += 30000) r = Rope::Concat(r, Rope::FromCString(s.substr(i, 30000).c_str()));
  return r;
}
std::string Str(Rope::ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// Copies by the stored length, so the result does not depend on a terminating NUL.
std::string Text(Rope::REFTEXT t) { return std::string(t->text, t->length); }
// Each call opens a new stream at the start of s, so tests of successive reads must keep the
// stream in a variable.
STREAM S(const std::string &s) { return IO::RIS(R(s)); }

// "ok", "eos" (IO.EndOfStream), "io<code>" (IO.Error) or "cv<kind>" (Convert.Error).
std::string Outcome(const std::function<void()> &f) {
  // The result travels through this variable rather than through Catch's value: it stays "ok" when
  // f returns normally, and the handler below overwrites it before it unwinds.
  std::string out = "ok";
  ZM::Catch(
      [&] {
        f();
        return 0;
      },
      [&](const ZM::Raised &r) {
        if (r.Is(IO::EndOfStream)) {
          out = "eos";
          return ZM::UnwindWith(1);
        }
        if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
          out = "io" + std::to_string(a->ec);
          return ZM::UnwindWith(1);
        }
        if (const Convert::ErrorArgs *a = r.ArgsOf(Convert::Error)) {
          out = "cv" + std::to_string(a->reason);
          return ZM::UnwindWith(1);
        }
        // Any other signal is declined, so an unexpected one, such as a bounds fault, is not
        // reported as an ordinary outcome.
        return ZM::Reject();
      });
  return out;
}
// Consumes the stream to its end, and gives "" when nothing is left, so it must be the last read a
// check makes.
std::string Rest(STREAM s) { return Str(IO::GetRope(s)); }

TEST(Scan, GetTokenWithBreakProcs) {
  STREAM s = S("  foo(bar) ");
  IO::TokenRopeResult t = IO::GetTokenRope(s, IO::TokenProc);
  EXPECT_EQ("foo", Str(t.token));
  EXPECT_EQ(2, t.charsSkipped);
  // The break character ends "foo" but stays in the stream, where the next call returns it as a
  // token of its own.
  EXPECT_EQ('(', IO::PeekChar(s));
  EXPECT_EQ("(", Str(IO::GetTokenRope(s, IO::TokenProc).token));
  EXPECT_EQ("bar", Str(IO::GetTokenRope(s, IO::TokenProc).token));
  EXPECT_EQ(")", Str(IO::GetTokenRope(s, IO::TokenProc).token));
  EXPECT_EQ(" ", Rest(s));

  s = S(" a,b;c+d");
  // With IDProc the comma and semicolon separate tokens and are dropped, while '+' is an ordinary
  // character. The comma after "a" stays unread until the next call, which counts it as its one
  // skipped character.
  EXPECT_EQ("a", Str(IO::GetTokenRope(s, IO::IDProc).token));
  IO::TokenRopeResult b = IO::GetTokenRope(s, IO::IDProc);
  EXPECT_EQ("b", Str(b.token));
  EXPECT_EQ(1, b.charsSkipped);
  EXPECT_EQ("c+d", Str(IO::GetTokenRope(s, IO::IDProc).token));
  EXPECT_EQ("eos", Outcome([&] { IO::GetTokenRope(s, IO::IDProc); }));

  EXPECT_EQ("eos", Outcome([&] { IO::GetTokenRope(S("   "), IO::TokenProc); }));
  EXPECT_EQ("eos", Outcome([&] { IO::GetToken(S(""), IO::TokenProc, RefText::New(4)); }));
  // A small buffer grows.
  IO::TokenResult big = IO::GetToken(S(std::string(300, 'x') + " y"), IO::TokenProc, RefText::New(4));
  // The token must be read from the result, since the four-character buffer passed in cannot hold
  // 300 characters.
  EXPECT_EQ(std::string(300, 'x'), Text(big.token));
  // A token longer than a text holds comes back whole as a rope.
  s = S(std::string(40000, 'x') + " y");
  EXPECT_EQ(std::string(40000, 'x'), Str(IO::GetTokenRope(s, IO::TokenProc).token));
  EXPECT_EQ(" y", Rest(s));
}

TEST(Scan, Lines) {
  // CR and LF each end a line by themselves, so the CR LF pair yields an empty line between "abc"
  // and "def". The unterminated last line is still returned, and only the call after it raises
  // EndOfStream.
  STREAM s = S("abc\r\ndef");
  EXPECT_EQ("abc", Text(IO::GetLine(s)));
  EXPECT_EQ("", Text(IO::GetLine(s)));
  EXPECT_EQ("def", Text(IO::GetLine(s)));
  EXPECT_EQ("eos", Outcome([&] { IO::GetLine(s); }));

  // A line longer than a text comes back in parts: the first call fills a text with 32767
  // characters, the next returns the remaining 40000 - 32767 = 7233 and takes the newline, so "z"
  // follows without an empty line.
  s = S(std::string(40000, 'q') + "\nz");
  EXPECT_EQ(32767, IO::GetLine(s)->length);
  EXPECT_EQ(std::string(7233, 'q'), Text(IO::GetLine(s, RefText::New(10))));
  EXPECT_EQ("z", Text(IO::GetLine(s)));

  // Cycling letters make a lost, repeated or misplaced stretch of the line visible, which a run of
  // one letter would show only by its length.
  std::string longLine;
  for (int i = 0; i < 1000; i++) longLine += char('a' + i % 26);
  s = S(longLine + "\r" + "x\n\nlast");
  EXPECT_EQ(longLine, Str(IO::GetLineRope(s)));
  EXPECT_EQ("x", Str(IO::GetLineRope(s)));
  EXPECT_EQ("", Str(IO::GetLineRope(s)));
  EXPECT_EQ("last", Str(IO::GetLineRope(s)));
  EXPECT_EQ("eos", Outcome([&] { IO::GetLineRope(s); }));
  s = S(std::string(256, 'w'));
  EXPECT_EQ(std::string(256, 'w'), Str(IO::GetLineRope(s)));
}

TEST(Scan, SkipWhitespace) {
  // count is the number of characters consumed and rest is what must still be readable, so a case
  // also catches a character that was looked at but not put back.
  struct Case {
    const char *text;
    bool flush;
    INT count;
    const char *rest;
  };
  // In the first row two blanks, nine comment characters and the newline make 12; the lone '-'
  // before the newline does not close the comment. A single '-' after blanks is left unread.
  // Without flush a comment stops the skipping before its dashes.
  const Case cases[] = {
      {"  -- note -\nx", true, 12, "x"},
      {"  -x", true, 2, "-x"},
      {"  --x", false, 2, "--x"},
      {" --a--b", true, 6, "b"},
      {" -- to the end", true, 14, ""},
      {" -", true, 1, "-"},
      {"\t\r\n y", true, 4, "y"},
      {"", true, 0, ""},
  };
  for (const Case &c : cases) {
    STREAM s = S(c.text);
    EXPECT_EQ(c.count, IO::SkipWhitespace(s, c.flush)) << c.text;
    EXPECT_EQ(c.rest, Rest(s)) << c.text;
  }
}

// The tokens of a text as "kind:text" (error tokens as "!error:text"),
// up to the end of the stream.
std::vector<std::string> Tokens(const std::string &text, bool flush = true) {
  // The two-character buffer makes longer tokens outgrow it. The bound of 50 ends the loop even if
  // the scanner never reports the end of the stream.
  STREAM s = S(text);
  std::vector<std::string> out;
  for (int n = 0; n < 50; n++) {
    IO::MorvaTokenResult t = IO::GetMorvaToken(s, RefText::New(2), flush);
    if (t.kind == TokenKind::endOfStream) break;
    std::string e = t.kind == TokenKind::error ? "!" + std::to_string(CARD(t.error)) : "";
    out.push_back(e + std::to_string(CARD(t.kind)) + ":" + Text(t.token));
  }
  return out;
}
std::string K(TokenKind k, const char *text) { return std::to_string(CARD(k)) + ":" + text; }
// Must match the form Tokens builds: the error number and the kind number run together without a
// separator, then the colon and the text consumed.
std::string E(TokenError e, const char *text) {
  return "!" + std::to_string(CARD(e)) + std::to_string(CARD(TokenKind::error)) + ":" + text;
}
using V = std::vector<std::string>;

TEST(Scan, MorvaTokenKinds) {
  // expect lists the tokens up to the end of the stream, so a case also fixes where scanning
  // resumes after an error: "1AZ" fails with "1A" and goes on with the identifier "Z".
  struct Case {
    std::string text;
    V expect;
  };
  const TokenKind id = TokenKind::identifier, dec = TokenKind::decimal, oct = TokenKind::octal,
                  hex = TokenKind::hex, real = TokenKind::real, ch = TokenKind::charLiteral,
                  sc = TokenKind::singleChar, dc = TokenKind::doubleChar;
  // Numbers need lookahead. "12E5" is real, but a closing H makes the same characters hex. "1BCDH"
  // is hex, yet "1BC" lacks the H and falls back to octal "1B" and identifier "C". "12..20" must
  // not take the first dot as a decimal point. A bad escape ends its token at once, so in the "\q"
  // case the closing quote starts a second, unterminated literal.
  const Case cases[] = {
      {"abc12", {K(id, "abc12")}},
      {"Ab_c", {K(id, "Ab"), K(sc, "_"), K(id, "c")}},
      {"123", {K(dec, "123")}},
      {"17B", {K(oct, "17B")}},
      {"0FFH", {K(hex, "0FFH")}},
      {"1A2H", {K(hex, "1A2H")}},
      {"12E5", {K(real, "12E5")}},
      {"12E5H", {K(hex, "12E5H")}},
      {"1.5e-3", {K(real, "1.5e-3")}},
      {".5", {K(real, ".5")}},
      {"101C", {K(ch, "101C")}},
      {"12D3", {K(dec, "12D3")}},
      {"12. ", {K(dec, "12"), K(sc, ".")}},
      {"12.", {E(TokenError::badNumber, "12.")}},
      {"1.5e", {E(TokenError::badNumber, "1.5e")}},
      {"1AZ", {E(TokenError::badNumber, "1A"), K(id, "Z")}},
      {"12..20", {K(dec, "12"), K(dc, ".."), K(dec, "20")}},
      {"1Bx", {K(oct, "1B"), K(id, "x")}},
      {"1B2", {K(oct, "1B2")}},
      {"1BCDH", {K(hex, "1BCDH")}},
      {"1BC", {K(oct, "1B"), K(id, "C")}},
      {"1ex", {E(TokenError::badNumber, "1ex")}},
      {"1e+5x", {K(real, "1e+5"), K(id, "x")}},
      {"1H2", {K(hex, "1H2")}},
      {"7;", {K(dec, "7"), K(sc, ";")}},
      {"\"a\"\"b\"", {K(TokenKind::ropeLiteral, "\"a\"\"b\"")}},
      {"\"abc\"L", {K(TokenKind::ropeLiteral, "\"abc\"L")}},
      {"\"abc\" x", {K(TokenKind::ropeLiteral, "\"abc\""), K(id, "x")}},
      {"\"abc", {E(TokenError::badRopeLiteral, "\"abc")}},
      {"\"a\\qb\"", {E(TokenError::badEscape, "\"a\\q"), K(id, "b"), E(TokenError::badRopeLiteral, "\"")}},
      {"\"\\n\\101\\\"\"", {K(TokenKind::ropeLiteral, "\"\\n\\101\\\"\"")}},
      {"\"a\x01\"", {E(TokenError::badRopeLiteral, "\"a\x01"), E(TokenError::badRopeLiteral, "\"")}},
      {"$foo", {K(TokenKind::atom, "$foo")}},
      {"$1", {E(TokenError::badAtom, "$1")}},
      {"$", {E(TokenError::badAtom, "$")}},
      {"'x", {K(ch, "'x")}},
      {"'\\n", {K(ch, "'\\n")}},
      {"'\\101", {K(ch, "'\\101")}},
      {"'\\1x", {E(TokenError::badEscape, "'\\1x")}},
      {"'", {E(TokenError::badCharLiteral, "'")}},
      {"'\\", {E(TokenError::badEscape, "'\\")}},
      {"<= >= => .. ** ~= ~< ~>", {K(dc, "<="), K(dc, ">="), K(dc, "=>"), K(dc, ".."), K(dc, "**"),
                                    K(dc, "~="), K(dc, "~<"), K(dc, "~>")}},
      {"< > = * ~ . -", {K(sc, "<"), K(sc, ">"), K(sc, "="), K(sc, "*"), K(sc, "~"), K(sc, "."), K(sc, "-")}},
      {"<< a << b >> c >> x", {K(id, "x")}},
      {"\xab a \xbb y", {K(id, "y")}},
      {"<< a", {E(TokenError::badChar, "<<")}},
      {"%", {E(TokenError::badChar, "%")}},
      {"\x80", {E(TokenError::badChar, "\x80")}},
      {",;:_#+/^@!()[]{}|\xac\xad\xb4\xb8",
       {K(sc, ","), K(sc, ";"), K(sc, ":"), K(sc, "_"), K(sc, "#"), K(sc, "+"), K(sc, "/"), K(sc, "^"),
        K(sc, "@"), K(sc, "!"), K(sc, "("), K(sc, ")"), K(sc, "["), K(sc, "]"), K(sc, "{"), K(sc, "}"),
        K(sc, "|"), K(sc, "\xac"), K(sc, "\xad"), K(sc, "\xb4"), K(sc, "\xb8")}},
      {"a -- hi\nx", {K(id, "a"), K(id, "x")}},
      {"a -- hi -- b", {K(id, "a"), K(id, "b")}},
  };
  // Comments are flushed here and leave no token. Bracketed ones nest, so the first ">>" in the
  // nested case closes only the inner one; an unclosed one gives a badChar error with the text
  // "<<".
  for (const Case &c : cases) EXPECT_EQ(c.expect, Tokens(c.text)) << c.text;
}

TEST(Scan, TokensBeyondTheLongestText) {
  // A token cannot outgrow a text: the runtime's bounds fault, not a crash.
  std::string id(40000, 'a');
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { IO::GetMorvaToken(S(id), nullptr, true); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { IO::GetToken(S(id), IO::TokenProc, nullptr); }));
  // After "1B" each C could still belong to a hex number closed by H, so the characters pile up in
  // the token while the scanner looks ahead. The fault comes although "1B" alone would be a valid
  // token.
  std::string hex = "1B" + std::string(40000, 'C');
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { IO::GetMorvaToken(S(hex), nullptr, true); }));
}

TEST(Scan, MorvaComments) {
  // With flush off a dash comment is a token: its text leaves out an ending newline but includes
  // closing dashes. Bracketed comments are still skipped.
  EXPECT_EQ((V{K(TokenKind::comment, "-- hi"), K(TokenKind::identifier, "x")}), Tokens("-- hi\nx", false));
  EXPECT_EQ((V{K(TokenKind::comment, "-- a --"), K(TokenKind::identifier, "b")}), Tokens("-- a --b", false));
  EXPECT_EQ((V{K(TokenKind::identifier, "x")}), Tokens("<< skip >> x", false));
  STREAM s = S("-- hi\nx");
  IO::MorvaTokenResult t = IO::GetMorvaToken(s, RefText::New(8), true);
  EXPECT_EQ(TokenKind::identifier, t.kind);
  EXPECT_EQ("x", Text(t.token));
  EXPECT_EQ(6, t.charsSkipped);
  t = IO::GetMorvaToken(S("  << c >> z"), RefText::New(8), true);
  EXPECT_EQ("z", Text(t.token));
  // Two leading blanks, the five characters of " c >>" and the blank before "z"; the opening "<<"
  // is not counted.
  EXPECT_EQ(2 + 5 + 1, t.charsSkipped);
  t = IO::GetMorvaToken(S(" \n "), nullptr, true);
  // The end of the stream is returned as a kind here, not raised, and the blanks before it are
  // still counted.
  EXPECT_EQ(TokenKind::endOfStream, t.kind);
  EXPECT_EQ(3, t.charsSkipped);
}

TEST(Scan, MorvaTokenRope) {
  STREAM s = S(" abc %");
  IO::MorvaTokenRopeResult t = IO::GetMorvaTokenRope(s);
  EXPECT_EQ("abc", Str(t.token));
  EXPECT_EQ(1, t.charsSkipped);
  // The rope form raises SyntaxError for an error token, and the failed call has already consumed
  // the '%', so the next one meets the end of the stream.
  EXPECT_EQ("io" + std::to_string(IO::SyntaxError), Outcome([&] { IO::GetMorvaTokenRope(s); }));
  EXPECT_EQ("eos", Outcome([&] { IO::GetMorvaTokenRope(s); }));
}

TEST(Scan, ValueReaders) {
  const std::string syntax = "io" + std::to_string(IO::SyntaxError);
  const std::string overflow = "io" + std::to_string(IO::NumberOverflow);
  // Gives the value as text when the read succeeds and the outcome code otherwise, so one expected
  // string covers both.
  auto Int = [](const std::string &t) {
    INT v = 0;
    std::string o = Outcome([&] { v = IO::GetInt(S(t)); });
    return o == "ok" ? std::to_string(v) : o;
  };
  auto Card = [](const std::string &t) {
    CARD v = 0;
    std::string o = Outcome([&] { v = IO::GetCard(S(t)); });
    return o == "ok" ? std::to_string(v) : o;
  };
  struct Case {
    std::function<std::string(const std::string &)> read;
    const char *text;
    std::string expect;
  };
  // The range check has to include the sign: -2147483648 fits, while 2147483648 does not. The sign
  // may stand apart from its number, but a second sign is a syntax error. "1D10" is a well-formed
  // decimal with a scale, 10000000000, and fails only because it exceeds 4294967295.
  const Case cases[] = {
      {Int, "-2147483648", "-2147483648"},
      {Int, "2147483648", overflow},
      {Int, "-2147483649", overflow},
      {Int, "99999999999", overflow},
      {Int, "- 5", "-5"},
      {Int, "+-5", syntax},
      {Int, "10B", "8"},
      {Int, " -- c\n 0FFH", "255"},
      {Int, "", "eos"},
      {Int, "-", syntax},
      {Int, "x", syntax},
      {Int, "1.5", syntax},
      {Int, "%", syntax},
      {Card, "-5", syntax},
      {Card, "+5", "5"},
      {Card, "4294967295", "4294967295"},
      {Card, "4294967296", overflow},
      {Card, "1D10", overflow},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expect, c.read(c.text)) << c.text;

  REAL r = 0;
  EXPECT_EQ("ok", Outcome([&] { r = IO::GetReal(S(" -1.5e2")); }));
  // -150 is exact in binary floating point, so plain equality is enough.
  EXPECT_EQ(-150.0f, r);
  EXPECT_EQ("ok", Outcome([&] { r = IO::GetReal(S("17B")); }));
  EXPECT_EQ(15.0f, r);
  EXPECT_EQ(syntax, Outcome([&] { IO::GetReal(S("abc")); }));
  // The token is a valid real; its size fails in the conversion, so the error comes from Convert
  // and not from IO.
  EXPECT_EQ("cv1", Outcome([&] { IO::GetReal(S("1e1000")); }));

  BOOL b = false;
  EXPECT_EQ("ok", Outcome([&] { b = IO::GetBool(S(" Yes")); }));
  EXPECT_TRUE(b);
  EXPECT_EQ("ok", Outcome([&] { b = IO::GetBool(S("f")); }));
  EXPECT_FALSE(b);
  EXPECT_EQ(syntax, Outcome([&] { IO::GetBool(S("maybe")); }));
  EXPECT_EQ(syntax, Outcome([&] { IO::GetBool(S("1")); }));

  Atom::ATOM foo = Atom::MakeAtom(R("foo"));
  Atom::ATOM a = nullptr;
  EXPECT_EQ("ok", Outcome([&] { a = IO::GetAtom(S("$foo")); }));
  // Comparing the references is enough, because the same name gives the same atom, with or without
  // the '$'.
  EXPECT_EQ(foo, a);
  EXPECT_EQ("ok", Outcome([&] { a = IO::GetAtom(S("foo")); }));
  EXPECT_EQ(foo, a);
  EXPECT_EQ(syntax, Outcome([&] { IO::GetAtom(S("\"foo\"")); }));

  Rope::ROPE rope = nullptr;
  EXPECT_EQ("ok", Outcome([&] { rope = IO::GetRopeLiteral(S(" \"a\\tb\"\"c\"")); }));
  EXPECT_EQ("a\tb\"c", Str(rope));
  // An unterminated literal fails in the scanner as a syntax error, whereas "\999" below gets
  // through to the conversion and fails there.
  EXPECT_EQ(syntax, Outcome([&] { IO::GetRopeLiteral(S("\"abc")); }));
  EXPECT_EQ("cv0", Outcome([&] { IO::GetRopeLiteral(S("\"\\999\"")); }));

  CHAR c = 0;
  EXPECT_EQ("ok", Outcome([&] { c = IO::GetCharLiteral(S("101C")); }));
  EXPECT_EQ('A', c);
  EXPECT_EQ("ok", Outcome([&] { c = IO::GetCharLiteral(S("'\\n")); }));
  EXPECT_EQ('\n', c);
  // The digits before C are octal: 101 is 65, the code of 'A', while 400 is 256, one more than a
  // character holds.
  EXPECT_EQ(overflow, Outcome([&] { IO::GetCharLiteral(S("400C")); }));
  EXPECT_EQ("eos", Outcome([&] { IO::GetCharLiteral(S("  ")); }));

  EXPECT_EQ("ok", Outcome([&] { rope = IO::GetID(S(" Hello, x")); }));
  EXPECT_EQ("Hello", Str(rope));
  EXPECT_EQ(syntax, Outcome([&] { IO::GetID(S("$x")); }));

  // Successive values from one stream, comments between them.
  STREAM s = S("12 <<skip>> -3 -- note\n TRUE");
  EXPECT_EQ(12, IO::GetInt(s));
  EXPECT_EQ(-3, IO::GetInt(s));
  EXPECT_TRUE(IO::GetBool(s));
  EXPECT_EQ("eos", Outcome([&] { IO::GetInt(s); }));
}

// A value read back as text: lists in parentheses, refs by their type.
std::string Show(REF r) {
  // Has to come first, since the later tests look at the type of the referent. The empty list is
  // null too, so "()" also shows as NIL.
  if (r == nullptr) return "NIL";
  if (ZM::IsType<INT>(r)) return "I" + std::to_string(*static_cast<INT *>(r));
  if (ZM::IsType<REAL>(r)) return "R" + std::to_string(*static_cast<REAL *>(r));
  if (ZM::IsType<BOOL>(r)) return *static_cast<BOOL *>(r) ? "B1" : "B0";
  if (ZM::IsType<CHAR>(r)) return std::string("C") + *static_cast<CHAR *>(r);
  if (ZM::IsType<List::Cell>(r)) {
    std::string out = "(";
    for (List::LIST l = static_cast<List::LIST>(r); l != nullptr; l = l->rest)
      out += Show(l->first) + (l->rest != nullptr ? " " : "");
    return out + ")";
  }
  if (ZM::IsType<Atom::AtomRec>(r)) return "$" + Str(Atom::GetPName(static_cast<Atom::ATOM>(r)));
  // Whatever matched no test above is taken to be a rope, so a further type needs its own test
  // before this line.
  return "\"" + Str(static_cast<Rope::ROPE>(r)) + "\"";
}

TEST(Scan, RefAny) {
  const std::string syntax = "io" + std::to_string(IO::SyntaxError);
  const std::string overflow = "io" + std::to_string(IO::NumberOverflow);
  struct Case {
    const char *text;
    std::string expect;
  };
  // Commas separate list elements but are an error on their own. The end of the stream closes open
  // lists, so "(1 (2" reads as two lists. NIL counts only in capitals; "nil" is an atom. A sign
  // must be followed by a number.
  const Case cases[] = {
      {"(1, (2 3), $a, \"s\", 'c, 1.5, TRUE, NIL, -4)", "(I1 (I2 I3) $a \"s\" Cc R1.500000 B1 NIL I-4)"},
      {")", syntax},
      {",", syntax},
      {"nil", "$nil"},
      {"()", "NIL"},
      {"(1 (2", "(I1 (I2))"},
      {"^ 7", "I7"},
      {"- 2.5", "R-2.500000"},
      {"+3", "I3"},
      {"-x", syntax},
      {"-NIL", syntax},
      {"- (1)", syntax},
      {"17B", "I15"},
      {"0FFH", "I255"},
      {"2147483648", overflow},
      {"400C", overflow},
      {"\"\\777\"", syntax},
      {"<=", syntax},
      {"%", syntax},
      {"[", syntax},
      {"", "eos"},
      {" -- just a comment", "eos"},
      {"-- c\n 5", "I5"},
  };
  for (const Case &c : cases) {
    REF v = nullptr;
    std::string o = Outcome([&] { v = IO::GetRefAny(S(c.text)); });
    EXPECT_EQ(c.expect, o == "ok" ? Show(v) : o) << c.text;
  }
  // Deep nesting is refused, not followed down the stack.
  EXPECT_EQ(syntax, Outcome([&] { IO::GetRefAny(S(std::string(100000, '('))); }));
  // Each sign applies to the value after it, so a run of signs nests just as parentheses do. The
  // blank after each '-' matters, because "--" would start a comment.
  EXPECT_EQ(syntax, Outcome([&] { std::string signs;
    for (int i = 0; i < 50000; i++) signs += "- ";
    IO::GetRefAny(S(signs + "1")); }));
  EXPECT_EQ("(((I1)))", Show(IO::GetRefAny(S("(((1)))"))));
  STREAM s = S("1 2 3\n4");
  // The line's values come back as one list and the newline is consumed. In the next case the
  // newline inside the parentheses does not end the line; the one after "c" does.
  EXPECT_EQ("(I1 I2 I3)", Show(IO::GetRefAnyLine(s)));
  EXPECT_EQ("4", Rest(s));
  s = S("(a\nb) c\nd");
  EXPECT_EQ("(($a $b) $c)", Show(IO::GetRefAnyLine(s)));
  EXPECT_EQ("d", Rest(s));
}

// Every prefix of tricky texts (so the stream ends inside every kind of
// token): the scanner always ends, and the readers raise only the stream's
// and the conversions' errors.
TEST(Scan, EveryPrefixEnds) {
  const char *texts[] = {
      "12.5e+3 0FFH 17B2 1A2H 12E5H \"a\\101\"\"b\"L '\\n 101C $atom << x << y >> z >> -- c\n(1, -2.5, (a))",
      "1BCDH 1ex 1.e5 .5e-7 ~= <= => ** .. \"\\q\" '\\1x \xab \xbb \x80 %",
  };
  for (const char *text : texts) {
    std::string full(text);
    // Runs from the empty prefix up to and including the full text.
    for (size_t n = 0; n <= full.size(); n++) {
      std::string prefix = full.substr(0, n);
      for (bool flush : {true, false}) {
        STREAM s = S(prefix);
        INT consumed = 0;
        for (int k = 0;; k++) {
          // A scanner that stopped making progress would loop here for ever, so the count turns
          // that into a failure.
          ASSERT_LT(k, 200) << prefix;
          IO::MorvaTokenResult t = IO::GetMorvaToken(s, RefText::New(4), flush);
          consumed += t.charsSkipped + t.token->length;
          if (t.kind == TokenKind::endOfStream) break;
          // Apart from the end of the stream, each token, errors included, must consume at least
          // one character.
          ASSERT_GT(t.token->length, 0) << prefix;
        }
        // Bracketed comments do not count their opening (nor anything when
        // comments are kept), so the count may fall short, never over.
        EXPECT_LE(consumed, INT(n)) << prefix;
      }
      STREAM s = S(prefix);
      for (int k = 0; k < 200; k++) {
        std::string o = Outcome([&] { IO::GetRefAny(s); });
        ASSERT_TRUE(o == "ok" || o == "eos" || o.rfind("io", 0) == 0 || o.rfind("cv", 0) == 0) << o;
        // Other errors do not stop the loop: reading resumes where the failed call left off, so
        // the text behind a bad token is tried as well.
        if (o == "eos" || IO::EndOf(s)) break;
      }
      // The unary plus turns each captureless lambda into a plain function pointer; without it the
      // four would have different types and could not share one braced list.
      for (auto read : {+[](STREAM x) { IO::GetInt(x); }, +[](STREAM x) { IO::GetReal(x); },
                        +[](STREAM x) { IO::GetCharLiteral(x); }, +[](STREAM x) { IO::GetRopeLiteral(x); }}) {
        std::string o = Outcome([&] { read(S(prefix)); });
        EXPECT_TRUE(o == "ok" || o == "eos" || o.rfind("io", 0) == 0 || o.rfind("cv", 0) == 0) << o;
      }
    }
  }
}

}  // namespace
