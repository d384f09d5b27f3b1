#pragma once
// The entity-component store.
//
// One `vexa::core::World` holds every entity of the game. Entities are handles
// (`vexa::EntityID`); their components live in archetypes (archetype.h), one per
// distinct set of component types. Typical use:
//
//   World world;
//   EntityID e = world.CreateEntity();
//   world.AddComponent(e, vexa::Transform{});
//   world.Each<vexa::Transform, vexa::MeshComponent>(
//       [](EntityID id, vexa::Transform& t, vexa::MeshComponent& m) { ... });
//   world.AddSystem({"MySystem", SystemPhase::Update, 10, tick});
//   world.RunSystems(1.0 / 60.0);   // once per fixed step
//
// References returned by AddComponent/GetComponent stay valid only until the
// next structural change (a component added or removed, an entity destroyed).
// Structural changes are never made while walking archetypes (inside Each or a
// hand-written walk): collect handles during the walk and apply them after it.
// The World is owned by the engine and used on the main thread only; only
// `TypeId` may be called from other threads.

#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/archetype.h"
#include "engine/core/entity.h"
#include "engine/core/type_id.h"

namespace vexa::core {

class World;

namespace detail {
// The generation a slot gets when it is handed out again. 0 belongs to the
// null entity, so the count skips it when it wraps.
constexpr std::uint32_t NextGeneration(std::uint32_t generation) noexcept {
  return generation == 0xFFFFFFFFu ? 1u : generation + 1u;
}
}  // namespace detail

struct EntitySlot {
  std::uint32_t generation = 0;  // advanced each time the slot is handed out; never 0 once used
  std::uint8_t alive = 0;
};

struct EntityLocation {
  Archetype* archetype = nullptr;  // null while the entity has no components
  std::uint32_t row = 0;
};

enum class SystemPhase : std::uint8_t { PreUpdate = 0, Update = 1, PostUpdate = 2 };

// A world system: run once per fixed step, ordered by (phase, order), ties in
// registration order.
struct SystemDescriptor {
  std::string name;
  SystemPhase phase = SystemPhase::Update;
  std::int32_t order = 0;  // lower runs earlier inside a phase
  std::function<void(World&, double)> tick;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  World(World&&) = delete;
  World& operator=(World&&) = delete;

  // --- Entities -------------------------------------------------------------
  // A new live entity without components. Freed indices are reused last freed
  // first, with the next generation.
  EntityID CreateEntity();
  // Destroys a live entity; a dead, stale or null handle is ignored.
  void DestroyEntity(EntityID entity);
  bool IsAlive(EntityID entity) const noexcept {
    const std::uint32_t index = EntityIndex(entity);
    return index < slots_.size() && slots_[index].alive != 0 &&
           slots_[index].generation == EntityGeneration(entity);
  }
  // Grows the location table to cover `index`.
  void EnsureLocation(std::uint32_t index);
  // The archetype of exactly this set of component types, created when missing.
  // The pointer stays valid for the World's life.
  Archetype* FindOrCreateArchetype(std::vector<ComponentInfo> signature);

  // --- Components -----------------------------------------------------------
  // Stores `value` as the entity's T and returns the stored copy. A T already
  // present is overwritten in place. Adding to a dead entity logs an error and
  // stores nothing (the returned reference is a scratch copy).
  template <typename T>
  T& AddComponent(EntityID entity, const T& value);
  template <typename T>
  T& AddComponent(EntityID entity) {
    return AddComponent<T>(entity, T{});
  }
  // Whether `entity` is alive and has a T; any handle may be passed.
  template <typename T>
  bool HasComponent(EntityID entity) const noexcept {
    return HasComponentId(entity, TypeId<T>());
  }
  // The entity's T. Precondition: HasComponent<T> is true, or the entity came
  // from a row of an archetype whose signature holds T. Only the index is used.
  template <typename T>
  T& GetComponent(EntityID entity) noexcept;
  template <typename T>
  const T& GetComponent(EntityID entity) const noexcept;
  // Removes the entity's T when it has one; otherwise nothing happens.
  template <typename T>
  void RemoveComponent(EntityID entity) {
    RemoveComponentId(entity, TypeId<T>());
  }
  // Calls fn(EntityID, T1&, T2&, ...) for every entity that has all of Ts,
  // archetypes in creation order, rows in row order.
  template <typename... Ts, typename F>
  void Each(F&& fn);

  // Type-erased forms behind the templates (also for code that only knows ids).
  // AddComponentBytes copies info.size bytes from `value` and returns the stored
  // element, or null for a dead entity.
  void* AddComponentBytes(EntityID entity, const ComponentInfo& info, const void* value);
  bool HasComponentId(EntityID entity, std::uint32_t typeId) const noexcept {
    const std::uint32_t index = EntityIndex(entity);
    if (!IsAlive(entity) || index >= locations_.size()) return false;
    const Archetype* archetype = locations_[index].archetype;
    return archetype != nullptr && archetype->FindColumn(typeId) >= 0;
  }
  void RemoveComponentId(EntityID entity, std::uint32_t typeId);

  // --- Systems --------------------------------------------------------------
  // Appends a system; it runs from the next RunSystems on, in its sorted place.
  // A descriptor without a tick is refused with an error line.
  void AddSystem(SystemDescriptor descriptor);
  // Runs every system once in (phase, order) sequence; sorts first only when a
  // system was added since the last run.
  void RunSystems(double stepSeconds);
  // Stable sort by (phase, order).
  void SortSystems();
  const std::vector<SystemDescriptor>& Systems() const noexcept { return systems_; }

  // --- Hierarchy ------------------------------------------------------------
  // Makes `parent` the parent of `child` and marks the child's subtree dirty.
  // Refused with a warning when the child is not alive, or the parent is not
  // alive, is the child itself or lies below the child (the hierarchy stays a
  // forest).
  void SetParent(EntityID child, EntityID parent);
  // SetParent without the dirty marking, for callers that link many entities
  // and mark once (a scene load); true when the link was made.
  bool LinkParent(EntityID child, EntityID parent);
  // Whether `candidate` lies strictly below `root`.
  bool IsInSubtree(EntityID root, EntityID candidate) const;
  // Tags `entity` and everything below it with vexa::TransformDirty; dead and
  // stale ids are ignored together with everything below them.
  void MarkSubtreeDirty(EntityID entity);
  // The children recorded under `parent`'s slot index (the generation is not
  // compared), in attach order; may hold stale ids. Empty when there are none.
  const std::vector<EntityID>& GetChildren(EntityID parent) const;

  // --- Read access for queries and statistics -------------------------------
  std::uint32_t LiveCount() const noexcept { return liveCount_; }
  const std::vector<EntitySlot>& Slots() const noexcept { return slots_; }
  const std::vector<EntityLocation>& Locations() const noexcept { return locations_; }
  // In creation order; an archetype's position is its archetype index.
  const std::vector<std::unique_ptr<Archetype>>& Archetypes() const noexcept { return archetypes_; }

  // FNV-1a over each whole 32-bit type id of a sorted signature.
  static std::uint64_t HashSignature(const std::vector<ComponentInfo>& sortedSignature) noexcept;

 private:
  Archetype* AddEdge(Archetype* from, const ComponentInfo& info);
  Archetype* RemoveEdge(Archetype* from, std::uint32_t typeId);
  // Moves the entity's row from its archetype to `to` (null: no components),
  // copying every component the two signatures share.
  void Relocate(EntityID entity, Archetype* to);
  void DetachRow(std::uint32_t index);

  std::vector<EntitySlot> slots_;
  std::vector<std::uint32_t> freeIndices_;  // a stack: last freed, first reused
  std::uint32_t liveCount_ = 0;
  std::vector<EntityLocation> locations_;
  std::vector<std::unique_ptr<Archetype>> archetypes_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> archetypeIndex_;  // signature hash -> archetype index
  std::vector<Archetype*> rootEdges_;  // archetype of a single type id, by type id
  std::vector<SystemDescriptor> systems_;
  bool systemsSorted_ = false;
  std::unordered_map<std::uint32_t, std::vector<EntityID>> children_;  // parent slot index -> children
};

// --- Template definitions ----------------------------------------------------

template <typename T>
T& World::AddComponent(EntityID entity, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>, "components are moved bytewise");
  const ComponentInfo info{TypeId<T>(), sizeof(T), alignof(T)};
  if (void* stored = AddComponentBytes(entity, info, &value)) return *static_cast<T*>(stored);
  // Dead entity: hand back a scratch copy so the caller's write lands nowhere.
  alignas(T) static unsigned char scratch[sizeof(T)];
  std::memcpy(scratch, &value, sizeof(T));
  return *reinterpret_cast<T*>(scratch);
}

template <typename T>
T& World::GetComponent(EntityID entity) noexcept {
  const EntityLocation& location = locations_[EntityIndex(entity)];
  const std::int32_t column = location.archetype->FindColumn(TypeId<T>());
  assert(column >= 0 && "GetComponent without the component");
  return *reinterpret_cast<T*>(location.archetype->Element(static_cast<std::size_t>(column), location.row));
}

template <typename T>
const T& World::GetComponent(EntityID entity) const noexcept {
  return const_cast<World*>(this)->GetComponent<T>(entity);
}

namespace detail {
template <typename... Ts, typename F, std::size_t... I>
inline void EachRows(Archetype& archetype, const std::int32_t* columns, F& fn, std::index_sequence<I...>) {
  std::uint8_t* bases[] = {archetype.columns[static_cast<std::size_t>(columns[I])].data()...};
  const EntityID* ids = archetype.entities.data();
  // Callbacks make no structural changes, so the row count is fixed here.
  const std::size_t rows = archetype.entities.size();
  for (std::size_t row = 0; row < rows; ++row) {
    fn(ids[row], reinterpret_cast<Ts*>(bases[I])[row]...);
  }
}
}  // namespace detail

template <typename... Ts, typename F>
void World::Each(F&& fn) {
  static_assert(sizeof...(Ts) > 0, "Each needs at least one component type");
  const std::uint32_t ids[] = {TypeId<Ts>()...};
  std::int32_t columns[sizeof...(Ts)];
  for (const std::unique_ptr<Archetype>& owned : archetypes_) {
    Archetype& archetype = *owned;
    bool qualifies = true;
    for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
      columns[i] = archetype.FindColumn(ids[i]);
      if (columns[i] < 0) {
        qualifies = false;
        break;
      }
    }
    if (!qualifies || archetype.entities.empty()) continue;
    detail::EachRows<Ts...>(archetype, columns, fn, std::index_sequence_for<Ts...>{});
  }
}

}  // namespace vexa::core
