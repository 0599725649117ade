// Deprecated names of the monitor lock and its guard (ZMMonitor.h).  Kept
// only until code written against them has been converted.
#pragma once

#include "ZMMonitor.h"

using ZM_TableLock = ZM::MonitorLock;
using ZM_TableGuard = ZM::MonitorGuard;
