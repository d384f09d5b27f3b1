#include "engine/core/scene_serializer.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "engine/core/components.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/vfs.h"
#include "engine/core/world.h"

namespace vexa::core::SceneSerializer {

using nlohmann::json;

namespace {

// A file id ("id" / "parent"): an unsigned 32-bit integer.
bool ReadFileId(const json& value, std::uint32_t& out) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(u);
    return true;
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i < 0 || i > 0xFFFFFFFFll) return false;
    out = static_cast<std::uint32_t>(i);
    return true;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!(d > -1.0 && d < 4294967296.0)) return false;
    out = static_cast<std::uint32_t>(d);
    return true;
  }
  return false;
}

// Creates the entities of one "entities" array and links parents once they
// all exist (a child may name a parent that comes later). Malformed entries
// are skipped with an error line naming the file; entries without "Transform"
// are skipped silently. Returns the number created; `first` gets the first.
std::size_t LoadEntities(World& world, const json& entities, std::string_view path, EntityID* first) {
  std::unordered_map<std::uint32_t, EntityID> byFileId;
  struct PendingLink {
    EntityID child;
    std::uint32_t parentId;
  };
  std::vector<PendingLink> links;
  std::size_t count = 0;
  std::size_t position = 0;

  for (const json& element : entities) {
    const std::size_t index = position++;
    std::uint32_t fileId = 0;
    std::uint32_t parentId = 0;
    bool hasId = false;
    bool hasParent = false;
    // Entries without "Transform" are skipped silently below; only entries
    // that would become entities need well-formed ids.
    if (element.is_object() && element.contains("Transform")) {
      if (auto it = element.find("id"); it != element.end()) {
        if (!ReadFileId(*it, fileId)) {
          Log(LogLevel::Error, "Core", "Skipped entity {} in '{}': \"id\" is not an unsigned 32-bit number", index, path);
          continue;
        }
        hasId = true;
      }
      if (auto it = element.find("parent"); it != element.end()) {
        if (!ReadFileId(*it, parentId)) {
          Log(LogLevel::Error, "Core", "Skipped entity {} in '{}': \"parent\" is not an unsigned 32-bit number", index, path);
          continue;
        }
        hasParent = true;
      }
    }
    std::string error;
    const EntityID entity = detail::DeserializeEntity(world, element, &error);
    if (entity == kNullEntity) {
      if (!error.empty()) Log(LogLevel::Error, "Core", "Skipped entity {} in '{}': {}", index, path, error);
      continue;
    }
    if (first && count == 0) *first = entity;
    ++count;
    if (hasId) byFileId[fileId] = entity;  // a repeated id maps to the later entity
    if (hasParent) links.push_back({entity, parentId});
  }

  // Every entity of a linked subtree is itself a linked child of this load, so
  // marking the linked children once marks what SetParent would have, without
  // walking each subtree again per link.
  std::vector<EntityID> linked;
  for (const PendingLink& link : links) {
    auto it = byFileId.find(link.parentId);
    if (it == byFileId.end() || it->second == link.child) continue;
    // Refuses (and logs) links that would close a cycle.
    if (world.LinkParent(link.child, it->second)) linked.push_back(link.child);
  }
  for (EntityID child : linked) {
    if (!world.HasComponent<vexa::TransformDirty>(child)) world.AddComponent(child, vexa::TransformDirty{});
  }
  return count;
}

}  // namespace

bool ReadJsonFile(std::string_view path, json& out) {
  std::optional<std::vector<std::uint8_t>> bytes = VFS::Get().ReadFile(path);
  if (!bytes) return false;
  try {
    json parsed = json::parse(bytes->begin(), bytes->end(), nullptr, true, false);
    out = std::move(parsed);
    return true;
  } catch (const json::exception& e) {
    Log(LogLevel::Error, "Core", "Failed to parse JSON '{}': {}", path, e.what());
    return false;
  }
}

bool SaveScene(World& world, std::string_view path) {
  json document{{"version", 2}, {"entities", json::array()}};
  json& entities = document["entities"];
  const std::uint32_t transformId = TypeId<Transform>();
  const std::uint32_t nonSerializedId = TypeId<NonSerialized>();
  for (const auto& archetype : world.Archetypes()) {
    if (!archetype->Has(transformId) || archetype->Has(nonSerializedId)) continue;
    for (EntityID entity : archetype->entities) entities.push_back(SerializeEntity(world, entity));
  }
  const std::size_t count = entities.size();
  // Invalid UTF-8 in names and paths is replaced rather than thrown on.
  const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);

  // A failed write (full disk) leaves the old file as it was.
  const std::string target(path);
  switch (pal::WriteFileAtomically(target, text)) {
    case pal::AtomicWriteResult::Ok: break;
    case pal::AtomicWriteResult::OpenFailed:
      Log(LogLevel::Error, "Core", "Failed to open file for writing: {}", target);
      return false;
    case pal::AtomicWriteResult::WriteFailed:
      Log(LogLevel::Error, "Core", "SceneSerializer::SaveScene: failed to write '{}'", target);
      return false;
    case pal::AtomicWriteResult::ReplaceFailed:
      Log(LogLevel::Error, "Core", "SceneSerializer::SaveScene: cannot replace '{}': {}", target,
          std::strerror(errno));
      return false;
  }
  Log(LogLevel::Info, "Core", "Scene saved to '{}' ({} entities)", target, count);
  return true;
}

bool LoadScene(World& world, std::string_view path) {
  json document;
  if (!ReadJsonFile(path, document)) {
    Log(LogLevel::Error, "Core", "Failed to open scene file: {}", path);
    return false;
  }
  auto it = document.is_object() ? document.find("entities") : document.end();
  if (!document.is_object() || it == document.end() || !it->is_array()) {
    Log(LogLevel::Error, "Core", "Scene file has no entities array");
    return false;
  }
  const std::size_t count = LoadEntities(world, *it, path, nullptr);
  Log(LogLevel::Info, "Core", "Scene loaded from '{}' ({} entities)", path, count);
  return true;
}

EntityID InstantiatePrefab(World& world, std::string_view path) {
  json document;
  if (!ReadJsonFile(path, document)) {
    Log(LogLevel::Error, "Core", "InstantiatePrefab: cannot open '{}'", path);
    return kNullEntity;
  }
  EntityID root = kNullEntity;
  const json* entities = nullptr;
  if (document.is_object()) {
    auto it = document.find("entities");
    if (it != document.end() && it->is_array() && !it->empty()) entities = &*it;
  }
  if (entities != nullptr) {
    LoadEntities(world, *entities, path, &root);
  } else {
    const json* single = &document;
    if (document.is_object()) {
      auto it = document.find("entity");
      if (it != document.end()) single = &*it;
    }
    std::string error;
    root = detail::DeserializeEntity(world, *single, &error);
    if (!error.empty()) Log(LogLevel::Error, "Core", "InstantiatePrefab: '{}': {}", path, error);
  }
  if (root == kNullEntity) {
    Log(LogLevel::Error, "Core", "InstantiatePrefab: '{}' has no valid entity", path);
    return kNullEntity;
  }
  Prefab prefab;
  CopyFixedString(prefab.path, sizeof(prefab.path), path);
  world.AddComponent(root, prefab);  // overwrites a Prefab the entity object named
  return root;
}

}  // namespace vexa::core::SceneSerializer
