// The device-operation recorder and its replay (interface
// NewImagerDeviceMemory).  The recorder keeps the standard works for fills,
// strokes, rectangles, dashed strokes and boxes, so those reach it as device
// boxes, scan-converted and clipped against its own clipper; vectors,
// bitmaps, pixel arrays and cached character masks are recorded as they
// come (ops 14-22), their objects made canonical: private copies of what may
// still change (transformations, polygons, images and sampled colours),
// shared by equality in six tables, all within the caller's word budget.
// The switches of group "ImagerDeviceMemory" trace recording, canonical
// objects, replay and release on the process's "StdOut" stream.

#include "NewImagerDeviceMemory.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerPen.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "ImagerSys.h"
#include "IO.h"
#include "PS2Debug.h"
#include "RefTab.h"
#include "RuntimeError.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"

namespace NewImagerDeviceMemory {

namespace IT = ImagerTransformation;
namespace IM = ImagerManhattan;
namespace MC = ImagerMaskCache;
using ImagerColor::OpConstantColorRep;
using ImagerColor::SampledBlackRep;
using ImagerColor::SampledColorRep;
using ImagerDevice::ClipList;
using ImagerDevice::DeviceClipper;
using ImagerPixelArray::PixelArrayRep;
using ImagerSample::BoxAction;
using ImagerSample::BoxGenerator;
using ImagerSample::SampleMapRep;
using ImagerTransformation::TransformationRep;

namespace {

// ---- switches ----

BOOL *forceCanonDebug, *forcePutOpDebug, *forcePlayDebug, *debugReleasePixelArray, *tryImmutablePixelArray;
// Numbers copied pixel arrays (under the property "ImageId").
std::atomic<INT> imageIds{0};
// Property keys set by the module's run procedure: PixelArrayCopy stores under them, WordsForRef
// and ReleasePixelArray look under them.
Atom::ATOM imageIdAtom, pixelMapAtom;

// The trace stream of a switch that is on.
IO::STREAM TraceFor(const BOOL *sw) { return *sw ? PS2Debug::StdOutStream() : nullptr; }

void Put(IO::STREAM t, const char *text) { IO::PutRope(t, Rope::FromCString(text)); }
void PutG(IO::STREAM t, const char *format, IO::Value v) { IO::PutF(t, Rope::FromCString(format), v); }

// The drawing state a mask depends on. PutMaskStart compares its fields by pointer, which works
// because equal transformations and colours have first been made one canonical object. Once a
// record has been written into the code by reference it must not change any more.
struct RecordedStateRep {
  REF colour;
  Transformation viewToDevice;
  BOOL priority;
  REF halftone;
  Transformation clipperToDevice;
  // Kept as the clip list is given, apart from what WithoutBase removes; it is not made canonical.
  REF clientClipper;
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.RecordedStateRep";
};
using RecordedState = RecordedStateRep *;

// A growing byte buffer. GetIcicle hands its bytes to the icicle without copying, and so must give
// the recorder a new buffer afterwards.
struct BytesRep {
  INT length, capacity;
  uint8_t *bytes;  // untraced
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.BytesRep";
};

// The six canonical tables: 0 every object the stream refers to, with its
// reference number (identity); 1 transformations; 2 device clippers; 3
// polygons; 4 images (sampled colours, pixel arrays, sample maps); 5
// op-constant colours.  Tables 1 to 5 map each canonical copy to itself.
enum : int { tabRefs = 0, tabTransformations, tabClippers, tabPolygons, tabImages, tabColors };
// GetIcicle empties table 0, so each icicle numbers its references from 1 again. Tables 1 to 5
// live on, which is how later icicles of the same recorder share copies.
struct CanonTablesRep {
  RefTab::Ref t[6];
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.CanonTablesRep";
};
using CanonTables = CanonTablesRep *;

// The icicles of one recorder share its canonical copies: counts[o] is the
// number of live icicles holding o (in their references or their state
// records), so that destroying one gives back only what no other icicle
// and not the recording in progress holds, and what is given back leaves
// the tables.
struct MemoryDeviceDataRep;
struct OwnersRep {
  RefTab::Ref counts;
  // Lets IcicleDestroy ask what the recording in progress still refers to, and take released
  // copies out of the recorder's tables.
  MemoryDeviceDataRep *recorder;
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.OwnersRep";
};
using Owners = OwnersRep *;

constexpr INT kUnknown = INT(0x80000000u);

// The state of one recorder, hung on its device as data. The device procedures only note changes
// of colour, priority, halftone and clip in current; nothing of them reaches the code until a mask
// is recorded and PutMaskStart writes what differs from emitted.
struct MemoryDeviceDataRep {
  IO::STREAM trace;
  BytesRep *out;
  // The point at which the next character mask is expected (kUnknown in
  // both: not known), and the step the last one used.
  INT expectedS, expectedF, lastDs, lastDf;
  // Holds the copies and the reference numbers; see Canonicalize and PutImmutableRef.
  CanonTables tables;
  Owners owners;
  // Code words as of the last CheckInc, words charged for objects, the word limit, and the last
  // reference number given out. Once the limit is passed, cw and rw are both set to mw + 1, which
  // makes the failure stick.
  INT cw, rw, mw, count;
  // Set by Capture: the view clipper the recorder is given (the page) is
  // widened by the page's size on every side, so that a form captured at
  // the edge of the page keeps what lies beyond the edge; replay clips to
  // the target's own view clipper.
  BOOL bounded;
  // Set when a clip of the capture reaches beyond the page: text beyond
  // the page is left out before it reaches the device, so such a capture
  // gives no icicle.
  BOOL beyondPage;
  // Set by Capture: the clip list in force when the capture began, and the
  // last list given with it left out (the same input gives the same list).
  // A recording clips by what was added during the capture only: replay
  // adds it to the target's clip, whatever that is then.
  BOOL relative;
  ClipList clipBase;
  ClipList strippedIn, strippedOut;
  // What the next mask is to be drawn in; emitted is the state a replay will have reached at this
  // point of the code.
  RecordedState current;
  RecordedStateRep emitted;
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.MemoryDeviceDataRep";
};
using Data = MemoryDeviceDataRep *;

ImagerDevice::DeviceClass memClass;
ImagerDevice::WorksClass memWorks;

// Any device that is not a recorder raises an error here, so the procedures below need no test of
// their own.
Data DataOf(Device d) {
  if (d == nullptr || !ZM::IsType<MemoryDeviceDataRep>(d->data)) ZM_RaiseUnnamedError();
  return static_cast<Data>(d->data);
}

BytesRep *NewBytes() {
  BytesRep *b = ZM::New<BytesRep>();
  b->capacity = 256;
  b->bytes = ZM::NewUntraced<uint8_t>(size_t(b->capacity));
  return b;
}
void Put(BytesRep *b, uint8_t c) {
  // A full buffer doubles (256, 512, 1024 bytes), so a long recording copies its bytes only
  // rarely.
  if (b->length == b->capacity) {
    const INT cap = b->capacity * 2;
    uint8_t *n = ZM::NewUntraced<uint8_t>(size_t(cap));
    std::memcpy(n, b->bytes, size_t(b->length));
    b->bytes = n;
    b->capacity = cap;
  }
  b->bytes[b->length++] = c;
}

// The number encodings, shared by the recorder and the test entry points.
template <typename Sink>
void EncodeInt(Sink put, INT n) {
  // Each form is a prefix byte and then the number, high byte first, in two's complement: -1
  // becomes 133 255, and 300 becomes 132 1 44. The upper limits of the two- and three-byte forms
  // are 127 * 256 and 127 * 65536, so 32600 takes three bytes (131 0 127 88). Reader::IntAfter
  // accepts a number in any width.
  if (n >= -128 && n <= 127) {
    put(preInt1);
    put(uint8_t(n));
  } else if (n >= -32768 && n <= 32512) {
    put(preInt2);
    put(uint8_t(n >> 8));
    put(uint8_t(n));
  } else if (n >= -8388608 && n <= 8323072) {
    put(preInt3);
    put(uint8_t(n >> 16));
    put(uint8_t(n >> 8));
    put(uint8_t(n));
  } else {
    put(preInt4);
    // Shifting the unsigned value keeps the sign bit from being spread into the higher bytes.
    for (int sh = 24; sh >= 0; sh -= 8) put(uint8_t(uint32_t(n) >> sh));
  }
}
template <typename Sink>
void EncodeReal(Sink put, REAL x) {
  // The exact bit pattern of the REAL, for values that no shorter form gives back exactly.
  auto four = [&] {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    put(preReal4);
    for (int sh = 24; sh >= 0; sh -= 8) put(uint8_t(bits >> sh));
  };
  // Written as a negated comparison so that a NaN, which compares false, comes here as well as
  // infinities and values beyond 2 to the 31st. They must be caught before the conversions to INT
  // below.
  if (!(std::fabs(x) <= 2147483648.0f)) return four();
  // A whole number in 16-bit range is written as an integer: 72.0 takes two bytes, 133 72.
  // Reader::Real accepts integer prefixes for this reason.
  if (x == std::floor(x) && x >= -32768.0f && x < 32768.0f) return EncodeInt(put, INT(x));
  // Tries a fixed-point form with 8 bits of fraction, taken only when it is exact and between -128
  // and just under 128. 1.5 gives 384 and is written 129 1 128; 0.1 is not a multiple of 1/256 and
  // takes the four-byte form.
  const double c = std::trunc(double(x) * 256.0);
  if (c / 256.0 == double(x) && c >= -32768.0 && c < 32768.0) {
    const int v = int(c);
    put(preReal2);
    put(uint8_t(v >> 8));
    put(uint8_t(v));
    return;
  }
  four();
}

// The names the traces print for op and prefix bytes.
const char *const kOpNames[] = {"Null", "SetState", "SetColor", "SetPriority", "SetHalftoneProperties",
                                "MaskBoxes", "Box", "RunOn", "RunOn2", "Run", "Run2", "End", "EndPage", "Clip",
                                "MaskBitmap", "MaskPixelArray", "MaskVector", "SetCP", "SetCPs", "SetCPf",
                                "MaskCharMask", "MaskCharMaska", "MaskCharMaskz"};
void PutOpName(IO::STREAM t, uint8_t op) {
  // The names are indexed by op code, so they must stay in the order of the enumeration in the
  // interface.
  if (op <= opMaskCharMaskz) return Put(t, kOpNames[op]);
  if (op == preReal4 || op == preReal2) return Put(t, "Real");
  if (op >= preInt4 && op <= preInt1) return Put(t, "Int");
  if (op >= preRef3 && op <= preRefNil) return Put(t, "Ref");
  PutG(t, "Op%g", IO::card(op));
}

void PutColor(IO::STREAM t, REF colour) {
  // Prints op-constant colours only; other kinds leave no text in the trace.
  if (!ZM::IsType<OpConstantColorRep>(colour)) return;
  auto *c = static_cast<ImagerColor::OpConstantColor>(colour);
  const ImagerColor::RGB rgb = ImagerColor::RGBFromColor(c);
  if (c->colorOperator != nullptr && c->colorOperator->chromatic) {
    IO::PutF(t, Rope::FromCString("(%4.3f,%4.3f,%4.3f) "), IO::real(rgb.r), IO::real(rgb.g), IO::real(rgb.b));
  } else {
    // With an operator that is not chromatic, the mean of the three components is printed as a
    // single grey value.
    PutG(t, "(%4.3f) ", IO::real((rgb.r + rgb.g + rgb.b) / 3.0f));
  }
}
// ---- canonical objects and the budget ----

BOOL CheckInc(Data d, INT extra) {
  // The budget test called before each charge, and with extra 0 to ask whether it still holds.
  // With a limit of 100, 40 bytes of code (10 words) and 80 words of objects, a transformation of
  // 12 words gives 102 and fails. rw then becomes 101, so even a later test with extra 0 fails.
  // The sum is 64-bit so that a large image cannot overflow it.
  const INT b = d->out->length / 4;
  if (int64_t(d->mw) < int64_t(b) + extra + d->rw) {
    d->rw = d->cw = d->mw + 1;
    return false;
  }
  d->cw = b;
  d->rw += extra;
  return true;
}

CARD Hash(const void *bytes, INT count) { return ImagerSys::RawHash(bytes, 0, count, 0); }

BOOL TransformationEqualProc(REF a, REF b) {
  // NIL equals only NIL; the images below may have no transformation.
  if (a == nullptr || b == nullptr) return a == b;
  return IT::Equal(static_cast<Transformation>(a), static_cast<Transformation>(b));
}
CARD TransformationHashProc(REF r) {
  if (r == nullptr) return 13;
  Transformation t = static_cast<Transformation>(r);
  // The fields are gathered into an array before hashing, so that nothing else in the record can
  // enter the hash. Clearing the sign bits also makes values of opposite sign collide, which costs
  // only a comparison.
  const REAL v[6] = {t->a, t->b, t->c, t->d, t->e, t->f};
  uint32_t bits[6];
  for (int i = 0; i < 6; i++) {
    std::memcpy(&bits[i], &v[i], 4);
    bits[i] &= 0x7FFFFFFFu;  // 0.0 and -0.0 alike
  }
  return Hash(bits, 24);
}
BOOL PolygonEqualProc(REF a, REF b) {
  if (a == nullptr || b == nullptr) return a == b;
  return IM::Equal(static_cast<IM::Polygon>(a), static_cast<IM::Polygon>(b));
}
CARD PolygonHashProc(REF r) {
  // Adds up the hashes of the boxes, so lists with equal boxes hash alike; their order is left to
  // the equality test.
  CARD h = 13;
  for (IM::Polygon p = static_cast<IM::Polygon>(r); p != nullptr; p = p->link) {
    const INT box[4] = {p->box.min.s, p->box.min.f, p->box.max.s, p->box.max.f};
    h += Hash(box, 16);
  }
  return h;
}
BOOL ClipperEqualProc(REF a, REF b) {
  auto *x = static_cast<DeviceClipper *>(a), *y = static_cast<DeviceClipper *>(b);
  // The masks are compared by pointer. That suffices because Canonicalize replaces the mask by its
  // canonical copy before it looks up the clipper.
  return x->clipMask == y->clipMask && std::memcmp(&x->clipBox, &y->clipBox, sizeof x->clipBox) == 0;
}
CARD ClipperHashProc(REF r) {
  // Hashes the mask only, so clippers that differ just in their box collide and are told apart by
  // ClipperEqualProc.
  return CARD(reinterpret_cast<uintptr_t>(static_cast<DeviceClipper *>(r)->clipMask));
}
ImagerColor::OpConstantColor OpColor(REF r) {
  if (!ZM::IsType<OpConstantColorRep>(r)) ZM_RaiseError(ZM_NarrowFault, nullptr);
  return static_cast<ImagerColor::OpConstantColor>(r);
}
BOOL OpConstantColorEqualProc(REF a, REF b) {
  return ImagerColorPrivate::ConstantColorsEqual(OpColor(a), OpColor(b));
}
// The tags, the operator, the count and the values.
CARD OpConstantColorHashProc(REF r) {
  ImagerColor::OpConstantColor c = OpColor(r);
  // The operator's pointer goes in as two 32-bit halves, followed by the values.
  uint32_t words[5 + 16] = {uint32_t(c->tag), uint32_t(c->ctag),
                            uint32_t(reinterpret_cast<uintptr_t>(c->colorOperator)),
                            uint32_t(reinterpret_cast<uintptr_t>(c->colorOperator) >> 32), uint32_t(c->n)};
  // The count is held between 0 and 16 to fit words. Longer colours that agree in their first 16
  // values collide, and the equality test decides.
  const INT n = std::min<INT>(std::max<INT>(c->n, 0), 16);
  for (INT i = 0; i < n; i++) std::memcpy(&words[5 + i], &c->pixel[i], 4);
  return Hash(words, 4 * (5 + n));
}

// ---- images ----

BOOL Immutable(REF r) {
  // A sampled colour is as immutable as its pixel array. The last line takes r for a sample map,
  // so callers must pass one of the four image kinds and never NIL.
  if (ZM::IsType<SampledColorRep>(r)) return static_cast<SampledColorRep *>(r)->pa->immutable;
  if (ZM::IsType<SampledBlackRep>(r)) return static_cast<SampledBlackRep *>(r)->pa->immutable;
  if (ZM::IsType<PixelArrayRep>(r)) return static_cast<PixelArrayRep *>(r)->immutable;
  return static_cast<SampleMapRep *>(r)->immutable;
}

// Hashes an image by its shape and a few of its samples, so a lookup need not read the whole
// image. It may use only what ImageEqualProc also compares; otherwise equal images could land in
// different places and be copied twice.
CARD ImageHashProc(REF r) {
  if (r == nullptr) return 0;
  if (ZM::IsType<SampledBlackRep>(r)) {
    auto *c = static_cast<SampledBlackRep *>(r);
    return 289u * ImageHashProc(c->pa) + 17u * TransformationHashProc(c->um) + CARD(c->clear);
  }
  if (ZM::IsType<SampledColorRep>(r)) {
    auto *c = static_cast<SampledColorRep *>(r);
    return 361u * ImageHashProc(c->pa) + 19u * TransformationHashProc(c->um) +
           CARD(reinterpret_cast<uintptr_t>(c->colorOperator));
  }
  if (ZM::IsType<PixelArrayRep>(r)) {
    auto *pa = static_cast<ImagerPixelArray::PixelArray>(r);
    CARD h = CARD(reinterpret_cast<uintptr_t>(pa->klass)) + 529u * CARD(pa->fSize) +
             279841u * CARD(pa->samplesPerPixel) + 12167u * CARD(pa->sSize) + 23u * TransformationHashProc(pa->m);
    // The first sample of each layer enters the hash; an empty array has none to read.
    if (pa->sSize > 0 && pa->fSize > 0)
      for (INT i = 0; i < pa->samplesPerPixel; i++) h = h * 7u + CARD(ImagerPixelArray::Get(pa, i, 0, 0));
    return h;
  }
  auto *m = static_cast<ImagerSample::SampleMap>(r);
  CARD h = CARD(m->box.max.f) + 25u * CARD(m->box.min.f) + 625u * CARD(m->bitsPerSample) + 125u * CARD(m->box.min.s) +
           5u * CARD(m->box.max.s);
  // The first and last samples of the box enter the hash; the upper bounds are exclusive, hence
  // the - 1. An empty box has neither.
  if (!SF::Empty(m->box))
    h = (h * 7u + CARD(ImagerSample::Get(m, m->box.min))) * 7u +
        CARD(ImagerSample::Get(m, {m->box.max.s - 1, m->box.max.f - 1}));
  return h;
}

BOOL PixelArraysEqual(ImagerPixelArray::PixelArray a, ImagerPixelArray::PixelArray b) {
  // The headers are compared first, so arrays that differ in size, class or transformation are
  // told apart without reading a sample.
  if (a->immutable != b->immutable || a->samplesPerPixel != b->samplesPerPixel || a->sSize != b->sSize ||
      a->fSize != b->fSize || a->klass != b->klass || !TransformationEqualProc(a->m, b->m))
    return false;
  if (a->fSize <= 0) return true;
  ImagerSample::SampleBuffer x = ImagerSample::ObtainScratchSamples(a->fSize);
  ImagerSample::SampleBuffer y = ImagerSample::ObtainScratchSamples(a->fSize);
  // Both scratch buffers go back however the function ends: at the first difference, at the end,
  // or when reading samples raises an error.
  ZM::Cleanup release([&] {
    ImagerSample::ReleaseScratchSamples(x);
    ImagerSample::ReleaseScratchSamples(y);
  });
  // Compares line by line and layer by layer and stops at the first line that differs.
  for (INT s = 0; s < a->sSize; s++)
    for (INT i = 0; i < a->samplesPerPixel; i++) {
      ImagerPixelArray::GetSamples(a, i, s, 0, x, 0, a->fSize);
      ImagerPixelArray::GetSamples(b, i, s, 0, y, 0, a->fSize);
      if (std::memcmp(x->samples, y->samples, sizeof(ImagerSample::Word) * size_t(a->fSize)) != 0) return false;
    }
  return true;
}

BOOL ImageEqualProc(REF a, REF b) {
  // The same object is equal at once, which saves reading its samples.
  if (a == b) return true;
  // Images of different kinds are unequal; past this line both have a's type, so the casts below
  // hold for b as well.
  if (a == nullptr || b == nullptr || ZM_GetReferentType(a) != ZM_GetReferentType(b)) return false;
  if (ZM::IsType<SampledColorRep>(a)) {
    auto *x = static_cast<SampledColorRep *>(a), *y = static_cast<SampledColorRep *>(b);
    return x->colorOperator == y->colorOperator && TransformationEqualProc(x->um, y->um) && ImageEqualProc(x->pa, y->pa);
  }
  if (ZM::IsType<SampledBlackRep>(a)) {
    auto *x = static_cast<SampledBlackRep *>(a), *y = static_cast<SampledBlackRep *>(b);
    return x->clear == y->clear && TransformationEqualProc(x->um, y->um) && ImageEqualProc(x->pa, y->pa);
  }
  if (ZM::IsType<PixelArrayRep>(a))
    return PixelArraysEqual(static_cast<ImagerPixelArray::PixelArray>(a), static_cast<ImagerPixelArray::PixelArray>(b));
  if (ZM::IsType<SampleMapRep>(a)) {
    auto *x = static_cast<ImagerSample::SampleMap>(a), *y = static_cast<ImagerSample::SampleMap>(b);
    return x->bitsPerSample == y->bitsPerSample && std::memcmp(&x->box, &y->box, sizeof x->box) == 0 &&
           ImagerSample::Equal(x, y);
  }
  return false;
}

// A copy of a mutable pixel array: the next image id under "ImageId", its
// own transformation, immutable as tryImmutablePixelArray says; a copy that
// holds a pixel map of its own carries it under "PixelMap", so that
// destroying the icicle gives its sample maps back.
ImagerPixelArray::PixelArray PixelArrayCopy(ImagerPixelArray::PixelArray pa) {
  // Copy may answer the array itself; then it is left without an id and its fields are not
  // touched.
  ImagerPixelArray::PixelArray c = ImagerPixelArray::Copy(pa);
  if (c == pa) return c;
  auto *id = ZM::New<INT>();
  *id = imageIds.fetch_add(1) + 1;
  c->propList = Atom::PutPropOnList(c->propList, imageIdAtom, id);
  if (ImagerPixelArray::GetClass(c) == pixelMapAtom && ZM::IsType<ImagerPixel::PixelMapRep>(c->data) &&
      !ZM::IsType<ImagerPixel::PixelMapRep>(Atom::GetPropFromList(c->propList, pixelMapAtom)))
    c->propList = Atom::PutPropOnList(c->propList, pixelMapAtom, c->data);
  // The copy gets a transformation of its own, so a later change to the source's does not reach
  // the recording.
  if (c->m != nullptr) c->m = IT::Copy(c->m);
  c->immutable = *tryImmutablePixelArray;
  return c;
}

// Copies a mutable image for the table. The copies are what Release gives back later, so each must
// own what Release destroys.
REF ImageCopy(REF r) {
  if (ZM::IsType<SampledColorRep>(r)) {
    auto *c = static_cast<SampledColorRep *>(r);
    auto *n = ZM::New<SampledColorRep>();
    *n = *c;
    n->pa = PixelArrayCopy(c->pa);
    // The transformation is copied because Release destroys the one it finds; sharing it would
    // take it away from the caller's colour.
    n->um = c->um != nullptr ? IT::Copy(c->um) : nullptr;
    return n;
  }
  if (ZM::IsType<SampledBlackRep>(r)) {
    auto *c = static_cast<SampledBlackRep *>(r);
    auto *n = ZM::New<SampledBlackRep>();
    *n = *c;
    n->pa = PixelArrayCopy(c->pa);
    n->um = c->um != nullptr ? IT::Copy(c->um) : nullptr;
    return n;
  }
  if (ZM::IsType<PixelArrayRep>(r)) return PixelArrayCopy(static_cast<ImagerPixelArray::PixelArray>(r));
  if (ZM::IsType<SampleMapRep>(r)) {
    auto *m = static_cast<ImagerSample::SampleMap>(r);
    // A scratch map, given back by Release. Its old contents do not matter, since the transfer
    // overwrites the whole box.
    ImagerSample::SampleMap n = ImagerSample::ObtainScratchMap(m->box, m->bitsPerSample);
    ImagerSample::Transfer(n, m, {0, 0}, 0);
    return n;
  }
  ZM_RaiseUnnamedError();
}

// For op-constant colours, and for the clippers that Canonicalize has just built: the object
// itself goes into the table.
REF NullCopy(REF r) { return r; }
REF CopyTransformation(REF r) { return IT::Copy(static_cast<Transformation>(r)); }
REF CopyPolygon(REF r) { return IM::Copy(static_cast<IM::Polygon>(r)); }

INT PolygonWords(IM::Polygon p) {
  INT n = 0;
  for (; p != nullptr; p = p->link) n += 6;
  return n;
}

}  // namespace

// The charge for an object together with what it holds. It follows the references inside states,
// clippers, sampled colours and pixel maps; a kind without a case here costs nothing.
INT WordsForRef(REF r) {
  if (r == nullptr) return 0;
  if (ZM::IsType<RecordedStateRep>(r)) {
    auto *s = static_cast<RecordedState>(r);
    return 8 + WordsForRef(s->colour) + WordsForRef(s->viewToDevice) + WordsForRef(s->halftone) +
           WordsForRef(s->clipperToDevice) + WordsForRef(s->clientClipper);
  }
  if (ZM::IsType<TransformationRep>(r)) return 12;
  if (ZM::IsType<DeviceClipper>(r)) return 7 + WordsForRef(static_cast<DeviceClipper *>(r)->clipMask);
  if (ZM::IsType<IM::PolygonRep>(r)) return PolygonWords(static_cast<IM::Polygon>(r));
  if (ZM::IsType<OpConstantColorRep>(r)) return 6 + static_cast<ImagerColor::OpConstantColor>(r)->n;
  if (ZM::IsType<SampledColorRep>(r)) return 20 + WordsForRef(static_cast<SampledColorRep *>(r)->pa);
  if (ZM::IsType<SampledBlackRep>(r)) return 20 + WordsForRef(static_cast<SampledBlackRep *>(r)->pa);
  if (ZM::IsType<PixelArrayRep>(r)) {
    auto *pa = static_cast<ImagerPixelArray::PixelArray>(r);
    REF map = Atom::GetPropFromList(pa->propList, pixelMapAtom);
    // A pixel array that carries its own pixel map is charged for the real sizes of its sample
    // maps.
    if (ZM::IsType<ImagerPixel::PixelMapRep>(map)) return 24 + WordsForRef(map);
    // Without one, the charge is one bit per pixel with lines rounded up to words: 40 lines of 70
    // pixels cost 24 + 40 * 3 = 144. The arithmetic is 64-bit until the final result.
    return INT(24 + int64_t(pa->sSize) * ((int64_t(pa->fSize) + 31) / 32));
  }
  if (ZM::IsType<ImagerPixel::PixelMapRep>(r)) {
    auto *pm = static_cast<ImagerPixel::PixelMap>(r);
    INT n = 6 + pm->samplesPerPixel;
    for (INT i = 0; i < pm->samplesPerPixel; i++) n += 2 + WordsForRef(pm->layers[i]);
    return n;
  }
  if (ZM::IsType<SampleMapRep>(r)) {
    auto *m = static_cast<ImagerSample::SampleMap>(r);
    return 13 + ImagerSample::WordsForMap(SF::Size(m->box), m->bitsPerSample);
  }
  if (ZM::IsType<MC::CharMaskRep>(r)) {
    auto *m = static_cast<MC::CharMask>(r);
    // A mask that has not been made or is not cached has no data to count.
    return m->representation == MC::notYetMade || m->representation == MC::uncached ? 12 : 13 + m->count;
  }
  return 0;
}

namespace {

CanonTables CreateTabs() {
  CanonTables t = ZM::New<CanonTablesRep>();
  // Each of the other tables pairs an equality with a hash that must agree with it: whatever
  // compares equal has to hash alike, or a lookup would miss the copy already there.
  t->t[tabRefs] = RefTab::Create(17, nullptr, nullptr);
  t->t[tabTransformations] =
      RefTab::Create(17, ZM::ProcOf<&TransformationEqualProc>(), ZM::ProcOf<&TransformationHashProc>());
  t->t[tabClippers] = RefTab::Create(17, ZM::ProcOf<&ClipperEqualProc>(), ZM::ProcOf<&ClipperHashProc>());
  t->t[tabPolygons] = RefTab::Create(17, ZM::ProcOf<&PolygonEqualProc>(), ZM::ProcOf<&PolygonHashProc>());
  t->t[tabImages] = RefTab::Create(17, ZM::ProcOf<&ImageEqualProc>(), ZM::ProcOf<&ImageHashProc>());
  t->t[tabColors] = RefTab::Create(17, ZM::ProcOf<&OpConstantColorEqualProc>(), ZM::ProcOf<&OpConstantColorHashProc>());
  return t;
}

const char *KindOf(REF r) {
  if (ZM::IsType<TransformationRep>(r)) return " (trans)";
  if (ZM::IsType<DeviceClipper>(r)) return " (clip)";
  if (ZM::IsType<IM::PolygonRep>(r)) return " (poly)";
  if (ZM::IsType<OpConstantColorRep>(r)) return " (color)";
  if (ZM::IsType<SampledColorRep>(r)) return " (s-color)";
  if (ZM::IsType<SampledBlackRep>(r)) return " (s-black)";
  if (ZM::IsType<PixelArrayRep>(r)) return " (pixels)";
  if (ZM::IsType<SampleMapRep>(r)) return " (samples)";
  return " (state)";
}

REF CanonicalizeSpecific(Data d, REF r, int table, REF (*copy)(REF)) {
  RefTab::Ref tab = d->tables->t[table];
  // An equal object already in the table is answered free of charge; this is what sharing saves.
  if (auto [found, v] = RefTab::Fetch(tab, r); found) return v;
  // The size is charged before the copy is made, so an object that breaks the budget is never
  // copied and NIL is answered instead.
  if (!CheckInc(d, WordsForRef(r))) return nullptr;
  if (IO::STREAM t = TraceFor(forceCanonDebug)) {
    Put(t, "Canon");
    Put(t, KindOf(r));
    IO::PutF(t, Rope::FromCString(", cw: %g, rw: %g, mw: %g\n"), IO::int_(d->cw), IO::int_(d->rw), IO::int_(d->mw));
  }
  if (!CheckInc(d, 0)) return nullptr;
  REF c = copy(r);
  // The copy is stored as both key and value, not r: r may still change, and a key whose contents
  // change could no longer be found by its hash.
  RefTab::Store(tab, c, c);
  return c;
}

// The canonical form of r: NIL when r is NIL or the budget has failed.
REF Canonicalize(Data d, REF r) {
  // NIL thus has two meanings, a NIL object or a failed budget. Callers that must tell them apart
  // follow up with CheckInc(d, 0).
  if (!CheckInc(d, 0) || r == nullptr) return nullptr;
  // State records are built by the recorder from canonical parts and written with PutImmutableRef;
  // one arriving here is an error.
  if (ZM::IsType<RecordedStateRep>(r)) ZM_RaiseUnnamedError();
  if (ZM::IsType<TransformationRep>(r)) return CanonicalizeSpecific(d, r, tabTransformations, &CopyTransformation);
  if (ZM::IsType<DeviceClipper>(r)) {
    auto *c = static_cast<DeviceClipper *>(r);
    // A new clipper is built around the canonical mask, since the clippers' table compares masks
    // by pointer.
    auto *n = ZM::New<DeviceClipper>();
    n->clipBox = c->clipBox;
    n->clipMask = static_cast<IM::Polygon>(Canonicalize(d, c->clipMask));
    // The mask may have come back NIL because the budget failed; without this test the clipper
    // would be stored as one without a mask.
    if (!CheckInc(d, 0)) return nullptr;
    return CanonicalizeSpecific(d, n, tabClippers, &NullCopy);
  }
  if (ZM::IsType<IM::PolygonRep>(r)) return CanonicalizeSpecific(d, r, tabPolygons, &CopyPolygon);
  if (ZM::IsType<OpConstantColorRep>(r)) return CanonicalizeSpecific(d, r, tabColors, &NullCopy);
  // Immutable images are used as they are and not charged; mutable ones are looked up and copied.
  if (ZM::IsType<SampledColorRep>(r) || ZM::IsType<SampledBlackRep>(r) || ZM::IsType<PixelArrayRep>(r) ||
      ZM::IsType<SampleMapRep>(r))
    return Immutable(r) ? r : CanonicalizeSpecific(d, r, tabImages, &ImageCopy);
  // Other kinds, pens among them, are recorded as the caller's own object, uncopied and uncharged.
  return r;
}

// ---- writing ----

void PutByte(Data d, uint8_t c) { Put(d->out, c); }
// An op or prefix byte, named in the recording trace.
void PutOp(Data d, uint8_t op) {
  Put(d->out, op);
  if (d->trace != nullptr) {
    Put(d->trace, " ");
    PutOpName(d->trace, op);
  }
}
template <typename Encode>
void PutNumber(Data d, Encode encode) {
  // The first byte of a number is its prefix and is named in the trace; the bytes after it are
  // written without a name.
  BOOL first = true;
  encode([&](uint8_t c) {
    if (first) PutOp(d, c);
    else PutByte(d, c);
    first = false;
  });
}
void PutInt(Data d, INT n) {
  PutNumber(d, [&](auto put) { EncodeInt(put, n); });
}
void PutReal(Data d, REAL x) {
  PutNumber(d, [&](auto put) { EncodeReal(put, x); });
}
// Writes a reference without making it canonical: the caller vouches that r will not change. NIL
// takes one byte and no number.
void PutImmutableRef(Data d, REF r) {
  if (r == nullptr) return PutOp(d, preRefNil);
  INT n;
  RefTab::Ref numbers = d->tables->t[tabRefs];
  // Numbers go by identity. An object met before in this icicle gets its old number and takes no
  // new entry among the references.
  if (auto [found, v] = RefTab::Fetch(numbers, r); found) {
    n = *static_cast<INT *>(v);
  } else {
    // The first number is 1, so entry 0 of the icicle's reference array is never filled.
    n = ++d->count;
    INT *cell = ZM::New<INT>();
    *cell = n;
    RefTab::Store(numbers, r, cell);
  }
  // The shortest of three widths: number 255 is written 136 255, number 256 is written 135 1 0.
  if (n <= 255) {
    PutOp(d, preRef1);
    PutByte(d, uint8_t(n));
  } else if (n <= 65535) {
    PutOp(d, preRef2);
    PutByte(d, uint8_t(n >> 8));
    PutByte(d, uint8_t(n));
  } else {
    PutOp(d, preRef3);
    PutByte(d, uint8_t(n >> 16));
    PutByte(d, uint8_t(n >> 8));
    PutByte(d, uint8_t(n));
  }
}
// The canonical form of r, written when the budget still holds.
void PutRef(Data d, REF r) {
  REF c = Canonicalize(d, r);
  // After a failed budget nothing is written, and the op stands in the code without its operand.
  // Capture throws such a recording away.
  if (CheckInc(d, 0)) PutImmutableRef(d, c);
}

// Each recorded mask begins here. It brings the code's state up to date, either with one SetState
// that refers to the whole record or with up to three small ops.
void PutMaskStart(Data d) {
  RecordedState c = d->current;
  RecordedStateRep &e = d->emitted;
  INT weight = 0;
  if (c->colour != e.colour) weight += 1;
  // The weight of 99 forces a SetState, since this procedure writes no smaller op for
  // transformations or clips. MemSetColor stores a canonical copy, so setting a colour again under
  // an equal transformation does not count as a change.
  if (c->viewToDevice != e.viewToDevice) weight += 99;
  if (c->priority != e.priority) weight += 1;
  if (c->halftone != e.halftone) weight += 3;
  if (c->clipperToDevice != e.clipperToDevice) weight += 99;
  if (c->clientClipper != e.clientClipper) weight += 99;
  // Colour and priority together weigh 2 and are written as two small ops; colour and halftone
  // weigh 4 and go out as a SetState.
  if (weight > 3) {
    PutOp(d, opSetState);
    PutImmutableRef(d, c);
    // Forgets where characters were expected, so that the next character mask is likely to write
    // its point afresh.
    d->expectedS = d->expectedF = kUnknown;
    e = *c;
    // The record just written now belongs to the icicle. Later changes must go into a new copy, or
    // they would alter the state that has already been recorded.
    RecordedState n = ZM::New<RecordedStateRep>();
    *n = *c;
    d->current = n;
    return;
  }
  // Each small op also updates emitted, so that the next mask in the same state writes nothing
  // here.
  if (c->colour != e.colour) {
    PutOp(d, opSetColor);
    PutImmutableRef(d, c->colour);
    e.colour = c->colour;
  }
  if (c->priority != e.priority) {
    PutOp(d, opSetPriority);
    PutInt(d, c->priority ? 1 : 0);
    e.priority = c->priority;
  }
  if (c->halftone != e.halftone) {
    PutOp(d, opSetHalftoneProperties);
    PutImmutableRef(d, c->halftone);
    e.halftone = c->halftone;
  }
}

// ---- the recorder's device and works procedures ----

void MemSetColor(Device dev, REF color, Transformation viewToDevice) {
  // Only notes the colour; a colour replaced before anything is masked costs no code, though its
  // copy may be charged.
  Data d = DataOf(dev);
  // The canonical copy: 12 words the first time a transformation is seen.
  auto copy = static_cast<Transformation>(Canonicalize(d, viewToDevice));
  // Separates a NIL transformation from a failed budget. In the second case the current state
  // stays as it was.
  if (!CheckInc(d, 0)) return;
  // A sampled colour's pixels belong to the image being painted: the
  // canonical form is a copy.
  REF colour = Canonicalize(d, color);
  if (!CheckInc(d, 0)) return;
  d->current->colour = colour;
  d->current->viewToDevice = copy;
  dev->state->flags = ImagerDevice::boxesAnyOrder;
}
void MemSetPriority(Device dev, BOOL priority) { DataOf(dev)->current->priority = priority; }
void MemSetHalftoneProperties(Device dev, REF properties) {
  Data d = DataOf(dev);
  // A halftone object of a kind that Canonicalize does not copy is kept as it is.
  d->current->halftone = Canonicalize(d, properties);
}

// Writes the op, its bounds and then one code per box, ending with opEnd. Boxes one scan line high
// that follow each other get short codes relative to the last one, which DecodeBoxes turns back.
void MemMaskBoxes(Device dev, SFBox bounds, BoxGenerator boxes) {
  Data d = DataOf(dev);
  PutMaskStart(d);
  PutOp(d, opMaskBoxes);
  PutInt(d, bounds.min.s);
  PutInt(d, bounds.min.f);
  PutInt(d, bounds.max.s);
  PutInt(d, bounds.max.f);
  // Both sides start these four numbers from the bounds' corner and change them alike. If one side
  // is altered without the other, later boxes come out displaced.
  INT lastSMin = bounds.min.s, lastSMax = bounds.min.s + 1, lastFMin = bounds.min.f, lastFEnd = bounds.min.f;
  boxes([&](SFBox b) {
    // The relative codes are used only while f lies from 0 to 65535; other boxes are written out
    // in full.
    if (b.min.f >= 0 && b.max.f <= 65535) {
      // Same scan lines as the last box: written as the gap from its end and the length. With
      // bounds starting at (2, 3), a first box from (2, 3) to (3, 10) becomes RunOn2 0 7.
      if (b.min.s == lastSMin && b.max.s == lastSMax) {
        const INT gap = b.min.f - lastFEnd, length = b.max.f - b.min.f;
        lastFEnd = b.max.f;
        if (gap >= 0 && gap <= 255 && length >= 0 && length <= 255) {
          PutOp(d, opRunOn2);
          PutByte(d, uint8_t(gap));
          PutByte(d, uint8_t(length));
        } else {
          PutOp(d, opRunOn);
          PutInt(d, gap);
          PutInt(d, length);
        }
        return;
      }
      // One line high and on the line just after: the offset counts from the f at which the last
      // line began, not from where its last box ended. After the box from (2, 3) to (3, 10), one
      // from (3, 5) to (4, 9) becomes Run2 2 4.
      if (b.min.s == lastSMax && b.max.s == lastSMax + 1) {
        const INT offset = b.min.f - lastFMin, length = b.max.f - b.min.f;
        if (offset >= 0 && offset <= 255 && length >= 0 && length <= 255) {
          PutOp(d, opRun2);
          PutByte(d, uint8_t(offset));
          PutByte(d, uint8_t(length));
        } else {
          PutOp(d, opRun);
          PutInt(d, offset);
          PutInt(d, length);
        }
        lastSMin = lastSMax;
        lastSMax = lastSMax + 1;
        lastFMin = b.min.f;
        lastFEnd = b.max.f;
        return;
      }
    }
    // Any other box is written as its four bounds, which also become the new starting point.
    PutOp(d, opBox);
    PutInt(d, b.min.s);
    PutInt(d, b.min.f);
    PutInt(d, b.max.s);
    PutInt(d, b.max.f);
    lastSMin = b.min.s;
    lastSMax = b.max.s;
    // The end is set to the box's beginning, and DecodeBoxes does the same. After a box from (10,
    // 20) to (12, 30), one from (10, 40) to (12, 45) is therefore written with gap 20, not 10.
    lastFMin = lastFEnd = b.min.f;
  });
  PutOp(d, opEnd);
}

void MemWorksMaskBitmap(Device dev, ImagerSample::SampleMap bitmap, Transformation bitmapToDevice) {
  Data d = DataOf(dev);
  // The state must come before the op, because a replay paints with the state it has reached. The
  // operands of each op below are written in the order in which IciclePlay reads them.
  PutMaskStart(d);
  PutOp(d, opMaskBitmap);
  PutRef(d, bitmap);
  PutRef(d, bitmapToDevice);
}

void MemWorksMaskPixelArray(Device dev, ImagerPixelArray::PixelArray pixelArray, Transformation clientToDevice) {
  Data d = DataOf(dev);
  PutMaskStart(d);
  PutOp(d, opMaskPixelArray);
  PutRef(d, pixelArray);
  PutRef(d, clientToDevice);
}

void MemWorksMaskVector(Device dev, VEC p1, VEC p2, Transformation pointsToDevice, INT end, ImagerPen::Pen pen) {
  // A zero-length vector with end style -1 is the standard procedure's
  // case; what it masks comes back as boxes.
  if (end == -1 && p1.x == p2.x && p1.y == p2.y)
    return ImagerDeviceWorks::StandardMaskVector(dev, p1, p2, pointsToDevice, end, pen);
  Data d = DataOf(dev);
  PutMaskStart(d);
  PutOp(d, opMaskVector);
  // The points stay in their own space; the recorded transformation takes them to the device at
  // replay, together with the offset.
  PutReal(d, p1.x);
  PutReal(d, p1.y);
  PutReal(d, p2.x);
  PutReal(d, p2.y);
  PutRef(d, pointsToDevice);
  PutInt(d, end);
  PutRef(d, pen);
}

// A cached character mask at the fixed point cp: the point is written only
// when it is not where the last mask's escapement left it (op 22), nor that
// plus the last step again (op 21).
BOOL MemWorksMaskCharMask(Device dev, MC::CharMask mask, ImagerDevice::CP cp) {
  if (dev->clipper == nullptr || dev->clipper->clipMask == nullptr) return true;  // nothing visible
  // FALSE tells the caller that the mask was not taken here. A mask not yet made goes to the
  // standard procedure instead, with nothing written at this point.
  if (!cp->scaledValid || mask == nullptr || mask->representation == MC::uncached) return false;
  if (mask->representation == MC::notYetMade) return ImagerDeviceWorks::StandardMaskCharMask(dev, mask, cp);
  Data d = DataOf(dev);
  PutMaskStart(d);
  const INT s = cp->scaledX, f = cp->scaledY;
  // How far the point lies from where the last mask's escapement left it. The unsigned subtraction
  // wraps instead of overflowing.
  INT ds = INT(uint32_t(s) - uint32_t(d->expectedS)), df = INT(uint32_t(f) - uint32_t(d->expectedF));
  uint8_t op = opMaskCharMaskz;
  // Suppose a line of text has one extra pixel (65536) in f after each character. The first gap
  // writes SetCPf 65536 and MaskCharMask; the next gaps equal the last step and need only
  // MaskCharMaska. A character exactly where it is expected takes MaskCharMaskz.
  if (s != d->expectedS || f != d->expectedF) {
    op = opMaskCharMaska;
    if (ds != d->lastDs || df != d->lastDf) {
      if (s == d->expectedS) {
        PutOp(d, opSetCPf);
        PutInt(d, df);
      } else if (f == d->expectedF) {
        PutOp(d, opSetCPs);
        PutInt(d, ds);
      } else {
        PutOp(d, opSetCP);
        PutInt(d, s);
        PutInt(d, f);
        // After a full point the last step counts as zero, as it does in the replay's SetCP.
        ds = df = 0;
      }
      op = opMaskCharMask;
    }
  }
  // The step must be remembered just as the replay will have it; a MaskCharMaskz leaves zero on
  // both sides.
  d->lastDs = ds;
  d->lastDf = df;
  PutOp(d, op);
  // The character mask itself is referred to, neither copied nor charged to the budget.
  PutImmutableRef(d, mask);
  // The replay advances its own point by the same escapement after each mask, which is what lets
  // the point be left out.
  d->expectedS = INT(uint32_t(s) + uint32_t(mask->escapementX));
  d->expectedF = INT(uint32_t(f) + uint32_t(mask->escapementY));
  return true;
}

// The items of list in front of the capture's base list (a new list of
// them); the whole list when base is not its tail (an initclip during the
// capture).
ClipList WithoutBase(Data d, ClipList list) {
  if (!d->relative || list == nullptr) return list;
  // The same input must give the same output object: PutMaskStart compares clip lists by pointer,
  // and a new copy at each call would force a whole SetState before each mask.
  if (list == d->strippedIn) return d->strippedOut;
  ClipList at = list;
  INT n = 0;
  while (at != nullptr && at != d->clipBase) {
    at = at->rest;
    n++;
  }
  ClipList out = list;
  // The items in front of the base are copied, because cutting the tail off in place would change
  // the caller's list. A list A, B, base gives new items A, B; a list that is the base itself
  // gives NIL, no clip of its own.
  if (at == d->clipBase) {
    ClipList head = nullptr, *tail = &head;
    for (ClipList i = list; i != d->clipBase; i = i->rest) {
      ClipList c = ZM::New<ImagerBackdoor::ClipperItemRep>();
      *c = *i;
      c->rest = nullptr;
      *tail = c;
      tail = &c->rest;
    }
    out = head;
  }
  d->strippedIn = list;
  d->strippedOut = out;
  return out;
}

// Notes the clip in the current state and also sets the device's own clipper, against which the
// standard works cut fills and strokes into boxes.
void MemWorksClip(Device dev, DeviceClipper *viewClipper, Transformation clipperToDevice, ClipList clientClipper) {
  Data d = DataOf(dev);
  clientClipper = WithoutBase(d, clientClipper);
  auto copy = static_cast<Transformation>(Canonicalize(d, clipperToDevice));
  // Returning here leaves the state and the clipper as they were; the recording is lost in any
  // case.
  if (!CheckInc(d, 0)) return;
  d->current->clipperToDevice = copy;
  d->current->clientClipper = clientClipper;
  // Capture sets bounded only after its own first Clip, so the capture's box is taken as it is and
  // just the clips made during the action are widened.
  if (d->bounded && viewClipper != nullptr) {
    const SFBox v = viewClipper->clipBox;
    const INT ds = dev->parm->sSize, df = dev->parm->fSize;
    // For a page of 40 by 70, a view box from (0, 0) to (40, 70) becomes (-40, -70) to (80, 140).
    const SFBox wide{{v.min.s - ds, v.min.f - df}, {v.max.s + ds, v.max.f + df}};
    // A new clipper, so that the caller's object is not changed.
    viewClipper = ZM::New<DeviceClipper>();
    viewClipper->clipBox = wide;
    viewClipper->clipMask = SF::Empty(wide) ? nullptr : IM::CreateFromBox(wide);
    dev->state->clipBox = wide;
  }
  if (!CheckInc(d, 0)) return;
  ImagerDeviceWorks::StandardClip(dev, viewClipper, copy, clientClipper);
  if (d->bounded && dev->clipper->clipMask != nullptr) {
    const SFBox b = dev->clipper->clipBox;
    // Once set, this stays for the rest of the capture, even if a later clip lies within the page
    // again.
    if (b.min.s < 0 || b.min.f < 0 || b.max.s > dev->parm->sSize || b.max.f > dev->parm->fSize) d->beyondPage = true;
  }
}

Data NewData() {
  Data d = ZM::New<MemoryDeviceDataRep>();
  d->out = NewBytes();
  d->tables = CreateTabs();
  d->owners = ZM::New<OwnersRep>();
  d->owners->counts = RefTab::Create(17, nullptr, nullptr);
  // The owners and the recorder refer to each other; each icicle from GetIcicle shares this one
  // owners record.
  d->owners->recorder = d;
  d->current = ZM::New<RecordedStateRep>();
  return d;
}

BOOL InState(const RecordedStateRep &s, REF r) {
  // Names the parts of a state that EachHeld hands out; the two must list the same fields, or a
  // copy still in use could be given back.
  return r == s.colour || r == s.viewToDevice || r == s.clipperToDevice;
}
// Whether the recording in progress refers to r: written, in a state
// record written, or in the current state.
BOOL HeldByRecording(Data d, REF r) {
  if (InState(*d->current, r) || RefTab::Fetch(d->tables->t[tabRefs], r).found) return true;
  // A state record in the table keeps its parts in use although they have no number of their own,
  // so each record is searched. Answering TRUE ends the search.
  return RefTab::Pairs(d->tables->t[tabRefs], [&](REF k, REF) {
    return ZM::IsType<RecordedStateRep>(k) && InState(*static_cast<RecordedState>(k), r);
  });
}

// The objects of an icicle that destroying it may give back, each once:
// its references and the transformations and colours of its state records.
void EachHeld(RefArray refs, Rope::ProcRef<void(REF)> action) {
  // The table of objects already seen keeps one that several states share from being counted more
  // than once for the same icicle.
  RefTab::Ref seen = RefTab::Create(17, nullptr, nullptr);
  auto once = [&](REF r) {
    if (r != nullptr && RefTab::Insert(seen, r, r)) action(r);
  };
  // Numbers begin at 1, so entry 0 is passed over.
  for (INT i = 1; i < refs->count; i++) {
    REF r = refs->items[i];
    if (ZM::IsType<RecordedStateRep>(r)) {
      auto *s = static_cast<RecordedState>(r);
      once(s->colour);
      once(s->viewToDevice);
      once(s->clipperToDevice);
    } else {
      once(r);
    }
  }
}

// ---- reading ----

struct Reader {
  // The read position lives in the icicle, not in the reader. Two readers on one icicle move each
  // other, so an icicle must not be played while another replay of it is running, and PlayAsBitmap
  // saves the position around its own reading.
  Icicle ice;
  IO::STREAM trace;
  uint8_t Byte() {
    if (ice->position >= ice->length) ZM_RaiseBoundsFault();  // the code ends without EndPage
    return ice->code[ice->position++];
  }
  int64_t Bytes(int n, bool sign) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | Byte();
    // Extends the sign of short numbers: the single byte 255 has bit 7 set and becomes -1. Four
    // bytes need no extension, and a shift by 32 would be undefined.
    if (sign && n < 4 && (v & (1u << (8 * n - 1)))) v |= ~0u << (8 * n);
    return sign ? int64_t(int32_t(v)) : int64_t(v);
  }
  // For a prefix already read. Any byte that is not an integer prefix is malformed code and raises
  // an error.
  INT IntAfter(uint8_t p) {
    INT n;
    switch (p) {
      case preInt1: n = INT(Bytes(1, true)); break;
      case preInt2: n = INT(Bytes(2, true)); break;
      case preInt3: n = INT(Bytes(3, true)); break;
      case preInt4: n = INT(Bytes(4, true)); break;
      default: ZM_RaiseUnnamedError();
    }
    if (trace != nullptr) PutG(trace, "%g ", IO::int_(n));
    return n;
  }
  INT Int() { return IntAfter(Byte()); }
  // Reads each form EncodeReal writes: 129 1 128 gives 384 / 256 = 1.5, and an integer prefix
  // gives a whole number.
  REAL Real() {
    const uint8_t p = Byte();
    REAL x;
    if (p == preReal2) {
      x = REAL(Bytes(2, true)) / 256.0f;
    } else if (p == preReal4) {
      const uint32_t bits = uint32_t(Bytes(4, false));
      std::memcpy(&x, &bits, 4);
    } else {
      IO::STREAM t = trace;
      // The trace is off while the integer is read, so the number is not printed twice.
      trace = nullptr;
      x = REAL(IntAfter(p));
      trace = t;
    }
    if (trace != nullptr) PutG(trace, "%g ", IO::real(x));
    return x;
  }
  REF RefAfter(uint8_t p) {
    int64_t n;
    switch (p) {
      case preRefNil:
        if (trace != nullptr) Put(trace, "NIL ");
        return nullptr;
      case preRef1: n = Bytes(1, false); break;
      case preRef2: n = Bytes(2, false); break;
      case preRef3: n = Bytes(3, false); break;
      default: ZM_RaiseUnnamedError();
    }
    // The number comes from the code and is checked against the array before use; a destroyed
    // icicle has no array and faults as well.
    if (ice->refs == nullptr || n >= ice->refs->count) ZM_RaiseBoundsFault();
    REF r = ice->refs->items[n];
    if (trace != nullptr) {
      PutG(trace, "ref[%g]=", IO::int_(INT(n)));
      PutG(trace, "%08xH ", IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(r))));
    }
    return r;
  }
  template <typename T>
  T *Ref() {
    // An object of another kind than the op expects raises a narrow fault; NIL passes and is left
    // to the caller.
    REF r = RefAfter(Byte());
    if (r != nullptr && !ZM::IsType<T>(r)) ZM_RaiseError(ZM_NarrowFault, nullptr);
    return static_cast<T *>(r);
  }
  // The same, NIL refused: the op has no use for it.
  template <typename T>
  T *Some() {
    T *r = Ref<T>();
    if (r == nullptr) ZM_RaiseUnnamedError();
    return r;
  }
  REF AnyRef() { return RefAfter(Byte()); }
  // A REAL a device can take: a non-finite one is malformed code.
  REAL FiniteReal() {
    const REAL x = Real();
    if (!std::isfinite(x)) ZM_RaiseUnnamedError();
    return x;
  }
};

// The copy has its own polygon, so what is done to its mask does not touch the original. NIL gives
// a new clipper with no mask.
DeviceClipper *CopyClipper(DeviceClipper *c) {
  DeviceClipper *n = ZM::New<DeviceClipper>();
  if (c != nullptr) {
    n->clipBox = c->clipBox;
    n->clipMask = IM::Copy(c->clipMask);
  }
  return n;
}

// Gives back the sample maps of a pixel array that holds its own pixel map.
void ReleasePixelArray(ImagerPixelArray::PixelArray pa) {
  // Immutable arrays are left alone: Canonicalize records them without copying, so they may be the
  // caller's own.
  if (pa == nullptr || pa->immutable) return;
  REF v = Atom::GetPropFromList(pa->propList, pixelMapAtom);
  if (!ZM::IsType<ImagerPixel::PixelMapRep>(v)) return;
  auto *pm = static_cast<ImagerPixel::PixelMap>(v);
  if (IO::STREAM t = TraceFor(debugReleasePixelArray)) {
    IO::PutF(t, Rope::FromCString("ReleasePixelArray %g, %gx%g"), IO::int_(WordsForRef(pa)), IO::int_(pa->sSize),
             IO::int_(pa->fSize));
    if (REF id = Atom::GetPropFromList(pa->propList, imageIdAtom); ZM::IsType<INT>(id))
      PutG(t, ", id %g", IO::int_(*static_cast<INT *>(id)));
    Put(t, "\n");
  }
  for (INT i = 0; i < pm->samplesPerPixel; i++) {
    ImagerSample::SampleMap m = pm->layers[i];
    if (m == nullptr) continue;
    // The layer is cleared before its map is given back, so a second release of the same array
    // finds nothing to give back twice.
    pm->layers[i] = nullptr;
    ImagerSample::ReleaseScratchMap(m);
  }
}

// Gives back what r holds, by its kind.
void Release(REF r) {
  // Chooses by type. Objects of other kinds, such as op-constant colours, pens and character
  // masks, own nothing to be given back here.
  if (ZM::IsType<IM::PolygonRep>(r)) {
    IM::Destroy(static_cast<IM::Polygon>(r));
  } else if (ZM::IsType<TransformationRep>(r)) {
    IT::Destroy(static_cast<Transformation>(r));
  } else if (ZM::IsType<PixelArrayRep>(r)) {
    ReleasePixelArray(static_cast<ImagerPixelArray::PixelArray>(r));
  } else if (ZM::IsType<SampledColorRep>(r) || ZM::IsType<SampledBlackRep>(r)) {
    ImagerPixelArray::PixelArray pa =
        ZM::IsType<SampledColorRep>(r) ? static_cast<SampledColorRep *>(r)->pa : static_cast<SampledBlackRep *>(r)->pa;
    Transformation &um =
        ZM::IsType<SampledColorRep>(r) ? static_cast<SampledColorRep *>(r)->um : static_cast<SampledBlackRep *>(r)->um;
    // With an immutable pixel array the colour was recorded uncopied, so its transformation is not
    // this module's to destroy either.
    if (pa == nullptr || pa->immutable) return;
    if (um != nullptr) IT::Destroy(um);
    // Cleared in the colour so that the destroyed transformation cannot be reached or destroyed
    // again.
    um = nullptr;
    ReleasePixelArray(pa);
  } else if (ZM::IsType<SampleMapRep>(r)) {
    auto *m = static_cast<ImagerSample::SampleMap>(r);
    if (!m->immutable) ImagerSample::ReleaseScratchMap(m);
  }
}

// Takes r out of the table of its kind.
void ForgetCanonical(CanonTables tables, REF r) {
  // Must run before Release: the lookup hashes and compares contents, which Release gives away.
  int table = -1;
  if (ZM::IsType<TransformationRep>(r)) table = tabTransformations;
  else if (ZM::IsType<DeviceClipper>(r)) table = tabClippers;
  else if (ZM::IsType<IM::PolygonRep>(r)) table = tabPolygons;
  else if (ZM::IsType<OpConstantColorRep>(r)) table = tabColors;
  else if (ZM::IsType<SampledColorRep>(r) || ZM::IsType<SampledBlackRep>(r) || ZM::IsType<PixelArrayRep>(r) ||
           ZM::IsType<SampleMapRep>(r))
    table = tabImages;
  // Kinds kept in no table, such as pens and state records.
  if (table < 0) return;
  // Only the copy itself: an equal object that is not it stays.
  if (auto [found, v] = RefTab::Fetch(tables->t[table], r); found && v == r) (void)RefTab::Delete(tables->t[table], r);
}

}  // namespace

void PutIntTo(std::string &out, INT n) {
  EncodeInt([&](uint8_t c) { out.push_back(char(c)); }, n);
}
void PutRealTo(std::string &out, REAL x) {
  EncodeReal([&](uint8_t c) { out.push_back(char(c)); }, x);
}

// The geometry and the other parameters come from p, but the class is the recorder's. Since
// memWorks keeps the standard procedures for shapes, those arrive as MaskBoxes.
Device Create(ImagerDevice::DeviceParm p) {
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(memClass, p->sSize, p->fSize, p->scanMode, p->surfaceUnitsPerInch,
                                   p->surfaceUnitsPerPixel, p->fontCache, p->parameters, p->propList);
  Device d = ImagerDevice::MakeDevice(memClass, parm, nullptr, NewData());
  d->works = memWorks;
  return d;
}

REF Canonical(Device recorder, REF r) { return Canonicalize(DataOf(recorder), r); }

// Until this is called the limit is 0, so the first object charged or the fourth byte of code
// breaks the budget.
void SetWordLimit(Device recorder, INT maxWords) { DataOf(recorder)->mw = maxWords; }

Icicle GetIcicle(Device dev) {
  Data d = DataOf(dev);
  // Brings cw up to date with the code written since the last charge, before it enters the
  // icicle's size.
  CheckInc(d, 0);
  Icicle ice = ZM::New<IcicleRep>();
  ice->words = d->cw + d->rw;
  ice->scratch = ZM::New<ImagerSample::RawBitmapRep>();
  // One entry more than there are objects, because numbers start at 1.
  RefArray refs = static_cast<RefArray>(
      ZM_NewObject(sizeof(RefArrayRep) + sizeof(REF) * size_t(d->count + 1), ZM::TypeOf<RefArrayRep>()));
  refs->count = d->count + 1;
  // Turns the table round, from object to number into number to object. Answering FALSE goes on to
  // the next pair.
  RefTab::Pairs(d->tables->t[tabRefs], [&](REF k, REF v) {
    refs->items[*static_cast<INT *>(v)] = k;
    return false;
  });
  // Emptied only after the references have been taken out. The canonical tables are kept for the
  // next icicle.
  RefTab::Erase(d->tables->t[tabRefs]);
  PutOp(d, opEndPage);
  ice->refs = refs;
  ice->owners = d->owners;
  // Counts this icicle as a holder of each of its objects; IcicleDestroy takes the same objects
  // off again.
  EachHeld(refs, [&](REF r) {
    RefTab::Update(d->owners->counts, r, [&](BOOL found, REF v) {
      INT *n = found ? static_cast<INT *>(v) : ZM::New<INT>();
      ++*n;
      return RefTab::UpdateResult{RefTab::UpdateOperation::store, n};
    });
  });
  // The buffer is handed over uncopied; the recorder gets a new one below, so later recording
  // cannot write into this icicle.
  ice->code = d->out->bytes;
  ice->length = d->out->length;
  d->expectedS = d->expectedF = kUnknown;
  d->current = ZM::New<RecordedStateRep>();
  // The next icicle starts from nothing emitted, so that its first mask
  // writes the whole state it is drawn in.
  d->emitted = RecordedStateRep{};
  // The next page starts with an empty clipper, so character masks are left out until a Clip has
  // been given.
  dev->clipper = ZM::New<DeviceClipper>();
  dev->clipTransformation = nullptr;
  dev->clipList = nullptr;
  dev->state->flags = ImagerDevice::boxesAnyOrder;
  dev->state->clipBox = {{0, 0}, {dev->parm->sSize, dev->parm->fSize}};
  d->out = NewBytes();
  d->count = 0;
  // Copies that earlier icicles have paid for are found in the tables and are not charged again,
  // so a later icicle's word count leaves them out.
  d->cw = d->rw = 0;
  return ice;
}

Icicle Capture(Device device, Transformation m, ImagerTransformation::Rectangle box, INT maxWords,
               Rope::ProcRef<void()> action) {
  return Capture(device, m, box, maxWords, false, nullptr, action);
}

Icicle Capture(Device device, Transformation m, ImagerTransformation::Rectangle box, INT maxWords, BOOL relative,
               ClipList base, Rope::ProcRef<void()> action) {
  // The box is taken to device space and grown by a pixel on each side before rounding outward: x
  // = 10.5 with w = 4.2 gives 9 to 16.
  const ImagerTransformation::Rectangle r = IT::TransformRectangle(m, box);
  // Held within 2 to the 30th either way, so that adding a page size or an offset later stays
  // within an INT.
  auto lo = [](double v) { return INT(std::max(-1073741824.0, std::min(1073741824.0, std::floor(v)))); };
  auto hi = [](double v) { return INT(std::max(-1073741824.0, std::min(1073741824.0, std::ceil(v)))); };
  const SFBox bounds{{lo(double(r.x) - 1), lo(double(r.y) - 1)}, {hi(double(r.x) + r.w + 1), hi(double(r.y) + r.h + 1)}};
  // The record itself is saved and later put back, so whoever holds this device pointer draws into
  // the recorder during the action without knowing it. The cleanup also runs when the action
  // raises an error.
  const ImagerDevice::DeviceRep saved = *device;
  ZM::Cleanup back([&] { *device = saved; });
  Device rec = Create(device->parm);
  *device = *rec;
  Data d = DataOf(device);
  d->mw = maxWords;
  d->trace = TraceFor(forcePutOpDebug);
  if (d->trace != nullptr) {
    Put(d->trace, "Capture, bounds: ");
    PS2Debug::PutDeviceBox(d->trace, bounds);
  }
  {
    const INT ss = device->parm->sSize, fs = device->parm->fSize;
    // For a page of 40 by 70 this is -40 to 80 in s and -70 to 140 in f, the same widening that
    // MemWorksClip gives later clips.
    device->state->clipBox = {{-ss, -fs}, {2 * ss, 2 * fs}};
  }

  DeviceClipper *view = ZM::New<DeviceClipper>();
  view->clipBox = bounds;
  view->clipMask = SF::Empty(bounds) ? nullptr : IM::CreateFromBox(bounds);
  // Must come before bounded is set, or the capture's own box would be widened and could mark the
  // capture as going beyond the page.
  device->works->Clip(device, view, m, nullptr);
  if (d->trace != nullptr) {
    Put(d->trace, "\n  clipBox: ");
    PS2Debug::PutDeviceBox(d->trace, device->clipper->clipBox);
    PutG(d->trace, ", clipMask: %g boxes", IO::int_(IM::CountBoxes(device->clipper->clipMask)));
    Put(d->trace, "\n  clipperToDevice: ");
    PS2Debug::PutTransformation(d->trace, device->clipTransformation);
    PS2Debug::PutClipList(d->trace, device->clipList);
    Put(d->trace, "\n  ops: ");
  }
  d->bounded = true;
  d->beyondPage = false;
  d->relative = relative;
  d->clipBase = base;
  action();
  Icicle ice = nullptr;
  // Either failure gives NIL: a broken budget, which sticks once it has happened, or a clip that
  // reached beyond the page.
  if (CheckInc(d, 0) && !d->beyondPage) {
    ice = GetIcicle(device);
    ice->owners = nullptr;  // the recorder ends here: nothing is shared
  } else {
    // Lets go of the copies and references of the recording that is being dropped.
    for (RefTab::Ref t : d->tables->t) RefTab::Erase(t);
  }
  if (d->trace != nullptr) Put(d->trace, "\n");
  return ice;
}

INT IcicleWords(Icicle icicle) {
  // A negative count raises an arithmetic fault instead of being answered as a size.
  if (icicle->words < 0) ZM_RaiseArithmeticFault();
  return icicle->words;
}

void SetPageDebug(Icicle icicle, IO::STREAM stream) { icicle->debug = stream; }

namespace {

// A run of MaskBoxes ops of an icicle painted at least once, in code order
// from the icicle's maps: where its code lies (from the first op's byte to
// the last one's End), the box its boxes cover and, from its second play on,
// their one-bit map (both in the code's coordinates).
struct MaskBitmapEntryRep {
  // Byte positions in the code, with end exclusive. The entries of an icicle are kept in order of
  // start, so a replay walks them once with one cursor.
  INT start, end;
  SFBox box;
  // NIL until the run is met again; a run played once costs no map.
  ImagerSample::SampleMap map;
  MaskBitmapEntryRep *next;
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.MaskBitmapEntryRep";
};

// The boxes of one MaskBoxes op from the reader's position to its End, in
// device coordinates (the code's plus offset); first is the op's bounds
// corner the run codes start from.
void DecodeBoxes(Reader &rd, SFVec first, SFVec offset, Rope::ProcRef<void(SFBox)> action) {
  // Mirrors the bookkeeping of MemMaskBoxes. first already has the offset in it, so the relative
  // codes need none added; only a Box's absolute bounds do.
  INT lastSMin = first.s, lastSMax = first.s + 1, lastFMin = first.f, lastFEnd = first.f;
  for (;;) {
    const uint8_t bop = rd.Byte();
    if (rd.trace != nullptr) PutG(rd.trace, "%g ", IO::card(bop));
    if (bop == opEnd) return;
    ImagerSys::PollWork(1);
    if (bop == opBox) {
      // Each number is read in a declaration of its own, which fixes the order. Read as arguments
      // of one call, they could come out of order.
      const INT s0 = rd.Int() + offset.s, f0 = rd.Int() + offset.f, s1 = rd.Int() + offset.s, f1 = rd.Int() + offset.f;
      action({{s0, f0}, {s1, f1}});
      lastSMin = s0;
      lastSMax = s1;
      // As in the recorder, the end starts again at the box's beginning, not at its far side.
      lastFMin = lastFEnd = f0;
    } else if (bop == opRunOn || bop == opRunOn2) {
      const INT gap = bop == opRunOn ? rd.Int() : rd.Byte();
      const INT len = bop == opRunOn ? rd.Int() : rd.Byte();
      // With first at (2, 3), the codes RunOn2 0 7 give the box from (2, 3) to (3, 10).
      action({{lastSMin, lastFEnd + gap}, {lastSMax, lastFEnd + gap + len}});
      lastFEnd += gap + len;
    } else if (bop == opRun || bop == opRun2) {
      const INT off = bop == opRun ? rd.Int() : rd.Byte();
      const INT len = bop == opRun ? rd.Int() : rd.Byte();
      // Continuing from there, Run2 2 4 gives the box from (3, 5) to (4, 9): the next line, with
      // the offset counted from f 3.
      action({{lastSMax, lastFMin + off}, {lastSMax + 1, lastFMin + off + len}});
      lastFMin += off;
      lastFEnd = lastFMin + len;
      lastSMin = lastSMax;
      lastSMax += 1;
    } else {
      ZM_RaiseUnnamedError();
    }
  }
}

// An inside-out box to start a union from: the first box joined to it gives that box itself.
constexpr SFBox kNoBox{{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};

// A one-bit map of a run's boxes pays when it takes no more words than
// twice the run's code: dense masks (strokes of many short pieces, text),
// never a few boxes over a wide area, so the maps of an icicle stay within
// twice the words its cost counts.
BOOL WorthABitmap(SFBox box, INT codeBytes) {
  if (SF::Empty(box)) return false;
  // A box of 10 lines by 70 takes 30 words. With 60 bytes of code the limit is 2 * 63 / 4 = 31 and
  // the map is made; with 56 bytes it is 29 and the run stays boxes.
  const int64_t words = int64_t(SF::SizeS(box)) * ((int64_t(SF::SizeF(box)) + 31) / 32);
  return words <= 2 * (int64_t(codeBytes) + 3) / 4;
}

void Insert(Icicle ice, MaskBitmapEntryRep *n) {
  // maps holds the head of the list as a plain REF. The entry goes in by its start, the order on
  // which the cursor in IciclePlay relies.
  MaskBitmapEntryRep **at = reinterpret_cast<MaskBitmapEntryRep **>(&ice->maps);
  while (*at != nullptr && (*at)->start < n->start) at = &(*at)->next;
  n->next = *at;
  *at = n;
}

// Paints the run of entry from its one-bit map (made at its second play) as
// the standard MaskBoxes would paint its boxes: on a device that takes
// masks in its current colour as bitmaps, through the current clip.  FALSE
// leaves the run to the boxes.
BOOL PlayAsBitmap(Icicle ice, MaskBitmapEntryRep *entry, Device device, SFVec offset) {
  if ((device->state->flags & ImagerDevice::useMaskBitmap) == 0 || !device->klass->MaskBitmap ||
      !(device->works->MaskBoxes == ImagerDevice::DefaultWorks()->MaskBoxes))
    return false;
  // Made once, in the code's own coordinates, so that one map serves a replay at any offset.
  if (entry->map == nullptr) {
    ImagerSample::SampleMap map = ImagerSample::NewSampleMap(entry->box, 1);
    ImagerSample::Clear(map);
    // This reader moves the icicle's position, which the replay still needs; it is put back once
    // the map is finished.
    const INT saved = ice->position;
    Reader rd{ice, nullptr};
    ice->position = entry->start;
    ImagerSample::FillBoxes(map, [&](BoxAction action) {
      // Walks the ops of the run from start to end; another op inside it would mean that the entry
      // does not fit the code.
      while (ice->position < entry->end) {
        if (rd.Byte() != opMaskBoxes) ZM_RaiseUnnamedError();
        const INT s0 = rd.Int(), f0 = rd.Int();
        // The far corner of the op's bounds is read only to get past it.
        rd.Int();
        rd.Int();
        DecodeBoxes(rd, {s0, f0}, {0, 0}, action);
      }
    }, 1);
    if (ice->position != entry->end) ZM_RaiseUnnamedError();
    ice->position = saved;
    // Stored only when complete, so an error while decoding leaves no half-filled map behind.
    entry->map = map;
  }
  const ImagerManhattan::Polygon mask = device->clipper->clipMask;
  // Nothing is visible. TRUE still counts the run as painted, and the caller skips its code.
  if (mask == nullptr) return true;
  // The run's box at this offset, cut to the clip; the generator below then gives the parts of it
  // that lie within the clip's mask.
  const SFBox visible = SF::Intersect(SF::Displace(entry->box, offset), device->clipper->clipBox);
  if (SF::Empty(visible)) return true;
  auto boxes = [&](BoxAction action) { ImagerManhattan::ClipBoxToMask(visible, mask, action); };
  device->klass->MaskBitmap(device, entry->map, offset, visible, BoxGenerator(boxes));
  return true;
}

// A character mask at the replay's point: straight to the device as one raw
// bitmap when it lies inside the first box of the clip, else through the
// device's works.
void PlayCharMask(Icicle ice, Device device, MC::CharMask mask, ImagerState::CPRep &cp) {
  DeviceClipper *clipper = device->clipper;
  if ((device->state->flags & ImagerDevice::useRawBitmaps) != 0 && mask->representation == MC::raster &&
      clipper != nullptr && clipper->clipMask != nullptr && device->klass->MaskRawBitmaps) {
    // The point is in 16-bit fixed point and is rounded to the nearest pixel: 1.5 (0x18000) plus
    // 0x8000, shifted right by 16, gives 2.
    const INT rs = INT(uint32_t(cp.scaledX) + 0x8000u) >> 16, rf = INT(uint32_t(cp.scaledY) + 0x8000u) >> 16;
    const SFBox placed = SF::Displace(mask->box, {rs, rf});
    // Raw bitmaps are sent with no clip beside them, so the whole mask must lie within one box of
    // the clip.
    if (!SF::Empty(placed) && SF::Inside(placed, clipper->clipMask->box)) {
      auto *raw = static_cast<ImagerSample::RawBitmapRep *>(ice->scratch);
      raw->box = placed;
      // Lines are rounded up to whole 32-bit words, so a mask 10 pixels wide takes 32 bits a line.
      raw->bitsPerLine = (placed.max.f - placed.min.f + 31) & ~31;
      raw->base = mask->data;
      raw->ref = mask;
      raw->next = nullptr;
      device->klass->MaskRawBitmaps(device, raw);
      // The descriptor belongs to the icicle and is used again for the next mask; clearing it
      // keeps it from referring to this one any longer.
      raw->ref = nullptr;
      raw->base = nullptr;
      return;
    }
  }
  // A device that does not take the mask is an error here, since there is no other way left to
  // paint it.
  if (!device->works->MaskCharMask(device, mask, &cp)) ZM_RaiseUnnamedError();
}

}  // namespace

// Reads the code once from the start, keeps the state it has reached in played, and sends the
// device what changes. The offset goes into the transformations, the boxes and the absolute points
// of characters.
void IciclePlay(Icicle ice, Device device, SFVec offset) {
  if (ice->refs == nullptr) ZM_RaiseUnnamedError();  // destroyed
  if (*forcePlayDebug)
    if (IO::STREAM t = PS2Debug::StdOutStream()) ice->debug = t;
  IO::STREAM trace = ZM::IsType<IO::StreamRep>(ice->debug) ? static_cast<IO::STREAM>(ice->debug) : nullptr;
  Reader rd{ice, trace};
  ice->position = 0;
  if (ice->scratch == nullptr) ice->scratch = ZM::New<ImagerSample::RawBitmapRep>();
  const BOOL translated = offset.s != 0 || offset.f != 0;
  const VEC move{REAL(offset.s), REAL(offset.f)};
  // Without an offset the recorded transformation is passed on itself and nothing is allocated.
  auto Moved = [&](Transformation t) { return t != nullptr && translated ? IT::PostTranslate(t, move) : t; };
  // The same, printed after label with a trace.
  auto MovedAs = [&](Transformation t, const char *label) {
    Transformation m = Moved(t);
    if (trace != nullptr) {
      Put(trace, label);
      PS2Debug::PutTransformation(trace, m);
    }
    return m;
  };
  if (trace != nullptr) {
    PutG(trace, "IciclePlay %x", IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(ice))));
    IO::PutF(trace, Rope::FromCString(", %g words, %g code bytes, %g refs"), IO::int_(ice->words),
             IO::int_(ice->length), IO::int_(ice->refs->count));
    IO::PutF(trace, Rope::FromCString(", [s:%g, f:%g]"), IO::int_(offset.s), IO::int_(offset.f));
  }
  // Starts with nothing set, so the first SetState sends whatever it holds that is not NIL or
  // FALSE.
  RecordedStateRep played{};
  // The clip in force when the replay begins. Each recorded clip is laid over a copy of this one,
  // not over the clip before it, so clips do not pile up.
  DeviceClipper *view = device != nullptr ? CopyClipper(device->clipper) : nullptr;
  auto Clip = [&](Transformation t, REF list) {
    device->works->Clip(device, CopyClipper(view), MovedAs(t, "\n    clipperToDevice: "), static_cast<ClipList>(list));
  };
  // The current point of characters, fixed at (0, 0), and the last step.
  ImagerState::CPRep cp{};
  cp.scaledValid = true;
  INT lastDs = 0, lastDf = 0;
  // Runs of MaskBoxes ops that follow each other (one state, one clip) met
  // for the first time are gathered in open; those worth a one-bit map join
  // the icicle's maps as they end, to be painted from the map the next time.
  MaskBitmapEntryRep *cursor = static_cast<MaskBitmapEntryRep *>(ice->maps);
  MaskBitmapEntryRep *open = nullptr;
  auto close = [&] {
    // A run not worth a map is dropped and will be gathered again at the next play.
    if (open != nullptr && WorthABitmap(open->box, open->end - open->start)) Insert(ice, open);
    open = nullptr;
  };
  for (;;) {
    ImagerSys::PollWork(1);
    const uint8_t op = rd.Byte();
    if (trace != nullptr) {
      PutG(trace, "\n  %g ", IO::card(op));
      PutOpName(trace, op);
      Put(trace, " ");
    }
    switch (op) {
      case opSetState: {
        RecordedState s = rd.Ref<RecordedStateRep>();
        if (s == nullptr) ZM_RaiseUnnamedError();
        if (device != nullptr) {
          BOOL halftoneSent = false;
          // Priority and halftone slots may be missing from a device's class; the recorded value
          // is then just remembered.
          if (s->priority != played.priority && device->klass->SetPriority) device->klass->SetPriority(device, s->priority);
          if (s->halftone != played.halftone) {
            if (device->klass->SetHalftoneProperties) device->klass->SetHalftoneProperties(device, s->halftone);
            // A halftone change sends the colour again, even when the colour itself is the same.
            halftoneSent = true;
          }
          if (s->colour != nullptr &&
              (halftoneSent || s->colour != played.colour || s->viewToDevice != played.viewToDevice)) {
            if (trace != nullptr) PutColor(trace, s->colour);
            device->klass->SetColor(device, s->colour, Moved(s->viewToDevice));
          }
          if (s->clipperToDevice != played.clipperToDevice || s->clientClipper != played.clientClipper) {
            if (trace != nullptr) {
              Put(trace, "\n    viewToDevice: ");
              PS2Debug::PutTransformation(trace, s->viewToDevice);
            }
            Clip(s->clipperToDevice, s->clientClipper);
          }
        }
        // Remembered with a NIL device too, so that later ops are read the same way whether or not
        // anything is drawn.
        played = *s;
        break;
      }
      case opSetColor: {
        REF c = rd.AnyRef();
        if (c != nullptr && !ZM::IsType<OpConstantColorRep>(c) && !ZM::IsType<ImagerColor::SpecialColorRep>(c) && !ZM::IsType<SampledColorRep>(c) &&
            !ZM::IsType<SampledBlackRep>(c))
          ZM_RaiseError(ZM_NarrowFault, nullptr);
        if (device != nullptr && c != nullptr) {
          if (trace != nullptr) PutColor(trace, c);
          // A colour written alone comes without a transformation; the recorder does this only
          // while the one in force is still right.
          device->klass->SetColor(device, c, Moved(played.viewToDevice));
        }
        played.colour = c;
        break;
      }
      case opSetPriority: {
        const INT p = rd.Int();
        // The recorder writes just 0 or 1; anything else raises a bounds fault.
        if (p < 0 || p > 1) ZM_RaiseBoundsFault();
        if (device != nullptr && device->klass->SetPriority) device->klass->SetPriority(device, p == 1);
        played.priority = p == 1;
        break;
      }
      case opSetHalftoneProperties: {
        REF h = rd.AnyRef();
        if (device != nullptr && device->klass->SetHalftoneProperties) device->klass->SetHalftoneProperties(device, h);
        played.halftone = h;
        break;
      }
      case opMaskBoxes: {
        // The position of the op byte itself, by which the entries of the icicle's maps are known.
        const INT opPos = ice->position - 1;
        const INT a = rd.Int(), b = rd.Int(), c = rd.Int(), e = rd.Int();
        const SFBox bounds{{a + offset.s, b + offset.f}, {c + offset.s, e + offset.f}};
        const INT start = ice->position;
        INT end = start;
        // With no device the box codes are left where they are; the loop then reads them one by
        // one through the cases from opBox to opEnd, which still checks them.
        if (device == nullptr) break;
        while (cursor != nullptr && cursor->end <= opPos) cursor = cursor->next;
        // This op lies within a run that already has an entry. Only the run's first op can switch
        // to the map; if it was refused there, the later ops paint their boxes too.
        const BOOL known = cursor != nullptr && cursor->start <= opPos;
        if (known && cursor->start == opPos && PlayAsBitmap(ice, cursor, device, offset)) {
          // The map has painted the whole run, so reading goes on after the last op's End.
          ice->position = cursor->end;
          break;
        }
        SFBox used = kNoBox;
        INT count = 0;
        // The device's works may run the generator more than once or not at all. Each run
        // therefore goes back to the first box and gathers the box and the count from the
        // beginning.
        device->works->MaskBoxes(device, bounds, [&](BoxAction action) {
          ice->position = start;
          used = kNoBox;
          count = 0;
          DecodeBoxes(rd, bounds.min, offset, [&](SFBox box) {
            used = {SF::Min(used.min, box.min), SF::Max(used.max, box.max)};
            count++;
            action(box);
          });
          end = ice->position;
        });
        // If the generator never ran, end is still start and the box codes are passed over by the
        // cases below.
        if (ice->position < end) ice->position = end;
        if (known) break;
        // An op without boxes ends the run being gathered.
        if (count == 0) {
          close();
          break;
        }
        // The offset is taken off again, because an entry keeps its box in the code's coordinates.
        const SFBox raw{SF::Sub(used.min, offset), SF::Sub(used.max, offset)};
        // This op begins just where the last one ended, so nothing between them changed the state
        // or the clip and the run goes on. Any op in between makes opPos larger and starts a new
        // run.
        if (open != nullptr && open->end == opPos) {
          open->end = end;
          open->box = {SF::Min(open->box.min, raw.min), SF::Max(open->box.max, raw.max)};
        } else {
          close();
          open = ZM::New<MaskBitmapEntryRep>();
          open->start = opPos;
          open->end = end;
          open->box = raw;
        }
        break;
      }
      case opBox: rd.Int(); rd.Int(); rd.Int(); rd.Int(); break;
      case opRunOn: case opRun: rd.Int(); rd.Int(); break;
      case opRunOn2: case opRun2: {
        const uint8_t x = rd.Byte(), y = rd.Byte();
        if (trace != nullptr) IO::PutF(trace, Rope::FromCString("%g %g "), IO::card(x), IO::card(y));
        break;
      }
      case opEnd: break;
      case opEndPage:
        // The last run may still be open and must join the maps before the replay returns.
        close();
        if (trace != nullptr) Put(trace, "\n\n");
        return;
      case opClip: {
        Transformation t = rd.Ref<TransformationRep>();
        REF list = rd.AnyRef();
        // A list of another kind would be misread once it is cast for the device's Clip, so it
        // raises a narrow fault first.
        if (list != nullptr && !ZM::IsType<ImagerBackdoor::ClipperItemRep>(list)) ZM_RaiseError(ZM_NarrowFault, nullptr);
        if (device != nullptr) Clip(t, list);
        played.clipperToDevice = t;
        played.clientClipper = list;
        break;
      }
      case opMaskBitmap: {
        // The operands are read and checked before the device is tested, so a replay without a
        // device finds malformed code too.
        ImagerSample::SampleMap map = rd.Some<SampleMapRep>();
        Transformation t = rd.Some<TransformationRep>();
        if (device != nullptr) device->works->MaskBitmap(device, map, MovedAs(t, "\n    clientToDevice: "));
        break;
      }
      case opMaskPixelArray: {
        ImagerPixelArray::PixelArray pa = rd.Some<PixelArrayRep>();
        Transformation t = rd.Some<TransformationRep>();
        if (device != nullptr) device->works->MaskPixelArray(device, pa, MovedAs(t, "\n    clientToDevice: "));
        break;
      }
      case opMaskVector: {
        // Read in the order MemWorksMaskVector wrote them; separate declarations keep that order.
        const REAL x1 = rd.FiniteReal(), y1 = rd.FiniteReal(), x2 = rd.FiniteReal(), y2 = rd.FiniteReal();
        Transformation t = rd.Some<TransformationRep>();
        const INT end = rd.Int();
        ImagerPen::Pen pen = rd.Some<ImagerPen::PenRep>();
        if (device != nullptr)
          device->works->MaskVector(device, {x1, y1}, {x2, y2}, MovedAs(t, "\n    pointsToDevice: "), end, pen);
        break;
      }
      case opSetCP: {
        INT s = rd.Int(), f = rd.Int();
        if (translated) {
          // Whole pixels become 16-bit fixed point by the factor 65536, in unsigned arithmetic
          // that wraps. Only this absolute point is moved; the steps of SetCPs and SetCPf are
          // differences and must not be.
          s = INT(uint32_t(s) + uint32_t(offset.s) * 65536u);
          f = INT(uint32_t(f) + uint32_t(offset.f) * 65536u);
        }
        cp.scaledX = s;
        cp.scaledY = f;
        cp.scaledValid = true;
        lastDs = lastDf = 0;
        break;
      }
      case opSetCPs: {
        const INT ds = rd.Int();
        if (cp.scaledValid) cp.scaledX = INT(uint32_t(cp.scaledX) + uint32_t(ds));
        // The step in s is kept and the one in f zeroed, as the recorder did, so that a following
        // MaskCharMaska repeats the right step.
        lastDs = ds;
        lastDf = 0;
        break;
      }
      case opSetCPf: {
        const INT df = rd.Int();
        if (cp.scaledValid) cp.scaledY = INT(uint32_t(cp.scaledY) + uint32_t(df));
        lastDs = 0;
        lastDf = df;
        break;
      }
      case opMaskCharMask: case opMaskCharMaska: case opMaskCharMaskz: {
        REF r = rd.AnyRef();
        // A reference that is NIL or not a character mask passes without drawing or moving the
        // point.
        if (!ZM::IsType<MC::CharMaskRep>(r)) break;
        auto *mask = static_cast<MC::CharMask>(r);
        if (op == opMaskCharMaskz) {
          // The mask stands where the last escapement led, so the step to repeat becomes zero, as
          // it did in the recorder.
          lastDs = lastDf = 0;
        } else if (op == opMaskCharMaska && cp.scaledValid) {
          // The last step is taken again before the mask is painted.
          cp.scaledX = INT(uint32_t(cp.scaledX) + uint32_t(lastDs));
          cp.scaledY = INT(uint32_t(cp.scaledY) + uint32_t(lastDf));
        }
        if (device != nullptr) PlayCharMask(ice, device, mask, cp);
        // The point moves on even when nothing is drawn, in step with the recorder's expected
        // point.
        if (cp.scaledValid) {
          cp.scaledX = INT(uint32_t(cp.scaledX) + uint32_t(mask->escapementX));
          cp.scaledY = INT(uint32_t(cp.scaledY) + uint32_t(mask->escapementY));
        }
        break;
      }
      case preReal4: case preReal2: case preInt4: case preInt3: case preInt2: case preInt1:
        // Steps back so that Real reads the prefix itself. A number or reference standing alone is
        // checked and passed over.
        rd.ice->position--;
        (void)rd.Real();
        break;
      case preRef3: case preRef2: case preRef1: case preRefNil:
        (void)rd.RefAfter(op);
        break;
      default:
        ZM_RaiseUnnamedError();
    }
  }
}

Icicle IcicleDestroy(Icicle ice) {
  // An icicle already destroyed has no references, so a second call ends here.
  if (ice == nullptr || ice->refs == nullptr) return nullptr;
  if (*forcePlayDebug)
    if (IO::STREAM t = PS2Debug::StdOutStream()) ice->debug = t;
  if (ZM::IsType<IO::StreamRep>(ice->debug))
    PutG(static_cast<IO::STREAM>(ice->debug), "IcicleDestroy %x\n", IO::dcard(uint64_t(reinterpret_cast<uintptr_t>(ice))));
  RefArray refs = ice->refs;
  auto *owners = static_cast<Owners>(ice->owners);
  // What another icicle of the same recorder still holds stays.
  RefTab::Ref kept = RefTab::Create(17, nullptr, nullptr);
  // An icicle from Capture has no owners, so nothing is kept back and each of its references is
  // released. Otherwise the first pass only finds out what must stay, and the second does the
  // releasing.
  if (owners != nullptr)
    EachHeld(refs, [&](REF r) {
      // Held by the recorder's unfinished recording: it stays even when no finished icicle holds
      // it.
      if (HeldByRecording(owners->recorder, r)) RefTab::Store(kept, r, r);
      BOOL last = true;
      RefTab::Update(owners->counts, r, [&](BOOL found, REF v) {
        if (!found) return RefTab::UpdateResult{RefTab::UpdateOperation::none, nullptr};
        INT *n = static_cast<INT *>(v);
        // Takes this icicle off the count. With two holders the count falls to 1 and the object is
        // kept; with one it falls to 0 and the entry is deleted.
        if (--*n > 0) {
          last = false;
          return RefTab::UpdateResult{RefTab::UpdateOperation::none, nullptr};
        }
        return RefTab::UpdateResult{RefTab::UpdateOperation::delete_, nullptr};
      });
      if (!last) RefTab::Store(kept, r, r);
    });
  for (INT i = 1; i < refs->count; i++) {
    REF r = refs->items[i];
    // The entry is cleared before its object is released, so the array never refers to something
    // already given back.
    refs->items[i] = nullptr;
    if (r == nullptr || RefTab::Fetch(kept, r).found) continue;
    // First out of the recorder's table, then released. Otherwise a later recording could be
    // handed a copy whose contents are gone.
    if (owners != nullptr) ForgetCanonical(owners->recorder->tables, r);
    Release(r);
  }
  // NIL here marks the icicle as destroyed, for IciclePlay as well as for a second IcicleDestroy.
  ice->refs = nullptr;
  ice->maps = nullptr;
  ice->code = nullptr;
  ice->length = 0;
  return nullptr;
}

}  // namespace NewImagerDeviceMemory

extern "C" void ZM_install_NewImagerDeviceMemoryImpl() {
  ZM::DeclareProgram("NewImagerDeviceMemoryImpl", {"NewImagerDeviceMemory"});
}
extern "C" void ZM_run_NewImagerDeviceMemoryImpl() {
  using namespace NewImagerDeviceMemory;
  imageIdAtom = Atom::MakeAtom(Rope::FromCString("ImageId"));
  pixelMapAtom = Atom::MakeAtom(Rope::FromCString("PixelMap"));
  const Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("ImagerDeviceMemory"));
  for (auto [cell, name] : {std::pair{&forceCanonDebug, "forceCanonDebug"}, {&forcePutOpDebug, "forcePutOpDebug"},
                            {&forcePlayDebug, "forcePlayDebug"}, {&debugReleasePixelArray, "debugReleasePixelArray"},
                            {&tryImmutablePixelArray, "tryImmutablePixelArray"}}) {
    *cell = ZM::New<BOOL>(false);
    SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString(name)), *cell, Rope::FromCString(name));
  }
  // Only these four slots are filled; a bitmap, pixel array or character mask reaches the recorder
  // through the works procedures below.
  memClass = ZM::New<ImagerDevice::DeviceClassRep>();
  memClass->SetColor = ZM::ProcOf<&MemSetColor>();
  memClass->SetPriority = ZM::ProcOf<&MemSetPriority>();
  memClass->SetHalftoneProperties = ZM::ProcOf<&MemSetHalftoneProperties>();
  memClass->MaskBoxes = ZM::ProcOf<&MemMaskBoxes>();
  // A copy of the default works with five procedures replaced, so the shared default itself is not
  // altered. What is not replaced breaks shapes down into MaskBoxes.
  memWorks = ZM::New<ImagerDevice::WorksClassRep>();
  *memWorks = *ImagerDevice::DefaultWorks();
  memWorks->Clip = ZM::ProcOf<&MemWorksClip>();
  memWorks->MaskVector = ZM::ProcOf<&MemWorksMaskVector>();
  memWorks->MaskBitmap = ZM::ProcOf<&MemWorksMaskBitmap>();
  memWorks->MaskPixelArray = ZM::ProcOf<&MemWorksMaskPixelArray>();
  memWorks->MaskCharMask = ZM::ProcOf<&MemWorksMaskCharMask>();
}
