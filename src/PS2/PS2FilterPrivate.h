// What the filter modules share among themselves: the filter operators,
// the coders' character classes and byte reader, the sink that drains an
// encoder into an encode stream's target, and giving an LZW decoder back
// when its stream closes.
#pragma once

#include <cstdint>

#include "ByteCoders.h"
#include "IO.h"
#include "PS2Filter.h"

namespace PS2FilterPrivate {

using PS2Types::PS2Root;

using ByteCoders::NextByte;

// Counts count more decoded bytes; the count wraps at 32 bits (a filter fed
// without end passes 2^31 bytes).
inline void AddDelivered(PS2Filter::InputFilterData d, CARD count) {
  d->delivered = static_cast<INT>(static_cast<CARD>(d->delivered) + count);
}
// Ends a fill: the buffer holds count bytes from its start.
inline void Delivered(IO::STREAM s, PS2Filter::InputFilterData d, CARD count) {
  AddDelivered(d, count);
  s->bufferInputSize = count;
  s->bufferIndex = 0;
}

void opASCIIHexDecode(PS2Root root);
void opASCIIHexEncode(PS2Root root);
void opASCII85Decode(PS2Root root);
void opASCII85Encode(PS2Root root);
void opRunLengthDecode(PS2Root root);
void opRunLengthEncode(PS2Root root);
void opLZWDecode(PS2Root root);
void opSubFileDecode(PS2Root root);

// An encoder's sink over its own room that drains into the target of an
// encode stream through WriteEncodeChar; written follows the target's count.
// Finish drains what the encoder left in the room.
inline void DrainToTarget(ByteCoders::Sink &s) {
  auto *d = static_cast<PS2Filter::OutputFilterData>(s.target);
  for (const uint8_t *p = s.start; p < s.at; p++) PS2Filter::WriteEncodeChar(d, *p);
  s.at = s.start;
  s.written = static_cast<CARD>(d->written);
}
struct EncodeSink {
  uint8_t room[1024];
  ByteCoders::Sink sink;
  explicit EncodeSink(PS2Filter::OutputFilterData d)
      : sink{room, room, room + sizeof room, static_cast<CARD>(d->written), &DrainToTarget, d} {}
  void Finish() { sink.drain(sink); }
};

// A state that is an LZW decoder's goes back to the decoders' cache.
bool FreeLZWState(REF state);
// Module start of the LZW filter (its switch).
void StartLZW();

}  // namespace PS2FilterPrivate
