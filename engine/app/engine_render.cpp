/*
 * Starts the renderer and renders one frame for the engine. RenderFrame takes a flat input record
 * and builds the view and projection from the managed camera, or from a fixed default camera. It
 * then fills the renderer's per-frame fields with the world's lights and any debug lines, and lets
 * the caller stream with the camera position. Finally it draws, ends the frame and may capture a
 * screenshot. The point, spot and area light lists are cleared and gathered again each frame, so
 * the order of these steps matters.
 */
#include "engine/app/engine_render.h"

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/rhi/private/camera_matrices.h"
#include "engine/rhi/private/light_gathering.h"

#include <glm/matrix.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace vexa::app {

using core::Log;
using core::LogLevel;

namespace {
// The default camera's placement when no managed camera is active; the frame also reports it as
// its camera position.
const glm::vec3 kDefaultCameraPosition{0.0f, 10.0f, -15.0f};
constexpr float kDefaultCameraPitch = 0.3f;
}  // namespace

glm::mat4 DefaultCameraView() { return rhi::EngineLookView(kDefaultCameraPosition, 0.0f, kDefaultCameraPitch); }

std::unique_ptr<rhi::Renderer> StartRenderer(bool headless, SDL_Window* window, std::uint32_t width,
                                             std::uint32_t height) {
  if (headless) {
    Log(LogLevel::Info, "Rendering", "Headless mode — renderer not created");
    return nullptr;
  }
  auto renderer = std::make_unique<rhi::Renderer>();
  if (!renderer->Initialize(window, width, height)) {
    Log(LogLevel::Warning, "Rendering", "Renderer initialization failed — continuing without rendering");
    return nullptr;
  }
  Log(LogLevel::Info, "Rendering", "Renderer initialized (Vulkan)");
  return renderer;
}

RenderFrameOutput RenderFrame(const RenderFrameInputs& in) {
  RenderFrameOutput out;
  rhi::Renderer* r = in.renderer;
  if (!r) return out;
  r->BeginFrame();

  // Camera: view = inverse rotation x translate(-p) for a managed camera.
  float fov = 60.0f;
  if (in.camera.valid) {
    const glm::quat& q = in.camera.rotation;
    const float n = glm::dot(q, q);
    // Dividing the conjugate by the squared norm inverts a quaternion that is not unit length, and
    // a zero quaternion falls back to identity instead of dividing by zero. Example: q=(2,0,0,0)
    // gives n=4 and an inverse of (0.5,0,0,0).
    const glm::quat inv = n > 0.0f ? glm::conjugate(q) / n : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    // Translating by the negated position and then applying the inverse rotation puts the camera
    // at the origin, looking along its own axes.
    out.view = glm::mat4_cast(inv) * glm::translate(glm::mat4(1.0f), -in.camera.position);
    out.cameraPosition = in.camera.position;
    fov = in.camera.fovDegrees;
  } else {
    out.view = DefaultCameraView();
    out.cameraPosition = kDefaultCameraPosition;
  }
  // A zero height would divide by zero, so 16:9 is used instead; 1920x1080 gives about 1.778.
  const float aspect = in.windowHeight > 0 ? static_cast<float>(in.windowWidth) / static_cast<float>(in.windowHeight)
                                           : 16.0f / 9.0f;
  out.projection = rhi::EngineProjection(fov, aspect);
  out.viewProjection = out.projection * out.view;

  if (in.world) {
    r->sunShadowsEnabled = true;
    // Both directional gathers share found, so the second sees whether the first already picked a
    // light.
    bool found = false;
    rhi::GatherUnparentedDirectionalLight(*in.world, *r, found);
    rhi::GatherDirectionalLight(*in.world, *r, found);
  }
  // The caller's lines are moved into the renderer, not copied.
  if (in.debugLines && !in.debugLines->empty()) r->debugLines = std::move(*in.debugLines);

  // The light lists are reset before gathering, so lights from the previous frame do not carry
  // over.
  r->meshPreview = {};
  r->pointLights.clear();
  r->spotLights.clear();
  r->areaLights.clear();
  if (in.world) {
    rhi::GatherPointLights(*in.world, *r);
    rhi::GatherUnparentedPointLights(*in.world, *r);
    rhi::GatherSpotLights(*in.world, *r);
    rhi::GatherUnparentedSpotLights(*in.world, *r);
    rhi::GatherAreaLights(*in.world, *r);
    rhi::GatherUnparentedAreaLights(*in.world, *r);
  }
  r->view = out.view;
  r->projection = out.projection;
  // Streaming may add or remove entities: it runs before the scene is drawn.
  if (in.beforeDraw) in.beforeDraw(out.cameraPosition);

  if (in.world) {
    r->DrawScene(*in.world, out.viewProjection, out.cameraPosition, kNullEntity);
  } else {
    core::World empty;
    r->DrawScene(empty, out.viewProjection, out.cameraPosition, kNullEntity);
  }

  // Capture happens only on the frame whose number equals the limit, and a zero limit never
  // captures; with --frames=120 it fires on frame 120.
  const bool screenshotFrame = !in.screenshotPath.empty() && in.frameLimit > 0 && in.frameNumber == in.frameLimit;
  // Capture is requested before EndFrame and written to PNG after it, once the frame has been
  // submitted.
  if (screenshotFrame) r->RequestFrameCapture();
  r->EndFrame();
  if (screenshotFrame) {
    out.screenshotWritten = r->CaptureSwapchainToPNG(in.screenshotPath);
    if (out.screenshotWritten) {
      Log(LogLevel::Info, "App", "--screenshot: wrote {}", in.screenshotPath);
    } else {
      Log(LogLevel::Warning, "App", "--screenshot: capture failed ({})", in.screenshotPath);
    }
  }
  return out;
}

}  // namespace vexa::app
