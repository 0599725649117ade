// A host allocation that fails while the type registry holds its lock: the
// storage error reaches its catchers once the lock is let go, so a catcher
// that registers a type itself does not find the lock taken, and the
// registry keeps no half-made entry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "SafeStorage.h"
#include "ZMDeclare.h"

namespace {
std::atomic<bool> failHost{false};
}  // namespace

// The binary's host allocations, failing on demand the way the host heap
// does when the address space runs out: the new handler is called, and
// another try made if it returns.  (The library's operator delete frees with
// free.)
void *operator new(std::size_t n) {
  for (;;) {
    if (!failHost.load(std::memory_order_relaxed))
      if (void *p = std::malloc(n != 0 ? n : 1)) return p;
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

namespace {

// Names short enough that their std::string needs no host block: only the
// registry's own entry allocates.
TEST(HostNewFailure, TypeRegistryReportsOutsideItsLock) {
  // Names new on every run: a registered name makes no entry again.
  static int run = 0;
  char fresh[16], other[16];
  snprintf(fresh, sizeof fresh, "HNF.Fresh%d", run % 1000);
  snprintf(other, sizeof other, "HNF.Other%d", run % 1000);
  run++;
  (void)ZM_GetTypeIndexN("HNF.Warm", 8);  // the registry itself made
  ZM_TypeIndex inCatcher = 0;
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        failHost = true;
        (void)ZM_GetTypeIndexN(fresh, strlen(fresh));
        failHost = false;
      },
      [&](const ZM::Raised &r) {
        if (!r.Is(SafeStorage::AllocationFailure)) return ZM::Reject();
        failHost = false;
        inCatcher = ZM_GetTypeIndexN(other, strlen(other));
        return ZM::UnwindWith(1);
      });
  failHost = false;
  ASSERT_TRUE(o.Unwound());
  ZM_TypeIndex later = ZM_GetTypeIndexN(fresh, strlen(fresh));
  EXPECT_NE(inCatcher, later);
  EXPECT_STREQ(other, ZM_TypeStringFromType(inCatcher, nullptr));
  EXPECT_STREQ(fresh, ZM_TypeStringFromType(later, nullptr));
  EXPECT_EQ(later, ZM_GetTypeIndexN(fresh, strlen(fresh)));
}

}  // namespace
