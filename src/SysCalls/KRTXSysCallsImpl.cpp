/*
 * Turns the module world's system calls into kernel calls that block only the calling thread. Most
 * functions check signed lengths, call the kernel with abortableMask and a wake time, and pass the
 * result through ConvertKRTERes, which is where an abort becomes a raise. Functions that hand out
 * a new descriptor first get a local one, make a global one from it and then close the local one.
 * Host programs go through the exec server: a start yields a handle, which is later joined or has
 * its streams taken over.
 */
#include "KRTXSysCalls.h"

#include <cerrno>
#include <cstring>

#include "KRT_BaseExit.h"
#include "KRT_IO.h"
#include "KRT_ThData.h"
#include <unistd.h>
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace KRTXSysCalls {

using SysCallsUtils::abortableMask;
using SysCallsUtils::ConvertKRTERes;

namespace {
// Timeouts reach the kernel one lower: 250 becomes 249, and 0, which means no limit, becomes -1.
// Each call with a time limit here uses this, so the meaning of 0 stays the same for all of them.
KRT_WakeTime WakeFromTimeout(INT timeoutMs) { return KRT_Th_WakeMsec(timeoutMs - 1); }
}  // namespace

INT Read(INT fd, void *buffer, INT count, INT timeoutMs) {
  // The check must come before the cast: a count of -1 would become a huge size_t. The other calls
  // that cast a count or length refuse negative values for the same reason.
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
  // Two conversions in a fixed order: the caller's mode becomes a system mode, and that becomes
  // the host's mode bits.
  return ConvertKRTERes(KRT_IO_FChMod(fd, PosixSysCalls::HostModeFromMode(PosixSysCalls::SysModeFromMode(mode)),
                                      abortableMask, KRT_WAKE_FOREVER));
}

INT FSync(INT fd) { return ConvertKRTERes(KRT_IO_FSync(fd, abortableMask, KRT_WAKE_FOREVER)); }

INT LStat(const char *path, PosixSysCalls::StatBuf *buf) {
  KRT_stat k{};
  KRT_Res r = ConvertKRTERes(KRT_IO_LStat(path, &k, abortableMask, KRT_WAKE_FOREVER));
  // The bytes are copied as they are, so StatBuf must match KRT_stat in layout and be at least as
  // large. On failure buf is left untouched.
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

INT SyncFileSystem(INT fd) { return ConvertKRTERes(KRT_IO_SyncFS(fd, abortableMask, KRT_WAKE_FOREVER)); }
void FSyncEach(const INT *fds, INT count, INT *results) {
  // The caller's arrays go to the kernel without copying, so the element sizes must agree.
  static_assert(sizeof(INT) == sizeof(int32_t) && sizeof(KRT_Res) == sizeof(INT), "descriptors and results as INTs");
  // The converted value is dropped: the call is made for its raise on an abort, while each file's
  // own answer is in results.
  ConvertKRTERes(KRT_IO_FSyncEach(fds, count, results, abortableMask, KRT_WAKE_FOREVER));
}
INT StartWriteOut(INT fd) { return ConvertKRTERes(KRT_IO_StartWriteOut(fd, abortableMask, KRT_WAKE_FOREVER)); }

INT OpenUnnamed(const char *dir, INT mode) {
  KRT_Res fd = KRT_IO_OpenUnnamed(dir, PosixSysCalls::HostModeFromMode(PosixSysCalls::SysModeFromMode(mode)),
                                  abortableMask, KRT_WAKE_FOREVER);
  // The raw error goes back without ConvertKRTERes, so the caller can see it and turn to a named
  // file.
  if (fd < 0) return fd;
  // The global descriptor is made before the local one is closed. In the other order the last
  // reference would go, and the file, having no name, would vanish with it. If no global one can
  // be made, g carries the error and the local one is still closed.
  KRT_Res g = KRT_IO_GlobalFDFromFD(fd);
  if (PosixSysCalls::Close(fd) < 0) ZM_RaiseUnnamedError();
  return g;
}

INT HoldDescriptor(INT fd) { return ConvertKRTERes(KRT_IO_GlobalFDFromFD(fd)); }

INT FUTimes(INT fd, const struct utimbuf *times) { return ConvertKRTERes(KRT_IO_FUTime(fd, times)); }

INT LinkOpenFile(INT fd, const char *path) {
  return ConvertKRTERes(KRT_IO_LinkFD(fd, path, abortableMask, KRT_WAKE_FOREVER));
}

INT UTimes(const char *path, const struct utimbuf *times) {
  return ConvertKRTERes(KRT_IO_UTime(path, times, abortableMask, KRT_WAKE_FOREVER));
}

INT Accept(INT fd, void *address, INT *length) {
  if (length != nullptr && *length < 0) return -EINVAL;
  // *length is the room at address on entry and the address length on return. It goes through len
  // because the kernel takes a socklen_t; a NULL length is passed on as NULL.
  socklen_t len = length ? socklen_t(*length) : 0;
  KRT_Res local = KRT_IOSocket_Accept(fd, address, length ? &len : nullptr, abortableMask, KRT_WAKE_FOREVER);
  if (local < 0) return local;
  // Written only once a connection has been accepted; a failed accept leaves the caller's length
  // as it was.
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

INT Connect(INT fd, const void *address, INT length, INT timeoutMs) {
  if (length < 0) return -EINVAL;
  return ConvertKRTERes(
      KRT_IOSocket_Connect(fd, address, socklen_t(length), abortableMask, WakeFromTimeout(timeoutMs)));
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
  // Without from no address was asked for, so the caller's length is left alone, as it is on
  // failure.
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

KRT_Exec_Handle *Execve(const char *dir, const char *path, char **environment, const char *stdinName,
                        const char *stdoutName, BOOL stderrFlag, const char *stderrName, char **argv) {
  // A handle has no room for an error code, so the reason for a NIL answer is read from the
  // thread's errno. Only EINTR is passed on to ConvertKRTERes; other failures simply answer NIL.
  KRT_Exec_Handle *h = KRT_Exec_Execve(dir, path, environment, stdinName, stdoutName, stderrFlag ? 1 : 0,
                                       stderrName, argv);
  // A request cut short by an abort of the caller becomes Aborted.
  if (h == nullptr && KRT_ThErrno_Get() == EINTR) ConvertKRTERes(-EINTR);
  return h;
}

INT ExecJoin(KRT_Exec_Handle *handle, INT *status, const KRT_sigset_t *mask, INT timeoutMs) {
  if (handle == nullptr) return -EINVAL;
  int st = 0;
  KRT_Res r = KRT_Exec_Join(handle, &st, mask ? mask : abortableMask, WakeFromTimeout(timeoutMs));
  // The status goes through a local, so status may be NULL, and it is stored only when the join
  // succeeded. A timeout or an error leaves the caller's variable unchanged.
  if (r >= 0 && status != nullptr) *status = st;
  return ConvertKRTERes(r);
}

INT CDSpawn(const char *command, const char *dir, const char *stdinName, const char *stdoutName,
            const char *stderrName) {
  // Writable arrays, because argv holds char pointers and string literals are const.
  char sh[] = "sh", dashC[] = "-c";
  char *argv[] = {sh, dashC, const_cast<char *>(command), nullptr};
  KRT_Exec_Handle *h =
      KRT_Exec_Execve(dir != nullptr && dir[0] != '\0' ? dir : nullptr, "/bin/sh", environ,
                      stdinName != nullptr ? stdinName : "/dev/null", stdoutName, stderrName != nullptr ? 1 : 0,
                      stderrName, argv);
  if (h == nullptr) return -1;
  int st = 0;
  // This wait uses the empty signal set in place of abortableMask and has no time limit. Its
  // result skips ConvertKRTERes, so every failure comes out as -1.
  if (KRT_Exec_Join(h, &st, &KRT_sigset_t_readonlyEmpty, KRT_WAKE_FOREVER) < 0) return -1;
  // The mask keeps a good answer within 0..65535, apart from -1. A shell that exits with 3 gives
  // 0x0300, which is 768, not 3.
  return st & 0xFFFF;
}

const char *ExecFailure() { return KRT_Exec_LastFailure(); }

INT Spawn(const char *command, const char *stdinName, const char *stdoutName, const char *stderrName) {
  return CDSpawn(command, "", stdinName, stdoutName, stderrName);
}

INT PPOpen() { return -1; }
INT PPPOpen() { return -1; }

}  // namespace KRTXSysCalls

namespace KRTXSysCallsExtras2 {

KRT_Exec_Handle *GoodExecve(const char *dir, const char *path, char **environment, const char *stdinName,
                            const char *stdoutName, BOOL stderrFlag, const char *stderrName, char **argv) {
  return KRT_Exec_Execve(dir, path, environment, stdinName, stdoutName, stderrFlag ? 1 : 0, stderrName, argv);
}

// Use it once per handle: the handle keeps its old local numbers after they are closed here, and
// they may by then belong to other files.
ExecFDs FDsFromExecHandle(KRT_Exec_Handle *handle) {
  ExecFDs fds{-1, -1, -1};
  if (handle == nullptr) return fds;
  int32_t locals[3] = {handle->in, handle->out, handle->err};
  INT *out[3] = {&fds.in, &fds.out, &fds.err};
  for (int i = 0; i < 3; i++) {
    // Skips streams that are not local descriptors; their entries keep the -1 set above.
    if (locals[i] < 0 || locals[i] >= KRT_IO_lfdLim) continue;
    KRT_Res g = KRT_IO_GlobalFDFromFD(locals[i]);
    *out[i] = g >= 0 ? g : -1;
    // Closed even when no global descriptor could be made, so a stream answered as -1 for that
    // reason is gone too.
    KRT_IO_Close(locals[i], SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
  }
  return fds;
}

}  // namespace KRTXSysCallsExtras2

namespace KRTXSysCallsExtras {
INT RegisterUNTHREADEDTerminationCleanupProc(void (*proc)(void *datum), void *datum) {
  if (proc == nullptr) return -EINVAL;
  // datum is handed over as a bare pointer and must stay valid until the program exits.
  KRT_Base_AtExit(proc, datum);
  return 0;
}
}  // namespace KRTXSysCallsExtras

void ZM_install_KRTXSysCallsImpl() {
  ZM::DeclareProgram("KRTXSysCallsImpl",
                     {"KRTXSysCalls", "KRTXSysCallsExtras", "KRTXSysCallsExtras2"});
}
void ZM_run_KRTXSysCallsImpl() {}
// LStatImpl is declared as a program of its own for the same interface, although LStat is defined
// above with the other calls.
void ZM_install_LStatImpl() { ZM::DeclareProgram("LStatImpl", {"KRTXSysCalls"}); }
void ZM_run_LStatImpl() {}
