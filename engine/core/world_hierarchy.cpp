#include <algorithm>

#include "engine/core/components.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace vexa::core {

namespace {
const std::vector<EntityID>& EmptyChildren() {
  static const std::vector<EntityID> empty;
  return empty;
}
}  // namespace

const std::vector<EntityID>& World::GetChildren(EntityID parent) const {
  auto it = children_.find(EntityIndex(parent));
  return it == children_.end() ? EmptyChildren() : it->second;
}

void World::SetParent(EntityID child, EntityID parent) {
  if (!IsAlive(child)) {
    Log(LogLevel::Warning, "Core", "World::SetParent: child {} is not alive", child);
    return;
  }
  if (!IsAlive(parent) || parent == child) {
    Log(LogLevel::Warning, "Core", "World::SetParent: invalid parent {} for entity {}", parent, child);
    return;
  }
  // A parent below the child would close a cycle; search the child's subtree
  // (the same links MarkSubtreeDirty follows) with an explicit stack so deep
  // chains cannot overflow the call stack.
  std::vector<EntityID> pending(GetChildren(child).begin(), GetChildren(child).end());
  while (!pending.empty()) {
    const EntityID id = pending.back();
    pending.pop_back();
    if (!IsAlive(id)) continue;
    if (id == parent) {
      Log(LogLevel::Warning, "Core", "World::SetParent: entity {} is a descendant of {}; link refused", parent, child);
      return;
    }
    const std::vector<EntityID>& below = GetChildren(id);
    pending.insert(pending.end(), below.begin(), below.end());
  }

  if (HasComponent<vexa::Parent>(child)) {
    vexa::Parent& link = GetComponent<vexa::Parent>(child);
    const EntityID oldParent = link.Entity();
    if (EntityGeneration(oldParent) != 0) {
      auto it = children_.find(EntityIndex(oldParent));
      if (it != children_.end()) {
        std::vector<EntityID>& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), child), list.end());
      }
    }
    link = vexa::Parent::Of(parent);
  } else {
    AddComponent(child, vexa::Parent::Of(parent));
  }
  children_[EntityIndex(parent)].push_back(child);
  MarkSubtreeDirty(child);
}

void World::MarkSubtreeDirty(EntityID entity) {
  // Pre-order, depth first, like a recursive walk, but on an explicit stack:
  // children are pushed in reverse so the first child is visited first.
  std::vector<EntityID> pending{entity};
  while (!pending.empty()) {
    const EntityID id = pending.back();
    pending.pop_back();
    if (!IsAlive(id)) continue;  // nor anything below it
    if (!HasComponent<vexa::TransformDirty>(id)) AddComponent(id, vexa::TransformDirty{});
    const std::vector<EntityID>& below = GetChildren(id);
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

}  // namespace vexa::core
