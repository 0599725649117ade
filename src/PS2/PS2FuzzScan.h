// Shared by the fuzz targets of the token readers: a PostScript error ends a
// run quietly (it is the reader's answer), and one input is scanned to its
// end both as a string and as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IO.h"
#include "PS2Interpreter.h"
#include "RefText.h"

namespace PS2FuzzScan {

// Runs f; a PostScript error ends it quietly.
template <typename F>
void Quietly(F f) {
  ZM::Catch(f, [](const ZM::Raised &r) {
    if (r.ArgsOf(PS2Types::Error) != nullptr) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
}

// Scans the bytes through StringToken until the end, then the first 32767 of
// them through FileToken; the operand stack is emptied before, between and after.
inline void ScanAsStringAndFile(PS2Types::PS2Root root, const uint8_t *data, size_t size) {
  namespace PI = PS2Interpreter;
  root->opCount = 0;
  PS2Types::PS2Object s = PI::StringCreateFromChars(root, reinterpret_cast<const char *>(data), static_cast<CARD>(size));
  Quietly([&] {
    for (int i = 0; i < 100000; i++) {
      PI::StringTokenResult r = PI::StringToken(root, s);
      if (!r.found) break;
      s = r.post;
    }
  });
  root->opCount = 0;
  size_t n = size < 32767 ? size : 32767;
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  if (n > 0) std::memcpy(t->text, data, n);
  t->length = static_cast<uint16_t>(n);
  PS2Types::PS2Object f = PI::FileFromStream(root, false, IO::TIS(t), nullptr, false);
  Quietly([&] {
    for (int i = 0; i < 100000; i++)
      if (PS2Types::IsNil(PI::FileToken(root, f, false))) break;
  });
  root->opCount = 0;
}

}  // namespace PS2FuzzScan
