// The ICF typeface kind: files with the extension "icfk" open as typefaces
// of the class "Glyphar2p1h", drawn and masked by the scaler.  Also the
// command "CGlypharDiagnose", which reports the mask failures.
#pragma once

#include "Morva.h"

namespace CGlypharICFTypeface {

// Masks refused for a failed preparation of the scaler.
INT Failures();

}  // namespace CGlypharICFTypeface

extern "C" void ZM_install_CGlypharICFTypefaceImpl();
extern "C" void ZM_run_CGlypharICFTypefaceImpl();
