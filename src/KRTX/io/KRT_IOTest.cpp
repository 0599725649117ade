// Kernel descriptors, the Unix-file class with the I/O daemon, working
// directories and path operations, run in a live thread world (see
// KRT_IOTestMain.cpp).
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "KRT_ThCtl.h"
#include "TestTempDir.h"

namespace {

// Signal mask given to this file's own helper waits. A signal left out of a wait's mask ends that
// wait early, as the USR1 test below shows, so the helpers pass the full set and come back for
// their event or wake time.
const KRT_sigset_t *kAll = &KRT_sigset_t_readonlyFull;

// Waits on a condition variable on its own stack that nobody signals, so the wake time is what
// ends it. This blocks the calling kernel thread and leaves the host processor to the others,
// which the tests that watch a third thread's progress rely on. With no shared state there is no
// lock to pass, hence the null.
void SleepMs(int ms) {
  KRT_Th_CV cv;
  KRT_Th_CV_Init(&cv);
  KRT_Th_CV_Wait(&cv, nullptr, kAll, KRT_Th_WakeMsec(ms));
}

// A kernel thread running a std::function (host memory only).
void *RunFn(void *d) {
  (*static_cast<std::function<void()> *>(d))();
  return nullptr;
}
// The forked thread gets the address of fn, so the object must stay where it is until that thread
// has ended. That is why lists of threads hold pointers and why the destructor joins. Lambdas
// capture the test's locals by reference; declare those before the Thread, so that the joining
// destructor runs while they still exist.
struct Thread {
  std::function<void()> fn;
  KRT_Th_T t = nullptr;
  explicit Thread(std::function<void()> f) : fn(std::move(f)) { t = KRT_Th_Fork(RunFn, &fn); }
  // Clearing t makes a second call do nothing, so a test can join early to read results and the
  // destructor can still run later. After a join t is null and must not be handed to
  // WaitUntilBlocked. The -1 sets no wake time.
  void Join() {
    if (t) KRT_Th_T_Join(t, nullptr, nullptr, kAll, -1);
    t = nullptr;
  }
  ~Thread() { Join(); }
};

// Polls the thread's state up to 2000 times with a 1 ms sleep between looks, so it gives up after
// two seconds or more. States 2 and 3 count as blocked. Giving up records a failure but still
// returns, and the caller carries on.
void WaitUntilBlocked(KRT_Th_T t) {
  for (int i = 0; i < 2000; ++i) {
    KRT_ThCtl_Info info;
    KRT_ThCtl_GetInfo(t, &info);
    if (info.state == 2 || info.state == 3) return;
    SleepMs(1);
  }
  ADD_FAILURE() << "thread never blocked";
}

// Looks the number up in the calling thread's own local table, so the same n can give different
// answers in different threads. The slot must be in use, because the entry is dereferenced
// unchecked.
int32_t GfdOf(int32_t n) { return KRT_IOLcl_DEPtr_FromFD(n)->gfd; }

// Host reads and writes seen by the class, for one host descriptor.
int watchedHfd = -1;
// Points at a vector local to the test that is observing, and null switches recording off. It has
// to be reset before that vector goes out of scope.
std::vector<size_t> *asked = nullptr;
// Records the size asked of the host, not the size it returned, so a short read shows up with its
// full request. Transfers on other host descriptors are dropped.
void Observer(int, int hfd, size_t n, ssize_t) {
  if (hfd == watchedHfd && asked) asked->push_back(n);
}

// remove() deletes a file or an empty directory, so one callback serves both. A nonzero result
// stops the walk.
int RemoveEntry(const char *p, const struct stat *, int, struct FTW *) { return remove(p); }

// A private directory with the host's canonical name.
class KrtIoDir : public testing::Test {
 protected:
  // Expected names in the path tests are built from this string and compared with what the kernel
  // resolves. If /tmp were a symbolic link, the unresolved name would not match.
  std::string root;
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/krtio.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char *real = realpath(tmpl, nullptr);
    root = real;
    free(real);
  }
  // FTW_DEPTH visits a directory after its contents, so remove() finds it empty. FTW_PHYS takes
  // symbolic links as entries in themselves; the tests create links to directories and one that
  // points at itself.
  void TearDown() override { nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
  std::string P(const std::string &rel) const { return root + "/" + rel; }
  // Uses host calls directly, so the kernel's count of open files does not move. The byte at
  // offset i is 'a' + i % 26, which lets a test tell where a read started: offset 10 holds 'k'. An
  // existing file is truncated, and the parent directory must already exist.
  void HostFile(const std::string &rel, size_t size) {
    std::string data(size, 'x');
    for (size_t i = 0; i < size; ++i) data[i] = (char)('a' + i % 26);
    int h = open(P(rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(h, 0);
    ASSERT_EQ(write(h, data.data(), size), (ssize_t)size);
    close(h);
  }
};

// ---- descriptor tables ----

TEST(KrtIoTable, StandardDescriptorsAreTheFirstGlobalEntries) {
  // Local numbers take 0 to 15, so the first global entry is 16 and standard descriptor h sits at
  // 16 + h.
  EXPECT_EQ(KRT_IO_gfdStd[0], 16);
  EXPECT_EQ(KRT_IO_gfdStd[1], 17);
  EXPECT_EQ(KRT_IO_gfdStd[2], 18);
  for (int h = 0; h < 3; ++h) {
    EXPECT_EQ(GfdOf(h), 16 + h);
    // One lookup goes through the thread's local slot and the other through the global table;
    // equal pointers show that both reach one and the same entry.
    EXPECT_EQ(KRT_IOGbl_DEPtr_FromFD(h), KRT_IOGbl_DEPtr_FromGFD(16 + h));
    EXPECT_EQ(KRT_IOGblUFS_HostFDForFD(h), h);
  }
  // A thread forked now starts with the same three.
  int32_t seen[3] = {};
  // The lookup has to run inside the new thread, since it reads that thread's slots. The results
  // are compared after the join.
  Thread t([&] {
    for (int h = 0; h < 3; ++h) seen[h] = GfdOf(h);
  });
  t.Join();
  EXPECT_EQ(seen[0], 16);
  EXPECT_EQ(seen[2], 18);
}

// Local and global are one-sided tests against 16, while the valid forms also check the outer
// bound. So -1 is local but not valid local, and KRT_IO_gfdLim is global but not valid global. 15
// and 16 are the two sides of the border.
TEST(KrtIoTable, NumberRanges) {
  struct Case {
    int32_t n;
    int valid, local, validLocal, global, validGlobal;
  } cases[] = {
      {-1, 0, 1, 0, 0, 0},        {0, 1, 1, 1, 0, 0},  {15, 1, 1, 1, 0, 0},
      {16, 1, 0, 0, 1, 1},        {KRT_IO_gfdLim - 1, 1, 0, 0, 1, 1},
      {KRT_IO_gfdLim, 0, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KRT_IO_FDIsValid(c.n), c.valid) << c.n;
    EXPECT_EQ(KRT_IO_FDIsLocal(c.n), c.local) << c.n;
    EXPECT_EQ(KRT_IO_FDIsValidLocal(c.n), c.validLocal) << c.n;
    EXPECT_EQ(KRT_IO_FDIsGlobal(c.n), c.global) << c.n;
    EXPECT_EQ(KRT_IO_FDIsValidGlobal(c.n), c.validGlobal) << c.n;
  }
  char b;
  // Covers numbers outside both ranges and also 15, which is a valid local number whose slot is
  // empty. Both kinds give the same answer.
  for (int32_t n : {-1, 15, KRT_IO_gfdLim, KRT_IO_gfdLim + 100, 4000})
    EXPECT_EQ(KRT_IO_Read(n, &b, 1, nullptr, -1), -EBADF) << n;
}

// The accepted rows agree with seven eighths of the soft limit, capped at 4080, plus the 16 local
// numbers for gfdLim. 64 gives 56 and 72; 4096 gives 3584 and 3600; 65536 would give 57344, so the
// cap holds it at 4080 and 4096. Soft limits of 20 and 0 are refused with -EINVAL.
TEST(KrtIoTable, HostLimitsGiveTheDescriptorBudget) {
  struct Case {
    int64_t soft;
    KRT_Res res;
    int32_t openFileMax, gfdLim;
  } cases[] = {{64, 0, 56, 72}, {4096, 0, 3584, 3600}, {65536, 0, 4080, 4096}, {20, -EINVAL, 0, 0}, {0, -EINVAL, 0, 0}};
  for (const Case &c : cases) {
    int32_t ofm = 0, g = 0;
    EXPECT_EQ(KRT_IOGblUFSImpl_ComputeLimits(c.soft, &ofm, &g), c.res) << c.soft;
    if (c.res == 0) {
      EXPECT_EQ(ofm, c.openFileMax) << c.soft;
      EXPECT_EQ(g, c.gfdLim) << c.soft;
    }
  }
  // The limits this process really runs with keep the same relation as the table above: the local
  // numbers first, then one global number for each file in the budget.
  EXPECT_EQ(KRT_IO_gfdLim, KRT_IO_lfdLim + KRT_IOGblUFSImpl_openFileMax);
}

// The local number comes back at once, but the global one moves on, so a global number kept after
// its close does not immediately name a different file. The exact g + 1 holds because the next
// entry is free and g is not at the end of the table.
TEST_F(KrtIoDir, ReleasedNumbersAreReusedOnlyAfterARound) {
  HostFile("f", 10);
  int32_t n = KRT_IO_Open(P("f").c_str(), O_RDONLY, 0, nullptr, -1);
  ASSERT_GE(n, 3);
  int32_t g = GfdOf(n);
  ASSERT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
  int32_t n2 = KRT_IO_Open(P("f").c_str(), O_RDONLY, 0, nullptr, -1);
  ASSERT_GE(n2, 3);
  EXPECT_EQ(n2, n);
  EXPECT_EQ(GfdOf(n2), g + 1);
  EXPECT_EQ(KRT_IO_Close(n2, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(n2, nullptr, -1), -EBADF);
}

TEST_F(KrtIoDir, DupAndDup2ShareOneEntry) {
  // The counter covers the whole process, so the test measures changes from this starting value.
  int32_t before = KRT_IOGblUFSImpl_openFileCnt;
  HostFile("f", 10);
  int32_t a = KRT_IO_Open(P("f").c_str(), O_RDONLY, 0, nullptr, -1);
  int32_t b = KRT_IO_Open(P("f").c_str(), O_RDONLY, 0, nullptr, -1);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before + 2);
  KRT_IOGbl_DEPtr ea = KRT_IOGbl_DEPtr_FromFD(a);
  // Taken as a starting value instead of assuming one reference, so the checks below depend on the
  // change alone.
  int32_t refs = ea->totalRefs;
  // Onto itself: nothing changes; from nothing: -EBADF; outside the local range: -EBADF.
  EXPECT_EQ(KRT_IO_Dup2(a, a, nullptr, -1), a);
  EXPECT_EQ(ea->totalRefs, refs);
  // Slot 14 is within the local range but empty, 16 is the first number past that range, and -1
  // lies below it.
  EXPECT_EQ(KRT_IO_Dup2(14, a, nullptr, -1), -EBADF);
  EXPECT_EQ(KRT_IO_Dup2(a, 16, nullptr, -1), -EBADF);
  EXPECT_EQ(KRT_IO_Dup2(a, -1, nullptr, -1), -EBADF);
  // Onto a used slot: the old entry, whose last reference that was, closes.
  EXPECT_EQ(KRT_IO_Dup2(a, b, nullptr, -1), b);
  EXPECT_EQ(GfdOf(b), GfdOf(a));
  EXPECT_EQ(ea->totalRefs, refs + 1);
  // The counter follows entries, not numbers. Two opens made it before + 2; b's entry lost its
  // last reference to the Dup2, which leaves before + 1 while a and b both stay usable.
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before + 1);
  // Dup copies the close-on-exec flag of its source slot.
  intptr_t v = -1;
  // Close-on-exec belongs to the local slot and not to the shared entry. It is set through a after
  // b was duplicated, so b still reads 0, while c, duplicated afterwards, reads 1.
  EXPECT_EQ(KRT_IO_FCntl(a, F_SETFD, 1, nullptr, nullptr, -1), 0);
  int32_t c = KRT_IO_Dup(a, nullptr, -1);
  ASSERT_GE(c, 0);
  EXPECT_EQ(KRT_IO_FCntl(c, F_GETFD, 0, &v, nullptr, -1), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(KRT_IO_FCntl(b, F_GETFD, 0, &v, nullptr, -1), 0);
  EXPECT_EQ(v, 0);
  // All three numbers refer to one entry, so the third close is the one that frees it and brings
  // the count back to its start.
  for (int32_t n : {a, b, c}) EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before);
}

TEST_F(KrtIoDir, FCntlCommands) {
  HostFile("f", 10);
  int32_t n = KRT_IO_Open(P("f").c_str(), O_RDONLY | O_NONBLOCK, 0, nullptr, -1);
  ASSERT_GE(n, 0);
  // A value no successful call here would store, so the loop can see that a failing command leaves
  // the caller's variable alone.
  intptr_t v = 77;
  // A descriptor flag value of 2 is refused, commands the kernel does not offer answer -ENOSYS,
  // and a number that is out of range or not open answers -EBADF.
  struct Case {
    int32_t fd;
    int cmd;
    intptr_t arg;
    KRT_Res res;
  } cases[] = {
      {n, F_SETFD, 2, -EINVAL}, {n, F_DUPFD, 0, -ENOSYS}, {n, F_GETLK, 0, -ENOSYS},
      {-1, F_GETFD, 0, -EBADF}, {14, F_GETFD, 0, -EBADF},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KRT_IO_FCntl(c.fd, c.cmd, c.arg, &v, nullptr, -1), c.res) << c.cmd;
    EXPECT_EQ(v, 77) << "value stored on failure";
  }
  // O_NONBLOCK among the open flags is not the client's mode.
  EXPECT_EQ(KRT_IO_FCntl(n, F_GETFL, 0, &v, nullptr, -1), 0);
  EXPECT_EQ(v, 0);
  // The access-mode bit passed along here has no effect: F_GETFL afterwards returns O_NONBLOCK
  // alone.
  EXPECT_EQ(KRT_IO_FCntl(n, F_SETFL, O_NONBLOCK | O_RDWR, &v, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_FCntl(n, F_GETFL, 0, &v, nullptr, -1), 0);
  EXPECT_EQ(v, O_NONBLOCK);
  // O_APPEND reaches the host; the host descriptor stays non-blocking.
  int h = KRT_IOGblUFS_HostFDForFD(n);
  // The client's mode and the host's are separate. The host descriptor has to stay non-blocking
  // whatever the client sets, because a host call that blocked would hold up the other kernel
  // threads on that processor too. Hence O_NONBLOCK is checked on the host after both changes.
  EXPECT_EQ(KRT_IO_FCntl(n, F_SETFL, O_APPEND, &v, nullptr, -1), 0);
  EXPECT_NE(fcntl(h, F_GETFL) & O_APPEND, 0);
  EXPECT_NE(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(KRT_IO_FCntl(n, F_SETFL, 0, &v, nullptr, -1), 0);
  EXPECT_EQ(fcntl(h, F_GETFL) & O_APPEND, 0);
  EXPECT_NE(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  // Through a global number, close-on-exec is the entry's own flag.
  int32_t g = KRT_IO_GlobalFDFromFD(n);
  ASSERT_GE(g, KRT_IO_lfdLim);
  EXPECT_EQ(KRT_IO_FCntl(g, F_SETFD, 1, nullptr, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_FCntl(g, F_GETFD, 0, &v, nullptr, -1), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(KRT_IO_FCntl(n, F_GETFD, 0, &v, nullptr, -1), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(KRT_IO_Close(g, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
}

// Duplicates descriptor 0 until the local table is full, then checks that calls needing a new
// local number fail without leaving anything reserved. The codes differ by call: Dup and Pipe
// answer -ENFILE, Open answers -EMFILE.
TEST_F(KrtIoDir, FullLocalTableConsumesNoHostDescriptor) {
  std::vector<int32_t> dups;
  for (;;) {
    KRT_Res r = KRT_IO_Dup(0, nullptr, -1);
    if (r < 0) {
      EXPECT_EQ(r, -ENFILE);
      break;
    }
    dups.push_back(r);
  }
  // Taken after the table has been filled. HostFile bypasses the kernel, so a later difference
  // could only come from the failing Open and Pipe.
  int32_t cnt = KRT_IOGblUFSImpl_openFileCnt;
  HostFile("f", 1);
  int32_t pr[2];
  EXPECT_EQ(KRT_IO_Open(P("f").c_str(), O_RDONLY, 0, nullptr, -1), -EMFILE);
  EXPECT_EQ(KRT_IO_Pipe(pr, nullptr, -1), -ENFILE);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, cnt);
  for (int32_t d : dups) EXPECT_EQ(KRT_IO_Close(d, nullptr, -1), 0);
}

TEST(KrtIoTable, GlobalNumberOutlivesTheLocalOne) {
  int32_t before = KRT_IOGblUFSImpl_openFileCnt;
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  int32_t g = KRT_IO_GlobalFDFromFD(p[1]);
  ASSERT_GE(g, KRT_IO_lfdLim);
  // Gives back the reference that came with g. The local number keeps its own, so the write
  // through p[1] still goes through.
  EXPECT_EQ(KRT_IO_Close(g, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Write(p[1], "ab", 2, nullptr, -1), 2);
  g = KRT_IO_GlobalFDFromFD(p[1]);
  EXPECT_EQ(KRT_IO_Close(p[1], nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Write(g, "c", 1, nullptr, -1), 1);
  // Both ends of the pipe still count although p[1] has been closed, because g alone now keeps the
  // write end's entry alive.
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before + 2);
  EXPECT_EQ(KRT_IO_Close(g, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(g, nullptr, -1), -EBADF);
  char buf[8];
  // Two bytes written through the local number and one through the global number arrive together
  // as three.
  EXPECT_EQ(KRT_IO_Read(p[0], buf, sizeof buf, nullptr, -1), 3);
  EXPECT_EQ(KRT_IO_Read(p[0], buf, sizeof buf, nullptr, -1), 0);  // writer gone: end of file
  EXPECT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before);
}

TEST(KrtIoTable, ForkedThreadsHoldReferencesOfTheirOwn) {
  int32_t before = KRT_IOGblUFSImpl_openFileCnt;
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  KRT_Res childClose = 1, childWrite = 1;
  // The child starts with the parent's local numbers, each holding a further reference to the
  // entry. Closing p[1] in the child therefore leaves the parent's p[1] open, which the write of
  // "y" after the join proves.
  Thread t([&] {
    childWrite = KRT_IO_Write(p[1], "x", 1, nullptr, -1);
    childClose = KRT_IO_Close(p[1], nullptr, -1);
  });
  t.Join();
  EXPECT_EQ(childWrite, 1);
  EXPECT_EQ(childClose, 0);
  EXPECT_EQ(KRT_IO_Write(p[1], "y", 1, nullptr, -1), 1);
  // A thread that ends without closing gives its references back.
  Thread idle([] {});
  idle.Join();
  EXPECT_EQ(KRT_IO_Close(p[1], nullptr, -1), 0);
  // Only the read end is left. Had either child kept a reference to the write end, the count would
  // stand at before + 2 and the entry would outlive the parent's close.
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before + 1);
  char buf[4];
  EXPECT_EQ(KRT_IO_Read(p[0], buf, sizeof buf, nullptr, -1), 2);
  EXPECT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before);
}

TEST_F(KrtIoDir, ThreadEndClosesItsDescriptors) {
  int32_t before = KRT_IOGblUFSImpl_openFileCnt;
  HostFile("f", 1);
  KRT_Res opened = -1;
  Thread t([&] { opened = KRT_IO_Open(P("f").c_str(), O_RDONLY, 0, nullptr, -1); });
  t.Join();
  // The new thread inherits 0, 1 and 2, so the first number it can be given is 3.
  EXPECT_GE(opened, 3);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before);
}

TEST(KrtIoTable, UMaskAppliesToNewFiles) {
  const TestTemp::Dir tmp("krtio.");
  ASSERT_TRUE(tmp.ok());
  std::string f = tmp / "m";
  // UMask returns the mask it replaces. With 077 in force, a requested 0666 becomes 0600.
  KRT_Res old = KRT_IO_UMask(077);
  ASSERT_GE(old, 0);
  int32_t n = KRT_IO_Open(f.c_str(), O_CREAT | O_WRONLY, 0666, nullptr, -1);
  // The old mask goes back before the result of the open is asserted, so a failed open does not
  // leave 077 in force for later tests.
  EXPECT_EQ(KRT_IO_UMask(old), 077);
  ASSERT_GE(n, 0);
  KRT_stat st;
  EXPECT_EQ(KRT_IO_FStat(n, &st, nullptr, -1), 0);
  EXPECT_EQ(st.mode & 0777, 0600);
  EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
}

// ---- the Unix-file class and the daemon ----

TEST(KrtIoUfs, BlockedReaderWakesWhenAnotherThreadWrites) {
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  std::atomic<int> spins{0};
  std::atomic<bool> stop{false};
  KRT_Res got = 0;
  char buf[16] = {};
  Thread reader([&] { got = KRT_IO_Read(p[0], buf, sizeof buf, nullptr, -1); });
  // Runs beside the blocked reader and counts its turns. If a waiting read held the host
  // processor, this count would stop moving.
  Thread third([&] {
    while (!stop.load()) {
      spins.fetch_add(1);
      KRT_Th_Yield();
    }
  });
  WaitUntilBlocked(reader.t);
  int s0 = spins.load();
  SleepMs(60);
  EXPECT_GT(spins.load(), s0) << "the third thread stopped while the reader waited";
  // Still the preset value, so the read has not returned. Together with the rising count this
  // shows that the reader is waiting while others run.
  EXPECT_EQ(got, 0);
  EXPECT_EQ(KRT_IO_Write(p[1], "hello", 5, nullptr, -1), 5);
  reader.Join();
  EXPECT_EQ(got, 5);
  EXPECT_STREQ(buf, "hello");
  // Has to be set before the join, since the third thread loops until it sees the flag.
  stop = true;
  third.Join();
  EXPECT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(p[1], nullptr, -1), 0);
}

TEST(KrtIoUfs, WaitsEndByWakeTimeSignalOrNonBlockingMode) {
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  char b;
  EXPECT_EQ(KRT_IO_Read(p[0], &b, 1, nullptr, KRT_Th_WakeMsec(60)), KRT_RES_TIMEDOUT);
  // A kernel signal outside the waiting mask interrupts the wait.
  KRT_Res got = 0;
  // The mask holds one bit for each signal, placed at the signal's number. This one lets USR1
  // alone through during the wait.
  KRT_sigset_t onlyUsr1 = KRT_sigset_t_readonlyFull & ~(1u << KRT_Sig_USR1);
  Thread reader([&] {
    // Takes no thread argument, so the reader installs the action for itself, and does so before
    // it reads. The handler does nothing; the interrupted read is what is being tested.
    KRT_Sig_Action catcher = {[](int, void *, void *) {}, nullptr, 0, 0};
    KRT_Th_SetSigAction(KRT_Sig_USR1, &catcher, nullptr);
    got = KRT_IO_Read(p[0], &b, 1, &onlyUsr1, -1);
  });
  // The signal must arrive while the read is waiting, so it is sent after the reader has been seen
  // blocked.
  WaitUntilBlocked(reader.t);
  KRT_sigset_t usr1 = 1u << KRT_Sig_USR1;
  EXPECT_EQ(KRT_Th_T_SendSigs(reader.t, &usr1), 0);
  reader.Join();
  EXPECT_EQ(got, KRT_RES_INTR);
  // From here on an empty pipe is reported at once, even though the read passes no wake time.
  EXPECT_EQ(KRT_IO_FCntl(p[0], F_SETFL, O_NONBLOCK, nullptr, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Read(p[0], &b, 1, nullptr, -1), -EAGAIN);
  EXPECT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(p[1], nullptr, -1), 0);
}

TEST(KrtIoUfs, LastCloseWakesAWaiterWithEBADF) {
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  // Moves the read end to a global number and closes the local one before the fork. A thread
  // forked while p[0] was open would inherit a reference of its own, and the close of g below
  // would then not be the last.
  int32_t g = KRT_IO_GlobalFDFromFD(p[0]);
  ASSERT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
  KRT_Res got = 0;
  char b;
  Thread reader([&] { got = KRT_IO_Read(g, &b, 1, nullptr, -1); });
  WaitUntilBlocked(reader.t);
  EXPECT_EQ(KRT_IO_Close(g, nullptr, -1), 0);
  reader.Join();
  EXPECT_EQ(got, -EBADF);
  EXPECT_EQ(KRT_IO_Close(p[1], nullptr, -1), 0);
}

// A reader that found nothing first polls its descriptor for a while before
// it waits through the daemon.  Closed meanwhile, with the host number taken
// again by a pipe holding data, the descriptor answers EBADF; the reader
// never reads through the number.
TEST(KrtIoUfs, ADescriptorClosedWhileItsReaderLooksIsNotReadThroughTheNumber) {
  // The outcome depends on where the reader stands when its descriptor is closed, so the sequence
  // is repeated to meet different moments.
  for (int round = 0; round < 20; ++round) {
    int32_t p[2];
    ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
    int32_t g = KRT_IO_GlobalFDFromFD(p[0]);
    ASSERT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
    // Read while g is still open. The host hands out the lowest free number, so the new pipe below
    // is likely to receive this one again.
    int old = KRT_IOGblUFS_HostFDForFD(g);
    KRT_Res got = 0;
    char b = 0;
    Thread reader([&] { got = KRT_IO_Read(g, &b, 1, nullptr, -1); });
    // Gives the reader a chance to start and find the pipe empty before the close.
    KRT_Th_Yield();
    EXPECT_EQ(KRT_IO_Close(g, nullptr, -1), 0);
    int32_t q[2];
    ASSERT_EQ(KRT_IO_Pipe(q, nullptr, -1), 0);
    EXPECT_EQ(KRT_IO_Write(q[1], "x", 1, nullptr, -1), 1);
    // Used for the failure message alone. The expected answer is -EBADF whether or not the number
    // came round again.
    bool reused = KRT_IOGblUFS_HostFDForFD(q[0]) == old;
    reader.Join();
    EXPECT_EQ(got, -EBADF) << "round " << round << (reused ? ", the number reused" : "");
    // Nothing was stored into the reader's byte, and the read below finds the 'x' still in the new
    // pipe. Reading through the old number would have failed both checks.
    EXPECT_EQ(b, 0);
    char c = 0;
    EXPECT_EQ(KRT_IO_Read(q[0], &c, 1, nullptr, -1), 1);
    EXPECT_EQ(c, 'x');
    for (int32_t n : {p[1], q[0], q[1]}) EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
  }
}

// A reader that found nothing hands the processor to the writer while it
// looks; the writer writes and then keeps the processor past the look's
// time.  Given it back, the reader looks once more and reads, without a wait
// through the daemon.  The hand-over needs a single processor (with two,
// the reader looks on the other one); rounds where the host kept the reader
// from running for the look's whole time may still wait: half at most.
std::atomic<int> daemonWaits{0};
// Host descriptor whose waits are counted. It is set, and the counter cleared, before the hook is
// installed and the reader starts.
int daemonWatched = -1;
// Counts waits on the watched descriptor and ignores the rest, so waits by other threads do not
// disturb a round.
void CountDaemonWait(int hfd, int16_t) {
  if (hfd == daemonWatched) daemonWaits.fetch_add(1);
}
TEST(KrtIoUfs, AReaderGivenTheProcessorBackAfterItsLookTimeLooksAgainBeforeWaiting) {
  constexpr int kRounds = 10;
  int waited = 0;
  for (int round = 0; round < kRounds; ++round) {
    int32_t p[2];
    ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
    daemonWatched = KRT_IOGblUFS_HostFDForFD(p[0]);
    daemonWaits = 0;
    KRT_IOGblUFSGlue_observeDaemonWait = CountDaemonWait;
    KRT_Res got = 0;
    char b = 0;
    Thread reader([&] { got = KRT_IO_Read(p[0], &b, 1, nullptr, -1); });
    // Lets the reader run, find nothing, and pass the processor back before the byte is written.
    KRT_Th_Yield();
    EXPECT_EQ(KRT_IO_Write(p[1], "x", 1, nullptr, -1), 1);
    // Well past the look's 200 us, without giving up the processor.
    struct timespec t0, t;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    // Spins for 2,000,000 ns, which is 2 ms or ten times the look's 200 us. The loop makes no call
    // that gives up the processor, so on a single one the reader cannot look again until the join
    // below.
    do clock_gettime(CLOCK_MONOTONIC, &t);
    while ((t.tv_sec - t0.tv_sec) * 1000000000L + (t.tv_nsec - t0.tv_nsec) < 2000000L);
    reader.Join();
    // Cleared after the join, when the reader can no longer be waiting through the hook.
    KRT_IOGblUFSGlue_observeDaemonWait = nullptr;
    EXPECT_EQ(got, 1);
    EXPECT_EQ(b, 'x');
    // Counts rounds, not waits, so a round with several waits adds one.
    if (daemonWaits.load() > 0) waited++;
    for (int32_t n : {p[0], p[1]}) EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
  }
  // KRT_TEST_VPS of 1 means the single-processor case described above, where at most 5 of the 10
  // rounds may wait. In other set-ups nothing is asserted about the waits.
  if (KRT_TEST_VPS == 1) {
    EXPECT_LE(waited, kRounds / 2) << "rounds that waited through the daemon";
  }
}

TEST_F(KrtIoDir, ReadsAreCutIntoChunks) {
  HostFile("big", 40000);
  HostFile("small", 100);
  // A transfer goes to the host in pieces of at most 16384 bytes: 40000 is 16384 + 16384 + 7232. A
  // count of zero still makes one host call. A short answer ends the read, so the 100-byte file
  // sees one request of 16384, and a count of exactly one chunk is not followed by a second call.
  struct Case {
    const char *file;
    size_t count;
    KRT_Res res;
    std::vector<size_t> calls;
  } cases[] = {
      {"big", 40000, 40000, {16384, 16384, 7232}},
      {"big", 0, 0, {0}},
      {"small", 40000, 100, {16384}},
      {"big", 16384, 16384, {16384}},
  };
  std::vector<char> buf(40000);
  for (const Case &c : cases) {
    int32_t n = KRT_IO_Open(P(c.file).c_str(), O_RDONLY, 0, nullptr, -1);
    ASSERT_GE(n, 0);
    std::vector<size_t> seen;
    // The target descriptor and vector are set before the hook goes in, and the hook comes out
    // before the vector pointer is cleared. That order keeps the open and the close of the file
    // out of the record.
    watchedHfd = KRT_IOGblUFS_HostFDForFD(n);
    asked = &seen;
    KRT_IOGblUFSGlue_observeTransfer = Observer;
    EXPECT_EQ(KRT_IO_Read(n, buf.data(), c.count, nullptr, -1), c.res) << c.file << " " << c.count;
    KRT_IOGblUFSGlue_observeTransfer = nullptr;
    asked = nullptr;
    EXPECT_EQ(seen, c.calls) << c.file << " " << c.count;
    // Checks the last byte of the third chunk, so a chunk stored at the wrong place in the buffer
    // would show. 39999 % 26 is 11, which makes it 'l'.
    if (c.res == 40000) {
      EXPECT_EQ(buf[39999], (char)('a' + 39999 % 26));
    }
    EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
  }
}

TEST(KrtIoUfs, BytesMovedBeforeALaterChunkFailsAreReported) {
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  // Fixes the pipe at exactly two chunks of 16384, so that a write of 40000 bytes fails in its
  // third chunk and not before.
  ASSERT_EQ(fcntl(KRT_IOGblUFS_HostFDForFD(p[1]), F_SETPIPE_SZ, 32768), 32768);
  // With both ends non-blocking, the chunk that finds no room or no data gets an error instead of
  // waiting for the other side.
  EXPECT_EQ(KRT_IO_FCntl(p[1], F_SETFL, O_NONBLOCK, nullptr, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_FCntl(p[0], F_SETFL, O_NONBLOCK, nullptr, nullptr, -1), 0);
  std::vector<char> out(40000), in(40000, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = (char)(i * 7);
  // Two full chunks fit, the third would block.
  EXPECT_EQ(KRT_IO_Write(p[1], out.data(), out.size(), nullptr, -1), 32768);
  // The third chunk meets an empty pipe, but 32768 bytes have already moved, so that total is the
  // answer. The same read repeated moves nothing at all and reports -EAGAIN.
  EXPECT_EQ(KRT_IO_Read(p[0], in.data(), in.size(), nullptr, -1), 32768);
  EXPECT_EQ(memcmp(in.data(), out.data(), 32768), 0);
  EXPECT_EQ(KRT_IO_Read(p[0], in.data(), in.size(), nullptr, -1), -EAGAIN);
  EXPECT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(p[1], nullptr, -1), 0);
}

TEST(KrtIoUfs, WaitReadyAndHostControl) {
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  // A successful wait returns the readiness bits that were found, not zero.
  EXPECT_EQ(KRT_IO_WaitReady(p[1], KRT_IO_rdyWrite, nullptr, -1), KRT_IO_rdyWrite);
  EXPECT_EQ(KRT_IO_WaitReady(p[0], KRT_IO_rdyRead, nullptr, KRT_Th_WakeMsec(40)), KRT_RES_TIMEDOUT);
  EXPECT_EQ(KRT_IO_Write(p[1], "abcde", 5, nullptr, -1), 5);
  int avail = -1;
  // The request reaches the host, which stores its answer through the pointer passed as the
  // argument.
  EXPECT_EQ(KRT_IO_HostCtl(p[0], FIONREAD, (intptr_t)&avail, nullptr, -1), 0);
  EXPECT_EQ(avail, 5);
  EXPECT_EQ(KRT_IO_Ctl(p[0], 0x5301, 0, 0, nullptr, -1), -ENOSYS);  // no STREAMS here
  KRT_IOGbl_DEPtr clone = nullptr;
  EXPECT_EQ(KRT_IOGbl_GenericClone(KRT_IOGbl_DEPtr_FromFD(p[0]), nullptr, -1, &clone, KRT_IO_cloneAccept, (intptr_t)0,
                                   (intptr_t)0),
            -ENOSYS);
  // A waiter on a later write.
  char buf[8];
  // Empties the pipe, since the waiter below would otherwise return at once instead of blocking.
  EXPECT_EQ(KRT_IO_Read(p[0], buf, sizeof buf, nullptr, -1), 5);
  KRT_Res ready = 0;
  Thread waiter([&] { ready = KRT_IO_WaitReady(p[0], KRT_IO_rdyRead, nullptr, -1); });
  WaitUntilBlocked(waiter.t);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(KRT_IO_Write(p[1], "z", 1, nullptr, -1), 1);
  waiter.Join();
  EXPECT_EQ(ready, KRT_IO_rdyRead);
  EXPECT_EQ(KRT_IO_Read(p[0], buf, sizeof buf, nullptr, -1), 1);
  // At end of file (the waiter's references went with it).
  EXPECT_EQ(KRT_IO_Close(p[1], nullptr, -1), 0);
  KRT_Res eof = KRT_IO_WaitReady(p[0], KRT_IO_rdyRead, nullptr, -1);
  // The host may report end of file as readable, as a hang-up, or as both, so each of these is
  // accepted.
  EXPECT_TRUE(eof == KRT_IO_rdyRead || eof == (KRT_IO_rdyRead | KRT_IO_rdyHup) || eof == KRT_IO_rdyHup) << eof;
  EXPECT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
}

// Host descriptors opened outside the kernel can push the numbers the kernel
// gets above the count of kernel descriptors; waiting on them still works.
// Several pipes at once, each with a writer and a reader that both wait on
// full and empty pipes through the daemon: every byte arrives, in order.
TEST(KrtIoUfs, ManyPipesThroughTheDaemon) {
  // Eight descriptors plus the three standard ones come to 11, which fits the 16 local numbers.
  // Six pipes would make 15; seven would not fit.
  constexpr int kPipes = 4;
  constexpr size_t kBytes = 300000;
  int32_t p[kPipes][2];
  for (auto &pp : p) ASSERT_EQ(KRT_IO_Pipe(pp, nullptr, -1), 0);
  // A small pipe makes the writers, which offer up to 7000 bytes at a time, find it full often.
  // The host may round the size up, so the returned value is compared with "at least".
  for (auto &pp : p) ASSERT_GE(fcntl(KRT_IOGblUFS_HostFDForFD(pp[1]), F_SETPIPE_SZ, 4096), 4096);
  uint32_t sent[kPipes] = {}, got[kPipes] = {};
  size_t received[kPipes] = {};
  bool inOrder[kPipes] = {}, endOfFile[kPipes] = {};
  std::vector<Thread *> ts;
  // A forked thread holds every end its parent held: each keeps only its own,
  // so that a reader sees the end of file once its writer has closed.
  auto keepOnly = [&](int32_t mine) {
    // Runs at the start of a worker and closes, for that thread, all the pipe ends other than
    // mine. The other threads' references are not affected.
    for (auto &pp : p)
      for (int32_t n : pp)
        if (n != mine) KRT_IO_Close(n, nullptr, -1);
  };
  for (int i = 0; i < kPipes; ++i) {
    // The index is captured by value because the loop changes it before the thread may have run.
    // The rest is captured by reference and must live until the threads are deleted.
    ts.push_back(new Thread([&, i] {
      keepOnly(p[i][1]);
      std::vector<unsigned char> b(7000);
      size_t done = 0;
      uint32_t seed = 17u * (uint32_t)i + 1;
      while (done < kBytes) {
        seed = seed * 1103515245u + 12345u;
        // Sizes come from a generator seeded by the pipe's index, so each run repeats the same
        // sequence. They range from 1 to 7000, with the last cut to what is left of kBytes.
        size_t n = std::min(kBytes - done, (size_t)(1 + (seed >> 16) % b.size()));
        // The value depends on the position in the stream and on the pipe, so a lost, repeated or
        // misdirected byte shows at the reader. For pipe 2 at offset 10 it is 10 * 31 + 2 = 312,
        // stored as 56.
        for (size_t k = 0; k < n; ++k) b[k] = (unsigned char)((done + k) * 31 + (size_t)i);
        KRT_Res w = KRT_IO_Write(p[i][1], b.data(), n, nullptr, -1);
        if (w <= 0) break;
        // A write may take fewer bytes than offered, so the sum and the position move by the count
        // returned. The next pass builds its data again from the new position.
        for (KRT_Res k = 0; k < w; ++k) sent[i] += b[k];
        done += (size_t)w;
      }
      KRT_IO_Close(p[i][1], nullptr, -1);
    }));
    ts.push_back(new Thread([&, i] {
      keepOnly(p[i][0]);
      std::vector<unsigned char> b(5000);
      inOrder[i] = true;
      for (;;) {
        // The 10 second wake time turns a lost wake-up into a failed check instead of a test that
        // hangs.
        KRT_Res r = KRT_IO_Read(p[i][0], b.data(), b.size(), nullptr, KRT_Th_WakeMsec(10000));
        if (r <= 0) {
          // Zero is the end of file; a negative result is an error or the wake time. Both end the
          // loop, but only zero counts as a proper end.
          endOfFile[i] = r == 0;
          break;
        }
        for (KRT_Res k = 0; k < r; ++k) {
          if (b[k] != (unsigned char)((received[i] + k) * 31 + (size_t)i)) inOrder[i] = false;
          got[i] += b[k];
        }
        received[i] += (size_t)r;
      }
    }));
  }
  // The parent closes its own ends after all the workers have been forked with theirs. If it kept
  // the write ends, the readers would not reach end of file.
  for (auto &pp : p) {
    EXPECT_EQ(KRT_IO_Close(pp[0], nullptr, -1), 0);
    EXPECT_EQ(KRT_IO_Close(pp[1], nullptr, -1), 0);
  }
  // Deleting a Thread joins it, so the totals below are read after the workers have finished.
  for (Thread *t : ts) delete t;
  for (int i = 0; i < kPipes; ++i) {
    EXPECT_EQ(received[i], kBytes) << i;
    EXPECT_EQ(got[i], sent[i]) << i;
    EXPECT_TRUE(inOrder[i]) << i;
    EXPECT_TRUE(endOfFile[i]) << i;
  }
}

TEST(KrtIoUfs, WaitsOnHostDescriptorsAboveTheKernelLimit) {
  std::vector<int> fillers;
  // Takes host numbers with the host's own dup, outside the kernel's count, until one reaches
  // KRT_IO_gfdLim. The host gives out the lowest free number, so the pipe made next lands above
  // it. If the host refuses earlier, the test reports that it could not set up the case.
  while (fillers.empty() || fillers.back() < KRT_IO_gfdLim) {
    int h = dup(0);
    if (h < 0) break;
    fillers.push_back(h);
  }
  int32_t p[2] = {-1, -1};
  KRT_Res made = KRT_IO_Pipe(p, nullptr, -1);
  if (made == 0 && KRT_IOGblUFS_HostFDForFD(p[0]) >= KRT_IO_gfdLim) {
    KRT_Res got = 0;
    char buf[4] = {};
    Thread reader([&] { got = KRT_IO_Read(p[0], buf, sizeof buf, nullptr, KRT_Th_WakeMsec(5000)); });
    WaitUntilBlocked(reader.t);
    EXPECT_EQ(KRT_IO_Write(p[1], "hi", 2, nullptr, -1), 2);
    reader.Join();
    EXPECT_EQ(got, 2);
  } else {
    ADD_FAILURE() << "could not place a pipe above " << KRT_IO_gfdLim << ": " << made;
  }
  if (made == 0) {
    KRT_IO_Close(p[0], nullptr, -1);
    KRT_IO_Close(p[1], nullptr, -1);
  }
  for (int h : fillers) close(h);
}

TEST(KrtIoUfs, StandardDescriptorGuardMakesWritesBlocking) {
  // Host descriptor 0 is shared with other processes; put a private pipe there.
  int saved = dup(0), hp[2];
  ASSERT_GE(saved, 0);
  ASSERT_EQ(pipe(hp), 0);
  // Copies the pipe's read end over descriptor 0, and the saved copy puts the original back at the
  // end. Nothing may use standard input in between.
  ASSERT_EQ(dup2(hp[0], 0), 0);
  ASSERT_EQ(fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK), 0);
  ASSERT_NE(KRT_IOGblGlue_lockStdHD, nullptr);
  // Locking turns the host descriptor to blocking mode. The token goes back to the unlock call,
  // after which the non-blocking flag is on again.
  void *token = KRT_IOGblGlue_lockStdHD(0);
  EXPECT_EQ(fcntl(0, F_GETFL) & O_NONBLOCK, 0);
  KRT_IOGblGlue_unlockStdHD(0, token);
  EXPECT_NE(fcntl(0, F_GETFL) & O_NONBLOCK, 0);
  dup2(saved, 0);
  close(saved);
  close(hp[0]);
  close(hp[1]);
}

TEST_F(KrtIoDir, SeekStatTruncateThroughTheClass) {
  HostFile("f", 300);
  int32_t n = KRT_IO_Open(P("f").c_str(), O_RDWR, 0, nullptr, -1);
  ASSERT_GE(n, 0);
  int64_t pos = -1;
  // The call itself returns 0 and the new position comes back through the pointer. Offset 10 in
  // the pattern is 'k', which the next read confirms.
  EXPECT_EQ(KRT_IO_LSeek(n, 10, SEEK_SET, &pos, nullptr, -1), 0);
  EXPECT_EQ(pos, 10);
  char c;
  EXPECT_EQ(KRT_IO_Read(n, &c, 1, nullptr, -1), 1);
  EXPECT_EQ(c, 'k');
  EXPECT_EQ(KRT_IO_FTruncate(n, 50, nullptr, -1), 0);
  KRT_stat st;
  EXPECT_EQ(KRT_IO_FStat(n, &st, nullptr, -1), 0);
  EXPECT_EQ(st.size, 50);
  EXPECT_TRUE(S_ISREG((mode_t)st.mode));
  EXPECT_EQ(KRT_IO_FChMod(n, 0640, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_FSync(n, nullptr, -1), 0);
  EXPECT_GT(KRT_IO_FPathConf(n, _PC_NAME_MAX, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_LSeek(n, -1, SEEK_SET, &pos, nullptr, -1), -EINVAL);
  EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Open(P("missing").c_str(), O_RDONLY, 0, nullptr, -1), -ENOENT);
}

// ---- working directories and path operations ----

TEST_F(KrtIoDir, CanonicalNames) {
  ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(P("a/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(P("a/b/c").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(P("a/b/d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(P("a/b/d/e").c_str(), 0755), 0);
  ASSERT_EQ(symlink(P("a/b/d").c_str(), P("a/b/ln").c_str()), 0);
  // Points at itself, so resolving it can't finish. The cases below expect that to end in
  // -ENAMETOOLONG.
  ASSERT_EQ(symlink("self", P("a/b/self").c_str()), 0);
  // A relative target is taken from the directory that holds the link: a/b/d/up leads to
  // a/b/d/../c, which is a/b/c.
  ASSERT_EQ(symlink("../c", P("a/b/d/up").c_str()), 0);
  HostFile("a/b/f", 1);
  const char *wd0 = nullptr;
  ASSERT_EQ(KRT_IO_GetCWD(&wd0), 0);
  ASSERT_EQ(KRT_IO_ChDir(P("a/b").c_str(), nullptr, -1), 0);
  // Relative paths start from a/b. The name "c/../d/./e" steps into c, back out, into d, stays
  // there, and enters e. Going up from the root stays at the root, and a doubled slash counts as
  // one. The file f is accepted as a final name unless mustBeDir is set, and it can't be passed
  // through to reach f/x.
  struct Case {
    const char *path;
    int mustBeDir;
    KRT_Res res;
    std::string name;
  } cases[] = {
      {"c/../d/./e", 1, 0, P("a/b/d/e")},
      {"/..", 1, 0, "/"},
      {"/../../tmp", 1, 0, "/tmp"},
      {"//tmp", 1, 0, "/tmp"},
      {"ln/e", 1, 0, P("a/b/d/e")},
      {"d/up", 1, 0, P("a/b/c")},
      {"self", 0, -ENAMETOOLONG, ""},
      {"self/x", 0, -ENAMETOOLONG, ""},
      {"f", 1, -ENOTDIR, ""},
      {"f", 0, 0, P("a/b/f")},
      {"f/x", 0, -ENOTDIR, ""},
      {"nope/x", 0, -ENOENT, ""},
      {".", 1, 0, P("a/b")},
  };
  for (const Case &c : cases) {
    char *name = nullptr;
    EXPECT_EQ(KRT_IOWDir_FullPathFromPath(c.path, &name, c.mustBeDir, nullptr, -1), c.res) << c.path;
    if (c.res == 0 && name) {
      EXPECT_EQ(std::string(name), c.name) << c.path;
    }
  }
  // An absolute name is not charged with the length of the thread's directory.
  std::string deepDir = P(std::string(80, 'z')), longName = P(std::string(200, 'y'));
  // The lengths are chosen so that the two parts fit alone but not joined. With a root of 17
  // characters the directory has 98 and the absolute long name 218; the same 200 characters taken
  // relative to the directory would come to 98 + 1 + 200 = 299.
  ASSERT_EQ(mkdir(deepDir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(longName.c_str(), 0755), 0);
  ASSERT_EQ(KRT_IO_ChDir(deepDir.c_str(), nullptr, -1), 0);
  char *abs = nullptr;
  EXPECT_EQ(KRT_IO_MakeFullPathName(longName.c_str(), &abs, nullptr, -1), 0);
  if (abs) {
    EXPECT_EQ(std::string(abs), longName);
  }
  // The relative form of the name that was accepted as an absolute one just above.
  EXPECT_EQ(KRT_IO_MakeFullPathName((std::string(200, 'y')).c_str(), &abs, nullptr, -1), -ENAMETOOLONG);
  ASSERT_EQ(KRT_IO_ChDir(P("a/b").c_str(), nullptr, -1), 0);
  std::string longPath(300, 'x');
  char *name = nullptr;
  EXPECT_EQ(KRT_IO_MakeFullPathName(longPath.c_str(), &name, nullptr, -1), -ENAMETOOLONG);
  EXPECT_EQ(KRT_IO_MakeFullPathName("f", &name, nullptr, -1), 0);
  EXPECT_EQ(std::string(name), P("a/b/f"));
  // A missing directory leaves the thread where it was.
  EXPECT_EQ(KRT_IO_ChDir("missing", nullptr, -1), -ENOENT);
  EXPECT_EQ(KRT_IO_ChDir("f", nullptr, -1), -ENOTDIR);
  const char *wd = nullptr;
  ASSERT_EQ(KRT_IO_GetCWD(&wd), 0);
  EXPECT_EQ(std::string(wd), P("a/b"));
  ASSERT_EQ(KRT_IO_ChDir(wd0, nullptr, -1), 0);
}

TEST_F(KrtIoDir, ThreadsCreateRelativeFilesInTheirOwnDirectories) {
  ASSERT_EQ(mkdir(P("d1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(P("d2").c_str(), 0755), 0);
  // ChDir belongs to the kernel thread. The host process's own directory is saved here and
  // compared at the end, to show that the workers did not leave it changed.
  char processCwd[4096];
  ASSERT_NE(getcwd(processCwd, sizeof processCwd), nullptr);
  std::atomic<int> ready{0};
  KRT_Res res[2] = {1, 1};
  auto worker = [&](int i) {
    std::string dir = P(i == 0 ? "d1" : "d2");
    KRT_Res r = KRT_IO_ChDir(dir.c_str(), nullptr, -1);
    // Counted even when ChDir has failed, because the other worker spins until both have arrived.
    // Meeting here means that both directories are in force before either worker creates a file.
    ready.fetch_add(1);
    while (ready.load() < 2) KRT_Th_Yield();
    for (int k = 0; k < 20 && r >= 0; ++k) {
      std::string name = "f" + std::to_string(k);
      // Both workers use the same relative names. With O_EXCL, a file landing in the other's
      // directory would make the second creation fail.
      int32_t n = KRT_IO_Open(name.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644, nullptr, -1);
      if (n < 0) {
        r = n;
        break;
      }
      char tag = (char)('1' + i);
      // Holds 1 after a good write and is then replaced by MkDir's 0, so a worker that completes
      // all its rounds ends with 0.
      r = KRT_IO_Write(n, &tag, 1, nullptr, -1);
      KRT_IO_Close(n, nullptr, -1);
      if (r >= 0) r = KRT_IO_MkDir(("s" + std::to_string(k)).c_str(), 0755, nullptr, -1);
      // Hands over between files, so that the two workers' relative names are resolved in turn.
      KRT_Th_Yield();
    }
    res[i] = r;
  };
  Thread t1([&] { worker(0); });
  Thread t2([&] { worker(1); });
  t1.Join();
  t2.Join();
  EXPECT_EQ(res[0], 0);
  EXPECT_EQ(res[1], 0);
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 20; ++k) {
      // Checked with host calls and absolute names, independently of the kernel's path handling.
      // The tag byte tells which worker wrote the file.
      std::string f = P(std::string(i == 0 ? "d1" : "d2") + "/f" + std::to_string(k));
      char c = 0;
      int h = open(f.c_str(), O_RDONLY);
      ASSERT_GE(h, 0) << f;
      EXPECT_EQ(read(h, &c, 1), 1);
      close(h);
      EXPECT_EQ(c, (char)('1' + i)) << f;
      struct stat st;
      EXPECT_EQ(stat((std::string(i == 0 ? P("d1") : P("d2")) + "/s" + std::to_string(k)).c_str(), &st), 0);
    }
  }
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, processCwd);
}

TEST_F(KrtIoDir, RelativePathOperations) {
  const char *wd0 = nullptr;
  ASSERT_EQ(KRT_IO_GetCWD(&wd0), 0);
  // Keeps its own copy of the name for the return at the end, so it does not depend on the
  // kernel's storage after the directory has changed.
  std::string saved = wd0;
  ASSERT_EQ(KRT_IO_ChDir(root.c_str(), nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_MkDir("dir", 0755, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_MkDir("dir", 0755, nullptr, -1), -EEXIST);
  int32_t n = KRT_IO_Open("dir/file", O_CREAT | O_WRONLY, 0644, nullptr, -1);
  ASSERT_GE(n, 0);
  EXPECT_EQ(KRT_IO_Write(n, "0123456789", 10, nullptr, -1), 10);
  EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
  KRT_stat st;
  EXPECT_EQ(KRT_IO_Stat("dir/file", &st, nullptr, -1), 0);
  EXPECT_EQ(st.size, 10);
  EXPECT_EQ(KRT_IO_Stat("dir/file", nullptr, nullptr, -1), -EFAULT);
  EXPECT_EQ(KRT_IO_Access("dir/file", R_OK, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_ChMod("dir/file", 0600, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Stat("dir/file", &st, nullptr, -1), 0);
  EXPECT_EQ(st.mode & 0777, 0600);
  EXPECT_EQ(KRT_IO_Link("dir/file", "hard", nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Rename("hard", "dir/moved", nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_SymLink("dir/moved", "ten-chars-", nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_LStat("ten-chars-", &st, nullptr, -1), 0);
  EXPECT_TRUE(S_ISLNK((mode_t)st.mode));
  char buf[8];
  memset(buf, '#', sizeof buf);
  // The link's text has 9 characters. With room for 4, the call stores "dir/" without a terminator
  // and still returns the full 9, and the '#' behind it shows that nothing was written past the
  // given size.
  EXPECT_EQ(KRT_IO_ReadLink("ten-chars-", buf, 4, nullptr, -1), 9);
  EXPECT_EQ(std::string(buf, 5), "dir/#");
  // A null buffer of size zero is a way to ask for the length alone.
  EXPECT_EQ(KRT_IO_ReadLink("ten-chars-", nullptr, 0, nullptr, -1), 9);
  char big[32];
  EXPECT_EQ(KRT_IO_ReadLink("ten-chars-", big, sizeof big, nullptr, -1), 9);
  // Given enough room the name is terminated: the buffer was not cleared beforehand, yet it
  // compares as a string.
  EXPECT_STREQ(big, "dir/moved");
  EXPECT_GT(KRT_IO_PathConf("dir", _PC_NAME_MAX, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Truncate("dir/moved", 0, nullptr, -1), -ENOSYS);
  KRT_sigset_t before, after;
  // Reads the mask without setting one. Taken before and after two calls that fail on a null name,
  // it shows that an early failure leaves the thread's signal mask as it was.
  KRT_Th_SetSigMask(nullptr, &before);
  EXPECT_EQ(KRT_IO_Link(nullptr, "x", nullptr, -1), -ENOENT);
  EXPECT_EQ(KRT_IO_Rename("x", nullptr, nullptr, -1), -ENOENT);
  KRT_Th_SetSigMask(nullptr, &after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(KRT_IO_Unlink("ten-chars-", nullptr, -1), 0);
  // The file still has two names after the link and rename. Both must go before RmDir can succeed.
  EXPECT_EQ(KRT_IO_Unlink("dir/moved", nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Unlink("dir/file", nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_RmDir("dir", nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Stat("dir", &st, nullptr, -1), -ENOENT);
  // A forked thread shares the directory until it changes its own.
  std::string childWd;
  Thread t([&] {
    const char *w = nullptr;
    if (KRT_IO_GetCWD(&w) == 0) childWd = w;
  });
  t.Join();
  EXPECT_EQ(childWd, root);
  ASSERT_EQ(KRT_IO_ChDir(saved.c_str(), nullptr, -1), 0);
}

TEST_F(KrtIoDir, ThreadKeepsADirectoryItsChildLeft) {
  const char *wd0 = nullptr;
  ASSERT_EQ(KRT_IO_GetCWD(&wd0), 0);
  std::string saved = wd0;
  ASSERT_EQ(mkdir(P("x").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(P("y").c_str(), 0755), 0);
  HostFile("x/in", 3);
  ASSERT_EQ(KRT_IO_ChDir(P("x").c_str(), nullptr, -1), 0);
  // The child shares the parent's record and, changing directory, drops it.
  KRT_Res made = -1;
  Thread c([&] {
    if (KRT_IO_ChDir(P("y").c_str(), nullptr, -1) < 0) return;
    made = KRT_IO_Open("cy", O_CREAT | O_WRONLY, 0644, nullptr, -1);
    if (made >= 0) KRT_IO_Close(made, nullptr, -1);
  });
  c.Join();
  EXPECT_GE(made, 0);
  struct stat st;
  // Asks the host by absolute name, so this shows that the child's relative "cy" really landed in
  // y.
  EXPECT_EQ(stat(P("y/cy").c_str(), &st), 0);
  // Found relative to x: the child's change of directory and its ending took nothing away from the
  // parent.
  int32_t n = KRT_IO_Open("in", O_RDONLY, 0, nullptr, -1);
  EXPECT_GE(n, 0);
  if (n >= 0) KRT_IO_Close(n, nullptr, -1);
  KRT_stat ks;
  EXPECT_EQ(KRT_IO_Stat("in", &ks, nullptr, -1), 0);
  // A second child leaving the same record changes no count.
  uint32_t entries = KRT_IOWDir_nHEntries;
  Thread c2([&] { KRT_IO_ChDir(P("y").c_str(), nullptr, -1); });
  c2.Join();
  EXPECT_EQ(KRT_IOWDir_nHEntries, entries);
  ASSERT_EQ(KRT_IO_ChDir(saved.c_str(), nullptr, -1), 0);
}

// Keeps enumerations stopped inside their callback until the test lets them go. The lock guards
// open, while inside is atomic so the test can poll it without the lock. The lock and the
// condition variable need their Init calls before a thread uses the gate.
struct EnumGate {
  KRT_Th_ML lock;
  KRT_Th_CV cv;
  bool open = false;
  std::atomic<int> inside{0};
};

// Stops on the first entry it is given, so inside counts threads and not names. The returned 1
// ends the enumeration and becomes EnumDir's own result.
KRT_Res HoldInside(const char *, void *d) {
  EnumGate *g = static_cast<EnumGate *>(d);
  g->inside.fetch_add(1);
  KRT_Th_ML_Acquire(&g->lock);
  // The wait gives the lock up and returns without it, so it is taken again before open is tested.
  // The loop covers a wake-up that comes while the gate is still shut.
  while (!g->open) {
    KRT_Th_CV_Wait(&g->cv, &g->lock, kAll, -1);
    KRT_Th_ML_Acquire(&g->lock);
  }
  KRT_Th_ML_Release(&g->lock);
  return 1;
}

// Returning 0 lets the enumeration go on to the next entry.
KRT_Res Collect(const char *name, void *d) {
  static_cast<std::vector<std::string> *>(d)->push_back(name);
  return 0;
}

TEST_F(KrtIoDir, AtMostThreeEnumerationsRunAtOnce) {
  HostFile("one", 1);
  HostFile("two", 1);
  std::vector<std::string> names;
  EXPECT_EQ(KRT_IO_EnumDir(root.c_str(), Collect, &names, nullptr, -1), 0);
  // A directory comes in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one", "two"}));
  EXPECT_EQ(KRT_IO_EnumDir(P("missing").c_str(), Collect, &names, nullptr, -1), -ENOENT);

  EnumGate gate;
  KRT_Th_ML_Init(&gate.lock);
  KRT_Th_CV_Init(&gate.cv);
  KRT_Res res[3] = {0, 0, 0};
  std::vector<Thread *> ts;
  for (int i = 0; i < 3; ++i)
    ts.push_back(new Thread([&, i] { res[i] = KRT_IO_EnumDir(root.c_str(), HoldInside, &gate, nullptr, -1); }));
  // Waits up to 200 rounds of 2 ms for all three callbacks to be inside. The limit can't be tested
  // until the three places are really taken.
  for (int i = 0; i < 200 && gate.inside.load() < 3; ++i) SleepMs(2);
  ASSERT_EQ(gate.inside.load(), 3);
  names.clear();
  // With three enumerations held, this one waits for a place and its wake time ends the wait.
  EXPECT_EQ(KRT_IO_EnumDir(root.c_str(), Collect, &names, nullptr, KRT_Th_WakeMsec(60)), KRT_RES_TIMEDOUT);
  KRT_Res late = 1;
  Thread fourth([&] { late = KRT_IO_EnumDir(root.c_str(), Collect, &names, nullptr, -1); });
  WaitUntilBlocked(fourth.t);
  // Still the preset value: the fourth enumeration has not run while the gate is shut.
  EXPECT_EQ(late, 1);
  KRT_Th_ML_Acquire(&gate.lock);
  // Changed under the lock, so a callback cannot test the flag and then miss the wake-up.
  // Broadcast is needed because up to three threads wait on it.
  gate.open = true;
  KRT_Th_CV_Broadcast(&gate.cv);
  KRT_Th_ML_Release(&gate.lock);
  fourth.Join();
  EXPECT_EQ(late, 0);
  // Joins the three holders, so their results are complete before the next line reads them.
  for (Thread *t : ts) delete t;
  for (KRT_Res r : res) EXPECT_EQ(r, 1);
}

// ---- sockets ----
sockaddr_in Loopback(uint16_t port) {
  // Zeroed in full because these addresses are compared as whole 16-byte blocks, padding included.
  // The port is given in host byte order, and 0 leaves the choice to the host.
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket bound to 127.0.0.1 on a port the host picks; port() reads it back.
struct BoundSocket {
  int32_t n;
  explicit BoundSocket(int type) {
    n = KRT_IOSocket_Create(AF_INET, type, 0, nullptr, -1);
    // Checked with EXPECT because gtest's ASSERT macros return from the function and can't be used
    // in a constructor.
    EXPECT_GE(n, 0);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(KRT_IOSocket_Bind(n, &a, sizeof a, nullptr, -1), 0);
  }
  uint16_t port() const {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    EXPECT_EQ(KRT_IOSocket_GetName(n, &a, &len, nullptr, -1), 0);
    return ntohs(a.sin_port);
  }
  ~BoundSocket() { KRT_IO_Close(n, nullptr, -1); }
};

TEST(KrtIoSocket, TcpExchangeWhileAcceptBlocksOnlyItsThread) {
  BoundSocket ls(SOCK_STREAM);
  ASSERT_EQ(KRT_IOSocket_Listen(ls.n, 4, nullptr, -1), 0);
  uint16_t port = ls.port();
  std::atomic<int> spins{0};
  std::atomic<bool> stop{false};
  int32_t conn = -1;
  sockaddr_in peer = {};
  socklen_t peerLen = sizeof peer;
  char got[16] = {};
  Thread server([&] {
    // The listening descriptor is inherited from the parent, so the server can use the same local
    // number.
    conn = KRT_IOSocket_Accept(ls.n, &peer, &peerLen, nullptr, -1);
    if (conn < 0) return;
    // MSG_WAITALL asks for all five bytes, so a message that arrives in pieces does not end the
    // call early.
    KRT_IOSocket_Recv(conn, got, 5, MSG_WAITALL, nullptr, KRT_Th_WakeMsec(5000));
    KRT_IO_Write(conn, "world", 5, nullptr, -1);  // the Unix-file class's write
    // Local numbers end with the thread: hand the connection over by its global number.
    conn = KRT_IO_GlobalFDFromFD(conn);
  });
  Thread third([&] {
    while (!stop.load()) {
      spins.fetch_add(1);
      KRT_Th_Yield();
    }
  });
  WaitUntilBlocked(server.t);
  int s0 = spins.load();
  // The third thread goes on while accept waits (on a busy machine it may
  // take a while to get its turn).
  for (int i = 0; i < 500 && spins.load() == s0; i++) SleepMs(10);
  EXPECT_GT(spins.load(), s0) << "the third thread stopped while accept waited";
  // The preset value shows that accept has not returned before the client exists.
  EXPECT_EQ(conn, -1);

  int32_t c = KRT_IOSocket_Create(AF_INET, SOCK_STREAM, 0, nullptr, -1);
  ASSERT_GE(c, 0);
  sockaddr_in to = Loopback(port);
  EXPECT_EQ(KRT_IOSocket_Connect(c, &to, sizeof to, nullptr, -1), 0);
  EXPECT_EQ(KRT_IOSocket_Connect(c, &to, sizeof to, nullptr, -1), -EISCONN);
  EXPECT_EQ(KRT_IOSocket_Send(c, "hello", 5, 0, nullptr, -1), 5);
  char back[16] = {};
  EXPECT_EQ(KRT_IO_Read(c, back, 5, nullptr, KRT_Th_WakeMsec(5000)), 5);
  // conn and peer are written by the server thread and may be read once it has ended.
  server.Join();
  stop = true;
  third.Join();
  EXPECT_STREQ(got, "hello");
  EXPECT_STREQ(back, "world");
  ASSERT_GE(conn, 0);
  // The accepted host descriptor is non-blocking like every other.
  int h = KRT_IOGblUFS_HostFDForFD(conn);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fcntl(h, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(KRT_IOGblUFSStream_HostFDForFD(conn), h);

  // Names on both ends agree; the accept address is the client's.
  sockaddr_in cName = {}, sPeer = {}, cPeer = {};
  socklen_t l1 = sizeof cName, l2 = sizeof sPeer, l3 = sizeof cPeer;
  EXPECT_EQ(KRT_IOSocket_GetName(c, &cName, &l1, nullptr, -1), 0);
  EXPECT_EQ(KRT_IOSocket_GetPeerName(conn, &sPeer, &l2, nullptr, -1), 0);
  EXPECT_EQ(KRT_IOSocket_GetPeerName(c, &cPeer, &l3, nullptr, -1), 0);
  EXPECT_EQ(l1, 16u);
  EXPECT_EQ(l2, 16u);
  EXPECT_EQ(peerLen, 16u);
  // The client's own name, the peer seen on the accepted socket, and the address accept returned
  // must be the same block of 16 bytes.
  EXPECT_EQ(memcmp(&cName, &sPeer, 16), 0);
  EXPECT_EQ(memcmp(&cName, &peer, 16), 0);
  EXPECT_EQ(ntohs(cPeer.sin_port), port);
  EXPECT_EQ(cPeer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // Shutdown of the client's sending side is the server's end of file.
  EXPECT_EQ(KRT_IOSocket_Shutdown(c, SHUT_WR, nullptr, -1), 0);
  EXPECT_EQ(KRT_IOSocket_Recv(conn, back, sizeof back, 0, nullptr, KRT_Th_WakeMsec(5000)), 0);
  EXPECT_EQ(KRT_IO_Close(conn, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(c, nullptr, -1), 0);
}

TEST(KrtIoSocket, UdpSendToAndRecvFrom) {
  BoundSocket a(SOCK_DGRAM), b(SOCK_DGRAM);
  sockaddr_in toB = Loopback(b.port());
  char buf[32] = {};
  sockaddr_in from = {};
  socklen_t fromLen = sizeof from;
  KRT_Res r = 0;
  Thread receiver([&] {
    r = KRT_IOSocket_RecvFrom(b.n, buf, sizeof buf, 0, &from, &fromLen, nullptr, KRT_Th_WakeMsec(5000));
  });
  WaitUntilBlocked(receiver.t);
  EXPECT_EQ(KRT_IOSocket_SendTo(a.n, "datagram", 8, 0, &toB, sizeof toB, nullptr, -1), 8);
  receiver.Join();
  EXPECT_EQ(r, 8);
  EXPECT_EQ(std::string(buf, 8), "datagram");
  EXPECT_EQ(fromLen, 16u);
  EXPECT_EQ(ntohs(from.sin_port), a.port());
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // A short address buffer gets only what fits, and the full length.
  EXPECT_EQ(KRT_IOSocket_SendTo(a.n, "x", 1, 0, &toB, sizeof toB, nullptr, -1), 1);
  unsigned char small[8];
  memset(small, 0xee, sizeof small);
  // On entry the length is the room in the buffer, on return the full size of the address. With 4
  // given, bytes 0 to 3 may change, byte 4 keeps its 0xee, and the length comes back as 16.
  socklen_t smallLen = 4;
  EXPECT_EQ(KRT_IOSocket_RecvFrom(b.n, buf, sizeof buf, 0, small, &smallLen, nullptr, KRT_Th_WakeMsec(5000)), 1);
  EXPECT_EQ(smallLen, 16u);
  EXPECT_EQ(small[4], 0xee);
  // No address wanted; an address without a length is a fault.
  EXPECT_EQ(KRT_IOSocket_SendTo(a.n, "y", 1, 0, &toB, sizeof toB, nullptr, -1), 1);
  // Refused before the datagram is taken: the next call, which wants no address, still receives
  // the one byte of "y".
  EXPECT_EQ(KRT_IOSocket_RecvFrom(b.n, buf, sizeof buf, 0, &from, nullptr, nullptr, -1), -EFAULT);
  EXPECT_EQ(KRT_IOSocket_RecvFrom(b.n, buf, sizeof buf, 0, nullptr, nullptr, nullptr, -1), 1);
  // Nothing more: the wake time ends the wait, or a non-blocking client is told at once.
  EXPECT_EQ(KRT_IOSocket_Recv(b.n, buf, sizeof buf, 0, nullptr, KRT_Th_WakeMsec(30)), KRT_RES_TIMEDOUT);
  intptr_t v = 0;
  EXPECT_EQ(KRT_IO_FCntl(b.n, F_SETFL, O_NONBLOCK, &v, nullptr, -1), 0);
  EXPECT_EQ(KRT_IOSocket_Recv(b.n, buf, sizeof buf, 0, nullptr, -1), -EAGAIN);
}

TEST(KrtIoSocket, ConnectOutcomes) {
  uint16_t closed;
  {
    BoundSocket s(SOCK_STREAM);  // bound, never listening, then gone
    // The port is free again once the socket goes out of scope at the brace. Nothing listens
    // there, so the connect below is refused.
    closed = s.port();
  }
  sockaddr_in to = Loopback(closed);
  int32_t c = KRT_IOSocket_Create(AF_INET, SOCK_STREAM, 0, nullptr, -1);
  ASSERT_GE(c, 0);
  EXPECT_EQ(KRT_IOSocket_Connect(c, &to, sizeof to, nullptr, -1), -ECONNREFUSED);
  EXPECT_EQ(KRT_IO_Close(c, nullptr, -1), 0);

  // A non-blocking client does not wait; the connection completes on its own.
  BoundSocket ls(SOCK_STREAM);
  ASSERT_EQ(KRT_IOSocket_Listen(ls.n, 4, nullptr, -1), 0);
  sockaddr_in open = Loopback(ls.port());
  c = KRT_IOSocket_Create(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0, nullptr, -1);
  ASSERT_GE(c, 0);
  KRT_Res r = KRT_IOSocket_Connect(c, &open, sizeof open, nullptr, -1);
  // Over loopback the connection may already be complete when the call returns, so both answers
  // are accepted. Becoming writable then shows that it is established.
  EXPECT_TRUE(r == -EINPROGRESS || r == 0) << r;
  EXPECT_TRUE(KRT_IO_WaitReady(c, KRT_IO_rdyWrite, nullptr, KRT_Th_WakeMsec(5000)) & KRT_IO_rdyWrite);
  int32_t a = KRT_IOSocket_Accept(ls.n, nullptr, nullptr, nullptr, KRT_Th_WakeMsec(5000));
  EXPECT_GE(a, 0);
  // An accept with nothing pending: the wake time, or at once in non-blocking mode.
  EXPECT_EQ(KRT_IOSocket_Accept(ls.n, nullptr, nullptr, nullptr, KRT_Th_WakeMsec(30)), KRT_RES_TIMEDOUT);
  intptr_t v = 0;
  EXPECT_EQ(KRT_IO_FCntl(ls.n, F_SETFL, O_NONBLOCK, &v, nullptr, -1), 0);
  EXPECT_EQ(KRT_IOSocket_Accept(ls.n, nullptr, nullptr, nullptr, -1), -EAGAIN);
  EXPECT_EQ(KRT_IO_Close(a, nullptr, -1), 0);
  EXPECT_EQ(KRT_IO_Close(c, nullptr, -1), 0);
}

TEST(KrtIoSocket, OptionsNamesAndErrors) {
  BoundSocket s(SOCK_STREAM);
  int one = 1, got = 0;
  socklen_t len = sizeof got;
  EXPECT_EQ(KRT_IOSocket_SetOpt(s.n, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one, nullptr, -1), 0);
  // len is passed as the room available and comes back as the size stored.
  EXPECT_EQ(KRT_IOSocket_GetOpt(s.n, SOL_SOCKET, SO_REUSEADDR, &got, &len, nullptr, -1), 0);
  EXPECT_NE(got, 0);
  EXPECT_EQ(len, sizeof got);
  EXPECT_EQ(KRT_IOSocket_SetOpt(s.n, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one, nullptr, -1), 0);
  got = 0;
  EXPECT_EQ(KRT_IOSocket_GetOpt(s.n, IPPROTO_TCP, TCP_NODELAY, &got, &len, nullptr, -1), 0);
  EXPECT_NE(got, 0);
  EXPECT_EQ(KRT_IOSocket_GetOpt(s.n, SOL_SOCKET, SO_TYPE, nullptr, &len, nullptr, -1), -EFAULT);
  EXPECT_EQ(KRT_IOSocket_GetOpt(s.n, SOL_SOCKET, 9999, &got, &len, nullptr, -1), -ENOPROTOOPT);
  // A one-byte value is too short for an option that holds an int.
  EXPECT_EQ(KRT_IOSocket_SetOpt(s.n, SOL_SOCKET, SO_REUSEADDR, &one, 1, nullptr, -1), -EINVAL);

  sockaddr_in a = {};
  socklen_t alen = sizeof a;
  EXPECT_EQ(KRT_IOSocket_GetPeerName(s.n, &a, &alen, nullptr, -1), -ENOTCONN);
  EXPECT_EQ(KRT_IOSocket_GetPeerName(s.n, nullptr, &alen, nullptr, -1), -EFAULT);
  EXPECT_EQ(KRT_IOSocket_GetName(s.n, &a, nullptr, nullptr, -1), -EFAULT);
  EXPECT_EQ(KRT_IOSocket_GetName(s.n, &a, &alen, nullptr, -1), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));  // a loopback name stays loopback

  // A socket bound to every interface is named by this host's address.
  int32_t any = KRT_IOSocket_Create(AF_INET, SOCK_DGRAM, 0, nullptr, -1);
  ASSERT_GE(any, 0);
  sockaddr_in wild = Loopback(0);
  wild.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(KRT_IOSocket_Bind(any, &wild, sizeof wild, nullptr, -1), 0);
  sockaddr_in mine = {}, named = {};
  // One byte less than a sockaddr_in, to show that a short buffer is refused. The next call gives
  // the full 16.
  socklen_t ml = 15;
  EXPECT_EQ(KRT_IOGblUFSSocketImpl_GetMyIPAddress(&mine, &ml), -EINVAL);
  ml = sizeof mine;
  KRT_Res myRes = KRT_IOGblUFSSocketImpl_GetMyIPAddress(&mine, &ml);
  alen = sizeof named;
  KRT_Res nameRes = KRT_IOSocket_GetName(any, &named, &alen, nullptr, -1);
  // A host may have no such address, in which case both calls must fail alike. The values are
  // compared when they succeed.
  EXPECT_EQ(nameRes, myRes);
  if (myRes == 0) {
    EXPECT_EQ(ml, 16u);
    EXPECT_EQ(mine.sin_family, AF_INET);
    // The function supplies an address without a port, while GetName combines that address with
    // the port the socket was bound to.
    EXPECT_EQ(mine.sin_port, 0);
    EXPECT_EQ(named.sin_addr.s_addr, mine.sin_addr.s_addr);
    EXPECT_NE(named.sin_port, 0);
  }
  EXPECT_EQ(KRT_IO_Close(any, nullptr, -1), 0);

  // Messages and STREAMS are not provided; unknown numbers are -EBADF.
  char msg[64] = {};
  EXPECT_EQ(KRT_IOSocket_RecvMsg(s.n, msg, 0, nullptr, -1), -ENOSYS);
  EXPECT_EQ(KRT_IOSocket_SendMsg(s.n, msg, 0, nullptr, -1), -ENOSYS);
  int fl = 0;
  EXPECT_EQ(KRT_IOStream_GetMsg(s.n, nullptr, nullptr, &fl, nullptr, -1), -ENOSYS);
  EXPECT_EQ(KRT_IOStream_PutMsg(s.n, nullptr, nullptr, 0, nullptr, -1), -ENOSYS);
  EXPECT_EQ(KRT_IO_Ctl(s.n, 0, 0, 0, nullptr, -1), -ENOSYS);
  EXPECT_EQ(KRT_IOSocket_Listen(999, 1, nullptr, -1), -EBADF);
  EXPECT_EQ(KRT_IOSocket_Accept(999, nullptr, nullptr, nullptr, -1), -EBADF);
  int32_t budget = KRT_IOGblUFSImpl_openFileCnt;
  // The type is refused by the host after a place in the budget has been reserved, so the count is
  // compared with its earlier value.
  EXPECT_EQ(KRT_IOSocket_Create(AF_INET, 12345, 0, nullptr, -1), -EINVAL);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, budget);  // the reservation went back
  // The host control of the Unix-file class is still reached.
  int pending = -1;
  EXPECT_EQ(KRT_IO_HostCtl(s.n, FIONREAD, (intptr_t)&pending, nullptr, -1), 0);
  EXPECT_EQ(pending, 0);
}

TEST(KrtIoSocket, PairThroughTheUnixFileSlotsAndTheBudget) {
  int32_t sp[2];
  int32_t before = KRT_IOGblUFSImpl_openFileCnt;
  ASSERT_EQ(KRT_IOSocket_CreatePair(AF_UNIX, SOCK_STREAM, 0, sp, nullptr, -1), 0);
  // Each end of the pair takes one place in the budget, like the two ends of a pipe.
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before + 2);
  EXPECT_EQ(KRT_IO_Write(sp[0], "ping", 4, nullptr, -1), 4);
  char b[8] = {};
  EXPECT_EQ(KRT_IOSocket_Recv(sp[1], b, sizeof b, 0, nullptr, KRT_Th_WakeMsec(5000)), 4);
  EXPECT_STREQ(b, "ping");
  KRT_stat st{};
  EXPECT_EQ(KRT_IO_FStat(sp[1], &st, nullptr, -1), 0);
  EXPECT_TRUE(S_ISSOCK(st.mode));
  // A send to a closed peer is an error (the kernel ignores the host's broken-pipe signal).
  EXPECT_EQ(KRT_IO_Close(sp[1], nullptr, -1), 0);
  EXPECT_EQ(KRT_IOSocket_Send(sp[0], "x", 1, 0, nullptr, -1), -EPIPE);
  EXPECT_EQ(KRT_IO_Close(sp[0], nullptr, -1), 0);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before);
  EXPECT_EQ(KRT_IOSocket_CreatePair(AF_UNIX, SOCK_STREAM, 0, nullptr, nullptr, -1), -EFAULT);
  EXPECT_EQ(KRT_IOGblUFSImpl_openFileCnt, before);
}

}  // namespace

// Syncs made together answer each descriptor's own outcome in its place,
// whichever helper made it: files among a pipe (the host refuses to sync
// it) and a number not open, more files than there are helpers.
TEST_F(KrtIoDir, FSyncEachAnswersEveryDescriptorInItsPlace) {
  int32_t p[2];
  ASSERT_EQ(KRT_IO_Pipe(p, nullptr, -1), 0);
  const int32_t closed = -1;
  std::vector<int32_t> fds;
  std::vector<KRT_Res> want;
  // The pipe goes in ahead of file 3 and the closed number ahead of file 7, giving twelve entries
  // with the odd ones at positions 3 and 8. The ten files, two pipe ends and three standard
  // descriptors use 15 of the 16 local numbers.
  for (int i = 0; i < 10; i++) {
    if (i == 3) {
      fds.push_back(p[1]);
      want.push_back(-EINVAL);
    }
    if (i == 7) {
      fds.push_back(closed);
      want.push_back(-EBADF);
    }
    int32_t n = KRT_IO_Open(P("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644, nullptr, -1);
    ASSERT_GE(n, 0);
    ASSERT_EQ(KRT_IO_Write(n, "page", 4, nullptr, -1), 4);
    fds.push_back(n);
    want.push_back(0);
  }
  // Filled with 1, which is not an expected answer, so a place left unwritten would show.
  std::vector<KRT_Res> got(fds.size(), 1);
  // The call as a whole succeeds although two of its descriptors fail; those outcomes are found in
  // the array alone.
  ASSERT_EQ(KRT_IO_FSyncEach(fds.data(), (int32_t)fds.size(), got.data(), nullptr, -1), 0);
  EXPECT_EQ(got, want);
  EXPECT_EQ(KRT_IO_FSyncEach(fds.data(), 0, got.data(), nullptr, -1), 0);
  // Started to run on: a number not open refuses the start; without it
  // every answer comes back in its place at the finish, quietly or not.
  EXPECT_EQ(KRT_IO_FSyncEachStart(fds.data(), (int32_t)fds.size()), nullptr);
  std::vector<int32_t> open;
  std::vector<KRT_Res> openWant;
  for (size_t i = 0; i < fds.size(); i++) {
    // Leaves out the closed number but keeps the pipe, so the later runs still carry one failing
    // answer that has to land in its own place.
    if (fds[i] == closed) continue;
    open.push_back(fds[i]);
    openWant.push_back(want[i]);
  }
  for (bool quietly : {false, true}) {
    KRT_IO_SyncRun *run = KRT_IO_FSyncEachStart(open.data(), (int32_t)open.size());
    ASSERT_NE(run, nullptr);
    std::vector<KRT_Res> later(open.size(), 1);
    // Finishes the run begun by the start call and fills in the results. The vector must have room
    // for as many answers as descriptors were started.
    KRT_IO_FSyncEachFinish(run, later.data(), quietly);
    EXPECT_EQ(later, openWant) << quietly;
  }
  for (int32_t n : fds) {
    if (n != closed) {
      EXPECT_EQ(KRT_IO_Close(n, nullptr, -1), 0);
    }
  }
  EXPECT_EQ(KRT_IO_Close(p[0], nullptr, -1), 0);
}
