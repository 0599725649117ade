// CCITT-coded one-bit images as Imager pixel arrays (interface
// PixelArrayCCITTG4).  The array reads its lines from the stream on demand;
// Copy (ImagerPixelArray::Copy) stores the image so that it outlives the
// stream.  Coding errors reach the Imager after each pixel-array procedure:
// Imager.Warning with code 42 (invalidCompressedSequence) for the first 19 of
// one array, Imager.Error from the 20th on.
#pragma once

#include "IO.h"
#include "ImagerPixelArray.h"

namespace PixelArrayCCITTG4 {

// The G4 image of sSize lines of fSize pixels coded in stream.
ImagerPixelArray::PixelArray G4PixelArrayFromStream(IO::STREAM stream, INT sSize, INT fSize);

}  // namespace PixelArrayCCITTG4
