// Transformations: classification, composition, application, inversion,
// factoring, and the pool of five records.

#include "ImagerTransformation.h"

#include <bit>
#include <cmath>

#include "Atom.h"
#include "ImagerError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"
#include "Real.h"
#include "RealFns.h"
#include "ZMMonitor.h"

namespace ImagerTransformation {
namespace {

// Guards pool, poolCount and poolDisabled. Slots below poolCount hold destroyed records that wait
// for reuse, and slots at or above it are NIL. Record contents are not guarded: apart from the
// marking done in Destroy, a record is changed without the lock.
ZM::MonitorLock poolLock;
constexpr int kPoolSize = 5;
Transformation pool[kPoolSize];
int poolCount = 0;
bool poolDisabled = false;
Atom::ATOM transformationAtom;

// Two to the 30th: a translation within it still fits an INT after rounding.
constexpr REAL kIntegerTranslationLimit = 1073741824.0f;
// From two to the 24th upwards a single precision number has no fraction bits, so DRound has
// nothing left to round.
constexpr REAL kRoundLimit = 16777216.0f;
constexpr REAL kFactorTolerance = 0.0001f;

// Within half a unit in the last place of 17 of 1 (or -1).
inline bool Near1(REAL v) { return 16.0f + v == 17.0f; }
// The spacing of single precision numbers just above 16 is 2^-19, so the sum absorbs errors up to
// about 1e-6. Coefficients that rounding has pushed slightly off a unit still get a unit form.
inline bool NearM1(REAL v) { return 16.0f - v == 17.0f; }

void Start() { transformationAtom = Atom::MakeAtom(Rope::FromCString("transformation")); }
ZM::LazyStart lazyStart{&Start};

[[noreturn]] void IllegalForm(Transformation m) {
  // An illegal record can be met before the program's run procedure was called, and the atom must
  // exist before it is used as the property key.
  lazyStart.Ensure();
  ZM::Raise(ImagerError::Error,
            ImagerError::ErrorDesc{ImagerError::ErrorCode::illegalTransformation,
                                   Rope::FromCString("Transformation has illegal form"),
                                   Atom::PutPropOnList(nullptr, transformationAtom, m)});
}
// Forms are unsigned and legal up to 10, so one comparison catches kDestroyed and any other stray
// value. m must not be NIL.
inline void Check(Transformation m) {
  if (m->form > 10) IllegalForm(m);
}

// Refreshes the rounded translation after c or f changes. Halves round upwards: 2.5 gives 3 and
// -2.5 gives -2. The flag says that both values were small enough to round, not that they were
// whole: c = 10.4 gives tx = 10 with the flag set. A NaN fails the comparison and is treated like
// a value that is too large.
void SetTranslation(Transformation m) {
  m->integerTranslation = 1;
  if (std::fabs(m->c) <= kIntegerTranslationLimit) {
    m->tx = Real::Floor(m->c + 0.5f);
  } else {
    m->tx = 0;
    m->integerTranslation = 0;
  }
  if (std::fabs(m->f) <= kIntegerTranslationLimit) {
    m->ty = Real::Floor(m->f + 0.5f);
  } else {
    m->ty = 0;
    m->integerTranslation = 0;
  }
}

// Derives the form from the 2x2 part; it has to run after every change of a, b, d or e, because
// application trusts the form and ignores the stored coefficients for forms 3 to 10. Example: a =
// e = 0, b = 1, d = -1 gives form 8.
void Classify(Transformation m) {
  // A destroyed record stays destroyed even when Set6 has just stored into it, so a later Check
  // still raises.
  if (m->form > 10) return;
  const REAL a = m->a, b = m->b, d = m->d, e = m->e;
  CARD form;
  if (b == 0.0f && d == 0.0f) {
    if (Near1(a)) form = Near1(e) ? 3 : NearM1(e) ? 4 : 1;
    else if (NearM1(a)) form = Near1(e) ? 5 : NearM1(e) ? 6 : 1;
    else form = 1;
  } else if (a != 0.0f || e != 0.0f) {
    // Nonzero entries on both diagonals, or a NaN among a and e: nothing can be skipped when this
    // map is applied.
    form = 0;
  } else if (Near1(b)) {
    form = Near1(d) ? 7 : NearM1(d) ? 8 : 2;
  } else if (NearM1(b)) {
    form = Near1(d) ? 9 : NearM1(d) ? 10 : 2;
  } else {
    form = 2;
  }
  m->form = form;
  SetTranslation(m);
}

// A record from the pool (the one put in last) or newly allocated.
Transformation Obtain() {
  {
    // The guard covers only the pool access; a new record is allocated after the lock is released.
    ZM::MonitorGuard g(poolLock);
    if (poolCount > 0) {
      Transformation m = pool[--poolCount];
      pool[poolCount] = nullptr;
      return m;
    }
  }
  return ZM::NewUntraced<TransformationRep>();
}

// A pooled record arrives still marked kDestroyed. Assigning the whole record sets the form to 0
// first, as Classify would otherwise return at once.
Transformation Make(REAL a, REAL b, REAL c, REAL d, REAL e, REAL f) {
  Transformation m = Obtain();
  *m = TransformationRep{a, b, c, d, e, f, 0, 0, 0, 0};
  Classify(m);
  return m;
}

// The arguments are passed by value, so callers may compute them from the fields of the same m.
// The old form is kept until Classify replaces it.
void Set6(Transformation m, REAL a, REAL b, REAL c, REAL d, REAL e, REAL f) {
  m->a = a;
  m->b = b;
  m->c = c;
  m->d = d;
  m->e = e;
  m->f = f;
  Classify(m);
}

struct Six {
  REAL a, b, c, d, e, f;
};

// Builds the map from (s, f) to (x, y): the columns are the unit directions of s and f, and an
// axis that runs negative is shifted by its size so that coordinates start at 0. Example: scanMode
// 13 (s towards -y, f towards +x) with sizes 100 and 200 gives x = f and y = 100 - s, which is
// form 8.
Six SFToXYValues(ScanMode scanMode, INT sSize, INT fSize) {
  static constexpr REAL kDir[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
  const REAL *sv = kDir[(scanMode >> 2) & 3];
  const REAL *fv = kDir[scanMode & 3];
  REAL ss = static_cast<REAL>(sSize), fs = static_cast<REAL>(fSize);
  REAL c = -(sv[0] * ss + fv[0] * fs);
  REAL f = -(sv[1] * ss + fv[1] * fs);
  return {sv[0], fv[0], c > 0.0f ? c : 0.0f, sv[1], fv[1], f > 0.0f ? f : 0.0f};
}

// m := n then m, from the old values of m (n may be m).
void PreConcat6(Transformation m, const Six &n) {
  // All six results are computed before Set6 stores them. With m a translation by (10, 0) and n a
  // scale by 2, c stays 10 here, while PostConcat6 makes it 20.
  const REAL a = n.a * m->a + n.d * m->b;
  const REAL d = n.a * m->d + n.d * m->e;
  const REAL b = n.b * m->a + n.e * m->b;
  const REAL e = n.b * m->d + n.e * m->e;
  const REAL c = n.c * m->a + n.f * m->b + m->c;
  const REAL f = n.c * m->d + n.f * m->e + m->f;
  Set6(m, a, b, c, d, e, f);
}
// m := m then n.
void PostConcat6(Transformation m, const Six &n) {
  const REAL a = m->a * n.a + m->d * n.b;
  const REAL d = m->a * n.d + m->d * n.e;
  const REAL b = m->b * n.a + m->e * n.b;
  const REAL e = m->b * n.d + m->e * n.e;
  const REAL c = m->c * n.a + m->f * n.b + n.c;
  const REAL f = m->c * n.d + m->f * n.e + n.f;
  Set6(m, a, b, c, d, e, f);
}
inline Six SixOf(Transformation n) { return {n->a, n->b, n->c, n->d, n->e, n->f}; }

// Applies the 2x2 part only, without translation. The default case is also the check for destroyed
// records, so callers that go through here need no Check of their own.
inline VEC Lin(Transformation m, VEC v) {
  switch (m->form) {
    case 0: return {m->a * v.x + m->b * v.y, m->d * v.x + m->e * v.y};
    case 1: return {m->a * v.x, m->e * v.y};
    case 2: return {m->b * v.y, m->d * v.x};
    case 3: return {v.x, v.y};
    case 4: return {v.x, -v.y};
    case 5: return {-v.x, v.y};
    case 6: return {-v.x, -v.y};
    case 7: return {v.y, v.x};
    case 8: return {v.y, -v.x};
    case 9: return {-v.y, v.x};
    case 10: return {-v.y, -v.x};
    default: IllegalForm(m);
  }
}

// Brings v into [-lim, lim); non-finite values stay as they are.
REAL IntoRange(REAL v, REAL lim) {
  lim = std::fabs(lim);
  // An infinite v would never leave the loops below, since subtracting from it changes nothing.
  if (!std::isfinite(v)) return v;
  while (v < -lim) v += 2 * lim;
  while (v >= lim) v -= 2 * lim;
  return v;
}

// False when a coordinate is NaN, so a comparison through a singular map comes out as not close.
bool WithinQuarter(VEC p, VEC q) {
  return std::fabs(p.x - q.x) <= 0.25f && std::fabs(p.y - q.y) <= 0.25f;
}

}  // namespace

// ---- makers ----

Transformation Create(REAL a, REAL b, REAL c, REAL d, REAL e, REAL f) {
  return Make(a, b, c, d, e, f);
}

// Does not read the old form, so m may be uninitialised storage.
void Set(Transformation m, REAL a, REAL b, REAL c, REAL d, REAL e, REAL f) {
  *m = TransformationRep{a, b, c, d, e, f, 0, 0, 0, 0};
  Classify(m);
}

void Destroy(Transformation m) {
  {
    ZM::MonitorGuard g(poolLock);
    bool bad = m == nullptr || m->form == kDestroyed;
    // Catches a pooled record whose form has been overwritten since, for example by Set. Pooling
    // it twice would let two makers hand out the same record.
    for (int i = 0; !bad && i < poolCount; i++) bad = pool[i] == m;
    if (!bad) {
      // With NaN coefficients, a stale use that does not look at the form yields NaN results
      // instead of plausible numbers.
      const REAL sNaN = std::bit_cast<REAL>(0x7F800002u);
      m->a = m->b = m->c = m->d = m->e = m->f = sNaN;
      m->form = kDestroyed;
      m->integerTranslation = 0;
      // When the pool is full or disabled the record is only marked, so a second Destroy of it
      // still raises.
      if (!poolDisabled && poolCount < kPoolSize) pool[poolCount++] = m;
      return;
    }
  }
  // Raised after the guard's block has ended, so handlers run without the pool lock.
  ZM::Raise(DestroyFault);
}

Transformation Copy(Transformation m) {
  if (m == nullptr) return Scale(1.0f);
  // Checked before Obtain, so an illegal record takes nothing out of the pool.
  Check(m);
  Transformation r = Obtain();
  *r = *m;
  return r;
}

Transformation Scale(REAL s) { return Make(s, 0, 0, 0, s, 0); }
Transformation Scale2(VEC s) { return Make(s.x, 0, 0, 0, s.y, 0); }
Transformation Rotate(REAL degrees) {
  // CISDeg is exact at quarter turns, so Rotate(90) has a = e = 0, b = -1, d = 1 and is classified
  // as form 9.
  VEC cs = CISDeg(degrees);
  return Make(cs.x, -cs.y, 0, cs.y, cs.x, 0);
}
Transformation Translate(VEC t) { return Make(1, 0, t.x, 0, 1, t.y); }

Transformation SFToXY(ScanMode scanMode, INT sSize, INT fSize) {
  Six v = SFToXYValues(scanMode, sSize, fSize);
  return Make(v.a, v.b, v.c, v.d, v.e, v.f);
}
// s and f must lie on different axes; otherwise the determinant is 0 and the inverse is not
// finite.
Transformation XYToSF(ScanMode scanMode, INT sSize, INT fSize) {
  Transformation m = SFToXY(scanMode, sSize, fSize);
  ApplyInvert(m);
  return m;
}

Transformation Cat(Transformation m1, Transformation m2, Transformation m3, Transformation m4) {
  Transformation m = ZM::NewUntraced<TransformationRep>();
  ApplyCat(m, m1, m2, m3, m4);
  return m;
}

Transformation Concat(Transformation m, Transformation n) {
  Transformation r = Copy(m);
  ApplyPostConcat(r, n);
  return r;
}

// Each maker copies m and runs the Apply procedure of the same name on the copy. Copy turns NIL
// into the identity, so these accept a NIL m although the Apply procedures do not.
#define ON_COPY(Name, ArgT)                            \
  Transformation Name(Transformation m, ArgT v) {      \
    Transformation r = Copy(m);                        \
    Apply##Name(r, v);                                 \
    return r;                                          \
  }
ON_COPY(PreScale, REAL)
ON_COPY(PreScale2, VEC)
ON_COPY(PreRotate, REAL)
ON_COPY(PreTranslate, VEC)
ON_COPY(PostScale, REAL)
ON_COPY(PostScale2, VEC)
ON_COPY(PostRotate, REAL)
ON_COPY(PostTranslate, VEC)
ON_COPY(TranslateTo, VEC)
#undef ON_COPY

Transformation Invert(Transformation m) {
  Transformation r = Copy(m);
  ApplyInvert(r);
  return r;
}

// ---- in place ----

void ApplyPreConcat(Transformation m, Transformation n) {
  if (n == nullptr) return;
  Check(n);
  // SixOf takes the values of n before m is written, so n may be m itself.
  PreConcat6(m, SixOf(n));
}

void ApplyPostConcat(Transformation m, Transformation n) {
  Check(m);
  if (n == nullptr) return;
  PostConcat6(m, SixOf(n));
}

// The scale acts before m, so the translation is untouched; ApplyPostScale has to scale c and f
// too.
void ApplyPreScale(Transformation m, REAL s) {
  Set6(m, m->a * s, m->b * s, m->c, m->d * s, m->e * s, m->f);
}
void ApplyPreScale2(Transformation m, VEC s) {
  Set6(m, m->a * s.x, m->b * s.y, m->c, m->d * s.x, m->e * s.y, m->f);
}
void ApplyPreRotate(Transformation m, REAL degrees) {
  VEC cs = CISDeg(degrees);
  const REAL co = cs.x, si = cs.y;
  Set6(m, co * m->a + si * m->b, co * m->b - si * m->a, m->c, co * m->d + si * m->e,
       co * m->e - si * m->d, m->f);
}
void ApplyPreTranslate(Transformation m, VEC t) {
  // The offset passes through the 2x2 part of m: with a scale by 2, a pre-translation by (3, 0)
  // adds 6 to c, while ApplyPostTranslate would add 3.
  Set6(m, m->a, m->b, t.x * m->a + t.y * m->b + m->c, m->d, m->e, t.x * m->d + t.y * m->e + m->f);
}
void ApplySFToXY(Transformation m, ScanMode scanMode, INT sSize, INT fSize) {
  PreConcat6(m, SFToXYValues(scanMode, sSize, fSize));
}
void ApplyPostScale(Transformation m, REAL s) {
  Check(m);
  Set6(m, m->a * s, m->b * s, m->c * s, m->d * s, m->e * s, m->f * s);
}
void ApplyPostScale2(Transformation m, VEC s) {
  Check(m);
  Set6(m, m->a * s.x, m->b * s.x, m->c * s.x, m->d * s.y, m->e * s.y, m->f * s.y);
}
void ApplyPostRotate(Transformation m, REAL degrees) {
  Check(m);
  VEC cs = CISDeg(degrees);
  const REAL co = cs.x, si = cs.y;
  Set6(m, co * m->a - si * m->d, co * m->b - si * m->e, co * m->c - si * m->f,
       si * m->a + co * m->d, si * m->b + co * m->e, si * m->c + co * m->f);
}
void ApplyPostTranslate(Transformation m, VEC t) {
  Check(m);
  Set6(m, m->a, m->b, m->c + t.x, m->d, m->e, m->f + t.y);
}
void ApplyXYToSF(Transformation m, ScanMode scanMode, INT sSize, INT fSize) {
  Transformation t = XYToSF(scanMode, sSize, fSize);
  ApplyPostConcat(m, t);
  // The temporary map belongs to this procedure, and destroying it makes its record available to
  // the pool again.
  Destroy(t);
}
void ApplyTranslateTo(Transformation m, VEC p) {
  Check(m);
  m->c = p.x;
  m->f = p.y;
  // The 2x2 part has not changed, so the form stays valid and only the rounded values are renewed.
  SetTranslation(m);
}
// Starts from the first non-NIL argument and appends the others in order; with none, m becomes the
// identity. m may be that first argument but not a later one, because it is overwritten before the
// later ones are read.
void ApplyCat(Transformation m, Transformation m1, Transformation m2, Transformation m3,
              Transformation m4) {
  Transformation all[4] = {m1, m2, m3, m4};
  int i = 0;
  while (i < 4 && all[i] == nullptr) i++;
  if (i == 4) {
    *m = TransformationRep{1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    Classify(m);
    return;
  }
  *m = *all[i];
  for (i++; i < 4; i++)
    if (all[i] != nullptr) ApplyPostConcat(m, all[i]);
}
// The new translation is the old one negated and sent through the inverse 2x2 part. Example: x' =
// 2x + 6, y' = 4y + 8 has determinant 8 and becomes x' = 0.5x - 3, y' = 0.25y - 2. The determinant
// is not tested: when it is 0 the results are infinite or NaN, so a caller in doubt asks Singular
// first.
void ApplyInvert(Transformation m) {
  const REAL a = m->a, b = m->b, c = m->c, d = m->d, e = m->e, f = m->f;
  const REAL det = a * e - d * b;
  Set6(m, e / det, -b / det, (b * f - e * c) / det, -d / det, a / det, (d * c - a * f) / det);
}

// ---- application ----

VEC Transform(Transformation m, VEC p) {
  // The exact c and f are added here, not the rounded tx and ty, which serve EasyTransformBox.
  if (m == nullptr) return p;
  VEC v = Lin(m, p);
  switch (m->form) {
    case 0: case 1: case 2: return {v.x + m->c, v.y + m->f};
    default: return {m->c + v.x, m->f + v.y};
  }
}
VEC TransformVec(Transformation m, VEC v) { return m == nullptr ? v : Lin(m, v); }

VEC InverseTransformVec(Transformation m, VEC v) {
  if (m == nullptr) return v;
  switch (m->form) {
    case 0: {
      const REAL det = m->a * m->e - m->b * m->d;
      return {(v.x * m->e - v.y * m->b) / det, (v.y * m->a - v.x * m->d) / det};
    }
    case 1: return {v.x / m->a, v.y / m->e};
    // The map is x' = b*y, y' = d*x, so each input is divided by the coefficient that produced it.
    case 2: return {v.y / m->d, v.x / m->b};
    case 3: return {v.x, v.y};
    case 4: return {v.x, -v.y};
    case 5: return {-v.x, v.y};
    case 6: return {-v.x, -v.y};
    case 7: return {v.y, v.x};
    // Forms 8 and 9 are opposite quarter turns, so each is undone by the other's mapping; the
    // remaining unit forms are their own inverses.
    case 8: return {-v.y, v.x};
    case 9: return {v.y, -v.x};
    case 10: return {-v.y, -v.x};
    default: IllegalForm(m);
  }
}
VEC InverseTransform(Transformation m, VEC p) {
  if (m == nullptr) return p;
  Check(m);
  // The translation was added last, so it is taken off first.
  return InverseTransformVec(m, {p.x - m->c, p.y - m->f});
}

VEC DRound(VEC v) {
  auto r = [](REAL u) {
    // Large values, infinities and NaN fail the comparison and are returned unchanged.
    return std::fabs(u) < kRoundLimit ? static_cast<REAL>(Real::Floor(u + 0.5f)) : u;
  };
  return {r(v.x), r(v.y)};
}
// Moves p to the source point whose image is whole. Under a scale by 2, x = 1.3 maps to 2.6,
// rounds to 3 and returns as 1.5.
VEC RoundXY(Transformation m, VEC p) { return InverseTransform(m, DRound(Transform(m, p))); }
VEC RoundXYVec(Transformation m, VEC v) {
  return InverseTransformVec(m, DRound(TransformVec(m, v)));
}

namespace {
template <class Map>
Rectangle MapRectangle(Transformation m, Rectangle r, Map map) {
  // Outside form 0 the sides stay parallel to the axes, so two opposite corners fix the result.
  // Form 0 needs all four: a unit square turned by 45 degrees has its corners (0, 0) and (1, 1)
  // both at x = 0, yet is about 1.41 wide.
  VEC p[4];
  int n;
  p[0] = map(m, VEC{r.x, r.y});
  p[1] = map(m, VEC{r.x + r.w, r.y + r.h});
  n = 2;
  if (m->form == 0) {
    p[2] = map(m, VEC{r.x + r.w, r.y});
    p[3] = map(m, VEC{r.x, r.y + r.h});
    n = 4;
  }
  REAL x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (int i = 1; i < n; i++) {
    x0 = std::min(x0, p[i].x);
    x1 = std::max(x1, p[i].x);
    y0 = std::min(y0, p[i].y);
    y1 = std::max(y1, p[i].y);
  }
  // Taken from minima and maxima, so width and height come out non-negative even if the map
  // mirrors or r has negative sizes.
  return {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

Rectangle TransformRectangle(Transformation m, Rectangle r) {
  if (m == nullptr) return r;
  Check(m);
  return MapRectangle(m, r, &Transform);
}
Rectangle InverseTransformRectangle(Transformation m, Rectangle r) {
  if (m == nullptr) return r;
  Check(m);
  return MapRectangle(m, r, &InverseTransform);
}

// True for unit forms whose translation could be rounded; a fractional translation still
// qualifies. A destroyed record passes the form test but fails the second, because Destroy cleared
// the flag. m must not be NIL.
BOOL EasyTransformation(Transformation m) {
  return m->form >= 3 && m->integerTranslation != 0;
}

SFBox EasyTransformBox(Transformation m, INT x, INT y, INT w, INT h, SFBox clip) {
  if (m == nullptr || !EasyTransformation(m) || m->form > 10) ZM_RaiseBoundsFault();
  // In 64 bits: the client's numbers and the translation may each be near
  // the ends of INT.
  const int64_t tx = m->tx, ty = m->ty, X = x, Y = y, W = w, H = h;
  int64_t s0, s1, f0, f1;
  // s runs along x' and f along y', with the same sign and swap pattern as Lin. Mirrored axes give
  // the ends in reverse: form 5 with tx = 100, X = 10, W = 20 gives 90 and 70, which the minimum
  // and maximum below put in order.
  switch (m->form) {
    case 3: s0 = tx + X; s1 = tx + X + W; f0 = ty + Y; f1 = ty + Y + H; break;
    case 4: s0 = tx + X; s1 = tx + X + W; f0 = ty - Y; f1 = ty - (Y + H); break;
    case 5: s0 = tx - X; s1 = tx - (X + W); f0 = ty + Y; f1 = ty + Y + H; break;
    case 6: s0 = tx - X; s1 = tx - (X + W); f0 = ty - Y; f1 = ty - (Y + H); break;
    case 7: s0 = tx + Y; s1 = tx + Y + H; f0 = ty + X; f1 = ty + X + W; break;
    case 8: s0 = tx + Y; s1 = tx + Y + H; f0 = ty - X; f1 = ty - (X + W); break;
    case 9: s0 = tx - Y; s1 = tx - (Y + H); f0 = ty + X; f1 = ty + X + W; break;
    default: s0 = tx - Y; s1 = tx - (Y + H); f0 = ty - X; f1 = ty - (X + W); break;
  }
  int64_t sMin = std::min(s0, s1), sMax = std::max(s0, s1);
  int64_t fMin = std::min(f0, f1), fMax = std::max(f0, f1);
  // Without these four steps a box beyond the clip would come out inverted: 150..200 against a
  // clip of 0..100 would give 150..100 instead of the empty 100..100. This relies on clip.min not
  // exceeding clip.max.
  if (sMin > clip.max.s) sMin = sMax = clip.max.s;
  if (sMax < clip.min.s) sMin = sMax = clip.min.s;
  if (fMin > clip.max.f) fMin = fMax = clip.max.f;
  if (fMax < clip.min.f) fMin = fMax = clip.min.f;
  // The values lie within the clip by now, so narrowing them to INT loses nothing.
  return {{static_cast<INT>(std::max<int64_t>(sMin, clip.min.s)),
           static_cast<INT>(std::max<int64_t>(fMin, clip.min.f))},
          {static_cast<INT>(std::min<int64_t>(sMax, clip.max.s)),
           static_cast<INT>(std::min<int64_t>(fMax, clip.max.f))}};
}

// ---- analysis ----

FactoredTransformation Factor(Transformation m) {
  // The factors apply in the order rotate by r1, scale by s, rotate by r2, translate by t.
  if (m == nullptr) return {0, {1, 1}, 0, {0, 0}};
  Check(m);
  const REAL a = m->a, b = m->b, d = m->d, e = m->e;
  const VEC t{m->c, m->f};
  switch (m->form) {
    case 1: return {0, {a, e}, 0, t};
    case 2: return b > 0.0f ? FactoredTransformation{0, {-d, b}, -90, t}
                            : FactoredTransformation{0, {d, -b}, 90, t};
    case 3: return {0, {1, 1}, 0, t};
    case 4: return {0, {1, -1}, 0, t};
    case 5: return {0, {-1, 1}, 0, t};
    case 6: return {0, {-1, -1}, 0, t};
    case 7: return {0, {1, -1}, 90, t};
    case 8: return {0, {1, 1}, -90, t};
    case 9: return {0, {1, 1}, 90, t};
    case 10: return {0, {-1, 1}, 90, t};
    default: break;
  }
  // Half of this angle is the first rotation that makes the columns of the 2x2 part orthogonal.
  // Example: a = e = 2, b = d = 1 gives 90, so theta1 is 45, brought to -45 by the half-open
  // range; the result is about r1 = 45, s = (1, 3), r2 = -45.
  const REAL theta = RealFns::ArcTanDeg(2.0f * (a * b + d * e), a * a - b * b + d * d - e * e);
  const REAL theta1 = IntoRange(theta * 0.5f, 45.0f);
  const REAL c1 = RealFns::CosDeg(theta1), s1 = RealFns::SinDeg(theta1);
  const REAL g = c1 * a + s1 * b, h = c1 * b - s1 * a;
  const REAL l = c1 * d + s1 * e, k = c1 * e - s1 * d;
  // Either orthogonal column gives the second angle; the one with the larger diagonal entry is
  // used, since a column near zero fixes its angle poorly.
  const REAL phi = std::fabs(g) > std::fabs(k) ? RealFns::ArcTanDeg(-l, g) : RealFns::ArcTanDeg(h, k);
  const REAL theta2 = IntoRange(phi, 90.0f);
  const REAL c2 = RealFns::CosDeg(theta2), s2 = RealFns::SinDeg(theta2);
  const REAL sx = g * c2 - l * s2, sy = h * s2 + k * c2;
  // The entries off the diagonal after both rotations; exact arithmetic would make them 0, so they
  // measure the error.
  const REAL o1 = g * s2 + l * c2, o2 = h * c2 - k * s2;
  const REAL residual = std::fabs(o1) + std::fabs(o2);
  if (kFactorTolerance * (std::fabs(sx) + std::fabs(o1)) < residual)
    ZM::RaiseSignal(InexactFactor, residual);
  // The rotations above diagonalise the map, so their negatives rebuild it.
  return {-theta1, {sx, sy}, -theta2, t};
}

BOOL Singular(Transformation m) {
  const REAL det = m->a * m->e - m->d * m->b;
  if (std::fabs(det) >= 0.01f) return false;
  if (det == 0.0f) return true;
  const REAL mx = std::max(std::max(std::fabs(m->a), std::fabs(m->b)),
                           std::max(std::fabs(m->d), std::fabs(m->e)));
  // Asks whether a coefficient of the inverse, mx / |det|, would reach an eighth of the largest
  // single precision number, without doing a division that could overflow. A small determinant
  // alone is not enough: a scale by 0.001 is not singular.
  return mx >= 0.125f * 3.4028235e38f * std::fabs(det);
}

// Exact comparison of the six coefficients: 0 equals -0, and a record holding a NaN does not even
// equal itself. Neither argument may be NIL.
BOOL Equal(Transformation m, Transformation n) {
  return m->a == n->a && m->b == n->b && m->c == n->c && m->d == n->d && m->e == n->e &&
         m->f == n->f;
}

BOOL CloseEnough(Transformation m, Transformation n, REAL range) {
  // Three points not on one line determine an affine map. Sending each through the inverse of n
  // and then m must bring it back within a quarter unit: a scale by 1.002 against the identity
  // passes for range 100 (error 0.2) but not for 200 (error 0.4).
  const VEC pts[3] = {{0, 0}, {range, 0}, {0, range}};
  for (VEC p : pts)
    if (!WithinQuarter(Transform(m, InverseTransform(n, p)), p)) return false;
  return true;
}

BOOL CloseToTranslation(Transformation m, Transformation n, REAL range) {
  // Vectors ignore c and f, so only the 2x2 parts are compared.
  const VEC vs[2] = {{range, 0}, {0, range}};
  for (VEC v : vs)
    if (!WithinQuarter(TransformVec(m, InverseTransformVec(n, v)), v)) return false;
  return true;
}

VEC SingularValues(Transformation m) {
  const REAL p = m->a * m->a + m->d * m->d;
  const REAL q = m->b * m->b + m->e * m->e;
  const REAL r2 = Real::FScale(m->a * m->b + m->d * m->e, 1);
  const REAL pq = p - q;
  const REAL z = RealFns::SqRt(pq * pq + r2 * r2);
  const REAL big = RealFns::SqRt(Real::FScale(p + q + z, -1));
  // The smaller value as |det| / big: the square (p + q - z) / 2 cancels
  // badly when the two values differ much.
  const REAL det = std::fabs(m->a * m->e - m->b * m->d);
  // A zero or non-finite larger value would spoil the quotient below, 0/0 for the zero matrix. The
  // direct formula serves here, and a NaN or negative square gives 0.
  if (big == 0.0f || !std::isfinite(big)) {
    REAL small = Real::FScale(p + q - z, -1);
    return {big, small > 0.0f ? RealFns::SqRt(small) : 0.0f};
  }
  return {big, det / big};
}

VEC CISDeg(REAL degrees) {
  // Exact reduction modulo 360 first, so that large angles neither overflow
  // the quadrant count nor lose the quadrant.
  REAL deg = std::fmod(degrees, 360.0f);
  // The nearest quarter turn leaves a remainder of at most about 45 degrees. For an infinite or
  // NaN angle n is 0, and the NaN passes on through r.
  INT n = std::isfinite(deg) ? Real::Round(deg / 90.0f) : 0;
  const REAL r = deg - static_cast<REAL>(n) * 90.0f;
  REAL co = 1.0f, si = 0.0f;
  // At multiples of 90 the library functions are skipped, which keeps the results exact.
  if (r != 0.0f) {
    co = RealFns::CosDeg(r);
    si = RealFns::SinDeg(r);
  }
  // Masking also works for negative counts: -90 gives n = -1, case 3, and the result (0, -1). For
  // 100 degrees, n = 1 and r = 10 give (-sin 10, cos 10).
  switch (n & 3) {
    case 0: return {co, si};
    case 1: return {-si, co};
    case 2: return {-co, -si};
    default: return {si, -co};
  }
}

// Empties the pool for either argument, so the next maker allocates. The dropped records keep
// their destroyed mark.
void SetPoolDisabled(BOOL disabled) {
  ZM::MonitorGuard g(poolLock);
  poolDisabled = disabled;
  while (poolCount > 0) pool[--poolCount] = nullptr;
}

}  // namespace ImagerTransformation

void ZM_install_ImagerTransformationImpl() { ZM::DeclareProgram("ImagerTransformationImpl", {"ImagerTransformation"}); }
void ZM_run_ImagerTransformationImpl() { ImagerTransformation::lazyStart.Ensure(); }
