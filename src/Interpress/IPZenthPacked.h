// Packed pixel vectors: a sequence of type 9 ("Zenth/Packed") holds samples
// of 1 to 32 bits packed into 32-bit-padded scan lines behind a 4-byte
// header (bits per sample, samples per line, both big-endian 16-bit).  The
// vector reads its elements from the bits; MAKEPIXELARRAY over it reads
// whole lines straight from the data.
#pragma once

#include "IPInterpreter.h"

namespace IPZenthPacked {

// The vector of a type-9 sequence; a header with bits per sample outside
// 1 .. 32, or shorter than 4 bytes, is master error 1 "out-of-range
// parameter (sequencePackedPixelVector)".
IPInterpreter::Vector CreateVector(ROPE data);

}  // namespace IPZenthPacked

extern "C" void ZM_install_IPZenthPackedImpl();
extern "C" void ZM_run_IPZenthPackedImpl();
