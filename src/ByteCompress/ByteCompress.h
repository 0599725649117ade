// A byte-run codec for raster planes (interface ByteCompress, module
// ByteCompressImpl): a block of raster bytes becomes one-byte commands, each
// a run of zeros, a copy from one of two fixed distances back, literal bytes,
// or a short zero run or copy followed by up to four literals.  The form page
// files store their planes in this form.
//
//     ByteCompress::State st{};
//     st.src = raster; st.srcEnd = n; st.dst = out; st.dstLimit = room;
//     st.distance1 = bytesPerLine; st.distance2 = peek;
//     ByteCompress::Compress(st);  // st.error 0 or 1, st.dstIndex bytes out
//
// Commands: op = the top 3 bits, g the low 5.  Prefix bytes (op 4) add
// g << s to P and 5 to s; long length L = P + ((g + 1) << s), short length
// S = P + (((g >> 2) + 1) << s), literal count H = (g & 3) + 1.  op 0 L zeros,
// 1 copy L from distance1, 2 copy L from distance2, 3 L literals, 5 S zeros
// then H literals, 6 and 7 copies of S then H literals.  At most six prefix
// bytes before a command.  No state outside the record; re-entrant.
#pragma once

#include <cstdint>

#include "Morva.h"

namespace ByteCompress {

enum : INT { kOk = 0, kFull = 1, kMalformed = 2 };

struct State {
  INT error;       // kOk, kFull (destination full) or kMalformed (Expand only)
  const uint8_t *src;
  INT srcIndex;    // the next byte to consume; advanced
  INT srcEnd;
  uint8_t *dst;
  INT dstIndex;    // the next byte to produce; advanced
  INT dstLimit;    // no byte is produced at or past it
  INT distance1;   // 0: none
  INT distance2;   // 0: none
};

// Encodes src[srcIndex, srcEnd) into dst from dstIndex; error 0 or 1.
void Compress(State &state);
// Decodes the commands of src[srcIndex, srcEnd) into dst from dstIndex;
// srcIndex and dstIndex are left after the last whole command.  A command
// whose literals run past srcEnd, a copy reaching before the output's
// start, a seventh prefix or input ending after a prefix: error 2.
void Expand(State &state);

}  // namespace ByteCompress

extern "C" void ZM_install_ByteCompressImpl();
extern "C" void ZM_run_ByteCompressImpl();
