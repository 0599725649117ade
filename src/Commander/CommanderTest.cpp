// The command registry, command-line tokens and arguments, and command-line
// execution through DoCommandRope, with test commands that report what they
// were given.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommanderBackdoor.h"
#include "CommanderOps.h"
#include "Process.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

// Long lines in pieces: one text holds at most 32767 characters.
ROPE R(const std::string &s) {
  if (s.size() <= 4096) return Rope::FromCString(s.c_str());
  ROPE r = nullptr;
  for (size_t i = 0; i < s.size(); i += 4096) r = Rope::Concat(r, Rope::FromCString(s.substr(i, 4096).c_str()));
  return r;
}
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// What the last run of T saw: the name, the values and the literals.
std::vector<std::string> values, literals;
std::string redirected;  // the command line of the test RedirectIO

std::vector<std::string> Strings(CommanderOps::ArgumentVector v) {
  std::vector<std::string> out;
  for (INT i = 0; i < v->size; i++) out.push_back(S(v->elements[i]));
  return out;
}

CommandResult T(CommanderHandle cmd) {
  values = Strings(CommanderOps::Parse(cmd, 0));
  literals = Strings(CommanderOps::Parse(cmd, 1));
  return {};
}
CommandResult U(CommanderHandle cmd) {
  IO::PutRope(cmd->out, R("u$HOME\n"));
  return {};
}
CommandResult Redirect(CommanderHandle cmd) {
  redirected = S(cmd->commandLine);
  return {};
}
CommandResult Nothing(CommanderHandle) { return {}; }

void RegisterTestCommands() {
  static bool done = false;
  if (done) return;
  done = true;
  Commander::Register(R("T"), ZM::ProcOf<&T>(), R("test"), nullptr, true);
  Commander::Register(R("U"), ZM::ProcOf<&U>(), R("test"), nullptr, true);
  Commander::Register(R("RedirectIO"), ZM::ProcOf<&Redirect>(), R("test"), nullptr, false);
  Commander::Register(R("|"), ZM::ProcOf<&Nothing>(), R("test"), nullptr, false);
}

struct Outcome {
  std::string out;
  bool failed;
};
Outcome Do(const std::string &line) {
  RegisterTestCommands();
  values.clear();
  literals.clear();
  redirected.clear();
  CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R(line), nullptr, nullptr);
  return {S(r.out), r.result == Commander::Failure()};
}

using V = std::vector<std::string>;

TEST(CommanderArgs, TokensInBothModes) {
  struct Case {
    const char *line;
    V values, literals;
  } cases[] = {
      {"T a \"b c\" (x (y)) d", {"T", "a", "b c", "x (y)", "d"}, {"T", "a", "\"b c\"", "(x (y))", "d"}},
      {"T \"\" z", {"T", "", "z"}, {"T", "\"\"", "z"}},
      {"T x,y", {"T", "x", ",", "y"}, {"T", "x", ",", "y"}},
      {"T a<b c$d", {"T", "a<b", "c$d"}, {"T", "a<b", "c$d"}},
      {"T \"a\\nb\"", {"T", "a\nb"}, {"T", "\"a\\nb\""}},
      {"t", {"t"}, {"t"}},
  };
  for (const Case &c : cases) {
    Outcome r = Do(c.line);
    EXPECT_FALSE(r.failed) << c.line << ": " << r.out;
    EXPECT_EQ(c.values, values) << c.line;
    EXPECT_EQ(c.literals, literals) << c.line;
  }
}

std::vector<std::string> cursorSeen;
CommandResult Cursor(CommanderHandle cmd) {
  cursorSeen.clear();
  auto add = [](ROPE r) { cursorSeen.push_back(r == nullptr ? "NIL" : S(r)); };
  add(CommanderOps::ArgN(cmd, 2));
  add(CommanderOps::NextArgument(cmd));
  add(CommanderOps::ArgN(cmd, 1));
  add(CommanderOps::NextArgument(cmd));
  add(CommanderOps::ArgN(cmd, 0));
  add(CommanderOps::ArgN(cmd, 9));
  add(CommanderOps::ArgN(cmd, -1));
  cursorSeen.push_back(std::to_string(CommanderOps::NumArgs(cmd)));
  return {};
}

TEST(CommanderArgs, ArgNMovesTheCursor) {
  Commander::Register(R("Cursor"), ZM::ProcOf<&Cursor>(), R("test"), nullptr, true);
  Outcome r = Do("cURSOR one two three");
  EXPECT_FALSE(r.failed) << r.out;
  EXPECT_EQ((V{"two", "three", "one", "two", "cURSOR", "NIL", "NIL", "4"}), cursorSeen);
}

TEST(CommanderArgs, UnclosedGroupsFail) {
  struct Case {
    const char *line, *out;
  } cases[] = {
      {"T (a (b)", "Unmatched parentheses in command line\n"},
      {"T \"a b", "Mismatched double quotes in command line\n"},
      {"T \"a\\400\"", "Bad escape in quoted text in command line\n"},
  };
  for (const Case &c : cases) {
    Outcome r = Do(c.line);
    EXPECT_TRUE(r.failed) << c.line;
    EXPECT_EQ(c.out, r.out) << c.line;
  }
}

// A token longer than a text holds, and thousands of nested parentheses
// (counted, not taken apart by nested calls that would overflow the stack).
TEST(CommanderArgs, LongTokensAndDeepParentheses) {
  const std::string x(40000, 'x');
  Outcome r = Do("T " + x + " " + std::string(3000, '(') + std::string(3000, ')'));
  EXPECT_FALSE(r.failed) << r.out.substr(0, 200);
  ASSERT_EQ(3u, values.size());
  EXPECT_EQ(x, values[1]);
  EXPECT_EQ(std::string(2999, '(') + std::string(2999, ')'), values[2]);
  Outcome open = Do("T " + std::string(5000, '('));
  EXPECT_TRUE(open.failed);
  EXPECT_EQ("Unmatched parentheses in command line\n", open.out);
  Outcome quoted = Do("T \"" + x + "\"");
  EXPECT_TRUE(quoted.failed);
  EXPECT_EQ("Quoted text too long in command line\n", quoted.out);
  const std::string name = "$" + std::string(40000, 'V');
  EXPECT_FALSE(Do("T " + name).failed);
  EXPECT_EQ((V{"T", name}), values);
}

TEST(CommanderExecute, RedirectionsBecomeARedirectIOLine) {
  struct Case {
    const char *line, *redirected, *out;
  } cases[] = {
      {"T > o", " -to o T \n", ""},
      {"T >> \"o x\"", " -append \"o x\" T \n", ""},
      {"T a < i > o", " -from i -to o T a  \n", ""},  // the blanks before each operator stay
      {"T a | U", " -pipe T a \n", ""},
      {"T a>b", "", ""},
      {"T > a > b", "", "Error: Multiple output redirection\n"},
      {"T > a | U", "", "Error: Multiple output redirection\n"},
      {"T < a < b", "", "Error: Multiple input redirection\n"},
      {"T >", "", "Error: Invalid redirection syntax\n"},
  };
  for (const Case &c : cases) {
    Outcome r = Do(c.line);
    EXPECT_EQ(c.redirected, redirected) << c.line;
    EXPECT_EQ(c.out, r.out) << c.line;
  }
}

TEST(CommanderExecute, QuotesAndParenthesesDoNotSplit) {
  struct Case {
    const char *line;
    V values;
  } cases[] = {
      {"T \"a;b|c\" d", {"T", "a;b|c", "d"}},
      {"T (a;b|c) d", {"T", "a;b|c", "d"}},
      {"T \"x > y\"", {"T", "x > y"}},
      {"T \"a\"\"b;c\" d", {"T", "a\"b;c", "d"}},
      {"T \"a\\\";b\" d", {"T", "a\";b", "d"}},
      {"T \"a\"(;)\"b\"", {"T", "a", ";", "b"}},
  };
  for (const Case &c : cases) {
    Outcome r = Do(c.line);
    EXPECT_FALSE(r.failed) << c.line << ": " << r.out;
    EXPECT_EQ("", redirected) << c.line;
    EXPECT_EQ(c.values, values) << c.line;
  }
  // A doubled quote across the boundary of two pieces of the line.
  const std::string pad(4092, 'p');
  Outcome r = Do("T \"" + pad + "\"\";x\" d");
  EXPECT_FALSE(r.failed) << r.out;
  EXPECT_EQ((V{"T", pad + "\";x", "d"}), values);
}

TEST(CommanderExecute, DollarSubstitutions) {
  const char *home = std::getenv("HOME");
  ASSERT_NE(nullptr, home);
  struct Case {
    const char *line;
    V values;
  } cases[] = {
      {"T $HOME", {"T", home}},
      {"T $(U)", {"T", "u$HOME"}},
      {"T $\"U\"", {"T", "u$HOME"}},
      {"T (in $HOME)", {"T", std::string("in ") + home}},
      {"T \"$HOME\"", {"T", "$HOME"}},
      {"T $NO_SUCH_PROPERTY_HSH x$", {"T", "$NO_SUCH_PROPERTY_HSH", "x$"}},
      {"T $1", {"T", "$1"}},
  };
  for (const Case &c : cases) {
    Outcome r = Do(c.line);
    EXPECT_FALSE(r.failed) << c.line << ": " << r.out;
    EXPECT_EQ(c.values, values) << c.line;
  }
}

TEST(CommanderExecute, UnknownCommandsGoThroughPreRegister) {
  Outcome r = Do("NoSuchCommandHsh a");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ("Failed in PreRegister NoSuchCommandHsh: No .command or .cm file found for NoSuchCommandHsh\n",
            r.out);
}

TEST(CommanderExecute, EmptyLinesRunNothing) {
  for (const char *line : {"", "   ", " \t "}) {
    Outcome r = Do(line);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ("", r.out);
  }
}

TEST(CommanderExecute, VerboseEchoesEveryCommand) {
  RegisterTestCommands();
  IO::STREAM out = IO::ROS();
  CommanderHandle cmd = CommanderOps::CreateFromStreams(nullptr, out, nullptr, nullptr);
  CommanderBackdoor::GetCommandToolData(cmd)->verbose = true;
  CommanderOps::ExecuteCommand(cmd, R("T a (b)"));
  CommanderOps::ExecuteCommand(cmd, R("NoSuchCommandHsh"));
  EXPECT_EQ(" *** T a (b)\n *** PreRegister NoSuchCommandHsh\nFailed in PreRegister NoSuchCommandHsh: No .command or "
            ".cm file found for NoSuchCommandHsh\n",
            S(IO::RopeFromROS(out)));
}

CommandResult Failing(CommanderHandle) { CommanderOps::Fail(R("it broke")); }
CommandResult FailingQuietly(CommanderHandle) { return {Commander::Failure(), R("quiet")}; }

TEST(CommanderExecute, ResultAndMsgProperties) {
  Commander::Register(R("Failing"), ZM::ProcOf<&Failing>(), R("test"), nullptr, true);
  Commander::Register(R("FailingQuietly"), ZM::ProcOf<&FailingQuietly>(), R("test"), nullptr, true);
  IO::STREAM out = IO::ROS();
  CommanderHandle cmd = CommanderOps::CreateFromStreams(nullptr, out, nullptr, nullptr);
  CommandResult r = CommanderOps::ExecuteCommand(cmd, R("Failing x"));
  EXPECT_EQ(Commander::Failure(), r.result);
  EXPECT_EQ("it broke", S(r.msg));
  EXPECT_EQ(Commander::Failure(), CommanderOps::GetProp(cmd, Atom::MakeAtom(R("Result"))));
  r = CommanderOps::ExecuteCommand(cmd, R("FailingQuietly"));
  EXPECT_EQ("quiet", S(r.msg));
  EXPECT_EQ("quiet", S(static_cast<ROPE>(CommanderOps::GetProp(cmd, Atom::MakeAtom(R("Msg"))))));
  EXPECT_EQ("it broke\nquiet\n", S(IO::RopeFromROS(out)));
}

TEST(CommanderHandles, PropertiesAndInheritance) {
  CommanderHandle parent = CommanderOps::CreateFromStreams(nullptr, nullptr, nullptr, nullptr);
  CommanderBackdoor::GetCommandToolData(parent)->verbose = true;
  CommanderBackdoor::GetCommandToolData(parent)->statistics = true;
  ATOM k = Atom::MakeAtom(R("HshKey"));
  CommanderOps::PutProp(parent, k, R("p"));
  CommanderHandle child = CommanderOps::CreateFromStreams(nullptr, nullptr, nullptr, parent);
  auto *ctd = CommanderBackdoor::GetCommandToolData(child);
  EXPECT_TRUE(ctd->verbose);
  EXPECT_FALSE(ctd->statistics);
  EXPECT_EQ(nullptr, static_cast<void *>(ctd->prompter.Descriptor()));
  EXPECT_EQ(parent->out, child->out);
  EXPECT_EQ(CommanderBackdoor::GetCommandToolData(parent)->process, ctd->process);
  EXPECT_EQ(parent, CommanderBackdoor::AdamOrEve(child));
  EXPECT_EQ("p", S(static_cast<ROPE>(CommanderOps::GetProp(child, k))));
  // The child changes the pair it shares with its parent.
  CommanderOps::PutProp(child, k, R("c"));
  EXPECT_EQ("c", S(static_cast<ROPE>(CommanderOps::GetProp(parent, k))));
  // An ATOM key falls back to the environment.
  EXPECT_EQ(std::getenv("HOME"), S(static_cast<ROPE>(CommanderOps::GetProp(child, Atom::MakeAtom(R("HOME"))))));
  // A rope key finds only its own rope.
  CommanderOps::PutProp(child, R("k"), R("v"));
  EXPECT_EQ(nullptr, CommanderOps::GetProp(child, R("k")));
}

// ---- the registry ----

CommandResult Other(CommanderHandle) { return {}; }

TEST(CommanderRegistry, CaseFoldingReplacementAndRemoval) {
  Commander::CommandRegistration saved = Commander::Lookup(R("Echo"));
  Commander::Register(R("Echo"), ZM::ProcOf<&Nothing>(), R("first"), nullptr, true);
  Commander::CommandRegistration a = Commander::Lookup(R("echo"));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, Commander::Lookup(R("ECHO")));
  Commander::Register(R("echo"), ZM::ProcOf<&Other>(), R("second"), nullptr, false);
  Commander::CommandRegistration b = Commander::Lookup(R("Echo"));
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_EQ("second", S(b->doc));
  Commander::Register(R("ECHO"), nullptr, nullptr, nullptr, true);
  EXPECT_EQ(nullptr, Commander::Lookup(R("echo")));
  Commander::Register(R("NeverRegisteredHsh"), nullptr, nullptr, nullptr, true);  // nothing happens
  if (saved != nullptr)
    Commander::Register(R("Echo"), saved->proc, saved->doc, saved->clientData, saved->interpreted);
}

TEST(CommanderRegistry, EnumeratePattern) {
  for (const char *n : {"LS", "lsx", "List"})
    Commander::Register(R(n), ZM::ProcOf<&Nothing>(), R("test"), nullptr, true);
  std::vector<std::string> seen;
  CommanderRegistry::EnumeratePattern(R("ls*"), [&](ROPE key, Commander::CommandRegistration) -> BOOL {
    seen.push_back(S(key));
    return false;
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((V{"LS", "lsx"}), seen);
  INT all = 0, every = 0;
  CommanderRegistry::EnumeratePattern(R("*"), [&](ROPE, Commander::CommandRegistration) -> BOOL {
    all++;
    return false;
  });
  Commander::Enumerate([&](ROPE, Commander::CommandRegistration) -> BOOL {
    every++;
    return false;
  });
  EXPECT_EQ(every, all);
  EXPECT_GE(all, 3);
}

Commander::CommandRegistration fixed;
Commander::CommandRegistration AnswerFixed(ROPE) { return fixed; }

CommanderRegistry::Lists AddLookup(CommanderRegistry::Lists l, const char *name) {
  auto *p = ZM::New<CommanderRegistry::LookupProcRep>();
  p->proc = ZM::ProcOf<&AnswerFixed>();
  l.lookups = Prop::Put(l.lookups, Atom::MakeAtom(R(name)), p);
  return l;
}

TEST(CommanderRegistry, TwoAnsweringLookupsMakeANameAmbiguous) {
  Commander::Register(R("Amb"), ZM::ProcOf<&Nothing>(), R("test"), nullptr, true);
  fixed = Commander::Lookup(R("Amb"));
  ASSERT_NE(nullptr, fixed);
  CommanderRegistry::Lists saved = CommanderRegistry::Current();
  CommanderRegistry::ChangeRegistry([](CommanderRegistry::Lists l) { return AddLookup(l, "Extra"); });
  EXPECT_EQ(nullptr, Commander::Lookup(R("Amb")));      // the same registration twice
  EXPECT_EQ(nullptr, Commander::Lookup(R("Greet")));    // another one and the table's
  CommanderRegistry::ChangeRegistry([&](CommanderRegistry::Lists) { return saved; });
  EXPECT_EQ(fixed, Commander::Lookup(R("Amb")));
  EXPECT_EQ(nullptr, CommanderRegistry::GetProp(nullptr, Atom::MakeAtom(R("Anything"))));
}

TEST(CommanderRegistry, ConcurrentChangesBothTakeEffect) {
  CommanderRegistry::Lists saved = CommanderRegistry::Current();
  for (int round = 0; round < 20; round++) {
    PROCESS a = ZM::Fork([] {
      CommanderRegistry::ChangeRegistry([](CommanderRegistry::Lists l) {
        Process::Yield();
        return AddLookup(l, "ByA");
      });
    });
    PROCESS b = ZM::Fork([] {
      CommanderRegistry::ChangeRegistry([](CommanderRegistry::Lists l) {
        Process::Yield();
        return AddLookup(l, "ByB");
      });
    });
    ZM_Join(a);
    ZM_Join(b);
    CommanderRegistry::Lists now = CommanderRegistry::Current();
    EXPECT_NE(nullptr, Prop::Get(now.lookups, Atom::MakeAtom(R("ByA"))));
    EXPECT_NE(nullptr, Prop::Get(now.lookups, Atom::MakeAtom(R("ByB"))));
    CommanderRegistry::ChangeRegistry([&](CommanderRegistry::Lists) { return saved; });
  }
}

TEST(CommanderRegistry, RegisteredByTheirModules) {
  IO::STREAM out = IO::ROS();
  CommanderHandle cmd = CommanderOps::CreateFromStreams(nullptr, out, nullptr, nullptr);
  CommanderOps::ExecuteCommand(cmd, R("greet"));
  EXPECT_EQ("Welcome to Morva 11.8.5 of August 27, 2003.\n", S(IO::RopeFromROS(out)));
  EXPECT_NE(nullptr, Commander::Lookup(R("RopeFiles")));
}

}  // namespace
