#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "engine/app/render_test_image.h"
#include "engine/app/render_test_runner.h"
#include "engine/core/console_system.h"
#include "tests/app/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;
using vexa::test::LogCapture;
using vexa::test::TempDir;
using vexa::test::WriteFile;

// 16 by 8 gives 128 pixels, the total that appears in the PASS and FAIL log lines below.
constexpr std::uint32_t kWidth = 16;
constexpr std::uint32_t kHeight = 8;

// Stands in for window and renderer: "presents" an image whose brightness is
// a setting changed by the console command "rtfake.exposure <n>", so settings
// carry over between scenarios exactly as renderer settings do.
class FakeTarget : public RenderTestTarget {
 public:
  // Each override appends to events, which the ordering test compares against a fixed sequence.
  void ResetForRenderTest() override {
    ++resets;
    events.push_back("reset");
  }
  void SetSun(const glm::vec3& direction, float intensity) override {
    sunDirection = direction;
    sunIntensity = intensity;
    events.push_back("sun");
  }
  bool PollEvents() override {
    ++polls;
    // Returns true through the quitAfterPolls-th poll and false after it, so with quitAfterPolls 3
    // the fourth poll asks to quit; a negative value never quits.
    return quitAfterPolls < 0 || polls <= quitAfterPolls;
  }
  bool IsMinimized() const override { return minimized; }
  std::uint32_t GetWidth() const override { return kWidth; }
  std::uint32_t GetHeight() const override { return kHeight; }
  void RenderFrame(const RenderTestCamera& camera) override {
    ++frames;
    lastCamera = camera;
    // The exposure is latched only when a frame is drawn, so with zero warm-up frames the capture
    // shows whatever an earlier frame presented.
    presented = exposure;
    events.push_back("frame");
  }
  bool CaptureToPNG(const std::string& path) override {
    captures.push_back(path);
    // The path is recorded even when capture is made to fail, so tests can check the requested
    // file names.
    if (!captureWorks) return false;
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
    // Red carries the presented exposure and blue its complement, so exposure 100 against 140
    // differs by 40 in both channels on every pixel; green follows the index (0 to 127) so pixels
    // are not all alike.
    for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) {
      pixels[i * 4 + 0] = static_cast<std::uint8_t>(presented);
      pixels[i * 4 + 1] = static_cast<std::uint8_t>(i);
      pixels[i * 4 + 2] = static_cast<std::uint8_t>(255 - presented);
      pixels[i * 4 + 3] = 255;
    }
    return WriteRenderTestPng(path, kWidth, kHeight, pixels.data());
  }

  // Changed only through the rtfake.exposure console command; ResetForRenderTest leaves it alone,
  // so a value set in one scenario persists into the next.
  int exposure = 100;
  int presented = 100;
  int resets = 0;
  int polls = 0;
  int frames = 0;
  int quitAfterPolls = -1;  // < 0: never
  bool minimized = false;
  bool captureWorks = true;
  glm::vec3 sunDirection{0.0f};
  float sunIntensity = 0.0f;
  RenderTestCamera lastCamera;
  std::vector<std::string> captures;
  std::vector<std::string> events;
};

class RenderTestRunnerTest : public ::testing::Test {
 protected:
  // The commands go into the process-wide console and their lambdas capture this, so TearDown must
  // unregister them or a later test would call into a destroyed fixture.
  void SetUp() override {
    vexa::core::ConsoleSystem::Get().RegisterCommand(
        "rtfake.exposure", "test exposure", [this](const std::vector<std::string>& args) {
          if (args.empty()) return std::string("usage: rtfake.exposure <n>");
          target_.exposure = std::atoi(args[0].c_str());
          target_.events.push_back("command");
          return "rtfake.exposure = " + args[0];
        });
    // A command that moves the sun, to show the scenario's sun wins.
    vexa::core::ConsoleSystem::Get().RegisterCommand("rtfake.sun", "test sun", [this](const std::vector<std::string>&) {
      // Pushes a sun event through the target directly, which shows where in the per-scenario
      // sequence commands run.
      target_.SetSun(glm::vec3(0.0f, -1.0f, 0.0f), 99.0f);
      return std::string();
    });
  }
  void TearDown() override {
    vexa::core::ConsoleSystem::Get().UnregisterCommand("rtfake.exposure");
    vexa::core::ConsoleSystem::Get().UnregisterCommand("rtfake.sun");
  }

  // A scenario file whose directories lie in the temporary folder.
  std::string Scenarios(const std::string& scenarios, const std::string& extra = "") {
    // Writes the out, base and diff directories relative to the file, plus a file-level warm-up of
    // 2; extra is spliced in before the scenarios key and must begin with a comma.
    const fs::path path = dir_ / "render/scenarios.json";
    WriteFile(path, R"({"outputDir": "out", "baselineDir": "base", "diffDir": "diff", "warmupFrames": 2)" + extra +
                        R"(, "scenarios": )" + scenarios + "}");
    return path.string();
  }
  // Out and Base point where the runner is expected to resolve outputDir and baselineDir: next to
  // the scenarios file.
  fs::path Out(const std::string& name) const { return dir_ / "render/out" / name; }
  fs::path Base(const std::string& name) const { return dir_ / "render/base" / name; }

  std::uint32_t Run(const std::string& path) {
    // A new runner per call means results never carry over between runs; only target_ state, such
    // as exposure, persists.
    RenderTestRunner runner(target_);
    const std::uint32_t failures = runner.Run(path);
    results_ = runner.GetResults();
    return failures;
  }

  LogCapture log_;
  TempDir dir_;
  FakeTarget target_;
  std::vector<RenderTestResult> results_;
};

// An empty list still creates the output and diff folders and logs a summary with no per-scenario
// lines (none start with two spaces and a bracket), and nothing is rendered.
TEST_F(RenderTestRunnerTest, EmptyScenarioListMakesTheDirectoriesAndPasses) {
  const std::string path = Scenarios("[]");
  EXPECT_EQ(Run(path), 0u);
  EXPECT_TRUE(LogCapture::Has("[App] render-test: loaded 0 scenarios from " + path));
  EXPECT_TRUE(LogCapture::Has("[App] render-test summary (0 scenarios, 0 failures):"));
  EXPECT_FALSE(LogCapture::Has("  ["));
  EXPECT_TRUE(fs::is_directory(dir_ / "render/out"));
  EXPECT_TRUE(fs::is_directory(dir_ / "render/diff"));
  EXPECT_FALSE(fs::exists(dir_ / "render/base"));  // the baseline folder is never created
  EXPECT_EQ(target_.frames, 0);
}

// A load error counts as a single failure and stops the run before any directory is created or the
// target is reset.
TEST_F(RenderTestRunnerTest, UnloadableFileFailsBeforeRenderingAnything) {
  const std::string missing = (dir_ / "render/missing.json").string();
  EXPECT_EQ(Run(missing), 1u);
  EXPECT_TRUE(LogCapture::Has("[App] render-test: Could not open " + missing));

  // A wrong key type is reported the same way, never thrown.
  const std::string bad = Scenarios(R"([{"name": "a", "fovDeg": "wide"}])");
  EXPECT_EQ(Run(bad), 1u);
  EXPECT_TRUE(LogCapture::Has("[App] render-test: scenarios[0].fovDeg: expected a number"));
  EXPECT_FALSE(fs::exists(dir_ / "render/out"));
  EXPECT_EQ(target_.resets, 0);
  EXPECT_EQ(target_.frames, 0);
}

// Walks one scenario through three runs: a first capture with no baseline, then that capture
// copied as baseline for an exact pass, then exposure 140 that differs from 100 on all 128 pixels
// by 40, far over the 0.5% limit.
TEST_F(RenderTestRunnerTest, CaptureBecomesBaselineThenMatchesAndCatchesAChange) {
  const std::string path = Scenarios(R"([{"name": "cube", "commands": ["rtfake.exposure 100"]}])");

  // No baseline yet: captured only, no failure.
  EXPECT_EQ(Run(path), 0u);
  ASSERT_TRUE(fs::exists(Out("cube.png")));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].captured);
  EXPECT_FALSE(results_[0].hasBaseline);
  EXPECT_TRUE(LogCapture::Has("[App]   [cube] no baseline yet \u2014 captured only"));
  EXPECT_TRUE(LogCapture::Has("[App] render-test [cube]: rtfake.exposure 100 -> rtfake.exposure = 100"));

  // The capture as baseline: an exact match.
  fs::create_directories(Base(""));
  fs::copy_file(Out("cube.png"), Base("cube.png"));
  log_.Clear();
  EXPECT_EQ(Run(path), 0u);
  EXPECT_TRUE(LogCapture::Has("[App]   [cube] PASS (maxDelta=0 mean=0.00 diff=0px / 128px)"));
  EXPECT_TRUE(fs::exists(dir_ / "render/diff/cube.diff.png"));

  // A changed setting fails against it.
  log_.Clear();
  const std::string changed = Scenarios(R"([{"name": "cube", "commands": ["rtfake.exposure 140"]}])");
  EXPECT_EQ(Run(changed), 1u);
  EXPECT_TRUE(
      LogCapture::Has("[App]   [cube] FAIL \u2014 100.000000% pixels differ (limit 0.500000%), max delta 40"));
  EXPECT_TRUE(LogCapture::Has("render-test summary (1 scenarios, 1 failures):"));
}

// Three unusable baselines, one of each kind: a file holding only a PNG signature and junk, a 4x4
// image against a 16x8 capture, and a pinned baselinePath outside the baseline folder naming
// another 4x4 image; all three report the same message.
TEST_F(RenderTestRunnerTest, UnusableBaselinesFail) {
  const std::string path = Scenarios(R"([{"name": "corrupt"}, {"name": "small"}, {"name": "pinned",
      "baselinePath": ")" + (dir_ / "elsewhere/pinned.png").string() + R"("}])");
  WriteFile(Base("corrupt.png"), "\x89PNG\r\n\x1a\n garbage");
  const std::vector<std::uint8_t> tiny(4 * 4 * 4, 200);
  fs::create_directories(dir_ / "elsewhere");
  ASSERT_TRUE(WriteRenderTestPng(Base("small.png").string(), 4, 4, tiny.data()));
  ASSERT_TRUE(WriteRenderTestPng((dir_ / "elsewhere/pinned.png").string(), 4, 4, tiny.data()));

  EXPECT_EQ(Run(path), 3u);  // the count of failures, not a flag
  for (const char* name : {"corrupt", "small", "pinned"}) {
    EXPECT_TRUE(LogCapture::Has(std::string("[App]   [") + name +
                                "] FAIL \u2014 baseline dim mismatch or PNG load failed"))
        << name;
  }
  for (const RenderTestResult& r : results_) EXPECT_TRUE(r.hasBaseline && !r.pass) << r.name;
}

// A failed capture counts as one failure per scenario but the run continues; the requested path is
// outputDir joined with screenshotName, or with name plus .png when none is given.
TEST_F(RenderTestRunnerTest, CaptureFailureIsReportedAndTheRunGoesOn) {
  target_.captureWorks = false;
  EXPECT_EQ(Run(Scenarios(R"([{"name": "a"}, {"name": "b", "screenshotName": "shot.png"}])")), 2u);
  EXPECT_TRUE(LogCapture::Has("[App]   [a] CAPTURE-FAIL \u2014 capture failed"));
  EXPECT_TRUE(LogCapture::Has("[App]   [b] CAPTURE-FAIL \u2014 capture failed"));
  ASSERT_EQ(target_.captures.size(), 2u);
  EXPECT_EQ(target_.captures[0], (dir_ / "render/out").string() + "/a.png");
  EXPECT_EQ(target_.captures[1], (dir_ / "render/out").string() + "/shot.png");
}

// Expected order per scenario is reset, then its commands (rtfake.sun gives the first sun,
// rtfake.exposure the command event), then the scenario's own sun overriding the command's, then
// one warm-up frame; scenario b has no commands, so its sun follows its reset directly.
TEST_F(RenderTestRunnerTest, EachScenarioResetsRunsCommandsThenSetsItsSunAndRenders) {
  EXPECT_EQ(Run(Scenarios(R"([{"name": "a", "commands": ["rtfake.sun", "rtfake.exposure 7"], "sunElevDeg": 90,
      "sunIntensity": 2.5, "warmupFrames": 1},
      {"name": "b", "sunElevDeg": 0, "sunAzimDeg": 90, "sunIntensity": 4, "warmupFrames": 1}])")),
            0u);
  const std::vector<std::string> expected = {"reset", "sun", "command", "sun", "frame",
                                             "reset", "sun", "frame"};
  EXPECT_EQ(target_.events, expected);
  // The last scenario's sun: elevation 0, azimuth 90 degrees looks along +Z.
  EXPECT_NEAR(target_.sunDirection.x, 0.0f, 1e-5f);
  EXPECT_NEAR(target_.sunDirection.y, 0.0f, 1e-5f);
  EXPECT_NEAR(target_.sunDirection.z, 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(target_.sunIntensity, 4.0f);
  // Settings changed by a command stay for later scenarios.
  EXPECT_EQ(target_.presented, 7);
}

// Each case rewrites the file without baselineDir and starts from a fresh FakeTarget; polls counts
// loop iterations, frames counts drawn frames, and every case ends in exactly one capture.
TEST_F(RenderTestRunnerTest, WarmupFrameCounts) {
  struct Case {
    const char* fileWarmup;
    const char* scenarioWarmup;
    bool minimized;
    int quitAfterPolls;
    int frames;
    int polls;
  };
  const Case cases[] = {
      {"2", "0", false, -1, 2, 2},    // 0 takes the file-level count
      {"2", "5", false, -1, 5, 5},
      {"0", "0", false, -1, 0, 0},    // nothing rendered, the last image is captured
      {"-4", "0", false, -1, 0, 0},   // negative counts read as 0, never four billion
      {"3", "-1", false, -1, 3, 3},
      {"2", "4", true, -1, 0, 4},     // minimized iterations count but draw nothing
      {"2", "6", false, 3, 3, 4},     // a quit request ends the warm-up; the capture still happens
  };
  for (const Case& c : cases) {
    // Assigning a fresh fake keeps the same object, so the console lambdas that refer to target_
    // stay valid.
    target_ = FakeTarget{};
    target_.minimized = c.minimized;
    target_.quitAfterPolls = c.quitAfterPolls;
    WriteFile(dir_ / "render/scenarios.json",
              std::string(R"({"outputDir": "out", "diffDir": "diff", "warmupFrames": )") + c.fileWarmup +
                  R"(, "scenarios": [{"name": "w", "warmupFrames": )" + c.scenarioWarmup + "}]}");
    SCOPED_TRACE(testing::Message() << "file " << c.fileWarmup << " scenario " << c.scenarioWarmup);
    EXPECT_EQ(Run((dir_ / "render/scenarios.json").string()), 0u);
    EXPECT_EQ(target_.frames, c.frames);
    EXPECT_EQ(target_.polls, c.polls);
    EXPECT_EQ(target_.captures.size(), 1u);
  }
}

TEST_F(RenderTestRunnerTest, DirectoryAndBaselineErrorsFailTheRun) {
  // outputDir below a regular file cannot be created.
  WriteFile(dir_ / "render/blocker", "x");
  const std::string unwritable = (dir_ / "render/unwritable.json").string();
  WriteFile(unwritable, R"({"outputDir": "blocker/out", "scenarios": [{"name": "a"}]})");
  EXPECT_EQ(Run(unwritable), 1u);
  EXPECT_TRUE(LogCapture::Has("render-test: could not create directory"));
  EXPECT_EQ(target_.captures.size(), 0u);

  // A baseline path that cannot be tested (a symlink loop) is a failure, not "no baseline yet".
  fs::create_directories(dir_ / "render");
  fs::create_symlink(dir_ / "render/loop", dir_ / "render/loop");
  log_.Clear();
  EXPECT_EQ(Run(Scenarios(R"([{"name": "a", "baselinePath": ")" + (dir_ / "render/loop/a.png").string() + R"("}])")),
            1u);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].pass);
  EXPECT_EQ(results_[0].message.rfind("could not check baseline ", 0), 0u) << results_[0].message;
  EXPECT_TRUE(LogCapture::Has("[App]   [a] FAIL \u2014 could not check baseline "));
}

// The camera at (0, 2, 5) with zero yaw looks along +Z; the checks project points through
// viewProjection and divide by w to get normalised device coordinates.
TEST(RenderTestCameraTest, LooksAlongYawAndPitchWithVulkanClipSpace) {
  RenderTestScenario s;
  s.cameraPos = {0.0f, 2.0f, 5.0f};
  const auto clip = [](const RenderTestCamera& cam, glm::vec3 p) {
    const glm::vec4 c = cam.viewProjection * glm::vec4(p, 1.0f);
    return glm::vec3(c.x / c.w, c.y / c.w, c.z / c.w);
  };

  const RenderTestCamera ahead = BuildRenderTestCamera(s, 1280, 720);
  EXPECT_EQ(ahead.position, s.cameraPos);
  const glm::vec3 centre = clip(ahead, {0.0f, 2.0f, 15.0f});
  EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
  EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
  EXPECT_GT(clip(ahead, {1.0f, 2.0f, 15.0f}).x, 0.0f);  // +X is on the right
  EXPECT_LT(clip(ahead, {0.0f, 3.0f, 15.0f}).y, 0.0f);  // up is negative y in Vulkan clip space
  // A point 0.1 ahead maps to depth 0 and one 500 ahead to depth 1, so depth runs from 0 at the
  // near plane to 1 at the far plane.
  EXPECT_NEAR(clip(ahead, {0.0f, 2.0f, 5.1f}).z, 0.0f, 1e-4f);    // near plane 0.1
  EXPECT_NEAR(clip(ahead, {0.0f, 2.0f, 505.0f}).z, 1.0f, 1e-4f);  // far plane 500
  // 60 degrees vertically: a point at the top edge of the view lands on y = -1.
  EXPECT_NEAR(clip(ahead, {0.0f, 2.0f + 10.0f * std::tan(0.5236f), 15.0f}).y, -1.0f, 1e-3f);
  // Horizontal scale times the 1280/720 aspect equals the negated vertical scale, since x is
  // divided by the aspect and the y scale is flipped for Vulkan.
  EXPECT_NEAR(ahead.projection[0][0] * 1280.0f / 720.0f, ahead.projection[1][1] * -1.0f, 1e-5f);

  // Yaw is in radians; about pi/2 turns the view onto +X, so a point 10 units along X at eye
  // height lands in the centre.
  s.cameraYaw = 1.5707964f;  // along +X
  const glm::vec3 right = clip(BuildRenderTestCamera(s, 1280, 720), {10.0f, 2.0f, 5.0f});
  EXPECT_NEAR(right.x, 0.0f, 1e-4f);
  EXPECT_NEAR(right.y, 0.0f, 1e-4f);

  s.cameraYaw = 0.0f;
  s.cameraPitch = 0.5f;  // positive looks down
  // Pitch 0.5 radians downward puts the point 10 ahead and 10·tan(0.5) below on the view axis.
  const glm::vec3 below = clip(BuildRenderTestCamera(s, 1280, 720), {0.0f, 2.0f - 10.0f * std::tan(0.5f), 15.0f});
  EXPECT_NEAR(below.x, 0.0f, 1e-4f);
  EXPECT_NEAR(below.y, 0.0f, 1e-4f);
}

TEST(RenderTestCameraTest, SunDirectionFromElevationAndAzimuth) {
  struct Case {
    float elev, azim;
    glm::vec3 dir;
  };
  // The cases fit (cos elev·cos azim, sin elev, cos elev·sin azim); for 30 and 45 degrees that is
  // 0.866·0.7071 ≈ 0.61237 for x and z and 0.5 for y.
  const Case cases[] = {{0, 0, {1, 0, 0}}, {90, 0, {0, 1, 0}}, {0, 90, {0, 0, 1}}, {30, 45, {0.61237f, 0.5f, 0.61237f}}};
  for (const Case& c : cases) {
    const glm::vec3 d = RenderTestSunDirection(c.elev, c.azim);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], c.dir[i], 1e-4f) << c.elev << "/" << c.azim;
  }
}

}  // namespace
}  // namespace vexa::app
