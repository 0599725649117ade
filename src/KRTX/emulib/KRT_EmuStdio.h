// The stdio layer of the host-library emulation: file streams over kernel
// descriptors, monitored streams, the per-thread standard streams and the
// host library's stream calls under the prefix KRT_.
//
// Each thread has its own three standard streams over its own descriptors 0,
// 1 and 2; callers pass KRT_stdin, KRT_stdout and KRT_stderr (the standard
// headers), which every call maps to the calling thread's stream.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>

#include "KRT_EmuData.h"
#include "KRT_Stdio.h"
#include "KRT_Th.h"

// A file stream: the common header, then its own fields.
struct KRT_StdioFile_Stream {
  KRT_Stdio_Stream h;
  int32_t fd;   // the descriptor it was opened on (local or global)
  int32_t gfd;  // a global reference to the same open file
  KRT_StdioFile_Stream *localNext;  // owner's list of local-descriptor streams
  KRT_Th_T owner;                   // the thread that made it (local descriptors only)
  unsigned char *buf;
  int32_t size;
  unsigned char *rend;  // end of the valid input in buf
  KRT_Th_ML writeLock;  // serialises writes
};

// A monitored stream: every procedure runs under its lock, and a formatted
// call holds the lock for the whole call.
struct KRT_Stdiom_Stream {
  KRT_Stdio_Stream h;
  KRT_Th_ML lock;
  KRT_Stdio_Stream *under;
};

extern const KRT_Stdio_StreamProcs KRT_StdioFile_streamProcs;
extern const KRT_Stdio_StreamProcs KRT_Stdiom_streamProcs;
extern const KRT_Stdio_StreamProcs KRT_Stdio_stdStreamProcs;
extern KRT_Stdio_Stream KRT_Stdio_stdStreams[3];
extern const char *const KRT_Stdio_stdStreamModes[3];
extern KRT_Th_ML KRT_Stdio_globalLock;
#define KRT_stdin (&KRT_Stdio_stdStreams[0])
#define KRT_stdout (&KRT_Stdio_stdStreams[1])
#define KRT_stderr (&KRT_Stdio_stdStreams[2])

typedef KRT_Stdio_Stream KRT_FILE;
typedef int64_t KRT_fpos_t;

// ---- stream set-up ----
KRT_Res KRT_Stdio_InstallStream(KRT_Stdio_Stream *stream, int readable, int writable,
                                const KRT_Stdio_StreamProcs *procs, void *client,
                                KRT_Res (*installer)(KRT_Stdio_Stream *stream));
void KRT_Stdio_UninstallStreamInternal(KRT_Stdio_Stream *stream);  // caller holds the global lock
KRT_Res KRT_Stdio_ParseMode(const char *mode, int *readable, int *writable, int *openFlags);

// ---- opening and closing ----
KRT_FILE *KRT_fopen(const char *path, const char *mode);
KRT_FILE *KRT_freopen(const char *path, const char *mode, KRT_FILE *stream);
KRT_FILE *KRT_fdopen(int fd, const char *mode);
KRT_FILE *KRT_fdreopen(int fd, const char *mode, KRT_FILE *stream);
int KRT_fileno(KRT_FILE *stream);
int KRT_fclose(KRT_FILE *stream);
int KRT_fflush(KRT_FILE *stream);
int KRT_setvbuf(KRT_FILE *stream, char *buf, int mode, size_t size);
void KRT_setbuf(KRT_FILE *stream, char *buf);

// ---- monitored streams ----
KRT_FILE *KRT_Stdiom_Create(KRT_FILE *stream);
int KRT_Stdiom_IsMonitored(KRT_FILE *stream);
KRT_Res KRT_Stdiom_Lock(KRT_FILE *stream, KRT_Stdio_Stream **underlying, const KRT_sigset_t *sigMask,
                        KRT_WakeTime wakeTime);
KRT_Res KRT_Stdiom_Unlock(KRT_FILE *stream);

// ---- characters and blocks (KRT_fgetc, KRT_ungetc, KRT_fputc: KRT_Stdio.h) ----
int KRT_getc(KRT_FILE *stream);
int KRT_getchar();
char *KRT_fgets(char *buf, int n, KRT_FILE *stream);
char *KRT_gets(char *buf);
int KRT_putc(int c, KRT_FILE *stream);
int KRT_putchar(int c);
int KRT_fputs(const char *s, KRT_FILE *stream);
int KRT_puts(const char *s);
ssize_t KRT_fread(void *ptr, size_t size, size_t count, KRT_FILE *stream);
ssize_t KRT_fwrite(const void *ptr, size_t size, size_t count, KRT_FILE *stream);

// ---- formatted calls on the standard streams ----
int KRT_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int KRT_vprintf(const char *format, va_list args);
int KRT_scanf(const char *format, ...);

// ---- positioning, error state, files ----
int KRT_fgetpos(KRT_FILE *stream, KRT_fpos_t *pos);
int KRT_fsetpos(KRT_FILE *stream, const KRT_fpos_t *pos);
int KRT_fseek(KRT_FILE *stream, int64_t offset, int whence);
int64_t KRT_ftell(KRT_FILE *stream);
void KRT_rewind(KRT_FILE *stream);
void KRT_clearerr(KRT_FILE *stream);
void KRT_seterr(KRT_FILE *stream, int error);
int KRT_feof(KRT_FILE *stream);
int KRT_ferror(KRT_FILE *stream);
void KRT_perror(const char *s);
int KRT_remove(const char *path);
int KRT_rename(const char *from, const char *to);

// Temporary names lie in a directory private to the process (mode 0700)
// inside the first usable one of $TMPDIR, dir, "/usr/tmp", "/tmp"; buf holds
// KRT_L_tmpnam bytes.  At most 1000 names per thread.
constexpr int KRT_L_tmpnam = 48;
char *KRT_tmpnam(char *buf);
char *KRT_tmpnam3(const char *dir, const char *prefix, char *buf);
// A new file (made with O_EXCL, links not followed) opened "w+" and unlinked.
KRT_FILE *KRT_tmpfile();

// ---- assertions ----
void KRT_assert(int cond);
[[noreturn]] void KRT_AssertFailed(const char *file, int line);
