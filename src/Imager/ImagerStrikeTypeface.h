// The strike typeface kind: small bitmap fonts stored as one strike (all
// characters side by side on common scan lines), plain ("strike") or kerned
// with a font box and a kern table ("KS").
#pragma once

#include "ImagerTypeface.h"
#include "Morva.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace ImagerStrikeTypeface {

// A strike file that breaks a rule of the format.
struct FormatArgs {
  ROPE what;
};
inline ZM::ErrorOf<FormatArgs> FormatError{"ImagerStrikeTypeface.FormatError"};

ImagerTypeface::Typeface Create(IO::STREAM stream);

}  // namespace ImagerStrikeTypeface

void ZM_install_ImagerStrikeTypefaceImpl();
void ZM_run_ImagerStrikeTypefaceImpl();
