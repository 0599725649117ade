// Function caches: move-to-front lists under each cache's own lock.

#include "FunctionCache.h"

#include "Atom.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"
#include "List.h"

namespace FunctionCache {
namespace {

// Null until lazyStart has run Start, so it is to be reached through GlobalCache.
Cache global;

void Start() { global = Create(100, 1000000); }
ZM::LazyStart lazyStart{&Start};

// Keeps the longest prefix within both limits; drops the rest, clearing each
// dropped entry so that it holds nothing alive.  Lock held.
void EnforceLimits(Cache c) {
  // Both sums are counted afresh from the front, so the stored counts need not be right on entry.
  INT n = 0, total = 0;
  CacheEntryRep *prev = &c->head;
  for (CacheEntryRep *e = prev->link; e != nullptr; prev = e, e = e->link) {
    // The cut comes at the first entry that does not fit, even if later ones would. With a size
    // limit of 100 and sizes 60, 50 and 10, only the 60 stays, because 60 + 50 is 110. A first
    // entry larger than the limit by itself empties the list.
    if (n + 1 > c->maxEntries || total + e->size > c->maxTotalSize) {
      prev->link = nullptr;
      while (e != nullptr) {
        CacheEntryRep *next = e->link;
        e->arg = nullptr;
        e->value = nullptr;
        e->link = nullptr;
        e = next;
      }
      // e is null by now, so the loop's own step, which reads e->link, must not run.
      break;
    }
    n++;
    total += e->size;
  }
  c->nEntries = n;
  c->totalSize = total;
}

bool Matches(CacheEntryRep *e, CompareProc compare, REF clientID) {
  // The client is checked first, so compare is never called with another client's argument.
  return e->clientID == clientID && compare(e->arg);
}

CHAR Lower(CHAR c) { return (c >= 'A' && c <= 'Z') ? static_cast<CHAR>(c + 32) : c; }

}  // namespace

// The counts and head.link are not set here: the code relies on ZM::New to hand out zeroed fields.
Cache Create(INT maxEntries, INT maxTotalSize) {
  Cache c = ZM::New<FunctionCacheRep>();
  c->maxEntries = maxEntries;
  c->maxTotalSize = maxTotalSize;
  return c;
}

// No search is made for an entry with the same argument. A second one goes in front of the first,
// and Lookup then finds the newer.
void Insert(Cache c, REF arg, REF value, INT size, REF clientID) {
  CacheEntry e = ZM::New<CacheEntryRep>();
  e->clientID = clientID;
  e->arg = arg;
  e->value = value;
  e->size = size;
  ZM::MonitorGuard g(c->lock);
  e->link = c->head.link;
  c->head.link = e;
  c->nEntries += 1;
  c->totalSize += size;
  if (c->nEntries > c->maxEntries || c->totalSize > c->maxTotalSize) EnforceLimits(c);
}

BOOL Any(REF) { return true; }

BOOL Equal(REF a, REF b, INT match) {
  if (a == b) return true;
  // Past this point the references differ, so refs can no longer match, and null equals only null.
  if (match == refs || a == nullptr || b == nullptr) return false;
  ZM_TypeIndex t = ZM_GetReferentType(a);
  // Values of different types are never equal, so an INT 1 does not match a REAL 1.0.
  if (t != ZM_GetReferentType(b)) return false;
  BOOL caseSensitive = match != caseless;
  if (t == ZM::TypeOf<INT>()) return *static_cast<INT *>(a) == *static_cast<INT *>(b);
  if (t == ZM::TypeOf<REAL>()) return *static_cast<REAL *>(a) == *static_cast<REAL *>(b);
  if (t == ZM::TypeOf<CHAR>()) {
    CHAR x = *static_cast<CHAR *>(a), y = *static_cast<CHAR *>(b);
    return match == caseless ? Lower(x) == Lower(y) : x == y;
  }
  if (t == ZM::TypeOf<Atom::AtomRec>())
    return Rope::Equal(Atom::GetPName(static_cast<Atom::ATOM>(a)),
                       Atom::GetPName(static_cast<Atom::ATOM>(b)), caseSensitive);
  if (t == ZM::TypeOf<Rope::RopeRep>())
    return Rope::Equal(static_cast<ROPE>(a), static_cast<ROPE>(b), caseSensitive);
  if (t == ZM::TypeOf<List::Cell>()) {
    List::LIST x = static_cast<List::LIST>(a), y = static_cast<List::LIST>(b);
    // Elements are compared in pairs, nested lists by recursion. Both lists must run out together,
    // so (1 2) does not equal (1 2 3), and the lists must not be circular.
    for (; x != nullptr && y != nullptr; x = x->rest, y = y->rest)
      if (x->first != y->first && !Equal(x->first, y->first, match)) return false;
    return x == nullptr && y == nullptr;
  }
  // For other types only the identical reference matches, which the first test has already
  // accepted.
  return false;
}

LookupResult Lookup(Cache c, CompareProc compare, REF clientID) {
  ZM::MonitorGuard g(c->lock);
  CacheEntryRep *prev = &c->head;
  for (CacheEntryRep *e = prev->link; e != nullptr; prev = e, e = e->link) {
    if (!Matches(e, compare, clientID)) continue;
    // A hit moves to the front, which is what makes the tail the least recently used: a hit on C
    // in A B C gives C A B. The entry is unlinked before its link is overwritten, or the rest of
    // the list would be lost.
    if (prev != &c->head) {
      prev->link = e->link;
      e->link = c->head.link;
      c->head.link = e;
    }
    // found tells a remembered null value from a miss.
    return {e->value, true};
  }
  return {nullptr, false};
}

REF Eval(Cache c, FuncProc func, REF arg, INT match, REF clientID) {
  auto compare = [&](REF entryArg) -> BOOL {
    return entryArg == arg || (match != refs && Equal(arg, entryArg, match));
  };
  LookupResult r = Lookup(c, compare, clientID);
  if (r.found) return r.value;
  // As the lock is free here, func may use this cache itself. Two threads that miss together may
  // both compute the value and insert an entry each.
  FuncResult v = func(arg);
  Insert(c, arg, v.value, v.size, clientID);
  // The computed value is returned even when Insert dropped it at once for its size.
  return v.value;
}

CacheEntry Obtain(Cache c, CompareProc compare, INT limit, REF clientID) {
  CacheEntryRep *first = nullptr, *last = nullptr;
  INT taken = 0;
  ZM::MonitorGuard g(c->lock);
  CacheEntryRep *prev = &c->head;
  while (taken < limit && prev->link != nullptr) {
    CacheEntryRep *e = prev->link;
    if (!Matches(e, compare, clientID)) {
      // prev moves on only past an entry that stays. After a removal its link already leads to the
      // next candidate.
      prev = e;
      continue;
    }
    prev->link = e->link;
    // Ends the chain at this entry, which Release depends on to find the last one.
    e->link = nullptr;
    c->nEntries -= 1;
    c->totalSize -= e->size;
    if (last == nullptr) first = e;
    else last->link = e;
    last = e;
    taken++;
  }
  return first;
}

// The chain must not be in the list already, or the links would form a loop. Entries beyond the
// limits are cleared here, so the caller should not read the chain afterwards.
void Release(Cache c, CacheEntry chain) {
  if (chain == nullptr) return;
  ZM::MonitorGuard g(c->lock);
  CacheEntryRep *last = chain;
  for (;;) {
    c->nEntries += 1;
    c->totalSize += last->size;
    if (last->link == nullptr) break;
    last = last->link;
  }
  last->link = c->head.link;
  c->head.link = chain;
  EnforceLimits(c);
}

void Flush(Cache c) {
  ZM::MonitorGuard g(c->lock);
  CacheEntryRep *e = c->head.link;
  // The limits stay as they are, so the cache can be used again at once.
  c->head.link = nullptr;
  while (e != nullptr) {
    CacheEntryRep *next = e->link;
    e->link = nullptr;
    e = next;
  }
  c->nEntries = 0;
  c->totalSize = 0;
}

CacheInfo GetInfo(Cache c) {
  ZM::MonitorGuard g(c->lock);
  return {c->nEntries, c->maxEntries, c->totalSize, c->maxTotalSize};
}

// The result can be walked without the lock, as later moves and drops change only the cache's own
// entries. The arguments and values are shared, not copied, and the listing does not count as a
// use.
CacheEntry GetList(Cache c) {
  ZM::MonitorGuard g(c->lock);
  CacheEntry first = nullptr, last = nullptr;
  for (CacheEntryRep *e = c->head.link; e != nullptr; e = e->link) {
    CacheEntry copy = ZM::New<CacheEntryRep>();
    copy->clientID = e->clientID;
    copy->arg = e->arg;
    copy->value = e->value;
    copy->size = e->size;
    if (last == nullptr) first = copy;
    else last->link = copy;
    last = copy;
  }
  return first;
}

void SetLimits(Cache c, INT maxEntries, INT maxTotalSize) {
  ZM::MonitorGuard g(c->lock);
  c->maxEntries = maxEntries;
  c->maxTotalSize = maxTotalSize;
  // Lower limits take effect at once. With maxEntries 0 the cache is emptied and keeps nothing
  // from then on.
  EnforceLimits(c);
}

void SetValueSize(Cache c, REF value, INT size) {
  ZM::MonitorGuard g(c->lock);
  for (CacheEntryRep *e = c->head.link; e != nullptr; e = e->link) {
    // Values are compared by reference, and every entry that holds this one is changed, whichever
    // client it belongs to.
    if (e->value != value) continue;
    // The total moves by the difference, so it must be adjusted before the old size is
    // overwritten: from 10 to 25 adds 15.
    c->totalSize += size - e->size;
    e->size = size;
  }
  // Trimming waits until the walk is over, because it cuts the links that the walk follows.
  EnforceLimits(c);
}

Cache GlobalCache() {
  lazyStart.Ensure();
  return global;
}

}  // namespace FunctionCache

void ZM_install_FunctionCacheImpl() { ZM::DeclareProgram("FunctionCacheImpl", {"FunctionCache"}); }
void ZM_run_FunctionCacheImpl() { FunctionCache::lazyStart.Ensure(); }
