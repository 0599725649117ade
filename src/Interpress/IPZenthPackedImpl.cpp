// IPZenthPacked: packed pixel vectors and their pixel arrays.
#include "IPZenthPacked.h"

#include <algorithm>

#include "IPImager.h"
#include "IPMaster.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPZenthPacked {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;
using ImagerPixelArray::PixelArray;
using ImagerSample::SampleBuffer;

struct PackedVectorData {
  ROPE lines;  // the data from byte 4 on
  INT bytesPerLine;
  INT samplesPerLine;
  INT bitsPerSample;
  static constexpr const char *kTypeString = "IPZenthPacked.PackedVectorData";
};

struct PackedPixelData {
  ZM::MonitorLock lock;
  ROPE lines;
  INT bytesPerLine, samplesPerLine, bitsPerSample;
  BOOL interleaved;
  SampleBuffer maxSample;  // one entry a layer
  INT cachedLine;          // the data line held in lineBytes, or -1
  uint8_t *lineBytes;      // that line's bytes, 5 zero bytes behind (Extract reads 5)
  static constexpr const char *kTypeString = "IPZenthPacked.PackedPixelData";
};

VectorClass vectorClass;
ImagerPixelArray::PixelArrayClass pixelArrayClass;

PackedVectorData *VData(Vector v) { return static_cast<PackedVectorData *>(v->data); }

// The bits bitsPerSample wide from bit `bit` of bytes p (5 bytes there),
// most significant first.
inline CARD Extract(const uint8_t *p, INT bit, INT bitsPerSample) {
  uint64_t w = 0;
  for (int k = 0; k < 5; ++k) w = (w << 8) | p[k];
  return static_cast<CARD>((w >> (40 - (bit & 7) - bitsPerSample)) & ((uint64_t{1} << bitsPerSample) - 1));
}

// Samples of 1, 2, 4, 8 or 16 bits: each starts on a multiple of its width,
// so it lies within one byte (or two whole bytes) and needs no five-byte
// window.  pos counts samples; a sample above max is taken modulo max + 1.
template <int kBits>
inline void UnpackAligned(const uint8_t *p, int64_t pos, INT step, INT count, bool reduce, CARD max,
                          RasterOp::Word *dst) {
  constexpr CARD kMask = (uint64_t{1} << kBits) - 1;
  if (kBits == 1 && step == 1 && !reduce) {
    // One bit a sample, one after another: whole bytes eight at a time.
    INT k = 0;
    for (; k < count && ((pos + k) & 7) != 0; ++k) dst[k] = (p[(pos + k) >> 3] >> (7 - ((pos + k) & 7))) & 1;
    const uint8_t *q = p + ((pos + k) >> 3);
    for (; k + 8 <= count; k += 8, ++q) {
      CARD byte = *q;
      for (int j = 0; j < 8; ++j) dst[k + j] = (byte >> (7 - j)) & 1;
    }
    for (int j = 0; k < count; ++k, ++j) dst[k] = (*q >> (7 - j)) & 1;
    return;
  }
  for (INT k = 0; k < count; ++k, pos += step) {
    CARD x;
    if (kBits == 8) {
      x = p[pos];
    } else if (kBits == 16) {
      x = CARD{p[2 * pos]} << 8 | p[2 * pos + 1];
    } else {
      int64_t bit = pos * kBits;
      x = (CARD{p[bit >> 3]} >> (8 - (bit & 7) - kBits)) & kMask;
    }
    if (reduce && x > max) x = static_cast<CARD>(uint64_t{x} % (uint64_t{max} + 1));
    dst[k] = x;
  }
}

VectorShape PackedPixelShape(Vector v) {
  PackedVectorData *d = VData(v);
  int64_t lines = Rope::Size(d->lines) / d->bytesPerLine;
  int64_t size = lines * d->samplesPerLine;
  // More elements than a vector can have (a few bytes of code can stand
  // for billions) is the master error of a vector too large.
  if (size > INT32_MAX) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  return {0, static_cast<INT>(size)};
}

// An element outside the data is the master error of any vector.
[[noreturn]] void OutOfBounds() { MasterErrorC(ErrorCode::bounds, "Vector index out of bounds"); }

INT PackedPixelGet(Vector v, INT i) {
  if (i < 0) OutOfBounds();
  PackedVectorData *d = VData(v);
  if (d->samplesPerLine == 0) OutOfBounds();
  int64_t bit = int64_t{d->bitsPerSample} * (i % d->samplesPerLine);
  int64_t byte = int64_t{i / d->samplesPerLine} * d->bytesPerLine + bit / 8;
  if (byte + (bit % 8 + d->bitsPerSample + 7) / 8 > Rope::Size(d->lines)) OutOfBounds();
  uint8_t buf[5] = {0, 0, 0, 0, 0};
  INT n = static_cast<INT>(std::min<int64_t>(5, Rope::Size(d->lines) - byte));
  for (INT k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>(Rope::Fetch(d->lines, static_cast<INT>(byte + k)));
  return static_cast<INT>(Extract(buf, static_cast<INT>(bit), d->bitsPerSample));
}

PackedPixelData *PData(PixelArray pa) { return static_cast<PackedPixelData *>(pa->data); }

CARD PackedPixelMaxSampleValue(PixelArray pa, INT layer) {
  PackedPixelData *d = PData(pa);
  if (layer < 0 || layer >= d->maxSample->length) ZM_RaiseBoundsFault();
  return d->maxSample->samples[layer];
}

// The bytes of data line `line`, held in lineBytes (word aligned, so that a
// one-bit line also reads as a raster line of bytesPerLine / 4 words).
const uint8_t *LoadLine(PackedPixelData *d, int64_t line) {
  if (d->cachedLine != line) {
    int64_t from = line * d->bytesPerLine;
    if (from + d->bytesPerLine > Rope::Size(d->lines)) ZM_RaiseBoundsFault();
    if (d->lineBytes == nullptr)
      d->lineBytes = reinterpret_cast<uint8_t *>(
          ZM::NewUntraced<RasterOp::Word>((static_cast<size_t>(d->bytesPerLine) + 5 + 3) / 4));
    d->cachedLine = -1;
    Rope::UnsafeMoveChars({reinterpret_cast<char *>(d->lineBytes), 0, d->bytesPerLine}, d->lines, static_cast<INT>(from));
    d->cachedLine = static_cast<INT>(line);
  }
  return d->lineBytes;
}

// Reads the samples with the data's monitor held.
void GetSamplesLocked(PixelArray pa, PackedPixelData *d, INT layer, INT s, INT f, SampleBuffer buffer, INT start,
                      INT count) {
  if (layer < 0 || layer >= d->maxSample->length || s < 0 || s >= pa->sSize || f < 0 || count < 0 ||
      int64_t{f} + count > pa->fSize || start < 0 || int64_t{start} + count > buffer->maxLength)
    ZM_RaiseBoundsFault();
  int64_t line = d->interleaved ? s : int64_t{pa->sSize} * layer + s;
  CARD max = d->maxSample->samples[layer];
  const uint8_t *p = LoadLine(d, line);
  INT spp = pa->samplesPerPixel;
  int64_t pos = d->interleaved ? int64_t{spp} * f + layer : f;
  INT step = d->interleaved ? spp : 1;
  INT bps = d->bitsPerSample;
  uint64_t limit = (uint64_t{1} << bps) - 1;
  bool reduce = max < limit;
  RasterOp::Word *dst = buffer->samples + start;
  switch (bps) {
    case 1: UnpackAligned<1>(p, pos, step, count, reduce, max, dst); return;
    case 2: UnpackAligned<2>(p, pos, step, count, reduce, max, dst); return;
    case 4: UnpackAligned<4>(p, pos, step, count, reduce, max, dst); return;
    case 8: UnpackAligned<8>(p, pos, step, count, reduce, max, dst); return;
    case 16: UnpackAligned<16>(p, pos, step, count, reduce, max, dst); return;
    default: break;
  }
  for (INT k = 0; k < count; ++k, pos += step) {
    int64_t bit = pos * bps;
    CARD x = Extract(p + bit / 8, static_cast<INT>(bit & 7), bps);
    // A sample above the layer's maximum is taken modulo max + 1 (in 64 bits).
    if (reduce && x > max) x = static_cast<CARD>(uint64_t{x} % (uint64_t{max} + 1));
    buffer->samples[start + k] = x;
  }
}

void PackedPixelGetSamples(PixelArray pa, INT layer, INT s, INT f, SampleBuffer buffer, INT start, INT count) {
  PackedPixelData *d = PData(pa);
  ZM::MonitorGuard g(d->lock);
  GetSamplesLocked(pa, d, layer, s, f, buffer, start, count);
}

void PackedPixelTransfer(PixelArray pa, INT layer, INT s, INT f, ImagerSample::SampleMap dst, SFVec dstMin,
                         SFVec size, ImagerSample::Function function) {
  if (size.s <= 0 || size.f <= 0) return;
  PackedPixelData *d = PData(pa);
  if (d->bitsPerSample == 1 && (!d->interleaved || pa->samplesPerPixel == 1) && dst->kind == ImagerSample::Kind::raster &&
      dst->bitsPerSample == 1 && layer >= 0 && layer < d->maxSample->length && d->maxSample->samples[layer] >= 1) {
    // One bit a sample, one after another, none reduced: each data line is a
    // raster line of the destination's kind, moved without unpacking.
    if (s < 0 || int64_t{s} + size.s > pa->sSize || f < 0 || int64_t{f} + size.f > pa->fSize) ZM_RaiseBoundsFault();
    ZM::MonitorGuard g(d->lock);
    ImagerSample::SampleMap line = ImagerSample::ObtainUnsafeDescriptor(
        SFVec{1, d->samplesPerLine}, 1, 8 * d->bytesPerLine, RasterOp::BitAddress{nullptr, 0}, nullptr,
        d->bytesPerLine / 4, SFVec{0, 0}, SFVec{0, 0});
    ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(line); });
    for (INT j = 0; j < size.s; ++j) {
      int64_t at = d->interleaved ? int64_t{s} + j : int64_t{pa->sSize} * layer + s + j;
      line->base.word = reinterpret_cast<RasterOp::Word *>(const_cast<uint8_t *>(LoadLine(d, at)));
      ImagerSample::BasicTransfer(dst, line, {dstMin.s + j, dstMin.f}, {0, f}, {1, size.f}, function);
    }
    return;
  }
  auto lines = [&](SampleBuffer buffer) {
    for (INT j = 0; j < size.s; ++j) {
      PackedPixelGetSamples(pa, layer, s + j, f, buffer, 0, size.f);
      ImagerSample::PutSamples(dst, {dstMin.s + j, dstMin.f}, {0, 1}, buffer, 0, size.f, function);
    }
  };
  ImagerSample::DoWithScratchSamples(size.f, Rope::ProcRef<void(SampleBuffer)>(lines));
}

REF PackedMakePixelArray(Vector v, INT xPixels, INT yPixels, INT samplesPerPixel, Vector maxSampleValue,
                         INT maxSample, BOOL interleaved) {
  PackedVectorData *vd = VData(v);
  if (xPixels < 0 || yPixels < 0 || samplesPerPixel <= 0) return nullptr;
  int64_t k = interleaved ? 1 : samplesPerPixel, m = interleaved ? samplesPerPixel : 1;
  if (vd->samplesPerLine != int64_t{yPixels} * m) return nullptr;
  if (int64_t{xPixels} * k * vd->bytesPerLine > Rope::Size(vd->lines)) return nullptr;
  PackedPixelData *d = ZM::New<PackedPixelData>();
  d->maxSample = ImagerSample::NewSamples(samplesPerPixel);
  for (INT j = 0; j < samplesPerPixel; ++j)
    d->maxSample->samples[j] = maxSampleValue != nullptr ? GetCardinal(maxSampleValue, j) : static_cast<CARD>(maxSample);
  d->lines = vd->lines;
  d->bytesPerLine = vd->bytesPerLine;
  d->samplesPerLine = vd->samplesPerLine;
  d->bitsPerSample = vd->bitsPerSample;
  d->interleaved = interleaved;
  d->cachedLine = -1;
  return ImagerPixelArrayPrivate::New(pixelArrayClass, d, true, samplesPerPixel, xPixels, yPixels, nullptr);
}

void Start() {
  vectorClass = ZM::New<VectorClassRep>();
  vectorClass->type = Atom::MakeAtom(Rope::FromCString("PackedPixel"));
  vectorClass->shape = &PackedPixelShape;
  vectorClass->getInteger = &PackedPixelGet;
  vectorClass->makePixelArray = &PackedMakePixelArray;
  pixelArrayClass = ImagerPixelArrayPrivate::NewClass(Atom::MakeAtom(Rope::FromCString("PackedPixel")),
                                                      &PackedPixelMaxSampleValue, nullptr, &PackedPixelGetSamples,
                                                      &PackedPixelTransfer, nullptr);
  IPImager::RegisterCompressedSequenceType(IPMaster::sequencePackedPixelVector, &CreateVector,
                                           Rope::FromCString("Zenth/Packed"));
}
ZM::LazyStart start{&Start};

[[noreturn]] void BadHeader() {
  MasterErrorC(ErrorCode::bounds, "out-of-range parameter (sequencePackedPixelVector)");
}

}  // namespace

Vector CreateVector(ROPE data) {
  start.Ensure();
  INT size = Rope::Size(data);
  if (size < 4) BadHeader();
  auto byte = [&](INT i) { return static_cast<INT>(static_cast<uint8_t>(Rope::Fetch(data, i))); };
  INT bitsPerSample = byte(0) << 8 | byte(1);
  INT samplesPerLine = byte(2) << 8 | byte(3);
  if (bitsPerSample < 1 || bitsPerSample > 32) BadHeader();
  int64_t bits = int64_t{bitsPerSample} * samplesPerLine;
  PackedVectorData *d = ZM::New<PackedVectorData>();
  d->lines = Rope::Substr(data, 4);
  d->bytesPerLine = static_cast<INT>((bits + 31) / 32 * 4);
  d->samplesPerLine = samplesPerLine;
  d->bitsPerSample = bitsPerSample;
  // A line of no samples holds no bytes: such data has no lines.
  if (d->bytesPerLine == 0) BadHeader();
  Vector v = ZM::New<VectorRep>();
  v->klass = vectorClass;
  v->data = d;
  return v;
}

}  // namespace IPZenthPacked

extern "C" void ZM_install_IPZenthPackedImpl() { ZM::DeclareProgram("IPZenthPackedImpl", {"IPZenthPacked"}); }
extern "C" void ZM_run_IPZenthPackedImpl() { IPZenthPacked::start.Ensure(); }
