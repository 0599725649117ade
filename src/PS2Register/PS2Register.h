// The level 2 PostScript job handler (interface PS2Register, module
// PS2Register): the decomposers PS2, PS and EPS of the decomposer registry.
// A job's document runs whole in a job thread of its own, forked at the first
// page request; each showpage or copypage hands one page to the page loop and
// waits for the next request.  One interpreter instance is kept between jobs
// while the jobs leave it in its initial state.
//
//     DecomposerRegistry::Decomposer ps = DecomposerRegistry::Lookup(Atom::MakeAtom(R("PS2")));
//     REAL score = ps->procs->guess(ps, job);
//
// The module's switches are cells with their defaults (see Switches).
#pragma once

#include "DecomposerRegistry.h"
#include "Morva.h"
#include "Rope.h"

namespace PS2Register {

// The job handler's settings; read when a job needs them.
struct SwitchesRep {
  INT defaultOSize = 65534, defaultDSize = 1200, defaultESize = 1200, defaultUSize = 1200;
  INT userFontsTrigger = 40;
  INT flushCode = 1;
  BOOL plexSim = false;
  BOOL showTrack = false;
  BOOL showPutProp = false;
  BOOL showComments = false;
  BOOL pickyEPSFHeader = false;
  BOOL testPriorityChanged = true;
  // Seconds a page may take when the page context sets no limit.
  INT defaultSecondsPerPage = 600;
  // The read and write directories of a job's files (NIL: the defaults: the
  // job's own directory, the forms and the fonts for reading).
  List::LIST readPrefixes = nullptr, writePrefixes = nullptr;
};
SwitchesRep &Switches();

// The number of points in a millimetre measure: round(mm x 72/25.4), with
// 791, 1009 and 1225 taken as 792, 1008 and 1224, and a length under half a
// point (not negative) as 1.
INT Cvt2PtsInt(REAL mm);
// round(points x 25.4/72).
INT Cvt2mm(REAL points);

// Destroys the kept interpreter instance, if any.
void DestroyKeptRoot();

}  // namespace PS2Register

extern "C" void ZM_install_PS2Register();
extern "C" void ZM_run_PS2Register();
