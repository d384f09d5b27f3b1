/*
 * Tests the r.worldstream console command, which is registered with a provider lambda that returns
 * the streaming subsystem, and RunWorldStreamCommand, which receives the parsed arguments. With no
 * arguments the command only reports whether streaming is enabled. With a cell directory it
 * enables streaming, parses an optional cell size and ring, and resets the subsystem's per-cell
 * bookkeeping.
 */
#include "engine/app/world_streaming_commands.h"

#include <gtest/gtest.h>

#include "engine/core/console_system.h"
#include "engine/core/world_streaming_subsystem.h"

namespace vexa::app {
namespace {

TEST(WorldStreamCommand, ReportsThenEnablesWithParsedOrDefaultNumbers) {
  WorldStreamingSubsystem streaming;
  core::ConsoleSystem console;
  RegisterWorldStreamingCommands(console, [&streaming] { return &streaming; });
  EXPECT_EQ(console.FindCommand("r.worldstream")->help,
            "World-partition cell streaming: r.worldstream <cellDir> [cellSize=100] [ring=1].");
  EXPECT_EQ(console.Execute("r.worldstream"),
            "r.worldstream disabled (usage: r.worldstream <cellDir> [cellSize] [ring])");

  struct Case {
    const char* line;
    float cellSize;
    std::int32_t ring;
  };
  // Sizes at or below zero clamp to 0.0001 and negative rings to 0; unparseable, non-finite or
  // out-of-range numbers fall back to the defaults 100 and 1, and rings above the cap become
  // CellGrid::kMaxRing.
  const Case cases[] = {{"r.worldstream World/Cells", 100.0f, 1},
                        {"r.worldstream World/Cells 64 2", 64.0f, 2},
                        {"r.worldstream World/Cells 0 -2", 0.0001f, 0},
                        {"r.worldstream World/Cells -5 3", 0.0001f, 3},
                        {"r.worldstream World/Cells big many", 100.0f, 1},
                        {"r.worldstream World/Cells nan 1", 100.0f, 1},
                        {"r.worldstream World/Cells 1e99 99999999999", 100.0f, 1},
                        {"r.worldstream World/Cells 50 1000", 50.0f, CellGrid::kMaxRing}};
  for (const Case& c : cases) {
    EXPECT_EQ(console.Execute(c.line), "r.worldstream enabled: World/Cells") << c.line;
    EXPECT_EQ(streaming.Grid().cellSize, c.cellSize) << c.line;
    EXPECT_EQ(streaming.Grid().ring, c.ring) << c.line;
    EXPECT_EQ(streaming.CellDirectory(), "World/Cells");
  }
  EXPECT_TRUE(streaming.IsEnabled());
  EXPECT_EQ(console.Execute("r.worldstream"),
            "r.worldstream enabled (usage: r.worldstream <cellDir> [cellSize] [ring])");
}

TEST(WorldStreamCommand, ResetsTheBookkeepingButNotTheLoadLimit) {
  WorldStreamingSubsystem streaming;
  // Fills every piece of state the command resets, so the test can see each one cleared.
  streaming.Grid().UpdateWanted({0, 0, 0});
  streaming.MeshQueue().Request(1, 0, 1, 0.0f);
  streaming.Releases().delayTicks = 9;
  streaming.Releases().Add(DeferredRelease{1, 2, 20});
  ASSERT_FALSE(streaming.Grid().Requests().empty());

  EXPECT_EQ(RunWorldStreamCommand(&streaming, {"cells", "10", "0"}), "r.worldstream enabled: cells");
  EXPECT_TRUE(streaming.Grid().Requests().empty());
  EXPECT_TRUE(streaming.Grid().States().empty());
  // The release delay set to 9 above returns to 3, while the loads-per-tick limit is left at 4.
  EXPECT_EQ(streaming.Releases().delayTicks, 3u);
  EXPECT_EQ(streaming.Releases().PendingCount(), 0u);
  EXPECT_EQ(streaming.MeshQueue().EntryCount(), 0u);
  EXPECT_EQ(streaming.LoadsPerTick(), 4u);
  // A null subsystem yields a message instead of a status line.
  EXPECT_EQ(RunWorldStreamCommand(nullptr, {}), "no world streaming subsystem");
}

}  // namespace
}  // namespace vexa::app
