// The uncaught-error report and the debugger hooks (interfaces PreDebug,
// PreDebugPrivate and DebuggerFixup, and the lowest hooks ZM_CallDebugger and
// ZM_DebugPutChar).
//
// When nobody takes an ERROR or SIGNAL, the registered uncaught handler
// prints "\n*** Uncaught error: " with the explanation and parks the process
// (the other processes go on).  Any module may explain its own values:
//
//     PreDebug::RegisterErrorExplainer(&Rope::NonNumeric, nullptr, "Rope.NonNumeric");
//     PreDebug::RegisterErrorExplainer(&Foo::Bad, &ExplainBad, datum);   // computed text
//
// Explanations are NUL-terminated texts that stay valid (literals, or
// collected blocks: the registry is scanned by the collector).
#pragma once

#include <cstdint>

#include "RuntimeError.h"

// An explainer answers the text for (signal, args); nullptr means none.
typedef const char *(*PreDebug_ExplainProc)(ZM_Signal signal, void *args, const void *datum);

namespace PreDebug {
// A later registration for the same value wins.  Without proc the datum is
// the text itself.
void RegisterSignalExplainer(ZM_Signal signal, PreDebug_ExplainProc proc, const void *datum);
void RegisterErrorExplainer(ZM_Signal error, PreDebug_ExplainProc proc, const void *datum);
void Raise(ZM_Signal signal, void *args);
// Runs proc(procDatum); when an ERROR or SIGNAL would be uncaught, asks
// check(explanation, checkDatum): FALSE abandons proc and Protect answers
// FALSE; TRUE lets the uncaught processing go on.
bool Protect(void (*proc)(void *), void *procDatum, bool (*check)(const char *, void *),
             void *checkDatum);
// The text for (signal, args): the newest explainer's, or "unknown error".
const char *Explain(ZM_Signal signal, void *args);

template <class Body, class Check>
bool Protect(Body &&body, Check &&check) {
  return Protect([](void *d) { (*static_cast<Body *>(d))(); }, &body,
                 [](const char *e, void *d) -> bool { return (*static_cast<Check *>(d))(e); },
                 &check);
}
}  // namespace PreDebug

namespace PreDebugPrivate {
// The text some part of the system has just shown to the user (copied).
void IJustToldTheUser(const char *text);
const char *LastMessage();
// Prints text with ZM_DebugPutChar, holding the module's lock.
void SystemPutRope(const char *text);
// Calls the interests' before procedures, parks in the interim debugger,
// calls their after procedures.
void Debug();
void ExitThread();
}  // namespace PreDebugPrivate

namespace DebuggerFixup {
typedef void (*InterestProc)(void *datum);
void RegisterInterest(InterestProc before, InterestProc after, void *datum);
// An uncaught error that its handler (a shell ending the line) settles
// without the debugger: each interest's before procedure runs, on the
// failing thread's stack, as it does before the debugger.
void UncaughtSettled();
}  // namespace DebuggerFixup

// The interim debugger: a parked process waits while the answer cell is -1.
// An attached debugger sets it: 1 proceeds, 9 ends the thread, anything else
// raises Aborted.
extern volatile int32_t ZM_interimDebuggerAnswer;
// Set by an attached debugger (and by tests standing in for one): a thread
// whose stack overflowed parks for it even without a terminal on standard
// input, where the process would end with status 70.
extern volatile bool ZM_debuggerAttached;
// The calling thread's handle while it is parked, else nullptr.
extern void *volatile ZM_interimDebuggerProcess;
// Called by each parked process after every pause with the time it has
// waited. RASTELLE_DEBUGGER_WAIT=<seconds> in the environment (test runs set
// it) bounds the wait: past it the process ends at once with status 70; while
// the program starts with no terminal on standard input it ends at the first
// call, as a debugger call then does.
void ZM_DebuggerWaited(int64_t waitedMs);

// Start steps: the initial handler ("waiting for debugger") and the
// Debugger's explanations and handler.
// The install step of the runtime support package (declarations only).
extern "C" void ZM_install_RuntimeSupport();
extern "C" void ZM_install_Debugger();
extern "C" void ZM_run_InitialDebuggerImpl();
extern "C" void ZM_run_Debugger();

void ZM_DebugPutChar(char c);
void ZM_Trace_SOURCE(const char *text, int32_t n);
// Prints "Thread 0x%x calling debugger arg 0x%x msg %d\n" and parks for ever;
// while the program starts (ZM_SetStartingUp) with no terminal on standard
// input, the process ends with status 70 instead.
[[noreturn]] void ZM_CallDebugger(uintptr_t arg);
// The client run marks its install and run steps, before the shell starts.
void ZM_SetStartingUp(bool starting);
[[noreturn]] void ZM_CallDebugger2(uintptr_t arg, int32_t msg);

// Hooks of the threads layer (null: host sleep and the host thread id).
extern void (*ZM_ThreadsGlue_pauseMsec)(int32_t ms);  // may raise Aborted
extern void *(*ZM_ThreadsGlue_current)();
extern void (*ZM_ThreadsGlue_exitThread)();  // never returns
// Parks the calling thread with every kernel signal blocked and no wake time.
extern void (*ZM_ThreadsGlue_park)();
