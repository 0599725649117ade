// Halftone bricks: the brick of a lattice, lattices near a transformed
// rectangle, thresholds ranked by a spot function, and the dot screen.
#include "ImagerBrick.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImagerError.h"
#include "ImagerSys.h"
#include "Real.h"
#include "RealFns.h"
#include "RuntimeError.h"
#include "Vector2.h"
#include "ZMDeclare.h"

namespace ImagerBrick {

namespace {

using Vector2::VEC;

[[noreturn]] void TooLarge() {
  ImagerError::RaiseError(ImagerError::ErrorCode::illegalArguments, "Halftone brick too large");
}

INT Checked(int64_t v) {
  if (v > 0x7FFFFFFF || v < -int64_t(0x80000000)) ZM_RaiseArithmeticFault();
  return INT(v);
}

int64_t Mod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Brings a filter coordinate into [-1, 1] by steps of 2.
REAL Wrap(REAL x) {
  if (x > 1.0f) x -= 2.0f * std::ceil((x - 1.0f) / 2.0f);
  if (x < -1.0f) x += 2.0f * std::ceil((-1.0f - x) / 2.0f);
  return x;
}

// A sample of a brick in threshold order: increasing filter value, NaNs
// last, equal values by a permuted index (so that flat filters do not turn
// on in scan order), then by the index itself; keys are unique.
struct Ranked {
  uint64_t key;  // the value's order in the high half, the permuted index in the low
  CARD k;        // s * fSize + f
};
bool RankedBefore(const Ranked &p, const Ranked &q) { return p.key != q.key ? p.key < q.key : p.k < q.k; }

uint64_t RankKey(REAL value, CARD order) {
  uint32_t bits = 0xFFFFFFFFu;  // NaN
  if (!std::isnan(value)) {
    const REAL v = value == 0.0f ? 0.0f : value;  // -0 ranks with 0
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  }
  return uint64_t(bits) << 32 | order;
}

// Sorts in pieces with a poll after each: runs of kRun, then merge passes,
// each left run moved aside into a buffer of half the samples at most (as
// the library's stable sort does) and merged back with its right neighbour.
void SortRanked(std::vector<Ranked> &v) {
  constexpr size_t kRun = 4096;
  const size_t n = v.size();
  for (size_t i = 0; i < n; i += kRun) {
    std::sort(v.begin() + ptrdiff_t(i), v.begin() + ptrdiff_t(std::min(n, i + kRun)), RankedBefore);
    ImagerSys::PollWork(INT(kRun) * 4);
  }
  if (n <= kRun) return;
  size_t most = kRun;
  while (2 * most < n) most *= 2;
  std::vector<Ranked> left;
  left.reserve(most);  // once: a vector that grew would hold its old block beside the new one
  Ranked *p = v.data();
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo + width < n; lo += 2 * width) {
      const size_t mid = lo + width, hi = std::min(n, lo + 2 * width);
      left.assign(p + lo, p + mid);
      ImagerSys::PollWork(INT(width));
      // The output never overtakes the right run's next sample.
      size_t a = 0, b = mid, out = lo;
      while (a < width) {
        const size_t stop = std::min(hi, out + kRun);
        for (; out < stop && a < width; ++out) p[out] = b == hi || !RankedBefore(p[b], left[a]) ? left[a++] : p[b++];
        ImagerSys::PollWork(INT(kRun));
      }
    }
  }
}

}  // namespace

INT ThresholdBits(CARD maxSample) { return maxSample <= 255 ? 8 : maxSample <= 65535 ? 16 : 32; }

BrickShape BrickShapeFromDeltas(INT s0, INT f0, INT s1, INT f1) {
  // Extended Euclid on |s0| and |s1|: a*x + b*y = g.
  int64_t a = std::llabs(int64_t(s0)), b = std::llabs(int64_t(s1));
  int64_t x0 = 1, y0 = 0, x1 = 0, y1 = 1;
  while (b != 0) {
    const int64_t q = a / b, r = a % b;
    const int64_t x2 = x0 - q * x1, y2 = y0 - q * y1;
    a = b;
    b = r;
    x0 = x1;
    y0 = y1;
    x1 = x2;
    y1 = y2;
  }
  const int64_t g = a;
  if (g == 0) ZM_RaiseArithmeticFault();
  const int64_t det = std::llabs(int64_t(s0) * f1 - int64_t(f0) * s1);
  // Parallel vectors span no area: the checkerboard.
  if (det == 0) return {1, 2, 1};
  const int64_t fSize = det / g;
  const int64_t phase = (s0 < 0 ? -1 : 1) * int64_t(f0) * x0 + (s1 < 0 ? -1 : 1) * int64_t(f1) * y0;
  return {Checked(g), Checked(fSize), INT(Mod(phase, fSize))};
}

BrickSpec BrickSpecFromTransformedRectangle(REAL w, REAL h, Transformation m, REAL tolerance,
                                            CARD minPixels) {
  if (!(tolerance > 0.0f && tolerance < 1.0f))
    ImagerError::RaiseError(ImagerError::ErrorCode::illegalArguments,
                            "Halftone tolerance must be in (0, 1)");
  if (int64_t(minPixels) > kMaxBrickSamples) TooLarge();
  const VEC u0 = ImagerTransformation::TransformVec(m, {w, 0.0f});
  const VEC v0 = ImagerTransformation::TransformVec(m, {0.0f, h});
  if (std::fabs(Vector2::Cross(u0, v0)) < 0.015625f)
    return {1, 2, 1, ImagerTransformation::Create(1, -1, m->c, 1, 1, m->f)};
  // Replicate the cell along each side until both sides round to integer
  // vectors within the tolerance.
  VEC u = u0, v = v0, ur{}, vr{};
  INT a = 1, b = 1;
  const REAL tol2 = tolerance * tolerance;
  const double cellArea = std::fabs(double(Vector2::Cross(u0, v0)));
  for (;;) {
    // The replicated cell's area is the brick's: stop before it is too large.
    if (double(a) * double(b) * cellArea > double(kMaxBrickSamples)) TooLarge();
    ur = {REAL(Real::Round(u.x)), REAL(Real::Round(u.y))};
    if (Vector2::Square(Vector2::Sub(ur, u)) > Vector2::Square(u) * tol2) {
      ++a;
      u = Vector2::Mul(u0, REAL(a));
      continue;
    }
    vr = {REAL(Real::Round(v.x)), REAL(Real::Round(v.y))};
    if (Vector2::Square(Vector2::Sub(vr, v)) > Vector2::Square(v) * tol2) {
      ++b;
      v = Vector2::Mul(v0, REAL(b));
      continue;
    }
    break;
  }
  if (std::fabs(double(ur.x) * vr.y - double(ur.y) * vr.x) > double(kMaxBrickSamples)) TooLarge();
  const BrickShape shape = BrickShapeFromDeltas(INT(ur.x), INT(ur.y), INT(vr.x), INT(vr.y));
  if (int64_t(shape.sSize) * shape.fSize > kMaxBrickSamples) TooLarge();
  BrickSpec spec{shape.sSize, shape.fSize, shape.phase,
                 ImagerTransformation::Create(ur.x / (REAL(a) * w), vr.x / (REAL(b) * h), m->c,
                                              ur.y / (REAL(a) * w), vr.y / (REAL(b) * h), m->f)};
  while (int64_t(spec.sSize) * spec.fSize < int64_t(minPixels)) {
    if (spec.sSize < spec.fSize) {
      spec.sSize += shape.sSize;
      spec.phase = INT(Mod(int64_t(spec.phase) + shape.phase, shape.fSize));
    } else {
      spec.fSize += shape.fSize;
    }
  }
  if (int64_t(spec.sSize) * spec.fSize > kMaxBrickSamples) TooLarge();
  return spec;
}

Brick BrickFromFilter(BrickSpec spec, Filter filter, CARD maxSample, TransferFunction transfer) {
  const int64_t n64 = int64_t(spec.sSize) * spec.fSize;
  if (spec.sSize <= 0 || spec.fSize <= 0) ZM_RaiseBoundsFault();
  if (n64 > kMaxBrickSamples) TooLarge();
  const CARD n = CARD(n64);
  // A brick of 2^24 samples takes seconds to rank: every phase polls (the
  // filter calls, the sort, the thresholds' stores).
  std::vector<Ranked> pixels;
  pixels.reserve(n);
  const CARD mult = n == 101 ? 53 : 101;
  for (INT s = 0; s < spec.sSize; ++s)
    for (INT f = 0; f < spec.fSize; ++f) {
      VEC p = ImagerTransformation::InverseTransformVec(spec.m, {REAL(s) + 0.5f, REAL(f) + 0.5f});
      const REAL x = Wrap(p.x - 1.0f), y = Wrap(p.y - 1.0f);
      const CARD k = CARD(s) * CARD(spec.fSize) + CARD(f);
      pixels.push_back({RankKey(filter(x, y), (k * mult + 13u) % n), k});
      ImagerSys::PollWork(1);
    }
  SortRanked(pixels);
  SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {spec.sSize, spec.fSize}},
                                             ThresholdBits(maxSample), 0);
  for (CARD i = 0; i < n; ++i) {
    double t = (double(i) + 0.5) / double(n);
    if (transfer) t = std::clamp(double(transfer(REAL(t))), 0.0, 1.0);
    double v = std::floor(t * double(maxSample));
    if (v >= double(maxSample)) v = maxSample == 0 ? 0 : double(maxSample - 1);
    const CARD k = pixels[i].k;
    ImagerSample::Put(map, {INT(k / CARD(spec.fSize)), INT(k % CARD(spec.fSize))}, ImagerSample::Word(v), 0);
    ImagerSys::PollWork(1);
  }
  Brick brick = ZM::New<BrickRep>();
  brick->maxSample = maxSample;
  brick->sampleMap = map;
  brick->phase = spec.phase;
  return brick;
}

Brick BrickFromDotScreen(REAL pixelsPerDot, REAL degrees, REAL shape, REAL tolerance,
                         CARD minPixels, CARD maxSample, Transformation m,
                         TransferFunction transfer) {
  Transformation scale = ImagerTransformation::Scale(pixelsPerDot * 0.5f);
  Transformation rotate = ImagerTransformation::Rotate(degrees);
  Transformation screen = ImagerTransformation::Cat(scale, rotate, m);
  BrickSpec spec = BrickSpecFromTransformedRectangle(2.0f, 2.0f, screen, tolerance, minPixels);
  auto dot = [shape](REAL x, REAL y) -> REAL {
    return shape * RealFns::CosDeg(x * 180.0f + 0.314156f) +
           (1.0f - shape) * RealFns::CosDeg(y * 180.0f + 0.271828f);
  };
  Brick b = BrickFromFilter(spec, dot, maxSample, transfer);
  ImagerTransformation::Destroy(scale);
  ImagerTransformation::Destroy(rotate);
  ImagerTransformation::Destroy(screen);
  return b;
}

}  // namespace ImagerBrick

void ZM_install_ImagerBrickImpl() { ZM::DeclareProgram("ImagerBrickImpl", {"ImagerBrick"}); }
void ZM_run_ImagerBrickImpl() {}
