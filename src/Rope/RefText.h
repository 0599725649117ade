// REF TEXT: the mutable counted text buffer (length, maxLength, then the
// characters, the layout of a flat rope text), and borrowed scratch texts.
#pragma once

#include "Rope.h"

namespace RefText {

using Rope::INT;
using Rope::REFTEXT;
using Rope::ROPE;
using Rope::TEXT;

// Raised with argument 0 when a pooled text was written after its release.
struct ErrorArgs {
  INT code;
};
inline ZM::ErrorOf<ErrorArgs> Error{"RefText.Error"};

// A new empty text of capacity nChars rounded up to a multiple of 4 (at most
// 32767).
REFTEXT New(INT nChars);
// Borrow a text of at least nChars characters' capacity; give it back with
// ReleaseScratch and do not touch it afterwards.
REFTEXT ObtainScratch(INT nChars);
void ReleaseScratch(REFTEXT text);

// The appending procedures answer the text to use from then on: `to` itself
// when the characters fit, else a larger copy.
REFTEXT AppendRope(REFTEXT to, ROPE from, INT start = 0, INT len = Rope::MaxLen);
REFTEXT Append(REFTEXT to, const TEXT *from, INT start = 0, INT len = Rope::MaxLen);
REFTEXT AppendChar(REFTEXT to, Rope::CHAR c);
REFTEXT ReserveChars(REFTEXT to, INT nChars);

}  // namespace RefText
