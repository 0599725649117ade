// An input stream over a copy of some bytes, in pointer-free heap memory, for
// tests that feed files or hand-made data to readers (character by character,
// with its index).
#pragma once

#include <cstring>
#include <string>

#include "Atom.h"
#include "IO.h"
#include "Rope.h"

namespace TestByteStream {

struct Bytes {
  char *data;
  INT size;
  INT pos;
  static constexpr const char *kTypeString = "TestByteStream.Bytes";
};
inline Bytes *BytesOf(IO::STREAM s) { return static_cast<Bytes *>(s->streamData); }
inline CHAR BytesGetChar(IO::STREAM s) {
  Bytes *d = BytesOf(s);
  if (d->pos >= d->size) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return d->data[d->pos++];
}
inline BOOL BytesEndOf(IO::STREAM s) { return BytesOf(s)->pos >= BytesOf(s)->size; }
inline INT BytesGetIndex(IO::STREAM s) { return BytesOf(s)->pos; }

inline IO::STREAM StreamOf(const std::string &s) {
  static IO::StreamProcs procs = nullptr;
  if (procs == nullptr)
    procs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                   .klass = Atom::MakeAtom(Rope::FromCString("TestBytes")),
                                   .getChar = &BytesGetChar,
                                   .endOf = &BytesEndOf,
                                   .getIndex = &BytesGetIndex});
  Bytes *d = ZM::New<Bytes>();
  d->data = ZM::NewUntraced<char>(s.size() + 1);
  std::memcpy(d->data, s.data(), s.size());
  d->size = static_cast<INT>(s.size());
  return IO::CreateStream(procs, d);
}

}  // namespace TestByteStream
