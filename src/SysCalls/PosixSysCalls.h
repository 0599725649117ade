// The POSIX calls of the module world over the kernel's descriptors and
// path operations (each blocks only the calling thread), directory
// enumeration and file-system statistics.
//
// Results follow the kernel's convention: >= 0 success, else a negated host
// error number (PosixErrno turns it into a name).  Calls marked abortable
// are interrupted by an abort of the calling process; those marked
// converted then raise Aborted (SysCallsUtils::ConvertKRTERes).
//
// Descriptors are global kernel descriptors.  Open flags and modes are the
// module world's own encoding, translated to the host's by name:
//   flags: 0 read-only, 0x1 write-only, 0x2 read-write, 0x8 append,
//          0x80 non-blocking, 0x100 create, 0x200 truncate, 0x400 exclusive,
//          0x20000 no-follow (a symbolic link as the last name fails: ELOOP);
//   mode:  permission bits 0x1FF, set-group-id 0x400, set-user-id 0x800.
#pragma once

#include "Morva.h"
#include "SysCallsUtils.h"

namespace PosixSysCalls {

// Module-world open flags.
enum : INT {
  kRead = 0, kWrite = 0x1, kReadWrite = 0x2, kAppend = 0x8, kNonBlocking = 0x80, kCreate = 0x100,
  kTruncate = 0x200, kExclusive = 0x400, kNoFollow = 0x20000,
};

// A copy of the kernel's stat record (a 64-bit size); times in seconds.
struct StatBuf {
  INT mode, ino, dev, nlink, uid, gid;
  int64_t size;
  INT atime, mtime, ctime;
};
// Words 1, 2 and 3 ask for read, write and execute permission; none asks
// whether the file exists.
struct AccessRequest {
  INT words[5];
};
struct TimeVal {
  INT seconds, microseconds;
};
struct TimeZone {
  INT minutesWest, dstFlag;
};
// NUL-terminated copies in collected memory.
struct UNameRecord {
  char *sysname, *nodename, *release, *version, *machine;
};

INT Access(const char *path, const AccessRequest *request);   // abortable, converted
INT Close(INT fd);                                             // abortable, converted
INT ChMod(const char *path, INT mode);                         // abortable, converted
// Commands 0 dup, 1 get and 2 set descriptor flags, 3 get and 4 set status
// flags (in the module world's flag encoding).  Get commands answer the value.
INT FCntl(INT fd, INT command, INT argument);                  // abortable, converted
INT FStat(INT fd, StatBuf *buf);                               // abortable, converted
INT GetGID();
INT GetEGID();
INT GetGroups(INT size, INT *groups);
// The hardware serial read as a decimal number; -1 when it is not one.
INT GetHostID();
INT GetHostName(char *buffer, INT length);
INT GetPID();
INT GetPPID();
INT GetTimeOfDay(TimeVal *tv, TimeZone *tz);
INT GetUID();
INT GetEUID();
// signal is a PosixSignal number; it is sent as its host signal.
INT Kill(INT pid, CARD signal);
INT Link(const char *from, const char *to);                    // abortable, converted
// whence 0 start, 1 current position, 2 end; the new position.
INT LSeek(INT fd, INT offset, INT whence);                     // abortable, converted
INT MkDir(const char *path, INT mode);                         // abortable, converted
// A new global descriptor; a failure is answered unconverted.
INT Open(const char *path, INT flags, INT mode);               // abortable
INT Read(INT fd, void *buffer, INT count);                     // abortable, unconverted
INT Rename(const char *from, const char *to);                  // abortable, converted
INT RmDir(const char *path);                                   // abortable, converted
INT GetPGrp();
INT Stat(const char *path, StatBuf *buf);                      // abortable, converted
INT SysConf(INT which);
INT UName(UNameRecord *record);
INT Unlink(const char *path);                                  // abortable, converted
// With the caller's own mask: an abort does not interrupt a write.
INT Write(INT fd, const void *buffer, INT count);              // converted

// The mode and flag translations (exposed for tests and the other bindings).
INT SysModeFromMode(INT mode);    // keeps 0x1FF, 0x400, 0x800 (module encoding)
int HostModeFromMode(INT mode);   // the same bits as the host's
int HostFlagsFromFlags(INT flags);
INT FlagsFromHostFlags(int hostFlags);

}  // namespace PosixSysCalls

namespace PosixDirEnum {
// Called for each entry name ("." and ".." included); a non-zero answer
// stops the enumeration and becomes its result.
typedef INT (*EnumProc)(const char *name, REF datum);
INT EnumDir(const char *path, EnumProc proc, REF datum);       // abortable, converted
}  // namespace PosixDirEnum

namespace StatFS {
struct Statistics {
  INT result;  // 0, or the negated host error (all other words 0 then)
  CARD blockSize, fragmentSize, totalBlocks, freeBlocks, availableBlocks, totalFiles, freeFiles;
};
Statistics Get(const char *path);  // never raises
}  // namespace StatFS

void ZM_install_PosixSysCallsImpl();
void ZM_run_PosixSysCallsImpl();
void ZM_install_LStatImpl();
void ZM_run_LStatImpl();
void ZM_install_StatFSImpl();
void ZM_run_StatFSImpl();
