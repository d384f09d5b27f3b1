#pragma once
// The rendering hardware interface: small abstract classes whose one
// implementation is the Vulkan 1.3 layer in vexa::rhi::vulkan.
//
// The device creates every other object and hands it out uniquely owned; a null
// pointer means failure, already logged. Objects keep a plain pointer to their
// device and must be destroyed before it. The interfaces wrap lifetimes and the
// common commands only: renderer code also reads the Vulkan handles of the
// objects (see engine/rhi/private/vulkan) and records on them directly.
// Everything here is used from the main thread.

#include "engine/rhi/rhi_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct SDL_Window;
typedef struct VkDescriptorSet_T* VkDescriptorSet;

namespace vexa::rhi {

class IRHISwapchain {
 public:
  virtual ~IRHISwapchain() = default;
  // True when an image was acquired and GetCurrentImageIndex is valid.
  virtual bool AcquireNextImage(std::uint64_t timeoutNs) = 0;
  // False when the swap chain must be recreated (or nothing could be presented).
  virtual bool Present() = 0;
  virtual void Resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual Format GetFormat() const = 0;
  virtual Extent2D GetExtent() const = 0;       // logical size
  virtual Extent2D GetImageExtent() const = 0;  // image size (swapped under 90/270 rotation)
  virtual std::uint32_t GetPreTransform() const = 0;  // 0 none, 1 90, 2 180, 3 270 degrees
  virtual std::uint32_t GetImageCount() const = 0;
  virtual std::uint32_t GetCurrentImageIndex() const = 0;
};

class IRHIFence {
 public:
  virtual ~IRHIFence() = default;
  // True once the fence is signalled; false on time-out or error, in which case
  // the work it guards may still be running.
  virtual bool Wait(std::uint64_t timeoutNs) = 0;
  // Unsignals the fence. Refuses (false) while a submission that signals it may
  // still be executing, because resetting then would let the caller reuse
  // resources the GPU is still reading.
  virtual bool Reset() = 0;
  virtual bool IsSignaled() = 0;
};

class IRHIShaderModule {
 public:
  virtual ~IRHIShaderModule() = default;
  virtual ShaderStage GetStage() const = 0;
};

class IRHIPipeline {
 public:
  virtual ~IRHIPipeline() = default;
};

class IRHIBuffer {
 public:
  virtual ~IRHIBuffer() = default;
  // Pointer to the whole buffer; null for memory the CPU cannot map.
  virtual void* Map() = 0;
  virtual void Unmap() = 0;
  virtual std::uint64_t GetSize() const = 0;
  // Writes size bytes at offset; false (buffer unchanged) when the range does
  // not fit or the write could not be made.
  virtual bool UpdateData(const void* data, std::uint64_t size, std::uint64_t offset) = 0;
};

class IRHITexture {
 public:
  virtual ~IRHITexture() = default;
  virtual std::uint32_t GetWidth() const = 0;
  virtual std::uint32_t GetHeight() const = 0;
  virtual Format GetFormat() const = 0;
};

class IRHICommandBuffer {
 public:
  virtual ~IRHICommandBuffer() = default;
  // Resets and begins recording. False when the previous submission of this
  // buffer may still be executing (it is then left untouched).
  virtual bool Begin() = 0;
  virtual void End() = 0;
  virtual void BeginRendering(const ColorAttachmentDesc& color, Extent2D extent) = 0;
  virtual void EndRendering() = 0;
  virtual void BindPipeline(IRHIPipeline* pipeline) = 0;
  virtual void BindVertexBuffer(std::uint32_t binding, IRHIBuffer* buffer, std::uint64_t offset) = 0;
  virtual void Draw(std::uint32_t vertexCount, std::uint32_t instanceCount, std::uint32_t firstVertex,
                    std::uint32_t firstInstance) = 0;
  virtual void BindIndexBuffer(IRHIBuffer* buffer, std::uint64_t offset, IndexType type) = 0;
  virtual void DrawIndexed(std::uint32_t indexCount, std::uint32_t instanceCount, std::uint32_t firstIndex,
                           std::int32_t vertexOffset, std::uint32_t firstInstance) = 0;
  virtual void BindDescriptorSets(IRHIPipeline* pipeline, std::uint32_t setIndex, VkDescriptorSet set) = 0;
  virtual void SetViewport(const Viewport& viewport) = 0;
  virtual void SetScissor(const ScissorRect& scissor) = 0;
  virtual void ImageBarrier(const ImageBarrierDesc& barrier) = 0;
  virtual void BindComputePipeline(IRHIPipeline* pipeline) = 0;
  virtual void BindComputeDescriptorSets(IRHIPipeline* pipeline, std::uint32_t setIndex, VkDescriptorSet set) = 0;
  virtual void Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
};

class IRHIDevice {
 public:
  virtual ~IRHIDevice() = default;
  virtual std::unique_ptr<IRHISwapchain> CreateSwapchain(SDL_Window* window, std::uint32_t width,
                                                         std::uint32_t height) = 0;
  // usage: BufferUsage bits. With data, size bytes of it are written at offset 0.
  virtual std::unique_ptr<IRHIBuffer> CreateBuffer(std::uint32_t usage, std::uint64_t size,
                                                   const void* data = nullptr) = 0;
  virtual std::unique_ptr<IRHIShaderModule> CreateShaderModule(ShaderStage stage, const std::uint32_t* code,
                                                               std::size_t codeSizeBytes) = 0;
  virtual std::unique_ptr<IRHIPipeline> CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) = 0;
  virtual std::unique_ptr<IRHIPipeline> CreateComputePipeline(const ComputePipelineDesc& desc) = 0;
  virtual std::unique_ptr<IRHICommandBuffer> CreateCommandBuffer() = 0;
  virtual std::unique_ptr<IRHIFence> CreateFence(bool signaled) = 0;
  virtual void WaitIdle() = 0;
  // Submits one command buffer to the graphics queue, signalling fence when
  // given. False when the submission failed (the fence will then not signal).
  virtual bool Submit(IRHICommandBuffer* commandBuffer, IRHIFence* fence) = 0;
};

}  // namespace vexa::rhi
