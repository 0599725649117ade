// Pens: convex polygons, symmetric about their centre, with vertices on the
// grid of half device units, digitised from an ellipse by the integer-lattice
// construction.  A Pen is immutable once made and shared freely; the last
// five pens made are cached.
#pragma once

#include "ImagerTransformation.h"
#include "Morva.h"
#include "Vector2.h"

namespace ImagerPen {

struct PenRep {
  VEC bounds;       // the largest |x| and |y| of the vertices
  REAL majorAxis;   // as made (after clamping), device units
  REAL minorAxis;
  REAL angle;       // degrees
  INT size;         // vertex count, even, at least 4
  VEC vertices[];   // counterclockwise from the lowest edge; v[i + n/2] = -v[i]
  static constexpr const char *kTypeString = "ImagerPen.PenRep";
};
using Pen = PenRep *;

// The pen of a circle of diameter strokeWidth seen through m, each device
// axis widened by thickening.
Pen MakeTransformedCircle(REAL strokeWidth, ImagerTransformation::Transformation m, VEC thickening);
// The pen of an ellipse with these full axes (device units), the major axis
// at theta degrees from the x axis.
Pen MakeEllipse(REAL majorAxis, REAL minorAxis, REAL theta);

}  // namespace ImagerPen

namespace ImagerPenExtras {
// As MakeTransformedCircle, each device axis also kept at least minimum.
ImagerPen::Pen MakeThickenedTransformedCircle(REAL strokeWidth,
                                              ImagerTransformation::Transformation m,
                                              VEC thickening, VEC minimum);
}  // namespace ImagerPenExtras

void ZM_install_ImagerPenImpl();
void ZM_run_ImagerPenImpl();
