// What the modules of the Rope package share beyond interface Rope.
#pragma once

#include "Rope.h"

namespace RopeImplPrivate {

using Rope::INT;

extern ZM_TypeIndex ropeType;     // every rope object, flat or node
extern ZM_TypeIndex refTextType;  // REF TEXT

// A flat text or a REF TEXT: characters stored in the object itself.
inline bool IsText(Rope::ROPE r) { return !Rope::IsNode(r); }
inline const Rope::TEXT *AsText(Rope::ROPE r) { return reinterpret_cast<const Rope::TEXT *>(r); }
inline INT TextLength(Rope::ROPE r) { return AsText(r)->length; }
inline const char *TextChars(Rope::ROPE r) { return AsText(r)->text; }

// A new REF TEXT of exactly maxLength characters' capacity, length 0.
Rope::REFTEXT NewRefText(INT maxLength);
// Copies n characters of rope from start on to dst (the range is valid).
void CopyChars(char *dst, Rope::ROPE rope, INT start, INT n);

}  // namespace RopeImplPrivate
