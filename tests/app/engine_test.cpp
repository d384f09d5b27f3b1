/*
 * Tests the fixed-step frame clock, the render-test exit code, the game module registry and the
 * engine console commands, with no engine ever initialized. FrameClock is driven by hand in a
 * fixed order: BeginFrame with an absolute time in seconds, then Bank, then HasStep and TakeStep
 * until the banked time runs out. A frame that ends before Bank adds nothing to the accumulated
 * time.
 */
#include "engine/app/engine.h"

#include <gtest/gtest.h>

#include "engine/app/engine_commands.h"
#include "engine/app/frame_clock.h"
#include "engine/app/game_module_registry.h"
#include "engine/core/console_system.h"

namespace vexa::app {
namespace {

TEST(FrameClockTest, StalledFrameSimulatesAtMostAQuarterSecond) {
  const double step = 1.0 / 60.0;
  FrameClock clock(100.0);
  // The 2 s gap is clamped to kMaxFrameTime. At 1/60 s per step, the 15 steps banked set that cap
  // at 0.25 s.
  EXPECT_DOUBLE_EQ(clock.BeginFrame(102.0), FrameClock::kMaxFrameTime);
  clock.Bank();
  int steps = 0;
  while (clock.HasStep(step)) {
    clock.TakeStep(step);
    ++steps;
  }
  EXPECT_EQ(steps, 15);
}

TEST(FrameClockTest, MinimizedTimeIsNotReplayedOnRestore) {
  const double step = 1.0 / 60.0;
  FrameClock clock(0.0);
  // Two seconds minimized: frames are measured but end before banking.
  for (int i = 1; i <= 200; ++i) clock.BeginFrame(i * 0.01);
  EXPECT_DOUBLE_EQ(clock.Accumulated(), 0.0);
  clock.BeginFrame(2.0 + 1.5 * step);
  clock.Bank();
  int steps = 0;
  while (clock.HasStep(step)) {
    clock.TakeStep(step);
    ++steps;
  }
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(clock.HasStep(0.0));  // a zero step can never spin the loop
}

TEST(RenderTestExitCodeTest, CapsAtTheLargestExitStatus) {
  // Failure counts above 255 are clamped to 255, including the largest 32-bit value; counts up to
  // 255 pass through unchanged.
  const std::pair<std::uint32_t, int> cases[] = {{0, 0}, {3, 3}, {255, 255}, {256, 255}, {512, 255}, {4294967295u, 255}};
  for (const auto& [failures, code] : cases) EXPECT_EQ(RenderTestExitCode(failures), code) << failures;
}

class NamedModule : public GameModule {
 public:
  explicit NamedModule(int tag) : tag(tag) {}
  bool Initialize(const GameContext&) override { return true; }
  void FixedUpdate(double) override {}
  void Update() override {}
  void Shutdown() override {}
  int tag;
};

TEST(GameModuleRegistryTest, LaterRegistrationReplacesAndNamesAreExact) {
  GameModuleRegistry& registry = GameModuleRegistry::Instance();
  // The second registration replaces the first, so Create builds tag 2. Lookup is case-sensitive,
  // and an empty factory gives nullptr rather than being called.
  registry.Register("RegistryProbe", [] { return std::make_unique<NamedModule>(1); });
  registry.Register("RegistryProbe", [] { return std::make_unique<NamedModule>(2); });
  auto module = registry.Create("RegistryProbe");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(static_cast<NamedModule*>(module.get())->tag, 2);
  EXPECT_EQ(registry.Create("registryprobe"), nullptr);
  EXPECT_EQ(registry.Create("Unregistered"), nullptr);
  registry.Register("EmptyFactory", GameModuleFactory{});
  EXPECT_EQ(registry.Create("EmptyFactory"), nullptr);
}

TEST(EngineCommandsTest, RepliesWithoutAWorldOrFrames) {
  Engine engine;
  vexa::core::ConsoleSystem& console = vexa::core::ConsoleSystem::Get();
  RegisterEngineCommands(console, engine);
  // A fresh Engine has run no frames or ticks, so every figure is zero. Without a world, each ECS
  // command answers "No ECS world".
  EXPECT_EQ(console.Execute("stat.fps"), "FPS: 0.0 (0.00 ms)  Ticks: 0  Frames: 0");
  for (const char* line : {"stat.entities", "create_entity", "destroy_entity 0", "list_entities"}) {
    EXPECT_EQ(console.Execute(line), "No ECS world") << line;
  }
}

}  // namespace
}  // namespace vexa::app
