// libFuzzer target of the structuring comment scanner: the first byte
// chooses where in the rest the scan starts (0 to 127 bytes in), the rest is
// the document.  The scanner never raises for bad input; what it answers
// must lie inside the document (the prologue, every page, the trailer, the
// index it leaves the stream at), pages in a document that does not conform
// are none, and the stream is the caller's.  Any error, a crash, a hang,
// growth or an answer outside the document is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh dsc SECONDS); runs in the thread world.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "IO.h"
#include "PS2DSC.h"
#include "Rope.h"

namespace {

void Within(uint64_t start, uint64_t length, uint64_t size, const char *what) {
  if (start + length > size) FuzzWorldFinding((std::string(what) + " outside the document").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzWorld::RunOnDocument(data, size, [&](IO::STREAM s, INT from, INT n) {
    PS2::DSCDocument d = PS2::FromStream(s, false);
    const uint64_t end = static_cast<uint64_t>(n);
    Within(d->prologueStart, d->prologueLength, end, "the prologue");
    Within(d->trailerStart, d->trailerLength, end, "the trailer");
    if (d->pages == nullptr) FuzzWorldFinding("no page table");
    if (d->version == 0.0f && d->pages->count != 0) FuzzWorldFinding("pages of a document that does not conform");
    for (CARD p = 1; p <= d->pages->count; p++) Within(d->pages->range[p].start, d->pages->range[p].length, end, "a page");
    const INT at = IO::GetIndex(s);
    if (at < from || at > n) FuzzWorldFinding("the stream left outside the document");
    PS2::Close(nullptr, d);
    if (IO::GetIndex(s) != at) FuzzWorldFinding("the caller's stream moved by Close");
  });
  return 0;
}
