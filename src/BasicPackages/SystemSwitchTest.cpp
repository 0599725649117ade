/*
 * Checks the switch registry through Define, Find and Match. Values are freshly allocated boxes,
 * so pointer equality tells which definition is in force. The registry is shared by the whole
 * process and switches stay defined after a test, so each test uses group names of its own.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SystemSwitch.h"

namespace {

BootSupport::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
ROPE R(const char *s) { return Rope::FromCString(s); }
std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
struct Box {
  INT v;
  static constexpr const char *kTypeString = "SystemSwitchTest.Box";
};
REF B(INT v) {
  Box *b = ZM::New<Box>();
  b->v = v;
  return b;
}

TEST(SystemSwitch, DefineFindReplaceRemove) {
  EXPECT_EQ(SystemSwitch::Find(A("NoGroup"), A("none")), nullptr);
  REF one = B(1), two = B(2);
  SystemSwitch::Define(A("Raster"), A("bandHeight"), one, R("rows per band"));
  EXPECT_EQ(SystemSwitch::Find(A("Raster"), A("bandHeight")), one);
  EXPECT_EQ(SystemSwitch::Find(A("Raster"), A("other")), nullptr);
  // Defining again replaces the value and its documentation.
  SystemSwitch::Define(A("Raster"), A("bandHeight"), two, R("band rows"));
  EXPECT_EQ(SystemSwitch::Find(A("Raster"), A("bandHeight")), two);
  // Find gives only the value, so the documentation is read back through Match with patterns that
  // name one switch exactly.
  std::string doc;
  SystemSwitch::Match(R("Raster"), R("bandHeight"),
                      [&](BootSupport::ATOM, BootSupport::ATOM, REF, ROPE d) { doc = Str(d); }, true);
  EXPECT_EQ(doc, "band rows");
  SystemSwitch::Define(A("Raster"), A("bandHeight"), nullptr, nullptr);
  EXPECT_EQ(SystemSwitch::Find(A("Raster"), A("bandHeight")), nullptr);
}

TEST(SystemSwitch, MatchPatternsAndCase) {
  SystemSwitch::Define(A("MatchFonts"), A("cacheSize"), B(1), R("a"));
  SystemSwitch::Define(A("MatchFonts"), A("cacheLimit"), B(2), R("b"));
  SystemSwitch::Define(A("MatchColor"), A("gamma"), B(3), R("c"));
  // A multiset keeps duplicates, so a switch reported twice would show up as a count of 2.
  std::multiset<std::string> seen;
  auto collect = [&](BootSupport::ATOM ma, BootSupport::ATOM mi, REF, ROPE) {
    seen.insert(Str(Atom::GetPName(ma)) + "." + Str(Atom::GetPName(mi)));
  };
  SystemSwitch::Match(R("*"), R("*"), collect, true);
  // The pattern * also matches switches defined elsewhere in the process, so only the three known
  // names are counted, not the whole set.
  for (const char *s : {"MatchFonts.cacheSize", "MatchFonts.cacheLimit", "MatchColor.gamma"})
    EXPECT_EQ(seen.count(s), 1u) << s;
  seen.clear();
  SystemSwitch::Match(R("Match*"), R("cache*"), collect, true);
  EXPECT_EQ(seen, (std::multiset<std::string>{"MatchFonts.cacheLimit", "MatchFonts.cacheSize"}));
  seen.clear();
  // With case_ true the lower-case pattern must not match MatchColor; the same group pattern finds
  // it below with case_ false.
  SystemSwitch::Match(R("matchcolor"), R("*"), collect, true);
  EXPECT_TRUE(seen.empty());
  SystemSwitch::Match(R("matchcolor"), R("GAMMA"), collect, false);
  EXPECT_EQ(seen, (std::multiset<std::string>{"MatchColor.gamma"}));
}

}  // namespace
