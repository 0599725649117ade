// Resource usage around a command line: the Delta command's switches and
// lines, the borrow of the microseconds, the counters' groups.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "CommanderOps.h"
#include "DeltaResource.h"
#include "IO.h"
#include "SafeStorageBackdoor.h"
#include "ZM_TestPackages.h"

// Runs the Delta command on in-memory streams and checks its report, then checks the arithmetic
// and the counter lines on readings made up by hand. The last test measures a real load and
// compares TakeDelta with readings the test takes around and inside the procedure. Exact text is
// expected only where the numbers are fixed; figures from the host are matched by pattern or
// within a tolerance.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(DeltaResourceImpl));

namespace {

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
// A null rope gives the empty string, so a missing result shows up as a failed comparison.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}
// Executes one line with empty input and answers what it wrote to out; the other output stream is
// separate and not looked at.
std::string Command(const std::string &line) {
  IO::STREAM out = IO::ROS();
  Commander::CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(R("")), out, IO::ROS(), nullptr);
  CommanderOps::ExecuteCommand(cmd, R(line));
  return S(IO::RopeFromROS(out));
}

// The line that is printed whatever the switches; the figures vary from run to run, so only their
// form is fixed.
const std::string kFirst = "Elapsed seconds: [0-9]+\\.[0-9]{3}, bytes allocated: [0-9]+, utime: [0-9]+\\.[0-9]{3}, "
                           "stime: [0-9]+\\.[0-9]{3}\n";

TEST(Delta, Switches) {
  struct Case {
    const char *line;
    bool gc, verbose;
  } cases[] = {{"Delta Echo -s hi", false, false}, {"Delta -~v Echo -s hi", false, false},
               {"Delta -v~g Echo -s hi", false, true}, {"Delta -v -g Echo -s hi", true, true},
               {"DeltaResource -g Echo -s hi", true, false}, {"Delta -gv~g Echo -s hi", false, true}};
  for (const Case &c : cases) {
    std::string out = Command(c.line);
    ASSERT_EQ(out.rfind("hi\n", 0), 0u) << c.line << ": " << out;  // the nested line ran, its switches its own
    // Drops the three characters of "hi\n"; the assertion above makes sure they are there.
    std::string rest = out.substr(3);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, std::regex("^" + kFirst))) << c.line << ": " << rest;
    rest = m.suffix();
    bool gcLine = rest.rfind("  GC heap size: ", 0) == 0;
    EXPECT_EQ(gcLine, c.gc) << c.line << ": " << out;
    // With -v the number of lines depends on which counters moved, so lines are counted only
    // without it: one for the heap line, otherwise none.
    if (!c.verbose) {
      size_t lines = 0;
      for (char ch : rest) lines += ch == '\n';
      EXPECT_EQ(lines, c.gc ? 1u : 0u) << c.line << ": " << out;
    }
  }
}

// User time: 2 - 1 = 1 s and 100000 - 900000 = -800000 us, which borrows to 0 s 200000 us. System
// time starts from zero and needs no borrow.
TEST(Delta, MicrosecondsBorrowASecond) {
  DeltaResource::RUsage before{}, after{};
  before.words[0] = 1;
  before.words[1] = 900000;
  after.words[0] = 2;
  after.words[1] = 100000;
  after.words[2] = 3;
  after.words[3] = 5;
  DeltaResource::Delta d{};
  DeltaResource::TimesBetween(before, after, &d);
  EXPECT_EQ(d.userSeconds, 0);
  EXPECT_EQ(d.userMicroseconds, 200000);
  EXPECT_FLOAT_EQ(d.user, 0.2f);
  EXPECT_EQ(d.systemSeconds, 3);
  EXPECT_EQ(d.systemMicroseconds, 5);
}

TEST(Delta, CounterGroups) {
  struct Case {
    std::vector<std::pair<int, INT>> set;  // counter index (0 maxrss .. 13 nivcsw), value
    const char *want;
  } cases[] = {
      {{}, ""},
      {{{2, 7}}, "  idrss: 7\n"},
      {{{0, 1}, {1, 2}, {3, 4}}, "  maxrss: 1, ixrss: 2, idrss: 0, isrss: 4\n"},
      {{{5, 3}}, "  minflt: 0, majflt: 3\n"},
      {{{6, 1}}, "  minflt: 0, majflt: 0, nswap: 1\n"},
      {{{8, 2}}, "  inblock: 0, outblock: 2\n"},
      {{{9, 1}}, "  msgsnd: 1, msgrcv: 0\n"},
      {{{13, 9}}, "  nsignals: 0, nvcsw: 0, nivcsw: 9\n"},
  };
  for (const Case &c : cases) {
    // Counters not named in the case stay 0, which shows which zeros are printed and which are
    // left out.
    DeltaResource::Delta d{};
    for (auto [i, v] : c.set) d.counters[i] = v;
    IO::STREAM s = IO::ROS();
    DeltaResource::PutCounters(s, d);
    EXPECT_EQ(S(IO::RopeFromROS(s)), c.want);
  }
}

TEST(Delta, TakeDeltaMeasuresTheProcedure) {
  struct rusage r0, r1;
  getrusage(RUSAGE_SELF, &r0);
  // b0 and b1 enclose TakeDelta's own readings, so their difference is an upper bound; in0 and in1
  // lie inside the procedure and cover little but its allocations.
  uint64_t b0 = ZM_GCTotalByteCount(), in0 = 0, in1 = 0;
  DeltaResource::Delta d = DeltaResource::TakeDelta([&] {
    in0 = ZM_GCTotalByteCount();
    // volatile keeps the compiler from removing the loop, which is there to use user time.
    volatile uint64_t x = 0;
    for (int i = 0; i < 20000000; i++) x = x + uint64_t(i);
    // Processor time in the host's kernel too.
    for (int i = 0; i < 20000; i++) getppid();
    // 1000 blocks of 100 bytes make the 100000 bytes expected below as the least.
    for (int i = 0; i < 1000; i++) ZM::NewUntraced<char>(100);
    in1 = ZM_GCTotalByteCount();
  });
  uint64_t b1 = ZM_GCTotalByteCount();
  getrusage(RUSAGE_SELF, &r1);
  // What the procedure used is what the test saw around it.
  auto seconds = [](const timeval &a, const timeval &b) {
    return double(b.tv_sec - a.tv_sec) + 1e-6 * double(b.tv_usec - a.tv_usec);
  };
  double outerUser = seconds(r0.ru_utime, r1.ru_utime), outerSystem = seconds(r0.ru_stime, r1.ru_stime);
  EXPECT_GE(d.user, 0.0f);
  // The outer readings enclose the inner ones, so the inner time cannot be larger; the small
  // allowance is for rounding in REAL.
  EXPECT_LE(double(d.user), outerUser + 1e-6);
  EXPECT_NEAR(double(d.user), outerUser, 0.010);
  EXPECT_NEAR(double(d.system), outerSystem, 0.010);
  EXPECT_GE(d.userMicroseconds, 0);
  EXPECT_LT(d.userMicroseconds, 1000000);
  EXPECT_GE(d.bytesAllocated, 100000u);
  EXPECT_LE(d.bytesAllocated, b1 - b0);
  // The collector's counter, read by the test inside the procedure: the same
  // up to the collector's own bookkeeping (it sometimes moves by a few
  // hundred bytes with no allocation of the test's).
  EXPECT_LE(d.bytesAllocated > in1 - in0 ? d.bytesAllocated - (in1 - in0) : (in1 - in0) - d.bytesAllocated, 1024u);
}

}  // namespace
