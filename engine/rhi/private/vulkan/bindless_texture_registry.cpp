/*
 * Owns one update-after-bind descriptor set whose single binding is an array of combined image
 * samplers, and hands out array slots for pairs of image view and sampler. Initialize must succeed
 * first: it checks the device's descriptor indexing flags, sizes the array, then creates the
 * layout, pool and set in that order, falling back to Destroy when a later step fails. Register
 * writes one descriptor per call, reusing a slot from freeSlots before growing next. Destroy
 * returns every field to its uninitialised state.
 */
#include "engine/rhi/private/vulkan/bindless_texture_registry.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"

#include <algorithm>

namespace vexa::rhi::vulkan {

using core::Log;
using core::LogLevel;

bool BindlessTextureRegistry::Initialize(VulkanDevice* owner) {
  if (!owner) return false;
  if (!owner->descriptorIndexing || !owner->descriptorBindingPartiallyBound ||
      !owner->descriptorBindingSampledImageUpdateAfterBind || !owner->runtimeDescriptorArray) {
    Log(LogLevel::Info, "Rendering", "Bindless registry disabled — device lacks descriptor indexing features");
    return false;
  }
  device = owner;
  // The array is capped at kMaxBindlessSlots even when the device reports more.
  capacity = std::min(device->bindlessSlotCount, kMaxBindlessSlots);
  if (capacity == 0) {
    Log(LogLevel::Warning, "Rendering", "Bindless registry: GPU reports 0 sampled-image slots");
    device = nullptr;
    return false;
  }

  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = capacity;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  // Closest-hit shaders get access only when the device supports ray tracing.
  if (device->rayTracingSupported) binding.stageFlags |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
  // Update-after-bind lets Register write slots while the set is bound; partially bound permits
  // slots that were never written, as long as shaders do not access them.
  const VkDescriptorBindingFlags flags =
      VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
  VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo{
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
  flagsInfo.bindingCount = 1;
  flagsInfo.pBindingFlags = &flags;
  VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  layoutInfo.pNext = &flagsInfo;
  // A layout with an update-after-bind binding needs this flag, and its sets must come from a pool
  // created with the matching flag below.
  layoutInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
  layoutInfo.bindingCount = 1;
  layoutInfo.pBindings = &binding;
  if (vkCreateDescriptorSetLayout(device->device, &layoutInfo, nullptr, &layout) != VK_SUCCESS) {
    layout = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "BindlessTextureRegistry: vkCreateDescriptorSetLayout failed");
    // Nothing has been created yet, so the device is dropped without calling Destroy.
    device = nullptr;
    return false;
  }

  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, capacity};
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
  // The pool holds exactly one set of capacity descriptors.
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 1;
  poolInfo.pPoolSizes = &size;
  if (vkCreateDescriptorPool(device->device, &poolInfo, nullptr, &pool) != VK_SUCCESS) {
    pool = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "BindlessTextureRegistry: vkCreateDescriptorPool failed");
    Destroy();
    return false;
  }

  // The binding is not declared variable-count, so the count below is ignored
  // by Vulkan; it documents the intended size.
  VkDescriptorSetVariableDescriptorCountAllocateInfo variable{
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
  variable.descriptorSetCount = 1;
  variable.pDescriptorCounts = &capacity;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.pNext = &variable;
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &layout;
  if (vkAllocateDescriptorSets(device->device, &alloc, &set) != VK_SUCCESS) {
    set = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "BindlessTextureRegistry: vkAllocateDescriptorSets failed");
    Destroy();
    return false;
  }
  // A registry that is initialised again hands out slots from 0.
  next = 0;
  freeSlots.clear();
  Log(LogLevel::Info, "Rendering", "Bindless texture registry online ({} slots)", capacity);
  return true;
}

std::uint32_t BindlessTextureRegistry::Register(VkImageView view, VkSampler sampler) {
  if (set == VK_NULL_HANDLE || view == VK_NULL_HANDLE || sampler == VK_NULL_HANDLE) return kNoBindlessSlot;
  std::uint32_t slot = 0;
  // next is the high-water mark; when no freed slot exists, a new slot is taken only while next is
  // below capacity.
  if (freeSlots.empty()) {
    if (next >= capacity) {
      Log(LogLevel::Warning, "Rendering", "BindlessTextureRegistry: out of slots ({} / {})", next, capacity);
      return kNoBindlessSlot;
    }
    slot = next++;
  } else {
    // Freed slots are reused last in, first out.
    slot = freeSlots.back();
    freeSlots.pop_back();
  }
  VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = 0;
  write.dstArrayElement = slot;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  // The descriptor is written at once; the returned slot is the index shaders use into the array.
  vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
  return slot;
}

void BindlessTextureRegistry::Destroy() {
  // With no device, only the fields are reset.
  if (device) {
    // Destroying the pool also frees the set allocated from it, so set is only cleared below.
    if (pool) vkDestroyDescriptorPool(device->device, pool, nullptr);
    if (layout) vkDestroyDescriptorSetLayout(device->device, layout, nullptr);
  }
  pool = VK_NULL_HANDLE;
  layout = VK_NULL_HANDLE;
  set = VK_NULL_HANDLE;
  capacity = 0;
  next = 0;
  freeSlots.clear();
  device = nullptr;
}

}  // namespace vexa::rhi::vulkan
