// What both PostScript levels' decrypting files for eexec (the "EFIS"
// streams) read and show alike: the classes of the cipher text's characters
// (hexadecimal digits, line ends, spaces, the rest), the decryption spy's
// lines, the plain bytes as text with octal escapes, and the stream class's
// steps that do not read (backup, index, output refused).  Header only;
// each level keeps its own reading, its own spy and its form detection.
//
//     uint8_t k = EncryptedFileText::kClass[c];      // 0..15, kLineEnd, kSpace or kNotHex
//     EncryptedFileText::SpyStart(spy, at, key, hex);
//     EncryptedFileText::SpyBytes(spy, plain, n);
//     procs = EncryptedFileText::CreateProcs({&GetChar, nullptr, &EndOf, &Close, &GetIndex, &SetIndex});
#pragma once

#include <array>
#include <cstdint>

#include "Atom.h"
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

// ---- the stream class ----

// A level's own steps of its "EFIS" streams; unsafeGetBlock may be null.
struct StreamSteps {
  IO::GetCharProc getChar;
  IO::UnsafeGetBlockProc unsafeGetBlock;
  IO::EndOfProc endOf;
  IO::CloseProc close;
  IO::GetIndexProc getIndex;
  IO::SetIndexProc setIndex;
};

// The bytes of the stream's buffer not yet read.
inline CARD Unread(IO::STREAM s) { return s->bufferInputSize > s->bufferIndex ? s->bufferInputSize - s->bufferIndex : 0; }

// Only the byte just read from the buffer can be given back.
inline void Backup(IO::STREAM s, CHAR c) {
  if (s->buffer == nullptr || s->bufferIndex == 0 || s->buffer->text[s->bufferIndex - 1] != c)
    IO::RaiseError(IO::IllegalBackup, s);
  s->bufferIndex--;
}
inline void PutChar(IO::STREAM s, CHAR) { IO::RaiseError(IO::NotImplementedForThisStream, s); }
inline void Flush(IO::STREAM s) { IO::RaiseError(IO::NotImplementedForThisStream, s); }

// A new class record "EFIS" over the level's steps: an input stream whose
// output steps raise NotImplementedForThisStream.
inline IO::StreamProcs CreateProcs(const StreamSteps &steps) {
  IO::StreamProcsArgs a;
  a.variety = IO::StreamVariety::input;
  a.klass = Atom::MakeAtom(Rope::FromCString("EFIS"));
  a.getChar = steps.getChar;
  a.unsafeGetBlock = steps.unsafeGetBlock;
  a.endOf = steps.endOf;
  a.backup = &Backup;
  a.putChar = &PutChar;
  a.flush = &Flush;
  a.close = steps.close;
  a.getIndex = steps.getIndex;
  a.setIndex = steps.setIndex;
  return IO::CreateStreamProcs(a);
}

// The index of the next plain byte of a stream whose data d counts the bytes
// decrypted so far in d->position.
template <class D>
INT IndexOf(IO::STREAM s, const D *d) {
  return d->position - static_cast<INT>(Unread(s));
}

// An encrypted stream cannot be repositioned and read on: setting its index
// drops what it buffered and makes it dead (d->live false).
template <class D>
void GoDead(IO::STREAM s, D *d, INT index) {
  d->live = false;
  d->position = index;
  s->bufferInputSize = 0;
  s->bufferIndex = 0;
}

}  // namespace EncryptedFileText
