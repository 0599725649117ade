// For the libFuzzer targets over a document (either level's structuring
// comment scanners, the prescans): the input as a document on a stream, and
// the checks of what a structuring comment scan answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IO.h"
#include "Rope.h"

namespace FuzzDocument {

// The first byte chooses where in the rest the reading starts (0 to 127
// bytes in), the rest is the document.  Runs body(s, from, n) over a rope
// stream of the n bytes of the document set at index from.
template <class B>
void On(const uint8_t *data, size_t size, B body) {
  if (size < 1) return;
  const uint8_t *doc = data + 1;
  const INT n = static_cast<INT>(size - 1);
  const INT from = n == 0 ? 0 : (data[0] & 0x7F) % (n + 1);
  size_t i = 0;
  ROPE text = Rope::FromProc(n, [&] { return static_cast<char>(doc[i++]); });
  IO::STREAM s = IO::RIS(text);
  IO::SetIndex(s, from);
  body(s, from, n);
}

// d: a level's scan (PS::DSCProgram, PS2::DSCDocument) of the n-byte
// document on s, started at from.  Its prologue, pages and trailer and the
// index it left s at lie inside the document, a document that does not
// conform has no pages, and close(d) leaves s where it was; finding(what)
// for the first answer that does not hold.
template <class Doc, class Close, class Finding>
void CheckScan(Doc d, IO::STREAM s, INT from, INT n, Close close, Finding finding) {
  const uint64_t end = static_cast<uint64_t>(n);
  auto within = [&](uint64_t start, uint64_t length, const char *what) {
    if (start + length > end) finding(what);
  };
  within(d->prologueStart, d->prologueLength, "the prologue outside the document");
  within(d->trailerStart, d->trailerLength, "the trailer outside the document");
  if (d->pages == nullptr) finding("no page table");
  if (d->version == 0.0f && d->pages->count != 0) finding("pages of a document that does not conform");
  for (CARD p = 1; p <= d->pages->count; p++)
    within(d->pages->range[p].start, d->pages->range[p].length, "a page outside the document");
  const INT at = IO::GetIndex(s);
  if (at < from || at > n) finding("the stream left outside the document");
  close(d);
  if (IO::GetIndex(s) != at) finding("the caller's stream moved by Close");
}

}  // namespace FuzzDocument
