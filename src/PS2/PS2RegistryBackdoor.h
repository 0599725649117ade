// Removal from the process-wide lists that every new instance visits (the
// initialisation list and the two registries of PS2Plus), for tests that
// register procedures of their own and must leave the lists as they found
// them.
#pragma once

#include "PS2Plus.h"
#include "PS2Types.h"

namespace PS2RegistryBackdoor {

// Each removes every entry of the procedure; nothing when there is none.
void ForgetInitialization(ZM::Proc<void(PS2Types::PS2Root root)> proc);
void ForgetPostInit(PS2Plus::PostInitProc proc);
void ForgetEvent(PS2Plus::EventProc proc);

}  // namespace PS2RegistryBackdoor
