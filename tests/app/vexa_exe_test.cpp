// Runs the vexa executable the way users do and checks what it prints, writes
// and returns.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/app/process_runner.h"

namespace vexa::test {
namespace {

class VexaExeTest : public ::testing::Test {
 protected:
  VexaRunner vexa{VEXA_EXE_PATH};
};

TEST_F(VexaExeTest, HeadlessFrameLimitRunsExactlyThatManyFrames) {
  const RunResult r = vexa.Run({"--headless", "--frames=3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("--frames=3: auto-quit after 3 frames"), std::string::npos);
  EXPECT_NE(r.out.find("--frames limit reached (3); requesting shutdown"), std::string::npos);
  EXPECT_NE(r.out.find("Total frames: 3"), std::string::npos);
  EXPECT_NE(LastLine(r.out).find("Engine shutdown complete"), std::string::npos) << LastLine(r.out);

  const std::string log = vexa.LogFile();
  EXPECT_EQ(CountOf(log, "[App] " + std::string(60, '=')), 2);
  for (const char* banner : {"[App]   ZodoZezaro v0.1.0", "[App]   Build: Shipping", "[App]   Platform: Linux x64",
                             "[App]   CPU Cores: ", "Headless mode: no window created, rendering disabled",
                             "Job system initialized (", "ECS world initialized",
                             "Localization live: table 'Engine' (", "Data tables live: 1 table(s) (0 from disk)",
                             "DLC mount manager live (VFS delta overlay)",
                             "No --project supplied; engine running with empty world."}) {
    EXPECT_NE(log.find(banner), std::string::npos) << banner;
  }
  const auto saves = log.find("Save system live: '" + (vexa.dir() / "Saved/SaveGames").string() + "' (JSON backend)");
  ASSERT_NE(saves, std::string::npos);
  EXPECT_LT(saves, log.find("DLC mount manager live"));
  EXPECT_TRUE(std::filesystem::is_directory(vexa.dir() / "Saved/SaveGames"));
  // Shut-down runs in order and ends the log.
  const auto dlc = log.find("DLC mount manager shut down");
  const auto localization = log.find("Localization shut down");
  const auto world = log.find("ECS world destroyed");
  const auto window = log.find("Window destroyed");
  const auto jobs = log.find("Job system shut down");
  ASSERT_NE(jobs, std::string::npos);
  EXPECT_LT(dlc, localization);
  EXPECT_LT(localization, world);
  EXPECT_LT(world, window);
  EXPECT_LT(window, jobs);
  EXPECT_NE(LastLine(log).find("Engine shutdown complete"), std::string::npos);
}

class VexaSignalTest : public VexaExeTest, public ::testing::WithParamInterface<int> {};

TEST_P(VexaSignalTest, StopsInOrderAndExitsZero) {
  double sinceSignal = 0.0;
  const RunResult r = vexa.Run({"--headless"}, "", [&](pid_t pid, const std::filesystem::path& out) {
    ASSERT_TRUE(WaitForText(out, "Entering main loop (headless)"));
    ASSERT_TRUE(WaitForSignalHandler(pid, GetParam()));
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, GetParam());
    // The caller's wait4 follows at once; measure up to the reaped exit there.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    sinceSignal = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(sinceSignal, 1.0);
  EXPECT_NE(r.out.find("Shutdown requested by signal (Ctrl+C / SIGTERM / console close)"), std::string::npos);
  EXPECT_NE(r.out.find("Main loop exited"), std::string::npos);
  EXPECT_NE(LastLine(r.out).find("Engine shutdown complete"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, VexaSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST_F(VexaExeTest, HeadlessRenderTestIsRefusedBeforeLogging) {
  const RunResult r = vexa.Run({"--server", "--render-test=x.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "--render-test requires a GPU and cannot combine with --headless/--server\n");
  EXPECT_FALSE(std::filesystem::exists(vexa.dir() / "Saved/Logs/Engine.log"));
}

TEST_F(VexaExeTest, RenderTestWithoutAHarnessFailsInsteadOfPassing) {
  vexa.extraEnv = {"SDL_VIDEODRIVER=offscreen"};
  const RunResult r = vexa.Run({"--render-test=scenarios.json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("Entering --render-test loop (scenarios.json)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--render-test loop exited with code 1"), std::string::npos);
  EXPECT_EQ(r.out.find("Entering main loop"), std::string::npos);
}

TEST_F(VexaExeTest, TickrateIsCheckedOnHeadlessRuns) {
  struct Case {
    const char* option;
    const char* line;
  };
  const Case cases[] = {
      {"--tickrate=241", "--tickrate=241 out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=0", "--tickrate=0 out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=x", "--tickrate=x out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=99999999999999999999", "out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=30", "--tickrate=30: fixed timestep 0.0333s"},
  };
  for (const Case& c : cases) {
    const RunResult r = vexa.Run({"--server", "--frames=1", c.option});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.option << "\n" << r.out;
  }
}

TEST_F(VexaExeTest, ExecRunsEachNonEmptyPieceInOrder) {
  const RunResult r = vexa.Run(
      {"--headless", "--frames=1", "--exec=create_entity Crate;;list_entities;destroy_entity 0;destroy_entity 0;"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(CountOf(r.out, "--exec: "), 4);
  const auto created = r.out.find("--exec: create_entity Crate -> Created entity 0");
  const auto listed = r.out.find("--exec: list_entities -> Entities: 1");
  const auto destroyed = r.out.find("--exec: destroy_entity 0 -> Entity destroyed");
  const auto missing = r.out.find("--exec: destroy_entity 0 -> Entity not found");
  ASSERT_NE(created, std::string::npos) << r.out;
  ASSERT_NE(listed, std::string::npos);
  ASSERT_NE(destroyed, std::string::npos);
  ASSERT_NE(missing, std::string::npos);
  EXPECT_LT(created, listed);
  EXPECT_LT(listed, destroyed);
  EXPECT_LT(destroyed, missing);
}

TEST_F(VexaExeTest, SaveSlotsAreSceneDocumentsUnderSavedSaveGames) {
  const auto slot = vexa.dir() / "Saved/SaveGames/s1.sav";
  RunResult r = vexa.Run({"--headless", "--frames=1", "--exec=create_entity Crate;save s1"});
  EXPECT_NE(r.out.find("--exec: save s1 -> saved 's1' (1 entities)"), std::string::npos) << r.out;
  const std::string document = ReadFile(slot);
  EXPECT_EQ(document.rfind("{", 0), 0u) << document;
  EXPECT_NE(document.find("\"entities\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"Crate\""), std::string::npos) << document;

  // A later run finds the slot, loads it into its empty world and deletes it;
  // a slot name that climbs out of SaveGames writes nothing.
  r = vexa.Run({"--headless", "--frames=1",
                "--exec=saves;load s1;savedel s1;savedel s1;saves;load nope;save ../x;r.worldstream"});
  const std::vector<std::string> replies = {
      "--exec: saves -> save slots: s1",
      "--exec: load s1 -> loaded 's1' (1 entities)",
      "--exec: savedel s1 -> deleted 's1'",
      "--exec: savedel s1 -> no such save: s1",
      "--exec: saves -> no saves",
      "--exec: load nope -> load failed (no such save?): nope",
      "--exec: save ../x -> save failed: ../x",
      // Streaming exists from start-up and stays off until the command names cells.
      "--exec: r.worldstream -> r.worldstream disabled (usage: r.worldstream <cellDir> [cellSize] [ring])",
  };
  std::size_t last = 0;
  for (const std::string& reply : replies) {
    const auto at = r.out.find(reply, last);
    ASSERT_NE(at, std::string::npos) << reply << "\n" << r.out;
    last = at;
  }
  EXPECT_FALSE(std::filesystem::exists(slot));
  EXPECT_FALSE(std::filesystem::exists(vexa.dir() / "Saved/x.sav"));
  EXPECT_FALSE(std::filesystem::exists(vexa.dir() / "x.sav"));
}

TEST_F(VexaExeTest, WindowedFramesRunTheTouchStep) {
  vexa.extraEnv = {"SDL_VIDEODRIVER=offscreen"};
  RunResult r = vexa.Run({"--frames=2", "--touch-controls"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "desktop: mouse emulates finger 0"), 1) << r.out;
  r = vexa.Run({"--headless", "--frames=2", "--touch-controls"});
  EXPECT_EQ(r.out.find("mouse emulates finger 0"), std::string::npos);
}

TEST_F(VexaExeTest, ServerPacesToTheTickWithoutSpinning) {
  // One worker: idle workers have their own wake-up policy, measured apart.
  const RunResult r = vexa.Run({"--server", "--frames=120", "--workers=1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Entering main loop (dedicated server)"), std::string::npos);
  EXPECT_GT(r.wallSeconds, 1.9);
  EXPECT_LT(r.wallSeconds, 3.5);
  EXPECT_LT(r.cpuSeconds, r.wallSeconds * 0.5) << "cpu " << r.cpuSeconds << " s";
}

TEST_F(VexaExeTest, WorkerCountOption) {
  RunResult r = vexa.Run({"--headless", "--frames=1", "--workers=3"});
  EXPECT_NE(r.out.find("Job system initialized (3 workers)"), std::string::npos);
  for (const char* bad : {"--workers=0", "--workers=65", "--workers=many"}) {
    r = vexa.Run({"--headless", "--frames=1", bad});
    EXPECT_NE(r.out.find(std::string(bad) + " out of range (1..64); using default"), std::string::npos) << bad;
  }
}

TEST_F(VexaExeTest, ToolRolesNeedTheAssetPipeline) {
  // With both options only the cook commandlet runs.
  const std::pair<std::vector<std::string>, const char*> roles[] = {
      {{"--cook=Assets", "--package=x"}, "Cook commandlet (--cook=) is not available in this build"},
      {{"--package=projects/DemoGame"}, "Packager (--package=) is not available in this build"},
  };
  for (const auto& [args, line] : roles) {
    const RunResult r = vexa.Run(args);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Engine initialization complete"), std::string::npos);
  }
  // A bare word selects no role: the engine starts.
  const RunResult r = vexa.Run({"--cook", "--headless", "--frames=1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Engine initialization complete"), std::string::npos);
}

TEST_F(VexaExeTest, ProjectProblemsAreLoggedAndTheEngineRuns) {
  const auto& d = vexa.dir();
  WriteFile(d / "Unknown.vexaproj", R"({"name": "Unk", "settings": {"gameModule": "NoSuchGame"}})");
  WriteFile(d / "Broken.vexaproj", R"({"name": "Broken", "settings": )");
  WriteFile(d / "Scene.vexaproj",
            R"({"name": "SceneOnly", "settings": {"startupScene": "Scenes/Start.json", "startupCommands": ["list_entities"]}})");
  WriteFile(d / "Scenes/Start.json",
            R"({"version": 2, "entities": [
                 {"id": 0, "Name": "A", "Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}},
                 {"id": 1, "Name": "B", "Transform": {"position": [1,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}}]})");
  WriteFile(d / "NoScene.vexaproj", R"({"name": "Empty"})");
  struct Case {
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Unknown.vexaproj",
       {"Project 'Unk' requests unknown gameModule 'NoSuchGame'",
        "project 'Unknown.vexaproj' failed to load; continuing with empty world"}},
      {"Broken.vexaproj",
       {"Failed to parse project file: ", "Failed to read project file: Broken.vexaproj",
        "OpenProject: could not read Broken.vexaproj",
        "project 'Broken.vexaproj' failed to load; continuing with empty world"}},
      {"Scene.vexaproj",
       {"Project 'SceneOnly' opened (no gameModule set).", "Project input: 5 actions, 4 axes",
        "Scene 'Scenes/Start.json' loaded", "project startup: list_entities -> Entities: 2"}},
      {"NoScene.vexaproj", {"Project 'Empty' has no game module and no startupScene; nothing to run"}},
  };
  for (const Case& c : cases) {
    const RunResult r = vexa.Run({"--headless", "--frames=2", std::string("--project=") + c.file});
    EXPECT_EQ(r.exitCode, 0) << c.file;
    EXPECT_NE(r.out.find("Total frames: 2"), std::string::npos) << c.file;
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << c.file << ": " << line;
  }
  // Successful openings are remembered, most recent first.
  EXPECT_EQ(ReadFile(d / "userdata/Tarnwick/recent_projects.json"), "[\n  \"NoScene.vexaproj\"\n]");
}

// A minimal uncompressed pak: 32-byte header, the entries' bytes, then the
// table of contents.
void WritePak(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  auto put32 = [](std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto put64 = [](std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); };
  std::string body;
  std::string toc;
  for (const auto& [name, bytes] : files) {
    put32(toc, static_cast<std::uint32_t>(name.size()));
    toc += name;
    put64(toc, 32 + body.size());
    put64(toc, bytes.size());
    put64(toc, bytes.size());
    put32(toc, 0);
    body += bytes;
  }
  std::string pak = "VPAK";
  put32(pak, 1);
  put32(pak, static_cast<std::uint32_t>(files.size()));
  put32(pak, static_cast<std::uint32_t>(32 + body.size()));
  put32(pak, static_cast<std::uint32_t>(toc.size()));
  put32(pak, 0);
  pak.append(8, '\0');
  WriteFile(path, pak + body + toc);
}

const char* const kPackedScene =
    R"({"entities": [{"id": 0, "Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}}]})";

TEST_F(VexaExeTest, PakBesideTheExecutableLaunchesItsProject) {
  WritePak(vexa.dir() / "Game.pak", {{"Demo/S.json", kPackedScene},
                                     {"Demo/Packed.vexaproj", R"({"name": "Packed", "settings": {"startupScene": "Demo/S.json"}})"},
                                     {"Demo/x.VEXAPROJ", "{}"}});
  // Headless: Saved stays beside the executable, auto-launch still happens.
  RunResult r = vexa.Run({"--headless", "--frames=1"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string pak = (vexa.dir() / "Game.pak").string();
  const std::vector<std::string> lines = {"Auto-launch: packaged game '" + pak + "' (project 'Demo/Packed.vexaproj')",
                                         "Mounted pak '" + pak + "'", "Project 'Packed' opened from Demo",
                                         "Scene 'Demo/S.json' loaded"};
  for (const std::string& line : lines) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_NE(vexa.LogFile().find("Auto-launch"), std::string::npos);

  // --pak= names the pak and suppresses the scan; the project is derived from it.
  r = vexa.Run({"--headless", "--frames=1", "--pak=Game.pak"});
  EXPECT_EQ(r.out.find("Auto-launch"), std::string::npos);
  EXPECT_NE(r.out.find("Derived project 'Demo/Packed.vexaproj' from pak 'Game.pak'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Scene 'Demo/S.json' loaded"), std::string::npos);

  r = vexa.Run({"--headless", "--frames=1", "--pak=missing.pak"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Failed to mount pak 'missing.pak'"), std::string::npos);
  EXPECT_NE(r.out.find("No --project supplied; engine running with empty world."), std::string::npos);

  // A windowed packaged game keeps Saved under the user's data folder, named
  // after the executable, and opens a fullscreen window titled after the project.
  vexa.extraEnv = {"SDL_VIDEODRIVER=offscreen"};
  r = vexa.Run({"--frames=1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string userLog = ReadFile(vexa.dir() / "userdata/vexa/Saved/Logs/Engine.log");
  EXPECT_NE(userLog.find("Window created: "), std::string::npos) << userLog;
  EXPECT_NE(userLog.find(" fullscreen (Vulkan: "), std::string::npos);
  EXPECT_NE(userLog.find("Scene 'Demo/S.json' loaded"), std::string::npos);
}

TEST_F(VexaExeTest, RunsTheDemoProject) {
  // Paths in the project are relative to the repository root.
  const RunResult r = vexa.Run(
      {"--project=projects/DemoGame/DemoGame.vexaproj", "--headless", "--frames=300", "--tickrate=240"},
      VEXA_SOURCE_DIR);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Project 'DemoGame' opened from projects/DemoGame"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Scene 'projects/DemoGame/Scenes/DemoStart.json' loaded"), std::string::npos);
  EXPECT_NE(r.out.find("project startup: stat.entities -> Entities: 8"), std::string::npos);
  EXPECT_NE(r.out.find("Total frames: 300"), std::string::npos);
}

}  // namespace
}  // namespace vexa::test
