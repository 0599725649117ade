// Services of the level 1 interpreter for its other modules (interface
// PSPlus): the diagnostic printer of objects and the post-initialisation
// registry that every new instance runs after its start-up file.
#pragma once

#include "IO.h"
#include "ObjectPrinter.h"
#include "PSTypes.h"

namespace PSPlus {

// Print limits (ObjectPrinter::Limits).
using ObjectPrinter::Limits;
void PutObj(IO::STREAM stream, PSTypes::PSObject object, CARD limits);
// The string's characters with escapes, within the character budget.
void PutStringInnards(IO::STREAM stream, PSTypes::PSObject string, INT budget);

using PostInitProc = ZM::Proc<void(PSTypes::Root root, REF data)>;
void PostInitRegister(PostInitProc proc, REF data);
// Calls every registered procedure in registration order.
void PostInitVisit(PSTypes::Root root);

// Execute for the other modules (PSInterpreter::Execute).
void HardExecute(PSTypes::Root root, PSTypes::PSObject obj, bool direct);
// Runs the action on the instance's similar instance: a second, freshly
// initialised instance made on first use (a similar instance itself runs
// the action on itself).
void WithSimilarRoot(PSTypes::Root root, Rope::ProcRef<void(PSTypes::Root similar)> action);

}  // namespace PSPlus
