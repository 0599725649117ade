// Terminal calls through the descriptor's host descriptor under the library
// lock, and the directory calls.
#include <dirent.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "KRT_EmuPosix.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThData.h"

namespace {
// Fails at once when a signal the caller lets through is pending; retries
// the host call while it is interrupted.
template <typename Call>
int Terminal(int fd, Call call) {
  // Signals stay masked for the whole call, while the check below uses the caller's own mask, kept
  // in masked.old.
  KRT_EmuMaskAll masked;
  KRT_Res r = KRT_Th_CheckSigsPending(&masked.old);
  if (r == 0) {
    // fd is a kernel descriptor and means nothing to the host; without a host descriptor behind it
    // the call ends with EBADF.
    int hfd = KRT_IOGblUFS_HostFDForFD(fd);
    if (hfd < 0) {
      r = -EBADF;
    } else {
      do {
        KRT_ThCrSec_EnterLib(nullptr);
        int h = call(hfd);
        // errno is read before the lock is left, since another thread's host call could change it
        // afterwards. Each retry takes the lock anew, so others get a turn in between.
        r = h == -1 ? -errno : h;
        KRT_ThCrSec_ExitLib(nullptr);
      } while (r == -EINTR);
    }
  }
  return KRT_Emu_ResToHost(r);
}
}  // namespace

int KRT_tcgetattr(int fd, struct termios *t) {
  struct termios copy;
  int r = Terminal(fd, [&](int h) { return tcgetattr(h, &copy); });
  // The caller's record changes only on success.
  if (r >= 0) *t = copy;
  return r;
}
int KRT_tcsetattr(int fd, int when, const struct termios *t) {
  // Read before the lock is taken, so the caller's memory is not touched while holding it.
  struct termios copy = *t;
  return Terminal(fd, [&](int h) { return tcsetattr(h, when, &copy); });
}
int KRT_tcdrain(int fd) { return Terminal(fd, [](int h) { return tcdrain(h); }); }
int KRT_tcflow(int fd, int action) { return Terminal(fd, [&](int h) { return tcflow(h, action); }); }
int KRT_tcflush(int fd, int queue) { return Terminal(fd, [&](int h) { return tcflush(h, queue); }); }
int KRT_tcsendbreak(int fd, int duration) { return Terminal(fd, [&](int h) { return tcsendbreak(h, duration); }); }
pid_t KRT_tcgetpgrp(int fd) { return Terminal(fd, [](int h) { return (int)tcgetpgrp(h); }); }
int KRT_tcsetpgrp(int fd, pid_t pgrp) { return Terminal(fd, [&](int h) { return tcsetpgrp(h, pgrp); }); }
// The four speed calls work only on the record in memory, so they need neither a descriptor nor
// the lock.
speed_t KRT_cfgetispeed(const struct termios *t) { return cfgetispeed(t); }
speed_t KRT_cfgetospeed(const struct termios *t) { return cfgetospeed(t); }
int KRT_cfsetispeed(struct termios *t, speed_t s) { return cfsetispeed(t, s); }
int KRT_cfsetospeed(struct termios *t, speed_t s) { return cfsetospeed(t, s); }

// ---- directories ----

DIR *KRT_opendir(const char *path) {
  DIR *d;
  int e;
  do {
    KRT_ThCrSec_EnterLib(nullptr);
    d = opendir(path);
    e = errno;
    KRT_ThCrSec_ExitLib(nullptr);
  } while (d == nullptr && e == EINTR);
  if (d == nullptr) KRT_ThErrno_Set(e);
  return d;
}

// The end of the directory is not an error: the thread's errno stays.
struct dirent *KRT_readdir(DIR *dir) {
  struct dirent *ent;
  int e;
  do {
    KRT_ThCrSec_EnterLib(nullptr);
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    ent = readdir(dir);
    e = errno;
    KRT_ThCrSec_ExitLib(nullptr);
  } while (ent == nullptr && e == EINTR);
  if (ent == nullptr && e != 0) KRT_ThErrno_Set(e);
  // The entry lies in the host's stream storage, so a later read from the same dir may overwrite
  // it.
  return ent;
}

int KRT_closedir(DIR *dir) {
  KRT_ThCrSec_EnterLib(nullptr);
  // Called once, without a retry on EINTR, because dir must not be used again after closedir.
  int r = closedir(dir);
  int e = errno;
  KRT_ThCrSec_ExitLib(nullptr);
  if (r == -1) KRT_ThErrno_Set(e);
  return r;
}

void KRT_rewinddir(DIR *dir) {
  KRT_ThCrSec_EnterLib(nullptr);
  seekdir(dir, 0);
  KRT_ThCrSec_ExitLib(nullptr);
}
