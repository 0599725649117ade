// Shared by the fuzz targets of the decode filters: PostScript errors and the
// end of a source end a run quietly (they are a decoder's answers), the
// encoded bytes come from a string or a file, and a filter is read to its end
// in blocks of one size mixed with single characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IO.h"
#include "PS2Interpreter.h"
#include "RefText.h"

namespace PS2FuzzFilter {

// Runs f; a PostScript error or the end of a stream ends it quietly.
template <typename F>
void Quietly(F f) {
  ZM::Catch(f, [](const ZM::Raised &r) {
    if (r.ArgsOf(PS2Types::Error) != nullptr || r.Is(IO::EndOfStream)) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
}

inline Rope::REFTEXT Text(const char *t) { return Rope::ToRefText(Rope::FromCString(t)); }

inline void Put(PS2Types::PS2Root root, PS2Types::PS2Object dict, const char *key, INT v) {
  PS2Interpreter::DictPutText(root, dict, Text(key), PS2Interpreter::ObjectFromInt(v));
}
inline void PutBool(PS2Types::PS2Root root, PS2Types::PS2Object dict, const char *key, bool v) {
  PS2Interpreter::DictPutText(root, dict, Text(key), PS2Interpreter::ObjectFromBool(v));
}

// The encoded bytes as a filter source: a file over the first 32767 of them,
// or a string of all of them.
inline PS2Types::PS2Object Source(PS2Types::PS2Root root, const uint8_t *data, size_t size, bool asFile) {
  namespace PI = PS2Interpreter;
  CARD n = static_cast<CARD>(size);
  if (!asFile) return PI::StringCreateFromChars(root, reinterpret_cast<const char *>(data), n);
  CARD k = n < 32767 ? n : 32767;
  Rope::REFTEXT t = RefText::New(static_cast<INT>(k));
  if (k > 0) std::memcpy(t->text, data, k);
  t->length = static_cast<uint16_t>(k);
  return PI::FileFromStream(root, false, IO::TIS(t), nullptr, false);
}

// Reads the filter's stream to its end (or past limit bytes), blocks of step
// bytes (1 to 700) taking turns with single characters, then closes it.  A
// limit keeps the run short where a few header bytes may ask for gigabytes.
inline void Drain(IO::STREAM s, CARD step, size_t limit = SIZE_MAX) {
  char buf[700];
  if (step < 1) step = 1;
  if (step > sizeof buf) step = sizeof buf;
  size_t read = 0;
  for (int i = 0; i < 1000000 && read <= limit; i++) {
    if ((i & 3) == 3) {
      if (IO::EndOf(s)) break;
      IO::GetChar(s);
      read++;
      continue;
    }
    INT got = IO::UnsafeGetBlock(s, Rope::UnsafeBlock{buf, 0, static_cast<INT>(step)});
    if (got <= 0) break;
    read += static_cast<size_t>(got);
  }
  IO::Close(s);
}

// Calls the filter registered as name (the instance's FilterDict) on the
// operands pushed, and answers the stream of the file it made.
inline IO::STREAM MakeFilter(PS2Types::PS2Root root, const char *name) {
  namespace PI = PS2Interpreter;
  PS2Types::PS2Object fd = PI::DictGetText(root->systemDict, Text("FilterDict"));
  PS2Types::PS2Object op = PI::DictGetText(fd, Text(name));
  static_cast<PS2Types::OperatorRep *>(op.ref)->proc(root);
  return PI::FileRecord(PI::Pop(root))->stream;
}

}  // namespace PS2FuzzFilter
