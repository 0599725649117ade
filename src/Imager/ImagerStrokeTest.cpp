// Stroke outlines: the piece structure of the worked cases, the zero-length
// warning, joint choice, vectors, and round strokes filled by the scan
// converter against the exact distance to the path.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ImagerError.h"
#include "ImagerScanConverter.h"
#include "ImagerStroke.h"

namespace {

using ImagerPen::Pen;

// Strokes small paths with known answers and checks the outlines that come back. Stroke feeds a
// path to ImagerStroke and gathers the emitted outline in a Recorder as pieces, whose count,
// signed area and reach the tests compare with hand-worked values. One test sends random strokes
// to the scan converter instead and checks the painted pixels against Distance. In the calls here,
// end 0 is square, 1 butt and 2 round, while -1 draws a warning on zero length.
struct Piece {
  std::vector<VEC> pts;
  int conics = 0;
};

// A Move opens a piece and the other two calls append to the newest one, so a Move has to come
// first. Conic keeps the end point and drops the control point, which makes Area see a curve as
// its chord. It also expects weight 0.5, so an emitted conic has to be a parabola.
struct Recorder {
  std::vector<Piece> pieces;
  void Move(VEC p) { pieces.push_back({{p}}); }
  void Line(VEC p) { pieces.back().pts.push_back(p); }
  void Conic(VEC, VEC p2, REAL r) {
    EXPECT_EQ(r, 0.5f);
    pieces.back().pts.push_back(p2);
    pieces.back().conics++;
  }
};

// Shoelace sum over the pen's vertices, with the modulus joining the last vertex to the first. The
// sign follows the direction of travel, so comparing it with Area checks orientation as well as
// size.
double PenArea(Pen pen) {
  double a = 0;
  for (INT i = 0; i < pen->size; i++) {
    VEC u = pen->vertices[i], v = pen->vertices[(i + 1) % pen->size];
    a += double(u.x) * v.y - double(u.y) * v.x;
  }
  return a / 2;
}

double Area(const Piece &p) {
  double a = 0;
  for (size_t i = 0; i < p.pts.size(); i++) {
    // The wrap supplies the closing edge. A piece that already ends at its start point just gains
    // an edge of length zero, which adds nothing.
    VEC u = p.pts[i], v = p.pts[(i + 1) % p.pts.size()];
    a += double(u.x) * v.y - double(u.y) * v.x;
  }
  return a / 2;
}

// Holds all the path points that are passed to Stroke, the largest coordinate being 300.
const ImagerBox::Box kClip{0, 0, 1000, 1000};

std::vector<Piece> Stroke(Rope::ProcRef<void(ImagerPath::MoveToProc, ImagerPath::LineToProc,
                                             ImagerPath::CurveToProc, ImagerPath::ConicToProc,
                                             ImagerPath::ArcToProc)>
                              path,
                          bool closed, Pen pen, INT end, INT joint, REAL miter = 0) {
  Recorder r;
  // The callbacks write into the local r, which is complete once this call returns. A miter of 0
  // sets no limit.
  ImagerStroke::PathFromStroke(path, closed, pen, end, joint, nullptr, [&](VEC p) { r.Move(p); },
                               [&](VEC p) { r.Line(p); }, [&](VEC a, VEC b, REAL w) { r.Conic(a, b, w); },
                               kClip, nullptr, miter);
  return r.pieces;
}

TEST(ImagerStroke, LonePointsAndWarnings) {
  Pen pen = ImagerPen::MakeEllipse(10, 10, 0);
  auto point = [](ImagerPath::MoveToProc m, ImagerPath::LineToProc, ImagerPath::CurveToProc,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) { m({100, 100}); };
  auto round = Stroke(point, false, pen, 2, 2);
  ASSERT_EQ(round.size(), 1u);
  EXPECT_EQ(round[0].pts.size(), size_t(pen->size) + 1);  // the polygon, back at its start
  EXPECT_NEAR(Area(round[0]), PenArea(pen), 1e-3);
  for (INT end : {0, 1}) {
    auto flat = Stroke(point, false, pen, end, 2);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_NEAR(Area(flat[0]), 0, 1e-6) << end;
  }
  for (INT end : {-1, 0}) {
    int warnings = 0;
    ZM::Catch([&] { Stroke(point, false, pen, end, 2); },
              [&](const ZM::Raised &r) {
                if (auto *d = r.ArgsOf(ImagerError::Warning)) {
                  EXPECT_EQ(d->code, ImagerError::ErrorCode::squareEndOnStrokeOfZeroLength);
                  warnings++;
                  // Resuming lets the stroke carry on after a warning, so the second one of the
                  // same call is counted too. Errors of other kinds are rejected and travel on.
                  return ZM::Resume();
                }
                return ZM::Reject();
              });
    EXPECT_EQ(warnings, end == -1 ? 2 : 0);
  }
}

TEST(ImagerStroke, PieceStructure) {
  Pen pen = ImagerPen::MakeEllipse(6, 6, 0);
  auto leftTurn = [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                     ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    m({100, 100});
    l({200, 100});
    l({200, 200});
  };
  // Two segment pieces, the second with its joint, and one piece for the end cap.
  EXPECT_EQ(Stroke(leftTurn, false, pen, 1, 2).size(), 3u);
  auto square3 = [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                    ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    m({100, 100});
    l({200, 100});
    l({200, 200});
    l({100, 200});
  };
  auto square4 = [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                    ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    m({100, 100});
    l({200, 100});
    l({200, 200});
    l({100, 200});
    l({100, 100});
  };
  // Four segment pieces (the first alone; the others each with its joint) and the closing joint.
  EXPECT_EQ(Stroke(square3, true, pen, 1, 2).size(), 5u);
  // square4 returns to its start before closing, so its closing segment has no length and must not
  // add a sixth piece.
  EXPECT_EQ(Stroke(square4, true, pen, 1, 2).size(), 5u);
  // Conics (with the end cap piece): a parabola is one piece, weight 1 two straight pieces, weight 0 the chord.
  for (auto [w, pieces, conics] : {std::tuple{0.5f, 2, 1}, std::tuple{1.0f, 3, 0}, std::tuple{0.0f, 2, 0}}) {
    auto conic = [w = w](ImagerPath::MoveToProc m, ImagerPath::LineToProc, ImagerPath::CurveToProc,
                         ImagerPath::ConicToProc k, ImagerPath::ArcToProc) {
      m({100, 100});
      k({150, 200}, {200, 100}, w);
    };
    auto out = Stroke(conic, false, pen, 1, 2);
    EXPECT_EQ(int(out.size()), pieces) << w;
    int c = 0;
    // Counts pieces that contain a conic, not the conics, since one piece may hold several.
    for (auto &p : out) c += p.conics > 0;
    EXPECT_EQ(c, conics) << w;
  }
}

// A pixel centre's distance to the polyline.
double Distance(const std::vector<VEC> &pts, double x, double y) {
  double best = 1e30;
  for (size_t i = 0; i + 1 < pts.size(); i++) {
    double ax = pts[i].x, ay = pts[i].y, bx = pts[i + 1].x, by = pts[i + 1].y;
    double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
    // len is the squared length, so t is the fraction along the segment. Clamping it makes points
    // past an end measure to that end, which matches round caps and joints: for (0,0) to (10,0)
    // and the point (13,4), t is 1.3, clamped to 1, and the distance is 5. A segment of no length
    // takes t = 0 instead of dividing by zero.
    double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
  }
  return best;
}

TEST(ImagerStroke, RoundStrokesCoverTheirDistanceBand) {
  std::mt19937 rng(11);
  // Points stay at least 40 from the edges of the 256 square, and the widest pen reaches 10 from
  // the path, so the clip never cuts a stroke.
  std::uniform_real_distribution<float> c(40, 216);
  const SFBox clip{{0, 0}, {256, 256}};
  for (int round = 0; round < 60; round++) {
    const REAL width = 1 + REAL(rng() % 20);
    Pen pen = ImagerPen::MakeEllipse(width, width, 0);
    std::vector<VEC> pts;
    const int n = 2 + rng() % 6;
    for (int i = 0; i < n; i++) pts.push_back({c(rng), c(rng)});
    ImagerScanConverter::DevicePath dp = ImagerScanConverter::Create();
    ImagerScanConverter::SetBounds(dp, clip);
    ImagerStroke::PathFromStroke(
        [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
          m(pts[0]);
          for (size_t i = 1; i < pts.size(); i++) l(pts[i]);
        },
        false, pen, 2, 2, nullptr, [&](VEC p) { ImagerScanConverter::MoveTo(dp, p); },
        [&](VEC p) { ImagerScanConverter::LineTo(dp, p); },
        [&](VEC a, VEC b, REAL r) { ImagerScanConverter::ConicTo(dp, a, b, r); }, {0, 0, 256, 256},
        nullptr, 0);
    std::vector<char> img(256 * 256, 0);
    ImagerScanConverter::ConvertToBoxes(dp, false, clip, [&](SFBox b) {
      // The max sides are exclusive. Pixels covered twice are simply set again, so overlap between
      // pieces does not show here.
      for (INT s = b.min.s; s < b.max.s; s++)
        for (INT f = b.min.f; f < b.max.f; f++) img[s * 256 + f] = 1;
    });
    ImagerScanConverter::Destroy(dp);
    for (int s = 0; s < 256; s++) {
      for (int f = 0; f < 256; f++) {
        const double d = Distance(pts, s + 0.5, f + 0.5);
        // Centres within 1.2 of the ideal edge are left unchecked, as the pen is a polygon and
        // pixels are whole. With width 10, a distance below 3.8 must be painted and one above 6.2
        // blank. Widths 1 and 2 make this bound negative, so only the outside is tested.
        if (d < width / 2 - 1.2) {
          ASSERT_EQ(img[s * 256 + f], 1) << round << " " << s << "," << f << " d " << d << " w " << width;
        }
        if (d > width / 2 + 1.2) {
          ASSERT_EQ(img[s * 256 + f], 0) << round << " " << s << "," << f << " d " << d << " w " << width;
        }
      }
    }
  }
}

TEST(ImagerStroke, JointsAndVectors) {
  Pen pen = ImagerPen::MakeEllipse(10, 10, 0);
  auto sharp = [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    m({100, 100});
    l({300, 100});
    l({100, 120});
  };
  auto farthest = [](const std::vector<Piece> &ps) {
    double x = 0;
    for (auto &p : ps)
      for (VEC v : p.pts) x = std::max(x, double(v.x));
    return x;
  };
  // The path turns back at x = 300 with about 5.7 degrees between its arms. The miter point lies
  // about 20 half-widths from the corner, near x = 400. Limits 1 and 10 are both below that ratio,
  // so the joint is beveled and stays within the half-width of 5 plus a margin of 1.
  const double miter = farthest(Stroke(sharp, false, pen, 1, 0, 0));
  const double bevel = farthest(Stroke(sharp, false, pen, 1, 0, 1));
  const double limited = farthest(Stroke(sharp, false, pen, 1, 0, 10));
  EXPECT_GT(miter, 300 + 40);  // the miter point far beyond the corner
  EXPECT_LT(bevel, 306);
  EXPECT_LT(limited, 306);  // the miter ratio here is about 20: beveled
  // A 180-degree reversal with an unlimited miter reaches far out.
  auto reverse = [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
                    ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    m({100, 100});
    l({200, 100});
    l({100, 100});
  };
  // 1000 is also the right edge of kClip, so the outline is expected to run past the clip box, not
  // to be cut at it.
  EXPECT_GT(farthest(Stroke(reverse, false, pen, 1, 0, 0)), 1000);

  // Vectors: butt ends pass through the end points; round zero length is the pen.
  Recorder r;
  ImagerStroke::PathFromVector({10, 10}, {50, 10}, pen, 1, nullptr, [&](VEC p) { r.Move(p); },
                               [&](VEC p) { r.Line(p); });
  ASSERT_EQ(r.pieces.size(), 1u);
  ASSERT_EQ(r.pieces[0].pts.size(), 4u);
  // Points 0 and 2 are opposite corners of the rectangle, so their x values give both ends of the
  // stroke.
  EXPECT_EQ(r.pieces[0].pts[0].x, 10.0f);
  EXPECT_EQ(r.pieces[0].pts[2].x, 50.0f);
  EXPECT_NEAR(std::fabs(Area(r.pieces[0])), 40 * 10, 1e-3);
  Recorder sq;
  ImagerStroke::PathFromVector({10, 10}, {50, 10}, pen, 0, nullptr, [&](VEC p) { sq.Move(p); },
                               [&](VEC p) { sq.Line(p); });
  // Square ends add half the pen width of 10 at each end: 10 - 5 and 50 + 5.
  EXPECT_EQ(sq.pieces[0].pts[0].x, 5.0f);
  EXPECT_EQ(sq.pieces[0].pts[2].x, 55.0f);
  Recorder zero;
  ImagerStroke::PathFromVector({10, 10}, {10, 10}, pen, 2, nullptr, [&](VEC p) { zero.Move(p); },
                               [&](VEC p) { zero.Line(p); });
  ASSERT_EQ(zero.pieces.size(), 1u);
  EXPECT_NEAR(Area(zero.pieces[0]), PenArea(pen), 1e-3);
  Recorder none;
  int warned = 0;
  ZM::Catch([&] {
    ImagerStroke::PathFromVector({10, 10}, {10, 10}, pen, -1, nullptr, [&](VEC p) { none.Move(p); },
                                 [&](VEC p) { none.Line(p); });
  },
            [&](const ZM::Raised &x) {
              if (x.Is(ImagerError::Warning)) {
                warned++;
                return ZM::Resume();
              }
              return ZM::Reject();
            });
  // One warning here, against two for the lone point in a path, and after resuming the call emits
  // no outline at all.
  EXPECT_EQ(warned, 1);
  EXPECT_TRUE(none.pieces.empty());
}

}  // namespace
