// NEW puts the header in front of the referent, NARROW checks the type, the
// registry hands out stable indexes, and objects survive collection through
// a REF that points past the header.
#include <gc.h>
#include <gtest/gtest.h>

#include "Checksum.h"
#include "Morva.h"

namespace {

struct Node {
  Node *next;
  INT value;
};
struct Leaf {
  static constexpr const char *kTypeString = "Test.Leaf";
  INT x;
};

class SafeStorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZM_StartCollector(); }
};

TEST_F(SafeStorageTest, NewWritesHeaderAndClears) {
  Node *n = ZM::New<Node>();
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(nullptr, n->next);
  EXPECT_EQ(0, n->value);
  ZM_RefHeader *h = ZM_HeaderOf(n);
  EXPECT_EQ((uintptr_t)ZM::TypeOf<Node>(), h->type);
  EXPECT_NE(nullptr, h->site);
  EXPECT_EQ(GC_base(n), (void *)h);
  EXPECT_EQ(ZM::TypeOf<Node>(), ZM_GetReferentType(n));
  EXPECT_EQ(0, ZM_GetReferentType(nullptr));
  unsigned char *u = static_cast<unsigned char *>(ZM_NewUntracedObject(100, ZM::TypeOf<Leaf>()));
  for (int i = 0; i < 100; i++) ASSERT_EQ(0, u[i]);
  EXPECT_EQ(ZM::TypeOf<Leaf>(), ZM_GetReferentType(u));
}

TEST_F(SafeStorageTest, RegistryGivesEqualIndexesForEqualStrings) {
  ZM_TypeIndex a = ZM_GetTypeIndexN("Test.Same", 9);
  EXPECT_GE(a, 4);
  EXPECT_EQ(a, ZM_GetTypeIndexN("Test.Same", 9));
  EXPECT_NE(a, ZM_GetTypeIndexN("Test.Samf", 9));
  EXPECT_EQ(ZM_GetTypeIndexN("Test.Leaf", 9), ZM::TypeOf<Leaf>());
  size_t n = 0;
  const char *s = ZM_TypeStringFromType(a, &n);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("Test.Same", std::string(s, n));
  EXPECT_EQ(nullptr, ZM_TypeStringFromType(0, &n));
  ZM_TypeIndex t = 0;
  EXPECT_FALSE(ZM_FindTypeFromTypeString("Test.Never", 10, &t));
  EXPECT_TRUE(ZM_FindTypeFromTypeString("Test.Same", 9, &t));
  EXPECT_EQ(a, t);
  EXPECT_TRUE(ZM::Catches(SafeStorage::UnsupportedTypeOption,
                          [] { ZM_GetTypeIndexN("Test.Opt", 8, 1); }));
}

TEST_F(SafeStorageTest, NarrowPassesNilAndRightTypeAndRaisesOtherwise) {
  Node *n = ZM::New<Node>();
  EXPECT_EQ(n, ZM::Narrow<Node>(n));
  EXPECT_EQ(nullptr, ZM::Narrow<Leaf>(nullptr));
  SafeStorage::NarrowArgs got{};
  intptr_t code = ZM::Catch([&] { ZM::Narrow<Leaf>(n); },
                             [&](const ZM::Raised &r) {
                               if (auto *a = r.ArgsOf(SafeStorage::NarrowFault)) {
                                 got = *a;
                                 return ZM::UnwindWith(3);
                               }
                               return ZM::Reject();
                             }).Code();
  EXPECT_EQ(3, code);
  EXPECT_EQ((REF)n, got.ref);
  EXPECT_EQ(ZM::TypeOf<Leaf>(), got.type);
  EXPECT_TRUE(SafeStorage::IsReferentType(nullptr, ZM::TypeOf<Leaf>()));
  EXPECT_FALSE(ZM::IsType<Leaf>(n));
}

TEST_F(SafeStorageTest, ZonesAllocateAndRejectNegativeSizes) {
  ZM_Zone *z = SafeStorage::GetSystemZone();
  EXPECT_EQ(z, SafeStorage::GetPermanentZone());
  REF r = z->newProc(z, 24, ZM::TypeOf<Node>());
  EXPECT_EQ(ZM::TypeOf<Node>(), ZM_GetReferentType(r));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { z->newProc(z, -1, 0); }));
  ZM_Zone *u = SafeStorage::GetUntracedZone();
  EXPECT_EQ(u, SafeStorage::GetUntracedZone());
  ZM_Zone *uz = UnsafeStorage::GetSystemUZone();
  void *p = uz->newProc(uz, 40, 0);
  EXPECT_EQ(nullptr, ZM_HeaderOf(p)->site);
  EXPECT_EQ(0u, ZM_HeaderOf(p)->type);
  uz->freeProc(uz, p);
}

TEST_F(SafeStorageTest, ReferentSurvivesCollectionThroughInteriorRef) {
  // Only REFs (pointing past the header) keep the chain alive.
  Node *volatile head = nullptr;
  for (int i = 0; i < 1000; i++) {
    Node *n = ZM::New<Node>();
    n->next = head;
    n->value = i;
    head = n;
  }
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 20000; j++) ZM::New<Node>();
    GC_gcollect();
  }
  int count = 0, expect = 999;
  for (Node *n = head; n; n = n->next, expect--) {
    ASSERT_EQ(expect, n->value);
    ASSERT_EQ(ZM::TypeOf<Node>(), ZM_GetReferentType(n));
    count++;
  }
  EXPECT_EQ(1000, count);
}

TEST_F(SafeStorageTest, AllocationHookSeesEveryNew) {
  struct Seen {
    ZM_TypeIndex type = 0;
    size_t size = 0;
    bool untraced = false;
    int calls = 0;
  } seen;
  SafeStorage::SetAllocationHook(
      [](ZM_TypeIndex t, size_t n, bool u, void *d) {
        auto *s = static_cast<Seen *>(d);
        s->type = t;
        s->size = n;
        s->untraced = u;
        s->calls++;
      },
      &seen);
  ZM::New<Node>();
  EXPECT_EQ(ZM::TypeOf<Node>(), seen.type);
  EXPECT_EQ(sizeof(Node), seen.size);
  EXPECT_FALSE(seen.untraced);
  ZM_NewUntracedObject(33, ZM::TypeOf<Leaf>());
  EXPECT_EQ(33u, seen.size);
  EXPECT_TRUE(seen.untraced);
  SafeStorage::SetAllocationHook(nullptr, nullptr);
  ZM::New<Node>();
  EXPECT_EQ(2, seen.calls);
  EXPECT_EQ(17, SafeStorage::SetCollectionInterval(5));
  EXPECT_EQ(5, SafeStorage::SetCollectionInterval(17));
}

TEST_F(SafeStorageTest, CheckProcSignalsNestedProceduresOnly) {
  static const WORD ordinary[2] = {0x1000, 0}, nested[2] = {0x2000, 1};
  int raised = 0;
  const void *seen = nullptr, *back = nullptr;
  ZM::Catch(
      [&] {
        EXPECT_EQ((const void *)ordinary, ZM_CheckProc(ordinary));
        EXPECT_EQ(nullptr, ZM_CheckProc(nullptr));
        back = ZM_CheckProc(nested);
      },
      [&](const ZM::Raised &r) {
        if (auto *a = r.ArgsOf(SafeStorage::UnsafeProcedure)) {
          raised++;
          seen = *a;
          return ZM::Resume();
        }
        return ZM::Reject();
      });
  EXPECT_EQ(1, raised);
  EXPECT_EQ((const void *)nested, seen);
  EXPECT_EQ((const void *)nested, back);
}

TEST_F(SafeStorageTest, TypeStringHashIsTheChecksumOfPaddedUnits) {
  EXPECT_EQ(0u, ZM_TypeStringHash("", 0));
  // "A" -> one unit 0x4100; 0 + 0x4100 rotated = 0x8200.
  EXPECT_EQ(0x8200u, ZM_TypeStringHash("A", 1));
  const char pad[] = {'A', 'B', 'C', 0};
  EXPECT_EQ(Checksum::ComputeChecksum(0, 2, pad, 0), ZM_TypeStringHash("ABC", 3));
}

}  // namespace
