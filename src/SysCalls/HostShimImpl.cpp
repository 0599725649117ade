/*
 * Answers host names, the hardware serial, the time of day and file system statistics by calling
 * the host library and copying the results out. Library calls run in a short inner block under
 * HostLib, or HostWait for statvfs, and errno is saved before that block ends where it is needed.
 * The caller's memory is filled only after the block has closed, with Unprotected around the
 * writes to buffers and time records.
 */
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "HostShim.h"
#include "HostLib.h"
#include "KRT_VD.h"
#include "ZMDeclare.h"

namespace {

// Lifts the dirty-bit write protection of a caller's buffer for a host call.
class Unprotected {
 public:
  Unprotected(const void *a, size_t n) : a_(a), n_(n) {
    if (a_ != nullptr && n_ > 0) KRT_VD_WriteProtectDisable(a_, n_);
  }
  ~Unprotected() noexcept(false) {  // the dirty-bit call may run a handler that unwinds
    if (a_ != nullptr && n_ > 0) KRT_VD_WriteProtectEnable(a_, n_);
  }
  Unprotected(const Unprotected &) = delete;
  Unprotected &operator=(const Unprotected &) = delete;

 private:
  const void *a_;
  size_t n_;
};

// Copies text into buffer cut to size - 1 characters and terminated;
// answers the size the whole text needs.
INT CopyOut(const char *text, char *buffer, INT size) {
  // Needs size >= 1: with 0, size - 1 would become a huge size_t and the copy would run past the
  // buffer. With the text "example" and size 4, k is 3, the buffer gets "exa" and a NUL, and the
  // answer is 8.
  size_t n = std::strlen(text);
  size_t k = n < size_t(size - 1) ? n : size_t(size - 1);
  std::memcpy(buffer, text, k);
  buffer[k] = 0;
  return INT(n + 1);
}

}  // namespace

extern "C" {

INT Host_Shim_GetHostName(char *buffer, INT length) {
  if (buffer == nullptr || length < 1) return -1;
  struct utsname u;
  {
    HostLib lib;
    if (uname(&u) < 0) return -1;
  }
  Unprotected un(buffer, size_t(length));
  // The name is cut to leave room for its terminator: a caller always gets
  // a string.
  std::memset(buffer, 0, size_t(length));
  std::strncpy(buffer, u.nodename, size_t(length - 1));
  return 0;
}

INT Host_Shim_sysinfo(INT command, char *buffer, INT size) {
  if (buffer == nullptr || size < 1) return -EFAULT;
  char text[256];
  Unprotected un(buffer, size_t(size));
  for (;;) {
    int err = 0;
    {
      HostLib lib;
      if (command == Host_Shim_SI_HW_SERIAL) {
        long id = gethostid();
        // The cast to uint32_t drops the sign extension of a 64-bit long, so an id of -1 prints as
        // 4294967295.
        std::snprintf(text, sizeof text, "%lu", (unsigned long)(uint32_t)id);
      } else if (command == Host_Shim_SI_SRPC_DOMAIN) {
        // errno is taken while lib still lives, since its destructor may run signal handlers that
        // change it.
        if (getdomainname(text, sizeof text - 1) < 0) err = errno;
        text[sizeof text - 1] = 0;
      } else {
        return -EINVAL;
      }
    }
    if (err == EINTR) continue;
    if (err != 0) return -err;
    return CopyOut(text, buffer, size);
  }
}

INT Host_Shim_GetDomainName(char *buffer, INT size) {
  return Host_Shim_sysinfo(Host_Shim_SI_SRPC_DOMAIN, buffer, size);
}

INT Host_Shim_sysinfo_SI_HW_SERIAL(char *buffer, INT size) {
  return Host_Shim_sysinfo(Host_Shim_SI_HW_SERIAL, buffer, size);
}

void HS_sys_time_TimeZoneFromHost(PosixSysCalls::TimeZone *zone) {
  time_t now = time(nullptr);
  struct tm g, l;
  double west;
  {
    HostLib lib;
    gmtime_r(&now, &g);
    localtime_r(&now, &l);
    struct tm g2 = g, l2 = l;
    // mktime reads both copies as local time, and gmtime_r leaves tm_isdst at 0, so the result is
    // the standard-time offset. In a zone five hours west, noon in summer is 16:00 UTC and west is
    // still 300; the summer hour shows only in dstFlag.
    west = difftime(mktime(&g2), mktime(&l2)) / 60;
  }
  zone->minutesWest = std::isnan(west) ? 0x7FFFFFFF : INT(west);
  zone->dstFlag = l.tm_isdst > 0 ? 1 : 0;
}

void HS_sys_time_TimeZoneToHost(PosixSysCalls::TimeZone *zone) {
  zone->minutesWest = 0;
  zone->dstFlag = 0;
}

INT Host_Shim_GetTimeOfDay(PosixSysCalls::TimeVal *tv, PosixSysCalls::TimeZone *tz) {
  struct timeval h;
  int r, err = 0;
  {
    HostLib lib;
    r = gettimeofday(&h, nullptr);
    if (r < 0) err = errno;
  }
  if (r < 0) return -err;
  if (tv != nullptr) {
    Unprotected un(tv, sizeof *tv);
    tv->seconds = INT(h.tv_sec);
    tv->microseconds = INT(h.tv_usec);
  }
  if (tz != nullptr) {
    // HS_sys_time_TimeZoneFromHost writes through the pointer without lifting the protection
    // itself, so this guard must span the call.
    Unprotected un(tz, sizeof *tz);
    HS_sys_time_TimeZoneFromHost(tz);
  }
  return r;
}

}  // extern "C"

namespace StatFS {

Statistics Get(const char *path) {
  Statistics s{};
  struct statvfs v;
  for (;;) {
    int r, err = 0;
    {
      HostWait wait;  // a network file system may hang
      r = statvfs(path, &v);
      if (r < 0) err = errno;
    }
    // The retry comes after wait has ended, so the thread has its processor back before each new
    // attempt.
    if (r < 0 && err == EINTR) continue;
    if (r < 0) {
      s.result = -err;
      return s;
    }
    break;
  }
  s.blockSize = CARD(v.f_bsize);
  s.fragmentSize = CARD(v.f_frsize);
  s.totalBlocks = CARD(v.f_blocks);
  s.freeBlocks = CARD(v.f_bfree);
  s.availableBlocks = CARD(v.f_bavail);
  s.totalFiles = CARD(v.f_files);
  s.freeFiles = CARD(v.f_ffree);
  return s;
}

}  // namespace StatFS

void ZM_install_StatFSImpl() { ZM::DeclareProgram("StatFSImpl", {"StatFS"}); }
void ZM_run_StatFSImpl() {}
