// The outline decompressor of compressed ICF fonts (compression kind 3).
//
// A character is an opcode per segment and a data area holding the
// segments' values one after another, each segment starting on a byte.  The
// decoder keeps the current point and the two points before it and turns
// each opcode into the outline element the raster core takes.  Every read is
// bounded by the segment's length and the character's data area: a segment
// that would read beyond either ends the character with kNoMetrics (-105).

#include <cstring>

#include "GQInternal.h"

namespace GQ {

namespace {

// Decoder state: the current point (0) and the two before it (P, Q), plus
// the side slot of the second-order predictors.  All 16-bit and wrapping.
struct State16 {
  int16_t x0 = 0, y0 = 0, xp = 0, yp = 0, xq = 0, yq = 0;
};

// Reads one segment's values.
struct Reader {
  const uint8_t *b;
  int64_t pos, end;
  bool half = false;  // the high nibble of b[pos] has been read
  bool bad = false;
  int32_t Nibble() {
    if (pos >= end) return bad = true, 0;
    if (!half) {
      half = true;
      return b[pos] >> 4;
    }
    half = false;
    return b[pos++] & 0xF;
  }
  int32_t Byte() {
    if (half) half = false, pos++;  // a padding nibble
    if (pos >= end) return bad = true, 0;
    return b[pos++];
  }
  int32_t Word() {
    const int32_t hi = Byte(), lo = Byte();
    return int16_t(uint16_t((hi << 8) | lo));
  }
};

int32_t Sign(int32_t v, int bits) {
  const int32_t m = 1 << (bits - 1);
  return (v & (m - 1)) - (v & m);
}

enum Kind { kMove, kLineNone, kLineXY, kLineX, kLineY, kCurvePairs, kCurvePackedXN, kCurvePackedYN, kBoundary, kBad };

struct Op {
  Kind kind;
  int variant;   // sign or offset rule (moves, lines), predictor (curves)
  bool attribute;
};

Op Decode(uint8_t code) {
  if (code <= 12) return {kMove, code / 4, false};
  if (code == 16 || code == 36) return {kLineNone, 0, false};
  if (code >= 20 && code <= 32) return {kLineXY, (code - 20) / 4, false};
  if (code >= 40 && code <= 52) return {kLineXY, (code - 40) / 4, false};
  if (code >= 56 && code <= 76) return {kLineX, (code - 56) / 4, false};
  if (code >= 80 && code <= 100) return {kLineX, (code - 80) / 4, false};
  if (code >= 104 && code <= 124) return {kLineY, (code - 104) / 4, false};
  if (code >= 128 && code <= 148) return {kLineY, (code - 128) / 4, false};
  if (code >= 152 && code <= 164) return {kCurvePairs, (code - 152) / 4, false};
  if (code >= 168 && code <= 180) return {kCurvePairs, (code - 168) / 4, true};
  if (code >= 184 && code <= 196) return {kCurvePackedXN, (code - 184) / 4, false};
  if (code >= 200 && code <= 212) return {kCurvePackedXN, (code - 200) / 4, true};
  if (code >= 216 && code <= 228) return {kCurvePackedYN, (code - 216) / 4, false};
  if (code >= 232 && code <= 244) return {kCurvePackedYN, (code - 232) / 4, true};
  if (code == 248) return {kBoundary, 0, false};
  return {kBad, 0, false};
}

// Bytes of a segment's values by the length rule, attribute byte excluded.
int64_t ValueBytes(const Op &op, int size) {
  int64_t v = 0;
  switch (op.kind) {
    case kMove:
    case kLineXY: v = 2; break;
    case kLineX:
    case kLineY: v = 1; break;
    case kCurvePairs: v = 6; break;
    case kCurvePackedXN:
    case kCurvePackedYN: v = 5; break;
    default: v = 0;
  }
  return v * 4 * (size + 1) / 8;
}

// One magnitude or signed value of a move or line.
int32_t Magnitude(Reader &r, int size, bool first) {
  switch (size) {
    case 0: return r.Nibble();
    case 1: return r.Byte();
    case 2:
      if (first) {
        const int32_t hi = r.Byte();
        return (hi << 4) | r.Nibble();
      } else {
        const int32_t hi = r.Nibble();
        return (hi << 8) | r.Byte();
      }
    default: return r.Word();
  }
}
// One signed value of a curve pair.
int32_t CurveValue(Reader &r, int size, bool first) {
  switch (size) {
    case 0: return Sign(r.Nibble(), 4);
    case 1: return Sign(r.Byte(), 8);
    case 2: return Sign(Magnitude(r, 2, first), 12);
    default: return r.Word();
  }
}

int16_t W(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// The curve predictors, for one axis: o, p, q the slots before the curve,
// d the three decoded values; answers Q, P and 0.
void Predict(int variant, int16_t o, int16_t p, int16_t q, const int32_t d[3], int16_t out[3]) {
  switch (variant) {
    case 0: {  // relative
      const int16_t Q = W(o + d[0]), P = W(Q + d[1]);
      out[0] = Q, out[1] = P, out[2] = W(P + d[2]);
      return;
    }
    case 1: {  // linear
      const int16_t Q = W(d[0] + 2 * o - p), P = W(d[1] + 2 * Q - o);
      out[0] = Q, out[1] = P, out[2] = W(d[2] + 2 * P - Q);
      return;
    }
    case 2: {  // second-order
      const int16_t K = W(d[0] + 2 * o - p), P = W(d[1] + 2 * K - 2 * p + q);
      out[0] = K, out[1] = P, out[2] = W(d[2] + 3 * P - 3 * K + o);
      return;
    }
    default: {  // inverse second-order
      const int16_t K = W(d[0] + 2 * o - p), P = W(d[1] + 2 * K - 2 * o + 2 * p - q);
      out[0] = K, out[1] = P, out[2] = W(d[2] + 3 * P - 3 * K + o);
      return;
    }
  }
}

bool VersionAccepted(const Font *f) {
  if (!f || f->kind != 0 || !f->data || f->dataSize < 895) return false;
  const uint8_t v = f->data[3];
  if (v == '!') return true;
  return std::memcmp(f->data, "ICF", 3) == 0 && (v == 'i' || v == 'j' || v == 'k');
}

}  // namespace

int32_t DecmprssChar(Font *f, const uint8_t *ops, const uint8_t *data, int32_t count, int64_t dataBytes,
                     ElementSink sink, void *procData) {
  if (!VersionAccepted(f) || f->data[894] != 3) return kBadFont;
  State16 s;
  int64_t at = 0;
  for (int32_t i = 0; i < count; i++) {
    const uint8_t byte = ops[i];
    const int size = byte & 3;
    const Op op = Decode(uint8_t(byte & 0xFC));
    OutlineElement e{};
    if (op.kind == kBad) return kNoMetrics;
    if (op.kind == kBoundary) {
      e.type = kGroup;
      if (int32_t r = sink(f, &e, procData)) return r;
      continue;
    }
    // Size-0 and size-2 codes of one coordinate read more than the length
    // rule gives them, and the packed curves are defined for size 1 only.
    if ((op.kind == kLineX || op.kind == kLineY) && (size == 0 || size == 2)) return kNoMetrics;
    if ((op.kind == kCurvePackedXN || op.kind == kCurvePackedYN) && size != 1) return kNoMetrics;
    const int64_t len = ValueBytes(op, size) + (op.attribute ? 1 : 0);
    if (len > dataBytes - at) return kNoMetrics;
    Reader r{data, at, at + ValueBytes(op, size)};
    switch (op.kind) {
      case kMove:
      case kLineXY: {
        int32_t x = Magnitude(r, size, true), y = Magnitude(r, size, false);
        if (op.variant & 1) x = -x;
        if (op.variant & 2) y = -y;
        s.x0 = W(s.x0 + x), s.y0 = W(s.y0 + y);
        break;
      }
      case kLineNone: break;
      case kLineX:
      case kLineY: {
        int32_t v = Magnitude(r, size, true) + 256 * (op.variant / 2);
        if (op.variant & 1) v = -v;
        if (op.kind == kLineX)
          s.x0 = W(s.x0 + v);
        else
          s.y0 = W(s.y0 + v);
        break;
      }
      default: {
        int32_t dx[3], dy[3];
        if (op.kind == kCurvePairs) {
          for (int k = 0; k < 3; k++) dx[k] = CurveValue(r, size, true), dy[k] = CurveValue(r, size, false);
        } else if (op.kind == kCurvePackedXN) {
          for (int k = 0; k < 3; k++) dx[k] = Sign(r.Nibble(), 4);
          for (int k = 0; k < 3; k++) dy[k] = Sign(r.Byte(), 8);
        } else {
          for (int k = 0; k < 3; k++) dx[k] = Sign(r.Byte(), 8);
          for (int k = 0; k < 3; k++) dy[k] = Sign(r.Nibble(), 4);
        }
        int16_t px[3], py[3];
        Predict(op.variant, s.x0, s.xp, s.xq, dx, px);
        Predict(op.variant, s.y0, s.yp, s.yq, dy, py);
        s.xq = px[0], s.yq = py[0], s.xp = px[1], s.yp = py[1], s.x0 = px[2], s.y0 = py[2];
        if (r.bad) return kNoMetrics;
        if (op.attribute) {
          // The attribute byte follows the values; its bit 7 marks the curve.
          if (!(data[at + len - 1] & 0x80)) return kNoMetrics;
        }
        e.type = kCurve;
        for (int k = 0; k < 3; k++) e.pts[2 * k] = px[k], e.pts[2 * k + 1] = py[k];
        at += len;
        if (int32_t res = sink(f, &e, procData)) return res;
        continue;
      }
    }
    if (r.bad) return kNoMetrics;
    s.xp = s.xq = s.x0, s.yp = s.yq = s.y0;
    e.type = op.kind == kMove ? kStart : kLine;
    e.pts[0] = s.x0, e.pts[1] = s.y0;
    at += len;
    if (int32_t res = sink(f, &e, procData)) return res;
  }
  OutlineElement end{};
  end.type = kEnd;
  return sink(f, &end, procData);
}

}  // namespace GQ
