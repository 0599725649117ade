// libFuzzer target of the scanner: arbitrary bytes through StringToken and
// FileToken until the end; PostScript errors are the scanner's answers, any
// other failure, crash, hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh scanner SECONDS).
#include <cstddef>
#include <cstdint>

#include "PS2FuzzScan.h"
#include "PS2Interpreter.h"
#include "PS2TestRoot.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;

PS2Root root = nullptr;
long inputs = 0;

// A fresh instance now and then: every name the inputs make stays interned
// in the instance that made it, so one instance for every input grows.
void NewRoot() {
  root = PS2Test::BareRoot({1000, 20, 250});
  root->systemDict = PI::DictCreate(root, 50);
  PI::Begin(root, root->systemDict);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  NewRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (++inputs % 20000 == 0) NewRoot();
  PS2FuzzScan::ScanAsStringAndFile(root, data, size);
  return 0;
}
