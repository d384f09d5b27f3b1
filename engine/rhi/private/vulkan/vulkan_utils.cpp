/*
 * Translates the engine's Format and ImageLayout values to Vulkan values by indexing tables whose
 * positions match the enumerator values, and translates formats back by scanning the same table.
 * It also picks memory types, names images, and logs failing results. Image naming depends on one
 * piece of shared state: the atomic flag that SetDebugUtilsEnabled stores and SetDebugImageName
 * reads before every call.
 */
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include "engine/core/log.h"

#include <atomic>

namespace vexa::rhi::vulkan {

namespace {

// Indexed by the numeric value of Format, so the order must match rhi_types.h entry for entry; for
// example, Format::RGBA8_SRGB = 2 selects VK_FORMAT_R8G8B8A8_SRGB at index 2. A new Format must be
// appended here at its own value, or both conversions return the wrong partner.
constexpr VkFormat kFormatTable[] = {
    VK_FORMAT_UNDEFINED,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D24_UNORM_S8_UINT,
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_SRGB_BLOCK,
    VK_FORMAT_ASTC_4x4_UNORM_BLOCK,
    VK_FORMAT_ASTC_4x4_SRGB_BLOCK,
    VK_FORMAT_ASTC_6x6_UNORM_BLOCK,
    VK_FORMAT_ASTC_6x6_SRGB_BLOCK,
    VK_FORMAT_ASTC_8x8_UNORM_BLOCK,
    VK_FORMAT_ASTC_8x8_SRGB_BLOCK,
    VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK,
    VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK,
};
// Derived from the table (25 entries), so the bounds checks follow its length.
constexpr std::uint32_t kFormatCount = sizeof(kFormatTable) / sizeof(kFormatTable[0]);

// Indexed by the numeric value of ImageLayout, in the same order as the enumeration.
constexpr VkImageLayout kLayoutTable[] = {
    VK_IMAGE_LAYOUT_UNDEFINED,
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
    VK_IMAGE_LAYOUT_GENERAL,
};
constexpr std::uint32_t kLayoutCount = sizeof(kLayoutTable) / sizeof(kLayoutTable[0]);

// Object names are legal only when the instance enabled debug utils; a layer
// injected through VK_INSTANCE_LAYERS still hands out the entry point.
std::atomic<bool> g_debugUtilsEnabled{false};

}  // namespace

VkFormat ToVkFormat(Format format) {
  const auto index = static_cast<std::uint32_t>(format);
  // A cast value beyond the table, such as 99, yields VK_FORMAT_UNDEFINED instead of reading past
  // the end.
  return index < kFormatCount ? kFormatTable[index] : VK_FORMAT_UNDEFINED;
}

Format FromVkFormat(VkFormat format) {
  if (format == VK_FORMAT_UNDEFINED) return Format::Undefined;
  // Starts at 1 because index 0 is the undefined case handled above. The linear scan returns the
  // first index whose entry matches.
  for (std::uint32_t i = 1; i < kFormatCount; ++i) {
    if (kFormatTable[i] == format) return static_cast<Format>(i);
  }
  return Format::Undefined;
}

VkImageLayout ToVkImageLayout(ImageLayout layout) {
  const auto index = static_cast<std::uint32_t>(layout);
  return index < kLayoutCount ? kLayoutTable[index] : VK_IMAGE_LAYOUT_UNDEFINED;
}

std::uint32_t FindMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t typeBits,
                             VkMemoryPropertyFlags required) {
  // The i < 32 bound keeps the shift of 1u within a 32-bit mask. For example, with typeBits 0b0110
  // type 0 is skipped even if it qualifies, and type 1 is tested first.
  for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
    if ((typeBits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & required) == required) return i;
  }
  return kNoMemoryType;
}

std::uint32_t FindMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits,
                             VkMemoryPropertyFlags required) {
  // With no physical device there is nothing to query, so the search fails without calling Vulkan.
  if (physicalDevice == VK_NULL_HANDLE) return kNoMemoryType;
  VkPhysicalDeviceMemoryProperties properties{};
  vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
  return FindMemoryType(properties, typeBits, required);
}

void SetDebugUtilsEnabled(bool enabled) { g_debugUtilsEnabled.store(enabled); }

void SetDebugImageName(VkDevice device, VkImage image, const char* name) {
  // The flag is checked first, so when debug utils were not enabled on the instance no entry point
  // is looked up at all.
  if (!g_debugUtilsEnabled.load() || device == VK_NULL_HANDLE || image == VK_NULL_HANDLE || name == nullptr) return;
  // Looked up per call: names are rare, and tests create several devices.
  auto setObjectName = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
      vkGetDeviceProcAddr(device, "vkSetDebugUtilsObjectNameEXT"));
  if (!setObjectName) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = VK_OBJECT_TYPE_IMAGE;
  // objectHandle takes the image handle as a 64-bit integer.
  info.objectHandle = reinterpret_cast<std::uint64_t>(image);
  info.pObjectName = name;
  setObjectName(device, &info);
}

bool CheckVk(VkResult result, const char* file, int line) {
  if (result == VK_SUCCESS) return true;
  // The result is printed as its integer code; for example, VK_ERROR_OUT_OF_DEVICE_MEMORY appears
  // as -2.
  core::Log(core::LogLevel::Error, "Rendering", "Vulkan error {} at {}:{}", static_cast<int>(result), file, line);
  return false;
}

}  // namespace vexa::rhi::vulkan
