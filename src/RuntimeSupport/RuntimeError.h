// ERRORs, SIGNALs and catch phrases of the module world, and the runtime's
// own faults (interface RuntimeError).
//
// An ERROR or SIGNAL is the address of a word of the module that declares it;
// only the identity counts.  Declare one in a header with a one-liner (an
// inline variable has one address in the whole program, and constant
// initialisation does no work at start-up):
//
//     namespace Rope {
//       inline ZM::Error NonNumeric{"Rope.NonNumeric"};            // no arguments
//       struct BadIndexArgs { int32_t index; };
//       inline ZM::ErrorOf<BadIndexArgs> BadIndex{"Rope.BadIndex"}; // typed arguments
//       inline ZM::Signal Progress{"Rope.Progress"};               // a SIGNAL
//     }
//
// Raising:
//     ZM::Raise(Rope::NonNumeric);                  // never returns
//     ZM::Raise(Rope::BadIndex, {17});              // arguments live on the raiser's stack
//     int32_t r = ZM::RaiseSignal<int32_t>(Rope::Progress, 0);  // returns what a handler resumed
//     ZM_RaiseBoundsFault();                        // the runtime's fault raisers
//
// A catch phrase runs a body and asks its handler about every ERROR or SIGNAL
// raised while the body runs.  The handler runs on the raiser's stack, before
// anything is unwound and while the raiser still holds its monitor locks (so a
// handler must not enter a monitor the raiser may hold, nor wait for a thread
// that needs it), and answers reject (outer catch phrases see it), resume
// (SIGNALs only; write the results first) or unwind (abandon the body, with a
// code of the handler's choosing).  ZM::Catch answers an Outcome that keeps
// the two apart: the body's own value when it completed, the handler's code
// when it was abandoned.
//
//     ZM::Outcome<INT> o = ZM::Catch(
//         [&] { return parse(text); },                   // any result type, or void
//         [&](const ZM::Raised &r) {
//           if (r.Is(Rope::NonNumeric)) return ZM::UnwindWith(0);   // any code, 0 too
//           if (const BadIndexArgs *a = r.ArgsOf(Rope::BadIndex)) { bad = a->index; return ZM::UnwindWith(2); }
//           if (r.Is(Rope::Progress)) { *r.Results<int32_t>() = 7; return ZM::Resume(); }
//           return ZM::Reject();
//         });
//     if (o.Completed()) use(o.Value()); else if (o.Code() == 2) ...
//
//     // Shorthand: true when the body raised `e` (and was abandoned).
//     if (ZM::Catches(RuntimeError::BoundsFault, [&] { v = table.At(i); })) ...
//
// Clean-up is by RAII guards, one way: a destructor runs however its scope is
// left, an unwinding included (unwinding is a private C++ exception).  Release
// monitors with ZM::MonitorGuard, anything else with ZM::Cleanup; Dismiss()
// it on the path where the clean-up must not happen:
//
//     RefText::Ref scratch = RefText::ObtainScratch(100);
//     ZM::Cleanup release([&] { RefText::ReleaseScratch(scratch); });
//
// A handler is also called once with ZM_Unwind when an outer unwind passes;
// it must answer reject and does no clean-up of its own.
//
// Rules: never throw C++ exceptions of your own through module code, and never
// `catch (...)` without rethrowing.  Do not let an unwinding cross C library
// frames.
#pragma once

#include <exception>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// ---------------------------------------------------------------------------
// Values.

// The word reserved for one ERROR or SIGNAL.  The name is for people reading
// a debugger; explanations come from the explainer registry (PreDebug.h).
struct ZM_SignalWord {
  const char *name;
};
typedef const ZM_SignalWord *ZM_Signal;

namespace ZM {
using Error = ZM_SignalWord;
using Signal = ZM_SignalWord;
// An ERROR or SIGNAL whose argument record has the type Args.
template <class Args>
struct ErrorOf : ZM_SignalWord {
  using ArgsType = Args;
  constexpr explicit ErrorOf(const char *n) : ZM_SignalWord{n} {}
};
template <class Args>
using SignalOf = ErrorOf<Args>;
}  // namespace ZM

// ---------------------------------------------------------------------------
// The C-level machinery.

// A handler's answer: {0, 0} reject, {1, 0} resume, {2, code} unwind to this
// catch phrase with the exit code.  Any other kind counts as reject.
struct ZM_Answer {
  intptr_t kind;
  intptr_t code;
};
enum : intptr_t { ZM_ANSWER_REJECT = 0, ZM_ANSWER_RESUME = 1, ZM_ANSWER_UNWIND = 2 };

typedef void (*ZM_HandlerProc)(ZM_Answer *answer, void *datum, ZM_Signal signal, void *results,
                               void *args);
typedef intptr_t (*ZM_BodyProc)(void *datum);

// Runs body(datum) under the catch phrase handler; returns body's result, or
// the exit code of a handler that unwound to it (a code of 0 arrives as 1; a
// negative code raises ArithmeticFault after the clean-up calls).
intptr_t ZM_Enable(ZM_BodyProc body, ZM_HandlerProc handler, void *datum);

[[noreturn]] void ZM_RaiseError(ZM_Signal error, void *args);
void ZM_RaiseSignal(ZM_Signal signal, void *results, void *args);
[[noreturn]] void ZM_RaiseUnnamedError();
[[noreturn]] void ZM_RaiseArithmeticFault();
[[noreturn]] void ZM_RaiseBoundsFault();
[[noreturn]] void ZM_RaiseAbstractionFault();
// True while the calling thread's exit unwinds its stack: a forced unwinding
// that, unlike a C++ exception, std::uncaught_exceptions does not count.
bool ZM_ThreadExiting();
// True once the program has begun to end (ExitWorld, a quit signal): every
// thread is being ended, and what unwinds now runs only clean-ups.
bool ZM_WorldExiting();

// The handler called when nobody takes an ERROR or SIGNAL: proc(args, signal, 0).
typedef void (*ZM_UncaughtProc)(void *args, ZM_Signal signal, intptr_t zero);

// Per-thread runtime record: kept behind this one accessor.
struct ZM_Frame;
struct ZM_ThreadRecord {
  uint32_t guard1;
  ZM_Frame *head;        // the handler chain, newest first (frames live on the stack)
  uintptr_t property;    // ZM_GetThreadProperty / ZM_SetThreadProperty
  uint32_t sigMask;      // kernel signal mask restored after every unwinding
  uintptr_t spare[2];
  uint32_t guard2;
};
ZM_ThreadRecord *ZM_GetThreadSpecificData();
void ZM_RestoreSigMask();
void ZM_EstablishSigMask();
// Hooks the threads layer fills: read and set the calling thread's kernel
// signal mask (null: masks are not kept).
extern uint32_t (*ZM_ThreadsGlue_getSigMask)();
extern void (*ZM_ThreadsGlue_setSigMask)(uint32_t mask);
// The calling kernel thread's record (null when the caller is not a kernel
// thread: a host-thread record serves then).
extern ZM_ThreadRecord *(*ZM_ThreadsGlue_record)();

// One catch phrase activation.  Made only by ZM_Enable.
struct ZM_InProgress;
struct ZM_Frame {
  ZM_Frame *link;
  uint32_t kind;  // 0x40010000
  ZM_HandlerProc handler;
  void *datum;
  ZM_InProgress *inProgress;  // set while this frame's machinery asks a handler
};

// ---------------------------------------------------------------------------
// RuntimeError: the runtime's faults.

namespace RuntimeError {
inline ZM::Error Aborted{"Aborted"};
inline ZM::Error AbstractionFault{"AbstractionFault"};
inline ZM::Error ArithmeticFault{"ArithmeticFault"};
inline ZM::Error AssignRefCompositeFault{"AssignRefCompositeFault"};
inline ZM::Error BoundsFault{"BoundsFault"};
inline ZM::Error DivideCheck{"DivideCheck"};
inline ZM::Error LinkageFault{"LinkageFault"};
inline ZM::Error NarrowFault{"NarrowFault"};
inline ZM::Error NarrowRefFault{"NarrowRefFault"};
inline ZM::Error NestedProcFault{"NestedProcFault"};
inline ZM::Error NilFault{"NilFault"};
inline ZM::Error ResumeFault{"ResumeFault"};
inline ZM::Signal HandlerResume{"HandlerResume"};
// Raised inside a handler, resumes with the signal being handled.
struct SendMsgResults {
  ZM_Signal signal;
  void *args;
  void *results;
};
inline ZM::Signal SendMsg{"SendMsg"};
inline ZM::Error StackFault{"StackFault"};
inline ZM::Error StartFault{"StartFault"};
inline ZM::Signal UnboundProcedureFault{"UnboundProcedureFault"};
struct UncaughtArgs {
  ZM_Signal signal;
  void *args;
};
inline ZM::SignalOf<UncaughtArgs> Uncaught{"Uncaught"};
inline ZM::Error UnnamedError{"UnnamedError"};
inline ZM::Signal UnnamedSignal{"UnnamedSignal"};
inline ZM::Error Unwind{"Unwind"};
inline ZM::Error UnwindFault{"UnwindFault"};
inline ZM::Error ZeroDivisor{"ZeroDivisor"};
// A PROCESS is two words {kernel thread handle, 1}.
struct ProcessArgs {
  void *thread;
  uintptr_t valid;
};
inline ZM::ErrorOf<ProcessArgs> InvalidProcess{"InvalidProcess"};

// Installs the uncaught handler; answers the previous one.
ZM_UncaughtProc RegisterUncaughtSignalHandler(ZM_UncaughtProc proc);
// Raises signal as an informational SIGNAL: unwind answers count as reject
// and nothing happens when nobody resumes.
void InformationalSignal(ZM_Signal signal);
}  // namespace RuntimeError

// The storage error: no memory for an allocation (collected or host) once the
// program runs.  Declared here, below the storage layer, so that the runtime's
// own allocations (a new process's record and stack) raise it too.
namespace SafeStorage {
inline ZM::Error AllocationFailure{"SafeStorage.AllocationFailure"};
}  // namespace SafeStorage

// The globals every module tests against.
inline constexpr ZM_Signal ZM_UnnamedError = &RuntimeError::UnnamedError;
inline constexpr ZM_Signal ZM_UnnamedSignal = &RuntimeError::UnnamedSignal;
inline constexpr ZM_Signal ZM_Unwind = &RuntimeError::Unwind;
inline constexpr ZM_Signal ZM_Aborted = &RuntimeError::Aborted;
inline constexpr ZM_Signal ZM_Uncaught = &RuntimeError::Uncaught;
inline constexpr ZM_Signal ZM_NarrowFault = &RuntimeError::NarrowFault;
inline constexpr ZM_Signal ZM_NarrowRefFault = &RuntimeError::NarrowRefFault;
inline constexpr ZM_Signal ZM_InvalidProcess = &RuntimeError::InvalidProcess;

// The signal environment: the RuntimeError values in the order slots 0 to 5,
// 26, 6 to 11, 13 to 17, 19 to 23.  The ZM_ globals above are constants of
// the program; ZM_SetSignalEnvironment keeps the record for debuggers.
struct ZM_SignalEnvironment {
  ZM_Signal values[23];
};
void ZM_SetSignalEnvironment(const ZM_SignalEnvironment *env);
extern const ZM_SignalEnvironment *ZM_SigEnv;
// The start of the signals module: builds and publishes the environment.
extern "C" void ZM_run_SignalsImpl();

// Raises UnboundProcedureFault as a SIGNAL with the descriptor and answers
// the procedure value a handler resumed with (NIL when nobody resumed).
const void *UnboundSignaller(const void *descriptor);

namespace SignalStatistics {
struct Counters {
  uint32_t zero[3];
  uint32_t errors;
  uint32_t signals;
};
Counters GetStatistics();
typedef void (*SpyProc)();
SpyProc RegisterSignalSpy(SpyProc proc);
}  // namespace SignalStatistics

// ---------------------------------------------------------------------------
// The C++ face.

namespace ZM {

inline ZM_Answer Reject() { return {ZM_ANSWER_REJECT, 0}; }
inline ZM_Answer Resume() { return {ZM_ANSWER_RESUME, 0}; }
inline ZM_Answer UnwindWith(intptr_t code) { return {ZM_ANSWER_UNWIND, code}; }

// What a handler is asked about.
struct Raised {
  ZM_Signal signal;
  void *results;
  void *args;
  bool Is(const ZM_SignalWord &s) const { return signal == &s; }
  bool IsUnwind() const { return signal == ZM_Unwind; }
  template <class A>
  A *ArgsOf(const ErrorOf<A> &s) const {
    return signal == &s ? static_cast<A *>(args) : nullptr;
  }
  template <class A>
  A *Args() const { return static_cast<A *>(args); }
  template <class R>
  R *Results() const { return static_cast<R *>(results); }
};

[[noreturn]] inline void Raise(const Error &e) { ZM_RaiseError(&e, nullptr); }
template <class A>
[[noreturn]] void Raise(const ErrorOf<A> &e, A args) {
  ZM_RaiseError(&e, &args);
}
inline void RaiseSignal(const Signal &s) { ZM_RaiseSignal(&s, nullptr, nullptr); }
template <class A>
void RaiseSignal(const SignalOf<A> &s, A args) {
  ZM_RaiseSignal(&s, nullptr, &args);
}
// A SIGNAL with one result: the value a handler resumes with, or dflt when the
// SIGNAL returns unresumed.
template <class R>
R RaiseSignal(const Signal &s, R dflt, void *args = nullptr) {
  R r = dflt;
  ZM_RaiseSignal(&s, &r, args);
  return r;
}


// The outcome of ZM::Catch: the body's value when it completed, or the code
// of the handler that unwound to the catch phrase.
template <class T>
class Outcome {
 public:
  bool Completed() const { return completed_; }
  bool Unwound() const { return !completed_; }
  // The body's result (only when Completed()).
  const T &Value() const { return value_; }
  T &Value() { return value_; }
  // The handler's unwind code (only when Unwound()).
  intptr_t Code() const { return code_; }

  static Outcome Done(T v) { return Outcome(true, 0, std::move(v)); }
  static Outcome Abandoned(intptr_t code) { return Outcome(false, code, T{}); }

 private:
  Outcome(bool c, intptr_t code, T v) : completed_(c), code_(code), value_(std::move(v)) {}
  bool completed_;
  intptr_t code_;
  T value_;
};
template <>
class Outcome<void> {
 public:
  bool Completed() const { return completed_; }
  bool Unwound() const { return !completed_; }
  intptr_t Code() const { return code_; }
  static Outcome Done() { return Outcome(true, 0); }
  static Outcome Abandoned(intptr_t code) { return Outcome(false, code); }

 private:
  Outcome(bool c, intptr_t code) : completed_(c), code_(code) {}
  bool completed_;
  intptr_t code_;
};

namespace detail {
template <class Body, class Handler, class T>
struct CatchClosure {
  Body *body;
  Handler *handler;
  std::conditional_t<std::is_void_v<T>, char, T> value{};
  // The body answers 0 to the machinery.  (Completion is told by that answer,
  // not by a flag the body sets: the compiler may move such a store before a
  // trapping instruction.)
  static intptr_t CallBody(void *d) {
    auto *c = static_cast<CatchClosure *>(d);
    if constexpr (std::is_void_v<T>) {
      (*c->body)();
    } else {
      c->value = (*c->body)();
    }
    return 0;
  }
  // The machinery delivers a code of 0 as 1 and raises for a negative one:
  // handler codes c >= 0 travel as c + 1, so an unwind never answers 0.
  static void CallHandler(ZM_Answer *answer, void *d, ZM_Signal signal, void *results,
                          void *args) {
    auto *c = static_cast<CatchClosure *>(d);
    *answer = (*c->handler)(Raised{signal, results, args});
    if (answer->kind == ZM_ANSWER_UNWIND && answer->code >= 0) answer->code += 1;
  }
};
}  // namespace detail

// Runs body() under handler(const Raised&) -> ZM_Answer (ZM::Reject(),
// ZM::Resume(), ZM::UnwindWith(code)); answers the Outcome.  An unwind code
// must not be negative (that raises ArithmeticFault after the clean-up).  A
// body's result type must be default-constructible (void is fine).
template <class Body, class Handler>
auto Catch(Body &&body, Handler &&handler) -> Outcome<decltype(body())> {
  using T = decltype(body());
  using B = std::remove_reference_t<Body>;
  using H = std::remove_reference_t<Handler>;
  detail::CatchClosure<B, H, T> c{&body, &handler};
  intptr_t r = ZM_Enable(&detail::CatchClosure<B, H, T>::CallBody,
                         &detail::CatchClosure<B, H, T>::CallHandler, &c);
  if constexpr (std::is_void_v<T>) {
    return r == 0 ? Outcome<void>::Done() : Outcome<void>::Abandoned(r - 1);
  } else {
    return r == 0 ? Outcome<T>::Done(std::move(c.value)) : Outcome<T>::Abandoned(r - 1);
  }
}

// Runs a clean-up action when its scope is left, however it is left (an
// unwinding too), unless dismissed first.
template <class F>
class Cleanup {
 public:
  explicit Cleanup(F f)
      : f_(std::move(f)), unwinding_(std::uncaught_exceptions()), exiting_(ZM_ThreadExiting()) {}
  // A clean-up may raise (a close that writes): left normally, the error goes
  // on as the scope's own.  While an unwinding passes, a second exception
  // cannot leave a destructor, so an error the clean-up raises then is
  // dropped: the unwinding already carries the scope's failure.  The thread's
  // exit, begun after the scope was entered, is such an unwinding too.
  ~Cleanup() noexcept(false) {
    if (!armed_) return;
    if (std::uncaught_exceptions() <= unwinding_ && (exiting_ || !ZM_ThreadExiting())) {
      f_();
      return;
    }
    Catch([&] { f_(); }, [](const Raised &r) { return r.IsUnwind() ? Reject() : UnwindWith(0); });
  }
  // The clean-up will not run.  (Dismiss after a call, not straight after
  // bare arithmetic that may trap: the compiler may move the store before a
  // division it assumes cannot fault.)
  void Dismiss() { armed_ = false; }
  Cleanup(const Cleanup &) = delete;
  Cleanup &operator=(const Cleanup &) = delete;

 private:
  F f_;
  int unwinding_;
  bool exiting_;
  bool armed_ = true;
};

// True when body raised e and was abandoned; false when it completed.
template <class Body>
bool Catches(const ZM_SignalWord &e, Body &&body) {
  return Catch([&] { body(); }, [&](const Raised &r) { return r.Is(e) ? UnwindWith(0) : Reject(); })
      .Unwound();
}

}  // namespace ZM
