#pragma once
// The engine's entity and statistics console commands: stat.fps,
// stat.entities, create_entity, destroy_entity and list_entities. Each handler
// keeps a pointer to the engine and reads its world and frame counters when it
// runs, so registering before the world exists is fine. Main thread only.

namespace vexa::core { class ConsoleSystem; }

namespace vexa::app {

class Engine;

void RegisterEngineCommands(vexa::core::ConsoleSystem& console, Engine& engine);

}  // namespace vexa::app
