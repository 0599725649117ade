// The font environment over a fixture tree: the files it lists for "*",
// "**" and a directory pattern, checked against what find(1) shows with a
// font extension less the files it skips (too deep, under "internal" or
// "SOURCE", PostScript without the marker line); stopping; the marker test.
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "ImagerFontEnvironment.h"
#include "ImagerFontTestSupport.h"

namespace {

using namespace fonttest;

struct Fixture : ::testing::Test {
  std::string root = MakeRoot();
  // name below the root -> the marker status of ".ps" files does not matter
  void SetUp() override {
    SetFontRoot(root);
    for (const char *f : {"top.fd", "notes.txt", "UPPER.PSF", "x.psf-gq", "y.cd-300", "z.cd-bitmaps",
                          "zenth/ps/times.psf", "a/deep2.t0", "a/b/deep3.ac", "a/b/c/deep4.cd",
                          "a/b/c/d/deep5.ks", "a/b/c/d/e/deep6.gf", "internal/hidden.fd",
                          "a/SOURCE/src.fd", "a/Internal/shown.icfk", "a/b/strike.strike", "fis.fis",
                          "icf.icffile", "psf.psf"})
      WriteFile(root + f, "font");
    WriteFile(root + "zenth/ps/marked.ps", "%!PS-Adobe-3.0\n%  ok to list this file\nshowpage\n");
    WriteFile(root + "zenth/ps/blank.ps", "\n%%Title: x\n\n%  ok to list this file\n");
    WriteFile(root + "zenth/ps/late.ps", "%!PS-Adobe-3.0\nshowpage\n%  ok to list this file\n");
    WriteFile(root + "zenth/ps/other.ps", "%!PS-Adobe-3.0\n%  OK to list this file\n");
    WriteFile(root + "a/b/c/d/e/marked6.ps", "%  ok to list this file\n");
  }

  std::map<std::string, std::string> List(const char *pattern, int stopAfter = 0) {
    std::map<std::string, std::string> found;
    int calls = 0;
    ImagerFontEnvironment::Enumerate(R(pattern), [&](ROPE name, Atom::ATOM format) -> BOOL {
      calls++;
      EXPECT_TRUE(found.emplace(S(name), S(Atom::GetPName(format))).second) << S(name);
      return stopAfter > 0 && calls >= stopAfter;
    });
    return found;
  }

  // find(1)'s plain files with a font extension (first match, case kept),
  // as name below the root -> format.
  std::map<std::string, std::string> Find() {
    static const char *const kExt[] = {"fd", "icfk", "psf-gq", "psf", "icffile", "fis", "ks", "strike",
                                       "cd", "cd-bitmaps", "cd-300", "ac", "gf", "t0", "ps"};
    std::map<std::string, std::string> out;
    FILE *p = popen(("find " + root + " -type f").c_str(), "r");
    char line[4096];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
      std::string f(line);
      f.erase(f.find_last_not_of('\n') + 1);
      f = f.substr(root.size());
      for (const char *e : kExt) {
        std::string suffix = std::string(".") + e;
        if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
          out[f.substr(0, f.size() - suffix.size())] = e;
          break;
        }
      }
    }
    if (p != nullptr) pclose(p);
    return out;
  }
};

TEST_F(Fixture, ListsWhatFindShowsLessTheSkippedFiles) {
  std::map<std::string, std::string> all = Find();
  ASSERT_EQ(all.size(), 22u);
  for (const char *unmarked : {"zenth/ps/late", "zenth/ps/other"}) all.erase(unmarked);

  std::map<std::string, std::string> deep = all;  // "**": every level, every directory
  EXPECT_EQ(List("**"), deep);

  std::map<std::string, std::string> shallow = all;  // "*": four levels, no internal or SOURCE
  for (const char *skipped : {"a/b/c/d/deep5", "a/b/c/d/e/deep6", "a/b/c/d/e/marked6",
                              "internal/hidden", "a/SOURCE/src"})
    shallow.erase(skipped);
  EXPECT_EQ(List("*"), shallow);
  EXPECT_EQ(shallow.at("x"), "psf-gq");
  EXPECT_EQ(shallow.at("a/Internal/shown"), "icfk");
  EXPECT_EQ(shallow.at("zenth/ps/blank"), "ps");

  // A directory pattern: the search goes to the lower-cased directory.
  EXPECT_EQ(List("Zenth/PS/*"), (std::map<std::string, std::string>{
                                    {"zenth/ps/times", "psf"}, {"zenth/ps/marked", "ps"},
                                    {"zenth/ps/blank", "ps"}}));
  EXPECT_EQ(List("Zenth/PS/T*"), (std::map<std::string, std::string>{{"zenth/ps/times", "psf"}}));
  EXPECT_TRUE(List("nothing/here/*").empty());
}

TEST_F(Fixture, ManySlashesRaiseTheDepthLimit) {
  // Four slashes: the limit is 7, so five levels below the root are entered.
  std::map<std::string, std::string> got = List("a/b/c/d/*");
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"a/b/c/d/deep5", "ks"},
                                                     {"a/b/c/d/e/deep6", "gf"},
                                                     {"a/b/c/d/e/marked6", "ps"}}));
}

TEST_F(Fixture, AnActionAnsweringTrueStopsTheWholeWalk) {
  EXPECT_EQ(List("**", 1).size(), 1u);
  EXPECT_EQ(List("a/*", 2).size(), 2u);
}

TEST(FontEnvironment, MagicLine) {
  EXPECT_EQ(S(*ImagerFontEnvironmentExtras::MagicLine()), "%  ok to list this file");
  const struct {
    const char *text;
    bool found;
  } cases[] = {{"%!PS\n%  ok to list this file\n", true},
               {"\n\n%  ok to list this file", true},
               {"%!PS\nx\n%  ok to list this file\n", false},
               {"%!PS\n%  ok to list this file \n", false},
               {"", false},
               {"%!PS\n%%EOF\n", false}};
  for (auto c : cases)
    EXPECT_EQ(ImagerFontEnvironmentExtras::ShowMeMagicLineFound(IO::RIS(R(c.text))), c.found) << c.text;
}

}  // namespace
