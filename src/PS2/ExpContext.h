// A recording context in front of a raster context's device (interface
// ExpContext): every device operation that reaches it is passed on to the
// real device, and every mask is also drawn, as 1 bits, into a one-bit
// bitmap as large as the device.  Ambush puts it in front in place (the
// eight fields of the target's device record are swapped), Restore puts
// them back and gives the bitmap back.  A target is an Imager context (its
// device) or a device; anything else counts as no device.
#pragma once

#include "Imager.h"
#include "ImagerDevice.h"
#include "ImagerSample.h"

namespace ExpContext {

// A new context (for a context target) or device (for a device target)
// that forwards to the target's device, with a cleared bitmap; NIL when the
// target has no device.  The target is not changed.
REF Create(REF target);
// Interposes in front of the target's device in place (nested Ambushes
// stack; each Restore undoes the innermost).
void Ambush(REF target);
// Undoes Ambush and releases the bitmap; nothing for a device that is not
// ambushed.
void Restore(REF target);
// The bitmap of the target's device when it is an interposer, else NIL.
ImagerSample::SampleMap GetBitmap(REF target);

}  // namespace ExpContext

extern "C" void ZM_install_ExpContextImpl();
extern "C" void ZM_run_ExpContextImpl();
