// Glyph names and codes: the built-in table's cases, the funny-name rule,
// conflicts, fresh codes for unknown names, the enumeration, and every glyph
// name that the Latin URW Type 1 fonts encode (read from their AFM files).
#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CharCodeConvert.h"
#include "ImagerFontTestSupport.h"

namespace {

using namespace fonttest;
using CharCodeConvert::ZChar;

// The fresh codes come from a counter of the process that only moves on.
// The tests that count them need a process in which none was handed out or
// defined yet (ctest runs each test in its own): run after one another in
// one process, those after the first are skipped.
bool FreshCodesUntouched() {
  bool touched = false;
  CharCodeConvert::Enumerate([&](ZChar c, List::LIST) {
    if ((c >= 0xFE0D && c <= 0xFEFE) || (c >= 0x10100 && c <= 0x101FE)) touched = true;
  });
  return !touched;
}
#define SKIP_UNLESS_FRESH_CODES_UNTOUCHED() \
  if (!FreshCodesUntouched()) GTEST_SKIP() << "needs a process of its own: fresh codes were taken before"

std::vector<std::string> Names(List::LIST l) {
  std::vector<std::string> v;
  for (; l != nullptr; l = l->rest) v.push_back(S(Atom::GetPName(static_cast<Atom::ATOM>(l->first))));
  return v;
}

TEST(CharCodeConvert, BuiltInTableCases) {
  const struct {
    const char *name;
    ZChar code;
  } cases[] = {{"A", 0x41},          {"currency", 0x24}, {"dollar", 0xA4},  {".notdef", 0xF0CA},
               {"fi", 0xF024},       {"bar", 0x7C},      {"a82", 0x7C},     {"space", 0x20},
               {"zcaron", 0xF1F0},   {"a191", 0xEDCA},
               {"graybox", 0xFE0B},  {"largebullet", 0xFE0C}, {"omega", 0x267D}, {"sigma1", 0x2677},
               {"underscore", 0x5F}, {"asciitilde", 0x7E}};
  for (auto c : cases) EXPECT_EQ(CharCodeConvert::ZCharFromName(A(c.name)), c.code) << c.name;
  EXPECT_EQ(S(Atom::GetPName(CharCodeConvert::NameFromZChar(0x7C))), "bar");
  EXPECT_EQ(Names(CharCodeConvert::NamesFromZChar(0x7C)), (std::vector<std::string>{"a82", "bar"}));
  EXPECT_EQ(S(Atom::GetPName(CharCodeConvert::NameFromZChar(0xEECC))), "heart");
  EXPECT_EQ(CharCodeConvert::NameFromZChar(0x7F), nullptr);
  EXPECT_EQ(CharCodeConvert::NamesFromZChar(0x10000), nullptr);

  // The table's size is the built-in one only while no test has defined a
  // code (the definitions test's 0x12345, fresh codes).
  if (!FreshCodesUntouched() || CharCodeConvert::NamesFromZChar(0x12345) != nullptr)
    GTEST_SKIP() << "the table's size needs a process of its own: codes were defined before";
  int codes = 0, names = 0;
  std::set<ZChar> seen;
  CharCodeConvert::Enumerate([&](ZChar code, List::LIST l) {
    codes++;
    names += List::Length(l);
    seen.insert(code);
  });
  EXPECT_EQ(codes, 596);
  EXPECT_EQ(names, 612);
  EXPECT_EQ(seen.size(), 596u);
}

TEST(CharCodeConvert, DefinitionsAndConflicts) {
  // A further name for a code whose only name is funny becomes primary; for
  // 0x41 "A" stays primary.
  CharCodeConvert::Define(0x214C, A("dagger2"));
  EXPECT_EQ(S(Atom::GetPName(CharCodeConvert::NameFromZChar(0x214C))), "dagger2");
  EXPECT_EQ(Names(CharCodeConvert::NamesFromZChar(0x214C)), (std::vector<std::string>{"a87", "dagger2"}));
  CharCodeConvert::Define(0x41, A("Aalt"));
  EXPECT_EQ(S(Atom::GetPName(CharCodeConvert::NameFromZChar(0x41))), "A");
  CharCodeConvert::Define(0x41, A("A"));  // an existing pair: accepted
  CharCodeConvert::Define(0x12345, A("brandnew"));
  EXPECT_EQ(CharCodeConvert::ZCharFromName(A("brandnew")), 0x12345u);

  const struct {
    ZChar code;
    const char *name;
  } conflicts[] = {{0x41, "B"}, {0x9999, "A"}, {ImagerTypeface::nullChar, "nothing"}, {0x42, nullptr}};
  for (auto c : conflicts) {
    CharCodeConvert::ConflictArgs got{0, nullptr};
    Atom::ATOM name = c.name != nullptr ? A(c.name) : nullptr;
    ZM::Catch([&] { CharCodeConvert::Define(c.code, name); },
              [&](const ZM::Raised &r) {
                if (auto *a = r.ArgsOf(CharCodeConvert::Conflict)) {
                  got = *a;
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.name, name);
  }
  EXPECT_EQ(CharCodeConvert::NamesFromZChar(0x9999), nullptr);
  EXPECT_EQ(CharCodeConvert::ConflictError(), &CharCodeConvert::Conflict);
  EXPECT_EQ(CharCodeConvert::CodesExhaustedError(), &CharCodeConvert::CodesExhausted);
  List::LIST before = CharCodeConvert::NamesFromZChar(0x42);
  CharCodeConvert::Redefine(0x42, List::Cons(A("Bee"), nullptr));
  EXPECT_EQ(CharCodeConvert::NamesFromZChar(0x42), before);
}

TEST(CharCodeConvert, FreshCodesForUnknownNames) {
  SKIP_UNLESS_FRESH_CODES_UNTOUCHED();
  EXPECT_EQ(CharCodeConvert::ZCharFromName(A("unknownglyph1")), 0xFE0Du);
  EXPECT_EQ(CharCodeConvert::ZCharFromName(A("unknownglyph1")), 0xFE0Du);
  // A code defined ahead of the counter is skipped.
  CharCodeConvert::Define(0xFE0E, A("takenahead"));
  EXPECT_EQ(CharCodeConvert::ZCharFromName(A("unknownglyph2")), 0xFE0Fu);
  ZChar last = 0;
  for (int i = 3; i <= 241; i++) last = CharCodeConvert::ZCharFromName(A(("unknownglyph" + std::to_string(i)).c_str()));
  EXPECT_EQ(last, 0xFEFEu);
  EXPECT_EQ(CharCodeConvert::ZCharFromName(A("past")), 0x10100u);
  for (int i = 0; i < 254; i++) last = CharCodeConvert::ZCharFromName(A(("more" + std::to_string(i)).c_str()));
  EXPECT_EQ(last, 0x101FEu);
  EXPECT_EQ(CharCodeConvert::ZCharFromName(A("next")), 0x10200u);  // never a code ending in FF
  EXPECT_EQ(S(Atom::GetPName(CharCodeConvert::NameFromZChar(0x10200))), "next");
}

// Takes every fresh code: any later unknown glyph name in the process raises
// CodesExhausted, so it runs only as the process's one test (as ctest runs it).
TEST(CharCodeConvert, CodesExhaustedAfter256TakenCodes) {
  if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1)
    GTEST_SKIP() << "needs a process of its own: it leaves no fresh code for the tests after it";
  SKIP_UNLESS_FRESH_CODES_UNTOUCHED();
  for (ZChar c = 0xFE0D; c <= 0xFEFE; c++) CharCodeConvert::Define(c, A(("t" + std::to_string(c)).c_str()));
  for (ZChar c = 0x10100; c <= 0x101FE; c++) CharCodeConvert::Define(c, A(("u" + std::to_string(c)).c_str()));
  EXPECT_TRUE(ZM::Catches(CharCodeConvert::CodesExhausted, [] { CharCodeConvert::ZCharFromName(A("none")); }));
}

TEST(CharCodeConvert, EveryGlyphTheLatinUrwFontsEncodeIsBuiltIn) {
  SKIP_UNLESS_FRESH_CODES_UNTOUCHED();
  const std::string dir = "/usr/share/fonts/type1/urw-base35/";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  std::set<std::string> glyphs;
  std::regex family("^(Nimbus|URW|C059|P052).*\\.afm$"), charLine("^C (-?[0-9]+) ;.*? N ([^ ;]+) ;");
  int files = 0;
  while (dirent *e = readdir(d)) {
    if (!std::regex_match(e->d_name, family)) continue;
    files++;
    std::ifstream in(dir + e->d_name);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, charLine) && std::stoi(m[1]) >= 0) glyphs.insert(m[2]);
    }
  }
  closedir(d);
  EXPECT_GE(files, 20);
  EXPECT_GE(glyphs.size(), 149u);
  for (const std::string &g : glyphs) {
    ZChar c = CharCodeConvert::ZCharFromName(A(g.c_str()));
    EXPECT_TRUE(List::Memb(A(g.c_str()), CharCodeConvert::NamesFromZChar(c))) << g;
  }
  // No glyph needed a fresh code.
  EXPECT_EQ(CharCodeConvert::ZCharFromName(A("notInAnyUrwFont")), 0xFE0Du);
}

}  // namespace
