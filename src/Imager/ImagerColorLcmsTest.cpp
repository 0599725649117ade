// The CIELAB conversions against littleCMS over random values: the CIELAB
// operator of space 2 applied in RGB is N x XYZ of cmsLab2XYZ, and
// CIELABFromColor of an RGB colour is cmsXYZ2Lab of N' x rgb (N' inverted in
// double here), both with the white point (0.964, 1, 0.824).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <random>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"

namespace {

using namespace ImagerColorPrivate;

// Row-major matrix taking XYZ to linear RGB. It sends the white point to nearly (1, 1, 1): the
// first row gives 2.944 * 0.964 - 1.461 - 0.457 * 0.824, about 1.0004.
const double kN[9] = {2.944, -1.461, -0.457, -1.095, 2.026, 0.036, 0.078, -0.272, 1.452};
const cmsCIEXYZ kWhite = {0.964, 1.0, 0.824};

// Divides the transposed cofactors by the determinant d. The input must be nonsingular, and r must
// not overlap a, because entries of a are still read after r is partly written.
void Invert(const double *a, double *r) {
  const double d = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                   a[2] * (a[3] * a[7] - a[4] * a[6]);
  r[0] = (a[4] * a[8] - a[5] * a[7]) / d;
  r[1] = (a[2] * a[7] - a[1] * a[8]) / d;
  r[2] = (a[1] * a[5] - a[2] * a[4]) / d;
  r[3] = (a[5] * a[6] - a[3] * a[8]) / d;
  r[4] = (a[0] * a[8] - a[2] * a[6]) / d;
  r[5] = (a[2] * a[3] - a[0] * a[5]) / d;
  r[6] = (a[3] * a[7] - a[4] * a[6]) / d;
  r[7] = (a[1] * a[6] - a[0] * a[7]) / d;
  r[8] = (a[0] * a[4] - a[1] * a[3]) / d;
}

TEST(ImagerColorLcms, CIELABToRGB) {
  // The fixed seed gives the same random sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(352);
  std::uniform_real_distribution<float> l(0, 100), ab(-100, 100);
  ColorOperator op = ColorOperatorFromColorSpace(kCIELAB);
  ASSERT_NE(op, nullptr);
  double worst = 0;
  for (int i = 0; i < 10000; i++) {
    // Braced initialisers are evaluated left to right, so the draws go to L, a and b in that
    // order.
    const float in[3] = {l(rng), ab(rng), ab(rng)};
    ColorPoint p = TransformConstantColor(NarrowToOpConstantColor(ColorFromPixel(op, [&](INT k) { return in[k]; })),
                                          kRGB);
    const cmsCIELab lab = {in[0], in[1], in[2]};
    cmsCIEXYZ xyz;
    cmsLab2XYZ(&kWhite, &xyz, &lab);
    const double v[3] = {xyz.X, xyz.Y, xyz.Z};
    for (int r = 0; r < 3; r++) {
      const double want = kN[3 * r] * v[0] + kN[3 * r + 1] * v[1] + kN[3 * r + 2] * v[2];
      worst = std::max(worst, std::fabs((*p)[r] - want));
    }
    // The transform hands back a point that the caller releases, here once per iteration.
    DestroyColorPoint(p);
  }
  // A single check after the loop bounds the largest absolute error over all 30000 components.
  EXPECT_LT(worst, 1e-4);
}

TEST(ImagerColorLcms, RGBToCIELAB) {
  std::mt19937 rng(353);
  std::uniform_real_distribution<float> u(0, 1);
  double n1[9];
  Invert(kN, n1);
  ColorOperator op = ColorOperatorFromColorSpace(kRGB);
  ASSERT_NE(op, nullptr);
  double worst = 0;
  for (int i = 0; i < 10000; i++) {
    const float rgb[3] = {u(rng), u(rng), u(rng)};
    CIELAB got = CIELABFromColor(NarrowToOpConstantColor(ColorFromPixel(op, [&](INT k) { return rgb[k]; })));
    cmsCIEXYZ xyz = {n1[0] * rgb[0] + n1[1] * rgb[1] + n1[2] * rgb[2], n1[3] * rgb[0] + n1[4] * rgb[1] + n1[5] * rgb[2],
                     n1[6] * rgb[0] + n1[7] * rgb[1] + n1[8] * rgb[2]};
    cmsCIELab want;
    cmsXYZ2Lab(&kWhite, &want, &xyz);
    // Lightness and both chroma errors share one maximum, so the limit below is in CIELAB units.
    worst = std::max({worst, std::fabs(got.l - want.L), std::fabs(got.a - want.a), std::fabs(got.b - want.b)});
  }
  EXPECT_LT(worst, 1e-4);
}

}  // namespace
