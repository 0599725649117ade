// The POSIX calls of the host-library emulation, in a live thread world.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KRT_Emu.h"
#include "KRT_EmuPosix.h"
#include "KRT_Sig.h"
#include "KRT_ThCtl.h"
#include "KRT_ThData.h"
#include "TestTempDir.h"

namespace {

// Exercises the emulation's poll, signal, alarm, file and look-up calls on live pipes, threads and
// files, checking the results together with the calling thread's errno cell. Forked procedures
// capture nothing, so they share data with their test through static variables, and a test joins
// its thread before it looks at what is left. Signal actions belong to the process while masks,
// errno and alarms belong to a thread, so a test that changes actions for others has to restore
// them. Time checks use loose bounds instead of exact durations.
int ThreadCount() {
  KRT_Th_T buf[256];
  return KRT_ThCtl_GetThreads(buf, 256);
}

int32_t Elapsed(int32_t since) { return KRT_Msec_Between(since, KRT_Th_MsecSinceBoot()); }

// Three pipes, p[i][0] being the read end and p[i][1] the write end. The destructor closes them
// even when an ASSERT leaves the test early.
struct Pipes {
  int p[3][2];
  Pipes() {
    // EXPECT and not ASSERT: a fatal assertion returns from its function, which gtest does not
    // allow in a constructor.
    for (auto &q : p) EXPECT_EQ(KRT_pipe(q), 0);
  }
  ~Pipes() {
    for (auto &q : p) {
      KRT_close(q[0]);
      KRT_close(q[1]);
    }
  }
};

TEST(EmuPoll, TheSecondOfThreePipesBecomesReadable) {
  Pipes pipes;
  // Counted before the writer is forked, so the same count after the join shows that the writer
  // and the poll's workers are all gone.
  int before = ThreadCount();
  static int writeEnd;
  writeEnd = pipes.p[1][1];
  KRT_Th_T writer = KRT_Th_Fork(
      [](void *) -> void * {
        // The delay gives the poll time to start waiting on three empty pipes before the byte
        // arrives.
        KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(100));
        KRT_write(writeEnd, "x", 1);
        return nullptr;
      },
      nullptr);
  ASSERT_NE(writer, nullptr);
  KRT_pollfd fds[3];
  // revents starts at -1, so a 0 found later proves that the poll wrote the field and did not just
  // leave it alone.
  for (int i = 0; i < 3; i++) fds[i] = {pipes.p[i][0], KRT_POLLIN, -1};
  EXPECT_EQ(KRT_poll(fds, 3, 5000), 1);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_EQ(fds[1].revents, KRT_POLLIN);
  EXPECT_EQ(fds[2].revents, 0);
  // One worker for each of the three descriptors.
  EXPECT_EQ(KRT_EmuCPoll_workersForked, 3);
  KRT_Th_T_Join(writer, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
  EXPECT_EQ(ThreadCount(), before - 0);  // no worker left behind
}

TEST(EmuPoll, DirectCasesTimeoutsAndClosedDescriptors) {
  Pipes pipes;
  KRT_write(pipes.p[0][1], "y", 1);
  // No count of workers can be -1, so finding it unchanged shows that a poll with timeout 0 never
  // reached the forking.
  KRT_EmuCPoll_workersForked = -1;
  KRT_pollfd two[2] = {{pipes.p[0][0], KRT_POLLIN, 0}, {pipes.p[1][0], KRT_POLLIN, 0}};
  EXPECT_EQ(KRT_poll(two, 2, 0), 1);  // timeout 0: no workers
  EXPECT_EQ(KRT_EmuCPoll_workersForked, -1);
  EXPECT_EQ(two[0].revents, KRT_POLLIN);
  EXPECT_EQ(two[1].revents, 0);

  int32_t t0 = KRT_Th_MsecSinceBoot();
  // With no descriptors the poll is a plain wait that ends with 0. The bound of 80 lets a slightly
  // early wake-up pass.
  EXPECT_EQ(KRT_poll(nullptr, 0, 100), 0);
  EXPECT_GE(Elapsed(t0), 80);

  t0 = KRT_Th_MsecSinceBoot();
  KRT_pollfd one = {pipes.p[2][0], KRT_POLLIN, 0};
  EXPECT_EQ(KRT_poll(&one, 1, 100), 0);
  EXPECT_GE(Elapsed(t0), 80);

  // Duplicating and closing at once yields a descriptor number that was valid a moment ago and is
  // now closed.
  int r = KRT_dup(pipes.p[2][0]);
  ASSERT_GE(r, 0);
  KRT_close(r);
  KRT_pollfd closed[2] = {{r, KRT_POLLIN, 0}, {-1, KRT_POLLIN, 0}};
  // The closed descriptor counts towards the result through KRT_POLLNVAL; the entry with -1 is
  // skipped and gets revents 0, so the result is 1 and not 2.
  EXPECT_EQ(KRT_poll(closed, 2, 0), 1);
  EXPECT_EQ(closed[0].revents, KRT_POLLNVAL);
  EXPECT_EQ(closed[1].revents, 0);
  EXPECT_EQ(KRT_poll(closed, 2, 1000), 1);  // with workers too
  EXPECT_EQ(closed[0].revents, KRT_POLLNVAL);
}

// Volatile because the handler changes it while the test's loop keeps reading it.
volatile int alarmsSeen;
void OnAlarm(int sig) {
  if (sig == KRT_Sig_ALRM) alarmsSeen = alarmsSeen + 1;
}

TEST(EmuSignals, AlarmDeliversTheAlarmSignal) {
  alarmsSeen = 0;
  KRT_sigaction_t act{OnAlarm, 0, 0};
  ASSERT_EQ(KRT_sigaction(KRT_Sig_ALRM, &act, nullptr), 0);
  KRT_sigaction_t old{};
  // A null action only queries. The result is OnAlarm itself although the kernel holds a wrapper,
  // since KRT_sigaction unwraps it.
  ASSERT_EQ(KRT_sigaction(KRT_Sig_ALRM, nullptr, &old), 0);
  EXPECT_EQ(old.handler, OnAlarm);
  int32_t t0 = KRT_Th_MsecSinceBoot();
  // The alarm worker counts in ticks of 1000 ms, so the signal comes with a tick and not exactly
  // one second after this call; the 3000 ms limit leaves room for that.
  KRT_alarm(1);
  while (alarmsSeen == 0 && Elapsed(t0) < 3000) KRT_Th_Pause(&KRT_sigset_t_readonlyEmpty, KRT_Th_WakeMsec(100));
  EXPECT_EQ(alarmsSeen, 1);
  EXPECT_LT(Elapsed(t0), 3000);
  EXPECT_EQ(KRT_EmuPunistd_AlarmListCount(KRT_Th_CurrThread(), nullptr), 0);
}

TEST(EmuSignals, AlarmListKeepsAThreadOnce) {
  KRT_Th_T self = KRT_Th_CurrThread();
  KRT_alarm(5);
  // The second alarm replaces the first and reports the 5 seconds that one still had.
  EXPECT_EQ(KRT_alarm(2), 5u);
  unsigned due = 0;
  EXPECT_EQ(KRT_EmuPunistd_AlarmListCount(self, &due), 1);
  EXPECT_EQ(due, 2u);
  // Another thread's alarm comes before it and keeps the deltas right.
  static KRT_Th_T other;
  static volatile int go;
  go = 0;
  other = KRT_Th_Fork(
      [](void *) -> void * {
        KRT_alarm(1);
        while (!go) KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(20));
        KRT_alarm(0);
        return nullptr;
      },
      nullptr);
  while (KRT_EmuPunistd_AlarmListCount(other, nullptr) == 0) KRT_Th_Yield();
  // The list now holds the other thread with delta 1, then this one with its delta cut from 2 to
  // 1; the sum up to this thread is still 2.
  EXPECT_EQ(KRT_EmuPunistd_AlarmListCount(self, &due), 1);
  EXPECT_EQ(due, 2u);
  go = 1;
  KRT_Th_T_Join(other, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
  // When the other thread cancelled, its delta of 1 went back to this entry: 1 + 1 = 2.
  EXPECT_EQ(KRT_alarm(0), 2u);
  EXPECT_EQ(KRT_EmuPunistd_AlarmListCount(self, nullptr), 0);
}

volatile int pipeTraps;
void OnPipe(int) { pipeTraps = pipeTraps + 1; }

TEST(EmuSignals, MasksRaiseKillAndTheBrokenPipeTrap) {
  // The actions are the process's: USR1's and PIPE's are put back at the end.
  KRT_sigaction_t usr1Before{}, pipeBefore{};
  ASSERT_EQ(KRT_sigaction(KRT_Sig_USR1, nullptr, &usr1Before), 0);
  ASSERT_EQ(KRT_sigaction(KRT_Sig_PIPE, nullptr, &pipeBefore), 0);
  pipeTraps = 0;
  KRT_sigset_t set = 0, old = 0;
  KRT_ThErrno_Set(0);
  // 3 lies just past the valid range 0 to 2 of how.
  EXPECT_EQ(KRT_sigprocmask(3, &set, &old), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EINVAL);
  EXPECT_EQ(KRT_sigprocmask(KRT_SIG_BLOCK, nullptr, &old), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EFAULT);
  set = 1u << KRT_Sig_USR1;
  EXPECT_EQ(KRT_sigprocmask(KRT_SIG_BLOCK, &set, &old), 0);
  // USR1 is blocked at this point, so it stays pending, which the next check relies on.
  EXPECT_EQ(KRT_raise(KRT_Sig_USR1), 0);
  KRT_sigset_t pending = 0;
  EXPECT_EQ(KRT_sigpending(&pending), 0);
  EXPECT_TRUE(pending & set);
  // USR1 must be ignored before the old mask comes back; otherwise the pending signal would be
  // delivered with the action in force before.
  KRT_sigaction_t ign{KRT_SIG_IGN, 0, 0};
  EXPECT_EQ(KRT_sigaction(KRT_Sig_USR1, &ign, nullptr), 0);
  EXPECT_EQ(KRT_sigprocmask(KRT_SIG_SETMASK, &old, nullptr), 0);
  EXPECT_EQ(KRT_raise(0), 0);
  EXPECT_EQ(KRT_raise(27), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EINVAL);
  EXPECT_EQ(KRT_kill(KRT_getpid(), 30), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EINVAL);
  EXPECT_EQ(KRT_kill(KRT_getpid(), 0), 0);
  KRT_sigaction_t kill{KRT_SIG_IGN, 0, 0};
  EXPECT_EQ(KRT_sigaction(KRT_Sig_KILL, &kill, nullptr), -1);

  KRT_sigaction_t onPipe{OnPipe, 0, 0};
  ASSERT_EQ(KRT_sigaction(KRT_Sig_PIPE, &onPipe, nullptr), 0);
  int p[2];
  ASSERT_EQ(KRT_pipe(p), 0);
  // With the only read end closed, the write below fails with EPIPE.
  KRT_close(p[0]);
  KRT_ThErrno_Set(0);
  EXPECT_EQ(KRT_write(p[1], "z", 1), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EPIPE);
  // The trap runs inside KRT_write, so the handler has been called once by the time the write
  // returns.
  EXPECT_EQ(pipeTraps, 1);
  KRT_close(p[1]);
  EXPECT_EQ(KRT_sigaction(KRT_Sig_USR1, &usr1Before, nullptr), 0);
  EXPECT_EQ(KRT_sigaction(KRT_Sig_PIPE, &pipeBefore, nullptr), 0);
}

TEST(EmuPosix, FilesLookupsAndWhatIsNotProvided) {
  // Room for "/" and its null only; a longer working directory gives ERANGE.
  char small[2];
  KRT_ThErrno_Set(0);
  EXPECT_EQ(KRT_getcwd(small, sizeof small), nullptr);
  EXPECT_EQ(KRT_ThErrno_Get(), ERANGE);
  char cwd[1024];
  ASSERT_NE(KRT_getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(cwd[0], '/');

  // The process number keeps simultaneous runs from sharing a directory.
  std::string dir = std::string("/tmp/krtemuposix") + std::to_string(getpid());
  ASSERT_EQ(KRT_mkdir(dir.c_str(), 0700), 0);
  TestTemp::RemoveAtExit(dir);  // should the test stop before it removes it
  std::string file = dir + "/f";
  int fd = KRT_creat(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(KRT_write(fd, "hello", 5), 5);
  EXPECT_EQ(KRT_lseek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(KRT_fcntl(fd, F_SETFL, O_APPEND), 0);
  EXPECT_EQ(KRT_fcntl(fd, F_GETFL, 12345), O_APPEND);  // the argument is not passed on
  EXPECT_EQ(KRT_fcntl(fd, F_GETFD, 1), 0);
  struct KRT_stat st;
  EXPECT_EQ(KRT_fstat(fd, &st), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(KRT_close(fd), 0);
  EXPECT_EQ(KRT_close(fd), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EBADF);

  DIR *d = KRT_opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int names = 0;
  // An arbitrary marker: it survives the loop only if reaching the end leaves errno alone.
  KRT_ThErrno_Set(77);
  while (KRT_readdir(d) != nullptr) names++;
  EXPECT_EQ(KRT_ThErrno_Get(), 77);  // the end is not an error
  // The file f plus the entries "." and "..".
  EXPECT_EQ(names, 3);
  EXPECT_EQ(KRT_closedir(d), 0);
  EXPECT_EQ(KRT_unlink(file.c_str()), 0);
  EXPECT_EQ(KRT_rmdir(dir.c_str()), 0);

  passwd *me = KRT_getpwuid(KRT_getuid());
  ASSERT_NE(me, nullptr);
  // Copied into a string because the next look-up overwrites the record that me points to.
  std::string myName = me->pw_name;
  passwd *root = KRT_getpwnam("root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, me);  // the thread's one record, holding the second result
  EXPECT_STREQ(root->pw_name, "root");
  EXPECT_EQ(root->pw_uid, 0u);
  group *g = KRT_getgrgid(0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->gr_gid, 0u);
  // Holds for a group without members too: the list is then just its closing null.
  ASSERT_NE(g->gr_mem, nullptr);
  char who[16];
  EXPECT_NE(KRT_cuserid(who), nullptr);
  // KRT_cuserid cuts the name in the buffer to 8 characters; a name of 10 loses its last 2.
  EXPECT_EQ(std::string(who), myName.substr(0, 8));

  struct utsname u;
  EXPECT_EQ(KRT_uname(&u), 0);
  EXPECT_STREQ(u.sysname, "Linux");

  KRT_ThErrno_Set(0);
  EXPECT_EQ(KRT_fork(), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), ENOSYS);
  EXPECT_EQ(KRT_isatty(0), -1);
  EXPECT_EQ(KRT_ttyname(0), nullptr);

  int32_t t0 = KRT_Th_MsecSinceBoot();
  EXPECT_EQ(KRT_sleep(1), 0u);
  EXPECT_GE(Elapsed(t0), 900);
}

}  // namespace
