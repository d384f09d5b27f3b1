/*
 * Creates Vulkan buffers, picks their memory and moves data in and out of them. CreateBuffer turns
 * BufferUsage bits into Vulkan usage, prefers DEVICE_LOCAL memory when asked and falls back to
 * host-visible, coherent memory; hostVisible records which path later calls take. UpdateData and
 * ReadbackData map host-visible buffers directly and go through a temporary StagingBuffer
 * otherwise. A staged write is submitted without waiting and its pool, staging buffer, memory and
 * fence go to the device's pendingUploads, while a readback waits for its one-shot copy before
 * reading.
 */
#include "engine/rhi/private/vulkan/vulkan_buffer.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <cstring>

namespace vexa::rhi::vulkan {

namespace {

constexpr const char* kFile = "engine/rhi/private/vulkan/vulkan_buffer.cpp";
using core::Log;
using core::LogLevel;

// Staging and fallback memory must be both visible and coherent, so mapped writes need no explicit
// flush.
constexpr VkMemoryPropertyFlags kHostMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// A mapped host-visible buffer used as the CPU side of a copy.
struct StagingBuffer {
  // StagingBuffer has no destructor: handles stay alive until Release runs or until StagedWrite
  // hands them to the device.
  VkDevice device = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;

  // False on any failure; Release then frees whatever was made.
  bool Create(VulkanDevice& owner, std::uint64_t bytes, VkBufferUsageFlags usage, bool* bufferCreated) {
    device = owner.device;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!VEXA_VK_CHECK(vkCreateBuffer(device, &info, nullptr, &buffer), kFile)) {
      buffer = VK_NULL_HANDLE;
      return false;
    }
    // Set only once vkCreateBuffer succeeds, so callers can tell a creation failure from a later
    // allocate, bind or map failure.
    if (bufferCreated) *bufferCreated = true;
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device, buffer, &req);
    const std::uint32_t type = FindMemoryType(owner.physicalDevice, req.memoryTypeBits, kHostMemory);
    if (type == kNoMemoryType) return false;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    if (!VEXA_VK_CHECK(vkAllocateMemory(device, &alloc, nullptr, &memory), kFile)) {
      memory = VK_NULL_HANDLE;
      return false;
    }
    if (!VEXA_VK_CHECK(vkBindBufferMemory(device, buffer, memory, 0), kFile)) return false;
    // Only the requested bytes are mapped, not req.size, since callers copy exactly that many.
    if (!VEXA_VK_CHECK(vkMapMemory(device, memory, 0, bytes, 0, &mapped), kFile)) {
      mapped = nullptr;
      return false;
    }
    return true;
  }

  void Unmap() {
    if (mapped) vkUnmapMemory(device, memory);
    mapped = nullptr;
  }

  // Safe to call after a partial Create because each handle is checked; it does not reset mapped's
  // device.
  void Release() {
    Unmap();
    if (buffer) vkDestroyBuffer(device, buffer, nullptr);
    if (memory) vkFreeMemory(device, memory, nullptr);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
  }
};

}  // namespace

// DeviceLocal adds both transfer bits so staged writes and readbacks can copy; e.g.
// Vertex|DeviceLocal gives VERTEX | TRANSFER_SRC | TRANSFER_DST. The acceleration-structure and
// shader-table bits also imply SHADER_DEVICE_ADDRESS.
VkBufferUsageFlags ToVkBufferUsage(std::uint32_t usage) {
  VkBufferUsageFlags out = 0;
  if (usage & BufferUsage::Vertex) out |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (usage & BufferUsage::Index) out |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (usage & BufferUsage::Uniform) out |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (usage & BufferUsage::Storage) out |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (usage & BufferUsage::Indirect) out |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  if (usage & BufferUsage::DeviceAddress) out |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  if (usage & BufferUsage::AccelerationStructureInput)
    out |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
           VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  if (usage & BufferUsage::AccelerationStructureStorage)
    out |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  if (usage & BufferUsage::RayTracingShaderTable)
    out |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  if (usage & BufferUsage::DeviceLocal) out |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  return out;
}

// Matches exactly the usages to which ToVkBufferUsage adds SHADER_DEVICE_ADDRESS, so allocation
// flags and usage agree.
bool NeedsDeviceAddress(std::uint32_t usage) {
  return (usage & (BufferUsage::DeviceAddress | BufferUsage::AccelerationStructureInput |
                   BufferUsage::AccelerationStructureStorage | BufferUsage::RayTracingShaderTable)) != 0;
}

bool RangeFits(std::uint64_t bufferSize, std::uint64_t offset, std::uint64_t size) {
  // Subtracting instead of adding avoids wraparound: size 100, offset 90, bytes 20 fails as 20 >
  // 10, and a huge offset fails the first test before the subtraction could underflow.
  return offset <= bufferSize && size <= bufferSize - offset;
}

std::unique_ptr<IRHIBuffer> VulkanDevice::CreateBuffer(std::uint32_t usage, std::uint64_t size, const void* data) {
  if (size == 0) {
    Log(LogLevel::Error, "Rendering", "CreateBuffer: zero-sized buffer requested");
    return nullptr;
  }
  // Rejecting oversize requests before any Vulkan call means the failure is logged instead of
  // surfacing as a create or allocate error.
  if (size > maxBufferSize || size > maxMemoryAllocationSize) {
    Log(LogLevel::Error, "Rendering", "CreateBuffer: {} bytes exceed the device's buffer limits", size);
    return nullptr;
  }
  // Every early return below drops this unique_ptr, and the destructor frees whatever handles were
  // already made.
  auto buffer = std::make_unique<VulkanBuffer>(this);
  buffer->size = size;
  const bool wantAddress = NeedsDeviceAddress(usage);
  if (wantAddress && !bufferDeviceAddress) {
    Log(LogLevel::Error, "Rendering", "CreateBuffer: device addresses requested but unsupported by the device");
    return nullptr;
  }

  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = ToVkBufferUsage(usage);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The array must outlive vkCreateBuffer because pQueueFamilyIndices points into it.
  const std::uint32_t families[2] = {graphicsQueueFamily, asyncComputeQueueFamily};
  // Only buffers that are both vertex and storage, on a device with a separate async compute
  // family, are shared concurrently so both queues can use them without ownership transfers.
  if (asyncComputeQueue && (usage & BufferUsage::Vertex) && (usage & BufferUsage::Storage) &&
      asyncComputeQueueFamily != graphicsQueueFamily) {
    info.sharingMode = VK_SHARING_MODE_CONCURRENT;
    info.queueFamilyIndexCount = 2;
    info.pQueueFamilyIndices = families;
  }
  if (!VEXA_VK_CHECK(vkCreateBuffer(device, &info, nullptr, &buffer->buffer), kFile)) {
    buffer->buffer = VK_NULL_HANDLE;
    return nullptr;
  }
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(device, buffer->buffer, &req);

  std::uint32_t type = kNoMemoryType;
  if (usage & BufferUsage::DeviceLocal) {
    type = FindMemoryType(physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type != kNoMemoryType) {
      VkPhysicalDeviceMemoryProperties props{};
      vkGetPhysicalDeviceMemoryProperties(physicalDevice, &props);
      // A DEVICE_LOCAL type that is also host-visible and coherent lets this buffer be mapped
      // directly instead of staged.
      buffer->hostVisible = (props.memoryTypes[type].propertyFlags & kHostMemory) == kHostMemory;
    } else {
      Log(LogLevel::Warning, "Rendering", "No DEVICE_LOCAL memory type for buffer — falling back to host-visible");
    }
  }
  // Reached for buffers without DeviceLocal and when no DEVICE_LOCAL type exists; either way the
  // buffer is mappable.
  if (type == kNoMemoryType) {
    type = FindMemoryType(physicalDevice, req.memoryTypeBits, kHostMemory);
    buffer->hostVisible = true;
    if (type == kNoMemoryType) {
      Log(LogLevel::Error, "Rendering", "Failed to find suitable memory type for buffer");
      return nullptr;
    }
  }

  VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
  flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // The device-address flag is chained only when an address will be queried, matching the
  // SHADER_DEVICE_ADDRESS usage bit.
  alloc.pNext = wantAddress ? &flags : nullptr;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  if (!VEXA_VK_CHECK(vkAllocateMemory(device, &alloc, nullptr, &buffer->memory), kFile)) {
    buffer->memory = VK_NULL_HANDLE;
    return nullptr;
  }
  if (!VEXA_VK_CHECK(vkBindBufferMemory(device, buffer->buffer, buffer->memory, 0), kFile)) return nullptr;
  if (wantAddress) {
    VkBufferDeviceAddressInfo addressInfo{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    addressInfo.buffer = buffer->buffer;
    buffer->deviceAddress = vkGetBufferDeviceAddress(device, &addressInfo);
  }
  // Initial data goes through UpdateData, so for device-local memory it is a staged upload still
  // in flight on return.
  if (data && !buffer->UpdateData(data, size, 0)) return nullptr;
  return buffer;
}

VulkanBuffer::~VulkanBuffer() {
  // A buffer handle is null only when creation failed early; any memory is still freed.
  if (!device || !buffer) {
    if (device && memory) vkFreeMemory(device->device, memory, nullptr);
    return;
  }
  Unmap();
  vkDestroyBuffer(device->device, buffer, nullptr);
  if (memory) vkFreeMemory(device->device, memory, nullptr);
}

void* VulkanBuffer::Map() {
  if (!hostVisible) {
    Log(LogLevel::Error, "Rendering", "Map() on a DEVICE_LOCAL buffer — use ReadbackData/UpdateData instead");
    return nullptr;
  }
  // The whole buffer is mapped once and kept; later calls return the same pointer until Unmap.
  if (!mapped && !VEXA_VK_CHECK(vkMapMemory(device->device, memory, 0, size, 0, &mapped), kFile)) mapped = nullptr;
  return mapped;
}

void VulkanBuffer::Unmap() {
  if (mapped) vkUnmapMemory(device->device, memory);
  mapped = nullptr;
}

bool VulkanBuffer::UpdateData(const void* data, std::uint64_t bytes, std::uint64_t offset) {
  if (!data || !RangeFits(size, offset, bytes)) {
    Log(LogLevel::Error, "Rendering", "VulkanBuffer::UpdateData: {} bytes at offset {} do not fit a {}-byte buffer",
        bytes, offset, size);
    return false;
  }
  // Zero bytes succeed only after the range check, so an offset past the end is still rejected.
  if (bytes == 0) return true;
  if (!hostVisible) return StagedWrite(data, bytes, offset);
  auto* dst = static_cast<std::uint8_t*>(Map());
  if (!dst) return false;
  std::memcpy(dst + offset, data, static_cast<std::size_t>(bytes));
  Unmap();
  return true;
}

// The caller's data is copied into staging before submission, so it may be freed as soon as this
// returns, although the GPU copy may still be running.
bool VulkanBuffer::StagedWrite(const void* data, std::uint64_t bytes, std::uint64_t offset) {
  StagingBuffer staging;
  bool bufferCreated = false;
  if (!staging.Create(*device, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &bufferCreated)) {
    if (!bufferCreated) {
      Log(LogLevel::Error, "Rendering", "StagedWrite: staging buffer creation failed ({} bytes)", bytes);
    } else {
      Log(LogLevel::Error, "Rendering", "StagedWrite: staging alloc/map failed ({} bytes)", bytes);
    }
    staging.Release();
    return false;
  }
  std::memcpy(staging.mapped, data, static_cast<std::size_t>(bytes));
  staging.Unmap();

  const VkDevice vk = device->device;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  const char* failedStep = nullptr;

  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // A transient pool on the graphics family is made per upload; destroying it also frees the
  // command buffer, which is why failure paths never free cmd separately.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = device->graphicsQueueFamily;
  if (vkCreateCommandPool(vk, &poolInfo, nullptr, &pool) != VK_SUCCESS) {
    pool = VK_NULL_HANDLE;
    failedStep = "command pool";
  }
  if (!failedStep) {
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkAllocateCommandBuffers(vk, &alloc, &cmd) != VK_SUCCESS || vkBeginCommandBuffer(cmd, &begin) != VK_SUCCESS)
      failedStep = "command buffer";
  }
  if (!failedStep) {
    const VkBufferCopy region{0, offset, bytes};
    vkCmdCopyBuffer(cmd, staging.buffer, buffer, 1, &region);
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // The barrier covers all later commands and reads, since nothing tells this upload which pass
    // will read the buffer first.
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    if (vkEndCommandBuffer(cmd) != VK_SUCCESS) failedStep = "command buffer";
  }
  if (!failedStep) {
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkCreateFence(vk, &fenceInfo, nullptr, &fence) != VK_SUCCESS) {
      fence = VK_NULL_HANDLE;
      failedStep = "fence";
    }
  }
  if (!failedStep) {
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    if (vkQueueSubmit(device->graphicsQueue, 1, &submit, fence) != VK_SUCCESS) failedStep = "submit";
  }
  // failedStep reports only the first failure because each later step is skipped once it is set.
  if (failedStep) {
    Log(LogLevel::Error, "Rendering", "StagedWrite: {} failed", failedStep);
    if (fence) vkDestroyFence(vk, fence, nullptr);
    if (pool) vkDestroyCommandPool(vk, pool, nullptr);
    staging.Release();
    return false;
  }
  // RetireUploads runs before this upload is appended, so it cannot include the copy just
  // submitted.
  device->RetireUploads(false);
  // Ownership of pool, staging buffer, memory and fence passes to the device here; staging.Release
  // is deliberately not called.
  device->pendingUploads.push_back({pool, staging.buffer, staging.memory, fence});
  return true;
}

bool VulkanBuffer::ReadbackData(void* dst, std::uint64_t bytes, std::uint64_t offset) {
  if (!dst || !RangeFits(size, offset, bytes)) {
    Log(LogLevel::Error, "Rendering", "VulkanBuffer::ReadbackData: {} bytes at offset {} do not fit a {}-byte buffer",
        bytes, offset, size);
    return false;
  }
  if (bytes == 0) return true;
  if (hostVisible) {
    auto* src = static_cast<const std::uint8_t*>(Map());
    if (!src) return false;
    std::memcpy(dst, src + offset, static_cast<std::size_t>(bytes));
    Unmap();
    return true;
  }
  StagingBuffer staging;
  // A null bufferCreated means one message covers every staging failure.
  if (!staging.Create(*device, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr)) {
    Log(LogLevel::Error, "Rendering", "ReadbackData: staging buffer creation failed ({} bytes)", bytes);
    staging.Release();
    return false;
  }
  const VkBuffer source = buffer;
  const VkBuffer target = staging.buffer;
  // Captures are by value because the lambda records the copy before the buffers are read back.
  const bool ok = device->ExecuteOneShot([source, target, bytes, offset](VkCommandBuffer cmd) {
    const VkBufferCopy region{offset, 0, bytes};
    vkCmdCopyBuffer(cmd, source, target, 1, &region);
    // Makes the copy visible to the host read that follows the queue wait.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr,
                         0, nullptr);
  });
  // dst is written only when the copy succeeded; staging is released either way.
  if (ok) std::memcpy(dst, staging.mapped, static_cast<std::size_t>(bytes));
  staging.Release();
  return ok;
}

}  // namespace vexa::rhi::vulkan
