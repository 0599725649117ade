// Highlight colour transforms: any colour to amounts of black and highlight
// ink (each 0..255, never more than 255 together), chosen by the device's
// rendering, bent by the screen-frequency gamut correction.

#include <algorithm>
#include <cmath>

#include "ImagerHighlightContextPrivate.h"
#include "RuntimeError.h"

namespace ImagerHighlightContextPrivate {
namespace {

namespace DC = ImagerDeviceColor;
using ImagerColor::ColorPoint;
using ImagerColorPrivate::ColorTransform;

// The weights add up to 1, so a gray with r = g = b gets a Y equal to that gray.
constexpr REAL kRedWeight = 0.253f, kGreenWeight = 0.684f, kBlueWeight = 0.063f;

const GamutRep kZero{{0, 0, 0, 0, 0, 0, 0, 0, 0}};
const GamutRep kSetB{{0.0f, 0.293f, 0.0f, -2.71875f, 1.3f, 2.15625f, 0.0f, 0.125f, 0.125f}};
const GamutRep kSetD{{0.0f, 0.0f, 0.0f, -3.0f, 0.0f, 3.05f, -0.01f, 0.5235f, 0.35f}};

// StartTransforms fills these in, and GetColorTransform reads them, so StartTransforms must run
// first.
ImagerColor::ColorSpace cmykSpace = 0;
ImagerColor::ColorSpaceList listH = nullptr, listP = nullptr, listT = nullptr, listG = nullptr;

inline HighlightDeviceData DataOfTransform(ColorTransform t) { return static_cast<HighlightDeviceData>(t->data); }

bool IsZero(const GamutRep &g) {
  for (REAL v : g.m)
    if (v != 0.0f) return false;
  return true;
}

// Stores round(v * 255) clamped to [0, limit]; a changed value flags the point.
REAL Store(ColorPoint p, INT index, REAL v, REAL limit) {
  // For example, v = 1.2 gives 306, is stored as 255 and flags the point. The flag is only ever
  // set here, so callers must give it a starting value.
  const REAL n = std::floor(v * 255.0f + 0.5f);
  const REAL r = std::min(std::max(n, 0.0f), limit);
  if (index >= p->count) ZM_RaiseBoundsFault();
  (*p)[index] = r;
  if (r != n) p->outOfGamut = true;
  return r;
}

// x is the part left white, y the highlight part, and black the rest of 1. Black is stored first
// because its rounded value bounds the highlight: uncorrected x = 0, y = 0.5 rounds both to 128,
// so the highlight is cut to 127 and the point flagged.
void Finish(HighlightDeviceData d, ColorPoint out, REAL x, REAL y) {
  const Pair c = ApplyGamutCorrection(d->gamut, x, y);
  const REAL black = Store(out, 0, 1.0f - c.y - c.x, 255.0f);
  Store(out, 1, c.y, 255.0f - black);
}

// The pictorial transform of (Y, E, S) with the flag already set in out.
void PictorialYES(HighlightDeviceData d, ColorPoint out, REAL Y, REAL E, REAL S) {
  // Since chromaSquared is the fourth power of the highlight's chroma, e works out as the chroma
  // ratio times the cube of the cosine of the hue angle. The highlight itself gives 1, half its
  // chroma 0.5, and equal chroma 60 degrees away 0.125.
  const REAL D = (E * E + S * S) * d->chromaSquared;
  REAL e = 0.0f;
  // A gray has E = S = 0 and keeps e = 0, which also avoids a division by zero.
  if (D != 0.0f) {
    const REAL p = d->E * E + d->S * S;
    e = std::max(0.0f, p * p * p / D);
  }
  // The highlight ink brings its own lightness, so that is taken off Y before the rest is given to
  // white. The min below keeps white and highlight within 1, so black is not negative before the
  // correction.
  const REAL x = Y - e * d->Y;
  Finish(d, out, std::min(1.0f - e, x), e);
}

void PictorialRGB(HighlightDeviceData d, ColorPoint out, REAL r, REAL g, REAL b) {
  // The scratch point belongs to the device data and TableTransform uses it too, so its contents
  // last only until the next transform on the same device.
  ColorPoint q = d->scratch;
  q->outOfGamut = false;
  DC::RGBFromRGB(d->control, r, g, b, 1.0f, q);
  // Assigned rather than merged, so that a flag left in out by an earlier colour does not survive.
  out->outOfGamut = q->outOfGamut;
  const REAL R = (*q)[0], G = (*q)[1], B = (*q)[2];
  PictorialYES(d, out, kRedWeight * R + kGreenWeight * G + kBlueWeight * B, (R - G) / 2.0f,
               (R + G) / 4.0f - B / 2.0f);
}

REAL ToRange(REAL v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

ImagerColor::HSV HSVFromRGB(REAL r, REAL g, REAL b) {
  r = ToRange(r), g = ToRange(g), b = ToRange(b);
  const REAL max = std::max(r, std::max(g, b)), min = std::min(r, std::min(g, b));
  const REAL v = max, s = max == 0.0f ? 0.0f : (max - min) / max;
  // A gray has no hue, and the divisions below would be by zero.
  if (max - min == 0.0f) return {0.0f, 0.0f, v};
  const REAL dr = (max - r) / (max - min), dg = (max - g) / (max - min), db = (max - b) / (max - min);
  REAL h = r == max ? db - dg : g == max ? 2.0f + dr - db : 4.0f + dg - dr;
  h /= 6.0f;
  // Reds that lean to blue come out negative: (1, 0, 0.5) gives -0.5 / 6, which wraps to about
  // 0.917.
  if (h < 0.0f) h += 1.0f;
  return {h, s, v};
}

ImagerColor::RGB RGBFromHSV(REAL h, REAL s, REAL v) {
  h = ToRange(h), s = ToRange(s), v = ToRange(v);
  if (s == 0.0f || v == 0.0f) return {v, v, v};
  INT i = INT(h * 6.0f);
  // The fraction is taken before i wraps, so h = 1 gives q = 0 in sector 0, the same red as h = 0.
  const REAL q = h * 6.0f - REAL(i);
  if (i >= 6) i = 0;
  const REAL p = v * (1.0f - s), w = v * (1.0f - s * q), t = v * (1.0f - s * (1.0f - q));
  switch (i) {
    case 0: return {v, t, p};
    case 1: return {w, v, p};
    case 2: return {p, v, t};
    case 3: return {p, w, v};
    case 4: return {t, p, v};
    default: return {v, p, w};
  }
}

// a + t (b - a) per coefficient, into into (NIL: a new record).
Gamut Blend(Gamut into, const GamutRep &a, const GamutRep &b, REAL t) {
  Gamut g = into != nullptr ? into : ZM::New<GamutRep>();
  for (INT i = 0; i < 9; i++) g->m[i] = (1.0f - t) * a.m[i] + t * b.m[i];
  return g;
}
Gamut CopyOf(Gamut into, const GamutRep &a) {
  Gamut g = into != nullptr ? into : ZM::New<GamutRep>();
  *g = a;
  return g;
}

// Picks the coefficients for amount a from three sets at the ascending thresholds a0, a1 and a2,
// blending between neighbours and holding the end sets outside them. A record passed as previous
// is overwritten and reused.
Gamut GamutInterpolate(Gamut previous, REAL a, REAL a0, const GamutRep &s0, REAL a1, const GamutRep &s1, REAL a2,
                       const GamutRep &s2) {
  // NIL stands for no correction, and ApplyGamutCorrection then returns its point unchanged.
  if (a <= a0) return IsZero(s0) ? nullptr : CopyOf(previous, s0);
  // Here a lies above a0 and at most at a1, so equal thresholds cannot lead to a division by zero;
  // the same holds for the next line.
  if (a <= a1) return Blend(previous, s0, s1, (a - a0) / (a1 - a0));
  if (a <= a2) return Blend(previous, s1, s2, (a - a1) / (a2 - a1));
  return CopyOf(previous, s2);  // also a NaN
}

}  // namespace

const GamutRep &GamutSetB() { return kSetB; }
const GamutRep &GamutSetD() { return kSetD; }

void StartTransforms() {
  // The CMYK space must be defined before listT is built, because the list takes its value.
  cmykSpace = ImagerColorPrivate::DefineProcessSpace(ImagerColor::NewColorOperatorCMYK(255), 5);
  listH = ImagerColorPrivate::SpaceList({ImagerColor::kHighlight, ImagerColor::kYES, ImagerColor::kRGB,
                                         ImagerColor::kY});
  listP = ImagerColorPrivate::SpaceList({ImagerColor::kHighlight, ImagerColor::kRGB, ImagerColor::kY});
  listT = ImagerColorPrivate::SpaceList({ImagerColor::kHighlight, cmykSpace, ImagerColor::kRGB, ImagerColor::kY});
  listG = ImagerColorPrivate::SpaceList({ImagerColor::kY});
}

namespace {
// The hue in sixths of a turn: yellow 1, green 2, cyan 3, blue 4, magenta 5, red 6. Orange (1,
// 0.5, 0) gives 1 - 0.5 / 1 = 0.5. Equal components have no hue and raise the error at the end.
REAL CalcHLHueRaw(REAL r, REAL g, REAL b) {
  if (r > g) {
    if (g > b) return 1.0f - (r - g) / (r - b);
    if (r > b) return 5.0f + (r - b) / (r - g);
    return 5.0f - (b - r) / (b - g);
  }
  if (r > b) return 1.0f + (g - r) / (g - b);
  if (g > b) return 3.0f - (g - b) / (g - r);
  if (b != r) return 3.0f + (b - g) / (b - r);
  ZM_RaiseUnnamedError();
}
}  // namespace

// Red's own formula gives 6, the same point of the hexcone as 0.
REAL CalcHLHue(REAL r, REAL g, REAL b) {
  const REAL h = CalcHLHueRaw(r, g, b);
  return h >= 6.0f ? h - 6.0f : h;
}

ImagerColor::ColorOperator NewColorOperatorHighlight(ImagerColor::Color highlight) {
  ImagerColor::Color entries[3] = {ImagerColor::ColorFromGray(0.0f), highlight, ImagerColor::ColorFromGray(1.0f)};
  return ImagerColor::NewColorOperatorMap(2, [&](INT i) { return entries[i]; });
}

void SetDataHighlight(HighlightDeviceData d, ImagerColor::Color highlight) {
  d->highlight = highlight;
  ImagerColor::OpConstantColor c = ImagerColor::NarrowToOpConstantColor(highlight);
  const ImagerColor::YES yes = ImagerColor::YESFromColor(c);
  d->Y = yes.y;
  d->E = yes.e;
  d->S = yes.s;
  const REAL c2 = yes.e * yes.e + yes.s * yes.s;
  // Despite the name this is the square of E * E + S * S, the scale PictorialYES needs for the
  // highlight itself to come out as exactly 1.
  d->chromaSquared = c2 * c2;
  const ImagerColor::RGB rgb = ImagerColor::RGBFromColor(c);
  // A highlight with a nonzero Y must not be gray, since CalcHLHue raises an error for equal
  // components.
  if (yes.y != 0.0f) {
    d->hue = CalcHLHue(rgb.r, rgb.g, rgb.b);
    d->bufferOperator = NewColorOperatorHighlight(highlight);
    d->swap = false;
  } else {
    // A negative hue marks a highlight without lightness; GetColorTransform then offers only the
    // intensity space.
    d->hue = -1.0f;
    d->bufferOperator = nullptr;
    d->swap = true;
  }
  d->transform = nullptr;  // the choice of transform follows the hue
}

ColorTransform GetColorTransform(HighlightDeviceData d, ImagerColor::ColorOperator op, INT hint) {
  INT rendering = d->rendering;
  // Rendering 3 needs a lookup table and falls back to 0 without one. This changes the local
  // choice only, not d->rendering.
  if ((rendering == 3 && d->lookupTable == nullptr) || d->hue < 0.0f) rendering = 0;
  ImagerColor::ColorSpaceList list = rendering == 3 ? listT
                                     : rendering == 0 ? (d->hue < 0.0f ? listG : listH)
                                                      : listP;
  const ImagerColor::ColorSpace space = ImagerColorPrivate::ChooseColorSpace(op, list);
  const INT stamp = d->control != nullptr ? d->control->stamp : 0;
  ColorTransform t = d->transform;
  // The cached transform is reused while the space and the control's stamp match, and the hint too
  // for renderings above 3. The rendering is not compared, so whoever changes it must clear
  // d->transform.
  if (t != nullptr && t->domain == space && d->notedStamp == stamp && (rendering <= 3 || hint == d->hint)) return t;
  t = ZM::New<ImagerColorPrivate::ColorTransformRep>();
  t->domain = space;
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(space != ImagerColor::kY ? 2 : 1, 255.0f);
  t->data = d;
  if (space == ImagerColor::kHighlight) t->proc = &HighlightTransform;
  else if (space == ImagerColor::kY) t->proc = &IntensityTransform;
  else if (space == ImagerColor::kYES) t->proc = &PictorialTransform;
  else if (space == cmykSpace) t->proc = &TableTransform;
  else if (space == ImagerColor::kRGB) {
    // Only RGB input depends on the rendering; the other spaces each have one procedure.
    switch (rendering) {
      case 0: t->proc = &PictorialTransform; break;
      case 1: t->proc = &PresentationTransform; break;
      case 2: t->proc = &HueShiftTransform; break;
      case 3: t->proc = &TableTransform; break;
      default: t->proc = hint == 1 ? &PresentationTransform : &PictorialTransform; break;
    }
  } else {
    ZM_RaiseUnnamedError();
  }
  d->transform = t;
  d->notedStamp = stamp;
  if (rendering > 3) d->hint = hint;
  return t;
}

void HighlightTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  HighlightDeviceData d = DataOfTransform(self);
  if (in->count < 2 || out->count < 2) ZM_RaiseBoundsFault();
  const REAL a = (*in)[0], b = (*in)[1];
  // The sum a + b is all that is not black, so the table bends the black amount while the
  // highlight b stays linear. If the lookup gives 0.75, black is 63.75; nothing is rounded here,
  // unlike in Store.
  const REAL L = DC::LookupReal(d->control != nullptr ? d->control->table[DC::kBlackOrGray] : nullptr, a + b);
  const REAL black0 = (1.0f - L) * 255.0f, black = std::min(std::max(black0, 0.0f), 255.0f);
  const REAL high0 = b * 255.0f, high = std::min(std::max(high0, 0.0f), 255.0f - black);
  (*out)[0] = black;
  (*out)[1] = high;
  out->outOfGamut = black != black0 || high != high0;
}

void IntensityTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  HighlightDeviceData d = DataOfTransform(self);
  if (in->count < 1) ZM_RaiseBoundsFault();
  DC::KFromY(d->control, (*in)[0], 255.0f, out);
}

void PictorialTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  HighlightDeviceData d = DataOfTransform(self);
  if (self->domain == ImagerColor::kYES) {
    if (in->count < 3) ZM_RaiseBoundsFault();
    // PictorialYES only adds to the flag, so it starts clear; the RGB path gets its starting value
    // in PictorialRGB.
    out->outOfGamut = false;
    return PictorialYES(d, out, (*in)[0], (*in)[1], (*in)[2]);
  }
  if (in->count < 3) ZM_RaiseBoundsFault();
  PictorialRGB(d, out, (*in)[0], (*in)[1], (*in)[2]);
}

void PresentationTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  HighlightDeviceData d = DataOfTransform(self);
  if (self->domain != ImagerColor::kRGB) ZM_RaiseUnnamedError();
  if (in->count < 3) ZM_RaiseBoundsFault();
  out->outOfGamut = false;
  const REAL r = (*in)[0], g = (*in)[1], b = (*in)[2];
  // Grays take black ink alone and skip the gamut correction. An out point with a single component
  // is accepted on this path.
  if (r == g && g == b) {
    Store(out, 0, 1.0f - r, 255.0f);
    if (out->count > 1) (*out)[1] = 0.0f;
    return;
  }
  const REAL u = d->hue;
  REAL f, dist, m;
  // These are the cases of CalcHLHueRaw multiplied by f, the largest less the smallest component,
  // so no division is needed. dist is the hue distance from the highlight times f, and m is the
  // smallest component.
  if (r > g) {
    if (g > b) f = r - b, dist = (1.0f - u) * f - r + g, m = b;
    else if (r > b) f = r - g, dist = (5.0f - u) * f + r - b, m = g;
    else f = b - g, dist = (5.0f - u) * f - b + r, m = g;
  } else if (r > b) {
    f = g - b, dist = (1.0f - u) * f + g - r, m = b;
  } else if (g > b) {
    f = g - r, dist = (3.0f - u) * f - g + b, m = r;
  } else {
    f = b - r, dist = (3.0f - u) * f + b - g, m = r;
  }
  // Wraps to a forward distance between 0 and 6f, a full turn.
  if (dist < 0.0f) dist += 6.0f * f;
  constexpr REAL k = 0.65f;
  REAL x, h;
  // Over the first third of the turn highlight falls from f to 0.35f while white grows; over the
  // second it stays at 0.35f while white falls back to m; over the last it climbs back to f. With
  // a red highlight (hue 0), pure green has dist = 2 and gives white 0.65, highlight 0.35 and no
  // black; blue has dist = 4 and gives black 0.65 instead of the white.
  if (dist < 2.0f * f) {
    h = f - k * dist / 2.0f;
    x = f - h + m;
  } else if (dist < 4.0f * f) {
    x = k * (2.0f * f - dist / 2.0f) + m;
    h = (1.0f - k) * f;
  } else {
    x = m;
    h = (1.0f - 3.0f * k) * f + k * dist / 2.0f;
  }
  Finish(d, out, x, h);
}

void HueShiftTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  HighlightDeviceData d = DataOfTransform(self);
  if (in->count < 3) ZM_RaiseBoundsFault();
  const ImagerColor::HSV hsv = HSVFromRGB((*in)[0], (*in)[1], (*in)[2]);
  const ImagerColor::HSV hh = ImagerColor::HSVFromColor(ImagerColor::NarrowToOpConstantColor(d->highlight));
  // Only the hue is replaced, so grays stay gray, and pure green under a pure red highlight is
  // treated as pure red.
  const ImagerColor::RGB rgb = RGBFromHSV(hh.h, hsv.s, hsv.v);
  PictorialRGB(d, out, rgb.r, rgb.g, rgb.b);
}

void TableTransform(ColorTransform self, ColorPoint in, ColorPoint out) {
  HighlightDeviceData d = DataOfTransform(self);
  if (d->lookupTable == nullptr) ZM_RaiseUnnamedError();
  ColorPoint q = d->scratch;
  q->outOfGamut = false;
  if (self->domain == ImagerColor::kRGB) {
    if (in->count < 3) ZM_RaiseBoundsFault();
    DC::RGBFromRGB(d->control, (*in)[0], (*in)[1], (*in)[2], 63.0f, q);
  } else {
    if (in->count < 4) ZM_RaiseBoundsFault();
    // The CMYK space was defined with a maximum of 255, hence the division; 63 is the top index on
    // each axis of the table.
    DC::RGBFromCMYK(d->control, (*in)[0] / 255.0f, (*in)[1] / 255.0f, (*in)[2] / 255.0f, (*in)[3] / 255.0f, 63.0f,
                    q);
  }
  INT index[3];
  for (INT c = 0; c < 3; c++) {
    const REAL v = std::floor((*q)[c] + 0.5f);
    // The negated test also sends a NaN to 0, before the conversion to INT could see it.
    index[c] = !(v >= 1.0f) ? 0 : v > 63.0f ? 63 : INT(v);
  }
  // Six bits per axis, red highest: indices (1, 2, 3) select entry 4096 + 128 + 3 = 4227.
  const uint16_t e = d->lookupTable->entry[index[0] * 4096 + index[1] * 64 + index[2]];
  // The low byte is black, the high byte highlight. An entry 0xC850 holds black 80 and highlight
  // 200, which is cut to 175 and flagged.
  const REAL black = REAL(e & 0xFF), high0 = REAL(e >> 8), high = std::min(high0, 255.0f - black);
  if (out->count < 2) ZM_RaiseBoundsFault();
  (*out)[0] = black;
  (*out)[1] = high;
  out->outOfGamut = q->outOfGamut || high != high0;
}

// Bends the white part x and highlight part y by a polynomial in both. With y = 0 every term of y1
// vanishes, so a gray never gains highlight. The result is not clamped; Finish leaves that to
// Store.
Pair ApplyGamutCorrection(Gamut g, REAL x, REAL y) {
  if (g == nullptr) return {x, y};
  const REAL *m = g->m;
  const REAL d = 1.0f - x, q = d - y, f = y * q, gg = x * f, h = (m[8] * y - m[7] * x) * x * y,
             l = f * (d - 2.0f * y);
  // h is taken from y and added to x, so it trades highlight for white without changing black.
  // With set B, x = 0.25 and y = 0.5 become about 0.169 and 0.521.
  const REAL y1 = y + m[6] * f + m[0] * l + m[1] * l * (d - 4.0f * y) * (d - 1.25f * y) + m[4] * gg + m[5] * x * l - h;
  const REAL x1 = x + m[2] * x * q + m[3] * gg + h;
  return {x1, y1};
}

}  // namespace ImagerHighlightContextPrivate

namespace ImagerHighlightContextBackdoor {

using namespace ImagerHighlightContextPrivate;

void DeviceSetColorGamutCorrection(ImagerDevice::Device device, INT kind, REAL amount) {
  HighlightDeviceData d = DataOf(device);
  if (d == nullptr || (kind == d->gamutKind && amount == d->gamutAmount)) return;
  d->gamutKind = kind;
  d->gamutAmount = amount;
  // An amount of 72.5 lies halfway from 60 to 85 and gives half of set B; above 106 set D applies
  // whole.
  if (kind == 5) d->gamut = GamutInterpolate(d->gamut, amount, 60.0f, kZero, 85.0f, kSetB, 106.0f, kSetD);
  else if (kind == 1) d->gamut = GamutInterpolate(d->gamut, amount, 1000.0f, kZero, 1000.0f, kZero, 1000.0f, kZero);
  else d->gamut = nullptr;
  d->transform = nullptr;
}

}  // namespace ImagerHighlightContextBackdoor
