// The composite operators against Ghostscript: dictionary puts and gets
// (name and integer keys, 2x10^6 of each), string putinterval, search and
// cvs loops, array get and put loops.  Ours runs each program in the test
// instance (the language core's operators); Ghostscript's time is its run of
// the file less its run of an empty file (start-up subtracted).  Goal: ours
// at most 1.0 times Ghostscript's.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>


#include "BenchGs.h"
#include "BenchWorld.h"
#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;

// The name does double duty: it is the stem of the file that Gs runs and the part of the
// benchmark's name that Report looks up, so a renamed program must be renamed in the captures and
// in Report too.
struct Program {
  const char *name;
  const char *text;
};
// The captures pick programs by index, so the order here is fixed. Operands stay in range by
// construction: 1023 and turns 1024 into 0, matching the 1024 entries of ks; keys 0 to 4095 just
// fit e; the largest putinterval offset is 6 times 100, and 600 plus 16 characters ends at 616 of
// 1000.
const Program kPrograms[] = {
    {"dict",
     "/d 2048 dict def /ks 1024 array def 0 1 1023 { dup 10 string cvs cvn ks 3 1 roll put } for\n"
     "0 1 999999 { dup ks exch 1023 and get exch d 3 1 roll put } for\n"
     "0 1 999999 { ks exch 1023 and get d exch get pop } for\n"
     "/e 4096 dict def 0 1 999999 { dup 4095 and exch e 3 1 roll put } for\n"
     "0 1 999999 { 4095 and e exch get pop } for\n"},
    {"string",
     "/s 1000 string def 0 1 499999 { 7 mod 100 mul s exch (abcdefghijklmnop) putinterval } for\n"
     "/t (the quick brown fox jumps over the lazy dog) def\n"
     "0 1 299999 { pop t (lazy) search { pop pop pop } { pop } ifelse } for\n"
     "0 1 299999 { pop t (cat) search { pop pop pop } { pop } ifelse } for\n"
     "/b 20 string def 0 1 499999 { b cvs pop } for\n"
     "0 1 299999 { 3.25 mul b cvs pop } for\n"},
    {"array",
     "/a 1000 array def 0 1 1999999 { dup 1000 mod a exch 3 -1 roll put } for\n"
     "0 1 1999999 { 1000 mod a exch get pop } for\n"
     "0 1 299999 { pop a 10 20 getinterval a 500 3 -1 roll putinterval } for\n"},
};

// Set by WriteFiles and read by Gs, so the files must be written before the first Gs run.
std::string dir;

Rope::REFTEXT Text(const std::string &t) { return PS2OperandHelpers::Text(t.c_str()); }

void RunOurs(const char *text) {
  PS2Root root = PS2Test::LanguageRoot();
  // The program is read through a stream from memory, so no file system time enters our side.
  PS2Object f = PI::FileFromStream(root, false, IO::RIS(Rope::FromCString(text)), Text("bench"), false);
  // CvX makes the file object executable; a literal one would be pushed as data and not run. An
  // error is printed, but does not stop the benchmark.
  if (PS2Test::RunStopped(root, PI::CvX(f)))
    std::fprintf(stderr, "ours: error %s\n", PS2Test::LastErrorName(root).c_str());
}

void Ours(benchmark::State &state, const Program *p) {
  // A new root for each iteration keeps one run's definitions from the next; making it is part of
  // the measured time.
  for (auto _ : state) RunOurs(p->text);
}
void Gs(benchmark::State &state, const Program *p) {
  Bench::TimeGs(state, dir + "/" + p->name + ".ps", dir + "/empty.ps");
}

void WriteFiles() {
  dir = TestTemp::ProcessDir("pscompbench.");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(dir + "/empty.ps") << "\n";
  for (const Program &p : kPrograms) std::ofstream(dir + "/" + p.name + ".ps") << p.text;
}

}  // namespace

BENCHMARK_CAPTURE(Ours, dict, &kPrograms[0])->Unit(benchmark::kMillisecond)->Iterations(3);
// With UseManualTime the reported time is the one set on the state, not the loop's own wall time,
// which would include start-up.
BENCHMARK_CAPTURE(Gs, dict, &kPrograms[0])->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Ours, string, &kPrograms[1])->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, string, &kPrograms[1])->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Ours, array, &kPrograms[2])->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, array, &kPrograms[2])->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

namespace {
void Report(const Bench::Recorder &rec) {
  // The strings must equal the registered names with their suffixes: a changed Iterations count
  // above changes the name to look up here.
  for (const char *n : {"dict", "string", "array"})
    rec.Ratio(std::string("Ours/") + n + "/iterations:3", std::string("Gs/") + n + "/iterations:3/manual_time", 1.0);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report, WriteFiles); }
