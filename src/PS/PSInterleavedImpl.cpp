// The interleaving input stream of the level 1 filters (with PSFilterImpl):
// one row from each of up to four sources, merged sample by sample.  The row
// is a byte array of its own, not the stream's text buffer, so rows longer
// than a text (a 24-bit image over 10922 pixels wide) are read whole.

#include <cstring>

#include "PSFilter.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"

namespace PSFilter {

using namespace PSPrelude;

namespace {

// Rows above this are refused before anything is allocated.
constexpr uint64_t kMaxRowBytes = uint64_t{1} << 28;

struct Interleaving {
  CARD rowBytes;
  CARD bitsPerSample;
  CARD samplesPerLine;
  bool atEnd;
  CARD sourceCount;
  IO::STREAM sources[4];
  uint8_t *row;     // the row being handed out
  CARD rowLength;   // its bytes
  CARD rowIndex;    // the next byte
  uint8_t *pieces;  // each source's bytes of a row, one after the other
  CARD sourceRowBytes;
  static constexpr const char *kTypeString = "PSFilter.Interleaving";
};

IO::StreamProcs interleavedProcs = nullptr;

Interleaving *Of(IO::STREAM s) { return static_cast<Interleaving *>(s->streamData); }

// Reads up to n bytes of the source into to; answers how many came.
CARD ReadSome(IO::STREAM src, uint8_t *to, CARD n) {
  CARD got = 0;
  while (got < n) {
    CARD piece = n - got < 512 ? n - got : 512;
    INT k = IO::UnsafeGetBlock(src, Rope::UnsafeBlock{reinterpret_cast<char *>(to + got), 0, static_cast<INT>(piece)});
    if (k <= 0) break;
    got += static_cast<CARD>(k);
  }
  return got;
}

CARD Sample(const uint8_t *bytes, CARD index, CARD bits) {
  uint64_t bit = uint64_t{index} * bits;
  CARD v = 0;
  for (CARD b = 0; b < bits; b++, bit++) v = (v << 1) | ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return v;
}

void PutSample(uint8_t *bytes, uint64_t &bit, CARD value, CARD bits) {
  for (CARD b = bits; b-- > 0; bit++)
    if ((value >> b) & 1u) bytes[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
}

// Builds the next row; a source that gives no byte at all is rangecheck.
void FillRow(Interleaving *d) {
  d->rowLength = d->rowIndex = 0;
  CARD n = d->sourceCount, bits = d->bitsPerSample;
  if (bits != 8 && d->atEnd) return;
  CARD fewest = d->sourceRowBytes;
  for (CARD i = 0; i < n; i++) {
    CARD got = ReadSome(d->sources[i], d->pieces + uint64_t{i} * d->sourceRowBytes, d->sourceRowBytes);
    if (got < d->sourceRowBytes) d->atEnd = true;
    if (got < fewest) fewest = got;
  }
  if (fewest == 0) PI::RangeCheck();
  if (bits == 8) {
    for (CARD i = 0; i < n; i++) {
      const uint8_t *p = d->pieces + uint64_t{i} * d->sourceRowBytes;
      for (CARD k = 0; k < fewest; k++) d->row[uint64_t{k} * n + i] = p[k];
    }
    d->rowLength = fewest * n;
    return;
  }
  // Whole samples of the fewest bytes given.
  CARD samples = static_cast<CARD>(uint64_t{fewest} * 8 / bits);
  if (samples > d->samplesPerLine) samples = d->samplesPerLine;
  if (samples == 0) PI::RangeCheck();
  CARD length = static_cast<CARD>((uint64_t{samples} * bits * n + 7) / 8);
  std::memset(d->row, 0, length);
  uint64_t bit = 0;
  for (CARD x = 0; x < samples; x++)
    for (CARD i = 0; i < n; i++) PutSample(d->row, bit, Sample(d->pieces + uint64_t{i} * d->sourceRowBytes, x, bits), bits);
  d->rowLength = length;
}

CHAR InterleavedGetChar(IO::STREAM self) {
  Interleaving *d = Of(self);
  if (d->rowIndex >= d->rowLength) FillRow(d);
  if (d->rowIndex >= d->rowLength) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  return static_cast<CHAR>(d->row[d->rowIndex++]);
}

INT InterleavedUnsafeGetBlock(IO::STREAM self, Rope::UnsafeBlock block) {
  Interleaving *d = Of(self);
  INT done = 0;
  while (done < block.count) {
    if (d->rowIndex >= d->rowLength) {
      FillRow(d);
      if (d->rowLength == 0) break;
    }
    CARD k = d->rowLength - d->rowIndex;
    if (k > static_cast<CARD>(block.count - done)) k = static_cast<CARD>(block.count - done);
    std::memcpy(static_cast<char *>(block.base) + block.startIndex + done, d->row + d->rowIndex, k);
    d->rowIndex += k;
    done += static_cast<INT>(k);
  }
  return done;
}

BOOL InterleavedEndOf(IO::STREAM self) {
  Interleaving *d = Of(self);
  if (d->rowIndex < d->rowLength) return false;
  FillRow(d);
  return d->rowLength == 0;
}

void InterleavedClose(IO::STREAM self, BOOL abort) {
  Interleaving *d = Of(self);
  d->rowIndex = d->rowLength;
  for (CARD i = 0; i < d->sourceCount; i++) IO::Close(d->sources[i], abort);
  d->atEnd = true;
}

}  // namespace

void InterleavedStart() {
  interleavedProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                            .klass = Atom::MakeAtom(Rope::FromCString("InterleavedFilter")),
                                            .getChar = &InterleavedGetChar,
                                            .unsafeGetBlock = &InterleavedUnsafeGetBlock,
                                            .endOf = &InterleavedEndOf,
                                            .close = &InterleavedClose});
}

IO::STREAM InputFilterFromInterleavedFilters(CARD bitsPerSample, CARD samplesPerLine, IO::STREAM source1,
                                             IO::STREAM source2, IO::STREAM source3, IO::STREAM source4) {
  if (bitsPerSample < 1 || bitsPerSample > 31) PI::RangeCheck();
  Interleaving *d = ZM::New<Interleaving>();
  for (IO::STREAM s : {source1, source2, source3, source4})
    if (s != nullptr) d->sources[d->sourceCount++] = s;
  if (d->sourceCount == 0) PI::RangeCheck();
  uint64_t rowBytes = (uint64_t{bitsPerSample} * d->sourceCount * samplesPerLine + 7) / 8;
  uint64_t sourceBytes = (uint64_t{bitsPerSample} * samplesPerLine + 7) / 8;
  if (rowBytes > kMaxRowBytes) CommonError(limitcheck);
  d->rowBytes = static_cast<CARD>(rowBytes);
  d->bitsPerSample = bitsPerSample;
  d->samplesPerLine = samplesPerLine;
  d->sourceRowBytes = static_cast<CARD>(sourceBytes);
  // Plain bytes: the collector need not scan them.
  d->row = ZM::NewUntraced<uint8_t>(rowBytes + 1);
  d->pieces = ZM::NewUntraced<uint8_t>(sourceBytes * d->sourceCount + 1);
  return IO::CreateStream(interleavedProcs, d);
}

}  // namespace PSFilter
