// Event buffers on kernel threads: order and sharing among consumers,
// discarding, throttled producers and waiting consumers with their timeouts.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "EventBuffer.h"
#include "KRT_GC.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "PreDebug.h"

namespace {

using namespace EventBuffer;

int64_t MsNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(EventBuffer, MaxEventsIsAtLeastFour) {
  EXPECT_EQ(4, CreateManager(1)->maxEvents);
  EXPECT_EQ(4, CreateManager(-3)->maxEvents);
  EXPECT_EQ(10, CreateManager(10)->maxEvents);
}

TEST(EventBuffer, EventsWithoutConsumersAreDropped) {
  Manager m = CreateManager(10);
  AddEvent(m, 1, 2, 3);
  EXPECT_EQ(0, m->count);
  Consumer c = CreateConsumer(m);
  Pulled p = PullEvent(c, false);
  EXPECT_EQ(0u, p.a + p.b + p.c);
  // A manager without a buffer answers nothing and takes nothing.
  ManagerRep broken{};
  EXPECT_EQ(nullptr, CreateConsumer(&broken));
  AddEvent(&broken, 1, 1, 1);
  EXPECT_EQ(0, broken.count);
}

TEST(EventBuffer, EveryConsumerPullsEveryLaterEventInOrder) {
  Manager m = CreateManager(100);
  Consumer early = CreateConsumer(m);
  AddEvent(m, 1, 10, 100);
  Consumer late = CreateConsumer(m);  // sees only what comes after it
  AddEvent(m, 2, 20, 200);
  AddEvent(m, 3, 30, 300);
  EXPECT_EQ(3, m->count);

  Pulled e1 = PullEvent(early, false), e2 = PullEvent(early, false);
  EXPECT_EQ(1u, e1.a);
  EXPECT_EQ(10u, e1.b);
  EXPECT_EQ(100u, e1.c);
  EXPECT_EQ(2u, e2.a);
  EXPECT_LT(e1.time, e2.time);
  // The first event was pulled by everyone who can see it and is gone; the
  // second waits for the late consumer.
  EXPECT_EQ(2, m->count);
  EXPECT_EQ(2u, PullEvent(late, false).a);
  EXPECT_EQ(1, m->count);
  EXPECT_EQ(3u, PullEvent(late, false).a);
  EXPECT_EQ(1, m->count);  // not the head for late: early has not pulled it
  EXPECT_EQ(3u, PullEvent(early, false).a);
  EXPECT_EQ(0u, PullEvent(early, false).a);  // nothing more
  // Events for one leave when it is destroyed and nobody is left.
  AddEvent(m, 4, 0, 0);
  DestroyConsumer(late);
  EXPECT_EQ(1, m->count);
  DestroyConsumer(early);
  EXPECT_EQ(0, m->count);
  EXPECT_EQ(nullptr, m->buffer->head);
  EXPECT_EQ(nullptr, m->buffer->tail);
}

uint64_t fixedTime = 1000;
uint64_t FixedClock() { return fixedTime; }

TEST(EventBuffer, EqualTimeStampsAreBumped) {
  fixedTime = 1000;
  EventBufferPrivate::SetClock(&FixedClock);
  Manager m = CreateManager(10);
  Consumer c = CreateConsumer(m);
  fixedTime = 2000;
  AddEvent(m, 1, 0, 0);
  AddEvent(m, 2, 0, 0);
  EXPECT_EQ(1, m->collisions);
  Pulled a = PullEvent(c, false), b = PullEvent(c, false);
  EXPECT_EQ(2000u, a.time);
  EXPECT_EQ(2001u, b.time);
  // The list is empty now; a stamp equal to the last one would hide the
  // event from the consumer that pulled it.
  fixedTime = 2001;
  AddEvent(m, 3, 0, 0);
  Pulled p = PullEvent(c, false);
  EXPECT_EQ(3u, p.a);
  EXPECT_EQ(2002u, p.time);
  EXPECT_EQ(2, m->collisions);
  // So would one equal to a new consumer's creation time.
  fixedTime = 3000;
  Consumer d = CreateConsumer(m);
  AddEvent(m, 4, 0, 0);
  EXPECT_EQ(4u, PullEvent(d, false).a);
  EventBufferPrivate::SetClock(nullptr);
}

TEST(EventBuffer, PruneKeepsTheNewest) {
  Manager m = CreateManager(100);
  Consumer c = CreateConsumer(m);
  for (WORD i = 1; i <= 6; i++) AddEvent(m, i, 0, 0);
  PruneEvents(m, 2);
  EXPECT_EQ(2, m->count);
  EXPECT_EQ(5u, PullEvent(c, false).a);
  EXPECT_EQ(6u, PullEvent(c, false).a);
}

TEST(EventBuffer, WaitingConsumersGetTheNextEvent) {
  Manager m = CreateManager(10);
  Consumer a = CreateConsumer(m), b = CreateConsumer(m);
  std::atomic<int> got{0};
  auto consume = [&](Consumer c) {
    return ZM::Fork([=, &got] {
      Pulled p = PullEvent(c, true);
      got += (int)p.a;
    });
  };
  PROCESS pa = consume(a), pb = consume(b);
  Process::PauseMsec(300);  // both wait through at least one timeout
  EXPECT_EQ(0, got.load());
  AddEvent(m, 7, 0, 0);
  ZM_Join(pa);
  ZM_Join(pb);
  EXPECT_EQ(14, got.load());
  EXPECT_EQ(0, m->count);
}

TEST(EventBuffer, ProducersWaitForSpaceBoundedly) {
  Manager m = CreateManager(4);
  Consumer c = CreateConsumer(m);
  for (WORD i = 1; i <= 4; i++) AddEvent(m, i, 0, 0);
  // Nobody pulls: the fifth add gives up after ten waits of 200 ms.
  int64_t t0 = MsNow();
  AddEvent(m, 5, 0, 0);
  int64_t waited = MsNow() - t0;
  EXPECT_GE(waited, 1500);
  EXPECT_LT(waited, 6000);
  EXPECT_EQ(5, m->count);
  // A consumer that pulls makes room at once.
  PROCESS p = ZM::Fork([=] {
    Process::PauseMsec(100);
    for (int i = 0; i < 3; i++) PullEvent(c, false);
  });
  t0 = MsNow();
  AddEvent(m, 6, 0, 0);
  waited = MsNow() - t0;
  ZM_Join(p);
  EXPECT_LT(waited, 1000);
  EXPECT_EQ(3, m->count);
}

TEST(EventBuffer, AnAbortedWaitRaisesAborted) {
  Manager m = CreateManager(4);
  Consumer c = CreateConsumer(m);
  std::atomic<bool> aborted{false};
  PROCESS p = ZM::Fork([=, &aborted] {
    aborted = ZM::Catches(RuntimeError::Aborted, [&] { PullEvent(c, true); });
  });
  Process::PauseMsec(100);
  Process::Abort(p);
  ZM_Join(p);
  EXPECT_TRUE(aborted.load());
  // The monitor was released on the way out.
  AddEvent(m, 1, 0, 0);
  EXPECT_EQ(1u, PullEvent(c, false).a);
}

}  // namespace
