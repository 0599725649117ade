// What both interpreters' graphics states name alike: the change bits by
// which the raster side knows what to revalidate, the raster data's
// validity bits (namespace RasterValidity), the procedures the path
// walkers call, the state and colour slots both graphics classes have, the numbering
// of line caps and joins, and the line settings initgraphics gives.
#pragma once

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
