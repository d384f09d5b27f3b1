#pragma once
// A GPU buffer with its own memory allocation. Host-visible buffers are mapped
// on demand and written directly; device-local ones are written through a
// staged copy left in flight (retired later by the device) and read through a
// staged copy that waits for the queue. Main thread only.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vexa::rhi::vulkan {

class VulkanDevice;

// Vulkan usage flags for a BufferUsage bit set.
VkBufferUsageFlags ToVkBufferUsage(std::uint32_t usage);
bool NeedsDeviceAddress(std::uint32_t usage);
// True when [offset, offset + size) lies inside a buffer of bufferSize bytes,
// computed without overflow.
bool RangeFits(std::uint64_t bufferSize, std::uint64_t offset, std::uint64_t size);

class VulkanBuffer final : public IRHIBuffer {
 public:
  explicit VulkanBuffer(VulkanDevice* owner) : device(owner) {}
  ~VulkanBuffer() override;

  void* Map() override;
  void Unmap() override;
  std::uint64_t GetSize() const override { return size; }
  bool UpdateData(const void* data, std::uint64_t size, std::uint64_t offset) override;
  // Copies size bytes from offset into dst; false (dst untouched) on failure.
  bool ReadbackData(void* dst, std::uint64_t size, std::uint64_t offset);

  VulkanDevice* device = nullptr;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t size = 0;
  void* mapped = nullptr;
  VkDeviceAddress deviceAddress = 0;
  bool hostVisible = true;

 private:
  bool StagedWrite(const void* data, std::uint64_t bytes, std::uint64_t offset);
};

}  // namespace vexa::rhi::vulkan
