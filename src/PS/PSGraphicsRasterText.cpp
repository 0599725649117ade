// The text words of the raster class: show, awidthshow (ashow and widthshow
// reach it through the defaults), cshow, stringwidth and charpath.  A whole
// string goes to the device's Show in one call, with the current point held
// in 16.16 fixed point (the raster data's cp) between reading it from the
// graphics state before the string and writing it back after; characters the
// device cannot serve from its mask cache come back here one at a time (the
// hard characters), which PSGraphicsTypeface::BasicShowChar shows.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "CharCodeConvert.h"
#include "GStateCommon.h"
#include "ImagerBox.h"
#include "ImagerFont.h"
#include "ImagerFontWorks.h"
#include "ImagerMaskCache.h"
#include "ImagerState.h"
#include "ImagerTransformation.h"
#include "PSFont.h"
#include "PSGraphicsPrivate.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsTypeface.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "Scaled.h"
#include "StdEncodingChars.h"

namespace PSGraphicsRaster {

using namespace PSPrelude;
using ImagerTypeface::ZChar;
using ImagerState::RealPoint;
using ImagerState::TryScaled;

namespace {

// Both ways of measuring start here and subtract it again. The whole part of a 16.16 number ends
// at 32767, so a string can run about 22767 pixels in the positive direction before the point
// leaves fixed form.
constexpr VEC kWidthOrigin{10000.0f, 10000.0f};

// Process-wide switches, set by the two functions further down and read with relaxed order: each
// is a flag by itself and guards no other data.
std::atomic<BOOL> useParametersOnCharPath{false};
std::atomic<BOOL> boxCheckForHardChar{false};

// The device's Show keeps the point in its own record, which has the same
// words as ours.
using ShowCP = ImagerState::CPRep;
// CPOf casts between the two records, so a field moved or added in one of them has to stop the
// build here and not misplace the text point at run time.
static_assert(sizeof(ShowCP) == sizeof(CPRep), "one record");
static_assert(offsetof(ShowCP, scaledValid) == offsetof(CPRep, useScaled), "useScaled");
static_assert(offsetof(ShowCP, scaledX) == offsetof(CPRep, sx), "sx");
static_assert(offsetof(ShowCP, scaledY) == offsetof(CPRep, sy), "sy");
static_assert(offsetof(ShowCP, x) == offsetof(CPRep, x), "x");
static_assert(offsetof(ShowCP, y) == offsetof(CPRep, y), "y");
// The pointer belongs to the raster data it was taken from. After anything that may run a
// PostScript procedure, fetch the data again and call this on the new one.
ShowCP *CPOf(RasterData d) { return reinterpret_cast<ShowCP *>(d->cp); }


// The character of a glyph name, looked up once and kept in the name's
// record (its spare word, -1 until known).
ZChar NameToZChar(PSObject name) {
  // The name record may be used by several threads. Two that miss together look up the same name
  // and store the same number, so relaxed order is enough.
  std::atomic_ref<INT> cached(PI::NameRecord(name)->spare);
  const INT z = cached.load(std::memory_order_relaxed);
  if (z >= 0) return static_cast<ZChar>(z);
  const ZChar code = CharCodeConvert::ZCharFromName(PI::AtomFromName(name));
  // A code above 0x7FFFFFFF would be negative as an INT and read as not yet known, so it is
  // returned without being kept and is looked up each time.
  if (code <= 0x7FFFFFFFu) cached.store(static_cast<INT>(code), std::memory_order_relaxed);
  return code;
}

ZChar DecodeChar(RasterData d, CARD byte) {
  // Kind 0 reads the font's own Encoding array at every call, so a changed entry takes effect with
  // the next character. Kind 2 maps the byte by a fixed offset: 65 becomes 321.
  switch (d->encodingKind) {
    case 0: {
      const PSObject enc = d->encoding;
      PSObject e;
      if (TypeOf(enc) == arrayType)
        e = PI::ArrayGet(enc, byte);
      else if (TypeOf(enc) == packedArrayType)
        e = PI::PackedArrayGet(enc, byte);
      else
        CommonError(invalidfont);
      // An entry that is not a name yields character 32 and raises no error.
      return TypeOf(e) == nameType ? NameToZChar(e) : 32;
    }
    case 1: return StdEncodingChars::kTable.codes[byte & 0xFF];
    case 2: return byte + 256;
    default: return 32;
  }
}

// ---- the text current point ----

void SetPoint(ShowCP *cp, VEC p) {
  // Marked invalid first: if the point does not fit 16.16, TryScaled leaves the REAL pair as the
  // one that counts, and stale scaled words are not read.
  cp->scaledValid = false;
  cp->x = p.x;
  cp->y = p.y;
  TryScaled(cp);
}

// Adds a device-space offset, in 16.16 while the sums fit 32 bits.
void Bump(ShowCP *cp, Scaled::Value dx, Scaled::Value dy) { ImagerState::Bump(cp, dx, dy, INT32_MIN, INT32_MAX); }

// Reads the graphics state's current point (nocurrentpoint without one).
void TakePoint(Graphics h, ShowCP *cp) { SetPoint(cp, GS::DeviceCurrentPoint(h)); }
// The counterpart of TakePoint. Until it runs, the graphics state still has the point from before
// the string.
void PutPointBack(Graphics h, ShowCP *cp) { GS::DeviceMoveTo(h, RealPoint(cp)); }

// ---- the current font ----

GStateRep *ValidState(Graphics h) {
  GStateRep *s = h->state;
  // Validate answers null when the state cannot be made valid, which is reported here as
  // invalidfont. Call this before DataOfHandle, which validates nothing.
  if (Validate(s, kAllValid) == nullptr) CommonError(invalidfont);
  return s;
}
// Reads the data through the handle at each call. The callbacks below use it in place of a kept
// pointer, because a hard character can run procedures that change the state between two
// characters.
RasterData DataOfHandle(Graphics h) { return static_cast<RasterData>(h->state->device->rasterData); }

// The device font; invalidfont for a font that has no Imager font (yet).
ImagerFont::Font DeviceFontOf(RasterData d) {
  if (d->deviceFont == nullptr) CommonError(invalidfont);
  return static_cast<ImagerFont::Font>(d->deviceFont);
}

// The null device draws nothing: characters are only measured.
BOOL NoImage(GStateRep *s) { return s->device->kind == 0; }

// The escapement hint of the character record is cleared before a string.
void ClearHint(GStateRep *s) {
  if (s->charMetrics != nullptr) s->charMetrics->hint = VEC{0.0f, 0.0f};
}

// A character the device's cache could not serve.
void DoHardChar(Graphics h, ZChar c, BOOL noDraw) {
  // On return the point already includes the character's own escapement, so a caller adds no more
  // than its extra spacing.
  ValidState(h);
  RasterData d = DataOfHandle(h);
  ShowCP *cp = CPOf(d);
  const VEC p = RealPoint(cp);
  if (boxCheckForHardChar.load(std::memory_order_relaxed)) {
    ImagerFont::Font font = DeviceFontOf(d);
    const ImagerBox::Box b = ImagerBox::BoxFromExtents(ImagerFont::BoundingBox(font, c));
    const SFBox clip = d->device->clipper->clipBox;
    const REAL xmin = b.xmin + p.x, ymin = b.ymin + p.y, xmax = b.xmax + p.x, ymax = b.ymax + p.y;
    // The character is skipped when its box, moved to the point, misses the clip box; touching an
    // edge counts as missing. With clip.min.s at 100, a box ending at 100 is skipped and one
    // ending at 100.5 is shown.
    if (xmax <= static_cast<REAL>(clip.min.s) || ymax <= static_cast<REAL>(clip.min.f) ||
        xmin >= static_cast<REAL>(clip.max.s) || ymin >= static_cast<REAL>(clip.max.f)) {
      const VEC e = ImagerFont::Escapement(font, c);
      SetPoint(cp, VEC{p.x + e.x, p.y + e.y});
      return;
    }
  }
  // BasicShowChar works on the graphics state, so the point is handed over before it and read back
  // after it. The state is validated again in between and the raster data fetched anew, as showing
  // the character may have changed both.
  PutPointBack(h, cp);
  PSGraphicsTypeface::BasicShowChar(h, c, d->cp, noDraw);
  ValidState(h);
  TakePoint(h, CPOf(DataOfHandle(h)));
}

using CharsProc = Rope::ProcRef<void(ImagerFont::CharAction action)>;

void DeviceShow(RasterData d, CharsProc chars, ImagerDevice::HardCharProc hardChar,
                ImagerDevice::HardMetricsProc hardMetrics, INT mode, BOOL noImage) {
  // Show gets the point by address and moves it in place, so a caller must have filled the record
  // first and must write it back to the graphics state afterwards.
  d->device->works->Show(d->device, DeviceFontOf(d), ImagerFont::StringProc(chars), CPOf(d), hardChar, hardMetrics,
                         mode, noImage);
}

// The point advanced by each character of the string, every character
// drawn unless noImage.
void ShowString(Graphics h, PSObject string, BOOL noImage) {
  // Neither reads the point from the graphics state nor writes it back; PSRasterShow does both
  // around this call.
  RasterData d = DataOfHandle(h);
  auto chars = [&](ImagerFont::CharAction action) {
    for (CARD i = 0; i < Length(string); i++) {
      // The length and the bytes are fetched anew for each character, and the state is validated
      // again below, because the hard character before this one may have changed the string or the
      // font.
      const CARD byte = PI::StringBytes(string)[i];
      action(DecodeChar(Validate(h->state, kAllValid), byte));
    }
  };
  auto hard = [&](ZChar c) { DoHardChar(h, c, noImage); };
  // For characters served from the cache nothing else moves the point; hard characters have theirs
  // moved in DoHardChar.
  auto metrics = [&](ImagerMaskCache::CharMask m) { Bump(CPOf(DataOfHandle(h)), m->escapementX, m->escapementY); };
  DeviceShow(d, CharsProc(chars), ImagerDevice::HardCharProc(hard), ImagerDevice::HardMetricsProc(metrics),
             d->escapementMode, noImage);
}

void VerticalRun(Graphics h, PSObject run, INT n, VEC dc, INT character, VEC da) {
  // The spacing vectors dc and da arrive in device space. The point p is the vertical origin of a
  // character: the glyph is drawn at p less its vector v, and the next origin is p plus w1 and da.
  // With p (100, 500), v (5, 9), w1 (0, -12) and da (0, -1), the glyph is drawn at (95, 491) and
  // the next origin is (100, 487).
  GStateRep *s = ValidState(h);
  RasterData d = DataOfHandle(h);
  TakePoint(h, CPOf(d));
  for (CARD i = 0; i < Length(run); i++) {
    d = Validate(s, kAllValid);
    ShowCP *cp = CPOf(d);
    const CARD e = PI::StringBytes(run)[i];
    const VEC p = RealPoint(cp);
    const ZChar z = DecodeChar(d, e);
    ImagerFont::Font font = DeviceFontOf(d);
    const VEC v = PSGraphicsTypeface::Vector(font, z);
    SetPoint(cp, VEC{p.x - v.x, p.y - v.y});
    auto one = [&](ImagerFont::CharAction action) { action(z); };
    auto hard = [&](ZChar c) { DoHardChar(h, c, NoImage(s)); };
    // The metrics may be ignored here, since the next point is worked out from p and overwrites
    // whatever Show leaves in the record.
    auto none = [](ImagerMaskCache::CharMask) {};
    DeviceShow(d, CharsProc(one), ImagerDevice::HardCharProc(hard), ImagerDevice::HardMetricsProc(none), 2,
               NoImage(s));
    d = DataOfHandle(h);
    const VEC w1 = PSGraphicsTypeface::Escapement1(DeviceFontOf(d), z);
    VEC q{p.x + w1.x + da.x, p.y + w1.y + da.y};
    // The byte is compared with n added to it: with n 256, byte 65 matches character 321.
    // PSAWidthShow makes the same test for composite fonts by subtracting n from character.
    if (static_cast<INT>(e) + n == character) q = VEC{q.x + dc.x, q.y + dc.y};
    cp = CPOf(d);
    // Only the REAL pair is written, so the scaled words must be marked invalid or the next
    // RealPoint could read old ones.
    cp->scaledValid = false;
    cp->x = q.x;
    cp->y = q.y;
  }
  PutPointBack(h, CPOf(DataOfHandle(h)));
}

// The width of a string measured on the null device from the width origin.
VEC SlowStringWidth(Graphics h, GStateRep *s, PSObject string) {
  // The same level goes to GSave and GRestore, so the restore undoes exactly this save.
  const INT level = static_cast<INT>(s->saveLevel);
  PG::GSave(h, level);
  VEC p{0.0f, 0.0f};
  {
    // Runs on an error as well, so a failing BuildChar does not leave the null device installed.
    // The point is read inside this block because the restore takes it away.
    ZM::Cleanup restore([&] { PG::GRestore(h, level); });
    // Taken before NullDevice, which resets the CTM, and set again after it. Without this the
    // string would be measured at the wrong scale.
    Transformation m = PG::CurrentMatrix(h);
    PG::NullDevice(h);
    PG::SetMatrix(h, m);
    IT::Destroy(m);
    // Gives the saved state a current point of its own, so stringwidth works where the caller has
    // none.
    GS::DeviceMoveTo(h, kWidthOrigin);
    PG::Show(h, string);
    p = GS::DeviceCurrentPoint(h);
  }
  return VEC{p.x - kWidthOrigin.x, p.y - kWidthOrigin.y};
}

BOOL NeedsSlowWidth(GStateRep *s, RasterData d) {
  // Painted outlines, user-defined characters, vertical writing and composite fonts go through a
  // full show on the null device.
  if (d->paintType != 0 || d->fontType == 3 || d->vertical || d->composite) return true;
  GS::Path path = s->path;
  // The fast way borrows path elements above the end and needs four of them: capacity 64 with end
  // at 61 leaves three and is sent the slow way. A path with no elements yet has nothing to
  // protect.
  return path->elements != nullptr && path->elements->capacity - path->end < 4;
}

// The width measured by the device's Show with drawing off, the current
// path's free elements above its end lent to the measuring point and given
// back however the Show ends.
VEC FastStringWidth(Graphics h, GStateRep *s, PSObject string) {
  GS::Path path = s->path;
  // A copy of the record, not of the elements. The elements below the old end are left untouched,
  // so putting these five fields back is enough to recover the caller's path.
  const GS::PathRep kept = *path;
  ZM::Cleanup giveBack([&] {
    GS::Path now = h->state->path;
    now->open = kept.open;
    now->base = kept.base;
    now->start = kept.start;
    now->end = kept.end;
    now->elements = kept.elements;
  });
  path->open = false;
  // An empty path beginning at the old end, so that the DeviceMoveTo below writes beyond the
  // caller's elements and not over them.
  path->base = path->start = path->end;
  ClearHint(s);
  RasterData d = DataOfHandle(h);
  GS::DeviceMoveTo(h, kWidthOrigin);
  SetPoint(CPOf(d), kWidthOrigin);
  auto chars = [&](ImagerFont::CharAction action) {
    for (CARD i = 0; i < Length(string); i++) {
      const CARD byte = PI::StringBytes(string)[i];
      action(DecodeChar(Validate(h->state, kAllValid), byte));
    }
  };
  // The true is noDraw: a character missing from the cache is measured like the others and leaves
  // no mark.
  auto hard = [&](ZChar c) { DoHardChar(h, c, true); };
  auto metrics = [&](ImagerMaskCache::CharMask m) { Bump(CPOf(DataOfHandle(h)), m->escapementX, m->escapementY); };
  DeviceShow(d, CharsProc(chars), ImagerDevice::HardCharProc(hard), ImagerDevice::HardMetricsProc(metrics),
             d->escapementMode, true);
  // The width from the 16.16 point while it is held so: the REAL point near
  // the origin keeps only about 1/1024 pixel.
  ShowCP *cp = CPOf(DataOfHandle(h));
  if (cp->scaledValid)
    return VEC{Scaled::Float(cp->scaledX - Scaled::FromReal(kWidthOrigin.x)),
               Scaled::Float(cp->scaledY - Scaled::FromReal(kWidthOrigin.y))};
  const VEC p = RealPoint(cp);
  return VEC{p.x - kWidthOrigin.x, p.y - kWidthOrigin.y};
}

}  // namespace

// Returns the previous setting, so a caller can put it back.
BOOL SetUseParametersOnCharPath(BOOL on) { return useParametersOnCharPath.exchange(on); }
BOOL UseBBCheckForHardChar(BOOL on) { return boxCheckForHardChar.exchange(on); }

ZChar StandardEncodingChar(CARD code) { return StdEncodingChars::kTable.codes[code & 0xFF]; }

void PSRasterShow(Graphics h, PSObject string) {
  GStateRep *s = ValidState(h);
  RasterData d = DataOfHandle(h);
  if (d->vertical || d->composite) {
    // With both vectors zero the character code 32 has no effect; the call serves for its handling
    // of vertical and composite strings.
    PSAWidthShow(h, VEC{0.0f, 0.0f}, 32, VEC{0.0f, 0.0f}, string);
    return;
  }
  // Called for its error: a font without a device font is refused before the hint or the point is
  // touched.
  DeviceFontOf(d);
  ClearHint(s);
  TakePoint(h, CPOf(d));
  ShowString(h, string, NoImage(s));
  PutPointBack(h, CPOf(DataOfHandle(h)));
}

void PSAWidthShow(Graphics h, VEC c, INT character, VEC a, PSObject string) {
  GStateRep *s = ValidState(h);
  RasterData d = DataOfHandle(h);
  // Transformed as vectors, so the CTM's translation does not enter the spacing.
  const VEC dc = IT::TransformVec(s->clientToDevice, c);
  const VEC da = IT::TransformVec(s->clientToDevice, a);
  ClearHint(s);
  if (d->vertical) {
    PSGraphicsPrivate::ScanString(h, string, [&](PSObject run, INT n) { VerticalRun(h, run, n, dc, character, da); });
    return;
  }
  if (d->composite) {
    // Calls itself for each run with the code shifted to match the run's bytes: character 321 in a
    // run with n 256 is looked for as byte 65.
    PSGraphicsPrivate::ScanString(h, string, [&](PSObject run, INT n) { PSAWidthShow(h, c, character - n, a, run); });
    return;
  }
  if (d->escapementMode != 0) {
    PSGraphicsPrivate::DefaultAWidthShow(h, c, character, a, string);
    return;
  }
  const Scaled::Value scx = Scaled::FromReal(dc.x), scy = Scaled::FromReal(dc.y);
  const Scaled::Value sax = Scaled::FromReal(da.x), say = Scaled::FromReal(da.y);
  ImagerFont::Font font = DeviceFontOf(d);
  // Mode 0 means no extra spacing, and any spacing on all characters gives 2. Spacing on one
  // character alone gives 1 if that character is corrected as a space, and 2 otherwise. The range
  // test comes first, so a negative code is not decoded.
  INT mode = 0;
  if (a.x != 0.0f || a.y != 0.0f)
    mode = 2;
  else if (c.x != 0.0f || c.y != 0.0f)
    mode = character >= 0 && character < 255 &&
                   ImagerFont::Correction(font, DecodeChar(d, static_cast<CARD>(character))) ==
                       ImagerTypeface::CorrectionType::space
               ? 1
               : 2;
  Dict body = PI::DictOf(s->font);
  if (body == nullptr || body->body == nullptr) CommonError(invalidfont);
  const BOOL noImage = NoImage(s);
  // The link between the callbacks: chars stores the byte before handing the character to Show,
  // and hard and metrics compare it with character. This works because Show reports on a character
  // before it asks for the next one.
  INT current = -1;
  auto chars = [&](ImagerFont::CharAction action) {
    for (CARD i = 0; i < Length(string); i++) {
      current = PI::StringBytes(string)[i];
      action(DecodeChar(d, static_cast<CARD>(current)));
    }
  };
  auto hard = [&](ZChar z) {
    DoHardChar(h, z, noImage);
    ShowCP *cp = CPOf(DataOfHandle(h));
    // DoHardChar has added the escapement already, so just the spacing follows.
    Bump(cp, sax, say);
    if (current == character) Bump(cp, scx, scy);
  };
  auto metrics = [&](ImagerMaskCache::CharMask m) {
    // Summed first and added in one step. With an escapement of 10, a of 1.5 and c of 4, the
    // chosen character advances 15.5 and the others 11.5.
    Scaled::Value x = m->escapementX + sax, y = m->escapementY + say;
    if (current == character) {
      x += scx;
      y += scy;
    }
    Bump(CPOf(DataOfHandle(h)), x, y);
  };
  TakePoint(h, CPOf(d));
  DeviceShow(d, CharsProc(chars), ImagerDevice::HardCharProc(hard), ImagerDevice::HardMetricsProc(metrics), mode,
             noImage);
  PutPointBack(h, CPOf(DataOfHandle(h)));
}

void PSRasterCShow(Graphics h, PG::CharAction each, PSObject string) {
  PSGraphicsPrivate::ScanString(h, string, [&](PSObject run, INT) {
    for (CARD i = 0; i < Length(run); i++) {
      // Validated for each character, because the procedure called for the one before may have
      // changed the font or the matrix.
      ValidState(h);
      RasterData d = DataOfHandle(h);
      const CARD byte = PI::StringBytes(run)[i];
      // This font measures in user space, unlike the one from DeviceFontOf, so its escapements go
      // to the procedure without an inverse transformation.
      ImagerFont::Font font = GetDeviceFont(h);
      if (font == nullptr) CommonError(invalidfont);
      const ZChar z = DecodeChar(d, byte);
      // A user-defined character's width is known only once its BuildChar
      // has run: it is measured.
      const VEC w = d->fontType == 3 ? PSRasterStringWidth(h, PI::StringGetInterval(run, static_cast<INT>(i), 1))
                    : d->vertical    ? PSGraphicsTypeface::Escapement1(font, z)
                                     : ImagerFont::Escapement(font, z);
      each(static_cast<INT>(byte), w);
    }
  });
}

VEC PSRasterStringWidth(Graphics h, PSObject string) {
  GStateRep *s = ValidState(h);
  RasterData d = DataOfHandle(h);
  DeviceFontOf(d);
  const VEC w = NeedsSlowWidth(s, d) ? SlowStringWidth(h, s, string) : FastStringWidth(h, s, string);
  // Both ways of measuring give device units. At 300 units per inch and the default matrix, a
  // width of 50 pixels becomes 50 x 72 / 300 = 12 points.
  return IT::InverseTransformVec(h->state->clientToDevice, w);
}

void PSCharPath(Graphics h, PSObject string, BOOL strokeFlag) {
  PSGraphicsPrivate::ScanString(h, string, [&](PSObject run, INT) {
    ValidState(h);
    RasterData d = DataOfHandle(h);
    ImagerFont::Font font = GetDeviceFont(h);
    if (font == nullptr) CommonError(invalidfont);
    // The whole outline is built in user space: p is the origin of the next character and is moved
    // on by user-space escapements.
    VEC p = PG::CurrentPoint(h);
    const BOOL stroke = d->paintType == 1;
    ImagerMaskCache::Parameters parameters = nullptr;
    if (useParametersOnCharPath.load(std::memory_order_relaxed) && d->device->parm->fontCache != nullptr)
      parameters = ImagerMaskCache::GetParameters(static_cast<ImagerMaskCache::MaskCache>(d->device->parm->fontCache));
    for (CARD i = 0; i < Length(run); i++) {
      d = DataOfHandle(h);
      const ZChar z = DecodeChar(d, PI::StringBytes(run)[i]);
      VEC o = p;
      if (d->vertical) {
        const VEC v = PSGraphicsTypeface::Vector(font, z);
        o = VEC{o.x - v.x, o.y - v.y};
      }
      PG::MoveTo(h, o);
      // Counts the lines and curves since the last moveto, so that a new contour closes the one
      // before it only if something was drawn.
      INT segments = 0;
      auto at = [&](VEC q) { return VEC{q.x + o.x, q.y + o.y}; };
      ImagerFontWorks::MapChar(
          font, z, parameters,
          [&](VEC q) {
            if (segments > 0) PG::ClosePath(h);
            PG::MoveTo(h, at(q));
            segments = 0;
          },
          [&](VEC q) {
            PG::LineTo(h, at(q));
            segments++;
          },
          [&](VEC q1, VEC q2, VEC q3) {
            PG::CurveTo(h, at(q1), at(q2), at(q3));
            segments++;
          },
          nullptr, nullptr);
      // The callback closes a contour when the next one begins, so the character's last contour is
      // closed here.
      PG::ClosePath(h);
      const VEC w = d->vertical ? PSGraphicsTypeface::Escapement1(font, z) : ImagerFont::Escapement(font, z);
      p = VEC{p.x + w.x, p.y + w.y};
      // Leaves the current point at the end of this character. The next run starts from it through
      // CurrentPoint, and so does whatever follows charpath.
      PG::MoveTo(h, p);
    }
    // Takes both the caller's flag and a font of paint type 1; a filled font keeps its outline as
    // it is.
    if (strokeFlag && stroke) PG::StrokePath(h);
  });
}

void InstallTextWords(PG::GClass c) {
// The slot list supplies pairs of a slot name and a procedure, and each pair becomes one
// assignment. A new text word is added to that list and not here.
#define FILL(N, P) c->N = &P;
  GSTATE_TEXT_SLOTS(FILL)
#undef FILL
}

}  // namespace PSGraphicsRaster
