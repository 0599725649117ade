// Pixels of several samples.  A pixel buffer holds one line of pixels as one
// sample buffer per component; a pixel map holds a rectangle of pixels as one
// sample map per component (a separation), all over one box.  Resample walks
// the destination pixels of a set of boxes, finds the source position of each
// through the inverse of a transformation (the source repeats in both
// directions), and delivers the pixels line by line.
#pragma once

#include "Atom.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "Rope.h"
#include "SF.h"

namespace ImagerPixel {

using ImagerSample::SampleBuffer;
using ImagerSample::SampleMap;
using ImagerTransformation::Transformation;

struct PixelBufferRep {
  INT length;
  INT samplesPerPixel;
  SampleBuffer layers[];  // samplesPerPixel
  static constexpr const char *kTypeString = "ImagerPixel.PixelBufferRep";
};
using PixelBuffer = PixelBufferRep *;

// propList carries what holders of a map agree on: "Owner" (who may give
// its sample maps back to the scratch pool), "nonK" on a contone page.
struct PixelMapRep {
  Atom::PropList propList;
  SFBox box;
  INT samplesPerPixel;
  SampleMap layers[];  // samplesPerPixel, each of the map's box
  static constexpr const char *kTypeString = "ImagerPixel.PixelMapRep";
};
using PixelMap = PixelMapRep *;

// The Imager switch that allows Resample's 8-bit point-sampling path.
constexpr INT kFast8Switch = 4;

// samplesPerPixel new sample buffers of the given length; the record of
// scratch is reused when its samplesPerPixel matches.
PixelBuffer NewPixels(INT samplesPerPixel, INT length, PixelBuffer scratch = nullptr);
PixelBuffer ObtainScratchPixels(INT samplesPerPixel, INT length);
void ReleaseScratchPixels(PixelBuffer pixels);
void DoWithScratchPixels(INT samplesPerPixel, INT length,
                         Rope::ProcRef<void(PixelBuffer pixels)> action);
// Layer i gets the fewest of 1, 2, 4, 8, 16, 32 bits that hold maxSample(i).
PixelMap NewPixelMap(INT samplesPerPixel, SFBox box, Rope::ProcRef<CARD(INT layer)> maxSample);
INT BitsForMaxSample(CARD maxSample);
// The leading non-NIL maps, which must share one box; a map after a NIL
// raises the bounds fault.
PixelMap MakePixelMap(SampleMap s0 = nullptr, SampleMap s1 = nullptr, SampleMap s2 = nullptr,
                      SampleMap s3 = nullptr, SampleMap s4 = nullptr);
void GetPixels(PixelMap self, SFVec initIndex, SFVec delta, PixelBuffer pixels, INT start,
               INT count);
void PutPixels(PixelMap self, SFVec initIndex, SFVec delta, PixelBuffer pixels, INT start,
               INT count, ImagerSample::Function function = 0);

using BoxAction = ImagerSample::BoxAction;
using BoxGenerator = ImagerSample::BoxGenerator;
// Called once per destination line of every box: pixels holds the line's
// samples, min its first pixel.  The buffer is valid during the call only.
using ResampleAction = Rope::ProcRef<void(PixelBuffer pixels, SFVec min)>;
// m maps the map's (s, f) space to the destination; the boxes must lie
// inside bounds.  A singular m does nothing; a source of 32768 or more in
// either size, or an empty one, raises the bounds fault (the arithmetic
// fault when interpolating).
void Resample(PixelMap self, Transformation m, BOOL interpolate, BoxGenerator boxes, SFBox bounds,
              ResampleAction action);

// The 16.16 form of x reduced modulo size (0 for size 0); a value that
// cannot be reduced raises the bounds fault.
INT Fix16(REAL x, INT size);
// The 32.32 form of x reduced modulo size, as Resample walks its source.
int64_t Fix32(REAL x, INT size);

}  // namespace ImagerPixel

void ZM_install_ImagerPixelImpl();
void ZM_run_ImagerPixelImpl();
