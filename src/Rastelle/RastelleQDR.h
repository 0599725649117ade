// QDR page files, the system's own page format (in RastelleUtils,
// module RastelleUtilsImpl): one file per page, "prefix.pNNNN.qdr", holding
// the width and height (16 bits each, big-endian) and then every row as
// run-length commands over 32-bit pixel values:
//
//     0x0001..0x0FFF  n   the next value stands n times    (one value follows)
//     0x4001..0x4FFF  n   n literal values                 (n - 0x4000 values)
//     0x8000              the end of the row
//
// A value holds a gray sample in its low byte, or c, m, y, k from the top
// byte down (RGB pages are turned into c, m, y with their common part as k);
// samples are shifted left to fill 8 bits.
#pragma once

#include "ImagerPixel.h"
#include "RastelleTiff.h"
#include "Rope.h"

namespace RastelleUtils {

// NIL when WriteQDRPage takes a page of the map's boxes and format, else why
// not (its message: 65536 pixels or more either way, a mode the format has
// not); reads no sample.
ROPE QDRPageRefusal(ImagerPixel::PixelMap pm, PixelFormat format);
// NIL when the file was written, else the message.
ROPE WriteQDRPage(ROPE prefix, ImagerPixel::PixelMap pm, PixelFormat format, INT page);
// The commands of one row of values (W at least 1), without the end word,
// appended to out.
void CodeQDRRow(const CARD *values, INT W, void (*put)(void *closure, const uint8_t *bytes, size_t n),
                void *closure);

}  // namespace RastelleUtils
