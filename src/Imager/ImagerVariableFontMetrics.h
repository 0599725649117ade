// Variable font metrics: escapements that depend on the size a typeface is
// shown at, read from a ".vfm" text file beside its font file and applied
// by wrapping the typeface with the escapements interpolated for the size.
//
//   designSize 240 mica 480 mica
//   (0|101) 0.5 [0.6,0.1]      ; code 0x41: 0.5 at 240 micas, (0.6, 0.1) at 480
//   ... (0|132)                ; codes up to 0x5A the same
#pragma once

#include "IO.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "Morva.h"
#include "Rope.h"

namespace ImagerVariableFontMetrics {

// Escapements per design size (micas), ascending.
struct MetricsForSizeRep;
using MetricsForSize = MetricsForSizeRep *;

// each(code, size, escapement) records one value.
using EachProc = Rope::ProcRef<void(ImagerTypeface::ZChar code, REAL size, VEC escapement)>;
using Generator = Rope::ProcRef<void(EachProc each)>;

// The metrics of a ".vfm" stream; a malformed file raises the resumable
// Imager warning malformedFont and, resumed, answers NIL.
MetricsForSize GetMetricsForSize(IO::STREAM stream);
MetricsForSize BuildMetricsForSize(Generator generator);
// Attaches the metrics (and an empty size cache) to the typeface.
void ImposeMetrics(ImagerTypeface::Typeface typeface, MetricsForSize metrics);
// The typeface to show at the size the transformations give: a wrapper with
// interpolated escapements, or the typeface itself.
ImagerTypeface::Typeface SelectMetrics(ImagerTypeface::Typeface typeface,
                                       ImagerTransformation::Transformation charToDevice,
                                       ImagerTransformation::Transformation surfaceToDevice,
                                       VEC surfaceUnitsPerInch);

}  // namespace ImagerVariableFontMetrics

void ZM_install_ImagerVariableFontMetricsImpl();
void ZM_run_ImagerVariableFontMetricsImpl();
