// Host-dependent system calls: host-name lookups, resource usage, device
// control, memory mapping and System V shared memory.
#pragma once

#include "Morva.h"
#include "PosixSysCalls.h"

namespace HostDependentSysCalls {

// Not provided: raises UnnamedError.
void GetDirEnts();
// 0 when the name with its terminator needs fewer than size bytes; else
// the bytes it needs (size or more); failures as negated host errors.
INT GetDomainName(char *buffer, INT size);

// result 0 or the negated host error; then the host entry's first five
// words (all 0 on failure).  The entry is a copy kept per thread by the host
// library and lives until the thread's next lookup.
struct HostEntry {
  INT result;
  char *name;
  char **aliases;
  INT addressType;
  INT addressLength;
  char **addresses;
};
HostEntry GetHostByName(const char *name);
HostEntry GetHostByAddr(const void *address, INT length, INT type);

// User and system time (seconds, microseconds), then the fourteen counters
// in the host's order.
struct RUsage {
  INT words[18];
};
// who 0: the process itself; any other: its children.  0, or the negated
// ENOSYS when the host cannot say.
INT GetRUsage(INT who, RUsage *record);

INT IOCtl(INT fd, INT request, intptr_t argument);

struct MapResult {
  INT result;  // >= 0 success, else the negated host error
  void *address;
};
// protection: 1 read, 2 write, 4 execute; flags: 1 shared, 2 private.  A
// negative length or offset raises ArithmeticFault.
MapResult MMap(void *address, INT length, INT protection, INT flags, INT fd, INT offset);
INT MUnMap(void *address, INT length);

struct ShmGetResult {
  INT result;
  INT identifier;  // -1 on failure
};
// The host flags asked for (IPC_CREAT always, IPC_PRIVATE-style allocate and
// exclusive on request, the low nine mode bits), exposed for tests.
int ShmGetHostFlags(BOOL allocate, BOOL exclusive, INT mode);
ShmGetResult ShmGet(INT key, INT size, BOOL allocate, INT ignored, BOOL exclusive, INT mode);
// command 0 remove, 1 set, 2 status; any other raises UnnamedError.
INT ShmCtl(INT identifier, INT command, void *buffer);
struct ShmAtResult {
  INT result;
  void *address;
};
ShmAtResult ShmAt(INT identifier, void *address, BOOL readOnly, BOOL round, BOOL shareMMU);
INT ShmDt(void *address);
INT UNTHREADEDShmCtl(INT identifier, INT command, void *buffer);

}  // namespace HostDependentSysCalls

void ZM_install_HostDependentSysCallsImpl();
void ZM_run_HostDependentSysCallsImpl();
