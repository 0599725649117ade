// The raster context: the class template, creation, validation, the device
// accessors, the interchange state and the masking procedures with their
// fast paths.  Views and buffers, interceptors and show are in the other
// ImagerRaster source files of this module.
#include <cfloat>
#include <cmath>

#include "ImagerColor.h"
#include "ImagerImageWorks.h"
#include "ImagerPen.h"
#include "ImagerPrivate.h"
#include "ImagerRasterPrivate.h"
#include "ImagerSwitches.h"
#include "ImagerTypeface.h"
#include "IO.h"
#include "List.h"
#include "Real.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerRaster {

namespace {
// Implements the context kind that draws on a device: the shared class template, the making of
// contexts, and the masking words. An operation first calls Validate, which turns the state's
// change flags into validity bits and sends the device just the parts the operation needs. It then
// hands the shape to the device's works, or straight to the device class on the short paths for
// boxes and bitmaps. Large sampled images may leave this route and be streamed without the colour
// being set on the device. Module values and the template are made at first use, so code reaches
// them through V().
void StandardStreamImage(Device device, INT sSize, INT fSize, INT bitsPerSample,
                         INT samplesPerPixel, INT lineAlign, Transformation sampleToView,
                         Transformation viewToDevice, ImagerColor::ColorOperator op,
                         List::LIST streams) {
  ImagerImageWorks::StreamImage(device, sSize, fSize, bitsPerSample, samplesPerPixel, lineAlign,
                                sampleToView, viewToDevice, op, streams);
}
}  // namespace

StreamImageProc streamImage = &StandardStreamImage;

// Size 3.0001 with tolerance 0.0001 fails for k = 1 and 2 and gives 3 / 3.0001, so the scaled size
// is 3 whole pixels. Size 2.5 finds no k (0.4, 0.8, 1.2, 1.6) and gives 1.0.
REAL ScaleSnap(REAL size, REAL tolerance) {
  if (size > 0.5f)
    for (INT k = 1; k <= 4; k++) {
      const REAL r = REAL(k) / size;
      if (1.0f - tolerance <= r && r <= 1.0f + tolerance) return r;
    }
  return 1.0f;
}

}  // namespace ImagerRaster

namespace ImagerRasterPrivate {

namespace T = ImagerTransformation;
using ImagerError::ErrorCode;
using ImagerState::StateRep;

namespace {

Values values;
// Kept as the fallback for a switch that can no longer be found by name.
REF streamThreshold;  // a REF INT, the "streamTheshold" switch's value

// The index under which the switch value is read later. Start raises a fault if registration gives
// another index, since the reader would then see some other switch's value.
constexpr INT kAdjustSampledBlackSwitch = 0;

ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// FillClass comes first and the raster procedures after it, so they win wherever both set a word.
// Words that no line sets stay NIL.
Imager::ClassRep MakeTemplate() {
  Imager::ClassRep k{};
  k.type = A("RasterTemplate");
  ImagerState::FillClass(&k);
  k.Show = &RasterShow;
  k.ShowBackward = &RasterShowBackward;
  k.MaskFill = &RasterMaskFill;
  k.MaskRectangle = &RasterMaskRectangle;
  k.MaskStroke = &RasterMaskStroke;
  k.MaskPixel = &RasterMaskPixel;
  k.ShowAndFixedXRel = &ImagerPrivate::DefaultShowAndFixedXRel;
  k.ShowText = &ImagerPrivate::DefaultShowText;
  k.MaskRectangleI = &RasterMaskRectangleI;
  k.MaskVector = &RasterMaskVector;
  k.MaskDashedStroke = &RasterMaskDashedStroke;
  k.MaskBitmap = &RasterMaskBitmap;
  k.DrawBitmap = &RasterDrawBitmap;
  k.DrawPixels = &ImagerPrivate::DefaultDrawPixels;
  k.DoIfVisible = &ImagerPrivate::DefaultDoIfVisible;
  k.DoWithBuffer = &RasterDoWithBuffer;
  k.DrawObject = &ImagerPrivate::DefaultDrawObject;
  k.GetBounds = &RasterGetBounds;
  k.ViewReset = &RasterViewReset;
  k.ViewTranslateI = &RasterViewTranslateI;
  k.ViewClip = &RasterViewClip;
  k.ViewClipRectangleI = &RasterViewClipRectangleI;
  k.GetTransformation = &RasterGetTransformation;
  k.Transform = &ImagerPrivate::DefaultTransform;
  k.MoveViewRectangle = &RasterMoveViewRectangle;
  k.TestViewRectangle = &RasterTestViewRectangle;
  k.GetBufferColorOperator = &RasterGetBufferColorOperator;
  k.AccessBuffer = &RasterAccessBuffer;
  k.SaveBuffer = &ImagerPrivate::DefaultSaveBuffer;
  k.RestoreBuffer = &ImagerPrivate::DefaultRestoreBuffer;
  k.DiscardBuffer = &ImagerPrivate::DefaultDiscardBuffer;
  return k;
}

void Start() {
  values.identity = T::Scale(1.0f);
  values.integerTolerance = 1.0f / 65535.0f;
  values.scaledLimit = 16382.0f;
  values.bitmapLimit = 1073741824.0f;
  // Minimum above maximum in both directions, so it contains no point; GetContainingBox answers it
  // when nothing matches.
  values.emptyBox = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  values.allBox = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
  INT *threshold = ZM::New<INT>(128);
  streamThreshold = threshold;
  SystemSwitch::Define(A("ImagerRasterImpl"), A("streamTheshold"), threshold,
                       Rope::FromCString("don't stream-process images smaller (in either "
                                         "dimension) than this"));
  REAL *adjust = ZM::New<REAL>(1.0e-4f);
  if (ImagerSwitches::Define(kAdjustSampledBlackSwitch, A("adjustsampledblack"),
                             Rope::FromCString("Sampled blacks may be rescaled by a factor this "
                                               "close to unity, to improve rendered appearance "
                                               "and/or performance."),
                             adjust) != kAdjustSampledBlackSwitch)
    ZM_RaiseBoundsFault();
  const Imager::ClassRep k = MakeTemplate();
  values.rasterTemplate = Imager::CreateClass(&k, k.type);
  // Made together with the template, so both exist once V() has returned.
  values.interceptorClass = MakeInterceptorClass();
}
ZM::LazyStart start{&Start};

// Looked up at each call, so a new switch value takes effect with the next image. A value that is
// not an INT counts as 128.
INT StreamThreshold() {
  REF v = SystemSwitch::Find(A("ImagerRasterImpl"), A("streamTheshold"));
  if (v == nullptr) v = streamThreshold;
  return ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : 128;
}

// The view-to-device transformation SetColor gets: for a sampled black that
// nearly covers whole pixels per sample, one scaled about the image origin
// so that it does.
Transformation GetColorViewToDevice(State s, RasterData data) {
  if (s->color == nullptr || s->color->tag != ImagerColor::ColorTag::sampledBlack)
    return s->viewToDevice;
  auto *sb = static_cast<ImagerColor::SampledBlack>(s->color);
  REF v = ImagerSwitches::values[kAdjustSampledBlackSwitch];
  const REAL x = ZM::IsType<REAL>(v) ? *static_cast<REAL *>(v) : 0.0f;
  // Written as a negated range, so a NaN is turned down together with zero, negative values and
  // values above 1.
  if (!(0.0f < x && x <= 1.0f)) return s->viewToDevice;
  // One record per context, overwritten at the next call: the result is not the caller's to
  // destroy or to keep.
  if (data->colorViewToDevice == nullptr) data->colorViewToDevice = T::Scale(1.0f);
  Transformation m = data->colorViewToDevice;
  // For the moment m takes samples to the device, in order to measure how many pixels one sample
  // covers.
  T::ApplyCat(m, sb->pa->m, sb->um, s->viewToDevice);
  const VEC o = T::Transform(m, VEC{0.0f, 0.0f});
  REAL sS, sF;
  // Only matrices without skew or free rotation have one scale per device axis. In form 2 the axes
  // are exchanged, so the scale along device s is found in b and not in a.
  switch (m->form) {
    case 1: sS = std::fabs(m->a); sF = std::fabs(m->e); break;
    case 2: sS = std::fabs(m->b); sF = std::fabs(m->d); break;
    default: return s->viewToDevice;
  }
  // The measuring is done and m starts again from the view. Scaling happens between two
  // translations so that the image origin o stays put: a factor of 3 / 3.0001 about zero would
  // shift an origin at 3000 by about 0.1 pixel.
  T::ApplyCat(m, s->viewToDevice);
  T::ApplyPostTranslate(m, VEC{-o.x, -o.y});
  T::ApplyPostScale2(m, VEC{ScaleSnap(sS, x), ScaleSnap(sF, x)});
  T::ApplyPostTranslate(m, o);
  return m;
}

void ValidateFont(State s, RasterData data) {
  Imager::Font font = s->font;
  if (font == nullptr)
    ImagerError::RaiseError(ErrorCode::noFont, "Failed to set font before calling Show.");
  // The product is kept while the font's matrix is the same. Validate clears fontT when the client
  // transformation changes, since this test looks at the font's side only.
  if (data->fontT == nullptr || !T::Equal(data->fontT, font->charToClient)) {
    *data->charToDevice = *s->clientToDevice;
    // Without the translation, the same font at another place gives the same matrix.
    T::ApplyTranslateTo(data->charToDevice, VEC{0.0f, 0.0f});
    // The font's matrix goes in front: characters pass to client space first and from there to the
    // device.
    T::ApplyPreConcat(data->charToDevice, font->charToClient);
    data->fontT = font->charToClient;
  }
  ImagerTypeface::Typeface typeface = font->typeface;
  // An optional hook may choose another typeface for this size and resolution; without it the
  // font's own is used.
  if (auto select = ImagerTypefacePrivate::selectVariableMetrics)
    typeface = select(typeface, data->charToDevice, data->surfaceToDevice, data->device->parm->surfaceUnitsPerInch);
  data->deviceFont = ImagerTypeface::MakeFont(typeface, data->charToDevice);
}

}  // namespace

// Runs the module start if it has not run yet, then gives the values. Code that may be the first
// to enter this module calls it for that effect alone.
const Values &V() {
  start.Ensure();
  return values;
}

[[noreturn]] void Internal(const char *what) {
  ImagerError::RaiseError(ErrorCode::bug, what);
}

// needs names the parts an operation depends on. Other stale parts remain marked invalid, so a
// later operation that needs them will still send them.
RasterData Validate(State s, CARD needs) {
  RasterData data = DataOf(s);
  if (data == nullptr) Internal("Raster context without raster data");
  if (const CARD changed = s->changed; changed != 0) {
    // The flags can be cleared at once because the lines below carry them over into data->valid. A
    // caller that wants to know whether the colour is new has to look before calling here.
    s->changed = 0;
    if (changed & ImagerState::tChanged) {
      data->valid &= ~fontValid;
      // Changing the client transformation spoils the stored character matrix even when the font's
      // own is unchanged.
      data->fontT = nullptr;
    }
    if (changed & ImagerState::colorChanged) data->valid &= ~colorValid;
    if (changed & ImagerState::priorityChanged) data->valid &= ~priorityValid;
    if (changed & ImagerState::clipperChanged) data->valid &= ~clipperValid;
    if (changed & ImagerState::fontChanged) data->valid &= ~fontValid;
  }
  // The usual case when several shapes are drawn with the same settings: the device is not called
  // at all.
  if ((data->valid & needs) == needs) return data;
  Device d = data->device;
  if ((needs & colorValid) && !(data->valid & colorValid)) {
    d->klass->SetColor(d, s->color, GetColorViewToDevice(s, data));
    // Each bit is set after the device call, so if the call raises, the part is tried again next
    // time.
    data->valid |= colorValid;
  }
  if ((needs & priorityValid) && !(data->valid & priorityValid)) {
    // A device without priorities is simply marked as up to date.
    if (d->parm->canSetPriority) d->klass->SetPriority(d, s->priorityImportant != 0);
    data->valid |= priorityValid;
  }
  if ((needs & clipperValid) && !(data->valid & clipperValid)) {
    // Joins the view clipper, already in device space, with the client clipper, which the view
    // transformation takes there.
    d->works->Clip(d, data->viewClipper, s->viewToDevice, s->clipper);
    data->valid |= clipperValid;
  }
  if ((needs & fontValid) && !(data->valid & fontValid)) {
    ValidateFont(s, data);
    data->valid |= fontValid;
  }
  // Catches a bit that was cleared again during the device calls above, for example by a change of
  // clip box.
  if ((data->valid & needs) != needs) Internal("Raster validation failed");
  return data;
}

// ---------------------------------------------------------------- masking

namespace {

// Built anew for every stroke from the width and the client transformation. The device's
// parameters add thickness and set a minimum, so that thin lines do not vanish.
ImagerPen::Pen PenFromState(State s, Device d) {
  const ImagerDevice::MaskCacheParameters *p = d->parm->parameters;
  return ImagerPenExtras::MakeThickenedTransformedCircle(
      s->strokeWidth, s->clientToDevice, VEC{p->sThicken, p->fThicken},
      VEC{p->sMinThickness, p->fMinThickness});
}

INT StrokeEnd(State s) {
  // Ends 1 and 2 pass unchanged. Any other value becomes 0, or -1 if the state asks for warnings.
  if (s->strokeEnd == 1 || s->strokeEnd == 2) return s->strokeEnd;
  return s->warn != 0 ? -1 : 0;
}

// Client to device for a bitmap: sample (s, f) lands where position +
// scanMode(s - referencePoint.s, f - referencePoint.f) lands.
Transformation BitmapToDevice(State s, SFVec referencePoint, Imager::ScanMode scanMode,
                              VEC position) {
  // Works on a copy, since the state's own transformation must not change; the caller destroys the
  // result.
  Transformation m = T::Copy(s->clientToDevice);
  T::ApplyPreTranslate(m, position);
  T::ApplySFToXY(m, scanMode, 0, 0);
  T::ApplyPreTranslate(m, VEC{-REAL(referencePoint.s), -REAL(referencePoint.f)});
  return m;
}

// ---- the streamed sampled image

struct SepRope {
  Imager::PixelArray pa;
  INT layer;
  INT fSize;
  // The layer's bytes when the array is a pixel map of 8-bit rows (line s
  // at bytes + s x bytesPerLine), else NIL: runs are then copied directly.
  const uint8_t *bytes;
  INT bytesPerLine;
};

// The first byte of an array's layer and its line length in bytes, when the
// array is a pixel map whose layer holds 8-bit samples on byte boundaries.
const uint8_t *LayerBytes(Imager::PixelArray pa, INT layer, INT &bytesPerLine) {
  // Bytes may be read directly only if the array still presents this very map; the property ties
  // the two together.
  if (!ZM::IsType<ImagerPixel::PixelMapRep>(pa->data) || Atom::GetPropFromList(pa->propList, A("PixelMap")) != pa->data)
    return nullptr;
  ImagerSample::SampleMap l = static_cast<ImagerPixel::PixelMap>(pa->data)->layers[layer];
  // Starting at zero and lying on byte boundaries lets line s and sample f be found by s *
  // bytesPerLine + f alone. The box must also cover the whole array, or a copied run would leave
  // the layer.
  if (l == nullptr || l->kind != ImagerSample::Kind::raster || l->bitsPerSample != 8 || l->base.bit % 8 != 0 ||
      l->bitsPerLine % 8 != 0 || l->box.min.s != 0 || l->box.min.f != 0 || l->box.max.s < pa->sSize ||
      l->box.max.f < pa->fSize)
    return nullptr;
  // Set only on success; when NIL is returned the caller's value stays as it was.
  bytesPerLine = l->bitsPerLine / 8;
  return reinterpret_cast<const uint8_t *>(l->base.word) + l->base.bit / 8;
}

CHAR SepRopeFetch(void *data, INT index) {
  auto *r = static_cast<SepRope *>(data);
  // The slow way, one character at a time; readers that ask for blocks get SepRopeMove.
  return CHAR(ImagerPixelArray::Get(r->pa, r->layer, index / r->fSize, index % r->fSize));
}

// Whole runs of a line at a time, as 8-bit samples, into the reader's block.
INT SepRopeMove(Rope::UnsafeBlock block, void *data, INT start) {
  auto *r = static_cast<SepRope *>(data);
  INT moved = 0;
  INT index = start;
  while (moved < block.count) {
    const INT s = index / r->fSize, f = index % r->fSize;
    // Past the last line: the loop ends early and the count moved so far tells the reader so.
    if (s >= r->pa->sSize) break;
    // A run stops at the end of its line or of the request. With fSize 200, start 150 and 300
    // characters wanted, the runs are 50, 200 and 50.
    const INT run = std::min(r->fSize - f, block.count - moved);
    if (r->bytes != nullptr) {
      // The line offset is formed in 64 bits before it is added to the pointer.
      std::memcpy(reinterpret_cast<uint8_t *>(block.base) + block.startIndex + moved,
                  r->bytes + int64_t(s) * r->bytesPerLine + f, size_t(run));
    } else {
      // The destination is a byte run: a one-line 8-bit map over it.
      const uintptr_t byte = reinterpret_cast<uintptr_t>(block.base) + block.startIndex + moved;
      // Sample maps start at a word plus a bit offset, so the address is rounded down to a word
      // and the rest becomes bits. A byte address ending in 3 gives bit 24, and a run of 5 bytes
      // then spans (24 + 40 + 31) / 32 = 2 words.
      RasterOp::BitAddress base{reinterpret_cast<ImagerSample::Word *>(byte & ~uintptr_t{3}),
                                CARD(byte & 3) * 8};
      const INT words = INT((int64_t(base.bit) + int64_t(run) * 8 + 31) / 32);
      ImagerSample::SampleMap dst = ImagerSample::UnsafeNewSampleMap(
          SFBox{{0, 0}, {1, run}}, 8, run * 8, base, nullptr, words);
      ImagerPixelArray::Transfer(r->pa, r->layer, s, f, dst, SFVec{0, 0}, SFVec{1, run}, 0);
    }
    moved += run;
    index += run;
  }
  return moved;
}

BOOL Check8bps(Imager::PixelArray pa) {
  // Every layer must reach exactly 255, since the streams carry one whole byte per sample.
  for (INT i = 0; i < pa->samplesPerPixel; i++)
    if (ImagerPixelArray::MaxSampleValue(pa, i) != 255) return false;
  return true;
}

// A large 8-bit sampled colour masked through exactly the rectangle of its
// image goes to the device band by band.  TRUE when it imaged the rectangle.
BOOL TryOneImageInstance(Context c, Imager::Rectangle rect) {
  State s = c->state;
  // Applies to the first rectangle after the colour was set. Further rectangles with the same
  // colour go the general way, where the device keeps the colour.
  if (!(s->changed & ImagerState::colorChanged) || s->color == nullptr ||
      s->color->tag != ImagerColor::ColorTag::sampled || ImagerRaster::streamImage == nullptr)
    return false;
  // Colour is left out on purpose, to save giving the device the whole image. Validate has now
  // cleared the change flag but marked the colour invalid, so the general path still sets it if
  // this one gives up.
  RasterData data = Validate(s, clipperValid | priorityValid);
  if (s->noImage != 0) return false;
  auto *sc = static_cast<ImagerColor::SampledColor>(s->color);
  Imager::PixelArray pa = sc->pa;
  const INT threshold = StreamThreshold();
  if (pa->sSize < threshold || pa->fSize < threshold || pa->samplesPerPixel > 4 ||
      !Check8bps(pa))
    return false;
  // The rope of a layer is sSize x fSize characters: only when that fits.
  if (int64_t{pa->sSize} * pa->fSize > INT32_MAX) return false;
  // Samples to device, inverted in the next step to lead from the device back to samples.
  Transformation m = T::Cat(pa->m, sc->um, s->viewToDevice);
  T::ApplyInvert(m);
  // Half a device pixel measured in samples: at 2 samples per pixel the tolerance is 1. It must be
  // taken before the client transformation is joined on, since m no longer starts from the device
  // after that.
  const REAL tolerance = 0.5f * T::SingularValues(m).x;
  T::ApplyPreConcat(m, s->clientToDevice);
  ZM::Cleanup dropM([&] { T::Destroy(m); });
  if (!T::EasyTransformation(m)) return false;
  const Imager::Rectangle r = T::TransformRectangle(m, rect);
  // Seen in samples, the rectangle must be (0, 0, sSize, fSize) within the tolerance. For 200 by
  // 300 samples and tolerance 0.5, (0.2, 0, 199.8, 300) passes, while one starting at 1 goes the
  // general way.
  if (!(std::fabs(REAL(pa->sSize) - r.w) <= tolerance &&
        std::fabs(REAL(pa->fSize) - r.h) <= tolerance && std::fabs(r.x) <= tolerance &&
        std::fabs(r.y) <= tolerance))
    return false;
  List::LIST streams = nullptr;
  // From the last layer to the first, because Cons adds at the front and the list must begin with
  // layer 0.
  for (INT i = pa->samplesPerPixel - 1; i >= 0; i--) {
    SepRope *sr = ZM::New<SepRope>(SepRope{pa, i, pa->fSize, nullptr, 0});
    sr->bytes = LayerBytes(pa, i, sr->bytesPerLine);
    // The length product fits an INT thanks to the check above.
    ROPE rope = Rope::MakeRope(sr, pa->sSize * pa->fSize, &SepRopeFetch, nullptr, &SepRopeMove);
    streams = List::Cons(IO::RIS(rope), streams);
  }
  Transformation sampleToView = T::Concat(pa->m, sc->um);
  ZM::Cleanup dropStv([&] { T::Destroy(sampleToView); });
  ImagerRaster::streamImage(data->device, pa->sSize, pa->fSize, 8, pa->samplesPerPixel, 8,
                            sampleToView, s->viewToDevice, sc->colorOperator, streams);
  return true;
}

}  // namespace

void RasterMaskFill(Context c, Imager::PathProc path, BOOL oddWrap) {
  // Tested before validation, so nothing is sent to the device and the change flags wait for the
  // next operation that does image.
  if (c->state->noImage != 0) return;
  RasterData data = Validate(c, kClipperColorPriority);
  Device d = data->device;
  d->works->MaskFill(d, path, oddWrap, c->state->clientToDevice);
}

void RasterMaskRectangle(Context c, Imager::Rectangle r) {
  // Must come before Validate with the colour bit, which would clear the flag this attempt looks
  // for and load the image into the device.
  if (TryOneImageInstance(c, r)) return;
  RasterData data = Validate(c, kClipperColorPriority);
  if (c->state->noImage != 0) return;
  Device d = data->device;
  d->works->MaskRectangle(d, r, c->state->clientToDevice);
}

void RasterMaskRectangleI(Context c, INT x, INT y, INT w, INT h) {
  if (TryOneImageInstance(c, Imager::Rectangle{REAL(x), REAL(y), REAL(w), REAL(h)})) return;
  RasterData data = Validate(c, kClipperColorPriority);
  State s = c->state;
  if (s->noImage != 0) return;
  Device d = data->device;
  if (T::EasyTransformation(s->clientToDevice)) {
    ImagerDevice::DeviceClipper *clipper = d->clipper;
    // Transformed and clipped to the clip box in one step, so coordinates far outside the device
    // do not reach the class procedure.
    const SFBox box = T::EasyTransformBox(s->clientToDevice, x, y, w, h, clipper->clipBox);
    if (SF::Nonempty(box)) {
      ImagerManhattan::Polygon mask = clipper->clipMask;
      // The device calls this generator to receive the parts of the box that lie inside the clip
      // mask. It refers to locals here, so it is good only during the call.
      auto boxes = [&](ImagerSample::BoxAction action) {
        ImagerManhattan::ClipBoxToMask(box, mask, action);
      };
      d->klass->MaskBoxes(d, box, ImagerSample::BoxGenerator(boxes));
    }
    // An empty box ends here too: there is nothing left for the general path to draw.
    return;
  }
  d->works->MaskRectangle(d, Imager::Rectangle{REAL(x), REAL(y), REAL(w), REAL(h)},
                          s->clientToDevice);
}

void RasterMaskStroke(Context c, Imager::PathProc path, BOOL closed) {
  State s = c->state;
  if (s->noImage != 0) return;
  RasterData data = Validate(c, kClipperColorPriority);
  Device d = data->device;
  // The pen is already in device space, while the path is still in client space and travels with
  // its transformation.
  d->works->MaskStroke(d, path, closed, s->clientToDevice, StrokeEnd(s), s->strokeJoint,
                       s->miterLimit, PenFromState(s, d));
}

void RasterMaskVector(Context c, VEC p1, VEC p2) {
  State s = c->state;
  if (s->noImage != 0) return;
  RasterData data = Validate(c, kClipperColorPriority);
  Device d = data->device;
  d->works->MaskVector(d, p1, p2, s->clientToDevice, StrokeEnd(s), PenFromState(s, d));
}

void RasterMaskDashedStroke(Context c, Imager::PathProc path, INT patternLen,
                            Imager::PatternProc pattern, REAL offset, REAL length) {
  State s = c->state;
  if (s->noImage != 0) return;
  RasterData data = Validate(c, kClipperColorPriority);
  // The path is passed as open; dashing takes place inside the works procedure.
  Device d = data->device;
  d->works->MaskDashedStroke(d, path, patternLen, pattern, offset, length, false,
                             s->clientToDevice, StrokeEnd(s), s->strokeJoint, s->miterLimit,
                             PenFromState(s, d));
}

void RasterMaskBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                      Imager::ScanMode scanMode, VEC position) {
  RasterData data = Validate(c, kClipperColorPriority);
  State s = c->state;
  if (s->noImage != 0) return;
  Device d = data->device;
  Transformation m = BitmapToDevice(s, referencePoint, scanMode, position);
  // Destroys the matrix on every way out, including an error raised by the device.
  ZM::Cleanup drop([&] { T::Destroy(m); });
  d->works->MaskBitmap(d, bitmap, m);
}

void RasterDrawBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                      Imager::ScanMode scanMode, VEC position) {
  RasterData data = Validate(c, kClipperColorPriority);
  State s = c->state;
  if (s->noImage != 0) return;
  Device d = data->device;
  Transformation m = BitmapToDevice(s, referencePoint, scanMode, position);
  ZM::Cleanup drop([&] { T::Destroy(m); });
  const REAL limit = V().bitmapLimit;
  // The short path needs a matrix whose displacement says everything, and a device that can draw
  // bitmaps. The limit of 2^30 keeps the rounded displacement within an INT.
  if (d->parm->canDrawBitmap && m->form == 3 && std::fabs(m->c) < limit &&
      std::fabs(m->f) < limit) {
    // The bitmap is moved by whole pixels: a displacement of 10.6 becomes 11.
    const SFVec delta{Real::Round(m->c), Real::Round(m->f)};
    const SFBox clip = d->clipper->clipBox;
    // The displaced box in 64 bits, put in order and clipped: it cannot wrap.
    const int64_t s0 = int64_t{bitmap->box.min.s} + delta.s, s1 = int64_t{bitmap->box.max.s} + delta.s;
    const int64_t f0 = int64_t{bitmap->box.min.f} + delta.f, f1 = int64_t{bitmap->box.max.f} + delta.f;
    SFBox box{{INT(std::max<int64_t>(std::min(s0, s1), clip.min.s)),
               INT(std::max<int64_t>(std::min(f0, f1), clip.min.f))},
              {INT(std::min<int64_t>(std::max(s0, s1), clip.max.s)),
               INT(std::min<int64_t>(std::max(f0, f1), clip.max.f))}};
    if (SF::Empty(box)) box = {clip.min, clip.min};
    if (SF::Nonempty(box)) {
      ImagerManhattan::Polygon mask = d->clipper->clipMask;
      auto boxes = [&](ImagerSample::BoxAction action) {
        ImagerManhattan::ClipBoxToMask(box, mask, action);
      };
      d->klass->DrawBitmap(d, bitmap, delta, box, ImagerSample::BoxGenerator(boxes));
    }
    return;
  }
  // The general way paints the box and then the ones through the context's own words, with the
  // colour changed inside a save. The client's colour therefore becomes stale on the device and is
  // sent again when next needed.
  ImagerPrivate::DefaultDrawBitmap(c, bitmap, referencePoint, scanMode, position);
}

void RasterMaskPixel(Context c, Imager::PixelArray pa) {
  // The argument is checked ahead of noImage, so a wrong array raises even when nothing would be
  // drawn.
  if (pa->samplesPerPixel != 1)
    ImagerError::RaiseError(ErrorCode::illegalPixelMask,
                            "MaskPixel argument must have one sample per pixel.");
  if (ImagerPixelArray::MaxSampleValue(pa, 0) != 1)
    ImagerError::RaiseError(ErrorCode::illegalPixelMask,
                            "MaskPixel argument must have one bit per sample.");
  RasterData data = Validate(c, kClipperColorPriority);
  State s = c->state;
  // An array without lines or samples has nothing to mask and does not reach the device.
  if (s->noImage != 0 || pa->sSize <= 0 || pa->fSize <= 0) return;
  Device d = data->device;
  d->works->MaskPixelArray(d, pa, s->clientToDevice);
}

}  // namespace ImagerRasterPrivate

// ---------------------------------------------------------------- the interface

namespace ImagerRaster {

using namespace ImagerRasterPrivate;
namespace T = ImagerTransformation;

// The shared record itself, not a copy. Contexts made from an interchange state use it directly,
// so a change to it would reach them.
Imager::Class Template() { return V().rasterTemplate; }

Imager::Class CreateClass(ATOM type) { return Imager::CreateClass(V().rasterTemplate, type); }

Context Create(Imager::Class klass, DeviceClass deviceClass, DeviceParm parm, REF data,
               BOOL pixelUnits) {
  // Makes sure the module start has run before anything below relies on it.
  V();
  if (parm->sSize < 0 || parm->fSize < 0) ZM_RaiseArithmeticFault();
  Device device = ImagerDevice::MakeDevice(deviceClass, parm, nullptr, data);
  RasterData r = ZM::New<RasterDataRep>();
  r->device = device;
  // The scan mode sits in the low four bits; the rest of the field is masked off.
  r->surfaceToDevice = T::XYToSF(parm->scanMode & 0xF, parm->sSize, parm->fSize);
  // Still blank here; the view reset at the end gives it the extent of the device.
  r->viewClipper = ZM::New<DeviceClipper>();
  r->showMode = 2;
  r->charToDevice = T::Scale(1.0f);
  State s = ImagerState::CreateState();
  if (!pixelUnits) {
    // An inch is 0.0254 metres: at 72 surface units an inch, one metre becomes 72 / 0.0254, about
    // 2834.6 units. The numbers are copied into the state's own record, so the temporary one can
    // be destroyed.
    Transformation m = T::Scale2(VEC{parm->surfaceUnitsPerInch.x / 0.0254f,
                                     parm->surfaceUnitsPerInch.y / 0.0254f});
    *s->clientToDevice = *m;
    T::Destroy(m);
  }
  s->color = Imager::black;
  s->classData = r;
  Context c = ZM::New<Imager::ContextRep>();
  c->klass = klass;
  c->state = s;
  // Last, because it works on the finished context with its state and raster data in place.
  RasterViewReset(c);
  return c;
}

RasterData GetRasterData(Context c) {
  if (c == nullptr || c->state == nullptr) return nullptr;
  // Other context kinds may keep something else in classData, so the type is tested before the
  // cast.
  REF d = c->state->classData;
  return ZM::IsType<RasterDataRep>(d) ? static_cast<RasterData>(d) : nullptr;
}

Device GetDevice(Context c) {
  RasterData r = GetRasterData(c);
  if (r == nullptr) return nullptr;
  return Unwrapped(r->device);
}

// bounds matters only while an interceptor is set: it is the area that the interceptor is told
// about. Otherwise the action runs at once on the device.
void DoWithDevice(Context c, SFBox bounds, DeviceAction action) {
  RasterData r = Validate(c, kClipperColorPriority);
  Device d = r->device;
  if (IsWrapper(d)) {
    InterceptedDoWithDevice(d, bounds, action);
    return;
  }
  action(d, d->clipper);
}

DeviceClipper *GetClipper(Context c) { return Validate(c, clipperValid)->device->clipper; }

SFBox GetContainingBox(Context c, SFVec p) {
  RasterData r = Validate(c, clipperValid);
  for (ImagerManhattan::Polygon b = r->device->clipper->clipMask; b != nullptr; b = b->link) {
    // The boxes are ordered by their first line, so the search can stop at a box that begins
    // beyond p: for p.s = 5, a box starting at 7 ends it.
    if (b->box.min.s > p.s) break;
    if (SF::In(p, b->box)) return b->box;
  }
  return V().emptyBox;
}

SFBox GetDeviceClipBox(Context c) { return GetRasterData(c)->device->state->clipBox; }

// Needs a raster context. The device keeps its present clipper until the next operation that
// validates, so several changes in a row cost one rebuild.
void SetDeviceClipBox(Context c, SFBox box) {
  RasterData r = GetRasterData(c);
  r->device->state->clipBox = box;
  r->valid &= ~clipperValid;
}

ImagerTypeface::Font GetFontAtom(Context c) { return Validate(c, fontValid)->deviceFont; }

ImagerDeviceInterchange::InterchangeState GetInterchangeState(Context c) {
  RasterData r = GetRasterData(c);
  if (r == nullptr) return nullptr;
  // The receiver takes over the device as it stands, so clipper and colour are brought up to date
  // first. The record is obtained afterwards, so an error here leaves none behind.
  Validate(c, clipperValid | colorValid);
  ImagerDeviceInterchange::InterchangeState is = ImagerDeviceInterchange::ObtainInterchangeState();
  is->device = r->device;
  // Three links, client to view to surface to device, so that the receiver can rebuild any product
  // of them.
  is->clientToView = RasterGetTransformation(c, Imager::CoordSys::client, Imager::CoordSys::view);
  is->viewToSurface =
      RasterGetTransformation(c, Imager::CoordSys::view, Imager::CoordSys::surface);
  is->surfaceToDevice =
      RasterGetTransformation(c, Imager::CoordSys::surface, Imager::CoordSys::device);
  is->color = c->state->color;
  return is;
}

// Uses up is, which is destroyed at the end and must not be touched by the caller afterwards. With
// old given, its records are reused and the same context is returned; with NIL a new one is made.
Context ContextFromInterchangeState(ImagerDeviceInterchange::InterchangeState is, Context old) {
  V();
  Context c = old != nullptr ? old : ZM::New<Imager::ContextRep>();
  State s = c->state != nullptr ? c->state : ImagerState::CreateState();
  RasterData r = DataOf(s);
  if (r == nullptr || !ZM::IsType<RasterDataRep>(r)) r = ZM::New<RasterDataRep>();
  // Records worth keeping are held in locals, since the raster data is blanked as a whole further
  // down.
  Transformation charToDevice = r->charToDevice != nullptr ? r->charToDevice : T::Scale(1.0f);
  ImagerState::CP cp = s->cp != nullptr ? s->cp : ZM::New<ImagerState::CPRep>();
  // The transformations, made anew.
  if (r->surfaceToDevice != nullptr) T::Destroy(r->surfaceToDevice);
  // Built from the device end backwards: view to device needs the surface part, and client to
  // device needs the view part.
  Transformation surfaceToDevice = T::Copy(is->surfaceToDevice);
  Transformation viewToDevice = T::Concat(is->viewToSurface, surfaceToDevice);
  Transformation clientToDevice = T::Concat(is->clientToView, viewToDevice);
  // The view clipper: the device's clipper as it is now.
  DeviceClipper *viewClipper = r->viewClipper != nullptr ? r->viewClipper : ZM::New<DeviceClipper>();
  // The old mask is released before the field is overwritten. The new one is a copy, so the
  // context does not share boxes with the device's clipper.
  if (viewClipper->clipMask != nullptr) ImagerManhattan::Destroy(viewClipper->clipMask);
  viewClipper->clipBox = is->device->clipper->clipBox;
  viewClipper->clipMask = ImagerManhattan::Copy(is->device->clipper->clipMask);
  *r = RasterDataRep{};
  // The blanked record has no validity bits set, so the first operation sends the device
  // everything it needs anew.
  r->device = is->device;
  r->showMode = 2;
  r->surfaceToDevice = surfaceToDevice;
  r->viewClipper = viewClipper;
  r->charToDevice = charToDevice;
  // The device now belongs to the raster data; clearing the field keeps it out of the destruction
  // of is. The colour is handed over in the same way.
  is->device = nullptr;
  // The state: the defaults of a new context, then the interchanged parts.
  State fresh = ImagerState::CreateState();
  // The default matrices of the new state are dropped to make room for the interchanged ones.
  T::Destroy(fresh->clientToDevice);
  T::Destroy(fresh->viewToDevice);
  fresh->clientToDevice = clientToDevice;
  fresh->viewToDevice = viewToDevice;
  fresh->color = static_cast<Imager::Color>(is->color);
  is->color = nullptr;
  fresh->cp = cp;
  *cp = ImagerState::CPRep{};
  fresh->classData = r;
  if (c->state != nullptr) {
    // An existing state is overwritten in place, so pointers to it stay good. Its old matrices go
    // first, as nothing would refer to them afterwards.
    T::Destroy(s->clientToDevice);
    T::Destroy(s->viewToDevice);
    *s = *fresh;
  } else {
    s = fresh;
  }
  // Whatever class an old context had, it continues as a plain raster context without client data
  // or properties.
  c->klass = V().rasterTemplate;
  c->state = s;
  c->data = nullptr;
  c->propList = nullptr;
  ImagerDeviceInterchange::DestroyInterchangeState(is);
  // Comes after the state is attached, because the current point is set through the context's
  // transformation and its blanked record.
  ImagerState::StateSetXY(c, VEC{0.0f, 0.0f});
  return c;
}

}  // namespace ImagerRaster

void ZM_install_ImagerRasterImpl() {
  ZM::DeclareProgram("ImagerRasterImpl", {"ImagerRaster", "ImagerRasterOneBit", "ImagerRasterPrivate"});
}
// Forces the start when the module is run; if an earlier call through V() has done it already,
// there is nothing left to do.
void ZM_run_ImagerRasterImpl() { ImagerRasterPrivate::start.Ensure(); }
