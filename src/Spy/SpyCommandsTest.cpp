// Spin, dladdr, repeat and Configuration through the shell.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "KRT_Exec.h"
#include "KRT_IL.h"
#include "SpyCommands.h"
#include "SystemNames.h"
#include "ZM_TestPackages.h"

namespace {
// The kernel's loader and exec server, as the program's start sets them up:
// the symbol access names the program's files, segments and procedures.
void StartKernel() {
  KRT_IL_Setup();
  KRT_IL_Run();
  KRT_Exec_Setup();
}
}  // namespace

ZM_TEST_PACKAGES(ZM_TestPackage{"Kernel", nullptr, &StartKernel}, ZM_TEST_PACKAGE(RepeatCommand));

// A procedure of the program that its dynamic symbol table names.
extern "C" __attribute__((noinline, used, visibility("default"))) int SpyCommandsTestProbe(int x) { return x + 1; }

namespace {

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
// Copies a rope out one character at a time. A null rope gives an empty string, so a command that
// leaves no message can be compared with "" like the others.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

// What one shell line left behind. The result is kept as well as the failed flag, because Repeat
// has to tell a null result from other results that are not failures.
struct Ran {
  std::string out;
  bool failed;
  std::string msg;
  REF result;
};
// Runs one line in a commander of its own, with empty input and a rope stream collecting the
// output, so no stream carries over from one call to the next. The third argument is a separate
// stream that is not read back: text sent there does not appear in out. Only a result equal to
// Commander::Failure() counts as failed, so a command may return a message and still succeed.
Ran Command(const std::string &line) {
  IO::STREAM out = IO::ROS();
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R("")), out, IO::ROS(), nullptr);
  Commander::CommandResult r = CommanderOps::ExecuteCommand(cmd, R(line));
  return {S(IO::RopeFromROS(out)), r.result == Commander::Failure(), S(r.msg), r.result};
}

// A number that is malformed or too large makes the command fail, while a wrong count of arguments
// only returns the usage text as the message, with failed still false.
TEST(Spin, Arguments) {
  struct Case {
    const char *line;
    bool failed;
    const char *msg;
  } cases[] = {{"Spin 0", false, ""},
               {"Spin 2148", true, "Can't spin accurately for that long"},
               {"Spin 5x", true, "Illegal syntax for number"},
               {"Spin", false, "Usage: Spin <seconds>"},
               {"Spin 1 2", false, "Usage: Spin <seconds>"}};
  for (const Case &c : cases) {
    Ran r = Command(c.line);
    EXPECT_EQ(r.failed, c.failed) << c.line;
    EXPECT_EQ(r.msg, c.msg) << c.line;
  }
}

// Upper-case digits with no 0x prefix and no padding, the form dladdr prints and also accepts as
// an argument. Sixteen digits and the final null fit easily in the 32 bytes.
std::string Hex(uintptr_t a) {
  char b[32];
  snprintf(b, sizeof b, "%lX", (unsigned long)a);
  return b;
}

TEST(Dladdr, AddressesInEitherBase) {
  EXPECT_EQ(Command("dladdr -d 100 -x 64").out, "  64: ??.?? 0 0\n  64: ??.?? 0 0\n");
  // Without a switch the base is 16, as the output 10 for the argument 10 shows. The bad address
  // ends the command, so 20 gets no line.
  Ran bad = Command("dladdr 10 1G 20");
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(bad.msg, "Illegal syntax for address (1G)");
  EXPECT_EQ(bad.out, "  10: ??.?? 0 0\n");  // the lines before it are printed
  // Dropping the a from 1a0 leaves 10 in base 10, printed as A.
  EXPECT_EQ(Command("dladdr -d 1a0").out, "  A: ??.?? 0 0\n");  // letters are skipped in base 10
}

TEST(Dladdr, TheProgramAndTheCLibrary) {
  for (void *p : {reinterpret_cast<void *>(&SpyCommandsTestProbe), reinterpret_cast<void *>(&malloc)}) {
    Dl_info info;
    // Fatal on failure, since info has no usable contents unless the lookup succeeds.
    ASSERT_NE(dladdr(p, &info), 0);
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    std::string want = "  " + Hex(a) + ": " + info.dli_fname + "." + (info.dli_sname ? info.dli_sname : "??") + " " +
                       Hex(reinterpret_cast<uintptr_t>(info.dli_fbase)) + " " +
                       Hex(reinterpret_cast<uintptr_t>(info.dli_saddr)) + "\n";
    EXPECT_EQ(Command("dladdr -x " + Hex(a)).out, want);
  }
  std::string probe = Command("dladdr " + Hex(reinterpret_cast<uintptr_t>(&SpyCommandsTestProbe))).out;
  EXPECT_NE(probe.find(".SpyCommandsTestProbe "), std::string::npos) << probe;
  std::string m = Command("dladdr " + Hex(reinterpret_cast<uintptr_t>(&malloc))).out;
  EXPECT_NE(m.find("libc.so.6.malloc "), std::string::npos) << m;
}

// Collects a command's standard output. A popen that fails gives an empty string and the exit
// status is dropped, so in AgreesWithNm an nm that cannot run shows up as a symbol not found.
std::string Shell(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The file and symbol dladdr prints for a procedure of the program and one of
// libc are those nm finds at the symbol's address less the file's base.
TEST(Dladdr, AgreesWithNm) {
  struct Case {
    void *address;
    const char *symbol;
    const char *nm;  // nm's switches for the file
  } cases[] = {{reinterpret_cast<void *>(&SpyCommandsTestProbe), "SpyCommandsTestProbe", "--defined-only"},
               {reinterpret_cast<void *>(&malloc), "malloc", "-D --defined-only"}};
  for (const Case &c : cases) {
    std::string out = Command("dladdr -x " + Hex(reinterpret_cast<uintptr_t>(c.address))).out;
    // "  ADDRESS: FILE.SYMBOL BASE START"
    std::string tail = std::string(".") + c.symbol + " ";
    // The file name may itself contain dots, so the symbol is sought from the end of the line and
    // the file is whatever lies between. In "  1F: /a/p.f 10 1F" with symbol f, colon is 4 and dot
    // is 10, so substr(6, 4) gives /a/p.
    size_t colon = out.find(": "), dot = out.rfind(tail);
    ASSERT_TRUE(colon != std::string::npos && dot != std::string::npos && dot > colon) << out;
    std::string file = out.substr(colon + 2, dot - colon - 2);
    unsigned long long base = 0, start = 0;
    ASSERT_EQ(sscanf(out.c_str() + dot + tail.size(), "%llx %llx", &base, &start), 2) << out;
    EXPECT_EQ(start, reinterpret_cast<uintptr_t>(c.address)) << out;
    std::istringstream nm(Shell(std::string("nm ") + c.nm + " '" + file + "'"));
    bool found = false;
    for (std::string line; std::getline(nm, line);) {
      unsigned long long value = 0;
      char type = 0, name[512] = {0};
      // Undefined symbols have no value column and fail to give three fields, so they are passed
      // over. The width 511 leaves room for the final null in name.
      if (sscanf(line.c_str(), "%llx %c %511s", &value, &type, name) != 3) continue;
      std::string n = name;
      // Cuts off a symbol version, so malloc@@VERSION compares as malloc. Without an @, find
      // returns npos and the whole name stays.
      n = n.substr(0, n.find('@'));
      // One match among all the lines is enough, as a name can be listed more than once. The
      // values nm prints are relative to the file, hence start less base.
      found |= n == c.symbol && value == start - base;
    }
    EXPECT_TRUE(found) << c.symbol << " not at " << std::hex << start - base << " in nm of " << file;
  }
}

// Global because CountAndFail receives nothing but the commander handle. It must be set to 0
// before a count is taken.
int runs = 0;
Commander::CommandResult CountAndFail(Commander::CommanderHandle) {
  runs++;
  return {Commander::Failure(), R("counted")};
}

TEST(Repeat, CountsAndFailures) {
  Commander::Register(R("CountAndFail"), ZM::ProcOf<&CountAndFail>(), nullptr, nullptr, true);
  Ran three = Command("repeat 3 Echo x");
  EXPECT_EQ(three.out, " x\n x\n x\n");
  EXPECT_FALSE(three.failed);
  runs = 0;
  Ran fail = Command("repeat 3 CountAndFail");
  // The first failure ends the repetition and becomes the result of repeat itself: one run, not
  // three.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(fail.failed);
  // Without a count nothing is run, and the result is null rather than a failure.
  Ran none = Command("repeat Echo x");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.result, nullptr);
  // The command name matches in either case, and tabs separate arguments as blanks do.
  EXPECT_EQ(Command("REPEAT \t2\t Echo y").out, " y\n y\n");
}

TEST(Configuration, NamesAndList) {
  EXPECT_EQ(Command("Configuration -a").out,
            " sunos4gd sunos4g sunos5 sunos5d sunos5gd sunos5g irix5 irix5d linux1ix86 linux1ix86d bsd1ix86 bsd1ix86d\n");
  EXPECT_EQ(Command("Configuration -s linux -r 1.0 -m i86pc").out, "linux1ix86\n");
  Ran d = Command("Configuration -s sunos -r 5.8 -m sparc -d");
  EXPECT_EQ(d.out, "sunos5d\n");
  EXPECT_FALSE(d.failed);
  // Release 4.1.3 selects sunos4g without -d, and the system name matches in either case: sunos
  // above, SunOS here.
  EXPECT_EQ(Command("Configuration -s SunOS -r 4.1.3 -m sun4c").out, "sunos4g\n");
  // This host's own name is none of the twelve.
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string own = S(SystemNamesExtras::MakeConfigurationName(R(u.sysname), R(u.release), R(u.version), R(u.machine),
                                                                false, false));
  // With no switches the name is made from the host's uname fields. It is printed even though the
  // command then fails, so both the output and the message are checked. On a host whose name is
  // among the established ones these checks would not hold.
  Ran plain = Command("Configuration");
  EXPECT_EQ(plain.out, own + "\n");
  EXPECT_TRUE(plain.failed);
  EXPECT_EQ(plain.msg, "(not an established configuration name)");
  const char *doc =
      "Lists configuration names\n  -a => all\n -d => debuggable\n -s <system> -r <release> -v <version> -m <machine>";
  for (const char *bad : {"Configuration x", "Configuration -q"}) {
    Ran r = Command(bad);
    EXPECT_TRUE(r.failed) << bad;
    EXPECT_EQ(r.msg, doc) << bad;
  }
}

}  // namespace

// ---- the PC-sampling profiler ----

extern "C" __attribute__((noinline, used)) int LeafyTestA(int x) { return x * 3 + 1; }
// The constants differ from one procedure to the next so that identical bodies cannot be folded
// into one address, which would merge their counts. The used attribute keeps them in the program
// though nothing calls them.
extern "C" __attribute__((noinline, used)) int LeafyTestB(int x) { return x * 5 + 2; }
extern "C" __attribute__((noinline, used)) int LeafyTestC(int x) { return x * 7 + 3; }
extern "C" __attribute__((noinline, used)) int LeafyTestD(int x) { return x * 9 + 4; }

namespace {

// Builds n equal samples for each procedure, 4 bytes past its entry, so the report has to map an
// address inside a procedure back to its name.
std::vector<uintptr_t> Samples(std::initializer_list<std::pair<void *, int>> spec) {
  std::vector<uintptr_t> v;
  for (auto [p, n] : spec)
    for (int i = 0; i < n; i++) v.push_back(reinterpret_cast<uintptr_t>(p) + 4);
  return v;
}
std::string Report(const std::vector<uintptr_t> &v, REAL x) {
  IO::STREAM out = IO::ROS();
  Leafy::ReportOf(out, v.data(), v.size(), x);
  return S(IO::RopeFromROS(out));
}
// Matches whole lines only: a count of 1 is not found at the end of 81. The very first line of the
// text cannot match, having no newline before it.
bool Has(const std::string &text, const std::string &line) { return text.find("\n" + line + "\n") != std::string::npos; }

TEST(Leafy, Switches) {
  struct Case {
    const char *line;
    REAL x;
  } cases[] = {{"Spin 1", 1.0f}, {"-a Spin 1", 0.0f}, {"-v Spin", 0.5f}, {"-~a Spin", 1.0f}, {"-va x", 0.0f},
               {"-v -a x", 0.0f}, {"-~v x", 1.0f}, {"  -A x", 0.0f}, {"-a~a x", 1.0f}};
  // The threshold is 1 by default, 0.5 with v and 0 with a. When both are given a wins in either
  // order, and ~ turns the next letter off, so -a~a is back at 1.
  for (const Case &c : cases) EXPECT_FLOAT_EQ(Leafy::ThresholdOf(c.line), c.x) << c.line;
}

// Counting and filtering over known procedures of this program and one of libc.
TEST(Leafy, ReportThresholds) {
  void *libc = dlsym(RTLD_DEFAULT, "strlen");
  ASSERT_NE(libc, nullptr);
  // The last procedure of a shown module is printed below the threshold
  // when none before it was skipped.
  std::string last = Report(Samples({{(void *)&LeafyTestA, 50}, {(void *)&LeafyTestB, 30}, {(void *)&LeafyTestC, 1}}), 1.0f);
  // Percentages are of all samples: 50 + 30 + 1 = 81, and 50 / 81 is 61.73%.
  EXPECT_TRUE(Has(last, "    50 (61.73%): LeafyTestA")) << last;
  EXPECT_TRUE(Has(last, "    30 (37.04%): LeafyTestB")) << last;
  EXPECT_TRUE(Has(last, "    1 (1.23%): LeafyTestC")) << last;
  EXPECT_NE(last.find("   -- Total count: 81, modules with counts: 1, procs with counts: 3\n"), std::string::npos) << last;
  EXPECT_EQ(last.find("skipped"), std::string::npos) << last;

  auto many = Samples({{(void *)&LeafyTestA, 50}, {(void *)&LeafyTestB, 30}, {(void *)&LeafyTestC, 1},
                       {(void *)&LeafyTestD, 1}, {libc, 1}});
  std::string filtered = Report(many, 1.0f);
  EXPECT_TRUE(Has(filtered, "    50 (60.24%): LeafyTestA")) << filtered;
  EXPECT_EQ(filtered.find("LeafyTestC"), std::string::npos) << filtered;
  EXPECT_EQ(filtered.find("LeafyTestD"), std::string::npos) << filtered;
  // Here the total is 83. C and D together make 2 / 83 = 2.41%, and the module line still counts
  // them: 50 + 30 + 1 + 1 = 82.
  EXPECT_TRUE(Has(filtered, "    -- procs skipped: 2, counts skipped: 2 (2.41%)")) << filtered;
  // A one-sample module stays hidden although it holds more than 1 percent.
  EXPECT_NE(filtered.find("\n-- Modules not shown: 1, counts not shown: 1 (1.20%)\n"), std::string::npos) << filtered;
  EXPECT_EQ(filtered.find("strlen"), std::string::npos) << filtered;
  // The module line comes first, with its count.
  EXPECT_NE(filtered.find("\n82 (98.80%): "), std::string::npos) << filtered;

  std::string all = Report(many, 0.0f);
  EXPECT_TRUE(Has(all, "    1 (1.20%): LeafyTestC")) << all;
  EXPECT_TRUE(Has(all, "    1 (1.20%): LeafyTestD")) << all;
  // A module line starts at the margin and a procedure line after four blanks, so this finds the
  // module of strlen and not LeafyTestC.
  EXPECT_NE(all.find("\n1 (1.20%): "), std::string::npos) << all;
  EXPECT_EQ(all.find("not shown"), std::string::npos) << all;
}

TEST(Leafy, HeadBufferMovesBehindACopy) {
  EXPECT_EQ(Leafy::ChainAfter(1998), std::vector<INT>({1998}));
  // The buffer moves as soon as its last place is filled, not at the next sample, so exactly 1999
  // samples leave an empty head. The head comes first in the list: 4003 samples give 5, 1999,
  // 1999.
  EXPECT_EQ(Leafy::ChainAfter(1999), std::vector<INT>({0, 1999}));
  EXPECT_EQ(Leafy::ChainAfter(2 * 1999 + 5), std::vector<INT>({5, 1999, 1999}));
}

TEST(Leafy, StartAndStop) {
  Ran stop = Command("Leafy.stop");
  EXPECT_FALSE(stop.failed);
  EXPECT_EQ(stop.msg, "Leafy sampling not running.");
  Ran start = Command("Leafy.start");
  EXPECT_EQ(start.msg, "Leafy sampling started.");
  EXPECT_EQ(Command("Leafy.start").msg, "Leafy sampling already running.");
  // The Leafy command shares its sampling state with Leafy.start, so it fails while that sampling
  // runs, whereas a second Leafy.start only returns the message.
  Ran nested = Command("Leafy Spin 0");
  EXPECT_TRUE(nested.failed);
  EXPECT_EQ(nested.msg, "Leafy sampling already running.");
  Command("Spin 1");
  stop = Command("Leafy.stop -a");
  EXPECT_FALSE(stop.failed);
  EXPECT_EQ(stop.msg, "");
  // rfind from position 0 tests for a prefix.
  EXPECT_EQ(stop.out.rfind("-- Leafy output on ", 0), 0u) << stop.out;
  // Sampling must be off when this test ends, or the Leafy command in SpinLoopLeads would fail.
  EXPECT_EQ(Command("Leafy.stop").msg, "Leafy sampling not running.");
}

// A spinning command: its loop is the procedure with the most samples.
TEST(Leafy, SpinLoopLeads) {
  Ran r = Command("Leafy -a Spin 1");
  ASSERT_FALSE(r.failed) << r.msg;
  std::istringstream in(r.out);
  std::string line, first;
  // Stays -1 when the report has no total line, which then fails the check below.
  long total = -1;
  while (std::getline(in, line)) {
    if (sscanf(line.c_str(), "   -- Total count: %ld", &total) == 1) continue;
    // Takes the first procedure line. The line for skipped procedures also starts with four
    // blanks, but its percentage ends the line, so "%): " rules it out.
    if (first.empty() && line.rfind("    ", 0) == 0 && line.find("%): ") != std::string::npos) first = line;
  }
  EXPECT_GE(total, 1) << r.out;
  EXPECT_TRUE(first.find("SpinCommand") != std::string::npos || first.find("Nothing") != std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("   -- Spin 1"), std::string::npos) << r.out;
}

}  // namespace
