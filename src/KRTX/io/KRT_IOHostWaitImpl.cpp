// Giving up the run permit around a blocking host call.  The thread leaves
// the run queues (a state of its own on a private queue, so that neither a
// notification nor a kernel signal makes it ready), hands its processor to the
// next thread and carries on in host code.  Coming back it queues itself as
// ready and parks until a processor takes it.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"

#define HW_PANIC(...) KRT_PANIC("KRT_IOHostWaitImpl", __VA_ARGS__)

namespace {
constexpr int kStHostWait = 5;
KRT_ThPvt_TQ hostWaitQ;

void ParkOnPermit(KRT_ThSlot *s) {
  while (s->permit.exchange(0, std::memory_order_acquire) == 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&s->permit), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}
}  // namespace

void KRT_IOThPvt_BeginHostWait() {
  KRT_ThSlot *self = KRT_ThCurr_GetSlotData();
  if (self == nullptr || self->sysDepth != 0 || self->isIdle) HW_PANIC("host wait from a bad context");
  KRT_ThCrSec_TSDEnterSys(self);
  self->state = kStHostWait;
  KRT_ThPvt_TQ_AddTail(&hostWaitQ, self);
  // The switch hands the processor on and parks the caller on its permit;
  // a permit granted in advance lets it return at once, processor-less.
  self->permit.store(1, std::memory_order_release);
  KRT_ThPvt_Switch(self, nullptr);
  // No processor: making itself ready later must wake a processor, not mark
  // the caller for a reschedule of the one it left.
  self->vp = nullptr;
  KRT_ThCrSec__ExitSysBrieflyInner(self);
}

void KRT_IOThPvt_EndHostWait() {
  KRT_ThSlot *self = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec__ReenterSysBriefly(self);
  if (self->state != kStHostWait) HW_PANIC("host wait end in state %d", self->state);
  KRT_ThPvt_SetRun(self, 0);
  KRT_ThCrSec__ExitSysBrieflyInner(self);
  ParkOnPermit(self);
  KRT_ThCrSec__ReenterSysBriefly(self);
  KRT_ThCrSec_TSDExitSys(self);
}
