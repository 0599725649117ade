// The default working directory (interface PFSPrivate, exported by the plain
// Unix view).
#pragma once

#include "Rope.h"

namespace PFSPrivate {
// The default working directory, ending in "/" (PXIO::GetDefaultWDir: $PWD
// while it names the process's working directory, else getcwd's name).
Rope::ROPE GetDefaultWDirRope();
}  // namespace PFSPrivate
