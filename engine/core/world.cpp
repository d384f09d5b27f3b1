/*
 * Implements the World's entity bookkeeping and archetype moves. An entity is a slot index plus a
 * generation, and each live entity's location names its archetype and row. Adding or removing a
 * component follows a cached edge to the archetype of the new type set, which is found or created
 * by its sorted signature and hash. Relocate then copies the shared components across and removes
 * the old row. The process-wide TypeId counter is also defined here.
 */
#include "engine/core/world.h"

#include <algorithm>

#include "engine/core/log.h"

namespace vexa::core {

// Defined in exactly one translation unit, so every TypeIdOf instantiation draws from this
// counter, starting at 0.
std::atomic<std::uint32_t>& detail::TypeIdCounter() noexcept {
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

World::World() = default;
World::~World() = default;

// Example: a slot freed at generation 3 is handed out again with generation 4, so the old handle
// (index, 3) no longer passes IsAlive.
EntityID World::CreateEntity() {
  std::uint32_t index;
  if (!freeIndices_.empty()) {
    index = freeIndices_.back();
    freeIndices_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(EntitySlot{});
  }
  EntitySlot& slot = slots_[index];
  slot.generation = detail::NextGeneration(slot.generation);
  slot.alive = 1;
  ++liveCount_;
  // The location is reset so a reused index does not inherit the previous entity's archetype and
  // row.
  EnsureLocation(index);
  locations_[index] = EntityLocation{};
  return MakeEntityID(index, slot.generation);
}

void World::DetachRow(std::uint32_t index) {
  EntityLocation& location = locations_[index];
  if (location.archetype == nullptr) return;
  const EntityID moved = location.archetype->RemoveRow(location.row);
  // The returned entity, when not null, now occupies the freed row, so its recorded row is updated
  // to match.
  if (EntityGeneration(moved) != 0) locations_[EntityIndex(moved)].row = location.row;
  location = EntityLocation{};
}

void World::DestroyEntity(EntityID entity) {
  if (!IsAlive(entity)) return;  // stale or repeated destroys must not free a slot twice
  const std::uint32_t index = EntityIndex(entity);
  if (index < locations_.size()) DetachRow(index);
  // The empty check skips the map lookup when no parent links exist.
  if (!children_.empty()) children_.erase(index);
  slots_[index].alive = 0;
  freeIndices_.push_back(index);
  --liveCount_;
}

void World::EnsureLocation(std::uint32_t index) {
  if (index < locations_.size()) return;
  locations_.resize(static_cast<std::size_t>(index) + 1);
}

std::uint64_t World::HashSignature(const std::vector<ComponentInfo>& sortedSignature) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const ComponentInfo& info : sortedSignature) {
    h ^= static_cast<std::uint64_t>(info.typeId);
    h *= 0x100000001b3ull;
  }
  return h;
}

namespace {
bool SameTypes(const std::vector<ComponentInfo>& a, const std::vector<ComponentInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ComponentInfo& x, const ComponentInfo& y) { return x.typeId == y.typeId; });
}
}  // namespace

Archetype* World::FindOrCreateArchetype(std::vector<ComponentInfo> signature) {
  // Sorting makes {B, A} and {A, B} map to one archetype, and lets Relocate walk two signatures
  // side by side.
  std::sort(signature.begin(), signature.end(),
            [](const ComponentInfo& a, const ComponentInfo& b) { return a.typeId < b.typeId; });
  const std::uint64_t hash = HashSignature(signature);
  // The hash only narrows the search: two signatures that collide must still
  // get archetypes of their own.
  auto [first, last] = archetypeIndex_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    Archetype* candidate = archetypes_[it->second].get();
    if (SameTypes(candidate->signature, signature)) return candidate;
  }
  const auto index = static_cast<std::uint32_t>(archetypes_.size());
  // unique_ptr keeps each Archetype's address fixed as the vector grows, so the returned pointers
  // and cached edges stay valid.
  archetypes_.push_back(std::make_unique<Archetype>(std::move(signature)));
  archetypeIndex_.emplace(hash, index);
  return archetypes_.back().get();
}

namespace {
template <typename Map>
Archetype*& EdgeSlot(Map& edges, std::uint32_t typeId) {
  // Edge tables are indexed directly by type id and grown with nulls on demand; dense ids keep
  // them short.
  if (typeId >= edges.size()) edges.resize(static_cast<std::size_t>(typeId) + 1, nullptr);
  return edges[typeId];
}
}  // namespace

Archetype* World::AddEdge(Archetype* from, const ComponentInfo& info) {
  // A null `from` means the entity has no components yet, and rootEdges_ leads to the single-type
  // archetypes. Only the first add of a type from a given archetype builds the signature; later
  // adds reuse the cached edge.
  Archetype*& cached = EdgeSlot(from ? from->addEdges_ : rootEdges_, info.typeId);
  if (cached == nullptr) {
    std::vector<ComponentInfo> signature;
    if (from != nullptr) signature = from->signature;
    signature.push_back(info);
    cached = FindOrCreateArchetype(std::move(signature));
  }
  return cached;
}

Archetype* World::RemoveEdge(Archetype* from, std::uint32_t typeId) {
  // `from` is never null here, because RemoveComponentId calls this only after HasComponentId
  // found an archetype.
  Archetype*& cached = EdgeSlot(from->removeEdges_, typeId);
  if (cached == nullptr) {
    std::vector<ComponentInfo> signature;
    for (const ComponentInfo& info : from->signature) {
      if (info.typeId != typeId) signature.push_back(info);
    }
    // An empty set never gets an archetype; the edge stays null and the
    // entity simply leaves its archetype.
    if (!signature.empty()) cached = FindOrCreateArchetype(std::move(signature));
  }
  return cached;
}

void World::Relocate(EntityID entity, Archetype* to) {
  const std::uint32_t index = EntityIndex(entity);
  EntityLocation& location = locations_[index];
  Archetype* from = location.archetype;
  // A null destination means no components are left, so the entity simply leaves its row.
  if (to == nullptr) {
    DetachRow(index);
    return;
  }
  // Every destination element is written below: copied when both signatures
  // hold the type, zeroed otherwise.
  const std::uint32_t newRow = to->AddRowUninitialized(entity);
  // s indexes `from`'s signature. Example: moving from {1, 4} to {1, 3, 4} copies types 1 and 4
  // and zeroes type 3.
  std::size_t s = 0;
  for (std::size_t d = 0; d < to->signature.size(); ++d) {
    const std::uint32_t type = to->signature[d].typeId;
    // Both signatures are sorted by type id: walk them together.
    while (from != nullptr && s < from->signature.size() && from->signature[s].typeId < type) ++s;
    if (from != nullptr && s < from->signature.size() && from->signature[s].typeId == type) {
      detail::CopyElement(to->Element(d, newRow), from->Element(s, location.row), to->signature[d].size);
    } else {
      detail::ZeroElement(to->Element(d, newRow), to->signature[d].size);
    }
  }
  // The old row is removed only after the copy, since removing it first could overwrite the source
  // row with another entity's data.
  if (from != nullptr) {
    const EntityID moved = from->RemoveRow(location.row);
    if (EntityGeneration(moved) != 0) locations_[EntityIndex(moved)].row = location.row;
  }
  location = EntityLocation{to, newRow};
}

void* World::AddComponentBytes(EntityID entity, const ComponentInfo& info, const void* value) {
  if (!IsAlive(entity)) {
    Log(LogLevel::Error, "ECS", "World::AddComponent: entity {} is not alive (type id {})", entity, info.typeId);
    return nullptr;
  }
  const std::uint32_t index = EntityIndex(entity);
  EnsureLocation(index);
  Archetype* current = locations_[index].archetype;
  // An existing column means the value is overwritten in place without moving the entity.
  std::int32_t column = current ? current->FindColumn(info.typeId) : -1;
  if (column < 0) {
    Archetype* target = AddEdge(current, info);
    Relocate(entity, target);
    column = target->FindColumn(info.typeId);
  }
  // The location is read again because Relocate may have changed the archetype and row.
  const EntityLocation& location = locations_[index];
  void* stored = location.archetype->Element(static_cast<std::size_t>(column), location.row);
  detail::CopyElement(static_cast<std::uint8_t*>(stored), static_cast<const std::uint8_t*>(value), info.size);
  return stored;
}

void World::RemoveComponentId(EntityID entity, std::uint32_t typeId) {
  // A dead entity or a missing type is a no-op; this check also guarantees RemoveEdge a non-null
  // archetype.
  if (!HasComponentId(entity, typeId)) return;
  const std::uint32_t index = EntityIndex(entity);
  Relocate(entity, RemoveEdge(locations_[index].archetype, typeId));
}

}  // namespace vexa::core
