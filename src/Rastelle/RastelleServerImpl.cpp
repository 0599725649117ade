#include "RastelleServer.h"

#include "BasicTime.h"
#include "CommanderOps.h"
#include "CommanderSys.h"
#include "PFS.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "RefText.h"
#include "Rope.h"
#include "UXStrings.h"

namespace RastelleServer {

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

ROPE R(const char *s) { return Rope::FromCString(s); }

constexpr uint32_t kPauseMs = 250;

PFS::UniqueID Identity(PATH path, PFS::UniqueID remembered) {
  PFS::UniqueID id = remembered;
  ZM::Catches(PFS::Error, [&] { id = PFS::FileInfo(path).uniqueID; });
  return id;
}

// The command file's text, read through one descriptor that was opened
// without following a symbolic link and checked before a byte is read: a
// regular file that this process's user owns and nobody else may write.  The
// name is never looked at again, so swapping it meanwhile changes nothing.
// NIL when the file cannot be opened; refused is set for a file that is not
// to be run (a link, another owner, writable by others).
ROPE TrustedText(PATH path, BOOL &refused) {
  refused = false;
  ROPE host = nullptr;
  ZM::Catches(PFS::Error, [&] { host = PFS::PFSNameToUnixName(path); });
  if (host == nullptr) return nullptr;
  INT fd = PosixSysCalls::Open(UXStrings::Create(host), PosixSysCalls::kRead | PosixSysCalls::kNoFollow, 0);
  if (fd < 0) {
    refused = PosixErrno::ErrnoFromRes(fd) == PosixErrno::kELOOP;
    return nullptr;
  }
  ZM::Cleanup close([&] { PosixSysCalls::Close(fd); });
  PosixSysCalls::StatBuf st{};
  constexpr INT kTypeBits = 0170000, kRegular = 0100000;
  if (PosixSysCalls::FStat(fd, &st) < 0 || (st.mode & kTypeBits) != kRegular ||
      st.uid != PosixSysCalls::GetEUID() || (st.mode & 022) != 0) {
    refused = true;
    return nullptr;
  }
  ROPE text = Rope::FromCString("");
  Rope::REFTEXT buffer = RefText::ObtainScratch(8192);
  ZM::Cleanup release([&] { RefText::ReleaseScratch(buffer); });
  for (;;) {
    INT n = PosixSysCalls::Read(fd, buffer->text, 8192);
    if (n <= 0) break;
    buffer->length = uint16_t(n);
    text = Rope::Concat(text, Rope::FromRefText(buffer, 0, n));
  }
  return text;
}

BOOL IsStopWord(ROPE word) {
  for (const char *w : {"exitserver", "exitworld", "exitworld!", "quit"})
    if (Rope::Equal(word, R(w), false)) return true;
  return false;
}

}  // namespace

BOOL MyCommands(CommanderHandle cmd, PATH path) {
  BOOL refused = false;
  ROPE text = TrustedText(path, refused);
  if (refused) IO::PutF1(cmd->out, R("-- Server: refusing %g\n"), IO::rope(PFS::RopeFromPath(path)));
  if (text == nullptr) return false;
  IO::STREAM s = IO::RIS(text);
  ROPE blanks = R(" \t"), ends = R(" \t\n");
  for (;;) {
    ROPE line = nullptr;
    BOOL end = false;
    ZM::Catch([&] { line = IO::GetLineRope(s); },
              [&](const ZM::Raised &r) {
                if (r.Is(IO::EndOfStream) || r.Is(IO::Error)) {
                  end = true;
                  return ZM::UnwindWith(0);
                }
                return ZM::Reject();
              });
    if (end) return false;
    INT a = Rope::SkipOver(line, 0, blanks);
    INT b = Rope::SkipTo(line, a, ends);
    if (b == a) continue;
    IO::PutF1(cmd->out, R("-- Server: %g\n"), IO::rope(line));
    if (IsStopWord(Rope::Substr(line, a, b - a))) return true;
    IO::Flush(cmd->out);
    // An error that nobody catches in a line is reported as at the shell's
    // prompt and the server goes on with the next line: it does not end the
    // server with the rest of the file unread.
    CommanderSys::UNCAUGHTProtect([&] { CommanderOps::ExecuteCommand(cmd, line); },
                                  [&](ROPE explanation) {
                                    IO::PutRope(cmd->err, R("\n*** Uncaught ERROR or SIGNAL: "));
                                    IO::PutRope(cmd->err, explanation);
                                    IO::PutChar(cmd->err, '\n');
                                    return false;
                                  });
    IO::Flush(cmd->out);
  }
}

CommandResult ServerCommand(CommanderHandle cmd) {
  CommanderOps::ParseListResult words{};
  ROPE why = nullptr;
  ZM::Outcome<void> parsed = ZM::Catch([&] { words = CommanderOps::ParseToList(cmd); },
                                       [&](const ZM::Raised &r) {
                                         if (auto *a = r.ArgsOf(CommanderOps::CommandError)) {
                                           why = a->msg;
                                           return ZM::UnwindWith(0);
                                         }
                                         return ZM::Reject();
                                       });
  if (parsed.Unwound()) return {Commander::Failure(), why};
  if (words.list == nullptr) return {};
  PATH path = PFS::PathFromRope(static_cast<ROPE>(words.list->first));
  PFS::UniqueID remembered = PFS::nullUniqueID;
  IO::STREAM own = cmd->out, log = nullptr;
  // However the server ends, the command gets its own output back.
  ZM::Cleanup restore([&] {
    cmd->out = own;
    if (log != nullptr) ZM::Catches(IO::Error, [&] { IO::Close(log); });
  });
  if (words.list->rest != nullptr) {
    PATH logPath = PFS::PathFromRope(static_cast<ROPE>(words.list->rest->first));
    IO::Close(PFS::StreamOpen(logPath, PFS::AccessOptions::create));
    log = PFS::StreamOpen(logPath, PFS::AccessOptions::append);
    IO::PutF1(log, R("-- Start Server, %g\n"), IO::time(BasicTime::Now()));
    IO::Flush(log);
    cmd->out = log;
  }
  for (;;) {
    PFS::UniqueID first = Identity(path, remembered);
    if (first == remembered) {
      Process::PauseMsec(kPauseMs);
      continue;
    }
    Process::PauseMsec(kPauseMs);
    // Still being written: look again at once.
    if (Identity(path, remembered) != first) continue;
    remembered = first;
    if (MyCommands(cmd, path)) break;
    Process::PauseMsec(kPauseMs);
  }
  IO::PutF1(cmd->out, R("-- Exit Server, %g\n"), IO::time(BasicTime::Now()));
  IO::Flush(cmd->out);
  restore.Dismiss();
  if (log != nullptr) {
    IO::Close(log);
    cmd->out = own;
  }
  ZM::Catches(PFS::Error, [&] { PFS::Delete(path); });
  return {};
}

}  // namespace RastelleServer
