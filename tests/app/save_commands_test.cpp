/*
 * Exercises the console commands that RegisterSaveCommands adds: save, load, saves, savedel and
 * screen.saveload. The fixture points a SaveSystem at a temporary folder and gives the
 * registration a callback returning currentWorld, so a test can drop the world by nulling that
 * pointer between commands. Telemetry is a process-wide singleton reset in the constructor, so its
 * queued count reflects only this test's successful saves.
 */
#include "engine/app/save_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/console_system.h"
#include "engine/core/save_system.h"
#include "engine/core/telemetry.h"
#include "engine/core/world.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

class SaveCommandsTest : public ::testing::Test {
 protected:
  SaveCommandsTest() {
    saves.SetSaveDirectory(dir.str());
    // The callback reads currentWorld on each command, so later changes to the pointer take
    // effect.
    RegisterSaveCommands(console, [this] { return currentWorld; }, saves);
    core::Telemetry::Get().ResetForTesting();
  }

  vexa::test::TempDir dir;
  gameplay::SaveSystem saves;
  core::ConsoleSystem console;
  core::World world;
  core::World* currentWorld = &world;
};

TEST_F(SaveCommandsTest, SaveLoadListAndDeleteASlot) {
  for (int i = 0; i < 3; ++i) world.CreateEntity();
  EXPECT_EQ(console.Execute("saves"), "no saves");
  // Only the first word names the slot; the extra words are ignored, as the missing ignored.sav
  // shows. Each successful save queues one telemetry event.
  EXPECT_EQ(console.Execute("save alpha ignored words"), "saved 'alpha' (3 entities)");
  EXPECT_EQ(core::Telemetry::Get().GetQueuedCount(), 1u);
  EXPECT_EQ(console.Execute("save alpha"), "saved 'alpha' (3 entities)");  // overwrites
  EXPECT_EQ(core::Telemetry::Get().GetQueuedCount(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir / "alpha.sav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ignored.sav"));
  EXPECT_EQ(console.Execute("saves"), "save slots: alpha");

  // The native form adds the stored count to the world.
  EXPECT_EQ(console.Execute("load alpha"), "loaded 'alpha' (6 entities)");
  EXPECT_EQ(console.Execute("load nothing"), "load failed (no such save?): nothing");
  // Three entities before the load plus the three stored gives six.
  EXPECT_EQ(world.LiveCount(), 6u);

  EXPECT_EQ(console.Execute("savedel alpha"), "deleted 'alpha'");
  EXPECT_EQ(console.Execute("savedel alpha"), "no such save: alpha");
  EXPECT_EQ(console.Execute("saves"), "no saves");
}

// Without a world, save and load report that before checking for a slot argument, while savedel
// and saves need no world; with a world, names that climb out of the save folder are refused,
// queue nothing in telemetry and create no file beside the folder.
TEST_F(SaveCommandsTest, MissingWorldArgumentsAndBadNames) {
  struct Case {
    const char* line;
    const char* reply;
  };
  currentWorld = nullptr;
  const Case withoutWorld[] = {{"save s", "no ECS world"}, {"load s", "no ECS world"}, {"save", "no ECS world"},
                               {"savedel", "usage: savedel <slot>"}, {"saves", "no saves"}};
  for (const Case& c : withoutWorld) EXPECT_EQ(console.Execute(c.line), c.reply) << c.line;

  currentWorld = &world;
  const Case withWorld[] = {{"save", "usage: save <slot>"},
                            {"load", "usage: load <slot>"},
                            {"save ../escape", "save failed: ../escape"},
                            {"load ../../etc/passwd", "load failed (no such save?): ../../etc/passwd"},
                            {"savedel ..", "no such save: .."}};
  for (const Case& c : withWorld) EXPECT_EQ(console.Execute(c.line), c.reply) << c.line;
  EXPECT_EQ(core::Telemetry::Get().GetQueuedCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.sav"));
}

TEST(SaveCommands, RegistersHelpTexts) {
  core::ConsoleSystem console;
  // Here the world callback is null, so save answers that there is no world.
  RegisterSaveCommands(console, nullptr);
  ASSERT_NE(console.FindCommand("save"), nullptr);
  EXPECT_EQ(console.FindCommand("save")->help, "Save the current world to a slot. Usage: save <slot>");
  EXPECT_EQ(console.FindCommand("load")->help, "Load a save slot, replacing the current world. Usage: load <slot>");
  EXPECT_EQ(console.FindCommand("saves")->help, "List save slots.");
  EXPECT_EQ(console.FindCommand("savedel")->help, "Delete a save slot. Usage: savedel <slot>");
  EXPECT_EQ(console.Execute("save x"), "no ECS world");
  EXPECT_EQ(console.FindCommand("screen.saveload")->help, "Open the save/load screen. Usage: screen.saveload [save|load]");
  // No screen manager exists in this engine: the command must not claim to open anything.
  EXPECT_EQ(console.Execute("screen.saveload save"), "no screen manager (render-test/headless?)");
}

}  // namespace
}  // namespace vexa::app
