// Event buffers: one monitor per manager guards its list of events, its
// consumers and its counts; time stamps are taken under it, so they increase
// across producers.

#include "EventBuffer.h"
#include "ZMDeclare.h"

#include <time.h>

namespace EventBuffer {

namespace {

constexpr uint32_t kWaitMs = 200;
constexpr int kMaxSpaceWaits = 10;

// One clock shared by all managers; while it is nullptr, Now reads CLOCK_MONOTONIC.
uint64_t (*clockProc)() = nullptr;

uint64_t Now() {
  if (clockProc) return clockProc();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The caller holds the monitor. Events leave from the oldest end, and each loses its next link so
// that a dropped event does not keep later ones reachable. A tail left behind on an empty list
// would make AddEvent append to a discarded event, so it is cleared too.
void Prune(Manager m, INT keep) {
  Buffer *b = m->buffer;
  while (m->count > keep && b->head != nullptr) {
    Event *e = b->head;
    b->head = e->next;
    e->c = 0;
    e->next = nullptr;
    m->count--;
  }
  if (b->head == nullptr) b->tail = nullptr;
  ZM_Broadcast(&b->space);
}

bool Usable(Manager m) { return m != nullptr && m->buffer != nullptr; }

}  // namespace

Manager CreateManager(INT maxEvents) {
  Manager m = ZM::New<ManagerRep>();
  Process::InitializeMonitor(&m->lock);
  m->maxEvents = maxEvents < 4 ? 4 : maxEvents;
  Buffer *b = ZM::New<Buffer>();
  Process::InitializeCondition(&b->newEvent, Process::MsecToTicks(kWaitMs));
  Process::InitializeCondition(&b->space, Process::MsecToTicks(kWaitMs));
  // With aborts enabled, a process blocked in PullEvent or AddEvent can be ended by
  // Process::Abort, which raises Aborted out of the wait.
  Process::EnableAborts(&b->newEvent);
  Process::EnableAborts(&b->space);
  m->buffer = b;
  return m;
}

Consumer CreateConsumer(Manager m) {
  if (!Usable(m)) return nullptr;
  ZM::MonitorGuard g(m->lock);
  Consumer c = ZM::New<ConsumerRep>();
  c->manager = m;
  c->lastTime = Now();
  // Raising lastStamp makes later stamps exceed this creation time: a consumer created at 3000 and
  // an event added at 3000 give the stamp 3001, which the consumer can see.
  if (c->lastTime > m->lastStamp) m->lastStamp = c->lastTime;
  ConsumerCell *cell = ZM::New<ConsumerCell>();
  cell->consumer = c;
  cell->next = m->buffer->consumers;
  m->buffer->consumers = cell;
  return c;
}

void DestroyConsumer(Consumer c) {
  if (c == nullptr || !Usable(c->manager)) return;
  Manager m = c->manager;
  ZM::MonitorGuard g(m->lock);
  Buffer *b = m->buffer;
  // p addresses the link itself, so the first cell is unlinked like any other; a consumer that is
  // not in the list changes nothing.
  for (ConsumerCell **p = &b->consumers; *p != nullptr; p = &(*p)->next) {
    if ((*p)->consumer == c) {
      *p = (*p)->next;
      break;
    }
  }
  if (b->consumers == nullptr) Prune(m, 0);
}

Pulled PullEvent(Consumer c, BOOL wait) {
  uint64_t now = Now();
  if (c == nullptr || c->manager == nullptr) return {now, 0, 0, 0};
  Manager m = c->manager;
  ZM::MonitorGuard g(m->lock);
  Buffer *b = m->buffer;
  if (b == nullptr || b->consumers == nullptr) return {now, 0, 0, 0};
  // The scan restarts at the head after each wait because other processes may have changed the
  // list meanwhile. A consumer's position is a time, not a pointer, so pruning events cannot leave
  // it dangling.
  for (;;) {
    Event *e = b->head;
    while (e != nullptr && e->time <= c->lastTime) e = e->next;
    if (e != nullptr) {
      c->lastTime = e->time;
      // Only the head is unlinked here, and only when every registered consumer has reached its
      // time; c itself already counts, since lastTime was set just above.
      if (e == b->head) {
        bool allPast = true;
        for (ConsumerCell *k = b->consumers; k != nullptr && allPast; k = k->next)
          allPast = k->consumer->lastTime >= e->time;
        if (allPast) {
          b->head = e->next;
          if (b->head == nullptr) b->tail = nullptr;
          m->count--;
          ZM_Broadcast(&b->space);
        }
      }
      return {e->time, e->a, e->b, e->c};
    }
    if (!wait) return {Now(), 0, 0, 0};
    ZM_Wait(&m->lock, &b->newEvent);
  }
}

void AddEvent(Manager m, WORD a, WORD bw, WORD c) {
  if (m == nullptr) return;
  ZM::MonitorGuard g(m->lock);
  Buffer *b = m->buffer;
  if (b == nullptr || b->consumers == nullptr) return;
  uint64_t t = Now();
  // Equal or backward clock readings are moved past the last stamp: two events read at 2000 get
  // 2000 and 2001, with one collision counted.
  if (m->lastStamp >= t) {
    t = m->lastStamp + 1;
    m->collisions++;
  }
  m->lastStamp = t;
  Event *e = ZM::New<Event>();
  e->time = t;
  e->a = a;
  e->b = bw;
  e->c = c;
  if (b->tail != nullptr) {
    b->tail->next = e;
  } else {
    b->head = e;
  }
  b->tail = e;
  m->count++;
  // A broadcast, since each waiting consumer needs to see the event.
  ZM_Broadcast(&b->newEvent);
  // The event is already queued, so consumers can pull it while the producer waits. Every wakeup
  // uses up one of the ten rounds, whether or not room was made, and the event stays queued when
  // they run out.
  for (int waits = 0; m->count > m->maxEvents && waits < kMaxSpaceWaits; waits++)
    ZM_Wait(&m->lock, &b->space);
}

void PruneEvents(Manager m, INT keep) {
  if (!Usable(m)) return;
  ZM::MonitorGuard g(m->lock);
  Prune(m, keep);
}

}  // namespace EventBuffer

void EventBufferPrivate::SetClock(uint64_t (*clock)()) { EventBuffer::clockProc = clock; }

void ZM_install_EventBufferImpl() {
  ZM::DeclareProgram("EventBufferImpl", {"EventBuffer", "EventBufferPrivate"});
}
void ZM_run_EventBufferImpl() {}
