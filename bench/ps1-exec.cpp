// The level 1 executor against Ghostscript: the loop program of ps-exec (for
// and repeat with add, mul, idiv, named procedures, def and load, ifelse) and
// a 20 MB file of tokens read by a token loop.  Ours runs on an instance made
// by PS.Create with the tests' start-up file, the level 2 column on a bare
// level 2 instance made as bench ps-exec makes its own; Ghostscript's time
// is its run of the file less its run of an empty file (start-up
// subtracted).  Before any timing each side's result is checked: the loop's
// final accumulator and the token loop's count agree.  Each iteration runs
// the three sides in turn (level 1, level 2, gs), so a loaded machine slows
// them alike; a side's time is its minimum.  Goal: level 1 at most 1.0 times
// Ghostscript's.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "Atom.h"
#include "BenchGs.h"
#include "BenchWorld.h"
#include "IO.h"
#include "PFS.h"
#include "PS.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"
#include "TestTempDir.h"
#include "ZM_TestPackages.h"

extern "C" void ZM_install_G4FilterImpl();
extern "C" void ZM_run_G4FilterImpl();

// The level 1 interpreter's packages (as its tests start them) and the level
// 2 interpreter's.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PSPackage),
                 ZM_TestPackage{"G4FilterImpl", &ZM_install_G4FilterImpl, &ZM_run_G4FilterImpl},
                 ZM_TEST_PACKAGE(PS2LyreCRD));

namespace {

using namespace PSTypes;
namespace PI = PSInterpreter;

const char *kLoop =
    "/acc 0 def /sq { dup mul } def /step { 1000 mod sq 7 idiv } bind def\n"
    "0 1 1500000 { step /t exch def acc t add 65536 mod /acc exch def\n"
    "  t 2 mod 0 eq { /acc load 1 add /acc exch def } { acc 3 sub pop } ifelse } for\n"
    "1500000 { 1 2 add 3 mul pop } repeat\n";
const char *kTokenLoop = "/acc 0 def { currentfile token { pop /acc acc 1 add def } { exit } ifelse } loop\n";

std::string dir;

Root Instance() {
  Root root = nullptr;
  ProcessProps::AddPropList(
      Atom::PutPropOnList(nullptr, reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("PostscriptInitDirectory"))),
                          PI::TextFromChars(PS1_BENCH_INIT_DIR)),
      [&] { root = PS::Create(); });
  return root;
}

INT RunOurs(const std::string &path) {
  Root root = Instance();
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(path.c_str())));
  PI::Execute(root, PI::CvX(PI::FileFromStream(root, 0, s, PI::TextFromChars(path.c_str()), false)), false);
  IO::Close(s);
  PSObject acc = PI::DictGetTextNoError(root->userDict, PI::TextFromChars("acc"));
  return TypeOf(acc) == integerType ? IntValue(acc) : -1;
}

// Ghostscript's accumulator after the file (its output read back from a file).
long GsResult(const std::string &path) {
  std::string out = dir + "/gs.out";
  std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + path + " " + dir + "/print.ps > " + out + " 2>&1";
  // The world reaps children, so the status is not looked at: the output
  // file is complete once the command has returned.
  (void)!std::system(cmd.c_str());
  std::ifstream f(out);
  long v = -1;
  f >> v;
  return v;
}

// The level 2 instance of bench ps-exec, with currentfile and token.
namespace L2 {
using namespace PS2Types;
namespace PI2 = PS2Interpreter;
Rope::REFTEXT Text(const std::string &t) { return PS2OperandHelpers::Text(t.c_str()); }
void CurrentFileOp(PS2Root root) { PI2::Push(root, root->currentFile); }
void TokenOp(PS2Root root) {
  PS2Object f = PI2::PopFile(root, 2);
  PS2Object t = PI2::FileToken(root, f, false);
  if (IsNil(t)) {
    PI2::PushBool(root, false);
    return;
  }
  PI2::Push(root, t);
  PI2::PushBool(root, true);
}
PS2Root Instance() {
  PS2Root root = PS2Test::BareRoot({1000, 40, 250});
  root->systemDict = PI2::DictCreate(root, 400);
  root->userDict = PI2::DictCreate(root, 200);
  root->globalDict = PI2::DictCreate(root, 50);
  for (PS2Object d : {root->systemDict, root->globalDict, root->userDict}) PI2::Begin(root, d);
  PI2::RunInitializations(root);
  PS2Plus::PostInitVisit(root);
  PI2::RegisterOperator(root, Text("currentfile"), ZM::ProcOf<&CurrentFileOp>());
  PI2::RegisterOperator(root, Text("token"), ZM::ProcOf<&TokenOp>());
  PI2::DictPutText(root, root->systemDict, Text("true"), PS2Types::trueObject);
  PI2::DictPutText(root, root->systemDict, Text("false"), PS2Types::falseObject);
  root->errorDict = PI2::DictCreate(root, 40);
  PI2::DictPutText(root, root->systemDict, Text("$error"), PI2::DictCreate(root, 10));
  root->stdIn = PI2::FileFromStream(root, false, IO::RIS(Rope::FromCString("")), Text("%stdin"), true);
  root->currentFile = root->stdIn;
  return root;
}
INT Run(const std::string &path) {
  PS2Root root = Instance();
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(path.c_str())));
  PI2::Execute(root, PI2::CvX(PI2::FileFromStream(root, false, s, Text(path), false)), false);
  IO::Close(s);
  PS2Object acc = PI2::DictGetTextNoError(root->userDict, Text("acc"));
  return PS2Types::TypeOf(acc) == PS2Types::integerType ? PS2Types::IntValue(acc) : -1;
}
}  // namespace L2

double Seconds(const std::function<void()> &run) {
  auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The minimum times of the level 2 instance and of gs for each file, kept
// by Sides for the report.
std::map<std::string, std::pair<double, double>> others;
std::map<std::string, double> best;

// One iteration: level 1 (the benchmark's time), then level 2, then gs.
void Sides(benchmark::State &state, const char *file) {
  const std::string path = dir + "/" + file, empty = dir + "/empty.ps";
  double level1 = 1e30, level2 = 1e30, gs = 1e30;
  for (auto _ : state) {
    const double t = Seconds([&] { RunOurs(path); });
    level1 = std::min(level1, t);
    state.SetIterationTime(t);
    level2 = std::min(level2, Seconds([&] { L2::Run(path); }));
    gs = std::min(gs, std::max(1e-6, Bench::GsSeconds(path) - Bench::GsSeconds(empty)));
  }
  others[file] = {level2, gs};
  best[file] = level1;
}

void WriteFiles() {
  dir = TestTemp::ProcessDir("ps1execbench.", true);
  std::ofstream(dir + "/empty.ps") << "\n";
  std::ofstream(dir + "/print.ps") << "acc ==\n";
  std::ofstream(dir + "/loop.ps") << kLoop;
  {
    std::ofstream t(dir + "/tokens.ps");
    t << kTokenLoop;
    std::mt19937 rng(7);
    size_t n = 0;
    std::string line;
    while (n < 20u << 20) {
      line.clear();
      for (int i = 0; i < 8; i++) {
        switch (rng() % 6) {
          case 0: line += std::to_string(static_cast<int>(rng() % 2000000) - 1000000); break;
          case 1: line += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000); break;
          case 2: line += "/name" + std::to_string(rng() % 500); break;
          case 3: line += "(string " + std::to_string(rng() % 100) + ")"; break;
          case 4: line += "<48656c6c6f>"; break;
          default: line += "{ 1 2 add }"; break;
        }
        line += ' ';
      }
      line += '\n';
      t << line;
      n += line.size();
    }
  }
  for (const char *f : {"loop.ps", "tokens.ps"}) {
    long ours = RunOurs(dir + "/" + f), level2 = L2::Run(dir + "/" + f), theirs = GsResult(dir + "/" + f);
    std::printf("check %s: ours %ld, level 2 %ld, gs %ld%s\n", f, ours, level2, theirs,
                ours == theirs && level2 == theirs ? "" : "  MISMATCH");
    if (ours != theirs || level2 != theirs) std::exit(1);
  }
}

}  // namespace

BENCHMARK_CAPTURE(Sides, loop, "loop.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Sides, tokens, "tokens.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

namespace {
// Level 1's mean is over its three runs; the report takes the minima, which
// the benchmark's own line cannot show, from the recorder's runs.
void Report(const Bench::Recorder &) {
  for (const auto &[file, times] : others) {
    const double level1 = best[file];
    std::printf("%-10s level 1 %8.1f ms  level 2 %8.1f ms  gs %8.1f ms  level 1 / gs %.2f (goal <= 1.0)  "
                "level 1 / level 2 %.2f\n",
                file.c_str(), level1 * 1e3, times.first * 1e3, times.second * 1e3, level1 / times.second,
                level1 / times.first);
  }
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report, WriteFiles); }
