// The PostScript executor against Ghostscript: a loop program (for and
// repeat with add, mul, idiv, named procedures, def and load, ifelse) and a
// 20 MB file of tokens read by a token loop; nested begins; 300,000 new
// names.  Ours runs in an instance made
// once; Ghostscript's time is its run of the file less its run of an empty
// file (start-up subtracted).  Goal: ours at most 1.0 times Ghostscript's,
// the loop program at most 0.7.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>


#include "BenchGs.h"
#include "BenchWorld.h"
#include "IO.h"
#include "PFS.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Types;
namespace PI = PS2Interpreter;

// step maps 1500 to 500, then 250000, then 35714; its largest result is 142571, and acc is reduced
// by 65536 each time round, so the sums stay small integers. bind replaces only names of
// operators, so sq inside step is still looked up. An even t adds 1 to acc; an odd one computes a
// value and drops it.
const char *kLoop =
    "/acc 0 def /sq { dup mul } def /step { 1000 mod sq 7 idiv } bind def\n"
    "0 1 1500000 { step /t exch def acc t add 65536 mod /acc exch def\n"
    "  t 2 mod 0 eq { /acc load 1 add /acc exch def } { acc 3 sub pop } ifelse } for\n"
    "1500000 { 1 2 add 3 mul pop } repeat\n";
// 16000 nested begins, 20 times (bound: no name is looked up); 4000 with the names
// dict, begin and pop looked up at every depth (Ghostscript's lookups on a
// deep stack are slow, so fewer); 300,000 new names made, then found again.
const char *kBegins =
    "/setuserparams where { pop << /MaxDictStack 20000 >> setuserparams } if\n"
    "{ 20 { 0 1 16000 { pop 1 dict begin } for 0 1 16000 { pop end } for } repeat } bind exec\n";
// The loop bounds are inclusive, so there are 4001 begins and 4001 ends, and the dictionary stack
// is back at its old depth. The limit is raised only where setuserparams is known; otherwise where
// leaves just false and the line does nothing.
const char *kBeginLookups =
    "/setuserparams where { pop << /MaxDictStack 20000 >> setuserparams } if\n"
    "0 1 4000 { pop 1 dict begin } for 0 1 4000 { pop end } for\n";
// Twelve characters hold the longest number, 299999. The second loop repeats the same numbers, so
// its names exist already.
const char *kNames = "/s 12 string def 0 1 299999 { s cvs cvn pop } for 0 1 299999 { s cvs cvn pop } for\n";
// The program reads its own file: the tokens follow this line in tokens.ps. token leaves an object
// and true, or false alone at the end, so only the first branch has something to pop.
const char *kTokenLoop = "{ currentfile token { pop } { exit } ifelse } loop\n";

std::string dir;

Rope::REFTEXT Text(const std::string &t) { return PS2OperandHelpers::Text(t.c_str()); }

void CurrentFileOp(PS2Root root) { PI::Push(root, root->currentFile); }
// Follows the stack order that ifelse needs: the object goes below the boolean. A nil token means
// the end of the file and pushes false with nothing under it.
void TokenOp(PS2Root root) {
  PS2Object f = PI::PopFile(root, 2);
  PS2Object t = PI::FileToken(root, f, false);
  if (IsNil(t)) {
    PI::PushBool(root, false);
    return;
  }
  PI::Push(root, t);
  PI::PushBool(root, true);
}

// Builds a small interpreter by hand. The three dictionaries exist and are on the dictionary stack
// before the initializations run, and currentfile and token are registered after them.
PS2Root Instance() {
  PS2Root root = PS2Test::BareRoot({1000, 40, 250});
  root->systemDict = PI::DictCreate(root, 400);
  root->userDict = PI::DictCreate(root, 200);
  root->globalDict = PI::DictCreate(root, 50);
  // userDict is begun last and so is on top, where def in the programs stores its names.
  for (PS2Object d : {root->systemDict, root->globalDict, root->userDict}) PI::Begin(root, d);
  PI::RunInitializations(root);
  PS2Plus::PostInitVisit(root);
  PI::RegisterOperator(root, Text("currentfile"), ZM::ProcOf<&CurrentFileOp>());
  PI::RegisterOperator(root, Text("token"), ZM::ProcOf<&TokenOp>());
  PI::DictPutText(root, root->systemDict, Text("true"), trueObject);
  PI::DictPutText(root, root->systemDict, Text("false"), falseObject);
  root->errorDict = PI::DictCreate(root, 40);
  PI::DictPutText(root, root->systemDict, Text("$error"), PI::DictCreate(root, 10));
  root->stdIn = PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("")), Text("%stdin"), true);
  // The current file starts as the empty standard input, so currentfile has a file object to push
  // from the outset.
  root->currentFile = root->stdIn;
  return root;
}

void RunOurs(const std::string &path) {
  // Each call makes its own instance, so names such as acc do not carry over, and the set-up is
  // inside the measured time.
  PS2Root root = Instance();
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(Rope::FromCString(path.c_str())));
  PI::Execute(root, PI::CvX(PI::FileFromStream(root, false, s, Text(path), false)), false);
  // The stream was opened here and is closed here, after Execute has finished reading from it.
  IO::Close(s);
}

// The same file from memory: what the file system's reads add.
void RunOursInMemory(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // Static, so that later iterations can reuse the buffer's storage; assign replaces the old
  // contents.
  static std::string bytes;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  PS2Root root = Instance();
  size_t i = 0;
  // The generator gets no index: i moves on by one per call, so the rope is right only when it is
  // called once per character, in order.
  ROPE r = Rope::FromProc(static_cast<INT>(bytes.size()), [&]() -> CHAR { return bytes[i++]; });
  PI::Execute(root, PI::CvX(PI::FileFromStream(root, false, IO::RIS(r), Text(path), false)), false);
}

void Ours(benchmark::State &state, const char *file) {
  for (auto _ : state) RunOurs(dir + "/" + file);
}
void OursInMemory(benchmark::State &state, const char *file) {
  for (auto _ : state) RunOursInMemory(dir + "/" + file);
}
void Gs(benchmark::State &state, const char *file) { Bench::TimeGs(state, dir + "/" + file, dir + "/empty.ps"); }

void WriteFiles() {
  dir = TestTemp::ProcessDir("psexecbench.", true);
  std::ofstream(dir + "/empty.ps") << "\n";
  std::ofstream(dir + "/loop.ps") << kLoop;
  std::ofstream(dir + "/begins.ps") << kBegins;
  std::ofstream(dir + "/beginlookups.ps") << kBeginLookups;
  std::ofstream(dir + "/names.ps") << kNames;
  // This stream is a named local, unlike the ones above, and tokens.ps is complete only when the
  // function returns and closes it.
  std::ofstream t(dir + "/tokens.ps");
  t << kTokenLoop;
  // A fixed seed gives the same tokens in every run, so that times can be compared between runs.
  std::mt19937 rng(7);
  size_t n = 0;
  std::string line;
  // The shift binds before the comparison: the limit is 20971520 bytes. It is tested per line, so
  // the file ends with the line that reaches it; the loop program at the top is not counted.
  while (n < 20u << 20) {
    line.clear();
    for (int i = 0; i < 8; i++) {
      switch (rng() % 6) {
        // The cast comes before the subtraction because the generator's values are unsigned and
        // would wrap. The range is -1000000 to 999999.
        case 0: line += std::to_string(static_cast<int>(rng() % 2000000) - 1000000); break;
        case 1: line += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000); break;
        // Only 500 different names occur, so after the first appearances the scanner meets names
        // that exist already.
        case 2: line += "/name" + std::to_string(rng() % 500); break;
        case 3: line += "(string " + std::to_string(rng() % 100) + ")"; break;
        case 4: line += "<48656c6c6f>"; break;
        // token reads a whole procedure, braces included, as one object.
        default: line += "{ 1 2 add }"; break;
      }
      // The space keeps neighbouring numbers and names from running together into one token.
      line += ' ';
    }
    line += '\n';
    t << line;
    n += line.size();
  }
}

}  // namespace

BENCHMARK_CAPTURE(Ours, loop, "loop.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, loop, "loop.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Ours, begins, "begins.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, begins, "begins.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Ours, beginlookups, "beginlookups.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
// One iteration only, so the name ends in iterations:1, and Report must ask for it in that form.
BENCHMARK_CAPTURE(Gs, beginlookups, "beginlookups.ps")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(Ours, names, "names.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, names, "names.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(Ours, tokens, "tokens.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
// Compared with the tokens line above, this shows the cost of the file reads; Report takes no
// ratio from it.
BENCHMARK_CAPTURE(OursInMemory, tokens, "tokens.ps")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Gs, tokens, "tokens.ps")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

namespace {
void Report(const Bench::Recorder &rec) {
  rec.Ratio("Ours/loop/iterations:3", "Gs/loop/iterations:3/manual_time", 0.7);
  rec.Ratio("Ours/begins/iterations:3", "Gs/begins/iterations:3/manual_time", 1.0);
  rec.Ratio("Ours/beginlookups/iterations:3", "Gs/beginlookups/iterations:1/manual_time", 1.0);
  rec.Ratio("Ours/names/iterations:3", "Gs/names/iterations:3/manual_time", 1.0);
  rec.Ratio("Ours/tokens/iterations:3", "Gs/tokens/iterations:3/manual_time", 1.0);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char **argv) { return Bench::RunInWorld(argc, argv, Report, WriteFiles); }
