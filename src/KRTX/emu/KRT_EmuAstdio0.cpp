// Stream set-up, the shared stub procedures and the string-stream class.
#include <cerrno>
#include <climits>
#include <cstring>

#include "KRT_Stdio.h"

KRT_Stdio_Stream *KRT_Stdio_streams = nullptr;

// Zeroes the whole structure before filling it in, so the fast-path pointers start null, which the
// string procedures read as "not used yet". procs and client are kept as pointers and must live as
// long as the stream.
KRT_Res KRT_Stdio_SetupStream(KRT_Stdio_Stream *stream, int readable, int writable,
                              const KRT_Stdio_StreamProcs *procs, void *client) {
  memset(stream, 0, sizeof *stream);
  stream->flags = (readable ? KRT_Stdio_readable : 0) | (writable ? KRT_Stdio_writable : 0);
  stream->procs = procs;
  stream->client = client;
  return 0;
}

KRT_Stdio_Stream *(*KRT_EmuGlue_streamFromStdStream)(KRT_Stdio_Stream *stream) = nullptr;
// When set, this takes over the whole call: KRT_vfprintf and KRT_vfscanf hand it the stream as
// given, the arguments and the inner function that does the formatting or scanning.
int (*KRT_EmuGlue_formatCall)(KRT_Stdio_Stream *stream, KRT_Stdio_FormatProc inner, const char *format,
                              va_list args) = nullptr;

// The per-thread standard streams live with the file streams above the
// kernel's threads; without them every stream maps to itself.
KRT_Stdio_Stream *KRT_Stdio_StreamFromStdStream(KRT_Stdio_Stream *stream) {
  auto *map = KRT_EmuGlue_streamFromStdStream;
  return map ? map(stream) : stream;
}

// ---- shared stubs ----

KRT_Res KRT_Stdio_NullSetvbufProc(KRT_Stdio_Stream *) { return 0; }
KRT_Res KRT_Stdio_ErrSetvbufProc(KRT_Stdio_Stream *) { return -EINVAL; }
KRT_Res KRT_Stdio_ErrReadProc(KRT_Stdio_Stream *, void *, int32_t, const KRT_sigset_t *,
                              KRT_WakeTime) {
  return -EINVAL;
}
KRT_Res KRT_Stdio_ErrWriteProc(KRT_Stdio_Stream *, const void *, int32_t, int,
                               const KRT_sigset_t *, KRT_WakeTime) {
  return -EINVAL;
}
KRT_Res KRT_Stdio_ErrPushBackProc(KRT_Stdio_Stream *, int) { return -EINVAL; }
KRT_Res KRT_Stdio_ErrSeekProc(KRT_Stdio_Stream *, int64_t, int, int64_t *, const KRT_sigset_t *,
                              KRT_WakeTime) {
  return -ESPIPE;
}
KRT_Res KRT_Stdio_NullCloseProc(KRT_Stdio_Stream *, const KRT_sigset_t *, KRT_WakeTime) {
  return 0;
}

// ---- string streams ----
// The fast-path fields carry all the state: rptr/avail the unread text,
// wptr/space the room left.  A null pointer means "not used yet".

static int32_t ClampCount(size_t n) { return n > (size_t)INT32_MAX ? INT32_MAX : (int32_t)n; }

// Reading 2 bytes of "abc" leaves avail at 1. End of file is set only when bytes were asked for
// and none were left, so a short read does not set it.
static KRT_Res StringRead(KRT_Stdio_Stream *s, void *dst, int32_t n, const KRT_sigset_t *,
                          KRT_WakeTime) {
  auto *t = static_cast<KRT_Stdio_StringText *>(s->client);
  if (s->rptr == nullptr) s->rptr = reinterpret_cast<unsigned char *>(t->text);
  const unsigned char *end = reinterpret_cast<unsigned char *>(t->text) + t->length;
  size_t left = (size_t)(end - s->rptr);
  size_t take = n < 0 ? 0 : (size_t)n;
  if (take > left) take = left;
  memcpy(dst, s->rptr, take);
  s->rptr += take;
  s->avail = ClampCount(left - take);
  if (take == 0 && n > 0) s->eof = 1;
  return (KRT_Res)take;
}

static KRT_Res StringWrite(KRT_Stdio_Stream *s, const void *src, int32_t n, int,
                           const KRT_sigset_t *, KRT_WakeTime) {
  auto *t = static_cast<KRT_Stdio_StringText *>(s->client);
  if (t->length == 0) return 0;  // no room, not even for the NUL
  if (s->wptr == nullptr) s->wptr = reinterpret_cast<unsigned char *>(t->text);
  // Stops one byte early to keep room for the NUL: a length of 8 takes 7 characters. Once full,
  // the result is 0, not an error.
  const unsigned char *end = reinterpret_cast<unsigned char *>(t->text) + t->length - 1;
  size_t room = (size_t)(end - s->wptr);
  size_t put = n < 0 ? 0 : (size_t)n;
  if (put > room) put = room;
  memcpy(s->wptr, src, put);
  s->wptr += put;
  s->space = ClampCount(room - put);
  return (KRT_Res)put;
}

// Ignores the character and only steps back, so the text is never modified. At the start of the
// text, or before any read, there is nothing to step back over and it fails.
static KRT_Res StringPushBack(KRT_Stdio_Stream *s, int) {
  auto *t = static_cast<KRT_Stdio_StringText *>(s->client);
  if (s->rptr == nullptr || s->rptr <= reinterpret_cast<unsigned char *>(t->text)) return -EINVAL;
  s->rptr--;
  if (s->avail < INT32_MAX) s->avail++;
  s->eof = 0;
  return 0;
}

const KRT_Stdio_StreamProcs KRT_Stdio_stringStreamStreamProcs = {
    KRT_Stdio_ErrSetvbufProc, StringRead, StringWrite, StringPushBack, KRT_Stdio_ErrSeekProc,
    KRT_Stdio_NullCloseProc,
};
