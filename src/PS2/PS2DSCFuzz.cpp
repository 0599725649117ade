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

#include "FuzzWorld.h"
#include "IO.h"
#include "PS2DSC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzWorld::RunOnDocument(data, size, [&](IO::STREAM s, INT from, INT n) {
    FuzzDocument::CheckScan(PS2::FromStream(s, false), s, from, n,
                            [](PS2::DSCDocument d) { PS2::Close(nullptr, d); }, &FuzzWorldFinding);
  });
  return 0;
}
