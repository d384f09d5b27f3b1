/*
 * Drives world streaming once per frame. Each Tick asks the cell grid which cells to load or
 * unload and serves up to loadsPerTick_ of them. It then pumps the build queue, the deferred
 * release list, the mesh queue and the texture streamer. A load reads a scene file into the World
 * and records in cellEntities_ the entities that appeared; an unload destroys those still alive,
 * adding one deferred release record for each. Enable must run before Tick does anything.
 */
#include "engine/core/world_streaming_subsystem.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <glm/geometric.hpp>

#include "engine/core/components.h"
#include "engine/core/log.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/world.h"

namespace vexa::app {

using vexa::core::Log;
using vexa::core::LogLevel;

namespace {

constexpr std::uint32_t kMaxTextureMip = 10;
constexpr std::uint32_t kTextureMipOffset = 2;

// The builder of every tick: built data is the request's own bytes.
CellBuildResult PassThroughBuilder(const CellBuildRequest& request) {
  return CellBuildResult{{}, request.bytes, false, true, {}};
}

bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// The build queue is given the address of cache_, which is declared before buildQueue_, so the
// cache exists first and outlives the queue.
WorldStreamingSubsystem::WorldStreamingSubsystem() : buildQueue_(std::make_unique<CellBuildQueue>(&cache_)) {}

WorldStreamingSubsystem::~WorldStreamingSubsystem() = default;

void WorldStreamingSubsystem::Enable(const std::string& cellDirectory, float cellSize, std::int32_t ring) {
  cellDir_ = cellDirectory;
  float size = cellSize;
  if (!std::isfinite(size)) {
    size = CellGrid::kDefaultCellSize;
  } else if (size < CellGrid::kMinCellSize) {
    size = CellGrid::kMinCellSize;
  }
  std::int32_t clampedRing = ring < 0 ? 0 : ring;
  if (clampedRing > CellGrid::kMaxRing) {
    Log(LogLevel::Warning, "App", "WorldStreamingSubsystem::Enable: ring {} clamped to {}", ring, CellGrid::kMaxRing);
    clampedRing = CellGrid::kMaxRing;
  }
  grid_.cellSize = size;
  grid_.ring = clampedRing;
  // cellEntities_ is not cleared here, so a cell loaded before a re-Enable keeps its entry, and a
  // new load request for it returns early in LoadCell.
  grid_.Clear();
  releases_.Reset();
  meshQueue_.Reset();
  enabled_ = true;
  Log(LogLevel::Info, "App", "World streaming enabled: cellDir='{}' cellSize={} ring={}", cellDirectory, cellSize,
      ring);
}

void WorldStreamingSubsystem::Tick(core::World& world, const glm::vec3& viewer) {
  if (!enabled_) return;
  // A broken camera must not pick cells from garbage coordinates.
  if (!IsFinite(viewer)) return;

  grid_.UpdateWanted(viewer);
  // The served requests are copied out before TakeRequests is called with the same limit, so the
  // loop never reads the grid's list after it changes; with 6 queued and a limit of 4, the first 4
  // are handled this tick.
  const std::size_t served = std::min<std::size_t>(grid_.Requests().size(), loadsPerTick_);
  const std::vector<CellRequest> batch(grid_.Requests().begin(),
                                       grid_.Requests().begin() + static_cast<std::ptrdiff_t>(served));
  grid_.TakeRequests(loadsPerTick_);
  for (const CellRequest& request : batch) {
    if (request.load) {
      LoadCell(world, request.x, request.z);
    } else {
      UnloadCell(world, request.x, request.z);
    }
  }

  buildQueue_->ProcessPending(PassThroughBuilder, loadsPerTick_);

  releases_.Advance();
  releasedTickets_ += releases_.TakeReady().size();

  GatherStreamingRequests(world, viewer);
  meshQueue_.ProcessPending(loadsPerTick_);
  // The jobs run on; their counters are not needed here.
  textureStreamer_.PumpFrame(loadsPerTick_);
}

std::string WorldStreamingSubsystem::CellPath(std::int32_t x, std::int32_t z) const {
  // Coordinates print in decimal with their sign, e.g. cell (-2, 5) under 'World/Cells' is
  // 'World/Cells/cell_-2_5.json'.
  return cellDir_ + "/cell_" + std::to_string(x) + "_" + std::to_string(z) + ".json";
}

void WorldStreamingSubsystem::GatherStreamingRequests(core::World& world, const glm::vec3& viewer) {
  world.Each<vexa::Transform, vexa::MeshComponent>(
      [&](EntityID, vexa::Transform& transform, vexa::MeshComponent& mesh) {
        if (!mesh.visible) return;
        const float d = glm::length(transform.position - viewer);
        // Priority is the negated distance, so a mesh 10 units away (-10) outranks one 50 away
        // (-50); the texture mip is the mesh level plus kTextureMipOffset, capped at
        // kMaxTextureMip, e.g. level 3 gives 5 and level 9 gives 10.
        const std::uint32_t level = meshQueue_.LevelForDistance(d);
        meshQueue_.Request(mesh.meshID, level, MeshLevelBytes(level), -d);
        textureStreamer_.Request(mesh.meshID, std::min(level + kTextureMipOffset, kMaxTextureMip), -d);
      });
}

const std::vector<EntityID>* WorldStreamingSubsystem::CellEntities(std::int32_t x, std::int32_t z) const {
  auto it = cellEntities_.find(CellKey(x, z));
  return it == cellEntities_.end() ? nullptr : &it->second;
}

void WorldStreamingSubsystem::LoadCell(core::World& world, std::int32_t x, std::int32_t z) {
  const std::uint64_t key = CellKey(x, z);
  // Any existing entry, even an empty one, marks the cell as handled, so it loads at most once
  // until UnloadCell erases the entry.
  if (cellEntities_.count(key) != 0) return;
  const std::string path = CellPath(x, z);

  std::error_code ec;
  // A missing file, or an error while checking for it, records an empty entry so later ticks stop
  // probing the disk for this cell.
  if (!std::filesystem::exists(path, ec)) {
    cellEntities_[key] = {};
    return;
  }

  buildQueue_->Enqueue(CellBuildRequest{path, {}, "CellStreamer v1", {}, 0}, [](const CellBuildResult&) {});

  const std::vector<core::EntitySlot> before = world.Slots();
  if (!core::SceneSerializer::LoadScene(world, path)) {
    cellEntities_[key] = {};
    return;
  }

  // Everything alive now that was not alive with the same generation before the
  // load belongs to the cell, including what anything run by the load created.
  std::vector<EntityID> created;
  const std::vector<core::EntitySlot>& after = world.Slots();
  for (std::uint32_t index = 0; index < after.size(); ++index) {
    if (after[index].alive == 0) continue;
    // Example: slot 7 alive with generation 3 both before and after already existed; if it now has
    // generation 4, or lies past the old slot count, it is new.
    const bool existed =
        index < before.size() && before[index].alive != 0 && before[index].generation == after[index].generation;
    if (!existed) created.push_back(MakeEntityID(index, after[index].generation));
  }
  Log(LogLevel::Info, "App", "Streamed in cell ({},{}) - {} entities", x, z, created.size());
  cellEntities_[key] = std::move(created);
}

void WorldStreamingSubsystem::UnloadCell(core::World& world, std::int32_t x, std::int32_t z) {
  auto it = cellEntities_.find(CellKey(x, z));
  if (it == cellEntities_.end()) return;
  for (const EntityID id : it->second) {
    // Entities destroyed elsewhere, or whose slot now holds another entity, stay untouched.
    if (!world.IsAlive(id)) continue;
    // The release record, with a fresh ticket, is added before the entity is destroyed.
    releases_.Add(DeferredRelease{nextTicket_++, kReleaseKindCellEntity, kReleaseValueCellEntity});
    ++destroyedEntities_;
    world.DestroyEntity(id);
  }
  Log(LogLevel::Info, "App", "Streamed out cell ({},{}) - {} entities", x, z, it->second.size());
  cellEntities_.erase(it);
}

}  // namespace vexa::app
