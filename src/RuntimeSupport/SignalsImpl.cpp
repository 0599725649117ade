// The catch-phrase machinery: the per-thread handler chain, the search for a
// handler on the raiser's stack, resumption, and unwinding by a private C++
// exception that every catch phrase on the way catches, pops, cleans up and
// rethrows until it reaches its target.
#include <cstdlib>
#include <ctime>

#include "KRT_Base.h"
#include "KRT_BaseExit.h"
#include "KRT_Th.h"
#include "PreDebug.h"
#include "RuntimeError.h"

// The record of one search step, in the activation of the search.
struct ZM_InProgress {
  ZM_Frame *warmest;
  ZM_Signal signal;
  void *args;
  void *results;
  ZM_Frame *current;   // the frame being asked
  ZM_Frame *next;      // where the search continues
  ZM_Frame *target;    // set when a handler unwinds
  bool unwind;
  intptr_t code;
  intptr_t answerKind;
};

namespace {

constexpr uint32_t kGuard1 = 0x5a4d5448u;  // "ZMTH"
constexpr uint32_t kGuard2 = 0x7e1f0c33u;
constexpr uint32_t kHandlerKind = 0x40010000u;

// The unwinding in flight.  Holds only stack addresses and a code.
struct UnwindException {
  ZM_Frame *target;
  intptr_t code;
};

thread_local ZM_ThreadRecord tlsRecord;
thread_local bool tlsRecordMade;

ZM_UncaughtProc uncaughtHandler;
SignalStatistics::SpyProc signalSpy;
SignalStatistics::Counters counters;
// Processes on every VP raise at once: the counts are kept atomically.
inline void Count(uint32_t *counter) { __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }

}  // namespace


uint32_t (*ZM_ThreadsGlue_getSigMask)();
void (*ZM_ThreadsGlue_setSigMask)(uint32_t mask);
ZM_ThreadRecord *(*ZM_ThreadsGlue_record)();

ZM_ThreadRecord *ZM_GetThreadSpecificData() {
  if (ZM_ThreadsGlue_record)
    if (ZM_ThreadRecord *k = ZM_ThreadsGlue_record()) return k;
  ZM_ThreadRecord *r = &tlsRecord;
  if (!tlsRecordMade) {
    r->guard1 = kGuard1;
    r->head = nullptr;
    r->property = 0;
    r->sigMask = ZM_ThreadsGlue_getSigMask ? ZM_ThreadsGlue_getSigMask() : 0;
    r->spare[0] = r->spare[1] = 0;
    r->guard2 = kGuard2;
    tlsRecordMade = true;
  }
  if (r->guard1 != kGuard1 || r->guard2 != kGuard2)
    KRT_PANIC("ZM_ThreadsImpl", "thread record guard words damaged");
  return r;
}

void ZM_RestoreSigMask() {
  ZM_ThreadRecord *r = ZM_GetThreadSpecificData();
  if (ZM_ThreadsGlue_setSigMask) ZM_ThreadsGlue_setSigMask(r->sigMask);
}

void ZM_EstablishSigMask() {
  ZM_ThreadRecord *r = ZM_GetThreadSpecificData();
  if (ZM_ThreadsGlue_getSigMask) r->sigMask = ZM_ThreadsGlue_getSigMask();
}

namespace {

void CleanUp(ZM_Frame *f);

// Pops a frame however its activation ends.  An activation left neither by
// returning nor by the catch phrases' own unwinding is being left by the
// thread's exit: it cleans up as for an unwind.
struct FramePop {
  ZM_ThreadRecord *tr;
  ZM_Frame *saved;
  ZM_Frame *frame;
  bool done;
  ~FramePop() {
    tr->head = saved;
    if (!done) CleanUp(frame);
  }
};

void Search(ZM_Signal signal, void *args, void *results, bool informational);

// The machinery's own catch phrase around a handler call: it answers
// SendMsg with what is being handled and turns HandlerResume into resume.
void MachineryHandler(ZM_Answer *answer, void *datum, ZM_Signal signal, void *results, void *) {
  auto *ip = static_cast<ZM_InProgress *>(datum);
  if (signal == &RuntimeError::SendMsg) {
    if (results) {
      auto *r = static_cast<RuntimeError::SendMsgResults *>(results);
      r->signal = ip->signal;
      r->args = ip->args;
      r->results = ip->results;
    }
    *answer = {ZM_ANSWER_RESUME, 0};
    return;
  }
  if (signal == &RuntimeError::HandlerResume) {
    ip->answerKind = ZM_ANSWER_RESUME;
    *answer = {ZM_ANSWER_UNWIND, 1};
    return;
  }
  *answer = {ZM_ANSWER_REJECT, 0};
}

intptr_t AskBody(void *datum) {
  auto *ip = static_cast<ZM_InProgress *>(datum);
  ZM_ThreadRecord *tr = ZM_GetThreadSpecificData();
  tr->head->inProgress = ip;
  ZM_Answer a{ZM_ANSWER_REJECT, 0};
  ip->current->handler(&a, ip->current->datum, ip->signal, ip->results, ip->args);
  ip->answerKind = (a.kind == ZM_ANSWER_RESUME || a.kind == ZM_ANSWER_UNWIND) ? a.kind
                                                                               : ZM_ANSWER_REJECT;
  ip->code = a.code;
  return 0;
}

// Asks ip->current's handler; answers the kind of its answer.
intptr_t Ask(ZM_InProgress *ip) {
  ip->answerKind = ZM_ANSWER_REJECT;
  ZM_Enable(&AskBody, &MachineryHandler, ip);
  return ip->answerKind;
}

bool OnChain(ZM_ThreadRecord *tr, ZM_Frame *target) {
  for (ZM_Frame *f = tr->head; f; f = f->link)
    if (f == target) return true;
  return false;
}

// The clean-up call of a frame that an unwind passes; the frame is already
// off the chain.
void CleanUp(ZM_Frame *f) {
  if (!f->handler) return;
  ZM_InProgress ip{};
  ip.warmest = f;
  ip.signal = ZM_Unwind;
  ip.current = f;
  intptr_t kind = Ask(&ip);
  if (kind == ZM_ANSWER_RESUME) ZM_RaiseError(&RuntimeError::ResumeFault, nullptr);
  if (kind == ZM_ANSWER_UNWIND) ZM_RaiseError(&RuntimeError::UnwindFault, nullptr);
}

void DefaultUncaught(void *, ZM_Signal, intptr_t);

// Searches the chain for a handler of signal.  Returns when nobody unwound;
// otherwise starts the unwinding to the chosen frame.
void Search(ZM_Signal signal, void *args, void *results, bool informational) {
  if (SignalStatistics::SpyProc spy = signalSpy) spy();
  ZM_ThreadRecord *tr = ZM_GetThreadSpecificData();
  ZM_InProgress ip{};
  ip.warmest = tr->head;
  ip.signal = signal;
  ip.args = args;
  ip.results = results;
  ZM_Frame *next = tr->head;
  while (next && !ip.unwind) {
    ZM_Frame *current = next;
    if (current->inProgress && current->inProgress->signal == signal)
      next = current->inProgress->next;
    else
      next = current->link;
    if (!current->handler) continue;
    ip.current = current;
    ip.next = next;
    intptr_t kind = Ask(&ip);
    if (kind == ZM_ANSWER_RESUME) return;
    if (kind == ZM_ANSWER_UNWIND && !informational) {
      ip.target = current;
      ip.unwind = true;
      ip.args = nullptr;
    }
  }
  if (!ip.unwind && !informational && signal != ZM_Uncaught) {
    RuntimeError::UncaughtArgs ua{signal, args};
    ZM_RaiseSignal(ZM_Uncaught, nullptr, &ua);
    ZM_UncaughtProc h = uncaughtHandler ? uncaughtHandler : &DefaultUncaught;
    h(args, signal, 0);
  }
  if (!ip.unwind) return;
  if (!OnChain(tr, ip.target)) {
    KRT_Base_Msg("\n*** SignalsImpl_Panic\n");
    KRT_Base_Exit(1, 2000);
  }
  throw UnwindException{ip.target, ip.code};
}

// Used only when nothing registered an uncaught handler: the initial
// debugger's behaviour.
void DefaultUncaught(void *, ZM_Signal, intptr_t) {
  KRT_Base_Msg("\n*** Uncaught Error, waiting for debugger\n");
  for (int64_t waited = 1000;; waited += 1000) {
    ZM_DebuggerWaited(waited - 1000);
    if (ZM_ThreadsGlue_pauseMsec) {
      ZM_ThreadsGlue_pauseMsec(1000);
    } else {
      struct timespec ts{1, 0};
      nanosleep(&ts, nullptr);
    }
  }
}

}  // namespace

intptr_t ZM_Enable(ZM_BodyProc body, ZM_HandlerProc handler, void *datum) {
  ZM_ThreadRecord *tr = ZM_GetThreadSpecificData();
  ZM_Frame f{tr->head, kHandlerKind, handler, datum, nullptr};
  FramePop pop{tr, tr->head, &f, false};
  tr->head = &f;
  intptr_t result;
  try {
    result = body(datum);
    pop.done = true;
  } catch (UnwindException &u) {
    pop.done = true;
    tr->head = pop.saved;
    if (u.target != &f) {
      CleanUp(&f);
      throw;
    }
    intptr_t code = u.code;
    ZM_RestoreSigMask();
    if (code < 0) ZM_RaiseArithmeticFault();
    return code == 0 ? 1 : code;
  }
  if (tr->head != &f || f.link != pop.saved) ZM_RaiseError(nullptr, nullptr);
  return result;
}

void ZM_RaiseError(ZM_Signal error, void *args) {
  Count(&counters.errors);
  Search(error, args, nullptr, false);
  if (error == &RuntimeError::ResumeFault)
    KRT_PANIC("SignalsImpl", "ResumeFault resumed");
  ZM_RaiseError(&RuntimeError::ResumeFault, nullptr);
}

void ZM_RaiseSignal(ZM_Signal signal, void *results, void *args) {
  Count(&counters.signals);
  Search(signal, args, results, false);
}

void ZM_RaiseUnnamedError() { ZM_RaiseError(&RuntimeError::UnnamedError, nullptr); }
void ZM_RaiseArithmeticFault() { ZM_RaiseError(&RuntimeError::ArithmeticFault, nullptr); }
void ZM_RaiseBoundsFault() { ZM_RaiseError(&RuntimeError::BoundsFault, nullptr); }
void ZM_RaiseAbstractionFault() { ZM_RaiseError(&RuntimeError::AbstractionFault, nullptr); }

bool ZM_ThreadExiting() { return KRT_Th_Exiting() != 0; }
bool ZM_WorldExiting() { return KRT_Base_Exiting(); }

namespace RuntimeError {
ZM_UncaughtProc RegisterUncaughtSignalHandler(ZM_UncaughtProc proc) {
  ZM_UncaughtProc prev = uncaughtHandler;
  uncaughtHandler = proc;
  return prev;
}
void InformationalSignal(ZM_Signal signal) {
  Count(&counters.signals);
  Search(signal, nullptr, nullptr, true);
}
}  // namespace RuntimeError

namespace SignalStatistics {
Counters GetStatistics() {
  Counters c{};
  c.errors = __atomic_load_n(&counters.errors, __ATOMIC_RELAXED);
  c.signals = __atomic_load_n(&counters.signals, __ATOMIC_RELAXED);
  return c;
}
SpyProc RegisterSignalSpy(SpyProc proc) {
  SpyProc prev = signalSpy;
  signalSpy = proc;
  return prev;
}
}  // namespace SignalStatistics

const ZM_SignalEnvironment *ZM_SigEnv;

void ZM_SetSignalEnvironment(const ZM_SignalEnvironment *env) { ZM_SigEnv = env; }

void ZM_run_SignalsImpl() {
  using namespace RuntimeError;
  static const ZM_SignalEnvironment env{{
      &Aborted, &AbstractionFault, &ArithmeticFault, &AssignRefCompositeFault, &BoundsFault,
      &DivideCheck, &InvalidProcess, &LinkageFault, &NarrowFault, &NarrowRefFault,
      &NestedProcFault, &NilFault, &ResumeFault, &SendMsg, &StackFault, &StartFault,
      &UnboundProcedureFault, &Uncaught, &UnnamedError, &UnnamedSignal, &Unwind, &UnwindFault,
      &ZeroDivisor}};
  ZM_SetSignalEnvironment(&env);
}

const void *UnboundSignaller(const void *descriptor) {
  const void *result = nullptr;
  const void *arg = descriptor;
  ZM_RaiseSignal(&RuntimeError::UnboundProcedureFault, &result, &arg);
  return result;
}
