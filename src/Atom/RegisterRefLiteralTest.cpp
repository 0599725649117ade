/*
 * Checks how literals become REFs through creators registered per type. Each test resolves a type
 * index from a type string, builds a counted string on the stack and calls ZM_GetRefLiteral, then
 * looks at the REF or at the error raised. Creators are looked up by type index, so the
 * registration tests use type strings of their own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Atom.h"
#include "AtomPackage.h"
#include "RegisterRefLiteral.h"
#include "RefText.h"
#include "Rope.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage), ZM_TEST_PACKAGE(RegisterRefLiteralImpl));

namespace {

// A literal as an install step holds it: a counted string in static storage.
struct Literal {
  ZM_CountedString cs;
  char more[32];
};
// The count leaves out the terminating NUL: "Failure" gives length and maxLength 7.
Literal Lit(const char *s) {
  Literal l{};
  l.cs.length = l.cs.maxLength = (uint16_t)strlen(s);
  memcpy(l.cs.bytes, s, strlen(s));
  return l;
}

ZM_TypeIndex TypeOf(const char *s) { return ZM_GetTypeIndexN(s, strlen(s)); }

class RefLiterals : public ::testing::Test {};

TEST_F(RefLiterals, AtomsAreUniqueRopesAreDistinct) {
  Literal a = Lit("Failure"), b = Lit("Failure");
  ZM_TypeIndex atomType = TypeOf(Atom::AtomRec::kTypeString);
  // a and b hold equal text at different addresses, so x == y shows that the atom follows from the
  // characters, not from the literal's address.
  REF x = ZM_GetRefLiteral(atomType, &a.cs), y = ZM_GetRefLiteral(atomType, &b.cs);
  EXPECT_EQ(x, y);
  EXPECT_TRUE(Rope::Equal(Atom::GetPName(static_cast<Atom::ATOM>(x)), Rope::FromCString("Failure")));

  ZM_TypeIndex ropeType = TypeOf(Rope::RopeRep::kTypeString);
  // Ropes carry no such uniqueness: each call yields a new object, equal only by content.
  REF r1 = ZM_GetRefLiteral(ropeType, &a.cs), r2 = ZM_GetRefLiteral(ropeType, &b.cs);
  EXPECT_NE(r1, r2);
  EXPECT_TRUE(Rope::Equal(static_cast<Rope::ROPE>(r1), static_cast<Rope::ROPE>(r2)));
  EXPECT_EQ(ZM_GetRefLiteral(ropeType, nullptr), nullptr);

  ZM_TypeIndex textType = TypeOf(Rope::TEXT::kTypeString);
  Rope::TEXT *t = static_cast<Rope::TEXT *>(ZM_GetRefLiteral(textType, &a.cs));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->length, 7);
  EXPECT_EQ(memcmp(t->text, "Failure", 7), 0);
}

// The address is only compared, never dereferenced.
REF Marker(const ZM_CountedString *) { return reinterpret_cast<REF>(0x1000); }

TEST_F(RefLiterals, ASecondCreatorReplacesTheFirst) {
  ZM_TypeIndex type = TypeOf("RefLiteralTest.Custom");
  // This creator returns nullptr, so a result of 0x1000 below can come only from Marker.
  ZM_RegisterRefLiteralCreator(
      [](const ZM_CountedString *) -> REF { return nullptr; }, type);
  ZM_RegisterRefLiteralCreator(Marker, type);
  Literal l = Lit("x");
  EXPECT_EQ(ZM_GetRefLiteral(type, &l.cs), reinterpret_cast<REF>(0x1000));
}

TEST_F(RefLiterals, UnregisteredTypeRaisesWithTypeAndBytes) {
  ZM_TypeIndex type = TypeOf("RefLiteralTest.Unknown");
  Literal l = Lit("y");
  RegisterRefLiteral::ErrorArgs seen{};
  bool raised = false;
  ZM::Catch([&] { ZM_GetRefLiteral(type, &l.cs); return 0; },
             [&](const ZM::Raised &r) {
               // ArgsOf yields null for a different error, which is then rejected rather than
               // counted as the expected one.
               if (const RegisterRefLiteral::ErrorArgs *a = r.ArgsOf(RegisterRefLiteral::Error)) {
                 seen = *a;
                 raised = true;
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  ASSERT_TRUE(raised);
  EXPECT_EQ(seen.type, type);
  // The error carries the caller's own pointer, not a copy of the literal.
  EXPECT_EQ(seen.literal, &l.cs);
}

}  // namespace
