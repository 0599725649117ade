// Manhattan polygons: run readers, the run builder, set operations, and the
// node free list.

#include "ImagerManhattan.h"

#include <algorithm>
#include <climits>

#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerManhattan {
namespace {

using Node = PolygonRep;

ZM::MonitorLock lock;  // guards the free list
// The chain starting here holds exactly freeCount nodes; both change together under the lock.
Node *freeList;
INT freeCount;
// Free trims the list to this length and leaves the surplus nodes to the collector.
constexpr INT kFreeLimit = 1000;
constexpr INT kChunk = 8;

// A chain of kChunk linked nodes.
Node *TakeChain() {
  ZM::MonitorGuard g(lock);
  // Tops up the list first, so the walk below cannot run off its end: with 3 nodes free, 5 are
  // allocated.
  while (freeCount < kChunk) {
    Node *n = ZM::New<Node>();
    n->link = freeList;
    freeList = n;
    freeCount++;
  }
  Node *first = freeList, *last = first;
  for (INT i = 1; i < kChunk; i++) last = last->link;
  freeList = last->link;
  last->link = nullptr;
  freeCount -= kChunk;
  return first;
}

// For single boxes, where a chain of eight would be wasteful. The allocation happens after the
// guard's scope has ended, so the lock is not held for it.
Node *TakeOne() {
  {
    ZM::MonitorGuard g(lock);
    if (freeList != nullptr) {
      Node *n = freeList;
      freeList = n->link;
      freeCount--;
      n->link = nullptr;
      return n;
    }
  }
  return ZM::New<Node>();
}

// The caller must own the whole list, and no other list may share its nodes, since they will be
// handed out again. Finding the end and counting need no lock because the list is still private;
// just the splice and the trimming are guarded.
void Free(Node *list) {
  if (list == nullptr) return;
  INT n = 1;
  Node *last = list;
  while (last->link != nullptr) {
    last = last->link;
    n++;
  }
  ZM::MonitorGuard g(lock);
  last->link = freeList;
  freeList = list;
  freeCount += n;
  while (freeCount > kFreeLimit) {
    Node *d = freeList;
    freeList = d->link;
    d->link = nullptr;
    freeCount--;
  }
}

// Writes boxes into nodes along chains taken kChunk at a time.
class ListWriter {
 public:
  // The first node is a header that carries no box, so appending needs no special case for an
  // empty list. A first chain of eight leaves room for seven boxes, and the eighth fetches another
  // chain.
  ListWriter() : header_(TakeChain()), last_(header_) {}
  Node *Next() {
    if (last_->link == nullptr) last_->link = TakeChain();
    return last_->link;
  }
  // Writes into the node after last_ and leaves its link alone. RunBuilder relies on this: it
  // moves last_ back to drop a row, and later appends overwrite the same nodes.
  void Append(SFBox b) {
    Node *n = Next();
    n->box = b;
    last_ = n;
  }
  // The list written, the unused nodes freed.
  Node *Finish() {
    // Frees the spare nodes behind the last box, then the header. If nothing was appended, last_
    // is still the header and the result is NIL. The writer must not be used afterwards, because
    // its header is back on the free list.
    Free(last_->link);
    last_->link = nullptr;
    Node *result = header_->link;
    header_->link = nullptr;
    Free(header_);
    return result;
  }
  Node *header_;
  Node *last_;
};

// A cursor over a canonical polygon as runs in scan order.
struct Reader {
  // INT_MAX marks an exhausted reader, so taking the smaller s of two readers picks the one that
  // still has runs.
  INT s = INT_MAX;
  INT fMin = 0, fMax = 0;
  INT linesLeft = 0;  // in the current band, the current line included
  bool done = true;
  Node *bandFirst = nullptr;
  Node *cur = nullptr;

  explicit Reader(Node *p) {
    if (p == nullptr) return;
    done = false;
    StartBand(p);
  }
  void StartBand(Node *p) {
    if (p == nullptr) {
      done = true;
      s = INT_MAX;
      return;
    }
    bandFirst = cur = p;
    s = p->box.min.s;
    linesLeft = p->box.max.s - p->box.min.s;
    Load();
  }
  void Load() {
    fMin = cur->box.min.f;
    fMax = cur->box.max.f;
  }
  // Moves along the current line first, then back to bandFirst for the next line of the band, and
  // to the next band after the last line. A band of two boxes and three lines thus yields six
  // runs.
  void NextRun() {
    Node *n = cur->link;
    if (n != nullptr && n->box.min.s == bandFirst->box.min.s) {
      cur = n;
      Load();
      return;
    }
    if (linesLeft > 1) {
      s++;
      linesLeft--;
      cur = bandFirst;
      Load();
      return;
    }
    StartBand(n);
  }
  // On to the first run of line t (or past it).
  void SkipTo(INT t) {
    while (!done && s < t) {
      // At the start of a line, whole lines can be skipped by arithmetic. One line is kept back so
      // that NextRun makes the step into the next band: with s 0, 10 lines left and t 20, this
      // jumps to s 9 and NextRun walks off the band.
      if (cur == bandFirst && linesLeft > 1) {
        INT d = static_cast<INT>(std::min<int64_t>(int64_t(t) - s, linesLeft - 1));
        s += d;
        linesLeft -= d;
        continue;
      }
      NextRun();
    }
  }
};

bool SameFs(Node *a, Node *b, INT n) {
  for (INT i = 0; i < n; i++, a = a->link, b = b->link)
    if (a->box.min.f != b->box.min.f || a->box.max.f != b->box.max.f) return false;
  return true;
}

// Builds a canonical list from runs, merging touching runs of a line and a
// row into the row above when the two are adjacent and alike.
class RunBuilder {
 public:
  void Run(INT s, INT fMin, INT fLength) {
    if (fLength <= 0) return;
    if (curCount_ > 0 && s == w_.last_->box.min.s) {
      Node *l = w_.last_;
      // A run may join the current row only while that row is one line high, so not after Repeat,
      // and only if it does not start before the end of the run to its left.
      if (l->box.max.s != s + 1 || fMin < l->box.max.f) ZM_RaiseUnnamedError();
      // A touching run lengthens its neighbour: 0 to 5 followed by 5 to 8 becomes 0 to 8.
      if (fMin == l->box.max.f) {
        l->box.max.f += fLength;
      } else {
        w_.Append({{s, fMin}, {s + 1, fMin + fLength}});
        curCount_++;
      }
      return;
    }
    // A new line closes the current row. If it merged into the row above, that row stays the
    // previous one, now taller, so a long run of like lines collapses into one band.
    if (MergeRows()) {
      // The current row's nodes are reused from its first one.
      w_.last_ = beforeCur_;
    } else {
      prevFirst_ = curFirst_;
      prevCount_ = curCount_;
    }
    // Rows must come in increasing s; a row that starts inside the one above is refused.
    if (prevCount_ > 0 && s < prevFirst_->box.max.s) ZM_RaiseUnnamedError();
    beforeCur_ = w_.last_;
    w_.Append({{s, fMin}, {s + 1, fMin + fLength}});
    curFirst_ = w_.last_;
    curCount_ = 1;
  }
  // Makes the current row count lines taller. It must follow the last run of the row, since Run
  // refuses to add to a row of more than one line.
  void Repeat(INT count) {
    if (curCount_ <= 0) return;
    for (Node *n = curFirst_;; n = n->link) {
      n->box.max.s += count;
      if (n == w_.last_) break;
    }
  }
  Node *Finish() {
    // The last row has had no later line to close it, so it is merged here. Moving last_ back lets
    // the writer free its nodes.
    if (MergeRows()) w_.last_ = beforeCur_;
    return w_.Finish();
  }

 private:
  // Merges the current row into the previous one when they are adjacent and
  // have the same f extents box for box.
  bool MergeRows() {
    if (curCount_ <= 0 || curCount_ != prevCount_) return false;
    if (curFirst_->box.min.s != prevFirst_->box.max.s) return false;
    if (!SameFs(curFirst_, prevFirst_, curCount_)) return false;
    Node *p = prevFirst_;
    // Every box of the previous row takes the new end, which keeps the s extents within a band
    // equal.
    for (INT i = 0; i < prevCount_; i++, p = p->link) p->box.max.s = curFirst_->box.max.s;
    return true;
  }
  ListWriter w_;
  Node *curFirst_ = nullptr;
  INT curCount_ = 0;
  Node *beforeCur_ = nullptr;
  Node *prevFirst_ = nullptr;
  INT prevCount_ = -1;
};

template <class Producer>
Node *Build(Producer producer) {
  RunBuilder b;
  producer([&](INT s, INT f, INT l) { b.Run(s, f, l); }, [&](INT c) { b.Repeat(c); });
  return b.Finish();
}

bool IsOneBox(Node *p) { return p != nullptr && p->link == nullptr; }

}  // namespace

Polygon Validate(Polygon p) {
  // Neighbours that overlap in s must have the same s extent and increase in f without
  // overlapping; otherwise the next box must start at or below the end of the previous one.
  // Touching boxes are accepted, so a list can pass without being merged as far as RunBuilder
  // would merge it.
  for (Node *prev = nullptr, *n = p; n != nullptr; prev = n, n = n->link) {
    const SFBox &b = n->box;
    if (!SF::Nonempty(b)) ZM::Raise(NotCanonical);
    if (prev == nullptr) continue;
    const SFBox &q = prev->box;
    if (b.min.s < q.max.s) {
      if (b.min.s != q.min.s || b.max.s != q.max.s || b.min.f < q.max.f) ZM::Raise(NotCanonical);
    } else if (b.min.s == q.min.s) {
      ZM::Raise(NotCanonical);
    }
  }
  return p;
}

Polygon CreateFromRuns(RunProducer producer) {
  return Build([&](RunProc run, RepeatProc repeat) { producer(run, repeat); });
}

Polygon CreateFromBox(SFBox box) {
  if (SF::Empty(box)) return nullptr;
  Node *n = TakeOne();
  n->box = box;
  n->link = nullptr;
  return n;
}

void Destroy(Polygon p) { Free(p); }

Polygon Copy(Polygon p) {
  ListWriter w;
  for (; p != nullptr; p = p->link) w.Append(p->box);
  return w.Finish();
}

Polygon Union(Polygon pa, Polygon pb) {
  return Build([&](RunProc run, RepeatProc repeat) {
    Reader a(pa), b(pb);
    while (!a.done || !b.done) {
      const INT m = std::min(a.s, b.s);
      const bool both = a.s == m && b.s == m;
      // Taken before the runs are consumed, because NextRun changes linesLeft. It is the number of
      // lines on which both bands keep their runs, so one line can stand for them all.
      const INT c = both ? std::min(a.linesLeft, b.linesLeft) : 0;
      while (a.s == m || b.s == m) {
        // h is the leftmost start still left on line m. The loop below extends l over each run
        // that overlaps or touches it: 0 to 5, 3 to 8 and 8 to 9 come out as one run from 0 to 9.
        INT h = (a.s == m && b.s == m) ? std::min(a.fMin, b.fMin) : (a.s == m ? a.fMin : b.fMin);
        INT l = h;
        for (;;) {
          if (a.s == m && a.fMin <= l) {
            l = std::max(l, a.fMax);
            a.NextRun();
          } else if (b.s == m && b.fMin <= l) {
            l = std::max(l, b.fMax);
            b.NextRun();
          } else {
            break;
          }
        }
        if (h < l) run(m, h, l - h);
      }
      // The first line has been written, so c - 1 repeats remain, and both readers jump past the
      // lines covered. Where only one reader is on line m, its lines go out one at a time and the
      // builder merges them.
      if (both && c >= 2) {
        repeat(c - 1);
        a.SkipTo(m + c);
        b.SkipTo(m + c);
      }
    }
  });
}

Polygon Intersection(Polygon pa, Polygon pb) {
  if (pa == nullptr || pb == nullptr) return nullptr;
  return Build([&](RunProc run, RepeatProc repeat) {
    Reader a(pa), b(pb);
    for (;;) {
      // Lines that only one polygon has cannot contribute, so the reader that is behind jumps to
      // the other's line. An exhausted reader has s INT_MAX, which drives the other to its end
      // too.
      if (a.s < b.s) a.SkipTo(b.s);
      else if (b.s < a.s) b.SkipTo(a.s);
      if (a.done || b.done) break;
      if (a.s != b.s) continue;
      const INT s = a.s;
      const INT c = std::min(a.linesLeft, b.linesLeft);
      bool any = false;
      while (a.s == s && b.s == s) {
        const INT f1 = std::max(a.fMin, b.fMin), f2 = std::min(a.fMax, b.fMax);
        if (f1 < f2) {
          run(s, f1, f2 - f1);
          any = true;
        }
        // The run that ends first can meet nothing further on this line, so it is the one to
        // advance. With 0 to 5 against 3 to 8, the output is 3 to 5, then a moves on while b stays
        // for a's next run.
        if (a.fMax == f2) a.NextRun();
        else b.NextRun();
      }
      // Repeating is valid only if this line produced a run; otherwise the builder would stretch
      // an earlier row. Without output, the lines are simply walked one by one.
      if (any && c != 1) {
        repeat(c - 1);
        a.SkipTo(s + c);
        b.SkipTo(s + c);
      }
    }
  });
}

// Builds the complement of b, clipped to the bounding box of a, and intersects it with a. For a
// from (0, 0) to (10, 10) and b from (2, 3) to (4, 5), the complement is (0, 0) to (2, 10), (2, 0)
// to (4, 3), (2, 5) to (4, 10) and (4, 0) to (10, 10). The operands keep their nodes.
Polygon Difference(Polygon a, Polygon b) {
  if (a == nullptr) return nullptr;
  const SFBox bb = BoundingBox(a);
  const SFBox bbb = b == nullptr ? bb : BoundingBox(b);
  // The frame covers both polygons, so no box of b starts before prevEnd or f0 merely because it
  // lies outside a.
  const INT s0 = std::min(bb.min.s, bbb.min.s), s1 = std::max(bb.max.s, bbb.max.s);
  const INT f0 = std::min(bb.min.f, bbb.min.f), f1 = std::max(bb.max.f, bbb.max.f);
  ListWriter w;
  // Gaps of zero width or height, and parts outside a's bounding box, vanish here.
  auto emit = [&](INT sa, INT fa, INT sb, INT fb) {
    SFBox r = SF::Intersect({{sa, fa}, {sb, fb}}, bb);
    if (SF::Nonempty(r)) w.Append(r);
  };
  INT prevEnd = s0;
  for (Node *n = b; n != nullptr;) {
    const INT bs = n->box.min.s, be = n->box.max.s;
    if (bs < prevEnd) ZM_RaiseUnnamedError();
    emit(prevEnd, f0, bs, f1);
    INT f = f0;
    // Walks one band of b and emits the gap to the left of each box; the emit after the loop
    // covers what is right of the last one.
    for (; n != nullptr && n->box.min.s == bs; n = n->link) {
      if (n->box.max.s != be || n->box.min.f < f) ZM_RaiseUnnamedError();
      emit(bs, f, be, n->box.min.f);
      f = n->box.max.f;
    }
    emit(bs, f, be, f1);
    prevEnd = be;
  }
  emit(prevEnd, f0, s1, f1);
  Node *complement = w.Finish();
  // A single box is its own bounding box, so the clipped complement is already the answer.
  if (IsOneBox(a)) return complement;
  Node *r = Intersection(a, complement);
  Free(complement);
  return r;
}

// Works in place, so every holder of these nodes sees the move. Displacing all boxes by the same
// amount keeps their order.
void Shift(Polygon p, SFVec d) {
  for (; p != nullptr; p = p->link) p->box = SF::Displace(p->box, d);
}

Polygon Canonicalize(Polygon list) {
  INT n = 0;
  for (Node *p = list; p != nullptr && n < kChunk; p = p->link) n++;
  // Long lists are halved and the halves united, which keeps most unions small. Below eight boxes,
  // they are added one at a time.
  if (n >= kChunk) {
    // Split after the middle node: one pointer at half speed.
    Node *slow = list, *fast = list->link;
    while (fast != nullptr && fast->link != nullptr) {
      slow = slow->link;
      fast = fast->link->link;
    }
    Node *second = slow->link;
    slow->link = nullptr;
    Node *x = Canonicalize(list), *y = Canonicalize(second);
    Node *u = Union(x, y);
    Free(x);
    Free(y);
    return u;
  }
  Node *r = nullptr;
  while (list != nullptr) {
    Node *one = list;
    list = list->link;
    one->link = nullptr;
    // Empty boxes are dropped before Union, whose readers expect at least one line in each band.
    if (SF::Empty(one->box)) {
      Free(one);
      continue;
    }
    // A single nonempty box is canonical by itself, so Union can take it as an operand. Union
    // builds new nodes, hence both inputs are freed.
    Node *u = Union(r, one);
    Free(r);
    Free(one);
    r = u;
  }
  return r;
}

Polygon CreateFromBoxes(BoxGenerator boxes) {
  ListWriter w;
  boxes([&](SFBox b) {
    if (SF::Nonempty(b)) w.Append(b);
  });
  Node *list = w.Finish();
  // Boxes that already arrive in canonical order are returned as they stand, without the cost of
  // the unions.
  if (!ZM::Catches(NotCanonical, [&] { Validate(list); })) return list;
  return Canonicalize(list);
}

SFBox BoundingBox(Polygon p) {
  // The empty polygon gives a zero box at the origin, which a caller cannot tell from a position
  // by itself.
  if (p == nullptr) return {{0, 0}, {0, 0}};
  SFBox r = p->box;
  for (p = p->link; p != nullptr; p = p->link) {
    r.min = SF::Min(r.min, p->box.min);
    r.max = SF::Max(r.max, p->box.max);
  }
  return r;
}

INT CountBoxes(Polygon p) {
  INT n = 0;
  for (; p != nullptr; p = p->link) n++;
  return n;
}

INT CountRuns(Polygon p) {
  INT n = 0;
  for (; p != nullptr; p = p->link) n += p->box.max.s - p->box.min.s;
  return n;
}

void Map(Polygon p, BoxAction action, BOOL runs) {
  if (!runs) {
    for (; p != nullptr; p = p->link) action(p->box);
    return;
  }
  while (p != nullptr) {
    Node *band = p;
    Node *end = p;
    while (end != nullptr && end->box.min.s == band->box.min.s) end = end->link;
    // Goes line by line through the whole band, so that runs of side-by-side boxes alternate in
    // scan order instead of each box being finished first.
    for (INT s = band->box.min.s; s < band->box.max.s; s++)
      for (Node *n = band; n != end; n = n->link) action({{s, n->box.min.f}, {s + 1, n->box.max.f}});
    p = end;
  }
}

void Clip(Polygon p, SFBox c, BoxAction action, BOOL runs) {
  if (!runs) {
    for (; p != nullptr; p = p->link) {
      if (p->box.max.s <= c.min.s) continue;
      // Bands come in increasing s, so nothing after this one can reach the clip box.
      if (p->box.min.s >= c.max.s) break;
      SFBox r = SF::Intersect(p->box, c);
      if (SF::Nonempty(r)) action(r);
    }
    return;
  }
  while (p != nullptr) {
    Node *band = p;
    Node *end = p;
    while (end != nullptr && end->box.min.s == band->box.min.s) end = end->link;
    p = end;
    if (band->box.max.s <= c.min.s) continue;
    if (band->box.min.s >= c.max.s) break;
    const INT s0 = std::max(band->box.min.s, c.min.s), s1 = std::min(band->box.max.s, c.max.s);
    for (INT s = s0; s < s1; s++) {
      for (Node *n = band; n != end; n = n->link) {
        if (n->box.max.f <= c.min.f) continue;
        if (n->box.min.f >= c.max.f) break;
        action({{s, std::max(n->box.min.f, c.min.f)}, {s + 1, std::min(n->box.max.f, c.max.f)}});
      }
    }
  }
}

BOOL Equal(Polygon a, Polygon b) {
  // Stops as soon as both pointers agree, be it at NIL or at a shared tail. The comparison is box
  // by box, so the same area cut into different boxes is not equal.
  for (; a != b; a = a->link, b = b->link) {
    if (a == nullptr || b == nullptr) return false;
    const SFBox &x = a->box, &y = b->box;
    if (!SF::Eq(x.min, y.min) || !SF::Eq(x.max, y.max)) return false;
  }
  return true;
}

INT IsVisible(Polygon mask, Polygon clipper) {
  if (mask == nullptr || clipper == nullptr) return 2;
  // The single-box case is settled by arithmetic, without taking any nodes.
  if (IsOneBox(mask) && IsOneBox(clipper)) {
    SFBox r = SF::Intersect(mask->box, clipper->box);
    if (SF::Empty(r)) return 2;
    return SF::Eq(r.min, mask->box.min) && SF::Eq(r.max, mask->box.max) ? 0 : 1;
  }
  Node *i = Intersection(mask, clipper);
  INT result = i == nullptr ? 2 : Equal(i, mask) ? 0 : 1;
  Free(i);
  return result;
}

void ClipBoxToMask(SFBox box, Polygon mask, BoxAction action) {
  if (SF::Empty(box)) return;
  for (; mask != nullptr; mask = mask->link) {
    SFBox r = SF::Intersect(box, mask->box);
    if (SF::Nonempty(r)) action(r);
  }
}

// Only the nodes of a are taken over; b still belongs to the caller, so the two must not share
// nodes.
Polygon DestructiveUnion(Polygon a, Polygon b) {
  Node *u = Union(a, b);
  Free(a);
  return u;
}

Polygon DestructiveIntersection(Polygon a, Polygon b) {
  if (a == nullptr || b == nullptr) return nullptr;
  if (IsOneBox(b)) return DestructiveClip(a, b->box);
  Node *r = Intersection(a, b);
  Free(a);
  return r;
}

// Shrinks the boxes in place and relinks the survivors in their old order, so no node is
// allocated. The dropped nodes are collected first and freed in one call, which takes the lock
// once.
Polygon DestructiveClip(Polygon a, SFBox box) {
  Node *first = nullptr, *last = nullptr, *dropped = nullptr;
  while (a != nullptr) {
    Node *n = a;
    a = a->link;
    n->box = SF::Intersect(n->box, box);
    if (SF::Nonempty(n->box)) {
      n->link = nullptr;
      if (last == nullptr) first = n;
      else last->link = n;
      last = n;
    } else {
      n->link = dropped;
      dropped = n;
    }
  }
  Free(dropped);
  return first;
}

Polygon DestructiveDifference(Polygon a, Polygon b) {
  Node *d = Difference(a, b);
  if (d != a) Free(a);
  return d;
}

INT FreeNodes() {
  ZM::MonitorGuard g(lock);
  return freeCount;
}

}  // namespace ImagerManhattan

void ZM_install_ImagerManhattanImpl() {
  ZM::DeclareProgram("ImagerManhattanImpl", {"ImagerManhattan"});
}
void ZM_run_ImagerManhattanImpl() {}
