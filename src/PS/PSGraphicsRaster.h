// The raster graphics class (interface PSGraphicsRaster): its class record,
// the raster data that binds a graphics state to an Imager device, and the
// lazy validation that brings the device up to date with the state before
// anything is drawn.
#pragma once

#include "GStateCommon.h"
#include "ImagerDevice.h"
#include "PSGraphics.h"
#include "PSGraphicsState.h"

namespace PSGraphicsRaster {

using ImagerDevice::Device;
using ImagerDevice::DeviceClipper;
using PSGraphics::Graphics;
using PSGraphicsState::GStateRep;
using ImagerTransformation::Transformation;

// Validity bits (GStateCommon.h's) and level 1's own: the path, and what
// fill, stroke and images need.
using namespace RasterValidity;
constexpr CARD kPathValid = 0x10000000u;
constexpr CARD kPaintValid = kClipValid | kColorValid | kPathValid | kHalftoneValid;

struct CPRep {
  BOOL useScaled;
  INT sx, sy;
  REAL x, y;
  static constexpr const char *kTypeString = "PSGraphicsRaster.CPRep";
};

struct RasterDataRep {
  Device device;
  CARD valid;
  Transformation surfaceToDevice;
  DeviceClipper *baseClipper;
  CPRep *cp;
  REF deviceFont;
  INT fontType, paintType;
  BOOL vertical, composite;
  REF metrics;
  INT encodingKind;
  PSTypes::PSObject encoding;
  INT escapementMode;
  Transformation fontTransformation, charToDevice;
  // The font cache limit the cache operators keep (bytes).
  INT cacheLimit;
  static constexpr const char *kTypeString = "PSGraphicsRaster.RasterDataRep";
};
using RasterData = RasterDataRep *;

// The class record; the tag is not used (word 0 is "PSRasterTemplate").
PSGraphics::GClass CreateGClass(REF tag);
RasterData CreateRasterData(Device device, DeviceClipper *baseClipper, RasterData data);
Device GetDeviceFromRasterData(RasterData data);
DeviceClipper *GetClipperFromRasterData(RasterData data);
// A handle over a new device of the class and parameters.
Graphics Create(PSGraphics::GClass klass, ImagerDevice::DeviceClass deviceClass, ImagerDevice::DeviceParm parm,
                REF deviceData, PSGraphics::EjectAction eject);
void FreeScratch(Graphics h);
// NIL when the handle has no state, binding or raster data.
Device GetDevice(Graphics h);
RasterData GetRasterData(Graphics h);
// The clipper, validated.
DeviceClipper *GetClipper(Graphics h);
SFBox GetDeviceClipBox(Graphics h);
void SetDeviceClipBox(Graphics h, SFBox box);
// The clip box containing (s, f), or the empty box (2147483647, ...).
SFBox GetContainingBox(Graphics h, SFVec p);
// The Imager font of the current font's FID (in client space); nothing is
// validated.  invalidfont without a state or a font object.
ImagerFont::Font GetDeviceFont(Graphics h);
// The device font (everything validated): the current font under the
// character-to-device transformation, which keys the mask cache;
// invalidfont without a current font.
REF GetFontAtom(Graphics h);
ImagerDeviceInterchange::InterchangeState GetInterchangeState(Graphics h);

// Brings the device up to date for the bits of mask.
RasterData Validate(GStateRep *state, CARD mask);
// undefinedresult for a singular m.
Transformation MatrixInvert(Transformation m);

// The painting words.
void PSRasterFill(Graphics h, BOOL evenOdd);
void PSRasterStroke(Graphics h);
void PSRasterErasePage(Graphics h);
void PSRasterCopyPage(Graphics h, INT copies, BOOL isShowPage);
// The pens the stroke cache holds (newest first), for tests.
INT PenCacheLength();

// The text words.  A font without an Imager font to show it with is
// invalidfont.
void PSRasterShow(Graphics h, PSTypes::PSObject string);
// c and a in user space; c is added after each occurrence of character, a
// after every character.
void PSAWidthShow(Graphics h, VEC c, INT character, VEC a, PSTypes::PSObject string);
// each gets every code with its width (user space); nothing is drawn.
void PSRasterCShow(Graphics h, PSGraphics::CharAction each, PSTypes::PSObject string);
VEC PSRasterStringWidth(Graphics h, PSTypes::PSObject string);
void PSCharPath(Graphics h, PSTypes::PSObject string, BOOL strokeFlag);
// Fills the text words into a class record.
void InstallTextWords(PSGraphics::GClass c);
// Switches (each answers its previous value): charpath outlines made with
// the mask cache's parameters (off); a hard character wholly outside the
// clip box only measured (off).
BOOL SetUseParametersOnCharPath(BOOL on);
BOOL UseBBCheckForHardChar(BOOL on);
// The character of a Standard Encoding code.
ImagerTypeface::ZChar StandardEncodingChar(CARD code);

// The image words.  DoImage reads h rows of w samples of b bits from source
// chunk by chunk into a scratch map (rows slow, samples fast) and gives
// each chunk to action with the transformation from map to user space;
// invert complements the samples first.
using ImageAction = Rope::ProcRef<void(ImagerSample::SampleMap chunk, Transformation mapToUser)>;
void DoImage(Graphics h, INT w, INT hgt, INT b, BOOL invert, Transformation matrix, IO::STREAM source,
             ImageAction action);
// The rows of a chunk: whole multiples of 32 holding about chunkBits samples.
INT RowsPerChunk(INT w, INT h, INT chunkBits);
void PSRasterImage(Graphics h, INT w, INT hgt, INT b, Transformation matrix, IO::STREAM source);
void PSRasterImageMask(Graphics h, INT w, INT hgt, BOOL polarity, Transformation matrix, IO::STREAM source);

// The font cache words: the figures of the current device's mask cache in
// bytes (the cache counts units of four bytes).
PSGraphics::CacheStatusResult FontCacheStatus(Graphics h);
void FontSetCacheLimit(Graphics h, INT n);
void FontSetCacheParams(Graphics h, PSGraphics::CacheParams params);
PSGraphics::CacheParams FontCurrentCacheParams(Graphics h);

// The null device: a binding over a device that draws nothing, pooled (at
// most two idle ones); its cleanup gives it back.
void PSRasterNullDevice(Graphics h);
PSGraphicsState::DeviceBinding GetNullDevice();
PSGraphicsState::DeviceBinding CreateNullDevice();
void FreeNullDevice(GStateRep *state);
// The idle null devices (for tests).
INT NullDevicePoolSize();

// The thin-fill test of a path (view space).
struct ThinResult {
  BOOL thin;
  VEC p, q;
  REAL width;
};
ThinResult TestThinBox(PSGraphicsState::Path path, REAL threshold);

}  // namespace PSGraphicsRaster
