/*
 * Stores ECS systems and runs them each step in phase order, then by order within a phase;
 * AddSystem only marks the list unsorted, and RunSystems sorts it before its next pass.
 */
#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/world.h"

namespace vexa::core {

void World::AddSystem(SystemDescriptor descriptor) {
  if (!descriptor.tick) {
    Log(LogLevel::Error, "ECS", "World::AddSystem: system '{}' has no tick", descriptor.name);
    return;
  }
  systems_.push_back(std::move(descriptor));
  systemsSorted_ = false;
}

void World::SortSystems() {
  // The stable sort keeps insertion order for equal phase and order, e.g. two PreUpdate systems
  // with order 0 run in the order they were added.
  std::stable_sort(systems_.begin(), systems_.end(), [](const SystemDescriptor& a, const SystemDescriptor& b) {
    if (a.phase != b.phase) return static_cast<std::uint8_t>(a.phase) < static_cast<std::uint8_t>(b.phase);
    return a.order < b.order;
  });
}

void World::RunSystems(double stepSeconds) {
  if (!systemsSorted_) {
    SortSystems();
    systemsSorted_ = true;
  }
  for (SystemDescriptor& system : systems_) system.tick(*this, stepSeconds);
}

}  // namespace vexa::core
