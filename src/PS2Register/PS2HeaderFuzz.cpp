// libFuzzer target of the job handler's structuring-comment scanner: the
// first byte chooses where in the rest the scan starts (0 to 127 bytes in),
// the rest is the document; the %%Requirements and %%DocumentMedia values
// found are split too.  Every comment must lie inside the document, no value
// may pass the value limit, at most the kept number of feature comments
// come back, and the stream must be left inside the document.  Any error, a
// crash, a hang or growth is a finding.  Built only with RASTELLE_FUZZ
// (scripts/fuzz.sh psheader SECONDS); runs in the thread world.
#include <cstddef>
#include <cstdint>

#include "FuzzWorld.h"
#include "IO.h"
#include "PS2Header.h"
#include "Rope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzWorld::RunOnDocument(data, size, [&](IO::STREAM s, INT from, INT n) {
    List::LIST wanted = List::Cons(Rope::FromCString("*PageSize"), List::Cons(Rope::FromCString("*Duplex"), nullptr));
    List::LIST l = PS2Header::Scan(s, wanted, nullptr);
    INT features = 0;
    for (; l != nullptr; l = l->rest) {
      auto *c = static_cast<PS2Header::Comment>(l->first);
      if (c->index < from || c->index >= n) FuzzWorldFinding("a comment outside the document");
      if (Rope::Length(c->val) > PS2Header::kMaxValueBytes) FuzzWorldFinding("a value over the limit");
      if (c->kind == PS2Header::kBeginFeature) features++;
      if (c->kind == PS2Header::kRequirements)
        PS2Header::GetRequirements(c->val, [](INT req, Atom::ATOM, ROPE) -> BOOL {
          if (req < 0 || req > 16) FuzzWorldFinding("a requirement out of range");
          return false;
        });
      if (c->kind == PS2Header::kDocumentMedia)
        PS2Header::GetDocumentMedia(c->val, [](ROPE, REAL, REAL, REAL, ROPE, ROPE) -> BOOL { return false; });
    }
    if (features > PS2Header::kMaxFeatureComments) FuzzWorldFinding("too many feature comments");
    const INT at = IO::GetIndex(s);
    if (at < from || at > n) FuzzWorldFinding("the stream left outside the document");
  });
  return 0;
}
