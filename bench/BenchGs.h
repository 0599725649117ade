// Shared by the interpreter benchmarks: the peer interpreter (gs) timed on a
// file, less its start-up (the same run on an empty file), as a benchmark's
// manual iteration time.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Bench {

inline double GsSeconds(const std::string &path) {
  auto t0 = std::chrono::steady_clock::now();
  std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + path + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "gs on %s: status %d\n", path.c_str(), rc);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What gs prints on standard output for the file (the checks, untimed).
inline std::string GsOutput(const std::string &path) {
  std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + path + " 2>/dev/null";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline void TimeGs(benchmark::State &state, const std::string &path, const std::string &emptyPath) {
  for (auto _ : state) {
    double all = GsSeconds(path), empty = GsSeconds(emptyPath);
    state.SetIterationTime(all - empty > 0 ? all - empty : 1e-6);
  }
}

}  // namespace Bench
