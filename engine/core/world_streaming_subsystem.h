#pragma once
// World streaming: keeps the cells around the viewer loaded in the ECS world.
//
// The world is cut into square cells on the x-z plane; cell (x, z) is the scene
// file `<cellDir>/cell_<x>_<z>.json`. Usage:
//
//   WorldStreamingSubsystem streaming;           // disabled
//   streaming.Enable("World/Cells", 100.f, 1);   // r.worldstream
//   streaming.Tick(world, cameraPosition);       // once per rendered frame
//
// Each tick queues loads for cells that came into the (2*ring+1)^2 square
// around the viewer's cell and unloads for those that left it, then serves at
// most `loadsPerTick` (4) of them, loads first and nearest first. A load reads
// the cell's scene into the world and remembers the entities it created; an
// unload destroys those that are still alive. The same tick runs the cell build
// queue, feeds the mesh streaming queue and the texture streamer with requests
// for every visible mesh (nearest first), and retires deferred release records.
//
// The engine owns one instance from start-up to exit and ticks it on the main
// thread after the frame's camera is known and before the scene is drawn. The
// texture streamer's jobs run on the job system; Tick never waits for them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/core/cell_build_queue.h"
#include "engine/core/cell_data_cache.h"
#include "engine/core/cell_grid.h"
#include "engine/core/deferred_release_list.h"
#include "engine/core/entity.h"
#include "engine/core/mesh_streaming_queue.h"
#include "engine/rhi/private/texture_streamer.h"

namespace vexa::core {
class World;
}

namespace vexa::app {

class WorldStreamingSubsystem {
 public:
  static constexpr std::uint32_t kLoadsPerTick = 4;
  static constexpr std::uint8_t kReleaseKindCellEntity = 2;
  static constexpr std::uint32_t kReleaseValueCellEntity = 20;

  WorldStreamingSubsystem();
  ~WorldStreamingSubsystem();
  WorldStreamingSubsystem(const WorldStreamingSubsystem&) = delete;
  WorldStreamingSubsystem& operator=(const WorldStreamingSubsystem&) = delete;

  // Configures and enables streaming, restarting the grid, the release list and
  // the mesh queue. A cell size below 0.0001 becomes 0.0001 and a non-finite one
  // 100; the ring is clamped to [0, CellGrid::kMaxRing] (a clamp above logs).
  // Loaded cells and their entities stay.
  void Enable(const std::string& cellDirectory, float cellSize, std::int32_t ring);
  bool IsEnabled() const { return enabled_; }
  // Does nothing while disabled or when the viewer is not finite.
  void Tick(core::World& world, const glm::vec3& viewer);
  // `<cellDir>/cell_<x>_<z>.json`.
  std::string CellPath(std::int32_t x, std::int32_t z) const;
  // One mesh and one texture request per visible mesh entity.
  void GatherStreamingRequests(core::World& world, const glm::vec3& viewer);

  const std::string& CellDirectory() const { return cellDir_; }
  std::uint32_t LoadsPerTick() const { return loadsPerTick_; }
  CellGrid& Grid() { return grid_; }
  const CellGrid& Grid() const { return grid_; }
  DeferredReleaseList& Releases() { return releases_; }
  CellDataCache& Cache() { return cache_; }
  CellBuildQueue& BuildQueue() { return *buildQueue_; }
  rhi::TextureStreamer& GetTextureStreamer() { return textureStreamer_; }
  MeshStreamingQueue& MeshQueue() { return meshQueue_; }
  const MeshStreamingQueue& MeshQueue() const { return meshQueue_; }
  // Entities each handled cell's load created; null when the cell has no entry.
  const std::vector<EntityID>* CellEntities(std::int32_t x, std::int32_t z) const;
  std::size_t HandledCellCount() const { return cellEntities_.size(); }
  std::uint64_t DestroyedEntities() const { return destroyedEntities_; }
  std::uint64_t ReleasedTickets() const { return releasedTickets_; }
  std::uint64_t NextTicket() const { return nextTicket_; }

 private:
  void LoadCell(core::World& world, std::int32_t x, std::int32_t z);
  void UnloadCell(core::World& world, std::int32_t x, std::int32_t z);

  bool enabled_ = false;
  std::string cellDir_;
  std::uint32_t loadsPerTick_ = kLoadsPerTick;
  CellGrid grid_;
  DeferredReleaseList releases_;
  CellDataCache cache_;
  std::unique_ptr<CellBuildQueue> buildQueue_;
  rhi::TextureStreamer textureStreamer_;
  MeshStreamingQueue meshQueue_;
  std::unordered_map<std::uint64_t, std::vector<EntityID>> cellEntities_;
  std::uint64_t nextTicket_ = 1;
  std::uint64_t destroyedEntities_ = 0;
  std::uint64_t releasedTickets_ = 0;
};

}  // namespace vexa::app
