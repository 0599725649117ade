// Stem snapping and outline stepping.  Per hint group and device axis a snap
// table maps original edge positions to grid positions (font edges first,
// then the group's stems with whole- or half-pixel widths); every point moves
// by piecewise-linear interpolation through its group's tables.  Step then
// walks the outline into the samplers.

#include <cstring>

#include <algorithm>
#include <initializer_list>

#include "GQInternal.h"

namespace GQ {

namespace {

constexpr uint32_t kPeriodic = 0x08000000u;  // both edges of a stem triple
constexpr uint32_t kStdWidth = 0x04000000u;  // width replaced by a standard or nominal one
// The bare 0x80000000 tested beside this bit marks the lower edge of a stem, so 0x90000000 is a
// lower edge with a width.
constexpr uint32_t kHasWidth = 0x10000000u;
constexpr int32_t kUnlimited = 0x7FFFFF00;

// Works in a table the caller owns and sizes: an edge with a width takes two entries, and
// positions and widths count 256 to the pixel.
struct Snap {
  SnapEntry *t;
  int32_t n;
  StemWidthTable stems;
  int32_t nominal, low, up;
  bool nominalFlag;
  int32_t minThick;
  bool half;
  bool periodicSeen;
};

uint32_t RoundPixel(uint32_t v) { return (v + 128u) & ~255u; }

// Scales the distance from the last entry below v by that entry's slope, 256 being 1.0. With edges
// 0 -> 0 and 300 -> 256 the slope is 218, so 150 maps to 150 * 218 >> 8 = 127. An empty table
// leaves v alone. The table must be sorted by orig and have its slopes filled in.
uint32_t MapThrough(const SnapEntry *t, int32_t n, uint32_t v) {
  if (n == 0) return v;
  if (v <= t[0].orig) return v + (t[0].snapped - t[0].orig);
  int32_t j = n - 1;
  while (j > 0 && t[j].orig >= v) j--;
  return t[j].snapped + uint32_t((uint64_t(v - t[j].orig) * t[j].slope) >> 8);
}

bool HasStem(const SnapEntry &e) { return e.stem != 0 && (e.kind & kHasWidth); }

// Relies on the sorted order: a lower edge finds its other half above, an upper edge below.
// Returns -1 once that half is gone.
int32_t Partner(const Snap &s, int32_t i) {
  const int32_t stem = s.t[i].stem;
  if (s.t[i].kind & 0x80000000u) {
    for (int32_t j = i + 1; j < s.n; j++)
      if (s.t[j].stem == stem) return j;
  } else {
    for (int32_t j = i - 1; j >= 0; j--)
      if (s.t[j].stem == stem) return j;
  }
  return -1;
}

// The edges keep their stem number, but HasStem turns false, so later steps treat the one that
// survives as a plain edge.
void LoseWidth(Snap &s, int32_t stem) {
  for (int32_t j = 0; j < s.n; j++)
    if (s.t[j].stem == stem) s.t[j].kind &= ~kHasWidth;
}

int32_t StemWidthOf(const Snap &s, int32_t i) {
  const int32_t p = Partner(s, i);
  if (p < 0) return 0;
  return std::abs(int32_t(s.t[p].orig - s.t[i].orig));
}

void Remove(Snap &s, int32_t i) {
  std::memmove(&s.t[i], &s.t[i + 1], sizeof(SnapEntry) * size_t(s.n - i - 1));
  s.n--;
}

// Gives three to ten periodic stems one common gap, keeping their snapped widths and carrying the
// other entries along. A periodic edge without its pair, or an eleventh stem, leaves the table as
// it was.
void AdjustPeriodicStrokes(Snap &s) {
  int32_t lo[10], hi[10], k = 0;
  for (int32_t i = 0; i < s.n; i++) {
    if (!(s.t[i].kind & kPeriodic)) continue;
    // Lower edge, then the upper edge of the same stem.
    int32_t j = i + 1;
    while (j < s.n && !(s.t[j].kind & kPeriodic)) j++;
    if (j >= s.n || s.t[j].stem != s.t[i].stem || s.t[i].stem == 0 || k >= 10) return;
    lo[k] = i, hi[k] = j, k++;
    i = j;
  }
  if (k < 3) return;
  // The old positions are saved because the last loop overwrites snapped while still comparing
  // against them.
  uint32_t oldLo[10], oldHi[10], newLo[10];
  int32_t w[10], widths = 0;
  for (int32_t i = 0; i < k; i++) {
    oldLo[i] = s.t[lo[i]].snapped, oldHi[i] = s.t[hi[i]].snapped;
    w[i] = int32_t(oldHi[i] - oldLo[i]);
    widths += w[i];
  }
  // Three stems 256 wide over an original span of 1800 leave (1800 - 768) / 2 = 516 per gap, which
  // rounds to 512.
  const int32_t span = int32_t(s.t[hi[k - 1]].orig - s.t[lo[0]].orig);
  const bool half = (w[0] & 128) != 0;
  int32_t gap;
  if (widths > span) {
    gap = half ? 128 : 256;
  } else {
    gap = (span - widths) / (k - 1);
    gap = int32_t(half ? (uint32_t(gap) + 64u) & ~127u : (uint32_t(gap) + 128u) & ~255u);
  }
  newLo[0] = oldLo[0];
  for (int32_t i = 1; i < k; i++) newLo[i] = newLo[i - 1] + uint32_t(w[i - 1] + gap);
  // Stacking from the first stem puts the whole drift on the last one, so about half of it is
  // taken back from every stem. The shift stays on the grid in use: d = 256 gives 256 in
  // whole-pixel steps and 128 in half-pixel steps.
  const int32_t d = int32_t(newLo[k - 1] - oldLo[k - 1]);
  const int32_t shift = half ? int32_t((uint32_t(d) + 128u) & ~255u) / 2 : int32_t((uint32_t(d / 2) + 128u) & ~255u);
  for (int32_t i = 0; i < k; i++) newLo[i] -= uint32_t(shift);
  for (int32_t e = 0; e < s.n; e++) {
    const uint32_t v = s.t[e].snapped;
    if (v >= oldLo[k - 1]) {
      s.t[e].snapped = v + (newLo[k - 1] - oldLo[k - 1]);
      continue;
    }
    for (int32_t i = 0; i < k; i++) {
      if (v <= oldHi[i]) {
        s.t[e].snapped = v + (newLo[i] - oldLo[i]);
        break;
      }
      if (i + 1 < k && v < oldLo[i + 1]) {
        const int64_t room = int64_t(oldLo[i + 1]) - int64_t(oldHi[i]);
        // An entry between two stems keeps its share of the gap, measured down from the upper
        // stem: halfway through an old gap of 640 it lands 256 below when the new gap is 512.
        const int64_t p = int64_t(newLo[i + 1]) - gap * (int64_t(oldLo[i + 1]) - v) / (room ? room : 1);
        const uint32_t u = uint32_t(p);
        s.t[e].snapped = s.half ? (u + 64u) & ~127u : (u + 128u) & ~255u;
        break;
      }
    }
  }
}

void AppendSnapTable(Snap &s, int32_t count, const uint32_t *pos, const int32_t *wid, const uint32_t *kinds) {
  // New entries are mapped through the first n0 only, whose slopes are already final. That is why
  // BuildSnapTable adds the font edges before the stems.
  const int32_t n0 = s.n;
  for (int32_t i = 0; i < count; i++) {
    const uint32_t orig = pos[i];
    const uint32_t snapped = RoundPixel(MapThrough(s.t, n0, orig));
    const uint32_t kind = kinds[i];
    if (!(kind & kHasWidth) || !wid) {
      s.t[s.n++] = SnapEntry{orig, snapped, 0, kind, 256};
      continue;
    }
    const int32_t ow = wid[i];
    int32_t w = ow;
    bool std = false;
    // Both limits are exclusive: with a nominal width of 300, widths 205 to 395 become 300.
    if (s.nominalFlag && uint32_t(s.low) < uint32_t(w) && uint32_t(w) < uint32_t(s.up)) {
      w = s.nominal, std = true;
    } else if (!s.nominalFlag && s.stems.count > 0) {
      // On a tie the later width in the list wins.
      int32_t best = s.stems.w[0];
      for (int32_t k = 1; k < s.stems.count; k++)
        if (std::abs(s.stems.w[k] - w) <= std::abs(best - w)) best = s.stems.w[k];
      if (std::abs(best - w) <= (s.half ? 96 : 128)) w = best, std = true;
    }
    w = std::max(w, s.minThick);
    // A width of 330 becomes 256 in whole pixels and 384 in half pixels.
    const int32_t rw = int32_t(s.half ? (uint32_t(w) + 64u) & ~127u : (uint32_t(w) + 128u) & ~255u);
    const uint32_t flags = (std ? kStdWidth : 0) | (kind & kPeriodic);
    const int32_t stem = i + 1;
    // The given edge keeps its rounded position and the other is placed from it by the rounded
    // width. orig keeps the true width, so points inside the stem stretch or shrink with it.
    if (kind & 0x80000000u) {
      s.t[s.n++] = SnapEntry{orig, snapped, stem, kind | flags, 256};
      s.t[s.n++] = SnapEntry{orig + uint32_t(ow), snapped + uint32_t(rw), stem, 0x10000000u | flags, 256};
    } else {
      s.t[s.n++] = SnapEntry{orig - uint32_t(ow), snapped - uint32_t(rw), stem, 0x90000000u | flags, 256};
      s.t[s.n++] = SnapEntry{orig, snapped, stem, kind | flags, 256};
    }
    if (kind & kPeriodic) s.periodicSeen = true;
  }
  // Sort by original position (insertion sort: stable, tables are small).
  for (int32_t i = 1; i < s.n; i++) {
    const SnapEntry e = s.t[i];
    int32_t j = i - 1;
    while (j >= 0 && s.t[j].orig > e.orig) s.t[j + 1] = s.t[j], j--;
    s.t[j + 1] = e;
  }
  // Merge neighbours within a pixel unless both belong to stems.
  int32_t kept = 0;
  // Compares with the last entry kept, not the direct neighbour. Only entries without a stem are
  // lost here: a stem edge replaces a plain one, and of two plain ones the later stays.
  for (int32_t i = 1; i < s.n; i++) {
    SnapEntry &k = s.t[kept];
    const SnapEntry &e = s.t[i];
    const bool near = e.orig - k.orig <= 256 || int32_t(e.snapped - k.snapped) <= 256;
    if (near && !(k.stem != 0 && e.stem != 0)) {
      if (k.stem == 0) k = e;
      continue;
    }
    s.t[++kept] = e;
  }
  // An empty table must stay empty; kept + 1 would claim one entry.
  if (s.n > 0) s.n = kept + 1;
  // Coincident entries: one of each pair goes.
  for (int32_t i = 0; i + 1 < s.n;) {
    SnapEntry &a = s.t[i], &b = s.t[i + 1];
    if (b.orig - a.orig >= 3) {
      i++;
      continue;
    }
    int32_t drop;
    if (!HasStem(a))
      drop = i;
    else if (!HasStem(b))
      drop = i + 1;
    else {
      // Both are stem edges here. A standard width beats another one, then the narrower stem
      // stays, and on equal widths the lower entry.
      const bool sa = a.kind & kStdWidth, sb = b.kind & kStdWidth;
      if (sa != sb)
        drop = sa ? i + 1 : i;
      else
        drop = StemWidthOf(s, i + 1) < StemWidthOf(s, i) ? i : i + 1;
      // Must come before Remove, which shifts another entry into this index.
      LoseWidth(s, s.t[drop].stem);
    }
    // i does not advance, so the survivor is tested against its new neighbour.
    Remove(s, drop);
  }
  // Crossings: one pass from the bottom.
  for (int32_t i = 0; i + 1 < s.n; i++) {
    SnapEntry &cur = s.t[i], &nxt = s.t[i + 1];
    if (!(nxt.snapped < cur.snapped)) continue;
    const int32_t over = int32_t(cur.snapped - nxt.snapped);
    // Room stays 0, which rules the move out, when the edge has no stem or either edge of its stem
    // is first or last in the table.
    int32_t roomDown = 0, roomUp = 0, belowCur = 0;
    int32_t pc = -1, pn = -1;
    if (HasStem(cur) && i != 0) {
      belowCur = int32_t(cur.snapped - s.t[i - 1].snapped);
      pc = Partner(s, i);
      if (pc > 0 && pc < s.n - 1) {
        // A partner directly above moves along, so only the space below cur counts; one directly
        // below leaves only the space under itself.
        roomDown = pc == i + 1 ? kUnlimited : int32_t(s.t[pc].snapped - s.t[pc - 1].snapped);
        if (pc != i - 1) roomDown = std::min(roomDown, belowCur);
      }
    }
    if (HasStem(nxt) && i + 1 != s.n - 1) {
      pn = Partner(s, i + 1);
      if (pn > 0 && pn < s.n - 1) {
        const int32_t aboveNext = pn == i + 2 ? kUnlimited : int32_t(s.t[i + 2].snapped - nxt.snapped);
        const int32_t abovePartner = pn == i ? kUnlimited : int32_t(s.t[pn + 1].snapped - s.t[pn].snapped);
        roomUp = std::min(aboveNext, abovePartner);
      }
    }
    // Strictly greater, so a moved edge cannot land on its neighbour.
    const bool downOk = roomDown > over, upOk = roomUp > over;
    auto moveStem = [&](int32_t e, int32_t partner, int32_t by) {
      s.t[e].snapped += uint32_t(by);
      if (partner >= 0) s.t[partner].snapped += uint32_t(by);
    };
    if (!downOk && !upOk) {
      // Neither stem can move whole, so one edge gives way and its stem changes width. belowCur is
      // 0 unless cur is a stem edge above the first entry, and then nxt is the one raised.
      if ((nxt.kind & kStdWidth) && belowCur >= over)
        cur.snapped = nxt.snapped;
      else
        nxt.snapped = cur.snapped;
    } else if (downOk && !upOk) {
      moveStem(i, pc, -over);
    } else if (upOk && !downOk) {
      moveStem(i + 1, pn, over);
    } else {
      // Both moves fit, so pc and pn are valid. X is how far cur's stem has gone up and Y how far
      // nxt's has gone down, summed over two edges each; the more displaced stem goes back. X =
      // 200 and Y = 80 move cur's stem down.
      const int32_t X = int32_t(cur.snapped - cur.orig) + int32_t(s.t[pc].snapped - s.t[pc].orig);
      const int32_t Y = int32_t(nxt.orig - nxt.snapped) + int32_t(s.t[pn].orig - s.t[pn].snapped);
      if (Y <= X)
        moveStem(i, pc, -over);
      else
        moveStem(i + 1, pn, over);
    }
  }
  // Has to precede the slopes, which are derived from the final snapped positions.
  if (s.periodicSeen) AdjustPeriodicStrokes(s);
  for (int32_t i = 0; i + 1 < s.n; i++) {
    const uint32_t dO = s.t[i + 1].orig - s.t[i].orig;
    s.t[i].slope = dO ? ((s.t[i + 1].snapped - s.t[i].snapped) * 256u + dO / 2) / dO : 256u;
  }
  if (s.n > 0) s.t[s.n - 1].slope = 256;
}

// A class outside 0 to 4 counts as 0, the one class that uses the list of standard widths instead
// of a nominal width.
Snap SnapStateFor(int32_t axis, const Scratch *sc, const Context *ctx, SnapEntry *table) {
  Snap s{};
  s.t = table;
  const int32_t cls = sc->glyphClass >= 0 && sc->glyphClass <= 4 ? sc->glyphClass : 0;
  const int a = axis == 1 ? 0 : 1;
  if (!sc->pi) s.stems = sc->sw[a];
  s.nominal = ctx->nominal[cls][a];
  s.low = s.nominal - 96, s.up = s.nominal + 96;
  s.nominalFlag = cls >= 1 && cls <= 4;
  const double lim = axis == 1 ? ctx->params.strokeLimit1 : ctx->params.strokeLimit2;
  s.minThick = std::max(256, Trunc(256.0 * lim));
  s.half = (ctx->params.flags & (axis == 1 ? kXHalfThicken : kYHalfThicken)) != 0;
  return s;
}

}  // namespace

// Class 4 gets an empty table, so its coordinates pass through unchanged. Axis 1 reads YEdges, yet
// its table is the one applied to p.x.
int32_t BuildSnapTable(int32_t axis, const Scratch *sc, const Context *ctx, SnapEntry *table, int32_t group) {
  if (sc->glyphClass == 4) return 0;
  Snap s = SnapStateFor(axis, sc, ctx, table);
  const EdgeSet e = axis == 1 ? YEdges(sc) : XEdges(sc);
  const FontEdgeTable &fe = axis == 1 ? sc->fe[0] : sc->fe[1];
  if (fe.count > 0) AppendSnapTable(s, fe.count, fe.pos, nullptr, fe.kind);
  const int32_t start = e.posI[group], cnt = e.cnt[group];
  // A group whose range does not fit keeps the font edges alone.
  if (cnt > 0 && start >= 0 && start + cnt <= e.n)
    AppendSnapTable(s, cnt, e.pos + start, e.wid + e.widI[group], e.kind + e.kindI[group]);
  return s.n;
}

// Only widens the range: SnapCharacter starts both ends at 0 and passes in the tables of all
// groups.
void BoundEdgeMovement(const SnapEntry *t, int32_t n, int32_t *mn, int32_t *mx) {
  for (int32_t i = 0; i < n; i++) {
    const int32_t d = int32_t(t[i].snapped - t[i].orig);
    *mn = std::min(*mn, d);
    *mx = std::max(*mx, d);
  }
}

uint32_t SnapCoordinate(const SnapEntry *t, int32_t n, uint32_t v) { return MapThrough(t, n, v); }

int32_t SnapCharacter(Scratch *sc, const Context *ctx, AllocProc alloc, ReleaseProc release) {
  const int32_t G = sc->groups > 0 ? sc->groups : 1;
  // Room per group and axis: 12 font edges and two entries per stem edge.
  int64_t total = 0;
  for (int32_t g = 0; g < G; g++) total += 24 + 2 * int64_t(sc->xCnt[g] + sc->yCnt[g]);
  const int64_t offsets = 4 * int64_t(G);  // start and count per group and axis
  const int64_t bytes = total * int64_t(sizeof(SnapEntry)) + offsets * 4;
  if (!alloc || bytes > 2147483647) return kNoMemory;
  uint8_t *block = static_cast<uint8_t *>(alloc(size_t(bytes)));
  if (!block) return kNoMemory;
  SnapEntry *all = reinterpret_cast<SnapEntry *>(block);
  // Shares the block with the entries, so one release frees both.
  int32_t *meta = reinterpret_cast<int32_t *>(block + total * int64_t(sizeof(SnapEntry)));
  int32_t xmn = 0, xmx = 0, ymn = 0, ymx = 0;
  int64_t at = 0;
  for (int32_t g = 0; g < G; g++) {
    SnapEntry *xt = all + at;
    const int32_t nx = BuildSnapTable(1, sc, ctx, xt, g);
    // The two advances add up to the room reserved above: with yCnt 6 and xCnt 4 the y table
    // starts at entry 24 of 44. Font edges must not exceed 12 per axis.
    at += 12 + 2 * int64_t(sc->yCnt[g]);
    SnapEntry *yt = all + at;
    const int32_t ny = BuildSnapTable(0, sc, ctx, yt, g);
    at += 12 + 2 * int64_t(sc->xCnt[g]);
    meta[4 * g] = int32_t(xt - all), meta[4 * g + 1] = nx;
    meta[4 * g + 2] = int32_t(yt - all), meta[4 * g + 3] = ny;
    BoundEdgeMovement(xt, nx, &xmn, &xmx);
    BoundEdgeMovement(yt, ny, &ymn, &ymx);
  }
  // Negative movements are added by unsigned wraparound. The box is updated even when the outline
  // itself is not needed.
  sc->xmin += uint32_t(xmn), sc->xmax += uint32_t(xmx);
  sc->ymin += uint32_t(ymn), sc->ymax += uint32_t(ymx);
  if (!sc->outlineNotNeeded) {
    for (int32_t i = 0; i < sc->nPts; i++) {
      Point &p = sc->pts[i];
      const int32_t g = p.group >= 0 && p.group < G ? p.group : 0;
      p.x = MapThrough(all + meta[4 * g], meta[4 * g + 1], p.x);
      p.y = MapThrough(all + meta[4 * g + 2], meta[4 * g + 3], p.y);
    }
  }
  if (release) release(block);
  return 0;
}

// ---- stepping ----

int32_t Step(Scratch *sc, RasterInfo *info, const RasterParams *p, int32_t) {
  // Lives across the whole outline: the samplers move word and mask on from where the last segment
  // left them, so segments must run in order.
  SamplerState st{};
  st.base = info->raster;
  st.scanlen = info->wordsPerLine;
  st.words = int64_t(info->rows) * info->wordsPerLine;
  st.mask = 0x80000000u;
  const uint32_t ox = uint32_t(info->xmin) * 256u, oy = uint32_t(info->ymin) * 256u;
  // Converts to eighths of a pixel from the raster origin. The bias of 0x7FFFFF pixels comes off
  // after the shift, so points left of the origin round down instead of wrapping.
  auto sx = [ox](uint32_t v) { return int32_t((v - ox) >> 5) - 0x3FFFFF8; };
  auto sy = [oy](uint32_t v) { return int32_t((v - oy) >> 5) - 0x3FFFFF8; };
  int32_t cx = 0, cy = 0, idx = 0;
  for (int32_t i = 0; i < sc->nSeg; i++) {
    const int32_t t = sc->seg[i];
    int32_t r = 0;
    switch (t) {
      case kGroup: break;
      // Draws nothing and adds no closing line to the contour before it.
      case kStart: {
        if (idx >= sc->nPts) return kBadChar;
        const Point &q = sc->pts[idx++];
        cx = sx(q.x), cy = sy(q.y);
        // Rounds halves up: 2.5 pixels gives column 3. Column 35 is word 1 with mask 0x10000000,
        // and column -1 is the last bit of the word before.
        const int64_t c = int64_t((q.x - ox + 128u) >> 8) - 0x7FFFFF;
        const int64_t row = int64_t((q.y - oy + 128u) >> 8) - 0x7FFFFF;
        st.word = row * info->wordsPerLine + (c >> 5);
        st.mask = 0x80000000u >> (c & 31);
        break;
      }
      case kLine: {
        if (idx >= sc->nPts) return kBadChar;
        const Point &q = sc->pts[idx++];
        st.x0 = cx, st.y0 = cy, st.x1 = sx(q.x), st.y1 = sy(q.y);
        r = GQLineTo(&st, p->flags);
        cx = st.x1, cy = st.y1;
        break;
      }
      case kCurve: {
        if (idx + 3 > sc->nPts) return kBadChar;
        const Point *q = &sc->pts[idx];
        idx += 3;
        st.x0 = cx, st.y0 = cy;
        st.x1 = sx(q[0].x), st.y1 = sy(q[0].y), st.x2 = sx(q[1].x), st.y2 = sy(q[1].y);
        st.x3 = sx(q[2].x), st.y3 = sy(q[2].y);
        r = GQBezier3To(&st, p->flags);
        cx = st.x3, cy = st.y3;
        break;
      }
      default: return kStepBadType;
    }
    // The raster keeps whatever was drawn before the failure.
    if (r != 0) return r;
  }
  // Toggles outside the raster: an outline that leaves its box.
  return st.outside ? kBadChar : 0;
}

}  // namespace GQ
