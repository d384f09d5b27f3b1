/*
 * Judges a captured frame against its baseline pixel by pixel. A pixel's difference is its largest
 * RGB channel difference. One pass over both buffers collects the sum, the maximum and the count
 * of pixels above the tolerance, and paints a diff image as it goes. Only the share of differing
 * pixels decides the verdict against maxPercentDiff; the maximum and mean are reported but never
 * fail a test. The diff image is written last and can only add a warning.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/app/render_test_harness.h"
#include "engine/app/render_test_image.h"
#include "engine/core/log.h"

namespace vexa::app {

void RenderTestHarness::CompareImages(RenderTestResult& result, const RenderTestScenario& scenario,
                                      const std::uint8_t* current, const std::uint8_t* baseline,
                                      std::uint32_t width, std::uint32_t height, std::int32_t maxPixelDelta,
                                      float maxPercentDiff, const std::string& diffPath) {
  // Counts start at zero and pass at true, so the early return below leaves no figures from an
  // earlier comparison.
  result.name = scenario.name;
  result.captured = true;
  result.hasBaseline = true;
  result.pass = true;
  result.diffPixels = 0;
  result.maxDelta = 0;
  result.mean = 0.0;

  const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * height;
  result.totalPixels = static_cast<std::uint32_t>(pixelCount);
  // Callers pass decoded images whose size is bounded far below this; anything
  // else is a caller fault that must not read or allocate out of bounds.
  if (current == nullptr || baseline == nullptr || pixelCount > kMaxRenderTestImagePixels) {
    result.pass = false;
    result.message = "image comparison given no pixels or an oversized image";
    vexa::core::Log(vexa::core::LogLevel::Error, "App", "RenderTestHarness::CompareImages: bad input for '{}'",
                    scenario.name);
    return;
  }

  const std::uint32_t tolerance = maxPixelDelta < 0 ? 0u : static_cast<std::uint32_t>(maxPixelDelta);
  std::vector<std::uint8_t> diff(static_cast<std::size_t>(pixelCount) * 4, 0);
  std::uint64_t sum = 0;
  std::uint32_t maxDelta = 0;
  std::uint32_t diffPixels = 0;
  for (std::size_t i = 0; i < pixelCount; ++i) {
    const std::uint8_t* c = current + i * 4;
    const std::uint8_t* b = baseline + i * 4;
    const int dr = std::abs(c[0] - b[0]);
    const int dg = std::abs(c[1] - b[1]);
    const int db = std::abs(c[2] - b[2]);
    // Alpha is skipped. For example, current (10,200,30) against baseline (14,190,30) gives
    // channel deltas 4, 10 and 0, so d is 10.
    const auto d = static_cast<std::uint32_t>(std::max(dr, std::max(dg, db)));
    sum += d;
    maxDelta = std::max(maxDelta, d);
    // Branch-free so the loop stays one straight pass the compiler can vectorise.
    const bool counted = d > tolerance;
    diffPixels += counted ? 1u : 0u;
    // Counted pixels are magenta scaled by four times the delta, so d = 10 gives 40 and d = 64
    // clamps 256 to 255. Other pixels show the current colour at a third of its brightness.
    const auto magenta = static_cast<std::uint8_t>(std::min<std::uint32_t>(d * 4, 255));
    std::uint8_t* out = diff.data() + i * 4;
    out[0] = counted ? magenta : static_cast<std::uint8_t>(c[0] / 3);
    out[1] = counted ? std::uint8_t{0} : static_cast<std::uint8_t>(c[1] / 3);
    out[2] = counted ? magenta : static_cast<std::uint8_t>(c[2] / 3);
    out[3] = 255;
  }
  result.maxDelta = maxDelta;
  result.diffPixels = diffPixels;
  result.mean = pixelCount == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(pixelCount);

  const float percent =
      pixelCount == 0 ? 0.0f : static_cast<float>(diffPixels) * 100.0f / static_cast<float>(pixelCount);
  // For 1920 x 1080 (2,073,600 pixels) with 10,000 differing, percent is about 0.482, which passes
  // a 0.5 limit.
  result.pass = maxPercentDiff >= percent;
  if (!result.pass) {
    result.message = fmt::format("{:f}% pixels differ (limit {:f}%), max delta {}", static_cast<double>(percent),
                                 static_cast<double>(maxPercentDiff), maxDelta);
  }

  if (diffPath.empty() || pixelCount == 0) return;
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(diffPath).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // The diff image is an aid for a person; its loss does not change the verdict.
  if (!WriteRenderTestPng(diffPath, width, height, diff.data())) {
    vexa::core::Log(vexa::core::LogLevel::Warning, "App", "RenderTestHarness::CompareImages: diff image not written: {}",
                    diffPath);
  }
}

}  // namespace vexa::app
