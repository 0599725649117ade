// The runners' standard output as a stream: what a job writes goes on to the
// host's standard output as it is written (through stdio's buffer, so it
// keeps its order with the runner's own printf lines), instead of being held
// in memory until the job ends.  Binary bytes, NULs included, pass as they are.
#pragma once

#include <cstdio>

#include "IO.h"

namespace TestStdOut {

namespace detail {
inline void PutChar(IO::STREAM, CHAR c) { std::fputc(static_cast<unsigned char>(c), stdout); }
inline void PutBlock(IO::STREAM, IO::REFTEXT block, INT start, INT count) {
  if (block == nullptr || start < 0 || start >= INT(block->length)) return;
  INT n = INT(block->length) - start;
  if (count < n) n = count;
  if (n > 0) std::fwrite(block->text + start, 1, size_t(n), stdout);
}
inline void UnsafePutBlock(IO::STREAM, IO::UnsafeBlock b) {
  if (b.count > 0) std::fwrite(b.base + b.startIndex, 1, size_t(b.count), stdout);
}
inline void Flush(IO::STREAM) { std::fflush(stdout); }
inline void Close(IO::STREAM, BOOL) { std::fflush(stdout); }
}  // namespace detail

// A new stream over standard output (one class record per process).
inline IO::STREAM Stream() {
  static IO::StreamProcs procs = IO::CreateStreamProcs(
      {.variety = IO::StreamVariety::output, .klass = Atom::MakeAtom(Rope::FromCString("TestStdOut")),
       .putChar = &detail::PutChar, .putBlock = &detail::PutBlock, .unsafePutBlock = &detail::UnsafePutBlock,
       .flush = &detail::Flush, .close = &detail::Close});
  return IO::CreateStream(procs, nullptr);
}

}  // namespace TestStdOut
