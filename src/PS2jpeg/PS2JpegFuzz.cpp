// libFuzzer target of DCTDecode: the first two bytes choose the parameters
// (ColorTransform, Picky, Relax, no dictionary, the DCT method, the source
// and the read size), the rest is the JPEG data.  ioerror for bad data is the
// filter's answer; any other failure, a crash, a hang or growth is a finding.
// Built only with RASTELLE_FUZZ (scripts/fuzz.sh jpeg SECONDS); runs in the
// thread world (a filter left unread is destroyed by finalization).
#include <cstddef>
#include <cstdint>

#include "Atom.h"
#include "PS2FuzzFilter.h"
#include "PS2Interpreter.h"
#include "PS2TestRoot.h"
#include "SystemSwitch.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;
namespace FF = PS2FuzzFilter;

PS2Root root = nullptr;
INT *dctMethod = nullptr;
long inputs = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  root = PS2Test::LanguageRoot();
  REF cell = SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2jpeg")),
                                Atom::MakeAtom(Rope::FromCString("dctMethod")));
  dctMethod = static_cast<INT *>(cell);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // A fresh instance now and then, so that nothing an input leaves adds up.
  if (++inputs % 20000 == 0) root = PS2Test::LanguageRoot();
  root->opCount = 0;
  const uint8_t p0 = data[0], p1 = data[1];
  if (dctMethod != nullptr) *dctMethod = (p0 >> 6) % 3;
  FF::Quietly([&] {
    PI::Push(root, FF::Source(root, data + 2, size - 2, p0 & 1));
    if ((p0 & 0x20) == 0) {
      PS2Object d = PI::DictCreate(root, 4);
      if ((p0 >> 1) & 3) FF::Put(root, d, "ColorTransform", ((p0 >> 1) & 3) - 1);
      if (p0 & 0x08) FF::Put(root, d, "Picky", 1);
      if (p0 & 0x10) FF::Put(root, d, "Relax", 1);
      PI::Push(root, d);
    }
    // A header may claim 65535 x 65535 pixels that the library makes up
    // from nothing: the first megabyte shows what the rest would.
    FF::Drain(FF::MakeFilter(root, "DCTDecode"), 1 + p1 * 2, size_t{1} << 20);
  });
  root->opCount = 0;
  return 0;
}
