// The outside face of the executor: a master is read once into a skeleton
// and each of its pages is then drawn on an Imager context as a top action
// of the master's own interpreter state, plainly or under the printing
// instructions of a copy.  A Master serves one thread at a time; FromMaster
// gives a second one over the same skeleton with a state of its own.
#pragma once

#include "IPInstructions.h"
#include "IPInstructionsOps.h"
#include "IPInterpreter.h"
#include "IPSkeleton.h"
#include "Imager.h"

namespace InterpressInterpreter {

using IPInterpreter::LogProc;
using Provider = IPInstructionsOps::InstructionsProvider;

struct MasterImplRep {
  IPSkeleton::Skeleton skeleton;
  IPInterpreter::State state;
  IPInstructions::Media media;
  IPInstructions::MessageProc messageProc;  // NIL until a client registers one
  static constexpr const char *kTypeString = "InterpressInterpreter.MasterImplRep";
};
using MasterImpl = MasterImplRep *;

struct MasterRep {
  INT pages;        // the top block's page count
  MasterImpl impl;  // NIL after Close
  INT copies;       // the runs of the master's "copySelect"
  static constexpr const char *kTypeString = "InterpressInterpreter.MasterRep";
};
using Master = MasterRep *;

// The file read whole and FromRope of it (its directory is where its
// inserts are looked for); a file that cannot be read is logged (20
// "Could not open %g", or 6 with the file error's text) and gives NIL.
Master Open(ROPE fileName, LogProc log, REF ignored, Provider external, Provider defaults);
Master FromStream(IO::STREAM stream, LogProc log, REF ignored, Provider external, Provider defaults);
// Reports while the skeleton is read go to log (when given) and are
// resumed; the skeleton's errors are Imager.Error.  masterFile: the host
// name of the master's file, or NIL.
Master FromRope(ROPE rope, LogProc log, REF ignored, Provider external, Provider defaults,
                ROPE masterFile = nullptr);
Master FromMaster(Master master);
// Pages outside 1 .. pages draw nothing.  Reports of the page go to log
// and are resumed; without log they are passed on.
void DoPage(Master master, INT page, Imager::Context context, LogProc log, INT copy);
// The page's decoded instructions for the copy (valid FALSE when the page
// is outside the master or its instructions cannot be read); the page is
// drawn, after its medium is set, when they are valid.
struct PageInstructions {
  BOOL valid;
  IPInstructions::DecodedInstructions decoded;
};
// The decoded instructions alone (reports go to log).
PageInstructions DecodedInstructions(Master master, INT copy, INT page, LogProc log);
PageInstructions DoPageWithInstructions(Master master, INT page, Imager::Context context, LogProc log, INT copy);
// Drops the state; the skeleton stays for the clones that share it.  A
// second Close does nothing.
void Close(Master master);

// The block and node of a page (1-based; the runtime's error when the
// skeleton does not cover it, NIL when the block does not hold it).
IPSkeleton::Block BlockForPage(IPSkeleton::Skeleton skeleton, INT page);
IPSkeleton::Node NodeForPage(IPSkeleton::Block block, INT page);

}  // namespace InterpressInterpreter
