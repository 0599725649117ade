// The graphics operators both interpreters have alike: initgraphics, the
// line width, cap and join setters, currentmiterlimit, currentdash and
// currentflat, the matrix operators that only read, set or concatenate
// matrices, path construction through points and arcto, the path and clip operators
// without operands, fill, eofill, stroke, erasepage and nulldevice.  Each
// pops and checks its operands before it calls the handle's class record
// (GStateCalls), so a failing check changes nothing.  Over a traits struct L
// of the level:
//   L::Root
//   L::Handle(root)              the instance's graphics handle
//   L::PopReal, PopInt, PushReal, Push
//   L::RangeCheck()
//   L::PopMatrixArray(root)      an array that receives a matrix, checked as the level checks it
//   L::PopMatrix(root)           a matrix operand as a new transformation
//   L::PushMatrix(root, a, m)    m written into a, then a pushed
// Header only; each level registers the operators in its own table.
#pragma once

#include <cmath>

#include "GStateCommon.h"
#include "ImagerTransformation.h"

namespace GraphicsOperators {

template <class L>
struct Operators {
  using Root = typename L::Root;
  using Transformation = ImagerTransformation::Transformation;

  // A transformation made for one call, destroyed however the call ends.
  struct Owned {
    Transformation m;
    explicit Owned(Transformation t) : m(t) {}
    ~Owned() {
      if (m != nullptr) ImagerTransformation::Destroy(m);
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
  };

  // A point operand: y on top, x below it.
  static VEC PopPoint(Root root) {
    REAL y = L::PopReal(root);
    REAL x = L::PopReal(root);
    return VEC{x, y};
  }

  // ---- state ----
  static void InitGraphics(Root root) { GStateCalls::InitGraphics(L::Handle(root)); }
  static void SetLineWidth(Root root) { GStateCalls::SetLineWidth(L::Handle(root), std::fabs(L::PopReal(root))); }
  static void CurrentLineWidth(Root root) { L::PushReal(root, GStateCalls::CurrentLineWidth(L::Handle(root))); }
  // Caps and joins as the operators number them, into the class encoding.
  static void SetLineCap(Root root) {
    INT v = L::PopInt(root);
    if (v < 0 || v > 2) L::RangeCheck();
    GStateCalls::SetLineCap(L::Handle(root), GStateCommon::kCapToImager[v]);
  }
  static void SetLineJoin(Root root) {
    INT v = L::PopInt(root);
    if (v < 0 || v > 2) L::RangeCheck();
    GStateCalls::SetLineJoin(L::Handle(root), GStateCommon::kJoinToImager[v]);
  }
  static void CurrentMiterLimit(Root root) { L::PushReal(root, GStateCalls::CurrentMiterLimit(L::Handle(root))); }
  static void CurrentDash(Root root) {
    auto d = GStateCalls::CurrentDash(L::Handle(root));
    L::Push(root, d.array);
    L::PushReal(root, d.offset);
  }
  static void CurrentFlat(Root root) { L::PushReal(root, GStateCalls::CurrentFlat(L::Handle(root))); }

  // ---- matrices ----
  static void DefaultMatrix(Root root) {
    auto a = L::PopMatrixArray(root);
    L::PushMatrix(root, a, GStateCalls::DefaultMatrix(L::Handle(root)));
  }
  static void CurrentMatrix(Root root) {
    auto a = L::PopMatrixArray(root);
    L::PushMatrix(root, a, GStateCalls::CurrentMatrix(L::Handle(root)));
  }
  static void SetMatrix(Root root) {
    Owned m(L::PopMatrix(root));
    GStateCalls::SetMatrix(L::Handle(root), m.m);
  }
  static void Concat(Root root) {
    Owned m(L::PopMatrix(root));
    GStateCalls::Concat(L::Handle(root), m.m);
  }
  // m1 m2 m3 concatmatrix m3: m1 then m2.
  static void ConcatMatrix(Root root) {
    auto m3 = L::PopMatrixArray(root);
    Owned m2(L::PopMatrix(root));
    Owned m1(L::PopMatrix(root));
    ImagerTransformation::ApplyPostConcat(m1.m, m2.m);
    L::PushMatrix(root, m3, m1.m);
  }

  // ---- paths, clipping and painting ----
  static void NewPath(Root root) { GStateCalls::NewPath(L::Handle(root)); }
  static void MoveTo(Root root) { GStateCalls::MoveTo(L::Handle(root), PopPoint(root)); }
  static void RMoveTo(Root root) { GStateCalls::RMoveTo(L::Handle(root), PopPoint(root)); }
  static void LineTo(Root root) { GStateCalls::LineTo(L::Handle(root), PopPoint(root)); }
  static void RLineTo(Root root) { GStateCalls::RLineTo(L::Handle(root), PopPoint(root)); }
  // x1 y1 x2 y2 r arcto xt1 yt1 xt2 yt2; arct (results false) pushes nothing.
  template <bool results>
  static void ArcTo(Root root) {
    REAL r = L::PopReal(root);
    VEC p2 = PopPoint(root);
    VEC p1 = PopPoint(root);
    auto t = GStateCalls::ArcTo(L::Handle(root), p1, p2, r);
    if (!results) return;
    L::PushReal(root, t.xt1);
    L::PushReal(root, t.yt1);
    L::PushReal(root, t.xt2);
    L::PushReal(root, t.yt2);
  }
  static void CurveTo(Root root) {
    VEC p3 = PopPoint(root);
    VEC p2 = PopPoint(root);
    VEC p1 = PopPoint(root);
    GStateCalls::CurveTo(L::Handle(root), p1, p2, p3);
  }
  static void RCurveTo(Root root) {
    VEC d3 = PopPoint(root);
    VEC d2 = PopPoint(root);
    VEC d1 = PopPoint(root);
    GStateCalls::RCurveTo(L::Handle(root), d1, d2, d3);
  }
  static void ClosePath(Root root) { GStateCalls::ClosePath(L::Handle(root)); }
  static void FlattenPath(Root root) { GStateCalls::FlattenPath(L::Handle(root)); }
  static void ReversePath(Root root) { GStateCalls::ReversePath(L::Handle(root)); }
  static void StrokePath(Root root) { GStateCalls::StrokePath(L::Handle(root)); }
  static void ClipPath(Root root) { GStateCalls::ClipPath(L::Handle(root)); }
  static void InitClip(Root root) { GStateCalls::InitClip(L::Handle(root)); }
  static void Clip(Root root) { GStateCalls::Clip(L::Handle(root), false); }
  static void EOClip(Root root) { GStateCalls::Clip(L::Handle(root), true); }
  static void Fill(Root root) { GStateCalls::Fill(L::Handle(root), false); }
  static void EOFill(Root root) { GStateCalls::Fill(L::Handle(root), true); }
  static void Stroke(Root root) { GStateCalls::Stroke(L::Handle(root)); }
  static void ErasePage(Root root) { GStateCalls::ErasePage(L::Handle(root)); }
  static void NullDevice(Root root) { GStateCalls::NullDevice(L::Handle(root)); }
};

}  // namespace GraphicsOperators
