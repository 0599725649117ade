// Time-stamped multi-consumer event queues.  A producer adds events of three
// words; each consumer pulls, in order, the events added after it last
// pulled; an event is discarded once every registered consumer has pulled
// it.  Producers are held back briefly while too many events are pending;
// consumers may wait for new events.
#pragma once

#include <cstdint>

#include "Morva.h"
#include "Process.h"

namespace EventBuffer {

struct Event {
  uint64_t time;  // nanoseconds of the host's high-resolution clock, strictly increasing
  WORD a, b, c;
  Event *next;
  static constexpr const char *kTypeString = "EventBuffer.Event";
};
struct ConsumerRep;
struct ConsumerCell {
  ConsumerRep *consumer;
  ConsumerCell *next;
  static constexpr const char *kTypeString = "EventBuffer.ConsumerCell";
};
struct Buffer {
  Event *head, *tail;       // oldest first
  ConsumerCell *consumers;  // newest first
  ZM::Condition newEvent;       // broadcast when an event is added
  ZM::Condition space;          // broadcast when events are removed
  static constexpr const char *kTypeString = "EventBuffer.Buffer";
};
struct ManagerRep {
  ZM::MonitorLock lock;  // guards the manager and its buffer
  INT count;         // events in the buffer
  INT maxEvents;     // producers wait while count exceeds it
  INT collisions;    // time stamps bumped to stay increasing
  Buffer *buffer;
  // The latest time handed out (event stamps and consumers' creation
  // times): every new stamp is later, also when the list has emptied, so
  // that no consumer's lastTime can hide a new event.
  uint64_t lastStamp;
  static constexpr const char *kTypeString = "EventBuffer.ManagerRep";
};
using Manager = ManagerRep *;
struct ConsumerRep {
  Manager manager;
  uint64_t lastTime;  // of the last event pulled, or of the consumer's creation
  static constexpr const char *kTypeString = "EventBuffer.ConsumerRep";
};
using Consumer = ConsumerRep *;

struct Pulled {
  uint64_t time;
  WORD a, b, c;
};

// maxEvents is at least 4.
Manager CreateManager(INT maxEvents);
// Sees only events added after its creation; NIL when the manager has no buffer.
Consumer CreateConsumer(Manager manager);
// Unregisters the consumer; when none is left, the pending events go.
void DestroyConsumer(Consumer consumer);
// The next event after the consumer's last one; without one, waits (200 ms
// at a time) when wait is TRUE, else answers [now, 0, 0, 0].
Pulled PullEvent(Consumer consumer, BOOL wait);
// Dropped when no consumer is registered.  While more than maxEvents are
// pending, waits for space at most ten times.
void AddEvent(Manager manager, WORD a, WORD b, WORD c);
// Discards the oldest events until at most keep remain.
void PruneEvents(Manager manager, INT keep);

}  // namespace EventBuffer

namespace EventBufferPrivate {
// The clock behind the time stamps (the host's monotonic nanoseconds when
// nullptr); for tests.
void SetClock(uint64_t (*clock)());
}

void ZM_install_EventBufferImpl();
void ZM_run_EventBufferImpl();
