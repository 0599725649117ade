// The file system's one error, PFS::Error, with its groups and codes.
// Belongs to interface PFS; the rest of PFS builds on this header.
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace PFS {

enum class ErrorGroup : CARD { ok = 0, bug = 1, environment = 2, client = 3, user = 4 };

enum class ErrorCode : CARD {
  ok = 0, inconsistent = 1, resourceLimitExceeded = 2, ioError = 3, volumeFull = 4,
  noMoreVersions = 5, serverInaccessible = 6, connectionRejected = 7, connectionTimedOut = 8,
  badCredentials = 9, accessDenied = 10, quotaExceeded = 11, invalidPropertyStorage = 12,
  outOfPropertySpace = 13, positionNotInFile = 14, invalidOpenFile = 15, notImplemented = 16,
  fileTypeMismatch = 17, unknownClass = 18, unknownFile = 19, unknownUniqueID = 20,
  illegalName = 21, patternNotAllowed = 22, versionSpecified = 23, cantUpdateBrumeFile = 24,
  invalidNameSyntax = 25,
  unknown = 127,  // an atom that names no code
};

struct ErrorDesc {
  ErrorGroup group;
  ATOM code;
  Rope::ROPE explanation;
  REF info;
};
inline ZM::ErrorOf<ErrorDesc> Error{"PFS.Error"};

// The fixed group of a code: codes above 25 are bug.
ErrorGroup GroupOfCode(ErrorCode code);
ATOM AtomFromErrorGroup(ErrorGroup group);      // NIL above 4
ErrorGroup ErrorGroupFromAtom(ATOM atom);       // user for any other atom

}  // namespace PFS

namespace PFSBackdoor {
// Raises PFS::Error with the code's group and atom.
[[noreturn]] void ProduceError(PFS::ErrorCode code, Rope::ROPE explanation, REF info = nullptr);
ATOM AtomFromErrorCode(PFS::ErrorCode code);    // unknown above 25
PFS::ErrorCode ErrorCodeFromAtom(ATOM atom);    // 127 for an atom that names no code
}  // namespace PFSBackdoor
