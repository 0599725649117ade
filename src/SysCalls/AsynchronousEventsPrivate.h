// The state of the asynchronous-events watcher, for tests and tools.
#pragma once

#include "Morva.h"

namespace AsynchronousEventsPrivate {
// TRUE while a watcher process runs.
BOOL WatcherRunning();
// The number of entries in the interest list (threads that registered and
// have not been found ended).
INT InterestCount();
}  // namespace AsynchronousEventsPrivate
