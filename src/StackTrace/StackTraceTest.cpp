// Stack traces and thread lists through their shell commands, against gdb
// for a parked thread; the uncaught-error logger with its log file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CommanderOps.h"
#include "IO.h"
#include "KRT_Exec.h"
#include "KRT_IL.h"
#include "PreDebug.h"
#include "Process.h"
#include "StackTrace.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"
#include "ZMMonitor.h"
#include "ZM_TestPackages.h"

namespace {
// The kernel's loader and exec server, as the program's start sets them up.
void StartKernel() {
  KRT_IL_Setup();
  KRT_IL_Run();
  // RunToString starts gdb through this exec server, so the setup has to come before the test that
  // calls it.
  KRT_Exec_Setup();
}
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Kernel", nullptr, &StartKernel}, ZM_TEST_PACKAGE(UncaughtErrorLoggerCommands));

namespace {

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
// A null rope gives an empty string, so a result without a message can be compared like the
// others.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

struct Ran {
  std::string out, err;
  bool failed;
  std::string msg;
};
// Gives the command streams of its own, so that normal output and complaints can be checked apart.
// The streams are read back only once the command has ended.
Ran Command(const std::string &line) {
  IO::STREAM out = IO::ROS(), err = IO::ROS();
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R("")), out, err, nullptr);
  // Runs on the caller's stack. The tests that look for their own procedures in a trace rely on
  // this.
  Commander::CommandResult r = CommanderOps::ExecuteCommand(cmd, R(line));
  return {S(IO::RopeFromROS(out)), S(IO::RopeFromROS(err)), r.result == Commander::Failure(), S(r.msg)};
}

std::vector<std::string> Lines(const std::string &t) {
  std::vector<std::string> v;
  std::istringstream in(t);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}
// The frame lines ("N: ...") of a trace.
std::vector<std::string> FrameLines(const std::string &t) {
  std::vector<std::string> v;
  for (const std::string &l : Lines(t))
    if (std::regex_search(l, std::regex("^[0-9]+: "))) v.push_back(l);
  return v;
}

// The cases cover both ends of the suffix rule: "Foo_P" is cut though no digit follows, "Foo_Px1"
// is kept for its x, and "Foo_P1_Bar" because its last underscore does not begin the suffix. "_"
// alone is too short to lose its underscore.
TEST(StackTrace, PrintedProcedureAndModuleNames) {
  struct Case {
    const char *name, *want;
  } procs[] = {{"Foo_P120", "Foo"}, {"_Foo_P120", "Foo"}, {"Foo_Px1", "Foo_Px1"}, {"Foo_P", "Foo"},
               {"", ">>NullProcedureName<<"}, {"_", "_"}, {"__x_P7", "_x"}, {"Foo_P1_Bar", "Foo_P1_Bar"},
               {"_ZN7Testing5LevelEi", "Testing::Level"}};
  for (const Case &c : procs) EXPECT_EQ(S(StackTrace::ProcName(R(c.name))), c.want) << c.name;
  EXPECT_EQ(S(StackTrace::ProcName(nullptr)), ">>NullProcedureName<<");
  Case modules[] = {{"ImagerImpl.o", "ImagerImpl"}, {"a.m2c.o", "a"}, {"b.sx.o", "b"}, {"libz.so.1", "libz"},
                    {"Plain", "Plain"}};
  for (const Case &c : modules) EXPECT_EQ(S(StackTrace::ModuleName(R(c.name))), c.want) << c.name;
}

// No raise is under way here, so the printer finds no signaller's frame to start at. It still sees
// each frame, and the count it suggests is the depth of the whole stack.
TEST(StackTrace, CommandWithoutArgumentsPrintsNoFrame) {
  Ran r = Command("StackTrace");
  EXPECT_FALSE(r.failed) << r.msg;
  EXPECT_TRUE(FrameLines(r.out).empty()) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(
      "\\[some frames omitted; use \"-allFrames\" or \"-frames ([0-9]+)\" to see them\\]\n"))) << r.out;
  // Every frame was walked: as many as -allFrames prints.
  size_t all = FrameLines(Command("StackTrace -allFrames").out).size();
  EXPECT_GT(all, 5u);
  EXPECT_NEAR(double(std::stoul(m[1])), double(all), 2.0);  // the two commands' own frames differ little
}

// A command run twenty calls deeper, so that its stack has more than twenty frames.
__attribute__((noinline)) Ran Deeper(int n, const std::string &line) {
  if (n == 0) return Command(line);
  Ran r = Deeper(n - 1, line);
  asm volatile("");
  return r;
}

TEST(StackTrace, PrefixAllFramesAndFrameCounts) {
  Ran prefix = Deeper(20, "StackTrace -prefix");
  std::vector<std::string> f = FrameLines(prefix.out);
  ASSERT_EQ(f.size(), 20u) << prefix.out;
  // Frames are numbered from 0 without gaps when the trace starts at the top, so a line's position
  // must equal its printed index.
  for (size_t i = 0; i < f.size(); i++) EXPECT_EQ(f[i].rfind(std::to_string(i) + ": ", 0), 0u) << f[i];
  EXPECT_NE(prefix.out.find("[some frames omitted; use \"-allFrames\" or \"-frames "), std::string::npos);
  Ran five = Command("StackTrace -prefix -frames 5");
  EXPECT_EQ(FrameLines(five.out).size(), 5u);
  Ran all = Command("StackTrace -allFrames");
  // The closing line is 15 characters with its newline. Checking the size first keeps the
  // subtraction below from wrapping around.
  ASSERT_GE(all.out.size(), 15u);
  EXPECT_EQ(all.out.substr(all.out.size() - 15), "[end of stack]\n");
  std::vector<std::string> a = FrameLines(all.out);
  for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(a[i].rfind(std::to_string(i) + ": ", 0), 0u) << a[i];
  // The test's own procedure is among them, with its module.
  EXPECT_NE(all.out.find("StackTrace_PrefixAllFramesAndFrameCounts_Test::TestBody"), std::string::npos) << all.out;
  // In a process of its own, every frame is ours down to the thread's host
  // loop, which is the last (past it the walk once read the host library's
  // words as frames and ended with "end" at a pc of nowhere).
  Ran forked;
  // The lambda writes to forked on the other thread, so it must be joined before the result is
  // read.
  ZM_Join(ZM::Fork([&] { forked = Command("StackTrace -allFrames"); }));
  std::vector<std::string> fa = FrameLines(forked.out);
  ASSERT_FALSE(fa.empty()) << forked.out;
  EXPECT_NE(fa.back().find("::HostMain"), std::string::npos) << forked.out;
  // Zero is converted but is not positive, "5x" is no number, and the last has no value at all;
  // the three end in the same message.
  for (const char *bad : {"StackTrace -frames 0", "StackTrace -frames 5x", "StackTrace -frames"}) {
    Ran r = Command(bad);
    EXPECT_TRUE(r.failed) << bad;
    EXPECT_EQ(r.msg, "-frames argument must be a positive integer") << bad;
  }
  // An unknown option falls through to the thread id parser, hence the wording of the complaint.
  Ran junk = Command("StackTrace -nonsense");
  EXPECT_TRUE(junk.failed);
  EXPECT_EQ(junk.err.rfind("Expecting thread id, found \"-nonsense\".\n", 0), 0u) << junk.err;
}

TEST(StackTrace, VerboseShowsEveryDetail) {
  Ran r = Command("StackTrace -verbose");
  EXPECT_FALSE(r.failed) << r.msg;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GT(lines.size(), 10u);
  // A frame: its name and modules, its file, its pcs and frame address, the 16 words.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("0: .* \\(from .*\\)"))) << lines[0];
  EXPECT_EQ(lines[1].rfind("    in /", 0), 0u) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("    \\(pc: 0x[0-9A-F]+/0x[0-9A-F]+/0x[0-9A-F]+, sp: 0x[0-9A-F]+\\)")))
      << lines[2];
  // The spacing is exact: five blanks before columns 0 and 3, four before columns 1 and 2.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("     i0: 0x[0-9A-F]{16}    i1: 0x[0-9A-F]{16}    i2: 0x[0-9A-F]{16}     i3: 0x[0-9A-F]{16}")))
      << lines[3];
  EXPECT_EQ(lines[5].rfind("     l0: 0x", 0), 0u) << lines[5];
  EXPECT_EQ(lines.back(), "[end of stack]");
}

// A frame with a return address below every symbol.
std::string fakeFrameTrace;
// Called from the asm below with no arguments and no result, so the trace goes into a variable at
// file scope.
void TraceHere() { fakeFrameTrace = Command("StackTrace -allFrames").out; }
__attribute__((noinline)) void WithFakeFrame() {
  // Laid out as a saved frame: first the link to the real frame, then the return address, here 16.
  // The array lies below the real frame and above TraceHere's, so the links climb at each step, as
  // Trace demands before it follows one.
  uintptr_t fake[2] = {reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), 16};
  // The target and the frame address are handed to the asm in registers. A memory operand relative
  // to rsp or rbp would no longer point to its value once the asm has changed those two.
  void (*fn)() = &TraceHere;
  uintptr_t *fp = fake;
  // rbp points at the fake pair during the call, so TraceHere saves it as its caller's frame. The
  // old rsp and rbp wait in r12 and r13, which a called procedure must preserve. The stack is
  // aligned to 16 before the call, as the calling convention requires.
  asm volatile(
      "mov %%rsp, %%r12\n\t"
      "mov %%rbp, %%r13\n\t"
      "sub $256, %%rsp\n\t"  // below the locals (and the red zone) of this frame
      "and $-16, %%rsp\n\t"
      "mov %[fake], %%rbp\n\t"
      "call *%[fn]\n\t"
      "mov %%r13, %%rbp\n\t"
      "mov %%r12, %%rsp\n\t"
      :
      : [fake] "r"(fp), [fn] "r"(fn)
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "memory", "cc", "xmm0", "xmm1",
        "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14",
        "xmm15");
}

TEST(StackTrace, AFrameBelowEverySymbolIsUnreadable) {
  WithFakeFrame();
  std::vector<std::string> f = FrameLines(fakeFrameTrace);
  size_t traced = 0;
  for (size_t i = 0; i < f.size(); i++)
    if (f[i].find("TraceHere") != std::string::npos) traced = i;
  // TraceHere, the call in WithFakeFrame, the fake frame, and the test's body again.
  ASSERT_GT(traced, 0u) << fakeFrameTrace;
  // The three frames after TraceHere are indexed below, so the trace has to be long enough first.
  ASSERT_GT(f.size(), traced + 3) << fakeFrameTrace;
  EXPECT_NE(f[traced + 1].find("WithFakeFrame"), std::string::npos) << fakeFrameTrace;
  // The fake pc 16 is looked up as 15, which no symbol encloses, so NamesOf gives null. The walk
  // goes on all the same, because the link beside it is good.
  EXPECT_EQ(f[traced + 2], std::to_string(traced + 2) + ": >>>unreadable frame<<<") << fakeFrameTrace;
  EXPECT_NE(f[traced + 3].find("AFrameBelowEverySymbolIsUnreadable"), std::string::npos) << fakeFrameTrace;
  EXPECT_EQ(StackTrace::NamesOf(16, false), nullptr);
}

// A raise five calls deep: the default trace starts at the raise.
inline ZM::Error DeepError{"StackTraceTest.DeepError"};
std::string raisedTrace;
// Nothing follows the raise, so its return address may lie past the end of Deep5. Stepping the pc
// back by one before the lookup keeps the name right.
__attribute__((noinline)) void Deep5() { ZM::Raise(DeepError); }
// As in Deeper, the asm after each call prevents a tail call, which would remove this procedure's
// frame from the stack.
__attribute__((noinline)) void Deep4() { Deep5(); asm volatile(""); }
__attribute__((noinline)) void Deep3() { Deep4(); asm volatile(""); }
__attribute__((noinline)) void Deep2() { Deep3(); asm volatile(""); }
__attribute__((noinline)) void Deep1() { Deep2(); asm volatile(""); }

TEST(StackTrace, TheDefaultTraceStartsAtTheRaise) {
  ZM::Catch([] { Deep1(); },
            [](const ZM::Raised &r) {
              if (!r.Is(DeepError)) return ZM::Reject();
              // The trace has to be taken inside the handler, while the frames from Deep5 to Deep1
              // still exist. By the time the catch returns they are unwound.
              raisedTrace = Command("StackTrace").out;  // on the raiser's stack
              return ZM::UnwindWith(1);
            });
  std::vector<std::string> lines = Lines(raisedTrace);
  ASSERT_GE(lines.size(), 8u) << raisedTrace;
  EXPECT_EQ(lines[0], "[some frames omitted; use \"-allFrames\"  or \"-prefix\" to see them]");
  EXPECT_NE(lines[1].find("ZM_RaiseError"), std::string::npos) << raisedTrace;
  const char *want[] = {"Deep5", "Deep4", "Deep3", "Deep2", "Deep1"};
  for (int i = 0; i < 5; i++) EXPECT_NE(lines[size_t(2 + i)].find(want[i]), std::string::npos) << raisedTrace;
}

// A thread parked five calls deep in the test's own procedures.
ZM::MonitorLock parkLock;
ZM::Condition parkCond;
// Both flags are read and written under parkLock once the thread has been forked.
bool parked = false, released = false;
__attribute__((noinline)) void Park5() {
  // The lock is held from setting parked until Wait gives it up. Whoever sees parked true under
  // the lock therefore knows that the thread is already waiting on the condition, which is the
  // state the thread lists are checked for.
  ZM::MonitorGuard g(parkLock);
  parked = true;
  parkCond.Broadcast();
  while (!released) parkCond.Wait(parkLock);
}
__attribute__((noinline)) void Park4() { Park5(); asm volatile(""); }
__attribute__((noinline)) void Park3() { Park4(); asm volatile(""); }
__attribute__((noinline)) void Park2() { Park3(); asm volatile(""); }
__attribute__((noinline)) void Park1() { Park2(); asm volatile(""); }

struct ParkedThread {
  PROCESS p;
  ParkedThread() {
    // Reset before the fork, since the flags still hold the values of the previous test. A
    // leftover released would let the new thread run straight through.
    released = parked = false;
    p = ZM::Fork([] { Park1(); });
    ZM::MonitorGuard g(parkLock);
    while (!parked) parkCond.Wait(parkLock);
  }
  ~ParkedThread() {
    {
      // The inner block gives the lock back before the join. Park5 needs it to return from Wait,
      // so joining with the lock held would hang.
      ZM::MonitorGuard g(parkLock);
      released = true;
      parkCond.Broadcast();
    }
    ZM_Join(p);
  }
  // The same number that TLS prints and that StackTrace accepts as a thread id.
  uintptr_t Id() const { return reinterpret_cast<uintptr_t>(p.thread); }
};

// At most one name per line, in the order of the lines, so two backtraces can be compared whatever
// else their formats contain.
std::vector<std::string> ParkNames(const std::vector<std::string> &lines) {
  std::vector<std::string> v;
  for (const std::string &l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, std::regex("\\b(Park[1-5])\\b"))) v.push_back(m[1]);
  }
  return v;
}

std::string RunToString(std::vector<std::string> argv) {
  TestTemp::Dir dir("stacktest");
  std::string out = dir.path() + "/out";
  std::vector<char *> v;
  // The pointers refer to the strings in argv, which is passed by value and lives until the
  // program has been joined. The null after them ends the list.
  for (std::string &a : argv) v.push_back(a.data());
  v.push_back(nullptr);
  KRT_Exec_Handle *h = KRT_Exec_Execve(nullptr, v[0], nullptr, "/dev/null", out.c_str(), 0, nullptr, v.data());
  if (h == nullptr) return "";
  int status = 0;
  // The output file is complete only after the program has ended, so it is read after this join. A
  // program that could not be started gives an empty string.
  KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER);
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(StackTrace, AnotherThreadAgreesWithGdb) {
  // Its destructor releases and joins the thread on each way out of the test, the skips included.
  ParkedThread t;
  char id[32];
  snprintf(id, sizeof id, "0x%lx", (unsigned long)t.Id());
  Ran ours = Command(std::string("StackTrace ") + id + " -allFrames");
  EXPECT_FALSE(ours.failed) << ours.msg;
  std::vector<std::string> mine = ParkNames(FrameLines(ours.out));
  EXPECT_EQ(mine, (std::vector<std::string>{"Park5", "Park4", "Park3", "Park2", "Park1"})) << ours.out;
  EXPECT_EQ(ours.out.substr(ours.out.size() - 15), "[end of stack]\n");
  // A thread id that no thread has: nothing traced.
  EXPECT_EQ(Command("StackTrace 12345").out, "[end of stack]\n");
  if (access("/usr/bin/gdb", X_OK) != 0) GTEST_SKIP() << "gdb is not installed";
  std::string g = RunToString({"/usr/bin/gdb", "-p", std::to_string(getpid()), "-batch", "-ex", "thread apply all bt"});
  // The one host thread whose backtrace holds the parked procedures.
  std::vector<std::string> theirs;
  // Cuts the output into one block per thread, each from one "Thread" heading to the next, so that
  // names from different stacks are not mixed.
  for (const std::string &block : [&] {
         std::vector<std::string> b;
         size_t at = 0;
         while ((at = g.find("\nThread ", at)) != std::string::npos) {
           size_t end = g.find("\nThread ", at + 1);
           b.push_back(g.substr(at, end == std::string::npos ? std::string::npos : end - at));
           at = end == std::string::npos ? g.size() : end;
         }
         return b;
       }()) {
    std::vector<std::string> names;
    for (const std::string &l : Lines(block)) {
      std::smatch m;
      // Only numbered backtrace lines count, so a Park name elsewhere in the output adds nothing.
      if (std::regex_search(l, m, std::regex("^#[0-9]+ .*\\b(Park[1-5])\\b"))) names.push_back(m[1]);
    }
    if (!names.empty()) theirs = names;
  }
  // Attaching may be forbidden to gdb. The test is skipped only if no parked procedure was found
  // and the output speaks of ptrace; otherwise an empty result fails below.
  if (theirs.empty() && g.find("ptrace") != std::string::npos) GTEST_SKIP() << "ptrace is not permitted: " << g;
  EXPECT_EQ(mine, theirs) << g;
}

TEST(StackTrace, ThreadLists) {
  ParkedThread t;
  char hex[32];
  // Sixteen upper-case digits, just as the list prints its ids, so the entry can be sought as
  // plain text.
  snprintf(hex, sizeof hex, "0x%016lX", (unsigned long)t.Id());
  std::string entry = std::string(hex) + ":c\t";  // waiting on a condition
  Ran all = Command("TLS");
  EXPECT_NE(all.out.find(entry), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find(":f\t"), std::string::npos);
  EXPECT_EQ(all.out.back(), '\n');
  EXPECT_EQ(Command("ThreadsList").out.find(entry) != std::string::npos, true);
  EXPECT_EQ(Command("TLS c").out.find(entry) != std::string::npos, true);
  EXPECT_EQ(Command("TLS ry").out.find(entry), std::string::npos);
  // Each listed thread has a colon between id and category, so no colon means no thread. In the
  // bare list below, a missing colon shows that the category was left out.
  EXPECT_EQ(Command("TLS f").out.find(":"), std::string::npos);  // no thread is free
  // Bare ids, tab-separated.
  Ran bare = Command("TLS b");
  EXPECT_NE(bare.out.find(std::string(hex) + "\t"), std::string::npos) << bare.out;
  EXPECT_EQ(bare.out.find(":"), std::string::npos);
  // sp alone lists every category, free ones too, with the stack pointer.
  Ran sp = Command("TLS sp");
  EXPECT_TRUE(std::regex_search(sp.out, std::regex(std::string(hex) + ":c,sp:0x[0-9A-F]{16}\t"))) << sp.out;
  Ran ptrs = Command("TLS ptrs");
  EXPECT_TRUE(std::regex_search(ptrs.out, std::regex(std::string(hex) + ":c,sp:0x[0-9A-F]{16},pc:0x[0-9A-F]{16}\t")));
  // The same thread by its id in hexadecimal and in decimal.
  char dec[32], lower[32];
  // Decimal and "0X" forms must parse to the same id. The outputs can be compared whole because an
  // id as sole selection lists just that thread, and it stays parked between the two commands.
  snprintf(dec, sizeof dec, "%lu", (unsigned long)t.Id());
  snprintf(lower, sizeof lower, "0X%lx", (unsigned long)t.Id());
  Ran byHex = Command(std::string("TLS ") + lower), byDec = Command(std::string("TLS ") + dec);
  EXPECT_EQ(byHex.out, byDec.out);
  EXPECT_NE(byHex.out.find(entry), std::string::npos) << byHex.out;
  Ran bad = Command("TLS nonsense");
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(bad.msg, "Usage: TLS [ f | ry | rn | m | c | o | me | b | sp | pc | ptrs | <n> ] ...");
  EXPECT_EQ(bad.err.rfind("Expecting thread id, found \"nonsense\".\n", 0), 0u) << bad.err;
}

// ---- the uncaught-error logger ----
inline ZM::Error NobodyCatches{"StackTraceTest.NobodyCatches"};

// The setting outlives the test that makes it, so the tests that point it at a temporary directory
// set it back at their end.
void SetLog(const std::string &path) {
  SystemSwitch::Define(Atom::MakeAtom(R("StackTrace")), Atom::MakeAtom(R("uncaughtLog")), R(path), R("test"));
}

// Forks a process whose error nobody catches, waits until it parks for the
// debugger (logged by then), and ends it.
void UncaughtInAThread() {
  // Cleared before the fork, or the wait below would end at once on the process left by an earlier
  // call. The answer is given only after the thread has shown up, and the join then waits for its
  // end.
  ZM_interimDebuggerProcess = nullptr;
  PROCESS p = ZM::Fork([] { ZM::Raise(NobodyCatches); });
  while (ZM_interimDebuggerProcess == nullptr) Process::PauseMsec(20);
  ZM_interimDebuggerAnswer = 9;  // ends the parked thread
  ZM_Join(p);
}

TEST(UncaughtErrorLogger, AnEntryPerUncaughtError) {
  TestTemp::Dir dir("uncaught");
  std::string log = dir.path() + "/uncaught.log";
  SetLog(log);
  UncaughtInAThread();
  std::ifstream f(log);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("*** ", 0), 0u) << text;
  std::vector<std::string> lines = Lines(text);
  EXPECT_TRUE(std::regex_search(lines[0], std::regex("^\\*\\*\\* [A-Z][a-z]+ [0-9]+, [0-9]{4} [0-9]+:[0-9]{2}:[0-9]{2} [ap]m"))) << lines[0];
  EXPECT_EQ(text.substr(text.size() - 15), "[end of stack]\n");
  EXPECT_NE(text.find("ZM_RaiseError"), std::string::npos);
  // The word rows appear only when a trace prints arguments, so this shows that the log holds the
  // detailed form.
  EXPECT_NE(text.find("     i0: 0x"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second error appends a second entry.
  UncaughtInAThread();
  // Opened afresh, as the first stream was read to its end. The file must begin with all of the
  // earlier text, and the new entry must start exactly where that text stops: added to, neither
  // rewritten nor cut.
  std::ifstream again(log);
  std::stringstream s2;
  s2 << again.rdbuf();
  EXPECT_EQ(s2.str().rfind(text, 0), 0u);
  EXPECT_EQ(s2.str().find("*** ", text.size()), text.size());
  SetLog("/var/log/uncaught.log");
}

TEST(UncaughtErrorLogger, AnUnwritablePathOrALinkLogsNothing) {
  TestTemp::Dir dir("uncaught");
  // The directory does not exist. Returning from the call below is the check: the error still
  // reached the debugger and the thread could be ended.
  SetLog(dir.path() + "/no/such/dir/uncaught.log");
  UncaughtInAThread();  // reported and parked as before
  std::string target = dir.path() + "/target", link = dir.path() + "/link.log";
  { std::ofstream(target) << "kept\n"; }
  // The link leads to a file that could be written. Its text must be unchanged afterwards, which
  // shows that the logger did not write through the link.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  SetLog(link);
  UncaughtInAThread();
  std::ifstream f(target);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "kept\n");
  SetLog("/var/log/uncaught.log");
}

TEST(UncaughtErrorLogger, CommandPrintsTheLogFile) {
  // Set here so that the expected path does not depend on which tests ran before. Extra arguments
  // must make no difference to the answer.
  SetLog("/var/log/uncaught.log");
  for (const char *line : {"UncaughtErrorLogger", "UncaughtErrorLogger x y"}) {
    Ran r = Command(line);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.out, "Uncaught errors will be logged in /var/log/uncaught.log\n") << line;
  }
}

}  // namespace
