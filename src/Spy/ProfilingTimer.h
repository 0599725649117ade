// The one profiling-signal dispatcher of the profilers: SIGPROF from the
// process's profiling interval timer (setitimer ITIMER_PROF), handled by a
// host signal handler outside the runtime's own signal handling.  Each
// client asks for a rate; the timer ticks at the finest rate asked, and a
// client is called on the ticks that make up its own rate.
#pragma once

#include <ucontext.h>

namespace ProfilingTimer {

// Runs inside the signal handler, on the interrupted thread: it must not
// lock, allocate or call the runtime.
using Client = void (*)(const ucontext_t *context);

// Adds (or re-rates) a client at hz ticks per second of processor time and
// restarts the timer at the finest rate; 0, or the host's errno when the
// handler or the timer could not be set (the client is then not added).
int AddClient(Client client, long hz);
// Removes a client; the timer stops with the last one.  A handler already
// running may still call it once.
void RemoveClient(Client client);

}  // namespace ProfilingTimer
