/*
 * Builds a compute pipeline for the device in two steps: a pipeline layout from the caller's set
 * layouts plus an optional compute push-constant range, then one compute pipeline over the
 * shader's module. CreateComputePipeline returns null when no shader is given or when Initialize
 * fails, so a caller gets either a working pipeline or nothing.
 */
#include "engine/rhi/private/vulkan/vulkan_compute_pipeline.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_shader_module.h"

#include <algorithm>

namespace vexa::rhi::vulkan {

std::unique_ptr<IRHIPipeline> VulkanDevice::CreateComputePipeline(const ComputePipelineDesc& desc) {
  if (!desc.shader) return nullptr;
  auto pipeline = std::make_unique<VulkanComputePipeline>();
  if (!pipeline->Initialize(this, desc.shader, desc.setLayouts)) return nullptr;
  return pipeline;
}

bool VulkanComputePipeline::Initialize(VulkanDevice* owner, IRHIShaderModule* shader,
                                       const std::vector<VkDescriptorSetLayout>& setLayouts) {
  if (!owner || !shader) return false;
  device = owner;
  // The push-constant size is min(128, device cap), and the device cap is itself at most 256. A
  // device that reports 64 gets 64 bytes, and one that reports 256 gets 128.
  VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0,
                           std::min(kComputePushConstantBytes, device->maxPushConstantsSize)};
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = static_cast<std::uint32_t>(setLayouts.size());
  layoutInfo.pSetLayouts = setLayouts.data();
  // Vulkan does not allow a push-constant range of size zero, so with a zero size the range is
  // left out of the layout.
  layoutInfo.pushConstantRangeCount = push.size > 0 ? 1 : 0;
  layoutInfo.pPushConstantRanges = &push;
  if (vkCreatePipelineLayout(device->device, &layoutInfo, nullptr, &pipelineLayout) != VK_SUCCESS) {
    pipelineLayout = VK_NULL_HANDLE;
    core::Log(core::LogLevel::Error, "Rendering", "VulkanComputePipeline: vkCreatePipelineLayout failed");
    return false;
  }
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = ShaderModuleHandle(shader);
  info.stage.pName = "main";
  info.layout = pipelineLayout;
  info.basePipelineIndex = -1;
  // A null module handle from the shader is treated like a creation failure. In either case the
  // layout made above is destroyed, so a failed Initialize leaves both handles null.
  if (info.stage.module == VK_NULL_HANDLE ||
      vkCreateComputePipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
    pipeline = VK_NULL_HANDLE;
    core::Log(core::LogLevel::Error, "Rendering", "VulkanComputePipeline: vkCreateComputePipelines failed");
    vkDestroyPipelineLayout(device->device, pipelineLayout, nullptr);
    pipelineLayout = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

}  // namespace vexa::rhi::vulkan
