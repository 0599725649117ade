// Reading the end of a CCITT block after the last line (interface
// PixelArrayCCITTG4Extras).
#pragma once

#include "PixelArrayCCITTG4Private.h"

namespace PixelArrayCCITTG4Extras {

// Consumes up to 2 (K < 0) or 6 end-of-line codes; true unless the decoder has
// no stream or the stream raised its end.
BOOL ConsumeEndOfBlock(PixelArrayCCITTG4Private::G4Decoder *d);

}  // namespace PixelArrayCCITTG4Extras
