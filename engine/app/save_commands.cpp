/*
 * Turns the console save commands into calls on a SaveSystem. Each registered lambda keeps a
 * pointer to the save system and a copy of the world getter. The getter is called every time a
 * command runs, so save and load act on whatever world exists then. Replies are returned as
 * strings, and only the first argument is used as the slot.
 */
#include "engine/app/save_commands.h"

#include <utility>

#include "engine/core/console_system.h"
#include "engine/core/save_system.h"
#include "engine/core/telemetry.h"
#include "engine/core/world.h"

namespace vexa::app {

std::string RunSaveCommand(gameplay::SaveSystem& saves, core::World* world, const std::vector<std::string>& args) {
  if (world == nullptr) return "no ECS world";
  if (args.empty()) return "usage: save <slot>";
  const std::string& slot = args[0];
  // Extra arguments after the slot are ignored.
  if (!saves.Save(*world, slot)) return "save failed: " + slot;
  // Recorded only after a successful save.
  core::TrackSaveCommit("named", slot);
  // The count is read after the save, e.g. "saved 'a' (42 entities)".
  return "saved '" + slot + "' (" + std::to_string(world->LiveCount()) + " entities)";
}

std::string RunLoadCommand(gameplay::SaveSystem& saves, core::World* world, const std::vector<std::string>& args) {
  if (world == nullptr) return "no ECS world";
  if (args.empty()) return "usage: load <slot>";
  const std::string& slot = args[0];
  // The world's count is reported after the load replaced it.
  if (!saves.Load(*world, slot)) return "load failed (no such save?): " + slot;
  return "loaded '" + slot + "' (" + std::to_string(world->LiveCount()) + " entities)";
}

std::string RunListSavesCommand(const gameplay::SaveSystem& saves) {
  const std::vector<gameplay::SaveSlotInfo> list = saves.ListSaves();
  if (list.empty()) return "no saves";
  // Names are joined with single spaces in ListSaves order: "save slots: a b".
  std::string reply = "save slots:";
  for (const gameplay::SaveSlotInfo& info : list) {
    reply += ' ';
    reply += info.name;
  }
  return reply;
}

std::string RunDeleteSaveCommand(gameplay::SaveSystem& saves, const std::vector<std::string>& args) {
  if (args.empty()) return "usage: savedel <slot>";
  const std::string& slot = args[0];
  if (!saves.DeleteSave(slot)) return "no such save: " + slot;
  return "deleted '" + slot + "'";
}

void RegisterSaveCommands(core::ConsoleSystem& console, WorldGetter world) {
  RegisterSaveCommands(console, std::move(world), gameplay::SaveSystem::Get());
}

void RegisterSaveCommands(core::ConsoleSystem& console, WorldGetter world, gameplay::SaveSystem& saves) {
  // Only the address is captured, so `saves` must outlive the console's commands.
  gameplay::SaveSystem* system = &saves;
  // An empty getter makes every save and load reply "no ECS world" instead of being called.
  auto currentWorld = [world](void) -> core::World* { return world ? world() : nullptr; };
  console.RegisterCommand("save", "Save the current world to a slot. Usage: save <slot>",
                          [system, currentWorld](const std::vector<std::string>& args) {
                            return RunSaveCommand(*system, currentWorld(), args);
                          });
  console.RegisterCommand("load", "Load a save slot, replacing the current world. Usage: load <slot>",
                          [system, currentWorld](const std::vector<std::string>& args) {
                            return RunLoadCommand(*system, currentWorld(), args);
                          });
  console.RegisterCommand("saves", "List save slots.",
                          [system](const std::vector<std::string>&) { return RunListSavesCommand(*system); });
  console.RegisterCommand("savedel", "Delete a save slot. Usage: savedel <slot>",
                          [system](const std::vector<std::string>& args) { return RunDeleteSaveCommand(*system, args); });
  // This engine has no screen manager yet, so there is no save/load screen to
  // open; the reply says so rather than pretending to open one.
  console.RegisterCommand("screen.saveload", "Open the save/load screen. Usage: screen.saveload [save|load]",
                          [](const std::vector<std::string>&) {
                            return std::string("no screen manager (render-test/headless?)");
                          });
}

}  // namespace vexa::app
