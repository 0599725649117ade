/*
 * Derives the start instant from the current time less the milliseconds since boot, and keeps it
 * for later calls.
 */
#include <atomic>

#include "BootTime.h"
#include "ZMDeclare.h"

namespace BootTime {

namespace {
std::atomic<bool> known{false};
BasicTime::GMT bootTime = 0;
}  // namespace

BasicTime::GMT Get() {
  if (!known.load(std::memory_order_acquire)) {
    BasicTime::ExtendedGMT now = BasicTime::ExtendedNow();
    INT ms = BootSupport::MsecSinceBoot();
    if (ms < 0) ZM_RaiseArithmeticFault();
    bootTime = BasicTime::Update(now.seconds, (now.microseconds / 1000 - ms) / 1000);
    // Stored after bootTime, so a reader that sees true also sees the value.
    known.store(true, std::memory_order_release);
  }
  return bootTime;
}

}  // namespace BootTime

void ZM_install_BootTimeImpl() { ZM::DeclareProgram("BootTimeImpl", {"BootTime"}); }
void ZM_run_BootTimeImpl() {}
