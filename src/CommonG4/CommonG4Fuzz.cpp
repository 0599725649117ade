// libFuzzer target of the G4 decoder fed raw: the first four bytes choose the
// coding (K), the bit order, the fast paths, the way the lines are asked for
// (the decoder's lines in order and again from the top, or a "ZenthCCITT4"
// pixel array drawn into a one-bit or an eight-bit page, read by samples, or
// stored first), the line width and the number of lines; the rest is the
// code.  Noted coding errors, Imager.Warning and Imager.Error (the 20th
// error of an array) and the end of the stream are the decoder's answers;
// any other error, a crash, a hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh g4 SECONDS); runs in the thread world.
#include <cstddef>
#include <cstdint>

#include "FuzzWorld.h"
#include "IO.h"
#include "ImagerError.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "PixelArrayCCITTG4.h"
#include "PixelArrayCCITTG4Private.h"
#include "RefText.h"

namespace {

namespace P = PixelArrayCCITTG4Private;
using ImagerPixelArray::PixelArray;
using ImagerSample::SampleMap;

// The code as a stream: a text stream over at most 32767 bytes.
IO::STREAM StreamOf(const uint8_t *data, size_t size) {
  const INT n = size < 32767 ? static_cast<INT>(size) : 32767;
  Rope::REFTEXT t = RefText::New(n);
  for (INT i = 0; i < n; i++) t->text[i] = static_cast<char>(data[i]);
  t->length = static_cast<uint16_t>(n);
  return IO::TIS(t);
}

FuzzWorld::Answer Answer(const ZM::Raised &r) {
  if (r.Is(ImagerError::Warning)) return FuzzWorld::kResume;
  if (r.Is(ImagerError::Error) || r.Is(IO::EndOfStream)) return FuzzWorld::kUnwind;
  return FuzzWorld::kFinding;
}

// The decoder's own lines: all of them in order, a few again (from the top),
// then the stored image.
void Lines(IO::STREAM s, INT k, BOOL highBitFirst, BOOL fast, INT width, INT lines) {
  P::G4Decoder *d = P::FromStream(s, width);
  d->k = k;
  d->highBitFirst = highBitFirst;
  d->useFastScan = fast;
  d->sSize = lines;
  d->lineBuffer = ImagerSample::NewSampleMap({{0, 0}, {1, width > 0 ? width : 1}}, 1);
  // A line takes one bit at least, and the code has at most 32767 bytes.
  constexpr INT kMost = 8 * 32767 + 2;
  INT n = 0;
  while (!d->endOfData && (lines < 0 || n < lines)) {
    if (n == kMost) FuzzWorldFinding("more lines than the code has bits");
    P::FillLineBuffer(d, n, (n & 7) == 5);
    n++;
  }
  if (n > 2) P::FillLineBuffer(d, n / 2, false);
  if (n > 0) P::FillLineBuffer(d, 0, true);
  P::MakePure(d);
  for (INT i : {INT{0}, n / 3, n - 1, n + 5})
    if (i >= 0) P::FillLineBuffer(d, i, false);
  P::Close(d);
}

void Array(IO::STREAM s, BOOL highBitFirst, BOOL fast, INT width, INT lines, INT how) {
  PixelArray pa = PixelArrayCCITTG4::G4PixelArrayFromStream(s, lines, width);
  auto *d = static_cast<P::G4Decoder *>(pa->data);
  d->highBitFirst = highBitFirst;
  d->useFastScan = fast;
  if (how == 3) pa = ImagerPixelArray::Copy(pa);
  const INT bps = how == 2 ? 8 : 1;
  SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {lines + 4, width + 9}}, bps);
  ImagerPixelArray::Transfer(pa, 0, 0, 0, page, {3, 9}, {0x7FFFFFFF, 0x7FFFFFFF}, how == 1 ? 0 : 4);
  if (how == 2) {
    ImagerSample::SampleBuffer buf = ImagerSample::NewSamples(width);
    for (INT line : {lines - 1, INT{0}, lines / 2}) ImagerPixelArray::GetSamples(pa, 0, line, 0, buf, 0, width);
    if (width > 0) ImagerPixelArray::Get(pa, 0, lines / 3, width / 2);
  }
  ImagerPixelArray::Transfer(pa, 0, lines / 2, width / 3, page, {0, 0}, {lines, width}, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint8_t p0 = data[0], p1 = data[1], p2 = data[2], p3 = data[3];
  static const INT ks[] = {-1, 0, 1, 2, -1, 4, -1, 0};
  const INT k = ks[p0 & 7];
  const BOOL highBitFirst = (p0 & 0x08) == 0, fast = (p0 & 0x10) == 0;
  const INT how = (p0 >> 5) & 3;
  // Mostly widths up to 4096; now and then up to about 98 000 (lines by the
  // decoder only, since a page of them would be large).
  INT width = (p1 & 0x80) ? ((p1 & 0x7F) << 8 | p2) * 3 : 1 + ((p1 << 8 | p2) & 0xFFF);
  // Unknown (-1) or 1..255 lines; the pixel arrays need a count.
  INT lines = p3 == 0 ? -1 : p3;
  IO::STREAM s = StreamOf(data + 4, size - 4);
  FuzzWorld::Run(
      [&] {
        if (how == 0 || width > 4096 || (p0 & 0x80)) {
          Lines(s, k, highBitFirst, fast, width, lines);
        } else {
          if (lines < 0) lines = 64;
          Array(s, highBitFirst, fast, width, lines, how);
        }
      },
      Answer);
  return 0;
}
