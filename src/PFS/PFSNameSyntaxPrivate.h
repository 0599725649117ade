// Pieces the two file-name syntaxes share: the version suffix, the name
// token of a stream, the text accumulator of the unparsers.
#pragma once

#include "IO.h"
#include "PFSNames.h"

namespace PFSNameSyntax {

using PFSNames::Version;
using PFSNames::VersionKind;
using Rope::ROPE;

struct VersionResult {
  Version version;
  INT next;
};

// The version beginning at start (a "!" or the end of the rope).  allowNext
// admits "!N"; a syntax error raises syntaxError.  A number beyond 32 bits
// raises Convert::Error overflow.
VersionResult ParseVersion(ROPE r, INT start, BOOL allowNext, const ZM::Error &syntaxError);

// One token of a stream whose only separators are NUL, TAB and SPACE.
ROPE GetNameToken(IO::STREAM stream);

// The text of a version: "!" and the number, "!L", "!H", "!*"; empty for
// none and next.
ROPE UnparseVersion(Version version);

}  // namespace PFSNameSyntax
