// Run by hand (Release): build-<dir>/bin/bench_renderer [--png=out.png]
// Frame time of a small yard scene (ground, three crates, a ball, a pillar, a
// lamp and the sun) rendered offscreen at 1280x720 and 640x360, with the GPU
// time of each pass from the renderer's timestamp scopes as counters.
#include "engine/app/engine_render.h"
#include "engine/core/log.h"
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

void BuildYard(vexa::core::World& world) {
  auto add = [&](std::uint32_t mesh, glm::vec3 pos, glm::vec3 scale, glm::vec4 color) {
    vexa::EntityID e = world.CreateEntity();
    vexa::Transform t;
    t.position = pos;
    t.scale = scale;
    world.AddComponent(e, t);
    world.AddComponent(e, vexa::MeshComponent{mesh, 0, true, true});
    vexa::MaterialParams m;
    m.baseColor = color;
    world.AddComponent(e, m);
  };
  add(0, {0, -0.1f, 0}, {60, 0.2f, 60}, {0.35f, 0.42f, 0.3f, 1});
  add(0, {-3, 0.5f, 2}, {1, 1, 1}, {0.6f, 0.42f, 0.25f, 1});
  add(0, {-1.9f, 0.5f, 2.3f}, {1, 1, 1}, {0.6f, 0.42f, 0.25f, 1});
  add(0, {-2.5f, 1.5f, 2.1f}, {1, 1, 1}, {0.6f, 0.42f, 0.25f, 1});
  add(2, {2, 0.75f, 1}, {1.5f, 1.5f, 1.5f}, {0.8f, 0.1f, 0.1f, 1});
  add(3, {0, 2, 6}, {1, 4, 1}, {0.7f, 0.7f, 0.72f, 1});
  vexa::EntityID sun = world.CreateEntity();
  world.AddComponent(sun, vexa::DirectionalLight{{-0.4f, -0.8f, -0.45f}, {1.0f, 0.95f, 0.85f}, 3.0f, true});
  vexa::EntityID lamp = world.CreateEntity();
  vexa::PointLight light;
  light.position = {0, 4.5f, 6};
  light.color = {1.0f, 0.8f, 0.5f};
  light.intensity = 8.0f;
  light.radius = 12.0f;
  world.AddComponent(lamp, light);
}

void BM_RenderYard(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  vexa::rhi::Renderer renderer;
  if (!renderer.InitializeOffscreen(width, height)) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  vexa::core::World world;
  BuildYard(world);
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
BENCHMARK(BM_RenderYard)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
