// Transformations against exact arithmetic: on a grid of sixteenths and
// quarters every single-precision result is exact, so composition and
// application must equal the rational results; inversion, factoring and the
// singular values are checked against double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ImagerError.h"
#include "ImagerTransformation.h"

namespace {

using namespace ImagerTransformation;

// A map as six doubles (exact for the grid values used here).
struct M6 {
  // The point (x, y) goes to (a*x + b*y + c, d*x + e*y + f), so c and f hold the translation.
  double a, b, c, d, e, f;
};
M6 Of(Transformation m) { return {m->a, m->b, m->c, m->d, m->e, m->f}; }
// m then n.
M6 Then(M6 m, M6 n) {
  // This is the matrix product with n on the left. Order matters: a translation by (3, 0) followed
  // by a scale of 2 gives c = 3 * 2 = 6, while the other order leaves c = 3.
  return {m.a * n.a + m.d * n.b, m.b * n.a + m.e * n.b, m.c * n.a + m.f * n.b + n.c,
          m.a * n.d + m.d * n.e, m.b * n.d + m.e * n.e, m.c * n.d + m.f * n.e + n.f};
}
// No tolerance: widening a float to double loses nothing, so a difference here was made by the
// operation under test. Zeros of either sign compare equal.
void ExpectExact(Transformation t, M6 r, const char *what) {
  EXPECT_EQ(double(t->a), r.a) << what;
  EXPECT_EQ(double(t->b), r.b) << what;
  EXPECT_EQ(double(t->c), r.c) << what;
  EXPECT_EQ(double(t->d), r.d) << what;
  EXPECT_EQ(double(t->e), r.e) << what;
  EXPECT_EQ(double(t->f), r.f) << what;
}
// Passes on an absolute or a relative match, so tol is in effect multiplied by the larger
// magnitude once that exceeds 1. Close(1000, 1000.001, 2e-6) holds because 0.001 is below 0.002. A
// NaN fails both halves.
bool Close(double x, double y, double tol) {
  return std::fabs(x - y) <= tol || std::fabs(x - y) <= tol * std::max(std::fabs(x), std::fabs(y));
}

struct Grid {
  // The fixed seed makes each test that builds its own Grid draw the same numbers on every run, so
  // failures repeat.
  std::mt19937 rng{12345};
  // A multiple of 1/16 in [-8, 8].
  REAL Coef() { return REAL(int(rng() % 257) - 128) / 16.0f; }
  REAL NonZeroCoef() {
    REAL v;
    do v = Coef(); while (v == 0.0f);
    return v;
  }
  // With a kept off 1 and -1 the map cannot fall into forms 3 to 6, whatever e turns out to be,
  // and the same holds for b and forms 7 to 10. Zero stays possible, so singular maps occur too.
  REAL NonUnitCoef() {
    REAL v;
    do v = Coef(); while (v == 1.0f || v == -1.0f);
    return v;
  }
  // A multiple of 1/4 in [-64, 64].
  REAL Quarter() { return REAL(int(rng() % 513) - 256) / 4.0f; }
  REAL Unit() { return rng() % 2 ? 1.0f : -1.0f; }

  // Draws a map that Create must classify as the given form: 0 is general, 1 has only a and e, 2
  // has only b and d, 3 to 6 are the sign choices of a unit a and e, and 7 to 10 those of a unit b
  // and d. Form 2 needs a nonzero d because the all-zero map counts as form 1.
  Transformation OfForm(CARD form) {
    REAL a = 0, b = 0, d = 0, e = 0;
    switch (form) {
      case 0: a = NonZeroCoef(); b = NonZeroCoef(); d = Coef(); e = Coef(); break;
      case 1: a = NonUnitCoef(); e = Coef(); break;
      case 2: b = NonUnitCoef(); d = NonZeroCoef(); break;
      case 3: a = 1; e = 1; break;
      case 4: a = 1; e = -1; break;
      case 5: a = -1; e = 1; break;
      case 6: a = -1; e = -1; break;
      case 7: b = 1; d = 1; break;
      case 8: b = 1; d = -1; break;
      case 9: b = -1; d = 1; break;
      default: b = -1; d = -1; break;
    }
    // The two Quarter calls are arguments of one call, so which of them draws first is up to the
    // compiler; nothing may depend on the particular c and f.
    Transformation m = Create(a, b, Quarter(), d, e, Quarter());
    EXPECT_EQ(m->form, form);
    return m;
  }
};

TEST(ImagerTransformation, ExactOperationsOnEveryForm) {
  Grid g;
  for (int round = 0; round < 40; round++) {
    for (CARD fm = 0; fm <= 10; fm++) {
      for (CARD fn = 0; fn <= 10; fn++) {
        Transformation m = g.OfForm(fm), n = g.OfForm(fn);
        M6 rm = Of(m), rn = Of(n);
        ExpectExact(Concat(m, n), Then(rm, rn), "Concat");
        // ApplyPreConcat changes its first argument in place, so it gets a copy and m stays intact
        // for Cat and its expected value.
        Transformation pre = Copy(m);
        ApplyPreConcat(pre, n);
        ExpectExact(pre, Then(rn, rm), "ApplyPreConcat");
        // The null argument must act as the identity. Three factors in sixteenths give linear
        // entries in steps of 1/4096 and no larger than 2048, which still fits the 24-bit
        // significand of a float.
        Transformation cat = Cat(m, n, nullptr, m);
        ExpectExact(cat, Then(Then(rm, rn), rm), "Cat");
      }
      Transformation m = g.OfForm(fm);
      M6 rm = Of(m);
      REAL s = g.Coef();
      VEC s2{g.Coef(), g.Coef()}, t{g.Quarter(), g.Quarter()};
      M6 S{s, 0, 0, 0, s, 0}, S2{s2.x, 0, 0, 0, s2.y, 0}, T{1, 0, t.x, 0, 1, t.y};
      // The Pre operations act on the point before m, the Post ones on the result of m. If m
      // translates by (3, 0) and s is 2, PreScale leaves c at 3 and PostScale makes it 6.
      ExpectExact(PreScale(m, s), Then(S, rm), "PreScale");
      ExpectExact(PreScale2(m, s2), Then(S2, rm), "PreScale2");
      ExpectExact(PreTranslate(m, t), Then(T, rm), "PreTranslate");
      ExpectExact(PostScale(m, s), Then(rm, S), "PostScale");
      ExpectExact(PostScale2(m, s2), Then(rm, S2), "PostScale2");
      ExpectExact(PostTranslate(m, t), Then(rm, T), "PostTranslate");
      for (int k = -4; k <= 4; k++) {
        // Cosine and sine of k quarter turns are picked from 0, 1 and -1 instead of computed, so
        // the comparison can be exact.
        double co = k % 2 ? 0 : (k % 4 == 0 ? 1 : -1);
        // In C++ the remainder of a negative k is not positive, so 4 is added first: k = -3 gives
        // 1 and a sine of 1, which is right for -270 degrees.
        double si = k % 2 == 0 ? 0 : ((k + 4) % 4 == 1 ? 1 : -1);
        M6 R{co, -si, 0, si, co, 0};
        ExpectExact(PreRotate(m, 90.0f * k), Then(R, rm), "PreRotate");
        ExpectExact(PostRotate(m, 90.0f * k), Then(rm, R), "PostRotate");
      }
      for (ScanMode sm = 0; sm < 16; sm++) {
        Transformation x = Copy(m);
        // The mode's map goes in ahead of m, as with ApplyPreConcat. The two sizes differ, so
        // swapping them would show in the modes whose translation uses them.
        ApplySFToXY(x, sm, 100, 50);
        ExpectExact(x, Then(Of(SFToXY(sm, 100, 50)), rm), "ApplySFToXY");
      }
      // Points and rectangles.
      for (int i = 0; i < 8; i++) {
        VEC p{g.Quarter(), g.Quarter()};
        VEC q = ImagerTransformation::Transform(m, p);
        EXPECT_EQ(double(q.x), rm.a * p.x + rm.b * p.y + rm.c);
        EXPECT_EQ(double(q.y), rm.d * p.x + rm.e * p.y + rm.f);
        // A vector is a difference of two points, so the translation drops out.
        VEC v = TransformVec(m, p);
        EXPECT_EQ(double(v.x), rm.a * p.x + rm.b * p.y);
        EXPECT_EQ(double(v.y), rm.d * p.x + rm.e * p.y);
        // Width and height may be negative here, and the result must still come out as minimum
        // corner plus non-negative size: {0, 0, -2, 1} under the identity becomes {-2, 0, 2, 1}.
        Rectangle r{g.Quarter(), g.Quarter(), g.Quarter(), g.Quarter()};
        Rectangle tr = TransformRectangle(m, r);
        double xs[4], ys[4];
        double cx[4] = {r.x, r.x + r.w, r.x + r.w, r.x}, cy[4] = {r.y, r.y, r.y + r.h, r.y + r.h};
        for (int j = 0; j < 4; j++) {
          xs[j] = rm.a * cx[j] + rm.b * cy[j] + rm.c;
          ys[j] = rm.d * cx[j] + rm.e * cy[j] + rm.f;
        }
        double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
        double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
        EXPECT_EQ(double(tr.x), x0);
        EXPECT_EQ(double(tr.y), y0);
        EXPECT_EQ(double(tr.w), x1 - x0);
        EXPECT_EQ(double(tr.h), y1 - y0);
      }
    }
  }
}

TEST(ImagerTransformation, InverseAndSingularValuesAgainstDouble) {
  Grid g;
  for (int round = 0; round < 200; round++) {
    for (CARD fm = 0; fm <= 10; fm++) {
      Transformation m = g.OfForm(fm);
      M6 r = Of(m);
      // On this grid the determinant is exact in double, so comparing it with zero picks out
      // precisely the singular maps.
      double det = r.a * r.e - r.b * r.d;
      if (det == 0) continue;
      // The adjugate over the determinant; the translation is the negated inverse linear part
      // applied to (c, f), which makes the inverse undo the offset.
      M6 inv{r.e / det, -r.b / det, (r.b * r.f - r.e * r.c) / det,
             -r.d / det, r.a / det, (r.d * r.c - r.a * r.f) / det};
      Transformation mi = Invert(m);
      // Errors are judged against the largest entry of the inverse, since a small entry can be
      // what is left after large terms cancel.
      double scale = std::max({std::fabs(inv.a), std::fabs(inv.b), std::fabs(inv.d), std::fabs(inv.e)});
      double cscale = std::max({1.0, std::fabs(inv.c), std::fabs(inv.f)});
      EXPECT_TRUE(Close(mi->a, inv.a, 2e-6 * scale) && Close(mi->b, inv.b, 2e-6 * scale) &&
                  Close(mi->d, inv.d, 2e-6 * scale) && Close(mi->e, inv.e, 2e-6 * scale))
          << "form " << fm;
      EXPECT_TRUE(Close(mi->c, inv.c, 2e-6 * cscale) && Close(mi->f, inv.f, 2e-6 * cscale));
      VEC p{g.Quarter(), g.Quarter()};
      VEC q = InverseTransform(m, p);
      double qx = inv.a * p.x + inv.b * p.y + inv.c, qy = inv.d * p.x + inv.e * p.y + inv.f;
      // The point's coordinates reach 64, so an error in the linear part can grow by that factor
      // before the translation's own error is added.
      double tol = 2e-6 * (scale * 64 + cscale);
      EXPECT_TRUE(Close(q.x, qx, tol) && Close(q.y, qy, tol)) << "form " << fm;
      VEC sv = SingularValues(m);
      // pp, qq and rr are the entries of the transposed linear part times itself, and its
      // eigenvalues (pp + qq ± z) / 2 are the squared singular values. For a = 3, e = 2 and b = d
      // = 0: pp = 9, qq = 4, z = 5, giving 3 and 2.
      double pp = r.a * r.a + r.d * r.d, qq = r.b * r.b + r.e * r.e, rr = r.a * r.b + r.d * r.e;
      double z = std::sqrt((pp - qq) * (pp - qq) + 4 * rr * rr);
      // Rounding can push the smaller eigenvalue just under zero, and the square root would then
      // be NaN; hence the max.
      double s1 = std::sqrt((pp + qq + z) / 2), s2 = std::sqrt(std::max(0.0, (pp + qq - z) / 2));
      EXPECT_TRUE(Close(sv.x, s1, 2e-6));
      // The smaller value comes from a subtraction of nearly equal terms when the map is
      // ill-conditioned, so its tolerance is scaled by the larger one.
      EXPECT_TRUE(Close(sv.y, s2, 2e-6 * s1)) << sv.y << " " << s2;
    }
  }
}

TEST(ImagerTransformation, FactorRebuildsRandomMaps) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  int inexact = 0;
  for (int i = 0; i < 10000; i++) {
    Transformation m = Create(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng));
    if (m->form != 0) continue;
    // A negative residual means that InexactFactor was not raised.
    REAL residual = -1;
    FactoredTransformation f{};
    // Resuming lets Factor carry on after InexactFactor and deliver its result; unwinding would
    // leave f all zero for the checks below. Anything else raised is rejected.
    ZM::Catch([&] { f = Factor(m); },
               [&](const ZM::Raised &r) {
                 if (const REAL *a = r.ArgsOf(InexactFactor)) {
                   residual = *a;
                   return ZM::Resume();
                 }
                 return ZM::Reject();
               });
    M6 r = Of(m);
    double pp = r.a * r.a + r.d * r.d, qq = r.b * r.b + r.e * r.e, rr = r.a * r.b + r.d * r.e;
    double z = std::sqrt((pp - qq) * (pp - qq) + 4 * rr * rr);
    double s1 = std::sqrt((pp + qq + z) / 2), s2 = std::sqrt(std::max(0.0, (pp + qq - z) / 2));
    if (residual >= 0) {
      // Raised only past the bound, which is relative to the factored
      // x scale: here the smaller singular value of an ill-conditioned map.
      inexact++;
      EXPECT_GT(residual, 0.99e-4 * s2);
      EXPECT_LT(s2, 0.01 * s1);
    }
    // Singular values have no sign and no place in f.s, so the scales are compared by magnitude
    // and sorted: (-2, 5) counts as 5 and 2.
    double big = std::max(std::fabs(f.s.x), std::fabs(f.s.y)), small = std::min(std::fabs(f.s.x), std::fabs(f.s.y));
    EXPECT_TRUE(Close(big, s1, 2e-6)) << big << " " << s1;
    EXPECT_TRUE(Close(small, s2, 2e-6 * s1)) << small << " " << s2;
    // Cat applies its arguments from left to right: first rotation, scale, second rotation, then
    // translation.
    Transformation rebuilt = Cat(Rotate(f.r1), Scale2(f.s), Rotate(f.r2), Translate(f.t));
    double tol = 1e-5 * s1;
    EXPECT_TRUE(Close(rebuilt->a, r.a, tol) && Close(rebuilt->b, r.b, tol) &&
                Close(rebuilt->d, r.d, tol) && Close(rebuilt->e, r.e, tol))
        << i << ": " << rebuilt->a << " " << r.a << " " << rebuilt->b << " " << r.b;
    // Only the last factor translates, so c and f pass through without rounding and must match
    // exactly.
    EXPECT_EQ(rebuilt->c, m->c);
    EXPECT_EQ(rebuilt->f, m->f);
  }
  EXPECT_LT(inexact, 100);
}

TEST(ImagerTransformation, FormsTranslationsAndMakers) {
  // tx and ty are the rounded translation, and integer says whether the record is expected to
  // carry one.
  struct Case {
    REAL a, b, c, d, e, f;
    CARD form;
    INT tx, ty;
    bool integer;
  } cases[] = {
      {1, 0, 5.5f, 0, 1, -2.5f, 3, 6, -2, true},
      {1.0000005f, 0, 0, 0, 1, 0, 3, 0, 0, true},
      {1.00001f, 0, 0, 0, 1, 0, 1, 0, 0, true},
      {0, 0, 0, 0, 0, 0, 1, 0, 0, true},
      {0, 0.5f, 0, 2, 0, 0, 2, 0, 0, true},
      {0.5f, 0.1f, 0, 0, 1, 0, 0, 0, 0, true},
      {1, 0, 2000000000.0f, 0, 1, 0, 3, 0, 0, false},
      {-1, 0, 0, 0, -1, 0, 6, 0, 0, true},
      {0, -1, 0, -1, 0, 0, 10, 0, 0, true},
      {0, 1, 0, std::nanf(""), 0, 0, 2, 0, 0, true},
  };
  // The table fixes the edges: 5.5 rounds to 6 and -2.5 to -2; a coefficient 5e-7 away from 1
  // still counts as 1, but one 1e-5 away does not; a translation of 2e9 gets tx = 0 and no integer
  // translation.
  for (const Case &c : cases) {
    Transformation m = Create(c.a, c.b, c.c, c.d, c.e, c.f);
    EXPECT_EQ(m->form, c.form) << c.a << " " << c.b;
    EXPECT_EQ(m->tx, c.tx);
    EXPECT_EQ(m->ty, c.ty);
    EXPECT_EQ(m->integerTranslation != 0, c.integer);
  }
  Transformation r90 = Rotate(90);
  // Quarter turns must give exact zeros and ones; a cosine taken through radians would leave a
  // tiny nonzero value.
  EXPECT_EQ(r90->a, 0.0f);
  EXPECT_EQ(r90->b, -1.0f);
  EXPECT_EQ(r90->d, 1.0f);
  EXPECT_EQ(r90->e, 0.0f);
  EXPECT_EQ(r90->form, 9u);
  EXPECT_EQ(Rotate(-90)->form, 8u);
  EXPECT_EQ(Rotate(180)->form, 6u);
  EXPECT_TRUE(Equal(Rotate(450), r90));
  // Huge angles reduce exactly modulo 360.
  VEC big = CISDeg(1e30f);
  // Widening to double keeps the value and fmod has no rounding error, so rem is the true
  // remainder.
  double rem = std::fmod(double(1e30f), 360.0);
  EXPECT_NEAR(big.x, std::cos(rem * M_PI / 180), 1e-6);
  EXPECT_NEAR(big.y, std::sin(rem * M_PI / 180), 1e-6);
  EXPECT_EQ(CISDeg(-3.6e9f).x, 1.0f);  // a multiple of 360
  Transformation sf = SFToXY(13, 100, 50);
  ExpectExact(sf, {0, 1, 0, -1, 0, 100}, "SFToXY");
  EXPECT_EQ(sf->form, 8u);
  // x = 20 and y = 100 - 10 = 90; XYToSF with the same arguments must bring the point back.
  VEC p = ImagerTransformation::Transform(sf, {10, 20});
  EXPECT_EQ(p.x, 20.0f);
  EXPECT_EQ(p.y, 90.0f);
  Transformation xs = XYToSF(13, 100, 50);
  VEC back = ImagerTransformation::Transform(xs, p);
  EXPECT_EQ(back.x, 10.0f);
  EXPECT_EQ(back.y, 20.0f);
  // Halves go up, towards positive infinity, not away from zero.
  VEC dr = DRound({2.5f, -2.5f});
  EXPECT_EQ(dr.x, 3.0f);
  EXPECT_EQ(dr.y, -2.0f);
  // From 2^24 on every float is a whole number already, so rounding must hand it back unchanged.
  dr = DRound({16777216.0f, 0.4f});
  EXPECT_EQ(dr.x, 16777216.0f);
  EXPECT_EQ(dr.y, 0.0f);
  Transformation id = Copy(nullptr);
  EXPECT_EQ(id->form, 3u);
  EXPECT_TRUE(id->integerTranslation);
  Transformation m = Create(2, 1, 3, 1, 1, 4);
  EXPECT_TRUE(Equal(Concat(m, nullptr), m));
  EXPECT_TRUE(Equal(Concat(nullptr, m), m));
  Transformation tt = Create(1, 0, 1, 0, 1, 2);
  // The translation is replaced, not added to: 7.5 rounds to 8, whereas a sum of 8.5 would give 9.
  // The cached tx and ty must follow.
  ApplyTranslateTo(tt, {7.5f, -1});
  EXPECT_EQ(tt->tx, 8);
  EXPECT_EQ(tt->ty, -1);
  EXPECT_EQ(tt->form, 3u);
}

TEST(ImagerTransformation, AgreementsWithinTolerance) {
  Grid g;
  auto agree = [](Transformation x, Transformation y) {
    auto ok = [](REAL u, REAL v) { return Close(u, v, 2e-6); };
    return ok(x->a, y->a) && ok(x->b, y->b) && ok(x->c, y->c) && ok(x->d, y->d) &&
           ok(x->e, y->e) && ok(x->f, y->f);
  };
  EXPECT_TRUE(agree(Rotate(90), Concat(Rotate(45), Rotate(45))));
  for (CARD fm = 0; fm <= 10; fm++) {
    Transformation m = g.OfForm(fm);
    // Near-singular maps are left out because inverting them magnifies rounding beyond the fixed
    // tolerance.
    if (std::fabs(m->a * m->e - m->b * m->d) < 0.5f) continue;
    EXPECT_TRUE(agree(Concat(m, Invert(m)), Rotate(0))) << fm;
    // A rotation applied before m turns the unit circle onto itself, so the singular values must
    // stay the same.
    VEC sv = SingularValues(m), svr = SingularValues(PreRotate(m, 33));
    EXPECT_TRUE(Close(sv.x, svr.x, 2e-6) && Close(sv.y, svr.y, 1e-5 * sv.x)) << fm;
  }
  // The determinant is only about 1e-6, yet this is a well-conditioned map: small size alone must
  // not count as singular.
  Transformation s = Create(0.001f, 0, 0, 0, 0.001f, 0);
  EXPECT_FALSE(Singular(s));
  EXPECT_TRUE(Singular(Create(0, 0, 0, 0, 0, 0)));
  EXPECT_TRUE(Singular(Create(1, 0, 0, 0, 1e-40f, 0)));
  // The second row is a multiple of the first, so the determinant vanishes; in the next case it is
  // 1/1024, which is enough to be regular.
  EXPECT_TRUE(Singular(Create(1, 1, 0, 1e-40f, 1e-40f, 0)));
  EXPECT_FALSE(Singular(Create(1, 1, 0, 1, 1.0f + 1.0f / 1024, 0)));
  EXPECT_TRUE(CloseEnough(Create(1, 0, 0.1f, 0, 1, 0), Scale(1), 100));
  // At x = 100 a coefficient off by 0.01 moves the point by 1, while the offset of 0.1 above is
  // accepted.
  EXPECT_FALSE(CloseEnough(Create(1.01f, 0, 0, 0, 1, 0), Scale(1), 100));
  // Here the translations differ by 50 and 9 and must be ignored.
  EXPECT_TRUE(CloseToTranslation(Create(1, 0, 50, 0, 1, 9), Scale(1), 100));
}

TEST(ImagerTransformation, EasyBoxesClipIn64Bits) {
  Transformation m = Create(1, 0, 10, 0, 1, 20);
  SFBox clip{{0, 0}, {100, 100}};
  SFBox b = EasyTransformBox(m, 0, 0, 5, 5, clip);
  EXPECT_EQ(b.min.s, 10);
  EXPECT_EQ(b.min.f, 20);
  EXPECT_EQ(b.max.s, 15);
  EXPECT_EQ(b.max.f, 25);
  // The box would span 510 to 515, so both ends clamp to the clip's edge and the result is empty.
  b = EasyTransformBox(m, 500, 0, 5, 5, clip);
  EXPECT_EQ(b.min.s, 100);
  EXPECT_EQ(b.max.s, 100);
  // Sums beyond 32 bits stay on the right side of the clip.
  Transformation far = Create(1, 0, 1073741824.0f, 0, -1, 0);
  // The left edge is 2147483000 + 1073741824 = 3221224824; a 32-bit sum would wrap negative and
  // clip to 0 instead of 100. The other axis is negated, so 0 to 10 becomes -10 to 0 and clips to
  // nothing.
  b = EasyTransformBox(far, 2147483000, 0, 2147483000, 10, clip);
  EXPECT_EQ(b.min.s, 100);
  EXPECT_EQ(b.max.s, 100);
  EXPECT_EQ(b.min.f, 0);
  EXPECT_EQ(b.max.f, 0);
  Transformation neg = Create(-1, 0, -1073741824.0f, 0, 1, 0);
  // The mirror case: the sum is -3221224824, which would wrap to a positive number and clip to
  // 100.
  b = EasyTransformBox(neg, 2147483000, 0, 100, 10, clip);
  EXPECT_EQ(b.min.s, 0);
  EXPECT_EQ(b.max.s, 0);
  // A coefficient of 2 is outside the unit forms, and EasyTransformBox must refuse it.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { EasyTransformBox(Create(2, 0, 0, 0, 1, 0), 0, 0, 1, 1, clip); }));
}

TEST(ImagerTransformation, PoolAndDestroyedRecords) {
  Transformation m = Scale(2);
  Destroy(m);
  EXPECT_EQ(m->form, kDestroyed);
  Transformation again = Create(1, 2, 3, 4, 5, 6);
  // The pool hands the record just destroyed to the next Create, so the old pointer m now names a
  // live map again.
  EXPECT_EQ(again, m);
  Destroy(again);
  EXPECT_TRUE(ZM::Catches(DestroyFault, [&] { Destroy(again); }));
  EXPECT_TRUE(ZM::Catches(DestroyFault, [&] { Destroy(nullptr); }));
  // Using a destroyed record must raise Error with a code and property list; the handler unwinds
  // with 1, which tells this path from a normal return.
  ImagerError::ErrorCode code{};
  bool raised = ZM::Catch([&] { ImagerTransformation::Transform(again, {1, 1}); },
                           [&](const ZM::Raised &r) {
                             if (auto *d = r.ArgsOf(ImagerError::Error)) {
                               code = d->code;
                               EXPECT_NE(d->props, nullptr);
                               return ZM::UnwindWith(1);
                             }
                             return ZM::Reject();
                           }).Unwound() == 1;
  EXPECT_TRUE(raised);
  EXPECT_EQ(code, ImagerError::ErrorCode::illegalTransformation);
  EXPECT_TRUE(ZM::Catches(ImagerError::Error, [&] { Copy(again); }));
  EXPECT_TRUE(ZM::Catches(ImagerError::Error, [&] { ApplyPostScale(again, 2); }));
  // Six destroyed records: the pool keeps five.
  Transformation six[6];
  for (auto &t : six) t = Scale(1);
  for (auto &t : six) Destroy(t);
  // With the pool on, Scale(3) could receive one of the six records, as Create did above. The
  // switch outlives the test, so it has to be set back at the end.
  SetPoolDisabled(true);
  Transformation fresh = Scale(3);
  for (auto &t : six) EXPECT_NE(fresh, t);
  SetPoolDisabled(false);
}

}  // namespace
