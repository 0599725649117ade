// The commands PS.defaults, PS.prefix.read and PS.prefix.write: the sizes
// new level 1 roots are made with and the file prefixes of later jobs.

#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "PSRegisterPrivate.h"

namespace PSRegister {

namespace {

// Handles commands that change the shared record returned by Settings(). The defaults command
// reads key and value pairs, echoes the resulting sizes and rotations, then stores them. Both
// prefix commands share one handler, told apart by the atom given at registration.
// RegisterCommands must run before these commands can be used.
Commander::CommandResult Fail(const char *msg) { return {Commander::Failure(), R(msg)}; }

Commander::CommandResult SetDefaults(Commander::CommanderHandle cmd) {
  SettingsRep &s = Settings();
  // Works on copies, so a bad later pair leaves the stored sizes and rotations alone: "-d 500 -e
  // x" fails with dictSize unchanged.
  INT sizes[4] = {s.dictSize, s.execSize, s.opSize, s.userDictSize};
  INT rotations[4] = {s.rotations[0], s.rotations[1], s.rotations[2], s.rotations[3]};
  // Starts at 0 rather than the current setting, so a successful command without -bpc stores 0.
  INT bitsPerChunk = 0;
  for (List::LIST l = CommanderOps::ParseToList(cmd).list; l != nullptr; l = l->rest->rest) {
    // Also guards the loop's l->rest->rest step, which needs a second element.
    if (l->rest == nullptr) return Fail("missing argument");
    ROPE key = static_cast<ROPE>(l->first);
    INT value = 0;
    auto o = ZM::Catch([&] { value = Convert::IntFromRope(static_cast<ROPE>(l->rest->first)); },
                       [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
    if (o.Unwound()) return Fail("invalid integer");
    // Checked before the key is known, so it bounds -bpc too: at most 20000 * 1024 = 20480000.
    if (value > 20000) return Fail("argument too large");
    static const char *const sizeKeys[4] = {"-d", "-e", "-o", "-u"};
    static const char *const rotKeys[4] = {"-rot1", "-rot2", "-rot3", "-rot4"};
    BOOL known = false;
    for (INT k = 0; k < 4 && !known; k++) {
      if (Rope::Equal(key, R(sizeKeys[k]), false)) {
        // Sizes have a floor of 20: "-d 5" gives 20.
        sizes[k] = value < 20 ? 20 : value;
        known = true;
      } else if (Rope::Equal(key, R(rotKeys[k]), false)) {
        rotations[k] = value;
        known = true;
      }
    }
    if (known) continue;
    if (Rope::Equal(key, R("-bpc"), false)) bitsPerChunk = value * 1024;
    else if (Rope::Equal(key, R("-showMatrix"), false)) s.showMatrix = value != 0;
    else if (Rope::Equal(key, R("-adj"), false)) s.adjust = value != 0;
    else return Fail("invalid key");
  }
  IO::PutRope(cmd->out, R("PS.defaults"));
  static const char *const formats[8] = {" -d %g", " -e %g", " -o %g", " -u %g",
                                         " -rot1 %g", " -rot2 %g", " -rot3 %g", " -rot4 %g"};
  // Format order must match the arrays: k = 5 prints rotations[1] as -rot2.
  for (INT k = 0; k < 8; k++) IO::PutF(cmd->out, R(formats[k]), IO::int_(k < 4 ? sizes[k] : rotations[k - 4]));
  IO::PutRope(cmd->out, R("\n"));
  s.dictSize = sizes[0];
  s.execSize = sizes[1];
  s.opSize = sizes[2];
  s.userDictSize = sizes[3];
  for (INT k = 0; k < 4; k++) s.rotations[k] = rotations[k] < 0 ? 0 : rotations[k];
  s.bitsPerChunk = bitsPerChunk;
  return {};
}

Commander::CommandResult SetPrefixList(Commander::CommanderHandle cmd) {
  CommanderOps::ParseListResult p = CommanderOps::ParseToList(cmd);
  // The new list replaces the previous one; nothing is appended.
  if (cmd->procData->clientData == A("Read")) Settings().readPrefixes = p.list;
  else Settings().writePrefixes = p.list;
  return {};
}

}  // namespace

void RegisterCommands() {
  // This atom must stay the one SetPrefixList compares with, since any other value selects the
  // write list.
  Commander::Register(R("PS.prefix.read"), ZM::ProcOf<&SetPrefixList>(), R("Set PS read prefixes"), A("Read"), true);
  Commander::Register(R("PS.prefix.write"), ZM::ProcOf<&SetPrefixList>(), R("Set PS write prefixes"), A("Write"), true);
  Commander::Register(R("PS.defaults"), ZM::ProcOf<&SetDefaults>(),
                      R("Set PS defaults\n-d dict stack size\n-e exec stack size\n-o operand stack size\n-u user dict size\n"),
                      nullptr, true);
}

}  // namespace PSRegister
