// The clocks: an origin taken when the module starts, the process's CPU time
// from the resource usage that DeltaResource reads, and a call counter.

#include "BasicTime.h"
#include "DeltaResource.h"
#include "PS2Interpreter.h"
#include "PS2UserTime.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2UserTime {

namespace {
BasicTime::ExtendedGMT origin;
INT counter;
void Start() { origin = BasicTime::ExtendedNow(); }
ZM::LazyStart start{&Start};
}  // namespace

INT GetUserTime(INT kind) {
  switch (kind) {
    case 1:
      return ++counter;
    case 2: {
      start.Ensure();
      BasicTime::ExtendedGMT now = BasicTime::ExtendedNow();
      INT seconds = BasicTime::Period(origin.seconds, now.seconds);
      if (seconds < 0) seconds = 0;
      return seconds * 1000 + (now.microseconds - origin.microseconds + 1000500) / 1000 - 1000;
    }
    case 3: {
      DeltaResource::RUsage u = DeltaResource::GetRUsage();
      return (u.words[0] + u.words[2]) * 1000 + (u.words[1] + u.words[3] + 500) / 1000;
    }
    default:
      ZM::Raise(RuntimeError::BoundsFault);
  }
}

}  // namespace PS2UserTime

namespace PS2Interpreter {
INT UserTime() { return PS2UserTime::GetUserTime(3); }
INT RealTime() { return PS2UserTime::GetUserTime(2); }
}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2UserTimeImpl() { ZM::DeclareProgram("PS2UserTimeImpl", {"PS2UserTime", "PS2Interpreter"}); }
extern "C" void ZM_run_PS2UserTimeImpl() { PS2UserTime::start.Ensure(); }
