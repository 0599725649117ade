// Host errors translated into PFS::Error codes.
#include "PosixFSPrivate.h"

#include "HostFiles.h"
#include "IO.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace PosixFSPrivate {

// The grouping is lossy: kEACCES, kEPERM and kEROFS all come out as accessDenied. None gives ok,
// and an errno without a case of its own, such as kEIO, gives ioError.
PFS::ErrorCode TranslateErrno(PosixErrno::Errno e) {
  using namespace PosixErrno;
  using C = PFS::ErrorCode;
  switch (e) {
    case None: return C::ok;
    case kEACCES: case kEPERM: case kEROFS: return C::accessDenied;
    case kEEXIST: case kEINVAL: case kEXDEV: return C::inconsistent;
    case kEFBIG: case kEMFILE: case kEMLINK: case kENFILE: return C::resourceLimitExceeded;
    case kEISDIR: case kENOTDIR: case kESPIPE: return C::fileTypeMismatch;
    case kENOENT: return C::unknownFile;
    case kENOSPC: return C::volumeFull;
    default: return C::ioError;
  }
}

namespace {
// The failures of a write that a user can do something about get words
// beside their name.
const char *Words(PosixErrno::Errno e) {
  using namespace PosixErrno;
  switch (e) {
    case kENOSPC: return "no space left on device";
    case kEFBIG: return "file too large";
    case kEIO: return "input/output error";
    default: return nullptr;
  }
}
}  // namespace

// The box carries the exact errno beside the coarser code, so a handler can still tell kEROFS from
// kEACCES. For kENOSPC the text ends in the errno's name and "no space left on device" in one pair
// of brackets, and the code is volumeFull.
void ReportFailure(PosixErrno::Errno e, Rope::ROPE msg) {
  ErrnoBox *box = ZM::New<ErrnoBox>();
  box->value = e;
  const char *words = Words(e);
  Rope::ROPE text =
      words == nullptr
          ? Rope::Concat(msg, IO::PutFR1(Rope::FromCString(" (%g)"), IO::atom(PosixErrno::AtomFromErrno(e))))
          : Rope::Concat(msg, IO::PutFR(Rope::FromCString(" (%g: %g)"), IO::atom(PosixErrno::AtomFromErrno(e)),
                                        IO::rope(Rope::FromCString(words))));
  PFSBackdoor::ProduceError(TranslateErrno(e), text, box);
}

// An empty answer from ForeignLink lets the caller go on. The check changes nothing on the host,
// so it has to come before the call that creates or opens the file for writing.
void RefuseForeignLinks(Rope::ROPE host, const char *where, Rope::ROPE name) {
  if (HostFiles::ForeignLink(UXStrings::Create(host)).empty()) return;
  Rope::ROPE text = Rope::Concat(Rope::FromCString(where),
                                 Rope::FromCString(": Will not write through a link of another user: "));
  PFSBackdoor::ProduceError(PFS::ErrorCode::accessDenied, Rope::Concat(text, name), nullptr);
}

}  // namespace PosixFSPrivate

void ZM_install_PosixFSPrivateImpl() { ZM::DeclareProgram("PosixFSPrivateImpl", {"PosixFSPrivate"}); }
void ZM_run_PosixFSPrivateImpl() {}
