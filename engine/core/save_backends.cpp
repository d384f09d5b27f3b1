/*
 * Supplies the engine's scene-document backends as lambdas that capture nothing, so each call
 * works only on the world and the slot path it is handed.
 */
#include "engine/core/save_backends.h"

#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/world.h"

namespace vexa::gameplay {

SaveBackend MakeEngineSaveBackend() {
  return [](core::World& world, const std::string& path) { return core::SceneSerializer::SaveScene(world, path); };
}

SaveBackend MakeEngineLoadBackend() {
  return [](core::World& world, const std::string& path) {
    nlohmann::json document;
    if (!core::SceneSerializer::ReadJsonFile(path, document)) return false;
    if (!document.is_object() || !document.contains("entities") || !document["entities"].is_array()) {
      core::Log(core::LogLevel::Error, "Gameplay", "EngineLoadBackend: '{}' is not a scene document; world unchanged",
                path);
      return false;
    }
    // Live ids are collected from the slot table before anything is destroyed, so no destruction
    // runs while the table is walked; the IsAlive check skips an id that is no longer alive by the
    // time its turn comes.
    std::vector<EntityID> live;
    live.reserve(world.LiveCount());
    const auto& slots = world.Slots();
    for (std::uint32_t index = 0; index < slots.size(); ++index) {
      if (slots[index].alive != 0) live.push_back(MakeEntityID(index, slots[index].generation));
    }
    for (const EntityID id : live) {
      if (world.IsAlive(id)) world.DestroyEntity(id);
    }
    return core::SceneSerializer::LoadScene(world, path);
  };
}

}  // namespace vexa::gameplay
