// The scanner's services besides the two token entry points: the ASCII85
// group codec that the ASCII85 filters share.
#pragma once

#include <cstdint>

#include "Morva.h"

namespace PS2Scanner {

// Before decoding: the characters of a group in order; after: the decoded
// value's bytes, most significant first.
struct Ascii85Group {
  uint8_t group[5];
  uint8_t count;
  bool error;
};
// A group of 2 to 5 characters becomes count - 1 bytes (4 for a full group);
// a value above 2^32 - 1 or a count of 0, 1 or above 5 sets error.
Ascii85Group Ascii85Decode(Ascii85Group g);
// The 32-bit value in the first four bytes becomes five characters.
Ascii85Group Ascii85Encode(Ascii85Group g);

}  // namespace PS2Scanner
