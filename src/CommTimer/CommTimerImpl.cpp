// Communication timers: a timing wheel per timer, its daemon, and the free
// list of events shared by all timers.
#include "CommTimer.h"

#include "SimpleFeedback.h"
#include "ZMDeclare.h"

namespace CommTimer {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

constexpr INT kMinGrain = 1;
constexpr INT kMaxSlots = 256;

// Guards the free list, the generations and the proc and data fields.
ZM::MonitorLock moduleLock;
Event freeList = nullptr;

[[noreturn]] void Fail(const char *code, const char *msg) {
  ZM::Raise(Error, ErrorArgs{List::Cons(Atom::MakeAtom(R(code)), nullptr), R(msg)});
}

// A reused event keeps the generation that Free raised, so handles from its earlier use stay
// stale.
Event Allocate() {
  ZM::MonitorGuard g(moduleLock);
  Event e = freeList;
  if (e != nullptr) {
    freeList = e->next;
    e->next = nullptr;
    return e;
  }
  e = ZM::New<EventObject>();
  return e;
}

// The event must already be out of its slot, because next now links the free list. Raising the
// generation makes all handles to it stale at once, and clearing data drops the reference to the
// caller's object.
void Free(Event e) {
  ZM::MonitorGuard g(moduleLock);
  e->generation++;
  e->proc = nullptr;
  e->data = nullptr;
  e->next = freeList;
  freeList = e;
}

// An ERROR of an event procedure ends neither the daemon nor the events
// after it: the first one of a timer is noted.
void Note(Timer t, ZM_Signal signal) {
  if (t->noted) return;
  t->noted = true;
  if (!SimpleFeedback::PutFLBound()) return;
  IO::Value v[1] = {IO::rope(R(signal != nullptr && signal->name != nullptr ? signal->name : "?"))};
  SimpleFeedback::PutFL(Atom::MakeAtom(R("CommTimer")), Feedback::whole, Atom::MakeAtom(R("eventFailed")),
                        R("CommTimer: an event procedure raised %g; later events still run"), v, 1);
}

void RunOne(Timer t, Event e, BOOL call) {
  EventProc proc;
  REF data;
  {
    // Both fields are copied under the lock and the call is made after its release, so the
    // procedure may itself schedule or cancel events. A cancel that comes before this copy
    // prevents the call; a later one does not.
    ZM::MonitorGuard g(moduleLock);
    proc = e->proc;
    data = e->data;
  }
  if (call && proc != nullptr) {
    ZM_Signal failed = nullptr;
    ZM::Catch([&] { proc(data); },
              [&](const ZM::Raised &r) {
                // Aborted has to pass through, since DestroyTimer ends the daemon by aborting it.
                if (r.IsUnwind() || r.Is(RuntimeError::Aborted)) return ZM::Reject();
                if (r.Is(RuntimeError::Uncaught)) return ZM::Reject();
                failed = r.signal;
                return ZM::UnwindWith(0);
              });
    if (failed != nullptr) Note(t, failed);
  }
  Free(e);
}

void RunList(Timer t, Event list, BOOL call) {
  while (list != nullptr) {
    Event next = list->next;
    list->next = nullptr;
    RunOne(t, list, call);
    list = next;
  }
}

// Waits for the next due slot and takes its due events out.
Event NextSlot(Timer t) {
  ZM::MonitorGuard g(t->lock);
  INT span = t->nSlots * t->grainMsec;
  for (;;) {
    INT now = Now();
    INT elapsed = now - t->baseTime;
    // In normal running the base is at most one grain ahead of now and little behind. Outside
    // these limits it is reset to one turn back: with 3 slots of 50 ms and a 600 ms stall, to now
    // - 150, and the next slots then follow without waiting.
    if (elapsed > 2 * span || elapsed < -t->grainMsec) {
      t->baseTime = now - span;
      break;
    }
    if (elapsed >= 0) {
      t->baseTime += t->grainMsec;
      break;
    }
    // The loop reads the clock again after each wait, so waking early does no harm.
    t->tick.SetTimeoutMsec(CARD(-elapsed));
    t->tick.Wait(t->lock);
  }
  Event due = nullptr, *keep = &t->slots[t->currentSlot];
  for (Event e = *keep; e != nullptr;) {
    Event next = e->next;
    // An event more than one turn away shares the slot with nearer ones and stays in the list
    // until the base has passed its due time.
    if (e->dueTime - t->baseTime < 0) {
      *keep = next;
      e->next = due;
      due = e;
    } else {
      keep = &e->next;
    }
    e = next;
  }
  t->currentSlot = (t->currentSlot + 1) % t->nSlots;
  // Due events run in the order they were scheduled into the slot.
  Event ordered = nullptr;
  while (due != nullptr) {
    Event n = due->next;
    due->next = ordered;
    ordered = due;
    due = n;
  }
  return ordered;
}

void Daemon(Timer t) {
  Process::SetPriority(4);
  for (;;) RunList(t, NextSlot(t), true);
}

}  // namespace

INT Now() { return INT(ZM_TicksSinceBoot() * ZM_MS_PER_TICK); }

Timer CreateTimer(INT grainMsec, INT maxDelayMsec) {
  if (grainMsec < 0) Fail("badGrainSize", "negative grain size");
  INT grain = grainMsec < kMinGrain ? kMinGrain : grainMsec;
  INT e = (grain > maxDelayMsec ? grain : maxDelayMsec) / grain;
  if (e < 1) e = 1;
  // Half as many slots again as the longest delay needs, at most 256: 2000 / 50 = 40 gives 60, and
  // 200 would give 300, cut to 256.
  INT n = e < kMaxSlots ? e + e / 2 : kMaxSlots;
  if (n > kMaxSlots) n = kMaxSlots;
  Timer t = ZM::New<TimerObject>();
  t->grainMsec = grain;
  t->baseTime = Now();
  t->currentSlot = 0;
  t->nSlots = n;
  t->slots = static_cast<Event *>(ZM_ExtensionAlloc((sizeof(Event) * size_t(n) + 3) / 4));
  for (INT i = 0; i < n; i++) t->slots[i] = nullptr;
  t->tick.EnableAborts();
  // Forked last, because the daemon reads the grain, base and slots at once.
  t->daemon = ZM::Fork([t] { Daemon(t); });
  return t;
}

void DestroyTimer(Timer t, BOOL runEvents) {
  PROCESS daemon;
  {
    ZM::MonitorGuard g(t->lock);
    t->destroyed = true;
    daemon = t->daemon;
  }
  Process::Abort(daemon);
  Process::Detach(daemon);
  for (INT i = 0; i < t->nSlots; i++) {
    Event list;
    {
      ZM::MonitorGuard g(t->lock);
      list = t->slots[i];
      t->slots[i] = nullptr;
    }
    // A slot's list is newest first; run it in scheduling order.
    Event ordered = nullptr;
    while (list != nullptr) {
      Event n = list->next;
      list->next = ordered;
      ordered = list;
      list = n;
    }
    RunList(t, ordered, runEvents);
  }
}

INT GrainSizeMsec(Timer t) { return t->grainMsec; }

EventHandle ScheduleEvent(Timer t, INT delayMsec, EventProc proc, REF data) {
  Event e = Allocate();
  EventHandle h;
  {
    ZM::MonitorGuard g(moduleLock);
    h = EventHandle{e, e->generation};
    e->proc = proc;
    e->data = data;
  }
  if (delayMsec < 1) {
    RunOne(t, e, true);
    return h;
  }
  ZM::MonitorGuard g(t->lock);
  // Tested under the timer's lock, so no event enters a slot after DestroyTimer has set the flag.
  // The lock is released before Free takes moduleLock; the two are never held together.
  if (t->destroyed) {
    g.Release();
    Free(e);
    Fail("staleTimer", "timer destroyed");
  }
  e->dueTime = t->baseTime + delayMsec;
  // Counted from the slot visited next: with grain 50, 9 slots and currentSlot 7, a delay of 200
  // gives (4 + 7) % 9 = 2.
  INT slot = (delayMsec / t->grainMsec + t->currentSlot) % t->nSlots;
  e->next = t->slots[slot];
  t->slots[slot] = e;
  return h;
}

void CancelEvent(Timer, EventHandle h) {
  if (h.event == nullptr) return;
  // The event stays in its slot without a procedure and is freed when taken out as due. Until then
  // its handle is not stale.
  ZM::MonitorGuard g(moduleLock);
  if (h.event->generation != h.generation) return;
  h.event->proc = nullptr;
  h.event->data = nullptr;
}

INT MsecUntilOccurs(Timer t, EventHandle h) {
  if (h.event == nullptr) return 0;
  ZM::MonitorGuard g(moduleLock);
  if (h.event->generation != h.generation) return 0;
  return h.event->dueTime - t->baseTime;
}

}  // namespace CommTimer

void ZM_install_CommTimerImpl() { ZM::DeclareProgram("CommTimerImpl", {"CommTimer"}); }
void ZM_run_CommTimerImpl() {}
