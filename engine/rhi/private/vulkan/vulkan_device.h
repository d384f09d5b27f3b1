#pragma once
// The Vulkan 1.3 device: instance, chosen GPU, logical device, the graphics
// queue, the semaphores that pace presentation, and the factory of every other
// RHI object.
//
// Use: VulkanDevice::Create() once a window exists (its instance extensions come
// from SDL), or Create({.headless = true}) for offscreen work with no window at
// all. Keep the device alive until every object it made has been destroyed.
// Renderer code reads the public handles and capability flags directly.
// Main thread only.

#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexa::rhi::vulkan {

inline constexpr std::uint32_t kNoQueueFamily = 0xFFFFFFFFu;
// Bounds the swap chain's image count: one render-finished semaphore per image.
inline constexpr std::uint32_t kMaxSyncSlots = 16;

struct VulkanDeviceOptions {
  // No window system: no SDL query, no surface extensions; swap chains cannot
  // be created, offscreen rendering works.
  bool headless = false;
  // Creates a debug-utils messenger that logs validation errors and warnings
  // ("Vulkan validation: ..."). The layers themselves come from the loader's
  // environment (VK_INSTANCE_LAYERS).
  bool enableValidation = false;
};

// One staged write of a device-local buffer still in flight; owns all four.
struct StagingUpload {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

// What physical-device selection looks at, so that it can be decided (and
// tested) apart from the driver.
struct PhysicalDeviceCandidate {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::uint32_t apiVersion = 0;
  bool hasGraphicsQueue = false;
};

// Index of the device to use, or -1. Discrete beats integrated; a CPU or
// virtual device is taken only when neither exists. A later device of the same
// kind replaces an earlier one. Logs each candidate found and the choice.
int SelectPhysicalDevice(const std::vector<PhysicalDeviceCandidate>& candidates);

struct QueueFamilyChoice {
  std::uint32_t graphics = kNoQueueFamily;
  std::uint32_t asyncCompute = kNoQueueFamily;  // compute without graphics
};
QueueFamilyChoice ChooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// Largest bindless descriptor count the device allows, at most 4096.
std::uint32_t BindlessSlotLimit(const VkPhysicalDeviceLimits& limits,
                                const VkPhysicalDeviceVulkan12Properties& properties12);

class VulkanDevice final : public IRHIDevice {
 public:
  static std::unique_ptr<VulkanDevice> Create();
  static std::unique_ptr<VulkanDevice> Create(const VulkanDeviceOptions& options);
  ~VulkanDevice() override;

  std::unique_ptr<IRHISwapchain> CreateSwapchain(SDL_Window* window, std::uint32_t width,
                                                 std::uint32_t height) override;
  std::unique_ptr<IRHIBuffer> CreateBuffer(std::uint32_t usage, std::uint64_t size,
                                           const void* data = nullptr) override;
  std::unique_ptr<IRHIShaderModule> CreateShaderModule(ShaderStage stage, const std::uint32_t* code,
                                                       std::size_t codeSizeBytes) override;
  std::unique_ptr<IRHIPipeline> CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) override;
  std::unique_ptr<IRHIPipeline> CreateComputePipeline(const ComputePipelineDesc& desc) override;
  std::unique_ptr<IRHICommandBuffer> CreateCommandBuffer() override;
  std::unique_ptr<IRHIFence> CreateFence(bool signaled) override;
  void WaitIdle() override;
  bool Submit(IRHICommandBuffer* commandBuffer, IRHIFence* fence) override;

  // Releases finished staged writes (all of them, waiting, with waitAll);
  // unfinished ones keep their order.
  void RetireUploads(bool waitAll);

  // Records through record into a transient command buffer, submits it to the
  // graphics queue and waits for the queue to go idle. False when any step
  // failed; the work may then not have run.
  bool ExecuteOneShot(const std::function<void(VkCommandBuffer)>& record);

  // The frame's submission: waits on the slot's image-available semaphore (and
  // extraWait at extraWaitStage when given), signals the image's render-finished
  // semaphore and the fence. When the submission fails, an empty batch with the
  // same semaphores and fence is submitted instead, so that presentation and
  // the next fence wait still see their signals; when even that fails the image
  // is marked so that Present refuses to wait on it. False when cmd did not run.
  // frameSlot and imageIndex of 16 or more use entry 0.
  bool SubmitFrame(IRHICommandBuffer* cmd, IRHIFence* fence, std::uint32_t frameSlot, std::uint32_t imageIndex,
                   VkSemaphore extraWait = VK_NULL_HANDLE, VkPipelineStageFlags extraWaitStage = 0);
  // An empty submission that signals fence once earlier work is done (the frame
  // skipped after a failed acquire).
  bool SignalFenceWhenIdle(IRHIFence* fence);

  // Fence bookkeeping behind IRHIFence::Reset and IRHICommandBuffer::Begin: a
  // fence is in flight from a submission until it is observed signalled.
  void MarkFenceSubmitted(VkFence fence);
  void MarkFenceRetired(VkFence fence);
  bool IsFenceInFlight(VkFence fence) const;

  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue graphicsQueue = VK_NULL_HANDLE;
  VkQueue presentQueue = VK_NULL_HANDLE;
  std::uint32_t graphicsQueueFamily = kNoQueueFamily;
  VkQueue asyncComputeQueue = VK_NULL_HANDLE;
  std::uint32_t asyncComputeQueueFamily = kNoQueueFamily;
  bool enableValidation = false;
  bool headless = false;
  VkSemaphore imageAvailableSemaphores[kMaxSyncSlots] = {};
  VkSemaphore renderFinishedSemaphores[kMaxSyncSlots] = {};
  // Set when nothing will signal renderFinishedSemaphores[i] (a frame whose
  // submission failed outright); Present then refuses instead of hanging.
  bool renderFinishedUnsignalled[kMaxSyncSlots] = {};

  bool descriptorIndexing = false;
  bool descriptorBindingPartiallyBound = false;
  bool descriptorBindingSampledImageUpdateAfterBind = false;
  bool descriptorBindingStorageBufferUpdateAfterBind = false;
  bool runtimeDescriptorArray = false;
  bool shaderSampledImageArrayNonUniformIndexing = false;
  bool shaderStorageBufferArrayNonUniformIndexing = false;
  bool meshShaderSupported = false;
  bool taskShaderSupported = false;
  bool bufferDeviceAddress = false;
  bool fillModeNonSolid = false;
  bool samplerAnisotropy = false;
  float maxSamplerAnisotropy = 1.0f;
  bool multiDrawIndirect = false;
  bool textureCompressionBC = false;
  bool textureCompressionASTC = false;
  bool textureCompressionETC2 = false;
  bool drawIndirectCount = false;
  bool sparseResidencySupported = false;
  bool accelerationStructureSupported = false;
  bool rayTracingSupported = false;
  bool asyncComputeAvailable = false;
  bool attachmentShadingRateSupported = false;
  std::uint32_t shadingRateTexelWidth = 0;
  std::uint32_t shadingRateTexelHeight = 0;
  std::uint32_t bindlessSlotCount = 0;
  std::uint32_t maxPerStageSampledImages = 0;
  // Push-constant bytes every pipeline layout may declare: min(256, device limit).
  std::uint32_t maxPushConstantsSize = 0;
  // Largest single allocation and buffer the device accepts; larger requests
  // are refused before they reach Vulkan.
  std::uint64_t maxMemoryAllocationSize = 0;
  std::uint64_t maxBufferSize = 0;
  std::uint32_t maxImageDimension2D = 0;
  std::uint32_t shaderGroupHandleSize = 0;
  std::uint32_t shaderGroupBaseAlignment = 0;
  std::uint32_t shaderGroupHandleAlignment = 0;
  std::uint32_t maxRayRecursionDepth = 0;

  PFN_vkCmdDrawMeshTasksEXT vkCmdDrawMeshTasksEXT = nullptr;
  PFN_vkGetAccelerationStructureBuildSizesKHR vkGetAccelerationStructureBuildSizesKHR = nullptr;
  PFN_vkCreateAccelerationStructureKHR vkCreateAccelerationStructureKHR = nullptr;
  PFN_vkDestroyAccelerationStructureKHR vkDestroyAccelerationStructureKHR = nullptr;
  PFN_vkCmdBuildAccelerationStructuresKHR vkCmdBuildAccelerationStructuresKHR = nullptr;
  PFN_vkGetAccelerationStructureDeviceAddressKHR vkGetAccelerationStructureDeviceAddressKHR = nullptr;
  PFN_vkCreateRayTracingPipelinesKHR vkCreateRayTracingPipelinesKHR = nullptr;
  PFN_vkGetRayTracingShaderGroupHandlesKHR vkGetRayTracingShaderGroupHandlesKHR = nullptr;
  PFN_vkCmdTraceRaysKHR vkCmdTraceRaysKHR = nullptr;

  std::vector<StagingUpload> pendingUploads;

 private:
  VulkanDevice() = default;
  bool CreateInstance();
  bool ChoosePhysicalDevice();
  bool CreateLogicalDevice();
  void CreateSemaphores();

  std::unordered_set<VkFence> fencesInFlight_;
};

}  // namespace vexa::rhi::vulkan
