#pragma once
// One large update-after-bind descriptor set of combined image samplers that
// material shaders index by slot. Textures register their view and sampler once
// and keep the slot for the registry's life. Initialize fails (and the renderer
// falls back to per-texture sets) on devices without descriptor indexing.
// Main thread only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace vexa::rhi::vulkan {

class VulkanDevice;

inline constexpr std::uint32_t kNoBindlessSlot = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxBindlessSlots = 4096;

class BindlessTextureRegistry {
 public:
  BindlessTextureRegistry() = default;
  ~BindlessTextureRegistry() { Destroy(); }
  BindlessTextureRegistry(const BindlessTextureRegistry&) = delete;
  BindlessTextureRegistry& operator=(const BindlessTextureRegistry&) = delete;

  bool Initialize(VulkanDevice* owner);
  // The slot written for this view and sampler, or kNoBindlessSlot.
  std::uint32_t Register(VkImageView view, VkSampler sampler);
  void Destroy();

  VulkanDevice* device = nullptr;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t capacity = 0;
  std::uint32_t next = 0;
  std::vector<std::uint32_t> freeSlots;
};

}  // namespace vexa::rhi::vulkan
