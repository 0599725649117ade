// The GF typeface kind: bitmap fonts in TeX's generic font format, files
// with the extension "gf".  Codes 0..255; characters are drawn from their
// rasters (no MakeCharMask: the Imager captures what Mask draws).
#pragma once

#include "ImagerTypeface.h"
#include "Morva.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace ImagerGFTypeface {

// A format fault of a GF file: a message format and up to two numbers.
struct ErrorArgs {
  ROPE format;
  INT a, b;
};
inline ZM::ErrorOf<ErrorArgs> Error{"ImagerGFTypeface.Error"};
// The message with its numbers filled in.
ROPE Message(const ErrorArgs &e);

// The typeface of a GF file (the stream is read and closed).
ImagerTypeface::Typeface Create(IO::STREAM stream);

}  // namespace ImagerGFTypeface

void ZM_install_ImagerGFTypefaceImpl();
void ZM_run_ImagerGFTypefaceImpl();
