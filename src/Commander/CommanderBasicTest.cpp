// The basic, history, alias, property and switch commands, run through
// DoCommandRope (output and messages in one rope) and through a loop over a
// rope of lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CommanderOps.h"
#include "SystemSwitch.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// Echoes its argument, and fails when it is "f".
CommandResult FailOn(CommanderHandle cmd) {
  ROPE a = CommanderOps::NextArgument(cmd);
  if (a != nullptr && S(a) == "f") return {Commander::Failure(), R("f")};
  IO::PutRope(cmd->out, a);
  IO::PutChar(cmd->out, '\n');
  return {};
}

struct Outcome {
  std::string out;
  bool failed;
};
Outcome Do(const std::string &line, const char *in = nullptr) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    Commander::Register(R("FailOn"), ZM::ProcOf<&FailOn>(), R("test"), nullptr, true);
  }
  CommanderOps::DoCommandRopeResult r =
      CommanderOps::DoCommandRope(R(line), in != nullptr ? R(in) : nullptr, nullptr);
  return {S(r.out), r.result == Commander::Failure()};
}

// Puts a command's registration back as it was when made: the registry is
// the process's, and the tests after need the command as it was.
struct RestoreCommand {
  ROPE name;
  Commander::CommandRegistration saved;
  explicit RestoreCommand(const char *n) : name(R(n)), saved(Commander::Lookup(name)) {}
  ~RestoreCommand() {
    if (saved != nullptr) Commander::Register(name, saved->proc, saved->doc, saved->clientData, saved->interpreted);
  }
};

TEST(CommanderBasic, EdgeCases) {
  struct Case {
    const char *line;
    const char *in;
    const char *out;
    bool failed;
  } cases[] = {
      {"Echo a b", nullptr, " a b\n", false},
      {"Echo -s a b", nullptr, "ab\n", false},
      {"Echo -n a", nullptr, " a", false},
      {"Echo -n -n a", nullptr, " a\n", false},
      {"Echo", nullptr, "\n", false},
      {"Echo -n", nullptr, "", false},
      {"Fail", nullptr, "\n", true},
      {"Fail x ; Echo no", nullptr, "x \nSkipped:  Echo no\n", true},
      {"Echo a ; Echo b", nullptr, " a\n b\n", false},
      {"Fail ;", nullptr, "\n", false},
      {"Rep 0 Echo x", nullptr, "", false},
      {"Rep 2 Echo x", nullptr, " x\n x\n", false},
      {"Rep 3 Fail", nullptr, "\n", true},
      {"Map -q FailOn a f c", nullptr, "a\nf\n", true},
      {"Map -a FailOn a f c", nullptr, "a\nf\nc\n", true},
      {"Map -e FailOn a f c", nullptr, "a\nf\nc\n", false},
      {"Map -e FailOn f f", nullptr, "f\nf\n", true},
      {"Map -x Echo* a", nullptr, "Star expansion in command position not allowed.\n", true},
      {"Map -s FailOn f b c", nullptr, "f\nb\n", false},
      {"Version", nullptr, "11.8\n", false},
      {"Version 3", nullptr, "11.8.5\n", false},
      {"Version 0", nullptr, "11\n", false},
      {"Version x", nullptr, "Print Morva version number\n", true},
      {"Unregister NoSuchCommandHsh", nullptr, "Unregister: NoSuchCommandHsh not found\n", true},
      {"Unregister", nullptr, "Unregister commands\nUsage: Unregister commandname ...\n", true},
      {"Indent 81", nullptr, "depth should be in [0..80]\n", true},
      {"Indent -1", nullptr, "depth should be in [0..80]\n", true},
      {"Indent x", nullptr, "Bad arg\n", true},
      {"Indent", "a\nb\n", "        a\n        b\n", false},
      {"Indent 2", "a", "  a\n", false},
      {"PrefixLines \"> \"", "hi\n", "> hi\n", false},
      {"PrefixLines", "hi\n", "Usage: PrefixLines <string> - prefix each line of stdin with <string>\n", true},
      {"ReadTo END", "a\nEND\nb\n", "a\n", false},
      {"Sleep", nullptr, "Usage: Sleep seconds\n", true},
      {"Sleep x", nullptr, "Bad arg\n", true},
      {"Help", nullptr, "Usage: Help pattern ...\n", true},
      {"Help NoSuchCommandHsh", nullptr, "No matching commands for  NoSuchCommandHsh\n", true},
      {"Synonym X", nullptr, "Give a command a new name. [ -i | -~i ] newname oldname\n  -i  newname should be "
                             "interpreted\n  -~i  newname should be uninterpreted\n", true},
      {"Synonym X NoSuchCommandHsh", nullptr, "NoSuchCommandHsh not found\n", true},
      {"Answerback $Failure why", nullptr, " why\n", true},
      {"-- anything ; Echo no", nullptr, "", false},
      {"Command Echo c", nullptr, " c\n", false},
      {"NormalPriority Echo p", nullptr, " p\n", false},
      {"Verbose ?", nullptr, "Verbose off\n", false},
      {"Terse ?", nullptr, "Terse on\n", false},
      {"Verbose sideways", nullptr, "Control command tracing (inverse of Terse)\nUsage: Verbose [locally] [on|off|toggle|?]\n", true},
  };
  for (const Case &c : cases) {
    Outcome r = Do(c.line, c.in);
    EXPECT_EQ(c.out, r.out) << c.line;
    EXPECT_EQ(c.failed, r.failed) << c.line;
  }
}

TEST(CommanderBasic, ResultOfAndMessagesPrintedOnce) {
  Outcome r = Do("ResultOf Echo a");
  EXPECT_EQ(0u, r.out.find(" a\nResult = ")) << r.out;
  EXPECT_EQ(" a\nx\n", Do("Echo a ; Fail x").out);
}

TEST(CommanderBasic, HelpFindsPrefixes) {
  Outcome r = Do("Help Ec");
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(0u, r.out.find("Echo                 Print command line arguments\n    \t-s  supress whitespace\n"))
      << r.out;
}

TEST(CommanderBasic, SynonymAndUnregister) {
  EXPECT_FALSE(Do("Synonym -~i XHsh Echo").failed);
  Commander::CommandRegistration x = Commander::Lookup(R("XHsh"));
  ASSERT_NE(nullptr, x);
  EXPECT_FALSE(x->interpreted);
  EXPECT_EQ(0u, S(x->doc).find("(formerly Echo) Print command line arguments"));
  EXPECT_EQ(" a b\n", Do("XHsh a b").out);
  EXPECT_FALSE(Do("Unregister XHsh").failed);
  EXPECT_EQ(nullptr, Commander::Lookup(R("XHsh")));
}

TEST(CommanderBasic, TimeOfSleepIsAtLeastTheSleep) {
  Outcome r = Do("Time Sleep 1");
  EXPECT_FALSE(r.failed);
  ASSERT_EQ(0u, r.out.find("Running time: ")) << r.out;
  double secs = std::atof(r.out.c_str() + 14);
  EXPECT_GE(secs, 1.0) << r.out;
  EXPECT_LT(secs, 10.0) << r.out;
}

TEST(CommanderAliases, ParametersAndRecursion) {
  EXPECT_FALSE(Do("Alias greetHsh (who) Echo hello who").failed);
  EXPECT_EQ(" hello world\n", Do("greetHsh world").out);
  EXPECT_FALSE(Do("Alias swHsh (a b) Echo a b").failed);
  EXPECT_EQ(" b a\n", Do("swHsh b a").out);        // exchanged once, not twice
  EXPECT_EQ(" x\n", Do("swHsh x").out);            // a missing argument replaces b by nothing
  EXPECT_EQ(" q r s\n", Do("swHsh \"q r\" s").out);  // substituted with its quotes, one argument
  Outcome bad = Do("Alias undefHsh undefHsh x");
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ("undefined recursive alias\n", bad.out);
  EXPECT_EQ(nullptr, Commander::Lookup(R("undefHsh")));
  EXPECT_EQ("bad parameter list for alias definition\n", Do("Alias badHsh (a 3) Echo a").out);
  // A recursive alias puts text in front of the command it replaces.
  {
    Do("");  // FailOn registered
    RestoreCommand failOn("FailOn");
    EXPECT_FALSE(Do("Alias FailOn FailOn pre").failed);
    EXPECT_EQ("pre\n", Do("FailOn post").out);
  }
  // An alias over an alias of the same name runs the earlier one once.
  EXPECT_FALSE(Do("Alias twiceHsh Echo one").failed);
  EXPECT_FALSE(Do("Alias twiceHsh twiceHsh two").failed);
  EXPECT_EQ(" one two three\n", Do("twiceHsh three").out);
  // The replaced command's line ends at the line's first CR or LF.
  EXPECT_EQ(" one two three\n", Do("twiceHsh three\rfour\nfive").out);
  EXPECT_EQ(" one two\n", Do("twiceHsh\nthree").out);
  std::string list = Do("Aliases").out;
  EXPECT_NE(std::string::npos, list.find("Alias  greetHsh (who) Echo hello who\n")) << list;
}

TEST(CommanderAliases, SelfCallingAliasesStopAtTheNestingLimit) {
  EXPECT_FALSE(Do("Alias loopHsh Command loopHsh").failed);
  Outcome r = Do("loopHsh");
  EXPECT_TRUE(r.failed);
  EXPECT_NE(std::string::npos, r.out.find("Commanders nested too deeply")) << r.out;
  EXPECT_EQ(" after\n", Do("Echo after").out);
  // An alias of ";" over ";", which runs the rest of its line on the same
  // handle: no commander is nested; it stops as deep as commanders nest, or
  // where too little of the stack is left.
  Commander::CommandRegistration semi = Commander::Lookup(R(";"));
  ASSERT_NE(nullptr, semi);
  EXPECT_FALSE(Do("Alias ; ;;").failed);
  r = Do("; Echo x");
  EXPECT_TRUE(r.failed);
  EXPECT_NE(std::string::npos, r.out.find("Aliases nested too deeply")) << r.out.substr(0, 300);
  Commander::Register(R(";"), semi->proc, semi->doc, semi->clientData, semi->interpreted);
  EXPECT_EQ(" after\n", Do("Echo after").out);
}

// Runs lines in a loop of a fresh top-level commander; answers its output.
std::string Loop(const std::string &lines) {
  IO::STREAM out = IO::ROS();
  CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R(lines)), out, nullptr, nullptr);
  CommanderOps::ReadEvalPrintLoop(cmd);
  return S(IO::RopeFromROS(out));
}

size_t Occurrences(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) n++;
  return n;
}

TEST(CommanderHistory, HistoryAndRedo) {
  std::string out = Loop("Echo a\nEcho b\nEcho b\nEcho c\nHistory 3\n");
  EXPECT_NE(std::string::npos, out.find("% Echo b\n% Echo b\n% Echo c\n")) << out;
  out = Loop("Echo a\nEcho b\nEcho b\nEcho c\nHistory -d -% 5\n");
  EXPECT_NE(std::string::npos, out.find("Commander % Echo a\nEcho b\nEcho c\n")) << out;
  out = Loop("Echo one\nVersion\nECHO two\nDate\nRedo ec\nHistory 1\nRedo zz\n");
  EXPECT_NE(std::string::npos, out.find("Commander % ECHO two\n two\n")) << out;
  // The re-run line takes the Redo line's place in the history.
  EXPECT_NE(std::string::npos, out.find("Commander % % ECHO two\n")) << out;
  // A failing re-run line's message is printed once.
  out = Loop("Fail once\nRedo\n");
  EXPECT_NE(std::string::npos, out.find("Commander % Fail once\nonce\nCommander % ")) << out;
  out = Loop("HistoryLog off\nEcho a\nRedo\nHistory\n");
  EXPECT_NE(std::string::npos, out.find("No command in my history begins with \"\"\n")) << out;
  // A line that redoes itself stops after as many levels as commanders nest
  // (not when the stack runs out, thousands of levels on), each time it is
  // met; the loop goes on.
  out = Loop("Redo R\nRedo R\nRedo R\nEcho still here\n");
  EXPECT_EQ(2u, Occurrences(out, "Redo nested too deeply")) << out.substr(0, 300);
  EXPECT_LE(Occurrences(out, "Redo R\n"), 2u * 66u);
  EXPECT_NE(std::string::npos, out.find(" still here\n")) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
}

// An alias of ";" whose body holds several ";" (fuzzers' lines): every
// level runs the alias again once for each, a tree of 7^64 runs unless
// nothing nests again under the top-level command once one went too deep.
// A pipe in the body nests a commander at every level, whose own aliases
// would each go 64 levels deep again (64 times the work).
TEST(CommanderAliases, AnAliasThatBranchesStopsAtTheNestingLimit) {
  const struct {
    const char *lines;
    size_t branches;
  } cases[] = {
      {"Alias;;;;;;;  SynonHOMu@@$HOME $0 $(Echo in)\nEcho n;  Sys ?> ;\nEcho still here\n", 7},
      {"Alias ; ;;;;;;;;;;;; | Echo;;\n;\nEcho still here\n", 13},
  };
  for (const auto &c : cases) {
    RestoreCommand semi(";");
    const std::string out = Loop(c.lines);
    EXPECT_NE(std::string::npos, out.find("Aliases nested too deeply")) << c.lines << out.substr(0, 300);
    EXPECT_LE(Occurrences(out, "Aliases nested too deeply"), c.branches * 64u) << c.lines << out.substr(0, 300);
    EXPECT_NE(std::string::npos, out.find(" still here\n")) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  }
}

// Lines that double at every level or line (a fuzzer's alias whose body
// holds its parameter twice, case folded, and nests a commander each time; a
// property set to itself twice) would grow to 2^64 characters: a line past
// a million fails.
TEST(CommanderAliases, ALineThatDoublesStopsAtTheLengthLimit) {
  std::string doubling = "SetProperty K x\n";
  for (int i = 0; i < 24; i++) doubling += "SetProperty K $K$K\n";
  for (const std::string &lines : {std::string("Alias)(N e)e)nn\xa5\n)\n"), doubling}) {
    RestoreCommand paren(")");
    const std::string out = Loop(lines + "Echo still here\n");
    EXPECT_NE(std::string::npos, out.find("Command line too long")) << lines << out.substr(0, 300);
    EXPECT_NE(std::string::npos, out.find(" still here\n")) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  }
}

TEST(CommanderAliases, AnAliasOfThePipeThatPipesTwiceStopsAtTheNestingLimit) {
  RestoreCommand pipe("|");
  // Each pipe of the body runs the alias again in a nested commander: two a
  // level would try every path down 64 levels, not end.
  EXPECT_FALSE(Do("Alias | Echo x ; Echo two | Echo y ; Echo three | Echo z").failed);
  Outcome r = Do("Echo a | Echo b");
  EXPECT_TRUE(r.failed);
  EXPECT_NE(std::string::npos, r.out.find("Commanders nested too deeply")) << r.out.substr(0, 300);
  EXPECT_LE(Occurrences(r.out, "Commanders nested too deeply"), 3u * 66u);
  // The next command nests again.
  EXPECT_EQ(" in\n", Do("Command Echo in").out);
}

TEST(CommanderProperties, SetAndShow) {
  EXPECT_EQ("commander properties:\nk = RopeList[\"a\", NIL, \"b\"]\n",
            Do("SetListProperty k a NIL b ; GetProperties k").out);
  EXPECT_EQ("commander properties:\nv = NIL\n", Do("SetProperty v NIL ; GetProperties v").out);
  EXPECT_EQ("commander properties:\np = \"x y\"\n", Do("SetProperty p \"x y\" ; GetProperties p").out);
  EXPECT_EQ("Usage: SetProperty key value\n", Do("SetProperty a").out);
  EXPECT_EQ("\"x y\"\n", Do("SetProperty p \"x y\" ; Prop p").out);
  EXPECT_EQ("x y\n", Do("SetProperty p \"x y\" ; Prop -s p").out);
  EXPECT_EQ("\"\"\n", Do("SetProperty p \"\" ; Prop -q p").out);
  EXPECT_EQ("dflt\n", Do("Prop noSuchPropHsh dflt").out);
  EXPECT_EQ("The required property noSuchPropHsh is not defined.\n", Do("Prop -f noSuchPropHsh").out);
  EXPECT_EQ(std::string(std::getenv("HOME")) + "\n", Do("Prop -s HOME").out);
  // A nested commander changes the pair where its parent bound it.
  std::string out = Loop("SetProperty w 1\nCommand SetProperty w 2\nGetProperties w\n");
  EXPECT_NE(std::string::npos, out.find("w = \"2\"\n")) << out;
}

TEST(CommanderSwitches, SetAndShowEveryKind) {
  static bool defined = false;
  if (!defined) {
    defined = true;
    ATOM g = Atom::MakeAtom(R("HshT"));
    BOOL *flag = ZM::New<BOOL>(false);
    INT *count = ZM::New<INT>(5);
    ROPE *name = ZM::New<ROPE>(R("n"));
    ATOM *kind = ZM::New<ATOM>(Atom::MakeAtom(R("k0")));
    SystemSwitch::Define(g, Atom::MakeAtom(R("flag")), flag, R("a flag"));
    SystemSwitch::Define(g, Atom::MakeAtom(R("count")), count, nullptr);
    SystemSwitch::Define(g, Atom::MakeAtom(R("name")), name, nullptr);
    SystemSwitch::Define(g, Atom::MakeAtom(R("kind")), kind, nullptr);
  }
  struct Case {
    const char *line, *out;
    bool failed;
  } cases[] = {
      {"SystemSwitch HshT.flag = true ; SystemSwitch -val HshT.flag", "TRUE \n", false},
      {"SystemSwitch HshT.flag", "HshT.flag: TRUE -- a flag\n", false},
      {"SystemSwitch HshT.flag = maybe", "\"maybe\" is not a valid boolean\n", true},
      {"SystemSwitch HshT.count = 42 ; SystemSwitch -val HshT.count", "42 \n", false},
      {"SystemSwitch HshT.count = x1", "HshT.count: x1 is not a valid signed integer\n", true},
      {"SystemSwitch -val HshT.count", "42 \n", false},
      {"SystemSwitch HshT.name = \"a b\" ; SystemSwitch -val HshT.name", "\"a b\" \n", false},
      {"SystemSwitch HshT.kind = $foo ; SystemSwitch -val HshT.kind", "foo \n", false},
      {"SystemSwitch HshT.kind = 9x", "HshT.kind: 9x is not a valid atom name\n", true},
      {"SystemSwitch 9HshT.flag", "\"9HshT.flag\" has no valid major part\n", true},
      {"SystemSwitch HshT.a-b", "\"HshT.a-b\" has no valid minor part\n", true},
      {"SystemSwitch -name HshT.co*", "HshT.count  \n", false},
      {"SystemSwitch NoSuchGroupHsh.x = 1", "note: no assignments for NoSuchGroupHsh.x\n", false},
      {"SystemSwitch NoSuchGroupHsh.", "note: no matches for NoSuchGroupHsh.\n", false},
  };
  for (const Case &c : cases) {
    Outcome r = Do(c.line);
    EXPECT_EQ(c.out, r.out) << c.line;
    EXPECT_EQ(c.failed, r.failed) << c.line;
  }
}

TEST(CommanderRunDefaults, SetAndReport) {
  EXPECT_EQ("Global default switches for Run are -o\n", Do("RunGlobalDefaultSwitches word").out);
  EXPECT_EQ("Global default switches for Run are -x\n", Do("RunGlobalDefaultSwitches -x").out);
  EXPECT_EQ("Mismatched quotes\n", Do("RunGlobalDefaultSwitches \"a\\qb\"").out);
  Do("RunGlobalDefaultSwitches -o");
}

}  // namespace
