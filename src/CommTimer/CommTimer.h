// Communication timers: procedures run after a delay in milliseconds.  A
// timer is a timing wheel (1..256 slots, one visited per grain) served by a
// daemon process of its own:
//
//     CommTimer::Timer t = CommTimer::CreateTimer(50, 2000);
//     CommTimer::EventHandle e = CommTimer::ScheduleEvent(t, 500, &Flush, stream);
//     CommTimer::CancelEvent(t, e);          // Flush will not run
//     CommTimer::DestroyTimer(t, false);
//
// Times are milliseconds since boot as the runtime counts them (ticks of 50
// ms), so every time read here is a multiple of 50.  Event procedures run in
// the daemon at priority 4, one after the other and outside every lock; an
// ERROR an event raises is noted once through the feedback router
// "CommTimer" (class "eventFailed") and the daemon goes on.
#pragma once

#include "Atom.h"
#include "List.h"
#include "Morva.h"
#include "Process.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace CommTimer {

typedef void (*EventProc)(REF data);

struct EventObject {
  EventObject *next;
  INT generation;  // incremented each time the event is freed
  INT dueTime;
  EventProc proc;
  REF data;
  static constexpr const char *kTypeString = "CommTimer.EventObject";
};
using Event = EventObject *;

struct TimerObject {
  ZM::MonitorLock lock;
  INT grainMsec;
  INT baseTime;  // when the next slot is due
  PROCESS daemon;
  BOOL destroyed;
  ZM::Condition tick;
  INT currentSlot;
  INT nSlots;
  Event *slots;  // nSlots lists, collected
  BOOL noted;    // a failing event was noted
  static constexpr const char *kTypeString = "CommTimer.TimerObject";
};
using Timer = TimerObject *;

// A handle whose generation differs from its event's is stale.
struct EventHandle {
  Event event = nullptr;
  INT generation = 0;
};

struct ErrorArgs {
  List::LIST codes;
  ROPE msg;
};
inline ZM::ErrorOf<ErrorArgs> Error{"CommTimer.Error"};

// A negative grain raises Error [badGrainSize].
Timer CreateTimer(INT grainMsec, INT maxDelayMsec);
void DestroyTimer(Timer timer, BOOL runEvents);
INT GrainSizeMsec(Timer timer);
// A delay below 1 runs proc(data) before returning (the handle is then
// stale); a destroyed timer raises Error [staleTimer].
EventHandle ScheduleEvent(Timer timer, INT delayMsec, EventProc proc, REF data);
void CancelEvent(Timer timer, EventHandle event);
// The event's due time minus the timer's base; 0 for a stale handle.
INT MsecUntilOccurs(Timer timer, EventHandle event);

// Milliseconds since boot (ticks times 50).
INT Now();

}  // namespace CommTimer

extern "C" void ZM_install_CommTimerImpl();
extern "C" void ZM_run_CommTimerImpl();
