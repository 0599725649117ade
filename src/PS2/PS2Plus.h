// The post-initialisation and event registries (interface PS2Plus): two
// process-wide lists of procedures that every new instance visits, the first
// once at creation, the second at each step of the instance's life.
#pragma once

#include "Atom.h"
#include "PS2Types.h"

namespace PS2Plus {

using PS2Types::PS2Root;
using PostInitProc = ZM::Proc<void(PS2Root root, REF data)>;
using EventProc = ZM::Proc<void(PS2Root root, Atom::ATOM event, REF data)>;

void PostInitRegister(PostInitProc proc, REF data);
void PostInitVisit(PS2Root root);
void EventRegister(EventProc proc, REF data);
void EventVisit(PS2Root root, Atom::ATOM event);

}  // namespace PS2Plus
