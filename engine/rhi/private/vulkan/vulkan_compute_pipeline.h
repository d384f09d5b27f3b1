#pragma once
// The compute pipeline every compute feature uses: the caller's set layouts, a
// push-constant block of min(128, device limit) bytes, entry point "main".

#include "engine/rhi/private/vulkan/vulkan_pipeline.h"

namespace vexa::rhi::vulkan {

inline constexpr std::uint32_t kComputePushConstantBytes = 128;

class VulkanComputePipeline final : public VulkanPipelineBase {
 public:
  bool Initialize(VulkanDevice* owner, IRHIShaderModule* shader, const std::vector<VkDescriptorSetLayout>& setLayouts);
};

}  // namespace vexa::rhi::vulkan
