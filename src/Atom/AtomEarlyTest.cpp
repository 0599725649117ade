// Atoms asked for before the package's run step: the entry points start the
// module themselves.
#include <gtest/gtest.h>

#include "Atom.h"
#include "AtomPackage.h"
#include "RopePackage.h"
#include "RopeTestSupport.h"
#include "ZM_TestPackages.h"

// The atom package is installed but its run step never runs.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage),
                 ZM_TestPackage{"AtomPackage", &ZM_install_AtomPackage, nullptr});

namespace {

TEST(AtomEarly, EntryPointsStartTheModule) {
  Atom::ATOM a = Atom::MakeAtom(RopeTest::R("early"), 0, Rope::MaxLen);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Atom::MakeAtom(RopeTest::R("early"), 0, Rope::MaxLen), a);
  EXPECT_NE(Atom::EmptyAtom(), nullptr);
  EXPECT_EQ(Atom::MakeAtom(nullptr, 0, Rope::MaxLen), Atom::EmptyAtom());
  bool seen = false;
  Atom::MapAtoms([&](Atom::ATOM x) { seen = seen || x == a; });
  EXPECT_TRUE(seen);
}

}  // namespace
