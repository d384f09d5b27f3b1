#pragma once
// The "TransformSystem" world system (phase 0, order 0): for every entity that
// carries vexa::Transform, vexa::WorldMatrix and the vexa::TransformDirty tag,
// writes WorldMatrix = parent's WorldMatrix * Transform::ToMatrix() (or the
// local matrix alone for a root), then removes the tag. Tags are set by
// World::SetParent / World::MarkSubtreeDirty. The engine registers it once,
// right after creating the World.

namespace vexa::core {
class World;

namespace transform_system {
void Register(World& world);
// The tick; the step length is not used.
void Update(World& world, double stepSeconds);
}  // namespace transform_system

}  // namespace vexa::core
