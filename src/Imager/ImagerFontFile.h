// What the bitmap and metric font kinds share: a font file read whole into
// a pointer-free block, and a bounds-checked big-endian reader over it.
// Reads past the end answer 0 and set `overrun`, so that each kind decides
// how the end of its file is reported.
#pragma once

#include <cstdint>

#include "IO.h"
#include "Morva.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMMonitor.h"

namespace ImagerFontFile {

struct Bytes {
  const uint8_t *data;  // collected, pointer-free
  int64_t size;
};

// The stream's bytes to its end; the stream is closed unless keepOpen.
inline Bytes ReadAll(IO::STREAM stream, bool keepOpen = false) {
  ZM::Cleanup close([&] {
    if (!keepOpen) IO::Close(stream);
  });
  INT cap = 4096, got = 0;
  INT length = -1;
  if (!ZM::Catches(IO::Error, [&] { length = IO::GetLength(stream); }) && length > 0) cap = length + 1;
  uint8_t *block = ZM::NewUntraced<uint8_t>(size_t(cap));
  for (;;) {
    if (got == cap) {
      if (cap > (INT32_MAX >> 1)) ZM_RaiseBoundsFault();
      uint8_t *bigger = ZM::NewUntraced<uint8_t>(size_t(cap) * 2);
      for (INT i = 0; i < got; i++) bigger[i] = block[i];
      block = bigger, cap *= 2;
    }
    const INT n = IO::UnsafeGetBlock(stream, {reinterpret_cast<char *>(block), got, cap - got});
    if (n <= 0) break;
    got += n;
  }
  return {block, got};
}

struct Reader {
  Bytes b;
  int64_t pos = 0;
  bool overrun = false;

  bool AtEnd() const { return pos >= b.size; }
  uint32_t U8() {
    if (pos < 0 || pos >= b.size) {
      overrun = true;
      pos++;
      return 0;
    }
    return b.data[pos++];
  }
  uint32_t U16() {
    const uint32_t hi = U8();
    return (hi << 8) | U8();
  }
  uint32_t U24() {
    const uint32_t hi = U16();
    return (hi << 8) | U8();
  }
  uint32_t U32() {
    const uint32_t hi = U16();
    return (hi << 16) | U16();
  }
  int32_t S8() { return int8_t(U8()); }
  int32_t S16() { return int16_t(U16()); }
  int32_t S32() { return int32_t(U32()); }
  // Whether n more bytes lie inside the file.
  bool Has(int64_t n) const { return n >= 0 && pos >= 0 && pos <= b.size && n <= b.size - pos; }
};

}  // namespace ImagerFontFile
