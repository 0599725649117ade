// Character I/O on any stream: the fast paths of the header, then the
// stream's own procedures.
#include "KRT_Stdio.h"

// Moves single characters between a caller and a stream. Reading and writing first try the
// counters in the stream header and otherwise ask the stream's procedure for one byte, while
// pushing back goes straight to the procedure. A failed procedure leaves its positive error number
// in the stream and gives the caller KRT_EOF.
int KRT_fgetc(KRT_Stdio_Stream *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return KRT_EOF;
  if (s->avail > 0) {
    s->avail--;
    return *s->rptr++;
  }
  unsigned char c;
  KRT_Res r = s->procs->read(s, &c, 1, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) {
    s->error = KRT_ERes_ToErr(r);
    return KRT_EOF;
  }
  if (r == 0) return KRT_EOF;
  return c;
}

int KRT_ungetc(int c, KRT_Stdio_Stream *stream) {
  if (c == KRT_EOF) return KRT_EOF;
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return KRT_EOF;
  KRT_Res r = s->procs->pushBack(s, c);
  if (r < 0) {
    s->error = KRT_ERes_ToErr(r);
    return KRT_EOF;
  }
  return c;
}

int KRT_fputc(int c, KRT_Stdio_Stream *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return KRT_EOF;
  unsigned char b = (unsigned char)c;
  // With space at 1 the byte goes to the write procedure, so this path never fills the last free
  // byte.
  if (s->space > 1) {
    s->space--;
    *s->wptr++ = b;
    return b;
  }
  KRT_Res r = s->procs->write(s, &b, 1, s->mode == KRT_Stdio_unbuffered ? 1 : 0, nullptr,
                              KRT_WAKE_FOREVER);
  if (r < 0) {
    s->error = KRT_ERes_ToErr(r);
    return KRT_EOF;
  }
  return b;
}
