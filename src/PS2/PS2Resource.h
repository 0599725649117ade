// The resource machinery shared by the category directory and the Generic
// category (interface PS2Resource, private to the language core).
#pragma once

#include "PS2Types.h"

namespace PS2Resource {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// The report of a missing category, instance directory or resource: a line
// on StdOut when the switch "PS2" "debugResourceUndef" is on, then undefined.
// second nil: none.
[[noreturn]] void Kvetch(const char *operation, PS2Object object, PS2Object second);
// Enters dict (made read-only) as the category key, with new instance
// directories of size entries in global and local VM; the read-only dict.
PS2Object AddNewCategory(PS2Root root, PS2Object key, PS2Object dict, bool howDefined, CARD size);
// A new "Generic" implementation dictionary in global VM.
PS2Object GenericDict(PS2Root root);
// The file name a resource or category file is opened under: a string key
// as it is, a name's text in a new string; nil for other keys.
PS2Object FileNameOfKey(PS2Root root, PS2Object key);
// The named file opened for reading after the read check of file names;
// nil when there is no such file or the name is refused.
PS2Object OpenResourceFile(PS2Root root, PS2Object name);
// Runs body with the allocation mode set to global (or local), the mode
// of the current save level put back on every way out.
void InMode(PS2Root root, bool global, Rope::ProcRef<void()> body);

}  // namespace PS2Resource
