/*
 * Tests for VulkanTexture: each test creates a texture on the fixture's device, uploads pixels,
 * then checks the mip count, the pixel contents after mip generation, or that bad input is
 * refused. ReadMips copies the chosen mips into host buffers with one one-shot command, so checks
 * compare real bytes rather than the texture's own fields. Failure tests check both the return
 * value and the captured log.
 */
#include "engine/rhi/private/vulkan/vulkan_texture.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "tests/rhi/rhi_test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vexa::test {
namespace {

using rhi::Format;
using rhi::vulkan::VulkanBuffer;
using rhi::vulkan::VulkanTexture;

class TextureTest : public RhiGpuTest {
 protected:
  // Copies the given mips (all in SHADER_READ_ONLY_OPTIMAL after Upload) into
  // host-visible buffers and returns their bytes.
  std::vector<std::vector<std::uint8_t>> ReadMips(VulkanTexture& texture, const std::vector<std::uint32_t>& mips) {
    std::vector<std::unique_ptr<rhi::IRHIBuffer>> buffers;
    for (std::uint32_t mip : mips) {
      // Each mip halves the base size and is clamped to 1. For 256x64 at mip 8, 256>>8 is 1 and
      // 64>>8 is 0, so the copy is 1x1, which is 4 bytes.
      const std::uint64_t w = std::max(1u, texture.width >> mip);
      const std::uint64_t h = std::max(1u, texture.height >> mip);
      // Four bytes per texel matches RGBA8_UNORM, the only format these tests read back.
      buffers.push_back(device->CreateBuffer(rhi::BufferUsage::Storage | rhi::BufferUsage::DeviceLocal, w * h * 4));
    }
    // EXPECT rather than ASSERT, because fatal gtest assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(device->ExecuteOneShot([&](VkCommandBuffer cmd) {
      VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = texture.image;
      // The barrier covers every mip level, not just the ones read, so all of them leave
      // SHADER_READ_ONLY_OPTIMAL before any copy.
      barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, texture.mipLevels, 0, 1};
      vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                           0, nullptr, 1, &barrier);
      // buffers[i] receives mips[i], so the result keeps the order of the requested list.
      for (std::size_t i = 0; i < mips.size(); ++i) {
        RecordCopyImageToBuffer(cmd, texture.image, mips[i], std::max(1u, texture.width >> mips[i]),
                                std::max(1u, texture.height >> mips[i]),
                                static_cast<VulkanBuffer*>(buffers[i].get())->buffer);
      }
    }));
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& b : buffers) out.push_back(ReadBufferBytes(*b));
    return out;
  }
};

TEST_F(TextureTest, FullChainOf256x64IsNineMipsBuiltByBlits) {
  constexpr std::uint32_t kW = 256, kH = 64;
  // Left half white, right half black: every mip keeps the split, and the last
  // one is their average.
  std::vector<std::uint8_t> pixels(kW * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = &pixels[(y * kW + x) * 4];
      // Columns 0 to 127 are white and 128 to 255 are black; alpha is 255 everywhere.
      p[0] = p[1] = p[2] = x < kW / 2 ? 255 : 0;
      p[3] = 255;
    }
  auto texture = VulkanTexture::Create(device, kW, kH, Format::RGBA8_UNORM, 0);
  ASSERT_NE(texture, nullptr);
  // Passing 0 as the mip count asks for the full chain: 256 reaches 1 in eight halvings, and the
  // base level makes 9.
  EXPECT_EQ(texture->mipLevels, 9u);
  ASSERT_TRUE(texture->Upload(device, pixels.data()));

  const auto mips = ReadMips(*texture, {0, 1, 8});
  EXPECT_EQ(mips[0], pixels);
  ASSERT_EQ(mips[1].size(), 128u * 32u * 4u);
  // Byte (5*128+10)*4 is the red channel at row 5, column 10. Mip 1 is 128 wide, so column 10 lies
  // in the white half and column 100 in the black half.
  EXPECT_EQ(mips[1][(5 * 128 + 10) * 4], 255) << "left half of mip 1";
  EXPECT_EQ(mips[1][(5 * 128 + 100) * 4], 0) << "right half of mip 1";
  ASSERT_EQ(mips[2].size(), 4u);
  // 255 and 0 average to 127.5; the 2.0 margin allows for rounding in the filtered downsampling.
  EXPECT_NEAR(mips[2][0], 127.5, 2.0) << "the 1x1 mip averages both halves";
  EXPECT_EQ(mips[2][3], 255);
}

TEST_F(TextureTest, SingleMipTextureIsCopiedAsIs) {
  const std::uint8_t pixel[4] = {10, 20, 30, 40};
  auto texture = VulkanTexture::Create(device, 1, 1, Format::RGBA8_UNORM, 1);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetWidth(), 1u);
  EXPECT_EQ(texture->GetFormat(), Format::RGBA8_UNORM);
  ASSERT_TRUE(texture->Upload(device, pixel));
  EXPECT_EQ(ReadMips(*texture, {0})[0], std::vector<std::uint8_t>(pixel, pixel + 4));
}

TEST_F(TextureTest, UploadThatCannotBeStagedReportsFailure) {
  // 65535 x 65535 x 4 bytes (17 GB) overflows 32-bit size arithmetic and no
  // device stages it in one allocation; the upload must say it failed.
  VulkanTexture texture(nullptr);
  texture.image = reinterpret_cast<VkImage>(std::uintptr_t{1});  // never used: the size check comes first
  texture.width = texture.height = 65535;
  const std::uint64_t bytes = 65535ull * 65535ull * 4ull;
  // The check only means something where the device really cannot hold the bytes, so the test
  // skips otherwise.
  if (bytes <= device->maxBufferSize && bytes <= device->maxMemoryAllocationSize)
    GTEST_SKIP() << "device could stage 17 GB in one buffer";
  const std::uint8_t pixel[4] = {};
  EXPECT_FALSE(texture.Upload(device, pixel));
  EXPECT_TRUE(log.Contains("staging bytes exceed"));
  // A null pixel pointer must also be refused.
  EXPECT_FALSE(texture.Upload(device, nullptr));
}

TEST_F(TextureTest, CreationRefusesWhatTheDeviceCannotHold) {
  // Zero width, a width one past the device limit, and a format value outside the enum each make
  // Create return null.
  EXPECT_EQ(VulkanTexture::Create(device, 0, 4, Format::RGBA8_UNORM, 1), nullptr);
  EXPECT_EQ(VulkanTexture::Create(device, device->maxImageDimension2D + 1, 4, Format::RGBA8_UNORM, 1), nullptr);
  EXPECT_EQ(VulkanTexture::Create(device, 4, 4, static_cast<Format>(99), 1), nullptr);
}

}  // namespace
}  // namespace vexa::test
