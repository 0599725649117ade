// Reference counters: a counter counts explicit uses of a client object,
// which it holds only through a weak link, keeps an optional history of every
// change, and calls its finalizer when the count drops from positive to zero.
//
//     ReferenceCounter::Counter c = ReferenceCounter::Create(font, &Release, 7, 1);
//     ReferenceCounter::Bump(c, 1, 8);     // 2
//     ReferenceCounter::Bump(c, -2, 9);    // 0: Release(font), or Release(NIL)
//                                          // when font was reclaimed meanwhile
//     ReferenceCounter::Bump(c, -1, 9);    // raises ReferenceCounter::CounterError
//
// The finalizer runs outside the counter's monitor, in the process that made
// the last decrement.
#pragma once

#include "Morva.h"
#include "WeakLinks.h"

namespace ReferenceCounter {

typedef void (*FinalizerProc)(REF datum);

// History entries run newest first and end with the creation entry.
struct HistoryRep {
  static constexpr const char *kTypeString = "ReferenceCounter.HistoryRep";
  INT tag;
  INT delta;
  HistoryRep *next;
};
using History = HistoryRep *;

struct PrivateRep {
  static constexpr const char *kTypeString = "ReferenceCounter.PrivateRep";
  WeakLinks::Link datum;
  FinalizerProc finalizer;
  History history;  // NIL when no history is kept
};

struct CounterRep {
  static constexpr const char *kTypeString = "ReferenceCounter.CounterRep";
  INT count;
  PrivateRep *priv;
};
using Counter = CounterRep *;

// A decrement that leaves the count negative, or that brings to zero or
// below a count already at zero or below.  The new count stays stored.
inline ZM::ErrorOf<Counter> CounterError{"ReferenceCounter.CounterError"};

// A history is kept when tag is not 0.
Counter Create(REF datum, FinalizerProc finalizer, INT tag, INT initial);
void Bump(Counter counter, INT delta, INT tag);
REF GetClientData(Counter counter);
History GetHistory(Counter counter);

}  // namespace ReferenceCounter

void ZM_install_ReferenceCounterImpl();
void ZM_run_ReferenceCounterImpl();
