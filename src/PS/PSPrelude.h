// The aliases the level 1 interpreter's files share, one letter for each
// namespace across this folder.  A file opens its own namespace with
// `using namespace PSPrelude;` and declares only the aliases peculiar to it.
#pragma once

#include "PSInternalErrors.h"
#include "PSTypes.h"

// Opened here only so that the aliases below can name them; their own headers
// declare what they hold.
namespace ImagerTransformation {}
namespace PSGraphics {}
namespace PSGraphicsRaster {}
namespace PSGraphicsState {}
namespace PSInterpreter {}

namespace PSPrelude {

using namespace PSTypes;
namespace GR = PSGraphicsRaster;
namespace GS = PSGraphicsState;
namespace IT = ImagerTransformation;
namespace PG = PSGraphics;
namespace PI = PSInterpreter;
using PSInternalErrors::CommonError;

}  // namespace PSPrelude
