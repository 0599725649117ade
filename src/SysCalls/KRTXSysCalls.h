// Kernel-threaded system calls: reads and writes with a time limit, file
// operations on kernel descriptors and readiness waits.  Every call blocks
// only its own kernel thread and is interrupted by an abort of the calling
// process, which then raises Aborted (after the request was cancelled).
//
// Timeouts are in milliseconds; 0 means no limit.  A call that runs out of
// time answers -1025.
#pragma once

#include "KRT_Exec.h"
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
// Writes out the whole file system that holds the file open on fd.
INT SyncFileSystem(INT fd);
// Starts writing the file's dirty data out without waiting for it (a sync
// that follows then finds it under way).
INT StartWriteOut(INT fd);
// Syncs each of the count files open on fds, several at once; results[i] is
// FSync's answer for fds[i].  An abort before any sync raises, as FSync does.
void FSyncEach(const INT *fds, INT count, INT *results);
// A new file without a name in the directory dir, open for reading and
// writing, as a global descriptor; it goes with its descriptor unless
// LinkOpenFile names it.  Unconverted (a host without such files answers its
// error, and the caller makes a named file instead).
INT OpenUnnamed(const char *dir, INT mode);
// Names the file open on fd path (-EEXIST when the name is taken).
INT LinkOpenFile(INT fd, const char *path);
// One more reference to the global descriptor fd (the same number; each
// reference is given back by its own Close), so that the file stays open
// after its owner closes it.
INT HoldDescriptor(INT fd);
// UTimes of the file open on fd.
INT FUTimes(INT fd, const struct utimbuf *times);
// times NULL: now.
INT UTimes(const char *path, const struct utimbuf *times);

// Sockets.  Domains, types, levels, options and flags are the host's;
// addresses are passed through as the caller gives them.  A socket is
// answered as a global descriptor, usable from every thread.
//
// Accept: address and length may be NULL; a kernel failure is answered
// unconverted.
INT Accept(INT fd, void *address, INT *length);
INT Bind(INT fd, const void *address, INT length);
INT Connect(INT fd, const void *address, INT length);
// The same, given up after timeoutMs (0: no limit; a run-out answers -1025).
INT Connect(INT fd, const void *address, INT length, INT timeoutMs);
// Unconverted.
INT CreateSocket(INT domain, INT type, INT protocol);
// Unconverted; the address is a 16-byte IPv4 socket address (another length: -EINVAL).
INT GetPeerName(INT fd, void *address16);
INT GetSocketName(INT fd, void *address16);
INT Listen(INT fd, INT backlog);
INT Recv(INT fd, void *buffer, INT count, INT flags, INT timeoutMs);
INT RecvFrom(INT fd, void *buffer, INT count, INT flags, void *from, INT *fromLength, INT timeoutMs);
INT Send(INT fd, const void *buffer, INT count, INT flags, INT timeoutMs);
INT SendTo(INT fd, const void *buffer, INT count, INT flags, const void *to, INT toLength, INT timeoutMs);
INT SetSocketOption(INT fd, INT level, INT option, const void *value, INT length);
INT Shutdown(INT fd, INT how);

// Readiness bits of WaitReady.
enum : CARD {
  kReadyInput = 0x80000000u, kReadyPriority = 0x40000000u, kReadyOutput = 0x20000000u,
  kReadyHangUp = 0x10000000u, kReadyInvalid = 0x00000001u,
};
// Waits until the descriptor is ready for one of the requested kinds; the
// answered set holds the kinds it is ready for.  Answers 0 or the
// (unconverted) kernel result.
INT WaitReady(INT fd, CARD requested, CARD *answered, INT timeoutMs);

// Host programs through the kernel's exec server.  Execve answers the exec
// handle (NIL when the request failed; an abort raises Aborted); ExecJoin
// waits for it (a NIL mask means the abortable mask) and stores the child's
// wait status.
KRT_Exec_Handle *Execve(const char *dir, const char *path, char **environment, const char *stdinName,
                        const char *stdoutName, BOOL stderrFlag, const char *stderrName, char **argv);
INT ExecJoin(KRT_Exec_Handle *handle, INT *status, const KRT_sigset_t *mask, INT timeoutMs);
// Runs "/bin/sh -c command" (in dir; "" or NIL: the working directory) and
// answers the low 16 bits of its wait status, or -1 when it could not be run
// or waited for.
INT Spawn(const char *command, const char *stdinName, const char *stdoutName, const char *stderrName);
INT CDSpawn(const char *command, const char *dir, const char *stdinName, const char *stdoutName,
            const char *stderrName);
// Why the calling process's last request to the exec server failed (NIL: it
// did not).
const char *ExecFailure();

// Pipes to host programs are not provided on this host: always -1.
INT PPOpen();
INT PPPOpen();

}  // namespace KRTXSysCalls

namespace KRTXSysCallsExtras2 {
// Execve's request, the kernel's answer unconverted.
KRT_Exec_Handle *GoodExecve(const char *dir, const char *path, char **environment, const char *stdinName,
                            const char *stdoutName, BOOL stderrFlag, const char *stderrName, char **argv);
// The handle's standard input, output and error as global descriptors (-1 for
// a stream that is not a local descriptor); the local ones are closed.
struct ExecFDs {
  INT in, out, err;
};
ExecFDs FDsFromExecHandle(KRT_Exec_Handle *handle);
}  // namespace KRTXSysCallsExtras2

namespace KRTXSysCallsExtras {
// proc(datum) runs when the program exits, outside the thread world.
INT RegisterUNTHREADEDTerminationCleanupProc(void (*proc)(void *datum), void *datum);
}  // namespace KRTXSysCallsExtras

void ZM_install_KRTXSysCallsImpl();
void ZM_run_KRTXSysCallsImpl();
void ZM_install_KRTXSysCallsSpecialImpl();
void ZM_run_KRTXSysCallsSpecialImpl();
