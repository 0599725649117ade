// The Imager context that both interpreters' imaging-context conversions
// lend to code drawing on a graphics handle's device: made over the
// handle's interchange state, reusing the context the last lending left, and
// kept again when the borrower returns normally.
#pragma once

#include "Imager.h"
#include "ImagerRaster.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMMonitor.h"

namespace ImagerContextCache {

struct Cache {
  ZM::MonitorLock lock;
  Imager::Context context = nullptr;  // under lock
};

// Runs action on a context over is; after runs when action ends, however it
// ends.
template <class After>
void Lend(Cache &cache, ImagerDeviceInterchange::InterchangeState is, Rope::ProcRef<void(Imager::Context c)> action,
          After after) {
  Imager::Context taken;
  {
    ZM::MonitorGuard g(cache.lock);
    taken = cache.context;
    cache.context = nullptr;
  }
  Imager::Context ctx = ImagerRaster::ContextFromInterchangeState(is, taken);
  {
    ZM::Cleanup done(after);
    action(ctx);
  }
  ZM::MonitorGuard g(cache.lock);
  cache.context = ctx;
}

}  // namespace ImagerContextCache
