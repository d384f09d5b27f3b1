// Image comparison and PNG decoding at the size of a render-test window
// (1280 x 720), the per-scenario cost of the render regression runner.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/app/render_test_harness.h"
#include "engine/app/render_test_image.h"

namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

// Builds an RGBA frame of 1280 × 720 × 4 = 3,686,400 bytes. Red follows x/5 (0 to 255 across the
// width), green y/3 and blue (x+y)/8, with 0 to 2 of seeded noise added to red and green.
std::vector<std::uint8_t> Frame(std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  std::mt19937 rng(seed);
  // Smooth gradients with a little noise, like a lit scene.
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(x / 5 + rng() % 3);
      p[1] = static_cast<std::uint8_t>(y / 3 + rng() % 3);
      p[2] = static_cast<std::uint8_t>((x + y) / 8);
      p[3] = 255;
    }
  }
  return pixels;
}

void BM_CompareImages(benchmark::State& state) {
  // Seeds 1 and 2 give the same gradients with different noise, so the two frames differ only by
  // small amounts.
  const std::vector<std::uint8_t> current = Frame(1);
  const std::vector<std::uint8_t> baseline = Frame(2);
  vexa::app::RenderTestScenario scenario;
  scenario.name = "bench";
  for (auto _ : state) {
    vexa::app::RenderTestResult result;
    vexa::app::RenderTestHarness::CompareImages(result, scenario, current.data(), baseline.data(), kWidth, kHeight,
                                                1, 0.5f, "");
    // Keeps the comparison from being discarded as unused work.
    benchmark::DoNotOptimize(result.diffPixels);
  }
  // Items are pixels, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CompareImages)->Unit(benchmark::kMillisecond);

void BM_CompareImagesWithDiffPng(benchmark::State& state) {
  const std::vector<std::uint8_t> current = Frame(1);
  const std::vector<std::uint8_t> baseline = Frame(2);
  vexa::app::RenderTestScenario scenario;
  // Unlike BM_CompareImages this passes a file path, so each iteration also writes a diff PNG. The
  // file is removed after the loop.
  const std::string diff = (std::filesystem::temp_directory_path() / "vexa_bench_render_test.diff.png").string();
  for (auto _ : state) {
    vexa::app::RenderTestResult result;
    vexa::app::RenderTestHarness::CompareImages(result, scenario, current.data(), baseline.data(), kWidth, kHeight,
                                                1, 0.5f, diff);
  }
  std::filesystem::remove(diff);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CompareImagesWithDiffPng)->Unit(benchmark::kMillisecond);

void BM_DecodePng(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = Frame(3);
  const std::string path = (std::filesystem::temp_directory_path() / "vexa_bench_render_test.png").string();
  // The PNG is written and read back once, and the file removed, before the loop, so iterations
  // time only decoding from memory.
  vexa::app::WriteRenderTestPng(path, kWidth, kHeight, pixels.data());
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(path);
  for (auto _ : state) {
    auto image = vexa::app::DecodeRenderTestPng(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
// Reported in milliseconds, like the other two benchmarks here.
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
