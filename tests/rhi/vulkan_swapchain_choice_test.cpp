/*
 * Tests, without any device, the pure helpers that pick swap-chain settings from surface data:
 * surface format, present mode, image count, extent and pre-rotation transform. It also covers
 * format and transform naming and the process-wide pre-rotation switch. Caps builds capabilities
 * with a fixed 800x600 extent and only the identity transform, which each test then adjusts.
 */
#include "engine/rhi/pre_rotation.h"
#include "engine/rhi/private/vulkan/vulkan_swapchain.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <gtest/gtest.h>

namespace vexa::rhi::vulkan {
namespace {

VkSurfaceCapabilitiesKHR Caps(std::uint32_t minImages, std::uint32_t maxImages) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageCount = minImages;
  caps.maxImageCount = maxImages;
  caps.currentExtent = {800, 600};
  caps.minImageExtent = {1, 1};
  caps.maxImageExtent = {4096, 4096};
  caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  caps.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  return caps;
}

TEST(SwapchainChoiceTest, SurfaceFormatPrefersSrgbBgra) {
  const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  const VkColorSpaceKHR other = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
  struct Case {
    std::vector<VkSurfaceFormatKHR> offered;
    VkSurfaceFormatKHR expected;
  };
  // B8G8R8A8_SRGB wins even when it is listed later or paired with another colour space, so format
  // outranks colour space. Without it, B8G8R8A8_UNORM is taken over R8G8B8A8, and a lone offer is
  // returned as is.
  const Case cases[] = {
      {{{VK_FORMAT_B8G8R8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}},
      {{{VK_FORMAT_B8G8R8A8_SRGB, other}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}}, {VK_FORMAT_B8G8R8A8_SRGB, other}},
      {{{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, other}}, {VK_FORMAT_B8G8R8A8_UNORM, other}},
      {{{VK_FORMAT_R8G8B8A8_UNORM, srgb}}, {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
  };
  for (const Case& c : cases) {
    const VkSurfaceFormatKHR chosen = ChooseSurfaceFormat(c.offered);
    EXPECT_EQ(chosen.format, c.expected.format);
    EXPECT_EQ(chosen.colorSpace, c.expected.colorSpace);
  }
  EXPECT_EQ(FromVkFormat(VK_FORMAT_R8G8B8A8_UNORM), Format::RGBA8_UNORM);
  EXPECT_EQ(FromVkFormat(VK_FORMAT_B8G8R8A8_UNORM), Format::BGRA8_UNORM);
}

TEST(SwapchainChoiceTest, PresentModeImageCountAndExtent) {
  // Mailbox is preferred when offered. Otherwise FIFO is returned, even when it is not listed,
  // because Vulkan requires every surface to support it.
  EXPECT_EQ(ChoosePresentMode({VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(ChoosePresentMode({VK_PRESENT_MODE_IMMEDIATE_KHR}), VK_PRESENT_MODE_FIFO_KHR);

  // With min 2 and max 2 the count is held at 2. With min 3 and max 0, Vulkan's value for no upper
  // limit, it comes out as 4, one above the minimum.
  EXPECT_EQ(ChooseImageCount(Caps(2, 2)), 2u);
  EXPECT_EQ(ChooseImageCount(Caps(3, 0)), 4u);

  VkSurfaceCapabilitiesKHR caps = Caps(2, 8);
  // A defined currentExtent is used as is, ignoring the requested 5000x5000.
  EXPECT_EQ(ChooseExtent(caps, 5000, 5000).width, 800u) << "a fixed surface extent wins";
  // All ones means the surface lets the swap chain choose, so the request is clamped: 5000 down to
  // the 4096 maximum and 0 up to the minimum of 1.
  caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  const VkExtent2D clamped = ChooseExtent(caps, 5000, 0);
  EXPECT_EQ(clamped.width, 4096u);
  EXPECT_EQ(clamped.height, 1u);
}

TEST(SwapchainChoiceTest, PreRotationFollowsTheSurfaceOnlyWhenEnabled) {
  VkSurfaceCapabilitiesKHR caps = Caps(2, 3);
  caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  caps.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  // With pre-rotation on, the supported rotate-90 current transform is adopted.
  const VkSurfaceTransformFlagBitsKHR on = ChoosePreTransform(caps, true);
  EXPECT_EQ(on, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
  EXPECT_TRUE(IsQuarterTurn(on)) << "images then take the swapped size (2400x1080 for 1080x2400)";
  EXPECT_EQ(ChoosePreTransform(caps, false), VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);

  // When identity is not supported, turning pre-rotation off still keeps rotate-90.
  caps.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;  // no identity to fall back on
  EXPECT_EQ(ChoosePreTransform(caps, false), VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
  caps.currentTransform = VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR;
  caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR;
  EXPECT_EQ(ChoosePreTransform(caps, true), VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) << "mirrors are not rotations";

  EXPECT_STREQ(TransformName(VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR), "rotate270");
  EXPECT_STREQ(TransformName(VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR), "other");

  EXPECT_TRUE(IsPreRotationEnabled()) << "on at process start";
  SetPreRotationEnabled(false);
  EXPECT_FALSE(IsPreRotationEnabled());
  // The switch is process-wide, so it is set back to true for later tests.
  SetPreRotationEnabled(true);
}

}  // namespace
}  // namespace vexa::rhi::vulkan
