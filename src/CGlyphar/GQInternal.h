// Helpers shared by the modules of the scaler core.
#pragma once

#include <cmath>
#include <cstdint>

#include "GQCore.h"

namespace GQ {

// (int)(v), truncated toward zero, saturating at +-2^30 instead of undefined
// outside the 32-bit range (hostile fonts and matrices reach it); a sum of
// two such values stays in range.
inline int32_t Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 1073741823.0) return 1073741823;
  if (v <= -1073741823.0) return -1073741823;
  return int32_t(v);
}
// 32-bit sums that wrap, as the device arithmetic is defined.
inline int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// A font-unit value through one matrix element: (int)(m * v * 256).
inline int32_t Fx(double m, int32_t v) { return Trunc(m * double(v) * 256.0); }

// One group's view of an edge set of the scratch record.
struct EdgeSet {
  int32_t n;
  uint32_t *pos;
  int32_t *wid;
  uint32_t *kind;
  int32_t *cnt, *posI, *widI, *kindI;
};
inline EdgeSet YEdges(const Scratch *s) {
  return {s->nY, s->yPos, s->yWid, s->yKind, s->yCnt, s->yPosI, s->yWidI, s->yKindI};
}
inline EdgeSet XEdges(const Scratch *s) {
  return {s->nX, s->xPos, s->xWid, s->xKind, s->xCnt, s->xPosI, s->xWidI, s->xKindI};
}
inline void SetYEdges(Scratch *s, const EdgeSet &e) {
  s->nY = e.n, s->yPos = e.pos, s->yWid = e.wid, s->yKind = e.kind;
  s->yCnt = e.cnt, s->yPosI = e.posI, s->yWidI = e.widI, s->yKindI = e.kindI;
}
inline void SetXEdges(Scratch *s, const EdgeSet &e) {
  s->nX = e.n, s->xPos = e.pos, s->xWid = e.wid, s->xKind = e.kind;
  s->xCnt = e.cnt, s->xPosI = e.posI, s->xWidI = e.widI, s->xKindI = e.kindI;
}

// Biased device value to a pixel number.
inline int32_t PixelOf(uint32_t v) { return int32_t((v + 128u) >> 8) - 0x800000; }

}  // namespace GQ
