// The device-mask cache: an open hash table of captured masks, and the two
// mask forms (a bitmap and a run list) made from Manhattan polygons.

#include <climits>
#include <cstring>

#include "ImagerManhattan.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "RasterOp.h"
#include "SF.h"
#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

namespace PS2GraphicsMask {

using PS2Graphics::GraphicsMaskCache;
using PS2Graphics::GraphicsMaskCacheRep;

namespace {

// Limit in 32-bit words of a bitmap mask. A larger one is refused with nullptr rather than cut
// down.
constexpr INT kMaxBitmapWords = 32000;
constexpr INT kMaxRunWords = 4000;
// Layout of a run word: the high 16 bits hold the run's offset from fMin, bit 15 marks the last
// word of a row, and the low 15 bits hold the length. 0x00028003 is a run of 3 samples starting 2
// in from fMin that ends its row.
constexpr CARD kLastOfRow = 0x8000u;

// Stops on a broken invariant of the cache or of the box sequence. Masks that are merely too large
// are answered with nullptr instead.
[[noreturn]] void Inconsistent() { PS2Interpreter::InternalFailure(); }

// Allocates header and data words as one object. Representation 0 is a bitmap and 1 a run list,
// and count is in 32-bit words for both. The bitmap builder only ORs bits in, so it relies on the
// data arriving zeroed.
GraphicsMask NewMask(SFBox box, INT representation, INT count) {
  auto *m = static_cast<GraphicsMask>(ZM_NewObject(sizeof(GraphicsMaskRep) + sizeof(CARD) * size_t(count),
                                                   ZM::TypeOf<GraphicsMaskRep>()));
  m->sMin = box.min.s;
  m->fMin = box.min.f;
  m->sMax = box.max.s;
  m->fMax = box.max.f;
  m->representation = representation;
  m->count = count;
  return m;
}

INT RowWords(const GraphicsMaskRep *m) { return (m->fMax - m->fMin + 31) / 32; }

// Bits of a bitmap mask: rows of whole words, the first sample the most
// significant bit of the row's first byte.
uint8_t *Bytes(GraphicsMask m) { return reinterpret_cast<uint8_t *>(m->data); }

// Hashes the key by address together with both flags and the four linear coefficients. The
// translation is left out on purpose, so one mask serves the same shape at any position. Whatever
// goes in here must agree with the comparison in Fetch, or stored masks are no longer found.
CARD Hash(GraphicsMaskCache c, REF key, Transformation t, BOOL evenOdd, BOOL isFill) {
  CARD block[7];
  uint64_t k = reinterpret_cast<uintptr_t>(key);
  block[0] = static_cast<CARD>(k ^ (k >> 32));
  std::memcpy(&block[1], &t->a, 4);
  std::memcpy(&block[2], &t->b, 4);
  std::memcpy(&block[3], &t->d, 4);
  std::memcpy(&block[4], &t->e, 4);
  block[5] = evenOdd ? 1 : 0;
  block[6] = isFill ? 1 : 0;
  return ImagerSys::RawHash(block, 0, 28, static_cast<CARD>(c->size));
}

}  // namespace

GraphicsMaskCache Create(INT n) {
  GraphicsMaskCache c = ZM::New<GraphicsMaskCacheRep>();
  const REAL initial[6] = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2000.0f};
  for (int i = 0; i < 6; i++) c->parameters[i] = initial[i];
  c->sizeParameter = n;
  // The table size is the modulus picked for n, not n itself: a request for 10 gives 11 slots.
  // Hash and both probe loops use size, while sizeParameter only records the request.
  c->size = static_cast<INT>(ImagerSys::GoodModulus(static_cast<CARD>(n)));
  c->entries = static_cast<GraphicsMask *>(ZM_NewObject(sizeof(GraphicsMask) * size_t(c->size), ZM::TypeOf<REF>()));
  return c;
}

// Drops the masks but keeps the table and its parameters, so the cache is ready for use again at
// once.
void Flush(GraphicsMaskCache cache) {
  for (INT i = 0; i < cache->size; i++) cache->entries[i] = nullptr;
  cache->stored = 0;
  cache->slots = 0;
}

void UpdateParameters(GraphicsMaskCache cache, Rope::ProcRef<void(REAL *parameters)> update) {
  update(cache->parameters);
}

// Probes downward from the home slot, wrapping from 0 to size - 1, in the same order as Store.
// Returns nullptr on a miss.
GraphicsMask Fetch(GraphicsMaskCache cache, Transformation m, BOOL evenOdd, BOOL isFill, REF key) {
  if (cache == nullptr) Inconsistent();
  const CARD home = Hash(cache, key, m, evenOdd, isFill);
  CARD i = home;
  do {
    GraphicsMask e = cache->entries[i];
    // An empty slot ends the search, because Store takes the first empty slot on this path. That
    // holds as long as entries are never removed singly; Flush clears them all together.
    if (e == nullptr) return nullptr;
    if (e->transformation == nullptr) Inconsistent();
    const Transformation t = e->transformation;
    if (e->key == key && e->evenOdd == evenOdd && e->isFill == isFill && t->a == m->a && t->b == m->b &&
        t->d == m->d && t->e == m->e)
      return e;
    i = i == 0 ? static_cast<CARD>(cache->size) - 1 : i - 1;
  } while (i != home);
  return nullptr;
}

// Fills in the mask's identity, then places it in the first empty slot of the probe path. No
// search is made for an equal entry already present; with a slot free, Fetch goes on returning the
// earlier one.
void Store(GraphicsMaskCache cache, GraphicsMask mask, REF key, BOOL isFill, Transformation m, BOOL evenOdd) {
  mask->key = key;
  mask->isFill = isFill;
  mask->evenOdd = evenOdd;
  mask->transformation = ImagerTransformation::Copy(m);
  const CARD home = Hash(cache, key, m, evenOdd, isFill);
  CARD i = home;
  do {
    if (cache->entries[i] == nullptr) {
      cache->entries[i] = mask;
      cache->stored++;
      return;
    }
    i = i == 0 ? static_cast<CARD>(cache->size) - 1 : i - 1;
  } while (i != home);
  // The table is full, so the home slot's mask is replaced. The slot stays occupied, which leaves
  // other probe paths intact, and stored does not change.
  cache->entries[home] = mask;
}

GraphicsMask RasterGraphicsMaskFromManhattan(ImagerManhattan::Polygon polygon, SFBox box) {
  // Widened to 64 bits so that neither the extents nor the word count below can overflow before
  // the limit is tested.
  const int64_t rows = int64_t(box.max.s) - box.min.s, cols = int64_t(box.max.f) - box.min.f;
  if (rows < 0 || cols < 0) return nullptr;
  const int64_t words = rows * ((cols + 31) / 32);
  if (words > kMaxBitmapWords) return nullptr;
  GraphicsMask m = NewMask(box, 0, static_cast<INT>(words));
  uint8_t *bytes = Bytes(m);
  const size_t rowBytes = size_t(RowWords(m)) * 4;
  ImagerManhattan::Map(
      polygon,
      [&](SFBox b) {
        for (INT s = b.min.s; s < b.max.s; s++) {
          // The box has to enclose the polygon; a sample outside it would be written outside its
          // row.
          if (s < box.min.s || s >= box.max.s) Inconsistent();
          uint8_t *row = bytes + size_t(s - box.min.s) * rowBytes;
          for (INT f = b.min.f; f < b.max.f; f++) {
            if (f < box.min.f || f >= box.max.f) Inconsistent();
            INT x = f - box.min.f;
            // For x = 10 this sets 0x20 in byte 1. ORing makes the order of the boxes irrelevant.
            row[x / 8] |= uint8_t(0x80u >> (x % 8));
          }
        }
      },
      false);
  return m;
}

// Counts the words that the run form will need: one for each run and one for each empty row
// between runs. Runs in rows 0 and 4 give 1 + 3 + 1 = 5. The builder below must follow the same
// rule, since it checks its total against this number.
INT CountRuns(ImagerManhattan::Polygon polygon) {
  INT n = 0;
  bool any = false;
  INT last = 0;
  ImagerManhattan::Map(
      polygon,
      [&](SFBox b) {
        if (any && b.min.s > last + 1) n += b.min.s - last - 1;
        n++;
        any = true;
        last = b.min.s;
      },
      true);
  return n;
}

GraphicsMask RunsGraphicsMaskFromManhattan(ImagerManhattan::Polygon polygon, SFBox box, INT runs) {
  if (runs <= 0 || runs > kMaxRunWords) return nullptr;
  // A run that the word cannot hold makes the mask uncacheable.
  bool fits = true;
  // A first pass over the polygon tests every run before anything is allocated: length within 15
  // bits, offset within 16.
  ImagerManhattan::Map(
      polygon,
      [&](SFBox b) {
        if (b.max.f - b.min.f > 32767 || b.min.f - box.min.f > 65535 || b.min.f < box.min.f) fits = false;
      },
      false);
  if (!fits) return nullptr;
  GraphicsMask m = NewMask(box, 1, runs);
  INT written = 0, row = 0;
  ImagerManhattan::Map(
      polygon,
      [&](SFBox b) {
        // The true passed to Map asks for boxes one row high in ascending row order, and the
        // encoding depends on both.
        if (b.max.s - b.min.s != 1) Inconsistent();
        const INT r = b.min.s - box.min.s;
        if (r < row) Inconsistent();
        if (r != row) {
          // Only the arrival of a later row shows that the previous word was the last of its row,
          // so the mark is added afterwards. The final row gets its mark after the loop.
          if (written > 0) m->data[written - 1] |= kLastOfRow;
          row++;
          while (row < r) {
            if (written >= runs) Inconsistent();
            // An empty row is a word of length 0 that carries only the mark, so that a reader
            // still advances one row.
            m->data[written++] = kLastOfRow;
            row++;
          }
        }
        if (written >= runs) Inconsistent();
        m->data[written++] = (CARD(b.min.f - box.min.f) << 16) | CARD(b.max.f - b.min.f);
      },
      true);
  if (written != runs || row != box.max.s - box.min.s - 1) Inconsistent();
  m->data[written - 1] |= kLastOfRow;
  return m;
}

void BoxesFromGraphicsMask(GraphicsMask m, ImagerManhattan::BoxAction action, SFVec delta, SFBox clip) {
  if (m == nullptr) return;
  // Clips one run to the half-open clip box and passes on what is left, if anything. The f values
  // are 64-bit, so adding delta cannot wrap before clipping.
  auto give = [&](INT s, int64_t f0, int64_t f1) {
    if (s < clip.min.s || s >= clip.max.s) return;
    if (f0 < clip.min.f) f0 = clip.min.f;
    if (f1 > clip.max.f) f1 = clip.max.f;
    if (f0 < f1) action(SFBox{{s, INT(f0)}, {s + 1, INT(f1)}});
  };
  if (m->representation == 0) {
    const uint8_t *bytes = Bytes(m);
    const size_t rowBytes = size_t(RowWords(m)) * 4;
    const INT width = m->fMax - m->fMin;
    const size_t words = rowBytes / 4;
    // The row's bit i (most significant first) as a run search over whole
    // 32-bit words: all-zero and all-one words are passed in one step.
    auto word = [](const uint8_t *p) { return CARD(p[0]) << 24 | CARD(p[1]) << 16 | CARD(p[2]) << 8 | CARD(p[3]); };
    for (INT r = 0; r < m->sMax - m->sMin; r++) {
      const INT s = m->sMin + r + delta.s;
      if (s < clip.min.s || s >= clip.max.s) continue;
      const uint8_t *row = bytes + size_t(r) * rowBytes;
      // Finds the next bit equal to one (or zero) at or after x.
      auto next = [&](INT x, bool one) -> INT {
        while (x < width) {
          const size_t k = size_t(x) / 32;
          if (k >= words) return width;
          CARD w = word(row + 4 * k);
          if (!one) w = ~w;
          // Clears the bits before x, so the search never goes backwards.
          w &= 0xFFFFFFFFu >> (x % 32);
          if (w != 0) {
            const INT at = INT(k * 32) + __builtin_clz(w);
            // Padding bits past width are zero, so a search for a zero may stop among them; the
            // result is held to width. A full row of width 10 yields the run 0 to 10.
            return at < width ? at : width;
          }
          x = INT(k * 32 + 32);
        }
        return width;
      };
      INT x = 0;
      while (x < width) {
        const INT start = next(x, true);
        if (start >= width) break;
        x = next(start, false);
        give(s, int64_t(m->fMin) + delta.f + start, int64_t(m->fMin) + delta.f + x);
      }
    }
    return;
  }
  int64_t s = int64_t(m->sMin) + delta.s;
  // Rows only ascend, so the walk can stop at the clip's end. Rows before the clip must still be
  // decoded, because s is known only by counting row marks.
  for (INT i = 0; i < m->count && s < clip.max.s; i++) {
    const CARD w = m->data[i];
    const int64_t f0 = int64_t(m->fMin) + delta.f + (w >> 16);
    const int64_t len = w & 0x7FFFu;
    if (len > 0) give(INT(s), f0, f0 + len);
    if (w & kLastOfRow) s++;
  }
}

ImagerSample::SampleMap BitmapFromGraphicsMask(GraphicsMask m) {
  SFBox box{{m->sMin, m->fMin}, {m->sMax, m->fMax}};
  // A bitmap mask's rows are already a one-bit raster (most significant bit
  // first, whole words a row): a descriptor over them.
  if (m->representation == 0 && m->count > 0)
    return ImagerSample::ObtainUnsafeDescriptor(SF::Size(box), 1, RowWords(m) * 32,
                                                RasterOp::BitAddress{reinterpret_cast<RasterOp::Word *>(m->data), 0},
                                                m, m->count, SFVec{0, 0}, box.min);
  // Run lists, and bitmaps without words, get a fresh map painted from their boxes. In the case
  // above the map shares the mask's words, so writing to it would alter the mask.
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap(box, 1);
  ImagerSample::FillBoxes(
      map,
      [&](ImagerManhattan::BoxAction a) {
        BoxesFromGraphicsMask(m, a, {0, 0}, SFBox{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}});
      },
      1);
  return map;
}

}  // namespace PS2GraphicsMask

extern "C" void ZM_install_PS2GraphicsMaskImpl() { ZM::DeclareProgram("PS2GraphicsMaskImpl", {"PS2GraphicsMask"}); }
// Nothing to start: the module keeps no state of its own, only what hangs on the cache passed in.
extern "C" void ZM_run_PS2GraphicsMaskImpl() {}
