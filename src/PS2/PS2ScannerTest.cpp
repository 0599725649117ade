// The scanner: token texts through StringToken and FileToken, errors by
// name, procedures on the operand stack, the ASCII85 codec, the text to
// number conversions, the token spy, and random token texts against
// Ghostscript's token operator.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CommanderOps.h"
#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Scanner.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "TestChunkedStream.h"
#include "TestTempDir.h"
#include "ZMMonitor.h"

namespace {

using namespace PS2Prelude;

// The length goes along with the pointer, so a text may hold NUL bytes; the last scanner test
// below builds such texts.
PS2Object Str(PS2Root root, const std::string &t) {
  return PI::StringCreateFromChars(root, t.data(), static_cast<CARD>(t.size()));
}
std::string Bytes(PS2Object s) {
  return std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}
// Expected texts are therefore in PutObj's notation: parentheses inside a string come back
// escaped, and an unprintable byte comes back as three octal digits, so byte 1 reads \001.
std::string Print(PS2Object o) {
  IO::STREAM s = IO::ROS();
  PS2Plus::PutObj(s, o, PS2Plus::MakeLimits(3, 3, 50));
  return PS2Test::S(IO::RopeFromROS(s));
}
// The error a call raised, by name, or "" when it completed.
template <typename F>
std::string ErrorOf(F f) {
  std::string name;
  ZM::Outcome<INT> o = ZM::Catch(
      [&] {
        f();
        return INT(0);
      },
      [&](const ZM::Raised &r) {
        // A raise that carries no PostScript error code is rejected and travels on to an outer
        // handler, so an internal failure is not mistaken for a PostScript error.
        if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
          name = ErrorName(*c);
          // Unwinding abandons f but leaves the root as the failed call left it; callers that go
          // on using the root set opCount back to 0 themselves.
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
  (void)o;
  return name;
}
// The length field takes 16 bits, so t must be shorter than 65536 bytes; the longest text passed
// here has 20000. An empty text skips the copy and gives a file that is at its end from the start.
PS2Object FileOver(PS2Root root, const std::string &t) {
  Rope::REFTEXT text = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(text->text, t.data(), t.size());
  text->length = static_cast<uint16_t>(t.size());
  return PI::FileFromStream(root, false, IO::TIS(text), nullptr, false);
}

// Tokens of one text, read with FileToken until the end, printed and joined
// by " | "; an error ends the list with "!name".
std::string FileTokens(PS2Root root, const std::string &t) {
  PS2Object f = FileOver(root, t);
  std::string out;
  std::string err = ErrorOf([&] {
    for (int i = 0; i < 20; i++) {
      PS2Object o = PI::FileToken(root, f, false);
      // Nil marks the end of the file. The return leaves just the lambda, so ErrorOf answers ""
      // and the tokens gathered so far are the result.
      if (IsNil(o)) return;
      if (!out.empty()) out += " | ";
      out += Print(o);
    }
  });
  // Tokens read before an error stay in the list: "/a/b//c" gives "/a | /b | !undefined", while an
  // error on the first token gives "!syntaxerror" alone.
  if (!err.empty()) out += (out.empty() ? "!" : " | !") + err;
  return out;
}

TEST(PS2Scanner, TokenTexts) {
  PS2Root root = PS2Test::BareRoot();
  // Some rows worked out: in <41 4> the odd last digit counts as 40, giving the bytes 41 40, "A@".
  // \777 is 511 and keeps its low eight bits, 255, printed \377. 2147483648 is one above the
  // largest integer and becomes a real. 16#FFFFFFFF fills 32 bits and reads as -1, while
  // 16#100000000 needs 33 and stays a name, as do bases outside 2 to 36.
  struct Case {
    // The group s8W-! stands for 2^32 - 1, the largest a group can hold, so s8W-" is one too many.
    // The literal "a\x01" "b" is in two pieces because a hex escape would otherwise take the b as
    // another digit.
    std::string in, out;
  } cases[] = {
      {"abc%x\ndef", "abc | def"},
      {"abc%x", "abc"},
      {"(a(b)c)", "(a\\(b\\)c)"},
      {"(\\1(x))", "(\\001\\(x\\))"},
      {"(\\777)", "(\\377)"},
      {"(a\\\r\nb)", "(ab)"},
      {"(a\\\nb)", "(ab)"},
      {"(\\q\\n\\t\\b\\f\\r\\\\)", "(q\\012\\011\\010\\014\\015\\\\)"},
      {"<41 4>", "(A@)"},
      {"<>", "()"},
      {"<4G>", "!syntaxerror"},
      {"<~z~>", "(\\000\\000\\000\\000)"},
      {"<~!~>", "!rangecheck"},
      {"<~s8W-!~>", "(\\377\\377\\377\\377)"},
      {"<~s8W-\"~>", "!rangecheck"},
      {"<~87cURDZ~>", "(Hello)"},
      {"<~a z~>", "!syntaxerror"},
      {"2147483647", "2147483647"},
      {"2147483648", "2.147484e+9"},
      {"-2147483648", "-2147483648"},
      {"16#FFFFFFFF", "-1"},
      {"8#777 2#101 36#Z", "511 | 5 | 35"},
      {"16#100000000 37#1 1#0 16#", "16#100000000 | 37#1 | 1#0 | 16#"},
      {"1. .5 -.5e1 +3", "1.0 | 0.5 | -5.0 | 3"},
      {"+ . 1e 1e+ 1x", "+ | . | 1e | 1e+ | 1x"},
      {"1e9999", "!limitcheck"},
      {"1e10000", "!limitcheck"},
      {"1e-50", "0.0"},
      {std::string(36, '1') + ".", "!limitcheck"},
      {std::string(39, '0') + "1", "1"},
      {"/ x", "/ | x"},
      {"/[", "/ | ["},
      {"/a/b//c", "/a | /b | !undefined"},
      {"[1]<<>>", "[ | 1 | ] | << | >>"},
      {")", "!syntaxerror"},
      {">", "!syntaxerror"},
      {"<a", "!syntaxerror"},
      {"(abc", "!syntaxerror"},
      {"(a(b)", "!syntaxerror"},
      {"}", "!syntaxerror"},
      {"{1 {2} /x}", "{ 1 { 2 } /x }"},
      {"a\x01" "b", "a | b"},
      {"a\x84" "b", "a\\204b"},
      {"", ""},
      {"  % only a comment", ""},
      {"//null 5", "!undefined"},
  };
  // The cases share one root on which no dictionary defining null has been begun, so "//null 5"
  // ends in undefined; the next test begins one and gets the null object instead.
  for (const Case &c : cases) EXPECT_EQ(c.out, FileTokens(root, c.in)) << c.in;
}

TEST(PS2Scanner, TheEndIsNilNotTheNullObject) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object sys = PI::DictCreate(root, 4);
  // A double slash name is looked up while scanning, so this entry lets the null object turn up as
  // an ordinary token in the middle of a file.
  PI::DictPut(root, sys, PI::NameFromChars(root, "null", 4), nullObject);
  PI::Begin(root, sys);
  PS2Object f = FileOver(root, "//null 7");
  PS2Object a = PI::FileToken(root, f, false);
  // Were the end reported as the null object, a loop that stops at the end would stop here and
  // lose the 7.
  EXPECT_TRUE(Same(nullObject, a));
  EXPECT_EQ(7, IntValue(PI::FileToken(root, f, false)));
  EXPECT_TRUE(IsNil(PI::FileToken(root, f, false)));
  PI::StringTokenResult r = PI::StringToken(root, Str(root, "//null"));
  // For strings the found flag tells the end, not the token: the next test shows that an exhausted
  // string also answers the null object, with found false.
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(Same(nullObject, r.token));
}

TEST(PS2Scanner, StringTokenAndPost) {
  PS2Root root = PS2Test::BareRoot();
  PI::StringTokenResult r = PI::StringToken(root, Str(root, "  "));
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(Same(nullObject, r.token));
  r = PI::StringToken(root, Str(root, "abc def"));
  EXPECT_EQ("abc", Print(r.token));
  EXPECT_TRUE(IsExec(r.token));
  // The one blank that ends a name is consumed with it, so the rest is "def" and not " def". A
  // delimiter that starts the next token is left in place, as the "(x)" below shows.
  EXPECT_EQ("def", Bytes(r.post));
  r = PI::StringToken(root, Str(root, "abc(x)"));
  EXPECT_EQ("(x)", Bytes(r.post));
  // A control byte is a name character in a string.
  r = PI::StringToken(root, Str(root, "a\x01" "b"));
  // The same three bytes read from a file give two names, a and b, as the table above has it, so
  // the two roads must not be merged on this point.
  EXPECT_EQ(3u, PI::NameLength(r.token));
  r = PI::StringToken(root, Str(root, "{ }"));
  PI::StringTokenResult r2 = PI::StringToken(root, Str(root, "{}"));
  // Empty procedures share one object: two separate scans, with and without a blank between the
  // braces, answer the same one.
  EXPECT_TRUE(Same(r.token, r2.token));
  EXPECT_EQ(arrayType, TypeOf(r.token));
  EXPECT_TRUE(IsExec(r.token));
}

TEST(PS2Scanner, ProceduresOnTheOperandStack) {
  PS2Root root = PS2Test::BareRoot();
  // An unclosed brace fails only at the end of the text, when the mark and the elements scanned so
  // far are already on the operand stack; the error does not take them off.
  EXPECT_EQ("syntaxerror", ErrorOf([&] { PI::StringToken(root, Str(root, "{ 1 2")); }));
  // This has to stop the test when it fails, since the next checks index the stack up to entry 2.
  ASSERT_EQ(3u, root->opCount);
  EXPECT_EQ(markType, TypeOf(root->opStack[0]));
  EXPECT_EQ(2, IntValue(root->opStack[2]));
  root->opCount = 0;
  // Scanned in global mode, a procedure holding a local string is refused.
  PS2Object d = PI::DictCreate(root, 2);
  // The string is made before the switch to global mode and so is local; //x then fetches it while
  // the procedure is being scanned, which puts a local object into a global array.
  PI::DictPut(root, d, PI::NameFromChars(root, "x", 1), Str(root, "local"));
  PI::Begin(root, d);
  PI::SetGlobal(root, true);
  EXPECT_EQ("invalidaccess", ErrorOf([&] { PI::StringToken(root, Str(root, "{ //x }")); }));
  root->opCount = 0;
  PI::SetGlobal(root, false);
  // Literal push: literals go to the stack, the first executable comes back.
  PS2Object f = FileOver(root, "1 /a (s) 2.5 add 3");
  // The four literals 1, /a, (s) and 2.5 are pushed, which makes opCount 4; the scan stops at add,
  // and the 3 after it stays unread in the file.
  PS2Object o = PI::FileToken(root, f, true);
  EXPECT_EQ("add", Print(o));
  EXPECT_EQ(4u, root->opCount);
  root->opCount = 0;
}

TEST(PS2Scanner, ShortStringsShareThePool) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object f = FileOver(root, "(ab) (cdefg) (" + std::string(20, 'x') + ")");
  // Declarators on one line are initialised from left to right, so a, b and c take the tokens in
  // the order of the file.
  PS2Object a = PI::FileToken(root, f, false), b = PI::FileToken(root, f, false), c = PI::FileToken(root, f, false);
  // Equal refs mean one shared piece of storage, so a ref alone does not identify a short string.
  // The byte checks below show that the second string did not overwrite the first.
  EXPECT_EQ(a.ref, b.ref);
  EXPECT_NE(a.ref, c.ref);
  EXPECT_EQ("ab", Bytes(a));
  EXPECT_EQ("cdefg", Bytes(b));
  EXPECT_EQ(20u, Length(c));
}

// Interning answers one name per text, whatever was interned just before:
// texts of every length to 20, each with variants differing in one
// character (a NUL among them) at every position, and prefixes of one
// another, interned in turn and again in another order.
TEST(PS2Scanner, NamesAreOnePerText) {
  PS2Root root = PS2Test::BareRoot();
  std::vector<std::string> texts;
  // Length n adds the base text, 2n variants and the base with a NUL appended, 2n + 2 in all,
  // which sums to 460 texts. The bases run from 'a' to at most 't', so a 'Z' differs at whatever
  // position it is put.
  for (size_t n = 1; n <= 20; n++) {
    std::string base;
    for (size_t i = 0; i < n; i++) base += static_cast<char>('a' + i);
    texts.push_back(base);
    for (size_t i = 0; i < n; i++)
      for (char c : {'Z', '\0'}) {
        std::string v = base;
        v[i] = c;
        texts.push_back(v);
      }
    // This makes duplicates on purpose or not: "ab" with a NUL appended equals "abc" with its last
    // character replaced by NUL. The final comparison has to allow for equal texts at different
    // indexes.
    texts.push_back(base + '\0');
  }
  // The collector does not look into memory from the ordinary allocator. With gc_allocator the
  // refs held in the vector count as live, so the names are not reclaimed while the test compares
  // them.
  std::vector<PS2Object, gc_allocator<PS2Object>> names;
  for (const std::string &t : texts) names.push_back(PI::NameFromChars(root, t.data(), static_cast<CARD>(t.size())));
  std::mt19937 rng(11);
  for (int round = 0; round < 3; round++) {
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    // The shuffled order varies which name was interned just before, so an answer left over from
    // the previous lookup would show up as a wrong ref.
    for (size_t i : order) {
      const std::string &t = texts[i];
      SCOPED_TRACE(::testing::PrintToString(t));
      PS2Object again = PI::NameFromChars(root, t.data(), static_cast<CARD>(t.size()));
      EXPECT_EQ(names[i].ref, again.ref);
      EXPECT_EQ(t, Bytes(PI::NameRecord(again)->text));
    }
  }
  // Goes over each pair once and checks both directions: equal texts must share a ref, and
  // different texts must not. Comparing by hand keeps some hundred thousand passing checks out of
  // the assertion macros.
  for (size_t i = 0; i < names.size(); i++)
    for (size_t j = i + 1; j < names.size(); j++)
      if ((names[i].ref == names[j].ref) != (texts[i] == texts[j]))
        ADD_FAILURE() << ::testing::PrintToString(texts[i]) << " and " << ::testing::PrintToString(texts[j]);
}

TEST(PS2Scanner, LongTokens) {
  PS2Root root = PS2Test::BareRoot();
  // This text has 200002 characters, more than the 16 bit length in FileOver can express, so it is
  // scanned from a string; the 20000 character name fits and goes through a file.
  EXPECT_EQ(200000u, Length(PI::StringToken(root, Str(root, "(" + std::string(200000, 'y') + ")")).token));
  EXPECT_EQ("limitcheck", ErrorOf([&] { PI::FileToken(root, FileOver(root, std::string(20000, 'n')), false); }));
}

TEST(PS2Scanner, Ascii85Codec) {
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; i++) {
    CARD v = rng();
    int n = 1 + static_cast<int>(rng() % 4);  // bytes of a final group
    // Just n bytes of a short group are carried, so the others are cleared to have something to
    // compare with: for n = 2 the mask is 0xFFFF and 0x12345678 becomes 0x12340000.
    if (n < 4) v &= ~((1u << (8 * (4 - n))) - 1);
    PS2Scanner::Ascii85Group g{{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0}, 4, false};
    g = PS2Scanner::Ascii85Encode(g);
    // A final group of n bytes is written as n + 1 characters. Lowering the count is all that cuts
    // the group; the remaining characters stay in the array, so decoding must go by the count.
    g.count = static_cast<uint8_t>(n + 1);
    PS2Scanner::Ascii85Group d = PS2Scanner::Ascii85Decode(g);
    ASSERT_FALSE(d.error);
    ASSERT_EQ(n, d.count);
    // All four bytes are put together whatever n is, so for a short group the check also demands
    // that the bytes past the count come back as zero.
    CARD back = (CARD{d.group[0]} << 24) | (CARD{d.group[1]} << 16) | (CARD{d.group[2]} << 8) | d.group[3];
    ASSERT_EQ(v, back) << i;
  }
}

TEST(PS2Scanner, TextToNumber) {
  PS2Root root = PS2Test::BareRoot();
  // Leading blanks are skipped and what follows the first token is ignored, so this is a scan of
  // one token and not a check of the whole string.
  EXPECT_EQ(12, PI::IntFromString(root, Str(root, " 12 rest")));
  // The fraction is cut off toward zero: -3.7 gives -3, not -4.
  EXPECT_EQ(-3, PI::IntFromString(root, Str(root, "-3.7")));
  EXPECT_FLOAT_EQ(2.5f, PI::RealFromString(root, Str(root, "2.5")));
  EXPECT_FLOAT_EQ(7.0f, PI::RealFromString(root, Str(root, "7")));
  // The first token is itself a string here, and its contents are converted in turn.
  EXPECT_EQ(42, PI::IntFromString(root, Str(root, "(42)")));
  // The three failures are distinct: no token at all is syntaxerror, a token that is not a number
  // is typecheck, and a number beyond the 32 bit integers, such as 3e10, is rangecheck.
  EXPECT_EQ("syntaxerror", ErrorOf([&] { PI::IntFromString(root, Str(root, "  ")); }));
  EXPECT_EQ("typecheck", ErrorOf([&] { PI::IntFromString(root, Str(root, "abc")); }));
  EXPECT_EQ("rangecheck", ErrorOf([&] { PI::IntFromString(root, Str(root, "3e10")); }));
  EXPECT_EQ("invalidaccess", ErrorOf([&] { PI::IntFromString(root, PI::StringSetAccess(Str(root, "1"), noAccess)); }));
}

TEST(PS2Scanner, TokenSpyLines) {
  auto run = [](const char *line) { return CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr); };
  run("PS2DebugToken");
  EXPECT_NE(nullptr, PS2Debug::GetTokenSpy());
  IO::STREAM spy = IO::ROS();
  // The command has put a spy in place; it is replaced by a stream whose text can be read back.
  // The spy takes no root, so it reports the scans of any root and has to be off again before the
  // test ends.
  PS2Debug::SetTokenSpy(spy);
  PS2Root root = PS2Test::BareRoot();
  // One token is read, so the string (c"d) behind it must not appear in the spy's output.
  PI::FileToken(root, FileOver(root, "ab (c\"d)"), false);
  PI::StringToken(root, Str(root, "x"));
  run("PS2DebugNone");
  EXPECT_EQ(nullptr, PS2Debug::GetTokenSpy());
  // The command took the spy away but the stream is still held here, so its text can be collected
  // afterwards.
  EXPECT_EQ("tokenSpy: \"ab\"\nstrTokenSpy: \"x\"\n", PS2Test::S(IO::RopeFromROS(spy)));
}

// ---- against Ghostscript ----

bool HaveGs() { return access("/usr/bin/gs", X_OK) == 0; }

std::string Hex(const std::string &s) {
  static const char *d = "0123456789abcdef";
  std::string h;
  // The bytes are taken as unsigned; a signed char from 0x80 up would give a negative index into
  // the digits.
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}
std::string Real6(double v) {
  char b[40];
  // Minus zero compares equal to zero and is replaced by 0.0, so that "-0" and "0" do not count as
  // a difference.
  std::snprintf(b, sizeof b, "%.6g", v == 0 ? 0.0 : v);
  return b;
}
// The canonical form both sides print.
std::string Canon(PS2Object o) {
  // A letter gives the type: i, r and s, x or l for an executable or literal name, and a with the
  // length for an array, closed by e. The procedure {1 /x} becomes "a2 i1 l78 e". The canon
  // procedure written in PostScript below must produce the same form, so the two have to change
  // together.
  switch (TypeOf(o)) {
    case integerType: return "i" + std::to_string(IntValue(o));
    case realType: return "r" + Real6(RealValue(o));
    case nameType: {
      PS2Object t = PI::NameRecord(o)->text;
      return std::string(IsExec(o) ? "x" : "l") + Hex(Bytes(t));
    }
    case stringType: return "s" + Hex(Bytes(o));
    case arrayType: {
      std::string s = "a" + std::to_string(Length(o));
      for (CARD i = 0; i < Length(o); i++) s += " " + Canon(PI::ArrayGet(o, i));
      return s + " e";
    }
    default: return "?";
  }
}

// The seed is fixed, so each test that makes a Gen starts from the same sequence and a failing
// text comes back on the next run.
struct Gen {
  std::mt19937 rng{20261219};
  // Gives 0 to n - 1, and n must be above 0. Each call moves the one generator on, so adding a
  // draw anywhere changes the texts that come after it.
  int R(int n) { return static_cast<int>(rng() % static_cast<CARD>(n)); }
  std::string Int() {
    // The 32 random bits are shifted down to the signed range; the lowest value is then moved up
    // by one, leaving -2147483647 to 2147483647. A third of the values are cut to within -999 to
    // 999 so that short numbers occur too.
    int64_t v = static_cast<int64_t>(rng()) - 2147483648ll;
    if (v == -2147483648ll) v++;
    if (R(3) == 0) v %= 1000;
    std::string s = std::to_string(v);
    if (v >= 0 && R(4) == 0) s = "+" + s;
    return s;
  }
  std::string Radix() {
    int base = 2 + R(35);
    // Dropping one bit keeps the value below 2^31, so the number never reads as a negative
    // integer.
    CARD v = rng() >> 1;
    std::string d;
    // Digits come out lowest first and are put in front: 5 in base 2 grows as 1, 01, 101. The test
    // sits at the end of the loop so that 0 still gets its one digit.
    do {
      CARD x = v % static_cast<CARD>(base);
      char c = static_cast<char>(x < 10 ? '0' + x : (R(2) ? 'a' : 'A') + x - 10);
      d = c + d;
      v /= static_cast<CARD>(base);
    } while (v != 0);
    return std::to_string(base) + "#" + d;
  }
  std::string Real() {
    std::string s = R(2) ? "-" : "";
    int a = R(5), b = R(5);
    for (int i = 0; i < a; i++) s += static_cast<char>('0' + R(10));
    // With digits in front the point may be left out, so the text can also be a plain integer such
    // as "-12". Without them a point is written and at least one digit follows it, since a lone
    // "." is a name.
    if (a == 0 || R(2)) {
      s += ".";
      if (a == 0 && b == 0) b = 1;
      for (int i = 0; i < b; i++) s += static_cast<char>('0' + R(10));
    }
    // The mantissa stays below 10^4 and the exponent at most 29, so values remain under 10^33,
    // within the range of a float, and do not run into limitcheck.
    if (R(2)) s += std::string(R(2) ? "e" : "E") + (R(2) ? "-" : "") + std::to_string(R(30));
    return s;
  }
  std::string String() {
    std::string s = "(";
    int n = R(12), depth = 0;
    for (int i = 0; i < n; i++) {
      switch (R(8)) {
        case 0: s += "\\" + std::string(1, "nrtbf\\()q"[R(9)]); break;
        // One to three octal digits, so values run up to \777, beyond one byte.
        case 1: s += "\\" + std::to_string(R(8)) + (R(2) ? std::to_string(R(8)) : "") + (R(2) ? std::to_string(R(8)) : ""); break;
        case 2: s += R(2) ? "\\\n" : "\\\r\n"; break;
        case 3:
          s += "(";
          depth++;
          break;
        case 4:
          // A closing parenthesis is written only while one is open, otherwise it would end the
          // string early; those still open after the loop are closed before the final one.
          if (depth > 0) {
            s += ")";
            depth--;
          }
          break;
        default: s += "ab %{}<>/~z\x01\xc8"[R(12)]; break;
      }
    }
    while (depth-- > 0) s += ")";
    return s + ")";
  }
  std::string HexString() {
    std::string s = "<";
    int n = R(9);
    // The number of digits may be odd, which makes the scanner supply the missing last one, or 0,
    // which gives "<>".
    for (int i = 0; i < n; i++) s += std::string(1, "0123456789abcdefABCDEF"[R(22)]) + (R(3) ? "" : " ");
    return s + ">";
  }
  std::string A85() {
    int n = R(10);
    std::string s = "<~";
    std::vector<uint8_t> b(static_cast<size_t>(n));
    for (auto &x : b) x = static_cast<uint8_t>(R(4) ? rng() : 0);
    for (int i = 0; i < n; i += 4) {
      int k = n - i < 4 ? n - i : 4;
      PS2Scanner::Ascii85Group g{};
      for (int j = 0; j < k; j++) g.group[j] = b[static_cast<size_t>(i + j)];
      // The short form z stands for four zero bytes, so a shorter final group is written out even
      // when its bytes are zero.
      bool zero = k == 4 && g.group[0] == 0 && g.group[1] == 0 && g.group[2] == 0 && g.group[3] == 0;
      g = PS2Scanner::Ascii85Encode(g);
      // The final group is cut to one character more than its bytes: 5 bytes give a full group of
      // five characters and then one of two.
      s += zero ? std::string("z") : std::string(reinterpret_cast<char *>(g.group), static_cast<size_t>(k + 1));
      if (R(4) == 0) s += " ";
    }
    return s + "~>";
  }
  std::string Name() {
    static const char *first = "abcxyzABQZ_!$&*=?@^'\"|:;";
    std::string s = R(4) ? "" : "/";
    // The list holds no digit, sign or point, the characters that could start a number.
    s += first[R(25)];
    int n = R(6);
    for (int i = 0; i < n; i++) s += "abz09.#+-e_"[R(11)];
    return s;
  }
  std::string Any(int depth) {
    // From depth 3 on the procedure case is not drawn, so braces nest at most three deep and the
    // recursion ends.
    switch (R(depth > 2 ? 8 : 9)) {
      case 0: return Int();
      case 1: return Radix();
      case 2: return Real();
      case 3: return String();
      case 4: return HexString();
      case 5: return A85();
      case 6: return Name();
      case 7: return Name() + "%c" + (R(2) ? "\n" : "\r\n") + Int();
      default: {
        std::string s = "{";
        for (int i = 0, n = R(4); i < n; i++) s += " " + Any(depth + 1);
        return s + (R(2) ? " }" : "}");
      }
    }
  }
};

TEST(PS2Scanner, RandomTokenTextsAgreeWithGhostscript) {
  if (!HaveGs()) GTEST_SKIP() << "gs not installed";
  Gen gen;
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; i++) texts.push_back(gen.Any(0));
  // (A one-character final group and a group above 2^32 - 1 are rangecheck
  // here, syntaxerror in Ghostscript: the table above holds those.)
  for (const char *bad : {"<4G>", ")", ">", "(abc", "<a", "{ 1", "}", "<~ab z~>"}) texts.push_back(bad);
  const TestTemp::Dir dir("ps2scan");
  ASSERT_TRUE(dir.ok());
  std::string ps = dir / "t.ps", out = dir / "out.txt";
  {
    // The stream lives in a block of its own so that the program is closed and written out before
    // gs is started on it.
    std::ofstream p(ps);
    // Does what Hex does, high digit first. The name =only-char is defined after it; bind leaves a
    // name alone that has no value yet, and it is looked up when hex runs.
    p << "/hex { { dup -4 bitshift (0123456789abcdef) exch get =only-char 15 and (0123456789abcdef) exch get "
         "=only-char } forall } bind def\n";
    // =only-char prints one character code.
    p << "/=only-char { ( ) dup 0 4 -1 roll put print } bind def\n";
    // The counterpart of Canon. Names are converted into a string of 100 characters, ample for the
    // generator's names of at most six.
    p << "/canon { dup type /integertype eq { (i) print =only } { dup type /realtype eq "
         "{ (r) print =only } { dup type /nametype eq { dup xcheck { (x) } { (l) } ifelse print 100 string cvs hex } "
         "{ dup type /stringtype eq { (s) print hex } { dup type /arraytype eq { (a) print dup length =only "
         "{ ( ) print canon } forall ( e) print } { pop (?) print } ifelse } ifelse } ifelse } ifelse } ifelse } def\n";
    // Gives one line per text. An error prints E and its name, and clear drops what the failed
    // scan left on the stack; a token is printed after the rest of the string is dropped; no token
    // prints none.
    p << "/case { { token } stopped { clear (E) print $error /errorname get =only } { { exch pop canon } { (none) print } "
         "ifelse } ifelse (\\n) print } def\n";
    // The texts go over as hex strings, so their parentheses, percent signs and line ends cannot
    // disturb the program around them.
    for (const std::string &t : texts) p << "<" << Hex(t) << "> case\n";
  }
  std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + ps + " > " + out + " 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  // The output is redirected to a file, so the pipe carries nothing; pclose is there to wait until
  // gs has finished writing.
  if (pipe != nullptr) pclose(pipe);
  std::ifstream in(out);
  std::vector<std::string> gs;
  for (std::string line; std::getline(in, line);) gs.push_back(line);
  // Lines and texts are matched by position, so a missing line must stop the test before gs[i] is
  // used.
  ASSERT_EQ(texts.size(), gs.size());
  PS2Root root = PS2Test::BareRoot({1000, 20, 250});
  int mismatches = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string mine;
    std::string err = ErrorOf([&] {
      PI::StringTokenResult r = PI::StringToken(root, Str(root, texts[i]));
      mine = r.found ? Canon(r.token) : "none";
    });
    // A failed scan such as "{ 1" leaves its mark and elements behind; without this they would
    // pile up over the texts.
    root->opCount = 0;
    if (!err.empty()) mine = "E" + err;
    std::string theirs = gs[i];
    // Ghostscript prints reals its own way: bring them to 6 digits.
    {
      std::istringstream words(theirs);
      std::string w, norm;
      while (words >> w) {
        // No other word starts with a small r, as error names have an E in front. Going through
        // float and then Real6 puts the value through the same rounding as the one on this side.
        if (w[0] == 'r') w = "r" + Real6(static_cast<float>(std::strtod(w.c_str() + 1, nullptr)));
        norm += (norm.empty() ? "" : " ") + w;
      }
      theirs = norm;
    }
    // Counts each mismatch but prints just the first ten, so one broken rule does not flood the
    // log.
    if (mine != theirs && ++mismatches <= 10) ADD_FAILURE() << "text [" << texts[i] << "] mine " << mine << " gs " << theirs;
  }
  EXPECT_EQ(0, mismatches);
}


// ---- the buffer's fast steps against the step by step road ----

PS2Object ChunkedFile(PS2Root root, const std::string &t, INT chunk) {
  // A chunk of 0 gives the stream that never buffers and so serves as the reference; 7 makes the
  // buffer run out in the middle of tokens.
  return PI::FileFromStream(root, false, TestChunkedStream::StreamOf(t, chunk), nullptr, false);
}

// Every token of a file (at most 200), canonical, then the error if one ended it.
std::string AllTokens(PS2Root root, PS2Object f) {
  std::string out;
  std::string err = ErrorOf([&] {
    for (int i = 0; i < 200; i++) {
      PS2Object o = PI::FileToken(root, f, false);
      if (IsNil(o)) return;
      out += Canon(o) + " | ";
    }
  });
  root->opCount = 0;
  return err.empty() ? out : out + "!" + err;
}
// Each round scans the rest that the previous one left. The list has the same form as that of
// AllTokens, so the two can be compared as they are.
std::string AllStringTokens(PS2Root root, const std::string &t) {
  std::string out;
  PS2Object s = Str(root, t);
  std::string err = ErrorOf([&] {
    for (int i = 0; i < 200; i++) {
      PI::StringTokenResult r = PI::StringToken(root, s);
      if (!r.found) return;
      out += Canon(r.token) + " | ";
      s = r.post;
    }
  });
  root->opCount = 0;
  return err.empty() ? out : out + "!" + err;
}

TEST(PS2Scanner, BufferedStepsAgreeWithStepByStep) {
  Gen gen;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; i++) {
    std::string t;
    for (int k = 0, n = 1 + gen.R(6); k < n; k++) t += gen.Any(0) + (gen.R(3) ? " " : gen.R(2) ? "\r\n" : "\r");
    texts.push_back(t);
  }
  // Byte soup over the characters that matter to the automaton.
  static const char soup[] = " \t\n\r\f()<>[]{}/%\\~#.+-eE0179azAFGz";
  for (int i = 0; i < 3000; i++) {
    std::string t;
    // The size of the array includes the terminating NUL, so one is taken off to draw from the
    // listed characters alone.
    for (int k = 0, n = gen.R(40); k < n; k++) t += soup[gen.R(sizeof soup - 1)];
    if (gen.R(4) == 0) t[static_cast<size_t>(gen.R(static_cast<int>(t.size()) + 1)) % (t.size() + 1)] = '\x80';
    texts.push_back(t);
  }
  for (const char *t : {"(a\r\nb)", "abc\r\n/d", "(\\\r\nx)", "<4 1\r\n42>", "/\r\nx", "1\r", "(()", "(a)(b)",
                        "{1 {2} (x) <41>}", "//null", "/ x", "/{", "a\x80" "b", "% c\r\n1"})
    texts.push_back(t);
  PS2Root root = PS2Test::BareRoot({1000, 20, 250});
  int mismatches = 0;
  for (const std::string &t : texts) {
    // Texts holding a NUL are left out of this comparison; the next test adds NULs as one of its
    // token endings.
    if (t.find('\0') != std::string::npos) continue;
    std::string reference = AllTokens(root, ChunkedFile(root, t, 0));
    std::string whole = AllTokens(root, FileOver(root, t));
    std::string chunked = AllTokens(root, ChunkedFile(root, t, 7));
    std::string fromString = AllStringTokens(root, t);
    if ((whole != reference || chunked != reference || fromString != reference) && ++mismatches <= 10)
      ADD_FAILURE() << "text [" << t << "] step by step " << reference << " whole " << whole << " chunked " << chunked
                    << " string " << fromString;
  }
  EXPECT_EQ(0, mismatches);
}

}  // namespace

namespace {

// Tokens read straight from a buffer are those the character by character
// road reads, and leave the input where it does: byte soup, random tokens
// and lines of common tokens with every kind of ending, each from a stream
// that never buffers, from one buffer, from a stream refilled a few
// characters at a time and through token on a string; after every third
// token one raw character is read and shown (from a string: the first of
// the rest; texts with control characters, which only files take as
// PSGlitches says, are not read from strings).  Reals are shown to the bit.
TEST(PS2Scanner, BufferedTokensAgreeWithCharacterByCharacter) {
  Gen gen;
  std::vector<std::string> texts;
  static const char soup[] = " \t\n\r\f()<>[]{}/%\\~#.+-eE0179azAFGz|\001\377";
  for (int i = 0; i < 2000; i++) {
    std::string t;
    for (int k = 0, n = gen.R(40); k < n; k++) t += soup[gen.R(sizeof soup - 1)];
    texts.push_back(t);
  }
  const char *words[] = {"abc", "/abc", "//abc", "//null", "///a", "-17", "+4", "-0", "007", "123456789",
                         "1234567890", "-2147483648", "2147483648", "99999999999", "1.5", "-.5", "5.", ".",
                         "+.", ".5e-3", "1e", "16#ff", "8#9", "+16#1", "1.2.3", "a|b", "~x", "(s t)", "(a(b)c)",
                         "(a\\nb)", "()", "(a\001b)", "<4142>", "<414>", "<>", "<41 42>", "<4G>", "<~87cURDZ~>",
                         "{", "}", "{ 1 2 add }", "{{}}", "[", "]", "%c\n", "%c", "% \001\n", "/", "/ x", "/(",
                         "<<", ">>", "a\001b", "x\377", "1\001", "a\x80"};
  // The last entry is an empty text as a C string, so the loop below recognises it by its index,
  // 7, and appends a real NUL.
  const char *ends[] = {" ", "\n", "\r\n", "\r", "\t", "\f", "", "\0"};
  for (int i = 0; i < 3000; i++) {
    std::string t;
    for (int k = 0, n = 1 + gen.R(12); k < n; k++) {
      t += gen.R(4) == 0 ? gen.Any(0) : words[gen.R(std::size(words))];
      int e = gen.R(std::size(ends));
      t += e == 7 ? std::string(1, '\0') : ends[e];
    }
    texts.push_back(t);
  }
  PS2Root root = PS2Test::BareRoot({1000, 20, 250});
  // The six digits of Canon would hide a difference in the last bits, so a real is shown in hex
  // floating form. Reals inside a procedure still go through Canon.
  auto show = [](PS2Object o) {
    if (TypeOf(o) != realType) return Canon(o);
    char b[40];
    std::snprintf(b, sizeof b, "r%a", static_cast<double>(RealValue(o)));
    return std::string(b);
  };
  auto fromFile = [&](IO::STREAM s) {
    PS2Object f = PI::FileFromStream(root, false, s, nullptr, false);
    std::string out;
    std::string err = ErrorOf([&] {
      for (int k = 1; k <= 200; k++) {
        PS2Object o = PI::FileToken(root, f, false);
        if (IsNil(o)) return;
        out += show(o) + ";";
        // Reading past the scanner from the same stream shows where it stopped: one delimiter too
        // many or too few consumed changes this character even if the tokens agree.
        if (k % 3 == 0 && !IO::EndOf(s)) out += "c" + std::to_string(static_cast<uint8_t>(IO::GetChar(s))) + ";";
      }
    });
    root->opCount = 0;
    return err.empty() ? out : out + "!" + err;
  };
  auto fromString = [&](const std::string &t) {
    PS2Object s = Str(root, t);
    std::string out;
    std::string err = ErrorOf([&] {
      for (int k = 1; k <= 200; k++) {
        PI::StringTokenResult r = PI::StringToken(root, s);
        if (!r.found) return;
        out += show(r.token) + ";";
        s = r.post;
        if (k % 3 == 0 && Length(s) > 0) {
          out += "c" + std::to_string(PI::StringBytes(s)[0]) + ";";
          // Steps over the byte just shown, as reading a character does for the file; a rest of
          // one byte leaves an empty string, on which the next scan finds nothing.
          s = PI::StringGetInterval(s, 1, static_cast<INT>(Length(s)) - 1);
        }
      }
    });
    root->opCount = 0;
    return err.empty() ? out : out + "!" + err;
  };
  int mismatches = 0;
  for (const std::string &t : texts) {
    std::string reference = fromFile(TestChunkedStream::StreamOf(t, 0));
    // FileOver is used here just to get a stream over one buffer; fromFile takes the stream itself
    // because it also reads raw characters from it.
    std::string whole = fromFile(PI::FileRecord(FileOver(root, t))->stream);
    std::string chunked = fromFile(TestChunkedStream::StreamOf(t, 7));
    // Control characters but white space, and 255, are PSGlitches' in files only.
    bool glitches = std::any_of(t.begin(), t.end(), [](char ch) {
      uint8_t c = static_cast<uint8_t>(ch);
      // NUL is not in this range, so texts with the NUL ending are still read from strings.
      return (c >= 1 && c <= 26 && c != 9 && c != 10 && c != 12 && c != 13) || c == 255;
    });
    // With the reference standing in, the comparison below passes for the string road and still
    // tests the other two.
    std::string string = glitches ? reference : fromString(t);
    if ((whole != reference || chunked != reference || string != reference) && ++mismatches <= 10)
      ADD_FAILURE() << "text [" << t << "] one by one " << reference << " whole " << whole << " chunked " << chunked
                    << " string " << string;
  }
  EXPECT_EQ(0, mismatches);
}

}  // namespace
