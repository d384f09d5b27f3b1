// The cost of a log call the active level drops, beside the loop without it
// and the formatting it skips.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/core/log.h"

namespace {

// With the logger running at info and nothing else listening, a debug call
// should cost a level check and no formatting.
void LogBelowLevel(benchmark::State& state) {
  const std::string dir = (std::filesystem::temp_directory_path() / "vexa-bench-log").string();
  vexa::core::InitLogging(dir);
  int value = 0;
  const std::string text = "payload that would be formatted";
  for (auto _ : state) {
    vexa::core::Log(vexa::core::LogLevel::Debug, "Core", "value {} text {} {}", value++, text, 3.5);
  }
  vexa::core::ShutdownLogging();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The same loop without the call, as the floor to compare against.
void LogBaselineLoop(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value++);
  }
}

// What the skipped formatting would have cost.
void FormatOnly(benchmark::State& state) {
  int value = 0;
  const std::string text = "payload that would be formatted";
  for (auto _ : state) {
    std::string s = fmt::format("value {} text {} {}", value++, text, 3.5);
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(LogBelowLevel);
BENCHMARK(LogBaselineLoop);
BENCHMARK(FormatOnly);

}  // namespace

BENCHMARK_MAIN();
