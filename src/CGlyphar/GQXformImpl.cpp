// Edge transformation and the scaler's utilities: points, escapement, box,
// stem edges, font edges (alignment zones) and standard widths into device
// space; directory searches, Bezier extremes, matrices, binary fractions and
// the supplementary Pi fonts.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "GQInternal.h"

namespace GQ {

ProcessState &State() {
  static ProcessState state;  // all zero: nothing runs at start-up
  return state;
}

namespace {
// The handler is optional, and control returns here after it, so the callers below still have to
// supply a usable result.
void DomainError() {
  if (State().mathError) State().mathError();
}
}  // namespace

double CheckedSqrt(double v) {
  // v == v is false only for NaN. Negative and NaN input is reported and then yields 0.
  if (v < 0 || !(v == v)) DomainError();
  return v > 0 ? std::sqrt(v) : 0.0;
}
double CheckedAcos(double v) {
  if (!(v == v)) {
    DomainError();
    return 0.0;
  }
  // Clamping absorbs rounding in a quotient such as 1.0000000002, which would otherwise give NaN.
  // Out-of-range input is therefore not reported.
  return std::acos(v < -1.0 ? -1.0 : v > 1.0 ? 1.0 : v);
}
double CheckedAtan2(double y, double x) {
  if (!(y == y) || !(x == x)) {
    DomainError();
    return 0.0;
  }
  return std::atan2(y, x);
}

// Kind 1 means the device axis depends only on its own font axis, 2 only on the other one, 0 on
// both or neither. For rows (0, -1) and (1, 0) both kinds are 2, with xFlip set and yFlip clear.
void SetKinds(Matrix *m) {
  const double *a = m->m;
  m->xKind = (a[1] == 0 && a[0] != 0) ? 1 : (a[0] == 0 && a[1] != 0) ? 2 : 0;
  m->xFlip = (m->xKind == 2 ? a[1] : a[0]) < 0;
  m->yKind = (a[3] == 0 && a[4] != 0) ? 1 : (a[4] == 0 && a[3] != 0) ? 2 : 0;
  m->yFlip = (m->yKind == 2 ? a[3] : a[4]) < 0;
}

// Offsets become integers with 8 fractional bits, while the coefficients stay double. Kinds and
// flips are copied, not derived, so SetKinds must have run on m.
void MakeXform(const Matrix *m, Xform *x) {
  x->m0 = m->m[0], x->m1 = m->m[1], x->m3 = m->m[3], x->m4 = m->m[4];
  x->m2 = Trunc(m->m[2] * 256.0);
  x->m5 = Trunc(m->m[5] * 256.0);
  x->xKind = m->xKind, x->xFlip = m->xFlip, x->yKind = m->yKind, x->yFlip = m->yFlip;
}

// Toggles the top bit, which tells on which side of the edge the stem lies. A mirrored axis needs
// this; a second call restores the kinds.
void SwapEdges(uint32_t *kinds, int32_t count) {
  for (int32_t i = 0; i < count; i++) kinds[i] ^= 0x80000000u;
}

// Zones are font y positions, so they reach device x (direction 1) only with x kind 2 and device y
// (direction 0) only with y kind 1. In the other cases the result is an empty table.
void TransformFontEdges(const Xform *r, int32_t direction, const FontEdgeTable *src, FontEdgeTable *out) {
  double f;
  int32_t off;
  bool flip;
  if (direction == 1 && r->xKind == 2) {
    f = r->m1, off = r->m2, flip = r->xFlip;
  } else if (direction == 0 && r->yKind == 1) {
    f = r->m4, off = r->m5, flip = r->yFlip;
  } else {
    out->count = 0;
    return;
  }
  const int32_t n = src->count < 0 ? 0 : src->count > 12 ? 12 : src->count;
  for (int32_t i = 0; i < n; i++) {
    // Source positions are read as signed and unbiased, while the output carries kBias, so an
    // output table must not be passed in again as a source. The sum is unsigned so that it wraps
    // instead of overflowing.
    out->pos[i] = uint32_t(Fx(f, int32_t(src->pos[i]))) + uint32_t(off) + kBias;
    out->kind[i] = src->kind[i];
  }
  if (flip) SwapEdges(out->kind, n);
  out->count = n;
}

void TransformContextFontEdges(Context *ctx) {
  const int32_t n = ctx->hints.nZones[0];
  if (n <= 0) {
    for (auto &t : ctx->fontEdges) t.count = 0;
    return;
  }
  FontEdgeTable &z = ctx->fontEdges[0];
  z.count = n > 12 ? 12 : n;
  // Zones up to and including the first reference of 0 count as bottom zones, so order matters:
  // -200, 0, 500 gives bottom, bottom, top. FilterFontEdges repeats this rule and must stay in
  // step.
  bool bottom = true;
  for (int32_t i = 0; i < z.count; i++) {
    z.pos[i] = uint32_t(int32_t(ctx->hints.zones[0][i]));
    z.kind[i] = bottom ? 0xC0000000u : 0x40000000u;
    if (ctx->hints.zones[0][i] == 0) bottom = false;
  }
  Xform r;
  MakeXform(&ctx->matrix, &r);
  // Table 0 keeps font units; 1 and 2 hold device x and device y. A filled table has the same
  // indices as table 0, which FilterFontEdges relies on.
  TransformFontEdges(&r, 1, &z, &ctx->fontEdges[1]);
  TransformFontEdges(&r, 0, &z, &ctx->fontEdges[2]);
}

namespace {
void ScaleWidths(StemWidthTable *t, int32_t n, const int32_t *w, double f, bool flip) {
  // The flip flag means f is negative, so negating it keeps widths positive: f = -0.5 and width 80
  // give 40 * 256 = 10240.
  if (flip) f = -f;
  t->count = n < 0 ? 0 : n > 12 ? 12 : n;
  for (int32_t i = 0; i < t->count; i++) t->w[i] = Trunc(f * double(w[i]) * 256.0);
}
}  // namespace

void TransformContextStemWidths(Context *ctx) {
  const Matrix &m = ctx->matrix;
  const FontHints &h = ctx->hints;
  if (m.xKind == 1)
    ScaleWidths(&ctx->stemWidths[0], h.nStdV, h.stdV, m.m[0], m.xFlip);
  else if (m.xKind == 2)
    ScaleWidths(&ctx->stemWidths[0], h.nStdH, h.stdH, m.m[1], m.xFlip);
  else
    ctx->stemWidths[0].count = 0;
  if (m.yKind == 1)
    ScaleWidths(&ctx->stemWidths[1], h.nStdH, h.stdH, m.m[4], m.yFlip);
  else if (m.yKind == 2)
    ScaleWidths(&ctx->stemWidths[1], h.nStdV, h.stdV, m.m[3], m.yFlip);
  else
    ctx->stemWidths[1].count = 0;
}

// Selects the zones that a stem edge of this glyph touches. The test uses font units, the copied
// entries come from the table passed in, so it must run before TransformEdges replaces the edges.
void FilterFontEdges(const Context *ctx, const Scratch *s, const FontEdgeTable *table, FontEdgeTable *out) {
  const FontEdgeTable &z = ctx->fontEdges[0];
  out->count = 0;
  bool bottom = true;
  for (int32_t i = 0; i < z.count; i++) {
    const int32_t ref = int32_t(z.pos[i]), over = ctx->hints.zones[1][i];
    const bool isBottom = bottom;
    if (ref == 0) bottom = false;
    const int32_t lo = std::min(ref, over), hi = std::max(ref, over);
    bool keep = false;
    for (int32_t e = 0; e < s->nX && !keep; e++) {
      const int32_t p = int32_t(s->xPos[e]), w = s->xWid[e];
      const bool above = (s->xKind[e] & 0x80000000u) != 0;  // the stem lies above the edge
      // Bottom zones test the stem's lower side, top zones its upper side. An edge at 480 with
      // width 40 and the stem above is tested at 520 for a top zone, and a zone from 500 to 520
      // keeps it, as both limits are inclusive.
      const int32_t edge = isBottom ? (above ? p : p - w) : (above ? p + w : p);
      keep = edge >= lo && edge <= hi;
    }
    if (keep && out->count < 12) {
      out->pos[out->count] = table->pos[i];
      out->kind[out->count] = table->kind[i];
      out->count++;
    }
  }
}

// The box is ordered x min, x max, y min, y max. It goes in signed and comes out biased, and all
// four corners are mapped because rotation or a flip can make any of them extreme.
void Pix_XformBBox(uint32_t box[4], const Xform *r) {
  const int32_t xs[2] = {int32_t(box[0]), int32_t(box[1])}, ys[2] = {int32_t(box[2]), int32_t(box[3])};
  uint32_t x0 = UINT32_MAX, x1 = 0, y0 = UINT32_MAX, y1 = 0;
  for (int32_t x : xs)
    for (int32_t y : ys) {
      const uint32_t dx = uint32_t(Fx(r->m0, x)) + uint32_t(Fx(r->m1, y)) + uint32_t(r->m2) + kBias;
      const uint32_t dy = uint32_t(Fx(r->m3, x)) + uint32_t(Fx(r->m4, y)) + uint32_t(r->m5) + kBias;
      x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
    }
  box[0] = x0, box[1] = x1, box[2] = y0, box[3] = y1;
}

namespace {
void TransformEdgeSet(EdgeSet &e, double f, int32_t off, bool flip, bool widths) {
  for (int32_t i = 0; i < e.n; i++) e.pos[i] = uint32_t(Fx(f, int32_t(e.pos[i]))) + uint32_t(off) + kBias;
  if (flip) SwapEdges(e.kind, e.n);
  if (widths) {
    const double g = flip ? -f : f;
    for (int32_t i = 0; i < e.n; i++) e.wid[i] = Fx(g, e.wid[i]);
  }
}
void ClearEdgeSet(EdgeSet &e, int32_t groups) {
  e.n = 0;
  for (int32_t g = 0; g < groups; g++) e.cnt[g] = 0;
}
}  // namespace

void TransformEdges(Scratch *s, const Xform *r) {
  // Both sets are read before either is stored, since a quarter turn exchanges them.
  const EdgeSet oldY = YEdges(s), oldX = XEdges(s);
  const bool widths = s->always1 != 0;
  // Device x takes the y edges (font x) for x kind 1, the x edges for kind 2;
  // device y the x edges (font y) for y kind 1, the y edges for kind 2.
  bool yOk = r->xKind == 1 || r->xKind == 2, xOk = r->yKind == 1 || r->yKind == 2;
  // Kinds 1 and 1 keep each list in place; kinds 2 and 2 swap them. Kinds 0 and 2 would both pick
  // the y edges, so the cleared device x side is given the x edges instead.
  bool ySrcIsX = r->xKind == 2, xSrcIsX = r->yKind != 2;
  if (ySrcIsX == xSrcIsX) {
    // One list cannot serve both axes (a cleared axis, or a singular matrix,
    // which InitRasterize refuses): the cleared side takes the other list.
    if (!yOk) {
      ySrcIsX = !xSrcIsX;
    } else {
      if (xOk) yOk = false, ySrcIsX = !xSrcIsX;
      else xSrcIsX = !ySrcIsX;
    }
  }
  EdgeSet ny = ySrcIsX ? oldX : oldY, nx = xSrcIsX ? oldX : oldY;
  if (yOk)
    TransformEdgeSet(ny, r->xKind == 1 ? r->m0 : r->m1, r->m2, r->xFlip, widths);
  else {
    ClearEdgeSet(ny, s->groups);
    s->nSpecial = 0;
  }
  if (xOk)
    TransformEdgeSet(nx, r->yKind == 1 ? r->m4 : r->m3, r->m5, r->yFlip, widths);
  else
    ClearEdgeSet(nx, s->groups);
  SetYEdges(s, ny);
  SetXEdges(s, nx);
}

void TransformNormals(Scratch *s, const Xform *r, const Matrix *c) {
  const double *cm = c->m;
  if (r->m0 == cm[0] && r->m1 == cm[1]) return;
  const double a = CheckedSqrt(std::fabs(cm[0] * cm[4] - cm[1] * cm[3]));
  if (a == 0) return;
  // Each scale is a ratio between the two matrices times a, so dividing r's coefficient by it
  // leaves the magnitude of the context's own. The angles then differ through signs, not through
  // size.
  const double xs = std::fabs(cm[0] != 0 ? r->m0 / cm[0] * a : (cm[1] != 0 ? r->m1 / cm[1] * a : 0));
  const double ys = std::fabs(cm[3] != 0 ? r->m3 / cm[3] * a : (cm[4] != 0 ? r->m4 / cm[4] * a : 0));
  // Both scales are divisors below.
  if (xs == 0 || ys == 0) return;
  int32_t e = int32_t(CheckedAcos(cm[0] / a) * 180.0 / M_PI);
  if (cm[3] < 0) e = 360 - e;
  int32_t f = int32_t(CheckedAcos(r->m0 / xs) * 180.0 / M_PI);
  if (r->m3 < 0) f = 360 - f;
  if (r->m0 / xs == cm[0] / a && r->m3 / ys == cm[3] / a) return;
  for (int32_t i = 0; i < s->nPts; i++) {
    const int32_t d = int32_t(s->pts[i].dir & 0x7F);
    // Directions are steps of 3 degrees, 120 to the circle. With e = 0 and f = 180, direction 10
    // becomes (30 + 180) / 3 = 70. Bits above the low seven are dropped.
    s->pts[i].dir = uint32_t(((((3 * d + f - e + 360) % 360) + 360) % 360) / 3);
  }
}

// Zone filtering has to come before TransformEdges, because it compares the untransformed x edges
// with font-unit zones.
void TransformCharacter(const Context *ctx, Scratch *s, const Xform *r, const BuildState *job) {
  if (!s->outlineNotNeeded) {
    for (int32_t i = 0; i < s->nPts; i++) {
      Point &p = s->pts[i];
      const int32_t x = int32_t(p.x), y = int32_t(p.y);
      p.x = uint32_t(Fx(r->m0, x)) + uint32_t(Fx(r->m1, y)) + uint32_t(r->m2) + kBias;
      p.y = uint32_t(Fx(r->m3, x)) + uint32_t(Fx(r->m4, y)) + uint32_t(r->m5) + kBias;
    }
  }
  // The escapement is a vector, so it gets neither offset nor bias. Both old values are saved
  // because the second row needs the original escX.
  const int32_t ex = s->escX, ey = s->escY;
  s->escX = int32_t(uint32_t(Fx(r->m0, ex)) + uint32_t(Fx(r->m1, ey)));
  s->escY = int32_t(uint32_t(Fx(r->m3, ex)) + uint32_t(Fx(r->m4, ey)));
  s->fe[0].count = s->fe[1].count = 0;
  if (s->glyphClass != 4 && ctx->fontEdges[0].count > 0) {
    // The context's device tables were built with the context matrix. A component may come with a
    // different r, so its zones are filtered in font units and then mapped through r.
    const bool component = job && job->composite;
    if (r->yKind == 1) {
      if (component) {
        FontEdgeTable f;
        FilterFontEdges(ctx, s, &ctx->fontEdges[0], &f);
        TransformFontEdges(r, 0, &f, &s->fe[1]);
      } else {
        FilterFontEdges(ctx, s, &ctx->fontEdges[2], &s->fe[1]);
      }
    }
    if (r->xKind == 2) {
      if (component) {
        FontEdgeTable f;
        FilterFontEdges(ctx, s, &ctx->fontEdges[0], &f);
        TransformFontEdges(r, 1, &f, &s->fe[0]);
      } else {
        FilterFontEdges(ctx, s, &ctx->fontEdges[1], &s->fe[0]);
      }
    }
  }
  s->sw[0] = ctx->stemWidths[0];
  s->sw[1] = ctx->stemWidths[1];
  TransformEdges(s, r);
  if (!s->outlineNotNeeded) TransformNormals(s, r, &ctx->matrix);
  uint32_t box[4] = {s->xmin, s->xmax, s->ymin, s->ymax};
  Pix_XformBBox(box, r);
  s->xmin = box[0], s->xmax = box[1], s->ymin = box[2], s->ymax = box[3];
}

// Widens the range already in mn and mx, so the caller must initialise them and can accumulate
// several curves.
void BezMinMax(int32_t p0, int32_t p1, int32_t p2, int32_t p3, double *mn, double *mx) {
  auto take = [&](double v) {
    if (v < *mn) *mn = v;
    if (v > *mx) *mx = v;
  };
  take(p0), take(p3);
  const double b = 3.0 * (double(p1) - p0), k = 3.0 * (double(p2) - 2.0 * p1 + p0),
               e = double(p3) - 3.0 * p2 + 3.0 * p1 - p0;
  auto at = [&](double t) {
    if (t > 0 && t < 1) take(((e * t + k) * t + b) * t + p0);
  };
  // Without a cubic term the derivative is linear. Points 0, 100, 100, 0 give b = 300 and k =
  // -300, so t = 0.5 and the maximum is 75, not the control value 100.
  if (e == 0) {
    if (k != 0) at(-b / (2 * k));
    return;
  }
  // The derivative is 3et² + 2kt + b; halving its middle term gives this reduced discriminant. A
  // negative value means no turning point, so the end points suffice.
  const double disc = k * k - 3 * e * b;
  if (disc < 0) return;
  const double sq = std::sqrt(disc);
  at((-k + sq) / (3 * e));
  at((-k - sq) / (3 * e));
}

void MetricsTransformBoundingBox(double box[4], const Matrix *m) {
  double x0 = 1e10, x1 = -1e10, y0 = 1e10, y1 = -1e10;
  for (double x : {box[0], box[1]})
    for (double y : {box[2], box[3]}) {
      const double dx = m->m[0] * x + m->m[1] * y + m->m[2], dy = m->m[3] * x + m->m[4] * y + m->m[5];
      x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
    }
  box[0] = x0, box[1] = x1, box[2] = y0, box[3] = y1;
}

void ScaleMatrix(Matrix *out, double factor, const Matrix *m) {
  for (int i = 0; i < 6; i++) out->m[i] = factor * m->m[i];
  // Kinds and flips are copied, which holds only for a positive factor; otherwise SetKinds must be
  // run on the result.
  out->xKind = m->xKind, out->xFlip = m->xFlip, out->yKind = m->yKind, out->yFlip = m->yFlip;
}

void Multiply3x3Matrices(const Matrix *a, const Matrix *b, Matrix *out) {
  const double *p = a->m, *q = b->m;
  // The result applies a first, then b: a shift of 10 followed by a scale of 2 shifts by 20.
  // Building it in a local lets out be the same object as a or b.
  Matrix r{};
  r.m[0] = q[0] * p[0] + q[1] * p[3];
  r.m[1] = q[0] * p[1] + q[1] * p[4];
  r.m[2] = q[0] * p[2] + q[1] * p[5] + q[2];
  r.m[3] = q[3] * p[0] + q[4] * p[3];
  r.m[4] = q[3] * p[1] + q[4] * p[4];
  r.m[5] = q[3] * p[2] + q[4] * p[5] + q[5];
  SetKinds(&r);
  *out = r;
}

double toDecFract(uint8_t b) { return double(b) / 256.0; }
uint8_t toBinFract(double f) {
  // The negated test also sends NaN to 0. Values from 1 up saturate at 255, as 256 would not fit
  // the byte.
  if (!(f > 0)) return 0;
  if (f >= 1) return 255;
  return uint8_t(f * 256.0);
}

int32_t RSHFT(int32_t v, int32_t n) {
  if (n <= 0) return v;
  // Shifting a 32-bit value by 32 or more is undefined in C++, so the sign fill is returned
  // directly.
  if (n >= 32) return v < 0 ? -1 : 0;
  return v >> n;
}

// Only the pointers are stored, process-wide, so the fonts must outlive their use. The patch font
// stays outside the four that GetPiFamilyFont can return.
void InitSuppFonts(Font *f0, Font *f1, Font *f2, Font *f3, Font *patch) {
  ProcessState &st = State();
  st.family[0] = f0, st.family[1] = f1, st.family[2] = f2, st.family[3] = f3;
  st.patchFont = patch;
}
// Returns null for an index outside 0 to 3, and also for a slot not yet set by InitSuppFonts.
Font *GetPiFamilyFont(int32_t i) { return i >= 0 && i < 4 ? State().family[i] : nullptr; }

}  // namespace GQ
