// The chained hash table shared by RefTab, SymTab and CardTab: buckets of
// nodes pushed at the front, growth through a table of primes, enumeration
// that defers growth.  Private to the three table modules.
//
// Impl is a table representation with the fields size, sizeLimit,
// inhibitCount and data (a HashSeq<K>); P gives Bucket(impl, key, count) and
// Same(impl, key, nodeKey).  Callers hold the table's monitor.
#pragma once

#include <climits>
#include <cstddef>

#include "Morva.h"
#include "ZMMonitor.h"

namespace HashTab {

template <class K>
struct Node {
  K key;
  REF val;
  Node *next;
};

template <class K>
struct Seq {
  CARD count;
  Node<K> *heads[];
};

// The largest bucket sequence a table may ask for at creation.
constexpr INT kMaxCount = 67108862;
inline constexpr CARD kPrimes[] = {2,    5,    11,   23,   53,    113,   251,
                                   509,  1019, 2039, 4079, 8179, 16369, 32749};

// The bucket count after a growth step from count.
inline CARD GrownCount(CARD count) {
  uint64_t wanted = 2ull * count;
  for (CARD p : kPrimes)
    if (p >= wanted) return p;
  return 32749;
}

template <class K>
Seq<K> *NewSeq(CARD count) {
  auto *s = static_cast<Seq<K> *>(
      ZM_NewObject(sizeof(Seq<K>) + sizeof(Node<K> *) * (size_t)count, 0));
  s->count = count;
  return s;
}

// What an Update action answers.
enum class UpdateOp : INT { none = 0, store = 1, delete_ = 2 };

template <class Impl, class K, class P>
struct Core {
  using N = Node<K>;

  static void Init(Impl *t, INT mod) {
    if (mod < 0 || mod > kMaxCount) ZM_RaiseBoundsFault();
    CARD count = mod <= 2 ? 2 : (CARD)mod;
    t->data = NewSeq<K>(count);
    t->sizeLimit = (INT)count;
    t->size = 0;
    t->inhibitCount = 0;
  }

  // The node of key, and the link that points at it.
  static N *Find(Impl *t, K key, N ***link = nullptr) {
    Seq<K> *s = t->data;
    N **l = &s->heads[P::Bucket(t, key, s->count)];
    for (N *n = *l; n != nullptr; l = &n->next, n = n->next) {
      if (P::Same(t, key, n->key)) {
        if (link) *link = l;
        return n;
      }
    }
    return nullptr;
  }

  static void ReHash(Impl *t) {
    Seq<K> *old = t->data;
    CARD count = GrownCount(old->count);
    if (count <= old->count) {
      // As large as tables get: stop growing (never shrink).
      t->sizeLimit = INT_MAX;
      return;
    }
    Seq<K> *s = NewSeq<K>(count);
    for (CARD b = 0; b < old->count; b++) {
      for (N *n = old->heads[b], *next; n != nullptr; n = next) {
        next = n->next;
        N **head = &s->heads[P::Bucket(t, n->key, count)];
        n->next = *head;
        *head = n;
      }
    }
    t->sizeLimit = (INT)count;
    t->data = s;
  }

  static void Add(Impl *t, K key, REF val) {
    Seq<K> *s = t->data;
    N **head = &s->heads[P::Bucket(t, key, s->count)];
    N *n = ZM::New<N>();
    n->key = key;
    n->val = val;
    n->next = *head;
    *head = n;
    t->size++;
    if (t->size > t->sizeLimit && t->inhibitCount == 0) ReHash(t);
  }

  static bool Fetch(Impl *t, K key, REF *val) {
    N *n = Find(t, key);
    *val = n ? n->val : nullptr;
    return n != nullptr;
  }
  static bool Replace(Impl *t, K key, REF val) {
    N *n = Find(t, key);
    if (n) n->val = val;
    return n != nullptr;
  }
  static bool Store(Impl *t, K key, REF val) {
    if (N *n = Find(t, key)) {
      n->val = val;
      return false;
    }
    Add(t, key, val);
    return true;
  }
  static bool Insert(Impl *t, K key, REF val) {
    if (Find(t, key)) return false;
    Add(t, key, val);
    return true;
  }
  static bool Delete(Impl *t, K key) {
    N **link = nullptr;
    N *n = Find(t, key, &link);
    if (n == nullptr) return false;
    *link = n->next;  // n keeps its next: an enumeration standing on it goes on
    t->size--;
    return true;
  }
  static void Erase(Impl *t) {
    Seq<K> *s = t->data;
    for (CARD b = 0; b < s->count; b++) s->heads[b] = nullptr;
    t->size = 0;
  }
  // The copy's buckets: the same count, every chain copied in order.
  static Seq<K> *CopySeq(Impl *t) {
    Seq<K> *old = t->data;
    Seq<K> *s = NewSeq<K>(old->count);
    for (CARD b = 0; b < old->count; b++) {
      N **tail = &s->heads[b];
      for (N *n = old->heads[b]; n != nullptr; n = n->next) {
        N *c = ZM::New<N>();
        c->key = n->key;
        c->val = n->val;
        *tail = c;
        tail = &c->next;
      }
    }
    return s;
  }

  // One step of an enumeration: the node after n (buckets from the last down
  // to 0, each chain from its head); *bucket is the bucket of n.
  static N *Next(Impl *t, N *n, CARD *bucket) {
    if (n != nullptr && n->next != nullptr) return n->next;
    Seq<K> *s = t->data;
    CARD b = *bucket;
    while (b > 0) {
      b--;
      if (s->heads[b] != nullptr) {
        *bucket = b;
        return s->heads[b];
      }
    }
    *bucket = 0;
    return nullptr;
  }

  // Calls action(key, val) for every entry, outside the monitor, until it
  // answers TRUE; growth waits until the last enumeration ends.
  template <class Action>
  static bool Pairs(ZM::MonitorLock &lock, Impl *t, Action &&action) {
    {
      ZM::MonitorGuard g(lock);
      t->inhibitCount++;
    }
    struct Uninhibit {
      ZM::MonitorLock &lock;
      Impl *t;
      ~Uninhibit() {
        ZM::MonitorGuard g(lock);
        if (--t->inhibitCount == 0)
          while (t->sizeLimit < t->size) ReHash(t);
      }
    } uninhibit{lock, t};
    CARD bucket;
    {
      ZM::MonitorGuard g(lock);
      bucket = t->data->count;
    }
    N *n = nullptr;
    for (;;) {
      K key;
      REF val;
      {
        ZM::MonitorGuard g(lock);
        n = Next(t, n, &bucket);
        if (n == nullptr) return false;
        key = n->key;
        val = n->val;
      }
      if (action(key, val)) return true;
    }
  }

  // The same without the monitor and without deferring growth.
  template <class Action>
  static bool UnmonitoredPairs(Impl *t, Action &&action) {
    CARD bucket = t->data->count;
    for (N *n = Next(t, nullptr, &bucket); n != nullptr; n = Next(t, n, &bucket))
      if (action(n->key, n->val)) return true;
    return false;
  }

  // Runs action(found, val) -> {op, new} inside the monitor (the caller's).
  template <class Action>
  static void Update(Impl *t, K key, Action &&action) {
    N **link = nullptr;
    N *n = Find(t, key, &link);
    if (n == nullptr) {
      auto [op, v] = action(false, nullptr);
      if (op == UpdateOp::store) Add(t, key, v);
      return;
    }
    auto [op, v] = action(true, n->val);
    if (op == UpdateOp::delete_) {
      *link = n->next;
      t->size--;
    } else if (op == UpdateOp::store) {
      n->val = v;
    }
  }
};

}  // namespace HashTab
