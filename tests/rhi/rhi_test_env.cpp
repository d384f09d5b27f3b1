/*
 * Creates one headless Vulkan device with validation on, once per test program before any test
 * runs, and destroys it after the last test. The log lines and the validation count from device
 * creation are kept for the start-up assertions. RhiGpuTest takes the shared device in SetUp,
 * skips when there is none, and in TearDown waits for the GPU and fails the test if the validation
 * count grew since its SetUp. The remaining helpers read a buffer back, build a small colour image
 * with its memory and view, and record an image-to-buffer copy that the host can read after the
 * fence.
 */
#include "tests/rhi/rhi_test_env.h"
#include "tests/rhi/validation_counter.h"

#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <cstdlib>

namespace vexa::test {

namespace {

// Null when device creation failed; every RhiGpuTest then skips.
std::unique_ptr<rhi::vulkan::VulkanDevice> g_device;
std::vector<LogCapture::Line> g_startup;
// Number of validation messages counted up to the end of device creation, read once in SetUp.
std::uint32_t g_startupValidation = 0;

// Registered before main so every GPU test program shares one device.
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new RhiEnvironment);

}  // namespace

void RhiEnvironment::SetUp() {
  // The loader reads these when the instance is made; an explicit setting wins.
  setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
  // Enabled before the device exists so that messages raised while it is created are counted as
  // well.
  ValidationCounter::Enable();

  // The capture is made before Create and copied out before it goes out of scope, so g_startup
  // holds exactly the lines logged during creation.
  LogCapture startup{LogCapture::kForTheProcess};
  rhi::vulkan::VulkanDeviceOptions options;
  options.headless = true;
  options.enableValidation = true;
  g_device = rhi::vulkan::VulkanDevice::Create(options);
  g_startup = startup.Lines();
  g_startupValidation = ValidationCounter::Messages();
}

// Runs after all tests; any pointer taken from Device() is dangling afterwards.
void RhiEnvironment::TearDown() { g_device.reset(); }

rhi::vulkan::VulkanDevice* RhiEnvironment::Device() { return g_device.get(); }
const std::vector<LogCapture::Line>& RhiEnvironment::StartupLines() { return g_startup; }
// The count is cumulative for the whole process, so each test compares it against the value it saw
// in SetUp instead of against zero.
std::uint32_t RhiEnvironment::ValidationMessages() { return ValidationCounter::Messages(); }
std::uint32_t RhiEnvironment::StartupValidationMessages() { return g_startupValidation; }
std::string RhiEnvironment::LastValidationMessage() { return ValidationCounter::Last(); }

void RhiGpuTest::SetUp() {
  device = RhiEnvironment::Device();
  // TearDown still runs after a skip here, which is why it checks device before using it.
  if (!device) GTEST_SKIP() << "no Vulkan 1.3 device on this machine";
  // Baseline for this test; any message counted after this point fails the test in TearDown.
  validationBefore_ = RhiEnvironment::ValidationMessages();
}

void RhiGpuTest::TearDown() {
  if (!device) return;
  // Waiting first lets work still in flight finish, so that its validation messages land in the
  // count before the comparison.
  device->WaitIdle();
  EXPECT_EQ(RhiEnvironment::ValidationMessages(), validationBefore_)
      << "validation reported: " << RhiEnvironment::LastValidationMessage();
}

// The static_cast requires buffer to be a VulkanBuffer; the vector is sized from GetSize and read
// from offset 0, so the whole buffer is returned.
std::vector<std::uint8_t> ReadBufferBytes(rhi::IRHIBuffer& buffer) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(buffer.GetSize()));
  auto& vk = static_cast<rhi::vulkan::VulkanBuffer&>(buffer);
  EXPECT_TRUE(vk.ReadbackData(bytes.data(), bytes.size(), 0));
  return bytes;
}

// Each Vulkan call is checked with EXPECT, so a failure marks the test failed but construction
// carries on to the next call.
TestImage::TestImage(rhi::vulkan::VulkanDevice* owner, std::uint32_t w, std::uint32_t h, VkFormat format)
    : device(owner), width(w), height(h) {
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {w, h, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  EXPECT_EQ(vkCreateImage(device->device, &info, nullptr, &image), VK_SUCCESS);
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(device->device, image, &req);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  // Device-local memory: the image is only reached through GPU commands and copies, never mapped.
  alloc.memoryTypeIndex =
      rhi::vulkan::FindMemoryType(device->physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  EXPECT_EQ(vkAllocateMemory(device->device, &alloc, nullptr, &memory), VK_SUCCESS);
  EXPECT_EQ(vkBindImageMemory(device->device, image, memory, 0), VK_SUCCESS);
  VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  viewInfo.image = image;
  viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
  viewInfo.format = format;
  // Colour aspect, one mip level and one array layer, matching the image created above.
  viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  EXPECT_EQ(vkCreateImageView(device->device, &viewInfo, nullptr, &view), VK_SUCCESS);
}

// The view goes before the image it refers to and the image before the memory bound to it; each
// handle still null is skipped.
TestImage::~TestImage() {
  if (view) vkDestroyImageView(device->device, view, nullptr);
  if (image) vkDestroyImage(device->device, image, nullptr);
  if (memory) vkFreeMemory(device->device, memory, nullptr);
}

// Buffer offset and row length stay zero, so texels are packed tightly from the start of the
// buffer; width and height must be the extent of that mip and the buffer must hold width × height
// texels of the image's format. The barrier orders the copy's transfer writes before host reads
// once the submission has finished.
void RecordCopyImageToBuffer(VkCommandBuffer cmd, VkImage image, std::uint32_t mip, std::uint32_t width,
                             std::uint32_t height, VkBuffer buffer) {
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &copy);
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0,
                       nullptr);
}

}  // namespace vexa::test
