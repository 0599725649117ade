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

// The boxed errno that ReportFailure hands on as info.
struct ErrnoBox {
  PosixErrno::Errno value;
  static constexpr const char *kTypeString = "REF PosixErrno.Errno";
};

}  // namespace PosixFSPrivate

void ZM_install_PosixFSPrivateImpl();
void ZM_run_PosixFSPrivateImpl();
