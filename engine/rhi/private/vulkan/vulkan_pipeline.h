#pragma once
// Graphics pipelines built from a GraphicsPipelineDesc, and the task/mesh/
// fragment pipelines of the mesh-shader paths. All use dynamic rendering,
// dynamic viewport and scissor, entry point "main" and no pipeline cache. A
// pipeline may be destroyed only once no command buffer using it is executing.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace vexa::rhi::vulkan {

class VulkanDevice;

// The handles every pipeline object exposes; destroys pipeline then layout.
class VulkanPipelineBase : public IRHIPipeline {
 public:
  ~VulkanPipelineBase() override;

  VulkanDevice* device = nullptr;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
};

class VulkanGraphicsPipeline final : public VulkanPipelineBase {
 public:
  bool Initialize(VulkanDevice* owner, const GraphicsPipelineDesc& desc);
};

class VulkanMeshShaderPipeline final : public VulkanPipelineBase {
 public:
  // task may be null. pushConstantBytes 0 means no push-constant range;
  // secondColorFormat Format::Undefined means one colour attachment.
  bool Initialize(VulkanDevice* owner, IRHIShaderModule* mesh, IRHIShaderModule* fragment, IRHIShaderModule* task,
                  const std::vector<VkDescriptorSetLayout>& setLayouts, std::uint32_t pushConstantBytes,
                  Format firstColorFormat, Format secondColorFormat);
};

// The description's numeric fields in Vulkan terms; out-of-range values take
// the documented fallback.
VkPrimitiveTopology ToVkTopology(std::uint32_t topology);
VkCullModeFlags ToVkCullMode(std::uint32_t cullMode);
VkFrontFace ToVkFrontFace(std::uint32_t frontFace);
VkCompareOp ToVkCompareOp(std::uint32_t compare);
VkBlendFactor ToVkBlendFactor(std::uint32_t factor);
VkBlendOp ToVkBlendOp(std::uint32_t op);
// 0 without a first colour format, else 3, 2 or 1 by the last non-zero format.
std::uint32_t ColorAttachmentCount(const GraphicsPipelineDesc& desc);

}  // namespace vexa::rhi::vulkan
