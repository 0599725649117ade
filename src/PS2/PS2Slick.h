// Procedure recognition (interface PS2Slick): templates of known PostScript
// procedures with makers of native replacements, checked by the image
// operators before they read a data-source procedure; structural equality
// of procedures; the pure-function test with its stack shape.
#pragma once

#include "Atom.h"
#include "PS2Types.h"
#include "Rope.h"

namespace PS2Slick {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// The source text of one value template; its parsed form is found by the
// identity of this record, so a template is made once and kept.
struct ValueTemplateRep {
  Rope::REFTEXT text;
  static constexpr const char *kTypeString = "PS2Slick.ValueTemplateRep";
};
using ValueTemplate = ValueTemplateRep *;

// The name must, at the time of a check, be defined to a value matching value.
struct TemplateBindingRep {
  Rope::REFTEXT name;
  ValueTemplate value;
  TemplateBindingRep *next;
  static constexpr const char *kTypeString = "PS2Slick.TemplateBinding";
};
using TemplateBinding = TemplateBindingRep *;

struct TemplateSpecRep {
  ValueTemplate main;
  TemplateBinding bindings;  // may share tails with other specs
  static constexpr const char *kTypeString = "PS2Slick.TemplateSpec";
};
using TemplateSpec = TemplateSpecRep *;

// A maker answers the replacement, or proc itself to decline.
using Maker = PS2Object (*)(PS2Root root, TemplateSpec spec, PS2Object proc);

struct FunctionShapeRep {
  INT operands;  // operands the function takes
  INT results;   // the highest depth it reaches above its starting depth
  static constexpr const char *kTypeString = "PS2Slick.FunctionShape";
};
using FunctionShape = FunctionShapeRep *;

// The client value of an operator with value that states its own shape.
struct PureOperatorValueRep {
  REF reserved;
  FunctionShape shape;
  static constexpr const char *kTypeString = "PS2Slick.PureOperatorValue";
};

// The replacement of proc for the caller (an atom such as image, or NIL for
// any), or proc itself.
PS2Object Check(PS2Root root, PS2Object proc, Atom::ATOM caller);
// allow: the callers admitted (an element NIL admits every caller).
void Register(TemplateSpec spec, Maker maker, std::initializer_list<Atom::ATOM> allow);
ValueTemplate Make(const char *text);
bool Equal(PS2Object templ, PS2Object candidate);
FunctionShape MakeFunctionShape(INT operands, INT results);
// NIL when obj is not a pure function.
FunctionShape CheckPure(PS2Object obj);

}  // namespace PS2Slick

extern "C" void ZM_install_PS2SlickImpl();
extern "C" void ZM_run_PS2SlickImpl();
// The native unpack and read8 replacements (their templates and makers).
extern "C" void ZM_install_PS2SlickUnpackImpl();
extern "C" void ZM_run_PS2SlickUnpackImpl();
