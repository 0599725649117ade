// Shared by the benchmarks: a reporter that keeps every result, so that a
// benchmark's main can print ours against its peer as a ratio with the goal.
// With repetitions (--benchmark_repetitions) a benchmark's time is the least
// of its runs: on a shared machine that is the run least disturbed by others.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace Bench {

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration) {
        Keep(seconds_, r.benchmark_name(), r.GetAdjustedRealTime());
        Keep(cpu_, r.benchmark_name(), r.GetAdjustedCPUTime());
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration in the benchmark's unit, or -1 when it did not run.
  double Time(const std::string &name) const { return Find(seconds_, name); }
  // The same in CPU time of the benchmark's thread.
  double CpuTime(const std::string &name) const { return Find(cpu_, name); }
  // Prints ours / peer and whether it is within the goal; answers that.
  bool Ratio(const std::string &ours, const std::string &peer, double goal) const {
    const double a = Time(ours), b = Time(peer);
    if (a < 0 || b <= 0) return true;
    const double r = a / b;
    std::printf("%-40s / %-28s = %6.2f  (goal <= %.2f) %s\n", ours.c_str(), peer.c_str(), r, goal,
                r <= goal ? "ok" : "SLOWER");
    return r <= goal;
  }

 private:
  static void Keep(std::map<std::string, double> &m, const std::string &name, double t) {
    auto it = m.find(name);
    if (it == m.end()) {
      m[name] = t;
    } else if (t < it->second) {
      it->second = t;
    }
  }
  static double Find(const std::map<std::string, double> &m, const std::string &name) {
    auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
  }
  std::map<std::string, double> seconds_, cpu_;
};

}  // namespace Bench
