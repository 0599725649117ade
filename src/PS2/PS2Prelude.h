// The aliases the level 2 interpreter's files share, one letter for each
// namespace across this folder.  A file opens its own namespace with
// `using namespace PS2Prelude;` and declares only the aliases peculiar to it.
#pragma once

#include "PS2InternalErrors.h"
#include "PS2Types.h"

// Opened here only so that the aliases below can name them; their own headers
// declare what they hold.
namespace ImagerTransformation {}
namespace PS2FontPrivate {}
namespace PS2Graphics {}
namespace PS2GraphicsRaster {}
namespace PS2GraphicsState {}
namespace PS2Interpreter {}

namespace PS2Prelude {

using namespace PS2Types;
namespace FP = PS2FontPrivate;
namespace GR = PS2GraphicsRaster;
namespace GS = PS2GraphicsState;
namespace IT = ImagerTransformation;
namespace PG = PS2Graphics;
namespace PI = PS2Interpreter;
using PS2InternalErrors::CommonError;

}  // namespace PS2Prelude
