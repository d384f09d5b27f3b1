/*
 * Drives the engine renderer for the render test runner, with an optional window. Without a window
 * the target runs headless: PollEvents always returns true, IsMinimized is false and the size
 * comes from the renderer's display size. Each RenderFrame opens a frame, loads the scenario
 * camera, draws the world, requests a capture and closes the frame. CaptureToPNG then passes the
 * path to the renderer's swapchain capture.
 */
#include "engine/app/render_test_renderer_target.h"

#include "engine/core/entity.h"
#include "engine/core/log.h"
#include "engine/core/window.h"
#include "engine/rhi/private/renderer.h"

namespace vexa::app {

namespace {

// Calls the renderer's own reset of temporal state when it has one; false
// when this renderer offers none yet.
template <typename R>
bool ResetTemporalState(R& renderer) {
  // The check happens at compile time, so a renderer without the method still builds and takes the
  // other branch.
  if constexpr (requires { renderer.ResetForRenderTest(); }) {
    renderer.ResetForRenderTest();
    return true;
  } else {
    return false;
  }
}

}  // namespace

void RendererRenderTestTarget::ResetForRenderTest() {
  // The warning is logged once per target, not once per scenario.
  if (!ResetTemporalState(renderer_) && !warnedNoReset_) {
    warnedNoReset_ = true;
    vexa::core::Log(vexa::core::LogLevel::Warning, "App",
                    "RendererRenderTestTarget: the renderer has no ResetForRenderTest; temporal state carries "
                    "over between scenarios");
  }
}

void RendererRenderTestTarget::SetSun(const glm::vec3& direction, float intensity) {
  renderer_.sunDirection = direction;
  renderer_.sunIntensity = intensity;
}

bool RendererRenderTestTarget::PollEvents() { return window_ == nullptr || window_->PollEvents(); }

bool RendererRenderTestTarget::IsMinimized() const { return window_ != nullptr && window_->IsMinimized(); }

std::uint32_t RendererRenderTestTarget::GetWidth() const {
  if (window_ == nullptr) return renderer_.displayWidth;
  // A zero or negative window width is reported as 0.
  return window_->GetWidth() > 0 ? static_cast<std::uint32_t>(window_->GetWidth()) : 0u;
}

std::uint32_t RendererRenderTestTarget::GetHeight() const {
  if (window_ == nullptr) return renderer_.displayHeight;
  return window_->GetHeight() > 0 ? static_cast<std::uint32_t>(window_->GetHeight()) : 0u;
}

void RendererRenderTestTarget::RenderFrame(const RenderTestCamera& camera) {
  renderer_.BeginFrame();
  renderer_.view = camera.view;
  renderer_.projection = camera.projection;
  renderer_.DrawScene(world_, camera.viewProjection, camera.position, kNullEntity);
  renderer_.RequestFrameCapture();
  renderer_.EndFrame();
  ++frameCounter_;
}

bool RendererRenderTestTarget::CaptureToPNG(const std::string& path) { return renderer_.CaptureSwapchainToPNG(path); }

}  // namespace vexa::app
