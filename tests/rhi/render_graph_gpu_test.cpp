/*
 * Runs a real render graph on a GPU device with synchronization validation on, so any missing
 * barrier is reported as a hazard. One pass clears a 4x4 image and fills a scratch buffer. The
 * next pass copies the image into a pixel buffer and the scratch buffer into a copy buffer. Only
 * the graph's barriers order these transfers, taking the image from undefined to
 * transfer-destination and then transfer-source layout. Reading back both buffers confirms that
 * the cleared colour and the fill pattern arrived.
 */
#include "engine/rhi/private/vulkan/render_graph.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "tests/rhi/rhi_test_env.h"

#include <gtest/gtest.h>

namespace vexa::test {
namespace {

using rhi::vulkan::RenderGraph;
using rhi::vulkan::RGAccess;
using rhi::vulkan::VulkanBuffer;

class RenderGraphGpuTest : public RhiGpuTest {};

// Synchronization validation checks every hazard here: the graph's barriers
// alone must order the clears, fills and copies.
TEST_F(RenderGraphGpuTest, BarriersOrderRealWorkUnderSynchronizationValidation) {
  // A 4x4 RGBA8 image is 64 bytes, matching the three 64-byte buffers.
  TestImage image(device, 4, 4, VK_FORMAT_R8G8B8A8_UNORM);
  auto scratch = device->CreateBuffer(rhi::BufferUsage::Storage | rhi::BufferUsage::DeviceLocal, 64);
  auto pixels = device->CreateBuffer(rhi::BufferUsage::Storage | rhi::BufferUsage::DeviceLocal, 64);
  auto copy = device->CreateBuffer(rhi::BufferUsage::Storage | rhi::BufferUsage::DeviceLocal, 64);
  ASSERT_TRUE(scratch && pixels && copy);
  // The graph and the raw Vulkan commands need the underlying VkBuffer handles, so the buffers are
  // cast to the Vulkan implementation.
  const VkBuffer scratchBuf = static_cast<VulkanBuffer*>(scratch.get())->buffer;
  const VkBuffer pixelBuf = static_cast<VulkanBuffer*>(pixels.get())->buffer;
  const VkBuffer copyBuf = static_cast<VulkanBuffer*>(copy.get())->buffer;

  ASSERT_TRUE(device->ExecuteOneShot([&](VkCommandBuffer cmd) {
    RenderGraph graph;
    const std::uint32_t img = graph.ImportImage("image", image.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                                VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::Undefined);
    const std::uint32_t a = graph.ImportBuffer("scratch", scratchBuf);
    const std::uint32_t p = graph.ImportBuffer("pixels", pixelBuf);
    const std::uint32_t c = graph.ImportBuffer("copy", copyBuf);
    // Both resources are written here, so the next pass's reads of them need write-to-read
    // barriers.
    graph.AddPass("clear", {{img, RGAccess::TransferDst}, {a, RGAccess::TransferDst}}, [&](VkCommandBuffer cb) {
      const VkClearColorValue value{{0.0f, 1.0f, 0.0f, 1.0f}};
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      // The clear names TRANSFER_DST_OPTIMAL because that is the layout the graph moves the image
      // into for TransferDst.
      vkCmdClearColorImage(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
      // The 32-bit pattern fills all 16 words of the scratch buffer.
      vkCmdFillBuffer(cb, scratchBuf, 0, 64, 0x01020304u);
    });
    graph.AddPass("copy", {{img, RGAccess::TransferSrc}, {p, RGAccess::TransferDst}, {a, RGAccess::TransferSrc},
                           {c, RGAccess::TransferDst}},
                  [&](VkCommandBuffer cb) {
                    VkBufferImageCopy region{};
                    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                    region.imageExtent = {4, 4, 1};
                    vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pixelBuf, 1, &region);
                    const VkBufferCopy bytes{0, 0, 64};
                    vkCmdCopyBuffer(cb, scratchBuf, copyBuf, 1, &bytes);
                  });
    graph.Execute(cmd);
    // Execute leaves the image in the layout of its last access and adds no transition afterwards.
    EXPECT_EQ(graph.GetResource(img).layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  }));

  const std::vector<std::uint8_t> px = ReadBufferBytes(*pixels);
  // Each of the 16 pixels holds the clear colour: red 0 and green 1.0 stored as 255 in UNORM.
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(px[i * 4 + 0], 0);
    ASSERT_EQ(px[i * 4 + 1], 255);
  }
  const std::vector<std::uint8_t> copied = ReadBufferBytes(*copy);
  // Byte 0 of each filled word reads 0x04 and byte 3 reads 0x01, so the last byte of the buffer,
  // 63, is 0x01.
  EXPECT_EQ(copied[0], 0x04);
  EXPECT_EQ(copied[63], 0x01);
}

}  // namespace
}  // namespace vexa::test
