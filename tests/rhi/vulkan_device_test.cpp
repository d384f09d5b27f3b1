/*
 * Checks a live Vulkan device from the shared test environment: the lines it logged at start-up,
 * its queues, clamped limits, per-slot semaphores and feature flags, and its refusal of swap
 * chains when headless. It also checks that one-shot work has finished by the time ExecuteOneShot
 * returns. Finally it checks that the bindless texture registry comes online exactly when the four
 * descriptor-indexing features are present. Each test uses the device and the log capture that
 * RhiGpuTest supplies.
 */
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/bindless_texture_registry.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "tests/rhi/rhi_test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexa::test {
namespace {

using rhi::vulkan::BindlessTextureRegistry;
using rhi::vulkan::kNoBindlessSlot;

// Matches a substring anywhere in a captured start-up message, so the checks below hold whatever
// follows a fixed prefix, such as the GPU name after "Selected GPU: ".
bool StartupContains(const std::string& text) {
  const auto& lines = RhiEnvironment::StartupLines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const LogCapture::Line& l) { return l.message.find(text) != std::string::npos; });
}

class DeviceTest : public RhiGpuTest {};

TEST_F(DeviceTest, ComesUpWithItsStartupLinesAndLimitsWithinTheDevice) {
  EXPECT_TRUE(StartupContains("Selected GPU: "));
  EXPECT_TRUE(StartupContains("Vulkan device initialized successfully"));
  EXPECT_TRUE(StartupContains("Device caps: bindless="));
  EXPECT_NE(device->debugMessenger, VK_NULL_HANDLE) << "validation messages would go unseen";
  EXPECT_EQ(RhiEnvironment::StartupValidationMessages(), 0u) << RhiEnvironment::LastValidationMessage();
  EXPECT_NE(device->graphicsQueue, VK_NULL_HANDLE);
  // The device is expected to use a single queue for both graphics and presentation.
  EXPECT_EQ(device->presentQueue, device->graphicsQueue);

  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(device->physicalDevice, &props);
  // Each limit is held both to the engine's own cap and to what the hardware reports. For example,
  // a device allowing 128 bytes of push constants must report at most 128, and one allowing 512
  // must report at most 256.
  EXPECT_LE(device->maxPushConstantsSize, 256u);
  EXPECT_LE(device->maxPushConstantsSize, props.limits.maxPushConstantsSize);
  EXPECT_LE(device->bindlessSlotCount, 4096u);
  EXPECT_LE(device->bindlessSlotCount, props.limits.maxPerStageDescriptorSampledImages);
  // Both semaphores must exist for every sync slot, not only for the first one.
  for (std::uint32_t i = 0; i < rhi::vulkan::kMaxSyncSlots; ++i) {
    EXPECT_NE(device->imageAvailableSemaphores[i], VK_NULL_HANDLE);
    EXPECT_NE(device->renderFinishedSemaphores[i], VK_NULL_HANDLE);
  }
  // Features a device does not offer are never reported.
  if (!device->accelerationStructureSupported) {
    EXPECT_FALSE(device->rayTracingSupported);
  }
  if (!device->meshShaderSupported) {
    // Without mesh shading the entry point stays null rather than being loaded.
    EXPECT_EQ(device->vkCmdDrawMeshTasksEXT, nullptr);
  }
}

TEST_F(DeviceTest, HeadlessDeviceRefusesSwapChains) {
  // With no window handle and a headless device, creation returns null and logs the reason.
  EXPECT_EQ(device->CreateSwapchain(nullptr, 64, 64), nullptr);
  EXPECT_TRUE(log.Contains("headless device has no window system"));
}

TEST_F(DeviceTest, OneShotWorkRunsBeforeItReturns) {
  auto buffer = device->CreateBuffer(rhi::BufferUsage::Storage | rhi::BufferUsage::DeviceLocal, 64);
  ASSERT_NE(buffer, nullptr);
  auto* vk = static_cast<rhi::vulkan::VulkanBuffer*>(buffer.get());
  // The callback records the work; the readback right after the call returns shows whether
  // ExecuteOneShot waited for the GPU to finish it.
  ASSERT_TRUE(device->ExecuteOneShot([&](VkCommandBuffer cmd) {
    vkCmdFillBuffer(cmd, vk->buffer, 0, 64, 0xA5A5A5A5u);
    // Makes the fill's transfer writes visible to both a later transfer read and a host read, so
    // the check holds whichever way the readback goes.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                         0, 1, &barrier, 0, nullptr, 0, nullptr);
  }));
  const std::vector<std::uint8_t> bytes = ReadBufferBytes(*buffer);
  // vkCmdFillBuffer repeats the 32-bit word, so each of the 64 bytes must be 0xA5.
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xA5; }));
}

TEST_F(DeviceTest, BindlessRegistryFollowsDescriptorIndexingSupport) {
  BindlessTextureRegistry registry;
  const bool online = registry.Initialize(device);
  // The registry needs all four features; missing any one of them must leave it offline.
  const bool indexing = device->descriptorIndexing && device->descriptorBindingPartiallyBound &&
                        device->descriptorBindingSampledImageUpdateAfterBind && device->runtimeDescriptorArray;
  EXPECT_EQ(online, indexing);
  if (!online) {
    EXPECT_TRUE(log.Contains("Bindless registry disabled — device lacks descriptor indexing features"));
    EXPECT_EQ(registry.set, VK_NULL_HANDLE);
    // Offline, every registration is refused, even one with non-null handles.
    EXPECT_EQ(registry.Register(reinterpret_cast<VkImageView>(1), reinterpret_cast<VkSampler>(1)), kNoBindlessSlot);
    return;
  }
  EXPECT_LE(registry.capacity, device->bindlessSlotCount);
  // Online, a null view and sampler are refused without advancing next.
  EXPECT_EQ(registry.Register(VK_NULL_HANDLE, VK_NULL_HANDLE), kNoBindlessSlot);
  EXPECT_EQ(registry.next, 0u) << "a refused registration consumes no slot";
}

}  // namespace
}  // namespace vexa::test
