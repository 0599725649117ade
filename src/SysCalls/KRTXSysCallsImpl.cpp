#include "KRTXSysCalls.h"

#include <cerrno>
#include <cstring>

#include "KRT_BaseExit.h"
#include "KRT_IO.h"
#include "RuntimeError.h"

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

INT Accept(INT fd, void *address, INT *length) {
  if (length != nullptr && *length < 0) return -EINVAL;
  socklen_t len = length ? socklen_t(*length) : 0;
  KRT_Res local = KRT_IOSocket_Accept(fd, address, length ? &len : nullptr, abortableMask, KRT_WAKE_FOREVER);
  if (local < 0) return local;
  if (length != nullptr) *length = INT(len);
  KRT_Res global = KRT_IO_GlobalFDFromFD(local);
  if (PosixSysCalls::Close(local) < 0) ZM_RaiseUnnamedError();
  return global;
}

INT Bind(INT fd, const void *address, INT length) {
  if (length < 0) return -EINVAL;
  return ConvertKRTERes(KRT_IOSocket_Bind(fd, address, socklen_t(length), abortableMask, KRT_WAKE_FOREVER));
}

INT Connect(INT fd, const void *address, INT length) {
  if (length < 0) return -EINVAL;
  return ConvertKRTERes(KRT_IOSocket_Connect(fd, address, socklen_t(length), abortableMask, KRT_WAKE_FOREVER));
}

INT Listen(INT fd, INT backlog) {
  return ConvertKRTERes(KRT_IOSocket_Listen(fd, backlog, abortableMask, KRT_WAKE_FOREVER));
}

INT Recv(INT fd, void *buffer, INT count, INT flags, INT timeoutMs) {
  if (count < 0) return -EINVAL;
  return ConvertKRTERes(
      KRT_IOSocket_Recv(fd, buffer, size_t(count), flags, abortableMask, WakeFromTimeout(timeoutMs)));
}

INT RecvFrom(INT fd, void *buffer, INT count, INT flags, void *from, INT *fromLength, INT timeoutMs) {
  if (count < 0 || (fromLength != nullptr && *fromLength < 0)) return -EINVAL;
  socklen_t len = fromLength ? socklen_t(*fromLength) : 0;
  KRT_Res r = ConvertKRTERes(KRT_IOSocket_RecvFrom(fd, buffer, size_t(count), flags, from,
                                                   fromLength ? &len : nullptr, abortableMask,
                                                   WakeFromTimeout(timeoutMs)));
  if (r >= 0 && fromLength != nullptr && from != nullptr) *fromLength = INT(len);
  return r;
}

INT Send(INT fd, const void *buffer, INT count, INT flags, INT timeoutMs) {
  if (count < 0) return -EINVAL;
  return ConvertKRTERes(
      KRT_IOSocket_Send(fd, buffer, size_t(count), flags, abortableMask, WakeFromTimeout(timeoutMs)));
}

INT SendTo(INT fd, const void *buffer, INT count, INT flags, const void *to, INT toLength, INT timeoutMs) {
  if (count < 0 || toLength < 0) return -EINVAL;
  return ConvertKRTERes(KRT_IOSocket_SendTo(fd, buffer, size_t(count), flags, to, socklen_t(toLength),
                                            abortableMask, WakeFromTimeout(timeoutMs)));
}

INT SetSocketOption(INT fd, INT level, INT option, const void *value, INT length) {
  if (length < 0) return -EINVAL;
  return ConvertKRTERes(
      KRT_IOSocket_SetOpt(fd, level, option, value, socklen_t(length), abortableMask, KRT_WAKE_FOREVER));
}

INT Shutdown(INT fd, INT how) {
  return ConvertKRTERes(KRT_IOSocket_Shutdown(fd, how, abortableMask, KRT_WAKE_FOREVER));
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
