// libFuzzer target of CCITTFaxDecode: the first five bytes choose the
// parameters (K, the flags, Columns, Rows, no dictionary, the source and the
// read size), the rest is the encoded data.  ioerror for bad data and
// rangecheck or limitcheck for bad parameters are the filter's answers; any
// other failure, a crash, a hang or growth is a finding.  Built only with
// RASTELLE_FUZZ (scripts/fuzz.sh fax SECONDS); runs in the thread world.
#include <cstddef>
#include <cstdint>

#include "PS2FuzzFilter.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"

namespace {

using namespace PS2Prelude;
namespace FF = PS2FuzzFilter;

PS2Root root = nullptr;
long inputs = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  root = PS2Test::LanguageRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  // A fresh instance now and then, so that nothing an input leaves adds up.
  if (++inputs % 20000 == 0) root = PS2Test::LanguageRoot();
  root->opCount = 0;
  const uint8_t p0 = data[0], p1 = data[1], p2 = data[2], p3 = data[3], p4 = data[4];
  static const INT ks[] = {-1, 0, 1, 2, 4, -3, 0, -1};
  FF::Quietly([&] {
    PI::Push(root, FF::Source(root, data + 5, size - 5, p3 & 1));
    if ((p3 & 0x80) == 0) {
      PS2Object d = PI::DictCreate(root, 10);
      FF::Put(root, d, "K", ks[p0 & 7]);
      FF::PutBool(root, d, "EndOfLine", p0 & 0x08);
      FF::PutBool(root, d, "EncodedByteAlign", p0 & 0x10);
      FF::PutBool(root, d, "EndOfBlock", (p0 & 0x20) == 0);
      FF::PutBool(root, d, "BlackIs1", p0 & 0x40);
      FF::PutBool(root, d, "FirstBitLowOrder", p0 & 0x80);
      // Mostly page widths up to 4096; now and then up to the limit and past it.
      INT columns = (p1 & 0x80) ? ((p1 & 0x7F) << 8 | p2) * 3 : 1 + ((p1 << 8 | p2) & 0xFFF);
      FF::Put(root, d, "Columns", columns);
      if (p3 & 2) FF::Put(root, d, "Rows", static_cast<INT>(p3 >> 2) - 8);
      FF::PutBool(root, d, "Uncompressed", p4 & 1);
      PI::Push(root, d);
    }
    FF::Drain(FF::MakeFilter(root, "CCITTFaxDecode"), 1 + p4 / 2 * 5);
  });
  root->opCount = 0;
  return 0;
}
