// Time calls: host routines with static state run inside the locked library
// section and their results are copied out before it is left.
#include <sys/times.h>

#include <cstring>

#include "KRT_Emu.h"
#include "KRT_MM.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThData.h"
#include "KRT_VD.h"

namespace {
// Allocates the copy before entering the section, so the lock is not held during allocation. The
// host's errno is saved straight after the call, before leaving the section can change it, and
// becomes the thread's errno on failure. After the section h is only compared with null, since
// another thread may already be overwriting what it points to.
struct tm *CopyTm(const time_t *t, struct tm *(*host)(const time_t *)) {
  auto *copy = static_cast<struct tm *>(KRT_MM_Alloc(sizeof(struct tm), 1, 1));
  if (copy == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return nullptr;
  }
  KRT_ThCrSec_EnterLib(nullptr);
  struct tm *h = host(t);
  int e = errno;
  if (h) *copy = *h;
  KRT_ThCrSec_ExitLib(nullptr);
  if (h == nullptr) {
    KRT_ThErrno_Set(e);
    return nullptr;
  }
  return copy;
}
}  // namespace

// -1 is the C library's answer for processor time that is not available.
clock_t KRT_clock() { return (clock_t)-1; }

// Converting each operand before subtracting keeps the integer difference from overflowing.
double KRT_difftime(time_t a, time_t b) { return (double)a - (double)b; }

struct tm *KRT_gmtime(const time_t *t) { return CopyTm(t, &gmtime); }
struct tm *KRT_localtime(const time_t *t) { return CopyTm(t, &localtime); }

// The host's text is copied into a 48-byte buffer; a longer one (a year of
// many digits) is fetched again into a buffer of exactly its length.
char *KRT_asctime(const struct tm *tm) {
  if (tm == nullptr) return nullptr;
  char small[48];
  char *heap = nullptr;
  size_t room = sizeof small;
  // The usual 26-byte text fits on the first pass. For a text of 60 characters that pass copies
  // nothing, 61 bytes are allocated outside the section, and asctime runs again because its static
  // result may have changed meanwhile.
  for (;;) {
    char *buf = heap ? heap : small;
    KRT_ThCrSec_EnterLib(nullptr);
    char *h = asctime(tm);
    size_t n = h ? strlen(h) : 0;
    if (h && n + 1 <= room) memcpy(buf, h, n + 1);
    KRT_ThCrSec_ExitLib(nullptr);
    if (h == nullptr) return nullptr;
    if (n + 1 <= room) break;
    heap = static_cast<char *>(KRT_MM_Alloc(n + 1, 1, 0));
    room = n + 1;
    if (heap == nullptr) {
      KRT_ThErrno_Set(ENOMEM);
      return nullptr;
    }
  }
  if (heap != nullptr) return heap;
  heap = KRT_strdup(small);
  if (heap == nullptr) KRT_ThErrno_Set(ENOMEM);
  return heap;
}

// A null from KRT_localtime passes through KRT_asctime as null, with errno already set.
char *KRT_ctime(const time_t *t) { return KRT_asctime(KRT_localtime(t)); }

time_t KRT_mktime(struct tm *tm) {
  // mktime normalises the fields and writes them back, so the whole structure has to be writable
  // first.
  KRT_VD_WriteProtectDisable(tm, sizeof *tm);
  KRT_ThCrSec_EnterLib(nullptr);
  time_t r = mktime(tm);
  int e = errno;
  KRT_ThCrSec_ExitLib(nullptr);
  if (r == (time_t)-1) KRT_ThErrno_Set(e);
  return r;
}

size_t KRT_strftime(char *buf, size_t size, const char *format, const struct tm *tm) {
  KRT_VD_WriteProtectDisable(buf, size);
  KRT_ThCrSec_EnterLib(nullptr);
  // The result is 0 when the text and its terminator do not fit in size bytes; the contents of buf
  // are then unspecified.
  size_t n = strftime(buf, size, format, tm);
  KRT_ThCrSec_ExitLib(nullptr);
  return n;
}

void KRT_tzset() {
  KRT_ThCrSec_EnterLib(nullptr);
  tzset();
  KRT_ThCrSec_ExitLib(nullptr);
}

time_t KRT_time(time_t *t) {
  KRT_ThCrSec_EnterLibFor(nullptr, 2);
  time_t now = time(nullptr);
  int e = errno;
  KRT_ThCrSec_ExitLibFor(nullptr, 2);
  if (now == (time_t)-1) {
    KRT_ThErrno_Set(e);
    return now;
  }
  // The caller's memory is written only on success and after the section has been left.
  if (t) *t = now;
  return now;
}

clock_t KRT_times(struct tms *buf) {
  // Filling a local structure leaves buf untouched on failure and lets it be null.
  struct tms local;
  KRT_ThCrSec_EnterLibFor(nullptr, 2);
  clock_t r = times(&local);
  int e = errno;
  KRT_ThCrSec_ExitLibFor(nullptr, 2);
  if (r == (clock_t)-1) {
    KRT_ThErrno_Set(e);
    return r;
  }
  if (buf) *buf = local;
  return r;
}
