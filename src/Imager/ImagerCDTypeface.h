// The CD typeface kind: bitmap fonts in indexed font files of the system's
// own format ("AC", "CD", "cd-300", "cd-bitmaps"): named families and
// character index entries, each pointing at a group of column-ordered
// rasters drawn at one size, rotation and resolution.
#pragma once

#include "ImagerTypeface.h"
#include "Morva.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace ImagerCDTypeface {

// The font file is inconsistent (reported by the creator as malformedFont).
struct FormatArgs {
  ROPE what;
};
inline ZM::ErrorOf<FormatArgs> FormatError{"ImagerCDTypeface.FormatError"};

ImagerTypeface::Typeface Create(IO::STREAM stream);

}  // namespace ImagerCDTypeface

void ZM_install_ImagerCDTypefaceImpl();
void ZM_run_ImagerCDTypefaceImpl();
