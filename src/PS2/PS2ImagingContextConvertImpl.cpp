// Imaging-context conversion: graphics handles over Imager raster contexts
// and Imager contexts over graphics handles.

#include "PS2ImagingContextConvert.h"

#include <atomic>

#include "Atom.h"
#include "ImagerContextCache.h"
#include "ImagerError.h"
#include "ImagerManhattan.h"
#include "ImagerRaster.h"
#include "ImagerTransformation.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "Real.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2ImagingContextConvert {

namespace IT = ImagerTransformation;
using namespace PS2Graphics;

namespace {

// Builds graphics handles over an Imager context's raster device, and Imager contexts over a
// handle's device. Towards PostScript, the context's device and a copy of its clipper become
// raster data for a new handle, whose view transformation is set before the graphics state is
// initialised and the caller's action runs. Towards Imager, the handle's interchange state backs
// either a context lent from the shared cache or a new one. The two atoms are made by the lazy
// start, which must run before a handle is built.
ImagerContextCache::Cache contexts;
std::atomic<GClassRep *> cachedClass{nullptr};
Atom::ATOM defaultCTM;
Atom::ATOM imagerRaster;

void NullEject(BOOL, REF, INT, BOOL) {}

// Made on first use and then reused. If two threads both find the slot empty, each returns the
// class it made and the later store stays cached.
GClass CachedGClass() {
  GClass c = cachedClass.load();
  if (c == nullptr) {
    c = PS2GraphicsRaster::CreateGClass(imagerRaster);
    cachedClass.store(c);
  }
  return c;
}

ImagerDevice::DeviceClipper *CopyClipper(ImagerDevice::DeviceClipper *clipper) {
  auto *c = ZM::New<ImagerDevice::DeviceClipper>();
  c->clipBox = clipper->clipBox;
  // The mask is copied so that the handle has its own clip region, apart from the context's.
  c->clipMask = ImagerManhattan::Copy(clipper->clipMask);
  return c;
}

void SetViewToDevice(Imager::Context context, GraphicsHandle h) {
  using ImagerBackdoor::CoordSys;
  Transformation clientToView = ImagerBackdoor::GetTransformation(context, CoordSys::client, CoordSys::view);
  Transformation viewToDevice = ImagerBackdoor::GetTransformation(context, CoordSys::view, CoordSys::device);
  Imager::Rectangle bounds = ImagerBackdoor::GetBounds(context);
  Imager::Rectangle r = IT::TransformRectangle(clientToView, bounds);
  // c maps PostScript device space to view space. With view bounds at x 0, y 0 and height 800, it
  // takes (10, 20) to (10, 780).
  Transformation c = IT::Scale2({1.0f, -1.0f});
  IT::ApplyPostTranslate(c, {static_cast<REAL>(Real::Round(r.x)), static_cast<REAL>(Real::Round(r.y + r.h))});
  IT::ApplyPreConcat(viewToDevice, c);
  // Inverted only after viewToDevice has taken c in; the inverse extends clientToView into
  // PostScript device space.
  IT::ApplyInvert(c);
  IT::ApplyPostConcat(clientToView, c);
  IT::Destroy(c);
  // The property list keeps clientToView, so unlike the other two it is not destroyed here.
  h->props = Atom::PutPropOnList(static_cast<Atom::PropList>(h->props), defaultCTM, clientToView);
  *h->state->viewToDevice = *viewToDevice;
  IT::Destroy(viewToDevice);
  PS2GraphicsState::Changed(h->state, PS2GraphicsState::kClipChanged);
}

void Start() {
  defaultCTM = Atom::MakeAtom(Rope::FromCString("DefaultCTM"));
  imagerRaster = Atom::MakeAtom(Rope::FromCString("ImagerRaster"));
}
ZM::LazyStart start{&Start};

}  // namespace

Atom::ATOM DefaultCTMAtom() {
  start.Ensure();
  return defaultCTM;
}

void WithPSGraphicsForImager(Imager::Context context, Rope::ProcRef<void(GraphicsHandle h)> action, PageEject eject) {
  start.Ensure();
  ImagerDevice::Device device = nullptr;
  // Only Imager::Error counts as having no raster device; other errors pass through to the caller.
  BOOL bad = ZM::Catch([&] { device = ImagerRaster::GetDevice(context); },
                       [](const ZM::Raised &r) { return r.Is(Imager::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
                 .Unwound();
  if (eject.proc == nullptr) eject.proc = &NullEject;
  if (bad || device == nullptr) ZM::Raise(Error);
  PS2GraphicsRaster::RasterData data =
      PS2GraphicsRaster::CreateRasterData(device, CopyClipper(ImagerRaster::GetClipper(context)), nullptr);
  GraphicsHandle h = ZM::New<GraphicsHandleRep>();
  h->klass = CachedGClass();
  h->state = PS2GraphicsState::CreateGState(data, eject.proc, eject.data);
  h->maskCache = PS2GraphicsMask::Create(10);
  Imager::Color saved = ImagerBackdoor::GetColor(context);
  SetViewToDevice(context, h);
  InitGraphics(h);
  // Set after InitGraphics, since initgraphics resets the colour and painting should start with
  // the context's own.
  h->state->deviceColor = saved;
  PS2GraphicsState::Changed(h->state, PS2GraphicsState::kColorChanged);
  ZM::Cleanup restore([&] { Imager::SetColor(context, saved); });
  action(h);
}

void WithImagerForPSGraphics(GraphicsHandle h, Rope::ProcRef<void(Imager::Context c)> action) {
  ImagerDeviceInterchange::InterchangeState is = PS2GraphicsRaster::GetInterchangeState(h);
  if (is == nullptr) ZM::Raise(Error);
  // The callback marks the handle's colour as changed, so a colour set through the lent context is
  // not mistaken for the handle's.
  ImagerContextCache::Lend(contexts, is, action,
                           [&] { PS2GraphicsState::Changed(h->state, PS2GraphicsState::kColorChanged); });
}

Imager::Context ImagerFromPSGraphics(GraphicsHandle h) {
  ImagerDeviceInterchange::InterchangeState is = PS2GraphicsRaster::GetInterchangeState(h);
  if (is == nullptr) ZM::Raise(Error);
  return ImagerRaster::ContextFromInterchangeState(is, nullptr);
}

GraphicsHandle PSGraphicsFromImager(Imager::Context) { ZM::Raise(Error); }

}  // namespace PS2ImagingContextConvert

extern "C" void ZM_install_PS2ImagingContextConvertImpl() {
  ZM::DeclareProgram("PS2ImagingContextConvertImpl", {"PS2ImagingContextConvert"});
}
extern "C" void ZM_run_PS2ImagingContextConvertImpl() { PS2ImagingContextConvert::start.Ensure(); }
