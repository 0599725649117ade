// VEC: a point or displacement of two REALs; all arithmetic in single
// precision, values passed and returned by value.
#pragma once

#include "Morva.h"
#include "RealFns.h"

namespace Vector2 {

struct VEC {
  REAL x, y;
};

inline VEC Add(VEC a, VEC b) { return {a.x + b.x, a.y + b.y}; }
inline VEC Sub(VEC a, VEC b) { return {a.x - b.x, a.y - b.y}; }
// Sign bits inverted: (0, 0) gives (-0, -0).
inline VEC Neg(VEC a) { return {-a.x, -a.y}; }
inline VEC Mul(VEC a, REAL s) { return {a.x * s, a.y * s}; }
inline VEC Div(VEC a, REAL s) { return {a.x / s, a.y / s}; }
inline VEC MulC(VEC a, VEC b) { return {a.x * b.x, a.y * b.y}; }
inline VEC DivC(VEC a, VEC b) { return {a.x / b.x, a.y / b.y}; }
inline REAL Dot(VEC a, VEC b) { return a.x * b.x + a.y * b.y; }
inline REAL Cross(VEC a, VEC b) { return a.x * b.y - a.y * b.x; }
inline REAL Square(VEC a) { return a.x * a.x + a.y * a.y; }
inline REAL Length(VEC a) { return RealFns::SqRt(Square(a)); }
// No test for the zero vector: (0, 0) gives NaNs.
inline VEC Unit(VEC a) {
  REAL l = Length(a);
  return {a.x / l, a.y / l};
}

}  // namespace Vector2

using VEC = Vector2::VEC;

void ZM_install_Vector2Impl();
void ZM_run_Vector2Impl();
