// IPFindOperator: the registry of operators found by name, with the one the
// system registers, Zenth/Research/NumberToString.
#include <string>

#include "IPFindOperator.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPFindOperator {

// Keeps a linked list of names and procedures, and turns a name into a fresh operator whose class
// carries the matching procedure. Registration and lookup share this one list head; lookup, like
// the module's run procedure, first makes sure the built-in entry has been put in.
Entry registry = nullptr;

namespace {

using namespace IPInterpreter;

OperatorClass NewClass(OperatorProc proc) {
  OperatorClass c = ZM::New<OperatorClassRep>();
  c->type = Atom::MakeAtom(Rope::FromCString("FindOperator"));
  c->do_ = proc;
  return c;
}

// n -> the vector of the character codes of n's decimal digits.
void NumberToString(Operator, State s) {
  CARD n = PopCardinal(s);
  // For example 407 gives the codes 52 48 55, and 0 gives the single code 48.
  PushVector(s, VectorFromRope(Rope::FromCString(std::to_string(n).c_str())));
}

void Init() { Register(Rope::FromCString("Zenth/Research/NumberToString"), &NumberToString); }
ZM::LazyStart start{&Init};

}  // namespace

void Register(ROPE name, OperatorProc proc) {
  Entry e = ZM::New<EntryRep>();
  e->name = name;
  e->proc = proc;
  e->next = registry;
  registry = e;
}

Operator Find(ROPE name) {
  // Without this, a lookup made before the module is run would miss the built-in name.
  start.Ensure();
  for (Entry e = registry; e != nullptr; e = e->next) {
    if (!Rope::Equal(e->name, name, false)) continue;
    Operator op = ZM::New<OperatorRep>();
    op->klass = NewClass(e->proc);
    op->data = nullptr;
    return op;
  }
  MasterError(ImagerError::ErrorCode::unimplemented,
              Rope::Cat(Rope::FromCString("FINDOPERATOR: "), name, Rope::FromCString(" not implemented.")));
}

}  // namespace IPFindOperator

extern "C" void ZM_install_IPFindOperatorImpl() {
  ZM::DeclareProgram("IPFindOperatorImpl", {"IPFindOperator"});
}
extern "C" void ZM_run_IPFindOperatorImpl() { IPFindOperator::start.Ensure(); }
