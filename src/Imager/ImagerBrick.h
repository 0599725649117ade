// Halftone bricks.  A screen is a lattice of cells; any lattice of integer
// device vectors is tiled by one rectangle of whole pixels, the brick, laid
// in bands of sSize lines, each band shifted along f by phase.  A Brick holds
// the thresholds of one brick: T(s, f + fSize) = T(s, f) and
// T(s + sSize, f + phase) = T(s, f), thresholds in [0, maxSample - 1].
#pragma once

#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "Rope.h"

namespace ImagerBrick {

using ImagerSample::SampleMap;
using ImagerTransformation::Transformation;

struct BrickRep {
  CARD maxSample;
  SampleMap sampleMap;  // box [0, 0, sSize, fSize]
  INT phase;            // 0 <= phase < fSize
  static constexpr const char *kTypeString = "ImagerBrick.BrickRep";
};
using Brick = BrickRep *;

struct BrickShape {
  INT sSize, fSize, phase;
};
struct BrickSpec {
  INT sSize, fSize, phase;
  Transformation m;  // filter space to device space
};

// A spot function of (x, y) in [-1, 1] x [-1, 1]; borrowed for one call.
using Filter = Rope::ProcRef<REAL(REAL x, REAL y)>;
// Maps [0, 1] to REAL; results are clamped to [0, 1].  NIL: none.
using TransferFunction = Rope::ProcRef<REAL(REAL t)>;

// The largest brick made: 2^24 samples.
constexpr int64_t kMaxBrickSamples = int64_t(1) << 24;

// The brick of the lattice of (s0, f0) and (s1, f1).  Both s components 0
// raise the arithmetic fault; parallel vectors give the checkerboard
// (1, 2, 1).
BrickShape BrickShapeFromDeltas(INT s0, INT f0, INT s1, INT f1);
// The brick of integer lattice vectors within the relative tolerance of the
// sides of [0, w] x [0, h] under m, enlarged to at least minPixels samples.
// A tolerance outside (0, 1) or a brick above 2^24 samples raises
// Imager.Error illegalArguments.
BrickSpec BrickSpecFromTransformedRectangle(REAL w, REAL h, Transformation m, REAL tolerance,
                                            CARD minPixels);
Brick BrickFromDotScreen(REAL pixelsPerDot, REAL degrees, REAL shape, REAL tolerance,
                         CARD minPixels, CARD maxSample, Transformation m,
                         TransferFunction transfer = nullptr);
Brick BrickFromFilter(BrickSpec spec, Filter filter, CARD maxSample,
                      TransferFunction transfer = nullptr);
// 8, 16 or 32 bits for thresholds below maxSample.
INT ThresholdBits(CARD maxSample);

}  // namespace ImagerBrick

void ZM_install_ImagerBrickImpl();
void ZM_run_ImagerBrickImpl();
