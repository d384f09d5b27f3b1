/*
 * Tests the world streaming subsystem against cell files written into a temporary directory. It
 * checks which cells a viewer position wants, in what order loads and unloads are served, and
 * which World entities each loaded cell owns. Each call to the Tick helper clears the captured log
 * and runs one streaming tick. It then parses the "Streamed in/out" lines into loads in service
 * order, unloads as a set, and a per-load entity count. Tests also read the grid's requests and
 * states directly, along with the build queue, the cache, the mesh queue and the texture streamer.
 */
#include "engine/core/world_streaming_subsystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/components.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/world.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

using Cell = std::pair<int, int>;
using vexa::test::LogCapture;
using vexa::test::TempDir;

// Writes cell_<x>_<z>.json with `count` entities through the scene writer.
void WriteCell(const TempDir& dir, int x, int z, int count) {
  // Each entity gets only a Transform and sits 10 units further along x, so every cell's entities
  // stay within its 100-unit square.
  core::World scratch;
  for (int i = 0; i < count; ++i) {
    const EntityID e = scratch.CreateEntity();
    vexa::Transform t;
    t.position = {x * 100.0f + 10.0f * static_cast<float>(i), 0.0f, z * 100.0f};
    scratch.AddComponent(e, t);
  }
  // For x = -1, z = 0 this yields "cell_-1_0.json", the same name CellPath builds.
  const std::string path = (dir / ("cell_" + std::to_string(x) + "_" + std::to_string(z) + ".json")).string();
  ASSERT_TRUE(core::SceneSerializer::SaveScene(scratch, path));
}

struct TickResult {
  std::vector<Cell> loads;  // in service order
  std::set<Cell> unloads;   // order within a tick is not fixed
  std::vector<int> loadCounts;
};

class WorldStreamingTest : public ::testing::Test {
 protected:
  TickResult Tick(const glm::vec3& viewer) {
    // Cleared first so that only this tick's lines are parsed.
    log.Clear();
    streaming.Tick(world, viewer);
    // Groups: direction, x, z and count. "Streamed in cell (-1,0) - 2 entities" adds (-1,0) to
    // loads and 2 to loadCounts.
    static const std::regex line(R"(\[App\] Streamed (in|out) cell \((-?\d+),(-?\d+)\) - (\d+) entities)");
    TickResult result;
    for (const LogCapture::Line& l : log.Lines()) {
      std::smatch m;
      if (!std::regex_search(l.text, m, line)) continue;
      const Cell cell{std::stoi(m[2]), std::stoi(m[3])};
      if (m[1] == "in") {
        result.loads.push_back(cell);
        result.loadCounts.push_back(std::stoi(m[4]));
      } else {
        result.unloads.insert(cell);
      }
    }
    return result;
  }

  TempDir dir;
  LogCapture log;
  core::World world;
  WorldStreamingSubsystem streaming;
};

TEST_F(WorldStreamingTest, WalkAcrossAFiveByFiveGridLoadsNearestFirstAndUnloadsAfterLoads) {
  for (int x = -2; x <= 2; ++x) {
    for (int z = -2; z <= 2; ++z) WriteCell(dir, x, z, 2);
  }
  streaming.Enable(dir.str(), 100.0f, 1);
  EXPECT_TRUE(log.Contains("[App] World streaming enabled: cellDir='" + dir.str() + "' cellSize=100 ring=1"));

  // The viewer at (50,50) is in cell (0,0), and ring 1 wants the 3x3 block. In these runs four
  // requests are served per tick, so the nine loads span three ticks: (0,0) first, then the nearer
  // cells, with ties kept in the order the grid queued them.
  TickResult t = Tick({50, 0, 50});
  EXPECT_EQ(t.loads, (std::vector<Cell>{{0, 0}, {0, -1}, {-1, 0}, {1, 0}}));
  EXPECT_EQ(t.loadCounts, (std::vector<int>{2, 2, 2, 2}));
  EXPECT_TRUE(t.unloads.empty());
  t = Tick({50, 0, 50});
  EXPECT_EQ(t.loads, (std::vector<Cell>{{0, 1}, {-1, -1}, {1, -1}, {-1, 1}}));
  t = Tick({50, 0, 50});
  EXPECT_EQ(t.loads, (std::vector<Cell>{{1, 1}}));
  // Nine cells of two entities each make 18.
  EXPECT_EQ(world.LiveCount(), 18u);
  EXPECT_TRUE(Tick({50, 0, 50}).loads.empty());

  // One cell along +x: three loads, all served before any of the three unloads.
  t = Tick({150, 0, 50});
  EXPECT_EQ(t.loads, (std::vector<Cell>{{2, 0}, {2, -1}, {2, 1}}));
  ASSERT_EQ(t.unloads.size(), 1u);
  const std::set<Cell> leftColumn{{-1, -1}, {-1, 0}, {-1, 1}};
  EXPECT_EQ(leftColumn.count(*t.unloads.begin()), 1u);
  std::set<Cell> unloaded = t.unloads;
  t = Tick({150, 0, 50});
  EXPECT_TRUE(t.loads.empty());
  unloaded.insert(t.unloads.begin(), t.unloads.end());
  EXPECT_EQ(unloaded, leftColumn);
  EXPECT_EQ(world.LiveCount(), 18u);
  // The three cells of the left column, two entities each, were destroyed: 6 in total.
  EXPECT_EQ(streaming.DestroyedEntities(), 6u);

  // Up to the grid's corner: cells beyond it have no file, load silently and
  // still log their unload with 0 entities.
  t = Tick({250, 0, 250});
  EXPECT_EQ(t.loads, (std::vector<Cell>{{2, 2}, {1, 2}}));  // (3, *) have no file: no line
  EXPECT_EQ(streaming.Grid().Requests().size(), 10u);  // 14 queued, 4 served
  for (int i = 0; i < 3; ++i) Tick({250, 0, 250});
  EXPECT_TRUE(streaming.Grid().Requests().empty());
  // A cell with no file still counts as loaded and gets an empty entity list.
  ASSERT_NE(streaming.CellEntities(3, 3), nullptr);
  EXPECT_TRUE(streaming.CellEntities(3, 3)->empty());
  // Of the new cells, only (1,2) and (2,2) have files; (1,1) and (2,1) were already loaded. Four
  // cells of two entities make 8.
  EXPECT_EQ(world.LiveCount(), 8u);  // (1,1), (2,1), (1,2), (2,2)

  t = Tick({50, 0, 50});
  for (int i = 0; i < 4; ++i) {
    const TickResult more = Tick({50, 0, 50});
    t.unloads.insert(more.unloads.begin(), more.unloads.end());
  }
  // (3,3) was loaded without a file, yet its unload is still served and logged.
  EXPECT_EQ(t.unloads.count({3, 3}), 1u);
  EXPECT_EQ(world.LiveCount(), 18u);

  // Every loaded cell's entities, and nothing else, are in the world.
  std::size_t owned = 0;
  for (int x = -1; x <= 1; ++x) {
    for (int z = -1; z <= 1; ++z) {
      ASSERT_NE(streaming.CellEntities(x, z), nullptr) << x << "," << z;
      for (EntityID id : *streaming.CellEntities(x, z)) EXPECT_TRUE(world.IsAlive(id));
      owned += streaming.CellEntities(x, z)->size();
    }
  }
  EXPECT_EQ(owned, world.LiveCount());
}

TEST_F(WorldStreamingTest, FreshEnableQueuesNineLoadsByDistanceFromTheViewer) {
  streaming.Enable(dir.str(), 100.0f, 1);
  streaming.Grid().UpdateWanted({50, 0, 50});
  const auto& requests = streaming.Grid().Requests();
  ASSERT_EQ(requests.size(), 9u);
  const std::vector<std::pair<Cell, float>> expected = {
      {{0, 0}, 0.0f},       {{0, -1}, 10000.0f}, {{-1, 0}, 10000.0f}, {{1, 0}, 10000.0f},  {{0, 1}, 10000.0f},
      {{-1, -1}, 20000.0f}, {{1, -1}, 20000.0f}, {{-1, 1}, 20000.0f}, {{1, 1}, 20000.0f}};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(Cell(requests[i].x, requests[i].z), expected[i].first) << i;
    EXPECT_EQ(requests[i].priority, expected[i].second) << i;
    EXPECT_TRUE(requests[i].load);
  }
}

TEST_F(WorldStreamingTest, CellOfTheViewerUsesFloorAndRingZeroWantsOneCell) {
  streaming.Enable(dir.str(), 100.0f, 0);
  // Floor, not truncation: -0.5 / 100 falls in cell -1, whereas truncation toward zero would give
  // cell 0.
  streaming.Grid().UpdateWanted({-0.5f, 0, 0});
  ASSERT_EQ(streaming.Grid().Requests().size(), 1u);
  EXPECT_EQ(streaming.Grid().Requests()[0].x, -1);
  EXPECT_EQ(streaming.Grid().Requests()[0].z, 0);
  EXPECT_EQ(streaming.CellPath(-1, 0), dir.str() + "/cell_-1_0.json");

  WriteCell(dir, -1, 0, 3);
  Tick({-0.5f, 0, 0});
  EXPECT_EQ(world.LiveCount(), 3u);
}

TEST_F(WorldStreamingTest, ConfigurationIsClampedToSaneValues) {
  struct Case {
    float size;
    int ring;
    float expectedSize;
    int expectedRing;
  };
  // Sizes at or below zero become 0.0001, non-finite sizes fall back to 100, negative rings become
  // 0, and rings above kMaxRing are clamped.
  const Case cases[] = {{0.0f, -2, 0.0001f, 0},
                        {-5.0f, 2, 0.0001f, 2},
                        {std::numeric_limits<float>::quiet_NaN(), 1, 100.0f, 1},
                        {std::numeric_limits<float>::infinity(), 1, 100.0f, 1},
                        {50.0f, 100000, 50.0f, CellGrid::kMaxRing}};
  for (const Case& c : cases) {
    streaming.Enable("cells", c.size, c.ring);
    EXPECT_EQ(streaming.Grid().cellSize, c.expectedSize);
    EXPECT_EQ(streaming.Grid().ring, c.expectedRing);
  }
  EXPECT_TRUE(log.Contains("ring 100000 clamped to 64"));
  EXPECT_TRUE(log.Contains("cellSize=0 ring=-2"));  // the values the caller passed
}

TEST_F(WorldStreamingTest, NonFiniteViewerSkipsTheTickAndHugeCoordinatesStayInRange) {
  streaming.Enable(dir.str(), 100.0f, 1);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const glm::vec3 v : {glm::vec3(nan, 0, 0), glm::vec3(0, 0, inf), glm::vec3(0, nan, 0)}) {
    streaming.Tick(world, v);
    // A NaN or infinite coordinate on any axis stops the tick before it records any cell state.
    EXPECT_TRUE(streaming.Grid().States().empty());
  }

  std::int32_t cx = 0;
  std::int32_t cz = 0;
  // 3e38 / 100 is far beyond int32, so the index saturates one short of each limit. Ring 1 then
  // spans max-2 to max on x, which the loop below checks.
  streaming.Grid().ViewerCell({3e38f, 0, -3e38f}, cx, cz);
  EXPECT_EQ(cx, std::numeric_limits<std::int32_t>::max() - 1);
  EXPECT_EQ(cz, std::numeric_limits<std::int32_t>::min() + 1);
  streaming.Tick(world, {3e38f, 0, -3e38f});
  for (const CellRequest& r : streaming.Grid().Requests()) {
    EXPECT_GE(r.x, std::numeric_limits<std::int32_t>::max() - 2);
    EXPECT_LE(r.z, std::numeric_limits<std::int32_t>::min() + 2);
  }

  // Enormous cells: squared distances beyond the float range still order.
  streaming.Enable(dir.str(), 3e38f, 2);
  // With cells 3e38 wide, squared distances overflow float, yet every one of the 25 priorities
  // must stay finite.
  streaming.Grid().UpdateWanted({3e38f, 0, 0});
  ASSERT_EQ(streaming.Grid().Requests().size(), 25u);
  for (const CellRequest& r : streaming.Grid().Requests()) EXPECT_TRUE(std::isfinite(r.priority));
}

TEST_F(WorldStreamingTest, UnloadSkipsEntitiesThatDiedOrWhoseSlotWasReused) {
  WriteCell(dir, 0, 0, 3);
  streaming.Enable(dir.str(), 100.0f, 0);
  Tick({50, 0, 50});
  const std::vector<EntityID> cell = *streaming.CellEntities(0, 0);
  ASSERT_EQ(cell.size(), 3u);
  // Only cell[2] is still alive and still in its original slot when the unload comes.
  world.DestroyEntity(cell[0]);
  world.DestroyEntity(cell[1]);
  const EntityID reused = world.CreateEntity();  // takes cell[1]'s slot
  ASSERT_EQ(EntityIndex(reused), EntityIndex(cell[1]));
  const EntityID outsider = world.CreateEntity();

  // Cell 10 is far from (0,0), so with ring 0 the old cell is unloaded.
  const TickResult t = Tick({1050, 0, 50});
  EXPECT_EQ(t.unloads, (std::set<Cell>{{0, 0}}));
  EXPECT_TRUE(log.Contains("Streamed out cell (0,0) - 3 entities"));  // skipped ids still counted
  EXPECT_TRUE(world.IsAlive(reused));
  EXPECT_TRUE(world.IsAlive(outsider));
  EXPECT_FALSE(world.IsAlive(cell[2]));
  // The reused slot and the outsider survive, and only cell[2] is destroyed.
  EXPECT_EQ(streaming.DestroyedEntities(), 1u);
  EXPECT_EQ(streaming.CellEntities(0, 0), nullptr);

  // The release record matures in the second tick after the unload.
  EXPECT_EQ(streaming.ReleasedTickets(), 0u);
  Tick({1050, 0, 50});
  EXPECT_EQ(streaming.ReleasedTickets(), 0u);
  Tick({1050, 0, 50});
  EXPECT_EQ(streaming.ReleasedTickets(), 1u);
  EXPECT_EQ(streaming.NextTicket(), 2u);
}

TEST_F(WorldStreamingTest, CellThatComesBackBeforeItsUnloadIsNotReadAgain) {
  for (int x = -1; x <= 2; ++x) {
    for (int z = -1; z <= 1; ++z) WriteCell(dir, x, z, 1);
  }
  streaming.Enable(dir.str(), 100.0f, 1);
  for (int i = 0; i < 3; ++i) Tick({50, 0, 50});
  ASSERT_EQ(world.LiveCount(), 9u);

  TickResult t = Tick({150, 0, 50});  // three loads, then one of three unloads
  EXPECT_EQ(t.loads.size(), 3u);
  ASSERT_EQ(t.unloads.size(), 1u);
  const Cell gone = *t.unloads.begin();
  std::vector<std::pair<Cell, std::vector<EntityID>>> kept;
  for (int z = -1; z <= 1; ++z) {
    if (Cell(-1, z) != gone) kept.emplace_back(Cell(-1, z), *streaming.CellEntities(-1, z));
  }

  // Back before the other two unloads are served: only the unloaded cell is read again.
  t = Tick({50, 0, 50});
  // The two left-column cells whose unloads were still queued keep the Loaded state and the same
  // entity ids.
  EXPECT_EQ(t.loads, std::vector<Cell>{gone});
  for (const auto& [cell, ids] : kept) {
    EXPECT_EQ(streaming.Grid().StateOf(cell.first, cell.second), CellGrid::Loaded);
    EXPECT_EQ(*streaming.CellEntities(cell.first, cell.second), ids);
  }
  for (int i = 0; i < 2; ++i) Tick({50, 0, 50});
  EXPECT_TRUE(streaming.Grid().Requests().empty());
  EXPECT_EQ(world.LiveCount(), 9u);

  // Enabling again restarts the grid but keeps cells and their entities.
  streaming.Enable(dir.str(), 100.0f, 1);
  // Cells already marked Loaded are not requested again after the grid restarts.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Tick({50, 0, 50}).loads.empty());
  EXPECT_EQ(world.LiveCount(), 9u);
  EXPECT_EQ(streaming.Grid().StateOf(0, 0), CellGrid::Loaded);
}

TEST_F(WorldStreamingTest, FileAddedAfterItsCellWasHandledWaitsForAnUnload) {
  streaming.Enable(dir.str(), 100.0f, 0);
  Tick({50, 0, 50});
  ASSERT_NE(streaming.CellEntities(0, 0), nullptr);
  WriteCell(dir, 0, 0, 2);
  Tick({50, 0, 50});
  // The cell was already handled with no file, so the file written later is ignored while the cell
  // stays loaded.
  EXPECT_EQ(world.LiveCount(), 0u);

  TickResult t = Tick({150, 0, 50});  // (1,0) loads, (0,0) unloads
  EXPECT_EQ(t.unloads, (std::set<Cell>{{0, 0}}));
  EXPECT_TRUE(log.Contains("Streamed out cell (0,0) - 0 entities"));
  t = Tick({50, 0, 50});
  // The unload cleared the cell, so coming back reads the new file and creates its 2 entities.
  EXPECT_EQ(t.loads, (std::vector<Cell>{{0, 0}}));
  EXPECT_EQ(world.LiveCount(), 2u);
}

TEST_F(WorldStreamingTest, CellLoadsGoThroughTheBuildQueueAndItsCache) {
  for (int x = -1; x <= 1; ++x) WriteCell(dir, x, 0, 1);
  streaming.Enable(dir.str(), 100.0f, 1);
  Tick({50, 0, 50});
  Tick({50, 0, 50});
  Tick({50, 0, 50});
  // Three cells with files were loaded: one load was built, two were served from the cache, and
  // the cache holds a single entry.
  EXPECT_EQ(streaming.BuildQueue().Built(), 1u);
  EXPECT_EQ(streaming.BuildQueue().ServedFromCache(), 2u);
  EXPECT_EQ(streaming.BuildQueue().Succeeded(), 3u);
  EXPECT_EQ(streaming.Cache().EntryCount(), 1u);
}

TEST_F(WorldStreamingTest, VisibleMeshesRequestLevelsAndMipsByDistance) {
  struct Placed {
    std::uint32_t mesh;
    glm::vec3 position;
    bool visible;
  };
  // Mesh 1 sits at the viewer, mesh 2 sits 100 units up, and mesh 3 is near but hidden.
  const Placed placed[] = {{1, {0, 0, 0}, true}, {2, {0, 100, 0}, true}, {3, {5, 0, 0}, false}};
  for (const Placed& p : placed) {
    const EntityID e = world.CreateEntity();
    vexa::Transform t;
    t.position = p.position;
    world.AddComponent(e, t);
    vexa::MeshComponent m;
    m.meshID = p.mesh;
    m.visible = p.visible;
    world.AddComponent(e, m);
  }
  streaming.Enable(dir.str(), 100.0f, 0);
  streaming.GatherStreamingRequests(world, {0, 0, 0});

  const MeshStreamingQueue& meshes = streaming.MeshQueue();
  ASSERT_NE(meshes.FindEntry(1, 0), nullptr);
  // Level 0 of mesh 1 asks for 1048576 bytes; level 2 of mesh 2 asks for 262144.
  EXPECT_EQ(meshes.FindEntry(1, 0)->bytes, 1048576u);
  ASSERT_NE(meshes.FindEntry(2, 2), nullptr);  // 100 units up: all three coordinates count
  EXPECT_EQ(meshes.FindEntry(2, 2)->bytes, 262144u);
  EXPECT_EQ(meshes.EntryCount(), 2u);  // the hidden mesh asks for nothing
  ASSERT_EQ(meshes.PendingRequests().size(), 2u);
  EXPECT_EQ(meshes.PendingRequests()[0].meshId, 1u);  // the nearest first

  rhi::TextureStreamer& textures = streaming.GetTextureStreamer();
  ASSERT_NE(textures.FindPending(1), nullptr);
  // Texture requests are looked up by mesh id: distance 0 gives mip 2 and distance 100 gives mip
  // 4.
  EXPECT_EQ(textures.FindPending(1)->mip, 2u);
  EXPECT_EQ(textures.FindPending(2)->mip, 4u);
  EXPECT_EQ(textures.FindPending(3), nullptr);

  // Far away everything is level 3 with mip 5; nearer repeats merge to finer mips.
  streaming.GatherStreamingRequests(world, {0, 0, 1000});
  EXPECT_NE(meshes.FindEntry(1, 3), nullptr);
  // From 1000 away texture 1 would get mip 5, but the pending mip 2 is kept.
  EXPECT_EQ(textures.FindPending(1)->mip, 2u);

  // A tick makes at most four pairs resident.
  for (std::uint32_t i = 10; i < 20; ++i) {
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, vexa::Transform{});
    vexa::MeshComponent m;
    m.meshID = i;
    world.AddComponent(e, m);
  }
  const std::size_t pendingBefore = meshes.PendingRequests().size();
  streaming.Tick(world, {0, 0, 0});
  EXPECT_EQ(meshes.NextSequence(), 5u);
  // The 10 new meshes add 10 pending requests, and the 4 pairs made resident remove 4.
  EXPECT_EQ(meshes.PendingRequests().size(), pendingBefore + 10 - 4);
}

}  // namespace
}  // namespace vexa::app
