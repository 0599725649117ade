// Asynchronous events: signals sent to the whole program from outside.
//
// A process registers interest in some events (PosixSignal numbers); a
// watcher process forwards each arriving one, as the kernel signal of that
// number, to every thread that asked for it, where it acts through the
// thread's signal action (a SystemSignal SIGNAL in a process of the module
// world).  Only SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGUSR1
// and SIGUSR2 can be watched.  Once a watcher runs, SIGTERM ends the program
// through Termination::QuitWorld with the reason "SIGTERM".
#pragma once

#include "Morva.h"

namespace AsynchronousEvents {

// Adds (register TRUE) or withdraws the calling thread's interest in event.
// Registering an event that cannot be watched, with nothing else registered
// by the thread, raises UnnamedError.
void RegisterInterest(CARD event, BOOL reg);

}  // namespace AsynchronousEvents

void ZM_install_AsynchronousEventsImpl();
void ZM_run_AsynchronousEventsImpl();
