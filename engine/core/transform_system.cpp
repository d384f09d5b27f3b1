#include "engine/core/transform_system.h"

#include <vector>

#include "engine/core/components.h"
#include "engine/core/world.h"

namespace vexa::core::transform_system {

void Register(World& world) {
  world.AddSystem(SystemDescriptor{"TransformSystem", SystemPhase::PreUpdate, 0, &Update});
}

void Update(World& world, double /*stepSeconds*/) {
  const std::uint32_t transformId = TypeId<vexa::Transform>();
  const std::uint32_t matrixId = TypeId<vexa::WorldMatrix>();
  const std::uint32_t dirtyId = TypeId<vexa::TransformDirty>();

  std::vector<EntityID> dirty;
  for (const auto& archetype : world.Archetypes()) {
    if (archetype->Has(transformId) && archetype->Has(matrixId) && archetype->Has(dirtyId)) {
      dirty.insert(dirty.end(), archetype->entities.begin(), archetype->entities.end());
    }
  }

  // No ordering by depth: a child whose parent comes later in the list is
  // composed with the parent's previous world matrix.
  for (EntityID id : dirty) {
    if (!world.HasComponent<vexa::Transform>(id) || !world.HasComponent<vexa::WorldMatrix>(id)) continue;
    glm::mat4 matrix = world.GetComponent<vexa::Transform>(id).ToMatrix();
    if (world.HasComponent<vexa::Parent>(id)) {
      const EntityID parent = world.GetComponent<vexa::Parent>(id).Entity();
      if (EntityGeneration(parent) != 0 && world.HasComponent<vexa::WorldMatrix>(parent)) {
        matrix = world.GetComponent<vexa::WorldMatrix>(parent).matrix * matrix;
      }
    }
    world.GetComponent<vexa::WorldMatrix>(id).matrix = matrix;
  }

  // Tags go in a separate pass: removing them moves rows between archetypes.
  for (EntityID id : dirty) world.RemoveComponent<vexa::TransformDirty>(id);
}

}  // namespace vexa::core::transform_system
