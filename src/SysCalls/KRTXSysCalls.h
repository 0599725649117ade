// Kernel-threaded system calls: reads and writes with a time limit, file
// operations on kernel descriptors and readiness waits.  Every call blocks
// only its own kernel thread and is interrupted by an abort of the calling
// process, which then raises Aborted (after the request was cancelled).
//
// Timeouts are in milliseconds; 0 means no limit.  A call that runs out of
// time answers -1025.
#pragma once

#include "Morva.h"
#include "PosixSysCalls.h"

struct utimbuf;

namespace KRTXSysCalls {

INT Read(INT fd, void *buffer, INT count, INT timeoutMs);
INT Write(INT fd, const void *buffer, INT count, INT timeoutMs);
INT FTruncate(INT fd, INT length);
INT FChMod(INT fd, INT mode);
INT FSync(INT fd);
INT LStat(const char *path, PosixSysCalls::StatBuf *buf);
INT ReadLink(const char *path, char *buffer, INT size);
INT SymLink(const char *from, const char *to);
INT Sync();
// times NULL: now.
INT UTimes(const char *path, const struct utimbuf *times);

// Readiness bits of WaitReady.
enum : CARD {
  kReadyInput = 0x80000000u, kReadyPriority = 0x40000000u, kReadyOutput = 0x20000000u,
  kReadyHangUp = 0x10000000u, kReadyInvalid = 0x00000001u,
};
// Waits until the descriptor is ready for one of the requested kinds; the
// answered set holds the kinds it is ready for.  Answers 0 or the
// (unconverted) kernel result.
INT WaitReady(INT fd, CARD requested, CARD *answered, INT timeoutMs);

// Host programs through the exec server and pipes to them are not provided
// on this host: always -1.
INT PPOpen();
INT PPPOpen();

}  // namespace KRTXSysCalls

namespace KRTXSysCallsExtras {
// proc(datum) runs when the program exits, outside the thread world.
INT RegisterUNTHREADEDTerminationCleanupProc(void (*proc)(void *datum), void *datum);
}  // namespace KRTXSysCallsExtras

void ZM_install_KRTXSysCallsImpl();
void ZM_run_KRTXSysCallsImpl();
void ZM_install_KRTXSysCallsSpecialImpl();
void ZM_run_KRTXSysCallsSpecialImpl();
