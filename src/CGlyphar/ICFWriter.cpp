// Test support: the ICF writer and the Type 1 reader through FreeType.

#include "ICFWriter.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TYPE1_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ICFTest {

namespace {

// Values are stored high byte first. The U calls append, while the Put calls overwrite bytes that
// must already exist, so Write sizes the header and directory before filling them.
struct Out {
  std::vector<uint8_t> b;
  void U8(uint32_t v) { b.push_back(uint8_t(v)); }
  void U16(uint32_t v) { U8(v >> 8), U8(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v); }
  void Pad() {
    if (b.size() & 1) U8(0);
  }
  void Put16(size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
  void Put32(size_t at, uint32_t v) { Put16(at, v >> 16), Put16(at + 2, v); }
};

// Points carried by a segment, at two coordinates per point. A group boundary (type 0) carries
// none, so it adds an opcode but no data or normals.
int Pairs(uint8_t t) { return (t == 1 || t == 2) ? 1 : t == 3 ? 3 : 0; }
// The end point of a segment that carries points.
int EndX(const Seg &s) { return s.type == 3 ? s.pts[4] : s.pts[0]; }
int EndY(const Seg &s) { return s.type == 3 ? s.pts[5] : s.pts[1]; }

// Wraps a difference to 16 bits, so a step too long for int16_t still works modulo 65536: from
// -30000 to 30000 is 60000, kept as -5536, and adding that with 16-bit wrap gives 30000 again.
int16_t W16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// Two's complement range test: 4 bits take -8 to 7.
bool Fits(int32_t v, int bits) { return v >= -(1 << (bits - 1)) && v < (1 << (bits - 1)); }

// A pair of values of size s (magnitudes or signed values of that width).
void PutPair(std::vector<uint8_t> *d, int s, int32_t x, int32_t y) {
  // Sizes 0 to 3 take 1, 2, 3 and 4 bytes for the pair. Size 2 packs 12 bits per value: x = 300
  // (0x12C) and y = 5 become 12 C0 05.
  switch (s) {
    case 0: d->push_back(uint8_t(((x & 0xF) << 4) | (y & 0xF))); break;
    case 1: d->push_back(uint8_t(x)), d->push_back(uint8_t(y)); break;
    case 2:
      d->push_back(uint8_t(x >> 4));
      d->push_back(uint8_t(((x & 0xF) << 4) | ((y >> 8) & 0xF)));
      d->push_back(uint8_t(y));
      break;
    default:
      d->push_back(uint8_t(uint16_t(x) >> 8)), d->push_back(uint8_t(x));
      d->push_back(uint8_t(uint16_t(y) >> 8)), d->push_back(uint8_t(y));
  }
}

}  // namespace

// Appends to both vectors without clearing them. Beside the current point (x0, y0) it carries the
// last curve's control points, first in xq, yq and second in xp, yp, because the curve predictors
// extrapolate from them. A decoder has to update the same state in the same order, or each later
// delta lands elsewhere.
void Compress(const std::vector<Seg> &segs, std::vector<uint8_t> *ops, std::vector<uint8_t> *data) {
  int16_t x0 = 0, y0 = 0, xp = 0, yp = 0, xq = 0, yq = 0;
  int curves = 0;
  for (size_t i = 0; i < segs.size(); i++) {
    const Seg &g = segs[i];
    // Parity of the segment index, with group boundaries counted, picks between two equivalent
    // opcode groups for lines.
    const bool alt = i & 1;
    if (g.type == 0) {
      // A boundary has no data and leaves the current point and predictor state as they were.
      ops->push_back(248);
      continue;
    }
    if (g.type == 1 || g.type == 2) {
      const int32_t dx = W16(g.pts[0] - x0), dy = W16(g.pts[1] - y0);
      const int32_t ax = std::abs(dx), ay = std::abs(dy);
      // A line of no length is an opcode alone. A start with no movement goes to the last branch
      // instead and still writes a zero pair.
      if (g.type == 2 && dx == 0 && dy == 0) {
        ops->push_back(alt ? 36 : 16);
      } else if (g.type == 2 && (dx == 0 || dy == 0)) {
        const int32_t a = dx ? ax : ay;
        const int base = dx ? (alt ? 80 : 56) : (alt ? 128 : 104);
        // Along one axis the opcode holds the sign and the multiple of 256, and one byte holds the
        // rest. For dx = -300 at an even index: 56 + 4 * (2 * 1 + 1) + 1 = 69, data 44. From 768
        // on, a signed 16-bit value follows instead.
        if (a < 768) {
          ops->push_back(uint8_t(base + 4 * (2 * (a / 256) + ((dx ? dx : dy) < 0)) + 1));
          data->push_back(uint8_t(a % 256));
        } else {
          ops->push_back(uint8_t(base + 3));
          const int32_t v = dx ? dx : dy;
          data->push_back(uint8_t(uint16_t(v) >> 8)), data->push_back(uint8_t(v));
        }
      } else {
        const int base = g.type == 1 ? 0 : alt ? 40 : 20;
        const int32_t m = std::max(ax, ay);
        // Up to 4095 the data holds magnitudes and the opcode the two signs: a line of (20, -5) at
        // an even index gives 20 + 4 * 2 + 1 = 29 and bytes 20, 5. Larger steps are stored signed,
        // so their opcode needs no sign bits.
        if (m < 4096) {
          const int size = m < 16 ? 0 : m < 256 ? 1 : 2;
          ops->push_back(uint8_t(base + 4 * ((dx < 0) + 2 * (dy < 0)) + size));
          PutPair(data, size, ax, ay);
        } else {
          ops->push_back(uint8_t(base + 3));
          PutPair(data, 3, dx, dy);
        }
      }
      // With both remembered control points on the end point, the next curve's prediction 2 * o -
      // p is just the current point.
      x0 = xp = xq = g.pts[0], y0 = yp = yq = g.pts[1];
      continue;
    }
    // A curve: the predictor and form of the fewest bytes.
    const int16_t Qx = g.pts[0], Qy = g.pts[1], Px = g.pts[2], Py = g.pts[3], Ex = g.pts[4], Ey = g.pts[5];
    // One axis of a curve as three errors against a prediction, where o is the current point and
    // p, q the previous second and first control points. Rule 0 predicts no movement from the
    // point before; rule 1 repeats the last step. Rules 2 and 3 take the second difference at the
    // end of the previous curve, o - 2p + q, as the new curve's first one, unchanged in 2 and
    // negated in 3, and predict E with a zero third difference.
    auto deltas = [&](int v, int16_t o, int16_t p, int16_t q, int16_t Q, int16_t P, int16_t E, int32_t d[3]) {
      switch (v) {
        case 0: d[0] = W16(Q - o), d[1] = W16(P - Q), d[2] = W16(E - P); break;
        case 1: d[0] = W16(Q - (2 * o - p)), d[1] = W16(P - (2 * Q - o)), d[2] = W16(E - (2 * P - Q)); break;
        case 2:
          d[0] = W16(Q - (2 * o - p)), d[1] = W16(P - (2 * Q - 2 * p + q)), d[2] = W16(E - (3 * P - 3 * Q + o));
          break;
        default:
          d[0] = W16(Q - (2 * o - p)), d[1] = W16(P - (2 * Q - 2 * o + 2 * p - q)),
          d[2] = W16(E - (3 * P - 3 * Q + o));
      }
    };
    // A candidate is certain to replace this start value, since wrapped deltas fit the 16-bit pair
    // form.
    int bestBytes = 1 << 30, bestV = 0, bestForm = 0, bestSize = 3;  // form 0 pairs, 1 x nibbles, 2 y nibbles
    int32_t bx[3] = {}, by[3] = {};
    for (int v = 0; v < 4; v++) {
      int32_t dx[3], dy[3];
      deltas(v, x0, xp, xq, Qx, Px, Ex, dx);
      deltas(v, y0, yp, yq, Qy, Py, Ey, dy);
      auto all = [&](const int32_t *d, int bits) { return Fits(d[0], bits) && Fits(d[1], bits) && Fits(d[2], bits); };
      auto consider = [&](int bytes, int form, int size) {
        // Strictly fewer bytes are needed to win, so ties keep the lower predictor and the pair
        // form. After a line, rules 2 and 3 give equal deltas and 3 is not chosen.
        if (bytes < bestBytes) {
          bestBytes = bytes, bestV = v, bestForm = form, bestSize = size;
          std::copy(dx, dx + 3, bx), std::copy(dy, dy + 3, by);
        }
      };
      // The smallest width that holds all six deltas: 4, 8, 12 or 16 bits, for 3, 6, 9 or 12
      // bytes.
      for (int size = 0; size < 4; size++)
        if (all(dx, 4 * (size + 1)) && all(dy, 4 * (size + 1))) {
          consider(3 * (size + 1), 0, size);
          break;
        }
      // Nibbles on one axis and bytes on the other cost 2 + 3 = 5 bytes, which beats 8-bit pairs
      // (6) but not 4-bit pairs (3).
      if (all(dx, 4) && all(dy, 8)) consider(5, 1, 1);
      if (all(dx, 8) && all(dy, 4)) consider(5, 2, 1);
    }
    // The fifth, tenth and so on curve of the glyph uses the attribute opcodes, which are followed
    // by one extra byte after the deltas.
    const bool attribute = curves++ % 5 == 4;
    const int base = bestForm == 0 ? (attribute ? 168 : 152) : bestForm == 1 ? (attribute ? 200 : 184)
                                                                              : (attribute ? 232 : 216);
    // For example, 8-bit pairs under predictor 2 without an attribute give 152 + 4 * 2 + 1 = 161.
    ops->push_back(uint8_t(base + 4 * bestV + bestSize));
    if (bestForm == 0) {
      for (int k = 0; k < 3; k++) {
        // Curve deltas keep their sign in the data, as two's complement cut to the width: -3 in 4
        // bits is 0xD. The mask drops the higher sign bits.
        const int32_t mask = bestSize == 3 ? 0xFFFF : (1 << (4 * (bestSize + 1))) - 1;
        PutPair(data, bestSize, bx[k] & mask, by[k] & mask);
      }
    } else if (bestForm == 1) {
      // Three nibbles fill a byte and a half; the low half of the second byte stays zero.
      data->push_back(uint8_t(((bx[0] & 0xF) << 4) | (bx[1] & 0xF)));
      data->push_back(uint8_t((bx[2] & 0xF) << 4));
      for (int k = 0; k < 3; k++) data->push_back(uint8_t(by[k]));
    } else {
      for (int k = 0; k < 3; k++) data->push_back(uint8_t(bx[k]));
      data->push_back(uint8_t(((by[0] & 0xF) << 4) | (by[1] & 0xF)));
      data->push_back(uint8_t((by[2] & 0xF) << 4));
    }
    if (attribute) data->push_back(0x80);
    xq = Qx, yq = Qy, xp = Px, yp = Py, x0 = Ex, y0 = Ey;
  }
}

std::vector<uint8_t> Write(const Font &font) {
  // Sorting works on a copy, so the caller's glyph order stays. The sort is stable: glyphs of
  // equal code keep their relative order.
  Font f = font;
  if (f.sorted)
    std::stable_sort(f.glyphs.begin(), f.glyphs.end(), [](const Glyph &a, const Glyph &b) { return a.code < b.code; });
  Out o;
  o.b.assign(980, 0);
  std::memcpy(o.b.data(), "ICF", 3);
  o.b[3] = uint8_t(f.version);
  // At most 99 characters go into the 100 bytes before offset 104, so the last one remains a zero
  // terminator.
  std::strncpy(reinterpret_cast<char *>(&o.b[4]), f.name.c_str(), 99);
  o.Put16(104, uint32_t(f.glyphs.size()));
  o.Put16(106, f.upem);
  o.Put16(108, uint16_t(f.hint1));
  o.Put16(110, uint16_t(f.hint2));
  for (int z = 0; z < 4; z++) {
    o.Put16(112 + 2 * z, uint32_t(f.zones[z].size()));
    for (size_t i = 0; i < f.zones[z].size() && i < 12; i++) o.Put16(120 + 24 * z + 2 * i, uint16_t(f.zones[z][i]));
  }
  for (int i = 0; i < 4; i++) o.Put16(216 + 2 * i, uint16_t(f.bbox[i]));
  o.Put16(224, uint16_t(f.hint3));
  o.Put16(226, uint16_t(f.hint4));
  for (int i = 0; i < 3; i++) o.Put16(232 + 2 * i, uint16_t(f.stems1[i])), o.Put16(256 + 2 * i, uint16_t(f.stems2[i]));
  o.Put16(280, uint32_t(f.stdH.size()));
  o.Put16(282, uint32_t(f.stdV.size()));
  for (size_t i = 0; i < f.stdH.size() && i < 12; i++) o.Put32(284 + 4 * i, uint32_t(f.stdH[i]));
  for (size_t i = 0; i < f.stdV.size() && i < 12; i++) o.Put32(332 + 4 * i, uint32_t(f.stdV[i]));
  o.Put16(892, f.defaultChar);
  o.b[894] = f.compress ? 3 : 0;
  o.b[895] = f.altSets;
  o.b[896] = uint8_t(f.props.size());
  o.b[897] = f.hasMatrix;
  o.b[898] = f.prop1;
  o.b[899] = f.prop2;
  for (int i = 0; i < 6; i++) o.Put32(940 + 4 * i, uint32_t(f.matrix[i]));
  o.Put16(964, uint32_t(f.privateData.size()));
  o.b[966] = f.sorted;
  // Makes room for the 8-byte directory entries, which are filled in as the glyph data is laid
  // out. It has to come before the first offset is taken from the buffer size.
  o.b.resize(980 + 8 * f.glyphs.size(), 0);
  // Strings, then private data, then the characters.
  o.Put32(972, uint32_t(o.b.size() - 104));
  auto str = [&o](const std::string &s) {
    const size_t at = o.b.size();
    // Strings have a fixed 101 bytes; at most 100 are copied, so a terminating zero remains.
    o.b.resize(at + 101, 0);
    std::strncpy(reinterpret_cast<char *>(&o.b[at]), s.c_str(), 100);
  };
  for (const auto &s : f.props) str(s);
  for (const auto &s : f.metricNames) str(s);
  o.Put32(976, uint32_t(o.b.size()));
  o.b.insert(o.b.end(), f.privateData.begin(), f.privateData.end());
  for (size_t gi = 0; gi < f.glyphs.size(); gi++) {
    const Glyph &g = f.glyphs[gi];
    // Glyph data starts at an even offset, whatever length the private data or the previous glyph
    // had. The padding must precede taking d.
    o.Pad();
    const size_t entry = 980 + 8 * gi, d = o.b.size();
    uint16_t flags = uint16_t((g.amplified ? 0x8000 : 0) | ((g.correction & 3) << 13) | (g.composite ? 0x1000 : 0) |
                              ((g.glyphClass & 7) << 9) | (g.hintGroups & 0x1F));
    o.Put16(entry, g.code);
    o.Put16(entry + 2, flags);
    // The offset is relative to the glyph's own entry: with one glyph and no strings or private
    // data, the entry is at 980, the data at 988, and 8 is stored.
    o.Put32(entry + 4, uint32_t(int32_t(d - entry)));
    // A composite is a 16-byte header and 10 bytes per component; its segments, normals and edges
    // are not written.
    if (g.composite) {
      o.U16(g.escX), o.U16(g.escY), o.U16(uint32_t(g.comps.size())), o.U16(0);
      o.U16(uint16_t(g.xmin)), o.U16(uint16_t(g.xmax)), o.U16(uint16_t(g.ymin)), o.U16(uint16_t(g.ymax));
      for (const Comp &c : g.comps) {
        o.U16(c.code), o.U16(uint16_t(c.dx)), o.U16(uint16_t(c.dy));
        o.U8(uint8_t(c.xs)), o.U8(uint8_t(c.ys)), o.U8(c.xf), o.U8(c.yf);
      }
      continue;
    }
    int points = 0;
    for (const Seg &s : g.segs) points += Pairs(s.type);
    int reserved = 0;
    // A corner has a second normal marked 0x80, which takes a slot beyond the point count. Normal
    // values stay below 120, so that bit is free for the mark.
    for (uint8_t n : g.normals) reserved += (n & 0x80) != 0;
    o.U16(g.escX), o.U16(g.escY);
    o.U16(uint16_t(g.xmin)), o.U16(uint16_t(g.xmax)), o.U16(uint16_t(g.ymin)), o.U16(uint16_t(g.ymax));
    o.U8(uint32_t(g.alt.size())), o.U8(uint32_t(reserved));
    std::vector<uint8_t> ops, packed;
    if (f.compress) {
      Compress(g.segs, &ops, &packed);
    } else {
      // The plain form is one type byte per segment, then the coordinates as 16-bit values, 4
      // bytes a point.
      for (const Seg &s : g.segs) ops.push_back(s.type);
      for (const Seg &s : g.segs)
        for (int k = 0; k < Pairs(s.type); k++)
          for (int16_t v : {s.pts[2 * k], s.pts[2 * k + 1]}) packed.push_back(uint8_t(uint16_t(v) >> 8)), packed.push_back(uint8_t(v));
    }
    o.U16(uint32_t(ops.size())), o.U16(uint32_t(points)), o.U16(uint32_t(packed.size()));
    o.U8(uint32_t(g.xEdges.size())), o.U8(uint32_t(g.xEdges.size()));
    o.U8(uint32_t(g.yEdges.size())), o.U8(uint32_t(g.yEdges.size()));
    o.U16(0);
    for (auto [x, y] : g.alt) o.U16(x), o.U16(y);
    for (uint8_t t : ops) o.U8(t);
    // The slot count follows from the segments and the reserved marks; missing normals are written
    // as zero.
    for (int i = 0; i < points + reserved; i++) o.U8(i < int(g.normals.size()) ? g.normals[i] : 0);
    o.Pad();
    for (uint8_t b : packed) o.U8(b);
    o.Pad();
    // Per axis, the positions come first and then the flags, not edge by edge.
    for (const Edge &e : g.xEdges) o.U16(uint16_t(e.pos));
    for (const Edge &e : g.xEdges) o.U16(e.flags);
    for (const Edge &e : g.yEdges) o.U16(uint16_t(e.pos));
    for (const Edge &e : g.yEdges) o.U16(e.flags);
  }
  return o.b;
}

uint8_t NormalOf(double tx, double ty, bool fillLeft) {
  // Turns the tangent a quarter turn away from the ink. With ink on the left, a tangent of (1, 0)
  // gives (0, -1), which is 270 degrees or 90 units.
  const double nx = fillLeft ? ty : -ty, ny = fillLeft ? -tx : tx;
  double a = std::atan2(ny, nx) * 180.0 / M_PI;
  if (a < 0) a += 360;
  // Rounds to the nearest 3 degrees; the remainder brings 120 back to 0, as for 359 degrees.
  return uint8_t(int(std::floor(a / 3 + 0.5)) % 120);
}

namespace {
// Midway between two directions, on the shorter side of the circle. For 118 and 4 the plain mean
// is 61, on the far side, so half a turn is added: 121 wraps to 1.
uint8_t Bisect(int a, int b) {
  const int m = (a + b + 1) / 2;
  return uint8_t(std::abs(a - b) <= 60 ? m : (m + 60) % 120);
}
int Diff(int a, int b) {
  const int d = std::abs(a - b) % 120;
  return std::min(d, 120 - d);
}
// Tangents at the start and end of a segment from (x0, y0).
void Tangents(int x0, int y0, const Seg &s, double t[4]) {
  if (s.type == 2) {
    t[0] = t[2] = s.pts[0] - x0, t[1] = t[3] = s.pts[1] - y0;
    return;
  }
  double ax = s.pts[0] - x0, ay = s.pts[1] - y0;
  // A control point lying on its end point gives no direction, so the other control point is used.
  if (ax == 0 && ay == 0) ax = s.pts[2] - x0, ay = s.pts[3] - y0;
  double bx = s.pts[4] - s.pts[2], by = s.pts[5] - s.pts[3];
  if (bx == 0 && by == 0) bx = s.pts[4] - s.pts[0], by = s.pts[5] - s.pts[1];
  t[0] = ax, t[1] = ay, t[2] = bx, t[3] = by;
}
}  // namespace

// The last segment should end at (x0, y0), since its end is joined to the first segment's
// direction. Normals are appended in point order, in step with the slots Write counts: one for the
// start, two for a curve's control points, and one or two for a segment's end.
void AddContour(Glyph *g, int16_t x0, int16_t y0, const std::vector<Seg> &segs, bool fillLeft) {
  if (segs.empty()) return;
  Seg start{1, {x0, y0, 0, 0, 0, 0}};
  g->segs.push_back(start);
  // Tangents are gathered in a first pass because the normal at a segment's end also needs the
  // direction of the segment after it.
  std::vector<std::array<double, 4>> tan(segs.size());
  int cx = x0, cy = y0;
  for (size_t i = 0; i < segs.size(); i++) {
    double t[4];
    Tangents(cx, cy, segs[i], t);
    tan[i] = {t[0], t[1], t[2], t[3]};
    const Seg &s = segs[i];
    cx = EndX(s), cy = EndY(s);
  }
  // The start point takes the first segment's direction.
  g->normals.push_back(NormalOf(tan[0][0], tan[0][1], fillLeft));
  cx = x0, cy = y0;
  for (size_t i = 0; i < segs.size(); i++) {
    const Seg &s = segs[i];
    g->segs.push_back(s);
    if (s.type == 3) {
      const double p0x = cx, p0y = cy;
      const double d1x = s.pts[0] - p0x, d1y = s.pts[1] - p0y, d2x = s.pts[2] - s.pts[0], d2y = s.pts[3] - s.pts[1];
      const double d3x = s.pts[4] - s.pts[2], d3y = s.pts[5] - s.pts[3];
      // The weights 4:4:1 are those of the cubic's derivative at t = 1/3, and 1:4:4 at t = 2/3, so
      // the control points get the normals of the curve at its thirds.
      g->normals.push_back(NormalOf(4 * d1x + 4 * d2x + d3x, 4 * d1y + 4 * d2y + d3y, fillLeft));
      g->normals.push_back(NormalOf(d1x + 4 * d2x + 4 * d3x, d1y + 4 * d2y + 4 * d3y, fillLeft));
    }
    const size_t next = (i + 1) % segs.size();
    const int in = NormalOf(tan[i][2], tan[i][3], fillLeft), out = NormalOf(tan[next][0], tan[next][1], fillLeft);
    // Up to 10 units (30 degrees) counts as smooth and gets one averaged normal. A right angle
    // differs by 30 units and keeps both: incoming first, then outgoing with the 0x80 mark.
    if (Diff(in, out) <= 10) {
      g->normals.push_back(Bisect(in, out));
    } else {
      g->normals.push_back(uint8_t(in));
      g->normals.push_back(uint8_t(0x80 | out));
    }
    cx = EndX(s), cy = EndY(s);
  }
}

namespace {

struct Run {
  int at, lo, hi;  // the line's fixed coordinate and its extent along the other axis
  bool lower;      // ink above (horizontal) or right (vertical) of it
};

// Stems: each lower edge with the nearest upper edge beyond it that overlaps it.
std::vector<Edge> Stems(std::vector<Run> runs, int maxWidth) {
  std::vector<std::pair<int, int>> found;
  for (const Run &a : runs) {
    if (!a.lower) continue;
    int best = -1;
    for (const Run &b : runs) {
      if (b.lower || b.at <= a.at || b.at - a.at > maxWidth) continue;
      // The extents must share some length; runs that merely touch at an end do not pair.
      if (std::min(a.hi, b.hi) - std::max(a.lo, b.lo) <= 0) continue;
      if (best < 0 || b.at < best) best = b.at;
    }
    if (best >= 0) found.push_back({a.at, best - a.at});
  }
  std::sort(found.begin(), found.end());
  // Several runs can yield the same stem, such as the feet of two serifs. Equal position and width
  // are merged, while one position with two widths stays as two edges.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<Edge> out;
  // The limit of 200 keeps the edge count within the single byte Write gives it.
  for (auto [p, w] : found)
    if (out.size() < 200) out.push_back(Edge{int16_t(p), uint16_t(w & 0x3FFF)});
  return out;
}

}  // namespace

bool FromType1(const std::string &path, const std::vector<uint32_t> &codes, Font *out) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return false;
  FT_Face face;
  if (FT_New_Face(lib, path.c_str(), 0, &face)) {
    FT_Done_FreeType(lib);
    return false;
  }
  Font &f = *out;
  // Earlier contents are discarded, but not before the font has opened: a false answer leaves the
  // caller's description untouched.
  f = Font{};
  f.name = face->family_name ? face->family_name : "Type1";
  f.upem = uint16_t(face->units_per_EM);
  f.bbox[0] = int16_t(face->bbox.xMin), f.bbox[1] = int16_t(face->bbox.xMax);
  f.bbox[2] = int16_t(face->bbox.yMin), f.bbox[3] = int16_t(face->bbox.yMax);
  PS_PrivateRec priv;
  // Without Type 1 private data the zones and standard stems stay empty, and the glyphs are still
  // read.
  if (FT_Get_PS_Font_Private(face, &priv) == 0) {
    std::vector<std::pair<int16_t, int16_t>> bottom, top;  // (reference, overshoot)
    for (int i = 0; i + 1 < priv.num_other_blues; i += 2) bottom.push_back({priv.other_blues[i + 1], priv.other_blues[i]});
    for (int i = 0; i + 1 < priv.num_blue_values; i += 2) {
      // The first blue pair is the baseline zone, whose flat edge is its upper value; in later
      // pairs it is the lower one. Blue values -15 0 700 715 give the bottom zone (0, -15) and the
      // top zone (700, 715).
      if (i == 0)
        bottom.push_back({priv.blue_values[1], priv.blue_values[0]});
      else
        top.push_back({priv.blue_values[i], priv.blue_values[i + 1]});
    }
    std::sort(bottom.begin(), bottom.end());
    std::sort(top.begin(), top.end());
    for (auto *list : {&bottom, &top})
      for (auto [r, o] : *list)
        if (f.zones[0].size() < 12) f.zones[0].push_back(r), f.zones[1].push_back(o);
    f.stdH.push_back(priv.standard_height[0]);
    for (int i = 0; i < priv.num_snap_heights && f.stdH.size() < 12; i++) f.stdH.push_back(priv.snap_heights[i]);
    f.stdV.push_back(priv.standard_width[0]);
    for (int i = 0; i < priv.num_snap_widths && f.stdV.size() < 12; i++) f.stdV.push_back(priv.snap_widths[i]);
  }
  const int maxWidth = f.upem * 35 / 100;
  std::vector<uint32_t> sorted = codes;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t code : sorted) {
    const FT_UInt gi = FT_Get_Char_Index(face, code);
    // Codes the font does not map (index 0) and glyphs that fail to load are skipped, so the
    // result may hold fewer glyphs than codes. Loading without scaling keeps coordinates in font
    // units.
    if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) continue;
    const FT_Outline &ol = face->glyph->outline;
    Glyph g;
    g.code = uint16_t(code);
    g.escX = uint16_t(face->glyph->metrics.horiAdvance);
    // TrueType orientation has the ink on the right of the path; other answers are taken as ink on
    // the left, the PostScript way.
    const bool fillLeft = FT_Outline_Get_Orientation(const_cast<FT_Outline *>(&ol)) != FT_ORIENTATION_TRUETYPE;
    FT_BBox cb;
    FT_Outline_Get_CBox(&ol, &cb);
    std::vector<Run> hs, vs;
    int first = 0;
    for (int c = 0; c < ol.n_contours; c++) {
      const int last = ol.contours[c];
      const int n = last - first + 1;
      // Indices wrap around the contour, so reading can begin at any of its points and run past
      // the last one.
      auto P = [&](int i) { return ol.points[first + (i % n)]; };
      auto on = [&](int i) { return FT_CURVE_TAG(ol.tags[first + (i % n)]) == FT_CURVE_TAG_ON; };
      int s0 = 0;
      while (s0 < n && !on(s0)) s0++;
      // A path needs an on-curve point to start from. The skip must still advance first, or the
      // next contour would begin at the wrong point.
      if (s0 == n || n < 2) {
        first = last + 1;
        continue;
      }
      std::vector<Seg> segs;
      const FT_Vector p0 = P(s0);
      FT_Vector cur = p0;
      // Step n comes back to the start point, which closes the contour: three corners give three
      // lines. A point equal to the current one adds no line.
      for (int k = 1; k <= n;) {
        const int i = s0 + k;
        if (on(i)) {
          const FT_Vector q = P(i);
          if (q.x != cur.x || q.y != cur.y) segs.push_back(Seg{2, {int16_t(q.x), int16_t(q.y), 0, 0, 0, 0}});
          cur = q;
          k++;
        } else {
          // Off-curve points are taken in pairs followed by an end point, as in cubic outlines, so
          // three points are consumed.
          const FT_Vector a = P(i), b = P(i + 1), q = P(i + 2);
          segs.push_back(Seg{3, {int16_t(a.x), int16_t(a.y), int16_t(b.x), int16_t(b.y), int16_t(q.x), int16_t(q.y)}});
          cur = q;
          k += 3;
        }
      }
      // Lines along the axes for the stems.
      FT_Vector at = p0;
      for (const Seg &s : segs) {
        const int ex = EndX(s), ey = EndY(s);
        if (s.type == 2 && ey == at.y && ex != at.x) {
          // With ink on the left, a line running right has ink above it and is a lower edge; ink
          // on the right reverses this. For vertical lines, running down plays the same part.
          const bool right = ex > at.x;
          hs.push_back(Run{int(at.y), int(std::min<long>(ex, at.x)), int(std::max<long>(ex, at.x)), right == fillLeft});
        } else if (s.type == 2 && ex == at.x && ey != at.y) {
          const bool down = ey < at.y;
          vs.push_back(Run{int(at.x), int(std::min<long>(ey, at.y)), int(std::max<long>(ey, at.y)), down == fillLeft});
        }
        // Curves move the point too, or the next line would be measured from a stale start.
        at.x = ex, at.y = ey;
      }
      AddContour(&g, int16_t(p0.x), int16_t(p0.y), segs, fillLeft);
      first = last + 1;
    }
    if (!g.segs.empty()) {
      g.xmin = int16_t(cb.xMin), g.xmax = int16_t(cb.xMax), g.ymin = int16_t(cb.yMin), g.ymax = int16_t(cb.yMax);
    }
    g.xEdges = Stems(hs, maxWidth);
    g.yEdges = Stems(vs, maxWidth);
    f.glyphs.push_back(std::move(g));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return true;
}

bool KanjiTestFont(const std::string &type1Path, std::vector<uint8_t> *image) {
  Font desc;
  if (!FromType1(type1Path, {'A', 'B', 'W'}, &desc)) return false;
  for (auto &g : desc.glyphs) {
    g.xEdges.clear(), g.yEdges.clear();
    // The new codes change the order: B now comes before A, and Write sorts them so, as the
    // description is sorted by default.
    g.code = g.code == 'A' ? 0x2422 : g.code == 'B' ? 0x2421 : 0x2423;
  }
  desc.defaultChar = 0x2421;
  *image = Write(desc);
  return true;
}

}  // namespace ICFTest
