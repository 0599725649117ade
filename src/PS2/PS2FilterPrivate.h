// What the filter modules share among themselves: the filter operators,
// the character classes of the ASCII codecs, reading a source one byte at a
// time, and the LZW record cache that closing a stream returns records to.
#pragma once

#include <array>
#include <cstdint>

#include "IO.h"
#include "PS2Filter.h"

namespace PS2FilterPrivate {

using PS2Types::PS2Root;

// Digits 0..15, white space (NUL, tab, LF, FF, CR, space) 16, ">" 17, any
// other character 255.
constexpr std::array<uint8_t, 256> MakeHexClass() {
  std::array<uint8_t, 256> t{};
  for (auto &v : t) v = 255;
  for (int c = 0; c < 10; c++) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++) t['A' + c] = t['a' + c] = static_cast<uint8_t>(10 + c);
  for (int c : {0, 9, 10, 12, 13, 32}) t[c] = 16;
  t['>'] = 17;
  return t;
}
inline constexpr std::array<uint8_t, 256> hexClass = MakeHexClass();

// The next byte of a source, or -1 at its end (seen through IO::EndOf).
inline int NextByte(IO::STREAM src) {
  if (src->bufferIndex < src->bufferInputSize) return static_cast<uint8_t>(src->buffer->text[src->bufferIndex++]);
  if (IO::EndOf(src)) return -1;
  return static_cast<uint8_t>(IO::GetChar(src));
}
// Ends a fill: the buffer holds count bytes from its start.
inline void Delivered(IO::STREAM s, PS2Filter::InputFilterData d, CARD count) {
  d->delivered += static_cast<INT>(count);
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

// The LZW record cache: a state that is an LZW record goes back to it.
bool FreeLZWState(REF state);
// Module start of the LZW filter (its switch).
void StartLZW();

}  // namespace PS2FilterPrivate
