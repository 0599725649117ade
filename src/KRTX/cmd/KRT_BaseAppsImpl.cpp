#include "KRT_BaseApps.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <csignal>

#include "KRT_Base.h"
#include "KRT_BaseExit.h"
#include "KRT_EmuData.h"
#include "KRT_Exec.h"
#include "KRT_GC.h"
#include "KRT_IL.h"
#include "KRT_ILRdrADotOut.h"
#include "KRT_IO.h"
#include "KRT_MM.h"
#include "KRT_Shm.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "KRT_VD.h"

namespace {

// A kernel area's set-up step; a null procedure is an area this kernel does
// not carry yet, and is passed over.
struct SetupStep {
  const char *name;
  KRT_Res (*setup)();
};

// "-vp" and "-stack" are read before the division, from the provisional
// kernel arguments (every word of the command line).
int NumArg(const char *name) {
  int v = KRT_Base_GetKRTArgNum(name, 1);
  return v < 0 ? 0 : v;
}
KRT_Res ThSetup() { return KRT_Th_Setup(NumArg("vp"), NumArg("stack")); }
KRT_Res SigSetup() { return KRT_Sig_Setup(NumArg("tick")); }

// Before the command line is divided: file I/O, threads, the memory manager.
const SetupStep kEarlySteps[] = {
    {"IOGblUFS", KRT_IOGblUFS_Setup},
    {"Th", ThSetup},
    {"MM", KRT_MM_Setup},
};

// After the division, in this order.
const SetupStep kLateSteps[] = {
    {"Exec", KRT_Exec_Setup}, {"Sig", SigSetup}, {"VD", KRT_VD_Setup}, {"IO", KRT_IO_Setup},
    {"Shm", KRT_Shm_Setup}, {"IL", KRT_IL_Setup}, {"GC", KRT_GC_Setup}, {"Emu", KRT_Emu_Setup},
};

// Run steps of the initial thread, in this order.
const SetupStep kRunSteps[] = {
    {"MM", KRT_MM_Run}, {"Sig", KRT_Sig_Run}, {"VD", KRT_VD_Run}, {"IO", KRT_IO_Run},
    {"Shm", KRT_Shm_Run}, {"IL", KRT_IL_Run},    {"GC", KRT_GC_Run}, {"Exec", KRT_Exec_Run},
    {"Emu", KRT_Emu_Run},
};

constexpr size_t kMsgLen = 256;

__attribute__((format(printf, 3, 4))) void Report(char *errBuf, size_t errLen, const char *fmt,
                                                  ...) {
  if (errBuf == nullptr || errLen == 0) return;
  va_list ap;
  va_start(ap, fmt);
  KRT_Base_vsnprintf(errBuf, errLen, fmt, ap);
  va_end(ap);
}

template <size_t N>
KRT_Res RunSteps(const SetupStep (&steps)[N], char *errBuf, size_t errLen) {
  for (const SetupStep &s : steps) {
    if (s.setup == nullptr) continue;
    KRT_Res r = s.setup();
    if (r < 0) {
      Report(errBuf, errLen, "setup %s failed %d\n", s.name, -r);
      return r;
    }
  }
  return 0;
}

// A word vector of n entries and a terminating null.
char **NewVector(int n) {
  return (char **)KRT_MM_Alloc(((size_t)n + 1) * sizeof(char *), 0, 1);
}

KRT_Res OutOfMemory(char *errBuf, size_t errLen) {
  Report(errBuf, errLen, "out of memory\n");
  return -ENOMEM;
}

// Calls the set-up procedure of every application that has one, in order.
KRT_Res SetupApps(KRT_Base_AppsStart *start, char *errBuf, size_t errLen) {
  for (int i = 0; i < start->nApps; i++) {
    KRT_Base_App *app = &start->apps[i];
    KRT_Base_AppEntry *e = app->entry;
    if (e->setup == nullptr) continue;
    KRT_Res r = e->setup(app->argc, app->argv, e->setupDatum, e);
    if (r < 0) {
      Report(errBuf, errLen, "setup %s failed %d\n", e->name, -r);
      return r;
    }
  }
  return 0;
}

// Runs one application in a thread of its own; its result is the thread's
// exit code.
void *AppRunner(void *datum) {
  KRT_Base_App *app = static_cast<KRT_Base_App *>(datum);
  KRT_Base_AppEntry *e = app->entry;
  int code = e->run(app->argc, app->argv, e->runDatum, e);
  KRT_Th_Exit(code, nullptr);
}

// The first kernel thread: the run steps, then every application in table
// order, each joined before the next unless it is concurrent.  The process
// ends with status 0 when every application succeeded and 1 when one failed
// (a negative exit code) or a run step, fork or join failed.
void *InitialThread(void *datum) {
  KRT_Base_AppsStart *start = static_cast<KRT_Base_AppsStart *>(datum);
  KRT_Base_appSetupDone = 1;
  for (const SetupStep &s : kRunSteps) {
    if (s.setup == nullptr) continue;
    if (s.setup() < 0) {
      KRT_Base_Msg("ERROR: run %s failed\n", s.name);
      KRT_Base_Exit(1, 5000);
    }
  }
  KRT_Base_WillRunUntilExit(nullptr);
  // The I/O daemon serves every thread until the process ends.
  if (KRT_IOGblUFS_daemon != nullptr) KRT_Base_WillRunUntilExit(KRT_IOGblUFS_daemon);
  int status = 0;
  for (int i = 0; i < start->nApps; i++) {
    KRT_Base_App *app = &start->apps[i];
    KRT_Base_AppEntry *e = app->entry;
    if (e->run == nullptr) continue;
    // Once the process is ending (a quit signal ended the application just
    // joined), no further application starts: this thread carries the exit
    // on, with the status its first caller gave.
    if (KRT_Base_Exiting()) KRT_Base_Exit(status, 5000);
    KRT_Th_T t = KRT_Th_Fork(AppRunner, app);
    if (t == nullptr) {
      KRT_Base_Msg("ERROR: run %s failed\n", e->name);
      KRT_Base_Exit(1, 5000);
    }
    if (e->concurrent) {
      if (start->waitForConcurrent) app->thread = t;
      continue;
    }
    int code = 0;
    void *result;
    KRT_Res r = KRT_Th_T_Join(t, &code, &result, &KRT_sigset_t_readonlyFull, -1);
    if (r < 0) {
      KRT_Base_Msg("ERROR: join %s failed res %d code %d\n", e->name, -r, code);
      KRT_Base_Exit(1, 5000);
    }
    if (code < 0) status = 1;
  }
  if (!start->waitForConcurrent) return nullptr;
  for (int i = 0; i < start->nApps; i++) {
    KRT_Base_App *app = &start->apps[i];
    if (app->thread == nullptr) continue;
    int code = 0;
    void *result;
    KRT_Res r = KRT_Th_T_Join(static_cast<KRT_Th_T>(app->thread), &code, &result,
                              &KRT_sigset_t_readonlyFull, -1);
    if (r < 0) {
      KRT_Base_Msg("ERROR: join %s failed res %d code %d\n", app->entry->name, -r, code);
      KRT_Base_Exit(1, 5000);
    }
    if (code < 0) status = 1;
  }
  KRT_Base_Exit(status, 5000);
}

// Hands the applications to the thread world, which runs them in its initial
// thread and does not come back.
KRT_Res StartThreadWorld(KRT_Base_AppsStart *start, char *errBuf, size_t errLen) {
  KRT_Base_AppsStart *kept =
      static_cast<KRT_Base_AppsStart *>(KRT_MM_Alloc(sizeof(KRT_Base_AppsStart), 0, 1));
  if (kept == nullptr) return OutOfMemory(errBuf, errLen);
  *kept = *start;
  KRT_Th_Start(InitialThread, kept);
  Report(errBuf, errLen, "failed to start threads\n");
  return -EINVAL;
}

// A process started by the superuser gives up its privileges: the group id
// and then the user id become the real ones.  Either call failing stops
// start-up, so the process never runs on with privileges it meant to drop.
KRT_Res DropPrivileges(char *errBuf, size_t errLen) {
  if (geteuid() != 0) return 0;
  if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
    KRT_Res r = -errno;
    Report(errBuf, errLen, "setup %s failed %d\n", "UID", -r);
    return r;
  }
  return 0;
}

// The command line, its name and, until the division, all further words as
// the kernel's.
void RecordStartData(int argc, char **argv) {
  KRT_Base_startArgc = argc;
  KRT_Base_startArgv = argv;
  KRT_Base_krtCmdName = argc > 0 ? argv[0] : "";
  KRT_Base_krtNArgs = argc > 1 ? argc - 1 : 0;
  KRT_Base_krtArgs = argc > 0 ? argv + 1 : argv;
}

}  // namespace

KRT_Res KRT_BaseImpl_DivideArgs(int argc, char **argv, KRT_Base_AppEntry *table,
                                KRT_Base_AppsStart *start, char *errBuf, size_t errLen) {
  if (argc < 0 || argv == nullptr) argc = 0;
  RecordStartData(argc, argv);
  int nWords = KRT_Base_krtNArgs;
  char **words = KRT_Base_krtArgs;

  int nApps = 0;
  while (table != nullptr && table[nApps].name != nullptr) nApps++;
  start->nApps = nApps;
  start->apps = (KRT_Base_App *)KRT_MM_Alloc((nApps + 1) * sizeof(KRT_Base_App), 0, 1);
  char **krtWords = NewVector(nWords);
  char **remain = NewVector(nWords);
  char **spare = NewVector(nWords);
  if (start->apps == nullptr || krtWords == nullptr || remain == nullptr || spare == nullptr) {
    return OutOfMemory(errBuf, errLen);
  }

  // The kernel claims its switches first.
  char msg[kMsgLen];
  int nClaimed, nRemain;
  KRT_Res r = KRT_BaseArgs_Partition(nWords, words, KRT_Base_krtArgsTemplates, &nClaimed,
                                     krtWords, &nRemain, remain, msg, sizeof msg);
  if (r < 0) {
    Report(errBuf, errLen, "%s", msg);
    return r;
  }
  krtWords[nClaimed] = nullptr;
  KRT_Base_krtNArgs = nClaimed;
  KRT_Base_krtArgs = krtWords;

  // Then every application with a template list, in table order, from what
  // is left.
  for (int i = 0; i < nApps; i++) {
    KRT_Base_App *app = &start->apps[i];
    app->entry = &table[i];
    if (table[i].argTemplates == nullptr) continue;
    char **appArgv = NewVector(nRemain + 1);
    if (appArgv == nullptr) return OutOfMemory(errBuf, errLen);
    appArgv[0] = (char *)table[i].name;
    int nLeft;
    r = KRT_BaseArgs_Partition(nRemain, remain, table[i].argTemplates, &nClaimed, appArgv + 1,
                               &nLeft, spare, msg, sizeof msg);
    if (r < 0) {
      Report(errBuf, errLen, "%s", msg);
      return r;
    }
    appArgv[nClaimed + 1] = nullptr;
    app->argc = nClaimed + 1;
    app->argv = appArgv;
    char **t = remain;
    remain = spare;
    spare = t;
    nRemain = nLeft;
  }

  // The words nobody claimed go to every application without a list.
  bool taken = false;
  for (int i = 0; i < nApps; i++) {
    KRT_Base_App *app = &start->apps[i];
    if (table[i].argTemplates != nullptr) continue;
    char **appArgv = NewVector(nRemain + 1);
    if (appArgv == nullptr) return OutOfMemory(errBuf, errLen);
    appArgv[0] = (char *)table[i].name;
    memcpy(appArgv + 1, remain, (size_t)nRemain * sizeof(char *));
    appArgv[nRemain + 1] = nullptr;
    app->argc = nRemain + 1;
    app->argv = appArgv;
    taken = true;
  }
  if (nRemain > 0 && !taken) {
    Report(errBuf, errLen, "bad arg: %s\n", remain[0]);
    return -EINVAL;
  }
  return 0;
}

KRT_Res KRT_Base_StartApps(int argc, char **argv, KRT_Base_AppEntry *table, int waitForConcurrent,
                           char *errBuf, size_t errLen) {
  KRT_Base_AppsStart start{waitForConcurrent, 0, nullptr};
  if (argc < 0 || argv == nullptr) argc = 0;
  RecordStartData(argc, argv);
  // The signals that end the program wait from here on until the signal area
  // reads them (its set-up blocks every asynchronous signal), so that one
  // that comes during start-up ends the program as later ones do.  The exec
  // server is started with an empty mask.
  sigset_t quit;
  sigemptyset(&quit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&quit, sig);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  // The exec area ends its server at exit through this hook.
  KRT_ExecGlue_atExit = KRT_Base_AtExit;
  KRT_ILGlue_atExit = KRT_Base_AtExit;
  KRT_Res r = RunSteps(kEarlySteps, errBuf, errLen);
  if (r < 0) return r;
  KRT_Base_CaptureWorkingDirectory();
  r = KRT_BaseImpl_DivideArgs(argc, argv, table, &start, errBuf, errLen);
  if (r < 0) return r;
  r = RunSteps(kLateSteps, errBuf, errLen);
  if (r < 0) return r;
  // Threads that serve until the process ends (the idle threads, the
  // finalizer) register themselves through this hook.
  KRT_ThGlue_willRunUntilExit = KRT_Base_WillRunUntilExit;
  r = DropPrivileges(errBuf, errLen);
  if (r < 0) return r;
  r = SetupApps(&start, errBuf, errLen);
  if (r < 0) return r;
  // The process keeps the file-creation mask it was started with: clearing it
  // would make every file made with mode 0666 writable by everybody.
  return StartThreadWorld(&start, errBuf, errLen);
}
