// Process properties: a dynamically scoped property list of the running
// process.  A caller extends it for the duration of an inner procedure; code
// deep in the call chain reads it.  A newly forked process starts with the
// empty list.
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace ProcessProps {

using PropList = Atom::PropList;
using Inner = Rope::ProcRef<void()>;

// Runs inner with propList in front of the current list.
void AddPropList(PropList propList, Inner inner);
// Runs inner with propList as the whole current list.
void PushPropList(PropList propList, Inner inner);
PropList GetPropList();
// The value of the first pair whose key is key (by identity), or NIL.
REF GetProp(REF key);

}  // namespace ProcessProps

extern "C" void ZM_install_ProcessPropsImpl();
extern "C" void ZM_run_ProcessPropsImpl();
