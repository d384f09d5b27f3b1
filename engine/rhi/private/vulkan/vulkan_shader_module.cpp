/*
 * Checks that a blob looks like SPIR-V and wraps it in a VkShaderModule tied to the creating
 * device. The wrapper destroys the handle when it is destroyed, and ShaderModuleHandle gets that
 * handle back from an interface pointer.
 */
#include "engine/rhi/private/vulkan/vulkan_shader_module.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"

namespace vexa::rhi::vulkan {

namespace {
constexpr std::uint32_t kSpirvMagic = 0x07230203u;
}

std::unique_ptr<IRHIShaderModule> VulkanDevice::CreateShaderModule(ShaderStage stage, const std::uint32_t* code,
                                                                   std::size_t codeSizeBytes) {
  // Vulkan requires whole words and reads them unchecked; catch a truncated or
  // foreign blob here instead of inside the driver.
  if (!code || codeSizeBytes < 20 || codeSizeBytes % 4 != 0 || code[0] != kSpirvMagic) {
    core::Log(core::LogLevel::Error, "Rendering", "Failed to create shader module (not SPIR-V, {} bytes)",
              codeSizeBytes);
    return nullptr;
  }
  auto module = std::make_unique<VulkanShaderModule>(this, stage);
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = codeSizeBytes;
  info.pCode = code;
  const VkResult result = vkCreateShaderModule(device, &info, nullptr, &module->module);
  if (result != VK_SUCCESS) {
    // Cleared so that the discarded wrapper's destructor does not pass a handle that was never
    // created to vkDestroyShaderModule.
    module->module = VK_NULL_HANDLE;
    core::Log(core::LogLevel::Error, "Rendering", "Failed to create shader module ({})", static_cast<int>(result));
    return nullptr;
  }
  return module;
}

// Nothing is destroyed when there is no device or when creation never produced a handle.
VulkanShaderModule::~VulkanShaderModule() {
  if (device && module) vkDestroyShaderModule(device->device, module, nullptr);
}

VkShaderModule ShaderModuleHandle(const IRHIShaderModule* module) {
  // dynamic_cast gives null for any implementation other than VulkanShaderModule, so such modules
  // map to VK_NULL_HANDLE.
  auto* m = dynamic_cast<const VulkanShaderModule*>(module);
  return m ? m->module : VK_NULL_HANDLE;
}

}  // namespace vexa::rhi::vulkan
