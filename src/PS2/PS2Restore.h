// Undo recording for save and restore (interface PS2Restore).  Stores into a
// body older than the current save level hand the body here first.  Until
// save and restore are built these record nothing.
#pragma once

#include "PS2Types.h"

namespace PS2Restore {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// Keeps a copy of the whole array body and sets its save stamp to the
// current level; nothing at level 0.
void AddArray(PS2Root root, PS2Object array);
// The same for a string body.
void AddString(PS2Root root, PS2Object string);
// Keeps the dictionary's table body for restore (its record gets a new one).
void AddDict(PS2Root root, PS2Object dict);
// Keeps the four words of one entry and sets its stamp to the current level.
void AddDictElem(PS2Root root, PS2Object dict, CARD slot);
// Records a file opened above level 0, so that a restore to an outer level
// closes it.
void AddFile(PS2Root root, PS2Object file);
// Drops the records of files that nothing else refers to.
void Check(PS2Root root);

}  // namespace PS2Restore
