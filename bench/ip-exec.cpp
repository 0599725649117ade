// The Interpress executor against Ghostscript's PostScript: 10^7 iterations
// of `2 MUL POP`, ours by a composed operator that ends in DO of itself (a
// tail call each iteration), Ghostscript's by `0 1 N { 2 mul pop } for`, its
// start-up subtracted (the same run on an empty file).  Both sides are
// checked outside the timing: ours ran every iteration (the tokens it read,
// no reports, an empty stack), Ghostscript's printed the stack it left.  The
// rounds alternate ours and Ghostscript's, so that the load of a shared
// machine falls on both.  Goal: ours at least 1.5 times Ghostscript's
// iterations per second (time ratio at most 0.67).
//
// The work differs by the languages: Interpress has no loop operator, so
// the counter travels on the stack and each iteration runs ten operators
// and an IF body besides `2 MUL POP`, where Ghostscript's `for` counts in C.
#include <algorithm>
#include <chrono>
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

  std::vector<double> ours, gs, ratios;
  for (int round = 1; round <= kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    if (!RunOurs()) oursOk = false;
    ours.push_back(Seconds(t0));
    const double all = Bench::GsSeconds(loop), none = Bench::GsSeconds(empty);
    gs.push_back(all - none > 1e-6 ? all - none : 1e-6);
    ratios.push_back(ours.back() / gs.back());
    std::printf("round %d: ours %7.3f s  gs %7.3f s (start-up %.3f s)  ratio %5.2f\n", round, ours.back(),
                gs.back(), none, ratios.back());
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::printf("ours / gs: %.2f .. %.2f, median %.2f (goal <= 0.67) %s%s\n", ratios.front(), ratios.back(),
              median, median <= 0.67 ? "ok" : "SLOWER", oursOk && gsOk ? "" : "  (a check FAILED)");
  std::fflush(stdout);
  return oursOk && gsOk ? 0 : 1;
}
