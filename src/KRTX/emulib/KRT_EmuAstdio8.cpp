// Character and block I/O, formatted calls on the standard streams,
// positioning, error state, files, temporary names and assertions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "KRT_Emu.h"
#include "KRT_EmuStdio.h"
#include "KRT_Exec.h"
#include "KRT_IO.h"
#include "KRT_ThData.h"

// ---- characters and blocks ----

int KRT_getc(KRT_FILE *stream) { return KRT_fgetc(stream); }
int KRT_getchar() { return KRT_fgetc(KRT_stdin); }
int KRT_putc(int c, KRT_FILE *stream) { return KRT_fputc(c, stream); }
int KRT_putchar(int c) { return KRT_fputc(c, KRT_stdout); }

char *KRT_fgets(char *buf, int n, KRT_FILE *stream) {
  if (n <= 0) return nullptr;
  int i = 0;
  while (i < n - 1) {
    int c = KRT_fgetc(stream);
    if (c == KRT_EOF) break;
    buf[i++] = (char)c;
    if (c == '\n') break;
  }
  // No character although there was room for one means end of file or an error. With n = 1 the
  // loop reads nothing and the result is the empty string. Input that ends in the middle of a line
  // still returns what was read.
  if (i == 0 && n > 1) return nullptr;
  buf[i] = '\0';
  return buf;
}

// Unbounded, as the host's: callers must know their input's line length.
char *KRT_gets(char *buf) {
  int i = 0;
  for (;;) {
    int c = KRT_fgetc(KRT_stdin);
    if (c == KRT_EOF) {
      // End of file counts as a null result only before the first character; after one it ends the
      // line as a newline would.
      if (i == 0) return nullptr;
      break;
    }
    // The newline is taken from the stream but not stored, unlike in KRT_fgets.
    if (c == '\n') break;
    buf[i++] = (char)c;
  }
  buf[i] = '\0';
  return buf;
}

int KRT_fputs(const char *s, KRT_FILE *stream) {
  KRT_Stdio_Stream *st = KRT_Stdio_StreamFromStdStream(stream);
  if (st == nullptr) return -1;
  size_t n = strlen(s);
  if (n == 0) return 0;
  if (n > INT32_MAX) n = INT32_MAX;
  // The whole text goes down in one call, so a monitored stream writes it under a single hold of
  // its lock.
  KRT_Res r = st->procs->write(st, s, (int32_t)n, 0, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) {
    st->error = KRT_ERes_ToErr(r);
    return -1;
  }
  return 0;
}

int KRT_puts(const char *s) {
  if (KRT_fputs(s, KRT_stdout) < 0) return -1;
  return KRT_fputc('\n', KRT_stdout) == KRT_EOF ? -1 : 0;
}

ssize_t KRT_fread(void *ptr, size_t size, size_t count, KRT_FILE *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return -1;
  if (size == 0 || count == 0) return 0;
  // The byte count must fit the procedure's int32_t, and dividing avoids an overflow in the test
  // itself: with size 4 the largest count accepted is 536870911.
  if (count > INT32_MAX / size) return -1;
  KRT_Res r = s->procs->read(s, ptr, (int32_t)(size * count), nullptr, KRT_WAKE_FOREVER);
  if (r < 0) {
    s->error = KRT_ERes_ToErr(r);
    return -1;
  }
  // Only whole items count. If 10 bytes arrive for items of 4 the result is 2, and the 2 odd bytes
  // are in ptr and gone from the stream.
  return (ssize_t)((size_t)r / size);
}

ssize_t KRT_fwrite(const void *ptr, size_t size, size_t count, KRT_FILE *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return -1;
  if (size == 0 || count == 0) return 0;
  if (count > INT32_MAX / size) return -1;
  KRT_Res r = s->procs->write(s, ptr, (int32_t)(size * count), 0, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) {
    s->error = KRT_ERes_ToErr(r);
    return -1;
  }
  return (ssize_t)((size_t)r / size);
}

// ---- formatted calls on the standard streams ----

int KRT_vprintf(const char *format, va_list args) { return KRT_vfprintf(KRT_stdout, format, args); }

int KRT_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = KRT_vfprintf(KRT_stdout, format, ap);
  va_end(ap);
  return n;
}

int KRT_scanf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = KRT_vfscanf(KRT_stdin, format, ap);
  va_end(ap);
  return n;
}

// ---- positioning ----

namespace {
int Seek(KRT_FILE *stream, int64_t offset, int whence, int64_t *pos) {
  // The stream is not mapped here: a standard header has a seek procedure of its own that finds
  // the thread's stream. Failures go to the thread's errno and leave the stream's error field
  // alone.
  if (stream == nullptr || stream->procs->seek == nullptr) {
    KRT_ThErrno_Set(EBADF);
    return -1;
  }
  KRT_Res r = stream->procs->seek(stream, offset, whence, pos, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) {
    KRT_ThErrno_Set(KRT_ERes_ToErr(r));
    return -1;
  }
  return 0;
}
}  // namespace

int KRT_fseek(KRT_FILE *stream, int64_t offset, int whence) { return Seek(stream, offset, whence, nullptr); }
int KRT_fgetpos(KRT_FILE *stream, KRT_fpos_t *pos) { return Seek(stream, 0, SEEK_CUR, pos); }
int KRT_fsetpos(KRT_FILE *stream, const KRT_fpos_t *pos) { return Seek(stream, *pos, SEEK_SET, nullptr); }
// Asking for the position is a seek by 0 from the current place, so on a file stream it also
// writes out pending output and gives up the bytes read ahead.
int64_t KRT_ftell(KRT_FILE *stream) {
  KRT_fpos_t pos = 0;
  return KRT_fgetpos(stream, &pos) < 0 ? -1 : pos;
}
void KRT_rewind(KRT_FILE *stream) {
  if (stream == nullptr) return;
  // The result is dropped, so a failed seek shows only in errno; the error field is cleared either
  // way.
  Seek(stream, 0, SEEK_SET, nullptr);
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s) s->error = 0;
}

// ---- error state ----

void KRT_clearerr(KRT_FILE *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s) s->error = 0;
}
void KRT_seterr(KRT_FILE *stream, int error) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s) s->error = error;
}
int KRT_feof(KRT_FILE *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  return s ? s->eof : 0;
}
int KRT_ferror(KRT_FILE *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  // A missing stream reports EBADF, so it tests as failed rather than as fine.
  return s ? s->error : EBADF;
}

void KRT_perror(const char *s) {
  // Fetched before any printing, because finding the thread's standard stream can itself set
  // errno.
  const char *text = KRT_strerror(KRT_ThErrno_Get());
  if (s != nullptr && *s != '\0') KRT_printf("%s: ", s);
  KRT_printf("%s\n", text ? text : "");
}

// ---- files ----

int KRT_remove(const char *path) { return KRT_Emu_ResToHost(KRT_IO_Unlink(path, nullptr, KRT_WAKE_FOREVER)) < 0 ? -1 : 0; }
int KRT_rename(const char *from, const char *to) {
  return KRT_Emu_ResToHost(KRT_IO_Rename(from, to, nullptr, KRT_WAKE_FOREVER)) < 0 ? -1 : 0;
}

// ---- temporary names ----
// Names are made in a directory of this process's own (mode 0700, made by
// mkdtemp) inside the chosen directory, so that nobody else can plant a file
// or a link where a name will be used; a name counts as taken when anything,
// a dangling link included, is there.

namespace {
KRT_Th_ML privateLock;
// One slot per distinct base directory, guarded by privateLock. When all four are in use, a fifth
// base is refused.
constexpr int kPrivateDirs = 4;
struct PrivateDir {
  char base[256];
  char path[256];
} privateDirs[kPrivateDirs];
int nPrivate;

void RemovePrivateDirs(void *) {
  // rmdir removes empty directories only, so one that still holds files stays behind.
  for (int i = 0; i < nPrivate; i++) rmdir(privateDirs[i].path);
}

// The process's own directory inside base (an absolute path), made on first
// use, and made again when it is gone (a cleaner of old directories took it).
bool PrivateDirOf(const char *base, char *out, size_t outSize) {
  // The suffix "/krtXXXXXX" takes 10 characters and the NUL one more, so the 12 leaves a byte to
  // spare: a base of up to 244 characters passes.
  if (base[0] != '/' || strlen(base) + 12 > sizeof privateDirs[0].path) return false;
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&privateLock);
  bool ok = false;
  int i = 0;
  for (; i < nPrivate; i++)
    if (strcmp(privateDirs[i].base, base) == 0) break;
  // When the search finds nothing and the table is full, fresh stays false and i equals nPrivate,
  // so the call ends with false.
  bool fresh = i == nPrivate && nPrivate < kPrivateDirs;
  if (i < nPrivate) {
    KRT_stat st;
    fresh = KRT_IO_Stat(privateDirs[i].path, &st, nullptr, KRT_WAKE_FOREVER) < 0 || !S_ISDIR(st.mode);
  }
  if (fresh) {
    PrivateDir &d = privateDirs[i];
    snprintf(d.base, sizeof d.base, "%s", base);
    snprintf(d.path, sizeof d.path, "%s/krtXXXXXX", strcmp(base, "/") == 0 ? "" : base);
    if (mkdtemp(d.path) != nullptr) {
      // A slot made again leaves the count alone, since the first test fails. The clean-up is
      // registered when the count goes from 0 to 1.
      if (i == nPrivate && nPrivate++ == 0 && KRT_ExecGlue_atExit) KRT_ExecGlue_atExit(RemovePrivateDirs, nullptr);
    } else {
      // The last entry moves into the freed slot to keep the table dense, and i is then set past
      // the end so that the copy below is skipped.
      if (i < nPrivate) privateDirs[i] = privateDirs[--nPrivate];  // a slot of a directory that is gone
      i = kPrivateDirs;
    }
  }
  if (i < nPrivate) {
    ok = strlen(privateDirs[i].path) < outSize;
    if (ok) snprintf(out, outSize, "%s", privateDirs[i].path);
  }
  KRT_Th_ML_Release(&privateLock);
  return ok;
}

bool UsableDir(const char *d) {
  if (d == nullptr || *d == '\0') return false;
  KRT_stat st;
  if (KRT_IO_Stat(d, &st, nullptr, KRT_WAKE_FOREVER) < 0 || !S_ISDIR(st.mode)) return false;
  // Making an entry in a directory takes both write and search permission.
  return KRT_IO_Access(d, W_OK | X_OK, nullptr, KRT_WAKE_FOREVER) >= 0;
}
}  // namespace

char *KRT_tmpnam3(const char *dir, const char *prefix, char *buf) {
  if (buf == nullptr) return nullptr;
  if (prefix == nullptr) prefix = "krttmp";
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return nullptr;
  }
  char *env = KRT_getenv("TMPDIR");
  // Tried in this order, the first usable one wins: the environment's choice goes before the
  // caller's dir, and null or empty entries are passed over.
  const char *candidates[4] = {env, dir, "/usr/tmp", "/tmp"};
  const char *base = nullptr;
  for (const char *c : candidates)
    if (UsableDir(c)) {
      base = c;
      break;
    }
  if (base == nullptr) return nullptr;
  char priv[256];
  if (!PrivateDirOf(base, priv, sizeof priv)) return nullptr;
  if (strlen(priv) + strlen(prefix) + 24 > (size_t)KRT_L_tmpnam) return nullptr;
  int pid = getpid();
  auto self = (uint32_t)(uintptr_t)KRT_Th_CurrThread();
  // The counter lives in the thread's record and is not set back here, so a thread gets 1000 tries
  // over all its calls and null after that.
  while (r->tmpnamCounter < 1000) {
    int n = r->tmpnamCounter++;
    // Process, thread and counter keep names apart. With the default prefix, process 42 and
    // counter 3 the name starts with krttmp00042 and ends in 00000003. buf must hold KRT_L_tmpnam
    // bytes.
    KRT_snprintf(buf, KRT_L_tmpnam, "%s/%s%05d%08x%08x", priv, prefix, pid, self, n);
    KRT_stat st;
    if (KRT_IO_LStat(buf, &st, nullptr, KRT_WAKE_FOREVER) < 0) return buf;
  }
  return nullptr;
}

char *KRT_tmpnam(char *buf) { return KRT_tmpnam3(nullptr, nullptr, buf); }

KRT_FILE *KRT_tmpfile() {
  char name[KRT_L_tmpnam];
  for (;;) {
    if (KRT_tmpnam(name) == nullptr) return nullptr;
    // O_EXCL makes the check and the creation one step, so a file that appeared after the name was
    // chosen is not opened.
    KRT_Res fd = KRT_IO_Open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, nullptr, KRT_WAKE_FOREVER);
    if (fd == -EEXIST) continue;  // taken since it was named: the next one
    if (fd < 0) {
      KRT_ThErrno_Set(KRT_ERes_ToErr(fd));
      return nullptr;
    }
    // The open descriptor keeps the file alive without its name, so it vanishes once its last
    // descriptor is closed.
    KRT_IO_Unlink(name, nullptr, KRT_WAKE_FOREVER);
    KRT_FILE *f = KRT_fdopen(fd, "w+");
    // KRT_fdopen leaves the descriptor open when it fails, so it has to be closed here.
    if (f == nullptr) KRT_IO_Close(fd, nullptr, KRT_WAKE_FOREVER);
    return f;
  }
}

// ---- assertions ----

void KRT_assert(int cond) {
  if (cond == 0) KRT_AssertFailed(nullptr, 0);
}

void KRT_AssertFailed(const char *file, int line) {
  char buf[200];
  int n = KRT_snprintf(buf, sizeof buf, "Assert failed: line %d file %s\n", line, file ? file : "?");
  // The result is the length of the uncut text. For a text of 300 characters buf holds 199 and a
  // NUL, so 199 bytes are written.
  if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
  // Written to the descriptor directly, so the message does not wait in a stream buffer.
  KRT_IO_Write(1, buf, (size_t)n, nullptr, KRT_WAKE_FOREVER);
  KRT_Th_Exit(1, nullptr);
}
