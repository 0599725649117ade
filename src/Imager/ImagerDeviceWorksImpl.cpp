// The device records: MakeDevice, MakeDeviceParm, the default works record,
// the kept interchange state, and the switches the standard works read.
#include "ImagerDevice.h"
#include "ImagerDeviceWorksPrivate.h"
#include "ImagerFastBits.h"
#include "ImagerSwitches.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerDevice {

// Makes device and parm records, keeps one interchange record for reuse, and sets up what the
// standard works share. Start runs through the lazy start, either from the module's run procedure
// or on the first request for the default works, and publishes a filled works record. MakeDevice
// puts that one record into every device it makes. One lock guards the interchange slot and the
// publishing of the works record, while the curve tolerance is kept per thread.
MaskCacheParameters *(*getCacheParameters)(REF fontCache) = nullptr;

namespace {

ZM::MonitorLock lock;
WorksClass defaultWorks = nullptr;
ImagerDeviceInterchange::InterchangeState kept = nullptr;

void DefineSwitch(INT number, const char *key, const char *doc, REF value) {
  // Define must answer with the very number asked for, since the switches are known by fixed
  // numbers; any other answer raises a bounds fault.
  if (ImagerSwitches::Define(number, Atom::MakeAtom(Rope::FromCString(key)), Rope::FromCString(doc),
                             value) != number)
    ZM_RaiseBoundsFault();
}

// Sets switches, dash setting and bit pen first and publishes the works record last, so whoever
// finds that record also finds the rest ready.
void Start() {
  DefineSwitch(18, "scanfat", "Use fat-mode scan conversion", nullptr);
  DefineSwitch(10, "killspecialclip", "don't special-case rectangular clipping", nullptr);
  // The switch holds a reference, so the number needs a cell of its own.
  REAL *switchover = ZM::New<REAL>();
  *switchover = 1.5f;
  DefineSwitch(12, "maskpixelswitchover",
               "scale value for which maskpixel may use other than simple point-sampling", switchover);
  ImagerDeviceWorksPrivate::NewDash(true);
  ImagerDeviceWorksPrivate::BitPen();
  WorksClass w = ZM::New<WorksClassRep>();
  using namespace ImagerDeviceWorks;
  w->Clip = ZM::ProcOf<&StandardClip>();
  w->MaskFill = ZM::ProcOf<&StandardMaskFill>();
  w->MaskRectangle = ZM::ProcOf<&StandardMaskRectangle>();
  w->MaskStroke = ZM::ProcOf<&StandardMaskStroke>();
  w->MaskVector = ZM::ProcOf<&StandardMaskVector>();
  w->MaskDashedStroke = ZM::ProcOf<&StandardMaskDashedStroke>();
  w->MaskPixelArray = ZM::ProcOf<&StandardMaskPixelArray>();
  w->MaskBoxes = ZM::ProcOf<&StandardMaskBoxes>();
  w->MaskCharMask = ZM::ProcOf<&StandardMaskCharMask>();
  w->Show = ZM::ProcOf<&StandardShow>();
  w->MaskBitmap = ZM::ProcOf<&StandardMaskBitmap>();
  ZM::MonitorGuard g(lock);
  defaultWorks = w;
}
ZM::LazyStart start{&Start};

}  // namespace

namespace {
// Each thread starts at zero and sees only the scopes opened on itself.
thread_local REAL curveTolerance = 0.0f;
}
REAL CurveTolerance() { return curveTolerance; }
// Scopes nest: inside a scope of 0.5, one of 0.1 puts 0.5 back when it ends. A scope must end on
// the thread that opened it, and inner scopes before outer ones.
CurveToleranceScope::CurveToleranceScope(REAL tolerance) : saved(curveTolerance) {
  curveTolerance = tolerance;
}
CurveToleranceScope::~CurveToleranceScope() { curveTolerance = saved; }

// Gives a new record on each call, so the caller may change it freely. Only the elements named
// here are set; the others stay as ZM::New leaves them.
MaskCacheParameters *DefaultParameters() {
  MaskCacheParameters *p = ZM::New<MaskCacheParameters>();
  p->sizeLimit = 4000;
  p->rasterCost[0] = 1.0f;
  p->runsCost[0] = 1.0f;
  p->uncacheableCost[1] = 2000.0f;
  p->spotSize = 1.0f;
  return p;
}

WorksClass DefaultWorks() {
  // Without this the pointer could still be null.
  start.Ensure();
  return defaultWorks;
}

// The caller's state and parm are kept by reference, so later changes to them show in the device.
// The new clipper has no mask, and the standard strokes draw nothing until one is set.
Device MakeDevice(DeviceClass klass, DeviceParm parm, DeviceState state, REF data) {
  Device d = ZM::New<DeviceRep>();
  d->works = DefaultWorks();
  d->clipper = ZM::New<DeviceClipper>();
  if (state == nullptr) {
    state = ZM::New<DeviceStateRep>();
    state->clipBox = {{0, 0}, {parm->sSize, parm->fSize}};
  }
  d->klass = klass;
  d->parm = parm;
  d->state = state;
  d->data = data;
  return d;
}

DeviceParm MakeDeviceParm(DeviceClass klass, INT sSize, INT fSize,
                          ImagerTransformation::ScanMode scanMode, Vector2::VEC surfaceUnitsPerInch,
                          INT surfaceUnitsPerPixel, REF fontCache, MaskCacheParameters *parameters,
                          Atom::PropList propList) {
  DeviceParm p = ZM::New<DeviceParmRep>();
  // The flags are taken from the slots once. A slot filled in later does not change a parm already
  // made.
  p->canSetPriority = bool(klass->SetPriority);
  p->canDrawBitmap = bool(klass->DrawBitmap);
  p->canMoveBox = bool(klass->MoveBox);
  p->canSwitchBuffer = bool(klass->SwitchBuffer);
  p->canAccessBuffer = bool(klass->AccessBuffer);
  p->sSize = sSize;
  p->fSize = fSize;
  p->scanMode = scanMode;
  p->surfaceUnitsPerInch = surfaceUnitsPerInch;
  p->surfaceUnitsPerPixel = surfaceUnitsPerPixel;
  p->fontCache = fontCache;
  // The caller's record goes first, then the one the hook gives for the font cache, then fresh
  // defaults, also when the hook returns null.
  if (parameters == nullptr && fontCache != nullptr && getCacheParameters != nullptr)
    parameters = getCacheParameters(fontCache);
  p->parameters = parameters != nullptr ? parameters : DefaultParameters();
  p->propList = propList;
  return p;
}

}  // namespace ImagerDevice

namespace ImagerDeviceInterchange {

InterchangeState ObtainInterchangeState() {
  {
    ZM::MonitorGuard g(ImagerDevice::lock);
    if (ImagerDevice::kept != nullptr) {
      InterchangeState s = ImagerDevice::kept;
      // Emptying the slot under the lock ensures that two callers never get the same kept record.
      ImagerDevice::kept = nullptr;
      return s;
    }
  }
  // The lock is already released here, so the allocation does not hold up other threads.
  return ZM::New<InterchangeStateRep>();
}

// The record owns its three transformations, which are destroyed here; the caller must not use
// them or the record afterwards. The clearing needs no lock, as the record is not yet in the slot.
void DestroyInterchangeState(InterchangeState s) {
  if (s == nullptr) return;
  s->device = nullptr;
  s->color = nullptr;
  for (ImagerTransformation::Transformation *t :
       {&s->clientToView, &s->viewToSurface, &s->surfaceToDevice})
    if (*t != nullptr) {
      ImagerTransformation::Destroy(*t);
      *t = nullptr;
    }
  ZM::MonitorGuard g(ImagerDevice::lock);
  // Only one record is kept: a second release replaces the first, which is then left to the
  // collector.
  ImagerDevice::kept = s;
}

}  // namespace ImagerDeviceInterchange

void ZM_install_ImagerDeviceWorksImpl() {
  ZM::DeclareProgram("ImagerDeviceWorksImpl",
                     {"ImagerDevice", "ImagerDeviceWorks", "ImagerDeviceInterchange", "ImagerDeviceProcs", "ImagerDeviceWorksPrivate"});
}
// Runs the setup even if no device is ever made, so the switches are defined.
void ZM_run_ImagerDeviceWorksImpl() { ImagerDevice::start.Ensure(); }
