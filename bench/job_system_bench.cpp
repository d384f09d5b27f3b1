// Job system against oneTBB in the same run: spawn-and-run of empty jobs, and a
// parallel sum over 16 M integers in 1,024-element pieces.
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "bench/core_runtime_bench_main.h"
#include "engine/core/job_system.h"

namespace {

using vexa::core::JobCounter;
using vexa::core::JobSystem;

// Each iteration runs this many empty jobs, so only submit and wait overhead is measured.
constexpr std::size_t kEmptyJobs = 100'000;
constexpr std::size_t kSumElements = 16u << 20;
constexpr std::size_t kChunk = 1024;
// 16u << 20 is 16,777,216 elements, which makes 16,384 chunks of 1,024 elements.
constexpr std::size_t kChunks = kSumElements / kChunk;

// Both libraries get the same number of threads: the workers plus the caller.
unsigned ThreadCount() { return std::max(2u, std::thread::hardware_concurrency()); }

JobSystem& Jobs() {
  JobSystem& js = JobSystem::Get();
  // Initialized on first use with ThreadCount() - 1 workers, and later calls reuse it; there is at
  // least one worker because ThreadCount is at least 2 even when hardware_concurrency returns 0.
  if (!js.IsInitialized()) js.Initialize(ThreadCount() - 1);
  return js;
}

const std::vector<std::int32_t>& Data() {
  // Built once; masking with 0xFF keeps the values in 0..255, so each 1,024-element chunk sums to
  // 4 × 32,640 = 130,560.
  static const std::vector<std::int32_t> data = [] {
    std::vector<std::int32_t> v(kSumElements);
    std::iota(v.begin(), v.end(), 0);
    for (auto& x : v) x &= 0xFF;
    return v;
  }();
  return data;
}

std::int64_t SumChunk(const std::int32_t* p) {
  std::int64_t s = 0;
  for (std::size_t i = 0; i < kChunk; ++i) s += p[i];
  return s;
}

void EmptyJobs_Vexa(benchmark::State& state) {
  JobSystem& js = Jobs();
  // Keeps one counter per job so that each job can be waited on after all of them have been
  // submitted.
  std::vector<std::shared_ptr<JobCounter>> counters(kEmptyJobs);
  for (auto _ : state) {
    for (auto& c : counters) c = js.Submit([] {});
    for (auto& c : counters) js.Wait(c);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEmptyJobs));
}

void EmptyJobs_Tbb(benchmark::State& state) {
  // global_control caps TBB's parallelism at ThreadCount for as long as this object lives, which
  // is this benchmark.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, ThreadCount());
  tbb::task_group group;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEmptyJobs; ++i) group.run([] {});
    group.wait();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEmptyJobs));
}

// What each leaf job needs, reached through one pointer so a job's capture
// stays within std::function's inline storage.
struct SumContext {
  JobSystem* js;
  const std::int32_t* data;
  std::int64_t* partial;
};

// Splits the chunk range in halves the way a parallel-for does: one half goes
// to a job that any thread may steal, the other is worked here; leaves are
// single 1,024-element chunks.
void SumRange(const SumContext* ctx, std::uint32_t first, std::uint32_t last) {
  // The loop body always returns, so it acts as an if: a range of two or more chunks splits, and a
  // single chunk falls through to the leaf.
  while (last - first > 1) {
    const std::uint32_t mid = first + (last - first) / 2;
    // The right half is submitted before the left recursion so that it can run elsewhere in the
    // meantime, and Wait must come after the left recursion. For example, [0,4) submits [2,4) and
    // recurses into [0,2), which submits [1,2) and sums chunk 0; 16,384 chunks give 16,383
    // submitted jobs over 14 levels.
    auto right = ctx->js->Submit([ctx, mid, last] { SumRange(ctx, mid, last); });
    SumRange(ctx, first, mid);
    ctx->js->Wait(right);
    return;
  }
  // Each leaf writes only its own slot, so no two jobs touch the same element.
  ctx->partial[first] = SumChunk(ctx->data + std::size_t{first} * kChunk);
}

void ParallelSum_Vexa(benchmark::State& state) {
  JobSystem& js = Jobs();
  // Allocated once; every iteration rewrites all 16,384 slots before they are summed.
  std::vector<std::int64_t> partial(kChunks);
  const SumContext ctx{&js, Data().data(), partial.data()};
  std::int64_t total = 0;
  for (auto _ : state) {
    SumRange(&ctx, 0, static_cast<std::uint32_t>(kChunks));
    // The partials are summed only after SumRange returns, when all of its waits have completed.
    total = std::accumulate(partial.begin(), partial.end(), std::int64_t{0});
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSumElements * sizeof(std::int32_t)));
}

// Every leaf submitted by the main thread, then waited for in order.
void ParallelSumFlat_Vexa(benchmark::State& state) {
  JobSystem& js = Jobs();
  std::vector<std::int64_t> partial(kChunks);
  const SumContext ctx{&js, Data().data(), partial.data()};
  std::vector<std::shared_ptr<JobCounter>> counters(kChunks);
  std::int64_t total = 0;
  for (auto _ : state) {
    for (std::size_t c = 0; c < kChunks; ++c) {
      const SumContext* p = &ctx;
      // The closure captures only a pointer and a chunk index.
      counters[c] = js.Submit([p, c] { p->partial[c] = SumChunk(p->data + c * kChunk); });
    }
    // Waits on the jobs in the order they were submitted.
    for (auto& counter : counters) js.Wait(counter);
    total = std::accumulate(partial.begin(), partial.end(), std::int64_t{0});
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSumElements * sizeof(std::int32_t)));
}

void ParallelSum_Tbb(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, ThreadCount());
  const std::int32_t* data = Data().data();
  std::vector<std::int64_t> partial(kChunks);
  std::int64_t total = 0;
  for (auto _ : state) {
    // Grain size 1 with simple_partitioner lets TBB split down to single chunks, the same leaf
    // size that SumRange uses.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, kChunks, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t c = r.begin(); c != r.end(); ++c) partial[c] = SumChunk(data + c * kChunk);
        },
        tbb::simple_partitioner());
    total = std::accumulate(partial.begin(), partial.end(), std::int64_t{0});
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSumElements * sizeof(std::int32_t)));
}

void SerialSum(benchmark::State& state) {
  const std::int32_t* data = Data().data();
  for (auto _ : state) {
    std::int64_t total = 0;
    for (std::size_t c = 0; c < kChunks; ++c) total += SumChunk(data + c * kChunk);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSumElements * sizeof(std::int32_t)));
}

// The "Group/Vexa…" and "Group/Tbb" names let RunWithRatios pair these benchmarks; VexaFlat is
// also compared with ParallelSum/Tbb, and Serial gets no ratio. UseRealTime is used because most
// of the work runs on other threads.
BENCHMARK(EmptyJobs_Vexa)->Name("EmptyJobs/Vexa")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EmptyJobs_Tbb)->Name("EmptyJobs/Tbb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParallelSum_Vexa)->Name("ParallelSum/Vexa")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParallelSum_Tbb)->Name("ParallelSum/Tbb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParallelSumFlat_Vexa)->Name("ParallelSum/VexaFlat")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SerialSum)->Name("ParallelSum/Serial")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = vexa::bench::RunWithRatios(argc, argv);
  // Shuts down the job system singleton after every benchmark has run and before main returns.
  JobSystem::Get().Shutdown();
  return result;
}
