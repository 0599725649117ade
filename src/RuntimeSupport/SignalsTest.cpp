// Catch phrases: resume, reject, unwind with clean-up calls and destructors,
// nested raises inside handlers, SendMsg, informational signals, statistics.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "RuntimeError.h"

namespace {

// The machinery's own form of a catch phrase, as ZM_Enable answers it: the
// body's integer result, or the unwind code (0 arriving as 1).  Module code
// uses ZM::Catch; these tests check what lies beneath it.
template <class Body, class Handler>
intptr_t Enable(Body &&body, Handler &&handler) {
  // Joins the two callables into the single datum that ZM_Enable hands to both body and handler.
  // It holds pointers to them, so it lives in this activation, which outlasts the ZM_Enable call.
  struct Closure {
    std::remove_reference_t<Body> *body;
    std::remove_reference_t<Handler> *handler;
    static intptr_t CallBody(void *d) {
      auto *c = static_cast<Closure *>(d);
      // A void body answers 0, which no unwind code can be, because ZM_Enable turns an unwind code
      // of 0 into 1.
      if constexpr (std::is_void_v<decltype((*c->body)())>) {
        (*c->body)();
        return 0;
      } else {
        return static_cast<intptr_t>((*c->body)());
      }
    }
    static void CallHandler(ZM_Answer *answer, void *d, ZM_Signal signal, void *results, void *args) {
      auto *c = static_cast<Closure *>(d);
      *answer = (*c->handler)(ZM::Raised{signal, results, args});
    }
  } c{&body, &handler};
  return ZM_Enable(&Closure::CallBody, &Closure::CallHandler, &c);
}

inline ZM::Signal Ask{"Test.Ask"};
inline ZM::Signal Other{"Test.Other"};
inline ZM::Error Oops{"Test.Oops"};
struct OopsArgs {
  int32_t a, b;
};
inline ZM::ErrorOf<OopsArgs> Typed{"Test.Typed"};

// Records which catch phrases were called with Unwind and which destructors ran.
std::vector<std::string> trail;
// The destructor runs while the C++ exception passes, so its place in the trail shows when the
// activation was left relative to the clean-up calls.
struct Noter {
  const char *name;
  ~Noter() { trail.push_back(std::string("~") + name); }
};

// A catch phrase that only records its clean-up call.
template <class Body>
void Noting(const char *name, Body body) {
  Enable(
      [&] {
        // The Noter belongs to the body, inside ZM_Enable's try block. It is destroyed before the
        // catch clause makes the clean-up call, so "~name" comes before "unwind name" in the
        // trail.
        Noter n{name};
        body();
      },
      [&](const ZM::Raised &r) {
        if (r.IsUnwind()) trail.push_back(std::string("unwind ") + name);
        // Rejecting is also the answer a clean-up call needs: resuming there raises ResumeFault
        // and unwinding raises UnwindFault.
        return ZM::Reject();
      });
}

// Makes every uncaught raise in these tests unwind to the outermost frame
// instead of parking the test process.
struct UncaughtIsFatal : ::testing::Test {
  // Returns to the raiser. A signal's raise then simply ends, while an error's raise goes on to
  // ResumeFault. The signal can be null, because ZM_Enable raises a null error when the chain is
  // out of order.
  static void Fail(void *, ZM_Signal s, intptr_t) {
    ADD_FAILURE() << "uncaught " << (s ? s->name : "NIL");
  }
  ZM_UncaughtProc prev;
  void SetUp() override {
    trail.clear();
    // The registered handler is one variable for the whole process, so the previous one is kept
    // and put back in TearDown.
    prev = RuntimeError::RegisterUncaughtSignalHandler(&Fail);
  }
  void TearDown() override { RuntimeError::RegisterUncaughtSignalHandler(prev); }
};

using Signals = UncaughtIsFatal;

TEST_F(Signals, BodyResultAndResumeWithValue) {
  EXPECT_EQ(41, Enable([] { return 41; }, [](const ZM::Raised &) { return ZM::Reject(); }));
  // The -1 is the value the raise gives back if no handler stores a result. The handler stores 7
  // before resuming, so the body answers 7 + 100 = 107.
  intptr_t r = Enable(
      [] { return ZM::RaiseSignal<int32_t>(Ask, -1) + 100; },
      [](const ZM::Raised &r) {
        if (!r.Is(Ask)) return ZM::Reject();
        *r.Results<int32_t>() = 7;
        return ZM::Resume();
      });
  EXPECT_EQ(107, r);
}

// The search finishes before anything is unwound: both noting handlers reject Oops while their
// frames still stand, and the throw starts once the outermost handler answers with code 7.
TEST_F(Signals, UnwindCallsInnerCatchPhrasesInnermostFirstAndRunsDestructors) {
  intptr_t code = Enable(
      [&] {
        Noting("outer", [&] {
          Noter mid{"mid"};
          Noting("inner", [&] { ZM::Raise(Oops); });
        });
        return 0;
      },
      [](const ZM::Raised &r) { return r.Is(Oops) ? ZM::UnwindWith(7) : ZM::Reject(); });
  EXPECT_EQ(7, code);
  // Each level gives its destructor first and its clean-up call second. "~mid" falls between the
  // two levels because mid lives in the outer body, around the whole inner ZM_Enable.
  std::vector<std::string> want{"~inner", "unwind inner", "~mid", "~outer", "unwind outer"};
  EXPECT_EQ(want, trail);
}

TEST_F(Signals, RejectPassesOutwardAndTypedArgumentsArrive) {
  int32_t seen = 0;
  intptr_t code = Enable(
      [&] {
        // The rejecting frame makes the search follow its link to the outer handler. The arguments
        // are passed by pointer, so they are still the raiser's own 3 and 4 there, giving 3 * 10 +
        // 4 = 34.
        return Enable([&] { ZM::Raise(Typed, {3, 4}); },
                          [&](const ZM::Raised &) { return ZM::Reject(); });
      },
      [&](const ZM::Raised &r) {
        if (OopsArgs *a = r.ArgsOf(Typed)) {
          seen = a->a * 10 + a->b;
          return ZM::UnwindWith(2);
        }
        return ZM::Reject();
      });
  EXPECT_EQ(2, code);
  EXPECT_EQ(34, seen);
}

// Code 0 is changed to 1 in the target frame's ZM_Enable, so a caller can tell an unwind from a
// body that answered 0.
TEST_F(Signals, ExitCodeZeroArrivesAsOne) {
  EXPECT_EQ(1, Enable([] { ZM::Raise(Oops); }, [](const ZM::Raised &r) {
              return r.Is(Oops) ? ZM::UnwindWith(0) : ZM::Reject();
            }));
}

// The sign of the code is looked at only in the target frame, after the inner frames have been
// cleaned up. That frame is off the chain by then, so ArithmeticFault goes to the catch phrase
// outside it.
TEST_F(Signals, NegativeExitCodeRaisesArithmeticFaultAfterCleanUp) {
  bool arith = ZM::Catches(RuntimeError::ArithmeticFault, [&] {
    Enable([&] { Noting("inner", [] { ZM::Raise(Oops); }); },
               [](const ZM::Raised &r) { return r.Is(Oops) ? ZM::UnwindWith(-3) : ZM::Reject(); });
  });
  EXPECT_TRUE(arith);
  EXPECT_EQ((std::vector<std::string>{"~inner", "unwind inner"}), trail);
}

// An error may not return to its raiser. When the search comes back resumed, ZM_RaiseError raises
// ResumeFault from the same place, with the resuming handler still on the chain; it rejects that
// one and the outer catch takes it.
TEST_F(Signals, ResumingAnErrorGivesResumeFault) {
  EXPECT_TRUE(ZM::Catches(RuntimeError::ResumeFault, [] {
    Enable([] { ZM::Raise(Oops); },
               [](const ZM::Raised &r) { return r.Is(Oops) ? ZM::Resume() : ZM::Reject(); });
  }));
}

TEST_F(Signals, AnswersToTheCleanUpCallAreFaults) {
  struct Case {
    ZM_Answer answer;
    const ZM_SignalWord *fault;
  } cases[] = {{ZM::Resume(), &RuntimeError::ResumeFault},
               {ZM::UnwindWith(5), &RuntimeError::UnwindFault}};
  for (const Case &c : cases) {
    // The innermost handler first rejects Oops, so that the middle one unwinds past it and the
    // clean-up call happens. Its frame is already popped when the fault is raised, so the fault is
    // offered to the middle handler, which rejects it, and then to the outer catch. The new unwind
    // replaces the one in flight.
    bool faulted = ZM::Catches(*c.fault, [&] {
      Enable(
          [&] {
            Enable([] { ZM::Raise(Oops); },
                       [&](const ZM::Raised &r) { return r.IsUnwind() ? c.answer : ZM::Reject(); });
          },
          [](const ZM::Raised &r) { return r.Is(Oops) ? ZM::UnwindWith(1) : ZM::Reject(); });
    });
    EXPECT_TRUE(faulted) << c.fault->name;
  }
}

// While a handler runs, the machinery's frame above it records the signal and the frame where the
// search would continue. A second raise of the same signal jumps there, so the outer handler gives
// 10 and the inner one adds 1, making 11.
TEST_F(Signals, SameSignalRaisedInHandlerSkipsToWhereTheSearchWouldGoOn) {
  std::vector<std::string> asked;
  intptr_t r = Enable(
      [&] {
        return Enable(
            [&] { return ZM::RaiseSignal<int32_t>(Ask, 0); },
            [&](const ZM::Raised &r) {
              if (!r.Is(Ask)) return ZM::Reject();
              asked.push_back("inner");
              // Raised again: this handler must not be asked a second time.
              int32_t v = ZM::RaiseSignal<int32_t>(Ask, 0);
              *r.Results<int32_t>() = v + 1;
              return ZM::Resume();
            });
      },
      [&](const ZM::Raised &r) {
        if (!r.Is(Ask)) return ZM::Reject();
        asked.push_back("outer");
        *r.Results<int32_t>() = 10;
        return ZM::Resume();
      });
  EXPECT_EQ(11, r);
  EXPECT_EQ((std::vector<std::string>{"inner", "outer"}), asked);
}

// The skip applies to an equal signal only. For Other the search follows the ordinary link from
// the machinery's frame and enters the handler again while its call for Ask is still active.
TEST_F(Signals, DifferentSignalRaisedInHandlerReachesTheRunningHandler) {
  int otherSeen = 0;
  Enable([] { ZM::RaiseSignal(Ask); },
             [&](const ZM::Raised &r) {
               if (r.Is(Ask)) {
                 ZM::RaiseSignal(Other);
                 return ZM::Resume();
               }
               if (r.Is(Other)) {
                 otherSeen++;
                 return ZM::Resume();
               }
               return ZM::Reject();
             });
  EXPECT_EQ(1, otherSeen);
}

TEST_F(Signals, SendMsgAnswersWhatIsHandled) {
  int32_t result = 0;
  RuntimeError::SendMsgResults during{}, cleanup{};
  OopsArgs args{1, 2};
  Enable(
      [&] {
        Enable([&] { ZM_RaiseSignal(&Ask, &result, &args); },
                   [&](const ZM::Raised &r) {
                     if (r.Is(Ask)) {
                       // The machinery's frame around the handler call answers this before any
                       // handler of the test is asked, filling during from the search record.
                       ZM_RaiseSignal(&RuntimeError::SendMsg, &during, nullptr);
                       // Leaves the handler by an error, so that its own frame is passed by the
                       // unwind and called once more for clean-up.
                       ZM::Raise(Oops);
                     }
                     if (r.IsUnwind()) ZM_RaiseSignal(&RuntimeError::SendMsg, &cleanup, nullptr);
                     return ZM::Reject();
                   });
      },
      [](const ZM::Raised &r) { return r.Is(Oops) ? ZM::UnwindWith(1) : ZM::Reject(); });
  EXPECT_EQ(&Ask, during.signal);
  EXPECT_EQ(&args, during.args);
  EXPECT_EQ(&result, during.results);
  // A clean-up call has a fresh record with Unwind as its signal and null arguments, so nothing of
  // the earlier Ask shows through.
  EXPECT_EQ(ZM_Unwind, cleanup.signal);
  EXPECT_EQ(nullptr, cleanup.args);
}

TEST_F(Signals, HandlerResumeCountsAsResume) {
  int32_t v = 0;
  Enable([&] { v = ZM::RaiseSignal<int32_t>(Ask, 3); },
             [](const ZM::Raised &r) {
               // The machinery's catch phrase marks the answer as resume and unwinds to itself, so
               // control does not come back to this handler and the Reject below is not reached
               // for Ask. No result was stored, so v keeps the initial 3.
               if (r.Is(Ask)) ZM::RaiseSignal(RuntimeError::HandlerResume);
               return ZM::Reject();
             });
  EXPECT_EQ(3, v);
}

// An unwind answer is passed over and the search moves on, so the body runs to its end and its 9
// comes back, not the handler's 4. Such a search does not raise Uncaught either.
TEST_F(Signals, InformationalSignalNeverUnwinds) {
  bool after = false;
  intptr_t code = Enable(
      [&] {
        RuntimeError::InformationalSignal(&Ask);
        after = true;
        return 9;
      },
      [](const ZM::Raised &) { return ZM::UnwindWith(4); });
  EXPECT_EQ(9, code);
  EXPECT_TRUE(after);
}

// Counts calls and returns, so a test can see what follows an uncaught raise. The members are
// static because the handler is a plain function pointer.
struct Uncaught : ::testing::Test {
  static inline int calls;
  static inline ZM_Signal seen;
  static void Count(void *, ZM_Signal s, intptr_t) {
    calls++;
    seen = s;
  }
  ZM_UncaughtProc prev;
  void SetUp() override {
    calls = 0;
    prev = RuntimeError::RegisterUncaughtSignalHandler(&Count);
  }
  void TearDown() override { RuntimeError::RegisterUncaughtSignalHandler(prev); }
};

// Search first raises Uncaught, which nobody takes, and then calls the registered handler with the
// original signal. The nested search for Uncaught does not call it again, hence one call that sees
// Ask. The raise then returns its initial value, 5.
TEST_F(Uncaught, SignalNobodyTakesReturnsAfterTheHandler) {
  EXPECT_EQ(5, ZM::RaiseSignal<int32_t>(Ask, 5));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(&Ask, seen);
}

TEST_F(Uncaught, ErrorNobodyTakesRaisesUncaughtFirstAndCountsOneOfEach) {
  ZM_Signal wrapped = nullptr;
  SignalStatistics::Counters before = SignalStatistics::GetStatistics();
  intptr_t code = Enable([] { ZM::Raise(Oops); },
                             [&](const ZM::Raised &r) {
                               if (auto *u = r.ArgsOf(RuntimeError::Uncaught)) {
                                 wrapped = u->signal;
                                 // Unwinding from Uncaught leaves the search for Oops before it
                                 // gets to the registered handler, which is why calls stays 0.
                                 return ZM::UnwindWith(6);
                               }
                               return ZM::Reject();
                             });
  SignalStatistics::Counters after = SignalStatistics::GetStatistics();
  EXPECT_EQ(6, code);
  EXPECT_EQ(&Oops, wrapped);
  EXPECT_EQ(0, calls);
  // Oops counts as the error and the Uncaught raised for it as the signal. Clean-up calls go
  // straight to the handler and are not counted.
  EXPECT_EQ(before.errors + 1, after.errors);
  EXPECT_EQ(before.signals + 1, after.signals);
  EXPECT_EQ(0u, after.zero[0] | after.zero[1] | after.zero[2]);
}

TEST_F(Uncaught, ChainOutOfOrderRaisesTheNilError) {
  // A body that leaves a stale frame on the chain is a consistency failure.
  ZM_ThreadRecord *tr = ZM_GetThreadSpecificData();
  ZM_Frame bogus{};
  bool nilRaised = false;
  Enable(
      [&] {
        Enable(
            [&] {
              // The link to the inner frame keeps the real chain reachable behind the stale one.
              // The search skips bogus, which has no handler, and still gets to the outer catch
              // phrase.
              bogus.link = tr->head;
              tr->head = &bogus;
              return 0;
            },
            [](const ZM::Raised &) { return ZM::Reject(); });
        return 0;
      },
      [&](const ZM::Raised &r) {
        // The inner ZM_Enable finds another frame than its own at the head after its body
        // returned, and raises the null error. Unwinding restores the saved head.
        if (r.signal == nullptr) {
          nilRaised = true;
          return ZM::UnwindWith(1);
        }
        if (auto *u = r.ArgsOf(RuntimeError::Uncaught); u && u->signal == nullptr) return ZM::Reject();
        return ZM::Reject();
      });
  EXPECT_TRUE(nilRaised);
}

}  // namespace

namespace {

TEST_F(Signals, UnboundSignallerAnswersTheResumedProcedure) {
  static int descriptor[2];
  static int replacement[2];
  const void *seen = nullptr;
  const void *got = nullptr;
  Enable([&] { got = UnboundSignaller(descriptor); },
             [&](const ZM::Raised &r) {
               if (!r.Is(RuntimeError::UnboundProcedureFault)) return ZM::Reject();
               // The arguments point to a variable holding the descriptor, not to the descriptor
               // itself, hence the extra dereference. The result works the same way: the handler
               // stores a pointer, which UnboundSignaller returns once resumed.
               seen = *r.Args<const void *>();
               *r.Results<const void *>() = replacement;
               return ZM::Resume();
             });
  EXPECT_EQ((const void *)descriptor, seen);
  EXPECT_EQ((const void *)replacement, got);
}

TEST(SignalEnvironment, PublishesTheValuesInSlotOrder) {
  // Fills in ZM_SigEnv, which is null until then. The slots follow the initializer list, from
  // Aborted at 0 to ZeroDivisor at 22, so inserting a value in the middle shifts all later slots.
  ZM_run_SignalsImpl();
  ASSERT_NE(nullptr, ZM_SigEnv);
  EXPECT_EQ(ZM_Aborted, ZM_SigEnv->values[0]);
  EXPECT_EQ(ZM_InvalidProcess, ZM_SigEnv->values[6]);
  EXPECT_EQ(&RuntimeError::SendMsg, ZM_SigEnv->values[13]);
  EXPECT_EQ(&RuntimeError::ZeroDivisor, ZM_SigEnv->values[22]);
}

}  // namespace
