#pragma once
// Which streaming cells are wanted around the viewer, and the queue of load and
// unload requests that brings the loaded set there.
//
// Cell (x, z) covers world x in [x*cellSize, (x+1)*cellSize) and likewise z.
// `UpdateWanted` marks the (2*ring+1)^2 cells around the viewer's cell and
// queues a load for each that is neither loaded nor queued, and an unload for
// every known cell that left the square; a queued request flips between load
// and unload as the viewer moves and keeps the priority it was created with.
// Requests are served loads first, nearest first (`TakeRequests`).
//
// Owned by the world-streaming subsystem; main thread only, no lock.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

namespace vexa::app {

struct CellRequest {
  std::int32_t x = 0;
  std::int32_t z = 0;
  bool load = true;
  float priority = 0.0f;  // squared distance to the cell centre when created as a load; lower first
};

// x index (as 32 unsigned bits) in the upper half, z in the lower.
constexpr std::uint64_t CellKey(std::int32_t x, std::int32_t z) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(z);
}
constexpr std::int32_t CellKeyX(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)); }
constexpr std::int32_t CellKeyZ(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

class CellGrid {
 public:
  enum CellState : std::uint8_t { Pending = 1, Loaded = 2 };

  static constexpr float kDefaultCellSize = 100.0f;
  static constexpr float kMinCellSize = 0.0001f;
  // The wanted square grows with (2*ring+1)^2 and is walked every tick; 64
  // already means 16,641 cells, far beyond any sensible view distance.
  static constexpr std::int32_t kMaxRing = 64;

  // The viewer's cell; indices are clamped so that every cell of the ring stays
  // inside the int32 range. The viewer must be finite.
  void ViewerCell(const glm::vec3& viewer, std::int32_t& cx, std::int32_t& cz) const;
  void UpdateWanted(const glm::vec3& viewer);
  // Removes up to `maxCount` requests from the front, updating cell states.
  std::uint32_t TakeRequests(std::uint32_t maxCount);
  // Forgets every state and request.
  void Clear();

  float cellSize = kDefaultCellSize;
  std::int32_t ring = 1;

  const std::unordered_map<std::uint64_t, std::uint8_t>& States() const { return states_; }
  const std::vector<CellRequest>& Requests() const { return requests_; }
  // The cell's state, 0 when unloaded.
  std::uint8_t StateOf(std::int32_t x, std::int32_t z) const;

 private:
  std::unordered_map<std::uint64_t, std::uint8_t> states_;
  std::vector<CellRequest> requests_;
};

}  // namespace vexa::app
