// libFuzzer target of the decode filters: the first bytes choose the decoder
// and its parameters, the rest is the encoded data, read from a string or a
// file source in reads of varying sizes until the end.  PostScript errors
// (ioerror for bad data, rangecheck for bad parameters) are the decoders'
// answers; any other failure, a crash, a hang or growth is a finding.  Built
// only with RASTELLE_FUZZ (scripts/fuzz.sh filters SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IO.h"
#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2FuzzFilter.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

namespace {

using namespace PS2Prelude;
namespace PF = PS2FilterPrivate;
using PS2FuzzFilter::Put;

PS2Root root = nullptr;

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
  if (size < 4) return 0;
  root->opCount = 0;
  uint8_t kind = data[0] % 6, p1 = data[1], p2 = data[2], p3 = data[3];
  size_t head = 4;
  const char *body = reinterpret_cast<const char *>(data + head);
  CARD n = static_cast<CARD>(size - head);
  PS2FuzzFilter::Quietly([&] {
    PI::Push(root, PS2FuzzFilter::Source(root, data + head, size - head, p3 & 1));
    switch (kind) {
      case 0: PF::opASCIIHexDecode(root); break;
      case 1: PF::opASCII85Decode(root); break;
      case 2: PF::opRunLengthDecode(root); break;
      case 3: break;  // LZW without parameters
      case 4: {
        static const INT predictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
        static const INT bpcs[] = {1, 2, 4, 8};
        PS2Object d = PI::DictCreate(root, 6);
        Put(root, d, "EarlyChange", p1 & 1);
        Put(root, d, "Predictor", predictors[(p1 >> 1) & 7]);
        Put(root, d, "BitsPerComponent", bpcs[(p1 >> 4) & 3]);
        Put(root, d, "Colors", 1 + ((p1 >> 6) & 3));
        Put(root, d, "Columns", 1 + p2);
        PI::Push(root, d);
        break;
      }
      case 5: {
        CARD len = p1 % 9 < n ? p1 % 9 : n;
        PI::PushInt(root, p2 % 4);
        PI::Push(root, PI::StringCreateFromChars(root, body, len));
        PF::opSubFileDecode(root);
        break;
      }
    }
    if (kind == 3 || kind == 4) PF::opLZWDecode(root);
    PS2Object file = PI::Pop(root);
    PS2FuzzFilter::Drain(PI::FileRecord(file)->stream, 1 + (p3 >> 1) % 700);
  });
  root->opCount = 0;
  return 0;
}
