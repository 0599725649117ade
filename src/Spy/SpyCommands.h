// The PC-sampling profiler "Leafy", the call-tree profiler's commands
// (SpyCommandsImpl) and the profilers' companion commands:
// "Spin" and "dladdr" (module LeafySampleCommand), "repeat" (module RepeatCommand) and "Configuration"
// (module ConfigurationImpl, installed by RepeatCommand's install step).
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

#include "IO.h"

namespace Leafy {
// Registers "Leafy", "Leafy.start" and "Leafy.stop" (LeafySampleCommand's start).
void Start();
// For tests: the report of these samples at a module threshold (percent; 0: all).
void ReportOf(IO::STREAM out, const uintptr_t *addresses, size_t n, REAL threshold);
// For tests: the counts of a sample chain's buffers after n samples, head
// first (a -1 at the end when a buffer behind the head is out of order).
std::vector<INT> ChainAfter(size_t n);
// For tests: the module threshold the leading switches of a line ask for.
REAL ThresholdOf(const char *line);
}  // namespace Leafy

namespace SpyCommands {
// Registers "SpyStart", "SpyStop", "SpyPCFilter" and "SpyDUFilter" (SpyPackage's run step).
void Start();
}  // namespace SpyCommands

extern "C" void ZM_install_LeafySampleCommand();
extern "C" void ZM_run_LeafySampleCommand();
extern "C" void ZM_install_RepeatCommand();
extern "C" void ZM_run_RepeatCommand();
extern "C" void ZM_install_ConfigurationImpl();
extern "C" void ZM_run_ConfigurationImpl();
