#pragma once
// A fence that paces one frame slot against the GPU.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

namespace vexa::rhi::vulkan {

class VulkanDevice;

class VulkanFence final : public IRHIFence {
 public:
  explicit VulkanFence(VulkanDevice* owner) : device(owner) {}
  ~VulkanFence() override;

  bool Wait(std::uint64_t timeoutNs) override;
  bool Reset() override;
  bool IsSignaled() override;

  VulkanDevice* device = nullptr;
  VkFence fence = VK_NULL_HANDLE;
};

}  // namespace vexa::rhi::vulkan
