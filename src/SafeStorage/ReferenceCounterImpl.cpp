// Reference counters with optional histories.
#include "ReferenceCounter.h"

#include "Process.h"
#include "ZMDeclare.h"

namespace {
ZM::MonitorLock counterLock;  // counts, histories and creation
}  // namespace

namespace ReferenceCounter {

Counter Create(REF datum, FinalizerProc finalizer, INT tag, INT initial) {
  ZM::MonitorGuard m(counterLock);
  auto *p = ZM::New<PrivateRep>();
  p->datum = WeakLinks::MakeLink(datum);
  p->finalizer = finalizer;
  // With tag 0 the history stays null, and Bump extends only a history that exists, so a later
  // nonzero tag does not start one.
  if (tag != 0) {
    History h = ZM::New<HistoryRep>();
    h->tag = tag;
    h->delta = initial;
    p->history = h;
  }
  Counter c = ZM::New<CounterRep>();
  c->count = initial;
  c->priv = p;
  return c;
}

void Bump(Counter counter, INT delta, INT tag) {
  if (counter == nullptr) return;
  INT before, after;
  {
    // The block ends before the raise and the finalizer below, so a finalizer may itself use
    // counters without this lock being held.
    ZM::MonitorGuard m(counterLock);
    before = counter->count;
    // Adding as CARD makes an overflow wrap instead of being undefined for signed values.
    after = (INT)((CARD)before + (CARD)delta);
    if (counter->priv->history) {
      History h = ZM::New<HistoryRep>();
      h->tag = tag;
      h->delta = delta;
      h->next = counter->priv->history;
      counter->priv->history = h;
    }
    counter->count = after;
  }
  if (after > 0) return;
  // From 2, a delta of -2 gives 0 and goes on to the finalizer; from 1, -3 gives -2 and raises;
  // from 0, even a delta of 0 raises.
  if (before <= 0 || after < 0) ZM::Raise(CounterError, counter);
  if (FinalizerProc f = counter->priv->finalizer) f(GetClientData(counter));
}

REF GetClientData(Counter counter) {
  return counter ? WeakLinks::GetLink(counter->priv->datum) : nullptr;
}

History GetHistory(Counter counter) { return counter ? counter->priv->history : nullptr; }

}  // namespace ReferenceCounter

void ZM_install_ReferenceCounterImpl() {
  ZM::DeclareProgram("ReferenceCounterImpl", {"ReferenceCounter"});
}
void ZM_run_ReferenceCounterImpl() {}
