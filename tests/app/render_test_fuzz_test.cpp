// Seeded mutation loops over the render-test inputs that come from disk: the
// scenario file and the PNG baselines. Run under ASan/UBSan by the fuzz preset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/render_test_harness.h"
#include "engine/app/render_test_image.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

using Clock = std::chrono::steady_clock;

// Applies one to four random edits: flips, inserted tokens, deletions,
// duplications and truncations.
std::string Mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& tokens) {
  // One to four edits. Each edit picks a position; on an empty string that position is 0.
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t pos = s.empty() ? 0 : rng() % s.size();
    // Six kinds of edit: flip one bit, replace a byte, insert a token, erase up to 16 characters,
    // copy a slice of up to 32 characters from elsewhere, or cut the string at the position.
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[pos] = static_cast<char>(s[pos] ^ (1 << (rng() % 8)));
        break;
      case 1:
        if (!s.empty()) s[pos] = static_cast<char>(rng());
        break;
      case 2: s.insert(pos, tokens[rng() % tokens.size()]); break;
      // erase and substr clamp counts that run past the end, so a long deletion near the end just
      // removes the tail.
      case 3: s.erase(pos, 1 + rng() % 16); break;
      case 4:
        if (!s.empty()) s.insert(pos, s.substr(rng() % s.size(), 1 + rng() % 32));
        break;
      // Truncation is the default branch, so its share of edits is one in six.
      default: s.resize(pos); break;
    }
  }
  return s;
}

TEST(RenderTestFuzzTest, ScenarioFilesNeverThrowOrLeaveInvalidValues) {
  const std::vector<std::string> seeds = {
      R"({"scenarios": []})",
      R"({"outputDir": "out", "baselineDir": "../b", "diffDir": "/d", "warmupFrames": 4, "maxPixelDelta": 3,
          "maxPercentDiff": 0.25, "scenarios": [{"name": "a", "cameraPos": [1, 2, 3], "cameraYaw": 0.5,
          "cameraPitch": 0.1, "sunElevDeg": 20, "sunAzimDeg": 30, "sunIntensity": 4, "fovDeg": 70,
          "warmupFrames": 2, "commands": ["r.fog 0", "r.exposure 1"], "screenshotName": "a.png",
          "baselinePath": "x/a.png"}, {}, 3]})",
  };
  const std::vector<std::string> tokens = {"-1", "1e999", "-1e300", "4294967296", "2.5", "null", "true", "\"\"",
                                           "[", "]", "{", "}", ",", ":", "\"scenarios\"", "\"commands\"",
                                           "\"warmupFrames\"", "\"maxPixelDelta\"", "\"cameraPos\"", "[1,2,3]",
                                           "\\u0000", "\"", "9999999999999999999999"};
  vexa::test::TempDir dir;
  // A fixed seed makes every run mutate the same way, up to the deadline.
  std::mt19937 rng(20261212u);
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  int loaded = 0;
  int iterations = 0;
  // Stops after 20000 iterations or 4 seconds, whichever comes first, so a slow machine tries
  // fewer inputs.
  for (; iterations < 20000 && Clock::now() < deadline; ++iterations) {
    const std::string text = Mutate(seeds[rng() % seeds.size()], rng, tokens);
    // A fresh name each time: rewriting one file in place makes ext4 flush it.
    const std::string path = (dir / ("scenarios" + std::to_string(iterations) + ".json")).string();
    vexa::test::WriteFile(path, text);
    RenderTestConfig config;
    std::string error;
    bool ok = false;
    // Loading must report failure through its return value and `error`, never by throwing.
    ASSERT_NO_THROW(ok = RenderTestHarness::LoadScenarios(path, config, error)) << text;
    std::filesystem::remove(path);
    if (!ok) {
      EXPECT_FALSE(error.empty()) << text;
      continue;
    }
    ++loaded;
    // Values that load must be usable even when the text had -1 or huge numbers, and every
    // scenario, including `{}` and the bare 3 in the seed, must end up with a screenshot name.
    EXPECT_GE(config.warmupFrames, 0) << text;
    EXPECT_GE(config.maxPixelDelta, 0) << text;
    for (const RenderTestScenario& s : config.scenarios) {
      EXPECT_GE(s.warmupFrames, 0) << text;
      EXPECT_FALSE(s.screenshotName.empty()) << text;
    }
  }
  // Without at least one loadable file, the checks above would have run on nothing.
  EXPECT_GT(loaded, 0) << "mutations never produced a loadable file in " << iterations << " runs";
}

TEST(RenderTestFuzzTest, CorruptPngsAreRefusedSafely) {
  vexa::test::TempDir dir;
  // Two seeds: a small gradient and an image that compresses to long runs.
  std::vector<std::string> seeds;
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{7, 5}, {24, 16}};
  for (const auto& [w, h] : sizes) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    // 7×5 uses `i * 13`, a varied gradient. 24×16 uses `i / 64`, so every 64 bytes share one value
    // and compress to long runs.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(w == 7 ? i * 13 : i / 64);
    const std::string path = (dir / ("seed" + std::to_string(w) + ".png")).string();
    ASSERT_TRUE(WriteRenderTestPng(path, w, h, pixels.data()));
    seeds.push_back(vexa::test::ReadFile(path));
  }
  // Chunk type names and length-like words, so mutations hit the structures the decoder parses.
  const std::vector<std::string> tokens = {std::string("\0\0\0\0", 4), "\xff\xff\xff\xff", "IDAT", "IEND", "IHDR",
                                           std::string("\0\0\x20\0", 4), "\x7f\xff\xff\xff"};
  std::mt19937 rng(8192u);
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  int decoded = 0;
  int i = 0;
  for (; i < 20000 && Clock::now() < deadline; ++i) {
    const std::string bytes = Mutate(seeds[rng() % seeds.size()], rng, tokens);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    RenderTestImageError error = RenderTestImageError::kNone;
    std::optional<RenderTestImage> image;
    // Every eighth mutant goes through a file with a required 7×5 size, as baselines are read. The
    // rest are decoded from memory with no size requirement.
    if (i % 8 == 0) {
      // Through a file, as the runner reads baselines, with a required size.
      const std::string filePath = (dir / ("mutant" + std::to_string(i) + ".png")).string();
      vexa::test::WriteFile(filePath, bytes);
      image = LoadRenderTestPng(filePath, &error, 7, 5);
      std::filesystem::remove(filePath);
    } else {
      image = DecodeRenderTestPng(data, bytes.size(), &error);
    }
    // A failure must carry an error code. A success must leave kNone, with the pixel count
    // matching width × height × 4.
    if (!image) {
      EXPECT_NE(error, RenderTestImageError::kNone);
      continue;
    }
    ++decoded;
    EXPECT_EQ(error, RenderTestImageError::kNone);
    ASSERT_GT(image->width, 0u);
    ASSERT_LE(image->width, kMaxRenderTestImageSide);
    ASSERT_LE(image->height, kMaxRenderTestImageSide);
    ASSERT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 4);
    // Whatever decodes must also compare without reading out of bounds.
    RenderTestResult result;
    RenderTestScenario scenario;
    // Comparing an image with itself at zero tolerance must pass, and it reads the whole buffer on
    // both sides.
    RenderTestHarness::CompareImages(result, scenario, image->pixels.data(), image->pixels.data(), image->width,
                                     image->height, 0, 0.0f, "");
    EXPECT_TRUE(result.pass);
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace vexa::app
