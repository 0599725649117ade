// Affine maps of the plane: x' = a*x + b*y + c, y' = d*x + e*y + f, in single
// precision.  Every Transformation carries a form code that classifies its
// 2x2 part (forms 3 to 10 are the unit rotations and reflections, applied
// with exact unit coefficients) and its translation rounded to integers.
// Records are pointer-free and recycled through a small pool: a client must
// not use a Transformation after destroying it.
//
// Composition: "m then n" maps p to n(m(p)).  A Pre operation puts its new map
// before m, a Post operation after it; Apply operations change their first
// argument in place; the others work on a copy.  A NIL Transformation is the
// identity where an argument may be NIL.
#pragma once

#include "ImagerBox.h"
#include "Morva.h"
#include "SF.h"
#include "Vector2.h"

namespace ImagerTransformation {

struct TransformationRep {
  REAL a, b, c, d, e, f;
  INT tx, ty;                  // c and f rounded (0 when too large)
  uint32_t integerTranslation;  // both rounded
  CARD form;                   // 0..10, or kDestroyed
  static constexpr const char *kTypeString = "ImagerTransformation.TransformationRep";
};
static_assert(sizeof(TransformationRep) == 40, "ten words");
using Transformation = TransformationRep *;

constexpr CARD kDestroyed = 2147483647;

using Rectangle = ImagerBox::Rectangle;

// Bits 3..2 the direction of increasing s, bits 1..0 of increasing f:
// 0 towards -x, 1 towards +x, 2 towards +y, 3 towards -y.
using ScanMode = INT;

struct FactoredTransformation {
  REAL r1;  // degrees
  VEC s;
  REAL r2;  // degrees
  VEC t;
};

// Raised by Factor when its residual is too large; resuming goes on.
inline ZM::SignalOf<REAL> InexactFactor{"ImagerTransformation.InexactFactor"};
// Raised by Destroy of NIL, of a destroyed record or of a pooled one.
inline ZM::Error DestroyFault{"ImagerTransformation.DestroyFault"};

// Makers.
Transformation Create(REAL a, REAL b, REAL c, REAL d, REAL e, REAL f);
// Fills a record the caller owns (one on its stack, say) as Create makes
// one; such a record is never given to Destroy.
void Set(Transformation m, REAL a, REAL b, REAL c, REAL d, REAL e, REAL f);
void Destroy(Transformation m);
Transformation Copy(Transformation m);
Transformation Scale(REAL s);
Transformation Scale2(VEC s);
Transformation Rotate(REAL degrees);
Transformation Translate(VEC t);
Transformation SFToXY(ScanMode scanMode, INT sSize, INT fSize);
Transformation XYToSF(ScanMode scanMode, INT sSize, INT fSize);
Transformation Concat(Transformation m, Transformation n);
Transformation Cat(Transformation m1, Transformation m2 = nullptr, Transformation m3 = nullptr,
                   Transformation m4 = nullptr);
Transformation PreScale(Transformation m, REAL s);
Transformation PreScale2(Transformation m, VEC s);
Transformation PreRotate(Transformation m, REAL degrees);
Transformation PreTranslate(Transformation m, VEC t);
Transformation PostScale(Transformation m, REAL s);
Transformation PostScale2(Transformation m, VEC s);
Transformation PostRotate(Transformation m, REAL degrees);
Transformation PostTranslate(Transformation m, VEC t);
Transformation TranslateTo(Transformation m, VEC p);

// In place (m not NIL).
void ApplyPreConcat(Transformation m, Transformation n);
void ApplyPreScale(Transformation m, REAL s);
void ApplyPreScale2(Transformation m, VEC s);
void ApplyPreRotate(Transformation m, REAL degrees);
void ApplyPreTranslate(Transformation m, VEC t);
void ApplySFToXY(Transformation m, ScanMode scanMode, INT sSize, INT fSize);
void ApplyPostConcat(Transformation m, Transformation n);
void ApplyPostScale(Transformation m, REAL s);
void ApplyPostScale2(Transformation m, VEC s);
void ApplyPostRotate(Transformation m, REAL degrees);
void ApplyPostTranslate(Transformation m, VEC t);
void ApplyXYToSF(Transformation m, ScanMode scanMode, INT sSize, INT fSize);
void ApplyTranslateTo(Transformation m, VEC p);
void ApplyCat(Transformation m, Transformation m1, Transformation m2 = nullptr,
              Transformation m3 = nullptr, Transformation m4 = nullptr);
void ApplyInvert(Transformation m);

// Application.
VEC Transform(Transformation m, VEC p);
VEC TransformVec(Transformation m, VEC v);
VEC InverseTransform(Transformation m, VEC p);
VEC InverseTransformVec(Transformation m, VEC v);
VEC DRound(VEC v);
VEC RoundXY(Transformation m, VEC p);
VEC RoundXYVec(Transformation m, VEC v);
Rectangle TransformRectangle(Transformation m, Rectangle r);
Rectangle InverseTransformRectangle(Transformation m, Rectangle r);
BOOL EasyTransformation(Transformation m);
// The integer rectangle (x, y, w, h) through an easy m, clipped; a rectangle
// outside the clip gives an empty box on the nearest edge of the clip.  m not
// easy raises the bounds fault.
SFBox EasyTransformBox(Transformation m, INT x, INT y, INT w, INT h, SFBox clip);

// Analysis and comparison.
FactoredTransformation Factor(Transformation m);
Transformation Invert(Transformation m);
BOOL Singular(Transformation m);
BOOL Equal(Transformation m, Transformation n);
BOOL CloseEnough(Transformation m, Transformation n, REAL range);
BOOL CloseToTranslation(Transformation m, Transformation n, REAL range);
VEC SingularValues(Transformation m);
// (cos, sin) of an angle in degrees, exact at multiples of 90.
VEC CISDeg(REAL degrees);

// Testing: with TRUE, records are never pooled (every maker allocates).
void SetPoolDisabled(BOOL disabled);

}  // namespace ImagerTransformation

void ZM_install_ImagerTransformationImpl();
void ZM_run_ImagerTransformationImpl();
