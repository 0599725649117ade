// An input stream over a copy of some bytes, in pointer-free heap memory, for
// tests that feed files or hand-made data to readers (character by character,
// with its index).
#pragma once

#include <cstring>
#include <string>

#include "Atom.h"
#include "IO.h"
#include "Rope.h"
#include "ZMMonitor.h"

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

// The stream class, made once through a lazy start (processes of one test
// may ask for it at the same time).
inline IO::StreamProcs bytesProcs;
inline void MakeBytesProcs() {
  bytesProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                      .klass = Atom::MakeAtom(Rope::FromCString("TestBytes")),
                                      .getChar = &BytesGetChar,
                                      .endOf = &BytesEndOf,
                                      .getIndex = &BytesGetIndex});
}
inline ZM::LazyStart bytesProcsStart{&MakeBytesProcs};

inline IO::STREAM StreamOf(const std::string &s) {
  bytesProcsStart.Ensure();
  IO::StreamProcs procs = bytesProcs;
  Bytes *d = ZM::New<Bytes>();
  d->data = ZM::NewUntraced<char>(s.size() + 1);
  std::memcpy(d->data, s.data(), s.size());
  d->size = static_cast<INT>(s.size());
  return IO::CreateStream(procs, d);
}

}  // namespace TestByteStream
