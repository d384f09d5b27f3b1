/*
 * Tests SceneSerializer against exact expectations: single entities go through SerializeEntity and
 * DeserializeEntity, whole worlds go through SaveScene and LoadScene into files under a temporary
 * directory, and prefab files go through InstantiatePrefab. The SceneTest fixture gives each test
 * a fresh World, that directory and a LogCapture, and many checks count captured log lines to
 * prove that a rejected input was reported exactly once. ExpectSameSceneFields compares two
 * entities through their serialized form, so every field the file format carries is covered
 * without naming each one. CustomHooks is a process-wide list, so the hook test empties it again
 * after each use.
 */
#include "engine/core/scene_serializer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/core/components.h"
#include "engine/core/world.h"
#include "tests/support/log_capture.h"

namespace vexa::core {
namespace {

using nlohmann::json;
namespace SS = SceneSerializer;

// One entity carrying every component a scene file knows, none at its default.
EntityID SpawnEverything(World& world) {
  const EntityID e = world.CreateEntity();
  // The name holds non-ASCII bytes, so the round trip also covers multi-byte text.
  world.AddComponent(e, Name("Everything \xC3\xA9"));
  Transform t;
  t.position = {1.5f, -2.25f, 3.1f};
  // glm::quat takes w first; the value is left unnormalized, and the exact rotation equality in
  // the round-trip test shows it is stored as given.
  t.rotation = glm::quat(0.9f, 0.1f, 0.2f, 0.3f);
  t.scale = {2, 3, 4};
  world.AddComponent(e, t);
  MaterialParams m;
  m.baseColor = {0.1f, 0.2f, 0.3f, 0.4f};
  m.metallic = 0.7f;
  m.roughness = 0.25f;
  m.ao = 0.5f;
  m.transmission = 0.1f;
  m.emissive = {1, 2, 3};
  m.ior = 1.33f;
  m.clearcoat = 0.2f;
  m.thinFilmThickness = 300;
  m.anisotropy = -0.5f;
  m.subsurface = 0.3f;
  m.hair = 0.4f;
  m.cloth = 0.6f;
  m.eye = 0.8f;
  m.dispersion = 0.05f;
  world.AddComponent(e, m);
  world.AddComponent(e, MeshComponent{7, 9, false, false});
  world.AddComponent(e, DirectionalLight{{0, -1, 0.5f}, {1, 0.9f, 0.8f}, 3.5f, false});
  PointLight point;
  point.position = {0, 2, 0};
  point.color = {1, 0, 0};
  point.intensity = 5;
  point.radius = 12;
  world.AddComponent(e, point);
  SpotLight spot;
  spot.position = {1, 1, 1};
  spot.direction = {0, 0, -1};
  spot.color = {0.5f, 0.5f, 1};
  spot.intensity = 2;
  spot.innerConeAngle = 10;
  spot.outerConeAngle = 20;
  spot.range = 30;
  spot.castShadows = true;
  world.AddComponent(e, spot);
  world.AddComponent(e, StormVolume{70, 5, 1.25f, 9, 7});
  RigidBody body;
  body.motionType = 1;
  body.layer = 3;
  body.mass = 4;
  body.isTrigger = true;
  body.shape.type = 2;
  body.shape.halfHeight = 1.75f;
  body.shape.capsuleRadius = 0.4f;
  world.AddComponent(e, body);
  Script script;
  CopyFixedString(script.path, sizeof(script.path), "Scripts/door.lua");
  CopyFixedString(script.params, sizeof(script.params), "speed=2");
  script.enabled = false;
  world.AddComponent(e, script);
  world.AddComponent(e, Pickup{5, 3, 1.5f, 0.3f, 45, 10, false});
  Door door;
  door.openAngle = 110;
  door.openSpeed = 3;
  door.isOpen = true;
  door.isLocked = true;
  door.hingeAxis = {1, 0, 0};
  world.AddComponent(e, door);
  Interactable interact;
  interact.type = 2;
  interact.radius = 3;
  interact.angle = 45;
  interact.enabled = false;
  interact.requiresKey = true;
  interact.keyItemID = 77;
  interact.cooldown = 1.5f;
  interact.singleUse = true;
  CopyFixedString(interact.prompt, sizeof(interact.prompt), "Open");
  world.AddComponent(e, interact);
  world.AddComponent(e, Character{80, 120, 5, 6.5f, 1.5f, 3});
  world.AddComponent(e, Replicated{42});
  Prefab prefab;
  CopyFixedString(prefab.path, sizeof(prefab.path), "Prefabs/thing.json");
  world.AddComponent(e, prefab);
  world.AddComponent(e, Layer{4});
  MeshAsset asset;
  CopyFixedString(asset.path, sizeof(asset.path), "Models/thing.glb");
  // Set so the round trip can show that resolved is not carried by the file.
  asset.resolved = true;
  world.AddComponent(e, asset);
  world.AddComponent(e, Camera{75, 0.5f, 500, 1.0f, true, 20, false});
  AudioSource audio;
  audio.bus = 2;
  audio.attenuation = 0;
  audio.volume = 0.5f;
  audio.pitch = 1.25f;
  audio.minDistance = 2;
  audio.maxDistance = 50;
  audio.looping = true;
  audio.spatialized = false;
  audio.playOnAdd = false;
  CopyFixedString(audio.clip, sizeof(audio.clip), "Audio/hum.wav");
  world.AddComponent(e, audio);
  ParticleEmitter particles;
  particles.spawnRate = 20;
  particles.colorEnd = {0, 0, 1, 0.5f};
  particles.maxParticles = 64;
  particles.active = false;
  particles.velocityMin = {-1, 0, -1};
  world.AddComponent(e, particles);
  AreaLight area;
  area.shape = 1;
  area.color = {0.2f, 0.4f, 0.6f};
  area.intensity = 4;
  area.twoSided = true;
  world.AddComponent(e, area);
  world.AddComponent(e, ReflectionProbe{false, 25, 0});
  return e;
}

// Field-by-field comparison of what a scene file carries.
void ExpectSameSceneFields(const World& wa, EntityID a, const World& wb, EntityID b) {
  // Both entities are compared as dumped JSON; nlohmann's default object keeps keys sorted, so
  // equal members give equal text. The id and any parent are copied from a into b first because
  // they are slot indices that differ between worlds; if only b has a parent, the difference still
  // shows.
  const json ja = SS::SerializeEntity(wa, a);
  json jb = SS::SerializeEntity(wb, b);
  jb["id"] = ja["id"];
  if (ja.contains("parent")) jb["parent"] = ja["parent"];
  EXPECT_EQ(ja.dump(), jb.dump());
}

class SceneTest : public ::testing::Test {
 protected:
  // Returns the full path, which the tests also use to build expected log lines.
  std::string Write(const std::string& name, const std::string& text) {
    test::WriteFile(dir / name, text);
    return (dir / name).string();
  }
  std::string PathOf(const std::string& name) const { return (dir / name).string(); }
  test::TempDir dir;
  test::LogCapture log;
  World world;
};

TEST_F(SceneTest, EveryComponentSurvivesAnEntityRoundTrip) {
  const EntityID original = SpawnEverything(world);
  const json object = SS::SerializeEntity(world, original);
  World other;
  const EntityID copy = SS::DeserializeEntity(other, object);
  ASSERT_NE(copy, kNullEntity);
  ExpectSameSceneFields(world, original, other, copy);
  EXPECT_EQ(other.GetComponent<Transform>(copy).rotation, world.GetComponent<Transform>(original).rotation);
  EXPECT_FALSE(other.GetComponent<MeshAsset>(copy).resolved);  // the renderer resolves it again
  // Loading adds PhysicsBodyPending and resets runtime handles such as bodyId and instanceId, so
  // these values come from the reader, not from the file.
  EXPECT_TRUE(other.HasComponent<PhysicsBodyPending>(copy));
  EXPECT_EQ(other.GetComponent<RigidBody>(copy).bodyId, RigidBody::kNoBody);
  EXPECT_EQ(other.GetComponent<Script>(copy).instanceId, -1);
  // Everything that is in the file came back; nothing else was added.
  EXPECT_EQ(other.Locations()[EntityIndex(copy)].archetype->signature.size(), 24u);
}

// Pins the exact text SaveScene writes: two-space indentation, sorted keys, a version member, id
// as the slot index (0 here), rotation in the w, x, y, z order given to glm::quat, and floats
// widened to double, which is why 0.9f appears as 0.8999999761581421.
TEST_F(SceneTest, WritesTheDocumentFormatExactly) {
  const EntityID e = world.CreateEntity();
  Transform t;
  t.rotation = glm::quat(0.9f, 0.1f, 0.2f, 0.3f);
  world.AddComponent(e, t);
  world.AddComponent(e, Name("Door"));
  world.AddComponent(e, Layer{0});  // layer 0 is not written
  Script s;
  CopyFixedString(s.path, sizeof(s.path), "a.lua");
  world.AddComponent(e, s);  // empty params are not written
  const std::string path = PathOf("small.json");
  ASSERT_TRUE(SS::SaveScene(world, path));
  EXPECT_EQ(test::ReadFile(path), R"({
  "entities": [
    {
      "Name": "Door",
      "Script": {
        "enabled": true,
        "path": "a.lua"
      },
      "Transform": {
        "position": [
          0.0,
          0.0,
          0.0
        ],
        "rotation": [
          0.8999999761581421,
          0.10000000149011612,
          0.20000000298023224,
          0.30000001192092896
        ],
        "scale": [
          1.0,
          1.0,
          1.0
        ]
      },
      "id": 0
    }
  ],
  "version": 2
})");
  EXPECT_EQ(log.Count("Scene saved to '" + path + "' (1 entities)"), 1u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// Builds a three-level chain (everything, a box-shaped child, a default-body grandchild), then
// saves, loads and saves twice. The first file may differ from the second because loading assigns
// new slots and order, but from the second save on, the text must be stable.
TEST_F(SceneTest, SceneWithEveryComponentRoundTripsByteForByte) {
  const EntityID everything = SpawnEverything(world);
  const EntityID child = world.CreateEntity();
  world.AddComponent(child, Transform{});
  RigidBody box;
  box.shape.type = 1;
  box.shape.half = {1, 2, 3};
  world.AddComponent(child, box);
  world.SetParent(child, everything);
  const EntityID sphere = world.CreateEntity();
  world.AddComponent(sphere, Transform{});
  world.AddComponent(sphere, RigidBody{});
  world.SetParent(sphere, child);

  const std::string first = PathOf("first.json"), second = PathOf("second.json"), third = PathOf("third.json");
  ASSERT_TRUE(SS::SaveScene(world, first));
  World b;
  ASSERT_TRUE(SS::LoadScene(b, first));
  ASSERT_TRUE(SS::SaveScene(b, second));
  World c;
  ASSERT_TRUE(SS::LoadScene(c, second));
  ASSERT_TRUE(SS::SaveScene(c, third));
  EXPECT_EQ(test::ReadFile(second), test::ReadFile(third));

  // The first file holds the same entities, apart from slot ids and order.
  auto normalized = [](const std::string& text) {
    std::vector<std::string> out;
    const json doc = json::parse(text);
    for (json e : doc["entities"]) {
      e.erase("id");
      e.erase("parent");
      out.push_back(e.dump());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(normalized(test::ReadFile(first)), normalized(test::ReadFile(second)));
  // The hierarchy is restored with new slot indices.
  std::size_t linked = 0;
  // Each Parent link is checked both ways: the parent is alive and lists this entity among its
  // children. Two links are expected, child to everything and sphere to child.
  b.Each<Parent>([&](EntityID id, Parent& p) {
    ++linked;
    EXPECT_TRUE(b.IsAlive(p.Entity()));
    const auto& siblings = b.GetChildren(p.Entity());
    EXPECT_NE(std::find(siblings.begin(), siblings.end(), id), siblings.end());
  });
  EXPECT_EQ(linked, 2u);
}

// Members absent from an object take the file defaults: an empty RigidBody gets unit mass, no
// trigger and a sphere of radius 0.5, and missing castShadows, prompt and useLightmap read as
// true, Interact and true. A Name of the wrong type is dropped without rejecting the entity, and
// an explicit layer 0 is still added even though save omits it.
TEST_F(SceneTest, ReadingAppliesTheFileDefaults) {
  const json entry = json::parse(R"({
    "Transform": {"position": [0, 0, 0], "rotation": [1, 0, 0, 0], "scale": [1, 1, 1]},
    "RigidBody": {},
    "DirectionalLight": {"color": [1, 1, 1], "direction": [0, -1, 0], "intensity": 2},
    "Interactable": {},
    "MeshComponent": {"materialID": 1, "meshID": 2, "visible": true},
    "Name": 5,
    "layer": 0
  })");
  const EntityID e = SS::DeserializeEntity(world, entry);
  ASSERT_NE(e, kNullEntity);
  const RigidBody& body = world.GetComponent<RigidBody>(e);
  EXPECT_EQ(body.motionType, 0);  // static on layer 5 unless the file says otherwise
  EXPECT_EQ(body.layer, 5);
  EXPECT_FLOAT_EQ(body.mass, 1.0f);
  EXPECT_FALSE(body.isTrigger);
  EXPECT_EQ(body.shape.type, 0);
  EXPECT_FLOAT_EQ(body.shape.radius, 0.5f);
  EXPECT_TRUE(world.HasComponent<PhysicsBodyPending>(e));
  EXPECT_TRUE(world.GetComponent<DirectionalLight>(e).castShadows);
  EXPECT_STREQ(world.GetComponent<Interactable>(e).prompt, "Interact");
  EXPECT_TRUE(world.GetComponent<MeshComponent>(e).useLightmap);
  EXPECT_FALSE(world.HasComponent<Name>(e));
  ASSERT_TRUE(world.HasComponent<Layer>(e));
  EXPECT_EQ(world.GetComponent<Layer>(e).layer, 0u);

  // Shape kinds: an unknown one and a convex hull read as a unit box.
  struct ShapeCase {
    const char* shape;
    std::uint8_t type;
    glm::vec3 half;
  };
  // The half extent is kept when one is given (type 9 keeps [1,2,3]), and a shape object with no
  // type reads as a box, whereas no shape object at all gave a sphere above. The hull id is -1 in
  // every case.
  const ShapeCase shapes[] = {
      {R"({"type": 3})", 1, glm::vec3(0.5f)},
      {R"({"type": 9, "half": [1, 2, 3]})", 1, glm::vec3(1, 2, 3)},
      {R"({"half": [4, 4, 4]})", 1, glm::vec3(4)},
  };
  for (const ShapeCase& c : shapes) {
    json bodyEntry = entry;
    bodyEntry["RigidBody"] = json{{"shape", json::parse(c.shape)}};
    const EntityID id = SS::DeserializeEntity(world, bodyEntry);
    ASSERT_NE(id, kNullEntity) << c.shape;
    EXPECT_EQ(world.GetComponent<RigidBody>(id).shape.type, c.type) << c.shape;
    EXPECT_EQ(world.GetComponent<RigidBody>(id).shape.half, c.half) << c.shape;
    EXPECT_EQ(world.GetComponent<RigidBody>(id).shape.convexHullId, -1);
  }
  // A hull body is written as its type alone.
  RigidBody hull;
  hull.shape.type = 3;
  hull.shape.convexHullId = 4;
  const EntityID h = world.CreateEntity();
  world.AddComponent(h, Transform{});
  world.AddComponent(h, hull);
  EXPECT_EQ(SS::SerializeEntity(world, h)["RigidBody"]["shape"].dump(), R"({"type":3})");

  // An object without a Transform and an entry that is not an object are both rejected with
  // kNullEntity.
  EXPECT_EQ(SS::DeserializeEntity(world, json::parse(R"({"Name": "Door"})")), kNullEntity);
  EXPECT_EQ(SS::DeserializeEntity(world, json::array()), kNullEntity);
}

TEST_F(SceneTest, TextIsCutOnCharacterBoundariesAndInvalidUtf8IsReplaced) {
  json entry = json::parse(R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}})");
  entry["Name"] = std::string(100, 'n');
  entry["prefab"] = std::string(190, 'p') + "\xE2\x82\xAC";  // the 3-byte character does not fit in 191
  const EntityID e = SS::DeserializeEntity(world, entry);
  // Name holds 63 bytes, so 100 characters come back as 63. For the prefab path, 190 bytes plus
  // the 3-byte character would be 193, so the whole character is dropped rather than split,
  // leaving 190.
  EXPECT_EQ(world.GetComponent<Name>(e).View(), std::string(63, 'n'));
  EXPECT_EQ(FixedStringView(world.GetComponent<Prefab>(e).path, 192), std::string(190, 'p'));

  // Invalid UTF-8 is repaired on save rather than rejected: each of the two bad bytes becomes one
  // replacement sequence, and the rest of the text is kept.
  world.GetComponent<Name>(e) = Name("bad \xFF\xFE bytes");
  const std::string path = PathOf("utf8.json");
  ASSERT_TRUE(SS::SaveScene(world, path));
  json saved = json::parse(test::ReadFile(path));
  EXPECT_EQ(saved["entities"][0]["Name"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
}

TEST_F(SceneTest, MalformedEntitiesAreSkippedAndTheRestLoads) {
  const char* transform = R"("Transform": {"position": [1,2,3], "rotation": [1,0,0,0], "scale": [1,1,1]})";
  // Each entry is rejected whole for one fault: Transform not an object, a short or missing array,
  // a string or float-overflowing number in it, MeshComponent without visible, materialID outside
  // uint32 (-1 or 2^32), visible given as a number, a component of the wrong JSON type, a negative
  // layer, an id of 1.5e10, a parent given as a string, or a short PointLight position.
  const std::string bad[] = {
      R"({"Transform": 5})",
      R"({"Transform": {"position": [1,2], "rotation": [1,0,0,0], "scale": [1,1,1]}})",
      R"({"Transform": {"position": [1,2,3], "rotation": [1,0,0,0]}})",
      R"({"Transform": {"position": ["a",2,3], "rotation": [1,0,0,0], "scale": [1,1,1]}})",
      R"({"Transform": {"position": [1e300,2,3], "rotation": [1,0,0,0], "scale": [1,1,1]}})",
      std::string("{") + transform + R"(, "MeshComponent": {"materialID": 1, "meshID": 2}})",
      std::string("{") + transform + R"(, "MeshComponent": {"materialID": -1, "meshID": 2, "visible": true}})",
      std::string("{") + transform + R"(, "MeshComponent": {"materialID": 4294967296, "meshID": 2, "visible": true}})",
      std::string("{") + transform + R"(, "MeshComponent": {"materialID": 1, "meshID": 2, "visible": 1}})",
      std::string("{") + transform + R"(, "Camera": []})",
      std::string("{") + transform + R"(, "Script": {"path": 7}})",
      std::string("{") + transform + R"(, "RigidBody": {"shape": [1]}})",
      std::string("{") + transform + R"(, "Replicated": "x"})",
      std::string("{") + transform + R"(, "layer": -3})",
      std::string("{") + transform + R"(, "id": 1.5e10})",
      std::string("{") + transform + R"(, "parent": "0"})",
      std::string("{") + transform + R"(, "PointLight": {"color": [1,1,1], "intensity": 1, "position": [0,0]}})",
  };
  std::string text = R"({"entities": [)";
  for (const std::string& b : bad) text += b + ",";
  text += std::string("{") + transform + R"(, "Name": "survivor", "Pickup": {"itemID": 3.9}}]})";
  const std::string path = Write("bad.json", text);

  ASSERT_TRUE(SS::LoadScene(world, path));
  EXPECT_EQ(world.LiveCount(), 1u);  // nothing half-built is left behind
  // One log line naming the file per rejected entry, so a rejection that is silent or logged twice
  // fails here.
  EXPECT_EQ(log.Count("in '" + path + "'"), std::size(bad));
  EXPECT_EQ(log.Count("Scene loaded from '" + path + "' (1 entities)"), 1u);
  world.Each<Name, Pickup>([](EntityID, Name& n, Pickup& p) {
    EXPECT_EQ(n.View(), "survivor");
    EXPECT_EQ(p.itemID, 3u);  // fractions are truncated
  });
}

TEST_F(SceneTest, DocumentLevelFailures) {
  struct Case {
    const char* text;
    const char* line;
    std::size_t lines;
  };
  // Each case gives the line it must log exactly once and the total number of error lines; the log
  // is cleared per case so counts do not add up across cases.
  const Case cases[] = {
      {R"({"entities": {}})", "Scene file has no entities array", 1},
      {R"([1, 2])", "Scene file has no entities array", 1},
      {R"({"entities": [ /* no comments */ ]})", "Failed to parse JSON", 2},
      {"{\"entities\": [", "Failed to open scene file", 2},
  };
  for (const Case& c : cases) {
    log.Clear();
    const std::string path = Write("doc.json", c.text);
    EXPECT_FALSE(SS::LoadScene(world, path)) << c.text;
    EXPECT_EQ(log.Count(c.line), 1u) << c.text;
    EXPECT_EQ(log.Count(LogLevel::Error), c.lines) << c.text;
  }
  log.Clear();
  EXPECT_FALSE(SS::LoadScene(world, PathOf("missing.json")));
  EXPECT_EQ(log.Count("Failed to open scene file: " + PathOf("missing.json")), 1u);
  EXPECT_EQ(world.LiveCount(), 0u);

  // Version is not enforced on load: both version 7 and no version load an empty scene.
  for (const char* version : {R"({"version": 7, "entities": []})", R"({"entities": []})"}) {
    log.Clear();
    const std::string path = Write("v.json", version);
    EXPECT_TRUE(SS::LoadScene(world, path));
    EXPECT_EQ(log.Count("Scene loaded from '" + path + "' (0 entities)"), 1u);
  }
}

TEST_F(SceneTest, ParentLinksResolveAfterEveryEntityExists) {
  const char* t = R"("Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]})";
  // File ids map to new entities, and parents are linked only after every entry has been read,
  // which lets child first find parent later. Entry 1 has no Transform and is skipped, so orphan
  // gets no parent while its own child still links to it; a self parent is refused; and the second
  // id 7 replaces the first in the map.
  const std::string text = fmt::format(R"({{"entities": [
      {{"id": 1, "Name": "no transform"}},
      {{{0}, "id": 2, "parent": 1, "Name": "orphan"}},
      {{{0}, "id": 3, "parent": 2, "Name": "child of orphan"}},
      {{{0}, "id": 4, "parent": 5, "Name": "child first"}},
      {{{0}, "id": 5, "Name": "parent later"}},
      {{{0}, "id": 6, "parent": 6, "Name": "self"}},
      {{{0}, "id": 7, "Name": "dup old"}},
      {{{0}, "id": 7, "Name": "dup new"}},
      {{{0}, "id": 8, "parent": 7, "Name": "child of dup"}},
      {{{0}, "id": 10, "parent": 11, "Name": "cycle a"}},
      {{{0}, "id": 11, "parent": 10, "Name": "cycle b"}}
    ]}})", t);
  ASSERT_TRUE(SS::LoadScene(world, Write("links.json", text)));
  std::unordered_map<std::string, EntityID> byName;
  world.Each<Name>([&](EntityID id, Name& n) { byName[std::string(n.View())] = id; });
  // Eleven entries minus the one without a Transform.
  ASSERT_EQ(byName.size(), 10u);
  auto parentOf = [&](const std::string& name) {
    const EntityID id = byName.at(name);
    return world.HasComponent<Parent>(id) ? world.GetComponent<Parent>(id).Entity() : kNullEntity;
  };
  EXPECT_EQ(parentOf("orphan"), kNullEntity);
  EXPECT_EQ(parentOf("child of orphan"), byName["orphan"]);
  EXPECT_EQ(parentOf("child first"), byName["parent later"]);
  EXPECT_EQ(parentOf("self"), kNullEntity);
  EXPECT_EQ(parentOf("child of dup"), byName["dup new"]);
  // One link of the cycle is made, the one closing it is refused.
  EXPECT_EQ(parentOf("cycle a"), byName["cycle b"]);
  EXPECT_EQ(parentOf("cycle b"), kNullEntity);
  EXPECT_EQ(log.Count("World::SetParent"), 1u);
}

// Links are made root first or leaf first (each entity naming the next as its
// parent); either way every link is checked for cycles and marked dirty
// without rewalking what is already attached, so both loads stay linear.
TEST_F(SceneTest, AHundredThousandDeepChainLoadsInEitherLinkOrder) {
  constexpr int kDepth = 100000;
  for (const bool leafFirst : {false, true}) {
    World loaded;
    // Root first gives entity i the parent i - 1; leaf first gives it i + 1, so each child is
    // linked before its parent gets its own link, and the root is the last entry.
    std::string text = R"({"entities": [)";
    for (int i = 0; i < kDepth; ++i) {
      text += fmt::format(R"({}{{"Transform": {{"position": [0,1,0], "rotation": [1,0,0,0], "scale": [1,1,1]}}, "id": {})",
                          i == 0 ? "" : ",", i);
      if (!leafFirst && i > 0) text += fmt::format(R"(, "parent": {})", i - 1);
      if (leafFirst && i + 1 < kDepth) text += fmt::format(R"(, "parent": {})", i + 1);
      text += "}";
    }
    text += "]}";
    ASSERT_TRUE(SS::LoadScene(loaded, Write("chain.json", text)));
    ASSERT_EQ(loaded.LiveCount(), static_cast<std::uint32_t>(kDepth));
    // Walk up from the deepest entity: every link was made, and every linked
    // entity waits for its world matrix.
    EntityID deepest = kNullEntity;
    // A chain has only one childless entity, its leaf; the walk starts there and climbs 99,999
    // links to reach the root.
    loaded.Each<Transform>([&](EntityID id, Transform&) {
      if (loaded.GetChildren(id).empty()) deepest = id;
    });
    int depth = 0;
    for (EntityID id = deepest; loaded.HasComponent<Parent>(id); id = loaded.GetComponent<Parent>(id).Entity()) {
      EXPECT_TRUE(loaded.HasComponent<TransformDirty>(id));
      ++depth;
    }
    EXPECT_EQ(depth, kDepth - 1) << (leafFirst ? "leaf first" : "root first");
  }
}

// The entity with only a Name and the NonSerialized one are not written, and c loses its link
// because p is gone. The written ids are slot indices, expected in the order their archetypes were
// created.
TEST_F(SceneTest, SaveSkipsUnserializableEntitiesAndKeepsArchetypeOrder) {
  const EntityID onlyName = world.CreateEntity();
  world.AddComponent(onlyName, Name("nameless"));
  const EntityID withCamera = world.CreateEntity();
  world.AddComponent(withCamera, Camera{});
  world.AddComponent(withCamera, Transform{});  // archetype {Camera, Transform}... created first
  const EntityID plain = world.CreateEntity();
  world.AddComponent(plain, Transform{});
  const EntityID hidden = world.CreateEntity();
  world.AddComponent(hidden, Transform{});
  world.AddComponent(hidden, NonSerialized{});
  const EntityID p = world.CreateEntity();
  world.AddComponent(p, Transform{});
  const EntityID c = world.CreateEntity();
  world.AddComponent(c, Transform{});
  world.SetParent(c, p);
  world.DestroyEntity(p);  // c is written without "parent"

  const std::string path = PathOf("order.json");
  ASSERT_TRUE(SS::SaveScene(world, path));
  const json doc = json::parse(test::ReadFile(path));
  std::vector<std::uint32_t> ids;
  for (const json& e : doc["entities"]) {
    ids.push_back(e["id"]);
    EXPECT_FALSE(e.contains("parent"));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{EntityIndex(withCamera), EntityIndex(plain), EntityIndex(c)}));
}

TEST_F(SceneTest, SaveReplacesAtomicallyAndReportsFailures) {
  world.AddComponent(world.CreateEntity(), Transform{});
  const std::string path = PathOf("scene.json");
  ASSERT_TRUE(SS::SaveScene(world, path));
  const std::string before = test::ReadFile(path);

  // A target whose directory does not exist cannot be opened.
  log.Clear();
  EXPECT_FALSE(SS::SaveScene(world, PathOf("no/such/dir/scene.json")));
  EXPECT_EQ(log.Count("Failed to open file for writing: " + PathOf("no/such/dir/scene.json")), 1u);

  // A full disk: the file-size limit makes the write fail part way.
  for (int i = 0; i < 200; ++i) world.AddComponent(world.CreateEntity(), Transform{});
  // Lowers this process's file-size limit to 4096 bytes and ignores SIGXFSZ, so going past the
  // limit makes the write return an error rather than ending the process with that signal. Both
  // are restored right after the save.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = old;
  tight.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  log.Clear();
  const bool saved = SS::SaveScene(world, path);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ(log.Count("SceneSerializer::SaveScene: failed to write"), 1u);
  // The failed save leaves the earlier file intact and removes its temporary file.
  EXPECT_EQ(test::ReadFile(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(SceneTest, PrefabForms) {
  const char* t = R"("Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]})";
  // A bare entity object: its prefab member is replaced with the path that was actually loaded.
  const std::string bare = Write("bare.json", fmt::format(R"({{{}, "prefab": "Other/path.json"}})", t));
  const EntityID root = SS::InstantiatePrefab(world, bare);
  ASSERT_NE(root, kNullEntity);
  EXPECT_EQ(FixedStringView(world.GetComponent<Prefab>(root).path, 192), bare);  // overwritten

  // The entity may also sit under an entity member.
  const std::string wrapped = Write("wrapped.json", fmt::format(R"({{"entity": {{{}, "Name": "w"}}}})", t));
  EXPECT_NE(SS::InstantiatePrefab(world, wrapped), kNullEntity);

  const std::string multi = Write("multi.json", fmt::format(
      R"({{"entities": [{{{0}, "id": 1, "parent": 2, "Name": "A"}}, {{{0}, "id": 2, "Name": "B"}}]}})", t));
  const EntityID a = SS::InstantiatePrefab(world, multi);
  ASSERT_NE(a, kNullEntity);
  EXPECT_EQ(world.GetComponent<Name>(a).View(), "A");  // the first created, though it is B's child
  EXPECT_TRUE(world.HasComponent<Parent>(a));
  EXPECT_TRUE(world.HasComponent<Prefab>(a));

  log.Clear();
  const std::string empty = Write("empty.json", R"({"entities": []})");
  EXPECT_EQ(SS::InstantiatePrefab(world, empty), kNullEntity);
  EXPECT_EQ(log.Count("InstantiatePrefab: '" + empty + "' has no valid entity"), 1u);
  EXPECT_EQ(SS::InstantiatePrefab(world, PathOf("missing.json")), kNullEntity);
  EXPECT_EQ(log.Count("InstantiatePrefab: cannot open '" + PathOf("missing.json") + "'"), 1u);

  // A 200-character file name in its own subdirectory makes a path longer than the 192-byte Prefab
  // buffer, which keeps only the first 191 bytes.
  const std::string longName = std::string(200, 'x') + ".json";
  std::filesystem::create_directories(dir / "long");
  const std::string longPath = Write("long/" + longName, fmt::format("{{{}}}", t));
  const EntityID l = SS::InstantiatePrefab(world, longPath);
  ASSERT_NE(l, kNullEntity);
  EXPECT_EQ(FixedStringView(world.GetComponent<Prefab>(l).path, 192), longPath.substr(0, 191));
}

// Hooks let code outside the serializer write and read its own members in the entity object; Score
// is local to this test, so only the hook knows about it.
TEST_F(SceneTest, CustomHooksAddAndReadMembers) {
  struct Score {
    int points = 0;
  };
  SceneComponentHook hook;
  hook.has = [](World& w, EntityID e) { return w.HasComponent<Score>(e); };
  hook.serialize = [](World& w, EntityID e, json& out) { out["score"] = w.GetComponent<Score>(e).points; };
  hook.deserialize = [](World& w, EntityID e, const json& in) {
    if (in.contains("score")) w.AddComponent(e, Score{in["score"].get<int>()});
  };
  // CustomHooks is shared by the whole process, so it is cleared straight after each call that
  // uses it.
  SS::CustomHooks().push_back(hook);
  SceneComponentHook noHas;  // serialize without has: skipped
  noHas.serialize = [](World&, EntityID, json& out) { out["never"] = true; };
  SS::CustomHooks().push_back(noHas);

  const EntityID e = world.CreateEntity();
  world.AddComponent(e, Transform{});
  world.AddComponent(e, Score{12});
  const json object = SS::SerializeEntity(world, e);
  SS::CustomHooks().clear();
  EXPECT_EQ(object["score"], 12);
  EXPECT_FALSE(object.contains("never"));

  SS::CustomHooks().push_back(hook);
  const EntityID copy = SS::DeserializeEntity(world, object);
  SS::CustomHooks().clear();
  EXPECT_EQ(world.GetComponent<Score>(copy).points, 12);
}

}  // namespace
}  // namespace vexa::core
