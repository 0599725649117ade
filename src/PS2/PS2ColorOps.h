// The colour operators of the level 2 interpreter (interface PS2ColorOps):
// PostScript colour spaces as Imager colour operators and PostScript colour
// values as Imager colours, through the colour operator caches that hang on
// each graphics handle's property list.  Colour values of the device
// families travel as pixels v x 1000 rounded half up; image samples of b
// bits as integers 0 .. 2^b - 1.
#pragma once

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerDeviceColor.h"
#include "PS2Graphics.h"

namespace PS2ColorOps {

using ImagerColor::Color;
using ImagerColor::ColorOperator;
using ImagerColor::PixelEncoding;
using ImagerColor::SampleEncoding;
using PS2Graphics::GraphicsHandle;
using PS2Types::PS2Object;
using PS2Types::PS2Root;

// Drops the handle's caches; the next request builds a new chain.
void ClearColorCache(GraphicsHandle h);
// The device colour control of the handle's device, brought up to date with
// the state; NIL for a handle without a device.
ImagerDeviceColor::DeviceColorControl CurrentColorControl(GraphicsHandle h);

// The device families.  bitsPerSample 0 asks for the operator of colour
// values, 1, 2, 4, 8, 12 or 16 for image samples; decode is an image's
// Decode array or nil (header 0).  root may be NIL for gray values only: an
// uncached operator.
ColorOperator NewColorOperatorPSGray(PS2Root root, INT bitsPerSample = 0, PS2Object decode = {});
Color ColorFromPSGray(GraphicsHandle h, REAL gray);
ColorOperator NewColorOperatorPSRGB(PS2Root root, INT bitsPerSample = 0, PS2Object decode = {});
Color ColorFromPSRGB(GraphicsHandle h, REAL r, REAL g, REAL b);
ColorOperator NewColorOperatorPSCMYK(PS2Root root, INT bitsPerSample = 0, PS2Object decode = {});
Color ColorFromPSCMYK(GraphicsHandle h, REAL c, REAL m, REAL y, REAL k);

// Indexed and Separation: one input looked up in a table sampled when the
// operator is made (hival outside 0..4095 is rangecheck; a lookup string
// shorter than the table cuts it), the base or alternative operator (made
// for the base space by the caller) doing the rest.  The colours are the
// index or the tint on the state's current operator.
ColorOperator NewColorOperatorIndexed(PS2Root root, INT baseFamily, ColorOperator base, INT hival, PS2Object lookup,
                                      INT bitsPerSample = 0, PS2Object decode = {});
Color ColorFromIndex(GraphicsHandle h, CARD index);
ColorOperator NewColorOperatorSeparation(PS2Root root, INT alternativeFamily, ColorOperator alternative,
                                         PS2Object name, PS2Object tintTransform, INT bitsPerSample = 0,
                                         PS2Object decode = {});
Color ColorFromSeparation(GraphicsHandle h, REAL tint);

// CIE-based colour.  The rendering data of a type 1 colour rendering
// dictionary (checked; every procedure of it is sampled later, per colour
// space); a CIEBasedABC (isABC) or CIEBasedA operator built against the
// state's current rendering data, for colour values (bits 0) or image
// samples; the colours of the state's current CIE operator, rebuilt when the
// rendering changed since.
REF CreateColorRenderingData(PS2Root root, PS2Object dict);
ColorOperator NewColorOperatorCIE(PS2Root root, PS2Object dict, BOOL isABC, INT bitsPerSample = 0,
                                  PS2Object decode = {});
Color ColorFromCIEABC(GraphicsHandle h, REAL a, REAL b, REAL c);
Color ColorFromCIEA(GraphicsHandle h, REAL a);
struct CIEValues {
  REAL a, b, c;
};
CIEValues CIEABCFromColor(Color color);
REAL CIEAFromColor(Color color);

}  // namespace PS2ColorOps

// The caches and tables behind PS2ColorOps, for the colour modules and tests.
namespace PS2ColorOpsPrivate {

using namespace PS2ColorOps;

struct EncodingEntryRep {
  PixelEncoding map;
  CARD channels;
  REAL maxSample;
  CARD stamp;
  BOOL normalized;
  BOOL inverted;
  static constexpr const char *kTypeString = "PS2ColorOps.EncodingEntryRep";
};
using EncodingEntry = EncodingEntryRep *;

// A constant colour of the colour table: the operator it was made on (by
// identity), the colour, the four values it was made from (0.0 beyond the
// family's count), and the colour value a colour setter made for it (NIL
// until one notes it), so that setting it again allocates nothing.
struct ColorEntry {
  ColorOperator op;
  Color color;
  REAL values[4];
  PS2Graphics::ColorValue value;
};
struct ColorTableRep {
  ColorEntry entries[16];
  static constexpr const char *kTypeString = "PS2ColorOps.ColorTableRep";
};
using ColorTable = ColorTableRep *;

struct OperatorEntry {
  INT kind;  // 1 PS/Gray and PS/RGB, 2 PS/CMYK
  BOOL substituting;
  INT scaleDivisor;  // 1000 colour values, 1 image samples
  PixelEncoding map;
  ColorOperator op;
};

struct DecodeMapListRep {
  PixelEncoding map;
  DecodeMapListRep *rest;
  static constexpr const char *kTypeString = "PS2ColorOps.DecodeMapListRep";
};
using DecodeMapList = DecodeMapListRep *;

constexpr INT kEncodingSlots = 12;
constexpr INT kFixedEncodings = 4;
constexpr INT kColorEntries = 16;
constexpr INT kOperatorEntries = 8;

// One cache per (transfer-relative, transfer encoding) under one colour
// rendering; a chain through next, newest first.
struct ColorOpsCacheRep {
  ColorOpsCacheRep *next;
  BOOL substituting;
  BOOL transferRelative;
  REF transferEncoding;
  REF colorRendering;
  ColorOperator rgbValueOp, rgbByteOp;
  ColorOperator cmykValueOp, cmykByteOp;
  ColorOperator grayValueOp, grayByteOp;
  EncodingEntry encodings[kEncodingSlots];
  CARD encodingClock;
  CARD encodingsEntered;
  INT firstReplaceable;
  DecodeMapList decodeMaps;
  REF cieOperators;
  REF realDecoders;
  REF pqrTransforms;
  REF indexedTable;
  REF separationTable;
  ColorTable colorTable;
  CARD colorProbes, colorEnters;
  CARD operatorProbes, operatorEnters;
  OperatorEntry operatorTable[kOperatorEntries];
  static constexpr const char *kTypeString = "PS2ColorOps.ColorOpsCacheRep";
};
using ColorOpsCache = ColorOpsCacheRep *;

// ClearColorCache's work.
void DropCache(GraphicsHandle h);
// The cache of the handle's current state; never NIL.
ColorOpsCache GetColorOpsCache(GraphicsHandle h);
// The colour operator of the handle's state when its family is family or
// Pattern; an internal failure otherwise.
ColorOperator GetCurrentColorOperator(GraphicsHandle h, INT family);

PixelEncoding GetPixelEncoding(ColorOpsCache cache, CARD channels, INT n, BOOL normalized, BOOL inverted);
PixelEncoding ProbeEncoding(ColorOpsCache cache, CARD channels, INT n, BOOL normalized, BOOL inverted);
void EnterEncoding(ColorOpsCache cache, EncodingEntry entry);
void AgeEncodings(ColorOpsCache cache);

// The entry of the colour table for op and the values; NIL when there is none.
ColorEntry *FindColor(ColorOpsCache cache, ColorOperator op, const REAL values[4]);
Color ProbeColor(ColorOpsCache cache, ColorOperator op, const REAL values[4]);
void EnterColor(ColorOpsCache cache, ColorOperator op, Color color, const REAL values[4]);
ColorOperator ProbeColorOper(ColorOpsCache cache, INT kind, INT scaleDivisor, PixelEncoding map);
void EnterColorOper(ColorOpsCache cache, INT kind, INT scaleDivisor, PixelEncoding map, ColorOperator op);

// The Decode array, or nil when it changes nothing; rangecheck for a wrong
// length, typecheck for an element that is no number.
PS2Object CheckDecode(PS2Object decode, CARD channels);
REAL DeviceColorDecode(INT j, INT i, INT n, PS2Object decode);
// Only 1, 2, 4, 8, 12 and 16 bits per sample; rangecheck otherwise.
PixelEncoding CreateMap(ColorOpsCache cache, CARD channels, INT bitsPerSample, PS2Object decode, BOOL inverted);
PixelEncoding CreateDecodeMap(ColorOpsCache cache, CARD channels, INT bitsPerSample, PS2Object decode);

BOOL EqualPixelEncoding(PixelEncoding a, PixelEncoding b);
BOOL EqualSampleEncoding(SampleEncoding a, SampleEncoding b);
REAL SampleLookup(SampleEncoding e, REAL x, REAL lo, REAL hi);
// A SampleEncoding of n + 1 entries in pointer-free storage.
SampleEncoding NewSampling(INT n);

// The value of key in systemdict's $ColorTablesDict; nil when there is none.
PS2Object FromSpecialDict(PS2Root root, const char *key);
// A line "** PS2ColorOps.Crash[message]" on the process's StdOut stream (when
// there is one), then the internal-failure error.
[[noreturn]] void Crash(const char *message);

// The nine classes, in their order: PS/Gray and its two substitution
// variants, PS/RGB, PS/RGB+subst3, PS/RGB+subst4, PS/CMYK, PS/CIE/3, PS/CIE/4.
enum ClassIndex : INT {
  kGrayClass, kGraySubst3Class, kGraySubst4Class, kRGBClass, kRGBSubst3Class, kRGBSubst4Class, kCMYKClass,
  kCIE3Class, kCIE4Class,
};
ImagerColor::ColorOperatorClass ColorClass(INT which);
// The supported outputs of the two kinds: Y and RGB; those of the CMYK
// process operator.
ImagerColor::ColorSpaceList YRGBOutputs();
ImagerColor::ColorSpaceList CMYKOutputs();
ImagerColor::ColorSpace ProcessCMYKSpace();
// Entry k is k / 255.
const REAL *ByteToReal();

struct SwitchesRep {
  BOOL *debugSep, *allowSubst, *useGrayLinear, *debugColorRendering, *debugDeviceGray, *useTetra;
};
const SwitchesRep &Switches();

// A new operator with these fields and no hints, shared with no other.
ColorOperator UncachedNewColorOperator(BOOL chromatic, INT samplesPerPixelIn, ImagerColor::ColorOperatorClass klass,
                                       REF data);

// The device components of the current rendering: 3, or the render table's
// output count; unregistered without rendering data.
INT GetDstDim(GraphicsHandle h);
// The procedures of the two CIE classes.
PixelEncoding CIEClassPixelEncoding(ColorOperator op);
void CIEClassApply(ColorOperator op, ImagerColor::PixelProc input, ImagerColor::ColorSpace space,
                   ImagerColor::ColorPoint out);
BOOL CIEClassDataEqual(REF a, REF b);

// The data of the device operators.
struct PSDeviceDataRep {
  REAL scale;
  PixelEncoding map;
  ColorOperator subst;  // the substitute CIE operator, or NIL
  static constexpr const char *kTypeString = "PS2ColorOps.PSDeviceDataRep";
};
using PSDeviceData = PSDeviceDataRep *;

}  // namespace PS2ColorOpsPrivate
