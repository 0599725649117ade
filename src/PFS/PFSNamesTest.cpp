#include <gtest/gtest.h>

#include "PFSTestSupport.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "IOPackage.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(ProcessPropsImpl));

using namespace PFSTest;
using PFSNames::Comparison;
using PFSNames::Component;
using PFSNames::Version;
using PFSNames::VersionKind;

namespace {

Component Comp(const char *text, Version v = {}) {
  Rope::ROPE r = R(text);
  return PFSNames::ConstructComponent(r, 0, Rope::Size(r), v);
}

std::string Unparse(PATH p) { return Str(PFSCanonicalNames::UnparseName(p)); }

// A copy of a parsed name without its hint, so unparsing walks the components.
PATH Fresh(PATH p) { return PFSNames::SubName(p, 0, Rope::MaxLen, PFSNames::IsAbsolute(p), PFSNames::IsADirectory(p)); }

TEST(PFSNames, EmptyNamesAndTheRoot) {
  EXPECT_EQ(PFSNames::ComponentCount(nullptr), 0);
  EXPECT_EQ(PFSNames::ComponentCount(PFSNames::EmptyPath()), 0);
  EXPECT_EQ(Describe(PFSNames::EmptyPath()), "RF[]");
  EXPECT_EQ(Describe(Slash("/")), "AD[]");  // one empty component
  EXPECT_EQ(PFSNames::ComponentCount(Slash("/")), 1);
  EXPECT_EQ(Describe(PFSNames::ConstructName(nullptr, true, false)), "AD[]");
  EXPECT_EQ(Describe(PFSNames::ConstructName(nullptr, false, true)), "AD[]");
  PATH x = Slash("/a/b");
  EXPECT_EQ(Describe(PFSNames::SubName(x, 3, 1, false, true)), "AD[]");
  EXPECT_EQ(PFSNames::ComponentCount(PFSNames::SubName(x, 3, 1, false, true)), 0);
  // a NIL base in a lone component becomes the empty rope, so it counts
  Component nilBase{};
  EXPECT_EQ(PFSNames::ComponentCount(PFSNames::ConstructName(PFSNames::Cons(nilBase, nullptr))), 1);
  EXPECT_EQ(PFSNames::ShortName(nullptr).base, nullptr);
  EXPECT_TRUE(PFSNames::IsPath(nullptr));
  EXPECT_TRUE(PFSNames::IsPath(x));
  EXPECT_FALSE(PFSNames::IsPath(R("a")));
  EXPECT_EQ(PFSNames::NarrowPath(x), x);
  EXPECT_TRUE(ZM::Catches(SafeStorage::NarrowFault, [] { PFSNames::NarrowPath(R("a")); }));
}

TEST(PFSNames, ConstructNameInBothOrders) {
  PFSNames::ComponentList *l =
      PFSNames::Cons(Comp("a"), PFSNames::Cons(Comp("b"), PFSNames::Cons(Comp("c", {VersionKind::numeric, 7}), nullptr)));
  EXPECT_EQ(Describe(PFSNames::ConstructName(l, false, false, false)), "RF[a|b|c!7]");
  EXPECT_EQ(Describe(PFSNames::ConstructName(l, true, true, true)), "AD[c!7|b|a]");
  REF hint = R("hint");
  EXPECT_EQ(PFSNames::GetUnparsingHint(PFSNames::ConstructName(l, false, false, false, hint)), hint);
}

struct CompareCase {
  const char *a, *b;
  bool caseSensitive;
  Comparison want;
};

TEST(PFSNames, Compare) {
  const CompareCase cases[] = {
      {"/a/b", "/a/b/", true, Comparison::less},
      {"/a/b/", "/a/b", true, Comparison::greater},
      {"a/b", "/a", true, Comparison::less},
      {"/a", "a/b", true, Comparison::greater},
      {"/x!3", "/x!H", true, Comparison::incomparable},
      {"/A", "/a", false, Comparison::equal},
      {"/A", "/a", true, Comparison::less},
      {"/a", "/a/b", true, Comparison::less},
      {"/a/c", "/a/b/z", true, Comparison::greater},
      {"/x!3", "/x!12", true, Comparison::less},
      {"/x!4000000000", "/x!3", true, Comparison::greater},  // unsigned numbers
      {"/x!H", "/x!h", true, Comparison::equal},
      {"/a/b", "/a/b", true, Comparison::equal},
  };
  for (const CompareCase &c : cases)
    EXPECT_EQ(PFSNames::Compare(Slash(c.a), Slash(c.b), c.caseSensitive), c.want) << c.a << " vs " << c.b;
  EXPECT_EQ(PFSNames::Compare(nullptr, PFSNames::EmptyPath()), Comparison::equal);
}

struct PrefixCase {
  const char *prefix, *name;
  bool isa;
  const char *suffix;  // Describe of the suffix
};

TEST(PFSNames, IsAPrefix) {
  const PrefixCase cases[] = {
      {"/a/b", "/a/b", false, "RF[]"},
      {"/A/", "/a/b/c", true, "RF[b|c]"},
      {"/a", "/a/b", true, "AF[b]"},
      {"/a/b/", "/a/b/c/", true, "RD[c]"},
      {"/a", "a/b", false, "RF[]"},
      {"/a!3", "/a!3/b", true, "AF[b]"},
      {"/a!3", "/a!4/b", false, "RF[]"},
      {"/a!3", "/a/b", false, "RF[]"},
      {"/a/x", "/a/b/c", false, "RF[]"},
  };
  for (const PrefixCase &c : cases) {
    PFSNames::PrefixResult r = PFSNames::IsAPrefix(Slash(c.prefix), Slash(c.name));
    EXPECT_EQ(r.isa, c.isa) << c.prefix << " of " << c.name;
    if (r.isa) EXPECT_EQ(Describe(r.suffix), c.suffix) << c.prefix << " of " << c.name;
    else EXPECT_EQ(r.suffix, nullptr);
  }
  PATH a = Slash("/a");
  // the root with no components is a prefix of every absolute name
  PFSNames::PrefixResult root = PFSNames::IsAPrefix(PFSNames::ConstructName(nullptr, true, true), a);
  EXPECT_TRUE(root.isa);
  EXPECT_EQ(Describe(root.suffix), "RF[|a]");
  // the empty relative prefix gives the name itself
  PFSNames::PrefixResult none = PFSNames::IsAPrefix(nullptr, a);
  EXPECT_TRUE(none.isa);
  EXPECT_EQ(none.suffix, a);
}

TEST(PFSNames, SubdirectoriesOfAPrefix) {
  EXPECT_TRUE(PFSNames::InASubdirectory(Slash("/a/"), Slash("/a/b/c")));
  EXPECT_FALSE(PFSNames::InASubdirectory(Slash("/a/"), Slash("/a/b")));
  EXPECT_FALSE(PFSNames::InASubdirectory(Slash("/a/"), Slash("/a/b/")));
  EXPECT_EQ(PFSNames::FirstSubdirectory(Slash("/a/"), Slash("/a/b")), nullptr);
  PATH f = PFSNames::FirstSubdirectory(Slash("/a/"), Slash("/a/b/c/d"));
  EXPECT_EQ(Describe(f), "AD[|a|b]");
  EXPECT_EQ(Unparse(f), "/a/b/");
}

TEST(PFSNames, Parent) {
  PATH one = Slash("a");
  EXPECT_EQ(Describe(PFSNames::Parent(one)), "RD[]");
  EXPECT_TRUE(ZM::Catches(PFSNames::Error, [] { PFSNames::Parent(nullptr); }));
  EXPECT_TRUE(ZM::Catches(PFSNames::Error, [] { PFSNames::Parent(PFSNames::EmptyPath()); }));
  PATH x = Slash("/a/b/c");
  PATH p = PFSNames::Parent(x);
  EXPECT_EQ(Describe(p), "AD[|a|b]");
  EXPECT_EQ(PFSNames::Parent(x), p);  // cached
  EXPECT_EQ(Describe(PFSNames::Parent(Slash("/"))), "AD[]");
  PATH root0 = PFSNames::ConstructName(nullptr, true, true);
  EXPECT_EQ(Describe(PFSNames::Parent(root0)), "AD[]");
  EXPECT_EQ(PFSNames::Directory(p), p);
  EXPECT_EQ(PFSNames::Directory(x), p);
}

TEST(PFSNames, Cat) {
  PATH dir = Slash("/a/");
  PATH c = PFSNames::Cat(dir, Slash("b"));
  EXPECT_EQ(Describe(c), "AF[|a|b]");
  EXPECT_EQ(PFSNames::Parent(c), dir);
  PATH abs = Slash("/x/y");
  EXPECT_EQ(Describe(PFSNames::Cat(PFSNames::EmptyPath(), abs)), "AF[|x|y]");
  EXPECT_EQ(Describe(PFSNames::Cat(Slash("a/"), PFSNames::EmptyPath())), "RD[a]");
  EXPECT_EQ(Describe(PFSNames::Cat(Slash("/a"), Slash("b/c/"))), "AD[|a|b|c]");
  // the parent recorded for a non-directory left side is its directory form
  PATH c2 = PFSNames::Cat(Slash("/a"), Slash("b"));
  EXPECT_EQ(Describe(PFSNames::Parent(c2)), "AD[|a]");
  // an empty left side: the parent agrees with the result's absolute flag
  EXPECT_EQ(Describe(PFSNames::Parent(PFSNames::Cat(nullptr, Slash("b")))), "RD[]");
  PATH fsOnly = PFSNames::Cat(nullptr, Slash("-vux:"));
  EXPECT_EQ(Describe(fsOnly), "AF[-vux]");
  EXPECT_EQ(Describe(PFSNames::Parent(fsOnly)), "AD[]");
}

TEST(PFSNames, Replace) {
  PATH abc = Slash("a/b/c");
  EXPECT_EQ(Describe(PFSNames::Replace(abc, 1, 1, Slash("x/y"))), "RF[a|x|y|c]");
  PATH with = Slash("z");
  EXPECT_EQ(PFSNames::Replace(abc, 0, 3, with), with);
  EXPECT_EQ(PFSNames::Replace(abc, 0, 99, with), with);
  EXPECT_EQ(PFSNames::Replace(abc, 3, 0, nullptr), abc);
  EXPECT_EQ(Describe(PFSNames::Replace(abc, 3, 0, with)), "RF[a|b|c|z]");
  EXPECT_EQ(Describe(PFSNames::Replace(abc, 0, 2, nullptr)), "RF[c]");
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { PFSNames::Replace(abc, 4, 0, with); }));
}

TEST(PFSNames, BoundsFaults) {
  PATH x = Slash("/a/b");
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { PFSNames::Fetch(x, 3); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { PFSNames::Fetch(x, -1); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { PFSNames::SubName(x, 4, 1); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { PFSNames::ReplaceComponent(x, 3, Comp("q")); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::NilFault, [] { PFSNames::GetUnparsingHint(nullptr); }));
}

TEST(PFSNames, ShortNameOperationsCopyAndShare) {
  PATH x = Slash("/a/b/c!3");
  PATH parent = PFSNames::Parent(x);
  EXPECT_EQ(Str(PFSNames::ShortNameRope(x)), "c");
  PATH s = PFSNames::StripVersionNumber(x);
  EXPECT_EQ(Describe(s), "AF[|a|b|c]");
  EXPECT_EQ(Describe(x), "AF[|a|b|c!3]");  // argument unchanged
  EXPECT_EQ(s->directoryComponents, x->directoryComponents);
  EXPECT_EQ(PFSNames::Parent(s), parent);
  EXPECT_EQ(PFSNames::GetUnparsingHint(s), nullptr);
  EXPECT_EQ(Unparse(s), "/a/b/c");
  PATH h = PFSNames::SetVersionNumber(x, {VersionKind::highest, 0});
  EXPECT_EQ(Unparse(h), "/a/b/c!H");
  PATH r = PFSNames::ReplaceShortName(x, Comp("d", {VersionKind::numeric, 9}));
  EXPECT_EQ(Unparse(r), "/a/b/d!9");
  EXPECT_EQ(PFSNames::Parent(r), parent);
  // replacing an earlier component drops the cached parent and copies the sequence
  PATH e = PFSNames::ReplaceComponent(x, 1, Comp("z"));
  EXPECT_EQ(Unparse(e), "/z/b/c!3");
  EXPECT_EQ(Unparse(x), "/a/b/c!3");
  EXPECT_EQ(Describe(PFSNames::Parent(e)), "AD[|z|b]");
  PATH last = PFSNames::ReplaceComponent(x, 3, Comp("w"));
  EXPECT_EQ(PFSNames::Parent(last), parent);
  EXPECT_EQ(Describe(PFSNames::ReplaceComponent(x, 2, Component{})), "AF[|a||c!3]");
  // a version on the empty name makes one empty component
  EXPECT_EQ(Describe(PFSNames::SetVersionNumber(nullptr, {VersionKind::numeric, 2})), "RF[!2]");
}

TEST(PFSNames, EnsureFlags) {
  PATH d = Slash("/a/");
  EXPECT_EQ(PFSNames::EnsureDirectory(d), d);
  PATH f = Slash("/a/b");
  PATH parent = PFSNames::Parent(f);
  PATH fd = PFSNames::EnsureDirectory(f);
  EXPECT_EQ(Unparse(fd), "/a/b/");
  EXPECT_EQ(PFSNames::Parent(fd), parent);
  PATH rel = Slash("a/b");
  PFSNames::Parent(rel);
  PATH ra = PFSNames::EnsureAbsolute(rel);
  EXPECT_EQ(Describe(ra), "AF[a|b]");
  EXPECT_EQ(ra->parent, nullptr);
  EXPECT_EQ(PFSNames::EnsureAbsolute(f), f);
}

TEST(PFSNames, ExpandName) {
  PATH wd = Slash("/home/u/");
  PATH e = PFSNames::ExpandName(Slash("x/y/"), wd);
  EXPECT_EQ(Describe(e), "AD[|home|u|x|y]");
  EXPECT_EQ(Unparse(e), "/home/u/x/y/");
  PATH abs = Slash("/q");
  EXPECT_EQ(PFSNames::ExpandName(abs, wd), abs);
  PATH rel = Slash("q");
  EXPECT_EQ(PFSNames::ExpandName(rel, Slash("w/")), rel);
}

TEST(PFSNames, Versions) {
  struct {
    Version v;
    const char *text;
  } cases[] = {
      {{VersionKind::numeric, 0}, "!0"},       {{VersionKind::numeric, 4294967295u}, "!4294967295"},
      {{VersionKind::none, 0}, ""},            {{VersionKind::lowest, 0}, "!L"},
      {{VersionKind::highest, 0}, "!H"},       {{VersionKind::next, 0}, ""},
      {{VersionKind::all, 0}, "!*"},
  };
  for (const auto &c : cases) EXPECT_EQ(Str(PFSNames::VersionToRope(c.v)), c.text);
  EXPECT_EQ(PFSNames::CompareVersions({VersionKind::numeric, 1}, {VersionKind::none, 0}), Comparison::incomparable);
  EXPECT_EQ(PFSNames::CompareVersions({VersionKind::all, 1}, {VersionKind::all, 2}), Comparison::equal);
}

struct MapLog {
  std::string s;
};

TEST(PFSNames, MapWalksComponentsAndSeparators) {
  auto comp = [](const Component &c, REF d) { static_cast<MapLog *>(d)->s += "c(" + Str(PFSNames::ComponentRope(c)) + ")"; };
  auto sep = [](BOOL b, REF d) { static_cast<MapLog *>(d)->s += b ? "S" : "s"; };
  MapLog a, b, e;
  PFSNames::Map(Slash("/x/y/"), comp, sep, &a);
  EXPECT_EQ(a.s, "Sc()Sc(x)Sc(y)S");
  PFSNames::Map(Slash("x/y"), comp, sep, &b);
  EXPECT_EQ(b.s, "sc(x)Sc(y)s");
  PFSNames::Map(nullptr, comp, sep, &e);
  EXPECT_EQ(e.s, "s");
}

TEST(PFSNames, FreshCopiesUnparseFromComponents) {
  EXPECT_EQ(Unparse(Fresh(Slash("/a/./b"))), "/a/./b");
  EXPECT_EQ(PFSNames::GetUnparsingHint(Fresh(Slash("/a"))), nullptr);
}

}  // namespace
