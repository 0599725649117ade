// Imaging-context conversion for the level 1 raster class.

#include "ImagingContextConvert.h"

#include <atomic>

#include "Atom.h"
#include "ImagerContextCache.h"
#include "ImagerManhattan.h"
#include "ImagerRaster.h"
#include "ImagerTransformation.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSPrelude.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagingContextConvert {

using namespace PSPrelude;
using ImagerTransformation::Transformation;

namespace {

// Borrowed from by WithImagerForPSGraphics alone; ImagerFromPSGraphics makes its context without
// it.
ImagerContextCache::Cache contexts;
std::atomic<PG::GClassRep *> cachedClass{nullptr};
Atom::ATOM defaultCTM;

void NullEject(BOOL, REF) {}

// Creates the class on the first call and keeps it for later ones. There is no lock: threads that
// meet here while the pointer is still null may each create a class, and the last one stored is
// kept.
PG::GClass CachedGClass() {
  PG::GClass c = cachedClass.load();
  if (c == nullptr) {
    c = PSGraphicsRaster::CreateGClass(nullptr);
    cachedClass.store(c);
  }
  return c;
}

void Start() { defaultCTM = Atom::MakeAtom(Rope::FromCString("DefaultCTM")); }
ZM::LazyStart start{&Start};

}  // namespace

Atom::ATOM DefaultCTMAtom() {
  // A caller may get here before the module's run procedure, and until Start has run the atom is
  // not set.
  start.Ensure();
  return defaultCTM;
}

void WithPSGraphicsForImager(Imager::Context context, Rope::ProcRef<void(Graphics h)> action, PG::EjectAction eject) {
  start.Ensure();
  ImagerDevice::Device device = nullptr;
  // Only Imager::Error becomes a plain failure, reported below as this interface's Error. Unwinds
  // in progress and other errors are rejected, so they travel on to outer handlers.
  BOOL bad = ZM::Catch([&] { device = ImagerRaster::GetDevice(context); },
                       [](const ZM::Raised &r) {
                         if (r.IsUnwind()) return ZM::Reject();
                         return r.Is(Imager::Error) ? ZM::UnwindWith(1) : ZM::Reject();
                       })
                 .Unwound();
  if (bad || device == nullptr) ZM::Raise(Error);
  // The state thus gets a procedure it can call even when the client gave none.
  if (eject.proc == nullptr) eject.proc = &NullEject;
  ImagerDevice::DeviceClipper *from = ImagerRaster::GetClipper(context);
  auto *clipper = ZM::New<ImagerDevice::DeviceClipper>();
  clipper->clipBox = from->clipBox;
  // The mask is copied, not shared, so the handle's clipper does not hold on to the context's own
  // list.
  clipper->clipMask = ImagerManhattan::Copy(from->clipMask);
  PSGraphicsRaster::RasterData data = PSGraphicsRaster::CreateRasterData(device, clipper, nullptr);
  auto *h = ZM::New<PG::GraphicsRep>();
  h->klass = CachedGClass();
  h->state = GS::CreateGState(data, eject);
  Imager::Color color = ImagerBackdoor::GetColor(context);
  using ImagerBackdoor::CoordSys;
  // The matrix is copied by value into the state's own one, so the fetched transformation can be
  // destroyed at once.
  Transformation viewToDevice = ImagerBackdoor::GetTransformation(context, CoordSys::view, CoordSys::device);
  *h->state->viewToDevice = *viewToDevice;
  IT::Destroy(viewToDevice);
  PG::InitGraphics(h);
  // Set after InitGraphics, which would otherwise reset it. Points go from client to view to
  // device: with scales of 2 and 3, client x = 10 is 20 in view and 60 on the device.
  Transformation m = ImagerBackdoor::GetTransformation(context, CoordSys::client, CoordSys::view);
  PG::SetMatrix(h, m);
  IT::Destroy(m);
  h->state->color = color;
  // The colour was stored directly in the state, so the change has to be announced separately.
  GS::Changed(h->state, GS::kColorChanged);
  // Set up before the action runs, so that leaving by an error restores the colour too.
  ZM::Cleanup restore([&] { Imager::SetColor(context, color); });
  action(h);
}

void WithImagerForPSGraphics(Graphics h, Rope::ProcRef<void(Imager::Context c)> action) {
  ImagerDeviceInterchange::InterchangeState is = PSGraphicsRaster::GetInterchangeState(h);
  if (is == nullptr) ZM::Raise(Error);
  // The action may set colours of its own on the shared device, so the callback marks the handle's
  // colour as changed.
  ImagerContextCache::Lend(contexts, is, action, [&] { GS::Changed(h->state, GS::kColorChanged); });
}

Imager::Context ImagerFromPSGraphics(Graphics h) {
  ImagerDeviceInterchange::InterchangeState is = PSGraphicsRaster::GetInterchangeState(h);
  if (is == nullptr) ZM::Raise(Error);
  // Not lent from the cache, so its use is not bounded by the run of an action.
  return ImagerRaster::ContextFromInterchangeState(is, nullptr);
}

Graphics PSGraphicsFromImager(Imager::Context) { ZM::Raise(Error); }

}  // namespace ImagingContextConvert

extern "C" void ZM_install_ImagingContextConvertImpl() {
  ZM::DeclareProgram("ImagingContextConvertImpl", {"ImagingContextConvert"});
}
extern "C" void ZM_run_ImagingContextConvertImpl() { ImagingContextConvert::start.Ensure(); }
