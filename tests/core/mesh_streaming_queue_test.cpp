/*
 * Exercises the mesh streaming queue through its public calls: distance-to-level mapping with the
 * default near and far distances, priority ordering of pending (mesh, level) pairs, the per-call
 * processing limit, eviction of the earliest resident pair under the byte budget, and Reset. Each
 * test builds its own queue, so no state is shared between tests. Residency and eviction order are
 * read back through FindEntry, whose state and sequence fields show when a pair was served.
 */
#include "engine/core/mesh_streaming_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa::app {
namespace {

TEST(MeshStreamingQueue, LevelFollowsDistanceWithDefaults) {
  // Default-constructed, so the near and far distances are the ones the Reset test reads back (10
  // and 400).
  const MeshStreamingQueue queue;
  struct Case {
    float distance;
    std::uint32_t level;
  };
  // Level boundaries lie between 18.4 and 18.5, 63.2 and 63.3, and 216 and 217, each about 3.4
  // times the one before. Everything past the last boundary, including infinity and NaN, is
  // clamped to the coarsest level 3.
  const Case cases[] = {{0.0f, 0},   {10.0f, 0},  {18.4f, 0},  {18.5f, 1},  {63.2f, 1},
                        {63.3f, 2},  {216.0f, 2}, {217.0f, 3}, {400.0f, 3}, {5000.0f, 3},
                        {std::numeric_limits<float>::infinity(), 3},
                        {std::numeric_limits<float>::quiet_NaN(), 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(queue.LevelForDistance(c.distance), c.level) << "distance " << c.distance;
  }
  EXPECT_EQ(MeshLevelBytes(0), 1048576u);
  // Level 3 is one eighth of the level-0 size: 131072 × 8 = 1048576.
  EXPECT_EQ(MeshLevelBytes(3), 131072u);
}

TEST(MeshStreamingQueue, ServesHighestPriorityFirstAndKeepsArrivalOrderOnTies) {
  MeshStreamingQueue queue;
  queue.Request(1, 0, 100, -50.0f);
  queue.Request(2, 0, 100, -5.0f);
  queue.Request(3, 0, 100, -50.0f);
  // A NaN priority sorts after every real priority, even the lowest one here (-50).
  queue.Request(4, 0, 100, std::numeric_limits<float>::quiet_NaN());
  queue.Request(5, 0, 100, -1.0f);
  // The pair is already pending, so its priority stays at -5 and is not raised to 1000.
  queue.Request(2, 0, 100, 1000.0f);  // already pending: ignored

  ASSERT_EQ(queue.PendingRequests().size(), 5u);
  // Higher priority comes first. Meshes 1 and 3 tie at -50 and keep their arrival order, and the
  // NaN request (4) comes last.
  const std::uint32_t expected[] = {5, 2, 1, 3, 4};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(queue.PendingRequests()[i].meshId, expected[i]);

  // A limit of zero serves nothing and leaves all five requests pending.
  EXPECT_EQ(queue.ProcessPending(0), 0u);
  EXPECT_EQ(queue.ProcessPending(2), 2u);
  EXPECT_EQ(queue.FindEntry(5, 0)->state, MeshStreamEntry::Resident);
  // Sequence numbers start at 1 and follow serve order, so mesh 5 gets 1 and mesh 2 gets 2.
  EXPECT_EQ(queue.FindEntry(5, 0)->sequence, 1u);
  EXPECT_EQ(queue.FindEntry(2, 0)->sequence, 2u);
  EXPECT_EQ(queue.FindEntry(1, 0)->state, MeshStreamEntry::Pending);
  // Two 100-byte pairs are now resident, giving 200 bytes.
  EXPECT_EQ(queue.ResidentBytes(), 200u);

  queue.Request(5, 0, 100, 0.0f);  // resident: ignored
  queue.Request(5, 1, 50, 0.0f);   // another level is its own pair
  // Three requests were left after serving two. The new level-1 pair of mesh 5 brings the count to
  // four.
  EXPECT_EQ(queue.PendingRequests().size(), 4u);
}

TEST(MeshStreamingQueue, TakesAtMostTheLimitPerCall) {
  MeshStreamingQueue queue;
  // Priorities 0, -1, …, -9 give a strict order, so the limit alone decides how many are served.
  for (std::uint32_t i = 0; i < 10; ++i) queue.Request(i, 0, 1, -static_cast<float>(i));
  EXPECT_EQ(queue.ProcessPending(4), 4u);
  EXPECT_EQ(queue.PendingRequests().size(), 6u);
  // Each pair is 1 byte, so four served pairs make 4 resident bytes.
  EXPECT_EQ(queue.ResidentBytes(), 4u);
}

TEST(MeshStreamingQueue, DefaultBudgetEvictsTheEarliestResidentPair) {
  MeshStreamingQueue queue;
  // Each pair is requested and served at once, so the sequence numbers follow mesh ids.
  for (std::uint32_t i = 0; i < 257; ++i) {
    queue.Request(i, 0, MeshLevelBytes(0), 0.0f);
    queue.ProcessPending(1);
  }
  // Only mesh 0, the earliest resident pair, was dropped. Because mesh 1 survives, 256 pairs of 1
  // MiB each remain, and that total equals the default budget.
  EXPECT_EQ(queue.FindEntry(0, 0), nullptr);
  ASSERT_NE(queue.FindEntry(1, 0), nullptr);
  EXPECT_EQ(queue.FindEntry(256, 0)->state, MeshStreamEntry::Resident);
  EXPECT_EQ(queue.ResidentBytes(), MeshStreamingQueue::kDefaultBudget);

  // An evicted pair starts again from scratch.
  queue.Request(0, 0, MeshLevelBytes(0), 0.0f);
  // Eviction removes the entry completely, so a new request goes back to Pending rather than
  // reviving the old state.
  EXPECT_EQ(queue.FindEntry(0, 0)->state, MeshStreamEntry::Pending);
}

TEST(MeshStreamingQueue, OversizedPairEvictsEverythingAndStillBecomesResident) {
  MeshStreamingQueue queue;
  queue.SetBudgetBytes(100);
  queue.Request(1, 0, 40, 3.0f);
  queue.Request(2, 0, 40, 2.0f);
  // At 500 bytes, mesh 3 is larger than the whole budget of 100 on its own.
  queue.Request(3, 0, 500, 1.0f);
  queue.Request(4, 0, std::numeric_limits<std::uint64_t>::max(), 0.0f);
  // Meshes 1 and 2 fit (80 bytes). Serving mesh 3 evicts both, and mesh 3 is still made resident.
  EXPECT_EQ(queue.ProcessPending(3), 3u);
  EXPECT_EQ(queue.EntryCount(), 2u);  // 3 resident, 4 pending
  EXPECT_EQ(queue.ResidentBytes(), 500u);
  // Mesh 4's size is the largest uint64, so resident bytes plus its size would wrap. It still
  // evicts mesh 3 and becomes resident.
  EXPECT_EQ(queue.ProcessPending(1), 1u);  // no wrap-around in the budget check
  EXPECT_EQ(queue.FindEntry(3, 0), nullptr);
  EXPECT_EQ(queue.FindEntry(4, 0)->state, MeshStreamEntry::Resident);
}

TEST(MeshStreamingQueue, ResetRestoresTheConstructedState) {
  MeshStreamingQueue queue;
  // A budget of 5 is below the 10-byte pairs, so the served pair is over budget before Reset runs.
  queue.SetBudgetBytes(5);
  queue.Request(1, 0, 10, 0.0f);
  queue.Request(2, 0, 10, 0.0f);
  queue.ProcessPending(1);
  queue.Reset();
  EXPECT_EQ(queue.EntryCount(), 0u);
  EXPECT_TRUE(queue.PendingRequests().empty());
  EXPECT_EQ(queue.ResidentBytes(), 0u);
  // The sequence counter restarts at 1 as well, so numbering after Reset matches a freshly built
  // queue.
  EXPECT_EQ(queue.NextSequence(), 1u);
  EXPECT_EQ(queue.BudgetBytes(), MeshStreamingQueue::kDefaultBudget);
  EXPECT_EQ(queue.NearDistance(), 10.0f);
  EXPECT_EQ(queue.FarDistance(), 400.0f);
}

}  // namespace
}  // namespace vexa::app
