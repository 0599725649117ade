// A single-strip TIFF header (interface SimpleTiffWriter, module
// SimpleTiffWriterImpl), written over the start of a file whose image data
// already lies behind a reserved header area:
//
//     PutZeros(s, 300); ... code the image ...;
//     SimpleTiffWriter::WriteTiffHeader(s, 300, IO::GetIndex(s) - 300, 1, w, h, 300, 300, 2, 0, 4, 0);
//
// The header is 232 bytes, big-endian: the directory of 16 entries (15 when
// the compression is neither 3 nor 4, without T4/T6Options) at offset 10 and
// the two resolution rationals at 216 and 224.
#pragma once

#include "IO.h"
#include "Morva.h"

namespace SimpleTiffWriter {

constexpr INT kHeaderBytes = 232;

// A resolution that is not a finite number above 0.
inline ZM::Error BadResolution{"SimpleTiffWriter.BadResolution"};

// Writes the header at index 0 in one block and puts the stream's index
// back.  A negative dataOffset, dataBytes or stream index raises
// ArithmeticFault, a bad resolution BadResolution, both before any byte is
// written.
void WriteTiffHeader(IO::STREAM stream, INT dataOffset, INT dataBytes, INT orientation, INT width, INT length,
                     REAL xResolution, REAL yResolution, INT resolutionUnit, INT photometric, INT compression,
                     INT options);

struct Rational {
  CARD numerator, denominator;
};
// r as a fraction whose numerator is r's nearest integer after doubling r
// and the denominator up to at least 16384, then reduced by twos; raises
// BadResolution unless r is finite and above 0.
Rational TiffRatFromReal(REAL r);

}  // namespace SimpleTiffWriter

extern "C" void ZM_install_SimpleTiffWriterImpl();
extern "C" void ZM_run_SimpleTiffWriterImpl();
