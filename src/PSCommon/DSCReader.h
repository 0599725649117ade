// The character reader under both interpreters' structuring comment
// scanners: a document read character by character from the stream's inline
// buffer, with its own count of the stream index, one character of
// look-ahead and the first 64 characters of the last word read.  Header
// only; each scanner derives its own from Reader.
//
//     struct Scan : DSCReader::Reader { ... };   // s set before the first Peek
//
// A read failure of the stream (not its end) raises Violation, the error a
// scanner turns into "the document does not conform", or with failuresPass
// set passes through as the stream's own IO.Error.  The interpreters' scanner
// takes lines to end at LF, FF or CR (IsEOL), the prescans' at EOT, LF or CR
// (IsHeaderEOL).
#pragma once

#include <cstring>

#include "IO.h"
#include "Morva.h"
#include "RuntimeError.h"

namespace DSCReader {

inline ZM::Error Violation{"DSCReader.Violation"};

constexpr int kEnd = 256;  // the end of the stream

inline bool IsBlank(int c) { return c == 9 || c == 32; }
inline bool IsEOL(int c) { return c == 10 || c == 12 || c == 13; }
inline bool IsHeaderEOL(int c) { return c == 4 || c == 10 || c == 13; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

struct Reader {
  IO::STREAM s = nullptr;
  INT pos = 0;         // stream index of the next character to consume
  int pending = -1;    // a character read from the stream but not consumed
  bool atEnd = false;  // the stream is exhausted
  bool end = false;    // exhausted, or the scanner met the end of its document
  bool failuresPass = false;  // a read failure is the stream's IO.Error, not Violation
  char word[64];
  CARD wordLen = 0;

  int Raw() {
    if (atEnd) return kEnd;
    if (s->bufferIndex < s->bufferInputSize) return static_cast<unsigned char>(s->buffer->text[s->bufferIndex++]);
    CHAR c = 0;
    ZM::Outcome<void> o = ZM::Catch([&] { c = IO::GetChar(s); },
                                    [&](const ZM::Raised &r) {
                                      if (r.Is(IO::EndOfStream)) return ZM::UnwindWith(1);
                                      if (r.Is(IO::Error)) return failuresPass ? ZM::Reject() : ZM::UnwindWith(2);
                                      return ZM::Reject();
                                    });
    if (o.Unwound()) {
      atEnd = true;
      end = true;
      if (o.Code() == 2) ZM::Raise(Violation);
      return kEnd;
    }
    return static_cast<unsigned char>(c);
  }
  int Peek() {
    if (pending < 0) {
      int c = Raw();
      if (c == kEnd) return kEnd;
      pending = c;
    }
    return pending;
  }
  int Next() {
    int c = Peek();
    if (c != kEnd) {
      pending = -1;
      pos++;
    }
    return c;
  }
  // Puts the stream back at index p (an error repositioning is ignored).
  void SetBack(INT p) {
    pos = p;
    pending = -1;
    ZM::Outcome<void> o = ZM::Catch([&] { IO::SetIndex(s, p); },
                                    [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
    if (o.Completed()) atEnd = false;
  }
  // Leaves the stream at pos when it holds a look-ahead character.
  void Reposition() {
    if (pending >= 0) SetBack(pos);
  }
  // The same by putting the look-ahead character back into the stream, for
  // streams that need not set their index.
  void GiveBack() {
    if (pending < 0) return;
    IO::Backup(s, static_cast<CHAR>(pending));
    pending = -1;
  }

  void SkipBlanks() {
    while (IsBlank(Peek())) Next();
  }
  // Up to and including the end of the line; CR LF is one end.
  void SkipLine() {
    for (;;) {
      int c = Next();
      if (c == kEnd) return;
      if (IsEOL(c)) {
        if (c == 13 && Peek() == 10) Next();
        return;
      }
    }
  }
  // The run up to a blank, ':' or NUL (consumed) or an end of line or the end
  // (left); its first 64 characters go into word.
  void ReadWord() {
    wordLen = 0;
    for (;;) {
      int c = Peek();
      if (IsEOL(c) || c == kEnd) return;
      Next();
      if (IsBlank(c) || c == ':' || c == 0) return;
      if (wordLen < sizeof word) word[wordLen++] = static_cast<char>(c);
    }
  }
  bool WordIs(const char *w) const { return wordLen == std::strlen(w) && std::memcmp(word, w, wordLen) == 0; }
  bool WordStarts(const char *w) const {
    size_t n = std::strlen(w);
    return wordLen >= n && std::memcmp(word, w, n) == 0;
  }
  // A number ends well at a blank, an end of line or the end of the stream.
  bool NumberEnds() {
    int c = Peek();
    return IsBlank(c) || IsEOL(c) || c == kEnd;
  }
};

}  // namespace DSCReader
