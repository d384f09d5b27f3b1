/*
 * Runs the render regression pass. Run loads the scenario file and makes the output and diff
 * folders. For each scenario, RunScenario resets the target, runs the scenario's console commands,
 * sets the sun, renders warm-up frames and captures one frame. CompareWithBaseline then fills that
 * scenario's result, and LogSummary prints all results at the end. Config and results are members
 * that Run clears first, so GetResults holds only the latest run.
 */
#include "engine/app/render_test_runner.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include <glm/ext/matrix_transform.hpp>

#include "engine/app/render_test_image.h"
#include "engine/core/console_system.h"
#include "engine/core/log.h"

namespace vexa::app {

using vexa::core::Log;
using vexa::core::LogLevel;

namespace {

// Pi over 180, so 90 degrees becomes about 1.5708 radians.
constexpr float kDegToRad = 0.017453292f;

// False, logged, when the directory neither exists nor can be made: captures
// and diffs written into nowhere would let a run pass without its images.
bool MakeDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories sets no error when the folder already exists, so is_directory is what
  // catches a path taken by a file; no error code is set then, hence "not a directory".
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    Log(LogLevel::Error, "App", "render-test: could not create directory '{}': {}", dir,
        ec ? ec.message() : std::string("not a directory"));
    return false;
  }
  return true;
}

}  // namespace

// Elevation lifts the vector toward +Y and azimuth turns it in the XZ plane from +X toward +Z;
// elevation 90 gives (0, 1, 0), elevation 0 with azimuth 0 gives (1, 0, 0).
glm::vec3 RenderTestSunDirection(float elevationDeg, float azimuthDeg) {
  const float el = elevationDeg * kDegToRad;
  const float az = azimuthDeg * kDegToRad;
  return {std::cos(az) * std::cos(el), std::sin(el), std::sin(az) * std::cos(el)};
}

RenderTestCamera BuildRenderTestCamera(const RenderTestScenario& scenario, std::uint32_t width,
                                       std::uint32_t height) {
  const float yaw = scenario.cameraYaw;
  const float pitch = scenario.cameraPitch;
  // Yaw and pitch are taken as radians; yaw 0, pitch 0 looks down +Z, and a positive pitch looks
  // downward since Y is negated.
  const glm::vec3 forward(std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch));

  RenderTestCamera camera;
  camera.position = scenario.cameraPos;
  camera.view = glm::lookAtLH(scenario.cameraPos, scenario.cameraPos + forward, glm::vec3(0.0f, 1.0f, 0.0f));

  const float t = std::tan(scenario.fovDeg * kDegToRad * 0.5f);
  // A zero height only happens while minimized, when nothing is drawn.
  const float aspect = height == 0 ? 1.0f : static_cast<float>(width) / static_cast<float>(height);
  // Column-major: [2][3] = 1 puts view z into w, and the z terms are far/(far-near) and
  // -near*far/(far-near), so depth is 0 at z = 0.1 and 249950 / 249950 = 1 at z = 500.
  glm::mat4 proj(0.0f);
  proj[0][0] = 1.0f / (t * aspect);
  proj[1][1] = -1.0f / t;
  proj[2][2] = 500.0f / 499.9f;
  proj[2][3] = 1.0f;
  proj[3][2] = -50.0f / 499.9f;
  camera.projection = proj;
  camera.viewProjection = proj * camera.view;
  return camera;
}

std::uint32_t RenderTestRunner::Run(const std::string& scenarioPath) {
  // Cleared because LoadScenarios appends to the config instead of replacing it.
  config_ = RenderTestConfig{};
  results_.clear();
  std::string error;
  if (!RenderTestHarness::LoadScenarios(scenarioPath, config_, error)) {
    Log(LogLevel::Error, "App", "render-test: {}", error);
    // A load failure returns 1, the same count as one failed scenario.
    return 1;
  }
  Log(LogLevel::Info, "App", "render-test: loaded {} scenarios from {}", config_.scenarios.size(), scenarioPath);

  // The diff folder is not tried when the output folder fails.
  if (!MakeDirectory(config_.outputDir) || !MakeDirectory(config_.diffDir)) return 1;

  results_.reserve(config_.scenarios.size());
  std::uint32_t failures = 0;
  for (const RenderTestScenario& scenario : config_.scenarios) {
    results_.push_back(RunScenario(scenario));
    if (!results_.back().pass) ++failures;
  }
  LogSummary(failures);
  return failures;
}

RenderTestResult RenderTestRunner::RunScenario(const RenderTestScenario& scenario) {
  // Each scenario starts from first-frame temporal state, but settings changed by earlier
  // scenarios' commands remain.
  target_.ResetForRenderTest();
  vexa::core::ConsoleSystem& console = vexa::core::ConsoleSystem::Get();
  for (const std::string& line : scenario.commands) {
    const std::string reply = console.Execute(line);
    Log(LogLevel::Info, "App", "render-test [{}]: {} -> {}", scenario.name, line, reply);
  }
  // After the commands, so the scenario's sun always wins over a command's.
  target_.SetSun(RenderTestSunDirection(scenario.sunElevDeg, scenario.sunAzimDeg), scenario.sunIntensity);

  // The capture is whatever was last presented, which can predate this scenario when no warm-up
  // frame was drawn.
  WarmUp(scenario);

  const std::string capturePath = config_.outputDir + "/" + scenario.screenshotName;
  RenderTestResult result;
  result.name = scenario.name;
  // A failed capture skips the baseline check and leaves captured unset, which LogSummary shows as
  // CAPTURE-FAIL.
  if (!target_.CaptureToPNG(capturePath)) {
    result.pass = false;
    result.message = "capture failed";
    return result;
  }
  result.captured = true;
  CompareWithBaseline(scenario, capturePath, result);
  return result;
}

void RenderTestRunner::WarmUp(const RenderTestScenario& scenario) {
  // Both counts are never negative after loading.
  const auto frames = static_cast<std::uint32_t>(scenario.warmupFrames != 0 ? scenario.warmupFrames
                                                                             : config_.warmupFrames);
  // A scenario count of 0 means the config's count. A minimized pass still uses up one frame of
  // the count, and a quit request ends the warm-up early, yet the scenario is still captured.
  for (std::uint32_t i = 0; i < frames; ++i) {
    if (!target_.PollEvents()) break;
    if (target_.IsMinimized()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    target_.RenderFrame(BuildRenderTestCamera(scenario, target_.GetWidth(), target_.GetHeight()));
  }
}

void RenderTestRunner::CompareWithBaseline(const RenderTestScenario& scenario, const std::string& capturePath,
                                           RenderTestResult& result) const {
  // With no explicit baselinePath, baselineDir "base" and screenshot "sun.png" give
  // "base/sun.png".
  const std::string baselinePath = !scenario.baselinePath.empty()
                                       ? scenario.baselinePath
                                       : config_.baselineDir + "/" + scenario.screenshotName;
  std::error_code ec;
  const bool exists = std::filesystem::exists(baselinePath, ec);
  if (ec) {
    // Not knowing whether a baseline exists must not read as "none yet".
    result.pass = false;
    result.message = "could not check baseline " + baselinePath + ": " + ec.message();
    return;
  }
  // Without a baseline the result is not marked failed and hasBaseline stays false, which the
  // summary shows as captured only.
  if (!exists) return;
  result.hasBaseline = true;

  static const char* const kLoadFailed = "baseline dim mismatch or PNG load failed";
  RenderTestImageError why = RenderTestImageError::kNone;
  const auto current = LoadRenderTestPng(capturePath, &why);
  if (!current) {
    Log(LogLevel::Error, "App", "render-test [{}]: capture {}: {}", scenario.name, capturePath,
        RenderTestImageErrorText(why));
    result.pass = false;
    result.message = kLoadFailed;
    return;
  }
  // The baseline's header size is checked before any of it is decoded.
  const auto baseline = LoadRenderTestPng(baselinePath, &why, current->width, current->height);
  if (!baseline) {
    Log(LogLevel::Error, "App", "render-test [{}]: baseline {}: {}", scenario.name, baselinePath,
        RenderTestImageErrorText(why));
    result.pass = false;
    result.message = kLoadFailed;
    return;
  }
  // The diff file is named after the scenario name, not its screenshot name.
  RenderTestHarness::CompareImages(result, scenario, current->pixels.data(), baseline->pixels.data(), current->width,
                                   current->height, config_.maxPixelDelta, config_.maxPercentDiff,
                                   config_.diffDir + "/" + scenario.name + ".diff.png");
}

void RenderTestRunner::LogSummary(std::uint32_t failures) const {
  Log(LogLevel::Info, "App", "render-test summary ({} scenarios, {} failures):", results_.size(), failures);
  for (const RenderTestResult& r : results_) {
    // Order matters: a result that has no baseline and failed the existence check skips the "no
    // baseline" line and is logged as FAIL.
    if (!r.captured) {
      Log(LogLevel::Error, "App", "  [{}] CAPTURE-FAIL \u2014 {}", r.name, r.message);
    } else if (!r.hasBaseline && r.pass) {
      Log(LogLevel::Info, "App", "  [{}] no baseline yet \u2014 captured only", r.name);
    } else if (r.pass) {
      Log(LogLevel::Info, "App", "  [{}] PASS (maxDelta={} mean={:.2f} diff={}px / {}px)", r.name, r.maxDelta, r.mean,
          r.diffPixels, r.totalPixels);
    } else {
      Log(LogLevel::Error, "App", "  [{}] FAIL \u2014 {}", r.name, r.message);
    }
  }
}

}  // namespace vexa::app
