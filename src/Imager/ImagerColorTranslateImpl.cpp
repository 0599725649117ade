// Colour translation and its four built-in accelerators: OneDim (a table per
// value of a one-sample operator), SmallTable (one table over the packed
// samples of up to four small inputs), CacheTranslate (a per-call hashed
// cache) and the Fallback (the operator and transform per pixel).

#include <atomic>
#include <cstring>

#include "ImagerColorTranslateWorks.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerColorTranslateWorks {

using ImagerColor::ColorPoint;
using ImagerColor::PixelEncoding;
using ImagerColorPrivate::ColorSpaceDimension;
using ImagerColorPrivate::DestroyColorPoint;
using ImagerColorPrivate::MakeColorPoint;

namespace {

// Guards the load, rebuild and store of the list head, so that two changes at once cannot lose
// one. The walks in TranslatePixels and Translate do not take it.
ZM::MonitorLock lock;
// Readers load the head with acquire and walk cells that never change.
std::atomic<AcceleratorList> current{nullptr};
AcceleratorList startupList = nullptr;  // the Fallback only

// A cell is filled here, before it can be reached from the head, and not written again. That lets
// old and new lists share their tails.
AcceleratorList Cons(Accelerator a, AcceleratorList rest) {
  AcceleratorListRep *cell = ZM::New<AcceleratorListRep>();
  cell->first = a;
  cell->rest = rest;
  return cell;
}

// Keeps the list in ascending priority with one accelerator for each priority. The cells before
// the insertion point are copied and those after it shared: putting a new 2000 into 1000, 2000,
// 9900 makes two new cells and keeps the old 9900 cell.
AcceleratorList Insert(Accelerator a, AcceleratorList list) {
  if (list == nullptr) return Cons(a, nullptr);
  if (a->priority < list->first->priority) return Cons(a, list);
  if (a->priority == list->first->priority) return Cons(a, list->rest);
  return Cons(list->first, Insert(a, list->rest));
}

// Copies the cells before the removed one and shares those after it. *removed is set where the
// recursion ends, and the callers above read it on the way back.
AcceleratorList Remove(AcceleratorList list, INT priority, Accelerator *removed) {
  if (list == nullptr) {
    *removed = nullptr;
    return nullptr;
  }
  if (list->first->priority == priority) {
    *removed = list->first;
    return list->rest;
  }
  AcceleratorList rest = Remove(list->rest, priority, removed);
  // Nothing was found further down, so the old list itself is the answer and no cell is made.
  if (*removed == nullptr) return list;
  return Cons(list->first, rest);
}

INT OutCount(ColorTransform t) { return t->rangeMax->count; }

// The scratch colour points of one translation, returned however it ends.
struct Points {
  ColorPoint in, out;
  Points(ColorTransform t)
      : in(MakeColorPoint(ColorSpaceDimension(t->domain), 0.0f)),
        out(MakeColorPoint(OutCount(t), 0.0f)) {}
  ~Points() {
    DestroyColorPoint(out);
    DestroyColorPoint(in);
  }
  // A copy would give the same two points back twice.
  Points(const Points &) = delete;
  Points &operator=(const Points &) = delete;
};

// Applies the operator to samples (sample i given by get(i)) and the
// transform after it; the result is in p.out.
template <class Get>
void Compute(ColorOperator op, ColorTransform t, Points &p, Get get) {
  auto pixel = [&](INT i) -> REAL { return get(i); };
  // The operator pulls its samples through pixel and leaves a colour of the transform's domain in
  // p.in; the transform turns that into device values. Points is reused, so p.out must be read
  // before the next Compute.
  op->class_->apply(op, pixel, t->domain, p.in);
  t->proc(t, p.in, p.out);
}

// --- Fallback ---

BOOL FallbackTranslatePixels(Accelerator, ColorOperator op, ColorTransform t, MaxInProc,
                             TranslatorAction action) {
  Points p(t);
  PixelEncoding encoding = ImagerColorPrivate::GetPixelEncoding(op);
  INT m = OutCount(t);
  // The translator refers to the locals of this call, so an action may use it only until it
  // returns. The same holds for the other accelerators.
  auto slow = [&](PixelBuffer in, PixelBuffer out) {
    for (INT j = 0; j < in->length; j++) {
      Compute(op, t, p, [&](INT i) -> REAL {
        // An operator that asks for a sample the buffer lacks faults here instead of reading past
        // the layers.
        if (i < 0 || i >= in->samplesPerPixel) ZM_RaiseBoundsFault();
        return SampleValue(encoding, i, in->layers[i]->samples[j]);
      });
      for (INT k = 0; k < m; k++) out->layers[k]->samples[j] = RoundSample((*p.out)[k]);
    }
  };
  action(slow);
  return true;
}

// --- OneDim ---

BOOL OneDimTranslate(Accelerator, ColorOperator op, ColorTransform t, MaxInProc maxIn,
                     TranslatorAction action) {
  // Declining has to come before the action runs: on false the caller tries the next accelerator
  // with the same action.
  if (op->samplesPerPixelIn != 1) return false;
  CARD n = maxIn(0);
  // The table has n + 1 entries, a count that must still fit an INT.
  if (n >= 0x7fffffffu) return false;
  INT m = OutCount(t);
  PixelBuffer table = ImagerPixel::ObtainScratchPixels(m, INT(n) + 1);
  ZM::Cleanup release([&] { ImagerPixel::ReleaseScratchPixels(table); });
  Points p(t);
  PixelEncoding encoding = ImagerColorPrivate::GetPixelEncoding(op);
  // The operator and transform run once for each possible value, however many pixels follow: 256
  // times for a maximum of 255.
  for (CARD v = 0; v <= n; v++) {
    Compute(op, t, p, [&](INT i) -> REAL {
      if (i != 0) ZM_RaiseBoundsFault();
      return ImagerColorPrivate::ApplyPixelEncoding(encoding, 0, REAL(v));
    });
    for (INT k = 0; k < m; k++) table->layers[k]->samples[v] = RoundSampleAtLeast0((*p.out)[k]);
  }
  auto lookup = [&](PixelBuffer in, PixelBuffer out) {
    const ImagerSample::Word *src = in->layers[0]->samples;
    INT len = in->length;
    for (INT k = 0; k < m; k++) {
      const ImagerSample::Word *tab = table->layers[k]->samples;
      ImagerSample::Word *dst = out->layers[k]->samples;
      INT j = 0;
      for (; j + 4 <= len; j += 4) {
        CARD a = src[j], b = src[j + 1], c = src[j + 2], d = src[j + 3];
        // A sample above the maximum takes the last entry: with n = 15, a sample of 200 reads
        // tab[15].
        dst[j] = tab[a < n ? a : n];
        dst[j + 1] = tab[b < n ? b : n];
        dst[j + 2] = tab[c < n ? c : n];
        dst[j + 3] = tab[d < n ? d : n];
      }
      for (; j < len; j++) {
        CARD a = src[j];
        dst[j] = tab[a < n ? a : n];
      }
    }
  };
  action(lookup);
  return true;
}

// --- SmallTable ---

INT BitsOf(CARD b) {
  // Counts the bits needed to hold b: 0 gives 0, 15 gives 4, 255 gives 8 and 256 gives 9.
  INT bits = 0;
  while (b != 0) {
    bits++;
    b >>= 1;
  }
  return bits;
}

// Packs the samples of a pixel into one table index, the first sample in the highest bits. Three
// samples of 4 bits make 4096 entries, and the pixel (1, 2, 3) has index 1 * 256 + 2 * 16 + 3 =
// 291.
BOOL SmallTableTranslate(Accelerator, ColorOperator op, ColorTransform t, MaxInProc maxIn,
                         TranslatorAction action) {
  INT c = op->samplesPerPixelIn;
  if (c < 1 || c > 4) return false;
  INT bits[4] = {0, 0, 0, 0};
  CARD mask[4] = {0, 0, 0, 0};
  CARD size = 1;
  for (INT i = 0; i < c; i++) {
    bits[i] = BitsOf(maxIn(i));
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. A maximum of 0 gives no
    // bits and mask 0, so that sample adds nothing to the index.
    mask[i] = bits[i] >= 32 ? 0xffffffffu : (1u << bits[i]) - 1;
    // Tested before the shift: with size at most 2^13 and at most 13 more bits, the product stays
    // within 2^26 and cannot overflow.
    if (size > 8192 || bits[i] > 13) return false;
    size <<= bits[i];
  }
  // The test in the loop sees the size before each shift, so the last product is checked here. Two
  // samples of 8 bits give 65536 and are declined.
  if (size > 8192) return false;
  INT m = OutCount(t);
  PixelBuffer table = ImagerPixel::ObtainScratchPixels(m, INT(size));
  ZM::Cleanup release([&] { ImagerPixel::ReleaseScratchPixels(table); });
  {
    // This scope returns the colour points before the action runs, since the lookup needs only the
    // table.
    Points p(t);
    PixelEncoding encoding = ImagerColorPrivate::GetPixelEncoding(op);
    for (CARD index = 0; index < size; index++) {
      CARD v[4] = {0, 0, 0, 0};
      CARD rest = index;
      // Undoes the packing from the last sample, which has the lowest bits: 291 gives 3, then 2,
      // then 1.
      for (INT i = c - 1; i >= 0; i--) {
        v[i] = rest & mask[i];
        rest >>= bits[i];
      }
      Compute(op, t, p, [&](INT i) -> REAL {
        if (i < 0 || i > 3) ZM_RaiseBoundsFault();
        return ImagerColorPrivate::ApplyPixelEncoding(encoding, i, REAL(v[i]));
      });
      for (INT k = 0; k < m; k++)
        table->layers[k]->samples[index] = RoundSampleAtLeast0((*p.out)[k]);
    }
  }
  auto lookup = [&](PixelBuffer in, PixelBuffer out) {
    INT len = in->length;
    // The last output layer doubles as storage for the indexes. It must therefore be the last one
    // translated, which the ascending loop over k ensures.
    ImagerSample::Word *idx = out->layers[m - 1]->samples;
    const ImagerSample::Word *s0 = in->layers[0]->samples;
    if (c == 1) {
      // The mask keeps the index inside the table whatever the sample. It drops high bits where
      // OneDim clamps: with a maximum of 15, a sample of 200 becomes 8.
      for (INT j = 0; j < len; j++) idx[j] = s0[j] & mask[0];
    } else {
      const ImagerSample::Word *s1 = in->layers[1]->samples;
      const ImagerSample::Word *s2 = c > 2 ? in->layers[2]->samples : nullptr;
      const ImagerSample::Word *s3 = c > 3 ? in->layers[3]->samples : nullptr;
      for (INT j = 0; j < len; j++) {
        CARD x = ((s0[j] & mask[0]) << bits[1]) + (s1[j] & mask[1]);
        if (s2 != nullptr) x = (x << bits[2]) + (s2[j] & mask[2]);
        if (s3 != nullptr) x = (x << bits[3]) + (s3[j] & mask[3]);
        idx[j] = x;
      }
    }
    for (INT k = 0; k < m; k++) {
      const ImagerSample::Word *tab = table->layers[k]->samples;
      ImagerSample::Word *dst = out->layers[k]->samples;
      INT j = 0;
      for (; j + 4 <= len; j += 4) {
        // For the last layer idx and dst are the same storage, so each index is read before its
        // place is overwritten.
        CARD a = idx[j], b = idx[j + 1], cc = idx[j + 2], d = idx[j + 3];
        dst[j] = tab[a];
        dst[j + 1] = tab[b];
        dst[j + 2] = tab[cc];
        dst[j + 3] = tab[d];
      }
      for (; j < len; j++) dst[j] = tab[idx[j]];
    }
  };
  action(lookup);
  return true;
}

// --- CacheTranslate ---

struct CacheEntry {
  CARD in[4];
  CARD out[4];
  CARD stamp;  // 0: empty
  // The whole mixed hash, not just the set number, so most other pixels of the set are ruled out
  // without comparing samples.
  CARD key;
};
struct TranslateCache {
  // 256 sets of four entries; the low eight bits of the hash choose the set.
  CacheEntry entry[256][4];
  static constexpr const char *kTypeString = "ImagerColorTranslateImpl.TranslateCache";
};

// Remembers the results of recent pixels in a cache that lives for this call only. Operator and
// transform are fixed for the call, so the input samples alone identify a result. Within a set the
// least recently stamped entry is replaced.
BOOL CacheTranslatePixels(Accelerator, ColorOperator op, ColorTransform t, MaxInProc,
                          TranslatorAction action) {
  INT d = ColorSpaceDimension(t->domain);
  INT m = OutCount(t);
  // An entry holds four input samples: more take the next accelerator.
  if (d < 1 || d > 4 || m < 1 || m > 4 || op->samplesPerPixelIn < 1 || op->samplesPerPixelIn > 4)
    return false;
  Points p(t);
  PixelEncoding encoding = ImagerColorPrivate::GetPixelEncoding(op);
  // Pointer-free and cleared: the collector neither scans nor keeps it.
  TranslateCache *cache = ZM::NewUntraced<TranslateCache>();
  CARD clock = 0;
  CARD misses = 0;
  // Points at an empty entry at first. Its cleared samples would match an all-zero pixel, which is
  // why the stamp is tested before same.
  CacheEntry *last = &cache->entry[0][0];
  auto inner = [&](PixelBuffer in, PixelBuffer out) {
    INT c = in->samplesPerPixel;
    if (c < 1 || c > 4 || out->samplesPerPixel < 1 || out->samplesPerPixel > 4) ZM_RaiseBoundsFault();
    // Only layers that both the buffer and the transform have are written, while an entry still
    // keeps all m values.
    INT mo = out->samplesPerPixel < m ? out->samplesPerPixel : m;
    INT count = in->length < out->length ? in->length : out->length;
    for (INT j = 0; j < count; j++) {
      CARD s[4] = {0, 0, 0, 0};
      for (INT i = 0; i < c; i++) s[i] = in->layers[i]->samples[j];
      auto same = [&](const CacheEntry *e) {
        for (INT i = 0; i < c; i++)
          if (e->in[i] != s[i]) return false;
        return true;
      };
      // Serves runs of equal pixels without hashing. The stamp needs no renewal, as last is
      // already the most recently stamped entry.
      if (last->stamp != 0 && same(last)) {
        for (INT k = 0; k < mo; k++) out->layers[k]->samples[j] = last->out[k];
        continue;
      }
      // Overflow simply wraps, as CARD is unsigned. The samples (1, 2, 3) give 1 * 9 + 2 = 11,
      // then 11 * 9 + 3 = 102; the shift adds 0, so the set is 102.
      CARD key = s[0];
      for (INT i = 1; i < c; i++) key = key * 9u + s[i];
      CARD h = key + (key >> 10);
      CacheEntry *set = cache->entry[h & 255];
      CacheEntry *hit = nullptr;
      for (INT e = 0; e < 4; e++) {
        // A set fills from its first entry up and is not emptied again, so no used entry follows
        // an empty one.
        if (set[e].stamp == 0) break;
        if (set[e].key == h && same(&set[e])) {
          hit = &set[e];
          break;
        }
      }
      if (hit != nullptr) {
        // Incrementing first makes the first stamp 1, since 0 marks an empty entry.
        hit->stamp = ++clock;
      } else {
        // The lowest stamp loses. Empty entries have stamp 0 and so are taken first, the earliest
        // of them because the comparison is strict.
        hit = &set[0];
        for (INT e = 1; e < 4; e++)
          if (set[e].stamp < hit->stamp) hit = &set[e];
        Compute(op, t, p, [&](INT i) -> REAL {
          if (i < 0 || i >= c) ZM_RaiseBoundsFault();
          return SampleValue(encoding, i, s[i]);
        });
        misses++;
        hit->stamp = ++clock;
        hit->key = h;
        for (INT i = 0; i < 4; i++) hit->in[i] = i < c ? s[i] : 0;
        for (INT k = 0; k < m; k++) hit->out[k] = RoundSample((*p.out)[k]);
      }
      for (INT k = 0; k < mo; k++) out->layers[k]->samples[j] = hit->out[k];
      last = hit;
    }
  };
  action(inner);
  (void)misses;
  return true;
}

// --- list and start ---

Accelerator fallback = nullptr;

// The head must hold the Fallback before the others are registered, as each is inserted into the
// current list. RegisterAccelerator calls start.Ensure again while Start is running, so Ensure has
// to let that nested call through.
void Start() {
  // The largest INT as priority keeps the Fallback behind all others; registering another
  // accelerator with this priority would replace it.
  fallback = MakeAccelerator(2147483647, Rope::FromCString("Fallback"), nullptr,
                             &FallbackTranslatePixels, nullptr);
  startupList = Cons(fallback, nullptr);
  current.store(startupList, std::memory_order_release);
  RegisterAccelerator(MakeAccelerator(1000, Rope::FromCString("OneDim"), nullptr, &OneDimTranslate,
                                      nullptr));
  RegisterAccelerator(MakeAccelerator(2000, Rope::FromCString("SmallTable"), nullptr,
                                      &SmallTableTranslate, nullptr));
  RegisterAccelerator(MakeAccelerator(9900, Rope::FromCString("CacheTranslate"), nullptr,
                                      &CacheTranslatePixels, nullptr));
}
ZM::LazyStart start{&Start};

}  // namespace

// Rounds to the nearest sample by adding a half and truncating: 4.6 gives 5. Values above -1.5 and
// below 0 give 0, lower ones fault.
CARD RoundSample(REAL x) {
  REAL r = x + 0.5f;
  // Written as negated comparisons because every comparison with NaN is false, so NaN faults too.
  // Converting NaN or a value out of range to CARD would be undefined.
  if (!(r > -1.0f) || !(r < 4294967296.0f)) ZM_RaiseArithmeticFault();
  if (r < 0.0f) return 0;
  return CARD(r);
}

// Like RoundSample, but any value below zero gives 0: -3 is stored as 0 here and faults there. The
// tables use it.
CARD RoundSampleAtLeast0(REAL x) {
  REAL r = x + 0.5f;
  if (r != r || !(r < 4294967296.0f)) ZM_RaiseArithmeticFault();
  if (r < 1.0f) return 0;
  return CARD(r);
}

// Without an encoding the operator gets the raw sample value.
REAL SampleValue(PixelEncoding encoding, INT i, CARD v) {
  if (encoding == nullptr) return REAL(v);
  return ImagerColorPrivate::ApplyPixelEncoding(encoding, i, REAL(v));
}

Accelerator MakeAccelerator(INT priority, REF name, TranslateProc translate,
                            TranslatePixelsProc translatePixels, REF data) {
  Accelerator a = ZM::New<AcceleratorRep>();
  a->priority = priority;
  a->name = name;
  // With no translate of its own, an accelerator goes through GeneralTranslate, which calls its
  // translatePixels. That one is stored as given, and TranslatePixels passes over an accelerator
  // where it is null.
  a->translate = translate != nullptr ? translate : &GeneralTranslate;
  a->translatePixels = translatePixels;
  a->data = data;
  return a;
}

void RegisterAccelerator(Accelerator accelerator) {
  // Must come before the lock is taken, as Start registers accelerators and takes the lock itself.
  start.Ensure();
  if (accelerator == nullptr) return;
  ZM::MonitorGuard g(lock);
  // The relaxed load is enough because the lock orders the writers. The release store makes the
  // new cells visible to walks that load the head with acquire and no lock.
  current.store(Insert(accelerator, current.load(std::memory_order_relaxed)),
                std::memory_order_release);
}

// Answers the accelerator taken out, or nullptr with the list left as it was. The Fallback can be
// removed too.
Accelerator RemoveAccelerator(INT priority) {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  Accelerator removed = nullptr;
  AcceleratorList list = Remove(current.load(std::memory_order_relaxed), priority, &removed);
  if (removed != nullptr) current.store(list, std::memory_order_release);
  return removed;
}

// Goes back to the one-cell list made at the start, which also restores a Fallback that was
// removed or replaced.
void UnregisterAccelerators() {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  current.store(startupList, std::memory_order_release);
}

// The caller gets a lasting snapshot: later changes build new cells and leave this list alone.
AcceleratorList GetAccelerators() {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  return current.load(std::memory_order_relaxed);
}

// Control runs inside out: translatePixels chooses a translator and hands it to act, which drives
// it over the array line by line. The answer is nullptr when the accelerator declines.
PixelMap GeneralTranslate(Accelerator self, ColorOperator colorOperator, ColorTransform transform,
                          PixelArray pa) {
  PixelMap result = nullptr;
  auto maxIn = [&](INT i) -> CARD { return ImagerPixelArray::MaxSampleValue(pa, i); };
  auto act = [&](PixelTranslator translator) {
    INT sSize = pa->sSize, fSize = pa->fSize;
    if (sSize < 0 || fSize < 0) ZM_RaiseArithmeticFault();
    INT m = OutCount(transform);
    // Both buffers hold one line and are reused for every line.
    PixelBuffer in = ImagerPixel::ObtainScratchPixels(pa->samplesPerPixel, fSize);
    ZM::Cleanup releaseIn([&] { ImagerPixel::ReleaseScratchPixels(in); });
    PixelBuffer out = ImagerPixel::ObtainScratchPixels(m, fSize);
    ZM::Cleanup releaseOut([&] { ImagerPixel::ReleaseScratchPixels(out); });
    SFBox box{{0, 0}, {sSize, fSize}};
    auto maxOut = [&](INT i) -> CARD { return RoundSample((*transform->rangeMax)[i]); };
    PixelMap map;
    // MakePixelMap takes five sample maps, the unused ones null, so scratch maps serve up to five
    // outputs. Immutable arrays and larger counts get a new pixel map.
    if (!pa->immutable && m <= 5) {
      ImagerSample::SampleMap layers[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
      for (INT i = 0; i < m; i++)
        layers[i] = ImagerSample::ObtainScratchMap(box, ImagerPixel::BitsForMaxSample(maxOut(i)));
      map = ImagerPixel::MakePixelMap(layers[0], layers[1], layers[2], layers[3], layers[4]);
    } else {
      map = ImagerPixel::NewPixelMap(m, box, maxOut);
    }
    for (INT s = 0; s < sSize; s++) {
      // The amount grows with the line length: 300 pixels count as 1 + 9 = 10.
      ImagerSys::PollWork(1 + fSize / 32);
      ImagerPixelArray::GetPixels(pa, s, 0, in, 0, fSize);
      translator(in, out);
      ImagerPixel::PutPixels(map, SFVec{s, 0}, SFVec{0, 1}, out, 0, fSize, 0);
    }
    // Set only after the last line, so a result that is not null is a complete map.
    result = map;
  };
  if (!self->translatePixels(self, colorOperator, transform, maxIn, act)) return nullptr;
  // The accelerator accepted but never ran the action, so there is no map to return.
  if (result == nullptr) ZM_RaiseUnnamedError();
  return result;
}

}  // namespace ImagerColorTranslateWorks

namespace ImagerColorPrivate {

// Offers the job in priority order, and the first accelerator that answers true ends the walk.
void TranslatePixels(ColorOperator colorOperator, ColorTransform transform,
                     ImagerColorTranslateWorks::MaxInProc maxIn,
                     ImagerColorTranslateWorks::TranslatorAction action) {
  using namespace ImagerColorTranslateWorks;
  start.Ensure();
  // The head is loaded once, so the walk sees one whole list even while another process changes
  // it.
  for (AcceleratorList l = current.load(std::memory_order_acquire); l != nullptr; l = l->rest) {
    Accelerator a = l->first;
    if (a->translatePixels != nullptr && a->translatePixels(a, colorOperator, transform, maxIn, action))
      return;
  }
  // Reached when every accelerator declined, which can happen once the Fallback is removed or
  // replaced.
  ZM_RaiseUnnamedError();
}

ImagerPixel::PixelMap Translate(ColorOperator colorOperator, ColorTransform transform,
                                ImagerPixelArray::PixelArray pa) {
  using namespace ImagerColorTranslateWorks;
  start.Ensure();
  for (AcceleratorList l = current.load(std::memory_order_acquire); l != nullptr; l = l->rest) {
    Accelerator a = l->first;
    // A null map means this accelerator declined, and the next one is asked.
    if (PixelMap map = a->translate(a, colorOperator, transform, pa)) return map;
  }
  ZM_RaiseUnnamedError();
}

}  // namespace ImagerColorPrivate

void ZM_install_ImagerColorTranslateImpl() {
  ZM::DeclareProgram("ImagerColorTranslateImpl", {"ImagerColorTranslateWorks", "ImagerColorPrivate"});
}
void ZM_run_ImagerColorTranslateImpl() { ImagerColorTranslateWorks::start.Ensure(); }
