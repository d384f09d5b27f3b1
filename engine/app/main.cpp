// The vexa executable: registers the compiled-in game modules, then runs the
// role the command line selects.

#include "engine/app/process_entry.h"
#include "game/register_all_games.h"

int main(int argc, char** argv) {
  vexa::game::RegisterAllGames();
  return vexa::app::RunProcess(argc, argv);
}
