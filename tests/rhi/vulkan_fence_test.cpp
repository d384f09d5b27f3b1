/*
 * Exercises fences and the command-buffer reuse rules built on them. It covers signalled and
 * unsignalled creation, zero-timeout waits and resets, and the refusal to reset a fence or restart
 * a command buffer while the GPU may still run the submission. It also covers signalling a fence
 * with no work, and a three-frame submit, wait and reset loop on one command buffer and one fence.
 */
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_fence.h"
#include "tests/rhi/rhi_test_env.h"

#include <gtest/gtest.h>

namespace vexa::test {
namespace {

using rhi::vulkan::VulkanCommandBuffer;

class FenceTest : public RhiGpuTest {};

TEST_F(FenceTest, SignalledAndUnsignalledFencesReportThemselves) {
  auto signalled = device->CreateFence(true);
  auto unsignalled = device->CreateFence(false);
  ASSERT_TRUE(signalled && unsignalled);
  EXPECT_TRUE(signalled->IsSignaled());
  // A zero timeout only polls: it succeeds at once on a fence created signalled.
  EXPECT_TRUE(signalled->Wait(0));
  EXPECT_TRUE(signalled->Reset());
  EXPECT_FALSE(signalled->IsSignaled());

  // On an unsignalled fence the poll fails and is logged with the raw result code.
  EXPECT_FALSE(unsignalled->Wait(0));
  EXPECT_TRUE(log.Contains("Vulkan error 2 at")) << "a time-out is reported as VK_TIMEOUT";
}

// A submission held on the GPU by an event the host sets later stands for a
// frame the GPU has not finished when its 2-second wait runs out.
TEST_F(FenceTest, TimedOutFrameSlotIsNotReusedWhileTheGpuMayStillUseIt) {
  VkEventCreateInfo eventInfo{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent event = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateEvent(device->device, &eventInfo, nullptr, &event), VK_SUCCESS);
  auto cmd = device->CreateCommandBuffer();
  auto fence = device->CreateFence(false);
  const VkCommandBuffer handle = static_cast<VulkanCommandBuffer*>(cmd.get())->commandBuffer;
  ASSERT_TRUE(cmd->Begin());
  // The GPU stalls at the top of the pipe until the host sets the event, so the fence cannot
  // signal before the vkSetEvent call below.
  vkCmdWaitEvents(handle, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, nullptr, 0,
                  nullptr, 0, nullptr);
  cmd->End();
  ASSERT_TRUE(device->Submit(cmd.get(), fence.get()));

  // One million nanoseconds is one millisecond, far shorter than the stall.
  EXPECT_FALSE(fence->Wait(1'000'000)) << "the GPU is still held";
  EXPECT_FALSE(fence->Reset()) << "resetting a fence of running work would let the slot be reused";
  EXPECT_TRUE(log.Contains("fence still in flight"));
  EXPECT_FALSE(cmd->Begin()) << "the command buffer may still be executing";
  EXPECT_TRUE(log.Contains("previous submission still executing"));

  // Releasing the event lets the submission finish; the 5-second wait then succeeds, and both
  // Reset and Begin are allowed again.
  ASSERT_EQ(vkSetEvent(device->device, event), VK_SUCCESS);
  EXPECT_TRUE(fence->Wait(5'000'000'000ull));
  EXPECT_TRUE(fence->Reset());
  EXPECT_TRUE(cmd->Begin()) << "reusable once the GPU is done";
  cmd->End();
  // Waiting for idle ensures no submission still refers to the event when it is destroyed.
  device->WaitIdle();
  vkDestroyEvent(device->device, event, nullptr);
}

TEST_F(FenceTest, EmptySubmissionSignalsTheFenceOfASkippedFrame) {
  auto fence = device->CreateFence(false);
  // Submits no work, only the fence, so a frame that records nothing still signals what the next
  // use of its slot waits on.
  ASSERT_TRUE(device->SignalFenceWhenIdle(fence.get()));
  EXPECT_TRUE(fence->Wait(5'000'000'000ull));
  EXPECT_TRUE(fence->Reset());
}

TEST_F(FenceTest, SubmittedCommandBufferIsReusedAfterItsFenceSignals) {
  auto cmd = device->CreateCommandBuffer();
  auto fence = device->CreateFence(false);
  // Each pass waits and resets before the next Begin; without that, Begin would be refused as in
  // the held-submission test.
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(cmd->Begin()) << frame;
    cmd->End();
    ASSERT_TRUE(device->Submit(cmd.get(), fence.get()));
    ASSERT_TRUE(fence->Wait(5'000'000'000ull));
    ASSERT_TRUE(fence->Reset());
  }
}

}  // namespace
}  // namespace vexa::test
