// Priority queues: items in an array heap ordered by a client predicate, so
// that the best item is seen or taken out in logarithmic time.  Each queue
// is a monitor; the predicate runs inside it and must not use the queue.
#pragma once

#include "BootSupport.h"
#include "Morva.h"

namespace PriorityQueue {

using Item = REF;  // any REF but NIL
// TRUE when x belongs nearer the top than y.
using SortPred = BOOL (*)(Item x, Item y, REF data);

struct Seq {
  INT count;  // number of slots; slot 0 is never used
  Item slots[];
};

struct QueueRec {
  ZM::MonitorLock lock;
  SortPred sortPred;
  REF sortData;
  INT size;
  Seq *seq;
  static constexpr const char *kTypeString = "PriorityQueue.QueueRec";
};
using Ref = QueueRec *;

inline ZM::Error QueueEmpty{"PriorityQueue.QueueEmpty"};
inline ZM::Error QueueTooBig{"PriorityQueue.QueueTooBig"};

Ref Create(SortPred sortPred, REF sortData);
// A queue with room for size items before it grows.
Ref Predict(INT size, SortPred sortPred, REF sortData);
Item Top(Ref pq);
INT Size(Ref pq);
BOOL Empty(Ref pq);
void Insert(Ref pq, Item item);
Item Remove(Ref pq);
Ref Copy(Ref pq);

}  // namespace PriorityQueue

void ZM_install_PriorityQueueImpl();
void ZM_run_PriorityQueueImpl();
