// Ropes: representation, construction and balancing.
#include "RopePackage.h"

#include <cstring>

#include "RopeImplPrivate.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace RopeImplPrivate {
// The type given to texts and nodes allocated here. StartModule sets it, so no rope can be built
// before the module has run.
ZM_TypeIndex ropeType;
// A REF TEXT has the layout of a flat rope but its own type, so that the two can be told apart at
// run time.
ZM_TypeIndex refTextType;
}  // namespace RopeImplPrivate

namespace Rope {

using namespace RopeImplPrivate;
[[noreturn]] inline void RaiseBoundsFault() { ZM_RaiseBoundsFault(); }
[[noreturn]] inline void RaiseArithmeticFault() { ZM_RaiseArithmeticFault(); }

namespace {

// A part outside its rope while balancing: cannot arise from well-formed nodes.
ZM::Error BadPart{"RopeImpl.BadPart"};

constexpr INT kFlatLimit = 24;     // results this short are copied flat
constexpr INT kFoldLimit = 12;     // Concat folds a neighbour piece this short
constexpr INT kBalanceDepth = 42;  // deeper new nodes are rebalanced
constexpr INT kKeepDepth = 43;     // NewBalance keeps balanced parts up to this depth
// Push raises a bounds fault when a balancing stack holds this many ropes.
constexpr INT kStackSize = 49;
// The length has 15 bits in the header; bit 31 must stay 0, and so must bit 15, which would turn a
// text into a node.
constexpr INT kMaxText = 32767;
// The depth field has 13 bits.
constexpr INT kMaxDepth = 8191;

TEXT *emptyText;   // the shared empty rope
// Filled on demand by FromChar. Sharing one text per character is possible because ropes are
// immutable.
ROPE charCache[256];
// Indexed by depth: the least size at which a tree of that depth counts as balanced.
INT minSizeForHeight[42];
bool minSizeMade;

// Client data of a constant rope. It holds no references, so it is allocated untraced.
struct ConstantRecord {
  CHAR c;
  INT size;
};
ZM_TypeIndex constantType;

[[noreturn]] void RaiseNoRope() { ZM::Raise(NoRope); }

// The cast serves all four kinds, because each node struct begins with header and size. A new kind
// must keep that order.
inline INT SizeOf(ROPE r) {
  if (r == nullptr) return 0;
  if (!IsNode(r)) return TextLength(r);
  return reinterpret_cast<const SubstrNode *>(r)->size;
}

// Checks the header of a rope met inside a tree.
inline void CheckHeader(ROPE r) {
  if (r == nullptr || (r->header & 0x80000000u) != 0) RaiseNoRope();
}

// A depth above 8191 would spill into bit 15 and beyond, hence the fault. A concat of depth 3 gets
// 0x8000 + 12 + 1 = 0x800D.
uint32_t NodeHeader(NodeKind kind, INT depth) {
  if (depth > kMaxDepth) RaiseBoundsFault();
  return 0x8000u | (static_cast<uint32_t>(depth) << 2) | static_cast<uint32_t>(kind);
}

template <class N>
N *NewNode(NodeKind kind, INT depth) {
  // Computed first, so that a depth fault is raised before anything is allocated.
  uint32_t header = NodeHeader(kind, depth);
  auto *n = static_cast<N *>(ZM_NewObject(sizeof(N), ropeType));
  n->header = header;
  return n;
}

// The character area is rounded up to whole words: 5 characters take 4 + 8 = 12 bytes. Length and
// maxLength are both set to the size, and the caller must fill the characters before handing the
// text out as a rope.
TEXT *AllocText(INT size) {
  if (size < 0 || size > kMaxText) RaiseBoundsFault();
  size_t bytes = 4 + ((static_cast<size_t>(size) + 3) & ~size_t{3});
  auto *t = static_cast<TEXT *>(ZM_NewUntracedObject(bytes, ropeType));
  t->length = static_cast<uint16_t>(size);
  t->maxLength = static_cast<uint16_t>(size);
  return t;
}

// Fills the table like a Fibonacci sequence: 0, 1, 25, 26, 51, 77 and so on. The 25 is the
// smallest size for which SafeConcat makes a node, one above kFlatLimit. Sums are formed in 64
// bits and capped; the cap takes effect at depth 41.
void MakeMinSizeForHeight() {
  if (minSizeMade) return;
  minSizeForHeight[0] = 0;
  minSizeForHeight[1] = 1;
  minSizeForHeight[2] = 25;
  for (int i = 3; i < 42; i++) {
    int64_t sum = int64_t{minSizeForHeight[i - 1]} + minSizeForHeight[i - 2];
    minSizeForHeight[i] = sum > 2147483647 ? 2147483647 : static_cast<INT>(sum);
  }
  minSizeMade = true;
}

// --- balancing ---------------------------------------------------------

ROPE SafeConcat(ROPE base, ROPE rest, bool balance);
ROPE NewBalance(ROPE r);

// The characters from start up to but not including end.
struct Part {
  ROPE rope;
  INT start;
  INT end;
};

// Rebuilds a tree from its parts, taken from left to right. The stack holds the text so far with
// the leftmost piece at the bottom, and while parts are being saved depths strictly decrease
// towards the top. Joining therefore must put the lower entry on the left.
struct Balancer {
  ROPE stack[kStackSize];
  int n = 0;

  ROPE Top() const { return stack[n - 1]; }
  void Push(ROPE r) {
    if (n == kStackSize) RaiseBoundsFault();
    stack[n++] = r;
  }
  ROPE Pop() { return stack[--n]; }

  // Joins x with entries that are no deeper than it before pushing, which restores the decreasing
  // depths.
  void Build(ROPE x) {
    while (n > 0 && DepthOf(Top()) <= DepthOf(x)) x = SafeConcat(Pop(), x, false);
    Push(x);
  }
  // Joins shallow entries with each other before a part of depth e arrives, so that they do not
  // each add a level on top of it. Without folding, depths 5, 2, 1 with e = 4 become 5, 3 and then
  // 6.
  void Collapse(INT e) {
    while (n >= 2 && DepthOf(Top()) < e) {
      ROPE top = Pop();
      ROPE second = Pop();
      ROPE x = SafeConcat(second, top, false);
      Collapse(DepthOf(x));
      Build(x);
    }
  }
  // Empty parts are dropped here, so callers may pass them. The depth is taken again after each
  // join, because folding can make the result shallower than one more level.
  void SavePart(const Part &part) {
    if (part.end <= part.start) return;
    ROPE p = Substr(part.rope, part.start, part.end - part.start);
    INT e = DepthOf(p);
    Collapse(e);
    while (n > 0 && DepthOf(Top()) <= e) {
      p = SafeConcat(Top(), p, false);
      Pop();
      e = DepthOf(p);
    }
    Push(p);
  }
  // Tells whether a part can be kept as it stands. It must be a whole rope, less than 42 deep and
  // large enough for its depth: a tree of depth 5 needs 77 characters. Substr and replace nodes
  // are refused so that MapParts opens them.
  static bool PartIsBalanced(const Part &part) {
    ROPE r = part.rope;
    if (part.start != 0 || part.end != SizeOf(r)) return false;
    INT d = DepthOf(r);
    // This test also keeps d within the 42 entries of the table.
    if (d >= kBalanceDepth) return false;
    MakeMinSizeForHeight();
    if (SizeOf(r) < minSizeForHeight[d]) return false;
    if (r == nullptr || !IsNode(r)) return true;
    NodeKind k = KindOf(r);
    return k == NodeKind::concat || k == NodeKind::object;
  }
  // Walks a range of the tree in character order and saves the parts it finds. With filter set,
  // balanced subtrees are kept whole; otherwise the walk goes down to flat texts and object nodes.
  void MapParts(Part part, bool filter) {
    if (filter && PartIsBalanced(part)) {
      SavePart(part);
      return;
    }
    ROPE r = part.rope;
    if (part.start < 0 || part.end < part.start || part.end > SizeOf(r))
      ZM::Raise(BadPart);
    if (r == nullptr || !IsNode(r)) {
      SavePart(part);
      return;
    }
    CheckHeader(r);
    INT start = part.start, end = part.end;
    switch (KindOf(r)) {
      case NodeKind::substr: {
        auto *s = reinterpret_cast<const SubstrNode *>(r);
        MapParts({s->base, start + s->start, end + s->start}, filter);
        break;
      }
      case NodeKind::concat: {
        auto *c = reinterpret_cast<const ConcatNode *>(r);
        // Splits the range at pos. With pos 10, the range 4 to 15 becomes 4 to 10 of the left part
        // and 0 to 5 of the right.
        if (start < c->pos) MapParts({c->base, start, end < c->pos ? end : c->pos}, filter);
        if (c->pos < end) {
          INT s = start - c->pos;
          MapParts({c->rest, s > 0 ? s : 0, end - c->pos}, filter);
        }
        break;
      }
      case NodeKind::replace: {
        auto *x = reinterpret_cast<const ReplaceNode *>(r);
        // Up to three stretches, in order: base before the replacement, the replacement, and base
        // from oldPos on. With start 10, oldPos 14, newPos 30 and size 50, the range 5 to 40 gives
        // base 5 to 10, replace 0 to 20 and base 14 to 24.
        if (start < x->start) MapParts({x->base, start, end < x->start ? end : x->start}, filter);
        if (start < x->newPos && x->start < end) {
          INT s = start - x->start, e1 = end - x->start, e2 = x->newPos - x->start;
          MapParts({x->replace, s > 0 ? s : 0, e1 < e2 ? e1 : e2}, filter);
        }
        if (x->newPos < end) {
          INT s = start - x->newPos, e1 = end - x->newPos, e2 = x->size - x->newPos;
          MapParts({x->base, x->oldPos + (s > 0 ? s : 0), x->oldPos + (e1 < e2 ? e1 : e2)},
                   filter);
        }
        break;
      }
      case NodeKind::object:
        SavePart(part);
        break;
    }
  }
};

// Cuts the rope into parts and joins them into a shallower tree. Above depth 43 subtrees are not
// kept even if balanced, and the tree is taken apart completely.
ROPE NewBalance(ROPE r) {
  Balancer b;
  bool filter = DepthOf(r) <= kKeepDepth;
  b.MapParts({r, 0, SizeOf(r)}, filter);
  // The shallowest entries are on top, so joining from the right end puts small trees together
  // first. An empty rope leaves no entry and gives NIL.
  while (b.n >= 2) {
    ROPE top = b.Pop();
    ROPE second = b.Pop();
    b.Push(SafeConcat(second, top, false));
  }
  return b.n == 0 ? nullptr : b.stack[0];
}

// --- concatenation -----------------------------------------------------

ROPE SafeConcat(ROPE base, ROPE rest, bool balance) {
  if (rest == nullptr) return base;
  INT sizeBase = SizeOf(base);
  if (sizeBase == 0) return rest;
  INT sizeRest = SizeOf(rest);
  if (sizeRest == 0) return base;
  // The sum of two sizes can exceed 32 bits, so it is checked in 64.
  int64_t total64 = int64_t{sizeBase} + sizeRest;
  if (total64 > MaxLen) RaiseArithmeticFault();
  INT total = static_cast<INT>(total64);
  if (total <= kFlatLimit) {
    TEXT *t = AllocText(total);
    CopyChars(t->text, base, 0, sizeBase);
    CopyChars(t->text + sizeBase, rest, 0, sizeRest);
    return AsRope(t);
  }
  ROPE left = base, right = rest;
  INT pos = sizeBase;
  // Appending a short piece to a concat with a short right part joins the two short ones. With
  // 1000 + 5 characters and 10 more, the result is 1000 + 15, so repeated small appends do not add
  // a level each time. The split position stays the same.
  if (sizeRest < kFlatLimit && IsNode(base) && KindOf(base) == NodeKind::concat &&
      reinterpret_cast<const ConcatNode *>(base)->size -
              reinterpret_cast<const ConcatNode *>(base)->pos <
          kFoldLimit) {
    auto *b = reinterpret_cast<const ConcatNode *>(base);
    left = b->base;
    right = SafeConcat(b->rest, rest, false);
    pos = b->pos;
  } else if (sizeRest >= kFlatLimit && sizeBase < kFlatLimit && IsNode(rest) &&
             KindOf(rest) == NodeKind::concat &&
             reinterpret_cast<const ConcatNode *>(rest)->pos < kFoldLimit) {
    // The mirror case for a short piece in front: 6 characters before 8 + 1000 give 14 + 1000, and
    // the split moves to 14.
    auto *r = reinterpret_cast<const ConcatNode *>(rest);
    left = SafeConcat(base, r->base, false);
    right = r->rest;
    pos = sizeBase + r->pos;
  }
  INT dl = DepthOf(left), dr = DepthOf(right);
  INT depth = 1 + (dl > dr ? dl : dr);
  auto *c = NewNode<ConcatNode>(NodeKind::concat, depth);
  c->size = total;
  c->base = left;
  c->rest = right;
  c->pos = pos;
  if (balance && depth > kBalanceDepth) return NewBalance(reinterpret_cast<ROPE>(c));
  return reinterpret_cast<ROPE>(c);
}

// --- object ropes of one repeated character ---------------------------

CHAR ConstantFetch(void *data, INT) { return static_cast<ConstantRecord *>(data)->c; }

BOOL ConstantMap(void *data, INT start, INT len, ActionType action) {
  auto *k = static_cast<ConstantRecord *>(data);
  // Subtracting avoids the overflow that start + len would risk with a len of MaxLen. A start
  // beyond the size gives a negative count and no calls.
  INT n = k->size - start;
  if (len < n) n = len;
  for (INT i = 0; i < n; i++)
    if (action(k->c)) return true;
  return false;
}

// Copies the smaller of the block's count and what remains: from 39990 of 40000 with room for 100,
// it writes 10 and returns 10.
INT ConstantMove(UnsafeBlock block, void *data, INT start) {
  auto *k = static_cast<ConstantRecord *>(data);
  INT n = k->size - start;
  if (block.count < n) n = block.count;
  if (n <= 0) return 0;
  char *dst = block.base + block.startIndex;
  for (INT done = 0; done < n;) {
    INT run = n - done > 65535 ? 65535 : n - done;
    std::memset(dst + done, static_cast<unsigned char>(k->c), static_cast<size_t>(run));
    done += run;
  }
  return n;
}

// Collects pieces like a binary counter, so that many small puts give a shallow tree. A lower slot
// number holds earlier text. After puts a, b, c, slot 9 holds c and slot 8 holds ab; putting d
// carries through both and leaves abcd in slot 7.
struct FromRopesCollector {
  ROPE slots[10] = {};
  void Put(ROPE r) {
    for (int n = 9; n >= 0; n--) {
      if (slots[n] == nullptr) {
        slots[n] = r;
        return;
      }
      r = Concat(slots[n], r);
      slots[n] = nullptr;
    }
    // Reached when all ten slots were full; the joined rope is the earliest text and goes back
    // into slot 0.
    slots[0] = r;
  }
  ROPE Result() {
    ROPE result = nullptr;
    // Runs from the latest text to the earliest, putting older text in front each time.
    for (int i = 9; i >= 0; i--) result = Concat(slots[i], result);
    return result;
  }
};

}  // namespace


// --- the procedures of interface Rope that build ropes ------------------

TEXT *NewText(INT size) {
  if (size == 0) return emptyText;
  return AllocText(size);
}

// A range covering a whole flat text returns that same text without copying, and NIL stays NIL.
// Other ranges are copied, and one above 32767 characters raises a bounds fault in AllocText.
ROPE Flatten(ROPE base, INT start, INT len) {
  INT size = SizeOf(base);
  if (start < 0 || start > size) RaiseArithmeticFault();
  if (len > size - start) len = size - start;
  if (start == 0 && len == size) {
    if (base == nullptr) return nullptr;
    if (!IsNode(base)) return base;
  }
  if (len < 1) return AsRope(emptyText);
  TEXT *t = AllocText(len);
  CopyChars(t->text, base, start, len);
  return AsRope(t);
}

// Narrows the range to the deepest piece that contains all of it before making a node, so a
// substring of a substring refers directly to the underlying rope. Up to 24 characters are copied,
// and a whole rope is returned as it is.
ROPE Substr(ROPE base, INT start, INT len) {
  INT size = SizeOf(base);
  if (start < 0 || start > size) RaiseArithmeticFault();
  if (len < 1) return AsRope(emptyText);
  if (len > size - start) len = size - start;
  if (start == 0 && len == size) return base;
  if (len == 0) return AsRope(emptyText);
  if (len <= kFlatLimit) return Flatten(base, start, len);
  ROPE piece = base;
  for (;;) {
    CheckHeader(piece);
    if (!IsNode(piece) || KindOf(piece) == NodeKind::object) break;
    ROPE next = nullptr;
    bool descend = false;
    switch (KindOf(piece)) {
      case NodeKind::substr: {
        auto *s = reinterpret_cast<const SubstrNode *>(piece);
        start += s->start;
        next = s->base;
        descend = true;
        break;
      }
      case NodeKind::concat: {
        auto *c = reinterpret_cast<const ConcatNode *>(piece);
        // Positions become relative to the chosen part: with pos 100, start 120 continues at 20 in
        // the right part.
        if (start >= c->pos) {
          start -= c->pos;
          next = c->rest;
          descend = true;
        } else if (start + len <= c->pos) {
          next = c->base;
          descend = true;
        }
        break;
      }
      case NodeKind::replace: {
        auto *x = reinterpret_cast<const ReplaceNode *>(piece);
        if (start < x->start) {
          if (start + len <= x->start) {
            next = x->base;
            descend = true;
          }
        } else if (start < x->newPos) {
          if (start + len <= x->newPos) {
            start -= x->start;
            next = x->replace;
            descend = true;
          }
        } else {
          // Behind the replacement, positions shift back into base: with newPos 30 and oldPos 14,
          // start 40 becomes 24.
          start = start - x->newPos + x->oldPos;
          next = x->base;
          descend = true;
        }
        break;
      }
      case NodeKind::object:
        break;
    }
    if (!descend) break;  // the range straddles a split here
    if (next == nullptr) RaiseNoRope();
    piece = next;
    // The range may turn out to be exactly one whole piece, in which case no node is needed.
    if (start == 0 && len == SizeOf(piece)) return piece;
  }
  INT d = DepthOf(piece);
  auto *s = NewNode<SubstrNode>(NodeKind::substr, d + 1);
  s->size = len;
  s->base = piece;
  s->start = start;
  if (d > kBalanceDepth) return NewBalance(reinterpret_cast<ROPE>(s));
  return reinterpret_cast<ROPE>(s);
}

ROPE Concat(ROPE base, ROPE rest) {
  if (rest == nullptr) return base;
  return SafeConcat(base, rest, true);
}

// Grouping as (r1 r2) ((r3 r4) r5) keeps the tree low; omitted arguments are NIL and Concat passes
// over them.
ROPE Cat(ROPE r1, ROPE r2, ROPE r3, ROPE r4, ROPE r5) {
  return Concat(Concat(r1, r2), Concat(Concat(r3, r4), r5));
}

// Replaces len characters from start by with; a len of 0 inserts, and a NIL with deletes. A len
// beyond the end is clipped, and a negative one counts as 0.
ROPE Replace(ROPE base, INT start, INT len, ROPE with) {
  INT n = SizeOf(base), w = SizeOf(with);
  if (start < 0 || start > n) RaiseArithmeticFault();
  if (len < 0) len = 0;
  INT end = len > n - start ? n : start + len;
  int64_t newSize64 = int64_t{w} + n - (end - start);
  if (newSize64 > MaxLen) RaiseArithmeticFault();
  INT newSize = static_cast<INT>(newSize64);
  if (end - start == n) return with;
  if (end == start && w == 0) return base;
  if (newSize <= kFlatLimit) {
    TEXT *t = AllocText(newSize);
    CopyChars(t->text, base, 0, start);
    CopyChars(t->text + start, with, 0, w);
    CopyChars(t->text + start + w, base, end, n - end);
    return AsRope(t);
  }
  CheckHeader(base);
  if (IsNode(base) && KindOf(base) == NodeKind::replace) {
    auto *b = reinterpret_cast<const ReplaceNode *>(base);
    // The new range covers the earlier replacement completely, so that one is dropped. With an old
    // replacement at 10 to 30 that hid base up to 14, an end of 35 becomes 35 - 30 + 14 = 19 in
    // the inner base.
    if (start <= b->start && end >= b->newPos) {
      end = end - b->newPos + b->oldPos;
      base = b->base;
    } else if (start == b->newPos && int64_t{w} + (b->newPos - b->start) <= kFlatLimit) {
      // The new text starts right where the earlier replacement ends and both are short, so they
      // merge. Successive small insertions then share one node.
      INT clipped = end - start;
      with = Concat(b->replace, with);
      // w must follow the merged text, because newPos is computed from it. newSize still holds,
      // since the characters of the result are the same.
      w = SizeOf(with);
      start = b->start;
      end = b->oldPos + clipped;
      base = b->base;
    }
  }
  if (start < 0 || end < start || end > SizeOf(base)) RaiseArithmeticFault();
  INT db = DepthOf(base), dw = DepthOf(with);
  INT depth = 1 + (db > dw ? db : dw);
  auto *x = NewNode<ReplaceNode>(NodeKind::replace, depth);
  x->size = newSize;
  x->base = base;
  x->replace = with;
  x->start = start;
  x->oldPos = end;
  x->newPos = start + w;
  if (depth > kBalanceDepth) return NewBalance(reinterpret_cast<ROPE>(x));
  return reinterpret_cast<ROPE>(x);
}

// An object node is a leaf of depth 1, whatever its size. VerifyStructure insists on a fetch
// procedure, while map and move may be left out.
ROPE MakeRope(void *base, INT size, FetchType fetch, MapType map, MoveType move) {
  if (size == 0) return AsRope(emptyText);
  if (size < 0) RaiseArithmeticFault();
  auto *o = NewNode<ObjectNode>(NodeKind::object, 1);
  o->size = size;
  o->base = base;
  o->fetch = fetch;
  o->map = map;
  o->move = move;
  return reinterpret_cast<ROPE>(o);
}

// Takes the same small amount of memory for any positive size, since the characters are produced
// on request.
ROPE MakeConstantRope(CHAR c, INT size) {
  if (size == 0) return AsRope(emptyText);
  if (size < 0) RaiseArithmeticFault();
  auto *k = static_cast<ConstantRecord *>(
      ZM_NewUntracedObject(sizeof(ConstantRecord), constantType));
  k->c = c;
  k->size = size;
  return MakeRope(k, size, &ConstantFetch, &ConstantMap, &ConstantMove);
}

// Calls proc once per character, in order. With the default limit, 100000 characters are halved
// twice into four texts of 25000.
ROPE FromProc(INT len, ProcRef<CHAR()> proc, INT maxPiece) {
  if (len < 1) return AsRope(emptyText);
  if (maxPiece < kFlatLimit) maxPiece = kFlatLimit;
  if (maxPiece > kMaxText) maxPiece = kMaxText;
  if (len > maxPiece) {
    // Separate statements fix the order of the halves; as arguments of one call they could be
    // evaluated in either order, and proc may depend on it.
    ROPE first = FromProc(len / 2, proc, maxPiece);
    ROPE second = FromProc(len - len / 2, proc, maxPiece);
    return Concat(first, second);
  }
  TEXT *t = AllocText(len);
  for (INT i = 0; i < len; i++) t->text[i] = proc();
  return AsRope(t);
}

ROPE FromRopes(ProcRef<void(PutRopeType put)> generator) {
  FromRopesCollector collector;
  generator([&collector](ROPE r) { collector.Put(r); });
  return collector.Result();
}

ROPE FromChars(ProcRef<void(PutCharType put)> generator) {
  FromRopesCollector collector;
  char buffer[512];
  INT n = 0;
  auto flush = [&] {
    if (n == 0) return;
    TEXT *t = AllocText(n);
    std::memcpy(t->text, buffer, static_cast<size_t>(n));
    collector.Put(AsRope(t));
    n = 0;
  };
  // The buffer is emptied when a character arrives and finds it full, so 600 characters give
  // pieces of 512 and 88. The last piece is flushed after the generator returns.
  generator([&](CHAR c) {
    if (n > 511) flush();
    buffer[n++] = c;
  });
  flush();
  return collector.Result();
}

ROPE FromChar(CHAR c) {
  // The unsigned value keeps the index in 0 to 255 where CHAR is signed.
  unsigned char k = static_cast<unsigned char>(c);
  ROPE r = charCache[k];
  if (r == nullptr) {
    TEXT *t = AllocText(1);
    t->text[0] = c;
    r = AsRope(t);
    charCache[k] = r;
  }
  return r;
}

// Copies the characters, because a REF TEXT can change later and a rope must not. A start beyond
// the length is a bounds fault here, not the arithmetic fault of Substr.
ROPE FromRefText(const TEXT *text, INT start, INT len) {
  if (text == nullptr) return nullptr;
  INT length = text->length;
  if (start < 0 || start > length) RaiseBoundsFault();
  if (len > length - start) len = length - start;
  if (len <= 0) return AsRope(emptyText);
  TEXT *t = AllocText(len);
  std::memcpy(t->text, text->text + start, static_cast<size_t>(len));
  return AsRope(t);
}

REFTEXT ToRefText(ROPE base) {
  INT size = SizeOf(base);
  if (size > kMaxText) RaiseBoundsFault();
  REFTEXT t = NewRefText(size);
  CopyChars(t->text, base, 0, size);
  // NewRefText starts with length 0, so the length is set once the characters are in place.
  t->length = static_cast<uint16_t>(size);
  return t;
}

ROPE Balance(ROPE base, INT start, INT len) { return NewBalance(Substr(base, start, len)); }

// Checks the tree from the bottom up and counts its parts; a subtree reached by two paths is
// counted twice. Flat texts and object nodes are leaves. Two flat texts under one concat give 2
// leaves, 1 node and depth 2.
StructureInfo VerifyStructure(ROPE rope) {
  auto fail = [] { ZM::Raise(VerifyFailed); };
  if (rope == nullptr) return {0, 0, 0};
  if ((rope->header & 0x80000000u) != 0) RaiseNoRope();
  if (!IsNode(rope)) {
    if (AsText(rope)->maxLength < AsText(rope)->length) fail();
    return {1, 0, 1};
  }
  StructureInfo info{};
  switch (KindOf(rope)) {
    case NodeKind::substr: {
      auto *s = reinterpret_cast<const SubstrNode *>(rope);
      if (s->base == nullptr) RaiseNoRope();
      // The sum is formed in 64 bits so that a corrupt start cannot wrap around and pass. An empty
      // substr counts as an error.
      if (s->start < 0 || s->size <= 0 || int64_t{s->start} + s->size > SizeOf(s->base)) fail();
      StructureInfo b = VerifyStructure(s->base);
      info = {b.leaves, b.nodes + 1, b.maxDepth + 1};
      break;
    }
    case NodeKind::concat: {
      auto *c = reinterpret_cast<const ConcatNode *>(rope);
      if (c->base == nullptr || c->rest == nullptr) RaiseNoRope();
      if (int64_t{SizeOf(c->base)} + SizeOf(c->rest) != c->size || c->pos != SizeOf(c->base))
        fail();
      StructureInfo b = VerifyStructure(c->base), r = VerifyStructure(c->rest);
      info = {b.leaves + r.leaves, b.nodes + r.nodes + 1,
              1 + (b.maxDepth > r.maxDepth ? b.maxDepth : r.maxDepth)};
      break;
    }
    case NodeKind::replace: {
      auto *x = reinterpret_cast<const ReplaceNode *>(rope);
      if (x->base == nullptr) RaiseNoRope();
      // The replacement must fill start to newPos exactly, and size must equal start + replacement
      // + the rest of base behind oldPos. A NIL replacement has size 0 and is accepted.
      if (x->oldPos < x->start || x->newPos < x->start ||
          x->newPos - x->start != SizeOf(x->replace) || x->start < 0 || x->size < x->start ||
          SizeOf(x->base) < x->oldPos ||
          int64_t{x->start} + SizeOf(x->replace) + (SizeOf(x->base) - x->oldPos) != x->size)
        fail();
      StructureInfo b = VerifyStructure(x->base), r = VerifyStructure(x->replace);
      info = {b.leaves + r.leaves, b.nodes + r.nodes + 1,
              1 + (b.maxDepth > r.maxDepth ? b.maxDepth : r.maxDepth)};
      break;
    }
    case NodeKind::object: {
      auto *o = reinterpret_cast<const ObjectNode *>(rope);
      if (o->size < 0 || o->fetch == nullptr) fail();
      info = {1, 0, 1};
      break;
    }
  }
  // The depth stored in the header drives balancing, so it must agree with the depth found by the
  // walk.
  if (DepthOf(rope) != info.maxDepth) fail();
  return info;
}

ROPE FromCString(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  if (n > static_cast<size_t>(kMaxText)) RaiseBoundsFault();
  if (n == 0) return AsRope(emptyText);
  TEXT *t = AllocText(static_cast<INT>(n));
  std::memcpy(t->text, s, n);
  return AsRope(t);
}

}  // namespace Rope

namespace RopeImplPrivate {

// The text starts empty with room for maxLength characters; the caller raises length as it fills
// them.
REFTEXT NewRefText(INT maxLength) {
  if (maxLength < 0 || maxLength > 32767) ZM_RaiseBoundsFault();
  size_t bytes = 4 + ((static_cast<size_t>(maxLength) + 3) & ~size_t{3});
  auto *t = static_cast<REFTEXT>(ZM_NewUntracedObject(bytes, refTextType));
  t->length = 0;
  t->maxLength = static_cast<uint16_t>(maxLength);
  return t;
}

}  // namespace RopeImplPrivate

void ZM_install_RopeImpl() { ZM::DeclareProgram("RopeImpl", {"Rope", "RopeImplPrivate"}); }

namespace {
// The module's start work, once (its run step, or a test's second run).
void StartModule() {
  using namespace RopeImplPrivate;
  // The types must be set before AllocText runs below, since it allocates with ropeType.
  ropeType = ZM::TypeOf<Rope::RopeRep>();
  refTextType = ZM::TypeOf<Rope::TEXT>();
  Rope::constantType = RopeSupport::TypeFor("Rope.ConstantRecord");
  // All empty results share this text, so procedures such as Substr and MakeRope depend on the
  // module having run.
  Rope::emptyText = Rope::AllocText(0);
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

void ZM_run_RopeImpl() { moduleStart.Ensure(); }
