// Sample maps and buffers: storage, size arithmetic, descriptors, re-indexing,
// the scratch pools; and sample access, transfer and fill.  Size and bit
// arithmetic is done in 64 bits; a map whose words do not fit an INT raises
// the arithmetic fault.  Fast paths go to RasterOp; sample-by-sample code is
// only the fall-back for object maps and odd depths.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "Atom.h"
#include "Basics.h"
#include "CountedVM.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerSample {

using RasterOp::BitAddress;

namespace {

// ------------------------------------------------------------------ words

inline Word Load(const Word *p) { return __builtin_bswap32(*p); }
// A shift by 32 is undefined in C++, so full-width samples take the first branch. For bps 3 the
// result is 7.
inline Word MaskOf(INT bps) { return bps >= 32 ? ~Word{0} : (Word{1} << bps) - 1; }
inline BOOL PowerOfTwo(INT bps) { return bps > 0 && bps <= 32 && (bps & (bps - 1)) == 0; }
// A word holding value (masked) in every bps-bit field.
inline Word Replicate(Word value, INT bps) {
  // ~0 divided by the mask has a one at the foot of every field, so the product repeats v: at bps
  // 8, 0xFFFFFFFF / 0xFF is 0x01010101, and value 5 gives 0x05050505. The fields fill the word
  // only if bps divides 32, which the callers test first.
  const Word v = value & MaskOf(bps);
  return bps >= 32 ? v : v * (~Word{0} / MaskOf(bps));
}

[[noreturn]] void Bounds() { ZM_RaiseBoundsFault(); }
[[noreturn]] void Arith() { ZM_RaiseArithmeticFault(); }

// Narrows a 64-bit size to INT; a negative or too large value raises the arithmetic fault instead
// of wrapping.
inline INT CheckedInt(int64_t v) {
  if (v < 0 || v > INT_MAX) Arith();
  return INT(v);
}
// For coordinates rather than sizes: a value out of range sticks at the nearest INT instead of
// raising.
inline INT Sat(int64_t v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : INT(v); }
// A box that is empty in one direction becomes empty in both, so that sizes taken from a stored
// box are zero and not negative.
inline SFBox Normalised(SFBox b) {
  if (SF::Empty(b)) b.max = b.min;
  return b;
}
inline SFVec SizeOf(SFBox b) { return SF::Size(b); }
inline BOOL IsRaster(SampleMap m) { return m->kind == Kind::raster; }

inline BitAddress AddBits(BitAddress a, int64_t bits) {
  // The shift rounds down and the mask stays in 0..31, so negative distances work too: bit 5 moved
  // by -10 gives t = -5, which is one word back at bit 27.
  const int64_t t = int64_t(a.bit) + bits;
  return BitAddress{a.word + (t >> 5), CARD(t & 31)};
}
// The bit address of (s, f), which the caller has checked against the box.
inline BitAddress AddressOf(SampleMap m, SFVec p) {
  // The pitch is in bits, so a line may start inside a word; the product is formed in 64 bits
  // because a map's bit count can exceed an INT.
  return AddBits(m->base, (int64_t(p.s) - m->box.min.s) * m->bitsPerLine +
                              (int64_t(p.f) - m->box.min.f) * m->bitsPerSample);
}
inline Word GetBits(BitAddress a, INT bps) {
  Word v = Load(a.word) << a.bit;
  // The second word is read just when the field crosses into it, so the last sample of a map does
  // not touch the word after. At bit 30 with bps 8, two bits come from the first word and six from
  // the next.
  if (a.bit + CARD(bps) > 32) v |= Load(a.word + 1) >> (32 - a.bit);
  return bps >= 32 ? v : v >> (32 - bps);
}
inline void PutBits(BitAddress a, INT bps, Word v) { RasterOp::Pack(a, &v, CARD(bps), 1); }

inline void CheckRect(SampleMap m, SFVec min, SFVec size) {
  // A negative size is an arithmetic fault, tested before the position. The ends below are summed
  // in 64 bits, and a rectangle of zero size may sit right at the box's max.
  if (size.s < 0 || size.f < 0) Arith();
  if (min.s < m->box.min.s || min.f < m->box.min.f ||
      int64_t(min.s) + size.s > m->box.max.s || int64_t(min.f) + size.f > m->box.max.f)
    Bounds();
}
inline void CheckWritable(SampleMap m) {
  if (m->immutable) Bounds();
}

// ------------------------------------------------------------------ storage

struct HeapBlock {
  // The capacity of the block in words, which may exceed what was asked for; Capacity reports it
  // when a scratch map is looked for.
  Word count;
  Word words[];
  static constexpr const char *kTypeString = "ImagerSample.HeapBlock";
};

// In words. Larger maps get page-rounded storage from CountedVM and smaller ones a heap block; the
// scratch map pool uses the same border for its offset and waste rules.
constexpr int64_t kVMThreshold = 4093;
// In words: the most that a large scratch map may leave unused, however big the request is.
constexpr int64_t kWasteBound = 262144;
// An exclusive bound: a buffer may have at most one sample less than this.
constexpr INT kMaxSamples = 67108863;
// Must stay in ascending order, since GQuant takes the first entry that is large enough.
constexpr INT kGQuantTable[] = {4,  6,  8,  10, 12,  14,  16,  20,  24,  28,  32,
                                42, 48, 60, 68, 84, 102, 146, 204, 256, 340, 512};

// Rounds a request up so that block and overhead together have one of a few sizes, which makes
// released blocks fit later requests. With overhead 3, 100 words give t = 103, entry 146 and so
// 143 words; 1000 words give t = 1003, rounded to 1024, and so 1021.
int64_t GQuant(int64_t n, int64_t overhead) {
  const int64_t t = n + overhead;
  if (t > 512) return (t + 1023) / 1024 * 1024 - overhead;
  for (INT e : kGQuantTable)
    if (e >= t) return e - overhead;
  return 512 - overhead;
}

HeapBlock *AsHeapBlock(REF r) { return ZM::IsType<HeapBlock>(r) ? static_cast<HeapBlock *>(r) : nullptr; }
CountedVM::Handle AsVM(REF r) {
  return ZM::IsType<CountedVM::IntervalRep>(r) ? static_cast<CountedVM::Handle>(r) : nullptr;
}
// Words of storage behind a map's ref. Freed intervals and refs of other kinds, such as the atom
// of a destroyed map, count as 0.
int64_t Capacity(REF r) {
  if (HeapBlock *b = AsHeapBlock(r)) return b->count;
  if (CountedVM::Handle h = AsVM(r)) return h->pointer ? h->words : 0;
  return 0;
}
// Null tells that the ref is not storage of the two kinds made here, or that its interval has no
// memory any more.
Word *StorageStart(REF r) {
  if (HeapBlock *b = AsHeapBlock(r)) return b->words;
  if (CountedVM::Handle h = AsVM(r)) return static_cast<Word *>(h->pointer);
  return nullptr;
}

// Made by the first DestroyMap and null until then, which is why IsDestroyed also tests the ref
// for null.
REF destroyedAtom = nullptr;

// An interval is freed at once, while a heap block is merely let go. The atom put in place of the
// ref marks the map for IsDestroyed and makes its capacity read as 0. Callers do this after
// leaving the monitor.
void DestroyMap(SampleMap m) {
  m->base.word = nullptr;
  if (CountedVM::Handle h = AsVM(m->ref)) CountedVM::Free(h);
  if (destroyedAtom == nullptr) destroyedAtom = Atom::MakeAtom(Rope::FromCString("Destroyed"));
  m->ref = destroyedAtom;
}

SampleMap AllocSampleMap(SFBox box, INT bps, INT bpl, int64_t words) {
  CheckedInt(words);
  REF ref;
  Word *start;
  int64_t have;
  if (words > kVMThreshold) {
    const int64_t wordsPerPage = sysconf(_SC_PAGESIZE) / 4;
    // Rounded up to whole pages: with pages of 4096 bytes, 1024 words each, a request for 5000
    // words gets 5120.
    have = (words + wordsPerPage - 1) / wordsPerPage * wordsPerPage;
    CountedVM::Handle h = CountedVM::SimpleAllocate(have);
    // Failure to get the memory is reported as an arithmetic fault, like a size that does not fit.
    if (h == nullptr) Arith();
    ref = h;
    start = static_cast<Word *>(h->pointer);
  } else {
    have = GQuant(words, 3);
    auto *b = static_cast<HeapBlock *>(
        ZM_NewUntracedObject(sizeof(HeapBlock) + size_t(have) * 4, ZM::TypeOf<HeapBlock>()));
    b->count = Word(have);
    ref = b;
    start = b->words;
  }
  // The whole capacity is passed, not just the words asked for; UnsafeNewSampleMap checks the box
  // against it.
  return UnsafeNewSampleMap(box, bps, bpl, BitAddress{start, 0}, ref, CheckedInt(have));
}

// ------------------------------------------------------------------ module state

ZM::MonitorLock lock;

constexpr INT kDescriptors = 15;
// Spare map records for views, used as a stack under the lock: the first descriptorCount slots are
// filled and the others are null.
SampleMap descriptors[kDescriptors];
INT descriptorCount = 0;

constexpr INT kMaxScratchSamples = 32;
// Spare buffers, kept in the first scratchSampleCount slots. The array's size is the highest limit
// that ScratchSampleLimit will set.
SampleBuffer scratchSamples[kMaxScratchSamples];
// The cursor is the slot replaced last when a buffer comes back to a full pool.
INT scratchSampleCount = 0, scratchSampleCursor = 0, scratchSampleLimit = 16;

// A cell is either on the list from listHead and holds a released map, or on freeCells with a null
// map.
struct Cell {
  SampleMap map;
  Cell *next;
  static constexpr const char *kTypeString = "ImagerSample.ScratchCell";
};
Cell *listHead = nullptr;  // dummy head
Cell *freeCells = nullptr;
// Counts the cells of both lists, so taking a map out does not lower it: its cell moves to
// freeCells and is used again.
INT cellCount = 0, scratchMapLimit = 20;
// In words, below 16384: the offset given to the last large scratch map.
int64_t scratchOffset = 0;

REF scratchHackInc = nullptr;  // REF INT
Atom::ATOM groupAtom = nullptr, incAtom = nullptr;

void Start() {
  listHead = ZM::New<Cell>();
  groupAtom = Atom::MakeAtom(Rope::FromCString("ImagerSample"));
  incAtom = Atom::MakeAtom(Rope::FromCString("scratchHackInc"));
  // The same number that CurrentHackInc falls back to when the switch holds no INT.
  INT *inc = ZM::New<INT>();
  *inc = 2048;
  scratchHackInc = inc;
  SystemSwitch::Define(groupAtom, incAtom, inc,
                       Rope::FromCString("increment for scratchHack, which forces increments onto "
                                         "the addresses of scratch sample maps"));
  ImagerSwitches::Define(2, Atom::MakeAtom(Rope::FromCString("charblt")),
                         Rope::FromCString("Use CharBlt for characters"),
                         Atom::MakeAtom(Rope::FromCString("true")));
}
// Functions that need the list head or the switches call Ensure themselves, so they also work
// before the program's run routine has been called.
ZM::LazyStart start{&Start};

// Looked up again for each large scratch map, so the increment is not fixed at start-up.
INT CurrentHackInc() {
  REF r = SystemSwitch::Find(groupAtom, incAtom);
  return ZM::IsType<INT>(r) ? *static_cast<INT *>(r) : 2048;
}

// Gives a record of the caller's own, from the pool if it has one. A template is copied whole, its
// ref included, so the new view shares the template's storage. Without a template the fields hold
// nothing useful and the caller must set them.
SampleMap NewDescriptor(SampleMap tmpl) {
  SampleMap d = nullptr;
  {
    ZM::MonitorGuard g(lock);
    if (descriptorCount > 0) {
      d = descriptors[--descriptorCount];
      // The slot is emptied so that the pool keeps no hold on a record that is in use.
      descriptors[descriptorCount] = nullptr;
    }
  }
  if (d == nullptr) d = ZM::New<SampleMapRep>();
  // Done outside the monitor, as by now no one else can reach d.
  if (tmpl != nullptr) *d = *tmpl;
  return d;
}

// In place: the view limited to c; the base follows the new min.
void ClipInPlace(SampleMap m, SFBox c) {
  SFBox b = m->box;
  SFBox n = {SF::Max(b.min, c.min), SF::Min(b.max, c.max)};
  // A box that does not change needs no new base; an empty one goes on, to be normalised below.
  if (SF::Eq(n.min, b.min) && SF::Eq(n.max, b.max) && SF::Nonempty(n)) return;
  if (SF::Empty(n)) n.max = n.min;
  // Sample n.min must keep its address after it becomes the box's min. Clipping 8-bit samples from
  // f = 0 to f = 5 moves the base by 40 bits, one word and 8 bits. Object maps have no base to
  // move.
  if (IsRaster(m))
    m->base = AddBits(m->base, (int64_t(n.min.s) - b.min.s) * m->bitsPerLine +
                                   (int64_t(n.min.f) - b.min.f) * m->bitsPerSample);
  m->box = n;
}

// Renames the coordinates without touching the samples: the base stays, because the first sample
// remains the first. Only if a coordinate would leave the INT range is part of the view cut off.
void ShiftInPlace(SampleMap m, SFVec d) {
  const SFBox b = m->box;
  const SFBox n = {{Sat(int64_t(b.min.s) + d.s), Sat(int64_t(b.min.f) + d.f)},
                   {Sat(int64_t(b.max.s) + d.s), Sat(int64_t(b.max.f) + d.f)}};
  const BOOL saturated = int64_t(n.min.s) != int64_t(b.min.s) + d.s ||
                         int64_t(n.min.f) != int64_t(b.min.f) + d.f ||
                         int64_t(n.max.s) != int64_t(b.max.s) + d.s ||
                         int64_t(n.max.f) != int64_t(b.max.f) + d.f;
  // The part that cannot be named after the shift is clipped away first, so that box and base
  // still agree. With min.f = INT_MIN and d.f = -10, the clip starts at INT_MIN + 10, the base
  // moves on by ten samples, and the shift then lands on INT_MIN.
  if (saturated)
    ClipInPlace(m, {{Sat(int64_t(n.min.s) - d.s), Sat(int64_t(n.min.f) - d.f)},
                    {Sat(int64_t(n.max.s) - d.s), Sat(int64_t(n.max.f) - d.f)}});
  // Read again, since the clip may have changed it.
  const SFBox c = m->box;
  m->box = Normalised({{Sat(int64_t(c.min.s) + d.s), Sat(int64_t(c.min.f) + d.f)},
                       {Sat(int64_t(c.max.s) + d.s), Sat(int64_t(c.max.f) + d.f)}});
}

SFBox DisplaceSat(SFBox b, SFVec d) {
  return {{Sat(int64_t(b.min.s) + d.s), Sat(int64_t(b.min.f) + d.f)},
          {Sat(int64_t(b.max.s) + d.s), Sat(int64_t(b.max.f) + d.f)}};
}

// Object maps seen through ReIndex.
struct ReIndexData {
  // View position minus inner position: the view's sample p is the inner map's sample p - delta.
  SFVec delta;
  SampleMap inner;
  static constexpr const char *kTypeString = "ImagerSample.ReIndexData";
};
void ReIndexGet(SampleMap m, SFVec init, SampleBuffer buffer, INT start, INT count) {
  auto *d = static_cast<ReIndexData *>(m->data);
  count = std::min(count, buffer->length - start);
  GetSamples(d->inner, SF::Sub(init, d->delta), {0, 1}, buffer, start, count);
}
void ReIndexPut(SampleMap m, SFVec init, SampleBuffer buffer, INT start, INT count, Function f) {
  auto *d = static_cast<ReIndexData *>(m->data);
  count = std::min(count, buffer->length - start);
  // The function is handed on, so the combining with the old samples is left to the inner map.
  PutSamples(d->inner, SF::Sub(init, d->delta), {0, 1}, buffer, start, count, f);
}

// A scratch buffer released when the scope ends (also when it is unwound).
// Releasing enters the module's monitor, where a pending signal may raise
// on a normal exit: the destructors may raise.
struct ScratchSamples {
  SampleBuffer b;
  explicit ScratchSamples(INT n) : b(ObtainScratchSamples(n)) {}
  ~ScratchSamples() noexcept(false) { ReleaseScratchSamples(b); }
};
struct ScratchMap {
  SampleMap m;
  ScratchMap(SFBox box, INT bps) : m(ObtainScratchMap(box, bps, 0)) {}
  ~ScratchMap() noexcept(false) { ReleaseScratchMap(m); }
};
struct Descriptor {
  // Takes over a descriptor obtained before. Just the record goes back to the pool; the samples it
  // points to belong to someone else.
  SampleMap m;
  explicit Descriptor(SampleMap d) : m(d) {}
  ~Descriptor() noexcept(false) { ReleaseDescriptor(m); }
};

}  // namespace

// ------------------------------------------------------------------ functions

Word ApplyFunction(Function f, Word d, Word s) {
  // Bit 0 inverts the source and the next two bits choose replace, and, or, exclusive or. So 3 is
  // d & ~s, 4 is d | s and 6 is d ^ s; higher bits are ignored.
  if (f & 1) s = ~s;
  switch ((f >> 1) & 3) {
    case 0: return s;
    case 1: return d & s;
    case 2: return d | s;
    default: return d ^ s;
  }
}

// ------------------------------------------------------------------ buffers

SampleBuffer NewSamples(INT n, SampleBuffer reuse) {
  if (n < 0 || n >= kMaxSamples) Bounds();
  SampleBuffer b = reuse;
  // A buffer passed for reuse is taken if its capacity suffices, otherwise a new one is made;
  // callers must therefore go on with the result. Old samples are not cleared.
  if (b == nullptr || b->maxLength < n) {
    b = static_cast<SampleBuffer>(ZM_NewUntracedObject(sizeof(SampleBufferRep) + size_t(n) * 4,
                                                        ZM::TypeOf<SampleBufferRep>()));
    b->maxLength = n;
  }
  b->length = n;
  return b;
}

SampleBuffer ObtainScratchSamples(INT n) {
  if (n < 0 || n >= kMaxSamples) Bounds();
  SampleBuffer b = nullptr;
  {
    ZM::MonitorGuard g(lock);
    // Takes the first buffer that is large enough, not the closest fit.
    for (INT i = 0; i < scratchSampleCount; ++i)
      if (scratchSamples[i]->maxLength >= n) {
        b = scratchSamples[i];
        // The last buffer fills the hole, so the filled slots stay together at the front.
        scratchSamples[i] = scratchSamples[--scratchSampleCount];
        scratchSamples[scratchSampleCount] = nullptr;
        break;
      }
  }
  if (b == nullptr) {
    // Rounded up so that the buffer can also serve somewhat longer requests later: n = 100 gives
    // 142 samples. The cap keeps the rounding from passing the bound NewSamples enforces.
    const INT max = INT(std::min<int64_t>(GQuant(n, 4), kMaxSamples - 1));
    b = NewSamples(max);
  }
  // NewSamples has set the length to the whole capacity, and a pooled buffer has length 0, so both
  // need the length asked for.
  b->length = n;
  return b;
}

void ReleaseScratchSamples(SampleBuffer b) {
  if (b == nullptr) return;
  ZM::MonitorGuard g(lock);
  // With a limit of 0 nothing is kept, and the slot arithmetic below would have no slot to choose.
  if (scratchSampleLimit == 0) return;
  // Anyone still holding the buffer finds it empty, and runs that are clamped to its length then
  // do nothing or raise.
  b->length = 0;
  for (INT i = 0; i < scratchSampleCount; ++i)
    if (scratchSamples[i] == b) {
      // A buffer released twice would later go to two users at once. The monitor is left before
      // raising, so the error is not handled inside it.
      g.Release();
      ZM::Raise(Error);
    }
  if (scratchSampleCount < scratchSampleLimit) {
    scratchSamples[scratchSampleCount++] = b;
  } else {
    // The pool is full: the slots are replaced in turn, and the buffer that was there is dropped.
    // With limit 16 the cursor goes from 15 back to 0.
    if (++scratchSampleCursor >= scratchSampleLimit) scratchSampleCursor -= scratchSampleLimit;
    scratchSamples[scratchSampleCursor] = b;
  }
}

void DoWithScratchSamples(INT n, Rope::ProcRef<void(SampleBuffer)> action) {
  SampleBuffer b = ObtainScratchSamples(n);
  // The action must not keep b: after the release it may be given to another caller.
  action(b);
  ReleaseScratchSamples(b);
}

namespace {
// Cuts a count to what the buffer has after start: length 10, start 8 and count 5 give 2. A start
// equal to the length is allowed and gives 0, as does a negative count; a start outside raises.
INT Clamp(SampleBuffer b, INT start, INT count) {
  if (start < 0 || start > b->length) Bounds();
  return std::max(0, std::min(count, b->length - start));
}
}  // namespace

Word *PointerToSamples(SampleBuffer b, INT start) {
  // Tested against the capacity and not the length, so the pointer may lead to samples beyond the
  // current length. It may also point just past the last sample.
  if (start < 0 || start > b->maxLength) Bounds();
  return b->samples + start;
}

INT FlipSamples(SampleBuffer b, INT start, INT count) {
  const INT n = Clamp(b, start, count);
  std::reverse(b->samples + start, b->samples + start + n);
  return n;
}

INT FillSamples(SampleBuffer b, Word value, INT start, INT count) {
  const INT n = Clamp(b, start, count);
  std::fill_n(b->samples + start, n, value);
  return n;
}

INT ClearSamples(SampleBuffer b, INT start, INT count) { return FillSamples(b, 0, start, count); }

// Cuts the count to what both buffers hold. Within one buffer, copying from 0 to 1 spreads sample
// 0 over the whole target, which a memmove would not do.
void CopySamples(SampleBuffer dst, SampleBuffer src, INT dstStart, INT srcStart, INT count) {
  if (dstStart < 0 || dstStart > dst->length || srcStart < 0 || srcStart > src->length) Bounds();
  const INT n = std::max(0, std::min({count, dst->length - dstStart, src->length - srcStart}));
  Word *d = dst->samples + dstStart;
  const Word *s = src->samples + srcStart;
  for (INT i = 0; i < n; ++i) d[i] = s[i];  // ascending: an overlapping copy repeats
}

// ------------------------------------------------------------------ sizes and maps

INT BitsForSamples(INT n, INT bps) {
  if (n < 0 || bps < 0) Arith();
  // Rounds up to whole words: 10 samples of 3 bits take 30 bits and give 32, 11 take 33 and give
  // 64.
  return CheckedInt((int64_t(n) * bps + 31) & ~int64_t{31});
}

INT WordsForLines(INT lines, INT bpl) {
  if (lines < 0 || bpl < 0) Arith();
  // The total is rounded, not each line: 3 lines of 40 bits are 120 bits, which fit in 4 words.
  return CheckedInt((int64_t(lines) * bpl + 31) / 32);
}

INT WordsForMap(SFVec size, INT bps, INT bpl) {
  // A pitch of 0 asks for lines packed as closely as whole words allow.
  if (bpl == 0) bpl = BitsForSamples(size.f, bps);
  return WordsForLines(size.s, bpl);
}

SampleMap UnsafeNewSampleMap(SFBox box, INT bps, INT bpl, BitAddress base, REF ref, INT words,
                             SampleMap scratch) {
  const SFVec size = SizeOf(box);
  if (bpl < 0 || bps < 1 || bps > 32 || base.bit > 31) Arith();
  // The last line needs room for its samples, not for a full pitch. Ten lines of five 8-bit
  // samples at pitch 64 need 9 * 64 + 40 = 616 bits: 20 words are enough and 19 are refused.
  if (size.s > 0 &&
      int64_t(words) * 32 < int64_t(base.bit) + (int64_t(size.s) - 1) * bpl + int64_t(size.f) * bps)
    Arith();
  // A scratch record is filled in place if its kind is raster; otherwise a new one is made. All
  // fields are then set, as a reused record may hold those of an earlier map.
  SampleMap m = scratch != nullptr && IsRaster(scratch) ? scratch : ZM::New<SampleMapRep>();
  m->box = Normalised(box);
  m->immutable = false;
  m->bitsPerSample = bps;
  m->kind = Kind::raster;
  m->bitsPerLine = bpl;
  m->base = base;
  m->ref = ref;
  m->klass = nullptr;
  m->data = nullptr;
  return m;
}

SampleMap NewSampleMap(SFBox box, INT bps, INT bpl) {
  const SFVec size = SizeOf(box);
  if (bpl == 0) bpl = BitsForSamples(size.f, bps);
  return AllocSampleMap(box, bps, bpl, WordsForLines(size.s, bpl));
}

SampleMap NewObjectSampleMap(SFBox box, INT bps, GetProc get, PutProc put, REF data) {
  SampleMap m = ZM::New<SampleMapRep>();
  m->box = Normalised(box);
  // A map without a put procedure is immutable, so the writing functions raise before they could
  // call it.
  m->immutable = !put;
  m->bitsPerSample = bps;
  m->kind = Kind::object;
  auto *c = ZM::New<SampleMapClassRep>();
  c->get = get;
  c->put = put;
  m->klass = c;
  m->data = data;
  return m;
}

// Without the test for null, a map that has no ref would count as destroyed until the atom is
// made.
BOOL IsDestroyed(SampleMap m) { return m->ref != nullptr && m->ref == destroyedAtom; }

void ReleaseDescriptor(SampleMap m) {
  // Object maps are ignored, so callers can pass whatever ReIndex or Clip gave them without
  // looking at its kind.
  if (m == nullptr || !IsRaster(m)) return;
  ZM::MonitorGuard g(lock);
  for (INT i = 0; i < descriptorCount; ++i)
    if (descriptors[i] == m) {
      g.Release();
      ZM::Raise(Error);
    }
  if (descriptorCount < kDescriptors) {
    m->box = {{0, 0}, {0, 0}};
    m->base.word = nullptr;
    // A pooled record must not keep the samples alive. If the pool is full, the record is left
    // unchanged and simply not kept.
    m->ref = nullptr;
    descriptors[descriptorCount++] = m;
  }
}

// Gives a view on the same samples, shifted first and then clipped, so box is in the new
// coordinates. Writing through the view changes m, and an immutable map gives an immutable view.
SampleMap ReIndex(SampleMap m, SFVec delta, SFBox box) {
  if (m == nullptr) return nullptr;
  if (IsRaster(m)) {
    SampleMap d = NewDescriptor(m);
    ShiftInPlace(d, delta);
    ClipInPlace(d, box);
    return d;
  }
  // Object maps have no base to move, so the view is a new object map whose procedures translate
  // positions and call m's.
  auto *data = ZM::New<ReIndexData>();
  data->delta = delta;
  data->inner = m;
  const SFBox b = SF::Intersect(box, DisplaceSat(m->box, delta));
  return NewObjectSampleMap(b, m->bitsPerSample, ZM::ProcOf<&ReIndexGet>(),
                            m->immutable ? PutProc() : PutProc(ZM::ProcOf<&ReIndexPut>()), data);
}

SampleMap Clip(SampleMap m, SFBox box) { return ReIndex(m, {0, 0}, box); }
SampleMap Shift(SampleMap m, SFVec delta) { return ReIndex(m, delta, kEverything); }
SampleMap ZeroOrigin(SampleMap m) {
  // The negation is done in 64 bits and saturated because -INT_MIN does not fit an INT.
  return ReIndex(m, {Sat(-int64_t(m->box.min.s)), Sat(-int64_t(m->box.min.f))}, kEverything);
}

// Makes a view of a window of foreign memory: rawMin is the window's place in the raw lines and
// delta the position it gets. For size {2, 3}, rawMin {1, 4} and delta {10, 20}, the box goes from
// {0, 0}..{3, 7} to {-1, -4}..{2, 3}, is clipped to {0, 0}..{2, 3} and ends as {10, 20}..{12, 23}.
SampleMap ObtainUnsafeDescriptor(SFVec size, INT bps, INT bpl, BitAddress base, REF ref,
                                 INT words, SFVec rawMin, SFVec delta) {
  if (size.s < 0 || size.f < 0 || rawMin.s < 0 || rawMin.f < 0) Arith();
  SampleMap d = NewDescriptor(nullptr);
  // The box includes the skipped lines and samples, so the check against words covers all memory
  // from base on. d is filled in place, for which its kind must read raster; the result is
  // therefore not used.
  UnsafeNewSampleMap({{0, 0}, {Sat(int64_t(rawMin.s) + size.s), Sat(int64_t(rawMin.f) + size.f)}},
                     bps, bpl, base, ref, words, d);
  ShiftInPlace(d, SF::Neg(rawMin));
  // This clip moves the base to the window's first sample; the two shifts leave it alone.
  ClipInPlace(d, {{0, 0}, size});
  ShiftInPlace(d, delta);
  return d;
}

SampleMap Copy(SampleMap m, SFVec delta, SFBox box) {
  SampleMap v = ReIndex(m, delta, box);
  // The copy has the view's box, and its lines are packed again whatever the pitch of m.
  SampleMap n = NewSampleMap(v->box, m->bitsPerSample, 0);
  Transfer(n, v, {0, 0}, 0);
  ReleaseDescriptor(v);
  return n;
}

// ------------------------------------------------------------------ scratch maps

SampleMap ObtainScratchMap(SFBox box, INT bps, INT bpl) {
  start.Ensure();
  const SFVec size = SizeOf(box);
  if (bpl == 0) bpl = BitsForSamples(size.f, bps);
  int64_t words = WordsForLines(size.s, bpl);
  // The switch is looked up before entering the monitor, so that no foreign code runs inside it.
  const int64_t inc = words > kVMThreshold && size.s > 2 ? CurrentHackInc() : 0;
  int64_t offset = 0;
  SampleMap taken = nullptr, destroy = nullptr;
  {
    ZM::MonitorGuard g(lock);
    if (words > kVMThreshold && size.s > 2) {
      // Large maps start at changing distances from their storage's start: with increment 2048
      // these are 2048, 4096 and so on up to 14336, then 0. The request grows by the offset so
      // that the samples still fit behind it.
      scratchOffset = (scratchOffset + inc) & 16383;
      offset = scratchOffset;
      words += offset;
    }
    // The cell before the best one is remembered, as the list is linked one way and the best cell
    // must be taken out.
    Cell *bestPrev = nullptr;
    int64_t bestWaste = -1;
    for (Cell *prev = listHead; prev->next != nullptr; prev = prev->next) {
      const int64_t cap = Capacity(prev->next->map->ref);
      if (cap < words) continue;
      const int64_t waste = cap - words;
      if (bestWaste < 0 || waste < bestWaste) {
        bestWaste = waste;
        bestPrev = prev;
        if (waste == 0) break;
      }
    }
    // A small request refuses a block that wastes more than its own size or 256 words: 100 words
    // take a block of up to 200. A large request takes the best block even if it is too big, and
    // the test below decides its fate.
    if (bestPrev != nullptr && (words > kVMThreshold || bestWaste <= std::min<int64_t>(words, 256))) {
      Cell *c = bestPrev->next;
      bestPrev->next = c->next;
      taken = c->map;
      c->map = nullptr;
      // The emptied cell is kept for the next release and stays in cellCount.
      c->next = freeCells;
      freeCells = c;
      Word *s = StorageStart(taken->ref);
      if (s == nullptr ||
          (words > kVMThreshold && bestWaste > std::min<int64_t>(words / 2, kWasteBound))) {
        // A block far too large is given up and a fitting one allocated, so that a few huge maps
        // do not stay in the pool: for 10000 words the waste may be 5000 at most.
        destroy = taken;
        taken = nullptr;
      } else {
        // The release cleared the base, so it is found again from the storage.
        taken->base = BitAddress{s, 0};
      }
    }
  }
  if (destroy != nullptr) DestroyMap(destroy);
  SampleMap m;
  if (taken != nullptr) {
    m = taken;
    // A reused map keeps the samples of its last user; callers that need zeros call Clear.
    m->box = Normalised(box);
    m->bitsPerSample = bps;
    m->bitsPerLine = bpl;
    m->immutable = false;
  } else {
    m = AllocSampleMap(box, bps, bpl, words);
  }
  // Added after the size check in AllocSampleMap, which saw the map at its storage's start. The
  // release finds that start again through the ref.
  m->base.word += offset;
  return m;
}

void ReleaseScratchMap(SampleMap m) {
  // Maps that cannot go into the pool are passed over silently: immutable and object maps,
  // destroyed ones, and views of memory not allocated here.
  if (m == nullptr || m->immutable || !IsRaster(m) || m->ref == nullptr ||
      StorageStart(m->ref) == nullptr)
    return;
  SampleMap evict = nullptr, destroy = nullptr;
  {
    ZM::MonitorGuard g(lock);
    if (listHead == nullptr) listHead = ZM::New<Cell>();
    for (Cell *c = listHead->next; c != nullptr; c = c->next)
      if (c->map == m || c->map->ref == m->ref) {
        g.Release();
        ZM::Raise(Error);
      }
    Cell *cell = nullptr;
    // A cell is sought in this order: a free one, a new one while the limit allows, then the last
    // one of the list. If there is none at all, the map itself is destroyed.
    if (freeCells != nullptr) {
      cell = freeCells;
      freeCells = cell->next;
    } else if (cellCount < scratchMapLimit) {
      cell = ZM::New<Cell>();
      ++cellCount;
    } else if (listHead->next != nullptr) {
      Cell *prev = listHead;
      while (prev->next->next != nullptr) prev = prev->next;
      // New cells go to the front, so the last cell holds the map released longest ago.
      cell = prev->next;
      prev->next = nullptr;
      evict = cell->map;
    } else {
      destroy = m;
    }
    if (cell != nullptr) {
      cell->map = m;
      // A holder that goes on using the map meets a null address instead of samples that now
      // belong to someone else.
      m->base.word = nullptr;
      cell->next = listHead->next;
      listHead->next = cell;
    }
  }
  // Storage is freed after the monitor has been left, so that other threads do not wait for it.
  if (evict != nullptr) DestroyMap(evict);
  if (destroy != nullptr) DestroyMap(destroy);
}

void DoWithScratchMap(SFBox box, INT bps, Rope::ProcRef<void(SampleMap)> action) {
  // The scope returns the map also when the action raises. Its samples are not cleared beforehand.
  ScratchMap s(box, bps);
  action(s.m);
}

}  // namespace ImagerSample

namespace ImagerSamplePrivate {
using namespace ImagerSample;

LimitAndCount ScratchSampleLimit(INT n) {
  ZM::MonitorGuard g(lock);
  const INT old = scratchSampleLimit;
  // A negative n changes nothing and just reports the limit and the count.
  if (n >= 0) {
    scratchSampleLimit = std::min(n, kMaxScratchSamples);
    while (scratchSampleCount > scratchSampleLimit) scratchSamples[--scratchSampleCount] = nullptr;
    // The cursor must stay below the new limit, as the next release to a full pool advances from
    // it.
    if (scratchSampleCursor >= std::max(scratchSampleLimit, 1)) scratchSampleCursor = 0;
  }
  return {old, scratchSampleCount};
}

LimitAndCount ScratchMapLimit(INT n) {
  // Room for all cells there can be: the limit is cut to 1000, and no cell is made beyond the
  // limit.
  SampleMap doomed[1000];
  INT ndoomed = 0;
  INT old, count;
  {
    ZM::MonitorGuard g(lock);
    if (listHead == nullptr) listHead = ZM::New<Cell>();
    old = scratchMapLimit;
    if (n >= 0) {
      scratchMapLimit = std::min(n, 1000);
      // Free cells go first because they cost no map.
      while (cellCount > scratchMapLimit && freeCells != nullptr) {
        freeCells = freeCells->next;
        --cellCount;
      }
      Cell *c = listHead;
      // The first maps of the list, the ones released last, are kept and the older ones behind
      // them are given up.
      for (INT k = 0; k < scratchMapLimit && c->next != nullptr; ++k) c = c->next;
      while (c->next != nullptr && cellCount > scratchMapLimit) {
        doomed[ndoomed++] = c->next->map;
        c->next = c->next->next;
        --cellCount;
      }
    }
    count = cellCount;
  }
  for (INT i = 0; i < ndoomed; ++i) DestroyMap(doomed[i]);
  return {old, count};
}

}  // namespace ImagerSamplePrivate


// ====================================================================== access
namespace ImagerSample {
namespace {

// The samples lie on a straight line, so all are inside the box if the first and the last are. The
// last one is computed in 64 bits; count must not be negative, which callers ensure by clamping.
void CheckRun(SampleMap m, SFVec init, SFVec delta, INT count) {
  if (count == 0) return;
  const int64_t ls = int64_t(init.s) + int64_t(count - 1) * delta.s;
  const int64_t lf = int64_t(init.f) + int64_t(count - 1) * delta.f;
  const SFBox b = m->box;
  if (!SF::In(init, b) || ls < b.min.s || ls >= b.max.s || lf < b.min.f || lf >= b.max.f) Bounds();
}

inline BOOL Unit(SFVec d) { return d.s == 0 && d.f == 1; }

// Lines of a map read into a buffer and written back: the fall-back between
// maps of different kinds or depths.
void BufferTransfer(SampleMap dst, SampleMap src, SFVec dstMin, SFVec srcMin, SFVec size,
                    Function f) {
  // Both rectangles are checked before the first line is written, so a fault here leaves dst
  // unchanged.
  CheckRect(dst, dstMin, size);
  CheckRect(src, srcMin, size);
  if (size.s == 0 || size.f == 0) return;
  ScratchSamples b(size.f);
  for (INT i = 0; i < size.s; ++i) {
    // The whole source line is in the buffer before any of it is written, so overlap within a line
    // does no harm.
    GetSamples(src, {srcMin.s + i, srcMin.f}, {0, 1}, b.b, 0, size.f);
    PutSamples(dst, {dstMin.s + i, dstMin.f}, {0, 1}, b.b, 0, size.f, f);
  }
}

void BufferFill(SampleMap m, SFBox box, Word value, Function f) {
  // The box is cut to the map, so parts outside are ignored and do not raise.
  const SFBox r = SF::Intersect(box, m->box);
  if (SF::Empty(r)) return;
  const INT w = SF::SizeF(r);
  ScratchSamples b(w);
  FillSamples(b.b, value, 0, w);
  for (INT s = r.min.s; s < r.max.s; ++s) PutSamples(m, {s, r.min.f}, {0, 1}, b.b, 0, w, f);
}

// Tile-procedure fill of a box inside a raster map of power-of-two depth.
// The replicated word is laid on the word grid, so it is rotated to where
// the samples start when they do not start on multiples of their size
// (foreign memory or odd pitches); with a pitch that is not a multiple of
// the sample size every line has its own rotation.
inline Word RotateRight(Word w, int64_t r) { return r ? (w >> r) | (w << (32 - r)) : w; }
// Every caller has a power-of-two sample size, so remainders are masks.
inline void TileFill(SampleMap m, SFBox r, Word replicated, Function f) {
  const int64_t bps = m->bitsPerSample, low = bps - 1;
  const BitAddress a = AddressOf(m, r.min);
  const CARD bits = CARD(int64_t(SF::SizeF(r)) * bps);
  // With such a pitch the samples of all lines start at the same place relative to the word grid,
  // so one rotation and one call serve the whole box.
  if ((m->bitsPerLine & low) == 0) {
    // Words are stored with the high byte first, so the rotated pattern is swapped before it is
    // handed over as memory. With 8-bit samples starting at bit 3, the rotation is 3.
    const Word raw = __builtin_bswap32(RotateRight(replicated, a.bit & low));
    RasterOp::tileOps[f & 7](a, &raw, CARD(m->bitsPerLine), 0, 1, CARD(SF::SizeS(r)), bits);
    return;
  }
  for (INT k = 0; k < SF::SizeS(r); ++k) {
    // With 8-bit samples and a pitch of 12 bits, for example, the lines start alternately at
    // remainders 0 and 4.
    const BitAddress l = AddBits(a, int64_t(k) * m->bitsPerLine);
    const Word raw = __builtin_bswap32(RotateRight(replicated, l.bit & low));
    RasterOp::tileOps[f & 7](l, &raw, 0, 0, 1, 1, bits);
  }
}

// Sets `bits` bits (a.bit + bits <= 64) from a to the word-grid pattern w on
// `lines` lines `pitch` words apart: one or two masked stores a line.
inline void FillNarrow(BitAddress a, CARD bits, size_t pitch, CARD lines, Word w) {
  if (bits == 0) return;
  const uint64_t end = a.bit + bits;
  // Bit 0 is the top bit of the 64. From bit 28, 8 bits end at 36 and give 0x0000000F for the
  // first word and 0xF0000000 for the second. An end of 64 is apart because a shift by 64 is
  // undefined.
  const uint64_t mask = (~uint64_t{0} >> a.bit) & (end == 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> end));
  // Masks and pattern are swapped once here, so the loops need not swap each word they load and
  // store.
  const Word m0 = __builtin_bswap32(Word(mask >> 32)), m1 = __builtin_bswap32(Word(mask));
  const Word v = __builtin_bswap32(w);
  Word *p = a.word;
  // The next box is most likely on the lines below this one.
  __builtin_prefetch(p + lines * pitch, 1);
  __builtin_prefetch(p + (lines + 1) * pitch, 1);
  // If the second mask is empty, that word is left alone altogether: it may lie outside the map.
  if (m1 == 0) {
    for (CARD i = 0; i < lines; ++i, p += pitch) p[0] = (p[0] & ~m0) | (v & m0);
  } else {
    for (CARD i = 0; i < lines; ++i, p += pitch) {
      p[0] = (p[0] & ~m0) | (v & m0);
      p[1] = (p[1] & ~m1) | (v & m1);
    }
  }
}

// The first position >= pos (< end) of a one-bit line whose bit is `one`,
// or end; reads only the words holding bits [bit, bit + end).
inline int64_t NextBit(const Word *w, CARD bit, int64_t pos, int64_t end, BOOL one) {
  if (pos >= end) return end;
  const int64_t a = bit + pos, e = bit + end;
  const Word *p = w + (a >> 5);
  // Inverting the word turns the search for a zero into one for a one, so a single loop does both.
  const Word flip = one ? 0 : ~Word{0};
  // Bits before pos are masked out so that they cannot be found.
  Word v = (Load(p) ^ flip) & (~Word{0} >> (a & 31));
  int64_t basePos = a & ~int64_t{31};
  while (v == 0) {
    basePos += 32;
    // Tested before the next load, so no word past the end is read.
    if (basePos >= e) return end;
    v = Load(++p) ^ flip;
  }
  // Bit 0 of a word is its most significant, so counting leading zeros gives the position. The
  // last word may also have a hit beyond the end, which counts as not found.
  const int64_t found = basePos + __builtin_clz(v);
  return found >= e ? end : found - bit;
}

void OneBitBoxes(SampleMap m, BoxAction action) {
  const SFBox b = m->box;
  const int64_t width = SF::SizeF(b);
  for (INT s = b.min.s; s < b.max.s; ++s) {
    const BitAddress a = AddressOf(m, {s, b.min.f});
    int64_t pos = 0;
    while (pos < width) {
      const int64_t x = NextBit(a.word, a.bit, pos, width, true);
      if (x >= width) break;
      const int64_t y = NextBit(a.word, a.bit, x + 1, width, false);
      action({{s, INT(b.min.f + x)}, {s + 1, INT(b.min.f + y)}});
      pos = y;
    }
  }
}

// TRUE when the n > 0 bits from bit of w are all 0.
inline BOOL ZeroBits(const Word *w, CARD bit, int64_t n) {
  const int64_t e = int64_t(bit) + n - 1, last = e >> 5;
  // The masks keep the bits that belong to the range in the first and last word. For bit 4 and n =
  // 40, e is 43, last is 1 and tail keeps the top 12 bits of the second word. bit must be below
  // 32.
  const Word head = ~Word{0} >> bit, tail = ~Word{0} << (31 - (e & 31));
  if (last == 0) return (Load(w) & head & tail) == 0;
  // The two end words are tested first, which often settles it without reading the rest.
  if ((Load(w) & head) != 0 || (Load(w + last) & tail) != 0) return false;
  // The words between, 16 bytes a step into two accumulators.
  const uint8_t *p = reinterpret_cast<const uint8_t *>(w + 1);
  // Zero when last is 1. The bytes are or-ed as they lie: for a test against zero their order does
  // not matter.
  const size_t bytes = size_t(last - 1) * 4;
  uint64_t a = 0, b = 0;
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    uint64_t x, y;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, p + i + 8, 8);
    a |= x;
    b |= y;
  }
  for (; i < bytes; i += 4) {
    uint32_t x;
    std::memcpy(&x, p + i, 4);
    a |= x;
  }
  return (a | b) == 0;
}

BOOL AllZeroWords(SampleMap m) {
  // The scratch maps of the comparisons own whole lines from bit 0.
  const int64_t words = (int64_t(SF::SizeS(m->box)) * m->bitsPerLine + 31) / 32;
  // Tests the padding after each line too, so the map must have been cleared before samples were
  // put into it, as both callers do.
  return words <= 0 || ZeroBits(m->base.word, 0, words * 32);
}

}  // namespace

Word Get(SampleMap m, SFVec p) {
  if (!SF::In(p, m->box)) Bounds();
  if (IsRaster(m)) return GetBits(AddressOf(m, p), m->bitsPerSample);
  // Object maps deliver samples through a buffer, so even one sample needs one.
  ScratchSamples b(1);
  m->klass->get(m, p, b.b, 0, 1);
  return b.b->samples[0];
}

void Put(SampleMap m, SFVec p, Word value, Function f) {
  CheckWritable(m);
  if (!SF::In(p, m->box)) Bounds();
  if (IsRaster(m)) {
    const BitAddress a = AddressOf(m, p);
    // The old sample is read whatever f is, since ApplyFunction takes both.
    PutBits(a, m->bitsPerSample, ApplyFunction(f, GetBits(a, m->bitsPerSample), value));
    return;
  }
  ScratchSamples b(1);
  b.b->samples[0] = value;
  m->klass->put(m, p, b.b, 0, 1, f);
}

void GetSamples(SampleMap m, SFVec init, SFVec delta, SampleBuffer buffer, INT start, INT count) {
  // A run too long for the buffer is shortened, but one that leaves the map raises; the check
  // comes after the cut, so it covers just the samples really fetched.
  count = Clamp(buffer, start, count);
  CheckRun(m, init, delta, count);
  if (count == 0) return;
  Word *out = buffer->samples + start;
  if (Unit(delta)) {
    if (IsRaster(m))
      RasterOp::Unpack(out, AddressOf(m, init), CARD(m->bitsPerSample), CARD(count));
    else
      m->klass->get(m, init, buffer, start, count);
    return;
  }
  if (!IsRaster(m)) {
    // A get procedure takes runs along a line, so other directions are fetched one sample at a
    // time.
    for (INT i = 0; i < count; ++i)
      m->klass->get(m, {INT(init.s + int64_t(i) * delta.s), INT(init.f + int64_t(i) * delta.f)},
                    buffer, start + i, 1);
    return;
  }
  const INT bps = m->bitsPerSample;
  // Distance in bits from one sample to the next; it may be negative. Going down a column, with
  // delta {1, 0}, it is the pitch.
  const int64_t step = int64_t(delta.s) * m->bitsPerLine + int64_t(delta.f) * bps;
  const BitAddress a = AddressOf(m, init);
  // If the first sample and the step lie on bytes, all samples do. As words are stored high byte
  // first, the bytes in memory are in sample order and need no swapping.
  if (bps == 8 && (a.bit & 7) == 0 && (step & 7) == 0) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(a.word) + (a.bit >> 3);
    const int64_t byteStep = step / 8;
    for (INT i = 0; i < count; ++i) out[i] = p[int64_t(i) * byteStep];
    return;
  }
  for (INT i = 0; i < count; ++i) out[i] = GetBits(AddBits(a, int64_t(i) * step), bps);
}

void PutSamples(SampleMap m, SFVec init, SFVec delta, SampleBuffer buffer, INT start, INT count,
                Function f) {
  CheckWritable(m);
  count = Clamp(buffer, start, count);
  CheckRun(m, init, delta, count);
  if (count == 0) return;
  f &= 7;
  const INT bps = m->bitsPerSample;
  if (Unit(delta)) {
    SampleBuffer src = buffer;
    SampleBuffer scratch = nullptr;
    // The old samples are fetched and combined in a scratch buffer, so the caller's buffer is not
    // changed. The scratch buffer has start + count samples, so that start means the same in both.
    if (f != 0) {
      scratch = ObtainScratchSamples(start + count);
      GetSamples(m, init, {0, 1}, scratch, start, count);
      // The two runs are combined as one line of bits, 32 to a sample.
      RasterOp::forwardOps[f](BitAddress{scratch->samples + start, 0},
                              BitAddress{buffer->samples + start, 0}, 0, 0, 1,
                              CARD(count) * 32);
      src = scratch;
    }
    if (IsRaster(m))
      RasterOp::Pack(AddressOf(m, init), src->samples + start, CARD(bps), CARD(count));
    else
      m->klass->put(m, init, src, start, count, 0);
    // scratch is null when f is 0, which the release accepts.
    ReleaseScratchSamples(scratch);
    return;
  }
  const Word *in = buffer->samples + start;
  if (IsRaster(m)) {
    const int64_t step = int64_t(delta.s) * m->bitsPerLine + int64_t(delta.f) * bps;
    const BitAddress a = AddressOf(m, init);
    // Pitch and base on bytes mean that the first sample and the step are too.
    if (bps == 8 && f == 0 && (m->bitsPerLine & 7) == 0 && (m->base.bit & 7) == 0) {
      uint8_t *p = reinterpret_cast<uint8_t *>(a.word) + (a.bit >> 3);
      const int64_t byteStep = step / 8;
      for (INT i = 0; i < count; ++i) {
        // A value too large for 8 bits raises a bounds fault; the samples before it have been
        // stored by then.
        if (in[i] > 255) Bounds();
        p[int64_t(i) * byteStep] = uint8_t(in[i]);
      }
      return;
    }
    for (INT i = 0; i < count; ++i) {
      const BitAddress q = AddBits(a, int64_t(i) * step);
      PutBits(q, bps, ApplyFunction(f, GetBits(q, bps), in[i]));
    }
    return;
  }
  // Here f goes to the put procedure, whereas the run along a line above has already combined the
  // samples and passes 0.
  for (INT i = 0; i < count; ++i)
    m->klass->put(m, {INT(init.s + int64_t(i) * delta.s), INT(init.f + int64_t(i) * delta.f)},
                  buffer, start + i, 1, f);
}

void Clear(SampleMap m) {
  CheckWritable(m);
  if (!IsRaster(m)) {
    Fill(m, m->box, 0, 0);
    return;
  }
  const int64_t lines = SF::SizeS(m->box);
  const int64_t used = int64_t(m->bitsPerSample) * SF::SizeF(m->box);
  if (lines == 0 || used == 0) return;
  const int64_t bpl = m->bitsPerLine;
  // The gap between lines is less than a word, so all is cleared in one go, gaps included. Three
  // lines of 40 bits at pitch 64 take 2 * 64 + 40 = 168 bits, hence 6 words.
  if (bpl < used + 32) {
    const int64_t words = (m->base.bit + lines * bpl + used - bpl + 31) / 32;
    std::memset(m->base.word, 0, size_t(words) * 4);
    return;
  }
  // With wider gaps, the whole words between the lines' samples are left alone. The first and last
  // word of a line are cleared completely, also where they reach beyond the box.
  for (int64_t k = 0; k < lines; ++k) {
    const int64_t first = m->base.bit + k * bpl;
    const int64_t last = first + used - 1;
    std::memset(m->base.word + (first >> 5), 0, size_t((last >> 5) - (first >> 5) + 1) * 4);
  }
}

void BasicTransfer(SampleMap dst, SampleMap src, SFVec dstMin, SFVec srcMin, SFVec size,
                   Function f) {
  CheckWritable(dst);
  if (IsRaster(dst) && IsRaster(src) && dst->bitsPerSample == src->bitsPerSample) {
    CheckRect(dst, dstMin, size);
    CheckRect(src, srcMin, size);
    if (size.s == 0 || size.f == 0) return;
    // With equal depths the samples are just bits, so the width is given in bits and no sample is
    // unpacked.
    RasterOp::forwardOps[f & 7](AddressOf(dst, dstMin), AddressOf(src, srcMin),
                                CARD(dst->bitsPerLine), CARD(src->bitsPerLine), CARD(size.s),
                                CARD(int64_t(size.f) * dst->bitsPerSample));
    return;
  }
  BufferTransfer(dst, src, dstMin, srcMin, size, f);
}

void Transfer(SampleMap dst, SampleMap src, SFVec delta, Function f) {
  // The part both maps have, in dst's coordinates; taking delta off gives the place in src. If
  // nothing is left, the function returns before it asks whether dst may be written.
  const SFBox r = SF::Intersect(dst->box, DisplaceSat(src->box, delta));
  if (SF::Empty(r)) return;
  BasicTransfer(dst, src, r.min, SF::Sub(r.min, delta), SF::Size(r), f);
}

void TransferBoxes(SampleMap dst, SampleMap src, SFVec delta, BoxGenerator boxes, Function f) {
  CheckWritable(dst);
  if (IsRaster(dst) && IsRaster(src) && dst->bitsPerSample == src->bitsPerSample) {
    // Computed once for all boxes. Unlike Transfer, this function does not clip: a box that is not
    // wholly inside raises.
    const SFBox allowed = SF::Intersect(dst->box, DisplaceSat(src->box, delta));
    auto fast = [&](SFBox b) {
      if (SF::Empty(b)) return;
      if (!SF::Inside(b, allowed)) Arith();
      RasterOp::forwardOps[f & 7](AddressOf(dst, b.min), AddressOf(src, SF::Sub(b.min, delta)),
                                  CARD(dst->bitsPerLine), CARD(src->bitsPerLine),
                                  CARD(SF::SizeS(b)),
                                  CARD(int64_t(SF::SizeF(b)) * dst->bitsPerSample));
    };
    boxes(fast);
    return;
  }
  auto slow = [&](SFBox b) {
    if (SF::Empty(b)) return;
    BufferTransfer(dst, src, b.min, SF::Sub(b.min, delta), SF::Size(b), f);
  };
  boxes(slow);
}

namespace {

// The character blit of every bitmap of the list into a one-bit raster whose
// lines are whole words; the map's fields are read once, and characters of
// one or two words a line go to their case's blit in batches (one loop
// over a batch, no call per character).  Which case a character of one word
// needs depends on where it lies; taking the two-word one for all of them
// wherever the map has the word (see RasterOp.h) keeps the processor from
// mispredicting the case.
template <void (*Blt)(const Word *, Word *, CARD, CARD, CARD, CARD)>
void BltList(SampleMap dst, RawBitmaps list, const RasterOp::NarrowBlts &narrow) {
  const SFBox box = dst->box;
  const BitAddress base = dst->base;
  const int64_t wordsPerLine = dst->bitsPerLine / 32;
  const CARD bytesPerLine = CARD(wordsPerLine * 4);
  // Counted from the start of a line's first word: firstBit + f is the bit
  // of pixel f, lineBits the end of the map's line.
  const int64_t firstBit = int64_t(base.bit) - box.min.f;
  const int64_t lineBits = int64_t(base.bit) + SF::SizeF(box);
  // A wide character first blits the batch, so that the list's order is
  // kept.
  constexpr size_t kBatch = 32;
  RasterOp::NarrowChar batch[kBatch];
  RasterOp::NarrowChar *next = batch;
  for (RawBitmaps r = list; r != nullptr; r = r->next) {
    const SFBox b = r->box;
    if (SF::Empty(b)) continue;
    if (!SF::Inside(b, box)) Arith();
    // With base.bit 0 and box.min.f 0, a character at f = 70 has bit 70, so it starts in the
    // line's third word at bit 6.
    const int64_t bit = firstBit + b.min.f;
    Word *const word = base.word + (int64_t(b.min.s) - box.min.s) * wordsPerLine + (bit >> 5);
    const CARD at = CARD(bit) & 31, width = CARD(b.max.f - b.min.f), height = CARD(b.max.s - b.min.s);
    // Selects the case of the narrow blits: 0 stays in one word of the map, 1 works on two, 2 is a
    // wider character that fits two words, 3 one that reaches a third. A width of 50 at bit 20
    // ends at 70 and so needs 3.
    CARD way;
    if (width <= 32) {
      // As two words unless the word after the first lies beyond the map's
      // line (and the character stays in its first word).
      way = (bit & ~int64_t{31}) + 32 < lineBits || (at + width > 32);
    } else if (width <= 64) {
      way = 2 + (at + width > 64);
    } else {
      narrow.many(batch, size_t(next - batch), bytesPerLine);
      next = batch;
      // The bitmap's own bitsPerLine is not passed on this route; the blits learn about the
      // source's lines from width or way alone.
      Blt(r->base, word, at, width, bytesPerLine, height);
      continue;
    }
    next->src = r->base;
    next->dst = word;
    next->dstBit = at;
    next->height = height;
    next->way = way;
    if (++next == batch + kBatch) {
      narrow.many(batch, kBatch, bytesPerLine);
      next = batch;
    }
  }
  // Draws what the last full batch or wide character left over, possibly nothing.
  narrow.many(batch, size_t(next - batch), bytesPerLine);
}

}  // namespace

void RawListTransfer(SampleMap dst, RawBitmaps list, Function f) {
  // Start defines the switch that is read below.
  start.Ensure();
  CheckWritable(dst);
  if (!IsRaster(dst) || dst->bitsPerSample != 1) Bounds();
  f &= 7;
  // Character blits exist for these two functions, d & ~s and d | s. The pitch must be whole words
  // because BltList steps from line to line in words.
  if (ImagerSwitches::values[2] != nullptr && (f == 3 || f == 4) && dst->bitsPerLine % 32 == 0) {
    if (f == 3)
      BltList<&RasterOp::AndCBlt>(dst, list, RasterOp::AndCBlts());
    else
      BltList<&RasterOp::OrBlt>(dst, list, RasterOp::OrBlts());
    return;
  }
  for (RawBitmaps r = list; r != nullptr; r = r->next) {
    if (SF::Empty(r->box)) continue;
    if (!SF::Inside(r->box, dst->box)) Arith();
    RasterOp::forwardOps[f](AddressOf(dst, r->box.min), BitAddress{r->base, 0},
                            CARD(dst->bitsPerLine), CARD(r->bitsPerLine),
                            CARD(SF::SizeS(r->box)), CARD(SF::SizeF(r->box)));
  }
}

void Move(SampleMap m, SFVec dstMin, SFVec srcMin, SFVec size, Function f) {
  CheckWritable(m);
  CheckRect(m, dstMin, size);
  CheckRect(m, srcMin, size);
  if (size.s == 0 || size.f == 0) return;
  if (!IsRaster(m)) {
    ScratchSamples b(size.f);
    // If the source lies above the target, the lines go from the last to the first; otherwise a
    // line would be overwritten before it has been read.
    const BOOL up = srcMin.s < dstMin.s;
    for (INT k = 0; k < size.s; ++k) {
      const INT i = up ? size.s - 1 - k : k;
      GetSamples(m, {srcMin.s + i, srcMin.f}, {0, 1}, b.b, 0, size.f);
      PutSamples(m, {dstMin.s + i, dstMin.f}, {0, 1}, b.b, 0, size.f, f);
    }
    return;
  }
  const SFBox d = {dstMin, SF::Add(dstMin, size)}, s = {srcMin, SF::Add(srcMin, size)};
  const BOOL overlap = !SF::Disjoint(d, s);
  if (overlap && srcMin.s < dstMin.s) {
    const INT w = dstMin.s - srcMin.s;
    for (INT hi = size.s, lo = size.s - w; hi >= 1; hi = lo, lo -= w) {
      const INT first = std::max(lo, 0);
      BasicTransfer(m, m, {dstMin.s + first, dstMin.f}, {srcMin.s + first, srcMin.f},
                    {hi - first, size.f}, f);
    }
    return;
  }
  if (overlap && srcMin.s == dstMin.s && srcMin.f < dstMin.f) {
    // When samples move right within the same lines, a forward copy would read what it has just
    // written, so they go through a scratch map. f is applied on the way back, the first step
    // being a plain copy.
    ScratchMap t({{0, 0}, size}, m->bitsPerSample);
    BasicTransfer(t.m, m, {0, 0}, srcMin, size, 0);
    BasicTransfer(m, t.m, dstMin, {0, 0}, size, f);
    return;
  }
  // Here the rectangles are disjoint, or the source lies below or further right in the same lines,
  // where copying in ascending order reads samples before they are overwritten.
  BasicTransfer(m, m, dstMin, srcMin, size, f);
}

void Fill(SampleMap m, SFBox box, Word value, Function f) {
  CheckWritable(m);
  if (IsRaster(m) && PowerOfTwo(m->bitsPerSample)) {
    const SFBox r = SF::Intersect(box, m->box);
    // The box is cut to the map, so one that lies outside fills nothing.
    if (SF::Empty(r)) return;
    TileFill(m, r, Replicate(value, m->bitsPerSample), f);
    return;
  }
  BufferFill(m, box, value, f);
}

void FillBoxes(SampleMap m, BoxGenerator boxes, Word value, Function f) {
  CheckWritable(m);
  if (IsRaster(m) && PowerOfTwo(m->bitsPerSample)) {
    const Word w = Replicate(value, m->bitsPerSample);
    const INT bps = m->bitsPerSample;
    const SFBox mb = m->box;
    const BitAddress base = m->base;
    const int64_t bpl = m->bitsPerLine;
    // Replacing fills over a pitch of whole words may take the narrow route.
    const bool narrow = (f & 7) == 0 && (bpl & 31) == 0;
    const size_t pitch = size_t(bpl >> 5);
    // The lambda holds copies of what every box needs (one load each).
    auto fast = [m, f, w, bps, mb, base, bpl, narrow, pitch](SFBox b) {
      // The box is taken apart field by field: as a whole it would be
      // stored in halves and read back in one wide load, which stalls.
      uint64_t lo, hi;
      // Takes s from the low half and f from the high half, so this relies on s coming first in
      // SFVec and on a little-endian processor.
      std::memcpy(&lo, &b.min, sizeof lo);
      std::memcpy(&hi, &b.max, sizeof hi);
      const INT s0 = INT(uint32_t(lo)), f0 = INT(uint32_t(lo >> 32));
      const INT s1 = INT(uint32_t(hi)), f1 = INT(uint32_t(hi >> 32));
      if (s0 >= s1 || f0 >= f1) return;
      // On this route a box that leaves the map raises, while the sample-by-sample route below
      // cuts it.
      if (s0 < mb.min.s || f0 < mb.min.f || s1 > mb.max.s || f1 > mb.max.f) Arith();
      const int64_t bits = (int64_t(f1) - f0) * bps;
      const BitAddress a = AddBits(base, (int64_t(s0) - mb.min.s) * bpl + (int64_t(f0) - mb.min.f) * bps);
      // A box no wider than two words (a stroke's scan-line piece) is set
      // word by word here: the general fills cost more than such a box.
      if (narrow && a.bit + bits <= 64 && (a.bit & CARD(bps - 1)) == 0) {
        // The test above also demands that the samples start on multiples of their size, because w
        // is used here without rotation.
        FillNarrow(a, CARD(bits), pitch, CARD(int64_t(s1) - s0), w);
        return;
      }
      // Boxes that fill complete adjacent lines are set as one run of words: 64 bits by 10 lines
      // at pitch 64 are 20 words. Single lines on the sample grid have their own fill, and
      // TileFill takes the rest, rotation included.
      const int64_t lines = int64_t(s1) - s0;
      if ((f & 7) == 0 && bpl == bits && a.bit == 0 && bits % 32 == 0)
        RasterOp::FillWords(a.word, CheckedInt(bits / 32 * lines), w);
      else if ((f & 7) == 0 && lines == 1 && (a.bit & CARD(bps - 1)) == 0)
        Basics_FillBits(a.word, a.bit, size_t(bits), w);
      else
        TileFill(m, {{s0, f0}, {s1, f1}}, w, f);
    };
    boxes(fast);
    return;
  }
  auto slow = [&](SFBox b) { BufferFill(m, b, value, f); };
  boxes(slow);
}

void RegionFill(SampleMap m, EdgeGenerator edges, Word value, Function f) {
  CheckWritable(m);
  const INT bps = m->bitsPerSample;
  // Depths that do not divide 32 are refused, as the replicated pattern would not fill the word.
  if (!IsRaster(m) || 32 % bps != 0) Bounds();
  const Word w = Replicate(value, bps);
  // The lines s..end that an edge still has to cover, its position f in 1/65536 of a sample, and
  // the change df from line to line.
  struct Edge {
    INT s, end, f, df;
  } e[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  const SFBox mb = m->box;
  auto fillRow = [&](INT s0, INT s1, INT fa, INT fb) {
    // The edges may cross, so the smaller one is taken as the left. Both are rounded down: 1.5 and
    // 3.25 fill samples 1 and 2.
    INT lo = std::min(fa, fb) >> 16, hi = std::max(fa, fb) >> 16;
    lo = std::max(lo, mb.min.f);
    hi = std::min(hi, mb.max.f);
    if (lo >= hi || s0 >= s1) return;
    TileFill(m, {{s0, lo}, {s1, hi}}, w, f);
  };
  // Each call replaces the edge of one side; filling waits until both sides have lines left, then
  // runs to the nearer end. The longer edge keeps its rest for the next edge of the other side.
  auto action = [&](INT side, INT sMin, INT sCount, INT fx, INT dfx) {
    e[side & 1] = {sMin, INT(int64_t(sMin) + sCount), fx, dfx};
    Edge &a = e[0], &b = e[1];
    if (a.s >= a.end || b.s >= b.end || std::min(a.s, b.s) >= mb.max.s) return;
    // Both edges must have reached the same line, so a new edge has to start where the last one on
    // its side ended.
    if (a.s != b.s) Bounds();
    const INT i = a.s, h = std::min({a.end, b.end, mb.max.s});
    // Two upright edges bound a rectangle, which one fill can do. If it begins above the map, the
    // loop below skips those lines instead.
    if (a.df == 0 && b.df == 0 && i >= mb.min.s) {
      fillRow(i, h, a.f, b.f);
    } else {
      for (INT s = i; s < h; ++s) {
        if (s >= mb.min.s) fillRow(s, s + 1, a.f, b.f);
        // The edges also advance on lines above the map, so they are in the right place when the
        // map begins. Unsigned addition wraps where signed overflow would be undefined.
        a.f = INT(uint32_t(a.f) + uint32_t(a.df));
        b.f = INT(uint32_t(b.f) + uint32_t(b.df));
      }
    }
    // The edge whose end is h is now used up, which makes the test above wait for its successor.
    a.s = b.s = h;
  };
  edges(action);
}

void BoxesFromBitmap(SampleMap m, BoxAction action) {
  if (IsRaster(m) && m->bitsPerSample == 1) {
    OneBitBoxes(m, action);
    return;
  }
  const SFBox b = m->box;
  for (INT s = b.min.s; s < b.max.s; ++s) {
    // Other maps are copied line by line into a one-bit map with the same coordinates, so the
    // boxes come out in those of m.
    ScratchMap line({{s, b.min.f}, {s + 1, b.max.f}}, 1);
    Transfer(line.m, m, {0, 0}, 0);
    OneBitBoxes(line.m, action);
  }
}

void Halftone(SampleMap m, SFVec min, SampleBuffer samples, SampleBuffer thresholds,
              Function f) {
  CheckWritable(m);
  const INT n = std::min(samples->length, thresholds->length);
  // One line of 2048 bits on the stack. The descriptor for it is declared afterwards and so
  // released before the memory goes.
  Word line[64];
  Descriptor d(ObtainUnsafeDescriptor({1, 2048}, 1, 2048, BitAddress{line, 0}, nullptr, 64,
                                      {0, 0}, {0, 0}));
  for (INT done = 0; done < n;) {
    const INT chunk = std::min(2048, n - done);
    for (INT g = 0; g < chunk; g += 16) {
      uint32_t bits = 0;
      for (INT k = 0; k < 16; ++k) {
        const INT i = done + g + k;
        // Positions past the chunk give 0 without reading the buffers. A bit is 1 where the
        // threshold is not below the sample, judged by the sign of the difference.
        const BOOL one = g + k < chunk &&
                         int32_t(thresholds->samples[i] - samples->samples[i]) >= 0;
        bits = (bits << 1) | (one ? 1 : 0);
      }
      // Bytes are stored with the earlier samples first, which is the bit order of the maps, so no
      // word needs swapping.
      uint8_t *p = reinterpret_cast<uint8_t *>(line) + g / 8;
      p[0] = uint8_t(bits >> 8);
      p[1] = uint8_t(bits);
    }
    // Just chunk bits are moved, so the zeros that fill up the last group of 16 do not reach m.
    BasicTransfer(m, d.m, {min.s, INT(int64_t(min.f) + done)}, {0, 0}, {1, chunk}, f);
    done += chunk;
  }
}

BOOL Equal(SampleMap a, SampleMap b) {
  if (a == b) return true;  // (a print device compares its thresholds with themselves each page)
  // Two empty maps are equal wherever their boxes lie. Past the next test both boxes are nonempty,
  // so width is not 0.
  if (SF::Empty(a->box) && SF::Empty(b->box)) return true;
  if (!SF::Eq(a->box.min, b->box.min) || !SF::Eq(a->box.max, b->box.max)) return false;
  // The larger depth, so that neither map's samples are cut short.
  const INT bps = std::max(a->bitsPerSample, b->bitsPerSample);
  const SFBox box = a->box;
  const INT width = SF::SizeF(box);
  // Lines compared at a time, about 4096 samples in all: width 1000 gives 4 lines. A difference
  // near the top thus ends the search early.
  const INT band = std::max(1, 4096 / width);
  ScratchMap t({{box.min.s, box.min.f}, {box.min.s + band, box.max.f}}, bps);
  for (INT s = box.min.s; s < box.max.s; s += band) {
    // Needed for each band: it clears the padding that AllZeroWords also reads, and a shorter last
    // band would otherwise leave old lines below it.
    Clear(t.m);
    const INT h = std::min(band, box.max.s - s);
    const SFVec delta = {box.min.s - s, 0};
    SampleMap ta = Clip(a, {{s, box.min.f}, {s + h, box.max.f}});
    SampleMap tb = Clip(b, {{s, box.min.f}, {s + h, box.max.f}});
    Transfer(t.m, ta, delta, 0);
    // Function 6 is exclusive or, so the scratch map becomes all zero exactly where the samples
    // agree.
    Transfer(t.m, tb, delta, 6);
    ReleaseDescriptor(ta);
    ReleaseDescriptor(tb);
    if (!AllZeroWords(t.m)) return false;
  }
  return true;
}

BOOL IsAll(SampleMap m, SFBox box, Word value) {
  SampleMap c = Clip(m, box);
  Descriptor cd(c);
  // With no sample to contradict it, the answer for an empty box is yes.
  if (SF::Empty(c->box)) return true;
  const SFBox cb = c->box;
  const INT width = SF::SizeF(cb);
  if (value == 0 && IsRaster(c)) {
    // Zeros: each line's bits read where they lie.
    const int64_t bits = int64_t(width) * c->bitsPerSample;
    for (INT s = cb.min.s; s < cb.max.s; ++s) {
      const BitAddress a = AddressOf(c, {s, cb.min.f});
      if (!ZeroBits(a.word, a.bit, bits)) return false;
    }
    return true;
  }
  const INT band = std::max(1, 4096 / width);
  for (INT s = cb.min.s; s < cb.max.s; s += band) {
    const INT h = std::min(band, cb.max.s - s);
    ScratchMap t({{s, cb.min.f}, {s + h, cb.max.f}}, c->bitsPerSample);
    Clear(t.m);
    Transfer(t.m, c, {0, 0}, 0);
    // Exclusive or with the value turns matching samples into zeros. The fill stays inside the
    // box, so the padding keeps the zeros from Clear.
    if (value != 0) Fill(t.m, t.m->box, value, 6);
    if (!AllZeroWords(t.m)) return false;
  }
  return true;
}

SFBox Trim(SampleMap m, SFBox box, Word background) {
  SFBox r = Normalised(SF::Intersect(m->box, box));
  auto lineIsBackground = [&](INT s) {
    return IsAll(m, {{s, r.min.f}, {s + 1, r.max.f}}, background);
  };
  if (SF::Nonempty(r)) {
    while (r.max.s > r.min.s && lineIsBackground(r.max.s - 1)) --r.max.s;
    while (r.max.s > r.min.s && lineIsBackground(r.min.s)) ++r.min.s;
  }
  // Everything was background: the result is an empty box at the corner where the search began.
  if (r.max.s <= r.min.s) {
    r.max = r.min;
    return r;
  }
  // Columns are taken off in strides of 16, then 4, then 1, to save calls: a margin of 23 goes as
  // 16, 4, 1, 1, 1. The lines are trimmed before, so the columns tested here are shorter.
  for (INT e : {16, 4, 1}) {
    while (r.max.f >= r.min.f + e && IsAll(m, {{r.min.s, r.max.f - e}, {r.max.s, r.max.f}}, background))
      r.max.f -= e;
    while (r.max.f >= r.min.f + e && IsAll(m, {{r.min.s, r.min.f}, {r.max.s, r.min.f + e}}, background))
      r.min.f += e;
  }
  return Normalised(r);
}

UnsafeBlock GetUnsafeBlock(SampleMap m) {
  // The samples must be one run of bits without gaps between the lines, starting on a byte; views
  // narrower than their storage usually fail this.
  if (!IsRaster(m) || int64_t(m->bitsPerLine) != int64_t(SF::SizeF(m->box)) * m->bitsPerSample ||
      (m->base.bit & 7) != 0)
    Bounds();
  // An address, the byte offset in its word and the length in bytes, rounded up: 3 lines of 12
  // bits are 36 bits, so 5 bytes. The block does not carry the map's ref, so the caller must keep
  // the storage alive.
  return {m->base.word, INT(m->base.bit / 8),
          CheckedInt((int64_t(SF::SizeS(m->box)) * m->bitsPerLine + 7) / 8)};
}

}  // namespace ImagerSample

void ZM_install_ImagerSampleImpl() {
  ZM::DeclareProgram("ImagerSampleImpl", {"ImagerSample", "ImagerSamplePrivate"});
}
void ZM_run_ImagerSampleImpl() { ImagerSample::start.Ensure(); }
