// ZenthCompress: the "Zenth/Compressed" encoder.
#include "ZenthCompress.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "IPZenthCompressed.h"
#include "ImagerSample.h"
#include "RasterOpWords.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace ZenthCompress {
namespace {

constexpr INT kMaxWords = 1050;

// The widest line the decoder takes.
constexpr INT kMaxScanLength = 32760;

inline INT NonzeroNybbles(uint32_t w) {
  w |= w >> 1;
  w |= w >> 2;  // bit 0 of each nybble: any of its four bits
  return INT(((w & 0x11111111u) * 0x11111111u) >> 28);  // their sum (at most 8) in the top nybble
}

struct Encoder {
  INT S, rawLimit, smallLimit, lastWord;
  uint32_t lin[kMaxWords];
  uint32_t htn[kMaxWords];
  int64_t bits = 0;
  INT estimate = 0, first = 0, last = 0;
  INT pEstimate = 0, pFirst = 0, pLast = 0;
  INT linEstimate = -1, htnEstimate = 0;
  INT runOfDeltas = 0, pendingBlank = 0, sent = 0;
  INT linStart = 0, linEnd = 0;
  BitSink put;
  std::vector<uint8_t> *bytes = nullptr;  // when set, the stream goes here in 16-bit units instead of to put
  uint64_t acc = 0;                       // the low held bits are not in bytes yet
  INT held = 0;

  void Put(CARD value, INT n) {
    bits += n;
    if (bytes == nullptr) return put(value, n);
    acc = acc << n | value;
    held += n;
    if (held >= 16) {
      held -= 16;
      bytes->push_back(uint8_t(acc >> (held + 8)));
      bytes->push_back(uint8_t(acc >> held));
    }
  }

  void Estimate(const uint32_t *line) {
    first = 0;
    while (first <= lastWord && line[first] == 0) ++first;
    if (first > lastWord) {
      estimate = 0;
      first = 0;
      last = lastWord;
      return;
    }
    estimate = 0;
    for (INT w = first; w <= lastWord; ++w)
      if (line[w] != 0) {
        estimate = std::min(estimate + NonzeroNybbles(line[w]), 32767);
        last = w;
      }
  }

  INT LinPredict(const uint32_t *line, const uint32_t *previous) {
    linStart = std::min(first, pFirst);
    linEnd = std::max(last, pLast);
    if (linEnd < linStart) return 0;
    INT n = 0;
    for (INT w = linStart; w <= linEnd; ++w) {
      lin[w] = line[w] ^ previous[w];
      n += NonzeroNybbles(lin[w]);
    }
    return n;
  }

  // Each halfword xor the 16 bits 8 to the left of it: a word at a time,
  // the last byte of the word before shifted in.
  INT HtnPredict(const uint32_t *line) {
    INT n = 0;
    uint32_t before = 0;
    INT end = std::min(last + 1, lastWord);
    for (INT w = first; w <= end; ++w) {
      uint32_t x = line[w];
      htn[w] = x ^ (x >> 8 | before << 24);
      before = x & 0xFF;
      n += NonzeroNybbles(htn[w]);
    }
    // Nothing shifted past the line's end is coded.
    for (INT b = (S + 7) / 8; b < 4 * (lastWord + 1); ++b) htn[b >> 2] &= ~(0xFFu << (24 - 8 * (b & 3)));
    return n;
  }

  // The nybble value v (1..15) after a gap of n zero nybbles.
  void Value(CARD v, int64_t n) {
    while (n >= 4032) {
      Put(0xFF0, 12);
      n -= 4032;
    }
    if (n >= 64) {
      Put(0xC00 + CARD(n / 64) * 16, 12);
      n %= 64;
    }
    static constexpr int kValueCode[16] = {0, 3, 2, -4, 1, -5, -6, -7, 0, -9, -10, -11, -12, -13, -14, -15};
    int e = kValueCode[v];
    if (n > 25) Put(0xC00 + CARD(n) * 16 + v, 12);
    else if (e >= 0) {
      if (n == 0) Put(CARD(8 + e), 4);
      else Put(CARD(4 * n + e), 8);
    } else if (n <= 1) {
      Put(CARD(96 + n - 2 * e), 8);
    } else {
      Put(0xC00 + CARD(n) * 16 + v, 12);
    }
  }

  // The nybbles of words start .. end of word, after a gap of n; zero words
  // and zero nybbles are only counted.
  template <class WordAt>
  void Code(WordAt word, INT start, INT end, int64_t n) {
    for (INT w = start; w <= end; ++w) {
      uint32_t x = word(w);
      INT used = 0;  // nybbles of x taken
      while (x != 0) {
        INT z = __builtin_clz(x) >> 2;
        x <<= 4 * z;
        Value(x >> 28, n + z);
        x <<= 4;
        n = 0;
        used += z + 1;
      }
      n += 8 - used;
    }
  }

  void Raw(const uint32_t *line) {
    Put(0, 8);
    runOfDeltas = 0;
    for (INT b = 0; b < (S + 7) / 8; ++b) Put((line[b >> 2] >> (24 - 8 * (b & 3))) & 0xFF, 8);
    ++sent;
  }
  void PlainOrRaw(const uint32_t *line) {
    if (estimate >= rawLimit) return Raw(line);
    Put(2, 8);
    runOfDeltas = 0;
    ++sent;
    Code([&](INT w) { return line[w]; }, first, last, int64_t{8} * first);
  }
  void DeltaOrRaw(const uint32_t *line) {
    if (linEstimate >= rawLimit) return Raw(line);
    Put(1, 8);
    runOfDeltas += 1;
    ++sent;
    if (linEnd < linStart) return;
    Code([&](INT w) { return lin[w]; }, linStart, linEnd, int64_t{8} * linStart);
  }
  void ThreeWay(const uint32_t *line) {
    if (linEstimate > 0 && linEstimate < htnEstimate) return DeltaOrRaw(line);
    if (htnEstimate > rawLimit) return Raw(line);
    Put(3, 8);
    runOfDeltas = 0;
    ++sent;
    Code([&](INT w) { return htn[w]; }, first, std::min(last + 1, lastWord), int64_t{8} * first);
  }

  void Line(const uint32_t *line, const uint32_t *previous) {
    Estimate(line);
    linEstimate = -1;
    if (estimate == 0) {
      ++pendingBlank;
    } else {
      for (; pendingBlank > 0; --pendingBlank) {
        Put(2, 8);
        ++sent;
      }
      [&] {
        if (estimate < smallLimit) return PlainOrRaw(line);
        INT diff = estimate - pEstimate;
        if (2 * (diff < 0 ? -diff : diff) < estimate && runOfDeltas < 15) {
          linEstimate = LinPredict(line, previous);
          if (linEstimate < smallLimit) return DeltaOrRaw(line);
        }
        htnEstimate = HtnPredict(line);
        if (htnEstimate < estimate) return ThreeWay(line);
        if (linEstimate >= 0 && linEstimate < estimate) return DeltaOrRaw(line);
        PlainOrRaw(line);
      }();
    }
    pEstimate = estimate;
    pFirst = first;
    pLast = last;
  }
};

ROPE RopeFromBytes(const std::vector<uint8_t> &b) {
  ROPE r = nullptr;
  for (size_t i = 0; i < b.size(); i += 32000) {
    INT n = INT(std::min<size_t>(32000, b.size() - i));
    Rope::TEXT *t = Rope::NewText(n);
    std::memcpy(t->text, b.data() + i, size_t(n));
    r = Rope::Concat(r, Rope::AsRope(t));
  }
  return r == nullptr ? Rope::FromCString("") : Rope::Balance(r);
}

}  // namespace

namespace {

PlateResult Compress(INT S, LineSource source, BitSink put, std::vector<uint8_t> *bytes) {
  if (S <= 0) ZM_RaiseBoundsFault();
  INT words = (S + 31) / 32;
  if (words > kMaxWords) ZM_RaiseBoundsFault();
  auto *e = new Encoder();  // 8 KiB of buffers: off the stack
  struct Free {
    Encoder *e;
    ~Free() { delete e; }
  } freeing{e};
  e->S = S;
  e->rawLimit = INT(int64_t{67} * S / 400);
  e->smallLimit = S / 400;
  e->lastWord = words - 1;
  e->put = put;
  e->bytes = bytes;
  e->Put(0, 16);
  e->Put(8, 16);
  e->Put(CARD(S), 16);
  e->Put(112, 8);
  for (;;) {
    Lines l = source();
    if (l.line == nullptr) break;
    e->Line(l.line, l.previous);
  }
  if (e->sent == 0) {
    e->Put(2, 8);
    e->sent = 1;
  }
  e->Put(113, 8);
  PlateResult r{e->sent, INT((e->bits + 7) / 8)};
  if (bytes != nullptr && e->held > 0) e->Put(0, 16 - e->held);  // padded to a 16-bit unit
  return r;
}

}  // namespace

PlateResult CompressPlate(INT S, LineSource source, BitSink put) { return Compress(S, source, put, nullptr); }

RopeResult CompressPlateToRope(INT S, LineSource source) {
  std::vector<uint8_t> out;
  out.reserve(4096);
  auto unused = [](CARD, INT) {};
  PlateResult r = Compress(S, source, BitSink(unused), &out);
  if (INT(out.size()) != r.bytes && INT(out.size()) != r.bytes + 1) ZM_RaiseUnnamedError();
  return {RopeFromBytes(out), r.lines};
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
// at bit) into dst, the words after them zero.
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
  std::vector<uint32_t> a(size_t(words) + 1, 0), b(size_t(words) + 1, 0);
  uint32_t *cur = a.data(), *prev = b.data();
  ImagerSample::SampleMap packed = PackedLayer(pa);
  ImagerSample::SampleBuffer buffer = packed != nullptr ? nullptr : ImagerSample::NewSamples(std::max(W, 1));
  INT s = 0;
  auto source = [&]() -> Lines {
    if (s >= pa->sSize) return {nullptr, nullptr};
    std::swap(cur, prev);
    if (packed != nullptr) {
      int64_t at = int64_t(packed->base.bit) + int64_t(s) * packed->bitsPerLine;
      CopyBits(packed->base.word + at / 32, CARD(at % 32), W, cur);
    } else {
      std::memset(cur, 0, sizeof(uint32_t) * size_t(words));
      ImagerPixelArray::GetSamples(pa, 0, s, 0, buffer, 0, W);
      for (INT f = 0; f < W; ++f)
        if (buffer->samples[f] != 0) cur[f >> 5] |= 0x80000000u >> (f & 31);
    }
    ++s;
    return {cur, prev};
  };
  RopeResult r = CompressPlateToRope(S, LineSource(source));
  return IPZenthCompressed::PixelArrayFromCompressedPixelVector(IPZenthCompressed::CreateVector(r.data), pa->sSize, S,
                                                                pa->m);
}

}  // namespace ZenthCompress

extern "C" void ZM_install_ZenthCompressImpl() { ZM::DeclareProgram("ZenthCompressImpl", {"ZenthCompress"}); }
extern "C" void ZM_run_ZenthCompressImpl() {}
