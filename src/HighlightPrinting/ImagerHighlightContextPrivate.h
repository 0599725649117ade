// Inside the highlight context (module ImagerHighlightContextImpl): the
// device's data, the colour transforms and the halftoning steps, shared by
// the module's files and open to its tests.
#pragma once

#include "ImagerBrick.h"
#include "ImagerColorPrivate.h"
#include "ImagerDeviceColor.h"
#include "ImagerHighlightContext.h"
#include "ImagerPixel.h"

namespace ImagerHighlightContextPrivate {

using ImagerHighlightContextBackdoor::ColorLookupTable;
using ImagerSample::SampleMap;

// A tile kept per object name ("coarseDot" for fills, "fineDot" for text and
// strokes), in the order the halftone properties named them.
struct ObjectTileRep {
  Atom::ATOM name;
  ImagerBrick::Brick brick;
  SampleMap tile;
  INT tilePhase;
  BOOL valid;
  ObjectTileRep *next;
  static constexpr const char *kTypeString = "ImagerHighlightContextPrivate.ObjectTileRep";
};
using ObjectTile = ObjectTileRep *;

struct GamutRep {
  REAL m[9];
  static constexpr const char *kTypeString = "ImagerHighlightContextPrivate.GamutRep";
};
using Gamut = GamutRep *;

// Colour kinds.
enum Kind : INT {
  kNone = 0,
  kSolid = 1,        // both amounts at an extreme: one code
  kTransparent = 2,  // highlight ink except over black
  kHalftoned = 3,    // a constant colour through the tile
  kBufferCodes = 4,  // a sampled colour in buffer codes at an integer translation
  kSampled = 5,
  kSampledBlack = 6,
  kSampledBlackClear = 7,
};

struct HighlightDeviceDataRep {
  SampleMap sampleMap;
  ImagerColor::Color highlight;
  ColorLookupTable lookupTable;
  INT rendering;
  INT gamutKind;
  REAL gamutAmount;
  Gamut gamut;
  ImagerDeviceColor::DeviceColorControl control;
  INT notedStamp;
  ImagerColor::ColorPoint scratch;
  REAL Y, E, S, chromaSquared;  // of the highlight colour; (E*E + S*S) squared
  REAL hue;                     // 0..6, -1 for a black highlight
  INT hint;
  ImagerColor::ColorOperator bufferOperator;
  BOOL swap;
  ImagerColorPrivate::ColorTransform transform;
  ImagerBrick::Brick brick;
  REAL tolerance;  // half a level of the brick, on the 0..255 scale
  ObjectTile objectTiles;
  BOOL plainHalftone;
  Atom::ATOM objectName;
  BOOL interpolate;
  INT kind;
  CARD code;
  CARD colorWord;
  SampleMap tile;
  INT tilePhase;
  REAL black, highlightAmount;
  BOOL tileValid;
  ImagerPixelArray::PixelArray pa;
  BOOL shared;
  ImagerTransformation::Transformation pixelToDevice;
  ImagerPixel::PixelMap source;
  static constexpr const char *kTypeString = "ImagerHighlightContextPrivate.HighlightDeviceDataRep";
};
using HighlightDeviceData = HighlightDeviceDataRep *;

// NIL for a device of another kind.
HighlightDeviceData DataOf(ImagerDevice::Device device);

// ---- colour transforms
void SetDataHighlight(HighlightDeviceData data, ImagerColor::Color highlight);
REAL CalcHLHue(REAL r, REAL g, REAL b);
ImagerColor::ColorOperator NewColorOperatorHighlight(ImagerColor::Color highlight);
// hint 1 for constant colours, 5 for sampled ones.
ImagerColorPrivate::ColorTransform GetColorTransform(HighlightDeviceData data, ImagerColor::ColorOperator op,
                                                     INT hint);
void HighlightTransform(ImagerColorPrivate::ColorTransform self, ImagerColor::ColorPoint in,
                        ImagerColor::ColorPoint out);
void IntensityTransform(ImagerColorPrivate::ColorTransform self, ImagerColor::ColorPoint in,
                        ImagerColor::ColorPoint out);
void PictorialTransform(ImagerColorPrivate::ColorTransform self, ImagerColor::ColorPoint in,
                        ImagerColor::ColorPoint out);
void PresentationTransform(ImagerColorPrivate::ColorTransform self, ImagerColor::ColorPoint in,
                           ImagerColor::ColorPoint out);
void HueShiftTransform(ImagerColorPrivate::ColorTransform self, ImagerColor::ColorPoint in,
                       ImagerColor::ColorPoint out);
void TableTransform(ImagerColorPrivate::ColorTransform self, ImagerColor::ColorPoint in,
                    ImagerColor::ColorPoint out);
struct Pair {
  REAL x, y;
};
Pair ApplyGamutCorrection(Gamut m, REAL x, REAL y);
// The coefficient sets B and D of the screen-frequency correction.
const GamutRep &GamutSetB();
const GamutRep &GamutSetD();

// ---- halftones
INT LevelsFromBrick(ImagerBrick::Brick brick);
void SetDataBrick(HighlightDeviceData data, ImagerBrick::Brick brick, SampleMap tile, INT tilePhase, BOOL valid,
                  Atom::ATOM objectName);
BOOL SetObjectDataBrick(HighlightDeviceData data, Atom::ATOM name);
void InvalidateObjectTiles(ObjectTile tiles);
struct Tile {
  SampleMap map;
  INT phase;
};
Tile AllocateTile(ImagerBrick::Brick brick);
// The code of one pixel: 2 (black; highlight when swapped) below near, else
// 1 when threshold + far passes 256, else 0.
inline CARD HalftoneCode(CARD threshold, CARD black, CARD highlight, BOOL swap) {
  const CARD near = swap ? highlight : black, far = swap ? black : highlight;
  return threshold < near ? 2 : threshold + far > 256 ? 1 : 0;
}
void TransparentHighlightFillBoxes(SampleMap map, SFBox bounds, ImagerSample::BoxGenerator boxes, CARD code,
                                   CARD blackCode);
ImagerColor::ConstantColor MakeSpecialColor(Atom::ATOM type, ROPE name, REF data,
                                            ImagerColor::ConstantColor substitute);
// The object works class, and the module start of the halftone part.
ImagerDevice::WorksClass ObjectWorks();
void StartHalftones();
void HiliteSetHalftoneProperties(ImagerDevice::Device device, REF properties);
void StartTransforms();

}  // namespace ImagerHighlightContextPrivate
