// The 8-bit cached translation accelerator (priority 9000) and its pool of
// caches, one per colour operator and transform in use.
#pragma once

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"

namespace ImagerColorCacheTranslate8 {

using ImagerPixel::PixelMap;

// Two ways, way 0 first: a key of four input bytes (s0 most significant) and
// a packed value (output k in byte k, byte 0 most significant).
struct Entry {
  CARD key0, value0, key1, value1;
};

struct CacheRep {
  ImagerColorPrivate::ColorTransform transform;
  ImagerColor::ColorOperator colorOperator;
  INT dimension;
  INT outCount;
  CARD stamp;
  ImagerColor::ColorPoint inPoint, outPoint;
  Entry *table;  // 16384 entries, pointer-free
  INT computed;  // values computed since the cache was handed out
  static constexpr const char *kTypeString = "ImagerColorCacheTranslate8.CacheRep";
};
using Cache = CacheRep *;

Cache GetCache(ImagerColorPrivate::ColorTransform transform, ImagerColor::ColorOperator colorOperator);
// Releasing more than were obtained: the unnamed error.
void ReleaseCache(Cache cache);
void FillPoint(Cache cache, Entry *entry);
BOOL SameTransform(ImagerColorPrivate::ColorTransform a, ImagerColorPrivate::ColorTransform b);
BOOL SameColorPoint(ImagerColor::ColorPoint a, ImagerColor::ColorPoint b);

// For tests: caches handed out and not released, and the idle cache of a slot.
INT CachesInUse();
Cache PooledCache(INT slot);

}  // namespace ImagerColorCacheTranslate8

extern "C" void ZM_install_ImagerColorCacheTranslate8Impl();
extern "C" void ZM_run_ImagerColorCacheTranslate8Impl();
