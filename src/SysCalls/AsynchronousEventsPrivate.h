// The state of the asynchronous-events watcher, for tests and tools.
#pragma once

#include "Morva.h"

namespace AsynchronousEventsPrivate {
// TRUE while a watcher process runs.
BOOL WatcherRunning();
// The number of entries in the interest list (threads that registered and
// have not been found ended).
INT InterestCount();
// The program's watch over the interrupts from outside, started once by the
// client run: a termination request (SIGTERM), an interrupt from the terminal
// (SIGINT), a hang-up (SIGHUP) or a quit (SIGQUIT) ends the program with
// Termination.QuitWorld and the signal's name, whatever it is doing.
void QuitWorldOnInterrupts();
// Returns at once unless such an interrupt has arrived or the program is
// ending; then never (the program ends meanwhile).  A command loop calls it
// before each line, so that no line starts after the signal.
void HoldIfQuitting();
}  // namespace AsynchronousEventsPrivate
