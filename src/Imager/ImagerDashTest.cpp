// Dashes and path measurement: the worked patterns on a line, offsets and
// stretch, pattern errors, closed rectangles against analytic arc-length
// intervals, and lengths of circles and cubics against quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ImagerError.h"
#include "ImagerStroke.h"

namespace {

using Path = Rope::ProcRef<void(ImagerPath::MoveToProc, ImagerPath::LineToProc, ImagerPath::CurveToProc,
                                ImagerPath::ConicToProc, ImagerPath::ArcToProc)>;

struct Piece {
  std::vector<VEC> pts;
};

std::vector<Piece> Dash(Path path, std::vector<REAL> pattern, REAL offset, REAL length, bool closed) {
  std::vector<Piece> out;
  ImagerStroke::Dashes(
      path, INT(pattern.size()), [&](INT i) { return pattern[size_t(i)]; }, offset, length,
      [&](VEC p) { out.push_back({{p}}); },
      [&](VEC p) {
        EXPECT_FALSE(out.empty()) << "a line with no move before it";
        if (!out.empty()) out.back().pts.push_back(p);
      },
      [&](VEC, VEC, REAL) { ADD_FAILURE() << "conicTo"; },
      [&](VEC, VEC, VEC p) {
        if (!out.empty()) out.back().pts.push_back(p);
      },
      closed);
  return out;
}

void Line10(ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
  m({0, 0});
  l({10, 0});
}

std::vector<std::pair<float, float>> Spans(const std::vector<Piece> &ps) {
  std::vector<std::pair<float, float>> v;
  for (const Piece &p : ps) v.push_back({p.pts.front().x, p.pts.back().x});
  return v;
}

using Spans_t = std::vector<std::pair<float, float>>;

TEST(ImagerDashes, PatternsOnALine) {
  const struct {
    std::vector<REAL> pattern;
    REAL offset, length;
    Spans_t spans;
  } cases[] = {
      {{3, 1}, 0, 0, {{0, 3}, {4, 7}, {8, 10}}},
      {{3}, 0, 0, {{0, 3}, {6, 9}}},
      {{3}, 4, 0, {{2, 5}, {8, 10}}},  // odd counts repeat after two cycles
      {{3}, 10, 0, {{2, 5}, {8, 10}}},
      {{3, 1}, 1, 0, {{0, 2}, {3, 6}, {7, 10}}},
      {{3, 1}, 3, 0, {{0, 0}, {1, 4}, {5, 8}, {9, 10}}},
      {{3, 1}, -1, 0, {{0, 0}, {1, 4}, {5, 8}, {9, 10}}},
      {{0, 2}, 0, 0, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}}},
      {{2, 2}, 0, 20, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}},
  };
  for (const auto &c : cases) {
    auto got = Spans(Dash(&Line10, c.pattern, c.offset, c.length, false));
    EXPECT_EQ(got, c.spans) << "pattern " << c.pattern[0] << " offset " << c.offset;
  }
}

ROPE RaisedText(Rope::ProcRef<void()> body) {
  ROPE why = nullptr;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (auto *d = r.ArgsOf(ImagerError::Error)) {
                EXPECT_EQ(d->code, ImagerError::ErrorCode::illegalArguments);
                why = d->explanation;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return why;
}

TEST(ImagerDashes, PatternErrors) {
  auto eq = [](ROPE r, const char *s) { return Rope::Equal(r, Rope::FromCString(s)); };
  EXPECT_TRUE(eq(RaisedText([] { Dash(&Line10, {3, -1}, 0, 0, false); }), "Negative element in dash pattern"));
  EXPECT_TRUE(eq(RaisedText([] { Dash(&Line10, {0, 0}, 0, 0, false); }), "Dash pattern sum must be positive"));
  EXPECT_TRUE(eq(RaisedText([] { Dash(&Line10, {}, 0, 0, false); }), "Dash pattern sum must be positive"));
  // A pattern tiny against its path.
  EXPECT_TRUE(eq(RaisedText([] { Dash(&Line10, {1e-6f, 1e-6f}, 0, 0, false); }), "Dash pattern too fine for path"));
  EXPECT_TRUE(eq(RaisedText([] { Dash(&Line10, {1, 1}, 0, 1e9f, false); }), "Dash pattern too fine for path"));
}

// A w x h rectangle from the origin, counterclockwise, as three lines (closed).
struct Rect {
  REAL w, h;
  void operator()(ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) const {
    m({0, 0});
    l({w, 0});
    l({w, h});
    l({0, h});
  }
  // The arc-length position of a point on the boundary.
  double Pos(VEC p) const {
    if (p.y == 0 && p.x > 0) return p.x;
    if (p.x == w) return w + p.y;
    if (p.y == h) return w + h + (w - p.x);
    return 2 * w + h + (h - p.y);
  }
};

TEST(ImagerDashes, ClosedRectanglesFollowThePath) {
  EXPECT_EQ(ImagerStroke::MeasurePath(Rect{10, 10}, false), 30.0f);
  EXPECT_EQ(ImagerStroke::MeasurePath(Rect{10, 10}, true), 40.0f);
  std::mt19937 rng(3);
  for (int round = 0; round < 200; round++) {
    Rect r{REAL(5 + rng() % 40), REAL(5 + rng() % 40)};
    std::vector<REAL> pattern = {REAL(1 + rng() % 9), REAL(1 + rng() % 9)};
    const REAL offset = REAL(rng() % 20);
    auto pieces = Dash(r, pattern, offset, 0, true);
    const double total = 2 * (r.w + r.h), period = pattern[0] + pattern[1];
    // Expected on intervals in path position, the one across the start joined.
    double covered = 0;
    for (double s = 0; s < total; s += 0.25) {
      double ph = std::fmod(s + offset, period);
      if (ph < pattern[0]) covered += 0.25;
    }
    double got = 0;
    int starts = 0;
    for (const Piece &p : pieces) {
      for (size_t i = 0; i + 1 < p.pts.size(); i++) {
        double a = r.Pos(p.pts[i]), b = r.Pos(p.pts[i + 1]);
        if (b < a) b += total;  // across the start
        got += b - a;
        // Every point of a piece is on the rectangle's boundary.
        VEC q = p.pts[i + 1];
        EXPECT_TRUE(q.x == 0 || q.y == 0 || std::fabs(q.x - r.w) < 1e-4 || std::fabs(q.y - r.h) < 1e-4);
      }
      // Each piece begins where the pattern turns on, or at the path's start
      // (the held first dash when the last one does not reach it).
      const VEC f = p.pts.front();
      const double ph = std::fmod(std::fmod(r.Pos(f), total) + offset, period);
      EXPECT_TRUE(ph < 1e-3 || ph > period - 1e-3 || (f.x == 0 && f.y == 0)) << round << " phase " << ph;
      starts++;
    }
    EXPECT_NEAR(got, covered, 0.6) << "round " << round;
    if (std::fabs(got - covered) > 0.6 && getenv("DASH_DEBUG")) {
      printf("rect %g x %g pattern %g %g offset %g\n", r.w, r.h, pattern[0], pattern[1], offset);
      for (const Piece &p : pieces) {
        for (VEC v : p.pts) printf(" (%g,%g)", v.x, v.y);
        printf("\n");
      }
    }
    // The dash across the start comes once: no piece starts inside an on
    // stretch except at the path start when the pattern is off there.
    const double crossing = std::fmod(offset, period) < pattern[0] ? 1 : 0;
    const int dashes = int(std::floor((total + std::fmod(offset, period)) / period + 1e-9)) + 1;
    EXPECT_LE(starts, dashes + 1 - int(crossing) + 1) << round;
  }
}

// Gauss-Legendre length of a cubic, in double, 64 intervals of 5 points.
double Quadrature(VEC p0, VEC p1, VEC p2, VEC p3) {
  const double x[5] = {-0.9061798459, -0.5384693101, 0, 0.5384693101, 0.9061798459};
  const double w[5] = {0.2369268851, 0.4786286705, 0.5688888889, 0.4786286705, 0.2369268851};
  double total = 0;
  for (int k = 0; k < 64; k++) {
    double a = k / 64.0, b = (k + 1) / 64.0;
    for (int i = 0; i < 5; i++) {
      double t = (a + b) / 2 + (b - a) / 2 * x[i], u = 1 - t;
      double dx = 3 * (u * u * (p1.x - p0.x) + 2 * u * t * (p2.x - p1.x) + t * t * (p3.x - p2.x));
      double dy = 3 * (u * u * (p1.y - p0.y) + 2 * u * t * (p2.y - p1.y) + t * t * (p3.y - p2.y));
      total += (b - a) / 2 * w[i] * std::hypot(dx, dy);
    }
  }
  return total;
}

TEST(ImagerDashes, MeasuredLengths) {
  for (REAL r : {1.0f, 10.0f, 250.0f}) {
    // Sixteen cubics, each within 1e-7 r of its circle arc (an arc given as
    // arcTo goes through the conic-to-cubic approximation, good to 5e-4).
    REAL len = ImagerStroke::MeasurePath(
        [r](ImagerPath::MoveToProc m, ImagerPath::LineToProc, ImagerPath::CurveToProc cv,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
          const double th = 2 * M_PI / 16, k = 4.0 / 3.0 * std::tan(th / 4);
          m({r, 0});
          for (int i = 0; i < 16; i++) {
            double a0 = i * th, a1 = (i + 1) * th;
            cv({REAL(r * (std::cos(a0) - k * std::sin(a0))), REAL(r * (std::sin(a0) + k * std::cos(a0)))},
               {REAL(r * (std::cos(a1) + k * std::sin(a1))), REAL(r * (std::sin(a1) - k * std::cos(a1)))},
               {REAL(r * std::cos(a1)), REAL(r * std::sin(a1))});
          }
        },
        false);
    EXPECT_NEAR(len, 2 * M_PI * r, 1e-4 * 2 * M_PI * r) << r;
  }
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> c(-100, 100);
  for (int i = 0; i < 200; i++) {
    VEC p0{c(rng), c(rng)}, p1{c(rng), c(rng)}, p2{c(rng), c(rng)}, p3{c(rng), c(rng)};
    REAL len = ImagerStroke::MeasurePath(
        [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc, ImagerPath::CurveToProc cv,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
          m(p0);
          cv(p1, p2, p3);
        },
        false);
    double q = Quadrature(p0, p1, p2, p3);
    EXPECT_NEAR(len, q, 0.01 * q) << i;
  }
}

}  // namespace
