// Caches of computed results: a monitored list of entries, most recently used
// first, with limits on the number of entries and on the sum of the sizes
// that clients give their values; past a limit the least recently used
// entries are dropped.  Entries match only requests with the identical
// clientID.
#pragma once

#include "Morva.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace FunctionCache {

struct CacheEntryRep {
  REF clientID;
  REF arg;
  REF value;
  INT size;
  CacheEntryRep *link;
  static constexpr const char *kTypeString = "FunctionCache.CacheEntryRep";
};
using CacheEntry = CacheEntryRep *;

struct FunctionCacheRep {
  ZM::MonitorLock lock;  // guards every field
  INT nEntries;
  INT maxEntries;
  INT totalSize;
  INT maxTotalSize;
  CacheEntryRep head;  // sentinel: head.link starts the list
  static constexpr const char *kTypeString = "FunctionCache.FunctionCacheRep";
};
using Cache = FunctionCacheRep *;

struct CacheInfo {
  INT nEntries, maxEntries, totalSize, maxTotalSize;
};

// 0: the identical reference only; 1: equal values; 2: equal values, letter
// case ignored.
enum Match : INT { refs = 0, equal = 1, caseless = 2 };

struct FuncResult {
  REF value;
  INT size;
};
using FuncProc = Rope::ProcRef<FuncResult(REF arg)>;
using CompareProc = Rope::ProcRef<BOOL(REF arg)>;

struct LookupResult {
  REF value;
  BOOL found;
};

Cache Create(INT maxEntries, INT maxTotalSize);
// The remembered value of an equal argument, else func(arg) (called without
// the lock), remembered.
REF Eval(Cache cache, FuncProc func, REF arg, INT match, REF clientID);
void Insert(Cache cache, REF arg, REF value, INT size, REF clientID);
// A compare procedure that accepts every entry.
BOOL Any(REF arg);
BOOL Equal(REF a, REF b, INT match);
// compare runs with the cache's lock held: it must not use this cache.
LookupResult Lookup(Cache cache, CompareProc compare, REF clientID);
// Takes up to limit matching entries out of the cache, in walk order.
CacheEntry Obtain(Cache cache, CompareProc compare, INT limit, REF clientID);
// Puts a chain taken by Obtain back at the front.
void Release(Cache cache, CacheEntry chain);
void Flush(Cache cache);
CacheInfo GetInfo(Cache cache);
// Copies of the entries, most recently used first.
CacheEntry GetList(Cache cache);
void SetLimits(Cache cache, INT maxEntries, INT maxTotalSize);
void SetValueSize(Cache cache, REF value, INT size);
// The process's cache (100 entries, total size 1000000).
Cache GlobalCache();

}  // namespace FunctionCache

void ZM_install_FunctionCacheImpl();
void ZM_run_FunctionCacheImpl();
