// Contour normals: for every point of an outline in font units, the
// direction (in 3-degree steps) pointing away from the ink, whatever the
// direction the contour was drawn in and however contours nest.  A corner
// gets two slots: the incoming segment's direction, then a reserved slot
// (bit 7) with the outgoing one, which the raster core fills with a copy of
// the corner point.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "GQType1.h"

namespace GQ {
namespace {

// Both index ranges run over the arrays of NormalsInput: firstType and nTypes over types,
// firstPoint over coordinate pairs in pts. Parity starts at 1 and flips once for each contour
// found to enclose this one, so 1 stands for an outer contour or an island and 0 for a hole.
struct Contour {
  int32_t firstType, firstPoint, nTypes;  // types from the move up to the next move or the end
  int32_t segments;
  double minx, area;
  bool positive;
  int32_t parity, encloser;
};

// Points an element consumes from pts. The loops below advance their point index by this for every
// element, also the ones they otherwise ignore; a wrong count here would shift all later points.
int32_t PointsOf(uint8_t t) { return t == kCurve ? 3 : (t == kStart || t == kLine) ? 1 : 0; }

// Smallest x on a cubic. When the four control values are in order the minimum is at an end;
// otherwise the curve is halved and both halves are asked. For 0, -4, -4, 0 the split point is -3
// and both halves are then in order, giving -3 rather than the control value -4. The depth limit
// ends the recursion.
double BezierMinX(double x0, double x1, double x2, double x3, int depth) {
  const bool mono = (x0 <= x1 && x1 <= x2 && x2 <= x3) || (x0 >= x1 && x1 >= x2 && x2 >= x3);
  if (mono || depth > 16) return std::min(x0, x3);
  const double a = (x0 + x1) / 2, b = (x1 + x2) / 2, c = (x2 + x3) / 2, d = (a + b) / 2, e = (b + c) / 2,
               m = (d + e) / 2;
  return std::min(BezierMinX(x0, a, d, m, depth + 1), BezierMinX(m, e, c, x3, depth + 1));
}

// Zero counts as positive, so a vertex lying exactly on the axis belongs to one side and the two
// segments meeting there don't both count a crossing.
int32_t Sign(double y) { return y >= 0 ? 1 : -1; }

// Signed crossing of the half axis x >= 0, with the tested point moved to the origin: -1 going
// down, 1 going up, 0 for none. From (-1, 1) to (3, -1) the cross product is 1 - 3 = -2, so the
// line passes right of the origin (at x = 1) and counts -1.
int32_t LineWrap(double x1, double y1, double x2, double y2) {
  if (Sign(y1) == Sign(y2)) return 0;
  if (x1 < 0 && x2 < 0) return 0;
  if (x1 >= 0 && x2 >= 0) return y1 >= 0 ? -1 : 1;
  const double c = x1 * y2 - y1 * x2;
  if (y1 >= 0 && c < 0) return -1;
  if (y1 < 0 && c >= 0) return 1;
  return 0;
}

// The same signed count for a cubic. A curve stays inside the hull of its control points, so the
// early tests settle pieces wholly above, below, left or right of the origin; the rest are halved
// and the two counts added.
int32_t BezierWrap(const double *x, const double *y, int32_t *budget) {
  const int32_t s0 = Sign(y[0]);
  if (Sign(y[1]) == s0 && Sign(y[2]) == s0 && Sign(y[3]) == s0) return 0;
  if (x[0] < 0 && x[1] < 0 && x[2] < 0 && x[3] < 0) return 0;
  // With the whole piece on the right, extra crossings cancel in pairs, so just the signs of the
  // two end points matter.
  if (x[0] >= 0 && x[1] >= 0 && x[2] >= 0 && x[3] >= 0) {
    if (Sign(y[0]) == Sign(y[3])) return 0;
    return y[0] >= 0 ? -1 : 1;
  }
  // The budget is shared by both halves and by later curves of the contour. Once it is spent, an
  // undecided piece counts as 0.
  if (*budget <= 0) return 0;
  (*budget)--;
  double lx[4], ly[4], rx[4], ry[4];
  auto split = [](const double *p, double *l, double *r) {
    const double a = (p[0] + p[1]) / 2, b = (p[1] + p[2]) / 2, c = (p[2] + p[3]) / 2, d = (a + b) / 2,
                 e = (b + c) / 2, m = (d + e) / 2;
    l[0] = p[0], l[1] = a, l[2] = d, l[3] = m;
    r[0] = m, r[1] = e, r[2] = c, r[3] = p[3];
  };
  split(x, lx, rx);
  split(y, ly, ry);
  return BezierWrap(lx, ly, budget) + BezierWrap(rx, ry, budget);
}

// The winding of contour c around (px, py).
int32_t EnclosedPoint(const NormalsInput *in, const Contour &c, double px, double py) {
  // Twelve splits for the whole contour bound the work, however many curves it has.
  int32_t sum = 0, budget = 12;
  int32_t p = c.firstPoint;
  double cx = in->pts[2 * p] - px, cy = in->pts[2 * p + 1] - py;
  p++;
  for (int32_t t = c.firstType + 1; t < c.firstType + c.nTypes; t++) {
    const uint8_t type = in->types[t];
    if (type == kLine) {
      const double x = in->pts[2 * p] - px, y = in->pts[2 * p + 1] - py;
      sum += LineWrap(cx, cy, x, y);
      cx = x, cy = y;
    } else if (type == kCurve) {
      double xs[4] = {cx}, ys[4] = {cy};
      for (int k = 0; k < 3; k++) xs[k + 1] = in->pts[2 * (p + k)] - px, ys[k + 1] = in->pts[2 * (p + k) + 1] - py;
      sum += BezierWrap(xs, ys, &budget);
      cx = xs[3], cy = ys[3];
    }
    p += PointsOf(type);
  }
  // The contour closes back to its first point.
  const double x0 = in->pts[2 * c.firstPoint] - px, y0 = in->pts[2 * c.firstPoint + 1] - py;
  if (cx != x0 || cy != y0) sum += LineWrap(cx, cy, x0, y0);
  return sum;
}

int32_t Diff(int32_t a, int32_t b) { return std::abs((a & 0x7F) - (b & 0x7F)); }
// Directions run round a circle of 120 steps, so a difference of 110 or more is also close: 118
// and 3 differ by 115 but lie 5 steps apart. The limit of 10 steps is 30 degrees.
bool Near(int32_t a, int32_t b) {
  const int32_t d = Diff(a, b);
  return d <= 10 || d >= 110;
}

}  // namespace

// Rounded mean of two directions, taken on the shorter arc. For 118 and 4 the plain mean is 61,
// which points the opposite way; the difference of 114 exceeds 60, so half a turn is added and the
// result is 1.
int32_t BisectNormal(int32_t a, int32_t b) {
  const int32_t m = (a + b + 1) / 2;
  return std::abs(a - b) <= 60 ? m : (m + 60) % 120;
}

// Direction 0 to 119 of a vector, after turning. The added 180 degrees combine with the rotation:
// a segment going straight up with rotation -90 gives 270 - 90 = 180, step 60, which is its left
// side. A zero vector has no angle and repeats the previous direction. The last modulo is needed
// because 359 degrees rounds to step 120.
int32_t NormalizeDirection(double dy, double dx, int32_t rotation, int32_t previous) {
  if (dx == 0 && dy == 0) return previous;
  const int32_t a = int32_t(std::floor(std::atan2(dy, dx) * 57.29578 + 180 + 0.5));
  const int32_t f = ((a + rotation) % 360 + 360) % 360;
  return int32_t(std::floor(f / 3.0 + 0.5)) % 120;
}

// The answer is 0 in each case; success shows in outBytes, which stays 0 when the input is no
// outline. The passes depend on each other: contours are cut out, then measured, then nested, and
// the directions need both the sign of the area and the parity.
int32_t ComputeNormals(NormalsInput *in, int32_t unitsPerEm) {
  in->outBytes = 0;
  std::vector<Contour> cs;
  for (int32_t t = 0, p = 0; t < in->nTypes; t++) {
    const uint8_t type = in->types[t];
    if (type == kComponent || type >= 7) return 0;  // not an outline
    if (type == kStart) cs.push_back(Contour{t, p, 0, 0, 0, 0, false, 1, -1});
    if (!cs.empty()) cs.back().nTypes = t - cs.back().firstType + 1;
    p += PointsOf(type);
  }
  if (cs.empty()) return 0;
  // Orientation and extent of each contour.
  for (Contour &c : cs) {
    int32_t p = c.firstPoint;
    double x0 = in->pts[2 * p], y0 = in->pts[2 * p + 1];
    const double sx = x0, sy = y0;
    c.minx = x0;
    p++;
    auto line = [&](double x1, double y1) {
      // Trapezoid between the segment and the x axis. The sum over a closed contour is positive
      // when drawn clockwise with y upward: (0,0), (0,10), (10,10), (10,0) gives 100.
      c.area += (x1 - x0) * (y0 + y1) / 2;
      c.minx = std::min(c.minx, x1);
      x0 = x1, y0 = y1;
    };
    for (int32_t t = c.firstType + 1; t < c.firstType + c.nTypes; t++) {
      const uint8_t type = in->types[t];
      if (type == kLine) {
        line(in->pts[2 * p], in->pts[2 * p + 1]);
        c.segments++;
      } else if (type == kCurve) {
        const double x1 = in->pts[2 * p], y1 = in->pts[2 * p + 1], x2 = in->pts[2 * p + 2], y2 = in->pts[2 * p + 3],
                     x3 = in->pts[2 * p + 4], y3 = in->pts[2 * p + 5];
        // Exact integral of y dx over the cubic, written as four terms in the control points and
        // divided by 20, so it adds to the same sum as the straight segments.
        double t0 = y0 * (x3 + 3 * x2 + 6 * x1 - 10 * x0), t1 = y1 * (3 * x3 + 3 * x2 - 6 * x0),
               t2 = y2 * (6 * x3 - 3 * x1 - 3 * x0), t3 = y3 * (10 * x3 - 6 * x2 - 3 * x1 - x0);
        if (std::fabs(t0) > 1e7 || std::fabs(t1) > 1e7 || std::fabs(t2) > 1e7 || std::fabs(t3) > 1e7)
          t0 = std::trunc(t0), t1 = std::trunc(t1), t2 = std::trunc(t2), t3 = std::trunc(t3);
        c.area += (t0 + t1 + t2 + t3) / 20;
        c.minx = std::min(c.minx, BezierMinX(x0, x1, x2, x3, 0));
        x0 = x3, y0 = y3;
        c.segments++;
      }
      p += PointsOf(type);
    }
    // An outline need not repeat its first point; the missing closing line is added here, or the
    // area would not be that of a closed shape.
    if (x0 != sx || y0 != sy) line(sx, sy);
    c.positive = c.area > 0;
  }
  // Nesting: in order of smallest x, each contour toggles its parity for
  // every earlier contour that encloses its first point.
  std::vector<int32_t> order(cs.size());
  for (size_t i = 0; i < cs.size(); i++) order[i] = int32_t(i);
  // A contour that encloses another reaches at least as far left, so after sorting it is enough to
  // test the earlier ones. The stable sort keeps drawing order among equals.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return cs[a].minx < cs[b].minx; });
  for (size_t k = 0; k < order.size(); k++) {
    Contour &ck = cs[order[k]];
    const double px = in->pts[2 * ck.firstPoint], py = in->pts[2 * ck.firstPoint + 1];
    for (size_t j = 0; j < k; j++) {
      const Contour &cj = cs[order[j]];
      // A shared first point lies on the other contour itself, where inside and outside can't be
      // told by winding.
      if (in->pts[2 * cj.firstPoint] == px && in->pts[2 * cj.firstPoint + 1] == py) continue;
      if (EnclosedPoint(in, cj, px, py) != 0) {
        ck.parity ^= 1;
        ck.encloser = order[j];
      }
    }
  }
  // Directions.
  const int32_t shortLen = unitsPerEm / 125;
  int32_t n = 0;
  auto put = [&](int32_t v) {
    if (n < 2 * in->nPts) in->out[n++] = uint8_t(v);
  };
  for (const Contour &c : cs) {
    // Parity and drawing direction together tell on which side the ink lies. A clockwise outer
    // contour (parity 1, positive) and a counterclockwise hole (parity 0, not positive) both get
    // -90; reversing either one gives 90.
    const int32_t rot = (c.parity == int32_t(c.positive)) ? -90 : 90;
    // Per segment: its start direction and the directions of its points.
    struct SegDirs {
      int32_t start, d[3], np;
    };
    std::vector<SegDirs> segs;
    int32_t p = c.firstPoint;
    double x0 = in->pts[2 * p], y0 = in->pts[2 * p + 1];
    p++;
    int32_t prev = 0;
    for (int32_t t = c.firstType + 1; t < c.firstType + c.nTypes; t++) {
      const uint8_t type = in->types[t];
      if (type == kLine) {
        const double x1 = in->pts[2 * p], y1 = in->pts[2 * p + 1];
        const int32_t d = NormalizeDirection(y1 - y0, x1 - x0, rot, prev);
        SegDirs s{d, {d, 0, 0}, 1};
        // The length -1 is a mark that must be replaced before the output loop, which uses np to
        // index d. With 1000 units per em, short means under 8 units in both x and y.
        if (std::fabs(x1 - x0) < shortLen && std::fabs(y1 - y0) < shortLen) s.np = -1;  // short: fixed below
        segs.push_back(s);
        prev = d;
        x0 = x1, y0 = y1;
      } else if (type == kCurve) {
        const double x1 = in->pts[2 * p], y1 = in->pts[2 * p + 1], x2 = in->pts[2 * p + 2], y2 = in->pts[2 * p + 3],
                     x3 = in->pts[2 * p + 4], y3 = in->pts[2 * p + 5];
        const double ax = x1 - x0, ay = y1 - y0, bx = x2 - x1, by = y2 - y1, cx = x3 - x2, cy = y3 - y2;
        // Tangents at the start, at one third, at two thirds and at the end of the curve. Each
        // takes the one before as its fallback, so a control point that coincides with an end
        // point doesn't break the chain.
        const int32_t ds = NormalizeDirection(3 * ay, 3 * ax, rot, prev);
        const int32_t d1 = NormalizeDirection(3 * (0.444444 * ay + 0.444444 * by + 0.111111 * cy),
                                              3 * (0.444444 * ax + 0.444444 * bx + 0.111111 * cx), rot, ds);
        const int32_t d2 = NormalizeDirection(3 * (0.111111 * ay + 0.444444 * by + 0.444444 * cy),
                                              3 * (0.111111 * ax + 0.444444 * bx + 0.444444 * cx), rot, d1);
        const int32_t de = NormalizeDirection(3 * cy, 3 * cx, rot, d2);
        segs.push_back(SegDirs{ds, {d1, d2, de}, 3});
        prev = de;
        x0 = x3, y0 = y3;
      }
      p += PointsOf(type);
    }
    // A short line takes the direction of the segment after it.
    for (size_t i = 0; i < segs.size(); i++)
      if (segs[i].np == -1) {
        segs[i].np = 1;
        // A short line at the end of the contour has no segment after it and keeps its own
        // direction.
        if (i + 1 < segs.size()) segs[i].start = segs[i].d[0] = segs[i + 1].start;
      }
    if (segs.empty()) {
      // A contour of a lone move still takes one slot, which keeps the slots in step with the
      // points.
      put(0);
      continue;
    }
    // The first point, then each segment's points; the point between two
    // segments is bisected or split.
    const size_t firstAt = size_t(n);
    put(segs[0].start);
    for (size_t i = 0; i < segs.size(); i++) {
      for (int32_t k = 0; k < segs[i].np; k++) put(segs[i].d[k]);
      const int32_t in_ = segs[i].d[segs[i].np - 1];
      const int32_t out = i + 1 < segs.size() ? segs[i + 1].start : segs[0].start;
      if (Near(in_, out)) {
        const int32_t b = BisectNormal(in_, out);
        // The joint was already written as the end of this segment, so it is overwritten. On the
        // last segment the joint is the contour's first point too, and both slots get the same
        // value.
        in->out[n - 1] = uint8_t(b);
        if (i + 1 == segs.size()) in->out[firstAt] = uint8_t(b);
      } else {
        put(out | 0x80);
      }
    }
  }
  in->outBytes = n;
  return 0;
}

}  // namespace GQ
