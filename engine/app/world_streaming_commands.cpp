/*
 * Backs the r.worldstream command. It parses the optional cell size and ring, replaces unparsable
 * or out-of-range values with defaults or clamps, and then enables the subsystem. The registered
 * lambda calls the getter each time the command runs.
 */
#include "engine/app/world_streaming_commands.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/core/console_system.h"
#include "engine/core/world_streaming_subsystem.h"

namespace vexa::app {

std::string RunWorldStreamCommand(WorldStreamingSubsystem* streaming, const std::vector<std::string>& args) {
  if (streaming == nullptr) return "no world streaming subsystem";
  if (args.empty()) {
    return std::string("r.worldstream ") + (streaming->IsEnabled() ? "enabled" : "disabled") +
           " (usage: r.worldstream <cellDir> [cellSize] [ring])";
  }
  float cellSize = CellGrid::kDefaultCellSize;
  std::int32_t ring = 1;
  if (args.size() >= 2) {
    try {
      // std::stof reads a leading number, so "12abc" gives 12; "abc" or "1e50" throw and fall back
      // to the default.
      cellSize = std::stof(args[1]);
    } catch (const std::exception&) {
      cellSize = CellGrid::kDefaultCellSize;
    }
  }
  if (args.size() >= 3) {
    try {
      ring = std::stoi(args[2]);
    } catch (const std::exception&) {
      ring = 1;
    }
  }
  // Clamped here so the enable line shows what takes effect.
  if (!std::isfinite(cellSize)) cellSize = CellGrid::kDefaultCellSize;
  if (cellSize < CellGrid::kMinCellSize) cellSize = CellGrid::kMinCellSize;
  // A ring of -3 becomes 0.
  if (ring < 0) ring = 0;
  // Only args[0] is echoed, not the clamped size or ring.
  streaming->Enable(args[0], cellSize, ring);
  return "r.worldstream enabled: " + args[0];
}

void RegisterWorldStreamingCommands(core::ConsoleSystem& console, WorldStreamingGetter streaming) {
  console.RegisterCommand(
      "r.worldstream", "World-partition cell streaming: r.worldstream <cellDir> [cellSize=100] [ring=1].",
      [streaming = std::move(streaming)](const std::vector<std::string>& args) {
        return RunWorldStreamCommand(streaming ? streaming() : nullptr, args);
      });
}

}  // namespace vexa::app
