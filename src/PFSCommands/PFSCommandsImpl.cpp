// The shell's commands on files of the file system: copying, renaming and
// retrieving files singly or by pattern, deleting by pattern, making and
// removing host directories, the prefix-map commands and PFSPATH.

#include "CommanderOps.h"
#include "Convert.h"
#include "ConvertExtras.h"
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
// A failure carries the Failure mark and a message; commands that succeed answer a null mark
// instead, with or without a message.
CommandResult Failed(ROPE msg) { return {Commander::Failure(), msg}; }

constexpr INT kDirectoryMode = 16893;  // octal 40775
// The root that translated names must lie under for MkDir and RmDir. Start sets it before it
// registers the commands.
PATH uxRoot;

// ---- tokens ----

struct Tok {
  // value is the text to use; literal is the token as first scanned. For a quoted argument literal
  // is just the quote character, so a test for a leading '-' on literal lets a quoted name begin
  // with a dash. A null value marks the end of the line.
  ROPE value, literal;
};

// Commas separate like blanks, so a,b gives two tokens. The quote is a token of its own, which is
// how GetToken notices the start of a quoted argument.
IO::CharClass Break(CHAR c) {
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') return IO::CharClass::sepr;
  if (c == '"') return IO::CharClass::break_;
  return IO::CharClass::other;
}

// The next token; bad quoting ends the command with "Mismatched quotes"
// (bad set).
Tok GetToken(IO::STREAM s, BOOL *bad) {
  // End of line and bad quoting both answer a null value, so callers must test bad before they
  // take null for the end.
  IO::TokenRopeResult t{};
  if (ZM::Catches(IO::EndOfStream, [&] { t = IO::GetTokenRope(s, &Break); })) return {nullptr, nullptr};
  if (t.token != nullptr && Rope::Size(t.token) == 1 && Rope::Fetch(t.token, 0) == '"') {
    // The quote goes back into the stream so that GetRefAny can read the complete quoted literal,
    // escapes included. A result that is not a rope counts as bad quoting.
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

// Atoms are unique per name, so comparing the pointers is enough.
BOOL NotFound(const PFS::ErrorDesc *e) { return e->code == A("unknownFile"); }
ROPE PFSErrorMsg(const PFS::ErrorDesc *e) {
  return NotFound(e) ? R("  -- not found!\n") : Rope::Cat(R(" -- PFS.Error: "), e->explanation, R("\n"));
}
// Without the trailing newline of PFSErrorMsg: the callers print this text within a line about one
// file and end that line themselves.
ROPE PFSErrorMsg1(const PFS::ErrorDesc *e) {
  return NotFound(e) ? R("  -- not found!") : Rope::Concat(R("\n  -- PFS.Error: "), e->explanation);
}

// Runs body; a PFS.Error of any group but bug is handed to onError (its
// description) and abandons body.  Answers TRUE when body completed.
template <class Body, class OnError>
BOOL CatchPFS(Body body, OnError onError) {
  // The description is copied here inside the handler, and onError runs after the unwinding, so it
  // may print or fail on its own. Calls nest: an error caught by an inner call does not reach the
  // outer one.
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

// One procedure serves three commands, told apart by the client data set at registration; Rename
// is registered with none and falls to the last case. The line is parsed completely before the
// first file is touched, so a bad switch or quote leaves the files as they were.
CommandResult CopyAndRename(CommanderHandle cmd) {
  Kind kind = cmd->procData->clientData == A("Copy")       ? Kind::copy
              : cmd->procData->clientData == A("Retrieve") ? Kind::retrieve
                                                           : Kind::rename;
  // force starts out true, so plain Copy really copies, and only -~c selects attaching.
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
      // A tilde reverses the sense of the next letter only, because sense is set back to true
      // after each letter while the tilde's continue skips that reset. In -~cr, force becomes
      // false and retain true.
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
    // The arrow counts only directly after the first name; elsewhere the same character is taken
    // as a name, and so is a quoted one, whose literal is the quote. The cast matters because a
    // signed CHAR would never equal 0xAC.
    if (count == 1 && (Is(t.literal, "_") || (Rope::Size(t.literal) == 1 &&
                                               static_cast<unsigned char>(Rope::Fetch(t.literal, 0)) == 0xAC))) {
      arrow = true;
      continue;
    }
    *link = List::Cons(t.value, nullptr);
    // link points at the rest field to fill next, which keeps the names in the order typed without
    // a later reversal.
    link = &(*link)->rest;
    count++;
  }
  ROPE message = nullptr;
  // Handles one file and prints one line for it. File system errors do not leave it; they are put
  // in message, which the loops below test to decide whether to go on.
  auto handle = [&](PATH from, PATH to) {
    Process::CheckForAbort();
    IO::PutF(cmd->out, R("  %g _ %g"), IO::rope(PFS::RopeFromPath(to)), IO::rope(PFS::RopeFromPath(from)));
    CatchPFS(
        [&] {
          if (update) {
            PFS::UniqueID a = PFS::FileInfo(from).uniqueID, b = PFS::nullUniqueID;
            // A destination that cannot be looked up leaves b null, and the transfer goes ahead.
            // An error on the source is not caught here and ends this file through the outer
            // handler.
            CatchPFS([&] { b = PFS::FileInfo(to).uniqueID; }, [](const PFS::ErrorDesc *) {});
            if (!PFS::IsNull(b) && a == b) {
              IO::PutRope(cmd->out, R("\n  -- not copied, create dates match"));
              return;
            }
          }
          if (kind == Kind::copy && force) {
            PFS::Copy(from, to);
          } else if (kind == Kind::copy) {
            // With -~c the destination is attached to the source instead of receiving a copy of
            // the bytes.
            PFS::Attach(to, from, false, PFS::nullUniqueID, true);
          } else if (kind == Kind::retrieve) {
            // The new file is created with the source's unique ID, so a later run with -u finds
            // the two equal and skips it. Retrieve obtains its output stream from the procedure,
            // which hands back the one opened above.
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
      // The count is tested first, since names->rest is null when nothing follows the arrow. A
      // destination that is a plain file allows exactly one source, and neither may hold a star.
      if (count != 2 || HasStar(static_cast<ROPE>(names->first)) || HasStar(static_cast<ROPE>(names->rest->first)))
        return Failed(R("Bad syntax for copying a file"));
      handle(PFS::PathFromRope(static_cast<ROPE>(names->rest->first)), dest);
      return message != nullptr ? Failed(message) : CommandResult{};
    }
    sources = names->rest;
  } else {
    // Without an arrow every name is a source and the working directory is the destination.
    dest = PFS::GetWDir();
  }
  for (List::LIST l = sources; l != nullptr; l = l->rest) {
    ROPE name = static_cast<ROPE>(l->first);
    PATH path = PFS::PathFromRope(name);
    if (PFSNames::IsADirectory(path)) return Failed(Rope::Concat(R("Cannot copy a directory: "), name));
    if (!HasStar(name)) {
      // The copy takes just the last component and drops its version, leaving the version of the
      // new file to the destination.
      PATH last = PFSNames::StripVersionNumber(
          PFSNames::SubName(path, PFSNames::ComponentCount(path) - 1, 1, false, false));
      handle(path, PFSNames::Cat(dest, last));
      if (message != nullptr) return Failed(message);
      continue;
    }
    // A pattern without a version means the highest one; otherwise older versions would be matched
    // too and end up under the same stripped name.
    if (PFSNames::ShortName(path).version.kind == PFSNames::VersionKind::none)
      path = PFSNames::SetVersionNumber(path, {PFSNames::VersionKind::highest, 0});
    // The pattern must be absolute before its components are counted, because level and fixed are
    // applied to the full names that the enumeration delivers.
    path = PFS::AbsoluteName(path, PFS::GetWDir());
    INT level = PFSNames::ComponentCount(path);
    INT fixed = 0;
    // Counts the leading components without a star. For the components a, b*, c.x fixed is 1, so a
    // found a/b1/c.x goes to b1/c.x under the destination with -r, and to c.x without it.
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
            // Answering false ends the enumeration once handle has recorded a failure.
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
  // Unlike Copy, this command works through the line as it reads it: a switch applies to the
  // patterns after it, and files named before a quoting error have already been handled when the
  // command fails.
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
        // Letters other than x are passed over without an error; they still use up a preceding
        // tilde.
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
          // Without a version the lowest one is meant, where copying takes the highest: deleting a
          // bare name removes the oldest version and keeps newer ones.
          if (PFSNames::ShortName(name).version.kind == PFSNames::VersionKind::none)
            name = PFSNames::SetVersionNumber(name, {PFSNames::VersionKind::lowest, 0});
          // Errors are caught per file, so one file that cannot be deleted does not stop the rest
          // of the pattern.
          auto deleteIt = [&](PATH n) {
            Process::CheckForAbort();
            // With -x, names deeper or shallower than the pattern are skipped, since a star may
            // match across directory levels.
            if (exact && PFSNames::ComponentCount(n) != level) return;
            CatchPFS(
                [&] {
                  // The confirmation procedure agrees to each deletion and uses the call to print
                  // the full name that is about to go.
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
  // The argument is made absolute and sent through the prefix map, and the result must lie in the
  // Unix view. The host name is the text after the first colon: -ux:/tmp/x has it at 3 and gives
  // /tmp/x.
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
  // The same procedure serves both commands; the client data mk selects making, and RmDir is the
  // other case.
  BOOL mk = cmd->procData->clientData == A("mk"), quiet = false;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    if (Is(a, "-q")) {
      // Applies to the directories that follow it on the line and has an effect for MkDir alone; a
      // failing RmDir is reported either way.
      quiet = true;
      continue;
    }
    ROPE host = UnixName(a);
    UXStrings::CString c = UXStrings::Create(host);
    INT res = mk ? PosixSysCalls::MkDir(c, kDirectoryMode) : PosixSysCalls::RmDir(c);
    // The first reported failure ends the command, and directories made or removed before it stay
    // that way.
    if (res < 0 && (!mk || !quiet))
      CommanderOps::Fail(IO::PutFR(R(mk ? "MkDir[\"%g\"] failed (errno=%g)" : "RmDir[\"%g\"] failed (errno=%g)"),
                                   IO::rope(host),
                                   IO::atom(PosixErrno::AtomFromErrno(PosixErrno::ErrnoFromRes(res)))));
  }
  return {};
}

// ---- the prefix map ----

ROPE Text(PATH p) { return p != nullptr ? PFS::RopeFromPath(p) : R(""); }

// Null stands for a missing token, an empty one and bad quoting alike, so callers look at bad
// first.
PATH GetPath(IO::STREAM s, BOOL *bad) {
  Tok t = GetToken(s, bad);
  if (t.value == nullptr || Rope::Size(t.value) == 0) return nullptr;
  return PFS::PathFromRope(t.value);
}

CommandResult PrefixMapAddCommand(CommanderHandle cmd) {
  BOOL check = false, translate = false, bad = false;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  PATH prefix = nullptr;
  // Switches must come before the prefix: the loop stops at the first other token, and the
  // translation is read separately afterwards.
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
  // A prefix alone means removal, so leaving out the translation deletes the entry.
  if (translation == nullptr) {
    PFSPrefixMap::Delete(prefix);
    return {};
  }
  // With -t the map as it stands now is applied before storing. If /x leads to /home/x, then
  // adding /y with /x/src stores /home/x/src, and later changes to /x do not affect /y.
  if (translate) translation = PFSPrefixMap::Translate(translation);
  if (check) {
    // The check only reports a differing old translation; the new one is inserted in either case.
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
    // Lookup may find nothing, and Text turns the null into a blank column.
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
  // The missing token is tested first, so the conversion gets a real rope. The converted number is
  // dropped; the conversion serves to choose between the two error messages.
  if (t.value == nullptr || ZM::Catches(Convert::Error, [&] { (void)Convert::CardFromRope(t.value, 10); }))
    return Failed(R("conversion error"));
  return Failed(R("narrow failed"));
}

// ---- List, LS, ListH, LSH ----

struct FileItem {
  // With -p the name is replaced by the file's directory before the item is queued.
  PATH name;
  PATH attachedTo;
  BasicTime::GMT created;  // 2147483647: unknown
  int64_t bytes;           // -1: unknown
  INT fileType;
  static constexpr const char *kTypeString = "PFSCommands.FileItem";
};

// The keys form two opposed pairs, by date and by size; at most one of each pair is in use at a
// time.
enum SortKey : INT { kNone = 0, kMoreRecent, kLessRecent, kLarger, kSmaller };

// The state of one listing command. Switches and the two totals carry over from pattern to
// pattern, while lag, lagCount and level belong to the pattern being listed.
struct Lister {
  CommanderHandle cmd;
  BOOL attachments = false, brief = false, full = false, gmt = false, highest = false, narrow = false,
       oneLine = false, prefixes = false, types = false, unattached = false, exact = false, zero = false;
  // The second key is set only when the first one is, which lets Sorting test just the first.
  INT keys[2] = {kNone, kNone};  // the primary key first
  INT files = 0;
  int64_t total = 0;
  // The directory last announced, with its number of components in lagCount; names below it are
  // printed without that many leading components.
  PATH lag = nullptr;
  INT lagCount = 0;
  INT level = 0;

  // Removes both directions of one ordering and moves a remaining key to the front. Removing the
  // date keys from date, size leaves size, none.
  void RemKeys(INT a, INT b) {
    for (INT &k : keys)
      if (k == a || k == b) k = kNone;
    if (keys[0] == kNone) {
      keys[0] = keys[1];
      keys[1] = kNone;
    }
  }
  // Relies on a free slot: callers first remove the pair the new key belongs to, so at most one
  // key of the other pair is left. With -dsd the date key therefore ends up second, after size.
  void AddKey(INT k) {
    if (keys[0] == kNone) keys[0] = k;
    else keys[1] = k;
  }
  BOOL Sorting() const { return keys[0] != kNone; }

  // Answers true when the name lies in another directory than the one before, and remembers the
  // new one. A name without a parent counts as a change.
  BOOL SetLag(PATH name) {
    PATH p = name != nullptr ? PFSNames::Parent(name) : nullptr;
    if (lag != nullptr && p != nullptr && PFSNames::Compare(lag, p) == PFSNames::Comparison::equal) return false;
    lag = p;
    lagCount = p != nullptr ? PFSNames::ComponentCount(p) : 0;
    return true;
  }

  void Print(FileItem *f) {
    Process::CheckForAbort();
    IO::STREAM out = cmd->out;
    CHAR end = oneLine ? ' ' : '\n';
    ROPE name;
    if (!full && !prefixes) {
      // A directory is printed as a heading when it differs from the previous file's, and the name
      // is then cut to what lies below it. For a/b/c.x lagCount is 2 and c.x is printed.
      if (SetLag(f->name)) {
        IO::PutRope(out, PFS::RopeFromPath(lag));
        IO::PutChar(out, end);
      }
      name = PFS::RopeFromPath(PFSNames::SubName(f->name, lagCount, Rope::MaxLen, false, false));
      if (!oneLine) IO::PutRope(out, R("  "));
    } else {
      name = PFS::RopeFromPath(f->name);
    }
    if (prefixes || brief) {
      IO::PutRope(out, name);
      IO::PutChar(out, end);
      return;
    }
    IO::PutF(out, R(narrow ? "%g\n%12g  " : "%-24g %6g "), IO::rope(name), IO::dint(f->bytes));
    IO::PutRope(out, f->created == 2147483647 ? R("??") : ConvertExtras::RopeFromFileDate(f->created, gmt));
    if (types) {
      if (f->fileType == 0) IO::PutRope(out, R(" tUnspec"));
      else if (f->fileType == 1) IO::PutRope(out, R(" tDir"));
      else if (f->fileType == 2) IO::PutRope(out, R(" tText"));
      else IO::PutF1(out, R(" t%g"), IO::int_(f->fileType));
    }
    if (attachments && f->attachedTo != nullptr)
      IO::PutF(out, R("%g=> %g"), IO::rope(R(oneLine ? " " : "\n  ")), IO::rope(PFS::RopeFromPath(f->attachedTo)));
    IO::PutChar(out, end);
  }

  // less means printed earlier. A tie on the first key goes to the second and then to the name,
  // and an unset key falls through the default case.
  Rope::Comparison Order(FileItem *x, FileItem *y) const {
    for (INT k : keys) {
      switch (k) {
        case kMoreRecent:
          // Period runs from the first time to the second, so a negative result means x is the
          // newer one: times 200 and 100 give -100, and x comes first.
          if (x->created != y->created) return BasicTime::Period(x->created, y->created) < 0 ? Rope::Comparison::less : Rope::Comparison::greater;
          break;
        case kLessRecent:
          if (x->created != y->created) return BasicTime::Period(x->created, y->created) > 0 ? Rope::Comparison::less : Rope::Comparison::greater;
          break;
        case kLarger:
          if (x->bytes != y->bytes) return x->bytes > y->bytes ? Rope::Comparison::less : Rope::Comparison::greater;
          break;
        case kSmaller:
          if (x->bytes != y->bytes) return x->bytes < y->bytes ? Rope::Comparison::less : Rope::Comparison::greater;
          break;
        default:
          break;
      }
    }
    PFSNames::Comparison c = PFSNames::Compare(x->name, y->name, false);
    return c == PFSNames::Comparison::less ? Rope::Comparison::less
           : c == PFSNames::Comparison::greater ? Rope::Comparison::greater
                                                : Rope::Comparison::equal;
  }

  // Receives each file the enumeration finds and either prints it at once or queues it for
  // sorting. The filters come before the counting, so the closing totals cover just the files that
  // pass.
  void Each(List::LIST *queue, PATH name, PATH attachedTo, PFS::UniqueID uid, int64_t bytes, INT type) {
    Process::CheckForAbort();
    if (exact && PFSNames::ComponentCount(name) != level) return;
    auto *f = ZM::New<FileItem>();
    *f = {name, attachedTo, uid.egmt, bytes, type};
    if (zero && bytes > 0) return;
    if (unattached && attachedTo != nullptr) return;
    files++;
    // An unknown size is -1 and must not reduce the total.
    if (bytes > 0) total += bytes;
    if (prefixes) {
      // Consecutive files of one directory are queued once. The files were counted above, so -p
      // reports a number of files, not of directories.
      if (!SetLag(name)) return;
      f->name = lag;
      *queue = List::Cons(f, *queue);
    } else if (Sorting()) {
      *queue = List::Cons(f, *queue);
    } else {
      Print(f);
    }
  }

  void Pattern(PATH pattern) {
    if (highest) pattern = PFSNames::SetVersionNumber(pattern, {PFSNames::VersionKind::highest, 0});
    // The level can be compared only between absolute names, so the pattern is completed before
    // its components are counted.
    if (exact) {
      pattern = PFS::AbsoluteName(pattern, nullptr);
      level = PFSNames::ComponentCount(pattern);
    }
    List::LIST queue = nullptr;
    lag = nullptr;
    lagCount = 0;
    // For -p names are enough, and no file information is fetched; for -x the information is
    // looked up name by name.
    if (prefixes || exact) {
      PFS::EnumerateForNames(pattern, [&](PATH name) -> BOOL {
        if (prefixes) {
          Each(&queue, name, nullptr, PFS::nullUniqueID, -1, 0);
        } else {
          PFS::FileInfoRecord i = PFS::FileInfo(name);
          Each(&queue, name, i.attachedTo, i.uniqueID, i.bytes, i.fileType);
        }
        return true;
      });
    } else {
      PFS::EnumerateForInfo(pattern, [&](PATH name, PATH attachedTo, PFS::UniqueID uid, int64_t bytes,
                                         PFS::Mutability, INT type) -> BOOL {
        Each(&queue, name, attachedTo, uid, bytes, type);
        return true;
      });
    }
    // Each may have moved lag while queuing, so it is cleared for Print to announce the first
    // directory again.
    lag = nullptr;
    lagCount = 0;
    // Nothing matched, or the files were printed as they arrived.
    if (queue == nullptr) return;
    INT saved[2] = {keys[0], keys[1]};
    // Directory items carry no usable date or size, so they are ordered by name alone. The keys
    // are restored below because the next pattern still needs them.
    if (prefixes) keys[0] = keys[1] = kNone;
    queue = List::Sort(queue, [&](REF a, REF b) { return Order(static_cast<FileItem *>(a), static_cast<FileItem *>(b)); });
    keys[0] = saved[0];
    keys[1] = saved[1];
    FileItem *previous = nullptr;
    for (List::LIST l = queue; l != nullptr; l = l->rest) {
      auto *f = static_cast<FileItem *>(l->first);
      // Each drops repeats that follow one another; sorting brings the remaining ones together.
      // Directories queued as a, b, a become a, a, b, and the second a is skipped here.
      if (prefixes && previous != nullptr &&
          PFSNames::Compare(previous->name, f->name) == PFSNames::Comparison::equal)
        continue;
      Print(f);
      previous = f;
    }
  }
};

CommandResult ListCommand(CommanderHandle cmd) {
  Lister ls;
  ls.cmd = cmd;
  // Only a starting value: -~h turns it off for LSH and ListH.
  ls.highest = cmd->procData->clientData == A("Highest");
  BOOL bad = false, any = false;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  // A name that cannot be parsed answers false and ends the command, its message having been
  // printed already. An error while listing is printed too, but the command goes on to the next
  // pattern.
  auto listOne = [&](ROPE text) -> BOOL {
    PATH p = nullptr;
    ROPE why = nullptr;
    if (!CatchPFS([&] { p = PFS::PathFromRope(text); }, [&](const PFS::ErrorDesc *e) { why = e->explanation; })) {
      IO::PutRope(cmd->err, Rope::Cat(R("  -- "), why, R("\n")));
      return false;
    }
    any = true;
    CatchPFS([&] { ls.Pattern(p); },
             [&](const PFS::ErrorDesc *e) { IO::PutRope(cmd->err, Rope::Cat(R("  -- "), e->explanation, R("\n\n"))); });
    return true;
  };
  for (;;) {
    Tok t = GetToken(s, &bad);
    if (bad) return Failed(R("Mismatched quotes"));
    if (t.value == nullptr) break;
    if (Rope::Size(t.value) == 0) continue;
    if (Rope::Size(t.literal) > 0 && Rope::Fetch(t.literal, 0) == '-') {
      // Both start anew with each switch token, so the direction has to stand before its sort
      // letter in the same token: -<s sorts by increasing size, while -s< leaves it decreasing.
      BOOL sense = true, decreasing = true;
      for (INT i = 1, n = Rope::Size(t.literal); i < n; i++) {
        CHAR c = Rope::Fetch(t.literal, i);
        if (c == '~') {
          sense = !sense;
          continue;
        }
        switch (c == '>' || c == '<' ? c : (c | 0x20)) {
          case 'a': ls.attachments = sense; break;
          case 'b': ls.brief = sense; break;
          case 'd':
            // Removing comes first even when the sense is reversed, so -~d cancels a date sort
            // given earlier.
            ls.RemKeys(kMoreRecent, kLessRecent);
            if (sense) ls.AddKey(decreasing ? kMoreRecent : kLessRecent);
            break;
          case 'f': ls.full = sense; break;
          case 'g': ls.gmt = sense; break;
          case 'h': ls.highest = sense; break;
          // Accepted without effect.
          case 'k': case 'r': break;
          case 'n': ls.narrow = sense; break;
          case 'o': ls.oneLine = sense; break;
          case 'p': ls.prefixes = sense; break;
          case 's':
            ls.RemKeys(kLarger, kSmaller);
            if (sense) ls.AddKey(decreasing ? kLarger : kSmaller);
            break;
          case 't': ls.types = sense; break;
          case 'u': ls.unattached = sense; break;
          case 'x': ls.exact = sense; break;
          case 'z': ls.zero = sense; break;
          case '>': decreasing = true; break;
          case '<': decreasing = false; break;
          default:
            return Failed(Rope::Cat(R("Unknown switch: "), Rope::Substr(t.literal, 0, i), R(" "),
                                    Rope::Substr(t.literal, i)));
        }
        sense = true;
      }
      continue;
    }
    if (!listOne(t.value)) return Failed(nullptr);
  }
  // With no pattern on the line everything matching a lone star is listed, under the switches
  // given.
  if (!any && !listOne(R("*"))) return Failed(nullptr);
  if (ls.oneLine) IO::PutChar(cmd->out, '\n');
  if (ls.files == 0) return {};
  IO::STREAM m = IO::ROS();
  IO::PutF1(m, R("-- %g files"), IO::int_(ls.files));
  if (ls.total > 0) IO::PutF1(m, R(", %g total bytes"), IO::dint(ls.total));
  IO::PutChar(m, '\n');
  // The summary is returned as the command's message instead of being written to its output.
  return {nullptr, IO::RopeFromROS(m)};
}

void Reg(const char *name, Commander::CommandProc proc, REF clientData, const char *doc) {
  Commander::Register(R(name), proc, R(doc), clientData, true);
}

// Registers the commands. Names sharing a procedure differ by their client data, so these atoms
// must match the ones the procedures compare with.
void Start() {
  uxRoot = PFS::PathFromRope(R("-ux:/"));
  const char *del = "{switch | pattern}*\nDeletes files matching pattern.\n  -x\texact level match";
  Reg("Delete", ZM::ProcOf<&DeleteCommand>(), nullptr, del);
  Reg("Del", ZM::ProcOf<&DeleteCommand>(), nullptr, del);
  const char *list =
      "{switch | pattern}*\nLists files matching pattern.\n  -a\tprint attachments\n  -b\tbrief format\n  -d\tdate "
      "sort\n  -f\tfull name print\n  -g\tGMT dates\n  -h\thighest version\n  -k\tkeep print\n  -n\tnarrow "
      "print\n  -o\tone line\n  -p\tprefixes only\n  -s\tsize sort\n  -t\tfile type print\n  -x\texact level "
      "match\n  -u\tunattached files only\n  -z\t0-length files only\n  ->\tsort decreasing\n  -<\tsort "
      "increasing";
  Reg("LS", ZM::ProcOf<&ListCommand>(), nullptr, list);
  Reg("LSH", ZM::ProcOf<&ListCommand>(), A("Highest"), list);
  Reg("List", ZM::ProcOf<&ListCommand>(), nullptr, list);
  Reg("ListH", ZM::ProcOf<&ListCommand>(), A("Highest"), list);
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
// Until this has run, the commands are not registered and uxRoot is null.
extern "C" void ZM_run_PFSCommandsImpl() { Start(); }
