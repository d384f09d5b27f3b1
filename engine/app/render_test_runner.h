#pragma once
// The render regression runner: in place of the frame loop it renders each
// scenario of a scenario file, captures the frame to a PNG and compares it with
// the scenario's baseline.
//
//   RenderTestRunner runner(target);             // target: window + renderer
//   std::uint32_t failures = runner.Run(path);   // logs a summary under "App"
//
// Run returns the number of failed scenarios, or 1 when the file cannot be
// loaded or an output directory cannot be made. A scenario without a baseline is
// captured only and is no failure; copying its capture into the baseline folder
// makes the baseline for later runs. Console commands run through
// vexa::core::ConsoleSystem; renderer settings they change stay in force for the
// following scenarios. Main thread only; every step blocks.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/app/render_test_harness.h"

namespace vexa::app {

struct RenderTestCamera {
  glm::vec3 position{0.0f};
  glm::mat4 view{1.0f};
  glm::mat4 projection{1.0f};
  glm::mat4 viewProjection{1.0f};
};

// What the runner needs of the engine: its window and renderer. The engine
// implements it over vexa::pal::Window and vexa::rhi::Renderer.
class RenderTestTarget {
 public:
  virtual ~RenderTestTarget() = default;

  // Returns the renderer's temporal state to that of a first frame.
  virtual void ResetForRenderTest() = 0;
  virtual void SetSun(const glm::vec3& direction, float intensity) = 0;
  // False once a quit or window close was requested.
  virtual bool PollEvents() = 0;
  virtual bool IsMinimized() const = 0;
  // Drawable size in pixels.
  virtual std::uint32_t GetWidth() const = 0;
  virtual std::uint32_t GetHeight() const = 0;
  // One whole frame: begin, camera matrices, the scene from `camera`, end and
  // present; counts the frame.
  virtual void RenderFrame(const RenderTestCamera& camera) = 0;
  // Writes the most recently presented image as an RGBA8 PNG; false on failure.
  virtual bool CaptureToPNG(const std::string& path) = 0;
};

// Unit vector towards a sun at the given elevation and azimuth (degrees).
glm::vec3 RenderTestSunDirection(float elevationDeg, float azimuthDeg);

// Left-handed view from the scenario's position, yaw and pitch, and a reversed-Y
// perspective (near 0.1, far 500, depth 0 to 1) for a width x height target.
RenderTestCamera BuildRenderTestCamera(const RenderTestScenario& scenario, std::uint32_t width,
                                       std::uint32_t height);

class RenderTestRunner {
 public:
  explicit RenderTestRunner(RenderTestTarget& target) : target_(target) {}

  std::uint32_t Run(const std::string& scenarioPath);

  // The results of the last Run, in scenario order.
  const std::vector<RenderTestResult>& GetResults() const { return results_; }
  const RenderTestConfig& GetConfig() const { return config_; }

 private:
  RenderTestResult RunScenario(const RenderTestScenario& scenario);
  void WarmUp(const RenderTestScenario& scenario);
  void CompareWithBaseline(const RenderTestScenario& scenario, const std::string& capturePath,
                           RenderTestResult& result) const;
  void LogSummary(std::uint32_t failures) const;

  RenderTestTarget& target_;
  RenderTestConfig config_;
  std::vector<RenderTestResult> results_;
};

}  // namespace vexa::app
