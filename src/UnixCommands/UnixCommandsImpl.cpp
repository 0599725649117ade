/*
 * Turns Unix programs into shell commands. UnixCommandCommand parses a declaration into one
 * UnixCommandData and registers DoUnixCommand with it as client data. Each later call reads that
 * record, puts the command text together, hands it to KRTXSpawn::Spawn and turns the outcome into
 * success, a failure message or an abort. UnixName checks the working directory, at the
 * declaration for -w and otherwise at each call.
 */
#include "UnixCommands.h"

#include "CommanderOps.h"
#include "KRTXSpawn.h"
#include "PFS.h"
#include "PFSPrefixMap.h"
#include "PosixErrno.h"
#include "ZMDeclare.h"

namespace UnixCommands {

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

ROPE R(const char *s) { return Rope::FromCString(s); }

constexpr const char *kUsage =
    "Usage: UnixCommand [ switch ... ] commanderName [ unixCommandPrefix ]\n"
    "unixCommandPrefix defaults to be the same as commanderName\n"
    "switches:\n"
    "  -e\t\t\trun the command with \"exec \" in front\n"
    "  -t\t\t\tpass \"-t\" and the terminal device, \"-p\" and the controller device\n"
    "  -in fileName\t\tstandard input comes from fileName\n"
    "  -n\t\t\tstandard input from /dev/null (for programs that do not read)\n"
    "  -out fileName\t\tstandard output goes to fileName\n"
    "  -d\t\t\tprint debugging information about the spawning\n"
    "  -v\t\t\tallow a working directory in the versioned Unix view\n"
    "  -w directoryName\trun the command in directoryName instead of the current one\n";

ATOM failureDetailsAtom;

CHAR LowerChar(CHAR c) { return Rope::Lower(c); }

CommandResult DoUnixCommand(CommanderHandle cmd) {
  UnixCommandData d = ZM::Narrow<UnixCommandDataRep>(cmd->procData->clientData);
  // Without -w the command follows the shell's current directory, and fails when that lies outside
  // the Unix view.
  ROPE wd = d->workingDirectory != nullptr ? d->workingDirectory : UnixName(R("."), d->allowVux);
  IO::PutF1(cmd->out, R("%l"), IO::rope(R("f")));
  // stty acts on the terminal at its standard input, so it is left out when a file is there. With
  // exec, the shell would be replaced by stty and never reach the program.
  ROPE text = d->exec || d->stdinName != nullptr ? nullptr : R("stty -echo -opost; ");
  // No blank is put between prefix and arguments; it has to come with commandLine. An ending
  // newline is cut off by SpawnZ.
  text = Rope::Cat(text, d->prefix, cmd->commandLine);
  REF in = d->stdinName != nullptr ? static_cast<REF>(d->stdinName) : static_cast<REF>(cmd->in);
  REF out = d->stdoutName != nullptr ? static_cast<REF>(d->stdoutName) : static_cast<REF>(cmd->out);
  KRTXSpawn::SpawnResult r =
      KRTXSpawn::Spawn(text, wd, in, out, cmd->err, d->exec, d->ttyArgs, d->debug, true);
  CommandResult result;
  // A program's own exit code counts as well: exit 1 gives res = 256 and a failure.
  if (r.res != 0) {
    // An aborted run goes on as an abort of this command, with no failure message.
    if (PosixErrno::Errno(r.errno_) == PosixErrno::kEINTR) ZM::Raise(RuntimeError::Aborted);
    result.result = Commander::Failure();
    result.msg = r.failure != nullptr
                     ? IO::PutFR(R("Failed: %g (res=%g, errno=%g)"), IO::rope(r.failure), IO::int_(r.res),
                                 IO::int_(r.errno_))
                     : IO::PutFR(R("Failed: (res=%g, errno=%g)"), IO::int_(r.res), IO::int_(r.errno_));
    CommanderOps::PutProp(cmd, failureDetailsAtom, r.details);
  }
  IO::PutF1(cmd->out, R("%l"), IO::rope(R("F")));
  return result;
}

[[noreturn]] void Usage() { CommanderOps::Fail(R(kUsage)); }

CommandResult UnixCommandCommand(CommanderHandle cmd) {
  // One record per declaration, shared by all later calls, which only read it.
  UnixCommandData d = ZM::New<UnixCommandDataRep>();
  ROPE name = nullptr, prefix = nullptr, wdName = nullptr;
  INT names = 0;
  // Switches and names may be mixed. -n and -in set the same field, so the later one holds.
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    auto is = [&](const char *sw) { return Rope::Equal(a, R(sw), false); };
    if (Rope::Size(a) > 0 && Rope::Fetch(a, 0) == '-') {
      if (is("-e")) d->exec = true;
      else if (is("-t")) d->ttyArgs = true;
      else if (is("-in")) d->stdinName = CommanderOps::NextArgument(cmd);
      else if (is("-n")) d->stdinName = R("/dev/null");
      else if (is("-out")) d->stdoutName = CommanderOps::NextArgument(cmd);
      else if (is("-d")) d->debug = true;
      else if (is("-v")) d->allowVux = true;
      else if (is("-w")) wdName = CommanderOps::NextArgument(cmd);
      else Usage();
      continue;
    }
    // "ll" alone gives name and prefix ll; "ll ls" keeps the name and makes the prefix ls; a third
    // word is refused.
    if (names == 0) name = prefix = a;
    else if (names == 1) prefix = a;
    else Usage();
    names++;
  }
  if (names == 0) Usage();
  d->prefix = prefix;
  // Resolved after the loop, so that -v counts even when typed behind -w.
  if (wdName != nullptr) d->workingDirectory = UnixName(wdName, d->allowVux);
  Commander::Register(name, ZM::ProcOf<&DoUnixCommand>(), Rope::Concat(R("Unix "), prefix), d, true);
  return {};
}

void Start() {
  failureDetailsAtom = Atom::MakeAtom(R("FailureDetails"));
  Commander::Register(R("UnixCommand"), ZM::ProcOf<&UnixCommandCommand>(),
                      Rope::Concat(R("Declare a Unix command to be accessible through the Commander\n"), R(kUsage)),
                      nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

ROPE UnixName(ROPE name, BOOL allowVux) {
  PATH abs = PFS::AbsoluteName(PFS::PathFromRope(name));
  ROPE translated = PFS::RopeFromPath(PFSPrefixMap::Translate(abs));
  BOOL ux = Rope::IsPrefix(R("-ux:/"), translated, false);
  BOOL vux = allowVux && Rope::IsPrefix(R("-vux:/"), translated, false);
  BOOL exists = false;
  // A lookup error counts as not existing, and a name outside the permitted views is not looked up
  // at all.
  if (ux || vux) ZM::Catches(PFS::Error, [&] { exists = PFS::FileLookup(abs) != nullptr; });
  if (!exists) CommanderOps::Fail(Rope::Concat(R("Not a valid unix file system working directory: "), translated));
  // "-ux:/tmp" has its colon at 3, so the rest from 4 on is "/tmp"; "-vux:/Src/A" gives "/Src/A"
  // and, lower-cased, "/src/a".
  ROPE r = Rope::Substr(translated, Rope::Find(translated, R(":")) + 1);
  if (vux) r = Rope::Translate(r, 0, Rope::MaxLen, &LowerChar);
  return r;
}

}  // namespace UnixCommands

void ZM_install_UnixCommandsImpl() { ZM::DeclareProgram("UnixCommandsImpl", {"UnixCommands"}); }
// UnixName uses nothing that Start sets up, so it does not depend on this call.
void ZM_run_UnixCommandsImpl() { UnixCommands::start.Ensure(); }
