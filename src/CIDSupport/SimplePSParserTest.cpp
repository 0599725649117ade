// The simple PostScript parser: tokens, numbers, strings, brackets and
// dictionaries as tables of texts and what they read as.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IO.h"
#include "SimplePSParser.h"

namespace {

using namespace SimplePSParser;

std::string Str(ROPE r) {
  std::string out;
  for (INT i = 0; i < Rope::Length(r); i++) out += Rope::Fetch(r, i);
  return out;
}

std::string Chars(Object s) { return std::string(reinterpret_cast<const char *>(Bytes(s)), Length(s)); }

// A token in a short text form: i:5, r:0.5, n:x (executable name), /x,
// s:(bytes), [..] {..} <<..>>, null, true/false, or "syntax"/"end".
std::string Show(Object o) {
  switch (KindOf(o)) {
    case Kind::null: return "null";
    case Kind::integer: return "i:" + std::to_string(o->i);
    case Kind::real: {
      char b[32];
      snprintf(b, sizeof b, "r:%g", static_cast<double>(o->r));
      return b;
    }
    case Kind::boolean: return o->i ? "true" : "false";
    case Kind::name: return (IsExecutable(o) ? "n:" : "/") + Chars(NameString(o));
    case Kind::string: return "s:(" + Chars(o) + ")";
    case Kind::array: {
      std::string out = IsExecutable(o) ? "{" : "[";
      for (CARD i = 0; i < Length(o); i++) out += (i ? " " : "") + Show(Elements(o)[i]);
      return out + (IsExecutable(o) ? "}" : "]");
    }
    case Kind::dict: return "<<" + std::to_string(static_cast<DictTableRep *>(o->ref)->count) + ">>";
    default: return "?";
  }
}

std::vector<std::string> Tokens(const std::string &text) {
  Handle h = Create(IO::RIS(Rope::FromChars([&](Rope::PutCharType put) {
    for (char c : text) put(c);
  })));
  std::vector<std::string> out;
  for (int i = 0; i < 100; i++) {
    Object o = GetToken(h);
    if (o == nullptr) {
      out.push_back(h->status == 1 ? "end" : h->status == 2 ? "syntax" : "status" + std::to_string(h->status));
      return out;
    }
    out.push_back(Show(o));
  }
  return out;
}

// The statuses only (no printing of deeply nested arrays): "token" per token,
// then "end" or "syntax".
std::string Statuses(const std::string &text) {
  Handle h = Create(IO::RIS(Rope::FromChars([&](Rope::PutCharType put) {
    for (char c : text) put(c);
  })));
  std::string out;
  while (GetToken(h) != nullptr) out += "token ";
  return out + (h->status == 1 ? "end" : h->status == 2 ? "syntax" : "?");
}

std::string Join(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

TEST(SimplePSParser, TokensReadAsTheyShould) {
  const struct {
    const char *text;
    const char *tokens;
  } cases[] = {
      {"/a/b", "/a /b end"},
      {"//x", "/x end"},
      {".5 -.5", "n:.5 r:-0.5 end"},
      {"1-2", "i:1 i:-2 end"},
      {"- +", "i:0 i:0 end"},
      {"2147483647 2147483648", "i:2147483647 r:2.14748e+09 end"},
      {"-2147483648 -2147483649 4294967296", "i:-2147483648 r:-2.14748e+09 r:4.29497e+09 end"},
      {"16#FF 8#777 36#Z 16#FFFFFFFF", "i:255 i:511 i:35 i:-1 end"},
      {"16#1FFFFFFFF", "syntax"},
      {"37#1", "syntax"},
      {"-16#F", "syntax"},
      {"16#FG", "syntax"},
      {"16#F.5", "i:15 n:.5 end"},
      {"1E ", "syntax"},
      {"1E5 1.5e-1", "r:100000 r:0.15 end"},
      {"(a(b)c) (\\101) (\\q) (a\\nb)", "s:(a(b)c) s:(A) s:(q) s:(a\nb) end"},
      {"(\\400)", "syntax"},
      {"(abc", "syntax"},
      {"<41 42> <4142> <414>", "s:(AB) s:(AB) s:(A) end"},
      {"<4G>", "syntax"},
      {"<>", "syntax"},
      {"<~abc~>", "syntax"},
      {"[1 [2] (x)] {1 2}", "[i:1 [i:2] s:(x)] {i:1 i:2} end"},
      {"<< /a 1 /b 2 >>", "<<2>> end"},
      {"<< /a 1 /a 2 >>", "<<1>> end"},
      {"<< /a >>", "syntax"},
      {"[1 }", "syntax"},
      {"[1 2", "syntax"},
      {")", "syntax"},
      {">", "syntax"},
      {"abc", "n:abc end"},
      {"a%comment\nb", "n:a n:b end"},
      {"x\x80", "n:x syntax"},
      {"~a #b \\c", "n:~a n:#b n:\\c end"},
      {"12abc", "i:12 n:abc end"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.tokens, Join(Tokens(c.text))) << c.text;
}

TEST(SimplePSParser, LimitsOfTokensAndNesting) {
  // A number of 256 characters reads, one of 257 does not.
  EXPECT_EQ("i:0 end", Join(Tokens(std::string(256, '0'))));
  EXPECT_EQ("syntax", Join(Tokens(std::string(257, '0'))));
  // Brackets nest 1000 deep, not deeper; a million opening brackets end at
  // the limit quickly.
  EXPECT_EQ("token end", Statuses(std::string(1000, '[') + std::string(1000, ']')));
  EXPECT_EQ("syntax", Statuses(std::string(1001, '[') + std::string(1001, ']')));
  EXPECT_EQ("syntax", Statuses(std::string(1000000, '[')));
  EXPECT_EQ("syntax", Statuses(std::string(1000000, '<') ));
  // A long string is assembled whole.
  std::string big(100000, 'x');
  EXPECT_EQ("s:(" + big + ") end", Join(Tokens("(" + big + ")")));
}

TEST(SimplePSParser, DictionariesFindByTextAndByKey) {
  Object d = DictCreate(2);
  DictPut(d, NameFromChars("Registry", false), IntegerObject(1));
  Rope::REFTEXT t = Rope::NewText(8);
  memcpy(t->text, "Ordering", 8);
  DictPut(d, StringFromText(t), IntegerObject(2));
  DictPut(d, IntegerObject(1), IntegerObject(3));
  EXPECT_EQ(1, DictGetChars(d, "Registry")->i);
  EXPECT_EQ(2, DictGetChars(d, "Ordering")->i);  // a string key found by text
  EXPECT_EQ(2, DictGet(d, NameFromChars("Ordering", true))->i);  // name and string keys are one key
  EXPECT_EQ(3, DictGet(d, IntegerObject(1))->i);
  // The integer 1 and the real 1.0 are Eq but hash apart.
  EXPECT_TRUE(Eq(IntegerObject(1), RealObject(1.0f)));
  EXPECT_EQ(nullptr, DictGet(d, RealObject(1.0f)));
  // A NIL value removes.
  DictPut(d, IntegerObject(1), nullptr);
  EXPECT_EQ(nullptr, DictGet(d, IntegerObject(1)));
  EXPECT_EQ(2u, static_cast<DictTableRep *>(d->ref)->count);
  static_cast<DictTableRep *>(d->ref)->readOnly = true;
  std::string message;
  EXPECT_TRUE(ZM::Catch([&] { DictPut(d, IntegerObject(5), IntegerObject(5)); },
                        [&](const ZM::Raised &r) {
                          if (const ErrorArgs *a = r.ArgsOf(Error)) {
                            message = Str(a->message);
                            return ZM::UnwindWith(1);
                          }
                          return ZM::Reject();
                        })
                  .Unwound());
  EXPECT_EQ("readOnly Dict", message);
}

TEST(SimplePSParser, NameEndsAtTheEndOfInput) {
  Handle h = Create(IO::RIS(Rope::FromCString("abc")));
  Object o = GetToken(h);
  ASSERT_NE(nullptr, o);
  EXPECT_EQ("n:abc", Show(o));
  EXPECT_EQ(nullptr, GetToken(h));
  EXPECT_EQ(1, h->status);
  // Not a parser.
  h->state = nullptr;
  EXPECT_EQ(nullptr, GetToken(h));
  EXPECT_EQ(4, h->status);
}

TEST(SimplePSParser, PutObjPrintsWithinItsLimits) {
  Handle h = Create(IO::RIS(Rope::FromCString("[1 /a (x\\001) {b} << /k 2.5 >> null]")));
  Object o = GetToken(h);
  ASSERT_NE(nullptr, o);
  IO::STREAM out = IO::ROS();
  PutObj(out, o, (2u << 24) | (2u << 16) | 32);
  EXPECT_EQ("[ 1 /a (x\\001) { b } << /k 2.5 >> null ]", Str(IO::RopeFromROS(out)));
  // Dictionaries one level down are cut at depth 1; no array depth prints
  // no elements.
  out = IO::ROS();
  PutObj(out, o, (2u << 24) | (1u << 16) | 32);
  EXPECT_EQ("[ 1 /a (x\\001) { b } <<...>> null ]", Str(IO::RopeFromROS(out)));
  out = IO::ROS();
  PutObj(out, o, 0);
  EXPECT_EQ("[ ... ]", Str(IO::RopeFromROS(out)));
}

}  // namespace
