#pragma once
// Conversions between the engine's enumerations and Vulkan's, the memory-type
// search every allocation uses, debug naming of images, and the one way this
// layer reports a failing Vulkan call it does not otherwise handle.

#include "engine/rhi/rhi_types.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vexa::rhi::vulkan {

inline constexpr std::uint32_t kNoMemoryType = 0xFFFFFFFFu;

// Values outside the tables map to the undefined Vulkan value.
VkFormat ToVkFormat(Format format);
// Inverse of ToVkFormat; Format::Undefined for formats without an entry.
Format FromVkFormat(VkFormat format);
VkImageLayout ToVkImageLayout(ImageLayout layout);

// Lowest memory type allowed by typeBits whose flags contain every bit of
// required (first match, not best match); kNoMemoryType when none qualifies.
std::uint32_t FindMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits,
                             VkMemoryPropertyFlags required);
std::uint32_t FindMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t typeBits,
                             VkMemoryPropertyFlags required);

// Names an image for debuggers and validation messages; nothing when any
// argument is null or the instance lacks debug utils.
// Called by instance creation: whether VK_EXT_debug_utils is enabled on it.
void SetDebugUtilsEnabled(bool enabled);
void SetDebugImageName(VkDevice device, VkImage image, const char* name);

// Logs "Vulkan error {} at {}:{}" under "Rendering" unless result is VK_SUCCESS;
// returns whether it was.
bool CheckVk(VkResult result, const char* file, int line);

}  // namespace vexa::rhi::vulkan

// file: a short repository path naming the calling source file.
#define VEXA_VK_CHECK(expr, file) ::vexa::rhi::vulkan::CheckVk((expr), (file), __LINE__)
