/*
 * Picks a detail level from distance and keeps the residency books. Request records a pair as
 * Pending in entries_ and inserts it into pending_ by priority. ProcessPending marks the front
 * requests Resident, first calling EvictToBudget so that the new bytes fit. Eviction removes pairs
 * in the order their sequence numbers were handed out, found through residentOrder_, so entries_,
 * residentOrder_ and residentBytes_ change together.
 */
#include "engine/core/mesh_streaming_queue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa::app {

std::uint32_t MeshLevelForDistance(float distance, float nearDistance, float farDistance) {
  if (std::isnan(distance)) return kMeshCoarsestLevel;
  if (distance <= nearDistance) return 0;
  if (distance >= farDistance) return kMeshCoarsestLevel;
  const float logNear = std::log2(std::max(0.001f, nearDistance));
  const float logFar = std::log2(std::max(0.001f, farDistance));
  // Logs of the clamped distances make t run from 0 at near to 1 at far; with 10 and 400, a
  // distance of 100 gives t ≈ 0.62 and level round(1.87) = 2.
  const float t = (std::log2(std::max(0.001f, distance)) - logNear) / std::max(0.000001f, logFar - logNear);
  const float level = std::round(3.0f * t);
  // Written as a negated >= so that a NaN level also returns 0.
  if (!(level >= 0.0f)) return 0;
  return level >= 3.0f ? kMeshCoarsestLevel : static_cast<std::uint32_t>(level);
}

namespace {
// NaN priorities sort last instead of breaking the ordering.
float SortablePriority(float p) { return std::isnan(p) ? -std::numeric_limits<float>::infinity() : p; }
}  // namespace

void MeshStreamingQueue::Request(std::uint32_t meshId, std::uint32_t level, std::uint64_t bytes, float priority) {
  const std::uint64_t key = PairKey(meshId, level);
  if (entries_.count(key) != 0) return;
  entries_.emplace(key, MeshStreamEntry{meshId, level, bytes, MeshStreamEntry::Pending, 0});
  // Inserting after every request of equal or higher priority is the stable sort.
  const float p = SortablePriority(priority);
  // With this comparator, upper_bound finds the first request of strictly lower priority; with -5,
  // -10, -10 queued, a new -10 goes last and a new -7 goes second.
  auto pos = std::upper_bound(pending_.begin(), pending_.end(), p,
                              [](float value, const MeshStreamRequest& r) { return value > SortablePriority(r.priority); });
  pending_.insert(pos, MeshStreamRequest{meshId, level, bytes, priority});
}

std::uint32_t MeshStreamingQueue::ProcessPending(std::uint32_t maxCount) {
  const std::uint32_t taken = static_cast<std::uint32_t>(std::min<std::size_t>(maxCount, pending_.size()));
  for (std::uint32_t i = 0; i < taken; ++i) {
    const MeshStreamRequest& request = pending_[i];
    const std::uint64_t key = PairKey(request.meshId, request.level);
    auto it = entries_.find(key);
    // A request whose pair is gone or no longer Pending is skipped but still counts toward taken
    // and is erased below.
    if (it == entries_.end() || it->second.state != MeshStreamEntry::Pending) continue;
    EvictToBudget(request.bytes);
    // Eviction only erases resident pairs, so `it` is still valid.
    it->second.state = MeshStreamEntry::Resident;
    it->second.sequence = nextSequence_++;
    residentOrder_.emplace(it->second.sequence, key);
    // Clamped so the running total stops at the maximum instead of wrapping around.
    residentBytes_ += std::min(request.bytes, std::numeric_limits<std::uint64_t>::max() - residentBytes_);
  }
  // Erasing once after the loop keeps the indices used above valid.
  pending_.erase(pending_.begin(), pending_.begin() + taken);
  return taken;
}

void MeshStreamingQueue::EvictToBudget(std::uint64_t incomingBytes) {
  // A zero budget means unlimited, so nothing is evicted.
  if (budgetBytes_ == 0) return;
  // Written so that no sum can wrap around.
  while (!residentOrder_.empty() && (incomingBytes > budgetBytes_ || residentBytes_ > budgetBytes_ - incomingBytes)) {
    auto oldest = residentOrder_.begin();
    auto it = entries_.find(oldest->second);
    if (it != entries_.end()) {
      residentBytes_ -= std::min(residentBytes_, it->second.bytes);
      entries_.erase(it);
    }
    residentOrder_.erase(oldest);
  }
}

// Restores the default distances, the 256 MiB budget and a next sequence of 1, and drops all
// entries and requests.
void MeshStreamingQueue::Reset() { *this = MeshStreamingQueue(); }

const MeshStreamEntry* MeshStreamingQueue::FindEntry(std::uint32_t meshId, std::uint32_t level) const {
  auto it = entries_.find(PairKey(meshId, level));
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace vexa::app
