// libFuzzer target of the binary token reader: arbitrary bytes scanned with
// object format 1 (binary tokens, sequences with normal and extended
// headers, system names and evaluated names) through StringToken and
// FileToken until the end; PostScript errors are the reader's answers, any
// other failure, crash, hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh binary SECONDS).
#include <cstddef>
#include <cstdint>

#include "FuzzInstance.h"
#include "PS2FuzzScan.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"

namespace {

using namespace PS2Prelude;

using PS2OperandHelpers::Text;

PS2Root NewRoot() {
  PS2Root root = PS2Test::BareRoot({1000, 20, 250});
  root->systemDict = PI::DictCreate(root, 50);
  PI::Begin(root, root->systemDict);
  root->objectFormats[0] = 1u << 28;
  // A small system name table (with a hole) and names to evaluate.
  const char *names[] = {"abs", "add", nullptr, "aload", "x"};
  PS2Object table = PI::ArrayCreate(root, 5);
  for (CARD i = 0; i < 5; i++)
    PI::ArrayPut(root, table, i, names[i] == nullptr ? nullObject : PI::CvLit(PI::NameFromText(root, Text(names[i]))));
  PI::DictPutText(root, root->systemDict, Text("systemnames"), table);
  PI::DictPutText(root, root->systemDict, Text("add"), PI::ObjectFromInt(1));
  PI::DictPutText(root, root->systemDict, Text("x"), PI::ArrayCreate(root, 3));
  return root;
}
// A fresh instance now and then: the names the inputs make stay interned in
// the instance that made them.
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
