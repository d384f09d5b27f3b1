// ECS, scene and pak benchmarks. Run by hand on a Release build:
//   build/bin/vexa_ecs_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/core/components.h"
#include "engine/core/pak_file.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/vfs.h"
#include "engine/core/world.h"

namespace {

using vexa::EntityID;
using vexa::core::World;

// These are plain three-float components local to the benchmarks; Health is the one that
// BM_AddRemoveComponent toggles.
struct Position {
  float x, y, z;
};
struct Velocity {
  float x, y, z;
};
struct Health {
  float value;
};

// Each ECS benchmark uses one million entities, so the costs reported are per entity at a large
// world size.
constexpr int kEntities = 1'000'000;

// Reports an item count and a per-entity time: kIsRate divides the total by elapsed seconds and
// kInvert turns that rate into time per entity. For example, 10 iterations of 1,000,000 entities
// in 20 ms is 5e8 per second, shown as 2 ns per entity.
void PerEntity(benchmark::State& state, std::int64_t perIteration) {
  state.SetItemsProcessed(state.iterations() * perIteration);
  state.counters["ns/entity"] = benchmark::Counter(static_cast<double>(state.iterations() * perIteration),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EachTwoComponents(benchmark::State& state) {
  // Setup runs outside the loop and gives every entity both Position and Velocity, so each
  // iteration visits all 1,000,000 of them.
  World world;
  for (int i = 0; i < kEntities; ++i) {
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Position{static_cast<float>(i), 0, 0});
    world.AddComponent(e, Velocity{1, 2, 3});
  }
  for (auto _ : state) {
    // The callback adds Velocity into Position in place for each entity that Each hands it.
    world.Each<Position, Velocity>([](EntityID, Position& p, const Velocity& v) {
      p.x += v.x;
      p.y += v.y;
      p.z += v.z;
    });
    // ClobberMemory makes the compiler treat the writes as observed, so the update loop cannot be
    // optimized away.
    benchmark::ClobberMemory();
  }
  PerEntity(state, kEntities);
}
BENCHMARK(BM_EachTwoComponents)->Unit(benchmark::kMillisecond);

// Steady state: the world has held this many entities before, so slots,
// locations and columns are reused rather than faulted in fresh.
void BM_CreateWithTwoComponents(benchmark::State& state) {
  World world;
  // Holds the IDs from the latest fill so that all of them can be destroyed before the next fill.
  std::vector<EntityID> ids(kEntities);
  auto fill = [&] {
    for (int i = 0; i < kEntities; ++i) {
      const EntityID e = world.CreateEntity();
      world.AddComponent(e, Position{1, 2, 3});
      world.AddComponent(e, Velocity{1, 2, 3});
      ids[static_cast<std::size_t>(i)] = e;
    }
  };
  // The first fill runs untimed before the loop and sets up the steady state described above.
  fill();
  for (auto _ : state) {
    // Destruction is left out of the timing; only the refill that follows is measured.
    state.PauseTiming();
    for (EntityID e : ids) world.DestroyEntity(e);
    state.ResumeTiming();
    fill();
  }
  PerEntity(state, kEntities);
}
BENCHMARK(BM_CreateWithTwoComponents)->Unit(benchmark::kMillisecond);

void BM_AddRemoveComponent(benchmark::State& state) {
  World world;
  std::vector<EntityID> ids;
  for (int i = 0; i < kEntities; ++i) {
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Position{1, 2, 3});
    world.AddComponent(e, Velocity{1, 2, 3});
    ids.push_back(e);
  }
  // Each iteration adds Health to every entity and then removes it from every entity, leaving the
  // world as it started, so all iterations do the same work.
  for (auto _ : state) {
    for (EntityID e : ids) world.AddComponent(e, Health{1});
    for (EntityID e : ids) world.RemoveComponent<Health>(e);
  }
  // One add and one remove per entity: report per single operation.
  PerEntity(state, 2LL * kEntities);
}
BENCHMARK(BM_AddRemoveComponent)->Unit(benchmark::kMillisecond);

void BM_DestroyEntity(benchmark::State& state) {
  World world;
  // The ID slots are allocated once and overwritten on every iteration.
  std::vector<EntityID> ids(kEntities);
  // The fixed seed 1 makes the shuffled order the same across runs.
  std::mt19937 rng(1);
  for (auto _ : state) {
    // Creation and the optional shuffle are untimed; only the destroy loop is measured, and it
    // empties the world for the next iteration.
    state.PauseTiming();
    for (int i = 0; i < kEntities; ++i) {
      const EntityID e = world.CreateEntity();
      world.AddComponent(e, Position{1, 2, 3});
      world.AddComponent(e, Velocity{1, 2, 3});
      ids[static_cast<std::size_t>(i)] = e;
    }
    if (state.range(0) != 0) std::shuffle(ids.begin(), ids.end(), rng);  // rows removed from anywhere
    state.ResumeTiming();
    for (EntityID e : ids) world.DestroyEntity(e);
  }
  PerEntity(state, kEntities);
}
// Arg 0: creation order (as public ECS benchmarks do); 1: random order.
BENCHMARK(BM_DestroyEntity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::filesystem::path BenchDir() {
  // A shared scratch directory under the system temp path; create_directories leaves an existing
  // directory as it is.
  const auto dir = std::filesystem::temp_directory_path() / "vexa-ecs-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

void FillScene(World& world, int count) {
  // Tracks the last entity created so that non-root entities can chain under it.
  EntityID previous = vexa::kNullEntity;
  for (int i = 0; i < count; ++i) {
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, vexa::Name("Entity"));
    vexa::Transform t;
    t.position = {static_cast<float>(i), 1.5f, -2.0f};
    world.AddComponent(e, t);
    world.AddComponent(e, vexa::MeshComponent{static_cast<std::uint32_t>(i % 9), 0, true, true});
    // The optional components thin out with the index: out of 10,000 entities, 2,500 get
    // MaterialParams, 1,000 get RigidBody and 200 get PointLight.
    if (i % 4 == 0) world.AddComponent(e, vexa::MaterialParams{});
    if (i % 10 == 0) world.AddComponent(e, vexa::RigidBody{});
    if (i % 50 == 0) world.AddComponent(e, vexa::PointLight{});
    // Every index divisible by 8 starts a new root, and the next seven chain under one another.
    // For example, entity 8 has no parent, 9's parent is 8 and 10's parent is 9; 10,000 entities
    // give 1,250 roots.
    if (i % 8 != 0 && previous != vexa::kNullEntity) world.SetParent(e, previous);
    previous = e;
  }
}

constexpr int kSceneEntities = 10'000;

void BM_SaveScene10k(benchmark::State& state) {
  World world;
  FillScene(world, kSceneEntities);
  // Every iteration saves to this one path, so the timed work includes writing the file.
  const std::string path = (BenchDir() / "save.json").string();
  for (auto _ : state) benchmark::DoNotOptimize(vexa::core::SceneSerializer::SaveScene(world, path));
  state.SetItemsProcessed(state.iterations() * kSceneEntities);
}
BENCHMARK(BM_SaveScene10k)->Unit(benchmark::kMillisecond);

void BM_LoadScene10k(benchmark::State& state) {
  const std::string path = (BenchDir() / "load.json").string();
  {
    World world;
    FillScene(world, kSceneEntities);
    vexa::core::SceneSerializer::SaveScene(world, path);
  }
  for (auto _ : state) {
    // Each iteration loads into a new empty World, and that world's construction and destruction
    // are timed along with the load.
    World world;
    benchmark::DoNotOptimize(vexa::core::SceneSerializer::LoadScene(world, path));
  }
  state.SetItemsProcessed(state.iterations() * kSceneEntities);
}
BENCHMARK(BM_LoadScene10k)->Unit(benchmark::kMillisecond);

// 1,000 files of 4 KiB of text-like bytes, loose and in one LZ4 pak.
constexpr int kFiles = 1000;

// Index i in loosePaths and in pakNames refers to the same 4096-byte content, once as a loose file
// and once as a pak entry.
struct FileSet {
  std::vector<std::string> loosePaths;
  std::vector<std::string> pakNames;
  std::string pakPath;
};

const FileSet& Files() {
  // A function-local static builds the set once on first use, so both file-reading benchmarks
  // share one set of files.
  static const FileSet set = [] {
    FileSet s;
    const auto dir = BenchDir() / "files";
    std::filesystem::create_directories(dir);
    // The fixed seed 5 makes the file contents repeatable.
    std::mt19937 rng(5);
    const char* words[] = {"vexa ", "entity ", "transform ", "scene ", "mesh ", "light ", "0.5 ", "\n"};
    std::string body, toc;
    // Both helpers append the integer's raw bytes in host byte order.
    auto u32 = [](std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u64 = [](std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); };
    for (int i = 0; i < kFiles; ++i) {
      std::string data;
      while (data.size() < 4096) data += words[rng() % 8];
      data.resize(4096);
      const std::string name = "Data/file" + std::to_string(i) + ".txt";
      const auto loose = dir / ("file" + std::to_string(i) + ".txt");
      std::ofstream(loose, std::ios::binary) << data;
      s.loosePaths.push_back(loose.string());
      s.pakNames.push_back(name);
      // The buffer is first sized to LZ4's worst-case bound, then shrunk to the length the
      // compressor returns.
      std::string packed(static_cast<std::size_t>(LZ4_compressBound(4096)), '\0');
      packed.resize(static_cast<std::size_t>(
          LZ4_compress_default(data.data(), packed.data(), 4096, static_cast<int>(packed.size()))));
      // Each table entry holds the name length, the name, the file offset of the compressed bytes,
      // the compressed size, the original size and a 32-bit zero.
      u32(toc, static_cast<std::uint32_t>(name.size()));
      toc += name;
      // The body starts right after a 32-byte header, so an entry's offset is 32 plus the body
      // bytes written before it; file 0 sits at 32, and file 1 at 32 plus file 0's compressed
      // size.
      u64(toc, 32 + body.size());
      u64(toc, packed.size());
      u64(toc, data.size());
      u32(toc, 0);
      body += packed;
    }
    // The header is a 4-byte tag, five u32 fields and one u64, 32 bytes in all; the field holding
    // 32 + body.size() is where the table starts, and the field after it is the table's length.
    std::string header = "VPAK";
    u32(header, 1);
    u32(header, kFiles);
    u32(header, static_cast<std::uint32_t>(32 + body.size()));
    u32(header, static_cast<std::uint32_t>(toc.size()));
    u32(header, 0);
    u64(header, 0);
    s.pakPath = (BenchDir() / "files.pak").string();
    // The pak is laid out as the header, then every compressed body in order, then the table.
    std::ofstream(s.pakPath, std::ios::binary) << header << body << toc;
    return s;
  }();
  return set;
}

void BM_ReadLooseFiles(benchmark::State& state) {
  const FileSet& files = Files();
  vexa::core::VFS vfs;
  for (auto _ : state) {
    // Reads go by filesystem path through a VFS that has nothing mounted.
    for (const std::string& path : files.loosePaths) benchmark::DoNotOptimize(vfs.ReadFile(path));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReadLooseFiles)->Unit(benchmark::kMillisecond);

void BM_ReadPakFiles(benchmark::State& state) {
  const FileSet& files = Files();
  vexa::core::VFS vfs;
  // The pak is mounted once before timing, and reads use the names stored in its table, whose
  // entries were stored LZ4-compressed.
  vfs.MountPak(files.pakPath);
  for (auto _ : state) {
    for (const std::string& name : files.pakNames) benchmark::DoNotOptimize(vfs.ReadFile(name));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReadPakFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
