/*
 * Tests a bump allocator over one fixed block. Each Allocate rounds the current offset up to the
 * alignment, returns that address and advances by the size, with padding counted as used. Reset
 * rewinds to the base but keeps the peak. Failed requests return null and leave the offset as it
 * was. An arena whose block could not be obtained reports zero capacity and logs one error. The
 * last test checks that the FrameStats singleton's BeginFrame empties the per-frame entries.
 */
#include "engine/core/frame_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/core/frame_stats.h"
#include "tests/support/log_capture.h"

#if defined(__SANITIZE_ADDRESS__)
// The failed-arena test asks malloc for more than any machine has; under
// AddressSanitizer that must return null rather than abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace vexa::core {
namespace {

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(FrameAllocator, BumpsAlignedOffsetsAndCountsPadding) {
  FrameAllocator allocator(4096);
  EXPECT_EQ(allocator.GetUsedBytes(), 0u);
  void* a = allocator.Allocate(100, 16);
  void* b = allocator.Allocate(1, 16);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a, allocator.GetBase());
  // The second block starts at 100 rounded up to 16, which is 112, and used becomes 112 + 1 = 113.
  EXPECT_EQ(Address(b) - Address(a), 112u);
  EXPECT_EQ(allocator.GetUsedBytes(), 113u);

  void* c = allocator.Allocate(0, 64);  // moves to the aligned position only
  // From offset 113 the next multiple of 64 is 128; a zero-size request still advances the offset
  // to it.
  EXPECT_EQ(Address(c) - Address(a), 128u);
  EXPECT_EQ(allocator.GetUsedBytes(), 128u);
  void* d = allocator.Allocate(3, 1);
  // Alignment 1 needs no padding, so d sits at 128 and used becomes 128 + 3 = 131.
  EXPECT_EQ(Address(d) - Address(a), 128u);
  EXPECT_EQ(allocator.GetUsedBytes(), 131u);
}

TEST(FrameAllocator, ExactFitSucceedsAndOneByteMoreFailsWithoutChange) {
  FrameAllocator allocator(256);
  ASSERT_NE(allocator.Allocate(56, 8), nullptr);
  // After 56 bytes, 200 remain: asking for 201 fails and leaves used at 56, while asking for 200
  // fills the block exactly.
  EXPECT_EQ(allocator.Allocate(201, 1), nullptr);
  EXPECT_EQ(allocator.GetUsedBytes(), 56u);
  EXPECT_NE(allocator.Allocate(200, 1), nullptr);
  EXPECT_EQ(allocator.GetUsedBytes(), 256u);
  EXPECT_EQ(allocator.Allocate(1, 1), nullptr);
  // A zero-byte request at a full arena still succeeds and returns the one-past-end address.
  EXPECT_EQ(allocator.Allocate(0, 1), static_cast<const std::uint8_t*>(allocator.GetBase()) + 256);
}

TEST(FrameAllocator, HugeRequestsFailInsteadOfWrapping) {
  FrameAllocator allocator(1024);
  ASSERT_NE(allocator.Allocate(10, 1), nullptr);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // Padding and adding these sizes or alignments would overflow, so each request must fail rather
  // than wrap around to a small offset.
  EXPECT_EQ(allocator.Allocate(max, 1), nullptr);
  EXPECT_EQ(allocator.Allocate(max - 5, 16), nullptr);
  EXPECT_EQ(allocator.Allocate(1, std::size_t{1} << 63), nullptr);
  EXPECT_EQ(allocator.Allocate(1, 0), nullptr);   // not a power of two
  // 24 is not a power of two either.
  EXPECT_EQ(allocator.Allocate(1, 24), nullptr);
  EXPECT_EQ(allocator.GetUsedBytes(), 10u);
}

TEST(FrameAllocator, ResetReturnsToBaseAndKeepsPeak) {
  FrameAllocator allocator(1024);
  allocator.Allocate(300, 1);
  allocator.Allocate(200, 4);
  const std::uint64_t peak = allocator.GetPeakBytes();
  // 300 is already a multiple of 4, so the second block adds no padding and the peak is 300 + 200
  // = 500.
  EXPECT_EQ(peak, 500u);
  allocator.Reset();
  EXPECT_EQ(allocator.GetUsedBytes(), 0u);
  for (std::size_t alignment : {1u, 8u, 256u}) {
    // After each Reset, a fresh allocation lands on the base again whatever the alignment.
    EXPECT_EQ(allocator.Allocate(8, alignment), allocator.GetBase());
    allocator.Reset();
  }
  EXPECT_EQ(allocator.GetPeakBytes(), peak);
  allocator.Free(nullptr);  // accepted, does nothing
}

TEST(FrameAllocator, FailedArenaHasNoCapacityAndHandsOutNothing) {
  vexa::test::LogCapture log;
  // A block of 2^62 bytes can't be allocated, which leaves an arena with no storage; the
  // AddressSanitizer option above keeps malloc from aborting here.
  FrameAllocator allocator(std::uint64_t{1} << 62);
  EXPECT_EQ(allocator.GetCapacity(), 0u);
  EXPECT_EQ(allocator.Allocate(1, 1), nullptr);
  EXPECT_EQ(allocator.Allocate(0, 1), nullptr);
  EXPECT_EQ(allocator.Allocate(64, 16), nullptr);
  EXPECT_EQ(allocator.GetUsedBytes(), 0u);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, LogLevel::Error);
  EXPECT_NE(log.Lines()[0].message.find("FrameAllocator"), std::string::npos);
}

TEST(FrameAllocator, CreateReplacesTheSlotContents) {
  std::unique_ptr<FrameAllocator> slot;
  // Create fills a caller-owned unique_ptr. A second call replaces the arena, so capacity and used
  // bytes come from the new one and the earlier 64 bytes are gone.
  FrameAllocator::Create(slot, 128);
  ASSERT_NE(slot, nullptr);
  slot->Allocate(64, 1);
  FrameAllocator::Create(slot, 512);
  EXPECT_EQ(slot->GetCapacity(), 512u);
  EXPECT_EQ(slot->GetUsedBytes(), 0u);
}

TEST(FrameStats, BeginFrameClearsEntriesKeepsStorageAndStampsTime) {
  FrameStats& stats = FrameStats::Get();
  EXPECT_EQ(&stats, &FrameStats::Get());
  stats.entries.push_back({"Render", 1.5, 1});
  stats.entries.push_back({"Physics", 0.5, 1});
  stats.sampleCount = 7;
  const std::size_t capacity = stats.entries.capacity();
  const auto before = std::chrono::steady_clock::now();
  // BeginFrame empties entries without releasing their storage, zeroes sampleCount and stamps
  // frameStart with the current steady_clock time.
  stats.BeginFrame();
  EXPECT_TRUE(stats.entries.empty());
  EXPECT_EQ(stats.entries.capacity(), capacity);
  EXPECT_EQ(stats.sampleCount, 0u);
  EXPECT_GE(stats.frameStart, before);
}

}  // namespace
}  // namespace vexa::core
