// libFuzzer target of the scanner: arbitrary bytes through StringToken and
// FileToken until the end; PostScript errors are the scanner's answers, any
// other failure, crash, hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh scanner SECONDS).
#include <cstddef>
#include <cstdint>

#include "FuzzInstance.h"
#include "PS2FuzzScan.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"

namespace {

using namespace PS2Prelude;

PS2Root NewRoot() {
  PS2Root root = PS2Test::BareRoot({1000, 20, 250});
  root->systemDict = PI::DictCreate(root, 50);
  PI::Begin(root, root->systemDict);
  return root;
}
FuzzInstance::Fresh<PS2Root> instance{&NewRoot, 20000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  instance.Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PS2FuzzScan::ScanAsStringAndFile(instance.Next(), data, size);
  return 0;
}
