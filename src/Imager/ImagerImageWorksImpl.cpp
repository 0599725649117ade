// Images from the caller's storage: the padded buffered and interleaved
// pixel-array classes, the class over a pixel map that streamed bands use,
// drawing a pixel array through a device, and the module's switches.  The
// streamed images are in ImagerImageStreamImpl.cpp (the same module).
#include <algorithm>

#include "Atom.h"
#include "ImagerImageWorks.h"
#include "ProcessProps.h"
#include "Prop.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerImageWorksPrivate {

// The cells are null until Start has run, and users dereference them without a test, so code that
// reads a switch must call EnsureStarted first.
Switches switches;

namespace {

using ImagerPixelArray::PixelArrayClass;
using ImagerSample::SampleBuffer;

// One lock serves the cache fields of all interleaved arrays. It is held only while the pointer is
// swapped, not while samples are read.
ZM::MonitorLock lock;
// Set by Start, like the three classes and the atom below. Black() returns it as it is, so it is
// null before the module has started.
ImagerColor::Color black = nullptr;
PixelArrayClass bufferedClass = nullptr, interleavedClass = nullptr, pixelMapClass = nullptr;
Atom::ATOM pixelMapAtom = nullptr;

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// pixelMap has its origin at (0, 0), because MakeBufferedPixelArray re-indexes other maps, and pad
// is the margin on each side. BufferedGetSamples relies on both.
struct BufferedData {
  PixelMap pixelMap;
  INT pad;
  static constexpr const char *kTypeString = "ImagerImageWorks.BufferedData";
};
// map has its origin at (0, 0) and its lines count samples, not pixels. cache is null while a
// reader has it out, so it is touched only through ObtainBuffer and ReleaseBuffer once the array
// is in use.
struct InterleavedData {
  SampleMap map;
  INT pad;
  INT samplesPerPixel;
  LineCache cache;
  static constexpr const char *kTypeString = "ImagerImageWorks.InterleavedData";
};

// Shifting a 32-bit value by 32 is undefined in C++, hence the separate answer for full words. For
// 8 bits the result is 256 - 1 = 255.
CARD MaxOfBits(INT b) { return b >= 32 ? 0xFFFFFFFFu : (CARD(1) << b) - 1; }

// The three parts of a request of count samples from f on a padded line:
// left of the source, inside it, right of it.
struct Split {
  // Sample counts that add up to the count asked for.
  INT left, middle, right;
};
// With fSize 8 and pad 2 the source covers padded samples 2 to 5. A request for 8 from 0 splits
// into 2, 4, 2; a request for 1 from 7 gives 0, 0, 1. The two min calls keep a request that lies
// wholly in a margin from counting more samples than it has.
Split SplitRequest(INT f, INT count, INT fSize, INT pad) {
  INT left = std::max(0, pad - f);
  INT right = std::max(0, f + count - (fSize - pad));
  left = std::min(left, count);
  right = std::min(right, count - left);
  return {left, count - left - right, right};
}

// ---------------------------------------------------------------- buffered

CARD BufferedMaxSampleValue(PixelArray pa, INT i) {
  const BufferedData *d = static_cast<BufferedData *>(pa->data);
  if (i < 0 || i >= d->pixelMap->samplesPerPixel) ZM_RaiseBoundsFault();
  return MaxOfBits(d->pixelMap->layers[i]->bitsPerSample);
}

// Padded line s reads source line s - pad, clamped to the map, so the margin lines above and below
// repeat the first and last lines. The sides are filled from the first and last samples of that
// same line.
void BufferedGetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer buffer, INT start,
                        INT count) {
  const BufferedData *d = static_cast<BufferedData *>(pa->data);
  const SampleMap map = d->pixelMap->layers[i];
  const SFVec size = SF::Size(map->box);
  // An empty map has no edge to repeat, and std::clamp below needs an upper bound that is not less
  // than the lower one.
  if (size.s == 0 || size.f == 0) ZM_RaiseBoundsFault();
  const INT pad = d->pad;
  const INT line = std::clamp(s - pad, 0, size.s - 1);
  const Split p = SplitRequest(f, count, pa->fSize, pad);
  // The middle starts at source sample f - pad + left. With f 0, pad 2 and left 2 that is sample
  // 0, stored two places after start.
  if (p.middle > 0)
    ImagerSample::GetSamples(map, {line, f - pad + p.left}, {0, 1}, buffer, start + p.left, p.middle);
  if (p.left > 0) ImagerSample::FillSamples(buffer, ImagerSample::Get(map, {line, 0}), start, p.left);
  if (p.right > 0)
    ImagerSample::FillSamples(buffer, ImagerSample::Get(map, {line, size.f - 1}),
                              start + count - p.right, p.right);
}

// ---------------------------------------------------------------- interleaved

LineCache ObtainBuffer(InterleavedData *d) {
  ZM::MonitorGuard g(lock);
  LineCache c = d->cache;
  d->cache = nullptr;
  return c;
}
// Overwrites whatever another reader put back meanwhile. The last cache returned is the one kept.
void ReleaseBuffer(InterleavedData *d, LineCache c) {
  ZM::MonitorGuard g(lock);
  d->cache = c;
}

CARD InterleavedSamplesMaxSampleValue(PixelArray pa, INT i) {
  const InterleavedData *d = static_cast<InterleavedData *>(pa->data);
  if (i < 0 || i >= d->samplesPerPixel) ZM_RaiseBoundsFault();
  return MaxOfBits(d->map->bitsPerSample);
}

// Reads the whole map line into the cache and picks every n-th sample from it. Requests for the
// other separations of the same line are then served from the cache without reading the map again.
void InterleavedSamplesGetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer buffer, INT start,
                                  INT count) {
  InterleavedData *d = static_cast<InterleavedData *>(pa->data);
  const SampleMap map = d->map;
  const INT L = map->box.max.f, S = map->box.max.s, n = d->samplesPerPixel, pad = d->pad;
  // Each line must hold at least one whole pixel, since the margins copy the first and last pixel.
  // The check comes before ObtainBuffer, so a fault here leaves the cache in place.
  if (L < n || S <= 0) ZM_RaiseBoundsFault();
  const INT line = std::clamp(s - pad, 0, S - 1);
  LineCache cache = ObtainBuffer(d);
  if (cache == nullptr) {
    cache = ZM::New<LineCacheRep>();
    cache->line = 0;
  }
  if (cache->buffer == nullptr || cache->buffer->maxLength < L) {
    cache->buffer = ImagerSample::NewSamples(L);
    // Length 0 marks a buffer that holds no line yet. L is at least n, so the test below sees a
    // mismatch and reads the line even when cache->line happens to equal line.
    cache->buffer->length = 0;
  }
  SampleBuffer c = cache->buffer;
  // Both tests are needed: the number tells which line was read last, and the length tells whether
  // the buffer still holds it.
  if (cache->line != line || c->length != L) {
    c->length = L;
    ImagerSample::GetSamples(map, {line, 0}, {0, 1}, c, 0, L);
    cache->line = line;
  }
  const Split p = SplitRequest(f, count, pa->fSize, pad);
  const Word *src = c->samples;
  Word *dst = buffer->samples + start;
  // Index of the first inner sample. With n 3, i 1, pad 2, f 0 and left 2 it is 1, and the loop
  // goes on to 4, 7, 10. The products are taken in 64 bits.
  const int64_t first = int64_t(i) + int64_t(n) * (f + p.left - pad);
  for (INT k = 0; k < p.middle; ++k) dst[p.left + k] = src[first + int64_t(n) * k];
  // src[i] is separation i of the first pixel. The right margin uses src[L - n + i], which for L
  // 12, n 3 and i 1 is src[10], the last pixel.
  for (INT k = 0; k < p.left; ++k) dst[k] = src[i];
  for (INT k = 0; k < p.right; ++k) dst[count - p.right + k] = src[L - n + i];
  ReleaseBuffer(d, cache);
}

// ---------------------------------------------------------------- pixel map

CARD PixelMapMaxSampleValue(PixelArray pa, INT i) {
  const PixelMap pm = static_cast<PixelMap>(pa->data);
  if (i < 0 || i >= pm->samplesPerPixel) ZM_RaiseBoundsFault();
  const INT b = pm->layers[i]->bitsPerSample;
  if (b >= 32) ZM_RaiseBoundsFault();
  return (CARD(1) << b) - 1;
}

Word PixelMapGet(PixelArray pa, INT i, INT s, INT f) {
  return ImagerSample::Get(static_cast<PixelMap>(pa->data)->layers[i], {s, f});
}

// A request that leaves the layer's box is described on the debug stream when there is one. The
// report changes nothing else: the call below is made either way.
void PixelMapGetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer buffer, INT start,
                        INT count) {
  const SampleMap layer = static_cast<PixelMap>(pa->data)->layers[i];
  const SFBox b = layer->box;
  // The sums are taken in 64 bits so that f + count cannot wrap around and pass the test.
  if (!SF::In({s, f}, b) || int64_t(f) + count < b.min.f || int64_t(f) + count > b.max.f) {
    if (IO::STREAM debug = GetDebug()) {
      IO::PutRope(debug, Rope::FromCString("PixelMapGetSamples fault"));
      IO::PutF1(debug, Rope::FromCString(", s: %g"), IO::int_(s));
      IO::PutF1(debug, Rope::FromCString(", f: %g"), IO::int_(f));
      IO::PutF1(debug, Rope::FromCString(", count: %g"), IO::int_(count));
      PutBox(debug, Rope::FromCString(", box: "), b);
      IO::PutRope(debug, Rope::FromCString("\n"));
    }
  }
  ImagerSample::GetSamples(layer, {s, f}, {0, 1}, buffer, start, count);
}

void PixelMapTransfer(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size,
                      ImagerSample::Function function) {
  ImagerSample::BasicTransfer(dst, static_cast<PixelMap>(pa->data)->layers[i], dstMin, {s, f}, size,
                              function);
}

// Calls layer for 0 to n - 1, five at most, and leaves the remaining arguments null.
PixelMap PixelMapOfLayers(INT n, Rope::ProcRef<SampleMap(INT i)> layer) {
  SampleMap l[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  for (INT i = 0; i < n && i < 5; ++i) l[i] = layer(i);
  return ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3], l[4]);
}

// Copies each layer, so later changes to the source map do not show in the copy. That is why the
// new array can be marked immutable with true, where LocalPixelMap passes false.
PixelArray PixelMapCopy(PixelArray pa) {
  const PixelMap pm = static_cast<PixelMap>(pa->data);
  const PixelMap copy = PixelMapOfLayers(pm->samplesPerPixel, [pm](INT i) {
    return ImagerSample::Copy(pm->layers[i], {0, 0}, ImagerSample::kEverything);
  });
  return ImagerPixelArrayPrivate::New(pixelMapClass, copy, true, pm->samplesPerPixel, pa->sSize,
                                      pa->fSize, pa->m);
}

// Builds the module's state. The cells are allocated before SystemSwitch::Define receives them,
// and the classes exist before a maker can use them, because the makers call start.Ensure first.
void Start() {
  black = ImagerColor::ColorFromGray(1.0f);
  switches.bandSize = ZM::New<INT>();
  *switches.bandSize = 256;
  for (BOOL **cell : {&switches.reportCalls, &switches.reportBands, &switches.padSlow,
                      &switches.padFast, &switches.alwaysPad})
    *cell = ZM::New<BOOL>();
  *switches.padSlow = true;
  *switches.padFast = true;
  pixelMapAtom = A("PixelMap");
  using ImagerPixelArrayPrivate::NewClass;
  bufferedClass = NewClass(A("BufferedPixelMap"), &BufferedMaxSampleValue, nullptr,
                           &BufferedGetSamples, nullptr, nullptr);
  interleavedClass = NewClass(A("InterleavedSamples"), &InterleavedSamplesMaxSampleValue, nullptr,
                              &InterleavedSamplesGetSamples, nullptr, nullptr);
  pixelMapClass = NewClass(pixelMapAtom, &PixelMapMaxSampleValue, &PixelMapGet,
                           &PixelMapGetSamples, &PixelMapTransfer, &PixelMapCopy);
  const Atom::ATOM works = A("ImagerImageWorks");
  SystemSwitch::Define(A("Imager"), A("bandSize"), switches.bandSize,
                       Rope::FromCString("allow n*K words or n lines for StreamImage band"));
  SystemSwitch::Define(works, A("reportCalls"), switches.reportCalls, Rope::FromCString("reportCalls"));
  SystemSwitch::Define(works, A("reportBands"), switches.reportBands, Rope::FromCString("reportBands"));
  SystemSwitch::Define(works, A("padSlow"), switches.padSlow, Rope::FromCString("padSlow"));
  SystemSwitch::Define(works, A("padFast"), switches.padFast, Rope::FromCString("padFast"));
  SystemSwitch::Define(works, A("alwaysPad"), switches.alwaysPad, Rope::FromCString("alwaysPad"));
}
// The makers and DrawPixelArray call Ensure on this themselves, so they work even when
// ZM_run_ImagerImageWorksImpl has not run yet.
ZM::LazyStart start{&Start};

}  // namespace

void EnsureStarted() { start.Ensure(); }
ImagerColor::Color Black() { return black; }

IO::STREAM GetDebug() {
  static Atom::ATOM stdOut = nullptr;
  if (stdOut == nullptr) stdOut = A("StdOut");
  REF r = ProcessProps::GetProp(stdOut);
  // The property can hold a reference of another type, so the type is checked before the cast.
  // Callers test the result for null.
  if (r != nullptr && ZM_GetReferentType(r) == ZM::TypeOf<IO::StreamRep>())
    return static_cast<IO::STREAM>(r);
  return nullptr;
}

void PutBox(IO::STREAM stream, ROPE label, SFBox box) {
  IO::PutRope(stream, label);
  IO::PutF1(stream, Rope::FromCString("[[%g"), IO::int_(box.min.s));
  IO::PutF1(stream, Rope::FromCString(", %g]"), IO::int_(box.min.f));
  IO::PutF1(stream, Rope::FromCString(", [%g"), IO::int_(box.max.s));
  IO::PutF1(stream, Rope::FromCString(", %g]]"), IO::int_(box.max.f));
}

PixelArray MakeBufferedPixelArray(PixelMap buffer, INT pad) {
  start.Ensure();
  const SFVec min = buffer->box.min;
  const SFVec size = SF::Size(buffer->box);
  const SFBox zero{{0, 0}, size};
  PixelMap pm = buffer;
  // The reader counts lines and samples from 0, so a map with another origin is shifted by -min.
  // The translation below still uses the original min, which keeps the image at its place.
  if (min.s != 0 || min.f != 0) {
    const SFVec delta = SF::Neg(min);
    pm = PixelMapOfLayers(buffer->samplesPerPixel, [buffer, delta, zero](INT i) {
      return ImagerSample::ReIndex(buffer->layers[i], delta, zero);
    });
  }
  BufferedData *d = ZM::New<BufferedData>();
  d->pixelMap = pm;
  d->pad = pad;
  return ImagerPixelArrayPrivate::New(
      bufferedClass, d, false, buffer->samplesPerPixel, size.s + 2 * pad, size.f + 2 * pad,
      ImagerTransformation::Translate({REAL(min.s - pad), REAL(min.f - pad)}));
}

PixelArray MakeInterleavedPixelArray(SampleMap map, INT n, INT pad, LineCache cache) {
  start.Ensure();
  if (n < 1) ZM_RaiseBoundsFault();
  // The box is kept from before ZeroOrigin replaces the map, because the translation needs the
  // caller's origin.
  const SFBox box = map->box;
  if (box.min.s != 0 || box.min.f != 0) map = ImagerSample::ZeroOrigin(map);
  InterleavedData *d = ZM::New<InterleavedData>();
  d->map = map;
  d->pad = pad;
  d->samplesPerPixel = n;
  PixelArray pa = ImagerPixelArrayPrivate::New(
      interleavedClass, d, false, n, SF::SizeS(box) + 2 * pad, 2 * pad + SF::SizeF(box) / n,
      ImagerTransformation::Translate({REAL(box.min.s - pad), REAL(box.min.f - pad)}));
  // A cache too small for a line is ignored, and the first read then makes its own. Length 0 makes
  // the first read fill the buffer, whatever it held before.
  if (cache != nullptr && cache->buffer != nullptr && cache->buffer->maxLength >= SF::SizeF(box)) {
    cache->buffer->length = 0;
    d->cache = cache;
  }
  return pa;
}

PixelArray LocalPixelMap(PixelMap pixelMap, SFVec size, Transformation m) {
  start.Ensure();
  PixelArray pa = ImagerPixelArrayPrivate::New(pixelMapClass, pixelMap, false,
                                               pixelMap->samplesPerPixel, size.s, size.f, m);
  // The property lets a device find the map behind the array by looking up the atom "PixelMap".
  pa->propList = Atom::PutPropOnList(pa->propList, pixelMapAtom, pixelMap);
  return pa;
}

namespace {

// The colour places the array through m and viewToDevice, while the rectangle is given in image
// coordinates and goes through their product t. Both must describe the same placement, or the mask
// and the samples would drift apart.
void DrawWhole(Device device, PixelArray pa, SFBox box, ColorOperator colorOperator, Transformation m,
               Transformation viewToDevice) {
  Transformation t = ImagerTransformation::Concat(m, viewToDevice);
  ZM::Cleanup dropT([&t] { ImagerTransformation::Destroy(t); });
  ImagerColor::Color color = ImagerColor::MakeSampledColor(pa, m, colorOperator);
  device->klass->SetColor(device, color, viewToDevice);
  device->works->MaskRectangle(device,
                               {REAL(box.min.s), REAL(box.min.f), REAL(SF::SizeS(box)),
                                REAL(SF::SizeF(box))},
                               t);
  // With black set, the device's current colour no longer refers to the array, whose scratch
  // buffer DrawInterleavedImage releases after this returns.
  device->klass->SetColor(device, black, viewToDevice);
}

// The devices resample arrays of fewer than 32768 lines of fewer than 32768
// samples: a larger array whose transformation is a whole-sample shift (as
// every image band's is) is drawn in tiles, each a window on the array a few
// samples wider than its part of the box, so that every sample at a tile's
// edge resamples as in one draw.
constexpr INT kResampleLimit = 32768, kTile = 32000, kTileMargin = 8;

}  // namespace

void DrawPixelArray(Device device, PixelArray pa, SFBox box, ColorOperator colorOperator,
                    Transformation m, Transformation viewToDevice) {
  if (box.max.s <= box.min.s || box.max.f <= box.min.f) return;
  start.Ensure();
  const Transformation pm = pa->m;
  // A null transformation counts as a shift by zero. Scaled or turned arrays fail this test and
  // are drawn in one piece whatever their size.
  const BOOL shift = pm == nullptr || (pm->a == 1.0f && pm->b == 0.0f && pm->d == 0.0f && pm->e == 1.0f &&
                                       pm->integerTranslation != 0);
  if ((pa->sSize < kResampleLimit && pa->fSize < kResampleLimit) || !shift) {
    DrawWhole(device, pa, box, colorOperator, m, viewToDevice);
    return;
  }
  const int64_t ts = pm != nullptr ? pm->tx : 0, tf = pm != nullptr ? pm->ty : 0;
  // 64-bit counters keep s0 + kTile from overflowing for a box that ends near the largest INT.
  for (int64_t s0 = box.min.s; s0 < box.max.s; s0 += kTile)
    for (int64_t f0 = box.min.f; f0 < box.max.f; f0 += kTile) {
      const int64_t s1 = std::min<int64_t>(s0 + kTile, box.max.s), f1 = std::min<int64_t>(f0 + kTile, box.max.f);
      const SFBox window{{INT(std::max<int64_t>(0, s0 - ts - kTileMargin)), INT(std::max<int64_t>(0, f0 - tf - kTileMargin))},
                         {INT(std::min<int64_t>(pa->sSize, s1 - ts + kTileMargin)),
                          INT(std::min<int64_t>(pa->fSize, f1 - tf + kTileMargin))}};
      // A tile that lies beyond the array has no samples to show.
      if (SF::Empty(window)) continue;
      DrawWhole(device, ImagerPixelArray::Window(pa, window), {{INT(s0), INT(f0)}, {INT(s1), INT(f1)}}, colorOperator,
                m, viewToDevice);
    }
}

}  // namespace ImagerImageWorksPrivate

namespace ImagerImageWorks {

using namespace ImagerImageWorksPrivate;

void DrawBufferedImage(Device device, PixelMap buffer, SFBox box, ColorOperator colorOperator,
                       Transformation m, Transformation viewToDevice) {
  // Tested here as well as in DrawPixelArray, so that an empty box returns before an array is
  // made.
  if (box.max.s <= box.min.s || box.max.f <= box.min.f) return;
  DrawPixelArray(device, MakeBufferedPixelArray(buffer, 2), box, colorOperator, m, viewToDevice);
}

void DrawInterleavedImage(Device device, SampleMap map, INT n, SFBox box,
                          ColorOperator colorOperator, Transformation m,
                          Transformation viewToDevice) {
  if (box.max.s <= box.min.s || box.max.f <= box.min.f) return;
  const INT L = SF::SizeF(map->box);
  ImagerSample::SampleBuffer buf = ImagerSample::ObtainScratchSamples(L);
  LineCache cache = ZM::New<LineCacheRep>();
  // No line can have this number, since lines are clamped to at most S - 1, so the first read
  // cannot take the scratch contents for a line.
  cache->line = 0x7FFFFFFF;
  cache->buffer = buf;
  PixelArray pa = nullptr;
  // The scratch buffer goes back however the draw ends, unless a reader
  // replaced the cache with its own.
  ZM::Cleanup giveBack([&] {
    // pa is still null if making the array failed. The buffer is then found through the local
    // cache alone.
    InterleavedData *d = pa != nullptr ? static_cast<InterleavedData *>(pa->data) : nullptr;
    LineCache c = d != nullptr ? ObtainBuffer(d) : nullptr;
    // Both are looked at because a read that ended in an error has not put the cache back, so c
    // may be null while cache still holds the buffer.
    for (LineCache x : {c, cache})
      if (x != nullptr && x->buffer == buf) {
        // Cleared before the release, so a later read through the array finds no buffer and
        // allocates one instead of writing into reused scratch storage. The break keeps the buffer
        // from being released twice when c and cache are the same.
        x->buffer = nullptr;
        ImagerSample::ReleaseScratchSamples(buf);
        break;
      }
    if (d != nullptr) ReleaseBuffer(d, c);
  });
  pa = MakeInterleavedPixelArray(map, n, 2, cache);
  DrawPixelArray(device, pa, box, colorOperator, m, viewToDevice);
}

}  // namespace ImagerImageWorks

void ZM_install_ImagerImageWorksImpl() {
  ZM::DeclareProgram("ImagerImageWorksImpl", {"ImagerImageWorks", "ImagerImageWorksPrivate"});
}
// Starts the module at program start, unless an earlier call already did.
void ZM_run_ImagerImageWorksImpl() { ImagerImageWorksPrivate::EnsureStarted(); }
