// The uncaught-error report: explanations, the initial and the Debugger's
// uncaught handlers, the interim debugger that parks a process, and the
// lowest debugger hooks.
#include <gc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "KRT_Base.h"
#include "PosixTrap.h"
#include "PreDebug.h"
#include "ZMMonitor.h"

// Turns an uncaught signal or error into a text, prints it and holds the process until a debugger
// answers or the allowed wait runs out. DebuggerUncaught gets the text from PreDebug::Explain,
// prints it through SystemPutRope and parks in PreDebugPrivate::Debug, where the answer decides
// whether the raise goes on, the thread ends or Aborted is raised. The explainer and interest
// lists and lastMessage are shared: writers take debuggerLock, while the list walks take no lock.
// The ZM_ThreadsGlue hooks may be null; pthread calls and nanosleep then take their place.
volatile int32_t ZM_interimDebuggerAnswer = -1;
void *volatile ZM_interimDebuggerProcess;
// PosixHandler reads this on a stack overflow: without a terminal on standard input the process
// panics unless this is set.
volatile bool ZM_debuggerAttached;
void (*ZM_ThreadsGlue_pauseMsec)(int32_t ms);
void *(*ZM_ThreadsGlue_current)();
void (*ZM_ThreadsGlue_exitThread)();
void (*ZM_ThreadsGlue_park)();

namespace {

struct Explainer {
  ZM_Signal signal;
  PreDebug_ExplainProc proc;
  const void *datum;
  Explainer *next;
};
struct Interest {
  DebuggerFixup::InterestProc before, after;
  void *datum;
  Interest *next;
};

// Entries are uncollectable collector blocks, so a collected datum stays alive.
Explainer *volatile explainers;
// Newest first. An entry is filled before it is linked and is never unlinked or freed, which the
// walks without the lock rely on.
Interest *volatile interests;
ZM::MonitorLock debuggerLock;  // the module's monitor
char *lastMessage;                  // host heap copy
bool debuggerRegistered;

void *Current() {
  return ZM_ThreadsGlue_current ? ZM_ThreadsGlue_current() : (void *)pthread_self();
}

void PauseMsec(int32_t ms) {
  if (ZM_ThreadsGlue_pauseMsec) {
    ZM_ThreadsGlue_pauseMsec(ms);
    return;
  }
  // Splits the time because tv_nsec must stay below one second: 1500 ms gives 1 s and 500000000
  // ns.
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

[[noreturn]] void EndThread() {
  if (ZM_ThreadsGlue_exitThread) ZM_ThreadsGlue_exitThread();
  pthread_exit(nullptr);
}

// The entry is allocated before the lock is taken, so a failed allocation raises without holding
// debuggerLock. Adding at the head makes a later explainer for the same signal win over an earlier
// one.
void AddExplainer(ZM_Signal s, PreDebug_ExplainProc proc, const void *datum) {
  auto *e = static_cast<Explainer *>(GC_MALLOC_UNCOLLECTABLE(sizeof(Explainer)));
  if (!e) ZM_RaiseUnnamedError();
  e->signal = s;
  e->proc = proc;
  e->datum = datum;
  ZM::MonitorGuard g(debuggerLock);
  e->next = explainers;
  explainers = e;
}

// Waits until an attached debugger answers.
int32_t InterimDebugger() {
  ZM_interimDebuggerProcess = Current();
  // Clears the answer left by an earlier wait, which would otherwise end this one at once. An
  // answer therefore counts only if it is stored after this line, and -1 cannot serve as an
  // answer.
  ZM_interimDebuggerAnswer = -1;
  for (int64_t waited = 0; ZM_interimDebuggerAnswer == -1; waited += 100) {
    PauseMsec(100);
    ZM_DebuggerWaited(waited + 100);
  }
  int32_t a = ZM_interimDebuggerAnswer;
  ZM_interimDebuggerProcess = nullptr;
  return a;
}

void InitialUncaught(void *, ZM_Signal, intptr_t) {
  ZM_interimDebuggerProcess = Current();
  KRT_Base_Msg("\n*** Uncaught Error, waiting for debugger\n");
  // Before the Debugger is up nobody can come without a terminal on standard
  // input: the process ends, as a debugger call while starting does.
  if (!isatty(0)) {
    KRT_Base_Msg("\n*** No debugger can answer: the process ends\n");
    _exit(70);
  }
  for (int64_t waited = 1000;; waited += 1000) {
    PauseMsec(1000);
    ZM_DebuggerWaited(waited);
  }
}

void DebuggerUncaught(void *args, ZM_Signal signal, intptr_t) {
  // Runs before the lock is taken, since an explainer's procedure may itself print through
  // SystemPutRope, which enters debuggerLock.
  std::string msg = PreDebug::Explain(signal, args);
  {
    ZM::MonitorGuard g(debuggerLock);
    // Shortens a text the user was just told: a repeated 60-character message becomes its first 40
    // characters plus " ... ", while one of 50 is printed in full.
    if (msg.size() >= 51 && lastMessage && msg == lastMessage) msg = msg.substr(0, 40) + " ... ";
  }
  std::string line = "\n*** Uncaught error: " + msg + "\n";
  // The guard above must have ended by now: SystemPutRope enters debuggerLock again, and a second
  // entry by the holder panics.
  PreDebugPrivate::SystemPutRope(line.c_str());
  // An uncaught Aborted is reported but does not wait for a debugger; only its thread ends.
  if (signal == ZM_Aborted) EndThread();
  PreDebugPrivate::Debug();
}

}  // namespace

namespace {
std::atomic<bool> startingUp{false};
}  // namespace

// Called by the waiting loops after each pause with the total time waited. It either returns, and
// the wait goes on, or ends the process with status 70.
void ZM_DebuggerWaited(int64_t waitedMs) {
  // An uncaught error while the program starts, before the debugger is up,
  // with nobody to come (no terminal): the start would never finish.
  if (startingUp.load() && !isatty(0)) {
    KRT_Base_Msg("\n*** No debugger can answer: the process ends\n");
    _exit(70);
  }
  // Read once, at the first call that gets this far; later changes of the variable have no effect.
  // The value is in seconds: "2" gives 2000 ms, while unset, zero, negative, non-numeric or above
  // 86400 gives 0, which means no limit.
  static const int64_t limitMs = [] {
    const char *v = getenv("RASTELLE_DEBUGGER_WAIT");
    long s = v ? strtol(v, nullptr, 10) : 0;
    return s > 0 && s <= 86400 ? int64_t(s) * 1000 : int64_t(0);
  }();
  if (limitMs == 0 || waitedMs < limitMs) return;
  KRT_Base_Msg("\n*** No debugger answered: the process ends\n");
  _exit(70);
}

namespace PreDebug {

void RegisterSignalExplainer(ZM_Signal signal, PreDebug_ExplainProc proc, const void *datum) {
  AddExplainer(signal, proc, datum);
}
void RegisterErrorExplainer(ZM_Signal error, PreDebug_ExplainProc proc, const void *datum) {
  AddExplainer(error, proc, datum);
}

void Raise(ZM_Signal signal, void *args) { ZM_RaiseSignal(signal, nullptr, args); }

// The first match from the head decides. Without a procedure the datum itself is the text, so it
// must stay valid as long as the entry. A procedure that returns null yields "unknown error";
// older entries for the same signal are not tried.
const char *Explain(ZM_Signal signal, void *args) {
  for (Explainer *e = explainers; e; e = e->next) {
    if (e->signal != signal) continue;
    const char *t = e->proc ? e->proc(signal, args, e->datum) : static_cast<const char *>(e->datum);
    return t ? t : "unknown error";
  }
  return "unknown error";
}

// Returns true when proc runs to its end. For an uncaught signal, check gets the explanation:
// false abandons proc and makes the result false, true rejects the signal so that handling goes on
// outside this call.
bool Protect(void (*proc)(void *), void *procDatum, bool (*check)(const char *, void *),
             void *checkDatum) {
  bool result = true;
  ZM::Catch([&] { proc(procDatum); },
             [&](const ZM::Raised &r) {
               if (auto *u = r.ArgsOf(RuntimeError::Uncaught)) {
                 if (!check(Explain(u->signal, u->args), checkDatum)) {
                   result = false;
                   return ZM::UnwindWith(2);
                 }
               }
               return ZM::Reject();
             });
  return result;
}

}  // namespace PreDebug

namespace PreDebugPrivate {

void IJustToldTheUser(const char *text) {
  // Copied before the lock is entered, so the caller keeps ownership of its text. Null clears the
  // remembered message, and nothing is shortened then.
  char *copy = text ? strdup(text) : nullptr;
  ZM::MonitorGuard g(debuggerLock);
  free(lastMessage);
  lastMessage = copy;
}

const char *LastMessage() {
  ZM::MonitorGuard g(debuggerLock);
  return lastMessage;
}

// Holds the lock for the whole text, so two reports cannot mix their characters. Null prints
// nothing.
void SystemPutRope(const char *text) {
  ZM::MonitorGuard g(debuggerLock);  // released also when unwound
  for (const char *p = text; p && *p; p++) ZM_DebugPutChar(*p);
}

// The interest procedures run without debuggerLock, before and after the wait. Only then does the
// answer take effect: 1 returns to the caller, 9 ends the thread, and any other value raises
// Aborted.
void Debug() {
  for (Interest *i = interests; i; i = i->next)
    if (i->before) i->before(i->datum);
  int32_t answer = InterimDebugger();
  for (Interest *i = interests; i; i = i->next)
    if (i->after) i->after(i->datum);
  if (answer == 1) return;
  if (answer == 9) EndThread();
  ZM_RaiseError(ZM_Aborted, nullptr);
}

void ExitThread() { EndThread(); }

}  // namespace PreDebugPrivate

namespace DebuggerFixup {
// Either procedure may be null; Debug skips it.
void RegisterInterest(InterestProc before, InterestProc after, void *datum) {
  auto *e = static_cast<Interest *>(GC_MALLOC_UNCOLLECTABLE(sizeof(Interest)));
  if (!e) ZM_RaiseUnnamedError();
  e->before = before;
  e->after = after;
  e->datum = datum;
  ZM::MonitorGuard g(debuggerLock);
  e->next = interests;
  interests = e;
}
void UncaughtSettled() {
  for (Interest *i = interests; i; i = i->next)
    if (i->before) i->before(i->datum);
}
}  // namespace DebuggerFixup

void ZM_run_InitialDebuggerImpl() { RuntimeError::RegisterUncaughtSignalHandler(&InitialUncaught); }

void ZM_run_Debugger() {
  using namespace RuntimeError;
  struct {
    ZM_Signal v;
    const char *text;
    bool signal;
  } const table[] = {
      {&Aborted, "Aborted", false},
      {&AbstractionFault, "AbstractionFault", false},
      {&ArithmeticFault, "ArithmeticFault", false},
      {&AssignRefCompositeFault, "AssignRefCompositeFault", false},
      {&BoundsFault, "BoundsFault", false},
      {&DivideCheck, "DivideCheck", false},
      {&LinkageFault, "LinkageFault", false},
      {&NarrowFault, "NarrowFault", false},
      {&NarrowRefFault, "NarrowRefFault", false},
      {&NestedProcFault, "NestedProcFault", false},
      {&NilFault, "NilFault", false},
      {&ResumeFault, "ResumeFault", false},
      {&SendMsg, "SendMsg", true},
      {&StackFault, "StackFault", false},
      {&StartFault, "StartFault", false},
      {&UnboundProcedureFault, "UnboundProcedureFault", true},
      {&Uncaught, "Uncaught", false},
      {&UnnamedError, "UnnamedError", false},
      {&UnnamedSignal, "UnnamedSignal", false},
      {&Unwind, "Unwind", false},
      {&UnwindFault, "UnwindFault", false},
      {&ZeroDivisor, "ZeroDivisor", false},
      {&SafeStorage::AllocationFailure, "SafeStorage.AllocationFailure", false},
      {&VMError::AddressFault, "VM.AddressFault", false},
      {&VMError::WriteProtectFault, "VM.WriteProtectFault", false},
  };
  // With a null procedure, Explain returns e.text itself; these are string literals and so outlive
  // the table.
  for (const auto &e : table)
    (e.signal ? PreDebug::RegisterSignalExplainer : PreDebug::RegisterErrorExplainer)(e.v, nullptr,
                                                                                      e.text);
  // A repeated call adds the table's explainers again, ahead of any registered in between, but
  // registers the handler only once.
  if (!debuggerRegistered) {
    debuggerRegistered = true;
    RuntimeError::RegisterUncaughtSignalHandler(&DebuggerUncaught);
  }
}

// The character goes in as an argument, not as the format, so a percent sign in a message prints
// as itself.
void ZM_DebugPutChar(char c) { KRT_Base_Msg("%c", c); }

void ZM_Trace_SOURCE(const char *text, int32_t n) {
  KRT_Base_Msg("%s|", text);
  KRT_Base_Msg("%d\n", n);
}

void ZM_SetStartingUp(bool starting) { startingUp.store(starting); }

void ZM_CallDebugger(uintptr_t arg) { ZM_CallDebugger2(arg, 5); }

// Does not return: callers such as ZM_HandleTrap go on to use a pointer that is null when they
// call this.
void ZM_CallDebugger2(uintptr_t arg, int32_t msg) {
  KRT_Base_Msg("Thread 0x%x calling debugger arg 0x%x msg %d\n", (unsigned)(uintptr_t)Current(),
               (unsigned)arg, msg);
  // While the program starts, nobody can come to debug without a terminal on
  // standard input (a script, a pipe), and the start would never finish: the
  // process ends, as after a panic, instead of parking for ever.  Later the
  // thread parks and another process reports why (a stack overflow).
  if (startingUp.load() && !isatty(0)) {
    KRT_Base_Msg("\n*** No debugger can answer: the process ends\n");
    _exit(70);
  }
  // The park hook may return and nanosleep may be cut short by a signal, so the thread parks again
  // each time.
  for (;;) {
    if (ZM_ThreadsGlue_park) {
      ZM_ThreadsGlue_park();
    } else {
      struct timespec ts{1, 0};
      nanosleep(&ts, nullptr);
    }
  }
}
