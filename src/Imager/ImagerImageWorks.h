// Sampled images drawn from storage the caller holds (a pixel map, or one
// sample map of interleaved pixels) or read band by band from streams.  Each
// draw wraps the storage in a pixel array of this module, makes it a sampled
// colour and masks the image's rectangle through the device; afterwards the
// device's colour is black.
//
// m maps image coordinates (line s as x, sample f as y) to view coordinates;
// viewToDevice maps view to device.
#pragma once

#include "IO.h"
#include "ImagerColor.h"
#include "ImagerDevice.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "List.h"

namespace ImagerImageWorks {

using ImagerColor::ColorOperator;
using ImagerDevice::Device;
using ImagerPixel::PixelMap;
using ImagerPixelArray::PixelArray;
using ImagerSample::SampleMap;
using ImagerTransformation::Transformation;

// The part box of an image held as one sample map per separation.
void DrawBufferedImage(Device device, PixelMap buffer, SFBox box, ColorOperator colorOperator,
                       Transformation m, Transformation viewToDevice);
// The same for an image held as one map whose lines carry the samples of
// each pixel side by side; box counts pixels.
void DrawInterleavedImage(Device device, SampleMap map, INT samplesPerPixel, SFBox box,
                          ColorOperator colorOperator, Transformation m,
                          Transformation viewToDevice);
// An image of sSize lines of fSize pixels whose samples (bitsPerSample
// 1..32, samplesPerPixel 1..4) arrive on streams: one per separation, or
// one interleaved stream; each line padded to a multiple of mod bits.
// Another shape raises RuntimeError's unnamed error; mod below 1 the
// arithmetic fault.  A stream that ends early ends the image there.
void StreamImage(Device device, INT sSize, INT fSize, INT bitsPerSample, INT samplesPerPixel,
                 INT mod, Transformation m, Transformation viewToDevice,
                 ColorOperator colorOperator, List::LIST streams);

}  // namespace ImagerImageWorks

namespace ImagerImageWorksPrivate {

using namespace ImagerImageWorks;
using ImagerSample::Word;

// The line cache of an interleaved array: one whole map line.
struct LineCacheRep {
  INT line;
  ImagerSample::SampleBuffer buffer;
  static constexpr const char *kTypeString = "ImagerImageWorks.LineCacheRep";
};
using LineCache = LineCacheRep *;

// Padded arrays: pad margin samples on every side repeat the nearest edge.
PixelArray MakeBufferedPixelArray(PixelMap buffer, INT pad);
PixelArray MakeInterleavedPixelArray(SampleMap map, INT samplesPerPixel, INT pad, LineCache cache);
// An array of the given size over the pixel map itself, with transformation m.
PixelArray LocalPixelMap(PixelMap pixelMap, SFVec size, Transformation m);
void DrawPixelArray(Device device, PixelArray pa, SFBox box, ColorOperator colorOperator,
                    Transformation m, Transformation viewToDevice);

INT ChooseBandSize(INT sSize, INT fSize, INT bitsPerSample, INT samplesPerPixel);
// The lines of overlap between bands; never more than limit.
INT ChooseOverlap(Device device, Transformation t, INT mod, INT limit);
Word ReplicatePixel(Word value, INT bits);

// The switch cells, read at every use.
struct Switches {
  INT *bandSize;
  BOOL *reportCalls, *reportBands, *padSlow, *padFast, *alwaysPad;
};
extern Switches switches;
void EnsureStarted();
ImagerColor::Color Black();

// Writes label and [[sMin, fMin], [sMax, fMax]].
void PutBox(IO::STREAM stream, ROPE label, SFBox box);
// The process's "StdOut" property when it is a stream, else NIL.
IO::STREAM GetDebug();

}  // namespace ImagerImageWorksPrivate

void ZM_install_ImagerImageWorksImpl();
void ZM_run_ImagerImageWorksImpl();
