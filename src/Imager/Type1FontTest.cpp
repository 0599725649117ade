// The Type 1 reader: lexer cases, number conversion, keywords, eexec in
// both section forms, and real font programs checked against a reference
// decryption and the font tools' disassembly.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestByteStream.h"
#include "IOPackage.h"
#include "Real.h"
#include "RefTab.h"
#include "Type1Font.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.  The font
// module's run step is left out: its first call starts it.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IOPackage),
                 ZM_TestPackage{"Type1FontImpl", &ZM_install_Type1FontImpl, nullptr});


namespace {

using Type1Font::Reader;
using Type1Font::Token;
using Type1Font::TokenKind;

using TestByteStream::StreamOf;

Reader ReaderOf(const std::string &s) { return Type1Font::CreateReader(StreamOf(s)); }
// Copies by the stored length, not up to a NUL, so a token such as the string (\0) comes back as
// one zero byte and not as an empty text.
std::string TextOf(const Token &t) { return std::string(t.text->text, t.text->length); }
// Tests compare atoms with EXPECT_EQ, that is by identity, which works because equal names are
// made into the same atom.
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// Which of the system's errors a body raised: 0 none, 1 Type1Font.Error,
// 2 IO.EndOfStream, 3 bounds fault, 4 arithmetic fault, 5 unnamed error.
template <class Body>
int Outcome(Body &&body) {
  // A body that returns normally yields 0. The handler unwinds with a small number for each error
  // it knows and rejects the rest, so an unlisted error is passed on instead of being mistaken for
  // one of the codes.
  return static_cast<int>(ZM::Catch(
      [&] {
        body();
        return 0;
      },
      [&](const ZM::Raised &r) {
        if (r.Is(Type1Font::Error)) return ZM::UnwindWith(1);
        if (r.Is(IO::EndOfStream)) return ZM::UnwindWith(2);
        if (r.Is(RuntimeError::BoundsFault)) return ZM::UnwindWith(3);
        if (r.Is(RuntimeError::ArithmeticFault)) return ZM::UnwindWith(4);
        if (r.Is(RuntimeError::UnnamedError)) return ZM::UnwindWith(5);
        return ZM::Reject();
      }).Code());
}

// One row of the lexer table. The explicit length is for texts holding a NUL: strlen of "\0" is 0,
// so that row has to say 1.
struct TokenCase {
  const char *input;  // followed by a blank when read
  TokenKind kind;
  const char *text;
  INT textLength;  // -1: strlen(text)
  BOOL literal;
};

// The binary never runs the module's run step: the first entry point called
// in a test's process starts it, and a run step after that changes nothing.
TEST(Type1Start, AnEarlyCallStartsTheModule) {
  // This has to come before the run step below, since the call itself is what must bring the
  // module up. Passing no font is enough for the standard encoding.
  Atom::ATOM a = Type1Font::StdEncodingGet(nullptr, 'A');
  Atom::ATOM notdef = Type1Font::StdEncodingGet(nullptr, 0);
  EXPECT_TRUE(Rope::Equal(Atom::GetPName(a), Rope::FromCString("A"), true));
  EXPECT_TRUE(Rope::Equal(Atom::GetPName(notdef), Rope::FromCString(".notdef"), true));
  // A second run step is a fault: the test run again (--gtest_repeat) skips it.
  static bool ran = false;
  if (!ran) {
    ran = true;
    ZM_run_Type1FontImpl();
  }
  // Getting the identical atoms again shows that the explicit run step left the table as the first
  // call had set it.
  EXPECT_EQ(notdef, Type1Font::StdEncodingGet(nullptr, 0));
  EXPECT_EQ(a, Type1Font::StdEncodingGet(nullptr, 'A'));
}

TEST(Type1Lexer, TokenKindsAndTexts) {
  // The less obvious rows: a sign rules out a radix number, so +16#1 is a name. An octal escape
  // stops at the first character that is no octal digit, so \1(x) is byte 1 followed by a nested
  // pair of parentheses. A backslash before a newline drops both, and before an unknown letter
  // drops only itself. A hex string with an odd digit count is filled up with a zero: <41 4> gives
  // 0x41 and 0x40, "A@".
  const TokenCase cases[] = {
      {"16#FF", TokenKind::radix, "16#FF", -1, true},
      {"+16#1", TokenKind::name, "+16#1", -1, false},
      {".5", TokenKind::real, ".5", -1, true},
      {"5.", TokenKind::real, "5.", -1, true},
      {"1.5e", TokenKind::name, "1.5e", -1, false},
      {"1E+", TokenKind::name, "1E+", -1, false},
      {"1E+5", TokenKind::real, "1E+5", -1, true},
      {"-0", TokenKind::int_, "-0", -1, true},
      {"+", TokenKind::name, "+", -1, false},
      {".", TokenKind::name, ".", -1, false},
      {"12#", TokenKind::name, "12#", -1, false},
      {"/", TokenKind::name, "", -1, true},
      {"/FontName", TokenKind::name, "FontName", -1, true},
      {"readonly", TokenKind::name, "readonly", -1, false},
      {"(a(b)c)", TokenKind::string, "a(b)c", -1, true},
      {"(a\\)b)", TokenKind::string, "a)b", -1, true},
      {"(\\101)", TokenKind::string, "A", -1, true},
      {"(\\1(x))", TokenKind::string, "\001(x)", -1, true},
      {"(a\\\nb)", TokenKind::string, "ab", -1, true},
      {"(\\n\\t\\q)", TokenKind::string, "\n\tq", -1, true},
      {"(\\0)", TokenKind::string, "\0", 1, true},
      {"(line\rbreak)", TokenKind::string, "line\rbreak", -1, true},
      {"<41 42>", TokenKind::string, "AB", -1, true},
      {"<41\n4>", TokenKind::string, "A@", -1, true},
      {"<>", TokenKind::string, "", -1, true},
      {"]", TokenKind::special, "]", -1, false},
      {"{", TokenKind::special, "{", -1, false},
      {"% comment (not a string\rname", TokenKind::name, "name", -1, false},
      {"%\fx", TokenKind::name, "x", -1, false},
  };
  for (const TokenCase &c : cases) {
    SCOPED_TRACE(c.input);
    // The blank is needed because a name or number that runs into the end of the stream raises
    // IO.EndOfStream instead of being returned; the faults test below has "abc" for that.
    Reader r = ReaderOf(std::string(c.input) + " ");
    Token t = Type1Font::GetToken(r);
    EXPECT_EQ(c.kind, t.kind);
    EXPECT_EQ(c.literal, t.literal);
    std::string want(c.text, c.textLength < 0 ? strlen(c.text) : c.textLength);
    EXPECT_EQ(want, TextOf(t));
  }
}

TEST(Type1Lexer, DelimitersEndTokensAndBeginTheNext) {
  // Nearly all tokens here touch their neighbour, so a delimiter that ends one must still be there
  // to start the next: the slash ends abc and also makes def a literal name.
  Reader r = ReaderOf("abc/def[1 2]{x}(s)<41>");
  struct Want {
    TokenKind kind;
    const char *text;
  } wants[] = {{TokenKind::name, "abc"}, {TokenKind::name, "def"},  {TokenKind::special, "["},
               {TokenKind::int_, "1"},   {TokenKind::int_, "2"},    {TokenKind::special, "]"},
               {TokenKind::special, "{"}, {TokenKind::name, "x"},   {TokenKind::special, "}"},
               {TokenKind::string, "s"}, {TokenKind::string, "A"}};
  for (const Want &w : wants) {
    Token t = Type1Font::GetToken(r);
    EXPECT_EQ(w.kind, t.kind) << w.text;
    EXPECT_EQ(w.text, TextOf(t));
  }
  // The last token needed no blank after it, as > closes the hex string itself. Asking once more
  // finds nothing and raises IO.EndOfStream rather than returning an empty token.
  EXPECT_EQ(2, Outcome([&] { Type1Font::GetToken(r); }));
}

TEST(Type1Lexer, FaultsRaiseTheSystemsErrors) {
  // An unclosed string and a token without a delimiter both end as 2, while bad syntax such as <<
  // or a G among hex digits is 1. Octal escapes have to fit a byte: \400 is 256 and \777 is 511,
  // hence the bounds fault.
  struct Case {
    const char *input;
    int outcome;
  } cases[] = {
      {"<< ", 1},        {"<4G> ", 1},          {"<41", 2},   {"(open string", 2},
      {"abc", 2},        {"% only a comment", 2}, {"(\\777) ", 3}, {"(\\400) ", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    Reader r = ReaderOf(c.input);
    EXPECT_EQ(c.outcome, Outcome([&] { Type1Font::GetToken(r); }));
  }
  // The string is closed properly, so its length alone is at fault: 40000 bytes are more than a
  // token's text may hold, whereas the 5000 of the next test still fit.
  Reader r = ReaderOf("(" + std::string(40000, 'x') + ")");
  EXPECT_EQ(3, Outcome([&] { Type1Font::GetToken(r); }));
}

TEST(Type1Lexer, LongTokensGrowTheText) {
  std::string name(5000, 'n');
  // Reading a second token after the long one checks that growing the text lost no input and left
  // nothing of the old name behind.
  Reader r = ReaderOf("/" + name + " next ");
  Token t = Type1Font::GetToken(r);
  EXPECT_EQ(name, TextOf(t));
  EXPECT_EQ("next", TextOf(Type1Font::GetToken(r)));
  Type1Font::FreeReader(r);
}

TEST(Type1Lexer, PutBackHoldsOneByte) {
  Reader r = ReaderOf("xy");
  // The held byte is delivered before the stream's own. The refused second PutBack leaves the
  // first in place, so the reads give a and then x.
  Type1Font::PutBack(r, 'a');
  EXPECT_EQ(5, Outcome([&] { Type1Font::PutBack(r, 'b'); }));
  EXPECT_EQ('a', Type1Font::GetChar(r));
  EXPECT_EQ('x', Type1Font::GetChar(r));
}

// Builds a text directly, so that the number conversions can be tested on input the lexer would
// never hand them, such as 8# or 1..2. The text has room for one byte more than its length.
Rope::TEXT *T(const char *s) {
  Rope::TEXT *t = RefText::New(static_cast<INT>(strlen(s)) + 1);
  memcpy(t->text, s, strlen(s));
  t->length = static_cast<uint16_t>(strlen(s));
  return t;
}

TEST(Type1Numbers, Integers) {
  EXPECT_EQ(255, Type1Font::RadixFromText(T("16#FF")));
  EXPECT_EQ(1295, Type1Font::RadixFromText(T("36#zz")));
  // Radix numbers fill the 32 bits as a pattern, so eight F digits are -1 and not an overflow. A
  // ninth digit, as in 16#100000000 below, no longer fits and is an error.
  EXPECT_EQ(-1, Type1Font::RadixFromText(T("16#FFFFFFFF")));
  EXPECT_EQ(5, Type1Font::RadixFromText(T("2#101")));
  EXPECT_EQ(0, Type1Font::RadixFromText(T("8#")));
  EXPECT_EQ(0, Type1Font::IntFromText(T("-0")));
  EXPECT_EQ(42, Type1Font::IntFromText(T("+42")));
  EXPECT_EQ(INT32_MIN, Type1Font::IntFromText(T("-2147483648")));
  EXPECT_EQ(INT32_MAX, Type1Font::IntFromText(T("2147483647")));
  // The base must lie in 2 to 36 and each digit below the base. Decimal overflow shows in two
  // ways: one step past either end of the 32-bit range is an arithmetic fault, while the far
  // longer 99999999999 is Type1Font.Error.
  struct Case {
    const char *text;
    bool radix;
    int outcome;
  } cases[] = {
      {"37#1", true, 1},         {"1#0", true, 1},         {"16#G", true, 1},
      {"8#9", true, 1},          {"16#100000000", true, 1}, {"999999999999#1", true, 1},
      {"2147483648", false, 4},  {"-2147483649", false, 4}, {"99999999999", false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.outcome, Outcome([&] {
                (void)(c.radix ? Type1Font::RadixFromText(T(c.text)) : Type1Font::IntFromText(T(c.text)));
              }));
  }
}

TEST(Type1Numbers, Reals) {
  // The pairs carry at most nine significant digits. Digits dropped before the point raise the
  // exponent and fraction digits lower it: 12345678912.5 becomes 123456789 with exponent 2, and
  // 2.5e-3 becomes 25 with -3 - 1 = -4. Leading zeros use up none of the nine, so 0.00000000000123
  // keeps its 123.
  struct Case {
    const char *text;
    INT m, e;  // the value is Real.PairToReal(m, e)
  } cases[] = {
      {".5", 5, -1},          {"5.", 5, 0},           {"-0.001", -1, -3},      {"1E+5", 1, 5},
      {"2.5e-3", 25, -4},     {"-.25", -25, -2},      {"12345678912.5", 123456789, 2},
      {"1.23456789789", 123456790, -8},               {"0.00000000000123", 123, -14},
      {"1234567895", 123456789, 1},                   {"12345678951", 123456789, 2},
      {"1e0009", 1, 9},       {"7e12345", 7, 123},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Real::PairToReal(c.m, c.e), Type1Font::RealFromText(T(c.text)));
  }
  EXPECT_FLOAT_EQ(1.23456789e10f, Type1Font::RealFromText(T("12345678912.5")));
  // Exponents beyond the range of a real are no error: the value goes to infinity at the top and
  // to zero at the bottom.
  EXPECT_TRUE(std::isinf(Type1Font::RealFromText(T("1e999"))));
  EXPECT_EQ(0.0f, Type1Font::RealFromText(T("1e-999")));
  for (const char *bad : {"1.5e", "e5", "1..2", "--1", "1e+-2", "1x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(1, Outcome([&] { Type1Font::RealFromText(T(bad)); }));
  }
}

TEST(Type1Keywords, DepthRuleAndIntegers) {
  // Names inside brackets or braces do not count as keywords. After a, the whole group [1 /x {2
  // /y} ] is passed over and b comes next. The string (s) at the outer level yields nil, but it is
  // consumed, so the following call goes on to c.
  Reader r = ReaderOf("/a [1 /x {2 /y} ] b (s) c ");
  EXPECT_EQ(A("a"), Type1Font::GetKeyword(r));
  EXPECT_EQ(A("b"), Type1Font::GetKeyword(r));
  EXPECT_EQ(nullptr, Type1Font::GetKeyword(r));
  EXPECT_EQ(A("c"), Type1Font::GetKeyword(r));

  Reader r2 = ReaderOf("} 7 ] x");
  EXPECT_EQ(nullptr, Type1Font::GetKeyword(r2));  // unmatched closing delimiter

  Reader r3 = ReaderOf("/Subrs 3 [9 9] 16#10 array /lenIV 4 def /n 12 ");
  // The integer wanted is the last one at the outer level before the keyword: 3 is replaced by
  // 16#10, which is 16, and the bracketed nines do not count. Each of these calls goes on from
  // where the one before stopped, so their order matters.
  EXPECT_EQ(16, Type1Font::GetIntBeforeKeyword(r3, A("array")));
  EXPECT_EQ(4, Type1Font::GetIntAfterKeyword(r3, A("lenIV")));
  EXPECT_EQ(1, Outcome([&] { Type1Font::GetInt(r3); }));  // "def" is no integer
  // The search reads all that is left, so a missing keyword shows as IO.EndOfStream and the reader
  // is spent afterwards.
  EXPECT_EQ(2, Outcome([&] { Type1Font::SkipToKeyword(r3, A("absent")); }));
}

// The published encryption, the inverse of the reader's decryption.
std::string Encrypt(const std::string &plain, uint16_t key) {
  std::string out;
  for (unsigned char p : plain) {
    // The byte is masked with the upper half of the key before the key moves on. The step mixes in
    // the cipher byte, not the plain one, which is what lets the decrypting side follow the key
    // from the cipher alone.
    unsigned char c = static_cast<unsigned char>(p ^ (key >> 8));
    // The unsigned constants matter: (255 + 65535) * 52845 is about 3.48e9, too much for a signed
    // 32-bit int but still within an unsigned one.
    key = static_cast<uint16_t>((c + key) * 52845u + 22719u);
    out += static_cast<char>(c);
  }
  return out;
}
// Kept separate from the module's own Decrypt1 so that it can serve as the reference for it. The
// loop uses the key for the current byte first and steps it afterwards, in the same order as
// Encrypt.
std::string Decrypt(const std::string &cipher, uint16_t key) {
  std::string out;
  for (unsigned char c : cipher) {
    out += static_cast<char>(c ^ (key >> 8));
    key = static_cast<uint16_t>((c + key) * 52845u + 22719u);
  }
  return out;
}
// The line length counts hex digits, and 0 means a single line. Breaks fall only between whole
// bytes: with 7, the test (i * 2) % 7 first holds at i = 7, so lines are 14 digits long.
std::string Hex(const std::string &bin, size_t lineLength) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bin.size(); i++) {
    if (lineLength != 0 && i != 0 && (i * 2) % lineLength == 0) out += "\r\n";
    out += digits[static_cast<unsigned char>(bin[i]) >> 4];
    out += digits[static_cast<unsigned char>(bin[i]) & 15];
  }
  return out;
}

std::string ReadDecrypted(const std::string &font, size_t count, Type1Font::Mode *mode) {
  // The order is fixed: the keyword has to be consumed before BeginEExec looks at what follows it,
  // and the mode is known only after that call. From then on GetChar delivers decrypted bytes, and
  // the caller must not ask for more than the section holds.
  Reader r = ReaderOf(font);
  Type1Font::SkipToKeyword(r, A("eexec"));
  Type1Font::BeginEExec(r);
  *mode = r->mode;
  std::string out;
  for (size_t i = 0; i < count; i++) out += Type1Font::GetChar(r);
  return out;
}

TEST(Type1EExec, BinaryAndHexSectionsDecodeAlike) {
  const std::string body = "dup /Private 8 dict dup begin /lenIV 4 def end\nmark currentfile closefile\n";
  // Lead bytes chosen so that the first cipher byte is no hex digit.
  std::string cipher;
  // The four lead bytes share one value, and the first cipher byte is that value masked by a fixed
  // key byte. Each try therefore gives a different first byte, and the loop comes to an acceptable
  // one within 256 tries.
  for (int lead = 0;; lead++) {
    cipher = Encrypt(std::string(4, static_cast<char>(lead)) + body, Type1Font::eexecKey);
    if (Type1Font::ClassOf(cipher[0]) > 18 || Type1Font::ClassOf(cipher[0]) < 15) {
      if (Type1Font::ClassOf(cipher[0]) > 1) break;
    }
  }
  const std::string head = "%!FontType1\n/FontName /T def currentfile eexec\r\n";
  Type1Font::Mode mode;
  EXPECT_EQ(body, ReadDecrypted(head + cipher, body.size(), &mode));
  EXPECT_EQ(Type1Font::Mode::binary, mode);
  // No line layout may change the decoded bytes. The zeros added after the section are never
  // reached, as reading stops at the length of the body.
  for (size_t line : {size_t(0), size_t(64), size_t(7)}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(body, ReadDecrypted(head + Hex(cipher, line) + "\n0000", body.size(), &mode));
    EXPECT_EQ(Type1Font::Mode::hex, mode);
  }
  // Blanks before the lead bytes are skipped in both forms.
  EXPECT_EQ(body, ReadDecrypted(head + " \t\n" + Hex(cipher, 64), body.size(), &mode));
  // A section that ends within the lead bytes.
  Reader r = ReaderOf(head + Hex(cipher, 0).substr(0, 5));
  Type1Font::SkipToKeyword(r, A("eexec"));
  // Five hex digits make two and a half bytes, fewer than the four lead bytes. The end is
  // therefore met inside BeginEExec itself, before a first GetChar.
  EXPECT_EQ(2, Outcome([&] { Type1Font::BeginEExec(r); }));
}

// The key's step wraps at 16 bits: (cipher + key) * 52845 passes 2^31 for
// most keys of a real section (signed arithmetic there is undefined, which
// clang's UBSan reports on the first binary eexec byte).
TEST(Type1EExec, KeyStepsWrapAtSixteenBits) {
  struct Row {
    uint16_t key;
    uint8_t cipher;
  };
  // The two middle keys sit at the edge of 2^31. 40637 * 52845 is 2147462265, which still fits a
  // signed int, but adding 22719 passes the limit; with 40638 the product alone is already too
  // large.
  for (Row c : {Row{0, 0}, Row{40637, 0}, Row{40638, 0}, Row{Type1Font::eexecKey, 0x5A}, Row{65535, 255}}) {
    SCOPED_TRACE(c.key);
    uint16_t k = c.key;
    // Worked out in 64 bits, where nothing can wrap, and reduced to 16 bits only at the end.
    const uint64_t want = ((uint64_t{c.cipher} + c.key) * 52845 + 22719) % 65536;
    // Decrypt1 advances the key through the pointer, so the expected byte is formed from the row's
    // key and not from k, which has already moved on.
    EXPECT_EQ(uint8_t(c.cipher ^ (c.key >> 8)), Type1FontPrivate::Decrypt1(&k, c.cipher));
    EXPECT_EQ(want, k);
  }
}

// ---- real font programs ----

const char *const fontDir = "/usr/share/fonts/type1/urw-base35";

// A file that cannot be opened reads as empty. Callers rely on this: the font tests assert that
// they got something, and ReadAfm turns a missing metrics file into a record without codes.
std::string ReadFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// Collects the command's standard output until the pipe closes. The exit status is dropped, so a
// failed command has to be noticed from its output, as the callers do by looking for an expected
// word.
std::string RunCommand(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Looked up along PATH by hand: the runtime reaps children itself, so a
// shell's exit status is not to be relied on here.
bool HaveTool(const char *name) {
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The directory is tried before the end of the list is tested, so the last entry, which has no
  // colon after it, is looked at too. Empty entries are passed over: /a::/b tries /a and /b.
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The reference: the bytes after "eexec" and its line end, decrypted, the
// four lead bytes dropped, up to the end of "closefile".
std::string ReferenceCleartext(const std::string &font) {
  size_t at = font.find("eexec");
  if (at == std::string::npos) return "";
  at += 5;
  while (at < font.size() && strchr(" \t\r\n", font[at]) != nullptr) at++;
  // The lead bytes are cut off after decryption, not before, because the key has to step over them
  // to be right for the fifth byte.
  std::string plain = Decrypt(font.substr(at), Type1Font::eexecKey).substr(4);
  size_t end = plain.find("closefile");
  // The 9 is the length of "closefile", which stays in the result. An empty result means that one
  // of the two markers was not found.
  return end == std::string::npos ? "" : plain.substr(0, end + 9);
}

// What a walk over a font program's tokens found.
struct Walk {
  std::string fontName;
  // A declared count of -1 means the key was never met, which keeps it apart from a font that
  // declares 0.
  INT subrsDeclared = -1, subrs = 0;
  INT charStringsDeclared = -1, charStrings = 0;
  bool sawPrivate = false, sawBlueValues = false, finished = false;
};

// Reads the cleartext keys, then the eexec section: every "RD"/"-|" is
// followed by that many raw bytes, which are read and dropped.
void WalkFont(Reader r, Walk &w) {
  Type1Font::SkipToKeyword(r, A("FontName"));
  Token t = Type1Font::GetToken(r);
  // The value of FontName must itself be a literal name. Anything else is raised as
  // Type1Font.Error, so Outcome reports it just like an error from the reader.
  if (t.kind != TokenKind::name || !t.literal) ZM::Raise(Type1Font::Error);
  w.fontName = TextOf(t);
  Type1Font::SkipToKeyword(r, A("eexec"));
  Type1Font::BeginEExec(r);
  // Holds the latest integer token. In "dup 5 23 RD" it is first 5 and then 23, so at RD it is the
  // byte count and not the index.
  INT last = 0;
  bool inCharStrings = false;
  for (;;) {
    t = Type1Font::GetToken(r);
    std::string s = TextOf(t);
    if (t.kind == TokenKind::int_) {
      last = Type1Font::IntFromText(t.text);
    } else if (t.kind == TokenKind::name && t.literal) {
      if (s == "Private") w.sawPrivate = true;
      if (s == "BlueValues") w.sawBlueValues = true;
      // GetInt takes the declared count out of the stream at once, so it never reaches the integer
      // branch above or changes last.
      if (s == "Subrs") w.subrsDeclared = Type1Font::GetInt(r);
      if (s == "CharStrings") {
        w.charStringsDeclared = Type1Font::GetInt(r);
        inCharStrings = true;
      }
    } else if (t.kind == TokenKind::name && (s == "RD" || s == "-|")) {
      // A damaged font can put any number before RD. The check comes before the loop, so a
      // negative or huge count ends as a bounds fault instead of being treated as a length.
      if (last < 0 || last > 65535) ZM_RaiseBoundsFault();
      // The raw bytes may look like delimiters, quotes or digits, so they must not reach the
      // lexer. Reading them through GetChar also keeps the decryption key in step for what
      // follows.
      for (INT i = 0; i < last; i++) Type1Font::GetChar(r);
      if (inCharStrings) w.charStrings++;
      else w.subrs++;
    } else if (t.kind == TokenKind::name && inCharStrings && s == "end") {
      w.finished = true;
      return;
    }
  }
}

class RealFonts : public testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so the tests may index files without
  // checking that it holds an entry.
  void SetUp() override {
    DIR *d = opendir(fontDir);
    if (d == nullptr) GTEST_SKIP() << "no Type 1 fonts installed";
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 3 && name.substr(name.size() - 3) == ".t1") files.push_back(name);
    }
    closedir(d);
    // Directory order is not defined. Sorting makes files[0], the strides and the middle entry
    // pick the same fonts on each run.
    std::sort(files.begin(), files.end());
    if (files.empty()) GTEST_SKIP() << "no Type 1 fonts installed";
  }
  std::vector<std::string> files;
};

TEST_F(RealFonts, BinarySectionMatchesReferenceDecryption) {
  for (const std::string &name : files) {
    SCOPED_TRACE(name);
    std::string font = ReadFile(std::string(fontDir) + "/" + name);
    std::string want = ReferenceCleartext(font);
    // Without this an empty reference would ask for zero bytes and match them, and the font would
    // pass unread.
    ASSERT_FALSE(want.empty());
    Type1Font::Mode mode;
    EXPECT_EQ(want, ReadDecrypted(font, want.size(), &mode));
    EXPECT_EQ(Type1Font::Mode::binary, mode);
  }
}

TEST_F(RealFonts, HexSectionOfTheToolsAsciiFormMatches) {
  if (!HaveTool("t1ascii")) GTEST_SKIP() << "t1ascii not installed";
  for (size_t i = 0; i < files.size(); i += 7) {
    SCOPED_TRACE(files[i]);
    std::string path = std::string(fontDir) + "/" + files[i];
    std::string ascii = RunCommand("t1ascii '" + path + "'");
    ASSERT_NE(std::string::npos, ascii.find("eexec"));
    // The reference comes from the binary file and not from the tool's output, so a match shows
    // that both forms decode to the same bytes.
    std::string want = ReferenceCleartext(ReadFile(path));
    ASSERT_FALSE(want.empty());
    Type1Font::Mode mode;
    EXPECT_EQ(want, ReadDecrypted(ascii, want.size(), &mode));
    EXPECT_EQ(Type1Font::Mode::hex, mode);
  }
}

INT CountDisassembledCharStrings(const std::string &path) {
  std::string out = RunCommand("t1disasm '" + path + "'");
  size_t at = out.find("/CharStrings");
  // A count is 0 or more, so -1 can match no font and makes the comparison in the caller fail.
  if (at == std::string::npos) return -1;
  INT n = 0;
  // Starting at the CharStrings key leaves out everything before it, the subroutines included. Of
  // the lines that begin with a slash only those ending in " {" open a glyph. If the last line has
  // no newline, substr stops at the end of the output.
  for (size_t p = out.find("\n/", at); p != std::string::npos; p = out.find("\n/", p + 1)) {
    size_t eol = out.find('\n', p + 1);
    std::string line = out.substr(p + 1, eol - p - 1);
    if (line.size() >= 2 && line.substr(line.size() - 2) == " {") n++;
  }
  return n;
}

TEST_F(RealFonts, TokensOverTheFontProgramAreSane) {
  bool disasm = HaveTool("t1disasm");
  for (size_t i = 0; i < files.size(); i++) {
    const std::string &name = files[i];
    SCOPED_TRACE(name);
    std::string path = std::string(fontDir) + "/" + name;
    Walk w;
    Reader r = ReaderOf(ReadFile(path));
    // WalkFont returns normally only after the closing "end", so outcome 0 already means that the
    // walk finished and the counts below are complete.
    ASSERT_EQ(0, Outcome([&] { WalkFont(r, w); }));
    Type1Font::FreeReader(r);
    EXPECT_EQ(name.substr(0, name.size() - 3), w.fontName);
    EXPECT_TRUE(w.sawPrivate);
    EXPECT_TRUE(w.sawBlueValues);
    EXPECT_EQ(w.subrsDeclared, w.subrs);
    EXPECT_GT(w.charStringsDeclared, 0);
    EXPECT_EQ(w.charStringsDeclared, w.charStrings);
    if (disasm && i % 5 == 0) {
      EXPECT_EQ(w.charStrings, CountDisassembledCharStrings(path));
    }
  }
}

TEST_F(RealFonts, TruncatedOrCorruptedProgramsRaiseTheSystemsErrors) {
  std::string font = ReadFile(std::string(fontDir) + "/" + files[0]);
  ASSERT_FALSE(font.empty());
  // Truncations at many points of the cleartext and the encrypted section.
  for (size_t cut = 0; cut < font.size(); cut += font.size() / 97 + 1) {
    SCOPED_TRACE(cut);
    Walk w;
    Reader r = ReaderOf(font.substr(0, cut));
    int outcome = Outcome([&] { WalkFont(r, w); });
    EXPECT_TRUE(outcome == 1 || outcome == 2) << outcome;
  }
  // Bytes overwritten in the encrypted section: decryption garbles the
  // rest, the walk ends at an error or, rarely, completes.
  size_t eexec = font.find("eexec") + 6;
  // A fixed seed makes each trial damage the same places on each run. The position is taken from
  // the higher bits, since the low bits of such a generator repeat after few steps.
  uint32_t seed = 12345;
  for (int trial = 0; trial < 40; trial++) {
    std::string bad = font;
    for (int k = 0; k < 3; k++) {
      seed = seed * 1103515245u + 12345u;
      size_t at = eexec + (seed >> 8) % (font.size() - eexec);
      // The mask runs from 1 to 128 and is never 0, so each hit changes its byte.
      bad[at] = static_cast<char>(bad[at] ^ (1 + (seed & 0x7F)));
    }
    SCOPED_TRACE(trial);
    Walk w;
    Reader r = ReaderOf(bad);
    int outcome = Outcome([&] { WalkFont(r, w); });
    // Code 5 is left out on purpose: damaged input may end in the reader's errors or a range
    // fault, but not in the unnamed error that a second PutBack raises.
    EXPECT_TRUE(outcome >= 0 && outcome <= 4) << outcome;
  }
}

// ---- the parse ----

// A small cleartext font program (no eexec section: the parse does not
// demand one) with the given private part.
std::string SmallFont(const std::string &encoding, const std::string &priv) {
  // The fields come in varied notations for the parser to cope with: the matrix in braces and the
  // bounding box in brackets, one Metrics2 entry of each kind, an identifier in radix form and a
  // notice with escaped parentheses. The private part follows in clear text after "closefile".
  return "%!FontType1-1.0: Small\n"
         "/FontInfo 3 dict dup begin /version (1.0) readonly def /Notice (n \\(c\\)) def\n"
         " /ItalicAngle -12.5 def /isFixedPitch true def /UnderlinePosition -100 def end readonly def\n"
         "/FontName /Small def /PaintType 0 def /FontType 1 def\n"
         "/FontMatrix {0.001 0 0 0.001 0 0} readonly def\n"
         "/Encoding " + encoding + " def\n"
         "/FontBBox [-10 -20 1000 900] readonly def /UniqueID 16#7fffffff def\n"
         "/Metrics2 2 dict dup begin /A [1 2.5 -3 4] def /B {5 6 7 8} def end def\n"
         "currentdict end currentfile closefile\n"
         "dup /Private 8 dict dup begin /RD {string currentfile exch readstring pop} executeonly def\n" +
         priv + " end\n";
}
// The counts before RD include blanks: /A declares 4 bytes, which are "a b " with its trailing
// blank, and the second blank only separates them from ND.
const std::string simplePrivate =
    "/BlueValues [-15 0 700 715] def /lenIV -1 def /ForceBold true def /StdHW [50] def\n"
    "/Subrs 2 array dup 0 3 RD abc NP dup 1 1 RD z NP\n"
    "2 index /CharStrings 2 dict dup begin /.notdef 2 RD nd ND /A 4 RD a b  ND end\n";

// Calls the charstring's own procedure on its data and copies the block it returns. The bytes
// begin at start within the block, not at base.
std::string CharStringText(Type1Font::CharString cs) {
  Type1Font::CharStringBlock b = cs.proc(cs.data);
  return std::string(reinterpret_cast<const char *>(b.base) + b.start, static_cast<size_t>(b.count));
}

TEST(Type1Parse, SmallFontFields) {
  // The loop that fills the array with .notdef is not executed by the parser, and its numbers 0 1
  // 255 must not be taken for codes. Only the "dup 65 /A put" entry counts.
  std::string enc = "256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put readonly";
  Type1Font::Type1Data f = Type1Font::ParseFont(StreamOf(SmallFont(enc, simplePrivate)));
  EXPECT_EQ(A("Small"), f->fontName);
  EXPECT_TRUE(Rope::Equal(f->version, Rope::FromCString("1.0"), true));
  EXPECT_TRUE(Rope::Equal(f->notice, Rope::FromCString("n (c)"), true));
  EXPECT_EQ(-12.5f, f->italicAngle);
  EXPECT_TRUE(f->isFixedPitch);
  EXPECT_EQ(-100.0f, f->underlinePosition);
  EXPECT_EQ(1, f->fontType);
  EXPECT_EQ(INT32_MAX, f->uniqueID);
  ASSERT_NE(nullptr, f->fontMatrix);
  // The six numbers do not map one to one by position: the program's fourth number, 0.001, is
  // found in e, and d is zero.
  const REAL want[6] = {0.001f, 0, 0, 0, 0.001f, 0};
  const REAL got[6] = {f->fontMatrix->a, f->fontMatrix->b, f->fontMatrix->c,
                       f->fontMatrix->d, f->fontMatrix->e, f->fontMatrix->f};
  EXPECT_EQ(0, memcmp(want, got, sizeof want));
  EXPECT_EQ(-10.0f, f->fontBBox[0]);
  EXPECT_EQ(900.0f, f->fontBBox[3]);
  ASSERT_NE(nullptr, f->metrics2);
  auto m = RefTab::Fetch(static_cast<RefTab::Ref>(f->metrics2), A("A"));
  ASSERT_TRUE(m.found);
  EXPECT_EQ(2.5f, static_cast<const REAL *>(m.val)[1]);
  EXPECT_EQ(-3.0f, static_cast<const REAL *>(m.val)[2]);
  EXPECT_EQ(2, RefTab::GetSize(static_cast<RefTab::Ref>(f->metrics2)));
  // Only the code named by dup is set.
  ASSERT_NE(nullptr, f->encoding);
  EXPECT_EQ(A("A"), f->encoding->names[65]);
  // An unset code stays nil in the record. The replacement by .notdef happens in EncodingGet, so
  // code that reads names directly has to handle nil itself.
  EXPECT_EQ(nullptr, f->encoding->names[66]);
  EXPECT_EQ(A(".notdef"), Type1Font::EncodingGet(f, 66));
  // Private.
  ASSERT_NE(nullptr, f->blueValues);
  ASSERT_EQ(4, f->blueValues->count);
  EXPECT_EQ(715.0f, f->blueValues->values[3]);
  // The program says -1, and the field gives back its low eight bits, 255.
  EXPECT_EQ(255, f->lenIV);
  EXPECT_TRUE(f->forceBold);
  EXPECT_EQ(50.0f, f->stdHW);
  // The program sets neither blueScale nor blueShift, so these are the parser's defaults.
  // Comparing the bits demands the exact real and not merely a near one.
  uint32_t bits;
  memcpy(&bits, &f->blueScale, 4);
  EXPECT_EQ(0x3D224DD3u, bits);
  EXPECT_EQ(7.0f, f->blueShift);
  // Charstrings through the access procedures.
  EXPECT_EQ(2, f->charStringsLength(f));
  EXPECT_EQ("a b ", CharStringText(f->charStringsGet(f, A("A"), 0)));
  EXPECT_EQ("nd", CharStringText(f->charStringsGet(f, A("B"), 0)));  // falls back to .notdef
  EXPECT_TRUE(f->charStringsKnown(f, A("A"), 0));
  // Known answers for the glyph itself, so it is false for B even though the lookup above returned
  // the .notdef charstring for it.
  EXPECT_FALSE(f->charStringsKnown(f, A("B"), 0));
  EXPECT_EQ("abc", CharStringText(f->subrsGet(f, 0)));
  EXPECT_EQ("z", CharStringText(f->subrsGet(f, 1)));
  // Two subroutines were declared, with indexes 0 and 1. Unlike a missing glyph, a missing
  // subroutine has no fallback.
  EXPECT_EQ(3, Outcome([&] { f->subrsGet(f, 2); }));
  INT seen = 0;
  f->charStringsForAll(f, [&](Atom::ATOM, INT index, Type1Font::CharString) {
    EXPECT_EQ(0, index);
    seen++;
  });
  EXPECT_EQ(2, seen);
}

TEST(Type1Parse, StandardEncodingIsShared) {
  Type1Font::Type1Data f =
      Type1Font::ParseFont(StreamOf(SmallFont("StandardEncoding", simplePrivate)));
  // Compares the arrays by identity: the font refers to the module's own table and not to a copy,
  // so changing it through one font would change it for all that share it.
  EXPECT_EQ(Type1Font::StandardEncoding, f->encoding);
  EXPECT_EQ(A(".notdef"), Type1Font::EncodingGet(f, 10));
  EXPECT_EQ(A("A"), Type1Font::EncodingGet(f, 65));
  EXPECT_EQ(A("germandbls"), Type1Font::StdEncodingGet(f, 251));
  EXPECT_EQ(3, Outcome([&] { Type1Font::EncodingGet(f, 256); }));
}

TEST(Type1Parse, HybridFontKeepsTheFirstSubrsAndCharStrings) {
  // Both sets use the same index and the same glyph name and differ only in their bytes, x and 1
  // against y and 2, so the contents tell which set was kept.
  std::string priv =
      "/hires true def /Subrs 1 array dup 0 1 RD x NP /Subrs 1 array dup 0 1 RD y NP\n"
      "/CharStrings 1 dict dup begin /A 1 RD 1 ND end /CharStrings 1 dict dup begin /A 1 RD 2 ND end\n";
  Type1Font::Type1Data f = Type1Font::ParseFont(StreamOf(SmallFont("StandardEncoding", priv)));
  EXPECT_EQ("x", CharStringText(f->subrsGet(f, 0)));
  EXPECT_EQ("1", CharStringText(f->charStringsGet(f, A("A"), 0)));
}

TEST(Type1Parse, FaultsOfTheProgram) {
  // The kind of outcome depends on what is wrong. Broken syntax and an absurd array size are
  // Type1Font.Error, an index or a value beyond its array is a bounds fault, and negative counts
  // are arithmetic faults. Data that runs out is IO.EndOfStream: /A promises 100000 bytes that are
  // not there, and three subroutines are declared but one is given.
  struct Case {
    const char *priv;
    int outcome;
  } cases[] = {
      {"/BlueValues [1 2} def", 1},
      {"/BlueValues [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15] def", 3},
      {"/BlueValues [1 (s)] def", 1},
      {"/ForceBold maybe def", 1},
      {"/Subrs 2 array dup 2 1 RD x NP", 3},
      {"/Subrs -1 array", 4},
      {"/Subrs 1 array dup 0 -5 RD", 4},
      {"/Subrs 1 array dup 0 5 (RD) x", 1},
      {"/Subrs 99999999 array", 1},
      {"/CharStrings 1 dict dup begin /A 100000 RD abc", 2},
      {"/CharStrings 1 dict dup begin /A 1 RD x ND (end)", 1},
      {"/CharStrings 2 dict dup begin /A 1 RD x 5 /B 1 RD y ND end", 1},
      {"/Subrs 3 array dup 0 1 RD x NP", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.priv);
    IO::STREAM s = StreamOf(SmallFont("StandardEncoding", c.priv));
    EXPECT_EQ(c.outcome, Outcome([&] { Type1Font::ParseFont(s); }));
  }
  // No .notdef to fall back on.
  Type1Font::Type1Data f = Type1Font::ParseFont(StreamOf(
      SmallFont("StandardEncoding", "/CharStrings 1 dict dup begin /A 1 RD x ND end")));
  // The parse of this font succeeds. The missing .notdef matters only when a glyph is looked up
  // that the font does not have.
  EXPECT_EQ(1, Outcome([&] { f->charStringsGet(f, A("B"), 0); }));
  // An encoding code out of range.
  IO::STREAM s = StreamOf(SmallFont("256 array dup 256 /A put readonly", simplePrivate));
  EXPECT_EQ(3, Outcome([&] { Type1Font::ParseFont(s); }));
}

TEST(Type1Parse, ParseT1FontReportsFailureWithWhatItRead) {
  std::string font = SmallFont("StandardEncoding", simplePrivate);
  Type1Font::ParseResult ok = Type1Font::ParseT1Font(StreamOf(font));
  EXPECT_FALSE(ok.failed);
  EXPECT_EQ(1, ok.font->fontType);
  // The cut falls after BlueValues in the private part, so the record must still hold everything
  // read up to there, although the parse is reported as failed.
  size_t cut = font.find("/Subrs");
  Type1Font::ParseResult bad = Type1Font::ParseT1Font(StreamOf(font.substr(0, cut)));
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(A("Small"), bad.font->fontName);
  EXPECT_NE(nullptr, bad.font->blueValues);
  Type1Font::ParseResult none = Type1Font::ParseT1Font(StreamOf("%!\n/FontName (not a name) def\n"));
  EXPECT_TRUE(none.failed);
  // Reading stopped at FontName, before any FontType, so the field still has its initial -1.
  EXPECT_EQ(-1, none.font->fontType);
  // Runtime faults are not caught.
  IO::STREAM s = StreamOf(SmallFont("StandardEncoding", "/BlueValues [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15]"));
  EXPECT_EQ(3, Outcome([&] { Type1Font::ParseT1Font(s); }));
}

// The interface records: procedure slots bound to the module, slot 6 left
// empty, slots 8 and 9 the variables, and Type1FontExtras' one slot.
TEST(Type1Interface, SlotsVariablesAndExtras) {
  ZM_InterfaceRecord *r = Type1Font::Interface::record.load();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(13, r->slotCount);
  EXPECT_EQ(ZM_SLOT_EMPTY, ZM_SlotState(r, 6));
  for (CARD slot : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 10u, 11u, 12u}) EXPECT_NE(ZM_SLOT_EMPTY, ZM_SlotState(r, slot)) << slot;
  // A variable's slot holds the address of the variable and not its value, so importers see later
  // changes to it.
  EXPECT_EQ(reinterpret_cast<WORD>(&Type1Font::StandardEncoding), r->slots[8].load());
  EXPECT_EQ(reinterpret_cast<WORD>(&Type1Font::Error), r->slots[9].load());
  // Each call gets its own copy of the key because Decrypt1 advances it in place. The two routes
  // must agree on the byte and on the stepped key.
  uint16_t k1 = Type1Font::eexecKey, k2 = Type1Font::eexecKey;
  EXPECT_EQ(Type1FontPrivate::Decrypt1(&k1, 0x5A), Type1Font::Decrypt1(&k2, 0x5A));
  EXPECT_EQ(k1, k2);
  ZM_InterfaceRecord *x = Type1FontExtras::Interface::record.load();
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(1, x->slotCount);
  Type1Font::ParseResult ok = Type1FontExtras::ParseT1Font(StreamOf(SmallFont("StandardEncoding", simplePrivate)));
  EXPECT_FALSE(ok.failed);
  EXPECT_EQ(A("Small"), ok.font->fontName);
  EXPECT_TRUE(Type1FontExtras::ParseT1Font(StreamOf("%!\n/FontName (x) def\n")).failed);
}

// The font's metrics file: its header values and the codes of its glyphs.
struct Afm {
  std::string fullName, encodingScheme;
  double bbox[4] = {0, 0, 0, 0};
  std::vector<std::pair<int, std::string>> codes;
};
Afm ReadAfm(const std::string &path) {
  Afm a;
  std::string text = ReadFile(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline is still handled; pos then moves past the end and stops the
    // loop.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind with position 0 can match only at the start of the line, so a key that occurs further
    // along is not taken.
    if (line.rfind("FullName ", 0) == 0) a.fullName = line.substr(9);
    else if (line.rfind("EncodingScheme ", 0) == 0) a.encodingScheme = line.substr(15);
    else if (line.rfind("FontBBox ", 0) == 0)
      sscanf(line.c_str() + 9, "%lf %lf %lf %lf", &a.bbox[0], &a.bbox[1], &a.bbox[2], &a.bbox[3]);
    else if (line.rfind("C ", 0) == 0) {
      // For "C 65 ; WX 722 ; N A ; B" the code is read from offset 2, and the name lies between ";
      // N " and the next blank, giving 65 and A. Glyphs without a code carry -1 and are left out.
      int code = atoi(line.c_str() + 2);
      size_t n = line.find("; N ");
      if (code >= 0 && n != std::string::npos) {
        size_t end = line.find(' ', n + 4);
        a.codes.emplace_back(code, line.substr(n + 4, end - n - 4));
      }
    }
  }
  return a;
}

TEST_F(RealFonts, ParsedRecordAgreesWithMetricsAndCleartext) {
  for (const std::string &name : files) {
    SCOPED_TRACE(name);
    std::string base = std::string(fontDir) + "/" + name.substr(0, name.size() - 3);
    std::string font = ReadFile(base + ".t1");
    Type1Font::Type1Data f = Type1Font::ParseFont(StreamOf(font));
    EXPECT_EQ(A(name.substr(0, name.size() - 3).c_str()), f->fontName);
    ASSERT_NE(nullptr, f->fontMatrix);
    EXPECT_FLOAT_EQ(0.001f, f->fontMatrix->a);
    EXPECT_FLOAT_EQ(0.001f, f->fontMatrix->e);
    EXPECT_NE(nullptr, f->blueValues);
    // Every charstring equals the bytes the reference decryption shows
    // after its name.
    std::string clear = ReferenceCleartext(font);
    Walk w;
    Reader r = ReaderOf(font);
    ASSERT_EQ(0, Outcome([&] { WalkFont(r, w); }));
    EXPECT_EQ(w.charStringsDeclared, f->charStringsLength(f));
    size_t cs = clear.find("/CharStrings");
    int compared = 0;
    // Slash and blank are part of the search text, so that "/A " does not match "/AE ".
    for (const char *glyph : {"/A ", "/a ", "/.notdef "}) {
      size_t at = clear.find(std::string("\n") + glyph, cs);
      if (at == std::string::npos) continue;
      at += 1 + strlen(glyph);
      int len = atoi(clear.c_str() + at);
      // After the glyph name the text reads like "186 RD " and then the bytes. The inner find
      // stops at the blank after the number, the outer one at the blank after RD, and one more is
      // the first raw byte.
      size_t bytes = clear.find(' ', clear.find(' ', at) + 1) + 1;
      Atom::ATOM g = A(std::string(glyph + 1, strlen(glyph) - 2).c_str());
      EXPECT_EQ(clear.substr(bytes, static_cast<size_t>(len)), CharStringText(f->charStringsGet(f, g, 0))) << glyph;
      compared++;
    }
    // Glyphs that are not found are skipped, so this makes sure that at least one was really
    // compared.
    EXPECT_GT(compared, 0);
    EXPECT_GE(CharStringText(f->subrsGet(f, 0)).size(), 4u);
    // Against the metrics file.
    Afm afm = ReadAfm(base + ".afm");
    // A font without a metrics file, or with no coded glyph in it, has nothing to compare and ends
    // here; the checks above have already run for it.
    if (afm.codes.empty()) continue;
    EXPECT_TRUE(Rope::Equal(f->fullName, Rope::FromCString(afm.fullName.c_str()), true));
    size_t ia = font.find("/ItalicAngle ");
    ASSERT_NE(std::string::npos, ia);
    EXPECT_EQ(strtof(font.c_str() + ia + 13, nullptr), f->italicAngle);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(static_cast<float>(afm.bbox[k]), f->fontBBox[k]);
    if (afm.encodingScheme == "AdobeStandardEncoding") {
      EXPECT_EQ(Type1Font::StandardEncoding, f->encoding);
    }
    INT coded = 0;
    // The loop below would not notice a name the parser set where the metrics file has none.
    // Counting the codes that are not .notdef catches such extras.
    for (INT c = 0; c < 256; c++) coded += Type1Font::EncodingGet(f, c) != A(".notdef");
    EXPECT_EQ(static_cast<INT>(afm.codes.size()), coded);
    for (const auto &[code, glyph] : afm.codes)
      EXPECT_EQ(A(glyph.c_str()), Type1Font::EncodingGet(f, code)) << code;
  }
}

TEST_F(RealFonts, ParseOfDamagedProgramsFailsCleanly) {
  std::string font = ReadFile(std::string(fontDir) + "/" + files[files.size() / 2]);
  ASSERT_FALSE(font.empty());
  for (size_t cut = 0; cut < font.size(); cut += font.size() / 61 + 1) {
    SCOPED_TRACE(cut);
    Type1Font::ParseResult res{};
    // Outcome 0 here does not mean a good font: ParseT1Font catches the error of a cut program and
    // reports it in the result, which is checked next.
    EXPECT_EQ(0, Outcome([&] { res = Type1Font::ParseT1Font(StreamOf(font.substr(0, cut))); }));
    EXPECT_TRUE(res.failed);
  }
  size_t eexec = font.find("eexec") + 6;
  uint32_t seed = 777;
  for (int trial = 0; trial < 40; trial++) {
    std::string bad = font;
    seed = seed * 1103515245u + 12345u;
    size_t at = eexec + (seed >> 8) % (font.size() - eexec);
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    SCOPED_TRACE(trial);
    // Faults of the program are caught; the data model's limits are the
    // runtime's faults, which pass through.
    int outcome = Outcome([&] { Type1Font::ParseT1Font(StreamOf(bad)); });
    EXPECT_TRUE(outcome == 0 || outcome == 3 || outcome == 4) << outcome;
  }
}

// A stream that hands its bytes out through the inline buffer, chunk bytes
// at a refill, as file streams do: the readers take runs of the buffer and
// go back to getChar at each refill.
struct Chunks {
  char *data;
  INT size, pos, chunk;
  static constexpr const char *kTypeString = "Type1FontTest.Chunks";
};
CHAR ChunksGetChar(IO::STREAM s) {
  Chunks *c = static_cast<Chunks *>(s->streamData);
  // Bytes left in the buffer are served first. Only when they are used up is the end tested or a
  // new run copied in, so with 5 bytes and a chunk of 2 the refills are 2, 2 and 1.
  if (s->bufferIndex < s->bufferInputSize) return s->buffer->text[s->bufferIndex++];
  if (c->pos >= c->size) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  INT n = std::min(c->chunk, c->size - c->pos);
  std::memcpy(s->buffer->text, c->data + c->pos, static_cast<size_t>(n));
  c->pos += n;
  s->bufferInputSize = static_cast<CARD>(n);
  // The call that refills also delivers the first byte of the new run, so the index already stands
  // at the second.
  s->bufferIndex = 1;
  return s->buffer->text[0];
}
BOOL ChunksEndOf(IO::STREAM s) {
  Chunks *c = static_cast<Chunks *>(s->streamData);
  // pos counts the bytes copied into the buffer, not those read from it, so the stream has ended
  // only when the buffer is empty as well.
  return s->bufferIndex >= s->bufferInputSize && c->pos >= c->size;
}
IO::STREAM ChunkedStreamOf(const std::string &bytes, INT chunk) {
  static IO::StreamProcs procs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                                         .klass = A("Type1FontTestChunks"),
                                                         .getChar = &ChunksGetChar,
                                                         .endOf = &ChunksEndOf});
  Chunks *c = ZM::New<Chunks>();
  c->data = ZM::NewUntraced<char>(bytes.size() + 1);
  std::memcpy(c->data, bytes.data(), bytes.size());
  c->size = static_cast<INT>(bytes.size());
  c->chunk = chunk;
  IO::STREAM s = IO::CreateStream(procs, c);
  // The buffer is as large as the chunk, which is the most that ChunksGetChar copies at once.
  s->buffer = RefText::New(chunk);
  return s;
}

// Every charstring and subroutine of a font read through buffers of any size
// is the one read byte by byte (runs that end at a refill, a key carried
// across it).
TEST_F(RealFonts, BufferedReadsParseAsByteByByte) {
  auto contents = [](Type1Font::Type1Data f) {
    std::vector<std::string> all;
    f->charStringsForAll(f, [&](Atom::ATOM name, INT, Type1Font::CharString cs) {
      ROPE n = Atom::GetPName(name);
      std::string text;
      for (INT i = 0; i < Rope::Size(n); i++) text += Rope::Fetch(n, i);
      all.push_back(text + " " + CharStringText(cs));
    });
    // Sorting takes the enumeration order out of the comparison. It is done before the subroutines
    // are added, so these stay at the end in index order.
    std::sort(all.begin(), all.end());
    for (CARD i = 0; i < 4; i++) all.push_back(CharStringText(f->subrsGet(f, i)));
    return all;
  };
  for (size_t k = 0; k < files.size() && k < 3; k++) {
    SCOPED_TRACE(files[k]);
    std::string font = ReadFile(std::string(fontDir) + "/" + files[k]);
    std::vector<std::string> want = contents(Type1Font::ParseFont(StreamOf(font)));
    // Guards against comparing two nearly empty lists, which would agree without showing anything.
    ASSERT_GT(want.size(), 100u);
    // A chunk of 1 refills at every byte, and the other sizes move the refills to different places
    // in names, numbers and charstrings.
    for (INT chunk : {1, 2, 7, 64, 4093, 32000}) {
      SCOPED_TRACE(chunk);
      Type1Font::Type1Data f = Type1Font::ParseFont(ChunkedStreamOf(font, chunk));
      EXPECT_EQ(want, contents(f));
      EXPECT_TRUE(f->fontName == Type1Font::ParseFont(StreamOf(font))->fontName);
    }
  }
}

}  // namespace
