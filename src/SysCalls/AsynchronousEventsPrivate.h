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
// client run: a termination request (SIGTERM) or an interrupt from the
// terminal (SIGINT) ends the program with Termination.QuitWorld, whatever it
// is waiting for.
void QuitWorldOnInterrupts();
}  // namespace AsynchronousEventsPrivate
