// Interleaved input: one stream over up to four sample sources (one per
// colour component) that delivers an image line per fill, the samples of
// each pixel next to each other, optionally widened to 8 bits.  8-bit data
// is copied or scattered; other widths are unpacked and packed 32 samples
// per source at a time, widened through a table when they are at most 8
// bits wide.

#include <cstring>

#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "RasterOp.h"
#include "Real.h"
#include "RefText.h"
#include "ZMMonitor.h"

namespace PS2Filter {

namespace PI = PS2Interpreter;

namespace {

// Merges up to four byte streams into one stream whose buffer holds a single image line. A fill
// reads a line's worth of samples from the sources in turn, places them pixel by pixel and cuts
// the result to the pixels for which all sources had data. Block reads and end tests drain the
// buffer and call the fill once it is empty; a short source sets eod, after which fills deliver
// nothing. The constructor checks the sizes so that a line fits the buffer, and closing the stream
// closes its sources.
struct InterleavedDataRep {
  CARD lineBytes;
  CARD bitsPerSample;
  CARD samplesPerLine;
  bool eod;
  bool expand8;
  // When samples are widened, only the entries up to the largest input sample are filled.
  uint8_t sampleMap[256];
  // The scale sampleMap was built for; the constructor's 0 matches no real scale, so the first
  // fill that needs the table builds it.
  REAL mapScale;
  CARD count;
  IO::STREAM sources[4];
  static constexpr const char *kTypeString = "PS2Filter.InterleavedData";
};
using InterleavedData = InterleavedDataRep *;

IO::StreamProcs interleavedProcs;

InterleavedData Data(IO::STREAM s) {
  return ZM::IsType<InterleavedDataRep>(s->streamData) ? static_cast<InterleavedData>(s->streamData) : nullptr;
}

// Reads up to n bytes; fewer only at the source's end.
CARD ReadSome(IO::STREAM src, uint8_t *to, CARD n) {
  // Keeps asking because a block get may hand over fewer bytes than wanted; a count of zero or
  // less ends the loop.
  CARD got = 0;
  while (got < n) {
    INT k = IO::UnsafeGetBlock(src, Rope::UnsafeBlock{reinterpret_cast<char *>(to), static_cast<INT>(got),
                                                      static_cast<INT>(n - got)});
    if (k <= 0) break;
    got += static_cast<CARD>(k);
  }
  return got;
}

void InterleavedFillBuffer(IO::STREAM s, CARD) {
  InterleavedData d = Data(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || d->eod) return;
  uint8_t *out = reinterpret_cast<uint8_t *>(s->buffer->text);
  CARD bits = d->bitsPerSample, n = d->samplesPerLine, count = d->count;
  CARD outBits = d->expand8 ? 8 : bits;
  if (bits == 8) {
    if (count == 1) {
      CARD got = ReadSome(d->sources[0], out, n);
      if (got < n) d->eod = true;
      s->bufferInputSize = got;
      return;
    }
    uint8_t piece[512];
    CARD fewest = n;
    for (CARD i = 0; i < count; i++) {
      CARD done = 0;
      while (done < n) {
        CARD want = n - done < 512 ? n - done : 512;
        CARD got = ReadSome(d->sources[i], piece, want);
        // Samples of one source lie count bytes apart: with three sources, sample 2 of source 1
        // goes to byte 1 + 2 * 3 = 7.
        for (CARD k = 0; k < got; k++) out[i + (done + k) * count] = piece[k];
        done += got;
        if (got < want) {
          d->eod = true;
          break;
        }
      }
      if (done < fewest) fewest = done;
    }
    // Cuts the line to whole pixels: two sources giving 4 and 2 samples deliver 2 * 2 = 4 bytes,
    // although the longer one has been read further.
    s->bufferInputSize = count * fewest;
    return;
  }
  uint64_t maxIn = (uint64_t{1} << bits) - 1, maxOut = (uint64_t{1} << outBits) - 1;
  REAL scale = static_cast<REAL>(maxOut) / static_cast<REAL>(maxIn);
  bool useMap = bits <= 8 && outBits <= 8;
  if (useMap && d->mapScale != scale) {
    for (CARD v = 0; v < 256; v++) {
      if (maxIn == maxOut) {
        d->sampleMap[v] = static_cast<uint8_t>(v);
      } else if (v <= maxIn) {
        // From 4 bits to 8 the scale is 255 / 15 = 17, so 1 becomes 17 and 15 becomes 255.
        INT m = Real::Round(static_cast<REAL>(v) * scale);
        d->sampleMap[v] = static_cast<uint8_t>(static_cast<uint64_t>(m) < maxOut ? m : maxOut);
      }
    }
    d->mapScale = scale;
  }
  // A source's line starts on a byte boundary, so padding bits are read along: one 12-bit sample
  // takes 2 bytes.
  CARD sourceLineBytes = (n * bits + 7) / 8;
  CARD readBytes = 0, samplesDone = 0;
  RasterOp::Word temp[32];
  RasterOp::Word samples[128];
  RasterOp::Word packed[128];
  CARD outLen = 0;
  while (!d->eod && samplesDone < n) {
    // 32 samples take 4 * bits bytes, at most 124 for 31 bits, which fits temp.
    CARD pieceBytes = 4 * bits;
    if (pieceBytes > sourceLineBytes - readBytes) pieceBytes = sourceLineBytes - readBytes;
    CARD fewest = pieceBytes;
    for (CARD i = 0; i < count; i++) {
      // Unpack takes 32 samples whatever was read, so the rest must be zeros and not the previous
      // source's bits.
      std::memset(temp, 0, sizeof temp);
      CARD got = ReadSome(d->sources[i], reinterpret_cast<uint8_t *>(temp), pieceBytes);
      if (got < fewest) {
        d->eod = true;
        fewest = got;
      }
      if (got == 0) continue;
      RasterOp::Word one[32];
      RasterOp::Unpack(one, RasterOp::BitAddress{temp, 0}, bits, 32);
      for (CARD k = 0; k < 32; k++) {
        CARD v = one[k];
        if (useMap) {
          v = d->sampleMap[v & 0xFF];
        } else if (maxIn != maxOut) {
          INT m = Real::Round(static_cast<REAL>(v) * scale);
          v = static_cast<uint64_t>(m) < maxOut ? static_cast<CARD>(m) : static_cast<CARD>(maxOut);
        }
        samples[i + k * count] = v;
      }
    }
    readBytes += pieceBytes;
    CARD take = fewest * 8 / bits;
    // Drops samples made of padding bits: a line of three 1-bit samples arrives as a byte of 8.
    if (take > n - samplesDone) take = n - samplesDone;
    if (take == 0) break;
    std::memset(packed, 0, sizeof packed);
    RasterOp::Pack(RasterOp::BitAddress{packed, 0}, samples, outBits, count * take);
    // A full piece packs to a multiple of 32 bits, so only the last piece can end within a byte
    // and the pieces join without a gap.
    CARD bytes = (count * take * outBits + 7) / 8;
    std::memcpy(out + outLen, packed, bytes);
    outLen += bytes;
    samplesDone += take;
  }
  s->bufferInputSize = outLen;
}

INT InterleavedUnsafeGetBlock(IO::STREAM s, Rope::UnsafeBlock block) {
  InterleavedData d = Data(s);
  if (d == nullptr) return 0;
  CARD want = static_cast<CARD>(block.count), got = 0;
  while (got < want) {
    if (s->bufferIndex >= s->bufferInputSize) {
      // A fill overwrites the buffer, so it runs only once everything in it is taken.
      InterleavedFillBuffer(s, want - got);
      if (s->bufferInputSize == 0) break;
    }
    CARD k = s->bufferInputSize - s->bufferIndex;
    if (k > want - got) k = want - got;
    std::memcpy(block.base + block.startIndex + got, s->buffer->text + s->bufferIndex, k);
    s->bufferIndex += k;
    got += k;
  }
  return static_cast<INT>(got);
}

BOOL InterleavedEndOf(IO::STREAM s) {
  if (s->bufferIndex < s->bufferInputSize) return false;
  if (Data(s) == nullptr) return true;
  // The end shows only by trying a fill, which may read a line from the sources.
  InterleavedFillBuffer(s, 1);
  return s->bufferInputSize == 0;
}

void InterleavedClose(IO::STREAM s, BOOL abort) {
  InterleavedData d = Data(s);
  // Drops what is still buffered; eod then keeps later fills off the closed sources.
  s->bufferIndex = s->bufferInputSize;
  if (d == nullptr) return;
  for (CARD i = 0; i < d->count; i++) IO::Close(d->sources[i], abort);
  d->eod = true;
}

void Start() {
  IO::StreamProcsArgs a;
  a.variety = IO::StreamVariety::input;
  a.klass = Atom::MakeAtom(Rope::FromCString("InterleavedFilter"));
  a.unsafeGetBlock = &InterleavedUnsafeGetBlock;
  a.endOf = &InterleavedEndOf;
  a.close = &InterleavedClose;
  interleavedProcs = IO::CreateStreamProcs(a);
}
ZM::LazyStart start{&Start};

}  // namespace

IO::STREAM InputFilterFromInterleavedFilters(CARD bitsPerSample, CARD samplesPerLine, IO::STREAM s0, IO::STREAM s1,
                                             IO::STREAM s2, IO::STREAM s3, bool expand8) {
  start.Ensure();
  InterleavedData d = ZM::New<InterleavedDataRep>();
  for (IO::STREAM src : {s0, s1, s2, s3})
    if (src != nullptr) d->sources[d->count++] = src;
  if (d->count == 0 || bitsPerSample == 0 || bitsPerSample >= 32) PI::RangeCheck();
  CARD outBits = expand8 ? 8 : bitsPerSample;
  // Computed in 64 bits so that a large product cannot wrap and slip under the limit.
  uint64_t lineBytes = (uint64_t{outBits} * d->count * samplesPerLine + 7) / 8;
  if (lineBytes > 32767) PI::LimitCheck();
  d->lineBytes = static_cast<CARD>(lineBytes);
  d->bitsPerSample = bitsPerSample;
  d->samplesPerLine = samplesPerLine;
  d->expand8 = expand8;
  d->mapScale = 0.0f;
  IO::STREAM s = IO::CreateStream(interleavedProcs, d, nullptr);
  s->buffer = RefText::New(static_cast<INT>(d->lineBytes));
  s->buffer->length = s->buffer->maxLength;
  s->bufferInputSize = s->bufferOutputSize = s->bufferIndex = 0;
  return s;
}

}  // namespace PS2Filter
