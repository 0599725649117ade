// The structuring comment scanner under both interpreters and both job
// handlers' prescans: a document's comment lines read once, character by
// character from the stream's inline buffer (runs of bytes before a comment
// skipped straight in the buffer), each comment handed with its stream
// indices to a consumer.  Header only.  DSCStructure (the byte ranges of a
// document's prologue, pages and trailer) and DSCHeader (the comments that
// say something about the job) are its two consumers.
//
//     struct Structure : DSCReader::CommentScanner<Structure> {
//       static bool LineEnd(int c);               // which bytes end a line
//       static constexpr bool kContinuation = ..; // %%+ lines join the comment before
//       static constexpr size_t kKeep = ..;       // characters of a line kept
//       bool Whole(const Line &);  // keep all of this line, longer than kKeep
//       bool Opens(const Line &);  // with kContinuation: %%+ lines may continue it
//       void Handle(Line &);       // a comment, its %%+ lines joined
//       void Plain(INT index);     // after a comment, a line that is not one begins at index
//       void End(INT index);       // the stream ends at index
//     };
//     Structure sc;  sc.s = stream;  sc.pos = IO::GetIndex(stream);  sc.Run();
//
// A comment is a line whose first character is "%".  A run of line ends is
// one end: there are no empty lines.  With kContinuation a comment is handed
// over when the line after it is known not to continue it, so a consumer that
// skips a data section (SkipData) does so after the scanner has read that
// line: it is data and is dropped, and scanning goes on at the section's end
// as at the start of a line.  A consumer ends the scan with Stop or StopAt.
//
// A read failure of the stream (not its end) raises Violation, the error a
// scanner turns into "the document does not conform", or with failuresPass
// set passes through as the stream's own IO.Error.  The interpreters take
// lines to end at LF, FF or CR (IsEOL), the prescans at EOT, LF or CR
// (IsHeaderEOL).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "IO.h"
#include "Morva.h"
#include "Rope.h"
#include "RuntimeError.h"

namespace DSCReader {

inline ZM::Error Violation{"DSCReader.Violation"};

constexpr int kEnd = 256;  // the end of the stream

inline bool IsBlank(int c) { return c == 9 || c == 32; }
inline bool IsEOL(int c) { return c == 10 || c == 12 || c == 13; }
inline bool IsHeaderEOL(int c) { return c == 4 || c == 10 || c == 13; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The characters of a document with its own count of the stream index and
// one character of look-ahead.
struct Reader {
  IO::STREAM s = nullptr;
  INT pos = 0;         // stream index of the next character to consume
  int pending = -1;    // a character read from the stream but not consumed
  bool atEnd = false;  // the stream is exhausted
  bool failuresPass = false;  // a read failure is the stream's IO.Error, not Violation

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
};

// A comment as the scanner hands it over: its first line and the %%+ lines
// that continue it.
struct Line {
  INT start = 0;  // stream index of its "%"
  INT end = 0;    // after its first line's end (CR LF is one end), or where the stream ends
  INT after = 0;  // after the run of line ends of its last line
  std::string text;  // the first line from its "%", without its end; kKeep characters unless Whole
  std::string more;  // the text of each %%+ line after "%%+" and blanks, after one space; at most kMaxMore
};

constexpr size_t kMaxMore = 65536;

template <class Consumer>
struct CommentScanner : Reader {
  bool stopped = false;
  CARD moves = 0;  // data sections skipped

  Consumer &Self() { return static_cast<Consumer &>(*this); }

  void Stop() { stopped = true; }
  // Ends the scan with the stream put back at index (a line the document
  // does not own begins there).
  void StopAt(INT index) {
    SetBack(index);
    stopped = true;
  }

  // Skips the data section a %%BeginData or %%BeginBinary comment announces
  // (value: its count, for %%BeginData a type and a unit): count bytes from
  // index, or count lines for %%BeginData's unit "Lines", never past the
  // stream's end.  A count that is not a number of at most 18 digits is 0.
  void SkipData(bool beginData, INT index, const std::string &value) {
    moves++;
    size_t i = 0;
    auto token = [&]() {
      while (i < value.size() && uint8_t(value[i]) <= 32) i++;
      size_t b = i;
      while (i < value.size() && uint8_t(value[i]) > 32) i++;
      return value.substr(b, i - b);
    };
    std::string first = token();
    int64_t n = 0;
    if (!first.empty() && first.size() <= 18 && first.find_first_not_of("0123456789") == std::string::npos)
      n = std::strtoll(first.c_str(), nullptr, 10);
    if (beginData) {
      (void)token();
      std::string unit = token();  // bytes over 32 only: no NUL
      if (Rope::Equal(Rope::FromCString(unit.c_str()), Rope::FromCString("Lines"), false)) {
        MoveTo(index);
        for (int64_t k = 0; k < n && Peek() != kEnd; k++) {
          for (;;) {
            const int c = Next();
            if (c == kEnd || c == 10) break;
            if (c == 13) {
              if (Peek() == 10) Next();
              break;
            }
          }
        }
        return;
      }
    }
    MoveTo(int64_t(index) + n);
  }

  void Run() {
    uint8_t prev = 10;  // where the scan begins is the start of a line
    while (!stopped) {
      INT startIndex = -1;  // a "%" at the start of a line
      for (;;) {
        if (SkipBuffered(prev, startIndex)) break;
        const int c = Next();
        if (c == kEnd) break;
        if (c == '%' && Consumer::LineEnd(prev)) {
          startIndex = pos - 1;
          break;
        }
        prev = uint8_t(c);
      }
      if (startIndex < 0) break;
      ReadLine(startIndex);
      Take();
      if (stopped) return;
      const int next = Peek();
      if (next == kEnd) break;
      if (next != '%') {  // a line that is not a comment closes the held comment
        const bool data = Release();
        if (stopped) return;
        if (!data) Self().Plain(pos);
      }
      prev = 10;
    }
    if (stopped) return;
    (void)Release();
    if (!stopped) Self().End(pos);
  }

 private:
  Line line_, held_;
  bool holding_ = false;

  // The stream at index, the reader's count in step; never past the end.
  void MoveTo(int64_t index) {
    INT length = -1;
    (void)ZM::Catch([&] { length = IO::GetLength(s); },
                    [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
    if (length >= 0 && index > length) index = length;
    if (index > INT32_MAX) index = INT32_MAX;
    IO::SetIndex(s, INT(index));
    pos = INT(index);
    pending = -1;
    atEnd = false;
  }

  // The line from its "%" at startIndex to its end and the run of line ends
  // after it.  The bytes the stream's buffer holds are taken as a run.
  void ReadLine(INT startIndex) {
    Line &l = line_;
    l.start = startIndex;
    l.text.assign(1, '%');
    l.more.clear();
    int keep = 0;  // 0: not asked, 1: the whole line, -1: kKeep characters
    for (;;) {
      if (pending < 0 && !atEnd && s->buffer != nullptr) {
        const char *text = s->buffer->text;
        const CARD i = s->bufferIndex, n = s->bufferInputSize;
        CARD j = i;
        while (j < n && !Consumer::LineEnd(static_cast<unsigned char>(text[j]))) j++;
        if (j > i) {
          Keep(text + i, j - i, keep);
          pos += INT(j - i);
          s->bufferIndex = j;
        }
      }
      const int c = Next();
      if (c == kEnd) {
        l.end = l.after = pos;
        return;
      }
      if (Consumer::LineEnd(c)) {
        l.end = pos;
        if (c == 13 && Peek() == 10) l.end++;
        while (Consumer::LineEnd(Peek())) Next();
        l.after = pos;
        return;
      }
      const char ch = char(c);
      Keep(&ch, 1, keep);
    }
  }
  // Adds n characters to the line's text, up to kKeep of them unless the
  // consumer wants the whole of a longer line.
  void Keep(const char *p, size_t n, int &keep) {
    std::string &t = line_.text;
    if (keep <= 0 && t.size() + n > Consumer::kKeep) {
      const size_t room = Consumer::kKeep - std::min(t.size(), Consumer::kKeep);
      t.append(p, room);
      if (keep == 0) keep = Self().Whole(line_) ? 1 : -1;
      if (keep < 0) return;
      p += room;
      n -= room;
    }
    t.append(p, n);
  }

  // The line read: a %%+ line joins the held comment; any other line hands
  // the held comment over and is handed over itself or held in turn.
  void Take() {
    Line &l = line_;
    if (Consumer::kContinuation && holding_ && l.start == held_.after && l.text.compare(0, 3, "%%+") == 0) {
      size_t b = l.text.find_first_not_of(" \t", 3);
      if (b != std::string::npos && held_.more.size() < kMaxMore) {
        held_.more += ' ';
        held_.more.append(l.text, b, std::string::npos);
        if (held_.more.size() > kMaxMore) held_.more.resize(kMaxMore);
      }
      held_.after = l.after;
      return;
    }
    const bool data = Release();
    if (stopped || data) return;  // a line read before its data section was skipped is data
    if constexpr (!Consumer::kContinuation) {
      Self().Handle(l);
    } else if (Self().Opens(l)) {
      std::swap(held_, l);
      holding_ = true;
    }
  }

  // Hands the held comment over; true when the consumer skipped a data section.
  bool Release() {
    if (!holding_) return false;
    holding_ = false;
    const CARD before = moves;
    Self().Handle(held_);
    return moves != before;
  }

  // Runs through the bytes in the stream's buffer to the next "%" that
  // starts a line, as reading them one by one would: true with startIndex
  // set when one is found there, else every buffered byte is read and prev
  // is the last.  Only without a look-ahead character.
  bool SkipBuffered(uint8_t &prev, INT &startIndex) {
    if (pending >= 0 || atEnd) return false;
    const char *text = s->buffer != nullptr ? s->buffer->text : nullptr;
    CARD i = s->bufferIndex;
    const CARD n = s->bufferInputSize;
    while (text != nullptr && i < n) {
      const void *hit = std::memchr(text + i, '%', n - i);
      if (hit == nullptr) {
        prev = uint8_t(text[n - 1]);
        pos += INT(n - i);
        s->bufferIndex = n;
        return false;
      }
      const CARD k = CARD(static_cast<const char *>(hit) - text);
      const uint8_t before = k > i ? uint8_t(text[k - 1]) : prev;
      pos += INT(k + 1 - i);
      i = k + 1;
      s->bufferIndex = i;
      if (Consumer::LineEnd(before)) {
        startIndex = pos - 1;
        return true;
      }
      prev = '%';
    }
    return false;
  }
};

}  // namespace DSCReader
