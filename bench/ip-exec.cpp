// The Interpress executor against Ghostscript's PostScript: 10^7 iterations
// of `2 MUL POP`, ours by a composed operator that ends in DO of itself (a
// tail call each iteration), Ghostscript's by `0 1 N { 2 mul pop } for`, its
// start-up subtracted.  Goal: ours at least 1.5 times Ghostscript's
// iterations per second (time ratio at most 0.67).
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchGs.h"
#include "BenchSupport.h"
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
std::string dir;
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

void Ours(benchmark::State &state) {
  if (master == nullptr) master = Master();
  for (auto _ : state) {
    State s = NewState(master);
    int reports = 0;
    auto log = [&](ErrorLevel, ImagerError::ErrorCode, ROPE, Atom::PropList) { ++reports; };
    ExecuteBodyAt(s, 0, LogProc(log));
    if (reports != 0 || StackElements(s) != 0) std::fprintf(stderr, "ours: %d reports\n", reports);
  }
}

void Gs(benchmark::State &state) { Bench::TimeGs(state, dir + "/loop.ps", dir + "/empty.ps"); }

BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Gs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_StartTestPackages();
  dir = TestTemp::ProcessDir("ipexecbench.", true);
  std::ofstream(dir + "/empty.ps") << "\n";
  std::ofstream(dir + "/loop.ps") << "0 1 " << kIterations - 1 << " { 2 mul pop } for\n";
  benchmark::Initialize(&argc, argv);
  Bench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  rec.Ratio("Ours/iterations:3", "Gs/iterations:3/manual_time", 1.0 / 1.5);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
