// The graphics state records: gsave and grestore through spare records and a
// shared segment array, the scalar parameters, matrices, fonts, page
// bookkeeping, the current path, the colour part of the state and gstate
// objects.

#include "PS2GraphicsState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Atom.h"
#include "ImagerColor.h"
#include "Imager.h"
#include "ImagerManhattan.h"
#include "ImagerPath.h"
#include "ImagerPen.h"
#include "ImagerScanConverter.h"
#include "ImagerStroke.h"
#include "PS2ColorOps.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2VM.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2GraphicsState {

using namespace PS2Prelude;

namespace {

// Keeps the graphics state as a chain of records linked by savedState, with h->state at the top,
// and fills a class's slots with the operations on it. GStateGSave pushes a copy and
// GStateGRestore pops it, keeping the popped record as a spare. Points come in through
// ClientToView, are stored as segments in view coordinates and return to user space through
// inverse matrices. Saved states share one segment array, where a path writes no lower than its
// floor. Setters report through Changed what the device has to renew. Work that depends on the
// device goes through the procedure pointers below, which may stay null.
ResolutionProc resolutionProc = nullptr;
PageDeviceCopyProc pageDeviceCopyProc = nullptr;
ThickeningProc thickeningProc = nullptr;
ClipperProc clipperProc = nullptr;
// Null until Start has run; PageDeviceFor takes that as sharing.
BOOL *sharePageDevice = nullptr;  // the switch "PS2" "sharePageDevice"
// How far outside the setbbox box a point may lie, relative to the box's extent: one unit for a
// box 512 units wide.
REAL allowedError = 1.0f / 512.0f;
PS2Object emptyDash;
Atom::ATOM initGraphicsDataAtom;
Atom::ATOM rootAtom = nullptr;

// The initial-graphics data kept on the handle's property list.
struct InitGraphicsDataRep {
  ColorValue color;
  // Replaced by NoteExecJob at each ExecJob event, so it belongs to the instance that runs the
  // job.
  ImagerColor::ColorOperator op;
  PS2Object space;
  static constexpr const char *kTypeString = "PS2GraphicsState.InitGraphicsDataRep";
};
using InitGraphicsData = InitGraphicsDataRep *;

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

// The page device a record pushed or copied from s gets: s's own, or a copy
// when the sharing switch is off (undefined while no copy procedure is set).
PageDeviceData PageDeviceFor(const GStateRep *s) {
  if (s->pageDevice == nullptr || sharePageDevice == nullptr || *sharePageDevice) return s->pageDevice;
  if (pageDeviceCopyProc == nullptr) Fail(undefined);
  return pageDeviceCopyProc(s->pageDevice);
}

BOOL Finite(VEC p) { return std::isfinite(p.x) && std::isfinite(p.y); }
// Keeps overflowed and undefined coordinates out of the path by raising undefinedresult as soon as
// a transformation yields one.
VEC Checked(VEC p) {
  if (!Finite(p)) Fail(undefinedresult);
  return p;
}

Path NewPath() { return ZM::New<PathRep>(); }

// Words 1 to 43 of the record (the character mode to the two further words).
void CopyWords1To43(GStateRep *d, const GStateRep *s) {
  // The matrices, path, device, change bits and shared tables are left to the caller. The save
  // level and page device are copied too, so a caller that needs other values must set them after
  // this call.
  d->charMode = s->charMode;
  d->saveLevel = s->saveLevel;
  d->lineCap = s->lineCap;
  d->lineJoin = s->lineJoin;
  d->colorOperator = s->colorOperator;
  d->colorSpaceFamily = s->colorSpaceFamily;
  d->colorSpace = s->colorSpace;
  d->currentColor = s->currentColor;
  d->pattern = s->pattern;
  d->installedPattern = s->installedPattern;
  d->lineWidth = s->lineWidth;
  d->flatness = s->flatness;
  d->miterLimit = s->miterLimit;
  d->rootFont = s->rootFont;
  d->currentFont = s->currentFont;
  d->fontExtra = s->fontExtra;
  d->dashArray = s->dashArray;
  d->dashOffset = s->dashOffset;
  for (int i = 0; i < 4; i++) d->screens[i] = s->screens[i];
  for (int i = 0; i < 4; i++) d->transfer[i] = s->transfer[i];
  d->blackGeneration = s->blackGeneration;
  d->underColorRemoval = s->underColorRemoval;
  d->strokeAdjust = s->strokeAdjust;
  d->overprint = s->overprint;
  d->colorRendering = s->colorRendering;
  d->colorRenderingData = s->colorRenderingData;
  d->halftone = s->halftone;
  d->pageDevice = s->pageDevice;
  d->showPageCount = s->showPageCount;
  d->further[0] = s->further[0];
  d->further[1] = s->further[1];
}

// The shared device-ready values.
void ShareTables(GStateRep *d, const GStateRep *s) {
  // These are references, so both records see the same tables. A change has to put a new object in
  // place, as GStateClip does by adding an item in front of the list; writing into a table would
  // alter saved states as well.
  d->clipList = s->clipList;
  d->deviceColor = s->deviceColor;
  d->transferEncoding = s->transferEncoding;
  d->blackGenerationTable = s->blackGenerationTable;
  d->underColorRemovalTable = s->underColorRemovalTable;
  d->halftoneProperties = s->halftoneProperties;
  d->buildCharInfo = s->buildCharInfo;
}

// Copies the ten words of s's transformations into d's own records.
void CopyTransformations(GStateRep *d, const GStateRep *s) {
  // Each record needs matrices of its own, since GStateConcat and GStateSetMatrix write into them.
  // A source matrix that is null leaves d's own unchanged.
  if (d->ctm == nullptr) d->ctm = IT::Scale(1.0f);
  if (d->viewToDevice == nullptr) d->viewToDevice = IT::Scale(1.0f);
  if (s->ctm != nullptr) *d->ctm = *s->ctm;
  if (s->viewToDevice != nullptr) *d->viewToDevice = *s->viewToDevice;
}

void EmptyPath(Path p) {
  p->hasPoint = false;
  // A path restarts at its floor, so the segments below, which belong to the saved states,
  // survive. After a gsave with first 4, floor 10 and end 15, emptying gives first = end = 10.
  INT k = p->floor > p->first ? p->floor : p->first;
  p->first = k;
  p->end = k;
}

// ---- segment arrays ----

SegmentArray NewArray(INT n) {
  // Header and segments form one untraced block; a segment holds just a kind and two coordinates.
  auto *a = static_cast<SegmentArray>(
      ZM_NewUntracedObject(sizeof(SegmentArrayRep) + sizeof(PathSegment) * static_cast<size_t>(n),
                           ZM::TypeOf<SegmentArrayRep>()));
  a->capacity = n;
  return a;
}

// Makes room for n more segments at the end; limitcheck (path unchanged)
// when the array would pass the limit.
void Room(Path p, INT n) {
  // Tested against the limit before anything is allocated, which also guarantees that the growth
  // loop below ends.
  if (p->end + n > kMaxSegments) Fail(limitcheck);
  INT cap = p->array == nullptr ? 0 : p->array->capacity;
  if (p->end + n <= cap) return;
  INT want = cap;
  while (p->end + n > want) {
    // Grows by half plus 32, giving capacities 32, 80, 152 from an empty array, and is capped at
    // the limit.
    want = want + want / 2 + 32;
    if (want > kMaxSegments) want = kMaxSegments;
  }
  SegmentArray a = NewArray(want);
  // The whole old array is copied, saved states' segments included, so the new one can later be
  // handed to the state below. Until then that state goes on using the old array.
  if (p->array != nullptr) std::memcpy(a->segments, p->array->segments, sizeof(PathSegment) * static_cast<size_t>(cap));
  p->array = a;
}

// Kinds: 0 a move, 1 a line, 2 and 3 the control points of a curve, 4 its end point, 5 a close
// carrying the subpath's starting point. Room must have been called for the segments before.
void Put(Path p, INT kind, VEC v) {
  p->array->segments[p->end] = {kind, v.x, v.y};
  p->end++;
}

Path PathOf(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  if (s->currentPath == nullptr) s->currentPath = NewPath();
  return s->currentPath;
}

// The setbbox test: the point in user space against the box, the error
// measured relative to the box's extent on each axis.
REAL CalcErr(REAL v, REAL lo, REAL hi, REAL err) {
  // Returns the larger of err and the point's distance outside the interval divided by its extent.
  // For 0 to 100 and v = 101 that is 0.01, more than allowedError. Extents below 1 count as 1, so
  // a flat box causes no division by zero.
  if (v >= lo && v <= hi) return err;
  REAL extent = hi - lo;
  if (extent < 1.0f) extent = 1.0f;
  REAL off = v < lo ? lo - v : v - hi;
  REAL e = off / extent;
  return e > err ? e : err;
}
void PointWithinBox(GStateRep *s, VEC view) {
  // The box is in user units, so the view point goes to the device and back through the current
  // matrix. The append procedures call this before storing, so a rejected point leaves the path
  // unchanged.
  if (!s->bboxActive) return;
  VEC d = IT::Transform(s->viewToDevice, view);
  if (IT::Singular(s->ctm)) Fail(undefinedresult);
  VEC u = IT::InverseTransform(s->ctm, d);
  REAL err = CalcErr(u.x, s->bbox[0], s->bbox[2], 0.0f);
  err = CalcErr(u.y, s->bbox[1], s->bbox[3], err);
  if (err > allowedError) Fail(rangecheck);
}

void AppendMove(GraphicsHandleRep *h, Path p, VEC v) {
  PointWithinBox(h->state, v);
  // A move directly after a move replaces it. The floor test protects a saved state's last move:
  // when a gsave follows a moveto, end equals floor, and the new move is appended instead.
  if (p->end > p->first && p->end > p->floor && p->array->segments[p->end - 1].kind == 0) {
    p->hasPoint = true;
    p->array->segments[p->end - 1].x = v.x;
    p->array->segments[p->end - 1].y = v.y;
    return;
  }
  Room(p, 1);
  // Set after Room, which may raise limitcheck.
  p->hasPoint = true;
  Put(p, 0, v);
}
void AppendLine(GraphicsHandleRep *h, Path p, VEC v) {
  if (!p->hasPoint) Fail(nocurrentpoint);
  PointWithinBox(h->state, v);
  Room(p, 1);
  Put(p, 1, v);
}
void AppendCurve(GraphicsHandleRep *h, Path p, VEC a, VEC b, VEC c) {
  if (!p->hasPoint) Fail(nocurrentpoint);
  // All three points and the room are checked before the first Put, so a curve cannot enter the
  // path in part.
  PointWithinBox(h->state, a);
  PointWithinBox(h->state, b);
  PointWithinBox(h->state, c);
  Room(p, 3);
  Put(p, 2, a);
  Put(p, 3, b);
  Put(p, 4, c);
}
void AppendClose(Path p) {
  // Closing an empty path does nothing.
  if (!p->hasPoint || p->end <= p->first) return;
  const PathSegment *seg = p->array->segments;
  // Searches back for the start of the subpath: the nearest move, or the nearest close if the
  // subpath went on from there without a move.
  for (INT i = p->end - 1; i >= p->first; i--) {
    if (seg[i].kind == 0) {
      Room(p, 1);
      // Storing the start point in the close makes the last segment give the right current point
      // after a closepath as well.
      Put(p, 5, {seg[i].x, seg[i].y});
      return;
    }
    if (seg[i].kind == 5) {
      // A close right after a close adds nothing.
      if (i == p->end - 1) return;
      VEC start{seg[i].x, seg[i].y};
      Room(p, 1);
      Put(p, 5, start);
      return;
    }
  }
}

// ---- colour ----

void Guard(GStateRep *s) {
  // Any of the low 30 bits of charMode forbids setting colours. GStateSetGState turns this on for
  // an uncoloured pattern by setting the lowest bit.
  if ((s->charMode & 0x3FFFFFFFu) != 0) Fail(undefined);
}

RemovePatternProc removePatternProc = nullptr;
InstallPatternProc installPatternProc = nullptr;

// Does nothing outside a Pattern space. Afterwards the family is DeviceGray with no current
// colour, so a caller has to give the state its next space or colour.
void LocalRemovePattern(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  if (s->colorSpaceFamily != kPattern) return;
  // Called first, while the state still holds the pattern to be taken off.
  if (removePatternProc != nullptr) removePatternProc(h);
  Changed(s, kPatternRemoval);
  s->pattern = PS2Object{};
  s->installedPattern = nullptr;
  s->currentColor = nullptr;
  s->colorSpaceFamily = kDeviceGray;
}

// Raises invalidaccess for a value in local VM that a global gstate may not refer to: a
// dictionary, a non-empty array, or a file whose notOwner is 0. Empty arrays and other types pass.
void CheckLocal(PS2Object o) {
  if (o.header == 0 || VMClass(o) != vmLocal) return;
  switch (TypeOf(o)) {
    case dictType: Fail(invalidaccess);
    case arrayType:
      if (Length(o) != 0) Fail(invalidaccess);
      return;
    case fileType: {
      auto *f = static_cast<FileRep *>(o.ref);
      if (f != nullptr && f->notOwner == 0) Fail(invalidaccess);
      return;
    }
    default: return;
  }
}
void CheckStateLocality(GStateRep *g) {
  CheckLocal(g->currentFont);
  CheckLocal(g->halftone);
  CheckLocal(g->dashArray);
  for (const PSProcValue &t : g->transfer) CheckLocal(t.proc);
}

// Each handle has data of its own, made on first use and found through its property list.
InitGraphicsData GetInitGraphicsData(GraphicsHandleRep *h) {
  auto list = static_cast<Atom::PropList>(h->props);
  REF r = Atom::GetPropFromList(list, initGraphicsDataAtom);
  if (r != nullptr) return static_cast<InitGraphicsData>(r);
  InitGraphicsData d = ZM::New<InitGraphicsDataRep>();
  d->color = NewColorValue(kDeviceGray);
  // Built without an instance; NoteExecJob supplies one when a job starts.
  d->op = PS2ColorOps::NewColorOperatorPSGray(nullptr);
  h->props = Atom::PutPropOnList(list, initGraphicsDataAtom, d);
  return d;
}

// Registered by Start for all events, so it filters for ExecJob and for instances that have a
// handle.
void NoteExecJob(PS2Root root, Atom::ATOM event, REF) {
  if (root->gh == nullptr || event != Atom::MakeAtom(Rope::FromCString("ExecJob"))) return;
  InitGraphicsData d = GetInitGraphicsData(root->gh);
  d->op = PS2ColorOps::NewColorOperatorPSGray(root);
}

// ---- the words ----

void GStateSetInt(GraphicsHandleRep *h, INT index, INT v) {
  // Index 0 is the line cap and 1 the line join, matching GStateGetInt; others raise unregistered.
  // Neither raises a change bit.
  if (index == 0) h->state->lineCap = v;
  else if (index == 1) h->state->lineJoin = v;
  else Fail(unregistered);
}
INT GStateGetInt(GraphicsHandleRep *h, INT index) {
  if (index == 0) return h->state->lineCap;
  if (index == 1) return h->state->lineJoin;
  Fail(unregistered);
}
void GStateSetReal(GraphicsHandleRep *h, INT index, REAL v) {
  GStateRep *s = h->state;
  if (index == 0) s->lineWidth = v;
  else if (index == 1) s->miterLimit = v;
  else if (index == 2) {
    s->flatness = v;
    // Of the three reals, the flatness alone is reported as a change; line width and miter limit
    // are simply stored.
    Changed(s, kFlatnessChanged);
  } else Fail(unregistered);
}
REAL GStateGetReal(GraphicsHandleRep *h, INT index) {
  GStateRep *s = h->state;
  if (index == 0) return s->lineWidth;
  if (index == 1) return s->miterLimit;
  if (index == 2) return s->flatness;
  Fail(unregistered);
}
void GStateSetDash(GraphicsHandleRep *h, DashValue d) {
  h->state->dashArray = d.array;
  h->state->dashOffset = d.offset;
}
DashValue GStateCurrentDash(GraphicsHandleRep *h) { return {h->state->dashArray, h->state->dashOffset}; }
void GStateSetOverprint(GraphicsHandleRep *h, BOOL b) { h->state->overprint = b; }
BOOL GStateCurrentOverprint(GraphicsHandleRep *h) { return h->state->overprint; }
void GStateSetStrokeAdjust(GraphicsHandleRep *h, BOOL b) { h->state->strokeAdjust = b; }
BOOL GStateCurrentStrokeAdjust(GraphicsHandleRep *h) { return h->state->strokeAdjust; }
void GStateSetFontExtra(GraphicsHandleRep *h, WORD w) { h->state->fontExtra = w; }
WORD GStateCurrentFontExtra(GraphicsHandleRep *h) { return h->state->fontExtra; }
void GStateSetBBActive(GraphicsHandleRep *h, BOOL b) { h->state->bboxActive = b; }
BOOL GStateCurrentBBActive(GraphicsHandleRep *h) { return h->state->bboxActive; }
void GStateSetTransferRelative(GraphicsHandleRep *h, BOOL b) {
  // Setting the value it already has leaves the change bits alone, which spares the device a
  // renewal of colours and transfers.
  if (h->state->transferRelative == b) return;
  h->state->transferRelative = b;
  Changed(h->state, kColorChanged | kTransferChanged);
}
BOOL GStateCurrentTransferRelative(GraphicsHandleRep *h) { return h->state->transferRelative; }

// True just for the record that owns a page device, as GStateInitPage leaves it. A record pushed
// by gsave starts with no change bits and so answers false, although it shares the device.
BOOL GStateCallPageDevice(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  return s->gDevice != nullptr && s->gDevice->type == 4 && (s->changes & kDeviceOwned) != 0;
}
// Before sees the old count and after the new one: from 3 they get 3 and 4, or 3 and 0 with reset.
// Either procedure may be null.
void GStatePageCount(GraphicsHandleRep *h, Rope::ProcRef<void(INT)> before, Rope::ProcRef<void(INT)> after, BOOL reset) {
  GStateRep *s = h->state;
  if (before) before(s->showPageCount);
  s->showPageCount = reset ? 0 : s->showPageCount + 1;
  if (after) after(s->showPageCount);
}
void GStateSetShowPageCount(GraphicsHandleRep *h, INT n) { h->state->showPageCount = n; }
INT GStateCurrentShowPageCount(GraphicsHandleRep *h) { return h->state->showPageCount; }
void GStateSetPageDevice(GraphicsHandleRep *h, PageDeviceData pd) { h->state->pageDevice = pd; }
PageDeviceData GStateCurrentPageDevice(GraphicsHandleRep *h) { return h->state->pageDevice; }
INT GStateCurrentGDeviceType(GraphicsHandleRep *h) {
  return h->state->gDevice != nullptr ? h->state->gDevice->type : 0;
}

void GStateSetMatrix(GraphicsHandleRep *h, Transformation m) {
  GStateRep *s = h->state;
  *s->ctm = *m;
  // The ctm is stored with viewToDevice already applied, so a single transformation takes user
  // points to the device. Code that replaces viewToDevice must adjust the ctm too, as
  // ViewToDeviceRestore does.
  IT::ApplyPostConcat(s->ctm, s->viewToDevice);
  Changed(s, kMatrixChanged);
}
Transformation GStateCurrentMatrix(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  // Takes viewToDevice off again, so the caller gets the matrix that GStateSetMatrix was given.
  // The result is new and the caller destroys it.
  Transformation inv = IT::Invert(s->viewToDevice);
  Transformation r = IT::Concat(s->ctm, inv);
  IT::Destroy(inv);
  return r;
}
void GStateConcat(GraphicsHandleRep *h, Transformation m) {
  // Applied in front, so m acts on user coordinates before the matrix in force; viewToDevice at
  // the far end is unaffected.
  IT::ApplyPreConcat(h->state->ctm, m);
  Changed(h->state, kMatrixChanged);
}

void GStateSetFont(GraphicsHandleRep *h, PS2Object font, BOOL setRoot) {
  GStateRep *s = h->state;
  // Selecting the same font again raises no change. With setRoot the root font has to match too,
  // since a composite font can leave the two different.
  if (Same(font, s->currentFont) && (!setRoot || Same(font, s->rootFont))) return;
  if (setRoot) s->rootFont = font;
  s->currentFont = font;
  Changed(s, kFontChanged);
}
PS2Object GStateCurrentFont(GraphicsHandleRep *h) { return h->state->currentFont; }
PS2Object GStateRootFont(GraphicsHandleRep *h) { return h->state->rootFont; }

void GStateNewPath(GraphicsHandleRep *h) {
  FreePathSegments(h);
  // A new path also ends the check against the setbbox box.
  h->state->bboxActive = false;
  Changed(h->state, kPathChanged);
}
VEC GStateCurrentPoint(GraphicsHandleRep *h) {
  // Fetched first, so a missing current point raises nocurrentpoint even when the matrix is
  // singular.
  VEC d = DeviceCurrentPoint(h);
  GStateRep *s = h->state;
  if (IT::Singular(s->ctm)) Fail(undefinedresult);
  return Checked(IT::InverseTransform(s->ctm, d));
}
void GStateMoveTo(GraphicsHandleRep *h, VEC p) { AppendMove(h, PathOf(h), ClientToView(h->state, p)); }
void GStateLineTo(GraphicsHandleRep *h, VEC p) {
  Path path = PathOf(h);
  // Checked before the transformation, so without a current point the error is nocurrentpoint, not
  // the undefinedresult that ClientToView may raise.
  if (!path->hasPoint) Fail(nocurrentpoint);
  AppendLine(h, path, ClientToView(h->state, p));
}
void GStateRMoveTo(GraphicsHandleRep *h, VEC d) {
  VEC c = ViewCurrentPoint(h);
  // The offset is transformed as a vector, without translation, and added in view space. The
  // current point need not go back to user space, so no inverse of the ctm is needed.
  AppendMove(h, PathOf(h), Checked(Vector2::Add(c, ClientToViewVec(h->state, d))));
}
void GStateRLineTo(GraphicsHandleRep *h, VEC d) {
  VEC c = ViewCurrentPoint(h);
  AppendLine(h, PathOf(h), Checked(Vector2::Add(c, ClientToViewVec(h->state, d))));
}
void GStateCurveTo(GraphicsHandleRep *h, VEC a, VEC b, VEC c) {
  Path path = PathOf(h);
  if (!path->hasPoint) Fail(nocurrentpoint);
  GStateRep *s = h->state;
  AppendCurve(h, path, ClientToView(s, a), ClientToView(s, b), ClientToView(s, c));
}
void GStateRCurveTo(GraphicsHandleRep *h, VEC a, VEC b, VEC c) {
  VEC o = ViewCurrentPoint(h);
  GStateRep *s = h->state;
  // All three offsets count from the same current point, not from one another.
  AppendCurve(h, PathOf(h), Checked(Vector2::Add(o, ClientToViewVec(s, a))),
              Checked(Vector2::Add(o, ClientToViewVec(s, b))), Checked(Vector2::Add(o, ClientToViewVec(s, c))));
}
void GStateClosePath(GraphicsHandleRep *h) { AppendClose(PathOf(h)); }

// The arc from s through m to e (unit vectors, user space) as cubic curves
// about centre.
void ArcCurves(GraphicsHandleRep *h, VEC centre, REAL r, VEC s, VEC m, VEC e) {
  // A conic is reported without its starting point, so the end of the previous one is remembered
  // here.
  VEC last = s;
  // The arc is computed on the unit circle and scaled here; GStateCurveTo then takes the points
  // from user to view space.
  auto map = [&](VEC q) { return Vector2::Add(centre, Vector2::Mul(q, r)); };
  ImagerPath::ArcToConics(s, m, e, [&](VEC p1, VEC p2, REAL w) {
    ImagerPath::ConicToCurves(last, p1, p2, w, [&](VEC a, VEC b, VEC c) { GStateCurveTo(h, map(a), map(b), map(c)); });
    last = p2;
  });
}
// Draws an arc of at most 180 degrees, which GStateArc ensures. The middle point tells the arc's
// direction.
void ShortArc(GraphicsHandleRep *h, VEC centre, REAL r, REAL a1, REAL a2) {
  VEC s = IT::CISDeg(a1);
  VEC m = IT::CISDeg((a1 + a2) / 2.0f);
  VEC e = IT::CISDeg(a2);
  VEC start = Vector2::Add(centre, Vector2::Mul(s, r));
  // An existing current point is joined to the arc's start by a line; otherwise the arc begins the
  // path.
  if (PathOf(h)->hasPoint) GStateLineTo(h, start);
  else GStateMoveTo(h, start);
  // An arc of no extent leaves just its starting point.
  if (a1 == a2) return;
  ArcCurves(h, centre, r, s, m, e);
}
// With the sign bit cleared, float bit patterns order like magnitudes, and infinities and NaNs
// come out above the limit. The limit of 1000 turns also bounds the loops in GStateArc that step
// by 360 degrees.
BOOL AngleTooBig(REAL a) {
  uint32_t bits;
  std::memcpy(&bits, &a, 4);
  bits &= 0x7FFFFFFFu;
  REAL limit = 360000.0f;
  uint32_t lb;
  std::memcpy(&lb, &limit, 4);
  return bits > lb;
}
void GStateArc(GraphicsHandleRep *h, VEC centre, REAL r, REAL a1, REAL a2, INT direction) {
  if (!std::isfinite(r) || AngleTooBig(a1) || AngleTooBig(a2)) Fail(undefinedresult);
  // Direction 0 goes towards growing angles. From 0 to -90, a2 becomes 270, drawn as 0 to 180 and
  // 180 to 270. A full turn from 0 to 360 becomes two halves.
  if (direction == 0) {
    while (a2 - a1 < 0) a2 += 360.0f;
    while (a2 - a1 > 180.0f) {
      ShortArc(h, centre, r, a1, a1 + 180.0f);
      a1 += 180.0f;
    }
    ShortArc(h, centre, r, a1, a2);
  } else if (direction == 1) {
    while (a2 - a1 > 0) a2 -= 360.0f;
    // The mirror case with falling angles: 0 to 90 becomes 0 to -270, drawn as 0 to -180 and -180
    // to -270.
    while (a2 - a1 < -180.0f) {
      ShortArc(h, centre, r, a1, a1 - 180.0f);
      a1 -= 180.0f;
    }
    ShortArc(h, centre, r, a1, a2);
  }
}
ArcToResult GStateArcTo(GraphicsHandleRep *h, VEC p1, VEC p2, REAL r) {
  VEC p0 = GStateCurrentPoint(h);
  // Unit vectors from the corner p1 towards the current point and towards p2; their cross product
  // is the sine of the angle between them.
  VEC u = Vector2::Unit(Vector2::Sub(p0, p1));
  VEC v = Vector2::Unit(Vector2::Sub(p2, p1));
  REAL c = Vector2::Cross(u, v);
  // Written as a negation so that NaN also enters the branch, where coinciding points end in
  // undefinedresult. Directions that are nearly in line allow no arc and give a plain line to the
  // corner.
  if (!(std::fabs(c) >= 0.0001f)) {
    if (!Finite(u) || !Finite(v)) Fail(undefinedresult);
    GStateLineTo(h, p1);
    return {p1.x, p1.y, p0.x, p0.y};
  }
  // The sign turns both normals towards the centre of the arc, whichever way the corner bends.
  REAL sg = c > 0 ? -1.0f : 1.0f;
  VEC n1{sg * u.y, -sg * u.x};
  VEC n2{-sg * v.y, sg * v.x};
  // The centre. For p0 = (0,0), p1 = (10,0), p2 = (10,10) and r = 2: n1 = (0,1), n2 = (-1,0), k =
  // (8,2), and the tangent points are t1 = (8,0) and t2 = (10,2).
  VEC k = Vector2::Add(p1, Vector2::Mul(Vector2::Add(u, v), r / Vector2::Dot(n1, v)));
  VEC t1 = Checked(Vector2::Sub(k, Vector2::Mul(n1, r)));
  VEC t2 = Checked(Vector2::Sub(k, Vector2::Mul(n2, r)));
  // The point of the arc nearest the corner, about (9.41, 0.59) in the same example; with t1 and
  // t2 it fixes the arc.
  VEC mid = Checked(Vector2::Sub(k, Vector2::Mul(Vector2::Unit(Vector2::Add(u, v)), r)));
  GStateLineTo(h, t1);
  if (r != 0) {
    VEC last = t1;
    ImagerPath::ArcToConics(t1, mid, t2, [&](VEC a, VEC b, REAL w) {
      ImagerPath::ConicToCurves(last, a, b, w, [&](VEC x, VEC y, VEC z) { GStateCurveTo(h, x, y, z); });
      last = b;
    });
  } else {
    // With radius 0 the three points all fall on the corner and define no circle, so one
    // degenerate curve stands in for the arc.
    GStateCurveTo(h, t1, mid, t2);
  }
  return {t1.x, t1.y, t2.x, t2.y};
}

void GStateSetColor(GraphicsHandleRep *h, ColorValue v) {
  GStateRep *s = h->state;
  Guard(s);
  // A missing value or an unknown family is an internal failure, not an error of the PostScript
  // program.
  if (v == nullptr || v->family < 0 || v->family > 7) PI::InternalFailure();
  // Without a device (the null class) the value is kept and no device
  // colour is made.
  if (s->gDevice != nullptr && s->gDevice->rasterData != nullptr) {
    const REAL *c = v->components;
    switch (v->family) {
      case kDeviceGray: s->deviceColor = PS2ColorOps::ColorFromPSGray(h, c[0]); break;
      case kDeviceRGB: s->deviceColor = PS2ColorOps::ColorFromPSRGB(h, c[0], c[1], c[2]); break;
      case kDeviceCMYK: s->deviceColor = PS2ColorOps::ColorFromPSCMYK(h, c[0], c[1], c[2], c[3]); break;
      case kIndexed: s->deviceColor = PS2ColorOps::ColorFromIndex(h, static_cast<CARD>(v->index)); break;
      case kSeparation: s->deviceColor = PS2ColorOps::ColorFromSeparation(h, c[0]); break;
      case kCIEBasedABC: s->deviceColor = PS2ColorOps::ColorFromCIEABC(h, c[0], c[1], c[2]); break;
      case kCIEBasedA: s->deviceColor = PS2ColorOps::ColorFromCIEA(h, c[0]); break;
      default: break;  // kPattern: not converted
    }
  }
  // Stored after the conversion, so a conversion that raises leaves the previous current colour.
  s->currentColor = v;
  // A Pattern colour whose object is a dictionary raises no colour change here.
  if (!(v->family == kPattern && TypeOf(v->object) == dictType)) Changed(s, kColorChanged);
}
ColorValue GStateCurrentColor(GraphicsHandleRep *h) { return h->state->currentColor; }
void GStateSetColorSpace(GraphicsHandleRep *h, INT family, PS2Object space, ImagerColor::ColorOperator op) {
  Guard(h->state);
  // Must come before the family is overwritten, because the removal acts only if the state is
  // still in a Pattern space.
  LocalRemovePattern(h);
  GStateRep *s = h->state;
  s->colorSpaceFamily = family;
  s->colorSpace = space;
  s->colorOperator = op;
}
ColorSpaceResult GStateCurrentColorSpace(GraphicsHandleRep *h) {
  return {h->state->colorSpaceFamily, h->state->colorSpace};
}
void GStateSetColorRendering(GraphicsHandleRep *h, PS2Object dict, REF data) {
  GStateRep *s = h->state;
  Guard(s);
  s->colorRendering = dict;
  // With the same data the device colour stays valid, and just the dictionary is replaced.
  if (data == s->colorRenderingData) return;
  s->colorRenderingData = data;
  // Setting the current colour again derives its device form anew with the new rendering data.
  if (s->currentColor != nullptr) PS2Graphics::SetColor(h, s->currentColor);
}
PS2Object GStateCurrentColorRendering(GraphicsHandleRep *h) { return h->state->colorRendering; }
REF GStateCurrentColorRenderingData(GraphicsHandleRep *h) { return h->state->colorRenderingData; }

GStateRep *RecordOf(PS2Object g) {
  // A gstate object's reference is a GStateRep; anything else reaching this point is an internal
  // failure.
  if (TypeOf(g) != gstateType || g.ref == nullptr) PI::InternalFailure();
  return static_cast<GStateRep *>(g.ref);
}

void GStateCurrentGState(GraphicsHandleRep *h, PS2Object g) {
  GStateRep *d = RecordOf(g);
  GStateRep *s = h->state;
  // Obtained before the object is touched, because it may raise undefined.
  PageDeviceData pageDevice = PageDeviceFor(s);
  CopyTransformations(d, s);
  d->changes = 0;
  CopyWords1To43(d, s);
  // Must follow CopyWords1To43, which has just copied the shared page device.
  d->pageDevice = pageDevice;
  d->gDevice = s->gDevice;
  // The segments are copied, into the object's own path record if it has one, so later drawing
  // does not alter the captured path.
  d->currentPath = CopyPath(s->currentPath, d->currentPath == nullptr ? NewPath() : d->currentPath);
  ShareTables(d, s);
  // The object stands outside the gsave chain.
  d->savedState = nullptr;
  d->bboxActive = false;
  if (VMClass(g) == vmGlobal) CheckStateLocality(d);
}

// Changes s to the view v while keeping its user-to-view mapping: the old viewToDevice is taken
// off the ctm and v put on. Equal views are left alone, which also avoids rounding from the
// inversion.
void ViewToDeviceRestore(GStateRep *s, Transformation v) {
  if (IT::Equal(v, s->viewToDevice)) return;
  Transformation inv = IT::Invert(s->viewToDevice);
  Transformation c = IT::Cat(s->ctm, inv, v);
  *s->ctm = *c;
  *s->viewToDevice = *v;
  IT::Destroy(c);
  IT::Destroy(inv);
}

void GStateSetGState(GraphicsHandleRep *h, PS2Object g, BOOL uncolouredPattern) {
  GStateRep *k = h->state;
  GStateRep *s = RecordOf(g);
  // The save level belongs to the record's place in the chain, not to the values installed, so it
  // is kept and put back after CopyWords1To43.
  CARD level = k->saveLevel;
  PSProcValue transfer[4];
  // The old procedures are remembered for the comparison below, since CopyWords1To43 overwrites
  // them.
  for (int i = 0; i < 4; i++) transfer[i] = k->transfer[i];
  REF encoding = k->transferEncoding;
  LocalRemovePattern(h);
  if (s->ctm != nullptr) *k->ctm = *s->ctm;
  if (s->viewToDevice != nullptr) ViewToDeviceRestore(k, s->viewToDevice);
  FreePathSegments(h);
  k->currentPath = CopyPath(s->currentPath, k->currentPath);
  if (k->currentPath == nullptr) k->currentPath = NewPath();
  // The device may hold results derived from the old state, so everything is marked as changed.
  k->changes = 0xFFFFFFFFu;
  CopyWords1To43(k, s);
  k->saveLevel = level;
  if (s->gDevice != nullptr) {
    s->gDevice->pending = 0xFFFFFFFFu;
    k->gDevice = s->gDevice;
  }
  k->clipList = s->clipList;
  k->deviceColor = s->deviceColor;
  BOOL same = true;
  for (int i = 0; i < 4; i++)
    same = same && Same(transfer[i].proc, s->transfer[i].proc) && transfer[i].root == s->transfer[i].root;
  // With all four procedures and their instances the same, the encoding already built is still
  // right and is kept.
  k->transferEncoding = same ? encoding : s->transferEncoding;
  k->blackGenerationTable = s->blackGenerationTable;
  k->underColorRemovalTable = s->underColorRemovalTable;
  k->halftoneProperties = s->halftoneProperties;
  k->buildCharInfo = s->buildCharInfo;
  k->bboxActive = false;
  // Keeps the top three bits and sets the lowest, which makes Guard refuse colour changes from
  // here on.
  if (uncolouredPattern) k->charMode = (k->charMode & 0xE0000000u) | 1u;
  // Done last, because it reads the family and the installed pattern just copied.
  ReinstallPattern(h);
}

void GStateCopyGState(GraphicsHandleRep *, PS2Object destination, PS2Object source) {
  GStateRep *d = RecordOf(destination);
  GStateRep *s = RecordOf(source);
  // Copying a record onto itself must do nothing, as CopyPath would otherwise reposition the very
  // path it reads.
  if (d == s) return;
  CopyTransformations(d, s);
  d->currentPath = CopyPath(s->currentPath, d->currentPath == nullptr ? NewPath() : d->currentPath);
  CopyWords1To43(d, s);
  d->gDevice = s->gDevice;
  ShareTables(d, s);
  if (VMClass(destination) == vmGlobal) CheckStateLocality(d);
}

// Run through the LazyStart below, which CreateGState and ExecRootAtom also ensure, so the atoms,
// the empty dash and the switch exist whichever is reached first.
void Start() {
  emptyDash = PI::EmptyArray(vmGlobal);
  initGraphicsDataAtom = Atom::MakeAtom(Rope::FromCString("InitGraphicsData"));
  rootAtom = Atom::MakeAtom(Rope::FromCString("PS2GraphicsExecRoot"));
  PS2Plus::EventRegister(ZM::ProcOf<&NoteExecJob>(), nullptr);
  sharePageDevice = ZM::New<BOOL>(true);
  SystemSwitch::Define(Atom::MakeAtom(Rope::FromCString("PS2")), Atom::MakeAtom(Rope::FromCString("sharePageDevice")),
                       sharePageDevice,
                       Rope::FromCString("gsave and currentgstate share the page device (FALSE: they copy it)"));
}
ZM::LazyStart start{&Start};

}  // namespace

// ---- records ----

GStateRep *CreateGState(REF rasterData, EjectProc eject, REF ejectData) {
  start.Ensure();
  GStateRep *s = PS2VM::NEWgstate(nullptr);
  s->ctm = IT::Scale(1.0f);
  s->viewToDevice = IT::Scale(1.0f);
  GDevice d = ZM::New<GDeviceRep>();
  d->type = 2;
  d->rasterData = rasterData;
  d->eject = eject;
  d->ejectData = ejectData;
  s->gDevice = d;
  s->currentPath = NewPath();
  BuildCharInfo b = ZM::New<BuildCharInfoRep>();
  b->words[1] = static_cast<WORD>(-1);
  b->words[18] = 1;
  s->buildCharInfo = b;
  return s;
}

// The bits go to two places: the record's own set tells GStateGRestore what to renew for the state
// below, and the pending word tells the device what to renew now.
void Changed(GStateRep *state, CARD bits) {
  state->changes |= bits;
  if (state->gDevice != nullptr) state->gDevice->pending |= bits;
}

void SetResolutionProc(ResolutionProc proc) { resolutionProc = proc; }
void SetPatternProcs(RemovePatternProc remove, InstallPatternProc install) {
  removePatternProc = remove;
  installPatternProc = install;
}
void RemoveCurrentPattern(GraphicsHandleRep *h) { LocalRemovePattern(h); }
void ReinstallPattern(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  // Quietly does nothing without a pattern, an instance or a device procedure, so restoring code
  // can call it unconditionally.
  if (s->colorSpaceFamily == kPattern && s->installedPattern != nullptr && installPatternProc != nullptr)
    installPatternProc(h, s->installedPattern);
}
void SetPageDeviceCopyProc(PageDeviceCopyProc proc) { pageDeviceCopyProc = proc; }

ColorValue NewColorValue(INT family) {
  ColorValue v = ZM::New<ColorValueRep>();
  v->family = family;
  return v;
}

// ---- gsave and grestore ----

void GStateGSave(GraphicsHandleRep *h, INT level) {
  GStateRep *H = h->state;
  INT depth = H->gsaveDepth + 1;
  // Checked before anything changes. With the limit of 126 that GStateInitGraphics ensures, the
  // deepest state allowed has depth 125.
  if (depth >= H->gsaveDepthLimit) Fail(limitcheck);
  // May raise, so it comes before the spare is taken or a record made.
  PageDeviceData pageDevice = PageDeviceFor(H);
  GStateRep *S = H->spareState;
  // A spare from an earlier grestore already owns matrices and a path record, so the values are
  // copied into those and nothing is allocated.
  if (S != nullptr) {
    H->spareState = nullptr;
    *S->ctm = *H->ctm;
    *S->viewToDevice = *H->viewToDevice;
  } else {
    S = ZM::New<GStateRep>();
    *S = *H;
    // The copied record still points at H's matrices. Without copies of its own, a concat after
    // the gsave would change the saved state too.
    S->ctm = IT::Copy(H->ctm);
    S->viewToDevice = IT::Copy(H->viewToDevice);
    S->spareState = nullptr;
    S->currentPath = NewPath();
  }
  // From here the bits collect what happens after this gsave, which is what GStateGRestore has to
  // make good.
  S->changes = 0;
  CopyWords1To43(S, H);
  S->saveLevel = static_cast<CARD>(level);
  S->pageDevice = pageDevice;
  S->gDevice = H->gDevice;
  Path hp = H->currentPath;
  Path sp = S->currentPath;
  // The new state sees the same path but may write only from its end. If H holds segments 0 to 6,
  // S gets first 0, floor 7 and end 7; a newpath then gives first = end = 7, and H's segments stay
  // as they are.
  sp->floor = hp->end;
  sp->end = hp->end;
  sp->first = hp->first;
  sp->array = hp->array;
  sp->hasPoint = hp->hasPoint;
  ShareTables(S, H);
  S->savedState = H;
  S->gsaveDepth = depth;
  S->bboxActive = H->bboxActive;
  S->transferRelative = H->transferRelative;
  // The box has a meaning only while it is active.
  if (H->bboxActive)
    for (int i = 0; i < 4; i++) S->bbox[i] = H->bbox[i];
  // Made current last, once the record is complete.
  h->state = S;
}

void GStateGRestore(GraphicsHandleRep *h, INT level) {
  GStateRep *P = h->state;
  GStateRep *R = P->savedState;
  if (R != nullptr) {
    // The view may have changed since the gsave; the state below has to follow it while keeping
    // its own user matrix.
    ViewToDeviceRestore(R, P->viewToDevice);
    // Also hands the segment array to the state below, in case it was reallocated in the meantime.
    FreePathSegments(h);
    // Has to happen while h->state is still P, the state whose pattern is on the device.
    LocalRemovePattern(h);
    // The popped record owned its device: it is released, and the device below must renew
    // everything, as it knows nothing of what happened meanwhile.
    if ((P->changes & kDeviceOwned) != 0) {
      if (P->gDevice != nullptr && P->gDevice->release != nullptr) P->gDevice->release(P);
      P->gDevice = nullptr;
      if (R->gDevice != nullptr) R->gDevice->pending = kAllChanged;
    } else if (R->gDevice != nullptr) {
      // Otherwise the device below has to renew whatever P changed. The record's path and transfer
      // bits are left out; a differing transferRelative puts the transfer bit back, together with
      // the colour bit.
      CARD bits = (P->changes & ~(kPathChanged | kTransferChanged)) |
                  (P->gDevice != nullptr ? P->gDevice->pending : 0);
      if (P->transferRelative != R->transferRelative) bits |= kColorChanged | kTransferChanged;
      R->gDevice->pending |= bits;
    }
    // Kept with its matrices, path record and any spare of its own, so repeated gsave and grestore
    // to the same depth need no new records.
    R->spareState = P;
    P->savedState = nullptr;
    h->state = R;
    // R must be current by now, because the pattern is taken from h->state.
    ReinstallPattern(h);
  }
  // Keeps the boundary of a save: if the state uncovered is from a lower level, or there was none
  // to pop, a fresh copy is pushed, so a grestore resets the values without going past the save.
  if (R == nullptr || R->saveLevel < static_cast<CARD>(level)) GStateGSave(h, level);
}

BOOL GStateGRestoreAll(GraphicsHandleRep *h, INT level) {
  // True when returning to a level below the current one. With the top at 4 and level 2, bound is
  // 3 and the states of levels 3 and up are popped. With the top also at 2, bound is 2, the states
  // of level 2 are popped and one fresh state of level 2 is pushed.
  BOOL r = static_cast<CARD>(level) < h->state->saveLevel;
  CARD bound = r ? static_cast<CARD>(level) + 1 : static_cast<CARD>(level);
  while (h->state->savedState != nullptr && h->state->saveLevel >= bound)
    GStateGRestore(h, bound == 0 ? 0 : static_cast<INT>(bound - 1));
  if (!r) GStateGSave(h, level);
  return r;
}

void GStateInitGraphics(GraphicsHandleRep *h) {
  Transformation m = PS2Graphics::DefaultMatrix(h);
  InitGraphicsData data = GetInitGraphicsData(h);
  PS2Graphics::SetMatrix(h, m);
  // GStateSetMatrix copies the value, so the matrix from DefaultMatrix is still owned here.
  IT::Destroy(m);
  PS2Graphics::NewPath(h);
  PS2Graphics::InitClip(h);
  GStateRep *s = h->state;
  GStateCommon::InitLineSettings(s, emptyDash);
  s->miterLimit = 10.0f;
  // Raises a smaller limit to 126 and leaves a larger one.
  if (s->gsaveDepthLimit < 126) s->gsaveDepthLimit = 126;
  // The space goes before the colour: changing it removes a current pattern and with that the
  // current colour.
  PS2Graphics::SetColorSpace(h, kDeviceGray, data->space, data->op);
  PS2Graphics::SetColor(h, data->color);
}

void GStateInitPage(GraphicsHandleRep *h) {
  PS2Graphics::InitGraphics(h);
  GStateRep *s = h->state;
  if (s->gDevice != nullptr) {
    s->gDevice->type = 4;
    // The initial graphics have just marked changes; they are dropped here, and the Changed call
    // below sets the ownership bit afresh.
    s->gDevice->pending = 0;
  }
  s->flatness = 1.0f;
  s->strokeAdjust = false;
  s->overprint = false;
  s->showPageCount = 0;
  // Together with type 4 this makes GStateCallPageDevice answer true, and makes GStateGRestore
  // release the device when this record is popped.
  Changed(s, kDeviceOwned);
}

void GStateInitClip(GraphicsHandleRep *h) {
  // Only this record's reference is dropped; saved states keep their clip lists.
  h->state->clipList = nullptr;
  Changed(h->state, kClipChanged);
}

Transformation GStateDefaultMatrix(GraphicsHandleRep *h) {
  Transformation r = IT::Invert(h->state->viewToDevice);
  VEC res = resolutionProc != nullptr ? resolutionProc(h) : VEC{72.0f, 72.0f};
  // The inverse view cancels the viewToDevice that GStateSetMatrix adds, leaving the plain scale
  // from points to pixels: at 300 pixels per inch the factor is 300/72, so 72 units cover 300
  // pixels.
  IT::ApplyPreScale2(r, {res.x / 72.0f, res.y / 72.0f});
  return r;
}

// ---- paths ----

VEC ClientToView(GStateRep *s, VEC p) {
  // Goes by way of the device, because the ctm includes viewToDevice. Both steps are checked, so
  // an overflow in the first cannot slip through the second.
  return Checked(IT::InverseTransform(s->viewToDevice, Checked(IT::Transform(s->ctm, p))));
}
VEC ClientToViewVec(GStateRep *s, VEC v) {
  return Checked(IT::InverseTransformVec(s->viewToDevice, Checked(IT::TransformVec(s->ctm, v))));
}

VEC ViewCurrentPoint(GraphicsHandle h) {
  Path p = PathOf(h);
  // The last segment holds the current point whatever its kind: a curve ends with its end point
  // and a close stores the subpath's start.
  if (!p->hasPoint || p->end <= 0) Fail(nocurrentpoint);
  const PathSegment &s = p->array->segments[p->end - 1];
  return {s.x, s.y};
}
VEC DeviceCurrentPoint(GraphicsHandle h) { return IT::Transform(h->state->viewToDevice, ViewCurrentPoint(h)); }
void DeviceMoveTo(GraphicsHandle h, VEC p) {
  AppendMove(h, PathOf(h), Checked(IT::InverseTransform(h->state->viewToDevice, p)));
}

void FreePathSegments(GraphicsHandle h) {
  GStateRep *s = h->state;
  Path p = PathOf(h);
  EmptyPath(p);
  // The array may have been replaced by a larger one that includes the saved state's segments, so
  // that state is moved to it and both go on sharing.
  if (s->savedState != nullptr && s->savedState->currentPath != nullptr) s->savedState->currentPath->array = p->array;
}

Path CopyPath(Path source, Path d) {
  // A source without a current point empties d and returns it, so the result is null if d was
  // null.
  if (source == nullptr || !source->hasPoint) {
    if (d != nullptr) EmptyPath(d);
    return d;
  }
  INT n = source->end - source->first;
  if (d == nullptr) d = NewPath();
  if (d->array == nullptr) d->array = NewArray(n > 0 ? n : 1);
  INT k = d->floor > d->first ? d->floor : d->first;
  // Set before Room, so the space is measured from where the copy will begin, not from the end of
  // the path being replaced.
  d->end = k;
  Room(d, n);
  // The path's fields change after Room, which may raise limitcheck.
  d->hasPoint = true;
  d->first = k;
  d->end = k + n;
  std::memcpy(&d->array->segments[k], &source->array->segments[source->first],
              sizeof(PathSegment) * static_cast<size_t>(n));
  return d;
}

Path CopyCurrentPath(GraphicsHandle h) {
  Path p = h->state->currentPath;
  // Null tells the caller there is no current point.
  if (p == nullptr || !p->hasPoint) return nullptr;
  return CopyPath(p, nullptr);
}

namespace {
// The segment loop of MapPath and Walk: a line or curve that follows no move
// starts at the last point; a closepath is handed to close, or with
// closeAsLine drawn as the line back to its point.
template <bool closeAsLine>
void WalkSegments(const PathSegment *seg, INT from, INT to, VEC &last, MoveProc move, LineProc line,
                  CurveProc curve, CloseProc close) {
  VEC c1{0, 0}, c2{0, 0};
  // False until the subpath has a starting point. The walk then supplies the move itself: move A,
  // line B, close, line C is reported as move A, line B, close, move A, line C.
  BOOL moved = false;
  for (INT i = from; i < to; i++) {
    VEC p{seg[i].x, seg[i].y};
    INT kind = seg[i].kind;
    // A close holds the start of its subpath, so treating it as a line draws the closing side
    // without further lookup.
    if (closeAsLine && kind == 5) kind = 1;
    switch (kind) {
      case 0:
        if (move) move(p);
        moved = true;
        last = p;
        break;
      case 1:
        if (!moved && move) move(last);
        moved = true;
        if (line) line(p);
        last = p;
        break;
      // Control points are held back until the end point of kind 4 arrives, and then all three are
      // reported together.
      case 2: c1 = p; break;
      case 3: c2 = p; break;
      case 4:
        if (!moved && move) move(last);
        moved = true;
        if (curve) curve(c1, c2, p);
        last = p;
        break;
      case 5:
        if (close) close();
        // What follows a close without a move of its own is a new subpath, starting at the close's
        // point.
        moved = false;
        last = p;
        break;
      default: break;
    }
  }
}
}  // namespace

void MapPath(Path path, MoveProc move, LineProc line, CurveProc curve, CloseProc close) {
  if (path == nullptr || path->array == nullptr) return;
  VEC last{0, 0};
  WalkSegments<false>(path->array->segments, path->first, path->end, last, move, line, curve, close);
}

void Walk(const SubPath &sub, MoveProc move, LineProc line, CurveProc curve) {
  // Writes the last point through sub.last, which is how the next subpath learns where it may have
  // to start.
  WalkSegments<true>(sub.path->array->segments, sub.start, sub.start + sub.count, *sub.last, move, line, curve,
                     nullptr);
}

void MapSubPaths(Path path, Rope::ProcRef<void(const SubPath &sub)> proc) {
  if (path == nullptr || path->array == nullptr || path->end <= path->first) return;
  VEC last{0, 0};
  const PathSegment *seg = path->array->segments;
  // All subpaths share this last point. The receiver must bring it up to date, by Walk or by hand,
  // even for a subpath it ignores, or a following one without a move starts in the wrong place.
  SubPath sub{path, path->first, 0, false, 0, 0, &last};
  for (INT i = path->first; i < path->end; i++) {
    INT kind = seg[i].kind;
    // A move ends the subpath before it, unless nothing has been collected yet.
    if (kind == 0 && sub.count > 0) {
      proc(sub);
      sub = SubPath{path, i, 0, false, 0, 0, &last};
    }
    sub.count++;
    if (kind == 1) sub.lines++;
    if (kind == 4) sub.curves++;
    if (kind == 5) {
      // The closing side counts as a line. Move, line, line, close, move, line gives a closed
      // subpath of 4 segments with 3 lines, then an open one of 2 segments with 1 line.
      sub.lines++;
      sub.closed = true;
      proc(sub);
      sub = SubPath{path, i + 1, 0, false, 0, 0, &last};
    }
  }
  // The last subpath when no close ended it.
  if (sub.count > 0) proc(sub);
}

PathInfo GetPathInfo(Path path) {
  PathInfo info{0, 0, false};
  if (path == nullptr || path->array == nullptr || path->end <= path->first) return info;
  const PathSegment *seg = path->array->segments;
  for (INT i = path->first; i < path->end; i++) {
    // Closes are not counted as lines here, unlike in MapSubPaths.
    if (seg[i].kind == 1) info.lines++;
    if (seg[i].kind == 4) info.curves++;
  }
  // Tells about the end of the path alone; earlier subpaths may be open or closed.
  info.closed = seg[path->end - 1].kind == 5;
  return info;
}

// ---- derived paths ----

namespace {

// A path built apart and put in place of the current path's segments when
// it is complete, so a failing derivation leaves the old path.
struct Builder {
  Path p = NewPath();
  void Move(VEC v) {
    // Successive moves collapse into the last, as in AppendMove. The setbbox box is not consulted,
    // since derived points may rightly lie outside it.
    if (p->end > p->first && p->array->segments[p->end - 1].kind == 0) {
      p->array->segments[p->end - 1].x = v.x;
      p->array->segments[p->end - 1].y = v.y;
      return;
    }
    Room(p, 1);
    p->hasPoint = true;
    Put(p, 0, v);
  }
  void Line(VEC v) {
    // A line with no point before it starts at its own end.
    if (!p->hasPoint) Move(v);
    Room(p, 1);
    Put(p, 1, v);
  }
  void Curve(VEC a, VEC b, VEC c) {
    if (!p->hasPoint) Move(a);
    Room(p, 3);
    Put(p, 2, a);
    Put(p, 3, b);
    Put(p, 4, c);
  }
  void Close() { AppendClose(p); }
};

void Install(GraphicsHandleRep *h, Builder &b) {
  Path cur = PathOf(h);
  const INT n = b.p->end - b.p->first;
  // The result goes in from the floor up, so the saved states' segments are not overwritten.
  EmptyPath(cur);
  if (n > 0) {
    Room(cur, n);
    std::memcpy(&cur->array->segments[cur->end], &b.p->array->segments[b.p->first],
                sizeof(PathSegment) * static_cast<size_t>(n));
    cur->end += n;
    cur->hasPoint = true;
  }
  // Room may have replaced the array, and the state below has to share the new one.
  if (h->state->savedState != nullptr && h->state->savedState->currentPath != nullptr)
    h->state->savedState->currentPath->array = cur->array;
  Changed(h->state, kPathChanged);
}

// The current path's segments as an Imager path, points as they are.
void PathProcOf(Path path, ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                ImagerPath::CurveToProc curveTo) {
  MapPath(path, moveTo, lineTo, curveTo, nullptr);
}

VEC ViewLast(Path p) {
  // An empty path answers the origin.
  if (p->end <= p->first) return {0, 0};
  const PathSegment &e = p->array->segments[p->end - 1];
  return {e.x, e.y};
}

// The full range of finite floats, so the stroker leaves nothing out as lying outside.
const ImagerBox::Box kUnbounded{-3.4028235e38f, -3.4028235e38f, 3.4028235e38f, 3.4028235e38f};

// The user-to-view transformation (new).
Transformation UserToView(GStateRep *s) {
  Transformation inv = IT::Invert(s->viewToDevice);
  Transformation r = IT::Concat(s->ctm, inv);
  IT::Destroy(inv);
  return r;
}

}  // namespace

Atom::ATOM ExecRootAtom() {
  start.Ensure();
  return rootAtom;
}

ImagerPen::Pen PenFromContext(GraphicsHandleRep *h, Transformation t) {
  // Both stay zero without a device procedure, so the pen gets no thickening and no least width.
  VEC thicken{0, 0}, minimum{0, 0};
  if (thickeningProc != nullptr) thickeningProc(h, thicken, minimum);
  return ImagerPenExtras::MakeThickenedTransformedCircle(h->state->lineWidth, t, thicken, minimum);
}

REAL DashElement(PS2Object array, INT i) {
  PS2Object o = PI::ArrayGet(array, static_cast<CARD>(i));
  // Integers and reals may be mixed in a dash array; other types raise typecheck.
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}

void GStateFlattenPath(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  Path cur = PathOf(h);
  Builder b;
  // Every subpath of the old path in turn, each close kept in its place.
  MapSubPaths(cur, [&](const SubPath &sub) {
    ImagerScanConverter::PathToLines([&](VEC p) { b.Move(p); }, [&](VEC p) { b.Line(p); },
                                     [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c,
                                         ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
                                       VEC last = *sub.last;
                                       SubPath open = sub;
                                       VEC scratch = last;
                                       // The walk gets a last point of its own, so each run of
                                       // this path procedure starts from the same place.
                                       open.last = &scratch;
                                       // The close is held back from the flattener, which would
                                       // see it as an ordinary line, and is added again by b.Close
                                       // below.
                                       if (sub.closed) open.count--;
                                       Walk(open, m, l, c);
                                     },
                                     nullptr, s->flatness);
    if (sub.closed) {
      b.Close();
      // The walk moved just its scratch point, so the shared one is set here from the subpath's
      // last segment.
      const PathSegment &cl = cur->array->segments[sub.start + sub.count - 1];
      *sub.last = VEC{cl.x, cl.y};
    } else if (sub.count > 0) {
      const PathSegment &e = cur->array->segments[sub.start + sub.count - 1];
      *sub.last = VEC{e.x, e.y};
    }
  });
  // The old path is read until the loop ends, so it is replaced only now.
  Install(h, b);
}

void GStateReversePath(GraphicsHandleRep *h) {
  Path cur = PathOf(h);
  if (cur->array == nullptr || cur->end <= cur->first) return;
  const PathSegment *seg = cur->array->segments;
  Builder b;
  INT i = cur->first;
  while (i < cur->end) {
    // One subpath: from a move (or right after a close) to before the next
    // move, or to a close, the close included.
    INT start = i, j = i;
    // Steps over a leading move, which the loop below would otherwise take as the end of the
    // subpath.
    if (seg[j].kind == 0) j++;
    while (j < cur->end && seg[j].kind != 0 && seg[j].kind != 5) j++;
    const bool closed = j < cur->end && seg[j].kind == 5;
    const INT last = closed ? j - 1 : j - 1;  // the last drawing segment (or the move)
    const INT stop = closed ? j + 1 : j;
    // The point before a segment at k: the segment before it, or before a
    // subpath that starts after a close, that close's point.
    auto pointBefore = [&](INT k) -> VEC {
      const PathSegment &q = seg[k - 1];
      return {q.x, q.y};
    };
    if (last >= start) {
      // The reversed subpath starts at the old end point. Move A, line B, line C, close becomes
      // move C, line B, line A, close.
      b.Move({seg[last].x, seg[last].y});
      INT k = last;
      while (k >= start) {
        const INT kind = seg[k].kind;
        if (kind == 0) break;
        if (k == start && kind != 1 && kind != 4) PS2Interpreter::InternalFailure();
        if (kind == 1) {
          // No segment precedes this one in the path, so there is no point to draw back to.
          if (k - 1 < cur->first) break;
          b.Line(pointBefore(k));
          k -= 1;
        } else if (kind == 4) {
          if (k - 3 < cur->first) break;
          // The control points change places. Move A followed by the curve B, C, D becomes move D
          // and the curve C, B, A; the three segments are then passed together.
          b.Curve({seg[k - 1].x, seg[k - 1].y}, {seg[k - 2].x, seg[k - 2].y}, pointBefore(k - 2));
          k -= 3;
        } else {
          PS2Interpreter::InternalFailure();
        }
      }
      if (closed) b.Close();
    }
    i = stop;
  }
  Install(h, b);
}

void GStateStrokePath(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  // A singular matrix has no inverse, so copies of the ctm stand in for both transformations
  // below.
  const bool singular = IT::Singular(s->ctm);
  Transformation T = singular ? IT::Copy(s->ctm) : UserToView(s);
  // Frees the matrix even if stroking raises an error.
  ZM::Cleanup release([&] { IT::Destroy(T); });
  ImagerPen::Pen pen = PenFromContext(h, T);
  // The path is taken back to user space for stroking, so that dashes and joins are measured in
  // user units, while T and the pen carry the outline to view space.
  Transformation viewToUser = singular ? IT::Copy(s->ctm) : IT::Invert(T);
  ZM::Cleanup release2([&] { IT::Destroy(viewToUser); });
  const BOOL active = s->bboxActive;
  s->bboxActive = false;
  Path cur = PathOf(h);
  Builder b;
  const PS2Object dash = s->dashArray;
  // Anything but an array, or an empty one, means a solid line.
  const INT dashes = TypeOf(dash) == arrayType ? static_cast<INT>(Length(dash)) : 0;
  auto conic = [&](VEC p1, VEC p2, REAL r) {
    // ConicToCurves needs the conic's starting point, which is the last point built so far.
    VEC p0 = ViewLast(b.p);
    ImagerPath::ConicToCurves(p0, p1, p2, r, [&](VEC a, VEC c, VEC e) { b.Curve(a, c, e); });
  };
  MapSubPaths(cur, [&](const SubPath &sub) {
    // A lone move has no outline, but the walk without procedures still carries the shared last
    // point along.
    if (sub.lines == 0 && sub.curves == 0 && !sub.closed) {
      SubPath skip = sub;
      Walk(skip, nullptr, nullptr, nullptr);
      return;
    }
    // Taken before the walk, so the path procedure gives the same subpath each time it is run.
    VEC startLast = *sub.last;
    auto userPath = [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c,
                                        ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
      VEC scratch = startLast;
      SubPath w = sub;
      w.last = &scratch;
      ImagerPath::Transform([&](ImagerPath::MoveToProc m2, ImagerPath::LineToProc l2, ImagerPath::CurveToProc c2,
                                ImagerPath::ConicToProc, ImagerPath::ArcToProc) { Walk(w, m2, l2, c2); },
                            viewToUser, m, l, c, nullptr, nullptr, nullptr);
    };
    auto outline = [&](ImagerPath::PathProc path, BOOL closed) {
      ImagerStroke::PathFromStroke(path, closed, pen, s->lineCap, s->lineJoin, T, [&](VEC p) { b.Move(p); },
                                   [&](VEC p) { b.Line(p); }, conic, kUnbounded, nullptr, s->miterLimit);
    };
    if (dashes > 0) {
      outline(
          [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c,
              ImagerPath::ConicToProc k, ImagerPath::ArcToProc) {
            // Cuts the subpath into dashes, each reaching the stroker as an open piece; hence
            // closed is false even for a closed subpath.
            ImagerStroke::Dashes(userPath, dashes, [&](INT i) { return DashElement(dash, i); }, s->dashOffset, -1.0f,
                                 m, l, k, c, false);
          },
          false);
    } else {
      outline(userPath, sub.closed);
    }
    SubPath done = sub;
    // The outline used copies of the last point, so this empty walk moves the shared one on for
    // the next subpath.
    Walk(done, nullptr, nullptr, nullptr);
  });
  s->bboxActive = active;
  Install(h, b);
}

void GStateClipPath(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  Builder b;
  // Adds one device rectangle as a closed subpath, its four corners taken back to view space.
  auto box = [&](SFBox x) {
    auto P = [&](INT a, INT c) {
      return IT::InverseTransform(s->viewToDevice, VEC{static_cast<REAL>(a), static_cast<REAL>(c)});
    };
    b.Move(P(x.min.s, x.min.f));
    b.Line(P(x.min.s, x.max.f));
    b.Line(P(x.max.s, x.max.f));
    b.Line(P(x.max.s, x.min.f));
    b.Close();
  };
  ImagerManhattan::Polygon poly = clipperProc != nullptr ? clipperProc(h) : nullptr;
  // No clip region gives an empty rectangle at the device origin, so the path still gets a current
  // point.
  if (poly == nullptr) {
    box(SFBox{{0, 0}, {0, 0}});
  } else {
    ImagerManhattan::Map(poly, [&](SFBox x) { box(x); }, false);
  }
  Install(h, b);
}

void GStateClip(GraphicsHandleRep *h, BOOL evenOdd) {
  GStateRep *s = h->state;
  Path cur = PathOf(h);
  // The outline is made from the current path, which stays in place: clipping does not start a new
  // path.
  ImagerPath::Outline o = ImagerPath::OutlineFromPath(
      [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
          ImagerPath::ArcToProc) { PathProcOf(cur, m, l, c); },
      evenOdd, nullptr);
  auto *item = ZM::New<ImagerBackdoor::ClipperItemRep>();
  item->outline = o;
  item->oddWrap = evenOdd;
  item->exclude = false;
  // The item goes in front and links to the older ones. Saved states still point at the older
  // list, so a grestore undoes the clip by itself.
  item->rest = static_cast<ImagerBackdoor::ClipperItemRep *>(s->clipList);
  s->clipList = item;
  Changed(s, kClipChanged);
}

void GStateSetBBox(GraphicsHandleRep *h, Box box) {
  GStateRep *s = h->state;
  // A box without width or height is accepted; just reversed limits fail.
  if (box.xmin > box.xmax || box.ymin > box.ymax) Fail(rangecheck);
  if (!s->bboxActive) {
    s->bbox[0] = box.xmin;
    s->bbox[1] = box.ymin;
    s->bbox[2] = box.xmax;
    s->bbox[3] = box.ymax;
    s->bboxActive = true;
    return;
  }
  // A second box widens the first: their union.
  s->bbox[0] = std::min(s->bbox[0], box.xmin);
  s->bbox[1] = std::min(s->bbox[1], box.ymin);
  s->bbox[2] = std::max(s->bbox[2], box.xmax);
  s->bbox[3] = std::max(s->bbox[3], box.ymax);
}

Box PathBBoxView(Path path, BOOL allMoves) {
  if (path == nullptr || path->array == nullptr || path->end <= path->first) Fail(nocurrentpoint);
  const PathSegment *seg = path->array->segments;
  Box b{0, 0, 0, 0};
  bool any = false;
  for (INT i = path->first; i < path->end; i++) {
    // Unless allMoves is set, a move counts only if something is drawn from it. Move (0,0), line
    // (5,5), move (100,100) gives the box 0 0 5 5, and with allMoves 0 0 100 100. Control points
    // count too, so the box can exceed the curve itself.
    if (!allMoves && seg[i].kind == 0 && (i == path->end - 1 || seg[i + 1].kind == 0)) continue;
    const REAL x = seg[i].x, y = seg[i].y;
    if (!any) {
      b = {x, y, x, y};
      any = true;
      continue;
    }
    b.xmin = std::min(b.xmin, x);
    b.ymin = std::min(b.ymin, y);
    b.xmax = std::max(b.xmax, x);
    b.ymax = std::max(b.ymax, y);
  }
  // Nothing but bare moves: the box shrinks to the last point.
  if (!any) {
    const PathSegment &e = seg[path->end - 1];
    b = {e.x, e.y, e.x, e.y};
  }
  return b;
}

Box GStatePathBBox(GraphicsHandleRep *h, BOOL allMoves) {
  GStateRep *s = h->state;
  Path p = PathOf(h);
  if (!p->hasPoint) Fail(nocurrentpoint);
  // While a setbbox box is active it is the answer, whatever the path holds.
  if (s->bboxActive) return {s->bbox[0], s->bbox[1], s->bbox[2], s->bbox[3]};
  Transformation t = UserToView(s);
  ZM::Cleanup release([&] { IT::Destroy(t); });
  if (IT::Singular(t)) Fail(undefinedresult);
  // The box is taken in view space and then carried to user space as a rectangle, not point by
  // point.
  Box v = PathBBoxView(p, allMoves);
  ImagerBox::Rectangle r =
      IT::InverseTransformRectangle(t, ImagerBox::Rectangle{v.xmin, v.ymin, v.xmax - v.xmin, v.ymax - v.ymin});
  return {r.x, r.y, r.x + r.w, r.y + r.h};
}

void GStatePathForAll(GraphicsHandleRep *h, PS2Object move, PS2Object line, PS2Object curve, PS2Object close,
                      BOOL inPlace) {
  GStateRep *s = h->state;
  if (IT::Singular(s->ctm)) Fail(undefinedresult);
  // The procedures need an instance to run on, and the pathforall operator leaves it on the handle
  // beforehand; without it undefined is raised.
  auto root = static_cast<PS2Root>(Atom::GetPropFromList(static_cast<Atom::PropList>(h->props), reinterpret_cast<REF>(ExecRootAtom())));
  if (root == nullptr) Fail(undefined);
  // Computed before any procedure runs, so one that changes the matrix does not affect the
  // coordinates pushed later.
  Transformation t = UserToView(s);
  ZM::Cleanup release([&] { IT::Destroy(t); });
  // The procedures may alter the current path, so normally a copy is walked; inPlace walks the
  // live segments. Without a current point there is no copy, and nothing is run.
  Path p = inPlace ? PathOf(h) : CopyPath(PathOf(h), nullptr);
  if (p == nullptr) return;
  auto push = [&](VEC v) {
    // Segments are stored in view space, while the procedures expect user coordinates.
    VEC u = IT::InverseTransform(t, v);
    PI::PushReal(root, u.x);
    PI::PushReal(root, u.y);
  };
  MapPath(
      p,
      [&](VEC v) {
        push(v);
        PI::Execute(root, move, false);
      },
      [&](VEC v) {
        push(v);
        PI::Execute(root, line, false);
      },
      [&](VEC a, VEC b, VEC c) {
        push(a);
        push(b);
        push(c);
        PI::Execute(root, curve, false);
      },
      [&] { PI::Execute(root, close, false); });
}

void GStateDrawRectangle(GraphicsHandleRep *h, REAL x, REAL y, REAL w, REAL hh) {
  // The corners go through the ordinary path operations, so the setbbox check and the change of
  // matrix apply. A negative width or height reverses the direction of drawing.
  PS2Graphics::MoveTo(h, {x, y});
  PS2Graphics::LineTo(h, {x + w, y});
  PS2Graphics::LineTo(h, {x + w, y + hh});
  PS2Graphics::LineTo(h, {x, y + hh});
  PS2Graphics::ClosePath(h);
}

void SetThickeningProc(ThickeningProc proc) { thickeningProc = proc; }
void SetClipperProc(ClipperProc proc) { clipperProc = proc; }

void InstallStateWords(GClass c) {
  InstallColorWords(c);
// Ties each common slot to the procedure of the same name with GState in front, so a slot added to
// the list needs such a procedure here, or the file does not compile.
#define FILL(N) c->N = &GState##N;
  GSTATE_COMMON_SLOTS(FILL)
#undef FILL
  c->CurrentGState = &GStateCurrentGState;
  c->SetGState = &GStateSetGState;
  c->CopyGState = &GStateCopyGState;
  c->SetOverprint = &GStateSetOverprint;
  c->CurrentOverprint = &GStateCurrentOverprint;
  c->CallPageDevice = &GStateCallPageDevice;
  c->PageCount = &GStatePageCount;
  c->SetPageDevice = &GStateSetPageDevice;
  c->CurrentPageDevice = &GStateCurrentPageDevice;
  c->SetColor = &GStateSetColor;
  c->CurrentColor = &GStateCurrentColor;
  c->SetColorSpace = &GStateSetColorSpace;
  c->CurrentColorSpace = &GStateCurrentColorSpace;
  c->SetColorRendering = &GStateSetColorRendering;
  c->CurrentColorRendering = &GStateCurrentColorRendering;
  c->CurrentColorRenderingData = &GStateCurrentColorRenderingData;
  c->SetStrokeAdjust = &GStateSetStrokeAdjust;
  c->CurrentStrokeAdjust = &GStateCurrentStrokeAdjust;
  c->CurrentGDeviceType = &GStateCurrentGDeviceType;
  c->SetShowPageCount = &GStateSetShowPageCount;
  c->CurrentShowPageCount = &GStateCurrentShowPageCount;
  c->SetBBox = &GStateSetBBox;
  c->DrawRectangle = &GStateDrawRectangle;
  c->CurrentBBActive = &GStateCurrentBBActive;
  c->SetBBActive = &GStateSetBBActive;
  c->CurrentTransferRelative = &GStateCurrentTransferRelative;
  c->SetTransferRelative = &GStateSetTransferRelative;
  c->InitPage = &GStateInitPage;
  c->SetFontExtra = &GStateSetFontExtra;
  c->CurrentFontExtra = &GStateCurrentFontExtra;
}

}  // namespace PS2GraphicsState

extern "C" void ZM_install_PS2GraphicsStateImpl() {
  ZM::DeclareProgram("PS2GraphicsStateImpl", {"PS2GraphicsState"});
}
// Makes sure Start has run, even if no graphics state is created first.
extern "C" void ZM_run_PS2GraphicsStateImpl() { PS2GraphicsState::start.Ensure(); }
