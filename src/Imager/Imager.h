// Imaging contexts.  A Context is {class, state, data, propList}; its class
// is a record of 70 words: word 0 the atom naming the kind, words 1 to 68
// the kind's procedures (context first), word 69 the class's property list
// (NIL in a new class; a kind may keep extra procedures there).  Kinds fill
// a ClassRep once and share it; a wrapper may replace a context's class in
// place.  No C++ virtuals.
//
// The entry points of Imager and ImagerBackdoor are inline: each polls for a
// pending abort of the calling thread (unless its comment says "no poll")
// and calls one word.  A word a kind left empty (NIL) raises Imager.Error
// code 103 "Not implemented for this context".
//
//     Imager::SetXY(c, {72, 720});
//     Imager::DoSave(c, [&] { Imager::SetStrokeWidth(c, 2); Imager::MaskStroke(c, path, false); });
#pragma once

#include <cstddef>

#include "Atom.h"
#include "ImagerBox.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ImagerPath.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerStroke.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "Prop.h"
#include "Rope.h"
#include "SF.h"
#include "Vector2.h"

// Colours are declared here as far as contexts pass them along.
namespace ImagerColor {
struct ColorRep;
using Color = ColorRep *;
struct ColorOperatorRep;
using ColorOperator = ColorOperatorRep *;
}  // namespace ImagerColor
namespace ImagerState {
struct StateRep;
using State = StateRep *;
}  // namespace ImagerState

namespace ImagerBackdoor {

// Keys of SetInt/GetInt.
enum IntKey : INT {
  priorityImportant = 0, noImage = 1, strokeEnd = 2, strokeJoint = 3, correctPass = 4, warn = 5,
};
// Keys of SetReal/GetReal.
enum RealKey : INT {
  DCScpx = 0, DCScpy = 1, mediumXSize = 2, mediumYSize = 3, fieldXMin = 4, fieldYMin = 5,
  fieldXMax = 6, fieldYMax = 7, strokeWidth = 8, underlineStart = 9, amplifySpace = 10,
  correctShrink = 11, correctMX = 12, correctMY = 13, correctTX = 14, correctTY = 15,
  correctStretch = 16, miterLimit = 17,
};

// One clipping item (outline in view space), the list newest first.
struct ClipperItemRep {
  ImagerPath::Outline outline;
  BOOL oddWrap;
  BOOL exclude;
  ClipperItemRep *rest;
  static constexpr const char *kTypeString = "ImagerBackdoor.ClipperItemRep";
};
using Clipper = ClipperItemRep *;

enum class CoordSys : INT { client = 0, view = 1, surface = 2, device = 3 };
enum class Visibility : INT { none = 0, part = 1, all = 2 };

}  // namespace ImagerBackdoor

namespace Imager {

using ImagerBackdoor::Clipper;
using ImagerBackdoor::CoordSys;
using ImagerBackdoor::IntKey;
using ImagerBackdoor::RealKey;
using ImagerBackdoor::Visibility;
using ImagerBox::Box;
using ImagerBox::Rectangle;
using ImagerColor::Color;
using ImagerColor::ColorOperator;
using ImagerFont::Font;
using ImagerPath::Outline;
using ImagerPath::PathProc;
using ImagerPath::Trajectory;
using ImagerPixel::PixelMap;
using ImagerPixelArray::PixelArray;
using ImagerSample::SampleMap;
using ImagerTransformation::ScanMode;
using ImagerTransformation::Transformation;

struct ContextRep;
using Context = ContextRep *;

using ZChar = ImagerFont::ZChar;
using CharAction = ImagerFont::CharAction;
// Calls its action once per 16-bit character code (set in the high byte).
using ZStringProc = ImagerFont::StringProc;
using Action = Rope::ProcRef<void()>;
using PatternProc = ImagerStroke::PatternProc;
using AccessAction = Rope::ProcRef<void(PixelMap pixelMap)>;

// A client object for DrawObject: draw is called with the object itself.
struct ObjectRep;
using Object = ObjectRep *;
struct ObjectRep {
  void (*draw)(Object self, Context context);
  Rectangle clip;
  static constexpr const char *kTypeString = "Imager.ObjectRep";
};

// The class record.  Words 1 to 37 take the arguments of the ImagerState
// procedures of the same names.
struct ClassRep {
  ATOM type;                                                                     // 0
  REF (*Save)(Context c, BOOL all);                                              // 1
  void (*Restore)(Context c, REF ref);                                           // 2
  void (*SetInt)(Context c, IntKey key, INT value);                              // 3
  void (*SetReal)(Context c, RealKey key, REAL value);                           // 4
  void (*SetT)(Context c, Transformation m);                                     // 5
  void (*SetFont)(Context c, Font font);                                         // 6
  void (*SetColor)(Context c, Color color);                                      // 7
  void (*SetClipper)(Context c, Clipper clipper);                                // 8
  INT (*GetInt)(Context c, IntKey key);                                          // 9
  REAL (*GetReal)(Context c, RealKey key);                                       // 10
  Transformation (*GetT)(Context c);                                             // 11
  Font (*GetFont)(Context c);                                                    // 12
  Color (*GetColor)(Context c);                                                  // 13
  Clipper (*GetClipper)(Context c);                                              // 14
  void (*ConcatT)(Context c, Transformation m);                                  // 15
  void (*Scale2T)(Context c, VEC s);                                             // 16
  void (*RotateT)(Context c, REAL degrees);                                      // 17
  void (*TranslateT)(Context c, VEC t);                                          // 18
  void (*Move)(Context c, BOOL rounded);                                         // 19
  void (*SetXY)(Context c, VEC p);                                               // 20
  void (*SetXYRel)(Context c, VEC v);                                            // 21
  VEC (*GetCP)(Context c, BOOL rounded);                                         // 22
  void (*StartUnderline)(Context c);                                             // 23
  void (*MaskUnderline)(Context c, REAL dy, REAL h);                             // 24
  void (*CorrectMask)(Context c);                                                // 25
  void (*CorrectSpace)(Context c, VEC v);                                        // 26
  void (*Space)(Context c, REAL x);                                              // 27
  void (*SetCorrectMeasure)(Context c, VEC v);                                   // 28
  void (*SetCorrectTolerance)(Context c, VEC v);                                 // 29
  void (*Correct)(Context c, Action action);                                     // 30
  void (*DontCorrect)(Context c, Action action, BOOL saveCP);                    // 31
  void (*SetGray)(Context c, REAL f);                                            // 32
  void (*SetSampledColor)(Context c, PixelArray pa, Transformation m, ColorOperator op);  // 33
  void (*SetSampledBlack)(Context c, PixelArray pa, Transformation m, BOOL clear);       // 34
  void (*Clip)(Context c, PathProc path, BOOL oddWrap, BOOL exclude);            // 35
  void (*ClipRectangle)(Context c, Rectangle r, BOOL exclude);                   // 36
  void (*ClipRectangleI)(Context c, INT x, INT y, INT w, INT h, BOOL exclude);   // 37
  void (*Show)(Context c, ZStringProc string, BOOL xrel);                        // 38
  void (*ShowBackward)(Context c, ZStringProc string);                           // 39
  void (*MaskFill)(Context c, PathProc path, BOOL oddWrap);                      // 40
  void (*MaskRectangle)(Context c, Rectangle r);                                 // 41
  void (*MaskStroke)(Context c, PathProc path, BOOL closed);                     // 42
  void (*MaskPixel)(Context c, PixelArray pa);                                   // 43
  void (*ShowAndFixedXRel)(Context c, ZStringProc string, REAL x);               // 44
  void (*ShowText)(Context c, Rope::TEXT *text, INT start, INT len, BOOL xrel);  // 45
  void (*MaskRectangleI)(Context c, INT x, INT y, INT w, INT h);                 // 46
  void (*MaskVector)(Context c, VEC p1, VEC p2);                                 // 47
  void (*MaskDashedStroke)(Context c, PathProc path, INT patternLen, PatternProc pattern,
                           REAL offset, REAL length);                            // 48
  void (*MaskBitmap)(Context c, SampleMap bitmap, SFVec referencePoint, ScanMode scanMode,
                     VEC position);                                              // 49
  void (*DrawBitmap)(Context c, SampleMap bitmap, SFVec referencePoint, ScanMode scanMode,
                     VEC position);                                              // 50
  void (*DrawPixels)(Context c, PixelMap pixelMap, ColorOperator op, SFVec referencePoint,
                     ScanMode scanMode, VEC position);                           // 51
  void (*DoIfVisible)(Context c, Rectangle r, Action action);                    // 52
  void (*DoWithBuffer)(Context c, Action action, INT x, INT y, INT w, INT h,
                       Color backgroundColor);                                   // 53
  void (*DrawObject)(Context c, Object object, VEC position, BOOL interactive);  // 54
  Rectangle (*GetBounds)(Context c);                                             // 55
  void (*ViewReset)(Context c);                                                  // 56
  void (*ViewTranslateI)(Context c, INT x, INT y);                               // 57
  void (*ViewClip)(Context c, PathProc path, BOOL oddWrap, BOOL exclude);        // 58
  void (*ViewClipRectangleI)(Context c, INT x, INT y, INT w, INT h, BOOL exclude);  // 59
  Transformation (*GetTransformation)(Context c, CoordSys from, CoordSys to);    // 60
  VEC (*Transform)(Context c, VEC v, CoordSys from, CoordSys to, BOOL vec);      // 61
  void (*MoveViewRectangle)(Context c, INT width, INT height, INT fromX, INT fromY, INT toX,
                            INT toY);                                            // 62
  Visibility (*TestViewRectangle)(Context c, INT x, INT y, INT w, INT h);        // 63
  ColorOperator (*GetBufferColorOperator)(Context c);                            // 64
  void (*AccessBuffer)(Context c, AccessAction action, PathProc path, BOOL oddWrap);  // 65
  void (*SaveBuffer)(Context c, ATOM id, PathProc path, BOOL oddWrap);           // 66
  void (*RestoreBuffer)(Context c, ATOM id);                                     // 67
  void (*DiscardBuffer)(Context c, ATOM id);                                     // 68
  Prop::PropList propList;                                                       // 69
  static constexpr const char *kTypeString = "Imager.ClassRep";
};
using Class = ClassRep *;
static_assert(sizeof(ClassRep) == 70 * sizeof(void *), "seventy words");
#define IMAGER_WORD_AT(name, n) \
  static_assert(offsetof(ClassRep, name) == (n) * sizeof(void *), #name " is word " #n)
IMAGER_WORD_AT(Save, 1);
IMAGER_WORD_AT(ClipRectangleI, 37);
IMAGER_WORD_AT(Show, 38);
IMAGER_WORD_AT(MaskRectangle, 41);
IMAGER_WORD_AT(MaskBitmap, 49);
IMAGER_WORD_AT(DoIfVisible, 52);
IMAGER_WORD_AT(GetBounds, 55);
IMAGER_WORD_AT(Transform, 61);
IMAGER_WORD_AT(DiscardBuffer, 68);
IMAGER_WORD_AT(propList, 69);
#undef IMAGER_WORD_AT

struct ContextRep {
  Class klass;               // never NIL
  ImagerState::State state;  // the state in force
  REF data;                  // data of the kind
  Prop::PropList propList;   // client properties; NIL when empty
  static constexpr const char *kTypeString = "Imager.ContextRep";
};

// A new class record: a copy of the template (NIL: all words empty) with the
// given type atom.
Class CreateClass(const ClassRep *template_, ATOM type);

namespace detail {
[[noreturn]] void Unimplemented();
inline void Poll() { ImagerSys::CheckForAbort(); }
// Calls word W of c's class.
template <auto W, class... A>
inline auto Call(Context c, A... a) {
  auto p = c->klass->*W;
  if (p == nullptr) Unimplemented();
  return p(c, a...);
}
template <auto W, class... A>
inline auto PollCall(Context c, A... a) {
  Poll();
  return Call<W>(c, a...);
}
}  // namespace detail

#define IMAGER_W(name) &Imager::ClassRep::name

inline ATOM GetClass(Context c) { return c->klass->type; }
inline REF GetProp(Context c, REF key) { return Prop::Get(c->propList, key); }
inline void PutProp(Context c, REF key, REF value) { c->propList = Prop::Put(c->propList, key, value); }

// Runs action between ImagerBackdoor.Save(c, FALSE / TRUE) and Restore; the
// restore runs on unwinding too.
void DoSave(Context c, Action action);
void DoSaveAll(Context c, Action action);

inline void SetWarn(Context c, BOOL warn) {
  detail::PollCall<IMAGER_W(SetInt)>(c, ImagerBackdoor::warn, INT(warn ? 1 : 0));
}
inline void ConcatT(Context c, Transformation m) { detail::PollCall<IMAGER_W(ConcatT)>(c, m); }
inline void ScaleT(Context c, REAL s) { detail::PollCall<IMAGER_W(Scale2T)>(c, VEC{s, s}); }
inline void Scale2T(Context c, VEC s) { detail::PollCall<IMAGER_W(Scale2T)>(c, s); }
inline void RotateT(Context c, REAL degrees) { detail::PollCall<IMAGER_W(RotateT)>(c, degrees); }
inline void TranslateT(Context c, VEC t) { detail::PollCall<IMAGER_W(TranslateT)>(c, t); }
inline void Move(Context c) { detail::PollCall<IMAGER_W(Move)>(c, BOOL(false)); }
inline void Trans(Context c) { detail::PollCall<IMAGER_W(Move)>(c, BOOL(true)); }
inline void SetXY(Context c, VEC p) { detail::PollCall<IMAGER_W(SetXY)>(c, p); }
inline void SetXYI(Context c, INT x, INT y) {
  detail::PollCall<IMAGER_W(SetXY)>(c, VEC{REAL(x), REAL(y)});
}
// No poll.
inline void SetXYRel(Context c, VEC v) { detail::Call<IMAGER_W(SetXYRel)>(c, v); }
inline void SetXYRelI(Context c, INT x, INT y) {
  detail::PollCall<IMAGER_W(SetXYRel)>(c, VEC{REAL(x), REAL(y)});
}
inline void SetXRel(Context c, REAL x) { detail::PollCall<IMAGER_W(SetXYRel)>(c, VEC{x, 0.0f}); }
inline void SetXRelI(Context c, INT x) {
  detail::PollCall<IMAGER_W(SetXYRel)>(c, VEC{REAL(x), 0.0f});
}
inline void SetYRel(Context c, REAL y) { detail::PollCall<IMAGER_W(SetXYRel)>(c, VEC{0.0f, y}); }
inline void SetYRelI(Context c, INT y) {
  detail::PollCall<IMAGER_W(SetXYRel)>(c, VEC{0.0f, REAL(y)});
}
// No context and no class call.
inline Font FindFontScaled(ROPE name, REAL s) { return ImagerFont::FindScaled(name, s); }
inline void SetFont(Context c, Font font) { detail::PollCall<IMAGER_W(SetFont)>(c, font); }
inline void SetAmplifySpace(Context c, REAL amplifySpace) {
  detail::PollCall<IMAGER_W(SetReal)>(c, ImagerBackdoor::amplifySpace, amplifySpace);
}
inline void Show(Context c, ZStringProc string, BOOL xrel = false) {
  detail::PollCall<IMAGER_W(Show)>(c, string, xrel);
}
inline void ShowAndFixedXRel(Context c, ZStringProc string, REAL x) {
  detail::PollCall<IMAGER_W(ShowAndFixedXRel)>(c, string, x);
}
inline void ShowBackward(Context c, ZStringProc string) {
  detail::PollCall<IMAGER_W(ShowBackward)>(c, string);
}
inline void ShowZChar(Context c, ZChar ch) {
  detail::Poll();
  auto one = [ch](CharAction action) { action(ch); };
  detail::Call<IMAGER_W(Show)>(c, ZStringProc(one), BOOL(false));
}
inline void ShowChar(Context c, CHAR ch) { ShowZChar(c, ZChar(static_cast<unsigned char>(ch))); }
// Each byte of the flat text is a code of set 0 (no escapes); NIL shows
// nothing; a text of more than one node is refused (code 72).
void ShowZRope(Context c, ROPE text, INT start = 0, INT len = Rope::MaxLen, BOOL xrel = false);
// Decodes the rope's character-set escapes.
inline void ShowRope(Context c, ROPE rope, INT start = 0, INT len = Rope::MaxLen,
                     BOOL xrel = false) {
  detail::Poll();
  auto s = [&](CharAction action) { ImagerFont::MapRope(rope, start, len, action); };
  detail::Call<IMAGER_W(Show)>(c, ZStringProc(s), xrel);
}
inline void ShowText(Context c, Rope::TEXT *text, INT start = 0, INT len = Rope::MaxLen,
                     BOOL xrel = false) {
  detail::PollCall<IMAGER_W(ShowText)>(c, text, start, len, xrel);
}
inline void StartUnderline(Context c) { detail::PollCall<IMAGER_W(StartUnderline)>(c); }
inline void MaskUnderline(Context c, REAL dy, REAL h) {
  detail::PollCall<IMAGER_W(MaskUnderline)>(c, dy, h);
}
inline void MaskUnderlineI(Context c, INT dy, INT h) {
  detail::PollCall<IMAGER_W(MaskUnderline)>(c, REAL(dy), REAL(h));
}
inline void CorrectMask(Context c) { detail::PollCall<IMAGER_W(CorrectMask)>(c); }
inline void CorrectSpace(Context c, VEC v) { detail::PollCall<IMAGER_W(CorrectSpace)>(c, v); }
inline void Space(Context c, REAL x) { detail::PollCall<IMAGER_W(Space)>(c, x); }
inline void SpaceI(Context c, INT x) { detail::PollCall<IMAGER_W(Space)>(c, REAL(x)); }
inline void SetCorrectMeasure(Context c, VEC v) {
  detail::PollCall<IMAGER_W(SetCorrectMeasure)>(c, v);
}
inline void SetCorrectTolerance(Context c, VEC v) {
  detail::PollCall<IMAGER_W(SetCorrectTolerance)>(c, v);
}
inline void SetCorrectShrink(Context c, REAL correctShrink) {
  detail::PollCall<IMAGER_W(SetReal)>(c, ImagerBackdoor::correctShrink, correctShrink);
}
inline void Correct(Context c, Action action) { detail::PollCall<IMAGER_W(Correct)>(c, action); }
inline void DontCorrect(Context c, Action action, BOOL saveCP) {
  detail::PollCall<IMAGER_W(DontCorrect)>(c, action, saveCP);
}
inline void SetColor(Context c, Color color) { detail::PollCall<IMAGER_W(SetColor)>(c, color); }
inline void SetGray(Context c, REAL f) { detail::PollCall<IMAGER_W(SetGray)>(c, f); }
inline void SetSampledColor(Context c, PixelArray pa, Transformation m, ColorOperator op) {
  detail::PollCall<IMAGER_W(SetSampledColor)>(c, pa, m, op);
}
// No poll.
inline void SetSampledBlack(Context c, PixelArray pa, Transformation m, BOOL clear) {
  detail::Call<IMAGER_W(SetSampledBlack)>(c, pa, m, clear);
}
// Inside DoSave: TranslateT(position), SetSampledColor(pa, m, op),
// ConcatT(m), ConcatT(pa's own transformation), and the rectangle of the
// whole array masked with itself as the colour.  m may be NIL.
void DrawSampledColor(Context c, PixelArray pa, ColorOperator op, Transformation m, VEC position);

// The shared gray colours: black is gray 1.0, white gray 0.0.  Filled when
// the module runs.
extern Color black;
extern Color white;
// black for f >= 1, white for f <= 0, otherwise a new gray colour of f (a NaN
// is neither and makes a new colour).  No context.
Color MakeGray(REAL f);
inline void DrawPixels(Context c, PixelMap pixelMap, ColorOperator op, SFVec referencePoint,
                       ScanMode scanMode, VEC position) {
  detail::PollCall<IMAGER_W(DrawPixels)>(c, pixelMap, op, referencePoint, scanMode, position);
}
inline void DrawBitmap(Context c, SampleMap bitmap, SFVec referencePoint, ScanMode scanMode,
                       VEC position) {
  detail::PollCall<IMAGER_W(DrawBitmap)>(c, bitmap, referencePoint, scanMode, position);
}
inline void MaskFill(Context c, PathProc path, BOOL oddWrap = false) {
  detail::PollCall<IMAGER_W(MaskFill)>(c, path, oddWrap);
}
inline void MaskFillTrajectory(Context c, Trajectory t, BOOL oddWrap = false) {
  detail::Poll();
  auto p = [t](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc cu,
               ImagerPath::ConicToProc co, ImagerPath::ArcToProc a) {
    ImagerPath::MapTrajectory(t, m, l, cu, co, a);
  };
  detail::Call<IMAGER_W(MaskFill)>(c, PathProc(p), oddWrap);
}
inline void MaskFillOutline(Context c, Outline outline) {
  detail::Poll();
  auto p = [outline](ImagerPath::MoveToProc m, ImagerPath::LineToProc l,
                     ImagerPath::CurveToProc cu, ImagerPath::ConicToProc co,
                     ImagerPath::ArcToProc a) { ImagerPath::MapOutline(outline, m, l, cu, co, a); };
  detail::Call<IMAGER_W(MaskFill)>(c, PathProc(p), outline->oddWrap);
}
// No poll.
inline void MaskRectangle(Context c, Rectangle r) { detail::Call<IMAGER_W(MaskRectangle)>(c, r); }
inline void MaskRectangleI(Context c, INT x, INT y, INT w, INT h) {
  detail::PollCall<IMAGER_W(MaskRectangleI)>(c, x, y, w, h);
}
inline void MaskBox(Context c, Box b) {
  detail::PollCall<IMAGER_W(MaskRectangle)>(c, Rectangle{b.xmin, b.ymin, b.xmax - b.xmin,
                                                         b.ymax - b.ymin});
}
inline void SetStrokeWidth(Context c, REAL strokeWidth) {
  detail::PollCall<IMAGER_W(SetReal)>(c, ImagerBackdoor::strokeWidth, strokeWidth);
}
inline void SetStrokeEnd(Context c, INT strokeEnd) {
  detail::PollCall<IMAGER_W(SetInt)>(c, ImagerBackdoor::strokeEnd, strokeEnd);
}
inline void SetStrokeJoint(Context c, INT strokeJoint) {
  detail::PollCall<IMAGER_W(SetInt)>(c, ImagerBackdoor::strokeJoint, strokeJoint);
}
inline void MaskStroke(Context c, PathProc path, BOOL closed = false) {
  detail::PollCall<IMAGER_W(MaskStroke)>(c, path, closed);
}
inline void MaskStrokeTrajectory(Context c, Trajectory t, BOOL closed = false) {
  detail::Poll();
  auto p = [t](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc cu,
               ImagerPath::ConicToProc co, ImagerPath::ArcToProc a) {
    ImagerPath::MapTrajectory(t, m, l, cu, co, a);
  };
  detail::Call<IMAGER_W(MaskStroke)>(c, PathProc(p), closed);
}
// No poll.
inline void MaskVector(Context c, VEC p1, VEC p2) { detail::Call<IMAGER_W(MaskVector)>(c, p1, p2); }
inline void MaskVectorI(Context c, INT x1, INT y1, INT x2, INT y2) {
  detail::PollCall<IMAGER_W(MaskVector)>(c, VEC{REAL(x1), REAL(y1)}, VEC{REAL(x2), REAL(y2)});
}
inline void MaskDashedStroke(Context c, PathProc path, INT patternLen, PatternProc pattern,
                             REAL offset, REAL length) {
  detail::PollCall<IMAGER_W(MaskDashedStroke)>(c, path, patternLen, pattern, offset, length);
}
inline void MaskDashedStrokeTrajectory(Context c, Trajectory t, INT patternLen,
                                       PatternProc pattern, REAL offset, REAL length) {
  detail::Poll();
  auto p = [t](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc cu,
               ImagerPath::ConicToProc co, ImagerPath::ArcToProc a) {
    ImagerPath::MapTrajectory(t, m, l, cu, co, a);
  };
  detail::Call<IMAGER_W(MaskDashedStroke)>(c, PathProc(p), patternLen, pattern, offset, length);
}
inline void MaskPixel(Context c, PixelArray pa) { detail::PollCall<IMAGER_W(MaskPixel)>(c, pa); }
// No poll.
inline void MaskBitmap(Context c, SampleMap bitmap, SFVec referencePoint = {0, 0},
                       ScanMode scanMode = 13, VEC position = {0, 0}) {
  detail::Call<IMAGER_W(MaskBitmap)>(c, bitmap, referencePoint, scanMode, position);
}
inline void SetPriorityImportant(Context c, BOOL b) {
  detail::PollCall<IMAGER_W(SetInt)>(c, ImagerBackdoor::priorityImportant, INT(b ? 1 : 0));
}
inline void SetNoImage(Context c, BOOL b) {
  detail::PollCall<IMAGER_W(SetInt)>(c, ImagerBackdoor::noImage, INT(b ? 1 : 0));
}
inline void Clip(Context c, PathProc path, BOOL oddWrap = false, BOOL exclude = false) {
  detail::PollCall<IMAGER_W(Clip)>(c, path, oddWrap, exclude);
}
inline void ClipOutline(Context c, Outline outline, BOOL exclude = false) {
  detail::Poll();
  auto p = [outline](ImagerPath::MoveToProc m, ImagerPath::LineToProc l,
                     ImagerPath::CurveToProc cu, ImagerPath::ConicToProc co,
                     ImagerPath::ArcToProc a) { ImagerPath::MapOutline(outline, m, l, cu, co, a); };
  detail::Call<IMAGER_W(Clip)>(c, PathProc(p), outline->oddWrap, exclude);
}
inline void ClipRectangle(Context c, Rectangle r, BOOL exclude = false) {
  detail::PollCall<IMAGER_W(ClipRectangle)>(c, r, exclude);
}
inline void ClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude = false) {
  detail::PollCall<IMAGER_W(ClipRectangleI)>(c, x, y, w, h, exclude);
}
inline void DoIfVisible(Context c, Rectangle r, Action action) {
  detail::PollCall<IMAGER_W(DoIfVisible)>(c, r, action);
}
inline void DoWithBuffer(Context c, Action action, INT x, INT y, INT w, INT h,
                         Color backgroundColor = nullptr) {
  detail::PollCall<IMAGER_W(DoWithBuffer)>(c, action, x, y, w, h, backgroundColor);
}
inline void DrawObject(Context c, Object object, VEC position = {0, 0}, BOOL interactive = false) {
  detail::PollCall<IMAGER_W(DrawObject)>(c, object, position, interactive);
}

// The moveTo, lineTo x 3 path of a rectangle.
inline void RectanglePath(Rectangle r, ImagerPath::MoveToProc moveTo,
                          ImagerPath::LineToProc lineTo) {
  moveTo(VEC{r.x, r.y});
  lineTo(VEC{r.x + r.w, r.y});
  lineTo(VEC{r.x + r.w, r.y + r.h});
  lineTo(VEC{r.x, r.y + r.h});
}

}  // namespace Imager

namespace ImagerBackdoor {

using Imager::Context;
using Imager::detail::Call;
using Imager::detail::PollCall;

inline void SetInt(Context c, IntKey key, INT value) { PollCall<IMAGER_W(SetInt)>(c, key, value); }
inline void SetReal(Context c, RealKey key, REAL value) {
  PollCall<IMAGER_W(SetReal)>(c, key, value);
}
inline void SetT(Context c, Imager::Transformation m) { PollCall<IMAGER_W(SetT)>(c, m); }
inline void SetClipper(Context c, Clipper clipper) { PollCall<IMAGER_W(SetClipper)>(c, clipper); }
inline INT GetInt(Context c, IntKey key) { return PollCall<IMAGER_W(GetInt)>(c, key); }
inline REAL GetReal(Context c, RealKey key) { return PollCall<IMAGER_W(GetReal)>(c, key); }
inline Imager::Transformation GetT(Context c) { return PollCall<IMAGER_W(GetT)>(c); }
inline Imager::Font GetFont(Context c) { return PollCall<IMAGER_W(GetFont)>(c); }
inline Imager::Color GetColor(Context c) { return PollCall<IMAGER_W(GetColor)>(c); }
inline Clipper GetClipper(Context c) { return PollCall<IMAGER_W(GetClipper)>(c); }
inline VEC GetCP(Context c, BOOL rounded = false) { return PollCall<IMAGER_W(GetCP)>(c, rounded); }
inline Imager::Rectangle GetBounds(Context c) { return PollCall<IMAGER_W(GetBounds)>(c); }
// Polls, keeps a non-empty property list under "SavedPropList", then word 1.
REF Save(Context c, BOOL all = false);
// Word 2, then the property list saved by the matching Save; no poll.
void Restore(Context c, REF ref);
inline VEC TransformPoint(Context c, VEC p, CoordSys from, CoordSys to) {
  return PollCall<IMAGER_W(Transform)>(c, p, from, to, BOOL(false));
}
inline VEC TransformVec(Context c, VEC v, CoordSys from, CoordSys to) {
  return PollCall<IMAGER_W(Transform)>(c, v, from, to, BOOL(true));
}
inline Imager::Transformation GetTransformation(Context c, CoordSys from, CoordSys to) {
  return PollCall<IMAGER_W(GetTransformation)>(c, from, to);
}
inline void ViewReset(Context c) { PollCall<IMAGER_W(ViewReset)>(c); }
inline void ViewClip(Context c, Imager::PathProc path, BOOL oddWrap, BOOL exclude) {
  PollCall<IMAGER_W(ViewClip)>(c, path, oddWrap, exclude);
}
inline void ViewClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude) {
  PollCall<IMAGER_W(ViewClipRectangleI)>(c, x, y, w, h, exclude);
}
inline void ViewTranslateI(Context c, INT x, INT y) { PollCall<IMAGER_W(ViewTranslateI)>(c, x, y); }
inline Visibility TestViewRectangle(Context c, INT x, INT y, INT w, INT h) {
  return PollCall<IMAGER_W(TestViewRectangle)>(c, x, y, w, h);
}
inline void MoveViewRectangle(Context c, INT width, INT height, INT fromX, INT fromY, INT toX,
                              INT toY) {
  PollCall<IMAGER_W(MoveViewRectangle)>(c, width, height, fromX, fromY, toX, toY);
}
// No context: a one-bit map of height lines of width samples.
inline Imager::SampleMap NewBitmap(INT width, INT height) {
  return ImagerSample::NewSampleMap(SFBox{{0, 0}, {height, width}}, 1, 0);
}
// No context and no poll: a bitmap context (scan mode 13: the origin at the
// start of the last line, y up; 72 units per inch, one unit a sample, font
// cache "Bitmap") drawing into the one-bit map, whose box must start at
// (0, 0) (else Imager.Error bounds).
Context BitmapContext(Imager::SampleMap bitmap);
// Word 64 first, then the poll.
inline Imager::ColorOperator GetBufferColorOperator(Context c) {
  Imager::ColorOperator op = Call<IMAGER_W(GetBufferColorOperator)>(c);
  Imager::detail::Poll();
  return op;
}
inline void AccessBuffer(Context c, Imager::AccessAction action, Imager::PathProc path,
                         BOOL oddWrap) {
  PollCall<IMAGER_W(AccessBuffer)>(c, action, path, oddWrap);
}
inline void AccessBufferRectangle(Context c, Imager::AccessAction action, Imager::Rectangle r) {
  Imager::detail::Poll();
  auto p = [r](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
               ImagerPath::ConicToProc, ImagerPath::ArcToProc) { Imager::RectanglePath(r, m, l); };
  Call<IMAGER_W(AccessBuffer)>(c, action, Imager::PathProc(p), BOOL(false));
}
inline void SaveBuffer(Context c, ATOM id, Imager::PathProc path, BOOL oddWrap) {
  PollCall<IMAGER_W(SaveBuffer)>(c, id, path, oddWrap);
}
inline void SaveBufferRectangle(Context c, ATOM id, Imager::Rectangle r) {
  Imager::detail::Poll();
  auto p = [r](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
               ImagerPath::ConicToProc, ImagerPath::ArcToProc) { Imager::RectanglePath(r, m, l); };
  Call<IMAGER_W(SaveBuffer)>(c, id, Imager::PathProc(p), BOOL(false));
}
inline void RestoreBuffer(Context c, ATOM id) { PollCall<IMAGER_W(RestoreBuffer)>(c, id); }
inline void DiscardBuffer(Context c, ATOM id) { PollCall<IMAGER_W(DiscardBuffer)>(c, id); }
// A one-bit raster in the caller's memory: lines of wordsPerLine words from
// base, the rectangle [sMin, fMin] of size [sSize, fSize], masked (MaskBits,
// through Imager.MaskBitmap, no poll) or drawn (DrawBits, through
// Imager.DrawBitmap) at (tx, ty).  A line length or word count that is
// negative or does not fit is the arithmetic fault, before the raster is
// touched.
void MaskBits(Context c, RasterOp::Word *base, INT wordsPerLine, INT sMin, INT fMin, INT sSize,
              INT fSize, INT tx, INT ty);
void DrawBits(Context c, RasterOp::Word *base, INT wordsPerLine, INT sMin, INT fMin, INT sSize,
              INT fSize, INT tx, INT ty);

// The shared colour that inverts what it paints: the stipple of all 32 bits
// set, combined by exclusive or.
extern Imager::Color invert;
// A stipple colour of the word, combined by exclusive or when xorMode (the
// shared invert for all 32 bits set), else replacing.  No context.
Imager::Color MakeStipple(CARD stipple, BOOL xorMode);

}  // namespace ImagerBackdoor

#undef IMAGER_W

void ZM_install_ImagerImpl();
void ZM_run_ImagerImpl();
