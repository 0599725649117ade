// The graphics handle of a level 2 interpreter and the class record its
// graphics calls dispatch through (interface PS2Graphics), with the
// graphics-state record that gstate objects refer to.  The null class serves
// instances without a device: it keeps the graphics state and raises
// undefined for painting and page operations; the raster class paints.
#pragma once

#include <cstddef>

#include "Atom.h"
#include "GStateCommon.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerTransformation.h"
#include "PS2Types.h"
#include "Vector2.h"

namespace PS2GraphicsMask {
// A captured device mask: its device box, the key words it was stored under
// and its data, a bitmap (representation 0: rows of whole words, the first
// sample the most significant bit) or a run list (1: per run f offset << 16,
// bit 15 on the last run of a row, the length in bits 14-0).
struct GraphicsMaskRep {
  INT sMin, fMin, sMax, fMax;
  ImagerTransformation::Transformation transformation;
  BOOL evenOdd;
  BOOL isFill;
  REF key;  // the user path's array body, traced so that it is not reused while cached
  INT representation;
  INT count;
  CARD data[];
  static constexpr const char *kTypeString = "PS2GraphicsMask.GraphicsMaskRep";
};
using GraphicsMask = GraphicsMaskRep *;
}  // namespace PS2GraphicsMask

namespace PS2Graphics {

using ImagerTransformation::Transformation;
using PS2Types::PS2Object;


// A device-mask cache: six parameters (initially 1.0, 0.0, 1.0, 0.0, 0.0,
// 2000.0; the sixth the size limit in words), the two counters that
// ucachestatus reports, and the open hash table of masks (size slots, a
// prime near the n it was made with).
struct GraphicsMaskCacheRep {
  REAL parameters[6];
  INT stored;
  INT slots;
  INT sizeParameter;
  INT size;
  ::PS2GraphicsMask::GraphicsMask *entries;
  static constexpr const char *kTypeString = "PS2Graphics.GraphicsMaskCacheRep";
};
using GraphicsMaskCache = GraphicsMaskCacheRep *;

struct GraphicsHandleRep;
struct GStateRep;
// A user path handed to the class: the instance that runs it (its handle
// is the one the path is built on) and the user path array itself.
struct UPathRep {
  PS2Types::PS2Root root;
  PS2Types::PS2Object object;
  static constexpr const char *kTypeString = "PS2Graphics.UPathRep";
};
struct PageDeviceDataRep;  // the page device of a state
using UPath = UPathRep *;
using PageDeviceData = PageDeviceDataRep *;

// A point or displacement; a box (xmin, ymin, xmax, ymax).
struct Box {
  REAL xmin, ymin, xmax, ymax;
};
// A PostScript procedure with the instance that runs it.
struct PSProcValue {
  PS2Object proc;
  PS2Types::PS2Root root;
};
struct DashValue {
  PS2Object array;
  REAL offset;
};
struct ScreenSet {
  REF screens[4];  // red, green, blue, gray: ScreenComponentRep records or NIL
};
// One screen of a ScreenSet, made by the halftone operators and never
// changed: a spot function with its frequency (lines per inch) and angle,
// or a threshold string of width x height.  The state samples it at points
// of the cell [-1, 1] x [-1, 1] when it builds its bricks: spot(root,
// object, x, y) or threshold(object, width, x, y).
struct ScreenComponentRep {
  INT kind;  // 0 spot, 1 threshold
  REAL frequency, angle;
  INT width, height;
  PS2Object object;  // the spot function or the threshold string
  REAL (*spot)(PS2Types::PS2Root root, PS2Object proc, REAL x, REAL y);
  REAL (*threshold)(PS2Object thresholds, INT width, REAL x, REAL y);
  PS2Types::PS2Root root;
  static constexpr const char *kTypeString = "PS2Graphics.ScreenComponentRep";
};
using ScreenComponent = ScreenComponentRep *;
// The transfer encoding of a state: four tables of 256 entries (entry j the
// function at j / 255), red, green, blue, gray; an identity function has the
// module's identity table, a function equal to the one before shares its
// table.
struct TransferEncodingRep {
  INT count;
  ImagerColor::SampleEncoding tables[4];
  static constexpr const char *kTypeString = "PS2Graphics.TransferEncodingRep";
};
using TransferEncoding = TransferEncodingRep *;
// How the state runs a transfer function on a value (the colour operators
// set it): the value clamped to 0..1, unchanged for no procedure.
using ExecuteTransferProc = REAL (*)(REAL value, PSProcValue proc);
struct TransferSet {
  PSProcValue procs[4];  // red, green, blue, gray
};

enum ColorSpaceFamily : INT {
  kDeviceGray = 0,
  kDeviceRGB = 1,
  kDeviceCMYK = 2,
  kCIEBasedABC = 3,
  kCIEBasedA = 4,
  kPattern = 5,
  kIndexed = 6,
  kSeparation = 7,
};
// A colour as SetColor gets it: the family and that family's components
// (gray 1, RGB 3, CMYK 4, ABC 3, A 1, Separation 1 tint), the index of an
// Indexed colour or the object (the pattern dictionary) of a Pattern colour.
struct ColorValueRep {
  INT family;
  REAL components[4];
  INT index;
  PS2Object object;
  ColorValueRep *underlying;  // of an uncoloured pattern: the colour it is painted in
  static constexpr const char *kTypeString = "PS2Graphics.ColorValueRep";
};
using ColorValue = ColorValueRep *;

struct ColorSpaceResult {
  INT family;
  PS2Object space;
};
struct CacheStatusResult {
  INT values[7];
};
struct CacheParams {
  INT values[5];
};
struct GCacheStatusResult {
  INT stored;
  INT slots;
};
struct ArcToResult {
  REAL xt1, yt1, xt2, yt2;
};
struct TranslateOnlyResult {
  BOOL translationOnly;
  REAL dx, dy;
};
struct FormRecording {
  REF recording;
  VEC offset;
};
struct FourWords {
  WORD words[4];
};
using PaintProc = void (*)(GraphicsHandleRep *h, BOOL evenOdd);

// The page-eject action of a device: a procedure and its client datum,
// called by the page operators.
using EjectProc = void (*)(BOOL fromShowPage, REF data, INT copies, BOOL transmit);
using ReleaseProc = void (*)(GStateRep *state);

// The device record that a state paints on, shared by the records gsave
// pushes from it.  type: 0 the null device, 1 a character cache device, 2 as
// created, 4 once the page was initialised.
struct GDeviceRep {
  INT type;
  CARD pending;     // change bits the device side has not acted on
  REF rasterData;   // the class's raster data; NIL for the null class
  EjectProc eject;
  REF ejectData;
  ReleaseProc release;
  static constexpr const char *kTypeString = "PS2Graphics.GDeviceRep";
};
using GDevice = GDeviceRep *;

// Path segments: kind 0 move, 1 line, 2 and 3 the control points of a cubic,
// 4 its end, 5 close (the point is the subpath's start).  Points in view
// space.  The array is pointer-free.
struct PathSegment {
  INT kind;
  REAL x, y;
};
struct SegmentArrayRep {
  INT capacity;
  PathSegment segments[];
  static constexpr const char *kTypeString = "PS2Graphics.SegmentArrayRep";
};
using SegmentArray = SegmentArrayRep *;
// A current path: the segments first .. end - 1 of its array; segments below
// floor belong to saved states that share the array.
struct PathRep {
  BOOL hasPoint;
  INT floor;
  INT first;
  INT end;
  SegmentArray array;
  static constexpr const char *kTypeString = "PS2Graphics.PathRep";
};
using Path = PathRep *;

// The build-character record of the font machinery (19 words).
struct BuildCharInfoRep {
  WORD words[19];
  static constexpr const char *kTypeString = "PS2Graphics.BuildCharInfoRep";
};
using BuildCharInfo = BuildCharInfoRep *;

// The procedure slots of a graphics class, in their word order (word 0 is
// the tag): number, field, result, parameters.
#define PS2_GCLASS_SLOTS(X) \
  X(1, GSave, void, (GraphicsHandleRep *h, INT level)) \
  X(2, GRestore, void, (GraphicsHandleRep *h, INT level)) \
  X(3, GRestoreAll, BOOL, (GraphicsHandleRep *h, INT level)) \
  X(4, InitGraphics, void, (GraphicsHandleRep *h)) \
  X(5, SetInt, void, (GraphicsHandleRep *h, INT selector, INT value)) \
  X(6, GetInt, INT, (GraphicsHandleRep *h, INT selector)) \
  X(7, SetReal, void, (GraphicsHandleRep *h, INT selector, REAL value)) \
  X(8, GetReal, REAL, (GraphicsHandleRep *h, INT selector)) \
  X(9, SetDash, void, (GraphicsHandleRep *h, DashValue dash)) \
  X(10, CurrentDash, DashValue, (GraphicsHandleRep *h)) \
  X(11, SetBlackGeneration, void, (GraphicsHandleRep *h, PSProcValue proc)) \
  X(12, CurrentBlackGeneration, PSProcValue, (GraphicsHandleRep *h)) \
  X(13, SetUnderColorRemoval, void, (GraphicsHandleRep *h, PSProcValue proc)) \
  X(14, CurrentUnderColorRemoval, PSProcValue, (GraphicsHandleRep *h)) \
  X(15, SetScreen, void, (GraphicsHandleRep *h, ScreenSet screens)) \
  X(16, CurrentScreen, ScreenSet, (GraphicsHandleRep *h)) \
  X(17, SetTransfer, void, (GraphicsHandleRep *h, TransferSet transfers)) \
  X(18, CurrentTransfer, TransferSet, (GraphicsHandleRep *h)) \
  X(19, CurrentGState, void, (GraphicsHandleRep *h, PS2Object gstate)) \
  X(20, SetGState, void, (GraphicsHandleRep *h, PS2Object gstate, BOOL uncolouredPattern)) \
  X(21, CopyGState, void, (GraphicsHandleRep *h, PS2Object destination, PS2Object source)) \
  X(22, SetOverprint, void, (GraphicsHandleRep *h, BOOL overprint)) \
  X(23, CurrentOverprint, BOOL, (GraphicsHandleRep *h)) \
  X(24, CallPageDevice, BOOL, (GraphicsHandleRep *h)) \
  X(25, PageCount, void, (GraphicsHandleRep *h, Rope::ProcRef<void(INT count)> before, Rope::ProcRef<void(INT count)> after, BOOL reset)) \
  X(26, SetPageDevice, void, (GraphicsHandleRep *h, PageDeviceData pageDevice)) \
  X(27, CurrentPageDevice, PageDeviceData, (GraphicsHandleRep *h)) \
  X(28, SetColor, void, (GraphicsHandleRep *h, ColorValue color)) \
  X(29, CurrentColor, ColorValue, (GraphicsHandleRep *h)) \
  X(30, SetColorSpace, void, (GraphicsHandleRep *h, INT family, PS2Object space, ImagerColor::ColorOperator op)) \
  X(31, CurrentColorSpace, ColorSpaceResult, (GraphicsHandleRep *h)) \
  X(32, SetColorRendering, void, (GraphicsHandleRep *h, PS2Object dict, REF data)) \
  X(33, CurrentColorRendering, PS2Object, (GraphicsHandleRep *h)) \
  X(34, CurrentColorRenderingData, REF, (GraphicsHandleRep *h)) \
  X(35, SetStrokeAdjust, void, (GraphicsHandleRep *h, BOOL adjust)) \
  X(36, CurrentStrokeAdjust, BOOL, (GraphicsHandleRep *h)) \
  X(37, CurrentGDeviceType, INT, (GraphicsHandleRep *h)) \
  X(38, SetShowPageCount, void, (GraphicsHandleRep *h, INT count)) \
  X(39, CurrentShowPageCount, INT, (GraphicsHandleRep *h)) \
  X(40, DefaultMatrix, Transformation, (GraphicsHandleRep *h)) \
  X(41, SetMatrix, void, (GraphicsHandleRep *h, Transformation m)) \
  X(42, CurrentMatrix, Transformation, (GraphicsHandleRep *h)) \
  X(43, Concat, void, (GraphicsHandleRep *h, Transformation m)) \
  X(44, NewPath, void, (GraphicsHandleRep *h)) \
  X(45, CurrentPoint, VEC, (GraphicsHandleRep *h)) \
  X(46, MoveTo, void, (GraphicsHandleRep *h, VEC p)) \
  X(47, RMoveTo, void, (GraphicsHandleRep *h, VEC d)) \
  X(48, LineTo, void, (GraphicsHandleRep *h, VEC p)) \
  X(49, RLineTo, void, (GraphicsHandleRep *h, VEC d)) \
  X(50, Arc, void, (GraphicsHandleRep *h, VEC centre, REAL radius, REAL angle1, REAL angle2, INT direction)) \
  X(51, ArcTo, ArcToResult, (GraphicsHandleRep *h, VEC p1, VEC p2, REAL radius)) \
  X(52, CurveTo, void, (GraphicsHandleRep *h, VEC p1, VEC p2, VEC p3)) \
  X(53, RCurveTo, void, (GraphicsHandleRep *h, VEC d1, VEC d2, VEC d3)) \
  X(54, ClosePath, void, (GraphicsHandleRep *h)) \
  X(55, FlattenPath, void, (GraphicsHandleRep *h)) \
  X(56, ReversePath, void, (GraphicsHandleRep *h)) \
  X(57, StrokePath, void, (GraphicsHandleRep *h)) \
  X(58, CharPath, void, (GraphicsHandleRep *h, PS2Object string, BOOL stroke)) \
  X(59, ClipPath, void, (GraphicsHandleRep *h)) \
  X(60, PathBBox, Box, (GraphicsHandleRep *h, BOOL allMoves)) \
  X(61, PathForAll, void, (GraphicsHandleRep *h, PS2Object move, PS2Object line, PS2Object curve, PS2Object close, BOOL inPlace)) \
  X(62, InitClip, void, (GraphicsHandleRep *h)) \
  X(63, Clip, void, (GraphicsHandleRep *h, BOOL evenOdd)) \
  X(64, SetBBox, void, (GraphicsHandleRep *h, Box box)) \
  X(65, DrawRectangle, void, (GraphicsHandleRep *h, REAL x, REAL y, REAL width, REAL height)) \
  X(66, TranslateOnly, TranslateOnlyResult, (GraphicsHandleRep *h, PS2Object gstate, Transformation m, BOOL skipCheck)) \
  X(67, CurrentBBActive, BOOL, (GraphicsHandleRep *h)) \
  X(68, SetBBActive, void, (GraphicsHandleRep *h, BOOL active)) \
  X(69, CurrentTransferRelative, BOOL, (GraphicsHandleRep *h)) \
  X(70, SetTransferRelative, void, (GraphicsHandleRep *h, BOOL relative)) \
  X(71, SetPattern, void, (GraphicsHandleRep *h, ColorValue pattern, Rope::ProcRef<REF()> instance)) \
  X(72, MakePattern, REF, (GraphicsHandleRep *h, Transformation m, Box bbox, REAL xStep, REAL yStep, Rope::ProcRef<void()> paint, BOOL coloured)) \
  X(73, MakeForm, REF, (GraphicsHandleRep *h, Box bbox, INT wordLimit, Rope::ProcRef<void()> draw)) \
  X(74, DoForm, void, (GraphicsHandleRep *h, WORD word, Rope::ProcRef<FormRecording()> recording)) \
  X(75, ErasePage, void, (GraphicsHandleRep *h)) \
  X(76, InitPage, void, (GraphicsHandleRep *h)) \
  X(77, Fill, void, (GraphicsHandleRep *h, BOOL evenOdd)) \
  X(78, Stroke, void, (GraphicsHandleRep *h)) \
  X(79, ColorImage, void, (GraphicsHandleRep *h, INT width, INT height, INT bitsPerSample, INT components, Transformation m, REF streams, ImagerColor::ColorOperator op)) \
  X(80, ImageMask, void, (GraphicsHandleRep *h, INT width, INT height, BOOL polarity, Transformation m, IO::STREAM stream)) \
  X(81, UPaint, void, (GraphicsHandleRep *h, PaintProc paint, UPath path, BOOL evenOdd, BOOL fill, Transformation m)) \
  X(82, InPaint, BOOL, (GraphicsHandleRep *h, VEC point, UPath aperture, REF region, Transformation m, BOOL evenOdd, BOOL fill)) \
  X(83, InUPaint, BOOL, (GraphicsHandleRep *h, UPath path, VEC point, UPath aperture, Transformation m, BOOL evenOdd, BOOL fill)) \
  X(84, ShowPage, void, (GraphicsHandleRep *h, INT copies, BOOL transmit)) \
  X(85, CopyPage, void, (GraphicsHandleRep *h, INT copies, BOOL fromShowPage, BOOL transmit)) \
  X(86, BandDevice, void, (GraphicsHandleRep *h, FourWords words)) \
  X(87, FrameDevice, void, (GraphicsHandleRep *h, FourWords words)) \
  X(88, NullDevice, void, (GraphicsHandleRep *h)) \
  X(89, RenderBands, void, (GraphicsHandleRep *h, WORD word)) \
  X(90, SetFontExtra, void, (GraphicsHandleRep *h, WORD extra)) \
  X(91, CurrentFontExtra, WORD, (GraphicsHandleRep *h)) \
  X(92, SetFont, void, (GraphicsHandleRep *h, PS2Object font, BOOL setRoot)) \
  X(93, CurrentFont, PS2Object, (GraphicsHandleRep *h)) \
  X(94, RootFont, PS2Object, (GraphicsHandleRep *h)) \
  X(95, Show, void, (GraphicsHandleRep *h, PS2Object string)) \
  X(96, AShow, void, (GraphicsHandleRep *h, VEC a, PS2Object string)) \
  X(97, WidthShow, void, (GraphicsHandleRep *h, VEC c, INT code, PS2Object string)) \
  X(98, AWidthShow, void, (GraphicsHandleRep *h, VEC c, INT code, VEC a, PS2Object string)) \
  X(99, KShow, void, (GraphicsHandleRep *h, PS2Object proc, PS2Object string)) \
  X(100, CShow, void, (GraphicsHandleRep *h, PS2Object proc, PS2Object string)) \
  X(101, GlyphShow, void, (GraphicsHandleRep *h, PS2Object glyph, INT cid)) \
  X(102, StringWidth, VEC, (GraphicsHandleRep *h, PS2Object string)) \
  X(103, CacheStatus, CacheStatusResult, (GraphicsHandleRep *h)) \
  X(104, SetCacheDevice, void, (GraphicsHandleRep *h, VEC width, Box box)) \
  X(105, SetCacheDevice2, void, (GraphicsHandleRep *h, VEC w0, Box box, VEC w1, VEC v)) \
  X(106, SetCharWidth, void, (GraphicsHandleRep *h, VEC width)) \
  X(107, SetCacheLimit, void, (GraphicsHandleRep *h, INT limit)) \
  X(108, SetCacheParams, void, (GraphicsHandleRep *h, CacheParams params)) \
  X(109, CurrentCacheParams, CacheParams, (GraphicsHandleRep *h)) \
  X(110, GCacheStatus, GCacheStatusResult, (GraphicsHandleRep *h)) \
  X(111, CurrentGCacheParams, GraphicsMaskCache, (GraphicsHandleRep *h)) \
  X(112, UpdateGCacheParams, void, (GraphicsHandleRep *h, Rope::ProcRef<void(REAL *parameters)> update)) \
  X(113, FlushGCache, void, (GraphicsHandleRep *h))

// The class record: the slot numbers (Word::SetInt is 5), the type of each
// slot's procedure (Proc::SetInt) and GClassRep, tagged with an atom.
GSTATE_CLASS_RECORD(PS2_GCLASS_SLOTS, Atom::ATOM, "PS2Graphics.GClassRep")
constexpr CARD kClassWords = 114;
static_assert(sizeof(GClassRep) == kClassWords * sizeof(void *), "a tag and 113 procedure slots");

struct GraphicsHandleRep {
  GClass klass;
  GStateRep *state;
  GraphicsMaskCache maskCache;
  REF props;  // Prop::PropList
  // The instance running a text operator on this handle, for the procedures
  // of kshow and cshow (NIL outside one); set by the font operators.
  PS2Types::PS2Root textRoot;
  static constexpr const char *kTypeString = "PS2Graphics.GraphicsHandleRep";
};

// The record of a graphics state, fields in their order.  The CTM and the
// view-to-device transformation are records owned by their state.
struct GStateRep {
  CARD changes;
  CARD charMode;
  CARD saveLevel;
  INT lineCap;   // Imager order: 0 square, 1 butt, 2 round
  INT lineJoin;  // Imager order: 0 miter, 1 bevel, 2 round
  ImagerColor::ColorOperator colorOperator;
  INT colorSpaceFamily;
  PS2Object colorSpace;
  ColorValue currentColor;
  PS2Object pattern;
  REF installedPattern;
  REAL lineWidth;
  REAL flatness;
  REAL miterLimit;
  PS2Object rootFont;
  PS2Object currentFont;
  WORD fontExtra;
  PS2Object dashArray;
  REAL dashOffset;
  REF screens[4];
  PSProcValue transfer[4];
  PSProcValue blackGeneration;
  PSProcValue underColorRemoval;
  BOOL strokeAdjust;
  BOOL overprint;
  PS2Object colorRendering;
  REF colorRenderingData;
  PS2Object halftone;
  PageDeviceData pageDevice;
  INT showPageCount;
  WORD further[2];
  GDevice gDevice;
  Path currentPath;
  REAL bbox[4];
  BOOL bboxActive;
  BOOL transferRelative;
  REF clipList;
  Transformation ctm;
  Transformation viewToDevice;
  ImagerColor::Color deviceColor;
  REF transferEncoding;
  REF blackGenerationTable;
  REF underColorRemovalTable;
  REF halftoneProperties;
  GStateRep *savedState;
  GStateRep *spareState;
  BuildCharInfo buildCharInfo;
  INT gsaveDepth;
  INT gsaveDepthLimit;
  WORD reserved;
  INT pathLimit;
  static constexpr const char *kTypeString = "PS2Graphics.GStateRep";
};

// The dispatchers: each reads the handle's class at the call.
// Those of the slots both levels have alike are GStateCommon.h's.
using namespace GStateCalls;
inline GClass GetGClass(GraphicsHandle h) { return h->klass; }
inline void SetDash(GraphicsHandle h, DashValue dash) { h->klass->SetDash(h, dash); }
inline void SetBlackGeneration(GraphicsHandle h, PSProcValue proc) { h->klass->SetBlackGeneration(h, proc); }
inline void SetUnderColorRemoval(GraphicsHandle h, PSProcValue proc) { h->klass->SetUnderColorRemoval(h, proc); }
inline void SetScreen(GraphicsHandle h, ScreenSet screens) { h->klass->SetScreen(h, screens); }
inline void SetTransfer(GraphicsHandle h, TransferSet transfers) { h->klass->SetTransfer(h, transfers); }
inline void CurrentGState(GraphicsHandle h, PS2Object gstate) { h->klass->CurrentGState(h, gstate); }
inline void SetGState(GraphicsHandle h, PS2Object gstate, BOOL uncolouredPattern) { h->klass->SetGState(h, gstate, uncolouredPattern); }
inline void CopyGState(GraphicsHandle h, PS2Object destination, PS2Object source) { h->klass->CopyGState(h, destination, source); }
inline void SetOverprint(GraphicsHandle h, BOOL overprint) { h->klass->SetOverprint(h, overprint); }
inline BOOL CurrentOverprint(GraphicsHandle h) { return h->klass->CurrentOverprint(h); }
inline BOOL CallPageDevice(GraphicsHandle h) { return h->klass->CallPageDevice(h); }
inline void PageCount(GraphicsHandle h, Rope::ProcRef<void(INT count)> before, Rope::ProcRef<void(INT count)> after, BOOL reset) { h->klass->PageCount(h, before, after, reset); }
inline void SetPageDevice(GraphicsHandle h, PageDeviceData pageDevice) { h->klass->SetPageDevice(h, pageDevice); }
inline PageDeviceData CurrentPageDevice(GraphicsHandle h) { return h->klass->CurrentPageDevice(h); }
inline void SetColor(GraphicsHandle h, ColorValue color) { h->klass->SetColor(h, color); }
inline ColorValue CurrentColor(GraphicsHandle h) { return h->klass->CurrentColor(h); }
inline void SetColorSpace(GraphicsHandle h, INT family, PS2Object space, ImagerColor::ColorOperator op) { h->klass->SetColorSpace(h, family, space, op); }
inline ColorSpaceResult CurrentColorSpace(GraphicsHandle h) { return h->klass->CurrentColorSpace(h); }
inline void SetColorRendering(GraphicsHandle h, PS2Object dict, REF data) { h->klass->SetColorRendering(h, dict, data); }
inline PS2Object CurrentColorRendering(GraphicsHandle h) { return h->klass->CurrentColorRendering(h); }
inline REF CurrentColorRenderingData(GraphicsHandle h) { return h->klass->CurrentColorRenderingData(h); }
inline void SetStrokeAdjust(GraphicsHandle h, BOOL adjust) { h->klass->SetStrokeAdjust(h, adjust); }
inline BOOL CurrentStrokeAdjust(GraphicsHandle h) { return h->klass->CurrentStrokeAdjust(h); }
inline INT CurrentGDeviceType(GraphicsHandle h) { return h->klass->CurrentGDeviceType(h); }
inline void SetShowPageCount(GraphicsHandle h, INT count) { h->klass->SetShowPageCount(h, count); }
inline INT CurrentShowPageCount(GraphicsHandle h) { return h->klass->CurrentShowPageCount(h); }
inline void Arc(GraphicsHandle h, VEC centre, REAL radius, REAL angle1, REAL angle2, INT direction) { h->klass->Arc(h, centre, radius, angle1, angle2, direction); }
inline void CharPath(GraphicsHandle h, PS2Object string, BOOL stroke) { h->klass->CharPath(h, string, stroke); }
inline Box PathBBox(GraphicsHandle h, BOOL allMoves) { return h->klass->PathBBox(h, allMoves); }
inline void PathForAll(GraphicsHandle h, PS2Object move, PS2Object line, PS2Object curve, PS2Object close, BOOL inPlace) { h->klass->PathForAll(h, move, line, curve, close, inPlace); }
inline void SetBBox(GraphicsHandle h, Box box) { h->klass->SetBBox(h, box); }
inline void DrawRectangle(GraphicsHandle h, REAL x, REAL y, REAL width, REAL height) { h->klass->DrawRectangle(h, x, y, width, height); }
inline TranslateOnlyResult TranslateOnly(GraphicsHandle h, PS2Object gstate, Transformation m, BOOL skipCheck) { return h->klass->TranslateOnly(h, gstate, m, skipCheck); }
inline BOOL CurrentBBActive(GraphicsHandle h) { return h->klass->CurrentBBActive(h); }
inline void SetBBActive(GraphicsHandle h, BOOL active) { h->klass->SetBBActive(h, active); }
inline BOOL CurrentTransferRelative(GraphicsHandle h) { return h->klass->CurrentTransferRelative(h); }
inline void SetTransferRelative(GraphicsHandle h, BOOL relative) { h->klass->SetTransferRelative(h, relative); }
inline void SetPattern(GraphicsHandle h, ColorValue pattern, Rope::ProcRef<REF()> instance) { h->klass->SetPattern(h, pattern, instance); }
inline REF MakePattern(GraphicsHandle h, Transformation m, Box bbox, REAL xStep, REAL yStep, Rope::ProcRef<void()> paint, BOOL coloured) { return h->klass->MakePattern(h, m, bbox, xStep, yStep, paint, coloured); }
inline REF MakeForm(GraphicsHandle h, Box bbox, INT wordLimit, Rope::ProcRef<void()> draw) { return h->klass->MakeForm(h, bbox, wordLimit, draw); }
inline void DoForm(GraphicsHandle h, WORD word, Rope::ProcRef<FormRecording()> recording) { h->klass->DoForm(h, word, recording); }
inline void InitPage(GraphicsHandle h) { h->klass->InitPage(h); }
inline void ColorImage(GraphicsHandle h, INT width, INT height, INT bitsPerSample, INT components, Transformation m, REF streams, ImagerColor::ColorOperator op) { h->klass->ColorImage(h, width, height, bitsPerSample, components, m, streams, op); }
inline void ImageMask(GraphicsHandle h, INT width, INT height, BOOL polarity, Transformation m, IO::STREAM stream) { h->klass->ImageMask(h, width, height, polarity, m, stream); }
inline void UPaint(GraphicsHandle h, PaintProc paint, UPath path, BOOL evenOdd, BOOL fill, Transformation m) { h->klass->UPaint(h, paint, path, evenOdd, fill, m); }
inline BOOL InPaint(GraphicsHandle h, VEC point, UPath aperture, REF region, Transformation m, BOOL evenOdd, BOOL fill) { return h->klass->InPaint(h, point, aperture, region, m, evenOdd, fill); }
inline BOOL InUPaint(GraphicsHandle h, UPath path, VEC point, UPath aperture, Transformation m, BOOL evenOdd, BOOL fill) { return h->klass->InUPaint(h, path, point, aperture, m, evenOdd, fill); }
inline void ShowPage(GraphicsHandle h, INT copies, BOOL transmit) { h->klass->ShowPage(h, copies, transmit); }
inline void CopyPage(GraphicsHandle h, INT copies, BOOL fromShowPage, BOOL transmit) { h->klass->CopyPage(h, copies, fromShowPage, transmit); }
inline void BandDevice(GraphicsHandle h, FourWords words) { h->klass->BandDevice(h, words); }
inline void FrameDevice(GraphicsHandle h, FourWords words) { h->klass->FrameDevice(h, words); }
inline void RenderBands(GraphicsHandle h, WORD word) { h->klass->RenderBands(h, word); }
inline void SetFontExtra(GraphicsHandle h, WORD extra) { h->klass->SetFontExtra(h, extra); }
inline WORD CurrentFontExtra(GraphicsHandle h) { return h->klass->CurrentFontExtra(h); }
inline void SetFont(GraphicsHandle h, PS2Object font, BOOL setRoot) { h->klass->SetFont(h, font, setRoot); }
inline PS2Object RootFont(GraphicsHandle h) { return h->klass->RootFont(h); }
inline void Show(GraphicsHandle h, PS2Object string) { h->klass->Show(h, string); }
inline void AShow(GraphicsHandle h, VEC a, PS2Object string) { h->klass->AShow(h, a, string); }
inline void WidthShow(GraphicsHandle h, VEC c, INT code, PS2Object string) { h->klass->WidthShow(h, c, code, string); }
inline void AWidthShow(GraphicsHandle h, VEC c, INT code, VEC a, PS2Object string) { h->klass->AWidthShow(h, c, code, a, string); }
inline void KShow(GraphicsHandle h, PS2Object proc, PS2Object string) { h->klass->KShow(h, proc, string); }
inline void CShow(GraphicsHandle h, PS2Object proc, PS2Object string) { h->klass->CShow(h, proc, string); }
inline void GlyphShow(GraphicsHandle h, PS2Object glyph, INT cid) { h->klass->GlyphShow(h, glyph, cid); }
inline VEC StringWidth(GraphicsHandle h, PS2Object string) { return h->klass->StringWidth(h, string); }
inline void SetCacheDevice(GraphicsHandle h, VEC width, Box box) { h->klass->SetCacheDevice(h, width, box); }
inline void SetCacheDevice2(GraphicsHandle h, VEC w0, Box box, VEC w1, VEC v) { h->klass->SetCacheDevice2(h, w0, box, w1, v); }
inline void SetCacheParams(GraphicsHandle h, CacheParams params) { h->klass->SetCacheParams(h, params); }
inline GCacheStatusResult GCacheStatus(GraphicsHandle h) { return h->klass->GCacheStatus(h); }
inline GraphicsMaskCache CurrentGCacheParams(GraphicsHandle h) { return h->klass->CurrentGCacheParams(h); }
inline void UpdateGCacheParams(GraphicsHandle h, Rope::ProcRef<void(REAL *parameters)> update) { h->klass->UpdateGCacheParams(h, update); }
inline void FlushGCache(GraphicsHandle h) { h->klass->FlushGCache(h); }

// grestoreall drops the class's answer (TRUE for a VM restore).
inline void GRestoreAll(GraphicsHandle h, INT level) { (void)h->klass->GRestoreAll(h, level); }
inline INT CurrentLineCap(GraphicsHandle h) { return h->klass->GetInt(h, 0); }
inline INT CurrentLineJoin(GraphicsHandle h) { return h->klass->GetInt(h, 1); }
inline void UFill(GraphicsHandle h, UPath path, BOOL evenOdd) {
  h->klass->UPaint(h, &Fill, path, evenOdd, true, nullptr);
}
inline void UStroke(GraphicsHandle h, UPath path, Transformation m) {
  h->klass->UPaint(h, +[](GraphicsHandleRep *g, BOOL) { Stroke(g); }, path, false, false, m);
}
inline BOOL InFill(GraphicsHandle h, VEC p, UPath aperture, BOOL evenOdd) {
  return h->klass->InPaint(h, p, aperture, nullptr, nullptr, evenOdd, true);
}
inline BOOL InStroke(GraphicsHandle h, VEC p, UPath aperture, Transformation m) {
  return h->klass->InPaint(h, p, aperture, nullptr, m, false, false);
}
inline BOOL InUFill(GraphicsHandle h, UPath path, VEC p, UPath aperture, BOOL evenOdd) {
  return h->klass->InUPaint(h, path, p, aperture, nullptr, evenOdd, true);
}
inline BOOL InUStroke(GraphicsHandle h, UPath path, VEC p, UPath aperture, Transformation m) {
  return h->klass->InUPaint(h, path, p, aperture, m, false, false);
}

// User paths (PS2UserPathImpl.cpp).  ExecutePath interprets the user path
// on its instance's handle and answers the bounding-box flag as it was;
// IsCacheable: it begins with ucache; GetRef: the cache key, the storage of
// its array.  UAppend appends it to the current path (with round, under the
// current matrix with its translation rounded to whole numbers), putting
// back the path, the box and the matrix on a PostScript error.
UPath CreateUPath(PS2Types::PS2Root root, PS2Object object);
BOOL ExecutePath(UPath path);
BOOL IsCacheable(UPath path);
REF GetRef(UPath path);
void UAppend(GraphicsHandle h, UPath path, BOOL round);
void UStrokePath(GraphicsHandle h, UPath path, Transformation m);

// A class whose every slot raises undefined, tagged with the atom of name.
GClass UndefinedClass(const char *name);

// The null class: the state words of PS2GraphicsState and the cache words;
// painting, page and font words raise undefined.  Its device has no raster
// data.
GClass NullClass();
// A handle of the null class over a fresh state and mask cache.
GraphicsHandle CreateNullHandle();

}  // namespace PS2Graphics

namespace ImagerManhattan {
struct PolygonRep;
}
namespace ImagerSample {
struct SampleMapRep;
}
namespace PS2GraphicsMask {
using PS2Graphics::GraphicsMaskCache;
using ImagerTransformation::Transformation;
// A cache of GoodModulus(n) slots.
GraphicsMaskCache Create(INT n);
// Empties every slot; the parameters stay.
void Flush(GraphicsMaskCache cache);
void UpdateParameters(GraphicsMaskCache cache, Rope::ProcRef<void(REAL *parameters)> update);
// The entry stored under key, the linear part of m (a, b, d, e), evenOdd and
// isFill; NIL when there is none.
GraphicsMask Fetch(GraphicsMaskCache cache, Transformation m, BOOL evenOdd, BOOL isFill, REF key);
// Stores mask under the keys (a copy of m); a full table replaces the entry
// of the home slot.
void Store(GraphicsMaskCache cache, GraphicsMask mask, REF key, BOOL isFill, Transformation m, BOOL evenOdd);
// NIL when the bitmap would pass 32000 words.
GraphicsMask RasterGraphicsMaskFromManhattan(ImagerManhattan::PolygonRep *polygon, SFBox box);
// The words of the run list of a polygon: one for each row of each box and
// one for each empty row between boxes.
INT CountRuns(ImagerManhattan::PolygonRep *polygon);
// runs: the words of the run list (CountRuns); NIL for none,
// more than 4000, or a run the word cannot hold (longer than 32767 pixels or
// starting 65536 or more from fMin).
GraphicsMask RunsGraphicsMaskFromManhattan(ImagerManhattan::PolygonRep *polygon, SFBox box, INT runs);
// The boxes of the mask moved by delta and clipped to clip.
void BoxesFromGraphicsMask(GraphicsMask mask, Rope::ProcRef<void(SFBox box)> action, SFVec delta, SFBox clip);
// A new one-bit map of the mask, placed at its box.
ImagerSample::SampleMapRep *BitmapFromGraphicsMask(GraphicsMask mask);
}  // namespace PS2GraphicsMask
