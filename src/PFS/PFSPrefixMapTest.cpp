/*
 * Exercises the prefix table from both ends: names are translated and looked up through it, and
 * its entries are inserted, replaced, deleted and converted between the list form and the map
 * form. The fixture empties the default table before each test and restores the saved list
 * afterwards, so a test sees just the entries it makes. StandardTable fills that table through the
 * real start-up routine, with the release root passed in the environment. Other tests build
 * separate lists, install a map as the default, or attach a list to the running process to check
 * which table is consulted.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <algorithm>

#include "PFSPrefixMap.h"
#include "PFSTestSupport.h"
#include "ProcessProps.h"
#include "ZMEnviron.h"

using namespace PFSTest;
using PFSPrefixMap::PrefixTableList;

namespace {

PATH N(const char *s) { return PFS::PathFromRope(R(s)); }
std::string Text(PATH p) { return Str(PFSCanonicalNames::UnparseName(p)); }

// Each test starts from an empty default table and leaves it as it was.
class PFSPrefixMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = PFSPrefixMap::FromMapToPTable(PFSPrefixMap::GetMap());
    PFSPrefixMap::SetMapFromPTable(nullptr);
  }
  void TearDown() override { PFSPrefixMap::SetMapFromPTable(saved_); }
  // The plain Unix view's root entry, then the standard entries.
  void StandardTable(const char *root) {
    // A null root removes the variable, so the start-up code falls back to its built-in root.
    if (root != nullptr) setenv("QUILLMARK_8_0_ROOT", root, 1);
    else unsetenv("QUILLMARK_8_0_ROOT");
    ZM_run_MorvaPreBasicsOther();  // the runtime takes the host environment again
    // The start-up code adds no entry for "/", so without this one "/etc/passwd" would match
    // nothing.
    PFSPrefixMap::Insert(N("/"), N("-ux:/"));
    ZM_run_PFSPrefixMapInit();
    // The variable is removed and the environment taken again, so that the root set here does not
    // reach a later test.
    unsetenv("QUILLMARK_8_0_ROOT");
    ZM_run_MorvaPreBasicsOther();
  }
  // In static storage: the collector does not scan the fixture (host heap).
  static inline PrefixTableList saved_ = nullptr;
};

// One name and what its translation must give. The count is one more than the named parts of the
// translation: "/release" becomes "-vux:/opt/q/release", three parts, so 4, while "/ux/" becomes
// "-ux:/", no parts, so 1.
struct TranslateCase {
  const char *name, *full, *fsName, *within, *prefix;
  INT count;
};

TEST_F(PFSPrefixMapTest, StandardEntries) {
  StandardTable("/opt/q");
  // The font directory goes to the build's font root.
  const std::string fontRoot = RASTELLE_FONT_ROOT, fontFull = "-ux:" + fontRoot + "/a/b";
  const std::string fontWithin = fontRoot + "/a/b";
  const INT fontCount = 1 + static_cast<INT>(std::count(fontRoot.begin(), fontRoot.end(), '/'));
  // Some rows pin matching rules: "/Release/x" matches without regard to case, "/release!3/x"
  // misses the "/release" entry because of its version and falls to "/", and a name that already
  // has a view comes back unchanged.
  const TranslateCase cases[] = {
      {"/ux/tmp/x", "-ux:/tmp/x", "-ux", "/tmp/x", "/ux/", 1},
      {"/vux/a", "-vux:/a", "-vux", "/a", "/vux/", 1},
      {"/imagerfonts/a/b", fontFull.c_str(), "-ux", fontWithin.c_str(), "/imagerfonts", fontCount},
      {"/etc/passwd", "-ux:/etc/passwd", "-ux", "/etc/passwd", "/", 1},
      {"/release/x", "-vux:/opt/q/release/x", "-vux", "/opt/q/release/x", "/release", 4},
      {"/Release/x", "-vux:/opt/q/release/x", "-vux", "/opt/q/release/x", "/release", 4},
      {"/Quillmark8.1/y/", "-vux:/opt/q/release/y/", "-vux", "/opt/q/release/y/", "/Quillmark8.1", 4},
      {"/release!3/x", "-ux:/release!3/x", "-ux", "/release!3/x", "/", 1},
      {"-vux:/a", "-vux:/a", "-vux", "/a", "-vux:/", 1},
      {"[s]<d>f", "-ux:/s/d/f", "-ux", "/s/d/f", "/", 1},
  };
  for (const TranslateCase &c : cases) {
    PATH name = N(c.name);
    EXPECT_EQ(Text(PFSPrefixMap::Translate(name)), c.full) << c.name;
    PFSPrefixMap::TranslationResult r = PFSPrefixMap::TranslateAndGetHints(name);
    EXPECT_EQ(Text(r.fullName), c.full) << c.name;
    EXPECT_EQ(Str(r.fsName), c.fsName) << c.name;
    EXPECT_EQ(Text(r.nameWithinFS), c.within) << c.name;
    EXPECT_EQ(Text(r.prefix), c.prefix) << c.name;
    EXPECT_EQ(r.translationCount, c.count) << c.name;
    // a name the file system reports back translates to the client's terms
    // (the back-translation keeps no directory flag)
    PATH back = PFSNames::Cat(r.prefix, PFSNames::SubName(r.nameWithinFS, r.translationCount, Rope::MaxLen, false, false));
    // Cutting the translated parts off and putting the prefix back must give the name asked for.
    // "/Release/x" returns as "/release/x", so the comparison has to ignore case.
    EXPECT_EQ(PFSNames::Compare(PFSNames::EnsureDirectory(back), PFSNames::EnsureDirectory(name), false), PFSNames::Comparison::equal)
        << c.name << " back as " << Text(back);
  }
  EXPECT_EQ(Text(PFSPrefixMap::Lookup(N("/UX/"))), "-ux:/");
  EXPECT_EQ(PFSPrefixMap::Lookup(N("/ux")), nullptr);  // the directory flag counts in lookups
}

TEST_F(PFSPrefixMapTest, DefaultReleaseRoot) {
  // With no variable, "%g/%g" is filled with "/project/quillmark8.1" and "release".
  StandardTable(nullptr);
  EXPECT_EQ(Text(PFSPrefixMap::Translate(N("/morva/a"))), "-vux:/project/quillmark8.1/release/a");
}

// With an empty table the PATH passed in is itself the result, and the hints come from the name's
// first part. A name without parts gives count 0 and no prefix.
TEST_F(PFSPrefixMapTest, UnmatchedNames) {
  PATH rel = N("a/b");
  EXPECT_EQ(PFSPrefixMap::Translate(rel), rel);
  PFSPrefixMap::TranslationResult r = PFSPrefixMap::TranslateAndGetHints(rel);
  EXPECT_EQ(r.fullName, rel);
  EXPECT_EQ(Str(r.fsName), "a");
  EXPECT_EQ(Text(r.prefix), "a/");
  PFSPrefixMap::TranslationResult e = PFSPrefixMap::TranslateAndGetHints(PFSNames::ConstructName(nullptr, true, true));
  EXPECT_EQ(e.translationCount, 0);
  EXPECT_EQ(e.prefix, nullptr);
  EXPECT_EQ(Str(e.fsName), "");
}

TEST_F(PFSPrefixMapTest, LongestMatchWinsAndEqualPrefixesReplace) {
  PFSPrefixMap::Insert(N("/a/"), N("-x:/one/"));
  PFSPrefixMap::Insert(N("/a/b/"), N("-x:/two/"));
  EXPECT_EQ(Text(PFSPrefixMap::Translate(N("/a/b/c"))), "-x:/two/c");
  EXPECT_EQ(Text(PFSPrefixMap::Translate(N("/a/c"))), "-x:/one/c");
  // Differs from "/a/b/" just in case, so it replaces that entry and the number of entries stays
  // 2.
  PFSPrefixMap::Insert(N("/A/B/"), N("-y:/three/"));
  EXPECT_EQ(Text(PFSPrefixMap::Translate(N("/a/b/c"))), "-y:/three/c");
  INT entries = 0;
  for (PrefixTableList t = PFSPrefixMap::FromMapToPTable(PFSPrefixMap::GetMap()); t != nullptr; t = t->next) entries++;
  EXPECT_EQ(entries, 2);
  // the prefix /a (not a directory) and /a/ are different entries; both match /a/c equally far,
  // so the earlier in table order (/a) wins
  PFSPrefixMap::Insert(N("/a"), N("-z:/four"));
  EXPECT_EQ(Text(PFSPrefixMap::Translate(N("/a/c"))), "-z:/four/c");
}

TEST_F(PFSPrefixMapTest, DeleteAndTables) {
  // Insert and Delete return the head of the resulting list, which must be kept: here "/a/" goes
  // in ahead of "/b/".
  PrefixTableList t = PFSPrefixMap::InsertIntoNewPTable(N("/b/"), N("-x:/b/"));
  t = PFSPrefixMap::Insert(N("/a/"), N("-x:/a/"), t);  // becomes the first entry
  t = PFSPrefixMap::Insert(N("/c/"), N("-x:/c/"), t);
  EXPECT_EQ(Text(t->prefix), "/a/");
  PFSPrefixMap::PrefixMap *m = PFSPrefixMap::GetMap(t);
  std::string order;
  for (PFSPrefixMap::PrefixMap *p = m; p != nullptr; p = p->rest) order += Text(p->prefix);
  // The map chain runs opposite to the sorted list, and converting back restores the sorted order.
  EXPECT_EQ(order, "/c//b//a/");
  PrefixTableList rebuilt = PFSPrefixMap::FromMapToPTable(m);
  std::string again;
  for (PrefixTableList e = rebuilt; e != nullptr; e = e->next) again += Text(e->prefix);
  EXPECT_EQ(again, "/a//b//c/");
  EXPECT_EQ(PFSPrefixMap::GetMap(), nullptr);  // the default table is untouched
  PFSPrefixMap::DeleteResult d = PFSPrefixMap::Delete(N("/A/"), t);
  EXPECT_EQ(Text(d.translation), "-x:/a/");
  EXPECT_EQ(Text(d.pTable->prefix), "/b/");
  PFSPrefixMap::DeleteResult none = PFSPrefixMap::Delete(N("/q/"), d.pTable);
  EXPECT_EQ(none.translation, nullptr);
  EXPECT_EQ(none.pTable, d.pTable);
  // the default table
  PFSPrefixMap::SetMap(m);
  EXPECT_EQ(Text(PFSPrefixMap::Lookup(N("/c/"))), "-x:/c/");
  EXPECT_EQ(Text(PFSPrefixMap::Delete(N("/c/")).translation), "-x:/c/");
  EXPECT_EQ(PFSPrefixMap::Lookup(N("/c/")), nullptr);
  // a NIL prefix leaves the table as it is
  PrefixTableList before = PFSPrefixMap::FromMapToPTable(PFSPrefixMap::GetMap());
  PrefixTableList after = PFSPrefixMap::Insert(nullptr, N("/x"));
  EXPECT_EQ(Text(after->prefix), Text(before->prefix));
  EXPECT_EQ(PFSPrefixMap::Lookup(N("/x")), nullptr);
  EXPECT_EQ(PFSPrefixMap::Insert(nullptr, N("/x"), d.pTable), d.pTable);
}

TEST_F(PFSPrefixMapTest, ProcessTableTakesPrecedence) {
  PFSPrefixMap::Insert(N("/a/"), N("-default:/"));
  PrefixTableList own = PFSPrefixMap::InsertIntoNewPTable(N("/a/"), N("-own:/"));
  std::string inside;
  // The list is in force while the enclosed call runs. Translate prefers it, but Insert without a
  // table still goes to the default table, which is why "/b/" is found afterwards and the
  // process's list has one entry.
  ProcessProps::AddPropList(Atom::PutPropOnList(nullptr, PFSPrefixMap::PrefixTableListAtom(), own), [&] {
    inside = Text(PFSPrefixMap::Translate(N("/a/x")));
    PFSPrefixMap::Insert(N("/b/"), N("-b:/"));  // a NIL table changes the default table
  });
  EXPECT_EQ(inside, "-own:/x");
  EXPECT_EQ(Text(PFSPrefixMap::Translate(N("/a/x"))), "-default:/x");
  EXPECT_EQ(Text(PFSPrefixMap::Lookup(N("/b/"))), "-b:/");
  EXPECT_EQ(own->next, nullptr);
}

}  // namespace
