// The colour operators of the level 2 interpreter: the colour operator
// classes, the per-handle caches (standard pixel encodings, constant colours,
// operators), Decode arrays and decode maps, and the device families PS/Gray,
// PS/RGB and PS/CMYK.

#include "LangBasics.h"
#include "PS2ColorOps.h"

#include <cmath>
#include <cstring>

#include "Atom.h"
#include "IO.h"
#include "PS2GraphicsRaster.h"
#include "PS2Interpreter.h"
#include "ProcessProps.h"
#include "PS2Prelude.h"
#include "Real.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2ColorOpsPrivate {

using namespace PS2Prelude;
namespace ICP = ImagerColorPrivate;
using ImagerColor::ColorOperatorClass;
using ImagerColor::ColorPoint;
using ImagerColor::ColorSpace;
using ImagerColor::ColorSpaceList;
using ImagerColor::PixelProc;

namespace {

// Start fills these variables, down to cacheAtom, and the accessors further on call start.Ensure()
// before reading them. The Apply procedures read processCMYKSpace directly, which works because an
// operator gets its class through ColorClass, and that has already run Start.
ColorSpaceList yRGBOutputs;
ColorSpaceList cmykOutputs;
ColorSpace processCMYKSpace;
ColorOperatorClass classes[9];
REAL byteToReal[256];
SwitchesRep switches;
// Key of the ColorOpsCache chain on a handle's property list. GetColorOpsCache and DropCache must
// agree on it.
Atom::ATOM cacheAtom;

// These fill the push and pull places of the classes made in Start and raise on any call, so
// operators of those classes cannot be pushed or pulled.
ImagerColor::ColorOperator DummyPush(ColorOperatorClass, ImagerColor::Structure) { ZM_RaiseUnnamedError(); }
ImagerColor::Structure DummyPull(ImagerColor::ColorOperator) { ZM_RaiseUnnamedError(); }

REAL Clamp(REAL x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }
// Not below 0 nor above 1; a NaN becomes 0.

PSDeviceData DataOf(ColorOperator op) { return static_cast<PSDeviceData>(op->data); }

// The Apply procedures count on their input having gone through this map: gray and CMYK undo the
// inversion it carries, and the data's scale brings its entries to 0..1.
PixelEncoding GetPixelEncodingPS(ColorOperator op) { return DataOf(op)->map; }

// Passes a point on to the substitute operator's class, the pixels scaled.
void ApplySubstitute(PSDeviceData d, PixelProc input, ColorSpace space, ColorPoint out) {
  // The substitute is fed values in 0..1. A value operator has scale 1/1000, so an input of 250 is
  // passed on as 0.25; scale 1 means the map's entries are normalized already and input can go
  // through without a wrapper.
  ColorOperator s = d->subst;
  if (d->scale == 1.0f) {
    s->class_->apply(s, input, space, out);
    return;
  }
  REAL scale = d->scale;
  // The lambda holds input and scale by reference, so it is good only for the length of this call.
  s->class_->apply(s, [&](INT i) { return input(i) * scale; }, space, out);
}

void ApplyPSGray(ColorOperator op, PixelProc input, ColorSpace space, ColorPoint out) {
  PSDeviceData d = DataOf(op);
  if (d->subst != nullptr) return ApplySubstitute(d, input, space, out);
  // The gray map is inverted, so the input measures darkness. Gray 0.25 is stored as pixel 250,
  // the map turns that into 750, and scale 1/1000 gives dark 0.75: Y comes out as 0.25 and K as
  // 191.25.
  REAL dark = input(0) * d->scale;
  // The space alone does not decide; the count must fit too. Y and RGB results lie in 0..1, while
  // the process CMYK space takes 0..255, hence the factor 255 in that branch.
  if (space == ImagerColor::kY && out->count == 1) {
    (*out)[0] = Clamp(1.0f - dark);
  } else if (space == ImagerColor::kRGB && out->count == 3) {
    (*out)[0] = (*out)[1] = (*out)[2] = Clamp(1.0f - dark);
  } else if (space == processCMYKSpace && out->count == 4) {
    (*out)[0] = (*out)[1] = (*out)[2] = 0.0f;
    (*out)[3] = Clamp(dark) * 255.0f;
  } else {
    // Reached for an unknown space and also for a known one with the wrong count, before anything
    // has been written to out.
    ZM_RaiseUnnamedError();
  }
}

void ApplyPSRGB(ColorOperator op, PixelProc input, ColorSpace space, ColorPoint out) {
  PSDeviceData d = DataOf(op);
  if (d->subst != nullptr) return ApplySubstitute(d, input, space, out);
  // The three inputs are still unscaled here. The branches multiply by scale themselves, and the
  // luminance branch does so once, after the weighted sum.
  REAL r = input(0), g = input(1), b = input(2);
  // There is no CMYK branch: an RGB operator reaches that space only through a substitute, which
  // has returned above. The weights for Y add up to 1, so equal components keep their value.
  if (space == ImagerColor::kRGB && out->count == 3) {
    (*out)[0] = Clamp(r * d->scale);
    (*out)[1] = Clamp(g * d->scale);
    (*out)[2] = Clamp(b * d->scale);
  } else if (space == ImagerColor::kY && out->count == 1) {
    (*out)[0] = Clamp((0.3f * r + 0.59f * g + 0.11f * b) * d->scale);
  } else {
    ZM_RaiseUnnamedError();
  }
}

void ApplyPSCMYK(ColorOperator op, PixelProc input, ColorSpace space, ColorPoint out) {
  PSDeviceData d = DataOf(op);
  // The CMYK map is inverted, so subtracting from 1 recovers the ink amount. Cyan 0.2 is pixel
  // 200, mapped to 800, and 1 - 0.8 gives 0.2 again.
  REAL c = 1.0f - input(0) * d->scale, m = 1.0f - input(1) * d->scale, y = 1.0f - input(2) * d->scale,
       k = 1.0f - input(3) * d->scale;
  // Black is added to each ink before the sum is taken from 1, so heavy coverage goes below 0 and
  // is clamped. With c 0.5 and k 0.25, red is 0.25; with c 0.5 and k 0.75 it is 0.
  if (space == ImagerColor::kY && out->count == 1) {
    (*out)[0] = Clamp(1.0f - (0.3f * c + 0.59f * m + 0.11f * y + k));
  } else if (space == ImagerColor::kRGB && out->count == 3) {
    (*out)[0] = Clamp(1.0f - (c + k));
    (*out)[1] = Clamp(1.0f - (m + k));
    (*out)[2] = Clamp(1.0f - (y + k));
  } else if (space == processCMYKSpace && out->count == 4) {
    (*out)[0] = Clamp(c) * 255.0f;
    (*out)[1] = Clamp(m) * 255.0f;
    (*out)[2] = Clamp(y) * 255.0f;
    (*out)[3] = Clamp(k) * 255.0f;
  } else {
    ZM_RaiseUnnamedError();
  }
}

// The references are cast without a check, so both must come from operators whose class uses
// PSDeviceData. Maps are compared through PixelEncodingEqual, so separately built ones can match.
BOOL DataEqualPS(REF a, REF b) {
  auto *x = static_cast<PSDeviceData>(a);
  auto *y = static_cast<PSDeviceData>(b);
  return x->scale == y->scale && ICP::PixelEncodingEqual(x->map, y->map);
}


// Takes the first space in the list that is neither Y nor RGB as the process CMYK space. It reads
// cmykOutputs, so Start must have set that first; a list without such a space raises.
ColorSpace CheckCMYKSpace() {
  for (ColorSpaceList l = cmykOutputs; l != nullptr; l = l->rest)
    if (l->first != ImagerColor::kY && l->first != ImagerColor::kRGB) return l->first;
  ZM_RaiseUnnamedError();
}

// Runs through the LazyStart object below. The order inside matters: the output lists and
// processCMYKSpace come first because the class definitions use the lists.
void Start() {
  yRGBOutputs = ICP::SpaceList({ImagerColor::kY, ImagerColor::kRGB});
  cmykOutputs = ImagerColor::NewColorOperatorCMYK(1000)->class_->supportedOutputs;
  processCMYKSpace = CheckCMYKSpace();
  // The device flag picks the encoding and equality procedures to go with the data type:
  // PSDeviceData for the device classes, the CIE data for the others. A wrong flag would make them
  // cast the data to the wrong type.
  auto make = [](const char *name, bool device, ColorSpaceList outputs, auto apply) {
    return ICP::NewColorOperatorClass(Rope::FromCString(name), &DummyPush, &DummyPull,
                                      device ? &GetPixelEncodingPS : &CIEClassPixelEncoding, apply,
                                      device ? &DataEqualPS : &CIEClassDataEqual, outputs);
  };
  // The class names carry meaning. ClassifyOp in PS2ColorOpsSpecial.cpp recognises a base operator
  // by the prefixes PS/Gray, PS/RGB and PS/CMYK, so a renamed class would have its Indexed and
  // Separation values converted wrongly.
  classes[kGrayClass] = make("PS/Gray", true, cmykOutputs, &ApplyPSGray);
  classes[kGraySubst3Class] = make("PS/Gray", true, yRGBOutputs, &ApplyPSGray);
  classes[kGraySubst4Class] = make("PS/Gray", true, cmykOutputs, &ApplyPSGray);
  classes[kRGBClass] = make("PS/RGB", true, yRGBOutputs, &ApplyPSRGB);
  classes[kRGBSubst3Class] = make("PS/RGB+subst3", true, yRGBOutputs, &ApplyPSRGB);
  // ApplyPSRGB cannot produce CMYK itself, so this class may list those outputs only because
  // NewDeviceOperator uses it solely for data whose subst it has just set.
  classes[kRGBSubst4Class] = make("PS/RGB+subst4", true, cmykOutputs, &ApplyPSRGB);
  classes[kCMYKClass] = make("PS/CMYK", true, cmykOutputs, &ApplyPSCMYK);
  classes[kCIE3Class] = make("PS/CIE/3", false, yRGBOutputs, &CIEClassApply);
  classes[kCIE4Class] = make("PS/CIE/4", false, cmykOutputs, &CIEClassApply);
  // A table of k / 255, so 51 gives 0.2 and 255 gives 1. The Indexed code reads palette bytes
  // through it and the Separation code takes its tint steps from it.
  for (int k = 0; k < 256; k++) byteToReal[k] = static_cast<REAL>(k) / 255.0f;
  Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("PS2ColorOps"));
  // The same cell goes to SystemSwitch::Define and into switches. Users dereference it at the time
  // of use, so a changed value is seen without running Start again.
  auto define = [&](BOOL *&cell, const char *name, BOOL value, const char *doc) {
    cell = ZM::New<BOOL>(value);
    SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString(name)), cell, Rope::FromCString(doc));
  };
  define(switches.debugSep, "debugSep", false, "debugSep");
  define(switches.allowSubst, "allowSubst", true, "allowSubst");
  define(switches.useGrayLinear, "useGrayLinear", false, "useGrayLinear");
  define(switches.debugColorRendering, "debugColorRendering", false, "emit extra debug during ColorRendering");
  define(switches.debugDeviceGray, "debugDeviceGray", false, "emit extra debug during DeviceGray");
  define(switches.useTetra, "useTetra", true, "use tetrahedral interpolation for rendering");
  cacheAtom = Atom::MakeAtom(Rope::FromCString("ColorOpsCache"));
}
ZM::LazyStart start{&Start};

// Accepts integers and reals. The code after the type test relies on TypeCheck not returning,
// since RealValue is meant for reals only.
REAL NumberAt(PS2Object array, CARD i) {
  PS2Object o = PI::ArrayGet(array, i);
  CARD t = TypeOf(o);
  if (t == integerType) return static_cast<REAL>(IntValue(o));
  if (t != realType) PI::TypeCheck();
  return RealValue(o);
}

constexpr auto Text = &LangBasics::TextFromChars;

ColorOpsCache NewCache() {
  ColorOpsCache c = ZM::New<ColorOpsCacheRep>();
  return c;
}

}  // namespace

// ---- module data ----

ImagerColor::ColorOperatorClass ColorClass(INT which) {
  start.Ensure();
  // kCIE4Class serves as the highest index into classes. A class constant added above it needs
  // both this bound and the array size changed.
  if (which < 0 || which > kCIE4Class) ZM_RaiseBoundsFault();
  return classes[which];
}
ColorSpaceList YRGBOutputs() {
  start.Ensure();
  return yRGBOutputs;
}
ColorSpaceList CMYKOutputs() {
  start.Ensure();
  return cmykOutputs;
}
ColorSpace ProcessCMYKSpace() {
  start.Ensure();
  return processCMYKSpace;
}
const REAL *ByteToReal() {
  start.Ensure();
  return byteToReal;
}
const SwitchesRep &Switches() {
  start.Ensure();
  return switches;
}

ColorOperator UncachedNewColorOperator(BOOL chromatic, INT samplesPerPixelIn, ColorOperatorClass klass, REF data) {
  return ZM::New<ImagerColor::ColorOperatorRep>(ImagerColor::ColorOperatorRep{chromatic, samplesPerPixelIn, klass, data, nullptr});
}

// n is the highest sample, not the count: the table gets n + 1 entries and stores that number, so
// n 255 gives 256 entries with indices 0 to 255. The callers fill in the entries.
SampleEncoding NewSampling(INT n) {
  return ZM::New<ImagerColor::SampleEncodingRep>(
      ImagerColor::SampleEncodingRep{n + 1, ZM::NewUntraced<REAL>(static_cast<size_t>(n) + 1)});
}

// Callers have no return after calling this, so PI::InternalFailure must not come back. The
// message is printed only if the StdOut property holds a stream; a null message goes straight to
// the failure.
[[noreturn]] void Crash(const char *message) {
  if (message != nullptr) {
    REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
    if (ZM::IsType<IO::StreamRep>(v)) {
      auto *out = static_cast<IO::STREAM>(v);
      IO::PutRope(out, Rope::FromCString("** PS2ColorOps.Crash["));
      IO::PutRope(out, Rope::FromCString(message));
      IO::PutRope(out, Rope::FromCString("]\n"));
    }
  }
  PI::InternalFailure();
}

// Yields a nil object when there is no root, no system dictionary or no $ColorTablesDict of
// dictionary type, so callers have to test the result with IsNil and check its type.
PS2Object FromSpecialDict(PS2Root root, const char *key) {
  if (root == nullptr || IsNil(root->systemDict)) return PS2Object{};
  PS2Object d = PI::DictGetTextNoError(root->systemDict, Text("$ColorTablesDict"));
  if (IsNil(d) || TypeOf(d) != dictType) return PS2Object{};
  return PI::DictGetTextNoError(d, Text(key));
}

// ---- the caches ----

ColorOpsCache GetColorOpsCache(GraphicsHandle h) {
  // Finds the cache that fits the graphics state's rendering data and transfer settings, or builds
  // one and puts it at the head of the chain. Caches in one chain share the same colorRendering
  // and differ in the transfer fields, so switching back to an earlier transfer finds its cache
  // again.
  start.Ensure();
  PS2Graphics::GStateRep *s = h->state;
  REF R = s->colorRenderingData;
  BOOL T = s->transferRelative;
  REF E = s->transferEncoding;
  auto list = static_cast<Atom::PropList>(h->props);
  REF found = Atom::GetPropFromList(list, cacheAtom);
  ColorOpsCache head = ZM::IsType<ColorOpsCacheRep>(found) ? static_cast<ColorOpsCache>(found) : nullptr;
  BOOL stale = false;
  for (ColorOpsCache c = head; c != nullptr; c = c->next) {
    // One cache with other rendering data condemns the whole chain, since the members agree on it.
    // The chain is unlinked only at the end, because head still supplies values for the new cache.
    if (c->colorRendering != R) {
      stale = true;
      break;
    }
    if (c->transferRelative == T && c->transferEncoding == E) return c;
  }
  ColorOpsCache c = NewCache();
  c->next = head;
  c->transferRelative = T;
  c->transferEncoding = E;
  c->colorRendering = R;
  // ColorFromPSRGB and ColorFromPSCMYK crash without a value operator, so these three are carried
  // over even when the chain is stale. The byte operators and the operator table are not carried
  // over and fill up again.
  if (head != nullptr) {
    c->rgbValueOp = head->rgbValueOp;
    c->cmykValueOp = head->cmykValueOp;
    c->grayValueOp = head->grayValueOp;
  }
  h->props = Atom::PutPropOnList(list, cacheAtom, c);
  // firstReplaceable reaches kFixedEncodings only when a cache is complete. The new cache is put
  // on the property list before it is filled, so a head whose building was broken off can be met
  // here; it is not copied from, and the standard maps are made afresh.
  if (head != nullptr && head->firstReplaceable == kFixedEncodings) {
    for (INT i = 0; i < kFixedEncodings; i++) c->encodings[i] = head->encodings[i];
    // The encoding entries are shared by reference and keep their stamps, so the clock must come
    // along; starting from 0, new stamps would look older than the copied ones.
    c->encodingClock = head->encodingClock;
    c->decodeMaps = head->decodeMaps;
    c->cieOperators = head->cieOperators;
    c->realDecoders = head->realDecoders;
    c->pqrTransforms = head->pqrTransforms;
    c->indexedTable = head->indexedTable;
    c->separationTable = head->separationTable;
    c->colorTable = head->colorTable;
    c->encodingsEntered = kFixedEncodings;
  } else {
    // Lets EnterEncoding use the slots from 0 upwards, so the standard maps land at the front.
    // Raising firstReplaceable afterwards keeps them from being replaced.
    c->firstReplaceable = 0;
    (void)GetPixelEncoding(c, 3, 255, true, false);
    (void)GetPixelEncoding(c, 4, 255, true, true);
    (void)GetPixelEncoding(c, 3, 1000, true, false);
    (void)GetPixelEncoding(c, 4, 1000, true, true);
    c->colorTable = ZM::New<ColorTableRep>();
  }
  c->firstReplaceable = kFixedEncodings;
  // Example: caches for transfers A and B share rendering data R1. When the state changes to R2,
  // the new cache is linked to nothing and both old ones drop out; going back to R1 builds a new
  // cache.
  if (stale) c->next = nullptr;
  return c;
}

// With the property null, the next GetColorOpsCache finds no head and starts from the standard
// maps. The value operators go as well, so ColorFromPSRGB and ColorFromPSCMYK need an operator
// made with b 0 before they work again.
void DropCache(GraphicsHandle h) {
  start.Ensure();
  h->props = Atom::PutPropOnList(static_cast<Atom::PropList>(h->props), cacheAtom, nullptr);
}

ColorOperator GetCurrentColorOperator(GraphicsHandle h, INT family) {
  PS2Graphics::GStateRep *s = h->state;
  if (s->colorOperator == nullptr) Crash("no color op");
  // In a Pattern space the operator is returned whatever family was asked for; otherwise the
  // family has to match exactly.
  if (s->colorSpaceFamily == PS2Graphics::kPattern || s->colorSpaceFamily == family) return s->colorOperator;
  Crash("bad color space");
}

// ---- encodings ----

namespace {
// Gives the entry the newest stamp. When the clock stands at its maximum the stamps are halved
// first; without that the clock would wrap to 0 and the entry just used would look the oldest.
void Stamp(ColorOpsCache cache, EncodingEntry e) {
  if (cache->encodingClock == 0xFFFFFFFFu) AgeEncodings(cache);
  cache->encodingClock++;
  e->stamp = cache->encodingClock;
}
}  // namespace

// A hit renews the stamp, so EnterEncoding replaces the map that has gone unused longest. Both
// flags belong to the key because they change the entries for the same n.
PixelEncoding ProbeEncoding(ColorOpsCache cache, CARD channels, INT n, BOOL normalized, BOOL inverted) {
  REAL max = static_cast<REAL>(n);
  for (EncodingEntry e : cache->encodings) {
    if (e == nullptr) continue;
    if (e->channels == channels && e->maxSample == max && e->normalized == normalized && e->inverted == inverted) {
      Stamp(cache, e);
      return e->map;
    }
  }
  return nullptr;
}

// Takes the first free replaceable slot, and failing that the one with the smallest stamp, the
// lower slot winning a tie. The second loop can dereference the entries because the first found
// none empty.
void EnterEncoding(ColorOpsCache cache, EncodingEntry entry) {
  INT slot = -1;
  for (INT i = cache->firstReplaceable; i < kEncodingSlots; i++)
    if (cache->encodings[i] == nullptr) {
      slot = i;
      break;
    }
  if (slot < 0) {
    slot = cache->firstReplaceable;
    for (INT i = cache->firstReplaceable + 1; i < kEncodingSlots; i++)
      if (cache->encodings[i]->stamp < cache->encodings[slot]->stamp) slot = i;
  }
  cache->encodings[slot] = entry;
  cache->encodingsEntered++;
  Stamp(cache, entry);
}

// Halving keeps the order of the stamps, though neighbours may become equal: 6 and 7 both turn
// into 3. The clock is halved too, so it stays at or above the stamps.
void AgeEncodings(ColorOpsCache cache) {
  for (EncodingEntry e : cache->encodings)
    if (e != nullptr) e->stamp >>= 1;
  cache->encodingClock >>= 1;
}

// Without a cache the map is built and handed over unshared. n must be at least 1, as it divides.
PixelEncoding GetPixelEncoding(ColorOpsCache cache, CARD channels, INT n, BOOL normalized, BOOL inverted) {
  if (cache != nullptr) {
    PixelEncoding hit = ProbeEncoding(cache, channels, n, normalized, inverted);
    if (hit != nullptr) return hit;
  }
  REAL top = normalized ? 1.0f : static_cast<REAL>(n);
  REAL step = top / static_cast<REAL>(n);
  SampleEncoding s = NewSampling(n);
  // Normalized and inverted with n 255, entry 0 is 1 and entry 255 is 0. Not normalized with n
  // 1000 the step is 1, so the inverted entry 250 is 750.
  for (INT j = 0; j <= n; j++) s->entry[inverted ? n - j : j] = step * static_cast<REAL>(j);
  auto *channel = static_cast<SampleEncoding *>(
      ZM_NewObject(sizeof(SampleEncoding) * channels, ZM::TypeOf<ImagerColor::SampleEncodingRep *>()));
  // The channels share one sampling, and the cache may hand the map to several operators, so its
  // entries must not be changed afterwards.
  for (CARD i = 0; i < channels; i++) channel[i] = s;
  PixelEncoding map = ZM::New<ImagerColor::PixelEncodingRep>(ImagerColor::PixelEncodingRep{static_cast<INT>(channels), channel});
  if (cache != nullptr) {
    EncodingEntry e = ZM::New<EncodingEntryRep>(
        EncodingEntryRep{map, channels, static_cast<REAL>(n), 0, normalized, inverted});
    EnterEncoding(cache, e);
  }
  return map;
}

// ---- colours and operators ----

ColorEntry *FindColor(ColorOpsCache cache, ColorOperator op, const REAL v[4]) {
  ColorEntry *t = cache->colorTable->entries;
  for (INT i = 0; i < kColorEntries; i++) {
    ColorEntry &e = t[i];
    // An empty entry has a null op and must not match a null argument. The values are compared
    // exactly and all four count, so families with fewer components have to pad with the same 0
    // each time.
    if (e.op == op && e.op != nullptr && e.values[0] == v[0] && e.values[1] == v[1] && e.values[2] == v[2] &&
        e.values[3] == v[3])
      return &e;
  }
  return nullptr;
}

Color ProbeColor(ColorOpsCache cache, ColorOperator op, const REAL v[4]) {
  cache->colorProbes++;
  ColorEntry *e = FindColor(cache, op, v);
  return e != nullptr ? e->color : nullptr;
}

// Newest first: the entries move down by one and the last falls out. A hit does not move its
// entry, so age since entry decides what is lost. Duplicates are not looked for; callers probe
// first.
void EnterColor(ColorOpsCache cache, ColorOperator op, Color color, const REAL v[4]) {
  ColorEntry *t = cache->colorTable->entries;
  for (INT i = kColorEntries - 1; i > 0; i--) t[i] = t[i - 1];
  cache->colorEnters++;
  t[0] = ColorEntry{op, color, {v[0], v[1], v[2], v[3]}, nullptr};
}

// Maps are compared by address, so a hit needs the very map that was entered. The substituting
// flag is part of the key because an operator made during substitution has no substitute of its
// own and must not be returned in the normal case.
ColorOperator ProbeColorOper(ColorOpsCache cache, INT kind, INT scaleDivisor, PixelEncoding map) {
  cache->operatorProbes++;
  for (const OperatorEntry &e : cache->operatorTable)
    if (e.op != nullptr && e.kind == kind && e.scaleDivisor == scaleDivisor && e.map == map &&
        e.substituting == cache->substituting)
      return e.op;
  return nullptr;
}

void EnterColorOper(ColorOpsCache cache, INT kind, INT scaleDivisor, PixelEncoding map, ColorOperator op) {
  OperatorEntry *t = cache->operatorTable;
  for (INT i = kOperatorEntries - 1; i > 0; i--) t[i] = t[i - 1];
  cache->operatorEnters++;
  t[0] = OperatorEntry{kind, cache->substituting, scaleDivisor, map, op};
}

// ---- Decode arrays and decode maps ----

PS2Object CheckDecode(PS2Object decode, CARD channels) {
  if (IsNil(decode)) return decode;
  CARD t = TypeOf(decode);
  if (t != arrayType && t != packedArrayType) PI::TypeCheck();
  if (Length(decode) != 2 * channels) PI::RangeCheck();
  BOOL changes = false;
  // The loop goes on after a change is found, so that the remaining elements still have their
  // types checked.
  for (CARD i = 0; i < channels; i++) {
    REAL lo = NumberAt(decode, 2 * i), hi = NumberAt(decode, 2 * i + 1);
    if (lo > 0.0f || hi < 1.0f) changes = true;
  }
  return changes ? decode : PS2Object{};
}

// Gives the decoded sample on the scale 0..n, not 0..1, ready to be rounded to a table index. With
// n 255 and [1 0], sample 55 becomes 200.
REAL DeviceColorDecode(INT j, INT i, INT n, PS2Object decode) {
  if (IsNil(decode)) return static_cast<REAL>(j);
  REAL lo = Clamp(NumberAt(decode, 2 * static_cast<CARD>(i)));
  REAL hi = Clamp(NumberAt(decode, 2 * static_cast<CARD>(i) + 1));
  return lo * static_cast<REAL>(n) + static_cast<REAL>(j) * (hi - lo);
}

namespace {
BOOL ValidSampleBits(INT b) { return b == 1 || b == 2 || b == 4 || b == 8 || b == 12 || b == 16; }
PixelEncoding NewPixelEncoding(CARD channels) {
  auto *channel = static_cast<SampleEncoding *>(
      ZM_NewObject(sizeof(SampleEncoding) * channels, ZM::TypeOf<ImagerColor::SampleEncodingRep *>()));
  return ZM::New<ImagerColor::PixelEncodingRep>(ImagerColor::PixelEncodingRep{static_cast<INT>(channels), channel});
}
}  // namespace

// b must be a real sample size here; the b 0 of the value operators is refused. With a nil decode
// the shared cached map itself is returned, so the caller must not write to it.
PixelEncoding CreateMap(ColorOpsCache cache, CARD channels, INT b, PS2Object decode, BOOL inverted) {
  if (!ValidSampleBits(b)) PI::RangeCheck();
  INT n = (1 << b) - 1;
  PixelEncoding e = GetPixelEncoding(cache, channels, n, true, inverted);
  if (IsNil(decode)) return e;
  PixelEncoding m = NewPixelEncoding(channels);
  for (CARD i = 0; i < channels; i++) {
    SampleEncoding s = NewSampling(n);
    const REAL *src = e->channel[i]->entry;
    for (INT j = 0; j <= n; j++) {
      // Adding 0.5 before the cast rounds to the nearest index, and the limits keep it within
      // 0..n. For 8-bit inverted gray with [1 0], sample 55 gives 200.5, index 200, and so the
      // entry 55/255.
      REAL d = DeviceColorDecode(j, static_cast<INT>(i), n, decode) + 0.5f;
      INT k = d >= static_cast<REAL>(n) ? n : d <= 0.0f ? 0 : static_cast<INT>(d);
      s->entry[j] = src[k];
    }
    m->channel[i] = s;
  }
  return m;
}

// Unlike CreateMap, this stores the decoded numbers themselves, without clamping or inversion.
// With b 2 and [-1 2], n is 3 and the entries are -1, 0, 1 and 2.
PixelEncoding CreateDecodeMap(ColorOpsCache cache, CARD channels, INT b, PS2Object decode) {
  if (!IsNil(decode)) {
    CARD t = TypeOf(decode);
    if (t != arrayType && t != packedArrayType) PI::TypeCheck();
    if (Length(decode) != 2 * channels) PI::RangeCheck();
  }
  if (!ValidSampleBits(b)) PI::RangeCheck();
  INT n = (1 << b) - 1;
  PixelEncoding m = NewPixelEncoding(channels);
  for (CARD i = 0; i < channels; i++) {
    REAL lo = 0.0f, hi = 1.0f;
    if (!IsNil(decode)) {
      lo = NumberAt(decode, 2 * i);
      hi = NumberAt(decode, 2 * i + 1);
    }
    SampleEncoding s = NewSampling(n);
    for (INT j = 0; j <= n; j++) s->entry[j] = lo + (hi - lo) / static_cast<REAL>(n) * static_cast<REAL>(j);
    m->channel[i] = s;
  }
  if (cache == nullptr) return m;
  // An equal map already on the list is returned in place of the new one, so equal Decode arrays
  // give the same address within a cache. The list gains one element for each distinct map.
  for (DecodeMapList l = cache->decodeMaps; l != nullptr; l = l->rest)
    if (EqualPixelEncoding(l->map, m)) return l->map;
  cache->decodeMaps = ZM::New<DecodeMapListRep>(DecodeMapListRep{m, cache->decodeMaps});
  return m;
}

// Entries are compared exactly, with no tolerance, which suits tables computed the same way from
// the same numbers.
BOOL EqualSampleEncoding(SampleEncoding a, SampleEncoding b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->n != b->n) return false;
  for (INT i = 0; i < a->n; i++)
    if (a->entry[i] != b->entry[i]) return false;
  return true;
}

BOOL EqualPixelEncoding(PixelEncoding a, PixelEncoding b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->n != b->n) return false;
  for (INT i = 0; i < a->n; i++)
    if (!EqualSampleEncoding(a->channel[i], b->channel[i])) return false;
  return true;
}

// Interpolates linearly in a table spread evenly over lo..hi; a null table means the identity,
// limited to the range. With entries 0, 10, 40 over 0..1, x 0.75 gives h 1.5, k 1 and the result
// 25.
REAL SampleLookup(SampleEncoding e, REAL x, REAL lo, REAL hi) {
  if (e == nullptr) return x < lo ? lo : x > hi ? hi : x;
  INT m = e->n;
  if (x <= lo) return e->entry[0];
  if (x >= hi) return e->entry[m - 1];
  // Past the two returns an ordinary x lies strictly between lo and hi, so the divisor is not
  // zero.
  REAL h = (x - lo) * static_cast<REAL>(m - 1) / (hi - lo);
  INT k = static_cast<INT>(std::floor(h));
  if (k < 0) k = 0;
  if (k > m - 1) k = m - 1;
  REAL r = e->entry[k];
  if (k < m - 1) r += (h - static_cast<REAL>(k)) * (e->entry[k + 1] - e->entry[k]);
  return r;
}

}  // namespace PS2ColorOpsPrivate

// ---- the device families ----

namespace PS2ColorOps {

using namespace PS2ColorOpsPrivate;
namespace PI = PS2Interpreter;

namespace {

// The test is written as x >= 0 so that a NaN fails it and becomes 0.
REAL Clamp01Value(REAL x) { return x >= 0.0f ? (x > 1.0f ? 1.0f : x) : 0.0f; }

// What sets the device families apart for NewDeviceOperator. The member pointers name the two
// cache fields where the plain operators for b 0 and b 8 are kept.
struct Family {
  INT kind;
  CARD channels;
  BOOL inverted;
  BOOL chromatic;
  INT klass;
  ColorOperator ColorOpsCacheRep::*valueOp;
  ColorOperator ColorOpsCacheRep::*byteOp;
};
// Gray and RGB share kind 1, which admits them to substitution. In the operator table they are
// still told apart, since their maps have different channel counts and so different addresses.
constexpr Family kGray{1, 1, true, false, kGrayClass, &ColorOpsCacheRep::grayValueOp, &ColorOpsCacheRep::grayByteOp};
constexpr Family kRGB{1, 3, false, true, kRGBClass, &ColorOpsCacheRep::rgbValueOp, &ColorOpsCacheRep::rgbByteOp};
constexpr Family kCMYK{2, 4, true, true, kCMYKClass, &ColorOpsCacheRep::cmykValueOp, &ColorOpsCacheRep::cmykByteOp};

ColorOperator NewDeviceOperator(const Family &f, PS2Root root, ColorOpsCache cache, INT b, PS2Object decode) {
  decode = CheckDecode(decode, f.channels);
  BOOL plain = decode.header == 0;
  // Only an operator without a Decode array may take the fixed cache fields. A gray or RGB one
  // made while a substitute is being built is left out as well, because it lacks the substitution.
  BOOL keep = plain && (f.kind == 2 || !cache->substituting);
  // These returns come before the switch and the dictionary are looked at, so a change to either
  // shows only once the cache has been dropped.
  if (keep && b == 0 && cache->*f.valueOp != nullptr) return cache->*f.valueOp;
  if (keep && b == 8 && cache->*f.byteOp != nullptr) return cache->*f.byteOp;
  // b 0 stands for colour values given as numbers: pixels 0..1000 with divisor 1000. Sampled
  // images use normalized maps and divisor 1.
  PixelEncoding map = b == 0 ? GetPixelEncoding(cache, f.channels, 1000, false, f.inverted)
                             : CreateMap(cache, f.channels, b, decode, f.inverted);
  INT divisor = b == 0 ? 1000 : 1;
  if (ColorOperator hit = ProbeColorOper(cache, f.kind, divisor, map)) return hit;
  PSDeviceData data = ZM::New<PSDeviceDataRep>(PSDeviceDataRep{1.0f / static_cast<REAL>(divisor), map, nullptr});
  INT klass = f.klass;
  // Gray and RGB may be rendered through a CIE-based substitute space that
  // $ColorTablesDict names.
  if (f.kind == 1 && !cache->substituting && *Switches().allowSubst) {
    BOOL rgb = f.channels == 3;
    PS2Object dict = FromSpecialDict(root, rgb ? "SubstRGB" : "SubstGray");
    if (!IsNil(dict) && TypeOf(dict) == dictType) {
      INT dim = GetDstDim(root->gh);
      // NewColorOperatorCIE may ask for device operators again; the flag stops them from seeking a
      // substitute in turn. The Cleanup resets it even if the call raises, and the block ends
      // before EnterColorOper records the flag.
      cache->substituting = true;
      {
        ZM::Cleanup reset([&] { cache->substituting = false; });
        data->subst = NewColorOperatorCIE(root, dict, rgb, b, decode);
      }
      // Three destination components select the class with Y and RGB outputs, any other number the
      // one with the CMYK outputs.
      klass = rgb ? (dim == 3 ? kRGBSubst3Class : kRGBSubst4Class) : (dim == 3 ? kGraySubst3Class : kGraySubst4Class);
    }
  }
  ColorOperator op = UncachedNewColorOperator(f.chromatic, static_cast<INT>(f.channels), ColorClass(klass), data);
  EnterColorOper(cache, f.kind, divisor, map, op);
  if (keep && b == 0) cache->*f.valueOp = op;
  if (keep && b == 8) cache->*f.byteOp = op;
  return op;
}

// Pixels are whole steps 0..1000, so 0.25 becomes 250 and 1.2 is limited to 1000. The operator
// must therefore be a value operator, made with b 0.
Color MakeColor(ColorOperator op, INT n, const REAL *values) {
  auto *c = ZM::New<ImagerColor::OpConstantColorRep>();
  c->tag = ImagerColor::ColorTag::constant;
  c->ctag = ImagerColor::ConstantTag::op;
  c->colorOperator = op;
  c->n = n;
  c->pixel = ZM::NewUntraced<REAL>(static_cast<size_t>(n));
  for (INT i = 0; i < n; i++) c->pixel[i] = std::floor(Clamp01Value(values[i]) * 1000.0f + 0.5f);
  return c;
}

}  // namespace

ColorOperator NewColorOperatorPSGray(PS2Root root, INT b, PS2Object decode) {
  // Gray alone can be made without an interpreter, for ColorFromPSGray. There is then no cache and
  // no substitution, and sample depths or Decode arrays are refused.
  if (root == nullptr || root->gh == nullptr) {
    if (b != 0 || decode.header != 0) ZM_RaiseUnnamedError();
    PixelEncoding map = GetPixelEncoding(nullptr, 1, 1000, false, true);
    PSDeviceData data = ZM::New<PSDeviceDataRep>(PSDeviceDataRep{1.0f / 1000.0f, map, nullptr});
    return UncachedNewColorOperator(false, 1, ColorClass(kGrayClass), data);
  }
  return NewDeviceOperator(kGray, root, GetColorOpsCache(root->gh), b, decode);
}

ColorOperator NewColorOperatorPSRGB(PS2Root root, INT b, PS2Object decode) {
  if (root == nullptr || root->gh == nullptr) Crash("NewColorOperatorPSRGB, no interpreter");
  return NewDeviceOperator(kRGB, root, GetColorOpsCache(root->gh), b, decode);
}

ColorOperator NewColorOperatorPSCMYK(PS2Root root, INT b, PS2Object decode) {
  if (root == nullptr || root->gh == nullptr) Crash("NewColorOperatorPSCMYK, no interpreter");
  return NewDeviceOperator(kCMYK, root, GetColorOpsCache(root->gh), b, decode);
}

Color ColorFromPSGray(GraphicsHandle h, REAL gray) {
  REAL g = Clamp01Value(gray);
  ColorOpsCache cache = GetColorOpsCache(h);
  ColorOperator op = cache->grayValueOp;
  // No gray operator need have been made on this handle yet, so a bare one takes its place; RGB
  // and CMYK have no such way out and crash.
  if (op == nullptr) op = NewColorOperatorPSGray(nullptr, 0, {});
  const REAL v[4] = {g, 0.0f, 0.0f, 0.0f};
  if (Color hit = ProbeColor(cache, op, v)) return hit;
  Color c = MakeColor(op, 1, v);
  EnterColor(cache, op, c, v);
  return c;
}

Color ColorFromPSRGB(GraphicsHandle h, REAL r, REAL g, REAL b) {
  ColorOpsCache cache = GetColorOpsCache(h);
  ColorOperator op = cache->rgbValueOp;
  // The key holds the values as given, and MakeColor limits them later. Red 1.0 and red 1.2 thus
  // take two entries with the same pixels.
  const REAL v[4] = {r, g, b, 0.0f};
  Color hit = op != nullptr ? ProbeColor(cache, op, v) : nullptr;
  if (op == nullptr) Crash("ColorFromPSRGB, rgbOperG = NIL");
  if (hit != nullptr) return hit;
  Color c = MakeColor(op, 3, v);
  EnterColor(cache, op, c, v);
  return c;
}

Color ColorFromPSCMYK(GraphicsHandle h, REAL c, REAL m, REAL y, REAL k) {
  ColorOpsCache cache = GetColorOpsCache(h);
  ColorOperator op = cache->cmykValueOp;
  // CMYK fills all four places of the key; the other families pad theirs with 0.
  const REAL v[4] = {c, m, y, k};
  Color hit = op != nullptr ? ProbeColor(cache, op, v) : nullptr;
  if (op == nullptr) Crash("ColorFromPSCMYK, cmykOperG = NIL");
  if (hit != nullptr) return hit;
  Color color = MakeColor(op, 4, v);
  EnterColor(cache, op, color, v);
  return color;
}

void ClearColorCache(GraphicsHandle h) { DropCache(h); }

ImagerDeviceColor::DeviceColorControl CurrentColorControl(GraphicsHandle h) {
  ImagerDevice::Device d = PS2GraphicsRaster::GetDevice(h);
  if (d == nullptr) return nullptr;
  // Brings colour and halftone up to date before the control is read from the device. Without a
  // device there is nothing to validate and the result is null.
  PS2GraphicsRaster::Validate(h->state, PS2GraphicsRaster::kColorValid | PS2GraphicsRaster::kHalftoneValid);
  return ImagerDeviceColor::GetDeviceColorControl(d);
}

}  // namespace PS2ColorOps

extern "C" void ZM_install_PS2ColorOpsImpl() {
  ZM::DeclareProgram("PS2ColorOpsImpl", {"PS2ColorOps", "PS2ColorOpsPrivate"});
}
// Runs the same start object as the accessors do, so they work whether or not this has been called
// before them.
extern "C" void ZM_run_PS2ColorOpsImpl() { PS2ColorOpsPrivate::start.Ensure(); }
