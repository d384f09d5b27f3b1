// Event bus: immediate publish to 8 subscribers, queued dispatch of 100,000
// events.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/core/event_bus.h"

namespace {

using vexa::core::EventBus;

struct Hit {
  std::uint32_t target;
  float amount;
};

void Publish8Subscribers(benchmark::State& state) {
  EventBus bus;
  std::uint64_t sink = 0;
  // All eight handlers add to one sink captured by reference, so the work of each publish cannot
  // be dropped.
  for (int i = 0; i < 8; ++i) bus.Subscribe<Hit>([&sink](const Hit& h) { sink += h.target; });
  std::uint32_t n = 0;
  for (auto _ : state) {
    // n is incremented on every publish, so each event carries a different target.
    bus.Publish(Hit{n++, 1.0f});
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}

void QueuedDispatch100k(benchmark::State& state) {
  constexpr std::uint32_t kEvents = 100'000;
  EventBus bus;
  std::uint64_t sink = 0;
  bus.Subscribe<Hit>([&sink](const Hit& h) { sink += h.target; });
  for (auto _ : state) {
    // Both enqueueing the 100,000 events and dispatching them are timed, and items are counted per
    // event.
    for (std::uint32_t i = 0; i < kEvents; ++i) bus.Enqueue(Hit{i, 1.0f});
    bus.DispatchQueued();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(Publish8Subscribers);
BENCHMARK(QueuedDispatch100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
