// Mask capture: a raster context over a device of 2^31 - 1 pixels square
// that keeps no samples.  Its MaskBoxes gathers the boxes (or only their
// bounding box) and every other device operation is absent, so the works
// reduce all masks to boxes.  The view is moved by (10000, 10000) so that
// client coordinates down to -10000 land inside the device; results are
// shifted back.
#include "ImagerMaskCapture.h"

#include <cfloat>

#include "ImagerColor.h"
#include "ImagerRaster.h"
#include "ImagerState.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerMaskCapture {

namespace {

namespace M = ImagerManhattan;
using ImagerDevice::Device;

constexpr INT kOffset = 10000;
constexpr INT kUnsetInt = INT32_MAX;
constexpr REAL kUnsetReal = FLT_MAX;

struct CaptureState {
  BOOL boundsOnly;
  BOOL checkColor;
  SFBox box;
  M::Polygon polygon;
  static constexpr const char *kTypeString = "ImagerMaskCapture.CaptureState";
};

struct Module {
  ImagerColor::Color unset;
  Parameters defaults;
  ImagerDevice::DeviceClass deviceClass;
  Imager::Class contextClass;
  Imager::Class raster;  // the template, for the words the capture defers to
  ATOM setT, uninitialized, getDCScp, correct, setColor, getColor, getClipper, getBounds;
};
Module mod;

ZM::MonitorLock lock;  // the two pool slots
Context pool[2];

ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

inline CaptureState *StateOf(Device d) { return ZM::Narrow<CaptureState>(d->data); }
inline CaptureState *StateOf(Context c) { return StateOf(ImagerRaster::GetDevice(c)); }

void Refuse(ATOM reason) { ZM::RaiseSignal(CaptureRefused, reason); }
[[noreturn]] void RefuseError(ATOM reason) { ZM::Raise(CaptureRefused, reason); }

constexpr SFBox kEmpty{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};

// ---- the device

void DSetColor(Device d, REF color, Transformation) {
  if (StateOf(d)->checkColor && color != mod.unset) Refuse(mod.setColor);
  d->state->flags = ImagerDevice::boxesAnyOrder;
}

void DMaskBoxes(Device d, SFBox bounds, ImagerSample::BoxGenerator boxes) {
  CaptureState *s = StateOf(d);
  s->box.min = SF::Min(s->box.min, bounds.min);
  s->box.max = SF::Max(s->box.max, bounds.max);
  if (s->boundsOnly) return;
  M::Polygon added = M::CreateFromBoxes(boxes);
  M::Polygon old = s->polygon;
  s->polygon = M::DestructiveUnion(added, old);
  M::Destroy(old);
}

// ---- the context's class words

void CSetT(Context, Transformation) { Refuse(mod.setT); }

INT CGetInt(Context c, Imager::IntKey key) {
  const INT v = ImagerState::StateGetInt(c, key);
  if (v == kUnsetInt) Refuse(mod.uninitialized);
  return v;
}

REAL CGetReal(Context c, Imager::RealKey key) {
  if (key == ImagerBackdoor::DCScpx || key == ImagerBackdoor::DCScpy) Refuse(mod.getDCScp);
  const REAL v = ImagerState::StateGetReal(c, key);
  if (v == kUnsetReal) Refuse(mod.uninitialized);
  return v;
}

Imager::Font CGetFont(Context c) {
  Imager::Font f = ImagerState::StateGetFont(c);
  if (f == nullptr) Refuse(mod.uninitialized);
  return f;
}

Imager::Color CGetColor(Context) { RefuseError(mod.getColor); }
Imager::Clipper CGetClipper(Context) { RefuseError(mod.getClipper); }
Imager::Rectangle CGetBounds(Context) { RefuseError(mod.getBounds); }

void CSpace(Context c, REAL x) {
  if (c->state->amplifySpace == kUnsetReal) RefuseError(mod.uninitialized);
  ImagerState::StateSpace(c, x);
}

void CShow(Context c, Imager::ZStringProc string, BOOL xrel) {
  if (c->state->font == nullptr) RefuseError(mod.uninitialized);
  mod.raster->Show(c, string, xrel);
}

void CMaskUnderline(Context c, REAL dy, REAL h) {
  if (c->state->underlineStart == kUnsetReal) RefuseError(mod.uninitialized);
  mod.raster->MaskUnderline(c, dy, h);
}

void CCorrect(Context c, Imager::Action action) {
  Refuse(mod.correct);
  Imager::DoSaveAll(c, action);
}

void CDontCorrect(Context c, Imager::Action action, BOOL saveCP) {
  Refuse(mod.correct);
  if (saveCP) {
    Imager::DoSaveAll(c, action);
  } else {
    Imager::DoSave(c, action);
  }
}

void CMaskStroke(Context c, Imager::PathProc path, BOOL closed) {
  ImagerState::State s = c->state;
  if (s->strokeEnd == kUnsetInt || s->strokeJoint == kUnsetInt || s->strokeWidth == kUnsetReal)
    RefuseError(mod.uninitialized);
  mod.raster->MaskStroke(c, path, closed);
}

void Start() {
  mod.setT = A("SetT");
  mod.uninitialized = A("UninitializedState");
  mod.getDCScp = A("GetDCScp");
  mod.correct = A("Correct");
  mod.setColor = A("SetColor");
  mod.getColor = A("GetColor");
  mod.getClipper = A("GetClipper");
  mod.getBounds = A("GetBounds");
  ImagerColor::SpecialColor unset = ZM::New<ImagerColor::SpecialColorRep>();
  unset->tag = ImagerColor::ColorTag::constant;
  unset->ctag = ImagerColor::ConstantTag::special;
  unset->type = A("Unset");
  unset->name = Rope::FromCString("Unset");
  mod.unset = unset;
  mod.defaults = ImagerDevice::DefaultParameters();
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&DSetColor>();
  k->MaskBoxes = ZM::ProcOf<&DMaskBoxes>();
  mod.deviceClass = k;
  mod.raster = ImagerRaster::Template();
  Imager::Class c = ImagerRaster::CreateClass(A("Capture"));
  c->SetT = &CSetT;
  c->GetInt = &CGetInt;
  c->GetReal = &CGetReal;
  c->GetFont = &CGetFont;
  c->GetColor = &CGetColor;
  c->GetClipper = &CGetClipper;
  c->Space = &CSpace;
  c->Show = &CShow;
  c->MaskUnderline = &CMaskUnderline;
  c->Correct = &CCorrect;
  c->DontCorrect = &CDontCorrect;
  c->MaskStroke = &CMaskStroke;
  c->GetBounds = &CGetBounds;
  mod.contextClass = c;
}
ZM::LazyStart start{&Start};

Context NewContext() {
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(mod.deviceClass, INT32_MAX, INT32_MAX, 6, VEC{1.0f, 1.0f}, 1,
                                   nullptr, nullptr, nullptr);
  CaptureState *state = ZM::New<CaptureState>();
  state->box = kEmpty;
  Context c = ImagerRaster::Create(mod.contextClass, mod.deviceClass, parm, state, true);
  ImagerRaster::SetDeviceClipBox(c, SFBox{{0, 0}, {INT32_MAX, INT32_MAX}});
  ImagerBackdoor::ViewTranslateI(c, kOffset, kOffset);
  // Unset values, recognisable on every read.
  ImagerState::StateSetInt(c, ImagerBackdoor::strokeEnd, kUnsetInt);
  ImagerState::StateSetInt(c, ImagerBackdoor::strokeJoint, kUnsetInt);
  for (INT key = ImagerBackdoor::mediumXSize; key <= ImagerBackdoor::correctTY; key++)
    ImagerState::StateSetReal(c, Imager::RealKey(key), kUnsetReal);
  ImagerState::StateSetColor(c, mod.unset);
  ImagerState::StateSetFont(c, nullptr);
  ImagerState::StateSetXY(c, VEC{0.0f, 0.0f});
  return c;
}

Context Get(Parameters parameters) {
  start.Ensure();
  Context c = nullptr;
  {
    ZM::MonitorGuard g(lock);
    for (Context &slot : pool)
      if (slot != nullptr) {
        c = slot;
        slot = nullptr;
        break;
      }
  }
  if (c == nullptr) c = NewContext();
  ImagerRaster::GetDevice(c)->parm->parameters = parameters != nullptr ? parameters : mod.defaults;
  return c;
}

void Return(Context c) {
  ZM::MonitorGuard g(lock);
  pool[pool[0] == nullptr ? 0 : 1] = c;
}

// Runs the action on a context whose capture state is set up; answers the
// context (not yet returned to the pool).
Context Run(Action action, Transformation m, BOOL boundsOnly, BOOL checkColor,
            Parameters parameters) {
  Context c = Get(parameters);
  CaptureState *s = StateOf(c);
  s->boundsOnly = boundsOnly;
  s->checkColor = checkColor;
  s->box = kEmpty;
  if (s->polygon != nullptr) M::Destroy(s->polygon);
  s->polygon = nullptr;
  Imager::DoSaveAll(c, [&] {
    Imager::ConcatT(c, m);
    action(c);
  });
  return c;
}

}  // namespace

SFBox CaptureBounds(Action action, Transformation m, Parameters parameters) {
  Context c = Run(action, m, true, false, parameters);
  SFBox box = StateOf(c)->box;
  Return(c);
  if (SF::Nonempty(box)) box = SF::Displace(box, SFVec{-kOffset, -kOffset});
  return box;
}

M::Polygon CaptureManhattan(Action action, Transformation m, BOOL checkColor,
                            Parameters parameters) {
  Context c = Run(action, m, false, checkColor, parameters);
  CaptureState *s = StateOf(c);
  M::Polygon p = s->polygon;
  s->polygon = nullptr;
  Return(c);
  if (p != nullptr) M::Shift(p, SFVec{-kOffset, -kOffset});
  return p;
}

void CaptureBoxes(Action action, Transformation m, M::BoxAction boxAction, BOOL checkColor,
                  Parameters parameters) {
  M::Polygon p = CaptureManhattan(action, m, checkColor, parameters);
  ZM::Cleanup drop([&] { M::Destroy(p); });
  for (M::Polygon b = p; b != nullptr; b = b->link) boxAction(b->box);
}

ImagerSample::SampleMap CaptureBitmap(Action action, Transformation m, BOOL checkColor,
                                      Parameters parameters) {
  M::Polygon p = CaptureManhattan(action, m, checkColor, parameters);
  ZM::Cleanup drop([&] { M::Destroy(p); });
  const SFBox box = p != nullptr ? M::BoundingBox(p) : SFBox{{0, 0}, {0, 0}};
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap(box, 1);
  ImagerSample::Clear(map);
  for (M::Polygon b = p; b != nullptr; b = b->link) ImagerSample::Fill(map, b->box, 1);
  return map;
}

}  // namespace ImagerMaskCapture

void ZM_install_ImagerMaskCaptureImpl() {
  ZM::DeclareProgram("ImagerMaskCaptureImpl", {"ImagerMaskCapture"});
}
void ZM_run_ImagerMaskCaptureImpl() { ImagerMaskCapture::start.Ensure(); }
