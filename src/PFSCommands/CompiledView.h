// The compiled-in file view "-compiled": read-only files whose bytes were
// compiled into the program (or a loaded module) as data.  A generated data
// module registers each of its files when it starts, finding
// CreateDataCompiledFile through the interface record by name.
#pragma once

#include "MorvaTypes.h"
#include "Rope.h"
#include "ZMInterfaces.h"

// name: a NUL-terminated file name (relative names are taken as absolute);
// created: a GMT; contents: bytes + 1 bytes, the last one 0.
#define ZM_SLOTS_CompiledView(P) \
  P(CreateDataCompiledFile, void(const char *name, INT created, const char *contents, CARD bytes))
ZM_INTERFACE(CompiledView, ZM_SLOTS_CompiledView)

namespace CompiledViewExtras {
// Registers a file whose bytes are a heap copy of contents; answers the copy.
const char *CreateFromRope(ROPE name, ROPE contents);
}

extern "C" void ZM_install_CompiledViewImpl();
extern "C" void ZM_run_CompiledViewImpl();
