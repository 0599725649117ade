// Communication timers: wheel sizes, scheduling, cancelling, destroying,
// catching up after a stall, and events that raise.
#include <gtest/gtest.h>

#include "CommTimer.h"
#include "Feedback.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(FeedbackPackage), ZM_TEST_PACKAGE(CommTimerImpl));

namespace {

using namespace CommTimer;

ROPE R(const char *s) { return Rope::FromCString(s); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// What events did: each event's datum is a Log; the log keeps the order.
struct Log {
  INT count = 0;
  INT order[16] = {};
  INT at[16] = {};
  static constexpr const char *kTypeString = "CommTimerTest.Log";
};
struct Tag {
  Log *log;
  INT id;
  static constexpr const char *kTypeString = "CommTimerTest.Tag";
};
ZM::MonitorLock logLock;

void Record(REF data) {
  Tag *t = static_cast<Tag *>(data);
  ZM::MonitorGuard g(logLock);
  if (t->log->count < 16) {
    t->log->order[t->log->count] = t->id;
    t->log->at[t->log->count] = Now();
  }
  t->log->count++;
}
Tag *NewTag(Log *log, INT id) {
  Tag *t = ZM::New<Tag>();
  t->log = log;
  t->id = id;
  return t;
}
INT Count(Log *log) {
  ZM::MonitorGuard g(logLock);
  return log->count;
}
// Waits (at most ms) until the log holds n entries.
bool AwaitCount(Log *log, INT n, INT ms) {
  for (INT w = 0; w < ms; w += 50) {
    if (Count(log) >= n) return true;
    Process::PauseMsec(50);
  }
  return Count(log) >= n;
}

TEST(CommTimer, WheelSizes) {
  struct Row {
    INT grain, maxDelay, wantGrain, wantSlots;
  } rows[] = {{0, 0, 1, 1}, {50, 2000, 50, 60}, {10, 100000, 10, 256}, {100, 50, 100, 1}, {50, 300, 50, 9}};
  for (const Row &r : rows) {
    Timer t = CreateTimer(r.grain, r.maxDelay);
    EXPECT_EQ(r.wantGrain, GrainSizeMsec(t)) << r.grain << "/" << r.maxDelay;
    EXPECT_EQ(r.wantSlots, t->nSlots) << r.grain << "/" << r.maxDelay;
    DestroyTimer(t, false);
  }
  std::string msg;
  EXPECT_TRUE(ZM::Catch([] { CreateTimer(-1, 100); },
                        [&](const ZM::Raised &r) {
                          if (const ErrorArgs *a = r.ArgsOf(Error)) {
                            msg = std::string(S(Atom::GetPName(
                                      static_cast<Atom::ATOM>(a->codes->first)))) +
                                  ":" + S(a->msg);
                            return ZM::UnwindWith(0);
                          }
                          return ZM::Reject();
                        })
                  .Unwound());
  EXPECT_EQ("badGrainSize:negative grain size", msg);
}

TEST(CommTimer, SchedulingCancellingAndDue) {
  Timer t = CreateTimer(50, 300);  // 9 slots, one turn 450 ms
  Log *log = ZM::New<Log>();
  // Delay 0 runs before returning, and its handle is stale at once.
  EventHandle now = ScheduleEvent(t, 0, &Record, NewTag(log, 0));
  EXPECT_EQ(1, Count(log));
  EXPECT_EQ(0, MsecUntilOccurs(t, now));

  INT start = Now();
  EventHandle soon = ScheduleEvent(t, 200, &Record, NewTag(log, 1));
  EventHandle cancelled = ScheduleEvent(t, 250, &Record, NewTag(log, 2));
  // Five turns of the wheel: passed over on earlier visits of its slot.
  EventHandle late = ScheduleEvent(t, 2250, &Record, NewTag(log, 3));
  INT until = MsecUntilOccurs(t, soon);
  EXPECT_GT(until, 100);
  EXPECT_LE(until, 250);
  CancelEvent(t, cancelled);
  ASSERT_TRUE(AwaitCount(log, 2, 3000));
  EXPECT_EQ(1, log->order[1]);
  EXPECT_GE(log->at[1] - start, 150);
  Process::PauseMsec(300);
  EXPECT_EQ(0, MsecUntilOccurs(t, cancelled));  // its slot was visited: freed
  EXPECT_EQ(2, Count(log));
  EXPECT_GT(MsecUntilOccurs(t, late), 0);
  ASSERT_TRUE(AwaitCount(log, 3, 6000));
  EXPECT_EQ(3, log->order[2]);
  EXPECT_GE(log->at[2] - start, 2200);
  Process::PauseMsec(1000);
  EXPECT_EQ(3, Count(log));  // once only
  // Handles of events that ran do nothing.
  CancelEvent(t, soon);
  EXPECT_EQ(0, MsecUntilOccurs(t, soon));
  DestroyTimer(t, false);
}

TEST(CommTimer, DestroyRunsOrDropsThePending) {
  for (BOOL run : {true, false}) {
    Timer t = CreateTimer(50, 2000);
    Log *log = ZM::New<Log>();
    ScheduleEvent(t, 1500, &Record, NewTag(log, 3));
    ScheduleEvent(t, 1000, &Record, NewTag(log, 2));
    ScheduleEvent(t, 500, &Record, NewTag(log, 1));
    DestroyTimer(t, run);
    if (run) {
      ASSERT_EQ(3, Count(log));
      EXPECT_EQ(1, log->order[0]);
      EXPECT_EQ(2, log->order[1]);
      EXPECT_EQ(3, log->order[2]);
    } else {
      EXPECT_EQ(0, Count(log));
    }
    std::string msg;
    ZM::Catch([&] { ScheduleEvent(t, 100, &Record, NewTag(log, 4)); },
              [&](const ZM::Raised &r) {
                if (const ErrorArgs *a = r.ArgsOf(Error)) {
                  msg = S(a->msg);
                  return ZM::UnwindWith(0);
                }
                return ZM::Reject();
              });
    EXPECT_EQ("timer destroyed", msg);
    Process::PauseMsec(200);
    EXPECT_EQ(run ? 3 : 0, Count(log));
  }
}

// A daemon kept from the wheel for more than two turns sets the base one
// turn before now and serves the due events at once.
TEST(CommTimer, CatchesUpAfterAStall) {
  Timer t = CreateTimer(50, 100);  // 3 slots, one turn 150 ms
  Log *log = ZM::New<Log>();
  {
    ZM::MonitorGuard g(t->lock);
    Process::PauseMsec(600);
  }
  ScheduleEvent(t, 100, &Record, NewTag(log, 1));
  INT scheduled = Now();
  ASSERT_TRUE(AwaitCount(log, 1, 3000));
  EXPECT_LT(log->at[0] - scheduled, 1000);
  EXPECT_GE(t->baseTime, Now() - 2 * 150 - 100);
  DestroyTimer(t, false);
}

void Raises(REF) { ZM::Raise(RuntimeError::UnnamedError); }

// An event that raises is noted once; the events after it still run.
TEST(CommTimer, AFailingEventIsNotedAndTheRestRun) {
  IO::STREAM notes = IO::ROS();
  Feedback::SetHandler(Feedback::EnsureRouter(Atom::MakeAtom(R("CommTimer"))), Atom::MakeAtom(R("eventFailed")),
                       FeedbackClasses::CreateHandlerOnStream(notes, true, nullptr));
  Timer t = CreateTimer(50, 1000);
  Log *log = ZM::New<Log>();
  ScheduleEvent(t, 100, &Raises, nullptr);
  ScheduleEvent(t, 100, &Record, NewTag(log, 1));
  ScheduleEvent(t, 300, &Raises, nullptr);
  ScheduleEvent(t, 400, &Record, NewTag(log, 2));
  ASSERT_TRUE(AwaitCount(log, 2, 3000));
  std::string text = S(IO::RopeFromROS(notes, false));
  EXPECT_NE(std::string::npos, text.find("an event procedure raised UnnamedError")) << text;
  EXPECT_EQ(text.find("raised"), text.rfind("raised")) << text;
  DestroyTimer(t, false);
}

}  // namespace
