// Showing text on a raster context: the device's works show the string in
// 16.16 fixed point; the context decides how much of the metrics the device
// may do alone (the show mode), keeps 16.16 copies of the correction values
// and supplies the callbacks for the characters that need more.  A value
// is held in 16.16 only while its magnitude is below 16382 device units;
// anything larger goes the REAL way, never wraps.
#include <cmath>

#include "ImagerRasterPrivate.h"
#include "ImagerTypeface.h"

namespace ImagerRasterPrivate {

namespace {

namespace MC = ImagerMaskCache;
using ImagerState::CP;

inline BOOL Fits(REAL v) { return std::fabs(v) < V().scaledLimit; }
inline BOOL FitsPair(VEC v) { return Fits(v.x) && Fits(v.y); }
inline ScaledPair FromVec(VEC v) { return {Scaled::FromReal(v.x), Scaled::FromReal(v.y)}; }
inline VEC ToVec(ScaledPair p) { return {Scaled::Float(p.x), Scaled::Float(p.y)}; }
inline BOOL SameScaled(ScaledPair a, ScaledPair b) { return a.x == b.x && a.y == b.y; }

void TryFastState(State s) {
  RasterData r = DataOf(s);
  r->showMode = s->amplifySpace != 1.0f ? 1 : 0;
  r->lastAmplified = nullptr;
  CP cp = s->cp;
  if (!cp->scaledValid && Fits(cp->x) && Fits(cp->y)) {
    cp->scaledX = Scaled::FromReal(cp->x);
    cp->scaledY = Scaled::FromReal(cp->y);
    cp->scaledValid = true;
  }
  r->fastShow = cp->scaledValid;
  if (!r->fastShow) return;
  if (s->correctPass == 1) {
    r->showMode = 2;
    r->fastShow = FitsPair(s->correctSum);
    if (r->fastShow) r->scaledCorrectSum = FromVec(s->correctSum);
  } else if (s->correctPass == 2) {
    r->fastShow = FitsPair(s->correctMask);
    if (r->fastShow) {
      r->scaledCorrectMask = FromVec(s->correctMask);
      r->lastSpaceEscapement = {0, 0};
      r->correctedSpaceEscapement = {0, 0};
      r->showMode = r->scaledCorrectMask.x == 0 && r->scaledCorrectMask.y == 0 ? 1 : 2;
    }
  }
}

void FlushState(State s) {
  RasterData r = DataOf(s);
  if (!r->fastShow) return;
  if (s->correctPass == 1) s->correctSum = ToVec(r->scaledCorrectSum);
  r->fastShow = false;
}

void BasicShowChar(Context c, ImagerTypeface::ZChar code) {
  const REAL amplifySpace = c->state->amplifySpace;
  Imager::DoSave(c, [&] {
    Imager::Font font = c->state->font;
    VEC esc = ImagerFont::Escapement(font, code);
    if (ImagerFont::Amplified(font, code)) esc = VEC{esc.x * amplifySpace, esc.y * amplifySpace};
    Imager::Trans(c);
    if (c->state->noImage == 0) {
      // The character in character space at the origin, drawn by its typeface.
      ImagerTypeface::Typeface t = font->typeface;
      if (t->class_->Mask != nullptr) {
        Imager::DoSave(c, [&] {
          Imager::ConcatT(c, font->charToClient);
          t->class_->Mask(t, code, c);
        });
      } else {
        ImagerTypeface::MaskChar(font, code, c);
      }
    }
    Imager::SetXYRel(c, esc);
    switch (ImagerFont::Correction(font, code)) {
      case ImagerTypeface::CorrectionType::mask: Imager::CorrectMask(c); break;
      case ImagerTypeface::CorrectionType::space: Imager::CorrectSpace(c, esc); break;
      case ImagerTypeface::CorrectionType::none: break;
    }
  });
}

void HardChar(Context c, ImagerTypeface::ZChar code) {
  FlushState(c->state);
  BasicShowChar(c, code);
  TryFastState(c->state);
}

// Adds a 16.16 pair, or answers FALSE when a component would reach the
// 16382 bound (16.16 sums of values below it cannot overflow).
BOOL AddScaled(ScaledPair &a, ScaledPair b) {
  const int64_t x = int64_t{a.x} + b.x, y = int64_t{a.y} + b.y;
  constexpr int64_t kLimit = int64_t{16382} << 16;
  if (x >= kLimit || x <= -kLimit || y >= kLimit || y <= -kLimit) return false;
  a = {Scaled::Value(x), Scaled::Value(y)};
  return true;
}

void SlowMetrics(Context c, MC::CharMask mask) {
  State s = c->state;
  const INT noImage = s->noImage;
  s->noImage = 1;
  ZM::Cleanup restore([&] { c->state->noImage = noImage; });
  FlushState(s);
  BasicShowChar(c, mask->ch);
  TryFastState(c->state);
}

void HardMetrics(Context c, MC::CharMask mask) {
  State s = c->state;
  RasterData r = DataOf(s);
  if (!r->fastShow) {
    SlowMetrics(c, mask);
    return;
  }
  ScaledPair esc{mask->escapementX, mask->escapementY};
  if (mask->flags & MC::kAmplified) {
    if (mask != r->lastAmplified) {
      if (s->amplifySpace == 1.0f) {
        r->amplifiedEscapement = esc;
      } else {
        ScaledPair a{0, 0};
        for (INT axis = 0; axis < 2; axis++) {
          const Scaled::Value e = axis == 0 ? esc.x : esc.y;
          if (e == 0) continue;
          const REAL p = Scaled::Float(e) * s->amplifySpace;
          if (!Fits(p)) {
            SlowMetrics(c, mask);
            return;
          }
          (axis == 0 ? a.x : a.y) = Scaled::FromReal(p);
        }
        r->amplifiedEscapement = a;
      }
      r->lastAmplified = mask;
    }
    esc = r->amplifiedEscapement;
  }
  const CARD correction = (mask->flags & MC::kCorrectionMask) >> 1;
  if (s->correctPass == 1) {
    if (correction == CARD(ImagerTypeface::CorrectionType::mask)) {
      s->correctMaskCount++;
    } else if (correction == CARD(ImagerTypeface::CorrectionType::space)) {
      // A total that would reach the bound leaves the fast path, unchanged.
      ScaledPair sum = r->scaledCorrectSum;
      if (!AddScaled(sum, esc)) {
        SlowMetrics(c, mask);
        return;
      }
      r->scaledCorrectSum = sum;
    }
  } else if (s->correctPass == 2) {
    if (correction == CARD(ImagerTypeface::CorrectionType::space)) {
      if (!SameScaled(esc, r->lastSpaceEscapement)) {
        const REAL ex = Scaled::Float(esc.x), ey = Scaled::Float(esc.y);
        const VEC corrected{ex + s->correctSpace.x * ex, ey + s->correctSpace.y * ey};
        if (!FitsPair(corrected)) {
          SlowMetrics(c, mask);
          return;
        }
        r->correctedSpaceEscapement = FromVec(corrected);
        r->lastSpaceEscapement = esc;
      }
      esc = r->correctedSpaceEscapement;
    } else if (correction == CARD(ImagerTypeface::CorrectionType::mask) &&
               s->correctMaskCount != 0) {
      ScaledPair e = esc;
      if (!AddScaled(e, r->scaledCorrectMask)) {
        SlowMetrics(c, mask);
        return;
      }
      esc = e;
      s->correctMaskCount--;
    }
  }
  // Both terms are below the bound, so the 64-bit sum is exact; reaching
  // the bound puts the position in REALs, and the device then hands every
  // later character back (HardChar) until the show ends.
  CP cp = s->cp;
  const int64_t x = int64_t{cp->scaledX} + esc.x, y = int64_t{cp->scaledY} + esc.y;
  if (std::llabs(x / 65536) >= 16382 || std::llabs(y / 65536) >= 16382) {
    FlushState(s);
    cp->x = REAL(double(x) / 65536.0);
    cp->y = REAL(double(y) / 65536.0);
    cp->scaledValid = false;
    return;
  }
  cp->scaledX = Scaled::Value(x);
  cp->scaledY = Scaled::Value(y);
}

// Shows through the device with the callbacks; string is what the device
// is handed.
void DeviceShow(Context c, Imager::ZStringProc string) {
  State s = c->state;
  RasterData r = Validate(c, kAllValid);
  TryFastState(s);
  ZM::Cleanup flush([&] { FlushState(c->state); });
  auto hardChar = [c](ImagerTypeface::ZChar code) { HardChar(c, code); };
  auto hardMetrics = [c](MC::CharMask mask) { HardMetrics(c, mask); };
  Device d = r->device;
  d->works->Show(d, r->deviceFont, string, s->cp, ImagerDevice::HardCharProc(hardChar),
                 ImagerDevice::HardMetricsProc(hardMetrics), r->showMode, s->noImage != 0);
}

}  // namespace

void RasterShow(Context c, Imager::ZStringProc string, BOOL xrel) {
  if (!xrel) {
    DeviceShow(c, string);
    return;
  }
  // Codes alternate: a character, then a move of (code mod 256) - 128 client
  // units in x.
  auto xrelString = [&](Imager::CharAction action) {
    BOOL isChar = true;
    auto each = [&](Imager::ZChar code) {
      if (isChar) {
        action(code);
      } else {
        FlushState(c->state);
        Imager::SetXRel(c, REAL(INT(code % 256) - 128));
        TryFastState(c->state);
      }
      isChar = !isChar;
    };
    string(Imager::CharAction(each));
  };
  DeviceShow(c, Imager::ZStringProc(xrelString));
}

void RasterShowBackward(Context c, Imager::ZStringProc string) {
  Imager::Font font = c->state->font;
  if (font == nullptr)
    ImagerError::RaiseError(ImagerError::ErrorCode::noFont, "Failed to set font before calling Show.");
  Imager::SetFont(c, ImagerTypeface::MakeFont(ImagerTypeface::ReverseMetrics(font->typeface),
                                              font->charToClient));
  ZM::Cleanup restore([&] { Imager::SetFont(c, font); });
  Imager::Show(c, string, false);
}

}  // namespace ImagerRasterPrivate
