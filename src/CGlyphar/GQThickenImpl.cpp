// Thickening: every outline point moves along its outward normal, every stem
// edge outward, and the box, stem widths and font edges follow.  Amounts are
// 24.8 device units; the per-class displacement table holds one entry per
// direction of 3 degrees, offset so that bottom edges stay in place.

#include <cmath>

#include <algorithm>
#include <initializer_list>

#include "GQInternal.h"

namespace GQ {

// Entry k is the sine of 3k degrees for k from 0 to 30, so SinTable[10] is 0.5 for 30 degrees. The
// cosine comes from the same table read backwards, as SinTable[30 - k].
const double SinTable[31] = {
    0.0,          0.0523359562, 0.1045284633, 0.1564344650, 0.2079116908, 0.2588190451, 0.3090169944,
    0.3583679495, 0.4067366431, 0.4539904997, 0.5,          0.5446390350, 0.5877852523, 0.6293203910,
    0.6691306064, 0.7071067812, 0.7431448255, 0.7771459615, 0.8090169944, 0.8386705679, 0.8660254038,
    0.8910065242, 0.9135454576, 0.9335804265, 0.9510565163, 0.9659258263, 0.9781476007, 0.9876883406,
    0.9945218954, 0.9986295348, 1.0};
// Gains with 8 fraction bits, so 256 is 1.0. The index counts steps of 3 degrees away from a full
// reversal, and the entry is 256 / tan(1.5k degrees) held at 1536, which is 6.0. At k = 10 that
// gives 955.
const int32_t LoopGain[31] = {1536, 1536, 1536, 1536, 1536, 1536, 1536, 1381, 1204, 1066, 955,
                              864,  787,  722,  666,  618,  574,  536,  502,  471,  443,  417,
                              394,  372,  352,  333,  316,  299,  284,  269,  256};

namespace {
void Normalise(double x, double y, double out[2]) {
  const double l = std::sqrt(x * x + y * y);
  // A matrix that maps a direction to nothing gives that direction no push.
  if (!(l > 0)) {
    out[0] = out[1] = 0;
    return;
  }
  out[0] = x / l, out[1] = y / l;
}
// Rounds to the nearest multiple of 256, a whole unit, or of 128 when half is set: 330 becomes 256
// or 384. Unsigned arithmetic keeps a sum past the 32-bit range defined.
int32_t Round(int32_t v, bool half) {
  const uint32_t u = uint32_t(v);
  return int32_t(half ? (u + 64u) & ~127u : (u + 128u) & ~255u);
}
// Folds the low seven bits into 0..119, since 120 to 127 would run past the displacement table.
int32_t Dir(uint32_t d) { return int32_t(d & 0x7F) % 120; }
}  // namespace

// Entry j is the transformed normal at 3j degrees: the tangent goes through the matrix and is then
// turned a quarter. With the identity matrix, unit[k] is (cos 3k, sin 3k). Only half the circle is
// stored, as InitThickeningTable negates it for the rest. A mirroring matrix reverses the
// contours, so its signs are flipped to keep the normals outward.
void InitUnitVectors(Context *ctx, bool negativeDet) {
  double m0 = ctx->matrix.m[0], m1 = ctx->matrix.m[1], m3 = ctx->matrix.m[3], m4 = ctx->matrix.m[4];
  if (negativeDet) m0 = -m0, m1 = -m1, m3 = -m3, m4 = -m4;
  for (int k = 0; k < 30; k++) {
    const double s = SinTable[k], c = SinTable[30 - k];
    Normalise(m4 * c - m3 * s, m0 * s - m1 * c, ctx->unit[k]);
    Normalise(-(m4 * s + m3 * c), m0 * c + m1 * s, ctx->unit[30 + k]);
  }
  // The displacement tables are made from these vectors, so those built for the earlier matrix are
  // marked stale.
  for (uint8_t &b : ctx->tableBuilt) b = 0;
}

void CalculateThickening(Context *ctx, int32_t c, double det) {
  const RasterParams &p = ctx->params;
  const int32_t tx = Trunc(256.0 * p.xThicken), ty = Trunc(256.0 * p.yThicken);
  const int32_t nx = std::max(256, Trunc(256.0 * p.strokeLimit1)), ny = std::max(256, Trunc(256.0 * p.strokeLimit2));
  int32_t f = tx, g = ty;
  // With a threshold from the font hints, the amount grows until a stroke of hint4 units reaches
  // the stroke limit, itself at least one unit. If hint4 scales to 102, the amount is at least 256
  // - 102 = 154.
  if (ctx->hints.hint4 != -1) {
    const int32_t m = Trunc(ctx->hints.hint4 * 256.0 * CheckedSqrt(std::fabs(det)));
    f = int32_t(std::clamp<int64_t>(std::max<int64_t>(tx, int64_t(nx) - m), -(1 << 30), 1 << 30));
    g = int32_t(std::clamp<int64_t>(std::max<int64_t>(ty, int64_t(ny) - m), -(1 << 30), 1 << 30));
  }
  auto width = [](int16_t v) { return uint16_t(v) == 65535 ? 0 : int32_t(v); };
  int32_t vw = 0, hw = 0;
  const FontHints &h = ctx->hints;
  switch (c) {
    case 1: vw = width(h.stems1[1]), hw = width(h.stems2[1]); break;
    case 2: vw = width(h.stems1[0]), hw = width(h.stems2[0]); break;
    case 3: vw = width(h.stems1[2]), hw = width(h.stems2[2]); break;
    case 4: vw = width(h.stems1x[0]), hw = width(h.stems2x[0]); break;
    default: break;
  }
  const Matrix &m = ctx->matrix;
  // An axis-aligned matrix lets a stem of this class come out at a rounded width. A stem of 300
  // with an amount of 100 gives 400, which rounds to 512, and each side gets (512 - 300) / 2 =
  // 106. An xKind other than 1 takes the x extent from m[1] and the other stem direction.
  if (c >= 1 && c <= 4 && m.xKind != 0) {
    const int32_t t = Trunc(std::fabs(m.xKind == 1 ? m.m[0] * vw * 256.0 : m.m[1] * hw * 256.0));
    ctx->nominal[c][0] = Round(Wrap(int64_t(f) + t), (p.flags & kXHalfThicken) != 0);
    ctx->halfThick[c][0] = Wrap((int64_t(ctx->nominal[c][0]) - t) / 2);
  } else {
    ctx->nominal[c][0] = 999999;
    ctx->halfThick[c][0] = f / 2;
  }
  if (c >= 1 && c <= 4 && m.yKind != 0) {
    const int32_t t = Trunc(std::fabs(m.yKind == 1 ? m.m[4] * hw * 256.0 : m.m[3] * vw * 256.0));
    ctx->nominal[c][1] = Round(Wrap(int64_t(g) + t), (p.flags & kYHalfThicken) != 0);
    ctx->halfThick[c][1] = Wrap((int64_t(ctx->nominal[c][1]) - t) / 2);
  } else {
    ctx->nominal[c][1] = 999999;
    ctx->halfThick[c][1] = g / 2;
  }
}

// Needs halfThick from CalculateThickening and the vectors from InitUnitVectors. Entry 30 is added
// to every entry, so with an upright matrix the entry for straight down becomes -hy + hy = 0 and
// the one for straight up 2hy.
void InitThickeningTable(Context *ctx, int32_t c) {
  const int32_t hx = ctx->halfThick[c][0], hy = ctx->halfThick[c][1];
  int32_t(*t)[2] = ctx->thickTable[c];
  for (int k = 0; k < 60; k++) {
    t[k][0] = Trunc(hx * ctx->unit[k][0]);
    t[k][1] = Trunc(hy * ctx->unit[k][1]);
    t[k + 60][0] = -t[k][0];
    t[k + 60][1] = -t[k][1];
  }
  const int32_t fx = t[30][0], fy = t[30][1];
  ctx->thickOffset[c][0] = fx, ctx->thickOffset[c][1] = fy;
  for (int k = 0; k < 120; k++) t[k][0] += fx, t[k][1] += fy;
  ctx->tableBuilt[c] = 1;
}

// The box is moved before the outline, because the loop points below are held inside the thickened
// box.
void ThickenCharacter(Context *ctx, Scratch *s) {
  const int32_t c = s->glyphClass >= 0 && s->glyphClass <= 4 ? s->glyphClass : 0;
  if (!ctx->tableBuilt[c]) InitThickeningTable(ctx, c);
  const int32_t hx = ctx->halfThick[c][0], hy = ctx->halfThick[c][1];
  if (hx == 0 && hy == 0) return;
  const int32_t fx = ctx->thickOffset[c][0], fy = ctx->thickOffset[c][1];
  const int32_t(*t)[2] = ctx->thickTable[c];
  // A negative amount still widens the box by its magnitude, so the box has room for every
  // displacement the table can give.
  if (hx >= 0)
    s->xmin += uint32_t(Wrap(int64_t(fx) - hx)), s->xmax += uint32_t(Wrap(int64_t(fx) + hx));
  else
    s->xmin += uint32_t(Wrap(int64_t(fx) + hx)), s->xmax += uint32_t(Wrap(int64_t(fx) - hx));
  if (hy >= 0)
    s->ymin += uint32_t(Wrap(int64_t(fy) - hy)), s->ymax += uint32_t(Wrap(int64_t(fy) + hy));
  else
    s->ymin += uint32_t(Wrap(int64_t(fy) + hy)), s->ymax += uint32_t(Wrap(int64_t(fy) - hy));
  if (!s->outlineNotNeeded) {
    for (int32_t i = 0; i < s->nPts; i++) {
      Point &p = s->pts[i];
      const int32_t d = Dir(p.dir);
      p.x += uint32_t(t[d][0]), p.y += uint32_t(t[d][1]);
    }
    // Loop points: pushed along the perpendicular of their direction, gained
    // by the sharpness of the loop, but not past their neighbour or the box.
    for (int32_t i = 1; i + 1 < s->nPts; i++) {
      Point &P = s->pts[i];
      if (P.kind != 1) continue;
      Point &N = s->pts[i + 1];
      const Point &R = s->pts[i - 1];
      const int32_t a = Dir(P.dir), b = Dir(N.dir);
      // Turn is the change of direction in steps of 3 degrees, and k its distance from 60, a full
      // reversal. With a = 0 and b = 50, k is 10, pp is 30 and np is 20. Beyond k = 30 the corner
      // is blunter than a right angle and the points stay.
      const int32_t turn = ((b - a) % 120 + 120) % 120;
      int32_t pp, np, k;
      if (turn < 60)
        pp = (a + 30) % 120, np = (b + 90) % 120, k = 60 - turn;
      else
        pp = (a + 90) % 120, np = (b + 30) % 120, k = turn - 60;
      if (k > 30) continue;
      const int32_t G = LoopGain[k];
      auto move = [&](uint32_t &v, uint32_t ref, int32_t d, uint32_t lo, uint32_t hi) {
        // A push towards the reference is multiplied by the gain but stops at it: from 1000
        // towards 1200 with d = 40 and G = 955, the step is 149. A push away from it goes ungained
        // and stops at the box.
        if ((v <= ref) == (d >= 0)) {
          const int32_t step = int32_t((int64_t(G) * d) >> 8);
          const uint32_t nv = v + uint32_t(step);
          v = d >= 0 ? std::min(nv, ref) : std::max(nv, ref);
        } else {
          const uint32_t nv = v + uint32_t(d);
          v = d >= 0 ? std::min(nv, hi) : std::max(nv, lo);
        }
      };
      // The table entries include the class offset, which the first loop has already applied, so
      // it is taken off here. N is limited by P, so P has to move first.
      move(P.x, R.x, t[pp][0] - fx, s->xmin, s->xmax);
      move(P.y, R.y, t[pp][1] - fy, s->ymin, s->ymax);
      move(N.x, P.x, t[np][0] - fx, s->xmin, s->xmax);
      move(N.y, P.y, t[np][1] - fy, s->ymin, s->ymax);
    }
  }
  const bool widths = s->always1 != 0;
  // The x lists hold horizontal edges and so follow hy and fy, while the y lists follow hx and fx.
  // The top bit of the kind selects the edge that moves by the offset less the half amount; the
  // other edge moves by the sum, and widths grow by twice the half amount.
  for (int32_t i = 0; i < s->nX; i++) {
    s->xPos[i] += uint32_t((s->xKind[i] & 0x80000000u) ? Wrap(int64_t(fy) - hy) : Wrap(int64_t(fy) + hy));
    if (widths) s->xWid[i] = Wrap(int64_t(s->xWid[i]) + 2 * int64_t(hy));
  }
  for (int32_t i = 0; i < s->sw[1].count; i++) s->sw[1].w[i] = Wrap(int64_t(s->sw[1].w[i]) + 2 * int64_t(hy));
  for (int32_t i = 0; i < s->nY; i++) {
    s->yPos[i] += uint32_t((s->yKind[i] & 0x80000000u) ? Wrap(int64_t(fx) - hx) : Wrap(int64_t(fx) + hx));
    if (widths) s->yWid[i] = Wrap(int64_t(s->yWid[i]) + 2 * int64_t(hx));
  }
  for (int32_t i = 0; i < s->sw[0].count; i++) s->sw[0].w[i] = Wrap(int64_t(s->sw[0].w[i]) + 2 * int64_t(hx));
  if (c != 4) {
    for (int32_t i = 0; i < s->fe[1].count; i++)
      s->fe[1].pos[i] += uint32_t((s->fe[1].kind[i] & 0x80000000u) ? Wrap(int64_t(fy) - hy) : Wrap(int64_t(fy) + hy));
    for (int32_t i = 0; i < s->fe[0].count; i++)
      s->fe[0].pos[i] += uint32_t((s->fe[0].kind[i] & 0x80000000u) ? Wrap(int64_t(fx) - hx) : Wrap(int64_t(fx) + hx));
  }
}

}  // namespace GQ
