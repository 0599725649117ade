// Colour data of one-bit print devices: colours to renderings, renderings
// to painted boxes.

#include "ImagerPrintColor.h"

#include <algorithm>
#include <cmath>

#include "Atom.h"
#include "FunctionCache.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerError.h"
#include "Imager.h"
#include "ImagerBitmapContext.h"
#include "ImagerPixelArray.h"
#include "Real.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerPrintColor {
namespace {

namespace S = ImagerSample;
namespace T = ImagerTransformation;
namespace DC = ImagerDeviceColor;
using ImagerColor::ColorPoint;
using ImagerColorPrivate::ColorTransform;

// Fraction counts a probe for each level strictly between none and full, and a miss for each tile
// it has to build; solid inks count as neither.
INT fractionProbes = 0, fractionMisses = 0;
BOOL newStuff = true;
// An absolute slack for image sizes, used by adding it to the rounding error; a larger value
// forgives a larger error, and 0 demands an exact whole-pixel size.
REAL tileTolerance = 524288.0f;
REAL *fastTilePixelLimit = nullptr;
BOOL *useFunctionCache = nullptr;
ImagerColor::ColorSpace cmykSpace = 0;
ImagerColor::ColorSpaceList fourTonerList = nullptr, grayList = nullptr;
Atom::ATOM ownerAtom = nullptr, ownerKey = nullptr, printColorType = nullptr;
ZM::MonitorLock lock;  // claiming and releasing pixel maps
ImagerDeviceColor::DeviceColorControl identityControl = nullptr;  // for data without a control

// Fills the module's atoms, switches, colour spaces and identity control, which the rest of the
// code uses without testing them. NewDeviceColorData and SetDeviceColorData therefore go through
// start.Ensure() first.
void Start() {
  ownerAtom = Atom::MakeAtom(Rope::FromCString("ImagerPrintColorImpl"));
  ownerKey = Atom::MakeAtom(Rope::FromCString("Owner"));
  printColorType = Atom::MakeAtom(Rope::FromCString("PrintColor"));
  // The two switches live in allocated cells registered with SystemSwitch, and the code reads them
  // through the pointers at each use, so a value changed in place takes effect at the next sampled
  // colour.
  REAL *limit = ZM::New<REAL>();
  *limit = 68157440.0f;
  BOOL *cache = ZM::New<BOOL>();
  *cache = false;
  SystemSwitch::Define(ownerAtom, Atom::MakeAtom(Rope::FromCString("fastTilePixelLimit")), limit,
                       Rope::FromCString("Number of destination pixels allowed in a tile for fast tiling"));
  SystemSwitch::Define(ownerAtom, Atom::MakeAtom(Rope::FromCString("useFunctionCache")), cache,
                       Rope::FromCString("useFunctionCache"));
  fastTilePixelLimit = limit;
  useFunctionCache = cache;
  cmykSpace = ImagerColorPrivate::DefineProcessSpace(ImagerColor::NewColorOperatorCMYK(255), 5);
  // These lists must agree with the transform procedures: CMYKTransform tests for Y and RGB and
  // takes any other domain to be four-component CMYK, while KTransform raises for anything but Y.
  fourTonerList = ImagerColorPrivate::SpaceList({cmykSpace, ImagerColor::kRGB, ImagerColor::kY});
  grayList = ImagerColorPrivate::SpaceList({ImagerColor::kY});
  DC::DeviceColorControl identity = ZM::New<DC::DeviceColorControlRep>();
  for (DC::LookupTable &t : identity->table) t = nullptr;
  identity->identity = true;
  identity->setLookupTable = &DC::DefaultSetLookupTable;
  identityControl = identity;
}
ZM::LazyStart start{&Start};

// The range test comes first so that the shift count stays within 0 to 15. Toner 2, for example,
// is tested with 0x8000 >> 2 = 0x2000.
inline bool TonerPresent(DeviceColorData d, INT t) { return t >= 0 && t < 16 && (d->tonersPresent & (0x8000u >> t)); }
// True only when toners 0 to 3 are all present; further toners make no difference, so 0xF800
// passes and 0xE000 does not.
inline bool FourToner(DeviceColorData d) { return (d->tonersPresent & 0xF000u) == 0xF000u; }

// ---- device-side colour transforms over the device's colour control ----------

// The control conversions take; the identity control when none was given.
DC::DeviceColorControl ControlOf(ColorTransform t) {
  // GetColorTransform stores the device's control here unchecked, so null is a normal value.
  if (t->data != nullptr) return static_cast<DC::DeviceColorControl>(t->data);
  return identityControl;
}

// Converts to four toner amounts on a scale of 0 to 255, matching the rangeMax set in
// GetColorTransform. CMYK input is divided by 255 first because cmykSpace is defined on that
// scale; Y and RGB are passed on as they come.
void CMYKTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  DC::DeviceColorControl control = ControlOf(self);
  if (self->domain == ImagerColor::kY) {
    if (in->count < 1) ZM_RaiseBoundsFault();
    DC::CMYKFromY(control, (*in)[0], 255.0f, out);
  } else if (self->domain == ImagerColor::kRGB) {
    if (in->count < 3) ZM_RaiseBoundsFault();
    DC::CMYKFromRGB(control, (*in)[0], (*in)[1], (*in)[2], 255.0f, out);
  } else {
    if (in->count < 4) ZM_RaiseBoundsFault();
    DC::CMYKFromCMYK(control, (*in)[0] / 255.0f, (*in)[1] / 255.0f, (*in)[2] / 255.0f, (*in)[3] / 255.0f,
                     255.0f, out);
  }
}

// Turns lightness into an amount of toner: a device Y of 200 becomes 55, which Constant later
// divides by 255 to get a fraction of about 0.216.
void KTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  if (self->domain != ImagerColor::kY || in->count < 1) ZM_RaiseUnnamedError();
  DC::YFromY(ControlOf(self), (*in)[0], 255.0f, out);
  (*out)[0] = 255.0f - (*out)[0];  // the amount of black toner
}

INT ControlStamp(DeviceColorData d) { return d->cache->control != nullptr ? d->cache->control->stamp : 0; }

// No lookup tables at all (a translated source then depends only on the
// array and the operator).
bool NoTables(DC::DeviceColorControl c) {
  if (c == nullptr) return true;
  for (DC::LookupTable t : c->table)
    if (t != nullptr) return false;
  return true;
}

// Keeps one transform per device data and reuses it while the chosen space and the control's stamp
// are unchanged. The choice between four toners and one needs no test, since tonersPresent is
// fixed when the data is made. Tables altered inside a control are noticed only if its stamp
// changes too.
ColorTransform GetColorTransform(DeviceColorData data, ImagerColor::ColorOperator op) {
  const bool four = FourToner(data);
  const ImagerColor::ColorSpace space = ImagerColorPrivate::ChooseColorSpace(op, four ? fourTonerList : grayList);
  DeviceColorCache c = data->cache;
  if (c->transform != nullptr && c->transform->domain == space && c->notedStamp == ControlStamp(data))
    return c->transform;
  ColorTransform t = ZM::New<ImagerColorPrivate::ColorTransformRep>();
  t->domain = space;
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(four ? 4 : 1, 255.0f);
  t->proc = four ? &CMYKTransform : &KTransform;
  t->data = c->control;
  c->transform = t;
  c->notedStamp = ControlStamp(data);
  return t;
}

// ---- renderings ------------------------------------------------------------

void SetInk(DeviceColorData d, INT ink) {
  d->kind = kConstant;
  d->ink = ink;
}

// Takes no charge of the tile's storage: cached tiles stay with the cache, and scratch tiles must
// also be put in heldScratch so that the next SetDeviceColorData gives them back.
void SetTile(DeviceColorData d, SampleMap tile, INT phase, Function f) {
  d->kind = kTile;
  d->tile = tile;
  d->tilePhase = phase;
  d->function = f;
}

struct Shape {
  SFBox box;
  INT phase;
};

// Chooses the box of a halftone tile and the phase to lay it with. A brick that repeats exactly
// within 32 by 32 gets that larger tile and phase 0; others keep their own size and phase. A 4 by
// 8 brick with phase 4 shifts 4 * (32 / 4) = 32 and qualifies; an 8 by 8 brick with phase 4 shifts
// 4 * 4 = 16 and does not.
Shape GetGoodShape(SampleMap thresholds, INT phase) {
  const SFVec size = SF::Size(thresholds->box);
  // Must precede the loop and the remainders below: a zero width would keep the loop from ending,
  // and a zero size would divide by zero.
  if (size.s <= 0 || size.f <= 0) ZM_RaiseUnnamedError();
  while (phase < 0) phase += size.f;
  if (32 % size.s == 0 && 32 % size.f == 0 && (int64_t(phase) * (32 / size.s)) % 32 == 0)
    return {{{0, 0}, {32, 32}}, 0};
  return {{{0, 0}, {size.s, size.f}}, phase};
}

// Renders a toner fraction as solid ink or as a cached one-bit tile. With maxSample 100, 0.5 gives
// level 50 and a tile, while 0.996 rounds to 100 and 0.004 to 0, which become solid inks without
// touching the cache. SetSeparation must have supplied the brick before this runs.
void Fraction(DeviceColorData d, REAL f) {
  // These two tests also catch fractions outside 0 to 1, so the level computed below lies between
  // 0 and maxSample.
  if (f >= 0.9999f) return SetInk(d, kFullToner);
  if (f <= 0.0001f) return SetInk(d, kNoToner);
  const INT level = static_cast<INT>(std::lround(f * static_cast<REAL>(d->maxSample)));
  if (level == INT(d->maxSample)) return SetInk(d, kFullToner);
  if (level == 0) return SetInk(d, kNoToner);
  fractionProbes++;
  // Each level has just one possible slot, so levels 10 and 266 displace each other. The name is a
  // reference: assigning to it at the end stores into the cache.
  FractionTile &e = d->cache->fraction[level % 256];
  // The threshold map is compared by address, not contents, which is why SetSeparation keeps the
  // old map when an equal one arrives. The tile test rejects a slot that was never filled.
  if (e.maxSample == d->maxSample && e.thresholds == d->thresholds && e.phase == d->phase && e.level == level &&
      e.tile != nullptr)
    return SetTile(d, e.tile, e.tilePhase, 0);
  const Shape shape = GetGoodShape(d->thresholds, d->phase);
  const INT fSize = SF::SizeF(shape.box);
  // A newly allocated map rather than a scratch one, because the cache keeps it after this call.
  SampleMap tile = S::NewSampleMap(shape.box, 1, 0);
  S::Clear(tile);
  fractionMisses++;
  S::SampleBuffer buffer = S::ObtainScratchSamples(fSize);
  ZM::Cleanup release([&] { S::ReleaseScratchSamples(buffer); });
  for (INT s = shape.box.min.s; s < shape.box.max.s; s++) {
    // Fetches one row of thresholds, repeating the brick with its own phase. In a 32 by 32 tile
    // the brick's shift is thereby built into the bits, so that tile is laid with phase 0.
    S::GetTileSamples(d->thresholds, d->phase, {s, shape.box.min.f}, buffer);
    // A pixel gets toner where the level is strictly above its threshold: level 8 marks thresholds
    // 0 to 7 and leaves 8 and up blank.
    for (INT i = 0; i < fSize; i++) buffer->samples[i] = CARD(level) > buffer->samples[i] ? 1 : 0;
    S::PutSamples(tile, {s, shape.box.min.f}, {0, 1}, buffer, 0, fSize, 0);
  }
  // The slot is overwritten only once the tile is complete, so an error while building it leaves
  // the earlier entry usable.
  e = FractionTile{d->maxSample, d->thresholds, d->phase, tile, shape.phase, level};
  SetTile(d, tile, shape.phase, 0);
}

// Gray is printed with toner 0 alone; the other separations clear the area so that no coloured
// toner lies beneath it.
void Gray(DeviceColorData d, REAL f) {
  if (TonerPresent(d, 0)) {
    if (d->separation == 0) return Fraction(d, f);
    return SetInk(d, kNoToner);
  }
  // The ink is chosen before the warning is raised, so the data already holds a rendering that can
  // be painted if the caller carries on.
  SetInk(d, kFullToner);
  ZM::RaiseSignal(ImagerError::Warning,
                  ImagerError::ErrorDesc{ImagerError::ErrorCode::illegalColor,
                                         Rope::FromCString("Unable to render gray on this device"), nullptr});
}

void Constant(DeviceColorData d, ImagerColor::OpConstantColor color) {
  ColorTransform t = GetColorTransform(d, color->colorOperator);
  ColorPoint p = ImagerColorPrivate::ColorPointFromColor(color, t);
  ZM::Cleanup destroy([&] { ImagerColorPrivate::DestroyColorPoint(p); });
  if (p->count == 1) return Gray(d, (*p)[0] / 255.0f);
  if (p->count != 4) ZM_RaiseUnnamedError();
  // The point is in C, M, Y, K order while black is toner 0: separations 1, 2 and 3 take
  // components 0, 1 and 2, and the rest take component 3.
  const INT component = d->separation == 1 ? 0 : d->separation == 2 ? 1 : d->separation == 3 ? 2 : 3;
  Fraction(d, (*p)[component] / 255.0f);
}

void ApplyPrintColor(DeviceColorData d, PrintColorEntry entry) {
  if (entry->device != d->logicalDevice) ZM_RaiseUnnamedError();
  // The first setting for the current separation wins and later duplicates are ignored. A
  // separation that is not listed gets no toner, which clears the area rather than leaving it.
  for (SeparationSetting s = entry->settings; s != nullptr; s = s->next) {
    if (s->separation != d->separation) continue;
    switch (s->kind) {
      case kSettingInk: return SetInk(d, s->ink);
      case kSettingFraction: return Fraction(d, s->fraction);
      case kSettingTile: return SetTile(d, s->tile, s->tilePhase, s->function);
      default: ZM_RaiseUnnamedError();
    }
  }
  SetInk(d, kNoToner);
}

// A source is ours to give back while its "Owner" is this module; a map
// that already has an owner (one held by the function cache, say) is left
// alone.
void Claim(ImagerPixel::PixelMap map) {
  ZM::MonitorGuard g(lock);
  if (Atom::GetPropFromList(map->propList, ownerKey) == nullptr)
    map->propList = Atom::PutPropOnList(map->propList, ownerKey, ownerAtom);
}

// Gives the layers of a claimed map back to the scratch pool. The owner mark is removed first and
// the layers are set to null, so a second call on the same map does nothing.
void Release(ImagerPixel::PixelMap map) {
  ZM::MonitorGuard g(lock);
  if (Atom::GetPropFromList(map->propList, ownerKey) != ownerAtom) return;
  map->propList = Atom::RemPropFromList(map->propList, ownerKey);
  for (INT i = 0; i < map->samplesPerPixel; i++)
    if (map->layers[i] != nullptr) {
      S::ReleaseScratchMap(map->layers[i]);
      map->layers[i] = nullptr;
    }
}

// A translated source shared through the process's function cache.
struct SourceEntryRep {
  // An entry serves as both key and value in the function cache. The array and the operator match
  // by address, so an equal array at another address is translated again.
  ImagerPixelArray::PixelArray pa;
  ImagerColor::ColorOperator op;
  BOOL four;
  INT stamp;
  ImagerPixel::PixelMap source;
  static constexpr const char *kTypeString = "ImagerPrintColor.SourceEntryRep";
};

// Translates the image into device toner amounts and picks the layer of the current separation;
// halftoning waits until MaskBoxes. The shared entry is not keyed by separation, so on a
// four-toner device the translation made for one separation also serves the other three.
void SampledColor(DeviceColorData d, ImagerColor::SampledColor c) {
  const bool four = FourToner(d);
  const INT layer = !four ? 0 : d->separation == 1 ? 0 : d->separation == 2 ? 1 : d->separation == 3 ? 2 : 3;
  const bool shared = __atomic_load_n(useFunctionCache, __ATOMIC_RELAXED);
  const INT stamp = ControlStamp(d);
  ImagerPixel::PixelMap source = nullptr;
  if (shared) {
    FunctionCache::LookupResult r = FunctionCache::Lookup(
        FunctionCache::GlobalCache(),
        [&](REF arg) -> BOOL {
          auto *e = static_cast<SourceEntryRep *>(arg);
          // The type test must stay first, since the cache may hand over arguments of other types
          // and the remaining tests read fields of the entry.
          return ZM::IsType<SourceEntryRep>(arg) && e->pa == c->pa && e->op == c->colorOperator && e->four == four &&
                 e->stamp == stamp;
        },
        printColorType);
    if (r.found) source = static_cast<SourceEntryRep *>(r.value)->source;
  }
  if (source == nullptr) {
    source = ImagerColorPrivate::Translate(c->colorOperator, GetColorTransform(d, c->colorOperator), c->pa);
    // Shared only when the array cannot change and the control has no tables.
    if (shared && c->pa->immutable && NoTables(d->cache->control)) {
      auto *e = ZM::New<SourceEntryRep>();
      *e = SourceEntryRep{c->pa, c->colorOperator, four, stamp, source};
      // The size reported to the cache is the sum of the words of all layers.
      INT words = 0;
      for (INT i = 0; i < source->samplesPerPixel; i++)
        words += S::WordsForMap(SF::Size(source->box), source->layers[i]->bitsPerSample);
      FunctionCache::Insert(FunctionCache::GlobalCache(), e, e, words, printColorType);
    } else {
      // Recorded before the separation is checked below, so the source is given back at the next
      // SetDeviceColorData even when this separation ends up with plain ink.
      d->cache->privateSource = source;
      Claim(source);
    }
  }
  if (layer >= source->samplesPerPixel || (!four && d->separation != 0)) return SetInk(d, kNoToner);
  d->kind = kSampledColor;
  d->sampledSource = ImagerPixel::MakePixelMap(source->layers[layer]);
}

// A sampled black whose image has whole-pixel size (within the tolerance) is
// drawn once by a bitmap context into a scratch map, which becomes a tile at
// the image's rounded corner.
bool TryTransformingBitmapIntoTile(DeviceColorData d, ImagerPixelArray::PixelArray pa) {
  // False means the caller must fall back to resampling. The checks come before any scratch map is
  // obtained, so those returns leave nothing to release.
  const T::Transformation m = d->pixelToDevice;
  if (m->form == 0) return false;
  const T::Rectangle r = T::TransformRectangle(m, {0, 0, REAL(pa->sSize), REAL(pa->fSize)});
  const REAL limit = *fastTilePixelLimit;
  // Written as a negated "all within range" so that a NaN also fails. The bounds keep the rounding
  // to INT in range, and the area limit still matters within them: at its initial value 8000 by
  // 8000 (64,000,000) passes and 9000 by 9000 (81,000,000) does not.
  if (!(std::fabs(r.x) <= 16383.0f && std::fabs(r.y) <= 16383.0f && std::fabs(r.w) <= 16383.0f &&
        std::fabs(r.h) <= 16383.0f && std::fabs(r.w * r.h) <= limit))
    return false;
  const INT W = Real::Round(r.w), H = Real::Round(r.h);
  if (W < 1 || H < 1) return false;  // a singular transformation makes no pixels
  // The sum equals the tolerance only when the error is too small to register in the
  // floating-point addition. In single precision at 524288 that allows about 1/32 above a whole
  // size and 1/64 below: a width of 100.03 passes, 99.98 does not.
  if ((r.w - REAL(W)) + tileTolerance != tileTolerance || (r.h - REAL(H)) + tileTolerance != tileTolerance)
    return false;
  DeviceColorCache cache = d->cache;
  // Made once per device data and kept; each use lends it a bitmap and takes it away again.
  if (cache->tilingContext == nullptr)
    cache->tilingContext = ImagerBitmapContext::Create({0x7FFFFFFF, 0x7FFFFFFF}, 6, {1.0f, 1.0f}, 1, true,
                                                       Atom::MakeAtom(Rope::FromCString("Bitmap")));
  auto *context = static_cast<Imager::Context>(cache->tilingContext);
  SampleMap map = S::ObtainScratchMap({{0, 0}, {W, H}}, 1, 0);
  // Masking marks only the image's black pixels, so the rest of the scratch map has to be zero
  // beforehand.
  S::Clear(map);
  ImagerBitmapContext::SetBitmap(context, map);
  {
    // The context outlives this call but the map returns to the scratch pool later, so the context
    // must not go on holding it, even after an error.
    ZM::Cleanup drop([&] { ImagerBitmapContext::SetBitmap(context, nullptr); });
    Imager::DoSave(context, [&] {
      // Moves the image's corner to the origin of the map. The transformation m already includes
      // the array's own, joined in by SetDeviceColorData, so its inverse is added below to cancel
      // the one MaskPixel applies itself.
      Imager::TranslateT(context, VEC{-r.x, -r.y});
      Imager::ConcatT(context, m);
      if (pa->m != nullptr) {
        T::Transformation inverse = T::Invert(pa->m);
        ZM::Cleanup destroy([&] { T::Destroy(inverse); });
        Imager::ConcatT(context, inverse);
      }
      Imager::MaskPixel(context, pa);
    });
  }
  // The shifted descriptor covers the same samples, so only the old descriptor is released; the
  // samples stay held through heldScratch. Halves round up: a corner at 10.5 goes to 11 and one at
  // -0.5 to 0.
  SampleMap tile = S::Shift(map, {Real::Floor(r.x + 0.5f), Real::Floor(r.y + 0.5f)});
  S::ReleaseDescriptor(map);
  d->heldScratch = tile;
  SetTile(d, tile, 0, d->function);
  return true;
}

// Chooses the cheapest exact rendering in turn: a direct copy for a whole-pixel shift, then a tile
// drawn once, then resampling at each MaskBoxes. Where toner 0 exists, other separations leave the
// page alone for a clear source and erase it otherwise.
void SampledBlack(DeviceColorData d, ImagerColor::SampledBlack c) {
  if (TonerPresent(d, 0) && d->separation != 0) return SetInk(d, c->clear ? kLeave : kNoToner);
  const Function function = c->clear ? 4 : 0;
  ImagerPixelArray::PixelArray pa = c->pa;
  const T::Transformation m = d->pixelToDevice;
  if (m->form == 3 && m->integerTranslation) {
    const INT tx = m->tx, ty = m->ty;
    SampleMap map = S::ObtainScratchMap({{tx, ty}, {tx + pa->sSize, ty + pa->fSize}}, 1, 0);
    // Held before the transfer, so that if the transfer raises an error the next
    // SetDeviceColorData still gives the map back.
    d->heldScratch = map;
    ImagerPixelArray::Transfer(pa, 0, 0, 0, map, {tx, ty}, {0x7FFFFFFF, 0x7FFFFFFF}, 0);
    return SetTile(d, map, 0, function);
  }
  // Must be set before the attempt below, which passes it on to SetTile.
  d->function = function;
  if (newStuff && TryTransformingBitmapIntoTile(d, pa)) return;
  SampleMap map = S::ObtainScratchMap({{0, 0}, {pa->sSize, pa->fSize}}, 1, 0);
  d->heldScratch = map;
  ImagerPixelArray::Transfer(pa, 0, 0, 0, map, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, 0);
  d->bitmapSource->layers[0] = map;
  d->bitmapSource->box = map->box;
  d->kind = kSampledBitmap;
  d->function = function;
}

}  // namespace

DeviceColorData NewDeviceColorData(INT logicalDevice, HalftoneProperties halftoneProperties, INT clientWord,
                                   BOOL interpolate) {
  start.Ensure();
  DeviceColorData d = ZM::New<DeviceColorDataRep>();
  d->logicalDevice = logicalDevice;
  d->halftoneProperties = halftoneProperties;
  d->clientWord = clientWord;
  d->interpolate = interpolate;
  // Properties for separations outside 0 to 15 have no bit in the set, so SetSeparation will
  // refuse those toners.
  for (HalftoneProperties h = halftoneProperties; h != nullptr; h = h->next)
    if (h->separation >= 0 && h->separation < 16) d->tonersPresent |= 0x8000u >> h->separation;
  d->kind = kNone;
  d->ink = kLeave;
  // Each data needs a transformation of its own, because SetDeviceColorData overwrites it in place
  // for sampled colours.
  d->pixelToDevice = T::Scale(1.0f);
  // The extra space holds the map's single layer pointer. The map is reused for each resampled
  // black, with only its layer and box replaced.
  auto *bits = static_cast<ImagerPixel::PixelMap>(
      ZM_NewObject(sizeof(ImagerPixel::PixelMapRep) + sizeof(SampleMap), ZM::TypeOf<ImagerPixel::PixelMapRep>()));
  bits->samplesPerPixel = 1;
  bits->layers[0] = nullptr;
  d->bitmapSource = bits;
  d->cache = ZM::New<DeviceColorCacheRep>();
  return d;
}

// Selects toner and brick but does not redo the rendering, so SetDeviceColorData must be called
// again afterwards for the colour to suit the new separation.
INT SetSeparation(DeviceColorData d, INT toner) {
  if (!TonerPresent(d, toner))
    ImagerError::RaiseError(ImagerError::ErrorCode::invalidToner, "Illegal toner (no halftone properties supplied)");
  ImagerBrick::Brick brick = nullptr;
  for (HalftoneProperties h = d->halftoneProperties; h != nullptr; h = h->next)
    if (h->separation == toner) {
      brick = h->brick;
      break;
    }
  // A toner listed without a usable brick borrows the brick of the first properties in the list.
  if (brick == nullptr || brick->sampleMap == nullptr)
    brick = d->halftoneProperties != nullptr ? d->halftoneProperties->brick : nullptr;
  if (brick == nullptr) ZM_RaiseUnnamedError();
  // Compares contents, and on a match keeps the old map, so that tiles cached under its address
  // are still found when toners share equal bricks.
  const bool same = brick->maxSample == d->maxSample && brick->phase == d->phase && d->thresholds != nullptr &&
                    brick->sampleMap != nullptr && S::Equal(brick->sampleMap, d->thresholds);
  if (!same) {
    d->maxSample = brick->maxSample;
    d->thresholds = brick->sampleMap;
    d->phase = brick->phase;
  }
  d->separation = toner;
  return INT(d->maxSample);
}

void SetDeviceColorData(DeviceColorData d, ImagerColor::Color color, T::Transformation viewToDevice) {
  start.Ensure();
  // Everything from the previous colour is dropped before the new one is examined. If an error
  // follows, the kind stays kNone and MaskBoxes raises instead of painting with released maps.
  d->kind = kNone;
  d->ink = kFullToner;
  d->tile = nullptr;
  d->sampledSource = nullptr;
  d->bitmapSource->layers[0] = nullptr;
  if (d->heldScratch != nullptr) {
    S::ReleaseScratchMap(d->heldScratch);
    d->heldScratch = nullptr;
  }
  d->function = 0;
  if (d->cache->privateSource != nullptr) {
    Release(d->cache->privateSource);
    d->cache->privateSource = nullptr;
  }
  if (color == nullptr) ZM_RaiseUnnamedError();
  // A substitute may itself be special, so unwrapping goes on until an ordinary colour or a
  // matching print colour entry is found.
  while (color->tag == ImagerColor::ColorTag::constant &&
         static_cast<ImagerColor::ConstantColor>(color)->ctag == ImagerColor::ConstantTag::special) {
    auto *special = static_cast<ImagerColor::SpecialColor>(color);
    if (special->type == printColorType) {
      auto *pcd = ZM::Narrow<PrintColorDataRep>(special->data);
      // A print colour with no entry for this device is not an error in itself; its substitute is
      // used if it has one.
      if (pcd != nullptr && d->logicalDevice >= 0 && d->logicalDevice < pcd->length &&
          pcd->entries[d->logicalDevice] != nullptr)
        return ApplyPrintColor(d, pcd->entries[d->logicalDevice]);
      if (special->substitute == nullptr) ZM_RaiseUnnamedError();
    } else if (special->substitute == nullptr) {
      ImagerError::RaiseError(ImagerError::ErrorCode::unknownSpecialColor,
                              "Unknown special color has no substitute value");
    }
    color = special->substitute;
  }
  switch (color->tag) {
    case ImagerColor::ColorTag::constant:
      return Constant(d, static_cast<ImagerColor::OpConstantColor>(color));
    case ImagerColor::ColorTag::sampled: {
      auto *c = static_cast<ImagerColor::SampledColor>(color);
      // Joins array to client, client to view and view to device in that order, writing the result
      // into the data's own transformation.
      T::ApplyCat(d->pixelToDevice, c->pa->m, c->um, viewToDevice);
      return SampledColor(d, c);
    }
    case ImagerColor::ColorTag::sampledBlack: {
      auto *c = static_cast<ImagerColor::SampledBlack>(color);
      T::ApplyCat(d->pixelToDevice, c->pa->m, c->um, viewToDevice);
      return SampledBlack(d, c);
    }
  }
  ZM_RaiseUnnamedError();
}

void MaskBoxes(SampleMap bitmap, DeviceColorData d, SFBox bounds, S::BoxGenerator boxes) {
  switch (d->kind) {
    case kConstant:
      if (d->ink == kLeave) return;
      // No toner is painted as zeros, so it erases what lies beneath; only kLeave keeps the bitmap
      // as it was.
      return S::FillBoxes(bitmap, boxes, d->ink == kNoToner ? 0 : 1, 0);
    case kTile:
      return S::TileBoxes(bitmap, boxes, d->tile, d->tilePhase, d->function);
    case kSampledColor: {
      // One buffer as wide as bounds serves all runs, so a box reaching outside bounds could need
      // more thresholds than it holds.
      S::SampleBuffer thresholds = S::ObtainScratchSamples(SF::SizeF(bounds));
      ZM::Cleanup release([&] { S::ReleaseScratchSamples(thresholds); });
      const Function f = d->function ^ 1;  // a sample becomes 1 where the pixel exceeds its threshold
      ImagerPixel::Resample(d->sampledSource, d->pixelToDevice, d->interpolate, boxes, bounds,
                            [&](ImagerPixel::PixelBuffer pixels, SFVec min) {
                              thresholds->length = pixels->length;
                              // Thresholds are looked up by device position, not from the start of
                              // the run, so the dot pattern joins up across neighbouring boxes.
                              S::GetTileSamples(d->thresholds, d->phase, min, thresholds);
                              S::Halftone(bitmap, min, pixels->layers[0], thresholds, f);
                            });
      return;
    }
    case kSampledBitmap:
      // Interpolation is off whatever the data asks for, because the source samples are single
      // bits and are stored as they are.
      ImagerPixel::Resample(d->bitmapSource, d->pixelToDevice, false, boxes, bounds,
                            [&](ImagerPixel::PixelBuffer pixels, SFVec min) {
                              S::PutSamples(bitmap, min, {0, 1}, pixels->layers[0], 0, pixels->length,
                                            d->function);
                            });
      return;
    default:
      ZM_RaiseUnnamedError();
  }
}

INT GetFractionProbes() { return fractionProbes; }
INT GetFractionMisses() { return fractionMisses; }
// Switches the tile attempt for sampled blacks on or off and answers the earlier setting, so that
// a caller can restore it.
BOOL ImagerPrintColorNewStuff(BOOL on) {
  BOOL old = newStuff;
  newStuff = on;
  return old;
}
// Answers the value just set, not the earlier one.
INT ImagerPrintColorTileTolerance(INT n) {
  tileTolerance = static_cast<REAL>(n);
  return n;
}

}  // namespace ImagerPrintColor

namespace ImagerPrintColorPrivate {
// Noting a stamp one below the control's own guarantees a mismatch: for stamp 7 it notes 6, and
// for no control -1 against 0. Without this, two controls with equal stamps would go on sharing
// the old transform.
void SetDeviceColorControl(ImagerPrintColor::DeviceColorData data, ImagerDeviceColor::DeviceColorControl control) {
  data->cache->control = control;
  // The next colour transform is rebuilt.
  data->cache->notedStamp = (control != nullptr ? control->stamp : 0) - 1;
}
}  // namespace ImagerPrintColorPrivate

extern "C" void ZM_install_ImagerPrintColorImpl() {
  ZM::DeclareProgram("ImagerPrintColorImpl", {"ImagerPrintColor", "ImagerPrintColorPrivate"});
}
extern "C" void ZM_run_ImagerPrintColorImpl() { ImagerPrintColor::start.Ensure(); }
