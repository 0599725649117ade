// The Interpress executor against Ghostscript's PostScript: 10^7 iterations
// of `2 MUL POP`, ours by a composed operator that ends in DO of itself (a
// tail call each iteration), Ghostscript's by `0 1 N { 2 mul pop } for`, its
// start-up subtracted (the same run on an empty file).  Both sides are
// checked outside the timing: ours ran every iteration (the tokens it read,
// no reports, an empty stack), Ghostscript's printed the stack it left.  The
// rounds alternate ours and Ghostscript's, so that the load of a shared
// machine falls on both; beside the wall times the processor times are
// given (this thread's for ours, the child processes' for Ghostscript's),
// which the waiting for a processor on a loaded machine does not inflate.  Goal: ours at least 1.5 times Ghostscript's
// iterations per second (time ratio at most 0.67).
//
// The work differs by the languages: Interpress has no loop operator, so
// the counter travels on the stack and each iteration runs ten operators
// and an IF body besides `2 MUL POP`, where Ghostscript's `for` counts in C.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchGs.h"
#include "IO.h"
#include "IPInterpreter.h"
#include "IPMaster.h"
#include "TestTempDir.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(InterpressPackage));

namespace {

using namespace IPInterpreter;
using IPMaster::Op;

constexpr INT kIterations = 10000000;
constexpr int kRounds = 5;
ROPE master = nullptr;  // static storage: scanned by the collector

// { N MAKESIMPLECO { EXCH DUP 2 MUL POP 1 SUB DUP IF { EXCH DUP DO } } DUP DO
//   POP POP }: the counter and the operator travel on the stack; the body
// runs once per value of the counter, N down to 1.
ROPE Master() {
  IO::STREAM s = IO::ROS();
  auto op = [&](Op o) { IPMaster::PutOp(s, o); };
  op(Op::OpenBody);
  IPMaster::PutInt(s, kIterations);
  op(Op::MAKESIMPLECO);
  op(Op::OpenBody);
  op(Op::EXCH);
  op(Op::DUP);
  IPMaster::PutInt(s, 2);
  op(Op::MUL);
  op(Op::POP);
  IPMaster::PutInt(s, 1);
  op(Op::SUB);
  op(Op::DUP);
  op(Op::IF);
  op(Op::OpenBody);
  op(Op::EXCH);
  op(Op::DUP);
  op(Op::DO);
  op(Op::CloseBody);
  op(Op::CloseBody);
  op(Op::DUP);
  op(Op::DO);
  op(Op::POP);
  op(Op::POP);
  op(Op::CloseBody);
  return IO::RopeFromROS(s);
}

// One run of the master; false when it reported anything or left elements.
// With a token budget, *tokens is how many tokens the loop read.
bool RunOurs(int64_t budget = -1, int64_t *tokens = nullptr) {
  State s = NewState(master);
  s->tokenBudget = budget;
  int reports = 0;
  auto log = [&](ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) { ++reports; };
  ExecuteBodyAt(s, 0, LogProc(log));
  if (tokens != nullptr) *tokens = budget - s->tokenBudget;
  return reports == 0 && StackElements(s) == 0;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Wall and processor seconds of one gs run.
struct Times {
  double wall, cpu;
};
Times GsTimes(const std::string &path) {
  const double c0 = ChildrenCpu();
  const double wall = Bench::GsSeconds(path);
  return {wall, ChildrenCpu() - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ZM_StartCollector();
  ZM_StartTestPackages();
  const std::string dir = TestTemp::ProcessDir("ipexecbench.", true);
  const std::string loop = dir + "/loop.ps", empty = dir + "/empty.ps";
  std::ofstream(empty) << "\n";
  std::ofstream(loop) << "0 1 " << kIterations - 1 << " { 2 mul pop } for count =\n";
  master = Master();

  // The checks.  Ours: outside the loop 7 tokens; each iteration 9, the IF
  // body 4 and the closing brace 1; the last skips the IF body.
  int64_t tokens = 0;
  const int64_t expected = 14 * int64_t{kIterations} + 3;
  bool oursOk = RunOurs(int64_t{1} << 40, &tokens) && tokens == expected;
  std::printf("ours: %lld tokens read (expected %lld), %s\n", static_cast<long long>(tokens),
              static_cast<long long>(expected), oursOk ? "ok" : "FAILED");
  const std::string gsOut = Bench::GsOutput(loop);
  bool gsOk = gsOut == "0\n";
  std::printf("gs: printed \"%s\" (expected \"0\"), %s\n", gsOut.substr(0, gsOut.find('\n')).c_str(),
              gsOk ? "ok" : "FAILED");

  std::vector<double> ratios, cpuRatios;
  for (int round = 1; round <= kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpu();
    if (!RunOurs()) oursOk = false;
    const double ours = Seconds(t0), oursCpu = ThreadCpu() - c0;
    const Times all = GsTimes(loop), none = GsTimes(empty);
    const double gs = std::max(all.wall - none.wall, 1e-6), gsCpu = std::max(all.cpu - none.cpu, 1e-6);
    ratios.push_back(ours / gs);
    cpuRatios.push_back(oursCpu / gsCpu);
    std::printf("round %d: ours %6.3f s (cpu %6.3f)  gs %6.3f s (cpu %6.3f; start-up %.3f)  ratio %5.2f (cpu %5.2f)\n",
                round, ours, oursCpu, gs, gsCpu, none.wall, ratios.back(), cpuRatios.back());
  }
  const double median = Median(ratios);
  std::printf("ours / gs: %.2f .. %.2f, median %.2f; processor time %.2f .. %.2f, median %.2f (goal <= 0.67) %s%s\n",
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
              median, *std::min_element(cpuRatios.begin(), cpuRatios.end()),
              *std::max_element(cpuRatios.begin(), cpuRatios.end()), Median(cpuRatios),
              median <= 0.67 ? "ok" : "SLOWER", oursOk && gsOk ? "" : "  (a check FAILED)");
  std::fflush(stdout);
  return oursOk && gsOk ? 0 : 1;
}
