#pragma once
// Scene and prefab files (JSON, version 2).
//
//   SaveScene(world, "Scenes/Main.json");      // every entity with a Transform
//   LoadScene(world, "Scenes/Main.json");      // adds to what the world holds
//   EntityID root = InstantiatePrefab(world, "Prefabs/Door.json");
//
// Files are read through the virtual file system (overlay, paks, loose files)
// and written to the local file system. One entity object is written by
// SerializeEntity and read by DeserializeEntity; every other user (save games,
// world streaming, scripts, games) stores entities only through these.
// Main thread only. Nothing here throws; failures are logged ("Core") and
// returned. Only the light nlohmann forward header is included here.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/entity.h"

namespace vexa::core {
class World;

// Lets code outside the engine keep components of its own in entity objects.
struct SceneComponentHook {
  std::string name;
  std::string key;
  std::function<bool(World&, EntityID)> has;  // asked before serialize
  std::function<void(World&, EntityID)> add;
  std::function<void(World&, EntityID)> remove;
  std::function<void(World&, EntityID)> reset;
  std::function<void(World&, EntityID, nlohmann::json&)> serialize;          // adds members to the entity object
  std::function<void(World&, EntityID, const nlohmann::json&)> deserialize;  // after the built-in components
};

namespace SceneSerializer {

// Reads `path` through the VFS and parses it. False when the file is missing
// (not logged) or does not parse (logged); `out` is unchanged then.
bool ReadJsonFile(std::string_view path, nlohmann::json& out);

// Writes every entity that has a Transform and no NonSerialized tag. The file
// is written to "<path>.tmp" and renamed over `path`, so a failed write leaves
// the old file in place.
bool SaveScene(World& world, std::string_view path);
// Adds the file's entities (and their parent links) to the world.
bool LoadScene(World& world, std::string_view path);
// Adds the prefab's entities; returns the root (with a vexa::Prefab naming
// `path`) or the null entity.
EntityID InstantiatePrefab(World& world, std::string_view path);

// One entity as an object. Meant for live entities with a Transform; one
// without a Transform is written without it (and logged), so it loads as nothing.
nlohmann::json SerializeEntity(const World& world, EntityID entity);
// A new entity from one object, or the null entity when the object has no
// "Transform" or a member is malformed (nothing is left behind then).
EntityID DeserializeEntity(World& world, const nlohmann::json& entry);

// Process-wide, registration order; empty unless someone appends.
std::vector<SceneComponentHook>& CustomHooks();

namespace detail {
// DeserializeEntity without its own log line: a malformed entry sets `error`
// (when given) to the reason and returns the null entity; an entry without
// "Transform" returns the null entity and leaves `error` empty.
EntityID DeserializeEntity(World& world, const nlohmann::json& entry, std::string* error);
}  // namespace detail

}  // namespace SceneSerializer
}  // namespace vexa::core
