// Procedure values and host function pointers.
#pragma once

#include "Morva.h"
#include "ZMInterfaces.h"

namespace UXProcs {

using HostFunction = WORD;  // a host code address, 0 for none

// NIL gives 0; a nested procedure raises UnnamedError.
HostFunction FromMorvaProc(ZM_Proc proc);
// 0 gives NIL; the same pointer always gives the same descriptor; an
// address that is not a multiple of 4 raises UnnamedError.
ZM_Proc ToMorvaProc(HostFunction fp);

}  // namespace UXProcs

extern "C" void ZM_install_UXProcsImpl();
extern "C" void ZM_run_UXProcsImpl();
