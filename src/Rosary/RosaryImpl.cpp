// Rosaries: runs, concatenations and objects, joined into balanced trees by
// a stack of partial trees (CatSegments) or a binary counter of runs
// (FromRuns).

#include "Rosary.h"

#include <cstdint>

#include "ZMDeclare.h"

namespace Rosary {

namespace {

// Kept in 64 bits so that sums of two INT sizes can be compared with it without overflowing.
constexpr int64_t kMaxSize = 2147483647;
constexpr int kStackSize = 55;
constexpr int kSlots = 49;

// A range that does not lie within its base.
ZM::Error RangeError{"Rosary.RangeError"};

// Entry h is the least size at which a tree of height h still counts as balanced.
struct MinSizes {
  INT m[kMaxHeight];
};
// Fibonacci numbers from 0, 1, 2 on: 3, 5, 8 for heights 3, 4, 5. The sum is taken in 64 bits and
// capped, since from height 46 on it exceeds the largest INT.
constexpr MinSizes MakeMinSizes() {
  MinSizes t{};
  t.m[0] = 0;
  t.m[1] = 1;
  t.m[2] = 2;
  for (int h = 3; h < kMaxHeight; h++) {
    int64_t v = int64_t(t.m[h - 1]) + t.m[h - 2];
    t.m[h] = v > kMaxSize ? INT(kMaxSize) : INT(v);
  }
  return t;
}
constexpr MinSizes kMinSizes = MakeMinSizes();
static_assert(kMinSizes.m[46] == kMaxSize && kMinSizes.m[45] < kMaxSize);

[[noreturn]] void Bounds() { ZM_RaiseBoundsFault(); }

ROSARY NewRun(REF item, INT repeat) {
  ROSARY r = ZM::New<RosaryRep>();
  r->size = repeat;
  r->height = 1;
  r->kind = Kind::run;
  r->item = item;
  return r;
}

// Joins two trees under a new node without copying or rebalancing them. Both must be non-nil; a
// sum of sizes beyond INT or a height above kMaxHeight raises the bounds fault.
ROSARY LazyConcat(ROSARY a, ROSARY b) {
  int64_t size = int64_t(a->size) + b->size;
  INT height = (a->height > b->height ? a->height : b->height) + 1;
  if (size > kMaxSize || height > kMaxHeight) Bounds();
  ROSARY r = ZM::New<RosaryRep>();
  r->size = INT(size);
  r->height = height;
  r->kind = Kind::concat;
  r->base = a;
  r->rest = b;
  return r;
}

// A segment clipped to its base.
Segment Clip(Segment s) {
  // A start past the end gives a negative size: start 12 in a base of 10 yields -2. It is kept
  // negative on purpose of the later CheckRange, which rejects it; a negative start also passes
  // through here unchanged.
  int64_t avail = s.base == nullptr ? 0 : int64_t(s.base->size) - s.start;
  if (int64_t(s.size) > avail) s.size = INT(avail < INT32_MIN ? INT32_MIN : avail);
  return s;
}

// Nil counts as size 0. The sum is 64 bits wide because start + size can exceed INT.
void CheckRange(ROSARY base, INT start, INT size) {
  if (start < 0 || size < 0 || int64_t(start) + size > (base == nullptr ? 0 : base->size)) ZM::Raise(RangeError);
}

// Tells whether a whole tree can be adopted as it stands. It looks at the top node only: the size
// must reach the minimum for the height (height 5 needs 8 items) and the children's heights may
// differ by at most 3. The height test also keeps the table index in range.
bool Balanced(ROSARY base, INT start, INT size) {
  if (base == nullptr || start != 0 || size != base->size || base->height >= kMaxHeight) return false;
  if (base->size < kMinSizes.m[base->height]) return false;
  if (base->kind == Kind::concat) {
    if (base->base == nullptr || base->rest == nullptr) return false;
    INT d = base->base->height - base->rest->height;
    if (d <= -4 || d >= 4) return false;
  }
  return true;
}

// ---- CatSegments' builder ----
struct Builder {
  // Partial trees in sequence order, the earliest at the bottom. Every join must therefore put the
  // lower entry on the left.
  ROSARY stack[kStackSize];
  int n = 0;
  // Nil is a legal item, so only the count tells whether a run is waiting.
  REF pendingItem = nullptr;
  INT pendingCount = 0;  // > 0: a run is pending

  ROSARY Top() { return stack[n - 1]; }
  ROSARY Pop() { return stack[--n]; }
  void RawPush(ROSARY r) {
    if (n >= kStackSize) Bounds();
    stack[n++] = r;
  }
  // Joins the top entries until the top is at least h high or one entry is left. The joined tree
  // is taller than its parts, so the entries below are collapsed to its height before it goes
  // back.
  void Collapse(INT h) {
    while (n >= 2 && Top()->height < h) {
      ROSARY upper = Pop();
      ROSARY lower = Pop();
      ROSARY t = LazyConcat(lower, upper);
      Collapse(t->height);
      RawPush(t);
    }
  }
  // Adds a tree after everything on the stack. With heights 4, 2, 1 and a node of height 3,
  // Collapse leaves 4, 3; the loop then joins the node with 3 and the result with 4, leaving one
  // tree of height 5.
  void Push(ROSARY node) {
    Collapse(node->height);
    while (n > 0 && node->height >= Top()->height) node = LazyConcat(Pop(), node);
    RawPush(node);
  }
  // The pending run precedes whatever comes next, so it has to be pushed before any other tree.
  void Flush() {
    if (pendingCount > 0) Push(NewRun(pendingItem, pendingCount));
    pendingCount = 0;
    pendingItem = nullptr;
  }
  // Collects neighbouring runs of one item. A whole run already on top of the stack is taken back
  // first: after x three times, another four of x make a pending run of 7 instead of a second
  // node.
  void SaveRun(ROSARY run, INT start, INT size) {
    if (pendingCount == 0 && n > 0 && Top()->kind == Kind::run && Top()->item == run->item) {
      ROSARY t = Pop();
      pendingItem = t->item;
      pendingCount = t->size;
    }
    if (pendingCount > 0 && pendingItem == run->item) {
      if (int64_t(pendingCount) + size > kMaxSize) Bounds();
      pendingCount += size;
      return;
    }
    Flush();
    // A complete run is shared as it is; a partial one waits as pending, because the next piece
    // may extend it.
    if (start == 0 && size == run->size) {
      Push(run);
    } else {
      pendingItem = run->item;
      pendingCount = size;
    }
  }
  // Empty rosaries vanish. Runs go through SaveRun so that they can merge, while larger trees are
  // pushed whole and their edge runs stay unmerged.
  void SaveWhole(ROSARY r) {
    if (r == nullptr || r->size == 0) return;
    if (r->kind == Kind::run) {
      SaveRun(r, 0, r->size);
      return;
    }
    Flush();
    Push(r);
  }
  // Adopts balanced whole trees and takes the others apart down to runs and objects. With test
  // false even balanced trees are taken apart. Size 0 returns before the base is touched; a nil
  // base with a larger size fails in CheckRange.
  void Walk(ROSARY base, INT start, INT size, bool test) {
    if (test && Balanced(base, start, size)) {
      SaveWhole(base);
      return;
    }
    if (size == 0) return;
    CheckRange(base, start, size);
    switch (base->kind) {
      case Kind::concat: {
        ROSARY b = base->base;
        INT bs = b == nullptr ? 0 : b->size;
        // Splits the range at the border between the children. For children of 100 items each,
        // start 90 and size 20: end is 110, the left gets 10 items from 90 and the right 10 from
        // 0.
        int64_t end = int64_t(start) + size;
        if (start < bs) Walk(b, start, INT((end < bs ? end : bs) - start), test);
        if (end > bs) {
          INT from = start > bs ? start - bs : 0;
          Walk(base->rest, from, INT(end - bs - from), test);
        }
        return;
      }
      case Kind::object: {
        ROSARY sub = base->substr(base, start, size);
        // An answer of another length would shift all later items, so it raises Error.
        if (Size(sub) != size) ZM::Raise(Error);
        SaveWhole(sub);
        return;
      }
      case Kind::run:
        SaveRun(base, start, size);
        return;
    }
    ZM::Raise(Error);
  }
  // Joins what is left from the top down, so later trees end up on the right. Nothing saved gives
  // nil.
  ROSARY Finish() {
    Flush();
    while (n > 1) {
      ROSARY top = Pop();
      ROSARY second = Pop();
      RawPush(LazyConcat(second, top));
    }
    return n == 0 ? nullptr : stack[0];
  }
};

// ---- FromRuns' builder ----
struct Counter {
  // Slot i is nil or a tree of 2^i runs with height i + 1. Higher slots hold earlier runs.
  ROSARY slots[kSlots] = {};
  REF pendingItem = nullptr;
  INT pendingCount = 0;

  // Works like a carry in binary addition: with slots 0 and 1 full, a new run is joined with each
  // in turn and the tree of four lands in slot 2. The slot's content is older, so it goes on the
  // left.
  void Add(ROSARY node) {
    for (int i = 0; i < kSlots; i++) {
      if (slots[i] == nullptr) {
        slots[i] = node;
        return;
      }
      node = LazyConcat(slots[i], node);
      slots[i] = nullptr;
    }
    Bounds();
  }
  void Flush() {
    if (pendingCount > 0) Add(NewRun(pendingItem, pendingCount));
    pendingCount = 0;
  }
  void Run(REF item, INT repeat) {
    // Empty runs are dropped before the comparison, so they do not separate two runs of the same
    // item.
    if (repeat <= 0) return;
    if (pendingCount > 0 && item == pendingItem) {
      if (int64_t(pendingCount) + repeat > kMaxSize) Bounds();
      pendingCount += repeat;
      return;
    }
    Flush();
    pendingItem = item;
    pendingCount = repeat;
  }
  // Goes from the latest runs to the earliest, hence each slot is put to the left of the result so
  // far. Five runs give slot 2 (the first four) joined with slot 0 (the fifth).
  ROSARY Finish() {
    Flush();
    ROSARY result = nullptr;
    for (int i = 0; i < kSlots; i++)
      if (slots[i] != nullptr) result = result == nullptr ? slots[i] : LazyConcat(slots[i], result);
    return result;
  }
};

// The descent of Fetch, FetchRun and FetchContainingRun.
struct Found {
  REF item;
  int64_t start, end;  // absolute run range
};
Found Descend(ROSARY r, INT index) {
  // Only the upper end is checked. A negative index goes left at every concatenation and so ends
  // in the leftmost leaf. For nil, index 0 fails here, but -1 passes and raises Error in the loop.
  if (index > Size(r) - 1) Bounds();
  int64_t offset = 0;
  int64_t i = index;
  for (;;) {
    if (r == nullptr) ZM::Raise(Error);
    switch (r->kind) {
      case Kind::concat: {
        INT bs = Size(r->base);
        if (i < bs) {
          r = r->base;
        } else {
          i -= bs;
          offset += bs;
          r = r->rest;
        }
        continue;
      }
      case Kind::run:
        return {r->item, offset, offset + r->size};
      case Kind::object: {
        // The object answers in positions of its own, so the offset of the node is added to both
        // ends.
        RunInfo ri = r->fetchContainingRun(r, INT(i));
        return {ri.item, offset + ri.runStart, offset + ri.runEnd};
      }
    }
    ZM::Raise(Error);
  }
}

// Walks the clipped segment run piece by run piece; each(item, count) answers
// TRUE to stop.
template <class Each>
BOOL WalkPieces(Segment s, Each &&each) {
  s = Clip(s);
  // A start equal to the size leaves nothing to visit and is fine; a start past the end was
  // clipped to a negative size and raises RangeError.
  if (s.size <= 0) {
    if (s.size < 0 || s.start < 0) CheckRange(s.base, s.start, s.size);
    return false;
  }
  CheckRange(s.base, s.start, s.size);
  // Right children still to be visited, the nearest on top. A descent adds at most one for each
  // level.
  ROSARY pending[kMaxHeight + 1];
  int np = 0;
  ROSARY node = s.base;
  int64_t start = s.start;
  int64_t remaining = s.size;
  for (;;) {
    if (node == nullptr) ZM::Raise(Error);
    switch (node->kind) {
      case Kind::concat: {
        INT bs = Size(node->base);
        if (start < bs) {
          // The right child is kept only if the segment reaches into it. For two runs of 4, start
          // 2 and size 4: 2 + 4 > 4, so 2 items come from the left and 2 from the right.
          if (start + remaining > bs) {
            if (np > kMaxHeight) Bounds();
            pending[np++] = node->rest;
          }
          node = node->base;
        } else {
          start -= bs;
          node = node->rest;
        }
        continue;
      }
      case Kind::run: {
        int64_t k = node->size - start;
        if (k > remaining) k = remaining;
        remaining -= k;
        if (k > 0 && each(node->item, INT(k))) return true;
        break;
      }
      case Kind::object: {
        int64_t k = node->size - start;
        if (k > remaining) k = remaining;
        bool stopped = false;
        int64_t left = k;
        // Trims each reported run to what is still wanted and asks the object to stop once nothing
        // is left. Since mapRuns may thus answer TRUE without the caller having stopped, its
        // answer is ignored and the flag decides.
        auto runAction = [&](REF item, INT repeat) -> BOOL {
          int64_t c = repeat < left ? repeat : left;
          if (c <= 0) return true;
          left -= c;
          if (each(item, INT(c))) {
            stopped = true;
            return true;
          }
          return left == 0;
        };
        node->mapRuns(Segment{node, INT(start), INT(k)}, RunActionProc(runAction));
        remaining -= k;
        if (stopped) return true;
        break;
      }
      default:
        ZM::Raise(Error);
    }
    if (remaining == 0 || np == 0) return false;
    node = pending[--np];
    // Only the first leaf can be entered in its middle.
    start = 0;
  }
}

BOOL DefaultMapRuns(Segment s, RunActionProc action) {
  s = Clip(s);
  int64_t pos = s.start, end = int64_t(s.start) + s.size;
  while (pos < end) {
    RunInfo ri = s.base->fetchContainingRun(s.base, INT(pos));
    int64_t stop = ri.runEnd < end ? ri.runEnd : end;
    // A run that does not end past pos would keep the loop from advancing.
    if (stop <= pos) ZM::Raise(Error);
    if (action(ri.item, INT(stop - pos))) return true;
    pos = stop;
  }
  return false;
}

// The result consists of runs and concatenations only, so reading it no longer calls the object's
// procedures.
ROSARY DefaultSubstr(ROSARY node, INT start, INT length) {
  return FromRuns([&](Rope::ProcRef<void(REF, INT)> q) {
    MapRuns(Segment{node, start, length}, [&](REF item, INT repeat) -> BOOL {
      q(item, repeat);
      return false;
    });
  });
}

}  // namespace

INT MinSizeForHeight(INT height) {
  // Height 48 is allowed for a node but has no table entry, so it raises the fault too.
  if (height < 0 || height >= kMaxHeight) Bounds();
  return kMinSizes.m[height];
}

INT Size(ROSARY r) { return r == nullptr ? 0 : r->size; }

REF Fetch(ROSARY r, INT index) { return Descend(r, index).item; }

FetchRunResult FetchRun(ROSARY r, INT index) {
  Found f = Descend(r, index);
  // Counted from the index itself, so a negative one adds to it: -2 in a first run of 4 gives 6.
  return {f.item, INT(f.end - index)};
}

RunInfo FetchContainingRun(ROSARY r, INT index) {
  Found f = Descend(r, index);
  return {f.item, INT(f.start), INT(f.end)};
}

ROSARY FromItem(REF item, INT repeat) {
  // Zero is accepted and gives a node of size 0, which is empty but not nil.
  if (repeat < 0) Bounds();
  return NewRun(item, repeat);
}

ROSARY Substr(ROSARY r, INT start, INT length) {
  Segment s = Clip(Segment{r, start, length});
  if (r == nullptr) return nullptr;
  // The whole rosary is returned itself, without a new node.
  if (s.start == 0 && s.size == r->size) return r;
  return CatSegments(s, Segment{nullptr, 0, 0}, Segment{nullptr, 0, 0});
}

ROSARY Concat(ROSARY r1, ROSARY r2) {
  if (r1 == nullptr) return r2;
  if (r2 == nullptr) return r1;
  INT d = r1->height - r2->height;
  // The quick path: one new node, with equal neighbouring runs left apart. Heights that differ by
  // 4 or more, or reach 47, go through the builder instead.
  if (r1->height < 47 && r2->height < 47 && d >= -3 && d <= 3) return LazyConcat(r1, r2);
  return CatSegments(Segment{r1, 0, kMaxSize}, Segment{r2, 0, kMaxSize}, Segment{nullptr, 0, 0});
}

ROSARY Cat(ROSARY r1, ROSARY r2, ROSARY r3, ROSARY r4, ROSARY r5) {
  return Concat(Concat(r1, r2), Concat(Concat(r3, r4), r5));
}

ROSARY CatSegments(Segment s1, Segment s2, Segment s3) {
  Segment segs[3] = {Clip(s1), Clip(s2), Clip(s3)};
  int64_t total = 0;
  // Negative sizes count as nothing here; Walk rejects them later.
  for (const Segment &s : segs) total += s.size > 0 ? s.size : 0;
  if (total > kMaxSize) Bounds();
  Builder b;
  for (const Segment &s : segs) {
    if (s.base == nullptr) {
      if (s.size != 0 || s.start != 0) CheckRange(nullptr, s.start, s.size);
      continue;
    }
    // Trees of height 47 or more are not adopted whole but rebuilt from their leaves, which brings
    // the height down.
    b.Walk(s.base, s.start, s.size, s.base->height < 47);
  }
  return b.Finish();
}

ROSARY FromRuns(Rope::ProcRef<void(Rope::ProcRef<void(REF item, INT repeat)> q)> generator) {
  Counter c;
  // The procedure refers to the local counter, so the generator must not keep it for use after
  // returning.
  generator([&](REF item, INT repeat) { c.Run(item, repeat); });
  return c.Finish();
}

ROSARY FromProc(INT size, Rope::ProcRef<REF()> proc) {
  return FromRuns([&](Rope::ProcRef<void(REF, INT)> q) {
    for (INT i = 0; i < size; i++) q(proc(), 1);
  });
}

ROSARY FromList(List::LIST list) {
  return FromRuns([&](Rope::ProcRef<void(REF, INT)> q) {
    for (List::LIST l = list; l != nullptr; l = l->rest) q(l->first, 1);
  });
}

// Makes one cell per item, not per run, so long runs cost as many cells as their length. The tail
// pointer keeps the order without walking the list again.
List::LIST ToList(ROSARY r) {
  List::LIST head = nullptr, tail = nullptr;
  Map(Segment{r, 0, kMaxSize}, [&](REF item) -> BOOL {
    List::LIST c = List::Cons(item, nullptr);
    if (tail == nullptr) head = c;
    else tail->rest = c;
    tail = c;
    return false;
  });
  return head;
}

BOOL Map(Segment segment, ActionProc action) {
  return WalkPieces(segment, [&](REF item, INT count) -> BOOL {
    for (INT i = 0; i < count; i++)
      if (action(item)) return true;
    return false;
  });
}

BOOL MapRuns(Segment segment, RunActionProc action) {
  return WalkPieces(segment, [&](REF item, INT count) -> BOOL { return action(item, count); });
}

Buffer FetchBuffer(ROSARY r, INT index, INT maxCount) {
  // An index equal to the size is legal and gives an empty buffer.
  if (index < 0 || index > Size(r)) Bounds();
  Buffer buf = ZM::New<BufferRep>();
  if (maxCount <= 0) return buf;
  WalkPieces(Segment{r, index, maxCount}, [&](REF item, INT count) -> BOOL {
    for (INT i = 0; i < count; i++) {
      // The fault depends on the items found, not on maxCount: 33 asked for at index 30 of 40
      // items stores only 10.
      if (buf->count >= kBufferSize) Bounds();
      buf->items[buf->count++] = item;
    }
    return false;
  });
  return buf;
}

ROSARY FromObject(INT size, REF data, FetchContainingRunProc fetchContainingRun, MapRunsProc mapRuns,
                  SubstrProc substr) {
  // The default procedures are built on fetchContainingRun, so it is the one that cannot be left
  // out.
  if (size < 0 || fetchContainingRun == nullptr) Bounds();
  ROSARY r = ZM::New<RosaryRep>();
  r->size = size;
  r->height = 1;
  r->kind = Kind::object;
  r->data = data;
  r->fetchContainingRun = fetchContainingRun;
  r->mapRuns = mapRuns != nullptr ? mapRuns : &DefaultMapRuns;
  r->substr = substr != nullptr ? substr : &DefaultSubstr;
  return r;
}

}  // namespace Rosary

extern "C" void ZM_install_RosaryImpl() { ZM::DeclareProgram("RosaryImpl", {"Rosary"}); }
extern "C" void ZM_run_RosaryImpl() {}
