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

// The stack, logic and arithmetic operators are inline, so that the token
// loop runs them in place; the dispatch table holds the same procedures.
inline void ApplyPOP(State s) { IPInterpreter::Pop(s); }
inline void ApplyDUP(State s) { IPInterpreter::Dup(s); }
inline void ApplyEXCH(State s) { IPInterpreter::Exch(s); }
inline void ApplyNOT(State s) { IPInterpreter::PushBool(s, !IPInterpreter::PopBool(s)); }
inline void ApplyNEG(State s) { IPInterpreter::PushReal(s, -IPInterpreter::PopReal(s)); }
#define IP_BASE_BINARY(name, Pop, Push, expr) \
  inline void Apply##name(State s) {          \
    auto b = IPInterpreter::Pop(s);           \
    auto a = IPInterpreter::Pop(s);           \
    IPInterpreter::Push(s, expr);             \
  }
IP_BASE_BINARY(ADD, PopReal, PushReal, a + b)
IP_BASE_BINARY(SUB, PopReal, PushReal, a - b)
IP_BASE_BINARY(MUL, PopReal, PushReal, a * b)
IP_BASE_BINARY(DIV, PopReal, PushReal, a / b)
IP_BASE_BINARY(GT, PopReal, PushBool, a > b)
IP_BASE_BINARY(GE, PopReal, PushBool, a >= b)
IP_BASE_BINARY(AND, PopBool, PushBool, a && b)
IP_BASE_BINARY(OR, PopBool, PushBool, a || b)
#undef IP_BASE_BINARY
}  // namespace IPBase

extern "C" void ZM_install_IPBaseImpl();
extern "C" void ZM_run_IPBaseImpl();
