#pragma once
// Queue of cell build requests with a content-addressed result cache.
//
// A request names its input bytes and a recipe (kind, version, extra text); its
// cache key is a SHA-256 digest of those four, so requests with equal inputs and
// recipe share one result whatever their names. Each tick the owner calls
// `ProcessPending` with a builder: a cached key is answered from the cache,
// anything else goes to the builder, and a successful build is stored. Requests
// complete in arrival order, at most the given count per call, and each result
// reaches the request's completion callback.
//
// Owned by the world-streaming subsystem together with its cache; main thread
// only, no lock. Nothing here logs.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::app {

class CellDataCache;

struct CellBuildRequest {
  std::string name;  // what the request is for; not part of the key
  std::vector<std::uint8_t> bytes;
  std::string version;
  std::string extra;
  std::uint8_t kind = 0;
};

struct CellBuildResult {
  std::string key;
  std::vector<std::uint8_t> bytes;
  bool fromCache = false;
  bool ok = false;
  std::string message;
};

using CellBuilder = std::function<CellBuildResult(const CellBuildRequest&)>;
using CellBuildCallback = std::function<void(const CellBuildResult&)>;

// Lowercase hex SHA-256 of: char('0' + kind) | version | extra | hex SHA-256(bytes).
std::string MakeCellCacheKey(const CellBuildRequest& request);

class CellBuildQueue {
 public:
  // `cache` may be null: then nothing is looked up or stored.
  explicit CellBuildQueue(CellDataCache* cache) : cache_(cache) {}

  void Enqueue(CellBuildRequest request, CellBuildCallback onComplete);
  // Completes up to `maxCount` queued requests; returns how many.
  std::uint32_t ProcessPending(const CellBuilder& builder, std::uint32_t maxCount);
  // Adds the request to the next batch unless its key is already there.
  std::string AddToBatch(const CellBuildRequest& request);
  // Empties the batch and returns one result per entry, in batch order.
  std::vector<CellBuildResult> ProcessBatch(const CellBuilder& builder);

  std::size_t QueuedCount() const { return queue_.size(); }
  std::uint32_t Batched() const { return batched_; }
  std::uint32_t Built() const { return built_; }
  std::uint32_t ServedFromCache() const { return servedFromCache_; }
  std::uint32_t Succeeded() const { return succeeded_; }
  std::uint32_t Failed() const { return failed_; }

 private:
  CellDataCache* cache_ = nullptr;
  std::vector<std::pair<std::string, CellBuildRequest>> batch_;
  std::uint32_t batched_ = 0;
  std::uint32_t built_ = 0;
  std::uint32_t servedFromCache_ = 0;
  std::deque<std::pair<CellBuildRequest, CellBuildCallback>> queue_;
  std::uint32_t succeeded_ = 0;
  std::uint32_t failed_ = 0;
};

}  // namespace vexa::app
