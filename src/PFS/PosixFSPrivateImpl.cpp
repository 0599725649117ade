// Host errors translated into PFS::Error codes.
#include "PosixFSPrivate.h"

#include "IO.h"
#include "ZMDeclare.h"

namespace PosixFSPrivate {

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

void ReportFailure(PosixErrno::Errno e, Rope::ROPE msg) {
  ErrnoBox *box = ZM::New<ErrnoBox>();
  box->value = e;
  Rope::ROPE text = Rope::Concat(msg, IO::PutFR1(Rope::FromCString(" (%g)"),
                                                 IO::atom(PosixErrno::AtomFromErrno(e))));
  PFSBackdoor::ProduceError(TranslateErrno(e), text, box);
}

}  // namespace PosixFSPrivate

void ZM_install_PosixFSPrivateImpl() { ZM::DeclareProgram("PosixFSPrivateImpl", {"PosixFSPrivate"}); }
void ZM_run_PosixFSPrivateImpl() {}
