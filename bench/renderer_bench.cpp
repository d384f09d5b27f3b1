// Run by hand (Release): build-<dir>/bin/bench_renderer [--png=out.png]
// Frame time of the DemoGame start scene rendered offscreen at 1280x720 and
// 640x360 through the engine's render phase, with the GPU time of each pass
// from the renderer's timestamp scopes as counters.
#include "engine/app/engine_render.h"
#include "engine/core/log.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/world.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

std::string g_pngPath;

void BM_RenderDemoScene(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  vexa::rhi::Renderer renderer;
  if (!renderer.InitializeOffscreen(width, height)) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  vexa::core::World world;
  if (!vexa::core::SceneSerializer::LoadScene(world, VEXA_DEMO_SCENE)) {
    state.SkipWithError("cannot load " VEXA_DEMO_SCENE);
    return;
  }
  vexa::app::RenderFrameInputs in;
  in.renderer = &renderer;
  in.world = &world;
  in.windowWidth = width;
  in.windowHeight = height;
  std::map<std::string, double> passTotals;
  double gpuFrameTotal = 0.0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    vexa::app::RenderFrame(in);
    // Waiting for the frame keeps CPU time honest on a CPU-side Vulkan device;
    // the timings read back are those of the frame two frames earlier.
    renderer.device->WaitIdle();
    if (renderer.GetLastGpuFrameMs() > 0.0) {
      gpuFrameTotal += renderer.GetLastGpuFrameMs();
      for (const auto& t : renderer.GetLastGpuTimings()) passTotals[t.name] += t.milliseconds;
      ++samples;
    }
  }
  if (samples > 0) {
    state.counters["gpu_frame_ms"] = gpuFrameTotal / static_cast<double>(samples);
    for (const auto& [name, total] : passTotals) state.counters["gpu_" + name + "_ms"] = total / static_cast<double>(samples);
  }
  if (!g_pngPath.empty() && width == 1280) {
    in.screenshotPath = g_pngPath;
    in.frameNumber = in.frameLimit = 1;
    vexa::app::RenderFrame(in);
  }
}
BENCHMARK(BM_RenderDemoScene)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--png=", 6) == 0) {
      g_pngPath = argv[i] + 6;
    } else {
      args.push_back(argv[i]);
    }
  }
  static std::filesystem::path logDir = std::filesystem::temp_directory_path() / "vexa_bench_renderer";
  std::filesystem::create_directories(logDir);
  vexa::core::InitLogging(logDir.string());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
