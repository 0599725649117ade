// Resource usage (interface DeltaResource): the process's resource usage as
// the host reports it, and the measure of what a procedure used; the shell
// commands "Delta" and "DeltaResource" run a command line and report it.
#pragma once

#include "IO.h"
#include "Morva.h"
#include "Rope.h"

namespace DeltaResource {

// User seconds, user microseconds, system seconds, system microseconds,
// then maxrss through nivcsw in the host's order (64-bit fields cut to 32).
struct RUsage {
  INT words[18];
};
RUsage GetRUsage();

struct Delta {
  REAL elapsed, user, system;  // seconds
  uint64_t bytesAllocated;     // on the collected heap
  INT userSeconds, userMicroseconds, systemSeconds, systemMicroseconds;  // microseconds in 0..999999
  INT counters[14];  // after minus before of RUsage words 4..17
};
Delta TakeDelta(Rope::ProcRef<void()> proc);
// The time step of TakeDelta on two readings (for tests): words 4..7 and the REALs.
void TimesBetween(const RUsage &before, const RUsage &after, Delta *d);
// The verbose lines of the Delta command: the groups of counters not all 0.
void PutCounters(IO::STREAM out, const Delta &d);

}  // namespace DeltaResource

extern "C" void ZM_install_DeltaResourceImpl();
extern "C" void ZM_run_DeltaResourceImpl();
