#pragma once
// One primary command buffer with a pool of its own. The renderer keeps one per
// frame slot: Begin (which resets it), record through the interface or directly
// on commandBuffer, End, submit through the device.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

namespace vexa::rhi::vulkan {

class VulkanDevice;

// Vulkan values of the interface's small enumerations (exposed for tests and
// for code that records on the handle directly).
VkAttachmentLoadOp ToVkLoadOp(LoadOp op);
VkAttachmentStoreOp ToVkStoreOp(StoreOp op);
VkIndexType ToVkIndexType(IndexType type);
VkPipelineStageFlags ToVkPipelineStages(std::uint32_t stages);
VkAccessFlags ToVkAccess(std::uint32_t access);

class VulkanCommandBuffer final : public IRHICommandBuffer {
 public:
  explicit VulkanCommandBuffer(VulkanDevice* owner) : device(owner) {}
  ~VulkanCommandBuffer() override;

  bool Begin() override;
  void End() override;
  void BeginRendering(const ColorAttachmentDesc& color, Extent2D extent) override;
  void EndRendering() override;
  void BindPipeline(IRHIPipeline* pipeline) override;
  void BindVertexBuffer(std::uint32_t binding, IRHIBuffer* buffer, std::uint64_t offset) override;
  void Draw(std::uint32_t vertexCount, std::uint32_t instanceCount, std::uint32_t firstVertex,
            std::uint32_t firstInstance) override;
  void BindIndexBuffer(IRHIBuffer* buffer, std::uint64_t offset, IndexType type) override;
  void DrawIndexed(std::uint32_t indexCount, std::uint32_t instanceCount, std::uint32_t firstIndex,
                   std::int32_t vertexOffset, std::uint32_t firstInstance) override;
  void BindDescriptorSets(IRHIPipeline* pipeline, std::uint32_t setIndex, VkDescriptorSet set) override;
  void SetViewport(const Viewport& viewport) override;
  void SetScissor(const ScissorRect& scissor) override;
  void ImageBarrier(const ImageBarrierDesc& barrier) override;
  void BindComputePipeline(IRHIPipeline* pipeline) override;
  void BindComputeDescriptorSets(IRHIPipeline* pipeline, std::uint32_t setIndex, VkDescriptorSet set) override;
  void Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;

  VulkanDevice* device = nullptr;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  // Fence of the last submission through the device; Begin will not reset the
  // buffer while that submission may still run.
  VkFence submittedFence = VK_NULL_HANDLE;
};

}  // namespace vexa::rhi::vulkan
