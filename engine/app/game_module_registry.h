#pragma once
// The process-wide table from a game-module name to the factory that creates it.
//
// The process entry fills it (vexa::game::RegisterAllGames) before anything
// else runs; Engine::OpenProject looks a project's module up by its exact,
// case-sensitive name. There is no removal and no enumeration. Registration
// happens before other threads exist; lookups only read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/app/game_module.h"

namespace vexa::app {

using GameModuleFactory = std::function<std::unique_ptr<GameModule>()>;

class GameModuleRegistry {
 public:
  static GameModuleRegistry& Instance();

  // Stores the factory, replacing one registered earlier under the same name.
  void Register(const std::string& name, GameModuleFactory factory);
  // The module made by the factory of that name; null when none is registered,
  // the factory is empty or it returns nothing.
  std::unique_ptr<GameModule> Create(const std::string& name) const;

 private:
  // Module names hash with the engine's shared 64-bit FNV-1a.
  struct NameHash {
    std::size_t operator()(const std::string& s) const noexcept;
  };
  std::unordered_map<std::string, GameModuleFactory, NameHash> factories_;
};

}  // namespace vexa::app
