/*
 * Creates sampled 2D textures in device-local memory and fills them from host pixels. Create makes
 * the image with a mip count clamped to the full chain, binds memory, and builds a view over all
 * mips plus a linear, repeating sampler. The destructor frees these in reverse order. Upload
 * stages the pixels in a host-visible buffer and, in one one-shot command buffer, copies them to
 * mip 0. It then fills the other mips by successive linear blits planned by PlanMipBlits and
 * leaves every mip in shader-read layout.
 */
#include "engine/rhi/private/vulkan/vulkan_texture.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <algorithm>
#include <cstring>

namespace vexa::rhi::vulkan {

namespace {

constexpr const char* kFile = "engine/rhi/private/vulkan/vulkan_texture.cpp";
using core::Log;
using core::LogLevel;

// Unlike TransitionLayout, which covers every mip, this barrier covers a single level, so each
// level can change layout on its own during mip generation.
void MipBarrier(VkCommandBuffer cmd, VkImage image, std::uint32_t mip, VkImageLayout oldLayout,
                VkImageLayout newLayout, VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                VkPipelineStageFlags dstStage) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.oldLayout = oldLayout;
  barrier.newLayout = newLayout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

}  // namespace

// Each blit reads level i-1 at the running size and writes level i at half that size, never below
// 1. Each side stops halving once it reaches 1, so non-square images keep going. For example, 8x4
// with 4 levels plans 8x4 to 4x2, 4x2 to 2x1 and 2x1 to 1x1. A mipLevels of 0 or 1 gives no blits.
std::vector<MipBlit> PlanMipBlits(std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels) {
  std::vector<MipBlit> blits;
  std::uint32_t w = width;
  std::uint32_t h = height;
  for (std::uint32_t i = 1; i < mipLevels; ++i) {
    blits.push_back({i, w, h, std::max(1u, w / 2), std::max(1u, h / 2)});
    if (w > 1) w /= 2;
    if (h > 1) h /= 2;
  }
  return blits;
}

// Counts halvings of the longer side until it reaches 1, plus one. 8x4 gives 4 levels (8, 4, 2,
// 1), 5x3 gives 3 (5, 2, 1), and 1x1 gives 1.
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height) {
  std::uint32_t levels = 1;
  for (std::uint32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

// Covers the two transitions Upload relies on. Undefined to transfer-destination waits on nothing
// before the transfer writes. Transfer-destination to shader-read makes fragment-shader reads wait
// for those writes. Any other pair gets no access masks and only top-to-bottom-of-pipe ordering.
LayoutTransition DescribeLayoutTransition(VkImageLayout oldLayout, VkImageLayout newLayout) {
  if (oldLayout == VK_IMAGE_LAYOUT_UNDEFINED && newLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)
    return {0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  if (oldLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL && newLayout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
    return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
  return {0, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
}

std::unique_ptr<VulkanTexture> VulkanTexture::Create(VulkanDevice* device, std::uint32_t width, std::uint32_t height,
                                                     Format format, std::uint32_t mipLevels) {
  // Zero or over-limit sizes, and formats with no Vulkan equivalent, are refused before any object
  // is made.
  if (!device || width == 0 || height == 0 || width > device->maxImageDimension2D ||
      height > device->maxImageDimension2D || ToVkFormat(format) == VK_FORMAT_UNDEFINED) {
    Log(LogLevel::Error, "Rendering", "VulkanTexture::Create: invalid request ({}x{}, format {})", width, height,
        static_cast<std::uint32_t>(format));
    return nullptr;
  }
  const std::uint32_t fullChain = FullMipCount(width, height);
  auto texture = std::make_unique<VulkanTexture>(device);
  texture->width = width;
  texture->height = height;
  texture->format = format;
  // 0 or too many levels means the full chain. For example, 256x256 asking for 0 or 20 levels gets
  // 9.
  texture->mipLevels = (mipLevels == 0 || mipLevels > fullChain) ? fullChain : mipLevels;
  const VkDevice vk = device->device;

  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = ToVkFormat(format);
  info.extent = {width, height, 1};
  info.mipLevels = texture->mipLevels;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Transfer source is needed because mip generation blits from the image into itself.
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // On this and every later failure, returning null destroys texture, and its destructor frees
  // whichever handles were already set.
  if (!VEXA_VK_CHECK(vkCreateImage(vk, &info, nullptr, &texture->image), kFile)) {
    texture->image = VK_NULL_HANDLE;
    return nullptr;
  }
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(vk, texture->image, &req);
  const std::uint32_t type = FindMemoryType(device->physicalDevice, req.memoryTypeBits,
                                            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type == kNoMemoryType) {
    Log(LogLevel::Error, "Rendering", "VulkanTexture::Create: no memory type for the image");
    return nullptr;
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  if (!VEXA_VK_CHECK(vkAllocateMemory(vk, &alloc, nullptr, &texture->memory), kFile)) {
    texture->memory = VK_NULL_HANDLE;
    return nullptr;
  }
  if (!VEXA_VK_CHECK(vkBindImageMemory(vk, texture->image, texture->memory, 0), kFile)) return nullptr;

  VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  viewInfo.image = texture->image;
  viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
  viewInfo.format = info.format;
  viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, texture->mipLevels, 0, 1};
  if (!VEXA_VK_CHECK(vkCreateImageView(vk, &viewInfo, nullptr, &texture->view), kFile)) {
    texture->view = VK_NULL_HANDLE;
    return nullptr;
  }
  VkSamplerCreateInfo samplerInfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  samplerInfo.magFilter = VK_FILTER_LINEAR;
  samplerInfo.minFilter = VK_FILTER_LINEAR;
  samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  samplerInfo.anisotropyEnable = device->samplerAnisotropy ? VK_TRUE : VK_FALSE;
  samplerInfo.maxAnisotropy = device->maxSamplerAnisotropy;
  // A maxLod equal to the level count lets sampling reach the smallest mip.
  samplerInfo.maxLod = static_cast<float>(texture->mipLevels);
  if (!VEXA_VK_CHECK(vkCreateSampler(vk, &samplerInfo, nullptr, &texture->sampler), kFile)) {
    texture->sampler = VK_NULL_HANDLE;
    return nullptr;
  }
  return texture;
}

// The sampler and view are destroyed before the image they refer to, and the image before the
// memory bound to it.
VulkanTexture::~VulkanTexture() {
  if (!device) return;
  const VkDevice vk = device->device;
  if (sampler) vkDestroySampler(vk, sampler, nullptr);
  if (view) vkDestroyImageView(vk, view, nullptr);
  if (image) vkDestroyImage(vk, image, nullptr);
  if (memory) vkFreeMemory(vk, memory, nullptr);
}

// The barrier spans all mip levels, so every level moves to newLayout together.
void VulkanTexture::TransitionLayout(VkCommandBuffer cmd, VkImageLayout oldLayout, VkImageLayout newLayout) {
  const LayoutTransition t = DescribeLayoutTransition(oldLayout, newLayout);
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = t.srcAccess;
  barrier.dstAccessMask = t.dstAccess;
  barrier.oldLayout = oldLayout;
  barrier.newLayout = newLayout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mipLevels, 0, 1};
  vkCmdPipelineBarrier(cmd, t.srcStage, t.dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

bool VulkanTexture::Upload(VulkanDevice* uploader, const void* pixels) {
  if (!uploader || !pixels || image == VK_NULL_HANDLE || width == 0 || height == 0) {
    Log(LogLevel::Error, "Rendering", "VulkanTexture::Upload: nothing to upload to or from");
    return false;
  }
  // 64-bit: 65535 x 65535 x 4 does not fit 32 bits.
  const std::uint64_t bytes = std::uint64_t{width} * std::uint64_t{height} * 4u;
  // The staging buffer holds 4 bytes per texel for the base level only. Sizes beyond either device
  // limit are refused here rather than at buffer creation or allocation.
  if (bytes > uploader->maxBufferSize || bytes > uploader->maxMemoryAllocationSize) {
    Log(LogLevel::Error, "Rendering", "VulkanTexture::Upload: {} staging bytes exceed the device's limits ({}x{})",
        bytes, width, height);
    return false;
  }
  // Linear-filtered blits need blit source, blit destination and linear filtering on optimal
  // tiling. A single-level texture skips this check because no blit happens.
  if (mipLevels > 1) {
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(uploader->physicalDevice, ToVkFormat(format), &props);
    const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    if ((props.optimalTilingFeatures & need) != need) {
      Log(LogLevel::Error, "Rendering", "VulkanTexture::Upload: format {} cannot be mip-mapped by linear blits",
          static_cast<std::uint32_t>(format));
      return false;
    }
  }
  const VkDevice vk = uploader->device;

  VkBuffer staging = VK_NULL_HANDLE;
  VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
  // Captures the handles by reference, so it frees whatever exists when called. Every exit after
  // buffer creation goes through it.
  auto release = [&] {
    if (staging) vkDestroyBuffer(vk, staging, nullptr);
    if (stagingMemory) vkFreeMemory(vk, stagingMemory, nullptr);
  };
  VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bufferInfo.size = bytes;
  bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!VEXA_VK_CHECK(vkCreateBuffer(vk, &bufferInfo, nullptr, &staging), kFile)) {
    staging = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(vk, staging, &req);
  // Host-visible so the pixels can be written through a mapping, and host-coherent so no flush is
  // needed before the copy reads them.
  const std::uint32_t type =
      FindMemoryType(uploader->physicalDevice, req.memoryTypeBits,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  void* mapped = nullptr;
  if (type == kNoMemoryType || !VEXA_VK_CHECK(vkAllocateMemory(vk, &alloc, nullptr, &stagingMemory), kFile)) {
    stagingMemory = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "VulkanTexture::Upload: staging memory unavailable ({} bytes)", bytes);
    release();
    return false;
  }
  if (!VEXA_VK_CHECK(vkBindBufferMemory(vk, staging, stagingMemory, 0), kFile) ||
      !VEXA_VK_CHECK(vkMapMemory(vk, stagingMemory, 0, bytes, 0, &mapped), kFile) || !mapped) {
    release();
    return false;
  }
  // Copies width*height*4 bytes, so pixels must point to at least that many bytes.
  std::memcpy(mapped, pixels, static_cast<std::size_t>(bytes));
  vkUnmapMemory(vk, stagingMemory);

  const std::vector<MipBlit> blits = PlanMipBlits(width, height, mipLevels);
  // release runs as soon as this returns, so the submitted copy must no longer be using the
  // staging buffer by then.
  const bool ok = uploader->ExecuteOneShot([&](VkCommandBuffer cmd) {
    // Moves every level to transfer-destination, so the blit targets below are already writable.
    TransitionLayout(cmd, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cmd, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // A single level goes straight to shader-read after the copy.
    if (mipLevels < 2) {
      TransitionLayout(cmd, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      return;
    }
    // Each step makes the source level readable, after the copy or blit that wrote it. It then
    // blits into the next level and hands the source over to fragment shaders. With 3 levels this
    // is level 0 to 1, then level 1 to 2.
    for (const MipBlit& b : blits) {
      const std::uint32_t src = b.dstMip - 1;
      MipBarrier(cmd, image, src, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkImageBlit blit{};
      blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, src, 0, 1};
      blit.srcOffsets[1] = {static_cast<std::int32_t>(b.srcWidth), static_cast<std::int32_t>(b.srcHeight), 1};
      blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, b.dstMip, 0, 1};
      blit.dstOffsets[1] = {static_cast<std::int32_t>(b.dstWidth), static_cast<std::int32_t>(b.dstHeight), 1};
      vkCmdBlitImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                     &blit, VK_FILTER_LINEAR);
      MipBarrier(cmd, image, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                 VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    }
    // The last level is only ever written, never used as a blit source, so it is still in
    // transfer-destination and needs its own transition.
    MipBarrier(cmd, image, mipLevels - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  });
  release();
  if (!ok) Log(LogLevel::Error, "Rendering", "VulkanTexture::Upload: submission failed ({}x{})", width, height);
  return ok;
}

}  // namespace vexa::rhi::vulkan
