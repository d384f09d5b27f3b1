#pragma once
// A sampled 2D texture: image, memory, one view over all mips and a sampler.
// Create makes the objects; Upload fills mip 0 from tightly packed RGBA8 pixels,
// builds the rest of the chain with linear blits and leaves every mip in
// SHADER_READ_ONLY_OPTIMAL. Upload is synchronous (it waits for the queue).
// Main thread only.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vexa::rhi::vulkan {

class VulkanDevice;

// One step of mip generation: mip dstMip - 1 (srcWidth x srcHeight) is blitted
// into mip dstMip (dstWidth x dstHeight).
struct MipBlit {
  std::uint32_t dstMip = 0;
  std::uint32_t srcWidth = 0;
  std::uint32_t srcHeight = 0;
  std::uint32_t dstWidth = 0;
  std::uint32_t dstHeight = 0;
};
std::vector<MipBlit> PlanMipBlits(std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels);
// Levels of a full chain down to 1 x 1.
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height);

// The access masks and stages TransitionLayout records for a pair of layouts.
struct LayoutTransition {
  VkAccessFlags srcAccess = 0;
  VkAccessFlags dstAccess = 0;
  VkPipelineStageFlags srcStage = 0;
  VkPipelineStageFlags dstStage = 0;
};
LayoutTransition DescribeLayoutTransition(VkImageLayout oldLayout, VkImageLayout newLayout);

class VulkanTexture final : public IRHITexture {
 public:
  // Image (sampled, transfer source and destination), device-local memory, view
  // and linear sampler. mipLevels 0 means the full chain. Null on failure.
  static std::unique_ptr<VulkanTexture> Create(VulkanDevice* device, std::uint32_t width, std::uint32_t height,
                                               Format format, std::uint32_t mipLevels);

  explicit VulkanTexture(VulkanDevice* owner) : device(owner) {}
  ~VulkanTexture() override;

  std::uint32_t GetWidth() const override { return width; }
  std::uint32_t GetHeight() const override { return height; }
  Format GetFormat() const override { return format; }

  // One barrier over all mips.
  void TransitionLayout(VkCommandBuffer cmd, VkImageLayout oldLayout, VkImageLayout newLayout);
  // pixels: width x height x 4 bytes. False when any step failed (staging, map,
  // recording or submission); the texture's contents are then undefined.
  bool Upload(VulkanDevice* uploader, const void* pixels);

  VulkanDevice* device = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipLevels = 1;
  Format format = Format::Undefined;
};

}  // namespace vexa::rhi::vulkan
