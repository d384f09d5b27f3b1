#pragma once
// A SPIR-V shader module and the stage it was created for.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

namespace vexa::rhi::vulkan {

class VulkanDevice;

class VulkanShaderModule final : public IRHIShaderModule {
 public:
  VulkanShaderModule(VulkanDevice* owner, ShaderStage stage) : device(owner), stage_(stage) {}
  ~VulkanShaderModule() override;
  ShaderStage GetStage() const override { return stage_; }

  VulkanDevice* device = nullptr;
  VkShaderModule module = VK_NULL_HANDLE;

 private:
  ShaderStage stage_;
};

// The VkShaderModule behind an interface pointer; null for modules that hold
// no Vulkan object.
VkShaderModule ShaderModuleHandle(const IRHIShaderModule* module);

}  // namespace vexa::rhi::vulkan
