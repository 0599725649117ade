#include "KRTXSysCalls.h"

#include <cerrno>
#include <cstring>

#include "KRT_BaseExit.h"
#include "KRT_IO.h"

namespace KRTXSysCalls {

using SysCallsUtils::abortableMask;
using SysCallsUtils::ConvertKRTERes;

namespace {
KRT_WakeTime WakeFromTimeout(INT timeoutMs) { return KRT_Th_WakeMsec(timeoutMs - 1); }
}  // namespace

INT Read(INT fd, void *buffer, INT count, INT timeoutMs) {
  if (count < 0) return -EINVAL;
  return ConvertKRTERes(KRT_IO_Read(fd, buffer, size_t(count), abortableMask, WakeFromTimeout(timeoutMs)));
}

INT Write(INT fd, const void *buffer, INT count, INT timeoutMs) {
  if (count < 0) return -EINVAL;
  return ConvertKRTERes(KRT_IO_Write(fd, buffer, size_t(count), abortableMask, WakeFromTimeout(timeoutMs)));
}

INT FTruncate(INT fd, INT length) {
  return ConvertKRTERes(KRT_IO_FTruncate(fd, length, abortableMask, KRT_WAKE_FOREVER));
}

INT FChMod(INT fd, INT mode) {
  return ConvertKRTERes(KRT_IO_FChMod(fd, PosixSysCalls::HostModeFromMode(PosixSysCalls::SysModeFromMode(mode)),
                                      abortableMask, KRT_WAKE_FOREVER));
}

INT FSync(INT fd) { return ConvertKRTERes(KRT_IO_FSync(fd, abortableMask, KRT_WAKE_FOREVER)); }

INT LStat(const char *path, PosixSysCalls::StatBuf *buf) {
  KRT_stat k{};
  KRT_Res r = ConvertKRTERes(KRT_IO_LStat(path, &k, abortableMask, KRT_WAKE_FOREVER));
  if (r >= 0) std::memcpy(buf, &k, sizeof k);
  return r;
}

INT ReadLink(const char *path, char *buffer, INT size) {
  return ConvertKRTERes(KRT_IO_ReadLink(path, buffer, size, abortableMask, KRT_WAKE_FOREVER));
}

INT SymLink(const char *from, const char *to) {
  return ConvertKRTERes(KRT_IO_SymLink(from, to, abortableMask, KRT_WAKE_FOREVER));
}

INT Sync() { return ConvertKRTERes(KRT_IO_Sync()); }

INT UTimes(const char *path, const struct utimbuf *times) {
  return ConvertKRTERes(KRT_IO_UTime(path, times, abortableMask, KRT_WAKE_FOREVER));
}

INT PPOpen() { return -1; }
INT PPPOpen() { return -1; }

}  // namespace KRTXSysCalls

namespace KRTXSysCallsExtras {
INT RegisterUNTHREADEDTerminationCleanupProc(void (*proc)(void *datum), void *datum) {
  if (proc == nullptr) return -EINVAL;
  KRT_Base_AtExit(proc, datum);
  return 0;
}
}  // namespace KRTXSysCallsExtras

void ZM_install_KRTXSysCallsImpl() {}
void ZM_run_KRTXSysCallsImpl() {}
void ZM_install_LStatImpl() {}
void ZM_run_LStatImpl() {}
