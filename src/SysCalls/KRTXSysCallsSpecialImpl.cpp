/*
 * Holds the calls whose kernel errors go back unconverted: readiness waits, socket creation and
 * socket names. WaitReady translates bit sets in both directions through one table, and the two
 * name calls share one helper. As ConvertKRTERes is not used, an interrupted call shows up here as
 * a negative result.
 */
#include "KRTXSysCalls.h"
#include "KRT_IO.h"
#include "ZMDeclare.h"

#include <cerrno>

namespace KRTXSysCalls {

namespace {
struct BitPair {
  CARD ours;
  int32_t kernel;
};
// Read from left to right for the request and from right to left for the answer. Asking for input
// and output is 0xA0000000; if only KRT_IO_rdyRead comes back, the answer is 0x80000000.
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
  // A result >= 0 is a set of kernel bits, not a count. On failure *answered is not written.
  if (r < 0) return r;
  CARD a = 0;
  for (const BitPair &b : kBits)
    if (r & b.kernel) a |= b.ours;
  if (answered != nullptr) *answered = a;
  return 0;
}

INT CreateSocket(INT domain, INT type, INT protocol) {
  KRT_Res local = KRT_IOSocket_Create(domain, type, protocol, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
  if (local < 0) return local;
  KRT_Res global = KRT_IO_GlobalFDFromFD(local);
  KRT_IO_Close(local, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
  return global;
}

namespace {
constexpr socklen_t kInetAddrLen = 16;

INT Name(KRT_Res (*call)(int32_t, void *, socklen_t *, const KRT_sigset_t *, KRT_WakeTime), INT fd,
         void *address16) {
  socklen_t len = kInetAddrLen;
  KRT_Res r = call(fd, address16, &len, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
  if (r < 0) return r;
  // The kernel stores the real address length in len, so a socket of another family is refused
  // here, after address16 may already have been written.
  return len == kInetAddrLen ? 0 : -EINVAL;
}
}  // namespace

INT GetPeerName(INT fd, void *address16) { return Name(KRT_IOSocket_GetPeerName, fd, address16); }
INT GetSocketName(INT fd, void *address16) { return Name(KRT_IOSocket_GetName, fd, address16); }

}  // namespace KRTXSysCalls

void ZM_install_KRTXSysCallsSpecialImpl() {
  ZM::DeclareProgram("KRTXSysCallsSpecialImpl", {"KRTXSysCalls"});
}
void ZM_run_KRTXSysCallsSpecialImpl() {}
