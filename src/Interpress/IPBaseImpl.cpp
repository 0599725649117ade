// IPBase: the base operators.  Each takes its operands from the stack
// through the typed pops (which report wrong operands) and pushes its
// results; arithmetic is REAL throughout.
#include <cmath>

#include "IPBase.h"
#include "IPFindOperator.h"
#include "IPReal.h"
#include "ZMDeclare.h"

namespace IPBase {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;

INT PopInteger(State s) { return IntegerFromNum(PopNum(s)); }

}  // namespace

// Operands leave the stack in reverse of the order they were pushed: after "v 3 GET" the index 3
// comes off first, then the vector.
void ApplyGET(State s) {
  CARD i = PopCardinal(s);
  Vector v = PopVector(s);
  PushAny(s, Get(v, static_cast<INT>(i)));
}

void ApplyMAKEVECLU(State s) {
  INT u = PopInteger(s);
  CARD l = PopCardinal(s);
  // The elements are popped through this callback, after the bounds are off the stack, so its
  // first call yields the element pushed last.
  auto pop = [&] { return PopAny(s); };
  PushVector(s, MakeVecLU(static_cast<INT>(l), u, PopProc(pop)));
}

void ApplyMAKEVEC(State s) {
  CARD n = PopCardinal(s);
  auto pop = [&] { return PopAny(s); };
  PushVector(s, MakeVec(static_cast<INT>(n), PopProc(pop)));
}

void ApplySHAPE(State s) {
  VectorShape sh = Shape(PopVector(s));
  // The size ends on top of the lower bound: a vector of 1350 elements from 0 leaves 0, then 1350.
  PushCardinal(s, sh.lowerBound);
  PushCardinal(s, sh.size);
}

void ApplyGETPROP(State s) {
  Any p = PopAny(s);
  Vector v = PopVector(s);
  PropFound f = GetProp(v, p);
  // The stack effect varies: value and true when found, false alone otherwise, so a master must
  // test the boolean before it touches a value.
  if (f.found) PushAny(s, f.value);
  PushBool(s, f.found);
}

void ApplyGETP(State s) {
  Any p = PopAny(s);
  Vector v = PopVector(s);
  PushAny(s, GetP(v, p));
}

void ApplyMERGEPROP(State s) {
  Vector b = PopVector(s);
  Vector a = PopVector(s);
  PushVector(s, MergeProp(a, b));
}

void ApplyFGET(State s) { PushAny(s, FGet(s, PopCardinal(s))); }

void ApplyFSET(State s) {
  CARD i = PopCardinal(s);
  Any x = PopAny(s);
  FSet(s, x, i);
}

void ApplyMAKESIMPLECO(State s) {
  Vector frame = Frame(s), env = Env(s);
  PushOperator(s, MakeCO(frame, env, GetInlineBody(s)));
}

void ApplyDO(State s) {
  Operator op = PopOperator(s);
  op->klass->do_(op, s);
}

void ApplyDOSAVE(State s) {
  Operator op = PopOperator(s);
  // The operator is popped before DoSave starts, so the saved action is the call alone.
  auto action = [&] { Do(s, op); };
  DoSave(s, Action(action));
}

void ApplyDOSAVEALL(State s) {
  Operator op = PopOperator(s);
  auto action = [&] { Do(s, op); };
  DoSaveAll(s, Action(action));
}

void ApplyDOSAVESIMPLEBODY(State s) {
  Vector frame = Frame(s), env = Env(s);
  auto action = [&] { CallInlineBody(s, frame, env, false); };
  DoSave(s, Action(action));
}

void ApplyFINDOPERATOR(State s) {
  ROPE name = NameFromVector(PopVector(s));
  PushOperator(s, IPFindOperator::Find(name));
}

void ApplyCOPY(State s) { Copy(s, static_cast<INT>(PopCardinal(s))); }

void ApplyROLL(State s) {
  CARD m = PopCardinal(s);
  CARD n = PopCardinal(s);
  Roll(s, static_cast<INT>(n), static_cast<INT>(m));
}

void ApplyMARK(State s) { Mark(s, static_cast<INT>(PopCardinal(s))); }
void ApplyUNMARK(State s) { Unmark(s, static_cast<INT>(PopCardinal(s))); }
void ApplyUNMARK0(State s) { Unmark(s, 0); }
// Count runs before the push, so the result does not include itself.
void ApplyCOUNT(State s) { PushCardinal(s, Count(s)); }
void ApplyNOP(State) {}

void ApplyERROR(State s) {
  CARD level = PopCardinal(s);
  Vector v = PopVector(s);
  ReportError(static_cast<ErrorLevel>(level), ErrorCode::error, RopeFromVector(v));
}

void ApplyIF(State s) {
  // Either branch has to consume the inline body, or the interpreter would go on to read it as
  // ordinary tokens.
  if (PopBool(s)) CallInlineBody(s, Frame(s), Env(s), true);
  else SkipInlineBody(s);
}

void ApplyIFELSE(State s) {
  BOOL b = PopBool(s);
  if (b) CallInlineBody(s, Frame(s), Env(s), true);
  else SkipInlineBody(s);
  // Pushed after the body, which would otherwise find it on its stack. The inverse lets a
  // following IF act as the else part: with 1 the body runs and 0 is left, so that IF skips its
  // own body.
  PushBool(s, !b);
}

// The copy-dependent body: the test operator gets the copy number and the
// copy's name and leaves a boolean; the body runs under DOSAVEALL when it
// is true.  A master error before the body was taken skips the body.
void ApplyIFCOPY(State s) {
  static ROPE copyName = Rope::FromCString("copyName");
  Operator test = PopOperator(s);
  Vector instructions = s->pageInstructions;
  auto steps = [&] {
    bool bodyTaken = false;
    // Set up ahead of the report and the test, so that leaving early from either still moves past
    // the body.
    ZM::Cleanup skip([&] {
      if (!bodyTaken) SkipInlineBody(s);
    });
    ReportError(100, ErrorCode::copySensitive, Rope::FromCString("IFCOPY encountered"));
    PushCardinal(s, s->copy);
    // Without page instructions, or without a copyName property in them, the test gets the
    // identifier "null" as name, so it finds two operands in every case.
    PropFound f = instructions != nullptr ? GetPropR(instructions, copyName) : PropFound{false, Any{}};
    if (f.found) PushAny(s, RunGet(VectorFromAny(f.value), s->copy));
    else PushIdentifier(s, Rope::FromCString("null"));
    auto perform = [&] { Do(s, test); };
    DoSaveAll(s, Action(perform));
    BOOL b = PopBool(s);
    // Set before either branch handles the body; otherwise the cleanup would skip a second one.
    bodyTaken = true;
    if (b) {
      // The body becomes an operator on the stack, which ApplyDOSAVEALL then pops and runs.
      auto run = [&] {
        ApplyMAKESIMPLECO(s);
        ApplyDOSAVEALL(s);
      };
      DoWithMarkProtection(s, Action(run));
    } else {
      SkipInlineBody(s);
    }
  };
  DoWithMarkProtection(s, Action(steps));
}

void ApplyEQ(State s) {
  Any b = PopAny(s);
  Any a = PopAny(s);
  PushBool(s, Eq(a, b));
}


void ApplyTYPE(State s) {
  // The type must be read before Pop removes the value.
  INT t = TopType(s);
  Pop(s);
  PushCardinal(s, t);
}

void ApplyABS(State s) { PushReal(s, std::fabs(PopReal(s))); }
void ApplyFLOOR(State s) { PushReal(s, IPReal::Floor(PopReal(s))); }
void ApplyCEILING(State s) { PushReal(s, IPReal::Ceiling(PopReal(s))); }
void ApplyTRUNC(State s) { PushReal(s, IPReal::Trunc(PopReal(s))); }
void ApplyROUND(State s) { PushReal(s, IPReal::Round(PopReal(s))); }

void ApplyMOD(State s) {
  // The divisor is on top: "7 3 MOD" calls Mod(7, 3).
  REAL b = PopReal(s);
  REAL a = PopReal(s);
  PushReal(s, IPReal::Mod(a, b));
}

void ApplyREM(State s) {
  REAL b = PopReal(s);
  REAL a = PopReal(s);
  PushReal(s, IPReal::Rem(a, b));
}

}  // namespace IPBase

extern "C" void ZM_install_IPBaseImpl() { ZM::DeclareProgram("IPBaseImpl", {"IPBase"}); }
// Nothing to start: the only static here, copyName in ApplyIFCOPY, is made on first use.
extern "C" void ZM_run_IPBaseImpl() {}
