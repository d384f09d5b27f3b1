/*
 * Unit tests for RenderGraph that need no GPU. Resources are imported with fake handles, and
 * Execute gets a null command buffer plus a vector. The barrier batches it would record go into
 * that vector, one batch per pass that needs synchronization. The tests cover the per-state table
 * of stages, accesses, layouts and writes. They also cover when a state change needs no barrier,
 * how buffer transitions merge, and how image barriers chain from the tracked layout.
 */
#include "engine/rhi/private/vulkan/render_graph.h"

#include <gtest/gtest.h>

namespace vexa::rhi::vulkan {
namespace {

// These casts turn an integer into a distinct handle value that the graph can record and the tests
// can compare; nothing is created behind it.
VkImage FakeImage(std::uintptr_t v) { return reinterpret_cast<VkImage>(v); }
VkBuffer FakeBuffer(std::uintptr_t v) { return reinterpret_cast<VkBuffer>(v); }

TEST(RenderGraphTest, AccessTableMatchesStagesAccessesLayoutsAndWrites) {
  struct Row {
    RGAccess state;
    VkPipelineStageFlags stage;
    VkAccessFlags access;
    VkImageLayout layout;
    bool write;
  };
  // States used only for buffers or for shader reads map to UNDEFINED layout, since only image
  // states carry a layout.
  const Row rows[] = {
      {RGAccess::Undefined, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_IMAGE_LAYOUT_UNDEFINED, false},
      {RGAccess::ComputeRead, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED, false},
      {RGAccess::ComputeWrite, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED, true},
      {RGAccess::ComputeReadWrite, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
       VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED, true},
      {RGAccess::IndirectArgs, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED, false},
      {RGAccess::VertexBuffer, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED, false},
      {RGAccess::IndexBuffer, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_INDEX_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED, false},
      {RGAccess::VertexShaderRead, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED, false},
      {RGAccess::FragmentShaderRead, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED, false},
      {RGAccess::TransferSrc, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, false},
      {RGAccess::TransferDst, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, true},
      {RGAccess::ColorAttachment, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, true},
      {RGAccess::DepthStencilWrite, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, true},
      {RGAccess::DepthStencilRead, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, false},
      {RGAccess::FragmentSampled, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, false},
      {RGAccess::ComputeSampled, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, false},
      {RGAccess::FragmentDepthSampled, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, false},
      {RGAccess::Present, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, false},
      {RGAccess::ComputeStorageImage, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
       VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL, true},
  };
  for (const Row& row : rows) {
    const RGAccessInfoResult info = RGAccessInfo(row.state);
    const int v = static_cast<int>(row.state);
    EXPECT_EQ(info.stage, row.stage) << v;
    EXPECT_EQ(info.access, row.access) << v;
    EXPECT_EQ(info.layout, row.layout) << v;
    EXPECT_EQ(RGAccessIsWrite(row.state), row.write) << v;
  }
  // 19 is treated as out of range and falls back to the top-of-pipe stage.
  const RGAccessInfoResult outOfRange = RGAccessInfo(static_cast<RGAccess>(19));
  EXPECT_EQ(outOfRange.stage, static_cast<std::uint32_t>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
  // An unknown state counts as a read.
  EXPECT_FALSE(RGAccessIsWrite(static_cast<RGAccess>(200)));
}

// FragmentSampled to ComputeSampled is read to read in the same layout, so no barrier is emitted.
// An imported buffer whose first access is a read gets none either.
TEST(RenderGraphTest, ReadToReadChangesStateWithoutABarrier) {
  RenderGraph graph;
  const std::uint32_t img = graph.ImportImage("lut", FakeImage(1), VK_IMAGE_ASPECT_COLOR_BIT,
                                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, RGAccess::FragmentSampled);
  const std::uint32_t buf = graph.ImportBuffer("verts", FakeBuffer(2));
  int calls = 0;
  graph.AddPass("read", {{img, RGAccess::ComputeSampled}, {buf, RGAccess::VertexBuffer}},
                [&](VkCommandBuffer) { ++calls; });
  // A pass with no accesses and an empty callback is accepted; it adds no barrier and runs
  // nothing.
  graph.AddPass("nothing", {}, {});
  std::vector<RGBarrierBatch> barriers;
  graph.Execute(VK_NULL_HANDLE, &barriers);
  EXPECT_TRUE(barriers.empty());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(graph.GetResource(img).state, RGAccess::ComputeSampled);
  EXPECT_EQ(graph.GetResource(buf).state, RGAccess::VertexBuffer);
}

TEST(RenderGraphTest, BufferTransitionsMergeIntoOneGlobalMemoryBarrier) {
  RenderGraph graph;
  const std::uint32_t args = graph.ImportBuffer("args", FakeBuffer(1));
  const std::uint32_t counts = graph.ImportBuffer("counts", FakeBuffer(2));
  graph.AddPass("cull", {{args, RGAccess::ComputeWrite}, {counts, RGAccess::ComputeWrite}}, {});
  graph.AddPass("draw", {{args, RGAccess::IndirectArgs}, {counts, RGAccess::IndirectArgs}, {7, RGAccess::TransferDst}}, {});
  std::vector<RGBarrierBatch> barriers;
  graph.Execute(VK_NULL_HANDLE, &barriers);
  // The cull pass gets its own batch for leaving Undefined before its writes, hence the
  // top-of-pipe source stage.
  ASSERT_EQ(barriers.size(), 2u);
  EXPECT_EQ(barriers[0].srcStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
  const RGBarrierBatch& draw = barriers[1];
  EXPECT_EQ(draw.passIndex, 1u);
  // Buffers need no layout, so both write-to-read transitions fold into one global memory barrier.
  // Its access masks are the union of both transitions.
  EXPECT_TRUE(draw.hasMemoryBarrier);
  EXPECT_TRUE(draw.imageBarriers.empty()) << "index 7 of 2 resources is skipped";
  EXPECT_EQ(draw.memorySrcAccess, static_cast<VkAccessFlags>(VK_ACCESS_SHADER_WRITE_BIT));
  EXPECT_EQ(draw.memoryDstAccess, static_cast<VkAccessFlags>(VK_ACCESS_INDIRECT_COMMAND_READ_BIT));
  EXPECT_EQ(draw.srcStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
  EXPECT_EQ(draw.dstStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT));
}

TEST(RenderGraphTest, ImageBarriersStartFromTheTrackedLayout) {
  RenderGraph graph;
  // Imported as presented but with no previous access (a new frame's image).
  const std::uint32_t sc = graph.ImportImage("swapchain", FakeImage(1), VK_IMAGE_ASPECT_COLOR_BIT,
                                             VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, RGAccess::Undefined);
  const std::uint32_t depth = graph.ImportImage("depth", FakeImage(2), VK_IMAGE_ASPECT_DEPTH_BIT,
                                                VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::Undefined);
  graph.AddPass("begin", {{sc, RGAccess::ColorAttachment}, {depth, RGAccess::DepthStencilWrite}}, {});
  // Even if nothing in between reads it, a second colour-attachment write still gets an image
  // barrier.
  graph.AddPass("again", {{sc, RGAccess::ColorAttachment}}, {});  // write after write still syncs
  graph.AddPass("present", {{sc, RGAccess::Present}}, {});
  std::vector<RGBarrierBatch> barriers;
  graph.Execute(VK_NULL_HANDLE, &barriers);
  ASSERT_EQ(barriers.size(), 3u);

  const RGBarrierBatch& begin = barriers[0];
  ASSERT_EQ(begin.imageBarriers.size(), 2u);
  EXPECT_FALSE(begin.hasMemoryBarrier);
  const VkImageMemoryBarrier& color = begin.imageBarriers[0];
  // The old layout comes from the import, PRESENT_SRC_KHR, while the source access is 0 because
  // the prior state is Undefined.
  EXPECT_EQ(color.oldLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  EXPECT_EQ(color.newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(color.srcAccessMask, 0u);
  EXPECT_EQ(color.dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));
  // Image barriers cover every mip level.
  EXPECT_EQ(color.subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
  EXPECT_EQ(begin.imageBarriers[1].subresourceRange.aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
  EXPECT_EQ(begin.srcStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
  // The destination stages of both image barriers in the batch are OR'd together.
  EXPECT_EQ(begin.dstStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT));

  const VkImageMemoryBarrier& again = barriers[1].imageBarriers.at(0);
  // Color attachment to color attachment keeps the layout; this barrier exists only to order the
  // two writes.
  EXPECT_EQ(again.oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(again.srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));

  const VkImageMemoryBarrier& present = barriers[2].imageBarriers.at(0);
  EXPECT_EQ(present.newLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  // Present has no access mask and waits at bottom of pipe.
  EXPECT_EQ(present.dstAccessMask, 0u);
  EXPECT_EQ(barriers[2].dstStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
  // After Execute, the tracked layout and state are those of the last pass.
  EXPECT_EQ(graph.GetResource(sc).layout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  EXPECT_EQ(graph.GetResource(sc).state, RGAccess::Present);
}

TEST(RenderGraphTest, SameImageTwiceInOnePassChainsBothBarriers) {
  RenderGraph graph;
  const std::uint32_t img = graph.ImportImage("img", FakeImage(1), VK_IMAGE_ASPECT_COLOR_BIT,
                                              VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::Undefined);
  graph.AddPass("twice", {{img, RGAccess::TransferDst}, {img, RGAccess::FragmentSampled}}, {});
  std::vector<RGBarrierBatch> barriers;
  graph.Execute(VK_NULL_HANDLE, &barriers);
  ASSERT_EQ(barriers.size(), 1u);
  ASSERT_EQ(barriers[0].imageBarriers.size(), 2u);
  // The second barrier starts from the layout and access the first one set within the same pass,
  // not from the state before the pass.
  EXPECT_EQ(barriers[0].imageBarriers[1].oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(barriers[0].imageBarriers[1].srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
  EXPECT_EQ(barriers[0].imageBarriers[1].newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

}  // namespace
}  // namespace vexa::rhi::vulkan
