// What both PostScript levels' decrypting files for eexec (the "EFIS"
// streams) read and show alike: the classes of the cipher text's characters
// (hexadecimal digits, line ends, spaces, the rest) and the decryption
// spy's lines, the plain bytes as text with octal escapes.  Header only;
// each level keeps its own stream, its own spy and its form detection.
//
//     uint8_t k = EncryptedFileText::kClass[c];      // 0..15, kLineEnd, kSpace or kNotHex
//     EncryptedFileText::SpyStart(spy, at, key, hex);
//     EncryptedFileText::SpyBytes(spy, plain, n);
#pragma once

#include <array>
#include <cstdint>

#include "IO.h"
#include "Rope.h"

namespace EncryptedFileText {

constexpr uint8_t kLineEnd = 16, kSpace = 17, kNotHex = 255;

// A character's class: its value for a hexadecimal digit (either case),
// kLineEnd for LF, FF and CR, kSpace for TAB and space, else kNotHex.
inline constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = kNotHex;
  for (int c = 0; c < 10; c++) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++) t['A' + c] = t['a' + c] = static_cast<uint8_t>(10 + c);
  t['\t'] = t[' '] = kSpace;
  t['\n'] = t['\f'] = t['\r'] = kLineEnd;
  return t;
}();

// The spy's line for a new decrypting file: where in the source it starts,
// the cipher's state there and the form.
inline void SpyStart(IO::STREAM spy, INT at, CARD key, bool hex) {
  IO::PutF1(spy, Rope::FromCString("\n<<New encrypted file at pos %g, "), IO::int_(at));
  IO::PutF1(spy, Rope::FromCString("state %g, "), IO::card(key));
  IO::PutRope(spy, Rope::FromCString(hex ? "hex>>\n" : "binary>>\n"));
}

// Plain bytes on the spy: printable ASCII and LF as they are, the rest as a
// backslash and three octal digits.
inline void SpyBytes(IO::STREAM spy, const uint8_t *b, CARD n) {
  for (CARD i = 0; i < n; i++) {
    uint8_t c = b[i];
    if ((c >= 32 && c <= 126) || c == '\n') {
      IO::PutChar(spy, static_cast<CHAR>(c));
      continue;
    }
    IO::PutChar(spy, '\\');
    IO::PutChar(spy, static_cast<CHAR>('0' + c / 64));
    IO::PutChar(spy, static_cast<CHAR>('0' + (c / 8) % 8));
    IO::PutChar(spy, static_cast<CHAR>('0' + c % 8));
  }
}

}  // namespace EncryptedFileText
