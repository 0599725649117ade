/*
 * Hashes each key's address into a fixed array of chains and compares keys by pointer. Fetch,
 * Store and Delete find their chain through Head and hold the table's lock for the whole
 * operation. Pairs takes the lock only to read each chain's head. The number of buckets stays as
 * created, so chains grow with the entries.
 */
#include "IdentityTable.h"

namespace IdentityTable {

namespace {
struct Entry {
  REF key;
  REF val;
  Entry *next;
  static constexpr const char *kTypeString = "IdentityTable.Entry";
};
struct Buckets {
  static constexpr const char *kTypeString = "IdentityTable.Buckets";
};
}  // namespace

struct TableRec {
  BootSupport::Monitor lock;
  INT count;
  INT size;
  Entry **buckets;
  static constexpr const char *kTypeString = "IdentityTable.TableRec";
};

namespace {
// The caller holds the lock. The low four address bits are dropped before the modulo: address
// 0x1230 gives 291, which is bucket 1 of 10. The reference lets Store and Delete replace the head.
Entry *&Head(Table t, REF key) {
  uintptr_t h = reinterpret_cast<uintptr_t>(key) >> 4;
  return t->buckets[h % uintptr_t(t->size)];
}
}  // namespace

Table Create(INT buckets) {
  // At least one bucket, or the modulo in Head would divide by zero.
  if (buckets < 1) buckets = 1;
  Table t = ZM::New<TableRec>();
  t->size = buckets;
  t->buckets =
      static_cast<Entry **>(ZM_NewObject(sizeof(Entry *) * size_t(buckets), ZM::TypeOf<Buckets>()));
  return t;
}

FetchResult Fetch(Table t, REF key) {
  BootSupport::Guard g(t->lock);
  for (Entry *e = Head(t, key); e != nullptr; e = e->next)
    if (e->key == key) return {true, e->val};
  return {false, nullptr};
}

void Store(Table t, REF key, REF val) {
  BootSupport::Guard g(t->lock);
  Entry *&head = Head(t, key);
  for (Entry *e = head; e != nullptr; e = e->next)
    if (e->key == key) {
      e->val = val;
      return;
    }
  Entry *e = ZM::New<Entry>();
  e->key = key;
  e->val = val;
  e->next = head;
  head = e;
  t->count++;
}

BOOL Delete(Table t, REF key) {
  BootSupport::Guard g(t->lock);
  for (Entry **p = &Head(t, key); *p != nullptr; p = &(*p)->next)
    if ((*p)->key == key) {
      *p = (*p)->next;
      t->count--;
      return true;
    }
  return false;
}

BOOL Pairs(Table t, EachPair action) {
  for (INT b = 0;; b++) {
    Entry *chain;
    {
      // The lock is dropped before the action runs, so the action may itself use the table.
      BootSupport::Guard g(t->lock);
      if (b >= t->size) return false;
      chain = t->buckets[b];
    }
    // Entries are never changed in place except for their value; a chain
    // read once stays walkable.
    for (Entry *e = chain; e != nullptr; e = e->next)
      if (action(e->key, e->val)) return true;
  }
}

BOOL IsTable(REF r) { return ZM::IsType<TableRec>(r); }

}  // namespace IdentityTable
