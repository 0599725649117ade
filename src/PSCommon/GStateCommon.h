// What both interpreters' graphics states name alike: the change bits by
// which the raster side knows what to revalidate, the raster data's
// validity bits (namespace RasterValidity), the procedures the path
// walkers call, the state, colour and text slots both graphics classes fill
// alike, the numbering
// of line caps and joins, the line settings initgraphics gives, and the
// dispatchers of the slots both classes have alike (namespace GStateCalls),
// and the making of a class record from a level's slot list.
#pragma once

#include <cstddef>

#include "ImagerTransformation.h"
#include "Rope.h"
#include "Vector2.h"

namespace GStateCommon {

// Change bits of a state record and of its device's pending word.
enum : CARD {
  kFontChanged = 0x80000000u,
  kMatrixChanged = 0x40000000u,
  kColorChanged = 0x20000000u,
  kPathChanged = 0x10000000u,
  kClipChanged = 0x08000000u,
  kScreenChanged = 0x04000000u,
  kTransferChanged = 0x02000000u,
  kDeviceOwned = 0x01000000u,
  kFlatnessChanged = 0x00800000u,
  kAllChanged = 0xFF800000u,
};

// Walking paths: move and line get a point, curve the two control points and
// the end.
using MoveProc = Rope::ProcRef<void(VEC p)>;
using LineProc = Rope::ProcRef<void(VEC p)>;
using CurveProc = Rope::ProcRef<void(VEC p1, VEC p2, VEC p3)>;
using CloseProc = Rope::ProcRef<void()>;

// Line caps and joins as the operators number them (caps 0 butt, 1 round,
// 2 square; joins 0 miter, 1 round, 2 bevel) and as the state and the Imager
// do (caps 0 square, 1 butt, 2 round; joins 0 miter, 1 bevel, 2 round).
constexpr INT kCapToImager[3] = {1, 2, 0};
constexpr INT kCapFromImager[3] = {2, 0, 1};
constexpr INT kJoinToImager[3] = {0, 2, 1};
constexpr INT kJoinFromImager[3] = {0, 2, 1};

// The line settings initgraphics gives a state: width 1, butt caps and miter
// joins (as the state numbers them), no dash.
template <class State, class Object>
inline void InitLineSettings(State *s, const Object &emptyDash) {
  s->lineWidth = 1.0f;
  s->lineCap = 1;
  s->lineJoin = 0;
  s->dashArray = emptyDash;
  s->dashOffset = 0.0f;
}

}  // namespace GStateCommon

// The dispatchers of the slots both levels' graphics classes have alike:
// each passes its call on to the handle's class record.  Each level's
// graphics interface takes them in with `using namespace GStateCalls;`, so
// that they are called as its own (PSGraphics::MoveTo, PS2Graphics::MoveTo).
namespace GStateCalls {

// A graphics handle of either level: its class record and its state.
template <class H>
concept Handle = requires(H h) {
  h->klass;
  h->state;
};

template <Handle H> inline void GSave(H h, INT level) { h->klass->GSave(h, level); }
template <Handle H> inline void GRestore(H h, INT level) { h->klass->GRestore(h, level); }
template <Handle H> inline void InitGraphics(H h) { h->klass->InitGraphics(h); }
// Words 0, 1 and 2 of GetReal and SetReal are the line width, the miter
// limit and the flatness; words 0 and 1 of GetInt and SetInt the line cap
// and join, in the class encoding (caps 0 square, 1 butt, 2 round; joins 0
// miter, 1 bevel, 2 round).
template <Handle H> inline void SetLineWidth(H h, REAL width) { h->klass->SetReal(h, 0, width); }
template <Handle H> inline REAL CurrentLineWidth(H h) { return h->klass->GetReal(h, 0); }
template <Handle H> inline void SetLineCap(H h, INT cap) { h->klass->SetInt(h, 0, cap); }
template <Handle H> inline void SetLineJoin(H h, INT join) { h->klass->SetInt(h, 1, join); }
template <Handle H> inline void SetMiterLimit(H h, REAL limit) { h->klass->SetReal(h, 1, limit); }
template <Handle H> inline REAL CurrentMiterLimit(H h) { return h->klass->GetReal(h, 1); }
template <Handle H> inline void SetFlat(H h, REAL flatness) { h->klass->SetReal(h, 2, flatness); }
template <Handle H> inline REAL CurrentFlat(H h) { return h->klass->GetReal(h, 2); }
template <Handle H> inline auto CurrentDash(H h) { return h->klass->CurrentDash(h); }
template <Handle H> inline auto CurrentBlackGeneration(H h) { return h->klass->CurrentBlackGeneration(h); }
template <Handle H> inline auto CurrentUnderColorRemoval(H h) { return h->klass->CurrentUnderColorRemoval(h); }
template <Handle H> inline auto CurrentScreen(H h) { return h->klass->CurrentScreen(h); }
template <Handle H> inline auto CurrentTransfer(H h) { return h->klass->CurrentTransfer(h); }
// The caller owns the answer (ImagerTransformation::Destroy).
template <Handle H> inline ImagerTransformation::Transformation DefaultMatrix(H h) {
  return h->klass->DefaultMatrix(h);
}
// The class copies m; the caller still owns it.
template <Handle H> inline void SetMatrix(H h, ImagerTransformation::Transformation m) { h->klass->SetMatrix(h, m); }
template <Handle H> inline ImagerTransformation::Transformation CurrentMatrix(H h) {
  return h->klass->CurrentMatrix(h);
}
// Pre-concatenates: user space maps through m first, then the old CTM.
template <Handle H> inline void Concat(H h, ImagerTransformation::Transformation m) { h->klass->Concat(h, m); }
template <Handle H> inline void NewPath(H h) { h->klass->NewPath(h); }
template <Handle H> inline VEC CurrentPoint(H h) { return h->klass->CurrentPoint(h); }
template <Handle H> inline void MoveTo(H h, VEC p) { h->klass->MoveTo(h, p); }
template <Handle H> inline void RMoveTo(H h, VEC d) { h->klass->RMoveTo(h, d); }
template <Handle H> inline void LineTo(H h, VEC p) { h->klass->LineTo(h, p); }
template <Handle H> inline void RLineTo(H h, VEC d) { h->klass->RLineTo(h, d); }
template <Handle H> inline auto ArcTo(H h, VEC p1, VEC p2, REAL radius) { return h->klass->ArcTo(h, p1, p2, radius); }
template <Handle H> inline void CurveTo(H h, VEC p1, VEC p2, VEC p3) { h->klass->CurveTo(h, p1, p2, p3); }
template <Handle H> inline void RCurveTo(H h, VEC d1, VEC d2, VEC d3) { h->klass->RCurveTo(h, d1, d2, d3); }
template <Handle H> inline void ClosePath(H h) { h->klass->ClosePath(h); }
template <Handle H> inline void FlattenPath(H h) { h->klass->FlattenPath(h); }
template <Handle H> inline void ReversePath(H h) { h->klass->ReversePath(h); }
template <Handle H> inline void StrokePath(H h) { h->klass->StrokePath(h); }
template <Handle H> inline void ClipPath(H h) { h->klass->ClipPath(h); }
template <Handle H> inline void InitClip(H h) { h->klass->InitClip(h); }
template <Handle H> inline void Clip(H h, BOOL evenOdd) { h->klass->Clip(h, evenOdd); }
template <Handle H> inline void ErasePage(H h) { h->klass->ErasePage(h); }
template <Handle H> inline void Fill(H h, BOOL evenOdd) { h->klass->Fill(h, evenOdd); }
template <Handle H> inline void Stroke(H h) { h->klass->Stroke(h); }
template <Handle H> inline void NullDevice(H h) { h->klass->NullDevice(h); }
template <Handle H> inline auto CurrentFont(H h) { return h->klass->CurrentFont(h); }
template <Handle H> inline auto CacheStatus(H h) { return h->klass->CacheStatus(h); }
template <Handle H> inline void SetCharWidth(H h, VEC width) { h->klass->SetCharWidth(h, width); }
template <Handle H> inline void SetCacheLimit(H h, INT limit) { h->klass->SetCacheLimit(h, limit); }
template <Handle H> inline auto CurrentCacheParams(H h) { return h->klass->CurrentCacheParams(h); }

}  // namespace GStateCalls

// The slots of both levels' graphics classes that the state modules fill, by
// name: each state module defines GState<Slot> for every one and fills a
// class with GSTATE_COMMON_SLOTS(FILL), FILL(N) being c->N = &GState##N;.
#define GSTATE_COMMON_SLOTS(X)                                                                                       \
  X(GSave) X(GRestore) X(GRestoreAll) X(InitGraphics) X(SetInt) X(GetInt) X(SetReal) X(GetReal) X(SetDash)            \
  X(CurrentDash) X(DefaultMatrix) X(SetMatrix) X(CurrentMatrix) X(Concat) X(NewPath) X(CurrentPoint) X(MoveTo)        \
  X(RMoveTo) X(LineTo) X(RLineTo) X(Arc) X(ArcTo) X(CurveTo) X(RCurveTo) X(ClosePath) X(FlattenPath) X(ReversePath)   \
  X(StrokePath) X(ClipPath) X(PathBBox) X(PathForAll) X(InitClip) X(Clip) X(SetFont) X(CurrentFont) X(RootFont)

// The colour slots both graphics classes have alike, filled the same way
// (level 2's from its screens module): screen, transfer, black generation
// and under colour removal, each set and current.
#define GSTATE_COLOR_SLOTS(X)                                                                                        \
  X(SetScreen) X(CurrentScreen) X(SetTransfer) X(CurrentTransfer) X(SetBlackGeneration) X(CurrentBlackGeneration)     \
  X(SetUnderColorRemoval) X(CurrentUnderColorRemoval)

// The text slots both raster classes' text modules fill alike, each with the
// procedure both name alike: X(slot, procedure).
#define GSTATE_TEXT_SLOTS(X)                                                                                         \
  X(Show, PSRasterShow) X(AWidthShow, PSAWidthShow) X(CShow, PSRasterCShow) X(StringWidth, PSRasterStringWidth)      \
  X(CharPath, PSCharPath)

// A level's graphics class record, made from its slot list SLOTS, whose
// entries X(n, name, R, P) give slot n, its name and its procedure's type
// R(*)P: the slot numbers (namespace Word, Word::SetInt), the procedure
// types (namespace Proc, Proc::SetInt), GClassRep (a tag of type Tag, then
// each slot at word n, checked) and GClass.  The level checks the record's
// size against its count of words.
#define GSTATE_SLOT_NUMBER(n, name, R, P) name = n,
#define GSTATE_SLOT_TYPE(n, name, R, P) using name = R(*) P;
#define GSTATE_SLOT_FIELD(n, name, R, P) Proc::name name;
#define GSTATE_SLOT_AT(n, name, R, P) \
  static_assert(offsetof(GClassRep, name) == (n) * sizeof(void *), "slot " #name " is word " #n);
#define GSTATE_CLASS_RECORD(SLOTS, Tag, typeString)         \
  namespace Word {                                          \
  enum : CARD { SLOTS(GSTATE_SLOT_NUMBER) };                \
  }                                                         \
  namespace Proc {                                          \
  SLOTS(GSTATE_SLOT_TYPE)                                   \
  }                                                         \
  struct GClassRep {                                        \
    Tag tag;                                                \
    SLOTS(GSTATE_SLOT_FIELD)                                \
    static constexpr const char *kTypeString = typeString;  \
  };                                                        \
  using GClass = GClassRep *;                               \
  SLOTS(GSTATE_SLOT_AT)

namespace RasterValidity {

// Validity bits of a raster class's data: set while the device reflects
// that part of the state.  0x10000000 is each level's own (level 1 the path,
// level 2 always set).
inline constexpr CARD kClipValid = 0x80000000u;
inline constexpr CARD kFontValid = 0x40000000u;
inline constexpr CARD kColorValid = 0x20000000u;
inline constexpr CARD kHalftoneValid = 0x08000000u;
inline constexpr CARD kAllValid = 0xF8000000u;

}  // namespace RasterValidity
