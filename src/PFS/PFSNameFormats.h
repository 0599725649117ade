// Choosing the name syntax for text (belongs to interface PFS).
#pragma once

#include "PFSNames.h"

namespace PFS {

enum class NameFormat : CARD { slashes = 0, brackets = 1 };

// NIL for an empty rope; bracket syntax for a rope starting with "[", slash
// syntax for one starting with "/" or containing "/", else bracket syntax.
PATH PathFromRope(Rope::ROPE name);
// NIL for NIL; otherwise the name in the syntax the format asks for.
Rope::ROPE RopeFromPath(PATH name, NameFormat format = NameFormat::slashes);

}  // namespace PFS
