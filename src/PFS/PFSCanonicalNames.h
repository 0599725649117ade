// The slash syntax of file names: /dir/sub/name!3, or -vux:/dir/name with the
// file system named in front (interface PFSCanonicalNames).
#pragma once

#include "IO.h"
#include "PFSNameSyntax.h"
#include "PFSNames.h"

namespace PFSCanonicalNames {

using PFSNames::Component;
using PFSNames::Version;
using Rope::ROPE;

// A syntax error found by ParseComponent or ParseVersion called directly;
// ParseName turns it into PFS::Error invalidNameSyntax.
inline ZM::Error SyntaxError{"PFSCanonicalNames.SyntaxError"};

using PFSNameSyntax::ComponentResult;
using PFSNameSyntax::VersionResult;

ROPE UnparseName(PATH name);
ROPE UnparseComponent(const Component &component);
ROPE UnparseVersion(Version version);
PATH ParseName(ROPE name);
ComponentResult ParseComponent(ROPE name, INT start);
VersionResult ParseVersion(ROPE name, INT start);
PATH ParseNameFromStream(IO::STREAM stream);

}  // namespace PFSCanonicalNames
