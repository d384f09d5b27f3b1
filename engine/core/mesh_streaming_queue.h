#pragma once
// Residency bookkeeping for mesh levels of detail.
//
// The world-streaming tick asks for (mesh id, level) pairs with `Request`
// (priority = minus the viewer distance, so the nearest is served first), then
// calls `ProcessPending` with its per-tick limit, which makes the highest
// priority pairs resident. When a new pair would push the resident bytes over
// the budget, the pairs that became resident earliest are evicted first. A pair
// goes absent -> Pending -> Resident -> absent (evicted); nothing else removes
// it. The queue reads no mesh data; it only keeps the books.
//
// Owned by the world-streaming subsystem; main thread only, no lock, no logging.

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace vexa::app {

struct MeshStreamEntry {
  enum State : std::uint8_t { Pending = 1, Resident = 2 };
  std::uint32_t meshId = 0;
  std::uint32_t level = 0;
  std::uint64_t bytes = 0;
  std::uint8_t state = Pending;
  std::uint64_t sequence = 0;  // residency order; 0 while pending
};

struct MeshStreamRequest {
  std::uint32_t meshId = 0;
  std::uint32_t level = 0;
  std::uint64_t bytes = 0;
  float priority = 0.0f;  // higher first
};

inline constexpr std::uint32_t kMeshCoarsestLevel = 3;

// Level 0 (finest) to 3 (coarsest), spaced logarithmically between the near and
// far distances. A NaN distance (a broken transform) asks for the coarsest level.
std::uint32_t MeshLevelForDistance(float distance, float nearDistance, float farDistance);
// Bytes of a level: 1 MiB >> level.
constexpr std::uint64_t MeshLevelBytes(std::uint32_t level) { return 1048576ull >> (level > 20 ? 20 : level); }

class MeshStreamingQueue {
 public:
  static constexpr float kDefaultNear = 10.0f;
  static constexpr float kDefaultFar = 400.0f;
  static constexpr std::uint64_t kDefaultBudget = 268435456ull;  // 256 MiB

  // Ignored while the pair is pending or resident.
  void Request(std::uint32_t meshId, std::uint32_t level, std::uint64_t bytes, float priority);
  // Takes up to `maxCount` requests off the front; returns how many were taken.
  std::uint32_t ProcessPending(std::uint32_t maxCount);
  // Evicts earliest-resident pairs until `incomingBytes` more would fit.
  void EvictToBudget(std::uint64_t incomingBytes);
  // Back to the constructed state.
  void Reset();

  std::uint32_t LevelForDistance(float distance) const {
    return MeshLevelForDistance(distance, nearDistance_, farDistance_);
  }

  float NearDistance() const { return nearDistance_; }
  float FarDistance() const { return farDistance_; }
  void SetBudgetBytes(std::uint64_t budget) { budgetBytes_ = budget; }  // 0 = unlimited
  std::uint64_t BudgetBytes() const { return budgetBytes_; }
  std::uint64_t ResidentBytes() const { return residentBytes_; }
  std::uint64_t NextSequence() const { return nextSequence_; }
  std::size_t EntryCount() const { return entries_.size(); }
  const std::vector<MeshStreamRequest>& PendingRequests() const { return pending_; }
  // The pair's entry, or null when it is absent.
  const MeshStreamEntry* FindEntry(std::uint32_t meshId, std::uint32_t level) const;

  static constexpr std::uint64_t PairKey(std::uint32_t meshId, std::uint32_t level) {
    return (static_cast<std::uint64_t>(meshId) << 32) | level;
  }

 private:
  float nearDistance_ = kDefaultNear;
  float farDistance_ = kDefaultFar;
  std::uint64_t budgetBytes_ = kDefaultBudget;
  std::unordered_map<std::uint64_t, MeshStreamEntry> entries_;
  std::vector<MeshStreamRequest> pending_;  // descending priority, stable
  std::uint64_t residentBytes_ = 0;
  std::uint64_t nextSequence_ = 1;
  // Resident pairs by residency sequence, so eviction finds the oldest at once.
  std::map<std::uint64_t, std::uint64_t> residentOrder_;
};

}  // namespace vexa::app
