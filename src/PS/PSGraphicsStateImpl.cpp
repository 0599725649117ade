// The raster class's graphics state: creation, gsave and grestore with the
// spare record, initgraphics, the line parameters, dash, fonts, matrices,
// colour with its transfer tables, the halftone screens, the current path in view space with
// its walkers, the path operations and the clip.

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Atom.h"
#include "ImagerBox.h"
#include "ImagerBrick.h"
#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerError.h"
#include "ImagerManhattan.h"
#include "ImagerPath.h"
#include "ImagerPen.h"
#include "ImagerScanConverter.h"
#include "ImagerStroke.h"
#include "ImagerTransformation.h"
#include "PSGraphicsOperators.h"
#include "PSGraphicsPrivate.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSSlick.h"
#include "Real.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSGraphicsState {

using namespace PSPrelude;

namespace {

REAL *identityTransfer;
PSObject emptyDash;
Atom::ATOM defaultCTMAtom;
Atom::ATOM rootForSetScreenAtom;

void Start() {
  identityTransfer = ZM::NewUntraced<REAL>(256);
  for (INT i = 0; i < 255; i++) identityTransfer[i] = static_cast<REAL>(i) / 255.0f;
  identityTransfer[255] = 1.0f;
  // The empty dash array: a literal array of length 0 over a body of its own.
  REF body = ZM_NewObject(sizeof(ArrayBody), ZM::TypeOf<ArrayBody>());
  static_cast<ArrayBody *>(body)->header = LevelHeader(0, 0);
  emptyDash = MakeObject(MakeHeader(arrayType), WindowWord(readOnly, 0), body);
  defaultCTMAtom = Atom::MakeAtom(Rope::FromCString("DefaultCTM"));
  rootForSetScreenAtom = Atom::MakeAtom(Rope::FromCString("psrootforsetscreen"));
}
ZM::LazyStart start{&Start};

REAL *CopyTable(const REAL *t) {
  REAL *n = ZM::NewUntraced<REAL>(256);
  std::memcpy(n, t, sizeof(REAL) * 256);
  return n;
}

Path NewPathRec() { return ZM::New<PathRep>(); }

BOOL Finite(VEC p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// ---- appending ----

void Grow(Path p, CARD need) {
  ElementArray a = p->elements;
  CARD cap = a != nullptr ? a->capacity : 0;
  if (need <= cap) return;
  if (need > kMaxElements) CommonError(limitcheck);
  CARD n = cap + cap / 2 + 32;
  if (n > kMaxElements) n = kMaxElements;
  if (n < need) n = need;
  auto *na = ZM::New<ElementArrayRep>();
  na->capacity = n;
  na->at = ZM::NewUntraced<Element>(n);
  if (a != nullptr && p->end > 0) std::memcpy(na->at, a->at, sizeof(Element) * p->end);
  p->elements = na;
}

void Put(GStateRep *s, INT kind, VEC v) {
  Path p = s->path;
  Grow(p, p->end + 1);
  p->elements->at[p->end++] = Element{kind, v.x, v.y};
}

void CheckCount(GStateRep *s) {
  Path p = s->path;
  const CARD count = p->end - p->start;
  if (count > kMaxElements && count > s->pathLimit) CommonError(limitcheck);
}

void AppendMove(GStateRep *s, VEC v) {
  Path p = s->path;
  if (p->end > p->start && p->end > p->base && p->elements->at[p->end - 1].kind == kMove) {
    p->elements->at[p->end - 1].x = v.x;
    p->elements->at[p->end - 1].y = v.y;
    p->open = true;
    return;
  }
  Put(s, kMove, v);
  p->open = true;
  CheckCount(s);
}
void AppendLine(GStateRep *s, VEC v) {
  if (!s->path->open) CommonError(nocurrentpoint);
  Put(s, kLine, v);
  CheckCount(s);
}
void AppendCurve(GStateRep *s, VEC c1, VEC c2, VEC v) {
  Path p = s->path;
  if (!p->open) CommonError(nocurrentpoint);
  Grow(p, p->end + 3);
  Put(s, kControl1, c1);
  Put(s, kControl2, c2);
  Put(s, kCurveEnd, v);
  CheckCount(s);
}
void AppendClose(GStateRep *s) {
  Path p = s->path;
  if (!p->open || p->end <= p->start) return;
  CARD i = p->end;
  CARD passed = 0;
  while (i > p->start) {
    i--;
    const INT k = p->elements->at[i].kind;
    if (k == kMove || k == kClose) {
      if (passed == 0) return;
      const Element e = p->elements->at[i];
      Put(s, kClose, {e.x, e.y});
      return;
    }
    passed++;
  }
}

VEC ClientToView(GStateRep *s, VEC p) {
  VEC v = IT::InverseTransform(s->viewToDevice, IT::Transform(s->clientToDevice, p));
  if (!Finite(v)) CommonError(undefinedresult);
  return v;
}
VEC ClientToViewVec(GStateRep *s, VEC d) {
  VEC v = IT::InverseTransformVec(s->viewToDevice, IT::TransformVec(s->clientToDevice, d));
  if (!Finite(v)) CommonError(undefinedresult);
  return v;
}
Transformation GetClientToView(GStateRep *s) {
  Transformation inv = IT::Invert(s->viewToDevice);
  Transformation m = IT::Concat(s->clientToDevice, inv);
  IT::Destroy(inv);
  return m;
}
Transformation GetViewToClient(GStateRep *s) {
  if (IT::Singular(s->clientToDevice)) CommonError(undefinedresult);
  Transformation inv = IT::Invert(s->clientToDevice);
  Transformation m = IT::Concat(s->viewToDevice, inv);
  IT::Destroy(inv);
  return m;
}

void FreePathSegments(GStateRep *s) {
  Path p = s->path;
  const CARD at = p->base > p->start ? p->base : p->start;
  p->start = p->end = at;
  p->open = false;
  if (s->saved != nullptr && s->saved->path != nullptr) s->saved->path->elements = p->elements;
}

// Replaces the old path by what proc appends above it; an error leaves
// the old path.
void EditPath(Path p, CARD from, CARD to) {
  const CARD f = from > p->base ? from : p->base;
  if (to < f) ZM::Raise(InternalError);
  const CARD n = p->end - to;
  if (n > 0) std::memmove(p->elements->at + f, p->elements->at + to, sizeof(Element) * n);
  p->start = f;
  p->end = f + n;
  p->open = p->end > p->start;
}
template <class F>
void TransformPath(GStateRep *s, F proc) {
  Path p = s->path;
  const CARD base = p->base, start = p->start, end = p->end;
  const BOOL open = p->open;
  p->base = end;
  p->start = end;
  p->open = false;
  ZM::Catch([&] { proc(); },
            [&](const ZM::Raised &) {
              p->base = base;
              p->start = start;
              p->end = end;
              p->open = open;
              return ZM::Reject();
            });
  p->base = base;
  EditPath(p, start, end);
}

}  // namespace

// ---- walkers ----

void MapPath(Path path, MoveProc move, LineProc line, CurveProc curve, CloseProc close) {
  if (path == nullptr || path->elements == nullptr) return;
  VEC l{0, 0}, c1{0, 0}, c2{0, 0};
  INT n = 0;
  for (CARD i = path->start; i < path->end; i++) {
    const Element e = path->elements->at[i];
    const VEC p{e.x, e.y};
    switch (e.kind) {
      case kMove:
        n++;
        if (move) move(p);
        l = p;
        break;
      case kLine:
        if (n == 0) {
          if (move) move(l);
          n++;
        }
        if (line) line(p);
        l = p;
        break;
      case kControl1: c1 = p; break;
      case kControl2: c2 = p; break;
      case kCurveEnd:
        if (n == 0) {
          if (move) move(l);
          n++;
        }
        if (curve) curve(c1, c2, p);
        l = p;
        break;
      default:
        if (close) close();
        n = 0;
        l = p;
        break;
    }
  }
}

void ReplayPath(Path path, ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c) {
  MapPath(path, m, l, c, nullptr);
}

void WalkSubPath(const SubPath &sub, MoveProc move, LineProc line, CurveProc curve) {
  const Element *at = sub.path->elements->at;
  VEC c1{0, 0}, c2{0, 0};
  BOOL moved = false;
  for (CARD i = sub.first; i < sub.first + sub.count; i++) {
    const Element e = at[i];
    const VEC p{e.x, e.y};
    if (e.kind == kMove) {
      if (move) move(p);
      moved = true;
      continue;
    }
    if (e.kind == kControl1) {
      c1 = p;
      continue;
    }
    if (e.kind == kControl2) {
      c2 = p;
      continue;
    }
    if (!moved) {
      if (move) move(sub.startPoint);
      moved = true;
    }
    if (e.kind == kCurveEnd) {
      if (curve) curve(c1, c2, p);
    } else if (line) {
      line(p);
    }
  }
}

void MapSubPaths(Path path, Rope::ProcRef<void(const SubPath &sub)> proc) {
  if (path == nullptr || path->elements == nullptr) return;
  const Element *at = path->elements->at;
  SubPath sub{path, path->start, 0, false, 0, 0, {0, 0}};
  VEC last{0, 0};
  auto deliver = [&](CARD next) {
    if (sub.count > 0) proc(sub);
    sub.first = next;
    sub.count = 0;
    sub.startPoint = last;
  };
  for (CARD i = path->start; i < path->end; i++) {
    const Element e = at[i];
    if (e.kind == kMove) {
      deliver(i);
      sub.closed = false;
    }
    sub.count++;
    if (e.kind == kLine) sub.lines++;
    if (e.kind == kCurveEnd) sub.curves++;
    last = {e.x, e.y};
    if (e.kind == kClose) {
      sub.lines++;
      sub.closed = true;
      deliver(i + 1);
      sub.closed = false;
      sub.lines = sub.curves = 0;
    }
  }
  sub.closed = false;
  deliver(path->end);
}

PathInfo GetPathInfo(Path path) {
  PathInfo info{0, 0, false};
  if (path == nullptr || path->elements == nullptr) return info;
  for (CARD i = path->start; i < path->end; i++) {
    const INT k = path->elements->at[i].kind;
    if (k == kLine) info.lines++;
    if (k == kCurveEnd) info.curves++;
  }
  info.closed = path->end > path->start && path->elements->at[path->end - 1].kind == kClose;
  return info;
}

// ---- creation and change noting ----

GStateRep *CreateGState(REF rasterData, PG::EjectAction eject) {
  start.Ensure();
  auto *s = ZM::New<GStateRep>();
  s->flags = kGrayValidFlag;
  s->lineCap = 1;
  s->lineWidth = 1.0f;
  s->flatness = 1.0f;
  s->miterLimit = 10.0f;
  s->dashArray = PSTypes::nullObject;
  auto *b = ZM::New<DeviceBindingRep>();
  b->kind = 2;
  b->rasterData = rasterData;
  b->pageEjectAction = eject;
  s->device = b;
  s->path = NewPathRec();
  s->clientToDevice = IT::Scale(1.0f);
  s->viewToDevice = IT::Scale(1.0f);
  s->grayTransfer = CopyTable(identityTransfer);
  s->redTransfer = CopyTable(identityTransfer);
  s->greenTransfer = CopyTable(identityTransfer);
  s->blueTransfer = CopyTable(identityTransfer);
  s->charMetrics = ZM::New<CharMetricsRep>();
  s->depthLimit = 31;
  s->pathLimit = 1500;
  return s;
}

void Changed(GStateRep *s, CARD bits) {
  s->changes |= bits;
  if (s->device != nullptr) s->device->changes |= bits;
}

VEC ViewCurrentPoint(Graphics h) {
  Path p = h->state->path;
  if (!p->open || p->end <= p->start) CommonError(nocurrentpoint);
  const Element e = p->elements->at[p->end - 1];
  return {e.x, e.y};
}
VEC DeviceCurrentPoint(Graphics h) { return IT::Transform(h->state->viewToDevice, ViewCurrentPoint(h)); }
void ViewMoveTo(Graphics h, VEC p) { AppendMove(h->state, p); }
void DeviceMoveTo(Graphics h, VEC q) { ViewMoveTo(h, IT::InverseTransform(h->state->viewToDevice, q)); }

namespace {

// ---- save and restore ----

void GStateGSave(Graphics h, INT saveLevel) {
  GStateRep *top = h->state;
  if (top->depth >= top->depthLimit) CommonError(limitcheck);
  GStateRep *n = top->spare;
  if (n != nullptr) {
    top->spare = nullptr;
    *n->clientToDevice = *top->clientToDevice;
    *n->viewToDevice = *top->viewToDevice;
  } else {
    n = ZM::New<GStateRep>();
    *n = *top;
    n->clientToDevice = IT::Copy(top->clientToDevice);
    n->viewToDevice = IT::Copy(top->viewToDevice);
    n->spare = nullptr;
    n->path = nullptr;
  }
  if (n->path == nullptr) n->path = NewPathRec();
  n->changes = 0;
  n->flags = top->flags;
  n->saveLevel = static_cast<CARD>(saveLevel);
  n->lineCap = top->lineCap;
  n->lineJoin = top->lineJoin;
  n->grayIndex = top->grayIndex;
  n->redIndex = top->redIndex;
  n->greenIndex = top->greenIndex;
  n->blueIndex = top->blueIndex;
  n->colorKind = top->colorKind;
  n->lineWidth = top->lineWidth;
  n->flatness = top->flatness;
  n->miterLimit = top->miterLimit;
  n->rootFont = top->rootFont;
  n->font = top->font;
  n->dashArray = top->dashArray;
  n->dashOffset = top->dashOffset;
  for (INT i = 0; i < 4; i++) {
    n->screens[i] = top->screens[i];
    n->transferProcs[i] = top->transferProcs[i];
  }
  n->blackGeneration = top->blackGeneration;
  n->underColorRemoval = top->underColorRemoval;
  n->device = top->device;
  Path tp = top->path;
  *n->path = PathRep{tp->open, tp->end, tp->start, tp->end, tp->elements};
  n->clip = top->clip;
  n->color = top->color;
  n->grayTransfer = top->grayTransfer;
  n->redTransfer = top->redTransfer;
  n->greenTransfer = top->greenTransfer;
  n->blueTransfer = top->blueTransfer;
  n->halftones = top->halftones;
  n->charMetrics = top->charMetrics;
  n->saved = top;
  n->depth = top->depth + 1;
  h->state = n;
}

void GStateGRestore(Graphics h, INT saveLevel) {
  GStateRep *top = h->state;
  GStateRep *below = top->saved;
  if (below != nullptr) {
    if (!IT::Equal(top->viewToDevice, below->viewToDevice)) {
      Transformation inv = IT::Invert(below->viewToDevice);
      Transformation c = IT::Cat(below->clientToDevice, inv, top->viewToDevice);
      *below->clientToDevice = *c;
      *below->viewToDevice = *top->viewToDevice;
      IT::Destroy(c);
      IT::Destroy(inv);
    }
    FreePathSegments(top);
    if (top->changes & kTransferChanged) {
      top->grayTransfer = top->redTransfer = top->greenTransfer = top->blueTransfer = nullptr;
    }
    if (top->changes & kDeviceOwned) {
      if (top->device != nullptr && top->device->cleanup != nullptr) top->device->cleanup(top);
      top->device = nullptr;
      if (below->device != nullptr) below->device->changes = kAllChanged;
    } else if (below->device != nullptr) {
      below->device->changes =
          (top->changes & ~(kPathChanged | kTransferChanged)) | (top->device != nullptr ? top->device->changes : 0);
    }
    below->spare = top;
    top->saved = nullptr;
    h->state = below;
  }
  if (below == nullptr || h->state->saveLevel < static_cast<CARD>(saveLevel)) GStateGSave(h, saveLevel);
}

void GStateGRestoreAll(Graphics h, INT saveLevel) {
  const BOOL lower = static_cast<CARD>(saveLevel) < h->state->saveLevel;
  const INT target = lower ? saveLevel + 1 : saveLevel;
  const INT arg = target > 0 ? target - 1 : 0;
  while (h->state->saved != nullptr && h->state->saveLevel >= static_cast<CARD>(target)) GStateGRestore(h, arg);
  if (!lower) GStateGSave(h, saveLevel);
}

void GStateInitGraphics(Graphics h) {
  Transformation m = PG::DefaultMatrix(h);
  PG::SetMatrix(h, m);
  IT::Destroy(m);
  PG::NewPath(h);
  PG::InitClip(h);
  GStateRep *s = h->state;
  GStateCommon::InitLineSettings(s, emptyDash);
  PG::SetGray(h, 0.0f);
  s = h->state;
  s->miterLimit = 10.0f;
  if (s->depthLimit < 126) s->depthLimit = 126;
}

void GStateSetInt(Graphics h, INT code, INT value) {
  if (code == 0)
    h->state->lineCap = static_cast<CARD>(value);
  else
    h->state->lineJoin = static_cast<CARD>(value);
}
INT GStateGetInt(Graphics h, INT code) {
  return static_cast<INT>(code == 0 ? h->state->lineCap : h->state->lineJoin);
}
void GStateSetReal(Graphics h, INT code, REAL v) {
  GStateRep *s = h->state;
  if (code == 0) {
    s->lineWidth = v;
  } else if (code == 1) {
    s->miterLimit = v;
  } else {
    s->flatness = v;
    Changed(s, kFlatnessChanged);
  }
}
REAL GStateGetReal(Graphics h, INT code) {
  GStateRep *s = h->state;
  return code == 0 ? s->lineWidth : code == 1 ? s->miterLimit : s->flatness;
}
void GStateSetDash(Graphics h, PG::Dash d) {
  h->state->dashArray = d.array;
  h->state->dashOffset = d.offset;
}
PG::Dash GStateCurrentDash(Graphics h) {
  PSObject a = h->state->dashArray;
  if (TypeOf(a) == nullType) a = emptyDash;
  return {a, h->state->dashOffset};
}

// ---- colour ----
//
// A colour is kept as 0..255 indexes of its components (for CMYK the
// indexes of 1 - c, 1 - m, 1 - y, 1 - k) and read back from them; the
// device gets the Imager colour of the indexes through this level's
// transfer tables.

// setrgbcolor calls, RGB colours changed, setcmykcolor calls, CMYK colours
// changed.
std::atomic<CARD> colorStats[4];
void Count(INT i) { colorStats[i].fetch_add(1, std::memory_order_relaxed); }

REAL Clamp01(REAL v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
CARD Index(REAL v) { return static_cast<CARD>(Real::Fix(Clamp01(v) * 255.0f + 0.5f)); }

// No colour, transfer, black generation or undercolour removal changes while
// a character is drawn into the cache.
void CheckNotCaching(GStateRep *s) {
  if ((s->flags & kCacheDeviceLevelMask) != 0) CommonError(undefined);
}
BOOL TransferChangedHere(GStateRep *s) { return (s->changes & kTransferChanged) != 0; }

void GStateSetGray(Graphics h, REAL g) {
  GStateRep *s = h->state;
  CheckNotCaching(s);
  const CARD i = Index(g);
  if (i == s->grayIndex && (s->flags & kGrayValidFlag) != 0 && s->colorKind == 1 && !TransferChangedHere(s)) return;
  // The Imager's gray is a density: 0 white, 1 black.
  s->color = Imager::MakeGray(1.0f - s->grayTransfer[i]);
  s->grayIndex = i;
  s->redIndex = s->greenIndex = s->blueIndex = 255;
  s->flags |= kGrayValidFlag;
  s->colorKind = 1;
  Changed(s, kColorChanged);
}
void GStateSetRGBColor(Graphics h, PG::RGBColor c) {
  GStateRep *s = h->state;
  CheckNotCaching(s);
  Count(0);
  const REAL r = Clamp01(c.red), g = Clamp01(c.green), b = Clamp01(c.blue);
  const CARD ri = Index(r), gi = Index(g), bi = Index(b), yi = Index(0.3f * r + 0.59f * g + 0.11f * b);
  if (!TransferChangedHere(s) && s->colorKind == 2 && ri == s->redIndex && gi == s->greenIndex &&
      bi == s->blueIndex && yi == s->grayIndex)
    return;
  s->redIndex = ri;
  s->greenIndex = gi;
  s->blueIndex = bi;
  s->color = ImagerColor::ColorFromRGB({s->redTransfer[ri], s->greenTransfer[gi], s->blueTransfer[bi]});
  s->grayIndex = yi;
  s->colorKind = 2;
  Count(1);
  Changed(s, kColorChanged);
}
void GStateSetCMYKColor(Graphics h, PG::CMYKColor c) {
  GStateRep *s = h->state;
  CheckNotCaching(s);
  Count(2);
  const CARD ci = Index(1.0f - c.cyan), mi = Index(1.0f - c.magenta), yi = Index(1.0f - c.yellow),
             ki = Index(1.0f - c.black);
  if (!TransferChangedHere(s) && s->colorKind == 3 && ci == s->redIndex && mi == s->greenIndex &&
      yi == s->blueIndex && ki == s->grayIndex)
    return;
  Count(3);
  s->redIndex = ci;
  s->greenIndex = mi;
  s->blueIndex = yi;
  s->grayIndex = ki;
  s->color = ImagerColor::ColorFromCMYK({1.0f - s->redTransfer[ci], 1.0f - s->greenTransfer[mi],
                                         1.0f - s->blueTransfer[yi], 1.0f - s->grayTransfer[ki]});
  s->colorKind = 3;
  Changed(s, kColorChanged);
}

REAL Id(CARD i) { return identityTransfer[i]; }
PG::RGBColor GStateCurrentRGBColor(Graphics h);
REAL GStateCurrentGray(Graphics h) {
  GStateRep *s = h->state;
  if (s->colorKind == 3) {
    const PG::CMYKColor c = PG::CurrentCMYKColor(h);
    const REAL a = 0.3f * c.cyan + 0.59f * c.magenta + 0.11f * c.yellow + c.black;
    return a >= 1.0f ? 0.0f : 1.0f - a;
  }
  return Id(s->grayIndex);
}
PG::RGBColor GStateCurrentRGBColor(Graphics h) {
  GStateRep *s = h->state;
  switch (s->colorKind) {
    case 1: {
      const REAL v = Id(s->grayIndex);
      return {v, v, v};
    }
    case 2: return {Id(s->redIndex), Id(s->greenIndex), Id(s->blueIndex)};
    case 3: {
      const REAL c = Id(255 - s->redIndex), m = Id(255 - s->greenIndex), y = Id(255 - s->blueIndex),
                 k = Id(255 - s->grayIndex);
      return {1.0f - std::fmin(1.0f, c + k), 1.0f - std::fmin(1.0f, m + k), 1.0f - std::fmin(1.0f, y + k)};
    }
    default: CommonError(undefined);
  }
}
PG::CMYKColor GStateCurrentCMYKColor(Graphics h) {
  GStateRep *s = h->state;
  switch (s->colorKind) {
    case 1: return {0.0f, 0.0f, 0.0f, 1.0f - Id(s->grayIndex)};
    case 2: return {1.0f - Id(s->redIndex), 1.0f - Id(s->greenIndex), 1.0f - Id(s->blueIndex), 0.0f};
    case 3:
      return {1.0f - Id(s->redIndex), 1.0f - Id(s->greenIndex), 1.0f - Id(s->blueIndex), 1.0f - Id(s->grayIndex)};
    default: CommonError(undefined);
  }
}

PG::RGBColor RGBFromHSB(PG::HSBColor c) {
  if (c.brightness == 0.0f || c.saturation == 0.0f) return {c.brightness, c.brightness, c.brightness};
  const REAL hue = Clamp01(c.hue), sat = Clamp01(c.saturation), v = Clamp01(c.brightness);
  const REAL h6 = hue * 6.0f;
  const INT i = Real::Fix(h6);
  const REAL f = h6 - static_cast<REAL>(i);
  const REAL p = v * (1.0f - sat), q = v * (1.0f - sat * f), t = v * (1.0f - sat * (1.0f - f));
  switch (i) {
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    case 5: return {v, p, q};
    default: return {v, t, p};  // 0, and 6 for a hue of 1
  }
}
void GStateSetHSBColor(Graphics h, PG::HSBColor c) {
  CheckNotCaching(h->state);
  PG::SetRGBColor(h, RGBFromHSB(c));
}
PG::HSBColor GStateCurrentHSBColor(Graphics h) {
  const PG::RGBColor c = PG::CurrentRGBColor(h);
  const REAL r = Clamp01(c.red), g = Clamp01(c.green), b = Clamp01(c.blue);
  const REAL mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
  const REAL sat = mx == 0.0f ? 0.0f : (mx - mn) / mx;
  if (sat == 0.0f) return {0.0f, 0.0f, mx};
  const REAL d = mx - mn, rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
  REAL hue = r == mx ? bc - gc : g == mx ? 2.0f + rc - bc : 4.0f + gc - rc;
  hue = hue / 6.0f;
  if (hue < 0.0f) hue += 1.0f;
  return {hue, sat, mx};
}

void GStateSetBlackGeneration(Graphics h, PG::ProcRecord p) {
  CheckNotCaching(h->state);
  h->state->blackGeneration = p;
}
PG::ProcRecord GStateCurrentBlackGeneration(Graphics h) { return h->state->blackGeneration; }
void GStateSetUnderColorRemoval(Graphics h, PG::ProcRecord p) {
  CheckNotCaching(h->state);
  h->state->underColorRemoval = p;
}
PG::ProcRecord GStateCurrentUnderColorRemoval(Graphics h) { return h->state->underColorRemoval; }
// ---- halftone screens ----

Rope::REFTEXT Text(const char *t) { return PSInterpreter::TextFromChars(t); }

// The statusdict of the instance that runs setscreen on this handle, or
// the null object.
PSObject StatusDict(Graphics h, Root *root) {
  *root = static_cast<Root>(PG::GetProp(h, reinterpret_cast<REF>(rootForSetScreenAtom)));
  if (*root == nullptr || IsNil((*root)->systemDict)) return nullObject;
  PSObject d = PSInterpreter::DictGetTextNoError((*root)->systemDict, Text("statusdict"));
  return !IsNil(d) && TypeOf(d) == dictType ? d : nullObject;
}

// A pure spot procedure of two operands and one result, equal to the gray
// screen, which the other three screens equal word for word.
BOOL SameScreen(GStateRep *s, const PG::Screen &screen) {
  SlickShapes::FunctionShape shape = PSSlick::CheckPure(screen.proc);
  if (shape == nullptr || shape->operands != 2 || shape->results != 1) return false;
  const PG::Screen &gray = s->screens[PG::kGray];
  if (!(screen.frequency == gray.frequency && screen.angle == gray.angle)) return false;
  for (INT i = PG::kRed; i < PG::kGray; i++) {
    const PG::Screen &c = s->screens[i];
    if (!(c.frequency == gray.frequency && c.angle == gray.angle && Same(c.proc, gray.proc))) return false;
  }
  return PSSlick::Equal(screen.proc, gray.proc);
}

BOOL HasImprovedSpot(Graphics h, const PG::Screen &screen) {
  Root root;
  PSObject sd = StatusDict(h, &root);
  if (TypeOf(sd) != dictType) return false;
  PSObject v = PSInterpreter::DictGetTextNoError(sd, Text("improvedspot"));
  return !IsNil(v) && PSInterpreter::Eq(v, screen.proc);
}

// The printer's tone correction of threshold levels: statusdict's
// "internalcorrection" operator.
struct TRCClosure {
  Root root;
  PSObject op;
};
TRCClosure GetTRCClosure(Graphics h) {
  Root root;
  PSObject sd = StatusDict(h, &root);
  if (TypeOf(sd) != dictType) return {nullptr, nullObject};
  PSObject v = PSInterpreter::DictGetTextNoError(sd, Text("internalcorrection"));
  if (IsNil(v) || (TypeOf(v) != operatorType && TypeOf(v) != operPlusType)) return {nullptr, nullObject};
  return {root, v};
}
REAL ApplyTRCClosure(const TRCClosure &c, REAL x) {
  if (c.root == nullptr) return x;
  PSInterpreter::PushReal(c.root, x);
  PSInterpreter::Execute(c.root, c.op, false);
  return PSInterpreter::PopReal(c.root);
}

// The screen cell [0, 2] x [0, 2] to device space: centred, rotated,
// scaled to one cell of the frequency in default user space, then to the
// device.
Transformation GetScreenToDevice(Graphics h, REAL frequency, REAL angle) {
  Transformation d = PG::DefaultMatrix(h);
  const REAL scale = std::fabs(d->a) + std::fabs(d->d);
  IT::Destroy(d);
  Transformation m = IT::Scale(scale);
  IT::ApplyPreScale(m, 0.5f * 72.0f / frequency);
  IT::ApplyPreRotate(m, angle);
  IT::ApplyPostConcat(m, h->state->viewToDevice);
  IT::ApplyPreTranslate(m, {-1.0f, -1.0f});
  return m;
}

// A screen cell whose brick the Imager refuses (too many samples) is a
// limitcheck.
ImagerBrick::BrickSpec Spec(Transformation m, REAL error, CARD minPixels) {
  const VEC u = IT::TransformVec(m, {2.0f, 0.0f}), v = IT::TransformVec(m, {0.0f, 2.0f});
  const double area = std::fabs(double(u.x) * double(v.y) - double(u.y) * double(v.x));
  if (!(area <= double(ImagerBrick::kMaxBrickSamples))) CommonError(limitcheck);
  ImagerBrick::BrickSpec spec{};
  const BOOL refused =
      ZM::Catch([&] { spec = ImagerBrick::BrickSpecFromTransformedRectangle(2.0f, 2.0f, m, error, minPixels); },
                [](const ZM::Raised &r) { return r.Is(ImagerError::Error) ? ZM::UnwindWith(1) : ZM::Reject(); })
          .Unwound();
  if (refused) CommonError(limitcheck);
  return spec;
}

ImagerBrick::Brick MakeBrick(Graphics h, REAL frequency, REAL angle, const PG::SpotFunction &spot, BOOL improved) {
  // The Imager takes relative errors below 1 only.
  const REAL error = std::fmin(GetAllowedRelativeError(h), 0.99f);
  Transformation m = GetScreenToDevice(h, frequency, angle);
  ZM::Cleanup drop([&] { IT::Destroy(m); });
  const ImagerBrick::BrickSpec spec = Spec(m, error, improved ? 60u : 2u);
  const TRCClosure trc = GetTRCClosure(h);
  // Asked with -1, the correction answers 1 when it is to be applied.
  const INT mode = Real::Round(ApplyTRCClosure(trc, -1.0f));
  BOOL inside = false;
  auto filter = [&](REAL x, REAL y) -> REAL {
    const REAL v = PG::CallSpot(spot, x, y);
    if (v > 0.0f && v < 1.0f) inside = true;
    return -v;
  };
  // A spot of only 0s and 1s is left uncorrected.
  auto levelMap = [&](REAL t) -> REAL { return inside && mode == 1 ? ApplyTRCClosure(trc, t) : t; };
  return ImagerBrick::BrickFromFilter(spec, filter, 255, levelMap);
}

ImagerBrickUtils::HalftoneProperties Halftone(INT separation, ImagerBrick::Brick brick, BOOL improved, REAL frequency,
                                              ImagerBrickUtils::HalftoneProperties next) {
  auto *e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>();
  e->separation = separation;
  e->brick = brick;
  e->next = next;
  ImagerBrickUtils::NoteScreenFrequency(e, improved ? frequency : 0.0f);
  return e;
}

void GStateSetScreen(Graphics h, PG::Screen screen, PG::SpotFunction spot) {
  if (SameScreen(h->state, screen)) return;
  const BOOL improved = HasImprovedSpot(h, screen);
  ImagerBrick::Brick brick = MakeBrick(h, screen.frequency, screen.angle, spot, improved);
  GStateRep *s = h->state;
  s->halftones = Halftone(0, brick, improved, screen.frequency, nullptr);
  for (INT i = 0; i < 4; i++) s->screens[i] = screen;
  Changed(s, kScreenChanged | kColorChanged);
}
PG::Screen GStateCurrentScreen(Graphics h) { return h->state->screens[PG::kGray]; }
void GStateSetColorScreen(Graphics h, PG::ColorScreens screens, PG::ColorSpots spots) {
  static constexpr INT kSeparation[4] = {1, 2, 3, 0};
  // Red first; each element goes in front, so the list runs gray, blue,
  // green, red.  Nothing is stored until every brick is made.
  ImagerBrickUtils::HalftoneProperties list = nullptr;
  for (INT i = PG::kRed; i <= PG::kGray; i++) {
    const PG::Screen &c = screens.screens[i];
    const BOOL improved = HasImprovedSpot(h, c);
    ImagerBrick::Brick brick = MakeBrick(h, c.frequency, c.angle, spots.spots[i], improved);
    list = Halftone(kSeparation[i], brick, improved, c.frequency, list);
  }
  GStateRep *s = h->state;
  s->halftones = list;
  for (INT i = 0; i < 4; i++) s->screens[i] = screens.screens[i];
  Changed(s, kScreenChanged | kColorChanged);
}
PG::ColorScreens GStateCurrentColorScreen(Graphics h) {
  PG::ColorScreens r;
  for (INT i = 0; i < 4; i++) r.screens[i] = h->state->screens[i];
  return r;
}

// ---- transfer ----
//
// Tables are shared with the levels below until a level changes the
// transfer; from then on that level owns its four tables (the
// transfer-changed bit of its changes) and refills them in place.

// The tables of this level, made when it does not own them yet.
void OwnTables(GStateRep *s) {
  if (TransferChangedHere(s)) return;
  s->grayTransfer = CopyTable(identityTransfer);
  s->redTransfer = CopyTable(identityTransfer);
  s->greenTransfer = CopyTable(identityTransfer);
  s->blueTransfer = CopyTable(identityTransfer);
}
REAL Map(const PG::TransferFunction &f, CARD i) {
  return f.proc != nullptr ? Clamp01(PG::CallTransfer(f, identityTransfer[i])) : identityTransfer[i];
}
// Every setter recomputes the colour through the new tables: the
// transfer-changed bit turns their shortcuts off.
void ReapplyColor(Graphics h) {
  Changed(h->state, kTransferChanged);
  switch (h->state->colorKind) {
    case 2: PG::SetRGBColor(h, PG::CurrentRGBColor(h)); break;
    case 3: PG::SetCMYKColor(h, PG::CurrentCMYKColor(h)); break;
    default: PG::SetGray(h, PG::CurrentGray(h)); break;
  }
}
void GStateSetTransfer(Graphics h, PSObject proc, PG::TransferFunction f) {
  GStateRep *s = h->state;
  CheckNotCaching(s);
  // Sampled before anything changes, so that a failing procedure leaves
  // the state as it was.
  REAL t[256];
  for (CARD i = 0; i < 256; i++) t[i] = Map(f, i);
  OwnTables(s);
  for (REAL *table : {s->grayTransfer, s->redTransfer, s->greenTransfer, s->blueTransfer})
    std::memcpy(table, t, sizeof t);
  for (INT i = 0; i < 4; i++) s->transferProcs[i] = proc;
  ReapplyColor(h);
}
PSObject GStateCurrentTransfer(Graphics h) { return h->state->transferProcs[PG::kGray]; }
void GStateSetColorTransfer(Graphics h, PG::TransferSetting r, PG::TransferSetting g, PG::TransferSetting b,
                            PG::TransferSetting k) {
  GStateRep *s = h->state;
  CheckNotCaching(s);
  REAL t[4][256];
  for (CARD i = 0; i < 256; i++) {
    t[0][i] = Map(r.function, i);
    t[1][i] = Map(g.function, i);
    t[2][i] = Map(b.function, i);
    t[3][i] = Map(k.function, i);
  }
  OwnTables(s);
  std::memcpy(s->redTransfer, t[0], sizeof t[0]);
  std::memcpy(s->greenTransfer, t[1], sizeof t[1]);
  std::memcpy(s->blueTransfer, t[2], sizeof t[2]);
  std::memcpy(s->grayTransfer, t[3], sizeof t[3]);
  s->transferProcs[PG::kRed] = r.proc;
  s->transferProcs[PG::kGreen] = g.proc;
  s->transferProcs[PG::kBlue] = b.proc;
  s->transferProcs[PG::kGray] = k.proc;
  ReapplyColor(h);
}
PG::ColorProcs GStateCurrentColorTransfer(Graphics h) {
  PG::ColorProcs r;
  for (INT i = 0; i < 4; i++) r.procs[i] = h->state->transferProcs[i];
  return r;
}

// ---- matrices ----

Transformation GStateDefaultMatrix(Graphics h) {
  start.Ensure();
  auto *d = static_cast<Transformation>(PG::GetProp(h, reinterpret_cast<REF>(defaultCTMAtom)));
  if (d != nullptr) return IT::Copy(d);
  ImagerDevice::Device device = PSGraphicsRaster::GetDevice(h);
  VEC s{1.0f, 1.0f};
  if (device != nullptr && device->parm != nullptr)
    s = {device->parm->surfaceUnitsPerInch.x / 72.0f, device->parm->surfaceUnitsPerInch.y / 72.0f};
  Transformation m = IT::Invert(h->state->viewToDevice);
  IT::ApplyPreScale2(m, s);
  return m;
}
void GStateSetMatrix(Graphics h, Transformation m) {
  GStateRep *s = h->state;
  *s->clientToDevice = *m;
  IT::ApplyPostConcat(s->clientToDevice, s->viewToDevice);
  Changed(s, kMatrixChanged);
}
Transformation GStateCurrentMatrix(Graphics h) { return GetClientToView(h->state); }
void GStateConcat(Graphics h, Transformation m) {
  IT::ApplyPreConcat(h->state->clientToDevice, m);
  Changed(h->state, kMatrixChanged);
}

// ---- fonts ----

BOOL SameObject(PSObject a, PSObject b) { return std::memcmp(&a, &b, sizeof a) == 0; }
void GStateSetFont(Graphics h, PSObject font, BOOL isRoot) {
  GStateRep *s = h->state;
  if (SameObject(font, s->font) && (!isRoot || SameObject(font, s->rootFont))) return;
  if (isRoot) s->rootFont = font;
  s->font = font;
  Changed(s, kFontChanged);
}
PSObject GStateCurrentFont(Graphics h) { return h->state->font; }
PSObject GStateRootFont(Graphics h) { return h->state->rootFont; }

// ---- path construction ----

void GStateNewPath(Graphics h) {
  FreePathSegments(h->state);
  Changed(h->state, kPathChanged);
}
VEC GStateCurrentPoint(Graphics h) {
  VEC d = DeviceCurrentPoint(h);
  if (IT::Singular(h->state->clientToDevice)) CommonError(undefinedresult);
  VEC u = IT::InverseTransform(h->state->clientToDevice, d);
  if (!Finite(u)) CommonError(undefinedresult);
  return u;
}
void GStateMoveTo(Graphics h, VEC p) { AppendMove(h->state, ClientToView(h->state, p)); }
void GStateLineTo(Graphics h, VEC p) {
  if (!h->state->path->open) CommonError(nocurrentpoint);
  AppendLine(h->state, ClientToView(h->state, p));
}
void GStateCurveTo(Graphics h, VEC p1, VEC p2, VEC p3) {
  GStateRep *s = h->state;
  if (!s->path->open) CommonError(nocurrentpoint);
  const VEC a = ClientToView(s, p1), b = ClientToView(s, p2), c = ClientToView(s, p3);
  AppendCurve(s, a, b, c);
}
VEC Plus(VEC a, VEC b) { return {a.x + b.x, a.y + b.y}; }
VEC Checked(VEC v) {
  if (!Finite(v)) CommonError(undefinedresult);
  return v;
}
void GStateRMoveTo(Graphics h, VEC d) {
  const VEC c = ViewCurrentPoint(h);
  AppendMove(h->state, Checked(Plus(c, ClientToViewVec(h->state, d))));
}
void GStateRLineTo(Graphics h, VEC d) {
  const VEC c = ViewCurrentPoint(h);
  AppendLine(h->state, Checked(Plus(c, ClientToViewVec(h->state, d))));
}
void GStateRCurveTo(Graphics h, VEC d1, VEC d2, VEC d3) {
  GStateRep *s = h->state;
  const VEC c = ViewCurrentPoint(h);
  const VEC a = Checked(Plus(c, ClientToViewVec(s, d1))), b = Checked(Plus(c, ClientToViewVec(s, d2)));
  const VEC e = Checked(Plus(c, ClientToViewVec(s, d3)));
  AppendCurve(s, a, b, e);
}
void GStateClosePath(Graphics h) { AppendClose(h->state); }

// A conic from p0 as curves, through the client's curveto.
template <class F>
void Conics(VEC p0, VEC p1, VEC p2, F curve) {
  VEC last = p0;
  ImagerPath::ArcToConics(p0, p1, p2, [&](VEC c, VEC e, REAL r) {
    ImagerPath::ConicToCurves(last, c, e, r, [&](VEC a, VEC b, VEC d) { curve(a, b, d); });
    last = e;
  });
}

void ShortArc(Graphics h, VEC centre, REAL radius, REAL a, REAL b) {
  auto map = [&](VEC u) { return VEC{centre.x + radius * u.x, centre.y + radius * u.y}; };
  const VEC p0 = IT::CISDeg(a), pm = IT::CISDeg((a + b) * 0.5f), p2 = IT::CISDeg(b);
  if (h->state->path->open)
    GStateLineTo(h, map(p0));
  else
    GStateMoveTo(h, map(p0));
  if (a == b) return;
  Conics(p0, pm, p2, [&](VEC c1, VEC c2, VEC e) { GStateCurveTo(h, map(c1), map(c2), map(e)); });
}

// Imager errors (a non-finite conic weight, a real out of range) raised
// while an arc is built are undefinedresult.
template <class F>
void UnderArcCatch(F body) {
  BOOL bad = ZM::Catch([&] { body(); },
                       [](const ZM::Raised &r) {
                         if (r.IsUnwind()) return ZM::Reject();
                         return r.Is(Imager::Error) ? ZM::UnwindWith(1) : ZM::Reject();
                       })
                 .Unwound();
  if (bad) CommonError(undefinedresult);
}

void GStateArc(Graphics h, VEC centre, REAL radius, REAL a1, REAL a2, BOOL clockwise) {
  if (!std::isfinite(radius) || !(std::fabs(a1) <= 360000.0f) || !(std::fabs(a2) <= 360000.0f) || !Finite(centre))
    CommonError(undefinedresult);
  UnderArcCatch([&] {
    if (!clockwise) {
      while (a2 - a1 < 0) a2 += 360.0f;
      while (a2 - a1 > 180.0f) {
        ShortArc(h, centre, radius, a1, a1 + 180.0f);
        a1 += 180.0f;
      }
    } else {
      while (a2 - a1 > 0) a2 -= 360.0f;
      while (a2 - a1 < -180.0f) {
        ShortArc(h, centre, radius, a1, a1 - 180.0f);
        a1 -= 180.0f;
      }
    }
    ShortArc(h, centre, radius, a1, a2);
  });
}

VEC UnitOf(VEC v) {
  const REAL l = std::sqrt(v.x * v.x + v.y * v.y);
  return {v.x / l, v.y / l};
}
PG::ArcToResult GStateArcTo(Graphics h, VEC p1, VEC p2, REAL r) {
  PG::ArcToResult res{};
  const VEC c = GStateCurrentPoint(h);
  UnderArcCatch([&] {
    const VEC u = UnitOf({c.x - p1.x, c.y - p1.y}), v = UnitOf({p2.x - p1.x, p2.y - p1.y});
    const REAL k = u.x * v.y - u.y * v.x;
    if (!(std::fabs(k) >= 0.0001f)) {
      GStateLineTo(h, p1);
      res = {p1.x, p1.y, c.x, c.y};
      return;
    }
    const REAL sg = k > 0 ? -1.0f : 1.0f;
    const VEC n1{sg * u.y, -sg * u.x}, n2{-sg * v.y, sg * v.x}, w{u.x + v.x, u.y + v.y};
    const REAL f = r / (n1.x * v.x + n1.y * v.y);
    const VEC centre{p1.x + w.x * f, p1.y + w.y * f};
    const VEC t1{centre.x - r * n1.x, centre.y - r * n1.y}, t2{centre.x - r * n2.x, centre.y - r * n2.y};
    const VEC uw = UnitOf(w);
    const VEC m{centre.x - r * uw.x, centre.y - r * uw.y};
    if (!Finite(t1) || !Finite(t2) || !Finite(m)) CommonError(undefinedresult);
    GStateLineTo(h, t1);
    Conics(t1, m, t2, [&](VEC a, VEC b, VEC e) { GStateCurveTo(h, a, b, e); });
    res = {t1.x, t1.y, t2.x, t2.y};
  });
  return res;
}

// ---- path operations ----

void GStateFlattenPath(Graphics h) {
  GStateRep *s = h->state;
  Path p = s->path;
  const CARD from = p->start, to = p->end;
  const ElementArray elems = p->elements;
  TransformPath(s, [&] {
    if (elems == nullptr) return;
    // The old path, subpath by subpath, so that each closepath is kept.
    PathRep old{true, from, from, to, elems};
    MapSubPaths(&old, [&](const SubPath &sub) {
      ImagerScanConverter::PathToLines(
          [&](VEC q) { AppendMove(s, q); }, [&](VEC q) { AppendLine(s, q); },
          [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
              ImagerPath::ArcToProc) {
            SubPath w = sub;
            if (sub.closed) w.count--;  // the close itself is appended below
            WalkSubPath(w, m, l, c);
          },
          nullptr, s->flatness);
      if (sub.closed) AppendClose(s);
    });
  });
  Changed(s, kPathChanged);
}

void GStateReversePath(Graphics h) {
  GStateRep *s = h->state;
  Path p = s->path;
  if (p->end <= p->start) return;
  const CARD from = p->start, to = p->end;
  TransformPath(s, [&] {
    const Element *at = p->elements->at;
    auto reverse = [&](CARD first, CARD last) {
      // at may move as the array grows: read through p each time.
      auto E = [&](CARD i) { return p->elements->at[i]; };
      const BOOL closed = E(last).kind == kClose;
      const Element se = E(last);
      const VEC S{se.x, se.y};
      if (!(last > first && E(last).kind == kMove)) AppendMove(s, S);
      auto allMovesAtS = [&](CARD hi) {
        for (CARD j = hi + 1; j-- > first;) {
          const Element e = E(j);
          if (e.kind != kMove || e.x != S.x || e.y != S.y) return false;
        }
        return true;
      };
      CARD i = last + 1;
      while (i-- > first) {
        const Element e = E(i);
        if (e.kind == kMove) continue;
        if (e.kind == kLine || e.kind == kClose) {
          if (i == 0 || i - 1 < first) {
            // a subpath starting with a line after a close: the start point
            // is the element before it
            if (i == 0) break;
          }
          const Element t = E(i - 1);
          const VEC T{t.x, t.y};
          const BOOL atS = T.x == S.x && T.y == S.y;
          if (e.kind == kClose) {
            if (!atS) Put(s, kLine, T);
          } else if (!(closed && atS && i - 1 >= first && allMovesAtS(i - 1))) {
            Put(s, kLine, T);
          }
          if (i - 1 < first) break;
          continue;
        }
        if (e.kind == kCurveEnd && i >= 3) {
          const Element c2 = E(i - 1), c1 = E(i - 2), st = E(i - 3);
          Put(s, kControl1, {c2.x, c2.y});
          Put(s, kControl2, {c1.x, c1.y});
          Put(s, kCurveEnd, {st.x, st.y});
          i -= 2;  // continue with element i - 3
          if (i - 1 < first) break;
          continue;
        }
      }
      if (closed) Put(s, kClose, S);
      (void)at;
    };
    CARD first = from;
    for (CARD i = from; i < to; i++) {
      const INT k = p->elements->at[i].kind;
      if (k == kMove && i > first) {
        reverse(first, i - 1);
        first = i;
      }
      if (k == kClose) {
        reverse(first, i);
        first = i + 1;
      }
    }
    if (first < to) reverse(first, to - 1);
  });
  Changed(s, kPathChanged);
}

ImagerPen::Pen PenFromContext(Graphics h, Transformation clientToView) {
  VEC th{0, 0}, mn{0, 0};
  ImagerDevice::Device d = PSGraphicsRaster::GetDevice(h);
  if (d != nullptr && d->parm != nullptr && d->parm->parameters != nullptr) {
    th = {d->parm->parameters->sThicken, d->parm->parameters->fThicken};
    mn = {d->parm->parameters->sMinThickness, d->parm->parameters->fMinThickness};
  }
  return ImagerPenExtras::MakeThickenedTransformedCircle(h->state->lineWidth, clientToView, th, mn);
}

void GStateStrokePath(Graphics h) {
  GStateRep *s = h->state;
  Transformation viewToClient = GetViewToClient(s);
  Transformation clientToView = IT::Invert(viewToClient);
  ZM::Cleanup release([&] {
    IT::Destroy(viewToClient);
    IT::Destroy(clientToView);
  });
  ImagerPen::Pen pen = PenFromContext(h, clientToView);
  Path p = s->path;
  const CARD from = p->start, to = p->end;
  const ElementArray elems = p->elements;
  const PSObject dash = s->dashArray;
  const INT dashLen = TypeOf(dash) == arrayType || TypeOf(dash) == packedArrayType ? static_cast<INT>(Length(dash)) : 0;
  const ImagerBox::Box all{-3.0e38f, -3.0e38f, 3.0e38f, 3.0e38f};
  TransformPath(s, [&] {
    if (elems == nullptr) return;
    PathRep old{true, from, from, to, elems};
    VEC last{0, 0};
    auto move = [&](VEC q) {
      AppendMove(s, q);
      last = q;
    };
    auto line = [&](VEC q) {
      AppendLine(s, q);
      last = q;
    };
    auto conic = [&](VEC c, VEC e, REAL r) {
      ImagerPath::ConicToCurves(last, c, e, r, [&](VEC a, VEC b, VEC d) { AppendCurve(s, a, b, d); });
      last = e;
    };
    auto stroke = [&](ImagerPath::PathProc piece, BOOL closed) {
      ImagerStroke::PathFromStroke(piece, closed, pen, static_cast<INT>(s->lineCap), static_cast<INT>(s->lineJoin),
                                   clientToView, move, line, conic, all, nullptr, s->miterLimit);
    };
    MapSubPaths(&old, [&](const SubPath &sub) {
      auto inClient = [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c,
                          ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        WalkSubPath(sub, [&](VEC q) { m(IT::Transform(viewToClient, q)); },
                    [&](VEC q) { l(IT::Transform(viewToClient, q)); },
                    [&](VEC a, VEC b, VEC e) {
                      c(IT::Transform(viewToClient, a), IT::Transform(viewToClient, b), IT::Transform(viewToClient, e));
                    });
      };
      if (dashLen > 0) {
        auto element = [&](INT i) -> REAL {
          return PSInterpreter::RealFromObject(PSGraphicsOperators::GenGet(dash, static_cast<CARD>(i)));
        };
        // Each dash is stroked as an open piece.
        List::LIST pieces = nullptr;
        (void)pieces;
        ImagerPath::Trajectory t = nullptr;
        auto flush = [&] {
          if (t == nullptr) return;
          ImagerPath::Trajectory done = t;
          t = nullptr;
          stroke([&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c,
                     ImagerPath::ConicToProc k, ImagerPath::ArcToProc a) {
                   ImagerPath::MapTrajectory(done, m, l, c, k, a);
                 },
                 false);
        };
        ImagerStroke::Dashes(
            inClient, dashLen, element, s->dashOffset, -1.0f,
            [&](VEC q) {
              flush();
              t = ImagerPath::MoveTo(q);
            },
            [&](VEC q) { t = ImagerPath::LineTo(t, q); },
            [&](VEC a, VEC b, REAL r) { t = ImagerPath::ConicTo(t, a, b, r); },
            [&](VEC a, VEC b, VEC e) { t = ImagerPath::CurveTo(t, a, b, e); }, sub.closed);
        flush();
      } else {
        stroke(inClient, sub.closed);
      }
    });
  });
  Changed(s, kPathChanged);
}

void GStateClipPath(Graphics h) {
  GStateRep *s = h->state;
  ImagerDevice::DeviceClipper *clipper = PSGraphicsRaster::GetClipper(h);
  TransformPath(s, [&] {
    auto rect = [&](REAL x0, REAL y0, REAL x1, REAL y1) {
      auto v = [&](REAL x, REAL y) { return IT::InverseTransform(s->viewToDevice, VEC{x, y}); };
      AppendMove(s, v(x0, y0));
      Put(s, kLine, v(x0, y1));
      Put(s, kLine, v(x1, y1));
      Put(s, kLine, v(x1, y0));
      AppendClose(s);
    };
    if (clipper == nullptr || clipper->clipMask == nullptr) {
      rect(0, 0, 0, 0);
      return;
    }
    ImagerManhattan::Map(
        clipper->clipMask,
        [&](SFBox b) {
          rect(static_cast<REAL>(b.min.s), static_cast<REAL>(b.min.f), static_cast<REAL>(b.max.s),
               static_cast<REAL>(b.max.f));
        },
        false);
  });
  Changed(s, kPathChanged);
}

PG::Box GStatePathBBox(Graphics h) {
  GStateRep *s = h->state;
  Path p = s->path;
  if (!p->open || p->end <= p->start) CommonError(nocurrentpoint);
  Transformation m = GetClientToView(s);
  ZM::Cleanup release([&] { IT::Destroy(m); });
  if (IT::Singular(m)) CommonError(undefinedresult);
  ImagerBox::Box b{0, 0, 0, 0};
  BOOL any = false;
  const Element *at = p->elements->at;
  for (CARD i = p->start; i < p->end; i++) {
    const Element e = at[i];
    if (e.kind == kMove && (i + 1 == p->end || at[i + 1].kind == kMove)) continue;
    if (!any) {
      b = {e.x, e.y, e.x, e.y};
      any = true;
    } else {
      b = {std::fmin(b.xmin, e.x), std::fmin(b.ymin, e.y), std::fmax(b.xmax, e.x), std::fmax(b.ymax, e.y)};
    }
  }
  if (!any) {
    const Element e = at[p->end - 1];
    b = {e.x, e.y, e.x, e.y};
  }
  IT::Rectangle r{b.xmin, b.ymin, b.xmax - b.xmin, b.ymax - b.ymin};
  IT::Rectangle u = IT::InverseTransformRectangle(m, r);
  return {u.x, u.y, u.x + u.w, u.y + u.h};
}

void GStatePathForAll(Graphics h, PG::PointAction move, PG::PointAction line, PG::CurveAction curve,
                      PG::CloseAction close) {
  GStateRep *s = h->state;
  if (IT::Singular(s->clientToDevice)) CommonError(undefinedresult);
  Transformation m = GetClientToView(s);
  Transformation inv = IT::Invert(m);
  IT::Destroy(m);
  ZM::Cleanup release([&] { IT::Destroy(inv); });
  // A copy, so that the procedures may change the path.
  PathRep copy = *s->path;
  if (copy.elements != nullptr && copy.end > copy.start) {
    auto *a = ZM::New<ElementArrayRep>();
    a->capacity = copy.end;
    a->at = ZM::NewUntraced<Element>(copy.end);
    std::memcpy(a->at, copy.elements->at, sizeof(Element) * copy.end);
    copy.elements = a;
  }
  auto U = [&](VEC v) { return IT::Transform(inv, v); };
  MapPath(
      &copy, [&](VEC q) { move(U(q)); }, [&](VEC q) { line(U(q)); },
      [&](VEC a, VEC b, VEC c) { curve(U(a), U(b), U(c)); }, [&] { close(); });
}

void GStateInitClip(Graphics h) {
  h->state->clip = nullptr;
  Changed(h->state, kClipChanged);
}
void GStateClip(Graphics h, BOOL evenOdd) {
  GStateRep *s = h->state;
  ImagerPath::Outline o = ImagerPath::OutlineFromPath(
      [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
          ImagerPath::ArcToProc) { MapPath(s->path, m, l, c, nullptr); },
      evenOdd, nullptr);
  auto *item = ZM::New<ImagerBackdoor::ClipperItemRep>();
  item->outline = o;
  item->oddWrap = evenOdd;
  item->exclude = false;
  item->rest = s->clip;
  s->clip = item;
  Changed(s, kClipChanged);
}

}  // namespace

REAL GetAllowedRelativeError(Graphics h) {
  Transformation d = PG::DefaultMatrix(h);
  const VEC sv = IT::SingularValues(d);
  IT::Destroy(d);
  return sv.x >= 400.0f / 72.0f ? 1.11f : 0.5f;
}

CARD GetColorStats(INT i) {
  static constexpr INT kCounter[4] = {1, 0, 3, 2};
  return i >= 0 && i < 4 ? colorStats[kCounter[i]].load(std::memory_order_relaxed) : 0;
}

void InstallStateWords(PG::GClass c) {
  start.Ensure();
#define FILL(N) c->N = &GState##N;
  GSTATE_COMMON_SLOTS(FILL)
  GSTATE_COLOR_SLOTS(FILL)
#undef FILL
  c->SetGray = &GStateSetGray;
  c->CurrentGray = &GStateCurrentGray;
  c->SetHSBColor = &GStateSetHSBColor;
  c->CurrentHSBColor = &GStateCurrentHSBColor;
  c->SetRGBColor = &GStateSetRGBColor;
  c->CurrentRGBColor = &GStateCurrentRGBColor;
  c->SetCMYKColor = &GStateSetCMYKColor;
  c->CurrentCMYKColor = &GStateCurrentCMYKColor;
  c->SetColorScreen = &GStateSetColorScreen;
  c->CurrentColorScreen = &GStateCurrentColorScreen;
  c->SetColorTransfer = &GStateSetColorTransfer;
  c->CurrentColorTransfer = &GStateCurrentColorTransfer;
}

}  // namespace PSGraphicsState

extern "C" void ZM_install_PSGraphicsStateImpl() { ZM::DeclareProgram("PSGraphicsStateImpl", {"PSGraphicsState"}); }
extern "C" void ZM_run_PSGraphicsStateImpl() { PSGraphicsState::start.Ensure(); }
