#pragma once
// A benchmark main that prints, after the usual table, the ratio of each
// benchmark named "<Group>/Vexa<Variant>" to its "<Group>/Tbb" twin in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace vexa::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    for (const auto& [name, time] : times_) {
      if (name.find("_stddev") != std::string::npos || name.find("_cv") != std::string::npos) continue;
      const std::size_t at = name.find("Vexa");
      if (at == std::string::npos) continue;
      // "Group/VexaFlat/..." is compared with "Group/Tbb/...".
      std::size_t end = name.find('/', at);
      if (end == std::string::npos) end = name.size();
      std::string twin = name;
      twin.replace(at, end - at, "Tbb");
      const auto it = times_.find(twin);
      if (it == times_.end() || it->second <= 0.0) continue;
      std::printf("ratio %s / %s = %.2f\n", name.c_str(), twin.c_str(), time / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

inline int RunWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vexa::bench
