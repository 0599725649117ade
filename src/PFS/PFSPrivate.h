// The default working directory (interface PFSPrivate, exported by the plain
// Unix view).
#pragma once

#include "Rope.h"

namespace PFSPrivate {
// $PWD followed by "/"; "/" when PWD is not set.
Rope::ROPE GetDefaultWDirRope();
}  // namespace PFSPrivate
