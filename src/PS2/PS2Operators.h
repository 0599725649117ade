// The procedures of the general operators that the executor's inline codes
// share (interface PS2Operators, private to the language core): each works
// on the operand stack exactly as the registered operator does, so that an
// inline code that finds its conditions met calls the same procedure without
// an execution-stack entry.
#pragma once

#include "PS2Types.h"

namespace PS2Operators {

using PS2Types::PS2Root;

#define PS2_INLINE_OPERATORS(X)                                                                                 \
  X(Exch) X(Pop) X(Dup) X(Roll) X(Def) X(Index) X(Load) X(Get) X(Neg) X(Abs) X(Not) X(And) X(Or) X(Xor) X(Eq) \
  X(Ne) X(Gt) X(Ge) X(Lt) X(Le) X(Add) X(Sub) X(Mul) X(Div) X(IDiv) X(Mod) X(Exp) X(Type) X(CvLit) X(CvX)
#define PS2_DECLARE_OPERATOR(N) void N(PS2Root root);
PS2_INLINE_OPERATORS(PS2_DECLARE_OPERATOR)
#undef PS2_DECLARE_OPERATOR

// The executable type name of an object (packedarraytype for a packed
// array), made once per type code for the process.
PS2Types::PS2Object TypeNameOf(PS2Root root, const PS2Types::PS2Object &o);

}  // namespace PS2Operators
