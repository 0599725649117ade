// The bitmap device and its contexts (see ImagerBitmapContext.h).

#include "ImagerBitmapContext.h"

#include <climits>
#include <cmath>

#include "FunctionCache.h"
#include "ImagerBox.h"
#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerDeviceColor.h"
#include "ImagerError.h"
#include "ImagerMaskCache.h"
#include "ImagerMaskCapture.h"
#include "ImagerPrivate.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "ImagerRasterOneBit.h"
#include "List.h"
#include "RefTab.h"
#include "Real.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerBitmapContext {

namespace {

using ImagerBrick::Brick;
using ImagerBrick::BrickRep;
using ImagerColor::Color;
using ImagerColor::ColorPoint;
using ImagerDevice::Device;
using ImagerPixel::PixelMap;
using ImagerSample::BoxGenerator;
using ImagerSample::SampleMap;
using ImagerTransformation::Transformation;
namespace S = ImagerSample;

// The kind picks the paint path in BitmapMaskBoxes: the first two kinds are painted with one fill
// or tile call, the last two are resampled run by run. BitmapMaskRegion accepts kConstant alone.
enum ColorKind : INT { kConstant = 0, kTile = 1, kSampledColor = 2, kSampledBlack = 3 };

// One record per context, reached through the device's data. BitmapSetColor derives the colour
// fields, and which of them count depends on colorKind: constantValue, tile, or source with
// sampleToDevice.
struct BitmapDeviceData {
  Color color;
  SampleMap bitmap;
  // The alternate buffer for BitmapSwitchBuffer; SetBitmap drops it, since it belongs to the
  // previous bitmap.
  SampleMap savedBitmap;
  INT colorKind;
  // 1 is black and 0 is white.
  INT constantValue;
  S::Function colorFunction;
  // Folds a constant colour and its function into one function for transfers through a mask. 0
  // means there is no such function, and BitmapSetColor then withholds the mask flags.
  S::Function maskFunction;
  BrickRep tile;
  REF separation;
  BrickRep brick;
  ImagerDeviceColor::DeviceColorControl colorControl;
  // The stamp of colorControl when colorTransform was built; a different stamp makes
  // GetColorTransform build a new one.
  INT colorControlStamp;
  ImagerColorPrivate::ColorTransform colorTransform;
  Transformation sampleToDevice;
  PixelMap source;
  // The scratch map that the next BitmapSetColor must release. It can differ from tile.sampleMap,
  // which may be a shifted view, and it is also set for kSampledBlack, where source reads from it.
  SampleMap scratchTile;
  // Kept apart from scratchTile because it is handed back to TileFromStipple for the next stipple
  // and not released with the colour.
  SampleMap stippleTile;
  PixelMap accessPixelMap;
  // Made on first need by TryTransformingBitmapIntoTile and then kept; between uses it has no
  // bitmap.
  Imager::Context renderContext;
  Transformation lastViewToDevice;  // for colours made again by a brick change
  static constexpr const char *kTypeString = "ImagerBitmapContext.BitmapDeviceData";
};

BitmapDeviceData *D(Device d) { return ZM::Narrow<BitmapDeviceData>(d->data); }
// The exported calls that must tolerate other kinds of context use MaybeD and test for null; the
// device procedures use D, as their data is of this type.
BitmapDeviceData *MaybeD(Device d) {
  return ZM::IsType<BitmapDeviceData>(d->data) ? static_cast<BitmapDeviceData *>(d->data) : nullptr;
}

// Filled in once by Start and read by all contexts. bricks[1] is the default brick.
struct Module {
  ImagerDevice::DeviceClass deviceClass;
  Imager::Class contextClass;
  BrickRep bricks[2];
  ImagerColor::ColorSpaceList grayPreference;
  ParametersRep *parameters;
  Atom::ATOM stipple, bitmapTile, bitmapCache;
  BOOL tileTransformation;
  BOOL interpolate;
};
Module mod;

// The bits of objects drawn interactively: per object a list of entries,
// newest first, under the module monitor.
struct BitsEntry {
  Imager::Object object;
  Transformation m;  // client to device when rendered
  // The charge against maxWords: added on insertion and subtracted on removal, so it must not
  // change in between.
  INT size;          // words
  // Cleared when EnforceLimits drops the entry. The maps stay, so a caller that already holds the
  // entry can finish drawing with it.
  BOOL valid;
  SampleMap mask;    // where the object draws anything
  SampleMap bits;    // where it draws black, displaced by (10000, 10000)
  BitsEntry *next;
  static constexpr const char *kTypeString = "ImagerBitmapContext.BitsEntry";
};
struct BitsCache {
  RefTab::Ref table;  // object -> BitsEntry list
  INT entries, words;
  // How many table pairs the current round of trimming has visited, so that the next round goes on
  // from there and the loss is spread over the objects.
  INT rover;
  INT maxEntries, maxWords;
};
ZM::MonitorLock bitsLock;
BitsCache bitsCache;

// The huge device size leaves the bitmap's box as the effective limit. Create gives an empty clip
// box, so the caller must call SetBitmap before anything shows.
Imager::Context NewRenderContext() {
  return Create({INT_MAX, INT_MAX}, 6, {1, 1}, 1, true, mod.bitmapCache);
}

// Thresholds of a 4 x 4 brick, one 16-bit number per line, f = 0 first.
BrickRep MakeBrick(const CARD rows[4]) {
  SampleMap map = S::NewSampleMap(SFBox{{0, 0}, {4, 4}}, 8);
  // The leftmost hex digit goes to f = 0: a row 0x1234 is shifted by 12, 8, 4 and 0 and gives the
  // thresholds 1, 2, 3, 4.
  for (INT s = 0; s < 4; s++)
    for (INT f = 0; f < 4; f++) S::Put(map, SFVec{s, f}, (rows[s] >> (12 - 4 * f)) & 15);
  return BrickRep{15, map, 0};
}

// No bitmap counts as raster. That is harmless to the flags, because the region and raw bitmap
// procedures return early when the bitmap is null.
BOOL IsRaster(SampleMap m) { return m == nullptr || m->kind == S::Kind::raster; }

// --- colour transform: gray levels 0 (black) .. maxSample + 1 (white) ---

void Transform(ImagerColorPrivate::ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  auto *data = static_cast<BitmapDeviceData *>(t->data);
  // Just the first component is used, as the preferred space holds a single gray value; rangeMax
  // scales it to the brick's levels.
  ImagerDeviceColor::YFromY(data->colorControl, (*in)[0], (*t->rangeMax)[0], out);
}

// Returns the device's transform, reusing the last one while both the colour space and the colour
// control's stamp still match. The brick's maxSample is not compared here, so ChangeBrick must
// clear colorTransform when it changes.
ImagerColorPrivate::ColorTransform GetColorTransform(BitmapDeviceData *data,
                                                     ImagerColor::ColorOperator op) {
  ImagerColor::ColorSpace space = ImagerColorPrivate::ChooseColorSpace(op, mod.grayPreference);
  ImagerColorPrivate::ColorTransform t = data->colorTransform;
  if (t != nullptr && t->domain == space && data->colorControlStamp == data->colorControl->stamp)
    return t;
  t = ZM::New<ImagerColorPrivate::ColorTransformRep>();
  t->domain = space;
  // The range is one more than maxSample because a brick with thresholds 0 to 15 can have from 0
  // to 16 cells set, which makes 17 levels.
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(1, REAL(data->brick.maxSample) + 1.0f);
  t->proc = &Transform;
  t->data = data;
  data->colorTransform = t;
  data->colorControlStamp = data->colorControl->stamp;
  return t;
}

// A one-bit tile of the brick at level: 1 where the threshold is below it.
BrickRep MakeTile(INT level, const BrickRep &brick) {
  SFBox box = brick.sampleMap->box;
  SFVec size = SF::Size(box);
  // Widening applies when the width divides 32, so that whole repeats fit: the default 4 x 4 brick
  // gives a 4 x 32 tile holding eight copies of each line.
  if (brick.phase == 0 && size.s < 16 && size.f > 0 && 32 % size.f == 0)
    box.max.f = box.min.f + 32;  // a full word of tile
  SampleMap tile = S::ObtainScratchMap(box, 1);
  INT width = box.max.f - box.min.f;
  S::SampleBuffer line = S::ObtainScratchSamples(width);
  // The line buffer goes back even if a call below raises. The tile itself is released later,
  // through scratchTile.
  ZM::Cleanup release([&] { S::ReleaseScratchSamples(line); });
  for (INT s = box.min.s; s < box.max.s; s++) {
    S::GetTileSamples(brick.sampleMap, brick.phase, SFVec{s, box.min.f}, line);
    // Level 0 sets no cell. With thresholds 0 to 15 occurring once each, level 4 sets the cells
    // holding 0, 1, 2 and 3, a quarter of them.
    for (INT j = 0; j < width; j++) line->samples[j] = INT(line->samples[j]) < level ? 1 : 0;
    S::PutSamples(tile, SFVec{s, box.min.f}, SFVec{0, 1}, line, 0, width, 0);
  }
  return BrickRep{1, tile, brick.phase};
}

// Pass scratch as true only for a map that came from ObtainScratchMap, since the next
// BitmapSetColor releases it. Maps owned by a colour or by stippleTile take false.
void SetTile(BitmapDeviceData *data, BrickRep tile, BOOL scratch) {
  data->tile = tile;
  if (scratch) data->scratchTile = tile.sampleMap;
  data->colorKind = kTile;
}

// The key of a shared translation of a sampled colour.
struct SourceKey {
  // The key must name whatever the translated samples depend on, because the cache is shared
  // between devices. Fields are compared by identity, not by content.
  ImagerPixelArray::PixelArray pa;
  ImagerColor::ColorOperator colorOperator;
  REF separation;
  // The translation is scaled to the brick: sources made for maxSample 15 and 255 hold different
  // levels for the same gray and cannot be exchanged.
  INT range;  // brick maxSample + 1
  static constexpr const char *kTypeString = "ImagerBitmapContext.SourceKey";
};

void SetSampledColor(BitmapDeviceData *data, ImagerColor::SampledColor c, Transformation viewToDevice) {
  // Applied left to right: samples to the colour's own space by pa->m, then to view by um, then to
  // device.
  data->sampleToDevice = ImagerTransformation::Cat(c->pa->m, c->um, viewToDevice);
  data->colorKind = kSampledColor;
  data->colorFunction = 0;
  ImagerColorPrivate::ColorTransform t = GetColorTransform(data, c->colorOperator);
  // A mutable array may change, and a gray transfer table belongs to this
  // device: neither is shared.
  if (!c->pa->immutable || data->colorControl->table[ImagerDeviceColor::kBlackOrGray] != nullptr) {
    // A private translation, made again each time the colour is set.
    data->source = ImagerColorPrivate::Translate(c->colorOperator, t, c->pa);
    return;
  }
  const INT range = INT(data->brick.maxSample) + 1;
  FunctionCache::Cache cache = FunctionCache::GlobalCache();
  FunctionCache::LookupResult hit = FunctionCache::Lookup(cache, [&](REF arg) -> BOOL {
    // The type test comes first because the cache is global and may hold keys of other kinds.
    if (!ZM::IsType<SourceKey>(arg)) return false;
    SourceKey *k = static_cast<SourceKey *>(arg);
    return k->pa == c->pa && k->colorOperator == c->colorOperator && k->separation == data->separation &&
           k->range == range;
  }, mod.bitmapCache);
  if (hit.found) {
    data->source = static_cast<PixelMap>(hit.value);
    return;
  }
  PixelMap source = ImagerColorPrivate::Translate(c->colorOperator, t, c->pa);
  SourceKey *key = ZM::New<SourceKey>(SourceKey{c->pa, c->colorOperator, data->separation, range});
  // The cache entry is charged with the storage of layer 0, the gray layer that BitmapMaskBoxes
  // reads.
  SampleMap first = source->layers[0];
  FunctionCache::Insert(cache, key, source,
                        S::WordsForMap(SF::Size(first->box), INT(first->bitsPerSample), INT(first->bitsPerLine)),
                        mod.bitmapCache);
  data->source = source;
}

// A sampled black whose device image is a whole number of pixels in each
// direction and not too big becomes a tile: rendered once through a private
// bitmap context, so that later masks are bit-block transfers.
BOOL TryTransformingBitmapIntoTile(BitmapDeviceData *data, ImagerPixelArray::PixelArray pa) {
  // Each refusal below comes before anything in data is changed, so on false the caller can go on
  // to plain resampling.
  Transformation m = data->sampleToDevice;
  if (m->form == 0) return false;
  Imager::Rectangle r =
      ImagerTransformation::TransformRectangle(m, {0, 0, REAL(pa->sSize), REAL(pa->fSize)});
  // Written as not (v <= limit) so that a NaN is refused too. The limit also keeps the rounding to
  // INT below in range.
  auto small = [](REAL v) { return std::fabs(v) <= 16383.0f; };
  if (!(small(r.x) && small(r.y) && small(r.w) && small(r.h))) return false;
  // At most 1024 x 1024 pixels: 2000 x 500 passes, 2000 x 600 does not.
  if (!(std::fabs(r.w * r.h) <= 1048576.0f)) return false;
  // In single precision, adding 4 swallows a tiny leftover: 0.99999994 counts as 1, while 2.25
  // leaves 0.25 and fails.
  auto integral = [](REAL v) { return (v - REAL(Real::Round(v))) + 4.0f == 4.0f; };
  if (!integral(r.w) || !integral(r.h)) return false;
  // A singular transformation makes no pixels: no tile of them.
  if (Real::Round(r.w) < 1 || Real::Round(r.h) < 1) return false;
  SampleMap map = S::ObtainScratchMap(SFBox{{0, 0}, {Real::Round(r.w), Real::Round(r.h)}}, 1);
  // A scratch map may hold old bits, and the rendering does not write each pixel.
  S::Clear(map);
  if (data->renderContext == nullptr) data->renderContext = NewRenderContext();
  Imager::Context rc = data->renderContext;
  SetBitmap(rc, map);
  {
    // Detaches the map even when the rendering raises, so that the kept context never goes on
    // pointing at a map that has been released.
    ZM::Cleanup unset([&] { SetBitmap(rc, nullptr); });
    // The save undoes the translation and concatenations, which would otherwise pile up on the
    // kept context from one colour to the next.
    Imager::DoSave(rc, [&] {
      // The last one concatenated acts first. MaskPixel applies pa->m itself, its inverse cancels
      // that, m (which already includes pa->m) maps to device, and the translation brings the
      // image's low corner to (0, 0).
      Imager::TranslateT(rc, {-r.x, -r.y});
      Imager::ConcatT(rc, m);
      Imager::ConcatT(rc, ImagerTransformation::Invert(pa->m));
      Imager::MaskPixel(rc, pa);
    });
  }
  // Moves the tile back to its device position at the nearest pixel, halves going up: 10.4 gives
  // 10 and 10.5 gives 11.
  SampleMap tile = S::Shift(map, SFVec{Real::Floor(r.x + 0.5f), Real::Floor(r.y + 0.5f)});
  // The unshifted map is recorded for release, as that is the one obtained from the scratch pool;
  // hence false for SetTile, which would record the shifted one.
  data->scratchTile = map;
  SetTile(data, BrickRep{1, tile, 0}, false);
  return true;
}

// Tries the cheapest form first: a direct copy into a tile, then a tile rendered through the
// private context, then a one-bit source resampled at each paint.
void SetSampledBlack(BitmapDeviceData *data, ImagerColor::SampledBlack c, Transformation viewToDevice) {
  ImagerPixelArray::PixelArray pa = c->pa;
  Transformation m = ImagerTransformation::Cat(pa->m, c->um, viewToDevice);
  data->sampleToDevice = m;
  // A clear colour takes function 4, the one BitmapSetColor also chooses for painting black
  // through a mask, so its zero samples leave the bitmap as it is.
  data->colorFunction = c->clear ? 4 : 0;
  // The direct copy needs samples that fall exactly on pixels, so the translation must be whole: c
  // = 12 equals tx = 12, but c = 12.5 equals no integer.
  if (m->form == 3 && REAL(m->tx) == m->c && REAL(m->ty) == m->f) {
    SFBox box{{m->tx, m->ty}, {m->tx + pa->sSize, m->ty + pa->fSize}};
    SampleMap map = S::ObtainScratchMap(box, 1);
    ImagerPixelArray::Transfer(pa, 0, 0, 0, map, box.min, SFVec{pa->sSize, pa->fSize}, 0);
    SetTile(data, BrickRep{1, map, 0}, true);
    return;
  }
  if (mod.tileTransformation && TryTransformingBitmapIntoTile(data, pa)) return;
  SFBox box{{0, 0}, {pa->sSize, pa->fSize}};
  SampleMap map = S::ObtainScratchMap(box, 1);
  ImagerPixelArray::Transfer(pa, 0, 0, 0, map, box.min, SFVec{pa->sSize, pa->fSize}, 0);
  data->source = ImagerPixel::MakePixelMap(map);
  // Recorded here although the colour is no tile: source reads from this map until the next
  // BitmapSetColor clears source and releases the map.
  data->scratchTile = map;
  data->colorKind = kSampledBlack;
}

// Classifies the colour and fills the fields for its kind. BitmapSetColor must have cleared the
// previous colour first, as nothing is released here.
void SetColorOf(BitmapDeviceData *data, Color color, Transformation viewToDevice) {
  using namespace ImagerColor;
  if (color == nullptr) ZM_RaiseUnnamedError();
  switch (color->tag) {
    case ColorTag::constant: {
      ConstantColor cc = static_cast<ConstantColor>(color);
      if (cc->ctag == ConstantTag::op) {
        OpConstantColor oc = static_cast<OpConstantColor>(cc);
        ImagerColorPrivate::ColorTransform t = GetColorTransform(data, oc->colorOperator);
        ColorPoint p = ImagerColorPrivate::ColorPointFromColor(oc, t);
        REAL v = (*p)[0];
        ImagerColorPrivate::DestroyColorPoint(p);
        REAL range = (*t->rangeMax)[0];
        // Provisional: the middle grays below change the kind to kTile through SetTile.
        data->colorKind = kConstant;
        data->colorFunction = 0;
        data->color = color;
        // With maxSample 15 the range is 16. A value under 0.5 is solid black and one over 15.5
        // solid white, so neither needs a tile.
        if (v < 0.5f) {
          data->constantValue = 1;
        } else if (v > range - 0.5f) {
          data->constantValue = 0;
        } else {
          // Values grow towards white but tile levels count black cells, hence the subtraction: v
          // = 12 gives level 4, a quarter black with the default brick.
          SetTile(data, MakeTile(Real::Round(range - v), data->brick), true);
        }
        return;
      }
      SpecialColor sc = static_cast<SpecialColor>(cc);
      // The data's type is checked as well as the name; a mismatch falls through to the substitute
      // colour.
      if (sc->type == mod.stipple && ZM::IsType<StippleDataRep>(sc->data)) {
        StippleData sd = static_cast<StippleData>(sc->data);
        data->color = color;
        data->colorFunction = S::Function(sd->function & 7);
        // Only the low 16 bits form the pattern. All zeros or all ones is a solid colour and
        // becomes a constant, which also allows the region path.
        CARD pattern = sd->word & 0xFFFF;
        if (pattern == 0 || pattern == 0xFFFF) {
          data->colorKind = kConstant;
          data->constantValue = pattern == 0 ? 0 : 1;
        } else {
          data->stippleTile = S::TileFromStipple(pattern, 1, 0, 1, data->stippleTile);
          SetTile(data, BrickRep{1, data->stippleTile, 0}, false);
        }
        return;
      }
      if (sc->type == mod.bitmapTile) {
        // (brick, REF INT function)
        List::LIST l = static_cast<List::LIST>(sc->data);
        // The list's shape is checked step by step before its elements are cast; a list that does
        // not fit falls through to the substitute.
        if (l != nullptr && ZM::IsType<BrickRep>(l->first) && l->rest != nullptr &&
            ZM::IsType<INT>(l->rest->first)) {
          data->color = color;
          data->colorFunction = S::Function(*static_cast<INT *>(l->rest->first) & 7);
          // The sample map belongs to the brick inside the colour, so it must not be recorded as
          // scratch.
          SetTile(data, *static_cast<Brick>(l->first), false);
          return;
        }
      }
      if (sc->substitute == nullptr)
        ImagerError::RaiseError(ImagerError::ErrorCode::unknownSpecialColor,
                                "Unknown special color has no substitute value");
      // The recursion stores the substitute in data->color, so a later brick change starts from
      // the substitute and not from the special colour.
      SetColorOf(data, sc->substitute, viewToDevice);
      return;
    }
    case ColorTag::sampled:
      data->color = color;
      SetSampledColor(data, static_cast<SampledColor>(color), viewToDevice);
      return;
    case ColorTag::sampledBlack:
      data->color = color;
      SetSampledBlack(data, static_cast<SampledBlack>(color), viewToDevice);
      return;
  }
  ZM_RaiseUnnamedError();
}

void BitmapSetColor(Device d, REF colorRef, Transformation viewToDevice) {
  BitmapDeviceData *data = D(d);
  // The references go first, because source and tile may look into the scratch map that is
  // released next. If making the new colour raises early, color stays null and ChangeBrick has
  // nothing to make again.
  data->color = nullptr;
  data->source = nullptr;
  data->tile.sampleMap = nullptr;
  if (data->scratchTile != nullptr) {
    SampleMap old = data->scratchTile;
    // Cleared before the release, so that the map cannot be released a second time if something
    // below raises.
    data->scratchTile = nullptr;
    S::ReleaseScratchMap(old);
  }
  // ChangeBrick later sets the colour again with no transformation from a caller, so a copy is
  // kept. A null argument leaves the previous copy in place.
  if (viewToDevice != nullptr) data->lastViewToDevice = ImagerTransformation::Copy(viewToDevice);
  SetColorOf(data, static_cast<Color>(colorRef), viewToDevice);
  data->maskFunction = 0;
  // With function 0, black through a mask becomes function 4 and white becomes function 3.
  // Function 6 can be folded for black only; other combinations keep maskFunction at 0.
  if (data->colorKind == kConstant && data->colorFunction == 0)
    data->maskFunction = data->constantValue != 0 ? 4 : 3;
  if (data->colorKind == kConstant && data->colorFunction == 6 && data->constantValue != 0)
    data->maskFunction = 6;
  // The flags announce which device procedures suit the present colour and bitmap. They must agree
  // with the checks in those procedures: BitmapMaskRegion raises unless the colour is constant and
  // the bitmap is raster.
  uint8_t flags = 0;
  BOOL constOrTile = data->colorKind == kConstant || data->colorKind == kTile;
  BOOL raster = IsRaster(data->bitmap);
  if (constOrTile) flags |= ImagerDevice::boxesAnyOrder;
  if (constOrTile && data->colorFunction != 6 && data->colorFunction != 7)
    flags |= ImagerDevice::bitmapsAsChars;
  if (data->colorKind == kConstant && raster) flags |= ImagerDevice::useMaskRegion;
  if (data->maskFunction != 0) flags |= ImagerDevice::useMaskBitmap;
  if (data->maskFunction != 0 && raster) flags |= ImagerDevice::useRawBitmaps;
  d->state->flags = flags;
}

void BitmapSetHalftoneProperties(Device d, REF properties);

// The general paint path, which handles all four colour kinds; without a bitmap it does nothing.
void BitmapMaskBoxes(Device d, SFBox bounds, BoxGenerator boxes) {
  BitmapDeviceData *data = D(d);
  SampleMap bitmap = data->bitmap;
  if (bitmap == nullptr) return;
  switch (data->colorKind) {
    case kConstant:
      S::FillBoxes(bitmap, boxes, S::Word(data->constantValue), data->colorFunction);
      return;
    case kTile:
      S::TileBoxes(bitmap, boxes, data->tile.sampleMap, data->tile.phase, data->colorFunction);
      return;
    case kSampledColor: {
      // bounds gives the widest possible run, so one threshold buffer serves all of them.
      INT width = bounds.max.f - bounds.min.f;
      if (width <= 0) return;
      S::SampleBuffer thresholds = S::ObtainScratchSamples(width);
      ZM::Cleanup release([&] { S::ReleaseScratchSamples(thresholds); });
      const BrickRep &brick = data->brick;
      S::Function fn = data->colorFunction;
      ImagerPixel::Resample(data->source, data->sampleToDevice, mod.interpolate, boxes, bounds,
                            [&](ImagerPixel::PixelBuffer pixels, SFVec min) {
                              // The buffer is cut to the run's length before the thresholds are
                              // fetched, so that samples and thresholds match one to one.
                              thresholds->length = pixels->length;
                              // Thresholds are looked up by device position, so the halftone
                              // pattern joins up across neighbouring boxes and separate paints.
                              S::GetTileSamples(brick.sampleMap, brick.phase, min, thresholds);
                              S::Halftone(bitmap, min, pixels->layers[0], thresholds, fn);
                            });
      return;
    }
    case kSampledBlack: {
      S::Function fn = data->colorFunction;
      // Interpolation is off whatever the module setting: the samples must stay 0 or 1 to be
      // stored in the one-bit map.
      ImagerPixel::Resample(data->source, data->sampleToDevice, false, boxes, bounds,
                            [&](ImagerPixel::PixelBuffer pixels, SFVec min) {
                              S::PutSamples(bitmap, min, SFVec{0, 1}, pixels->layers[0], 0,
                                            pixels->length, fn);
                            });
      return;
    }
  }
}

void BitmapMaskRegion(Device d, SFBox, S::EdgeGenerator edges) {
  BitmapDeviceData *data = D(d);
  // Tested before the bitmap, so a colour of the wrong kind raises even when there is nothing to
  // draw on.
  if (data->colorKind != kConstant) ZM_RaiseUnnamedError();
  if (data->bitmap == nullptr) return;
  if (data->bitmap->kind != S::Kind::raster) ZM::Raise(RuntimeError::NarrowFault);
  S::RegionFill(data->bitmap, edges, S::Word(data->constantValue), data->colorFunction);
}

// Relies on the nonzero maskFunction that useMaskBitmap announces: the colour is in the function,
// and the mask is the only source of bits.
void BitmapMaskBitmap(Device d, SampleMap mask, SFVec delta, SFBox, BoxGenerator boxes) {
  BitmapDeviceData *data = D(d);
  if (data->bitmap != nullptr) S::TransferBoxes(data->bitmap, mask, delta, boxes, data->maskFunction);
}

void BitmapMaskRawBitmaps(Device d, S::RawBitmaps list) {
  BitmapDeviceData *data = D(d);
  if (data->bitmap == nullptr) return;
  if (data->bitmap->kind != S::Kind::raster) ZM::Raise(RuntimeError::NarrowFault);
  S::RawListTransfer(data->bitmap, list, data->maskFunction);
}

void BitmapDrawBitmap(Device d, SampleMap source, SFVec delta, SFBox, BoxGenerator boxes) {
  BitmapDeviceData *data = D(d);
  // Function 0 whatever the current colour, because the source supplies the pixels itself.
  if (data->bitmap != nullptr) S::TransferBoxes(data->bitmap, source, delta, boxes, 0);
}

void BitmapMoveBox(Device d, SFVec dst, SFVec src, SFVec size) {
  BitmapDeviceData *data = D(d);
  if (data->bitmap != nullptr) S::Move(data->bitmap, dst, src, size, 0);
}

void BitmapSwitchBuffer(Device d, SFBox box, BOOL copy, BOOL toAlternate) {
  BitmapDeviceData *data = D(d);
  ImagerRasterOneBit::SwitchBitmap(data->bitmap, data->savedBitmap, box, copy, toAlternate);
}

// Describes the buffer's own samples, 0 and 1, as linear gray, with 1 the black end as in
// constantValue.
REF BitmapGetBufferColorOperator(Device) {
  return ImagerColor::NewColorOperatorGrayLinear(0.0f, 1.0f, 0, [](INT) -> REAL { return 0.0f; });
}

void BitmapAccessBuffer(Device d, SFBox box, ImagerDevice::AccessAction action) {
  BitmapDeviceData *data = D(d);
  if (data->bitmap == nullptr) return;
  SampleMap clipped = S::Clip(data->bitmap, box);
  // The clipped descriptor lives only as long as the action runs. The action must not keep the
  // pixel map, which is reused and pointed at another descriptor on the next call.
  ZM::Cleanup release([&] { S::ReleaseDescriptor(clipped); });
  if (data->accessPixelMap == nullptr) data->accessPixelMap = ImagerPixel::MakePixelMap(clipped);
  data->accessPixelMap->layers[0] = clipped;
  data->accessPixelMap->box = clipped->box;
  action(data->accessPixelMap);
}

// A new brick for the device: tiles and halftones follow it.
void ChangeBrick(Device d, const BrickRep &brick) {
  BitmapDeviceData *data = D(d);
  // The transform depends on the brick only through maxSample, so a brick that merely rearranges
  // its thresholds can keep it.
  if (brick.maxSample != data->brick.maxSample) data->colorTransform = nullptr;
  data->brick = brick;
  // The brick is stored first, since setting the colour again builds tiles from data->brick.
  // Before a first colour there is nothing to make again.
  if (data->color != nullptr) BitmapSetColor(d, data->color, data->lastViewToDevice);
}

// The first entry with separation 0 decides and ends the search, even when it has no brick;
// entries for other separations are skipped.
void BitmapSetHalftoneProperties(Device d, REF properties) {
  for (auto *p = static_cast<ImagerBrickUtils::HalftonePropertiesRep *>(properties); p != nullptr;
       p = p->next) {
    if (p->separation == 0) {
      if (p->brick != nullptr) ChangeBrick(d, *p->brick);
      return;
    }
  }
}

// --- objects drawn interactively: rendered once, replayed as two masks ---

void EnforceLimits() {  // under bitsLock
  BitsCache &bc = bitsCache;
  auto over = [&] { return bc.entries > bc.maxEntries || bc.words > bc.maxWords; };
  List::LIST emptied = nullptr;
  // Removes entries from the front of one object's list while the cache is over a limit, leaving e
  // at the first entry kept, or null.
  auto trim = [&](REF key, REF val) {
    BitsEntry *e = static_cast<BitsEntry *>(val);
    while (e != nullptr && over()) {
      bc.entries--;
      bc.words -= e->size;
      e->valid = false;
      e = e->next;
    }
    if (e != val) {
      if (e == nullptr) {
        // Emptied keys are collected and deleted after the walks, so the table loses no pairs
        // while it is being enumerated.
        emptied = List::Cons(key, emptied);
      } else {
        RefTab::Store(bc.table, key, e);
      }
    }
  };
  INT visited = 0;
  RefTab::Pairs(bc.table, [&](REF key, REF val) -> BOOL {
    // Skips the pairs that earlier rounds visited: with rover at 3, trimming starts at the fourth
    // pair.
    if (visited++ < bc.rover) return false;
    bc.rover++;
    trim(key, val);
    return !over();
  });
  // The first walk reached the end and was not enough, so a second one starts from the beginning,
  // skipping nothing.
  if (over()) {
    RefTab::Pairs(bc.table, [&](REF key, REF val) -> BOOL {
      bc.rover++;
      trim(key, val);
      return !over();
    });
  }
  for (List::LIST l = emptied; l != nullptr; l = l->rest) RefTab::Delete(bc.table, l->first);
  // Once rover has passed the table's size, the next round starts again at the first pair.
  if (RefTab::GetSize(bc.table) < bc.rover) bc.rover = 0;
}

// An entry serves again when its transformation differs from m by little more than a translation;
// the caller makes up that shift. The entry is used after the lock is released, which works
// because removal leaves its maps alone.
BitsEntry *FindBitsAtTransformation(Imager::Object object, Transformation m) {
  ZM::MonitorGuard g(bitsLock);
  RefTab::FetchResult r = RefTab::Fetch(bitsCache.table, object);
  if (!r.found) return nullptr;
  for (BitsEntry *e = static_cast<BitsEntry *>(r.val); e != nullptr; e = e->next)
    if (e->valid && ImagerTransformation::CloseToTranslation(e->m, m, 2000.0f)) return e;
  return nullptr;
}

// Puts the entry at the head of its object's list. Lookup and insertion lock separately, so two
// processes may both render an object and insert an entry each. Trimming may drop the new entry at
// once, yet the caller can still draw from it.
void InsertBitsAtTransformation(BitsEntry *e) {
  ZM::MonitorGuard g(bitsLock);
  RefTab::FetchResult r = RefTab::Fetch(bitsCache.table, e->object);
  e->next = r.found ? static_cast<BitsEntry *>(r.val) : nullptr;
  RefTab::Store(bitsCache.table, e->object, e);
  bitsCache.entries++;
  bitsCache.words += e->size;
  if (bitsCache.entries > bitsCache.maxEntries || bitsCache.words > bitsCache.maxWords) EnforceLimits();
}

// Leaves the clip narrowed, so call it inside a save or on a context made for the purpose.
void DrawClipped(Imager::Context c, Imager::Object object) {
  Imager::ClipRectangle(c, object->clip, false);
  object->draw(object, c);
}

// The object drawn on white, under m, into a new map over box displaced by
// (10000, 10000).
SampleMap RenderOntoWhite(Imager::Object object, Transformation m, SFBox box) {
  // The displacement keeps negative device coordinates on the private device, which starts at 0: a
  // box from s = -300 begins at 9700.
  SFBox displaced{{box.min.s + 10000, box.min.f + 10000}, {box.max.s + 10000, box.max.f + 10000}};
  SampleMap bits = S::NewSampleMap(displaced, 1);
  // Zero is white here, so whatever the object does not paint stays white.
  S::Clear(bits);
  Imager::Context rc = NewRenderContext();
  SetBitmap(rc, bits);
  Imager::SetXY(rc, {0, 0});
  Imager::DoSaveAll(rc, [&] {
    // Must equal the displacement of the box above, and comes before m so that it acts in device
    // pixels.
    Imager::TranslateT(rc, {10000, 10000});
    Imager::ConcatT(rc, m);
    DrawClipped(rc, object);
  });
  // Detaches the map, so that a context kept by the object's draw procedure no longer paints into
  // the cached bits.
  SetBitmap(rc, nullptr);
  return bits;
}

// Replays an interactive object from the cache when it can, rendering it on the first use. Objects
// that are not interactive, too large or without a usable mask go to the default drawing.
void BitmapDrawObjectMultiColor(Imager::Context c, Imager::Object object, Vector2::VEC position,
                                BOOL interactive) {
  Imager::Rectangle moved{object->clip.x + position.x, object->clip.y + position.y, object->clip.w,
                          object->clip.h};
  ImagerBox::Box meet = ImagerBox::IntersectBox(ImagerBox::BoxFromRectangle(moved),
                                                ImagerBox::BoxFromRectangle(ImagerBackdoor::GetBounds(c)));
  // An object whose moved clip rectangle misses the context's bounds, or is empty, is neither
  // drawn nor cached.
  if (!(meet.xmin < meet.xmax && meet.ymin < meet.ymax)) return;
  BitmapDeviceData *data = D(ImagerRaster::GetDevice(c));
  // A gray transfer table belongs to this device, and the private rendering would not apply it, so
  // such devices use the default drawing.
  if (interactive && data->colorControl->table[ImagerDeviceColor::kBlackOrGray] == nullptr) {
    Transformation m = ImagerBackdoor::GetTransformation(c, ImagerBackdoor::CoordSys::client,
                                                         ImagerBackdoor::CoordSys::device);
    Imager::Rectangle r = ImagerTransformation::TransformRectangle(m, moved);
    // The limit is 512 x 512 pixels of area: 600 x 400 is cached, 600 x 500 is drawn directly.
    if (std::fabs(r.w * r.h) <= 262144.0f) {
      BitsEntry *e = FindBitsAtTransformation(object, m);
      if (e == nullptr) {
        SampleMap mask = ImagerMaskCapture::CaptureBitmap([&](Imager::Context cc) { DrawClipped(cc, object); },
                                                          m, false, nullptr);
        // A null or empty mask makes no entry; e stays null and the default drawing takes over.
        if (mask != nullptr && mask->box.min.s < mask->box.max.s && mask->box.min.f < mask->box.max.f) {
          e = ZM::New<BitsEntry>();
          e->object = object;
          e->m = ImagerTransformation::Copy(m);
          e->size = S::WordsForMap(SF::Size(mask->box), 1) + 10;
          e->valid = true;
          e->mask = mask;
          // Uses the mask's box, so that mask and bits cover the same pixels.
          e->bits = RenderOntoWhite(object, m, mask->box);
          // Inserted only when complete, since other processes can find the entry from here on.
          InsertBitsAtTransformation(e);
        }
      }
      if (e != nullptr) {
        Vector2::VEC offset = ImagerTransformation::TransformVec(m, position);
        // Adds how far the origin has moved since the entry was rendered: made at c = 100 and
        // drawn at c = 130, it shifts by 30.
        offset.x += m->c - e->m->c;
        offset.y += m->f - e->m->f;
        Imager::DoSave(c, [&] {
          // Switches to device coordinates, as the cached maps are already in device pixels and
          // must not be transformed again.
          ImagerBackdoor::SetT(c, ImagerBackdoor::GetTransformation(c, ImagerBackdoor::CoordSys::device,
                                                                    ImagerBackdoor::CoordSys::view));
          // White through the mask first wipes all the object covers, then black goes on through
          // the bits. The reverse order would erase the black.
          Imager::SetColor(c, ImagerColor::ColorFromGray(0.0f));
          Imager::MaskBitmap(c, e->mask, {0, 0}, 6, offset);
          Imager::SetColor(c, ImagerColor::ColorFromGray(1.0f));
          // Subtracting 10000 undoes the displacement made by RenderOntoWhite.
          Imager::MaskBitmap(c, e->bits, {0, 0}, 6, {offset.x - 10000.0f, offset.y - 10000.0f});
        });
        return;
      }
    }
  }
  ImagerPrivate::DefaultDrawObject(c, object, position, interactive);
}

// Runs once through the lazy start. The atoms are made before the parameters, the context class
// and the font cache settings that use them.
void Start() {
  static const CARD first[4] = {0x01DE, 0x823F, 0x9A45, 0x7BC6};
  static const CARD second[4] = {0x082A, 0xE4C6, 0x3B19, 0xD7F5};
  mod.bricks[0] = MakeBrick(first);
  mod.bricks[1] = MakeBrick(second);
  mod.grayPreference = ImagerColorPrivate::SpaceList({ImagerColor::kY});
  mod.stipple = Atom::MakeAtom(Rope::FromCString("Stipple"));
  mod.bitmapTile = Atom::MakeAtom(Rope::FromCString("BitmapTile"));
  mod.bitmapCache = Atom::MakeAtom(Rope::FromCString("Bitmap"));
  mod.tileTransformation = true;
  mod.interpolate = false;
  ParametersRep *p = ZM::New<ParametersRep>();
  p->fontCacheName = mod.bitmapCache;
  p->fontCacheSize = 4000;
  mod.parameters = p;

  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&BitmapSetColor>();
  k->SetHalftoneProperties = ZM::ProcOf<&BitmapSetHalftoneProperties>();
  k->MaskBoxes = ZM::ProcOf<&BitmapMaskBoxes>();
  k->MaskRegion = ZM::ProcOf<&BitmapMaskRegion>();
  k->MaskBitmap = ZM::ProcOf<&BitmapMaskBitmap>();
  k->MaskRawBitmaps = ZM::ProcOf<&BitmapMaskRawBitmaps>();
  k->DrawBitmap = ZM::ProcOf<&BitmapDrawBitmap>();
  k->MoveBox = ZM::ProcOf<&BitmapMoveBox>();
  k->SwitchBuffer = ZM::ProcOf<&BitmapSwitchBuffer>();
  k->GetBufferColorOperator = ZM::ProcOf<&BitmapGetBufferColorOperator>();
  k->AccessBuffer = ZM::ProcOf<&BitmapAccessBuffer>();
  mod.deviceClass = k;
  mod.contextClass = ImagerRaster::CreateClass(mod.bitmapCache);
  // Set on the class, so contexts made by Create, private rendering contexts included, draw
  // objects through the bits cache.
  mod.contextClass->DrawObject = &BitmapDrawObjectMultiColor;
  bitsCache.table = RefTab::Create(101, nullptr, nullptr);
  // Passing either limit starts trimming: 500 entries or 250000 words over all objects.
  bitsCache.maxEntries = 500;
  bitsCache.maxWords = 250000;

  ImagerMaskCache::ParametersValue pv = ImagerMaskCache::DefaultParameters();
  pv.sizeLimit = 4000;
  pv.makeCharMask = nullptr;
  pv.rasterCost[0] = 1.0f;
  pv.rasterCost[1] = 0.0f;
  pv.runsCost[0] = 2.0f;
  pv.runsCost[1] = 3.0f;
  pv.uncacheableCost[0] = 0.0f;
  pv.uncacheableCost[1] = 2000.0f;
  pv.spotSize = 1.0f;
  pv.sThicken = pv.fThicken = pv.sMinThickness = pv.fMinThickness = 0.0f;
  pv.sHalfbit = pv.fHalfbit = false;
  // Registered under the same name that Parameters gives as fontCacheName, so a Create with that
  // name gets a font cache with these settings.
  ImagerMaskCache::SetNamedCacheParameters(mod.bitmapCache, pv);
}
// Exported calls that may come first run Ensure themselves; those that take a bitmap context rely
// on Create having done so.
ZM::LazyStart start{&Start};

}  // namespace

ParametersRep *Parameters() {
  start.Ensure();
  return mod.parameters;
}

BitsCacheInfo GetBitsCacheInfo() {
  start.Ensure();
  ZM::MonitorGuard g(bitsLock);
  return {bitsCache.entries, bitsCache.words};
}

ImagerDevice::DeviceClass DeviceClass() {
  start.Ensure();
  return mod.deviceClass;
}

BrickRep DefaultBrick() {
  start.Ensure();
  return mod.bricks[1];
}

Imager::Context Create(SFVec deviceSize, ImagerTransformation::ScanMode scanMode,
                       Vector2::VEC surfaceUnitsPerInch, INT surfaceUnitsPerPixel, BOOL pixelUnits,
                       Atom::ATOM fontCacheName) {
  start.Ensure();
  if (deviceSize.s < 0 || deviceSize.f < 0) ZM_RaiseArithmeticFault();
  BitmapDeviceData *data = ZM::New<BitmapDeviceData>();
  data->constantValue = 1;
  data->sampleToDevice = ImagerTransformation::Scale(1.0f);
  REF fontCache = fontCacheName != nullptr ? ImagerMaskCache::GetNamedCache(fontCacheName) : nullptr;
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(mod.deviceClass, deviceSize.s, deviceSize.f, scanMode,
                                   surfaceUnitsPerInch, surfaceUnitsPerPixel, fontCache, nullptr, nullptr);
  Imager::Context c = ImagerRaster::Create(mod.contextClass, mod.deviceClass, parm, data, pixelUnits);
  data->brick = mod.bricks[1];
  // The colour control is found through the device, which exists only once the raster context has
  // been made.
  data->colorControl = ImagerDeviceColor::GetDeviceColorControl(ImagerRaster::GetDevice(c));
  // An empty clip box, so nothing is painted until SetBitmap supplies a box.
  ImagerRaster::SetDeviceClipBox(c, SFBox{{0, 0}, {0, 0}});
  return c;
}

// The clip box follows the bitmap's box, which keeps painting inside the map; null gives an empty
// box. The bitmap is held, not copied, so the caller sees the drawing in its own map.
void SetBitmap(Imager::Context context, SampleMap bitmap) {
  BitmapDeviceData *data = D(ImagerRaster::GetDevice(context));
  data->bitmap = bitmap;
  data->savedBitmap = nullptr;
  ImagerRaster::SetDeviceClipBox(context, bitmap != nullptr ? bitmap->box : SFBox{{0, 0}, {0, 0}});
}

SampleMap GetBitmap(Imager::Context context) { return D(ImagerRaster::GetDevice(context))->bitmap; }

// Has no effect on a context of another kind. On a bitmap context the current colour is made again
// with the new brick.
void SetBrick(Imager::Context context, const BrickRep &brick) {
  Device d = ImagerRaster::GetDevice(context);
  if (MaybeD(d) != nullptr) ChangeBrick(d, brick);
}

BrickRep GetBrick(Imager::Context context) {
  BitmapDeviceData *data = MaybeD(ImagerRaster::GetDevice(context));
  return data != nullptr ? data->brick : BrickRep{0, nullptr, 0};
}

void SetSeparation(Imager::Context context, REF separation) {
  BitmapDeviceData *data = MaybeD(ImagerRaster::GetDevice(context));
  if (data == nullptr) return;
  data->separation = separation;
  // Sets the current colour again, so that the device looks up or makes its source under the new
  // separation.
  Imager::SetColor(context, ImagerBackdoor::GetColor(context));
}

// Null means either that no separation is set or that the context is of another kind.
REF GetSeparation(Imager::Context context) {
  BitmapDeviceData *data = MaybeD(ImagerRaster::GetDevice(context));
  return data != nullptr ? data->separation : nullptr;
}

}  // namespace ImagerBitmapContext

void ZM_install_ImagerBitmapContextImpl() {
  ZM::DeclareProgram("ImagerBitmapContextImpl", {"ImagerBitmapContext"});
}
// Forces the start now; if an earlier call has already done it, nothing more is needed.
void ZM_run_ImagerBitmapContextImpl() { ImagerBitmapContext::start.Ensure(); }
