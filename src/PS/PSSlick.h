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

namespace PSSlick {

using PSTypes::PSObject;
using PSTypes::Root;

struct ValueTemplateRep {
  Rope::REFTEXT source;
  static constexpr const char *kTypeString = "PSSlick.ValueTemplateRep";
};
using ValueTemplate = ValueTemplateRep *;
// The name, looked up on the dictionary stack, must have a value that
// matches the template.
struct SlickBindingRep {
  Rope::REFTEXT name;
  ValueTemplate value;
  SlickBindingRep *next;
  static constexpr const char *kTypeString = "PSSlick.SlickBindingRep";
};
using SlickBinding = SlickBindingRep *;
struct SlickPatternRep {
  ValueTemplate procedure;
  SlickBinding bindings;
  static constexpr const char *kTypeString = "PSSlick.SlickPatternRep";
};
using SlickPattern = SlickPatternRep *;
// Answers the replacement, or the procedure itself when it declines.
using MakerProc = PSObject (*)(Root root, SlickPattern pattern, PSObject procedure);

// How many operands below its start a procedure reaches, and the greatest
// height above its start that it leaves after any step.
struct FunctionShapeRep {
  INT taken;
  INT left;
  static constexpr const char *kTypeString = "PSSlick.FunctionShapeRep";
};
using FunctionShape = FunctionShapeRep *;

ValueTemplate Make(const char *source);
// Adds an entry at the front of the registry; allow is a list of caller
// kinds (atoms; NIL in the list admits every kind).
void Register(SlickPattern pattern, MakerProc maker, List::LIST allow);
// The replacement of the first entry (newest first) that the kind may use,
// whose pattern matches and whose maker replaces; else the procedure.  Kind
// NIL may use every entry.  Without statusdict nothing is recognised.
PSObject Check(Root root, PSObject procedure, Atom::ATOM kind);
bool Equal(PSObject templ, PSObject object);
FunctionShape MakeFunctionShape(INT taken, INT left);
// NIL when the object is not pure; procedures nested deeper than 32 levels
// are not pure.
FunctionShape CheckPure(PSObject object);

}  // namespace PSSlick
