// Colour internals: parameter structures, encodings, colour points, operator
// classes and their sharing, colour spaces and the registries.
#pragma once

#include "ImagerColor.h"
#include "List.h"
#include "SymTab.h"

namespace ImagerColorPrivate {

using namespace ImagerColor;

// The numeric values matter: StructureFromElementGenerator accepts only 0 to 5, so a new kind
// needs that bound raised and a case added in StructureEqual.
enum class ElementKind : INT { atom = 0, structure = 1, real = 2, int_ = 3, color = 4, colorOperator = 5 };

// A tagged value in which only the field chosen by kind carries meaning; the constructor functions
// below set the others to zero or nil.
struct Element {
  ElementKind kind;
  INT i;      // int
  REAL r;     // real
  REF ref;    // atom, structure, color or colorOperator
  static constexpr const char *kTypeString = "ImagerColorPrivate.Element";
};
Element AtomElement(Atom::ATOM a);
Element StructureElement(Structure s);
Element RealElement(REAL r);
Element IntElement(INT i);
Element ColorElement(Color c);
Element ColorOperatorElement(ColorOperator op);

// SGet rejects a nil structure and a negative index before it calls get, so get itself must catch
// an index at or past the size.
struct StructureClassRep {
  INT (*size)(Structure s);
  Element (*get)(Structure s, INT i);
  static constexpr const char *kTypeString = "ImagerColorPrivate.StructureClassRep";
};
using StructureClass = StructureClassRep *;

}  // namespace ImagerColorPrivate

namespace ImagerColor {
// The procedures of class_ cast data without a check, so the two must be set as a matching pair. A
// nil Structure is legal and counts as empty.
struct StructureRep {
  ImagerColorPrivate::StructureClass class_;
  REF data;
  static constexpr const char *kTypeString = "ImagerColor.StructureRep";
};

struct ColorOperatorClassRep;
using ColorOperatorClass = ColorOperatorClassRep *;

// Equal operators made through NewColorOperator are one object, so other code compares operators
// by address. The fields must stay unchanged after creation because later lookups compare against
// them.
struct ColorOperatorRep {
  BOOL chromatic;
  INT samplesPerPixelIn;
  ColorOperatorClass class_;
  REF data;
  Structure hints;
  static constexpr const char *kTypeString = "ImagerColor.ColorOperatorRep";
};

struct ColorOperatorClassRep {
  ROPE name;
  ColorOperator (*create)(ColorOperatorClass class_, Structure args);
  Structure (*getCreateData)(ColorOperator op);
  PixelEncoding (*getPixelEncoding)(ColorOperator op);
  // Pulls the samples it needs through pixelIn and writes the result into out, which
  // TransformConstantColor and ApplyToList size with ColorSpaceDimension(colorSpace).
  void (*apply)(ColorOperator op, PixelProc pixelIn, ColorSpace colorSpace, ColorPoint out);
  // Receives the data of the wanted operator first and that of a cached one second; a true result
  // lets the two requests share one operator.
  BOOL (*dataEqual)(REF data1, REF data2);
  ColorSpaceList supportedOutputs;
  FunctionCache::Cache operators;  // the operators of this class, for sharing
  static constexpr const char *kTypeString = "ImagerColor.ColorOperatorClassRep";
};
}  // namespace ImagerColor

namespace ImagerColorPrivate {

// Turns colours of space domain into device values.
struct ColorTransformRep;
using ColorTransform = ColorTransformRep *;
struct ColorTransformRep {
  ColorSpace domain;
  // Its count fixes how many components ColorPointFromColor allocates for the out argument of
  // proc.
  ColorPoint rangeMax;
  // ColorPointFromColor gives in back to the pool right after this call, so proc must not keep a
  // reference to it.
  void (*proc)(ColorTransform self, ColorPoint in, ColorPoint out);
  REF data;
  static constexpr const char *kTypeString = "ImagerColorPrivate.ColorTransformRep";
};

using ElementSink = Rope::ProcRef<void(Element e)>;
using ElementGenerator = Rope::ProcRef<void(ElementSink sink)>;

Structure MakeStructure(StructureClass class_, REF data);
INT SSize(Structure s);
INT SCheckSize(Structure s, INT expected);
Element SGet(Structure s, INT i);
Atom::ATOM SGetAtom(Structure s, INT i);
REAL SGetReal(Structure s, INT i);
INT SGetInt(Structure s, INT i);
Structure SGetStructure(Structure s, INT i);
// A negative expectedSize skips the size check. A numeric zero gives nil here, where SGetStructure
// gives an empty structure.
Structure SGetOptionalStructure(Structure s, INT i, INT expectedSize);
Color SGetColor(Structure s, INT i);
ColorOperator SGetColorOperator(Structure s, INT i);
Element SGetProp(Structure s, Atom::ATOM key);
Structure SMergeProp(Structure a, Structure b);
Structure StructureFromElementGenerator(ElementGenerator generator);
Structure StructureFromList(List::LIST elements);  // of Element records
Structure StructureFromElements(std::initializer_list<Element> elements);
BOOL StructureEqual(Structure a, Structure b);
BOOL ColorEqual(Color a, Color b);
BOOL ConstantColorsEqual(ConstantColor a, ConstantColor b);

REAL ApplyPixelEncoding(PixelEncoding pe, INT channel, REAL value);
BOOL PixelEncodingEqual(PixelEncoding a, PixelEncoding b);
PixelEncoding PixelEncodingFromStructure(Structure s);
Structure StructureFromPixelEncoding(PixelEncoding pe);
SampleEncoding MakeSampleEncoding(INT size, PixelProc sampleProc);
BOOL SampleEncodingEqual(SampleEncoding a, SampleEncoding b);
SampleEncoding SampleEncodingFromStructure(Structure s);
Structure StructureFromSampleEncoding(SampleEncoding se);

REAL GrayFromColor(ConstantColor c);
REAL IntensityFromColor(ConstantColor c);

SymTab::Ref NamedColors();  // name -> SpecialColor, ignoring case
void RegisterNamedColor(SpecialColor c);

ColorPoint MakeColorPoint(INT count, REAL value);
// p must not be used or destroyed again afterwards, since the next MakeColorPoint of the same
// count may hand it out.
void DestroyColorPoint(ColorPoint p);
INT PooledColorPoints(INT count);  // how many points of count components the pool holds

List::LIST ApplyToList(ColorOperator op, ColorSpace colorSpace, List::LIST pixels);  // REAL* cells
// Returns the space really assigned, which is higher than start when start already belongs to
// another operator.
ColorSpace DefineProcessSpace(ColorOperator op, ColorSpace start);
ColorOperator ColorOperatorFromColorSpace(ColorSpace s);
INT ProcessSpaceTableSize();
INT ColorSpaceDimension(ColorSpace s);
PixelEncoding GetPixelEncoding(ColorOperator op);
// The caller owns the returned point and can give it back with DestroyColorPoint.
ColorPoint TransformConstantColor(OpConstantColor color, ColorSpace colorSpace);
ColorSpace ChooseColorSpace(ColorOperator op, ColorSpaceList preferences);
ColorPoint ColorPointFromColor(OpConstantColor color, ColorTransform transform);
SymTab::Ref ColorOperatorClasses();  // name -> class, ignoring case
ColorOperatorClass FindColorOperatorClass(ROPE name);
ColorOperatorClass NewColorOperatorClass(ROPE name, ColorOperator (*create)(ColorOperatorClass, Structure),
                                         Structure (*getCreateData)(ColorOperator),
                                         PixelEncoding (*getPixelEncoding)(ColorOperator),
                                         void (*apply)(ColorOperator, PixelProc, ColorSpace, ColorPoint),
                                         BOOL (*dataEqual)(REF, REF), ColorSpaceList supportedOutputs);
ColorOperator NewColorOperator(BOOL chromatic, INT samplesPerPixelIn, ColorOperatorClass class_, REF data,
                               Structure hints);

ColorSpaceList SpaceList(std::initializer_list<ColorSpace> spaces);
BOOL SpaceIn(ColorSpace s, ColorSpaceList list);

// 3 x 3 matrices, row-major, applied to column vectors.
struct Matrix3 {
  // Row r, column c is m[3 * r + c], so row 1, column 2 is m[5], counting from zero.
  REAL m[9];
};
REAL Determinant3(const Matrix3 &a);
Matrix3 Invert3(const Matrix3 &a);  // transposed cofactors over the determinant
Matrix3 Multiply3(const Matrix3 &a, const Matrix3 &b);
// The fixed matrices of the YES and CIELAB models and their inverses.
enum class ColorMatrix { yes, yesInverse, xyzToRGB, rgbToXYZ };
const Matrix3 &GetColorMatrix(ColorMatrix which);

// The process space whose samples are ink amounts 0 to 255 of cyan, magenta,
// yellow and black.
ColorSpace CMYKProcessSpace();

REAL IntensityFromStipple(CARD word);
ConstantColor ColorFromStipple(CARD word, INT function);

}  // namespace ImagerColorPrivate

void ZM_install_ImagerColorPrivateImpl();
void ZM_run_ImagerColorPrivateImpl();
