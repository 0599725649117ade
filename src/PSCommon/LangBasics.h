// Small pieces of the language core that both interpreters use as they are:
// the byte table of the name hashes, texts made from C strings and ropes,
// the name of a standard file's stream, a file's next byte, a filter's move
// within its buffer, the lists of registered procedures, and the cache
// commands.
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

// The next byte of a file's stream (NIL: the file is closed); at the end of
// the stream close() closes the file and end is raised.
template <class Close>
inline uint8_t ReadByte(IO::STREAM s, Close close, const ZM::Error &end) {
  if (s == nullptr || IO::EndOf(s)) {
    close();
    ZM::Raise(end);
  }
  return static_cast<uint8_t>(IO::GetChar(s));
}

// Moves an input filter delta bytes from where it reads when that place
// lies in its buffer; false, nothing moved, when it does not.
inline bool MoveInBuffer(IO::STREAM s, INT delta) {
  if (delta == 0) return true;
  INT index = static_cast<INT>(s->bufferIndex) + delta;
  if (index < 0 || index > static_cast<INT>(s->bufferInputSize)) return false;
  s->bufferIndex = static_cast<CARD>(index);
  return true;
}

// A list in the order of its appends (the procedures a registry runs on
// every new instance); Entry has a next field.  Empty when all-zero, so a
// list in static storage needs no start.
template <class Entry>
struct AppendList {
  Entry *head = nullptr;
  Entry *tail = nullptr;
  // The caller holds the list's lock.
  void Append(Entry *e) {
    if (tail == nullptr) {
      head = e;
    } else {
      tail->next = e;
    }
    tail = e;
  }
};

// Registers the commands prefix + "ShowCaches", "ClearCaches" and
// "ClearStats".  Numbers are values and allocate nothing, so there is no
// number cache: the commands keep their texts and report empty caches.
void RegisterCacheCommands(const char *prefix);

}  // namespace LangBasics
