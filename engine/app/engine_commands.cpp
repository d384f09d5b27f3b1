/*
 * Registers the engine's console commands. Each handler holds a pointer to the engine and fetches
 * its world or frame counters only when it runs, then hands off to a helper here that builds the
 * reply text. When there is no world, every world command replies "No ECS world".
 */
#include "engine/app/engine_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/app/engine.h"
#include "engine/core/components.h"
#include "engine/core/console_system.h"
#include "engine/core/world.h"

namespace vexa::app {
namespace {

using Args = std::vector<std::string>;

// Frame rate is the reciprocal of the last frame time: 0.016 s gives "FPS: 62.5 (16.00 ms)". A
// zero frame time reports 0 FPS instead of dividing by zero.
std::string StatFps(const Engine& engine) {
  const double dt = engine.GetFrameTime();
  const float fps = dt > 0.0 ? static_cast<float>(1.0 / dt) : 0.0f;
  const float ms = static_cast<float>(dt * 1000.0);
  return fmt::format("FPS: {:.1f} ({:.2f} ms)  Ticks: {}  Frames: {}", fps, ms, engine.GetFixedStepsRun(),
                     engine.GetFramesRun());
}

std::string CreateEntity(vexa::core::World& world, const Args& args) {
  const vexa::EntityID entity = world.CreateEntity();
  world.AddComponent(entity, vexa::Transform{});
  // Only the first argument becomes the name; any further arguments are ignored. The reply gives
  // the slot index that destroy_entity accepts.
  if (!args.empty()) world.AddComponent(entity, vexa::Name(std::string_view(args[0])));
  return fmt::format("Created entity {}", vexa::EntityIndex(entity));
}

std::string DestroyEntity(vexa::core::World& world, const Args& args) {
  if (args.empty()) return "Usage: destroy_entity <index>";
  // Text without digits reads as 0; values that are no slot index name nothing.
  errno = 0;
  // errno is cleared first because strtoll sets it only on overflow, so a stale value would reject
  // a valid index.
  const long long value = std::strtoll(args[0].c_str(), nullptr, 10);
  // The range check comes before the cast so that -1 or 2^32 cannot wrap into a valid 32-bit
  // index.
  if (errno == ERANGE || value < 0 || value > static_cast<long long>(UINT32_MAX)) return "Entity not found";
  const auto index = static_cast<std::uint32_t>(value);
  const auto& slots = world.Slots();
  if (index >= slots.size() || slots[index].alive == 0) return "Entity not found";
  // The ID is rebuilt with the slot's current generation, so it destroys whichever entity occupies
  // that slot now.
  world.DestroyEntity(vexa::MakeEntityID(index, slots[index].generation));
  return "Entity destroyed";
}

}  // namespace

void RegisterEngineCommands(vexa::core::ConsoleSystem& console, Engine& engine) {
  // Every handler dereferences this pointer, so the engine must outlive these registrations.
  Engine* e = &engine;
  console.RegisterCommand("stat.fps", "Show FPS and frame time", [e](const Args&) { return StatFps(*e); });
  console.RegisterCommand("stat.entities", "Show ECS entity/archetype count", [e](const Args&) -> std::string {
    const vexa::core::World* world = e->GetWorld();
    if (!world) return "No ECS world";
    return fmt::format("Entities: {}  Archetypes: {}", world->LiveCount(), world->Archetypes().size());
  });
  console.RegisterCommand("create_entity", "Create a blank entity with Transform", [e](const Args& args) {
    vexa::core::World* world = e->GetWorld();
    return world ? CreateEntity(*world, args) : std::string("No ECS world");
  });
  console.RegisterCommand("destroy_entity", "Destroy entity by index", [e](const Args& args) {
    vexa::core::World* world = e->GetWorld();
    return world ? DestroyEntity(*world, args) : std::string("No ECS world");
  });
  console.RegisterCommand("list_entities", "List all entities", [e](const Args&) -> std::string {
    const vexa::core::World* world = e->GetWorld();
    if (!world) return "No ECS world";
    return fmt::format("Entities: {}\n", world->LiveCount());
  });
}

}  // namespace vexa::app
