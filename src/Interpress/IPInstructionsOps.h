// The printing instructions of a master: the hard-wired defaults, the
// master's own instructions body merged between defaults and external
// instructions, and the CONTENTINSTRUCTIONS of a node merged over the
// instructions in force.  Values later steps rely on are checked; a missing
// or invalid one is reported as a master warning (47) and replaced.
#pragma once

#include "IPInterpreter.h"

namespace IPInstructionsOps {

using IPInterpreter::LogProc;
using IPInterpreter::State;
using IPInterpreter::Vector;

// What a provider pushes with: each call pushes one value onto the stack
// of the instance the instructions are built in.
struct PushProcs {
  State s;
  void pIdentifier(ROPE rope) const;
  void pInteger(INT n) const;  // a cardinal
  void pRational(INT numerator, INT denominator) const;
  void pReal(REAL r) const;
  void pString(ROPE rope) const;  // a vector of its character codes
  void makeV(INT n) const;        // a vector of the top n values
};

// A client's instructions: proc is asked about each key in turn and may
// push any number of key-value pairs for it.
struct InstructionsProviderRep {
  REF data;
  void (*proc)(REF data, BOOL isDefault, ROPE key, const PushProcs &push);
  static constexpr const char *kTypeString = "IPInstructionsOps.InstructionsProviderRep";
};
using InstructionsProvider = InstructionsProviderRep *;

// media ((mediumName defaultMedium)), plex simplex, xImageShift 0.0,
// copySelect (1 1), copyName (10000000 "null"), mediaSelect
// (10000000 (10000000 0)), onSimplex (10000000 1), pageSelect
// (10000000 (10000000 1)), breakPageFont, breakPageType verbose,
// finishing none, outputPosition (10000000 0), set professionalGraphics.
Vector HardDefaults();

// The hard defaults overridden by what provider pushes with isDefault TRUE.
Vector GetDefaultInstructions(State s, InstructionsProvider provider);
// What provider pushes with isDefault FALSE; the empty vector without one.
Vector GetExternalInstructions(State s, InstructionsProvider provider);

// The instructions a body leaves: s holds the body in its encoding with the
// `{` at s->index.  Errors go to log; NIL when the body did not end with
// exactly one vector.
Vector DoInstructions(State s, LogProc log);

// The master's instructions: external over the body's (s holds the body, or
// s is NIL) over defaults, the master's own document texts, insertFileNames,
// pageSelect and onSimplex kept over external ones, then checked.
Vector AddInstructionsDefaults(State s, Vector defaults, Vector external, LogProc log);

// A node's instructions: the CONTENTINSTRUCTIONS body in s over current over
// external, with its content keys checked.  A body that leaves no vector is
// the master error (47) "instructionsVector is NIL".
Vector MergeContentInstructions(State s, Vector external, Vector current, LogProc log);

}  // namespace IPInstructionsOps

extern "C" void ZM_install_IPInstructionsOpsImpl();
extern "C" void ZM_run_IPInstructionsOpsImpl();
