// Host errors of the Unix views as PFS::Error (interface PosixFSPrivate).
#pragma once

#include "PFSError.h"
#include "PosixErrno.h"

namespace PosixFSPrivate {

// The file-system code of a host error.
PFS::ErrorCode TranslateErrno(PosixErrno::Errno errno_);
// Raises PFS::Error with TranslateErrno(errno_), the explanation msg followed
// by " (" + the errno's name + ")", and a REF INT of the errno as info.
[[noreturn]] void ReportFailure(PosixErrno::Errno errno_, Rope::ROPE msg);

// Refuses a create or write whose host path goes through a symbolic link
// that belongs neither to this process's user nor to root, in any component
// (HostFiles::ForeignLink): another user's link would send the output onto a
// file of the one who writes.  Raises PFS::Error accessDenied with
// where + ": Will not write through a link of another user: " + name.
void RefuseForeignLinks(Rope::ROPE host, const char *where, Rope::ROPE name);

// The boxed errno that ReportFailure hands on as info.
struct ErrnoBox {
  PosixErrno::Errno value;
  static constexpr const char *kTypeString = "REF PosixErrno.Errno";
};

}  // namespace PosixFSPrivate

void ZM_install_PosixFSPrivateImpl();
void ZM_run_PosixFSPrivateImpl();
