#pragma once
// A short-lived barrier generator. The pattern for using it is:
//   RenderGraph graph;
//   uint32_t hdr = graph.ImportImage("hdr", image, VK_IMAGE_ASPECT_COLOR_BIT, layout, state);
//   graph.AddPass("bloom", {{hdr, RGAccess::FragmentSampled}}, [&](VkCommandBuffer cmd) { ... });
//   graph.Execute(cmd);
// Execute walks the passes in insertion order; before each it records at most
// one vkCmdPipelineBarrier moving every declared resource from its tracked
// state to the requested one, then runs the pass's callback. The graph owns no
// Vulkan object; callers keep long-lived images' state and layout themselves
// and read the final ones back with GetResource after Execute.
// Main thread only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::rhi::vulkan {

enum class RGAccess : std::uint8_t {
  Undefined = 0,
  ComputeRead = 1,
  ComputeWrite = 2,
  ComputeReadWrite = 3,
  IndirectArgs = 4,
  VertexBuffer = 5,
  IndexBuffer = 6,
  VertexShaderRead = 7,
  FragmentShaderRead = 8,
  TransferSrc = 9,
  TransferDst = 10,
  ColorAttachment = 11,
  DepthStencilWrite = 12,
  DepthStencilRead = 13,
  FragmentSampled = 14,
  ComputeSampled = 15,
  FragmentDepthSampled = 16,
  Present = 17,
  ComputeStorageImage = 18,
};

struct RGAccessInfoResult {
  std::uint32_t stage = 0;   // VkPipelineStageFlags
  std::uint32_t access = 0;  // VkAccessFlags
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

// Stage, access and image layout of a state; values above 18 count as Undefined.
RGAccessInfoResult RGAccessInfo(RGAccess access);
bool RGAccessIsWrite(RGAccess access);

struct RGResource {
  std::string name;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkImageAspectFlags aspectMask = 0;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  RGAccess state = RGAccess::Undefined;
  bool isImage = false;
};

using RGAccessList = std::vector<std::pair<std::uint32_t, RGAccess>>;

struct RGPass {
  std::string name;
  RGAccessList accesses;
  std::function<void(VkCommandBuffer)> execute;
};

// The barrier recorded before one pass (what Execute hands to vkCmdPipelineBarrier).
struct RGBarrierBatch {
  std::uint32_t passIndex = 0;
  VkPipelineStageFlags srcStage = 0;
  VkPipelineStageFlags dstStage = 0;
  bool hasMemoryBarrier = false;
  VkAccessFlags memorySrcAccess = 0;
  VkAccessFlags memoryDstAccess = 0;
  std::vector<VkImageMemoryBarrier> imageBarriers;
};

class RenderGraph {
 public:
  std::uint32_t ImportBuffer(std::string name, VkBuffer buffer);
  std::uint32_t ImportImage(std::string name, VkImage image, VkImageAspectFlags aspectMask, VkImageLayout layout,
                            RGAccess state);
  void AddPass(std::string name, RGAccessList accesses, std::function<void(VkCommandBuffer)> execute);

  // Records the barriers and runs the callbacks on cmd. When barriers is given
  // it also receives a copy of each barrier recorded; a null cmd records
  // nothing into Vulkan (planning only) and passes null to the callbacks.
  void Execute(VkCommandBuffer cmd, std::vector<RGBarrierBatch>* barriers = nullptr);

  const RGResource& GetResource(std::uint32_t index) const { return resources_[index]; }
  std::uint32_t GetResourceCount() const { return static_cast<std::uint32_t>(resources_.size()); }

 private:
  std::vector<RGResource> resources_;
  std::vector<RGPass> passes_;
};

}  // namespace vexa::rhi::vulkan
