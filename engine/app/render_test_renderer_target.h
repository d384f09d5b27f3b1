#pragma once
// The render-test runner's view of the real engine: frames go through
// vexa::rhi::Renderer, events and size come from the window.
//
//   RendererRenderTestTarget target(&window, renderer, world, frameCounter);
//   std::uint32_t failures = RenderTestRunner(target).Run(scenarioPath);
//
// Every frame asks the renderer to keep a copy of its final image, so a capture
// always shows the last presented frame. Without a window (an offscreen
// renderer) events never ask to quit, nothing is ever minimized and the size is
// the renderer's. Main thread only; the references must outlive the target.

#include <cstdint>

#include "engine/app/render_test_runner.h"

namespace vexa::core {
class World;
}
namespace vexa::pal {
class Window;
}
namespace vexa::rhi {
class Renderer;
}

namespace vexa::app {

class RendererRenderTestTarget : public RenderTestTarget {
 public:
  // `window` may be null for an offscreen renderer. `frameCounter` is the
  // engine's count of rendered frames, advanced after each frame.
  RendererRenderTestTarget(vexa::pal::Window* window, vexa::rhi::Renderer& renderer, vexa::core::World& world,
                           std::uint64_t& frameCounter)
      : window_(window), renderer_(renderer), world_(world), frameCounter_(frameCounter) {}

  void ResetForRenderTest() override;
  void SetSun(const glm::vec3& direction, float intensity) override;
  bool PollEvents() override;
  bool IsMinimized() const override;
  std::uint32_t GetWidth() const override;
  std::uint32_t GetHeight() const override;
  void RenderFrame(const RenderTestCamera& camera) override;
  bool CaptureToPNG(const std::string& path) override;

 private:
  vexa::pal::Window* window_;
  vexa::rhi::Renderer& renderer_;
  vexa::core::World& world_;
  std::uint64_t& frameCounter_;
  bool warnedNoReset_ = false;
};

}  // namespace vexa::app
