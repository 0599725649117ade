// FD composite font descriptions.  The file is read whole at creation;
// sequences are checked against the bytes left before anything is made for
// them, so a small file cannot ask for large tables.  Drawing delegates to
// the cell's typeface, at most a few levels deep, so that a description
// naming itself (or a cycle of them) is a malformed font rather than a
// recursion without end.

#include "ImagerFDTypeface.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>

#include "FloatingPointCommon.h"
#include "Imager.h"
#include "ImagerError.h"
#include "ImagerMaskCache.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerFDTypeface {
namespace {

namespace T = ImagerTransformation;
using ImagerFontFile::Reader;
using ImagerTypeface::Extents;
using ImagerTypeface::nullChar;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

// Reads composite font descriptions and serves them as a typeface class. FDCreate parses the whole
// stream into one FDDataRep. Metrics are then answered from its tables, while drawing picks a
// variant from the transformation in force and hands the character to another typeface, found on
// first use. Sequence lengths are checked while reading, but indexes between tables only when
// used, where a bad one raises a bounds fault. After reading, only the variant cache and the
// cells' typefaces change, both under the module lock. Start must have run before a typeface is
// made.
constexpr CARD kMagic = 0x19FD6A03;
// The character that stands in for one the font does not cover, in metrics and in drawing. The
// description may lack it too, and then fixed values are used.
constexpr ZChar kNotDef = 0xF0CA;
constexpr INT kMaxDelegation = 4;

// n counts the values in use. v has room for at least one, so an empty sequence still has a valid
// pointer.
struct RealSeq {
  INT n;
  REAL *v;
};
// Names another typeface by name, creation stamp and flavor. The typeface is looked up when a
// character first needs it, so reading a description does not load the fonts it refers to.
struct CellRep {
  ROPE name;
  Typeface typeface;  // NIL until found
  CARD created;
  Atom::ATOM flavor;
  static constexpr const char *kTypeString = "ImagerFDTypeface.CellRep";
};
// The metrics of one character in packed form. In a short entry w1 holds four one-byte indexes,
// for left extent, right extent, descent and ascent, and w2 holds the index of the escapement's x
// in its top byte and of its y below. In an overflow entry w1 is an index into
// FDDataRep::overflow.
struct Entry {
  INT kind;  // 0 short, 1 overflow
  CARD w1, w2;
};
// What a run of characters shares for one variant: the offset added to the code, the index of the
// cell's transformation in cellT, and the metric entries. cellT is kept as read and checked in
// DelegateOf.
struct CharInfoRunRep {
  INT offset;
  BOOL amplified;
  INT correction;
  INT cellT;
  INT n;
  Entry *entries;
  static constexpr const char *kTypeString = "ImagerFDTypeface.CharInfoRunRep";
};
// Metrics written out in full, for characters whose values are not reached through the short
// indexes.
struct Verbose {
  Extents e;
  VEC escapement;
};
// Characters first to last of one group of 256, both ends included and given as low bytes. For
// variant v the cell's index is pairs[2v] and the char info run's is pairs[2v + 1]. Runs of a
// group are linked in ascending order and do not overlap, which the searches rely on.
struct CharRunRep {
  CharRunRep *next;
  INT first, last;
  INT *pairs;  // V pairs (cell, char info run)
  static constexpr const char *kTypeString = "ImagerFDTypeface.CharRunRep";
};
// A traced array of references.
struct RefsRep {
  static constexpr const char *kTypeString = "ImagerFDTypeface.RefsRep";
};
// P must be a reference type of the size of REF, since the block is sized by REF and then cast.
// The type RefsRep lets the collector see the references, which an untraced block would hide. A
// count of 0 still gets one slot.
template <class P>
P *NewRefs(INT n) {
  return static_cast<P *>(ZM_NewObject(sizeof(REF) * size_t(n > 0 ? n : 1), ZM::TypeOf<RefsRep>()));
}
// One remembered answer of the variant search. key is a copy owned by the entry; NIL stands for a
// missing transformation.
struct IndexRep {
  IndexRep *next;
  T::Transformation key;
  INT index;
  static constexpr const char *kTypeString = "ImagerFDTypeface.IndexRep";
};

struct FDDataRep {
  Extents extents;
  RealSeq tables[5];  // leftExtents, rightExtents, descents, ascents, escapements
  INT nVariants;
  T::Transformation *variants;
  INT nCells;
  CellRep **cells;
  INT nCellT;
  T::Transformation *cellT;
  INT nOverflow;
  Verbose *overflow;
  INT nInfoRuns;
  CharInfoRunRep **infoRuns;
  // Indexed by the high byte of the character code; NIL for a group without characters.
  CharRunRep *runs[256];
  IndexRep *indexes;  // transformation -> variant, under the module monitor
  static constexpr const char *kTypeString = "ImagerFDTypeface.FDDataRep";
};

ImagerTypeface::TypefaceClass klass;
T::Transformation identity;
// Guards every indexes list and every cell's typeface. It is released during the slow work, such
// as factoring transformations and finding typefaces.
ZM::MonitorLock lock;
// Per thread, so that drawing on several threads at once does not add up to a false cycle.
thread_local INT depth = 0;  // delegations in progress on this thread

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
// Reports the reader's position, held to the file's size so that the index never points past the
// end.
[[noreturn]] void Fail(const char *code, const Reader &r) {
  ZM::Raise(Malformed, MalformedArgs{A(code), INT(r.pos > r.b.size ? r.b.size : r.pos)});
}

// A typeface without data raises a bounds fault. The class is not checked, so the caller must pass
// a typeface of the FD kind.
FDDataRep *DataOf(Typeface t) {
  auto *d = static_cast<FDDataRep *>(t->data);
  if (!d) ZM_RaiseBoundsFault();
  return d;
}

// ---- reading ----

uint32_t Byte(Reader &r) {
  const uint32_t v = r.U8();
  if (r.overrun) {
    // Takes back the step past the end, so that the error names the place where the missing byte
    // should have been.
    r.pos--;
    Fail("unexpectedEndOfFile", r);
  }
  return v;
}
CARD GetCARD32(Reader &r) {
  CARD v = 0;
  // Most significant byte first.
  for (int k = 0; k < 4; k++) v = (v << 8) | Byte(r);
  return v;
}
// A sequence's length: each element takes at least one byte.
INT SeqCount(Reader &r, INT bytesPerElement = 1) {
  const INT n = ImagerFDTypefacePrivate::GetCount(r);
  // Multiplied in 64 bits, because a count may come close to 2^31. With 10 bytes left and 6 per
  // element, a count of 1 passes and 2 is refused before any table is made.
  if (int64_t(n) * bytesPerElement > r.b.size - r.pos) Fail("rangeError", r);
  return n;
}
Extents GetExtents(Reader &r) {
  using ImagerFDTypefacePrivate::GetREAL;
  Extents e;
  // The commas fix the order of the four reads, which is the order in the file. Arguments of a
  // single call could be read in any order.
  e.leftExtent = GetREAL(r), e.rightExtent = GetREAL(r), e.descent = GetREAL(r), e.ascent = GetREAL(r);
  return e;
}
VEC GetVEC(Reader &r) {
  using ImagerFDTypefacePrivate::GetREAL;
  VEC v;
  v.x = GetREAL(r), v.y = GetREAL(r);
  return v;
}
void GetPropList(Reader &r) {
  if (ImagerFDTypefacePrivate::GetCount(r) != 0) Fail("rangeError", r);  // property lists are not read
}
ROPE GetIdentifier(Reader &r) {
  const INT n = SeqCount(r);
  std::string s(size_t(n), ' ');
  for (INT i = 0; i < n; i++) s[size_t(i)] = char(Byte(r));
  return Rope::FromCString(s.c_str());
}
// A count of 0 means no transformation and gives NIL; otherwise exactly six numbers must follow.
// Users of the variants and of cellT must therefore be ready for NIL elements.
T::Transformation GetTransformation(Reader &r) {
  using ImagerFDTypefacePrivate::GetREAL;
  const INT k = ImagerFDTypefacePrivate::GetCount(r);
  if (k == 0) return nullptr;
  if (k != 6) Fail("rangeError", r);
  REAL v[6];
  for (REAL &x : v) x = GetREAL(r);
  return T::Create(v[0], v[1], v[2], v[3], v[4], v[5]);
}
RealSeq GetRealSeq(Reader &r) {
  RealSeq s;
  // A real is a mantissa and an exponent of at least one byte each, hence 2.
  s.n = SeqCount(r, 2);
  s.v = ZM::NewUntraced<REAL>(size_t(s.n ? s.n : 1));
  for (INT i = 0; i < s.n; i++) s.v[i] = ImagerFDTypefacePrivate::GetREAL(r);
  return s;
}
T::Transformation *GetTransformationSeq(Reader &r, INT *n) {
  *n = SeqCount(r);
  auto *v = NewRefs<T::Transformation>(*n);
  for (INT i = 0; i < *n; i++) v[i] = GetTransformation(r);
  return v;
}

// Reads the parts strictly in file order, so no read can be moved. The minimum sizes given to
// SeqCount follow from the shortest encoding of each element and must change with the format.
// References from one table to another are not checked here, partly because some point to tables
// that come later.
FDDataRep *Inner(Reader &r) {
  using ImagerFDTypefacePrivate::GetCount;
  using ImagerFDTypefacePrivate::GetInteger;
  auto *d = ZM::New<FDDataRep>();
  if (GetCARD32(r) != kMagic) {
    // A wrong type code is reported at the start of the file, not after the four bytes just read.
    r.pos = 0;
    Fail("badFileTypeCode", r);
  }
  d->extents = GetExtents(r);
  for (RealSeq &t : d->tables) t = GetRealSeq(r);
  d->variants = GetTransformationSeq(r, &d->nVariants);
  // At least 6 bytes for a cell: four for the stamp and one for the length of each of the two
  // names.
  d->nCells = SeqCount(r, 6);
  d->cells = NewRefs<CellRep *>(d->nCells);
  for (INT i = 0; i < d->nCells; i++) {
    auto *c = ZM::New<CellRep>();
    c->created = GetCARD32(r);
    c->name = GetIdentifier(r);
    c->flavor = Atom::MakeAtom(GetIdentifier(r));
    d->cells[i] = c;
  }
  d->cellT = GetTransformationSeq(r, &d->nCellT);
  // At least 4 bytes: offset, flags, cellT and the entry count.
  d->nInfoRuns = SeqCount(r, 4);
  d->infoRuns = NewRefs<CharInfoRunRep *>(d->nInfoRuns);
  for (INT i = 0; i < d->nInfoRuns; i++) {
    auto *run = ZM::New<CharInfoRunRep>();
    run->offset = GetInteger(r);
    const uint32_t flags = Byte(r);
    // Only three bits are defined: bit 0 is amplified, bits 1 and 2 the correction, 0 to 3. A
    // value of 5 thus means amplified with correction 2.
    if (flags >= 8) Fail("rangeError", r);
    run->amplified = flags & 1;
    run->correction = INT(flags >> 1);
    run->cellT = GetCount(r);
    // The shortest entry is the overflow form, the marker byte and a one-byte count.
    run->n = SeqCount(r, 2);
    run->entries = ZM::NewUntraced<Entry>(size_t(run->n ? run->n : 1));
    for (INT k = 0; k < run->n; k++) {
      Entry &e = run->entries[k];
      const uint32_t b0 = Byte(r);
      // 255 marks an overflow entry, so a short entry can use only indexes 0 to 254 for its left
      // extent.
      if (b0 == 255) {
        e.kind = 1, e.w1 = CARD(GetCount(r));
      } else {
        // Separate declarators are evaluated from left to right, which keeps the six bytes in file
        // order.
        const uint32_t b1 = Byte(r), b2 = Byte(r), b3 = Byte(r), b4 = Byte(r), b5 = Byte(r);
        e.kind = 0, e.w1 = (b0 << 24) | (b1 << 16) | (b2 << 8) | b3, e.w2 = (b4 << 24) | b5;
      }
    }
    d->infoRuns[i] = run;
  }
  // At least 13 bytes: six reals of 2 bytes each and one for the empty property list.
  d->nOverflow = SeqCount(r, 13);
  d->overflow = ZM::NewUntraced<Verbose>(size_t(d->nOverflow ? d->nOverflow : 1));
  for (INT i = 0; i < d->nOverflow; i++) {
    d->overflow[i].e = GetExtents(r);
    d->overflow[i].escapement = GetVEC(r);
    GetPropList(r);
  }
  GetPropList(r);
  const INT groups = SeqCount(r, 2);
  for (INT g = 0; g < groups; g++) {
    const INT high = GetCount(r);
    if (high >= 256) Fail("rangeError", r);
    // A run takes two bytes for its ends and at least one for each of its two indexes per variant.
    const INT runs = SeqCount(r, 2 + 2 * d->nVariants);
    CharRunRep *head = nullptr, **tail = &head;
    INT previous = -1;
    for (INT k = 0; k < runs; k++) {
      auto *run = ZM::New<CharRunRep>();
      run->first = INT(Byte(r)), run->last = INT(Byte(r));
      // Refuses a run that ends before it starts or does not begin after the one before it. After
      // 10 to 20, a run starting at 20 fails and one starting at 21 passes. GetRun and FDNextChar
      // depend on this order.
      if (run->last < run->first || run->first <= previous) Fail("charsOutOfOrder", r);
      previous = run->last;
      run->pairs = ZM::NewUntraced<INT>(size_t(2 * (d->nVariants ? d->nVariants : 1)));
      for (INT v = 0; v < 2 * d->nVariants; v++) run->pairs[v] = GetCount(r);
      *tail = run, tail = &run->next;
    }
    // Hung in the table only when the group is complete. If a group number comes twice, the later
    // one replaces the earlier.
    d->runs[high] = head;
  }
  return d;
}

// The data of a stream, or Malformed; runtime faults become rangeError.
FDDataRep *FromStreamData(IO::STREAM stream) {
  // The reader lives outside the Catch, so its position is still there when the fault is reported
  // below.
  Reader r{ImagerFontFile::ReadAll(stream)};
  FDDataRep *d = nullptr;
  bool fault = false;
  ZM::Catch([&] { d = Inner(r); },
            [&](const ZM::Raised &raised) {
              // Only bounds faults are turned into a format error. A Malformed raised by Fail is
              // rejected here and goes on to FDCreate with its own code and index.
              if (raised.Is(RuntimeError::BoundsFault)) {
                fault = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (fault) Fail("rangeError", r);
  return d;
}

// ---- the class ----

const CharRunRep *GetRun(const FDDataRep *d, ZChar c) {
  if (c >= 0x10000) return nullptr;
  const INT low = INT(c & 0xFF);
  for (const CharRunRep *run = d->runs[c >> 8]; run; run = run->next) {
    // The runs ascend, so once one starts beyond the character no later one can hold it.
    if (run->first > low) return nullptr;
    if (run->last >= low) return run;
  }
  return nullptr;
}

// The index comes straight from the file, so it is checked at each use. The variant must not be
// negative; only its upper end is tested.
const CharInfoRunRep *InfoRunOf(const FDDataRep *d, const CharRunRep *run, INT variant) {
  if (variant >= d->nVariants) ZM_RaiseBoundsFault();
  const INT i = run->pairs[2 * variant + 1];
  if (i < 0 || i >= d->nInfoRuns) ZM_RaiseBoundsFault();
  return d->infoRuns[i];
}

// The indexes have at most 24 bits, so the conversion to INT cannot turn one negative.
REAL TableValue(const RealSeq &t, uint32_t i) {
  if (INT(i) >= t.n) ZM_RaiseBoundsFault();
  return t.v[i];
}

struct Metrics {
  VEC escapement;
  Extents extents;
};
// Metrics come from variant 0 whatever variant is drawn, so they do not depend on the
// transformation.
Metrics FetchCharInfo(const FDDataRep *d, ZChar c, const CharRunRep *run) {
  const CharInfoRunRep *info = InfoRunOf(d, run, 0);
  // Without this an empty run would lead to entry -1 below.
  if (info->n == 0) ZM_RaiseBoundsFault();
  // Characters beyond the last entry share it. In a run from 40 to 50 with three entries, 40 and
  // 41 have their own and 42 to 50 all use the third.
  const Entry &e = info->entries[std::min(INT(c & 0xFF) - run->first, info->n - 1)];
  if (e.kind == 1) {
    if (INT(e.w1) >= d->nOverflow) ZM_RaiseBoundsFault();
    return {d->overflow[e.w1].escapement, d->overflow[e.w1].e};
  }
  Metrics m;
  m.escapement = {TableValue(d->tables[4], e.w2 >> 24), TableValue(d->tables[4], e.w2 & 0xFFFFFF)};
  m.extents = {TableValue(d->tables[0], e.w1 >> 24), TableValue(d->tables[1], (e.w1 >> 16) & 0xFF),
               TableValue(d->tables[2], (e.w1 >> 8) & 0xFF), TableValue(d->tables[3], e.w1 & 0xFF)};
  return m;
}

BOOL FDContains(Typeface self, ZChar c) { return GetRun(DataOf(self), c) != nullptr; }

// Answers the first covered character after c, or nullChar when there is none; nullChar as
// argument starts from the beginning. With a single run 0x41 to 0x5A, nullChar gives 0x41, 0x45
// gives 0x46, and 0x5A gives nullChar.
ZChar FDNextChar(Typeface self, ZChar c) {
  const FDDataRep *d = DataOf(self);
  if (c != nullChar && c >= 0xFFFF) return nullChar;
  const CARD start = c == nullChar ? 0 : c + 1;
  CARD high = std::min<CARD>(start >> 8, 255), low = start & 0xFF;
  for (;;) {
    for (const CharRunRep *run = d->runs[high]; run; run = run->next) {
      // The candidate lies in a gap before this run, so the run's first character is next.
      if (CARD(run->first) > low) return high * 256 + CARD(run->first);
      if (CARD(run->last) >= low) return high * 256 + low;
    }
    if (high == 255) return nullChar;
    // The following groups are searched from their first character.
    high++, low = 0;
  }
}

// Tries the character, then kNotDef, and falls back on half a unit to the right, so an uncovered
// character still moves the position.
VEC FDEscapement(Typeface self, ZChar c) {
  const FDDataRep *d = DataOf(self);
  if (const CharRunRep *run = GetRun(d, c)) return FetchCharInfo(d, c, run).escapement;
  if (const CharRunRep *run = GetRun(d, kNotDef)) return FetchCharInfo(d, kNotDef, run).escapement;
  return {0.5f, 0.0f};
}
Extents FDBoundingBox(Typeface self, ZChar c) {
  const FDDataRep *d = DataOf(self);
  if (const CharRunRep *run = GetRun(d, c)) return FetchCharInfo(d, c, run).extents;
  if (const CharRunRep *run = GetRun(d, kNotDef)) return FetchCharInfo(d, kNotDef, run).extents;
  // The extents of the rectangle FDMask draws when kNotDef is missing too: x from 0.05 to 0.45 and
  // y from 0 to 0.6. The left extent counts leftward, hence its minus sign. The two places must
  // agree.
  return {-0.05f, 0.45f, 0.0f, 0.6f};
}
BOOL FDAmplified(Typeface self, ZChar c) {
  const FDDataRep *d = DataOf(self);
  const CharRunRep *run = GetRun(d, c);
  return run && InfoRunOf(d, run, 0)->amplified;
}
// The stored value 0 to 3 is converted as it stands, so it has to match the numbering of
// CorrectionType. An uncovered character gets mask.
ImagerTypeface::CorrectionType FDCorrection(Typeface self, ZChar c) {
  const FDDataRep *d = DataOf(self);
  const CharRunRep *run = GetRun(d, c);
  return run ? ImagerTypeface::CorrectionType(InfoRunOf(d, run, 0)->correction) : ImagerTypeface::CorrectionType::mask;
}
Extents FDFontBoundingBox(Typeface self) { return DataOf(self)->extents; }
// The format gives no ligatures or kerns, so this and the next three answer none for every pair.
ZChar FDLigature(Typeface, ZChar, ZChar) { return nullChar; }
ZChar FDNextLigature(Typeface, ZChar, ZChar) { return nullChar; }
VEC FDKern(Typeface, ZChar, ZChar) { return {0, 0}; }
ZChar FDNextKern(Typeface, ZChar, ZChar) { return nullChar; }

// Tells whether an angle in degrees is acceptable: on pass 0 only exactly 0, on pass 1 within a
// sixtieth of a degree of any multiple of 90. The loops bring the angle to between -45 and 45, so
// 90 becomes 0 and -89.99 becomes 0.01, and both fit.
bool Right(REAL angle, int pass) {
  if (pass == 0) return angle == 0.0f;
  while (angle < 0) angle += 90;
  while (angle > 45) angle -= 90;
  return std::fabs(angle) <= 0.016666668f;
}
// Allows 1.25 per cent either way. The sign is ignored, so a mirrored variant fits as well.
bool NearUnit(REAL s) { return std::fabs(s) >= 0.9875f && std::fabs(s) <= 1.0125f; }

// Finds the variant that m matches and remembers the answer, so that each transformation is
// factored once in the usual case. When nothing fits, the answer is 0 and is remembered too.
INT TransformationIndexFromTransformation(FDDataRep *d, T::Transformation m) {
  {
    ZM::MonitorGuard g(lock);
    for (IndexRep *i = d->indexes; i; i = i->next)
      if ((i->key == nullptr && m == nullptr) || (i->key && m && T::Equal(i->key, m))) return i->index;
  }
  INT index = 0;
  if (m) {
    // A variant times the inverse of m is close to the identity when the two agree, so the test
    // looks at the product's rotations and scales.
    T::Transformation n = T::Invert(m);
    bool found = false;
    // All variants are tried without rotation before any is tried with quarter turns. A later
    // variant in the right orientation thus wins over an earlier one that is turned.
    for (int pass = 0; pass < 2 && !found; pass++)
      for (INT v = 0; v < d->nVariants && !found; v++) {
        if (!d->variants[v]) continue;
        T::Transformation c = T::Concat(d->variants[v], n);
        // A variant whose product does not factor (its numbers overflow) fits
        // no size; one that factors only inexactly is judged by its factors.
        T::FactoredTransformation f{};
        const bool unfit = ZM::Catches(FloatingPointCommon::Error, [&] {
          // InexactFactor is resumed so that Factor still delivers its result. A floating-point
          // error ends the attempt, and only this variant is passed over.
          ZM::Catch([&] { f = T::Factor(c); },
                    [](const ZM::Raised &r) { return r.Is(T::InexactFactor) ? ZM::Resume() : ZM::Reject(); });
        });
        T::Destroy(c);
        if (!unfit && Right(f.r1, pass) && Right(f.r2, pass) && NearUnit(f.s.x) && NearUnit(f.s.y)) index = v, found = true;
      }
    T::Destroy(n);
  }
  auto *entry = ZM::New<IndexRep>();
  // The caller keeps its transformation and may destroy it, as FDMask does, so the cache needs a
  // copy.
  entry->key = m ? T::Copy(m) : nullptr;
  entry->index = index;
  // Two threads may work out the same transformation at once and both add an entry. The entries
  // carry the same index, so whichever is met first gives the same answer.
  ZM::MonitorGuard g(lock);
  entry->next = d->indexes;
  d->indexes = entry;
  return index;
}

// Returns the cell's typeface, finding it on first use. The lock is held only while cell->typeface
// is read or set, not during the search.
Typeface InstantiateTypeface(CellRep *cell) {
  {
    ZM::MonitorGuard g(lock);
    if (cell->typeface) return cell->typeface;
  }
  Typeface t = nullptr;
  auto *key = ZM::New<ImagerTypeface::KeyRep>();
  key->created = INT(cell->created);
  key->flavor = cell->flavor;
  ZM::Catch([&] { t = ImagerTypeface::FindTypeface(cell->name, 0, key); },
            [&](const ZM::Raised &r) {
              // A failed search for the exact stamp and flavor is not final: t stays NIL and the
              // name alone is tried next. An error from that second search goes to the caller.
              if (r.ArgsOf(ImagerError::Error)) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  if (!t) t = ImagerTypeface::FindTypeface(cell->name, 0, nullptr);
  ZM::MonitorGuard g(lock);
  // If another thread was quicker, its typeface is kept and returned, so everyone draws with the
  // same one.
  if (!cell->typeface) cell->typeface = t;
  return cell->typeface;
}

// The cell, transformation and code offset of variant i of a covered character.
struct Delegate {
  Typeface typeface;
  T::Transformation t;
  INT offset;
};
// Checks the indexes read from the file before using them; a bad one raises a bounds fault. The
// transformation in the result may be NIL, which means none is to be applied.
Delegate DelegateOf(FDDataRep *d, const CharRunRep *run, INT i) {
  if (i >= d->nVariants) ZM_RaiseBoundsFault();
  const INT cell = run->pairs[2 * i];
  if (cell < 0 || cell >= d->nCells) ZM_RaiseBoundsFault();
  const CharInfoRunRep *info = InfoRunOf(d, run, i);
  if (info->cellT < 0 || info->cellT >= d->nCellT) ZM_RaiseBoundsFault();
  return {InstantiateTypeface(d->cells[cell]), d->cellT[info->cellT], info->offset};
}

// Counts one delegation level on this thread; past kMaxDelegation the
// description leads back to itself.
struct DelegationScope {
  explicit DelegationScope(Typeface self) {
    // Tested before counting. If this raises, the destructor does not run, so depth stays right.
    // Four nested delegations pass and the fifth is refused.
    if (depth >= kMaxDelegation) {
      ROPE name = self->name ? self->name : Rope::FromCString("(FD)");
      ZM::Raise(Imager::Error, {ImagerError::ErrorCode::malformedFont,
                                Rope::Cat(Rope::FromCString("Font "), name,
                                          Rope::FromCString(" refers to itself through its typeface cells")),
                                Atom::PutPropOnList(nullptr, A("name"), name)});
    }
    depth++;
  }
  ~DelegationScope() { depth--; }
};

// Draws c by delegation: chooses the variant for the context's transformation, applies the cell's
// own transformation and lets the cell's typeface draw the shifted code.
void FDMask(Typeface self, ZChar c, Imager::Context context) {
  FDDataRep *d = DataOf(self);
  const CharRunRep *run = GetRun(d, c);
  if (!run) {
    // An uncovered character is drawn as kNotDef, and if that is uncovered too, as a plain
    // rectangle. The recursion is one level deep at most and happens before a delegation is
    // counted.
    if (c == kNotDef)
      Imager::MaskRectangle(context, {0.05f, 0.0f, 0.4f, 0.6f});
    else
      FDMask(self, kNotDef, context);
    return;
  }
  DelegationScope scope(self);
  T::Transformation m = nullptr;
  ZM::Catch([&] { m = ImagerBackdoor::GetTransformation(context, Imager::CoordSys::client, Imager::CoordSys::device); },
            [&](const ZM::Raised &r) {
              // A context that cannot give its transformation is no obstacle: m stays NIL and
              // variant 0 is drawn.
              if (r.ArgsOf(ImagerError::Error)) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  const INT i = m ? TransformationIndexFromTransformation(d, m) : 0;
  if (m) T::Destroy(m);
  const Delegate g = DelegateOf(d, run, i);
  // Changes the context's transformation and does not restore it here. The identity is skipped, as
  // it would change nothing.
  if (g.t && !T::Equal(g.t, identity)) Imager::ConcatT(context, g.t);
  // A typeface that gives only outlines is drawn by filling them.
  if (g.typeface->class_->Mask) {
    // A negative offset works through unsigned wrap-around: adding CARD(-1) gives c - 1.
    g.typeface->class_->Mask(g.typeface, c + CARD(g.offset), context);
  } else if (g.typeface->class_->MapChar) {
    // The font has the identity, because the context already carries the whole transformation; any
    // other would be applied twice.
    ImagerTypeface::Font f = ImagerTypeface::MakeFont(g.typeface, identity);
    Imager::MaskFill(
        context,
        [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc curveTo,
            ImagerPath::ConicToProc conicTo, ImagerPath::ArcToProc arcTo) {
          // MapChar takes arcTo before conicTo, the reverse of a path procedure's parameters.
          g.typeface->class_->MapChar(f, c + CARD(g.offset), nullptr, moveTo, lineTo, curveTo, arcTo, conicTo);
        },
        false);
  }
}

// Gives NIL when the character is not covered or the cell's typeface makes no masks. kNotDef is
// not tried here, unlike in FDMask.
ImagerMaskCache::CharMask FDMakeCharMask(ImagerMaskCache::Parameters p, ImagerTypeface::Font font, ZChar c) {
  Typeface self = ImagerTypeface::TypefaceFromFont(font);
  FDDataRep *d = DataOf(self);
  const CharRunRep *run = GetRun(d, c);
  if (!run) return nullptr;
  DelegationScope scope(self);
  // A font has no context to ask, so the variant is chosen from its character-to-client
  // transformation.
  const INT i = TransformationIndexFromTransformation(d, font->charToClient);
  const Delegate g = DelegateOf(d, run, i);
  if (!g.typeface->class_->MakeCharMask) return nullptr;
  // The cell's transformation applies first and the font's after it, as in FDMask. Both branches
  // make a new object, so f can be destroyed once the font is made.
  T::Transformation f = g.t ? T::Concat(g.t, font->charToClient) : T::Copy(font->charToClient);
  ImagerTypeface::Font font2 = ImagerTypeface::MakeFont(g.typeface, f);
  T::Destroy(f);
  return g.typeface->class_->MakeCharMask(p, font2, c + CARD(g.offset));
}

// Makes a typeface from a stream, turning a Malformed into the Imager's malformedFont error with
// the file name and byte index.
Typeface FDCreate(IO::STREAM stream) {
  ROPE name = ImagerSys::StreamFileName(stream);
  FDDataRep *d = nullptr;
  MalformedArgs bad{nullptr, 0};
  ZM::Catch([&] { d = FromStreamData(stream); },
            [&](const ZM::Raised &r) {
              if (const MalformedArgs *m = r.ArgsOf(Malformed)) {
                // Copied out of the handler, since the new error is raised only after the
                // unwinding.
                bad = *m;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  // Fail always supplies a code atom, so a NIL code means that reading succeeded.
  if (bad.code)
    ZM::Raise(Imager::Error, {ImagerError::ErrorCode::malformedFont,
                              IO::PutFR(Rope::FromCString("Font file %g is malformed (byte index = %g)"),
                                        IO::rope(name), IO::int_(bad.index)),
                              Atom::PutPropOnList(nullptr, A("name"), name)});
  auto *t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = klass;
  t->data = d;
  t->created = ImagerTypeface::nullTime;
  return t;
}

// The identity and the class are complete before the creator is registered, as a typeface made
// through it needs both.
void Start() {
  identity = T::Scale(1.0f);
  auto *k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = A("FD");
  k->AlternateMetrics = nullptr;
  k->Contains = &FDContains;
  k->NextChar = &FDNextChar;
  k->Escapement = &FDEscapement;
  k->Amplified = &FDAmplified;
  k->Correction = &FDCorrection;
  k->BoundingBox = &FDBoundingBox;
  k->FontBoundingBox = &FDFontBoundingBox;
  k->Ligature = &FDLigature;
  k->NextLigature = &FDNextLigature;
  k->Kern = &FDKern;
  k->NextKern = &FDNextKern;
  k->Mask = &FDMask;
  k->MakeCharMask = &FDMakeCharMask;
  // The kind gives no outlines. Code that wants them has to test for NIL, as FDMask does for its
  // cells.
  k->MapChar = nullptr;
  klass = k;
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(Rope::FromCString("FD"), &FDCreate), true);
}
ZM::LazyStart start{&Start};

}  // namespace

Typeface Create(IO::STREAM stream) {
  // A direct call may come before the module has run, and klass would still be NIL.
  start.Ensure();
  return FDCreate(stream);
}

// Uses the same search and cache as drawing, so it tells which variant FDMask would take for m.
INT VariantIndex(Typeface typeface, T::Transformation m) {
  start.Ensure();
  return TransformationIndexFromTransformation(DataOf(typeface), m);
}

}  // namespace ImagerFDTypeface

namespace ImagerFDTypefacePrivate {

// Base 128, most significant group first; 2^31 or more is refused.
INT GetCount(ImagerFontFile::Reader &r) {
  // The high bit says that another group follows: the bytes 0x81 0x02 give 1 * 128 + 2 = 130.
  int64_t v = 0;
  for (;;) {
    const uint32_t b = ImagerFDTypeface::Byte(r);
    v = v * 128 + (b & 0x7F);
    // Tested after every group, which also keeps v far from overflowing 64 bits however many
    // groups follow.
    if (v >= (int64_t(1) << 31)) ImagerFDTypeface::Fail("rangeError", r);
    if (b < 0x80) return INT(v);
  }
}
INT GetInteger(ImagerFontFile::Reader &r) {
  const INT n = GetCount(r);
  // The lowest bit carries the sign: 0, 1, 2, 3, 4 stand for 0, -1, 1, -2, 2. The sum is done in
  // 64 bits because n + 1 can reach 2^31.
  return (n & 1) ? -INT((int64_t(n) + 1) / 2) : n / 2;
}
REAL GetREAL(ImagerFontFile::Reader &r) {
  const INT m = GetInteger(r), e = GetInteger(r);
  // Mantissa times a power of two: the bytes 6 and 1 mean 3 and -1, thus 1.5. The exponent is held
  // within 300 either way, which keeps the product within the range of a double.
  return REAL(std::ldexp(double(REAL(m)), std::max(-300, std::min(300, e))));
}

}  // namespace ImagerFDTypefacePrivate

void ZM_install_ImagerFDTypefaceImpl() { ZM::DeclareProgram("ImagerFDTypefaceImpl", {"ImagerFDTypeface", "ImagerFDTypefacePrivate"}); }
// Registers the FD creator when the program starts, so that files of this kind are known without a
// call to Create.
void ZM_run_ImagerFDTypefaceImpl() { ImagerFDTypeface::start.Ensure(); }
