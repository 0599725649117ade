// Text on the raster class: the font part of the raster data (the current
// font at the device transformation), and show, its width variants, cshow,
// kshow, glyphshow and stringwidth.  The common show makes one device Show
// per string with the point in 16.16 fixed point (textCP); characters the
// device cannot take from its mask cache come back through HardChar, which
// shows them one at a time at the state's current point.

#include <atomic>
#include <cmath>

#include "Atom.h"
#include "CharCodeConvert.h"
#include "GStateCommon.h"
#include "IO.h"
#include "ImagerFont.h"
#include "ImagerFontWorks.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "ImagerTransformation.h"
#include "PS2Debug.h"
#include "PS2FontPrivate.h"
#include "PS2GraphicsPrivate.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2GraphicsTypefacePrivate.h"
#include "PS2ImagingContextConvert.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "ProcessProps.h"
#include "PS2Prelude.h"
#include "Scaled.h"
#include "StdEncodingChars.h"
#include "ZMMonitor.h"

namespace PS2GraphicsRaster {

using namespace PS2Prelude;
namespace MC = ImagerMaskCache;
using ImagerTypeface::ZChar;
using ImagerState::RealPoint;
using ImagerState::Realify;
using ImagerState::ScaledFits;
using ImagerState::TryScaled;
using PS2OperandHelpers::Text;


namespace {


[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }


RasterData DataOf(GraphicsHandleRep *h) { return static_cast<RasterData>(h->state->gDevice->rasterData); }

// The code of a glyph name, worked out once and kept in the name record
// (its spare word, -1 until known).
ZChar NameToZChar(PS2Object name) {
  std::atomic_ref<INT> cached(PI::NameRecord(name)->spare);
  INT z = cached.load(std::memory_order_relaxed);
  if (z >= 0) return static_cast<ZChar>(z);
  ZChar code = CharCodeConvert::ZCharFromName(PI::AtomFromName(name));
  if (code <= 0x7FFFFFFFu) cached.store(static_cast<INT>(code), std::memory_order_relaxed);
  return code;
}

ZChar DecodeCharString(PS2Object encoding, CARD index) {
  PS2Object e = PI::ArrayGet(encoding, index);
  return TypeOf(e) == nameType ? NameToZChar(e) : 32;
}

ZChar DecodeChar(RasterData d, CARD byte) {
  switch (d->encodingKind) {
    case 0: return DecodeCharString(d->encoding, byte);
    case 1: return StdEncodingChars::kTable.codes[byte & 0xFF];
    case 2: return byte + 256;
    default: return 32;
  }
}

// Adds a device-space offset, in 16.16 while the sums stay below the limit.
constexpr int64_t kScaledSum = int64_t{16382} << 16;
void BumpCP(TextCPRep *cp, Scaled::Value dx, Scaled::Value dy) {
  ImagerState::Bump(cp, dx, dy, -kScaledSum + 1, kScaledSum - 1);
}

void BumpCPReal(TextCPRep *cp, VEC d) {
  if (d.x == 0.0f && d.y == 0.0f) return;
  if (cp->scaledValid && ScaledFits(d.x, d.y)) {
    BumpCP(cp, Scaled::FromReal(d.x), Scaled::FromReal(d.y));
    return;
  }
  Realify(cp);
  cp->x += d.x;
  cp->y += d.y;
  TryScaled(cp);
}

void FlushState(GraphicsHandleRep *h) {
  TextCPRep *cp = DataOf(h)->textCP;
  Realify(cp);
  PS2GraphicsState::DeviceMoveTo(h, VEC{cp->x, cp->y});
}

void TryFastState(GraphicsHandleRep *h) {
  TextCPRep *cp = DataOf(h)->textCP;
  VEC p = PS2GraphicsState::DeviceCurrentPoint(h);
  if (cp->scaledValid && cp->x == p.x && cp->y == p.y) return;
  cp->x = p.x;
  cp->y = p.y;
  cp->scaledValid = false;
  TryScaled(cp);
  // The REAL pair is kept as the comparison point of the next call.
  if (cp->scaledValid) {
    cp->x = p.x;
    cp->y = p.y;
  }
}

// The fields of the build-character record, over its words.
struct BuildInfo {
  REF font;            // the device font of the glyph being built
  INT ch;
  REAL esc[2];         // device space, set by setcachedevice and setcharwidth
  REAL w1[2], v[2];
  REAL cacheBox[4];
  PS2Graphics::GDevice savedDevice;  // the page
  WORD hasCacheDevice;
  ImagerManhattan::Polygon savedBoxes;  // what a cache device released during the run had collected
  WORD boxesValid;
  PS2Graphics::GDevice cacheDevice;  // bound by the last setcachedevice
  WORD measureOnly;  // stringwidth: a glyph that is not cached paints nowhere
};
static_assert(sizeof(BuildInfo) <= sizeof(PS2Graphics::BuildCharInfoRep), "fits the record");

BuildInfo *InfoOf(GStateRep *s) {
  if (s->buildCharInfo == nullptr) s->buildCharInfo = ZM::New<PS2Graphics::BuildCharInfoRep>();
  return reinterpret_cast<BuildInfo *>(s->buildCharInfo->words);
}

void ZeroBuildWidths(GStateRep *s) {
  BuildInfo *b = InfoOf(s);
  b->esc[0] = b->esc[1] = 0.0f;
}

CARD BuildMode(GStateRep *s) { return s->charMode >> 30; }
void SetBuildMode(GStateRep *s, CARD mode) { s->charMode = (s->charMode & ~(3u << 30)) | (mode << 30); }

BOOL CharPathMode(GStateRep *s) { return (s->charMode >> 30) == 2; }

BOOL NoImage(RasterData d) { return d->device == nullptr; }

// ---- the debugRasterShow traces ----

// The trace stream: the process's "StdOut" when debugRasterShow is on.
IO::STREAM GetDebug() { return *Switches().debugRasterShow ? PS2Debug::StdOutStream() : nullptr; }

void Put(IO::STREAM t, const char *text) { IO::PutRope(t, Rope::FromCString(text)); }

// The text point: "scaled[s, f]" or "float[x, y]".
void PutDVec(IO::STREAM t, const TextCPRep *cp) {
  if (cp->scaledValid)
    IO::PutF(t, Rope::FromCString("scaled[%g, %g]"), IO::real(Scaled::Float(cp->scaledX)), IO::real(Scaled::Float(cp->scaledY)));
  else
    IO::PutF(t, Rope::FromCString("float[%g, %g]"), IO::real(cp->x), IO::real(cp->y));
}
// label, then (unless NIL) the text point and a newline.
void TraceCP(GraphicsHandleRep *h, const char *label) {
  IO::STREAM t = GetDebug();
  if (t == nullptr) return;
  Put(t, label);
  PutDVec(t, DataOf(h)->textCP);
  Put(t, "\n");
}
void TraceString(const char *label, PS2Object string) {
  IO::STREAM t = GetDebug();
  if (t == nullptr) return;
  Put(t, label);
  PS2Plus::PutObj(t, string, 0x2000020u);
  Put(t, "\n");
}
ImagerTypeface::Typeface TypefaceOf(RasterData d) {
  auto *f = static_cast<ImagerFont::Font>(d->fontAtom);
  return f != nullptr ? f->typeface : nullptr;
}

MC::MaskCache FontCacheOf(RasterData d) {
  if (d->device == nullptr || d->device->parm == nullptr) return nullptr;
  REF c = d->device->parm->fontCache;
  return c != nullptr ? static_cast<MC::MaskCache>(c) : nullptr;
}

// ---- the cache device: paints nothing, collects every box masked into a
// Manhattan polygon from which the glyph's cached mask is made.  Devices
// come from a pool of two (a glyph run holds at most two at a time: the one
// it starts on and the one setcachedevice binds) and go back to it when
// their binding is replaced.
struct CaptureDataRep {
  BOOL boundsOnly;
  SFBox bounds;
  ImagerManhattan::Polygon polygon;
  static constexpr const char *kTypeString = "PS2GraphicsRaster.CaptureDataRep";
};

void CaptureSetColor(ImagerDevice::Device, REF, Transformation) {}
void CaptureMaskBoxes(ImagerDevice::Device device, SFBox bounds, ImagerSample::BoxGenerator boxes) {
  auto *c = static_cast<CaptureDataRep *>(device->data);
  c->bounds = SFBox{{std::min(c->bounds.min.s, bounds.min.s), std::min(c->bounds.min.f, bounds.min.f)},
                    {std::max(c->bounds.max.s, bounds.max.s), std::max(c->bounds.max.f, bounds.max.f)}};
  if (c->boundsOnly) return;
  ImagerManhattan::Polygon m = ImagerManhattan::CreateFromBoxes(boxes);
  c->polygon = ImagerManhattan::DestructiveUnion(m, c->polygon);
}

ImagerDevice::DeviceClass CaptureClass() {
  static const ImagerDevice::DeviceClass k = [] {
    auto *c = ZM::New<ImagerDevice::DeviceClassRep>();
    c->SetColor = ZM::ProcOf<&CaptureSetColor>();
    c->MaskBoxes = ZM::ProcOf<&CaptureMaskBoxes>();
    return c;
  }();
  return k;
}

void CacheEjectProc(BOOL, REF, INT, BOOL) {}

// The pool, under its monitor; the count of devices ever made (for tests).
ZM::MonitorLock cacheLock;
PS2Graphics::GDevice cachePool[2];
std::atomic<INT> cacheDevicesMade{0};

CaptureDataRep *CaptureOf(PS2Graphics::GDevice g) {
  if (g == nullptr || g->type != 1 || g->rasterData == nullptr) return nullptr;
  ImagerDevice::Device d = static_cast<RasterData>(g->rasterData)->device;
  return d != nullptr && d->data != nullptr && ZM::IsType<CaptureDataRep>(d->data) ? static_cast<CaptureDataRep *>(d->data)
                                                                                  : nullptr;
}

// The release procedure of a cache device binding: what it collected goes
// to the build-character record, the device back into the pool.
void FreeCacheDevice(GStateRep *g) {
  PS2Graphics::GDevice cd = g->gDevice;
  BuildInfo *b = InfoOf(g);
  CaptureDataRep *c = CaptureOf(cd);
  if (c == nullptr) {
    b->boxesValid = 0;
    return;
  }
  b->savedBoxes = c->polygon;
  b->boxesValid = 1;
  c->polygon = nullptr;
  ImagerDevice::Device d = static_cast<RasterData>(cd->rasterData)->device;
  if (d->state != nullptr) d->state->clipBox = SFBox{};
  ZM::MonitorGuard guard(cacheLock);
  // A binding copied into a gstate object may be released twice.
  if (cachePool[0] == cd || cachePool[1] == cd) return;
  if (cachePool[0] == nullptr) cachePool[0] = cd;
  else cachePool[1] = cd;
}

PS2Graphics::GDevice CreateCacheDevice() {
  auto *parm = ZM::New<ImagerDevice::DeviceParmRep>();
  parm->sSize = parm->fSize = 2147483647;
  parm->scanMode = static_cast<ImagerTransformation::ScanMode>(6);
  parm->surfaceUnitsPerInch = VEC{1000.0f, 1000.0f};
  parm->surfaceUnitsPerPixel = 1;
  auto *data = ZM::New<CaptureDataRep>();
  ImagerDevice::Device d = ImagerDevice::MakeDevice(CaptureClass(), parm, nullptr, data);
  auto *g = ZM::New<PS2Graphics::GDeviceRep>();
  g->type = 1;
  g->rasterData = CreateRasterData(d, nullptr, nullptr);
  g->eject = &CacheEjectProc;
  g->release = &FreeCacheDevice;
  cacheDevicesMade.fetch_add(1, std::memory_order_relaxed);
  return g;
}

PS2Graphics::GDevice GetCacheDevice() {
  {
    ZM::MonitorGuard guard(cacheLock);
    for (PS2Graphics::GDevice &slot : cachePool)
      if (slot != nullptr) {
        PS2Graphics::GDevice g = slot;
        slot = nullptr;
        return g;
      }
  }
  return CreateCacheDevice();
}

// A cache device made ready for a glyph on the page device: the page's
// parameters (no font cache of its own), nothing collected, its raster
// data and clipping as a new device's over the whole capture space.
PS2Graphics::GDevice CacheDeviceFor(ImagerDevice::Device page) {
  PS2Graphics::GDevice g = GetCacheDevice();
  auto *data = static_cast<RasterData>(g->rasterData);
  ImagerDevice::Device d = data->device;
  *d->parm = *page->parm;
  d->parm->fontCache = nullptr;
  auto *c = static_cast<CaptureDataRep *>(d->data);
  *c = CaptureDataRep{};
  d->clipper->clipBox = SFBox{};
  d->clipper->clipMask = nullptr;
  d->clipTransformation = nullptr;
  d->clipList = nullptr;
  *d->state = ImagerDevice::DeviceStateRep{};
  d->state->clipBox = SFBox{{0, 0}, {d->parm->sSize, d->parm->fSize}};
  TextCPRep *cp = data->textCP;
  ImagerDevice::DeviceClipper *clipper = data->clipper;
  Transformation surface = data->surfaceToDevice, font = data->fontToDevice;
  *data = RasterDataRep{};
  data->encodingKind = 1;
  data->metricsKind = 2;
  data->textCP = cp;
  data->clipper = clipper;
  data->surfaceToDevice = surface;
  data->fontToDevice = font;
  (void)CreateRasterData(d, nullptr, data);
  // Its surface is the capture's own, not the page's: what a glyph leaves
  // is bounded by the device clip box alone (the page's size until
  // setcachedevice sets the glyph's box).
  ImagerDevice::DeviceClipper *whole = data->clipper;
  whole->clipBox = SFBox{{0, 0}, {2147483647, 2147483647}};
  ImagerManhattan::Destroy(whole->clipMask);
  whole->clipMask = ImagerManhattan::CreateFromBox(whole->clipBox);
  g->pending = 0;
  return g;
}

// Binds a device the state owns (released when the binding is replaced).
void BindOwned(GStateRep *s, PS2Graphics::GDevice g) {
  s->gDevice = g;
  PS2GraphicsState::Changed(s, 0xFE800000u | PS2GraphicsState::kDeviceOwned);
}

// Makes g the binding: a device the state owned is released first.
void InstallGDevice(GStateRep *s, PS2Graphics::GDevice g) {
  PS2Graphics::GDevice old = s->gDevice;
  if ((s->changes & PS2GraphicsState::kDeviceOwned) != 0 && old != nullptr && old != g && old->release != nullptr)
    old->release(s);
  s->gDevice = g;
  s->changes &= ~PS2GraphicsState::kDeviceOwned;
  PS2GraphicsState::Changed(s, 0xFE800000u);
}

// FALSE when the mask cannot be placed there (none kept, or the point past
// the 16.16 range).
BOOL DrawMask(ImagerDevice::Device device, MC::CharMask m, VEC p) {
  if (device == nullptr || m == nullptr || m->representation == MC::uncached || !ScaledFits(p.x, p.y)) return false;
  ImagerState::CPRep at{true, Scaled::FromReal(p.x), Scaled::FromReal(p.y), p.x, p.y};
  return device->works->MaskCharMask(device, m, &at);
}

// The boxes a cache device captured (relative to the glyph origin), drawn
// at origin through the device's clip.
void DrawCaptured(ImagerDevice::Device device, ImagerManhattan::Polygon glyph, SFVec origin) {
  if (device == nullptr || glyph == nullptr || device->clipper == nullptr || device->clipper->clipMask == nullptr) return;
  ImagerManhattan::Polygon p = ImagerManhattan::Copy(glyph);
  ImagerManhattan::Shift(p, origin);
  p = ImagerManhattan::DestructiveIntersection(p, ImagerManhattan::Copy(device->clipper->clipMask));
  ZM::Cleanup drop([&] { ImagerManhattan::Destroy(p); });
  if (p == nullptr) return;
  auto boxes = [&](ImagerSample::BoxAction action) { ImagerManhattan::Map(p, action, false); };
  device->works->MaskBoxes(device, ImagerManhattan::BoundingBox(p), ImagerSample::BoxGenerator(boxes));
}

// The trace of glyph showing: the "StdOut" stream when debugUserDefPath or
// debugBasicShowChar is on.
IO::STREAM ShowCharTrace() {
  IO::STREAM s = PS2GraphicsTypeface::TraceStream(PS2GraphicsTypeface::Switch::debugBasicShowChar);
  return s != nullptr ? s : PS2GraphicsTypeface::TraceStream(PS2GraphicsTypeface::Switch::debugUserDefPath);
}

void DebugCharMask(IO::STREAM s, MC::CharMask m, const char *label) {
  static const char *const kinds[] = {", raster", ", runs", ", culled", ", noCache"};
  IO::PutF(s, Rope::FromCString("%gCharMask, font=<%08x>, char=<%04x>"), IO::rope(Rope::FromCString(label)),
           IO::card(static_cast<CARD>(reinterpret_cast<uintptr_t>(m->font))), IO::card(m->ch));
  IO::PutRope(s, Rope::FromCString(m->representation <= 3 ? kinds[m->representation] : ", ??"));
  IO::PutF(s, Rope::FromCString(", esc [%g,%g]"), IO::real(Scaled::Float(m->escapementX)),
           IO::real(Scaled::Float(m->escapementY)));
  IO::PutF(s, Rope::FromCString(", box [[%g,%g],"), IO::int_(m->box.min.s), IO::int_(m->box.min.f));
  IO::PutF(s, Rope::FromCString("[%g,%g]]\n"), IO::int_(m->box.max.s), IO::int_(m->box.max.f));
}

// Runs the glyph procedure of a user-defined font for code under gsave,
// caches what a cache device captured, and answers the device escapement.
VEC RunGlyphProcedure(GraphicsHandleRep *h, PS2Root root, ZChar code, TextCPRep *cp, BOOL noImage,
                      Rope::ProcRef<void()> runProcedure, IO::STREAM trace) {
  RasterData d = DataOf(h);
  auto *font = static_cast<ImagerFont::Font>(d->fontAtom);
  MC::MaskCache cache = FontCacheOf(d);
  VEC p = RealPoint(cp);
  if (MC::CharMask m = cache != nullptr ? MC::Fetch(cache, font, code) : nullptr) {
    if (m->box.max.s <= m->box.min.s || m->box.max.f <= m->box.min.f) {
      if (trace != nullptr) IO::PutRope(trace, Rope::FromCString("null char\n"));
      return VEC{Scaled::Float(m->escapementX), Scaled::Float(m->escapementY)};
    }
    if (trace != nullptr) DebugCharMask(trace, m, "old ");
  }
  INT level = static_cast<INT>(root->saveLevel);
  BuildInfo saved = *InfoOf(h->state);
  ImagerFont::Font userFont = GetDeviceFont(h);
  VEC r = IT::DRound(p);
  VEC esc{0.0f, 0.0f};
  PS2Graphics::GSave(h, level);
  BOOL restored = false;
  ZM::Cleanup restore([&] {
    if (!restored) PS2Graphics::GRestore(h, level);
    *InfoOf(h->state) = saved;
  });
  GStateRep *s = h->state;
  PS2Graphics::GDevice page = s->gDevice;
  ImagerDevice::Device pageDevice = d->device;
  SetBuildMode(s, 1);
  BuildInfo *b = InfoOf(s);
  *b = BuildInfo{};
  b->font = font;
  b->ch = static_cast<INT>(code);
  b->savedDevice = page;
  b->measureOnly = noImage ? 1 : 0;
  Transformation t = IT::Copy(s->ctm);
  IT::ApplyTranslateTo(t, r);
  IT::ApplyPreConcat(t, userFont->charToClient);
  // Until the procedure says how (setcachedevice, setcharwidth) it paints
  // nowhere: a cache device stands for the null device.
  BindOwned(s, CacheDeviceFor(pageDevice));
  *s->ctm = *t;
  PS2GraphicsState::Changed(s, PS2GraphicsState::kMatrixChanged);
  PS2Graphics::NewPath(h);
  runProcedure();
  s = h->state;
  b = InfoOf(s);
  esc = VEC{b->esc[0], b->esc[1]};
  if (b->hasCacheDevice && cache != nullptr) {
    CaptureDataRep *c = CaptureOf(s->gDevice);
    if (trace != nullptr)
      IO::PutRope(trace, Rope::FromCString(c != nullptr ? "state.gDevice.type = cache\n" : "state.gDevice.type # cache\n"));
    // The cache device still bound, or released during the run (a
    // grestore in the procedure) with what it had collected.
    ImagerManhattan::Polygon poly = nullptr;
    if (c != nullptr && s->gDevice == b->cacheDevice) {
      poly = c->polygon;
      c->polygon = nullptr;
    } else if (b->boxesValid) {
      poly = b->savedBoxes;
    }
    b->savedBoxes = nullptr;
    b->boxesValid = 0;
    INT rx = static_cast<INT>(r.x), ry = static_cast<INT>(r.y);
    MC::CharMask m = nullptr;
    if (poly != nullptr) {
      ImagerManhattan::Shift(poly, SFVec{-rx, -ry});
      SFBox box = ImagerManhattan::BoundingBox(poly);
      MC::Parameters params = MC::GetParameters(cache);
      INT sizeS = box.max.s - box.min.s, sizeF = box.max.f - box.min.f;
      REAL words = static_cast<REAL>(ImagerSample::WordsForMap(SFVec{sizeS, sizeF}, 1));
      REAL rasterCost = params->rasterCost[0] * words + params->rasterCost[1];
      INT runs = sizeS <= MC::kMaxRunsWidth ? MC::CountRuns(poly) : 0;
      REAL runsCost = params->runsCost[0] * static_cast<REAL>(runs) * 4.0f + params->runsCost[1];
      REAL uncacheable = params->uncacheableCost[1];
      // Ties prefer the bitmap, then the runs; when not caching is
      // cheapest (or a maker refuses) the glyph is recorded as not cached.
      if (rasterCost <= runsCost && rasterCost <= uncacheable) {
        m = MC::RasterCharMaskFromManhattan(poly, box);
      } else if (runs > 0 && runsCost <= uncacheable) {
        m = MC::RunsCharMaskFromManhattan(poly, box, runs);
      }
    }
    if (m == nullptr) {
      m = ZM::New<MC::CharMaskRep>();
      m->representation = poly == nullptr ? MC::raster : MC::uncached;
      m->box = SFBox{{0, 0}, {0, 0}};
    }
    m->font = font;
    m->ch = code;
    m->escapementX = Scaled::FromReal(esc.x);
    m->escapementY = Scaled::FromReal(esc.y);
    m->flags = (2u << 1) & MC::kCorrectionMask;
    if (trace != nullptr) DebugCharMask(trace, m, "new ");
    if (m->representation != MC::uncached) MC::Store(cache, m);
    if (!noImage) {
      if (trace != nullptr)
        IO::PutF(trace, Rope::FromCString("MaskCharMask, x %4.3f, y %4.3f\n"), IO::real(r.x), IO::real(r.y));
      if (!DrawMask(pageDevice, m, r)) DrawCaptured(pageDevice, poly, SFVec{rx, ry});
    }
  }
  restored = true;
  PS2Graphics::GRestore(h, level);
  *InfoOf(h->state) = saved;
  return esc;
}

// A character that no cached mask can draw, through an Imager context over
// the handle's device: its typeface masks it (an outline typeface fills its
// outline in device space) with the origin at p rounded to the pixel.
void MaskHardChar(GraphicsHandleRep *h, ImagerFont::Font font, ZChar code, VEC p) {
  PS2ImagingContextConvert::WithImagerForPSGraphics(h, [&](Imager::Context c) {
    Transformation m = ImagerBackdoor::GetTransformation(c, Imager::CoordSys::device, Imager::CoordSys::client);
    Imager::ConcatT(c, m);
    IT::Destroy(m);
    Imager::SetXY(c, p);
    Imager::Trans(c);
    ImagerFontWorks::MaskChar(font, code, c);
  });
}

// One character of a built-in typeface at the text point: its mask drawn
// there (unless noImage), then the point moved by its escapement.
void BasicShowChar(GraphicsHandleRep *h, ZChar code, TextCPRep *cp, BOOL noImage) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  auto *font = static_cast<ImagerFont::Font>(d->fontAtom);
  // Glyphs of a user-defined font run its BuildGlyph or BuildChar here; a
  // hybrid font's procedure glyphs are masked by their typeface class, from
  // the outline the procedure left (run once, kept by the typeface).
  PS2Root procRoot = nullptr;
  PS2Object proc{};
  PS2Object arg{};
  PS2GraphicsTypeface::UserDefData ud = PS2GraphicsTypeface::UserDefDataOf(font->typeface);
  IO::STREAM trace = ShowCharTrace();
  if (trace != nullptr) {
    IO::PutF(trace, Rope::FromCString("BasicShowChar enter, char %g"), IO::card(code));
    if (ud == nullptr) IO::PutRope(trace, Rope::FromCString(", root = NIL"));
    if (noImage) IO::PutRope(trace, Rope::FromCString(", noImage"));
    if (CharPathMode(s)) IO::PutRope(trace, Rope::FromCString(", inCharPath"));
    if (InfoOf(s)->hasCacheDevice) IO::PutRope(trace, Rope::FromCString(", hasCacheDevice"));
    ImagerTypeface::Typeface t = font->typeface;
    IO::PutF(trace, Rope::FromCString(", name %g, type %g\n"), IO::rope(t != nullptr ? t->name : nullptr),
             IO::rope(t != nullptr && t->class_ != nullptr ? Atom::GetPName(t->class_->flavor) : nullptr));
  }
  auto traceExit = [&](VEC p, VEC e) {
    if (trace != nullptr) {
      IO::PutF(trace, Rope::FromCString("BasicShowChar exit, origCP %g %g"), IO::real(p.x), IO::real(p.y));
      IO::PutF(trace, Rope::FromCString(", esc %g %g\n"), IO::real(e.x), IO::real(e.y));
    }
  };
  if (ud != nullptr) {
    procRoot = ud->root;
    PS2Object fontDict = s->currentFont;
    CARD index = code % 256;
    proc = PI::DictGetTextNoError(fontDict, PS2_KEY_TEXT("BuildGlyph"));
    if (!IsNil(proc)) {
      arg = PI::ArrayGet(ud->encoding, index);
    } else {
      proc = PI::DictGetText(fontDict, PS2_KEY_TEXT("BuildChar"));
      arg = PS2Object{};
    }
  }
  if (procRoot != nullptr) {
    PS2Object fontDict = s->currentFont;
    auto run = [&] {
      PI::Push(procRoot, fontDict);
      if (!IsNil(arg)) PI::Push(procRoot, arg);
      else PI::PushInt(procRoot, static_cast<INT>(code % 256));
      PI::Execute(procRoot, proc, false);
    };
    VEC p = RealPoint(cp);
    VEC e = RunGlyphProcedure(h, procRoot, code, cp, noImage, Rope::ProcRef<void()>(run), trace);
    traceExit(p, e);
    cp->scaledValid = false;
    cp->x = p.x + e.x;
    cp->y = p.y + e.y;
    PS2GraphicsState::DeviceMoveTo(h, VEC{cp->x, cp->y});
    return;
  }
  VEC p = RealPoint(cp);
  VEC esc{0.0f, 0.0f};
  ZM::Catch(
      [&] {
        if (!noImage && !CharPathMode(s) && d->device != nullptr) {
          // From the mask cache where the glyph has a mask and the point
          // fits 16.16; otherwise (too large for a mask, or too far out for
          // the fixed-point point) its outline is filled at the point.
          BOOL masked = false;
          if (ScaledFits(p.x, p.y)) {
            MC::MaskCache cache = FontCacheOf(d);
            MC::CharMask m = cache != nullptr ? MC::Fetch(cache, font, code) : nullptr;
            if (m == nullptr) {
              MC::Parameters params = cache != nullptr ? MC::GetParameters(cache) : nullptr;
              m = ImagerFontWorks::CaptureChar(font, code, params, false);
              if (cache != nullptr) MC::Store(cache, m);
            }
            ImagerState::CPRep at{true, Scaled::FromReal(p.x), Scaled::FromReal(p.y), p.x, p.y};
            masked = d->device->works->MaskCharMask(d->device, m, &at);
          }
          if (!masked) MaskHardChar(h, font, code, p);
        }
        esc = ImagerFont::Escapement(font, code);
      },
      [&](const ZM::Raised &r) {
        if (r.ArgsOf(ImagerError::Error) != nullptr) return ZM::UnwindWith(1);
        return ZM::Reject();
      });
  if (!std::isfinite(esc.x) || !std::isfinite(esc.y)) Fail(invalidfont);
  traceExit(p, esc);
  cp->scaledValid = false;
  cp->x = p.x + esc.x;
  cp->y = p.y + esc.y;
  PS2GraphicsState::DeviceMoveTo(h, VEC{cp->x, cp->y});
}

void DoHardChar(GraphicsHandleRep *h, ZChar code, BOOL noImage) {
  (void)GetValidState(h, kAllValid);
  TextCPRep *cp = DataOf(h)->textCP;
  Realify(cp);
  FlushState(h);
  BasicShowChar(h, code, cp, noImage);
  (void)GetValidState(h, kAllValid);
  TryFastState(h);
}

// A vertical metric of the device font (Escapement1 or Vector) in device
// space; FALSE when the font's class does not set it for code.
BOOL VerticalMetric(ImagerFont::Font font, ZChar code, BOOL escapement1, VEC &out) {
  PS2GraphicsTypeface::VectorProc p = PS2GraphicsTypeface::ClassVectorProc(font->typeface, escapement1);
  if (p == nullptr) return false;
  VEC v = p(font->typeface, code);
  if (PS2GraphicsTypeface::IsNotSet(v.x) || PS2GraphicsTypeface::IsNotSet(v.y)) return false;
  out = IT::TransformVec(font->charToClient, v);
  return true;
}

// One character in writing mode 1: drawn at the point minus its Vector,
// the point then moved from where it was by its Escapement1 (the
// horizontal escapement when the font gives none).
void VerticalHardChar(GraphicsHandleRep *h, ZChar code, BOOL noImage) {
  (void)GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  auto *font = static_cast<ImagerFont::Font>(d->fontAtom);
  TextCPRep *cp = d->textCP;
  Realify(cp);
  VEC p{cp->x, cp->y};
  VEC v{0.0f, 0.0f}, w1{0.0f, 0.0f};
  (void)VerticalMetric(font, code, false, v);
  BOOL hasW1 = VerticalMetric(font, code, true, w1);
  cp->x = p.x - v.x;
  cp->y = p.y - v.y;
  DoHardChar(h, code, noImage);
  cp = DataOf(h)->textCP;
  Realify(cp);
  if (hasW1) {
    cp->x = p.x + w1.x;
    cp->y = p.y + w1.y;
  } else {
    cp->x += v.x;
    cp->y += v.y;
  }
  cp->scaledValid = false;
  TryScaled(cp);
}

using CodesProc = Rope::ProcRef<void(ImagerFont::CharAction action)>;

// The codes through the device's Show (or, in charpath mode, one by one).
void DeviceShow(GraphicsHandleRep *h, CodesProc codes, ImagerDevice::HardCharProc hardChar,
                ImagerDevice::HardMetricsProc hardMetrics, INT easyMetrics, BOOL noImage) {
  RasterData d = DataOf(h);
  GStateRep *s = h->state;
  if (CharPathMode(s) || d->device == nullptr) {
    codes(ImagerFont::CharAction(hardChar));
    return;
  }
  d->device->works->Show(d->device, static_cast<ImagerFont::Font>(d->fontAtom), ImagerFont::StringProc(codes), d->textCP,
                         hardChar, hardMetrics, easyMetrics, noImage);
}

// The width-adjustment record of one awidthshow.
struct Offsets {
  VEC c, a;          // user space
  VEC dc, da;        // device space
  BOOL init = false;
  INT ch;
  CARD byte = 0;
  void Init(GStateRep *s) {
    if (init) return;
    dc = IT::TransformVec(s->ctm, c);
    da = IT::TransformVec(s->ctm, a);
    init = true;
  }
};

void PSGlyphShow(GraphicsHandleRep *h, PS2Object name, INT code);
void PSCIDsShow(GraphicsHandleRep *h, const INT *cids, CARD count);

void PSHorizontalAWidthShow(GraphicsHandleRep *h, VEC c, INT ch, VEC a, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  TraceString("PSHorizontalAWidthShow, ", string);
  if (IsNil(s->currentFont)) Fail(invalidfont);
  Offsets off{c, a, {}, {}, false, ch};
  INT easy = 0;
  if (a.x != 0.0f || a.y != 0.0f) {
    easy = 2;
  } else if (c.x != 0.0f || c.y != 0.0f) {
    easy = ch >= 0 && ch <= 254 &&
                   ImagerFont::Correction(static_cast<ImagerFont::Font>(d->fontAtom), DecodeChar(d, static_cast<CARD>(ch))) ==
                       ImagerTypeface::CorrectionType::space
               ? 1
               : 2;
  }
  BOOL noImage = NoImage(d);
  TryFastState(h);
  auto codes = [&](ImagerFont::CharAction action) {
    CARD n = Length(string);
    for (CARD i = 0; i < n; i++) {
      CARD b = PI::StringGet(string, i);
      Validate(h->state, kAllValid);
      off.byte = b;
      action(DecodeChar(DataOf(h), b));
    }
  };
  auto addOffsets = [&](TextCPRep *cp) {
    off.Init(h->state);
    BumpCPReal(cp, off.da);
    if (static_cast<INT>(off.byte) == off.ch) BumpCPReal(cp, off.dc);
  };
  auto hardChar = [&](ZChar code) {
    if (DataOf(h)->vertical) VerticalHardChar(h, code, noImage);
    else DoHardChar(h, code, noImage);
    addOffsets(DataOf(h)->textCP);
  };
  auto hardMetrics = [&](MC::CharMask m) {
    TextCPRep *cp = DataOf(h)->textCP;
    BumpCP(cp, m->escapementX, m->escapementY);
    addOffsets(cp);
  };
  if (d->vertical) {
    codes(ImagerFont::CharAction(hardChar));
  } else {
    DeviceShow(h, CodesProc(codes), ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics),
               easy, noImage);
  }
  FlushState(h);
}

void PSAWidthShow(GraphicsHandleRep *h, VEC c, INT ch, VEC a, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  ZeroBuildWidths(s);
  if (IO::STREAM t = GetDebug()) {
    Put(t, "PSAWidthShow, enter, ");
    if (d->vertical) Put(t, "vertical, ");
    if (d->composite) Put(t, "compositeFont, ");
    if (d->metricsKind != 0) Put(t, "easyMetrics # all, ");
    PS2Plus::PutObj(t, string, 0x2000020u);
    Put(t, "\n");
  }
  ZM::Cleanup exit([&] { TraceString("PSAWidthShow, exit, ", string); });
  if (d->composite || s->fontExtra != 0 || d->vertical) {
    Offsets off{c, a, {}, {}, false, ch};
    auto run = [&](PS2Object r, INT codeBase) { PSHorizontalAWidthShow(h, c, ch - codeBase, a, r); };
    auto glyph = [&](PS2Object, INT cid, PS2Object name, INT) {
      PSGlyphShow(h, name, cid);
      (void)GetValidState(h, kAllValid);
      TryFastState(h);
      off.Init(h->state);
      TextCPRep *cp = DataOf(h)->textCP;
      BumpCPReal(cp, off.da);
      if (IsNil(name) && cid == ch) BumpCPReal(cp, off.dc);
      FlushState(h);
    };
    // Without adjustments, the CIDs of a leaf go to the device together.
    auto cids = [&](const INT *list, CARD count) { PSCIDsShow(h, list, count); };
    FP::CIDsProc cidsProc(cids);
    bool plain = a.x == 0.0f && a.y == 0.0f && c.x == 0.0f && c.y == 0.0f;
    FP::ScanString(h, string, FP::RunProc(run), FP::GlyphProc(glyph), plain ? &cidsProc : nullptr);
    return;
  }
  PSHorizontalAWidthShow(h, c, ch, a, string);
}

void PSRasterShow(GraphicsHandleRep *h, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  if (d->vertical || d->composite || s->fontExtra != 0) {
    PSAWidthShow(h, VEC{0, 0}, 32, VEC{0, 0}, string);
    return;
  }
  ZeroBuildWidths(s);
  BOOL noImage = NoImage(d);
  TryFastState(h);
  if (IO::STREAM t = GetDebug()) {
    Put(t, "PSRasterShow, ");
    PS2Plus::PutObj(t, string, 0x2000020u);
    if (ImagerTypeface::Typeface tf = TypefaceOf(d)) {
      if (tf->name != nullptr) IO::PutF(t, Rope::FromCString(", %g"), IO::rope(tf->name));
      if (tf->class_ != nullptr && tf->class_->flavor != nullptr)
        IO::PutF(t, Rope::FromCString(", %g"), IO::rope(Atom::GetPName(tf->class_->flavor)));
    }
    IO::PutF(t, Rope::FromCString(", %g, "), IO::int_(d->fontType));
    PutDVec(t, d->textCP);
    static const char *const modes[] = {", none ", ", show ", ", charpath ", ", charpath "};
    Put(t, modes[BuildMode(s) & 3]);
    if (InfoOf(s)->hasCacheDevice != 0) Put(t, ", cacheDeviceInstalled ");
    if (s->charMode & (1u << 29)) Put(t, ", setCacheDevice ");
    if (s->fontExtra != 0) Put(t, ", extra");
    Put(t, "\n");
  }
  auto codes = [&](ImagerFont::CharAction action) {
    CARD n = Length(string);
    for (CARD i = 0; i < n; i++) {
      Validate(h->state, kAllValid);
      action(DecodeChar(DataOf(h), PI::StringGet(string, i)));
    }
    TraceCP(h, "PSRasterShow.DoString exit, ");
  };
  auto hardChar = [&](ZChar code) {
    DoHardChar(h, code, noImage);
    if (IO::STREAM t = GetDebug()) {
      IO::PutF(t, Rope::FromCString("PSRasterShow.HardChar exit, %g "), IO::card(code));
      TraceCP(h, "");
    }
  };
  auto hardMetrics = [&](MC::CharMask m) {
    BumpCP(DataOf(h)->textCP, m->escapementX, m->escapementY);
    TraceCP(h, "PSRasterShow.HardMetrics exit ");
  };
  DeviceShow(h, CodesProc(codes), ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics),
             d->metricsKind, noImage);
  FlushState(h);
  TraceCP(h, "PSRasterShow exit, ");
}


void PSGlyphShow(GraphicsHandleRep *h, PS2Object name, INT code) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  if (IsNil(s->currentFont)) Fail(invalidfont);
  if (!IsNil(name) && d->composite) Fail(invalidfont);
  TryFastState(h);
  ZeroBuildWidths(s);
  if (IO::STREAM t = GetDebug()) {
    IO::PutF(t, Rope::FromCString("PSGlyphShow, %g"), IO::int_(code));
    ImagerTypeface::Typeface tf = TypefaceOf(d);
    if (tf != nullptr && tf->name != nullptr) IO::PutF(t, Rope::FromCString(", %g"), IO::rope(tf->name));
    IO::PutF(t, Rope::FromCString(", %g, %g\n"), IO::int_(d->fontType), IO::rope(Rope::FromCString(s->fontExtra != 0 ? "TRUE" : "FALSE")));
  }
  ZChar z = static_cast<ZChar>(code);
  if (!IsNil(name)) z = PS2GraphicsTypeface::GetZChar(d->fontType, d->encoding, name);
  BOOL noImage = NoImage(d);
  auto codes = [&](ImagerFont::CharAction action) { action(z); };
  auto hardChar = [&](ZChar c) { DoHardChar(h, c, noImage); };
  auto hardMetrics = [&](MC::CharMask m) { BumpCP(DataOf(h)->textCP, m->escapementX, m->escapementY); };
  DeviceShow(h, CodesProc(codes), ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics), 2,
             noImage);
  FlushState(h);
}

// CIDs shown through the current (CID-keyed) font in one device Show.
void PSCIDsShow(GraphicsHandleRep *h, const INT *cids, CARD count) {
  GStateRep *s = GetValidState(h, kAllValid);
  if (IsNil(s->currentFont)) Fail(invalidfont);
  TryFastState(h);
  ZeroBuildWidths(s);
  BOOL noImage = NoImage(DataOf(h));
  auto codes = [&](ImagerFont::CharAction action) {
    for (CARD i = 0; i < count; i++) {
      Validate(h->state, kAllValid);
      action(static_cast<ZChar>(cids[i]));
    }
  };
  auto hardChar = [&](ZChar c) { DoHardChar(h, c, noImage); };
  auto hardMetrics = [&](MC::CharMask m) { BumpCP(DataOf(h)->textCP, m->escapementX, m->escapementY); };
  DeviceShow(h, CodesProc(codes), ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics), 2,
             noImage);
  FlushState(h);
}

// The code and the width (user space) of each character, handed to action;
// the current font is put back after each.
void EachCharWidth(GraphicsHandleRep *h, PS2Object string,
                   Rope::ProcRef<void(CARD byte, VEC width)> action) {
  auto width = [&](ZChar code) {
    GetValidState(h, kAllValid);
    ImagerFont::Font f = GetDeviceFont(h);
    if (!DataOf(h)->vertical) return ImagerFont::Escapement(f, code);
    VEC w1 = PS2GraphicsTypeface::Escapement1(f, code);
    return PS2GraphicsTypeface::IsNotSet(w1) ? ImagerFont::Escapement(f, code) : w1;
  };
  auto run = [&](PS2Object r, INT) {
    CARD n = Length(r);
    for (CARD i = 0; i < n; i++) {
      CARD b = PI::StringGet(r, i);
      GetValidState(h, kAllValid);
      VEC w = width(DecodeChar(DataOf(h), b));
      PS2Object f = PS2Graphics::CurrentFont(h);
      action(b, w);
      PS2Graphics::SetFont(h, f, false);
    }
  };
  auto glyph = [&](PS2Object r, INT cid, PS2Object name, INT offset) {
    GetValidState(h, kAllValid);
    RasterData d = DataOf(h);
    ZChar z = !IsNil(name) ? PS2GraphicsTypeface::GetZChar(d->fontType, d->encoding, name) : static_cast<ZChar>(cid);
    VEC w = width(z);
    PS2Object f = PS2Graphics::CurrentFont(h);
    WORD old = PS2Graphics::CurrentFontExtra(h);
    auto *extra = ZM::New<FP::FontExtraRep>();
    CARD last = Length(r) > 0 ? PI::StringGet(r, Length(r) - 1) : 0;
    extra->font = f;
    extra->code = last;
    extra->glyphName = name;
    extra->cid = cid;
    extra->offset = offset;
    // The graphics state keeps the record as a plain word; this frame keeps
    // it reachable (the collector scans the stack) while the procedure runs.
    FP::FontExtraRep *volatile held = extra;
    ZM::Cleanup revert([&] { PS2Graphics::SetFontExtra(h, old); });
    PS2Graphics::SetFontExtra(h, reinterpret_cast<WORD>(extra));
    if (IO::STREAM t = GetDebug())
      IO::PutF(t, Rope::FromCString("CShow2 set extra, c %g, cid %g\n"), IO::card(last), IO::int_(cid));
    action(last, w);
    if (IO::STREAM t = GetDebug()) Put(t, "CShow2 revert extra\n");
    PS2Graphics::SetFont(h, f, false);
    (void)held;
  };
  FP::ScanString(h, string, FP::RunProc(run), FP::GlyphProc(glyph));
}

void PSRasterCShow(GraphicsHandleRep *h, PS2Object proc, PS2Object string) {
  PS2Root root = h->textRoot;
  if (root == nullptr) Fail(undefined);
  auto action = [&](CARD byte, VEC w) {
    PI::PushInt(root, static_cast<INT>(byte));
    PI::PushReal(root, w.x);
    PI::PushReal(root, w.y);
    PI::Execute(root, proc, false);
  };
  EachCharWidth(h, string, Rope::ProcRef<void(CARD, VEC)>(action));
}

// kshow's procedure runs between the bytes in the instance of the text
// operator; the font current at the start shows every byte.
void PSRasterKShow(GraphicsHandleRep *h, PS2Object proc, PS2Object string) {
  PS2Root root = h->textRoot;
  if (root == nullptr) Fail(undefined);
  PS2GraphicsPrivate::DefaultKShow(
      h,
      [&](INT previous, INT next) {
        PI::PushInt(root, previous);
        PI::PushInt(root, next);
        PI::Execute(root, proc, false);
      },
      string);
}

VEC SlowStringWidth(GraphicsHandleRep *h, PS2Object string) {
  INT level = h->textRoot != nullptr ? static_cast<INT>(h->textRoot->saveLevel) : 0;
  TextCPRep saved = *DataOf(h)->textCP;
  Transformation ctm = IT::Copy(h->state->ctm);
  VEC end{};
  PS2Graphics::GSave(h, level);
  BOOL restored = false;
  ZM::Cleanup restore([&] {
    if (!restored) PS2Graphics::GRestore(h, level);
    *DataOf(h)->textCP = saved;
  });
  GStateRep *s = GetValidState(h, kAllValid);
  const VEC origin{10000.0f, 10000.0f};
  PS2GraphicsState::DeviceMoveTo(h, origin);
  TextCPRep *cp = DataOf(h)->textCP;
  cp->x = origin.x;
  cp->y = origin.y;
  cp->scaledValid = false;
  TryScaled(cp);
  // Measure only: the device is told not to image.
  RasterData d = DataOf(h);
  ImagerDevice::Device device = d->device;
  auto codes = [&](ImagerFont::CharAction action) {
    CARD n = Length(string);
    for (CARD i = 0; i < n; i++) {
      Validate(h->state, kAllValid);
      action(DecodeChar(DataOf(h), PI::StringGet(string, i)));
    }
  };
  auto hardChar = [&](ZChar code) { DoHardChar(h, code, true); };
  auto hardMetrics = [&](MC::CharMask m) { BumpCP(DataOf(h)->textCP, m->escapementX, m->escapementY); };
  if (CharPathMode(s) || device == nullptr) {
    codes(ImagerFont::CharAction(hardChar));
  } else {
    device->works->Show(device, static_cast<ImagerFont::Font>(d->fontAtom), ImagerFont::StringProc(codes), cp,
                        ImagerDevice::HardCharProc(hardChar), ImagerDevice::HardMetricsProc(hardMetrics),
                        d->metricsKind, true);
  }
  Realify(cp);
  end = VEC{cp->x - origin.x, cp->y - origin.y};
  restored = true;
  PS2Graphics::GRestore(h, level);
  return IT::InverseTransformVec(ctm, end);
}

VEC PSRasterStringWidth(GraphicsHandleRep *h, PS2Object string) {
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  TraceString("PSRasterStringWidth, ", string);
  if (d->vertical || d->composite || s->fontExtra != 0) {
    // Every character measured through cshow's walk.
    VEC total{0.0f, 0.0f};
    auto add = [&](CARD, VEC w) {
      total.x += w.x;
      total.y += w.y;
    };
    EachCharWidth(h, string, Rope::ProcRef<void(CARD, VEC)>(add));
    return total;
  }
  ZeroBuildWidths(s);
  return SlowStringWidth(h, string);
}

// Where a glyph that is not cached paints: on the page when it is shown;
// when it is only measured, nowhere: the cache device the glyph runs on
// keeps standing for the null device and collects nothing.
void BindUncachedDevice(GStateRep *s, BuildInfo *b) {
  PS2Graphics::GDevice page = b->savedDevice;
  if (page == nullptr) return;
  if (b->measureOnly == 0) {
    InstallGDevice(s, page);
    return;
  }
  CaptureDataRep *c = CaptureOf(s->gDevice);
  if (c == nullptr) {
    // A device the procedure bound itself (nulldevice) is left as it is.
    if (s->gDevice != page) return;
    BindOwned(s, CacheDeviceFor(static_cast<RasterData>(page->rasterData)->device));
    c = CaptureOf(s->gDevice);
  }
  ImagerManhattan::Destroy(c->polygon);
  c->polygon = nullptr;
  c->boundsOnly = true;
}

// Records the metrics of the glyph being built and decides whether it is
// cached: a cacheable glyph paints into the capture device, any other on
// the page (or, measured, nowhere).
void PSSetCacheDevice2(GraphicsHandleRep *h, VEC w0, Box box, VEC w1, VEC v) {
  GStateRep *s = h->state;
  BuildInfo *b = InfoOf(s);
  auto *font = static_cast<ImagerFont::Font>(b->font);
  if (font != nullptr && b->ch >= 0)
    PS2GraphicsTypeface::RememberMetrics(font->typeface, static_cast<ZChar>(b->ch), w0, w1, v);
  CARD mode = BuildMode(s);
  if (mode == 2) return;
  if (mode != 1) Fail(undefined);
  Transformation t = s->ctm;
  VEC w0d = IT::TransformVec(t, w0);
  VEC w1d = PS2GraphicsTypeface::IsNotSet(w1) ? w1 : IT::TransformVec(t, w1);
  VEC vd = PS2GraphicsTypeface::IsNotSet(v) ? v : IT::TransformVec(t, v);
  VEC corners[4] = {IT::Transform(t, VEC{box.xmin, box.ymin}), IT::Transform(t, VEC{box.xmax, box.ymin}),
                    IT::Transform(t, VEC{box.xmin, box.ymax}), IT::Transform(t, VEC{box.xmax, box.ymax})};
  REAL bx0 = corners[0].x, by0 = corners[0].y, bx1 = bx0, by1 = by0;
  for (const VEC &c : corners) {
    bx0 = std::fmin(bx0, c.x);
    by0 = std::fmin(by0, c.y);
    bx1 = std::fmax(bx1, c.x);
    by1 = std::fmax(by1, c.y);
  }
  bx0 -= 1.5f;
  by0 -= 1.5f;
  bx1 += 1.5f;
  by1 += 1.5f;
  PS2Graphics::GDevice page = b->savedDevice;
  MC::MaskCache cache = page != nullptr && page->rasterData != nullptr ? FontCacheOf(static_cast<RasterData>(page->rasterData)) : nullptr;
  auto small = [](VEC x) { return PS2GraphicsTypeface::IsNotSet(x) || (std::fabs(x.x) <= 16383.0f && std::fabs(x.y) <= 16383.0f); };
  BOOL cacheable = cache != nullptr && PS2GraphicsTypeface::SwitchOn(PS2GraphicsTypeface::Switch::cacheUserDefinedFonts) &&
                   small(w0d) && small(w1d) && small(vd) && bx0 >= 0.0f && by0 >= 0.0f &&
                   bx1 <= 32767.0f && by1 <= 32767.0f;
  SFBox ibox{};
  if (cacheable) {
    ibox = SFBox{{static_cast<INT>(std::floor(bx0)), static_cast<INT>(std::floor(by0))},
                 {static_cast<INT>(std::ceil(bx1)), static_cast<INT>(std::ceil(by1))}};
    SFVec size{ibox.max.s - ibox.min.s, ibox.max.f - ibox.min.f};
    MC::Parameters params = MC::GetParameters(cache);
    cacheable = static_cast<REAL>(ImagerSample::WordsForMap(size, 1)) <= params->uncacheableCost[1];
  }
  if (cacheable) {
    // The cache device the glyph started on is taken as it is; after
    // setcharwidth (the page bound) one comes from the pool.
    CaptureDataRep *c = CaptureOf(s->gDevice);
    if (c == nullptr) {
      PS2Graphics::GDevice cd = CacheDeviceFor(static_cast<RasterData>(page->rasterData)->device);
      if ((s->changes & PS2GraphicsState::kDeviceOwned) != 0 && s->gDevice != nullptr && s->gDevice->release != nullptr)
        s->gDevice->release(s);
      BindOwned(s, cd);
    } else {
      c->polygon = nullptr;
      c->boundsOnly = false;
    }
    // The glyph is captured within its own box, wherever its origin lies
    // (stringwidth measures far off the page; a glyph near the page's edge
    // is cached whole).
    SetDeviceClipBox(h, ibox);
    PS2Graphics::InitClip(h);
    b->hasCacheDevice = 1;
    b->cacheDevice = s->gDevice;
    b->savedBoxes = nullptr;
    b->boxesValid = 0;
  } else {
    BindUncachedDevice(s, b);
    b->hasCacheDevice = 0;
  }
  b->esc[0] = w0d.x;
  b->esc[1] = w0d.y;
  b->w1[0] = w1d.x;
  b->w1[1] = w1d.y;
  b->v[0] = vd.x;
  b->v[1] = vd.y;
  b->cacheBox[0] = bx0;
  b->cacheBox[1] = by0;
  b->cacheBox[2] = bx1;
  b->cacheBox[3] = by1;
  s->charMode |= 1u << 29;
}

void PSSetCacheDevice(GraphicsHandleRep *h, VEC w, Box box) {
  PSSetCacheDevice2(h, w, box, PS2GraphicsTypeface::NoEscape(), PS2GraphicsTypeface::NoEscape());
}

void PSSetCharWidth(GraphicsHandleRep *h, VEC w) {
  GStateRep *s = h->state;
  BuildInfo *b = InfoOf(s);
  auto *font = static_cast<ImagerFont::Font>(b->font);
  if (font != nullptr && b->ch >= 0)
    PS2GraphicsTypeface::RememberMetrics(font->typeface, static_cast<ZChar>(b->ch), w, PS2GraphicsTypeface::NoEscape(),
                                         PS2GraphicsTypeface::NoEscape());
  CARD mode = BuildMode(s);
  if (IO::STREAM trace = PS2GraphicsTypeface::TraceStream(PS2GraphicsTypeface::Switch::debugSetCharWidth)) {
    IO::PutRope(trace, Rope::FromCString(mode == 1 ? "SetCharWidth, show" : mode == 2 ? "SetCharWidth, charpath"
                                                                                      : "SetCharWidth, ??"));
    ImagerTypeface::Typeface t = font != nullptr ? font->typeface : nullptr;
    IO::PutF(trace, Rope::FromCString(", name %g, type %g"), IO::rope(t != nullptr ? t->name : nullptr),
             IO::rope(t != nullptr && t->class_ != nullptr ? Atom::GetPName(t->class_->flavor) : nullptr));
    IO::PutF(trace, Rope::FromCString(", x %4.3f, y %4.3f\n"), IO::real(w.x), IO::real(w.y));
  }
  if (mode == 2) return;
  if (mode != 1) Fail(undefined);
  // Painted straight onto the page (when shown), never cached.
  BindUncachedDevice(s, b);
  b->hasCacheDevice = 0;
  VEC e = IT::TransformVec(s->ctm, w);
  b->esc[0] = e.x;
  b->esc[1] = e.y;
}

// ---- charpath: the outlines of a string's characters appended to the
// current path in user space, the current point moved by their escapements.
struct CharPathJob {
  GraphicsHandleRep *h;
  VEC origin;   // user space: where the next character starts
  VEC outline;  // where the current character's outline is placed
  INT pieces = 0;
  BOOL stroked = false;
};

IO::STREAM CharPathTrace() {
  BOOL *sw = Switches().traceCharPath;
  if (sw == nullptr || !*sw) return nullptr;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

void CharPathFromZChar(CharPathJob &job, ZChar code) {
  GraphicsHandleRep *h = job.h;
  ImagerFont::Font font = GetDeviceFont(h);
  GStateRep *s = GetValidState(h, kAllValid);
  RasterData d = DataOf(h);
  INT fontType = FP::GetFontType(s->currentFont);
  job.outline = job.origin;
  if (d->vertical) {
    VEC v = PS2GraphicsTypeface::Vector(font, code);
    if (!PS2GraphicsTypeface::IsNotSet(v)) job.outline = VEC{job.origin.x - v.x, job.origin.y - v.y};
  }
  PS2Graphics::MoveTo(h, job.outline);
  job.pieces = 0;
  auto at = [&](VEC p) { return VEC{job.outline.x + p.x, job.outline.y + p.y}; };
  auto moveTo = [&](VEC p) {
    if (job.pieces > 0) PS2Graphics::ClosePath(h);
    PS2Graphics::MoveTo(h, at(p));
    job.pieces = 0;
  };
  auto lineTo = [&](VEC p) {
    PS2Graphics::LineTo(h, at(p));
    job.pieces++;
  };
  auto curveTo = [&](VEC p1, VEC p2, VEC p3) {
    PS2Graphics::CurveTo(h, at(p1), at(p2), at(p3));
    job.pieces++;
  };
  // A stroked font's outline is the filled outline of the font it wraps
  // (moved by its metrics), whichever way that font gives it.
  (void)ImagerFontWorks::MapChar(PS2GraphicsTypeface::FontWithMetrics(font, code), code, nullptr,
                                 ImagerPath::MoveToProc(moveTo), ImagerPath::LineToProc(lineTo),
                                 ImagerPath::CurveToProc(curveTo), nullptr, nullptr);
  PS2Graphics::ClosePath(h);
  VEC e = d->vertical ? PS2GraphicsTypeface::Escapement1(font, code) : ImagerFont::Escapement(font, code);
  if (PS2GraphicsTypeface::IsNotSet(e)) e = ImagerFont::Escapement(font, code);
  if (!std::isfinite(e.x) || !std::isfinite(e.y)) Fail(invalidfont);
  job.origin = VEC{job.origin.x + e.x, job.origin.y + e.y};
  PS2Graphics::MoveTo(h, job.origin);
  if (IO::STREAM out = CharPathTrace()) {
    ImagerTypeface::Typeface t = ImagerTypeface::TypefaceFromFont(font);
    Rope::ROPE kind = t != nullptr && t->class_ != nullptr ? Atom::GetPName(t->class_->flavor) : Rope::FromCString("?");
    IO::PutF(out, Rope::FromCString("Note, PSCharPath, strokes %g"), IO::int_(job.pieces));
    IO::PutF(out, Rope::FromCString(", paintType %g, innerType %g"), IO::int_(d->paintType), IO::int_(fontType));
    IO::PutF(out, Rope::FromCString(", type %g\n"), IO::rope(kind));
  }
  if (d->paintType == 1) job.stroked = true;
}

void PSCharPath(GraphicsHandleRep *h, PS2Object string, BOOL stroke) {
  CharPathJob job{h, PS2Graphics::CurrentPoint(h), {}};
  GStateRep *s = GetValidState(h, kAllValid);
  (void)FP::GetFontType(s->currentFont);
  auto run = [&](PS2Object r, INT) {
    (void)GetValidState(h, kAllValid);
    CARD n = Length(r);
    for (CARD i = 0; i < n; i++) {
      CARD b = PI::StringGet(r, i);
      (void)GetValidState(h, kAllValid);
      CharPathFromZChar(job, DecodeChar(DataOf(h), b));
    }
  };
  auto glyph = [&](PS2Object, INT cid, PS2Object name, INT) {
    GetValidState(h, kAllValid);
    ZChar z = static_cast<ZChar>(cid);
    if (!IsNil(name)) {
      RasterData d = DataOf(h);
      z = d->fontType == 3 ? PS2GraphicsTypeface::GetZChar(d->fontType, d->encoding, name) : NameToZChar(name);
    }
    CharPathFromZChar(job, z);
  };
  FP::ScanString(h, string, FP::RunProc(run), FP::GlyphProc(glyph));
  if (stroke && job.stroked) PS2Graphics::StrokePath(h);
}

}  // namespace

INT CacheDevicesMade() { return cacheDevicesMade.load(std::memory_order_relaxed); }
INT CacheDevicesPooled() {
  ZM::MonitorGuard guard(cacheLock);
  return (cachePool[0] != nullptr ? 1 : 0) + (cachePool[1] != nullptr ? 1 : 0);
}

PS2Graphics::Path RunGlyphForPath(PS2Root root, ZChar code, BOOL wantPath, Rope::ProcRef<void()> runProcedure,
                                  Transformation *pathToGlyph) {
  GraphicsHandleRep *h = root->gh;
  INT level = static_cast<INT>(root->saveLevel);
  BuildInfo saved = *InfoOf(h->state);
  ImagerFont::Font font = GetDeviceFont(h);
  PS2Graphics::Path path = nullptr;
  PS2Graphics::GSave(h, level);
  BOOL restored = false;
  ZM::Cleanup restore([&] {
    if (!restored) PS2Graphics::GRestore(h, level);
    *InfoOf(h->state) = saved;
  });
  PS2Graphics::NullDevice(h);
  GStateRep *s = h->state;
  // Glyph space is device space: the path comes back in character space.
  Transformation identity = IT::Scale(1.0f);
  *s->ctm = *identity;
  PS2GraphicsState::Changed(s, PS2GraphicsState::kMatrixChanged);
  PS2Graphics::NewPath(h);
  SetBuildMode(s, 2);
  BuildInfo *b = InfoOf(s);
  *b = BuildInfo{};
  b->font = font;
  b->ch = static_cast<INT>(code);
  runProcedure();
  if (wantPath) {
    path = PS2GraphicsState::CopyCurrentPath(h);
    // The path is kept in view space: back through the device to glyph space.
    s = h->state;
    if (pathToGlyph != nullptr) *pathToGlyph = IT::Concat(s->viewToDevice, IT::Invert(s->ctm));
  }
  restored = true;
  PS2Graphics::GRestore(h, level);
  *InfoOf(h->state) = saved;
  return path;
}

void ValidateFont(GStateRep *state, RasterData data) {
  PS2Object font = state->currentFont;
  if (font.header == 0 || TypeOf(font) == nullType) Fail(invalidfont);
  PS2Object fid = PI::FontFromObject(FP::Get(font, PS2_KEY_TEXT("FID")));
  FP::FontRecord r = FP::RecordOf(fid);
  if (r == nullptr || r->font == nullptr) Fail(invalidfont);
  ImagerFont::Font imagerFont = r->font;
  Transformation t = imagerFont->charToClient;
  if (data->fontTransformation == nullptr || !IT::Equal(data->fontTransformation, t)) {
    if (IT::Singular(state->ctm)) Fail(undefinedresult);
    if (data->fontToDevice != nullptr) IT::Destroy(data->fontToDevice);
    data->fontToDevice = IT::Copy(state->ctm);
    IT::ApplyTranslateTo(data->fontToDevice, VEC{0.0f, 0.0f});
    IT::ApplyPreConcat(data->fontToDevice, t);
    data->fontCTM = *state->ctm;
    data->fontTransformation = t;
    if (IT::Singular(t)) Fail(undefinedresult);
  }
  data->encodingKind = static_cast<INT>(r->kind);
  data->encoding = r->encoding;
  data->fontAtom = ImagerTypeface::MakeFont(imagerFont->typeface, data->fontToDevice);
  data->fontType = FP::GetFontType(font);
  data->composite = data->fontType == 0;
  data->metrics = PS2Object{};
  data->metricsKind = 0;
  data->paintType = 0;
  if (!data->composite) {
    PS2Object m = FP::Get(font, PS2_KEY_TEXT("Metrics"));
    if (!IsNil(m)) {
      if (TypeOf(m) != dictType) PI::TypeCheck();
      data->metrics = m;
      data->metricsKind = 2;
    }
    PS2Object pt = FP::Get(font, PS2_KEY_TEXT("PaintType"));
    if (!IsNil(pt)) {
      if (TypeOf(pt) != integerType) PI::TypeCheck();
      data->paintType = IntValue(pt);
    }
  }
  BOOL vertical = false;
  if (!IsNil(state->rootFont) && TypeOf(state->rootFont) == dictType) {
    PS2Object w = FP::Get(state->rootFont, PS2_KEY_TEXT("WMode"));
    if (!IsNil(w)) {
      if (TypeOf(w) != integerType) PI::TypeCheck();
      vertical = IntValue(w) == 1;
    }
  }
  data->vertical = vertical;
  data->valid |= kFontValid;
}

REF GetFontAtom(GraphicsHandle h) {
  RasterData d = GetRasterData(h);
  if (d == nullptr) return nullptr;
  Validate(h->state, kFontValid);
  return d->fontAtom;
}

ImagerFont::Font GetDeviceFont(GraphicsHandle h) {
  if (h == nullptr || h->state == nullptr) Fail(invalidfont);
  PS2Object fid = PI::FontFromObject(FP::Get(h->state->currentFont, PS2_KEY_TEXT("FID")));
  FP::FontRecord r = FP::RecordOf(fid);
  if (r == nullptr) Fail(invalidfont);
  return r->font;
}

void InstallTextWords(GClass c) {
#define FILL(N, P) c->N = &P;
  GSTATE_TEXT_SLOTS(FILL)
#undef FILL
  c->AShow = &PS2GraphicsPrivate::DefaultAShow;
  c->WidthShow = &PS2GraphicsPrivate::DefaultWidthShow;
  c->KShow = &PSRasterKShow;
  c->GlyphShow = &PSGlyphShow;
  c->SetCacheDevice = &PSSetCacheDevice;
  c->SetCacheDevice2 = &PSSetCacheDevice2;
  c->SetCharWidth = &PSSetCharWidth;
}

}  // namespace PS2GraphicsRaster
