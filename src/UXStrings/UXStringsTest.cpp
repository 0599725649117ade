/*
 * Tests the conversions between ropes, texts and host strings, the scratch pool, and the procedure
 * conversions. The pool is shared by the whole process, so the scratch test compares counters with
 * their earlier values and releases what it borrows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RefText.h"
#include "UXProcs.h"
#include "UXStrings.h"
#include "RopePackage.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(UXProcsImpl));

namespace {

using namespace UXStrings;

std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

TEST(UXStrings, CreateFromRopesTextsAndNil) {
  CString e = Create(nullptr);
  EXPECT_EQ(e[0], 0);
  CString abc = Create(Rope::FromCString("abc"));
  EXPECT_STREQ(abc, "abc");
  EXPECT_EQ(abc[3], 0);
  ROPE cat = Rope::Concat(Rope::FromCString("ab"), Rope::FromCString("cd"));
  EXPECT_STREQ(Create(cat), "abcd");
  Rope::REFTEXT t = RefText::New(10);
  t = RefText::AppendRope(t, Rope::FromCString("text"));
  EXPECT_STREQ(Create(t), "text");
  EXPECT_EQ(ViewRefText(t), t->text);
  // A heap object that is neither a rope nor a text, to reach the error in LengthOf.
  struct Other {
    INT x;
  };
  REF other = ZM::New<Other>();
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] { Create(other); }));
  char buf[8];
  CopyRefToString(Rope::FromCString("xy"), buf);
  EXPECT_STREQ(buf, "xy");
  // NIL must still write the NUL, replacing the x left by the copy before.
  CopyRefToString(nullptr, buf);
  EXPECT_EQ(buf[0], 0);
}

TEST(UXStrings, ToRope) {
  EXPECT_EQ(ToRope(nullptr), nullptr);
  EXPECT_EQ(ToRope(""), nullptr);
  EXPECT_EQ(Str(ToRope("abcdef", 3)), "abc");
  EXPECT_EQ(Str(ToRope("abcdef")), "abcdef");
  // The NUL at index 2 ends the rope before the limit of 10 does, so c is not reached.
  char withNul[] = {'a', 'b', 0, 'c', 0};
  EXPECT_EQ(Str(ToRope(withNul, 10)), "ab");
}

TEST(UXStrings, ScratchPoolTakeoverAndLargeRequests) {
  Counters before = GetCounters();
  CString held[9];
  // Requests of 50 fall in the class of 100, which starts with eight strings, so the ninth finds
  // none free.
  for (int i = 0; i < 9; i++) {
    held[i] = ObtainScratch(50);
    std::strcpy(held[i], ("s" + std::to_string(i)).c_str());
  }
  // The ninth took over the first one's node with a fresh string; the first
  // borrower's string is unchanged.
  EXPECT_STREQ(held[0], "s0");
  EXPECT_EQ(GetCounters().takeovers - before.takeovers, 1);
  for (int i = 0; i < 9; i++) ReleaseScratch(held[i]);
  EXPECT_STREQ(held[0], "s0");  // no longer pooled: ignored
  CString big = ObtainScratch(600);
  EXPECT_EQ(GetCounters().tooLarge - before.tooLarge, 1);
  ReleaseScratch(big);  // ignored
  big[0] = 'x';
  CString s = CreateScratch(Rope::FromCString("scratch"));
  EXPECT_STREQ(s, "scratch");
  ReleaseScratch(s);
  // Release clears the first byte at once, although s still points at the string.
  EXPECT_EQ(s[0], 0);
  // Writing a released scratch string is found by the next borrower.
  s[0] = 'x';
  CString again = nullptr;
  bool raised = false;
  // A released node goes to the head of the free list and is the next one borrowed, so the written
  // string turns up well within ten tries.
  for (int i = 0; i < 10 && !raised; i++) {
    raised = ZM::Catches(ScratchInUse, [&] { again = ObtainScratch(10); });
    if (!raised) ReleaseScratch(again);
  }
  EXPECT_TRUE(raised);
  // The raise left the node in the in-use list. With its first byte zero again, this release
  // returns it to the pool in a usable state.
  s[0] = 0;
  ReleaseScratch(s);
}

void SomeHostFunction() {}

TEST(UXProcs, RoundTripAndErrors) {
  EXPECT_EQ(UXProcs::FromMorvaProc(nullptr), 0u);
  EXPECT_EQ(UXProcs::ToMorvaProc(0), nullptr);
  WORD fp = reinterpret_cast<WORD>(&SomeHostFunction);
  ZM_Proc p = UXProcs::ToMorvaProc(fp);
  ASSERT_NE(p, nullptr);
  // The second call finds the table entry made by the first, so the descriptors are identical, not
  // just equal in content.
  EXPECT_EQ(UXProcs::ToMorvaProc(fp), p);
  EXPECT_EQ(UXProcs::FromMorvaProc(p), fp);
  // Setting the low bit makes the address no multiple of 4, and such an address is never in the
  // table, so the lookup fails and the check raises.
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] { UXProcs::ToMorvaProc(fp | 1); }));
  // Built by hand, because ToMorvaProc makes only ordinary descriptors.
  ZM_Proc nested = ZM::New<ZM_ProcDescriptor>();
  nested->code.store(fp);
  nested->kind.store(ZM_PROC_NESTED);
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] { UXProcs::FromMorvaProc(nested); }));
}

}  // namespace

