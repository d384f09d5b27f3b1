// The runner on the real renderer: one offscreen lavapipe renderer with the
// validation layer, a small fixed scene, and the project's committed baselines
// in tests/render. Any validation message fails the test that caused it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/app/render_test_image.h"
#include "engine/app/render_test_renderer_target.h"
#include "engine/app/render_test_runner.h"
#include "engine/core/components.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/rhi/private/renderer.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

// The size the committed baselines were captured at.
constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;

// Counts warnings or worse that begin with "Vulkan validation:". Tests compare it against its
// value when they started.
std::atomic<std::uint32_t> g_validation{0};
// Kept for the failure message of the test that caused it.
std::string g_lastValidation;
// Every log line as "[category] message", searched by Logged and cleared by each test before the
// runs it checks.
std::vector<std::string> g_lines;
// One renderer for the whole binary, or null when offscreen setup failed, in which case every GPU
// test skips.
std::unique_ptr<vexa::rhi::Renderer> g_renderer;
std::unique_ptr<vexa::test::TempDir> g_logDir;

void OnLog(vexa::core::LogLevel level, const char* category, const std::string& message, void*) {
  g_lines.push_back(std::string("[") + category + "] " + message);
  // `rfind` at position 0 only matches a prefix.
  if (level >= vexa::core::LogLevel::Warning && message.rfind("Vulkan validation:", 0) == 0) {
    g_validation.fetch_add(1);
    g_lastValidation = message;
  }
}

class GpuEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument 0 keeps a layer list already set in the environment.
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    g_logDir = std::make_unique<vexa::test::TempDir>();
    // Logging and the listener are set up before the renderer, so messages from renderer startup
    // reach OnLog.
    vexa::core::InitLogging((g_logDir->path() / "Logs").string());
    vexa::core::LogListener listener;
    listener.callback = &OnLog;
    vexa::core::GetLogListeners().push_back(listener);
    g_renderer = std::make_unique<vexa::rhi::Renderer>();
    if (!g_renderer->InitializeOffscreen(kWidth, kHeight, true)) g_renderer.reset();
  }
  // The renderer goes first, while logging is still running; the log folder is removed last.
  void TearDown() override {
    g_renderer.reset();
    vexa::core::ShutdownLogging();
    g_logDir.reset();
  }
};
// Registered during static initialisation so the environment exists before any test runs; the test
// framework takes ownership of it.
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new GpuEnvironment);

bool Logged(const std::string& text) {
  for (const std::string& line : g_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class RenderTestGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_ = g_renderer.get();
    if (!renderer_) GTEST_SKIP() << "no Vulkan device";
    // Settings that scenario commands may have changed in an earlier test.
    renderer_->exposureStops = 0.0f;
    renderer_->skyEnabled = true;
    // TearDown compares against this value, so only this test's validation messages fail it.
    validationBefore_ = g_validation.load();
    g_lines.clear();
    // A cube and a sphere on the ground plane.
    const std::pair<std::uint32_t, float> objects[] = {{0u, -1.2f}, {2u, 1.2f}};  // cube, sphere
    for (const auto& [mesh, x] : objects) {
      const EntityID e = world_.CreateEntity();
      Transform t;
      t.position = {x, 0.5f, 0.0f};
      world_.AddComponent(e, t);
      world_.AddComponent(e, MeshComponent{mesh, 0, true, true});
      world_.AddComponent(e, MaterialParams{});
    }
  }
  void TearDown() override {
    if (!renderer_) return;
    renderer_->exposureStops = 0.0f;
    renderer_->skyEnabled = true;
    EXPECT_EQ(g_validation.load(), validationBefore_) << g_lastValidation;
  }

  std::uint32_t Run(const std::string& scenarioPath) {
    // The target drives the shared renderer over this test's world and adds each rendered frame to
    // `frames_`. The runner returns the number of failed scenarios.
    RendererRenderTestTarget target(nullptr, *renderer_, world_, frames_);
    RenderTestRunner runner(target);
    const std::uint32_t failures = runner.Run(scenarioPath);
    results_ = runner.GetResults();
    return failures;
  }

  vexa::rhi::Renderer* renderer_ = nullptr;
  vexa::core::World world_;
  std::uint64_t frames_ = 0;
  std::vector<RenderTestResult> results_;
  vexa::test::TempDir dir_;

 private:
  std::uint32_t validationBefore_ = 0;
};

TEST_F(RenderTestGpuTest, ProjectScenariosMatchTheirBaselines) {
  // The committed file, with baselines read from the source tree and captures
  // and diffs kept beside the test binary, where they outlive a failure: after
  // an intended change of the picture, the captures are the new baselines.
  const fs::path source = fs::path(VEXA_SOURCE_DIR) / "tests/render";
  const fs::path output = fs::current_path() / "render-test-output";
  // Old captures are removed so that only this run's images are left to copy as new baselines.
  fs::remove_all(output);
  nlohmann::json file = nlohmann::json::parse(vexa::test::ReadFile(source / "scenarios.json"));
  file["outputDir"] = (output / "captures").string();
  file["diffDir"] = (output / "diffs").string();
  // A relative `baselineDir`, or "baselines" when absent, is resolved against the source folder
  // instead of the temporary one.
  file["baselineDir"] = (source / file.value("baselineDir", "baselines")).lexically_normal().string();
  const fs::path path = dir_ / "scenarios.json";
  vexa::test::WriteFile(path, file.dump());

  EXPECT_EQ(Run(path.string()), 0u);
  ASSERT_EQ(results_.size(), file["scenarios"].size());
  const std::string refresh = "if the change is intended: cp " + (output / "captures").string() + "/*.png " +
                              file["baselineDir"].get<std::string>() + "/";
  for (const RenderTestResult& r : results_) {
    // A missing baseline passes a run; here it would hide a regression.
    EXPECT_TRUE(r.hasBaseline) << r.name << " has no baseline; " << refresh;
    EXPECT_TRUE(r.pass) << r.name << ": " << r.message << " (diff images in " << (output / "diffs").string() << "); "
                        << refresh;
    // 160 × 90 = 14400 pixels per scenario.
    EXPECT_EQ(r.totalPixels, kWidth * kHeight) << r.name;
  }
  EXPECT_GT(frames_, 0u);
}

TEST_F(RenderTestGpuTest, CaptureBecomesBaselineAndAChangedSettingFailsAgainstIt) {
  const fs::path path = dir_ / "scenarios.json";
  const auto write = [&](const std::string& commands) {
    vexa::test::WriteFile(path, R"({"outputDir": "out", "baselineDir": "base", "diffDir": "diff", "warmupFrames": 2,
        "scenarios": [{"name": "pair", "cameraPos": [0, 2, -6], "cameraPitch": 0.2, "commands": [)" +
                                    commands + "]}]}");
  };
  write("");
  EXPECT_EQ(Run(path.string()), 0u);
  // A fresh fixture starts at 0, so the scenario's `warmupFrames` of 2 accounts for every frame.
  EXPECT_EQ(frames_, 2u);
  // The scenario's sun and camera reached the renderer.
  RenderTestScenario scenario;
  scenario.cameraPos = {0.0f, 2.0f, -6.0f};
  scenario.cameraPitch = 0.2f;
  const RenderTestCamera camera = BuildRenderTestCamera(scenario, kWidth, kHeight);
  EXPECT_EQ(renderer_->view, camera.view);
  EXPECT_EQ(renderer_->projection, camera.projection);
  // The scenario sets no sun, yet the renderer must end up with this direction and an intensity of
  // 5.
  const glm::vec3 sun = RenderTestSunDirection(30.0f, 45.0f);
  EXPECT_EQ(renderer_->sunDirection, sun);
  EXPECT_FLOAT_EQ(renderer_->sunIntensity, 5.0f);
  ASSERT_TRUE(fs::exists(dir_ / "out/pair.png"));
  EXPECT_TRUE(Logged("[App]   [pair] no baseline yet \u2014 captured only"));
  const auto capture = LoadRenderTestPng((dir_ / "out/pair.png").string());
  ASSERT_TRUE(capture.has_value());
  EXPECT_EQ(capture->width, kWidth);
  EXPECT_EQ(capture->height, kHeight);

  fs::create_directories(dir_ / "base");
  fs::copy_file(dir_ / "out/pair.png", dir_ / "base/pair.png");
  g_lines.clear();
  EXPECT_EQ(Run(path.string()), 0u);
  // 0px of 14400px, as the first capture becomes the baseline for an exact match.
  EXPECT_TRUE(Logged("[App]   [pair] PASS (maxDelta=0 mean=0.00 diff=0px / 14400px)"));

  write(R"("r.exposure 1")");
  g_lines.clear();
  // One failed scenario. The runner also logs the command it applied.
  EXPECT_EQ(Run(path.string()), 1u);
  EXPECT_TRUE(Logged("[App] render-test [pair]: r.exposure 1 -> "));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].pass);
  EXPECT_NE(results_[0].message.find("% pixels differ (limit 0.500000%), max delta "), std::string::npos)
      << results_[0].message;
  EXPECT_TRUE(fs::exists(dir_ / "diff/pair.diff.png"));

  // A baseline that is not a PNG fails the scenario rather than being treated as missing.
  vexa::test::WriteFile(dir_ / "base/pair.png", "not a png");
  g_lines.clear();
  EXPECT_EQ(Run(path.string()), 1u);
  EXPECT_TRUE(Logged("[App]   [pair] FAIL \u2014 baseline dim mismatch or PNG load failed"));
}

}  // namespace
}  // namespace vexa::app
