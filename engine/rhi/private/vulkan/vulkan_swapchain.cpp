/*
 * Creates and maintains the window's Vulkan swap chain. VulkanDevice::CreateSwapchain makes the
 * SDL surface and checks that the graphics queue can present to it, then calls CreateSwapchain and
 * then CreateImageViews. The free Choose functions take each per-surface decision from the queried
 * capabilities, formats and modes. AcquireNextImage and Present share currentImageIndex and index
 * the device's semaphore arrays. Resize waits for the device to go idle, recreates the chain from
 * the old one and rebuilds the views.
 */
#include "engine/rhi/private/vulkan/vulkan_swapchain.h"

#include "engine/core/log.h"
#include "engine/rhi/pre_rotation.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>

namespace vexa::rhi::vulkan {

namespace {

constexpr const char* kFile = "engine/rhi/private/vulkan/vulkan_swapchain.cpp";
using core::Log;
using core::LogLevel;

// Process-wide, so the suboptimal notice is logged once for the life of the program, whichever
// swap chain hits it.
bool g_suboptimalReported = false;

// Identity counts as a rotation here, so pre-rotation may keep an identity transform. Mirrored and
// inherit transforms are excluded.
bool IsRotation(VkSurfaceTransformFlagBitsKHR t) {
  return t == VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR || t == VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR ||
         t == VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR || t == VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR;
}

}  // namespace

// Preference order is: B8G8R8A8_SRGB with the sRGB-nonlinear colour space; then the first entry if
// its format is B8G8R8A8_SRGB in any colour space; then any B8G8R8A8_UNORM; then the first entry.
// For example, {UNORM/nonlinear, SRGB/other space} fails both SRGB tests and returns the UNORM
// entry. An empty list yields VK_FORMAT_UNDEFINED, which CreateSwapchain rejects.
VkSurfaceFormatKHR ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats) {
  if (formats.empty()) return {VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  for (const VkSurfaceFormatKHR& f : formats) {
    if (f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
  }
  if (formats[0].format == VK_FORMAT_B8G8R8A8_SRGB) return formats[0];
  for (const VkSurfaceFormatKHR& f : formats) {
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM) return f;
  }
  return formats[0];
}

// Mailbox when the surface offers it, otherwise FIFO, which Vulkan requires every surface to
// support.
VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& modes) {
  return std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end()
             ? VK_PRESENT_MODE_MAILBOX_KHR
             : VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D ChooseExtent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height) {
  // Vulkan reports 0xFFFFFFFF when the surface takes its size from the swap chain. Only then is
  // the requested size used, clamped per axis: 5000x0 with limits 1..4096 becomes 4096x1.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  return {std::min(std::max(width, caps.minImageExtent.width), caps.maxImageExtent.width),
          std::min(std::max(height, caps.minImageExtent.height), caps.maxImageExtent.height)};
}

// With pre-rotation on, a rotation the surface currently has and supports is kept. Otherwise
// identity is chosen if supported, and failing that, whatever transform the surface currently
// reports.
VkSurfaceTransformFlagBitsKHR ChoosePreTransform(const VkSurfaceCapabilitiesKHR& caps, bool preRotationEnabled) {
  const VkSurfaceTransformFlagBitsKHR current = caps.currentTransform;
  if (preRotationEnabled && IsRotation(current) && (caps.supportedTransforms & current)) return current;
  if (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) return VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  return current;
}

// Asks for one image above the minimum, capped by the maximum, where a maximum of 0 means no
// limit. For example, min 2 with max 3 gives 3, and min 3 with max 3 stays 3.
std::uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& caps) {
  std::uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
  return count;
}

bool IsQuarterTurn(VkSurfaceTransformFlagBitsKHR t) {
  return t == VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR || t == VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR;
}

// Used only in log lines. Mirrored and inherit transforms all print as "other".
const char* TransformName(VkSurfaceTransformFlagBitsKHR t) {
  switch (t) {
    case VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR: return "identity";
    case VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR: return "rotate90";
    case VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR: return "rotate180";
    case VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR: return "rotate270";
    default: return "other";
  }
}

std::unique_ptr<IRHISwapchain> VulkanDevice::CreateSwapchain(SDL_Window* window, std::uint32_t width,
                                                             std::uint32_t height) {
  if (headless) {
    Log(LogLevel::Error, "Rendering", "CreateSwapchain: headless device has no window system");
    return nullptr;
  }
  // Every early return below destroys this object. Its destructor releases the surface and any
  // swap chain already made, since device is set.
  auto swapchain = std::make_unique<VulkanSwapchain>(this);
  swapchain->window = window;
  if (!window || !SDL_Vulkan_CreateSurface(window, instance, &swapchain->surface)) {
    swapchain->surface = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "SDL_Vulkan_CreateSurface failed: {}", window ? SDL_GetError() : "no window");
    return nullptr;
  }
  VkBool32 canPresent = VK_FALSE;
  // Presentation goes through the graphics queue, so that queue's family must be able to present
  // to this surface.
  vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, graphicsQueueFamily, swapchain->surface, &canPresent);
  if (!canPresent) {
    Log(LogLevel::Error, "Rendering", "Graphics queue does not support presentation");
    return nullptr;
  }
  if (!swapchain->CreateSwapchain(width, height)) return nullptr;
  swapchain->CreateImageViews();
  // The device holds at most kMaxSyncSlots render-finished semaphores, and Present indexes them by
  // image. A chain with more images than that could not be synchronised.
  if (swapchain->images.size() > kMaxSyncSlots) {
    Log(LogLevel::Error, "Rendering", "Swap chain has {} images but the device syncs at most {} - unsupported",
        swapchain->images.size(), kMaxSyncSlots);
    return nullptr;
  }
  Log(LogLevel::Info, "Rendering", "Swap chain created ({}x{}, {} images, transform {}, image {}x{})",
      swapchain->extent.width, swapchain->extent.height, swapchain->images.size(),
      TransformName(swapchain->preTransform), swapchain->imageExtent.width, swapchain->imageExtent.height);
  return swapchain;
}

VulkanSwapchain::~VulkanSwapchain() {
  if (!device) return;
  DestroyImageViews();
  if (swapchain) vkDestroySwapchainKHR(device->device, swapchain, nullptr);
  if (surface) vkDestroySurfaceKHR(device->instance, surface, nullptr);
}

bool VulkanSwapchain::CreateSwapchain(std::uint32_t width, std::uint32_t height) {
  const VkPhysicalDevice pd = device->physicalDevice;
  VkSurfaceCapabilitiesKHR caps{};
  VEXA_VK_CHECK(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface, &caps), kFile);
  std::uint32_t count = 0;
  // Uses the two-call enumeration: first the count, then the fill. The resize keeps only the
  // entries the second call wrote. The same count variable is reused for the present modes and
  // later for the images.
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &count, formats.data());
  formats.resize(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface, &count, modes.data());
  modes.resize(count);

  const VkSurfaceFormatKHR surfaceFormat = ChooseSurfaceFormat(formats);
  const VkExtent2D chosen = ChooseExtent(caps, width, height);
  const VkSurfaceTransformFlagBitsKHR transform = ChoosePreTransform(caps, IsPreRotationEnabled());
  // For 90 or 270 degree transforms the images are created with width and height swapped. For
  // example, a 1080x2400 surface with rotate90 gets 2400x1080 images, while extent keeps
  // 1080x2400.
  const bool swap = IsQuarterTurn(transform);
  // A minimized window reports a zero extent; Vulkan cannot make such images.
  if (chosen.width == 0 || chosen.height == 0 || surfaceFormat.format == VK_FORMAT_UNDEFINED) {
    Log(LogLevel::Error, "Rendering", "Failed to create swap chain (surface {}x{}, {} formats)", chosen.width,
        chosen.height, formats.size());
    return false;
  }

  // Opaque when supported; otherwise the first of inherit, pre-multiplied and post-multiplied that
  // the surface offers. If none is offered, opaque is passed anyway.
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & alpha)) {
    for (VkCompositeAlphaFlagBitsKHR a : {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                                          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
      if (caps.supportedCompositeAlpha & a) {
        alpha = a;
        break;
      }
    }
  }

  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface;
  info.minImageCount = ChooseImageCount(caps);
  info.imageFormat = surfaceFormat.format;
  info.imageColorSpace = surfaceFormat.colorSpace;
  info.imageExtent = swap ? VkExtent2D{chosen.height, chosen.width} : chosen;
  info.imageArrayLayers = 1;
  // Transfer source lets screenshots copy the presented image.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = transform;
  info.compositeAlpha = alpha;
  info.presentMode = ChoosePresentMode(modes);
  info.clipped = VK_TRUE;
  // The current chain, null on first creation, is passed as old. It is destroyed only after the
  // new chain exists, so a failed recreation leaves it in place.
  info.oldSwapchain = swapchain;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  const VkResult result = vkCreateSwapchainKHR(device->device, &info, nullptr, &created);
  if (result != VK_SUCCESS) {
    Log(LogLevel::Error, "Rendering", "Failed to create swap chain ({})", static_cast<int>(result));
    return false;
  }
  if (swapchain) vkDestroySwapchainKHR(device->device, swapchain, nullptr);
  swapchain = created;
  format = surfaceFormat.format;
  extent = {chosen.width, chosen.height};
  imageExtent = {info.imageExtent.width, info.imageExtent.height};
  preTransform = transform;
  // Restarts Present's throttled rotation check for the new chain.
  suboptimalCount = 0;
  // The driver may create more images than minImageCount asked for, so the real number is queried.
  vkGetSwapchainImagesKHR(device->device, swapchain, &count, nullptr);
  images.resize(count);
  vkGetSwapchainImagesKHR(device->device, swapchain, &count, images.data());
  images.resize(count);
  return true;
}

void VulkanSwapchain::CreateImageViews() {
  // Pre-filled with null so that a view that fails to create stays null and DestroyImageViews
  // skips it. This keeps imageViews index-aligned with images.
  imageViews.assign(images.size(), VK_NULL_HANDLE);
  for (std::size_t i = 0; i < images.size(); ++i) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = images[i];
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!VEXA_VK_CHECK(vkCreateImageView(device->device, &info, nullptr, &imageViews[i]), kFile))
      imageViews[i] = VK_NULL_HANDLE;
  }
}

void VulkanSwapchain::DestroyImageViews() {
  for (VkImageView v : imageViews) {
    if (v) vkDestroyImageView(device->device, v, nullptr);
  }
  imageViews.clear();
}

bool VulkanSwapchain::AcquireNextImage(std::uint64_t timeoutNs) {
  if (!swapchain) return false;
  // An out-of-range frameSlot falls back to semaphore 0 instead of indexing past the device's
  // array.
  const VkSemaphore semaphore = device->imageAvailableSemaphores[frameSlot < kMaxSyncSlots ? frameSlot : 0];
  const VkResult result =
      vkAcquireNextImageKHR(device->device, swapchain, timeoutNs, semaphore, VK_NULL_HANDLE, &currentImageIndex);
  // A suboptimal acquire still returns a usable image, so it counts as success. Out-of-date
  // returns false without logging an error.
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) return true;
  if (result != VK_ERROR_OUT_OF_DATE_KHR)
    Log(LogLevel::Error, "Rendering", "Failed to acquire swap chain image ({})", static_cast<int>(result));
  return false;
}

bool VulkanSwapchain::Present() {
  if (!swapchain) return false;
  // Render-finished semaphores are chosen per swap-chain image. The clamp keeps the index inside
  // the device's arrays.
  const std::uint32_t index = currentImageIndex < kMaxSyncSlots ? currentImageIndex : 0;
  if (device->renderFinishedUnsignalled[index]) {
    // Waiting would never end: the frame's submission could not signal it.
    Log(LogLevel::Error, "Rendering", "Present skipped: image {} was never rendered", currentImageIndex);
    return false;
  }
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &device->renderFinishedSemaphores[index];
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain;
  info.pImageIndices = &currentImageIndex;
  const VkResult result = vkQueuePresentKHR(device->graphicsQueue, &info);
  if (result == VK_SUCCESS) return true;
  if (result == VK_ERROR_OUT_OF_DATE_KHR) return false;
  if (result == VK_SUBOPTIMAL_KHR) {
    // With pre-rotation on, the capabilities are re-queried only on the 1st, 31st, 61st and later
    // suboptimal presents. If the surface now has a different, supported rotation, Present returns
    // false, the same answer as for out-of-date.
    if (IsPreRotationEnabled()) {
      ++suboptimalCount;
      if (suboptimalCount % 30 == 1) {
        VkSurfaceCapabilitiesKHR caps{};
        if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &caps) == VK_SUCCESS &&
            caps.currentTransform != preTransform && IsRotation(caps.currentTransform) &&
            (caps.supportedTransforms & caps.currentTransform)) {
          Log(LogLevel::Info, "Rendering", "Surface transform changed ({} -> {}); rebuilding the swap chain",
              TransformName(preTransform), TransformName(caps.currentTransform));
          return false;
        }
      }
    }
    if (!g_suboptimalReported) {
      g_suboptimalReported = true;
      Log(LogLevel::Info, "Rendering",
          "Present reports VK_SUBOPTIMAL_KHR (surface transform mismatch); presenting as-is, no resize");
    }
    // The image was still presented, so a suboptimal result without a transform change counts as
    // success.
    return true;
  }
  Log(LogLevel::Error, "Rendering", "Failed to present swap chain image ({})", static_cast<int>(result));
  return false;
}

void VulkanSwapchain::Resize(std::uint32_t width, std::uint32_t height) {
  // Idling first means no submitted work still uses the views or images about to be destroyed.
  device->WaitIdle();
  DestroyImageViews();
  images.clear();
  // The result is not checked here. If creation fails, swapchain still holds the old chain and
  // images stays empty, which the next block handles.
  CreateSwapchain(width, height);
  // After a failed creation the old swap chain stays; its images are needed again.
  if (images.empty() && swapchain) {
    std::uint32_t count = 0;
    vkGetSwapchainImagesKHR(device->device, swapchain, &count, nullptr);
    images.resize(count);
    vkGetSwapchainImagesKHR(device->device, swapchain, &count, images.data());
    images.resize(count);
  }
  CreateImageViews();
  Log(LogLevel::Info, "Rendering", "Swap chain resized to {}x{} (transform {}, image {}x{})", extent.width,
      extent.height, TransformName(preTransform), imageExtent.width, imageExtent.height);
}

Format VulkanSwapchain::GetFormat() const { return FromVkFormat(format); }

// Returns the transform as a count of quarter turns, from 0 to 3. Mirrored and inherit transforms
// report 0.
std::uint32_t VulkanSwapchain::GetPreTransform() const {
  switch (preTransform) {
    case VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR: return 1;
    case VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR: return 2;
    case VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR: return 3;
    default: return 0;
  }
}

}  // namespace vexa::rhi::vulkan
