// Fonts defined in masters: a font vector as a typeface of the class "IP"
// (each character drawn by its operator from characterMasks, its metrics
// from characterMetrics), MASKCHAR, and the ".fis" font files, masters
// whose preamble leaves a font vector (registered as the first creator).
#pragma once

#include "IPInterpreter.h"
#include "Imager.h"

namespace IPTypeface {

using IPInterpreter::Operator;
using IPInterpreter::State;
using IPInterpreter::Vector;

// A new font of the vector's typeface under the identity.
Imager::Font MakeFont(Vector fontVector);
// Draws character c of the font vector through its operator (nothing for
// a code without one); the operator's leftovers are dropped.
void MaskChar(State s, Vector fontVector, CARD c);
// Runs op with the font vector as its operand, the imager variables saved
// around it, the stack left as it was.
void MaskCharOp(State s, Vector fontVector, Operator op);

}  // namespace IPTypeface

extern "C" void ZM_install_IPTypefaceImpl();
extern "C" void ZM_run_IPTypefaceImpl();
