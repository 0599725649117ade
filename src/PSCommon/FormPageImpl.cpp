// Form page files: the writer (planes cut into blocks of whole lines, each
// compressed into half a band buffer), the reader (blocks expanded into a
// band, converted between one and two bits, turned for tumble, combined
// with the page line by line), the peek estimate and the band cache.

#include "FormPage.h"

#include <algorithm>
#include <cstring>

#include "Atom.h"
#include "ByteCompress.h"
#include "CountedVM.h"
#include "ProcessProps.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace FormPage {

namespace {

using ImagerPixel::PixelMap;
using ImagerSample::SampleMap;

// Stores page rasters as blocks of compressed lines and lays such blocks back over a page.
// WritePage fills a Header, then sends planes through WriteBuf or, for four-plane maps,
// WritePixelsLineInterleaved. ReadPage takes the header apart and picks ReadBuf or
// ReadPixelsLineInterleaved, which expand a block in a borrowed Band, convert or turn it there,
// and combine it with the page. Planes follow each other with no mark between them, so the reader
// must take them in the writer's order, with the mask first. The calls share the band cache, under
// a lock, and the table of reversed bytes, which start.Ensure() must have built before a form is
// turned.
constexpr CARD kM = 0x55555555u;

// ---- the band cache ----

ZM::MonitorLock lock;
// A null slot is empty, and the lock guards the slots. Up to six bands of 819200 bytes stay here
// between uses instead of going back to CountedVM.
CountedVM::Handle cache[6] = {};

// Takes a cached band and empties its slot under the lock, so that two threads cannot get the same
// one. A cached band still holds the bytes of its last use: write before reading.
CountedVM::Handle AllocBand() {
  {
    ZM::MonitorGuard g(lock);
    for (CountedVM::Handle &h : cache)
      if (h != nullptr) {
        CountedVM::Handle b = h;
        h = nullptr;
        return b;
      }
  }
  return CountedVM::SimpleAllocate(kBand / 4);
}

// Parks the band in the first empty slot. When the six slots are taken it is freed instead, after
// the lock has been released.
void FreeBand(CountedVM::Handle b) {
  if (b == nullptr) return;
  {
    ZM::MonitorGuard g(lock);
    for (CountedVM::Handle &h : cache)
      if (h == nullptr) {
        h = b;
        return;
      }
  }
  CountedVM::Free(b);
}

// A band for the life of a scope.
struct Band {
  // Given back by the destructor, so the early returns of the readers leak nothing. A Band must
  // not be copied, since both copies would give back the same handle.
  CountedVM::Handle h = AllocBand();
  ~Band() { FreeBand(h); }
  uint8_t *Bytes() const { return static_cast<uint8_t *>(h->pointer); }
};

// ---- maps ----

bool IsRasterMap(REF r) {
  if (!ZM::IsType<ImagerSample::SampleMapRep>(r)) return false;
  return static_cast<SampleMap>(r)->kind == ImagerSample::Kind::raster;
}

// The bytes that hold a raster map's lines: from its first line's byte to
// the end of its last line.  ok is false when the lines do not start on
// bytes.
struct Storage {
  uint8_t *base;  // the first byte
  INT start;      // base's offset from the storage word
  INT size;
  bool ok;
};
// Lines without padding take their block from GetUnsafeBlock; padded lines are measured by hand.
// For example, 33 lines of 150 one-bit samples in 160-bit lines differ from the packed length, so
// size is 33 * 20 = 660 bytes.
Storage StorageOf(SampleMap m) {
  if (m->bitsPerLine == m->bitsPerSample * int64_t(SF::SizeF(m->box))) {
    if ((m->base.bit & 7) == 0) {
      ImagerSample::UnsafeBlock b = ImagerSample::GetUnsafeBlock(m);
      return {reinterpret_cast<uint8_t *>(b.base) + b.startIndex, b.startIndex, b.count, true};
    }
    return {nullptr, 0, 0, false};
  }
  // Lines with padding: the same block, padding included.
  if ((m->base.bit & 7) != 0 || (m->bitsPerLine & 7) != 0) return {nullptr, 0, 0, false};
  const int64_t size = int64_t(SF::SizeS(m->box)) * (m->bitsPerLine / 8);
  // The product is formed in 64 bits so that a map too large for INT is refused here rather than
  // wrapping to a small size.
  if (size > 0x7FFFFFFF) return {nullptr, 0, 0, false};
  return {reinterpret_cast<uint8_t *>(m->base.word) + m->base.bit / 8, INT(m->base.bit / 8), INT(size), true};
}

// ---- the file's words ----

void PutWord(uint8_t *p, CARD w) {
  p[0] = uint8_t(w >> 24);
  p[1] = uint8_t(w >> 16);
  p[2] = uint8_t(w >> 8);
  p[3] = uint8_t(w);
}
CARD GetWord(const uint8_t *p) { return CARD(p[0]) << 24 | CARD(p[1]) << 16 | CARD(p[2]) << 8 | p[3]; }

void Put(IO::STREAM s, const uint8_t *bytes, INT n) {
  if (n > 0) IO::UnsafePutBlock(s, {reinterpret_cast<char *>(const_cast<uint8_t *>(bytes)), 0, n});
}
// Answers how many bytes came. Callers compare that with n to notice a file that ends early; n of
// zero or less reads nothing.
INT Get(IO::STREAM s, uint8_t *bytes, INT n) {
  if (n <= 0) return 0;
  return IO::UnsafeGetBlock(s, {reinterpret_cast<char *>(bytes), 0, n});
}

// The fields stand in the order of the file's words. As an example of flags, a masked map of four
// interleaved 8-bit planes has 0x30000408: masked 0x20000000, layout kind 2 at bit 27, nsep 4 at
// bit 8, and bps 8.
struct Header {
  INT magic, bpl, peek, bytes, fSize, sSize;
  CARD flags;
  INT Bps() const { return INT(flags & 0xFFu); }
  INT Nsep() const { return INT((flags >> 8) & 0xFFu); }
  CARD Kind() const { return (flags >> 27) & 3u; }
};

void PutBlockHeader(IO::STREAM s, INT raw, INT stored) {
  uint8_t b[12];
  PutWord(b, CARD(kTag));
  PutWord(b + 4, CARD(raw));
  PutWord(b + 8, CARD(stored));
  Put(s, b, 12);
}

// ---- the sync hook ----

void LocalSyncPage() {
  // Finds the page's context through the process property, then the hook through the context. If
  // either is of another type, or the hook holds no proc, nothing is called.
  REF c = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("Context")));
  if (!ZM::IsType<Imager::ContextRep>(c)) return;
  Imager::Context context = static_cast<Imager::Context>(c);
  REF p = Imager::GetProp(context, Atom::MakeAtom(Rope::FromCString("InnerSync")));
  if (ZM::IsType<InnerSyncRep>(p) && static_cast<InnerSyncRep *>(p)->proc) static_cast<InnerSyncRep *>(p)->proc(context);
}

// ---- writing ----

// The vertical repeat distance of a halftoned plane, in bytes (0: none).
INT GuessPeek(SampleMap m, const Storage &st) {
  // Probes a 10 by 10 grid of places, comparing three bytes at each with the same column 2 to 20
  // lines above. With 1140 lines, sStep is 100 and the probed rows are 120 to 1020. Starting
  // beyond row 20 keeps the look upwards inside the plane, and the 4 taken off bpl leaves room for
  // p[2].
  const INT bpl = (m->bitsPerLine + 7) / 8;
  const INT lines = SF::SizeS(m->box);
  const INT sStep = (lines - 40) / 11, fStep = (bpl - 4) / 11;
  if (sStep <= 0 || fStep <= 0) return 0;
  INT c[33] = {};
  const uint8_t *b = st.base;
  for (INT k = 1; k <= 10; k++) {
    const INT r = 20 + k * sStep;
    for (INT j = 1; j <= 10; j++) {
      const INT x = j * fStep;
      const uint8_t *p = b + int64_t(r) * bpl + x;
      const uint8_t u = p[0], v = p[1], w = p[2];
      // Blank places, and places whose first two bytes equal the line above, would match at many
      // distances and say nothing about the repeat.
      if ((u | v) == 0 || (u == p[-bpl] && v == p[1 - bpl])) continue;
      for (INT d = 2; d <= 20; d++) {
        const uint8_t *q = p - int64_t(d) * bpl;
        if (q[0] == u && q[1] == v && q[2] == w) c[d]++;
      }
    }
  }
  INT best = 2;
  for (INT d = 3; d <= 32; d++)
    if (c[d] > c[best]) best = d;
  // At least 4 of the 100 places must agree, since 32 * 3 = 96 falls short of 100. On a tie the
  // shorter distance wins, because a later one replaces it only with a higher count.
  if (32 * c[best] < 100) return 0;
  return best * bpl;
}

// The blocks of one plane of size bytes: at most half a band of lines a
// block, fewer when their compressed bytes do not fit in half a band.
void WriteBuf(IO::STREAM s, const uint8_t *plane, INT size, INT bpl, INT peek) {
  if (size <= 0) return;
  if (bpl <= 0 || bpl > kHalfBand) ZM::Raise(Error);
  Band band;
  uint8_t *out = band.Bytes();
  // Rounded down to whole lines, because ReadBuf refuses a block that does not expand to whole
  // lines. Lines of 1000 bytes give 409 lines, 409000 bytes.
  const INT chunk = kHalfBand / bpl * bpl;
  for (INT done = 0; done < size;) {
    INT n = std::min(chunk, size - done);
    ByteCompress::State st{};
    for (;;) {
      // The output limit is half a band because ReadBuf refuses a larger stored length. The state
      // is built afresh on each try, since the block is compressed again from its first byte with
      // one line fewer.
      st = {0, plane + done, 0, n, out, 0, kHalfBand, bpl, peek};
      ByteCompress::Compress(st);
      if (st.error != ByteCompress::kFull) break;
      n -= bpl;
      // Not even one line fits: the format cannot hold this plane.
      if (n <= 0) ZM::Raise(Error);
    }
    if (st.error != ByteCompress::kOk || st.srcIndex != n) ZM::Raise(Error);
    PutBlockHeader(s, n, st.dstIndex);
    Put(s, out, st.dstIndex);
    done += n;
  }
}

// Four planes interleaved line by line: a block is at most a whole band of
// interleaved lines, stored raw when it does not compress.
void WritePixelsLineInterleaved(IO::STREAM s, PixelMap pm, INT bpl) {
  uint8_t *planes[4];
  INT sizes[4];
  for (INT k = 0; k < 4; k++) {
    if (!IsRasterMap(pm->layers[k])) ZM::Raise(RuntimeError::NarrowFault);
    Storage st = StorageOf(pm->layers[k]);
    if (!st.ok) ZM::Raise(RuntimeError::NarrowFault);
    planes[k] = st.base;
    sizes[k] = st.size;
  }
  // The line length of layer 0 serves as the step through all four layers, and one interleaved
  // line must fit in a band.
  if (bpl <= 0 || 4 * bpl > kBand) ZM::Raise(Error);
  Band a, b;
  uint8_t *packed = a.Bytes(), *lines = b.Bytes();
  // With 48-byte lines an interleaved line takes 192 bytes, so a block holds up to 819200 / 192 =
  // 4266 of them.
  const INT perChunk = kBand / (4 * bpl);
  const INT total = SF::SizeS(pm->layers[0]->box);
  for (INT line = 0; line < total;) {
    const INT n = std::min(perChunk, total - line);
    for (INT i = 0; i < n; i++)
      for (INT k = 0; k < 4; k++) {
        uint8_t *to = lines + (int64_t(i) * 4 + k) * bpl;
        const int64_t from = int64_t(line + i) * bpl;
        // A layer with less storage than layer 0's line count asks for is made up with zero lines,
        // so nothing is read beyond its end.
        if (from + bpl <= sizes[k]) std::memcpy(to, planes[k] + from, size_t(bpl));
        else std::memset(to, 0, size_t(bpl));
      }
    const INT raw = n * 4 * bpl;
    ByteCompress::State st{0, lines, 0, raw, packed, 0, raw, 4 * bpl, 1};
    ByteCompress::Compress(st);
    // The reader takes equal raw and stored lengths to mean uncompressed bytes, so a compressed
    // block has to be strictly shorter than raw, and a result of exactly raw bytes is dropped for
    // the raw form.
    if (st.error != ByteCompress::kOk || st.srcIndex != raw || st.dstIndex >= raw) {
      PutBlockHeader(s, raw, raw);
      Put(s, lines, raw);
    } else {
      PutBlockHeader(s, raw, st.dstIndex);
      Put(s, packed, st.dstIndex);
    }
    line += n;
  }
}

// ---- reading: conversions and combining ----

uint8_t reversed[4][256];  // a byte with the order of its 1, 2, 4 or 8-bit samples reversed

// The first index is the logarithm of the sample size. Byte 0x01 becomes 0x80 with 1-bit samples,
// 0x40 with 2-bit, 0x10 with 4-bit, and stays 0x01 with 8-bit.
void InitTables() {
  for (INT i = 0; i < 256; i++)
    for (INT k = 0, bits = 1; k < 4; k++, bits <<= 1) {
      CARD out = 0;
      for (INT j = 0; j < 8; j += bits) out |= ((CARD(i) >> j) & ((1u << bits) - 1)) << (8 - bits - j);
      reversed[k][i] = uint8_t(out);
    }
}

// Big-endian loading puts a line's first sample in the word's top bits, which HCToMono needs to
// number samples from the left.
inline CARD LoadBE(const uint8_t *p) { return GetWord(p); }
inline void StoreBE(uint8_t *p, CARD w) { PutWord(p, w); }
// Host byte order is enough for the combining loops: they work bit by bit, and their one-bit
// shifts are masked so that no sample takes a bit from its neighbour. Going through memcpy asks
// nothing of the pointer's alignment.
inline CARD Load(const uint8_t *p) {
  CARD w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void Store(uint8_t *p, CARD w) { std::memcpy(p, &w, 4); }

// Each 32-bit word of a two-bit line becomes 16 one-bit samples: 1 and 2
// give 1, 0 gives 0, 3 gives 1 for maskAnd and 0 otherwise.  In place;
// output lines stride apart.
void HCToMono(uint8_t *band, INT lines, INT fbpl, INT stride, bool threeIsOne) {
  for (INT y = 0; y < lines; y++) {
    // Output goes to or before the place of the input word just read, as stride is at most fbpl
    // for lines of whole words, so unread input is not overwritten.
    const uint8_t *in = band + int64_t(y) * fbpl;
    uint8_t *out = band + int64_t(y) * stride;
    INT o = 0;
    for (INT x = 0; x + 4 <= fbpl; x += 4) {
      const CARD s = LoadBE(in + x);
      // kM picks the low bit of each two-bit sample, and the shift brings the high bit down onto
      // it. Leading samples 1, 2, 3, 0 (byte 0x6C) give the bits 1100 with the exclusive or, and
      // 1110 when threeIsOne.
      const CARD marked = threeIsOne ? (s | (s >> 1)) & kM : (s ^ (s >> 1)) & kM;
      CARD bits = 0;
      for (INT i = 0; i < 16; i++) bits |= ((marked >> (30 - 2 * i)) & 1u) << (15 - i);
      out[o++] = uint8_t(bits >> 8);
      out[o++] = uint8_t(bits);
    }
    while (o < stride) out[o++] = 0;
  }
}

// Each byte becomes a 16-bit group of eight two-bit samples (1 gives 2),
// from the end backwards, so the doubled data fits in place.
void MonoToHC(uint8_t *band, INT n) {
  // Writing at 2 * i stays at or beyond the byte being read, so going backwards leaves the lower
  // bytes intact. Byte 0xA0 becomes 0x8800. The band must have room for 2 * n bytes.
  for (INT i = n - 1; i >= 0; i--) {
    const CARD b = band[i];
    CARD w = 0;
    for (INT j = 0; j < 8; j++) w |= ((b >> (7 - j)) & 1u) << (15 - 2 * j);
    band[2 * i] = uint8_t(w >> 8);
    band[2 * i + 1] = uint8_t(w);
  }
}

// Reverses total bytes and the samples in each byte.
void RotateInPlace(uint8_t *band, INT total, INT bps) {
  // Reversing the whole block also reverses the order of its lines and brings each line's padding
  // to the front; ReadBuf undoes both effects.
  const INT k = bps == 1 ? 0 : bps == 2 ? 1 : bps == 4 ? 2 : 3;
  std::reverse(band, band + total);
  for (INT i = 0; i < total; i++) band[i] = reversed[k][band[i]];
}

// After RotateInPlace a line's samples end where its padding began: moves
// the first bits (padding) out so the line's width bits start the line.
// Moves each line's bits by shift bits towards its end (a negative shift
// towards its start); the bits moved in are cleared.
void ShiftLines(uint8_t *band, INT lines, INT stride, int64_t shift) {
  const int64_t lineBits = int64_t(stride) * 8;
  if (shift == 0) return;
  // A shift of a whole line or more leaves no old bits, and clearing here also keeps the byte
  // distance below within the line.
  if (shift >= lineBits || -shift >= lineBits) {
    std::memset(band, 0, size_t(lines) * size_t(stride));
    return;
  }
  const int64_t back = shift > 0 ? shift : -shift;
  const INT byteShift = INT(back / 8), bitShift = INT(back % 8);
  for (INT y = 0; y < lines; y++) {
    uint8_t *p = band + int64_t(y) * stride;
    if (shift < 0) {
      // Goes upwards because the bytes are fetched from further on; the other branch goes
      // downwards for the same reason. A shift of -10 gives byteShift 1 and bitShift 2: byte 0
      // gets the low six bits of byte 1 and the top two of byte 2.
      for (INT i = 0; i < stride; i++) {
        const INT from = i + byteShift;
        const CARD hi = from < stride ? p[from] : 0, lo = from + 1 < stride ? p[from + 1] : 0;
        p[i] = uint8_t(((hi << 8 | lo) << bitShift) >> 8);
      }
    } else {
      for (INT i = stride - 1; i >= 0; i--) {
        const INT from = i - byteShift;
        const CARD hi = from - 1 >= 0 ? p[from - 1] : 0, lo = from >= 0 ? p[from] : 0;
        p[i] = uint8_t((hi << 8 | lo) >> bitShift);
      }
    }
  }
}

void Image2Loop(uint8_t *d, const uint8_t *s, INT words) {
  for (INT i = 0; i < words; i++, d += 4, s += 4) {
    // t marks the samples of value 3, which let the page show through, and 3 * t widens each mark
    // to both bits. Form samples 3 1 0 2 over page samples 1 2 2 2 give 1 1 0 2.
    const CARD sw = Load(s), t = sw & (sw >> 1) & kM;
    if (t == 0) Store(d, sw);
    else if (t != kM) Store(d, (Load(d) & (3 * t)) | (sw & ~(3 * t)));
  }
}
void MaskHCLoop(uint8_t *d, const uint8_t *s, INT words) {
  for (INT i = 0; i < words; i++, d += 4, s += 4) {
    // p marks form samples of 1 or 2, which replace the page's; under 0 and 3 the page stays as it
    // is.
    const CARD sw = Load(s), p = (sw ^ (sw >> 1)) & kM;
    if (p == kM) Store(d, sw);
    else if (p != 0) Store(d, (sw & (3 * p)) | (Load(d) & ~(3 * p)));
  }
}
void UnderLoop2(uint8_t *d, const uint8_t *s, INT words) {
  for (INT i = 0; i < words; i++, d += 4, s += 4) {
    const CARD sw = Load(s), dw = Load(d);
    // q marks page samples that are already 1 or 2. They win over the form, and a word full of
    // them is skipped.
    const CARD p = (sw ^ (sw >> 1)) & kM, q = (dw ^ (dw >> 1)) & kM;
    if (p == 0 || q == kM) continue;
    Store(d, (sw & (3 * p) & ~(3 * q)) | (dw & (3 * q)));
  }
}
void UnderLoop8(uint8_t *d, const uint8_t *s, INT words, uint8_t blank) {
  // The blank byte repeated four times lets whole words be settled with one comparison; the byte
  // loop runs just for words that mix blank and painted samples.
  const CARD e = blank * 0x01010101u;
  for (INT i = 0; i < words; i++, d += 4, s += 4) {
    const CARD sw = Load(s), dw = Load(d);
    if (sw == e) continue;
    if (dw == e) {
      Store(d, sw);
      continue;
    }
    for (INT k = 0; k < 4; k++)
      if (d[k] == blank) d[k] = s[k];
  }
}

// One plane into the raster map m.
INT ReadBuf(IO::STREAM s, SampleMap m, const Header &h, INT mode, SFBox box, bool tumble) {
  const Storage st = StorageOf(m);
  // The page must start on a word and have lines of whole words, so that the word loops below end
  // exactly with the line.
  if (!st.ok || (st.start & 3) != 0) return kMismatch;
  const INT mbpl = m->bitsPerLine / 8, mbps = m->bitsPerSample, fbpl = h.bpl, fbps = h.Bps();
  // A file line longer than half a band fits in no block.
  if (mbpl <= 0 || (mbpl & 3) != 0 || fbpl <= 0 || fbpl > kHalfBand || (fbpl & 3) != 0 || fbps < 1 || fbps > 8)
    return kMismatch;
  // Counted from the page's storage, not from the file's sSize. Reaching zero ends the plane with
  // the stream standing at the next plane's first block.
  INT linesLeft = st.size / mbpl;
  Band band;
  // Stored bytes go into the upper half of the band and expand into the lower half, which is why
  // neither length may exceed kHalfBand.
  uint8_t *data = band.Bytes(), *input = data + kHalfBand;
  const uint8_t blank = h.Nsep() == 3 ? 255 : 0;
  // e is the length of a file line at the page's depth, rounded up to words. Where it exceeds the
  // page's line, the first e - f bytes are passed over: a 48-byte line for a 40-byte page is read
  // from byte 8.
  const int64_t e = (int64_t(mbps) * (fbpl / fbps) + 3) & ~int64_t(3), f = mbpl;
  const int64_t srcOff = e > f ? e - f : 0;
  uint8_t *dst = tumble ? st.base + (int64_t(st.size) - f) : st.base;
  // A turned form fills the page from its last line upwards.
  const int64_t dstStep = tumble ? -f : f;
  while (linesLeft > 0) {
    uint8_t bh[12];
    if (Get(s, bh, 12) < 12) return kShort;
    const INT tag = INT(GetWord(bh)), raw = INT(GetWord(bh + 4)), stored = INT(GetWord(bh + 8));
    if (tag != kTag && tag != kOldTag) return kNotAForm;
    if (raw == 0) return kRead;
    // Lengths with the top bit set arrive here as negative numbers. This test must come before
    // Get, which would otherwise write past the band.
    if (raw < 0 || stored < 0 || raw > kHalfBand || stored > kHalfBand) return kBadBlock;
    if (Get(s, input, stored) < stored) return kShort;
    ByteCompress::State x{0, input, 0, stored, data, 0, raw, fbpl, h.peek};
    ByteCompress::Expand(x);
    if (x.error != ByteCompress::kOk) return kBadBlock;
    const INT n = x.dstIndex;
    // The expanded size counts here, not the size the header gave; the line arithmetic that
    // follows relies on whole lines.
    if (n % fbpl != 0) return kBadBlock;
    INT lines = n / fbpl, stride, total;
    if (fbps == 2 && mbps == 1) {
      stride = (fbpl / 2 + 3) & ~3;
      // For kMaskAnd a 3 becomes a one bit, so the and leaves the page's sample there; in the
      // other modes it becomes zero.
      HCToMono(data, lines, fbpl, stride, mode == kMaskAnd);
      total = lines * stride;
    } else if (fbps == 1 && mbps == 2) {
      stride = 2 * fbpl;
      // The doubled lines may run into the upper half of the band. That is harmless because the
      // stored bytes there have already been expanded.
      MonoToHC(data, n);
      total = 2 * n;
    } else {
      stride = fbpl;
      total = n;
    }
    const INT len = std::min(mbpl, stride);
    const INT words = (len + 3) / 4;
    // stride and mbpl are multiples of 4, so words covers exactly len bytes. The test keeps the
    // copy within an expanded line after srcOff has been added.
    if (srcOff + 4 * words > stride) return kMismatch;
    const uint8_t *src = data;
    int64_t srcStep = stride;
    if (tumble) {
      if (mbps != 1 && mbps != 2 && mbps != 4 && mbps != 8) return kBadBlock;
      RotateInPlace(data, total, mbps);
      // The page's part of a line, [fMin, fMax) of the box, lies reversed at
      // [L - fMax, L - fMin): it moves back to its own place, towards the
      // line's end when the padding comes first.
      const int64_t shift = (int64_t(box.min.f) + box.max.f) * mbps - 8 * int64_t(stride);
      // For a one-bit box from 0 to 150 in 20-byte lines the shift is 150 - 160 = -10: the ten
      // padding bits now in front are moved out.
      ShiftLines(data, lines, stride, shift);
      // The block's lines are now in reverse order, so walking back from the last one meets the
      // file's lines in their own order while dst climbs the page.
      src = data + int64_t(lines - 1) * stride;
      srcStep = -stride;
    }
    // Cut to the page after src was placed from the full count; cutting earlier would start a
    // turned block at the wrong line.
    lines = std::min(lines, linesLeft);
    src += srcOff;
    for (INT y = 0; y < lines; y++, src += srcStep, dst += dstStep) {
      if (mbps == 1) {
        if (mode == kImage) {
          std::memcpy(dst, src, size_t(len));
        } else if (mode == kMaskOr || mode == kUnder) {
          for (INT i = 0; i < len / 4; i++) Store(dst + 4 * i, Load(dst + 4 * i) | Load(src + 4 * i));
        } else if (mode == kMaskAnd) {
          for (INT i = 0; i < len / 4; i++) Store(dst + 4 * i, Load(dst + 4 * i) & Load(src + 4 * i));
        } else {
          return kBadBlock;
        }
      } else if (mbps == 2) {
        if (mode == kImage) {
          // With aT set, a form sample of 3 leaves the page alone. Without it the line is copied
          // whole.
          if (h.flags & kFlagAT) Image2Loop(dst, src, words);
          else std::memcpy(dst, src, size_t(len));
        } else if (mode == kMaskOr || mode == kMaskAnd) {
          MaskHCLoop(dst, src, words);
        } else if (mode == kUnder) {
          if (fbps == 2) UnderLoop2(dst, src, words);
          else if (fbps == 8) UnderLoop8(dst, src, words, blank);
          else return kMismatch;
        } else {
          return kBadBlock;
        }
      } else if (mbps == 8) {
        if (mode == kUnder) {
          if (fbps == 2) UnderLoop2(dst, src, words);
          else if (fbps == 8) UnderLoop8(dst, src, words, blank);
          else return kMismatch;
        } else {
          std::memcpy(dst, src, size_t(len));
        }
      } else {
        return kBadBlock;
      }
    }
    linesLeft -= lines;
  }
  return kRead;
}

// Four planes interleaved line by line into the four layers.
INT ReadPixelsLineInterleaved(IO::STREAM s, PixelMap pm, const Header &h, INT mode, bool tumble) {
  uint8_t *layers[4];
  INT sizes[4];
  for (INT k = 0; k < 4; k++) {
    if (!IsRasterMap(pm->layers[k])) ZM::Raise(RuntimeError::NarrowFault);
    Storage st = StorageOf(pm->layers[k]);
    if (!st.ok || (st.start & 3) != 0) return kMismatch;
    layers[k] = st.base;
    sizes[k] = st.size;
  }
  // This layout is neither turned nor combined with kMaskAnd; both are refused before a block is
  // read.
  if (tumble) return kBadBlock;
  if (mode != kImage && mode != kMaskOr && mode != kUnder) return kBadBlock;
  const INT fbpl = h.bpl, mbpl = pm->layers[0]->bitsPerLine / 8;
  if (mbpl <= 0 || fbpl <= 0 || int64_t(fbpl) * 4 > kBand) return kMismatch;
  // The smallest of the file's lines, the page's lines and what each layer's storage holds, so
  // that no layer is written past its end.
  INT linesLeft = std::min(h.sSize, SF::SizeS(pm->layers[0]->box));
  for (INT k = 0; k < 4; k++) linesLeft = std::min(linesLeft, sizes[k] / mbpl);
  const INT bytes = std::min(mbpl, fbpl) / 4 * 4;
  Band a, b;
  uint8_t *data = a.Bytes(), *input = b.Bytes();
  INT line = 0;
  while (line < linesLeft) {
    uint8_t bh[12];
    if (Get(s, bh, 12) < 12) return kShort;
    const INT raw = INT(GetWord(bh + 4)), stored = INT(GetWord(bh + 8));
    if (raw < 0 || stored < 0 || stored > raw || raw > kBand) return kBadBlock;
    // Equal lengths mark a block that was stored uncompressed, which goes straight into data
    // without Expand.
    if (stored == raw) {
      if (Get(s, data, raw) < raw) return kShort;
    } else {
      if (Get(s, input, stored) < stored) return kShort;
      ByteCompress::State x{0, input, 0, stored, data, 0, raw, 4 * fbpl, 1};
      ByteCompress::Expand(x);
      if (x.error != ByteCompress::kOk || x.dstIndex != raw) return kBadBlock;
    }
    INT lines = std::min(raw / (4 * fbpl), linesLeft - line);
    for (INT y = 0; y < lines; y++, line++) {
      const uint8_t *src = data + int64_t(y) * 4 * fbpl;
      uint8_t *dst[4];
      for (INT k = 0; k < 4; k++) dst[k] = layers[k] + int64_t(line) * mbpl;
      if (mode == kImage) {
        for (INT k = 0; k < 4; k++) std::memcpy(dst[k], src + int64_t(k) * fbpl, size_t(bytes));
      } else {
        for (INT i = 0; i < bytes; i++) {
          const uint8_t c0 = src[i], c1 = src[fbpl + i], c2 = src[2 * fbpl + i], c3 = src[3 * fbpl + i];
          // The choice is made for the four planes together, so a pixel does not mix form and page
          // values. In kMaskOr, form bytes 0 0 0 128 replace page bytes 50 0 0 0 entirely; in
          // kUnder that page pixel would stay.
          const bool take = mode == kMaskOr ? (c0 | c1 | c2 | c3) != 0
                                            : (dst[0][i] | dst[1][i] | dst[2][i] | dst[3][i]) == 0;
          if (take) {
            dst[0][i] = c0;
            dst[1][i] = c1;
            dst[2][i] = c2;
            dst[3][i] = c3;
          }
        }
      }
    }
  }
  return kRead;
}

void Start() { InitTables(); }
// Until Ensure has run, reversed holds zeros and RotateInPlace would blank a form.
ZM::LazyStart start{&Start};

}  // namespace

void InitPage(REF map, uint8_t fill) {
  auto fillMap = [&](REF r) {
    if (!IsRasterMap(r)) return;
    Storage st = StorageOf(static_cast<SampleMap>(r));
    // Fills the padding at the line ends too. A map that StorageOf cannot describe in bytes is
    // left as it was.
    if (st.ok && st.size > 0) std::memset(st.base, fill, size_t(st.size));
  };
  if (ZM::IsType<ImagerPixel::PixelMapRep>(map)) {
    PixelMap pm = static_cast<PixelMap>(map);
    for (INT k = 0; k < pm->samplesPerPixel; k++) fillMap(pm->layers[k]);
  } else {
    fillMap(map);
  }
}

void WritePage(IO::STREAM s, REF map, SampleMap mask, SFBox) {
  start.Ensure();
  // For a map that is neither kind, the fields after the magic stay zero and the file is just this
  // header and the end block.
  Header h{kMagic, 0, 0, 0, 0, 0, 0};
  Storage plane{nullptr, 0, 0, false};
  PixelMap pm = nullptr;
  if (IsRasterMap(map)) {
    SampleMap m = static_cast<SampleMap>(map);
    plane = StorageOf(m);
    if (!plane.ok) ZM::Raise(RuntimeError::NarrowFault);
    h.bpl = m->bitsPerLine / 8;
    h.peek = GuessPeek(m, plane);
    h.bytes = plane.size;
    h.fSize = SF::SizeF(m->box);
    h.sSize = SF::SizeS(m->box);
    h.flags = (1u << 8) | CARD(m->bitsPerSample & 0xFF);
    if (m->bitsPerSample == 2) {
      h.flags |= kFlagHC;
      const uint8_t *p = plane.base;
      // Looks for a sample of 3 and stops at the first. The last word is completed with zeros, so
      // a plane whose size is not a multiple of 4 is not read beyond its end.
      for (INT i = 0; i < plane.size; i += 4) {
        uint8_t w[4] = {0, 0, 0, 0};
        std::memcpy(w, p + i, size_t(std::min(4, plane.size - i)));
        const CARD x = Load(w);
        if ((x >> 1) & x & kM) {
          h.flags |= kFlagAT;
          break;
        }
      }
    }
  } else if (ZM::IsType<ImagerPixel::PixelMapRep>(map)) {
    pm = static_cast<PixelMap>(map);
    // The header gives nsep eight bits, so planes beyond 255 are not written.
    const INT nsep = std::min(pm->samplesPerPixel, 255);
    if (nsep < 1 || !IsRasterMap(pm->layers[0])) ZM::Raise(RuntimeError::NarrowFault);
    SampleMap first = pm->layers[0];
    h.bpl = first->bitsPerLine / 8;
    h.peek = 1;
    h.fSize = SF::SizeF(first->box);
    h.sSize = SF::SizeS(first->box);
    // Multiplied unsigned so that a huge map wraps instead of overflowing a signed INT. The reader
    // takes its lengths from the blocks, not from this word.
    h.bytes = INT(CARD(h.bpl) * CARD(h.sSize) * CARD(nsep));
    const CARD kind = nsep == 4 ? kLayoutLine : kLayoutPage;
    h.flags = (kind << 27) | (CARD(nsep) << 8) | CARD(first->bitsPerSample & 0xFF);
    if (mask != nullptr) h.flags |= kFlagMasked;
  }
  LocalSyncPage();
  uint8_t hb[28];
  const INT words[7] = {h.magic, h.bpl, h.peek, h.bytes, h.fSize, h.sSize, INT(h.flags)};
  for (INT i = 0; i < 7; i++) PutWord(hb + 4 * i, CARD(words[i]));
  Put(s, hb, 28);
  // The mask goes first and with a peek of 0, just as ReadPage expects it.
  if (pm != nullptr && mask != nullptr) {
    if (!IsRasterMap(mask)) ZM::Raise(RuntimeError::NarrowFault);
    Storage ms = StorageOf(mask);
    if (!ms.ok) ZM::Raise(RuntimeError::NarrowFault);
    WriteBuf(s, ms.base, ms.size, mask->bitsPerLine / 8, 0);
  }
  // plane.ok holds just for a single raster map; pixel maps leave it false and go by their layout.
  if (plane.ok) {
    WriteBuf(s, plane.base, plane.size, h.bpl, h.peek);
  } else if (pm != nullptr && h.Kind() == kLayoutLine) {
    WritePixelsLineInterleaved(s, pm, h.bpl);
  } else if (pm != nullptr) {
    for (INT k = 0; k < h.Nsep(); k++) {
      if (!IsRasterMap(pm->layers[k])) continue;
      Storage st = StorageOf(pm->layers[k]);
      if (!st.ok) ZM::Raise(RuntimeError::NarrowFault);
      WriteBuf(s, st.base, st.size, h.bpl, 1);
    }
  }
  // A raw length of 0 is what ReadBuf takes as the end of the file.
  PutBlockHeader(s, 0, 0);
}

INT ReadPage(IO::STREAM s, REF map, INT mode, SFBox box, BOOL tumble) {
  start.Ensure();
  uint8_t hb[28];
  if (Get(s, hb, 28) < 28) return kShort;
  Header h{};
  INT *fields[6] = {&h.magic, &h.bpl, &h.peek, &h.bytes, &h.fSize, &h.sSize};
  for (INT i = 0; i < 6; i++) *fields[i] = INT(GetWord(hb + 4 * i));
  h.flags = GetWord(hb + 24);
  if (h.magic != kMagic && h.magic != kOldMagic) return kNotAForm;
  if ((h.bpl & 3) != 0) return kMismatch;
  // Files with the old magic have their low flag bits replaced: one plane, of 2 bits with hc set
  // and 1 bit without. The upper half of the flags is kept.
  if (h.magic == kOldMagic) h.flags = (h.flags & 0xFFFF0000u) | (1u << 8) | ((h.flags & kFlagHC) ? 2u : 1u);
  LocalSyncPage();
  if (map == nullptr) return kRead;
  if (IsRasterMap(map)) {
    SampleMap m = static_cast<SampleMap>(map);
    if (m->bitsPerSample < 1 || m->bitsPerSample > 8 || h.Bps() < 1 || h.Bps() > 8) return kMismatch;
    return ReadBuf(s, m, h, mode, box, tumble);
  }
  if (!ZM::IsType<ImagerPixel::PixelMapRep>(map)) return kRead;
  PixelMap pm = static_cast<PixelMap>(map);
  if (pm->samplesPerPixel != h.Nsep()) return kMismatch;
  // The mask is read into a scratch map to bring the stream to the first plane, and is not applied
  // to the page. Its line length comes from box, as the header has none for it, so box must fit
  // the mask that was written.
  if (h.flags & kFlagMasked) {
    INT r = kRead;
    ImagerSample::DoWithScratchMap(box, 1, [&](SampleMap mask) {
      Storage ms = StorageOf(mask);
      Header mh{kMagic, mask->bitsPerLine / 8, 0, ms.size, SF::SizeF(box), SF::SizeS(box), 1u << 8 | 1u};
      r = ReadBuf(s, mask, mh, kImage, box, tumble);
    });
    if (r != kRead) return r;
  }
  switch (h.Kind()) {
    case kLayoutLine:
      // The line reader works with exactly four layers, so another plane count must be turned away
      // here.
      if (h.Nsep() != 4) return kMismatch;
      return ReadPixelsLineInterleaved(s, pm, h, mode, tumble);
    case kLayoutPage:
      for (INT k = 0; k < pm->samplesPerPixel; k++) {
        REF layer = pm->layers[k];
        // The writer also passes over layers that are not raster maps and puts out no blocks for
        // them, so skipping here keeps planes and layers in step.
        if (!IsRasterMap(layer)) continue;
        SampleMap m = static_cast<SampleMap>(layer);
        // A layer of another depth ends the reading with kRead, and the layers before it keep what
        // they got.
        if (m->bitsPerSample != h.Bps()) return kRead;
        if (h.Bps() < 1 || h.Bps() > 8) return kMismatch;
        INT r = ReadBuf(s, m, h, mode, box, tumble);
        if (r != kRead) return r;
      }
      return kRead;
    default:
      return kMismatch;
  }
}

}  // namespace FormPage

// The package's one unit of the client-run order: its install step declares
// every program of the package (PSLexImpl, DSCStructureImpl, DSCHeaderImpl
// and LangBasicsImpl have no steps of their own).
extern "C" void ZM_install_FormPageImpl() {
  ZM::DeclareProgram("FormPageImpl", {"FormPage"});
  ZM::DeclareProgram("PSLexImpl", {"PSLex"});
  ZM::DeclareProgram("DSCStructureImpl", {"DSCStructure"});
  ZM::DeclareProgram("LangBasicsImpl", {"LangBasics"});
  ZM::DeclareProgram("DSCHeaderImpl", {"DSCHeader"});
}
// Builds the table when the program is run; WritePage and ReadPage call Ensure themselves, so they
// do not depend on this having happened.
extern "C" void ZM_run_FormPageImpl() { FormPage::start.Ensure(); }
