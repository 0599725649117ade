// Colours: constant, special and sampled colours, colour operators and their
// classes, colour points, and the colour models clients make colours from.
#pragma once

#include "Atom.h"
#include "FunctionCache.h"
#include "ImagerPixelArray.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "Rope.h"

namespace ImagerColor {

using ImagerTransformation::Transformation;
using ImagerPixelArray::PixelArray;

// An incomplete type is enough here because this header only passes the pointer around. Code that
// goes through the operator, as Translate8 does with op->class_->apply, needs the full definition
// in scope.
struct ColorOperatorRep;
using ColorOperator = ColorOperatorRep *;
struct StructureRep;
using Structure = StructureRep *;

// Colour spaces: 0 Y, 1 RGB, 2 CIELAB, 3 YES, 4 Highlight, 5 and up process spaces.
using ColorSpace = CARD;
// The process spaces are open-ended, so kProcess is a lower bound: a test for one has to be >=
// kProcess, since == kProcess would miss space 6.
enum : ColorSpace { kY = 0, kRGB = 1, kCIELAB = 2, kYES = 3, kHighlight = 4, kProcess = 5 };

struct ColorSpaceListRep {
  ColorSpace first;
  ColorSpaceListRep *rest;
  static constexpr const char *kTypeString = "ImagerColor.ColorSpaceListRep";
};
using ColorSpaceList = ColorSpaceListRep *;

// The colour records have no virtual functions, so this tag is what tells which record a Color
// points to. Read it before casting down: constant leads to ConstantColorRep, sampled to
// SampledColorRep, sampledBlack to SampledBlackRep.
enum class ColorTag : INT { constant = 0, sampled = 1, sampledBlack = 2 };
// Second level of the choice, meaningful only once the ColorTag is constant: op means
// OpConstantColorRep, special means SpecialColorRep.
enum class ConstantTag : INT { op = 0, special = 1 };

struct ColorRep {
  ColorTag tag;
  static constexpr const char *kTypeString = "ImagerColor.ColorRep";
};
using Color = ColorRep *;

// Declares no kTypeString, so the name looked up here finds the one of ColorRep; the two records
// derived from this one each hide it with their own.
struct ConstantColorRep : ColorRep {
  ConstantTag ctag;
};
using ConstantColor = ConstantColorRep *;

struct OpConstantColorRep : ConstantColorRep {
  ColorOperator colorOperator;
  INT n;
  // Held through a pointer, so copying the record shares the samples. Valid indexes are 0 to n -
  // 1.
  REAL *pixel;  // n sample values, before the operator's pixel encoding
  static constexpr const char *kTypeString = "ImagerColor.OpConstantColorRep";
};
using OpConstantColor = OpConstantColorRep *;

struct SpecialColorRep : ConstantColorRep {
  Atom::ATOM type;
  ROPE name;
  REF data;
  // Typed as any constant colour, so code that follows it must look at ctag again before treating
  // it as an operator colour.
  ConstantColor substitute;
  static constexpr const char *kTypeString = "ImagerColor.SpecialColorRep";
};
using SpecialColor = SpecialColorRep *;

struct SampledColorRep : ColorRep {
  PixelArray pa;
  Transformation um;
  ColorOperator colorOperator;
  static constexpr const char *kTypeString = "ImagerColor.SampledColorRep";
};
using SampledColor = SampledColorRep *;

struct SampledBlackRep : ColorRep {
  PixelArray pa;
  Transformation um;
  BOOL clear;
  static constexpr const char *kTypeString = "ImagerColor.SampledBlackRep";
};
using SampledBlack = SampledBlackRep *;

struct StippleDataRep {
  CARD word;
  INT function;
  static constexpr const char *kTypeString = "ImagerColor.StippleDataRep";
};
using StippleData = StippleDataRep *;

// The value of sample i is entry i.  NIL is the empty encoding.
struct SampleEncodingRep {
  // The 8-bit cached translation reads a channel for the byte values 0 to 255 only, and declines
  // an encoding where n exceeds 256 for a channel it uses.
  INT n;
  REAL *entry;
  static constexpr const char *kTypeString = "ImagerColor.SampleEncodingRep";
};
using SampleEncoding = SampleEncodingRep *;

// One channel per input sample; NIL is the identity.
struct PixelEncodingRep {
  INT n;
  // An element may itself be NIL, so test it before reading its n. With a table present, byte 32
  // of sample 1 has the value channel[1]->entry[32].
  SampleEncoding *channel;
  static constexpr const char *kTypeString = "ImagerColor.PixelEncodingRep";
};
using PixelEncoding = PixelEncodingRep *;

// A pointer-free record followed by its count components.
struct ColorPointRep {
  // SameColorPoint never finds two distinct points equal when either has this set, even if all
  // components match; only the same pointer compares equal then.
  BOOL outOfGamut;
  // The components lie outside sizeof(ColorPointRep), so an allocation must add room for count
  // REALs, and a plain struct copy leaves them behind.
  INT count;
  REAL *component() { return reinterpret_cast<REAL *>(this + 1); }
  // There is no bounds check: the caller keeps i within 0 to count - 1, as SameColorPoint does by
  // comparing the counts before the components.
  REAL &operator[](INT i) { return component()[i]; }
  static constexpr const char *kTypeString = "ImagerColor.ColorPointRep";
};
using ColorPoint = ColorPointRep *;

using PixelProc = Rope::ProcRef<REAL(INT i)>;
using ColorProc = Rope::ProcRef<Color(INT i)>;

ConstantColor Find(ROPE name);
ConstantColor ColorFromPixel(ColorOperator colorOperator, PixelProc pixelProc);
OpConstantColor NarrowToOpConstantColor(Color c);
Color MakeSampledColor(PixelArray pa, Transformation um, ColorOperator colorOperator);
Color MakeSampledBlack(PixelArray pa, Transformation um, BOOL clear);

// Gray, map and RGB models.
ConstantColor ColorFromGray(REAL gray);
ColorOperator NewColorOperatorGrayLinear(REAL sWhite, REAL sBlack, INT sampleTableSize,
                                         PixelProc sampleTableProc);
ColorOperator NewColorOperatorGrayDensity(REAL sWhite, REAL sBlack, REAL dBlack, INT sampleTableSize,
                                          PixelProc sampleTableProc);
ColorOperator NewColorOperatorGrayVisual(REAL sWhite, REAL sBlack, INT sampleTableSize,
                                         PixelProc sampleTableProc);
ColorOperator NewColorOperatorMap(INT maxIn, ColorProc map);
ColorOperator NewColorOperatorBuildMap(ColorOperator colorOperator, INT maxIn, PixelProc map);
struct RGB {
  REAL r, g, b;
};
struct HSV {
  REAL h, s, v;
};
ConstantColor ColorFromRGB(RGB rgb);
// Takes the narrower type, while ColorFromRGB returns a ConstantColor, and C++ does not convert
// base to derived pointers implicitly. A round trip therefore needs an explicit narrowing step;
// the other FromColor functions have the same signature pattern.
RGB RGBFromColor(OpConstantColor c);
ColorOperator NewColorOperatorRGB(REAL sWhite, REAL sBlack, PixelEncoding encoding, Structure hints);
ConstantColor ColorFromHSV(REAL h, REAL s, REAL v);
HSV HSVFromColor(OpConstantColor c);
RGB RGBFromHSV(HSV hsv);
HSV HSVFromRGB(RGB rgb);

// YES, CIELAB, highlight and process models.
struct YES {
  REAL y, e, s;
};
struct CIELAB {
  REAL l, a, b;
};
struct Highlight {
  REAL base, highlight;  // amounts of the base and of the highlight colour
};
struct CMYK {
  REAL c, m, y, k;
};
// The fixed underlying type lets a SignalType hold numbers beyond 3, such as a cast 7, which is
// why the lookup of a name has to allow for a value with none.
enum class SignalType : CARD { dotPercent = 0, reflectance = 1, transmittance = 2, density = 3 };
using SignalNameProc = Rope::ProcRef<ConstantColor(INT i)>;

ConstantColor ColorFromYES(REAL y, REAL e, REAL s);
YES YESFromColor(OpConstantColor c);
ColorOperator NewColorOperatorYES(REAL sWhite, REAL sBlack, REAL sNeutral, REAL sRange, PixelEncoding encoding,
                                  Structure hints);
ConstantColor ColorFromCIELAB(REAL l, REAL a, REAL b);
CIELAB CIELABFromColor(OpConstantColor c);
ColorOperator NewColorOperatorCIELAB(REAL sWhite, REAL sBlack, REAL sNeutral, REAL sRange, PixelEncoding encoding,
                                     Structure hints);
ConstantColor ColorFromHighlight(Highlight h);
Highlight HighlightFromColor(OpConstantColor c);
ColorOperator NewColorOperatorHighlight(REAL sWhite, REAL sBlack, PixelEncoding encoding, ConstantColor baseColor,
                                        ConstantColor highlightColor, Structure hints);
SignalType SignalTypeFromSignalTypeName(ROPE name);
ROPE SignalTypeNameFromSignalType(SignalType t);  // NIL for a stranger
ColorOperator NewColorOperatorProcess(REAL sZero, REAL sMax, INT dimension, PixelEncoding encoding,
                                      SignalType signalType, SignalNameProc signalNames, Structure hints);
ConstantColor ColorFromCMYK(CMYK cmyk);
ColorOperator NewColorOperatorCMYK(INT maxSample);

}  // namespace ImagerColor

// These two have C++ linkage, unlike the pair of the 8-bit translator, which is extern "C"; any
// other declaration of them must match.
void ZM_install_ImagerColorImpl();
void ZM_run_ImagerColorImpl();
