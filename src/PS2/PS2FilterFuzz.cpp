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
#include "PS2Interpreter.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "ZM_TestPackages.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;
namespace PF = PS2FilterPrivate;

PS2Root root = nullptr;

template <typename F>
void Quietly(F f) {
  ZM::Catch(f, [](const ZM::Raised &r) {
    if (r.ArgsOf(PS2Types::Error) != nullptr || r.Is(IO::EndOfStream)) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
}

Rope::REFTEXT Text(const char *t) { return Rope::ToRefText(Rope::FromCString(t)); }

void Put(PS2Object dict, const char *key, INT v) { PI::DictPutText(root, dict, Text(key), PI::ObjectFromInt(v)); }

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
  Quietly([&] {
    PS2Object source;
    if (p3 & 1) {
      CARD k = n < 32767 ? n : 32767;
      Rope::REFTEXT t = RefText::New(static_cast<INT>(k));
      std::memcpy(t->text, body, k);
      t->length = static_cast<uint16_t>(k);
      source = PI::FileFromStream(root, false, IO::TIS(t), nullptr, false);
    } else {
      source = PI::StringCreateFromChars(root, body, n);
    }
    PI::Push(root, source);
    switch (kind) {
      case 0: PF::opASCIIHexDecode(root); break;
      case 1: PF::opASCII85Decode(root); break;
      case 2: PF::opRunLengthDecode(root); break;
      case 3: break;  // LZW without parameters
      case 4: {
        static const INT predictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
        static const INT bpcs[] = {1, 2, 4, 8};
        PS2Object d = PI::DictCreate(root, 6);
        Put(d, "EarlyChange", p1 & 1);
        Put(d, "Predictor", predictors[(p1 >> 1) & 7]);
        Put(d, "BitsPerComponent", bpcs[(p1 >> 4) & 3]);
        Put(d, "Colors", 1 + ((p1 >> 6) & 3));
        Put(d, "Columns", 1 + p2);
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
    IO::STREAM s = PI::FileRecord(file)->stream;
    char buf[700];
    CARD step = 1 + (p3 >> 1) % 700;
    for (int i = 0; i < 1000000; i++) {
      if ((i & 3) == 3) {
        if (IO::EndOf(s)) break;
        IO::GetChar(s);
        continue;
      }
      INT got = IO::UnsafeGetBlock(s, Rope::UnsafeBlock{buf, 0, static_cast<INT>(step)});
      if (got <= 0) break;
    }
    IO::Close(s);
  });
  root->opCount = 0;
  return 0;
}
