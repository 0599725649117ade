// libFuzzer target of the level 1 structuring comment scanner: the bytes
// are a document; the first byte chooses where the scan starts (0 to 127
// bytes in).  The scanner never raises for bad input; the ranges it answers
// and the index it leaves the stream at lie inside the document, an
// unstructured document has no pages, and Close leaves a caller's stream
// where it was.  Any error, crash, hang, growth or answer outside the
// document is a finding.  Built only with RASTELLE_FUZZ (scripts/fuzz.sh
// ps1dsc SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "IO.h"
#include "PS.h"
#include "ZM_TestPackages.h"

namespace {

void Finding(const char *what) {
  std::fprintf(stderr, "ps1dsc: %s\n", what);
  std::abort();
}

void Within(uint64_t start, uint64_t length, uint64_t size, const char *what) {
  if (start + length > size) Finding(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *doc = data + 1;
  const INT n = static_cast<INT>(size - 1);
  const INT from = n == 0 ? 0 : (data[0] & 0x7F) % (n + 1);
  size_t i = 0;
  ROPE text = Rope::FromProc(n, [&] { return static_cast<char>(doc[i++]); });
  IO::STREAM s = IO::RIS(text);
  IO::SetIndex(s, from);
  PS::DSCProgram d = PS::FromStream(s, false);
  const uint64_t end = static_cast<uint64_t>(n);
  Within(d->prologueStart, d->prologueLength, end, "the prologue outside the document");
  Within(d->trailerStart, d->trailerLength, end, "the trailer outside the document");
  if (d->pages == nullptr) Finding("no page table");
  if (d->version == 0.0f && d->pages->count != 0) Finding("pages of an unstructured document");
  for (CARD p = 1; p <= d->pages->count; p++) Within(d->pages->range[p].start, d->pages->range[p].length, end, "a page outside");
  const INT at = IO::GetIndex(s);
  if (at < from || at > n) Finding("the stream left outside the document");
  PS::Close(nullptr, d);
  if (IO::GetIndex(s) != at) Finding("the caller's stream moved by Close");
  return 0;
}
