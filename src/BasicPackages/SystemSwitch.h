// System switches: named tuning values with a line of documentation.  A
// switch is named by a group atom (major) and a switch atom (minor); values
// are REFs the registry does not interpret.
#pragma once

#include "BootSupport.h"
#include "Rope.h"

namespace SystemSwitch {

using ATOM = BootSupport::ATOM;
using MatchAction = Rope::ProcRef<void(ATOM major, ATOM minor, REF value, ROPE doc)>;

// NIL value removes the switch (its group stays).
void Define(ATOM major, ATOM minor, REF value, ROPE doc);
// The value, or NIL when the group or the switch does not exist.
REF Find(ATOM major, ATOM minor);
// Calls action for every switch whose group and name match the patterns
// ("*" matches any run of characters).
void Match(ROPE majorPattern, ROPE minorPattern, MatchAction action, BOOL case_);

}  // namespace SystemSwitch

void ZM_install_SystemSwitchImpl();
void ZM_run_SystemSwitchImpl();
