// Kernel descriptors: per-thread local numbers over one global table of
// entries, each owned by a provider class (a vector of operations); the
// Unix-file class over non-blocking host descriptors with the I/O daemon;
// path operations and per-thread working directories.
//
// Every entry point that takes a signal mask (null = the caller's own) and a
// wake time runs with all kernel signals masked and returns a byte count or 0,
// a negated host error, -4 (interrupted) or -1025 (timed out).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "KRT_StdDefs.h"
#include "KRT_Th.h"

// ---- descriptor numbers ----
constexpr int32_t KRT_IO_lfdLim = 16;  // local numbers 0..15
constexpr int32_t KRT_IO_gfdLimMax = 4096;
extern int32_t KRT_IO_gfdLim;  // global numbers lfdLim..gfdLim-1
// Global numbers of the entries for host descriptors 0, 1, 2 (-ENOSYS until set-up).
extern int32_t KRT_IO_gfdStd[3];

int KRT_IO_FDIsValid(int32_t n);
int KRT_IO_FDIsLocal(int32_t n);
int KRT_IO_FDIsValidLocal(int32_t n);
int KRT_IO_FDIsGlobal(int32_t n);
int KRT_IO_FDIsValidGlobal(int32_t n);

// ---- the kernel stat record ----
struct KRT_stat {
  int32_t mode, ino, dev, nlink, uid, gid;
  int64_t size;
  int32_t atime, mtime, ctime;
};
struct stat;
KRT_Res KRT_stat_FromStat(KRT_stat *out, const struct stat *host);

// Ready bits of WaitReady.
enum : int32_t {
  KRT_IO_rdyRead = 1, KRT_IO_rdyPri = 2, KRT_IO_rdyWrite = 4, KRT_IO_rdyErr = 0x10, KRT_IO_rdyHup = 0x20,
};

// Generic operation and clone codes.
enum : int32_t {
  KRT_IO_opStreamCtl = 1, KRT_IO_opHostCtl = 2,
  KRT_IO_opBind = 0x2000001, KRT_IO_opConnect, KRT_IO_opGetSockName, KRT_IO_opGetSockOpt,
  KRT_IO_opGetPeerName, KRT_IO_opListen, KRT_IO_opRecv, KRT_IO_opRecvFrom, KRT_IO_opRecvMsg,
  KRT_IO_opSend, KRT_IO_opSendTo, KRT_IO_opSendMsg, KRT_IO_opSetSockOpt, KRT_IO_opShutdown,
  KRT_IO_opGetMsg = 0x4000001, KRT_IO_opPutMsg = 0x4000002,
  KRT_IO_cloneAccept = 0x3000001,
};

// ---- global descriptor entries and provider classes ----
struct KRT_IOGbl_Methods;
// The common head of every entry; a class's fields follow.
struct KRT_IOGbl_DE {
  const KRT_IOGbl_Methods *methods;
  int32_t closeOnExec;  // for references held through the global number
  int32_t statusFlags;  // O_NONBLOCK and O_APPEND as the client set them
  int32_t gfd;          // -EBADF once out of the table
  int32_t globalRefs;
  int32_t totalRefs;
};
typedef KRT_IOGbl_DE *KRT_IOGbl_DEPtr;

// Argument words of a generic operation.
typedef const intptr_t *KRT_IOGbl_Args;

struct KRT_IOGbl_Methods {
  KRT_Res (*read)(KRT_IOGbl_DEPtr e, void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*write)(KRT_IOGbl_DEPtr e, const void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*lseek)(KRT_IOGbl_DEPtr e, int64_t off, int whence, int64_t *newOff, const KRT_sigset_t *m,
                   KRT_WakeTime w);
  KRT_Res (*fstat)(KRT_IOGbl_DEPtr e, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*fpathconf)(KRT_IOGbl_DEPtr e, int name, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*fcntl)(KRT_IOGbl_DEPtr e, int cmd, intptr_t arg, intptr_t *value, const KRT_sigset_t *m,
                   KRT_WakeTime w);
  KRT_Res (*waitReady)(KRT_IOGbl_DEPtr e, int32_t events, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*genericOp)(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w, int32_t code,
                       KRT_IOGbl_Args args);
  KRT_Res (*genericClone)(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w, KRT_IOGbl_DEPtr *newEntry,
                          int32_t code, KRT_IOGbl_Args args);
  KRT_Res (*fsync)(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*fchmod)(KRT_IOGbl_DEPtr e, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*fchown)(KRT_IOGbl_DEPtr e, uid_t owner, gid_t group, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*ftruncate)(KRT_IOGbl_DEPtr e, int64_t length, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*close)(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w);
};

// The table and its lock (guards the table, the last number and every count).
extern KRT_IOGbl_DEPtr *KRT_IOGbl_gde;
extern KRT_Th_ML KRT_IOGbl_lock;

int32_t KRT_IOGbl_DEPtr_AssignGFD(KRT_IOGbl_DEPtr e, int globalRef);  // lock held
KRT_Res KRT_IOGbl_DEPtr_AddRef(KRT_IOGbl_DEPtr e, int globalRef);     // lock held
// Entered with the lock held; always releases it.
KRT_Res KRT_IOGbl_DEPtr_DelRef(KRT_IOGbl_DEPtr e, int globalRef, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_IOGbl_DEPtr KRT_IOGbl_DEPtr_FromFD(int32_t n);
KRT_IOGbl_DEPtr KRT_IOGbl_DEPtr_FromGFD(int32_t g);
// The argument words after the code are passed as intptr_t, as many as the
// code takes; a code the class does not provide gives -ENOSYS.
KRT_Res KRT_IOGbl_GenericOp(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w, int32_t code, ...);
KRT_Res KRT_IOGbl_GenericClone(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w,
                               KRT_IOGbl_DEPtr *newEntry, int32_t code, ...);
KRT_IOGbl_DEPtr KRT_IOGbl_GetStd(int h);
KRT_Res KRT_IOGbl_Setup();
KRT_Res KRT_IOGbl_Run();

// Provider hooks (null = absent), called in this order.
extern KRT_Res (*KRT_IOGblGlue_setupUFS)();
extern KRT_Res (*KRT_IOGblGlue_setupSocket)();
extern KRT_Res (*KRT_IOGblGlue_setupStream)();
extern KRT_Res (*KRT_IOGblGlue_setupSpare)();
extern KRT_Res (*KRT_IOGblGlue_runUFS)();
extern KRT_Res (*KRT_IOGblGlue_runSocket)();
extern KRT_Res (*KRT_IOGblGlue_runStream)();
extern KRT_Res (*KRT_IOGblGlue_runSpare)();

// ---- per-thread local tables ----
struct KRT_IOWDir;
struct KRT_IO_LDE {
  int32_t gfd;  // <= 0: free
  int32_t closeOnExec;
};
struct KRT_IO_LData {
  KRT_IOWDir *wd;
  int32_t umask;
  int32_t nOpen;
  KRT_IO_LDE lde[KRT_IO_lfdLim];
};
extern const KRT_IO_LDE KRT_IOImpl_ldeNull;
typedef KRT_IO_LDE *KRT_IOLcl_DEPtr;

KRT_IO_LData *KRT_IOLcl_GetLData();  // the calling thread's record (null without one)
KRT_IOLcl_DEPtr KRT_IOLcl_FindUnusedDEPtr(KRT_IOLcl_DEPtr after);
KRT_IOLcl_DEPtr KRT_IOLcl_DEPtr_FromFD(int32_t n);
int32_t KRT_IOLcl_DEPtr_ToFD(KRT_IOLcl_DEPtr slot);
int32_t KRT_IOLcl_DEPtr_ToGFD(KRT_IOLcl_DEPtr slot);
void KRT_IOLcl_AdjustNOpen(int32_t delta);
KRT_Res KRT_IOLcl_Setup();
KRT_Res KRT_IOLcl_Run();
// Thread hooks: the new thread's record, copied from the caller's; the end of
// a thread (h null = the caller) drops its local references.
KRT_Res KRT_IOLclImpl_LDataCreateProc(KRT_Th_T h);
void KRT_IOLclImpl_LDataDestroyProc(KRT_Th_T h);

// ---- descriptor operations ----
KRT_Res KRT_IO_Open(const char *path, int flags, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Pipe(int32_t pair[2], const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Dup(int32_t n, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Dup2(int32_t n, int32_t target, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Close(int32_t n, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_FCntl(int32_t n, int cmd, intptr_t arg, intptr_t *value, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Read(int32_t n, void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Write(int32_t n, const void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_LSeek(int32_t n, int64_t off, int whence, int64_t *newOff, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_FStat(int32_t n, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_FPathConf(int32_t n, int name, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_WaitReady(int32_t n, int32_t events, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_FSync(int32_t n, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_FChMod(int32_t n, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_FChOwn(int32_t n, uid_t owner, gid_t group, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_FTruncate(int32_t n, int64_t length, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Ctl(int32_t n, int cmd, intptr_t arg, intptr_t alt, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_HostCtl(int32_t n, unsigned long cmd, intptr_t arg, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_GlobalFDFromFD(int32_t n);
KRT_Res KRT_IO_UMask(int32_t mask);
KRT_Res KRT_IO_Setup();
KRT_Res KRT_IO_Run();

// ---- the Unix-file class ----
struct KRT_IOGblUFS_DE {
  KRT_IOGbl_DE head;
  KRT_Th_ML lock;
  int32_t hfd;  // -EBADF after close
};
extern KRT_IOGbl_Methods KRT_IOGblUFS_methodsRep;
extern const KRT_IOGbl_Methods *const KRT_IOGblUFS_methods;
extern int32_t KRT_IOGblUFSImpl_hdLim;
extern int32_t KRT_IOGblUFSImpl_openFileMax;
extern int32_t KRT_IOGblUFSImpl_openFileCnt;
extern KRT_Th_ML KRT_IOGblUFS_lock;
// The I/O daemon (null before the run step).
extern KRT_Th_T KRT_IOGblUFS_daemon;
constexpr size_t KRT_IOGblUFS_chunk = 16384;

// Makes sure host descriptors 0, 1 and 2 exist (the first start-up step).
KRT_Res KRT_IOGblUFS_Setup();
KRT_Res KRT_IOGblUFSImpl_Setup();
KRT_Res KRT_IOGblUFSImpl_Run();
// The limits computed from a host soft limit (0 when unreadable).
// -EINVAL below 24 usable descriptors.
KRT_Res KRT_IOGblUFSImpl_ComputeLimits(int64_t softLimit, int32_t *openFileMax, int32_t *gfdLim);
extern int KRT_protectFileLookup;

KRT_Res KRT_IOGblUFS_CreateForOpen(const KRT_sigset_t *m, KRT_WakeTime w, KRT_IOGbl_DEPtr *out, const char *path,
                                   int flags, mode_t mode);
KRT_Res KRT_IOGblUFS_CreateForPipe(const KRT_sigset_t *m, KRT_WakeTime w, KRT_IOGbl_DEPtr *rd,
                                   KRT_IOGbl_DEPtr *wr);
KRT_IOGbl_DEPtr KRT_IOGblUFS_GetStd(int h);
// Puts host descriptors 0, 1 and 2 back into blocking mode.  Their open files
// are shared with the process that started this one (a shell's terminal), so
// the exit path calls this last; safe from any host thread.
void KRT_IOGblUFS_RestoreStdBlocking();
KRT_Res KRT_IOGblUFS_ReserveHostFD(int32_t n);
KRT_Res KRT_IOGblUFS_InstallHostFD(int hfd, KRT_IOGbl_DEPtr e);
KRT_Res KRT_IOGblUFS_InstallHostFDs(int hfd1, int hfd2, KRT_IOGbl_DEPtr e1, KRT_IOGbl_DEPtr e2);
KRT_Res KRT_IOGblUFS_SetHostFDBlocking(int hfd, int blocking);
// Entry lock held on entry and on return.  host events are poll bits.
KRT_Res KRT_IOGblUFS_WaitGDEReady(KRT_IOGbl_DEPtr e, int16_t events, const KRT_sigset_t *m, KRT_WakeTime w);
int32_t KRT_IOGblUFS_NotifyGDEReady(KRT_IOGbl_DEPtr e, int16_t events);
// Unix-file lock held.
KRT_Th_CV *KRT_IOGblUFS_AddWaitReadyInfo(int hfd, int16_t events);
// The host descriptor behind kernel number n, or -1.
int KRT_IOGblUFS_HostFDForFD(int32_t n);
// Observer of every host read and write the class makes (tests, tracing):
// write 0/1, the host descriptor, the bytes asked, the host result.
extern void (*KRT_IOGblUFSGlue_observeTransfer)(int write, int hfd, size_t asked, ssize_t result);
// Observer of every wait for readiness that goes through the daemon (tests):
// the host descriptor and the events waited for.
extern void (*KRT_IOGblUFSGlue_observeDaemonWait)(int hfd, int16_t events);

// Gives up the caller's run permit around a blocking host call: between
// Begin and End the thread runs host code only (no kernel calls, no
// collected-memory allocation) while its processor runs other threads.
void KRT_IOThPvt_BeginHostWait();
void KRT_IOThPvt_EndHostWait();

// ---- sockets: the socket class and its entry points ----
// A socket entry is a Unix-file entry whose class replaces the generic
// operation and clone; every other slot is the Unix-file class's.
constexpr int32_t KRT_IOSocket_v_IMPL = 1;
extern KRT_IOGbl_Methods KRT_IOGblUFSSocket_methodsRep;
extern const KRT_IOGbl_Methods *const KRT_IOGblUFSSocket_methods;
KRT_Res KRT_IOGblUFSSocketImpl_Setup();
KRT_Res KRT_IOGblUFSSocket_CreateForSocket(const KRT_sigset_t *m, KRT_WakeTime w, KRT_IOGbl_DEPtr *out, int family,
                                           int type, int protocol);
KRT_Res KRT_IOGblUFSSocket_CreateForSocketPair(const KRT_sigset_t *m, KRT_WakeTime w, KRT_IOGbl_DEPtr *out1,
                                               KRT_IOGbl_DEPtr *out2, int family, int type, int protocol);
// This host's IPv4 address as a 16-byte socket address with port 0 (looked
// up on every call); a given length below 16 gives -EINVAL.
KRT_Res KRT_IOGblUFSSocketImpl_GetMyIPAddress(void *addr, socklen_t *len);
int KRT_IOGblUFSStream_HostFDForFD(int32_t n);

// Received addresses are held in 16 bytes: no more than that (and no more
// than the caller's length) is copied out, and the host's length is stored.
KRT_Res KRT_IOSocket_Create(int family, int type, int protocol, const KRT_sigset_t *m, KRT_WakeTime w);
// Two free local numbers are needed (else -ENFILE).
KRT_Res KRT_IOSocket_CreatePair(int family, int type, int protocol, int32_t pair[2], const KRT_sigset_t *m,
                                KRT_WakeTime w);
KRT_Res KRT_IOSocket_Accept(int32_t n, void *addr, socklen_t *len, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_Bind(int32_t n, const void *addr, socklen_t len, const KRT_sigset_t *m, KRT_WakeTime w);
// A blocking client waits until the connection is made or has failed.
KRT_Res KRT_IOSocket_Connect(int32_t n, const void *addr, socklen_t len, const KRT_sigset_t *m, KRT_WakeTime w);
// A socket bound to every interface (0.0.0.0 with a port) is named by this
// host's own address.
KRT_Res KRT_IOSocket_GetName(int32_t n, void *addr, socklen_t *len, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_GetPeerName(int32_t n, void *addr, socklen_t *len, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_GetOpt(int32_t n, int level, int opt, void *val, socklen_t *len, const KRT_sigset_t *m,
                            KRT_WakeTime w);
KRT_Res KRT_IOSocket_SetOpt(int32_t n, int level, int opt, const void *val, socklen_t len, const KRT_sigset_t *m,
                            KRT_WakeTime w);
KRT_Res KRT_IOSocket_Listen(int32_t n, int backlog, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_Shutdown(int32_t n, int how, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_Recv(int32_t n, void *buf, size_t len, int flags, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_RecvFrom(int32_t n, void *buf, size_t len, int flags, void *from, socklen_t *fromLen,
                              const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_Send(int32_t n, const void *buf, size_t len, int flags, const KRT_sigset_t *m,
                          KRT_WakeTime w);
KRT_Res KRT_IOSocket_SendTo(int32_t n, const void *buf, size_t len, int flags, const void *to, socklen_t toLen,
                            const KRT_sigset_t *m, KRT_WakeTime w);
// No class provides messages: -ENOSYS.
KRT_Res KRT_IOSocket_RecvMsg(int32_t n, void *msg, int flags, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOSocket_SendMsg(int32_t n, const void *msg, int flags, const KRT_sigset_t *m, KRT_WakeTime w);
// STREAMS does not exist on this host: -ENOSYS.
KRT_Res KRT_IOStream_GetMsg(int32_t n, void *ctl, void *data, int *flags, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOStream_PutMsg(int32_t n, const void *ctl, const void *data, int flags, const KRT_sigset_t *m,
                            KRT_WakeTime w);

// ---- working directories and path operations ----
struct KRT_IOWDir {
  KRT_IOWDir *next;
  char *name;
  uint32_t hash;
  int32_t refs;
  int32_t gfd;  // the directory opened read-only, or -1
};
// The table of records: chains by hash (h = 5h + byte), a power of two of them.
extern KRT_IOWDir **KRT_IOWDir_hdrs;
extern uint32_t KRT_IOWDir_nHdrs;
extern uint32_t KRT_IOWDir_nHEntries;
extern KRT_Th_ML KRT_IOWDir_lock;
uint32_t KRT_IOWDir_Hash(const char *name);
KRT_Res KRT_IOWDir_Create(const char *path, KRT_IOWDir **out, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IOWDir_Destroy(KRT_IOWDir *d);
KRT_Res KRT_IOWDir_FullPathFromPath(const char *path, char **name, int mustBeDirectory, const KRT_sigset_t *m,
                                    KRT_WakeTime w);
KRT_IOWDir *KRT_IOWDir_GetThreadWD();
void KRT_IOWDir_SetThreadWD(KRT_IOWDir *d);
int KRT_IOWDir_IsFullPath(const char *path);
const char *KRT_IOWDir_GetName(KRT_IOWDir *d);
// Where a host *at() call finds a path of the calling thread: relative paths
// are resolved against the host descriptor of the thread's working directory
// (a reference on it is held until release), or, when the directory has no
// open descriptor, joined to its name; the process's own current directory
// is never moved.
struct KRT_IOWDir_At {
  int dirfd;         // AT_FDCWD or the directory's host descriptor
  const char *path;  // the path to hand to the host
  KRT_IOGbl_DEPtr held;
  char *joined;
};
KRT_Res KRT_IOWDir_AcquireAt(const char *path, KRT_IOWDir_At *at);
void KRT_IOWDir_ReleaseAt(KRT_IOWDir_At *at);

KRT_Res KRT_IO_MkDir(const char *path, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_MkFIFO(const char *path, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_RmDir(const char *path, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Unlink(const char *path, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Link(const char *path, const char *newPath, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Rename(const char *path, const char *newPath, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_SymLink(const char *contents, const char *linkPath, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Access(const char *path, int mode, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_ChMod(const char *path, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_ChOwn(const char *path, uid_t owner, gid_t group, const KRT_sigset_t *m, KRT_WakeTime w);
struct utimbuf;
KRT_Res KRT_IO_UTime(const char *path, const struct utimbuf *times, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_PathConf(const char *path, int name, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Stat(const char *path, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w);
// The modification time in nanoseconds since 1970 (the status record holds whole seconds).
KRT_Res KRT_IO_StatMTimeNs(const char *path, int64_t *ns, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_LStat(const char *path, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_ReadLink(const char *path, char *buf, int32_t size, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Truncate(const char *path, int64_t length, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_Sync();
// Writes out everything of the file system that holds the file open on
// descriptor n (one call for a whole batch of files).
KRT_Res KRT_IO_SyncFS(int32_t n, const KRT_sigset_t *m, KRT_WakeTime w);
// Starts the write-out of the dirty data of the file open on descriptor n
// and returns without waiting for it to reach the disk.
KRT_Res KRT_IO_StartWriteOut(int32_t n, const KRT_sigset_t *m, KRT_WakeTime w);
// Syncs the files open on the count descriptors ns, several at a time, and
// answers each one's outcome in results (0 or -errno); returns 0, or the
// pending-signal result with no file synced.  A sync of one file waits for
// its own write of the inode and flush of the disk; syncs made together
// share the disk's queue and flushes, where one after another each waits
// its turn.
KRT_Res KRT_IO_FSyncEach(const int32_t *ns, int32_t count, KRT_Res *results, const KRT_sigset_t *m, KRT_WakeTime w);
// The same syncs made while the caller goes on: KRT_IO_FSyncEachStart starts
// them on host helper threads and returns at once, or answers nullptr, with
// nothing started, when a descriptor is not a host file or no helper can be
// had (the caller then syncs them itself).  The descriptors must stay open
// until KRT_IO_FSyncEachFinish, which waits for every sync, answers each
// one's outcome in results (count entries, in the order given) and frees
// the run.  quietly: the wait makes no library call, for a caller whose
// stack unwinds.
struct KRT_IO_SyncRun;
KRT_IO_SyncRun *KRT_IO_FSyncEachStart(const int32_t *ns, int32_t count);
void KRT_IO_FSyncEachFinish(KRT_IO_SyncRun *run, KRT_Res *results, bool quietly);
// A file without a name in the directory dir (the host's O_TMPFILE), open for
// reading and writing: it disappears with its last descriptor unless
// KRT_IO_LinkFD names it first.  A local descriptor, like KRT_IO_Open.
KRT_Res KRT_IO_OpenUnnamed(const char *dir, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w);
// Gives the file open on descriptor n the name newPath (a new hard link; an
// existing name is not replaced: -EEXIST).
KRT_Res KRT_IO_LinkFD(int32_t n, const char *newPath, const KRT_sigset_t *m, KRT_WakeTime w);
// The access and modification times of the file open on descriptor n (times
// NULL: now).
KRT_Res KRT_IO_FUTime(int32_t n, const struct utimbuf *times);
typedef KRT_Res (*KRT_IO_EnumDirProc)(const char *name, void *datum);
KRT_Res KRT_IO_EnumDir(const char *path, KRT_IO_EnumDirProc proc, void *datum, const KRT_sigset_t *m,
                       KRT_WakeTime w);
KRT_Res KRT_IO_ChDir(const char *path, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_IO_GetCWD(const char **name);
typedef KRT_Res (*KRT_IO_CWDProc)(const char *name, void *datum);
KRT_Res KRT_IO_ApplyToCWD(KRT_IO_CWDProc proc, void *datum);
KRT_Res KRT_IO_MakeFullPathName(const char *path, char **fullName, const KRT_sigset_t *m, KRT_WakeTime w);
