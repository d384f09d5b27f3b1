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

bool World::IsInSubtree(EntityID root, EntityID candidate) const {
  // Two equivalent questions, walked in lock step: is `root` among
  // `candidate`'s ancestors, and is `candidate` in `root`'s subtree? The walk
  // that ends first answers, so a link costs the smaller of the two (a chain
  // attached leaf first or root first stays linear to load).
  EntityID up = candidate;
  std::uint32_t upSteps = 0;
  std::vector<EntityID> down(GetChildren(root).begin(), GetChildren(root).end());
  for (;;) {
    if (!down.empty()) {
      const EntityID id = down.back();
      down.pop_back();
      if (IsAlive(id)) {
        if (id == candidate) return true;
        const std::vector<EntityID>& below = GetChildren(id);
        down.insert(down.end(), below.begin(), below.end());
      }
    } else {
      return false;  // the whole subtree was seen
    }
    if (!HasComponent<vexa::Parent>(up)) return false;  // reached a root above candidate
    up = GetComponent<vexa::Parent>(up).Entity();
    if (up == root) return true;
    // A parent link that is stale or loops (never made by SetParent) ends the
    // upward walk; the subtree walk alone then answers.
    if (!IsAlive(up) || ++upSteps > liveCount_) {
      while (!down.empty()) {
        const EntityID id = down.back();
        down.pop_back();
        if (!IsAlive(id)) continue;
        if (id == candidate) return true;
        const std::vector<EntityID>& below = GetChildren(id);
        down.insert(down.end(), below.begin(), below.end());
      }
      return false;
    }
  }
}

bool World::LinkParent(EntityID child, EntityID parent) {
  if (!IsAlive(child)) {
    Log(LogLevel::Warning, "Core", "World::SetParent: child {} is not alive", child);
    return false;
  }
  if (!IsAlive(parent) || parent == child) {
    Log(LogLevel::Warning, "Core", "World::SetParent: invalid parent {} for entity {}", parent, child);
    return false;
  }
  // A parent below the child would close a cycle.
  if (IsInSubtree(child, parent)) {
    Log(LogLevel::Warning, "Core", "World::SetParent: entity {} is a descendant of {}; link refused", parent, child);
    return false;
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
  return true;
}

void World::SetParent(EntityID child, EntityID parent) {
  if (LinkParent(child, parent)) MarkSubtreeDirty(child);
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
