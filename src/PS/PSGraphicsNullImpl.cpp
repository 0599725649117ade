// The null graphics class: a graphics state with no device behind it.  The
// state words keep what they are given and answer it back; the path is a
// list of its elements in device space (through the CTM), so currentpoint,
// pathforall and pathbbox answer as on a device; painting and text draw
// nothing (fill and stroke still end the path); the image words read and
// drop the samples the image needs; the page words call the handle's
// page-eject action.  With a transcript stream, every word call prints one
// line, the word's name and its arguments.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "PSGraphics.h"
#include "PSGraphicsPrivate.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSGraphics {

namespace {

using namespace PSPrelude;

// ---- the state ----

enum : INT { kMove = 0, kLine = 1, kCurve = 2, kClose = 3 };
// Only the first part of p counts for a move or line (p[0]); a curve uses all three points and a
// close none, its points being zero fillers that must not be read as coordinates.
struct Element {
  INT kind;
  VEC p[3];  // device space; a curve's two controls and its end
};
// A growable array of elements that the path words edit in place, so whoever needs the path to
// stay as it was must take a CopyPath. Elements hold plain numbers only, which is what lets the
// array be untraced.
struct PathRep {
  INT count;
  INT capacity;
  Element *elements;  // untraced
  // Kept as elements are appended: is there a current point, where, and
  // where its subpath starts.
  BOOL has;
  // Meaningful only while has is true: Clear resets has and leaves the old points standing.
  VEC current;
  VEC start;
  static constexpr const char *kTypeString = "PSGraphics.NullPathRep";
};
using Path = PathRep *;

enum : INT { kColorGray = 0, kColorRGB = 1, kColorCMYK = 2, kColorHSB = 3 };

// One entry of the gsave stack. Everything in it is saved and restored together; what must outlive
// a grestore belongs in NullDataRep instead.
struct NullStateRep {
  // The state beneath this one, or null at the bottom of the stack.
  NullStateRep *saved;
  // The save level this state was made for. The restoring words compare it with the level they are
  // given to decide whether the state may become current itself or must be copied first.
  INT level;
  // The number of states beneath this one, 0 at the bottom; NGSave tests it against kDepthLimit.
  INT depth;
  INT lineCap, lineJoin;
  REAL lineWidth, miterLimit, flatness;
  Dash dash;
  INT colorKind;
  // The components as they were set, read according to colorKind: gray uses only the first, RGB
  // and HSB three, CMYK all four.
  REAL color[4];
  ProcRecord blackGeneration, underColorRemoval;
  // Four entries each, indexed by kRed, kGreen, kBlue and kGray.
  Screen screens[4];
  PSObject transfers[4];
  REAL ctm[6];  // Imager order: x' = a x + b y + c, y' = d x + e y + f
  PSObject font, rootFont;
  Path path;
  Path clip;  // NIL: the whole page
  static constexpr const char *kTypeString = "PSGraphics.NullStateRep";
};
using NullState = NullStateRep *;

// What a handle keeps outside the gsave stack: the eject action, transcript and cache settings are
// untouched by gsave and grestore, and state points to the top of the stack.
struct NullDataRep {
  NullState state;
  EjectAction eject;
  IO::STREAM transcript;
  INT cacheLimit;
  CacheParams cacheParams;
  static constexpr const char *kTypeString = "PSGraphics.NullDataRep";
};
using NullData = NullDataRep *;

// The bottom state has depth 0, so 31 nested gsaves succeed and the next one is limitcheck.
constexpr INT kDepthLimit = 31;

// Both globals are filled in by Start; NewState needs emptyArray for its dash, so Start must have
// run before any state is made.
GClass nullClass;
PSObject emptyArray;

// The cast is unchecked. The words get here through the null class, whose handles carry a
// NullDataRep; code that takes an arbitrary handle must test the type first, as SetNullEject does.
NullData DataOf(Graphics h) { return static_cast<NullData>(h->classData); }
NullState StateOf(Graphics h) { return DataOf(h)->state; }

Path NewPath(INT capacity) {
  Path p = ZM::New<PathRep>();
  // At least 8 slots, so that Append's doubling always has something to double, even for the copy
  // of an empty path.
  p->capacity = capacity < 8 ? 8 : capacity;
  p->elements = ZM::NewUntraced<Element>(static_cast<size_t>(p->capacity));
  return p;
}
Path CopyPath(Path p) {
  if (p == nullptr) return nullptr;
  Path n = NewPath(p->count);
  n->count = p->count;
  n->has = p->has;
  n->current = p->current;
  n->start = p->start;
  // Only the elements in use are copied. The copy's capacity comes from the count and not from the
  // original's capacity, so a copied path may have to grow on its next Append.
  std::memcpy(n->elements, p->elements, sizeof(Element) * static_cast<size_t>(p->count));
  return n;
}
// A path longer than this is limitcheck.
constexpr INT kPathLimit = 500000;

// Adds one element and keeps has, current and start in step with it; elements added any other way
// would leave currentpoint stale. It does not test for a current point, which LineDevice and
// CurveDevice do first.
void Append(Path p, Element e) {
  if (p->count == p->capacity) {
    // The limit is looked at only when the array is full. A path that began with 8 slots doubles
    // to 262144, then to 524288, and raises when that is full.
    if (p->count >= kPathLimit) CommonError(limitcheck);
    Element *more = ZM::NewUntraced<Element>(static_cast<size_t>(p->capacity) * 2);
    std::memcpy(more, p->elements, sizeof(Element) * static_cast<size_t>(p->count));
    p->elements = more;
    p->capacity *= 2;
  }
  p->elements[p->count++] = e;
  switch (e.kind) {
    case kMove:
      p->start = p->current = e.p[0];
      p->has = true;
      break;
    case kLine: p->current = e.p[0]; break;
    case kCurve: p->current = e.p[2]; break;
    // A close takes the current point back to the start of its subpath and leaves has true, so a
    // line may follow directly.
    default: p->current = p->start; break;
  }
}
// The array and its capacity stay for the next path; a state saved by gsave is not affected
// because it has a path of its own.
void Clear(Path p) {
  p->count = 0;
  p->has = false;
}

// Makes a new transformation each time, so the caller may destroy it and cannot reach the state's
// matrix through it.
IT::Transformation CTMOf(NullState s) {
  return IT::Create(s->ctm[0], s->ctm[1], s->ctm[2], s->ctm[3], s->ctm[4], s->ctm[5]);
}
void SetCTM(NullState s, IT::Transformation m) {
  s->ctm[0] = m->a;
  s->ctm[1] = m->b;
  s->ctm[2] = m->c;
  s->ctm[3] = m->d;
  s->ctm[4] = m->e;
  s->ctm[5] = m->f;
}
// With a matrix that doubles both axes and shifts x by 10, the array is {2, 0, 10, 0, 2, 0} and
// the point (3, 4) becomes (16, 8).
VEC ToDevice(NullState s, VEC p) {
  return VEC{s->ctm[0] * p.x + s->ctm[1] * p.y + s->ctm[2], s->ctm[3] * p.x + s->ctm[4] * p.y + s->ctm[5]};
}
// Device space back to user space; a singular CTM is undefinedresult.
VEC ToUser(NullState s, VEC p) {
  IT::Transformation m = CTMOf(s);
  if (IT::Singular(m)) {
    // CommonError leaves by raising, so the transformation must be released before it.
    IT::Destroy(m);
    CommonError(undefinedresult);
  }
  VEC u = IT::InverseTransform(m, p);
  IT::Destroy(m);
  return u;
}

// The current point in device space, if any, and the start of the open
// subpath.
struct PointInfo {
  bool has;
  VEC current;
  VEC start;
};
PointInfo Current(Path p) { return PointInfo{p->has, p->current, p->start}; }

// Shared by NewState and initgraphics, so it sets only what initgraphics resets. Flatness,
// screens, transfers, fonts and the gsave links are left alone, and NewState has to supply those
// that need a starting value.
void InitState(NullState s) {
  s->lineCap = 1;
  s->lineJoin = 0;
  s->lineWidth = 1.0f;
  s->miterLimit = 10.0f;
  s->dash = Dash{emptyArray, 0.0f};
  s->colorKind = kColorGray;
  s->color[0] = s->color[1] = s->color[2] = s->color[3] = 0.0f;
  const REAL identity[6] = {1, 0, 0, 0, 1, 0};
  std::memcpy(s->ctm, identity, sizeof identity);
  // A new path rather than a Clear, because a state fresh from NewState has no path yet.
  s->path = NewPath(8);
  s->clip = nullptr;
}

NullState NewState() {
  NullState s = ZM::New<NullStateRep>();
  s->flatness = 1.0f;
  for (PSObject &t : s->transfers) t = nullObject;
  for (Screen &sc : s->screens) sc = Screen{0.0f, 0.0f, nullObject};
  s->font = s->rootFont = nullObject;
  InitState(s);
  return s;
}

// Pushes a copy of s on top of s itself. The plain assignment would share the path, and since
// Append, MoveDevice and Clear work in place, drawing in the new state would then alter the saved
// one; hence the copies of path and clip.
NullState CopyState(NullState s, INT level) {
  NullState n = ZM::New<NullStateRep>();
  *n = *s;
  n->path = CopyPath(s->path);
  n->clip = CopyPath(s->clip);
  n->saved = s;
  n->level = level;
  n->depth = s->depth + 1;
  return n;
}

// ---- the transcript ----

void Put(IO::STREAM t, const char *chars) { IO::PutRope(t, Rope::FromCString(chars)); }
void Arg(IO::STREAM t, INT v) {
  char b[24];
  std::snprintf(b, sizeof b, " %d", v);
  Put(t, b);
}
void Arg(IO::STREAM t, REAL v) {
  char b[40];
  std::snprintf(b, sizeof b, " %.6g", static_cast<double>(v));
  Put(t, b);
}
void Arg(IO::STREAM t, bool v) { Put(t, v ? " TRUE" : " FALSE"); }
void Arg(IO::STREAM t, VEC v) {
  char b[80];
  std::snprintf(b, sizeof b, " (%.6g, %.6g)", static_cast<double>(v.x), static_cast<double>(v.y));
  Put(t, b);
}
// The limits keep a large or deeply nested object from flooding its transcript line.
void Arg(IO::STREAM t, const PSObject &o) {
  Put(t, " ");
  PSPlus::PutObj(t, o, PSPlus::Limits(4, 2, 40));
}
void Arg(IO::STREAM t, IT::Transformation m) {
  if (m == nullptr) {
    Put(t, " NIL");
    return;
  }
  // PostScript order [a b c d tx ty].
  char b[160];
  // The fields go out as a, d, b, e, c, f because the Imager matrix is held by rows: scaling by 2
  // with a shift of (10, 20) prints [2 0 0 2 10 20].
  std::snprintf(b, sizeof b, " [%.6g %.6g %.6g %.6g %.6g %.6g]", static_cast<double>(m->a), static_cast<double>(m->d),
                static_cast<double>(m->b), static_cast<double>(m->e), static_cast<double>(m->c),
                static_cast<double>(m->f));
  Put(t, b);
}
void Arg(IO::STREAM t, const Dash &d) {
  Arg(t, d.array);
  Arg(t, d.offset);
}
void Arg(IO::STREAM t, ProcRecord r) {
  if (r == nullptr) {
    Put(t, " NIL");
  } else {
    Arg(t, r->proc);
  }
}
void Arg(IO::STREAM t, const HSBColor &c) {
  Arg(t, c.hue);
  Arg(t, c.saturation);
  Arg(t, c.brightness);
}
void Arg(IO::STREAM t, const RGBColor &c) {
  Arg(t, c.red);
  Arg(t, c.green);
  Arg(t, c.blue);
}
void Arg(IO::STREAM t, const CMYKColor &c) {
  Arg(t, c.cyan);
  Arg(t, c.magenta);
  Arg(t, c.yellow);
  Arg(t, c.black);
}
void Arg(IO::STREAM t, const Screen &s) {
  Arg(t, s.frequency);
  Arg(t, s.angle);
  Arg(t, s.proc);
}
void Arg(IO::STREAM t, const ColorScreens &s) {
  for (const Screen &x : s.screens) Arg(t, x);
}
void Arg(IO::STREAM t, const TransferSetting &s) { Arg(t, s.proc); }
void Arg(IO::STREAM t, const Box &b) {
  Arg(t, b.llx);
  Arg(t, b.lly);
  Arg(t, b.urx);
  Arg(t, b.ury);
}
void Arg(IO::STREAM t, const CacheParams &p) {
  for (INT v : p.values) Arg(t, v);
}
void Arg(IO::STREAM t, IO::STREAM) { Put(t, " stream"); }
// Procedures and streams have no printable value, so this and the overloads around it print a
// fixed word in their place.
template <class Sig>
void Arg(IO::STREAM t, const Rope::ProcRef<Sig> &) {
  Put(t, " action");
}
void Arg(IO::STREAM t, const SpotFunction &) { Put(t, " spot"); }
void Arg(IO::STREAM t, const ColorSpots &) { Put(t, " spots"); }
void Arg(IO::STREAM t, const TransferFunction &) { Put(t, " transfer"); }

// Called first in each word, so a call that then raises still shows in the transcript. Each
// argument type needs an Arg overload, and the arguments print in the order given.
template <class... A>
void Note(Graphics h, CARD word, const A &...args) {
  IO::STREAM t = DataOf(h)->transcript;
  // Without a transcript nothing is formatted, so the call costs only this test.
  if (t == nullptr) return;
  Put(t, WordName(word));
  (Arg(t, args), ...);
  IO::PutChar(t, '\n');
}

// ---- colour conversions ----

REAL Clamp01(REAL v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
// Hue counts whole turns and wraps: 1.25 and -0.75 both act as 0.25. For hue 0.5 with saturation
// and brightness 1, f is 3, so i is 3 with remainder 0, p is 0, q is 1, and the result is {0, 1,
// 1}, cyan.
RGBColor RGBFromHSB(HSBColor c) {
  REAL h = c.hue - std::floor(c.hue), s = c.saturation, v = c.brightness;
  REAL f = h * 6.0f;
  INT i = static_cast<INT>(f);
  // A tiny negative hue can round up to exactly 1 after the wrap, giving sector 6. Taken as sector
  // 5 with remainder 1 it comes out as red, the same as hue 0.
  if (i > 5) i = 5;
  f -= static_cast<REAL>(i);
  REAL p = v * (1.0f - s), q = v * (1.0f - s * f), u = v * (1.0f - s * (1.0f - f));
  switch (i) {
    case 0: return {v, u, p};
    case 1: return {q, v, p};
    case 2: return {p, v, u};
    case 3: return {p, q, v};
    case 4: return {u, p, v};
    default: return {v, p, q};
  }
}
HSBColor HSBFromRGB(RGBColor c) {
  REAL mx = std::fmax(c.red, std::fmax(c.green, c.blue)), mn = std::fmin(c.red, std::fmin(c.green, c.blue));
  REAL d = mx - mn;
  // Black has no largest component to divide by, so its saturation is 0; any gray leaves just
  // below with hue 0, before d is used as a divisor.
  HSBColor r{0.0f, mx == 0.0f ? 0.0f : d / mx, mx};
  if (d == 0.0f) return r;
  REAL h;
  if (mx == c.red) {
    h = (c.green - c.blue) / d;
    // Colours between magenta and red come out negative and are moved up a turn: {1, 0, 0.5} gives
    // -0.5, then 5.5, and a hue of about 0.917.
    if (h < 0.0f) h += 6.0f;
  } else if (mx == c.green) {
    h = 2.0f + (c.blue - c.red) / d;
  } else {
    h = 4.0f + (c.red - c.green) / d;
  }
  r.hue = h / 6.0f;
  return r;
}
RGBColor RGBOf(NullState s) {
  switch (s->colorKind) {
    case kColorRGB: return {s->color[0], s->color[1], s->color[2]};
    case kColorCMYK:
      // Black is added to each ink and the sum held to 1: cyan 0.2 with black 0.3 leaves red 0.5.
      return {1.0f - std::fmin(1.0f, s->color[0] + s->color[3]), 1.0f - std::fmin(1.0f, s->color[1] + s->color[3]),
              1.0f - std::fmin(1.0f, s->color[2] + s->color[3])};
    case kColorHSB: return RGBFromHSB({s->color[0], s->color[1], s->color[2]});
    default: return {s->color[0], s->color[0], s->color[0]};
  }
}
REAL GrayOf(NullState s) {
  if (s->colorKind == kColorGray) return s->color[0];
  // Worked out from the inks directly, since going through RGB would cap each ink separately. Cyan
  // 1 with black 0.5 gives 1 - 0.8 = 0.2 here, but 0.35 by way of RGB.
  if (s->colorKind == kColorCMYK)
    return 1.0f - std::fmin(1.0f, 0.3f * s->color[0] + 0.59f * s->color[1] + 0.11f * s->color[2] + s->color[3]);
  RGBColor c = RGBOf(s);
  return 0.3f * c.red + 0.59f * c.green + 0.11f * c.blue;
}
// Keeps the colour in the space it was set in and converts only when asked, so asking in the same
// space answers the exact numbers with no rounding.
void SetColor(NullState s, INT kind, REAL a, REAL b, REAL c, REAL d) {
  s->colorKind = kind;
  s->color[0] = a;
  s->color[1] = b;
  s->color[2] = c;
  s->color[3] = d;
}

// ---- the words ----

void NGSave(Graphics h, INT level) {
  Note(h, Word::GSave, level);
  NullData d = DataOf(h);
  // Tested before the copy is made, so a refused gsave leaves the state as it was.
  if (d->state->depth >= kDepthLimit) CommonError(limitcheck);
  d->state = CopyState(d->state, level);
}
void NGRestore(Graphics h, INT level) {
  Note(h, Word::GRestore, level);
  NullData d = DataOf(h);
  // At the bottom of the stack there is nothing to return to and the current state stays, changes
  // included.
  if (d->state->saved == nullptr) return;
  d->state = d->state->saved;
  // A state made at a lower level is still needed by the restore that goes back to that level, so
  // it stays on the stack and a copy becomes current. For example, after a save at level 1 over a
  // state of level 0, each grestore at level 1 yields a new copy of that level 0 state.
  if (d->state->level < level) d->state = CopyState(d->state, level);
}
void NGRestoreAll(Graphics h, INT level) {
  Note(h, Word::GRestoreAll, level);
  NullData d = DataOf(h);
  while (d->state->saved != nullptr) {
    // Stops at the first saved state that belongs to a lower level and makes a copy of it current,
    // so the outer state survives; if none is lower, the walk ends with the bottom state itself
    // current.
    if (d->state->saved->level < level) {
      d->state = CopyState(d->state->saved, level);
      return;
    }
    d->state = d->state->saved;
  }
}
void NInitGraphics(Graphics h) {
  Note(h, Word::InitGraphics);
  // Works on the current state in place: the gsave stack, level and depth stay as they are.
  InitState(StateOf(h));
}
void NSetInt(Graphics h, INT selector, INT value) {
  Note(h, Word::SetInt, selector, value);
  if (selector == 0) {
    StateOf(h)->lineCap = value;
  } else if (selector == 1) {
    StateOf(h)->lineJoin = value;
  } else {
    // A selector outside those listed raises unregistered; the value itself is stored without a
    // range check.
    CommonError(unregistered);
  }
}
INT NGetInt(Graphics h, INT selector) {
  Note(h, Word::GetInt, selector);
  if (selector == 0) return StateOf(h)->lineCap;
  if (selector == 1) return StateOf(h)->lineJoin;
  CommonError(unregistered);
}
void NSetReal(Graphics h, INT selector, REAL value) {
  Note(h, Word::SetReal, selector, value);
  NullState s = StateOf(h);
  if (selector == 0) {
    s->lineWidth = value;
  } else if (selector == 1) {
    s->miterLimit = value;
  } else if (selector == 2) {
    // Kept only to be answered back: NFlattenPath cuts curves into a fixed number of pieces
    // whatever the flatness.
    s->flatness = value;
  } else {
    CommonError(unregistered);
  }
}
REAL NGetReal(Graphics h, INT selector) {
  Note(h, Word::GetReal, selector);
  NullState s = StateOf(h);
  if (selector == 0) return s->lineWidth;
  if (selector == 1) return s->miterLimit;
  if (selector == 2) return s->flatness;
  CommonError(unregistered);
}
void NSetDash(Graphics h, Dash dash) {
  Note(h, Word::SetDash, dash);
  StateOf(h)->dash = dash;
}
Dash NCurrentDash(Graphics h) {
  Note(h, Word::CurrentDash);
  return StateOf(h)->dash;
}
void NSetGray(Graphics h, REAL gray) {
  Note(h, Word::SetGray, gray);
  SetColor(StateOf(h), kColorGray, gray, 0, 0, 0);
}
REAL NCurrentGray(Graphics h) {
  Note(h, Word::CurrentGray);
  return GrayOf(StateOf(h));
}
void NSetBlackGeneration(Graphics h, ProcRecord proc) {
  Note(h, Word::SetBlackGeneration, proc);
  StateOf(h)->blackGeneration = proc;
}
ProcRecord NCurrentBlackGeneration(Graphics h) {
  Note(h, Word::CurrentBlackGeneration);
  return StateOf(h)->blackGeneration;
}
void NSetUnderColorRemoval(Graphics h, ProcRecord proc) {
  Note(h, Word::SetUnderColorRemoval, proc);
  StateOf(h)->underColorRemoval = proc;
}
ProcRecord NCurrentUnderColorRemoval(Graphics h) {
  Note(h, Word::CurrentUnderColorRemoval);
  return StateOf(h)->underColorRemoval;
}
void NSetHSBColor(Graphics h, HSBColor c) {
  Note(h, Word::SetHSBColor, c);
  SetColor(StateOf(h), kColorHSB, c.hue, c.saturation, c.brightness, 0);
}
HSBColor NCurrentHSBColor(Graphics h) {
  Note(h, Word::CurrentHSBColor);
  NullState s = StateOf(h);
  if (s->colorKind == kColorHSB) return {s->color[0], s->color[1], s->color[2]};
  return HSBFromRGB(RGBOf(s));
}
void NSetRGBColor(Graphics h, RGBColor c) {
  Note(h, Word::SetRGBColor, c);
  SetColor(StateOf(h), kColorRGB, c.red, c.green, c.blue, 0);
}
RGBColor NCurrentRGBColor(Graphics h) {
  Note(h, Word::CurrentRGBColor);
  return RGBOf(StateOf(h));
}
void NSetCMYKColor(Graphics h, CMYKColor c) {
  Note(h, Word::SetCMYKColor, c);
  SetColor(StateOf(h), kColorCMYK, c.cyan, c.magenta, c.yellow, c.black);
}
CMYKColor NCurrentCMYKColor(Graphics h) {
  Note(h, Word::CurrentCMYKColor);
  NullState s = StateOf(h);
  if (s->colorKind == kColorCMYK) return {s->color[0], s->color[1], s->color[2], s->color[3]};
  // Gray becomes black ink alone, so gray 0.25 answers {0, 0, 0, 0.75}. Other colours go through
  // RGB and answer complements with no black: {1, 0.5, 0} gives {0, 0.5, 1, 0}. The stored black
  // generation and undercolor removal procedures are not consulted.
  if (s->colorKind == kColorGray) return {0, 0, 0, Clamp01(1.0f - s->color[0])};
  RGBColor c = RGBOf(s);
  return {Clamp01(1.0f - c.red), Clamp01(1.0f - c.green), Clamp01(1.0f - c.blue), 0};
}
void NSetScreen(Graphics h, Screen screen, SpotFunction spot) {
  Note(h, Word::SetScreen, screen, spot);
  // One screen serves all four components, so currentcolorscreen afterwards answers four equal
  // entries. The spot function is only noted in the transcript, as nothing is halftoned.
  for (Screen &s : StateOf(h)->screens) s = screen;
}
Screen NCurrentScreen(Graphics h) {
  Note(h, Word::CurrentScreen);
  // The single-screen query answers the gray entry, which after setcolorscreen may differ from the
  // other three.
  return StateOf(h)->screens[kGray];
}
void NSetColorScreen(Graphics h, ColorScreens screens, ColorSpots spots) {
  Note(h, Word::SetColorScreen, screens, spots);
  for (INT i = 0; i < 4; i++) StateOf(h)->screens[i] = screens.screens[i];
}
ColorScreens NCurrentColorScreen(Graphics h) {
  Note(h, Word::CurrentColorScreen);
  ColorScreens r;
  for (INT i = 0; i < 4; i++) r.screens[i] = StateOf(h)->screens[i];
  return r;
}
void NSetTransfer(Graphics h, PSObject proc, TransferFunction transfer) {
  Note(h, Word::SetTransfer, proc, transfer);
  // As with screens, all four entries take the same procedure and NCurrentTransfer reads back the
  // gray one; the transfer function itself is not kept.
  for (PSObject &t : StateOf(h)->transfers) t = proc;
}
PSObject NCurrentTransfer(Graphics h) {
  Note(h, Word::CurrentTransfer);
  return StateOf(h)->transfers[kGray];
}
void NSetColorTransfer(Graphics h, TransferSetting red, TransferSetting green, TransferSetting blue,
                       TransferSetting gray) {
  Note(h, Word::SetColorTransfer, red, green, blue, gray);
  NullState s = StateOf(h);
  s->transfers[kRed] = red.proc;
  s->transfers[kGreen] = green.proc;
  s->transfers[kBlue] = blue.proc;
  s->transfers[kGray] = gray.proc;
}
ColorProcs NCurrentColorTransfer(Graphics h) {
  Note(h, Word::CurrentColorTransfer);
  ColorProcs r;
  for (INT i = 0; i < 4; i++) r.procs[i] = StateOf(h)->transfers[i];
  return r;
}
IT::Transformation NDefaultMatrix(Graphics h) {
  Note(h, Word::DefaultMatrix);
  // The identity, matching what InitState puts in the CTM.
  return IT::Scale(1.0f);
}
void NSetMatrix(Graphics h, IT::Transformation m) {
  Note(h, Word::SetMatrix, m);
  // Path points are held in device space, so they do not move when the matrix changes. A moveto
  // (10, 10) under a scale of 2 is stored as (20, 20), and once the matrix is the identity
  // currentpoint answers (20, 20).
  SetCTM(StateOf(h), m);
}
IT::Transformation NCurrentMatrix(Graphics h) {
  Note(h, Word::CurrentMatrix);
  return CTMOf(StateOf(h));
}
void NConcat(Graphics h, IT::Transformation m) {
  Note(h, Word::Concat, m);
  IT::Transformation ctm = CTMOf(StateOf(h));
  IT::Transformation n = IT::Concat(m, ctm);
  SetCTM(StateOf(h), n);
  // SetCTM has copied the six numbers, so both temporaries can go; m belongs to the caller and is
  // left alone.
  IT::Destroy(n);
  IT::Destroy(ctm);
}
void NNewPath(Graphics h) {
  Note(h, Word::NewPath);
  Clear(StateOf(h)->path);
}
VEC NCurrentPoint(Graphics h) {
  Note(h, Word::CurrentPoint);
  NullState s = StateOf(h);
  PointInfo c = Current(s->path);
  if (!c.has) CommonError(nocurrentpoint);
  return ToUser(s, c.current);
}
void MoveDevice(Path p, VEC d) {
  // A move straight after a move replaces it, so runs of movetos leave one element and no empty
  // subpaths in between. Current and start must be updated here because Append is bypassed.
  if (p->count > 0 && p->elements[p->count - 1].kind == kMove) {
    p->elements[p->count - 1].p[0] = d;
    p->start = p->current = d;
    return;
  }
  Append(p, Element{kMove, {d, {0, 0}, {0, 0}}});
}
void LineDevice(Path p, VEC d) {
  // Every line passes this test, and curves have the same one, so no path can begin with a
  // segment.
  if (!Current(p).has) CommonError(nocurrentpoint);
  Append(p, Element{kLine, {d, {0, 0}, {0, 0}}});
}
void CurveDevice(Path p, VEC a, VEC b, VEC c) {
  if (!Current(p).has) CommonError(nocurrentpoint);
  Append(p, Element{kCurve, {a, b, c}});
}
void NMoveTo(Graphics h, VEC p) {
  Note(h, Word::MoveTo, p);
  MoveDevice(StateOf(h)->path, ToDevice(StateOf(h), p));
}
void NLineTo(Graphics h, VEC p) {
  Note(h, Word::LineTo, p);
  LineDevice(StateOf(h)->path, ToDevice(StateOf(h), p));
}
void NCurveTo(Graphics h, VEC p1, VEC p2, VEC p3) {
  Note(h, Word::CurveTo, p1, p2, p3);
  NullState s = StateOf(h);
  CurveDevice(s->path, ToDevice(s, p1), ToDevice(s, p2), ToDevice(s, p3));
}
void NRMoveTo(Graphics h, VEC d) {
  Note(h, Word::RMoveTo, d);
  PSGraphicsPrivate::DefaultRMoveTo(h, d);
}
void NRLineTo(Graphics h, VEC d) {
  Note(h, Word::RLineTo, d);
  PSGraphicsPrivate::DefaultRLineTo(h, d);
}
void NRCurveTo(Graphics h, VEC d1, VEC d2, VEC d3) {
  Note(h, Word::RCurveTo, d1, d2, d3);
  PSGraphicsPrivate::DefaultRCurveTo(h, d1, d2, d3);
}

constexpr double kPi = 3.14159265358979323846;

// The arc from angle a1 to a2 (degrees, already ordered in the direction
// wanted) as curves of at most 90 degrees each, in user space, joined to
// the current point by a line (or begun with a move).
void AddArc(NullState s, VEC c, REAL r, double a1, double a2) {
  // Points through (cos, sin) in degrees, exact at multiples of 90.
  auto at = [&](double a) {
    // CISDeg answers the cosine in x and the sine in y.
    VEC u = IT::CISDeg(static_cast<REAL>(a));
    return VEC{c.x + r * u.x, c.y + r * u.y};
  };
  VEC start = ToDevice(s, at(a1));
  // The start point is added even when the sweep is 0, so such an arc still yields a line or a
  // move.
  if (Current(s->path).has) {
    LineDevice(s->path, start);
  } else {
    MoveDevice(s->path, start);
  }
  double sweep = a2 - a1;
  // The small allowance keeps rounding from adding a piece: a sweep a hair over 360 gives 4
  // curves, not 5. A sweep of 270 gives 3.
  INT n = static_cast<INT>(std::ceil(std::fabs(sweep) / 90.0 - 1e-9));
  if (n == 0) return;
  // k is the distance from each end to its control point along the tangent. For a 90 degree step
  // it is about 0.5523 r, and it turns negative with a clockwise step, which reverses both
  // tangents as needed.
  double step = sweep / n, k = 4.0 / 3.0 * std::tan(step * kPi / 180.0 / 4.0) * r;
  for (INT i = 0; i < n; i++) {
    double u = a1 + step * i, v = u + step;
    VEC p0 = at(u), p3 = at(v), tu = IT::CISDeg(static_cast<REAL>(u)), tv = IT::CISDeg(static_cast<REAL>(v));
    // The tangent at (cos, sin) is (-sin, cos). For the unit arc from 0 to 90 degrees this gives
    // p1 = (1, 0.5523) and p2 = (0.5523, 1).
    VEC p1{p0.x - static_cast<REAL>(k * tu.y), p0.y + static_cast<REAL>(k * tu.x)};
    VEC p2{p3.x + static_cast<REAL>(k * tv.y), p3.y - static_cast<REAL>(k * tv.x)};
    CurveDevice(s->path, ToDevice(s, p1), ToDevice(s, p2), ToDevice(s, p3));
  }
}
// Beyond this many degrees an arc is limitcheck (the path would be endless).
constexpr double kMaxSweep = 3600.0;

void NArc(Graphics h, VEC centre, REAL radius, REAL angle1, REAL angle2, BOOL clockwise) {
  Note(h, Word::Arc, centre, radius, angle1, angle2, clockwise);
  double a1 = angle1, sweep = static_cast<double>(angle2) - a1;
  // An infinite or undefined angle would give no usable count of curves, so it is refused before
  // the path is touched.
  if (!std::isfinite(sweep) || !std::isfinite(a1)) CommonError(undefinedresult);
  // angle2 moves by whole turns towards the direction of drawing.
  if (clockwise ? sweep > 0.0 : sweep < 0.0) {
    sweep = std::fmod(sweep, 360.0);
    if (sweep != 0.0) sweep += clockwise ? -360.0 : 360.0;
  }
  if (std::fabs(sweep) > kMaxSweep) CommonError(limitcheck);
  AddArc(StateOf(h), centre, radius, a1, a1 + sweep);
}
ArcToResult NArcTo(Graphics h, VEC p1, VEC p2, REAL radius) {
  Note(h, Word::ArcTo, p1, p2, radius);
  NullState s = StateOf(h);
  PointInfo c = Current(s->path);
  if (!c.has) CommonError(nocurrentpoint);
  // The geometry is done in user space, since a circle there may be an ellipse on the device; the
  // current point must therefore be taken back first, which raises undefinedresult under a
  // singular matrix.
  VEC p0 = ToUser(s, c.current);
  double ux = p0.x - p1.x, uy = p0.y - p1.y, vx = p2.x - p1.x, vy = p2.y - p1.y;
  double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  double cross = ux * vy - uy * vx;
  // With coinciding points, or all three on one line, no circle touches both legs at separate
  // points. The result is a plain line to p1, with p1 answered as both tangent points.
  if (lu == 0.0 || lv == 0.0 || cross == 0.0) {
    LineDevice(s->path, ToDevice(s, p1));
    return {p1.x, p1.y, p1.x, p1.y};
  }
  ux /= lu, uy /= lu, vx /= lv, vy /= lv;
  // The angle at p1 between the two legs. Rounding can push the dot product of unit vectors just
  // past 1, where acos has no value, hence the clamp.
  double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, ux * vx + uy * vy)));
  // Distance from p1 to each tangent point. For (0, 0), (10, 0), (10, 10) and radius 2 the angle
  // is 90 degrees, d is 2, and the tangent points are (8, 0) and (10, 2).
  double d = radius / std::tan(theta / 2.0);
  // Written as a negated comparison so that a NaN is refused along with a huge distance.
  if (!(std::fabs(d) < 1e30)) CommonError(undefinedresult);
  VEC t1{static_cast<REAL>(p1.x + ux * d), static_cast<REAL>(p1.y + uy * d)};
  VEC t2{static_cast<REAL>(p1.x + vx * d), static_cast<REAL>(p1.y + vy * d)};
  LineDevice(s->path, ToDevice(s, t1));
  // The arc turns through pi - theta, drawn as a single curve. In the example above handle is
  // about 1.105, placing the controls at about (9.105, 0) and (10, 0.895), each towards p1.
  double handle = 4.0 / 3.0 * std::tan((kPi - theta) / 4.0) * radius;
  VEC c1{static_cast<REAL>(t1.x - ux * handle), static_cast<REAL>(t1.y - uy * handle)};
  VEC c2{static_cast<REAL>(t2.x - vx * handle), static_cast<REAL>(t2.y - vy * handle)};
  CurveDevice(s->path, ToDevice(s, c1), ToDevice(s, c2), ToDevice(s, t2));
  return {t1.x, t1.y, t2.x, t2.y};
}
void NClosePath(Graphics h) {
  Note(h, Word::ClosePath);
  Path p = StateOf(h)->path;
  if (p->count == 0) return;
  INT last = p->elements[p->count - 1].kind;
  // A subpath with no segments, or one just closed, gets no further close, so closepath twice
  // equals closepath once.
  if (last == kMove || last == kClose) return;
  Append(p, Element{kClose, {{0, 0}, {0, 0}, {0, 0}}});
}
void NFlattenPath(Graphics h) {
  Note(h, Word::FlattenPath);
  NullState s = StateOf(h);
  // Builds a separate path, so the original stays readable throughout; it replaces the old one
  // only at the end, and a limitcheck on the way leaves the state unchanged.
  Path old = s->path, flat = NewPath(old->count);
  VEC cur{0, 0};
  for (INT i = 0; i < old->count; i++) {
    const Element &e = old->elements[i];
    if (e.kind == kCurve) {
      // Eight chords at equal steps of t. At k = 4 the weights are 0.125, 0.375, 0.375 and 0.125;
      // at k = 8 only b3 is left, so the last chord ends exactly on the curve's end.
      for (INT k = 1; k <= 8; k++) {
        REAL t = static_cast<REAL>(k) / 8.0f, u = 1.0f - t;
        REAL b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        VEC q{b0 * cur.x + b1 * e.p[0].x + b2 * e.p[1].x + b3 * e.p[2].x,
              b0 * cur.y + b1 * e.p[0].y + b2 * e.p[1].y + b3 * e.p[2].y};
        Append(flat, Element{kLine, {q, {0, 0}, {0, 0}}});
      }
      cur = e.p[2];
      continue;
    }
    Append(flat, e);
    if (e.kind != kClose) cur = e.p[0];
  }
  s->path = flat;
}
void NReversePath(Graphics h) {
  Note(h, Word::ReversePath);
  NullState s = StateOf(h);
  Path old = s->path, rev = NewPath(old->count);
  INT i = 0;
  while (i < old->count) {
    // One subpath: a move, its segments, perhaps a close.
    INT first = i, end = i + 1;
    while (end < old->count && old->elements[end].kind != kMove) end++;
    bool closed = old->elements[end - 1].kind == kClose;
    // The last element that carries a point. For move A, line B, curve (c1, c2, D), close, that is
    // the curve, and the result is move D, curve (c2, c1, B), line A, close.
    INT last = closed ? end - 2 : end - 1;
    auto endPoint = [&](INT k) { return old->elements[k].kind == kCurve ? old->elements[k].p[2] : old->elements[k].p[0]; };
    Append(rev, Element{kMove, {endPoint(last), {0, 0}, {0, 0}}});
    for (INT k = last; k > first; k--) {
      const Element &e = old->elements[k];
      VEC to = endPoint(k - 1);
      if (e.kind == kCurve) {
        // A curve run backwards swaps its controls and ends where the element before it ended.
        Append(rev, Element{kCurve, {e.p[1], e.p[0], to}});
      } else {
        Append(rev, Element{kLine, {to, {0, 0}, {0, 0}}});
      }
    }
    if (closed) Append(rev, Element{kClose, {{0, 0}, {0, 0}, {0, 0}}});
    i = end;
  }
  s->path = rev;
}
// Leaves the path as it is, so pathbbox afterwards answers for the line itself and not for an
// outline of its width.
void NStrokePath(Graphics h) { Note(h, Word::StrokePath); }
void NCharPath(Graphics h, PSObject string, BOOL stroke) { Note(h, Word::CharPath, string, stroke); }
void NClipPath(Graphics h) {
  Note(h, Word::ClipPath);
  NullState s = StateOf(h);
  // The path is edited in place, so it must not share the clip's record. With no clip set the path
  // becomes empty and has no current point.
  s->path = s->clip != nullptr ? CopyPath(s->clip) : NewPath(8);
}
Box NPathBBox(Graphics h) {
  Note(h, Word::PathBBox);
  NullState s = StateOf(h);
  Path p = s->path;
  // A current point implies at least one element with a point, so the box below always gets a
  // first value.
  if (!Current(p).has) CommonError(nocurrentpoint);
  REAL x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  auto add = [&](VEC q) {
    if (!any) {
      x0 = x1 = q.x;
      y0 = y1 = q.y;
      any = true;
    }
    x0 = std::fmin(x0, q.x), y0 = std::fmin(y0, q.y), x1 = std::fmax(x1, q.x), y1 = std::fmax(y1, q.y);
  };
  for (INT i = 0; i < p->count; i++) {
    const Element &e = p->elements[i];
    if (e.kind == kClose) continue;
    // Curves count with their control points, so the box can be larger than the curve itself.
    for (INT k = 0; k < (e.kind == kCurve ? 3 : 1); k++) add(e.p[k]);
  }
  // The device box taken back to user space: the box of its corners.
  VEC c[4] = {ToUser(s, {x0, y0}), ToUser(s, {x1, y0}), ToUser(s, {x0, y1}), ToUser(s, {x1, y1})};
  // The matrix may flip or turn the axes, so the corners are sorted again. With y' = 100 - y, a
  // device box from y 20 to 60 comes back as 80 and 40, and lly must be 40. Under a rotation the
  // result encloses the turned box.
  Box b{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const VEC &q : c) {
    b.llx = std::fmin(b.llx, q.x), b.lly = std::fmin(b.lly, q.y);
    b.urx = std::fmax(b.urx, q.x), b.ury = std::fmax(b.ury, q.y);
  }
  return b;
}
void NPathForAll(Graphics h, PointAction move, PointAction line, CurveAction curve, CloseAction close) {
  Note(h, Word::PathForAll, move, line, curve, close);
  NullState s = StateOf(h);
  // The procedures may change the path: enumerate the path as it was.
  Path p = CopyPath(s->path);
  for (INT i = 0; i < p->count; i++) {
    const Element &e = p->elements[i];
    // Points go back to user space through the matrix in force now, not the one they were drawn
    // under; a close passes no point.
    switch (e.kind) {
      case kMove: move(ToUser(s, e.p[0])); break;
      case kLine: line(ToUser(s, e.p[0])); break;
      case kCurve: curve(ToUser(s, e.p[0]), ToUser(s, e.p[1]), ToUser(s, e.p[2])); break;
      default: close(); break;
    }
  }
}
void NInitClip(Graphics h) {
  Note(h, Word::InitClip);
  StateOf(h)->clip = nullptr;
}
void NClip(Graphics h, BOOL evenOdd) {
  Note(h, Word::Clip, evenOdd);
  // Later path words change the path in place, so the clip needs its own copy. The path itself
  // stays in force, where fill and stroke would clear it.
  StateOf(h)->clip = CopyPath(StateOf(h)->path);
}
void NErasePage(Graphics h) { Note(h, Word::ErasePage); }
void NFill(Graphics h, BOOL evenOdd) {
  Note(h, Word::Fill, evenOdd);
  Clear(StateOf(h)->path);
}
void NStroke(Graphics h) {
  Note(h, Word::Stroke);
  Clear(StateOf(h)->path);
}

// Reads and drops the samples of an image: rows of width samples of
// samples x bits each, every row padded to whole bytes.
void DropSamples(IO::STREAM source, INT width, INT height, INT bits, INT samples) {
  if (width <= 0 || height <= 0 || bits <= 0) return;
  // Ten pixels of 3 samples at 1 bit are 30 bits, hence 4 bytes a row. The products are formed in
  // 64 bits, as a large image could overflow an INT.
  int64_t rowBytes = (int64_t{width} * bits * samples + 7) / 8;
  int64_t left = rowBytes * height;
  Rope::REFTEXT buffer = RefText::New(4096);
  while (left > 0) {
    INT want = left > 4096 ? 4096 : static_cast<INT>(left);
    INT got = IO::GetBlock(source, buffer, 0, want);
    // A source that ends early ends the image quietly, without an error.
    if (got <= 0) return;
    left -= got;
  }
}
void NImage(Graphics h, INT width, INT height, INT bits, IT::Transformation m, IO::STREAM source) {
  Note(h, Word::Image, width, height, bits, m, source);
  DropSamples(source, width, height, bits, 1);
}
void NColorImageRGB(Graphics h, INT width, INT height, INT bits, IT::Transformation m, IO::STREAM source) {
  Note(h, Word::ColorImageRGB, width, height, bits, m, source);
  DropSamples(source, width, height, bits, 3);
}
void NColorImageCMYK(Graphics h, INT width, INT height, INT bits, IT::Transformation m, IO::STREAM source) {
  Note(h, Word::ColorImageCMYK, width, height, bits, m, source);
  DropSamples(source, width, height, bits, 4);
}
void NImageMask(Graphics h, INT width, INT height, BOOL polarity, IT::Transformation m, IO::STREAM source) {
  Note(h, Word::ImageMask, width, height, polarity, m, source);
  // A mask is one sample of one bit per pixel; polarity does not change how much is read.
  DropSamples(source, width, height, 1, 1);
}
void NShowPage(Graphics h, INT copies) {
  Note(h, Word::ShowPage, copies);
  PSGraphicsPrivate::DefaultShowPage(h, copies);
}
void NCopyPage(Graphics h, INT copies, BOOL erase) {
  Note(h, Word::CopyPage, copies, erase);
  NullData d = DataOf(h);
  // The copy count only decides whether the action runs: 3 copies call it once, 0 or fewer not at
  // all. Without an action the page word does nothing more.
  if (copies > 0 && d->eject.proc != nullptr) d->eject.proc(erase, d->eject.data);
}
void NBandDevice(Graphics h, IT::Transformation m, INT width, INT height, DeviceAction action) {
  Note(h, Word::BandDevice, m, width, height, action);
  PSGraphicsPrivate::DefaultBandDevice(h, m, width, height, action);
}
void NFrameDevice(Graphics h, IT::Transformation m, INT width, INT height, DeviceAction action) {
  Note(h, Word::FrameDevice, m, width, height, action);
  PSGraphicsPrivate::DefaultFrameDevice(h, m, width, height, action);
}
void NNullDevice(Graphics h) { Note(h, Word::NullDevice); }
void NRenderBands(Graphics h, DeviceAction action) {
  Note(h, Word::RenderBands, action);
  PSGraphicsPrivate::DefaultRenderBands(h, action);
}
void NSetFont(Graphics h, PSObject font, BOOL alsoRoot) {
  Note(h, Word::SetFont, font, alsoRoot);
  StateOf(h)->font = font;
  // With alsoRoot false the root font keeps its former value, so currentfont and rootfont can then
  // answer different fonts.
  if (alsoRoot) StateOf(h)->rootFont = font;
}
PSObject NCurrentFont(Graphics h) {
  Note(h, Word::CurrentFont);
  return StateOf(h)->font;
}
PSObject NRootFont(Graphics h) {
  Note(h, Word::RootFont);
  return StateOf(h)->rootFont;
}
// The showing words leave the current point where it is, in keeping with the zero width
// NStringWidth answers. The procedures given to kshow and cshow are not called.
void NShow(Graphics h, PSObject string) { Note(h, Word::Show, string); }
void NAShow(Graphics h, VEC a, PSObject string) { Note(h, Word::AShow, a, string); }
void NWidthShow(Graphics h, VEC c, INT character, PSObject string) { Note(h, Word::WidthShow, c, character, string); }
void NAWidthShow(Graphics h, VEC c, INT character, VEC a, PSObject string) {
  Note(h, Word::AWidthShow, c, character, a, string);
}
void NKShow(Graphics h, KernAction between, PSObject string) { Note(h, Word::KShow, between, string); }
void NCShow(Graphics h, CharAction each, PSObject string) { Note(h, Word::CShow, each, string); }
VEC NStringWidth(Graphics h, PSObject string) {
  Note(h, Word::StringWidth, string);
  return VEC{0, 0};
}
CacheStatusResult NCacheStatus(Graphics h) {
  Note(h, Word::CacheStatus);
  // Only the last value follows the handle; the others are constant, since nothing is cached.
  return {{65535, 65535, 0, 0, 0, 65535, DataOf(h)->cacheLimit}};
}
void NSetCacheDevice(Graphics h, VEC w, Box box) { Note(h, Word::SetCacheDevice, w, box); }
void NSetCacheDevice2(Graphics h, VEC w0, VEC w1, VEC v, Box box) { Note(h, Word::SetCacheDevice2, w0, w1, v, box); }
void NSetCharWidth(Graphics h, VEC w) { Note(h, Word::SetCharWidth, w); }
void NSetCacheLimit(Graphics h, INT limit) {
  Note(h, Word::SetCacheLimit, limit);
  // Held beside the state and not in it, so grestore does not bring back an old limit.
  DataOf(h)->cacheLimit = limit;
}
void NSetCacheParams(Graphics h, CacheParams params) {
  Note(h, Word::SetCacheParams, params);
  DataOf(h)->cacheParams = params;
}
CacheParams NCurrentCacheParams(Graphics h) {
  Note(h, Word::CurrentCacheParams);
  return DataOf(h)->cacheParams;
}

// Both globals are built here, and the class is published only once its words are in place.
void Start() {
  // The empty dash array: a literal array of length 0 over a body of its own.
  REF body = ZM_NewObject(sizeof(ArrayBody), ZM::TypeOf<ArrayBody>());
  static_cast<ArrayBody *>(body)->header = LevelHeader(0, 0);
  emptyArray = MakeObject(MakeHeader(arrayType), WindowWord(readOnly, 0), body);
  // Starts with every word raising undefined; the list below then replaces them, so a word left
  // out of the list goes on raising undefined.
  GClass c = UndefinedClass("PSNullTemplate");
// Pairs each word with the function of the same name prefixed by N, so a missing or wrongly typed
// function fails to compile.
#define N(name) c->name = &N##name;
  N(GSave) N(GRestore) N(GRestoreAll) N(InitGraphics) N(SetInt) N(GetInt) N(SetReal) N(GetReal) N(SetDash)
  N(CurrentDash) N(SetGray) N(CurrentGray) N(SetBlackGeneration) N(CurrentBlackGeneration) N(SetUnderColorRemoval)
  N(CurrentUnderColorRemoval) N(SetHSBColor) N(CurrentHSBColor) N(SetRGBColor) N(CurrentRGBColor) N(SetCMYKColor)
  N(CurrentCMYKColor) N(SetScreen) N(CurrentScreen) N(SetColorScreen) N(CurrentColorScreen) N(SetTransfer)
  N(CurrentTransfer) N(SetColorTransfer) N(CurrentColorTransfer) N(DefaultMatrix) N(SetMatrix) N(CurrentMatrix)
  N(Concat) N(NewPath) N(CurrentPoint) N(MoveTo) N(RMoveTo) N(LineTo) N(RLineTo) N(Arc) N(ArcTo) N(CurveTo)
  N(RCurveTo) N(ClosePath) N(FlattenPath) N(ReversePath) N(StrokePath) N(CharPath) N(ClipPath) N(PathBBox)
  N(PathForAll) N(InitClip) N(Clip) N(ErasePage) N(Fill) N(Stroke) N(Image) N(ColorImageRGB) N(ColorImageCMYK)
  N(ImageMask) N(ShowPage) N(CopyPage) N(BandDevice) N(FrameDevice) N(NullDevice) N(RenderBands) N(SetFont)
  N(CurrentFont) N(RootFont) N(Show) N(AShow) N(WidthShow) N(AWidthShow) N(KShow) N(CShow) N(StringWidth)
  N(CacheStatus) N(SetCacheDevice) N(SetCacheDevice2) N(SetCharWidth) N(SetCacheLimit) N(SetCacheParams)
  N(CurrentCacheParams)
#undef N
  nullClass = c;
}
ZM::LazyStart start{&Start};

// Every new instance starts with a null handle of its own; a job handler
// or device replaces it.
void GiveHandle(Root root) {
  // A handle that is already there is kept.
  if (root->gh == nullptr) root->gh = CreateNullHandle();
}
void StartInitialization() { PSInterpreter::NoteInitialization(ZM::ProcOf<&GiveHandle>()); }
ZM::LazyStart initialization{&StartInitialization};

}  // namespace

// All null handles share this one class. To change a word for some handles only, work on a
// CopyClass of it.
GClass NullClass() {
  // Lets the class be asked for before this module's run procedure has been called.
  start.Ensure();
  return nullClass;
}

Graphics CreateNullHandle(EjectAction eject) {
  Graphics h = ZM::New<GraphicsRep>();
  // Must come before NewState: NullClass makes sure Start has run, and Start makes the emptyArray
  // that the new state's dash takes.
  h->klass = NullClass();
  NullData d = ZM::New<NullDataRep>();
  d->state = NewState();
  d->eject = eject;
  d->cacheLimit = 8000;
  d->cacheParams = CacheParams{{8000, 8000, 0, 0, 0}};
  h->classData = d;
  return h;
}

void SetNullEject(Graphics h, EjectAction eject) {
  // A handle of another class is passed over silently, since DataOf would misread its data; the
  // same holds for the transcript below.
  if (ZM::IsType<NullDataRep>(h->classData)) DataOf(h)->eject = eject;
}
void SetNullTranscript(Graphics h, IO::STREAM transcript) {
  if (ZM::IsType<NullDataRep>(h->classData)) DataOf(h)->transcript = transcript;
}

}  // namespace PSGraphics

extern "C" void ZM_install_PSGraphicsNullImpl() { ZM::DeclareProgram("PSGraphicsNullImpl", {"PSGraphics"}); }
extern "C" void ZM_run_PSGraphicsNullImpl() {
  PSGraphics::start.Ensure();
  PSGraphics::initialization.Ensure();
}
