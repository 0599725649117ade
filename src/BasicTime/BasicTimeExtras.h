#pragma once

#include "BasicTime.h"
#include "Rope.h"

namespace BasicTimeExtras {
using GMT = BasicTime::GMT;
// By seconds, then by microseconds.
Rope::Comparison ECompare(BasicTime::ExtendedGMT a, BasicTime::ExtendedGMT b);
}  // namespace BasicTimeExtras
