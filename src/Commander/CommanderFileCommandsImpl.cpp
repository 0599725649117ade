// The shell and the file system: command search rules, the resolution of
// unknown command names (registration files, prefixes, command files),
// Source, RedirectIO and "|", and the working-directory and file commands.

#include "CommanderBasicCommands.h"
#include "CommanderOpsPrivate.h"
#include "Convert.h"
#include "IOClasses.h"
#include "PFS.h"
#include "Process.h"
#include "ProcessProps.h"
#include "RefTab.h"
#include "RopeList.h"
#include "SymTab.h"
#include "SystemNames.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using CommanderBasicCommands::Doc;
using CommanderBasicCommands::Failed;
using CommanderBasicCommands::Is;
using CommanderBasicCommands::R;
using PATH = PFSNames::PATH;
using namespace CommanderOps;

// Held only by ChangeSearchRules while it compares and replaces searchRules. Readers take the
// pointer without the lock, which works because a new rule list is built from fresh cells and
// installed whole.
ZM::MonitorLock rulesLock;
REF searchRules;  // NIL, or a LIST OF ROPE of absolute directories ending in "/"
// Flattened lists by the rule value they came from, so that repeated lookups do not parse the same
// directories again. Start creates the table, and Flatten needs it for any value but null.
RefTab::Ref memo;

// Runs body; a PFS.Error becomes a command error with its explanation.
template <class F>
void PFSGuard(F body) {
  ROPE why = nullptr;
  // The handler only records the explanation and unwinds. Fail is called after Catch has returned,
  // so body's cleanups have already run when the command error is raised. Errors other than
  // PFS::Error pass through untouched.
  if (ZM::Catch(body,
                [&](const ZM::Raised &r) {
                  if (auto *a = r.ArgsOf(PFS::Error)) {
                    why = a->explanation;
                    return ZM::UnwindWith(0);
                  }
                  return ZM::Reject();
                })
          .Unwound())
    Fail(why);
}

// ---- search rules ----

BOOL ChangeSearchRules(REF old, REF value) {
  // Compare-and-swap: value goes in only if searchRules is still the list the caller started from.
  // False means that another change came first and the caller must build its value again from the
  // current rules.
  ZM::MonitorGuard g(rulesLock);
  if (searchRules != old) return false;
  searchRules = value;
  return true;
}

// Removes each path equal to p without changing a cell of l. The longest tail without a match is
// shared, and cells before a removed one are copied. Sharing matters because memo keeps these
// lists and hands them out again.
List::LIST RemPath(PATH p, List::LIST l) {
  if (l == nullptr) return nullptr;
  List::LIST rest = RemPath(p, l->rest);
  if (PFSNames::Compare(p, static_cast<PATH>(l->first), false) == PFSNames::Comparison::equal) return rest;
  return rest == l->rest ? l : List::Cons(l->first, rest);
}

// Joins two lists, the earliest occurrence of a path winning. Merging [A, B] with [B, A, C] first
// gives [B, A, C] for the tail, then removes A from that and puts it in front: [A, B, C]. The
// order is the search order, so it has to be kept.
List::LIST MergePaths(List::LIST a, List::LIST b) {
  if (a == nullptr) return b;
  return List::Cons(a->first, RemPath(static_cast<PATH>(a->first), MergePaths(a->rest, b)));
}

// Turns a rule value into a list of absolute paths: a rope gives one path, a list the merge of its
// flattened first and rest, and any other type an empty list. Each tail of a list gets its own
// memo entry, so rules added in front reuse the work done for the old ones.
List::LIST Flatten(REF v) {
  if (v == nullptr) return nullptr;
  RefTab::FetchResult f = RefTab::Fetch(memo, v);
  if (f.found) return static_cast<List::LIST>(f.val);
  // Bounds the table by dropping everything once it holds more than 50 entries. Entries are only a
  // cache, so the cost is a recomputation. The store below comes after the recursion, so this
  // value is kept even if a nested call erased the table.
  if (RefTab::GetSize(memo) > 50) RefTab::Erase(memo);
  List::LIST out = nullptr;
  if (Rope::IsRope(v)) {
    out = List::Cons(PFS::AbsoluteName(PFS::PathFromRope(static_cast<ROPE>(v)), nullptr), nullptr);
  } else if (ZM::IsType<List::Cell>(v)) {
    auto *c = static_cast<List::LIST>(v);
    out = MergePaths(Flatten(c->first), Flatten(c->rest));
  }
  RefTab::Store(memo, v, out);
  return out;
}

List::LIST GetSearchRules() { return Flatten(searchRules); }

// Serves both SetSearchRules and AddSearchRules, told apart by the client data. With no
// directories, Set installs an empty list and Add leaves the rules as they are.
CommandResult SetSearchRulesCommand(CommanderHandle cmd) {
  BOOL add = cmd->procData->clientData == A("Add");
  ArgumentVector v = Parse(cmd);
  // Retries until no other change came between reading the rules and installing the new ones. The
  // list is built afresh on each pass, because Add ties its last cell to the rules read in that
  // pass.
  for (;;) {
    REF current = searchRules;
    List::LIST list = nullptr, *link = &list;
    for (INT i = 1; i < v->size; i++) {
      ROPE d = v->elements[i];
      if (!Rope::Match(R("/*"), d, true)) Fail(R("Please use absolute directories"));
      // Keeps the rule that each entry ends in "/", so "/a/b" is stored as "/a/b/".
      if (!Rope::Match(R("*/"), d, true)) d = Rope::Concat(d, R("/"));
      *link = List::Cons(d, nullptr);
      link = &(*link)->rest;
      Process::CheckForAbort();
    }
    REF value = list;
    // Add puts the new directories in front of the current ones, so they are searched first. The
    // old cells become the tail of the new list and are not copied.
    if (add) {
      if (list == nullptr) value = current;
      else *link = static_cast<List::LIST>(current);
    }
    if (ChangeSearchRules(current, value)) return {};
  }
}

CommandResult PrintSearchRulesCommand(CommanderHandle cmd) {
  REF v = searchRules;
  if (v == nullptr) {
    IO::PutRope(cmd->out, R("( )"));
  } else if (Rope::IsRope(v)) {
    IO::PutRope(cmd->out, static_cast<ROPE>(v));
  } else if (ZM::IsType<List::Cell>(v)) {
    for (List::LIST l = static_cast<List::LIST>(v); l != nullptr; l = l->rest) {
      IO::PutRope(cmd->out, static_cast<ROPE>(l->first));
      IO::PutChar(cmd->out, ' ');
      Process::CheckForAbort();
    }
  } else {
    IO::PutRope(cmd->out, R("??"));
  }
  IO::PutChar(cmd->out, '\n');
  return {};
}

// ---- resolving command names ----

ROPE StreamName(IO::STREAM s) { return PFS::RopeFromPath(PFS::GetName(PFS::OpenFileFromStream(s)).fullFName); }

// The working directory, then the search rules.
List::LIST Directories() { return List::Cons(PFS::GetWDir(), GetSearchRules()); }

// Finds name.command in the first directory that has it, runs its lines as commands and insists
// that they registered name. Returns false only when no directory had an openable file. A file
// that was found but did not do its job raises a command error.
BOOL PreRegisterSimple(ROPE name, CommanderHandle cmd) {
  PATH file = PFS::PathFromRope(Rope::Concat(name, R(".command")));
  IO::STREAM s = nullptr;
  for (List::LIST d = Directories(); d != nullptr && s == nullptr; d = d->rest) {
    PFS::DoInWDir(static_cast<PATH>(d->first), [&] {
      // A PFS error in one directory counts as "not here", and s stays null so that the loop goes
      // on to the next. Any other error is passed on.
      ZM::Catch([&] { s = PFS::StreamOpen(file); },
                [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    });
  }
  if (s == nullptr) return false;
  // Closes with abort if the file's commands or the checks below unwind. The normal path dismisses
  // it first, so that the stream is not closed twice.
  ZM::Cleanup close([&] { IO::Close(s, true); });
  ROPE full = StreamName(s);
  BOOL failed = ReadEvalPrintLoop(CreateFromStreams(s, nullptr, nullptr, cmd));
  // Tested before the loop's own result, so a file that failed and also left the name unregistered
  // is reported for the missing registration. One that registered the name but had a failing
  // command is reported by the second message.
  if (Commander::Lookup(name) == nullptr) Fail(Rope::Concat(full, R(" failed to register command")));
  close.Dismiss();
  IO::Close(s);
  if (failed) Fail(Rope::Concat(full, R(" failed.")));
  return true;
}

// Runs the line stored as client data with the caller's arguments after it. For an abbreviation
// holding Source "/d/foo.cm" and the command line a b, the command executed is Source "/d/foo.cm"
// a b.
CommandResult AbbreviationCommand(CommanderHandle cmd) {
  return ExecuteCommand(cmd, Rope::Cat(static_cast<ROPE>(cmd->procData->clientData), R(" "), cmd->commandLine));
}

void RegisterAbbreviation(ROPE name, ROPE line) {
  // A name that is already registered keeps its registration; an abbreviation never replaces a
  // command.
  if (Commander::Lookup(name) != nullptr) return;
  Commander::Register(name, ZM::ProcOf<&AbbreviationCommand>(), Rope::Cat(R("(short for "), line, R(")")),
                      line, false);
}

// A file name as one double-quoted token, quotes and backslashes escaped, so
// that no character of the name can add commands to the line.
ROPE Quoted(ROPE name) {
  // For example, the name a"b becomes "a\"b", which Unquoted turns back into a"b.
  ROPE out = R("\"");
  for (INT i = 0, n = Rope::Size(name); i < n; i++) {
    CHAR c = Rope::Fetch(name, i);
    if (c == '"' || c == '\\') out = Rope::Concat(out, R("\\"));
    out = Rope::Concat(out, Rope::FromChar(c));
  }
  return Rope::Concat(out, R("\""));
}

// The name inside a token made by Quoted.
ROPE Unquoted(ROPE q) {
  INT n = Rope::Size(q);
  // A rope that does not begin with a quote is returned unchanged. Otherwise the first and last
  // characters are dropped, without checking that the last is a quote.
  if (n < 2 || Rope::Fetch(q, 0) != '"') return q;
  ROPE out = R("");
  for (INT i = 1; i < n - 1; i++) {
    CHAR c = Rope::Fetch(q, i);
    // A backslash gives way to the character after it. The bound keeps the closing quote from
    // being taken as that character, so a backslash just before it stays as it is.
    if (c == '\\' && i + 1 < n - 1) c = Rope::Fetch(q, ++i);
    out = Rope::Concat(out, Rope::FromChar(c));
  }
  return out;
}

// Cuts at the last dot: "a.b.cm" gives "a.b", and a name without a dot comes back whole.
ROPE GetBase(ROPE shortName) {
  INT n = Rope::Size(shortName);
  for (INT i = n - 1; i >= 0; i--)
    if (Rope::Fetch(shortName, i) == '.') return Rope::Substr(shortName, 0, i);
  return shortName;
}

// Makes sure a command exists for name, trying in turn an exact registration, name.command, a
// registered command that name is a prefix of, and a matching file in the directories. The result
// is the full name to use when a prefix was completed, and null when name itself is registered. No
// match, or more than one, is a command error.
ROPE PreRegister(ROPE name, CommanderHandle cmd) {
  ROPE result = nullptr;
  PFSGuard([&] {
    if (Commander::Lookup(name) != nullptr) return;
    if (PreRegisterSimple(name, cmd)) return;
    RopeList::LORA candidates = nullptr;
    ROPE pattern = Rope::Concat(name, R("*"));
    CommanderRegistry::EnumeratePattern(pattern, [&](ROPE key, Commander::CommandRegistration r) -> BOOL {
      // Abbreviations are left out, so a prefix is completed here only to commands registered in
      // another way. An abbreviation typed in full has already been found by the Lookup above.
      if (Rope::Match(pattern, key, false) && !(r->proc == ZM::ProcOf<&AbbreviationCommand>()))
        candidates = RopeList::Cons(candidates, key);
      return false;
    });
    if (candidates != nullptr) {
      // With several candidates this value is never returned, because the ambiguity check at the
      // end raises an error first.
      result = candidates->first;
    } else {
      PATH files = PFS::PathFromRope(Rope::Concat(name, R("*!H")));
      // Stops at the first directory with any match, so candidates from different directories
      // never mix and an earlier directory hides later ones. Within one directory every match
      // counts: Foo.command and Foo.cm together make "Fo" ambiguous.
      for (List::LIST d = Directories(); d != nullptr && candidates == nullptr; d = d->rest) {
        ROPE cmBase = nullptr;
        // A search directory that cannot be listed (not there, or a prefix
        // that no file system serves) is passed over like an empty one.
        PFS::DoInWDir(static_cast<PATH>(d->first), [&] {
          ZM::Catch([&] {
          PFS::EnumerateForNames(files, [&](PATH full) -> BOOL {
            PATH plain = PFSNames::StripVersionNumber(full);
            // The version is stripped first so that the name ends in its extension, as the
            // patterns below need.
            ROPE shortName = PFSNames::ShortNameRope(plain);
            if (Rope::Match(R("*.command"), shortName, false)) {
              candidates = RopeList::Cons(candidates, GetBase(shortName));
            } else if (Rope::Match(R("*.cm"), shortName, false)) {
              cmBase = GetBase(shortName);
              // A .cm candidate is kept as the whole Source line that will run it, with its full
              // path quoted, while a .command candidate is just a base name. cmBase holds the
              // command name that goes with the line.
              candidates = RopeList::Cons(candidates, Rope::Concat(R("Source "), Quoted(PFS::RopeFromPath(plain))));
            }
            return true;
          });
          }, [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
        });
        // Acts only on a single match, so cmBase, if set, belongs to that one candidate. Nothing
        // is registered and no file is run while the name is still ambiguous.
        if (candidates != nullptr && candidates->rest == nullptr) {
          if (cmBase != nullptr) {
            RegisterAbbreviation(cmBase, candidates->first);
            result = cmBase;
          } else if (PreRegisterSimple(candidates->first, cmd)) {
            result = candidates->first;
          }
        }
      }
    }
    if (candidates == nullptr) Fail(Rope::Concat(R("No .command or .cm file found for "), name));
    if (candidates->rest != nullptr) {
      candidates = RopeList::Sort(candidates, &RopeList::IgnoreCase);
      IO::PutRope(cmd->err, name);
      IO::PutRope(cmd->err, R(" ambiguous: "));
      for (RopeList::LORA l = candidates; l != nullptr; l = l->rest) {
        ROPE c = l->first;
        // Shows a .cm candidate as its plain file name: the 7 characters of "Source " are cut off,
        // then the quoting is undone.
        if (Rope::Match(R("Source *"), c, true)) c = Unquoted(Rope::Substr(c, 7));
        IO::PutChar(cmd->err, ' ');
        IO::PutRope(cmd->err, c);
      }
      IO::PutChar(cmd->err, '\n');
      Fail(R("Ambiguous command name"));
    }
  });
  return result;
}

CommandResult PreRegisterCommand(CommanderHandle cmd) {
  ROPE last = nullptr;
  INT n = 0;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    last = PreRegister(a, cmd);
    n++;
  }
  // A completed name is returned only for a single argument, since one result could not stand for
  // several names.
  return {n == 1 ? last : nullptr, nullptr};
}

// ---- Source, RedirectIO, "|" ----

CommandResult SourceCommand(CommanderHandle cmd) {
  ArgumentVector v = Parse(cmd);
  ROPE fileName = v->size > 1 ? v->elements[1] : nullptr;
  PATH path = nullptr;
  IO::STREAM s = nullptr;
  PFSGuard([&] {
    // The path is made absolute before the file's commands run, so the CommandFileDirectory given
    // to them does not depend on a directory change they make.
    path = PFS::AbsoluteName(PFS::PathFromRope(fileName), nullptr);
    s = PFS::StreamOpen(path);
  });
  ZM::Cleanup close([&] { IO::Close(s, true); });
  CommanderHandle nested = CreateFromStreams(s, nullptr, nullptr, cmd);
  // Puts a pair at the front of the nested handle's property list. Only the nested list head
  // changes; the cells that were there before become its tail and are not modified.
  auto push = [&](const char *key, REF value) {
    auto *c = ZM::New<List::AListCell>();
    c->first = List::DotCons(A(key), value);
    c->rest = nested->propertyList;
    nested->propertyList = c;
  };
  // The file's commands get the whole vector: element 0 is the command, element 1 the file name,
  // and the arguments for the file follow.
  push("CommandFileArgumentVector", v);
  push("CommandFileDirectory", PFS::RopeFromPath(PFSNames::Directory(path)));
  BOOL failed = ReadEvalPrintLoop(nested);
  close.Dismiss();
  IO::Close(s);
  return {failed ? Commander::Failure() : nullptr, nullptr};
}

// The explanation of a failed write or close of a file stream (a full
// disk): the file error the stream kept, else the stream error's message.
ROPE WriteFailure(IO::STREAM s, const IO::ErrorArgs &a) {
  PFS::ErrorDesc d{};
  // Asking the stream for its file error can itself raise IO::Error. In that case, or when no
  // explanation was kept, the message from the original error is used, and then a fixed text.
  if (!ZM::Catches(IO::Error, [&] { d = PFS::ErrorFromStream(s); }) && d.explanation != nullptr) return d.explanation;
  return a.msg != nullptr ? a.msg : R("write failed");
}

// Reads leading options that replace the command's input or output, then executes the rest of the
// line on a nested handle. A pipe is not concurrent: -pipe collects all output in a rope and
// leaves it in the PipedOutput property, where a following "|" finds it.
CommandResult RedirectIOCommand(CommanderHandle cmd) {
  IO::STREAM in = nullptr, out = nullptr, collector = nullptr;
  // An unwinding closes the files with abort; a normal end closes them below.
  ZM::Cleanup close([&] {
    if (out != nullptr && out != collector) IO::Close(out, true);
    if (in != nullptr) IO::Close(in, true);
  });
  if (cmd->procData->clientData == A("ReceivePipe")) {
    REF piped = GetProp(cmd, A("PipedOutput"));
    in = piped != nullptr && Rope::IsRope(piped) ? IO::RIS(static_cast<ROPE>(piped)) : IO::noInputStream;
    // Cleared once taken, so that the same text is not given to a later "|".
    PutProp(cmd, A("PipedOutput"), nullptr);
  }
  IO::STREAM s = IO::RIS(cmd->commandLine);
  Token t{};
  for (;;) {
    // Options are read until a token is not one of them. In "-from x -to y Foo a", t ends as Foo,
    // and its start position is where the nested command line begins.
    t = GetCmdToken(s);
    auto open = [&](PFS::AccessOptions access) {
      Token f = GetCmdToken(s);
      IO::STREAM r = nullptr;
      PFSGuard([&] { r = PFS::StreamOpen(PFS::PathFromRope(f.value), access); });
      return r;
    };
    if (Is(t.value, "-from", false)) {
      in = open(PFS::AccessOptions::read);
    } else if (Is(t.value, "-to", false)) {
      out = open(PFS::AccessOptions::create);
    } else if (Is(t.value, "-append", false)) {
      out = open(PFS::AccessOptions::append);
    } else if (Is(t.value, "-pipe", false)) {
      // Setting both variables to one stream marks out as the collector, not a file. The cleanup
      // and the write-error handling use that comparison to leave it alone.
      collector = out = IO::ROS();
    } else {
      break;
    }
  }
  CommanderHandle nested = CreateFromStreams(in, out, nullptr, cmd);
  // Cut from the original text by position and not rebuilt from tokens, so quoting and spacing
  // reach the nested command unchanged.
  ROPE rest = t.value != nullptr ? Rope::Substr(cmd->commandLine, t.start) : nullptr;
  // A write to the output file that fails (a full disk), while the command
  // runs or when the file is closed, fails the command by the file's error.
  IO::STREAM file = out != collector ? out : nullptr;
  ROPE why = nullptr;
  auto writeErrors = [&](const ZM::Raised &r) {
    // Only an error on the output file itself is taken here. An IO error of another stream, such
    // as the input, goes on to its own handler.
    if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error))
      if (file != nullptr && a->stream == file) {
        why = WriteFailure(file, *a);
        return ZM::UnwindWith(0);
      }
    return ZM::Reject();
  };
  CommandResult r{};
  ZM::Catch([&] { r = ExecuteCommand(nested, rest); }, writeErrors);
  if (why == nullptr && file != nullptr) {
    // Closing can still fail when buffered data is written, so it runs under the same handler. It
    // is skipped if a write has already failed. Setting out to null afterwards keeps the cleanup
    // from closing the file again should a later step unwind.
    ZM::Catch([&] { IO::Close(file); }, writeErrors);
    if (why == nullptr) out = nullptr;  // closed
  }
  // Raised while the cleanup is still armed, so the failed output file is closed with abort and
  // the input is closed too.
  if (why != nullptr) Fail(why);
  close.Dismiss();
  if (in != nullptr) IO::Close(in);
  if (collector != nullptr) PutProp(cmd, A("PipedOutput"), IO::RopeFromROS(collector, true));
  return r;
}

// ---- the working directory ----

[[noreturn]] void PFSFail(const char *msg, PATH name) { Fail(Rope::Concat(R(msg), PFS::RopeFromPath(name))); }

// Returns name as an absolute path in directory form. With check, name may be a pattern, and it
// must match exactly one directory, which then replaces it. Without check the directory need not
// exist.
PATH ForceDirectory(PATH name, BOOL check) {
  PATH result = nullptr;
  ROPE why = nullptr;
  PFS::ErrorCode code{};
  BOOL failed = ZM::Catch(
                    [&] {
                      // name itself is overwritten, so the messages after the Catch show the
                      // absolute name and not what was typed.
                      name = PFS::AbsoluteName(name, nullptr);
                      if (check) {
                        INT found = 0;
                        PATH match = nullptr;
                        auto count = [&] {
                          PFS::EnumerateForInfo(
                              PFSNames::SubName(name, 0, Rope::MaxLen, true, false),
                              [&](PATH full, PATH, PFS::UniqueID, int64_t, PFS::Mutability, INT type) -> BOOL {
                                if (type == PFS::kDirectory) {
                                  found++;
                                  match = full;
                                }
                                return true;
                              });
                        };
                        count();
                        if (found == 0) {
                          // The names found here are thrown away; the enumeration inside the
                          // directory matters only through its effect on the second count. found
                          // is still 0 at this point, so the recount starts clean.
                          PFS::EnumerateForNames(PFSNames::SubName(name, 0, Rope::MaxLen, true, true),
                                                 [](PATH) -> BOOL { return false; });  // stop at the first
                          count();
                        }
                        // These failures are command errors, not PFS errors, so the handler below
                        // rejects them and they reach the user with their own text.
                        if (found == 0) PFSFail("Not a directory: ", name);
                        if (found > 1) PFSFail("Ambiguous pattern: ", name);
                        name = match;
                      }
                      if (!PFSNames::IsADirectory(name)) name = PFSNames::SubName(name, 0, Rope::MaxLen, true, true);
                      result = name;
                    },
                    [&](const ZM::Raised &r) {
                      if (auto *a = r.ArgsOf(PFS::Error)) {
                        why = a->explanation;
                        code = PFSBackdoor::ErrorCodeFromAtom(a->code);
                        return ZM::UnwindWith(0);
                      }
                      return ZM::Reject();
                    })
                    .Unwound();
  if (failed) {
    // Three codes get a message with the directory's name; for any other the file system's
    // explanation is used.
    if (code == PFS::ErrorCode::unknownFile) PFSFail("No such directory: ", name);
    if (code == PFS::ErrorCode::invalidNameSyntax) PFSFail("Invalid name: ", name);
    if (code == PFS::ErrorCode::fileTypeMismatch) PFSFail("Not a directory: ", name);
    Fail(why);
  }
  return result;
}

void SetWDir(PATH dir, BOOL check) {
  dir = ForceDirectory(dir, check);
  ROPE rope = PFS::RopeFromPath(dir);
  List::AList list = ProcessProps::GetPropList();
  // The directory lives in the process's property list, and its entry must already be there to be
  // updated in place. No list, or a different list head coming back, means the process's own list
  // was not the one changed, so the command fails.
  if (List::PutAssoc(A("WorkingDirectory"), rope, list) != list || list == nullptr)
    Fail(R("Could not add $WorkingDirectory property"));
  List::PutAssoc(A("WorkingDirectory"), rope, list);
}
void SetWDirRope(ROPE r, BOOL check) { SetWDir(PFS::PathFromRope(r), check); }

CommandResult PWDCommand(CommanderHandle cmd) {
  IO::PutRope(cmd->out, PFS::RopeFromPath(PFS::GetWDir()));
  IO::PutChar(cmd->out, '\n');
  return {};
}

ROPE Home(CommanderHandle cmd) {
  REF h = GetProp(cmd, A("HOME"));
  return h != nullptr && Rope::IsRope(h) ? static_cast<ROPE>(h) : R("/");
}

// The client data selects the variant. N and H check that the target exists; F and V do not. V
// starts from the user's Morva directory and H from the home directory; without an argument, N and
// F go home as well.
CommandResult CDCommand(CommanderHandle cmd) {
  ATOM which = static_cast<ATOM>(cmd->procData->clientData);
  ROPE arg = ArgN(cmd, 1);
  if (NextArgument(cmd) != nullptr) Fail(R("Too many arguments"));
  BOOL check = which == A("N") || which == A("H");
  PFSGuard([&] {
    if (which == A("V")) {
      SetWDirRope(SystemNames::UserMorvaDir(nullptr, 0, 0), false);
      if (arg != nullptr) SetWDirRope(arg, false);
    } else if (arg == nullptr) {
      SetWDirRope(Home(cmd), check);
    } else if (which == A("H")) {
      // Moving home first makes a relative argument resolve against the home directory. V uses the
      // same two steps with its own base.
      SetWDirRope(Home(cmd), false);
      SetWDirRope(arg, check);
    } else {
      SetWDirRope(arg, check);
    }
  });
  return PWDCommand(cmd);
}

CommandResult PushCommand(CommanderHandle cmd) {
  REF v = GetProp(cmd, A("WorkingDirectoryStack"));
  List::LIST stack = ZM::IsType<List::Cell>(v) ? static_cast<List::LIST>(v) : nullptr;
  // The current directory is read before CDCommand changes it. The new stack is stored only after
  // that call returns, so a failed change leaves the stack as it was. CDCommand sees Push's own
  // client data, which is how PushH and PushV get their meaning.
  stack = List::Cons(PFS::GetWDir(), stack);
  CommandResult r = CDCommand(cmd);
  PutProp(cmd, A("WorkingDirectoryStack"), stack);
  return r;
}

CommandResult PopCommand(CommanderHandle cmd) {
  REF v = GetProp(cmd, A("WorkingDirectoryStack"));
  if (!ZM::IsType<List::Cell>(v)) return Failed(R("working directory stack is empty"));
  auto *stack = static_cast<List::LIST>(v);
  // Goes back without checking that the directory still exists. The entry is removed only after
  // the change has succeeded.
  PFSGuard([&] { SetWDir(static_cast<PATH>(stack->first), false); });
  PutProp(cmd, A("WorkingDirectoryStack"), stack->rest);
  return PWDCommand(cmd);
}

CommandResult FromCommand(CommanderHandle cmd) {
  IO::STREAM s = IO::RIS(cmd->commandLine);
  ROPE dirName = GetCmdToken(s).value;
  if (dirName == nullptr) Fail(R("Usage: From <directory> command ..."));
  PATH dir = ForceDirectory(PFS::PathFromRope(dirName), false);
  BOOL failed = false;
  // The same stream that gave the directory token is now the loop's input, so for "From /x Foo a"
  // the loop reads what is left after /x. The directory applies only while the loop runs.
  PFS::DoInWDir(dir, [&] { failed = ReadEvalPrintLoop(CreateFromStreams(s, nullptr, nullptr, cmd)); });
  IO::Close(s);
  return {failed ? Commander::Failure() : nullptr, nullptr};
}

// ---- listing and typing ----

// One entry of a directory being walked.
struct WalkEntry {
  PATH full;
  INT kind;  // 0 a file, 1 a directory, 2 a link to one
  WalkEntry *next;
  static constexpr const char *kTypeString = "CommanderFileCommands.WalkEntry";
};
// What a walk must find free on the thread's stack to go a level deeper: the
// next level's enumeration at the deepest point joins long path ropes (their
// balancing recurses) and may start a collection on this stack.  32 KB let
// one walk in about fifty of a 146-level tree overflow there.
constexpr int64_t kWalkStackReserve = 49152;

// The commands fill this by position with six flags, and follow keeps its default. Reordering the
// fields or adding one in between would silently change what those flags mean.
struct ListOptions {
  BOOL failIfNone, recursive, strip, fast, all, directories;
  BOOL follow = true;
};

// The type a name has (0 file, 1 directory, 2 directory through a link): a
// name with an explicit version, or whose short name ends in a dot and lower-
// case letters (an extension), is taken for a file without asking.
INT QuickType(PATH name) {
  PFSNames::Component c = PFSNames::ShortName(name);
  if (c.version.kind == PFSNames::VersionKind::numeric) return 0;
  ROPE s = PFSNames::ShortNameRope(PFSNames::StripVersionNumber(name));
  INT letters = 0;
  // Scans from the end. "foo.cm" meets the dot after two letters and is a file. "Commands" stops
  // at the capital, "foo.mp3" at the digit, and both are looked up. A trailing dot has no letters
  // after it and is skipped. A directory named src.old is thus taken for a file, unless -s turns
  // the guessing off.
  for (INT i = Rope::Size(s) - 1; i >= 0; i--) {
    CHAR ch = Rope::Fetch(s, i);
    if (ch == '.') {
      if (letters > 0) return 0;
      continue;
    }
    if (ch >= 'a' && ch <= 'z') {
      letters++;
      continue;
    }
    break;
  }
  PFS::FileInfoRecord info = PFS::FileInfo(name);
  if (info.fileType != PFS::kDirectory) return 0;
  return info.attachedTo != nullptr ? 2 : 1;
}

// Names that start with a dot or end in "~" are hidden unless the pattern asks for them in the
// same way: ".login" is hidden for "*" but shown for ".l*".
BOOL Hidden(ROPE shortName, ROPE patternShort) {
  INT n = Rope::Size(shortName), p = Rope::Size(patternShort);
  if (n > 0 && Rope::Fetch(shortName, 0) == '.' && !(p > 0 && Rope::Fetch(patternShort, 0) == '.')) return true;
  if (n > 0 && Rope::Fetch(shortName, n - 1) == '~' && !(p > 0 && Rope::Fetch(patternShort, p - 1) == '~'))
    return true;
  return false;
}

// Lists the names matching the command's patterns (the enumeration asks the
// file system for every name's type); answers how many were listed.
INT FileArguments(CommanderHandle cmd, ListOptions o, Rope::ProcRef<void(PATH name)> proc) {
  ArgN(cmd, 0, 1);
  List::LIST patterns = nullptr, *link = &patterns;
  BOOL switches = true;
  // The two parses are used side by side by index: literals decides whether an argument is a
  // switch, values supplies the pattern.
  ArgumentVector values = Parse(cmd, 0), literals = Parse(cmd, 1);
  for (INT i = 1; i < literals->size; i++) {
    ROPE a = literals->elements[i];
    if (switches && Rope::Match(R("-*"), a, true)) {
      BOOL sense = true;
      for (INT k = 1, n = Rope::Size(a); k < n; k++) {
        CHAR c = Rope::Fetch(a, k);
        // Setting bit 0x20 folds capitals to small letters. It leaves "~" unchanged, so that falls
        // to the default case, where it inverts the next letter only: "-~ar" turns a off and r on.
        switch (c | 0x20) {
          case 'a': o.all = sense; break;
          case 'f': o.strip = !sense; break;
          case 'n': o.follow = !sense; break;
          case 'r': o.recursive = sense; break;
          case 's': o.fast = !sense; break;
          default:
            if (c == '~') {
              sense = !sense;
              continue;
            }
            Fail(Doc(cmd));
        }
        sense = true;
      }
      continue;
    }
    // The first pattern ends the switches; a later argument that starts with "-" is a pattern.
    switches = false;
    *link = List::Cons(values->elements[i], nullptr);
    link = &(*link)->rest;
  }
  PATH wDir = PFS::GetWDir();
  INT total = 0;
  for (List::LIST l = patterns; l != nullptr; l = l->rest) {
    PATH path = PFS::PathFromRope(static_cast<ROPE>(l->first));
    BOOL noVersion = PFSNames::ShortName(path).version.kind == PFSNames::VersionKind::none;
    // A pattern without a version asks for the highest one, and the names passed on then have
    // their version removed again. A pattern with an explicit version keeps it in the output.
    if (noVersion) path = PFSNames::SetVersionNumber(path, {PFSNames::VersionKind::highest, 0});
    INT listed = 0;
    auto list = [&](PATH name, PATH pattern) {
      if (!o.all && Hidden(PFSNames::ShortNameRope(name), PFSNames::ShortNameRope(pattern))) return;
      listed++;
      if (o.strip) {
        // With the working directory at /a/b/, the name /a/b/c.txt is passed on as c.txt; names
        // outside it stay whole.
        PFSNames::PrefixResult pr = PFSNames::IsAPrefix(wDir, name);
        if (pr.isa) name = pr.suffix;
      }
      if (noVersion) name = PFSNames::SetVersionNumber(name, {});
      proc(name);
    };
    // The lambda gets itself as self so that it can recurse. The user's pattern selects entries at
    // the top level only; below that each directory is walked with "*", so -r lists everything
    // visible under a matching directory.
    auto walk = [&](PATH pattern, auto &self) -> void {
      auto match = [&](PATH full, INT kind) {
        if (kind == 0) {
          if (!o.directories) list(full, pattern);
          return;
        }
        // A directory is listed before its contents. When only files are wanted it is not listed,
        // but it can still be descended into.
        if (o.directories) list(full, pattern);
        ROPE s = PFSNames::ShortNameRope(full);
        // Skips "." and "..", which would lead back to the same directory or its parent. A link to
        // a directory (kind 2) is entered only when follow is set. Hidden directories are neither
        // listed nor entered without -a.
        if (o.recursive && (o.follow || kind == 1) && !Is(s, ".", true) && !Is(s, "..", true) &&
            (o.all || !Hidden(s, PFSNames::ShortNameRope(pattern)))) {
          // A tree deeper than the thread's stack can walk is cut here, and
          // said so, rather than overflowing the stack.
          if (!ProcessStackCheck::StackPushTest(kWalkStackReserve)) {
            IO::PutF1(cmd->err, R(" -- %g - nested too deeply --\n"), IO::rope(PFS::RopeFromPath(full)));
            return;
          }
          PATH sub = PFS::PathFromRope(Rope::Concat(PFS::RopeFromPath(PFSNames::EnsureDirectory(
                                                        PFSNames::StripVersionNumber(full))),
                                                    R("*!H")));
          ZM::Catch([&] { self(sub, self); },
                    [&](const ZM::Raised &r) {
                      // Denied access costs only this subtree: it is reported and the walk goes on
                      // with the next entry. Any other error passes up and ends the command.
                      if (auto *a = r.ArgsOf(PFS::Error))
                        if (PFSBackdoor::ErrorCodeFromAtom(a->code) == PFS::ErrorCode::accessDenied) {
                          IO::PutF1(cmd->err, R(" -- %g - accessDenied --\n"), IO::rope(PFS::RopeFromPath(full)));
                          return ZM::UnwindWith(0);
                        }
                      return ZM::Reject();
                    });
        }
      };
      // A level's entries are gathered first and then listed and descended
      // into in the same order, so that each level of the tree holds the
      // walk's frames only, not the view's enumeration (the versioned
      // view's overflowed the stack at about 30 levels).
      WalkEntry *first = nullptr, **link = &first;
      auto gather = [&](PATH full, INT kind) -> BOOL {
        WalkEntry *e = ZM::New<WalkEntry>();
        e->full = full;
        e->kind = kind;
        *link = e;
        link = &e->next;
        return true;
      };
      // Fast mode enumerates names only and lets QuickType guess or look up each type. Slow mode
      // gets the type and the link target from the enumeration itself.
      if (o.fast) {
        PFS::EnumerateForNames(pattern, [&](PATH full) -> BOOL { return gather(full, QuickType(full)); });
      } else {
        PFS::EnumerateForInfo(pattern, [&](PATH full, PATH attached, PFS::UniqueID, int64_t, PFS::Mutability,
                                           INT type) -> BOOL {
          return gather(full, type == PFS::kDirectory ? (attached != nullptr ? 2 : 1) : 0);
        });
      }
      for (WalkEntry *e = first; e != nullptr; e = e->next) match(e->full, e->kind);
    };
    walk(path, walk);
    // Checked for each pattern, so one that matches nothing fails the command even if others
    // matched.
    if (o.failIfNone && listed == 0) PFSFail("No files from enumeration of pattern ", path);
    total += listed;
  }
  return total;
}

CommandResult FilesCommand(CommanderHandle cmd) {
  // By position: an empty match is no error, no recursion, working directory stripped, quick type
  // guesses, hidden names left out, and directories instead of files for Dirs. The switches can
  // change all but the first and the last.
  ListOptions o{false, false, true, true, false, cmd->procData->clientData == A("Dirs")};
  PFSGuard([&] {
    FileArguments(cmd, o, [&](PATH name) {
      IO::PutRope(cmd->out, PFS::RopeFromPath(name));
      IO::PutChar(cmd->out, '\n');
    });
  });
  return {};
}

CommandResult TypeCommand(CommanderHandle cmd) {
  // An empty match is an error here. Quick guesses are off, so a directory with a name like
  // src.old is recognised and not opened as a file. Names are kept in full.
  ListOptions o{true, false, false, false, false, false};
  INT n = 0;
  PFSGuard([&] {
    n = FileArguments(cmd, o, [&](PATH name) { IOClasses::Copy(PFS::StreamOpen(name), cmd->out, true, false, 256); });
  });
  if (n == 0) Fail(R("Usage: Type pattern*"));
  return {};
}

// Runs the rest of the line when the comparison comes out as the command's name says; otherwise it
// does nothing and returns an empty result.
CommandResult IfFilesDifferCommand(CommanderHandle cmd) {
  BOOL wantEqual = cmd->procData->clientData == A("NOT");
  IO::STREAM s = IO::RIS(cmd->commandLine);
  ROPE a = GetCmdToken(s).value, b = GetCmdToken(s).value;
  if (b == nullptr) Fail(Doc(cmd));
  BOOL equal = false;
  PFSGuard([&] {
    IO::STREAM fa = PFS::StreamOpen(PFS::PathFromRope(a));
    ZM::Cleanup ca([&] { IO::Close(fa); });
    IO::STREAM fb = PFS::StreamOpen(PFS::PathFromRope(b));
    ZM::Cleanup cb([&] { IO::Close(fb); });
    for (;;) {
      BOOL ea = IO::EndOf(fa), eb = IO::EndOf(fb);
      // Equal only if both files end at the same point: "ab" and "abc" agree for two characters,
      // then only the first is at its end. A differing character leaves equal at its initial
      // false.
      if (ea || eb) {
        equal = ea && eb;
        break;
      }
      if (IO::GetChar(fa) != IO::GetChar(fb)) break;
    }
  });
  if (equal != wantEqual) return {};
  // s stands just after the two file names, so what remains in it is the command to run. Both
  // files have been closed by now.
  return ExecuteCommand(cmd, IO::GetRope(s));
}

CommandResult PrintFilePropertiesCommand(CommanderHandle cmd) {
  BOOL any = false;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    any = true;
    PFSGuard([&] {
      PFS::OpenFile f = PFS::Open(PFS::PathFromRope(a));
      ZM::Cleanup close([&] { PFS::Close(f); });
      IO::PutRope(cmd->out, PFS::RopeFromPath(PFS::GetName(f).fullFName));
      IO::PutChar(cmd->out, '\n');
      PFS::EnumerateClientProperties(f, [&](ROPE name, ROPE value) -> BOOL {
        IO::PutF(cmd->out, R("  %g: %g\n"), IO::rope(name), IO::rope(Convert::RopeFromRope(value, true)));
        return true;
      });
    });
  }
  if (!any) Fail(Doc(cmd));
  return {};
}

// Handles arguments from left to right. Each -name value pair joins the set, and each file gets
// the set as it stands: "-a 1 f -b 2 g" gives f only a, and g both a and b. A name with no value
// after it gets an empty rope.
CommandResult SetFilePropertiesCommand(CommanderHandle cmd) {
  SymTab::Ref props = SymTab::Create(17, true);
  BOOL any = false;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    any = true;
    if (Rope::Match(R("-*"), a, true)) {
      ROPE value = NextArgument(cmd);
      SymTab::Store(props, Rope::Substr(a, 1), value != nullptr ? value : R(""));
      continue;
    }
    PFSGuard([&] {
      PFS::OpenFile f = PFS::Open(PFS::PathFromRope(a));
      ZM::Cleanup close([&] { PFS::Close(f); });
      SymTab::Pairs(props, [&](ROPE key, REF val) -> BOOL {
        // A property that cannot be set is reported and the next one is tried. A file that cannot
        // be opened, in contrast, ends the command through PFSGuard.
        ZM::Catch([&] { PFS::SetClientProperty(f, key, static_cast<ROPE>(val)); },
                  [&](const ZM::Raised &r) {
                    if (auto *e = r.ArgsOf(PFS::Error)) {
                      IO::PutRope(cmd->err, e->explanation);
                      IO::PutChar(cmd->err, '\n');
                      return ZM::UnwindWith(0);
                    }
                    return ZM::Reject();
                  });
        return false;
      });
    });
  }
  if (!any) Fail(Doc(cmd));
  return {};
}

// ---- Yank ----

// Test seam: TRUE makes every copy of Yank fail after it has begun.
BOOL *yankFailCopy;

ROPE YankDoc() {
  return R("Makes files local (eliminating attachments), by copying bits if required.\nargs: pattern1 pattern2 "
           "...\nswitches: -v (verbose) -n (don't really do it)");
}

// The link is replaced only once its copy is complete: the attached-to file
// is copied to a temporary name in the link's directory, which is then
// renamed over the link, so a failed copy leaves the link as it was.
void YankOne(PATH full, PATH attachedTo) {
  PATH plain = PFSNames::StripVersionNumber(full);
  // For /d/x the temporary name is /d/.yank-x~. Being in the link's own directory, it differs from
  // the link only in the last part, and by its dot and "~" the listing commands hide it.
  ROPE temp = Rope::Cat(PFS::RopeFromPath(PFSNames::Directory(plain)), R(".yank-"),
                        PFSNames::ShortNameRope(plain), R("~"));
  PATH tempPath = PFS::PathFromRope(temp);
  BOOL done = false;
  // Declared before the streams, so on an unwinding it runs last, after both have been closed. Its
  // own PFS errors are dropped: the temporary may never have been created, and the error that
  // caused the unwinding should be the one reported.
  ZM::Cleanup removeTemp([&] {
    if (done) return;
    ZM::Catch([&] { PFS::Delete(tempPath); },
              [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  });
  IO::STREAM from = PFS::StreamOpen(attachedTo);
  ZM::Cleanup closeFrom([&] { IO::Close(from); });
  IO::STREAM to = PFS::StreamOpen(tempPath, PFS::AccessOptions::create);
  ZM::Cleanup closeTo([&] { IO::Close(to, true); });
  IOClasses::Copy(from, to, false, false, 8192);
  if (yankFailCopy != nullptr && *yankFailCopy)
    PFSBackdoor::ProduceError(PFS::ErrorCode::unknownFile, R("Yank: the copy was made to fail"));
  // Dismissed before the real close, so a close that raises is not followed by a second one. The
  // temporary is still deleted then, because done is not yet set.
  closeTo.Dismiss();
  IO::Close(to);
  PFS::Rename(tempPath, plain);
  done = true;
}

CommandResult YankCommand(CommanderHandle cmd) {
  BOOL verbose = false, dryRun = false, any = false;
  int64_t moved = 0, wouldHave = 0;
  REF result = nullptr;
  auto report = [&] {
    if (!verbose) return;
    if (moved == 0 && wouldHave == 0) IO::PutRope(cmd->out, R("Moved 0 bytes\n"));
    if (moved != 0) IO::PutF1(cmd->out, R("Moved %g bytes\n"), IO::dint(moved));
    if (wouldHave != 0) IO::PutF1(cmd->out, R("Would have moved %g bytes\n"), IO::dint(wouldHave));
  };
  BOOL finished = false;
  // Runs however the command ends. After an error it marks the output with " *** " and, if
  // verbose, still reports the bytes moved so far, since links already replaced stay replaced.
  ZM::Cleanup atEnd([&] {
    if (!finished) IO::PutRope(cmd->err, R(" *** "));
    report();
  });
  // Switches take effect from where they stand: in "-v p1 -n p2" the links of p1 are replaced and
  // those of p2 only counted.
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    any = true;
    if (Rope::Match(R("-*"), a, true)) {
      BOOL sense = true;
      for (INT i = 1, n = Rope::Size(a); i < n; i++) {
        CHAR c = Rope::Fetch(a, i);
        if (c == '~') {
          sense = !sense;
          continue;
        }
        switch (c | 0x20) {
          case 'n': dryRun = sense; break;
          case 'v': verbose = sense; break;
          default: Fail(YankDoc());
        }
        sense = true;
      }
      continue;
    }
    INT matched = 0;
    PFSGuard([&] {
      PFS::EnumerateForInfo(PFS::PathFromRope(a), [&](PATH full, PATH attachedTo, PFS::UniqueID, int64_t bytes,
                                                      PFS::Mutability, INT type) -> BOOL {
        // Counts every match, including directories and files that are already local. "No files
        // matching" thus means that the pattern found nothing, not that there was nothing to yank.
        matched++;
        if (type == PFS::kDirectory || attachedTo == nullptr) return true;
        ROPE fn = PFS::RopeFromPath(full), an = PFS::RopeFromPath(attachedTo);
        // A negative size marks an attachment that cannot be copied. It makes the command's result
        // a failure, but the remaining files are still handled.
        if (bytes < 0) {
          IO::PutF(cmd->err, R("Bad attachment: %q --> %q\n"), IO::rope(fn), IO::rope(an));
          result = Commander::Failure();
          return true;
        }
        if (verbose) {
          IO::PutF(cmd->out, R("%q := %q"), IO::rope(fn), IO::rope(an));
          IO::PutF1(cmd->out, R(" (%g bytes)\n"), IO::dint(bytes));
        }
        if (dryRun) {
          wouldHave += bytes;
        } else {
          YankOne(full, attachedTo);
          // Added only after YankOne has returned, so the total never includes a copy that failed.
          moved += bytes;
        }
        return true;
      });
    });
    if (matched == 0) {
      IO::PutF1(cmd->err, R("No files matching %q\n"), IO::rope(a));
      result = Commander::Failure();
    }
  }
  if (!any) Fail(YankDoc());
  finished = true;
  return {result, nullptr};
}

void Reg(const char *name, Commander::CommandProc proc, REF clientData, BOOL interpreted, ROPE doc) {
  Commander::Register(R(name), proc, doc, clientData, interpreted);
}
void Reg(const char *name, Commander::CommandProc proc, REF clientData, BOOL interpreted, const char *doc) {
  Reg(name, proc, clientData, interpreted, R(doc));
}

// Sets up the shared state before any command is registered, because the commands use searchRules
// and memo. Commands that share a procedure differ only in the client data atom, which must match
// the atom that procedure compares with.
void Start() {
  searchRules = List::Cons(R("/Morva/Commands/"), nullptr);
  memo = RefTab::Create(17, nullptr, nullptr);
  const char *switchText =
      "\nswitches:\n-a\tinclude files like .* and *~\n-f\tfull name always (otherwise strips working "
      "directory)\n-r\trecursive - delve into subdirectories\n-s\tslow - don't use heuristics to guess which "
      "might be subdirectories\n-n\tnever follow symbolic links to directories\n";
  Reg("AddSearchRules", ZM::ProcOf<&SetSearchRulesCommand>(), A("Add"), true, "Add search rules");
  Reg("Cat", ZM::ProcOf<&TypeCommand>(), nullptr, true,
      "Write the contents of the named file(s) onto stdout (switches and patterns like the files command)\n");
  Reg("CD", ZM::ProcOf<&CDCommand>(), A("N"), true, "Change Working Directory");
  Reg("CDF", ZM::ProcOf<&CDCommand>(), A("F"), true, "Change Working Directory regardless of its existence");
  Reg("CDH", ZM::ProcOf<&CDCommand>(), A("H"), true, "Change Working Directory (home relative)");
  Reg("CDV", ZM::ProcOf<&CDCommand>(), A("V"), true, "Change Working Directory (version relative)");
  Reg("Dirs", ZM::ProcOf<&FilesCommand>(), A("Dirs"), true,
      Rope::Concat(R("List directories matching given pattern(s)"), R(switchText)));
  Reg("Files", ZM::ProcOf<&FilesCommand>(), nullptr, true,
      Rope::Concat(R("List files matching given pattern(s)"), R(switchText)));
  Reg("From", ZM::ProcOf<&FromCommand>(), nullptr, false, "Execute a command in a remote directory");
  Reg("Pop", ZM::ProcOf<&PopCommand>(), nullptr, true, "Pop Working Directory");
  Reg("PreRegister", ZM::ProcOf<&PreRegisterCommand>(), nullptr, true,
      "commandName ... - Ensure the registration of one or more commands.");
  Reg("PrintSearchRules", ZM::ProcOf<&PrintSearchRulesCommand>(), nullptr, true, "Print command search rules");
  Reg("Push", ZM::ProcOf<&PushCommand>(), A("N"), true, "Push Working Directory");
  Reg("PushH", ZM::ProcOf<&PushCommand>(), A("H"), true, "Push Working Directory (home relative)");
  Reg("PushV", ZM::ProcOf<&PushCommand>(), A("V"), true, "Push Working Directory (version relative)");
  Reg("PWD", ZM::ProcOf<&PWDCommand>(), nullptr, true, "Print Working Directory");
  Reg("RedirectIO", ZM::ProcOf<&RedirectIOCommand>(), nullptr, false, "Execute a command with IO redirection");
  Reg("SetSearchRules", ZM::ProcOf<&SetSearchRulesCommand>(), A("Set"), true,
      "Set command search rules: SetSearchRules directory*");
  Reg("Source", ZM::ProcOf<&SourceCommand>(), nullptr, true, "Execute commands from a file");
  Reg("Type", ZM::ProcOf<&TypeCommand>(), nullptr, true, Rope::Concat(R("Type file contents\n"), R(switchText)));
  Reg("PrintFileProperties", ZM::ProcOf<&PrintFilePropertiesCommand>(), nullptr, true,
      "Show the PFS client properties of files");
  Reg("SetFileProperties", ZM::ProcOf<&SetFilePropertiesCommand>(), nullptr, true,
      "Set PFS client properties of files\nsyntax: -propname \"propval\" filename1 filename2 ...");
  Reg("|", ZM::ProcOf<&RedirectIOCommand>(), A("ReceivePipe"), false, "Receive piped output from previous command");
  Reg("IfFilesDiffer", ZM::ProcOf<&IfFilesDifferCommand>(), nullptr, true,
      "do the commandLine if the named files differ\nargs: filename1 filename2 commandLine");
  Reg("IfFilesEqual", ZM::ProcOf<&IfFilesDifferCommand>(), A("NOT"), true,
      "do the commandLine if the named files are equal in contents\nargs: filename1 filename2 commandLine");
  Reg("Yank", ZM::ProcOf<&YankCommand>(), nullptr, true, YankDoc());
  // The cell is allocated first and then given to SystemSwitch, so setting the switch changes the
  // value that YankOne reads.
  yankFailCopy = ZM::New<BOOL>(false);
  SystemSwitch::Define(A("Yank"), A("failCopy"), yankFailCopy, R("test seam: make every copy of Yank fail"));
}

}  // namespace

void ZM_install_CommanderFileCommandsImpl() { ZM::DeclareProgram("CommanderFileCommandsImpl", {}); }
void ZM_run_CommanderFileCommandsImpl() { Start(); }
