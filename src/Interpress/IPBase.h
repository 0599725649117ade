// The base operators of masters, GET through REM: vectors and properties,
// frames, composed operators and DO, the stack, control, comparison, logic
// and arithmetic.  Slot i - 1 is the operator of index i (IPMaster::Op).
#pragma once

#include "IPInterpreter.h"

#define IP_BASE_OPERATORS(X)                                                                      \
  X(GET) X(MAKEVECLU) X(MAKEVEC) X(SHAPE) X(GETPROP) X(GETP) X(MERGEPROP) X(FGET) X(FSET)         \
  X(MAKESIMPLECO) X(DO) X(DOSAVE) X(DOSAVEALL) X(DOSAVESIMPLEBODY) X(FINDOPERATOR) X(POP) X(COPY) \
  X(DUP) X(ROLL) X(EXCH) X(MARK) X(UNMARK) X(UNMARK0) X(COUNT) X(NOP) X(ERROR) X(IF) X(IFELSE)    \
  X(IFCOPY) X(EQ) X(GT) X(GE) X(AND) X(OR) X(NOT) X(TYPE) X(ADD) X(SUB) X(NEG) X(ABS) X(FLOOR)    \
  X(CEILING) X(TRUNC) X(ROUND) X(MUL) X(DIV) X(MOD) X(REM)

namespace IPBase {
using IPInterpreter::State;
#define IP_BASE_DECLARE(name) void Apply##name(State s);
IP_BASE_OPERATORS(IP_BASE_DECLARE)
#undef IP_BASE_DECLARE
constexpr INT kBaseOperators = 48;
}  // namespace IPBase

extern "C" void ZM_install_IPBaseImpl();
extern "C" void ZM_run_IPBaseImpl();
