#include "KRTXSysCalls.h"
#include "KRT_IO.h"

namespace KRTXSysCalls {

namespace {
struct BitPair {
  CARD ours;
  int32_t kernel;
};
const BitPair kBits[] = {
    {kReadyInput, KRT_IO_rdyRead}, {kReadyPriority, KRT_IO_rdyPri}, {kReadyOutput, KRT_IO_rdyWrite},
    {kReadyHangUp, KRT_IO_rdyErr}, {kReadyInvalid, KRT_IO_rdyHup},
};
}  // namespace

INT WaitReady(INT fd, CARD requested, CARD *answered, INT timeoutMs) {
  int32_t bits = 0;
  for (const BitPair &b : kBits)
    if (requested & b.ours) bits |= b.kernel;
  KRT_Res r = KRT_IO_WaitReady(fd, bits, SysCallsUtils::abortableMask, KRT_Th_WakeMsec(timeoutMs - 1));
  if (r < 0) return r;
  CARD a = 0;
  for (const BitPair &b : kBits)
    if (r & b.kernel) a |= b.ours;
  if (answered != nullptr) *answered = a;
  return 0;
}

}  // namespace KRTXSysCalls

void ZM_install_KRTXSysCallsSpecialImpl() {}
void ZM_run_KRTXSysCallsSpecialImpl() {}
