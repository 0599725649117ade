// What the PCL nub's modules share among themselves.
#pragma once

#include "PCLNub.h"

namespace PCLNub {

// The module's start: the option table, the commands and the decomposers.
void Start();
void StartOptions();
// Registers the interpreter's decomposer when it is enabled, else
// unregisters the one found under its key.
void RegisterDecomposer(CARD index);
Commander::CommandResult KillPCL(Commander::CommanderHandle cmd);

// The module monitor: queues, the busy flag and notes.
extern ZM::MonitorLock moduleLock;

// The reply time-out in milliseconds (the system switch PCLNub
// replyTimeoutMsec, 60000 unless changed; 0: none).
INT ReplyTimeoutMsec();

}  // namespace PCLNub
