/*
 * Tests CellBuildQueue and CellDataCache. The queue holds requests with completion callbacks and
 * runs up to a given number of them per ProcessPending call through a builder. The cache is a
 * byte-budgeted LRU store keyed by a SHA-256 hex digest of each request. The key covers kind,
 * recipe, extra text and the digest of the input bytes, but not the name. Successful builds are
 * stored, and later requests with an equal key are served from the cache. Failed builds reach
 * their callbacks but are never cached.
 */
#include "engine/core/cell_build_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cell_data_cache.h"
#include "engine/core/sha256.h"

namespace vexa::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Sha256Hex(const std::string& text) {
  return core::Sha256::ToHex(core::Sha256::Hash(text.data(), text.size()));
}

// Each request built here has empty bytes and extra text and kind 0, so its cache key depends only
// on the recipe text.
CellBuildRequest CellLoadRequest(const std::string& name) { return CellBuildRequest{name, {}, "CellStreamer v1", {}, 0}; }

// A builder that reports success and echoes the request's input bytes, so the output shows which
// request produced it.
CellBuildResult PassThrough(const CellBuildRequest& r) { return CellBuildResult{{}, r.bytes, false, true, {}}; }

TEST(CellCacheKey, IsDigestOfRecipeAndInputDigestWithoutName) {
  // The key of every cell-load request: SHA-256 over "0|CellStreamer v1||" and
  // the hex digest of empty input.
  const std::string expected =
      Sha256Hex("0|CellStreamer v1||e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The names differ between these two calls, but the key does not.
  EXPECT_EQ(MakeCellCacheKey(CellLoadRequest("World/cell_0_0.json")), expected);
  EXPECT_EQ(MakeCellCacheKey(CellLoadRequest("anything else")), expected);

  CellBuildRequest kind1 = CellLoadRequest("a");
  kind1.kind = 1;
  CellBuildRequest withBytes = CellLoadRequest("a");
  withBytes.bytes = {1, 2, 3};
  CellBuildRequest withExtra = CellLoadRequest("a");
  withExtra.extra = "x";
  EXPECT_NE(MakeCellCacheKey(kind1), expected);
  EXPECT_NE(MakeCellCacheKey(withBytes), expected);
  EXPECT_NE(MakeCellCacheKey(withExtra), expected);
  // Keys are 64 characters, the hex length of a 32-byte digest.
  EXPECT_EQ(MakeCellCacheKey(withBytes).size(), 64u);
}

TEST(CellBuildQueue, FirstRequestIsBuiltThenServedFromCache) {
  CellDataCache cache;
  CellBuildQueue queue(&cache);
  std::vector<CellBuildResult> seen;
  for (int i = 0; i < 3; ++i) {
    queue.Enqueue(CellLoadRequest("cell" + std::to_string(i)), [&](const CellBuildResult& r) { seen.push_back(r); });
  }
  // A limit of zero completes nothing and leaves all three requests queued.
  EXPECT_EQ(queue.ProcessPending(PassThrough, 0), 0u);
  EXPECT_EQ(queue.ProcessPending(PassThrough, 4), 3u);
  EXPECT_EQ(queue.ProcessPending(PassThrough, 4), 0u);  // empty

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].ok);
  EXPECT_FALSE(seen[0].fromCache);
  // The queue sets the key itself, equal to that of any cell-load request because names do not
  // enter it.
  EXPECT_EQ(seen[0].key, MakeCellCacheKey(CellLoadRequest("")));
  EXPECT_TRUE(seen[1].fromCache);
  EXPECT_TRUE(seen[2].fromCache);
  EXPECT_EQ(queue.Built(), 1u);
  EXPECT_EQ(queue.ServedFromCache(), 2u);
  EXPECT_EQ(queue.Succeeded(), 3u);
  EXPECT_EQ(queue.Failed(), 0u);
  EXPECT_EQ(queue.Batched(), 3u);
  EXPECT_EQ(cache.EntryCount(), 1u);
  // PassThrough echoed empty bytes, so the one cached entry holds zero bytes.
  EXPECT_EQ(cache.TotalBytes(), 0u);
  EXPECT_EQ(cache.Hits(), 2u);
  EXPECT_EQ(cache.Misses(), 1u);
}

TEST(CellBuildQueue, CompletesAtMostTheGivenCountInArrivalOrder) {
  // Without a cache every request is built; each carries a distinct byte, so the order of results
  // shows the order of completion.
  CellBuildQueue queue(nullptr);
  std::vector<std::uint8_t> order;
  for (std::uint8_t i = 0; i < 6; ++i) {
    CellBuildRequest r = CellLoadRequest("c");
    r.bytes = {i};
    queue.Enqueue(r, [&order](const CellBuildResult& result) { order.push_back(result.bytes.at(0)); });
  }
  EXPECT_EQ(queue.ProcessPending(PassThrough, 4), 4u);
  EXPECT_EQ(queue.QueuedCount(), 2u);
  EXPECT_EQ(order, (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(queue.ProcessPending(PassThrough, 4), 2u);
  EXPECT_EQ(order, (Bytes{0, 1, 2, 3, 4, 5}));
}

TEST(CellBuildQueue, RequestsThatDifferOnlyInNameShareTheFirstResult) {
  CellDataCache cache;
  CellBuildQueue queue(&cache);
  int builds = 0;
  CellBuilder builder = [&builds](const CellBuildRequest& r) {
    ++builds;
    return CellBuildResult{{}, Bytes(r.name.begin(), r.name.end()), false, true, {}};
  };
  std::vector<Bytes> results;
  auto collect = [&results](const CellBuildResult& r) { results.push_back(r.bytes); };
  queue.Enqueue(CellLoadRequest("first"), collect);
  queue.Enqueue(CellLoadRequest("second"), collect);
  queue.ProcessPending(builder, 2);
  EXPECT_EQ(builds, 1);
  ASSERT_EQ(results.size(), 2u);
  // The second request never reaches the builder and receives the bytes cached from "first".
  EXPECT_EQ(results[1], (Bytes{'f', 'i', 'r', 's', 't'}));
}

TEST(CellBuildQueue, FailedOrMissingBuildsAreNotCachedButStillReported) {
  CellDataCache cache;
  CellBuildQueue queue(&cache);
  std::vector<CellBuildResult> seen;
  auto collect = [&seen](const CellBuildResult& r) { seen.push_back(r); };
  CellBuilder failing = [](const CellBuildRequest&) { return CellBuildResult{"ignored", {9}, true, false, "boom"}; };

  queue.Enqueue(CellLoadRequest("a"), collect);
  queue.ProcessPending(failing, 1);
  queue.Enqueue(CellLoadRequest("a"), collect);
  queue.ProcessPending(CellBuilder{}, 1);  // no builder at all
  queue.Enqueue(CellLoadRequest("a"), nullptr);  // no callback: still counted
  queue.ProcessPending(failing, 1);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].ok);
  EXPECT_FALSE(seen[0].fromCache);  // the builder's claim is overridden
  EXPECT_EQ(seen[0].key, MakeCellCacheKey(CellLoadRequest("a")));
  EXPECT_EQ(seen[0].message, "boom");
  EXPECT_FALSE(seen[1].ok);
  // All three attempts count as built and failed, including the empty builder and the request with
  // no callback, yet only two callbacks ran.
  EXPECT_EQ(queue.Built(), 3u);
  EXPECT_EQ(queue.Failed(), 3u);
  EXPECT_EQ(queue.Succeeded(), 0u);
  EXPECT_EQ(cache.EntryCount(), 0u);
}

TEST(CellDataCache, EvictsLeastRecentlyUsedToBudgetButKeepsTheNewest) {
  CellDataCache cache;
  cache.SetBudgetBytes(100);
  // With a budget of 100, adding b brings the total to 110, so the least recently used entry, a,
  // is evicted, leaving 50.
  cache.Put("a", Bytes(60));
  cache.Put("b", Bytes(50));
  EXPECT_FALSE(cache.Contains("a"));
  EXPECT_TRUE(cache.Contains("b"));
  EXPECT_EQ(cache.TotalBytes(), 50u);

  // An entry larger than the whole budget evicts everything else but is kept itself, leaving 150
  // bytes, above the budget.
  cache.Put("huge", Bytes(150));
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_TRUE(cache.Contains("huge"));
  EXPECT_EQ(cache.TotalBytes(), 150u);
}

TEST(CellDataCache, HitMakesAnEntryTheLastToBeEvicted) {
  CellDataCache cache;
  cache.Put("a", Bytes(30));
  cache.Put("b", Bytes(30));
  cache.Put("c", Bytes(30));
  // A hit moves a to the front of LruOrder, the end that is evicted last.
  ASSERT_TRUE(cache.Find("a").has_value());
  EXPECT_EQ(cache.LruOrder().front(), "a");
  EXPECT_FALSE(cache.Find("zzz").has_value());
  EXPECT_EQ(cache.Hits(), 1u);
  EXPECT_EQ(cache.Misses(), 1u);

  cache.SetBudgetBytes(60);
  cache.Put("d", Bytes(30));  // 120 bytes: b, then c go
  EXPECT_FALSE(cache.Contains("b"));
  EXPECT_FALSE(cache.Contains("c"));
  EXPECT_TRUE(cache.Contains("a"));
  EXPECT_TRUE(cache.Contains("d"));
}

TEST(CellDataCache, ReplacingAnEntryUpdatesSizeAndStamp) {
  CellDataCache cache;
  cache.Put("a", Bytes(10));
  cache.Put("b", Bytes(5));
  // Replacing a swaps its 10 bytes for 3, giving 3 + 5 = 8, and the stamp counter advances once
  // per Put to reach 3.
  cache.Put("a", Bytes(3, 7));
  EXPECT_EQ(cache.TotalBytes(), 8u);
  EXPECT_EQ(cache.StampCounter(), 3u);
  EXPECT_EQ(cache.LruOrder().front(), "a");
  EXPECT_EQ(cache.Find("a").value(), Bytes(3, 7));
  // Erasing an absent key leaves the total unchanged.
  cache.Erase("missing");
  cache.Erase("a");
  EXPECT_EQ(cache.TotalBytes(), 5u);
  EXPECT_EQ(cache.LruOrder().size(), 1u);
}

}  // namespace
}  // namespace vexa::app
