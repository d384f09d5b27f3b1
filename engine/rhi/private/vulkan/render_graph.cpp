/*
 * Turns the accesses each pass declares into pipeline barriers. RGAccessInfo reads a state's
 * stage, access mask and layout from a table, and RGAccessIsWrite reads a bit mask. Execute tracks
 * each resource's state and layout in resources_, folds each pass's transitions into one
 * RGBarrierBatch, records it, then runs the callback. Passes name resources by the index an import
 * returned.
 */
#include "engine/rhi/private/vulkan/render_graph.h"

namespace vexa::rhi::vulkan {

namespace {

// Bit n stands for RGAccess value n, so the listed values are ComputeWrite, ComputeReadWrite,
// TransferDst, ColorAttachment, DepthStencilWrite and ComputeStorageImage; every other state
// counts as a read.
constexpr std::uint32_t kWriteStates = 0x41C0Cu;  // 2, 3, 10, 11, 12, 18

// Row n describes RGAccess value n, so rows must stay in enum order; a new state needs a row here
// and, if it writes, a bit in kWriteStates.
constexpr RGAccessInfoResult kInfo[] = {
    {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
     VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_INDEX_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
    {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
    {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
    {VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
    {VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
    {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
    {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
    {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
    {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
    {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
     VK_IMAGE_LAYOUT_GENERAL},
};
constexpr std::uint32_t kStateCount = sizeof(kInfo) / sizeof(kInfo[0]);

// Values at or above kStateCount (19 rows) fall back to row 0, so an out-of-range state behaves as
// Undefined and is never a write.
std::uint32_t Index(RGAccess access) {
  const auto v = static_cast<std::uint32_t>(access);
  return v < kStateCount ? v : 0;
}

}  // namespace

RGAccessInfoResult RGAccessInfo(RGAccess access) { return kInfo[Index(access)]; }

bool RGAccessIsWrite(RGAccess access) { return (kWriteStates >> Index(access)) & 1u; }

// The index is the position in resources_ and stays valid because nothing is removed; a buffer
// starts Undefined, so its first read gets no barrier and its first write waits only on
// TOP_OF_PIPE.
std::uint32_t RenderGraph::ImportBuffer(std::string name, VkBuffer buffer) {
  RGResource r;
  r.name = std::move(name);
  r.buffer = buffer;
  resources_.push_back(std::move(r));
  return static_cast<std::uint32_t>(resources_.size() - 1);
}

std::uint32_t RenderGraph::ImportImage(std::string name, VkImage image, VkImageAspectFlags aspectMask,
                                       VkImageLayout layout, RGAccess state) {
  RGResource r;
  r.name = std::move(name);
  r.image = image;
  r.aspectMask = aspectMask;
  r.layout = layout;
  r.state = state;
  r.isImage = true;
  resources_.push_back(std::move(r));
  return static_cast<std::uint32_t>(resources_.size() - 1);
}

void RenderGraph::AddPass(std::string name, RGAccessList accesses, std::function<void(VkCommandBuffer)> execute) {
  passes_.push_back({std::move(name), std::move(accesses), std::move(execute)});
}

void RenderGraph::Execute(VkCommandBuffer cmd, std::vector<RGBarrierBatch>* barriers) {
  // One batch is reused for every pass: its fields are reset each iteration, and clear keeps the
  // reserved capacity.
  RGBarrierBatch batch;
  batch.imageBarriers.reserve(8);
  for (std::uint32_t p = 0; p < passes_.size(); ++p) {
    const RGPass& pass = passes_[p];
    batch.passIndex = p;
    batch.srcStage = 0;
    batch.dstStage = 0;
    batch.hasMemoryBarrier = false;
    batch.memorySrcAccess = 0;
    batch.memoryDstAccess = 0;
    batch.imageBarriers.clear();
    // Entries run in list order, so an index named twice is compared with the state its first
    // entry left, and both transitions land in the same batch; indices no import returned are
    // skipped.
    for (const auto& [index, newState] : pass.accesses) {
      if (index >= resources_.size()) continue;
      RGResource& r = resources_[index];
      const RGAccessInfoResult oldInfo = RGAccessInfo(r.state);
      const RGAccessInfoResult newInfo = RGAccessInfo(newState);
      const bool layoutChange = r.isImage && newInfo.layout != oldInfo.layout;
      // Read after read with the same layout needs no barrier: FragmentSampled then ComputeSampled
      // (both SHADER_READ_ONLY_OPTIMAL) only updates the state.
      if (!RGAccessIsWrite(r.state) && !RGAccessIsWrite(newState) && !layoutChange) {
        r.state = newState;
        continue;
      }
      if (r.isImage) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = oldInfo.access;
        b.dstAccessMask = newInfo.access;
        // The barrier starts from the tracked layout, and the tracked layout is then moved on so
        // the next transition starts from newLayout.
        b.oldLayout = r.layout;
        b.newLayout = newInfo.layout;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = r.image;
        b.subresourceRange = {r.aspectMask, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
        batch.imageBarriers.push_back(b);
        r.layout = newInfo.layout;
      } else {
        batch.memorySrcAccess |= oldInfo.access;
        batch.memoryDstAccess |= newInfo.access;
        batch.hasMemoryBarrier = true;
      }
      batch.srcStage |= oldInfo.stage;
      batch.dstStage |= newInfo.stage;
      r.state = newState;
    }
    // A pass with only read-to-read accesses records nothing and adds no batch.
    if (batch.hasMemoryBarrier || !batch.imageBarriers.empty()) {
      if (cmd != VK_NULL_HANDLE) {
        VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        memory.srcAccessMask = batch.memorySrcAccess;
        memory.dstAccessMask = batch.memoryDstAccess;
        vkCmdPipelineBarrier(cmd, batch.srcStage, batch.dstStage, 0, batch.hasMemoryBarrier ? 1 : 0, &memory, 0,
                             nullptr, static_cast<std::uint32_t>(batch.imageBarriers.size()),
                             batch.imageBarriers.data());
      }
      // The batch is copied, so its reuse for the next pass leaves the stored entry intact.
      if (barriers) barriers->push_back(batch);
    }
    if (pass.execute) pass.execute(cmd);
  }
}

}  // namespace vexa::rhi::vulkan
