// The main of the fuzz targets whose work needs the thread world (filters
// that finalize what they leave, or run procedures): the runtime starts as in
// the test binaries and libFuzzer's driver runs inside its first thread.
// The world reads the asynchronous signals through a descriptor, so
// libFuzzer's alarm never fires: its -timeout is taken over by a watchdog
// thread of our own, which writes an input running longer than that many
// seconds to <artifact prefix>timeout-<n> and ends the process.  Workers
// started by -jobs/-workers get the time-out through PS2_FUZZ_TIMEOUT.  The
// watchdog thread is the one thread that takes SIGINT and SIGTERM, with
// libFuzzer's handlers (they end the run).
// A panic of the runtime writes the input to <artifact prefix>panic-<n>.
// A finding ends the run through libFuzzer's crash path: abort(), whose
// SIGABRT reaches libFuzzer's handler (it counts a crash, writes the input
// as crash-<hash> or to -exact_artifact_path, and so -minimize_crash and the
// log of -fork work), where an exit status of our own would be read as one
// of libFuzzer's (71 is its out-of-memory status, 70 its time-out).
// FuzzWorldFinding(what) is for a target that met an error its reader must
// not raise; a panic ends the same way once its input is written.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "KRT_ThPvt.h"

void KRT_TestWorld_Start();
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv, int (*cb)(const uint8_t *data, size_t size));

namespace {

int argCount;
char **args;
int result = 1;
long timeoutSeconds = 10;
std::string artifactPrefix = "./";

std::atomic<const uint8_t *> current{nullptr};
std::atomic<size_t> currentSize{0};
std::atomic<long> startedMs{0};

long NowMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

int OneInput(const uint8_t *data, size_t size) {
  currentSize.store(size);
  current.store(data);
  startedMs.store(NowMs());
  int r = LLVMFuzzerTestOneInput(data, size);
  startedMs.store(0);
  return r;
}

// Writes the input being run to <artifact prefix><kind>-<pid>; answers the
// path.
std::string WriteCurrent(const char *kind) {
  std::string path = artifactPrefix + kind + "-" + std::to_string(getpid());
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(current.load(), 1, currentSize.load(), f);
    std::fclose(f);
  }
  return path;
}

// A panic (a stack overflow, a broken invariant of the runtime) while an
// input runs writes that input first: it may run on the last pages of an
// overflowed stack (no allocation, the path made beforehand), where
// libFuzzer's handler of the abort that follows may fail to write its own.
char panicPath[4096];

void AfterPanic() {
  if (startedMs.load() == 0) return;
  const int fd = open(panicPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const uint8_t *p = current.load();
    for (size_t n = currentSize.load(); n > 0;) {
      const ssize_t w = write(fd, p, n);
      if (w <= 0) break;
      p += w;
      n -= static_cast<size_t>(w);
    }
    close(fd);
  }
  static const char kSaid[] = "==fuzz== ERROR: the runtime panicked; the input is written to ";
  if (write(2, kSaid, sizeof kSaid - 1) >= 0 && write(2, panicPath, std::strlen(panicPath)) >= 0)
    (void)!write(2, "\n", 1);
  std::abort();
}

// An interrupt or termination: libFuzzer's handler for it (it prints the
// run's figures and ends the process), or the same ending without it.
[[noreturn]] void Interrupted(int sig) {
  struct sigaction sa;
  if (sigaction(sig, nullptr, &sa) == 0 && (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction != nullptr)
    sa.sa_sigaction(sig, nullptr, nullptr);
  std::fprintf(stderr, "==%d== interrupted; exiting\n", getpid());
  std::fflush(stderr);
  _exit(72);
}

void Watch() {
  // SIGINT and SIGTERM reach libFuzzer's handlers on this thread, the one
  // thread that lets them through; but the world's host-event thread reads
  // them from its descriptor too, and whichever comes first takes the
  // signal.  The world records those it read as quit interrupts, which this
  // loop looks at.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  const KRT_sigset_t intBit = KRT_sigset_t(1) << KRT_Sig_INT, termBit = KRT_sigset_t(1) << KRT_Sig_TERM;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const KRT_sigset_t quit = KRT_Sig_QuitInterruptsArrived();
    if ((quit & intBit) != 0) Interrupted(SIGINT);
    if ((quit & termBit) != 0) Interrupted(SIGTERM);
    long t = startedMs.load();
    if (t == 0 || timeoutSeconds <= 0 || NowMs() - t < timeoutSeconds * 1000) continue;
    std::string path = WriteCurrent("timeout");
    std::fprintf(stderr, "==%d== ERROR: an input ran longer than %ld s; written to %s\n", getpid(), timeoutSeconds,
                 path.c_str());
    std::fflush(stderr);
    _exit(70);
  }
}

}  // namespace

extern "C" [[noreturn]] void FuzzWorldFinding(const char *what) {
  // Handlers run on the raiser's stack: libFuzzer's report of the abort shows
  // where it was raised.
  std::fprintf(stderr, "==%d== ERROR: the input raised %s\n", getpid(), what);
  std::fflush(stderr);
  std::abort();
}

namespace {

void *Main(void *) {
  KRT_Base_appSetupDone = 1;
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  for (int h : {1, 2}) {
    const int fl = fcntl(h, F_GETFL);
    if (fl >= 0) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
  }
  KRT_TestWorld_Start();
  std::snprintf(panicPath, sizeof panicPath, "%spanic-%d", artifactPrefix.c_str(), getpid());
  KRT_BaseGlue_afterPanic = &AfterPanic;
  // The world's set-up gave SIGINT and SIGTERM a handler that passes them on
  // to the world, and libFuzzer installs its own only over the default one:
  // back to the default, so that its handlers (which end the run, the
  // workers of -jobs too) are the ones the watchdog thread runs.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // And SIGABRT, so that libFuzzer's crash handler takes it.
  signal(SIGABRT, SIG_DFL);
  KRT_Sig_SetQuitInterrupts((KRT_sigset_t(1) << KRT_Sig_INT) | (KRT_sigset_t(1) << KRT_Sig_TERM));
  std::thread(Watch).detach();
  result = LLVMFuzzerRunDriver(&argCount, &args, &OneInput);
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (const char *t = std::getenv("PS2_FUZZ_TIMEOUT")) timeoutSeconds = std::atol(t);
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("-timeout=", 0) == 0) {
      long t = std::atol(a.c_str() + 9);
      if (t > 0) {
        timeoutSeconds = t;
        setenv("PS2_FUZZ_TIMEOUT", std::to_string(t).c_str(), 1);
      }
      argv[i] = const_cast<char *>("-timeout=0");
    } else if (a.rfind("-artifact_prefix=", 0) == 0) {
      artifactPrefix = a.substr(17);
    }
  }
  argCount = argc;
  args = argv;
  KRT_IOGblUFS_Setup();
  KRT_Base_CaptureWorkingDirectory();
  // The world's host thread reaps every child that ends, and the children of
  // this process are libFuzzer's (the jobs of -fork and -jobs, the inner
  // runs of -merge) and the sanitizers' symbolizer, each waited for by its
  // starter: reaped first, a job's wait failed and -fork stopped the whole
  // run after its first job.  Nothing of the world here starts a child.
  KRT_SigGlue_childDoneProc = [] { return 0; };
  if (KRT_Th_Setup(1, KRT_Th_MAX_STACK) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  if (KRT_IO_Setup() < 0) return 2;
  if (KRT_Th_Start(Main, nullptr, KRT_Th_START_RETURN) < 0) return 2;
  std::fflush(stdout);
  std::fflush(stderr);
  KRT_IOGblUFS_RestoreStdBlocking();
  _exit(result);
}
