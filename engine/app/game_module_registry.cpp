/*
 * Maps a module name to its factory for the whole process. Register overwrites any factory of the
 * same name and logs it; Create builds a new module from the stored factory on each call.
 */
#include "engine/app/game_module_registry.h"

#include "engine/core/fnv1a.h"
#include "engine/core/log.h"

namespace vexa::app {

std::size_t GameModuleRegistry::NameHash::operator()(const std::string& s) const noexcept {
  return static_cast<std::size_t>(core::Fnv1a(s));
}

GameModuleRegistry& GameModuleRegistry::Instance() {
  static GameModuleRegistry instance;
  return instance;
}

void GameModuleRegistry::Register(const std::string& name, GameModuleFactory factory) {
  factories_[name] = std::move(factory);
  vexa::core::Log(vexa::core::LogLevel::Info, "App", "Game module registered: {}", name);
}

std::unique_ptr<GameModule> GameModuleRegistry::Create(const std::string& name) const {
  const auto it = factories_.find(name);
  // An empty factory would throw bad_function_call; treat it as unregistered.
  if (it == factories_.end() || !it->second) return nullptr;
  // Each call invokes the factory again, so two calls yield two separate modules.
  return it->second();
}

}  // namespace vexa::app
