// ZenthCompress: the "Zenth/Compressed" encoder.
#include "ZenthCompress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "IPZenthCompressed.h"
#include "KRT_Th.h"
#include "ImagerSample.h"
#include "RasterOpWords.h"
#include "RuntimeError.h"
#include "ZMMonitor.h"
#include "ZMDeclare.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace ZenthCompress {
namespace {

constexpr INT kMaxWords = 1050;

// The widest line the decoder takes.
constexpr INT kMaxScanLength = 32760;

// Lines are worked on as bytes in pixel order (pixel 0 in the high bit of
// byte 0), 32 bytes (64 nybbles) at a time, with zero bytes before them and
// after them up to the end of their last block.
constexpr INT kBlock = 32;
constexpr INT kMaxBlocks = (4 * kMaxWords + kBlock - 1) / kBlock;
constexpr INT kLead = 16;  // zero bytes before byte 0

struct alignas(16) Bytes {
  uint8_t room[kLead + kBlock * kMaxBlocks + kBlock];
  uint8_t *at() { return room + kLead; }
  const uint8_t *at() const { return room + kLead; }
};

inline INT NonzeroNybbles(uint8_t b) { return ((b >> 4) != 0) + ((b & 15) != 0); }

#if defined(__SSE2__) && defined(__x86_64__)
// Per byte: 0xFF where the high nybble is 0; where the low nybble is 0.
inline void ZeroNybbles(__m128i x, __m128i &high, __m128i &low) {
  const __m128i lowBits = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
  high = _mm_cmpeq_epi8(_mm_andnot_si128(lowBits, x), zero);
  low = _mm_cmpeq_epi8(_mm_and_si128(lowBits, x), zero);
}
// Bit k: nybble k of the 16 bytes at p is not 0.
inline uint32_t NonzeroFlags16(const uint8_t *p) {
  __m128i high, low;
  ZeroNybbles(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), high, low);
  uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_unpacklo_epi8(high, low))) |
                   uint32_t(_mm_movemask_epi8(_mm_unpackhi_epi8(high, low))) << 16;
  return ~zeros;
}
inline uint64_t NonzeroFlags(const uint8_t *p) { return NonzeroFlags16(p) | uint64_t(NonzeroFlags16(p + 16)) << 32; }
// The nonzero nybbles of `units` 16-byte values made by unit(i), each stored
// at out + 16 i when out is set.
template <class Unit>
inline INT CountUnits(INT units, Unit unit, uint8_t *out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i zeros = zero;
  for (INT i = 0; i < units; ++i) {
    __m128i x = unit(i), high, low;
    if (out != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), x);
    ZeroNybbles(x, high, low);
    zeros = _mm_add_epi64(zeros, _mm_sad_epu8(_mm_sub_epi8(_mm_sub_epi8(zero, high), low), zero));
  }
  INT z = INT(_mm_cvtsi128_si64(zeros) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(zeros, zeros)));
  return 32 * units - z;
}
inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline INT Count(const uint8_t *p, INT blocks) {
  return CountUnits(2 * blocks, [&](INT i) { return Load16(p + 16 * i); }, nullptr);
}
inline INT XorCount(const uint8_t *p, const uint8_t *q, uint8_t *out, INT blocks) {
  return CountUnits(2 * blocks, [&](INT i) { return _mm_xor_si128(Load16(p + 16 * i), Load16(q + 16 * i)); }, out);
}
#else
inline uint64_t NonzeroFlags(const uint8_t *p) {
  uint64_t f = 0;
  for (INT i = 0; i < kBlock; ++i)
    f |= uint64_t((p[i] >> 4) != 0) << (2 * i) | uint64_t((p[i] & 15) != 0) << (2 * i + 1);
  return f;
}
inline INT Count(const uint8_t *p, INT blocks) {
  INT n = 0;
  for (INT i = 0; i < kBlock * blocks; ++i) n += NonzeroNybbles(p[i]);
  return n;
}
inline INT XorCount(const uint8_t *p, const uint8_t *q, uint8_t *out, INT blocks) {
  for (INT i = 0; i < kBlock * blocks; ++i) out[i] = p[i] ^ q[i];
  return Count(out, blocks);
}
#endif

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

// A stream's storage: grown without zero-filling, its bytes are all
// written before they are read.
template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U> &) {}
  template <class U>
  void construct(U *p) {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... A>
  void construct(U *p, A &&...a) {
    ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
  }
};
using Storage = std::vector<uint8_t, Uninitialized<uint8_t>>;

// A scan line: its bytes, zero from byte ceil(S/8) on, and its number of
// nonzero nybbles.
struct Line {
  Bytes bytes;
  INT estimate;
};

// Appends to a byte buffer: each put stores the held bits with its own as
// one 8-byte word and keeps its whole bytes, so no put branches on how full
// the word is; the low held (< 8) bits of acc are in the byte at out, the
// bits after them zero.  Kept in locals while a line is coded, so that its
// stores are not taken to change it.
struct Writer {
  uint8_t *out;
  uint64_t acc;
  INT held;

  // The low n bits of value (1 <= n <= 32, value < 2^n).
  void Put(uint32_t value, INT n) {
    acc = acc << n | value;
    held += n;
    uint64_t w = __builtin_bswap64(acc << (64 - held));
    std::memcpy(out, &w, 8);
    out += held >> 3;
    held &= 7;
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
  INT S, rawLimit, smallLimit;
  INT scanBytes;  // ceil(S/8)
  INT frame;      // the bytes of the line's 32-bit words
  INT blocks;     // of kBlock bytes, covering the frame
  Bytes lin, htn;
  INT pEstimate = 0, runOfDeltas = 0, pendingBlank = 0, sent = 0;
  Storage buffer;
  uint8_t *limit = nullptr;
  Writer w{nullptr, 0, 0};

  // Room for n more bytes (and the 8-byte store past them).
  void Room(size_t n) {
    if (size_t(limit - w.out) >= n + 8) return;
    size_t used = size_t(w.out - buffer.data());
    buffer.resize(std::max(2 * buffer.size(), used + n + 8 + 4096));
    w.out = buffer.data() + used;
    limit = buffer.data() + buffer.size();
  }
  void Put(uint32_t value, INT n) { w.Put(value, n); }
  int64_t Bits() const { return 8 * int64_t(w.out - buffer.data()) + w.held; }

  // The nybbles of buf's blocks in order, the gaps counted from the line's
  // start; zeros after the last value are not sent.  The nonzero nybbles of
  // a block are found together, bit k of their flags for nybble k.
  void Code(const uint8_t *buf) {
    Writer o = w;
    uint64_t next = 0;  // nybbles of the line up to the last value sent
    for (INT k = 0; k < blocks; ++k)
      for (uint64_t f = NonzeroFlags(buf + kBlock * k); f != 0; f &= f - 1) {
        uint64_t q = 2 * kBlock * uint64_t(k) + uint64_t(__builtin_ctzll(f));
        uint32_t v = uint32_t(buf[q >> 1] >> (~q << 2 & 4)) & 15;
        o.Value(v, q - next);
        next = q + 1;
      }
    w = o;
  }

  void Raw(const Line &l) {
    Put(0, 8);
    runOfDeltas = 0;
    ++sent;
    const uint8_t *p = l.bytes.at();
    INT i = 0;
    for (; i + 4 <= scanBytes; i += 4) {
      uint32_t x;
      std::memcpy(&x, p + i, 4);
      Put(__builtin_bswap32(x), 32);
    }
    for (; i < scanBytes; ++i) Put(p[i], 8);
  }
  void PlainOrRaw(const Line &l) {
    if (l.estimate >= rawLimit) return Raw(l);
    Put(2, 8);
    runOfDeltas = 0;
    ++sent;
    Code(l.bytes.at());
  }
  void DeltaOrRaw(const Line &l, INT linEstimate) {
    if (linEstimate >= rawLimit) return Raw(l);
    Put(1, 8);
    runOfDeltas += 1;
    ++sent;
    Code(lin.at());
  }

  // The line xor the one before.
  INT LinPredict(const Line &l, const Line &p) { return XorCount(l.bytes.at(), p.bytes.at(), lin.at(), blocks); }
  // Each pixel xor the pixel 8 to the left of it (the byte before): counted
  // within the line's words, coded only up to pixel S - 1.
  INT HtnPredict(const Line &l) {
    const uint8_t *p = l.bytes.at();
    uint8_t *h = htn.at();
    INT n = XorCount(p, p - 1, h, blocks);
    n -= NonzeroNybbles(h[frame]);  // past the words
    h[frame] = 0;
    h[scanBytes] = 0;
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
    INT linEstimate = -1;
    INT diff = estimate - previous;
    if (2 * (diff < 0 ? -diff : diff) < estimate && runOfDeltas < 15) {
      linEstimate = LinPredict(l, p);
      if (linEstimate < smallLimit) return DeltaOrRaw(l, linEstimate);
    }
    INT htnEstimate = HtnPredict(l);
    if (htnEstimate < estimate) {
      if (linEstimate > 0 && linEstimate < htnEstimate) return DeltaOrRaw(l, linEstimate);
      if (htnEstimate > rawLimit) return Raw(l);
      Put(3, 8);
      runOfDeltas = 0;
      ++sent;
      return Code(htn.at());
    }
    if (linEstimate >= 0 && linEstimate < estimate) return DeltaOrRaw(l, linEstimate);
    PlainOrRaw(l);
  }
};

// Logical 32-bit words (the interface's lines) into a line's bytes, those
// from ceil(S/8) on left 0.
void LoadWords(Line &l, const uint32_t *w, INT words, INT scanBytes, INT blocks) {
  uint8_t *p = l.bytes.at();
  for (INT i = 0; i < words; ++i) {
    uint32_t x = __builtin_bswap32(w[i]);
    std::memcpy(p + 4 * i, &x, 4);
  }
  std::memset(p + scanBytes, 0, size_t(4 * words - scanBytes));
  l.estimate = Count(p, blocks);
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

// The encoder over one image: a Take for each line, then Finish.  Its
// stream's buffer may be the storage of an earlier plate's (not read).
class Plate {
 public:
  explicit Plate(INT S, Storage storage = {}) : e(new Encoder()) {  // 8 KiB of buffers: off the stack
    e->buffer = std::move(storage);
    e->w.out = e->buffer.data();
    e->limit = e->w.out + e->buffer.size();
    if (S <= 0) ZM_RaiseBoundsFault();
    INT words = (S + 31) / 32;
    if (words > kMaxWords) ZM_RaiseBoundsFault();
    e->S = S;
    e->rawLimit = INT(int64_t{67} * S / 400);
    e->smallLimit = S / 400;
    e->scanBytes = (S + 7) / 8;
    e->frame = 4 * words;
    e->blocks = (e->frame + kBlock - 1) / kBlock;
    e->Room(size_t(S) + 4096);
    e->Put(0, 16);
    e->Put(8, 16);
    e->Put(uint32_t(S), 16);
    e->Put(112, 8);
  }
  INT ScanBytes() const { return e->scanBytes; }
  // Grows the buffer now to hold the stream of `lines` lines however they
  // code, so that coding them allocates nothing (std::bad_alloc here if
  // anywhere); FALSE, nothing done, when that is more than `most` bytes.
  // A line takes at most its mode and its raw bytes, or 12 bits for each
  // value coded (fewer than rawLimit) and each long gap (one a block).
  bool Reserve(INT lines, size_t most) {
    const size_t line = 2 + size_t(std::max<INT>(e->scanBytes, (12 * (e->rawLimit + e->blocks) + 7) / 8));
    const size_t n = size_t(lines) * (line + 1) + size_t(e->S) + 256;  // and each line's room asked ahead
    if (n > most) return false;
    e->Room(n);
    return true;
  }
  // No line but blank ones taken (before Finish).
  bool Blank() const { return e->sent == 0; }
  INT Blocks() const { return e->blocks; }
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
    if (bits % 16 != 0) e->Put(0, INT(16 - bits % 16));  // then no bit is held: the bytes are all stored
    padded = size_t(e->w.out - e->buffer.data());
    *e->w.out = 0;  // one byte more, within the room made
    return r;
  }
  const uint8_t *Bytes() const { return e->buffer.data(); }
  // The buffer's storage, for another plate (this one is done with).
  Storage TakeStorage() { return std::move(e->buffer); }
  int64_t bits = 0;  // the stream's length in bits, after Finish

 private:
  std::unique_ptr<Encoder> e;
};

// The interface's line source through a plate.
PlateResult FromSource(Plate &plate, INT S, LineSource source, size_t &padded) {
  auto lines = std::make_unique<Line[]>(2);  // zeros
  INT words = (S + 31) / 32;
  for (;;) {
    Lines l = source();
    if (l.line == nullptr) break;
    LoadWords(lines[0], l.line, words, plate.ScanBytes(), plate.Blocks());
    LoadWords(lines[1], l.previous, words, plate.ScanBytes(), plate.Blocks());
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

void CheckPadded(PlateResult r, size_t padded) {
  if (INT(padded) != r.bytes && INT(padded) != r.bytes + 1) ZM_RaiseUnnamedError();
}

RopeResult ToRope(Plate &plate, PlateResult r, size_t padded) {
  CheckPadded(r, padded);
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

// The lines of a one-bit raster map's storage, W pixels of each, read with
// no collected object (so also on a host helper).
struct MapLines {
  uint32_t *word;
  int64_t bit, bitsPerLine;
  INT W, lines;
  bool inPlace;  // byte-aligned lines, copied as they lie, only their ceil(W/8) bytes

  MapLines(ImagerSample::SampleMap m, INT width, INT height)
      : word(m->base.word),
        bit(m->base.bit),
        bitsPerLine(m->bitsPerLine),
        W(width),
        lines(height),
        inPlace(m->base.bit % 8 == 0 && m->bitsPerLine % 8 == 0) {}

  // Every line through plate; with clear, each line's storage (its words)
  // zeroed once read, for byte-aligned lines only.
  void Code(Plate &plate, bool clear = false) const {
    const INT words = (plate.ScanBytes() * 8 + 31) / 32, scanBytes = plate.ScanBytes(), blocks = plate.Blocks();
    auto two = std::make_unique<Line[]>(2);  // zeros: the line before the first
    Line *cur = &two[0], *prev = &two[1];
    std::vector<uint32_t> logical(size_t(words) + 1, 0);
    for (INT s = 0; s < lines; ++s) {
      std::swap(cur, prev);
      if (inPlace) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(word) + bit / 8 + int64_t(s) * (bitsPerLine / 8);
        uint8_t *to = cur->bytes.at();
        std::memcpy(to, p, size_t(scanBytes));
        if (W % 8 != 0) to[scanBytes - 1] &= uint8_t(0xFF << (8 - W % 8));
        cur->estimate = Count(to, blocks);
        if (clear) std::memset(const_cast<uint8_t *>(p), 0, size_t(bitsPerLine / 8));
      } else {
        int64_t at = bit + int64_t(s) * bitsPerLine;
        CopyBits(word + at / 32, CARD(at % 32), W, logical.data());
        LoadWords(*cur, logical.data(), words, scanBytes, blocks);
      }
      plate.Take(*cur, *prev);
    }
  }
};

// The storage of the last stream made, kept for the next plate, so that
// each page's stream does not take (and fault in) fresh memory.
ZM::MonitorLock storageLock;
Storage keptStorage;
constexpr size_t kKeptStorage = size_t{8} << 20;

Storage TakeStorage() {
  ZM::MonitorGuard guard(storageLock);
  return std::move(keptStorage);
}
void KeepStorage(Plate &plate) {
  Storage s = plate.TakeStorage();
  if (s.capacity() > kKeptStorage) return;
  ZM::MonitorGuard guard(storageLock);
  if (s.capacity() > keptStorage.capacity()) keptStorage = std::move(s);
}

// A map's lines being coded on the host helper while the caller goes on.
// A coding that clears the map behind it is ended only by its starter
// (EndCompressing(m), CompressPixelArray, IsBlank): once a line is zeroed,
// the stream is the only copy of its pixels.
struct Background {
  MapLines src;
  Plate plate;
  PlateResult r{};
  size_t padded = 0;
  const bool clear;
  bool cleared = false;  // every line of the map zeroed
  bool blank = false;    // every pixel 0
  bool failed = false;
  bool lost = false;  // failed after zeroing lines: the pixels are gone
  KRT_Th_HostWork *work = nullptr;  // nullptr once ended
  Background(ImagerSample::SampleMap m, INT W, INT S, bool clear)
      : src(m, W, m->box.max.s), plate(S, TakeStorage()), clear(clear) {}
};

void CodeInBackground(void *datum) {
  auto *b = static_cast<Background *>(datum);
  bool clearing = false;
  try {
    // A clearing coding first takes all the memory it can need: failing
    // then, no line is zeroed yet.
    clearing = b->clear && b->plate.Reserve(b->src.lines, kKeptStorage);
    b->src.Code(b->plate, clearing);
    b->blank = b->plate.Blank();
    b->r = b->plate.Finish(b->padded);
    b->cleared = clearing;
  } catch (const std::bad_alloc &) {  // the buffers grow with malloc: the array is coded when asked
    b->failed = true;
    b->lost = clearing;
  }
}

// The map being coded (a root: its storage stays while the helper reads
// it) and its coding; the map a clearing coding taken by CompressPixelArray
// zeroed, until its starter's EndCompressing.
ZM::MonitorLock backgroundLock;
ImagerSample::SampleMap backgroundMap = nullptr;
Background *backgroundCoding = nullptr;
ImagerSample::SampleMap clearedMap = nullptr;

// The coding started for m (for nullptr: any that does not clear its map),
// ended and out of the slot; nullptr when there is none.
std::unique_ptr<Background> TakeBackground(ImagerSample::SampleMap m) {
  std::unique_ptr<Background> b;
  {
    ZM::MonitorGuard guard(backgroundLock);
    if (backgroundCoding == nullptr || (m != nullptr ? m != backgroundMap : backgroundCoding->clear)) return nullptr;
    b.reset(backgroundCoding);
    backgroundCoding = nullptr;
  }
  if (b->work != nullptr) KRT_Th_HostFinish(b->work);
  b->work = nullptr;
  ZM::MonitorGuard guard(backgroundLock);
  if (backgroundCoding == nullptr) backgroundMap = nullptr;
  if (b->cleared) clearedMap = m;
  return b;
}

// The array over the plate's stream; the plate's storage is kept.
ImagerPixelArray::PixelArray FromPlate(Plate &plate, PlateResult r, size_t padded, ImagerPixelArray::PixelArray pa,
                                       INT S) {
  CheckPadded(r, padded);
  ImagerPixelArray::PixelArray a = IPZenthCompressed::PixelArrayFromCompressedPixelVector(
      IPZenthCompressed::CreateVectorOfBytes(plate.Bytes(), INT(padded)), pa->sSize, S, pa->m);
  KeepStorage(plate);
  return a;
}

}  // namespace

void EndCompressing() {
  if (std::unique_ptr<Background> b = TakeBackground(nullptr); b != nullptr && !b->failed) KeepStorage(b->plate);
}

BOOL EndCompressing(ImagerSample::SampleMap m) {
  std::unique_ptr<Background> b = TakeBackground(m);
  BOOL cleared;
  {
    ZM::MonitorGuard guard(backgroundLock);
    cleared = b != nullptr ? b->cleared : clearedMap == m;
    clearedMap = nullptr;
  }
  if (b != nullptr && !b->failed) KeepStorage(b->plate);
  return cleared;
}

BOOL IsBlank(ImagerSample::SampleMap m) {
  Background *b = nullptr;
  {
    ZM::MonitorGuard guard(backgroundLock);
    if (backgroundCoding != nullptr && backgroundMap == m && backgroundCoding->clear) b = backgroundCoding;
  }
  if (b == nullptr) return ImagerSample::IsAll(m, m->box, 0);
  // Only this thread ends the clearing coding: it stays in the slot.
  if (b->work != nullptr) KRT_Th_HostFinish(b->work);
  b->work = nullptr;
  if (b->lost) throw std::bad_alloc();
  return b->failed ? ImagerSample::IsAll(m, m->box, 0) : b->blank;
}

BOOL StartCompressing(ImagerSample::SampleMap m, BOOL clear) {
  EndCompressing();  // one at a time
  if (m == nullptr || m->kind != ImagerSample::Kind::raster || m->bitsPerSample != 1 || m->box.min.s != 0 ||
      m->box.min.f != 0 || m->box.max.s <= 0)
    return false;
  const INT W = m->box.max.f, S = (W + 7) / 8 * 8;
  if (S <= 0 || S > kMaxScanLength) return false;
  // Lines cleared whole: words of their own.
  clear = clear && m->base.bit == 0 && m->bitsPerLine % 32 == 0;
  auto b = std::make_unique<Background>(m, W, S, clear);
  ZM::MonitorGuard guard(backgroundLock);
  if (backgroundCoding != nullptr) return false;  // another thread's, started meanwhile
  b->work = KRT_Th_HostStart(&CodeInBackground, b.get());
  if (b->work == nullptr) return false;
  backgroundMap = m;
  backgroundCoding = b.release();
  return true;
}

namespace {

// pa's stream in a plate: the started coding of its map, else coded now.
struct Coded {
  Plate plate;
  PlateResult r;
  size_t padded;
};
Coded Code(ImagerPixelArray::PixelArray pa, INT W, INT S) {
  ImagerSample::SampleMap packed = PackedLayer(pa);
  if (packed != nullptr)
    if (std::unique_ptr<Background> b = TakeBackground(packed); b != nullptr) {
      if (b->lost) throw std::bad_alloc();  // the host heap ran out with the map's pixels zeroed
      if (!b->failed) return {std::move(b->plate), b->r, b->padded};
    }
  Plate plate(S, TakeStorage());
  if (packed != nullptr) {
    MapLines(packed, W, pa->sSize).Code(plate);
  } else {
    INT words = (S + 31) / 32;
    auto lines = std::make_unique<Line[]>(2);  // zeros: the line before the first
    Line *cur = &lines[0], *prev = &lines[1];
    const INT scanBytes = plate.ScanBytes(), blocks = plate.Blocks();
    ImagerSample::SampleBuffer buffer = ImagerSample::NewSamples(std::max(W, 1));
    std::vector<uint32_t> logical(size_t(words) + 1, 0);
    for (INT s = 0; s < pa->sSize; ++s) {
      std::swap(cur, prev);
      std::fill(logical.begin(), logical.end(), 0u);
      ImagerPixelArray::GetSamples(pa, 0, s, 0, buffer, 0, W);
      for (INT f = 0; f < W; ++f)
        if (buffer->samples[f] != 0) logical[size_t(f >> 5)] |= 0x80000000u >> (f & 31);
      LoadWords(*cur, logical.data(), words, scanBytes, blocks);
      plate.Take(*cur, *prev);
    }
  }
  size_t padded = 0;
  PlateResult r = plate.Finish(padded);
  return {std::move(plate), r, padded};
}

}  // namespace

ImagerPixelArray::PixelArray CompressPixelArray(ImagerPixelArray::PixelArray pa) {
  INT W = pa->fSize, S = (W + 7) / 8 * 8;
  // No line, or lines the format cannot hold: the array stays packed.
  if (S <= 0 || S > kMaxScanLength) return ImagerPixelArray::Copy(pa);
  Coded c = Code(pa, W, S);
  return FromPlate(c.plate, c.r, c.padded, pa, S);
}

void WithCompressedPixelArray(ImagerPixelArray::PixelArray pa, Rope::ProcRef<void(ImagerPixelArray::PixelArray)> use) {
  INT W = pa->fSize, S = (W + 7) / 8 * 8;
  if (S <= 0 || S > kMaxScanLength) return use(ImagerPixelArray::Copy(pa));
  Coded c = Code(pa, W, S);
  CheckPadded(c.r, c.padded);
  ImagerPixelArray::PixelArray a = IPZenthCompressed::PixelArrayFromCompressedPixelVector(
      IPZenthCompressed::CreateVectorOfLentBytes(c.plate.Bytes(), INT(c.padded)), pa->sSize, S, pa->m);
  ZM::Cleanup returned([&] {
    IPZenthCompressed::EndLoan(a);
    KeepStorage(c.plate);
  });
  use(a);
}

}  // namespace ZenthCompress

extern "C" void ZM_install_ZenthCompressImpl() { ZM::DeclareProgram("ZenthCompressImpl", {"ZenthCompress"}); }
extern "C" void ZM_run_ZenthCompressImpl() {}
