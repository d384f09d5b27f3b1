/*
 * Checks RenderTestHarness::LoadScenarios, which reads a scenarios JSON file into a
 * RenderTestConfig the caller passes in, and ResolvePath, which places the config's directories
 * relative to that file. The fixture writes each JSON text to tests/render/scenarios.json inside a
 * temporary folder, so directory values can be compared against that folder. The tests cover every
 * key and the defaults. They also check the caller's values that absent keys leave alone, how
 * camera positions and counts are coerced, and the error text returned for each kind of bad file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "engine/app/render_test_harness.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

class ScenarioFileTest : public ::testing::Test {
 protected:
  // Writes `json` as tests/render/scenarios.json under the temporary folder.
  std::string Write(const std::string& json) {
    const std::filesystem::path path = dir_ / "tests/render/scenarios.json";
    WriteFile(path, json);
    return path.string();
  }
  // The folder holding the scenarios file, against which relative directories resolve.
  std::string Folder() const { return (dir_ / "tests/render").string(); }

  TempDir dir_;
};

TEST_F(ScenarioFileTest, ReadsEveryKeyResolvingDirectoriesAgainstTheFile) {
  const std::string path = Write(R"({
    "outputDir": "out", "baselineDir": "./base/../golden", "diffDir": "/abs/diffs",
    "warmupFrames": 3, "maxPixelDelta": 2.9, "maxPercentDiff": 1.5,
    "scenarios": [{
      "name": "sky", "cameraPos": [1, -2.5, 3], "cameraYaw": 1.25, "cameraPitch": -0.5,
      "sunElevDeg": 10, "sunAzimDeg": 200, "sunIntensity": 7.5, "fovDeg": 75,
      "warmupFrames": 4.99, "commands": ["r.fog 0", "r.exposure 1"],
      "screenshotName": "sky_shot.png", "baselinePath": "rel/sky.png"
    }]})");
  RenderTestConfig config;
  std::string error;
  ASSERT_TRUE(RenderTestHarness::LoadScenarios(path, config, error)) << error;

  // outputDir and baselineDir are joined to the file's folder and normalised, so ./base/../golden
  // becomes golden; the absolute diffDir is kept as given.
  EXPECT_EQ(config.outputDir, Folder() + "/out");
  EXPECT_EQ(config.baselineDir, Folder() + "/golden");
  EXPECT_EQ(config.diffDir, "/abs/diffs");
  EXPECT_EQ(config.warmupFrames, 3);
  EXPECT_EQ(config.maxPixelDelta, 2);  // reals truncate toward zero
  EXPECT_FLOAT_EQ(config.maxPercentDiff, 1.5f);

  ASSERT_EQ(config.scenarios.size(), 1u);
  const RenderTestScenario& s = config.scenarios[0];
  EXPECT_EQ(s.name, "sky");
  EXPECT_EQ(s.cameraPos, glm::vec3(1.0f, -2.5f, 3.0f));
  EXPECT_FLOAT_EQ(s.cameraYaw, 1.25f);
  EXPECT_FLOAT_EQ(s.cameraPitch, -0.5f);
  EXPECT_FLOAT_EQ(s.sunElevDeg, 10.0f);
  EXPECT_FLOAT_EQ(s.sunAzimDeg, 200.0f);
  EXPECT_FLOAT_EQ(s.sunIntensity, 7.5f);
  EXPECT_FLOAT_EQ(s.fovDeg, 75.0f);
  // 4.99 truncates to 4, the same way maxPixelDelta 2.9 became 2.
  EXPECT_EQ(s.warmupFrames, 4);
  EXPECT_EQ(s.commands, (std::vector<std::string>{"r.fog 0", "r.exposure 1"}));
  EXPECT_EQ(s.screenshotName, "sky_shot.png");
  EXPECT_EQ(s.baselinePath, "rel/sky.png");  // not resolved: relative to the working directory
}

// A bare number in the scenarios list still yields a default scenario, so three entries plus the
// caller's earlier one make four; keys the file omits keep what the caller put in config.
TEST_F(ScenarioFileTest, AbsentKeysKeepTheCallersValuesAndScenariosAreAppended) {
  const std::string path = Write(R"({"scenarios": [{}, 7, {"name": "b", "cameraPos": [1, 2]}]})");
  RenderTestConfig config;
  config.outputDir = "keep/out";
  config.warmupFrames = 12;
  config.scenarios.push_back(RenderTestScenario{});
  config.scenarios.back().name = "earlier";
  std::string error;
  ASSERT_TRUE(RenderTestHarness::LoadScenarios(path, config, error)) << error;

  EXPECT_EQ(config.outputDir, "keep/out");
  // Set by neither the caller nor the file, so these show the RenderTestConfig defaults.
  EXPECT_EQ(config.baselineDir, "tests/render/baselines");
  EXPECT_EQ(config.warmupFrames, 12);
  EXPECT_EQ(config.maxPixelDelta, 8);
  ASSERT_EQ(config.scenarios.size(), 4u);
  EXPECT_EQ(config.scenarios[0].name, "earlier");
  // Neither name nor screenshotName: the capture is called ".png".
  for (int i : {1, 2}) {
    const RenderTestScenario& s = config.scenarios[i];
    EXPECT_EQ(s.screenshotName, ".png");
    EXPECT_EQ(s.cameraPos, glm::vec3(0.0f, 2.0f, 5.0f));
    EXPECT_FLOAT_EQ(s.sunElevDeg, 30.0f);
    EXPECT_FLOAT_EQ(s.sunAzimDeg, 45.0f);
    EXPECT_FLOAT_EQ(s.sunIntensity, 5.0f);
    EXPECT_FLOAT_EQ(s.fovDeg, 60.0f);
    EXPECT_EQ(s.warmupFrames, 0);
    EXPECT_TRUE(s.commands.empty());
  }
  EXPECT_EQ(config.scenarios[3].screenshotName, "b.png");
  EXPECT_EQ(config.scenarios[3].cameraPos, glm::vec3(0.0f, 2.0f, 5.0f));  // two elements: ignored
}

// A position is taken only from an array of at least three numbers, using the first three; a
// single-element array, a string or an object leaves the default (0, 2, 5) without an error.
TEST_F(ScenarioFileTest, CameraPositionNeedsThreeNumbers) {
  const std::pair<const char*, glm::vec3> cases[] = {
      {"[1, 2, 3, 4]", {1.0f, 2.0f, 3.0f}},
      {"[9]", {0.0f, 2.0f, 5.0f}},
      {"\"1 2 3\"", {0.0f, 2.0f, 5.0f}},
      {"{\"x\": 1}", {0.0f, 2.0f, 5.0f}},
  };
  for (const auto& [pos, expected] : cases) {
    RenderTestConfig config;
    std::string error;
    ASSERT_TRUE(RenderTestHarness::LoadScenarios(
        Write(std::string(R"({"scenarios": [{"cameraPos": )") + pos + "}]}"), config, error))
        << pos << ": " << error;
    EXPECT_EQ(config.scenarios.at(0).cameraPos, expected) << pos;
  }
}

// Negative counts clamp to zero rather than failing, at file level and per scenario, fractional
// values included.
TEST_F(ScenarioFileTest, NegativeWarmupCountsReadAsZero) {
  RenderTestConfig config;
  std::string error;
  ASSERT_TRUE(RenderTestHarness::LoadScenarios(
      Write(R"({"warmupFrames": -1, "scenarios": [{"warmupFrames": -3.5}]})"), config, error))
      << error;
  EXPECT_EQ(config.warmupFrames, 0);
  EXPECT_EQ(config.scenarios.at(0).warmupFrames, 0);
}

// A top level that is not an object, or a scenarios value that is not an array, both read as a
// missing array; every case must fail.
TEST_F(ScenarioFileTest, BadFilesFailWithTheLoadersMessage) {
  // {file contents, start of the expected error}
  const std::pair<const char*, const char*> cases[] = {
      {"{not json", "JSON parse error: "},
      {"", "JSON parse error: "},
      {"[]", "scenarios array missing"},
      {"{}", "scenarios array missing"},
      {R"({"scenarios": {}})", "scenarios array missing"},
      {R"({"scenarios": "a"})", "scenarios array missing"},
      // Keys of the wrong type are load errors, not exceptions.
      {R"({"outputDir": 3, "scenarios": []})", "outputDir: expected a string"},
      {R"({"diffDir": null, "scenarios": []})", "diffDir: expected a string"},
      {R"({"warmupFrames": "8", "scenarios": []})", "warmupFrames: expected a number"},
      {R"({"maxPercentDiff": true, "scenarios": []})", "maxPercentDiff: expected a number"},
      {R"({"scenarios": [{"name": 5}]})", "scenarios[0].name: expected a string"},
      {R"({"scenarios": [{}, {"cameraYaw": "left"}]})", "scenarios[1].cameraYaw: expected a number"},
      {R"({"scenarios": [{"cameraPos": [1, "2", 3]}]})", "scenarios[0].cameraPos[1]: expected a number"},
      {R"({"scenarios": [{"commands": "r.fog 0"}]})", "scenarios[0].commands: expected an array of strings"},
      {R"({"scenarios": [{"commands": ["r.fog 0", 1]}]})", "scenarios[0].commands[1]: expected a string"},
      {R"({"scenarios": [{"screenshotName": []}]})", "scenarios[0].screenshotName: expected a string"},
      // Values that do not fit their field are refused rather than wrapped.
      {R"({"warmupFrames": 3000000000, "scenarios": []})", "warmupFrames: number out of range"},
      {R"({"scenarios": [{"warmupFrames": -1e300}]})", "scenarios[0].warmupFrames: number out of range"},
      {R"({"maxPercentDiff": 1e300, "scenarios": []})", "maxPercentDiff: number out of range"},
      // A negative tolerance would pass every pixel.
      {R"({"maxPixelDelta": -1, "scenarios": []})", "maxPixelDelta: must not be negative"},
  };
  for (const auto& [json, expected] : cases) {
    RenderTestConfig config;
    std::string error;
    EXPECT_FALSE(RenderTestHarness::LoadScenarios(Write(json), config, error)) << json;
    // Only the start of the error is compared, so detail after the expected prefix is allowed.
    EXPECT_EQ(error.rfind(expected, 0), 0u) << json << " gave: " << error;
  }
}

TEST_F(ScenarioFileTest, MissingAndOversizedFilesAreRefusedBeforeReading) {
  RenderTestConfig config;
  std::string error;
  const std::string missing = (dir_ / "nope.json").string();
  EXPECT_FALSE(RenderTestHarness::LoadScenarios(missing, config, error));
  EXPECT_EQ(error, "Could not open " + missing);

  // A sparse file: refused by its size, never read into memory.
  const std::string huge = Write("{}");
  // Grows the two-byte file to one byte over kMaxScenarioFileBytes; the error must name its size
  // rather than a parse failure.
  std::filesystem::resize_file(huge, RenderTestHarness::kMaxScenarioFileBytes + 1);
  EXPECT_FALSE(RenderTestHarness::LoadScenarios(huge, config, error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

// Relative paths join the base and drop . and .. parts, even climbing above the base; an empty
// base leaves the path as is and an absolute path ignores the base.
TEST(RenderTestResolvePathTest, RelativePathsJoinTheBaseAndNormalise) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"tests/render", "out", "tests/render/out"},
      {"tests/render", "./a/../b", "tests/render/b"},
      {"tests/render", "../x", "tests/x"},
      {"", "out", "out"},
      {"tests/render", "/abs/out", "/abs/out"},
      {"/srv/render", "out/./deep", "/srv/render/out/deep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderTestHarness::ResolvePath(c.base, c.path), c.expected) << c.base << " + " << c.path;
  }
}

}  // namespace
}  // namespace vexa::app
