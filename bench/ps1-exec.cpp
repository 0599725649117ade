// The level 1 executor against Ghostscript: the loop program of ps-exec (for
// and repeat with add, mul, idiv, named procedures, def and load, ifelse) and
// a 20 MB file of tokens read by a token loop.  Ours runs on an instance made
// by PS.Create with the tests' start-up file; Ghostscript's time is its run
// of the file less its run of an empty file (start-up subtracted).  Before
// any timing each side's result is checked: the loop's final accumulator and
// the token loop's count agree.  Goal: ours at most 1.0 times Ghostscript's.
#include <unistd.h>

#include <cstdio>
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
#include "ProcessProps.h"
#include "TestTempDir.h"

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

void Ours(benchmark::State &state, const char *file) {
  for (auto _ : state) RunOurs(dir + "/" + file);
}
void Gs(benchmark::State &state, const char *file) { Bench::TimeGs(state, dir + "/" + file, dir + "/empty.ps"); }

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
    long ours = RunOurs(dir + "/" + f), theirs = GsResult(dir + "/" + f);
    std::printf("check %s: ours %ld, gs %ld%s\n", f, ours, theirs, ours == theirs ? "" : "  MISMATCH");
    if (ours != theirs) std::exit(1);
  }
}

}  // namespace

BENCHMARK_CAPTURE(Ours, loop, "loop.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, loop, "loop.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Ours, tokens, "tokens.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, tokens, "tokens.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

namespace {
void Report(const Bench::Recorder &rec) {
  rec.Ratio("Ours/loop/iterations:3", "Gs/loop/iterations:3/manual_time", 1.0);
  rec.Ratio("Ours/tokens/iterations:3", "Gs/tokens/iterations:3/manual_time", 1.0);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report, WriteFiles); }
