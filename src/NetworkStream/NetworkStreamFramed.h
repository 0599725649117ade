// The framed transport's chunk format (registered as ARPA SPP): an 8-byte
// header of four big-endian 16-bit fields (data length, substream type
// 0..255, end of message 0 or 1, attention 0 or 1, written 0), then the data.
#pragma once

#include "Morva.h"

namespace NetworkStreamFramed {
inline constexpr INT kHeaderSize = 8;
inline constexpr INT kMaxChunk = 504;  // data bytes a writer puts in one chunk
}  // namespace NetworkStreamFramed

extern "C" void ZM_install_NetworkStreamSPPOnBasicStreamImpl();
extern "C" void ZM_run_NetworkStreamSPPOnBasicStreamImpl();
