// The recording context kind of the context tests: every class word it
// fills logs its word name and its converted arguments to one line of a
// log.  A string procedure is run and its codes logged, a path procedure is
// run and its points logged, an action is logged and run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "Imager.h"
#include "ImagerPrivate.h"
#include "ImagerState.h"

namespace ctxtest {

using namespace Imager;

inline std::string calls;

inline std::string F(REAL v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", double(v));
  return b;
}
inline std::string F(INT v) { return std::to_string(v); }
inline std::string F(BOOL v) { return v ? "T" : "F"; }
inline std::string F(VEC v) { return "(" + F(v.x) + " " + F(v.y) + ")"; }
inline std::string F(SFVec v) { return "[" + F(v.s) + " " + F(v.f) + "]"; }
inline std::string F(Rectangle r) {
  return "[" + F(r.x) + " " + F(r.y) + " " + F(r.w) + " " + F(r.h) + "]";
}
inline std::string F(IntKey k) { return "k" + F(INT(k)); }
inline std::string F(RealKey k) { return "r" + F(INT(k)); }
inline std::string F(CoordSys s) { return "cs" + F(INT(s)); }
inline std::string F(ZStringProc s) {
  std::string r = "\"";
  s([&](ZChar ch) { r += ch < 128 && ch >= 32 ? std::string(1, char(ch)) : "#" + F(INT(ch)); });
  return r + "\"";
}
inline std::string F(PathProc p) {
  std::string r = "{";
  p([&](VEC v) { r += "m" + F(v); }, [&](VEC v) { r += "l" + F(v); },
    [&](VEC, VEC, VEC v) { r += "c" + F(v); }, [&](VEC, VEC v, REAL) { r += "k" + F(v); },
    [&](VEC, VEC v) { r += "a" + F(v); });
  return r + "}";
}
inline std::string F(Action a) {
  a();
  return "act";
}
inline std::string F(PatternProc) { return "pat"; }
inline std::string F(AccessAction) { return "acc"; }
template <class P, class = std::enable_if_t<std::is_pointer_v<P>>>
inline std::string F(P p) {
  return p == nullptr ? "nil" : "p";
}

template <class... A>
std::string Args(A... a) {
  std::string r;
  ((r += (r.empty() ? "" : " ") + F(a)), ...);
  return r;
}

template <const char *Name, class Fn>
struct Rec;
template <const char *Name, class R, class... A>
struct Rec<Name, R (*)(Context, A...)> {
  static R Fn(Context, A... a) {
    std::string line = std::string(Name) + "(" + Args(a...) + ")";
    calls += (calls.empty() ? "" : ";") + line;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

#define CTX_WORDS(W)                                                                         \
  W(Save) W(Restore) W(SetInt) W(SetReal) W(SetT) W(SetFont) W(SetColor) W(SetClipper)       \
  W(GetInt) W(GetReal) W(GetT) W(GetFont) W(GetColor) W(GetClipper) W(ConcatT) W(Scale2T)   \
  W(RotateT) W(TranslateT) W(Move) W(SetXY) W(SetXYRel) W(GetCP) W(StartUnderline)          \
  W(MaskUnderline) W(CorrectMask) W(CorrectSpace) W(Space) W(SetCorrectMeasure)             \
  W(SetCorrectTolerance) W(Correct) W(DontCorrect) W(SetGray) W(SetSampledColor)            \
  W(SetSampledBlack) W(Clip) W(ClipRectangle) W(ClipRectangleI) W(Show) W(ShowBackward)     \
  W(MaskFill) W(MaskRectangle) W(MaskStroke) W(MaskPixel) W(ShowAndFixedXRel) W(ShowText)   \
  W(MaskRectangleI) W(MaskVector) W(MaskDashedStroke) W(MaskBitmap) W(DrawBitmap)           \
  W(DrawPixels) W(DoIfVisible) W(DoWithBuffer) W(DrawObject) W(GetBounds) W(ViewReset)      \
  W(ViewTranslateI) W(ViewClip) W(ViewClipRectangleI) W(GetTransformation) W(Transform)     \
  W(MoveViewRectangle) W(TestViewRectangle) W(GetBufferColorOperator) W(AccessBuffer)       \
  W(SaveBuffer) W(RestoreBuffer) W(DiscardBuffer)

#define CTX_NAME(n) inline constexpr char kName##n[] = #n;
CTX_WORDS(CTX_NAME)
#undef CTX_NAME

// A class whose every word records.
inline ClassRep Recording() {
  ClassRep k{};
#define CTX_FILL(n) k.n = &Rec<kName##n, decltype(ClassRep::n)>::Fn;
  CTX_WORDS(CTX_FILL)
#undef CTX_FILL
  return k;
}

inline ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// A context of class k over a fresh state.
inline Context NewContext(Class k) {
  Context c = ZM::New<ContextRep>();
  c->klass = k;
  c->state = ImagerState::CreateState();
  return c;
}

// The state procedures in words 1 to 37, recording words for the rest.
inline Class StateClass() {
  ClassRep k = Recording();
  ImagerState::FillClass(&k);
  return CreateClass(&k, A("StateRecording"));
}

// The Imager.Error code of what body raises; -1 when it raises nothing.
template <class B>
INT ErrorCode(B &&body, std::string *text = nullptr) {
  INT code = -1;
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *d = r.ArgsOf(Imager::Error)) {
                code = INT(d->code);
                if (text != nullptr) {
                  text->clear();
                  for (INT i = 0; i < Rope::Size(d->explanation); i++)
                    *text += Rope::Fetch(d->explanation, i);
                }
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  return code;
}

}  // namespace ctxtest
