/*
 * Runs SaveSystem with the engine's own save and load backends, which write each slot as a JSON
 * scene document under a temporary SaveGames directory. The fixture installs both backends in its
 * constructor and offers AddNamed to populate the world and Names to read it back sorted. The
 * tests check that loading replaces the world's contents and that any failed load leaves the world
 * unchanged.
 */
#include "engine/core/save_backends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/core/components.h"
#include "engine/core/world.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::gameplay {
namespace {

using vexa::test::LogCapture;
using vexa::test::TempDir;
using vexa::test::WriteFile;

class EngineSaveBackends : public ::testing::Test {
 protected:
  EngineSaveBackends() {
    saves.SetSaveDirectory((dir / "SaveGames").string());
    saves.SetBackends(MakeEngineSaveBackend(), MakeEngineLoadBackend());
  }

  // Each entity gets a Transform at x on the X axis plus a Name, so it has components to save.
  EntityID AddNamed(const char* name, float x) {
    const EntityID e = world.CreateEntity();
    vexa::Transform t;
    t.position = {x, 0.0f, 0.0f};
    world.AddComponent(e, t);
    world.AddComponent(e, vexa::Name(name));
    return e;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // Sorted afterwards, so the comparison does not depend on the order Each visits entities.
    world.Each<vexa::Name>([&names](EntityID, vexa::Name& n) { names.emplace_back(n.text); });
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  LogCapture log;
  SaveSystem saves;
  core::World world;
};

TEST_F(EngineSaveBackends, SlotIsASceneDocumentAndLoadingReplacesTheWorld) {
  AddNamed("hero", 1.0f);
  AddNamed("door", 2.0f);
  ASSERT_TRUE(saves.Save(world, "slot"));
  const std::string text = vexa::test::ReadFile(dir / "SaveGames" / "slot.sav");
  // The first quote in the file opens the "entities" key, so that key is written first.
  EXPECT_EQ(text.find("\"entities\""), text.find('"'));  // a JSON document, entities first
  EXPECT_NE(text.find("\"version\""), std::string::npos);

  AddNamed("extra", 3.0f);
  // The component-less entity is not written, so after the load only the two saved entities
  // remain.
  world.CreateEntity();  // no components: not saved, but cleared by a load
  ASSERT_TRUE(saves.Load(world, "slot"));
  EXPECT_EQ(world.LiveCount(), 2u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"door", "hero"}));
}

TEST_F(EngineSaveBackends, MissingOrCorruptSlotLeavesTheWorldAsItWas) {
  AddNamed("keep", 1.0f);
  world.CreateEntity();
  const auto root = dir / "SaveGames";
  WriteFile(root / "corrupt.sav", "{\"entities\": [ {\"Transform\": ");
  // Valid JSON, but "entities" is an object rather than an array, so the shape check must reject
  // it.
  WriteFile(root / "wrongshape.sav", "{\"version\": 2, \"entities\": {}}");
  WriteFile(root / "array.sav", "[1, 2, 3]");
  // A native binary image in the slot is refused by the JSON backend.
  WriteFile(root / "native.sav", std::string("AXEV\x01\0\0\0", 8) + std::string(348, '\0'));
  for (const char* slot : {"missing", "corrupt", "wrongshape", "array", "native"}) {
    EXPECT_FALSE(saves.Load(world, slot)) << slot;
    EXPECT_EQ(world.LiveCount(), 2u) << slot;
    EXPECT_EQ(Names(), std::vector<std::string>{"keep"}) << slot;
  }
  // All five failures, including the missing file, pass through the load backend and log one line
  // each.
  EXPECT_EQ(log.Count("Load backend failed for slot"), 5u);
}

}  // namespace
}  // namespace vexa::gameplay
