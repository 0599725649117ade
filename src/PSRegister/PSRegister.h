// The level 1 PostScript job handler (interface PSRegister, module
// PSRegister): the decomposer PS1 of the decomposer registry.  A job's
// document runs in a job thread of its own, forked at the first page
// request; each showpage or copypage hands one page to the page loop and
// waits for the next request.  One interpreter instance is kept between jobs
// while the jobs leave it in its initial state.
//
//     DecomposerRegistry::Decomposer ps1 = DecomposerRegistry::Lookup(Atom::MakeAtom(R("PS1")));
//     REAL score = ps1->procs->guess(ps1, job);
//
// The settings (PS.defaults, PS.prefix.read, PS.prefix.write) apply to the
// roots made and the jobs set up after a change.
#pragma once

#include "DecomposerRegistry.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"

namespace PSRegister {

struct SettingsRep {
  INT dictSize = 50, execSize = 250, opSize = 5000, userDictSize = 8000;
  INT bitsPerChunk = 0;
  BOOL showMatrix = false, adjust = false;
  INT rotations[4] = {0, 13, 13, 0};
  // The read and write directories of a job's files (NIL: the job's own
  // directory, and for reading also the forms and the fonts).
  List::LIST readPrefixes = nullptr, writePrefixes = nullptr;
  // Seconds a page may take when the page context sets no limit.
  INT defaultSecondsPerPage = 600;
};
SettingsRep &Settings();

// Destroys the kept interpreter instance, if any.
void DestroyKeptRoot();

}  // namespace PSRegister

extern "C" void ZM_install_PSRegister();
extern "C" void ZM_run_PSRegister();
