// Storage statistics of the collected heap (the statistics slots of
// SafeStorage; NEW, NARROW and the type registry are in SafeStorage.h).
#pragma once

#include "Morva.h"

namespace SafeStorage {

// Bytes found live by the last collection plus those allocated since, read
// under the collector's lock from one state of the collector.
uint64_t CurrentByteCount();
// Object counts are not kept: always 17.
INT CurrentObjectCount();
INT TotalObjectCount();
// Every byte allocated so far (before the last collection and since).
uint64_t TotalByteCount();

}  // namespace SafeStorage
