// The printer-dependent procedures of level 1 statusdict (interface
// PSPrinterDependent): the cubic tone reproduction curve that
// quillmarkTarninternalcorrectionA follows, set by the PScreenCubicTRC
// command.
#pragma once

#include "Morva.h"

namespace PSPrinterDependent {

// The cubic Bezier with control values y0, y0 + d0 / 3, y1 - d1 / 3, y1 at
// t (not clamped).
REAL CubicTRC(REAL t);

}  // namespace PSPrinterDependent

extern "C" void ZM_install_PSPrinterDependentImpl();
extern "C" void ZM_run_PSPrinterDependentImpl();
