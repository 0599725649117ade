// The host-library emulation's stdio layer and its formatting engine.
//
// Every stream starts with the common header below; a stream class supplies
// the six-procedure table and may continue the header with fields of its own.
// The formatting engine works on any stream through the header's fast-path
// fields (avail/rptr, space/wptr) and the procedure table only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "KRT_StdDefs.h"

constexpr int KRT_EOF = -1;

// Stream flags.
constexpr uint32_t KRT_Stdio_readable = 1;
constexpr uint32_t KRT_Stdio_writable = 2;

// Buffering modes.
constexpr int32_t KRT_Stdio_fullyBuffered = 0;
constexpr int32_t KRT_Stdio_lineBuffered = 1;
constexpr int32_t KRT_Stdio_unbuffered = 2;

struct KRT_Stdio_Stream;

// The procedures of a stream class, in table order.  Each returns a kernel
// result.  sigMask null means the caller's own mask.
struct KRT_Stdio_StreamProcs {
  // Prepares the buffer.
  KRT_Res (*setvbuf)(KRT_Stdio_Stream *stream);
  // -> bytes read (0 at end of file).
  KRT_Res (*read)(KRT_Stdio_Stream *stream, void *dst, int32_t n, const KRT_sigset_t *sigMask,
                  KRT_WakeTime wakeTime);
  // -> bytes taken.
  KRT_Res (*write)(KRT_Stdio_Stream *stream, const void *src, int32_t n, int flush,
                   const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime);
  KRT_Res (*pushBack)(KRT_Stdio_Stream *stream, int c);
  KRT_Res (*seek)(KRT_Stdio_Stream *stream, int64_t offset, int whence, int64_t *position,
                  const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime);
  KRT_Res (*close)(KRT_Stdio_Stream *stream, const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime);
};

// The common stream header.  avail and space stay 0 unless the stream is
// fully buffered, so that every character of a line-buffered or unbuffered
// stream passes through its procedures.
struct KRT_Stdio_Stream {
  const KRT_Stdio_StreamProcs *procs;
  KRT_Stdio_Stream *next;  // global stream list, newest first
  KRT_Stdio_Stream *prev;
  uint32_t flags;          // KRT_Stdio_readable | KRT_Stdio_writable
  int32_t error;           // 0, or the positive error number of the last failure
  int32_t eof;             // 1 once a read found end of file
  int32_t avail;           // input bytes a get-character call may take at rptr
  unsigned char *rptr;     // next input byte
  int32_t space;           // output bytes a put-character call may store at wptr
  unsigned char *wptr;     // next free output byte
  char *userBuf;           // buffer given by setvbuf (null: allocate one)
  int32_t bufSize;         // buffer size given by setvbuf (0: default)
  int32_t mode;            // buffering mode
  void *client;            // the class's word (a string stream's text record)
};

// Head of the global list of installed streams.
extern KRT_Stdio_Stream *KRT_Stdio_streams;

// Clears the header and sets flags, procs and client.  The stream is not put
// on the global list.  -> 0.
KRT_Res KRT_Stdio_SetupStream(KRT_Stdio_Stream *stream, int readable, int writable,
                              const KRT_Stdio_StreamProcs *procs, void *client);

// Maps a standard stream header to the calling thread's own stream of that
// index; any other stream, or null, is returned as it is.  Every stream
// operation starts with this mapping.
KRT_Stdio_Stream *KRT_Stdio_StreamFromStdStream(KRT_Stdio_Stream *stream);

// Hooks filled by the emulation above the kernel's threads (null: absent, every
// stream maps to itself and formatted calls run directly): the standard
// stream mapping, and the frame of a formatted call, which masks kernel
// signals, maps the stream, holds a monitored stream's lock and runs inner on
// the stream to use (-1 when there is none or the lock cannot be had).
typedef int (*KRT_Stdio_FormatProc)(KRT_Stdio_Stream *stream, const char *format, va_list args);
extern KRT_Stdio_Stream *(*KRT_EmuGlue_streamFromStdStream)(KRT_Stdio_Stream *stream);
extern int (*KRT_EmuGlue_formatCall)(KRT_Stdio_Stream *stream, KRT_Stdio_FormatProc inner, const char *format,
                                     va_list args);

// Shared stub procedures.
KRT_Res KRT_Stdio_NullSetvbufProc(KRT_Stdio_Stream *stream);  // 0
KRT_Res KRT_Stdio_ErrSetvbufProc(KRT_Stdio_Stream *stream);   // -EINVAL
KRT_Res KRT_Stdio_ErrReadProc(KRT_Stdio_Stream *stream, void *dst, int32_t n,
                              const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime);  // -EINVAL
KRT_Res KRT_Stdio_ErrWriteProc(KRT_Stdio_Stream *stream, const void *src, int32_t n, int flush,
                               const KRT_sigset_t *sigMask,
                               KRT_WakeTime wakeTime);                     // -EINVAL
KRT_Res KRT_Stdio_ErrPushBackProc(KRT_Stdio_Stream *stream, int c);        // -EINVAL
KRT_Res KRT_Stdio_ErrSeekProc(KRT_Stdio_Stream *stream, int64_t offset, int whence,
                              int64_t *position, const KRT_sigset_t *sigMask,
                              KRT_WakeTime wakeTime);                      // -ESPIPE
KRT_Res KRT_Stdio_NullCloseProc(KRT_Stdio_Stream *stream, const KRT_sigset_t *sigMask,
                                KRT_WakeTime wakeTime);                    // 0

// String streams: a bare header whose client is this record.  Reading takes
// the text's bytes in order; writing stores at most length - 1 bytes (one is
// kept for the terminating NUL) and drops the rest.
struct KRT_Stdio_StringText {
  char *text;
  size_t length;
};
extern const KRT_Stdio_StreamProcs KRT_Stdio_stringStreamStreamProcs;

// Character I/O, with the host library's arguments and results (KRT_EOF).
int KRT_fgetc(KRT_Stdio_Stream *stream);
int KRT_ungetc(int c, KRT_Stdio_Stream *stream);
int KRT_fputc(int c, KRT_Stdio_Stream *stream);

// Inline fast paths of the character calls.
inline int KRT_Stdio_Getc(KRT_Stdio_Stream *s) {
  if (s->avail > 0) {
    s->avail--;
    return *s->rptr++;
  }
  return KRT_fgetc(s);
}
inline void KRT_Stdio_Putc(int c, KRT_Stdio_Stream *s) {
  if (s->space > 1) {
    s->space--;
    *s->wptr++ = (unsigned char)c;
  } else {
    KRT_fputc(c, s);
  }
}

// ---- formatted printing: each returns the number of characters produced ----
// ints and longs are both 32 bits to the engine ("l" and "h" are skipped);
// %p takes a pointer-size argument and prints all its hexadecimal digits.
int KRT_vfprintf(KRT_Stdio_Stream *stream, const char *format, va_list args);
int KRT_fprintf(KRT_Stdio_Stream *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Stores at most size - 1 characters and a NUL; size 0 stores nothing.  The
// result is the length of the whole text, also when it was cut.
int KRT_vsnprintf(char *buf, size_t size, const char *format, va_list args);
int KRT_snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int KRT_vsprintf(char *buf, const char *format, va_list args);
int KRT_sprintf(char *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- formatted scanning: each returns the assignments made, or -1 ----
int KRT_vfscanf(KRT_Stdio_Stream *stream, const char *format, va_list args);
int KRT_fscanf(KRT_Stdio_Stream *stream, const char *format, ...);
int KRT_sscanf(const char *text, const char *format, ...);

// ---- conversion helpers ----
// Writes the digits of value in base (2..36; any other base counts as 10)
// right-aligned in the 33-byte area at buf, whose last byte is NUL, and
// returns the first digit; 0 gives "0" at buf.  *length gets the digit count.
char *CvtUtoA(uint32_t value, int base, char *buf, int *length, int upper);
// Decimal digit generation.  fdigits >= 0: that many digits after the point
// (fixed mode); fdigits = -1: ndigit significant digits (exponent mode).
// value = 0.d1d2... x 10^*decpt.  Infinities and NaNs give "Inf"/"NaN" with
// *special = 1.  buf must hold ndigit + 2 bytes.  -> number of digits in buf.
int CvtFtoA(double value, int ndigit, int fdigits, int *decpt, int *sign, char *buf,
            int *special);
