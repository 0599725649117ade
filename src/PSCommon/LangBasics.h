// Small pieces of the language core that both interpreters use as they are:
// the byte table of the name hashes, texts made from C strings and ropes,
// the name of a standard file's stream, and the cache commands.
#pragma once

#include <cstring>

#include "IO.h"
#include "RefText.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace LangBasics {

// The byte table the name hashes of both levels are made of: the
// generator's sequence from one seed, so that hashes, and with them the
// enumeration orders of dictionaries, are the same in every run.
extern CARD nameHashBytes[256];
extern ZM::LazyStart nameHashStart;
inline const CARD *NameHashBytes() {
  nameHashStart.Ensure();
  return nameHashBytes;
}

// A new text holding the characters of chars.
inline Rope::REFTEXT TextFromChars(const char *chars) {
  CARD n = static_cast<CARD>(std::strlen(chars));
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  std::memcpy(t->text, chars, n);
  t->length = static_cast<uint16_t>(n);
  return t;
}

// A new text holding the characters of r.
inline Rope::REFTEXT TextOfRope(ROPE r) {
  INT n = Rope::Size(r);
  Rope::REFTEXT x = RefText::New(n);
  for (INT i = 0; i < n; i++) x->text[i] = Rope::Fetch(r, i);
  x->length = static_cast<uint16_t>(n);
  return x;
}

// The file name of the stream, or dflt when it has none (or asking fails).
ROPE StreamNameOr(IO::STREAM s, const char *dflt);

// Registers the commands prefix + "ShowCaches", "ClearCaches" and
// "ClearStats".  Numbers are values and allocate nothing, so there is no
// number cache: the commands keep their texts and report empty caches.
void RegisterCacheCommands(const char *prefix);

}  // namespace LangBasics
