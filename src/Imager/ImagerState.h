// The graphics state of a context and the one implementation of its
// semantics: the procedures of class words 1 to 37 (save and restore, the
// imager variables, transformations, current position, underlining, clipping
// and text correction).  Setters never draw: they change the record and
// raise change flags, which the context kind reads and clears when it next
// draws.  Positions and correction vectors are kept in device space.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Imager.h"
#include "Scaled.h"

namespace ImagerState {

using Imager::Context;
using Imager::IntKey;
using Imager::RealKey;

// The change flags, packed from the most significant bit.
enum ChangeFlag : CARD {
  tChanged = 0x80000000u,
  clipperChanged = 0x40000000u,
  fontChanged = 0x20000000u,
  colorChanged = 0x10000000u,
  priorityChanged = 0x08000000u,
};

// The current position in device space: the Scaled pair when scaledValid,
// else the REAL pair.
struct CPRep {
  BOOL scaledValid;
  Scaled::Value scaledX, scaledY;
  REAL x, y;
  static constexpr const char *kTypeString = "ImagerState.CPRep";
};
using CP = CPRep *;

struct StateRep {
  BOOL saveAll;              // pushed by a save with all TRUE
  CARD changed;              // ChangeFlags
  VEC correctMeasure;        // device vector
  INT correctMaskCount;
  VEC correctSum;
  VEC correctMask;
  VEC correctSpace;
  CARD changedSinceSave;     // ChangeFlags raised since this state was pushed
  INT priorityImportant;
  REAL mediumXSize, mediumYSize;
  REAL fieldXMin, fieldYMin, fieldXMax, fieldYMax;
  INT noImage;
  REAL strokeWidth;
  INT strokeEnd;
  INT strokeJoint;
  REAL underlineStart;
  REAL amplifySpace;
  INT correctPass;
  REAL correctShrink;
  REAL correctStretch;
  VEC correctTolerance;      // device vector
  REAL miterLimit;
  INT warn;
  CP cp;
  Imager::Transformation clientToDevice;
  Imager::Transformation viewToDevice;
  Imager::Font font;
  Imager::Color color;
  Imager::Clipper clipper;
  StateRep *saved;           // the state this one was pushed over
  StateRep *spare;           // a popped record kept for the next save
  REF classData;             // data of the context kind
  static constexpr const char *kTypeString = "ImagerState.StateRep";
};
static_assert(offsetof(StateRep, cp) % sizeof(void *) == 0, "the references start on a word");

// The square root of the largest REAL: a correctStretch at or above it
// stretches without limit.
REAL StretchUnlimited();

// A new record with the defaults.
State CreateState();

// Word 1 and 2.
REF StateSave(Context c, BOOL all);
void StateRestore(Context c, REF ref);
// Words 3 to 14.
void StateSetInt(Context c, IntKey key, INT value);
void StateSetReal(Context c, RealKey key, REAL value);
void StateSetT(Context c, Imager::Transformation m);
void StateSetFont(Context c, Imager::Font font);
void StateSetColor(Context c, Imager::Color color);
void StateSetClipper(Context c, Imager::Clipper clipper);
INT StateGetInt(Context c, IntKey key);
REAL StateGetReal(Context c, RealKey key);
Imager::Transformation StateGetT(Context c);
Imager::Font StateGetFont(Context c);
Imager::Color StateGetColor(Context c);
Imager::Clipper StateGetClipper(Context c);
// Words 15 to 24.
void StateConcatT(Context c, Imager::Transformation m);
void StateScale2T(Context c, VEC s);
void StateRotateT(Context c, REAL degrees);
void StateTranslateT(Context c, VEC t);
void StateMove(Context c, BOOL rounded);
void StateSetXY(Context c, VEC p);
void StateSetXYRel(Context c, VEC v);
VEC StateGetCP(Context c, BOOL rounded);
void StateStartUnderline(Context c);
void StateMaskUnderline(Context c, REAL dy, REAL h);
// Words 25 to 31: text correction.
void StateCorrectMask(Context c);
void StateCorrectSpace(Context c, VEC v);
void StateSpace(Context c, REAL x);
void StateSetCorrectMeasure(Context c, VEC v);
void StateSetCorrectTolerance(Context c, VEC v);
void StateCorrect(Context c, Imager::Action action);
void StateDontCorrect(Context c, Imager::Action action, BOOL saveCP);
// Words 32 to 34: the colour becomes Imager.MakeGray(f), or a sampled colour
// or sampled black whose transformation is the current one (client to view)
// after m.
void StateSetGray(Context c, REAL f);
void StateSetSampledColor(Context c, Imager::PixelArray pa, Imager::Transformation m, Imager::ColorOperator op);
void StateSetSampledBlack(Context c, Imager::PixelArray pa, Imager::Transformation m, BOOL clear);
// Words 35 to 37.
void StateClip(Context c, Imager::PathProc path, BOOL oddWrap, BOOL exclude);
void StateClipRectangle(Context c, Imager::Rectangle r, BOOL exclude);
void StateClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude);

// Fills words 1 to 37 of a class record with the procedures above.
void FillClass(Imager::ClassRep *klass);

// Realify: the REAL form of the position becomes current.
inline void Realify(CP cp) {
  if (cp->scaledValid) {
    cp->x = Scaled::Float(cp->scaledX);
    cp->y = Scaled::Float(cp->scaledY);
    cp->scaledValid = false;
  }
}

// The PostScript levels' text positions are held in 16.16 only while both
// coordinates stay below this many device units.
constexpr REAL kScaledLimit = 16382.0f;
inline BOOL ScaledFits(REAL x, REAL y) { return std::fabs(x) < kScaledLimit && std::fabs(y) < kScaledLimit; }
// The Scaled form becomes current when the REAL one fits it.
inline void TryScaled(CP cp) {
  if (cp->scaledValid || !ScaledFits(cp->x, cp->y)) return;
  cp->scaledX = Scaled::FromReal(cp->x);
  cp->scaledY = Scaled::FromReal(cp->y);
  cp->scaledValid = true;
}
// The REAL form, made current.
inline VEC RealPoint(CP cp) {
  Realify(cp);
  return VEC{cp->x, cp->y};
}
// Moves the position by (dx, dy) in 16.16: in the Scaled form while that is
// current and both sums lie within lo .. hi, else in the REAL form, the
// Scaled one made current again when the result fits.
inline void Bump(CP cp, Scaled::Value dx, Scaled::Value dy, int64_t lo, int64_t hi) {
  if (cp->scaledValid) {
    const int64_t x = int64_t{cp->scaledX} + dx, y = int64_t{cp->scaledY} + dy;
    if (x >= lo && x <= hi && y >= lo && y <= hi) {
      cp->scaledX = static_cast<Scaled::Value>(x);
      cp->scaledY = static_cast<Scaled::Value>(y);
      return;
    }
  }
  Realify(cp);
  cp->x += Scaled::Float(dx);
  cp->y += Scaled::Float(dy);
  TryScaled(cp);
}

}  // namespace ImagerState

void ZM_install_ImagerStateImpl();
void ZM_run_ImagerStateImpl();
