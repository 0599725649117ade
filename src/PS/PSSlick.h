// Procedure recognition (interface PSSlick): a registry of templates that
// recognise the PostScript procedures drivers send again and again and
// replace them with native equivalents, structural equality of a template
// with an object, and the purity check that gives a procedure's stack
// shape.
//
// A value template is the PostScript source of an expected value, scanned
// afresh at each match with statusdict and systemdict on the dictionary
// stack (so //name in a template stands for the operator itself).
#pragma once

#include "Atom.h"
#include "List.h"
#include "PSTypes.h"
#include "Rope.h"
#include "SlickShapes.h"

namespace PSSlick {

using PSTypes::PSObject;
using PSTypes::Root;

// The patterns (a binding's name is looked up on the dictionary stack) and
// the stack shapes are SlickShapes.h's, both levels'.
// A maker answers the replacement, or the procedure itself when it declines.
using MakerProc = PSObject (*)(Root root, SlickShapes::Pattern pattern, PSObject procedure);

using SlickShapes::Make;
// Adds an entry at the front of the registry; allow is a list of caller
// kinds (atoms; NIL in the list admits every kind).
void Register(SlickShapes::Pattern pattern, MakerProc maker, List::LIST allow);
// The replacement of the first entry (newest first) that the kind may use,
// whose pattern matches and whose maker replaces; else the procedure.  Kind
// NIL may use every entry.  Without statusdict nothing is recognised.
PSObject Check(Root root, PSObject procedure, Atom::ATOM kind);
bool Equal(PSObject templ, PSObject object);
// NIL when the object is not pure; procedures nested deeper than 32 levels
// are not pure.
SlickShapes::FunctionShape CheckPure(PSObject object);

}  // namespace PSSlick
