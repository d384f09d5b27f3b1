/*
 * Turns the viewer position into a cell index and keeps two structures. states_ maps cell keys to
 * Pending or Loaded, and requests_ lists sorted load and unload work. UpdateWanted fills both from
 * the square around the viewer; TakeRequests consumes the front and records the outcome in
 * states_.
 */
#include "engine/core/cell_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace vexa::app {

namespace {

std::int32_t ClampedCellIndex(float coordinate, float cellSize, std::int32_t ring) {
  // Floor rather than truncation sends negative coordinates to the cell below: with cellSize 100,
  // -250 gives -3 and 250 gives 2.
  const double cell = std::floor(static_cast<double>(coordinate) / static_cast<double>(cellSize));
  // Converting an out-of-range double is undefined, and cx +- ring must not wrap.
  const double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min()) + ring;
  const double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - ring;
  // Written as !(cell >= lo) so that a NaN quotient also ends at lo instead of reaching the cast.
  if (!(cell >= lo)) return static_cast<std::int32_t>(lo);
  if (cell > hi) return static_cast<std::int32_t>(hi);
  return static_cast<std::int32_t>(cell);
}

}  // namespace

void CellGrid::ViewerCell(const glm::vec3& viewer, std::int32_t& cx, std::int32_t& cz) const {
  cx = ClampedCellIndex(viewer.x, cellSize, ring);
  cz = ClampedCellIndex(viewer.z, cellSize, ring);
}

std::uint8_t CellGrid::StateOf(std::int32_t x, std::int32_t z) const {
  auto it = states_.find(CellKey(x, z));
  return it == states_.end() ? 0 : it->second;
}

void CellGrid::UpdateWanted(const glm::vec3& viewer) {
  std::int32_t cx = 0;
  std::int32_t cz = 0;
  ViewerCell(viewer, cx, cz);

  auto findRequest = [this](std::int32_t x, std::int32_t z) {
    return std::find_if(requests_.begin(), requests_.end(),
                        [x, z](const CellRequest& r) { return r.x == x && r.z == z; });
  };

  const std::size_t side = 2 * static_cast<std::size_t>(ring) + 1;
  std::unordered_set<std::uint64_t> wanted;
  wanted.reserve(side * side);
  for (std::int32_t dz = -ring; dz <= ring; ++dz) {
    for (std::int32_t dx = -ring; dx <= ring; ++dx) {
      const std::int32_t x = cx + dx;
      const std::int32_t z = cz + dz;
      const std::uint64_t key = CellKey(x, z);
      wanted.insert(key);
      auto state = states_.find(key);
      // A loaded cell needs no request. A queued request, load or unload, becomes a load again and
      // keeps its old priority.
      if (state != states_.end() && state->second == Loaded) continue;
      auto queued = findRequest(x, z);
      if (queued != requests_.end()) {
        queued->load = true;
        continue;
      }
      // Priority is the squared distance from the viewer to the cell centre: a viewer at the
      // origin with cellSize 100 and cell (1, 0) gives 150^2 + 50^2 = 25000.
      const double ex = (static_cast<double>(x) + 0.5) * cellSize - viewer.x;
      const double ez = (static_cast<double>(z) + 0.5) * cellSize - viewer.z;
      // Huge cells far out can exceed the float range; such cells simply tie.
      const double distance2 = std::min(ex * ex + ez * ez, static_cast<double>(std::numeric_limits<float>::max()));
      requests_.push_back(CellRequest{x, z, true, static_cast<float>(distance2)});
      states_[key] = Pending;
    }
  }

  // Every known cell outside the square, pending or loaded, gets an unload request with priority
  // 0. It stays Pending until TakeRequests erases it.
  for (auto& [key, state] : states_) {
    if (wanted.count(key) != 0) continue;
    const std::int32_t x = CellKeyX(key);
    const std::int32_t z = CellKeyZ(key);
    auto queued = findRequest(x, z);
    if (queued != requests_.end()) {
      queued->load = false;
    } else {
      requests_.push_back(CellRequest{x, z, false, 0.0f});
    }
    state = Pending;
  }

  // Loads sort before unloads, nearer loads first. The stable sort keeps equal-priority requests,
  // such as all unloads, in insertion order.
  std::stable_sort(requests_.begin(), requests_.end(), [](const CellRequest& a, const CellRequest& b) {
    if (a.load != b.load) return a.load;
    return a.priority < b.priority;
  });
}

std::uint32_t CellGrid::TakeRequests(std::uint32_t maxCount) {
  const std::uint32_t taken = static_cast<std::uint32_t>(std::min<std::size_t>(maxCount, requests_.size()));
  for (std::uint32_t i = 0; i < taken; ++i) {
    const CellRequest& r = requests_[i];
    if (r.load) {
      states_[CellKey(r.x, r.z)] = Loaded;
    } else {
      // Dropping the key makes StateOf report 0 again.
      states_.erase(CellKey(r.x, r.z));
    }
  }
  requests_.erase(requests_.begin(), requests_.begin() + taken);
  return taken;
}

void CellGrid::Clear() {
  states_.clear();
  requests_.clear();
}

}  // namespace vexa::app
