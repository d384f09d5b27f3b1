// Random graphs, including out-of-range resource indices and states, must
// never touch memory they should not and must keep the tracked layouts
// consistent with the states they end in.
#include "engine/rhi/private/vulkan/render_graph.h"

#include <gtest/gtest.h>

#include <random>

namespace vexa::rhi::vulkan {
namespace {

TEST(RenderGraphFuzzTest, RandomGraphsKeepLayoutsConsistent) {
  // A fixed seed makes any failure reproducible; the failing iteration is printed at the layout
  // check.
  std::mt19937 rng(20261212u);
  for (int iteration = 0; iteration < 100000; ++iteration) {
    RenderGraph graph;
    // Zero to eight resources, so empty graphs are covered.
    const std::uint32_t resources = rng() % 9;
    std::vector<bool> isImage;
    for (std::uint32_t r = 0; r < resources; ++r) {
      if (rng() % 2) {
        // Images get handles 1 to 8 and buffers get 100 and up. This lets an image barrier's
        // handle be mapped back to its index. The layouts (modulo 9) and states (modulo 24)
        // include values outside the known enums.
        graph.ImportImage("img", reinterpret_cast<VkImage>(std::uintptr_t{r + 1}), VK_IMAGE_ASPECT_COLOR_BIT,
                          static_cast<VkImageLayout>(rng() % 9), static_cast<RGAccess>(rng() % 24));
        isImage.push_back(true);
      } else {
        graph.ImportBuffer("buf", reinterpret_cast<VkBuffer>(std::uintptr_t{r + 100}));
        isImage.push_back(false);
      }
    }
    const std::uint32_t passes = rng() % 10;
    std::vector<std::size_t> accessCounts;
    int callbacks = 0;
    int withCallback = 0;
    for (std::uint32_t p = 0; p < passes; ++p) {
      RGAccessList accesses;
      const std::uint32_t count = rng() % 6;
      for (std::uint32_t a = 0; a < count; ++a)
        accesses.push_back({rng() % (resources + 3), static_cast<RGAccess>(rng() % 256)});
      accessCounts.push_back(accesses.size());
      std::function<void(VkCommandBuffer)> callback;
      if (rng() % 2) {
        ++withCallback;
        callback = [&callbacks](VkCommandBuffer cmd) {
          ++callbacks;
          // Execute passes its own command buffer, here null, to every callback.
          EXPECT_EQ(cmd, VK_NULL_HANDLE);
        };
      }
      graph.AddPass("pass", std::move(accesses), std::move(callback));
    }
    std::vector<RGBarrierBatch> barriers;
    graph.Execute(VK_NULL_HANDLE, &barriers);
    // Each pass that has a callback runs it exactly once, including passes with invalid accesses.
    ASSERT_EQ(callbacks, withCallback);

    std::vector<bool> barriered(resources, false);
    for (const RGBarrierBatch& b : barriers) {
      ASSERT_LT(b.passIndex, passes);
      // A pass cannot emit more image barriers than it has accesses.
      ASSERT_LE(b.imageBarriers.size(), accessCounts[b.passIndex]);
      ASSERT_NE(b.srcStage, 0u);
      ASSERT_NE(b.dstStage, 0u);
      for (const VkImageMemoryBarrier& ib : b.imageBarriers) {
        // Undoes the r + 1 handle encoding to recover the resource index.
        const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ib.image)) - 1;
        ASSERT_LT(index, resources);
        ASSERT_TRUE(isImage[index]);
        barriered[index] = true;
      }
    }
    for (std::uint32_t r = 0; r < resources; ++r) {
      const RGResource& res = graph.GetResource(r);
      // Only images that received a barrier must have a layout matching their state. An image
      // never touched keeps its imported layout, which was random.
      if (isImage[r] && barriered[r]) {
        ASSERT_EQ(res.layout, RGAccessInfo(res.state).layout) << iteration;
      }
      if (!isImage[r]) {
        // Buffers have no layout, whatever states they go through.
        ASSERT_EQ(res.layout, VK_IMAGE_LAYOUT_UNDEFINED);
      }
    }
  }
}

}  // namespace
}  // namespace vexa::rhi::vulkan
