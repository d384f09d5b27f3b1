// Seeded mutation fuzzing of scene and prefab files: byte-level damage to a
// valid document, and type-level damage (wrong JSON types, short arrays,
// out-of-range numbers) to its members. Nothing may crash, throw or leave a
// half-built entity behind.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "engine/core/components.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/vfs.h"
#include "engine/core/world.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

using nlohmann::json;

// Builds six entities with varied components and a parent chain, each one a child of the one
// before, so the damage has many component kinds and links to hit.
std::string SeedScene(const test::TempDir& dir) {
  World world;
  EntityID previous = kNullEntity;
  for (int i = 0; i < 6; ++i) {
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    world.AddComponent(e, Name("entity"));
    if (i % 2 == 0) world.AddComponent(e, RigidBody{});
    if (i % 3 == 0) world.AddComponent(e, MaterialParams{});
    world.AddComponent(e, SpotLight{});
    world.AddComponent(e, ParticleEmitter{});
    world.AddComponent(e, AudioSource{});
    world.AddComponent(e, Interactable{});
    world.AddComponent(e, MeshComponent{});
    world.AddComponent(e, Layer{static_cast<std::uint32_t>(i)});
    if (previous != kNullEntity) world.SetParent(e, previous);
    previous = e;
  }
  // Every case starts from text that SaveScene itself wrote.
  const std::string path = (dir / "seed.json").string();
  EXPECT_TRUE(SceneSerializer::SaveScene(world, path));
  return test::ReadFile(path);
}

// Returns one of ten kinds of value, most of them wrong for any member they replace: null, a
// negative integer, an integer within 4 of the uint64 maximum, a double too big for a float, a
// string, an empty or one-element array, an empty object, a bool, or a plain fraction.
json RandomValue(std::mt19937& rng) {
  switch (rng() % 10) {
    case 0: return nullptr;
    case 1: return -static_cast<std::int64_t>(rng());
    case 2: return std::numeric_limits<std::uint64_t>::max() - rng() % 5;
    case 3: return 1e300;
    case 4: return "text";
    case 5: return json::array();
    case 6: return json::array({1});
    case 7: return json::object();
    case 8: return static_cast<bool>(rng() & 1);
    default: return static_cast<double>(rng() % 1000) / 7.0;
  }
}

// Replaces one randomly chosen value somewhere inside `node`.
void MutateOne(json& node, std::mt19937& rng, int depth = 0) {
  // Non-empty containers are descended into, the root always and deeper ones three times in four,
  // so a whole object or array is sometimes replaced; scalars and empty containers are replaced
  // outright.
  if ((node.is_object() || node.is_array()) && !node.empty() && (depth == 0 || rng() % 4 != 0)) {
    auto it = node.begin();
    std::advance(it, static_cast<long>(rng() % node.size()));
    MutateOne(*it, rng, depth + 1);
    return;
  }
  node = RandomValue(rng);
}

TEST(SceneSerializerFuzz, DamagedDocumentsNeverCrash) {
  test::TempDir dir;
  const std::string seed = SeedScene(dir);
  const json parsed = json::parse(seed);
  const std::string path = "Fuzz/case.json";
  std::mt19937 rng(20261212);

  for (int iteration = 0; iteration < 2500; ++iteration) {
    std::string text;
    // Even cases change JSON types, so the text still parses; odd cases change bytes by
    // overwriting one, erasing 1 to 16, or cutting the text short, and stop once the text is
    // empty.
    if (iteration % 2 == 0) {
      json doc = parsed;
      const int mutations = 1 + static_cast<int>(rng() % 4);
      for (int m = 0; m < mutations; ++m) MutateOne(doc, rng);
      text = doc.dump();
    } else {
      text = seed;
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = static_cast<char>(rng()); break;
          case 1: text.erase(at, 1 + rng() % 16); break;
          default: text.resize(at); break;
        }
      }
    }
    // Served from the VFS overlay: no disk traffic per case.
    DeltaPak delta;
    // LoadScene and InstantiatePrefab read the same path, so each case is tried both ways; the
    // layer is popped afterwards so cases do not stack.
    delta.entries.push_back({path, 0, 0, text.size()});
    delta.payload.assign(text.begin(), text.end());
    VFS::Get().GetOverlay().AddLayer("fuzz", std::move(delta));
    World world;
    SceneSerializer::LoadScene(world, path);
    // Every entity that exists is complete enough to be written again.
    world.Each<Transform>([&](EntityID id, Transform&) { (void)SceneSerializer::SerializeEntity(world, id); });
    World prefabs;
    SceneSerializer::InstantiatePrefab(prefabs, path);
    VFS::Get().GetOverlay().PopLayer();
  }
}

// Three random keys, Transform included, get either a random value or an object with random shape,
// position and type members; the live count must rise by one on success and not at all on
// rejection.
TEST(SceneSerializerFuzz, RandomEntityObjects) {
  std::mt19937 rng(7);
  const json base = json::parse(R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}})");
  const char* keys[] = {"Transform", "RigidBody", "MaterialParams", "MeshComponent", "DirectionalLight",
                        "PointLight", "SpotLight", "Script", "Camera", "AudioSource", "ParticleEmitter",
                        "AreaLight", "ReflectionProbe", "Interactable", "Door", "Pickup", "Character",
                        "StormVolume", "Replicated", "layer", "Name", "prefab", "MeshAsset"};
  World world;
  for (int iteration = 0; iteration < 5000; ++iteration) {
    json entry = base;
    for (int k = 0; k < 3; ++k) {
      json value = RandomValue(rng);
      if (rng() % 2) value = json::object({{"shape", RandomValue(rng)}, {"position", RandomValue(rng)}, {"type", RandomValue(rng)}});
      entry[keys[rng() % std::size(keys)]] = value;
    }
    const std::uint32_t before = world.LiveCount();
    const EntityID e = SceneSerializer::DeserializeEntity(world, entry);
    EXPECT_EQ(world.LiveCount(), before + (e != kNullEntity ? 1u : 0u));
    // All cases share this world, so each accepted entity is removed again.
    if (e != kNullEntity) world.DestroyEntity(e);
  }
}

}  // namespace
}  // namespace vexa::core
