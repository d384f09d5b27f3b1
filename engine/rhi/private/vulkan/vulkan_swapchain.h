#pragma once
// The window's surface and swap chain: images, views, and the choices of format,
// present mode, image count and pre-transform. Acquisition waits on the
// device's image-available semaphore of the renderer's frame slot (frameSlot,
// set before each acquire); presentation waits on the render-finished
// semaphore of the acquired image. Destroy before the device. Main thread only.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace vexa::rhi::vulkan {

class VulkanDevice;

// The choices swap-chain creation makes, apart from the driver so they can be
// tested on any surface description.
VkSurfaceFormatKHR ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats);
VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& modes);
VkExtent2D ChooseExtent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height);
VkSurfaceTransformFlagBitsKHR ChoosePreTransform(const VkSurfaceCapabilitiesKHR& caps, bool preRotationEnabled);
std::uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& caps);
bool IsQuarterTurn(VkSurfaceTransformFlagBitsKHR transform);  // 90 or 270 degrees
const char* TransformName(VkSurfaceTransformFlagBitsKHR transform);

class VulkanSwapchain final : public IRHISwapchain {
 public:
  explicit VulkanSwapchain(VulkanDevice* owner) : device(owner) {}
  ~VulkanSwapchain() override;

  bool AcquireNextImage(std::uint64_t timeoutNs) override;
  bool Present() override;
  void Resize(std::uint32_t width, std::uint32_t height) override;
  Format GetFormat() const override;
  Extent2D GetExtent() const override { return extent; }
  Extent2D GetImageExtent() const override { return imageExtent; }
  std::uint32_t GetPreTransform() const override;
  std::uint32_t GetImageCount() const override { return static_cast<std::uint32_t>(images.size()); }
  std::uint32_t GetCurrentImageIndex() const override { return currentImageIndex; }

  // Creates (or recreates, passing the current one as old) the swap chain.
  bool CreateSwapchain(std::uint32_t width, std::uint32_t height);
  void CreateImageViews();
  void DestroyImageViews();

  VulkanDevice* device = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  Extent2D extent;
  Extent2D imageExtent;
  VkSurfaceTransformFlagBitsKHR preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  std::uint32_t suboptimalCount = 0;
  std::vector<VkImage> images;
  std::vector<VkImageView> imageViews;
  std::uint32_t currentImageIndex = 0;
  std::uint32_t frameSlot = 0;
  SDL_Window* window = nullptr;
};

}  // namespace vexa::rhi::vulkan
