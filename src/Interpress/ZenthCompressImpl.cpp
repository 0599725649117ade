// ZenthCompress: the "Zenth/Compressed" encoder.
#include "ZenthCompress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "IPZenthCompressed.h"
#include "ImagerSample.h"
#include "RasterOpWords.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace ZenthCompress {
namespace {

constexpr INT kMaxWords = 1050;
constexpr INT kMaxChunks = (kMaxWords + 1) / 2;

// The widest line the decoder takes.
constexpr INT kMaxScanLength = 32760;

// The nonzero nybbles of x (0..16).
inline INT NonzeroNybbles(uint64_t x) {
  x |= x >> 1;
  x |= x >> 2;
  x &= 0x1111111111111111u;                 // bit 0 of each nybble: any of its four bits
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;  // pairs summed in each byte
  return INT((x * 0x0101010101010101u) >> 56);
}

// The code of nybble value v (1..15) after a gap of n (0..63) zero nybbles:
// code << 8 | its length in bits.
struct ValueCodes {
  uint32_t at[64 * 16];
  constexpr ValueCodes() : at() {
    constexpr int kValueCode[16] = {0, 3, 2, -4, 1, -5, -6, -7, 0, -9, -10, -11, -12, -13, -14, -15};
    for (int n = 0; n < 64; ++n)
      for (int v = 1; v < 16; ++v) {
        int e = kValueCode[v];
        uint32_t code = 0xC00u + uint32_t(n) * 16 + uint32_t(v), len = 12;
        if (n <= 25 && e >= 0) {
          code = n == 0 ? uint32_t(8 + e) : uint32_t(4 * n + e);
          len = n == 0 ? 4 : 8;
        } else if (n <= 1) {
          code = uint32_t(96 + n - 2 * e);
          len = 8;
        }
        at[n * 16 + v] = code << 8 | len;
      }
  }
};
constexpr ValueCodes kCodes;

// A scan line as the encoder works on it: ceil(S/64) logical 64-bit chunks,
// pixel 0 in the high bit of chunk 0, zeros past its ceil(S/8) bytes (and so
// past the line's last 32-bit word), with its count of nonzero nybbles and
// the range of its nonzero chunks (first > last when blank).
struct Line {
  uint64_t at[kMaxChunks];
  INT estimate, first, last;
};

// Appends to a byte buffer 32 bits at a time; the low held bits of acc are
// not in it yet.  Kept in locals while a line is coded, so that its stores
// are not taken to change it.
struct Writer {
  uint8_t *out;
  uint64_t acc;
  INT held;

  // The low n bits of value (n <= 32, value < 2^n).
  void Put(uint32_t value, INT n) {
    acc = acc << n | value;
    held += n;
    if (held >= 32) {
      held -= 32;
      uint32_t w = __builtin_bswap32(uint32_t(acc >> held));
      std::memcpy(out, &w, 4);
      out += 4;
    }
  }
  // The nybble value v after a gap of n zero nybbles.
  void Value(uint32_t v, uint64_t n) {
    if (__builtin_expect(n >= 64, 0)) {
      for (; n >= 4032; n -= 4032) Put(0xFF0, 12);
      if (n >= 64) Put(0xC00 + uint32_t(n / 64) * 16, 12);
      n %= 64;
    }
    uint32_t e = kCodes.at[n * 16 + v];
    Put(e >> 8, INT(e & 0xFF));
  }
};

struct Encoder {
  INT S, rawLimit, smallLimit, chunks;
  uint64_t frameMask, scanMask;  // of the last chunk: bits of the line's words; of its ceil(S/8) bytes
  uint64_t lin[kMaxChunks];
  uint64_t htn[kMaxChunks];
  INT pEstimate = 0, runOfDeltas = 0, pendingBlank = 0, sent = 0;
  std::vector<uint8_t> buffer;
  uint8_t *limit = nullptr;
  Writer w{nullptr, 0, 0};

  // Room for n more bytes (and the 4-byte store past them).
  void Room(size_t n) {
    if (size_t(limit - w.out) >= n + 4) return;
    size_t used = size_t(w.out - buffer.data());
    buffer.resize(std::max(2 * buffer.size(), used + n + 4 + 4096));
    w.out = buffer.data() + used;
    limit = buffer.data() + buffer.size();
  }
  void Put(uint32_t value, INT n) { w.Put(value, n); }
  int64_t Bits() const { return 8 * int64_t(w.out - buffer.data()) + w.held; }

  // The nybbles of chunks a .. b of buf, the line's zero nybbles before a
  // counted in the first gap; zeros after the last value are not sent.
  void Code(const uint64_t *buf, INT a, INT b) {
    Writer o = w;
    uint64_t n = 16 * uint64_t(a);
    for (INT c = a; c <= b; ++c) {
      uint64_t x = buf[c];
      if (x == 0) {
        n += 16;
        continue;
      }
      INT after = __builtin_ctzll(x) >> 2;  // zero nybbles after the chunk's last value
      do {
        INT z = __builtin_clzll(x) >> 2;
        x <<= 4 * z;
        o.Value(uint32_t(x >> 60), n + uint64_t(z));
        x <<= 4;
        n = 0;
      } while (x != 0);
      n = uint64_t(after);
    }
    w = o;
  }

  void Raw(const Line &l) {
    Put(0, 8);
    runOfDeltas = 0;
    ++sent;
    INT bytes = (S + 7) / 8, c = 0;
    for (; 8 * (c + 1) <= bytes; ++c) {
      Put(uint32_t(l.at[c] >> 32), 32);
      Put(uint32_t(l.at[c]), 32);
    }
    for (INT k = 0; k < bytes - 8 * c; ++k) Put(uint32_t(l.at[c] >> (56 - 8 * k)) & 0xFF, 8);
  }
  void PlainOrRaw(const Line &l) {
    if (l.estimate >= rawLimit) return Raw(l);
    Put(2, 8);
    runOfDeltas = 0;
    ++sent;
    Code(l.at, l.first, l.last);
  }
  void DeltaOrRaw(const Line &l, INT linEstimate, INT a, INT b) {
    if (linEstimate >= rawLimit) return Raw(l);
    Put(1, 8);
    runOfDeltas += 1;
    ++sent;
    Code(lin, a, b);
  }

  // The line xor the one before, over the chunks where either has ink.
  INT LinPredict(const Line &l, const Line &p, INT &a, INT &b) {
    a = std::min(l.first, p.first);
    b = std::max(l.last, p.last);
    INT n = 0;
    for (INT c = a; c <= b; ++c) {
      lin[c] = l.at[c] ^ p.at[c];
      n += NonzeroNybbles(lin[c]);
    }
    return n;
  }
  // Each pixel xor the pixel 8 to the left of it, from the first nonzero
  // chunk to the one after the last; counted within the line's words, coded
  // only up to pixel S - 1.
  INT HtnPredict(const Line &l, INT &b) {
    b = std::min(l.last + 1, chunks - 1);
    INT n = 0;
    uint64_t before = l.first > 0 ? l.at[l.first - 1] : 0;
    for (INT c = l.first; c <= b; ++c) {
      uint64_t x = l.at[c];
      htn[c] = x ^ (x >> 8 | before << 56);
      before = x;
      n += NonzeroNybbles(htn[c]);
    }
    if (b == chunks - 1) {
      n -= NonzeroNybbles(htn[b] & ~frameMask);
      htn[b] &= scanMask;
    }
    return n;
  }

  void Take(const Line &l, const Line &p) {
    if (l.estimate == 0) {
      ++pendingBlank;
      pEstimate = 0;
      return;
    }
    Room(size_t(pendingBlank) + size_t(S) + 64);
    for (; pendingBlank > 0; --pendingBlank) {
      Put(2, 8);
      ++sent;
    }
    const INT estimate = l.estimate, previous = pEstimate;
    pEstimate = estimate;
    if (estimate < smallLimit) return PlainOrRaw(l);
    INT linEstimate = -1, a = 0, b = -1;
    INT diff = estimate - previous;
    if (2 * (diff < 0 ? -diff : diff) < estimate && runOfDeltas < 15) {
      linEstimate = LinPredict(l, p, a, b);
      if (linEstimate < smallLimit) return DeltaOrRaw(l, linEstimate, a, b);
    }
    INT hb;
    INT htnEstimate = HtnPredict(l, hb);
    if (htnEstimate < estimate) {
      if (linEstimate > 0 && linEstimate < htnEstimate) return DeltaOrRaw(l, linEstimate, a, b);
      if (htnEstimate > rawLimit) return Raw(l);
      Put(3, 8);
      runOfDeltas = 0;
      ++sent;
      return Code(htn, l.first, hb);
    }
    if (linEstimate >= 0 && linEstimate < estimate) return DeltaOrRaw(l, linEstimate, a, b);
    PlainOrRaw(l);
  }
};

// Finishes a loaded line: the last chunk cut after ceil(S/8) bytes, the
// estimate and the range of nonzero chunks.
void Survey(Line &l, INT chunks, uint64_t scanMask) {
  l.at[chunks - 1] &= scanMask;
  INT first = 0, last = chunks - 1, n = 0;
  while (first < chunks && l.at[first] == 0) ++first;
  if (first < chunks) {
    while (l.at[last] == 0) --last;
    for (INT c = first; c <= last; ++c) n += NonzeroNybbles(l.at[c]);
  } else {
    last = -1;
  }
  l.estimate = n;
  l.first = first;
  l.last = last;
}

// Logical 32-bit words (the interface's lines) into chunks.
void LoadWords(Line &l, const uint32_t *w, INT words, uint64_t scanMask) {
  INT chunks = (words + 1) / 2;
  for (INT c = 0; c < words / 2; ++c) l.at[c] = uint64_t(w[2 * c]) << 32 | w[2 * c + 1];
  if (words % 2 != 0) l.at[chunks - 1] = uint64_t(w[words - 1]) << 32;
  Survey(l, chunks, scanMask);
}

// A line of bytes as it lies in memory (pixel 0 in the high bit of byte 0),
// only its first `bytes` bytes read, into chunks; chunk lastPixel (the one
// with the last pixel) cut by pixelMask, zeros after it.
void LoadBytes(Line &l, const uint8_t *p, INT bytes, INT chunks, INT lastPixel, uint64_t pixelMask,
               uint64_t scanMask) {
  INT c = 0;
  for (; 8 * (c + 1) <= bytes; ++c) l.at[c] = RasterOp::Words::Load64(reinterpret_cast<const uint32_t *>(p + 8 * c));
  if (c < chunks) {
    uint8_t tail[8] = {};
    std::memcpy(tail, p + 8 * c, size_t(bytes - 8 * c));
    l.at[c] = RasterOp::Words::Load64(reinterpret_cast<const uint32_t *>(tail));
    for (++c; c < chunks; ++c) l.at[c] = 0;
  }
  l.at[lastPixel] &= pixelMask;
  Survey(l, chunks, scanMask);
}

ROPE RopeFromBytes(const uint8_t *b, size_t size) {
  ROPE r = nullptr;
  for (size_t i = 0; i < size; i += 32000) {
    INT n = INT(std::min<size_t>(32000, size - i));
    Rope::TEXT *t = Rope::NewText(n);
    std::memcpy(t->text, b + i, size_t(n));
    r = Rope::Concat(r, Rope::AsRope(t));
  }
  return r == nullptr ? Rope::FromCString("") : Rope::Balance(r);
}

// The encoder over one image: Start, a Put for each line, then Finish.
class Plate {
 public:
  explicit Plate(INT S) : e(new Encoder()) {  // 17 KiB of buffers: off the stack
    if (S <= 0) ZM_RaiseBoundsFault();
    INT words = (S + 31) / 32;
    if (words > kMaxWords) ZM_RaiseBoundsFault();
    e->S = S;
    e->rawLimit = INT(int64_t{67} * S / 400);
    e->smallLimit = S / 400;
    e->chunks = (words + 1) / 2;
    e->frameMask = words % 2 != 0 ? ~uint64_t{0} << 32 : ~uint64_t{0};
    INT bits = (S + 7) / 8 * 8;
    e->scanMask = bits % 64 == 0 ? ~uint64_t{0} : ~uint64_t{0} << (64 - bits % 64);
    e->Room(size_t(S) + 4096);
    e->Put(0, 16);
    e->Put(8, 16);
    e->Put(uint32_t(S), 16);
    e->Put(112, 8);
  }
  INT Chunks() const { return e->chunks; }
  uint64_t ScanMask() const { return e->scanMask; }
  void Take(const Line &l, const Line &previous) { e->Take(l, previous); }
  // The stream's lines and length in bytes (bits rounded up); the buffer
  // then holds it padded to 16-bit units, `padded` bytes.
  PlateResult Finish(size_t &padded) {
    e->Room(64);
    if (e->sent == 0) {
      e->Put(2, 8);
      e->sent = 1;
    }
    e->Put(113, 8);
    bits = e->Bits();
    PlateResult r{e->sent, INT((bits + 7) / 8)};
    if (e->w.held % 16 != 0) e->Put(0, 16 - e->w.held % 16);
    for (; e->w.held > 0; e->w.held -= 8) *e->w.out++ = uint8_t(e->w.acc >> (e->w.held - 8));
    padded = size_t(e->w.out - e->buffer.data());
    return r;
  }
  const uint8_t *Bytes() const { return e->buffer.data(); }
  int64_t bits = 0;  // the stream's length in bits, after Finish

 private:
  std::unique_ptr<Encoder> e;
};

// The interface's line source through a plate.
PlateResult FromSource(Plate &plate, INT S, LineSource source, size_t &padded) {
  auto lines = std::make_unique<Line[]>(2);
  INT words = (S + 31) / 32;
  for (;;) {
    Lines l = source();
    if (l.line == nullptr) break;
    LoadWords(lines[0], l.line, words, plate.ScanMask());
    LoadWords(lines[1], l.previous, words, plate.ScanMask());
    plate.Take(lines[0], lines[1]);
  }
  return plate.Finish(padded);
}

}  // namespace

PlateResult CompressPlate(INT S, LineSource source, BitSink put) {
  Plate plate(S);
  size_t padded = 0;
  PlateResult r = FromSource(plate, S, source, padded);
  // Handed on in 16-bit units, the last one cut to the stream's end.
  const uint8_t *b = plate.Bytes();
  for (int64_t i = 0; 16 * i < plate.bits; ++i) {
    INT n = INT(std::min<int64_t>(16, plate.bits - 16 * i));
    put((CARD(b[2 * i]) << 8 | b[2 * i + 1]) >> (16 - n), n);
  }
  return r;
}

namespace {

RopeResult ToRope(Plate &plate, PlateResult r, size_t padded) {
  if (INT(padded) != r.bytes && INT(padded) != r.bytes + 1) ZM_RaiseUnnamedError();
  return {RopeFromBytes(plate.Bytes(), padded), r.lines};
}

}  // namespace

RopeResult CompressPlateToRope(INT S, LineSource source) {
  Plate plate(S);
  size_t padded = 0;
  PlateResult r = FromSource(plate, S, source, padded);
  return ToRope(plate, r, padded);
}

namespace {

// Layer 0 of pa when pa reads a one-bit raster map's storage with the same
// (s, f) indexing, so its lines can be copied a word at a time.
ImagerSample::SampleMap PackedLayer(ImagerPixelArray::PixelArray pa) {
  static Atom::ATOM pixelMapAtom = Atom::MakeAtom(Rope::FromCString("PixelMap"));
  if (ImagerPixelArray::GetClass(pa) != pixelMapAtom || pa->data == nullptr ||
      pa->data != Atom::GetPropFromList(pa->propList, pixelMapAtom))
    return nullptr;
  auto *pm = static_cast<ImagerPixel::PixelMap>(pa->data);
  if (pm->samplesPerPixel < 1) return nullptr;
  ImagerSample::SampleMap m = pm->layers[0];
  if (m->kind != ImagerSample::Kind::raster || m->bitsPerSample != 1 || m->box.min.s != 0 || m->box.min.f != 0 ||
      m->box.max.s != pa->sSize || m->box.max.f != pa->fSize)
    return nullptr;
  return m;
}

// Pixels 0 .. W - 1 of the bitmap line at src (big-endian words, pixel 0
// at bit) into dst as logical words, the words after them zero.
void CopyBits(const uint32_t *src, CARD bit, INT W, uint32_t *dst) {
  INT n = (W + 31) / 32;
  if (bit == 0) {
    for (INT i = 0; i < n; ++i) dst[i] = RasterOp::Words::Load(src + i);
  } else {
    for (INT i = 0; i < n; ++i) {
      uint32_t w = RasterOp::Words::Load(src + i) << bit;
      if (32 * (i + 1) <= INT(bit) + W - 1) w |= RasterOp::Words::Load(src + i + 1) >> (32 - bit);  // only the line's words
      dst[i] = w;
    }
  }
  if (W % 32 != 0) dst[n - 1] &= ~0u << (32 - W % 32);
}

}  // namespace

ImagerPixelArray::PixelArray CompressPixelArray(ImagerPixelArray::PixelArray pa) {
  INT W = pa->fSize, S = (W + 7) / 8 * 8;
  // No line, or lines the format cannot hold: the array stays packed.
  if (S <= 0 || S > kMaxScanLength) return ImagerPixelArray::Copy(pa);
  INT words = (S + 31) / 32;
  Plate plate(S);
  auto lines = std::make_unique<Line[]>(2);  // zeros: the line before the first
  Line *cur = &lines[0], *prev = &lines[1];
  const INT chunks = plate.Chunks();
  const uint64_t scanMask = plate.ScanMask();
  ImagerSample::SampleMap packed = PackedLayer(pa);
  // Byte-aligned lines are read where they lie, only their ceil(W/8) bytes.
  const bool inPlace = packed != nullptr && packed->base.bit % 8 == 0 && packed->bitsPerLine % 8 == 0;
  const uint64_t pixelMask = W % 64 == 0 ? ~uint64_t{0} : ~uint64_t{0} << (64 - W % 64);
  ImagerSample::SampleBuffer buffer = packed != nullptr ? nullptr : ImagerSample::NewSamples(std::max(W, 1));
  std::vector<uint32_t> logical(size_t(words) + 1, 0);
  for (INT s = 0; s < pa->sSize; ++s) {
    std::swap(cur, prev);
    if (inPlace) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(packed->base.word) + packed->base.bit / 8 +
                         int64_t(s) * (packed->bitsPerLine / 8);
      LoadBytes(*cur, p, (W + 7) / 8, chunks, (W - 1) / 64, pixelMask, scanMask);
    } else {
      if (packed != nullptr) {
        int64_t at = int64_t(packed->base.bit) + int64_t(s) * packed->bitsPerLine;
        CopyBits(packed->base.word + at / 32, CARD(at % 32), W, logical.data());
      } else {
        std::fill(logical.begin(), logical.end(), 0u);
        ImagerPixelArray::GetSamples(pa, 0, s, 0, buffer, 0, W);
        for (INT f = 0; f < W; ++f)
          if (buffer->samples[f] != 0) logical[size_t(f >> 5)] |= 0x80000000u >> (f & 31);
      }
      LoadWords(*cur, logical.data(), words, scanMask);
    }
    plate.Take(*cur, *prev);
  }
  size_t padded = 0;
  PlateResult r = plate.Finish(padded);
  RopeResult rope = ToRope(plate, r, padded);
  return IPZenthCompressed::PixelArrayFromCompressedPixelVector(IPZenthCompressed::CreateVector(rope.data), pa->sSize,
                                                                S, pa->m);
}

}  // namespace ZenthCompress

extern "C" void ZM_install_ZenthCompressImpl() { ZM::DeclareProgram("ZenthCompressImpl", {"ZenthCompress"}); }
extern "C" void ZM_run_ZenthCompressImpl() {}
