// Stroke outlines against cairo: our outline filled by cairo (nonzero,
// no antialiasing, parabolas as cubics) against cairo's own stroke of the
// same polyline or curve, every end and joint, widths 1-20 px.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ImagerStroke.h"

namespace {

constexpr int kSize = 256;
using Image = std::vector<char>;

struct Case {
  std::vector<VEC> pts;
  bool curve;
  REAL width;
  INT end, joint;
  REAL miter;
};

Image Read(cairo_surface_t *s) {
  cairo_surface_flush(s);
  const unsigned char *data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  Image img(kSize * kSize, 0);
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) {
      const uint32_t w = reinterpret_cast<const uint32_t *>(data + y * stride)[x / 32];
      img[y * kSize + x] = (w >> (x % 32)) & 1;  // A1 is host-word, least significant bit first here
    }
  return img;
}

void AddPath(cairo_t *cr, const Case &c) {
  cairo_move_to(cr, c.pts[0].x, c.pts[0].y);
  if (c.curve) {
    cairo_curve_to(cr, c.pts[1].x, c.pts[1].y, c.pts[2].x, c.pts[2].y, c.pts[3].x, c.pts[3].y);
  } else {
    for (size_t i = 1; i < c.pts.size(); i++) cairo_line_to(cr, c.pts[i].x, c.pts[i].y);
  }
}

cairo_t *NewContext(cairo_surface_t **s) {
  *s = cairo_image_surface_create(CAIRO_FORMAT_A1, kSize, kSize);
  cairo_t *cr = cairo_create(*s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  return cr;
}

Image CairoStroke(const Case &c) {
  cairo_surface_t *s;
  cairo_t *cr = NewContext(&s);
  static const cairo_line_cap_t caps[3] = {CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND};
  static const cairo_line_join_t joins[3] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_BEVEL,
                                             CAIRO_LINE_JOIN_ROUND};
  cairo_set_line_width(cr, c.width);
  cairo_set_line_cap(cr, caps[c.end]);
  cairo_set_line_join(cr, joins[c.joint]);
  cairo_set_miter_limit(cr, c.miter < 1 ? 1e3 : c.miter);  // cairo draws nothing at 1e6
  AddPath(cr, c);
  cairo_stroke(cr);
  Image img = Read(s);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return img;
}

Image OurOutlineFilledByCairo(const Case &c) {
  cairo_surface_t *s;
  cairo_t *cr = NewContext(&s);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  ImagerPen::Pen pen = ImagerPen::MakeEllipse(c.width, c.width, 0);
  VEC cur{};
  ImagerStroke::PathFromStroke(
      [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc cv,
          ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        m(c.pts[0]);
        if (c.curve) {
          cv(c.pts[1], c.pts[2], c.pts[3]);
        } else {
          for (size_t i = 1; i < c.pts.size(); i++) l(c.pts[i]);
        }
      },
      false, pen, c.end, c.joint, nullptr,
      [&](VEC p) {
        cairo_close_path(cr);
        cairo_move_to(cr, p.x, p.y);
        cur = p;
      },
      [&](VEC p) {
        cairo_line_to(cr, p.x, p.y);
        cur = p;
      },
      [&](VEC p1, VEC p2, REAL) {
        // A parabola as a cubic.
        cairo_curve_to(cr, cur.x + 2.0 / 3 * (p1.x - cur.x), cur.y + 2.0 / 3 * (p1.y - cur.y),
                       p2.x + 2.0 / 3 * (p1.x - p2.x), p2.y + 2.0 / 3 * (p1.y - p2.y), p2.x, p2.y);
        cur = p2;
      },
      {0, 0, kSize, kSize}, nullptr, c.miter);
  cairo_close_path(cr);
  cairo_fill(cr);
  Image img = Read(s);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return img;
}

bool OnEdge(const Image &img, int y, int x) {
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      int t = y + dy, g = x + dx;
      if (t < 0 || g < 0 || t >= kSize || g >= kSize) continue;
      if (img[t * kSize + g] != img[y * kSize + x]) return true;
    }
  return false;
}

TEST(ImagerStrokeVsCairo, OutlinesFilledByCairo) {
  std::mt19937 rng(505);
  std::uniform_real_distribution<float> coord(40, 216);
  int casesOff = 0;
  long pixelsOff = 0, ink = 0;
  for (int i = 0; i < 300; i++) {
    Case c;
    c.curve = i % 5 == 4;
    const int n = c.curve ? 4 : 2 + rng() % 4;
    for (int k = 0; k < n; k++) c.pts.push_back({coord(rng), coord(rng)});
    c.width = REAL(1 + rng() % 20);
    c.end = rng() % 3;
    c.joint = rng() % 3;
    const REAL limits[3] = {0, 1, 10};
    c.miter = limits[rng() % 3];
    if (c.joint == 0 && c.miter == 0) {
      // Unlimited miters only where cairo's limit of 1e3 agrees: no near
      // reversals (their miter points leave cairo's fixed-point range).
      for (size_t k = 1; k + 1 < c.pts.size(); k++) {
        VEC u{c.pts[k].x - c.pts[k - 1].x, c.pts[k].y - c.pts[k - 1].y};
        VEC w{c.pts[k + 1].x - c.pts[k].x, c.pts[k + 1].y - c.pts[k].y};
        if (double(u.x * w.x + u.y * w.y) / std::hypot(u.x, u.y) / std::hypot(w.x, w.y) < -0.8) c.miter = 10;
      }
    }
    const Image theirs = CairoStroke(c), ours = OurOutlineFilledByCairo(c);
    long a = 0, b = 0, off = 0;
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        a += ours[y * kSize + x];
        b += theirs[y * kSize + x];
        if (ours[y * kSize + x] != theirs[y * kSize + x] && !OnEdge(ours, y, x) && !OnEdge(theirs, y, x))
          off++;
      }
    if (off > 0) casesOff++;
    pixelsOff += off;
    ink += b;
    // Lattice pens reach up to half a unit beyond the circle on each side in
    // some directions: 3%, or one pixel over the width when more.
    if (c.width >= 3) {
      EXPECT_NEAR(double(a), double(b), std::max(0.03, 1.0 / double(c.width)) * double(b))
          << "case " << i << " width " << c.width << " end " << c.end << " joint " << c.joint << " miter "
          << c.miter;
    }
  }
  // Off-edge differences: bevels at near reversals and miter decisions near
  // the limit (see the ghostscript comparison).
  EXPECT_LE(casesOff, 15);
  EXPECT_LE(double(pixelsOff), 0.002 * double(ink));
  printf("strokes vs cairo: %d of 300 cases with differences off the edges, %ld of %ld pixels\n", casesOff,
         pixelsOff, ink);
}

}  // namespace
