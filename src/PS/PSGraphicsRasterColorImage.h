// Sampled images of more than one bit per sample on the raster class
// (interface PSGraphicsRasterColorImage): gray, RGB and CMYK colour
// operators whose samples pass through the transfer tables of the current
// graphics state, and the image streamed to the device by the Imager's
// image works.
#pragma once

#include "IO.h"
#include "ImagerColor.h"
#include "PSGraphics.h"

namespace PSGraphicsRasterColorImage {

using PSGraphics::Graphics;
using PSGraphics::Transformation;

// Gray: sample s of 2^bits reads the gray table at Round(s / max * 255).
ImagerColor::ColorOperator NewColorOperatorGray(Graphics h, INT bitsPerSample);
// RGB through the red, green and blue tables.
ImagerColor::ColorOperator NewColorOperatorRGB(Graphics h, INT bitsPerSample);
// CMYK as a process colour of four inks through the red, green, blue and
// gray tables, each read at the complement of the sample.
ImagerColor::ColorOperator NewColorOperatorCMYK(Graphics h, INT bitsPerSample);
void PSRasterColorImageRGB(Graphics h, INT width, INT height, INT bitsPerComponent, Transformation m,
                           IO::STREAM source);
void PSRasterColorImageCMYK(Graphics h, INT width, INT height, INT bitsPerComponent, Transformation m,
                            IO::STREAM source);
// height rows of width pixels of samplesPerPixel interleaved samples, rows
// padded to whole bytes; m maps user space to image space.  A singular m is
// undefinedresult before anything is read; a side above 500000 rangecheck.
void ColorImage(Graphics h, INT width, INT height, INT bitsPerSample, INT samplesPerPixel, Transformation m,
                IO::STREAM source, ImagerColor::ColorOperator op);

// The value map i of the encoding gives sample j (for tests).
ImagerColor::PixelEncoding GetPixelEncoding(Graphics h, INT count, INT bitsPerSample, BOOL reverse);

}  // namespace PSGraphicsRasterColorImage
