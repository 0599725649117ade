// The executor: assembled bodies and the stacks and reports they leave,
// tail calls and nesting, recovery at MARK ... UNMARK0, the stack limits,
// vectors read back, FINDOPERATOR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "IPFindOperator.h"
#include "IPInterpreter.h"
#include "IPTestSupport.h"

using namespace IPTest;
using namespace IPInterpreter;
using namespace std::string_literals;

namespace {

std::string Show(const Any &x);

std::string ShowNumber(const Number &n) {
  char b[64];
  switch (n.tag) {
    case NumberTag::unset: return "unset";
    case NumberTag::int_: return std::to_string(n.value.integer);
    case NumberTag::real:
      std::snprintf(b, sizeof b, "%g", static_cast<double>(n.value.real));
      return std::string(b) + (std::string(b).find_first_of(".en") == std::string::npos ? ".0" : "");
    case NumberTag::rational:
      return std::to_string(n.value.integer) + "/" + std::to_string(n.denominator);
  }
  return "?";
}

std::string Show(const Any &x) {
  switch (x.kind) {
    case Kind::nil: return "nil";
    case Kind::number: return ShowNumber(x.number);
    case Kind::rope: return "/" + Str(static_cast<ROPE>(x.ref));
    case Kind::vector: {
      auto v = static_cast<Vector>(x.ref);
      VectorShape sh = Shape(v);
      std::string out = "[";
      for (INT j = 0; j < sh.size; ++j) out += (j > 0 ? " " : "") + Show(Get(v, sh.lowerBound + j));
      return out + "]";
    }
    case Kind::op: return "<op>";
    default: return "<object>";
  }
}

// Every element of the stack, bottom first, hidden ones too.
std::string StackOf(State s) {
  std::string out;
  auto add = [&](const std::string &e) { out += (out.empty() ? "" : " ") + e; };
  for (INT i = 0; i < s->stackCount; ++i) add(Show(s->stack[i]));
  return out;
}

struct Ran {
  std::string stack;
  Any top;                       // the top element the body left, if any
  std::vector<std::string> log;  // "level code explanation"
  State state;
};

std::string Joined(const std::vector<std::string> &log) {
  std::string out;
  for (const auto &l : log) out += (out.empty() ? "" : "; ") + l;
  return out;
}

// Runs the body (from `{` to `}`) at `at` in a top action of state s; what
// it leaves is taken off again, so that the top action ends cleanly.  The
// answer: the stack the body left, or, when it ended by an error, the stack
// after the top action.
std::string RunBody(State s, std::vector<std::string> &log, int64_t at = 0, Any *top = nullptr) {
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    log.push_back(std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) + " " + Str(explanation));
  };
  bool ended = false;
  std::string left;
  auto action = [&] {
    CallInlineBody(s, s->topFrame, s->topEnv, false);
    ended = true;
    left = StackOf(s);
    if (top != nullptr && s->depth > 0) {
      *top = PopAny(s);
      PushAny(s, *top);
    }
    while (s->depth > 0) Pop(s);
  };
  s->index = at;
  DoTopAction(s, Action(action), LogProc(record));
  return ended ? left : StackOf(s);
}

Ran RunBytes(const std::string &bytes) {
  Ran r;
  r.state = NewState(Flat(bytes));
  r.stack = RunBody(r.state, r.log, 0, &r.top);
  return r;
}

Ran Exec(const std::string &body) { return RunBytes(Asm("{ " + body + " }")); }

struct Case {
  const char *body;
  const char *stack;
  const char *log;
};

void RunTable(const std::vector<Case> &cases) {
  std::vector<std::string> sources;
  for (const auto &c : cases) sources.push_back(std::string("{ ") + c.body + " }");
  std::vector<std::string> bytes = AsmAll(sources);
  for (size_t i = 0; i < cases.size(); ++i) {
    Ran r = RunBytes(bytes[i]);
    EXPECT_EQ(r.stack, cases[i].stack) << cases[i].body;
    EXPECT_EQ(Joined(r.log), cases[i].log) << cases[i].body;
    EXPECT_EQ(r.state->activation, nullptr);
    EXPECT_EQ(r.state->marks, nullptr) << cases[i].body;
  }
}

TEST(IPExec, StackOperators) {
  RunTable({
      {"1 2 3 3 1 ROLL", "2 3 1", ""},
      {"1 2 2 1 ROLL", "2 1", ""},
      {"1 2 EXCH", "2 1", ""},
      {"1 2 3 3 0 ROLL 3 3 ROLL", "1 2 3", ""},
      {"1 2 2 3 ROLL", "", "0 72 ROLL: moveFirst exceeds depth"},
      {"1 3 2 ROLL", "", "0 81 Stack underflow"},
      {"/a /b /c 3 1 ROLL", "/b /c /a", ""},
      {"1 2 3 4 5 6 7 8 9 10 3 1 ROLL", "1 2 3 4 5 6 7 9 10 8", ""},
      {"1 2 3 2 COPY", "1 2 3 2 3", ""},
      {"1 2 0 COPY", "1 2", ""},
      {"1 3 COPY", "", "0 81 Stack underflow"},
      {"1 2 3 4 5 6 3 COPY", "1 2 3 4 5 6 4 5 6", ""},
      {"/a 1 2 COPY", "/a 1 /a 1", ""},
      {"7 DUP", "7 7", ""},
      {"1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8 9", ""},
      {"1 2 3 4 5 2 MARK COUNT 3 UNMARK", "1 2 3 4 5 2", ""},
      {"0 MARK 1 2 3 4 5 2 MARK 2 UNMARK COUNT 6 UNMARK", "1 2 3 4 5 5", ""},
      {"1 2 3 4 5 2 MARK POP POP POP", "", "0 81 Stack underflow"},
      {"1 2 3 4 5 2 MARK 1 UNMARK", "", "0 84 UNMARK found no mark at the specified depth"},
      {"0 MARK 1 2 COUNT 3 UNMARK", "1 2 2", ""},
      {"1 COUNT", "", "0 83 Mark on stack does not match current context."},
      {"POP", "", "0 81 Stack underflow"},
      {"0 MARK MAKESIMPLECO { 0 UNMARK } DO 1 UNMARK0 5", "5", "0 83 Mark on stack does not match current context."},
      {"0 MARK 1 IF { 0 UNMARK } UNMARK0 5", "", "0 83 Mark on stack does not match current context."},
      {"1 2 POP 3", "1 3", ""},
      {"1 2 2 MAKEVEC TYPE /a TYPE 5 TYPE", "3 2 1", ""},
  });
}

TEST(IPExec, ArithmeticAndLogic) {
  RunTable({
      {"1 2 ADD", "3.0", ""},
      {"10 20 30 40 4 MAKEVEC 1 2 ADD GET", "40", ""},
      {"1 2 ADD COPY", "", "0 81 Stack underflow"},
      {"5 2 MOD -5 2 MOD -5 2 REM", "1.0 1.0 -1.0", ""},
      {"7 2 SUB 3 NEG -3 ABS 3 4 MUL 1 4 DIV", "5.0 -3.0 3.0 12.0 0.25", ""},
      {"1/2 FLOOR 1/2 CEILING -5/2 TRUNC 5/2 ROUND", "0.0 1.0 -2.0 3.0", ""},
      {"2 1 GT 1 1 GE 1 2 EQ 1 2 GT", "1 1 0 0", ""},
      {"/a 1 EQ /Times /TIMES EQ 2 4/2 EQ", "0 1 1", ""},
      {"1 0 AND 1 0 OR 0 NOT 5 NOT", "0 1 1 0", ""},
      {"1 2 DIV COPY", "", "0 67 Number is not a Cardinal"},
      {"1 2 GET", "", "0 70 Wrong type (expected vector, found number)"},
      {"/a 1 ADD", "", "0 70 Wrong type (expected number, found identifier)"},
  });
}

TEST(IPExec, ControlAndBodies) {
  RunTable({
      {"0 IFELSE { 7 } IF { 8 }", "8", ""},
      {"1 IFELSE { 7 } IF { 8 }", "7", ""},
      {"0 IF { 1 } 2", "2", ""},
      {"1 IF { 1 IF { 3 } 4 } 5", "3 4 5", ""},
      {"1 IF 2", "", "0 40 Missing body"},
      {"5 0 FSET 0 FGET", "5", ""},
      {"5 0 FSET 1 IF { 6 0 FSET 0 FGET } 0 FGET", "6 5", ""},
      {"5 0 FSET MAKESIMPLECO { 0 FGET 9 0 FSET } 1 FSET 1 FGET DO 1 FGET DO 0 FGET", "5 5 5", ""},
      {"1 60 FSET", "", "0 1 Frame index out of bounds"},
      {"60 FGET", "", "0 1 Vector index out of bounds"},
      {"0 FGET", "nil", ""},
      {"0 FGET 1 ADD", "1.0", "10 60 Used an uninitialized value"},
      {"DOSAVESIMPLEBODY { 1 2 }", "1 2", ""},
      {"MAKESIMPLECO { 7 } DOSAVE MAKESIMPLECO { 8 } DOSAVEALL", "7 8", ""},
      {"MAKESIMPLECO { 1 2 ADD } DO", "3.0", ""},
      {"MAKESIMPLECO { 1 } DO DO", "", "0 70 Wrong type (expected operator, found number)"},
      {"op:1000", "", "0 41 Invalid primitive operator"},
      {"BEGIN", "", "0 44 Invalid encoding - misplaced body or block delimiter"},
      {"1 <a06a> 2", "", "0 44 Invalid encoding - misplaced body or block delimiter"},
      {"\"hi\" 10 ERROR 1 \"m\" 50 ERROR \"n\" 60 ERROR 2 \"x\" 0 ERROR 3",
       "", "10 140 hi; 50 140 m; 60 140 n; 0 140 x"},
      {"1 \"w\" 10 ERROR 2", "1 2", "10 140 w"},
      {"MAKESIMPLECO { POP POP 1 } IFCOPY { \"ran\" 10 ERROR } 5", "5", "100 160 IFCOPY encountered; 10 140 ran"},
      {"MAKESIMPLECO { POP POP 1 } IFCOPY { 42 } 5", "5", "100 160 IFCOPY encountered; 0 84 UNMARK found no mark at the specified depth"},
      {"MAKESIMPLECO { POP POP 0 } IFCOPY { 42 } 5", "5", "100 160 IFCOPY encountered"},
      {"MAKESIMPLECO { /null EQ EXCH POP } IFCOPY { \"null\" 10 ERROR }", "", "100 160 IFCOPY encountered; 10 140 null"},
      {"MAKESIMPLECO { POP POP /x } IFCOPY { 42 } 5", "5",
       "100 160 IFCOPY encountered; 0 70 Wrong type (expected number, found identifier)"},
  });
}

TEST(IPExec, Sequences) {
  RunTable({
      {"\"AB\"", "[65 66]", ""},
      {"\"ab\" #7\"cd\" #7\"e\"", "[97 98 99 100 101]", ""},
      {"\"A\\xff\\x23\\x41\\xff\\x00B\"", "[65 9025 66]", ""},
      {"28768 -4001 2147483647 #2<0100000000>", "28768 -4001 2147483647 4.29497e+09", ""},
      {"#2<>", "", "0 44 Invalid sequenceInteger (length=0)"},
      {"#4<0000000100000003>", "1/3", ""},
      {"#4<00000000010000000003>", "0.333333", ""},
      {"#4<000000010000000203>", "1/2", "10 44 Invalid sequenceRational (length=9)"},
      {"#4<01>", "", "0 44 Invalid sequenceRational (length=1)"},
      {"#5\"a-1\"", "/a-1", ""},
      {"#5\"1a\" #5\"a.b\" #5\"\"", "/1a /a.b /",
       "10 44 Invalid Identifier; 10 44 Invalid Identifier; 10 44 Invalid Identifier"},
      {"#6\"comment\" 1", "1", ""},
      {"#7\"x\" 1", "1", "10 44 Misplaced sequenceContinued"},
      {"#8<02fffe0001>", "[-2 1]", ""},
      {"#8<02fffe00> #7<01>", "[-2 1]", ""},
      {"#8<03fffe0001>", "", "0 1 Vector bytes are not whole elements"},
      {"#11\"f\" 1", "1", "10 103 sequenceInsertFile found after PreScanning"},
      {"#9\"x\"", "", "0 1 out-of-range parameter (sequencePackedPixelVector)"},
      {"#13<0008ffff> SHAPE", "0 0", ""},
      // Elements outside a pixel vector's data are out of bounds, as in any vector.
      {"#9<0001000880000000> DUP 0 GET EXCH 8 GET", "", "0 1 Vector index out of bounds"},
      {"#9<0001000880000000> 0 GET", "1", ""},
      {"#14\"x\" #3\"m\" #0\"\"", "",
       "10 44 Invalid sequence type (14); 10 44 Invalid sequence type (3); 10 44 Invalid sequence type (0)"},
  });
}

TEST(IPExec, VectorsAndProperties) {
  RunTable({
      {"1 2 3 3 MAKEVEC", "[1 2 3]", ""},
      {"1 2 3 3 MAKEVEC 0 GET", "1", ""},
      {"1 2 3 3 MAKEVEC SHAPE", "0 3", ""},
      {"7 8 5 6 MAKEVECLU DUP SHAPE POP POP 6 GET", "8", ""},
      {"7 8 5 6 MAKEVECLU 4 GET", "", "0 1 Vector index out of bounds"},
      {"0 -1 MAKEVECLU SHAPE", "0 0", ""},
      {"30001 MAKEVEC", "", "0 1 Vector size out of bounds"},
      {"/a 1 /b 2 4 MAKEVEC /b 3 2 MAKEVEC MERGEPROP DUP /b GETP EXCH /a GETP", "3 1", ""},
      {"/a 1 /b 2 4 MAKEVEC /b 3 2 MAKEVEC MERGEPROP SHAPE", "0 6", ""},
      {"/a 1 /a 2 4 MAKEVEC /A GETP", "1", ""},
      {"/a 1 2 MAKEVEC /b GETPROP", "0", ""},
      {"/a 1 2 MAKEVEC /a GETPROP", "1 1", ""},
      {"/a 1 2 MAKEVEC /b GETP", "", "0 77 Property not found"},
      {"/a 1 /b 3 MAKEVEC /a GETP", "", "0 75 Property vector has odd length"},
      {"name:x/y 1 2 MAKEVEC name:x/y GETP", "1", ""},
  });
}

TEST(IPExec, FindOperatorInAnyCase) {
  RunTable({
      {"255 name:Zenth/Research/NumberToString FINDOPERATOR DO", "[50 53 53]", ""},
      {"0 name:ZENTH/research/numbertostring FINDOPERATOR DO", "[48]", ""},
      {"name:Zenth/Nope FINDOPERATOR", "", "0 103 FINDOPERATOR: Zenth/Nope not implemented."},
  });
  ROPE name = Flat("Zenth/Test/Seven");
  IPFindOperator::Register(name, [](Operator, State s) { PushCardinal(s, 7); });
  IPFindOperator::Register(Flat("zenth/test/SEVEN"), [](Operator, State s) { PushCardinal(s, 8); });
  EXPECT_EQ(Exec("name:Zenth/Test/Seven FINDOPERATOR DO").stack, "8");
}

// The vector of what a body leaves on top.
Vector TopVector(const std::string &body) {
  Ran r = Exec(body);
  EXPECT_EQ(Joined(r.log), "");
  return VectorFromAny(r.top);
}

TEST(IPExec, RunVectorsStringsAndBytes) {
  Vector run = TopVector("2 /x 3 /y 4 MAKEVEC");
  EXPECT_EQ(RunSize(run), 5u);
  const char *expect[] = {"", "/x", "/x", "/y", "/y", "/y"};
  for (INT i = 1; i <= 5; ++i) EXPECT_EQ(Show(RunGet(run, i)), expect[i]) << i;
  EXPECT_EQ(Fails([&] { RunGet(run, 6); }).text, "Vector index out of bounds");
  EXPECT_EQ(Fails([&] { RunGet(run, 0); }).text, "Run vector index is less than 1");
  EXPECT_EQ(Fails([&] { RunSize(TopVector("1 2 3 3 MAKEVEC")); }).text,
            "Run vector has nonzero lower bound or odd length");
  EXPECT_EQ(Fails([&] { RunSize(TopVector("16777215 /x 1 /y 4 MAKEVEC")); }).text,
            "Sum of run sizes exceeds maxCardinal");

  EXPECT_EQ(Hex(Str(RopeFromVector(TopVector("65 9025 66 3 MAKEVEC")))), "41 FF 23 41 FF 00 42");
  EXPECT_EQ(Hex(Str(RopeFromVector(TopVector("\"A\\xff\\x23\\x41\\xff\\x00B\"")))), "41 FF 23 41 FF 00 42");
  EXPECT_EQ(Fails([&] { RopeFromVector(TopVector("255 1 MAKEVEC")); }).code, 1);

  ROPE bytes = Flat("\xFF\xFE\x00\x01"s);
  EXPECT_EQ(Show(Any::Of(VectorFromBytes(bytes, 2, true))), "[-2 1]");
  EXPECT_EQ(Show(Any::Of(VectorFromBytes(bytes, 2, false))), "[65534 1]");
  EXPECT_EQ(Show(Any::Of(VectorFromBytes(bytes, 1, false))), "[255 254 0 1]");
  EXPECT_EQ(Show(Any::Of(VectorFromBits(Flat("\xA0\xFF"s), 3, 5))), "[1 0 1 1 1 1]");
  EXPECT_EQ(Show(Any::Of(VectorFromName(Flat("Zenth/Compressed")))), "[/Zenth /Compressed]");
  EXPECT_EQ(Str(NameFromVector(VectorFromName(Flat("Zenth/Compressed")))), "Zenth/Compressed");

  // Two vectors of equal elements are not EQ, but equal as names.
  Any a = Any::Of(VectorFromName(Flat("a/b"))), b = Any::Of(VectorFromName(Flat("a/b")));
  EXPECT_FALSE(Eq(a, b));
  EXPECT_TRUE(EqName(a, b));
  EXPECT_TRUE(GetPropC(TopVector("4/2 /x 2 MAKEVEC"), 2).found);
}

// A composed operator ending in DO of itself: each DO runs after the
// previous body's activation has ended.
TEST(IPExec, TailCallsRunWithoutNesting) {
  Ran r = Exec("1000000 MAKESIMPLECO { EXCH 1 SUB DUP 0 GT IF { EXCH DUP DO } } DUP DO");
  EXPECT_EQ(Joined(r.log), "");
  EXPECT_EQ(r.stack, "<op> 0.0");
  EXPECT_LE(r.state->peakActivations, 4);
}

TEST(IPExec, DeepRecursionIsTheNestingError) {
  std::vector<std::string> bodies = AsmAll({"{ MAKESIMPLECO { DUP DO NOP } DUP DO NOP 7 }", "{ 1 2 ADD }"});
  State s = NewState(Flat(bodies[0] + bodies[1]));
  std::vector<std::string> log;
  EXPECT_EQ(RunBody(s, log), "");
  EXPECT_EQ(Joined(log), "0 80 Execution nesting too deep");
  EXPECT_EQ(s->peakActivations, kMaxActivations);
  // The state goes on with the next body.
  log.clear();
  EXPECT_EQ(RunBody(s, log, static_cast<int64_t>(bodies[0].size())), "3.0");
  EXPECT_EQ(Joined(log), "");
}

TEST(IPExec, RecoveryAtUnmark0) {
  RunTable({
      {"1 0 MARK 2 3 POP POP POP 4 UNMARK0 5", "1 5", "0 81 Stack underflow"},
      {"1 0 MARK 2 op:1000 { 9 } UNMARK0 5", "1 5", "0 41 Invalid primitive operator"},
      {"1 0 MARK 2 <a06a> 9 } UNMARK0 5", "", "0 44 Invalid encoding - misplaced body or block delimiter"},
      {"1 0 MARK POP #5\"x\" \"\\xa0\\x6b\" UNMARK0 5", "1 5", "0 81 Stack underflow"},
      {"1 POP POP 5", "", "0 81 Stack underflow"},
      {"0 MARK MAKESIMPLECO { POP } DO 7 UNMARK0 8", "8", "0 81 Stack underflow"},
      {"0 MARK 1 IF { POP } 7 UNMARK0 8", "", "0 81 Stack underflow"},
      {"0 MARK 1 IF { 0 MARK POP UNMARK0 6 } POP UNMARK0 8", "8", "0 81 Stack underflow"},
      // An UNMARK0 of the inner body after the error is no recovery point of
      // the outer one (it once made the rest of the inner body run as the
      // outer's, whose text then went on after the inner `}`).
      {"0 MARK 1 IF { POP UNMARK0 7 } 8 UNMARK0 9", "", "0 81 Stack underflow"},
      {"0 MARK DOSAVESIMPLEBODY { 1 IF { POP } UNMARK0 7 } 8 UNMARK0 9", "", "0 81 Stack underflow"},
  });
}

// Bodies inside bodies, IF and composed, run in place by the token loop, to
// depths on both sides of the growth of the state's block of their records
// (8, then 16 records): each level sets frame element 0 and reads
// it back after the inner body ran; the innermost recovers from an error
// at its own UNMARK0.  Each level must see its own frame, and every
// activation and mark must be gone at the end.
TEST(IPExec, NestedBodiesKeepTheirFrames) {
  for (int depth : {2, 9, 10, 17, 18, 40}) {
    std::string ifs = "0 FGET 0 MARK POP UNMARK0", composed = ifs, expect;
    for (int k = depth - 1; k >= 1; --k) {
      const std::string d = std::to_string(k);
      ifs = d + " 0 FSET 1 IF { " + ifs + " } 0 FGET";
      composed = d + " 0 FSET MAKESIMPLECO { " + composed + " } DO 0 FGET";
      expect += (expect.empty() ? "" : " ") + d;
    }
    expect = std::to_string(depth - 1) + " " + expect;
    RunTable({{ifs.c_str(), expect.c_str(), "0 81 Stack underflow"},
              {composed.c_str(), expect.c_str(), "0 81 Stack underflow"}});
  }
}

// Pushes without end: warnings as the limit doubles, then the error.
TEST(IPExec, StackLimitWarnsAndThenFails) {
  Ran r = Exec("MAKESIMPLECO { 1 EXCH DUP DO } DUP DO");
  std::string expect;
  for (INT m = 1000; m < kStackElementLimit; m *= 2)
    expect += "10 80 Stack overflow (maxStackLength=" + std::to_string(m) + "); ";
  expect += "0 80 Stack overflow (maxStackLength=1048576)";
  EXPECT_EQ(Joined(r.log), expect);
  EXPECT_EQ(r.stack, "");
}

// What running the body leaves, all in one line: the stack, the reports,
// the tokens read, whether the budget stopped it, the most activations, the
// activations made and what is left of activations and marks.
std::string Outcome(const std::string &bytes, bool decoded, int64_t budget) {
  State s = NewState(Flat(bytes));
  s->decodedBodies = decoded;
  s->tokenBudget = budget;
  std::vector<std::string> log;
  std::string stack;
  const bool stopped = ZM::Catches(TokenBudgetExhausted, [&] { stack = RunBody(s, log); });
  if (stopped) stack = StackOf(s);
  return stack + " | " + Joined(log) + " | " + std::to_string(budget - s->tokenBudget) + (stopped ? " stopped" : "") +
         " | " + std::to_string(s->peakActivations) + " " + std::to_string(s->callCount) + " " +
         std::to_string(s->liveActivations) + (s->activation == nullptr && s->marks == nullptr ? "" : " left");
}

// Composed operators run from their decoded bodies do what the token loop
// does token by token: the same stacks, reports, tokens and activations,
// whether they run to the end, stop at an error or warning in the middle
// (the loop goes on there, inside IF bodies too) or are stopped by the
// budget at any token.
TEST(IPExec, DecodedBodiesActAsTheTokenLoop) {
  std::string zeros;
  for (int i = 0; i < 998; ++i) zeros += "0 ";
  const std::string bodies[] = {
      // the benchmark's loop, and the same with every instruction apart
      "5 MAKESIMPLECO { EXCH DUP 2 MUL POP 1 SUB DUP IF { EXCH DUP DO } } DUP DO POP POP",
      "4 MAKESIMPLECO { EXCH DUP 2 EXCH MUL POP 1 NEG ADD DUP 0 GT IF { EXCH DUP DO } } DUP DO",
      // nested IF bodies, a tail call two bodies deep, logic and comparison
      "6 MAKESIMPLECO { EXCH 1 SUB DUP 2 GE DUP 1 AND NOT NOT IF { DUP 3 GT 0 OR IF { POP 7 } } "
      "DUP 0 EQ NOT IF { 1 IF { EXCH DUP DO } } } DUP DO",
      // the counter turns into a rational, an identifier, or the stack runs short on the way
      "3 MAKESIMPLECO { EXCH 1 SUB DUP 1 EQ IF { POP 1/2 } DUP 0 GT IF { EXCH DUP DO } } DUP DO",
      "3 MAKESIMPLECO { EXCH 1 SUB DUP 1 EQ IF { POP /a } DUP IF { EXCH DUP DO } } DUP DO",
      "3 MAKESIMPLECO { EXCH 1 SUB DUP 1 EQ IF { POP POP POP } DUP IF { EXCH DUP DO } } DUP DO",
      "2 MAKESIMPLECO { EXCH -1 MUL DUP IF { EXCH DUP DO } } DUP DO",
      // an operator the instructions leave to the loop, a mark and recovery, a frame write
      "3 MAKESIMPLECO { EXCH 1 SUB DUP ABS POP DUP IF { EXCH DUP DO } } DUP DO",
      "3 MAKESIMPLECO { 0 MARK EXCH 1 SUB DUP 1 EQ IF { POP POP } UNMARK0 DUP IF { EXCH DUP DO } } DUP DO",
      "3 MAKESIMPLECO { EXCH 1 SUB DUP 0 FSET DUP IF { 0 FGET POP EXCH DUP DO } } DUP DO",
      // DO of something else, a DO that is no tail call, an operator called by the loop
      "2 MAKESIMPLECO { EXCH 1 SUB DUP IF { EXCH DUP MAKESIMPLECO { 9 } EXCH POP DO } } DUP DO",
      "2 MAKESIMPLECO { EXCH 1 SUB DUP IF { EXCH DUP DO 8 } } DUP DO",
      "1 MAKESIMPLECO { 2 3 ADD } DO MAKESIMPLECO { 4 } DO",
      // a recursion that is no tail call: the nesting error inside an IF body
      "MAKESIMPLECO { 1 IF { DUP DO 0 POP } } DUP DO",
      // a tail call's DUP is the push that finds the stack full (a warning)
      zeros + "MAKESIMPLECO { } DUP DO MAKESIMPLECO { 5 EXCH DUP DO } DO NOP",
  };
  for (const std::string &body : bodies) {
    const std::string bytes = Asm("{ " + body + " }");
    const std::string whole = Outcome(bytes, false, 10000000);
    ASSERT_EQ(Outcome(bytes, true, 10000000), whole) << body;
    ASSERT_EQ(Outcome(bytes, true, -1).substr(0, whole.find(" | ")), whole.substr(0, whole.find(" | "))) << body;
    const int64_t tokens = std::stoll(whole.substr(whole.find(" | ", whole.find(" | ") + 3) + 3));
    for (int64_t budget = 0; budget <= std::min<int64_t>(tokens, 300); ++budget)
      ASSERT_EQ(Outcome(bytes, true, budget), Outcome(bytes, false, budget)) << body << " budget " << budget;
  }
}

// Loops of composed operators with random words inside, run both ways: the
// decoded bodies hand over to the token loop wherever the words make them,
// with the same outcome, run to the end or stopped by a budget.
TEST(IPExec, RandomLoopsDecodedAsTheTokenLoop) {
  const char *words[] = {
      "0", "1", "2", "-1", "1/2", "/a", "POP", "DUP", "EXCH", "ADD", "SUB", "MUL", "DIV", "GT", "GE", "EQ",
      "NEG", "NOT", "AND", "OR", "IF {", "DUP IF {", "}", "0 MARK", "UNMARK0", "0 FGET", "0 FSET", "COPY",
      "ROLL", "DO", "EXCH DUP DO", "ABS", "3 ADD", "2 GT",
  };
  std::mt19937 rng(94);
  std::vector<std::string> sources;
  for (int i = 0; i < 1500; ++i) {
    std::string inner;
    int open = 0;
    for (int k = 1 + static_cast<int>(rng() % 8); k > 0; --k) {
      std::string w = words[rng() % (sizeof words / sizeof words[0])];
      if (w == "}" && open == 0) continue;
      open += w.back() == '{' ? 1 : w == "}" ? -1 : 0;
      inner += " " + w;
    }
    for (; open > 0; --open) inner += " }";
    sources.push_back("{ 4 MAKESIMPLECO {" + inner + " EXCH 1 SUB DUP IF { EXCH DUP DO } } DUP DO }");
  }
  std::vector<std::string> bytes = AsmAll(sources);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int64_t budget = i % 2 == 0 ? 100000 : static_cast<int64_t>(rng() % 80);
    ASSERT_EQ(Outcome(bytes[i], true, budget), Outcome(bytes[i], false, budget)) << sources[i];
  }
}

// Random bodies of the assembler's words end normally or with reports; a
// budget of tokens stops each that runs long.
TEST(IPExec, RandomBodiesEndOrReport) {
  const char *env = std::getenv("RASTELLE_IP_RANDOM_BODIES");
  const int bodies = env != nullptr ? std::atoi(env) : 3000;
  const char *words[] = {
      "0", "1", "2", "3", "-1", "7", "30000", "2147483647", "1/2", "-3/4", "/a", "/null", "\"s\"",
      "\"\\xff\\x01x\"", "#7\"c\"", "#5\"1x\"", "#8<0201>", "#9\"p\"", "#11\"f\"", "#4<01>", "#2<>",
      "{", "}", "{", "}", "name:Zenth/Research/NumberToString", "op:1000", "BEGIN",
      "GET", "MAKEVECLU", "MAKEVEC", "SHAPE", "GETPROP", "GETP", "MERGEPROP", "FGET", "FSET",
      "MAKESIMPLECO", "DO", "DO", "DOSAVE", "DOSAVEALL", "DOSAVESIMPLEBODY", "FINDOPERATOR", "POP",
      "COPY", "DUP", "ROLL", "EXCH", "MARK", "UNMARK", "UNMARK0", "COUNT", "NOP", "ERROR", "IF",
      "IFELSE", "IFCOPY", "EQ", "GT", "GE", "AND", "OR", "NOT", "TYPE", "ADD", "SUB", "NEG", "ABS",
      "FLOOR", "CEILING", "TRUNC", "ROUND", "MUL", "DIV", "MOD", "REM", "SHOW", "ISET",
  };
  std::mt19937 rng(93);
  std::vector<std::string> sources;
  for (int i = 0; i < bodies; ++i) {
    std::string src = "{";
    int n = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) src += std::string(" ") + words[rng() % (sizeof words / sizeof words[0])];
    sources.push_back(src + " }");
  }
  std::vector<std::string> bytes = AsmAll(sources);
  int stopped = 0, reported = 0;
  for (int i = 0; i < bodies; ++i) {
    State s = NewState(Flat(bytes[i]));
    s->tokenBudget = 1000000;
    std::vector<std::string> log;
    if (ZM::Catches(TokenBudgetExhausted, [&] { RunBody(s, log); })) ++stopped;
    if (!log.empty()) ++reported;
    ASSERT_LE(s->liveActivations, 0) << sources[i];
    if (s->tokenBudget != 0) {
      EXPECT_EQ(s->activation, nullptr) << sources[i];
      EXPECT_EQ(s->marks, nullptr) << sources[i];
    }
  }
  EXPECT_GT(reported, bodies / 2);
  std::printf("%d bodies: %d with reports, %d stopped by the budget\n", bodies, reported, stopped);
}

}  // namespace
