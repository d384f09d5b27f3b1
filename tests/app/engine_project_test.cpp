// Opening projects on an engine that was never initialized: no world, so no
// scene is loaded, but the descriptor, the module lifecycle and the settings
// that need no world all run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/app/engine.h"
#include "engine/app/game_module_registry.h"
#include "engine/app/project_apply.h"
#include "engine/app/project_manager.h"
#include "engine/core/input_system.h"
#include "tests/app/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

using vexa::test::LogCapture;

// The counters live outside the module, so the test can still read them after the engine has
// destroyed it; context keeps the last one handed to Initialize.
struct ModuleCalls {
  int initialize = 0;
  int shutdown = 0;
  int destroyed = 0;
  GameContext context;
};

// accept is what Initialize returns, so one class serves as both the accepting and the refusing
// module.
class RecordingModule : public GameModule {
 public:
  RecordingModule(ModuleCalls& calls, bool accept) : calls_(calls), accept_(accept) {}
  ~RecordingModule() override { ++calls_.destroyed; }
  bool Initialize(const GameContext& context) override {
    ++calls_.initialize;
    calls_.context = context;
    return accept_;
  }
  void FixedUpdate(double) override {}
  void Update() override {}
  void Shutdown() override { ++calls_.shutdown; }

 private:
  ModuleCalls& calls_;
  bool accept_;
};

class EngineProjectTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is saved before it is redirected, so TearDown can restore it, or unset it if it
  // was absent. Each factory captures this, so the modules it creates count into this fixture's
  // ModuleCalls.
  void SetUp() override {
    // recent_projects.json goes to the temporary folder, not the user's.
    const char* old = std::getenv("XDG_DATA_HOME");
    hadXdg_ = old != nullptr;
    if (old) oldXdg_ = old;
    setenv("XDG_DATA_HOME", dir.str().c_str(), 1);
    // The registry is process-wide. A later Register under the same name replaces the earlier
    // factory, as GameModuleRegistryTest shows, so each test's fixture takes over both names.
    GameModuleRegistry::Instance().Register(
        "TestAccepting", [this] { return std::make_unique<RecordingModule>(accepting, true); });
    GameModuleRegistry::Instance().Register(
        "TestRefusing", [this] { return std::make_unique<RecordingModule>(refusing, false); });
  }
  void TearDown() override {
    if (hadXdg_) setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    // InputSystem is a singleton, so a "Project" context left by one test would be counted by the
    // next.
    vexa::core::InputSystem::Get().RemoveContext("Project");
  }
  std::string Project(const std::string& name, const std::string& json) {
    const auto path = dir / (name + ".vexaproj");
    vexa::test::WriteFile(path, json);
    return path.string();
  }
  // Counts the matching contexts rather than testing for one, so a context stacked on an earlier
  // one shows up as 2.
  static int ProjectContexts() {
    int n = 0;
    for (const auto& c : vexa::core::InputSystem::Get().contexts) n += c->name == "Project";
    return n;
  }

  vexa::test::TempDir dir;
  LogCapture logs;
  ModuleCalls accepting;
  ModuleCalls refusing;
  bool hadXdg_ = false;
  std::string oldXdg_;
};

// Without Initialize there is no renderer, and reserved stays null. mobileTier reads -1.
// requestQuit is still wired to this engine.
TEST_F(EngineProjectTest, ModuleGetsContextAndIsShutDownWhenReplaced) {
  Engine engine;
  const std::string first = Project("First", R"({"name": "First", "settings": {"gameModule": "TestAccepting"}})");
  ASSERT_TRUE(engine.OpenProject(first));
  EXPECT_TRUE(logs.Has("Project 'First' opened; game module 'TestAccepting' loaded"));
  EXPECT_EQ(accepting.initialize, 1);
  EXPECT_EQ(accepting.context.engine, &engine);
  EXPECT_EQ(accepting.context.reserved, nullptr);
  EXPECT_EQ(accepting.context.renderer, nullptr);
  EXPECT_EQ(accepting.context.mobileTier, -1);
  ASSERT_TRUE(accepting.context.requestQuit);
  accepting.context.requestQuit();
  EXPECT_TRUE(engine.IsQuitRequested());
  // A module project without bindings gets no defaults.
  EXPECT_EQ(ProjectContexts(), 0);
  EXPECT_TRUE(ProjectManager::Get().open);
  EXPECT_EQ(ProjectManager::Get().current.name, "First");
  EXPECT_EQ(ProjectManager::Get().recentProjects.front(), first);

  // A project with no gameModule still replaces the current module: the old one is shut down and
  // then destroyed.
  const std::string second = Project("Second", R"({"name": "Second"})");
  ASSERT_TRUE(engine.OpenProject(second));
  EXPECT_EQ(accepting.shutdown, 1);
  EXPECT_EQ(accepting.destroyed, 1);
  EXPECT_EQ(engine.GetGameModule(), nullptr);
  EXPECT_TRUE(logs.Has("Project 'Second' opened (no gameModule set)."));
}

// The refused module runs Initialize once, never gets Shutdown and is still destroyed. The
// accepting module was shut down before the new one was tried, so a refusal leaves no module at
// all. OpenProject returns false, yet the project is recorded as current.
TEST_F(EngineProjectTest, RefusingOrUnknownModuleLeavesNoModule) {
  Engine engine;
  ASSERT_TRUE(engine.OpenProject(Project("Ok", R"({"name": "Ok", "settings": {"gameModule": "TestAccepting"}})")));

  EXPECT_FALSE(engine.OpenProject(Project("Refuse", R"({"name": "Refuse", "settings": {"gameModule": "TestRefusing"}})")));
  EXPECT_EQ(refusing.initialize, 1);
  EXPECT_EQ(refusing.shutdown, 0);  // never started, never shut down
  EXPECT_EQ(refusing.destroyed, 1);
  EXPECT_EQ(accepting.shutdown, 1);  // the previous module went first
  EXPECT_EQ(engine.GetGameModule(), nullptr);
  EXPECT_TRUE(logs.Has("Game module 'TestRefusing' Initialize() failed"));
  // Recorded as open even though its module refused.
  EXPECT_EQ(ProjectManager::Get().current.name, "Refuse");

  // Names are matched exactly.
  EXPECT_FALSE(engine.OpenProject(Project("Lower", R"({"name": "Lower", "settings": {"gameModule": "testaccepting"}})")));
  // Module names are case-sensitive, so no factory runs for the lower-case name and
  // accepting.initialize stays at 1.
  EXPECT_TRUE(logs.Has("Project 'Lower' requests unknown gameModule 'testaccepting'"));
  EXPECT_EQ(accepting.initialize, 1);
}

// An unreadable file makes OpenProject return false before anything is torn down. The old module
// stays without a Shutdown call, and the current and recent projects are left unchanged.
TEST_F(EngineProjectTest, UnreadableProjectChangesNothing) {
  Engine engine;
  ASSERT_TRUE(engine.OpenProject(Project("Ok", R"({"name": "Ok", "settings": {"gameModule": "TestAccepting"}})")));
  const std::string bad = Project("Bad", "{ not json");
  EXPECT_FALSE(engine.OpenProject(bad));
  EXPECT_TRUE(logs.Has("Failed to read project file: " + bad));
  EXPECT_TRUE(logs.Has("OpenProject: could not read " + bad));
  EXPECT_NE(engine.GetGameModule(), nullptr);
  EXPECT_EQ(accepting.shutdown, 0);
  EXPECT_EQ(ProjectManager::Get().current.name, "Ok");
  EXPECT_NE(ProjectManager::Get().recentProjects.front(), bad);
}

// With no module, the defaults are loaded: 5 actions and 4 axes. Opening the same project again
// must swap in a new "Project" context, not add a second one.
TEST_F(EngineProjectTest, ProjectWithoutModuleGetsDefaultBindingsOnce) {
  Engine engine;
  const std::string path = Project("Bare", R"({"name": "Bare"})");
  ASSERT_TRUE(engine.OpenProject(path));
  EXPECT_TRUE(logs.Has("Project input: 5 actions, 4 axes"));
  ASSERT_TRUE(engine.OpenProject(path));
  EXPECT_EQ(ProjectContexts(), 1);  // the earlier context was replaced, not stacked
}

// Bindings are grouped by name and by their axis flag, so "Fire" becomes one action with two
// bindings and also one axis. "Pad:A" on an axis is warned about. "padaxis:lefty" parses as an
// axis, so source names match in any case. "Broken" has only an unknown source, so it yields
// nothing, which leaves 1 action and 2 axes. Axes get deadZone 0.1 and outer 0.9.
TEST(ProjectInputTest, GroupsBindingsAndWarnsAboutBadSources) {
  LogCapture logs;
  const std::vector<ProjectInputBinding> bindings = {
      {"Fire", false, "Mouse:Left", 1.0f},  {"Fire", false, "Pad:RightBumper", 1.0f},
      {"Fire", true, "Pad:A", 1.0f},        {"Look", true, "padaxis:lefty", -1.0f},
      {"Broken", false, "NoSuchKey", 1.0f},
  };
  const auto context = BuildProjectInputContext(bindings);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->name, "Project");
  EXPECT_TRUE(context->passThrough);
  ASSERT_EQ(context->actions.size(), 1u);
  EXPECT_EQ(context->actions[0].bindings.size(), 2u);
  ASSERT_EQ(context->axes.size(), 2u);
  EXPECT_EQ(context->axes[0].name, "Fire");
  EXPECT_FLOAT_EQ(context->axes[0].deadZone, 0.1f);
  EXPECT_FLOAT_EQ(context->axes[0].outer, 0.9f);
  EXPECT_TRUE(logs.Has("Project axis 'Fire': 'Pad:A' is a pad button, not an axis"));
  EXPECT_EQ(logs.Count("is a pad button"), 1);  // lower-case PadAxis is an axis
  EXPECT_TRUE(logs.Has("Project input 'Broken': unknown source 'NoSuchKey'"));
  EXPECT_TRUE(logs.Has("Project input: 1 actions, 2 axes"));

  // An empty binding list gives no context at all, rather than an empty one.
  EXPECT_EQ(BuildProjectInputContext({}), nullptr);
  // Every default source parses.
  logs.Clear();
  // The defaults go through the same builder, so no "unknown source" line means every default
  // source parses.
  BuildProjectInputContext(DefaultInputBindings());
  EXPECT_EQ(logs.Count("unknown source"), 0);
}

// The first choice picks the TAA/FXAA pair (1 gives FXAA only, 2 gives TAA only, 3 gives neither).
// The second picks the cascades (0 gives 1, 1 gives 2, 2 gives 4). With both choices out of range,
// no command is produced.
TEST(ProjectRenderCommandsTest, MapsKnownChoicesOnly) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(ProjectRenderCommands(1, 0), (Lines{"r.taa 0", "r.fxaa 1", "r.shadow.cascades 1"}));
  EXPECT_EQ(ProjectRenderCommands(2, 1), (Lines{"r.taa 1", "r.fxaa 0", "r.shadow.cascades 2"}));
  EXPECT_EQ(ProjectRenderCommands(3, 2), (Lines{"r.taa 0", "r.fxaa 0", "r.shadow.cascades 4"}));
  EXPECT_EQ(ProjectRenderCommands(0, 3), Lines{});
  EXPECT_EQ(ProjectRenderCommands(4, -1), Lines{});
}

}  // namespace
}  // namespace vexa::app
