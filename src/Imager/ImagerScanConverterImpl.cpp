// The scan converter: clipping, flattening, edges in 64-bit 16.16, and the
// two read-out routes (winding bands and monotone chains).

#include "ImagerScanConverter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ImagerError.h"
#include "ImagerSys.h"
#include "RealFns.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerScanConverter {
namespace {

using Edge = EdgeRep;

ZM::MonitorLock lock;  // guards the two scratch slots
DevicePath scratch[2];
Counters counters;

constexpr REAL kFlatness = 1.0f;
constexpr REAL kDefaultTolerance = 0.5f;
constexpr INT kDefaultBudget = 15;
constexpr INT kFreeEdgeLimit = 400;

// ---- numbers ----

// Floor and nearest-even without a library call: edges are made from
// coordinates inside the clip limits, far inside the 64-bit range.
inline int64_t FloorToInt(double v) {
  const int64_t t = static_cast<int64_t>(v);
  return t - int64_t(double(t) > v);
}
inline INT RoundR(REAL x) { return static_cast<INT>(FloorToInt(double(x + 0.5f))); }
inline int64_t ScaledFromReal(REAL x) { return FloorToInt(double(x) * 65536.0 + 0.5); }
// Nearest, ties to even (the default rounding mode): adding and taking away
// 2^52 leaves the integer the sum rounds to; from 2^52 on every double is an
// integer already.
inline int64_t RoundEven(double v) {
  constexpr double k = 4503599627370496.0;
  if (!(std::fabs(v) < k)) return static_cast<int64_t>(v);
  const double c = std::copysign(k, v);
  return static_cast<int64_t>((v + c) - c);
}

inline VEC Mid(VEC a, VEC b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

void CheckFinite(VEC p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y))
    ImagerError::RaiseError(ImagerError::ErrorCode::numericalInstability,
                            "Path coordinate is not a finite number");
}

CARD Outcode(const DevicePathRep *p, VEC v) {
  CARD c = 0;
  if (v.x < p->sMin) c |= 8;
  if (v.x > p->sMax) c |= 4;
  if (v.y < p->fMin) c |= 2;
  if (v.y > p->fMax) c |= 1;
  return c;
}

// ---- edges ----

// Records are handed out from chunks in order, so the edges of one path lie
// in memory in the order they were made.  Chunks hold no traced pointers: the
// links between records stay inside the chunks the path's table holds.
constexpr INT kChunk = kFreeEdgeLimit;
struct ChunkTable {
  static constexpr const char *kTypeString = "ImagerScanConverter.EdgeChunks";
};

Edge *NewEdge(DevicePath p) {
  Edge *e = p->free;
  if (e != nullptr) {
    p->free = e->link;
    p->freeCount--;
    e->link = nullptr;
    return e;
  }
  p->allocatedSinceTrim++;
  counters.edgesAllocated++;
  if (p->chunkLeft == 0) {
    if (p->chunkCount == p->chunkCapacity) {
      const INT n = std::max<INT>(8, 2 * p->chunkCapacity);
      Edge **table = static_cast<Edge **>(ZM_NewObject(sizeof(Edge *) * size_t(n), ZM::TypeOf<ChunkTable>()));
      std::copy(p->chunks, p->chunks + p->chunkCount, table);
      p->chunks = table;
      p->chunkCapacity = n;
    }
    p->chunks[p->chunkCount++] = ZM::NewUntraced<Edge>(kChunk);
    p->chunkLeft = kChunk;
  }
  return p->chunks[p->chunkCount - 1] + (kChunk - p->chunkLeft--);
}

void FreeList(DevicePath p, Edge *list) {
  while (list != nullptr) {
    Edge *n = list->link;
    list->link = p->free;
    p->free = list;
    p->freeCount++;
    list = n;
  }
}


struct EdgeArray {
  static constexpr const char *kTypeString = "ImagerScanConverter.EdgeArray";
};

Edge **NewEdgeArray(INT n) {
  return static_cast<Edge **>(ZM_NewObject(sizeof(Edge *) * size_t(n), ZM::TypeOf<EdgeArray>()));
}

void GrowArrays(DevicePath p) {
  const INT n = std::max<INT>(256, p->arrayCapacity * 2);
  Edge **made = NewEdgeArray(n);
  // A path of millions of edges copies in pieces between polls; the path
  // takes the new arrays only once they are whole.
  constexpr INT kPiece = 1 << 18;
  for (INT i = 0; i < p->edges; i += kPiece) {
    const INT to = std::min(p->edges, i + kPiece);
    std::copy(p->made + i, p->made + to, made + i);
    ImagerSys::PollWork((to - i) / 16);
  }
  p->made = made;
  p->sorted = NewEdgeArray(n);
  p->arrayCapacity = n;
}

// The lists are emptied: the arrays let go of the records (which are either
// on the free list or left to the collector).
void ClearArrays(DevicePath p) {
  if (p->made != nullptr) std::fill(p->made, p->made + p->edges, nullptr);
  if (p->sorted != nullptr) std::fill(p->sorted, p->sorted + p->sortedCount, nullptr);
  p->sortedCount = 0;
}

void AppendSegInner(DevicePath p, VEC p0, VEC p1, INT weight) {
  INT s0 = RoundR(p0.x), s1 = RoundR(p1.x);
  if (s0 > s1) {
    std::swap(p0, p1);
    std::swap(s0, s1);
    weight = -weight;
  }
  if (s0 == s1) return;
  const INT count = s1 - s0;
  int64_t df = 0, f, fLast;
  if (p0.y == p1.y) {
    // Parallel to the scan lines' sequence (a stroke's long side on this
    // grid, a box's side): the slope is zero, no division needed.
    f = fLast = ScaledFromReal(p0.y) + 32768;
  } else {
    const double slope = (double(p1.y) - double(p0.y)) / (double(p1.x) - double(p0.x));
    df = RoundEven(slope * 65536.0);
    const int64_t d0 = int64_t(s0) * 65536 - ScaledFromReal(p0.x) + 32768;
    f = ScaledFromReal(p0.y) + RoundEven(slope * double(d0)) + 32768;
    fLast = f + RoundEven(slope * double(count - 1) * 65536.0);
  }
  p->crossings += count;
  SFBox &b = p->bounds;
  b.min.s = std::min(b.min.s, s0);
  b.max.s = std::max(b.max.s, s1);
  b.min.f = std::min<INT>(b.min.f, INT(std::min(f, fLast) >> 16));
  b.max.f = std::max<INT>(b.max.f, INT(std::max(f, fLast) >> 16));
  Edge *e = NewEdge(p);
  *e = Edge{s0, count, f, df, weight, nullptr};
  if (p->edges == p->arrayCapacity) GrowArrays(p);
  p->made[p->edges] = e;
  p->edges++;
  if (weight > 0) {
    p->ups++;
    p->balance += count;
  } else {
    p->balance -= count;
  }
  Edge **list = weight > 0 ? &p->up : &p->down;
  e->link = *list;
  *list = e;
}

void AppendFatSeg(DevicePath p, VEC a, VEC b) {
  AppendSegInner(p, a, b, 32768);
  if (a.x > b.x) std::swap(a, b);
  const REAL h = 0.5f;
  const REAL s0 = a.x, f0 = a.y, s1 = b.x, f1 = b.y;
  if (f0 < f1) {
    AppendSegInner(p, {s0 - h, f0 - h}, {s0 + h, f0 - h}, 1);
    AppendSegInner(p, {s0 + h, f0 - h}, {s1 + h, f1 - h}, 1);
    AppendSegInner(p, {s0 - h, f0 + h}, {s1 - h, f1 + h}, -1);
    AppendSegInner(p, {s1 - h, f1 + h}, {s1 + h, f1 + h}, -1);
  } else {
    AppendSegInner(p, {s0 - h, f0 - h}, {s1 - h, f1 - h}, 1);
    AppendSegInner(p, {s1 - h, f1 - h}, {s1 + h, f1 - h}, 1);
    AppendSegInner(p, {s0 - h, f0 + h}, {s0 + h, f0 + h}, -1);
    AppendSegInner(p, {s0 + h, f0 + h}, {s1 + h, f1 + h}, -1);
  }
}

void Append(DevicePath p, VEC a, VEC b) {
  if (p->mode != 0) AppendFatSeg(p, a, b);
  else AppendSegInner(p, a, b, 32768);
}

REAL Interpolate(REAL a0, REAL b0, REAL a1, REAL b1, REAL a) {
  if (std::fabs(a - a0) <= std::fabs(a1 - a)) return b0 + (b1 - b0) * ((a - a0) / (a1 - a0));
  return b1 - (b1 - b0) * ((a1 - a) / (a1 - a0));
}

// Clips a to b against the four boundaries; parts outside are replaced by
// their projection onto the boundary, in drawing order.
void ClipSegment(DevicePath p, VEC a, VEC b, CARD ca, CARD cb) {
  const CARD bits[4] = {8, 4, 2, 1};
  const REAL limits[4] = {p->sMin, p->sMax, p->fMin, p->fMax};
  for (int i = 0; i < 4; i++) {
    const CARD bit = bits[i];
    const REAL lim = limits[i];
    const bool onS = i < 2;
    auto limit = [&](VEC &v) { (onS ? v.x : v.y) = lim; };
    if ((ca & bit) && (cb & bit)) {
      limit(a);
      limit(b);
      ca &= ~bit;
      cb &= ~bit;
    } else if ((ca | cb) & bit) {
      VEC c;
      if (onS) c = {lim, Interpolate(a.x, a.y, b.x, b.y, lim)};
      else c = {Interpolate(a.y, a.x, b.y, b.x, lim), lim};
      if (ca & bit) {
        VEC out = a;
        limit(out);
        Append(p, out, c);
        a = c;
        ca = Outcode(p, a) & ~bit;
      } else {
        VEC out = b;
        limit(out);
        Append(p, c, out);
        b = c;
        cb = Outcode(p, b) & ~bit;
      }
    }
  }
  Append(p, a, b);
}

void LineToInner(DevicePath p, VEC v) {
  CARD cv = Outcode(p, v);
  if (p->outcode == 0 && cv == 0) Append(p, p->cur, v);
  else ClipSegment(p, p->cur, v, p->outcode, cv);
  p->cur = v;
  p->outcode = cv;
}

void Close(DevicePath p) {
  if (p->state == 2) LineToInner(p, p->first);
  p->state = 1;
}

void ParToInner(DevicePath p, VEC p1, VEC p2) {
  const VEC p0 = p->cur;
  const REAL ax = p0.x - p1.x, ay = p0.y - p1.y, bx = p2.x - p1.x, by = p2.y - p1.y;
  REAL cross = std::fabs(ax * by - ay * bx);
  REAL h = p->tolerance * std::max(std::fabs(p2.x - p0.x), std::fabs(p2.y - p0.y));
  if (!(h >= 0.25f)) h = 0.25f;
  INT depth = 0;
  if (cross > h) {
    depth = 1;
    cross *= 0.25f * 0.5857864f;
    while (cross > h && depth < 16) {
      depth++;
      cross *= 0.25f;
    }
  }
  if (depth < 4 && ax * bx + ay * by > 0.0f) depth = 4;
  ImagerSys::PollWork(1 << depth);
  const CARD c1 = Outcode(p, p1), c2 = Outcode(p, p2);
  if (depth == 0 || (p->outcode != 0 && p->outcode == c1 && p->outcode == c2)) {
    LineToInner(p, p2);
    return;
  }
  struct Piece {
    VEC c, e;
    INT d;
  } stack[17];
  int top = 0;
  stack[top++] = {p1, p2, depth - 1};
  VEC a0 = p0;
  while (top > 0) {
    Piece k = stack[--top];
    while (k.d > 0) {
      const VEC m1 = Mid(a0, k.c), m2 = Mid(k.c, k.e), mid = Mid(m1, m2);
      stack[top++] = {m2, k.e, k.d - 1};
      k = {m1, mid, k.d - 1};
    }
    const VEC q{0.1767767f * (a0.x + k.e.x) + 0.6464466f * k.c.x,
                0.1767767f * (a0.y + k.e.y) + 0.6464466f * k.c.y};
    LineToInner(p, q);
    LineToInner(p, k.e);
    a0 = k.e;
  }
}

void CurveToInner(DevicePath p, VEC p1, VEC p2, VEC p3) {
  const VEC p0 = p->cur;
  const VEC c1{p1.x + (p1.x - p0.x) * 0.5f, p1.y + (p1.y - p0.y) * 0.5f};
  const VEC c2{p2.x + (p2.x - p3.x) * 0.5f, p2.y + (p2.y - p3.y) * 0.5f};
  const bool flat = std::fabs(c1.x - c2.x) + std::fabs(c1.y - c2.y) < kFlatness;
  if (flat || p->budget <= 0) {
    if (!flat) counters.budgetExhausted++;
    ParToInner(p, Mid(c1, c2), p3);
    return;
  }
  p->budget--;
  const VEC a = Mid(p0, p1), b = Mid(p1, p2), c = Mid(p2, p3);
  const VEC ab = Mid(a, b), bc = Mid(b, c), m = Mid(ab, bc);
  CurveToInner(p, a, ab, m);
  CurveToInner(p, bc, c, p3);
  p->budget++;
}

void ConicToInner(DevicePath p, VEC p1, VEC p2, REAL r) {
  if (r > 0.9999f) {
    LineToInner(p, p1);
    LineToInner(p, p2);
    return;
  }
  if (r <= 0.0f) {
    LineToInner(p, p2);
    return;
  }
  const VEC p0 = p->cur;
  const VEC m = Mid(p0, p2);
  const bool flat = (std::fabs(p1.x - m.x) + std::fabs(p1.y - m.y)) * std::fabs(r - 0.5f) < kFlatness;
  if (flat || p->budget <= 0) {
    if (!flat) counters.budgetExhausted++;
    ParToInner(p, p1, p2);
    return;
  }
  const VEC q{m.x + (p1.x - m.x) * r, m.y + (p1.y - m.y) * r};
  const REAL rr = 1.0f / (1.0f + RealFns::SqRt(2.0f * (1.0f - r)));
  p->budget--;
  ConicToInner(p, {p0.x + (p1.x - p0.x) * r, p0.y + (p1.y - p0.y) * r}, q, rr);
  ConicToInner(p, {p2.x + (p1.x - p2.x) * r, p2.y + (p1.y - p2.y) * r}, p2, rr);
  p->budget++;
}

// ---- sorting ----

// For lists that are nearly in order (the active edges of one band after the
// last): the elements that break the order are taken out, sorted, and merged
// back, so the usual case costs one pass.
struct KeyedEdge {
  int64_t key;
  INT pos;
  Edge *e;
};

// The set-aside elements of one sort: on the stack up to 32, else in a heap
// block kept for the rest of the conversion.
class KeyedScratch {
 public:
  KeyedScratch() = default;
  KeyedScratch(const KeyedScratch &) = delete;
  KeyedScratch &operator=(const KeyedScratch &) = delete;
  void clear() { size_ = 0; }
  void push_back(const KeyedEdge &k) {
    if (size_ == capacity_) {
      std::unique_ptr<KeyedEdge[]> grown(new KeyedEdge[2 * capacity_]);
      std::copy(data_, data_ + size_, grown.get());
      heap_ = std::move(grown);
      data_ = heap_.get();
      capacity_ *= 2;
    }
    data_[size_++] = k;
  }
  size_t size() const { return size_; }
  KeyedEdge &operator[](size_t i) { return data_[i]; }
  KeyedEdge *begin() { return data_; }
  KeyedEdge *end() { return data_ + size_; }
  KeyedEdge &front() { return data_[0]; }
  KeyedEdge &back() { return data_[size_ - 1]; }

 private:
  KeyedEdge local_[32];
  std::unique_ptr<KeyedEdge[]> heap_;
  KeyedEdge *data_ = local_;
  size_t size_ = 0, capacity_ = 32;
};

template <class Key>
Edge *SortNearlySorted(Edge *list, Key key, KeyedScratch &scratch, Edge **tail) {
  Edge kept{}, *kt = &kept, *out = nullptr;
  int64_t last = INT64_MIN;
  while (list != nullptr) {
    Edge *e = list;
    list = list->link;
    if (key(e) >= last) {
      last = key(e);
      kt->link = e;
      kt = e;
    } else {
      e->link = out;
      out = e;
    }
  }
  kt->link = nullptr;
  if (out == nullptr) {
    *tail = kt;
    return kept.link;
  }
  if (out->link == nullptr) {
    // One element set aside (the usual case): it goes before the first kept
    // element with a greater key, as the merge below would put it.
    const int64_t k = key(out);
    Edge *t = &kept;
    while (t->link != nullptr && !(k < key(t->link))) t = t->link;
    out->link = t->link;
    t->link = out;
    *tail = out->link == nullptr ? out : kt;
    return kept.link;
  }
  // The set-aside elements (in the reverse of their order in the list),
  // sorted by key and then by that order, which is a stable sort.
  scratch.clear();
  INT pos = 0;
  for (Edge *e = out; e != nullptr; e = e->link) scratch.push_back({key(e), pos++, e});
  auto before = [](const KeyedEdge &a, const KeyedEdge &b) {
    return a.key < b.key || (a.key == b.key && a.pos < b.pos);
  };
  if (scratch.size() <= 32) {
    for (size_t i = 1; i < scratch.size(); i++) {
      const KeyedEdge x = scratch[i];
      size_t j = i;
      for (; j > 0 && before(x, scratch[j - 1]); j--) scratch[j] = scratch[j - 1];
      scratch[j] = x;
    }
  } else {
    std::sort(scratch.begin(), scratch.end(), before);
  }
  for (size_t i = 0; i + 1 < scratch.size(); i++) scratch[i].e->link = scratch[i + 1].e;
  scratch.back().e->link = nullptr;
  out = scratch.front().e;
  Edge head{}, *t = &head, *a = kept.link;
  while (a != nullptr && out != nullptr) {
    if (key(out) < key(a)) {
      t->link = out;
      out = out->link;
    } else {
      t->link = a;
      a = a->link;
    }
    t = t->link;
  }
  t->link = a != nullptr ? a : out;
  *tail = a != nullptr ? kt : scratch.back().e;
  return head.link;
}

auto ByCrossing = [](const Edge *e) { return e->f >> 16; };

// Sorts the records on the lists by scan line into p->sorted, stably with
// respect to list order (each list is in the reverse of the order its records
// were made, so that order is read backwards from p->made), the up list first,
// and links both lists in that order.  Records are read through the arrays,
// independently of each other, rather than along the chains.
void SortBySStart(DevicePath p) {
  const INT n = p->edges;
  p->sortedCount = 0;
  if (n == 0) {
    p->up = p->down = nullptr;
    return;
  }
  Edge **made = p->made, **sorted = p->sorted;
  Edge **upAt = sorted, **downAt = sorted + p->ups;
  const int64_t lines = int64_t(p->bounds.max.s) - p->bounds.min.s;
  constexpr INT kAhead = 16;
  if (n > 64 && lines > 0 && lines <= std::max<int64_t>(4 * int64_t(n), 4096)) {
    // Counting sort: the first lines+1 counters are for the up records, the
    // next for the down records, which follow them.
    const INT base = p->bounds.min.s;
    const size_t L = size_t(lines);
    std::unique_ptr<INT[]> start(new INT[2 * L + 1]());
    // The two passes over the records poll between pieces of 64K records
    // (the lists are linked only after them).
    constexpr INT kPiece = 1 << 16;
    for (INT from = 0; from < n; from += kPiece) {
      const INT to = std::min(n, from + kPiece);
      for (INT i = from; i < to; i++) {
        if (i + kAhead < n) __builtin_prefetch(made[i + kAhead]);
        const Edge *e = made[i];
        start[(e->weight > 0 ? 0 : L) + size_t(e->sStart - base) + 1]++;
      }
      ImagerSys::PollWork((to - from) / 16);
    }
    for (size_t i = 1; i <= 2 * L; i++) start[i] += start[i - 1];
    for (INT to = n; to > 0; to -= kPiece) {
      const INT from = std::max(0, to - kPiece);
      for (INT i = to - 1; i >= from; i--) {
        if (i >= kAhead) __builtin_prefetch(made[i - kAhead]);
        Edge *e = made[i];
        sorted[start[(e->weight > 0 ? 0 : L) + size_t(e->sStart - base)]++] = e;
      }
      ImagerSys::PollWork((to - from) / 16);
    }
  } else {
    for (INT i = n - 1; i >= 0; i--) *(made[i]->weight > 0 ? upAt++ : downAt++) = made[i];
    auto less = [](const Edge *a, const Edge *b) { return a->sStart < b->sStart; };
    // Stable either way; a short run is sorted in place, without the merge
    // sort's buffer.
    auto sort = [&](Edge **from, Edge **to) {
      if (to - from > 64) {
        std::stable_sort(from, to, less);
        return;
      }
      for (Edge **i = from + 1; i < to; i++) {
        Edge *x = *i;
        Edge **j = i;
        for (; j > from && less(x, j[-1]); j--) *j = j[-1];
        *j = x;
      }
    };
    sort(sorted, sorted + p->ups);
    sort(sorted + p->ups, sorted + n);
  }
  auto link = [&](Edge **from, Edge **to) -> Edge * {
    if (from == to) return nullptr;
    for (Edge **a = from; a + 1 < to; a++) {
      if (a + kAhead < to) __builtin_prefetch(a[kAhead], 1);
      a[0]->link = a[1];
    }
    to[-1]->link = nullptr;
    return from[0];
  };
  p->up = link(sorted, sorted + p->ups);
  p->down = link(sorted + p->ups, sorted + n);
  p->sortedCount = n;
}

void Finish(DevicePath p) {
  if (p->state >= 3) return;
  Close(p);
  // In 64 bits: the bounds of an empty path are the extreme integers.
  const int64_t d = int64_t(p->bounds.max.s) - int64_t(p->bounds.min.s);
  p->state = (d <= 0 || (p->trajectories == 1 && int64_t(p->crossings) == 2 * d)) ? 4 : 3;
  // The counts are kept as the edges are made: no walk over the lists here.
  SortBySStart(p);
  if (p->balance != 0) ZM_RaiseUnnamedError();
}

// A pending box that grows downwards while runs repeat it.
struct Pending {
  SFBox box{{0, 0}, {0, 0}};
  bool has = false;
  void Flush(BoxAction action) {
    if (has && box.max.s > box.min.s) action(box);
    has = false;
  }
};

void ConvertMonotone(DevicePath p, SFBox clip, BoxAction action) {
  const SFBox r = SF::Intersect(clip, p->bounds);
  if (SF::Empty(r)) return;
  struct Cursor {
    Edge *e;
    INT s, count;
    int64_t f;
    bool AdvanceTo(INT line) {
      while (e != nullptr && e->sStart + e->count <= line) e = e->link;
      if (e == nullptr || e->sStart > line) return false;
      s = line;
      count = e->count - (line - e->sStart);
      f = e->f + e->df * (line - e->sStart);
      return true;
    }
    bool Step(INT h) {
      count -= h;
      s += h;
      if (count > 0) {
        f += e->df * h;
        return true;
      }
      return AdvanceTo(s);
    }
  };
  Cursor a{p->up, 0, 0, 0}, b{p->down, 0, 0, 0};
  if (!a.AdvanceTo(r.min.s) || !b.AdvanceTo(r.min.s)) return;
  Pending pending;
  for (INT i = r.min.s; i < r.max.s;) {
    Cursor *l = &a, *rt = &b;
    if (rt->f < l->f) std::swap(l, rt);
    const INT e = std::max<int64_t>(r.min.f, l->f >> 16);
    const INT g = std::min<int64_t>(r.max.f, rt->f >> 16);
    INT h = 1;
    if (pending.has && i == pending.box.max.s && e == pending.box.min.f && g == pending.box.max.f) {
      if (a.e->df == 0 && b.e->df == 0) h = std::min({a.count, b.count, r.max.s - i});
      pending.box.max.s += h;
    } else {
      if (pending.has && SF::Nonempty(pending.box)) action(pending.box);
      pending.box = {{i, e}, {i + 1, g}};
      pending.has = true;
    }
    i += h;
    if (i >= r.max.s) break;
    if (!a.Step(h) || !b.Step(h)) break;
  }
  if (pending.has && SF::Nonempty(pending.box)) action(pending.box);
}

void ConvertGeneral(DevicePath p, BOOL oddWrap, SFBox clip, BoxAction action) {
  const SFBox r = SF::Intersect(clip, p->bounds);
  if (SF::Empty(r)) return;
  const int64_t mask = oddWrap ? 65535 : -1;
  // Copies of the edges that meet [sMin, sMax), advanced to sMin, merged by
  // sStart.  They sit side by side in one block in that order, so that the
  // edges active on one line are near each other in memory; the links only
  // point inside the block, which the collector need not see.  The lists are
  // read through the sorted array when it is current.
  const INT n = p->edges;
  // A small path (a dash, a stroked segment) keeps its copies on the stack.
  constexpr INT kLocal = 64;
  Edge localCopies[kLocal];
  std::unique_ptr<Edge[]> copies;
  Edge *slot = localCopies;
  if (n > kLocal) {
    copies.reset(new Edge[size_t(n)]);
    slot = copies.get();
  }
  std::unique_ptr<Edge *[]> listed;
  Edge **sorted = p->sorted;
  if (p->sortedCount != n) {
    listed.reset(new Edge *[size_t(std::max(n, 1))]);
    Edge **t = listed.get();
    for (Edge *e = p->up; e != nullptr; e = e->link) *t++ = e;
    for (Edge *e = p->down; e != nullptr; e = e->link) *t++ = e;
    sorted = listed.get();
  }
  auto meets = [&](const Edge *e) { return e->sStart < r.max.s && e->sStart + e->count > r.min.s; };
  auto key = [&](const Edge *e) { return std::max(e->sStart, r.min.s); };
  Edge head{};
  {
    constexpr INT kAhead = 8;
    Edge *t = &head;
    Edge **a = sorted, **aEnd = sorted + p->ups, **b = aEnd, **bEnd = sorted + n;
    auto skip = [&](Edge **&x, Edge **end) {
      while (x != end && !meets(*x)) {
        x++;
        if (end - x > kAhead) __builtin_prefetch(x[kAhead]);
      }
    };
    for (INT i = 0; i < kAhead && a + i < aEnd; i++) __builtin_prefetch(a[i]);
    for (INT i = 0; i < kAhead && b + i < bEnd; i++) __builtin_prefetch(b[i]);
    skip(a, aEnd);
    skip(b, bEnd);
    // The copying polls after every 64K copies (a path of millions of edges
    // copies for a second).
    INT copied = 0;
    while (a != aEnd || b != bEnd) {
      if ((++copied & 0xFFFF) == 0) ImagerSys::PollWork(4096);
      Edge *e;
      if (a == aEnd || (b != bEnd && key(*b) < key(*a))) {
        e = *b++;
        if (bEnd - b > kAhead) __builtin_prefetch(b[kAhead]);
        skip(b, bEnd);
      } else {
        e = *a++;
        if (aEnd - a > kAhead) __builtin_prefetch(a[kAhead]);
        skip(a, aEnd);
      }
      Edge *c = slot++;
      *c = *e;
      c->link = nullptr;
      if (c->sStart < r.min.s) {
        const INT skipped = r.min.s - c->sStart;
        c->f += c->df * skipped;
        c->count -= skipped;
        c->sStart = r.min.s;
      }
      t->link = c;
      t = c;
    }
  }
  // Each pass over the active edges (those starting at u, at the head of
  // the list) both lays the line's boxes and steps the edges; it also finds
  // what the next line needs to know: whether an active edge slopes, the
  // fewest lines one has left, and where the active run ends.
  // A line's spans are gathered first and handed on after the pass, so
  // that the pass itself calls nothing; a line has at most half as many
  // spans as edges.
  KeyedScratch crossingScratch;
  struct Span {
    INT v, d;
  };
  Span localSpans[kLocal / 2 + 1];
  std::unique_ptr<Span[]> spanStore;
  Span *spans = localSpans;
  if (n > kLocal) {
    spanStore.reset(new Span[size_t(n / 2 + 1)]);
    spans = spanStore.get();
  }
  SFBox pbox{{0, 0}, {0, 0}};
  bool phas = false;
  auto flush = [&] {
    if (phas && pbox.max.s > pbox.min.s) action(pbox);
    phas = false;
  };
  bool resort = true;
  bool sloped = false;
  INT least = INT_MAX;
  INT active = 0;  // the edges in the run, each counted as it joins and leaves
  Edge *runLast = nullptr;
  // The run of edges that start at u, from the list's head, is added to
  // the statistics; runLast becomes its last edge.
  auto extendRun = [&](Edge *before, INT u) {
    for (Edge *e = before->link; e != nullptr && e->sStart == u; e = e->link) {
      if (e->df != 0) sloped = true;
      least = std::min(least, e->count);
      active++;
      before = e;
    }
    runLast = before;
  };
  if (head.link != nullptr) extendRun(&head, head.link->sStart);
  const int64_t fLo = r.min.f, fHi = r.max.f;
  while (head.link != nullptr) {
    const INT u = head.link->sStart;
    if (u >= r.max.s) break;
    if (resort) {
      // Sort the run by crossing.
      Edge *rest = runLast->link;
      runLast->link = nullptr;
      Edge *tail = nullptr;
      head.link = SortNearlySorted(head.link, ByCrossing, crossingScratch, &tail);
      tail->link = rest;
      runLast = tail;
      resort = false;
    }
    Edge *const inactive = runLast->link;
    INT w = sloped ? 1 : least;
    if (inactive != nullptr) w = std::min(w, inactive->sStart - u);
    w = std::min(w, r.max.s - u);
    int64_t sum = 0;
    INT v = 0;
    Edge *prev = &head;
    int64_t lastF = LLONG_MIN;
    sloped = false;
    least = INT_MAX;
    INT spanCount = 0;
    for (Edge *e = head.link; e != inactive;) {
      Edge *const next = e->link;
      const int64_t x = e->f >> 16;
      const INT D = INT(x < fLo ? fLo : fHi < x ? fHi : x);
      const bool wasOutside = (sum & mask) == 0;
      if (wasOutside) v = D;
      sum += e->weight;
      if ((sum & mask) == 0 && !wasOutside && v < D) spans[spanCount++] = {v, D};
      // Step the edge, or drop it when it ends here.
      if (e->count == w) {
        prev->link = next;
        active--;
      } else {
        e->f += e->df;
        e->sStart = u + w;
        e->count -= w;
        if (e->f < lastF) resort = true;
        lastF = e->f;
        if (e->df != 0) sloped = true;
        least = std::min(least, e->count);
        prev = e;
      }
      e = next;
    }
    if (sum != 0) ZM_RaiseUnnamedError();
    for (INT i = 0; i < spanCount; i++) {
      const Span sp = spans[i];
      if (phas && pbox.max.s == u && pbox.min.f == sp.v && pbox.max.f == sp.d) {
        pbox.max.s = u + w;
      } else {
        flush();
        pbox = {{u, sp.v}, {u + w, sp.d}};
        phas = true;
      }
    }
    // The edges that start on the next line join the run.
    if (head.link != nullptr) {
      const INT next = head.link->sStart;
      if (inactive != nullptr && inactive->sStart == next) resort = true;
      extendRun(prev, next);
    }
    // The band's work (its edges, their sort) is the painting poll's, once
    // the band is laid; the copies are the conversion's own.
    ImagerSys::PollWork(1 + active);
  }
  flush();
}

// With every record on the free list: keeps at most keep records (0 or a
// whole first chunk), those handed out from the first chunk, which become the
// free list in address order; the other chunks are left to the collector.
INT OwnedRecords(const DevicePathRep *p) {
  return p->chunkCount == 0 ? 0 : (p->chunkCount - 1) * kChunk + (kChunk - p->chunkLeft);
}

void TrimFree(DevicePath p, INT keep) {
  const INT owned = OwnedRecords(p);
  if (owned <= keep && p->freeCount == owned) return;
  const INT kept = keep == 0 ? 0 : std::min(owned, kChunk);
  counters.edgesDropped += owned - kept;
  std::fill(p->chunks + (kept > 0 ? 1 : 0), p->chunks + p->chunkCount, nullptr);
  p->free = nullptr;
  p->freeCount = kept;
  if (kept == 0) {
    p->chunkCount = 0;
    p->chunkLeft = 0;
    return;
  }
  p->chunkCount = 1;
  p->chunkLeft = kChunk - kept;
  Edge *c = p->chunks[0];
  for (INT i = 0; i < kept; i++) c[i].link = i + 1 < kept ? &c[i + 1] : nullptr;
  p->free = c;
}

DevicePath NewPath() {
  DevicePath p = ZM::New<DevicePathRep>();
  p->state = 1;
  p->tolerance = kDefaultTolerance;
  p->budget = kDefaultBudget;
  p->bounds = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
  return p;
}

}  // namespace

DevicePath Create() {
  DevicePath p = nullptr;
  {
    ZM::MonitorGuard g(lock);
    for (DevicePath &slot : scratch) {
      if (slot != nullptr) {
        p = slot;
        slot = nullptr;
        break;
      }
    }
  }
  if (p == nullptr) p = NewPath();
  p->tolerance = kDefaultTolerance;
  return p;
}

void Destroy(DevicePath p) {
  if (p == nullptr) return;
  p->mode = 0;
  p->tolerance = kDefaultTolerance;
  p->budget = kDefaultBudget;
  if (p->allocatedSinceTrim > kFreeEdgeLimit) {
    // Every record is free once the lists are emptied; the cut keeps the
    // first chunk.
    ClearArrays(p);
    p->up = p->down = nullptr;
    p->edges = 0;
    p->ups = 0;
    p->balance = 0;
    TrimFree(p, kFreeEdgeLimit);
    p->allocatedSinceTrim = 0;
    counters.edgesAllocated = 0;
  } else {
    FreeList(p, p->up);
    FreeList(p, p->down);
    p->up = p->down = nullptr;
    ClearArrays(p);
    p->edges = 0;
    p->ups = 0;
    p->balance = 0;
  }
  ZM::MonitorGuard g(lock);
  if (scratch[0] == nullptr) {
    scratch[0] = p;
  } else if (scratch[1] == nullptr) {
    TrimFree(p, kFreeEdgeLimit);
    scratch[1] = p;
  } else {
    TrimFree(p, 0);
  }
}

void SetTolerance(DevicePath p, REAL tolerance) { p->tolerance = tolerance; }

void SetBounds(DevicePath p, SFBox c) {
  auto clampLow = [](INT v) { return std::clamp(v, -kClipLimit, kClipLimit); };
  SFBox b;
  b.min.s = clampLow(c.min.s);
  b.max.s = std::min(std::max(c.max.s, b.min.s), kClipLimit);
  b.min.f = clampLow(c.min.f);
  b.max.f = std::min(std::max(c.max.f, b.min.f), kClipLimit);
  p->clip = b;
  p->sMin = REAL(b.min.s);
  p->fMin = REAL(b.min.f);
  p->sMax = REAL(b.max.s);
  p->fMax = REAL(b.max.f);
  p->bounds = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
  p->state = 1;
  p->trajectories = 0;
  p->crossings = 0;
  p->first = p->cur = {0, 0};
  p->outcode = Outcode(p, p->cur);
  FreeList(p, p->up);
  FreeList(p, p->down);
  p->up = p->down = nullptr;
  ClearArrays(p);
  p->edges = 0;
  p->ups = 0;
  p->balance = 0;
  p->budget = kDefaultBudget;
}

void MoveTo(DevicePath p, VEC v) {
  CheckFinite(v);
  Close(p);
  p->first = p->cur = v;
  p->outcode = Outcode(p, v);
  p->state = 2;
  p->trajectories++;
}

void LineTo(DevicePath p, VEC v) {
  CheckFinite(v);
  // The point it stands on (a stroke's pieces repeat many) adds no edge;
  // in fat mode it still adds the pixel's neighbourhood.
  if (p->mode == 0 && std::memcmp(&v, &p->cur, sizeof v) == 0) return;
  LineToInner(p, v);
}
void ParTo(DevicePath p, VEC p1, VEC p2) {
  CheckFinite(p1);
  CheckFinite(p2);
  ParToInner(p, p1, p2);
}
void CurveTo(DevicePath p, VEC p1, VEC p2, VEC p3) {
  CheckFinite(p1);
  CheckFinite(p2);
  CheckFinite(p3);
  CurveToInner(p, p1, p2, p3);
}
void ConicTo(DevicePath p, VEC p1, VEC p2, REAL r) {
  CheckFinite(p1);
  CheckFinite(p2);
  // Infinite shapes are lines; a NaN would reach the roundings.
  if (std::isnan(r))
    ImagerError::RaiseError(ImagerError::ErrorCode::bounds,
                            "The ratio r in conic specification must be in [0..1]");
  ConicToInner(p, p1, p2, r);
}

void SetPath(DevicePath p, ImagerPath::PathProc pathProc, ImagerTransformation::Transformation m,
             SFBox clip) {
  SetBounds(p, clip);
  ImagerPath::Transform(
      pathProc, m, [&](VEC v) { MoveTo(p, v); }, [&](VEC v) { LineTo(p, v); },
      [&](VEC a, VEC b, VEC c) { CurveTo(p, a, b, c); },
      [&](VEC a, VEC b, REAL r) { ConicTo(p, a, b, r); }, nullptr, nullptr);
}

DevicePath CreatePath(ImagerPath::PathProc pathProc, ImagerTransformation::Transformation m,
                      SFBox clip) {
  DevicePath p = Create();
  // A path whose making raises (an abort, a bad coordinate) goes back.
  ZM::Cleanup back([p] { Destroy(p); });
  SetPath(p, pathProc, m, clip);
  back.Dismiss();
  return p;
}

SFBox BoundingBox(DevicePath p, SFBox clip) {
  Finish(p);
  return SF::Intersect(p->bounds, clip);
}

INT NumberOfBoxes(DevicePath p) { return p->crossings / 2; }

BOOL Monotone(DevicePath p) {
  Finish(p);
  return p->state == 4;
}

void ConvertToBoxes(DevicePath p, BOOL oddWrap, SFBox clip, BoxAction action) {
  Finish(p);
  if (p->state == 4) ConvertMonotone(p, clip, action);
  else ConvertGeneral(p, oddWrap, clip, action);
}

ImagerManhattan::Polygon ConvertToManhattanPolygon(DevicePath p, BOOL oddWrap, SFBox clip) {
  return ImagerManhattan::CreateFromBoxes(
      [&](BoxAction action) { ConvertToBoxes(p, oddWrap, clip, action); });
}

void GenerateEdges(DevicePath p, EdgeAction action) {
  Finish(p);
  Edge *a = p->up, *b = p->down;
  while (a != nullptr || b != nullptr) {
    if (b == nullptr || (a != nullptr && a->sStart <= b->sStart)) {
      action(false, a->sStart, a->count, a->f, a->df);
      a = a->link;
    } else {
      action(true, b->sStart, b->count, b->f, b->df);
      b = b->link;
    }
  }
}

void ObjectsFromPath(ImagerPath::PathProc pathProc, SFBox clip, ObjectProc objectProc,
                     DevicePath p) {
  SetBounds(p, clip);
  auto object = [&] {
    Close(p);
    if (SF::Nonempty(p->bounds)) {
      objectProc(p->bounds, [&](BoxAction action) { ConvertToBoxes(p, false, clip, action); });
      SetBounds(p, clip);
    }
  };
  ImagerPath::Transform(
      pathProc, nullptr,
      [&](VEC v) {
        object();
        MoveTo(p, v);
      },
      [&](VEC v) { LineTo(p, v); }, [&](VEC a, VEC b, VEC c) { CurveTo(p, a, b, c); },
      [&](VEC a, VEC b, REAL r) { ConicTo(p, a, b, r); }, nullptr, nullptr);
  object();
}

namespace {

struct Flattener {
  ImagerPath::LineToProc lineTo;
  REAL tolerance;
  VEC cur{0, 0};
  INT budget = kDefaultBudget;     // cubics and conics
  INT parBudget = kDefaultBudget;  // parabolas

  void Line(VEC v) {
    ImagerSys::PollWork(1);
    lineTo(v);
    cur = v;
  }
  void Par(VEC p1, VEC p2) {
    const VEC p0 = cur;
    const REAL ax = p0.x - p1.x, ay = p0.y - p1.y, bx = p2.x - p1.x, by = p2.y - p1.y;
    const REAL extent = std::max(std::fabs(p2.x - p0.x), std::fabs(p2.y - p0.y));
    const bool flat = ax * bx + ay * by <= 0.0f &&
                      (extent < kFlatness || std::fabs(ax * by - ay * bx) < tolerance * extent);
    if (flat || parBudget <= 0) {
      if (!flat) counters.budgetExhausted++;
      Line({0.1767767f * (p0.x + p2.x) + 0.6464466f * p1.x,
            0.1767767f * (p0.y + p2.y) + 0.6464466f * p1.y});
      Line(p2);
      return;
    }
    parBudget--;
    const VEC m1 = Mid(p0, p1), m2 = Mid(p1, p2), mid = Mid(m1, m2);
    Par(m1, mid);
    Par(m2, p2);
    parBudget++;
  }
  void Curve(VEC p1, VEC p2, VEC p3) {
    const VEC p0 = cur;
    const VEC c1{p1.x + (p1.x - p0.x) * 0.5f, p1.y + (p1.y - p0.y) * 0.5f};
    const VEC c2{p2.x + (p2.x - p3.x) * 0.5f, p2.y + (p2.y - p3.y) * 0.5f};
    const bool flat = std::fabs(c1.x - c2.x) + std::fabs(c1.y - c2.y) < 1.0f;
    if (flat || budget <= 0) {
      if (!flat) counters.budgetExhausted++;
      Par(Mid(c1, c2), p3);
      return;
    }
    budget--;
    const VEC a = Mid(p0, p1), b = Mid(p1, p2), c = Mid(p2, p3);
    const VEC ab = Mid(a, b), bc = Mid(b, c), m = Mid(ab, bc);
    Curve(a, ab, m);
    Curve(bc, c, p3);
    budget++;
  }
  void Conic(VEC p1, VEC p2, REAL r) {
    if (r > 0.9999f) {
      Line(p1);
      Line(p2);
      return;
    }
    if (r <= 0.0f) {
      Line(p2);
      return;
    }
    const VEC p0 = cur, m = Mid(p0, p2);
    const bool flat = (std::fabs(p1.x - m.x) + std::fabs(p1.y - m.y)) * std::fabs(r - 0.5f) < kFlatness;
    if (flat || budget <= 0) {
      if (!flat) counters.budgetExhausted++;
      Par(p1, p2);
      return;
    }
    const VEC q{m.x + (p1.x - m.x) * r, m.y + (p1.y - m.y) * r};
    const REAL rr = 1.0f / (1.0f + RealFns::SqRt(2.0f * (1.0f - r)));
    budget--;
    Conic({p0.x + (p1.x - p0.x) * r, p0.y + (p1.y - p0.y) * r}, q, rr);
    Conic({p2.x + (p1.x - p2.x) * r, p2.y + (p1.y - p2.y) * r}, p2, rr);
    budget++;
  }
};

}  // namespace

void PathToLines(ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                 ImagerPath::PathProc pathProc, ImagerTransformation::Transformation m,
                 REAL tolerance) {
  Flattener fl{lineTo, tolerance};
  ImagerPath::Transform(
      pathProc, m,
      [&](VEC v) {
        moveTo(v);
        fl.cur = v;
      },
      [&](VEC v) { fl.Line(v); }, [&](VEC a, VEC b, VEC c) { fl.Curve(a, b, c); },
      [&](VEC a, VEC b, REAL r) { fl.Conic(a, b, r); }, nullptr, nullptr);
}

Counters GetCounters() { return counters; }

}  // namespace ImagerScanConverter

namespace ImagerScanConverterExtras {
void SetScanConversionMode(ImagerScanConverter::DevicePath path, INT mode) { path->mode = mode; }
}  // namespace ImagerScanConverterExtras

void ZM_install_ImagerScanConverterImpl() {
  ZM::DeclareProgram("ImagerScanConverterImpl", {"ImagerScanConverter", "ImagerScanConverterExtras"});
}
void ZM_run_ImagerScanConverterImpl() {}
