// The raster graphics class (interface PS2GraphicsRaster): a graphics state
// bound to an Imager raster device through its raster data, brought up to
// date with the state lazily (Validate) before the device is used.
#pragma once

#include "GStateCommon.h"
#include "ImagerDevice.h"
#include "ImagerDeviceColor.h"
#include "ImagerFont.h"
#include "ImagerState.h"
#include "PS2Graphics.h"

namespace PS2GraphicsRaster {

using namespace PS2Graphics;

// Validity bits of the raster data (GStateCommon.h's) and level 2's own, a
// bit always set.
using namespace RasterValidity;
constexpr CARD kAlwaysValid = 0x10000000u;

// The text point: 16.16 device coordinates while scaledValid, else the REALs.
using TextCPRep = ImagerState::CPRep;

struct RasterDataRep {
  ImagerDevice::Device device;
  REF baseControl;
  CARD valid;
  Transformation surfaceToDevice;
  ImagerDevice::DeviceClipper *clipper;  // what this binding may mark at all
  TextCPRep *textCP;
  REF fontAtom;
  INT fontType;
  INT paintType;
  BOOL vertical;
  BOOL composite;
  PS2Object metrics;
  INT encodingKind;
  PS2Object encoding;
  INT metricsKind;
  Transformation fontTransformation;
  Transformation fontToDevice;
  // The current matrix fontToDevice was made from: a change of the matrix
  // that keeps its linear part (a translation) leaves the font valid.
  ImagerTransformation::TransformationRep fontCTM;
  static constexpr const char *kTypeString = "PS2GraphicsRaster.RasterDataRep";
};
using RasterData = RasterDataRep *;

// A class record of the raster class (flavor unused; the tag is
// PSRasterTemplate): the state words, the cache words; the painting, page
// and font words of later parts raise undefined.
GClass CreateGClass(Atom::ATOM flavor);
// Binds data (NIL: a new record) to device; clipper NIL: the whole device.
// The raster module's switches (group "PS2"): cells shared with the switch
// registry, so a value set there is read at the next use.
struct SwitchesRep {
  BOOL *debugRasterShow, *debugRelativeTransfers, *swapRelativeTransfers, *debugSlaveDeviceTransfers,
      *tryEncodingVal;
  INT *thinDotArea, *thinDotCount, *thinDotMinF, *thinDotMinS, *thinDotShiftF;
  BOOL *pixlateColorImage, *pixlateMaskImage, *traceCharPath, *traceNullDev, *tryG4Shortcut, *flushG4Zeros;
};
const SwitchesRep &Switches();

RasterData CreateRasterData(ImagerDevice::Device device, ImagerDevice::DeviceClipper *clipper, RasterData data);
ImagerDevice::Device GetDeviceFromRasterData(RasterData data);
ImagerDevice::DeviceClipper *GetClipperFromRasterData(RasterData data);
// A handle on a new device of the class given.
GraphicsHandle Create(GClass klass, ImagerDevice::DeviceClass deviceClass, ImagerDevice::DeviceParm parm,
                      REF deviceData, EjectProc eject, REF ejectData);
void FreeScratch(GraphicsHandle h);
// The device of the handle's raster data; NIL when there is none.
ImagerDevice::Device GetDevice(GraphicsHandle h);
RasterData GetRasterData(GraphicsHandle h);
// NIL without a device; else validates clipper, colour and halftone and
// gives a new interchange state of the device, the transformations and the
// device colour.
ImagerDeviceInterchange::InterchangeState GetInterchangeState(GraphicsHandle h);
// Takes the pending changes and makes the bits given valid.
void Validate(GStateRep *state, CARD bits);
GStateRep *GetValidState(GraphicsHandle h, CARD bits);
// The state's transfer, black-generation and undercolour-removal tables into
// the device's colour control (the colour step of Validate).
void SlaveDeviceTransfers(GStateRep *state);
// The lookup table of an encoding table, composed with base for a relative
// transfer (NIL encoding: base); from the process-wide cache when it holds
// one for this encoding and base.
ImagerDeviceColor::LookupTable EncodingToLookup(ImagerDeviceColor::LookupTable base,
                                                ImagerColor::SampleEncoding encoding);
// The cache-parameter, graphics-cache and transfer-relative words into c.
void InstallTableWords(GClass c);
// undefinedresult for a singular m, else its inverse.
Transformation MatrixInvert(Transformation m);

// ---- text ----
// The font part of the raster data: the current font at the device
// transformation, its encoding and metrics kinds.
void ValidateFont(GStateRep *state, RasterData data);
// The Imager font of the current font (user space); invalidfont without one.
ImagerFont::Font GetDeviceFont(GraphicsHandle h);
// The font that keys the device's mask cache: the current font at the
// current matrix, made valid first (invalidfont without a font); NIL
// without raster data.
REF GetFontAtom(GraphicsHandle h);
// Runs a glyph procedure of the current font for code in charpath mode
// (under gsave, the null device, character space as device space; widths
// it sets are remembered by the typeface) and answers the path it left
// when wantPath (NIL otherwise), with the transformation from the path's
// coordinates to glyph space in pathToGlyph.
PS2Graphics::Path RunGlyphForPath(PS2Types::PS2Root root, ImagerTypeface::ZChar code, BOOL wantPath,
                                  Rope::ProcRef<void()> runProcedure, Transformation *pathToGlyph);
// The interpreter whose operator is showing (kshow and cshow run their
// procedures in it); set by the text operators around each call.
// Puts the show, width, cshow, kshow, glyphshow and stringwidth words into c.
void InstallTextWords(GClass c);

// ---- fill and stroke ----
// A path that covers a strip at most maxWidth wide (view units): its centre
// line from (x0, y0) to (x1, y1) and its width.
struct ThinBox {
  BOOL thin;
  REAL x0, y0, x1, y1;
  REAL width;
};
ThinBox TestThinBox(Path path, REAL maxWidth);
// Floor(v + 0.5) within [lo, hi].
INT ClippedRound(REAL v, INT lo, INT hi);
// The dot of a zero-length thin box at p0 (view space, m to the device),
// the pen's half-extents around it, under the thin-dot switches.
void MaskZeroVector(ImagerDevice::Device device, VEC p0, VEC p1, Transformation m, ImagerPen::Pen pen);
// The entries of the shared pen cache (at most nine).
INT PenCacheLength();
void PSRasterFill(GraphicsHandleRep *h, BOOL evenOdd);
void PSRasterStroke(GraphicsHandleRep *h);
// Puts the painting words into c.
void InstallPaintWords(GClass c);
// The user-path painting and insideness words (cached masks of ucache user
// paths in the handle's mask cache).
void InstallUPathWords(GClass c);
// The pattern words (makepattern's cell through the interposer, setpattern's
// instance installed) and the state's pattern procedures.
void InstallPatternWords(GClass c);

// ---- images ----
// Lines per band of a mask w8 bits wide (a multiple of 8) and lines high
// whose band maps to the device by t: within the band budget of 4194304
// bits, among up to sixteen heights the one closest to whole device units.
INT CalcBufLines(INT w8, INT lines, Transformation t);
// A one-bit image painted as colour0 where its samples are 0 and colour1
// where they are 1 (the darker one through the bits).
void PSRasterImage1(GraphicsHandleRep *h, INT width, INT height, Transformation m, IO::STREAM stream,
                    ImagerColor::Color colour0, ImagerColor::Color colour1, BOOL invert);
void PSRasterColorImage(GraphicsHandleRep *h, INT width, INT height, INT bitsPerSample, INT components,
                        Transformation m, REF streams, ImagerColor::ColorOperator op);
void PSRasterImageMask(GraphicsHandleRep *h, INT width, INT height, BOOL polarity, Transformation m,
                       IO::STREAM stream);
void InstallImageWords(GClass c);
// erasepage (the device clip box in white, or the process property
// InterceptErasePage's procedure instead), copypage (the page-eject action)
// and the default showpage.
void InstallPageWords(GClass c);
// The first box of the device clipper's mask (bands by increasing s) that
// holds p, made valid first; the empty box (sMin above sMax) for none.
SFBox GetContainingBox(GraphicsHandle h, SFVec p);
// The device clipper, made valid.
ImagerDevice::DeviceClipper *GetClipper(GraphicsHandle h);
// The device clip box: what erasepage fills and nothing is marked outside;
// (0, 0, sSize, fSize) unless set.  Setting it remakes the clipper.
SFBox GetDeviceClipBox(GraphicsHandle h);
void SetDeviceClipBox(GraphicsHandle h, SFBox box);
// nulldevice: the state paints on a device with an empty clip box (records
// taken from and given back to a pool of two), the identity as its matrix.
void InstallNullDeviceWord(GClass c);
INT NullDevicesPooled();
// The cache devices of glyph procedures: how many were ever made, how many
// the pool of two holds now.
INT CacheDevicesMade();
INT CacheDevicesPooled();
// The null device record in pool slot 0 or 1 (NIL when empty).
GDevice PooledNullDevice(INT slot);

}  // namespace PS2GraphicsRaster
