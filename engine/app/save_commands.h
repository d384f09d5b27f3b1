#pragma once
// The save-slot console commands: save, load, saves, savedel and screen.saveload.
//
//   RegisterSaveCommands(ConsoleSystem::Get(), [engine] { return engine->GetWorld(); });
//
// `save` and `load` need the world the getter returns at the time the command
// runs (null: "no ECS world"); `saves` and `savedel` work without one. Each
// command only calls the save system, which logs its own reasons; the reply
// text is the only result. Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace vexa::core {
class ConsoleSystem;
class World;
}  // namespace vexa::core

namespace vexa::gameplay {
class SaveSystem;
}

namespace vexa::app {

using WorldGetter = std::function<core::World*()>;

// `saves` defaults to the process-wide save system.
void RegisterSaveCommands(core::ConsoleSystem& console, WorldGetter world);
void RegisterSaveCommands(core::ConsoleSystem& console, WorldGetter world, gameplay::SaveSystem& saves);

// The command bodies, for callers that hold the services themselves.
std::string RunSaveCommand(gameplay::SaveSystem& saves, core::World* world, const std::vector<std::string>& args);
std::string RunLoadCommand(gameplay::SaveSystem& saves, core::World* world, const std::vector<std::string>& args);
std::string RunListSavesCommand(const gameplay::SaveSystem& saves);
std::string RunDeleteSaveCommand(gameplay::SaveSystem& saves, const std::vector<std::string>& args);

}  // namespace vexa::app
