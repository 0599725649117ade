// The tables of PFS::Error codes and groups.
#include "PFSError.h"

namespace {

const char *const kCodeNames[] = {
    "ok", "inconsistent", "resourceLimitExceeded", "ioError", "volumeFull", "noMoreVersions",
    "serverInaccessible", "connectionRejected", "connectionTimedOut", "badCredentials",
    "accessDenied", "quotaExceeded", "invalidPropertyStorage", "outOfPropertySpace",
    "positionNotInFile", "invalidOpenFile", "notImplemented", "fileTypeMismatch", "unknownClass",
    "unknownFile", "unknownUniqueID", "illegalName", "patternNotAllowed", "versionSpecified",
    "cantUpdateBrumeFile", "invalidNameSyntax"};
constexpr CARD kCodes = sizeof(kCodeNames) / sizeof(kCodeNames[0]);

const char *const kGroupNames[] = {"ok", "bug", "environment", "client", "user"};

ATOM AtomOf(const char *name) { return Atom::MakeAtom(Rope::FromCString(name)); }

}  // namespace

namespace PFS {

ErrorGroup GroupOfCode(ErrorCode code) {
  CARD n = static_cast<CARD>(code);
  if (n == 0) return ErrorGroup::ok;
  if (n == 1) return ErrorGroup::bug;
  if (n <= 12) return ErrorGroup::environment;
  if (n <= 17) return ErrorGroup::client;
  if (n <= 25) return ErrorGroup::user;
  return ErrorGroup::bug;
}

ATOM AtomFromErrorGroup(ErrorGroup group) {
  CARD n = static_cast<CARD>(group);
  return n <= 4 ? AtomOf(kGroupNames[n]) : nullptr;
}

ErrorGroup ErrorGroupFromAtom(ATOM atom) {
  for (CARD i = 0; i < 4; i++)
    if (atom == AtomOf(kGroupNames[i])) return static_cast<ErrorGroup>(i);
  return ErrorGroup::user;
}

}  // namespace PFS

namespace PFSBackdoor {

ATOM AtomFromErrorCode(PFS::ErrorCode code) {
  CARD n = static_cast<CARD>(code);
  return AtomOf(n < kCodes ? kCodeNames[n] : "unknown");
}

PFS::ErrorCode ErrorCodeFromAtom(ATOM atom) {
  for (CARD i = 0; i < kCodes; i++)
    if (atom == AtomOf(kCodeNames[i])) return static_cast<PFS::ErrorCode>(i);
  return PFS::ErrorCode::unknown;
}

void ProduceError(PFS::ErrorCode code, Rope::ROPE explanation, REF info) {
  ZM::Raise(PFS::Error, PFS::ErrorDesc{PFS::GroupOfCode(code), AtomFromErrorCode(code),
                                       explanation, info});
}

}  // namespace PFSBackdoor
