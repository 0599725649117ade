// The pools of scratch texts behind RefText.ObtainScratch.
#pragma once

#include "RefText.h"
#include "ZMMonitor.h"

namespace RefTextExtras {

using Rope::INT;
using Rope::REFTEXT;

struct PoolObj {
  ZM::MonitorLock lock;
  INT size;   // maxLength of every text of the pool
  INT index;  // last free slot, -1 when none is free
  INT count;  // number of slots
  REFTEXT texts[];
};
using Pool = PoolObj *;

Pool CreatePool(INT size, INT count);
REFTEXT ObtainInternal(Pool pool);
void ReleaseInternal(Pool pool, REFTEXT text);

// The pools made at start: texts of 16 (10 slots, filled only by releases
// from ObtainScratch's point of view), 100, 512 and 8192 characters.
extern Pool pool16;
extern Pool pool100;
extern Pool pool512;
extern Pool pool8192;

}  // namespace RefTextExtras
