/*
 * Wraps host calls so that their failures come back as negated error numbers in a result, while
 * some bad arguments raise an error before the host is asked. The two host lookups share one
 * per-thread entry and buffer, and both build their answer through FromHost. The shared-memory
 * calls translate the caller's small command and flag values into host constants first. Where
 * errno is the source of the error, it is read straight after the failing call, before anything
 * else can change it.
 */
#include "HostDependentSysCalls.h"

#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include "HostShim.h"
#include "KRT_IO.h"
#include "HostLib.h"
#include "PosixErrno.h"
#include "ZMDeclare.h"

namespace HostDependentSysCalls {

using SysCallsUtils::ConvertKRTERes;

namespace {

// The host entry of the calling thread's last lookup.
thread_local struct hostent entryCopy;
// Holds the strings and pointer arrays that entryCopy points into, so a lookup by name also
// overwrites what an earlier lookup by address returned on the same thread. An entry too big for
// it fails with ERANGE.
thread_local char entryBuffer[8192];

// Only the pointers are copied; the texts stay in entryBuffer. On failure e keeps its zeroed
// fields, and an unknown cause (herr 0) becomes -ENOENT.
HostEntry FromHost(int r, int herr, struct hostent *h) {
  HostEntry e{};
  if (r != 0 || h == nullptr) {
    e.result = -(herr != 0 ? herr : ENOENT);
    return e;
  }
  e.name = h->h_name;
  e.aliases = h->h_aliases;
  e.addressType = h->h_addrtype;
  e.addressLength = h->h_length;
  e.addresses = h->h_addr_list;
  return e;
}

}  // namespace

void GetDirEnts() { ZM_RaiseUnnamedError(); }

INT GetDomainName(char *buffer, INT size) {
  INT r = Host_Shim_GetDomainName(buffer, size);
  if (r >= 0 && r < size) return 0;
  return ConvertKRTERes(r);
}

HostEntry GetHostByName(const char *name) {
  struct hostent *h = nullptr;
  int herr = 0, r;
  {
    // The lookup may ask a name server: the permit goes to other threads.
    HostWait wait;
    r = gethostbyname_r(name, &entryCopy, entryBuffer, sizeof entryBuffer, &h, &herr);
  }
  // A name that is not found can give r == 0 with h null, hence the second test. The lookup's own
  // herr is not passed on, since h_errno codes are not errno values.
  return FromHost(r, r != 0 ? r : (h == nullptr ? ENOENT : 0), h);
}

HostEntry GetHostByAddr(const void *address, INT length, INT type) {
  struct hostent *h = nullptr;
  int herr = 0, r;
  {
    HostWait wait;
    r = gethostbyaddr_r(address, socklen_t(length), type, &entryCopy, entryBuffer, sizeof entryBuffer, &h,
                        &herr);
  }
  return FromHost(r, r != 0 ? r : (h == nullptr ? ENOENT : 0), h);
}

INT GetRUsage(INT who, RUsage *record) {
  // Cleared first, so that a failing call leaves zeros in the record.
  std::memset(record, 0, sizeof *record);
  struct rusage u {};
  int r;
  {
    HostLib lib;
    r = getrusage(who == 0 ? RUSAGE_SELF : RUSAGE_CHILDREN, &u);
  }
  if (r != 0) return PosixErrno::ResFromErrno(PosixErrno::kENOSYS);
  INT *w = record->words;
  w[0] = INT(u.ru_utime.tv_sec);
  w[1] = INT(u.ru_utime.tv_usec);
  w[2] = INT(u.ru_stime.tv_sec);
  w[3] = INT(u.ru_stime.tv_usec);
  const long counters[14] = {u.ru_maxrss,  u.ru_ixrss,  u.ru_idrss,  u.ru_isrss,   u.ru_minflt,
                             u.ru_majflt,  u.ru_nswap,  u.ru_inblock, u.ru_oublock, u.ru_msgsnd,
                             u.ru_msgrcv,  u.ru_nsignals, u.ru_nvcsw, u.ru_nivcsw};
  // Words 0 to 3 hold the times, so counter i lands in word 4 + i: ru_minflt, counter 4, is word
  // 8, and the last, counter 13, fills word 17.
  for (int i = 0; i < 14; i++) w[4 + i] = INT(counters[i]);
  return 0;
}

INT IOCtl(INT fd, INT request, intptr_t argument) {
  return KRT_IO_HostCtl(fd, (unsigned long)(CARD)request, argument, nullptr, KRT_WAKE_FOREVER);
}

MapResult MMap(void *address, INT length, INT protection, INT flags, INT fd, INT offset) {
  if (length < 0 || offset < 0) ZM_RaiseArithmeticFault();
  int prot = 0;
  if (protection & 1) prot |= PROT_READ;
  if (protection & 2) prot |= PROT_WRITE;
  if (protection & 4) prot |= PROT_EXEC;
  int fl = 0;
  if (flags & 1) fl |= MAP_SHARED;
  if (flags & 2) fl |= MAP_PRIVATE;
  // A negative fd reaches mmap as -1; any other must map to a host descriptor, or the call ends
  // with -EBADF.
  int hfd = fd < 0 ? -1 : KRT_IOGblUFS_HostFDForFD(fd);
  if (fd >= 0 && hfd < 0) return {-EBADF, nullptr};
  void *a = mmap(address, size_t(length), prot, fl, hfd, off_t(offset));
  if (a == MAP_FAILED) return {-errno, nullptr};
  return {0, a};
}

INT MUnMap(void *address, INT length) {
  // Unlike MMap, a negative length is answered with an error here, not raised.
  if (length < 0) return -EINVAL;
  return munmap(address, size_t(length)) < 0 ? -errno : 0;
}

int ShmGetHostFlags(BOOL allocate, BOOL exclusive, INT mode) {
  (void)allocate;  // every segment asked for is created when missing
  // The mask keeps stray mode bits from being read as IPC_CREAT or IPC_EXCL, which lie just above
  // the nine permission bits.
  int fl = IPC_CREAT | (PosixSysCalls::HostModeFromMode(PosixSysCalls::SysModeFromMode(mode)) & 0777);
  if (exclusive) fl |= IPC_EXCL;
  return fl;
}

ShmGetResult ShmGet(INT key, INT size, BOOL allocate, INT, BOOL exclusive, INT mode) {
  if (size < 0) ZM_RaiseArithmeticFault();
  int id = shmget(key_t(key), size_t(size), ShmGetHostFlags(allocate, exclusive, mode));
  if (id < 0) return {-errno, -1};
  return {0, id};
}

namespace {
int HostShmCommand(INT command) {
  switch (command) {
    case 0: return IPC_RMID;
    case 1: return IPC_SET;
    case 2: return IPC_STAT;
    default: ZM_RaiseUnnamedError();
  }
}
}  // namespace

INT ShmCtl(INT identifier, INT command, void *buffer) {
  int cmd = HostShmCommand(command);
  return shmctl(identifier, cmd, static_cast<struct shmid_ds *>(buffer)) < 0 ? -errno : 0;
}

ShmAtResult ShmAt(INT identifier, void *address, BOOL readOnly, BOOL round, BOOL) {
  int fl = (readOnly ? SHM_RDONLY : 0) | (round ? SHM_RND : 0);
  void *a = shmat(identifier, address, fl);
  // shmat reports failure as address -1, not as null.
  if (a == reinterpret_cast<void *>(-1)) return {ConvertKRTERes(-errno), nullptr};
  return {0, a};
}

INT ShmDt(void *address) { return ConvertKRTERes(shmdt(address) < 0 ? -errno : 0); }

INT UNTHREADEDShmCtl(INT identifier, INT command, void *buffer) { return ShmCtl(identifier, command, buffer); }

}  // namespace HostDependentSysCalls

void ZM_install_HostDependentSysCallsImpl() {
  ZM::DeclareProgram("HostDependentSysCallsImpl", {"HostDependentSysCalls"});
}
void ZM_run_HostDependentSysCallsImpl() {}
