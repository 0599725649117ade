// Twenty-six numbered tuning switches, shown as the letters a to z.  The
// module that reads a switch defines it when it starts; a developer can
// examine and change it from the shell.  The table is not locked: definitions
// happen while modules start, readers read one reference.
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace ImagerSwitches {

constexpr INT kCount = 26;

// Raised with the switch's letter ('a' + number).
inline ZM::ErrorOf<CHAR> KeyConflict{"ImagerSwitches.KeyConflict"};
inline ZM::ErrorOf<CHAR> KeyMismatch{"ImagerSwitches.KeyMismatch"};

// The current values, read directly by the modules that own the switches.
extern REF values[kCount];

// Stores key, doc and default and sets the value to the default; a switch
// already defined with another key raises KeyConflict.  Answers number.
INT Define(INT number, Atom::ATOM key, ROPE doc, REF defaultValue);

struct Description {
  Atom::ATOM key;
  ROPE doc;
  REF defaultValue;
  REF value;
};
Description Describe(INT number);

// Stores value when key is the switch's key, else raises KeyMismatch.
void Set(INT number, Atom::ATOM key, REF value);

}  // namespace ImagerSwitches

void ZM_install_ImagerSwitchesImpl();
void ZM_run_ImagerSwitchesImpl();
