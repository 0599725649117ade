// The file-name template matcher: the documented cases, random templates and
// names against the host's fnmatch, and many stars against a long name.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "PS2Interpreter.h"

namespace {

namespace PI = PS2Interpreter;

bool M(const std::string &t, const std::string &n) { return PI::MatchChars(t.data(), t.size(), n.data(), n.size()); }

TEST(PS2Match, DocumentedCases) {
  struct Case {
    const char *tmpl, *name;
    bool match;
  } cases[] = {
      {"a*c", "abbc", true},   {"a*", "a", true},      {"a?c", "ac", false},   {"abc?*", "abc", false},
      {"a\\*c", "a*c", true},  {"a\\*c", "abc", false}, {"", "", true},         {"", "a", false},
      {"*", "", true},         {"**", "abc", true},     {"?", "", false},       {"*?", "", false},
      {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"\\?", "?", true}, {"\\?", "x", false},
      {"ab\\", "ab", false},   {"ab\\", "ab\\", false}, {"*\\", "x\\", false},  {"%os%", "%os%", true},
      {"%*%", "%os%", true},   {"A*", "a", false},      {"*.ps", "x.ps", true}, {"*.ps", "x.PS", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.match, M(c.tmpl, c.name)) << c.tmpl << " / " << c.name;
    EXPECT_EQ(c.match, PI::Match(Rope::FromCString(c.tmpl), Rope::FromCString(c.name))) << c.tmpl;
  }
}

// The host's fnmatch without flags has the same three special characters on
// this alphabet (a trailing backslash matches nothing there too).
TEST(PS2Match, RandomTemplatesAgreeWithFnmatch) {
  std::mt19937 rng(61);
  const char tmplChars[] = {'a', 'b', '*', '?', '\\'};
  int matches = 0;
  for (int i = 0; i < 100000; i++) {
    std::string t, n;
    int tl = static_cast<int>(rng() % 9), nl = static_cast<int>(rng() % 9);
    for (int k = 0; k < tl; k++) t += tmplChars[rng() % 5];
    // Names over the same alphabet (so escaped stars and questions meet themselves).
    for (int k = 0; k < nl; k++) n += tmplChars[rng() % (rng() % 4 == 0 ? 5 : 2)];
    bool expected = fnmatch(t.c_str(), n.c_str(), 0) == 0;
    ASSERT_EQ(expected, M(t, n)) << "template \"" << t << "\" name \"" << n << "\"";
    matches += expected;
  }
  EXPECT_GT(matches, 5000);  // the cases are not all failures
}

// Forty stars against ten thousand characters that never match: a matcher
// that tries every split backtracks beyond any bound; this one is linear in
// each.  The bound below only separates the two (the time is printed).
TEST(PS2Match, ManyStarsStayPolynomial) {
  std::string t;
  for (int i = 0; i < 40; i++) t += "*a";
  t += "b";
  std::string n(10000, 'a');
  auto t0 = std::chrono::steady_clock::now();
  bool r = M(t, n);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(r);
  EXPECT_TRUE(M(t, n + "b"));
  std::printf("40 stars against 10^4 characters: %.3f ms\n", ms);
  EXPECT_LT(ms, 2000.0);
}

}  // namespace
