// The highlight context's device: colours to kinds and codes, boxes, bitmaps
// and raw bitmaps into the two-bit page buffer, the context class and the
// module's install and run steps.

#include <algorithm>
#include <cmath>

#include "ImagerError.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerFastBits.h"
#include "ImagerHighlightContextPrivate.h"
#include "ImagerMaskCache.h"
#include "ImagerRaster.h"
#include "MaskWithColor.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerHighlightContextPrivate {
namespace {

namespace S = ImagerSample;
namespace T = ImagerTransformation;
using ImagerDevice::Device;

// These stay null until Start has run. DeviceClassOf, ContextClassOf, ClassType and Create each
// call start.Ensure() first, and any new entry point that reads them must do the same.
ImagerDevice::DeviceClass deviceClass = nullptr;
Imager::Class contextClass = nullptr;
Atom::ATOM highlightAtom = nullptr, blackWinsAtom = nullptr, ownerAtom = nullptr, ownerKey = nullptr;
ZM::MonitorLock lock;  // claiming and releasing sources

inline HighlightDeviceData D(Device d) { return ZM::Narrow<HighlightDeviceDataRep>(d->data); }

// A source is ours to give back while its "Owner" is this module.
void ClaimSource(ImagerPixel::PixelMap source) {
  // The lock covers both the test and the store, so two devices cannot both find the source
  // unowned. A source that already has an "Owner" keeps it, and ReleaseSource will then leave its
  // layers alone.
  ZM::MonitorGuard g(lock);
  if (Atom::GetPropFromList(source->propList, ownerKey) == nullptr)
    source->propList = Atom::PutPropOnList(source->propList, ownerKey, ownerAtom);
}

// A source that is not shared goes back at the next colour.
void ReleaseSource(HighlightDeviceData d) {
  // The device drops its pointer before the tests, so each early return still leaves it without a
  // source. This reads d->shared, so it must run before HiliteSetColor gives that flag its new
  // value.
  ImagerPixel::PixelMap source = d->source;
  d->source = nullptr;
  if (source == nullptr || d->shared) return;
  ZM::MonitorGuard g(lock);
  if (Atom::GetPropFromList(source->propList, ownerKey) != ownerAtom) return;
  // The mark goes first and each layer is set to null as it is given back, so a second release of
  // the same pixel map finds nothing to return.
  source->propList = Atom::RemPropFromList(source->propList, ownerKey);
  for (INT i = 0; i < source->samplesPerPixel; i++)
    if (source->layers[i] != nullptr) {
      S::ReleaseScratchMap(source->layers[i]);
      source->layers[i] = nullptr;
    }
}

// Gives the base-two logarithm of the sample size, rounded down to a power of two: 2 bits give 1,
// 8 bits give 3. With no map yet it assumes the page's two bits.
CARD LgBitsOf(SampleMap map) {
  const INT b = map != nullptr ? map->bitsPerSample : 2;
  return b >= 32 ? 5 : b >= 16 ? 4 : b >= 8 ? 3 : b >= 4 ? 2 : b >= 2 ? 1 : 0;
}

// Sorts a constant colour into solid or halftoned. Amounts run from 0 to 255. If both lie within
// the tolerance of an end, one code serves for the whole area; otherwise the amounts are kept for
// the tile.
void SetConstant(HighlightDeviceData d, ImagerColor::OpConstantColor c) {
  ImagerColorPrivate::ColorTransform t = GetColorTransform(d, c->colorOperator, 1);
  ImagerColor::ColorPoint p = ImagerColorPrivate::ColorPointFromColor(c, t);
  ZM::Cleanup destroy([&] { ImagerColorPrivate::DestroyColorPoint(p); });
  const REAL b = (*p)[0], h = p->count > 1 ? (*p)[1] : 0.0f, tol = d->tolerance;
  const bool bHigh = b >= 255.0f - tol, bEnds = bHigh || b <= tol;
  const bool hHigh = h >= 255.0f - tol, hEnds = hHigh || h <= tol;
  if (bEnds && hEnds) {
    d->kind = kSolid;
    // Unswapped, full black alone gives 1 + 0 + 1 = 2, full highlight alone 0 + 1 + 0 = 1, and
    // both give 3. Swapped, black alone gives 1 + 0 + 0 = 1 and highlight alone 0 + 1 + 1 = 2.
    d->code = CARD(bHigh) + CARD(hHigh) + CARD(d->swap ? hHigh : bHigh);
    d->colorWord = MaskWithColor::MakeColorWord(d->code, LgBitsOf(d->sampleMap));
  } else {
    d->kind = kHalftoned;
    d->black = b;
    d->highlightAmount = h;
    // The tiles still hold codes for the previous amounts. They are only marked here;
    // HiliteMaskBoxes fills the tile when something is first painted, so a colour that paints no
    // boxes costs no halftoning.
    d->tileValid = false;
    InvalidateObjectTiles(d->objectTiles);
  }
}

// Turns a colour into a kind, with the data that kind needs, which the mask procedures then read.
// The kind is set to kNone first, so if an error is raised part way, later painting meets the
// default case of HiliteMaskBoxes and not a half-set colour.
void HiliteSetColor(Device dev, REF colorRef, T::Transformation viewToDevice) {
  HighlightDeviceData d = D(dev);
  d->kind = kNone;
  ReleaseSource(d);
  d->pa = nullptr;
  auto color = static_cast<ImagerColor::Color>(colorRef);
  if (color == nullptr) ZM_RaiseUnnamedError();
  // Follows substitutes until an ordinary colour turns up: a special colour whose substitute is
  // another special colour takes two turns. "BlackWins" ends the walk at once, and its substitute
  // is not looked at.
  while (color->tag == ImagerColor::ColorTag::constant &&
         static_cast<ImagerColor::ConstantColor>(color)->ctag == ImagerColor::ConstantTag::special) {
    auto *special = static_cast<ImagerColor::SpecialColor>(color);
    if (special->type == blackWinsAtom) {
      d->kind = kTransparent;
      // This is the highlight ink's code, 1 or, when the roles are exchanged, 2. HiliteMaskBoxes
      // passes it on together with the other ink's code.
      d->code = d->swap ? 2 : 1;
      break;
    }
    if (special->substitute == nullptr)
      ImagerError::RaiseError(ImagerError::ErrorCode::unknownSpecialColor,
                              "Unknown special color has no substitute value");
    color = special->substitute;
  }
  if (d->kind == kNone) switch (color->tag) {
      case ImagerColor::ColorTag::constant:
        SetConstant(d, static_cast<ImagerColor::OpConstantColor>(color));
        break;
      case ImagerColor::ColorTag::sampled: {
        auto *c = static_cast<ImagerColor::SampledColor>(color);
        // The combined pixel-to-device transformation is written into the object the device
        // already holds, which is why Create has to supply one.
        T::ApplyCat(d->pixelToDevice, c->pa->m, c->um, viewToDevice);
        d->pa = c->pa;
        const T::Transformation m = d->pixelToDevice;
        // Pixels already in the buffer's own codes can be copied without colour conversion or
        // halftoning, but only if they land exactly on device pixels. The copy uses nothing but tx
        // and ty, so any other transformation must take the sampled route.
        if (c->colorOperator == d->bufferOperator && d->bufferOperator != nullptr && m->form == 3 &&
            m->integerTranslation) {
          d->kind = kBufferCodes;
        } else {
          d->kind = kSampled;
          d->source = ImagerColorPrivate::Translate(c->colorOperator, GetColorTransform(d, c->colorOperator, 5),
                                                    c->pa);
          // Marks the source as the device's own, so that ReleaseSource may give its layers back
          // at the next colour, provided ClaimSource could put our mark on it.
          d->shared = false;
          ClaimSource(d->source);
        }
        break;
      }
      case ImagerColor::ColorTag::sampledBlack: {
        auto *c = static_cast<ImagerColor::SampledBlack>(color);
        T::ApplyCat(d->pixelToDevice, c->pa->m, c->um, viewToDevice);
        d->kind = c->clear ? kSampledBlackClear : kSampledBlack;
        // The whole pixel array is read now into a one-bit map with its origin at (0, 0), so
        // painting later resamples this map and does not go back to the array.
        SampleMap map = S::ObtainScratchMap({{0, 0}, {c->pa->sSize, c->pa->fSize}}, 1);
        ImagerPixelArray::Transfer(c->pa, 0, 0, 0, map, {0, 0}, {c->pa->sSize, c->pa->fSize}, 0);
        d->source = ImagerPixel::MakePixelMap(map);
        d->shared = false;
        ClaimSource(d->source);
        break;
      }
    }
  // The flags tell the caller which shortcuts suit the kind. Mask bitmaps and raw bitmaps are
  // asked for with solid colours alone, because the direct paths below store a single colour word.
  uint8_t flags = 0;
  switch (d->kind) {
    case kSolid:
      flags = ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars | ImagerDevice::useMaskBitmap |
              ImagerDevice::useRawBitmaps;
      break;
    case kHalftoned: flags = ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars; break;
    case kBufferCodes: flags = ImagerDevice::boxesAnyOrder; break;
    default: flags = 0; break;
  }
  dev->state->flags = flags;
}

// Codes of a run of pixels (black, highlight layers) against the brick, into
// map at min.
void HalftoneRun(HighlightDeviceData d, SampleMap map, ImagerPixel::PixelBuffer pixels, SFVec min,
                 S::SampleBuffer thresholds) {
  // The one buffer first receives the brick's thresholds and is then overwritten with codes, so it
  // needs room for the whole run. Thresholds are fetched by the run's position, so runs painted
  // separately still join in one pattern.
  const INT n = pixels->length;
  thresholds->length = n;
  S::GetTileSamples(d->brick->sampleMap, d->brick->phase, min, thresholds);
  S::SampleBuffer K = pixels->layers[0];
  // A source with a single layer has no highlight part, so its highlight amount counts as 0.
  S::SampleBuffer H = pixels->samplesPerPixel > 1 ? pixels->layers[1] : nullptr;
  for (INT i = 0; i < n; i++)
    thresholds->samples[i] = HalftoneCode(thresholds->samples[i], K->samples[i], H != nullptr ? H->samples[i] : 0,
                                          d->swap);
  S::PutSamples(map, min, {0, 1}, thresholds, 0, n, 0);
}

// Fills the tile with codes for the current constant colour. One line of equal pixels serves for
// all scan lines, since HalftoneRun only reads it and just the thresholds differ from line to
// line.
void InitializeTile(HighlightDeviceData d) {
  SampleMap tile = d->tile;
  const INT width = SF::SizeF(tile->box);
  ImagerPixel::PixelBuffer px = ImagerPixel::ObtainScratchPixels(2, width);
  S::SampleBuffer thresholds = S::ObtainScratchSamples(width);
  ZM::Cleanup release([&] {
    S::ReleaseScratchSamples(thresholds);
    ImagerPixel::ReleaseScratchPixels(px);
  });
  px->length = width;
  // Amounts are rounded to the nearest whole number: 127.6 becomes floor(128.1) = 128.
  S::FillSamples(px->layers[0], CARD(std::floor(d->black + 0.5f)), 0, width);
  S::FillSamples(px->layers[1], CARD(std::floor(d->highlightAmount + 0.5f)), 0, width);
  for (INT s = tile->box.min.s; s < tile->box.max.s; s++) HalftoneRun(d, tile, px, {s, tile->box.min.f}, thresholds);
}

// Paints the boxes according to the kind chosen by HiliteSetColor. Without a sample map nothing is
// painted and no error is raised, even if no colour has been set.
void HiliteMaskBoxes(Device dev, SFBox bounds, S::BoxGenerator boxes) {
  HighlightDeviceData d = D(dev);
  SampleMap map = d->sampleMap;
  if (map == nullptr) return;
  switch (d->kind) {
    case kSolid: return S::FillBoxes(map, boxes, d->code, 0);
    case kTransparent: return TransparentHighlightFillBoxes(map, bounds, boxes, d->code, d->swap ? 1 : 2);
    case kHalftoned: {
      // The first painting after a change of colour fills the tile; later ones reuse it. The tile
      // is marked valid only after InitializeTile returns, so an error in between leaves it to be
      // filled again.
      if (!d->tileValid) {
        ObjectTile o = nullptr;
        // The loop does not stop at a match, so if a name occurs twice the last entry is the one
        // marked valid.
        for (ObjectTile e = d->objectTiles; e != nullptr; e = e->next)
          if (d->objectName != nullptr && e->name == d->objectName) o = e;
        if (d->tile == nullptr) {
          const Tile t = AllocateTile(d->brick);
          d->tile = t.map;
          d->tilePhase = t.phase;
        }
        InitializeTile(d);
        d->tileValid = true;
        if (o != nullptr) o->valid = true;
      }
      return S::TileBoxes(map, boxes, d->tile, d->tilePhase, 0);
    }
    case kBufferCodes: {
      ImagerPixelArray::PixelArray pa = d->pa;
      const T::Transformation m = d->pixelToDevice;
      const INT tx = m->tx, ty = m->ty;
      // The far corner is added in 64 bits and then held to the INT range: 2147483000 + 1000 would
      // overflow, and becomes 2147483647.
      auto clamp = [](int64_t v) { return INT(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX)); };
      const SFBox image{{tx, ty}, {clamp(int64_t(tx) + pa->sSize), clamp(int64_t(ty) + pa->fSize)}};
      if (SF::Inside(bounds, image)) {
        boxes([&](SFBox b) {
          if (SF::Empty(b)) return;
          ImagerPixelArray::Transfer(pa, 0, b.min.s - tx, b.min.f - ty, map, b.min, SF::Size(b), 0);
        });
        return;
      }
      // Boxes may reach past the image here, so the image is first put into a scratch tile at its
      // device position and TileBoxes does the painting.
      SampleMap tile = S::ObtainScratchMap(image, map->bitsPerSample);
      ZM::Cleanup release([&] { S::ReleaseScratchMap(tile); });
      ImagerPixelArray::Transfer(pa, 0, 0, 0, tile, image.min, SF::Size(image), 0);
      return S::TileBoxes(map, boxes, tile, 0, 0);
    }
    case kSampled: {
      // One buffer serves all runs, so it is as wide as bounds, and at least one sample long when
      // bounds is empty. It is released only after Resample has returned.
      S::SampleBuffer thresholds = S::ObtainScratchSamples(std::max(1, SF::SizeF(bounds)));
      ZM::Cleanup release([&] { S::ReleaseScratchSamples(thresholds); });
      ImagerPixel::Resample(d->source, d->pixelToDevice, d->interpolate, boxes, bounds,
                            [&](ImagerPixel::PixelBuffer pixels, SFVec min) {
                              HalftoneRun(d, map, pixels, min, thresholds);
                            });
      return;
    }
    case kSampledBlack:
    case kSampledBlackClear: {
      const bool clear = d->kind == kSampledBlackClear;
      S::SampleBuffer values = S::ObtainScratchSamples(std::max(1, SF::SizeF(bounds)));
      ZM::Cleanup release([&] { S::ReleaseScratchSamples(values); });
      // Interpolation is off whatever the device's setting, because the source holds one-bit
      // samples with no values in between.
      ImagerPixel::Resample(d->source, d->pixelToDevice, false, boxes, bounds,
                            [&](ImagerPixel::PixelBuffer pixels, SFVec min) {
                              const INT n = pixels->length;
                              const S::SampleBuffer in = pixels->layers[0];
                              values->length = n;
                              // Any sample other than zero counts as black: samples 1, 0, 1 become
                              // codes 2, 0, 2, and one call puts the whole run.
                              if (!clear) {
                                for (INT i = 0; i < n; i++) values->samples[i] = in->samples[i] != 0 ? 2 : 0;
                                S::PutSamples(map, min, {0, 1}, values, 0, n, 0);
                                return;
                              }
                              // The clear kind puts the run twice, under different functions, so
                              // the buffer is filled afresh with 2 in place of 3 before the second
                              // call.
                              for (INT i = 0; i < n; i++) values->samples[i] = in->samples[i] != 0 ? 3 : 0;
                              S::PutSamples(map, min, {0, 1}, values, 0, n, 3);
                              for (INT i = 0; i < n; i++) values->samples[i] = in->samples[i] != 0 ? 2 : 0;
                              S::PutSamples(map, min, {0, 1}, values, 0, n, 4);
                            });
      return;
    }
    // Reached with kNone, when no colour has been set or the last attempt to set one raised an
    // error.
    default: ZM_RaiseUnnamedError();
  }
}

// Word address and sample index of (s, f) of a raster map.
struct Place {
  RasterOp::Word *line;
  CARD index;
};
Place PlaceOf(SampleMap m, SFVec p) {
  const int64_t bit = int64_t(m->base.bit) + int64_t(p.s - m->box.min.s) * m->bitsPerLine +
                      int64_t(p.f - m->box.min.f) * m->bitsPerSample;
  const int64_t lineBits = int64_t(p.s - m->box.min.s) * m->bitsPerLine;
  return {m->base.word + lineBits / 32, CARD((bit - lineBits) / m->bitsPerSample)};
}

// Tests what StoreBox needs of the page: lines of whole words, so one word stride reaches every
// line; an even first bit, so sample indexes come out whole; and a map that may be written.
bool Fast(SampleMap map) {
  return map != nullptr && map->kind == S::Kind::raster && map->bitsPerSample == 2 && map->bitsPerLine % 32 == 0 &&
         map->base.bit % 2 == 0 && !map->immutable;
}

// Stores the solid colour through a one-bit mask whose bit maskBit belongs to the corner box.min.
// The callers must have checked the page with Fast, since this works on raw words.
void StoreBox(HighlightDeviceData d, const RasterOp::Word *mask, CARD maskBit, CARD maskWords, SFBox box) {
  SampleMap map = d->sampleMap;
  const SFBox b = SF::Intersect(box, map->box);
  if (SF::Empty(b)) return;
  const Place p = PlaceOf(map, b.min);
  const CARD skipS = CARD(b.min.s - box.min.s), skipF = CARD(b.min.f - box.min.f);
  MaskWithColor::StoreWithColorMask(mask + size_t(skipS) * maskWords, maskBit + skipF, maskWords, p.line, p.index,
                                    CARD(map->bitsPerLine / 32), CARD(SF::SizeS(b)), CARD(SF::SizeF(b)), 1,
                                    d->colorWord);
}

void HiliteMaskBitmap(Device dev, SampleMap bitmap, SFVec delta, SFBox bounds, S::BoxGenerator boxes) {
  HighlightDeviceData d = D(dev);
  // The direct path needs a solid colour, a page that passes Fast, and a one-bit raster mask with
  // lines of whole words. Everything else goes to the general procedure.
  if (d->kind == kSolid && Fast(d->sampleMap) && bitmap->kind == S::Kind::raster && bitmap->bitsPerSample == 1 &&
      bitmap->bitsPerLine % 32 == 0) {
    boxes([&](SFBox b) {
      if (SF::Empty(b)) return;
      // Takes the box back to bitmap coordinates: a corner at (105, 40) with delta (100, 40) reads
      // from (5, 0).
      const SFVec src = SF::Sub(b.min, delta);
      // StoreBox clips against the page only, so this test is what keeps the mask reads inside the
      // bitmap. Boxes before the one that raises have already been stored.
      if (!SF::Inside({src, SF::Add(src, SF::Size(b))}, bitmap->box)) ZM_RaiseBoundsFault();
      const Place q = PlaceOf(bitmap, src);
      StoreBox(d, q.line, q.index, CARD(bitmap->bitsPerLine / 32), b);
    });
    return;
  }
  ImagerDeviceProcs::DMaskBitmap(dev, bitmap, delta, bounds, boxes);
}

void HiliteMaskRawBitmaps(Device dev, S::RawBitmaps list) {
  HighlightDeviceData d = D(dev);
  // Unlike HiliteMaskBoxes, this raises an error when there is no map instead of painting nothing.
  if (d->sampleMap == nullptr || d->sampleMap->kind != S::Kind::raster || d->sampleMap->bitsPerSample != 2)
    ZM::Raise(SafeStorage::NarrowFault);
  if (d->kind != kSolid || !Fast(d->sampleMap)) return ImagerDeviceProcs::DMaskRawBitmaps(dev, list);
  // Each raw bitmap starts at bit 0 of its base word, and its line length is passed on in words,
  // so bitsPerLine must be a multiple of 32.
  for (S::RawBitmaps r = list; r != nullptr; r = r->next)
    if (SF::Nonempty(r->box)) StoreBox(d, r->base, 0, CARD(r->bitsPerLine / 32), r->box);
}

REF HiliteGetBufferColorOperator(Device dev) { return D(dev)->bufferOperator; }

void HiliteAccessBuffer(Device dev, SFBox box, ImagerDevice::AccessAction action) {
  HighlightDeviceData d = D(dev);
  if (d->sampleMap == nullptr) return;
  // The action sees the page through a map clipped to the box, not the whole buffer.
  ImagerPixel::PixelMap map = ImagerPixel::MakePixelMap(S::Clip(d->sampleMap, box));
  action(map);
  // Cuts the link to the page, so a pixel map kept by the action no longer leads to the buffer.
  map->layers[0] = nullptr;
}

// Builds what the module shares between its contexts. The atoms come first because CreateClass
// takes highlightAtom, and the device class is published only once its procedures are filled in.
void Start() {
  highlightAtom = Atom::MakeAtom(Rope::FromCString("Highlight"));
  blackWinsAtom = Atom::MakeAtom(Rope::FromCString("BlackWins"));
  ownerAtom = Atom::MakeAtom(Rope::FromCString("ImagerHighlightContextImpl"));
  ownerKey = Atom::MakeAtom(Rope::FromCString("Owner"));
  StartTransforms();
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&HiliteSetColor>();
  k->SetHalftoneProperties = ZM::ProcOf<&HiliteSetHalftoneProperties>();
  k->MaskBoxes = ZM::ProcOf<&HiliteMaskBoxes>();
  k->MaskBitmap = ZM::ProcOf<&HiliteMaskBitmap>();
  k->MaskRawBitmaps = ZM::ProcOf<&HiliteMaskRawBitmaps>();
  k->GetBufferColorOperator = ZM::ProcOf<&HiliteGetBufferColorOperator>();
  k->AccessBuffer = ZM::ProcOf<&HiliteAccessBuffer>();
  deviceClass = k;
  contextClass = ImagerRaster::CreateClass(highlightAtom);
  StartHalftones();
}

}  // namespace

// Start runs through this object, whether the module's run step or an early caller gets here
// first.
ZM::LazyStart start{&Start};

ImagerDevice::DeviceClass DeviceClassOf() {
  start.Ensure();
  return deviceClass;
}
Imager::Class ContextClassOf() {
  start.Ensure();
  return contextClass;
}

// Gives null for a null device or one of another kind, which lets the backdoor setters pass over
// such devices quietly.
HighlightDeviceData DataOf(Device d) {
  return d != nullptr && ZM::IsType<HighlightDeviceDataRep>(d->data) ? D(d) : nullptr;
}

}  // namespace ImagerHighlightContextPrivate

namespace ImagerHighlightContextBackdoor {

using namespace ImagerHighlightContextPrivate;

void SetColorLookupTable(Imager::Context c, ColorLookupTable table) {
  DeviceSetColorLookupTable(ImagerRaster::GetDevice(c), table);
}
void SetColorRendering(Imager::Context c, INT rendering) {
  DeviceSetColorRendering(ImagerRaster::GetDevice(c), rendering);
}
void SetColorGamutCorrection(Imager::Context c, INT kind, REAL amount) {
  DeviceSetColorGamutCorrection(ImagerRaster::GetDevice(c), kind, amount);
}
void DeviceSetColorLookupTable(ImagerDevice::Device device, ColorLookupTable table) {
  if (HighlightDeviceData d = DataOf(device)) {
    d->lookupTable = table;
    // A transform made with the old table must not be used again. The colour already set keeps its
    // kind, code and amounts; the new table shows from the next colour on.
    d->transform = nullptr;
  }
}
void DeviceSetColorRendering(ImagerDevice::Device device, INT rendering) {
  if (HighlightDeviceData d = DataOf(device)) {
    d->rendering = rendering;
    d->transform = nullptr;
  }
}
void DeviceSetHighlight(ImagerDevice::Device device, ImagerColor::Color highlight) {
  if (HighlightDeviceData d = DataOf(device)) SetDataHighlight(d, highlight);
}

// Installs the page map and brings the clip and the colour word into line with it. Both checks
// come before any change, so a refused map leaves the device as it was.
BOOL DeviceSetSampleMap(ImagerDevice::Device device, ImagerSample::SampleMap map) {
  HighlightDeviceData d = DataOf(device);
  if (d == nullptr) ZM::Raise(SafeStorage::NarrowFault);
  if (map != nullptr && map->bitsPerSample != 2)
    ImagerError::RaiseError(ImagerError::ErrorCode::bounds,
                            "sampleMap must have 2 bits per sample for a Highlight context");
  const SFBox box = map != nullptr ? map->box : SFBox{{0, 0}, {0, 0}};
  // Must be worked out before clipBox is overwritten. With an old box of 100 by 100 and a map of
  // 200 by 100 from the same corner, the answer is TRUE.
  const BOOL grew = !SF::Inside(box, device->state->clipBox);
  device->state->clipBox = box;
  // Cutting the clip mask can only shrink it. For a map that reaches further, the caller has to
  // rebuild the clipper, as SetSampleMap does.
  if (device->clipper != nullptr) {
    device->clipper->clipMask = ImagerManhattan::DestructiveClip(device->clipper->clipMask, box);
    device->clipper->clipBox = ImagerManhattan::BoundingBox(device->clipper->clipMask);
  }
  d->sampleMap = map;
  // The word was built for the former map's sample size, so a solid colour set before the map
  // needs it built again.
  if (d->kind == kSolid) d->colorWord = MaskWithColor::MakeColorWord(d->code, LgBitsOf(map));
  return grew;
}

DeviceData GetDeviceData(ImagerDevice::Device device) {
  HighlightDeviceData d = DataOf(device);
  if (d == nullptr) return {nullptr, 0, nullptr, nullptr, 0, 0.0f};
  return {d->lookupTable, d->rendering, d->highlight, d->sampleMap, d->gamutKind, d->gamutAmount};
}

}  // namespace ImagerHighlightContextBackdoor

namespace ImagerHighlightContext {

using namespace ImagerHighlightContextPrivate;

Atom::ATOM ClassType() {
  start.Ensure();
  return Atom::MakeAtom(Rope::FromCString("Highlight"));
}

Imager::Context Create(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       BOOL pixelUnits, Atom::ATOM fontCacheName, ImagerColor::Color highlight) {
  start.Ensure();
  HighlightDeviceData d = ZM::New<HighlightDeviceDataRep>();
  d->pixelToDevice = ImagerTransformation::Scale(1.0f);
  ImagerMaskCache::MaskCache fontCache =
      fontCacheName != nullptr ? ImagerMaskCache::GetNamedCache(fontCacheName) : nullptr;
  // Checked before the device and context are made, so a bad size leaves neither behind.
  if (sSize < 0 || fSize < 0) ZM_RaiseArithmeticFault();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(ImagerHighlightContextPrivate::DeviceClassOf(), sSize,
                                                               fSize, scanMode, surfaceUnitsPerInch, 1, fontCache,
                                                               nullptr, nullptr);
  Imager::Context context = ImagerRaster::Create(ImagerHighlightContextPrivate::ContextClassOf(),
                                                 ImagerHighlightContextPrivate::DeviceClassOf(), parm, d, pixelUnits);
  // The control is looked up by device, so this has to follow the creation of the context.
  d->control = ImagerDeviceColor::GetDeviceColorControl(ImagerRaster::GetDevice(context));
  // One less than the current stamp, so the two differ from the start and the colour control
  // counts as not yet noted.
  d->notedStamp = d->control->stamp - 1;
  d->scratch = ImagerColorPrivate::MakeColorPoint(3, 0.0f);
  SetDataHighlight(d, highlight);
  // Gives the device a brick from the outset, so a halftoned colour has thresholds even if no
  // halftone properties are ever set.
  SetDataBrick(d, ImagerBrick::BrickFromDotScreen(5.656f, 45.0f, 0.48f, 0.05f, 16, 255, nullptr), nullptr, 0, false,
               nullptr);
  // The empty clip box hides everything for now. A map with any area then lies outside it, so the
  // first SetSampleMap gets TRUE and opens the clip.
  ImagerRaster::SetDeviceClipBox(context, {{0, 0}, {0, 0}});
  return context;
}

// The context's clip is set again only when the map reaches beyond the old box; otherwise the cut
// made by DeviceSetSampleMap is enough.
void SetSampleMap(Imager::Context context, ImagerSample::SampleMap map) {
  if (ImagerHighlightContextBackdoor::DeviceSetSampleMap(ImagerRaster::GetDevice(context), map))
    ImagerRaster::SetDeviceClipBox(context, map != nullptr ? map->box : SFBox{{0, 0}, {0, 0}});
}

// Returns null for a context of another kind, where SetSampleMap would raise an error.
ImagerSample::SampleMap GetSampleMap(Imager::Context context) {
  HighlightDeviceData d = DataOf(ImagerRaster::GetDevice(context));
  return d != nullptr ? d->sampleMap : nullptr;
}

}  // namespace ImagerHighlightContext

extern "C" void ZM_install_ImagerHighlightContextImpl() {
  ZM::DeclareProgram("ImagerHighlightContextImpl", {"ImagerHighlightContext", "ImagerHighlightContextBackdoor", "ImagerHighlightContextPrivate"});
}
// Contexts may have been created before this step, in which case the module has already been
// started.
extern "C" void ZM_run_ImagerHighlightContextImpl() { ImagerHighlightContextPrivate::start.Ensure(); }
