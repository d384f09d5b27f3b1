/*
 * Exercises the Vulkan buffer on a real device from RhiGpuTest: staged and host-visible writes and
 * readbacks, retiring pending uploads, mapping rules, range checks, device addresses and size
 * limits. RandomBytes supplies seeded, repeatable contents. StagedBuffer forces the staged path by
 * clearing hostVisible on a device-local buffer. A staged write queues a record in
 * device->pendingUploads that RetireUploads later releases, so the tests that put records there
 * empty the list before they finish.
 */
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_fence.h"
#include "tests/rhi/rhi_test_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <random>

namespace vexa::test {
namespace {

using rhi::vulkan::VulkanBuffer;
namespace Usage = rhi::BufferUsage;

// Each byte is the low 8 bits of one mt19937 output, so a given seed always yields the same
// sequence and a failure can be replayed.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

class BufferTest : public RhiGpuTest {
 protected:
  // A device-local buffer whose writes and reads take the staged path, even on
  // devices (like CPU ones) whose device-local memory is also host-visible.
  std::unique_ptr<rhi::IRHIBuffer> StagedBuffer(std::uint64_t size) {
    auto buffer = device->CreateBuffer(Usage::DeviceLocal | Usage::Storage, size);
    // The flag is cleared only when creation succeeded, so a null result passes straight through
    // to the caller's check.
    if (buffer) static_cast<VulkanBuffer*>(buffer.get())->hostVisible = false;
    return buffer;
  }
};

TEST_F(BufferTest, StagedWriteReadsBackTheSameBytes) {
  const std::vector<std::uint8_t> data = RandomBytes(4096, 1);
  auto buffer = StagedBuffer(data.size());
  ASSERT_NE(buffer, nullptr);
  auto* vk = static_cast<VulkanBuffer*>(buffer.get());
  ASSERT_TRUE(buffer->UpdateData(data.data(), data.size(), 0));
  // The upload is queued rather than waited on, so pendingUploads is non-empty right after the
  // write returns.
  EXPECT_FALSE(device->pendingUploads.empty()) << "a staged write does not wait for the GPU";

  // A second, partial write lands at its offset and leaves the rest alone.
  const std::vector<std::uint8_t> patch = RandomBytes(100, 2);
  ASSERT_TRUE(buffer->UpdateData(patch.data(), patch.size(), 1000));
  std::vector<std::uint8_t> expected = data;
  // The expected contents are bytes 1000 to 1099 from patch and the rest from data.
  for (std::size_t i = 0; i < patch.size(); ++i) expected[1000 + i] = patch[i];

  std::vector<std::uint8_t> back(data.size(), 0);
  ASSERT_TRUE(vk->ReadbackData(back.data(), back.size(), 0));
  EXPECT_EQ(back, expected);
  std::vector<std::uint8_t> slice(50, 0);
  // Reading 50 bytes at offset 1020 covers bytes 1020 to 1069, inside the patch, which checks that
  // readback applies its offset.
  ASSERT_TRUE(vk->ReadbackData(slice.data(), slice.size(), 1020));
  EXPECT_TRUE(std::equal(slice.begin(), slice.end(), expected.begin() + 1020));

  // Passing true waits on every fence, so every queued upload is retired and the list ends empty.
  device->RetireUploads(true);
  EXPECT_TRUE(device->pendingUploads.empty());
}

TEST_F(BufferTest, RetiringWithoutWaitingReleasesOnlyFinishedUploadsAndKeepsOrder) {
  // Three in-flight records whose fences stand for GPU progress: only the
  // middle one has finished.
  std::unique_ptr<rhi::IRHIFence> pendingFirst = device->CreateFence(false);
  std::unique_ptr<rhi::IRHIFence> done = device->CreateFence(true);
  std::unique_ptr<rhi::IRHIFence> pendingLast = device->CreateFence(false);
  auto handle = [](rhi::IRHIFence& f) { return static_cast<rhi::vulkan::VulkanFence&>(f).fence; };
  // The raw handles are saved before the wrappers give them up, to compare against the list after
  // retiring.
  const VkFence first = handle(*pendingFirst), last = handle(*pendingLast);
  ASSERT_TRUE(device->pendingUploads.empty());
  // The list owns its fences: hand these over.
  for (auto* f : {pendingFirst.get(), done.get(), pendingLast.get()}) {
    // Each record carries only a fence; its other three handles are VK_NULL_HANDLE.
    device->pendingUploads.push_back({VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, handle(*f)});
    // The wrapper no longer holds the handle that the list now owns.
    static_cast<rhi::vulkan::VulkanFence*>(f)->fence = VK_NULL_HANDLE;
  }
  // With false, RetireUploads does not block and removes only the record whose fence was created
  // signaled, leaving the two unsignaled ones.
  device->RetireUploads(false);
  ASSERT_EQ(device->pendingUploads.size(), 2u);
  // The survivors keep their original relative order, first before last.
  EXPECT_EQ(device->pendingUploads[0].fence, first);
  EXPECT_EQ(device->pendingUploads[1].fence, last);
  // Nothing will ever signal the others; release them by hand.
  for (const auto& u : device->pendingUploads) vkDestroyFence(device->device, u.fence, nullptr);
  device->pendingUploads.clear();
}

TEST_F(BufferTest, HostVisibleBuffersWriteDirectlyAndUnmapAfterUpdate) {
  const std::vector<std::uint8_t> data = RandomBytes(256, 3);
  auto buffer = device->CreateBuffer(Usage::Uniform, data.size(), data.data());
  ASSERT_NE(buffer, nullptr);
  auto* vk = static_cast<VulkanBuffer*>(buffer.get());
  EXPECT_TRUE(vk->hostVisible);
  // A Uniform buffer without DeviceAddress usage gets no device address, recorded as 0.
  EXPECT_EQ(vk->deviceAddress, 0u);
  // Initial data given to CreateBuffer is readable back at once.
  EXPECT_EQ(ReadBufferBytes(*buffer), data);

  // Mapping first checks that UpdateData copes with a buffer that is already mapped.
  ASSERT_NE(buffer->Map(), nullptr);
  const std::uint32_t word = 0xDEADBEEF;
  ASSERT_TRUE(buffer->UpdateData(&word, sizeof(word), 8));
  EXPECT_EQ(vk->mapped, nullptr) << "UpdateData leaves the buffer unmapped";
  std::uint32_t back = 0;
  ASSERT_TRUE(vk->ReadbackData(&back, sizeof(back), 8));
  EXPECT_EQ(back, word);
}

TEST_F(BufferTest, MapRefusesMemoryTheCpuCannotSee) {
  auto buffer = StagedBuffer(64);
  ASSERT_NE(buffer, nullptr);
  // Map returns null for memory that is not host-visible and logs the reason instead of handing
  // out a pointer.
  EXPECT_EQ(buffer->Map(), nullptr);
  EXPECT_TRUE(log.Contains("Map() on a DEVICE_LOCAL buffer"));
}

TEST_F(BufferTest, RangesThatDoNotFitFailWithoutTouchingAnything) {
  struct Case {
    std::uint64_t size;
    std::uint64_t offset;
  };
  // Cases against a 64-byte buffer: 65@0 is one byte too long, 1@64 starts at the end, 16@60 runs
  // 12 bytes past, and the two kMax cases would pass a plain offset + size <= 64 check once the
  // sum wraps, to 4 and 1.
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // offset + size wraps around 2^64 in the last two cases.
  const Case cases[] = {{65, 0}, {1, 64}, {16, 60}, {8, kMax - 3}, {kMax, 2}};
  const std::vector<std::uint8_t> original = RandomBytes(64, 4);
  // Both write paths, host-visible and staged, are checked against the same cases.
  for (bool staged : {false, true}) {
    auto buffer = staged ? StagedBuffer(64) : device->CreateBuffer(Usage::Storage, 64);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(buffer->UpdateData(original.data(), original.size(), 0));
    auto* vk = static_cast<VulkanBuffer*>(buffer.get());
    // scratch is filled with 0x11 and is larger than the buffer, so a rejected read that wrote
    // anyway would show up as changed bytes.
    std::vector<std::uint8_t> scratch(128, 0x11);
    for (const Case& c : cases) {
      log.Clear();
      EXPECT_FALSE(buffer->UpdateData(scratch.data(), c.size, c.offset)) << c.size << "@" << c.offset;
      EXPECT_TRUE(log.Contains("do not fit")) << c.size << "@" << c.offset;
      EXPECT_FALSE(vk->ReadbackData(scratch.data(), c.size, c.offset)) << c.size << "@" << c.offset;
      EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(), [](std::uint8_t b) { return b == 0x11; }));
    }
    std::vector<std::uint8_t> back(64);
    ASSERT_TRUE(vk->ReadbackData(back.data(), back.size(), 0));
    // After every rejected write and read, the buffer still holds exactly the original bytes.
    EXPECT_EQ(back, original) << (staged ? "staged" : "host-visible");
  }
}

TEST_F(BufferTest, DeviceAddressesOnlyWhereAsked) {
  // Without the bufferDeviceAddress feature, asking for DeviceAddress usage makes creation fail
  // instead of dropping the flag.
  if (!device->bufferDeviceAddress) {
    EXPECT_EQ(device->CreateBuffer(Usage::Storage | Usage::DeviceAddress, 64), nullptr);
    return;
  }
  auto addressed = device->CreateBuffer(Usage::Storage | Usage::DeviceAddress, 64);
  ASSERT_NE(addressed, nullptr);
  EXPECT_NE(static_cast<VulkanBuffer*>(addressed.get())->deviceAddress, 0u);
}

TEST_F(BufferTest, ImpossibleSizesAreRefusedBeforeVulkanSeesThem) {
  // A zero size and the largest 64-bit size are both refused with null.
  EXPECT_EQ(device->CreateBuffer(Usage::Storage, 0), nullptr);
  EXPECT_EQ(device->CreateBuffer(Usage::Storage, std::numeric_limits<std::uint64_t>::max()), nullptr);
  EXPECT_TRUE(log.Contains("exceed the device's buffer limits"));
}

}  // namespace
}  // namespace vexa::test
