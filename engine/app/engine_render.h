#pragma once
// The engine's renderer start-up step and its per-frame render phase, as free
// functions the Engine calls (it owns the renderer and the world).
//
//   Initialize, after the window and the world exist:
//     renderer_ = vexa::app::StartRenderer(headless, window.GetHandle(), width, height);
//   Each frame's render step (skipped when renderer_ is null):
//     vexa::app::RenderFrame({renderer_.get(), world_.get(), width, height, ...});
//     (inputs.beforeDraw ticks world streaming with the frame's camera)
//   Shutdown: renderer_.reset() (its destructor shuts it down).
// Main thread only.

#include "engine/rhi/private/renderer.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace vexa::core {
class World;
}

namespace vexa::app {

// Creates and initializes the renderer. Null when headless ("Headless mode —
// renderer not created") or when initialization fails (logged as a warning; the
// engine then runs without rendering).
std::unique_ptr<rhi::Renderer> StartRenderer(bool headless, SDL_Window* window, std::uint32_t width,
                                             std::uint32_t height);

struct RenderCamera {
  bool valid = false;  // false: the default camera
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  float fovDegrees = 60.0f;
};

struct RenderFrameInputs {
  rhi::Renderer* renderer = nullptr;
  core::World* world = nullptr;  // may be null: sky and ground only
  std::uint32_t windowWidth = 0;
  std::uint32_t windowHeight = 0;
  RenderCamera camera;                           // the camera manager's blended output, when active
  std::vector<rhi::DebugLine>* debugLines = nullptr;  // moved into the renderer when not empty
  // Runs after the camera and the ECS lights are set and before DrawScene,
  // with this frame's camera position: where world streaming ticks.
  std::function<void(const glm::vec3& cameraPosition)> beforeDraw;
  // --screenshot= with --frames=: captured when frameNumber equals frameLimit.
  std::string screenshotPath;
  std::uint64_t frameNumber = 0;
  std::uint64_t frameLimit = 0;
};

struct RenderFrameOutput {
  glm::mat4 view{1.0f};
  glm::mat4 projection{1.0f};
  glm::mat4 viewProjection{1.0f};
  glm::vec3 cameraPosition{0.0f};
  bool screenshotWritten = false;
};

// BeginFrame, camera, ECS lights, beforeDraw, DrawScene, EndFrame and the
// optional screenshot, in that order.
RenderFrameOutput RenderFrame(const RenderFrameInputs& inputs);

// The default camera: from (0, 10, -15) with yaw 0 and pitch 0.3 rad.
glm::mat4 DefaultCameraView();

}  // namespace vexa::app
