// Password and group look-ups into the calling thread's own records, and the
// login name.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "KRT_Emu.h"
#include "KRT_EmuPosix.h"
#include "KRT_MM.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThData.h"

namespace {
// Runs the host's password, group and login look-ups under the library lock and copies the results
// out before releasing it, because the host returns static storage that a later call overwrites. A
// look-up measures the strings, then packs them with Put, which copies one string (null counts as
// empty), moves the area pointer past its terminator and returns where the copy starts. If the
// thread's area is missing or too small, the lock is left, a larger area allocated and the look-up
// repeated. The returned record belongs to the thread and is reused by its next look-up of that
// kind.
char *Put(char *&area, const char *s) {
  size_t n = strlen(s ? s : "") + 1;
  memcpy(area, s ? s : "", n);
  char *at = area;
  area += n;
  return at;
}

// Looks up (inside the locked section) and copies into the thread's area,
// growing it and looking up again when it is too small.
struct passwd *GetPwInner(const char *name, uid_t uid) {
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return nullptr;
  }
  for (;;) {
    KRT_ThCrSec_EnterLib(nullptr);
    // Cleared first so that an absent entry, for which the host may leave errno alone, can be told
    // from a failure.
    errno = 0;
    struct passwd *p = name ? getpwnam(name) : getpwuid(uid);
    if (p == nullptr) {
      int e = errno;
      KRT_ThCrSec_ExitLib(nullptr);
      KRT_ThErrno_Set(e);
      return nullptr;
    }
    // Three strings and their three nulls: "root", "/root" and "/bin/sh" need 4 + 5 + 7 + 3 = 19
    // bytes.
    size_t need = strlen(p->pw_name) + strlen(p->pw_dir ? p->pw_dir : "") + strlen(p->pw_shell ? p->pw_shell : "") + 3;
    if (r->pwdArea != nullptr && r->pwdAreaSize >= need) {
      char *area = r->pwdArea;
      // Fields not filled below, such as pw_passwd, stay null.
      memset(&r->pwd, 0, sizeof r->pwd);
      r->pwd.pw_name = Put(area, p->pw_name);
      r->pwd.pw_dir = Put(area, p->pw_dir);
      r->pwd.pw_shell = Put(area, p->pw_shell);
      r->pwd.pw_uid = p->pw_uid;
      r->pwd.pw_gid = p->pw_gid;
      KRT_ThCrSec_ExitLib(nullptr);
      return &r->pwd;
    }
    // From here p may be overwritten by another thread, which is why the loop looks up again after
    // allocating.
    KRT_ThCrSec_ExitLib(nullptr);
    char *area = static_cast<char *>(KRT_MM_Alloc(need, 1, 1));
    if (area == nullptr) {
      KRT_ThErrno_Set(ENOMEM);
      return nullptr;
    }
    r->pwdArea = area;
    r->pwdAreaSize = need;
  }
}

struct group *GetGrInner(const char *name, gid_t gid) {
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return nullptr;
  }
  for (;;) {
    KRT_ThCrSec_EnterLib(nullptr);
    errno = 0;
    struct group *g = name ? getgrnam(name) : getgrgid(gid);
    if (g == nullptr) {
      int e = errno;
      KRT_ThCrSec_ExitLib(nullptr);
      KRT_ThErrno_Set(e);
      return nullptr;
    }
    size_t members = 0, need = strlen(g->gr_name) + 1;
    for (char **m = g->gr_mem; m && *m; m++, members++) need += strlen(*m) + 1;
    // One pointer per member and one for the closing null. With 8-byte pointers, group "adm" with
    // "ann" and "bob" needs 12 bytes of strings and 24 of pointers, 36 in all.
    need += (members + 1) * sizeof(char *);
    if (r->grpArea != nullptr && r->grpAreaSize >= need) {
      // The member array first (aligned), then the strings.
      auto **list = reinterpret_cast<char **>(r->grpArea);
      char *area = r->grpArea + (members + 1) * sizeof(char *);
      memset(&r->grp, 0, sizeof r->grp);
      r->grp.gr_name = Put(area, g->gr_name);
      for (size_t i = 0; i < members; i++) list[i] = Put(area, g->gr_mem[i]);
      list[members] = nullptr;
      r->grp.gr_mem = list;
      r->grp.gr_gid = g->gr_gid;
      KRT_ThCrSec_ExitLib(nullptr);
      return &r->grp;
    }
    KRT_ThCrSec_ExitLib(nullptr);
    // Holds pointers into itself: memory the collector scans.
    char *area = static_cast<char *>(KRT_MM_Alloc(need, 0, 1));
    if (area == nullptr) {
      KRT_ThErrno_Set(ENOMEM);
      return nullptr;
    }
    r->grpArea = area;
    r->grpAreaSize = need;
  }
}
}  // namespace

// A null name is stopped here, because GetPwInner would take it as a look-up by uid, here 0.
struct passwd *KRT_getpwnam(const char *name) { return name ? GetPwInner(name, 0) : nullptr; }
struct passwd *KRT_getpwuid(uid_t uid) { return GetPwInner(nullptr, uid); }
struct group *KRT_getgrnam(const char *name) { return name ? GetGrInner(name, 0) : nullptr; }
struct group *KRT_getgrgid(gid_t gid) { return GetGrInner(nullptr, gid); }

char *KRT_getlogin() {
  char name[256];
  KRT_ThCrSec_EnterLib(nullptr);
  char *h = getlogin();
  int e = errno;
  // Copied to the stack while the lock protects the host's buffer; the allocation then happens
  // outside the lock.
  if (h) snprintf(name, sizeof name, "%s", h);
  KRT_ThCrSec_ExitLib(nullptr);
  if (h == nullptr) {
    KRT_ThErrno_Set(e);
    return nullptr;
  }
  char *c = KRT_strdup(name);
  if (c == nullptr) KRT_ThErrno_Set(ENOMEM);
  return c;
}

// buf needs 9 bytes: up to 8 characters and a null. The return value is not buf but the uncut name
// in the thread's password record, so the next password look-up replaces it.
char *KRT_cuserid(char *buf) {
  struct passwd *p = KRT_getpwuid(KRT_getuid());
  if (p == nullptr) {
    if (buf) buf[0] = '\0';
    return nullptr;
  }
  if (buf) {
    strncpy(buf, p->pw_name, 8);
    buf[8] = '\0';
  }
  return p->pw_name;
}
