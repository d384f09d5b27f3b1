// Needs a display (run under xvfb-run); skips cleanly without one.
#include "engine/core/window.h"
#include "engine/rhi/private/vulkan/render_graph.h"
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_swapchain.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vexa::rhi::vulkan {
namespace {

std::size_t ValidationCount(const test::LogCapture& log) {
  std::size_t n = 0;
  // rfind at position 0 only tests for the prefix, so only messages that start with it are
  // counted.
  for (const auto& line : log.Lines()) n += line.message.rfind("Vulkan validation:", 0) == 0 ? 1 : 0;
  return n;
}

// One frame as the renderer draws it: clear the acquired image, move it to
// the present layout, submit with the frame's semaphores and fence, present.
bool DrawFrame(VulkanDevice& device, VulkanSwapchain& swapchain, IRHICommandBuffer& cmd, IRHIFence& fence,
               std::uint32_t slot) {
  // The fences start signalled, so the first wait on each slot returns at once. A time-out or a
  // failed reset ends the frame before any acquire.
  if (!fence.Wait(2'000'000'000ull) || !fence.Reset()) return false;
  // The slot is set before AcquireNextImage so that the acquire runs with this frame's slot.
  swapchain.frameSlot = slot;
  if (!swapchain.AcquireNextImage(2'000'000'000ull)) return false;
  const std::uint32_t index = swapchain.GetCurrentImageIndex();
  if (!cmd.Begin()) return false;
  const VkCommandBuffer handle = static_cast<VulkanCommandBuffer&>(cmd).commandBuffer;
  RenderGraph begin;
  // Imported as undefined with no prior access, so the pass that writes it as a colour attachment
  // makes the graph record the layout transition.
  const std::uint32_t img = begin.ImportImage("frame.swapchain", swapchain.images[index], VK_IMAGE_ASPECT_COLOR_BIT,
                                              VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::Undefined);
  begin.AddPass("frame.beginTransitions", {{img, RGAccess::ColorAttachment}}, {});
  begin.Execute(handle);
  ColorAttachmentDesc color;
  color.view = swapchain.imageViews[index];
  // Only the blue channel is set in the clear colour.
  color.clearColor[2] = 1.0f;
  const Extent2D extent = swapchain.GetImageExtent();
  cmd.BeginRendering(color, extent);
  cmd.EndRendering();
  RenderGraph end;
  // Re-imported in colour-attachment layout, so the transition to present starts from the state
  // that rendering left.
  const std::uint32_t out = end.ImportImage("frame.swapchain", swapchain.images[index], VK_IMAGE_ASPECT_COLOR_BIT,
                                            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment);
  end.AddPass("frame.toPresent", {{out, RGAccess::Present}}, {});
  end.Execute(handle);
  cmd.End();
  // SubmitFrame gets the slot for its semaphores and the image index that the acquire returned.
  if (!device.SubmitFrame(&cmd, &fence, slot, index)) return false;
  return swapchain.Present();
}

TEST(SwapchainWindowTest, CreatedResizedAndPresentedWithoutValidationMessages) {
  // Without DISPLAY there is no window system to present to, so the test is skipped.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Overwrite flag 0 keeps any layer settings already in the environment. Synchronisation
  // validation adds hazard checks to the message count taken later.
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
  // Captures the whole process's log, including the device's start-up lines.
  test::LogCapture log{test::LogCapture::kForTheProcess};
  pal::Window window;
  pal::WindowDesc desc;
  desc.width = 320;
  desc.height = 240;
  if (!window.Create(desc) || !window.IsVulkanCapable()) GTEST_SKIP() << "no Vulkan-capable window";

  VulkanDeviceOptions options;
  options.enableValidation = true;
  {
    // The device lives in this inner scope, so it and its swap chain are destroyed before the
    // window.
    auto device = VulkanDevice::Create(options);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(log.Contains("Selected GPU: "));
    EXPECT_TRUE(log.Contains("Vulkan device initialized successfully"));
    EXPECT_TRUE(log.Contains("Device caps: bindless="));

    auto created = device->CreateSwapchain(window.GetHandle(), 320, 240);
    ASSERT_NE(created, nullptr);
    auto* swapchain = static_cast<VulkanSwapchain*>(created.get());
    EXPECT_TRUE(log.Contains("Swap chain created (320x240"));
    EXPECT_NE(swapchain->GetFormat(), Format::Undefined);
    EXPECT_GE(swapchain->GetImageCount(), 2u);
    EXPECT_LE(swapchain->GetImageCount(), kMaxSyncSlots);
    EXPECT_EQ(swapchain->imageViews.size(), swapchain->images.size());

    std::unique_ptr<IRHICommandBuffer> cmds[2] = {device->CreateCommandBuffer(), device->CreateCommandBuffer()};
    // Created signalled so that the first DrawFrame for each slot does not wait on work that was
    // never submitted.
    std::unique_ptr<IRHIFence> fences[2] = {device->CreateFence(true), device->CreateFence(true)};
    for (std::uint32_t frame = 0; frame < 4; ++frame) {
      // Frames alternate slots 0, 1, 0, 1, so each fence wait covers the submission from two
      // frames earlier.
      const std::uint32_t slot = frame % 2;
      EXPECT_TRUE(DrawFrame(*device, *swapchain, *cmds[slot], *fences[slot], slot)) << "frame " << frame;
    }

    // After resizing to 400x300, the image views must again match the images one for one.
    swapchain->Resize(400, 300);
    EXPECT_TRUE(log.Contains("Swap chain resized to"));
    EXPECT_EQ(swapchain->imageViews.size(), swapchain->images.size());
    for (std::uint32_t frame = 0; frame < 4; ++frame) {
      const std::uint32_t slot = frame % 2;
      EXPECT_TRUE(DrawFrame(*device, *swapchain, *cmds[slot], *fences[slot], slot)) << "after resize " << frame;
    }
    // Going idle first ensures messages about the frames just submitted are logged before
    // counting.
    device->WaitIdle();
    EXPECT_EQ(ValidationCount(log), 0u);

    // A frame whose submission signalled nothing is not presented: waiting on
    // its semaphore would never end.
    swapchain->frameSlot = 5;
    ASSERT_TRUE(swapchain->AcquireNextImage(2'000'000'000ull));
    // Marks the acquired image's render-finished semaphore as never signalled, so Present must
    // refuse it.
    device->renderFinishedUnsignalled[swapchain->GetCurrentImageIndex()] = true;
    EXPECT_FALSE(swapchain->Present());
    EXPECT_TRUE(log.Contains("Present skipped"));
    // Waits for idle again before the device leaves scope.
    device->WaitIdle();
  }
  window.Destroy();
}

}  // namespace
}  // namespace vexa::rhi::vulkan
