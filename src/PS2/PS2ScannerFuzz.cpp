// libFuzzer target of the scanner: arbitrary bytes through StringToken and
// FileToken until the end; PostScript errors are the scanner's answers, any
// other failure, crash, hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh scanner SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;

PS2Root root = nullptr;

// Runs f; a PostScript error ends it quietly.
template <typename F>
void Quietly(F f) {
  ZM::Catch(f, [](const ZM::Raised &r) {
    if (r.ArgsOf(PS2Types::Error) != nullptr) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  root = PS2Test::BareRoot({1000, 20, 250});
  root->systemDict = PI::DictCreate(root, 50);
  PI::Begin(root, root->systemDict);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  root->opCount = 0;
  PS2Object s = PI::StringCreateFromChars(root, reinterpret_cast<const char *>(data), static_cast<CARD>(size));
  Quietly([&] {
    for (int i = 0; i < 100000; i++) {
      PI::StringTokenResult r = PI::StringToken(root, s);
      if (!r.found) break;
      s = r.post;
    }
  });
  root->opCount = 0;
  size_t n = size < 32767 ? size : 32767;
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  if (n > 0) std::memcpy(t->text, data, n);
  t->length = static_cast<uint16_t>(n);
  PS2Object f = PI::FileFromStream(root, false, IO::TIS(t), nullptr, false);
  Quietly([&] {
    for (int i = 0; i < 100000; i++)
      if (IsNil(PI::FileToken(root, f, false))) break;
  });
  root->opCount = 0;
  return 0;
}
