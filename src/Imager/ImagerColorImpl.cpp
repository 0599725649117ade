// Colour models: the gray models, maps and build maps, linear RGB with its HSV
// conversions, the named solid colours, stipples and the narrowing of colours.

#include "ImagerColor.h"

#include <cmath>

#include "CardTab.h"
#include "ImagerColorPrivate.h"
#include "ImagerError.h"
#include "ImagerTestProbe.h"
#include "Real.h"
#include "RealFns.h"
#include "RefTab.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace ImagerColor {
namespace {

using namespace ImagerColorPrivate;
using ImagerError::ErrorCode;

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// The count is raised to at least 1, so an empty map or encoding still asks for room for one
// element. Passing TypeOf<T> gives the allocator the element type, which matters here because the
// vectors made with this helper hold references (Color, SampleEncoding).
template <class T>
T *NewVector(INT n) {
  return static_cast<T *>(ZM_NewObject(sizeof(T) * size_t(n > 0 ? n : 1), ZM::TypeOf<T>()));
}

// Builds the common shell of an operator colour; the callers fill pixel[0] to pixel[n - 1]
// afterwards. The samples are plain numbers that hold no references, hence the untraced
// allocation, again with room for at least one.
OpConstantColor NewOpColor(ColorOperator op, INT n) {
  OpConstantColor c = ZM::New<OpConstantColorRep>();
  c->tag = ColorTag::constant;
  c->ctag = ConstantTag::op;
  c->colorOperator = op;
  c->n = n;
  c->pixel = ZM::NewUntraced<REAL>(size_t(n > 0 ? n : 1));
  return c;
}

// A special colour has no operator of its own. NarrowToOpConstantColor reaches something
// computable by following substitute, so a null substitute makes every conversion that narrows
// this colour raise noSubstituteColor.
SpecialColor NewSpecialColor(Atom::ATOM type, ROPE name, REF data, ConstantColor substitute) {
  SpecialColor c = ZM::New<SpecialColorRep>();
  c->tag = ColorTag::constant;
  c->ctag = ConstantTag::special;
  c->type = type;
  c->name = name;
  c->data = data;
  c->substitute = substitute;
  return c;
}

// Clamps before scaling, so the result stays within 0 to max: with max 1000, 0.25 gives 250 and
// 1.5 gives 1000. A NaN fails both comparisons and goes on into Real::Round.
REAL SampleFromReal(REAL x, REAL max) {
  REAL c = x <= 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  return REAL(Real::Round(c * max));
}

// NaN fails both comparisons and is returned unchanged, so callers cannot rely on this to turn a
// bad number into one from 0 to 1.
REAL Clamp01(REAL v) { return v <= 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// The models scale samples by 1 / (b - a): a pair whose difference is 0 or
// not a number gives every sample NaN or an infinity, so no operator is made
// of it.  The error names the model and the parameters.
[[noreturn]] void RefuseModel(ColorOperatorClass class_, ROPE what) {
  ZM::Raise(ImagerError::Error,
            ImagerError::ErrorDesc{ErrorCode::illegalArguments, Rope::Cat(class_->name, R(": "), what),
                                   List::PutAssoc(A("name"), class_->name, nullptr)});
  // Tells the compiler that control cannot get past the raise, as noreturn promises; ZM::Raise
  // must therefore not come back here.
  __builtin_unreachable();
}

// Tests the difference, not the two values, because the difference is what the apply procedures
// divide by. A NaN passes the first half of the test but fails isfinite, as does a difference that
// overflows to infinity. A single divisor such as sRange is checked by passing 0 for a.
void CheckScale(ColorOperatorClass class_, REAL a, REAL b, const char *what) {
  const REAL d = b - a;
  if (d != 0.0f && std::isfinite(d)) return;
  RefuseModel(class_, Rope::Cat(R("degenerate "), R(what)));
}

// Gray models have one channel, so the encoding is a one-element vector around the sample table.
// When MakeSampleEncoding yields null the operator carries a null encoding, and TableStructure
// turns that back into a null structure when the operator is described.
PixelEncoding GrayEncoding(INT n, PixelProc table) {
  SampleEncoding se = MakeSampleEncoding(n, table);
  if (se == nullptr) return nullptr;
  PixelEncoding pe = ZM::New<PixelEncodingRep>(PixelEncodingRep{1, NewVector<SampleEncoding>(1)});
  pe->channel[0] = se;
  return pe;
}

Structure TableStructure(PixelEncoding pe) {
  return pe == nullptr ? nullptr : StructureFromSampleEncoding(pe->channel[0]);
}

// Gray models.

struct GrayData {
  // Shared by the three gray classes. The linear and visual models store 0 in dBlack, so
  // GrayDataEqual can compare the field for all three; the density model is the one that scales by
  // it.
  REAL sWhite, sBlack, dBlack;
  PixelEncoding encoding;
  static constexpr const char *kTypeString = "ImagerColor.GrayData";
};

ColorOperatorClass grayLinearClass, grayDensityClass, grayVisualClass;
ColorOperator sharedGray;

PixelEncoding GrayGetPixelEncoding(ColorOperator op) { return static_cast<GrayData *>(op->data)->encoding; }

BOOL GrayDataEqual(REF a, REF b) {
  GrayData *x = static_cast<GrayData *>(a), *y = static_cast<GrayData *>(b);
  return x->sWhite == y->sWhite && x->sBlack == y->sBlack && x->dBlack == y->dBlack &&
         PixelEncodingEqual(x->encoding, y->encoding);
}

// Common constructor of the gray models, called by the public ones once the classes exist. The
// scale is checked before anything is allocated, and the operator is achromatic with one sample
// per pixel and no hints.
ColorOperator NewGray(ColorOperatorClass class_, REAL sWhite, REAL sBlack, REAL dBlack, INT n, PixelProc table) {
  CheckScale(class_, sWhite, sBlack, "sWhite and sBlack");
  GrayData *d = ZM::New<GrayData>(GrayData{sWhite, sBlack, dBlack, GrayEncoding(n, table)});
  return NewColorOperator(false, 1, class_, d, nullptr);
}

// The create procedures read the argument structure that the matching CreateData procedure writes,
// so element order and count must change on both sides together: three elements for linear and
// visual, four for density, which puts dBlack before the table.
ColorOperator GrayLinearCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 3);
  const REAL sWhite = SGetReal(args, 0), sBlack = SGetReal(args, 1);
  Structure table = SGetStructure(args, 2);
  return NewColorOperatorGrayLinear(sWhite, sBlack, SSize(table), [&](INT i) { return SGetReal(table, i); });
}
ColorOperator GrayVisualCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 3);
  const REAL sWhite = SGetReal(args, 0), sBlack = SGetReal(args, 1);
  Structure table = SGetStructure(args, 2);
  return NewColorOperatorGrayVisual(sWhite, sBlack, SSize(table), [&](INT i) { return SGetReal(table, i); });
}
ColorOperator GrayDensityCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 4);
  const REAL sWhite = SGetReal(args, 0), sBlack = SGetReal(args, 1), dBlack = SGetReal(args, 2);
  Structure table = SGetStructure(args, 3);
  return NewColorOperatorGrayDensity(sWhite, sBlack, dBlack, SSize(table),
                                     [&](INT i) { return SGetReal(table, i); });
}

Structure GrayCreateData(ColorOperator op) {
  GrayData *d = static_cast<GrayData *>(op->data);
  return StructureFromElements(
      {RealElement(d->sWhite), RealElement(d->sBlack), StructureElement(TableStructure(d->encoding))});
}
Structure GrayDensityCreateData(ColorOperator op) {
  GrayData *d = static_cast<GrayData *>(op->data);
  return StructureFromElements({RealElement(d->sWhite), RealElement(d->sBlack), RealElement(d->dBlack),
                                StructureElement(TableStructure(d->encoding))});
}

void GrayLinearApply(ColorOperator op, PixelProc pixelIn, ColorSpace, ColorPoint out) {
  GrayData *d = static_cast<GrayData *>(op->data);
  // f is the fraction of the way from white to black, so the result runs the other way. With
  // sWhite 0 and sBlack 1000, sample 250 gives f = 0.25 and intensity 0.75; samples beyond either
  // end stick at 1 or 0. The division relies on the check in NewGray.
  const REAL f = (pixelIn(0) - d->sWhite) / (d->sBlack - d->sWhite);
  (*out)[0] = f <= 0.0f ? 1.0f : f >= 1.0f ? 0.0f : 1.0f - f;
}

// Density d gives the reflectance 10^-d: the white sample is intensity 1.
void GrayDensityApply(ColorOperator op, PixelProc pixelIn, ColorSpace, ColorPoint out) {
  GrayData *d = static_cast<GrayData *>(op->data);
  // The sample is first turned into a share of dBlack. With sWhite 0, sBlack 1000 and dBlack 2,
  // sample 500 is density 1 and gives intensity 0.1. A sample on the far side of white has
  // negative density, whose power exceeds 1, hence the clamp.
  const REAL density = (pixelIn(0) - d->sWhite) / (d->sBlack - d->sWhite) * d->dBlack;
  (*out)[0] = Clamp01(RealFns::Power(10.0f, -density));
}

void GrayVisualApply(ColorOperator op, PixelProc pixelIn, ColorSpace, ColorPoint out) {
  GrayData *d = static_cast<GrayData *>(op->data);
  // l is lightness on a 0 to 1 scale, the CIE L* divided by 100, which is why the constants below
  // are a hundredth of the familiar 903.3, 16 and 116. The linear and cubic branches meet at 0.08,
  // both giving about 0.008856. Lightness 0.5 gives (0.66 / 1.16) cubed, about 0.184.
  const REAL l = (pixelIn(0) - d->sBlack) / (d->sWhite - d->sBlack);
  REAL y;
  if (l <= 0.08f) {
    y = l / 9.033f;
  } else {
    const REAL t = (l + 0.16f) / 1.16f;
    y = t * t * t;
  }
  (*out)[0] = Clamp01(y);
}

// Maps.

struct MapData {
  INT n;
  Color *colors;
  static constexpr const char *kTypeString = "ImagerColor.MapData";
};

ColorOperatorClass mapClass;
StructureClass mapDataClass;
CardTab::Ref mapClasses;
RefTab::Ref buildMapClasses;

// These two callbacks let a MapData serve directly as the argument structure of its operator:
// MapCreateData hands out op->data itself instead of a copied list. Code holding that structure
// therefore reads the live colours, and the index check in MapDataGet is what guards the vector.
INT MapDataSize(Structure s) { return static_cast<MapData *>(s->data)->n; }
Element MapDataGet(Structure s, INT i) {
  MapData *d = static_cast<MapData *>(s->data);
  if (i < 0 || i >= d->n) ZM_RaiseBoundsFault();
  return ColorElement(d->colors[i]);
}

// A map of no colours selects nothing: refused by name like the models whose
// scale is degenerate, not left to fail in the arithmetic.
ColorOperator MapCreate(ColorOperatorClass class_, Structure args) {
  const INT n = SSize(args);
  if (n < 1) RefuseModel(class_, R("empty map"));
  // The operator constructor takes the highest sample value, not the count, hence n - 1. The check
  // in the callback matters because MapDataEqual later casts the stored colours to ConstantColor
  // without looking at their tags.
  return NewColorOperatorMap(n - 1, [&](INT i) -> Color {
    Color c = SGetColor(args, i);
    if (c == nullptr || c->tag != ColorTag::constant)
      ImagerError::RaiseError(ErrorCode::wrongType, "Wrong type (expected ConstantColor)",
                              List::PutAssoc(A("Color"), c, nullptr));
    return c;
  });
}
Structure MapCreateData(ColorOperator op) { return MakeStructure(mapDataClass, op->data); }
PixelEncoding NoEncoding(ColorOperator) { return nullptr; }

void MapApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  MapData *d = static_cast<MapData *>(op->data);
  const REAL v = pixelIn(0);
  REAL c = v < 0.0f ? 0.0f : v > REAL(d->n - 1) ? REAL(d->n - 1) : v;  // NaN reaches the rounding
  // Rounds to the nearest entry after clamping: in a map of four colours, sample 1.6 selects entry
  // 2 and sample 9 selects entry 3. The index is clamped a second time, as an integer, so the
  // vector is not indexed out of range whatever the rounding returns.
  INT k = Real::Round(c);
  k = k < 0 ? 0 : k > d->n - 1 ? d->n - 1 : k;
  OpConstantColor o = NarrowToOpConstantColor(d->colors[k]);
  // If the entry's own model supports the requested space, the colour is transformed directly.
  // Otherwise RGB and intensity are still reached by conversion, which a mixed map needs: a gray
  // entry asked for kRGB has a class that offers kY, and RGBFromColor spreads that one value over
  // the three components.
  if (SpaceIn(space, o->colorOperator->class_->supportedOutputs)) {
    ColorPoint p = TransformConstantColor(o, space);
    // Copies no more than both points hold, so a difference in component count cannot run past
    // either one.
    for (INT i = 0; i < p->count && i < out->count; i++) (*out)[i] = (*p)[i];
    DestroyColorPoint(p);
  } else if (space == kRGB) {
    RGB rgb = RGBFromColor(o);
    (*out)[0] = rgb.r;
    (*out)[1] = rgb.g;
    (*out)[2] = rgb.b;
  } else if (space == kY) {
    (*out)[0] = IntensityFromColor(o);
  } else {
    ZM_RaiseUnnamedError();
  }
}

BOOL MapDataEqual(REF a, REF b) {
  if (a == b) return true;
  MapData *x = static_cast<MapData *>(a), *y = static_cast<MapData *>(b);
  // Sizes are compared first because the loop indexes both vectors up to x->n. The shortcut above
  // it settles the case of one and the same data record.
  if (x->n != y->n) return false;
  for (INT i = 0; i < x->n; i++)
    if (!ConstantColorsEqual(static_cast<ConstantColor>(x->colors[i]), static_cast<ConstantColor>(y->colors[i])))
      return false;
  return true;
}

// The table maps an incoming sample to a sample of base, so a build map is a lookup placed in
// front of another operator. Comparison takes base by reference and the table by content.
struct BuildMapData {
  SampleEncoding table;
  ColorOperator base;
  static constexpr const char *kTypeString = "ImagerColor.BuildMapData";
};

ColorOperator BuildMapCreate(ColorOperatorClass class_, Structure args) {
  SCheckSize(args, 2);
  Structure v = SGetStructure(args, 0);
  ColorOperator base = SGetColorOperator(args, 1);
  const INT n = SSize(v);
  if (n < 1) RefuseModel(class_, R("empty map"));
  return NewColorOperatorBuildMap(base, n - 1, [&](INT i) { return SGetReal(v, i); });
}
Structure BuildMapCreateData(ColorOperator op) {
  BuildMapData *d = static_cast<BuildMapData *>(op->data);
  Structure entries = StructureFromElementGenerator([&](ElementSink sink) {
    for (INT i = 0; i < d->table->n; i++) sink(RealElement(d->table->entry[i]));
  });
  return StructureFromElements({StructureElement(entries), ColorOperatorElement(d->base)});
}
void BuildMapApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  BuildMapData *d = static_cast<BuildMapData *>(op->data);
  const INT last = d->table->n - 1;
  const REAL v = pixelIn(0);
  REAL c = v < 0.0f ? 0.0f : v > REAL(last) ? REAL(last) : v;
  INT k = Real::Round(c);
  k = k < 0 ? 0 : k > last ? last : k;
  // The apply procedures take samples that are already decoded; none of them consults its own
  // encoding. Here the sample for base comes out of the table, so base's encoding has to be
  // applied at this point or it would be skipped altogether.
  const REAL sample = ApplyPixelEncoding(GetPixelEncoding(d->base), 0, d->table->entry[k]);
  d->base->class_->apply(
      d->base,
      [&](INT i) {
        // Base is given a pixel with one sample. A base model that reads a second one, such as
        // RGB, ends in a bounds fault here instead of reading a made-up value.
        if (i != 0) ZM_RaiseBoundsFault();
        return sample;
      },
      space, out);
}
BOOL BuildMapDataEqual(REF a, REF b) {
  BuildMapData *x = static_cast<BuildMapData *>(a), *y = static_cast<BuildMapData *>(b);
  return x->base == y->base && SampleEncodingEqual(x->table, y->table);
}

// RGB.

struct RGBData {
  REAL sWhite, sBlack;
  PixelEncoding encoding;
  static constexpr const char *kTypeString = "ImagerColor.RGBData";
};

ColorOperatorClass rgbClass;
ColorOperator sharedRGB;

ColorOperator RGBCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 4);
  const REAL sWhite = SGetReal(args, 0), sBlack = SGetReal(args, 1);
  PixelEncoding encoding = PixelEncodingFromStructure(SGetOptionalStructure(args, 2, 3));
  Structure hints = SGetStructure(args, 3);
  return NewColorOperatorRGB(sWhite, sBlack, encoding, hints);
}
Structure RGBCreateData(ColorOperator op) {
  RGBData *d = static_cast<RGBData *>(op->data);
  // A missing encoding is written as the integer 0 to keep the element count at four; RGBCreate
  // reads that position with SGetOptionalStructure and checks the count first.
  Element enc = d->encoding == nullptr ? IntElement(0) : StructureElement(StructureFromPixelEncoding(d->encoding));
  Element hints = op->hints == nullptr ? IntElement(0) : StructureElement(op->hints);
  return StructureFromElements({RealElement(d->sWhite), RealElement(d->sBlack), enc, hints});
}
PixelEncoding RGBGetPixelEncoding(ColorOperator op) { return static_cast<RGBData *>(op->data)->encoding; }
void RGBApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  RGBData *d = static_cast<RGBData *>(op->data);
  // Here sBlack maps to 0 and sWhite to 1: with 255 and 0, sample 51 becomes 0.2. RGB results are
  // passed on unclamped, so samples outside the range give components outside 0 to 1, while the
  // weighted intensity is clamped.
  const REAL scale = 1.0f / (d->sWhite - d->sBlack);
  REAL c[3];
  for (INT i = 0; i < 3; i++) c[i] = (pixelIn(i) - d->sBlack) * scale;
  if (space == kRGB) {
    for (INT i = 0; i < 3; i++) (*out)[i] = c[i];
  } else if (space == kY) {
    (*out)[0] = Clamp01(0.253f * c[0] + 0.684f * c[1] + 0.063f * c[2]);
  } else {
    ZM_RaiseUnnamedError();
  }
}
BOOL RGBDataEqual(REF a, REF b) {
  RGBData *x = static_cast<RGBData *>(a), *y = static_cast<RGBData *>(b);
  return x->sWhite == y->sWhite && x->sBlack == y->sBlack && PixelEncodingEqual(x->encoding, y->encoding);
}

// Compatibility classes.

ColorOperator ResearchRGBCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 1);
  // An old name for the ordinary linear RGB model with black at 0 and neither encoding nor hints.
  // The result belongs to rgbClass, so it is compared, applied and described as such.
  return NewColorOperatorRGB(SGetReal(args, 0), 0.0f, nullptr, nullptr);
}
ColorOperator AddHintsCreate(ColorOperatorClass class_, Structure args) {
  SCheckSize(args, 2);
  ColorOperator base = SGetColorOperator(args, 0);
  Structure hints = SGetStructure(args, 1);
  // Reuses the base operator's class and data and changes just the hints, so the new operator
  // computes the same colours. It is built before the warning is signalled, so a handler that lets
  // execution resume gets a finished operator back.
  ColorOperator op =
      NewColorOperator(base->chromatic, base->samplesPerPixelIn, base->class_, base->data, SMergeProp(hints, base->hints));
  ZM::RaiseSignal(ImagerError::Warning,
                  ImagerError::ErrorDesc{ErrorCode::obsoleteConstruct, R("Obsolete color model operator"),
                                         List::PutAssoc(A("name"), class_->name, nullptr)});
  return op;
}

// Matrices.

Matrix3 yesMatrix = {{0.253f, 0.684f, 0.063f, 0.5f, -0.5f, 0.0f, 0.25f, 0.25f, -0.5f}};
Matrix3 xyzToRGB = {{2.944f, -1.461f, -0.457f, -1.095f, 2.026f, 0.036f, 0.078f, -0.272f, 1.452f}};
// Filled in by Start from the two matrices above; before that they are all zero. Code outside this
// namespace gets them through GetColorMatrix, which makes sure Start has run.
Matrix3 yesInverse, rgbToXYZ;

struct Vec3 {
  REAL v[3];
};
Vec3 Apply3(const Matrix3 &a, REAL x, REAL y, REAL z) {
  const REAL *m = a.m;
  return {{m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z}};
}
void Apply3To(const Matrix3 &a, REAL x, REAL y, REAL z, ColorPoint out) {
  Vec3 r = Apply3(a, x, y, z);
  for (INT i = 0; i < 3; i++) (*out)[i] = r.v[i];
}

// YES and CIELAB share their class data.

struct YESData {
  // The first sample is scaled by sWhite and sBlack, the other two by their distance from sNeutral
  // divided by sRange. Those two are signed quantities, so sNeutral stands for 0 and a sample
  // below it gives a negative value for a positive sRange.
  REAL sWhite, sBlack, sNeutral, sRange;
  PixelEncoding encoding;
  static constexpr const char *kTypeString = "ImagerColor.YESData";
};

ColorOperatorClass yesClass, cielabClass;
ColorOperator sharedYES, sharedCIELAB;
ColorSpaceList cielabPreferences, rgbPreferences;

ColorOperator YESCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 6);
  const REAL w = SGetReal(args, 0), k = SGetReal(args, 1), n = SGetReal(args, 2), r = SGetReal(args, 3);
  PixelEncoding encoding = PixelEncodingFromStructure(SGetOptionalStructure(args, 4, 3));
  return NewColorOperatorYES(w, k, n, r, encoding, SGetStructure(args, 5));
}
ColorOperator CIELABCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 6);
  const REAL w = SGetReal(args, 0), k = SGetReal(args, 1), n = SGetReal(args, 2), r = SGetReal(args, 3);
  PixelEncoding encoding = PixelEncodingFromStructure(SGetOptionalStructure(args, 4, 3));
  return NewColorOperatorCIELAB(w, k, n, r, encoding, SGetStructure(args, 5));
}
Element EncodingElement(PixelEncoding pe) {
  return pe == nullptr ? IntElement(0) : StructureElement(StructureFromPixelEncoding(pe));
}
Element HintsElement(Structure hints) { return hints == nullptr ? IntElement(0) : StructureElement(hints); }
Structure YESCreateData(ColorOperator op) {
  YESData *d = static_cast<YESData *>(op->data);
  return StructureFromElements({RealElement(d->sWhite), RealElement(d->sBlack), RealElement(d->sNeutral),
                                RealElement(d->sRange), EncodingElement(d->encoding), HintsElement(op->hints)});
}
PixelEncoding YESGetPixelEncoding(ColorOperator op) { return static_cast<YESData *>(op->data)->encoding; }
BOOL YESDataEqual(REF a, REF b) {
  YESData *x = static_cast<YESData *>(a), *y = static_cast<YESData *>(b);
  return x->sWhite == y->sWhite && x->sBlack == y->sBlack && x->sNeutral == y->sNeutral &&
         x->sRange == y->sRange && PixelEncodingEqual(x->encoding, y->encoding);
}

void YESApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  YESData *d = static_cast<YESData *>(op->data);
  // Intensity depends on the first sample alone, so a kY request returns before the other two
  // samples are fetched. With the shared operator (1000, 0, 1000, 2000), the pixel 1000, 1000,
  // 1000 gives 1, 0, 0, which the inverse matrix turns into RGB white.
  const REAL y = (pixelIn(0) - d->sBlack) / (d->sWhite - d->sBlack);
  if (space == kY) {
    (*out)[0] = y;
    return;
  }
  const REAL e = (pixelIn(1) - d->sNeutral) / d->sRange;
  const REAL s = (pixelIn(2) - d->sNeutral) / d->sRange;
  if (space == kYES) {
    (*out)[0] = y;
    (*out)[1] = e;
    (*out)[2] = s;
  } else if (space == kRGB) {
    Apply3To(yesInverse, y, e, s, out);
  } else {
    ZM_RaiseUnnamedError();
  }
}

// The CIE lightness function and, in LabG, its inverse. Each has a cube part and a straight part
// near black, and the two thresholds correspond: LabF(0.008856) is about 0.2069. They have to be
// changed together, or colours would not survive a conversion there and back.
REAL LabF(REAL t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }
REAL LabG(REAL t) { return t > 0.20689289f ? t * t * t : (t - 16.0f / 116.0f) / 7.787f; }

void CIELABApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  YESData *d = static_cast<YESData *>(op->data);
  const REAL l = Clamp01((pixelIn(0) - d->sBlack) / (d->sWhite - d->sBlack));
  if (space == kCIELAB) {
    (*out)[0] = 100.0f * l;
    (*out)[1] = (pixelIn(1) - d->sNeutral) / d->sRange;
    (*out)[2] = (pixelIn(2) - d->sNeutral) / d->sRange;
    return;
  }
  // Equals (L + 16) / 116 with L divided by 100. The shared operator's pixel 1000, 500, 500 gives
  // fy = 1, so x, y, z are 0.964, 1 and 0.824; the matrix takes that white point to RGB 1, 1, 1
  // within about 0.001. The same two factors must be used in CIELABFromColor.
  const REAL fy = (l + 0.16f) / 1.16f;
  const REAL y = LabG(fy);
  if (space == kY) {
    (*out)[0] = y;
  } else if (space == kRGB) {
    const REAL a = (pixelIn(1) - d->sNeutral) / d->sRange;
    const REAL b = (pixelIn(2) - d->sNeutral) / d->sRange;
    const REAL x = 0.964f * LabG(fy + a / 500.0f);
    const REAL z = 0.824f * LabG(fy - b / 200.0f);
    Apply3To(xyzToRGB, x, y, z, out);
  } else {
    ZM_RaiseUnnamedError();
  }
}

// Highlight.

struct HighlightData {
  REAL sWhite, sBlack;
  PixelEncoding encoding;
  ConstantColor baseColor;
  // The RGB and intensity of both colours are worked out once in NewColorOperatorHighlight.
  // HighlightApply runs per pixel and then needs just a weighted sum, but the cached values must
  // stay in step with baseColor and highlightColor.
  RGB baseRGB;
  REAL baseY;
  ConstantColor highlightColor;
  RGB highlightRGB;
  REAL highlightY;
  static constexpr const char *kTypeString = "ImagerColor.HighlightData";
};

ColorOperatorClass highlightClass, highlightOtherClass;

ConstantColor HighlightArgColor(Structure args, INT i) {
  Color c = SGetColor(args, i);
  if (c == nullptr || c->tag != ColorTag::constant)
    ImagerError::RaiseError(ErrorCode::illegalColor, "Color must be a ConstantColor",
                            List::PutAssoc(A("culprit"), c, nullptr));
  return static_cast<ConstantColor>(c);
}
ColorOperator HighlightCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 6);
  const REAL sWhite = SGetReal(args, 0), sBlack = SGetReal(args, 1);
  PixelEncoding encoding = PixelEncodingFromStructure(SGetOptionalStructure(args, 2, 2));
  ConstantColor base = HighlightArgColor(args, 3), highlight = HighlightArgColor(args, 4);
  return NewColorOperatorHighlight(sWhite, sBlack, encoding, base, highlight, SGetStructure(args, 5));
}
Structure HighlightCreateData(ColorOperator op) {
  HighlightData *d = static_cast<HighlightData *>(op->data);
  return StructureFromElements({RealElement(d->sWhite), RealElement(d->sBlack), EncodingElement(d->encoding),
                                ColorElement(d->baseColor), ColorElement(d->highlightColor),
                                HintsElement(op->hints)});
}
PixelEncoding HighlightGetPixelEncoding(ColorOperator op) {
  return static_cast<HighlightData *>(op->data)->encoding;
}
void HighlightApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  HighlightData *d = static_cast<HighlightData *>(op->data);
  // u and v are the amounts of the base and the highlight colour. For a red highlight on a white
  // base, u = 0 and v = 1 gives pure red, and u = 1 and v = 0 gives white. The sums are not
  // clamped, so full amounts of both can exceed 1.
  const REAL u = (pixelIn(0) - d->sBlack) / (d->sWhite - d->sBlack);
  const REAL v = (pixelIn(1) - d->sBlack) / (d->sWhite - d->sBlack);
  if (space == kRGB) {
    (*out)[0] = u * d->baseRGB.r + v * d->highlightRGB.r;
    (*out)[1] = u * d->baseRGB.g + v * d->highlightRGB.g;
    (*out)[2] = u * d->baseRGB.b + v * d->highlightRGB.b;
  } else if (space == kHighlight) {
    (*out)[0] = u;
    (*out)[1] = v;
  } else if (space == kY) {
    (*out)[0] = u * d->baseY + v * d->highlightY;
  } else {
    ZM_RaiseUnnamedError();
  }
}
BOOL HighlightDataEqual(REF a, REF b) {
  HighlightData *x = static_cast<HighlightData *>(a), *y = static_cast<HighlightData *>(b);
  return x->sWhite == y->sWhite && x->sBlack == y->sBlack && PixelEncodingEqual(x->encoding, y->encoding) &&
         ConstantColorsEqual(x->baseColor, y->baseColor) && ConstantColorsEqual(x->highlightColor, y->highlightColor);
}

// Process colours.

struct ProcessData {
  REAL sZero, sMax;
  SignalType signalType;
  List::LIST names;  // of ConstantColor, in sample order
  PixelEncoding encoding;
  static constexpr const char *kTypeString = "ImagerColor.ProcessData";
};

constexpr const char *kSignalTypeNames[4] = {"dotPercent", "reflectance", "transmittance", "density"};

ColorOperatorClass processClass, cmykClass;
ColorSpace cmykSpace;
List::LIST cmykNames;
ColorOperator sharedCMYK;

ColorOperator ProcessCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 6);
  // Two argument orders are accepted. The usual one is encoding, signal type, names at positions 2
  // to 4; the other is signal type, names, encoding. An atom at position 2 can just be the signal
  // type, so its kind decides. The second order raises a warning, and reading goes on if that is
  // resumed.
  const BOOL nonstandard = SGet(args, 2).kind == ElementKind::atom;
  if (nonstandard)
    ZM::RaiseSignal(ImagerError::Warning,
                    ImagerError::ErrorDesc{ErrorCode::illegalArguments,
                                           R("Nonstandard arguments passed to Zenth/Process Color Model Operator"),
                                           nullptr});
  const REAL sZero = SGetReal(args, 0), sMax = SGetReal(args, 1);
  Structure names = SGetStructure(args, nonstandard ? 3 : 4);
  // The number of colour names is the number of samples per pixel, so it has to be known before
  // the optional encoding, which needs one channel for each sample, can be read.
  const INT dimension = SSize(names);
  PixelEncoding encoding = PixelEncodingFromStructure(SGetOptionalStructure(args, nonstandard ? 4 : 2, dimension));
  const SignalType type = SignalTypeFromSignalTypeName(Atom::GetPName(SGetAtom(args, nonstandard ? 2 : 3)));
  Structure hints = SGetStructure(args, 5);
  return NewColorOperatorProcess(sZero, sMax, dimension, encoding, type,
                                 [&](INT i) -> ConstantColor {
                                   Color c = SGetColor(names, i);
                                   if (c == nullptr || c->tag != ColorTag::constant) ZM::Raise(RuntimeError::NarrowFault);
                                   return static_cast<ConstantColor>(c);
                                 },
                                 hints);
}
Structure ProcessCreateData(ColorOperator op) {
  ProcessData *d = static_cast<ProcessData *>(op->data);
  ROPE typeName = SignalTypeNameFromSignalType(d->signalType);
  Structure names = StructureFromElementGenerator([&](ElementSink sink) {
    for (List::LIST l = d->names; l != nullptr; l = l->rest) sink(ColorElement(static_cast<Color>(l->first)));
  });
  return StructureFromElements({RealElement(d->sZero), RealElement(d->sMax), EncodingElement(d->encoding),
                                typeName == nullptr ? IntElement(0) : AtomElement(Atom::MakeAtom(typeName)),
                                StructureElement(names), HintsElement(op->hints)});
}
PixelEncoding ProcessGetPixelEncoding(ColorOperator op) { return static_cast<ProcessData *>(op->data)->encoding; }
void ProcessApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  ProcessData *d = static_cast<ProcessData *>(op->data);
  ImagerTestProbe::DoApplyProcess(d->sZero, d->sMax, d->signalType, d->names, pixelIn, space, out);
}
BOOL ProcessDataEqual(REF a, REF b) {
  ProcessData *x = static_cast<ProcessData *>(a), *y = static_cast<ProcessData *>(b);
  if (!(x->sZero == y->sZero && x->sMax == y->sMax && x->signalType == y->signalType)) return false;
  List::LIST p = x->names, q = y->names;
  // Names are compared by reference, not by colour value. The loop stops at the end of the shorter
  // list, so p and q are equal afterwards just when both are null, which is how lists of different
  // length are told apart.
  for (; p != nullptr && q != nullptr; p = p->rest, q = q->rest)
    if (p->first != q->first) return false;
  return p == q && PixelEncodingEqual(x->encoding, y->encoding);
}

// The process mathematics, exported into ImagerTestProbe.
void DoApplyProcess(REAL sZero, REAL sMax, SignalType signalType, List::LIST names, PixelProc pixelIn,
                    ColorSpace space, ColorPoint out) {
  // For the process space itself no ink is mixed: the four samples are simply rescaled to 0 to
  // 255. With sZero 0 and sMax 1000, sample 500 becomes 127.5. This branch reads four samples, so
  // it suits operators of cmykClass, whose name list has four entries.
  if (space == cmykSpace && signalType == SignalType::reflectance) {
    for (INT i = 0; i < 4; i++) (*out)[i] = (pixelIn(i) - sZero) * 255.0f / (sMax - sZero);
    return;
  }
  REAL r = 1, g = 1, b = 1;
  INT i = 0;
  for (List::LIST l = names; l != nullptr; l = l->rest, i++) {
    const RGB ink = RGBFromColor(NarrowToOpConstantColor(static_cast<Color>(l->first)));
    // f is the share of light left: 1 at sZero (no ink) and 0 at sMax (full ink). Each ink
    // multiplies the light that the earlier ones let through. On a 0 to 1000 scale, cyan 500 takes
    // red to 0.5, then magenta 1000 takes green to 0, giving 0.5, 0, 1.
    const REAL f = (pixelIn(i) - sMax) / (sZero - sMax);
    if (signalType != SignalType::reflectance)
      ImagerError::RaiseError(ErrorCode::unimplemented, "unimplemented signalType",
                              List::PutAssoc(A("signalType"), SignalTypeNameFromSignalType(signalType), nullptr));
    r = r * (1.0f - (1.0f - f) * (1.0f - ink.r));
    g = g * (1.0f - (1.0f - f) * (1.0f - ink.g));
    b = b * (1.0f - (1.0f - f) * (1.0f - ink.b));
  }
  if (space == kRGB) {
    (*out)[0] = r;
    (*out)[1] = g;
    (*out)[2] = b;
  } else if (space == kY) {
    (*out)[0] = Clamp01(0.253f * r + 0.684f * g + 0.063f * b);
  } else {
    ZM_RaiseUnnamedError();
  }
}

ROPE SolidName(const char *name) { return Rope::Concat(R("Zenth/Solid/"), R(name)); }

struct SolidDef {
  const char *name;
  REAL r, g, b;
};
// The order counts: Start picks entries by index, taking 4, 5, 6 and 0 as the cyan, magenta,
// yellow and black inks and 7 as the white base of the highlight space.
constexpr SolidDef kSolids[8] = {
    {"Zenth/Solid/Black", 0, 0, 0},   {"Zenth/Solid/Red", 1, 0, 0},     {"Zenth/Solid/Green", 0, 1, 0},
    {"Zenth/Solid/Blue", 0, 0, 1},    {"Zenth/Solid/Cyan", 0, 1, 1},    {"Zenth/Solid/Magenta", 1, 0, 1},
    {"Zenth/Solid/Yellow", 1, 1, 0},  {"Zenth/Solid/White", 1, 1, 1},
};
SpecialColor solids[8];

// The constructors called from here call lazyStart.Ensure again while this is still running, and
// they read the class and shared-operator variables directly. Each variable must therefore be set
// before its first use: rgbClass before sharedRGB, sharedRGB before the solids, and the solids
// before the highlight and process operators.
void Start() {
  ZM_run_ImagerColorPrivateImpl();
  grayLinearClass = NewColorOperatorClass(R("Zenth/GrayLinear"), &GrayLinearCreate, &GrayCreateData,
                                          &GrayGetPixelEncoding, &GrayLinearApply, &GrayDataEqual, SpaceList({kY}));
  sharedGray = NewGray(grayLinearClass, 0, 1000, 0, 0, nullptr);
  grayDensityClass = NewColorOperatorClass(R("Zenth/GrayDensity"), &GrayDensityCreate, &GrayDensityCreateData,
                                           &GrayGetPixelEncoding, &GrayDensityApply, &GrayDataEqual,
                                           SpaceList({kY}));
  grayVisualClass = NewColorOperatorClass(R("Zenth/GrayVisual"), &GrayVisualCreate, &GrayCreateData,
                                          &GrayGetPixelEncoding, &GrayVisualApply, &GrayDataEqual, SpaceList({kY}));
  mapClass = NewColorOperatorClass(R("Zenth/Map"), &MapCreate, &MapCreateData, &NoEncoding, &MapApply,
                                   &MapDataEqual, SpaceList({kY}));
  mapDataClass = ZM::New<StructureClassRep>(StructureClassRep{&MapDataSize, &MapDataGet});
  buildMapClasses = RefTab::Create(17, nullptr, nullptr);
  rgbClass = NewColorOperatorClass(R("Zenth/RGBLinear"), &RGBCreate, &RGBCreateData, &RGBGetPixelEncoding,
                                   &RGBApply, &RGBDataEqual, SpaceList({kY, kRGB}));
  sharedRGB = NewColorOperatorRGB(1000, 0, nullptr, nullptr);
  for (int i = 0; i < 8; i++) {
    const SolidDef &s = kSolids[i];
    solids[i] = NewSpecialColor(A("Solid"), R(s.name), nullptr, ColorFromRGB({s.r, s.g, s.b}));
    RegisterNamedColor(solids[i]);
  }
  // These two names exist for reading operators by name. Their create procedures return operators
  // of other classes, so no other procedure is supplied.
  NewColorOperatorClass(R("Zenth/Research/RGBLinear"), &ResearchRGBCreate, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
  NewColorOperatorClass(R("Zenth/Research/AddRenderingHints"), &AddHintsCreate, nullptr, nullptr, nullptr,
                        nullptr, nullptr);

  // YES, CIELAB, highlight and process models.
  yesInverse = Invert3(yesMatrix);
  yesClass = NewColorOperatorClass(R("Zenth/YESLinear"), &YESCreate, &YESCreateData, &YESGetPixelEncoding,
                                   &YESApply, &YESDataEqual, SpaceList({kY, kYES, kRGB}));
  sharedYES = NewColorOperatorYES(1000, 0, 1000, 2000, nullptr, nullptr);
  cielabClass = NewColorOperatorClass(R("Zenth/CIELAB"), &CIELABCreate, &YESCreateData, &YESGetPixelEncoding,
                                      &CIELABApply, &YESDataEqual, SpaceList({kY, kCIELAB, kRGB}));
  rgbToXYZ = Invert3(xyzToRGB);
  sharedCIELAB = NewColorOperatorCIELAB(1000, 0, 500, 10, nullptr, nullptr);
  cielabPreferences = SpaceList({kCIELAB, kRGB, kY});
  highlightClass = NewColorOperatorClass(R("Zenth/HighlightLinear"), &HighlightCreate, &HighlightCreateData,
                                         &HighlightGetPixelEncoding, &HighlightApply, &HighlightDataEqual,
                                         SpaceList({kHighlight, kY, kRGB}));
  // Same name and same procedures as highlightClass, but without the kHighlight output.
  // NewColorOperatorHighlight chooses between the two, and since both share one create procedure,
  // that choice is made again when an operator is read back.
  highlightOtherClass = NewColorOperatorClass(R("Zenth/HighlightLinear"), &HighlightCreate, &HighlightCreateData,
                                              &HighlightGetPixelEncoding, &HighlightApply, &HighlightDataEqual,
                                              SpaceList({kY, kRGB}));
  processClass = NewColorOperatorClass(R("Zenth/Process"), &ProcessCreate, &ProcessCreateData,
                                       &ProcessGetPixelEncoding, &ProcessApply, &ProcessDataEqual,
                                       SpaceList({kY, kRGB}));
  // A provisional value. The real space number comes from DefineProcessSpace further down, which
  // needs a CMYK operator, which in turn needs cmykClass and its outputs list.
  cmykSpace = kProcess;
  cmykClass = NewColorOperatorClass(R("Zenth/Process"), &ProcessCreate, &ProcessCreateData,
                                    &ProcessGetPixelEncoding, &ProcessApply, &ProcessDataEqual,
                                    SpaceList({cmykSpace, kY, kRGB}));
  // Must come before the first CMYK operator: NewColorOperatorCMYK takes its inks from this list,
  // and NewColorOperatorProcess recognises CMYK by comparing names with it.
  cmykNames = List::Cons(solids[4], List::Cons(solids[5], List::Cons(solids[6], List::Cons(solids[0], nullptr))));
  sharedCMYK = NewColorOperatorCMYK(1000);
  // RGBFromColor chooses its space from this list, and the highlight operators made below call it
  // for their two colours, so it has to be set by now.
  rgbPreferences = SpaceList({kRGB, kY});

  // The reference operators of the fixed spaces and of the first process space.
  DefineProcessSpace(NewColorOperatorGrayLinear(1, 0, 0, nullptr), kY);
  DefineProcessSpace(NewColorOperatorRGB(1, 0, nullptr, nullptr), kRGB);
  DefineProcessSpace(NewColorOperatorCIELAB(100, 0, 0, 1, nullptr, nullptr), kCIELAB);
  DefineProcessSpace(NewColorOperatorYES(1, 0, 0, 1, nullptr, nullptr), kYES);
  SpecialColor highlight = NewSpecialColor(A("Highlight"), R("Zenth/Highlight"), nullptr, ColorFromHighlight({0, 1}));
  RegisterNamedColor(highlight);
  DefineProcessSpace(NewColorOperatorHighlight(1, 0, nullptr, solids[7], highlight, nullptr), kHighlight);
  cmykSpace = DefineProcessSpace(NewColorOperatorCMYK(255), kProcess);
  // Replaces the provisional first entry in place, so operators already made with cmykClass,
  // sharedCMYK among them, also offer the space that was just defined.
  cmykClass->supportedOutputs->first = cmykSpace;
}
ZM::LazyStart lazyStart{&Start};

// The map-class table is made with the first map operator, so that programs
// that never make one need no card tables.
void StartMapClasses() { mapClasses = CardTab::Create(17); }
ZM::LazyStart mapClassesStart{&StartMapClasses};

}  // namespace

// An unknown name gives null instead of an error, so the caller has to check or be sure that the
// colour was registered.
ConstantColor Find(ROPE name) {
  SymTab::FetchResult f = SymTab::Fetch(NamedColors(), name);
  return f.found ? static_cast<ConstantColor>(f.val) : nullptr;
}

ConstantColor ColorFromPixel(ColorOperator colorOperator, PixelProc pixelProc) {
  // The operator decides how many samples are read. They are fetched and stored at once, so
  // pixelProc is not needed after the call.
  OpConstantColor c = NewOpColor(colorOperator, colorOperator->samplesPerPixelIn);
  for (INT i = 0; i < c->n; i++) c->pixel[i] = pixelProc(i);
  return c;
}

OpConstantColor NarrowToOpConstantColor(Color c) {
  // Follows the chain of substitutes until it meets an operator colour. A null link, or a colour
  // that is not constant, ends the loop and raises an error that names the colour first passed in,
  // not the link where the search stopped.
  for (Color k = c; k != nullptr && k->tag == ColorTag::constant;) {
    ConstantColor cc = static_cast<ConstantColor>(k);
    if (cc->ctag == ConstantTag::op) return static_cast<OpConstantColor>(cc);
    k = static_cast<SpecialColor>(cc)->substitute;
  }
  ImagerError::RaiseError(ErrorCode::noSubstituteColor, "No substitute for SpecialColor",
                          List::PutAssoc(A("Color"), c, nullptr));
}

Color MakeSampledColor(PixelArray pa, Transformation um, ColorOperator colorOperator) {
  SampledColor c = ZM::New<SampledColorRep>();
  c->tag = ColorTag::sampled;
  c->pa = pa;
  c->um = um;
  c->colorOperator = colorOperator;
  return c;
}

// The pixels are one-bit samples: 1 paints black, 0 is white or, when clear, transparent.
Color MakeSampledBlack(PixelArray pa, Transformation um, BOOL clear) {
  // The sample count is tested before the maximum, and a null array is refused first, so the later
  // tests have something to look at. A maximum of 1 is what makes the samples one bit deep.
  if (pa == nullptr || pa->samplesPerPixel != 1 || ImagerPixelArray::MaxSampleValue(pa, 0) != 1)
    ZM_RaiseUnnamedError();
  SampledBlack c = ZM::New<SampledBlackRep>();
  c->tag = ColorTag::sampledBlack;
  c->pa = pa;
  c->um = um;
  c->clear = clear;
  return c;
}

// The argument is an amount of black, not of light, because sharedGray has white at 0 and black at
// 1000: 0.3 is stored as sample 300 and comes out as intensity 0.7.
ConstantColor ColorFromGray(REAL gray) {
  lazyStart.Ensure();
  OpConstantColor c = NewOpColor(sharedGray, 1);
  c->pixel[0] = SampleFromReal(gray, 1000);
  return c;
}

ColorOperator NewColorOperatorGrayLinear(REAL sWhite, REAL sBlack, INT sampleTableSize, PixelProc sampleTableProc) {
  lazyStart.Ensure();
  return NewGray(grayLinearClass, sWhite, sBlack, 0, sampleTableSize, sampleTableProc);
}
ColorOperator NewColorOperatorGrayDensity(REAL sWhite, REAL sBlack, REAL dBlack, INT sampleTableSize,
                                          PixelProc sampleTableProc) {
  lazyStart.Ensure();
  return NewGray(grayDensityClass, sWhite, sBlack, dBlack, sampleTableSize, sampleTableProc);
}
ColorOperator NewColorOperatorGrayVisual(REAL sWhite, REAL sBlack, INT sampleTableSize, PixelProc sampleTableProc) {
  lazyStart.Ensure();
  return NewGray(grayVisualClass, sWhite, sBlack, 0, sampleTableSize, sampleTableProc);
}

ColorOperator NewColorOperatorMap(INT maxIn, ColorProc map) {
  lazyStart.Ensure();
  const INT n = maxIn + 1;
  MapData *d = ZM::New<MapData>(MapData{n, NewVector<Color>(n)});
  BOOL chromatic = false;
  // One bit for each colour space, space j in bit 31 - j. It starts full and loses the spaces that
  // some entry's class does not support, so what remains is what the entries have in common. The
  // word then serves as the key for sharing classes.
  CARD set = 0xFFFFFFFFu;
  ColorOperatorClass previous = nullptr;
  for (INT i = 0; i < n; i++) {
    Color c = map(i);
    OpConstantColor o = NarrowToOpConstantColor(c);
    d->colors[i] = c;
    chromatic = chromatic || o->colorOperator->chromatic;
    ColorOperatorClass cls = o->colorOperator->class_;
    // Neighbouring entries often share a class, and taking the same class away twice changes
    // nothing, so a repeat skips the 32 lookups.
    if (cls != previous) {
      for (CARD j = 0; j < 32; j++)
        if (!SpaceIn(j, cls->supportedOutputs)) set &= ~(1u << (31 - j));
    }
    previous = cls;
  }
  // A map of gray and RGB entries has just kY in common. Adding kRGB keeps its colour available,
  // and MapApply covers the entries that cannot supply RGB themselves.
  if (chromatic) set |= 1u << (31 - kRGB);
  mapClassesStart.Ensure();
  ColorOperatorClass cls = nullptr;
  // Maps with the same set of outputs share one class. Whichever path the callback takes, it sets
  // cls before returning, and the constructor below relies on that.
  CardTab::Update(mapClasses, set, [&](BOOL found, REF val) -> RefTab::UpdateResult {
    if (found) {
      cls = static_cast<ColorOperatorClass>(val);
      return {RefTab::UpdateOperation::none, nullptr};
    }
    // The tail pointer appends each space at the end, so the list runs in ascending space number
    // and depends on the bit set alone.
    ColorSpaceList outputs = nullptr, *tail = &outputs;
    for (CARD j = 0; j < 32; j++)
      if (set & (1u << (31 - j))) {
        *tail = ZM::New<ColorSpaceListRep>(ColorSpaceListRep{j, nullptr});
        tail = &(*tail)->rest;
      }
    cls = ZM::New<ColorOperatorClassRep>(*mapClass);
    cls->supportedOutputs = outputs;
    // The class is copied from mapClass, including the reference to its operators cache. A cache
    // of its own keeps operators of classes with different outputs apart.
    cls->operators = FunctionCache::Create(INT_MAX, INT_MAX);
    return {RefTab::UpdateOperation::store, cls};
  });
  return NewColorOperator(chromatic, 1, cls, d, nullptr);
}

ColorOperator NewColorOperatorBuildMap(ColorOperator base, INT maxIn, PixelProc map) {
  lazyStart.Ensure();
  SampleEncoding table = MakeSampleEncoding(maxIn + 1, map);
  // Without a table BuildMapApply would have nothing to index, so a null result is refused here,
  // while for the gray models a null table just means no encoding.
  if (table == nullptr) ZM_RaiseArithmeticFault();
  ColorOperatorClass cls = nullptr;
  ColorSpaceList outputs = base->class_->supportedOutputs;
  // Build maps are grouped by the outputs of their base, since they can produce exactly what the
  // base class can. The base itself is kept in the operator's data, so one class serves many
  // bases.
  RefTab::Update(buildMapClasses, outputs, [&](BOOL found, REF val) -> RefTab::UpdateResult {
    if (found) {
      cls = static_cast<ColorOperatorClass>(val);
      return {RefTab::UpdateOperation::none, nullptr};
    }
    cls = NewColorOperatorClass(R("Zenth/BuildMap"), &BuildMapCreate, &BuildMapCreateData, &NoEncoding,
                                &BuildMapApply, &BuildMapDataEqual, outputs);
    return {RefTab::UpdateOperation::store, cls};
  });
  BuildMapData *d = ZM::New<BuildMapData>(BuildMapData{table, base});
  return NewColorOperator(base->chromatic, 1, cls, d, nullptr);
}

ConstantColor ColorFromRGB(RGB rgb) {
  lazyStart.Ensure();
  OpConstantColor c = NewOpColor(sharedRGB, 3);
  c->pixel[0] = SampleFromReal(rgb.r, 1000);
  c->pixel[1] = SampleFromReal(rgb.g, 1000);
  c->pixel[2] = SampleFromReal(rgb.b, 1000);
  return c;
}

RGB RGBFromColor(OpConstantColor c) {
  lazyStart.Ensure();
  const ColorSpace space = ChooseColorSpace(c->colorOperator, rgbPreferences);
  ColorPoint p = TransformConstantColor(c, space);
  // ChooseColorSpace may settle for kY, which gives a single component. It is repeated for red,
  // green and blue, so gray colours come back as neutral RGB. The values are copied out before the
  // point is given back.
  RGB rgb = p->count == 1 ? RGB{(*p)[0], (*p)[0], (*p)[0]} : RGB{(*p)[0], (*p)[1], (*p)[2]};
  DestroyColorPoint(p);
  return rgb;
}

ColorOperator NewColorOperatorRGB(REAL sWhite, REAL sBlack, PixelEncoding encoding, Structure hints) {
  lazyStart.Ensure();
  CheckScale(rgbClass, sWhite, sBlack, "sWhite and sBlack");
  RGBData *d = ZM::New<RGBData>(RGBData{sWhite, sBlack, encoding});
  return NewColorOperator(true, 3, rgbClass, d, hints);
}

RGB RGBFromHSV(HSV hsv) {
  REAL h = hsv.h, s = hsv.s, v = hsv.v;
  // Gray and black do not depend on hue. They return here, before the clamping, with v as it was
  // given.
  if (v == 0.0f || s == 0.0f) return {v, v, v};
  h = Clamp01(h);
  s = Clamp01(s);
  v = Clamp01(v);
  const REAL h6 = h * 6.0f;
  // Picks one of six hue sectors, with f the position inside it. Hue 0.5 gives h6 = 3 and f = 0,
  // and full saturation and value then give 0, 1, 1, which is cyan. Hue 1 gives sector 6 with f =
  // 0, where t equals p, so it matches hue 0.
  INT i = Real::Fix(h6);
  const REAL f = h6 - REAL(i);
  const REAL p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
  switch (i) {
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    case 5:
      return {v, p, q};
    default:  // 0, and 6 for hue 1
      return {v, t, p};
  }
}

HSV HSVFromRGB(RGB rgb) {
  const REAL r = Clamp01(rgb.r), g = Clamp01(rgb.g), b = Clamp01(rgb.b);
  const REAL max = std::max(r, std::max(g, b)), min = std::min(r, std::min(g, b));
  const REAL v = max;
  const REAL s = max == 0.0f ? 0.0f : (max - min) / max;
  // Returns hue 0 for grays; going on would divide by d, which is 0 for them.
  if (s == 0.0f) return {0.0f, s, v};
  const REAL d = max - min;
  const REAL rc = (max - r) / d, gc = (max - g) / d, bc = (max - b) / d;
  // The largest component fixes a base of 0, 2 or 4, and the other two move the hue around it.
  // Cyan (0, 1, 1) gives 2 + 1 - 0 = 3, so hue 0.5. Magenta (1, 0, 1) gives -1, or about -0.167,
  // which the wrap below moves to 0.833.
  REAL h = r == max ? bc - gc : g == max ? 2.0f + rc - bc : 4.0f + gc - rc;
  h = h / 6.0f;
  if (h < 0.0f) h += 1.0f;
  return {h, s, v};
}

ConstantColor ColorFromHSV(REAL h, REAL s, REAL v) { return ColorFromRGB(RGBFromHSV({h, s, v})); }
HSV HSVFromColor(OpConstantColor c) { return HSVFromRGB(RGBFromColor(c)); }

// YES.

ColorOperator NewColorOperatorYES(REAL sWhite, REAL sBlack, REAL sNeutral, REAL sRange, PixelEncoding encoding,
                                  Structure hints) {
  lazyStart.Ensure();
  CheckScale(yesClass, sWhite, sBlack, "sWhite and sBlack");
  CheckScale(yesClass, 0.0f, sRange, "sRange");
  YESData *d = ZM::New<YESData>(YESData{sWhite, sBlack, sNeutral, sRange, encoding});
  return NewColorOperator(true, 3, yesClass, d, hints);
}

namespace {
// x * 2000 + 1000 clamped to [0, 5000] and rounded.
REAL ChromaSample(REAL x) {
  // The constants are the sRange and sNeutral of sharedYES, so YESApply undoes them: 0.25 is
  // stored as 1500, and (1500 - 1000) / 2000 is 0.25 again. The clamp limits what can be stored to
  // values from -0.5 to 2.
  const REAL v = x * 2000.0f + 1000.0f;
  return REAL(Real::Round(v <= 0.0f ? 0.0f : v > 5000.0f ? 5000.0f : v));
}
}  // namespace

ConstantColor ColorFromYES(REAL y, REAL e, REAL s) {
  lazyStart.Ensure();
  OpConstantColor c = NewOpColor(sharedYES, 3);
  c->pixel[0] = SampleFromReal(y, 1000);
  c->pixel[1] = ChromaSample(e);
  c->pixel[2] = ChromaSample(s);
  return c;
}

YES YESFromColor(OpConstantColor c) {
  // Goes through RGB for every model, even for a colour that was made as YES, so small rounding
  // differences from the two matrices are to be expected.
  const RGB rgb = RGBFromColor(c);
  const Vec3 v = Apply3(yesMatrix, rgb.r, rgb.g, rgb.b);
  return {v.v[0], v.v[1], v.v[2]};
}

// CIELAB.

ColorOperator NewColorOperatorCIELAB(REAL sWhite, REAL sBlack, REAL sNeutral, REAL sRange, PixelEncoding encoding,
                                     Structure hints) {
  lazyStart.Ensure();
  CheckScale(cielabClass, sWhite, sBlack, "sWhite and sBlack");
  CheckScale(cielabClass, 0.0f, sRange, "sRange");
  YESData *d = ZM::New<YESData>(YESData{sWhite, sBlack, sNeutral, sRange, encoding});
  return NewColorOperator(true, 3, cielabClass, d, hints);
}

ConstantColor ColorFromCIELAB(REAL l, REAL a, REAL b) {
  lazyStart.Ensure();
  OpConstantColor c = NewOpColor(sharedCIELAB, 3);
  // The factors mirror sharedCIELAB, which has white at 1000, neutral at 500 and range 10: L 50 is
  // stored as 500 and a = -20 as 300. The samples are rounded to whole numbers but not clamped, so
  // they have a resolution of 0.1.
  c->pixel[0] = REAL(Real::Round(10.0f * l));
  c->pixel[1] = REAL(Real::Round(10.0f * a + 500.0f));
  c->pixel[2] = REAL(Real::Round(10.0f * b + 500.0f));
  return c;
}

CIELAB CIELABFromColor(OpConstantColor c) {
  lazyStart.Ensure();
  const ColorSpace space = ChooseColorSpace(c->colorOperator, cielabPreferences);
  ColorPoint p = TransformConstantColor(c, space);
  CIELAB lab;
  if (space == kY) {
    // Intensity alone carries no hue, so a and b are 0. Intensity 1 gives L = 100, and intensity 0
    // gives 116 * 16 / 116 - 16 = 0.
    lab = {116.0f * LabF((*p)[0]) - 16.0f, 0, 0};
  } else if (space == kRGB) {
    const Vec3 xyz = Apply3(rgbToXYZ, (*p)[0], (*p)[1], (*p)[2]);
    const REAL fy = LabF(xyz.v[1]);
    lab = {116.0f * fy - 16.0f, 500.0f * (LabF(xyz.v[0] / 0.964f) - fy), 200.0f * (fy - LabF(xyz.v[2] / 0.824f))};
  } else {
    lab = {(*p)[0], (*p)[1], (*p)[2]};
  }
  DestroyColorPoint(p);
  return lab;
}

// Highlight.

ColorOperator NewColorOperatorHighlight(REAL sWhite, REAL sBlack, PixelEncoding encoding, ConstantColor baseColor,
                                        ConstantColor highlightColor, Structure hints) {
  lazyStart.Ensure();
  CheckScale(highlightClass, sWhite, sBlack, "sWhite and sBlack");
  // Narrowed first, so a colour without a usable substitute raises before any data is made. The
  // colours as given are what the data keeps and what describes the operator later.
  OpConstantColor b = NarrowToOpConstantColor(baseColor), h = NarrowToOpConstantColor(highlightColor);
  HighlightData *d = ZM::New<HighlightData>();
  d->sWhite = sWhite;
  d->sBlack = sBlack;
  d->encoding = encoding;
  d->baseColor = baseColor;
  d->highlightColor = highlightColor;
  d->baseRGB = RGBFromColor(b);
  d->highlightY = IntensityFromColor(h);
  d->baseY = IntensityFromColor(b);
  d->highlightRGB = RGBFromColor(h);
  // The kHighlight space is offered for a near-white base with a highlight that is neither almost
  // black nor almost white. Red on white qualifies, with a smallest base component of 1 and an
  // intensity near 0.253; black as the highlight has intensity 0 and gets the other class.
  const REAL minBase = std::min(d->baseRGB.r, std::min(d->baseRGB.g, d->baseRGB.b));
  ColorOperatorClass cls =
      minBase >= 0.9f && d->highlightY >= 0.05f && d->highlightY <= 0.95f ? highlightClass : highlightOtherClass;
  return NewColorOperator(true, 2, cls, d, hints);
}

ConstantColor ColorFromHighlight(Highlight h) {
  lazyStart.Ensure();
  ConstantColor base = Find(SolidName("White"));
  // Pure red on a white base.
  OpConstantColor red = NewOpColor(NewColorOperatorHighlight(1000, 0, nullptr, base, Find(SolidName("Red")), nullptr), 2);
  red->pixel[0] = SampleFromReal(0, 1000);
  red->pixel[1] = SampleFromReal(1, 1000);
  // The red made above, itself a highlight colour, becomes the highlight colour of this second
  // operator, whose two samples then hold the amounts asked for.
  OpConstantColor c = NewOpColor(NewColorOperatorHighlight(1000, 0, nullptr, base, red, nullptr), 2);
  c->pixel[0] = SampleFromReal(h.base, 1000);
  c->pixel[1] = SampleFromReal(h.highlight, 1000);
  return c;
}

Highlight HighlightFromColor(OpConstantColor c) {
  // Asked beforehand because a conversion from other models does not exist here; a highlight
  // operator made with highlightOtherClass is refused as well.
  if (!SpaceIn(kHighlight, c->colorOperator->class_->supportedOutputs))
    ImagerError::RaiseError(ErrorCode::notImplemented,
                            "ImagerColor.HighlightFromColor is not implemented for this color");
  ColorPoint p = TransformConstantColor(c, kHighlight);
  const Highlight h{(*p)[0], (*p)[1]};
  DestroyColorPoint(p);
  return h;
}

// Process colours.

ROPE SignalTypeNameFromSignalType(SignalType t) {
  // The cast to unsigned makes one comparison cover values on both sides of the table; anything
  // outside it gives null, which ProcessCreateData writes as the integer 0.
  return CARD(t) < 4 ? R(kSignalTypeNames[CARD(t)]) : nullptr;
}

SignalType SignalTypeFromSignalTypeName(ROPE name) {
  for (CARD t = 0; t < 4; t++)
    if (Rope::Equal(R(kSignalTypeNames[t]), name, false)) return SignalType(t);
  ImagerError::RaiseError(ErrorCode::unknownSignalType, "Unknown Signal type for Zenth/Process color operator",
                          List::PutAssoc(A("signal"), name, nullptr));
}

ColorOperator NewColorOperatorProcess(REAL sZero, REAL sMax, INT dimension, PixelEncoding encoding,
                                      SignalType signalType, SignalNameProc signalNames, Structure hints) {
  lazyStart.Ensure();
  CheckScale(processClass, sZero, sMax, "sZero and sMax");
  List::LIST names = nullptr;
  // Built from the last name to the first so that the list ends up in sample order. The callback
  // therefore sees descending indices and must not depend on being called in ascending order.
  for (INT i = dimension - 1; i >= 0; i--) names = List::Cons(signalNames(i), names);
  BOOL cmyk = cmykNames != nullptr;
  List::LIST p = names, q = cmykNames;
  // CMYK is recognised by identity: the same four solid colours, in the same order and with
  // nothing left over in either list. Equal-looking colours that are other objects give an
  // ordinary process operator, without the CMYK output space.
  for (; cmyk && p != nullptr && q != nullptr; p = p->rest, q = q->rest) cmyk = p->first == q->first;
  cmyk = cmyk && p == nullptr && q == nullptr;
  ProcessData *d = ZM::New<ProcessData>(ProcessData{sZero, sMax, signalType, names, encoding});
  return NewColorOperator(true, dimension, cmyk ? cmykClass : processClass, d, hints);
}

ColorOperator NewColorOperatorCMYK(INT maxSample) {
  lazyStart.Ensure();
  return NewColorOperatorProcess(0, REAL(maxSample), 4, nullptr, SignalType::reflectance,
                                 [](INT i) -> ConstantColor {
                                   List::LIST l = cmykNames;
                                   for (; i > 0; i--) l = l->rest;
                                   return static_cast<ConstantColor>(l->first);
                                 },
                                 nullptr);
}

ConstantColor ColorFromCMYK(CMYK cmyk) {
  lazyStart.Ensure();
  OpConstantColor c = NewOpColor(sharedCMYK, 4);
  // Matches sharedCMYK, where 0 is no ink and 1000 is full ink. Unlike the RGB constructor this
  // does not clamp, so amounts outside 0 to 1 are stored as they are.
  c->pixel[0] = REAL(Real::Round(1000.0f * cmyk.c));
  c->pixel[1] = REAL(Real::Round(1000.0f * cmyk.m));
  c->pixel[2] = REAL(Real::Round(1000.0f * cmyk.y));
  c->pixel[3] = REAL(Real::Round(1000.0f * cmyk.k));
  return c;
}

}  // namespace ImagerColor

namespace ImagerColorPrivate {

REAL Determinant3(const Matrix3 &x) {
  const REAL a = x.m[0], b = x.m[1], c = x.m[2], e = x.m[3], f = x.m[4], g = x.m[5], h = x.m[6], l = x.m[7],
             m = x.m[8];
  return a * f * m + b * g * h + c * e * l - h * f * c - l * g * a - m * e * b;
}

Matrix3 Invert3(const Matrix3 &x) {
  const REAL a = x.m[0], b = x.m[1], c = x.m[2], e = x.m[3], f = x.m[4], g = x.m[5], h = x.m[6], l = x.m[7],
             m = x.m[8];
  // The determinant must not be 0, since all nine cofactors are divided by it. Both matrices
  // inverted in Start are fixed constants.
  const REAL d = Determinant3(x);
  // Transposed cofactors.
  return {{(f * m - g * l) / d, -(b * m - c * l) / d, (b * g - c * f) / d,
           -(e * m - g * h) / d, (a * m - c * h) / d, -(a * g - c * e) / d,
           (e * l - f * h) / d, -(a * l - b * h) / d, (a * f - b * e) / d}};
}

// Applying the product to a vector equals applying b first and then a.
Matrix3 Multiply3(const Matrix3 &a, const Matrix3 &b) {
  Matrix3 r;
  for (INT i = 0; i < 3; i++)
    for (INT j = 0; j < 3; j++)
      r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
  return r;
}

const Matrix3 &GetColorMatrix(ColorMatrix which) {
  // The two inverses are computed by Start, so it has to run before a reference is handed out. The
  // matrices are static, so the reference stays valid.
  ImagerColor::lazyStart.Ensure();
  switch (which) {
    case ColorMatrix::yes:
      return ImagerColor::yesMatrix;
    case ColorMatrix::yesInverse:
      return ImagerColor::yesInverse;
    case ColorMatrix::xyzToRGB:
      return ImagerColor::xyzToRGB;
    default:
      return ImagerColor::rgbToXYZ;
  }
}

ColorSpace CMYKProcessSpace() {
  // The space number is final just after Start has defined the process space; reading the variable
  // earlier would give the provisional value.
  ImagerColor::lazyStart.Ensure();
  return ImagerColor::cmykSpace;
}

REAL IntensityFromStipple(CARD word) {
  // Counts the white cells of a pattern of 16 bits, where a set bit is black and higher bits are
  // masked off. The word 0x8020 has two bits set, so 14 * 0.0625 = 0.875; all bits clear give 1
  // and all set give 0.
  return REAL(16 - __builtin_popcount(word & 0xFFFFu)) * 0.0625f;
}

ConstantColor ColorFromStipple(CARD word, INT function) {
  // The word and the function are kept for code that can use the pattern itself. Everything else
  // sees the substitute, a gray of the same average intensity; the subtraction from 1 is needed
  // because ColorFromGray takes an amount of black.
  StippleData d = ZM::New<StippleDataRep>(StippleDataRep{word, function});
  SpecialColor c = ImagerColor::NewSpecialColor(ImagerColor::A("Stipple"), nullptr, d,
                                                ImagerColor::ColorFromGray(1.0f - IntensityFromStipple(word)));
  return c;
}

}  // namespace ImagerColorPrivate

namespace ImagerColor {
namespace {
ZM::ModuleFrame frame;
void Body() { lazyStart.Ensure(); }
}  // namespace
}  // namespace ImagerColor

// The module exports the process mathematics and calls them through the
// interface, so that a procedure bound there later takes over.
void ZM_install_ImagerColorImpl() {
  ZM::Install m("ImagerColorImpl", &ImagerColor::frame, &ImagerColor::Body);
  m.Exports({"ImagerColor", "ImagerColorPrivate"});
  m.Export<ImagerTestProbe::Interface>().Proc<&ImagerColor::DoApplyProcess>(ImagerTestProbe::DoApplyProcess);
  m.Import<ImagerTestProbe::Interface>();
}
void ZM_run_ImagerColorImpl() { ZM_Start(&ImagerColor::frame); }
