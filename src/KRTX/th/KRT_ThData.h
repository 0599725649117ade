// Per-thread services: thread-specific keys, errno cells, unwind protection
// and the debugging event logger.
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstdint>

#include "KRT_StdDefs.h"

// ---- thread-specific data: at most 8 keys ----
constexpr int KRT_ThSpecific_MAX_KEYS = 8;
typedef void (*KRT_ThSpecific_Destructor)(void *value);
// A registration with the same non-null identity returns its key (its
// destructor must be the same, else -EINVAL); a null identity always takes a
// new key; no free key: -ENOMEM.
KRT_Res KRT_ThSpecific_CreateKey(const void *identity, int *key,
                                 KRT_ThSpecific_Destructor destructor);
KRT_Res KRT_ThSpecific_Set(int key, void *value);
KRT_Res KRT_ThSpecific_Get(int key, void **out);
void **KRT_ThSpecific_GetAddress(int key);

// ---- errno: the kernel's cell (in the thread handle) and the host's ----
int *KRT_GetErrnoAddress();
int KRT_ThErrno_Get();
void KRT_ThErrno_Set(int e);
int KRT_ThErrno_GetVP();
void KRT_ThErrno_SetVP(int e);
int KRT_ThErrno_GetFromCrSec();
void KRT_ThErrno_SetFromCrSec(int e);
int KRT_ThErrno_GetVPFromCrSec();
void KRT_ThErrno_SetVPFromCrSec(int e);
void KRT_ThErrno_Save();

// ---- unwind protection ----
typedef void (*KRT_ThUWProt_Handler)(const void *identity, void *argument, void *datum);
struct KRT_ThUWProt_Frame {
  KRT_ThUWProt_Frame *next;
  KRT_ThUWProt_Handler handler;
  void *datum;
};
extern const char KRT_ThUWProt_id_LONGJMP[];
extern const char KRT_ThUWProt_id_EXIT[];
extern const char KRT_ThUWProt_id_LEAVE[];
struct KRT_ThUWProt_ExitArg {
  int exitCode;
  void *result;
};
void KRT_ThUWProt__Enter(KRT_ThUWProt_Frame *frame);
void KRT_ThUWProt_Cancel();
void KRT_ThUWProt_Leave();
void KRT_ThUWProt_UnwindTo(const void *identity, void *argument, const void *stackLimit);
[[noreturn]] void KRT_ThUWProt_Unwind(const void *identity, KRT_ThUWProt_ExitArg arg);

// ---- jumps that run unwind protection ----
// The host's setjmp family stays the host's (C libraries use it); these are
// the kernel's own forms.  KRT_sigsetjmp is a macro so that the saved frame
// is the caller's.  The buffer's first four words are the kernel's: the
// stack pointer and the resume address at the set-up (as PrintJB shows
// them; the jump itself goes through the host's buffer), the save-mask flag
// and the saved kernel signal mask.
struct KRT_JmpBuf {
  uintptr_t sp;
  uintptr_t resume;
  uintptr_t saveMask;
  uintptr_t savedMask;
  sigjmp_buf host;
};
void KRT__sigsetjmpInit(KRT_JmpBuf *jb, int saveMask);
#define KRT_sigsetjmp(jb, saveMask) (KRT__sigsetjmpInit((jb), (saveMask)), sigsetjmp((jb)->host, 0))
#define KRT_setjmp(jb) KRT_sigsetjmp((jb), 0)
#define ZM_setjmp(jb) KRT_setjmp(jb)
// Prints "jb 0x<address>:" and one row with index 0 and the buffer's first
// four words.
void PrintJB(const KRT_JmpBuf *jb);
[[noreturn]] void KRT_longjmp(KRT_JmpBuf *jb, int value);
[[noreturn]] void KRT_siglongjmp(KRT_JmpBuf *jb, int value);

// ---- event logger ----
constexpr int KRT_ThLogger_NRECORDS = 128;
void KRT_ThLogger_Log(const char *message, void *context, intptr_t a, intptr_t b, intptr_t c);
extern void (*volatile KRT_ThLogger_log)(const char *message, void *context, intptr_t a,
                                         intptr_t b, intptr_t c);
extern volatile int KRT_ThLogger_segvstop;
extern volatile uint32_t KRT_ThLogger_glose;
void KRT_ThLogger_Stop();
void KRT_ThLogger_GLose();
// Copies record i (0 = the newest) into out; 0, or -EINVAL when it does not exist.
KRT_Res KRT_ThLogger_GetRecent(int i, const char **message, intptr_t *a, intptr_t *b,
                               intptr_t *c);
