/*
 * Implements the system calls by translating arguments to the host's encoding, calling the
 * kernel's IO layer or the host library, and translating the answer back. Calls made with
 * abortableMask can be cut short by an abort; most of them pass their result through
 * ConvertKRTERes, which turns an interruption into the Aborted exception and hands back other
 * results unchanged. Failures are otherwise negated error numbers, and output records are filled
 * on success. The run step sets the interruption result that ConvertKRTERes compares against.
 * Directory enumeration uses the same mask and conversion.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>

#include "HostShim.h"
#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "HostLib.h"
#include "PosixErrno.h"
#include "PosixSignal.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "ZMDeclare.h"

namespace SysCallsUtils {

namespace {
const KRT_sigset_t emptySet = 0;
// Shared by the converted calls; SetUp replaces the initial value through the errno table, so
// calls made before the run step compare with -4.
INT interruptedResult = -4;  // ResFromErrno (EINTR), set at start
}  // namespace

const KRT_sigset_t *const abortableMask = &emptySet;

INT ConvertKRTERes(INT result) {
  if (result != interruptedResult) return result;
  // The pending abort is cancelled before the raise, so the exception is its only delivery and a
  // later abortable call is not interrupted by the same abort.
  Process::CancelAbort(Process::GetCurrent());
  ZM::Raise(RuntimeError::Aborted);
}

void SetUp() { interruptedResult = PosixErrno::ResFromErrno(PosixErrno::kEINTR); }

}  // namespace SysCallsUtils

namespace PosixSysCalls {

using SysCallsUtils::abortableMask;
using SysCallsUtils::ConvertKRTERes;

namespace {

constexpr KRT_WakeTime kForever = KRT_WAKE_FOREVER;

void CopyStat(StatBuf *out, const KRT_stat &k) {
  // Size and the offset of one field are all that is checked here; fields of equal width that
  // changed places would still compile, so both structs must be edited together.
  static_assert(sizeof(StatBuf) == sizeof(KRT_stat) && offsetof(StatBuf, size) == offsetof(KRT_stat, size),
                "field for field");
  std::memcpy(out, &k, sizeof k);
}

char *CopyString(const char *s) {
  size_t n = std::strlen(s);
  // One extra element holds the terminating NUL, which the memcpy below takes along.
  char *c = ZM::NewUntraced<char>(n + 1);
  std::memcpy(c, s, n + 1);
  return c;
}

}  // namespace

// 0xC00 covers 0x400 and 0x800, so 0x200 and everything above 0x800 is dropped: 0x3FF becomes
// 0x1FF.
INT SysModeFromMode(INT mode) { return (mode & 0xC00) | (mode & 0x1FF); }

int HostModeFromMode(INT mode) {
  int h = mode & 0x1FF;  // read, write and execute bits are the same everywhere
  if (mode & 0x400) h |= S_ISGID;
  if (mode & 0x800) h |= S_ISUID;
  return h;
}

int HostFlagsFromFlags(INT flags) {
  // The read-write bit is tested first, so a value with both bits, 3, opens read-write instead of
  // write-only.
  int h = (flags & kReadWrite) ? O_RDWR : (flags & kWrite) ? O_WRONLY : O_RDONLY;
  if (flags & kAppend) h |= O_APPEND;
  if (flags & kNonBlocking) h |= O_NONBLOCK;
  if (flags & kCreate) h |= O_CREAT;
  if (flags & kTruncate) h |= O_TRUNC;
  if (flags & kExclusive) h |= O_EXCL;
  if (flags & kNoFollow) h |= O_NOFOLLOW;
  return h;
}

INT FlagsFromHostFlags(int h) {
  // The access mode is a value inside O_ACCMODE, not a set of independent bits, so it has to be
  // masked and compared; O_RDONLY is 0 and could not be tested as a bit.
  INT f = (h & O_ACCMODE) == O_RDWR ? kReadWrite : (h & O_ACCMODE) == O_WRONLY ? kWrite : kRead;
  if (h & O_APPEND) f |= kAppend;
  if (h & O_NONBLOCK) f |= kNonBlocking;
  if (h & O_CREAT) f |= kCreate;
  if (h & O_TRUNC) f |= kTruncate;
  if (h & O_EXCL) f |= kExclusive;
  if (h & O_NOFOLLOW) f |= kNoFollow;
  return f;
}

INT Access(const char *path, const AccessRequest *request) {
  int mode = F_OK;
  // A null request leaves F_OK alone, which tests existence only. Words 0 and 4 are not looked at.
  if (request != nullptr) {
    if (request->words[1]) mode |= R_OK;
    if (request->words[2]) mode |= W_OK;
    if (request->words[3]) mode |= X_OK;
  }
  return ConvertKRTERes(KRT_IO_Access(path, mode, abortableMask, kForever));
}

INT Close(INT fd) { return ConvertKRTERes(KRT_IO_Close(fd, abortableMask, kForever)); }

INT ChMod(const char *path, INT mode) {
  return ConvertKRTERes(KRT_IO_ChMod(path, HostModeFromMode(SysModeFromMode(mode)), abortableMask, kForever));
}

INT FCntl(INT fd, INT command, INT argument) {
  int cmd;
  intptr_t arg = argument;
  switch (command) {
    case 0: cmd = F_DUPFD; break;
    case 1: cmd = F_GETFD; break;
    case 2: cmd = F_SETFD; break;
    case 3: cmd = F_GETFL; break;
    // Only the status flags need translating on the way in; the other commands hand their argument
    // on unchanged.
    case 4: cmd = F_SETFL; arg = HostFlagsFromFlags(argument); break;
    default: return -EINVAL;
  }
  intptr_t value = 0;
  KRT_Res r = ConvertKRTERes(KRT_IO_FCntl(fd, cmd, arg, &value, abortableMask, kForever));
  if (r < 0) return r;
  // A get command's answer arrives in value, while r only tells success, so the two are returned
  // from different variables.
  if (cmd == F_GETFL) return FlagsFromHostFlags(int(value));
  if (cmd == F_GETFD || cmd == F_DUPFD) return INT(value);
  return r;
}

INT FStat(INT fd, StatBuf *buf) {
  KRT_stat k{};
  KRT_Res r = ConvertKRTERes(KRT_IO_FStat(fd, &k, abortableMask, kForever));
  if (r >= 0) CopyStat(buf, k);
  return r;
}

INT GetGID() { return INT(getgid()); }
INT GetEGID() { return INT(getegid()); }
INT GetGroups(INT size, INT *groups) {
  if (size < 0) return -EINVAL;
  gid_t host[256];
  // Size 0 asks for the number of groups and writes nothing. A larger size is capped at the 256
  // entries of the local array, whatever room the caller has.
  int n = getgroups(size > 256 ? 256 : size, size == 0 ? nullptr : host);
  if (n < 0) return -errno;
  for (int i = 0; size > 0 && i < n; i++) groups[i] = INT(host[i]);
  return n;
}

INT GetHostID() {
  char serial[32] = {};
  INT count = Host_Shim_sysinfo_SI_HW_SERIAL(serial, sizeof serial);
  if (count < 0) return -1;
  CARD n = 0;
  for (INT i = 0; i < count && i < INT(sizeof serial) && serial[i] != 0; i++) {
    if (serial[i] < '0' || serial[i] > '9') return -1;
    // The sum is unsigned, so a serial of 2^31 or more wraps into a negative INT with the same 32
    // bits instead of overflowing.
    n = n * 10 + CARD(serial[i] - '0');
  }
  return INT(n);
}

INT GetHostName(char *buffer, INT length) { return Host_Shim_GetHostName(buffer, length); }
INT GetPID() { return INT(getpid()); }
INT GetPPID() { return INT(getppid()); }
INT GetTimeOfDay(TimeVal *tv, TimeZone *tz) { return Host_Shim_GetTimeOfDay(tv, tz); }
INT GetUID() { return INT(getuid()); }
INT GetEUID() { return INT(geteuid()); }

INT Kill(INT pid, CARD signal) {
  // Two steps are needed: the module number gives a kernel signal, and the map row gives the
  // host's number for it. 0 skips the map and reaches kill as 0, which only checks that the
  // process can be signalled.
  int ksig = PosixSignal::HostSIGFromSignal(signal);
  int hsig = 0;
  if (ksig != 0) {
    const KRT_SigPvt_MapRow *row = KRT_SigPvt_RowOfKernelSig(ksig);
    if (row == nullptr || row->hostSig == 0) return -EINVAL;
    hsig = row->hostSig;
  }
  return kill(pid_t(pid), hsig) < 0 ? -errno : 0;
}

INT Link(const char *from, const char *to) {
  return ConvertKRTERes(KRT_IO_Link(from, to, abortableMask, kForever));
}

INT LSeek(INT fd, INT offset, INT whence) {
  int w;
  switch (whence) {
    case 0: w = SEEK_SET; break;
    case 1: w = SEEK_CUR; break;
    case 2: w = SEEK_END; break;
    default: return -EINVAL;
  }
  // The position is returned through a 64-bit variable because r carries only success or failure.
  int64_t pos = 0;
  KRT_Res r = KRT_IO_LSeek(fd, offset, w, &pos, abortableMask, kForever);
  if (r < 0) return ConvertKRTERes(r);
  // A position beyond what a result word holds cannot be answered.
  if (pos > INT32_MAX) return -EOVERFLOW;
  return INT(pos);
}

INT MkDir(const char *path, INT mode) {
  return ConvertKRTERes(KRT_IO_MkDir(path, HostModeFromMode(SysModeFromMode(mode)), abortableMask, kForever));
}

INT Open(const char *path, INT flags, INT mode) {
  KRT_Res fd = KRT_IO_Open(path, HostFlagsFromFlags(flags), HostModeFromMode(SysModeFromMode(mode)),
                           abortableMask, kForever);
  if (fd < 0) return fd;
  // The kernel opens a descriptor that is not yet global. It is replaced by a global one and then
  // closed, so the caller owns just the result.
  KRT_Res g = KRT_IO_GlobalFDFromFD(fd);
  if (Close(fd) < 0) ZM_RaiseUnnamedError();
  return g;
}

INT Read(INT fd, void *buffer, INT count) {
  // Checked before the cast, which would turn -1 into a huge size_t.
  if (count < 0) return -EINVAL;
  return KRT_IO_Read(fd, buffer, size_t(count), abortableMask, kForever);
}

INT Rename(const char *from, const char *to) {
  return ConvertKRTERes(KRT_IO_Rename(from, to, abortableMask, kForever));
}

INT RmDir(const char *path) { return ConvertKRTERes(KRT_IO_RmDir(path, abortableMask, kForever)); }
INT GetPGrp() { return INT(getpgrp()); }

INT Stat(const char *path, StatBuf *buf) {
  KRT_stat k{};
  KRT_Res r = ConvertKRTERes(KRT_IO_Stat(path, &k, abortableMask, kForever));
  if (r >= 0) CopyStat(buf, k);
  return r;
}

INT SysConf(INT which) {
  // The processor counts are those the runtime assumes.
  if (which == _SC_NPROCESSORS_ONLN || which == _SC_NPROCESSORS_CONF) return INT(KRT_Base_Processors());
  long v;
  {
    // The host library is called inside a HostLib scope, which ends before the result is returned.
    HostLib lib;
    v = sysconf(which);
  }
  return INT(v);
}

INT UName(UNameRecord *record) {
  struct utsname u;
  {
    HostLib lib;
    // The record is left untouched on failure, and the copies are made after the HostLib scope has
    // closed.
    if (uname(&u) < 0) return -errno;
  }
  record->sysname = CopyString(u.sysname);
  record->nodename = CopyString(u.nodename);
  record->release = CopyString(u.release);
  record->version = CopyString(u.version);
  record->machine = CopyString(u.machine);
  return 0;
}

INT Unlink(const char *path) { return ConvertKRTERes(KRT_IO_Unlink(path, abortableMask, kForever)); }

INT Write(INT fd, const void *buffer, INT count) {
  if (count < 0) return -EINVAL;
  // The null mask leaves the caller's own mask in force. The conversion is still needed, since
  // that mask may itself admit an interruption.
  return ConvertKRTERes(KRT_IO_Write(fd, buffer, size_t(count), nullptr, kForever));
}

}  // namespace PosixSysCalls

namespace PosixDirEnum {

namespace {
struct Closure {
  EnumProc proc;
  REF datum;
};
KRT_Res CallEntry(const char *name, void *d) {
  auto *c = static_cast<Closure *>(d);
  return c->proc(name, c->datum);
}
}  // namespace

INT EnumDir(const char *path, EnumProc proc, REF datum) {
  if (proc == nullptr) return -EFAULT;
  // The closure lives on this stack frame and is passed by address, so it serves only for the
  // duration of the call. A callback that answers the interruption result itself would be taken
  // for an abort.
  Closure c{proc, datum};
  return SysCallsUtils::ConvertKRTERes(
      KRT_IO_EnumDir(path, &CallEntry, &c, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER));
}

}  // namespace PosixDirEnum

void ZM_install_PosixSysCallsImpl() {
  ZM::DeclareProgram("PosixSysCallsImpl", {"PosixSysCalls", "PosixDirEnum", "SysCallsUtils", "HostFiles"});
}
void ZM_run_PosixSysCallsImpl() { SysCallsUtils::SetUp(); }
