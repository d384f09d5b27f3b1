// Cost of one health request's document and of the main thread's side of the
// endpoint and of telemetry: what a scrape or a Track adds to a frame.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "engine/app/health_endpoint.h"
#include "engine/app/health_publisher.h"
#include "engine/core/telemetry.h"

namespace {

vexa::app::HealthSnapshot ServerSnapshot(int peers) {
  vexa::app::HealthSnapshot s;
  s.version = "0.1.0";
  s.buildConfig = "Shipping";
  s.platform = "Linux x64";
  s.role = "server";
  s.project = "SundaleSlice";
  s.gameModule = "SundaleSlice";
  s.publishTime = 100.0;
  s.uptimeSec = 3600.0;
  s.fixedDtSec = 1.0 / 60.0;
  s.networkEnabled = true;
  s.listening = true;
  s.port = 27015;
  s.serverKey = std::string(64, 'a');
  for (int i = 0; i < peers; ++i) {
    s.peers.push_back({static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i), 12.5f});
  }
  return s;
}

void BM_StatusJson(benchmark::State& state) {
  const auto s = ServerSnapshot(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexa::app::HealthEndpoint::BuildStatusJson(s, 100.2));
}
BENCHMARK(BM_StatusJson)->Arg(0)->Arg(32);

void BM_MetricsText(benchmark::State& state) {
  const auto s = ServerSnapshot(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexa::app::HealthEndpoint::BuildMetricsText(s, 100.2));
}
BENCHMARK(BM_MetricsText)->Arg(0)->Arg(32);

// The main thread's per-publication cost: build the snapshot and copy it in.
void BM_BuildAndPublish(benchmark::State& state) {
  vexa::app::HealthEndpoint endpoint;  // not started: Publish is the same copy
  vexa::app::HealthFrameWindow window;
  vexa::app::HealthEngineFigures figures;
  figures.projectLoaded = true;
  figures.projectName = "SundaleSlice";
  for (auto _ : state) {
    window.AddFrame(2.0, 16.6);
    endpoint.Publish(vexa::app::BuildHealthSnapshot(figures, window, false, 100.0));
  }
}
BENCHMARK(BM_BuildAndPublish);

void BM_TelemetryTrack(benchmark::State& state) {
  auto& t = vexa::core::Telemetry::Get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.Track("engine.heartbeat", "engine", {{"sessionSeconds", 60}, {"frameCount", 3600}}));
  }
}
BENCHMARK(BM_TelemetryTrack);

}  // namespace

BENCHMARK_MAIN();
