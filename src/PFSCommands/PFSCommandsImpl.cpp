// The shell's commands on files of the file system: copying, renaming and
// retrieving files singly or by pattern, deleting by pattern, making and
// removing host directories, the prefix-map commands and PFSPATH.

#include "CommanderOps.h"
#include "Convert.h"
#include "PFS.h"
#include "PFSCommands.h"
#include "PFSPrefixMap.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using PATH = PFSNames::PATH;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
CommandResult Failed(ROPE msg) { return {Commander::Failure(), msg}; }

constexpr INT kDirectoryMode = 16893;  // octal 40775
PATH uxRoot;

// ---- tokens ----

struct Tok {
  ROPE value, literal;
};

IO::CharClass Break(CHAR c) {
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') return IO::CharClass::sepr;
  if (c == '"') return IO::CharClass::break_;
  return IO::CharClass::other;
}

// The next token; bad quoting ends the command with "Mismatched quotes"
// (bad set).
Tok GetToken(IO::STREAM s, BOOL *bad) {
  IO::TokenRopeResult t{};
  if (ZM::Catches(IO::EndOfStream, [&] { t = IO::GetTokenRope(s, &Break); })) return {nullptr, nullptr};
  if (t.token != nullptr && Rope::Size(t.token) == 1 && Rope::Fetch(t.token, 0) == '"') {
    IO::Backup(s, '"');
    REF v = nullptr;
    BOOL failed = ZM::Catch([&] { v = IO::GetRefAny(s); },
                            [](const ZM::Raised &r) {
                              return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0)
                                                                              : ZM::Reject();
                            })
                      .Unwound();
    if (failed || v == nullptr || !Rope::IsRope(v)) {
      *bad = true;
      return {nullptr, nullptr};
    }
    return {static_cast<ROPE>(v), t.token};
  }
  return {t.token, t.token};
}

BOOL HasStar(ROPE r) { return Rope::Find(r, R("*")) >= 0; }
BOOL Is(ROPE r, const char *s) { return r != nullptr && Rope::Equal(r, R(s), true); }

BOOL NotFound(const PFS::ErrorDesc *e) { return e->code == A("unknownFile"); }
ROPE PFSErrorMsg(const PFS::ErrorDesc *e) {
  return NotFound(e) ? R("  -- not found!\n") : Rope::Cat(R(" -- PFS.Error: "), e->explanation, R("\n"));
}
ROPE PFSErrorMsg1(const PFS::ErrorDesc *e) {
  return NotFound(e) ? R("  -- not found!") : Rope::Concat(R("\n  -- PFS.Error: "), e->explanation);
}

// Runs body; a PFS.Error of any group but bug is handed to onError (its
// description) and abandons body.  Answers TRUE when body completed.
template <class Body, class OnError>
BOOL CatchPFS(Body body, OnError onError) {
  PFS::ErrorDesc desc{};
  BOOL failed = ZM::Catch(body,
                          [&](const ZM::Raised &r) {
                            if (auto *a = r.ArgsOf(PFS::Error))
                              if (a->group != PFS::ErrorGroup::bug) {
                                desc = *a;
                                return ZM::UnwindWith(0);
                              }
                            return ZM::Reject();
                          })
                    .Unwound();
  if (failed) onError(&desc);
  return !failed;
}

PFSNames::PrefixResult Prefix(PATH p, PATH n) { return PFSNames::IsAPrefix(p, n); }

// ---- Copy, Rename, Retrieve ----

enum class Kind { copy, rename, retrieve };

CommandResult CopyAndRename(CommanderHandle cmd) {
  Kind kind = cmd->procData->clientData == A("Copy")       ? Kind::copy
              : cmd->procData->clientData == A("Retrieve") ? Kind::retrieve
                                                           : Kind::rename;
  BOOL force = true, retain = false, update = false, exact = false, arrow = false, bad = false;
  List::LIST names = nullptr, *link = &names;
  INT count = 0;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  for (;;) {
    Tok t = GetToken(s, &bad);
    if (bad) return Failed(R("Mismatched quotes"));
    if (t.value == nullptr) break;
    if (Rope::Size(t.value) == 0) continue;
    if (Rope::Size(t.literal) > 0 && Rope::Fetch(t.literal, 0) == '-') {
      BOOL sense = true;
      for (INT i = 1, n = Rope::Size(t.literal); i < n; i++) {
        CHAR c = Rope::Fetch(t.literal, i);
        switch (c | 0x20) {
          case 'c': force = sense; break;
          case 'r': retain = sense; break;
          case 'u': update = sense; break;
          case 'x': exact = sense; break;
          default:
            if (c == '~') {
              sense = !sense;
              continue;
            }
            return Failed(Rope::Cat(R("Unknown switch: "), Rope::Substr(t.literal, 0, i), R(" "),
                                    Rope::Substr(t.literal, i)));
        }
        sense = true;
      }
      continue;
    }
    if (count == 1 && (Is(t.literal, "_") || (Rope::Size(t.literal) == 1 &&
                                               static_cast<unsigned char>(Rope::Fetch(t.literal, 0)) == 0xAC))) {
      arrow = true;
      continue;
    }
    *link = List::Cons(t.value, nullptr);
    link = &(*link)->rest;
    count++;
  }
  ROPE message = nullptr;
  auto handle = [&](PATH from, PATH to) {
    Process::CheckForAbort();
    IO::PutF(cmd->out, R("  %g _ %g"), IO::rope(PFS::RopeFromPath(to)), IO::rope(PFS::RopeFromPath(from)));
    CatchPFS(
        [&] {
          if (update) {
            PFS::UniqueID a = PFS::FileInfo(from).uniqueID, b = PFS::nullUniqueID;
            CatchPFS([&] { b = PFS::FileInfo(to).uniqueID; }, [](const PFS::ErrorDesc *) {});
            if (!PFS::IsNull(b) && a == b) {
              IO::PutRope(cmd->out, R("\n  -- not copied, create dates match"));
              return;
            }
          }
          if (kind == Kind::copy && force) {
            PFS::Copy(from, to);
          } else if (kind == Kind::copy) {
            PFS::Attach(to, from, false, PFS::nullUniqueID, true);
          } else if (kind == Kind::retrieve) {
            PFS::FileInfoRecord info = PFS::FileInfo(from);
            IO::STREAM out = PFS::StreamOpen(to, PFS::AccessOptions::create, info.uniqueID);
            PFS::Retrieve(from, PFS::nullUniqueID, [&](PATH, INT, PFS::UniqueID) { return out; });
            IO::Close(out);
          } else {
            PFS::Rename(from, to);
          }
        },
        [&](const PFS::ErrorDesc *e) { message = PFSErrorMsg1(e); });
    IO::PutChar(cmd->out, '\n');
  };
  PATH dest = nullptr;
  List::LIST sources = names;
  if (arrow) {
    dest = PFS::PathFromRope(static_cast<ROPE>(names->first));
    if (!PFSNames::IsADirectory(dest)) {
      if (count != 2 || HasStar(static_cast<ROPE>(names->first)) || HasStar(static_cast<ROPE>(names->rest->first)))
        return Failed(R("Bad syntax for copying a file"));
      handle(PFS::PathFromRope(static_cast<ROPE>(names->rest->first)), dest);
      return message != nullptr ? Failed(message) : CommandResult{};
    }
    sources = names->rest;
  } else {
    dest = PFS::GetWDir();
  }
  for (List::LIST l = sources; l != nullptr; l = l->rest) {
    ROPE name = static_cast<ROPE>(l->first);
    PATH path = PFS::PathFromRope(name);
    if (PFSNames::IsADirectory(path)) return Failed(Rope::Concat(R("Cannot copy a directory: "), name));
    if (!HasStar(name)) {
      PATH last = PFSNames::StripVersionNumber(
          PFSNames::SubName(path, PFSNames::ComponentCount(path) - 1, 1, false, false));
      handle(path, PFSNames::Cat(dest, last));
      if (message != nullptr) return Failed(message);
      continue;
    }
    if (PFSNames::ShortName(path).version.kind == PFSNames::VersionKind::none)
      path = PFSNames::SetVersionNumber(path, {PFSNames::VersionKind::highest, 0});
    path = PFS::AbsoluteName(path, PFS::GetWDir());
    INT level = PFSNames::ComponentCount(path);
    INT fixed = 0;
    if (retain)
      while (fixed < level && Rope::Find(PFSNames::ComponentRope(PFSNames::Fetch(path, fixed)), R("*")) < 0) fixed++;
    ROPE fail = nullptr;
    BOOL ok = CatchPFS(
        [&] {
          PFS::EnumerateForNames(path, [&](PATH found) -> BOOL {
            INT n = PFSNames::ComponentCount(found);
            if (exact && n != level) return true;
            PATH below = retain ? PFSNames::SubName(found, fixed, Rope::MaxLen, false, false)
                                : PFSNames::SubName(found, n - 1, 1, false, false);
            handle(found, PFSNames::Cat(dest, PFSNames::StripVersionNumber(below)));
            return message == nullptr;
          });
        },
        [&](const PFS::ErrorDesc *e) { fail = PFSErrorMsg(e); });
    if (!ok) return Failed(fail);
    Process::CheckForAbort();
  }
  return {nullptr, message};
}

// ---- Delete ----

CommandResult DeleteCommand(CommanderHandle cmd) {
  BOOL exact = false, bad = false;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  for (;;) {
    Tok t = GetToken(s, &bad);
    if (bad) return Failed(R("Mismatched quotes"));
    if (t.value == nullptr) return {};
    if (Rope::Match(R("-*"), t.value, true)) {
      BOOL sense = true;
      for (INT i = 1, n = Rope::Size(t.value); i < n; i++) {
        CHAR c = Rope::Fetch(t.value, i);
        if (c == '~') {
          sense = !sense;
          continue;
        }
        if ((c | 0x20) == 'x') exact = sense;
        sense = true;
      }
      continue;
    }
    ROPE fail = nullptr;
    BOOL ok = CatchPFS(
        [&] {
          PATH name = PFS::AbsoluteName(PFS::PathFromRope(t.value), nullptr);
          INT level = PFSNames::ComponentCount(name);
          if (level == 0) return;
          if (PFSNames::ShortName(name).version.kind == PFSNames::VersionKind::none)
            name = PFSNames::SetVersionNumber(name, {PFSNames::VersionKind::lowest, 0});
          auto deleteIt = [&](PATH n) {
            Process::CheckForAbort();
            if (exact && PFSNames::ComponentCount(n) != level) return;
            CatchPFS(
                [&] {
                  PFS::Delete(n, PFS::nullUniqueID, [&](PATH full, PFS::UniqueID) -> BOOL {
                    IO::PutRope(cmd->out, R("  deleting "));
                    IO::PutRope(cmd->out, PFS::RopeFromPath(full));
                    return true;
                  });
                },
                [&](const PFS::ErrorDesc *e) { IO::PutRope(cmd->err, PFSErrorMsg1(e)); });
            IO::PutChar(cmd->out, '\n');
          };
          if (!HasStar(t.value)) {
            deleteIt(name);
          } else {
            PFS::EnumerateForNames(name, [&](PATH n) -> BOOL {
              deleteIt(n);
              return true;
            });
          }
        },
        [&](const PFS::ErrorDesc *e) { fail = PFSErrorMsg(e); });
    if (!ok) return Failed(fail);
    Process::CheckForAbort();
  }
}

// ---- MkDir, RmDir ----

ROPE UnixName(ROPE arg) {
  PATH p = PFS::AbsoluteName(PFS::PathFromRope(arg), nullptr);
  p = PFSNames::SubName(p, 0, Rope::MaxLen, true, false);
  PATH t = PFSNames::SubName(PFSPrefixMap::Translate(p), 0, Rope::MaxLen, true, false);
  if (!Prefix(uxRoot, t).isa)
    CommanderOps::Fail(Rope::Concat(R("Not a valid unix file system working directory: "), PFS::RopeFromPath(t)));
  ROPE text = PFS::RopeFromPath(t);
  INT colon = Rope::Find(text, R(":"));
  return colon >= 0 ? Rope::Substr(text, colon + 1) : text;
}

CommandResult DirCommand(CommanderHandle cmd) {
  BOOL mk = cmd->procData->clientData == A("mk"), quiet = false;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    if (Is(a, "-q")) {
      quiet = true;
      continue;
    }
    ROPE host = UnixName(a);
    UXStrings::CString c = UXStrings::Create(host);
    INT res = mk ? PosixSysCalls::MkDir(c, kDirectoryMode) : PosixSysCalls::RmDir(c);
    if (res < 0 && (!mk || !quiet))
      CommanderOps::Fail(IO::PutFR(R(mk ? "MkDir[\"%g\"] failed (errno=%g)" : "RmDir[\"%g\"] failed (errno=%g)"),
                                   IO::rope(host),
                                   IO::atom(PosixErrno::AtomFromErrno(PosixErrno::ErrnoFromRes(res)))));
  }
  return {};
}

// ---- the prefix map ----

ROPE Text(PATH p) { return p != nullptr ? PFS::RopeFromPath(p) : R(""); }

PATH GetPath(IO::STREAM s, BOOL *bad) {
  Tok t = GetToken(s, bad);
  if (t.value == nullptr || Rope::Size(t.value) == 0) return nullptr;
  return PFS::PathFromRope(t.value);
}

CommandResult PrefixMapAddCommand(CommanderHandle cmd) {
  BOOL check = false, translate = false, bad = false;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  PATH prefix = nullptr;
  for (;;) {
    Tok t = GetToken(s, &bad);
    if (bad) return Failed(R("Mismatched quotes"));
    if (t.value == nullptr) break;
    if (Rope::Size(t.value) > 0 && Rope::Fetch(t.value, 0) == '-') {
      for (INT i = 1, n = Rope::Size(t.value); i < n; i++) {
        CHAR c = Rope::Fetch(t.value, i);
        if ((c | 0x20) == 'c') check = true;
        else if ((c | 0x20) == 't') translate = true;
        else {
          IO::PutF1(cmd->out, R("Unknown switch %g; quitting\n"), IO::character(c));
          return {};
        }
      }
      continue;
    }
    prefix = PFS::PathFromRope(t.value);
    break;
  }
  if (prefix == nullptr) {
    IO::PutF1(cmd->out, R("%g \n"), IO::rope(cmd->procData->doc));
    return {};
  }
  PATH translation = GetPath(s, &bad);
  if (bad) return Failed(R("Mismatched quotes"));
  if (translation == nullptr) {
    PFSPrefixMap::Delete(prefix);
    return {};
  }
  if (translate) translation = PFSPrefixMap::Translate(translation);
  if (check) {
    PATH old = PFSPrefixMap::Lookup(prefix);
    if (old != nullptr && PFSNames::Compare(old, translation) != PFSNames::Comparison::equal)
      IO::PutF1(cmd->out, R("Redefining previous translation (%g)\n"), IO::rope(Text(old)));
  }
  PFSPrefixMap::Insert(prefix, translation);
  return {};
}

CommandResult PrefixMapPrintCommand(CommanderHandle cmd) {
  BOOL bad = false;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  PATH prefix = GetPath(s, &bad);
  if (bad) return Failed(R("Mismatched quotes"));
  if (prefix != nullptr) {
    IO::PutF(cmd->out, R("\t%g\t\t%g\n"), IO::rope(Text(prefix)), IO::rope(Text(PFSPrefixMap::Lookup(prefix))));
    return {};
  }
  for (PFSPrefixMap::PrefixMap *m = PFSPrefixMap::GetMap(); m != nullptr; m = m->rest)
    IO::PutF(cmd->out, R("\t%g\t\t%g\n"), IO::rope(Text(m->prefix)), IO::rope(Text(m->translation)));
  return {};
}

CommandResult PrefixMapTranslateCommand(CommanderHandle cmd) {
  BOOL bad = false;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  PATH p = GetPath(s, &bad);
  if (bad) return Failed(R("Mismatched quotes"));
  if (p == nullptr) {
    IO::PutF1(cmd->out, R("%g\n"), IO::rope(cmd->procData->doc));
    return {};
  }
  IO::PutF(cmd->out, R("\t%g\t\t%g\n"), IO::rope(Text(p)), IO::rope(Text(PFSPrefixMap::Translate(p))));
  return {};
}

// PFSPATH takes a number as the address of a PATH object.  This module hands
// out no PATH addresses, so no number names one: memory is never read
// through a number typed by the user.
CommandResult NameCommand(CommanderHandle cmd) {
  BOOL bad = false;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  Tok t = GetToken(s, &bad);
  if (bad) return Failed(R("Mismatched quotes"));
  if (t.value == nullptr || ZM::Catches(Convert::Error, [&] { (void)Convert::CardFromRope(t.value, 10); }))
    return Failed(R("conversion error"));
  return Failed(R("narrow failed"));
}

void Reg(const char *name, Commander::CommandProc proc, REF clientData, const char *doc) {
  Commander::Register(R(name), proc, R(doc), clientData, true);
}

void Start() {
  uxRoot = PFS::PathFromRope(R("-ux:/"));
  const char *del = "{switch | pattern}*\nDeletes files matching pattern.\n  -x\texact level match";
  Reg("Delete", ZM::ProcOf<&DeleteCommand>(), nullptr, del);
  Reg("Del", ZM::ProcOf<&DeleteCommand>(), nullptr, del);
  Reg("PFSPATH", ZM::ProcOf<&NameCommand>(), nullptr, "PFSName <positive decimal address> -- ");
  const char *pma =
      "{-c|t} <prefix> <translation>\nAdds a prefix map translation; omit <translation> to remove; -c means check "
      "if redefining and print out prev; -t means translate translation first.";
  Reg("PrefixMapAdd", ZM::ProcOf<&PrefixMapAddCommand>(), nullptr, pma);
  Reg("PMA", ZM::ProcOf<&PrefixMapAddCommand>(), nullptr, pma);
  const char *pmp = "<prefix>\nPrints a prefix map translation; omit <prefix> to print them all.";
  Reg("PrefixMapPrint", ZM::ProcOf<&PrefixMapPrintCommand>(), nullptr, pmp);
  Reg("PMP", ZM::ProcOf<&PrefixMapPrintCommand>(), nullptr, pmp);
  const char *pmt = "<path>\nTranslates <path> through the prefix map and prints the result.";
  Reg("PrefixMapTranslate", ZM::ProcOf<&PrefixMapTranslateCommand>(), nullptr, pmt);
  Reg("PMT", ZM::ProcOf<&PrefixMapTranslateCommand>(), nullptr, pmt);
  Reg("Copy", ZM::ProcOf<&CopyAndRename>(), A("Copy"),
      "newFile _ oldFile  |  directory _ {pattern}*\nCopies a file or files.\n  -c\tforce copy\n  -r\tretain "
      "structure\n  -u\tupdate only\n  -x\texact level match");
  Reg("Rename", ZM::ProcOf<&CopyAndRename>(), nullptr,
      "newFile _ oldFile  |  directory _ {pattern}*\nRenames a file or files.\n  -r\tretain structure\n  -u\tupdate "
      "only\n  -x\texact level match");
  Reg("Retrieve", ZM::ProcOf<&CopyAndRename>(), A("Retrieve"),
      "newFile _ oldFile  |  directory _ {pattern}*\nUses retrieve to copy a file or files (necessary for large "
      "quern files).\n  -r\tretain structure\n  -u\tupdate only\n  -x\texact level match");
  Reg("MkDir", ZM::ProcOf<&DirCommand>(), A("mk"),
      "dir*\nMakes a Unix directory or directories.\n  -q\tdon't complain if directory already exists");
  Reg("RmDir", ZM::ProcOf<&DirCommand>(), A("rm"), "Remove a Unix directory");
}

}  // namespace

extern "C" void ZM_install_PFSCommandsImpl() { ZM::DeclareProgram("PFSCommandsImpl", {}); }
extern "C" void ZM_run_PFSCommandsImpl() { Start(); }
