// Finalization: handles, queues, states, the main queue and call queues.
#include <gtest/gtest.h>

#include <atomic>

#include "Finalize.h"
#include "FinalizeOps.h"
#include "StorageTestUtil.h"
#include "SafeStoragePackage.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(SafeStorageUpperPackage));

namespace {

using StorageTest::CollectUntil;
using StorageTest::InOwnProcess;
using StorageTest::WaitUntil;

struct Payload {
  static constexpr const char *kTypeString = "FinalizeTest.Payload";
  INT serial;
  INT pattern[7];
};

Payload *MakePayload(INT serial) {
  auto *p = ZM::New<Payload>();
  p->serial = serial;
  // Serial 41 gives 4100 to 4106, so payloads with different serials share no pattern value and
  // one cannot pass for another.
  for (INT i = 0; i < 7; i++) p->pattern[i] = serial * 100 + i;
  return p;
}

// Checks the serial and all seven words derived from it, so storage that was reclaimed or reused
// before finalization shows up even if the serial survived. A null reference from the narrowing
// answers false.
bool Intact(REF r, INT serial) {
  auto *p = ZM::Narrow<Payload>(r);
  if (p == nullptr || p->serial != serial) return false;
  for (INT i = 0; i < 7; i++)
    if (p->pattern[i] != serial * 100 + i) return false;
  return true;
}

// A handle whose object only the forked process ever referred to.
Finalize::Handle DroppedObject(Finalize::FQ q, INT serial, REF datum = nullptr) {
  Finalize::Handle h = nullptr;
  // The payload is made and registered inside the forked process, so the test's own stack never
  // holds a reference that would keep it reachable. Only the handle comes back, through the
  // captured h.
  InOwnProcess([&] { h = Finalize::EnableFinalization(MakePayload(serial), q, datum); });
  return h;
}

TEST(Finalize, UnreachableObjectIsQueuedIntactAndCanBeFinalizedAgain) {
  Finalize::FQ q = Finalize::NewFQ();
  EXPECT_TRUE(Finalize::FQEmpty(q));
  EXPECT_TRUE(Finalize::FQEmpty(nullptr));
  REF datum = MakePayload(0);
  Finalize::Handle h = DroppedObject(q, 41, datum);
  EXPECT_EQ(Finalize::kEnabled, Finalize::GetFinalizationState(h));
  EXPECT_TRUE(Intact(Finalize::HandleToObject(h), 41));  // readable while enabled
  // Dropping the object queues nothing by itself: a collection must first find it unreachable, so
  // the test collects repeatedly until the queue fills.
  ASSERT_TRUE(CollectUntil([&] { return !Finalize::FQEmpty(q); }));
  Finalize::Handle got = Finalize::FQNext(q);
  EXPECT_EQ(h, got);
  EXPECT_TRUE(Finalize::FQEmpty(q));
  EXPECT_EQ(datum, Finalize::GetClientData(got));
  EXPECT_TRUE(Intact(Finalize::HandleToObject(got), 41));
  // Taking the handle from the queue is what turns kFinalized into kDisabled.
  EXPECT_EQ(Finalize::kDisabled, Finalize::GetFinalizationState(got));
  // Taken from its queue, the handle re-enables as a disabled one would, and
  // its object is finalized once more when it is dropped again.
  EXPECT_EQ(Finalize::kDisabled, Finalize::ReenableFinalization(got, q));
  EXPECT_EQ(Finalize::kEnabled, Finalize::GetFinalizationState(got));
  ASSERT_TRUE(CollectUntil([&] { return !Finalize::FQEmpty(q); }));
  // The same handle returns in the second round; re-enabling makes no new one.
  EXPECT_EQ(h, Finalize::FQNextNoAbort(q));
  EXPECT_TRUE(Intact(Finalize::HandleToObject(h), 41));
}

TEST(Finalize, DisableAnswersTheStateItEnded) {
  Finalize::FQ q = Finalize::NewFQ();
  Payload *kept = MakePayload(1);
  Finalize::Handle enabled = Finalize::EnableFinalization(kept, q, nullptr);
  // The answer is the state before the call. The first call finds kEnabled, and the second finds
  // the kDisabled that the first one left.
  EXPECT_EQ(Finalize::kEnabled, Finalize::DisableFinalization(enabled));
  EXPECT_EQ(Finalize::kDisabled, Finalize::DisableFinalization(enabled));
  EXPECT_EQ(Finalize::kDisabled, Finalize::DisableFinalization(nullptr));
  EXPECT_EQ(kept, Finalize::HandleToObject(enabled));
  // The object may be registered again once its handle was disabled.
  EXPECT_EQ(Finalize::kDisabled, Finalize::ReenableFinalization(enabled, q));
  // Re-enabling also answers the former state, so the line above saw kDisabled and this one sees
  // kEnabled.
  EXPECT_EQ(Finalize::kEnabled, Finalize::ReenableFinalization(enabled, q));  // only the queue
  EXPECT_EQ(Finalize::kEnabled, Finalize::DisableFinalization(enabled));

  Finalize::Handle a = DroppedObject(q, 2);
  Finalize::Handle b = DroppedObject(q, 3);
  // Waits on both states rather than on the queue, which stops being empty as soon as one of the
  // two objects arrives.
  ASSERT_TRUE(CollectUntil([&] {
    Finalize::InvokePendingFinalizers();
    return Finalize::GetFinalizationState(a) != Finalize::kEnabled &&
           Finalize::GetFinalizationState(b) != Finalize::kEnabled;
  }));
  // a is queued: disabling takes it off the queue, b stays.
  EXPECT_EQ(Finalize::kFinalized, Finalize::DisableFinalization(a));
  // Getting b here, followed by an empty queue, shows that a was unlinked without disturbing its
  // neighbour, whichever was queued first.
  EXPECT_EQ(b, Finalize::FQNextNoAbort(q));
  EXPECT_TRUE(Finalize::FQEmpty(q));
  EXPECT_TRUE(Intact(Finalize::HandleToObject(a), 2));
  EXPECT_EQ(Finalize::kDisabled, Finalize::ReenableFinalization(nullptr, q));
  // b became disabled when it was taken from the queue, so that is the state answered even with a
  // null queue.
  EXPECT_EQ(Finalize::kDisabled, Finalize::ReenableFinalization(b, nullptr));
}

TEST(Finalize, ReenableOfAQueuedHandleMovesItToTheNewQueue) {
  Finalize::FQ q1 = Finalize::NewFQ();
  Finalize::FQ q2 = Finalize::NewFQ();
  Finalize::Handle h = DroppedObject(q1, 5);
  ASSERT_TRUE(CollectUntil([&] { return !Finalize::FQEmpty(q1); }));
  // kFinalized is the state the handle leaves: it was still waiting on q1, and the same call
  // unlinks it there and enables it for q2.
  EXPECT_EQ(Finalize::kFinalized, Finalize::ReenableFinalization(h, q2));
  EXPECT_TRUE(Finalize::FQEmpty(q1));
  EXPECT_EQ(Finalize::kEnabled, Finalize::GetFinalizationState(h));
  // Nothing but the handle's hidden word refers to the object now.
  ASSERT_TRUE(CollectUntil([&] { return !Finalize::FQEmpty(q2); }));
  EXPECT_EQ(h, Finalize::FQNext(q2));
}

TEST(Finalize, HandlePredicatesAndBadArguments) {
  Finalize::FQ q = Finalize::NewFQ();
  Finalize::Handle h = Finalize::EnableFinalization(MakePayload(6), q, nullptr);
  EXPECT_TRUE(Finalize::IsHandle(nullptr));
  EXPECT_TRUE(Finalize::IsHandle(h));
  // A queue is a valid reference of another type, so it fails the predicate here and raises
  // NarrowFault in NarrowHandle below.
  EXPECT_FALSE(Finalize::IsHandle(q));
  EXPECT_EQ(h, Finalize::NarrowHandle(h));
  EXPECT_TRUE(ZM::Catches(SafeStorage::NarrowFault, [&] { Finalize::NarrowHandle(q); }));
  EXPECT_EQ(nullptr, Finalize::HandleToObject(nullptr));
  EXPECT_EQ(nullptr, Finalize::GetClientData(nullptr));
  EXPECT_TRUE(ZM::Catches(RuntimeError::NilFault,
                          [&] { Finalize::EnableFinalization(nullptr, q, nullptr); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::NilFault,
                          [&] { Finalize::EnableFinalization(MakePayload(7), nullptr, nullptr); }));
  // The payload was never stored in a variable, so the handle is disabled to keep a later
  // collection from queueing it.
  Finalize::DisableFinalization(h);
}

TEST(Finalize, AbortedWaitsOnAnEmptyQueue) {
  Finalize::FQ q = Finalize::NewFQ();
  // 0 means not started, 1 about to wait, and 2 that FQNext was left, by a result or by the abort.
  std::atomic<int> phase{0};
  PROCESS p = ZM::Fork([&] {
    phase = 1;
    bool aborted = ZM::Catches(RuntimeError::Aborted, [&] { Finalize::FQNext(q); });
    phase = 2;
    return aborted ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return phase.load() == 1; }));
  // Gives the process time to get from setting the phase into FQNext itself. If an empty queue did
  // not block, the phase would be 2 by the check below.
  Process::PauseMsec(50);
  EXPECT_EQ(1, phase.load());  // still waiting
  Process::Abort(p);
  // The joined result is 1 only if Aborted was raised out of FQNext and caught.
  EXPECT_EQ((void *)1, ZM_Join(p));

  // The NoAbort variant answers an abort with a null handle instead of raising, so the process
  // needs no catcher.
  PROCESS n = ZM::Fork([&] { return Finalize::FQNextNoAbort(q) == nullptr ? 1 : 0; });
  Process::PauseMsec(50);
  Process::Abort(n);
  EXPECT_EQ((void *)1, ZM_Join(n));
}

// ---- FinalizeOps ----

struct Seen {
  std::atomic<int> count{0};
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // The first thread that ran a finalizer for this record; later calls compare themselves with it.
  std::atomic<KRT_Th_T> thread{nullptr};
  std::atomic<bool> oneThread{true};
  std::atomic<int> serialSum{0};
  std::atomic<bool> abortFirst{false};
};
Seen seenA, seenB;
void Reset(Seen &s) {
  s.count = 0;
  s.running = 0;
  s.overlapped = false;
  s.thread = nullptr;
  s.oneThread = true;
  s.serialSum = 0;
  s.abortFirst = false;
}

void Record(Seen &s, Finalize::Handle h, REF object) {
  // fetch_add answers the number already running, so anything but 0 means that two finalizers of
  // one queue overlap.
  if (s.running.fetch_add(1) != 0) s.overlapped = true;
  KRT_Th_T self = KRT_Th_CurrThread();
  KRT_Th_T expected = nullptr;
  // The first call stores its own thread. For later calls the exchange fails and loads the stored
  // thread into expected, so only a different thread clears oneThread.
  if (!s.thread.compare_exchange_strong(expected, self) && expected != self) s.oneThread = false;
  Process::PauseMsec(5);  // long enough for a second process to overlap
  if (Finalize::HandleToObject(h) == object && ZM::IsType<Payload>(object))
    s.serialSum += static_cast<Payload *>(object)->serial;
  // Counted after the serial is added, so a test that sees the full count also sees the complete
  // sum.
  s.count++;
  s.running--;
  // The exchange makes only one call raise. It comes last because a raise before the decrement
  // would leave running at 1 and make the next call look like an overlap.
  if (s.abortFirst.exchange(false)) ZM_RaiseError(ZM_Aborted, nullptr);
}
void FinalizeA(Finalize::Handle h, REF object) { Record(seenA, h, object); }
void FinalizeB(Finalize::Handle h, REF object) { Record(seenB, h, object); }

TEST(FinalizeOps, CallQueuesRunTheirFinalizersOneAtATimeEachInItsOwnProcess) {
  Reset(seenA);
  Reset(seenB);
  // Both queues get priority 4, so the different threads expected below come from the queues being
  // separate, not from their priorities.
  FinalizeOps::CallQueue qa = FinalizeOps::CreateCallQueue(&FinalizeA, 4);
  FinalizeOps::CallQueue qb = FinalizeOps::CreateCallQueue(&FinalizeB, 4);
  seenA.abortFirst = true;  // an Aborted finalizer does not stop its process
  InOwnProcess([&] {
    // Serials 1 to 4 add up to 10 and serials 10 and 11 to 21, so a lost, repeated or misrouted
    // payload changes a sum.
    for (INT i = 1; i <= 4; i++) FinalizeOps::EnableFinalization(MakePayload(i), qa);
    for (INT i = 10; i <= 11; i++) FinalizeOps::EnableFinalization(MakePayload(i), qb);
  });
  ASSERT_TRUE(CollectUntil([&] { return seenA.count == 4 && seenB.count == 2; }))
      << seenA.count << " " << seenB.count;
  EXPECT_EQ(1 + 2 + 3 + 4, seenA.serialSum.load());
  EXPECT_EQ(21, seenB.serialSum.load());
  EXPECT_FALSE(seenA.overlapped.load());
  EXPECT_FALSE(seenB.overlapped.load());
  EXPECT_TRUE(seenB.oneThread.load());
  EXPECT_NE(seenA.thread.load(), seenB.thread.load());
  // The processes end when their queues run dry.
  EXPECT_TRUE(WaitUntil([&] { return !qa->busy && !qb->busy; }));
}

TEST(FinalizeOps, HandlesAndCallQueues) {
  FinalizeOps::CallQueue cq = FinalizeOps::CreateCallQueue(&FinalizeB, 3);
  EXPECT_EQ(3, cq->priority);
  EXPECT_TRUE(FinalizeOps::IsCallQueue(nullptr));
  EXPECT_TRUE(FinalizeOps::IsCallQueue(cq));
  EXPECT_FALSE(FinalizeOps::IsCallQueue(MakePayload(1)));
  EXPECT_EQ(cq, FinalizeOps::NarrowCallQueue(cq));
  Payload *kept = MakePayload(2);
  Finalize::Handle h = FinalizeOps::EnableFinalization(kept, cq);
  EXPECT_TRUE(FinalizeOps::IsFinalizeOpsHandle(h));
  EXPECT_EQ(Finalize::kEnabled, FinalizeOps::ReenableFinalization(h));
  EXPECT_EQ(Finalize::kEnabled, Finalize::DisableFinalization(h));
  // Answers the kDisabled left by the line above but enables the handle again, which is why it is
  // disabled once more below.
  EXPECT_EQ(Finalize::kDisabled, FinalizeOps::ReenableFinalization(h));
  Finalize::DisableFinalization(h);

  // Registered directly with an ordinary queue and no client data, so FinalizeOps does not
  // recognise the handle and raises when asked to re-enable it.
  Finalize::Handle plain = Finalize::EnableFinalization(MakePayload(3), Finalize::NewFQ(), nullptr);
  EXPECT_FALSE(FinalizeOps::IsFinalizeOpsHandle(plain));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] { FinalizeOps::ReenableFinalization(plain); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::NilFault, [&] { FinalizeOps::CreateCallQueue(nullptr, 3); }));
  Finalize::DisableFinalization(plain);
}

}  // namespace
