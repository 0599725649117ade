// An input stream over a text that refills its inline buffer with a few
// characters at a time (1 to chunk, in turn), so that a reader's tokens cross
// buffer ends anywhere; or, with chunk 0, never uses the buffer (every byte
// comes from getChar, one at a time).  Its index can be read and set.  For
// tests that hold a scanner's buffered road against its character by
// character one.
#pragma once

#include <string>

#include "Atom.h"
#include "IO.h"
#include "RefText.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace TestChunkedStream {

struct ChunkData {
  ROPE rope;
  INT size, index, chunk, turn;
  static constexpr const char *kTypeString = "TestChunkedStream.ChunkData";
};
inline ChunkData *Chunks(IO::STREAM s) { return static_cast<ChunkData *>(s->streamData); }
inline void Fold(IO::STREAM s) {
  Chunks(s)->index += static_cast<INT>(s->bufferIndex);
  s->bufferIndex = s->bufferInputSize = 0;
}
inline CHAR ChunkGetChar(IO::STREAM s) {
  if (s->bufferIndex < s->bufferInputSize) return s->buffer->text[s->bufferIndex++];
  Fold(s);
  ChunkData *d = Chunks(s);
  if (d->index >= d->size) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  if (d->chunk == 0) return Rope::Fetch(d->rope, d->index++);
  INT k = 1 + d->turn++ % d->chunk;
  s->buffer->length = 0;
  k = Rope::AppendChars(s->buffer, d->rope, d->index, k);
  s->bufferInputSize = static_cast<CARD>(k);
  s->bufferIndex = 1;
  return s->buffer->text[0];
}
inline BOOL ChunkEndOf(IO::STREAM s) {
  return Chunks(s)->index + static_cast<INT>(s->bufferIndex) >= Chunks(s)->size;
}
inline void ChunkBackup(IO::STREAM s, CHAR c) {
  Fold(s);
  ChunkData *d = Chunks(s);
  if (d->index == 0 || Rope::Fetch(d->rope, d->index - 1) != c) IO::RaiseError(IO::IllegalBackup, s);
  d->index--;
}
inline INT ChunkGetIndex(IO::STREAM s) { return Chunks(s)->index + static_cast<INT>(s->bufferIndex); }
inline void ChunkSetIndex(IO::STREAM s, INT index) {
  Fold(s);
  if (index < 0 || index > Chunks(s)->size) IO::RaiseError(IO::BadIndex, s);
  Chunks(s)->index = index;
}
inline INT ChunkGetLength(IO::STREAM s) { return Chunks(s)->size; }
inline IO::StreamProcs chunkProcs;
inline void MakeChunkProcs() {
  chunkProcs =
      IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = Atom::MakeAtom(Rope::FromCString("Chunks")),
                             .getChar = &ChunkGetChar, .endOf = &ChunkEndOf, .backup = &ChunkBackup,
                             .getIndex = &ChunkGetIndex, .setIndex = &ChunkSetIndex, .getLength = &ChunkGetLength});
}
inline ZM::LazyStart chunkStart{&MakeChunkProcs};  // not a function-local static: its guard is a host lock

inline IO::STREAM StreamOf(const std::string &t, INT chunk) {
  chunkStart.Ensure();
  IO::StreamProcs procs = chunkProcs;
  auto *d = ZM::New<ChunkData>();
  // A rope in pieces: one counted text holds at most 65,535 characters.
  size_t next = 0;
  d->rope = Rope::FromProc(static_cast<INT>(t.size()), [&]() -> CHAR { return t[next++]; });
  d->size = static_cast<INT>(t.size());
  d->chunk = chunk;
  IO::STREAM s = IO::CreateStream(procs, d);
  s->buffer = RefText::New(8);
  return s;
}

}  // namespace TestChunkedStream
