#include "SafeStoragePackage.h"

#include "Finalize.h"
#include "FinalizeOps.h"
#include "KRT_Base.h"
#include "ReferenceCounter.h"
#include "SafeStorageBackdoor.h"
#include "WeakLinks.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "SafeStorage.h"
#include "ZMMonitor.h"

namespace {
// The host heap's allocation failure (operator new) in module code is the
// system's storage error, raised where it happened, as the collector's is:
// its callers' handlers see it (a PostScript job's as VMerror), never an
// abort.  Host threads outside the module world keep the standard failure.
// A failure while the same thread is still raising one (its handlers or the
// uncaught-error report found no memory either) would raise again and again
// until the stack overflows: it is a panic instead.
// Room is kept aside for that report: a failure while raising first gives
// the room back (operator new then tries again), and only a failure with the
// room already spent is the panic.  The room is taken again once the raise is
// over, if the host has it.
thread_local int raisingAllocationFailure = 0;
constexpr size_t kReportRoom = size_t(1) << 20;
std::atomic<void *> reportRoom{nullptr};

void TakeReportRoom() {
  if (reportRoom.load() != nullptr) return;
  void *room = std::malloc(kReportRoom);
  if (room == nullptr) return;
  void *none = nullptr;
  if (!reportRoom.compare_exchange_strong(none, room)) std::free(room);
}

void HostNewFailed() {
  if (!ZM::detail::OnKernelThread() || ZM::detail::hostNewThrows > 0) throw std::bad_alloc();
  if (raisingAllocationFailure > 0) {
    if (void *room = reportRoom.exchange(nullptr)) {
      std::free(room);
      return;
    }
    KRT_PANIC("SafeStorage", "out of host memory while reporting that the host memory ran out");
  }
  struct Raising {
    Raising() { ++raisingAllocationFailure; }
    ~Raising() {
      if (--raisingAllocationFailure == 0) TakeReportRoom();
    }
  } raising;
  ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
}
}  // namespace

void ZM_install_SafeStorageUpperPackage() {
  ZM_install_WeakLinksImpl();
  ZM_install_ReferenceCounterImpl();
  ZM_install_SafeStorageStatsImpl();
}

void ZM_run_SafeStorageUpperPackage() {
  TakeReportRoom();
  std::set_new_handler(&HostNewFailed);
  ZM_run_WeakLinksImpl();
  ZM_run_ReferenceCounterImpl();
  ZM_run_SafeStorageStatsImpl();
}

void ZM_install_SafeStoragePackage() {
  ZM_install_FinalizeImpl();
  ZM_install_FinalizeOpsImpl();
  ZM_install_SafeStorageUpperPackage();
}

void ZM_run_SafeStoragePackage() {
  ZM_run_FinalizeImpl();
  ZM_run_FinalizeOpsImpl();
  ZM_run_SafeStorageUpperPackage();
}
