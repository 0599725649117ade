// Conversions between ropes, REF TEXT and counted strings: a STRING is a
// pointer to a counted character array (the REF TEXT header layout, lengths
// up to 65535) that the collector does not check, and a SubString names a
// range of one.  Every procedure copies; none keeps its argument.
#pragma once

#include <cstring>

#include "Rope.h"

namespace ConvertUnsafe {

using Rope::BOOL;
using Rope::CARD;
using Rope::INT;
using Rope::REFTEXT;
using Rope::ROPE;

struct StringBody {
  uint16_t maxLength;
  uint16_t length;
  char text[];
};
using STRING = StringBody *;

struct SubString {
  STRING base;
  CARD offset;  // first character
  CARD length;  // number of characters
};

void AppendRefText(STRING to, const Rope::TEXT *from);
void AppendRope(STRING to, ROPE from);
void AppendSubString(STRING to, SubString from);
void AppendSubStringToRefText(REFTEXT to, SubString from);
REFTEXT ToRefText(const StringBody *from);
ROPE ToRope(const StringBody *from);
ROPE SubStringToRope(SubString ss);
BOOL EqualSubStrings(SubString s1, SubString s2, BOOL case_ = true);

// use(body) on a copy of a module's counted string (a REF literal's bytes) as
// a STRING: on the caller's stack up to 256 characters, else untraced.
template <class F>
REF WithCountedString(const ZM_CountedString *literal, F use) {
  size_t n = literal->length;
  alignas(8) char space[sizeof(StringBody) + 256];
  StringBody *body = reinterpret_cast<StringBody *>(space);
  if (n > 256)
    body = static_cast<StringBody *>(ZM_NewUntracedObject(sizeof(StringBody) + n, 0));
  body->length = (uint16_t)n;
  body->maxLength = (uint16_t)n;
  std::memcpy(body->text, literal->bytes, n);
  return use(body);
}

}  // namespace ConvertUnsafe
