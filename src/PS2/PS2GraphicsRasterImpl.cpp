// The raster class: its class record, raster data and lazy validation.

#include "PS2GraphicsRaster.h"

#include <cstring>
#include <type_traits>

#include "Atom.h"
#include "ImagerBrickUtils.h"
#include "ImagerSwitches.h"
#include "ImagerManhattan.h"
#include "ImagerTransformation.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "RasterSurface.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2GraphicsRaster {

using namespace PS2Prelude;
using ImagerDevice::Device;
using ImagerDevice::DeviceClipper;

namespace {

// Passed to PS2GraphicsState as its resolution procedure. A handle with no device, or a device
// with no parm, gets 72 units per inch on both axes, so the caller has a usable non-zero value.
VEC Resolution(GraphicsHandleRep *h) {
  Device d = GetDevice(h);
  if (d == nullptr || d->parm == nullptr) return {72.0f, 72.0f};
  return d->parm->surfaceUnitsPerInch;
}

SwitchesRep switches;

// The module's switches, group "PS2", in the registry's listing order;
// before them the Imager switch scanfat, which the image code sets and
// restores.
void DefineSwitches() {
  // The switch must land at index 18. Any other result raises a bounds fault, which stops Start
  // before the PS2 group is defined.
  if (ImagerSwitches::Define(18, Atom::MakeAtom(Rope::FromCString("scanfat")),
                             Rope::FromCString("Use fat-mode scan conversion"), nullptr) != 18)
    ZM_RaiseBoundsFault();
  Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("PS2"));
  // Allocates a cell of the type the field points to, stores the starting value and registers that
  // same cell. Readers therefore dereference the pointer each time, as in *w.thinDotArea, to see
  // the current value instead of one copied at start-up.
  auto define = [&](auto *&cell, const char *name, auto value, const char *doc) {
    cell = ZM::New<std::remove_reference_t<decltype(*cell)>>(value);
    SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString(name)), cell, Rope::FromCString(doc));
  };
  SwitchesRep &w = switches;
  define(w.debugRasterShow, "debugRasterShow", false, "debugRasterShow");
  define(w.debugRelativeTransfers, "debugRelativeTransfers", false, "governs debug output for relative transfers");
  define(w.swapRelativeTransfers, "swapRelativeTransfers", false, "governs swapping for relative transfers");
  define(w.debugSlaveDeviceTransfers, "debugSlaveDeviceTransfers", false,
         "governs debug output for SlaveDeviceTransfers");
  define(w.tryEncodingVal, "tryEncodingVal", false, "makes EncodingToLookup look at values, not just refs");
  define(w.thinDotArea, "thinDotArea", INT(0), "thin dot area trigger");
  define(w.thinDotCount, "thinDotCount", INT(0), "thin dot count");
  define(w.thinDotMinF, "thinDotMinF", INT(0), "thin dot F min");
  define(w.thinDotMinS, "thinDotMinS", INT(0), "thin dot S min");
  define(w.thinDotShiftF, "thinDotShiftF", INT(0), "thin dot F shift");
  define(w.pixlateColorImage, "pixlateColorImage", false, "pixlateColorImage");
  define(w.pixlateMaskImage, "pixlateMaskImage", false, "pixlateMaskImage");
  define(w.traceCharPath, "traceCharPath", false, "traceCharPath");
  define(w.traceNullDev, "traceNullDev", false, "traceNullDev");
  define(w.tryG4Shortcut, "tryG4Shortcut", true, "tryG4Shortcut");
  define(w.flushG4Zeros, "flushG4Zeros", true, "flushG4Zeros");
}

// Reached through start.Ensure(), which Switches, CreateGClass and the module's run entry each
// call before relying on the switches.
void Start() {
  DefineSwitches();
  PS2GraphicsState::SetResolutionProc(&Resolution);
}
ZM::LazyStart start{&Start};

}  // namespace

const SwitchesRep &Switches() {
  start.Ensure();
  return switches;
}

// Builds on the class from UndefinedClass, so a word that no Install call sets keeps the entry it
// had there. The two cache words are borrowed from the null class.
GClass CreateGClass(Atom::ATOM) {
  start.Ensure();
  GClass c = UndefinedClass("PSRasterTemplate");
  PS2GraphicsState::InstallStateWords(c);
  GClass n = NullClass();
  c->UpdateGCacheParams = n->UpdateGCacheParams;
  c->FlushGCache = n->FlushGCache;
  InstallPaintWords(c);
  InstallUPathWords(c);
  InstallPatternWords(c);
  InstallTableWords(c);
  InstallImageWords(c);
  InstallPageWords(c);
  InstallTextWords(c);
  InstallNullDeviceWord(c);
  return c;
}

// Makes a record, or resets the one passed in for a new device. encodingKind and metricsKind are
// set only on a new record, so a reused one keeps its own.
RasterData CreateRasterData(Device device, DeviceClipper *clipper, RasterData data) {
  if (data == nullptr) {
    data = ZM::New<RasterDataRep>();
    data->encodingKind = 1;
    data->metricsKind = 2;
  }
  data->device = device;
  // Only the always bit is set, so the first Validate that asks for clip, colour, halftone or font
  // computes it for this device.
  data->valid = kAlwaysValid;
  RasterSurface::SetSurface(device, device->parm->scanMode, data->surfaceToDevice, data->clipper, clipper);
  if (data->textCP == nullptr) data->textCP = ZM::New<TextCPRep>();
  data->textCP->scaledValid = false;
  data->textCP->x = 0.0f;
  data->textCP->y = 0.0f;
  // The record owns fontToDevice, so the old matrix is destroyed before the identity replaces it.
  if (data->fontToDevice != nullptr) IT::Destroy(data->fontToDevice);
  data->fontToDevice = IT::Scale(1.0f);
  // With no font transformation, the next matrix change in Validate drops the font bit without
  // comparing matrices.
  data->fontTransformation = nullptr;
  return data;
}

Device GetDeviceFromRasterData(RasterData data) { return data->device; }
DeviceClipper *GetClipperFromRasterData(RasterData data) { return data->device->clipper; }

// Builds device, raster data and state in that order, since each is made from the one before. The
// view matrix starts as a copy of surfaceToDevice, so the scaling below leaves the raster data's
// own matrix alone.
GraphicsHandle Create(GClass klass, ImagerDevice::DeviceClass deviceClass, ImagerDevice::DeviceParm parm,
                      REF deviceData, EjectProc eject, REF ejectData) {
  Device device = ImagerDevice::MakeDevice(deviceClass, parm, nullptr, deviceData);
  RasterData data = CreateRasterData(device, nullptr, nullptr);
  GraphicsHandle h = ZM::New<GraphicsHandleRep>();
  h->klass = klass;
  h->state = PS2GraphicsState::CreateGState(data, eject, ejectData);
  h->maskCache = PS2GraphicsMask::Create(10);
  *h->state->viewToDevice = *data->surfaceToDevice;
  // With 4 surface units per pixel, for example, the view matrix is pre-scaled by 4. A value of 1
  // needs no change.
  if (parm->surfaceUnitsPerPixel != 1)
    IT::ApplyPreScale(h->state->viewToDevice, static_cast<REAL>(parm->surfaceUnitsPerPixel));
  // Comes last because it works on the handle, whose class, state and view matrix must already be
  // set.
  InitGraphics(h);
  return h;
}

// Returns null if the handle, its state or its device record is missing. The cast is unchecked, so
// the device record must carry this class's raster data.
RasterData GetRasterData(GraphicsHandle h) {
  if (h == nullptr || h->state == nullptr || h->state->gDevice == nullptr) return nullptr;
  return static_cast<RasterData>(h->state->gDevice->rasterData);
}

Device GetDevice(GraphicsHandle h) {
  RasterData d = GetRasterData(h);
  return d != nullptr ? d->device : nullptr;
}

void FreeScratch(GraphicsHandle h) {
  RasterData d = GetRasterData(h);
  if (d != nullptr && d->clipper != nullptr && d->clipper->clipMask != nullptr)
    ImagerManhattan::Destroy(d->clipper->clipMask);
}

namespace {

// The font's device transformation reads only the matrix's linear part;
// compared bit for bit.
bool SameLinearPart(Transformation m, const ImagerTransformation::TransformationRep &k) {
  // c and f, the translation, are left out. Comparing bits makes 0.0 and -0.0 differ, which at
  // worst has the font validated again.
  const REAL x[4] = {m->a, m->b, m->d, m->e}, y[4] = {k.a, k.b, k.d, k.e};
  return std::memcmp(x, y, sizeof x) == 0;
}

}  // namespace

// Turns the state's pending changes into cleared valid bits, then recomputes only the parts that
// are both asked for and not valid. Drawing code calls it first with the bits it depends on; parts
// it does not ask for stay stale until someone does.
void Validate(GStateRep *state, CARD bits) {
  GDevice g = state->gDevice;
  if (g == nullptr || g->rasterData == nullptr) return;
  auto *data = static_cast<RasterData>(g->rasterData);
  if (g->pending != 0) {
    CARD p = g->pending;
    g->pending = 0;
    // A matrix change keeps the font when only the translation changed; a
    // singular font transformation is made again, so that the next show
    // reports it as before.
    if ((p & PS2GraphicsState::kMatrixChanged) &&
        (data->fontTransformation == nullptr || IT::Singular(data->fontTransformation) ||
         !SameLinearPart(state->ctm, data->fontCTM))) {
      data->valid &= ~kFontValid;
      data->fontTransformation = nullptr;
    }
    // Colour depends on screens and transfers as well as on the colour itself. A screen change
    // therefore clears both the colour bit here and the halftone bit below.
    if (p & (PS2GraphicsState::kScreenChanged | PS2GraphicsState::kColorChanged | PS2GraphicsState::kTransferChanged))
      data->valid &= ~kColorValid;
    if (p & PS2GraphicsState::kScreenChanged) data->valid &= ~kHalftoneValid;
    if (p & PS2GraphicsState::kClipChanged) data->valid &= ~kClipValid;
    if (p & PS2GraphicsState::kFontChanged) data->valid &= ~kFontValid;
  }
  // If the caller asks for clip and colour and only clip is valid, needed holds just colour. When
  // nothing is left the device is not touched.
  CARD needed = bits & ~data->valid;
  if (needed == 0) return;
  Device device = data->device;
  // Halftone properties go to the device before the colour is set, so a screen change, which makes
  // both stale, has the new screen in place for SetColor.
  if (needed & kHalftoneValid) {
    if (state->halftoneProperties != nullptr)
      ImagerBrickUtils::SetDeviceHalftoneProperties(
          device, static_cast<ImagerBrickUtils::HalftoneProperties>(state->halftoneProperties));
    data->valid |= kHalftoneValid;
  }
  if (needed & kColorValid) {
    // The transfers are handled before SetColor, because a changed transfer is one of the reasons
    // for setting the colour again.
    SlaveDeviceTransfers(state);
    device->klass->SetColor(device, state->deviceColor, state->viewToDevice);
    data->valid |= kColorValid;
  }
  if (needed & kClipValid) {
    device->works->Clip(device, data->clipper, state->viewToDevice,
                        static_cast<ImagerDevice::ClipList>(state->clipList));
    data->valid |= kClipValid;
  }
  if (needed & kFontValid) {
    ValidateFont(state, data);
  }
  if (needed & kAlwaysValid) data->valid |= kAlwaysValid;
}

// The state is current only for the bits asked for, and only until the next change, so fetch it
// again after altering the state.
GStateRep *GetValidState(GraphicsHandle h, CARD bits) {
  Validate(h->state, bits);
  return h->state;
}

// Brings clip, colour and halftone up to date, but not the font, before passing the device and its
// matrices on. Returns null without a device.
ImagerDeviceInterchange::InterchangeState GetInterchangeState(GraphicsHandle h) {
  RasterData data = GetRasterData(h);
  if (data == nullptr || data->device == nullptr) return nullptr;
  GStateRep *s = h->state;
  Validate(s, kClipValid | kColorValid | kHalftoneValid);
  return RasterSurface::InterchangeOf(data->device, data->surfaceToDevice, s->viewToDevice, s->ctm, s->deviceColor);
}

// A singular matrix raises undefinedresult before Invert is reached. Otherwise the result is a new
// matrix.
Transformation MatrixInvert(Transformation m) {
  if (IT::Singular(m)) PS2InternalErrors::CommonError(undefinedresult);
  return IT::Invert(m);
}

}  // namespace PS2GraphicsRaster

extern "C" void ZM_install_PS2GraphicsRasterImpl() {
  ZM::DeclareProgram("PS2GraphicsRasterImpl", {"PS2GraphicsRaster"});
}
extern "C" void ZM_run_PS2GraphicsRasterImpl() { PS2GraphicsRaster::start.Ensure(); }
