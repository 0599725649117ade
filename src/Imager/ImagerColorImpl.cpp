// Colour models: the gray models, maps and build maps, linear RGB with its HSV
// conversions, the named solid colours, stipples and the narrowing of colours.

#include "ImagerColor.h"

#include "CardTab.h"
#include "ImagerColorPrivate.h"
#include "ImagerError.h"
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

template <class T>
T *NewVector(INT n) {
  return static_cast<T *>(ZM_NewObject(sizeof(T) * size_t(n > 0 ? n : 1), ZM::TypeOf<T>()));
}

OpConstantColor NewOpColor(ColorOperator op, INT n) {
  OpConstantColor c = ZM::New<OpConstantColorRep>();
  c->tag = ColorTag::constant;
  c->ctag = ConstantTag::op;
  c->colorOperator = op;
  c->n = n;
  c->pixel = ZM::NewUntraced<REAL>(size_t(n > 0 ? n : 1));
  return c;
}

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

REAL SampleFromReal(REAL x, REAL max) {
  REAL c = x <= 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  return REAL(Real::Round(c * max));
}

REAL Clamp01(REAL v) { return v <= 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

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

ColorOperator NewGray(ColorOperatorClass class_, REAL sWhite, REAL sBlack, REAL dBlack, INT n, PixelProc table) {
  GrayData *d = ZM::New<GrayData>(GrayData{sWhite, sBlack, dBlack, GrayEncoding(n, table)});
  return NewColorOperator(false, 1, class_, d, nullptr);
}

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
  const REAL f = (pixelIn(0) - d->sWhite) / (d->sBlack - d->sWhite);
  (*out)[0] = f <= 0.0f ? 1.0f : f >= 1.0f ? 0.0f : 1.0f - f;
}

// Density d gives the reflectance 10^-d: the white sample is intensity 1.
void GrayDensityApply(ColorOperator op, PixelProc pixelIn, ColorSpace, ColorPoint out) {
  GrayData *d = static_cast<GrayData *>(op->data);
  const REAL density = (pixelIn(0) - d->sWhite) / (d->sBlack - d->sWhite) * d->dBlack;
  (*out)[0] = Clamp01(RealFns::Power(10.0f, -density));
}

void GrayVisualApply(ColorOperator op, PixelProc pixelIn, ColorSpace, ColorPoint out) {
  GrayData *d = static_cast<GrayData *>(op->data);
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

INT MapDataSize(Structure s) { return static_cast<MapData *>(s->data)->n; }
Element MapDataGet(Structure s, INT i) {
  MapData *d = static_cast<MapData *>(s->data);
  if (i < 0 || i >= d->n) ZM_RaiseBoundsFault();
  return ColorElement(d->colors[i]);
}

ColorOperator MapCreate(ColorOperatorClass, Structure args) {
  const INT n = SSize(args);
  if (n < 1) ZM_RaiseArithmeticFault();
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
  INT k = Real::Round(c);
  k = k < 0 ? 0 : k > d->n - 1 ? d->n - 1 : k;
  OpConstantColor o = NarrowToOpConstantColor(d->colors[k]);
  if (SpaceIn(space, o->colorOperator->class_->supportedOutputs)) {
    ColorPoint p = TransformConstantColor(o, space);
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
  if (x->n != y->n) return false;
  for (INT i = 0; i < x->n; i++)
    if (!ConstantColorsEqual(static_cast<ConstantColor>(x->colors[i]), static_cast<ConstantColor>(y->colors[i])))
      return false;
  return true;
}

struct BuildMapData {
  SampleEncoding table;
  ColorOperator base;
  static constexpr const char *kTypeString = "ImagerColor.BuildMapData";
};

ColorOperator BuildMapCreate(ColorOperatorClass, Structure args) {
  SCheckSize(args, 2);
  Structure v = SGetStructure(args, 0);
  ColorOperator base = SGetColorOperator(args, 1);
  const INT n = SSize(v);
  if (n < 1) ZM_RaiseArithmeticFault();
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
  const REAL sample = ApplyPixelEncoding(GetPixelEncoding(d->base), 0, d->table->entry[k]);
  d->base->class_->apply(
      d->base,
      [&](INT i) {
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
  Element enc = d->encoding == nullptr ? IntElement(0) : StructureElement(StructureFromPixelEncoding(d->encoding));
  Element hints = op->hints == nullptr ? IntElement(0) : StructureElement(op->hints);
  return StructureFromElements({RealElement(d->sWhite), RealElement(d->sBlack), enc, hints});
}
PixelEncoding RGBGetPixelEncoding(ColorOperator op) { return static_cast<RGBData *>(op->data)->encoding; }
void RGBApply(ColorOperator op, PixelProc pixelIn, ColorSpace space, ColorPoint out) {
  RGBData *d = static_cast<RGBData *>(op->data);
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
  return NewColorOperatorRGB(SGetReal(args, 0), 0.0f, nullptr, nullptr);
}
ColorOperator AddHintsCreate(ColorOperatorClass class_, Structure args) {
  SCheckSize(args, 2);
  ColorOperator base = SGetColorOperator(args, 0);
  Structure hints = SGetStructure(args, 1);
  ColorOperator op =
      NewColorOperator(base->chromatic, base->samplesPerPixelIn, base->class_, base->data, SMergeProp(hints, base->hints));
  ZM::RaiseSignal(ImagerError::Warning,
                  ImagerError::ErrorDesc{ErrorCode::obsoleteConstruct, R("Obsolete color model operator"),
                                         List::PutAssoc(A("name"), class_->name, nullptr)});
  return op;
}

struct SolidDef {
  const char *name;
  REAL r, g, b;
};
constexpr SolidDef kSolids[8] = {
    {"Zenth/Solid/Black", 0, 0, 0},   {"Zenth/Solid/Red", 1, 0, 0},     {"Zenth/Solid/Green", 0, 1, 0},
    {"Zenth/Solid/Blue", 0, 0, 1},    {"Zenth/Solid/Cyan", 0, 1, 1},    {"Zenth/Solid/Magenta", 1, 0, 1},
    {"Zenth/Solid/Yellow", 1, 1, 0},  {"Zenth/Solid/White", 1, 1, 1},
};
SpecialColor solids[8];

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
  NewColorOperatorClass(R("Zenth/Research/RGBLinear"), &ResearchRGBCreate, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
  NewColorOperatorClass(R("Zenth/Research/AddRenderingHints"), &AddHintsCreate, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
}
ZM::LazyStart lazyStart{&Start};

// The map-class table is made with the first map operator, so that programs
// that never make one need no card tables.
void StartMapClasses() { mapClasses = CardTab::Create(17); }
ZM::LazyStart mapClassesStart{&StartMapClasses};

}  // namespace

ConstantColor Find(ROPE name) {
  SymTab::FetchResult f = SymTab::Fetch(NamedColors(), name);
  return f.found ? static_cast<ConstantColor>(f.val) : nullptr;
}

ConstantColor ColorFromPixel(ColorOperator colorOperator, PixelProc pixelProc) {
  OpConstantColor c = NewOpColor(colorOperator, colorOperator->samplesPerPixelIn);
  for (INT i = 0; i < c->n; i++) c->pixel[i] = pixelProc(i);
  return c;
}

OpConstantColor NarrowToOpConstantColor(Color c) {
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
  if (pa == nullptr || pa->samplesPerPixel != 1 || ImagerPixelArray::MaxSampleValue(pa, 0) != 1)
    ZM_RaiseUnnamedError();
  SampledBlack c = ZM::New<SampledBlackRep>();
  c->tag = ColorTag::sampledBlack;
  c->pa = pa;
  c->um = um;
  c->clear = clear;
  return c;
}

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
  CARD set = 0xFFFFFFFFu;
  ColorOperatorClass previous = nullptr;
  for (INT i = 0; i < n; i++) {
    Color c = map(i);
    OpConstantColor o = NarrowToOpConstantColor(c);
    d->colors[i] = c;
    chromatic = chromatic || o->colorOperator->chromatic;
    ColorOperatorClass cls = o->colorOperator->class_;
    if (cls != previous) {
      for (CARD j = 0; j < 32; j++)
        if (!SpaceIn(j, cls->supportedOutputs)) set &= ~(1u << (31 - j));
    }
    previous = cls;
  }
  if (chromatic) set |= 1u << (31 - kRGB);
  mapClassesStart.Ensure();
  ColorOperatorClass cls = nullptr;
  CardTab::Update(mapClasses, set, [&](BOOL found, REF val) -> RefTab::UpdateResult {
    if (found) {
      cls = static_cast<ColorOperatorClass>(val);
      return {RefTab::UpdateOperation::none, nullptr};
    }
    ColorSpaceList outputs = nullptr, *tail = &outputs;
    for (CARD j = 0; j < 32; j++)
      if (set & (1u << (31 - j))) {
        *tail = ZM::New<ColorSpaceListRep>(ColorSpaceListRep{j, nullptr});
        tail = &(*tail)->rest;
      }
    cls = ZM::New<ColorOperatorClassRep>(*mapClass);
    cls->supportedOutputs = outputs;
    cls->operators = FunctionCache::Create(INT_MAX, INT_MAX);
    return {RefTab::UpdateOperation::store, cls};
  });
  return NewColorOperator(chromatic, 1, cls, d, nullptr);
}

ColorOperator NewColorOperatorBuildMap(ColorOperator base, INT maxIn, PixelProc map) {
  lazyStart.Ensure();
  SampleEncoding table = MakeSampleEncoding(maxIn + 1, map);
  if (table == nullptr) ZM_RaiseArithmeticFault();
  ColorOperatorClass cls = nullptr;
  ColorSpaceList outputs = base->class_->supportedOutputs;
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
  const ColorSpace space = ChooseColorSpace(c->colorOperator, SpaceList({kRGB, kY}));
  ColorPoint p = TransformConstantColor(c, space);
  RGB rgb = p->count == 1 ? RGB{(*p)[0], (*p)[0], (*p)[0]} : RGB{(*p)[0], (*p)[1], (*p)[2]};
  DestroyColorPoint(p);
  return rgb;
}

ColorOperator NewColorOperatorRGB(REAL sWhite, REAL sBlack, PixelEncoding encoding, Structure hints) {
  lazyStart.Ensure();
  RGBData *d = ZM::New<RGBData>(RGBData{sWhite, sBlack, encoding});
  return NewColorOperator(true, 3, rgbClass, d, hints);
}

RGB RGBFromHSV(HSV hsv) {
  REAL h = hsv.h, s = hsv.s, v = hsv.v;
  if (v == 0.0f || s == 0.0f) return {v, v, v};
  h = Clamp01(h);
  s = Clamp01(s);
  v = Clamp01(v);
  const REAL h6 = h * 6.0f;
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
  if (s == 0.0f) return {0.0f, s, v};
  const REAL d = max - min;
  const REAL rc = (max - r) / d, gc = (max - g) / d, bc = (max - b) / d;
  REAL h = r == max ? bc - gc : g == max ? 2.0f + rc - bc : 4.0f + gc - rc;
  h = h / 6.0f;
  if (h < 0.0f) h += 1.0f;
  return {h, s, v};
}

ConstantColor ColorFromHSV(REAL h, REAL s, REAL v) { return ColorFromRGB(RGBFromHSV({h, s, v})); }
HSV HSVFromColor(OpConstantColor c) { return HSVFromRGB(RGBFromColor(c)); }

}  // namespace ImagerColor

namespace ImagerColorPrivate {

REAL IntensityFromStipple(CARD word) {
  return REAL(16 - __builtin_popcount(word & 0xFFFFu)) * 0.0625f;
}

ConstantColor ColorFromStipple(CARD word, INT function) {
  StippleData d = ZM::New<StippleDataRep>(StippleDataRep{word, function});
  SpecialColor c = ImagerColor::NewSpecialColor(ImagerColor::A("Stipple"), nullptr, d,
                                                ImagerColor::ColorFromGray(1.0f - IntensityFromStipple(word)));
  return c;
}

}  // namespace ImagerColorPrivate

void ZM_install_ImagerColorImpl() {
  ZM::DeclareProgram("ImagerColorImpl", {"ImagerColor", "ImagerColorPrivate"});
}
void ZM_run_ImagerColorImpl() { ImagerColor::lazyStart.Ensure(); }
