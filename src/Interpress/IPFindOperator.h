// Operators a master finds by name with FINDOPERATOR: a registry, the most
// recently registered first, of names (compared ignoring case) and the
// procedures that perform them.
#pragma once

#include "IPInterpreter.h"

namespace IPFindOperator {
using IPInterpreter::Operator;
using IPInterpreter::State;
using OperatorProc = void (*)(Operator op, State s);
struct EntryRep {
  EntryRep *next;
  ROPE name;
  OperatorProc proc;
  static constexpr const char *kTypeString = "IPFindOperator.EntryRep";
};
using Entry = EntryRep *;
// The registry list (variable 0 of the interface).
extern Entry registry;
// An earlier entry of the same name stays but is no longer found first.
void Register(ROPE name, OperatorProc proc);
// A new operator of class "FindOperator"; master error 103 when no entry
// has the name.
Operator Find(ROPE name);
}  // namespace IPFindOperator

extern "C" void ZM_install_IPFindOperatorImpl();
extern "C" void ZM_run_IPFindOperatorImpl();
