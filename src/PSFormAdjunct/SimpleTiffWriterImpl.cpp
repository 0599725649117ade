// The single-strip TIFF header of the saved forms' G4 planes.
#include "SimpleTiffWriter.h"

#include <cmath>

#include "Real.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace SimpleTiffWriter {

namespace {

// Builds a complete big-endian TIFF header in a local buffer and writes it at the start of the
// stream in one block. WriteTiffHeader turns both resolutions into fractions with TiffRatFromReal
// first, since that can raise, then lays down the directory through Entry, which moves its pointer
// on by one entry per call. The stream's index is taken at the start and put back at the end.
void Put16(uint8_t *p, CARD v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void Put32(uint8_t *p, CARD v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

enum Type : CARD { kShort = 3, kLong = 4, kRational = 5 };

// One directory entry of count 1; a SHORT sits in the value's first half.
void Entry(uint8_t *&p, CARD tag, Type type, CARD value) {
  Put16(p, tag);
  Put16(p + 2, type);
  Put32(p + 4, 1);
  if (type == kShort) {
    Put16(p + 8, value);
    Put16(p + 10, 0);
  } else {
    Put32(p + 8, value);
  }
  p += 12;
}

}  // namespace

Rational TiffRatFromReal(REAL r) {
  // The largest resolution whose numerator fits, and the least one whose
  // doubling count keeps the denominator in 31 bits.
  if (!std::isfinite(r) || !(r > 0.0f) || r >= 2147483520.0f || r < 16384.0f / 1073741824.0f)
    ZM::Raise(BadResolution);
  CARD den = 1;
  // For 72.5 eight doublings give 18560/256, which the second loop halves down to 145/2; 300
  // becomes 19200/64 and then 300/1.
  while (r < 16384.0f) {
    r *= 2.0f;
    den *= 2;
  }
  CARD num = CARD(Real::Round(r));
  while ((num & 1u) == 0 && (den & 1u) == 0 && num != 0) {
    num >>= 1;
    den >>= 1;
  }
  return {num, den};
}

void WriteTiffHeader(IO::STREAM stream, INT dataOffset, INT dataBytes, INT orientation, INT width, INT length,
                     REAL xResolution, REAL yResolution, INT resolutionUnit, INT photometric, INT compression,
                     INT options) {
  const INT index = IO::GetIndex(stream);
  if (dataOffset < 0 || dataBytes < 0 || index < 0) ZM::Raise(RuntimeError::ArithmeticFault);
  const Rational x = TiffRatFromReal(xResolution), y = TiffRatFromReal(yResolution);
  uint8_t h[kHeaderBytes] = {};
  h[0] = h[1] = 'M';
  Put16(h + 2, 42);
  Put32(h + 4, 10);
  const BOOL fax = compression == 3 || compression == 4;
  // The count must equal the number of Entry calls below: fifteen fixed ones and the options
  // entry. TIFF wants the tags in ascending order, so a new entry goes in at its sorted place.
  Put16(h + 10, fax ? 16 : 15);
  uint8_t *p = h + 12;
  Entry(p, 256, kLong, CARD(width));
  Entry(p, 257, kLong, CARD(length));
  Entry(p, 258, kShort, 1);
  Entry(p, 259, kShort, CARD(compression));
  Entry(p, 262, kShort, CARD(photometric));
  Entry(p, 266, kShort, 1);
  Entry(p, 273, kLong, CARD(dataOffset));
  Entry(p, 274, kShort, CARD(orientation));
  Entry(p, 277, kShort, 1);
  // Rows per strip equal the image length, which makes the whole image one strip.
  Entry(p, 278, kLong, CARD(length));
  Entry(p, 279, kLong, CARD(dataBytes));
  // A rational does not fit in the entry, so the value is the file offset where its two words are
  // stored below.
  Entry(p, 282, kRational, 216);
  Entry(p, 283, kRational, 224);
  Entry(p, 284, kShort, 1);
  if (fax) Entry(p, compression == 3 ? 292 : 293, kLong, CARD(options));
  Entry(p, 296, kShort, CARD(resolutionUnit));
  // p now points at the word that says no further directory follows (0).
  Put32(h + 216, x.numerator);
  Put32(h + 220, x.denominator);
  Put32(h + 224, y.numerator);
  Put32(h + 228, y.denominator);
  IO::Flush(stream);
  IO::SetIndex(stream, 0);
  IO::UnsafePutBlock(stream, {reinterpret_cast<char *>(h), 0, kHeaderBytes});
  IO::SetIndex(stream, index);
}

}  // namespace SimpleTiffWriter

extern "C" void ZM_install_SimpleTiffWriterImpl() {
  ZM::DeclareProgram("SimpleTiffWriterImpl", {"SimpleTiffWriter"});
}
extern "C" void ZM_run_SimpleTiffWriterImpl() {}
