// Line and curve sampling: steps of less than a pixel along a segment, each
// looked up in the generated state tables, mark the pixels where the outline
// crosses the sampling grid.  Positions are kept modulo two pixels in one
// 32-bit accumulator per axis (0x80000000 is one pixel).

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "GQCore.h"

namespace GQ {

#include "GQSamplerTables.inc"

namespace {

// T toggles the current pixel, and the other letters move the cell by one. T comes before R but
// after L, so a column crossing marks the pixel on its left in either direction, and going back
// over it cancels the mark.
enum Op : uint8_t { T = 'T', R = 'R', L = 'L', U = 'U', D = 'D' };

// The operation sequences of every code: one for the codes 0..12; for 13..48
// the sequence when the column line is crossed first, then the one when the
// row line is, with the places of the two lines (accumulator offsets).
struct Code {
  // Both sequences of a code end on the same cell and differ only in what they toggle: TR and UTRD
  // both end one pixel to the right. A new entry must keep this, or later steps would work from
  // the wrong cell.
  const char *colFirst;
  const char *rowFirst;
  uint32_t colK, rowK;
};
constexpr uint32_t kHalf = 0x40000000u, kQuarter = 0x20000000u, kThreeQ = 0x60000000u;
const Code kCodes[49] = {
    {"", "", 0, 0}, {"TR", "TR", 0, 0}, {"LT", "LT", 0, 0}, {"U", "U", 0, 0}, {"TRU", "TRU", 0, 0},
    {"LTU", "LTU", 0, 0}, {"D", "D", 0, 0}, {"TRD", "TRD", 0, 0}, {"LTD", "LTD", 0, 0},
    {"UTR", "UTR", 0, 0}, {"ULT", "ULT", 0, 0}, {"DTR", "DTR", 0, 0}, {"DLT", "DLT", 0, 0},
    {"TRU", "UTR", kHalf, kHalf}, {"LTU", "ULT", kHalf, kHalf}, {"TRD", "DTR", kHalf, kHalf},
    {"LTD", "DLT", kHalf, kHalf},
    {"TRU", "UTR", kHalf, kQuarter}, {"TRU", "UTR", kHalf, kThreeQ},
    {"TR", "UTRD", kHalf, kQuarter}, {"DTRU", "TR", kHalf, kThreeQ},
    {"TRD", "DTR", kHalf, kQuarter}, {"TRD", "DTR", kHalf, kThreeQ},
    {"UTRD", "TR", kHalf, kQuarter}, {"TR", "DTRU", kHalf, kThreeQ},
    {"LTD", "DLT", kHalf, kQuarter}, {"LTD", "DLT", kHalf, kThreeQ},
    {"ULTD", "LT", kHalf, kQuarter}, {"LT", "DLTU", kHalf, kThreeQ},
    {"LTU", "ULT", kHalf, kQuarter}, {"LTU", "ULT", kHalf, kThreeQ},
    {"LT", "ULTD", kHalf, kQuarter}, {"DLTU", "LT", kHalf, kThreeQ},
    {"TRU", "UTR", kQuarter, kHalf}, {"TRU", "UTR", kThreeQ, kHalf},
    {"TRULT", "U", kQuarter, kHalf}, {"U", "LTUTR", kThreeQ, kHalf},
    {"TRD", "DTR", kQuarter, kHalf}, {"TRD", "DTR", kThreeQ, kHalf},
    {"TRDLT", "D", kQuarter, kHalf}, {"D", "LTDTR", kThreeQ, kHalf},
    {"LTD", "DLT", kQuarter, kHalf}, {"LTD", "DLT", kThreeQ, kHalf},
    {"D", "TRDLT", kQuarter, kHalf}, {"LTDTR", "D", kThreeQ, kHalf},
    {"LTU", "ULT", kQuarter, kHalf}, {"LTU", "ULT", kThreeQ, kHalf},
    {"U", "TRULT", kQuarter, kHalf}, {"LTUTR", "U", kThreeQ, kHalf},
};

// The sampler's working cell: the current word and bit.
struct Cell {
  uint32_t *base;
  int64_t words;
  int64_t word;
  // One bit, with the leftmost pixel of a word at 0x80000000. Toggle swaps its bytes because the
  // bitmap keeps its leftmost pixels in the first byte of memory.
  uint32_t mask;
  int32_t scan;
  // Counts the toggles that fell outside the buffer and were not written. The cell keeps moving
  // there, so a path that comes back continues at the right place.
  int32_t outside;
  void Toggle() {
    if (word >= 0 && word < words)
      base[word] ^= __builtin_bswap32(mask);
    else
      outside++;
  }
  void Right() {
    mask >>= 1;
    if (mask == 0) {
      mask = 0x80000000u;
      word++;
    }
  }
  void Left() {
    mask <<= 1;
    if (mask == 0) {
      mask = 1;
      word--;
    }
  }
  void Run(const char *ops) {
    for (; *ops; ops++) switch (*ops) {
        case T: Toggle(); break;
        case R: Right(); break;
        case L: Left(); break;
        case U: word += scan; break;
        case D: word -= scan; break;
      }
  }
};

inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }
// Distance of v past the line at k, in 1/32768 pixel. Dropping the top bit makes it modulo one
// pixel, so the same k serves both pixels that the accumulator spans.
inline uint32_t P(uint32_t v, uint32_t k) { return ((v - k) >> 16) & 0x7FFF; }

// Performs one operation code for a step from (ax - bx, ay - by) to (ax, ay).
// Answers false for a code without operation.
inline bool Sampler(Cell &c, uint32_t code, int32_t q, uint32_t ax, uint32_t ay, uint32_t bx, uint32_t by) {
  if (code > 48) return false;
  const Code &k = kCodes[code];
  if (code < 13) {
    c.Run(k.colFirst);
    return true;
  }
  // Must agree with Quadrant, where a zero delta counts as right or up.
  const bool right = q == 0 || q == 1, up = q == 0 || q == 3;
  const uint32_t ox = ax - bx, oy = ay - by;
  // xb and yb are the distances from the start of the step to the column and row lines, xa and ya
  // those from the lines to its end. Leftward or downward travel swaps the two formulas.
  const int64_t xb = right ? 32768 - P(ox, k.colK) : P(ox, k.colK);
  const int64_t xa = right ? P(ax, k.colK) : 32768 - P(ax, k.colK);
  const int64_t yb = up ? 32768 - P(oy, k.rowK) : P(oy, k.rowK);
  const int64_t ya = up ? P(ay, k.rowK) : 32768 - P(ay, k.rowK);
  // Compares xb/(xb+xa) with yb/(yb+ya) without dividing. With xb = xa = 8192, yb = 16384 and ya =
  // 4096, the lines lie at 1/2 and 4/5 of the step; l is 33554432, r is 134217728, and the column
  // comes first.
  const int64_t l = xb * ya, r = yb * xa;
  const bool colFirst = l < r || (l == r && up);
  c.Run(colFirst ? k.colFirst : k.rowFirst);
  return true;
}

enum Mode { kPlain = 0, kX = 1, kY = 2 };

inline int32_t Quadrant(int64_t dx, int64_t dy) {
  if (dx >= 0) return dy >= 0 ? 0 : 1;
  return dy < 0 ? 2 : 3;
}

// Brings the cell from the plain mode's to the mode's (enter) or back.
inline void Adjust(Cell &c, Mode m, bool enter, uint32_t ax, uint32_t ay) {
  // The enter and leave sequences undo each other, so a mode must be left at the same position
  // rules by which it was entered. kPlain needs no adjustment.
  if (m == kY) {
    if (!(ay & 0x80000000u) && ((ax >> 29) & 3) == 1)
      c.Run(enter ? "TR" : "LT");
    else if ((ay & 0x80000000u) && ((ax >> 29) & 3) == 2)
      c.Run(enter ? "LT" : "TR");
  } else if (m == kX) {
    if (!(ax & 0x80000000u) && ((ay >> 29) & 3) == 1)
      c.Run(enter ? "U" : "D");
    else if ((ax & 0x80000000u) && ((ay >> 29) & 3) == 2)
      c.Run(enter ? "D" : "U");
  }
}

// Quarter-pixel square within the two-pixel period, 0..63, with the row in the high three bits.
// For ax = 0x28012345 and ay = 0x88000000 it is 4 * 8 + 1 = 33.
inline uint32_t Index(uint32_t ax, uint32_t ay) { return ((ay >> 29) << 3) | (ax >> 29); }

inline uint32_t Lookup(Mode m, int32_t q, uint32_t o, uint32_t n) {
  switch (m) {
    case kX: return XSampler[q][XState[o]][XState[n]];
    case kY: return YSampler[q][YState[o]][YState[n]];
    default: return NoSampler[q][NoState[o]][NoState[n]];
  }
}

Cell CellOf(const SamplerState *s) {
  return Cell{s->base, s->words, s->word, s->mask, s->scanlen, s->outside};
}
// Only the moving parts go back. The coordinates in the state stay as the caller set them.
void Store(SamplerState *s, const Cell &c) {
  s->word = c.word;
  s->mask = c.mask;
  s->outside = c.outside;
}

int32_t Bezier(SamplerState *s, uint32_t flags, Cell &c, int32_t depth) {
  const int64_t x0 = s->x0, x1 = s->x1, x2 = s->x2, x3 = s->x3;
  const int64_t y0 = s->y0, y1 = s->y1, y2 = s->y2, y3 = s->y3;
  int64_t m = 0;
  for (int64_t d : {x1 - x0, x2 - x1, x3 - x2, y1 - y0, y2 - y1, y3 - y2}) m = std::max<int64_t>(m, d < 0 ? -d : d);
  // The curve's derivative is at most three times the longest control leg, so 2^cc > 3m keeps each
  // of the 2^(cc-3) steps under one pixel. Legs of up to 100 units give 3m = 300, cc = 9 and 64
  // steps.
  int32_t cc = 3;
  while (cc < 62 && (int64_t(1) << cc) <= 3 * m) cc++;
  // Beyond cc = 12 the cubic term would need a negative shift and lose bits, so the curve is
  // halved instead. Each split about halves the legs.
  if (37 - 3 * cc < 0) {
    if (depth > 40) return kCurveNoOp;
    // Split at the parameter midpoint (integer halving, truncated toward zero).
    const int64_t x01 = (x0 + x1) / 2, x23 = (x2 + x3) / 2;
    const int64_t y01 = (y0 + y1) / 2, y23 = (y2 + y3) / 2;
    const int64_t x012 = (x0 + 2 * x1 + x2) / 4, x123 = (x1 + 2 * x2 + x3) / 4;
    const int64_t y012 = (y0 + 2 * y1 + y2) / 4, y123 = (y1 + 2 * y2 + y3) / 4;
    const int64_t xm = (x0 + 3 * x1 + 3 * x2 + x3) / 8, ym = (y0 + 3 * y1 + 3 * y2 + y3) / 8;
    // Only the coordinates of this copy matter; the position in the bitmap travels through c,
    // which both halves share, so the first half must run before the second.
    SamplerState h = *s;
    h.x0 = int32_t(x0), h.x1 = int32_t(x01), h.x2 = int32_t(x012), h.x3 = int32_t(xm);
    h.y0 = int32_t(y0), h.y1 = int32_t(y01), h.y2 = int32_t(y012), h.y3 = int32_t(ym);
    int32_t r = Bezier(&h, flags, c, depth + 1);
    if (r != 0) return r;
    h.x0 = int32_t(xm), h.x1 = int32_t(x123), h.x2 = int32_t(x23), h.x3 = int32_t(x3);
    h.y0 = int32_t(ym), h.y1 = int32_t(y123), h.y2 = int32_t(y23), h.y3 = int32_t(y3);
    return Bezier(&h, flags, c, depth + 1);
  }
  // Forward differences: f is the next step, g its change and h the constant change of g. The
  // shifts scale the powers of the parameter step to accumulator units, and as none is negative
  // the sums are exact modulo 2^32 and end on the last control point.
  const int64_t dx1 = x1 - x0, dx2 = x2 - 2 * x1 + x0, dx3 = x3 - 3 * x2 + 3 * x1 - x0;
  const int64_t dy1 = y1 - y0, dy2 = y2 - 2 * y1 + y0, dy3 = y3 - 3 * y2 + 3 * y1 - y0;
  const int s1 = 31 - cc, s2 = 34 - 2 * cc, s3 = 37 - 3 * cc;
  uint32_t fx = uint32_t(3 * dx1 * (int64_t(1) << s1) + 3 * dx2 * (int64_t(1) << s2) + dx3 * (int64_t(1) << s3));
  uint32_t gx = uint32_t(6 * dx2 * (int64_t(1) << s2) + 6 * dx3 * (int64_t(1) << s3));
  const uint32_t hx = uint32_t(6 * dx3 * (int64_t(1) << s3));
  uint32_t fy = uint32_t(3 * dy1 * (int64_t(1) << s1) + 3 * dy2 * (int64_t(1) << s2) + dy3 * (int64_t(1) << s3));
  uint32_t gy = uint32_t(6 * dy2 * (int64_t(1) << s2) + 6 * dy3 * (int64_t(1) << s3));
  const uint32_t hy = uint32_t(6 * dy3 * (int64_t(1) << s3));
  uint32_t ax = (uint32_t(x0) << 28) + 0x08012345u, ay = (uint32_t(y0) << 28) + 0x08000000u;
  const bool half = (flags & (kYHalfBox | kXHalfBox)) != 0;
  Mode mode = kPlain;
  const int64_t n = int64_t(1) << (cc - 3);
  for (int64_t i = 0; i < n; i++) {
    // The signed reading is valid because a step is shorter than one pixel, 0x80000000.
    const int32_t sx = int32_t(fx), sy = int32_t(fy);
    const int32_t q = Quadrant(sx, sy);
    if (half) {
      const int64_t adx = Abs64(int64_t(sx)), ady = Abs64(int64_t(sy));
      Mode want = kPlain;
      if (ady < adx / 8 && (flags & kYHalfBox))
        want = kX;
      else if (adx < ady / 8 && (flags & kXHalfBox))
        want = kY;
      // The old mode is left and the new one entered at the same position, before the step, since
      // the state tables of each mode expect the cell in that mode's place.
      if (want != mode) {
        Adjust(c, mode, false, ax, ay);
        Adjust(c, want, true, ax, ay);
        mode = want;
      }
    }
    const uint32_t o = Index(ax, ay);
    ax += fx;
    ay += fy;
    const uint32_t code = Lookup(mode, q, o, Index(ax, ay));
    if (code != 0 && !Sampler(c, code, q, ax, ay, fx, fy)) return kCurveNoOp;
    fx += gx;
    fy += gy;
    gx += hx;
    gy += hy;
  }
  // Back to the plain cell, so that the next half or segment can start in plain mode.
  Adjust(c, mode, false, ax, ay);
  return 0;
}

}  // namespace

int32_t GQLineTo(SamplerState *s, uint32_t flags) {
  const int64_t dx = int64_t(s->x1) - s->x0, dy = int64_t(s->y1) - s->y0;
  const int64_t adx = Abs64(dx), ady = Abs64(dy);
  const int64_t m = std::max(adx, ady);
  // Picks 2^(a-3) steps with 2^a above the longer delta. For dx = 20, dy = 0, a is 5: four steps
  // of 0x50000000, 5/8 pixel each, cover the 2.5 pixels, as a coordinate unit is 1/8 pixel.
  int32_t a = 3;
  if (m >= 8) {
    a = 4;
    while (a <= 31 && m >= (int64_t(1) << a)) a++;
  }
  if (a > 31) return kLineTooLong;
  Cell c = CellOf(s);
  // The offsets are a fraction of a coordinate unit, so whole coordinates never start or end
  // exactly on a quarter-pixel line. Bezier uses the same ones, which lets lines and curves join.
  uint32_t ax = (uint32_t(s->x0) << 28) + 0x08012345u, ay = (uint32_t(s->y0) << 28) + 0x08000000u;
  const uint32_t bx = uint32_t(dx * (int64_t(1) << (31 - a))), by = uint32_t(dy * (int64_t(1) << (31 - a)));
  const int32_t q = Quadrant(dx, dy);
  Mode mode = kPlain;
  // Nearly flat lines use kX, nearly upright ones kY: with adx = 20, ady = 4 qualifies and 5 does
  // not. Exactly flat or upright lines need the thicken flag as well.
  if (ady < (adx >> 2) && (flags & kYHalfBox) && (dy != 0 || (flags & kYHalfThicken)))
    mode = kX;
  else if (adx < (ady >> 2) && (flags & kXHalfBox) && (dx != 0 || (flags & kXHalfThicken)))
    mode = kY;
  Adjust(c, mode, true, ax, ay);
  const int64_t n = int64_t(1) << (a - 3);
  int32_t result = 0;
  if (mode == kPlain) {
    // The quadrant is constant along a line, so its table is picked once outside the loop.
    const uint8_t(*tab)[4] = NoSampler[q];
    for (int64_t i = 0; i < n; i++) {
      const uint32_t o = Index(ax, ay);
      ax += bx;
      ay += by;
      const uint32_t code = tab[NoState[o]][NoState[Index(ax, ay)]];
      if (code != 0 && !Sampler(c, code, q, ax, ay, bx, by)) {
        result = kLineNoOp;
        break;
      }
    }
  } else {
    for (int64_t i = 0; i < n; i++) {
      const uint32_t o = Index(ax, ay);
      ax += bx;
      ay += by;
      const uint32_t code = Lookup(mode, q, o, Index(ax, ay));
      if (code != 0 && !Sampler(c, code, q, ax, ay, bx, by)) {
        result = kLineNoOp;
        break;
      }
    }
  }
  // After a failed step the mode is not left, but the cell is still stored and the pixels toggled
  // so far remain.
  if (result == 0) Adjust(c, mode, false, ax, ay);
  Store(s, c);
  return result;
}

// The cell is stored on failure too, with the marks made up to that point.
int32_t GQBezier3To(SamplerState *s, uint32_t flags) {
  Cell c = CellOf(s);
  const int32_t r = Bezier(s, flags, c, 0);
  Store(s, c);
  return r;
}

}  // namespace GQ
