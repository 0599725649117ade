// The Type 1 glyph builder and font manager of the scaler core.  One glyph
// is kept built per font (the build cache); every slot of a kind-2 font
// builds the glyph it is asked for when the cache holds another.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "GQType1.h"
#include "GQType1Tables.h"
#include "Type1Cipher.h"

namespace GQ {
namespace {

// One table serves all kind-2 fonts, and the handle passed to its procedures tells the fonts
// apart. Only the pointer is kept, so the caller's table has to outlive its use here.
const Type1Client *client = nullptr;
int32_t charstringErrors = 0;

constexpr int32_t kSegStep = 500;
// Entries in each stem list. AddStem and Put stop at 499, which leaves one entry for the separator
// that MakeNewSegLists writes after a group.
constexpr int32_t kStems = 500;
constexpr int32_t kMaxGroups = 31;
constexpr int32_t kStack = 100;
constexpr int32_t kCalls = 50;
// Together with kSepFlag this marks the boundary between two groups in a stem list. Clamp16 never
// yields -32768, so no real stem can look like a separator.
constexpr int16_t kSepPos = -32768;
constexpr uint16_t kSepFlag = 0x8000;
constexpr uint32_t kNoGlyph = 0x7FFFFFFF;

// One built glyph with its buffers. The stem, type and point arrays belong to the cache and are
// reused for the next glyph, whereas normals points into memory of the client and is not released
// here. Room counts segments, and pts has space for three points per segment. The data is valid
// only while handle names the glyph.
struct Cache {
  uint32_t handle;
  CharDesc desc;
  CharMetrics metrics;
  const uint8_t *normals;
  int32_t nNormals;
  bool normalsDone;
  int16_t *hPos, *vPos;
  uint16_t *hW, *vW;
  int32_t nH, nV;
  uint8_t *types;
  int16_t *pts;
  int32_t room, nTypes, nPts;
  Component comp[2];
  bool composite;
};

// Kept in the font's t1Word by T1FontHints, read by Blend and released by T1Free.
struct WeightVector {
  int32_t count;
  float values[16];
};

Cache *CacheOf(Font *f) { return static_cast<Cache *>(f->t1Cache); }

// Also undoes a half-built cache when EnsureCache runs out of memory, which is why null arrays are
// skipped.
void FreeCache(Font *f) {
  Cache *c = CacheOf(f);
  if (!c) return;
  ReleaseProc rel = f->release;
  for (void *p : {static_cast<void *>(c->hPos), static_cast<void *>(c->vPos), static_cast<void *>(c->hW),
                  static_cast<void *>(c->vW), static_cast<void *>(c->types), static_cast<void *>(c->pts)})
    if (p) rel(p);
  rel(c);
  f->t1Cache = nullptr;
}

int32_t EnsureCache(Font *f) {
  if (f->t1Cache) return 0;
  auto *c = static_cast<Cache *>(f->alloc(sizeof(Cache)));
  if (!c) return kNoMemory;
  std::memset(c, 0, sizeof *c);
  // Attached to the font before its arrays exist, so that FreeCache can find and release whatever
  // was allocated. The zero fill above makes the missing arrays null.
  f->t1Cache = c;
  c->handle = kNoGlyph;
  c->hPos = static_cast<int16_t *>(f->alloc(2 * kStems));
  c->vPos = static_cast<int16_t *>(f->alloc(2 * kStems));
  c->hW = static_cast<uint16_t *>(f->alloc(2 * kStems));
  c->vW = static_cast<uint16_t *>(f->alloc(2 * kStems));
  c->types = static_cast<uint8_t *>(f->alloc(kSegStep));
  // A curve, the largest segment, takes three points of two coordinates, so this holds the points
  // of kSegStep segments of any type.
  c->pts = static_cast<int16_t *>(f->alloc(size_t(kSegStep) * 3 * 2 * sizeof(int16_t)));
  c->room = kSegStep;
  if (!c->hPos || !c->vPos || !c->hW || !c->vW || !c->types || !c->pts) {
    FreeCache(f);
    return kNoMemory;
  }
  return 0;
}

// The lower bound is -32767 and not -32768, because that value is reserved for separators. An
// input of 40000 becomes 32767.
int16_t Clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32767, 32767)); }

// ---- the interpreter ----

struct Frame {
  const uint8_t *bytes;
  int32_t len, pos;
  uint8_t *owned;  // a decrypted copy, released on return
};

// State of one interpretation. The pair cx, cy is the current point, sx, sy the start of the
// contour and sbx, sby the side bearing point that stems are measured from. Groups counts from 1,
// while dotGroup is indexed from 0. The savedH and savedV counts let EndChar take back the last
// hint replacement if nothing was drawn after it.
struct Builder {
  Font *font;
  Cache *c;
  int32_t stack[kStack];
  int32_t sp = 0;
  Frame calls[kCalls + 1];
  int32_t depth = 0;
  int32_t cx = 0, cy = 0, sx = 0, sy = 0, sbx = 0, sby = 0;
  bool moved = false, drawn = false, closed = true, flex = false;
  bool replaced = false, inDot = false, dotSplit = false;
  int32_t groups = 1;
  int32_t hStart = 0, vStart = 0;  // first entry of the current group in each list
  int32_t groupSegStart = 0;
  int32_t lastReplaceSeg = -1, savedH = 0, savedV = 0;
  bool dotGroup[kMaxGroups + 1] = {};  // per group (from 0): it holds a dot
  bool done = false;
  int32_t lenIV = 255;
};

// Clears each pointer it releases, so that BuildPSCharInfo can call it again after EndChar or Seac
// already has. Frames above depth gave up their copies when they returned.
void ReleaseFrames(Builder *b) {
  for (int32_t i = 0; i <= b->depth; i++)
    if (b->calls[i].owned) {
      b->font->release(b->calls[i].owned);
      b->calls[i].owned = nullptr;
    }
}

// Counts the error and gives the code that makes Interpret stop; the glyph then stays unbuilt.
int32_t Fail(Builder *) {
  psmgr_EINTRN(1);
  return kNoMetrics;
}

// Opens a charstring: encrypted ones are copied and decrypted.
int32_t OpenFrame(Builder *b, Frame *f, const uint8_t *bytes, int32_t len, int32_t lenIV) {
  f->owned = nullptr;
  // An unencrypted charstring is read in place from the client's bytes and has nothing to release.
  // An encrypted one starts after its lenIV lead bytes: with lenIV 4 and length 10, positions 4 to
  // 9 are run. A shorter string starts at its end and is thus empty.
  if (lenIV == 255 || lenIV < 0) {
    *f = {bytes, len, 0, nullptr};
    return 0;
  }
  // At least one byte is asked for, since an allocator may answer null for zero bytes, which would
  // look like lack of memory.
  auto *copy = static_cast<uint8_t *>(b->font->alloc(size_t(len ? len : 1)));
  if (!copy) return kNoMemory;
  std::memcpy(copy, bytes, size_t(len));
  Type1Cipher::DecryptBlock(copy, len, Type1Cipher::kCharStringKey);
  *f = {copy, len, std::min(lenIV, len), copy};
  return 0;
}

// Both new arrays are in hand before the old ones go, so a failure leaves the cache as it was.
int32_t Grow(Builder *b) {
  Cache *c = b->c;
  const int32_t room = c->room + kSegStep;
  auto *types = static_cast<uint8_t *>(b->font->alloc(size_t(room)));
  auto *pts = static_cast<int16_t *>(b->font->alloc(size_t(room) * 6 * sizeof(int16_t)));
  if (!types || !pts) {
    if (types) b->font->release(types);
    if (pts) b->font->release(pts);
    return kNoMemory;
  }
  std::memcpy(types, c->types, size_t(c->nTypes));
  std::memcpy(pts, c->pts, size_t(c->nPts) * 2 * sizeof(int16_t));
  b->font->release(c->types);
  b->font->release(c->pts);
  c->types = types, c->pts = pts, c->room = room;
  return 0;
}

// Growth is checked by segments alone. That suffices because pts has three points of room per
// segment and no segment brings more. Coordinates are clamped to 16 bits as they are stored.
int32_t Seg(Builder *b, uint8_t type, std::initializer_list<int32_t> xy) {
  Cache *c = b->c;
  if (c->nTypes + 1 > c->room)
    if (int32_t r = Grow(b)) return r;
  c->types[c->nTypes++] = type;
  const int32_t *v = xy.begin();
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    c->pts[2 * c->nPts] = Clamp16(v[i]);
    c->pts[2 * c->nPts + 1] = Clamp16(v[i + 1]);
    c->nPts++;
  }
  return 0;
}

void Box(Builder *b, int32_t x, int32_t y) {
  CharMetrics &m = b->c->metrics;
  m.xmin = std::min<int16_t>(m.xmin, Clamp16(x)), m.xmax = std::max<int16_t>(m.xmax, Clamp16(x));
  m.ymin = std::min<int16_t>(m.ymin, Clamp16(y)), m.ymax = std::max<int16_t>(m.ymax, Clamp16(y));
}

// Adds the missing last line only when the contour has been drawn and does not already end at its
// start. The current point stays where it was, so a relative move that follows counts from the
// last drawn point.
int32_t Close(Builder *b) {
  if (b->moved && b->drawn && !b->closed && (b->cx != b->sx || b->cy != b->sy))
    if (int32_t r = Seg(b, kLine, {b->sx, b->sy})) return r;
  b->closed = true;
  return 0;
}

// During a flex a move only shifts the current point, which othersubr 2 then puts on the stack.
// Otherwise the open contour is closed first, before cx and cy change, because Close compares them
// with the contour's start.
int32_t Move(Builder *b, int32_t x, int32_t y) {
  if (b->flex) {
    b->cx = x, b->cy = y;
    return 0;
  }
  if (b->moved && b->drawn && !b->closed)
    if (int32_t r = Close(b)) return r;
  b->cx = x, b->cy = y;
  if (int32_t r = Seg(b, kStart, {x, y})) return r;
  b->sx = x, b->sy = y;
  b->moved = true, b->drawn = false, b->closed = false;
  return 0;
}

int32_t Line(Builder *b, int32_t x, int32_t y) {
  if (!b->moved) return Fail(b);
  b->cx = x, b->cy = y;
  b->drawn = true, b->closed = false;
  return Seg(b, kLine, {x, y});
}

// The control points go into the box here, and the end point is added by Interpret after the
// operator. The box therefore encloses the control polygon and may be larger than the curve
// itself.
int32_t Curve(Builder *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  if (!b->moved) return Fail(b);
  Box(b, x1, y1);
  Box(b, x2, y2);
  b->cx = x3, b->cy = y3;
  b->drawn = true, b->closed = false;
  return Seg(b, kCurve, {x1, y1, x2, y2, x3, y3});
}

// Appends a stem to one direction's list unless the current group holds it.
void AddStem(Builder *b, bool horizontal, int32_t pos, int32_t width, uint16_t extra, int32_t limit) {
  Cache *c = b->c;
  int16_t *P = horizontal ? c->hPos : c->vPos;
  uint16_t *W = horizontal ? c->hW : c->vW;
  int32_t &n = horizontal ? c->nH : c->nV;
  const int32_t start = horizontal ? b->hStart : b->vStart;
  if (n > limit) return;
  const int16_t p = Clamp16(pos);
  // The low 14 bits hold the width's magnitude, 0x4000 marks a stem of a triple and 0x8000 a
  // negative width. A width of -20 is stored as 0x8014.
  uint16_t w = uint16_t(std::min<int32_t>(std::abs(width), 0x3FFF)) | extra;
  if (width < 0) w |= 0x8000;
  // Only the current group is searched, so the same stem may be listed again under a later group.
  for (int32_t i = start; i < n; i++) {
    if (P[i] == kSepPos && W[i] == kSepFlag) continue;
    if (P[i] == p && W[i] == w) return;
  }
  P[n] = p, W[n] = w;
  n++;
}

void HintReplacement(Builder *b) {
  Cache *c = b->c;
  b->replaced = true;
  // Two replacements with no drawing between them would leave an empty group, so the stems go back
  // to the start of the group and the same group continues.
  if (c->nTypes == b->groupSegStart) {
    // Nothing drawn in this group: its stems are given up.
    c->nH = b->hStart <= 1 ? 0 : b->hStart;
    c->nV = b->vStart <= 1 ? 0 : b->vStart;
    if (b->hStart <= 1) b->hStart = 0;
    if (b->vStart <= 1) b->vStart = 0;
    return;
  }
  // At the limit no boundary is added, and further segments and stems join the last group.
  if (b->groups >= kMaxGroups) return;
  if (!(c->nTypes > 0 && c->types[c->nTypes - 1] == kGroup)) {
    if (Seg(b, kGroup, {}) != 0) return;
  }
  b->groups++;
  // The counts are taken before the separators are written, so that restoring them in EndChar
  // removes both the separators and the stems after them.
  b->savedH = c->nH, b->savedV = c->nV;
  b->lastReplaceSeg = c->nTypes - 1;
  if (c->nH < 499) {
    c->hPos[c->nH] = kSepPos, c->hW[c->nH] = kSepFlag;
    c->nH++;
  }
  b->hStart = c->nH;
  if (c->nV < 499) {
    c->vPos[c->nV] = kSepPos, c->vW[c->nV] = kSepFlag;
    c->nV++;
  }
  b->vStart = c->nV;
  b->groupSegStart = c->nTypes;
}

// The first call opens a dot and the next one closes it. Once hint replacement has been used the
// calls are ignored, because the groups then come from the replacements.
void DotSection(Builder *b) {
  Cache *c = b->c;
  if (b->replaced) return;
  if (!b->inDot) {
    b->inDot = true;
    // If only the dot's own move has been made, or that move directly follows a boundary, the dot
    // already begins its group and needs no new one. This return also ensures that a last segment
    // exists for the test below.
    const bool onlyFirst = c->nTypes <= 1;
    const bool before = c->nTypes >= 2 && c->types[c->nTypes - 2] == kGroup;
    if (onlyFirst || before) {
      b->dotSplit = true;
      return;
    }
    if (b->groups >= kMaxGroups) return;
    if (c->types[c->nTypes - 1] != kStart) {
      // Opened before the dot's move: a boundary here keeps the contour just drawn whole
      // (turning its last line into the boundary would cut the line out of it).
      if (Seg(b, kGroup, {}) != 0) return;
      b->groups++;
      b->groupSegStart = c->nTypes;
      b->dotSplit = false;
      return;
    }
    // The move that starts the dot begins a contour of a new group.
    c->types[c->nTypes - 1] = kGroup;
    // The move that was overwritten by the boundary is put back after it, so a final kStart
    // becomes kGroup, kStart. Its point is already stored and a boundary has none, so the point
    // numbering does not change.
    if (c->nTypes + 1 > c->room && Grow(b) != 0) return;
    c->types[c->nTypes++] = kStart;
    b->groups++;
    b->groupSegStart = c->nTypes - 1;
    b->dotSplit = false;
    return;
  }
  b->inDot = false;
  b->dotSplit = true;
  // Groups counts from 1, so the dot just closed has index groups - 1. What is drawn next goes
  // into a new group with its own stems.
  b->dotGroup[b->groups - 1] = true;
  if (b->groups < kMaxGroups) {
    if (Seg(b, kGroup, {}) == 0) {
      b->groups++;
      b->groupSegStart = c->nTypes;
    }
  }
}

int32_t EndChar(Builder *b) {
  Cache *c = b->c;
  if (int32_t r = Close(b)) return r;
  ReleaseFrames(b);
  // A lone move draws nothing, so the glyph is stored as empty, without even an end segment.
  if (c->nTypes == 1 && c->types[0] == kStart) {
    c->nTypes = 0, c->nPts = 0;
  } else if (c->nTypes > 0 && c->types[c->nTypes - 1] == kGroup) {
    // The group opened by this boundary has no segments, so the boundary becomes the end mark and
    // the group is uncounted. If HintReplacement made it, the stems declared since then are
    // dropped as well.
    c->types[c->nTypes - 1] = kEnd;
    b->groups--;
    if (c->nTypes - 1 == b->lastReplaceSeg) c->nH = b->savedH, c->nV = b->savedV;
  } else if (c->nTypes > 0) {
    if (int32_t r = Seg(b, kEnd, {})) return r;
  }
  b->done = true;
  return 0;
}

// The arguments are one value per result for the first master, then for each result its
// differences in the other masters. With k = 15 and n = 4 they are a0, a1, d0, d1; a0 = 100, d0 =
// 20 and a second weight of 0.5 give 110. The rounded results go straight back on the stack, so
// the pop operator has nothing to do. Without a weight vector in t1Word the glyph fails.
int32_t Blend(Builder *b, int32_t k, int32_t n) {
  static const int32_t kResults[] = {1, 2, 3, 4, 6};
  const int32_t results = kResults[k - 14];
  auto *wv = static_cast<WeightVector *>(b->font->t1Word);
  if (!wv || wv->count == 0) return kBadFont;
  const int32_t masters = n / results;
  int32_t *args = b->stack + b->sp - n;
  int32_t out[6];
  for (int32_t i = 0; i < results; i++) {
    double v = args[i];
    for (int32_t j = 0; j + 1 < masters; j++) {
      const int32_t at = results + i * (masters - 1) + j;
      if (at < n && j + 1 < wv->count) v += double(wv->values[j + 1]) * args[at];
    }
    out[i] = int32_t(std::floor(v + 0.5));
  }
  b->sp -= n;
  for (int32_t i = 0; i < results; i++) b->stack[b->sp++] = out[i];
  return 0;
}

// The two characters are found by their Standard Encoding names and stored as components; no
// outline is copied. The accent is shifted by adx + sbx - asb: with 120, 50 and 30 that is 140.
// Any outline built so far is discarded, and the glyph is finished here.
int32_t Seac(Builder *b, int32_t asb, int32_t adx, int32_t ady, int32_t bchar, int32_t achar) {
  Cache *c = b->c;
  uint32_t bh = 0, ah = 0;
  const char *bn = t1tables::kStandardEncoding[bchar & 255];
  const char *an = t1tables::kStandardEncoding[achar & 255];
  if (int32_t r = client->charHandle(b->font->client, bn, &bh)) return r;
  if (int32_t r = client->charHandle(b->font->client, an, &ah)) return r;
  c->comp[0] = Component{bh, 0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  c->comp[1] = Component{ah, 0, 1.0, 0.0, double(adx + b->sbx - asb), 0.0, 1.0, double(ady)};
  c->composite = true;
  c->desc.composite = 1;
  c->desc.components = 2;
  ReleaseFrames(b);
  c->nTypes = 0, c->nPts = 0;
  b->done = true;
  return 0;
}

// Returns from the enclosing function when the stack holds fewer than k values, so it must come
// before any read below sp.
#define NEED(k) \
  if (b->sp < (k)) return Fail(b)

int32_t Escape(Builder *b, int32_t op) {
  int32_t *s = b->stack;
  int32_t &sp = b->sp;
  switch (op) {
    case 0:
      DotSection(b);
      return 0;
    case 1:
    case 2: {
      NEED(6);
      const bool h = op == 2;
      const int32_t base = h ? b->sby : b->sbx;
      // The three stems are read from the last pair to the first and flagged 0x4000 as belonging
      // together. Positions are relative to the side bearing point.
      for (int32_t i = 2; i >= 0; i--) AddStem(b, h, s[sp - 6 + 2 * i] + base, s[sp - 5 + 2 * i], 0x4000, 498);
      sp -= 6;
      return 0;
    }
    case 6:
      NEED(5);
      return Seac(b, s[sp - 5], s[sp - 4], s[sp - 3], s[sp - 2], s[sp - 1]);
    case 7: {
      NEED(4);
      b->sbx = s[sp - 4], b->sby = s[sp - 3];
      CharMetrics &m = b->c->metrics;
      // An escapement other than -1 came from the client's metrics and takes precedence over the
      // charstring's. The box starts afresh at the side bearing point.
      if (m.escX == -1) m.escX = Clamp16(s[sp - 2]);
      if (m.escY == -1) m.escY = Clamp16(s[sp - 1]);
      b->cx = b->sbx, b->cy = b->sby;
      m.xmin = m.xmax = Clamp16(b->sbx), m.ymin = m.ymax = Clamp16(b->sby);
      sp -= 4;
      return 0;
    }
    case 12:
      NEED(2);
      if (s[sp - 1] == 0) return Fail(b);
      // This quotient does not fit 32 bits, and the division would be undefined. Otherwise the
      // quotient is cut towards zero, so 7 / 2 gives 3.
      if (s[sp - 1] == -1 && s[sp - 2] == INT32_MIN) return Fail(b);
      s[sp - 2] = s[sp - 2] / s[sp - 1];
      sp--;
      return 0;
    // The top value is the number k of the othersubr and the one below it the argument count n;
    // the arguments stay on the stack for the cases to use or drop.
    case 16: {
      NEED(2);
      const int32_t k = s[sp - 1], n = s[sp - 2];
      sp -= 2;
      if (n < 0 || sp < n) return Fail(b);
      switch (k) {
        case 1:
          b->flex = true;
          return 0;
        case 2:
          if (sp + 2 > kStack) return Fail(b);
          s[sp++] = b->cx;
          s[sp++] = b->cy;
          return 0;
        case 0: {
          // Seven moves have left 14 values from case 2, and the call adds three arguments, hence
          // 17. The first point is only a reference and is skipped; the other six make two curves.
          // The end point is pushed back for operator 33 to take.
          if (sp < 17) return Fail(b);
          const int32_t *p = s + sp - 17;  // seven points, then height, end x, end y
          const int32_t ex = p[15], ey = p[16];
          b->flex = false;
          if (int32_t r = Curve(b, p[2], p[3], p[4], p[5], p[6], p[7])) return r;
          if (int32_t r = Curve(b, p[8], p[9], p[10], p[11], p[12], p[13])) return r;
          sp -= 17;
          s[sp++] = ex;
          s[sp++] = ey;
          return 0;
        }
        // The subroutine number given as the argument stays on the stack. The pop that follows
        // does nothing, and the next callsubr finds the number there.
        case 3:
          HintReplacement(b);
          return 0;
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
          return Blend(b, k, n);
        default:
          sp -= n;
          return 0;
      }
    }
    // A pop needs no action, since the othersubrs above leave their results directly on the
    // charstring stack.
    case 17:
      return 0;
    case 33:
      if (sp == 2) {
        b->cx = s[0], b->cy = s[1];
        sp = 0;
      }
      return 0;
    default:
      return 0;
  }
}

// The frame pointer is passed by reference because callsubr and return switch the frame that
// Interpret reads from. Operands are taken from the top of the stack, and any values below them
// stay.
int32_t Operator(Builder *b, int32_t op, Frame *&f) {
  int32_t *s = b->stack;
  int32_t &sp = b->sp;
  switch (op) {
    case 1:
    case 3:
      NEED(2);
      AddStem(b, op == 1, s[sp - 2] + (op == 1 ? b->sby : b->sbx), s[sp - 1], 0, 498);
      sp -= 2;
      return 0;
    case 4:
      NEED(1);
      sp -= 1;
      return Move(b, b->cx, b->cy + s[sp]);
    case 5:
      NEED(2);
      sp -= 2;
      return Line(b, b->cx + s[sp], b->cy + s[sp + 1]);
    case 6:
      NEED(1);
      sp -= 1;
      return Line(b, b->cx + s[sp], b->cy);
    case 7:
      NEED(1);
      sp -= 1;
      return Line(b, b->cx, b->cy + s[sp]);
    case 8: {
      NEED(6);
      sp -= 6;
      const int32_t *a = s + sp;
      const int32_t x1 = b->cx + a[0], y1 = b->cy + a[1], x2 = x1 + a[2], y2 = y1 + a[3];
      return Curve(b, x1, y1, x2, y2, x2 + a[4], y2 + a[5]);
    }
    case 9:
      return Close(b);
    case 10: {
      NEED(1);
      if (b->depth >= kCalls) return Fail(b);
      const uint32_t index = uint32_t(s[--sp]) & 0xFFFF;
      const uint8_t *bytes = nullptr;
      const int32_t len = client->subr(b->font->client, index, &bytes);
      // A negative length is the client's error code and ends the glyph with that code.
      if (len < 0) return len;
      // Subroutines are encrypted exactly when the glyph's charstring is.
      Frame nf{};
      if (int32_t r = OpenFrame(b, &nf, bytes, len, b->lenIV)) return r;
      b->calls[++b->depth] = nf;
      f = &b->calls[b->depth];
      return 0;
    }
    case 11:
      if (b->depth == 0) return Fail(b);
      // The subroutine's decrypted copy is released as soon as it returns, before the caller's
      // frame becomes current.
      if (f->owned) b->font->release(f->owned);
      f->owned = nullptr;
      f = &b->calls[--b->depth];
      return 0;
    case 13: {
      NEED(2);
      b->sbx = s[sp - 2], b->sby = 0;
      CharMetrics &m = b->c->metrics;
      if (m.escX == -1) m.escX = Clamp16(s[sp - 1]);
      if (m.escY == -1) m.escY = 0;
      b->cx = b->sbx, b->cy = 0;
      m.xmin = m.xmax = Clamp16(b->sbx), m.ymin = m.ymax = 0;
      sp -= 2;
      return 0;
    }
    case 14:
      return EndChar(b);
    case 15:
      NEED(2);
      sp -= 2;
      return Move(b, s[sp], s[sp + 1]);
    case 16:
      NEED(2);
      sp -= 2;
      return Line(b, s[sp], s[sp + 1]);
    case 17:
      NEED(6);
      sp -= 6;
      return Curve(b, s[sp], s[sp + 1], s[sp + 2], s[sp + 3], s[sp + 4], s[sp + 5]);
    case 21:
      NEED(2);
      sp -= 2;
      return Move(b, b->cx + s[sp], b->cy + s[sp + 1]);
    case 22:
      NEED(1);
      sp -= 1;
      return Move(b, b->cx + s[sp], b->cy);
    // The curve leaves vertically and arrives horizontally: the first control point keeps the
    // current x, and the end point keeps the y of the second control point. Case 31 is its mirror
    // image.
    case 30: {
      NEED(4);
      sp -= 4;
      const int32_t *a = s + sp;
      const int32_t x1 = b->cx, y1 = b->cy + a[0], x2 = x1 + a[1], y2 = y1 + a[2];
      return Curve(b, x1, y1, x2, y2, x2 + a[3], y2);
    }
    case 31: {
      NEED(4);
      sp -= 4;
      const int32_t *a = s + sp;
      const int32_t x1 = b->cx + a[0], y1 = b->cy, x2 = x1 + a[1], y2 = y1 + a[2];
      return Curve(b, x1, y1, x2, y2, x2, y2 + a[3]);
    }
    default:
      return 0;
  }
}

// Runs until EndChar or Seac sets done, or an error code comes back. Numbers are pushed in the
// loop itself, and operators go to Operator or, after byte 12, to Escape.
int32_t Interpret(Builder *b) {
  Frame *f = &b->calls[0];
  while (!b->done) {
    if (f->pos >= f->len) {
      // Running off the end of a subroutine returns; of the glyph ends it.
      if (b->depth == 0) return EndChar(b);
      if (f->owned) b->font->release(f->owned);
      f->owned = nullptr;
      f = &b->calls[--b->depth];
      continue;
    }
    const int32_t v = f->bytes[f->pos++];
    int32_t r = 0;
    if (v >= 32) {
      int32_t num;
      // One byte gives -107 to 107, and two bytes give magnitudes from 108 to 1131: the bytes 248,
      // 10 give 256 + 10 + 108 = 374, and 252, 10 give -374. Byte 255 is followed by a 32-bit
      // number, high byte first.
      if (v <= 246) {
        num = v - 139;
      } else if (v <= 254) {
        if (f->pos >= f->len) return Fail(b);
        const int32_t w = f->bytes[f->pos++];
        num = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
      } else {
        if (f->pos + 4 > f->len) return Fail(b);
        const uint8_t *p = f->bytes + f->pos;
        num = int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
        f->pos += 4;
      }
      if (b->sp >= kStack) return Fail(b);
      b->stack[b->sp++] = num;
      continue;
    }
    if (v == 12) {
      if (f->pos >= f->len) return Fail(b);
      r = Escape(b, f->bytes[f->pos++]);
    } else {
      r = Operator(b, v, f);
    }
    if (r) return r;
    // Adds the point the operator ended on. Operators that do not move merely add the same point
    // again.
    Box(b, b->cx, b->cy);
  }
  return 0;
}

// Re-anchors every stem at the edge nearer its side of the glyph.
void Normalise(int16_t *P, uint16_t *W, int32_t n, int32_t lo, int32_t hi) {
  // Twice the centre of the box, compared with doubled positions so that no half is lost.
  const int32_t mid = lo + hi;
  for (int32_t i = 0; i < n; i++) {
    if (P[i] == kSepPos && W[i] == kSepFlag) continue;
    const int32_t p = P[i], w = W[i] & 0x3FFF;
    const uint16_t keep = W[i] & 0x4000;
    if (W[i] & 0x8000) {
      // The stem is anchored at its upper edge. In the lower half of the glyph it is turned round:
      // in a box from 0 to 700, position 20 with width -20 becomes position 0 with width 20. A
      // stem across the centre turns only if its lower edge is nearer to the bottom than its upper
      // edge is to the top.
      if ((2 * p > mid && 2 * (p - w) <= mid && std::abs(p - w - lo) < std::abs(hi - p)) || 2 * p <= mid)
        P[i] = Clamp16(p - w), W[i] = uint16_t(w | keep);
    } else if (2 * p > mid || (2 * (p + w) > mid && std::abs(hi - (p + w)) < std::abs(p - lo))) {
      // The opposite case: position 680 with width 20 becomes position 700 with width -20, stored
      // as 0x8014.
      P[i] = Clamp16(p + w), W[i] = uint16_t(w | keep | 0x8000);
    }
  }
}

// ---- dot-section groups ----

int32_t PointsOf(uint8_t type) { return type == kCurve ? 3 : (type == kStart || type == kLine) ? 1 : 0; }

// Whether an outline point (the point of a move or line, a curve's end point)
// lies within 4 units of c: modes 1 and 3 compare y, 0 and 2 x; modes 0 and 1
// stop at the group's boundary, 2 and 3 run to the glyph's end.  The walk
// starts at segment `type` whose first point is `point`.
bool IsEdgeInGroup(const Cache *c, int32_t type, int32_t point, int32_t coord, int32_t mode) {
  const int32_t axis = (mode & 1) ? 1 : 0;
  for (int32_t k = type, p = point; k < c->nTypes; k++) {
    const uint8_t t = c->types[k];
    if (t == kGroup && mode < 2) return false;
    const int32_t n = PointsOf(t);
    // The last of the segment's points is its end point, so control points do not count. An edge
    // at 700 is met by points from 696 to 704.
    if (n && std::abs(c->pts[2 * (p + n - 1) + axis] - coord) < 5) return true;
    p += n;
  }
  return false;
}

// The smallest and largest coordinate (y for horizontal stems, x for vertical
// ones) over a group's points, control points included; false for no points.
bool CalcGroupMinMax(const Cache *c, int32_t type, int32_t point, int32_t axis, int32_t *lo, int32_t *hi) {
  bool any = false;
  for (int32_t k = type, p = point; k < c->nTypes && c->types[k] != kGroup; k++) {
    for (int32_t i = 0; i < PointsOf(c->types[k]); i++, p++) {
      const int32_t v = c->pts[2 * p + axis];
      *lo = any ? std::min(*lo, v) : v, *hi = any ? std::max(*hi, v) : v;
      any = true;
    }
  }
  return any;
}

struct StemList {
  int16_t *P;
  uint16_t *W;
  int32_t n;
};

bool IsSeparator(int16_t p, uint16_t w) { return p == kSepPos && w == kSepFlag; }
// The triple flag 0x4000 is masked out, so 0xC014 gives -20 like 0x8014.
int32_t SignedWidth(uint16_t w) { return (w & 0x8000) ? -int32_t(w & 0x3FFF) : int32_t(w & 0x3FFF); }

void Put(StemList *l, int16_t p, uint16_t w) {
  if (l->n < kStems - 1) l->P[l->n] = p, l->W[l->n] = w, l->n++;
}

// A dot's stems: every horizontal stem whose extent overlaps the dot's, and
// the one vertical stem that overlaps it best.
void FindDotSectionHints(const StemList &all, bool horizontal, int32_t a, int32_t b, StemList *out) {
  // Stems that merely touch the range from a to b count as overlapping. Horizontal ones are copied
  // at once, and for vertical ones only the index of the best so far is kept.
  int32_t kept = -1, keptOverlap = 0, keptMargin = 0;
  for (int32_t i = 0; i < all.n; i++) {
    if (IsSeparator(all.P[i], all.W[i])) continue;
    const int32_t p = all.P[i], q = p + SignedWidth(all.W[i]);
    const int32_t lo = std::min(p, q), hi = std::max(p, q);
    if (lo > b || hi < a) continue;
    if (horizontal) {
      Put(out, all.P[i], all.W[i]);
      continue;
    }
    const int32_t overlap = std::min(hi, b) - std::max(lo, a);
    const int32_t margin = std::max(std::abs(lo - a), std::abs(b - hi));
    // A larger overlap wins only if the stem lies within the dot. Equal overlaps are decided by
    // the smaller margin: for a dot from 100 to 200, a stem from 100 to 200 replaces one from 90
    // to 210.
    if (kept < 0 || (overlap > keptOverlap && lo >= a && hi <= b) ||
        (overlap == keptOverlap && margin < keptMargin))
      kept = i, keptOverlap = overlap, keptMargin = margin;
  }
  if (kept >= 0) Put(out, all.P[kept], all.W[kept]);
}

void MakeDotSectionHints(const Cache *c, const StemList &all, bool horizontal, int32_t type, int32_t point,
                         StemList *out) {
  int32_t a = 0, b = 0;
  if (CalcGroupMinMax(c, type, point, horizontal ? 1 : 0, &a, &b)) FindDotSectionHints(all, horizontal, a, b, out);
}

// Gives every group of a glyph with dot sections its own stems: a dot those
// of MakeDotSectionHints, another group the stems with an edge on its outline.
int32_t MakeNewSegLists(Font *f, Cache *c, const bool *dotGroup) {
  // Each direction is built into new arrays while the old ones are still being read, and only then
  // exchanged. If memory runs out, the cache still holds valid lists, and the glyph's handle has
  // not been set yet.
  for (int dir = 0; dir < 2; dir++) {
    const bool horizontal = dir == 0;
    StemList all{horizontal ? c->hPos : c->vPos, horizontal ? c->hW : c->vW, horizontal ? c->nH : c->nV};
    StemList out{static_cast<int16_t *>(f->alloc(2 * kStems)), static_cast<uint16_t *>(f->alloc(2 * kStems)), 0};
    if (!out.P || !out.W) {
      if (out.P) f->release(out.P);
      if (out.W) f->release(out.W);
      return kNoMemory;
    }
    const int32_t mode = horizontal ? 1 : 0;
    int32_t group = 0, startType = 0, startPoint = 0, p = 0;
    // Runs one step past the last segment so that the final group is handled even without an end
    // mark.
    for (int32_t k = 0; k <= c->nTypes; k++) {
      const bool end = k == c->nTypes || c->types[k] == kEnd;
      if (end || c->types[k] == kGroup) {
        if (dotGroup[std::min(group, kMaxGroups)]) {
          MakeDotSectionHints(c, all, horizontal, startType, startPoint, &out);
        } else {
          for (int32_t i = 0; i < all.n; i++) {
            if (IsSeparator(all.P[i], all.W[i])) continue;
            const int32_t at = all.P[i], other = at + SignedWidth(all.W[i]);
            // A stem with just one edge on the group's outline is reduced to that edge, with width
            // 0 and the sign telling its side. A stem at 0 with width 20, of which only 20 is met,
            // becomes position 20 with 0x8000.
            const bool onAt = IsEdgeInGroup(c, startType, startPoint, at, mode);
            const bool onOther = IsEdgeInGroup(c, startType, startPoint, other, mode);
            if (onAt && onOther)
              Put(&out, all.P[i], all.W[i]);
            else if (onAt)
              Put(&out, all.P[i], uint16_t(all.W[i] & 0x8000));
            else if (onOther)
              Put(&out, Clamp16(other), uint16_t((all.W[i] & 0x8000) ^ 0x8000));
          }
        }
        // A separator follows each group, even one without stems, so that the runs in the list
        // stay in step with the groups. The one after the last group is removed below.
        if (out.n < kStems) out.P[out.n] = kSepPos, out.W[out.n] = kSepFlag, out.n++;
        if (end) break;
        group++, startType = k + 1, startPoint = p;
        continue;
      }
      p += PointsOf(c->types[k]);
    }
    if (out.n > 0 && IsSeparator(out.P[out.n - 1], out.W[out.n - 1])) out.n--;
    f->release(all.P);
    f->release(all.W);
    if (horizontal)
      c->hPos = out.P, c->hW = out.W, c->nH = out.n;
    else
      c->vPos = out.P, c->vW = out.W, c->nV = out.n;
  }
  return 0;
}

int32_t BuildPSCharInfo(Font *font, uint32_t code) {
  if (!client) return kBadFont;
  if (int32_t r = EnsureCache(font)) return r;
  Cache *c = CacheOf(font);
  char name[101];
  client->fontName(font->client, name);
  // The cache names no glyph while it is being refilled, and the code is entered only at the very
  // end. A build that fails midway is therefore not taken for a finished glyph.
  c->handle = kNoGlyph;
  std::memset(&c->desc, 0, sizeof c->desc);
  c->desc.hintGroups = 1;
  c->nH = c->nV = 0;
  c->nTypes = c->nPts = 0;
  c->composite = false;
  c->normals = nullptr;
  c->nNormals = 0;
  c->normalsDone = false;
  int32_t mr = client->metrics ? client->metrics(font->client, code, &c->metrics) : kNoMetrics;
  if (mr == kBadFont) return mr;
  // The -1 escapements let the side bearing operator supply the width. The box begins inside out,
  // so the first point added sets all four sides.
  if (mr != 0) c->metrics = CharMetrics{-1, -1, -32767, 32767, 32767, -32767};
  const uint8_t *bytes = nullptr;
  int32_t lenIV = 255;
  const int32_t len = client->charData(font->client, code, &bytes, &lenIV);
  if (len < 0) return len;
  Builder b{};
  b.font = font;
  b.c = c;
  b.lenIV = lenIV;
  if (int32_t r = OpenFrame(&b, &b.calls[0], bytes, len, lenIV)) return r;
  int32_t r = Interpret(&b);
  // Releases the decrypted copies left open when Interpret stopped on an error; after a normal end
  // there are none.
  ReleaseFrames(&b);
  if (r) return r;
  // A glyph drawn without hsbw keeps an empty box: make it the origin.
  if (c->metrics.xmin > c->metrics.xmax) c->metrics.xmin = c->metrics.xmax = 0;
  if (c->metrics.ymin > c->metrics.ymax) c->metrics.ymin = c->metrics.ymax = 0;
  if (c->metrics.escX == -1 && c->metrics.escY == -1) c->metrics.escX = c->metrics.escY = 0;
  // Has to wait for the end of the charstring, because which edge a stem is anchored at depends on
  // the finished box. Horizontal stems are measured against the y extent, vertical ones against
  // the x extent.
  Normalise(c->hPos, c->hW, c->nH, c->metrics.ymin, c->metrics.ymax);
  Normalise(c->vPos, c->vW, c->nV, c->metrics.xmin, c->metrics.xmax);
  if (b.dotSplit && !b.replaced)
    if (int32_t r2 = MakeNewSegLists(font, c, b.dotGroup)) return r2;
  c->desc.segments = uint16_t(c->nTypes);
  c->desc.points = uint16_t(c->nPts);
  c->desc.xEdges = c->desc.xEdges2 = uint16_t(c->nH);
  c->desc.yEdges = c->desc.yEdges2 = uint16_t(c->nV);
  c->desc.hintGroups = uint8_t(std::max(1, b.groups));
  c->handle = code;
  return 0;
}

// Entry point of the slots that need a glyph. Asking for another glyph overwrites the buffers, so
// pointers taken from the cache hold only until the next build.
int32_t Built(Font *f, uint32_t code) {
  if (f->kind != 2) return kBadFont;
  Cache *c = CacheOf(f);
  if (c && c->handle == code) return 0;
  return BuildPSCharInfo(f, code);
}

// Expects Built to have succeeded for the same code, since it reads the cache without a test.
int32_t EnsureNormals(Font *f, uint32_t code) {
  Cache *c = CacheOf(f);
  if (c->normalsDone) return 0;
  const uint8_t *n = nullptr;
  int32_t count = client->getNormals(f->client, code, &n);
  // Normals are computed only when the client has none stored and the glyph has points of its own.
  // They are handed to the client and fetched again, so that the cache points at the client's copy
  // and the work buffer can be released.
  if ((count == 0xFFFF || count < 0) && c->nPts > 0 && !c->composite) {
    int32_t upem = 1000;
    if (f->unitsPerEm) f->unitsPerEm(f, &upem);
    auto *out = static_cast<uint8_t *>(f->alloc(size_t(2 * c->nPts + 2)));
    if (!out) return kNoMemory;
    NormalsInput in{c->nTypes, c->nPts, c->pts, c->types, out, 0, c->desc.hintGroups, 0};
    int32_t r = ComputeNormals(&in, upem);
    if (r == 0) r = client->putNormals(f->client, code, out, in.outBytes);
    f->release(out);
    if (r < 0) return r;
    count = client->getNormals(f->client, code, &n);
  }
  // A glyph without normals is not an error; it is recorded with a count of 0, and the question is
  // not asked again.
  if (count < 0 || count == 0xFFFF) count = 0, n = nullptr;
  c->normals = n;
  c->nNormals = count;
  c->desc.third = uint16_t(count);
  c->normalsDone = true;
  return 0;
}

// ---- the font's slots ----

int32_t T1Mask(Font *f, uint32_t code, ElementSink sink, void *data) {
  // A composite is sent as its two components in place of an outline. A nonzero answer from the
  // sink stops the walk and is returned.
  if (int32_t r = Built(f, code)) return r;
  Cache *c = CacheOf(f);
  OutlineElement e{};
  if (c->composite) {
    for (const Component &comp : c->comp) {
      e = OutlineElement{};
      e.type = kComponent;
      e.comp = comp;
      if (int32_t r = sink(f, &e, data)) return r;
    }
    return 0;
  }
  int32_t p = 0;
  for (int32_t i = 0; i < c->nTypes; i++) {
    e = OutlineElement{};
    e.type = c->types[i];
    const int32_t np = e.type == kCurve ? 3 : (e.type == kStart || e.type == kLine) ? 1 : 0;
    for (int32_t k = 0; k < np; k++) e.pts[2 * k] = c->pts[2 * (p + k)], e.pts[2 * k + 1] = c->pts[2 * (p + k) + 1];
    p += np;
    if (int32_t r = sink(f, &e, data)) return r;
  }
  return 0;
}

int32_t T1CharDesc(Font *f, uint32_t code, CharDesc *out) {
  if (int32_t r = Built(f, code)) return r;
  // The description includes the number of normals, so they must be settled before it is copied.
  if (int32_t r = EnsureNormals(f, code)) return r;
  *out = CacheOf(f)->desc;
  return 0;
}

int32_t T1CharHints(Font *f, uint32_t code, HintsSink sink, void *data) {
  if (int32_t r = Built(f, code)) return r;
  if (int32_t r = EnsureNormals(f, code)) return r;
  Cache *c = CacheOf(f);
  CharHints h{};
  h.normals = c->normals;
  // The x fields take the horizontal stems and the y fields the vertical ones. All of these
  // pointers lead into the cache or the client, so the sink must copy what it wants to keep.
  h.xPos = c->hPos, h.xFlags = c->hW, h.yPos = c->vPos, h.yFlags = c->vW;
  h.nNormals = uint16_t(c->nNormals), h.nX = uint16_t(c->nH), h.nY = uint16_t(c->nV);
  h.bigEndian = false;
  return sink(f, &h, data);
}

int32_t T1Metrics(Font *f, uint32_t code, CharMetrics *out, int32_t) {
  if (int32_t r = Built(f, code)) return r;
  *out = CacheOf(f)->metrics;
  return 0;
}

int32_t T1CharCount(Font *f) { return client->numChars(f->client); }

int32_t T1NumFontProps(Font *, int32_t out[2]) {
  out[0] = 1, out[1] = 0;
  return 0;
}

int32_t T1UnitsPerEm(Font *f, int32_t *out) {
  double m[6];
  client->fontMatrix(f->client, m);
  // A matrix with a zero first entry is measured by its second. A scale of 0.001 gives 1000, with
  // the added half absorbing the inexact division, and if both entries are zero the result is 1000
  // as well.
  const double a = m[0] != 0 ? m[0] : m[1];
  *out = a != 0 ? int32_t(std::floor(1.0 / std::fabs(a) + 0.5)) : 1000;
  return 0;
}

int32_t T1FontProps(Font *f, FontProps *p, const int32_t *) {
  if (p->name) client->fontName(f->client, p->name);
  if (p->strings) std::strcpy(p->strings, ".notdef");
  client->fontMatrix(f->client, p->matrix);
  client->fontBBox(f->client, p->bbox);
  p->prop1 = p->prop2 = 0;
  return 0;
}

struct NameList {
  Font *font;
  uint32_t *handles;
  uint32_t *codes;
  int32_t n, cap;
  bool reset;
};

// The output array must have room for as many handles as numChars reports; later names are
// ignored. The first accepted name restarts the codes of unknown names, so an unchanged font gets
// the same order each time.
int32_t T1EnumChars(Font *f, uint32_t *out) {
  const int32_t count = client->numChars(f->client);
  if (count < 0) return count;
  auto *codes = static_cast<uint32_t *>(f->alloc(size_t(count ? count : 1) * 4));
  if (!codes) return kNoMemory;
  NameList l{f, out, codes, 0, count, true};
  client->forAllNames(
      f->client,
      [](void *d, const char *name) {
        auto *l = static_cast<NameList *>(d);
        uint32_t h = 0;
        if (l->n >= l->cap || client->charHandle(l->font->client, name, &h) != 0) return;
        l->handles[l->n] = h;
        l->codes[l->n] = Type1ToVELTEncode(name, l->reset);
        l->reset = false;
        l->n++;
      },
      &l);
  // Sort by code; keep the last handle of each run of equal codes.
  int32_t *order = static_cast<int32_t *>(f->alloc(size_t(l.n ? l.n : 1) * 4));
  uint32_t *hs = static_cast<uint32_t *>(f->alloc(size_t(l.n ? l.n : 1) * 4));
  if (!order || !hs) {
    if (order) f->release(order);
    if (hs) f->release(hs);
    f->release(codes);
    return kNoMemory;
  }
  // The handles are copied because the output array is overwritten while the sorted result is
  // written to it.
  for (int32_t i = 0; i < l.n; i++) order[i] = i, hs[i] = out[i];
  // The sort is stable, so equal codes stay in the order listed and the last of them is kept.
  // Codes 65, 66, 65 with handles 7, 8, 9 give 9, 8 and a count of 2.
  std::stable_sort(order, order + l.n, [&](int32_t a, int32_t b) { return codes[a] < codes[b]; });
  int32_t kept = 0;
  for (int32_t i = 0; i < l.n; i++) {
    if (i + 1 < l.n && codes[order[i + 1]] == codes[order[i]]) continue;
    out[kept++] = hs[order[i]];
  }
  f->release(order);
  f->release(hs);
  f->release(codes);
  return kept;
}

// Compares R, the smallest standard stem width, with T, the smallest stem found in a few round
// glyphs. Building those glyphs replaces the one in the cache. R stays 0 when there is no
// horizontal standard width.
int32_t DropoutThreshold(Font *f, const FontHints *h, int32_t upem, int32_t *out) {
  int32_t R = 0;
  if (h->nStdH > 0) {
    R = INT32_MAX;
    for (int32_t i = 0; i < h->nStdH; i++) R = std::min(R, h->stdH[i]);
    for (int32_t i = 0; i < h->nStdV; i++) R = std::min(R, h->stdV[i]);
  }
  int32_t T = 65535;
  static const char *const kNames[] = {"o", "O", "e", "zero", "osuperior", "Osmall", "zerooldstyle", "zerosuperior"};
  for (const char *name : kNames) {
    uint32_t handle;
    if (client->charHandle(f->client, name, &handle) != 0) continue;
    if (int32_t r = Built(f, handle)) return r;
    Cache *c = CacheOf(f);
    for (int dir = 0; dir < 2; dir++) {
      const int16_t *P = dir == 0 ? c->hPos : c->vPos;
      const uint16_t *W = dir == 0 ? c->hW : c->vW;
      const int32_t n = dir == 0 ? c->nH : c->nV;
      for (int32_t i = 0; i < n; i++) {
        if (P[i] == kSepPos && W[i] == kSepFlag) continue;
        const int32_t w = W[i] & 0x7FFF;
        if (w == 0 || w >= T) continue;
        if (dir == 0 && (w == 20 || w == 21)) {
          // Such a width counts only when both edges lie on the outline.
          const int32_t other = (W[i] & 0x8000) ? P[i] - (w & 0x3FFF) : P[i] + (w & 0x3FFF);
          if (!IsEdgeInGroup(c, 0, 0, P[i], 3) || !IsEdgeInGroup(c, 0, 0, other, 3)) continue;
        }
        T = w;
      }
    }
  }
  int32_t X;
  if (R == 0 && T == 65535) {
    *out = upem / 50;
    return 0;
  }
  // R is used if the two agree within a factor of 9/4, otherwise T. With R = 80 and T = 60 the
  // result is 2 * 80 / 3 = 53; with R = 200 and T = 60 it is 40.
  if (R != 0 && (T == 65535 || !(R > (9 * T) / 4 || T > (9 * R) / 4)))
    X = R;
  else
    X = T;
  *out = (2 * X) / 3;
  return 0;
}

int32_t T1FontHints(Font *f, FontHints *h, int32_t size, int32_t *upemOut) {
  // The weights are loaded once per font, and before DropoutThreshold, whose glyphs may need them
  // in Blend.
  if (!f->t1Word) {
    int32_t count = 0;
    float values[16] = {};
    client->weightVector(f->client, &count, values);
    if (count > 0) {
      auto *wv = static_cast<WeightVector *>(f->alloc(sizeof(WeightVector)));
      if (!wv) return kNoMemory;
      wv->count = std::min(count, 16);
      std::memcpy(wv->values, values, sizeof values);
      f->t1Word = wv;
    }
  }
  int32_t upem = 1000;
  T1UnitsPerEm(f, &upem);
  *upemOut = upem;
  // The units per em have been reported by now, so a caller with too small a buffer still receives
  // them.
  if (size < kFontHintsSize) return kTooSmall;
  std::memset(h, 0, sizeof *h);
  h->upem = int16_t(upem);
  h->hint1 = 120, h->hint2 = 12;
  int32_t nb[4];
  client->numBlues(f->client, nb);
  int32_t ns[2];
  client->numStems(f->client, ns);
  client->fontBBox(f->client, h->bbox);
  int16_t *blues[4] = {};
  double *stems[2] = {};
  bool ok = true;
  for (int i = 0; i < 4; i++)
    if (nb[i] > 0 && !(blues[i] = static_cast<int16_t *>(f->alloc(size_t(nb[i]) * 2 * 2)))) ok = false;
  for (int i = 0; i < 2; i++)
    if (ns[i] > 0 && !(stems[i] = static_cast<double *>(f->alloc(size_t(ns[i]) * 8)))) ok = false;
  auto releaseAll = [&] {
    for (auto *p : blues)
      if (p) f->release(p);
    for (auto *p : stems)
      if (p) f->release(p);
  };
  if (!ok) {
    releaseAll();
    return kNoMemory;
  }
  int16_t shift = 0, fuzz = 0;
  float scale = 0;
  double stdHW = 0, stdVW = 0;
  client->blueInfo(f->client, blues, &shift, &fuzz, &scale);
  client->stemInfo(f->client, stems, &stdHW, &stdVW);
  // Zones: bottom zones (OtherBlues, then the baseline) by their upper
  // value, top zones by their lower value.
  auto zones = [&](int16_t *blue, int32_t nBlue, int16_t *other, int32_t nOther, int16_t *ref, int16_t *over,
                   int16_t *count) {
    // Each zone becomes a reference and an overshoot value, at most 12 in all. BlueValues of -15,
    // 0, 700, 715 give (0, -15) and (700, 715), since the baseline zone refers to its upper value
    // and a top zone to its lower one.
    int32_t n = 0;
    auto put = [&](int16_t r, int16_t o) {
      if (n < 12) ref[n] = r, over[n] = o, n++;
    };
    for (int32_t i = 0; i < nOther; i++) put(other[2 * i + 1], other[2 * i]);
    if (nBlue > 0) put(blue[1], blue[0]);
    for (int32_t i = 1; i < nBlue; i++) put(blue[2 * i], blue[2 * i + 1]);
    *count = int16_t(n);
  };
  zones(blues[0], nb[0], blues[1], nb[1], h->zones[0], h->zones[1], &h->nZones[0]);
  h->nZones[1] = h->nZones[0];
  zones(blues[2], nb[2], blues[3], nb[3], h->zones[2], h->zones[3], &h->nZones[2]);
  h->nZones[3] = h->nZones[2];
  h->hint3 = -1;
  // No stem widths per glyph class are supplied; CalculateThickening reads -1 as a width of 0.
  for (int i = 0; i < 3; i++) h->stems1[i] = -1, h->stems2[i] = -1;
  h->stems1x[0] = -1, h->stems2x[0] = -1;
  auto widths = [&](double *snap, int32_t n, double std, int32_t *out, int16_t *count) {
    int32_t k = 0;
    // The standard width is used only when there are no snap widths. Fractions are cut off.
    for (int32_t i = 0; i < n && k < 12; i++) out[k++] = int32_t(snap[i]);
    if (k == 0 && std != 0 && std != 65535) out[k++] = int32_t(std);
    *count = int16_t(k);
  };
  widths(stems[0], ns[0], stdHW, h->stdH, &h->nStdH);
  widths(stems[1], ns[1], stdVW, h->stdV, &h->nStdV);
  releaseAll();
  int32_t thresh = -1;
  // Needs the standard widths filled in above. A failure does not fail the hints: -1 is stored,
  // and CalculateThickening then applies no minimum stroke.
  if (DropoutThreshold(f, h, upem, &thresh) != 0) thresh = -1;
  h->hint4 = int16_t(thresh);
  return 0;
}

int32_t T1Free(Font *f) {
  FreeCache(f);
  if (f->t1Word) {
    f->release(f->t1Word);
    f->t1Word = nullptr;
  }
  return 0;
}

int32_t T1Encode(Font *, const char *name, uint32_t *code) {
  *code = Type1ToVELTEncode(name, false);
  return 0;
}

// Shared by all fonts in the process and reset only through Type1ToVELTEncode.
uint32_t unknownCounter = 0xFE00;

bool TableHolds(uint32_t code) {
  for (const auto &e : t1tables::kVELT)
    if (e.code == code) return true;
  return false;
}

}  // namespace

// Adds n and answers the new total, so a call with 0 just reads the count.
int32_t psmgr_EINTRN(int32_t n) { return charstringErrors += n; }

uint32_t Type1ToVELTEncode(const char *name, bool reset) {
  if (reset) unknownCounter = 0xFE00;
  for (const auto &e : t1tables::kVELT)
    if (std::strcmp(e.name, name) == 0) return e.code;
  // Unknown names get the next code that no known name has.
  while (TableHolds(unknownCounter)) unknownCounter++;
  // Nothing is remembered about the name, so asking for the same unknown name twice gives two
  // different codes.
  return unknownCounter++;
}

int32_t CreateT1Font(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release) {
  if (spec->kind != 2) return kBadFont;
  if (spec->prep1 && spec->prep1(font) != 0) return kNoMemory;
  if (spec->prep2 && spec->prep2(font) != 0) return kPrepFailed;
  if (!spec->client) return kBadFont;
  // The whole font is cleared after the preparation calls, so nothing they write into it remains.
  // It also leaves the cache and weight vector null, to be made on first use.
  std::memset(font, 0, sizeof *font);
  font->kind = 2;
  font->mask = &T1Mask;
  font->charDesc = &T1CharDesc;
  font->numFontProps = &T1NumFontProps;
  font->metrics = &T1Metrics;
  font->charCount = &T1CharCount;
  font->enumChars = &T1EnumChars;
  font->fontProps = &T1FontProps;
  font->fontHints = &T1FontHints;
  font->charHints = &T1CharHints;
  font->unitsPerEm = &T1UnitsPerEm;
  font->privateData = nullptr;
  font->freeFont = &T1Free;
  font->client = spec->client;
  font->alloc = alloc;
  font->release = release;
  font->encode = &T1Encode;
  return 0;
}

int32_t UpdateT1Font(Font *font, void *handle) {
  if (!handle || font->kind != 2) return kBadFont;
  font->client = handle;
  font->word15 = 0;
  // The buffers are kept, but the glyph in them came from the previous handle and must be built
  // again.
  if (Cache *c = CacheOf(font)) c->handle = kNoGlyph;
  return 0;
}

// The result points into the cache and holds until another glyph is built or the font is freed.
int32_t BuildType1Glyph(Font *font, uint32_t code, Type1Glyph *out) {
  if (int32_t r = Built(font, code)) return r;
  Cache *c = CacheOf(font);
  *out = Type1Glyph{c->nTypes, c->nPts, c->types, c->pts, &c->desc, &c->metrics, c->nH, c->nV,
                    c->hPos, c->vPos, c->hW, c->vW, c->composite, c->comp};
  return 0;
}

// Besides storing the table, this installs the two entries through which kind-2 fonts are created
// and updated.
void SetType1Client(const Type1Client *c) {
  client = c;
  CreateType1Font = &CreateT1Font;
  UpdateType1Font = &UpdateT1Font;
}
const Type1Client *GetType1Client() { return client; }

}  // namespace GQ
