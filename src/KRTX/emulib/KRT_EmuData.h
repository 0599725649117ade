// The per-thread and inherited data that every module of the host-library
// emulation shares.  A thread's handle carries two words for it: the
// inherited record (its environment, shared with its creator until either
// changes it) and the per-thread record (made on first use).
#pragma once

#include <grp.h>
#include <pwd.h>

#include <cstddef>
#include <cstdint>

#include "KRT_Stdio.h"
#include "KRT_Th.h"

// The environment a thread inherits from its creator.
struct KRT_EmuData_IData {
  char **environ;    // sorted by name, null-terminated; null until first used
  int32_t count;     // entries
  int32_t capacity;  // entries the array can hold
  int32_t owned;     // 1: the thread may change the array in place
};

struct KRT_StdioFile_Stream;
typedef void (*KRT_EmuData_AtexitProc)();

// The per-thread record, cleared when made; memory that may hold pointers.
struct KRT_EmuData_RData {
  struct group grp;        // result of the group look-ups (no password)
  char *grpArea;           // the strings it points into
  size_t grpAreaSize;
  struct passwd pwd;       // result of the password look-ups
  char *pwdArea;
  size_t pwdAreaSize;
  KRT_Stdio_Stream *stdStreams[3];     // standard input, output, error (null until used)
  KRT_StdioFile_Stream *localStreams;  // file streams on local descriptors it opened
  int32_t tmpnamCounter;
  uint32_t randSeed;
  KRT_EmuData_AtexitProc *atexitProcs;
  int32_t atexitCount;
  char *strtokStart;
  char *strtokNext;
  char *strerrorText;     // the last text made by KRT_strerror
  int32_t alarmDelta;     // seconds after the previous thread on the alarm list
  KRT_Th_T alarmNext;     // next thread on the alarm list
  int hErrno;             // h_errno of the network database calls
};

// The calling thread's per-thread record, made on first use; null only when
// memory is exhausted (or outside a kernel thread).
KRT_EmuData_RData *KRT_EmuData_RGet();
KRT_EmuData_RData *KRT_EmuData__RGet();
// The calling thread's inherited record (the root record when it has none).
KRT_EmuData_IData *KRT_EmuData_IGet();
// The root of every inherited record.
extern KRT_EmuData_IData KRT_EmuDataImpl_iData;
// The records of another thread (null when it has none).
KRT_EmuData_RData *KRT_EmuData_RGetOf(KRT_Th_T thread);

// Clean-ups run at the exit of a thread, on that thread, in this order
// (null: absent).  Filled by the modules that keep per-thread state.
extern void (*KRT_EmuData_atexitCleanup)();
extern void (*KRT_EmuData_stdioCleanup)();
// Takes an ending thread off the alarm list.
extern void (*KRT_EmuData_alarmCleanup)();

// The emulation's steps in the kernel's start-up: set-up fills the thread
// area's data hooks (thread creation copies the creator's inherited record,
// thread exit runs the clean-ups above) and the stream hooks of the
// formatting engine.
KRT_Res KRT_Emu_Setup();
KRT_Res KRT_Emu_Run();

// Masks every kernel signal for its scope and gives the caller's mask back.
struct KRT_EmuMaskAll {
  KRT_sigset_t old;
  bool set;
  KRT_EmuMaskAll();
  ~KRT_EmuMaskAll() noexcept(false);  // giving the mask back may run a handler
  KRT_EmuMaskAll(const KRT_EmuMaskAll &) = delete;
  KRT_EmuMaskAll &operator=(const KRT_EmuMaskAll &) = delete;
};

// Sets the calling thread's errno cell from a negative kernel result and
// returns -1; a result >= 0 is returned as it is.
int KRT_Emu_ResToHost(KRT_Res r);
