#pragma once
// Render regression scenarios and the image comparison behind them.
//
//   RenderTestConfig config;                      // defaults below
//   std::string error;
//   if (!RenderTestHarness::LoadScenarios(path, config, error)) { log error; }
//   ... render and capture each scenario (render_test_runner.h) ...
//   RenderTestHarness::CompareImages(result, scenario, current, baseline, w, h,
//                                    config.maxPixelDelta, config.maxPercentDiff, diffPath);
//
// The scenario file is untrusted JSON: every key is type- and range-checked and
// a bad one is a load error, never an exception. Relative directories in the file
// are relative to the file's own folder; the defaults and `baselinePath` are
// relative to the working directory. Main thread only; nothing here is shared.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace vexa::app {

struct RenderTestScenario {
  std::string name;
  glm::vec3 cameraPos{0.0f, 2.0f, 5.0f};
  float cameraYaw = 0.0f;    // radians; 0 looks along +Z
  float cameraPitch = 0.0f;  // radians; positive looks down
  float sunElevDeg = 30.0f;
  float sunAzimDeg = 45.0f;  // 0 = +X, 90 = +Z
  float sunIntensity = 5.0f;
  float fovDeg = 60.0f;      // vertical
  std::int32_t warmupFrames = 0;  // 0 = the file-level value
  std::vector<std::string> commands;
  std::string screenshotName;  // capture and baseline file name; name + ".png" when absent
  std::string baselinePath;    // explicit baseline file, used as written
};

struct RenderTestConfig {
  std::string outputDir = "tests/render/output";
  std::string baselineDir = "tests/render/baselines";
  std::string diffDir = "tests/render/diffs";
  std::int32_t warmupFrames = 8;
  std::int32_t maxPixelDelta = 8;  // largest per-pixel channel difference that still matches
  float maxPercentDiff = 0.5f;     // largest share of differing pixels, percent
  std::vector<RenderTestScenario> scenarios;
};

struct RenderTestResult {
  std::string name;
  bool captured = false;
  bool hasBaseline = false;
  std::uint32_t totalPixels = 0;
  std::uint32_t diffPixels = 0;
  std::uint32_t maxDelta = 0;
  double mean = 0.0;
  bool pass = true;
  std::string message;  // why it failed
};

class RenderTestHarness {
 public:
  // Fills `config` from the file (scenarios are appended in file order). False
  // with `error` set when the file cannot be read, is not JSON, lacks the
  // `scenarios` array or holds a key of the wrong type or range; `config` may
  // then be partly filled. A negative `warmupFrames` reads as 0.
  static bool LoadScenarios(const std::string& path, RenderTestConfig& config, std::string& error);

  // `path` itself when absolute, else `base` / `path` lexically normalised.
  static std::string ResolvePath(const std::filesystem::path& base, const std::string& path);

  // Compares two RGBA8 images of width x height (alpha ignored), fills the
  // result's figures, pass flag and failure message, and writes the diff image
  // to `diffPath` (skipped when empty) whether the comparison passed or not.
  // A negative `maxPixelDelta` counts as 0 so that it never waves every pixel through.
  static void CompareImages(RenderTestResult& result, const RenderTestScenario& scenario,
                            const std::uint8_t* current, const std::uint8_t* baseline, std::uint32_t width,
                            std::uint32_t height, std::int32_t maxPixelDelta, float maxPercentDiff,
                            const std::string& diffPath);

  // The scenario file is read whole; anything larger is refused.
  static constexpr std::uint64_t kMaxScenarioFileBytes = 16ull << 20;
};

}  // namespace vexa::app
