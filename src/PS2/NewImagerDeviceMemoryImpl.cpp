// The device-operation recorder and its replay (interface
// NewImagerDeviceMemory).  Masks reach the recorder as device boxes: its
// works record keeps the standard procedures except Clip, so fills, strokes,
// characters, bitmaps and images are scan-converted and clipped against the
// recorder's own clipper before they are written.  A mask in a sampled
// colour abandons the recording (the colour's pixels may be reused by the
// image code after the call), so such forms are painted directly.

#include "NewImagerDeviceMemory.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerManhattan.h"
#include "ImagerSample.h"
#include "RefTab.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace NewImagerDeviceMemory {

namespace IT = ImagerTransformation;
namespace IM = ImagerManhattan;
using ImagerDevice::ClipList;
using ImagerDevice::DeviceClipper;
using ImagerSample::BoxAction;
using ImagerSample::BoxGenerator;

namespace {

struct RecordedStateRep {
  REF colour;
  Transformation viewToDevice;
  BOOL priority;
  REF halftone;
  Transformation clipperToDevice;
  REF clientClipper;
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.RecordedStateRep";
};
using RecordedState = RecordedStateRep *;

struct BytesRep {
  INT length, capacity;
  uint8_t *bytes;  // untraced
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.BytesRep";
};

struct MemoryDeviceDataRep {
  BytesRep *out;
  RefTab::Ref refNumbers;     // object -> reference number (identity)
  RefTab::Ref transformations, polygons;  // canonical copies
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
  RecordedState current;
  RecordedStateRep emitted;
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.MemoryDeviceDataRep";
};
using Data = MemoryDeviceDataRep *;

ImagerDevice::DeviceClass memClass;
ImagerDevice::WorksClass memWorks;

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
    for (int sh = 24; sh >= 0; sh -= 8) put(uint8_t(uint32_t(n) >> sh));
  }
}
template <typename Sink>
void EncodeReal(Sink put, REAL x) {
  auto four = [&] {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    put(preReal4);
    for (int sh = 24; sh >= 0; sh -= 8) put(uint8_t(bits >> sh));
  };
  if (!(std::fabs(x) <= 2147483648.0f)) return four();
  if (x == std::floor(x) && x >= -32768.0f && x < 32768.0f) return EncodeInt(put, INT(x));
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

// ---- canonical objects and the budget ----

BOOL CheckInc(Data d, INT extra) {
  const INT b = d->out->length / 4;
  if (int64_t(d->mw) < int64_t(b) + extra + d->rw) {
    d->rw = d->cw = d->mw + 1;
    return false;
  }
  d->cw = b;
  d->rw += extra;
  return true;
}

BOOL TransformationEqualProc(REF a, REF b) {
  return IT::Equal(static_cast<Transformation>(a), static_cast<Transformation>(b));
}
CARD TransformationHashProc(REF r) {
  if (r == nullptr) return 13;
  Transformation t = static_cast<Transformation>(r);
  const REAL v[6] = {t->a, t->b, t->c, t->d, t->e, t->f};
  CARD h = 0;
  for (REAL x : v) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    h = h * 31u + (bits & 0x7FFFFFFFu);
  }
  return h;
}
BOOL PolygonEqualProc(REF a, REF b) { return IM::Equal(static_cast<IM::Polygon>(a), static_cast<IM::Polygon>(b)); }
CARD PolygonHashProc(REF r) {
  CARD h = 13;
  for (IM::Polygon p = static_cast<IM::Polygon>(r); p != nullptr; p = p->link)
    h = h * 7u + CARD(p->box.min.s) * 3u + CARD(p->box.min.f) * 5u + CARD(p->box.max.s) * 11u + CARD(p->box.max.f);
  return h;
}
INT PolygonWords(IM::Polygon p) {
  INT n = 0;
  for (; p != nullptr; p = p->link) n += 6;
  return n;
}

REF CanonSpecific(Data d, REF r, RefTab::Ref table, INT words, REF (*copy)(REF)) {
  if (auto [found, v] = RefTab::Fetch(table, r); found) return v;
  if (!CheckInc(d, words)) return nullptr;
  REF c = copy(r);
  RefTab::Store(table, c, c);
  return c;
}
REF CopyTransformation(REF r) { return IT::Copy(static_cast<Transformation>(r)); }
REF CopyPolygon(REF r) { return IM::Copy(static_cast<IM::Polygon>(r)); }

// The canonical form of r: NIL when r is NIL or the budget has failed.
REF Canonicalize(Data d, REF r) {
  if (!CheckInc(d, 0) || r == nullptr) return nullptr;
  if (ZM::IsType<RecordedStateRep>(r)) ZM_RaiseUnnamedError();
  if (ZM::IsType<ImagerTransformation::TransformationRep>(r)) return CanonSpecific(d, r, d->transformations, 12, &CopyTransformation);
  if (ZM::IsType<IM::PolygonRep>(r)) return CanonSpecific(d, r, d->polygons, PolygonWords(static_cast<IM::Polygon>(r)), &CopyPolygon);
  return r;
}

// ---- writing ----

void PutByte(Data d, uint8_t c) { Put(d->out, c); }
void PutInt(Data d, INT n) {
  EncodeInt([&](uint8_t c) { Put(d->out, c); }, n);
}
void PutImmutableRef(Data d, REF r) {
  if (r == nullptr) return PutByte(d, preRefNil);
  INT n;
  if (auto [found, v] = RefTab::Fetch(d->refNumbers, r); found) {
    n = *static_cast<INT *>(v);
  } else {
    n = ++d->count;
    INT *cell = ZM::New<INT>();
    *cell = n;
    RefTab::Store(d->refNumbers, r, cell);
  }
  if (n <= 255) {
    PutByte(d, preRef1);
    PutByte(d, uint8_t(n));
  } else if (n <= 65535) {
    PutByte(d, preRef2);
    PutByte(d, uint8_t(n >> 8));
    PutByte(d, uint8_t(n));
  } else {
    PutByte(d, preRef3);
    PutByte(d, uint8_t(n >> 16));
    PutByte(d, uint8_t(n >> 8));
    PutByte(d, uint8_t(n));
  }
}

void PutMaskStart(Data d) {
  RecordedState c = d->current;
  RecordedStateRep &e = d->emitted;
  INT weight = 0;
  if (c->colour != e.colour) weight += 1;
  if (c->viewToDevice != e.viewToDevice) weight += 99;
  if (c->priority != e.priority) weight += 1;
  if (c->halftone != e.halftone) weight += 3;
  if (c->clipperToDevice != e.clipperToDevice) weight += 99;
  if (c->clientClipper != e.clientClipper) weight += 99;
  if (weight > 3) {
    PutByte(d, opSetState);
    PutImmutableRef(d, c);
    e = *c;
    RecordedState n = ZM::New<RecordedStateRep>();
    *n = *c;
    d->current = n;
    return;
  }
  if (c->colour != e.colour) {
    PutByte(d, opSetColor);
    PutImmutableRef(d, c->colour);
    e.colour = c->colour;
  }
  if (c->priority != e.priority) {
    PutByte(d, opSetPriority);
    PutInt(d, c->priority ? 1 : 0);
    e.priority = c->priority;
  }
  if (c->halftone != e.halftone) {
    PutByte(d, opSetHalftoneProperties);
    PutImmutableRef(d, c->halftone);
    e.halftone = c->halftone;
  }
}

// ---- the recorder's device and works procedures ----

void MemSetColor(Device dev, REF color, Transformation viewToDevice) {
  Data d = DataOf(dev);
  // The canonical copy: 12 words the first time a transformation is seen.
  auto copy = static_cast<Transformation>(Canonicalize(d, viewToDevice));
  if (!CheckInc(d, 0)) return;
  // Only constant colours are kept by reference; a sampled colour's pixels
  // belong to the image being painted, so the recording is abandoned.
  if (color != nullptr && !ZM::IsType<ImagerColor::OpConstantColorRep>(color) &&
      !ZM::IsType<ImagerColor::SpecialColorRep>(color)) {
    d->rw = d->cw = d->mw + 1;
    return;
  }
  if (!CheckInc(d, 0)) return;
  d->current->colour = color;
  d->current->viewToDevice = copy;
  dev->state->flags = ImagerDevice::boxesAnyOrder;
}
void MemSetPriority(Device dev, BOOL priority) { DataOf(dev)->current->priority = priority; }
void MemSetHalftoneProperties(Device dev, REF properties) { DataOf(dev)->current->halftone = properties; }

void MemMaskBoxes(Device dev, SFBox bounds, BoxGenerator boxes) {
  Data d = DataOf(dev);
  PutMaskStart(d);
  PutByte(d, opMaskBoxes);
  PutInt(d, bounds.min.s);
  PutInt(d, bounds.min.f);
  PutInt(d, bounds.max.s);
  PutInt(d, bounds.max.f);
  INT lastSMin = bounds.min.s, lastSMax = bounds.min.s + 1, lastFMin = bounds.min.f, lastFEnd = bounds.min.f;
  boxes([&](SFBox b) {
    if (b.min.f >= 0 && b.max.f <= 65535) {
      if (b.min.s == lastSMin && b.max.s == lastSMax) {
        const INT gap = b.min.f - lastFEnd, length = b.max.f - b.min.f;
        lastFEnd = b.max.f;
        if (gap >= 0 && gap <= 255 && length >= 0 && length <= 255) {
          PutByte(d, opRunOn2);
          PutByte(d, uint8_t(gap));
          PutByte(d, uint8_t(length));
        } else {
          PutByte(d, opRunOn);
          PutInt(d, gap);
          PutInt(d, length);
        }
        return;
      }
      if (b.min.s == lastSMax && b.max.s == lastSMax + 1) {
        const INT offset = b.min.f - lastFMin, length = b.max.f - b.min.f;
        if (offset >= 0 && offset <= 255 && length >= 0 && length <= 255) {
          PutByte(d, opRun2);
          PutByte(d, uint8_t(offset));
          PutByte(d, uint8_t(length));
        } else {
          PutByte(d, opRun);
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
    PutByte(d, opBox);
    PutInt(d, b.min.s);
    PutInt(d, b.min.f);
    PutInt(d, b.max.s);
    PutInt(d, b.max.f);
    lastSMin = b.min.s;
    lastSMax = b.max.s;
    lastFMin = lastFEnd = b.min.f;
  });
  PutByte(d, opEnd);
}

// The items of list in front of the capture's base list (a new list of
// them); the whole list when base is not its tail (an initclip during the
// capture).
ClipList WithoutBase(Data d, ClipList list) {
  if (!d->relative || list == nullptr) return list;
  if (list == d->strippedIn) return d->strippedOut;
  ClipList at = list;
  INT n = 0;
  while (at != nullptr && at != d->clipBase) {
    at = at->rest;
    n++;
  }
  ClipList out = list;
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

void MemWorksClip(Device dev, DeviceClipper *viewClipper, Transformation clipperToDevice, ClipList clientClipper) {
  Data d = DataOf(dev);
  clientClipper = WithoutBase(d, clientClipper);
  auto copy = static_cast<Transformation>(Canonicalize(d, clipperToDevice));
  if (!CheckInc(d, 0)) return;
  d->current->clipperToDevice = copy;
  d->current->clientClipper = clientClipper;
  if (d->bounded && viewClipper != nullptr) {
    const SFBox v = viewClipper->clipBox;
    const INT ds = dev->parm->sSize, df = dev->parm->fSize;
    const SFBox wide{{v.min.s - ds, v.min.f - df}, {v.max.s + ds, v.max.f + df}};
    viewClipper = ZM::New<DeviceClipper>();
    viewClipper->clipBox = wide;
    viewClipper->clipMask = SF::Empty(wide) ? nullptr : IM::CreateFromBox(wide);
    dev->state->clipBox = wide;
  }
  if (!CheckInc(d, 0)) return;
  ImagerDeviceWorks::StandardClip(dev, viewClipper, copy, clientClipper);
  if (d->bounded && dev->clipper->clipMask != nullptr) {
    const SFBox b = dev->clipper->clipBox;
    if (b.min.s < 0 || b.min.f < 0 || b.max.s > dev->parm->sSize || b.max.f > dev->parm->fSize) d->beyondPage = true;
  }
}

Data NewData() {
  Data d = ZM::New<MemoryDeviceDataRep>();
  d->out = NewBytes();
  d->refNumbers = RefTab::Create(17, nullptr, nullptr);
  d->transformations = RefTab::Create(17, ZM::ProcOf<&TransformationEqualProc>(), ZM::ProcOf<&TransformationHashProc>());
  d->polygons = RefTab::Create(17, ZM::ProcOf<&PolygonEqualProc>(), ZM::ProcOf<&PolygonHashProc>());
  d->current = ZM::New<RecordedStateRep>();
  return d;
}

// ---- reading ----

struct Reader {
  Icicle ice;
  uint8_t Byte() {
    if (ice->position >= ice->length) ZM_RaiseBoundsFault();  // the code ends without EndPage
    return ice->code[ice->position++];
  }
  int64_t Bytes(int n, bool sign) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | Byte();
    if (sign && n < 4 && (v & (1u << (8 * n - 1)))) v |= ~0u << (8 * n);
    return sign ? int64_t(int32_t(v)) : int64_t(v);
  }
  INT IntAfter(uint8_t p) {
    switch (p) {
      case preInt1: return INT(Bytes(1, true));
      case preInt2: return INT(Bytes(2, true));
      case preInt3: return INT(Bytes(3, true));
      case preInt4: return INT(Bytes(4, true));
      default: ZM_RaiseUnnamedError();
    }
  }
  INT Int() { return IntAfter(Byte()); }
  REAL Real() {
    const uint8_t p = Byte();
    if (p == preReal2) return REAL(Bytes(2, true)) / 256.0f;
    if (p == preReal4) {
      const uint32_t bits = uint32_t(Bytes(4, false));
      REAL x;
      std::memcpy(&x, &bits, 4);
      return x;
    }
    return REAL(IntAfter(p));
  }
  REF RefAfter(uint8_t p) {
    int64_t n;
    switch (p) {
      case preRefNil: return nullptr;
      case preRef1: n = Bytes(1, false); break;
      case preRef2: n = Bytes(2, false); break;
      case preRef3: n = Bytes(3, false); break;
      default: ZM_RaiseUnnamedError();
    }
    if (ice->refs == nullptr || n >= ice->refs->count) ZM_RaiseBoundsFault();
    return ice->refs->items[n];
  }
  template <typename T>
  T *Ref() {
    REF r = RefAfter(Byte());
    if (r != nullptr && !ZM::IsType<T>(r)) ZM_RaiseError(ZM_NarrowFault, nullptr);
    return static_cast<T *>(r);
  }
  REF AnyRef() { return RefAfter(Byte()); }
};

DeviceClipper *CopyClipper(DeviceClipper *c) {
  DeviceClipper *n = ZM::New<DeviceClipper>();
  if (c != nullptr) {
    n->clipBox = c->clipBox;
    n->clipMask = IM::Copy(c->clipMask);
  }
  return n;
}

}  // namespace

void PutIntTo(std::string &out, INT n) {
  EncodeInt([&](uint8_t c) { out.push_back(char(c)); }, n);
}
void PutRealTo(std::string &out, REAL x) {
  EncodeReal([&](uint8_t c) { out.push_back(char(c)); }, x);
}

Device Create(ImagerDevice::DeviceParm p) {
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(memClass, p->sSize, p->fSize, p->scanMode, p->surfaceUnitsPerInch,
                                   p->surfaceUnitsPerPixel, p->fontCache, p->parameters, p->propList);
  Device d = ImagerDevice::MakeDevice(memClass, parm, nullptr, NewData());
  d->works = memWorks;
  return d;
}

Icicle GetIcicle(Device dev) {
  Data d = DataOf(dev);
  CheckInc(d, 0);
  Icicle ice = ZM::New<IcicleRep>();
  ice->words = d->cw + d->rw;
  RefArray refs = static_cast<RefArray>(
      ZM_NewObject(sizeof(RefArrayRep) + sizeof(REF) * size_t(d->count + 1), ZM::TypeOf<RefArrayRep>()));
  refs->count = d->count + 1;
  RefTab::Pairs(d->refNumbers, [&](REF k, REF v) {
    refs->items[*static_cast<INT *>(v)] = k;
    return false;
  });
  RefTab::Erase(d->refNumbers);
  PutByte(d, opEndPage);
  ice->refs = refs;
  ice->code = d->out->bytes;
  ice->length = d->out->length;
  d->current = ZM::New<RecordedStateRep>();
  dev->clipper = ZM::New<DeviceClipper>();
  dev->clipTransformation = nullptr;
  dev->clipList = nullptr;
  dev->state->flags = ImagerDevice::boxesAnyOrder;
  dev->state->clipBox = {{0, 0}, {dev->parm->sSize, dev->parm->fSize}};
  d->out = NewBytes();
  d->count = 0;
  d->cw = d->rw = 0;
  return ice;
}

Icicle Capture(Device device, Transformation m, ImagerTransformation::Rectangle box, INT maxWords,
               Rope::ProcRef<void()> action) {
  return Capture(device, m, box, maxWords, false, nullptr, action);
}

Icicle Capture(Device device, Transformation m, ImagerTransformation::Rectangle box, INT maxWords, BOOL relative,
               ClipList base, Rope::ProcRef<void()> action) {
  const ImagerTransformation::Rectangle r = IT::TransformRectangle(m, box);
  auto lo = [](double v) { return INT(std::max(-1073741824.0, std::min(1073741824.0, std::floor(v)))); };
  auto hi = [](double v) { return INT(std::max(-1073741824.0, std::min(1073741824.0, std::ceil(v)))); };
  const SFBox bounds{{lo(double(r.x) - 1), lo(double(r.y) - 1)}, {hi(double(r.x) + r.w + 1), hi(double(r.y) + r.h + 1)}};
  const ImagerDevice::DeviceRep saved = *device;
  ZM::Cleanup back([&] { *device = saved; });
  Device rec = Create(device->parm);
  *device = *rec;
  Data d = DataOf(device);
  d->mw = maxWords;
  {
    const INT ss = device->parm->sSize, fs = device->parm->fSize;
    device->state->clipBox = {{-ss, -fs}, {2 * ss, 2 * fs}};
  }

  DeviceClipper *view = ZM::New<DeviceClipper>();
  view->clipBox = bounds;
  view->clipMask = SF::Empty(bounds) ? nullptr : IM::CreateFromBox(bounds);
  device->works->Clip(device, view, m, nullptr);
  d->bounded = true;
  d->beyondPage = false;
  d->relative = relative;
  d->clipBase = base;
  action();
  if (!CheckInc(d, 0) || d->beyondPage) return nullptr;
  return GetIcicle(device);
}

INT IcicleWords(Icicle icicle) {
  if (icicle->words < 0) ZM_RaiseArithmeticFault();
  return icicle->words;
}

namespace {

// A run of MaskBoxes ops of an icicle painted at least once, in code order
// from the icicle's scratch: where its code lies (from the first op's byte to
// the last one's End), the box its boxes cover and, from its second play on,
// their one-bit map (both in the code's coordinates).
struct MaskBitmapEntryRep {
  INT start, end;
  SFBox box;
  ImagerSample::SampleMap map;
  MaskBitmapEntryRep *next;
  static constexpr const char *kTypeString = "NewImagerDeviceMemory.MaskBitmapEntryRep";
};

// The boxes of one MaskBoxes op from the reader's position to its End, in
// device coordinates (the code's plus offset); first is the op's bounds
// corner the run codes start from.
void DecodeBoxes(Reader &rd, SFVec first, SFVec offset, Rope::ProcRef<void(SFBox)> action) {
  INT lastSMin = first.s, lastSMax = first.s + 1, lastFMin = first.f, lastFEnd = first.f;
  for (;;) {
    const uint8_t bop = rd.Byte();
    if (bop == opEnd) return;
    if (bop == opBox) {
      const INT s0 = rd.Int() + offset.s, f0 = rd.Int() + offset.f, s1 = rd.Int() + offset.s, f1 = rd.Int() + offset.f;
      action({{s0, f0}, {s1, f1}});
      lastSMin = s0;
      lastSMax = s1;
      lastFMin = lastFEnd = f0;
    } else if (bop == opRunOn || bop == opRunOn2) {
      const INT gap = bop == opRunOn ? rd.Int() : rd.Byte();
      const INT len = bop == opRunOn ? rd.Int() : rd.Byte();
      action({{lastSMin, lastFEnd + gap}, {lastSMax, lastFEnd + gap + len}});
      lastFEnd += gap + len;
    } else if (bop == opRun || bop == opRun2) {
      const INT off = bop == opRun ? rd.Int() : rd.Byte();
      const INT len = bop == opRun ? rd.Int() : rd.Byte();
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

constexpr SFBox kNoBox{{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};

// A one-bit map of a run's boxes pays when it takes no more words than
// twice the run's code: dense masks (strokes of many short pieces, text),
// never a few boxes over a wide area, so the maps of an icicle stay within
// twice the words its cost counts.
BOOL WorthABitmap(SFBox box, INT codeBytes) {
  if (SF::Empty(box)) return false;
  const int64_t words = int64_t(SF::SizeS(box)) * ((int64_t(SF::SizeF(box)) + 31) / 32);
  return words <= 2 * (int64_t(codeBytes) + 3) / 4;
}

void Insert(Icicle ice, MaskBitmapEntryRep *n) {
  MaskBitmapEntryRep **at = reinterpret_cast<MaskBitmapEntryRep **>(&ice->scratch);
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
  if (entry->map == nullptr) {
    ImagerSample::SampleMap map = ImagerSample::NewSampleMap(entry->box, 1);
    ImagerSample::Clear(map);
    const INT saved = ice->position;
    Reader rd{ice};
    ice->position = entry->start;
    ImagerSample::FillBoxes(map, [&](BoxAction action) {
      while (ice->position < entry->end) {
        if (rd.Byte() != opMaskBoxes) ZM_RaiseUnnamedError();
        const INT s0 = rd.Int(), f0 = rd.Int();
        rd.Int();
        rd.Int();
        DecodeBoxes(rd, {s0, f0}, {0, 0}, action);
      }
    }, 1);
    if (ice->position != entry->end) ZM_RaiseUnnamedError();
    ice->position = saved;
    entry->map = map;
  }
  const ImagerManhattan::Polygon mask = device->clipper->clipMask;
  if (mask == nullptr) return true;
  const SFBox visible = SF::Intersect(SF::Displace(entry->box, offset), device->clipper->clipBox);
  if (SF::Empty(visible)) return true;
  auto boxes = [&](BoxAction action) { ImagerManhattan::ClipBoxToMask(visible, mask, action); };
  device->klass->MaskBitmap(device, entry->map, offset, visible, BoxGenerator(boxes));
  return true;
}

}  // namespace

void IciclePlay(Icicle ice, Device device, SFVec offset) {
  if (ice->refs == nullptr) ZM_RaiseUnnamedError();  // destroyed
  Reader rd{ice};
  ice->position = 0;
  const BOOL translated = offset.s != 0 || offset.f != 0;
  const VEC move{REAL(offset.s), REAL(offset.f)};
  auto Moved = [&](Transformation t) { return t != nullptr && translated ? IT::PostTranslate(t, move) : t; };
  RecordedStateRep played{};
  DeviceClipper *view = device != nullptr ? CopyClipper(device->clipper) : nullptr;
  auto Clip = [&](Transformation t, REF list) {
    device->works->Clip(device, CopyClipper(view), Moved(t), static_cast<ClipList>(list));
  };
  // Runs of MaskBoxes ops that follow each other (one state, one clip) met
  // for the first time are gathered in open; those worth a one-bit map join
  // the icicle's scratch list as they end, to be painted from the map the
  // next time.
  MaskBitmapEntryRep *cursor = static_cast<MaskBitmapEntryRep *>(ice->scratch);
  MaskBitmapEntryRep *open = nullptr;
  auto close = [&] {
    if (open != nullptr && WorthABitmap(open->box, open->end - open->start)) Insert(ice, open);
    open = nullptr;
  };
  for (;;) {
    const uint8_t op = rd.Byte();
    switch (op) {
      case opSetState: {
        RecordedState s = rd.Ref<RecordedStateRep>();
        if (s == nullptr) ZM_RaiseUnnamedError();
        if (device != nullptr) {
          BOOL halftoneSent = false;
          if (s->priority != played.priority && device->klass->SetPriority) device->klass->SetPriority(device, s->priority);
          if (s->halftone != played.halftone) {
            if (device->klass->SetHalftoneProperties) device->klass->SetHalftoneProperties(device, s->halftone);
            halftoneSent = true;
          }
          if (s->colour != nullptr &&
              (halftoneSent || s->colour != played.colour || s->viewToDevice != played.viewToDevice))
            device->klass->SetColor(device, s->colour, Moved(s->viewToDevice));
          if (s->clipperToDevice != played.clipperToDevice || s->clientClipper != played.clientClipper)
            Clip(s->clipperToDevice, s->clientClipper);
        }
        played = *s;
        break;
      }
      case opSetColor: {
        REF c = rd.AnyRef();
        if (c != nullptr && !ZM::IsType<ImagerColor::OpConstantColorRep>(c) && !ZM::IsType<ImagerColor::SpecialColorRep>(c))
          ZM_RaiseError(ZM_NarrowFault, nullptr);
        if (device != nullptr && c != nullptr) device->klass->SetColor(device, c, Moved(played.viewToDevice));
        played.colour = c;
        break;
      }
      case opSetPriority: {
        const INT p = rd.Int();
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
        const INT opPos = ice->position - 1;
        const INT a = rd.Int(), b = rd.Int(), c = rd.Int(), e = rd.Int();
        const SFBox bounds{{a + offset.s, b + offset.f}, {c + offset.s, e + offset.f}};
        const INT start = ice->position;
        INT end = start;
        if (device == nullptr) break;
        while (cursor != nullptr && cursor->end <= opPos) cursor = cursor->next;
        const BOOL known = cursor != nullptr && cursor->start <= opPos;
        if (known && cursor->start == opPos && PlayAsBitmap(ice, cursor, device, offset)) {
          ice->position = cursor->end;
          break;
        }
        SFBox used = kNoBox;
        INT count = 0;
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
        if (ice->position < end) ice->position = end;
        if (known) break;
        if (count == 0) {
          close();
          break;
        }
        const SFBox raw{SF::Sub(used.min, offset), SF::Sub(used.max, offset)};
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
      case opRunOn2: case opRun2: rd.Byte(); rd.Byte(); break;
      case opEnd: break;
      case opEndPage:
        close();
        return;
      case opClip: {
        Transformation t = rd.Ref<ImagerTransformation::TransformationRep>();
        REF list = rd.AnyRef();
        if (device != nullptr) Clip(t, list);
        played.clipperToDevice = t;
        played.clientClipper = list;
        break;
      }
      case preReal4: case preReal2: case preInt4: case preInt3: case preInt2: case preInt1:
        rd.ice->position--;
        (void)rd.Real();
        break;
      case preRef3: case preRef2: case preRef1: case preRefNil:
        (void)rd.RefAfter(op);
        break;
      default:
        // Ops this recorder never writes (bitmaps, pixel arrays, vectors,
        // character masks) are refused like unknown ones.
        ZM_RaiseUnnamedError();
    }
  }
}

Icicle IcicleDestroy(Icicle ice) {
  if (ice == nullptr || ice->refs == nullptr) return nullptr;
  ice->refs = nullptr;
  ice->scratch = nullptr;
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
  memClass = ZM::New<ImagerDevice::DeviceClassRep>();
  memClass->SetColor = ZM::ProcOf<&MemSetColor>();
  memClass->SetPriority = ZM::ProcOf<&MemSetPriority>();
  memClass->SetHalftoneProperties = ZM::ProcOf<&MemSetHalftoneProperties>();
  memClass->MaskBoxes = ZM::ProcOf<&MemMaskBoxes>();
  memWorks = ZM::New<ImagerDevice::WorksClassRep>();
  *memWorks = *ImagerDevice::DefaultWorks();
  memWorks->Clip = ZM::ProcOf<&MemWorksClip>();
}
