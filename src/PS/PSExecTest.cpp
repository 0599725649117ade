// The executor, the control operators and the error road of the level 1
// interpreter, run as programs on instances made by PS::Create with the
// tests' start-up file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "IO.h"
#include "Atom.h"
#include "PS.h"
#include "PSDebug.h"
#include "Process.h"
#include "PSVM.h"
#include "ProcessProps.h"
#include "SafeStorage.h"
#include "TestTempDir.h"

#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "PSTestRoot.h"
#include "PSTestShell.h"

namespace {

using namespace PSPrelude;

// stack is the printed operand stack after the program, bottom first: an empty text for an empty
// stack, or error: and the error's name when the program ends in an error.
struct Row {
  const char *program;
  const char *stack;
};

// The rows share one instance, so a definition made in one row is still there in the next, while
// operands are not: a row after a failed one expects only its own results. A failing row is
// reported with its program text.
void RunRows(Root root, const std::vector<Row> &rows) {
  for (const Row &r : rows) EXPECT_EQ(r.stack, PSTest::Run(root, r.program)) << r.program;
}

// The second row shows that a procedure's last element runs after the procedure itself has left
// the execution stack: the count is 3 at the top but 2 inside exec, which is the last thing the
// program does. The recursion of f goes through such last positions at each of its 1000 levels.
TEST(PSExec, ExecutorRows) {
  Root root = PSTest::NewInstance();
  // mod takes the sign of the dividend and idiv cuts towards zero, so 7 -2 mod is 1 and -7 2 idiv
  // is -3. The quotient of -2147483648 and -1 would be 2147483648, one more than an integer holds,
  // and must be an error instead of a trap in the division. The roll rows vary the count and the
  // direction to cover different ways of moving the operands.
  RunRows(root, {
                    {"{ } exec", ""},
                    {"countexecstack { 5 countexecstack } exec", "3 5 2"},
                    {"{ { 1 } } exec", "{ 1 }"},
                    {"true [1 2] if", "[ 1 2 ]"},
                    {"/a /a gt /a /a ge", "false true"},
                    {"1 (a) gt", "error: typecheck"},
                    {"2147483647 1 add", "2.147484e+9"},
                    {"65536 65536 mul", "4.294967e+9"},
                    {"7 -2 mod -7 2 idiv", "1 -3"},
                    {"1 0 div", "error: undefinedresult"},
                    {"-2147483648 -1 idiv", "error: undefinedresult"},
                    {"[1 2] noaccess exec", "error: invalidaccess"},
                    {"1 2 3 3 1 roll", "3 1 2"},
                    {"1 2 3 4 5 6 7 7 2 roll", "6 7 1 2 3 4 5"},
                    {"1 2 3 4 5 6 6 5 roll", "2 3 4 5 6 1"},
                    {"1 2 3 4 5 6 7 8 8 -3 roll", "4 5 6 7 8 1 2 3"},
                    {"1 2 3 4 5 6 7 8 9 9 4 roll", "6 7 8 9 1 2 3 4 5"},
                    {"foo", "error: undefined"},
                    {"(1 2 add) cvx exec", "3"},
                    {"/f { dup 0 gt { 1 sub f } if } def 1000 f", "0"},
                });
}

// The executor keeps where a name was last found; every row looks a name up,
// changes what it should find, and looks it up again on the same instance.
TEST(PSExec, NameLookupFollowsTheDictionaryStack) {
  Root root = PSTest::NewInstance();
  // Each row has names of its own, because definitions outlive the row. In the first one p1 finds
  // 1 in userdict, then 2 in the dictionary begun above it, then 1 again after end; a remembered
  // place that was not checked again would give a wrong second or third value.
  RunRows(root, {
                    // def shadowing after the lookup, then end.
                    {"/x1 1 def /p1 { x1 } def p1 5 dict begin /x1 2 def p1 end p1", "1 2 1"},
                    // begin of a dictionary that already has the name (no key entered).
                    {"/d2 5 dict def d2 /x2 2 put /x2 1 def /p2 { x2 } def p2 d2 begin p2 end p2", "1 2 1"},
                    // another dictionary begun at the same depth.
                    {"/a3 5 dict def a3 /x3 2 put /b3 5 dict def b3 /x3 3 put a3 begin x3 end b3 begin x3 end", "2 3"},
                    // restore takes back a value replaced in place and a key entered.
                    {"/x4 1 def /p4 { x4 } def save /x4 2 def p4 exch restore p4", "2 1"},
                    {"save /y5 5 def y5 pop restore y5", "error: undefined"},
                    // put into a dictionary under the top one.
                    {"/x6 1 def /a6 5 dict def /b6 5 dict def a6 begin b6 begin x6 a6 /x6 2 put x6 end end x6",
                     "1 2 1"},
                    // store replaces the value where the name is found.
                    {"/x7 1 def /a7 5 dict def a7 begin /x7 0 def 5 dict begin x7 /x7 9 store x7 end end x7", "0 9 1"},
                    // an operator shadowed after its lookup; a bound procedure keeps the operator.
                    {"5 dict begin /q8 { add } bind def /p8 { add } def 2 3 p8 /add { mul } def 2 3 p8 2 3 q8 end 2 3 add",
                     "5 6 5 5"},
                    // the dictionary stack cut back by dictstackoverflow.
                    {"/x9 1 def { 300 { 1 dict dup /x9 2 put begin x9 pop } repeat } stopped pop pop x9", "1"},
                });
}

// The loops at 2147483647 and -2147483648 must end at the limit, although one more step would not
// fit an integer. exit leaves only the innermost loop: in the repeat row it ends each inner loop,
// the repeat goes on to its second round, and the 1 below is untouched. Outside a loop exit is an
// error, while inside stopped it gives true.
TEST(PSExec, ControlRows) {
  Root root = PSTest::NewInstance();
  // The type of the control variable follows the start and the step, not the limit: 1 1 2.5 yields
  // the integers 1 and 2, whereas a step of 0.5 makes even the first value the real 1.0.
  RunRows(root, {
                    {"1 1 3 { } for", "1 2 3"},
                    {"3 -1 1 { } for", "3 2 1"},
                    {"1 0.5 2 { } for", "1.0 1.5 2.0"},
                    {"1 1 2.5 { } for", "1 2"},
                    {"2147483646 1 2147483647 { } for -2147483647 -1 -2147483648 { } for",
                     "2147483646 2147483647 -2147483647 -2147483648"},
                    {"0 { 1 } repeat", ""},
                    {"-1 { } repeat", "error: rangecheck"},
                    {"[1 2 3] { } forall (ab) { } forall", "1 2 3 97 98"},
                    {"0 dict { 1 } forall", ""},
                    {"{ exit } stopped", "true"},
                    {"{ 1 exit 2 } loop", "1"},
                    {"{ stop } stopped { 1 } stopped", "true 1 false"},
                    {"0 { 1 add dup 5 eq { exit } if } loop", "5"},
                    {"1 2 { { exit } loop } repeat", "1"},
                    {"exit", "error: invalidexit"},
                    {"10 array execstack length", "3"},
                    {"(1 (2) 3) cvx exec", "1 (2) 3"},
                    {"/n 0 def /filter where pop /foo filter", "error: undefined"},
                });
}

// Endless recursion on the largest execution stack, in a forked thread (at
// most 1 MiB of native stack): execstackoverflow from the native-stack test,
// no crash.
TEST(PSExec, EndlessRecursionInAForkedThread) {
  // The execution stack is made so large that the limit on its entries is not what stops the
  // recursion.
  Root root = PSTest::NewInstance(nullptr, 47.0f, 65535);
  std::string r;
  PROCESS p = ZM::Fork([&] { r = PSTest::Run(root, "/g { g 0 pop } def g"); });
  // The forked thread writes r through a reference, so the join has to come before r is read or
  // goes out of scope.
  ZM_Join(p);
  EXPECT_EQ("error: execstackoverflow", r);
  // The entries left by the recursion must be gone after the error.
  EXPECT_EQ(0u, root->execCount);
}

// An error whose handler returns resumes the loop with its next value.
TEST(PSExec, LoopResumesAfterAHandlerThatReturns) {
  // At 3 the add fails with 3, (x) and the operator on the stack. The handler pops these three and
  // pushes (c), and since it returns instead of stopping, the loop goes on with 4 and 5.
  Root root = PSTest::NewInstance();
  EXPECT_EQ("1 2 (c) 4 5", PSTest::Run(root, "errordict /typecheck { pop pop pop (c) } put "
                                           "1 1 5 { dup 3 eq { (x) add } if } for"));
}

TEST(PSExec, ExecStackLimit) {
  // 250 entries: 249 fit, the 250th is execstackoverflow.
  Root root = PSTest::NewInstance(nullptr, 47.0f, 250);
  // Pushes entries 1 to 249 directly, without a program. ErrorOf gives -1 when nothing is raised,
  // so a code other than -1 here means that the limit came too early.
  INT code = PSTest::ErrorOf([&] {
    for (CARD i = 1; i < 250; i++) PSPrivate::ExecPush(root, nullObject, 0);
  });
  EXPECT_EQ(-1, code);
  EXPECT_EQ(249u, root->execCount);
  EXPECT_EQ(static_cast<INT>(execstackoverflow), PSTest::ErrorOf([&] { PSPrivate::ExecPush(root, nullObject, 0); }));
  // The entries pushed by hand belong to no program and are removed before one is run on this
  // instance.
  root->execCount = 0;
  EXPECT_EQ("error: execstackoverflow", PSTest::Run(root, "/g { g 0 pop } def g"));
  // A handler that fails again ends in the overflow too.
  EXPECT_EQ("error: execstackoverflow", PSTest::Run(root, "errordict /typecheck { 1 (a) add } put 1 (a) add"));
}

// The handlers see what an error leaves: an operator's operands back with
// the operator above them, the name that was not found, the key that get
// did not find.
TEST(PSExec, ErrorRoadOperandsAndOffenders) {
  // The handlers are replaced by empty procedures, so what the error left on the operand stack
  // stays there and the rows can print it.
  Root root = PSTest::NewInstance();
  PSTest::Run(root, "errordict begin /typecheck { } def /undefined { } def end");
  // In the get row the dictionary is consumed and only the key remains. In the load row the 7
  // below the name shows that operands not taking part are left alone.
  RunRows(root, {
                    {"1 (a) add", "1 (a) //add"},
                    {"7 foo", "7 foo"},
                    {"<< /a 1 >> /k get", "/k"},
                    {"7 /k load", "7 /k"},
                });
}

TEST(PSExec, OverflowsLeaveTheirSnapshots) {
  Root root = PSTest::NewInstance();
  EXPECT_EQ("error: stackoverflow", PSTest::Run(root, "{ 1 } loop"));
  // The saved operand stack is an array of one element, and that element is an array holding the
  // 5000 operands: the stack was gathered into a single object before the snapshot was taken.
  EXPECT_EQ("1 5000", PSTest::Run(root, "$error /ostack get dup length exch 0 get length"));
  EXPECT_EQ("error: dictstackoverflow", PSTest::Run(root, "{ 1 dict begin } loop"));
  // After the overflow the dictionary stack is back to its two permanent entries with userdict on
  // top, so later programs define names where they expect to.
  EXPECT_EQ("2 true", PSTest::Run(root, "countdictstack currentdict userdict eq"));
  // No current file: neither a position nor a source.
  EXPECT_EQ("error: undefined", PSTest::Run(root, "foo"));
  EXPECT_EQ("null null", PSTest::Run(root, "errordict /errorposition get errordict /errorsource get"));
}

// With the error spy set a job with errors still finishes: the note's
// signal is resumed by the executor.
TEST(PSExec, ErrorSpyDoesNotEndTheJob) {
  Root root = PSTest::NewInstance();
  IO::STREAM spy = IO::ROS();
  PSDebug::SetErrorSpy(spy);
  std::string r = PSTest::Run(root, "{ 1 (a) add } stopped pop clear 5");
  // The spy is global to the process, so it is taken off before the checks; otherwise errors in
  // later tests would go to this stream too.
  PSDebug::SetErrorSpy(nullptr);
  EXPECT_EQ("5", r);
  EXPECT_EQ("errorSpy (why: \"typecheck\", data: 0)\n", PSTest::S(IO::RopeFromROS(spy)));
}

// The same operators behave differently by the instance's version, so each check makes an instance
// with the version it needs.
TEST(PSExec, VersionQuirks) {
  // At 23.0 idiv accepts the real 7.0 and gives the integer 3.
  EXPECT_EQ("3", PSTest::Run(PSTest::NewInstance(nullptr, 23.0f), "7.0 2 idiv"));
  Root v38 = PSTest::NewInstance(nullptr, 38.0f);
  // At 38.0 length of an integer is no error: the operand stays and 1 is pushed above it.
  EXPECT_EQ("5 1", PSTest::Run(v38, "5 length"));
  EXPECT_EQ("true", PSTest::Run(v38, "(%stdout) (w) file rcheck"));
  EXPECT_EQ("error: typecheck", PSTest::Run(PSTest::NewInstance(nullptr, 0.0f), "/abc length"));
}

// Procedures nested 33 deep: level 32 is left alone, level 31 bound.
TEST(PSExec, BindStopsAtDepth32) {
  // Each turn of the loop wraps the procedure once more, with the inner procedure as element 0 and
  // a name add as element 1. 32 turns around the first one make 33 levels, numbered from 0 at the
  // outside.
  std::string p = "{ add }";
  for (int k = 0; k < 32; k++) p = "{ " + p + " add }";
  std::string program = p + " bind";
  // Going down 31 times through element 0 reaches level 31. Its own add, element 1, must have
  // become an operator, while the add inside its element 0, at level 32, must still be a name.
  for (int k = 0; k < 31; k++) program += " 0 get";
  program += " dup 1 get type exch 0 get 0 get type";
  EXPECT_EQ("operatortype nametype", PSTest::Run(PSTest::NewInstance(), program));
}

// The four cipher bytes, then the plain text, encrypted as eexec reads it.
std::string Encrypt(const std::string &plain) {
  // The key starts at 55665, which is D971 in hexadecimal, and its high byte masks the plain byte:
  // the first one, a or 61, becomes 61 xor D9 = B8. Each new key depends on the cipher byte just
  // made, so the text can only be decrypted from its beginning and in order.
  uint16_t r = 55665;
  std::string out;
  for (unsigned char c : std::string("abcd") + plain) {
    unsigned char e = static_cast<unsigned char>(c ^ (r >> 8));
    // The largest value is (255 + 65535) * 52845 + 22719 = 3476695269, which needs the unsigned
    // arithmetic but does not wrap in 32 bits. The cast then keeps the low 16 bits as the next
    // key.
    r = static_cast<uint16_t>((e + r) * 52845u + 22719u);
    out += static_cast<char>(e);
  }
  return out;
}

// Kept at file level because the warning spy is a plain procedure that can't carry a reference to
// a test's local variable. A test clears it before use.
std::vector<std::string> notes;
void Note(ROPE where, ROPE what) { notes.push_back(PSTest::S(where) + ": " + (what ? PSTest::S(what) : "")); }

TEST(PSExec, EexecRunsTheDecryptedTextAndCexecSkips) {
  Root root = PSTest::NewInstance();
  // Inside eexec the cexec only skips its ten bytes and notes that; the rest shows that the text
  // runs, and with systemdict as the current dictionary.
  std::string cipher = Encrypt("\r(0123456789) cexec 3 4 add currentdict systemdict eq");
  // Entered as an object rather than written into the program, since cipher bytes may have values
  // that would need escapes in a string literal.
  PI::DictPutText(root, root->userDict, PI::TextFromChars("s"),
                  PI::StringCreateFromChars(root, cipher.data(), static_cast<CARD>(cipher.size())));
  PSDebug::Spy old = PSDebug::SetWarningSpy(ZM::ProcOf<&Note>());
  notes.clear();
  // The last false is tested after eexec has ended: systemdict is no longer the current dictionary
  // then.
  EXPECT_EQ("7 true false", PSTest::Run(root, "s eexec currentdict systemdict eq"));
  PSDebug::SetWarningSpy(old);
  bool seen = false;
  for (const std::string &n : notes) seen = seen || n == "cexec: 10 bytes ignored";
  EXPECT_TRUE(seen);
  // Outside eexec cexec is refused, even with a proper string operand.
  EXPECT_EQ("error: invalidaccess", PSTest::Run(root, "(abc) cexec"));
}

int64_t HostMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
}
// User and system time of the whole process in milliseconds; the microseconds of both are added
// before the division, so nothing is lost by rounding each one.
int64_t CpuMs() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (int64_t{u.ru_utime.tv_sec} + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// Only differences are compared, so the clocks may count from different origins. Each host reading
// is taken right beside the interpreter's own, and the tolerances of 2 and 10 ms allow for the gap
// between them and for coarse steps of the processor clock.
TEST(PSExec, Clocks) {
  int64_t h0 = HostMs();
  INT r0 = PSPrivate::RealTime();
  int64_t c0 = CpuMs();
  INT u0 = PSPrivate::UserTime();
  // The wait is a busy loop because UserTime counts processor time, which would hardly move during
  // a sleep. volatile keeps the compiler from dropping the additions.
  volatile uint64_t spin = 0;
  while (HostMs() - h0 < 150) spin = spin + 1;
  int64_t h1 = HostMs();
  INT r1 = PSPrivate::RealTime();
  int64_t c1 = CpuMs();
  INT u1 = PSPrivate::UserTime();
  EXPECT_NEAR(static_cast<double>(r1 - r0), static_cast<double>(h1 - h0), 2.0);
  EXPECT_NEAR(static_cast<double>(u1 - u0), static_cast<double>(c1 - c0), 10.0);
}

TEST(PSExec, TokenSpyAndTheSpyCommands) {
  auto run = [](const char *line) { return CommanderOps::DoCommandRope(Rope::FromCString(line), nullptr, nullptr); };
  run("PSDebugToken");
  EXPECT_NE(nullptr, PSDebug::GetTokenSpy());
  // The command has installed a spy stream of its own; this one replaces it so that the output can
  // be read back.
  IO::STREAM spy = IO::ROS();
  PSDebug::SetTokenSpy(spy);
  Root root = PSTest::BareRoot();
  PSObject f = PI::FileFromString(root, 0, PI::StringCreateFromChars(root, "ab 12", 5)).file;
  PI::FileToken(root, f, false);
  // Spying ends between the two tokens, so only ab may appear in the stream. It is reported at 1
  // because the scanner stands at 3, after the blank, and the length of 2 is taken off.
  run("PSDebugNone");
  EXPECT_EQ(nullptr, PSDebug::GetTokenSpy());
  PI::FileToken(root, f, false);
  // The position is the stream's after the token's delimiter, less the length.
  EXPECT_EQ("tokenSpy(1, 0): \"ab\"\n", PSTest::S(IO::RopeFromROS(spy)));
  // The caches and counters may hold traces of earlier tests in the process; clearing them first
  // makes the zeros below certain.
  CommanderOps::DoCommandRope(Rope::FromCString("PS.ClearStats"), nullptr, nullptr);
  std::string shown = PSTest::S(CommanderOps::DoCommandRope(Rope::FromCString("PS.ShowCaches"), nullptr, nullptr).out);
  EXPECT_EQ("smallCache entries: 0\nintCache entries: 0, probes: 0, misses: 0\nrealCache entries: 0, probes: 0, misses: 0\n",
            shown);
}

// Random operands (integers near the 32-bit and 24-bit edges, reals of
// every exponent, -0.0, infinities and NaNs) through the arithmetic
// operators, against a model computing in double and rounding once.  Each
// case runs twice: through the executor (the inline codes where they apply)
// and through the operator's procedure.
std::string Word(const PSObject &o) {
  // The value is shown as its bits, so two reals that print alike but differ in representation,
  // such as 0.0 and -0.0, do not pass as equal.
  char b[16];
  std::snprintf(b, sizeof b, "%08X", o.word);
  return std::string(TypeOf(o) == integerType ? "i " : "r ") + b;
}
// Reduces one case to a line that can be compared with the model's: an error by name, a single
// result by type and bits, or a question mark when the operator left another number of operands.
// All NaNs become the same text, since their bits are not compared.
std::string Result(Root root, INT code) {
  if (code >= 0) return std::string("e ") + ErrorName(static_cast<CARD>(code));
  if (root->opCount != 1) return "?";
  PSObject o = root->opItems[0];
  if (TypeOf(o) == realType && RealValue(o) != RealValue(o)) return "r nan";
  return Word(o);
}

TEST(PSExec, ArithmeticAgainstTheModel) {
  Root root = PSTest::NewInstance();
  // The fixed seed gives the same cases on each run, so a reported failure can be repeated.
  std::mt19937 rng(20261228);
  auto operand = [&]() -> PSObject {
    switch (rng() % 6) {
      case 0: {
        static const INT edges[] = {0, 1, -1, 2, 3, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 32767, -32768,
                                    65536, 46341, 16777216, 16777217, -16777217};
        // Near an edge, wrapping past it (unsigned: no overflow in the test itself).
        const CARD edge = static_cast<CARD>(edges[rng() % (sizeof edges / sizeof edges[0])]);
        // Shifts the edge by -2 to 2. Beyond the largest integer the sum wraps: 2147483647 plus 2
        // becomes -2147483647, which is again a useful operand.
        return PI::ObjectFromInt(static_cast<INT>(edge + static_cast<CARD>(rng() % 5) - 2u));
      }
      case 1:
        return PI::ObjectFromInt(static_cast<INT>(rng() % 2001) - 1000);
      case 2:
        return PI::ObjectFromInt(static_cast<INT>(rng()));
      case 3: {
        static const CARD specials[] = {0x80000000u, 0x00000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                                        0x4F000000u, 0xCF000000u, 0x3F000000u, 0xBF000000u, 0x00000001u};
        return MakeObject(MakeHeader(realType), specials[rng() % 10]);
      }
      case 4:
        return MakeObject(MakeHeader(realType), static_cast<CARD>(rng()));
      default:
        // Multiples of an eighth from -1250 to 1250 are exact in binary and include halves, on
        // which the rounding operators differ.
        return PI::ObjectFromReal(static_cast<REAL>(static_cast<INT>(rng() % 20001) - 10000) / 8.0f);
    }
  };
  static const char *const kBinary[] = {"add", "sub", "mul", "div", "idiv", "mod"};
  static const char *const kUnary[] = {"abs", "neg", "ceiling", "floor", "round", "truncate", "sqrt", "cvi", "cvr"};
  std::string input;
  std::vector<std::string> ours;
  for (int k = 0; k < 100000; k++) {
    bool binary = k % 2 == 0;
    const char *op = binary ? kBinary[rng() % 6] : kUnary[rng() % 9];
    // A unary operator gets no second operand; the 0 only fills the third field of the line for
    // the model.
    PSObject a = operand(), b = binary ? operand() : PI::ObjectFromInt(0);
    input += std::string(op) + " " + Word(a) + " " + Word(b) + "\n";
    PSObject opObject = PI::DictGetText(root->systemDict, PI::TextFromChars(op));
    std::string viaExecutor, viaProc;
    for (int pass = 0; pass < 2; pass++) {
      // Each pass starts from an empty operand stack, because a failed case leaves operands behind
      // and Result wants exactly one.
      root->opCount = 0;
      PI::Push(root, a);
      if (binary) PI::Push(root, b);
      INT code = PSTest::ErrorOf([&] {
        if (pass == 0) {
          PSPrivate::InnerExecute(root, opObject, false);
        } else {
          static_cast<OperatorRep *>(opObject.ref)->proc(root);
        }
      });
      // The operator is run without the guard that normally restores the execution stack, so
      // entries left by a raised error are dropped here.
      root->execCount = 0;
      (pass == 0 ? viaExecutor : viaProc) = Result(root, code);
    }
    EXPECT_EQ(viaExecutor, viaProc) << op << " " << Word(a) << " " << Word(b);
    // One result is enough for the model, since the check above has already compared the two
    // passes.
    ours.push_back(viaProc);
  }
  std::vector<std::string> model = PSTest::RunLines(PSTest::Model("arith"), input);
  // The results are matched by position, so a model that lost or added a line must end the test
  // before the comparison.
  ASSERT_EQ(ours.size(), model.size());
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = input.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(input.substr(at, nl - at));
  int shown = 0;
  for (size_t i = 0; i < ours.size(); i++) {
    // shown counts all differences, but only the first 20 are printed.
    if (ours[i] != model[i] && shown++ < 20) ADD_FAILURE() << lines[i] << ": ours " << ours[i] << ", model " << model[i];
  }
  EXPECT_EQ(0, shown);
}

// sin, cos, atan, exp, ln and log within 2 units in the last place of the
// double results of Python's math, and the quirk rows as the operators
// define them.
TEST(PSExec, TranscendentalsAgainstTheModel) {
  Root root = PSTest::NewInstance();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle(-3600.0, 3600.0), positive(1e-30, 1e30), base(0.01, 100.0),
      power(-20.0, 20.0), any(-1000.0, 1000.0);
  std::string input;
  std::vector<std::string> ours;
  struct Case {
    const char *op;
    REAL a, b;
  };
  std::vector<Case> cases;
  for (int k = 0; k < 20000; k++) {
    switch (k % 6) {
      case 0: cases.push_back({"sin", static_cast<REAL>(angle(rng)), 0}); break;
      case 1: cases.push_back({"cos", static_cast<REAL>(angle(rng)), 0}); break;
      case 2: cases.push_back({"atan", static_cast<REAL>(any(rng)), static_cast<REAL>(any(rng))}); break;
      case 3: cases.push_back({"exp", static_cast<REAL>(base(rng)), static_cast<REAL>(power(rng))}); break;
      case 4: cases.push_back({"ln", static_cast<REAL>(positive(rng)), 0}); break;
      default: cases.push_back({"log", static_cast<REAL>(positive(rng)), 0}); break;
    }
  }
  std::vector<REAL> got;
  for (const Case &c : cases) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %08X %08X\n", c.op, RealBits(c.a), RealBits(c.b));
    input += line;
    root->opCount = 0;
    PI::PushReal(root, c.a);
    // These two operators take a second operand; for the others b goes only into the model's line.
    bool two = std::string(c.op) == "atan" || std::string(c.op) == "exp";
    if (two) PI::PushReal(root, c.b);
    PSObject op = PI::DictGetText(root->systemDict, PI::TextFromChars(c.op));
    INT code = PSTest::ErrorOf([&] { static_cast<OperatorRep *>(op.ref)->proc(root); });
    // NAN stands for an error or a wrong number of results. It fails the comparison below, so such
    // a case counts as bad unless the model also has no number for it.
    got.push_back(code < 0 && root->opCount == 1 ? RealValue(root->opItems[0]) : NAN);
  }
  std::vector<std::string> model = PSTest::RunLines(PSTest::Model("transcendental"), input);
  ASSERT_EQ(cases.size(), model.size());
  int bad = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    if (model[i] == "e") continue;
    double want = std::stod(model[i]);
    REAL w = static_cast<REAL>(want);
    // The distance from the wanted value to the next larger REAL. At 1.0 it is about 1.19e-7, so a
    // result may be off by about 2.38e-7; where the next value is infinite there is no usable
    // distance and the case is passed over.
    double ulp = std::fabs(static_cast<double>(std::nextafter(w, INFINITY)) - static_cast<double>(w));
    if (ulp == 0 || !std::isfinite(ulp)) continue;
    // Written as a negated comparison so that a NaN result, for which each comparison is false, is
    // counted as bad.
    if (!(std::fabs(static_cast<double>(got[i]) - want) <= 2 * ulp) && bad++ < 10)
      ADD_FAILURE() << cases[i].op << " " << cases[i].a << " " << cases[i].b << ": " << got[i] << " vs " << want;
  }
  EXPECT_EQ(0, bad);
  RunRows(root, {
                    {"100 log 1000 log", "2.0 3.0"},
                    {"3.0e9 sin 1.0e10 cos", "+Inf +Inf"},
                    {"10 100 exp", "*.*"},
                });
  // Run leaves its results on the operand stack, so the bits behind the printed text can be read
  // there. If the text is not as expected, the empty string makes the check fail instead of
  // reading an unrelated operand.
  EXPECT_EQ("7F800002", PSTest::Run(root, "10 100 exp") == "*.*" ? Word(root->opItems[0]).substr(2) : "");
}

TEST(PSInstance, CreateWithTheDefaults) {
  Root root = PSTest::NewInstance();
  RunRows(root, {
                    {"version dup rcheck exch wcheck version", "true false (47.0)"},
                    {"languagelevel", "1"},
                    {"countdictstack 2 array dictstack aload pop userdict eq exch systemdict eq", "2 true true"},
                    {"userdict maxlength errordict maxlength", "8000 41"},
                    {"systemdict /FilterDict get dup wcheck exch length", "false 12"},
                });
  // lazyrootexec at level 0 runs on the similar instance, made once (with
  // the start-up directory of the moment).
  std::string r;
  // The similar instance runs the start-up file when it is first needed, not when root is made, so
  // the directory property has to be in force around this run.
  ProcessProps::AddPropList(
      Atom::PutPropOnList(nullptr,
                          reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("PostscriptInitDirectory"))),
                          PSTest::InitDirectory()),
      [&] {
        // The first procedure turns 5 into 6. The second drops its operand and asks for the entry
        // that only a similar instance has in its systemdict.
        r = PSTest::Run(root, "5 { 1 add } lazyrootexec 4 { pop systemdict /normal$systemdict known } lazyrootexec");
      });
  EXPECT_EQ("6 true", r);
  Root similar = root->instance->similarRoot;
  ASSERT_NE(nullptr, similar);
  // The property is no longer set here, which does no harm: the instance exists already and the
  // directory is not looked up again.
  PSTest::Run(root, "1 { } lazyrootexec");
  EXPECT_EQ(similar, root->instance->similarRoot);
  // A similar instance runs the action on itself.
  Root seen = nullptr;
  PSPlus::WithSimilarRoot(similar, [&](Root r) { seen = r; });
  EXPECT_EQ(similar, seen);
  // Inside a save: invalidaccess, with both operands popped.
  EXPECT_EQ("error: invalidaccess", PSTest::Run(root, "save 1 { } lazyrootexec"));
  // The save of the run above is still open, so the direct call fails as well. Calling the
  // procedure without the executor shows its bare effect on the stack: of 9, 1 and the array only
  // the 9 is left.
  root->opCount = 0;
  PI::PushInt(root, 9);
  PI::PushInt(root, 1);
  PI::Push(root, PI::ArrayCreate(root, 0));
  PSObject op = PI::DictGetText(root->systemDict, PI::TextFromChars("lazyrootexec"));
  EXPECT_EQ(static_cast<INT>(invalidaccess),
            PSTest::ErrorOf([&] { static_cast<OperatorRep *>(op.ref)->proc(root); }));
  EXPECT_EQ(1u, root->opCount);
}

// Takes one operand, unlike the add it replaces, so the result shows which of the two procedures
// ran.
void Twice(Root root) { PI::PushInt(root, 2 * PI::PopInt(root)); }

TEST(PSInstance, RegistrationReplacesTheSystemdictEntry) {
  Root root = PSTest::NewInstance();
  PI::RegisterOperator(root, PI::TextFromChars("add"), ZM::ProcOf<&Twice>());
  EXPECT_EQ("14", PSTest::Run(root, "7 add"));
  // The name printed comes from the newly registered operator.
  EXPECT_EQ("(add)", PSTest::Run(root, "/add load 10 string cvs"));
}

TEST(PSInstance, StandardFilesAndHeap) {
  IO::STREAM out = IO::ROS();
  Root root = PSTest::NewInstance(out);
  EXPECT_EQ("", PSTest::Run(root, "(hi) print flush"));
  EXPECT_EQ("hi", PSTest::S(IO::RopeFromROS(out, false)));
  IO::STREAM other = IO::ROS();
  // A null error stream makes standard error follow standard output as the same object, not as a
  // second file on the same stream.
  PS::SetStdIO(root, other, nullptr);
  EXPECT_TRUE(Same(root->stdOut, root->stdErr));
  PS::SetStdIO(root, nullptr, nullptr);
  EXPECT_TRUE(IsNil(root->stdOut));
  // A limit of 1 is below any real heap size and so is raised. The check reads the heap size again
  // and relies on its being the same as in the call.
  PS::SetMaxHeap(root, 1);
  EXPECT_EQ(static_cast<CARD>(SafeStorage::HeapSize() + 4194304u), root->vm->heapLimit);
  PS::SetMaxHeap(root, 0);
  EXPECT_EQ(0u, root->vm->heapLimit);
}

TEST(PSInstance, ScaleFontCacheSizeProperty) {
  struct Case {
    REF value;
    CARD entries;
  };
  // Property values are references, so the number is put into an allocated INT whose type can be
  // tested at run time.
  auto boxed = [](INT v) {
    INT *p = ZM::New<INT>();
    *p = v;
    return static_cast<REF>(p);
  };
  // Both sides of the upper bound, a negative number, a value of the wrong type, and 0, which is a
  // valid size and must not be taken for a missing property.
  std::vector<Case> cases = {{boxed(2001), 17}, {boxed(2000), 2000}, {boxed(-5), 17},
                             {PI::TextFromChars("x"), 17}, {boxed(0), 0}};
  for (const Case &c : cases) {
    Root root = nullptr;
    ProcessProps::AddPropList(
        Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("ScaleFontCacheSize"))),
                            c.value),
        [&] { root = PSTest::NewInstance(); });
    // Reads the entry count as the fourth CARD of the cache's storage; a change to that layout has
    // to be followed here.
    EXPECT_EQ(c.entries, static_cast<CARD *>(root->instance->scaleFontCache)[3]);
  }
}

TEST(PSInstance, AStartUpFileThatFailsIsAFailure) {
  // A directory of its own: runs of the program at once must not share it.
  TestTemp::Dir d("ps1-bad-init");
  const std::string dir = d.path() + "/";
  // foo is not defined, so the start-up file ends in an error, and Create, which does not let this
  // file fail, raises PS::Failure.
  std::ofstream(dir + "Init.ps") << "foo\n";
  bool failed = false;
  ProcessProps::AddPropList(
      Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("PostscriptInitDirectory"))),
                          PI::TextFromChars(dir.c_str())),
      [&] { failed = ZM::Catches(PS::Failure, [] { PS::Create(); }); });
  EXPECT_TRUE(failed);
}

}  // namespace
