// What the files of the language operators' program share (interface
// PSOperators): operand helpers and the registration steps of the operator
// families, called in the order of the operator table.
#pragma once

#include "PSInterpreter.h"

namespace PSOperators {

using PSTypes::PSObject;
using PSTypes::Root;

constexpr CARD kArrayLimit = 65535;
constexpr CARD kStringLimit = 262143;

// The operand at depth d (0 = top), without removing it (stackunderflow).
const PSObject &Peek(Root root, CARD d);
// An index or count within 0..limit, else rangecheck.
CARD InRange(INT v, CARD limit);

// The array, dictionary and string operators ([ and << run mark).
void RegisterComposite(Root root, PSTypes::OperatorProc mark);
// The relational, bitwise, type, attribute and conversion operators.
void RegisterRelational(Root root);
// The file operators (but fileposition and setfileposition).
void RegisterFiles(Root root);
// save, restore, vmstatus, bind, usertime, realtime.
void RegisterVM(Root root);
void RegisterPacking(Root root);
void RegisterFilePosition(Root root);

// Takes the time operators' start time.
void StartClock();

}  // namespace PSOperators
