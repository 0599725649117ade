/*
 * Checks the kernel base against the real host: output is caught through pipes, panics run in
 * forked children, and the search rules read a PATH set for the occasion. The tests work on
 * process-wide state (the tick clock, descriptor 1, the environment), so those that change it put
 * it back before they end. The small inline helpers for integers, signal sets and rounding are
 * checked at the edges of their ranges.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KRT_Base.h"

namespace {

// Runs fn with descriptor 1 redirected into a pipe and returns what it wrote.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
  // The pipe is read only after fn returns, so fn must write no more than a pipe holds, or its
  // write would block for good.
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  int saved = dup(1);
  dup2(p[1], 1);
  close(p[1]);
  fn();
  // Putting the old descriptor back closes the last write end of the pipe, which lets the read
  // loop below reach end of file.
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(p[0]);
  return out;
}

}  // namespace

TEST(KRTBase, WakeTimes) {
  KRT_SigGlue_msecSinceBoot = 1000;
  EXPECT_EQ(KRT_Th_WakeMsec(-1), -1);
  EXPECT_EQ(KRT_Th_WakeMsec(250), 1250);
  EXPECT_EQ(KRT_Th_WakeMsec(-1001), 0);  // the sum -1 must not mean forever
  KRT_SigGlue_msecSinceBoot = 0x7ffffff0;
  int32_t later = KRT_Th_WakeMsec(0x20);  // wraps past INT32_MAX
  EXPECT_LT(later, 0);
  // The order comes from the sign of the difference, 0x20, so the later time counts as later
  // although its value is negative.
  EXPECT_TRUE(KRT_Msec_Later(later, KRT_Th_MsecSinceBoot()));
  EXPECT_FALSE(KRT_Msec_Later(KRT_Th_MsecSinceBoot(), later));
  EXPECT_EQ(KRT_Msec_Between(KRT_Th_MsecSinceBoot(), later), 0x20);
  KRT_SigGlue_msecSinceBoot = 0;
}

TEST(KRTBase, SmallIntegersAndRefs) {
  struct Case { uint32_t w; int isUnsigned, isInt, isRef; };
  // Zero is both an integer and a reference. 4095 and -4095 are the last integers on either side;
  // 4096 and -4096 are already references.
  const Case cases[] = {
      {0, 1, 1, 1},          {4095, 1, 1, 0},       {4096, 0, 0, 1},
      {(uint32_t)-4095, 0, 1, 0}, {(uint32_t)-4096, 0, 0, 1}, {0x10000, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(KRT_Any_IsUnsigned(c.w), c.isUnsigned);
    EXPECT_EQ(KRT_Any_IsInt(c.w), c.isInt);
    EXPECT_EQ(KRT_Any_IsRef(c.w), c.isRef);
  }
}

TEST(KRTBase, SignalSetsAndRounding) {
  KRT_sigset_t s;
  KRT_sigset_t_SetEmpty(&s);
  KRT_sigset_t_Add(&s, 11);
  KRT_sigset_t_Add(&s, 32 + 20);  // index taken modulo 32
  EXPECT_EQ(s, (1u << 11) | (1u << 20));
  EXPECT_EQ(KRT_sigset_t_IsMember(&s, 20), 1);
  KRT_sigset_t_Del(&s, 11);
  EXPECT_EQ(KRT_sigset_t_IsMember(&s, 11), 0);
  // A full set has all 32 bits, unlike the read-only full set, which has just bits 1 to 26.
  KRT_sigset_t_SetFull(&s);
  EXPECT_EQ(s, 0xffffffffu);
  EXPECT_EQ(KRT_sigset_t_readonlyFull, 0x07fffffeu);
  // 13 + 7 = 20, cut to a multiple of 8, is 16; 16 + 7 = 23 also gives 16, so an aligned value
  // stays put.
  EXPECT_EQ(KRT_RoundUp(13, 7), 16u);
  EXPECT_EQ(KRT_RoundUp(16, 7), 16u);
  EXPECT_EQ(KRT_RoundDown(13, 7), 8u);
}

TEST(KRTBase, InheritFillsOnlyZeroWords) {
  uintptr_t dst[3] = {0, 5, 0};
  const uintptr_t src[3] = {1, 2, 3};
  KRT_Inherit(dst, src, sizeof dst);
  EXPECT_EQ(dst[0], 1u);
  EXPECT_EQ(dst[1], 5u);
  EXPECT_EQ(dst[2], 3u);
  uintptr_t part[2] = {0, 0};
  KRT_Inherit(part, src, sizeof(uintptr_t) + 2);  // partial word is not treated
  EXPECT_EQ(part[0], 1u);
  EXPECT_EQ(part[1], 0u);
}

TEST(KRTBase, MsgCutsAt511AndPrintfPrintsWhole) {
  std::string big(600, 'x');
  std::string viaMsg = CaptureStdout([&] { KRT_Base_Msg("%s", big.c_str()); });
  EXPECT_EQ(viaMsg, std::string(511, 'x'));
  int n = 0;
  // 601 characters overflow the first buffer of 256, so this goes through the allocated one.
  std::string viaPrintf = CaptureStdout([&] { n = KRT_Base_printf("%s!", big.c_str()); });
  EXPECT_EQ(viaPrintf, big + "!");
  EXPECT_EQ(n, 601);
}

// A panic prints its module and line; with a terminal on standard input the
// process parks for a debugger until SIGTERM ends it with status 1, without
// one (a script, a pipe) it ends at once with status 70.
TEST(KRTBase, PanicPrintsModuleAndLineThenParksOnlyAtATerminal) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    int in = -1;
    int inPipe[2] = {-1, -1};
    if (terminal) {
      // A pseudo-terminal makes isatty true in the child; O_NOCTTY keeps it from becoming the
      // controlling terminal.
      int master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      in = open(ptsname(master), O_RDWR | O_NOCTTY);
      ASSERT_GE(in, 0);
      // The master stays open in this process while the child runs.
      inPipe[0] = master;
    } else {
      ASSERT_EQ(pipe(inPipe), 0);
      in = inPipe[0];
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(p[1], 1);
      dup2(in, 0);
      // The panic never returns, so the child cannot run on into the rest of the test.
      KRT_Base__Panic("KRT_TestModule", 42)("bad %s", "state");
    }
    close(p[1]);
    std::string out;
    char buf[256];
    // Reads up to the newline, not to end of file: a parked child keeps its end of the pipe open.
    while (out.find('\n') == std::string::npos) {
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, (size_t)n);
    }
    EXPECT_EQ(out, "PANIC (KRT_TestModule line 42): bad state\n");
    int status = 0;
    if (terminal) {
      // The newline comes out before the child installs its handlers. The pause gives it time to
      // do so; a SIGTERM before that would kill it by signal instead of ending it with status 1.
      usleep(20000);
      EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "a panicked process parks";
      kill(pid, SIGTERM);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), terminal ? 1 : 70);
    close(p[0]);
    close(in);
    // In the pipe case in is inPipe[0] itself and must not be closed twice; in the terminal case
    // inPipe[0] is the master and inPipe[1] stays -1.
    if (inPipe[0] != in) close(inPipe[0]);
    if (inPipe[1] >= 0) close(inPipe[1]);
  }
}

namespace {
// The datum of Try: it collects the candidates in the order tried and names the one to accept.
// With accept left unset no candidate matches, so the search runs to its end.
struct Tried {
  std::vector<std::string> paths;
  std::string accept;
};
int Try(const char *candidate, void *datum) {
  Tried *t = static_cast<Tried *>(datum);
  t->paths.push_back(candidate);
  return t->accept == candidate ? 0 : 1;
}
}  // namespace

TEST(KRTBase, SearchRules) {
  char buf[256];
  Tried t;
  // Both calls are refused before any candidate is built, so t stays empty for the next check.
  EXPECT_EQ(KRT_Base_FindFileUsingSearchRules("a/b", nullptr, buf, sizeof buf, Try, &t), -EINVAL);
  EXPECT_EQ(KRT_Base_FindFileUsingSearchRules("f", "/x", nullptr, 10, Try, &t), -EINVAL);

  const char *oldPath = getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  setenv("PATH", ":/usr/bin", 1);
  EXPECT_EQ(KRT_Base_FindFileUsingSearchRules("f", "/x", buf, sizeof buf, Try, &t), -ENOEXEC);
  EXPECT_EQ(t.paths, (std::vector<std::string>{"/x//f", "/usr/bin/f"}));

  t = Tried{{}, "/usr/bin/f"};
  EXPECT_EQ(KRT_Base_FindFileUsingSearchRules("f", "/x", buf, sizeof buf, Try, &t), 0);
  EXPECT_STREQ(buf, "/usr/bin/f");

  // Without a dir the relative element is skipped.
  t = Tried{};
  EXPECT_EQ(KRT_Base_FindFileUsingSearchRules("f", nullptr, buf, sizeof buf, Try, &t), -ENOEXEC);
  EXPECT_EQ(t.paths, (std::vector<std::string>{"/usr/bin/f"}));

  // An element that does not fit the buffer stops the search.
  t = Tried{};
  // The first element is skipped because "/x//f" does not fit in 4 bytes; "/usr/bin" alone is
  // already too long and gives the error.
  EXPECT_EQ(KRT_Base_FindFileUsingSearchRules("f", "/x", buf, 4, Try, &t), -ERANGE);
  setenv("PATH", saved.c_str(), 1);

  t = Tried{};
  // With a slash in the name PATH plays no part: dir is the one element searched.
  EXPECT_EQ(KRT_Base_FindFileUsingSearchRules("d/f", "/x", buf, sizeof buf, Try, &t), -ENOEXEC);
  EXPECT_EQ(t.paths, (std::vector<std::string>{"/x/d/f"}));
}
