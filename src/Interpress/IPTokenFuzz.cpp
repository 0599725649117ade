// libFuzzer target of the token reader: the input is a master's tokens, read
// by IPTest::WalkMaster from a flat text (first byte even) or a rope of
// pieces, with a buffer of the caller's or none.  Imager.Error syntax is
// the reader's answer; any other error, a crash or a hang is a finding.
// Built only with RASTELLE_FUZZ (scripts/fuzz.sh iptoken SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzWorld.h"
#include "IPTokenWalk.h"
#include "ImagerError.h"

namespace {

ROPE Flat(const uint8_t *data, size_t n) {
  Rope::TEXT *t = Rope::NewText(static_cast<INT>(n));
  if (n > 0) std::memcpy(t->text, data, n);
  return Rope::AsRope(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1000000) return 0;
  const uint8_t how = data[0];
  FuzzWorld::Run(
      [&] {
        ROPE master = nullptr;
        for (size_t i = 1; i < size; i += (how & 1) ? 97 : 32767) {
          size_t n = size - i < ((how & 1) ? 97 : 32767) ? size - i : ((how & 1) ? 97 : 32767);
          master = Rope::Concat(master, Flat(data + i, n));
        }
        IPMaster::RopeBuffer buffer = (how & 2) ? IPMaster::MakeRopeBuffer(0) : nullptr;
        if (IPTest::WalkMaster(master, buffer) < 0) FuzzWorldFinding("sequence data lost");
      },
      [](const ZM::Raised &r) {
        const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
        if (e != nullptr && e->code == ImagerError::ErrorCode::syntax) return FuzzWorld::kUnwind;
        return FuzzWorld::kFinding;
      });
  return 0;
}
