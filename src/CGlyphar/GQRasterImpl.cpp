// The raster core: process state, fonts, rasterize contexts, raster sizes and
// the rasterizing of one character (scratch building from the font's outline
// and hints, loop artifacts, font edges, composites, Pi characters, the
// device outline and the bit-block transfer).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "GQInternal.h"

namespace GQ {

// The Type 1 manager fills these when it is built.
int32_t (*CreateType1Font)(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release) = nullptr;
// While these are null, CreateFont and UpdateFont answer kBadFont for fonts of kind 2.
int32_t (*UpdateType1Font)(Font *font, void *data) = nullptr;

namespace {

// Sizes are returned as int32_t with negative values for errors, so this is the largest size that
// can be reported. The entry points that need no bitmap pass it as the buffer size.
constexpr int64_t kMaxBytes = 2147483647;

// Null also when GQ_Init has not stored an allocator; the callers turn it into kNoMemory.
void *Alloc(size_t n) {
  AllocProc a = State().alloc;
  return a ? a(n) : nullptr;
}
void Release(void *p) {
  if (p && State().release) State().release(p);
}

bool AllZero(const Matrix *m) {
  for (double v : m->m)
    if (v != 0) return false;
  return true;
}
// Two byte values, 0 and 255, both mean that the character is drawn from its own outline.
bool Simple(uint8_t compositeByte) { return compositeByte == 0 || compositeByte == 255; }

// The product is formed in 64 bits, since rows and words may each be large; a size over kMaxBytes
// becomes kTooSmall, which callers detect as negative.
int32_t Bytes(const RasterInfo *info) {
  const int64_t b = int64_t(info->rows) * info->wordsPerLine * 4;
  return b < 0 || b > kMaxBytes ? kTooSmall : int32_t(b);
}

// Whole 32-bit words: a width of 32 takes one, 33 takes two.
void SetWords(RasterInfo *info) { info->wordsPerLine = info->width <= 0 ? 0 : (info->width + 31) / 32; }

// The widening of a raster box for thickening: twice the largest half
// thickening over the glyph classes, x and y.  Thickening moves the box by
// its offset as well as widening it, so one side may move by twice the half
// thickening.
void MaxHalf(const Context *ctx, int32_t *mx, int32_t *my) {
  *mx = *my = 0;
  // The glyph class of the character isn't looked up here, so the widening covers all five classes
  // that InitRasterize computes.
  for (int c = 0; c < 5; c++) {
    *mx = std::max(*mx, std::abs(ctx->halfThick[c][0]));
    *my = std::max(*my, std::abs(ctx->halfThick[c][1]));
  }
  *mx = Wrap(2 * int64_t(*mx)), *my = Wrap(2 * int64_t(*my));
}

// Font-unit box (xmin, xmax, ymin, ymax) to the raster of GetRasterSize.
int32_t BoxToRaster(const Context *ctx, const Matrix *m, const int32_t box[4], RasterInfo *info) {
  Xform r;
  MakeXform(m, &r);
  uint32_t b[4] = {uint32_t(box[0]), uint32_t(box[1]), uint32_t(box[2]), uint32_t(box[3])};
  Pix_XformBBox(b, &r);
  int32_t mx, my;
  MaxHalf(ctx, &mx, &my);
  // The box array is ordered xmin, xmax, ymin, ymax, but UpdateHBinfo takes both minima first,
  // hence the crossed indices.
  UpdateHBinfo(ctx, info, b[0] - uint32_t(mx), b[2] - uint32_t(my), b[1] + uint32_t(mx), b[3] + uint32_t(my));
  // The four spare columns and rows must be added before SetWords: a width of 30 becomes 34 and
  // needs two words a line instead of one.
  info->width += 4;
  info->rows += 4;
  SetWords(info);
  return Bytes(info);
}

int32_t UnitsPerEm(Font *f, int32_t *out) {
  if (!f->unitsPerEm) return kBadFont;
  return f->unitsPerEm(f, out);
}

// ---- composite transformations ----

Matrix FindCompositeXform(const Matrix *m, const Component *c, double scale) {
  // Matrix for one component of a composite. A scale of 0 leaves the parent matrix as it is. The
  // offsets go through the parent's elements before the component's own scales are multiplied in,
  // so they aren't scaled by them: with m[0] = 2, m[2] = 5, offset 10 and xScale 0.5, m[2] becomes
  // 25 and m[0] becomes 1.
  Matrix r = *m;
  if (scale != 0.0) ScaleMatrix(&r, scale, m);
  r.m[2] += c->xOffset * r.m[0] + c->yOffset * r.m[1];
  r.m[5] += c->xOffset * r.m[3] + c->yOffset * r.m[4];
  r.m[0] *= c->xScale, r.m[3] *= c->xScale;
  r.m[1] *= c->yScale, r.m[4] *= c->yScale;
  // A negative component scale mirrors the axis, so the flips copied from the parent have to be
  // found again.
  r.xFlip = (r.xKind == 1 ? r.m[0] : r.m[1]) < 0;
  r.yFlip = (r.yKind == 1 ? r.m[4] : r.m[3]) < 0;
  return r;
}

// A sink that only collects components.
struct Collect {
  Component *at, *end;
};
int32_t CollectSink(Font *, const OutlineElement *e, void *data) {
  Collect *c = static_cast<Collect *>(data);
  if (e->type == kComponent) {
    // The array was sized from the declared count; a font that delivers more components is refused
    // instead of written past the end.
    if (c->at >= c->end) return kBadChar;
    *c->at++ = e->comp;
  } else if (e->type > kEnd) {
    return kBadChar;
  }
  return 0;
}

// Widens acc by the boxes of a composite's components, collecting them first and descending into
// nested composites with the combined matrix. Nothing is reset here, so the caller must start acc
// with inverted limits. The depth limit stops a composite that contains itself.
int32_t GetCompBBox(Font *font, uint32_t code, int32_t n, double acc[4], const Matrix *m, int32_t depth) {
  if (depth > kMaxCompositeDepth) return kBadChar;
  if (n <= 0) return 0;
  Component *comps = static_cast<Component *>(Alloc(sizeof(Component) * size_t(n)));
  if (!comps) return kNoMemory;
  Collect col{comps, comps + n};
  int32_t r = font->mask ? font->mask(font, code, &CollectSink, &col) : kBadFont;
  const int32_t got = int32_t(col.at - comps);
  // The loop runs over the components actually delivered, which may be fewer than n, and stops at
  // the first error. Exits from it are by break, so the release below is reached.
  for (int32_t i = 0; r >= 0 && i < got; i++) {
    CharDesc d;
    if (!font->charDesc || font->charDesc(font, comps[i].code, &d) < 0) {
      r = kBadChar;
      break;
    }
    const Matrix cm = FindCompositeXform(m, &comps[i], 0.0);
    if (!Simple(d.composite)) {
      r = GetCompBBox(font, comps[i].code, d.components, acc, &cm, depth + 1);
      continue;
    }
    CharMetrics cmx;
    r = font->metrics ? font->metrics(font, comps[i].code, &cmx, 0) : kBadFont;
    if (r < 0) break;
    // A box with no extent in metrics is taken as not recorded, and the outline is measured
    // instead.
    if (cmx.xmin == cmx.xmax || cmx.ymin == cmx.ymax) {
      r = CalculateCharacterBBox(font, comps[i].code, &cmx);
      if (r < 0) break;
    }
    double box[4] = {double(cmx.xmin), double(cmx.xmax), double(cmx.ymin), double(cmx.ymax)};
    MetricsTransformBoundingBox(box, &cm);
    acc[0] = std::min(acc[0], box[0]), acc[1] = std::max(acc[1], box[1]);
    acc[2] = std::min(acc[2], box[2]), acc[3] = std::max(acc[3], box[3]);
  }
  Release(comps);
  return r < 0 ? r : 0;
}

// Rounds halves upward and saturates to 16 bits: 2.5 gives 3, -2.5 gives -2, 40000 gives 32767.
// The NaN test has to come before the conversion, which would be undefined for it.
int16_t Clamp16(double v) {
  v = std::floor(v + 0.5);
  if (!(v == v)) return 0;
  return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

int32_t GetCompCharMetrics(Font *font, uint32_t code, int32_t n, CharMetrics *out, int32_t depth) {
  // Inverted limits, so the first component box replaces all four. If they are still inverted
  // afterwards, no component contributed and the box is set to zero.
  double acc[4] = {2147483647.0, -2147483647.0, 2147483647.0, -2147483647.0};
  Matrix id{{1, 0, 0, 0, 1, 0}, 1, 0, 1, 0};
  if (int32_t r = GetCompBBox(font, code, n, acc, &id, depth)) return r;
  if (acc[0] > acc[1]) acc[0] = acc[1] = acc[2] = acc[3] = 0;
  out->xmin = Clamp16(acc[0]), out->xmax = Clamp16(acc[1]), out->ymin = Clamp16(acc[2]), out->ymax = Clamp16(acc[3]);
  return 0;
}

// Declared ahead because the size functions call each other: a composite or Pi character leads
// back here for its parts.
int32_t InternalGetRasterSize(Context *ctx, uint32_t code, Font *font, const Matrix *m, RasterInfo *info,
                              int32_t depth);

int32_t GetCompositeRasterSize(Context *ctx, RasterInfo *info, Font *font, double scale, int32_t n,
                               int32_t depth) {
  if (depth > kMaxCompositeDepth) return kBadChar;
  CharMetrics cm;
  int32_t r = font->metrics ? font->metrics(font, info->code, &cm, ctx->metricSet) : kBadFont;
  if (r < 0) return r;
  if (cm.xmin == cm.xmax || cm.ymin == cm.ymax) {
    if ((r = GetCompCharMetrics(font, info->code, n, &cm, depth + 1)) < 0) return r;
    ICFLookup l;
    // The box just computed is written into the character's record at offsets 8 to 14.
    // InternalGetRasterSize compares the words at 8 and 10, so a later call can use the stored box
    // without visiting the components. The font data must therefore be writable for such fonts.
    if (ICFIsCurrent(font) && font->data[3] > 'j' && FindChar(font, info->code, &l) == 0 && (l.flags & 0x1000)) {
      ICFPut16(font, l.data + 8, uint16_t(cm.xmin));
      ICFPut16(font, l.data + 10, uint16_t(cm.xmax));
      ICFPut16(font, l.data + 12, uint16_t(cm.ymin));
      ICFPut16(font, l.data + 14, uint16_t(cm.ymax));
    }
  }
  const int32_t box[4] = {cm.xmin, cm.xmax, cm.ymin, cm.ymax};
  const int32_t bytes = BoxToRaster(ctx, &ctx->matrix, box, info);
  Matrix s;
  ScaleMatrix(&s, scale, &ctx->matrix);
  // Both products are added before the one truncation, which can differ by a unit from code that
  // truncates each product by itself, as ZeroMaskChar does.
  int32_t ex = Trunc((s.m[0] * cm.escX + s.m[1] * cm.escY) * 256.0);
  int32_t ey = Trunc((s.m[3] * cm.escX + s.m[4] * cm.escY) * 256.0);
  UpdateEscVec(ctx, &ex, &ey);
  info->escX = ex, info->escY = ey;
  return bytes;
}

// The Pi fallback: the font that has the character, and the scale to it.
int32_t FindPi(Font *font, uint32_t code, Font **pi, CharDesc *desc, double *scale) {
  ProcessState &st = State();
  st.currentPiFamily = font->piFamily;
  // The process-wide Pi font is tried before the font's own family. The font itself is skipped
  // below, as it has just failed to supply the character.
  Font *cands[2] = {st.piFont, font->piFamily};
  if (!cands[0] && !cands[1]) return kBadChar;
  *pi = nullptr;
  for (Font *c : cands)
    if (c && c != font && c->charDesc && c->charDesc(c, code, desc) >= 0) {
      *pi = c;
      break;
    }
  if (!*pi) return kBadChar;
  int32_t u1, u2;
  if (int32_t r = UnitsPerEm(font, &u1); r < 0) return r;
  if (int32_t r = UnitsPerEm(*pi, &u2); r < 0) return r;
  // Ratio of the two em sizes: a font with 2000 units falling back to a Pi font with 1000 gets
  // scale 2, because one Pi unit covers twice as much of the em. The zero test protects the
  // division.
  if (u2 == 0) return kBadFont;
  *scale = double(u1) / double(u2);
  return 0;
}

int32_t CompositeSize(Context *ctx, uint32_t code, Font *font, const Matrix *m, RasterInfo *info, double scale,
                      int32_t n, int32_t depth) {
  RasterInfo comp{};
  comp.code = code;
  // GetCompositeRasterSize reads its matrix from the context, so the wanted one is put there for
  // the call. It is restored before the result is looked at, so a failure also leaves the context
  // as it was.
  const Matrix saved = ctx->matrix;
  ctx->matrix = *m;
  const int32_t bytes = GetCompositeRasterSize(ctx, &comp, font, scale, n, depth);
  ctx->matrix = saved;
  if (bytes < 0) return bytes;
  info->wordsPerLine = comp.wordsPerLine, info->rows = comp.rows, info->width = comp.width;
  info->xmin = comp.xmin, info->ymin = comp.ymin, info->escX = comp.escX, info->escY = comp.escY;
  return bytes;
}

// Answers the bytes needed, 0 for a character without outline, or a negative error. The box comes
// from the font's record, from metrics or from the outline, in that order of cost; composites go
// to CompositeSize, and a character the font lacks is looked up by FindPi.
int32_t InternalGetRasterSize(Context *ctx, uint32_t code, Font *font, const Matrix *m, RasterInfo *info,
                              int32_t depth) {
  if (AllZero(m)) return kZeroMatrix;
  if (depth > kMaxCompositeDepth) return kBadChar;
  int32_t box[4];
  bool pi = false;
  if (ICFIsCurrent(font)) {
    ICFLookup l;
    if (FindChar(font, code, &l) != 0) {
      pi = true;
    } else if (!(l.flags & 0x1000)) {
      // The word at offset 16 is the point count that BuildICFScratch uses. With none there is
      // nothing to draw, and info is left untouched.
      if (ICF16(font, l.data + 16) == 0) return 0;
      for (int i = 0; i < 4; i++) box[i] = int16_t(ICF16(font, l.data + 4 + 2 * i));
    } else if (ICF16(font, l.data + 8) != ICF16(font, l.data + 10)) {
      for (int i = 0; i < 4; i++) box[i] = int16_t(ICF16(font, l.data + 8 + 2 * i));
    } else {
      return CompositeSize(ctx, code, font, m, info, 1.0, ICF16(font, l.data + 4), depth + 1);
    }
  } else {
    CharDesc d;
    if (!font->charDesc || font->charDesc(font, code, &d) < 0) {
      pi = true;
    } else if (Simple(d.composite)) {
      if (d.segments == 0) return 0;
      CharMetrics cm;
      int32_t r = font->metrics ? font->metrics(font, code, &cm, ctx->metricSet) : kBadFont;
      if (r < 0) return r;
      if (cm.ymax == cm.ymin || cm.xmax == cm.xmin)
        if ((r = CalculateCharacterBBox(font, code, &cm)) < 0) return r;
      box[0] = cm.xmin, box[1] = cm.xmax, box[2] = cm.ymin, box[3] = cm.ymax;
    } else {
      return CompositeSize(ctx, code, font, m, info, 1.0, d.components, depth + 1);
    }
  }
  // The scale is folded into the matrix for a simple Pi character but handed on separately for a
  // composite. The raised depth also ends a chain of fonts that fall back on one another.
  if (pi) {
    Font *pf;
    CharDesc d;
    double scale;
    if (int32_t r = FindPi(font, code, &pf, &d, &scale)) return r;
    if (Simple(d.composite)) {
      Matrix sm;
      ScaleMatrix(&sm, scale, m);
      return InternalGetRasterSize(ctx, code, pf, &sm, info, depth + 1);
    }
    return CompositeSize(ctx, code, pf, m, info, scale, d.components, depth + 1);
  }
  return BoxToRaster(ctx, m, box, info);
}

// ---- the outline sinks ----

bool NextReserved(const BuildState *st) {
  // Bit 7 of a direction marks a slot owed to a copy of the preceding corner point. The directions
  // must be in place before the outline is read, because PutPoint decides by this bit.
  const Scratch *s = st->scratch;
  return st->ptCursor < s->nPts && (s->pts[st->ptCursor].dir & 0x80);
}
// A full list makes the sink answer kBadChar, so a font can't deliver more segments than it
// declared.
bool Append(BuildState *st, int32_t t) {
  Scratch *s = st->scratch;
  if (st->segCursor >= s->nSeg) return false;
  s->seg[st->segCursor++] = t;
  return true;
}
int32_t LastSeg(const BuildState *st) { return st->segCursor > 0 ? st->scratch->seg[st->segCursor - 1] : -1; }

// Fills the next (reserved) slot with the last point written.
bool Fill(BuildState *st, bool mark, int32_t appendType, bool clearBit = true) {
  Scratch *s = st->scratch;
  if (st->ptCursor >= s->nPts) return false;
  Point &p = s->pts[st->ptCursor];
  // The bit is cleared so that the slot counts as filled; the one caller that passes false keeps
  // it set.
  if (clearBit) p.dir &= ~0x80u;
  p.x = st->lastX, p.y = st->lastY, p.group = st->group;
  if (mark && st->ptCursor > 0) {
    // The corner pair is marked 1 for the original and 2 for the copy. PutContours uses the 2 to
    // leave out the line between them.
    s->pts[st->ptCursor - 1].kind = 1;
    p.kind = 2;
  }
  st->ptCursor++;
  st->written++;
  return appendType < 0 || Append(st, appendType);
}
bool Write(BuildState *st, int16_t x, int16_t y) {
  Scratch *s = st->scratch;
  if (st->ptCursor >= s->nPts) return false;
  Point &p = s->pts[st->ptCursor++];
  // The signed coordinate is widened before the cast, so -5 becomes 0xFFFFFFFB. The point is also
  // remembered for Fill, which may have to repeat it.
  p.x = uint32_t(int32_t(x)), p.y = uint32_t(int32_t(y));
  p.group = st->group;
  p.kind = 0;
  st->written++;
  st->lastX = p.x, st->lastY = p.y;
  return true;
}
void CloseContour(BuildState *st) {
  Scratch *s = st->scratch;
  if (st->ptCursor == 0) return;
  Point &last = s->pts[st->ptCursor - 1];
  // A contour may not end inside a pair, so the mark is taken off the last point and its partner.
  // The last point then joins the hint group in which the contour began, because it meets the
  // first point there.
  if (last.kind != 0) {
    last.kind = 0;
    if (st->ptCursor > 1) s->pts[st->ptCursor - 2].kind = 0;
  }
  last.group = st->startGroup;
}

}  // namespace

// Sink for the font's outline, with two uses. With a scratch record it writes points and segments
// and fills reserved slots before the next element; with none it just collects components. The
// cursors, groups and threshold in the build state must be reset before the outline starts, and
// false from a helper ends it with kBadChar.
int32_t PutPoint(Font *, const OutlineElement *e, void *data) {
  BuildState *st = static_cast<BuildState *>(data);
  if (e->type > kEnd) return kBadChar;
  if (e->type == kComponent) {
    if (!st->compCursor || st->compCursor >= st->compEnd) return kBadChar;
    *st->compCursor++ = e->comp;
    return 0;
  }
  if (!st->scratch) return 0;
  Scratch *s = st->scratch;
  bool ok = true;
  switch (e->type) {
    case kGroup:
      if (NextReserved(st)) {
        if (LastSeg(st) != kGroup) {
          ok = Fill(st, true, kLine);
        } else {
          // The copy belongs in front of the group mark already written, so that entry becomes the
          // line to the copy and the mark is appended again: a list ending in kGroup ends in
          // kLine, kGroup.
          s->seg[st->segCursor - 1] = kLine;
          ok = Fill(st, false, kGroup);
        }
      }
      ok = ok && Append(st, kGroup);
      st->group++;
      break;
    case kStart: {
      bool owed = false;
      if (st->written > 0 && NextReserved(st)) {
        if (LastSeg(st) != kGroup) {
          ok = Fill(st, true, kLine);
        } else {
          // As for a group, the mark is turned into the line to the copy. Here it is only owed,
          // since a second reserved slot may follow; it is appended by the next fill or just after
          // it.
          s->seg[st->segCursor - 1] = kLine;
          ok = Fill(st, false, -1);
          owed = true;
        }
      }
      if (ok && NextReserved(st)) {
        ok = Fill(st, false, owed ? kGroup : kLine);
        owed = false;
      }
      if (ok && owed) ok = Append(st, kGroup);
      // The old contour must be closed before startGroup is overwritten, because CloseContour
      // gives its last point that group.
      if (st->written > 0) CloseContour(st);
      st->startGroup = st->group;
      ok = ok && Write(st, e->pts[0], e->pts[1]) && Append(st, kStart);
      st->lastType = kStart;
      break;
    }
    case kLine: {
      bool filled = false;
      if (NextReserved(st)) {
        ok = Fill(st, true, kLine);
        filled = true;
      }
      const int32_t before = LastSeg(st);
      const int32_t prev = st->ptCursor - 1;
      ok = ok && Write(st, e->pts[0], e->pts[1]) && Append(st, kLine);
      st->lastType = kLine;
      // A very short line between two unpaired points is marked like a corner pair. Both distances
      // must be under loopThreshold, which is 8 units for 1000 per em. A line straight after the
      // contour's start is exempt.
      if (ok && !filled && prev >= 0 && s->pts[prev].kind == 0 && before != kStart) {
        Point &a = s->pts[prev], &b = s->pts[st->ptCursor - 1];
        if (std::abs(int32_t(b.x) - int32_t(a.x)) < st->loopThreshold &&
            std::abs(int32_t(b.y) - int32_t(a.y)) < st->loopThreshold) {
          b.kind = 2;
          a.kind = 1;
          st->loopFound = true;
        }
      }
      break;
    }
    case kCurve:
      // The pair is marked only if the preceding point isn't already part of one; otherwise its
      // kind 1 or 2 would be overwritten.
      if (NextReserved(st)) ok = Fill(st, st->ptCursor > 0 && s->pts[st->ptCursor - 1].kind == 0, kLine);
      ok = ok && Write(st, e->pts[0], e->pts[1]) && Write(st, e->pts[2], e->pts[3]) &&
           Write(st, e->pts[4], e->pts[5]) && Append(st, kCurve);
      st->lastType = kCurve;
      break;
    default:  // the end
      // The last contour has no later start to fill its reserved slots, so it is done here. One
      // missing point is a plain closing copy; with more missing, the first fill makes a corner
      // pair and the second closes the contour.
      if (st->written < st->expected && NextReserved(st)) {
        if (st->expected - st->written == 1) {
          ok = Fill(st, false, kLine);
        } else {
          ok = Fill(st, true, kLine);
          if (ok && st->ptCursor < s->nPts) ok = Fill(st, false, kLine, false);
        }
      } else {
        ok = Append(st, kGroup);
      }
      if (st->written > 0) CloseContour(st);
      break;
  }
  return ok ? 0 : kBadChar;
}

namespace {

// The sizes and places of the work block's arrays.
int32_t AllocWork(Scratch *s, BuildState *st, int32_t X, int32_t Y, int32_t S, int32_t P, int32_t G) {
  // Twelve bytes an edge (position, width, kind), four a segment, 28 a point and 32 a group for
  // eight index arrays. Four x edges, two y edges, 10 segments, 12 points and one group need 72 +
  // 40 + 336 + 32 = 480 bytes. Point must stay 28 bytes, or this and the slices below no longer
  // match.
  const int64_t size = 12 * int64_t(X + Y) + 4 * int64_t(S) + 28 * int64_t(P) + 32 * int64_t(G);
  if (size > kMaxBytes) return kTooSmall;
  // An empty character still asks for four bytes, so a null answer means lack of memory and a
  // non-null work block means that the hints were built.
  uint8_t *w = static_cast<uint8_t *>(Alloc(size_t(size ? size : 4)));
  if (!w) return kNoMemory;
  std::memset(w, 0, size_t(size));
  // The build state owns the block; InternalRasterize releases it on its way out. The scratch
  // pointers set below are views into it and end with it.
  st->work = w;
  uint8_t *p = w;
  auto take = [&p](int64_t n) {
    uint8_t *q = p;
    p += n;
    return q;
  };
  s->xPos = reinterpret_cast<uint32_t *>(take(4 * int64_t(X)));
  s->yPos = reinterpret_cast<uint32_t *>(take(4 * int64_t(Y)));
  s->xWid = reinterpret_cast<int32_t *>(take(4 * int64_t(X)));
  s->yWid = reinterpret_cast<int32_t *>(take(4 * int64_t(Y)));
  s->pts = reinterpret_cast<Point *>(take(28 * int64_t(P)));
  s->seg = reinterpret_cast<int32_t *>(take(4 * int64_t(S)));
  s->xKind = reinterpret_cast<uint32_t *>(take(4 * int64_t(X)));
  s->yKind = reinterpret_cast<uint32_t *>(take(4 * int64_t(Y)));
  int32_t **g[8] = {&s->yCnt, &s->yPosI, &s->yWidI, &s->yKindI, &s->xCnt, &s->xPosI, &s->xWidI, &s->xKindI};
  for (auto q : g) *q = reinterpret_cast<int32_t *>(take(4 * int64_t(G)));
  s->nPts = P, s->nSeg = S;
  return 0;
}

// Reads one edge list (positions and flags through get) into an edge set, a
// position of 0x8000 ending a hint group.  Answers the number of special edges
// or kBadChar for more groups than the character declares.
template <typename Get>
int32_t ReadEdges(EdgeSet *e, int32_t entries, int32_t groups, bool special, bool zeroBit14, Get get) {
  // Positions 10, 20, 0x8000, 30 give counts 2 and 1, starts 0 and 2, and three edges. Here g is
  // the current group, j the next free edge and start the group's first edge.
  int32_t g = 0, j = 0, start = 0, nSpecial = 0;
  for (int32_t i = 0; i < entries; i++) {
    uint16_t pos, flag;
    get(i, &pos, &flag);
    if (pos == 0x8000) {
      // Tested before the write, since the arrays hold just the declared number of groups.
      if (g + 1 >= groups) return kBadChar;
      e->cnt[g++] = j - start;
      e->posI[g] = e->widI[g] = e->kindI[g] = start = j;
      continue;
    }
    int32_t w;
    bool sp;
    e->kind[j] = EdgeKind(flag, special, zeroBit14, &w, &sp);
    // Positions are signed 16-bit values and are sign-extended into the unsigned field.
    e->pos[j] = uint32_t(int32_t(int16_t(pos)));
    e->wid[j] = w;
    nSpecial += sp;
    j++;
  }
  // The last group has no end mark, so its count is stored after the loop. This needs room for at
  // least one group, which the callers ensure by reading a count of 0 as 1.
  e->cnt[g] = j - start;
  e->n = j;
  return nSpecial;
}

int32_t BuildICFScratch(Context *ctx, Font *font, const ICFLookup &l, BuildState *st) {
  Scratch *s = st->scratch;
  const int64_t d = l.data;
  s->glyphClass = int16_t((l.flags >> 9) & 7);
  s->groups = int16_t((l.flags & 0x1F) ? (l.flags & 0x1F) : 1);
  // Each reserved slot adds a point and the line leading to it, so the count goes into both sizes.
  // The extra segment is for the group mark that PutPoint may append at the end.
  const int32_t reserved = ICFByte(font, d + 13);
  const int32_t P = ICF16(font, d + 16) + reserved, S = ICF16(font, d + 14) + reserved + 1;
  const int32_t X = ICFByte(font, d + 20), Y = ICFByte(font, d + 22);
  // Each edge needs its flag word: a list with fewer flags is malformed.
  if (ICFByte(font, d + 21) < X || ICFByte(font, d + 23) < Y) return kBadChar;
  st->expected = P;
  if (int32_t r = AllocWork(s, st, X, Y, S, P, s->groups)) return r;
  const int32_t k = ctx->metricSet;
  // An alternative metric set is used only if both the font and the character hold that many;
  // otherwise the default escapement at the start of the record applies. Set 1 is at offset 26,
  // set 2 at 30.
  if (k > 0 && ICFByte(font, 895) >= k && ICFByte(font, d + 12) >= k) {
    s->escX = ICF16(font, d + 22 + 4 * k), s->escY = ICF16(font, d + 24 + 4 * k);
  } else {
    s->escX = ICF16(font, d), s->escY = ICF16(font, d + 2);
  }
  s->xmin = uint32_t(int32_t(int16_t(ICF16(font, d + 4))));
  s->xmax = uint32_t(int32_t(int16_t(ICF16(font, d + 6))));
  s->ymin = uint32_t(int32_t(int16_t(ICF16(font, d + 8))));
  s->ymax = uint32_t(int32_t(int16_t(ICF16(font, d + 10))));
  s->outlineNotNeeded = st->boxOnly && !st->contours;
  s->pi = st->piChar;
  s->always1 = 1;
  EdgeSet xs = XEdges(s), ys = YEdges(s);
  const int32_t sp = ReadEdges(&xs, X, s->groups, true, false, [&](int32_t i, uint16_t *p, uint16_t *f) {
    *p = ICF16(font, l.part[5] + 2 * i), *f = ICF16(font, l.part[6] + 2 * i);
  });
  const int32_t sy = ReadEdges(&ys, Y, s->groups, false, false, [&](int32_t i, uint16_t *p, uint16_t *f) {
    *p = ICF16(font, l.part[7] + 2 * i), *f = ICF16(font, l.part[8] + 2 * i);
  });
  if (sp < 0 || sy < 0) return kBadChar;
  SetXEdges(s, xs);
  SetYEdges(s, ys);
  s->nSpecial = sp;
  // Directions go in before the outline is read, as PutPoint finds reserved slots by their bit 7.
  // A partner of -1 means none.
  for (int32_t i = 0; i < P; i++) s->pts[i].dir = ICFByte(font, l.part[3] + i), s->pts[i].partner = -1;
  if (!s->outlineNotNeeded) {
    int32_t upem;
    if (int32_t r = UnitsPerEm(font, &upem); r < 0) return r;
    st->loopThreshold = upem / 125;
    st->segCursor = st->ptCursor = st->written = 0;
    st->group = st->startGroup = 0;
    if (int32_t r = font->mask(font, s->code, &PutPoint, st); r < 0) return r;
    // The list was sized for the worst case; from here on nSeg is the number actually written.
    s->nSeg = st->segCursor;
  }
  st->hintsIncomplete = false;
  return 0;
}

// Sink for a font's hints. It makes the work block, so the scratch record must already hold the
// numbers of segments, points and groups. A count of 0xFFFF means no hints of that sort.
int32_t PutHints(Font *, const CharHints *h, void *data) {
  BuildState *st = static_cast<BuildState *>(data);
  Scratch *s = st->scratch;
  if (st->work) return kBadChar;  // hints delivered twice
  const int32_t nN = h->nNormals == 0xFFFF ? 0 : h->nNormals;
  const int32_t X = h->nX == 0xFFFF ? 0 : h->nX, Y = h->nY == 0xFFFF ? 0 : h->nY;
  st->expected = nN;
  if (int32_t r = AllocWork(s, st, X, Y, s->nSeg, s->nPts, s->groups)) return r;
  auto get16 = [h](const void *a, int32_t i) -> uint16_t {
    const uint8_t *b = static_cast<const uint8_t *>(a);
    if (h->bigEndian) return uint16_t((b[2 * i] << 8) | b[2 * i + 1]);
    // Copied bytewise, because the hint arrays need not be aligned for 16-bit reads.
    uint16_t v;
    std::memcpy(&v, b + 2 * i, 2);
    return v;
  };
  EdgeSet xs = XEdges(s), ys = YEdges(s);
  const int32_t sp = ReadEdges(&xs, X, s->groups, true, true, [&](int32_t i, uint16_t *p, uint16_t *f) {
    *p = get16(h->xPos, i), *f = get16(h->xFlags, i);
  });
  const int32_t sy = ReadEdges(&ys, Y, s->groups, false, true, [&](int32_t i, uint16_t *p, uint16_t *f) {
    *p = get16(h->yPos, i), *f = get16(h->yFlags, i);
  });
  if (sp < 0 || sy < 0) return kBadChar;
  SetXEdges(s, xs);
  SetYEdges(s, ys);
  s->nSpecial = sp;
  for (int32_t i = 0; i < s->nPts; i++) s->pts[i].partner = -1;
  // Directions are usable only when there is one for each slot. Otherwise the character is still
  // drawn, but without the point count check, loop detection and thickening.
  if (nN == s->nPts && h->normals) {
    for (int32_t i = 0; i < nN; i++) s->pts[i].dir = h->normals[i];
  } else {
    st->hintsIncomplete = true;
  }
  return 0;
}

int32_t BuildScratch(Font *font, Context *ctx, BuildState *st) {
  Scratch *s = st->scratch;
  CharMetrics cm;
  int32_t r = font->metrics ? font->metrics(font, s->code, &cm, ctx->metricSet) : kBadFont;
  if (r < 0) return r;
  if (cm.xmin == cm.xmax || cm.ymin == cm.ymax)
    if ((r = CalculateCharacterBBox(font, s->code, &cm)) < 0) return r;
  // Read from the same metrics record after a possible outline measurement; CalculateCharacterBBox
  // writes just the four box fields, so the escapement survives it.
  s->escX = cm.escX, s->escY = cm.escY;
  s->xmin = uint32_t(int32_t(cm.xmin)), s->xmax = uint32_t(int32_t(cm.xmax));
  s->ymin = uint32_t(int32_t(cm.ymin)), s->ymax = uint32_t(int32_t(cm.ymax));
  s->outlineNotNeeded = st->boxOnly && !st->contours;
  s->pi = st->piChar;
  s->always1 = 1;
  if (font->charHints && (r = font->charHints(font, s->code, &PutHints, st)) < 0) return r;
  // A font without hints gets an empty record, because PutHints also makes the arrays the outline
  // is written into.
  if (!st->work) {
    CharHints none{};
    if ((r = PutHints(font, &none, st)) < 0) return r;
  }
  if (s->outlineNotNeeded) return 0;
  int32_t upem;
  if ((r = UnitsPerEm(font, &upem)) < 0) return r;
  st->loopThreshold = upem / 125;
  st->segCursor = st->ptCursor = st->written = 0;
  st->group = st->startGroup = 0;
  if (!font->mask) return kBadFont;
  if ((r = font->mask(font, s->code, &PutPoint, st)) < 0) return r;
  s->nSeg = st->segCursor;
  // PutPoint counts one for each group mark, so the final index plus one must equal the declared
  // number of groups; otherwise points would refer to groups without edges.
  if (s->groups != st->group + 1) return kBadChar;
  return 0;
}

}  // namespace

// Looks for corners that double back on themselves: a line of no length between equal points,
// after another line and not followed by a curve. It compares font-unit points for equality and so
// has to run before the transformation and hinting move them.
void ProcessLoopArtifacts(Scratch *s) {
  int32_t idx = 0, first = 0;
  for (int32_t i = 0; i < s->nSeg; i++) {
    const int32_t t = s->seg[i];
    const int32_t np = (t == kStart || t == kLine) ? 1 : t == kCurve ? 3 : 0;
    if (np == 0) continue;
    if (idx + np > s->nPts) return;
    s->pts[idx].loop = 0;
    if (t == kStart) first = idx;
    if (t == kCurve) s->pts[idx + 1].loop = s->pts[idx + 2].loop = 0;
    if (t == kLine && idx > 0 && i > 0) {
      const bool last = i == s->nSeg - 1;
      const int32_t next = last ? -1 : s->seg[i + 1];
      Point &p = s->pts[idx], &q = s->pts[idx - 1];
      if (p.x == q.x && p.y == q.y && s->seg[i - 1] == kLine && next != kCurve) {
        int32_t dd = int32_t(p.dir & 0x7F) - int32_t(q.dir & 0x7F);
        if (dd < 0) dd += 120;
        // Sixty steps are half a turn, so dev tells how far the two directions are from exact
        // opposites. Directions 5 and 70 give -65, wrapped to 55, so dev is 5 and the corner
        // counts; the limit of 20 steps is 60 degrees.
        const int32_t dev = std::abs(dd - 60);
        if (dev <= 20) {
          p.loop = dev;
          p.partner = (last || next == kStart) ? first : idx;
        }
      }
    }
    idx += np;
  }
}

namespace {

// Moves the special edges out of the character's hint list into the font edge table and closes the
// gaps. With xKind 2 the axes are exchanged, so the list to work on is the y one. Kind 0 has no
// matching axis and changes nothing.
void UpdateFontEdges(Scratch *s, const Xform *r) {
  if (r->xKind == 0) return;
  const bool useY = r->xKind == 2;
  EdgeSet e = useY ? YEdges(s) : XEdges(s);
  FontEdgeTable &t = useY ? s->fe[0] : s->fe[1];
  int32_t wr = 0, rd = 0;
  for (int32_t g = 0; g < s->groups; g++) {
    const int32_t start = e.posI[g], n = e.cnt[g];
    const int32_t newStart = wr;
    for (int32_t i = start; i < start + n && i < e.n; i++, rd++) {
      // Of the kinds EdgeKind makes, just the two special ones have bit 30 set.
      if (e.kind[i] & 0x40000000u) {
        // The table holds 12 edges; further ones are still removed from the hint list but not
        // recorded.
        if (t.count < 12) {
          t.pos[t.count] = e.pos[i];
          t.kind[t.count] = e.kind[i];
          t.count++;
        }
        continue;
      }
      // Compacted in place: the write index doesn't pass the read index, so no unread edge is
      // overwritten.
      e.pos[wr] = e.pos[i], e.wid[wr] = e.wid[i], e.kind[wr] = e.kind[i];
      wr++;
    }
    e.cnt[g] = wr - newStart;
    e.posI[g] = e.widI[g] = e.kindI[g] = newStart;
  }
  e.n = wr;
  if (useY)
    SetYEdges(s, e);
  else
    SetXEdges(s, e);
}

// The bias comes off in unsigned arithmetic and the result is read as signed, so positions below
// the origin come out negative. The division turns 1/256 pixels into pixels.
double Px(uint32_t v) { return double(int32_t(v - kBias)) / 256.0; }

// Hands the hinted outline to the caller's sink, in pixels. The font isn't consulted; all comes
// from the scratch arrays after snapping. A nonzero answer from the sink ends the walk and is
// returned.
int32_t PutContours(Font *, Scratch *s, BuildState *st) {
  DeviceElement e{};
  int32_t idx = 0, prevType = -1;
  bool have = false;
  uint32_t lx = 0, ly = 0;
  for (int32_t i = 0; i < s->nSeg; i++) {
    const int32_t t = s->seg[i];
    e = DeviceElement{};
    e.type = uint8_t(t);
    bool hand = true;
    if (t == kGroup) {
    } else if (t == kStart || t == kLine) {
      if (idx >= s->nPts) return kBadChar;
      const Point &p = s->pts[idx++];
      // Lines of no length and lines to the copy of a corner are held back. The point index still
      // moves on, but lx and ly stay at the last point handed out.
      if (t == kLine && have && ((p.x == lx && p.y == ly) || ((prevType == kLine || prevType == kCurve) && p.kind == 2)))
        hand = false;
      e.pts[0] = Px(p.x), e.pts[1] = Px(p.y);
      if (hand) lx = p.x, ly = p.y, have = true;
    } else if (t == kCurve) {
      if (idx + 3 > s->nPts) return kBadChar;
      for (int k = 0; k < 3; k++) e.pts[2 * k] = Px(s->pts[idx + k].x), e.pts[2 * k + 1] = Px(s->pts[idx + k].y);
      lx = s->pts[idx + 2].x, ly = s->pts[idx + 2].y, have = true;
      idx += 3;
    } else {
      continue;
    }
    prevType = t;
    if (hand)
      if (int32_t r = st->sink(st->sinkData, &e)) return r;
  }
  e = DeviceElement{};
  e.type = kEnd;
  return st->sink(st->sinkData, &e);
}

// Declared ahead because composites and Pi characters call back into it for their parts.
int32_t InternalRasterize(Context *ctx, RasterInfo *info, int64_t bytes, const Matrix *m, Font *font,
                          BuildState *st, int32_t depth);

void ZeroRaster(RasterInfo *info, int32_t bytes) {
  if (info->raster && bytes > 0) std::memset(info->raster, 0, size_t(bytes));
}

int32_t FinishCompProcessing(Context *ctx, RasterInfo *info, int32_t n, RasterInfo *children, const uint32_t box[4],
                             BuildState *st, int64_t bytes) {
  UpdateHBinfo(ctx, info, box[0], box[1], box[2], box[3]);
  SetWords(info);
  // No child bitmaps exist in these modes; the box set above is all that is wanted.
  if (st->boxOnly || st->contours) return 0;
  const int32_t need = Bytes(info);
  if (need < 0 || need > bytes) return kTooSmall;  // components outside the composite's box
  ZeroRaster(info, need);
  for (int32_t i = 0; i < n; i++) {
    RasterInfo &c = children[i];
    if (!c.raster || c.rows <= 0 || c.wordsPerLine <= 0) continue;
    int32_t cx = c.xmin;
    // A child that starts left of the composite's box is moved one pixel to the right.
    if (cx < info->xmin) cx++;
    BltRecord r{};
    r.src = c.raster;
    r.dst = info->raster;
    // The transfer counts widths in 16-bit units, rounded to whole 32-bit words to match the line
    // length: 40 pixels give 71 / 16 = 4 units, which is two words. The limits keep the values
    // within the record's 16-bit fields.
    r.srcWidth = uint16_t(std::min(65534, ((c.width + 31) / 16) & ~1));
    r.srcRows = uint16_t(std::min(65535, c.rows));
    r.dstWidth = uint16_t(std::min(65534, 2 * info->wordsPerLine));
    r.dstRows = uint16_t(std::min(65535, info->rows));
    r.blt2 = State().blt2;
    r.x = int16_t(std::clamp(cx - info->xmin, -32768, 32767));
    r.y = int16_t(std::clamp(c.ymin - info->ymin, -32768, 32767));
    // The built-in transfer is used when GQ_Init was given none.
    BltProc blt = State().blt ? State().blt : &bitblt;
    blt(0, &r);
  }
  return 0;
}

// Draws a composite. The components are collected first, then each is rasterized with its own
// matrix. A single one goes straight into the caller's bitmap; several are drawn into bitmaps of
// their own, their boxes are united, and FinishCompProcessing merges them.
int32_t ProcessCompChar(Context *ctx, RasterInfo *info, int64_t bytes, Font *font, double scale, const Matrix *m,
                        BuildState *st, int32_t n, int32_t depth) {
  if (depth > kMaxCompositeDepth) return kBadChar;
  int32_t upem;
  if (int32_t r = UnitsPerEm(font, &upem); r < 0) return r;
  st->loopThreshold = upem / 125;
  const bool wasComposite = st->composite;
  // Tells InternalRasterize to leave each part's box in lastBox, from which the union below is
  // formed.
  st->composite = true;
  if (n <= 0) n = 0;
  const size_t one = sizeof(RasterInfo) + sizeof(Component);
  uint8_t *arr = static_cast<uint8_t *>(Alloc(one * size_t(n ? n : 1)));
  if (!arr) return kNoMemory;
  RasterInfo *kids = reinterpret_cast<RasterInfo *>(arr);
  // One allocation holds both arrays, rasters first, so one release frees them. A count of 0 still
  // allocates room for one entry.
  Component *comps = reinterpret_cast<Component *>(arr + sizeof(RasterInfo) * size_t(n));
  std::memset(arr, 0, one * size_t(n));
  Scratch *savedScratch = st->scratch;
  const Matrix *savedMatrix = st->matrix;
  // Without a scratch record PutPoint does nothing but collect components. The real one is put
  // back right after the call.
  st->scratch = nullptr;
  st->compCursor = comps, st->compEnd = comps + n;
  int32_t r = font->mask ? font->mask(font, info->code, &PutPoint, st) : kBadFont;
  const int32_t got = int32_t(st->compCursor - comps);
  st->compCursor = st->compEnd = nullptr;
  st->scratch = savedScratch;
  // Exits from here on must pass through this. It frees the child bitmaps and restores st->matrix,
  // which may point to a matrix local to the loop below. With one component the bitmap is the
  // caller's and isn't freed.
  auto finish = [&](int32_t result) {
    for (int32_t i = 0; i < got && got > 1; i++)
      if (kids[i].raster) Release(kids[i].raster);
    st->matrix = savedMatrix;
    st->composite = wasComposite;
    Release(arr);
    return result;
  };
  if (r < 0) return finish(r);
  Matrix cur = savedMatrix ? *savedMatrix : *m;
  if (got == 1) {
    const Matrix m1 = FindCompositeXform(m, &comps[0], scale);
    const Matrix ms = FindCompositeXform(&cur, &comps[0], 1.0);
    st->matrix = &ms;
    RasterInfo probe{};
    const int32_t needed = InternalGetRasterSize(ctx, comps[0].code, font, &m1, &probe, depth + 1);
    if (needed < 0) return finish(needed);
    RasterInfo &c = kids[0];
    // The component draws into the caller's buffer and is held to its size, so neither a second
    // bitmap nor a transfer is needed.
    c.raster = info->raster;
    c.code = comps[0].code;
    r = InternalRasterize(ctx, &c, bytes, &m1, font, st, depth + 1);
    c.raster = nullptr;
    if (r < 0) return finish(r);
    // The escapement isn't copied: the composite's own, set by the caller of this function, stays
    // in info.
    info->wordsPerLine = c.wordsPerLine, info->rows = c.rows, info->width = c.width;
    info->xmin = c.xmin, info->ymin = c.ymin;
    return finish(Bytes(info));
  }
  // Starts inverted, minima high and maxima zero, so the first part replaces all four and a box
  // still inverted at the end means there was none.
  uint32_t box[4] = {0xFFFFFE00u, 0xFFFFFE00u, 0, 0};  // xmin, ymin, xmax, ymax
  for (int32_t i = 0; i < got; i++) {
    const Matrix m1 = FindCompositeXform(m, &comps[i], scale);
    const Matrix ms = FindCompositeXform(&cur, &comps[i], 1.0);
    st->matrix = &ms;
    RasterInfo probe{};
    const int32_t needed = InternalGetRasterSize(ctx, comps[i].code, font, &m1, &probe, depth + 1);
    if (needed < 0) return finish(needed);
    RasterInfo &c = kids[i];
    c.code = comps[i].code;
    // A part that needs no bytes gets no bitmap, and FinishCompProcessing skips it.
    if (!st->contours && !st->boxOnly && needed > 0) {
      c.raster = static_cast<uint32_t *>(Alloc(size_t(needed)));
      if (!c.raster) return finish(kNoMemory);
      std::memset(c.raster, 0, size_t(needed));
    }
    r = InternalRasterize(ctx, &c, needed, &m1, font, st, depth + 1);
    if (r < 0) return finish(r);
    // When drawing, a part that answers 0 had no outline and didn't set lastBox, which may still
    // hold the box of an earlier part.
    if (r != 0 || st->contours || st->boxOnly) {
      box[0] = std::min(box[0], st->lastBox[0]), box[1] = std::min(box[1], st->lastBox[1]);
      box[2] = std::max(box[2], st->lastBox[2]), box[3] = std::max(box[3], st->lastBox[3]);
    }
  }
  if (box[0] > box[2]) {  // no component had ink
    info->wordsPerLine = info->rows = info->width = info->xmin = info->ymin = 0;
    return finish(0);
  }
  r = FinishCompProcessing(ctx, info, got, kids, box, st, bytes);
  if (r < 0) return finish(r);
  return finish(Bytes(info));
}

// Draws a character that the font lacks from its Pi font, under the same code. A simple one gets
// the em ratio folded into its matrix; a composite passes it on for FindCompositeXform to apply.
int32_t ProcessPiCharacter(Context *ctx, RasterInfo *info, int64_t bytes, const Matrix *m, Font *font,
                           BuildState *st, int32_t depth) {
  Font *pf;
  CharDesc d;
  double scale;
  if (int32_t r = FindPi(font, info->code, &pf, &d, &scale)) return r;
  st->piChar = true;
  if (Simple(d.composite)) {
    Matrix sm;
    ScaleMatrix(&sm, scale, m);
    return InternalRasterize(ctx, info, bytes, &sm, pf, st, depth + 1);
  }
  RasterInfo probe{};
  const int32_t needed = InternalGetRasterSize(ctx, info->code, pf, m, &probe, depth + 1);
  if (needed < 0) return needed;
  // In contour mode no bitmap is written, so the buffer size doesn't matter.
  if (!st->contours && bytes < needed) return kTooSmall;
  info->amplified = d.amplified, info->correction = d.correction;
  return ProcessCompChar(ctx, info, bytes, pf, scale, m, st, d.components, depth + 1);
}

// A character without outline: escapement only.
int32_t ZeroMaskChar(Context *ctx, RasterInfo *info, const Matrix *m, int32_t ex, int32_t ey) {
  // Each product is truncated before the sum: 1.6 and 1.6 give 2, not 3. The rounding asked for in
  // the context is applied afterwards.
  int32_t x = Trunc(m->m[0] * ex * 256.0) + Trunc(m->m[1] * ey * 256.0);
  int32_t y = Trunc(m->m[3] * ex * 256.0) + Trunc(m->m[4] * ey * 256.0);
  info->wordsPerLine = info->rows = info->width = info->xmin = info->ymin = 0;
  UpdateEscVec(ctx, &x, &y);
  info->escX = x, info->escY = y;
  return 0;
}

// Draws one character, or measures it or hands out its outline, as the build state asks. A simple
// character passes through a fixed order: build the scratch record, transform, take out font
// edges, thicken, snap, compute the box, draw. Composites and Pi characters branch off early and
// come back here for their parts. Answers the bytes used, or a negative error.
int32_t InternalRasterize(Context *ctx, RasterInfo *info, int64_t bytes, const Matrix *m, Font *font,
                          BuildState *st, int32_t depth) {
  if (depth > kMaxCompositeDepth) return kBadChar;
  Scratch s{};
  if (AllZero(m)) return kZeroMatrix;
  Xform xr;
  MakeXform(m, &xr);
  Scratch *outerScratch = st->scratch;
  void *outerWork = st->work;
  st->scratch = &s;
  st->work = nullptr;
  st->hintsIncomplete = false;
  // The scratch record lives on this call's stack and the work block is owned by st, so each
  // return after this point has to use done. Otherwise the block would leak and an outer call
  // would go on with a dead record.
  auto done = [&](int32_t result) {
    Release(st->work);
    st->work = outerWork;
    st->scratch = outerScratch;
    return result;
  };
  s.code = info->code;
  if (ICFIsCurrent(font)) {
    ICFLookup l;
    if (FindChar(font, info->code, &l) != 0) return done(ProcessPiCharacter(ctx, info, bytes, m, font, st, depth));
    info->amplified = (l.flags & 0x8000) != 0;
    info->correction = uint8_t((l.flags >> 13) & 3);
    const int32_t ex = ICF16(font, l.data), ey = ICF16(font, l.data + 2);
    if (l.flags & 0x1000) {
      // A separate record is used for sizing, so the caller's info keeps its bitmap and values.
      RasterInfo probe{};
      const int32_t needed = InternalGetRasterSize(ctx, info->code, font, m, &probe, depth);
      if (needed < 0) return done(needed);
      if (!st->contours && bytes < needed) return done(kTooSmall);
      int32_t x = Trunc(m->m[0] * ex * 256.0) + Trunc(m->m[1] * ey * 256.0);
      int32_t y = Trunc(m->m[3] * ex * 256.0) + Trunc(m->m[4] * ey * 256.0);
      UpdateEscVec(ctx, &x, &y);
      info->escX = x, info->escY = y;
      const int32_t n = ICF16(font, l.data + 4);
      // The composite has no outline of its own here; its parts make their own scratch records, so
      // the outer one is put back first.
      st->scratch = outerScratch;
      return done(ProcessCompChar(ctx, info, bytes, font, 1.0, m, st, n, depth + 1));
    }
    if (ICF16(font, l.data + 16) == 0) return done(ZeroMaskChar(ctx, info, m, ex, ey));
    if (int32_t r = BuildICFScratch(ctx, font, l, st)) return done(r);
  } else {
    CharDesc d;
    if (!font->charDesc || font->charDesc(font, info->code, &d) < 0)
      return done(ProcessPiCharacter(ctx, info, bytes, m, font, st, depth));
    info->amplified = d.amplified, info->correction = d.correction;
    if (!Simple(d.composite)) {
      RasterInfo probe{};
      const int32_t needed = InternalGetRasterSize(ctx, info->code, font, m, &probe, depth);
      if (needed < 0) return done(needed);
      if (!st->contours && bytes < needed) return done(kTooSmall);
      CharMetrics cm;
      int32_t r = font->metrics ? font->metrics(font, info->code, &cm, ctx->metricSet) : kBadFont;
      if (r < 0) return done(r);
      info->escX = Trunc(m->m[0] * cm.escX * 256.0) + Trunc(m->m[1] * cm.escY * 256.0);
      info->escY = Trunc(m->m[3] * cm.escX * 256.0) + Trunc(m->m[4] * cm.escY * 256.0);
      st->scratch = outerScratch;
      return done(ProcessCompChar(ctx, info, bytes, font, 1.0, m, st, d.components, depth + 1));
    }
    if (d.points == 0) {
      CharMetrics cm;
      int32_t r = font->metrics ? font->metrics(font, info->code, &cm, ctx->metricSet) : kBadFont;
      if (r < 0) return done(r);
      return done(ZeroMaskChar(ctx, info, m, cm.escX, cm.escY));
    }
    s.groups = int16_t((d.hintGroups == 0 || d.hintGroups == 255) ? 1 : d.hintGroups);
    s.glyphClass = d.glyphClass;
    // Slots beyond the real points are reserved for corner copies, each with a line to it. With 20
    // points, a third of 24 and 12 segments, room is made for 24 points and 16 segments.
    const int32_t extra = std::max(0, int32_t(d.third) - int32_t(d.points));
    s.nSeg = d.segments + extra;
    s.nPts = d.points + extra;
    if (int32_t r = BuildScratch(font, ctx, st)) return done(r);
  }
  if (!st->hintsIncomplete && !s.outlineNotNeeded) {
    // Each direction must have met its point; otherwise the points and their directions would be
    // out of step for the hinting below.
    if (st->written != st->expected) return done(kBadChar);
    ProcessLoopArtifacts(&s);
  }
  // The overflow value is roughly the font's largest extent in pixels. Snapping is done from 11 to
  // 255 and left out for smaller and larger sizes.
  const bool noSnap = ctx->overflow >= 256 || ctx->overflow <= 10 || st->noSnap;
  TransformCharacter(ctx, &s, &xr, st);
  UpdateEscVec(ctx, &s.escX, &s.escY);
  // Runs after the transformation and before thickening and snapping, so those two find the
  // special edges in the font edge table and not in the character's own lists.
  if (s.nSpecial > 0) UpdateFontEdges(&s, &xr);
  if (!(ctx->params.flags & kNoThickening) && !st->hintsIncomplete) ThickenCharacter(ctx, &s);
  if (!(ctx->params.flags & kNoSnapping) && !noSnap)
    if (int32_t r = SnapCharacter(&s, ctx, State().alloc, State().release)) return done(r);
  // The box is taken after hinting, which may have moved edges, so the size can differ from the
  // one GetRasterSize gave. That is why the buffer is compared with it again below.
  UpdateHBinfo(ctx, info, s.xmin, s.ymin, s.xmax, s.ymax);
  info->escX = s.escX, info->escY = s.escY;
  SetWords(info);
  const int32_t needed = Bytes(info);
  if (needed < 0) return done(needed);
  if (st->contours)
    if (int32_t r = PutContours(font, &s, st)) return done(r);
  // The composite that called unites these boxes while they are still in device units, before
  // rounding to pixels.
  if (st->composite) st->lastBox[0] = s.xmin, st->lastBox[1] = s.ymin, st->lastBox[2] = s.xmax, st->lastBox[3] = s.ymax;
  if (st->contours || st->boxOnly) return done(needed);
  if (bytes < needed) return done(kTooSmall);
  if (!info->raster) return done(kBadFont);
  // Clears just the bytes this bitmap uses; the rest of a larger buffer is left alone.
  ZeroRaster(info, needed);
  if (Step(&s, info, &ctx->params, 0) != 0) return done(kBadChar);
  GQFill(info);
  return done(needed);
}

}  // namespace

// ---- entry points ----

int32_t GQ_Init(Font *piFont, BltProc blt, BltProc blt2, AllocProc alloc, ReleaseProc release) {
  // Both memory procedures are required and are tested before the state is touched, so a refused
  // call changes nothing. The transfer procedures and the Pi font may be null.
  if (!alloc || !release) return kNoProcs;
  ProcessState &st = State();
  st.alloc = alloc, st.release = release, st.blt = blt, st.blt2 = blt2, st.piFont = piFont;
  st.currentPiFamily = nullptr;
  return 0;
}

// Chooses the font module by spec kind and, for kind 0, by the fourth byte of the data. Other
// formats are marked kind 1 in both spec and font and refused; InitRasterize refuses that kind as
// well.
int32_t CreateFont(Font *font, FontSpec *spec, AllocProc alloc, ReleaseProc release) {
  if (!font || !spec) return kBadFont;
  font->word15 = 0;
  if (spec->kind == 2) return CreateType1Font ? CreateType1Font(font, spec, alloc, release) : kBadFont;
  if (spec->kind != 0 || !spec->data || spec->dataSize < 4) return kBadFont;
  const uint8_t v = spec->data[3];
  if (v == '!' || v > 'h') return CreateNewICFFont(font, spec, alloc, release);
  spec->kind = 1;
  font->kind = 1;
  return kBadFont;
}

int32_t UpdateFont(Font *font, uint8_t *data, size_t size) {
  if (!font || !data) return kBadFont;
  if (font->kind == 0) return UpdateNewICFFont(font, data, size);
  if (font->kind == 2) return UpdateType1Font ? UpdateType1Font(font, data) : kBadFont;
  return kBadFont;
}

// Overwrites the pointer in the slot and doesn't release the old one.
int32_t UpdateRasterContext(void **slot, void *value) {
  if (!slot || !value) return kBadFont;
  *slot = value;
  return 0;
}

// Estimates the largest size of the font in pixels from its box and the biggest matrix element. A
// box of -200 to 1000 by -250 to 900 has the extent 1200; at scale 0.25 this gives 300, which is
// above the range for snapping.
int32_t CheckForFixedOverflow(const Matrix *m, const FontHints *h) {
  const int32_t xmin = h->bbox[0], xmax = h->bbox[1], ymin = h->bbox[2], ymax = h->bbox[3];
  int32_t e = std::max({std::abs(xmin), std::abs(xmax), std::abs(ymin), std::abs(ymax), xmax - xmin, ymax - ymin});
  e = int16_t(e);
  const double s = std::max({std::fabs(m->m[0]), std::fabs(m->m[1]), std::fabs(m->m[3]), std::fabs(m->m[4])});
  return Trunc(s * e);
}

// Prepares a context for one font, matrix and set of parameters; the other entry points need its
// font and matrix. The hints are read first, as the overflow estimate uses their box. The matrix
// must be cleaned before the kinds, unit vectors and thickening are derived from it.
int32_t InitRasterize(Font *font, const Matrix *matrix, RasterParams *p, Context *ctx, int32_t metricSet) {
  if (!font || !matrix || !p || !ctx) return kBadFont;
  // Written as a negated comparison so that a NaN is replaced too. The caller's own parameters are
  // changed.
  if (!(p->strokeLimit1 >= 1.0)) p->strokeLimit1 = 1.0;
  if (!(p->strokeLimit2 >= 1.0)) p->strokeLimit2 = 1.0;
  if (font->kind == 1 || !font->fontHints) return kBadFont;
  int32_t upem;
  if (int32_t r = font->fontHints(font, &ctx->hints, kFontHintsSize, &upem); r < 0) return r;
  ctx->overflow = CheckForFixedOverflow(matrix, &ctx->hints);
  ctx->font = font;
  ctx->params = *p;
  ctx->metricSet = int16_t(metricSet);
  const double *a = matrix->m;
  const double det = a[0] * a[4] - a[1] * a[3];
  // Elements under half a percent of the determinant become zero, so rounding noise doesn't make
  // an upright matrix look slanted. With 10 and 10 on the diagonal the limit is 0.5, and a stray
  // 0.3 is dropped.
  const double tol = std::fabs(det) * 0.005;
  Matrix &m = ctx->matrix;
  for (int i : {0, 1, 3, 4}) m.m[i] = std::fabs(a[i]) < tol ? 0.0 : a[i];
  m.m[2] = a[2], m.m[5] = a[5];
  // A singular (or not finite) matrix has no unit vectors: refused like an all-zero one.
  if (AllZero(&m) || det == 0 || !std::isfinite(det) || !std::isfinite(a[2]) || !std::isfinite(a[5]))
    return kZeroMatrix;
  SetKinds(&m);
  InitUnitVectors(ctx, det < 0);
  for (int32_t c = 0; c < 5; c++) CalculateThickening(ctx, c, det);
  TransformContextFontEdges(ctx);
  TransformContextStemWidths(ctx);
  return 0;
}

// Rounds an escapement in 1/256 pixels: mode 0 keeps it, mode 1 goes to the nearest pixel, other
// modes go down. 448 (1.75 pixels) becomes 512 or 256. Unsigned arithmetic makes negative values
// go down as well: -64 becomes -256, not 0.
void UpdateEscVec(const Context *ctx, int32_t *x, int32_t *y) {
  auto one = [](int32_t mode, int32_t *v) {
    if (mode == 0) return;
    const uint32_t u = uint32_t(*v);
    *v = int32_t(mode == 1 ? (u + 128u) & ~0xFFu : u & ~0xFFu);
  };
  one(ctx->params.xEscRound, x);
  one(ctx->params.yEscRound, y);
}

// Turns a device box into a pixel origin and size. Leaving the bias aside, 150 to 850 rounds to 1
// and 3, which gives 4 rows or 3 columns with the extra ones; with the half-box flag it widens to
// 0 and 4, giving 6 or 5.
void UpdateHBinfo(const Context *ctx, RasterInfo *info, uint32_t xmin, uint32_t ymin, uint32_t xmax, uint32_t ymax) {
  const uint32_t f = ctx->params.flags;
  auto axis = [](bool half, uint32_t mn, uint32_t mx, int32_t extra, int32_t *origin, int32_t *count) {
    const uint32_t lo = half ? (mn + 64u) >> 8 : (mn + 128u) >> 8;
    const uint32_t hi = half ? (mx + 192u) >> 8 : (mx + 128u) >> 8;
    *origin = int32_t(lo) - 0x800000;
    // Computed in 64 bits and held at zero or above, so an inverted box gives an empty raster
    // instead of a huge count.
    const int64_t n = int64_t(hi) - int64_t(lo) + extra;
    *count = int32_t(std::clamp<int64_t>(n, 0, 0x7FFFFFFF));
  };
  axis((f & kYHalfBox) != 0, ymin, ymax, 2, &info->ymin, &info->rows);
  axis((f & kXHalfBox) != 0, xmin, xmax, 1, &info->xmin, &info->width);
}

// Answers the bytes to allocate for Rasterize, 0 for a blank character, or a negative error. The
// matrix is copied because CompositeSize replaces the one in the context for a while.
int32_t GetRasterSize(Context *ctx, uint32_t code) {
  if (!ctx || !ctx->font) return kBadFont;
  const Matrix m = ctx->matrix;
  RasterInfo info{};
  info.code = code;
  return InternalGetRasterSize(ctx, code, ctx->font, &m, &info, 0);
}

// The caller sets info->code and info->raster and passes the buffer's size in bytes; the remaining
// fields are filled in here. Answers the bytes used, 0 for a blank, or a negative error.
int32_t Rasterize(Context *ctx, RasterInfo *info, int64_t bytes) {
  if (!ctx || !info || !ctx->font) return kBadFont;
  const Matrix m = ctx->matrix;
  BuildState st{};
  return InternalRasterize(ctx, info, bytes, &m, ctx->font, &st, 0);
}

int32_t GetXformedMetrics(Context *ctx, RasterInfo *info) {
  if (!ctx || !info || !ctx->font) return kBadFont;
  const Matrix m = ctx->matrix;
  BuildState st{};
  // Stops the rasterizing before it touches a bitmap, so info->raster may be null. One of the
  // extra rows that UpdateHBinfo adds is taken off again below.
  st.boxOnly = true;
  const int32_t r = InternalRasterize(ctx, info, kMaxBytes, &m, ctx->font, &st, 0);
  if (r < 0) return r;
  if (info->rows > 0) info->rows--;
  return 0;
}

// Runs the full hinting and sends the outline to the sink instead of drawing it. A negative answer
// from the sink is returned; a positive one ends that character's outline and still comes back as
// 0.
int32_t GetHintedMask(Context *ctx, RasterInfo *info, int32_t (*sink)(void *, const DeviceElement *), void *data) {
  if (!ctx || !info || !ctx->font || !sink) return kBadFont;
  const Matrix m = ctx->matrix;
  BuildState st{};
  st.contours = true;
  st.sink = sink, st.sinkData = data;
  const int32_t r = InternalRasterize(ctx, info, kMaxBytes, &m, ctx->font, &st, 0);
  return r < 0 ? r : 0;
}

// Answers 1 when the matrix would give the same context. The tolerance is the one InitRasterize
// uses to zero small elements, so the matrix a context was made from still matches it. The negated
// test makes a singular matrix or a NaN unequal, and the offsets must agree exactly.
int32_t CompareXforms(const Context *ctx, const Matrix *m) {
  const double *a = m->m, *c = ctx->matrix.m;
  const double tol = 0.005 * std::fabs(a[0] * a[4] - a[1] * a[3]);
  for (int i : {0, 1, 3, 4})
    if (!(std::fabs(a[i] - c[i]) < tol)) return 0;
  return a[2] == c[2] && a[5] == c[5];
}

// Box and escapement for a character too large to be drawn as a bitmap; success is reported as
// kLargeChar. The four corners are all transformed, since under rotation or slant any of them may
// be the extreme one.
int32_t TransformLargeCharBBox(Context *ctx, RasterInfo *info, Font *font) {
  CharDesc d;
  CharMetrics cm;
  if (GetCharDesc(font, info->code, &d) < 0 || GetMetrics(font, info->code, &cm, ctx->metricSet) < 0)
    return kBadChar;
  info->amplified = d.amplified, info->correction = d.correction;
  const double *a = ctx->matrix.m;
  info->escX = Trunc((cm.escX * a[0] + cm.escY * a[1]) * 256.0);
  info->escY = Trunc((cm.escX * a[3] + cm.escY * a[4]) * 256.0);
  int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
  for (int32_t x : {int32_t(cm.xmin), int32_t(cm.xmax)})
    for (int32_t y : {int32_t(cm.ymin), int32_t(cm.ymax)}) {
      const int32_t dx = Trunc(std::floor(a[0] * x + a[1] * y + a[2] + 0.5));
      const int32_t dy = Trunc(std::floor(a[3] * x + a[4] * y + a[5] + 0.5));
      x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
    }
  // One pixel of margin on each side: corners from 3 to 10 give an origin of 2 and a size of 9.
  info->rows = y1 - y0 + 2;
  info->width = x1 - x0 + 2;
  info->wordsPerLine = (info->width + 31) / 32;
  info->xmin = x0 - 1;
  info->ymin = y0 - 1;
  return kLargeChar;
}

// Decodes an edge flag word into a kind and a width. Bit 15 set leaves the kind's top bit clear;
// the low 14 bits are the width and bit 14 adds 0x08000000. The flag 0xC014 gives width 20 and
// kind 0x38000000.
uint32_t EdgeKind(uint16_t flag, bool specialCase, bool zeroBit14, int32_t *width, bool *special) {
  const bool b15 = flag & 0x8000, b14 = flag & 0x4000;
  *special = false;
  *width = 0;
  // The pattern 0x3FFF is a special edge rather than a width of 16383, but just where the caller
  // allows it, which is for x edges.
  if (specialCase && (flag & 0x7FFF) == 0x3FFF) {
    *special = true;
    return b15 ? 0x40000000u : 0xC0000000u;
  }
  if (flag & 0x7FFF) {
    *width = flag & 0x3FFF;
    return (b15 ? 0x30000000u : 0xB0000000u) | (b14 ? 0x08000000u : 0);
  }
  if (zeroBit14) return b15 ? 0x20000000u : 0xA0000000u;
  return (b15 ? 0x20000000u : 0xA0000000u) | (b14 ? 0x08000000u : 0);
}

namespace {
// Running box of an outline. The current point is kept because a curve element doesn't carry its
// own start.
struct BBoxState {
  double x0, x1, y0, y1;
  int32_t cx, cy;
  bool any;
};
}  // namespace

int32_t CalcBBoxPutPoint(Font *, const OutlineElement *e, void *data) {
  BBoxState *b = static_cast<BBoxState *>(data);
  auto take = [b](double x, double y) {
    b->x0 = std::min(b->x0, x), b->x1 = std::max(b->x1, x), b->y0 = std::min(b->y0, y), b->y1 = std::max(b->y1, y);
    b->any = true;
  };
  switch (e->type) {
    case kStart:
    case kLine:
      take(e->pts[0], e->pts[1]);
      b->cx = e->pts[0], b->cy = e->pts[1];
      return 0;
    case kCurve:
      // The curve's start is the current point, so that may be moved on only after both axes are
      // done.
      BezMinMax(b->cx, e->pts[0], e->pts[2], e->pts[4], &b->x0, &b->x1);
      BezMinMax(b->cy, e->pts[1], e->pts[3], e->pts[5], &b->y0, &b->y1);
      b->any = true;
      b->cx = e->pts[4], b->cy = e->pts[5];
      return 0;
    case kGroup:
    case kEnd5:
    case kEnd:
      return 0;
    default:
      // Components end here too: a composite can't be measured from its outline, and GetCompBBox
      // does it part by part.
      return kBadChar;
  }
}

int32_t CalculateCharacterBBox(Font *font, uint32_t code, CharMetrics *out) {
  BBoxState b{2147483647.0, -2147483647.0, 2147483647.0, -2147483647.0, 0, 0, false};
  if (!font->mask) return kBadFont;
  if (int32_t r = font->mask(font, code, &CalcBBoxPutPoint, &b); r < 0) return r;
  // Without a point the limits are still inverted, so a zero box is stored, which callers read as
  // empty.
  if (!b.any) {
    out->xmin = out->xmax = out->ymin = out->ymax = 0;
    return 0;
  }
  auto c16 = [](double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); };
  // Rounded outward so that the box holds the whole outline: 10.3 to 20.2 becomes 10 to 21. The
  // escapement fields of out are left as they were.
  out->xmin = c16(std::floor(b.x0)), out->ymin = c16(std::floor(b.y0));
  out->xmax = c16(std::ceil(b.x1)), out->ymax = c16(std::ceil(b.y1));
  return 0;
}

// Merges a bitmap into another by OR, at any pixel offset, so overlapping parts keep each other's
// ink. Rows and words outside the destination are left out. Widths in the record count 16-bit
// units and are halved to words.
int32_t bitblt(int32_t, const BltRecord *r) {
  const int32_t sw = r->srcWidth / 2, dw = r->dstWidth / 2;
  if (sw < 1 || dw < 1) return 0;
  for (int32_t row = 0; row < r->srcRows; row++) {
    const int32_t drow = r->y + row;
    if (drow < 0 || drow >= r->dstRows) continue;
    const uint32_t *src = r->src + int64_t(row) * sw;
    uint32_t *dst = r->dst + int64_t(drow) * dw;
    for (int32_t j = 0; j < sw; j++) {
      // The swap brings the leftmost pixel to the top bit on a little-endian machine, so a shift
      // to the right moves pixels to the right.
      const uint32_t w = __builtin_bswap32(src[j]);
      if (!w) continue;
      const int64_t bit = int64_t(r->x) + 32 * int64_t(j);
      // Division rounding down, also for negative positions: bit -5 gives word -1 and shift 27, so
      // the first five pixels fall off the left edge and the others land in word 0.
      const int64_t k = bit >= 0 ? bit / 32 : -((-bit + 31) / 32);
      const int32_t s = int32_t(bit - 32 * k);
      auto orInto = [&](int64_t at, uint32_t v) {
        if (v && at >= 0 && at < dw) dst[at] = __builtin_bswap32(__builtin_bswap32(dst[at]) | v);
      };
      // Handled apart because the second half would be shifted by 32, which is undefined for a
      // 32-bit value.
      if (s == 0) {
        orInto(k, w);
      } else {
        orInto(k, w >> s);
        orInto(k + 1, w << (32 - s));
      }
    }
  }
  return 0;
}

}  // namespace GQ
