// TIFF page files: the G4 writer over the CCITT coder, the gray and colour
// writer with PackBits rows, and the fixed header block written last.

#include "RastelleTiff.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CCITTFaxCompress.h"
#include "PFS.h"
#include "ProcessProps.h"
#include "Real.h"
#include "ZMMonitor.h"

namespace RastelleUtils {

namespace {

using ImagerSample::SampleMap;

ROPE R(const char *s) { return Rope::FromCString(s); }

// StartTiff fills these three, so code that reads them calls tiffStart.Ensure() first;
// WriteG4TiffPage names the tables directly and depends on its own Ensure for that.
CompressTable blackTab, highlightTab;
ATOM stdOutAtom;

// The masks pick one bit of a two-bit sample: 2 takes the high bit (values 2 and 3) for black, 1
// the low bit (values 1 and 3) for highlight. A sample of 3 therefore lands in both planes.
void StartTiff() {
  blackTab = InitCompressTab(2);
  highlightTab = InitCompressTab(1);
  stdOutAtom = Atom::MakeAtom(R("StdOut"));
}
ZM::LazyStart tiffStart{&StartTiff};

// A block's count is an INT while count is a size_t, so long data goes out in pieces of at most
// 0x40000000 bytes. A count of 0 writes nothing.
void Put(IO::STREAM s, const uint8_t *bytes, size_t count) {
  while (count > 0) {
    INT n = count > 0x40000000u ? 0x40000000 : INT(count);
    IO::UnsafePutBlock(s, {reinterpret_cast<char *>(const_cast<uint8_t *>(bytes)), 0, n});
    bytes += n;
    count -= size_t(n);
  }
}

void PutZeros(IO::STREAM s, size_t n) {
  static const uint8_t zeros[300] = {};
  while (n > 0) {
    size_t k = n < sizeof zeros ? n : sizeof zeros;
    Put(s, zeros, k);
    n -= k;
  }
}

// The coder's output onto a stream.
class StreamSink final : public CCITTFax::ByteSink {
 public:
  explicit StreamSink(IO::STREAM s) : s_(s) {}
  void PutBlock(const uint8_t *bytes, size_t count) override { Put(s_, bytes, count); }

 private:
  IO::STREAM s_;
};

// Line s (from sMin) of a raster map: its first bit address.
RasterOp::BitAddress LineAddress(SampleMap m, INT s) {
  // Worked out in 64 bits, because line number times bits a line can pass 32 bits on a large page.
  // Base bit 8, 40 bits a line and s = 2 give bit 88, which is word 2, bit 24.
  uint64_t bit = uint64_t(m->base.bit) + uint64_t(s) * uint64_t(CARD(m->bitsPerLine));
  return {m->base.word + bit / 32, CARD(bit % 32)};
}

// The nbits bits of a line from a bit address (big-endian bit stream) as
// (nbits + 7) / 8 bytes, from the first bit.  No byte past the last of those
// bits is read: a map whose lines start inside a byte (a page without the
// padding before its lines) ends its last line at the end of its memory.
const uint8_t *LineBytes(RasterOp::BitAddress a, size_t nbits, std::vector<uint8_t> &scratch) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(a.word) + a.bit / 8;
  const CARD shift = a.bit % 8;
  // A line that starts on a byte is returned in place, without a copy. Otherwise the result lives
  // in scratch and lasts only until scratch is used again or destroyed, so callers finish with one
  // line before they ask for the next.
  if (shift == 0) return p;
  // nbytes is the size of the result, held the number of source bytes the bits touch. With shift 3
  // and 10 bits both are 2, so the last result byte is filled up with zeros instead of bits from
  // p[2].
  const size_t nbytes = (nbits + 7) / 8, held = (shift + nbits + 7) / 8;
  scratch.resize(nbytes);
  for (size_t i = 0; i < nbytes; i++)
    scratch[i] = uint8_t((p[i] << shift) | (i + 1 < held ? p[i + 1] >> (8 - shift) : 0u));
  return scratch.data();
}

// Sample c of line r (from the map's origin), b bits a sample.
inline CARD SampleAt(SampleMap m, INT r, INT c) {
  // Gathers the bytes that the sample touches into v, first byte highest, then shifts off what
  // follows the sample and masks what precedes it. At most 7 + 32 bits are involved, so five bytes
  // are enough and fit the 64-bit v. For b = 4 and bit offset 2, one byte is read and shifted
  // right by 8 - 2 - 4 = 2.
  const CARD b = CARD(m->bitsPerSample);
  RasterOp::BitAddress a = LineAddress(m, r);
  uint64_t bit = uint64_t(a.bit) + uint64_t(c) * b;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(a.word) + bit / 8;
  CARD off = CARD(bit % 8);
  uint64_t v = 0;
  for (CARD i = 0; i < (off + b + 7) / 8; i++) v = (v << 8) | p[i];
  CARD total = ((off + b + 7) / 8) * 8;
  return CARD((v >> (total - off - b)) & ((uint64_t(1) << b) - 1));
}

// Stores the high byte first whatever the machine's own byte order, as the big-endian header
// needs; PutLong does the same for four bytes.
void PutShort(uint8_t *p, CARD v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutLong(uint8_t *p, CARD v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

ROPE FileName(ROPE prefix, INT page, const char *suffix) {
  return IO::PutFR(R("%g.p%04g%g"), IO::rope(prefix), IO::int_(page), IO::rope(R(suffix)));
}

IO::STREAM Create(ROPE name) {
  return PFS::StreamOpen(PFS::PathFromRope(name), PFS::AccessOptions::create, PFS::nullUniqueID, false, 0, {},
                         {}, {4096, 2});
}

// The width comes from the bits a line occupies in memory, not from the box, and is counted in
// pixels: 100 bits a line at 2 bits a sample are 50 pixels, rounded up to 64. Coder and header
// must both use this value, or a reader would decode lines of the wrong length. The 64-bit
// arithmetic lets the rounding pass the INT range before it is capped.
INT G4Width(SampleMap m) {
  int64_t w = (int64_t(m->bitsPerLine) + m->bitsPerSample - 1) / m->bitsPerSample;
  w = (w + 31) / 32 * 32;
  return w > 0x7FFFFFFF ? 0x7FFFFFFF : INT(w);
}

// If body raises, the guard closes the stream with Close(s, true) on the way out. It is dismissed
// before the ordinary Close, so an error raised by that Close goes to the caller without a second
// attempt to close.
template <class Body>
void WriteFile(ROPE name, Body body) {
  IO::STREAM s = Create(name);
  ZM::Cleanup closing([&] { IO::Close(s, true); });
  body(s);
  closing.Dismiss();
  IO::Close(s);
}

}  // namespace

// Byte 0xB4 holds the samples 2, 3, 1, 0. Mask 2 turns it into 1100 (0xC), mask 1 into 0110 (0x6).
// The first sample sits in the top two bits, hence the shift by 6 - 2 * k, and goes to bit 3 of
// the nibble.
CompressTable InitCompressTab(CARD mask) {
  CompressTable t = ZM::New<CompressTableRep>();
  for (CARD i = 0; i < 256; i++) {
    CARD v = 0;
    for (CARD k = 0; k < 4; k++)
      if (((i >> (6 - 2 * k)) & 3u & mask) != 0) v |= 8u >> k;
    t->entries[i] = uint8_t(v);
  }
  return t;
}

CompressTable GetBlackCompressTab() {
  tiffStart.Ensure();
  return blackTab;
}
CompressTable GetHighlightCompressTab() {
  tiffStart.Ensure();
  return highlightTab;
}

Rational TiffRatFromReal(REAL r) {
  // Written as a negated comparison so that a NaN is refused along with zero and negative values.
  if (!(r > 0.0f)) ZM::Raise(BadResolution);
  CARD den = 1;
  // Scaling by two up to at least 16384 keeps the fraction of a small resolution through the
  // rounding below. 72.5 becomes 18560/256, which the last loop reduces to 145/2; 300 becomes
  // 19200/64 and then 300/1.
  while (r < 16384.0f) {
    r = r * 2.0f;
    den *= 2;
  }
  // Values too large for a signed 32-bit number are capped before the conversion.
  CARD num = r >= 2147483647.0f ? 2147483647u : CARD(Real::Round(r));
  // The denominator is a power of two, so taking out common factors of two reduces the fraction
  // fully.
  while (num % 2 == 0 && den % 2 == 0 && den > 1) {
    num /= 2;
    den /= 2;
  }
  return {num, den};
}

// The block is laid out by fixed offsets: the directory at 10, its entries from 12, the sample
// sizes at 208 and the two resolutions at 216 and 224. Sixteen entries end at 204 and the zero
// link to a next directory at 208, so there is no room for a seventeenth without moving what
// follows.
void WriteTiffHeader(IO::STREAM stream, INT dataOffset, INT dataByteCount, INT orientation, INT width,
                     INT height, PixelFormat format, REAL xRes, REAL yRes, INT resolutionUnit, INT compression,
                     CARD options) {
  uint8_t h[232] = {};
  const BOOL withOptions = compression == 3 || compression == 4;
  const CARD spp = SamplesPerPixelOf(format);
  h[0] = 0x4D;
  h[1] = 0x4D;
  PutShort(h + 2, 42);
  PutLong(h + 4, 10);
  // This count must equal the number of entry calls below: fifteen that are made for every file,
  // and the options entry for compression 3 or 4.
  PutShort(h + 10, withOptions ? 16 : 15);
  uint8_t *e = h + 12;
  // Appends one 12-byte entry and moves e on. TIFF wants the tags in ascending order, so the calls
  // must stay sorted. One or two SHORTs are kept at the left of the value field; for a longer
  // list, such as three or four sample sizes, value is an offset and is written as a LONG.
  auto entry = [&](CARD tag, CARD type, CARD count, CARD value) {
    PutShort(e, tag);
    PutShort(e + 2, type);
    PutLong(e + 4, count);
    if (type == 3 && count <= 2) PutShort(e + 8, value);
    else PutLong(e + 8, value);
    e += 12;
  };
  const CARD kShort = 3, kLong = 4, kRational = 5;
  entry(256, kLong, 1, CARD(width));
  entry(257, kLong, 1, CARD(height));
  if (spp > 2) {
    // The sample sizes, one SHORT each, in the spare bytes at 208.
    for (CARD i = 0; i < spp && i < 4; i++) PutShort(h + 208 + 2 * i, BitsPerSampleOf(format));
    entry(258, kShort, spp, 208);
  } else {
    entry(258, kShort, 1, BitsPerSampleOf(format));
  }
  entry(259, kShort, 1, CARD(compression));
  CARD kind = ColorKindOf(format);
  // TIFF's photometric value: 2 is RGB, 5 separated inks, 0 a scale on which zero is white.
  // Highlight pages reach this point as RGB, since WriteGrayTiff changes their format first.
  entry(262, kShort, 1, kind == kRGB ? 2 : kind == kCMYK ? 5 : 0);
  entry(266, kShort, 1, 1);
  entry(273, kLong, 1, CARD(dataOffset));
  entry(274, kShort, 1, CARD(orientation));
  entry(277, kShort, 1, spp);
  // Rows per strip equals the height, which makes the whole page one strip and matches the single
  // offset and byte count.
  entry(278, kLong, 1, CARD(height));
  entry(279, kLong, 1, CARD(dataByteCount));
  entry(282, kRational, 1, 216);
  entry(283, kRational, 1, 224);
  entry(284, kShort, 1, 1);
  if (withOptions) entry(compression == 3 ? 292 : 293, kLong, 1, options);
  entry(296, kShort, 1, CARD(resolutionUnit));
  // A resolution that is not above 0 raises BadResolution here, before any header byte reaches the
  // stream; the data are already written by then.
  Rational x = TiffRatFromReal(xRes), y = TiffRatFromReal(yRes);
  PutLong(h + 216, x.numerator);
  PutLong(h + 220, x.denominator);
  PutLong(h + 224, y.numerator);
  PutLong(h + 228, y.denominator);
  // The header goes over the start of the stream, and the index is then put back so that the
  // stream stands after the data again.
  INT index = IO::GetIndex(stream);
  IO::Flush(stream);
  IO::SetIndex(stream, 0);
  Put(stream, h, sizeof h);
  IO::SetIndex(stream, index);
}

void WriteG4Data(SampleMap map, IO::STREAM stream, CompressTable table) {
  WriteG4DataColumns(map, stream, table, G4Width(map));
}

void WriteG4DataColumns(SampleMap map, IO::STREAM stream, CompressTable table, INT w) {
  const INT lines = map->box.max.s - map->box.min.s;
  // Bytes a line occupies. With a table this bounds the reads from the source, because the coded
  // width may reach past the line.
  const size_t stride = size_t(CARD(map->bitsPerLine)) / 8;
  CCITTFaxCompress::FaxCoder *coder = CCITTFaxCompress::Create(CARD(w));
  // Reset is done once for the page and not for each line: G4 codes every line against the one
  // before it, so the lines must pass through the same coder in order.
  CCITTFaxCompress::Reset(coder);
  StreamSink sink(stream);
  std::vector<uint8_t> scratch, work;
  if (table != nullptr) work.resize((size_t(w) + 7) / 8 + 1);
  for (INT s = 0; s < lines; s++) {
    const uint8_t *line;
    if (table != nullptr) {
      const uint8_t *src = LineBytes(LineAddress(map, s), stride * 8, scratch);
      // Two source bytes, eight two-bit samples, become one byte of eight pixels: 0xB4 followed by
      // 0x00 gives 0xC0 with the black table. Source bytes past the stride count as 0, so the
      // padding stays white.
      for (size_t k = 0; k < (size_t(w) + 7) / 8; k++) {
        uint8_t a = 2 * k < stride ? src[2 * k] : 0, b = 2 * k + 1 < stride ? src[2 * k + 1] : 0;
        work[k] = uint8_t(((table->entries[a] & 15u) << 4) | (table->entries[b] & 15u));
      }
      line = work.data();
    } else {
      line = LineBytes(LineAddress(map, s), size_t(w), scratch);
    }
    CCITTFaxCompress::LineToTrans(coder, line);
    CCITTFaxCompress::TransToG4Code(coder, false);
    // Draining after each line means the coder need not hold the whole page's code.
    CCITTFaxCompress::Drain(coder, &sink);
  }
  CCITTFaxCompress::Terminate(coder, -1);
  // What Terminate leaves in the coder reaches the stream only through this last Drain.
  CCITTFaxCompress::Drain(coder, &sink);
}

// The stream must be new and stand at 0, because the strip's length is taken as the index less 300
// and the header is written at index 0. The zeros hold the header's place until that length is
// known; those from 232 to 299 remain as a gap.
void WriteG4Tiff(SampleMap map, IO::STREAM stream, Resolution res, INT orientation, CompressTable table) {
  PutZeros(stream, 300);
  WriteG4Data(map, stream, table);
  INT n = IO::GetIndex(stream) - 300;
  WriteTiffHeader(stream, 300, n, orientation, G4Width(map), map->box.max.s - map->box.min.s,
                  MakePixelFormat(kMonochrome, 1, 1), res.x, res.y, 2, 4, 0);
}

// Only the samples of the box are written, without the map's line padding, and each row starts on
// a new byte: five samples of 4 bits take 3 bytes.
void WriteRawData(SampleMap map, IO::STREAM stream) {
  const INT lines = map->box.max.s - map->box.min.s;
  const size_t bits = size_t(int64_t(map->box.max.f - map->box.min.f) * map->bitsPerSample), n = (bits + 7) / 8;
  std::vector<uint8_t> scratch;
  for (INT s = 0; s < lines; s++) Put(stream, LineBytes(LineAddress(map, s), bits, scratch), n);
}

// Bytes go into lit until a repeat shows up; prev and run describe the current byte, which is not
// yet in lit. For A B B B C, the third B flushes the literal A (00 A), C ends the run (FE B), and
// the close writes C alone (00 C).
void WriteRLEData(IO::STREAM stream, const uint8_t *base, INT startIndex, INT count) {
  uint8_t out[130];
  if (count <= 0) {
    out[0] = 128;
    Put(stream, out, 1);
    return;
  }
  const uint8_t *p = base + startIndex;
  uint8_t lit[128];
  INT L = 0, run = 0;
  uint8_t prev = 0;
  auto flushLiterals = [&] {
    if (L == 0) return;
    out[0] = uint8_t(L - 1);
    Put(stream, out, 1);
    Put(stream, lit, size_t(L));
    L = 0;
  };
  auto putRun = [&](INT n, uint8_t b) {
    // PackBits writes a run of n as 257 - n, so 3 gives 254 and 128 gives 129. A run of one would
    // give 256, which does not fit the byte, and is written as a literal of length 1 instead.
    out[0] = uint8_t(n == 1 ? 0 : 257 - n);
    out[1] = b;
    Put(stream, out, 2);
  };
  for (INT i = 0; i < count; i++) {
    uint8_t c = p[i];
    if (run == 0) {
      prev = c;
      run = 1;
    } else if (c == prev) {
      run++;
      // Waiting literals precede the run in the data, so they must go out first. Doing it at 3
      // also guarantees that lit is empty when the branch for 128 puts its run without flushing.
      if (run == 3 && L > 0) flushLiterals();
      if (run == 128) {
        putRun(128, prev);
        // 128 is the longest run PackBits can express; with run at 0 the next byte starts afresh,
        // even if it is the same value.
        run = 0;
      }
    } else if (run == 1) {
      lit[L++] = prev;
      // Flushing at 127 keeps L inside the 128 bytes of lit and the length byte below 128, the
      // range PackBits reserves for literals.
      if (L == 127) flushLiterals();
      prev = c;
    } else {
      flushLiterals();
      putRun(run, prev);
      prev = c;
      run = 1;
    }
  }
  // Literals still waiting come before the last run in the input, so this order matters.
  flushLiterals();
  if (run > 0) putRun(run, prev);
}

void WriteGrayData(ImagerPixel::PixelMap pm, PixelFormat format, IO::STREAM stream, Resolution, CARD flags,
                   HighlightRGB highlight) {
  tiffStart.Ensure();
  SampleMap s0 = pm->layers[0];
  const INT W = s0->box.max.f - s0->box.min.f, H = s0->box.max.s - s0->box.min.s;
  const CARD B = BitsPerSampleOf(format);
  const BOOL raw = (flags & 0x80000000u) != 0, rgbOut = (flags & 0x7FFFFFFFu) != 0;
  // The sizes are printed only when the process has a stream under the StdOut property; otherwise
  // the page is written silently.
  REF so = ProcessProps::GetProp(stdOutAtom);
  if (ZM::IsType<IO::StreamRep>(so)) {
    auto *out = static_cast<IO::STREAM>(so);
    IO::PutF(out, R("WriteGrayData"));
    IO::PutF(out, R(", size.f %g"), IO::int_(W));
    IO::PutF(out, R(", size.s %g"), IO::int_(H));
    IO::PutF(out, R(", bps %g"), IO::card(B));
    IO::PutF(out, R(", bpl %g"), IO::int_(s0->bitsPerLine));
    IO::PutF(out, R("\n"));
  }
  const CARD kind = ColorKindOf(format);
  std::vector<uint8_t> row, scratch;
  // Called once for each row, so no PackBits packet crosses from one row into the next, as TIFF
  // requires.
  auto emit = [&](const uint8_t *bytes, size_t n) {
    if (raw) Put(stream, bytes, n);
    else WriteRLEData(stream, bytes, 0, INT(n));
  };
  if (kind == kMonochrome) {
    if (raw) {
      WriteRawData(s0, stream);
    } else {
      const size_t bits = size_t(int64_t(W) * B), n = (bits + 7) / 8;
      for (INT r = 0; r < H; r++) emit(LineBytes(LineAddress(s0, r), bits, scratch), n);
    }
  } else if (kind == kRGB && pm->samplesPerPixel >= 3) {
    // The three layers are separate planes, read as one byte a sample, and are interleaved here
    // into R G B triples. Each plane is copied into row before scratch is used for the next.
    row.resize(size_t(W) * 3);
    for (INT r = 0; r < H; r++) {
      for (INT k = 0; k < 3; k++) {
        SampleMap m = pm->layers[k];
        const uint8_t *p = LineBytes(LineAddress(m, r), size_t(W) * 8, scratch);
        for (INT c = 0; c < W; c++) row[size_t(c) * 3 + size_t(k)] = p[c];
      }
      emit(row.data(), row.size());
    }
  } else if (kind == kCMYK && pm->samplesPerPixel >= 4) {
    const size_t per = rgbOut ? 3 : 4;
    row.resize(size_t(W) * per);
    std::vector<uint8_t> sep[4];
    for (INT r = 0; r < H; r++) {
      for (INT k = 0; k < 4; k++) {
        std::vector<uint8_t> tmp;
        const uint8_t *p = LineBytes(LineAddress(pm->layers[k], r), size_t(W) * 8, tmp);
        // The bytes are copied because p may point into tmp, which is gone at the end of this
        // pass, while all four inks are needed together below.
        sep[k].assign(p, p + W);
      }
      for (INT c = 0; c < W; c++) {
        CARD cy = sep[0][size_t(c)], mg = sep[1][size_t(c)], ye = sep[2][size_t(c)], k = sep[3][size_t(c)];
        uint8_t *o = &row[size_t(c) * per];
        auto clamp = [](CARD v) { return uint8_t(v > 255 ? 255 : v); };
        if (rgbOut) {
          // Black is added to each ink and the sum limited to 255 before it is inverted: ink 100
          // with black 50 gives 105, ink 200 with black 100 gives 0.
          o[0] = uint8_t(255 - clamp(cy + k));
          o[1] = uint8_t(255 - clamp(mg + k));
          o[2] = uint8_t(255 - clamp(ye + k));
        } else {
          // The inks as drawn: black is K alone, unless black generation
          // put colour under it.
          o[0] = uint8_t(cy);
          o[1] = uint8_t(mg);
          o[2] = uint8_t(ye);
          o[3] = uint8_t(k);
        }
      }
      emit(row.data(), row.size());
    }
  } else if (kind == kHighlight && pm->samplesPerPixel >= 2) {
    // The largest sample value. The test on B avoids a shift by 32, which C++ leaves undefined.
    const CARD maxv = B < 32 ? (1u << B) - 1 : 0xFFFFFFFFu;
    const REAL scale = 255.0f / REAL(maxv);
    const REAL hc[3] = {highlight.r, highlight.g, highlight.b};
    row.resize(size_t(W) * 3);
    for (INT r = 0; r < H; r++) {
      for (INT c = 0; c < W; c++) {
        CARD k = SampleAt(pm->layers[0], r, c) & 255u, h = SampleAt(pm->layers[1], r, c) & 255u;
        // What black and highlight leave free counts as white, and nothing is left when they add
        // up to more than maxv. At 8 bits, black 55 and highlight 100 leave 100, so a highlight
        // component of 1 gives 200 and one of 0 gives 100.
        int64_t white = int64_t(maxv) - k - h;
        if (white < 0) white = 0;
        for (INT j = 0; j < 3; j++) {
          REAL v = (REAL(h) * hc[j] + REAL(white)) * scale;
          INT t = v >= 255.0f ? 255 : v <= 0.0f ? 0 : INT(v);
          row[size_t(c) * 3 + size_t(j)] = uint8_t(t);
        }
      }
      emit(row.data(), row.size());
    }
  }
  // Ends the compressed strip with the single byte 128, a PackBits no-op. It is written before
  // WriteGrayTiff takes the index, so it is part of the strip's byte count.
  if (!raw) WriteRLEData(stream, nullptr, 0, 0);
}

void WriteGrayTiff(ImagerPixel::PixelMap pm, PixelFormat format, IO::STREAM stream, Resolution res,
                   INT orientation, CARD flags, HighlightRGB highlight) {
  PutZeros(stream, 300);
  WriteGrayData(pm, format, stream, res, flags, highlight);
  const BOOL raw = (flags & 0x80000000u) != 0, rgbOut = (flags & 0x7FFFFFFFu) != 0;
  const CARD kind = ColorKindOf(format);
  // RGB out only changes pages that have colour to turn into RGB: a gray
  // page keeps its gray header (its data are gray rows).
  PixelFormat written =
      kind == kHighlight || (rgbOut && kind == kCMYK) ? MakePixelFormat(kRGB, 3, 8) : format;
  SampleMap s0 = pm->layers[0];
  // Measured after all the rows because the length of PackBits data is not known beforehand.
  INT n = IO::GetIndex(stream) - 300;
  WriteTiffHeader(stream, 300, n, orientation, s0->box.max.f - s0->box.min.f, s0->box.max.s - s0->box.min.s,
                  written, res.x, res.y, 2, raw ? 1 : 32773, 0);
}

// The handler only notes the message and unwinds; errors other than PFS.Error and IO.Error are
// rejected and pass on to the caller. failed is set only for a stream error, which is what leads
// to the second question below.
ROPE FileErrors(Rope::ProcRef<void()> write) {
  ROPE message = nullptr;
  IO::STREAM failed = nullptr;
  ZM::Catch(write, [&](const ZM::Raised &r) {
    if (auto *a = r.ArgsOf(PFS::Error)) {
      message = a->explanation != nullptr ? a->explanation : R("PFS.Error");
      return ZM::UnwindWith(0);
    }
    if (auto *a = r.ArgsOf(IO::Error)) {
      failed = a->stream;
      message = a->msg != nullptr ? a->msg : R("write failed");
      return ZM::UnwindWith(0);
    }
    return ZM::Reject();
  });
  if (failed != nullptr) {
    PFS::ErrorDesc d{};
    // Asking the stream can itself raise IO.Error; in that case, or when it has no explanation,
    // the message noted first stands.
    if (!ZM::Catches(IO::Error, [&] { d = PFS::ErrorFromStream(failed); }) && d.explanation != nullptr)
      message = d.explanation;
  }
  return message;
}

ROPE WriteTiffPage(ImagerPixel::PixelMap pm, PixelFormat format, INT page, Resolution res, INT orientation,
                   ROPE prefix, CARD flags, HighlightRGB highlight) {
  return BitsPerSampleOf(format) >= 4 ? WriteGrayTiffPage(pm, format, page, res, orientation, prefix, flags, highlight)
                                      : WriteG4TiffPage(pm, format, page, res, orientation, prefix);
}

namespace {

enum class G4How { g4, highlight2, highlight1, unsupported };

// The two highlight cases differ in where the planes lie: at two bits a sample both are in layer 0
// and the tables separate them, at one bit each has a layer of its own.
G4How G4HowOf(PixelFormat format) {
  const CARD kind = ColorKindOf(format), bps = BitsPerSampleOf(format);
  return kind == kMonochrome && bps == 1   ? G4How::g4
         : kind == kHighlight && bps == 2 ? G4How::highlight2
         : kind == kHighlight && bps == 1 ? G4How::highlight1
                                          : G4How::unsupported;
}

}  // namespace

ROPE G4PageRefusal(ImagerPixel::PixelMap pm, PixelFormat format, INT pagePixels) {
  const G4How how = G4HowOf(format);
  if (how == G4How::unsupported) return R("unsupported mode for TIFF");
  if (how == G4How::highlight1 && pm->samplesPerPixel < 2) return R("unsupported mode for TIFF");
  // The coder takes lines up to its limit, and it is given the padded line.
  // The message names the page's own line, and the padded one where only
  // the padding passes the limit.
  for (INT k = 0; k < (how == G4How::highlight1 ? 2 : 1); k++) {
    SampleMap m = pm->layers[k];
    const INT w = G4Width(m);
    if (w <= kMaxG4Width) continue;
    // A page of 32750 pixels pads to 32768 and is refused although its own line is within the
    // limit; it gets the second message, which names both numbers. The widest padded line that
    // passes is 32736.
    const INT own = std::min({pagePixels, m->box.max.f - m->box.min.f, w});
    if (own > kMaxG4Width)
      return IO::PutFR(R("page too wide for G4 (%g pixels a line, at most %g)"), IO::int_(own),
                       IO::int_(kMaxG4Width));
    return IO::PutFR(R("page too wide for G4 (%g pixels a line, %g padded to whole words; at most %g)"),
                     IO::int_(own), IO::int_(w), IO::int_(kMaxG4Width));
  }
  return nullptr;
}

ROPE WriteG4TiffPage(ImagerPixel::PixelMap pm, PixelFormat format, INT page, Resolution res, INT orientation,
                     ROPE prefix, INT pagePixels) {
  tiffStart.Ensure();
  // Said before any file is made.
  if (ROPE refused = G4PageRefusal(pm, format, pagePixels)) return refused;
  const G4How how = G4HowOf(format);
  return FileErrors([&] {
    switch (how) {
      case G4How::g4:
        WriteFile(FileName(prefix, page, ".tif"),
                  [&](IO::STREAM s) { WriteG4Tiff(pm->layers[0], s, res, orientation, nullptr); });
        break;
      case G4How::highlight2:
        WriteFile(FileName(prefix, page, ".b.tif"),
                  [&](IO::STREAM s) { WriteG4Tiff(pm->layers[0], s, res, orientation, blackTab); });
        // Layer 0 is read a second time, now for the low bit of each sample.
        WriteFile(FileName(prefix, page, ".h.tif"),
                  [&](IO::STREAM s) { WriteG4Tiff(pm->layers[0], s, res, orientation, highlightTab); });
        break;
      default:
        WriteFile(FileName(prefix, page, ".b.tif"),
                  [&](IO::STREAM s) { WriteG4Tiff(pm->layers[0], s, res, orientation, nullptr); });
        // G4PageRefusal has already turned away a map with fewer than two samples a pixel, so
        // layer 1 exists here.
        WriteFile(FileName(prefix, page, ".h.tif"),
                  [&](IO::STREAM s) { WriteG4Tiff(pm->layers[1], s, res, orientation, nullptr); });
        break;
    }
  });
}

ROPE WriteGrayTiffPage(ImagerPixel::PixelMap pm, PixelFormat format, INT page, Resolution res, INT orientation,
                       ROPE prefix, CARD flags, HighlightRGB highlight) {
  tiffStart.Ensure();
  // Tested here as well as in WriteTiffPage, for direct callers, and before a file is created.
  if (BitsPerSampleOf(format) < 4) return R("unsupported mode for TIFF");
  return FileErrors([&] {
    WriteFile(IO::PutFR(R("%g.p%04g.tif"), IO::rope(prefix), IO::int_(page)),
              [&](IO::STREAM s) { WriteGrayTiff(pm, format, s, res, orientation, flags, highlight); });
  });
}

void WritePNM(REF, REF) {}

}  // namespace RastelleUtils
