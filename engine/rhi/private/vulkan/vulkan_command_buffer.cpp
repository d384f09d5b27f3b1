/*
 * Records graphics and compute work into one primary command buffer per VulkanCommandBuffer, each
 * with its own pool on the graphics family. The To* helpers map RHI enums and bit sets to Vulkan
 * values, and PipelineHandles gets the pipeline and layout handles for the bind calls. Begin must
 * precede recording: it refuses to reuse a buffer whose submission fence is still pending, then
 * resets and begins it, and End closes it. The other methods forward their arguments to vkCmd*
 * calls.
 */
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_pipeline.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

namespace vexa::rhi::vulkan {

namespace {

constexpr const char* kFile = "engine/rhi/private/vulkan/vulkan_command_buffer.cpp";

// Graphics and compute pipelines both expose their handles through this view.
bool PipelineHandles(IRHIPipeline* pipeline, VkPipeline* handle, VkPipelineLayout* layout) {
  // A null or non-Vulkan pipeline fails the cast, so every bind that uses this helper becomes a
  // no-op.
  auto* p = dynamic_cast<VulkanPipelineBase*>(pipeline);
  if (!p) return false;
  *handle = p->pipeline;
  *layout = p->pipelineLayout;
  return true;
}

}  // namespace

VkAttachmentLoadOp ToVkLoadOp(LoadOp op) {
  switch (op) {
    case LoadOp::Load: return VK_ATTACHMENT_LOAD_OP_LOAD;
    case LoadOp::Clear: return VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Any value other than Load or Clear, including unknown ones, becomes DONT_CARE.
    default: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  }
}

VkAttachmentStoreOp ToVkStoreOp(StoreOp op) {
  return op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

// Every value other than UInt16 maps to 32-bit indices.
VkIndexType ToVkIndexType(IndexType type) {
  return type == IndexType::UInt16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
}

// Only five RHI stage bits are translated and the rest are dropped, so a mask of only other bits
// yields 0; e.g. TopOfPipe|Transfer gives TOP_OF_PIPE | TRANSFER.
VkPipelineStageFlags ToVkPipelineStages(std::uint32_t stages) {
  VkPipelineStageFlags out = 0;
  if (stages & PipelineStage::TopOfPipe) out |= VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  if (stages & PipelineStage::ColorAttachmentOutput) out |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  if (stages & PipelineStage::BottomOfPipe) out |= VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  if (stages & PipelineStage::Transfer) out |= VK_PIPELINE_STAGE_TRANSFER_BIT;
  if (stages & PipelineStage::FragmentShader) out |= VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  return out;
}

// Only four access bits are known; any others are ignored.
VkAccessFlags ToVkAccess(std::uint32_t access) {
  VkAccessFlags out = 0;
  if (access & Access::ColorAttachmentWrite) out |= VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  if (access & Access::ColorAttachmentRead) out |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
  if (access & Access::MemoryRead) out |= VK_ACCESS_MEMORY_READ_BIT;
  if (access & Access::MemoryWrite) out |= VK_ACCESS_MEMORY_WRITE_BIT;
  return out;
}

std::unique_ptr<IRHICommandBuffer> VulkanDevice::CreateCommandBuffer() {
  auto cmd = std::make_unique<VulkanCommandBuffer>(this);
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Individual reset is enabled because Begin resets this one buffer with vkResetCommandBuffer.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = graphicsQueueFamily;
  if (!VEXA_VK_CHECK(vkCreateCommandPool(device, &poolInfo, nullptr, &cmd->pool), kFile)) {
    cmd->pool = VK_NULL_HANDLE;
    // Failure still returns an object with null handles; Begin then returns false, so callers
    // detect it there.
    return cmd;
  }
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = cmd->pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (!VEXA_VK_CHECK(vkAllocateCommandBuffers(device, &alloc, &cmd->commandBuffer), kFile))
    cmd->commandBuffer = VK_NULL_HANDLE;
  return cmd;
}

VulkanCommandBuffer::~VulkanCommandBuffer() {
  if (!device) return;
  // The command buffer is freed before its pool is destroyed.
  if (commandBuffer && pool) vkFreeCommandBuffers(device->device, pool, 1, &commandBuffer);
  if (pool) vkDestroyCommandPool(device->device, pool, nullptr);
}

bool VulkanCommandBuffer::Begin() {
  if (!device || !commandBuffer) return false;
  // submittedFence is set outside this file; only a fence the device still counts as in flight is
  // checked.
  if (submittedFence != VK_NULL_HANDLE && device->IsFenceInFlight(submittedFence)) {
    // vkGetFenceStatus polls without blocking, so a still-running submission, or a status error,
    // makes Begin fail instead of stalling.
    if (vkGetFenceStatus(device->device, submittedFence) != VK_SUCCESS) {
      core::Log(core::LogLevel::Error, "Rendering",
                "VulkanCommandBuffer::Begin: previous submission still executing; buffer not reused");
      return false;
    }
    // A signalled fence is reported to the device before this buffer forgets it.
    device->MarkFenceRetired(submittedFence);
  }
  submittedFence = VK_NULL_HANDLE;
  // A reset failure is logged but not treated as fatal; vkBeginCommandBuffer's result decides
  // success.
  VEXA_VK_CHECK(vkResetCommandBuffer(commandBuffer, 0), kFile);
  VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  return VEXA_VK_CHECK(vkBeginCommandBuffer(commandBuffer, &info), kFile);
}

void VulkanCommandBuffer::End() {
  if (commandBuffer) VEXA_VK_CHECK(vkEndCommandBuffer(commandBuffer), kFile);
}

void VulkanCommandBuffer::BeginRendering(const ColorAttachmentDesc& color, Extent2D extent) {
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = color.view;
  // Dynamic rendering with a fixed COLOR_ATTACHMENT_OPTIMAL layout: the image must already be in
  // that layout, e.g. through ImageBarrier or a RenderGraph ColorAttachment access.
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = ToVkLoadOp(color.loadOp);
  attachment.storeOp = ToVkStoreOp(color.storeOp);
  // Vulkan reads the clear color only when loadOp is CLEAR.
  for (int i = 0; i < 4; ++i) attachment.clearValue.color.float32[i] = color.clearColor[i];
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  // The render area starts at offset 0,0 and has one layer and one color attachment without depth.
  info.renderArea.extent = {extent.width, extent.height};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &attachment;
  vkCmdBeginRendering(commandBuffer, &info);
}

void VulkanCommandBuffer::EndRendering() { vkCmdEndRendering(commandBuffer); }

void VulkanCommandBuffer::BindPipeline(IRHIPipeline* pipeline) {
  VkPipeline handle = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  // Always the graphics bind point; compute pipelines use BindComputePipeline.
  if (PipelineHandles(pipeline, &handle, &layout)) vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, handle);
}

void VulkanCommandBuffer::BindVertexBuffer(std::uint32_t binding, IRHIBuffer* buffer, std::uint64_t offset) {
  // static_cast assumes a VulkanBuffer; only null is filtered out.
  auto* b = static_cast<VulkanBuffer*>(buffer);
  if (!b) return;
  const VkDeviceSize off = offset;
  vkCmdBindVertexBuffers(commandBuffer, binding, 1, &b->buffer, &off);
}

void VulkanCommandBuffer::Draw(std::uint32_t vertexCount, std::uint32_t instanceCount, std::uint32_t firstVertex,
                               std::uint32_t firstInstance) {
  vkCmdDraw(commandBuffer, vertexCount, instanceCount, firstVertex, firstInstance);
}

void VulkanCommandBuffer::BindIndexBuffer(IRHIBuffer* buffer, std::uint64_t offset, IndexType type) {
  auto* b = static_cast<VulkanBuffer*>(buffer);
  if (!b) return;
  vkCmdBindIndexBuffer(commandBuffer, b->buffer, offset, ToVkIndexType(type));
}

void VulkanCommandBuffer::DrawIndexed(std::uint32_t indexCount, std::uint32_t instanceCount, std::uint32_t firstIndex,
                                      std::int32_t vertexOffset, std::uint32_t firstInstance) {
  vkCmdDrawIndexed(commandBuffer, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
}

void VulkanCommandBuffer::BindDescriptorSets(IRHIPipeline* pipeline, std::uint32_t setIndex, VkDescriptorSet set) {
  VkPipeline handle = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (PipelineHandles(pipeline, &handle, &layout))
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, setIndex, 1, &set, 0, nullptr);
}

void VulkanCommandBuffer::SetViewport(const Viewport& v) {
  const VkViewport viewport{v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
}

void VulkanCommandBuffer::SetScissor(const ScissorRect& s) {
  // Offsets are signed and extents unsigned, following VkRect2D.
  const VkRect2D rect{{s.x, s.y}, {s.width, s.height}};
  vkCmdSetScissor(commandBuffer, 0, 1, &rect);
}

void VulkanCommandBuffer::ImageBarrier(const ImageBarrierDesc& desc) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = ToVkAccess(desc.srcAccess);
  barrier.dstAccessMask = ToVkAccess(desc.dstAccess);
  barrier.oldLayout = ToVkImageLayout(desc.oldLayout);
  barrier.newLayout = ToVkImageLayout(desc.newLayout);
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = desc.image;
  // Only the color aspect of mip 0 and layer 0 is transitioned, so depth images and whole mip
  // chains need RenderGraph, which covers all levels and layers.
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // The stage masks come from ToVkPipelineStages, so an RHI stage it does not translate
  // contributes nothing here.
  vkCmdPipelineBarrier(commandBuffer, ToVkPipelineStages(desc.srcStage), ToVkPipelineStages(desc.dstStage), 0, 0,
                       nullptr, 0, nullptr, 1, &barrier);
}

void VulkanCommandBuffer::BindComputePipeline(IRHIPipeline* pipeline) {
  VkPipeline handle = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (PipelineHandles(pipeline, &handle, &layout)) vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, handle);
}

// Same lookup as BindDescriptorSets but on the compute bind point; layout must match the pipeline
// bound with BindComputePipeline.
void VulkanCommandBuffer::BindComputeDescriptorSets(IRHIPipeline* pipeline, std::uint32_t setIndex,
                                                    VkDescriptorSet set) {
  VkPipeline handle = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (PipelineHandles(pipeline, &handle, &layout))
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, layout, setIndex, 1, &set, 0, nullptr);
}

// Counts are workgroups per axis, not threads.
void VulkanCommandBuffer::Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  vkCmdDispatch(commandBuffer, x, y, z);
}

}  // namespace vexa::rhi::vulkan
