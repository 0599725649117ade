/*
 * Translates errors between three forms: the negated host result, the module world's code and an
 * ATOM. Codes from FirstNamed to LastNamed index kTable directly, while any other host number
 * travels as an offset from Unnamed. Reverse lookups scan the same table, comparing either host
 * numbers or atom pointers. NamedAtom fills the shared atoms cache on demand, and the run step
 * fills it for the whole table at start.
 */
#include "PosixErrno.h"

#include <cerrno>
#include <cstdio>

#include "KRT_StdDefs.h"
#include "ZMDeclare.h"

namespace PosixErrno {

namespace {

struct Named {
  const char *name;
  int host;  // the host's number for the error of this name
};

// Codes 101..156 in order; the host number is taken by name.
const Named kTable[] = {
    {"E2BIG", E2BIG},           {"EACCES", EACCES},         {"EAGAIN", EAGAIN},
    {"EBADF", EBADF},           {"EBUSY", EBUSY},           {"ECHILD", ECHILD},
    {"EDEADLK", EDEADLK},       {"EDOM", EDOM},             {"EEXIST", EEXIST},
    {"EFAULT", EFAULT},         {"EFBIG", EFBIG},           {"EINTR", EINTR},
    {"EINVAL", EINVAL},         {"EIO", EIO},               {"EISDIR", EISDIR},
    {"EMFILE", EMFILE},         {"EMLINK", EMLINK},         {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENFILE", ENFILE},         {"ENODEV", ENODEV},         {"ENOENT", ENOENT},
    {"ENOEXEC", ENOEXEC},       {"ENOLCK", ENOLCK},         {"ENOMEM", ENOMEM},
    {"ENOSPC", ENOSPC},         {"ENOSYS", ENOSYS},         {"ENOTDIR", ENOTDIR},
    {"ENOTEMPTY", ENOTEMPTY},   {"ENOTTY", ENOTTY},         {"ENXIO", ENXIO},
    {"EPERM", EPERM},           {"EPIPE", EPIPE},           {"ERANGE", ERANGE},
    {"EROFS", EROFS},           {"ESPIPE", ESPIPE},         {"ESRCH", ESRCH},
    {"EXDEV", EXDEV},           {"ECANCELED", ECANCELED},   {"ECOMM", ECOMM},
    {"ECONNABORTED", ECONNABORTED}, {"ECONNREFUSED", ECONNREFUSED}, {"EDESTADDRREQ", EDESTADDRREQ},
    {"EHOSTDOWN", EHOSTDOWN},   {"EHOSTUNREACH", EHOSTUNREACH}, {"ELOOP", ELOOP},
    {"EBADMSG", EBADMSG},       {"EMSGSIZE", EMSGSIZE},     {"ENETDOWN", ENETDOWN},
    {"ENETUNREACH", ENETUNREACH}, {"ENONET", ENONET},       {"ENOPROTOOPT", ENOPROTOOPT},
    {"ENOSTR", ENOSTR},         {"ENOTBLK", ENOTBLK},       {"ESTALE", ESTALE},
    {"ETIMEDOUT", ETIMEDOUT},   {"EWOULDBLOCK", EWOULDBLOCK},
};
constexpr int kCount = sizeof(kTable) / sizeof(kTable[0]);
// The row count is checked, the row order is not: two swapped rows would compile and silently
// exchange two codes.
static_assert(kCount == int(LastNamed - FirstNamed + 1), "one row per named code");

// Tested before the table scan, since no host error has this number; otherwise it would come out
// as 10000 + 1025 = 11025.
constexpr KRT_Res kTimedOut = -1025;

Atom::ATOM atoms[kCount];  // made at start

Atom::ATOM NamedAtom(int i) {
  if (atoms[i] == nullptr) atoms[i] = Atom::MakeAtom(Rope::FromCString(kTable[i].name));
  return atoms[i];
}

bool IsNamed(Errno code) { return code >= FirstNamed && code <= LastNamed; }

}  // namespace

int HostErrnoFromErrno(Errno code) { return IsNamed(code) ? kTable[code - FirstNamed].host : 0; }

Errno ErrnoFromRes(INT res) {
  if (res >= 0) return None;
  if (res == kTimedOut) return kETIMEDOUT;
  // The first match wins, so a host number shared by EAGAIN and EWOULDBLOCK gives EAGAIN, the
  // earlier row.
  for (int i = 0; i < kCount; i++)
    if (kTable[i].host == -res) return FirstNamed + i;
  // The subtraction is done in 64 bits; -200 becomes 10000 + 200 = 10200.
  return Errno(int64_t(Unnamed) - res);
}

INT ResFromErrno(Errno code) {
  if (INT(code) < 0) ZM_RaiseArithmeticFault();
  if (IsNamed(code)) return -kTable[code - FirstNamed].host;
  if (code >= Unnamed) return INT(int64_t(Unnamed) - int64_t(code));
  // Reached by 0 and by the gaps around the named codes, so None does not turn into a success
  // result.
  return -EINVAL;
}

Atom::ATOM AtomFromErrno(Errno code) {
  if (code == None) return nullptr;
  if (IsNamed(code)) return NamedAtom(int(code - FirstNamed));
  char name[32];
  std::snprintf(name, sizeof name, "EHOST%04d", INT(code - Unnamed));
  return Atom::MakeAtom(Rope::FromCString(name));
}

Errno ErrnoFromAtom(Atom::ATOM atom) {
  if (atom == nullptr) return None;
  for (int i = 0; i < kCount; i++)
    if (NamedAtom(i) == atom) return FirstNamed + i;
  ROPE name = Atom::GetPName(atom);
  CARD n = 0;
  // Characters that are not digits are skipped: "EHOSTX1Y2" gives n = 12 and so 10012. A name that
  // does not match leaves n at 0 and gives the bare 10000.
  if (Rope::Match(Rope::FromCString("EHOST*"), name, true)) {
    INT len = Rope::Size(name);
    for (INT i = 5; i < len; i++) {
      CHAR c = Rope::Fetch(name, i);
      if (c >= '0' && c <= '9') n = n * 10 + CARD(c - '0');
    }
  }
  return n + Unnamed;
}

}  // namespace PosixErrno

void ZM_install_PosixErrnoImpl() { ZM::DeclareProgram("PosixErrnoImpl", {"PosixErrno"}); }
void ZM_run_PosixErrnoImpl() {
  for (int i = 0; i < PosixErrno::kCount; i++) PosixErrno::NamedAtom(i);
}
