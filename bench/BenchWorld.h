// Shared by the benchmarks whose work needs the thread world (counted pages,
// fonts, caches, the interpreter): RunInWorld is the whole of such a
// benchmark's main. It starts the runtime as the test binaries do, runs the
// registered benchmarks inside one thread and hands their results to the
// benchmark's own report.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "BenchSupport.h"
#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "TestTempDir.h"

void KRT_TestWorld_Start();

namespace Bench {

struct WorldRun {
  void (*setup)();                  // after the world is up, before the first benchmark; may be null
  void (*report)(const Recorder &);  // prints the ratios and goals once all have run
  int result;
};

inline void *RunBenchmarksInWorld(void *arg) {
  WorldRun *run = static_cast<WorldRun *>(arg);
  KRT_Base_appSetupDone = 1;
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  // The console reporter writes with plain stdio: standard output and error
  // must block again once the I/O layer has made them non-blocking.
  for (int h : {1, 2}) {
    const int fl = fcntl(h, F_GETFL);
    if (fl >= 0) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
  }
  KRT_TestWorld_Start();
  if (run->setup != nullptr) run->setup();
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\n");
  run->report(rec);
  // The process ends by _exit: what the benchmarks kept goes now.
  TestTemp::RemoveProcessTemps();
  std::fflush(stdout);
  run->result = 0;
  return nullptr;
}

// Exits with 0 once the benchmarks and the report have run, 1 when the world
// did not come up in its thread, 2 when the runtime could not be set up.
// vps: the number of virtual processors (the kernel's -vp switch).
inline int RunInWorld(int argc, char **argv, void (*report)(const Recorder &), void (*setup)() = nullptr,
                      int vps = 1) {
  benchmark::Initialize(&argc, argv);
  KRT_IOGblUFS_Setup();
  KRT_Base_CaptureWorkingDirectory();
  if (KRT_Th_Setup(vps, 262144) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  if (KRT_IO_Setup() < 0) return 2;
  WorldRun run{setup, report, 1};
  if (KRT_Th_Start(RunBenchmarksInWorld, &run, KRT_Th_START_RETURN) < 0) return 2;
  std::fflush(stdout);
  std::fflush(stderr);
  KRT_IOGblUFS_RestoreStdBlocking();
  _exit(run.result);
}

}  // namespace Bench
