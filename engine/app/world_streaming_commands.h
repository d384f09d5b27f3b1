#pragma once
// The world-streaming console command `r.worldstream <cellDir> [cellSize=100] [ring=1]`.
//
//   RegisterWorldStreamingCommands(ConsoleSystem::Get(), [engine] { return engine->GetWorldStreaming(); });
//
// Without arguments it reports whether streaming is enabled; with a directory
// it enables streaming from the next frame (see WorldStreamingSubsystem::Enable).
// Numbers that do not parse keep their defaults. Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace vexa::core {
class ConsoleSystem;
}

namespace vexa::app {

class WorldStreamingSubsystem;

using WorldStreamingGetter = std::function<WorldStreamingSubsystem*()>;

void RegisterWorldStreamingCommands(core::ConsoleSystem& console, WorldStreamingGetter streaming);
std::string RunWorldStreamCommand(WorldStreamingSubsystem* streaming, const std::vector<std::string>& args);

}  // namespace vexa::app
