// The windowed path: swap chain acquire, submit, present, capture before
// present, resize. Needs a display (run under xvfb-run); skips without one.
#include "engine/core/window.h"
#include "engine/core/world.h"
#include "engine/rhi/private/camera_matrices.h"
#include "engine/rhi/private/renderer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vexa::rhi {
namespace {

std::size_t ValidationCount(const test::LogCapture& log) {
  std::size_t n = 0;
  for (const auto& line : log.Lines()) n += line.message.rfind("Vulkan validation:", 0) == 0 ? 1 : 0;
  return n;
}

TEST(RendererWindowTest, FramesPresentAndCaptureUprightImage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  test::LogCapture log{test::LogCapture::kForTheProcess};
  pal::Window window;
  pal::WindowDesc desc;
  desc.width = 160;
  desc.height = 90;
  if (!window.Create(desc) || !window.IsVulkanCapable()) GTEST_SKIP() << "no Vulkan-capable window";
  {
    Renderer r;
    r.enableValidation = true;
    // Far-plane fog would paint the sky its horizon colour; the orientation
    // check below needs the blue zenith at the top.
    r.compositeToggles.fogEnabled = false;
    ASSERT_TRUE(r.Initialize(window.GetHandle(), 160, 90));
    const std::size_t startupValidation = ValidationCount(log);
    core::World world;
    auto render = [&](bool capture) {
      r.view = EngineLookView({0.0f, 10.0f, -15.0f}, 0.0f, 0.3f);
      r.projection = EngineProjection(60.0f, static_cast<float>(r.displayWidth) / r.displayHeight);
      r.BeginFrame();
      EXPECT_TRUE(r.frameActive);
      r.DrawScene(world, r.projection * r.view, {0.0f, 10.0f, -15.0f}, kNullEntity);
      if (capture) r.RequestFrameCapture();
      r.EndFrame();
    };
    for (int i = 0; i < 3; ++i) render(i == 2);
    test::TempDir dir;
    const std::string path = (std::filesystem::path(dir.str()) / "shot.png").string();
    ASSERT_TRUE(r.CaptureSwapchainToPNG(path));
    EXPECT_GT(std::filesystem::file_size(path), 100u);
    EXPECT_TRUE(log.Contains("Captured swapchain to"));

    std::vector<std::uint8_t> px;
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(r.ReadCapturedPixels(px, w, h));
    EXPECT_EQ(w, r.displayWidth);
    EXPECT_EQ(h, r.displayHeight);
    // Upright: blue sky in the top row, grey ground in the bottom row.
    const std::uint8_t* top = &px[(w / 2) * 4];
    const std::uint8_t* bottom = &px[((std::size_t{h} - 1) * w + w / 2) * 4];
    EXPECT_GT(top[2], top[0] + 20);
    EXPECT_LT(std::abs(int(bottom[2]) - int(bottom[0])), 40);

    r.Resize(200, 120);
    for (int i = 0; i < 2; ++i) render(i == 1);
    ASSERT_TRUE(r.ReadCapturedPixels(px, w, h));
    EXPECT_EQ(px.size(), std::size_t{w} * h * 4);
    r.Shutdown();
    EXPECT_EQ(ValidationCount(log), startupValidation) << "validation messages while rendering";
  }
  window.Destroy();
}

}  // namespace
}  // namespace vexa::rhi
