// The name hashes' byte table, the stream names and the cache commands of
// LangBasics.h.

#include "LangBasics.h"

#include "Commander.h"
#include "ImagerSys.h"
#include "Random.h"
#include "ZMDeclare.h"

namespace LangBasics {

namespace {

Commander::CommandResult ShowCaches(Commander::CommanderHandle cmd) {
  IO::STREAM out = cmd->out;
  IO::PutF1(out, Rope::FromCString("smallCache entries: %g\n"), IO::card(0));
  const char *const kinds[2] = {"intCache", "realCache"};
  for (const char *kind : kinds) {
    IO::PutF1(out, Rope::Concat(Rope::FromCString(kind), Rope::FromCString(" entries: %g")), IO::card(0));
    IO::PutF1(out, Rope::FromCString(", probes: %g"), IO::card(0));
    IO::PutF1(out, Rope::FromCString(", misses: %g"), IO::card(0));
    IO::PutChar(out, '\n');
  }
  return {};
}

Commander::CommandResult ClearCaches(Commander::CommanderHandle) { return {}; }
Commander::CommandResult ClearStats(Commander::CommanderHandle) { return {}; }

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

void RegisterCacheCommands(const char *prefix) {
  auto name = [&](const char *n) { return Rope::Concat(Rope::FromCString(prefix), Rope::FromCString(n)); };
  Commander::Register(name("ShowCaches"), ZM::ProcOf<&ShowCaches>(), nullptr, nullptr, true);
  Commander::Register(name("ClearCaches"), ZM::ProcOf<&ClearCaches>(), nullptr, nullptr, true);
  Commander::Register(name("ClearStats"), ZM::ProcOf<&ClearStats>(), nullptr, nullptr, true);
}

}  // namespace LangBasics
