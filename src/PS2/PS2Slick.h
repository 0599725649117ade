// Procedure recognition (interface PS2Slick): templates of known PostScript
// procedures with makers of native replacements, checked by the image
// operators before they read a data-source procedure; structural equality
// of procedures; the pure-function test with its stack shape.
#pragma once

#include "Atom.h"
#include "PS2Types.h"
#include "Rope.h"
#include "SlickShapes.h"

namespace PS2Slick {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// The patterns and the stack shapes are SlickShapes.h's, both levels'.  A
// value template's parsed form is found by the identity of its record; a
// binding's name must, at the time of a check, be defined to a value
// matching its template.
// A maker answers the replacement, or proc itself to decline.
using Maker = PS2Object (*)(PS2Root root, SlickShapes::Pattern spec, PS2Object proc);

// The client value of an operator with value that states its own shape.
struct PureOperatorValueRep {
  REF reserved;
  SlickShapes::FunctionShape shape;
  static constexpr const char *kTypeString = "PS2Slick.PureOperatorValue";
};

// The replacement of proc for the caller (an atom such as image, or NIL for
// any), or proc itself.
PS2Object Check(PS2Root root, PS2Object proc, Atom::ATOM caller);
// allow: the callers admitted (an element NIL admits every caller).
void Register(SlickShapes::Pattern spec, Maker maker, std::initializer_list<Atom::ATOM> allow);
using SlickShapes::Make;
bool Equal(PS2Object templ, PS2Object candidate);
// NIL when obj is not a pure function.
SlickShapes::FunctionShape CheckPure(PS2Object obj);

}  // namespace PS2Slick

extern "C" void ZM_install_PS2SlickImpl();
extern "C" void ZM_run_PS2SlickImpl();
// The native unpack and read8 replacements (their templates and makers).
extern "C" void ZM_install_PS2SlickUnpackImpl();
extern "C" void ZM_run_PS2SlickUnpackImpl();
