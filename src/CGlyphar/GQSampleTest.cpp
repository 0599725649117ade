// The samplers: the generated tables against a direct implementation of the
// crossing rule (positions and lines, no state tables) on random lines and
// curves in the plain, X and Y modes, and the rule's own cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "GQTestSupport.h"

namespace {

using GQ::SamplerState;

constexpr int kW = 4, kRows = 96;  // 128 x 96 pixels

struct Grid {
  std::vector<uint32_t> words = std::vector<uint32_t>(kW * kRows, 0);
  SamplerState State(int x0, int y0) {
    SamplerState s{};
    s.base = words.data();
    s.words = int64_t(words.size());
    s.scanlen = kW;
    const int c = (x0 + 4) >> 3, r = (y0 + 4) >> 3;
    s.word = int64_t(r) * kW + (c >> 5);
    s.mask = 0x80000000u >> (c & 31);
    s.x0 = x0, s.y0 = y0;
    return s;
  }
  bool Get(int x, int y) const { return __builtin_bswap32(words[y * kW + x / 32]) & (0x80000000u >> (x % 32)); }
  int Count() const {
    int n = 0;
    for (uint32_t w : words) n += __builtin_popcount(w);
    return n;
  }
};

// ---- the direct implementation ----

struct Direct {
  std::vector<uint32_t> *words;
  int64_t word;
  uint32_t mask;
  uint32_t flags;
  void Op(char o) {
    switch (o) {
      case 'T':
        if (word >= 0 && word < int64_t(words->size())) (*words)[word] ^= __builtin_bswap32(mask);
        break;
      case 'R':
        mask >>= 1;
        if (!mask) mask = 0x80000000u, word++;
        break;
      case 'L':
        mask <<= 1;
        if (!mask) mask = 1, word--;
        break;
      case 'U': word += kW; break;
      case 'D': word -= kW; break;
    }
  }
  void Ops(const char *s) {
    for (; *s; s++) Op(*s);
  }
  static uint32_t P(uint32_t v, uint32_t k) { return ((v - k) >> 16) & 0x7FFF; }
  // Whether a crossing of the x line at kx comes before the y line at ky.
  static bool XFirst(uint32_t ax, uint32_t ay, uint32_t bx, uint32_t by, uint32_t kx, uint32_t ky, bool right, bool up) {
    const uint32_t ox = ax - bx, oy = ay - by;
    const int64_t xb = right ? 32768 - P(ox, kx) : P(ox, kx), xa = right ? P(ax, kx) : 32768 - P(ax, kx);
    const int64_t yb = up ? 32768 - P(oy, ky) : P(oy, ky), ya = up ? P(ay, ky) : 32768 - P(ay, ky);
    return xb * ya < yb * xa || (xb * ya == yb * xa && up);
  }
  // Lines at offset k (mod one pixel) crossed going from a - b to a.
  static int Crossed(uint32_t a, uint32_t b, uint32_t k) {
    const int64_t d = int32_t(b);
    const int64_t p1 = int64_t(a - k) & 0x7FFFFFFF;  // position past the line, mod one pixel
    const int64_t p0 = p1 - d;
    auto fl = [](int64_t v) { return v >= 0 ? v >> 31 : -((-v + 0x7FFFFFFF) >> 31); };
    return int(d >= 0 ? fl(p1) - fl(p0) : fl(p0) - fl(p1));
  }
  enum Mode { kPlain, kX, kY };
  void Adjust(Mode m, bool enter, uint32_t ax, uint32_t ay) {
    if (m == kY) {
      if (!(ay >> 31) && ((ax >> 29) & 3) == 1) Ops(enter ? "TR" : "LT");
      else if ((ay >> 31) && ((ax >> 29) & 3) == 2) Ops(enter ? "LT" : "TR");
    } else if (m == kX) {
      if (!(ax >> 31) && ((ay >> 29) & 3) == 1) Ops(enter ? "U" : "D");
      else if ((ax >> 31) && ((ay >> 29) & 3) == 2) Ops(enter ? "D" : "U");
    }
  }
  // One step from (ax - bx, ay - by) to (ax, ay) by the sampling rule.
  void StepRule(Mode m, uint32_t ax, uint32_t ay, uint32_t bx, uint32_t by) {
    const bool right = int32_t(bx) >= 0, up = int32_t(by) >= 0;
    struct Ev {
      uint32_t k;    // line offset
      char kind;     // 'c' column/centre crossing, 'w' whole-pixel line, 'q' quarter line
    };
    if (m == kPlain) {
      const bool cx = Crossed(ax, bx, 0x40000000u), cy = Crossed(ay, by, 0x40000000u);
      const char *xs = right ? "TR" : "LT", *ys = up ? "U" : "D";
      if (cx && cy) {
        const bool xf = XFirst(ax, ay, bx, by, 0x40000000u, 0x40000000u, right, up);
        Ops(xf ? xs : ys), Ops(xf ? ys : xs);
      } else if (cx) {
        Ops(xs);
      } else if (cy) {
        Ops(ys);
      }
      return;
    }
    // Major axis: x in the X mode, y in the Y mode; the minor crosses quarter lines.
    const bool X = m == kX;
    const uint32_t amaj = X ? ax : ay, bmaj = X ? bx : by, amin = X ? ay : ax, bmin = X ? by : bx;
    const bool majPos = X ? right : up, minPos = X ? up : right;
    std::vector<Ev> major;
    const uint32_t centre = 0x40000000u;
    const bool cc = Crossed(amaj, bmaj, centre), cw = Crossed(amaj, bmaj, 0);
    if (cc && cw) {
      // Which comes first along the major axis.
      const uint32_t o = amaj - bmaj;
      const uint32_t dc = majPos ? centre - o : o - centre, dw = majPos ? 0u - o : o;
      if ((dc & 0x7FFFFFFF) < (dw & 0x7FFFFFFF))
        major = {{centre, 'c'}, {0, 'w'}};
      else
        major = {{0, 'w'}, {centre, 'c'}};
    } else if (cc) {
      major = {{centre, 'c'}};
    } else if (cw) {
      major = {{0, 'w'}};
    }
    int q = 0;  // quarter line crossed by the minor axis: 1 for 1/4, 3 for 3/4
    if (Crossed(amin, bmin, 0x20000000u)) q = 1;
    if (Crossed(amin, bmin, 0x60000000u)) q = 3;
    // Place the minor crossing among the major ones by the ordering test.
    size_t at = major.size();
    if (q) {
      const uint32_t kq = q == 1 ? 0x20000000u : 0x60000000u;
      for (size_t i = 0; i < major.size(); i++) {
        const bool majFirst = X ? XFirst(ax, ay, bx, by, major[i].k, kq, right, up)
                                : !XFirst(ax, ay, bx, by, kq, major[i].k, right, up);
        if (!majFirst) {
          at = i;
          break;
        }
      }
    }
    uint32_t pmaj = amaj - bmaj, pmin = amin - bmin;  // positions before the step
    auto middle = [&](uint32_t v) {
      const uint32_t f = v & 0x7FFFFFFF;
      return f >= 0x20000000u && f < 0x60000000u;
    };
    for (size_t i = 0; i <= major.size(); i++) {
      if (q && i == at) {
        const bool high = pmaj >> 31;
        const int inForce = high ? 3 : 1;
        if (q == inForce) {
          if (X) Ops(minPos ? "U" : "D");
          else Ops(minPos ? "TR" : "LT");
        }
        pmin = amin;
      }
      if (i == major.size()) break;
      const Ev &e = major[i];
      // Move the major position just past this line.
      const uint32_t target = majPos ? ((pmaj - e.k) | 0x7FFFFFFF) + 1 + e.k : ((pmaj - e.k) & ~0x7FFFFFFFu) + e.k - 1;
      if (e.kind == 'c') {
        if (X) Ops(majPos ? "TR" : "LT");
        else Ops(majPos ? "U" : "D");
      } else if (middle(pmin)) {
        const bool intoHigh = target >> 31;
        if (X) Ops(intoHigh ? "D" : "U");
        else Ops(intoHigh ? "LT" : "TR");
      }
      pmaj = target;
    }
  }
  int32_t Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy, m = std::max(adx, ady);
    int a = 3;
    if (m >= 8)
      for (a = 4; a <= 31 && m >= (int64_t(1) << a);) a++;
    if (a > 31) return GQ::kLineTooLong;
    uint32_t ax = (uint32_t(x0) << 28) + 0x08012345u, ay = (uint32_t(y0) << 28) + 0x08000000u;
    const uint32_t bx = uint32_t(dx << (31 - a)), by = uint32_t(dy << (31 - a));
    Mode mode = kPlain;
    if (ady < (adx >> 2) && (flags & GQ::kYHalfBox) && (dy != 0 || (flags & GQ::kYHalfThicken))) mode = kX;
    else if (adx < (ady >> 2) && (flags & GQ::kXHalfBox) && (dx != 0 || (flags & GQ::kXHalfThicken))) mode = kY;
    Adjust(mode, true, ax, ay);
    for (int64_t i = 0; i < (int64_t(1) << (a - 3)); i++) {
      ax += bx, ay += by;
      StepRule(mode, ax, ay, bx, by);
    }
    Adjust(mode, false, ax, ay);
    return 0;
  }
  int32_t Curve(const int64_t x[4], const int64_t y[4]) {
    int64_t m = 0;
    for (int i = 0; i < 3; i++) m = std::max<int64_t>({m, std::llabs(x[i + 1] - x[i]), std::llabs(y[i + 1] - y[i])});
    int c = 3;
    while ((int64_t(1) << c) <= 3 * m) c++;
    if (37 - 3 * c < 0) {
      const int64_t xm = (x[0] + 3 * x[1] + 3 * x[2] + x[3]) / 8, ym = (y[0] + 3 * y[1] + 3 * y[2] + y[3]) / 8;
      const int64_t a[4] = {x[0], (x[0] + x[1]) / 2, (x[0] + 2 * x[1] + x[2]) / 4, xm};
      const int64_t b[4] = {y[0], (y[0] + y[1]) / 2, (y[0] + 2 * y[1] + y[2]) / 4, ym};
      const int64_t e[4] = {xm, (x[1] + 2 * x[2] + x[3]) / 4, (x[2] + x[3]) / 2, x[3]};
      const int64_t f[4] = {ym, (y[1] + 2 * y[2] + y[3]) / 4, (y[2] + y[3]) / 2, y[3]};
      if (int32_t r = Curve(a, b)) return r;
      return Curve(e, f);
    }
    auto diffs = [c](const int64_t *p, uint32_t *f, uint32_t *g, uint32_t *h) {
      const int64_t d1 = p[1] - p[0], d2 = p[2] - 2 * p[1] + p[0], d3 = p[3] - 3 * p[2] + 3 * p[1] - p[0];
      const int64_t k1 = int64_t(1) << (31 - c), k2 = int64_t(1) << (34 - 2 * c), k3 = int64_t(1) << (37 - 3 * c);
      *f = uint32_t(3 * d1 * k1 + 3 * d2 * k2 + d3 * k3);
      *g = uint32_t(6 * d2 * k2 + 6 * d3 * k3);
      *h = uint32_t(6 * d3 * k3);
    };
    uint32_t fx, gx, hx, fy, gy, hy;
    diffs(x, &fx, &gx, &hx);
    diffs(y, &fy, &gy, &hy);
    uint32_t ax = (uint32_t(x[0]) << 28) + 0x08012345u, ay = (uint32_t(y[0]) << 28) + 0x08000000u;
    Mode mode = kPlain;
    for (int64_t i = 0; i < (int64_t(1) << (c - 3)); i++) {
      if (flags & (GQ::kXHalfBox | GQ::kYHalfBox)) {
        const int64_t adx = std::llabs(int64_t(int32_t(fx))), ady = std::llabs(int64_t(int32_t(fy)));
        Mode want = kPlain;
        if (ady < adx / 8 && (flags & GQ::kYHalfBox)) want = kX;
        else if (adx < ady / 8 && (flags & GQ::kXHalfBox)) want = kY;
        if (want != mode) Adjust(mode, false, ax, ay), Adjust(want, true, ax, ay), mode = want;
      }
      ax += fx, ay += fy;
      StepRule(mode, ax, ay, fx, fy);
      fx += gx, fy += gy, gx += hx, gy += hy;
    }
    Adjust(mode, false, ax, ay);
    return 0;
  }
};

const uint32_t kModes[] = {0, GQ::kYHalfBox, GQ::kXHalfBox, GQ::kYHalfBox | GQ::kYHalfThicken,
                           GQ::kXHalfBox | GQ::kXHalfThicken,
                           GQ::kXHalfBox | GQ::kYHalfBox | GQ::kXHalfThicken | GQ::kYHalfThicken};

TEST(GQSampler, TablesEqualTheDirectRuleOnRandomLines) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> px(20 * 8, 100 * 8), py(20 * 8, 76 * 8), len(-18 * 8, 18 * 8),
      small(-24, 24), pick(0, 3);
  int mismatches = 0;
  for (int i = 0; i < 100000 && mismatches < 5; i++) {
    const uint32_t flags = kModes[i % 6];
    const int x0 = px(rng), y0 = py(rng);
    int dx = len(rng), dy = len(rng);
    switch (pick(rng)) {  // nearly horizontal, nearly vertical and axis lines too
      case 0: dy = small(rng) / 4; break;
      case 1: dx = small(rng) / 4; break;
      case 2: if (i % 7 == 0) dy = 0; else if (i % 7 == 1) dx = 0; break;
      default: break;
    }
    Grid a, b;
    SamplerState s = a.State(x0, y0);
    s.x1 = x0 + dx, s.y1 = y0 + dy;
    ASSERT_EQ(0, GQ::GQLineTo(&s, flags));
    Direct d{&b.words, 0, 0, flags};
    SamplerState t = b.State(x0, y0);
    d.word = t.word, d.mask = t.mask;
    ASSERT_EQ(0, d.Line(x0, y0, x0 + dx, y0 + dy));
    if (a.words != b.words || s.word != d.word || s.mask != d.mask) {
      ADD_FAILURE() << "line (" << x0 << "," << y0 << ") + (" << dx << "," << dy << ") flags " << std::hex << flags;
      mismatches++;
    }
  }
}

TEST(GQSampler, TablesEqualTheDirectRuleOnRandomCurves) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> px(30 * 8, 90 * 8), py(30 * 8, 66 * 8), off(-20 * 8, 20 * 8), flat(-6, 6);
  int mismatches = 0;
  for (int i = 0; i < 100000 && mismatches < 5; i++) {
    const uint32_t flags = kModes[i % 6];
    int64_t x[4], y[4];
    x[0] = px(rng), y[0] = py(rng);
    const bool flatY = i % 5 == 1, flatX = i % 5 == 2;
    for (int k = 1; k < 4; k++) {
      x[k] = x[0] + (flatX ? flat(rng) : off(rng));
      y[k] = y[0] + (flatY ? flat(rng) : off(rng));
    }
    Grid a, b;
    SamplerState s = a.State(int(x[0]), int(y[0]));
    s.x1 = int(x[1]), s.y1 = int(y[1]), s.x2 = int(x[2]), s.y2 = int(y[2]), s.x3 = int(x[3]), s.y3 = int(y[3]);
    ASSERT_EQ(0, GQ::GQBezier3To(&s, flags));
    Direct d{&b.words, 0, 0, flags};
    SamplerState t = b.State(int(x[0]), int(y[0]));
    d.word = t.word, d.mask = t.mask;
    ASSERT_EQ(0, d.Curve(x, y));
    if (a.words != b.words || s.word != d.word || s.mask != d.mask) {
      ADD_FAILURE() << "curve " << i << " flags " << std::hex << flags;
      mismatches++;
    }
  }
}

TEST(GQSampler, GivenTables) {
  const uint8_t noSampler[4][4][4] = {
      {{0, 1, 3, 13}, {1, 0, 13, 3}, {3, 13, 0, 1}, {13, 3, 1, 0}},
      {{0, 1, 6, 15}, {1, 0, 15, 6}, {6, 15, 0, 1}, {15, 6, 1, 0}},
      {{0, 2, 6, 16}, {2, 0, 16, 6}, {6, 16, 0, 2}, {16, 6, 2, 0}},
      {{0, 2, 3, 14}, {2, 0, 14, 3}, {3, 14, 0, 2}, {14, 3, 2, 0}}};
  EXPECT_EQ(0, std::memcmp(noSampler, GQ::NoSampler, sizeof noSampler));
  const uint8_t row[8] = {0, 1, 1, 49, 3, 17, 19, 49};
  EXPECT_EQ(0, std::memcmp(row, GQ::XSampler[0][0], 8));
  // A step of the mode cannot move the major axis three half pixels on.
  for (int q = 0; q < 4; q++)
    for (int o = 0; o < 8; o++) {
      const int dir = (q == 0 || q == 1) ? 1 : -1;
      const int n = (o % 4 + 3 * dir + 4) % 4 + 4 * (o / 4);
      EXPECT_EQ(49, GQ::XSampler[q][o][n]) << q << " " << o;
    }
}

struct LineCase {
  const char *name;
  int x0, y0, x1, y1;
  uint32_t flags;
  int toggles;
  int64_t wordMove;  // change of the current word
};

TEST(GQSampler, Cases) {
  const LineCase cases[] = {
      {"zero length", 100, 100, 100, 100, 0, 0, 0},
      {"just right of one centre to just right of the next", 4 + 8 * 10, 80, 12 + 8 * 10, 80, 0, 1, 0},
      {"vertical across two centre rows", 80, 8 * 10 + 2, 80, 8 * 12 + 2, 0, 0, 2 * kW},
  };
  for (const LineCase &c : cases) {
    Grid g;
    SamplerState s = g.State(c.x0, c.y0);
    const int64_t w0 = s.word;
    s.x1 = c.x1, s.y1 = c.y1;
    EXPECT_EQ(0, GQ::GQLineTo(&s, c.flags)) << c.name;
    EXPECT_EQ(c.toggles, g.Count()) << c.name;
    EXPECT_EQ(c.wordMove, s.word - w0) << c.name;
  }
  {  // one pixel further right: the mask moved by one bit
    Grid g;
    SamplerState s = g.State(84, 80);
    const uint32_t m0 = s.mask;
    s.x1 = 92, s.y1 = 80;
    GQ::GQLineTo(&s, 0);
    EXPECT_EQ(m0 >> 1, s.mask);
  }
  {  // toggling the same pixel twice leaves it clear
    Grid g;
    SamplerState s = g.State(84, 80);
    s.x1 = 92, s.y1 = 80;
    GQ::GQLineTo(&s, 0);
    s.x0 = 92, s.y0 = 80, s.x1 = 84, s.y1 = 80;
    GQ::GQLineTo(&s, 0);
    EXPECT_EQ(0, g.Count());
  }
}

// A crossing of a column line and a row line at one point toggles the pixel
// on the D side of the row line, going up or down.
TEST(GQSampler, CommonPointTogglesBelowTheRowLine) {
  for (int up : {1, -1}) {
    Grid g;
    // From (10.25, 10.25 or 10.75) through the point (10.5, 10.5) on a diagonal.
    const int x0 = 8 * 10 + 2 - 1, y0 = up > 0 ? 8 * 10 + 2 - 1 : 8 * 10 + 6 - 1;
    SamplerState s = g.State(x0, y0);
    s.x1 = x0 + 4, s.y1 = y0 + 4 * up;
    ASSERT_EQ(0, GQ::GQLineTo(&s, 0));
    ASSERT_EQ(1, g.Count());
    // The row line at 10.5 separates rows 10 (below) and 11.
    EXPECT_TRUE(g.Get(10, 10)) << "up " << up;
  }
}

// In the X mode with exact-horizontal lines enabled, a line on a centre row
// toggles the plain mode's pixels where ax has bit 31 clear and the pixels one
// line back where it is set.
TEST(GQSampler, XModeOnACentreRow) {
  Grid plain, half;
  const int y = 8 * 20 + 4;  // the eighth that holds the centre row of row 20
  for (auto [g, flags] : {std::pair{&plain, 0u}, {&half, GQ::kYHalfBox | GQ::kYHalfThicken}}) {
    SamplerState s = g->State(8 * 10, y);
    s.x1 = 8 * 30, s.y1 = y;
    ASSERT_EQ(0, GQ::GQLineTo(&s, flags));
  }
  int same = 0, back = 0;
  for (int x = 0; x < 128; x++)
    for (int r = 0; r < kRows; r++) {
      if (!plain.Get(x, r)) continue;
      const bool high = (x % 2) == 1;  // bit 31 of ax: the odd pixel of each pair
      if (!high && half.Get(x, r)) same++;
      if (high && r > 0 && half.Get(x, r - 1)) back++;
    }
  EXPECT_EQ(plain.Count(), half.Count());
  EXPECT_EQ(plain.Count(), same + back);
  EXPECT_GT(back, 0);
}

TEST(GQSampler, LargeCurveIsSplitAndDrawn) {
  // A control polygon spanning 400 pixels: drawn in halves, it still closes
  // into the same cell as a direct line would leave.
  std::vector<uint32_t> words(20 * 500, 0);
  SamplerState s{};
  s.base = words.data();
  s.words = int64_t(words.size());
  s.scanlen = 20;
  s.x0 = 8 * 10, s.y0 = 8 * 10;
  s.x1 = 8 * 410, s.y1 = 8 * 10, s.x2 = 8 * 410, s.y2 = 8 * 410, s.x3 = 8 * 10, s.y3 = 8 * 410;
  s.word = 10 * 20, s.mask = 0x80000000u >> 10;
  ASSERT_EQ(0, GQ::GQBezier3To(&s, 0));
  EXPECT_EQ(int64_t(410) * 20, s.word);
  EXPECT_EQ(0x80000000u >> 10, s.mask);
  EXPECT_EQ(0, s.outside);
}

TEST(GQSampler, TooLongLine) {
  Grid g;
  SamplerState s = g.State(0, 0);
  s.x0 = -1000000000, s.x1 = 1500000000, s.y1 = 0;
  EXPECT_EQ(GQ::kLineTooLong, GQ::GQLineTo(&s, 0));
}

}  // namespace
