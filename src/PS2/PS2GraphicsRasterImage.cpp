// The raster class's images.  Sampled colour images go to the Imager's
// streaming image works in one call.  One-bit masks, and one-bit images of
// one component (gray, Indexed, Separation) treated as two-colour masks,
// are read in bands of lines straight into a scratch bitmap and painted band
// by band through the device's mask procedures; an untouched CCITTFaxDecode
// filter with a G4 decoder writes its lines into the band bitmap itself.  A
// one-sample mask is one thin rectangle.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ImagerColor.h"
#include "ImagerDevice.h"
#include "ImagerImageWorks.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "IO.h"
#include "List.h"
#include "PS2Filter.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "RasterSurface.h"
#include "ZMMonitor.h"

namespace PS2GraphicsRaster {

using namespace PS2Prelude;
using ImagerDevice::Device;
using ImagerSample::SampleMap;

namespace {

constexpr INT kMaxSide = 100000;
// A double, like the products compared with it: an image of 100000 by 100000 bits has 10000000000
// of them, more than 32 bits hold.
constexpr double kBandBits = 4194304.0;
// What DoMaskBitmap makes valid again before each band, and the other painters before their one
// call to the device.
constexpr CARD kMaskBits = kClipValid | kColorValid | kAlwaysValid | kHalftoneValid;
constexpr INT kScanMode = 9;

[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

// The Imager switch scanfat, off for a scope and put back however it ends.
struct NoScanFat {
  Atom::ATOM name = Atom::MakeAtom(Rope::FromCString("scanfat"));
  REF saved = nullptr;
  bool changed = false;
  // A switch that is already off is left alone, and changed stays false so that the destructor
  // leaves it alone too.
  NoScanFat() {
    saved = ImagerSwitches::values[18];
    if (saved != nullptr) {
      ImagerSwitches::Set(18, name, nullptr);
      changed = true;
    }
  }
  ~NoScanFat() {
    if (changed) ImagerSwitches::Set(18, name, saved);
  }
  // A copy would put the switch back a second time, perhaps in the middle of another scope.
  NoScanFat(const NoScanFat &) = delete;
  NoScanFat &operator=(const NoScanFat &) = delete;
};

// Replaces the translation by the transformation's own whole-number one, so that the image starts
// on a device sample. It has to be done again after each change of the translation, as SMove does.
void Pixelate(Transformation t) {
  if (*Switches().pixlateMaskImage && t->form != 0 && t->integerTranslation != 0) {
    t->c = static_cast<REAL>(t->tx);
    t->f = static_cast<REAL>(t->ty);
  }
}

// Builds the way from mask samples to the device: scan order to the image's x and y, then the
// inverse of m to user space, then the current matrix. A singular m raises undefinedresult in
// MatrixInvert. The caller owns the result and must destroy it.
Transformation CalcMaskToDevice(GStateRep *s, Transformation m, INT width, INT height) {
  Transformation t = MatrixInvert(m);
  IT::ApplySFToXY(t, kScanMode, height, width);
  IT::ApplyPostConcat(t, s->ctm);
  Pixelate(t);
  return t;
}

void SMove(Transformation bandToDevice, INT lines) {
  IT::ApplyPreTranslate(bandToDevice, {static_cast<REAL>(lines), 0.0f});
  Pixelate(bandToDevice);
}

}  // namespace

INT CalcBufLines(INT w8, INT lines, Transformation t) {
  // A row takes whole 32-bit words: 40 bits count as 64.
  const double p = double((w8 + 31) / 32 * 32);
  const double size = p * double(lines);
  const VEC d = IT::TransformVec(t, {static_cast<REAL>(w8), static_cast<REAL>(lines)});
  const double m = std::ceil(std::max(1.0, std::fabs(double(d.x))));
  const double k = std::ceil(std::fabs(double(d.x)) + 32.0 - 1.0);
  const double need = std::max(size, m * k);
  INT n = lines;
  // For 2400 by 3300 samples at scale 1, size is 7920000 and exceeds m * k = 2400 * 2431, so n =
  // floor(3300 * 4194304 / 7920000) = 1747 lines.
  if (need > kBandBits) {
    n = static_cast<INT>(std::floor(double(lines) * (kBandBits / need)));
    // Few lines a band: still at most 32, never the whole image (which could
    // be far beyond the budget).
    if (n <= 32) n = std::min(lines, 32);
  }
  // The whole image in one band has no seams to align, and bands under 48 lines are used as they
  // are. The result is at least 1, so a caller's loop moves on.
  if (n >= lines || n < 48) return std::max(n, 1);
  const VEC e = IT::TransformVec(t, {0.0f, static_cast<REAL>(n)});
  // If both parts are nonzero the image is rotated or skewed, and no line count puts a band's edge
  // along the device grid.
  if (double(e.x) * double(e.y) != 0.0) return n;
  // One of the two parts is zero here, so their sum is the band's length, and H is device units
  // per line.
  const double H = std::fabs(double(e.x) + double(e.y)) / double(n);
  if (H == 0.0) return n;
  // Half a device unit divided by the image's length on the device: 1000 lines at H = 0.3 allow an
  // error of 0.5 / 300, about 0.0017.
  const double tolerance = 0.5 / (H * double(lines));
  // Above any possible error, which is at most 0.5, so the first candidate is always taken.
  double best = 2.0;
  INT bestC = n;
  // Counting down from n keeps every candidate within the budget. With H = 0.3 and n = 95, 95
  // lines make 28.5 units (error 0.5), 93 make 27.9 (0.1) and 90 make 27, which is within
  // tolerance and is returned.
  for (INT c = n; c > n - 16 && c > 0; c--) {
    const double e2 = std::fabs(std::floor(H * c + 0.5) - H * c);
    if (e2 < best) {
      best = e2;
      bestC = c;
      if (e2 <= tolerance) return c;
    }
  }
  return bestC;
}

namespace {

using BandAction = Rope::ProcRef<void(SampleMap band, Transformation bandToDevice)>;

// The device's bitmap masking takes bitmaps narrower than 32768 samples: a
// wider band goes in slices.  A band wholly outside the device's clip box
// is not painted at all.
constexpr INT kSlice = 32000;

// Compares the bounding box of the band's four transformed corners with the clip box, so a rotated
// band may count as inside though it misses. Without a device or clipper the answer is false and
// the band goes to the action.
bool OffDevice(Device d, SampleMap band, Transformation bandToDevice) {
  if (d == nullptr || d->clipper == nullptr) return false;
  const SFBox b = band->box, c = d->clipper->clipBox;
  REAL sMin = 0, sMax = 0, fMin = 0, fMax = 0;
  for (int k = 0; k < 4; k++) {
    // Bit 0 of k picks the s side and bit 1 the f side, so 0 to 3 visit all four corners.
    const VEC p = IT::Transform(bandToDevice, {static_cast<REAL>(k & 1 ? b.max.s : b.min.s),
                                               static_cast<REAL>(k & 2 ? b.max.f : b.min.f)});
    if (k == 0 || p.x < sMin) sMin = p.x;
    if (k == 0 || p.x > sMax) sMax = p.x;
    if (k == 0 || p.y < fMin) fMin = p.y;
    if (k == 0 || p.y > fMax) fMax = p.y;
  }
  // One unit of slack on each side keeps a band that only rounding puts outside.
  return sMax < REAL(c.min.s) - 1 || sMin > REAL(c.max.s) + 1 || fMax < REAL(c.min.f) - 1 || fMin > REAL(c.max.f) + 1;
}

void PaintBand(Device d, SampleMap band, Transformation bandToDevice, BandAction action) {
  if (OffDevice(d, band, bandToDevice)) return;
  const SFBox b = band->box;
  if (b.max.f - b.min.f <= kSlice) {
    action(band, bandToDevice);
    return;
  }
  // A band 70000 wide goes as 0 to 32000, 32000 to 64000 and 64000 to 70000. The pieces share
  // bandToDevice, since each is cut out in the band's own coordinates.
  for (INT f = b.min.f; f < b.max.f; f += kSlice) {
    SampleMap piece = ImagerSample::Clip(band, SFBox{{b.min.s, f}, {b.max.s, std::min(b.max.f, f + kSlice)}});
    action(piece, bandToDevice);
    ImagerSample::ReleaseDescriptor(piece);
  }
}

// Reads the image into one scratch bitmap band after band and hands each to action, moving
// bandToDevice down by the lines read. Empty sizes return without reading the stream. Input that
// ends early paints the whole lines it gave. The cleanups free the transformations and the bitmap
// when a read or the action raises, too.
void DoMaskBitmap(GraphicsHandleRep *h, INT width, INT height, bool invert, Transformation m, IO::STREAM stream,
                  BandAction action) {
  if (width <= 0 || height <= 0) return;
  if (width > kMaxSide || height > kMaxSide) Fail(rangecheck);
  GStateRep *s = h->state;
  Transformation maskToDevice = CalcMaskToDevice(s, m, width, height);
  Transformation bandToDevice = IT::Copy(maskToDevice);
  ZM::Cleanup release([&] {
    IT::Destroy(maskToDevice);
    IT::Destroy(bandToDevice);
  });
  // The stream's rows fill whole bytes, the bitmap's rows whole 32-bit words. A width of 13 gives
  // w8 = 16 and B = 2 bytes in the stream, but a pitch of 4 bytes in the bitmap.
  const INT w8 = (width + 7) / 8 * 8;
  const INT bandLines = CalcBufLines(w8, height, bandToDevice);
  const INT pitchBits = (w8 + 31) / 32 * 32;
  SampleMap band = ImagerSample::ObtainScratchMap(SFBox{{0, 0}, {bandLines, width}}, 1, pitchBits);
  ZM::Cleanup give([&] { ImagerSample::ReleaseScratchMap(band); });
  const INT pitch = pitchBits / 8;
  if (*Switches().tryG4Shortcut && PS2Filter::G4DirectEligible(stream, width)) {
    // The decoder writes its lines into the band bitmap itself.
    INT left = height;
    while (left > 0) {
      const INT want = std::min(bandLines, left);
      ImagerSys::PollWork(1 + want * (pitch / 32));
      const INT n = PS2Filter::G4DirectRows(stream, band->base.word, pitch / 4, want, invert);
      if (n == 0) break;
      // Only the lines just decoded are painted; the rest of the bitmap may still hold lines of
      // the band before.
      SampleMap part = n < bandLines ? ImagerSample::Clip(band, SFBox{{0, 0}, {n, width}}) : band;
      // Done for each band, not once, because an action may mark parts of the state as changed, as
      // the one in PSRasterImage1 does.
      Validate(s, kMaskBits);
      PaintBand(GetDevice(h), part, bandToDevice, action);
      if (part != band) ImagerSample::ReleaseDescriptor(part);
      // Must follow the painting, which still needs the place of the current band.
      SMove(bandToDevice, n);
      left -= n;
      if (n < want) return;
    }
    PS2Filter::G4DirectEnd(stream);
    return;
  }
  const INT B = w8 / 8;
  auto *bytes = reinterpret_cast<char *>(band->base.word);
  INT left = height;
  while (left > 0) {
    INT n = std::min(bandLines, left);
    ImagerSys::PollWork(1 + n * (B / 32));
    INT got = 0;
    // Stream rows follow each other without padding. When B is no multiple of 4 the bitmap's rows
    // are padded, so each row is read to its own place: for B = 2 to bytes 0, 4, 8. Otherwise both
    // layouts agree and one block read fills the band.
    if (B % 4 != 0) {
      INT lines = 0;
      for (; lines < n; lines++) {
        const INT r = IO::UnsafeGetBlock(stream, {bytes, lines * pitch, B});
        // A row that is cut off is not counted, so it is never painted.
        if (r < B) break;
      }
      got = lines;
    } else {
      const INT r = IO::UnsafeGetBlock(stream, {bytes, 0, n * B});
      // Rounds down to whole rows: 250 bytes at B = 100 are 2 lines.
      got = r / B;
    }
    // Noted before n is overwritten: the lines that did arrive are still painted, and the loop
    // ends after them.
    const bool shortRead = got < n;
    n = got;
    if (n == 0) break;
    SampleMap part = n < bandLines ? ImagerSample::Clip(band, SFBox{{0, 0}, {n, width}}) : band;
    // Limited to the lines read in this round; the next read overwrites them, so nothing is
    // inverted twice.
    if (invert) ImagerSample::Fill(part, part->box, ~ImagerSample::Word(0), 6);
    Validate(s, kMaskBits);
    PaintBand(GetDevice(h), part, bandToDevice, action);
    if (part != band) ImagerSample::ReleaseDescriptor(part);
    SMove(bandToDevice, n);
    left -= n;
    if (shortRead) break;
  }
}

// With Always1, supplies the sample value for ColorFromPixel, whatever the component: the two give
// the colours of samples 0 and 1.
REAL Always0(INT) { return 0.0f; }
REAL Always1(INT) { return 1.0f; }

}  // namespace

void PSRasterImage1(GraphicsHandleRep *h, INT width, INT height, Transformation m, IO::STREAM stream,
                    ImagerColor::Color c0, ImagerColor::Color c1, BOOL invert) {
  // The constant tag is checked before the cast that reads ctag. Only colours that pass go to
  // HSVFromColor; others keep their order and the caller's invert.
  auto plain = [](ImagerColor::Color c) {
    return c != nullptr && c->tag == ImagerColor::ColorTag::constant &&
           static_cast<ImagerColor::ConstantColor>(c)->ctag == ImagerColor::ConstantTag::op;
  };
  if (plain(c0) && plain(c1)) {
    const ImagerColor::HSV v0 = ImagerColor::HSVFromColor(static_cast<ImagerColor::OpConstantColor>(c0));
    const ImagerColor::HSV v1 = ImagerColor::HSVFromColor(static_cast<ImagerColor::OpConstantColor>(c1));
    // With c0 black, c1 white and invert false, invert becomes true and the colours are swapped. A
    // 0 sample is then read as 1 and painted with the new c1, black again: the same picture, but
    // with the darker colour on the 1 bits.
    if (v0.v < v1.v) invert = !invert;
    // A gray transfer that falls from entry 0 to entry 255 turns the two
    // colours' order round again.
    if (auto *e = static_cast<PS2Graphics::TransferEncoding>(h->state->transferEncoding);
        e != nullptr && ZM::IsType<PS2Graphics::TransferEncodingRep>(e)) {
      // Entry 255 is read, so a shorter table is passed over.
      ImagerColor::SampleEncoding gray = e->tables[3];
      if (gray != nullptr && gray->n >= 256 && gray->entry[0] > gray->entry[255]) invert = !invert;
    }
    if (invert) std::swap(c0, c1);
  }
  GStateRep *s0 = h->state;
  PS2Graphics::GSave(h, static_cast<INT>(s0->saveLevel));
  // Runs however the painting ends, and reads the save level from the state current at that time.
  ZM::Cleanup restore([&] { PS2Graphics::GRestore(h, static_cast<INT>(h->state->saveLevel)); });
  // Declared after restore, so it is undone first: the switch is back before GRestore runs.
  NoScanFat fat;
  Device d = GetDevice(h);
  if (d == nullptr) return;
  DoMaskBitmap(h, width, height, invert, m, stream, [&](SampleMap band, Transformation bandToDevice) {
    GStateRep *s = h->state;
    // Comes before MaskBitmap so that the mask's marks land on top of it.
    RasterSurface::BandBackground(d, band->box, bandToDevice, c0, c1, s->viewToDevice);
    d->works->MaskBitmap(d, band, bandToDevice);
    // Makes the Validate before the next band bring the device's matrix and colour up to date
    // again.
    GS::Changed(s, GS::kMatrixChanged | GS::kColorChanged);
  });
}

void PSRasterColorImage(GraphicsHandleRep *h, INT width, INT height, INT bps, INT components, Transformation m,
                        REF streams, ImagerColor::ColorOperator op) {
  auto list = static_cast<List::LIST>(streams);
  // An empty image or a missing stream paints nothing and raises nothing; this comes before the
  // size check, so 0 by 200000 is no rangecheck.
  if (width <= 0 || height <= 0 || bps == 0 || list == nullptr) return;
  if (width > kMaxSide || height > kMaxSide) Fail(rangecheck);
  GStateRep *s = h->state;
  // Any of the low 30 bits of charMode forbids colour images; the bits above them are masked off.
  if ((s->charMode & 0x3FFFFFFFu) != 0) Fail(undefined);
  // Only a one-component image is two colours, one a sample value: the
  // bits of a one-bit RGB or CMYK image are the components of its pixels.
  if (bps == 1 && components == 1 && list->rest == nullptr) {
    ImagerColor::Color c0 = ImagerColor::ColorFromPixel(op, &Always0);
    ImagerColor::Color c1 = ImagerColor::ColorFromPixel(op, &Always1);
    PSRasterImage1(h, width, height, m, static_cast<IO::STREAM>(list->first), c0, c1, false);
    return;
  }
  Transformation inv = MatrixInvert(m);
  Transformation t = IT::SFToXY(kScanMode, height, width);
  Transformation vinv = IT::Invert(s->viewToDevice);
  // The three transformations belong to this call and are freed on every way out, raised errors
  // included.
  ZM::Cleanup release([&] {
    IT::Destroy(inv);
    IT::Destroy(t);
    IT::Destroy(vinv);
  });
  // The order matters: scan order to image space, to user space by the inverse of m, by the
  // current matrix to the device, and back to view space. The last step is there because
  // StreamImage is given viewToDevice separately.
  IT::ApplyPostConcat(t, inv);
  IT::ApplyPostConcat(t, s->ctm);
  IT::ApplyPostConcat(t, vinv);
  if (*Switches().pixlateColorImage && t->integerTranslation != 0) {
    t->c = static_cast<REAL>(t->tx);
    t->f = static_cast<REAL>(t->ty);
  }
  Device d = GetDevice(h);
  // Returns before the pattern is touched, so there is nothing to put back.
  if (d == nullptr) return;
  // In a Pattern space the image paints with its own colour operator: the
  // pattern is taken off for the image and comes back afterwards with its
  // pattern object and current colour.
  struct PatternState {
    bool active = false;
    INT family = 0;
    PS2Object pattern{};
    ColorValue color = nullptr;
    REF installed = nullptr;
  } saved;
  if (s->colorSpaceFamily == PS2Graphics::kPattern) {
    // Taken before RemoveCurrentPattern and the resets below, which change these fields.
    saved = {true, s->colorSpaceFamily, s->pattern, s->currentColor, s->installedPattern};
    GS::RemoveCurrentPattern(h);
    s->colorSpaceFamily = PS2Graphics::kDeviceGray;
    s->installedPattern = nullptr;
    GS::Changed(s, GS::kPatternRemoval);
  }
  // The fields are put back before ReinstallPattern, which works on the state in h. This happens
  // when StreamImage raises as well.
  ZM::Cleanup back([&] {
    if (!saved.active) return;
    s->colorSpaceFamily = saved.family;
    s->pattern = saved.pattern;
    s->currentColor = saved.color;
    s->installedPattern = saved.installed;
    GS::ReinstallPattern(h);
    GS::Changed(s, GS::kColorChanged);
  });
  Validate(s, kMaskBits);
  ImagerImageWorks::StreamImage(d, height, width, bps, components, 8, t, s->viewToDevice, op, list);
  // The image painted with its own colour operator, so the next Validate must set the state's
  // colour on the device again.
  if (RasterData data = GetRasterData(h); data != nullptr) data->valid &= ~kColorValid;
}

namespace {

// Answers 0 or 1 for the sample of a 1 by 1 mask, 2 for any other size and 3 for an empty stream.
// Only the top bit counts: 0x80 gives 1, 0x7F gives 0. The byte is peeked, so it is still there
// for whoever reads next.
INT CheckSinglePixel(IO::STREAM stream, INT width, INT height) {
  if (width != 1 || height != 1) return 2;
  if (IO::EndOf(stream)) return 3;
  return (static_cast<uint8_t>(IO::PeekChar(stream)) & 0x80u) != 0 ? 1 : 0;
}

}  // namespace

void PSRasterImageMask(GraphicsHandleRep *h, INT width, INT height, BOOL polarity, Transformation m,
                       IO::STREAM stream) {
  const INT single = CheckSinglePixel(stream, width, height);
  Device d = GetDevice(h);
  // An empty stream (3) goes this way too; the band loop finds no whole line and paints nothing.
  if (single >= 2) {
    DoMaskBitmap(h, width, height, !polarity, m, stream, [&](SampleMap band, Transformation bandToDevice) {
      // Without a device the bands are still read, so the stream ends up where it would after
      // painting.
      if (d != nullptr) d->works->MaskBitmap(d, band, bandToDevice);
    });
    return;
  }
  GStateRep *s = h->state;
  // Made before the byte is taken, so a singular m raises with the stream still unread.
  Transformation t = CalcMaskToDevice(s, m, width, height);
  ZM::Cleanup release([&] { IT::Destroy(t); });
  (void)IO::GetChar(stream);
  // Paints when the sample equals polarity: 0x80 with polarity true, 0x00 with false. Otherwise
  // the byte is consumed and nothing is marked.
  if ((single == 1) == static_cast<bool>(polarity) && d != nullptr) {
    Validate(s, kMaskBits);
    NoScanFat fat;
    // In mask coordinates the single sample is the unit square, so t carries it to its place on
    // the device.
    d->works->MaskRectangle(d, ImagerTransformation::Rectangle{0.0f, 0.0f, 1.0f, 1.0f}, t);
  }
}

void InstallImageWords(GClass c) {
  c->ColorImage = &PSRasterColorImage;
  c->ImageMask = &PSRasterImageMask;
}

}  // namespace PS2GraphicsRaster
