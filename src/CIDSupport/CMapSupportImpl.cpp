// CMap tables: the code space and the notdef ranges as lists, translations
// in 256 chains by first byte, newest first.  A look-up that walks a long
// chain makes an index of it once (the winning entry per elementary
// interval, by length), kept on the chain's head: entries only ever go in
// front, so an index stays true for the entries it was made from.
#include "CMapSupport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "RefText.h"
#include "ZMDeclare.h"

namespace CMapSupport {
namespace {

// Builds the tables that turn character codes of one to four bytes into CIDs, other codes or glyph
// names, and answers look-ups in them. Codes are held left-aligned in a 32-bit word, so byte 0 is
// the top byte and codes of one length compare as plain numbers. The Add functions turn a pair of
// codes into a range through MakeRange and push a new entry in front of a list or chain. Lookup
// tests the code space first, then this CMap's chain, then the used CMap, then the notdef ranges.
// Broken preconditions leave through Fail, which raises Error and does not return.
[[noreturn]] void Fail(const char *message) { ZM::Raise(Error, {Rope::FromCString(message)}); }

CARD ByteAt(CARD word, INT position) { return (word >> (24 - 8 * position)) & 0xFF; }
INT Shift(INT length) { return 8 * (4 - length); }

// Both ends must have the same length, 1 to 4, and lo must not exceed hi. The unused low bits of
// hi are filled with ones, so <8140>..<817E> becomes 81400000..817EFFFF and a whole-word
// comparison accepts the last code.
CodeRange MakeRange(Code lo, Code hi) {
  if (lo.length != hi.length || lo.length < 1 || lo.length > 4 || lo.bytes > hi.bytes) Fail("invalid range");
  CodeRange r{lo.length, lo.bytes, hi.bytes};
  if (lo.length < 4) r.hi |= (1u << Shift(lo.length)) - 1;
  return r;
}

bool Overlap(const CodeRange &a, const CodeRange &b, INT position) {
  return ByteAt(a.lo, position) <= ByteAt(b.hi, position) && ByteAt(a.hi, position) >= ByteAt(b.lo, position);
}

// Bytes are compared position by position, only as far as the shorter range goes. A one-byte range
// therefore collides with a longer one that shares a first byte: <00>..<80> and <8000>..<8240>
// meet at 80.
EntryRep *FindIntersection(CMapTableRep *t, const CodeRange &r) {
  for (EntryRep *n = t->codeSpace; n != nullptr; n = n->next) {
    bool all = Overlap(r, n->range, 0);
    for (INT i = 1; all && i < std::min(r.length, n->range.length); i++) all = Overlap(r, n->range, i);
    if (all) return n;
  }
  return nullptr;
}

// The first byte must lie wholly inside the code-space range, while the later bytes need only
// overlap. Bytes a shorter range lacks count as 00..FF because of the fill in MakeRange, so they
// never rule out a match.
EntryRep *FindInclusion(CMapTableRep *t, const CodeRange &r) {
  for (EntryRep *n = t->codeSpace; n != nullptr; n = n->next) {
    bool all = ByteAt(r.lo, 0) >= ByteAt(n->range.lo, 0) && ByteAt(r.hi, 0) <= ByteAt(n->range.hi, 0);
    for (INT i = 1; all && i < std::max(r.length, n->range.length); i++) all = Overlap(r, n->range, i);
    if (all) return n;
  }
  return nullptr;
}

EntryRep *NewEntry(const CodeRange &r, const Translation &t, EntryRep *next) {
  EntryRep *e = ZM::New<EntryRep>();
  e->range = r;
  e->translation = t;
  e->next = next;
  return e;
}

CMapTableRep *NewTable() { return ZM::New<CMapTableRep>(); }

CMap NewCMap() {
  CMap m = ZM::New<CMapRep>();
  m->table = NewTable();
  m->version = 0.0f;
  return m;
}

// The font number goes in the upper 16 bits and the kind in the lower 16. It is taken when the
// entry is made, so a later UseFont does not change entries already added.
CARD KindWord(CMap cmap, Kind k) { return ((cmap->currentFont & 0xFFFF) << 16) | static_cast<CARD>(k); }

void AddTrans(CMap cmap, const CodeRange &r, const Translation &t) {
  CMapTableRep *table = cmap->table;
  if (cmap->checkRanges && FindInclusion(table, r) == nullptr) Fail("invalid code mapping");
  table->longest = std::max(table->longest, r.length);
  // A look-up visits only the chain of the code's first byte, so the entry is repeated for each
  // first byte the range touches, each copy holding the full range: <8140>..<9FFC> makes 31
  // entries, for 81 to 9F.
  for (CARD b = ByteAt(r.lo, 0); b <= ByteAt(r.hi, 0); b++) table->chains[b] = NewEntry(r, t, table->chains[b]);
}

// This compares the whole word, not byte by byte as the code space does: <8140>..<82FC> contains
// <81FF> here.
bool Contains(const CodeRange &r, Code c) { return r.length == c.length && r.lo <= c.bytes && c.bytes <= r.hi; }

// ---- the chain index ----

// The elementary intervals of one code length, and a table by the code's
// distance from the first boundary (shifted right by shift) of the first
// interval each bucket meets, so that a look-up scans a few intervals.
struct SubIndex {
  INT count;           // elementary intervals
  // 64 bits wide because the end after FFFFFFFF is 2^32.
  uint64_t *bounds;    // count + 1 boundaries (pointer-free)
  EntryRep **winners;  // count entries (NIL: no entry covers the interval)
  INT shift;
  INT buckets;
  INT *firstOf;        // buckets entries (pointer-free)
};
// Bounds tags the untraced blocks of plain numbers and Winners the traced blocks of entry
// pointers; swapping them would hide live entries from the collector.
struct Bounds {
  static constexpr const char *kTypeString = "CMapSupport.IndexBounds";
};
struct Winners {
  static constexpr const char *kTypeString = "CMapSupport.IndexWinners";
};

}  // namespace

struct IndexRep {
  // The slot is length - 1. Lengths are kept apart because codes of different lengths can share
  // the same left-aligned word.
  SubIndex byLength[4];
  static constexpr const char *kTypeString = "CMapSupport.IndexRep";
};

namespace {

// Covers head and everything older. For each length it cuts the codes at every range end, so that
// within one interval the same entry wins throughout, and then records that winner.
IndexRep *BuildIndex(EntryRep *head) {
  IndexRep *ix = ZM::New<IndexRep>();
  for (INT length = 1; length <= 4; length++) {
    size_t n = 0;
    for (EntryRep *e = head; e != nullptr; e = e->next)
      if (e->range.length == length) n++;
    SubIndex &s = ix->byLength[length - 1];
    // The slot keeps a count of 0, which SearchIndex takes as no match.
    if (n == 0) continue;
    // Newest first, in collected memory.
    EntryRep **entries = static_cast<EntryRep **>(ZM_NewObject(sizeof(EntryRep *) * n, ZM::TypeOf<Winners>()));
    n = 0;
    for (EntryRep *e = head; e != nullptr; e = e->next)
      if (e->range.length == length) entries[n++] = e;
    std::vector<uint64_t> b;
    b.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
      EntryRep *e = entries[i];
      b.push_back(e->range.lo);
      // The inclusive hi becomes an exclusive end. Widening before the addition keeps FFFFFFFF + 1
      // from wrapping to 0.
      b.push_back(uint64_t{e->range.hi} + 1);
    }
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    // Each range gives two distinct boundaries, so count is at least 1 here.
    INT count = static_cast<INT>(b.size()) - 1;
    s.bounds = static_cast<uint64_t *>(ZM_NewUntracedObject(sizeof(uint64_t) * b.size(), ZM::TypeOf<Bounds>()));
    memcpy(s.bounds, b.data(), sizeof(uint64_t) * b.size());
    s.winners = static_cast<EntryRep **>(
        ZM_NewObject(sizeof(EntryRep *) * static_cast<size_t>(count > 0 ? count : 1), ZM::TypeOf<Winners>()));
    // Newest first, each entry takes the intervals of its span no newer one
    // took; skip[k] leads past taken intervals.
    std::vector<INT> skip(static_cast<size_t>(count) + 1);
    for (INT k = 0; k <= count; k++) skip[static_cast<size_t>(k)] = k;
    // Returns the first untaken interval at or after k, then points the slots it passed straight
    // at that result so that later searches are short. Slot count is never taken, so the search
    // always ends.
    auto find = [&](INT k) {
      INT root = k;
      while (skip[static_cast<size_t>(root)] != root) root = skip[static_cast<size_t>(root)];
      while (skip[static_cast<size_t>(k)] != root) {
        INT next = skip[static_cast<size_t>(k)];
        skip[static_cast<size_t>(k)] = root;
        k = next;
      }
      return root;
    };
    // With <8141> added after <8140>..<817E>, the boundaries are 81400000, 81410000, 81420000 and
    // 817F0000. The newer entry takes interval 1, and the older one is left with 0 and 2.
    for (size_t i = 0; i < n; i++) {
      EntryRep *e = entries[i];
      INT first = static_cast<INT>(std::lower_bound(b.begin(), b.end(), uint64_t{e->range.lo}) - b.begin());
      INT end = static_cast<INT>(std::lower_bound(b.begin(), b.end(), uint64_t{e->range.hi} + 1) - b.begin());
      for (INT k = find(first); k < end; k = find(k)) {
        s.winners[k] = e;
        skip[static_cast<size_t>(k)] = k + 1;
      }
    }
    s.count = count;
    // Buckets: about two per interval over the span of the boundaries.
    uint64_t span = b.back() - b.front();
    // Takes the smallest shift that leaves at most 2 * count + 1 buckets. In the example above the
    // span is 3F0000 and count is 3, giving shift 20 and 4 buckets.
    INT shift = 0;
    while ((span >> shift) >= static_cast<uint64_t>(2 * count + 1)) shift++;
    INT buckets = static_cast<INT>(span >> shift) + 1;
    s.firstOf = static_cast<INT *>(
        ZM_NewUntracedObject(sizeof(INT) * static_cast<size_t>(buckets), ZM::TypeOf<Bounds>()));
    // Bucket starts only rise, so k carries on from one bucket to the next and the fill is a
    // single pass. In the example firstOf becomes 0, 2, 2, 2.
    INT k = 0;
    for (INT j = 0; j < buckets; j++) {
      uint64_t at = b.front() + (static_cast<uint64_t>(j) << shift);
      while (k + 1 < count && b[static_cast<size_t>(k) + 1] <= at) k++;
      s.firstOf[j] = k;
    }
    s.shift = shift;
    s.buckets = buckets;
  }
  return ix;
}

// Needs a code length of 1 to 4, which Lookup has checked. The result is null outside the
// boundaries and also in a gap between ranges, where no winner was stored.
EntryRep *SearchIndex(IndexRep *ix, Code c) {
  const SubIndex &s = ix->byLength[c.length - 1];
  if (s.count == 0) return nullptr;
  uint64_t v = c.bytes;
  if (v < s.bounds[0] || v >= s.bounds[s.count]) return nullptr;
  INT j = static_cast<INT>((v - s.bounds[0]) >> s.shift);
  INT k = s.firstOf[j];
  // The code lies before the start of the next bucket, so its interval cannot come after the one
  // in which that bucket starts.
  INT last = j + 1 < s.buckets ? s.firstOf[j + 1] : s.count - 1;
  while (k < last && s.bounds[k + 1] <= v) k++;
  return s.winners[k];
}

// The newest entry of the chain that contains the code.
EntryRep *FindEntry(EntryRep *head, Code c) {
  INT walked = 0;
  for (EntryRep *e = head; e != nullptr; e = e->next) {
    // This index speaks for e and all older entries. Those in front of it have already been walked
    // without a match, so the newest entry still wins.
    if (IndexRep *ix = e->index.load(std::memory_order_acquire)) return SearchIndex(ix, c);
    if (Contains(e->range, c)) return e;
    if (++walked >= kIndexAfter) {
      // Built from head, not from e, so that the next look-up finds it at once. The release store
      // pairs with the acquire load above: a thread that sees the pointer also sees the filled
      // index.
      IndexRep *ix = BuildIndex(head);
      head->index.store(ix, std::memory_order_release);
      return SearchIndex(ix, c);
    }
  }
  return nullptr;
}

// The translation an entry gives the code; false when its range runs past
// the CID space or its names.
bool Translate(EntryRep *e, Code c, Translation *out) {
  // Counts in steps of the code's last byte: <8141> in a range from <8140> differs by 00010000,
  // which shifts down to 1.
  CARD offset = (c.bytes - e->range.lo) >> Shift(c.length);
  const Translation &t = e->translation;
  switch (static_cast<Kind>(t.kindWord & 0xFFFF)) {
    case Kind::cid: {
      // Added in 64 bits so that a sum past the CID limit is noticed instead of wrapping. On
      // false, Lookup goes on to the used CMap and the notdef ranges.
      uint64_t cid = uint64_t{t.value} + offset;
      if (cid > 65535) return false;
      *out = Translation{t.kindWord, static_cast<CARD>(cid), 0, nullptr};
      return true;
    }
    // For a short destination value is its length and bytes its left-aligned code. The offset is
    // added at the last byte and carries upwards: <30> mapped to <30FF> gives <3101> for <32>, as
    // 30FF0000 + 00020000 = 31010000.
    case Kind::code: {
      if (t.glyph == nullptr) {
        *out = Translation{t.kindWord, t.value, t.bytes + (offset << Shift(static_cast<INT>(t.value))), nullptr};
        return true;
      }
      // A long destination: the offset added at its last byte, with carries.
      SimplePSParser::Object d = t.glyph;
      // The sum is written into a copy, because the entry's own string serves the other codes of
      // the range too. Offset 0 can return that string as it is.
      if (offset != 0) {
        CARD n = SimplePSParser::Length(d);
        Rope::REFTEXT text = RefText::New(static_cast<INT>(n));
        memcpy(text->text, SimplePSParser::Bytes(d), n);
        text->length = static_cast<uint16_t>(n);
        uint64_t carry = offset;
        for (CARD i = n; i-- > 0 && carry != 0;) {
          uint64_t v = static_cast<uint8_t>(text->text[i]) + carry;
          text->text[i] = static_cast<char>(v & 0xFF);
          carry = v >> 8;
        }
        d = SimplePSParser::StringFromText(text);
      }
      const uint8_t *b = SimplePSParser::Bytes(d);
      // Reads four bytes without a check. AddLongCodeTrans stores a destination object only when
      // it has more than four.
      CARD first = (CARD{b[0]} << 24) | (CARD{b[1]} << 16) | (CARD{b[2]} << 8) | b[3];
      *out = Translation{t.kindWord, SimplePSParser::Length(d), first, d};
      return true;
    }
    case Kind::glyph: {
      SimplePSParser::Object g = t.glyph;
      // An array gives one element per code, picked by offset, and a code past its end has no
      // translation. Any other object is shared by the whole range.
      if (SimplePSParser::Is(g, SimplePSParser::Kind::array)) {
        if (offset >= SimplePSParser::Length(g)) return false;
        g = SimplePSParser::Elements(g)[offset];
      }
      *out = Translation{t.kindWord, 0, 0, g};
      return true;
    }
    default: return false;
  }
}

}  // namespace

CMap BeginCMap() { return NewCMap(); }
void EndCMap(CMap) {}

CMap BeginRearranged(SimplePSParser::Object name, ObjectsRep *components) {
  CMap m = NewCMap();
  m->rearranged = true;
  m->name = name;
  m->components = components;
  // A slot number is a 16-bit font or matrix number, so the count is capped at 65535. The matrices
  // get one slot for each component counted.
  INT n = components != nullptr ? std::min(components->count, INT{65535}) : 0;
  m->componentCount = n;
  m->matrices = static_cast<TransformationsRep *>(ZM_NewObject(
      sizeof(TransformationsRep) + sizeof(ImagerTransformation::Transformation) * static_cast<size_t>(n),
      ZM::TypeOf<TransformationsRep>()));
  m->matrices->count = n;
  return m;
}
void EndRearranged(CMap) {}

void AddCodeRange(CMap cmap, Code lo, Code hi) {
  CodeRange r = MakeRange(lo, hi);
  if (cmap == nullptr || cmap->table == nullptr) Fail("invalid endcodespacerange");
  CMapTableRep *t = cmap->table;
  if (cmap->checkRanges && FindIntersection(t, r) != nullptr) Fail("invalid endcodespacerange");
  // Lookup uses longest to tell a code that may still grow from one that cannot match.
  t->longest = std::max(t->longest, r.length);
  t->codeSpace = NewEntry(r, Translation{}, t->codeSpace);
}

void AddCIDTrans(CMap cmap, Code lo, Code hi, INT cid) {
  if (cmap == nullptr || cmap->table == nullptr) Fail("invalid endcidrange");
  AddTrans(cmap, MakeRange(lo, hi), Translation{KindWord(cmap, Kind::cid), static_cast<CARD>(cid), 0, nullptr});
}

void AddCodeTrans(CMap cmap, Code lo, Code hi, Code dst) {
  if (cmap == nullptr || cmap->table == nullptr) Fail("invalid endbfrange");
  AddTrans(cmap, MakeRange(lo, hi),
           Translation{KindWord(cmap, Kind::code), static_cast<CARD>(dst.length), dst.bytes, nullptr});
}

void AddLongCodeTrans(CMap cmap, Code lo, Code hi, SimplePSParser::Object dst) {
  if (cmap == nullptr || cmap->table == nullptr) Fail("invalid endbfrange");
  CARD n = SimplePSParser::Length(dst);
  if (n < 1 || n > 32767) Fail("invalid endbfrange");
  // Up to four bytes fit in the entry's word, so no object is kept; Translate takes a null glyph
  // as the sign of this short form.
  if (n <= 4) {
    CARD v = 0;
    for (CARD i = 0; i < n; i++) v |= CARD{SimplePSParser::Bytes(dst)[i]} << (24 - 8 * i);
    AddCodeTrans(cmap, lo, hi, Code{static_cast<INT>(n), v});
    return;
  }
  const uint8_t *b = SimplePSParser::Bytes(dst);
  CARD first = (CARD{b[0]} << 24) | (CARD{b[1]} << 16) | (CARD{b[2]} << 8) | b[3];
  AddTrans(cmap, MakeRange(lo, hi), Translation{KindWord(cmap, Kind::code), n, first, dst});
}

void AddGlyphTrans(CMap cmap, Code lo, Code hi, SimplePSParser::Object glyph) {
  if (cmap == nullptr || cmap->table == nullptr) Fail("invalid endbfrange");
  AddTrans(cmap, MakeRange(lo, hi), Translation{KindWord(cmap, Kind::glyph), 0, 0, glyph});
}

// Unlike the other Add functions this one returns quietly when there is no CMap or table, though a
// bad range still raises an error. The CID is given unchanged to each code of the range, with no
// offset added.
void AddNotDef(CMap cmap, Code lo, Code hi, INT cid) {
  CodeRange r = MakeRange(lo, hi);
  if (cmap == nullptr || cmap->table == nullptr) return;
  CMapTableRep *t = cmap->table;
  t->longest = std::max(t->longest, r.length);
  t->notDefs = NewEntry(r, Translation{KindWord(cmap, Kind::notDef), static_cast<CARD>(cid), 0, nullptr}, t->notDefs);
}

void UseCMap(CMap cmap, CMap used) {
  if (cmap == nullptr || cmap->table == nullptr || cmap->usedCMap != nullptr || used == nullptr ||
      cmap->table->codeSpace != nullptr || cmap->table->notDefs != nullptr)
    Fail("invalid usecmap");
  INT steps = 0;
  for (CMap c = used; c != nullptr; c = c->usedCMap) {
    // Walks the chain below used, refusing more than five CMaps or a chain that leads back to
    // cmap. Lookup recurses along usedCMap and relies on this to end.
    if (c == cmap || ++steps > 5) Fail("invalid usecmap");
  }
  cmap->usedCMap = used;
  // Copies the list heads, not the entries. Both tables then share the old entries and their
  // indexes, while additions to cmap go in front of its own heads and leave used unchanged.
  if (used->table != nullptr) *cmap->table = *used->table;
}

namespace {
// Makes sure the component and matrix arrays reach slot n, replacing both with larger copies when
// either is too short. Existing slots keep their numbers and contents.
void NoteComponents(CMap cmap, CARD n) {
  INT k = static_cast<INT>(n);
  if (k > cmap->componentCount || cmap->components == nullptr || cmap->matrices == nullptr ||
      k >= cmap->components->count || k >= cmap->matrices->count) {
    // Leaves room beyond k so that rising numbers do not copy the arrays each time: k = 2 gives 5
    // slots.
    INT size = std::min(k + k / 2 + 2, INT{65535});
    ObjectsRep *components = NewObjects(size);
    TransformationsRep *matrices = static_cast<TransformationsRep *>(ZM_NewObject(
        sizeof(TransformationsRep) + sizeof(ImagerTransformation::Transformation) * static_cast<size_t>(size),
        ZM::TypeOf<TransformationsRep>()));
    matrices->count = size;
    if (cmap->components != nullptr)
      for (INT i = 0; i < std::min(size, cmap->components->count); i++) components->items[i] = cmap->components->items[i];
    if (cmap->matrices != nullptr)
      for (INT i = 0; i < std::min(size, cmap->matrices->count); i++) matrices->items[i] = cmap->matrices->items[i];
    cmap->components = components;
    cmap->matrices = matrices;
    cmap->componentCount = k;
  }
}
}  // namespace

void UseFont(CMap cmap, CARD n) {
  if (cmap == nullptr || cmap->table == nullptr) Fail("invalid usefont");
  // Only the low 16 bits of n count, which is also all that KindWord can store.
  NoteComponents(cmap, n & 0xFFFF);
  cmap->currentFont = n & 0xFFFF;
}

void BeginUseMatrix(CMap cmap, CARD n) {
  if (cmap == nullptr || cmap->table == nullptr) Fail("invalid beginusematrix");
  NoteComponents(cmap, n & 0xFFFF);
  // Names the slot that the next EndUseMatrix fills, so the two calls belong together in this
  // order.
  cmap->currentMatrix = static_cast<INT>(n & 0xFFFF);
}

void EndUseMatrix(CMap cmap, ImagerTransformation::Transformation m) {
  // The null test must come before Singular, and the bounds tests before the store below. A
  // refused matrix leaves the slot as it was.
  if (cmap == nullptr || cmap->table == nullptr || m == nullptr || ImagerTransformation::Singular(m) ||
      cmap->currentMatrix > cmap->componentCount || cmap->matrices == nullptr ||
      cmap->currentMatrix >= cmap->matrices->count)
    Fail("invalid endusematrix");
  cmap->matrices->items[cmap->currentMatrix] = m;
}

Translation Lookup(CMap cmap, Code code) {
  if (cmap == nullptr || cmap->table == nullptr || code.length < 1 || code.length > 4) Fail("failed");
  CMapTableRep *t = cmap->table;
  bool inSpace = false;
  // Each byte must lie within its own bounds. <8120> fails against <8140>..<9FFC> because 20 is
  // below 40, although its first byte fits.
  for (EntryRep *n = t->codeSpace; n != nullptr && !inSpace; n = n->next) {
    if (n->range.length != code.length) continue;
    bool all = true;
    for (INT i = 0; all && i < code.length; i++) {
      CARD b = ByteAt(code.bytes, i);
      all = ByteAt(n->range.lo, i) <= b && b <= ByteAt(n->range.hi, i);
    }
    inSpace = all;
  }
  // A code shorter than the longest known one is reported as incomplete, so a caller can add a
  // byte and try again. Only the length decides: with two-byte codes present, <A0> is incomplete
  // even if no range starts with A0, and <A040> is invalid.
  if (!inSpace)
    return Translation{static_cast<CARD>(code.length < t->longest ? Kind::incomplete : Kind::invalid), 0, 0, nullptr};
  Translation out{};
  EntryRep *e = FindEntry(t->chains[ByteAt(code.bytes, 0)], code);
  if (e != nullptr && Translate(e, code, &out)) return out;
  if (cmap->usedCMap != nullptr) {
    Translation u = Lookup(cmap->usedCMap, code);
    // Relies on the order of Kind, with the real translations up to glyph. A notdef or failure
    // from the used CMap is dropped, and the notdef list below decides; UseCMap has copied the
    // used CMap's ranges into it.
    if (KindOf(u) <= Kind::glyph) return u;
  }
  for (EntryRep *n = t->notDefs; n != nullptr; n = n->next)
    if (Contains(n->range, code)) return Translation{n->translation.kindWord, n->translation.value, 0, nullptr};
  // The code is valid but nothing maps it, so the answer is CID 0 with font 0.
  return Translation{static_cast<CARD>(Kind::notDef), 0, 0, nullptr};
}

Translation LookupAlt(CMap, Code) { Fail("NYI"); }

ObjectsRep *NewObjects(INT count) {
  // The header and its items share one traced block, so the objects stay reachable through it.
  ObjectsRep *o = static_cast<ObjectsRep *>(ZM_NewObject(
      sizeof(ObjectsRep) + sizeof(SimplePSParser::Object) * static_cast<size_t>(count), ZM::TypeOf<ObjectsRep>()));
  o->count = count;
  return o;
}

IntsRep *NewInts(INT count) {
  // Integers hold no references, so the collector need not scan this block.
  IntsRep *o = static_cast<IntsRep *>(
      ZM_NewUntracedObject(sizeof(IntsRep) + sizeof(INT) * static_cast<size_t>(count), ZM::TypeOf<IntsRep>()));
  o->count = count;
  return o;
}

}  // namespace CMapSupport

void ZM_install_CMapSupportImpl() { ZM::DeclareProgram("CMapSupportImpl", {"CMapSupport"}); }
void ZM_run_CMapSupportImpl() {}
