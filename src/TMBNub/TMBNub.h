// The TMB nub (module TMBNub): documents of the generic graphics format are
// printed by the decomposer named PS after an initialisation file named
// after the document's format variant.  The decomposer TMB finds that file,
// puts one stream that reads it and then the document into the job, and
// opens PS on the same job; every later request goes to that inner job.
//
//     IO::STREAM s = TMBNub::CreateCatInputStream(initFile, document);
//
// The shell command TMB.defaults sets the directory of the files.
#pragma once

#include "DecomposerRegistry.h"
#include "IO.h"

namespace TMBNub {

// One input stream over up to four parts in order (class "Concatenated"),
// each read from its index now to its end; the parts after the first NIL
// are left out.  s1 NIL: an empty stream.
IO::STREAM CreateCatInputStream(IO::STREAM s1, IO::STREAM s2 = nullptr, IO::STREAM s3 = nullptr,
                                IO::STREAM s4 = nullptr);

// The name of the initialisation file the job's Disposition or
// DocumentFormat gives (TMB/forms/invoice: "invoice"); NIL for none.
Rope::ROPE GetInitName(Atom::ATOM decomposerName, DecomposerRegistry::DecomposerJob job);

}  // namespace TMBNub

extern "C" void ZM_install_TMBNub();
extern "C" void ZM_run_TMBNub();
