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

#include "FuzzDocument.h"
#include "IO.h"
#include "PS.h"
#include "ZM_TestPackages.h"

namespace {

[[noreturn]] void Finding(const char *what) {
  std::fprintf(stderr, "ps1dsc: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzDocument::On(data, size, [&](IO::STREAM s, INT from, INT n) {
    FuzzDocument::CheckScan(PS::FromStream(s, false), s, from, n, [](PS::DSCProgram d) { PS::Close(nullptr, d); },
                            &Finding);
  });
  return 0;
}
