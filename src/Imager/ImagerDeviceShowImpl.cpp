// The standard works' text: StandardMaskCharMask masks one cached character
// at the current point; StandardShow shows a run of characters from the
// device's font cache, batched as raw bitmaps while they lie inside one clip
// box (the fast path), one by one through MaskCharMask (the medium path), or
// handed back to the caller's hardChar (the hard path).
//
// The current point is advanced in 16.16 only while both components stay
// below 16382 pixels; a character that would carry it to that bound goes to
// hardMetrics, which moves the position to REALs.
#include "ImagerDevice.h"
#include "ImagerFontWorks.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerState.h"
#include "Scaled.h"

namespace ImagerDeviceWorks {

namespace {

namespace MC = ImagerMaskCache;
using ImagerDevice::CP;
using ImagerDevice::Device;
using ImagerSample::RawBitmapRep;
using ImagerSample::RawBitmaps;
using ImagerTypeface::ZChar;

constexpr int64_t kFixedLimit = int64_t{16382} << 16;

inline MC::MaskCache CacheOf(Device d) { return static_cast<MC::MaskCache>(d->parm->fontCache); }

// Make fixed.
inline void TryFastCP(CP cp) {
  if (!cp->scaledValid && cp->x < 16382.0f && cp->x > -16382.0f && cp->y < 16382.0f &&
      cp->y > -16382.0f) {
    cp->scaledX = Scaled::FromReal(cp->x);
    cp->scaledY = Scaled::FromReal(cp->y);
    cp->scaledValid = true;
  }
}

inline SFVec PixelOf(CP cp) { return SFVec{(cp->scaledX + 0x8000) >> 16, (cp->scaledY + 0x8000) >> 16}; }

// Adds the escapement when the sum stays in range; FALSE leaves cp alone.
inline BOOL AddEscapement(CP cp, MC::CharMask m) {
  const int64_t x = int64_t{cp->scaledX} + m->escapementX;
  const int64_t y = int64_t{cp->scaledY} + m->escapementY;
  if (x >= kFixedLimit || x <= -kFixedLimit || y >= kFixedLimit || y <= -kFixedLimit) return false;
  cp->scaledX = Scaled::Value(x);
  cp->scaledY = Scaled::Value(y);
  return true;
}

inline BOOL Direct(INT mode, MC::CharMask m) { return mode == 0 || (mode == 1 && (m->flags & 0xF) == 0); }


}  // namespace

CARD ByteHashFromLONG(CARD x) {
  const CARD h = (x ^ (x >> 16)) & 0xFFFF;
  return ((h >> 8) ^ h) & 255;
}

BOOL StandardMaskCharMask(Device device, MC::CharMask mask, CP cp) {
  ImagerDevice::DeviceClipper *clipper = device->clipper;
  if (clipper->clipMask == nullptr) return true;
  TryFastCP(cp);
  if (!cp->scaledValid || mask == nullptr) return false;
  const SFVec origin = PixelOf(cp);
  SFBox placed = SF::Displace(mask->box, origin);
  SFBox visible = SF::Intersect(placed, clipper->clipBox);
  if (SF::Empty(visible)) return true;
  while (mask->representation == MC::notYetMade) {
    MC::MaskCache cache = CacheOf(device);
    mask = ImagerFontWorks::CaptureChar(static_cast<ImagerTypeface::Font>(mask->font), mask->ch,
                                        MC::GetParameters(cache), false);
    if (mask->representation == MC::notYetMade) ZM_RaiseBoundsFault();
    MC::Store(cache, mask);
    placed = SF::Displace(mask->box, origin);
    visible = SF::Intersect(placed, clipper->clipBox);
    if (SF::Empty(visible)) return true;
  }
  if (mask->representation == MC::uncached) return false;
  const uint8_t flags = device->state->flags;
  ImagerDevice::DeviceClass k = device->klass;
  if (SF::Inside(placed, clipper->clipMask->box) &&
      ((mask->representation == MC::raster && (flags & ImagerDevice::charBitmaps)) ||
       (mask->representation == MC::runs && (flags & ImagerDevice::charRuns)))) {
    k->MaskChar(device, origin, mask);
    return true;
  }
  if (mask->representation == MC::raster && (flags & ImagerDevice::useMaskBitmap)) {
    ImagerSample::SampleMap bitmap = MC::BitmapFromCharMask(mask);
    ImagerManhattan::Polygon clipMask = clipper->clipMask;
    auto boxes = [&](ImagerSample::BoxAction action) {
      ImagerManhattan::ClipBoxToMask(visible, clipMask, action);
    };
    k->MaskBitmap(device, bitmap, origin, visible, ImagerSample::BoxGenerator(boxes));
    return true;
  }
  for (ImagerManhattan::Polygon b = clipper->clipMask; b != nullptr; b = b->link) {
    const SFBox v = SF::Intersect(placed, b->box);
    if (SF::Empty(v)) continue;
    auto boxes = [&](ImagerSample::BoxAction action) { MC::BoxesFromCharMask(mask, action, origin, v); };
    k->MaskBoxes(device, v, ImagerSample::BoxGenerator(boxes));
  }
  return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#define SHOW_SCALAR __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define SHOW_SCALAR
#endif

namespace {

// The fast path's state, reached directly by the per-character call: cached
// characters that lie inside one clip box become raw-bitmap nodes of the
// device state's chain (reused from Show to Show), given to the device in
// one MaskRawBitmaps call per run; anything else flushes the run and goes the
// medium way.
struct FastShow {
  CP cp;
  MC::SmallCache small;
  REF font;
  CARD hash;
  BOOL noImage;
  INT mode;
  ImagerDevice::DeviceClipper *clipper;
  Device device;
  MC::MaskCache cache;
  RawBitmaps anchor, tail;
  SFBox fastBox;  // the clip box of the pending run
  ImagerFont::CharAction medium;
  ImagerDevice::HardMetricsProc hardMetrics;

  __attribute__((noinline)) void Flush() {
    if (tail == anchor) return;
    // The chain is linked again however the device's call ends.
    struct Relink {
      FastShow &f;
      RawBitmaps rest;
      ~Relink() {
        f.tail->next = rest;
        f.tail = f.anchor;
      }
    } relink{*this, tail->next};
    tail->next = nullptr;
    device->klass->MaskRawBitmaps(device, anchor->next);
  }

  // The mask of c from the font cache when it is a small raster, entered in
  // the small cache.
  __attribute__((noinline)) MC::CharMask RasterLookup(ZChar c) {
    MC::CharMask m = MC::Fetch(cache, font, c);
    if (m == nullptr || !MC::FitsSmallCache(m)) return nullptr;
    REF &slot = small->slots[MC::SmallSlot(c, hash)];
    // A different mask in the slot may still be in the pending batch.
    if (slot != nullptr) Flush();
    slot = m;
    return m;
  }

  // placed lies outside the pending run's clip box: TRUE when it lies inside
  // another clip box (which the run then takes); else a visible character
  // is masked on its own.
  __attribute__((noinline)) BOOL NewRun(MC::CharMask m, SFBox placed) {
    if (SF::Empty(SF::Intersect(placed, clipper->clipBox))) return false;
    for (ImagerManhattan::Polygon b = clipper->clipMask; b != nullptr; b = b->link)
      if (SF::Inside(placed, b->box)) {
        fastBox = b->box;
        return true;
      }
    Flush();
    device->works->MaskCharMask(device, m, cp);
    return false;
  }

  __attribute__((noinline)) void Slow(ZChar c) {
    Flush();
    medium(c);
  }

  void Fill(RawBitmaps node, MC::CharMask m, SFBox placed) {
    tail = node;
    node->box = placed;
    node->bitsPerLine = (placed.max.f - placed.min.f + 31) & ~31;
    node->base = m->data;
    node->ref = m;
  }

  void Advance(MC::CharMask m) {
    if (!Direct(mode, m) || !AddEscapement(cp, m)) hardMetrics(m);
  }

  // The chain needs a new node.
  __attribute__((noinline)) void AppendNew(MC::CharMask m, SFBox placed) {
    RawBitmaps node = ZM::New<RawBitmapRep>();
    tail->next = node;
    Fill(node, m, placed);
    Advance(m);
  }

  // placed lies outside the pending run's clip box.
  __attribute__((noinline)) void Outside(MC::CharMask m, SFBox placed) {
    if (NewRun(m, placed) && placed.max.f > placed.min.f) {
      RawBitmaps node = tail->next;
      if (node == nullptr) return AppendNew(m, placed);
      Fill(node, m, placed);
    }
    Advance(m);
  }

  // The box arithmetic is written out on scalars (and kept scalar: packing
  // these few adds and compares into vector registers costs more than it
  // saves).  Everything that calls out is in tail position, so the common
  // case saves no registers.
  __attribute__((always_inline)) SHOW_SCALAR void Place(MC::CharMask m) {
    if (!noImage) {
      const CP p = cp;
      const INT os = (p->scaledX + 0x8000) >> 16, of = (p->scaledY + 0x8000) >> 16;
      const SFBox placed{{Sum(m->box.min.s, os), Sum(m->box.min.f, of)},
                         {Sum(m->box.max.s, os), Sum(m->box.max.f, of)}};
      if (!(placed.min.s >= fastBox.min.s && placed.min.f >= fastBox.min.f &&
            placed.max.s <= fastBox.max.s && placed.max.f <= fastBox.max.f))
        return Outside(m, placed);
      if (placed.max.f > placed.min.f) {
        RawBitmaps node = tail->next;
        if (node == nullptr) return AppendNew(m, placed);
        Fill(node, m, placed);
      }
    }
    Advance(m);
  }

  // The small cache missed.
  __attribute__((noinline)) SHOW_SCALAR void Looked(ZChar c) {
    MC::CharMask m = RasterLookup(c);
    if (m == nullptr) return Slow(c);
    Place(m);
  }

  __attribute__((noinline)) SHOW_SCALAR void operator()(ZChar c) {
    if (!cp->scaledValid) return Slow(c);
    MC::CharMask m = MC::SmallHit(small, c, hash, font);
    if (m == nullptr) return Looked(c);
    Place(m);
  }

  static INT Sum(INT a, INT b) { return INT(uint32_t(a) + uint32_t(b)); }
};

}  // namespace

void StandardShow(Device device, ImagerTypeface::Font font, ImagerFont::StringProc string, CP cp,
                  ImagerDevice::HardCharProc hardChar, ImagerDevice::HardMetricsProc hardMetrics,
                  INT mode, BOOL noImage) {
  MC::MaskCache cache = CacheOf(device);
  if (cache == nullptr) {
    string(ImagerFont::CharAction(hardChar));
    return;
  }
  const CARD hash = ByteHashFromLONG(CARD(reinterpret_cast<uintptr_t>(font)));
  MC::SmallCacheLoan loan(cache);
  MC::SmallCache small = loan.Get();
  ImagerDevice::DeviceClipper *clipper = device->clipper;

  // The mask of c from the small cache or the font cache, captured when
  // neither has it (metrics only while the point is outside the clip box).
  auto cachedLookup = [&](ZChar c) -> MC::CharMask {
    if (small != nullptr)
      if (MC::CharMask m = MC::SmallHit(small, c, hash, font)) return m;
    MC::CharMask m = MC::Fetch(cache, font, c);
    if (m != nullptr) {
      if (small != nullptr && MC::FitsSmallCache(m)) small->slots[MC::SmallSlot(c, hash)] = m;
      return m;
    }
    if ((c >> 8) == 1) return nullptr;
    BOOL metricsOnly = true;
    if (cp->scaledValid) {
      const SFVec p{cp->scaledX >> 16, cp->scaledY >> 16};
      const SFBox cb = clipper->clipBox;
      metricsOnly = !(p.s >= cb.min.s && p.s < cb.max.s && p.f >= cb.min.f && p.f < cb.max.f);
    }
    m = ImagerFontWorks::CaptureChar(font, c, MC::GetParameters(cache), metricsOnly);
    MC::Store(cache, m);
    return m;
  };

  auto advance = [&](MC::CharMask m) {
    if (!Direct(mode, m) || !AddEscapement(cp, m)) hardMetrics(m);
  };

  auto medium = [&](ZChar c) {
    if (!cp->scaledValid) {
      hardChar(c);
      return;
    }
    MC::CharMask m = cachedLookup(c);
    // A width beyond 16.16 is the font's, which the hard road takes.
    if (m == nullptr || MC::EscapementClamped(m) || (!noImage && !device->works->MaskCharMask(device, m, cp))) {
      hardChar(c);
      return;
    }
    advance(m);
  };

  if (!(device->state->flags & ImagerDevice::useRawBitmaps) || small == nullptr) {
    string(ImagerFont::CharAction(medium));
    return;
  }

  // The fast path.
  RawBitmaps anchor = static_cast<RawBitmaps>(device->state->rasterBatch);
  if (anchor == nullptr) {
    anchor = ZM::New<RawBitmapRep>();
    device->state->rasterBatch = anchor;
  }
  FastShow fast{cp, small, font, hash, noImage, mode, clipper, device, cache, anchor, anchor,
                SFBox{{0, 0}, {0, 0}}, ImagerFont::CharAction(medium), hardMetrics};
  string(ImagerFont::CharAction(fast));
  fast.Flush();
}

}  // namespace ImagerDeviceWorks
