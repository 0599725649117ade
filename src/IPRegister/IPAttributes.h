// Job attributes of an Interpress job from its master's printing
// instructions (module IPAttributesImpl): a table of attribute name,
// conversion and instruction path, filled at start, turned into `Val`s and
// stored with the job's attribute store procedure when the main program asks
// a job for its attributes.  The shell command "IPAttrDebug" switches a
// trace of the instructions and the values on its error stream.
#pragma once

#include "Atom.h"
#include "DecomposerRegistry.h"
#include "IPInterpreter.h"
#include "List.h"

namespace IPAttributes {

using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::ValSeq;
using IPInterpreter::Vector;

// Computes and stores the attributes of an Interpress job (the master of
// its IPRegister job data).
void IPAttr(DecomposerInstance instance);

// (name, instructions vector, path of instruction names) -> values, or NIL
// for no attribute.
using Conversion = ValSeq (*)(Atom::ATOM name, Vector instructions, List::LIST path);
// Enters or replaces the entry of name; path: a LIST of ROPE instruction names.
void RegisterAttr(Atom::ATOM name, Conversion conversion, List::LIST path);
void MapRegisteredAttributes(Rope::ProcRef<void(Atom::ATOM name, Conversion conversion, List::LIST path)> action);

ValSeq GenericString(Atom::ATOM name, Vector instructions, List::LIST path);
ValSeq GenericCard(Atom::ATOM name, Vector instructions, List::LIST path);
ValSeq Plex(Atom::ATOM name, Vector instructions, List::LIST path);
ValSeq Staple(Atom::ATOM name, Vector instructions, List::LIST path);
ValSeq ImageShift(Atom::ATOM name, Vector instructions, List::LIST path);
ValSeq Media(Atom::ATOM name, Vector instructions, List::LIST path);

// The last lookup of the path: a name holding "/" is looked up as the
// universal name it spells; a name not found leaves the next one to the
// same vector.
IPInterpreter::PropFound GetProp(Vector instructions, List::LIST path);

// "[n: e1, e2, ...]" of a vector, nested, each element by its type.
ROPE PrintVector(Vector v);

}  // namespace IPAttributes

extern "C" void ZM_install_IPAttributesImpl();
extern "C" void ZM_run_IPAttributesImpl();
