// The level 1 interpreter instance (interface PS): making and dropping
// instances, their standard files and heap limit.
#pragma once

#include "IO.h"
#include "PSTypes.h"

namespace PS {

// A protected execution that may not fail ended abnormally (the start-up
// file among them).
inline ZM::Error Failure{"PS.Failure"};
// The setup or job phase of a job ended abnormally.
inline ZM::Error JobAborted{"PS.JobAborted"};

// A new initialised instance: operators of every module, then the start-up
// file "Init.ps" run in the directory of the process property
// "PostscriptInitDirectory" (default "-compiled:/PostScript/").
PSTypes::Root Create(REAL version = 47.0f, INT opLimit = 5000, INT dictLimit = 50, INT execLimit = 250,
                     INT userDictSize = 8000, INT allocLimit = 0, INT maxHeap = 0);
void Destroy(PSTypes::Root root);
// Replaces the standard output and error files (NIL err: the output file).
void SetStdIO(PSTypes::Root root, IO::STREAM out, IO::STREAM err);
// Replaces the VM record (a maximum below the heap size is heap + 4 MiB).
void SetMaxHeap(PSTypes::Root root, INT maxHeap);

// Runs the object with nothing left loose: errors, stop, exit, quit and
// execstackoverflow end it; answers whether it ended abnormally (and raises
// Failure then unless mayFail).
bool ProtectedExecute(PSTypes::Root root, PSTypes::PSObject obj, const char *label, bool mayFail);

}  // namespace PS
