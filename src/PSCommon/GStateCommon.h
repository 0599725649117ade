// What both interpreters' graphics states name alike: the change bits by
// which the raster side knows what to revalidate, and the procedures the
// path walkers call.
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

}  // namespace GStateCommon
