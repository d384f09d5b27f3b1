// Per-tick costs of world streaming's bookkeeping: the wanted-cell walk, the
// mesh request queue, and the native save reader.
#include <benchmark/benchmark.h>

#include <glm/vec3.hpp>

#include "engine/core/cell_grid.h"
#include "engine/core/mesh_streaming_queue.h"
#include "engine/core/native_save.h"

namespace {

// The viewer walks one cell per iteration; every cell it passes is loaded and
// later unloaded, as in a tick with an unlimited budget.
void BM_CellGridWalk(benchmark::State& state) {
  vexa::app::CellGrid grid;
  grid.cellSize = 100.0f;
  grid.ring = static_cast<std::int32_t>(state.range(0));
  float x = 50.0f;
  for (auto _ : state) {
    grid.UpdateWanted({x, 0.0f, 50.0f});
    grid.TakeRequests(0xFFFFFFFFu);
    x += 100.0f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellGridWalk)->Arg(1)->Arg(4)->Arg(16);

// Gathering: every visible mesh asks again each tick; most asks are repeats.
void BM_MeshQueueGather(benchmark::State& state) {
  const std::uint32_t meshes = static_cast<std::uint32_t>(state.range(0));
  vexa::app::MeshStreamingQueue queue;
  std::uint32_t tick = 0;
  for (auto _ : state) {
    for (std::uint32_t m = 0; m < meshes; ++m) {
      const float d = static_cast<float>((m * 7919u + tick) % 500u);
      const std::uint32_t level = queue.LevelForDistance(d);
      queue.Request(m, level, vexa::app::MeshLevelBytes(level), -d);
    }
    queue.ProcessPending(4);
    ++tick;
  }
  state.SetItemsProcessed(state.iterations() * meshes);
}
BENCHMARK(BM_MeshQueueGather)->Arg(1000)->Arg(10000);

void BM_NativeSaveParse(benchmark::State& state) {
  const std::string image = vexa::gameplay::BuildNativeSave("quicksave", 1700000000, 1234);
  for (auto _ : state) benchmark::DoNotOptimize(vexa::gameplay::ParseNativeSave(image));
}
BENCHMARK(BM_NativeSaveParse);

}  // namespace

BENCHMARK_MAIN();
