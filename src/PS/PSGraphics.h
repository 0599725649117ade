// The graphics handle of a level 1 interpreter instance and the class record
// its graphics operations dispatch through (interface PSGraphics).
//
// Every graphics operation reaches the code that carries it out through the
// handle's class record: word 0 is the class's tag, words 1 to 84 one typed
// procedure each.  The dispatchers (below, and GStateCommon.h's for the
// slots both levels have alike) read the word from the handle's record at
// every call, so a handle whose record was replaced by a copy with other
// procedures in some words (as the job handler does for GSave, GRestore,
// GRestoreAll and DefaultMatrix) is obeyed everywhere.
//
// Line caps and joins cross the record in the class encoding (cap 0 square,
// 1 butt, 2 round; join 0 miter, 1 bevel, 2 round); the operators translate
// from and to the PostScript numbering.
#pragma once

#include <cstddef>

#include "GStateCommon.h"
#include "IO.h"
#include "ImagerTransformation.h"
#include "List.h"
#include "PSTypes.h"
#include "Rope.h"
#include "Vector2.h"

namespace PSGraphicsState {
// The graphics state record of the raster side (its own module).
struct GStateRep;
}  // namespace PSGraphicsState

namespace PSGraphics {

using ImagerTransformation::Transformation;
using PSTypes::PSObject;
using PSTypes::Root;

struct GraphicsRep;
using Graphics = GraphicsRep *;

// (llx, lly, urx, ury).
struct Box {
  REAL llx, lly, urx, ury;
};
struct Dash {
  PSObject array;
  REAL offset;
};
// A procedure record: the procedure object and the instance that runs it;
// made by the colour operators and kept by the state as it is.  run is the
// procedure as recognition answered it, the one evaluation executes.
struct ProcRecordRep {
  PSObject proc;
  Root root;
  PSObject run;
  static constexpr const char *kTypeString = "PSGraphics.ProcRecordRep";
};
using ProcRecord = ProcRecordRep *;
struct HSBColor {
  REAL hue, saturation, brightness;
};
struct RGBColor {
  REAL red, green, blue;
};
struct CMYKColor {
  REAL cyan, magenta, yellow, black;
};
struct Screen {
  REAL frequency;
  REAL angle;
  PSObject proc;
};
// Function closures: the caller's procedure with its data.  A spot
// function maps a point of the halftone cell to a REAL, a transfer
// function one REAL to another.
struct SpotFunction {
  REAL (*proc)(REF data, REAL x, REAL y);
  REF data;
};
struct TransferFunction {
  REAL (*proc)(REF data, REAL x);
  REF data;
};
inline REAL CallSpot(const SpotFunction &f, REAL x, REAL y) { return f.proc(f.data, x, y); }
inline REAL CallTransfer(const TransferFunction &f, REAL x) { return f.proc(f.data, x); }
// Colour components in the order red (cyan), green (magenta), blue
// (yellow), gray (black).
enum : INT { kRed = 0, kGreen = 1, kBlue = 2, kGray = 3 };
struct ColorScreens {
  Screen screens[4];
};
struct ColorSpots {
  SpotFunction spots[4];
};
struct TransferSetting {
  PSObject proc;
  TransferFunction function;
};
struct ColorProcs {
  PSObject procs[4];
};
struct ArcToResult {
  REAL xt1, yt1, xt2, yt2;
};
// The seven figures of cachestatus: bsize, bmax, msize, mmax, csize, cmax,
// blimit.
struct CacheStatusResult {
  INT values[7];
};
// lower, upper, then three further words.
struct CacheParams {
  INT values[5];
};
using PointAction = Rope::ProcRef<void(VEC p)>;
using CurveAction = Rope::ProcRef<void(VEC p1, VEC p2, VEC p3)>;
using CloseAction = Rope::ProcRef<void()>;
using DeviceAction = Rope::ProcRef<void()>;
using KernAction = Rope::ProcRef<void(INT previous, INT next)>;
using CharAction = Rope::ProcRef<void(INT character, VEC width)>;

// The words of a graphics class record after the tag, in their order:
// number, name, result, parameters.
#define PS_GCLASS_WORDS(X)                                                                               \
  X(1, GSave, void, (Graphics h, INT level))                                                             \
  X(2, GRestore, void, (Graphics h, INT level))                                                          \
  X(3, GRestoreAll, void, (Graphics h, INT level))                                                       \
  X(4, InitGraphics, void, (Graphics h))                                                                 \
  X(5, SetInt, void, (Graphics h, INT selector, INT value))                                              \
  X(6, GetInt, INT, (Graphics h, INT selector))                                                          \
  X(7, SetReal, void, (Graphics h, INT selector, REAL value))                                            \
  X(8, GetReal, REAL, (Graphics h, INT selector))                                                        \
  X(9, SetDash, void, (Graphics h, Dash dash))                                                           \
  X(10, CurrentDash, Dash, (Graphics h))                                                                 \
  X(11, SetGray, void, (Graphics h, REAL gray))                                                          \
  X(12, CurrentGray, REAL, (Graphics h))                                                                 \
  X(13, SetBlackGeneration, void, (Graphics h, ProcRecord proc))                                         \
  X(14, CurrentBlackGeneration, ProcRecord, (Graphics h))                                                \
  X(15, SetUnderColorRemoval, void, (Graphics h, ProcRecord proc))                                       \
  X(16, CurrentUnderColorRemoval, ProcRecord, (Graphics h))                                              \
  X(17, SetHSBColor, void, (Graphics h, HSBColor color))                                                 \
  X(18, CurrentHSBColor, HSBColor, (Graphics h))                                                         \
  X(19, SetRGBColor, void, (Graphics h, RGBColor color))                                                 \
  X(20, CurrentRGBColor, RGBColor, (Graphics h))                                                         \
  X(21, SetCMYKColor, void, (Graphics h, CMYKColor color))                                               \
  X(22, CurrentCMYKColor, CMYKColor, (Graphics h))                                                       \
  X(23, SetScreen, void, (Graphics h, Screen screen, SpotFunction spot))                                 \
  X(24, CurrentScreen, Screen, (Graphics h))                                                             \
  X(25, SetColorScreen, void, (Graphics h, ColorScreens screens, ColorSpots spots))                      \
  X(26, CurrentColorScreen, ColorScreens, (Graphics h))                                                  \
  X(27, SetTransfer, void, (Graphics h, PSObject proc, TransferFunction transfer))                       \
  X(28, CurrentTransfer, PSObject, (Graphics h))                                                         \
  X(29, SetColorTransfer, void,                                                                          \
    (Graphics h, TransferSetting red, TransferSetting green, TransferSetting blue, TransferSetting gray)) \
  X(30, CurrentColorTransfer, ColorProcs, (Graphics h))                                                  \
  X(31, DefaultMatrix, Transformation, (Graphics h))                                                     \
  X(32, SetMatrix, void, (Graphics h, Transformation m))                                                 \
  X(33, CurrentMatrix, Transformation, (Graphics h))                                                     \
  X(34, Concat, void, (Graphics h, Transformation m))                                                    \
  X(35, NewPath, void, (Graphics h))                                                                     \
  X(36, CurrentPoint, VEC, (Graphics h))                                                                 \
  X(37, MoveTo, void, (Graphics h, VEC p))                                                               \
  X(38, RMoveTo, void, (Graphics h, VEC d))                                                              \
  X(39, LineTo, void, (Graphics h, VEC p))                                                               \
  X(40, RLineTo, void, (Graphics h, VEC d))                                                              \
  X(41, Arc, void, (Graphics h, VEC centre, REAL radius, REAL angle1, REAL angle2, BOOL clockwise))      \
  X(42, ArcTo, ArcToResult, (Graphics h, VEC p1, VEC p2, REAL radius))                                   \
  X(43, CurveTo, void, (Graphics h, VEC p1, VEC p2, VEC p3))                                             \
  X(44, RCurveTo, void, (Graphics h, VEC d1, VEC d2, VEC d3))                                            \
  X(45, ClosePath, void, (Graphics h))                                                                   \
  X(46, FlattenPath, void, (Graphics h))                                                                 \
  X(47, ReversePath, void, (Graphics h))                                                                 \
  X(48, StrokePath, void, (Graphics h))                                                                  \
  X(49, CharPath, void, (Graphics h, PSObject string, BOOL stroke))                                      \
  X(50, ClipPath, void, (Graphics h))                                                                    \
  X(51, PathBBox, Box, (Graphics h))                                                                     \
  X(52, PathForAll, void, (Graphics h, PointAction move, PointAction line, CurveAction curve, CloseAction close)) \
  X(53, InitClip, void, (Graphics h))                                                                    \
  X(54, Clip, void, (Graphics h, BOOL evenOdd))                                                          \
  X(55, ErasePage, void, (Graphics h))                                                                   \
  X(56, Fill, void, (Graphics h, BOOL evenOdd))                                                          \
  X(57, Stroke, void, (Graphics h))                                                                      \
  X(58, Image, void, (Graphics h, INT width, INT height, INT bitsPerSample, Transformation m, IO::STREAM source)) \
  X(59, ColorImageRGB, void,                                                                             \
    (Graphics h, INT width, INT height, INT bitsPerComponent, Transformation m, IO::STREAM source))      \
  X(60, ColorImageCMYK, void,                                                                            \
    (Graphics h, INT width, INT height, INT bitsPerComponent, Transformation m, IO::STREAM source))      \
  X(61, ImageMask, void, (Graphics h, INT width, INT height, BOOL polarity, Transformation m, IO::STREAM source)) \
  X(62, ShowPage, void, (Graphics h, INT copies))                                                        \
  X(63, CopyPage, void, (Graphics h, INT copies, BOOL erase))                                            \
  X(64, BandDevice, void, (Graphics h, Transformation m, INT width, INT height, DeviceAction action))    \
  X(65, FrameDevice, void, (Graphics h, Transformation m, INT width, INT height, DeviceAction action))   \
  X(66, NullDevice, void, (Graphics h))                                                                  \
  X(67, RenderBands, void, (Graphics h, DeviceAction action))                                            \
  X(68, SetFont, void, (Graphics h, PSObject font, BOOL alsoRoot))                                       \
  X(69, CurrentFont, PSObject, (Graphics h))                                                             \
  X(70, RootFont, PSObject, (Graphics h))                                                                \
  X(71, Show, void, (Graphics h, PSObject string))                                                       \
  X(72, AShow, void, (Graphics h, VEC a, PSObject string))                                               \
  X(73, WidthShow, void, (Graphics h, VEC c, INT character, PSObject string))                            \
  X(74, AWidthShow, void, (Graphics h, VEC c, INT character, VEC a, PSObject string))                    \
  X(75, KShow, void, (Graphics h, KernAction between, PSObject string))                                  \
  X(76, CShow, void, (Graphics h, CharAction each, PSObject string))                                     \
  X(77, StringWidth, VEC, (Graphics h, PSObject string))                                                 \
  X(78, CacheStatus, CacheStatusResult, (Graphics h))                                                    \
  X(79, SetCacheDevice, void, (Graphics h, VEC w, Box box))                                              \
  X(80, SetCacheDevice2, void, (Graphics h, VEC w0, VEC w1, VEC v, Box box))                             \
  X(81, SetCharWidth, void, (Graphics h, VEC w))                                                         \
  X(82, SetCacheLimit, void, (Graphics h, INT limit))                                                    \
  X(83, SetCacheParams, void, (Graphics h, CacheParams params))                                          \
  X(84, CurrentCacheParams, CacheParams, (Graphics h))

// The class record: the word numbers (Word::SetInt is 5), the type of each
// word's procedure (Proc::SetInt) and GClassRep, tagged with a text.
GSTATE_CLASS_RECORD(PS_GCLASS_WORDS, Rope::REFTEXT, "PSGraphics.GClassRep")
constexpr CARD kClassWords = 85;
static_assert(sizeof(GClassRep) == kClassWords * sizeof(void *), "a tag and 84 procedure words");

// The handle: class, current state, a word kept for the class (NIL when
// made) and the properties, an association list (List::PutAssoc) whose keys
// are atoms.
struct GraphicsRep {
  GClass klass;
  PSGraphicsState::GStateRep *state;
  REF classData;
  List::AList props;
  static constexpr const char *kTypeString = "PSGraphics.GraphicsRep";
};

// The name of word n ("SetInt"), nullptr outside 1..84.
const char *WordName(CARD n);
// A new class record tagged name whose every word raises undefined.
GClass UndefinedClass(const char *name);
// A copy of a class record (to replace some of its words).
GClass CopyClass(GClass c);

// The instance's handle; undefined when the instance has none.
Graphics GraphicsOf(Root root);

// ---- the dispatchers ----
// Those of the slots both levels have alike are GStateCommon.h's.
using namespace GStateCalls;
inline Rope::REFTEXT GetGClass(Graphics h) { return h->klass->tag; }
inline void GRestoreAll(Graphics h, INT level) { h->klass->GRestoreAll(h, level); }
// An answer other than 0, 1 or 2 is PSTypes::InternalError.
INT CheckedInt(INT v);
inline INT CurrentLineCap(Graphics h) { return CheckedInt(h->klass->GetInt(h, 0)); }
inline INT CurrentLineJoin(Graphics h) { return CheckedInt(h->klass->GetInt(h, 1)); }
inline void SetDash(Graphics h, Dash dash) { h->klass->SetDash(h, dash); }
inline void SetGray(Graphics h, REAL gray) { h->klass->SetGray(h, gray); }
inline REAL CurrentGray(Graphics h) { return h->klass->CurrentGray(h); }
inline void SetBlackGeneration(Graphics h, ProcRecord proc) { h->klass->SetBlackGeneration(h, proc); }
inline void SetUnderColorRemoval(Graphics h, ProcRecord proc) { h->klass->SetUnderColorRemoval(h, proc); }
inline void SetHSBColor(Graphics h, HSBColor c) { h->klass->SetHSBColor(h, c); }
inline HSBColor CurrentHSBColor(Graphics h) { return h->klass->CurrentHSBColor(h); }
inline void SetRGBColor(Graphics h, RGBColor c) { h->klass->SetRGBColor(h, c); }
inline RGBColor CurrentRGBColor(Graphics h) { return h->klass->CurrentRGBColor(h); }
inline void SetCMYKColor(Graphics h, CMYKColor c) { h->klass->SetCMYKColor(h, c); }
inline CMYKColor CurrentCMYKColor(Graphics h) { return h->klass->CurrentCMYKColor(h); }
inline void SetScreen(Graphics h, Screen screen, SpotFunction spot) { h->klass->SetScreen(h, screen, spot); }
inline void SetColorScreen(Graphics h, ColorScreens screens, ColorSpots spots) {
  h->klass->SetColorScreen(h, screens, spots);
}
inline ColorScreens CurrentColorScreen(Graphics h) { return h->klass->CurrentColorScreen(h); }
inline void SetTransfer(Graphics h, PSObject proc, TransferFunction transfer) { h->klass->SetTransfer(h, proc, transfer); }
inline void SetColorTransfer(Graphics h, TransferSetting red, TransferSetting green, TransferSetting blue,
                             TransferSetting gray) {
  h->klass->SetColorTransfer(h, red, green, blue, gray);
}
inline ColorProcs CurrentColorTransfer(Graphics h) { return h->klass->CurrentColorTransfer(h); }
inline void Arc(Graphics h, VEC centre, REAL radius, REAL angle1, REAL angle2, BOOL clockwise) {
  h->klass->Arc(h, centre, radius, angle1, angle2, clockwise);
}
inline void CharPath(Graphics h, PSObject string, BOOL stroke) { h->klass->CharPath(h, string, stroke); }
inline Box PathBBox(Graphics h) { return h->klass->PathBBox(h); }
inline void PathForAll(Graphics h, PointAction move, PointAction line, CurveAction curve, CloseAction close) {
  h->klass->PathForAll(h, move, line, curve, close);
}
inline void Image(Graphics h, INT width, INT height, INT bitsPerSample, Transformation m, IO::STREAM source) {
  h->klass->Image(h, width, height, bitsPerSample, m, source);
}
inline void ColorImageRGB(Graphics h, INT width, INT height, INT bitsPerComponent, Transformation m,
                          IO::STREAM source) {
  h->klass->ColorImageRGB(h, width, height, bitsPerComponent, m, source);
}
inline void ColorImageCMYK(Graphics h, INT width, INT height, INT bitsPerComponent, Transformation m,
                           IO::STREAM source) {
  h->klass->ColorImageCMYK(h, width, height, bitsPerComponent, m, source);
}
inline void ImageMask(Graphics h, INT width, INT height, BOOL polarity, Transformation m, IO::STREAM source) {
  h->klass->ImageMask(h, width, height, polarity, m, source);
}
inline void ShowPage(Graphics h, INT copies) { h->klass->ShowPage(h, copies); }
inline void CopyPage(Graphics h, INT copies, BOOL erase) { h->klass->CopyPage(h, copies, erase); }
inline void BandDevice(Graphics h, Transformation m, INT width, INT height, DeviceAction action) {
  h->klass->BandDevice(h, m, width, height, action);
}
inline void FrameDevice(Graphics h, Transformation m, INT width, INT height, DeviceAction action) {
  h->klass->FrameDevice(h, m, width, height, action);
}
inline void RenderBands(Graphics h, DeviceAction action) { h->klass->RenderBands(h, action); }
// Sets the current and the root font.
inline void SetFont(Graphics h, PSObject font) { h->klass->SetFont(h, font, true); }
inline void Show(Graphics h, PSObject string) { h->klass->Show(h, string); }
inline void AShow(Graphics h, VEC a, PSObject string) { h->klass->AShow(h, a, string); }
inline void WidthShow(Graphics h, VEC c, INT character, PSObject string) {
  h->klass->WidthShow(h, c, character, string);
}
inline void AWidthShow(Graphics h, VEC c, INT character, VEC a, PSObject string) {
  h->klass->AWidthShow(h, c, character, a, string);
}
inline void KShow(Graphics h, KernAction between, PSObject string) { h->klass->KShow(h, between, string); }
inline VEC StringWidth(Graphics h, PSObject string) { return h->klass->StringWidth(h, string); }
inline void SetCacheDevice(Graphics h, VEC w, Box box) { h->klass->SetCacheDevice(h, w, box); }
inline void SetCacheParams(Graphics h, CacheParams params) { h->klass->SetCacheParams(h, params); }
// Words 70 (RootFont), 76 (CShow) and 80 (SetCacheDevice2) have no
// dispatcher: their callers call h->klass->RootFont (h) and so on.

// ---- properties ----
// The value bound to the key (an atom) in the handle's properties, NIL when
// none.
REF GetProp(Graphics h, REF key);
void PutProp(Graphics h, REF key, REF value);

// ---- the null class (no device) ----
// Its state words keep what they are given and answer it back (the path is
// a list of its elements in device space, so that currentpoint, pathforall
// and pathbbox answer); painting and text words do nothing; the image words
// read and drop exactly the samples the image needs; ShowPage and CopyPage
// call the handle's page-eject action.  With a transcript stream set, each
// word call also prints one line: the word's name and its arguments.
//
// A page-eject action: called with erase (TRUE from showpage) and its data.
struct EjectAction {
  void (*proc)(BOOL erase, REF data);
  REF data;
};
GClass NullClass();
Graphics CreateNullHandle(EjectAction eject = {nullptr, nullptr});
// These act on a handle made by CreateNullHandle (else nothing happens).
void SetNullEject(Graphics h, EjectAction eject);
void SetNullTranscript(Graphics h, IO::STREAM transcript);

}  // namespace PSGraphics
