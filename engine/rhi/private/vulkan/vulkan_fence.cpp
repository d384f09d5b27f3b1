/*
 * Implements the Vulkan fence wrapper and its device factory, and keeps the device's in-flight
 * fence set current. A successful wait, a signalled status poll and destruction each remove the
 * fence from that set, so Reset refuses only while a submission may still signal the fence.
 */
#include "engine/rhi/private/vulkan/vulkan_fence.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

namespace vexa::rhi::vulkan {

namespace {
constexpr const char* kFile = "engine/rhi/private/vulkan/vulkan_fence.cpp";
}

std::unique_ptr<IRHIFence> VulkanDevice::CreateFence(bool signaled) {
  auto fence = std::make_unique<VulkanFence>(this);
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (signaled) info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  // On failure the handle is cleared so that the discarded wrapper's destructor destroys nothing.
  const VkResult result = vkCreateFence(device, &info, nullptr, &fence->fence);
  if (result != VK_SUCCESS) {
    fence->fence = VK_NULL_HANDLE;
    core::Log(core::LogLevel::Error, "Rendering", "Failed to create fence ({})", static_cast<int>(result));
    return nullptr;
  }
  return fence;
}

VulkanFence::~VulkanFence() {
  if (device && fence) {
    device->MarkFenceRetired(fence);
    vkDestroyFence(device->device, fence, nullptr);
  }
}

bool VulkanFence::Wait(std::uint64_t timeoutNs) {
  if (!device || !fence) return false;
  if (!VEXA_VK_CHECK(vkWaitForFences(device->device, 1, &fence, VK_TRUE, timeoutNs), kFile)) return false;
  device->MarkFenceRetired(fence);
  return true;
}

bool VulkanFence::Reset() {
  if (!device || !fence) return false;
  // A fence marked in flight is reset only once the driver reports it signalled; otherwise Reset
  // returns false and leaves the fence unchanged.
  if (device->IsFenceInFlight(fence)) {
    if (vkGetFenceStatus(device->device, fence) != VK_SUCCESS) {
      core::Log(core::LogLevel::Error, "Rendering", "VulkanFence::Reset: fence still in flight; not reset");
      return false;
    }
    device->MarkFenceRetired(fence);
  }
  return VEXA_VK_CHECK(vkResetFences(device->device, 1, &fence), kFile);
}

bool VulkanFence::IsSignaled() {
  if (!device || !fence) return false;
  if (vkGetFenceStatus(device->device, fence) != VK_SUCCESS) return false;
  device->MarkFenceRetired(fence);
  return true;
}

}  // namespace vexa::rhi::vulkan
