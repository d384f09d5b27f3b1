#pragma once
// One headless Vulkan device shared by every GPU test of a test program, with
// the validation layer (and its synchronization checks) on. Each test derives
// from RhiGpuTest: a validation error or warning logged during the test fails it.

#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexa::test {

class RhiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static rhi::vulkan::VulkanDevice* Device();
  // Log lines of device creation (kept for the start-up assertions).
  static const std::vector<LogCapture::Line>& StartupLines();
  static std::uint32_t ValidationMessages();
  static std::uint32_t StartupValidationMessages();  // during device creation
  static std::string LastValidationMessage();
};

class RhiGpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  rhi::vulkan::VulkanDevice* device = nullptr;
  LogCapture log{LogCapture::kForTheProcess};

 private:
  std::uint32_t validationBefore_ = 0;
};

// A host-visible buffer's bytes after the GPU wrote them.
std::vector<std::uint8_t> ReadBufferBytes(rhi::IRHIBuffer& buffer);

// A small offscreen colour image (colour attachment, transfer source and
// destination) with its memory and view, for tests that render or copy.
struct TestImage {
  rhi::vulkan::VulkanDevice* device = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  TestImage(rhi::vulkan::VulkanDevice* owner, std::uint32_t w, std::uint32_t h, VkFormat format);
  ~TestImage();
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;
};

// Records a copy of mip `mip` of image (in TRANSFER_SRC_OPTIMAL) into buffer at
// offset 0, followed by a barrier that makes it visible to the host.
void RecordCopyImageToBuffer(VkCommandBuffer cmd, VkImage image, std::uint32_t mip, std::uint32_t width,
                             std::uint32_t height, VkBuffer buffer);

}  // namespace vexa::test
