// The vexa executable under --render-test=, as a developer runs it: a real
// window (an X server is needed; CTest runs this under xvfb-run) and the
// renderer on lavapipe with the validation layer. Each run uses a copy of the
// executable in a temporary folder, so Saved/ and every image stay there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/app/render_test_image.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

struct ExeRun {
  int exitCode = -1;
  std::string out;
};

class RenderTestExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    fs::copy_file(VEXA_EXE_PATH, dir_ / "vexa");
  }

  ExeRun Run(const std::string& scenarioFile, const std::string& json) {
    vexa::test::WriteFile(dir_ / scenarioFile, json);
    const std::string command = "cd '" + dir_.str() + "' && ./vexa --render-test=" + scenarioFile + " > run.txt 2>&1";
    const int status = std::system(command.c_str());
    ExeRun run;
    if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = vexa::test::ReadFile(dir_ / "run.txt");
    // A clean run logs no validation message.
    EXPECT_EQ(run.out.find("Vulkan validation"), std::string::npos) << run.out;
    return run;
  }

  static bool Has(const ExeRun& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

  vexa::test::TempDir dir_;
};

TEST_F(RenderTestExeTest, EmptyScenarioListExitsZero) {
  const ExeRun empty = Run("empty.json", R"({"scenarios": []})");
  EXPECT_EQ(empty.exitCode, 0) << empty.out;
  EXPECT_TRUE(Has(empty, "[App] render-test summary (0 scenarios, 0 failures):")) << empty.out;
  EXPECT_TRUE(Has(empty, "--render-test loop exited with code 0"));
}

TEST_F(RenderTestExeTest, CaptureBaselineMatchChangeAndCorruption) {
  const auto scenarios = [](const std::string& commands) {
    return R"({"outputDir": "out", "baselineDir": "base", "diffDir": "diff", "warmupFrames": 2, "scenarios": [
        {"name": "a", "cameraPos": [0, 2, -6], "cameraPitch": 0.2, "commands": [)" + commands + R"(]},
        {"name": "b", "cameraPos": [4, 1, 0], "cameraYaw": -1.5707963, "sunElevDeg": 10}]})";
  };

  // No baselines: captured only, success.
  const ExeRun first = Run("s.json", scenarios(""));
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_TRUE(Has(first, "[App]   [a] no baseline yet \u2014 captured only")) << first.out;
  const auto capture = LoadRenderTestPng((dir_ / "out/a.png").string());
  ASSERT_TRUE(capture.has_value()) << first.out;
  EXPECT_EQ(capture->width, 1280u);
  EXPECT_EQ(capture->height, 720u);

  // The captures as baselines: exact matches.
  fs::create_directories(dir_ / "base");
  for (const char* name : {"a.png", "b.png"}) fs::copy_file(dir_ / "out" / name, dir_ / "base" / name);
  const ExeRun again = Run("s.json", scenarios(""));
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_TRUE(Has(again, "[App]   [a] PASS (maxDelta=0 mean=0.00 diff=0px / 921600px)")) << again.out;
  EXPECT_TRUE(Has(again, "[App]   [b] PASS (maxDelta=0")) << again.out;

  // A changed setting persists into the next scenario, so both fail: the exit
  // code counts the failures.
  const ExeRun changed = Run("s.json", scenarios(R"("r.exposure 1")"));
  EXPECT_EQ(changed.exitCode, 2) << changed.out;
  EXPECT_TRUE(Has(changed, "[App]   [a] FAIL \u2014 ")) << changed.out;
  EXPECT_TRUE(Has(changed, "% pixels differ (limit 0.500000%), max delta ")) << changed.out;

  vexa::test::WriteFile(dir_ / "base/b.png", "not a png");
  const ExeRun corrupt = Run("s.json", scenarios(""));
  EXPECT_EQ(corrupt.exitCode, 1) << corrupt.out;
  EXPECT_TRUE(Has(corrupt, "[App]   [b] FAIL \u2014 baseline dim mismatch or PNG load failed")) << corrupt.out;
}

}  // namespace
}  // namespace vexa::app
