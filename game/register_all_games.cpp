#include "game/register_all_games.h"

namespace vexa::game {

void RegisterAllGames() {
  // No game module is compiled in yet; each sample game adds its
  // GameModuleRegistry::Register call here when it lands.
}

}  // namespace vexa::game
