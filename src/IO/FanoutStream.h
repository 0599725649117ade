// An output stream that writes everything to a changing set of slave
// streams.  Slaves may be added and removed while it is in use.
#pragma once

#include "IO.h"

namespace FanoutStream {

using IO::STREAM;

// propagateErrors: an IO::Error of a slave passes to the writer (the slaves
// after it miss that write); otherwise the failing slave is dropped for good
// and the others still get the data.  closeSlaves: closing closes every slave.
STREAM Create(BOOL propagateErrors, BOOL closeSlaves);
// Adds slave unless it is one already (the newest slave is written first).
void AddSlave(STREAM self, STREAM slave);
// Removes slave; nothing when self or slave is NIL or slave is no slave.
void RemoveSlave(STREAM self, STREAM slave);

}  // namespace FanoutStream

void ZM_install_FanoutStreamImpl();
void ZM_run_FanoutStreamImpl();
