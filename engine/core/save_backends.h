#pragma once
// The engine's save and load backends: a slot file is a scene document.
//
//   SaveSystem::Get().SetBackends(MakeEngineSaveBackend(), MakeEngineLoadBackend());
//
// The save backend writes the world with SceneSerializer::SaveScene. The load
// backend first reads and checks the slot's document (an object with an
// "entities" array), and only then destroys every live entity and loads the
// document, so a missing or corrupt slot leaves the world as it was.

#include "engine/core/save_system.h"

namespace vexa::gameplay {

SaveBackend MakeEngineSaveBackend();
SaveBackend MakeEngineLoadBackend();

}  // namespace vexa::gameplay
