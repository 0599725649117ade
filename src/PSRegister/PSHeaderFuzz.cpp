// libFuzzer target of the level 1 job handler's structuring-comment scanner
// and its three value parsers: the first byte chooses where in the rest the
// scan starts (0 to 127 bytes in), the rest is the document; every value
// found also goes through GetTextLine, and %%Requirements and
// %%DocumentMedia values are split.  Every comment must lie inside the
// document, no value may pass the value limit, at most the kept number of
// feature comments come back, requirement indexes are known ones, and the
// stream must be left inside the document.  Any error, a crash, a hang or
// growth is a finding.  Built only with RASTELLE_FUZZ (scripts/fuzz.sh
// ps1header SECONDS); runs in the thread world.
#include <cstddef>
#include <cstdint>

#include "FuzzWorld.h"
#include "IO.h"
#include "PSHeader.h"
#include "Rope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzWorld::RunOnDocument(data, size, [&](IO::STREAM s, INT from, INT n) {
    INT features = 0;
    for (List::LIST l = PSHeader::Scan(s); l != nullptr; l = l->rest) {
      auto *c = static_cast<PSHeader::Comment>(l->first);
      if (c->index < from || c->index >= n) FuzzWorldFinding("a comment outside the document");
      if (Rope::Length(c->val) > PSHeader::kMaxValueBytes) FuzzWorldFinding("a value over the limit");
      if (c->kind == PSHeader::kBeginFeature) features++;
      if (Rope::Length(PSHeader::GetTextLine(c->val)) > Rope::Length(c->val))
        FuzzWorldFinding("a text line longer than its value");
      if (c->kind == PSHeader::kRequirements)
        PSHeader::GetRequirements(c->val, [](INT req, Atom::ATOM, ROPE) -> BOOL {
          if (req < 0 || req > PSHeader::kNoRequirement) FuzzWorldFinding("a requirement out of range");
          return false;
        });
      if (c->kind == PSHeader::kDocumentMedia)
        PSHeader::GetDocumentMedia(c->val, [](ROPE, REAL, REAL, REAL, ROPE, ROPE) -> BOOL { return false; });
    }
    if (features > PSHeader::kMaxFeatureComments) FuzzWorldFinding("too many feature comments");
    const INT at = IO::GetIndex(s);
    if (at < from || at > n) FuzzWorldFinding("the stream left outside the document");
  });
  return 0;
}
