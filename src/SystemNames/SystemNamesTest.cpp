#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "AtomPackage.h"
#include "MiscRegistry.h"
#include "RopePackage.h"
#include "SystemNames.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

namespace {
// The user the names are made for, before the environment is taken.
void SetTestUser() {
  setenv("HOME", "/home/u", 1);
  setenv("USER", "tester", 1);
}
}  // namespace

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TestPackage{"TestUser", &SetTestUser, nullptr}, ZM_TEST_PACKAGE(SystemNamesImpl));

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

using namespace SystemNames;

TEST(SystemNames, ReleaseNames) {
  EXPECT_EQ("11.8", S(ReleaseName(0)));
  EXPECT_EQ("11.7", S(ReleaseName(1)));
  EXPECT_EQ("11.9", S(ReleaseName(2)));
  EXPECT_EQ("Morva11.8", S(ReleaseDir(nullptr, 0)));
  EXPECT_EQ("tmp11.9", S(ReleaseDir(R("tmp"), 2)));
  EXPECT_EQ("11.8/Fonts", S(ReleaseSubDir(R("Fonts"), 0)));
  EXPECT_EQ("11.8", S(ReleaseSubDir(R(""), 0)));
  EXPECT_EQ("11.8", S(ReleaseSubDir(nullptr, 0)));
}

TEST(SystemNames, MinorZeroFollowsTenOne) {
  SystemNamesPrivate::SetReleaseNames(12, 0);
  EXPECT_EQ("10.1", S(ReleaseName(1)));
  EXPECT_EQ("12.1", S(ReleaseName(2)));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault,
                          [] { SystemNamesPrivate::SetReleaseNames(11, -1); }));
  SystemNamesPrivate::SetReleaseNames(11, 8);
}

TEST(SystemNames, DirectoryNames) {
  struct Case {
    ROPE got;
    const char *want;
  } cases[] = {
      {MachineLocalDir(R("Fonts"), 0, 0), "/tmp11.8/Fonts/"},
      {MachineLocalDir(R("Fonts"), 1, 0), "/tmp/11.8/Fonts/"},
      {MachineLocalDir(R("Fonts"), 2, 0), "/tmp/Fonts/"},
      {MachineLocalDir(nullptr, 2, 0), "/tmp/"},
      {MorvaDir(R("Commands"), 0, nullptr), "/Morva11.8/Commands/"},
      {MorvaDir(R("Commands"), 1, R("Quillmark")), "/Quillmark11.7/Commands/"},
      {UserMorvaDir(R("Commands"), 0, 0), "/home/u/.morva/Morva11.8/Commands/"},
      {UserMorvaDir(R("Commands"), 2, 0), "/home/u/.morva/Commands/"},
      {SimpleHomeDirectory(), "/home/u/"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, S(c.got));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { UserMorvaDir(R("Commands"), 1, 0); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { MachineLocalDir(R("x"), 3, 0); }));
}

TEST(SystemNames, UserAndMachine) {
  EXPECT_EQ("tester", S(UserName()));
  EXPECT_EQ(UserName(), UserName());  // cached
  struct utsname u;
  ASSERT_EQ(0, uname(&u));
  EXPECT_EQ(u.nodename, S(MachineName()));
  SystemNamesExtras::UNameResult n = SystemNamesExtras::UName();
  EXPECT_EQ(u.sysname, S(n.sysname));
  EXPECT_EQ(u.machine, S(n.machine));
}

TEST(SystemNames, ConfigurationNames) {
  using SystemNamesExtras::MakeConfigurationName;
  struct Case {
    const char *sys, *rel, *machine;
    bool first, second;
    const char *want;
  } cases[] = {
      {"SunOS", "5.6", "sun4u", false, false, "sunos5"},
      {"SunOS", "5.6", "sun4u", true, true, "sunos5gd"},
      {"SunOS", "5.6", "sun4m", false, true, "sunos5g"},
      {"SunOS", "4_1", "sun3x", true, false, "sunos4m68kd"},
      {"SunOS", "5.6", "i86pc", false, false, "sunos5ix86"},
      {"Linux", "6.1.0-18-amd64", "x86_64", false, false, "linux6ix86"},
      {"Linux", "5.10.0", "aarch64", false, false, "linux5"},
      {"Cyg/WIN", "1-2", "i686", false, false, "cyg1ix86"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.want, S(MakeConfigurationName(R(c.sys), R(c.rel), R("#1"), R(c.machine), c.first,
                                              c.second)))
        << c.sys << " " << c.rel << " " << c.machine;
  struct utsname u;
  ASSERT_EQ(0, uname(&u));
  EXPECT_EQ(S(MakeConfigurationName(R(u.sysname), R(u.release), nullptr, R(u.machine), false, false)),
            S(SystemNamesExtras::ConfigurationName()));
}

ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
ROPE IpName() { return R("host.example"); }
ROPE IpAddress() { return R("[127.0.0.1]"); }
ROPE OtherName() { return R("newer"); }

TEST(ThisMachine, ProvidersAnswerForTheirFamily) {
  // Registrations stay for the process: no provider only on the first run.
  static bool registered = false;
  if (!registered) {
    EXPECT_EQ(nullptr, ThisMachine::Name(nullptr));
    EXPECT_EQ(nullptr, ThisMachine::Address(A("Quern")));
  }
  registered = true;
  auto *p = ZM::New<ThisMachineRegistry::Procs>();
  p->type = A("ip");
  p->name = ZM::ProcOf<&IpName>();
  p->address = ZM::ProcOf<&IpAddress>();
  ThisMachineRegistry::RegisterThisMachineProcs(p);
  EXPECT_EQ("host.example", S(ThisMachine::Name(nullptr)));
  EXPECT_EQ("host.example", S(ThisMachine::Name(A("Arpa"))));
  EXPECT_EQ("[127.0.0.1]", S(ThisMachine::Address(A("ip"))));
  EXPECT_EQ(nullptr, ThisMachine::Name(A("Quern")));
  auto *q = ZM::New<ThisMachineRegistry::Procs>(*p);
  q->name = ZM::ProcOf<&OtherName>();
  ThisMachineRegistry::RegisterThisMachineProcs(q);
  EXPECT_EQ("newer", S(ThisMachine::Name(A("Arpa"))));
  ASSERT_NE(nullptr, ThisMachineRegistry::GetThisMachineProcs());
  EXPECT_EQ(q, ThisMachineRegistry::GetThisMachineProcs()->first);
}

TEST(ThisMachine, HostNumbersAsText) {
  const uint8_t b255[6] = {0, 0, 0, 0, 0, 255}, b5[6] = {0, 0, 0, 0, 0, 5};
  const uint8_t big[6] = {0, 0, 0xA9, 0xFF, 0xF3, 0x40};  // 2852123456
  EXPECT_EQ("377B", S(ThisMachine::FormatHostNumber(b255, 0)));
  EXPECT_EQ("0FFH", S(ThisMachine::FormatHostNumber(b255, 1)));
  EXPECT_EQ("0-255", S(ThisMachine::FormatHostNumber(b255, 2)));
  EXPECT_EQ("0-005", S(ThisMachine::FormatHostNumber(b5, 2)));
  EXPECT_EQ("5H", S(ThisMachine::FormatHostNumber(b5, 1)));
  EXPECT_EQ("2-852-123-456", S(ThisMachine::FormatHostNumber(big, 2)));
  // The processor identity: bytes 0, 1, 2, 3, 4, 5.
  EXPECT_EQ("40200602005", S(ThisMachine::ProcessorID(nullptr)));
  EXPECT_EQ("40200602005", S(ThisMachine::ProcessorID(A("Octal"))));
  EXPECT_EQ("102030405H", S(ThisMachine::ProcessorID(A("Hex"))));
  EXPECT_EQ("4-328-719-365", S(ThisMachine::ProcessorID(A("Decimal"))));
  EXPECT_EQ("4-328-719-365", S(ThisMachine::ProcessorID(A("ProductSoftware"))));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { ThisMachine::ProcessorID(A("Roman")); }));
}

}  // namespace
