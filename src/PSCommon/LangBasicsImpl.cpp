// The name hashes' byte table and the stream names of LangBasics.h.

#include "LangBasics.h"

#include "ImagerSys.h"
#include "Random.h"
#include "ZMDeclare.h"

namespace LangBasics {

namespace {
void MakeNameHashBytes() {
  Random::RandomStream r = Random::Create(0, 10172031);
  for (CARD &w : nameHashBytes) {
    CARD a = static_cast<CARD>(Random::ChooseInt(r, 0, 65535));
    CARD b = static_cast<CARD>(Random::ChooseInt(r, 0, 65535));
    w = a * 65536u + b;
  }
}
}  // namespace

CARD nameHashBytes[256];
ZM::LazyStart nameHashStart{&MakeNameHashBytes};

ROPE StreamNameOr(IO::STREAM s, const char *dflt) {
  ROPE name = nullptr;
  ZM::Outcome<void> o = ZM::Catch([&] { name = ImagerSys::StreamFileName(s); },
                                  [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(0); });
  if (o.Unwound() || name == nullptr || Rope::Size(name) == 0) return Rope::FromCString(dflt);
  return name;
}

}  // namespace LangBasics
