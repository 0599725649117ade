// The 16-bit rope hash: the end-around-carry checksum of the characters read
// as big-endian pairs, started from a seed.
#pragma once

#include "Rope.h"

namespace RopeHash {

using Rope::CARD;
using Rope::INT;

// The hash of a REF TEXT or a flat text (the seed itself when it is empty or
// NIL).
CARD FromRefText(const Rope::TEXT *text, CARD seed);
// The hash of a range of any rope; case_ FALSE hashes its lower-case form.
CARD FromRope(Rope::ROPE rope, Rope::BOOL case_ = true, INT start = 0, INT len = Rope::MaxLen,
              CARD seed = 31415);

}  // namespace RopeHash
