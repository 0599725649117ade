// The scanner and the token constructors: the rows of both, from a file and
// from strings; the same texts through Ghostscript's token where level 1
// agrees with it; real tokens against a float32 model with one rounding; the
// short-string pool; failures that leave the operand stack as it was.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <random>
#include <sstream>

#include "Atom.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSTestShell.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "TestChunkedStream.h"
#include "TestTempDir.h"

namespace {

using namespace PSPrelude;
using PSTest::Chars;
using PSTest::ErrorOf;

PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}

std::string Canon(const PSObject &o) {
  char buf[16];
  switch (TypeOf(o)) {
    case integerType:
      return "int:" + std::to_string(IntValue(o));
    case realType: {
      Rope::REFTEXT t = PI::AppendReal(RefText::New(20), RealValue(o), 6);
      return "real:" + std::string(t->text, t->length);
    }
    case nameType:
      return std::string("name:") + (IsExec(o) ? "x" : "l") + Chars(PI::NameRecord(o)->text);
    case stringType: {
      std::string s = "string:";
      for (char c : Chars(o)) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
        s += buf;
      }
      return s;
    }
    case arrayType:
    case packedArrayType: {
      std::string s = std::string(TypeOf(o) == arrayType ? "array:" : "packed:") + (IsExec(o) ? "x[" : "l[");
      for (CARD i = 0; i < Length(o); i++)
        s += Canon(TypeOf(o) == arrayType ? PI::ArrayGet(o, i) : PI::PackedArrayGet(o, i)) + " ";
      return s + "]";
    }
    default:
      return "other:" + std::string(PI::TypeName(TypeOf(o)));
  }
}

// Every token of the text read from a file: canonical forms joined by ";", or
// "E:" and the error's name.
std::string Tokens(Root root, PSObject f);
std::string FromFile(Root root, const std::string &text) {
  return Tokens(root, PI::FileFromString(root, 0, Str(root, text)).file);
}
std::string Tokens(Root root, PSObject f) {
  std::string out;
  INT e = ErrorOf([&] {
    for (;;) {
      PSObject o = PI::FileToken(root, f, false);
      if (TypeOf(o) == nullType) break;
      out += Canon(o) + ";";
    }
  });
  return e < 0 ? out : out + "E:" + ErrorName(static_cast<CARD>(e));
}

std::string FromString(Root root, const std::string &text) {
  PSObject s = Str(root, text);
  std::string out;
  INT e = ErrorOf([&] {
    for (;;) {
      PI::StringTokenResult r = PI::StringToken(root, s);
      if (!r.found) break;
      out += Canon(r.token) + ";";
      s = r.rest;
    }
  });
  return e < 0 ? out : out + "E:" + ErrorName(static_cast<CARD>(e));
}

TEST(PSScanner, Rows) {
  Root root = PSTest::BareRoot();
  PI::DictPut(root, root->userDict, PI::NameFromChars(root, "abc", 3), PI::ObjectFromInt(7));
  struct Row {
    const char *text;
    const char *file;    // the tokens from a file
    const char *string;  // from a string, when it differs (nullptr: the same)
  } rows[] = {
      {"abc ", "name:xabc;", nullptr},
      {"abc(x)", "name:xabc;string:78;", nullptr},
      {"/abc", "name:labc;", nullptr},
      {"//abc", "int:7;", nullptr},
      {"//nothere", "E:undefined", nullptr},
      {"/ x", "name:l;name:xx;", nullptr},
      {"/(", "name:l(;", nullptr},
      {"123 -123", "int:123;int:-123;", nullptr},
      {"2147483648", "real:2.14748e+09;", nullptr},
      {"-2147483648", "int:-2147483648;", nullptr},
      {"4294967295 429496730", "real:4.29497e+09;int:429496730;", nullptr},
      {"+.5 1. . 1e 1e5", "real:0.5;real:1.0;name:x.;name:x1e;real:100000.0;", nullptr},
      {"16#ff 36#Z 37#1 8#9 -8#7 16#FFFFFFFF", "int:255;int:35;name:x37#1;name:x8#9;name:x-8#7;int:-1;", nullptr},
      {"2#1010 2#102 16#1FFFFFFFF", "int:10;name:x2#102;name:x16#1FFFFFFFF;", nullptr},
      {"1e39 -1e39 1e-50 1e1000", "real:Infinity.0;real:Infinity.0;real:0.0;real:Infinity.0;", nullptr},
      {"1.5e3 0.000001 1234567890123", "real:1500.0;real:1e-06;real:1.23457e+12;", nullptr},
      {"(a(b)c)", "string:6128622963;", nullptr},
      {"(a\\)b)", "string:612962;", "string:615C;name:xb;E:syntaxerror"},
      {"(\\101)(\\777)", "string:41;string:FF;", "string:5C313031;string:5C373737;"},
      {"(\\0(a))", "string:00286129;", "string:5C30286129;"},
      {"(a\\\nb)", "string:6162;", "string:615C0A62;"},
      {"(a\r\nb)", "string:610A62;", "string:610D0A62;"},
      {"<41 42><414><>", "string:4142;string:4140;string:;", nullptr},
      {"<4G>", "E:syntaxerror", nullptr},
      {"<< >>", "name:x<<;name:x>>;", nullptr},
      {"{1 {2} 3}", "array:x[int:1 array:x[int:2 ] int:3 ];", nullptr},
      {"}", "E:syntaxerror", nullptr},
      {"{1 2", "E:syntaxerror", nullptr},
      {"(abc", "E:syntaxerror", nullptr},
      {"(a(b)", "E:syntaxerror", nullptr},
      {")", "E:syntaxerror", nullptr},
      {"%comment\nx", "name:xx;", nullptr},
      {"[1]", "name:x[;int:1;name:x];", nullptr},
      {"a\001b", "name:xa;name:xb;", nullptr},
      {"1.00000000999 1.000000005", "real:1.0;real:1.0;", nullptr},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.file, FromFile(root, r.text)) << r.text;
    EXPECT_EQ(r.string != nullptr ? r.string : r.file, FromString(root, r.text)) << r.text;
    EXPECT_EQ(0u, root->opCount) << r.text;
  }
  // Limits: a 36-character real, a 1001-character name.
  EXPECT_EQ("E:limitcheck", FromFile(root, "1." + std::string(34, '0')));
  EXPECT_EQ("real:1.0;", FromFile(root, "1." + std::string(33, '0')));
  EXPECT_EQ("E:limitcheck", FromFile(root, std::string(1001, 'a')));
  EXPECT_EQ(1000u + 7, FromFile(root, std::string(1000, 'a')).size());
}

TEST(PSScanner, PackingControlCharactersAndTheStack) {
  Root root = PSTest::BareRoot();
  root->packing[0] = 0x80000000u;  // level 0 packs
  EXPECT_EQ("packed:x[int:1 packed:x[int:2 ] int:3 ];", FromFile(root, "{1 {2} 3}"));
  root->packing[0] = 0;
  auto with = [&](const char *glitch, const std::string &text) {
    std::string out;
    Atom::PropList p = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("PSGlitches")),
                                           Atom::MakeAtom(Rope::FromCString(glitch)));
    ProcessProps::AddPropList(p, [&] { out = FromFile(root, text); });
    return out;
  };
  EXPECT_EQ("E:syntaxerror", with("Error", "a\001b"));
  EXPECT_EQ("name:xa;E:syntaxerror", with("Error", "a \001b"));
  EXPECT_EQ("name:xa\001b;", with("Other", "a\001b"));
  EXPECT_EQ("name:xa;name:xb;", with("None", "a\001b"));
  EXPECT_EQ("string:61FF;", with("Error", "(a\377)"));

  // A failure inside a procedure leaves the operand stack as it was.
  PI::PushInt(root, 42);
  EXPECT_EQ("E:syntaxerror", FromFile(root, "{ 1 2"));
  EXPECT_EQ("E:syntaxerror", FromString(root, "{ 1 {2 3} 4"));
  EXPECT_EQ("E:undefined", FromFile(root, "{ 1 //nothere }"));
  EXPECT_EQ(1u, root->opCount);
  // pushLiterals: numbers and literal strings go to the stack.
  PSObject f = PI::FileFromString(root, 0, Str(root, "1 (a) 2.5 x 3")).file;
  PSObject o = PI::FileToken(root, f, true);
  EXPECT_EQ("name:xx", Canon(o));
  EXPECT_EQ(4u, root->opCount);
  // StringToken's rest, and the numbers of strings.
  PI::StringTokenResult r = PI::StringToken(root, Str(root, "abc(x)"));
  EXPECT_EQ("(x)", Chars(r.rest));
  r = PI::StringToken(root, Str(root, ""));
  EXPECT_FALSE(r.found);
  struct Num {
    const char *text;
    INT i;
    INT error;
  } nums[] = {{"  42 abc", 42, -1}, {"4.6", 4, -1}, {"abc", 0, typecheck}, {"", 0, syntaxerror},
              {"1e10", 0, rangecheck}, {"(x", 0, syntaxerror}};
  for (const Num &n : nums) {
    INT v = 0;
    EXPECT_EQ(n.error, ErrorOf([&] { v = PI::IntFromString(root, Str(root, n.text)); })) << n.text;
    if (n.error < 0) {
      EXPECT_EQ(n.i, v) << n.text;
    }
  }
  EXPECT_EQ(42.0f, PI::RealFromString(root, Str(root, "42")));
  EXPECT_EQ(2.5f, PI::RealFromString(root, Str(root, " 2.5")));
}

TEST(PSScanner, ShortStringsShareAPool) {
  Root root = PSTest::BareRoot();
  PSObject f = PI::FileFromString(root, 0, Str(root, "(aaaaa)(bbbbb)(ccccc)(ddddd)(eeeee)(fffff)(ggggg)(hhhhh)(iiiii)"
                                                     "(jjjjj)(kkkkk)")).file;
  std::vector<PSObject, gc_allocator<PSObject>> s;
  for (int i = 0; i < 11; i++) s.push_back(PI::FileToken(root, f, false));
  for (int i = 1; i < 10; i++) {
    EXPECT_EQ(s[0].ref, s[i].ref) << i;
    EXPECT_EQ(8u * i, Start(s[i]));
  }
  EXPECT_NE(s[0].ref, s[10].ref);
  EXPECT_EQ("jjjjj", Chars(s[9]));
  // The small integers are the instance's own records.
  PSObject z = PI::FileToken(root, PI::FileFromString(root, 0, Str(root, "255")).file, false);
  EXPECT_TRUE(Same(z, root->smallInts[255]));
  // After a save the next short string starts a new pool; a pool body that a
  // restore record copied is not carved again.
  PSObject before = PI::FileToken(root, PI::FileFromString(root, 0, Str(root, "(x)")).file, false);
  root->saveLevel = 1;
  PSObject after = PI::FileToken(root, PI::FileFromString(root, 0, Str(root, "(y)")).file, false);
  EXPECT_NE(before.ref, after.ref);
  root->saveLevel = 2;
  PI::StringPut(root, after, 0, 'z');  // records the level-1 pool body at level 2
  PSObject third = PI::FileToken(root, PI::FileFromString(root, 0, Str(root, "(w)")).file, false);
  EXPECT_NE(after.ref, third.ref);
  EXPECT_EQ(2u, MadeLevel(PI::StringBodyOf(third)->header));
}

TEST(PSScanner, TokensAgreeWithGhostscript) {
  if (!PSTest::Have("gs")) GTEST_SKIP() << "no gs";
  Root root = PSTest::BareRoot();
  const char *texts[] = {"123 -123 0 255 -2147483648",
                         "+.5 1. 1e5 1.5e3 0.000001 3.25e-7 -17.125 1e-50",
                         "16#ff 36#Z 2#1010 8#777 16#7FFFFFFF",
                         "(a(b)c) (\\101) (\\777) (a\\\nb) (\\n\\t\\(\\)) (x\\qy)",
                         "<41 42> <414> <> <deadBEEF>",
                         "{1 {2} 3} {} {{}} { /a b (c) 1.5 }",
                         "abc /def [ ] 1e 1.2.3 --"};
  std::string program = "(" PS_TEST_MODELS ") pop ";
  std::string canon;
  {
    std::string path = std::string(PS_TEST_MODELS);
    canon = path.substr(0, path.rfind('/')) + "/PSTestCanon.ps";
  }
  std::string in;
  for (const char *t : texts) {
    std::string escaped;
    for (const char *p = t; *p != 0; p++) {
      if (*p == '(' || *p == ')' || *p == '\\') escaped += '\\';
      if (*p == '\n') {
        escaped += "\\n";
        continue;
      }
      escaped += *p;
    }
    in += "(" + escaped + ") run1\n";
  }
  std::vector<std::string> gs = PSTest::RunLines("gs -q -dNODISPLAY -dBATCH -dNOPAUSE '" + canon + "' -", in);
  ASSERT_EQ(std::size(texts), gs.size());
  for (size_t i = 0; i < gs.size(); i++) EXPECT_EQ(gs[i], FromFile(root, texts[i])) << texts[i];
}

// Names and numbers of every length up to 200 characters, read from a file
// on disk (runs of them taken from the stream's buffer, across its
// refills), give the tokens strings of each line give.
TEST(PSScanner, LongRunsFromADiskFile) {
  Root root = PSTest::BareRoot();
  std::mt19937 rng(5);
  std::string text, fromString;
  while (text.size() < 400000) {
    std::string line;
    for (int k = 0; k < 100; k++) {
      size_t n = 1 + rng() % 200;
      switch (rng() % 4) {
        case 0: line += "/"; [[fallthrough]];
        case 1:
          for (size_t i = 0; i < n; i++) line += static_cast<char>('a' + rng() % 26);
          break;
        case 2:
          for (size_t i = 0; i < n % 12 + 1; i++) line += static_cast<char>('1' + rng() % 9);
          break;
        default:
          line += "1.";
          for (size_t i = 0; i < n % 30; i++) line += static_cast<char>('0' + rng() % 10);
          line += "e-3";
      }
      line += rng() % 2 ? "{}" : " ";
    }
    fromString += FromString(root, line);
    text += line + (rng() % 2 ? "\r\n" : "\n");
  }
  ASSERT_EQ(std::string::npos, fromString.find("E:"));
  TestTemp::Dir d("psscan");
  const std::string path = d / "runs.ps";
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(fromString, Tokens(root, PI::FileCreate(root, Str(root, path), 0)));
}

// Tokens taken straight from a stream's buffer read what the character by
// character road reads, and leave the stream where it does: texts over the
// characters that matter to the automaton and lines of common tokens, each
// from a stream that never buffers, from one buffer and from a stream
// refilled a few characters at a time; after every third token one raw
// character is read and shown.
TEST(PSScanner, BufferedTokensAgreeWithCharacterByCharacter) {
  Root root = PSTest::BareRoot();
  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<std::string> texts;
  static const char soup[] = " \t\n\r\f()<>[]{}/%\\#.+-eE0179azAFGz\001\377";
  for (int i = 0; i < 3000; i++) {
    std::string t;
    for (size_t k = 0, n = pick(40); k < n; k++) t += soup[pick(sizeof soup - 1)];
    texts.push_back(t);
  }
  const char *words[] = {"abc", "/abc", "//abc", "-17", "+4", "2147483648", "1.5", ".5e-3", "1e", "16#ff", "8#9",
                         "(s t)", "(a(b)c)", "(a\\nb)", "()", "<4142>", "<414>", "<>", "<41 42>", "<4G>", "{", "}",
                         "{ 1 2 add }", "[", "]", "%c\n", "/", "/ x", "/(", "<<", ">>", "a\001b"};
  const char *ends[] = {" ", "\n", "\r\n", "\r", "\t", ""};
  for (int i = 0; i < 2000; i++) {
    std::string t;
    for (size_t k = 0, n = 1 + pick(12); k < n; k++) t += std::string(words[pick(std::size(words))]) + ends[pick(6)];
    texts.push_back(t);
  }
  auto read = [&](IO::STREAM s) {
    PSObject f = PI::FileFromStream(root, 0, s, nullptr, false);
    std::string out;
    INT e = ErrorOf([&] {
      for (int k = 1;; k++) {
        PSObject o = PI::FileToken(root, f, false);
        if (TypeOf(o) == nullType) break;
        out += Canon(o) + ";";
        if (k % 3 == 0 && !IO::EndOf(s)) out += "c" + std::to_string(static_cast<uint8_t>(IO::GetChar(s))) + ";";
      }
    });
    root->opCount = 0;
    return e < 0 ? out : out + "E:" + ErrorName(static_cast<CARD>(e));
  };
  int mismatches = 0;
  for (const std::string &t : texts) {
    std::string reference = read(TestChunkedStream::StreamOf(t, 0));
    std::string whole = read(PI::FileBodyOf(PI::FileFromString(root, 0, Str(root, t)).file)->stream);
    std::string chunked = read(TestChunkedStream::StreamOf(t, 7));
    if ((whole != reference || chunked != reference) && ++mismatches <= 10)
      ADD_FAILURE() << "text [" << t << "] one by one " << reference << " whole " << whole << " chunked " << chunked;
  }
  EXPECT_EQ(0, mismatches);
}

// A text longer than one counted text (65,535 characters) reaches the
// scanner whole through the chunked test stream, every token and the end.
TEST(PSScanner, ChunkedStreamCarriesLongTexts) {
  Root root = PSTest::BareRoot();
  std::string t;
  for (int i = 0; i < 30000; i++) t += std::to_string(i % 10) + " ";
  t += "end";
  for (INT chunk : {0, 7}) {
    IO::STREAM s = TestChunkedStream::StreamOf(t, chunk);
    PSObject f = PI::FileFromStream(root, 0, s, nullptr, false);
    INT count = 0, sum = 0;
    for (PSObject o = PI::FileToken(root, f, false); TypeOf(o) != nullType; o = PI::FileToken(root, f, false)) {
      if (TypeOf(o) == integerType) sum += IntValue(o);
      count++;
      root->opCount = 0;
    }
    EXPECT_EQ(30001, count) << "chunk " << chunk;
    EXPECT_EQ(135000, sum) << "chunk " << chunk;
    EXPECT_EQ(static_cast<INT>(t.size()), IO::GetIndex(s)) << "chunk " << chunk;
  }
}

// Literals whose nine significant digits, or whose neighbourhood of the
// largest and least REALs, a conversion in single-precision steps misses by
// an ulp or more: each reads as the REAL that strtof gives.
TEST(PSScanner, RealTokensAreTheNearestReal) {
  Root root = PSTest::BareRoot();
  for (const char *t : {"9.17505051", "2.81282193", "7.99489140", "3.14159265", "-3.31128044", "3.4028235e38",
                        "-3.4028235e38", "1.17549435e-38", "1e-45", "7e-46", "1.0e39", "299792458.0", ".000123456789",
                        "123456789012e-20", "0.1"}) {
    PI::StringTokenResult r = PI::StringToken(root, Str(root, t));
    ASSERT_EQ(realType, TypeOf(r.token)) << t;
    EXPECT_EQ(RealBits(std::strtof(t, nullptr)), RealBits(RealValue(r.token))) << t;
  }
}

TEST(PSScanner, RealTokensAgreeWithAModel) {
  Root root = PSTest::BareRoot();
  std::mt19937 rng(13);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<std::string> texts;
  for (int i = 0; i < 100000; i++) {
    int digits = pick(1, 12);
    std::string t = pick(0, 3) == 0 ? "-" : "";
    int point = pick(0, digits);
    for (int d = 0; d < digits; d++) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + pick(0, 9));
    }
    if (point == digits) t += '.';
    if (pick(0, 2) == 0) t += "e" + std::to_string(pick(-45, 40));
    texts.push_back(t);
  }
  std::ostringstream in;
  for (const std::string &t : texts) in << t << "\n";
  std::vector<std::string> model = PSTest::RunLines(PSTest::Model("realtoken"), in.str());
  ASSERT_EQ(texts.size(), model.size());
  int differ = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    PI::StringTokenResult r = PI::StringToken(root, Str(root, texts[i]));
    ASSERT_EQ(realType, TypeOf(r.token)) << texts[i];
    char bits[16];
    std::snprintf(bits, sizeof bits, "%08x", RealBits(RealValue(r.token)));
    if (model[i] != bits && differ++ < 10) ADD_FAILURE() << texts[i] << ": " << bits << " vs " << model[i];
  }
  EXPECT_EQ(0, differ);
}

}  // namespace
