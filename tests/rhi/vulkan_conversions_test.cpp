// Decisions of the Vulkan layer that do not need a GPU: conversion tables,
// memory-type and device selection, pipeline fields, buffer ranges, mip plans.
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_pipeline.h"
#include "engine/rhi/private/vulkan/vulkan_texture.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexa::rhi::vulkan {
namespace {

// Values 1 to 24 each map to a defined VkFormat and back to the same value, so that range has no
// holes or collisions; 25 maps to undefined, and a VkFormat with no engine counterpart maps back
// to Format::Undefined.
TEST(VulkanConversionsTest, FormatsRoundTripAndUnknownValuesAreUndefined) {
  for (std::uint32_t v = 1; v <= 24; ++v) {
    const VkFormat vk = ToVkFormat(static_cast<Format>(v));
    EXPECT_NE(vk, VK_FORMAT_UNDEFINED) << v;
    EXPECT_EQ(static_cast<std::uint32_t>(FromVkFormat(vk)), v) << v;
  }
  EXPECT_EQ(ToVkFormat(Format::BGRA8_UNORM), VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(ToVkFormat(Format::D24S8), VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(ToVkFormat(Format::ETC2_RGBA8_SRGB), VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK);
  EXPECT_EQ(ToVkFormat(Format::Undefined), VK_FORMAT_UNDEFINED);
  EXPECT_EQ(ToVkFormat(static_cast<Format>(25)), VK_FORMAT_UNDEFINED);
  EXPECT_EQ(FromVkFormat(VK_FORMAT_R8G8_UNORM), Format::Undefined);

  EXPECT_EQ(ToVkImageLayout(ImageLayout::Present), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  EXPECT_EQ(ToVkImageLayout(ImageLayout::General), VK_IMAGE_LAYOUT_GENERAL);
  // An out-of-range layout value falls back to VK_IMAGE_LAYOUT_UNDEFINED.
  EXPECT_EQ(ToVkImageLayout(static_cast<ImageLayout>(8)), VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST(VulkanConversionsTest, MemoryTypeIsTheLowestQualifyingOneNotTheClosest) {
  VkPhysicalDeviceMemoryProperties props{};
  props.memoryTypeCount = 3;
  props.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  props.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                       VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  props.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // FindMemoryType scans types in index order and returns the first one allowed by the mask whose
  // flags include every requested flag; an extra flag such as HOST_CACHED does not disqualify it.
  EXPECT_EQ(FindMemoryType(props, 0b111, host), 1u) << "type 2 matches exactly, but type 1 comes first";
  // Mask 0b100 allows only type 2, so type 2 is chosen.
  EXPECT_EQ(FindMemoryType(props, 0b100, host), 2u);
  EXPECT_EQ(FindMemoryType(props, 0, host), kNoMemoryType);
  // Bit 3 lies past memoryTypeCount 3, and with no required flags any allowed type would match, so
  // kNoMemoryType shows the scan stops at the count.
  EXPECT_EQ(FindMemoryType(props, 0b1000, 0), kNoMemoryType) << "bits beyond the type count are ignored";
  // Type 0 is allowed but lacks the host flags.
  EXPECT_EQ(FindMemoryType(props, 0b001, host), kNoMemoryType);
}

TEST(VulkanConversionsTest, DeviceSelectionPrefersDiscreteThenIntegratedThenCpu) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  const std::uint32_t v13 = VK_API_VERSION_1_3, v12 = VK_API_VERSION_1_2;
  const auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  const auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  const auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
  struct Case {
    std::vector<PhysicalDeviceCandidate> devices;
    int expected;
  };
  const Case cases[] = {
      {{{"igpu", integrated, v13, true}, {"dgpu", discrete, v13, true}}, 1},
      {{{"dgpu", discrete, v13, true}, {"igpu", integrated, v13, true}}, 0},
      {{{"first", discrete, v13, true}, {"last", discrete, v13, true}}, 1},
      {{{"old dgpu", discrete, v12, true}, {"igpu", integrated, v13, true}}, 1},
      {{{"lavapipe", cpu, v13, true}, {"igpu", integrated, v13, true}}, 1},
      {{{"lavapipe", cpu, v13, true}}, 0},
      {{{"no graphics", discrete, v13, false}, {"lavapipe", cpu, v13, true}}, 1},
      {{{"old dgpu", discrete, v12, true}}, -1},
      {{}, -1},
  };
  // The cases trace the rules. A discrete GPU beats an integrated one whichever comes first, and
  // between two discrete GPUs the later one wins. A device below Vulkan 1.3 or with its last flag
  // false is skipped, and a CPU device is chosen only when nothing else qualifies. -1 means
  // nothing qualified, including for an empty list.
  for (const Case& c : cases) EXPECT_EQ(SelectPhysicalDevice(c.devices), c.expected);
  // Across all cases, the log must name the selected CPU device and a discrete GPU it found, and
  // state the 1.3 requirement when nothing qualifies.
  EXPECT_TRUE(log.Contains("Selected GPU: lavapipe"));
  EXPECT_TRUE(log.Contains("Found discrete GPU: dgpu"));
  EXPECT_TRUE(log.Contains("No suitable GPU found (need Vulkan 1.3)"));
}

TEST(VulkanConversionsTest, WindowedDeviceWithoutAWindowSystemFailsCleanly) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  // SDL's video subsystem was never started here, so it names no extensions.
  EXPECT_EQ(VulkanDevice::Create(), nullptr);
  EXPECT_TRUE(log.Contains("SDL_Vulkan_GetInstanceExtensions failed — Vulkan not available"));
}

TEST(VulkanConversionsTest, QueueFamiliesAndBindlessLimits) {
  auto family = [](VkQueueFlags flags) {
    VkQueueFamilyProperties p{};
    p.queueFlags = flags;
    p.queueCount = 1;
    return p;
  };
  const VkQueueFlags all = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
  QueueFamilyChoice one = ChooseQueueFamilies({family(all)});
  EXPECT_EQ(one.graphics, 0u);
  EXPECT_EQ(one.asyncCompute, kNoQueueFamily) << "compute with graphics is not async compute";
  // Graphics takes the first family with the graphics bit (index 1), and async compute takes a
  // family with compute but no graphics (index 2); the transfer-only family 0 qualifies for
  // neither.
  QueueFamilyChoice three = ChooseQueueFamilies(
      {family(VK_QUEUE_TRANSFER_BIT), family(all), family(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)});
  EXPECT_EQ(three.graphics, 1u);
  EXPECT_EQ(three.asyncCompute, 2u);
  // Without any graphics-capable family, graphics is kNoQueueFamily.
  EXPECT_EQ(ChooseQueueFamilies({family(VK_QUEUE_TRANSFER_BIT)}).graphics, kNoQueueFamily);

  VkPhysicalDeviceLimits limits{};
  VkPhysicalDeviceVulkan12Properties p12{};
  limits.maxPerStageDescriptorSampledImages = 500;
  // The result is the per-stage sampled-image limit capped at 4096, so 500 stays 500 and 1,000,000
  // becomes 4096; a nonzero update-after-bind sampler limit also bounds it, so 1024 wins over
  // both.
  EXPECT_EQ(BindlessSlotLimit(limits, p12), 500u);
  limits.maxPerStageDescriptorSampledImages = 1'000'000;
  EXPECT_EQ(BindlessSlotLimit(limits, p12), 4096u);
  p12.maxPerStageDescriptorUpdateAfterBindSamplers = 1024;  // samplers count too
  EXPECT_EQ(BindlessSlotLimit(limits, p12), 1024u);
}

TEST(VulkanConversionsTest, CommandRecordingArgumentsMapToVulkan) {
  EXPECT_EQ(ToVkIndexType(IndexType::UInt16), VK_INDEX_TYPE_UINT16);
  EXPECT_EQ(ToVkIndexType(IndexType::UInt32), VK_INDEX_TYPE_UINT32);
  EXPECT_EQ(ToVkLoadOp(LoadOp::Load), VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(ToVkLoadOp(LoadOp::Clear), VK_ATTACHMENT_LOAD_OP_CLEAR);
  // An unknown load op value becomes DONT_CARE.
  EXPECT_EQ(ToVkLoadOp(static_cast<LoadOp>(7)), VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  EXPECT_EQ(ToVkStoreOp(StoreOp::Store), VK_ATTACHMENT_STORE_OP_STORE);
  EXPECT_EQ(ToVkStoreOp(StoreOp::DontCare), VK_ATTACHMENT_STORE_OP_DONT_CARE);
  // Flag sets convert bit by bit, so a combination gives the OR of the matching Vulkan bits and 0
  // gives 0.
  EXPECT_EQ(ToVkPipelineStages(PipelineStage::TopOfPipe | PipelineStage::Transfer),
            static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT));
  EXPECT_EQ(ToVkAccess(0), 0u);
  EXPECT_EQ(ToVkAccess(Access::MemoryRead | Access::ColorAttachmentWrite),
            static_cast<VkAccessFlags>(VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));
}

TEST(VulkanConversionsTest, PipelineFieldsOutOfRangeTakeTheirFallbacks) {
  // Each converter takes a raw integer and sends values past its table to a fixed default: no
  // culling, LESS, ONE, ADD, triangle list and counter-clockwise; the second line of each pair
  // checks an in-range value.
  EXPECT_EQ(ToVkCullMode(7), static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE));
  EXPECT_EQ(ToVkCullMode(3), static_cast<VkCullModeFlags>(VK_CULL_MODE_FRONT_AND_BACK));
  EXPECT_EQ(ToVkCompareOp(9), VK_COMPARE_OP_LESS);
  EXPECT_EQ(ToVkCompareOp(7), VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(ToVkBlendFactor(12), VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(ToVkBlendFactor(7), VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(ToVkBlendOp(5), VK_BLEND_OP_ADD);
  EXPECT_EQ(ToVkBlendOp(4), VK_BLEND_OP_MAX);
  EXPECT_EQ(ToVkTopology(9), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  EXPECT_EQ(ToVkTopology(2), VK_PRIMITIVE_TOPOLOGY_LINE_STRIP);
  EXPECT_EQ(ToVkFrontFace(5), VK_FRONT_FACE_COUNTER_CLOCKWISE);

  GraphicsPipelineDesc desc;
  // A default desc counts 1; with slot 2 set the count reaches 3 across the undefined slot between
  // them, yet once slot 0 is undefined the result is 0 whatever later slots hold.
  EXPECT_EQ(ColorAttachmentCount(desc), 1u);
  desc.colorFormats[2] = Format::RGBA8_UNORM;
  EXPECT_EQ(ColorAttachmentCount(desc), 3u) << "a gap in the middle still counts";
  desc.colorFormats[0] = Format::Undefined;
  EXPECT_EQ(ColorAttachmentCount(desc), 0u);
}

TEST(VulkanConversionsTest, BufferUsageAndRangeChecks) {
  // DeviceLocal contributes both transfer bits, source and destination, and each other usage maps
  // to its own bit.
  EXPECT_EQ(ToVkBufferUsage(BufferUsage::DeviceLocal | BufferUsage::Vertex | BufferUsage::Storage),
            static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                            VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
  // Ray-tracing shader tables get the device-address usage bit, and acceleration-structure inputs
  // need a device address, while storage and indirect use do not.
  EXPECT_TRUE(ToVkBufferUsage(BufferUsage::RayTracingShaderTable) & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
  EXPECT_TRUE(NeedsDeviceAddress(BufferUsage::AccelerationStructureInput));
  EXPECT_FALSE(NeedsDeviceAddress(BufferUsage::Storage | BufferUsage::Indirect));

  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // RangeFits(size, offset, length) accepts a range that ends exactly at the buffer end, whether
  // as 0+64 or 64+0, and rejects any that runs past it; the last two would pass a plain sum check
  // because the sum wraps.
  EXPECT_TRUE(RangeFits(64, 0, 64));
  EXPECT_TRUE(RangeFits(64, 64, 0));
  EXPECT_FALSE(RangeFits(64, 60, 8));
  EXPECT_FALSE(RangeFits(64, 65, 0));
  EXPECT_FALSE(RangeFits(64, kMax - 3, 8)) << "offset + size wraps around";
  EXPECT_FALSE(RangeFits(kMax, 2, kMax));
}

TEST(VulkanConversionsTest, MipChainBlitsHalveEachSideDownToOne) {
  // The count is floor(log2 of the larger side) + 1: 256 gives 9, 5 gives 3 and 1 gives 1.
  EXPECT_EQ(FullMipCount(256, 64), 9u);
  EXPECT_EQ(FullMipCount(1, 1), 1u);
  EXPECT_EQ(FullMipCount(5, 3), 3u);
  // Each blit halves both sides but never below 1, so the height stays at 1 from mip 6 on while
  // the width keeps halving; there is one blit per level after the first, 8 for 9 levels.
  const std::vector<MipBlit> blits = PlanMipBlits(256, 64, 9);
  const std::uint32_t expected[8][4] = {{256, 64, 128, 32}, {128, 32, 64, 16}, {64, 16, 32, 8}, {32, 8, 16, 4},
                                        {16, 4, 8, 2},      {8, 2, 4, 1},      {4, 1, 2, 1},  {2, 1, 1, 1}};
  ASSERT_EQ(blits.size(), 8u);
  for (std::size_t i = 0; i < blits.size(); ++i) {
    EXPECT_EQ(blits[i].dstMip, i + 1);
    EXPECT_EQ(blits[i].srcWidth, expected[i][0]) << i;
    EXPECT_EQ(blits[i].srcHeight, expected[i][1]) << i;
    EXPECT_EQ(blits[i].dstWidth, expected[i][2]) << i;
    EXPECT_EQ(blits[i].dstHeight, expected[i][3]) << i;
  }
  // A single level needs no blits.
  EXPECT_TRUE(PlanMipBlits(1, 1, 1).empty());

  // A transition into TRANSFER_DST sets the destination access to transfer write.
  const LayoutTransition toDst = DescribeLayoutTransition(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(toDst.dstAccess, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
  // A layout pair with no dedicated case falls back to no access masks and waits from top of pipe
  // to bottom of pipe.
  const LayoutTransition other =
      DescribeLayoutTransition(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(other.srcAccess | other.dstAccess, 0u);
  EXPECT_EQ(other.srcStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
  EXPECT_EQ(other.dstStage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
}

}  // namespace
}  // namespace vexa::rhi::vulkan
