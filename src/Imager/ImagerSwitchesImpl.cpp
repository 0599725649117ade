// The Imager switch table.

#include "ImagerSwitches.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerSwitches {

// Keeps the switch table in four parallel arrays indexed by the switch number, so entry 2 of each
// belongs to switch c. They start out null, and Define takes a null key for a free slot.
REF values[kCount];

namespace {

Atom::ATOM keys[kCount];
ROPE docs[kCount];
REF defaults[kCount];

// Numbers outside 0..25 are a caller's fault: the defining modules pass
// constants and the shell passes letters.
INT Checked(INT number) {
  if (number < 0 || number >= kCount) ZM_RaiseBoundsFault();
  return number;
}

CHAR Letter(INT number) { return static_cast<CHAR>('a' + number); }

}  // namespace

INT Define(INT number, Atom::ATOM key, ROPE doc, REF defaultValue) {
  Checked(number);
  // Tested before anything is stored, so a conflict leaves the slot unchanged. Defining again with
  // the same key is accepted and discards a value stored by Set.
  if (keys[number] != nullptr && keys[number] != key) ZM::Raise(KeyConflict, Letter(number));
  keys[number] = key;
  docs[number] = doc;
  defaults[number] = defaultValue;
  values[number] = defaultValue;
  return number;
}

Description Describe(INT number) {
  Checked(number);
  return {keys[number], docs[number], defaults[number], values[number]};
}

void Set(INT number, Atom::ATOM key, REF value) {
  Checked(number);
  if (key != keys[number]) ZM::Raise(KeyMismatch, Letter(number));
  values[number] = value;
}

}  // namespace ImagerSwitches

void ZM_install_ImagerSwitchesImpl() { ZM::DeclareProgram("ImagerSwitchesImpl", {"ImagerSwitches"}); }
void ZM_run_ImagerSwitchesImpl() {}
