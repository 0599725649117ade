// Spin, dladdr, repeat and Configuration through the shell.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "SystemNames.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RepeatCommand));

// A procedure of the program that its dynamic symbol table names.
extern "C" __attribute__((noinline, used, visibility("default"))) int SpyCommandsTestProbe(int x) { return x + 1; }

namespace {

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

struct Ran {
  std::string out;
  bool failed;
  std::string msg;
  REF result;
};
Ran Command(const std::string &line) {
  IO::STREAM out = IO::ROS();
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R("")), out, IO::ROS(), nullptr);
  Commander::CommandResult r = CommanderOps::ExecuteCommand(cmd, R(line));
  return {S(IO::RopeFromROS(out)), r.result == Commander::Failure(), S(r.msg), r.result};
}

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

std::string Hex(uintptr_t a) {
  char b[32];
  snprintf(b, sizeof b, "%lX", (unsigned long)a);
  return b;
}

TEST(Dladdr, AddressesInEitherBase) {
  EXPECT_EQ(Command("dladdr -d 100 -x 64").out, "  64: ??.?? 0 0\n  64: ??.?? 0 0\n");
  Ran bad = Command("dladdr 10 1G 20");
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(bad.msg, "Illegal syntax for address (1G)");
  EXPECT_EQ(bad.out, "  10: ??.?? 0 0\n");  // the lines before it are printed
  EXPECT_EQ(Command("dladdr -d 1a0").out, "  A: ??.?? 0 0\n");  // letters are skipped in base 10
}

TEST(Dladdr, TheProgramAndTheCLibrary) {
  for (void *p : {reinterpret_cast<void *>(&SpyCommandsTestProbe), reinterpret_cast<void *>(&malloc)}) {
    Dl_info info;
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
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(fail.failed);
  Ran none = Command("repeat Echo x");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.result, nullptr);
  EXPECT_EQ(Command("REPEAT \t2\t Echo y").out, " y\n y\n");
}

TEST(Configuration, NamesAndList) {
  EXPECT_EQ(Command("Configuration -a").out,
            " sunos4gd sunos4g sunos5 sunos5d sunos5gd sunos5g irix5 irix5d linux1ix86 linux1ix86d bsd1ix86 bsd1ix86d\n");
  EXPECT_EQ(Command("Configuration -s linux -r 1.0 -m i86pc").out, "linux1ix86\n");
  Ran d = Command("Configuration -s sunos -r 5.8 -m sparc -d");
  EXPECT_EQ(d.out, "sunos5d\n");
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(Command("Configuration -s SunOS -r 4.1.3 -m sun4c").out, "sunos4g\n");
  // This host's own name is none of the twelve.
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string own = S(SystemNamesExtras::MakeConfigurationName(R(u.sysname), R(u.release), R(u.version), R(u.machine),
                                                                false, false));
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
