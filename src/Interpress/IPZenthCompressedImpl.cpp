// IPZenthCompressed: the "Zenth/Compressed" decoder, its vector and pixel
// array, and the "Zenth/adaptive" vector that only hardware could decode.
#include "IPZenthCompressed.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "IO.h"
#include "IPImager.h"
#include "IPMaster.h"
#include "ImagerSample.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPZenthCompressed {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;
using ImagerPixelArray::PixelArray;
using ImagerSample::SampleBuffer;

ROPE R(const char *s) { return Rope::FromCString(s); }

// A decoding failure inside the module, with its explanation.
struct DecodeArgs {
  ROPE explanation;
};
// Converting turns this into the Imager's error 42, so code that can reach Fail has to run inside
// Converting.
ZM::ErrorOf<DecodeArgs> DecodeError{"IPZenthCompressed.DecodeError"};
[[noreturn]] void Fail(ROPE why) { ZM::Raise(DecodeError, DecodeArgs{why}); }

void Warn(ROPE why) {
  ZM::RaiseSignal(ImagerError::Warning, ImagerError::ErrorDesc{ErrorCode::invalidCompressedSequence, why, nullptr});
}

// Whose bytes a decoder reads: its own, or the bytes of a caller that lent
// them until it ends the loan.
enum class Bytes : uint8_t { own, lent, ended };

// The stream can be decoded forwards only, since a line may depend on the one before it. The
// decoder therefore keeps two lines and a position, and Reset starts again from the top for an
// earlier line. Apart from its creation, its moving fields are touched under the lock of the
// CompressedData that holds it.
struct Decoder {
  ROPE data;             // NIL when made from bytes
  const uint8_t *bytes;  // the data, flat
  Bytes whose;
  int64_t nybbles;       // 2 x its size
  int64_t index;         // the next nybble
  INT scanLength;
  INT positions;  // scanLength div 4
  INT lineBytes;  // bytes of a line (scanLength rounded up to 8)
  INT line;       // the line held in current; -1 before the first
  // Advance swaps the two buffers for a new line, so a pointer to current is good only until the
  // next Advance.
  uint8_t *current, *previous;
  BOOL atEnd;
  // breakTable is 0 or 1. nRange is the header's value less 5, so 0 to 3. nonBreak counts down the
  // mode 1 lines that may still follow before a warning.
  INT breakTable, nRange, nonBreak;
  static constexpr const char *kTypeString = "IPZenthCompressed.Decoder";
};

struct CompressedData {
  ZM::MonitorLock lock;
  Decoder *decoder;
  uint8_t *blank;  // a line of zeros, read for lines past the data
  static constexpr const char *kTypeString = "IPZenthCompressed.CompressedData";
};

// The high half of a byte comes first: byte 0x71 gives 7 for an even i and 1 for the odd i after
// it. There is no range check here; callers compare with nybbles first.
inline CARD Nybble(const Decoder *d, int64_t i) {
  uint8_t b = d->bytes[i >> 1];
  return (i & 1) ? b & 15u : b >> 4;
}

// n nybbles as one big-endian number; running out of data is "no EOI".
CARD Get(Decoder *d, INT n) {
  // The check comes before any nybble is taken, so index has not moved when this fails.
  if (d->index + n > d->nybbles) Fail(R("no EOI"));
  CARD x = 0;
  // Nybbles 7 and 1 give 0x71, which is 113, the EOI code.
  for (INT k = 0; k < n; ++k) x = x << 4 | Nybble(d, d->index++);
  return x;
}
CARD Peek(Decoder *d, INT n) {
  CARD x = Get(d, n);
  d->index -= n;
  return x;
}

// Returns the value forced into min .. max, so decoding can go on after the warning: a ScanLength
// of 4 is used as 8, and one of 40000 as 32760.
CARD CheckRange(CARD value, CARD min, CARD max, const char *name) {
  if (value >= min && value <= max) return value;
  MasterWarning(ErrorCode::bounds,
                Rope::Cat(R(name), R(" parameter in Zenth/Compressed vector is out of range")));
  return value < min ? min : max;
}

// Undoes a prediction from the pixel period places to the left. It must run from left to right,
// because the pixel looked at has to be the already restored one: with period 5 and only pixel 0
// set, pixels 5, 10, 15 and so on become set.
void RippleXOR(Decoder *d, INT period) {
  uint8_t *p = d->current;
  INT size = d->scanLength;
  // With period 8 the pixel looked at has the same bit position in the byte before, so whole bytes
  // can be combined.
  if (period == 8) {
    for (INT i = 1; i < size / 8; ++i) p[i] ^= p[i - 1];
    return;
  }
  for (INT x = period; x < size; ++x) {
    INT y = x - period;
    if ((p[y >> 3] >> (7 - (y & 7))) & 1) p[x >> 3] ^= uint8_t(0x80 >> (x & 7));
  }
}

// Four-pixel patterns with two or more black pixels, indexed by (code - 0x68) / 2. The 0 at index
// 4 would belong to codes 0x70 and 0x71, which Advance handles before it looks here.
const CARD kMultiValue[12] = {3, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15};

uint8_t *NewBytes(INT size);

// The decoder's bytes made its own (a copy) when they are lent; a loan that
// ended left none to read.
void Own(Decoder *d) {
  if (d->whose == Bytes::own) return;
  if (d->whose == Bytes::ended) Fail(R("its data was lent and is gone"));
  const INT size = INT(d->nybbles / 2);
  uint8_t *copy = NewBytes(size);
  if (size > 0) std::memcpy(copy, d->bytes, size_t(size));
  d->bytes = copy;
  d->whose = Bytes::own;
}

// Decodes the next line into current, or sets atEnd at EOI. The mode byte selects what the line
// holds: 0 is plain pixels, 2 is run codes, 1 is run codes to be XORed with the previous line, and
// 3 is run codes followed by RippleXOR.
void Advance(Decoder *d) {
  // Lent bytes are copied before any further decoding, because the lender may take them back
  // between two reads.
  Own(d);
  CARD m = Get(d, 2);
  d->line += 1;
  if (m == 113) {
    d->atEnd = true;
    // Steps back over the EOI, so that index stays on it and another call would find it again.
    d->index -= 2;
    return;
  }
  if (d->breakTable == 0) {
    // A line of any other mode allows 16 mode 1 lines after it (15 down to -1), and the 17th gives
    // the warning. The count then passes -1, so a longer run does not warn again.
    if (m != 1) d->nonBreak = 15;
    else {
      if (d->nonBreak == -1) Warn(R("Zenth/Compressed data has too many consecutive non-break scan lines"));
      d->nonBreak -= 1;
    }
  } else if (m <= 3 && m != 1 && d->nonBreak == 0) {
    Fail(R("Unimplemented BreakTable"));
  }
  if (m > 3) Fail(IO::PutFR(R("Mode %g unsupported on scan line %g"), IO::int_(INT(m)), IO::int_(d->line)));
  std::swap(d->current, d->previous);
  uint8_t *cur = d->current;
  // The buffer still holds the line before the previous one, and the code below sets pixels by OR,
  // so it has to start as zeros.
  std::memset(cur, 0, size_t(d->lineBytes));
  if (m == 0) {
    if (d->scanLength % 4 != 0) Fail(R("Bounds Check"));
    if (d->index + d->positions > d->nybbles) Fail(R("no EOI"));
    // On an even nybble the pixels lie on byte boundaries and are copied whole; otherwise each
    // nybble has to be shifted into place.
    if ((d->index & 1) == 0) {
      std::memcpy(cur, d->bytes + (d->index >> 1), size_t(d->positions) / 2);
      // An odd number of positions leaves half a byte: 12 pixels are 3 nybbles, so one byte is
      // copied and the third nybble goes into the high half of the next.
      if (d->positions & 1) cur[d->positions / 2] = uint8_t(Nybble(d, d->index + d->positions - 1) << 4);
    } else {
      for (INT p = 0; p < d->positions; ++p) {
        CARD v = Nybble(d, d->index + p);
        cur[p >> 1] |= uint8_t((p & 1) ? v : v << 4);
      }
    }
    d->index += d->positions;
    return;
  }
  // p is the next group of four pixels to write. It has 64 bits because skip codes can carry it
  // far beyond the line before the line ends.
  int64_t p = 0, codeAt = d->index;
  auto write = [&](CARD v, int64_t at) {
    if (at < d->positions) {
      cur[at >> 1] |= uint8_t((at & 1) ? v : v << 4);
    } else {
      // A group past the end of the line is dropped after the warning, so nothing is written
      // outside the buffer.
      Warn(IO::PutFLR(R("Ouput overflow on scan line %g at pixel %g (limit %g) offset: %g"),
                      {IO::int_(d->line), IO::int_(INT(std::min<int64_t>(4 * at, INT32_MAX))),
                       IO::int_(d->scanLength / 4 * 4), IO::int_(INT(std::min<int64_t>(4 * codeAt, INT32_MAX)))}));
    }
  };
  for (;;) {
    codeAt = d->index;
    CARD c = Peek(d, 2);
    // The next line's mode byte or the EOI ends this line. It was only peeked at, so the next
    // Advance reads it.
    if (c <= 3 || c == 0x71) break;
    if (c == 0x70) Fail(R("Embedded SOI not valid"));
    if (c < 0x68) {
      d->index += 2;
      // Skips 1 to 25 groups, then writes one black pixel: code 0x0A skips 2 groups and writes 8
      // >> 2, which is 2.
      p += c >> 2;
      write(8u >> (c & 3), p++);
    } else if (c < 0x80) {
      d->index += 2;
      // The low bit skips one group: 0x6B skips a group and writes entry 1 of the table, which is
      // 5.
      if (c & 1) p += 1;
      write(kMultiValue[(c - 0x68) >> 1], p++);
    } else if (c < 0xC0) {
      // This code is a single nybble, 8 to 11, for one black pixel with no skip. The second nybble
      // peeked at belongs to the next code and must stay unread.
      d->index += 1;
      write(8u >> ((c >> 4) - 8), p++);
    } else {
      CARD code = Get(d, 3);
      INT k = INT(c - 0xC0);
      CARD w = code & 15;
      if (w == 0) {
        if (k < 1) Fail(R("Bounds Check"));
        // A long white run of 64 * k groups. One less is added here because the write below, of an
        // empty group, moves p by the last one: for k = 2 that is 127 and then 1.
        p += 64 * k - 1;
      } else if ((w & (w - 1)) == 0) {
        // Skips of up to 25 groups before a single black pixel have shorter codes, so the long
        // form is refused for them. For the same reason other patterns need k of at least 2 below.
        if (k < 26) Fail(R("Bounds Check"));
        p += k;
      } else {
        if (k < 2) Fail(R("Bounds Check"));
        p += k;
      }
      write(w, p++);
    }
  }
  if (m == 1)
    for (INT i = 0; i < d->lineBytes; ++i) cur[i] ^= d->previous[i];
  else if (m == 3)
    RippleXOR(d, d->nRange + 5);
}

// A line of n bytes, word aligned and padded to whole words of zeros, so
// that it also reads as a one-bit raster line.
uint8_t *NewLine(INT n) {
  return reinterpret_cast<uint8_t *>(ZM::NewUntraced<RasterOp::Word>((size_t(n) + 3) / 4));
}

// The decoder over bytes, size of them in collected storage of its own
// (one byte more); data is their rope or NIL.
Decoder *Create(const uint8_t *bytes, INT size, ROPE data) {
  Decoder *d = ZM::New<Decoder>();
  d->data = data;
  d->bytes = bytes;
  // Holds even for lent bytes while the first line is decoded; were they marked as lent already,
  // the Advance below would copy them.
  d->whose = Bytes::own;
  d->nybbles = int64_t{size} * 2;
  d->index = 0;
  d->breakTable = INT(CheckRange(Get(d, 4), 0, 1, "BreakTable"));
  d->nRange = INT(CheckRange(Get(d, 4), 5, 8, "NRange")) - 5;
  d->scanLength = INT(CheckRange(Get(d, 4), 8, 32760, "ScanLength"));
  if (d->scanLength % 8 != 0)
    MasterWarningC(ErrorCode::invalidCompressedSequence,
                   "ScanLength parameter in Zenth/Compressed vector is not a multiple of 8");
  d->nonBreak = 0;
  d->atEnd = false;
  CheckRange(Get(d, 2), 112, 112, "SOI");
  d->positions = d->scanLength / 4;
  d->lineBytes = (d->scanLength + 7) / 8;
  d->line = -1;
  d->current = NewLine(d->lineBytes);
  d->previous = NewLine(d->lineBytes);
  Advance(d);
  return d;
}

uint8_t *NewBytes(INT size) { return ZM::NewUntraced<uint8_t>(size_t(size) + 1); }

// The sequence's data as a rope (a copy when the decoder was made from bytes).
ROPE DataRope(const Decoder *d) {
  if (d->data != nullptr) return d->data;
  const uint8_t *bytes = d->bytes;
  INT i = 0;
  // The bytes are handed out by a running counter, so this needs FromProc to call once a character
  // and in order.
  return Rope::FromProc(static_cast<INT>(d->nybbles / 2), [&] { return static_cast<CHAR>(bytes[i++]); });
}

Decoder *Create(ROPE data) {
  INT size = Rope::Size(data);
  uint8_t *bytes = NewBytes(size);
  if (size > 0) Rope::UnsafeMoveChars({reinterpret_cast<char *>(bytes), 0, size}, data, 0);
  return Create(bytes, size, data);
}

// Rewinds to the first line when n is an earlier line, then decodes up to n.
void Reset(Decoder *d, INT n) {
  if (n < d->line) {
    d->atEnd = false;
    // The header is 14 nybbles long: three fields of 4 and the SOI of 2.
    d->index = 14;
    d->nonBreak = 0;
    d->line = -1;
    // Advance makes this buffer the previous line, and a first line of mode 1 must be XORed with
    // zeros.
    std::memset(d->current, 0, size_t(d->lineBytes));
  }
  while (d->line < n && !d->atEnd) Advance(d);
}

// Runs body, turning decoding failures and the runtime's bounds faults into
// the Imager's error 42.
template <class F>
auto Converting(F body) {
  ROPE why = nullptr;
  auto o = ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const DecodeArgs *a = r.ArgsOf(DecodeError)) {
      why = a->explanation;
      return ZM::UnwindWith(1);
    }
    if (r.Is(RuntimeError::BoundsFault)) {
      why = R("Bounds Check");
      return ZM::UnwindWith(1);
    }
    return ZM::Reject();
  });
  if (!o.Completed())
    ZM::Raise(ImagerError::Error,
              ImagerError::ErrorDesc{ErrorCode::invalidCompressedSequence,
                                     IO::PutFR1(R("Error in Zenth/Compressed PixelArray encoding: %g"), IO::rope(why)),
                                     nullptr});
  if constexpr (!std::is_void_v<decltype(body())>) return o.Value();
}

// Line s, decoded, with the data's monitor held; a line past the data is
// all zero.
const uint8_t *LineLocked(CompressedData *cd, INT s) {
  Decoder *d = cd->decoder;
  if (d->atEnd && s >= d->line) return cd->blank;
  Reset(d, s);
  return d->atEnd ? cd->blank : d->current;
}

// Runs action on line s under the data's monitor.
template <class F>
void DoWithLine(CompressedData *cd, INT s, F action) {
  ZM::MonitorGuard g(cd->lock);
  action(LineLocked(cd, s));
}

VectorClass vectorClass, adaptiveVectorClass;
ImagerPixelArray::PixelArrayClass pixelArrayClass, adaptivePixelArrayClass;
Atom::ATOM compressedDataKey, adaptiveEncodingKey;

CompressedData *CData(Vector v) { return static_cast<CompressedData *>(v->data); }

// The number of lines is not in the header, so the stream is decoded to its EOI to count them. The
// next read of a line within the data then starts from the top.
VectorShape CompressedPixelVectorShape(Vector v) {
  CompressedData *cd = CData(v);
  int64_t size = Converting([&] {
    ZM::MonitorGuard g(cd->lock);
    Decoder *d = cd->decoder;
    while (!d->atEnd) Advance(d);
    // The product needs 64 bits: at 32760 pixels a line, 65552 lines still fit an INT and 65553 do
    // not.
    return int64_t{d->scanLength} * d->line;
  });
  // More elements than a vector can have (a few bytes of code can stand
  // for billions) is the master error of a vector too large.
  if (size > INT32_MAX) MasterErrorC(ErrorCode::bounds, "Vector size out of bounds");
  return {0, INT(size)};
}

INT CompressedPixelVectorGetInteger(Vector v, INT i) {
  if (i < 0) MasterErrorC(ErrorCode::bounds, "Vector index out of bounds");
  CompressedData *cd = CData(v);
  INT S = cd->decoder->scanLength;
  INT s = i / S, f = i % S;
  INT x = 0;
  Converting([&] { DoWithLine(cd, s, [&](const uint8_t *line) { x = (line[f >> 3] >> (7 - (f & 7))) & 1; }); });
  return x;
}

// A null result declines the request: samples of more than one component, or lines of another
// length than yPixels. xPixels is the number of lines and is not compared with the data.
REF CompressedMakePixelArray(Vector v, INT xPixels, INT yPixels, INT samplesPerPixel, Vector, INT, BOOL) {
  if (samplesPerPixel != 1 || !IsCompressedPixelVector(v, yPixels)) return nullptr;
  return PixelArrayFromCompressedPixelVector(v, xPixels, yPixels, nullptr);
}

CARD MaxSampleValue1(PixelArray, INT) { return 1; }

CompressedData *PData(PixelArray pa) { return static_cast<CompressedData *>(pa->data); }

void ZenthCompressedGetSamples(PixelArray pa, INT, INT s, INT f, SampleBuffer buffer, INT start, INT count) {
  // The check stands outside Converting, so a caller's bad range stays a bounds fault and is not
  // reported as bad data. The sums are made in 64 bits so that they cannot overflow.
  if (s < 0 || s >= pa->sSize || f < 0 || count < 0 || int64_t{f} + count > pa->fSize || start < 0 ||
      int64_t{start} + count > buffer->maxLength)
    ZM_RaiseBoundsFault();
  Converting([&] {
    DoWithLine(PData(pa), s, [&](const uint8_t *line) {
      for (INT k = 0; k < count; ++k) {
        INT x = f + k;
        buffer->samples[start + k] = (line[x >> 3] >> (7 - (x & 7))) & 1;
      }
    });
  });
}

void ZenthCompressedTransfer(PixelArray pa, INT layer, INT s, INT f, ImagerSample::SampleMap dst, SFVec dstMin,
                             SFVec size, ImagerSample::Function function) {
  if (size.s <= 0 || size.f <= 0) return;
  if (dst->kind == ImagerSample::Kind::raster && dst->bitsPerSample == 1) {
    // Each decoded line is a one-bit raster line: moved whole, not unpacked
    // into samples and packed again.
    if (s < 0 || int64_t{s} + size.s > pa->sSize || f < 0 || int64_t{f} + size.f > pa->fSize) ZM_RaiseBoundsFault();
    // The line is copied out under the monitor, so that the move and any
    // error it raises happen with the monitor free, as on the sample path.
    CompressedData *cd = PData(pa);
    INT bytes = cd->decoder->lineBytes;
    // One buffer serves all the lines, since every copy overwrites it. At 40 pixels a line it has
    // 5 bytes in 2 words, and the descriptor below gives it 64 bits a line.
    uint8_t *copy = NewLine(bytes);
    ImagerSample::SampleMap line = ImagerSample::ObtainUnsafeDescriptor(
        SFVec{1, cd->decoder->scanLength}, 1, 32 * ((bytes + 3) / 4), RasterOp::BitAddress{reinterpret_cast<RasterOp::Word *>(copy), 0},
        copy, (bytes + 3) / 4, SFVec{0, 0}, SFVec{0, 0});
    // Gives the descriptor back also when a line fails to decode or the move raises an error.
    ZM::Cleanup release([&] { ImagerSample::ReleaseDescriptor(line); });
    for (INT j = 0; j < size.s; ++j) {
      Converting([&] { DoWithLine(cd, s + j, [&](const uint8_t *bits) { std::memcpy(copy, bits, size_t(bytes)); }); });
      ImagerSample::BasicTransfer(dst, line, {dstMin.s + j, dstMin.f}, {0, f}, {1, size.f}, function);
    }
    return;
  }
  // Any other destination goes through a scratch buffer of one line, with the monitor taken afresh
  // for each line.
  auto lines = [&](SampleBuffer buffer) {
    for (INT j = 0; j < size.s; ++j) {
      ZenthCompressedGetSamples(pa, layer, s + j, f, buffer, 0, size.f);
      ImagerSample::PutSamples(dst, {dstMin.s + j, dstMin.f}, {0, 1}, buffer, 0, size.f, function);
    }
  };
  ImagerSample::DoWithScratchSamples(size.f, Rope::ProcRef<void(SampleBuffer)>(lines));
}

// ---------------------------------------------------------------- Zenth/adaptive

struct AdaptiveData {
  ROPE data;
  INT lines, pixels;  // scan lines, pixels a line
  PixelArray fast;    // an accelerator's pixel array of the data, made on the first read
  static constexpr const char *kTypeString = "IPZenthCompressed.AdaptiveData";
};

[[noreturn]] void NoHardware() {
  ImagerError::RaiseError(ErrorCode::notImplemented, "no hardware available for Zenth/Adaptive decompression");
}

INT Fetch16(ROPE r, INT i) {
  // The casts keep a byte of 0x80 or more from becoming negative where CHAR is signed. Bytes 0x01
  // and 0x2C give 300.
  return INT(uint8_t(Rope::Fetch(r, i))) << 8 | INT(uint8_t(Rope::Fetch(r, i + 1)));
}

Vector CreateAdaptiveVector(ROPE data) {
  // The first 16-bit field has to be below 2, and neither dimension may be zero, as
  // AdaptiveGetInteger divides by pixels. At least 8 bytes are needed to hold these fields.
  if (Rope::Size(data) <= 7 || Fetch16(data, 0) >= 2 || Fetch16(data, 4) == 0 || Fetch16(data, 6) == 0)
    ImagerError::RaiseError(ErrorCode::invalidCompressedSequence, "Error in Zenth/Adaptive PixelArray encoding");
  AdaptiveData *a = ZM::New<AdaptiveData>();
  a->data = data;
  a->pixels = Fetch16(data, 4);
  a->lines = Fetch16(data, 6);
  Vector v = ZM::New<VectorRep>();
  v->klass = adaptiveVectorClass;
  v->data = a;
  return v;
}

VectorShape AdaptiveShape(Vector v) {
  auto a = static_cast<AdaptiveData *>(v->data);
  return {0, a->lines * a->pixels};
}
// The elements are read from an accelerator's pixel array; without one the
// data cannot be decoded here.
INT AdaptiveGetInteger(Vector v, INT i) {
  auto a = static_cast<AdaptiveData *>(v->data);
  if (a->fast == nullptr)
    a->fast = IPImager::MakeFastPixelArray(IPMaster::sequenceAdaptivePixelVector, a->data, a->lines, a->pixels, nullptr);
  // Comes before the index check, so without an accelerator even a bad index gives the error about
  // missing hardware.
  if (a->fast == nullptr) NoHardware();
  if (i < 0 || i >= a->lines * a->pixels) ZM_RaiseBoundsFault();
  return static_cast<INT>(ImagerPixelArray::Get(a->fast, 0, i / a->pixels, i % a->pixels));
}
REF AdaptiveMakePixelArray(Vector v, INT xPixels, INT yPixels, INT samplesPerPixel, Vector, INT maxSample, BOOL) {
  auto a = static_cast<AdaptiveData *>(v->data);
  if (xPixels != a->lines || yPixels != a->pixels || samplesPerPixel != 1 || maxSample != 1) return nullptr;
  PixelArray pa = IPImager::MakeFastPixelArray(IPMaster::sequenceAdaptivePixelVector, a->data, xPixels, yPixels, nullptr);
  // Without an accelerator the array is still made, and the error waits until its samples are
  // read. The encoded data can thus be passed on through the property set below.
  if (pa == nullptr)
    pa = ImagerPixelArrayPrivate::New(adaptivePixelArrayClass, a->data, true, 1, xPixels, yPixels, nullptr);
  pa->propList = Atom::PutPropOnList(pa->propList, adaptiveEncodingKey, a->data);
  return pa;
}
void AdaptiveGetSamples(PixelArray, INT, INT, INT, SampleBuffer, INT, INT) { NoHardware(); }
void AdaptiveTransfer(PixelArray, INT, INT, INT, ImagerSample::SampleMap, SFVec, SFVec, ImagerSample::Function) {
  NoHardware();
}


// Until this has run the classes and atoms are null, which is why entry points that make or
// compare them call start.Ensure first.
void Start() {
  vectorClass = ZM::New<VectorClassRep>();
  vectorClass->type = Atom::MakeAtom(R("CompressedPixelVector"));
  vectorClass->shape = &CompressedPixelVectorShape;
  vectorClass->getInteger = &CompressedPixelVectorGetInteger;
  vectorClass->makePixelArray = &CompressedMakePixelArray;
  pixelArrayClass = ImagerPixelArrayPrivate::NewClass(Atom::MakeAtom(R("ZenthCompressed")), &MaxSampleValue1, nullptr,
                                                      &ZenthCompressedGetSamples, &ZenthCompressedTransfer, nullptr);
  adaptiveVectorClass = ZM::New<VectorClassRep>();
  adaptiveVectorClass->type = Atom::MakeAtom(R("ZenthAdaptive"));
  adaptiveVectorClass->shape = &AdaptiveShape;
  adaptiveVectorClass->getInteger = &AdaptiveGetInteger;
  adaptiveVectorClass->makePixelArray = &AdaptiveMakePixelArray;
  adaptivePixelArrayClass = ImagerPixelArrayPrivate::NewClass(Atom::MakeAtom(R("ZenthAdaptive")), &MaxSampleValue1,
                                                              nullptr, &AdaptiveGetSamples, &AdaptiveTransfer, nullptr);
  compressedDataKey = Atom::MakeAtom(R("ZenthCompressedData"));
  adaptiveEncodingKey = Atom::MakeAtom(R("ZenthAdaptiveEncoding"));
  IPImager::RegisterCompressedSequenceType(IPMaster::sequenceCompressedPixelVector, &CreateVector,
                                           R("Zenth/Compressed"));
  IPImager::RegisterCompressedSequenceType(IPMaster::sequenceAdaptivePixelVector, &CreateAdaptiveVector,
                                           R("Zenth/adaptive"));
}
ZM::LazyStart start{&Start};

// Finds the record in an array of this module's class, or through the property that
// PixelArrayFromCompressedPixelVector puts on an accelerator's array. Null means that the array is
// neither.
CompressedData *FindData(PixelArray pa) {
  if (pa == nullptr) return nullptr;
  if (pa->klass == pixelArrayClass && ZM::IsType<CompressedData>(pa->data)) return PData(pa);
  REF p = Atom::GetPropFromList(pa->propList, compressedDataKey);
  return ZM::IsType<CompressedData>(p) ? static_cast<CompressedData *>(p) : nullptr;
}

// A decoder's bytes read as a rope.
CHAR FetchByte(void *data, INT index) { return CHAR(static_cast<Decoder *>(data)->bytes[index]); }
INT MoveBytes(Rope::UnsafeBlock block, void *data, INT start) {
  const Decoder *d = static_cast<Decoder *>(data);
  // Moves no more than is left: with 100 bytes, a request for 32 from byte 90 moves 10 and returns
  // 10.
  const INT n = std::min<INT>(block.count, INT(d->nybbles / 2) - start);
  if (n <= 0) return 0;
  std::memcpy(block.base + block.startIndex, d->bytes + start, size_t(n));
  return n;
}

Vector VectorOf(Rope::ProcRef<Decoder *()> create) {
  CompressedData *cd = ZM::New<CompressedData>();
  cd->decoder = Converting([&] { return create(); });
  cd->blank = NewLine(cd->decoder->lineBytes);
  Vector v = ZM::New<VectorRep>();
  v->klass = vectorClass;
  v->data = cd;
  return v;
}

CompressedData *EncodedData(PixelArray pa) {
  start.Ensure();
  CompressedData *cd = FindData(pa);
  if (cd == nullptr) ImagerError::RaiseError(ErrorCode::bug, "Invalid Argument To IPZenthCompressed.GetEncoding");
  return cd;
}

}  // namespace

Vector CreateVector(ROPE data) {
  start.Ensure();
  return VectorOf([&] { return Create(data); });
}

Vector CreateVectorOfBytes(const uint8_t *bytes, INT size) {
  start.Ensure();
  if (size < 0) ZM_RaiseBoundsFault();
  // Filled whole before it is read: not cleared first.
  auto *copy = static_cast<uint8_t *>(ZM_NewUntracedObjectUncleared(size_t(size) + 1, ZM::TypeOf<uint8_t>()));
  if (size > 0) std::memcpy(copy, bytes, size_t(size));
  copy[size] = 0;
  return VectorOf([&] { return Create(copy, size, nullptr); });
}

Vector CreateVectorOfLentBytes(const uint8_t *bytes, INT size) {
  start.Ensure();
  if (size < 0) ZM_RaiseBoundsFault();
  Vector v = VectorOf([&] { return Create(bytes, size, nullptr); });
  // Must come after creation: from here on the next Advance makes a copy first.
  CData(v)->decoder->whose = Bytes::lent;  // the header and line 0 are read
  return v;
}

BOOL IsCompressedPixelVector(Vector v, INT yPixels) {
  start.Ensure();
  return v != nullptr && v->klass == vectorClass && ZM::IsType<CompressedData>(v->data) &&
         CData(v)->decoder->scanLength == yPixels;
}

PixelArray PixelArrayFromCompressedPixelVector(Vector v, INT xPixels, INT yPixels,
                                               ImagerTransformation::Transformation m) {
  start.Ensure();
  if (!IsCompressedPixelVector(v, yPixels) || xPixels < 0)
    ImagerError::RaiseError(ErrorCode::bug, "Invalid Argument To PixelArrayFromCompressedPixelVector");
  CompressedData *cd = CData(v);
  if (PixelArray fast = IPImager::MakeFastPixelArray(IPMaster::sequenceCompressedPixelVector, DataRope(cd->decoder),
                                                     xPixels, yPixels, m)) {
    // Lets GetEncoding and EndLoan find the stream behind an array that is not of this module's
    // class.
    fast->propList = Atom::PutPropOnList(fast->propList, compressedDataKey, cd);
    return fast;
  }
  // The array shares the vector's record, so ending the loan through one array ends it for the
  // vector and its other arrays too.
  return ImagerPixelArrayPrivate::New(pixelArrayClass, cd, true, 1, xPixels, yPixels, m);
}

BOOL IsCompressedPixelArray(PixelArray pa) {
  start.Ensure();
  CompressedData *cd = FindData(pa);
  return cd != nullptr && cd->decoder->scanLength == pa->fSize;
}

ROPE GetEncoding(PixelArray pa) {
  CompressedData *cd = EncodedData(pa);
  Decoder *d = cd->decoder;
  {
    ZM::MonitorGuard g(cd->lock);
    Converting([&] { Own(d); });  // the rope reads them later
  }
  // The rope reads bytes without the monitor. That works because once the bytes are the decoder's
  // own, neither Own nor EndLoan changes them.
  return d->data != nullptr ? d->data : Rope::MakeRope(d, INT(d->nybbles / 2), &FetchByte, nullptr, &MoveBytes);
}

EncodedBytes GetEncodedBytes(PixelArray pa) {
  CompressedData *cd = EncodedData(pa);
  ZM::MonitorGuard g(cd->lock);
  Decoder *d = cd->decoder;
  // After the loan has ended, Own is called just for the failure it raises. Bytes still lent are
  // deliberately not copied here.
  if (d->whose == Bytes::ended) Converting([&] { Own(d); });
  return {d->bytes, INT(d->nybbles / 2)};
}

void EndLoan(PixelArray pa) {
  CompressedData *cd = FindData(pa);
  if (cd == nullptr) return;
  ZM::MonitorGuard g(cd->lock);
  Decoder *d = cd->decoder;
  // If something has decoded further or asked for the rope, the bytes are already a copy and stay
  // in use. A second call finds the loan ended and does nothing.
  if (d->whose != Bytes::lent) return;
  d->whose = Bytes::ended;
  d->bytes = nullptr;
}

}  // namespace IPZenthCompressed

extern "C" void ZM_install_IPZenthCompressedImpl() {
  ZM::DeclareProgram("IPZenthCompressedImpl", {"IPZenthCompressed"});
}
// Makes sure the two sequence types are registered even if no entry point of the module has been
// called yet.
extern "C" void ZM_run_IPZenthCompressedImpl() { IPZenthCompressed::start.Ensure(); }
