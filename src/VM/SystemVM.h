// The system page supplier: pages for the page allocator mapped from the host
// as private anonymous memory, outside the collected heap.  Its start
// registers it with VMBackdoor::RegisterVMSupplier once a trial mapping of
// one page worked (without the free procedure when the trial unmap failed);
// when the host cannot map at all it registers nothing and the page
// allocator falls back on the collector.
#pragma once

#include "VM.h"

namespace SystemVM {
// The supplier procedures themselves (registered by the start).
VM::Interval Allocate(VM::PageCount pages);  // {0, 0} when no pages can be had
bool Free(VM::Interval interval);            // FALSE only when the unmap failed with EINVAL
// What the start registered: 0 nothing, 1 allocate only, 2 both.
INT Registered();
}  // namespace SystemVM

void ZM_install_SystemVMImpl();
void ZM_run_SystemVMImpl();
