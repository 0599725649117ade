/*
 * Keeps a binary heap in slots 1 to size, where the children of slot i are 2i and 2i+1. Insert
 * moves a hole up from the end and Remove moves one down from the top, each writing the moved item
 * once. The array is allocated on demand and replaced by a larger one when full. Errors for an
 * empty or overfull queue are raised after the monitor is released.
 */
#include "PriorityQueue.h"
#include "ZMDeclare.h"

namespace PriorityQueue {

namespace {

constexpr INT kMaxItems = 0x5FFFFFFC;
constexpr INT kMaxSlots = 0x3FFFFFE;  // the largest sequence the allocator gives

struct SeqType {
  static constexpr const char *kTypeString = "PriorityQueue.Seq";
};

// The count includes the unused slot 0, so a sequence of n slots holds n - 1 items.
Seq *NewSeq(int64_t slots) {
  if (slots > kMaxSlots) ZM_RaiseBoundsFault();
  Seq *s = static_cast<Seq *>(
      ZM_NewObject(sizeof(Seq) + sizeof(Item) * size_t(slots), ZM::TypeOf<SeqType>()));
  s->count = INT(slots);
  return s;
}

}  // namespace

Ref Create(SortPred sortPred, REF sortData) {
  Ref q = ZM::New<QueueRec>();
  q->sortPred = sortPred;
  q->sortData = sortData;
  return q;
}

Ref Predict(INT size, SortPred sortPred, REF sortData) {
  Ref q = Create(sortPred, sortData);
  // One extra slot for slot 0, added in 64 bits to avoid overflow. A size of zero or less leaves
  // seq nullptr, and Insert allocates it.
  if (size > 0) q->seq = NewSeq(int64_t(size) + 1 > 0x5FFFFFFE ? 0x5FFFFFFE : int64_t(size) + 1);
  return q;
}

Item Top(Ref pq) {
  ZM::MonitorGuard g(pq->lock);
  if (pq->size == 0) {
    g.Release();
    ZM::Raise(QueueEmpty);
  }
  return pq->seq->slots[1];
}

INT Size(Ref pq) {
  ZM::MonitorGuard g(pq->lock);
  return pq->size;
}

BOOL Empty(Ref pq) { return Size(pq) == 0; }

void Insert(Ref pq, Item item) {
  ZM::MonitorGuard g(pq->lock);
  INT n = pq->size + 1;
  if (n > kMaxItems) {
    g.Release();
    ZM::Raise(QueueTooBig);
  }
  INT c = pq->seq == nullptr ? 0 : pq->seq->count;
  // Item n needs slot n, hence n >= c. Capacities go 2, 4, 8 and so on to 1024, then rise by 1024:
  // 2048, 3072.
  if (n >= c) {
    int64_t base = c == 0 ? 1 : c;
    int64_t f = base * 2 <= 2047 ? base * 2 : int64_t(c) + 1024;
    if (c > 0x5FFFFBFC) f = 0x5FFFFFFD;
    Seq *s = NewSeq(f);
    for (INT i = 1; i <= pq->size; i++) s->slots[i] = pq->seq->slots[i];
    pq->seq = s;
  }
  Item *heap = pq->seq->slots;
  INT hole = n;
  while (hole > 1 && pq->sortPred(item, heap[hole / 2], pq->sortData)) {
    heap[hole] = heap[hole / 2];
    hole /= 2;
  }
  heap[hole] = item;
  pq->size = n;
}

Item Remove(Ref pq) {
  ZM::MonitorGuard g(pq->lock);
  if (pq->size == 0) {
    g.Release();
    ZM::Raise(QueueEmpty);
  }
  Item *heap = pq->seq->slots;
  Item result = heap[1];
  Item last = heap[pq->size];
  // Both result and last were read before this, so it also works when they are the same slot.
  heap[pq->size] = nullptr;
  INT size = --pq->size;
  if (size > 0) {
    INT hole = 1;
    while (hole <= size / 2) {
      INT child = 2 * hole;
      // The loop condition guarantees a left child; a right one exists only when child < size.
      if (child < size && pq->sortPred(heap[child + 1], heap[child], pq->sortData)) child++;
      if (pq->sortPred(last, heap[child], pq->sortData)) break;
      heap[hole] = heap[child];
      hole = child;
    }
    heap[hole] = last;
  }
  return result;
}

// The items themselves are shared; only the array and the counts are new.
Ref Copy(Ref pq) {
  ZM::MonitorGuard g(pq->lock);
  Ref q = Predict(pq->size, pq->sortPred, pq->sortData);
  for (INT i = 1; i <= pq->size; i++) q->seq->slots[i] = pq->seq->slots[i];
  q->size = pq->size;
  return q;
}

}  // namespace PriorityQueue

void ZM_install_PriorityQueueImpl() { ZM::DeclareProgram("PriorityQueueImpl", {"PriorityQueue"}); }
void ZM_run_PriorityQueueImpl() {}
