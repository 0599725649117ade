// Integer device vectors and boxes in slow/fast coordinates: s counts scan
// lines, f positions along a scan line.  A box holds the pixels with
// min <= (s, f) < max; it is empty when min >= max on an axis, and no
// operation puts an empty box in order.
#pragma once

#include <algorithm>

#include "Morva.h"

struct SFVec {
  INT s, f;
};
struct SFBox {
  SFVec min, max;
};

namespace SF {

using Vec = SFVec;
using Box = SFBox;

// v unchanged; a negative component raises the arithmetic fault.
inline Vec NonNegative(Vec v) {
  if (v.s < 0 || v.f < 0) ZM_RaiseArithmeticFault();
  return v;
}
inline INT Wrap(int64_t v) { return static_cast<INT>(static_cast<uint32_t>(v)); }
inline Vec Neg(Vec v) { return {Wrap(-int64_t(v.s)), Wrap(-int64_t(v.f))}; }
inline Vec Add(Vec a, Vec b) { return {Wrap(int64_t(a.s) + b.s), Wrap(int64_t(a.f) + b.f)}; }
inline Vec Sub(Vec a, Vec b) { return {Wrap(int64_t(a.s) - b.s), Wrap(int64_t(a.f) - b.f)}; }
inline Vec Min(Vec a, Vec b) { return {std::min(a.s, b.s), std::min(a.f, b.f)}; }
inline Vec Max(Vec a, Vec b) { return {std::max(a.s, b.s), std::max(a.f, b.f)}; }
inline Vec Min3(Vec a, Vec b, Vec c) { return Min(Min(a, b), c); }
inline Vec Max3(Vec a, Vec b, Vec c) { return Max(Max(a, b), c); }
inline BOOL Eq(Vec a, Vec b) { return a.s == b.s && a.f == b.f; }
inline BOOL Nonempty(Box b) { return b.min.s < b.max.s && b.min.f < b.max.f; }
inline BOOL Empty(Box b) { return b.min.s >= b.max.s || b.min.f >= b.max.f; }
// May be empty, and is not put in order.
inline Box Intersect(Box a, Box b) { return {Max(a.min, b.min), Min(a.max, b.max)}; }
inline BOOL Disjoint(Box a, Box b) {
  return !(b.min.s < a.max.s && a.min.s < b.max.s && b.min.f < a.max.f && a.min.f < b.max.f);
}
inline INT SizeF(Box b) { return b.min.f < b.max.f ? Wrap(int64_t(b.max.f) - b.min.f) : 0; }
inline INT SizeS(Box b) { return b.min.s < b.max.s ? Wrap(int64_t(b.max.s) - b.min.s) : 0; }
inline Vec Size(Box b) { return {SizeS(b), SizeF(b)}; }
inline BOOL Inside(Box inner, Box outer) {
  return inner.min.s >= outer.min.s && inner.min.f >= outer.min.f &&
         inner.max.s <= outer.max.s && inner.max.f <= outer.max.f;
}
inline Box Displace(Box b, Vec v) { return {Add(b.min, v), Add(b.max, v)}; }
inline BOOL In(Vec v, Box b) {
  return b.min.s <= v.s && v.s < b.max.s && b.min.f <= v.f && v.f < b.max.f;
}

}  // namespace SF

void ZM_install_SFImpl();
void ZM_run_SFImpl();
