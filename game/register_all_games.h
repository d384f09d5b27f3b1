#pragma once
// Registers every game module compiled into the executable with the
// GameModuleRegistry. Runs first in main, before the command line is read.

namespace vexa::game {

void RegisterAllGames();

}  // namespace vexa::game
