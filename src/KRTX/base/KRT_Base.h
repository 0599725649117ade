// Kernel diagnostics: messages on the standard output, panics, the
// not-yet-implemented report, the debugger breakpoint, the search rules.
#pragma once

#include <cstdarg>
#include "KRT_StdDefs.h"

// 0 until the initial thread starts; while 0 there is one flow of control and
// output and exit take no locks.
extern volatile int KRT_Base_appSetupDone;
extern volatile uint32_t KRT_Base_nBreakpoints;

// Hooks filled by other areas at set-up; null means absent.
//  - the system critical section (threads area), entered around standard
//    descriptor writes once set-up is done;
//  - the lock of a host standard descriptor (I/O area), which returns a token
//    that is handed back to the unlock hook.
extern void (*KRT_ThGlue_enterSysCS)();
extern void (*KRT_ThGlue_exitSysCS)();
extern void *(*KRT_IOGblGlue_lockStdHD)(int fd);
//  - the protection-fault procedure the host fault handler consults first
//    (dirty bits); 1 when it handled the fault at addr.
extern int (*KRT_SigGlue_protFaultProc)(void *addr, int write);
extern void (*KRT_IOGblGlue_unlockStdHD)(int fd, void *token);

//  - called before the kernel writes to host descriptor 1 itself, so that
//    output buffered above (the standard output streams) goes out first.
//    Host code only: it may run in any context.
extern void (*KRT_BaseGlue_beforeStdout)();
//  - called once a panic's message is out, before the process ends or parks
//    (a fuzz driver writes the input that was running).  Host code only.
extern void (*KRT_BaseGlue_afterPanic)();

void KRT_Base_AcquireStdFD(int fd);
void KRT_Base_ReleaseStdFD(int fd);

// Output to host descriptor 1.  Msg/vprintf cut the text at 511 characters;
// printf prints it whole (growing its buffer) and returns the bytes written.
void KRT_Base_Msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void KRT_Base_vprintf(const char *fmt, va_list args);
int KRT_Base_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int KRT_Base_sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int KRT_Base_vsprintf(char *buf, const char *fmt, va_list args);
int KRT_Base_snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int KRT_Base_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
// Writes bytes to host descriptor 1 under the standard-descriptor guard.
void KRT_Base_WriteStdout(const char *bytes, size_t n);

// Panics: print and park the process for a debugger.  Never return.
[[noreturn]] void KRT_Base_Panic(const char *fmt, ...);
typedef void (*KRT_Base_PanicMsgProc)(const char *fmt, ...);
KRT_Base_PanicMsgProc KRT_Base__Panic(const char *file, int line);
[[noreturn]] void KRT_Base_PanicMsg(const char *fmt, ...);
// The two-step panic every consistency check uses, naming its own module.
#define KRT_PANIC(module, ...) (KRT_Base__Panic((module), __LINE__)(__VA_ARGS__), __builtin_unreachable())

void KRT_Base__NYI(const char *file, int line, int fatal);
inline void KRT_Base_NYI(int fatal) { KRT_Base__NYI(nullptr, 0, fatal); }
void KRT_Base_Breakpoint();

// The working directory captured at set-up (at most 1536 characters).
const char *KRT_Base_GetWorkingDirectoryPath();
void KRT_Base_CaptureWorkingDirectory();

// Search rules: finds the first candidate path that tryProc accepts (0).
typedef int (*KRT_Base_TryProc)(const char *candidate, void *datum);
KRT_Res KRT_Base_FindFileUsingSearchRules(const char *name, const char *dir, char *buf,
                                          size_t bufLen, KRT_Base_TryProc tryProc,
                                          void *datum);

// The number of processors the runtime assumes: RASTELLE_PROCESSORS when it
// is set to a count from 1 to 1024, otherwise the host's online processors
// (at least 1).  Read once.  The collector's marker count, the host heap's
// arena limit, the processors new threads are spread over and what the
// emulated sysconf answers all follow it, so that one host can be run as a
// machine with fewer (or more) processors than it has.
int KRT_Base_Processors();

// Sets the calling thread's errno cell; the threads area fills the hook.
extern void (*KRT_ThGlue_setErrno)(int e);
void KRT_Base_SetErrno(int e);
