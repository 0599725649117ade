#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "KRT_VD.h"

// Dirty bits can be started once per process, so one fixture maps the
// tracked range for every test in this binary.
namespace {

const size_t kPage = (size_t)sysconf(_SC_PAGESIZE);
const size_t kPages = 16;
uint8_t *heap = nullptr;

// A page outside the tracked range whose faults the earlier handler owns.
uint8_t *outside = nullptr;
volatile int outsideFaults = 0;
void EarlierHandler(int, siginfo_t *info, void *) {
  if (info->si_addr >= outside && info->si_addr < outside + kPage) {
    outsideFaults = outsideFaults + 1;
    mprotect(outside, kPage, PROT_READ | PROT_WRITE);
  }
}

class DirtyBits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;  // set up once, also when the tests run again
    if (started) return;
    started = true;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = EarlierHandler;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, nullptr);
    outside = static_cast<uint8_t *>(
        mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    heap = static_cast<uint8_t *>(mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(heap, MAP_FAILED);
    // Bad page sizes are refused before anything starts.
    EXPECT_EQ(KRT_VD_Start(0, nullptr, 0), -EINVAL);
    EXPECT_EQ(KRT_VD_Start(2, heap, kPages * kPage), -EINVAL);
    EXPECT_EQ(KRT_VD_Start(3, heap, kPages * kPage), -EINVAL);
    uint8_t b;
    EXPECT_EQ(KRT_VD_Get(heap, 1, &b), -EINVAL);  // not started
    ASSERT_EQ(KRT_VD_InitWriteProtectDisabled(heap + 3 * kPage, kPage), 0);  // early lift
    ASSERT_EQ(KRT_VD_Start(kPage, heap, kPages * kPage), 0);
    EXPECT_EQ(KRT_VD_Start(kPage, heap, kPages * kPage), -EINVAL);  // once only
    // Every page starts dirty with one lift; give it back so pages are tracked.
    KRT_VD_WriteProtectEnable(heap, kPages * kPage);
  }
  static std::vector<uint8_t> Bytes(const void *a, size_t len) {
    std::vector<uint8_t> v((len + kPage - 1) / kPage + 1);
    EXPECT_EQ(KRT_VD_Get(a, len, v.data()), 0);
    v.resize((len + kPage - 1) / kPage);
    return v;
  }
};

TEST_F(DirtyBits, ClearThenWriteSetsTheBit) {
  uint8_t *p = heap + 5 * kPage;
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  EXPECT_EQ(Bytes(p, kPage)[0], 0);
  p[10] = 42;  // faults once, marks dirty, restarts
  EXPECT_EQ(p[10], 42);
  EXPECT_EQ(Bytes(p, kPage)[0], 1);
  EXPECT_EQ(Bytes(p + kPage, kPage)[0], 0);
  // Clear reports the marks it clears.
  std::vector<uint8_t> seen(kPages);
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, seen.data()), 0);
  EXPECT_EQ(seen[5], 1);
  EXPECT_EQ(seen[6], 0);
  EXPECT_EQ(Bytes(p, kPage)[0], 0);
}

TEST_F(DirtyBits, EarlyLiftKeepsPageWritableAcrossClears) {
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  EXPECT_EQ(Bytes(heap + 3 * kPage, kPage)[0], 3);
  heap[3 * kPage] = 1;  // no fault needed
  KRT_VD_WriteProtectEnable(heap + 3 * kPage, kPage);
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  EXPECT_EQ(Bytes(heap + 3 * kPage, kPage)[0], 0);
  KRT_VD_WriteProtectDisable(heap + 3 * kPage, kPage);  // the early lift back, for a run again
}

TEST_F(DirtyBits, OverlappingLiftsNest) {
  uint8_t *p = heap + 8 * kPage;
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  KRT_VD_WriteProtectDisable(p, kPage);
  KRT_VD_WriteProtectDisable(p + 100, 10);
  EXPECT_EQ(Bytes(p, kPage)[0], 5);  // dirty, two lifts
  KRT_VD_WriteProtectEnable(p, kPage);
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  uint8_t b = Bytes(p, kPage)[0];
  EXPECT_GE(b, 2);
  EXPECT_EQ(b & 1, 1);
  p[0] = 7;
  KRT_VD_WriteProtectEnable(p, kPage);
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  EXPECT_EQ(Bytes(p, kPage)[0], 0);
  p[1] = 8;
  EXPECT_EQ(Bytes(p, kPage)[0], 1);
}

TEST_F(DirtyBits, SetAndPagesOutsideTheRange) {
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  ASSERT_EQ(KRT_VD_Set(heap + 2 * kPage, kPage, nullptr), 0);
  EXPECT_EQ(Bytes(heap + 2 * kPage, kPage)[0], 1);
  heap[2 * kPage] = 1;  // Set marks but leaves the page protected; the write faults
  EXPECT_EQ(heap[2 * kPage], 1);
  // A range that starts below the tracked range reports 1 for the outside pages.
  std::vector<uint8_t> v = Bytes(heap - 2 * kPage, 4 * kPage);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 0);
  uint8_t b;
  EXPECT_EQ(KRT_VD_Get(heap, 0, &b), 0);
  EXPECT_EQ(KRT_VD_Get(heap, 1, nullptr), -EFAULT);
}

TEST_F(DirtyBits, FaultOutsideTheRangeReachesTheEarlierHandler) {
  int before = outsideFaults;
  outside[0] = 9;
  EXPECT_EQ(outside[0], 9);
  EXPECT_EQ(outsideFaults, before + 1);
  mprotect(outside, kPage, PROT_READ);  // the handler opened it: read-only again for a run again
}

TEST_F(DirtyBits, HostWriteIntoLiftedBufferDoesNotFault) {
  ASSERT_EQ(KRT_VD_Clear(heap, kPages * kPage, nullptr), 0);
  char path[] = "/tmp/krtvdXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  uint8_t *buf = heap + 11 * kPage;
  EXPECT_EQ(pread(fd, buf, 3, 0), -1);  // the host refuses a protected buffer
  EXPECT_EQ(errno, EFAULT);
  KRT_VD_WriteProtectDisable(buf, 3);
  EXPECT_EQ(pread(fd, buf, 3, 0), 3);
  KRT_VD_WriteProtectEnable(buf, 3);
  EXPECT_EQ(memcmp(buf, "abc", 3), 0);
  close(fd);
}

}  // namespace

namespace {

// Logical pages smaller than the host page: protection covers pairs, so the
// partner of a written page is reported dirty too.
int SmallLogicalPages() {
  const size_t half = kPage / 2;
  uint8_t *h = static_cast<uint8_t *>(mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (KRT_VD_Start(half, h, 4 * kPage) != 0) return 1;
  KRT_VD_WriteProtectEnable(h, 4 * kPage);
  if (KRT_VD_Clear(h, 4 * kPage, nullptr) != 0) return 2;
  h[2 * half + 1] = 1;  // logical page 2, which shares host page 1 with page 3
  uint8_t b[8];
  if (KRT_VD_Get(h, 4 * kPage, b) != 0) return 3;
  const uint8_t want[8] = {0, 0, 1, 1, 0, 0, 0, 0};
  return memcmp(b, want, 8) == 0 ? 0 : 4;
}

TEST(DirtyBitsDeathTest, LogicalPagesSmallerThanHostPages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(SmallLogicalPages()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
