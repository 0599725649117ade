// Mask capture: a raster context over a device of 2^31 - 1 pixels square
// that keeps no samples.  Its MaskBoxes gathers the boxes (or only their
// bounding box) and every other device operation is absent, so the works
// reduce all masks to boxes.  The view is moved by (10000, 10000) so that
// client coordinates down to -10000 land inside the device; results are
// shifted back.  A glyph capture also masks the pixels of thin features
// that the fill leaves out (drop-out control, below).
#include "ImagerMaskCapture.h"

#include <algorithm>
#include <cfloat>
#include <utility>
#include <vector>

#include "ImagerColor.h"
#include "ImagerDeviceWorksPrivate.h"
#include "ImagerRaster.h"
#include "ImagerScanConverter.h"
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
  BOOL dropOuts;  // a glyph: fills get drop-out control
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
  ZM::Proc<void(Device, ImagerPath::PathProc, BOOL, Transformation)> fill;  // the works' own MaskFill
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

// ---- drop-out control
//
// An area thinner than a pixel can lie between two pixel centres wherever a
// scan line crosses it (a hairline), or between two scan lines (a crossbar),
// so that its fill masks nothing there and the glyph loses a stroke.  Every
// such crossing of a scan line (and of a column, through the path taken
// across) masks the pixel that holds its middle, unless the area does not go
// on over the line before and the line after (a tip, the end of a stroke):
// thin features keep their pixels, and the glyph does not grow at its points.

// An inside span of one line: where the area begins and where it ends, in
// the scan converter's 16.16 crossings (one half added, so that a crossing
// shifted right by 16 is rounded to the pixel boundary).
struct Span {
  int64_t a, b;
};
struct Edge {
  INT s, count;
  int64_t f, df;
  INT w;
};

BOOL Overlaps(const std::vector<Span> &line, Span sp) {
  for (Span t : line)
    if (t.a < sp.b + 65536 && t.b > sp.a - 65536) return true;
  return false;
}

// The pixels that the path's fill leaves out, as (line, pixel) pairs of its
// own coordinates.
void DropOuts(ImagerScanConverter::DevicePath p, BOOL oddWrap, Rope::ProcRef<void(INT s, INT f)> pixel) {
  std::vector<Edge> edges;
  INT lo = INT32_MAX, hi = INT32_MIN;
  ImagerScanConverter::GenerateEdges(p, [&](BOOL down, INT sStart, INT count, int64_t f, int64_t df) {
    edges.push_back({sStart, count, f, df, down ? -1 : 1});
    lo = std::min(lo, sStart);
    hi = std::max(hi, sStart + count);
  });
  if (edges.empty()) return;
  std::stable_sort(edges.begin(), edges.end(), [](const Edge &x, const Edge &y) { return x.s < y.s; });
  std::vector<std::vector<Span>> lines(size_t(int64_t(hi) - lo));
  std::vector<const Edge *> active;
  std::vector<std::pair<int64_t, INT>> crossings;
  size_t next = 0;
  for (INT s = lo; s < hi; s++) {
    while (next < edges.size() && edges[next].s == s) active.push_back(&edges[next++]);
    crossings.clear();
    for (const Edge *e : active) crossings.push_back({e->f + e->df * (int64_t(s) - e->s), e->w});
    std::erase_if(active, [s](const Edge *e) { return int64_t(e->s) + e->count <= int64_t(s) + 1; });
    std::sort(crossings.begin(), crossings.end(),
              [](const std::pair<int64_t, INT> &x, const std::pair<int64_t, INT> &y) { return x.first < y.first; });
    auto inside = [oddWrap](INT w) { return oddWrap ? (w & 1) != 0 : w != 0; };
    INT wind = 0;
    int64_t a = 0;
    for (const auto &[f, w] : crossings) {
      const BOOL was = inside(wind);
      wind += w;
      if (!was && inside(wind)) a = f;
      else if (was && !inside(wind)) lines[size_t(s - lo)].push_back({a, f});
    }
  }
  const size_t n = lines.size();
  for (size_t i = 0; i < n; i++)
    for (Span sp : lines[i]) {
      if (sp.b <= sp.a || (sp.a >> 16) != (sp.b >> 16)) continue;  // masked, or of no width
      if (i == 0 || i + 1 == n || !Overlaps(lines[i - 1], sp) || !Overlaps(lines[i + 1], sp)) continue;
      pixel(INT(int64_t(lo) + int64_t(i)), INT((((sp.a + sp.b) >> 1) - 32768) >> 16));
    }
}

void MaskDropOuts(Device d, ImagerPath::PathProc path, BOOL oddWrap, Transformation m) {
  const SFBox clip = d->clipper->clipBox;
  std::vector<SFBox> boxes;
  for (const BOOL across : {false, true}) {
    ImagerScanConverter::DevicePath p = ImagerScanConverter::Create();
    ImagerDeviceWorksPrivate::DevicePathGuard guard(p);
    if (const REAL t = ImagerDevice::CurveTolerance(); t > 0.0f) ImagerScanConverter::SetTolerance(p, t);
    ImagerScanConverter::SetBounds(p, across ? SFBox{{clip.min.f, clip.min.s}, {clip.max.f, clip.max.s}} : clip);
    auto pt = [across](VEC v) { return across ? VEC{v.y, v.x} : v; };
    ImagerPath::Transform(
        path, m, [&](VEC v) { ImagerScanConverter::MoveTo(p, pt(v)); },
        [&](VEC v) { ImagerScanConverter::LineTo(p, pt(v)); },
        [&](VEC a, VEC b, VEC c) { ImagerScanConverter::CurveTo(p, pt(a), pt(b), pt(c)); },
        [&](VEC a, VEC b, REAL r) { ImagerScanConverter::ConicTo(p, pt(a), pt(b), r); }, nullptr, nullptr);
    DropOuts(p, oddWrap, [&](INT s, INT f) {
      if (across) std::swap(s, f);
      const SFBox b{{s, f}, {s + 1, f + 1}};
      if (SF::Inside(b, clip)) boxes.push_back(b);
    });
  }
  if (boxes.empty()) return;
  std::sort(boxes.begin(), boxes.end(), [](const SFBox &x, const SFBox &y) {
    return x.min.s != y.min.s ? x.min.s < y.min.s : x.min.f < y.min.f;
  });
  SFBox bounds = boxes[0];
  for (const SFBox &b : boxes) bounds.min = SF::Min(bounds.min, b.min), bounds.max = SF::Max(bounds.max, b.max);
  d->works->MaskBoxes(d, bounds, [&](ImagerSample::BoxAction action) {
    for (const SFBox &b : boxes) action(b);
  });
}

// The capture device's MaskFill: the works' fill, then, for a glyph, the
// pixels it left out (a fat fill leaves none).
void DMaskFill(Device d, ImagerPath::PathProc path, BOOL oddWrap, Transformation m) {
  mod.fill(d, path, oddWrap, m);
  const CaptureState *s = StateOf(d);
  if (s->dropOuts && !s->boundsOnly && d->clipper->clipMask != nullptr && !ImagerDeviceWorksPrivate::ScanFat())
    MaskDropOuts(d, path, oddWrap, m);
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
  Device d = ImagerRaster::GetDevice(c);
  ImagerDevice::WorksClass w = ZM::New<ImagerDevice::WorksClassRep>(*d->works);
  mod.fill = w->MaskFill;
  w->MaskFill = ZM::ProcOf<&DMaskFill>();
  d->works = w;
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
            Parameters parameters, BOOL dropOuts = false) {
  Context c = Get(parameters);
  CaptureState *s = StateOf(c);
  s->boundsOnly = boundsOnly;
  s->checkColor = checkColor;
  s->dropOuts = dropOuts;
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

namespace {
// The polygon a run gathered, shifted back; the context goes back to the pool.
M::Polygon TakePolygon(Context c) {
  CaptureState *s = StateOf(c);
  M::Polygon p = s->polygon;
  s->polygon = nullptr;
  Return(c);
  if (p != nullptr) M::Shift(p, SFVec{-kOffset, -kOffset});
  return p;
}
}  // namespace

M::Polygon CaptureManhattan(Action action, Transformation m, BOOL checkColor,
                            Parameters parameters) {
  return TakePolygon(Run(action, m, false, checkColor, parameters));
}

M::Polygon CaptureGlyph(Action action, Transformation m, Parameters parameters) {
  return TakePolygon(Run(action, m, false, false, parameters, true));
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
