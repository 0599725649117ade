// The typed catch phrase: a body's own value and a handler's unwind code are
// told apart (0 included), clean-up guards run on every way out, and the
// lazy start runs once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuntimeError.h"
#include "ZMMonitor.h"

namespace {

inline ZM::Error Boom{"CatchPhraseTest.Boom"};
inline ZM::Signal Ask{"CatchPhraseTest.Ask"};

TEST(CatchPhrase, BodyValueAndUnwindCodeAreApart) {
  struct Case {
    bool raise;
    intptr_t code;  // the handler's unwind code
  };
  for (Case c : {Case{false, 0}, Case{true, 0}, Case{true, 1}, Case{true, 7}}) {
    ZM::Outcome<int> o = ZM::Catch(
        [&] {
          if (c.raise) ZM::Raise(Boom);
          return 0;  // a body value equal to a possible code
        },
        [&](const ZM::Raised &r) { return r.Is(Boom) ? ZM::UnwindWith(c.code) : ZM::Reject(); });
    EXPECT_EQ(o.Completed(), !c.raise);
    if (c.raise) EXPECT_EQ(o.Code(), c.code);
    else EXPECT_EQ(o.Value(), 0);
  }
}

TEST(CatchPhrase, ValuesOfAnyTypeAndVoidBodies) {
  ZM::Outcome<std::string> s = ZM::Catch([] { return std::string("made"); },
                                         [](const ZM::Raised &) { return ZM::Reject(); });
  ASSERT_TRUE(s.Completed());
  EXPECT_EQ(s.Value(), "made");
  ZM::Outcome<void> v = ZM::Catch([] { ZM::Raise(Boom); }, [](const ZM::Raised &r) {
    return r.Is(Boom) ? ZM::UnwindWith(3) : ZM::Reject();
  });
  EXPECT_TRUE(v.Unwound());
  EXPECT_EQ(v.Code(), 3);
  // A resumed SIGNAL lets the body complete with what it computed.
  ZM::Outcome<int> r = ZM::Catch([] { return ZM::RaiseSignal<int>(Ask, 0) + 1; },
                                 [](const ZM::Raised &x) {
                                   if (!x.Is(Ask)) return ZM::Reject();
                                   *x.Results<int>() = 41;
                                   return ZM::Resume();
                                 });
  ASSERT_TRUE(r.Completed());
  EXPECT_EQ(r.Value(), 42);
}

TEST(CatchPhrase, CleanupGuardsRunOnEveryWayOutUnlessDismissed) {
  std::vector<std::string> trail;
  ZM::Catch(
      [&] {
        ZM::Cleanup outer([&] { trail.push_back("outer"); });
        ZM::Cleanup kept([&] { trail.push_back("dismissed"); });
        kept.Dismiss();
        {
          ZM::Cleanup inner([&] { trail.push_back("inner"); });
          ZM::Raise(Boom);
        }
      },
      [](const ZM::Raised &r) { return r.Is(Boom) ? ZM::UnwindWith(0) : ZM::Reject(); });
  EXPECT_EQ(trail, (std::vector<std::string>{"inner", "outer"}));
  trail.clear();
  { ZM::Cleanup normal([&] { trail.push_back("normal"); }); }
  EXPECT_EQ(trail, std::vector<std::string>{"normal"});
}

inline ZM::Error CloseFailed{"CatchPhraseTest.CloseFailed"};

// A clean-up that raises (a close whose flush fails): left normally, its
// error is the scope's own and reaches the caller's handler; while another
// error unwinds the scope, the clean-up's error is dropped and the first one
// arrives.  Neither ends the program.
TEST(CatchPhrase, CleanupThatRaisesFailsTheScopeOrYieldsToTheUnwinding) {
  for (bool bodyRaises : {false, true}) {
    SCOPED_TRACE(bodyRaises ? "unwinding" : "normal end");
    ZM_Signal got = nullptr;
    ZM::Catch(
        [&] {
          ZM::Cleanup close([] { ZM::Raise(CloseFailed); });
          if (bodyRaises) ZM::Raise(Boom);
        },
        [&](const ZM::Raised &r) {
          if (r.IsUnwind()) return ZM::Reject();
          got = r.signal;
          return ZM::UnwindWith(0);
        });
    EXPECT_EQ(got, bodyRaises ? &Boom : &CloseFailed);
  }
}

TEST(CatchPhrase, GuardReleasesItsMonitorWhenUnwound) {
  static ZM::MonitorLock lock;
  EXPECT_TRUE(ZM::Catches(Boom, [] {
    ZM::MonitorGuard g(lock);
    ZM::Raise(Boom);
  }));
  EXPECT_EQ(lock.ml.lockWord.load(), 0u);
}

int starts;
void CountStart() { starts++; }
int failing;
void FailFirst() {
  if (failing++ == 0) ZM::Raise(Boom);
}

TEST(LazyStart, RunsOnceAndAgainAfterAnUnwoundStart) {
  // Starts of the test's own, new on every run.
  starts = failing = 0;
  ZM::LazyStart counted{&CountStart}, flaky{&FailFirst};
  counted.Ensure();
  counted.Ensure();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(counted.Done());
  EXPECT_TRUE(ZM::Catches(Boom, [&] { flaky.Ensure(); }));
  EXPECT_FALSE(flaky.Done());
  flaky.Ensure();
  EXPECT_TRUE(flaky.Done());
  EXPECT_EQ(failing, 2);
}

}  // namespace
